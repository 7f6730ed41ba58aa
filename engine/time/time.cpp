#include "engine/time/time.h"

#include <algorithm>

#include "engine/base/base.h"

namespace engine {

TimeState::TimeState(const TimeDef& def)
    : fixedDeltaTime_(def.fixedDeltaTime),
      maximumDeltaTime_(def.maximumDeltaTime),
      targetFrameRate_(def.targetFrameRate) {}

// With a 0.02 step and an empty accumulator, a 0.05 frame returns 2 and carries about 0.01 into
// the next frame.
int TimeState::BeginFrame(double realDelta) {
  realDelta = std::max(0.0, realDelta);
  ++frameCount_;
  realtime_ += realDelta;
  // The cap applies before scaling and leaves realtime_ alone, so after a long stall game time
  // falls behind real time.
  float unscaled = static_cast<float>(std::min<double>(realDelta, maximumDeltaTime_));
  unscaledDeltaTime_ = unscaled;
  unscaledTime_ += unscaled;
  deltaTime_ = unscaled * timeScale_;
  time_ += deltaTime_;
  accumulator_ += deltaTime_;
  // A tiny epsilon keeps 0.02 + 0.02 + ... from missing a step to rounding.
  int steps = 0;
  const double eps = 1e-7;
  // The positive-step test prevents an endless loop, since the constructor takes the step
  // unchecked.
  while (accumulator_ + eps >= fixedDeltaTime_ && fixedDeltaTime_ > 0) {
    accumulator_ -= fixedDeltaTime_;
    ++steps;
  }
  // The epsilon can let a step overdraw the accumulator slightly.
  if (accumulator_ < 0) accumulator_ = 0;
  return steps;
}

void TimeState::BeginFixedStep() {
  inFixedStep_ = true;
  fixedTime_ += fixedDeltaTime_;
}

void TimeState::EndFixedStep() { inFixedStep_ = false; }

void TimeState::SetTimeScale(float scale) {
  // The negated comparison also rejects NaN. Zero is accepted and freezes scaled time.
  if (!(scale >= 0.0f)) {
    Log("TIME: time scale must be 0 or more; kept " + std::to_string(timeScale_));
    return;
  }
  timeScale_ = std::min(scale, 100.0f);
}

void TimeState::SetFixedDeltaTime(float step) {
  if (!(step > 0.0f)) {
    Log("TIME: fixed step must be positive; kept " + std::to_string(fixedDeltaTime_));
    return;
  }
  fixedDeltaTime_ = step;
}

namespace {
// Not owned here; it must be installed before any forwarding call below and outlive its use.
TimeState* g_current = nullptr;

TimeState& Cur() {
  TT_ASSERT(g_current, "Time used with no runtime");
  return *g_current;
}
}  // namespace

void Time::Install(TimeState* state) { g_current = state; }
TimeState* Time::Current() { return g_current; }
float Time::DeltaTime() { return Cur().deltaTime(); }
float Time::UnscaledDeltaTime() { return Cur().unscaledDeltaTime(); }
double Time::ElapsedTime() { return Cur().time(); }
double Time::FixedTime() { return Cur().fixedTime(); }
double Time::UnscaledTime() { return Cur().unscaledTime(); }
double Time::TimeSinceLevelLoad() { return Cur().timeSinceLevelLoad(); }
double Time::RealtimeSinceStartup() { return Cur().realtimeSinceStartup(); }
float Time::TimeScale() { return Cur().timeScale(); }
void Time::SetTimeScale(float scale) { Cur().SetTimeScale(scale); }
float Time::FixedDeltaTime() { return Cur().fixedDeltaTime(); }
void Time::SetFixedDeltaTime(float step) { Cur().SetFixedDeltaTime(step); }
int Time::TargetFrameRate() { return Cur().targetFrameRate(); }
void Time::SetTargetFrameRate(int fps) { Cur().SetTargetFrameRate(fps); }
int64_t Time::FrameCount() { return Cur().frameCount(); }
int64_t Time::FramesSinceLevelLoad() { return Cur().framesSinceLevelLoad(); }
bool Time::InFixedStep() { return Cur().inFixedStep(); }

}  // namespace engine
