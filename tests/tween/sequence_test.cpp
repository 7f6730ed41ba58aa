/*
 * Drives sequences by hand through Manager::Update and checks where each child tween has put its
 * float at a given time. Children are built first, then placed on the timeline by append, join or
 * insert, and from then on only the sequence moves them. The tests compare small steps with one
 * large step, then cover loops, nesting, killing and rejected calls. The manager's state is
 * global, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/base.h"
#include "tween/tween.h"
#include "support/log_capture.h"

namespace {

using tween::Ease;
using tween::LoopType;
using tween::Manager;
using tween::Sequence;
using tween::UpdateType;

using LogCapture = ::testsupport::LogCapture;

// Resetting on both sides keeps tweens from leaking between tests. The reset in TearDown also runs
// before the fixture's floats are destroyed, and live tweens hold references to those floats.
class Sequences : public ::testing::Test {
 protected:
  void SetUp() override { Manager::Reset(); }
  void TearDown() override { Manager::Reset(); }

  // Passes the same dt as scaled and unscaled time, so a tween moves equally whichever of the two
  // it follows.
  static void Step(float dt, int times = 1) {
    for (int i = 0; i < times; ++i) Manager::Update(UpdateType::Normal, dt, dt);
  }
  // The lambdas keep a reference to the slot, so it must outlive the tween. The start value is
  // read through the getter when the tween begins, not here, which is what lets a second Lin on
  // the same slot continue from where the first ended.
  static tween::Tween Lin(float& slot, float end, float duration = 1.0f) {
    return tween::To([&slot] { return slot; }, [&slot](const float& v) { slot = v; }, end, duration)
        .SetEase(Ease::Linear);
  }

  float x = 0, y = 0, z = 0;
};

// x: 0->10 over [0,1], 10->20 over [1.5,2.5]; y: 0->5 over [1.5,2.5] (joined); z: 0->1 over
// [0.5,1.5] (inserted); callbacks at 1.0 and at the end (2.5).
struct Built {
  // The callbacks capture the whole struct by reference, so it has to stay in place while the
  // sequence can still run.
  Sequence seq;
  std::vector<float> seenAtOne;  // x and z when the 1.0 callback ran
  int endCalls = 0;
  int completes = 0;
};

TEST_F(Sequences, AppendJoinInsertIntervalsAndCallbacksFollowTheTimeline) {
  Built b;
  b.seq = Sequence::Create()
              .Append(Lin(x, 10))
              .AppendInterval(0.5f)
              .Append(Lin(x, 20))
              .Join(Lin(y, 5))
              .Insert(0.5f, Lin(z, 1))
              .InsertCallback(1.0f,
                              [&] {
                                b.seenAtOne = {x, z};
                              })
              .AppendCallback([&] { ++b.endCalls; })
              .OnComplete([&] { ++b.completes; });
  // 1 + 0.5 + 1 = 2.5. The joined y shares the last second, and the inserted z ends at 1.5, so
  // neither adds length.
  EXPECT_FLOAT_EQ(b.seq.Duration(), 2.5f);

  struct Row {
    float time, x, y, z;
  };
  const Row rows[] = {
      {0.25f, 2.5f, 0, 0}, {0.5f, 5, 0, 0},          {0.75f, 7.5f, 0, 0.25f},
      {1.0f, 10, 0, 0.5f}, {1.25f, 10, 0, 0.75f},    {1.5f, 10, 0, 1},
      {2.0f, 15, 2.5f, 1}, {2.25f, 17.5f, 3.75f, 1}, {2.5f, 20, 5, 1},
  };
  float now = 0.0f;
  for (const Row& r : rows) {
    // The small slack keeps a rounding error in now from causing one step too many.
    while (now < r.time - 1e-4f) {
      Step(0.25f);
      now += 0.25f;
    }
    EXPECT_NEAR(x, r.x, 1e-4f) << "at " << r.time;
    EXPECT_NEAR(y, r.y, 1e-4f) << "at " << r.time;
    EXPECT_NEAR(z, r.z, 1e-4f) << "at " << r.time;
  }
  // ASSERT, because the indexing below would read past the end if the callback had not run.
  ASSERT_EQ(b.seenAtOne.size(), 2u);
  EXPECT_FLOAT_EQ(b.seenAtOne[0], 10.0f);
  EXPECT_FLOAT_EQ(b.seenAtOne[1], 0.5f);
  EXPECT_EQ(b.endCalls, 1);
  EXPECT_EQ(b.completes, 1);
  // A finished sequence is killed by default, so its handle goes inactive.
  EXPECT_FALSE(b.seq.IsActive());
}

// A single 10 s step overshoots the whole 2.5 s timeline, yet the callback at 1.0 must see x = 10
// and z = 0.5. The pass therefore has to bring the children to that moment before the callback
// runs, and only then go on to the end.
TEST_F(Sequences, OneHugeStepStillPlacesEveryStepInOrder) {
  Built b;
  b.seq = Sequence::Create()
              .Append(Lin(x, 10))
              .AppendInterval(0.5f)
              .Append(Lin(x, 20))
              .Join(Lin(y, 5))
              .Insert(0.5f, Lin(z, 1))
              .InsertCallback(1.0f,
                              [&] {
                                b.seenAtOne = {x, z};
                              })
              .AppendCallback([&] { ++b.endCalls; });
  Step(10.0f);
  EXPECT_FLOAT_EQ(x, 20.0f);  // the second x step started from where the first ended
  EXPECT_FLOAT_EQ(y, 5.0f);
  EXPECT_FLOAT_EQ(z, 1.0f);
  ASSERT_EQ(b.seenAtOne.size(), 2u);
  EXPECT_FLOAT_EQ(b.seenAtOne[0], 10.0f);
  EXPECT_FLOAT_EQ(b.seenAtOne[1], 0.5f);
  EXPECT_EQ(b.endCalls, 1);
}

TEST_F(Sequences, PrependIntervalAndDelayShiftEverythingLater) {
  Sequence s = Sequence::Create().Append(Lin(x, 10)).PrependInterval(0.5f).SetDelay(0.5f);
  // The prepended interval counts towards the duration, 0.5 + 1, but the delay does not. Motion
  // starts after 0.5 s of delay and 0.5 s of interval, so x reaches 5 at 1.5 s.
  EXPECT_FLOAT_EQ(s.Duration(), 1.5f);
  Step(0.5f, 2);
  EXPECT_FLOAT_EQ(x, 0.0f);
  Step(0.5f);
  EXPECT_FLOAT_EQ(x, 5.0f);
}

TEST_F(Sequences, AnEaseOnTheSequenceWarpsItsWholeTimeline) {
  Sequence::Create().Append(Lin(x, 10)).Append(Lin(y, 10)).SetEase(Ease::InQuad);
  Step(1.0f);  // half of 2 s: eased to a quarter, 0.5 s in
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_FLOAT_EQ(y, 0.0f);
}

// One loop of the timeline lasts 2 s, and loops = -1 means endless. The times are multiples of the
// 0.25 s step, so the division in the test gives a whole number of steps.
struct SeqLoopCase {
  const char* name;
  LoopType type;
  int loops;
  float time;
  float expected;
  int zeroCalls;  // the callback at 0 runs once per pass over it
  bool active;
};

// Restart at 2.25 s is 0.25 s into the second loop, so x = 2.5. Yoyo at 2.5 s has come back 0.5 s
// from the end, halfway from 20 to 10, so x = 15. Endless at 20.5 s has finished ten loops and
// begun the eleventh, which gives x = 5 and 11 calls.
TEST_F(Sequences, LoopsRestartOrYoyoTheWholeTimeline) {
  const SeqLoopCase cases[] = {
      {"restart rewinds every step", LoopType::Restart, 3, 2.25f, 2.5f, 2, true},
      {"restart finishes on the end values", LoopType::Restart, 2, 4.0f, 20.0f, 2, false},
      {"yoyo plays the steps backwards", LoopType::Yoyo, 2, 2.5f, 15.0f, 1, true},
      {"yoyo with an even count ends at the start", LoopType::Yoyo, 2, 5.0f, 0.0f, 2, false},
      {"endless keeps restarting", LoopType::Restart, -1, 20.5f, 5.0f, 11, true},
  };
  for (const SeqLoopCase& c : cases) {
    Manager::Reset();
    // x must go back to 0 as well, because the new tween reads its start value from it.
    x = 0;
    int zeroCalls = 0;
    Sequence s = Sequence::Create()
                     .Append(Lin(x, 10))
                     .Append(Lin(x, 20))
                     .InsertCallback(0.0f, [&] { ++zeroCalls; })
                     .SetLoops(c.loops, c.type);
    Step(0.25f, static_cast<int>(c.time / 0.25f));
    EXPECT_NEAR(x, c.expected, 1e-3f) << c.name;
    EXPECT_EQ(zeroCalls, c.zeroCalls) << c.name;
    EXPECT_EQ(s.IsActive(), c.active) << c.name;
  }
}

TEST_F(Sequences, NestedTweensFollowTheSequenceNotTheirOwnUpdates) {
  LogCapture logs;
  tween::Tween child = Lin(x, 10);
  Sequence s = Sequence::Create().Append(child);
  s.Pause();
  EXPECT_EQ(tween::TotalPlaying(), 0);  // the nested tween is not a playing top-level tween
  Step(0.5f);
  EXPECT_FLOAT_EQ(x, 0.0f);
  // A nested tween has no play state of its own to change, so the call logs a warning and the
  // sequence still moves the child once it plays again.
  child.Pause();  // ignored: the sequence controls it
  EXPECT_TRUE(logs.Contains("inside a sequence is ignored"));
  s.Play();
  Step(0.5f);
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_TRUE(child.IsActive());
}

// A plain Kill leaves x at 5 and y untouched. Kill(true) first plays out the rest of the timeline:
// both tweens reach 10, and the child's OnComplete, the appended callback and the sequence's own
// OnComplete run once each.
TEST_F(Sequences, KillingASequenceKillsItsChildrenWithOrWithoutCompletion) {
  for (bool complete : {false, true}) {
    Manager::Reset();
    x = y = 0;
    int childCompletes = 0, completes = 0, lateCalls = 0;
    tween::Tween a = Lin(x, 10).OnComplete([&] { ++childCompletes; });
    tween::Tween b = Lin(y, 10);
    Sequence s =
        Sequence::Create().Append(a).Append(b).AppendCallback([&] { ++lateCalls; }).OnComplete([&] {
          ++completes;
        });
    Step(0.5f);
    s.Kill(complete);
    EXPECT_FALSE(s.IsActive());
    EXPECT_FALSE(a.IsActive());
    EXPECT_FALSE(b.IsActive());
    // The counts drop at once, without waiting for another update.
    EXPECT_EQ(Manager::LiveTweenCount(), 0);
    EXPECT_EQ(Manager::LiveSequenceCount(), 0);
    EXPECT_FLOAT_EQ(x, complete ? 10.0f : 5.0f);
    EXPECT_FLOAT_EQ(y, complete ? 10.0f : 0.0f);
    EXPECT_EQ(childCompletes, complete ? 1 : 0);
    EXPECT_EQ(lateCalls, complete ? 1 : 0);
    EXPECT_EQ(completes, complete ? 1 : 0);
  }
}

// The inner sequence takes 2 s. At 1.5 s it is halfway back from 10 to 0, and at 2.5 s the outer
// one has moved on to y, half of 5.
TEST_F(Sequences, SequencesNestInsideSequences) {
  Sequence inner = Sequence::Create().Append(Lin(x, 10)).Append(Lin(x, 0));
  Sequence::Create().Append(inner).Append(Lin(y, 5));
  Step(0.5f, 3);
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_FLOAT_EQ(y, 0.0f);
  Step(0.5f, 2);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 2.5f);
}

TEST_F(Sequences, ACallbackThatKillsItsSequenceStopsThePassThere) {
  // Declared before it is assigned, so the callback can capture the variable and kill the sequence
  // through the handle it holds by then.
  Sequence s;
  s = Sequence::Create().Append(Lin(x, 10)).Append(Lin(y, 10)).InsertCallback(0.5f, [&] {
    s.Kill();
  });
  // One step covers both tweens, but the kill at 0.5 s must end the pass there: x stops at 5 and y
  // never starts.
  Step(1.5f);
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_FLOAT_EQ(y, 0.0f);
  EXPECT_FALSE(s.IsActive());
  EXPECT_EQ(Manager::LiveTweenCount(), 0);
}

// With a duration of zero the sequence still needs one update to run its callback, and then it
// finishes.
TEST_F(Sequences, ACallbackOnlySequenceRunsItsCallbackAtTheFirstUpdate) {
  int calls = 0;
  Sequence s = Sequence::Create().InsertCallback(0.0f, [&] { ++calls; });
  Step(0.01f);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(s.IsActive());
}

// Each refused call leaves the sequence as it was: s stays at 0 s because its only tween had
// already started. The endless tween is accepted but counted as a single 2 s pass, and it cannot
// be given to another sequence after that.
TEST_F(Sequences, MisuseIsLoggedAndIgnored) {
  LogCapture logs;
  tween::Tween started = Lin(x, 10);
  Step(0.25f);
  Sequence s = Sequence::Create().Append(started);
  EXPECT_TRUE(logs.Contains("already started cannot join"));
  EXPECT_FLOAT_EQ(s.Duration(), 0.0f);

  tween::Tween endless = Lin(y, 10, 2.0f).SetLoops(-1);
  Sequence t = Sequence::Create().Append(endless);
  EXPECT_TRUE(logs.Contains("endless loops inside a sequence play once"));
  EXPECT_FLOAT_EQ(t.Duration(), 2.0f);
  Sequence::Create().Append(endless);
  EXPECT_TRUE(logs.Contains("only one sequence"));

  // Starts t, which closes it to further appends.
  Step(0.25f);
  t.Append(Lin(z, 1));
  EXPECT_TRUE(logs.Contains("cannot be changed once it has started"));
  EXPECT_FLOAT_EQ(t.Duration(), 2.0f);
}

}  // namespace
