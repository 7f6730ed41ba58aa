/*
 * Checks how the frame clock drives fixed steps and coroutines, by advancing a Runtime by hand
 * with chosen frame lengths. Tests build the Runtime before they create objects, let small
 * components or routines count and log, then compare the result with arithmetic on the frame
 * lengths. Time is reached through static calls, so a scale set in a test governs its later frames
 * until it is set again.
 */
#include <gtest/gtest.h>

#include "engine/routine/routine.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "test_support.h"

using engine::GameObject;
using engine::Routine;
using engine::Runtime;
using engine::Time;

namespace {

struct FixedCounter : engine::ComponentT<FixedCounter> {
  int fixed = 0;
  void FixedUpdate() override { ++fixed; }
};

// Starts routines on itself and records when they reach each point.
struct Runner : engine::ComponentT<Runner> {
  std::vector<std::string> log;
};

// The coroutine keeps its own copies of the pointer and the number across the wait, but the Runner
// itself must still exist when the last line runs.
Routine WaitScaled(Runner* r, double s) {
  co_await engine::WaitSeconds(s);
  r->log.push_back("scaled");
}

Routine WaitReal(Runner* r, double s) {
  co_await engine::WaitRealSeconds(s);
  r->log.push_back("real");
}

// Counts before it waits, so starting it already gives 1. It never ends by itself; only stopping
// it or its owner does.
Routine CountFrames(int* frames) {
  while (true) {
    ++*frames;
    co_await engine::NextFrame();
  }
}

}  // namespace

struct FixedStepCase {
  float timeScale;
  int frames;
  double frameDelta;
  int expectedFixedSteps;
};

class FixedSteps : public ::testing::TestWithParam<FixedStepCase> {};

TEST_P(FixedSteps, FollowScaledTimeThroughTheAccumulator) {
  const FixedStepCase c = GetParam();
  Runtime rt;
  FixedCounter& counter = GameObject::Create("C").AddComponent<FixedCounter>();
  Time::SetTimeScale(c.timeScale);
  rt.AdvanceFrames(c.frames, c.frameDelta);
  EXPECT_EQ(counter.fixed, c.expectedFixedSteps);
  EXPECT_EQ(Time::FrameCount(), c.frames);
}

// Expected steps are frames * delta * scale / 0.02. 50 frames of 0.02 s at scale 0.5 give 0.5 s
// and so 25 steps; 30 frames of 1/60 s also give 0.5 s, though no single frame fits a whole number
// of steps.
INSTANTIATE_TEST_SUITE_P(TimeScales, FixedSteps,
                         ::testing::Values(FixedStepCase{1.0f, 50, 0.02, 50},
                                           FixedStepCase{0.5f, 50, 0.02, 25},
                                           FixedStepCase{0.0f, 50, 0.02, 0},
                                           FixedStepCase{1.0f, 30, 1.0 / 60.0, 25},
                                           FixedStepCase{1.0f, 10, 0.05, 25}));

TEST(Time, ScaledTimeStandsStillAtScaleZeroWhileRealTimeRuns) {
  Runtime rt;
  Time::SetTimeScale(0.0f);
  rt.AdvanceFrames(60, 1.0 / 60.0);
  EXPECT_DOUBLE_EQ(Time::ElapsedTime(), 0.0);
  EXPECT_FLOAT_EQ(Time::DeltaTime(), 0.0f);
  EXPECT_NEAR(Time::UnscaledTime(), 1.0, 1e-6);
  EXPECT_NEAR(Time::RealtimeSinceStartup(), 1.0, 1e-6);
  EXPECT_NEAR(Time::UnscaledDeltaTime(), 1.0 / 60.0, 1e-7);
}

TEST(Time, ALongStallIsCappedAtTheMaximumDelta) {
  Runtime rt;
  FixedCounter& counter = GameObject::Create("C").AddComponent<FixedCounter>();
  rt.AdvanceFrames(1, 5.0);
  EXPECT_NEAR(Time::DeltaTime(), 1.0f / 3.0f, 1e-6f);
  // The capped 1/3 s holds 16 whole steps of 0.02 s (0.32 s); uncapped, 5 s would give 250. Real
  // time below still counts the full 5 s.
  EXPECT_EQ(counter.fixed, 16);
  EXPECT_NEAR(Time::RealtimeSinceStartup(), 5.0, 1e-9);
}

TEST(Time, BadTimeScalesAndStepsAreRefused) {
  Runtime rt;
  testsupport::LogCapture log;
  Time::SetTimeScale(-1.0f);
  Time::SetFixedDeltaTime(0.0f);
  EXPECT_FLOAT_EQ(Time::TimeScale(), 1.0f);
  EXPECT_FLOAT_EQ(Time::FixedDeltaTime(), 0.02f);
  // One line for each refused call; both values above are still the defaults.
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(Routines, ScaledWaitsStandStillAtTimeScaleZeroAndRealTimeWaitsRun) {
  Runtime rt;
  Runner& r = GameObject::Create("R").AddComponent<Runner>();
  rt.AdvanceFrames(1, 1.0 / 60.0);
  r.StartRoutine(WaitScaled(&r, 0.5));
  r.StartRoutine(WaitReal(&r, 0.5));
  Time::SetTimeScale(0.0f);
  rt.AdvanceSeconds(1.0);
  EXPECT_EQ(r.log, (std::vector<std::string>{"real"}));
  Time::SetTimeScale(1.0f);
  // Scaled time stood still so far, so the whole 0.5 s wait is still ahead; the extra 0.05 s is
  // slack.
  rt.AdvanceSeconds(0.55);
  EXPECT_EQ(r.log, (std::vector<std::string>{"real", "scaled"}));
}

TEST(Routines, RunAtOnceUntilTheirFirstWaitThenOncePerFrame) {
  Runtime rt;
  Runner& r = GameObject::Create("R").AddComponent<Runner>();
  int frames = 0;
  r.StartRoutine(CountFrames(&frames));
  EXPECT_EQ(frames, 1);
  rt.AdvanceFrames(3, 1.0 / 60.0);
  EXPECT_EQ(frames, 4);
}

TEST(Routines, StopWithTheirOwnersDeactivationOrDestructionOrTheirHandle) {
  Runtime rt;
  int a = 0, b = 0, c = 0;
  GameObject& goA = GameObject::Create("A");
  GameObject& goB = GameObject::Create("B");
  GameObject& goC = GameObject::Create("C");
  goA.AddComponent<Runner>().StartRoutine(CountFrames(&a));
  goB.AddComponent<Runner>().StartRoutine(CountFrames(&b));
  Runner& rc = goC.AddComponent<Runner>();
  engine::RoutineHandle h = rc.StartRoutine(CountFrames(&c));
  EXPECT_TRUE(h.IsRunning());
  goA.SetActive(false);
  engine::Destroy(&goB);
  rc.StopRoutine(h);
  EXPECT_FALSE(h.IsRunning());
  // A was stopped by deactivation and C by its handle before any frame ran, so both stay at 1. B
  // is still alive in the first of these frames and counts once more.
  rt.AdvanceFrames(5, 1.0 / 60.0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);  // a deferred destroy lets the current frame finish
  EXPECT_EQ(c, 1);
  // Disabling only the component keeps it running.
  int d = 0;
  Runner& rd = GameObject::Create("D").AddComponent<Runner>();
  rd.StartRoutine(CountFrames(&d));
  rd.SetEnabled(false);
  rt.AdvanceFrames(2, 1.0 / 60.0);
  EXPECT_EQ(d, 3);
  // Only D's routine is left; the other three are gone from the scheduler, not just paused.
  EXPECT_EQ(rt.routines().Count(), 1u);
}

TEST(Routines, AnInactiveObjectCannotStartOne) {
  Runtime rt;
  testsupport::LogCapture log;
  GameObject& go = GameObject::Create("Off");
  Runner& r = go.AddComponent<Runner>();
  go.SetActive(false);
  int n = 0;
  EXPECT_FALSE(r.StartRoutine(CountFrames(&n)).IsValid());
  // Creating the coroutine object runs none of its body, so a refused start leaves no side
  // effects.
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(log.Contains("ROUTINE:"));
}

namespace {
Routine Child(std::vector<std::string>* log) {
  log->push_back("child start");
  co_await engine::WaitFixedStep();
  log->push_back("child after fixed");
  co_await engine::WaitEndOfFrame();
  log->push_back("child end of frame");
}

Routine Parent(std::vector<std::string>* log, bool* flag) {
  log->push_back("parent start");
  // Runs the child to its end first. The parent then goes on in the same end-of-frame phase,
  // without losing a frame.
  co_await Child(log);
  log->push_back("parent after child");
  // Captures the pointer, not the value, so each check sees the flag as the test last set it.
  co_await engine::WaitUntil([flag] { return *flag; });
  log->push_back("parent after until");
}

struct PhaseLogger : engine::ComponentT<PhaseLogger> {
  // The callbacks use this unchecked, so it must be set before the first frame.
  std::vector<std::string>* log = nullptr;
  void FixedUpdate() override { log->push_back("FixedUpdate"); }
  void LateUpdate() override { log->push_back("LateUpdate"); }
};
}  // namespace

TEST(Routines, SubRoutinesAndEveryWaitResumeAtTheirPointOfTheFrame) {
  // Declared before the Runtime so that it is destroyed after it, as components and routines hold
  // its address.
  std::vector<std::string> log;
  Runtime rt;
  bool flag = false;
  GameObject& go = GameObject::Create("P");
  go.AddComponent<PhaseLogger>().log = &log;
  rt.AdvanceFrames(1, 0.0);  // starts the logger without a fixed step
  log.clear();
  go.AddComponent<Runner>().StartRoutine(Parent(&log, &flag));
  // 0.02 s is exactly one fixed step, so each phase shows up once in the log.
  rt.AdvanceFrames(1, 0.02);
  EXPECT_EQ(log, (std::vector<std::string>{"parent start", "child start", "FixedUpdate",
                                           "child after fixed", "LateUpdate", "child end of frame",
                                           "parent after child"}));
  log.clear();
  rt.AdvanceFrames(1, 0.0);
  EXPECT_TRUE(log.empty() || log == std::vector<std::string>{"LateUpdate"});
  flag = true;
  rt.AdvanceFrames(1, 0.0);
  // With LateUpdate last, the condition must have been met earlier in the frame, not at its end.
  EXPECT_EQ(log.back(), "LateUpdate");
  EXPECT_NE(std::find(log.begin(), log.end(), "parent after until"), log.end());
}

namespace {
Routine Throws() {
  // Moves the throw out of StartRoutine and into a later frame, where the scheduler has to catch
  // it.
  co_await engine::NextFrame();
  throw std::runtime_error("boom");
}
}  // namespace

TEST(Routines, AFailingRoutineIsLoggedAndStopped) {
  Runtime rt;
  testsupport::LogCapture log;
  GameObject::Create("R").AddComponent<Runner>().StartRoutine(Throws());
  rt.AdvanceFrames(2, 1.0 / 60.0);
  EXPECT_TRUE(log.Contains("ROUTINE: a routine failed: boom"));
  EXPECT_EQ(rt.routines().Count(), 0u);
}
