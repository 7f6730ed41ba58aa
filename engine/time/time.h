// Engine time: frame and fixed-step clocks, time scale.
//
// TimeState is advanced by the runtime once per frame with the real time that passed; the
// static facade Time reads the runtime's current TimeState. Scaled time stops at time scale 0,
// and so do fixed steps; unscaled and real time keep going.
#pragma once

#include <cstdint>

namespace engine {

struct TimeDef {
  float fixedDeltaTime = 0.02f;
  // A frame never advances scaled time by more than this (keeps a stall from running dozens of
  // physics steps).
  float maximumDeltaTime = 1.0f / 3.0f;
  int targetFrameRate = -1;  // -1: as fast as the platform allows (or vsync)
};

class TimeState {
 public:
  explicit TimeState(const TimeDef& def = {});

  // Starts frame n+1 with `realDelta` seconds of real time; returns how many fixed steps run.
  int BeginFrame(double realDelta);
  void BeginFixedStep();
  void EndFixedStep();
  void ResetLevelTime() {
    levelLoadTime_ = time_;
    levelLoadFrame_ = frameCount_;
  }

  float deltaTime() const { return inFixedStep_ ? fixedDeltaTime_ : deltaTime_; }
  float unscaledDeltaTime() const { return inFixedStep_ ? fixedDeltaTime_ : unscaledDeltaTime_; }
  double time() const { return inFixedStep_ ? fixedTime_ : time_; }
  double fixedTime() const { return fixedTime_; }
  double unscaledTime() const { return unscaledTime_; }
  double timeSinceLevelLoad() const { return time() - levelLoadTime_; }
  double realtimeSinceStartup() const { return realtime_; }
  float timeScale() const { return timeScale_; }
  void SetTimeScale(float scale);
  float fixedDeltaTime() const { return fixedDeltaTime_; }
  void SetFixedDeltaTime(float step);
  float maximumDeltaTime() const { return maximumDeltaTime_; }
  int targetFrameRate() const { return targetFrameRate_; }
  void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }
  int64_t frameCount() const { return frameCount_; }
  // 0 in the frame that loaded the scene, 1 in its first frame (where its objects start), ...
  int64_t framesSinceLevelLoad() const { return frameCount_ - levelLoadFrame_; }
  bool inFixedStep() const { return inFixedStep_; }

 private:
  float deltaTime_ = 0, unscaledDeltaTime_ = 0;
  double time_ = 0, fixedTime_ = 0, unscaledTime_ = 0, realtime_ = 0, levelLoadTime_ = 0;
  double accumulator_ = 0;
  float timeScale_ = 1;
  float fixedDeltaTime_;
  float maximumDeltaTime_;
  int targetFrameRate_;
  int64_t frameCount_ = 0, levelLoadFrame_ = 0;
  bool inFixedStep_ = false;
};

// Static facade over the running runtime's clock (asserts when no runtime exists).
// Inside a fixed step, DeltaTime() is the fixed step.
class Time {
 public:
  static float DeltaTime();
  static float UnscaledDeltaTime();
  static double ElapsedTime();
  static double FixedTime();
  static double UnscaledTime();
  static double TimeSinceLevelLoad();
  static double RealtimeSinceStartup();
  static float TimeScale();
  static void SetTimeScale(float scale);
  static float FixedDeltaTime();
  static void SetFixedDeltaTime(float step);
  static int TargetFrameRate();
  static void SetTargetFrameRate(int fps);
  static int64_t FrameCount();
  static int64_t FramesSinceLevelLoad();
  static bool InFixedStep();

  // The runtime installs its TimeState here; nullptr uninstalls.
  static void Install(TimeState* state);
  static TimeState* Current();
};

}  // namespace engine
