// The tween core driven by explicit Manager::Update calls (no runtime).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/object/object.h"
#include "tween/tween.h"
#include "support/log_capture.h"

namespace {

using tween::Ease;
using tween::LoopType;
using tween::Manager;
using tween::UpdateType;
using tween::Vec3;

using LogCapture = ::testsupport::LogCapture;

// The manager is global, so it is emptied before and after each test. The reset in TearDown comes
// before value is destroyed, while the tweens made by Linear can still refer to it.
class TweenCore : public ::testing::Test {
 protected:
  void SetUp() override { Manager::Reset(); }
  void TearDown() override { Manager::Reset(); }

  // Gives the same dt as scaled and unscaled time. Tests that need the two to differ call
  // Manager::Update themselves.
  static void Step(float dt, int times = 1) {
    for (int i = 0; i < times; ++i) Manager::Update(UpdateType::Normal, dt, dt);
  }
  // 0 -> `end` over `duration`, linear unless told otherwise.
  tween::Tween Linear(float end = 10.0f, float duration = 1.0f) {
    // The lambdas reach value through this, so all tweens from Linear in one test read and write
    // the same float.
    return tween::To([this] { return value; }, [this](const float& v) { value = v; }, end, duration)
        .SetEase(Ease::Linear);
  }

  float value = 0.0f;
};

// [SECTION] Ease defaults
TEST_F(TweenCore, AnEaseLeftUnsetIsOutQuadAndTheDefaultCanBeChangedGlobally) {
  // OutQuad at half time is 0.75, hence 7.5. InQuad is 0.25 there, hence 2.5 for the second tween.
  tween::To([this] { return value; }, [this](const float& v) { value = v; }, 10.0f, 1.0f);
  Step(0.5f);
  EXPECT_FLOAT_EQ(value, 7.5f);

  tween::SetDefaultEase(Ease::InQuad);
  float other = 0.0f;
  tween::To([&] { return other; }, [&](const float& v) { other = v; }, 10.0f, 1.0f);
  Step(0.5f);
  EXPECT_FLOAT_EQ(other, 2.5f);
  EXPECT_EQ(tween::DefaultEase(), Ease::InQuad);
}

TEST_F(TweenCore, ACustomCurveReplacesTheEase) {
  // The curve gives 3 * 0.25^2 - 2 * 0.25^3 = 0.15625, scaled by the change of 10.
  Linear().SetEase(tween::Curve{{0, 0, 0, 0}, {1, 1, 0, 0}});
  Step(0.25f);
  EXPECT_NEAR(value, 1.5625f, 1e-5f);
}

// [SECTION] Loops
struct LoopCase {
  const char* name;
  LoopType type;
  // Total number of passes, not of repeats after the first; -1 means endless.
  int loops;
  // A multiple of the 0.25 s step, so that the conversion to a step count drops nothing.
  float time;
  float expected;
  bool active;
};

// Each loop lasts 1 s and goes from 0 to 10. At 1.25 s the tween is a quarter into its second
// loop, which reads 2.5 for Restart, 10 - 2.5 = 7.5 for Yoyo and 10 + 2.5 = 12.5 for Incremental.
// At 101.25 s, 101 loops are done; the number is odd, so Yoyo is on its way back.
const LoopCase kLoopCases[] = {
    {"restart mid second loop", LoopType::Restart, 3, 1.25f, 2.5f, true},
    {"restart after the last loop", LoopType::Restart, 3, 3.5f, 10.0f, false},
    {"yoyo runs back on odd loops", LoopType::Yoyo, 3, 1.25f, 7.5f, true},
    {"yoyo after two loops is at the start", LoopType::Yoyo, 3, 2.0f, 0.0f, true},
    {"yoyo with an even count ends at the start", LoopType::Yoyo, 2, 3.0f, 0.0f, false},
    {"yoyo with an odd count ends at the end", LoopType::Yoyo, 3, 3.0f, 10.0f, false},
    {"incremental continues each loop", LoopType::Incremental, 3, 1.25f, 12.5f, true},
    {"incremental after two loops", LoopType::Incremental, 3, 2.0f, 20.0f, true},
    {"incremental ends at start + change * loops", LoopType::Incremental, 3, 9.0f, 30.0f, false},
    {"endless restart keeps going", LoopType::Restart, -1, 100.25f, 2.5f, true},
    {"endless yoyo keeps turning", LoopType::Yoyo, -1, 101.25f, 7.5f, true},
};

// value is set back by hand in each round, because the manager's reset does not write to it and
// the next tween would start from the old result.
TEST_F(TweenCore, LoopsReachTheExpectedValueAfterKLoops) {
  for (const LoopCase& c : kLoopCases) {
    Manager::Reset();
    value = 0.0f;
    tween::Tween t = Linear().SetLoops(c.loops, c.type);
    Step(0.25f, static_cast<int>(c.time / 0.25f));
    EXPECT_NEAR(value, c.expected, 1e-3f) << c.name;
    EXPECT_EQ(t.IsActive(), c.active) << c.name;
  }
}

// A step may span many loops and must still count them all: 1000.5 s of Incremental gives 1000 *
// 10 + 5.
TEST_F(TweenCore, OneLargeStepLandsWhereManySmallStepsDo) {
  Linear().SetLoops(3, LoopType::Yoyo);
  Step(1.25f);
  EXPECT_NEAR(value, 7.5f, 1e-4f);
  Manager::Reset();
  value = 0.0f;
  Linear().SetLoops(-1, LoopType::Incremental);
  Step(1000.5f);
  EXPECT_NEAR(value, 10005.0f, 0.1f);
}

TEST_F(TweenCore, StepCompleteFiresAfterEachLoopAndCompleteOnceAtTheEnd) {
  int steps = 0, completes = 0, kills = 0, starts = 0;
  Linear()
      .SetLoops(3)
      .OnStart([&] { ++starts; })
      .OnStepComplete([&] { ++steps; })
      .OnComplete([&] { ++completes; })
      .OnKill([&] { ++kills; });
  // 5 s for a 3 s tween. The surplus must not fire any callback again once the tween has completed
  // and been killed.
  Step(0.25f, 20);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(kills, 1);
}

// [SECTION] Kill and complete
TEST_F(TweenCore, KillLeavesTheValueWhileKillWithCompletionJumpsToTheEnd) {
  struct Case {
    bool complete;
    float expected;
    int completes;
  };
  // Both ways run OnKill once. Only Kill(true) moves the value to 10 and runs OnComplete, and it
  // does so within the call.
  for (const Case c : {Case{false, 2.5f, 0}, Case{true, 10.0f, 1}}) {
    Manager::Reset();
    value = 0.0f;
    int completes = 0, kills = 0;
    tween::Tween t = Linear().OnComplete([&] { ++completes; }).OnKill([&] { ++kills; });
    Step(0.25f);
    t.Kill(c.complete);
    EXPECT_FLOAT_EQ(value, c.expected);
    EXPECT_EQ(completes, c.completes);
    EXPECT_EQ(kills, 1);
    EXPECT_FALSE(t.IsActive());
    Step(0.25f);
    EXPECT_FLOAT_EQ(value, c.expected) << "a killed tween must not move the value";
    t.Kill(true);  // stale handle: nothing happens
    EXPECT_EQ(completes, c.completes);
  }
}

TEST_F(TweenCore, CompletingBeforeTheFirstUpdateOrAnEndlessTweenEndsItsCurrentLoop) {
  // The 5 s delay has not begun to run, yet Complete must still take the start value and jump to
  // the end.
  tween::Tween unstarted = Linear().SetDelay(5.0f);
  unstarted.Complete();
  EXPECT_FLOAT_EQ(value, 10.0f);
  EXPECT_FALSE(unstarted.IsActive());

  value = 0.0f;
  int completes = 0;
  // An endless tween has no last loop, so Complete finishes the current one. In the third
  // Incremental loop that means going from 20 to 30.
  tween::Tween endless =
      Linear().SetLoops(-1, LoopType::Incremental).OnComplete([&] { ++completes; });
  Step(0.25f, 9);  // 2.25 s: third loop
  endless.Complete();
  EXPECT_FLOAT_EQ(value, 30.0f);
  EXPECT_EQ(completes, 1);
  EXPECT_FALSE(endless.IsActive());
}

TEST_F(TweenCore, AutoKillOffKeepsACompletedTweenForARestart) {
  tween::Tween t = Linear().SetAutoKill(false);
  // 1.5 s for a 1 s tween, so it has completed and then sat through one more update without being
  // freed.
  Step(0.5f, 3);
  EXPECT_TRUE(t.IsActive());
  EXPECT_TRUE(t.IsComplete());
  EXPECT_FALSE(t.IsPlaying());
  EXPECT_EQ(tween::TotalPlaying(), 0);
  // Writes the start value at once, before the next update, and sets the tween playing again.
  t.Restart();
  EXPECT_FLOAT_EQ(value, 0.0f);
  Step(0.5f);
  EXPECT_FLOAT_EQ(value, 5.0f);
}

// [SECTION] Delay, from, relative, speed
TEST_F(TweenCore, TheStartValueIsReadWhenTheDelayIsOver) {
  tween::Tween t = Linear().SetDelay(0.5f);
  Step(0.25f);
  EXPECT_FLOAT_EQ(value, 0.0f);
  EXPECT_FLOAT_EQ(t.Elapsed(), 0.0f);
  value = 4.0f;  // moved by someone else during the delay
  // The first of these 0.25 s steps uses up the delay and the other two bring the tween to its
  // half. Elapsed leaves the delay out.
  Step(0.25f, 3);
  EXPECT_FLOAT_EQ(value, 7.0f);  // halfway from 4 to 10
  EXPECT_FLOAT_EQ(t.Elapsed(), 0.5f);
}

TEST_F(TweenCore, FromJumpsToTheGivenValueAtOnceAndTweensBackToTheCurrentOne) {
  struct Case {
    bool relative;
    float jumpTo;
  };
  // The absolute case jumps to 10. The relative one adds the 10 to the current 3 and jumps to 13.
  for (const Case c : {Case{false, 10.0f}, Case{true, 13.0f}}) {
    Manager::Reset();
    value = 3.0f;
    Linear().SetDelay(1.0f).From(c.relative);
    EXPECT_FLOAT_EQ(value, c.jumpTo);  // before any update, so a delayed pop-in never flashes
    // 1 s of delay plus half of the tween, so the value is midway between the jump and the
    // original 3.
    Step(0.5f, 3);
    EXPECT_FLOAT_EQ(value, (c.jumpTo + 3.0f) / 2.0f);
    Step(0.5f);
    EXPECT_FLOAT_EQ(value, 3.0f);
  }
}

// The end becomes 3 + 10 = 13, so the value halfway is 8 and not the 6.5 of an absolute end.
TEST_F(TweenCore, ARelativeEndIsAnOffsetFromTheValueAtTheStart) {
  value = 3.0f;
  Linear().SetRelative();
  Step(0.5f);
  EXPECT_FLOAT_EQ(value, 8.0f);
  Step(0.5f);
  EXPECT_FLOAT_EQ(value, 13.0f);
}

// The duration argument is read as a speed in units per second. The change from 0 to (3, 4, 0) is
// 5 units long, so at 2 units per second it takes 2.5 s, and 1 s covers 0.4 of each axis.
TEST_F(TweenCore, SpeedBasedTweensTakeTheirDurationFromTheDistance) {
  Vec3 v(0.0f);
  tween::Tween t = tween::To([&] { return v; }, [&](const Vec3& x) { v = x; }, Vec3(3, 4, 0), 2.0f)
                       .SetEase(Ease::Linear)
                       .SetSpeedBased();
  Step(1.0f);
  EXPECT_NEAR(v.x, 1.2f, 1e-5f);  // 2 units along a 5 unit change
  EXPECT_NEAR(v.y, 1.6f, 1e-5f);
  // Asked for after a step, because the distance depends on the start value, which is read when
  // the tween starts.
  EXPECT_FLOAT_EQ(t.Duration(), 2.5f);
  Step(1.5f);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(v, Vec3(3, 4, 0));
}

// [SECTION] Time
TEST_F(TweenCore, IndependentTweensUseUnscaledTimeAndScalesMultiply) {
  float scaled = 0.0f, independent = 0.0f, fast = 0.0f;
  auto make = [](float& slot) {
    return tween::To([&slot] { return slot; }, [&slot](const float& v) { slot = v; }, 10.0f, 1.0f)
        .SetEase(Ease::Linear);
  };
  make(scaled);
  make(independent).SetUpdate(UpdateType::Normal, true);
  make(fast).SetTimeScale(2.0f);
  // The tween with its own scale of 2 stays still as well, because the factors multiply and one of
  // them is zero.
  Manager::Update(UpdateType::Normal, 0.0f, 0.25f);  // time scale 0: only real time moves
  EXPECT_FLOAT_EQ(scaled, 0.0f);
  EXPECT_FLOAT_EQ(independent, 2.5f);
  EXPECT_FLOAT_EQ(fast, 0.0f);

  // The global scale slows independent tweens too: they ignore the engine's time scale, not this
  // one.
  tween::SetGlobalTimeScale(0.5f);
  Manager::Update(UpdateType::Normal, 0.2f, 0.2f);
  EXPECT_FLOAT_EQ(scaled, 1.0f);       // 0.2 * 0.5
  EXPECT_FLOAT_EQ(independent, 3.5f);  // 0.25 + 0.2 * 0.5
  EXPECT_FLOAT_EQ(fast, 2.0f);         // 0.2 * 2 * 0.5
}

// Each Update call names one type and moves the tweens of that type by the dt it is given. No
// Normal update is made, so that tween must still be at 0.
TEST_F(TweenCore, EachUpdateTypeAdvancesOnlyItsOwnTweens) {
  float normal = 0.0f, late = 0.0f, fixed = 0.0f;
  auto make = [](float& slot, UpdateType type) {
    tween::To([&slot] { return slot; }, [&slot](const float& v) { slot = v; }, 1.0f, 1.0f)
        .SetEase(Ease::Linear)
        .SetUpdate(type);
  };
  make(normal, UpdateType::Normal);
  make(late, UpdateType::Late);
  make(fixed, UpdateType::Fixed);
  Manager::Update(UpdateType::Late, 0.5f, 0.5f);
  Manager::Update(UpdateType::Fixed, 0.25f, 0.25f);
  EXPECT_FLOAT_EQ(normal, 0.0f);
  EXPECT_FLOAT_EQ(late, 0.5f);
  EXPECT_FLOAT_EQ(fixed, 0.25f);
}

TEST_F(TweenCore, PausedTweensHoldAndRestartGoesBackToTheStart) {
  tween::Tween t = Linear();
  Step(0.25f);
  t.Pause();
  EXPECT_FALSE(t.IsPlaying());
  // A full second of updates, enough to finish the tween if pausing did not hold it. Play then
  // goes on from 2.5.
  Step(0.25f, 4);
  EXPECT_FLOAT_EQ(value, 2.5f);
  t.Play();
  Step(0.25f);
  EXPECT_FLOAT_EQ(value, 5.0f);
  t.Restart();
  EXPECT_FLOAT_EQ(value, 0.0f);
  Step(0.25f);
  EXPECT_FLOAT_EQ(value, 2.5f);
}

// [SECTION] Callbacks changing the pool
TEST_F(TweenCore, ATweenKilledByItsOwnUpdateCallbackStopsThere) {
  int completes = 0;
  // Declared ahead of the assignment, so that the callback captures a variable which holds the
  // real handle by the time it runs.
  tween::Tween t;
  t = Linear()
          .OnUpdate([&] {
            if (value >= 5.0f) t.Kill();
          })
          .OnComplete([&] { ++completes; });
  // 2 s of steps for a 1 s tween. The kill comes on the second one, right after value reached 5,
  // so the end and its callback are never reached.
  Step(0.25f, 8);
  EXPECT_FLOAT_EQ(value, 5.0f);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(completes, 0);
}

TEST_F(TweenCore, ATweenMadeInACallbackStartsOnTheNextUpdate) {
  float second = 0.0f;
  tween::Tween made;
  Linear(10.0f, 0.5f).OnComplete([&] {
    made = tween::To([&] { return second; }, [&](const float& v) { second = v; }, 1.0f, 1.0f)
               .SetEase(Ease::Linear);
  });
  // This one update completes the first tween and creates the second. The new one must not be
  // given any of the same 0.5 s.
  Step(0.5f);
  ASSERT_TRUE(made.IsActive());
  EXPECT_FLOAT_EQ(second, 0.0f);
  Step(0.5f);
  EXPECT_FLOAT_EQ(second, 0.5f);
}

TEST_F(TweenCore, ATweenKilledByAnEarlierOneInTheSameUpdateDoesNotMove) {
  float other = 0.0f;
  tween::Tween victim;
  // Made before the victim and so updated before it, which means the victim dies while its own
  // turn in the same update is still to come.
  Linear().OnUpdate([&] { victim.Kill(); });
  victim = tween::To([&] { return other; }, [&](const float& v) { other = v; }, 1.0f, 1.0f);
  Step(0.5f);
  EXPECT_FALSE(victim.IsActive());
  EXPECT_FLOAT_EQ(other, 0.0f);
}

TEST_F(TweenCore, KillingTweensDuringAnUpdateMakesNoOtherTweenSkipIt) {
  // Sized once and never grown, so the references held by the tweens below stay valid.
  std::vector<float> others(3, 0.0f);
  tween::Tween first;
  // Kills itself at the front of the pool while the update is walking it. The others also create
  // and kill a tween in their callbacks, and still each of them must advance by exactly one step.
  first = Linear().OnUpdate([&] { first.Kill(); });
  for (float& o : others) {
    tween::To([&o] { return o; }, [&o](const float& v) { o = v; }, 1.0f, 1.0f)
        .SetEase(Ease::Linear)
        .OnUpdate([] { tween::DelayedCall(0.0f, [] {}).Kill(); });
  }
  Step(0.5f);
  for (float o : others) EXPECT_FLOAT_EQ(o, 0.5f);
}

TEST_F(TweenCore, ACompleteCallbackCanRestartItsOwnTween) {
  int completes = 0;
  tween::Tween t;
  t = Linear().OnComplete([&] {
    // Restarting from OnComplete has to win over the automatic kill that follows completion. It
    // happens only the first time, so the second completion ends the tween.
    if (++completes == 1) t.Restart();
  });
  // Two steps of 0.5 s complete the tween inside the second, and the restart puts value back to 0
  // in that same update.
  Step(0.5f, 2);
  EXPECT_TRUE(t.IsActive());
  EXPECT_FLOAT_EQ(value, 0.0f);
  Step(0.5f, 2);
  EXPECT_EQ(completes, 2);
  EXPECT_FALSE(t.IsActive());
}

TEST_F(TweenCore, KillAllFromACallbackAndKillCallbacksThatCreateTweensAreSafe) {
  std::vector<tween::Tween> made;
  for (int i = 0; i < 10; ++i) {
    // Each kill adds a new delayed call to the pool while KillAll is still going through it. These
    // new ones must be left alive, or the loop could go on feeding itself.
    Linear().OnKill([&] { made.push_back(tween::DelayedCall(1.0f, [] {})); });
  }
  Linear().OnUpdate([] { tween::KillAll(); });
  Step(0.25f);
  EXPECT_EQ(made.size(), 10u);
  // The eleven original tweens are gone and the ten made by the kill callbacks remain.
  EXPECT_EQ(Manager::LiveTweenCount(), 10);
  for (const auto& t : made) EXPECT_TRUE(t.IsActive());
}

// [SECTION] Pools
TEST_F(TweenCore, PoolsGrowByDoublingPastTheRequestedCapacity) {
  LogCapture logs;
  tween::SetCapacity(1000, 100);
  // May be more than the 1000 asked for, so the rest of the test works from the real figure.
  const int before = Manager::TweenCapacity();
  ASSERT_GE(before, 1000);
  // 500 more than the pool holds but fewer than twice that, as before is at least 1000, so exactly
  // one doubling is due. The vector has its full size from the start because the tweens keep
  // references into it.
  std::vector<float> values(before + 500, 0.0f);
  for (float& v : values) {
    tween::To([&v] { return v; }, [&v](const float& x) { v = x; }, 1.0f, 1.0f);
  }
  EXPECT_EQ(Manager::TweenCapacity(), before * 2);
  EXPECT_TRUE(logs.Contains("TWEEN: tween pool grew"));
  EXPECT_EQ(tween::TotalPlaying(), before + 500);
  // The tweens moved to the larger pool must still work: all of them reach their end and are
  // freed.
  Step(1.0f);
  for (float v : values) ASSERT_FLOAT_EQ(v, 1.0f);
  EXPECT_EQ(Manager::LiveTweenCount(), 0);
}

// The old and the new handle share a slot index, so something besides the index has to tell them
// apart. If the slot were not reused the test would prove nothing, hence the ASSERT.
TEST_F(TweenCore, AStaleHandleDoesNotTouchTheTweenThatReusedItsSlot) {
  tween::Tween old = Linear();
  old.Kill();
  tween::Tween fresh = Linear();
  ASSERT_EQ(fresh.id().index, old.id().index) << "the freed slot is reused first";
  old.Kill();
  old.Pause();
  EXPECT_FALSE(old.IsActive());
  EXPECT_TRUE(fresh.IsPlaying());
  Step(0.5f);
  EXPECT_FLOAT_EQ(value, 5.0f);
}

// [SECTION] Targets
TEST_F(TweenCore, TweensOfATargetAreKilledAndQueriedTogether) {
  engine::Object owner, bystander;
  int kills = 0;
  Linear().SetTarget(&owner).OnKill([&] { ++kills; });
  Linear().SetTarget(&owner).OnKill([&] { ++kills; });
  tween::Tween other = Linear().SetTarget(&bystander);
  EXPECT_TRUE(tween::IsTweening(&owner));
  EXPECT_EQ(tween::TotalPlaying(), 3);
  // Completes and kills both tweens of the owner and returns their number. The bystander's tween
  // is neither counted nor stopped.
  EXPECT_EQ(tween::Kill(&owner, true), 2);
  EXPECT_EQ(kills, 2);
  EXPECT_FLOAT_EQ(value, 10.0f);
  EXPECT_FALSE(tween::IsTweening(&owner));
  EXPECT_TRUE(other.IsActive());
  EXPECT_EQ(tween::TotalPlaying(), 1);
}

TEST_F(TweenCore, ATargetsTweensAreFoundInWhateverSlotsTheyHoldAsOthersEndAroundThem) {
  // Kills by target look only at slots up to the highest one in use: tweens in low and high
  // slots, with the top ones ended (and their slots taken again) in between.
  engine::Object owner;
  std::vector<tween::Tween> fillers;
  // Six fillers below low and six between low and high, so the two owned tweens sit far apart in
  // the pool.
  for (int i = 0; i < 6; ++i) fillers.push_back(Linear());
  tween::Tween low = Linear().SetTarget(&owner);
  for (int i = 0; i < 6; ++i) fillers.push_back(Linear());
  tween::Tween high = Linear().SetTarget(&owner);
  high.Kill();
  for (int i = 6; i < 12; ++i) fillers[static_cast<size_t>(i)].Kill();
  // A step of zero moves no value but lets the update give the killed slots back.
  Step(0.0f);  // the killed ones are freed
  EXPECT_TRUE(tween::IsTweening(&owner));
  low.Kill();
  Step(0.0f);
  EXPECT_FALSE(tween::IsTweening(&owner)) << "the only one left was killed";
  tween::Tween again = Linear().SetTarget(&owner);  // into a freed slot
  // Eight slots are free by now and again takes one of them. Twenty fillers use up the other seven
  // and push the highest slot in use beyond its earlier mark.
  for (int i = 0; i < 20; ++i) fillers.push_back(Linear());
  tween::Tween top = Linear().SetTarget(&owner);    // above every slot used so far
  EXPECT_TRUE(tween::IsTweening(&owner));
  EXPECT_EQ(tween::Kill(&owner, false), 2);
  EXPECT_FALSE(again.IsActive());
  EXPECT_FALSE(top.IsActive());
  EXPECT_FALSE(tween::IsTweening(&owner));
}

TEST_F(TweenCore, ATweenWhoseTargetDiedIsKilledSilentlyAtItsNextUpdate) {
  auto target = std::make_unique<engine::Object>();
  int updates = 0, kills = 0, completes = 0;
  tween::Tween t = Linear()
                       .SetTarget(target.get())
                       .OnUpdate([&] { ++updates; })
                       .OnKill([&] { ++kills; })
                       .OnComplete([&] { ++completes; });
  Step(0.25f);
  EXPECT_EQ(updates, 1);
  target.reset();
  // Nothing tells the tween when its target dies. It notices on its next update, before writing
  // the value, and then ends without OnKill or OnComplete.
  EXPECT_TRUE(t.IsActive());
  Step(0.25f);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(kills, 0);
  EXPECT_EQ(completes, 0);
  EXPECT_FLOAT_EQ(value, 2.5f);
}

// [SECTION] Delayed calls
TEST_F(TweenCore, DelayedCallsRunOnRealTimeByDefaultAndCanBeKilled) {
  int fired = 0, scaledFired = 0, killedFired = 0;
  tween::DelayedCall(2.5f, [&] { ++fired; });
  tween::DelayedCall(
      2.5f, [&] { ++scaledFired; }, false);
  tween::Tween killed = tween::DelayedCall(1.0f, [&] { ++killedFired; });
  // Only real time moves in this test. It adds up to 0.5, 2.0 and then 2.5 s, so the first call
  // fires on the last update and the scaled one never does.
  Manager::Update(UpdateType::Normal, 0.0f, 0.5f);
  // Killed at 0.5 s, ahead of its 1 s delay, so it must not fire in the long step that follows.
  killed.Kill();
  Manager::Update(UpdateType::Normal, 0.0f, 1.5f);
  EXPECT_EQ(fired, 0);
  Manager::Update(UpdateType::Normal, 0.0f, 0.5f);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(scaledFired, 0);
  EXPECT_EQ(killedFired, 0);
}

// [SECTION] Value kinds
TEST_F(TweenCore, ColourAlphaAndQuaternionTweensInterpolateTheirOwnParts) {
  tween::Color c{1, 0, 0, 0};
  tween::To([&] { return c; }, [&](const tween::Color& v) { c = v; }, tween::Color{0, 0, 1, 1},
            1.0f)
      .SetEase(Ease::Linear);
  // All four channels are blended, alpha included: red falls from 1 to 0.5 while blue and alpha
  // rise to 0.5.
  Step(0.5f);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.5f);
  EXPECT_FLOAT_EQ(c.a, 0.5f);

  Manager::Reset();
  tween::Color fade{1, 1, 1, 1};
  // Each write takes the colour as it is at that moment and replaces the alpha alone, so the green
  // set below survives.
  tween::ToAlpha([&] { return fade; }, [&](const tween::Color& v) { fade = v; }, 0.0f, 1.0f)
      .SetEase(Ease::Linear);
  fade.g = 0.25f;  // rgb changed elsewhere stays changed
  Step(0.5f);
  EXPECT_FLOAT_EQ(fade.a, 0.5f);
  EXPECT_FLOAT_EQ(fade.g, 0.25f);

  // The identity rotation: w comes first in this constructor. Halfway to a 90 degree turn the
  // angle must be 45.
  tween::Quat q(1, 0, 0, 0);
  const tween::Quat end = engine::math::Euler(0, 90, 0);
  tween::To([&] { return q; }, [&](const tween::Quat& v) { q = v; }, end, 1.0f)
      .SetEase(Ease::Linear);
  Step(0.5f);
  EXPECT_NEAR(engine::math::Angle(q, tween::Quat(1, 0, 0, 0)), 45.0f, 0.05f);
  Step(0.5f);
  EXPECT_NEAR(engine::math::Angle(q, end), 0.0f, 0.05f);
}

// A stand-in for a UI rect: the hook reaches it through the generic getter/setter.
struct FakeRect : engine::Object {
  tween::Vec2 anchoredPosition() const { return pos; }
  void SetAnchoredPosition(const tween::Vec2& p) { pos = p; }
  // Public so that the test can read it directly, without going through the getter that the tween
  // uses.
  tween::Vec2 pos{0, 0};
};

TEST_F(TweenCore, AnchoredRectsTweenThroughTheGenericHookAndAreTheirTarget) {
  auto rect = std::make_unique<FakeRect>();
  // No SetTarget is called: AnchorMove makes the rect the target itself, which is how the tween
  // finds out later that the rect is gone.
  tween::Tween t = tween::AnchorMove(*rect, {100, -50}, 1.0f).SetEase(Ease::Linear);
  Step(0.5f);
  EXPECT_EQ(rect->pos, tween::Vec2(50, -25));
  EXPECT_TRUE(tween::IsTweening(rect.get()));
  rect.reset();
  Step(0.25f);  // no write into the freed rect
  EXPECT_FALSE(t.IsActive());
}

// [SECTION] Bad input
TEST_F(TweenCore, BadNumbersAreLoggedAndReadAsSafeValues) {
  LogCapture logs;
  int completes = 0;
  // A negative duration is read as 0, so the tween jumps to its end and completes on the first
  // update.
  Linear(10.0f, -1.0f).OnComplete([&] { ++completes; });
  Step(0.01f);
  EXPECT_EQ(completes, 1);
  EXPECT_FLOAT_EQ(value, 10.0f);
  EXPECT_TRUE(logs.Contains("TWEEN: duration must be 0 or more"));

  // A negative global scale leaves the value at 1.
  tween::SetGlobalTimeScale(-2.0f);
  EXPECT_FLOAT_EQ(tween::GlobalTimeScale(), 1.0f);
  value = 0.0f;
  tween::Tween t = Linear().SetTimeScale(NAN).SetLoops(-7);
  // A NaN step must not advance the tween or spoil its clock, so the 0.5 s step after it still
  // gives exactly 5. The NaN time scale has been read as 1.
  Manager::Update(UpdateType::Normal, NAN, NAN);
  Step(0.5f);
  EXPECT_FLOAT_EQ(value, 5.0f);
  // Despite the loop count of -7, the duration with loops included is that of a single 1 s pass.
  EXPECT_EQ(t.Duration(true), 1.0f);
  EXPECT_TRUE(logs.Contains("TWEEN: time scale must be 0 or more"));
  EXPECT_TRUE(logs.Contains("TWEEN: loops must be -1"));
}

}  // namespace
