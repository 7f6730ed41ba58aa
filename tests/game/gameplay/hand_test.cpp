// The hand's walk, states, speed level, slow-down and wear.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/time/time.h"
#include "gameplay_test_support.h"

using HC::Core::MovementState;
using tiptoe::PlayerHand;

namespace {

using gameplaytest::kFrame;
using engine::Vec3;

// Distances in the walk tests are multiples of this: 20 running steps give 20 x 0.13 = 2.6 units,
// and 20 idle steps at three quarters give 1.95.
constexpr float kStep = 0.13f;  // speed 1.3 / 10 per physics step at full speed

// Steps() advances frames of 0.02 s for tests that count physics steps. Tests that measure
// animation or drain time use kFrame instead, at 60 frames to the second.
class HandTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    MakeFloor();
  }
  // Fixed steps of 0.02 s: frames of exactly one step each.
  void Steps(int n) { runtime().AdvanceFrames(n, 0.02); }
};

TEST_F(HandTest, TheWalkMovesAFixedDistancePerStepOnlyInIdleAndRunning) {
  struct Case {
    const char* name;
    MovementState state;
    float perStep;
  };
  const Case cases[] = {
      {"stopped", MovementState::stopped, 0.0f},
      {"idle", MovementState::idle, kStep * 0.75f},
      {"running", MovementState::running, kStep},
  };
  // Each hand starts at the origin, so it is destroyed at the end of its case; otherwise the next
  // one would be created inside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = MakeHand({0, 0, 0}, c.name);
    hand.Initialize(true);
    Steps(5);  // settle on the floor
    hand.SetMovementState(c.state);
    // The start is read after settling and after the state change, so only the 20 counted steps
    // enter the distance.
    const float z0 = hand.transform().position().z;
    Steps(20);
    EXPECT_NEAR(hand.transform().position().z - z0, c.perStep * 20, 0.03f);
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(HandTest, BeforeTheLevelRunsTheHandIsStoppedAndStaysPut) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  EXPECT_EQ(hand.movementState(), MovementState::stopped);
  Steps(50);
  EXPECT_NEAR(hand.transform().position().z, 0.0f, 1e-3f);
  // Nothing calls SetMovementState here: starting the game is what takes an initialized hand from
  // stopped to idle.
  user->RunGame();
  EXPECT_EQ(hand.movementState(), MovementState::idle);
  EXPECT_FALSE(hand.anim->GetBool("Idle"));
}

TEST_F(HandTest, AHandOffTheFloorNeitherMovesNorTurns) {
  struct Case {
    const char* name;
    float x;
    bool grounded;
  };
  for (const Case& c : {Case{"on the floor", 0.0f, true}, Case{"beside the floor", 20.0f, false}}) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = MakeHand({c.x, 0, 0}, c.name);
    hand.transform().SetRotation(engine::math::Euler(0, 40, 0));
    // Without gravity the hand beside the floor hangs at its height instead of falling, so the two
    // cases differ only in whether there is ground below.
    hand.rg->SetUseGravity(false);
    hand.Initialize(true);
    hand.SetMovementState(MovementState::running);
    const engine::Quat r0 = hand.transform().rotation();
    Steps(2);
    EXPECT_EQ(hand._isGrounded, c.grounded);
    const bool moved = std::abs(hand.transform().position().z) > 1e-3f;
    const float turned = engine::math::Angle(r0, hand.transform().rotation());
    EXPECT_EQ(moved, c.grounded);
    if (c.grounded) {
      // The hand starts 40 degrees off and two steps turn it back by 10 each, so it is still
      // turning when measured.
      EXPECT_NEAR(turned, 20.0f, 0.5f);  // at most 10 degrees per step
    } else {
      EXPECT_NEAR(turned, 0.0f, 1e-3f);
    }
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(HandTest, RepeatingAStateRaisesNoEventAndAlternatingRaisesEach) {
  struct Case {
    std::vector<MovementState> calls;
    int events;
  };
  using S = MovementState;
  // Only a change counts. Running, running raises one event because the second call repeats the
  // first; idle three times raises one because the hand leaves stopped just once.
  const Case cases[] = {
      {{S::running, S::running}, 1},
      {{S::running, S::idle, S::running, S::idle}, 4},
      {{S::stopped}, 0},  // already stopped after Initialize
      {{S::idle, S::idle, S::idle}, 1},
  };
  for (const Case& c : cases) {
    PlayerHand& hand = MakeHand({0, 0, 0});
    hand.Initialize(true);
    int events = 0;
    // The listener is added after Initialize, so nothing raised during set-up is counted. It holds
    // a reference to the local counter, which is why the hand is destroyed within the same pass of
    // the loop.
    hand.onMovementStateChanged().Add([&](MovementState) { ++events; });
    for (S s : c.calls) hand.SetMovementState(s);
    EXPECT_EQ(events, c.events);
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(HandTest, IdleLiftsTheGraphicAndSlowsRunningLowersIt) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  hand.SetMovementState(MovementState::idle);
  // Twenty frames are a third of a second, enough for the lift to finish before the height is
  // compared with kRaiseHeight.
  runtime().AdvanceFrames(20, kFrame);
  EXPECT_NEAR(hand.graphic->localPosition().y, PlayerHand::kRaiseHeight, 1e-4f);
  EXPECT_NEAR(hand.currentSpeed(), 1.3f * 0.75f, 1e-5f);
  EXPECT_FALSE(hand.anim->GetBool("Walk"));
  EXPECT_NEAR(hand.anim->GetFloat("speed"), 0.75f, 1e-5f);
  hand.SetMovementState(MovementState::running);
  runtime().AdvanceFrames(3, kFrame);  // mid-animation, then reversed
  // Two changes within one frame, while the graphic is still on its way down. The last state must
  // win: the graphic has to end at 0, not at a height left by an overtaken animation.
  hand.SetMovementState(MovementState::idle);
  hand.SetMovementState(MovementState::running);
  runtime().AdvanceFrames(20, kFrame);
  EXPECT_NEAR(hand.graphic->localPosition().y, 0.0f, 1e-4f);
  EXPECT_TRUE(hand.anim->GetBool("Walk"));
}

TEST_F(HandTest, TheSpeedLevelDrainsOnlyWhileTheSessionRunsAndTheHandIsNotRunning) {
  struct Case {
    const char* name;
    MovementState state;
    bool paused;
    float expected;  // after one second from 0.9; drain is 1 / 5 per second
  };
  const Case cases[] = {
      {"idle", MovementState::idle, false, 0.7f},
      {"stopped", MovementState::stopped, false, 0.7f},
      {"running", MovementState::running, false, 0.9f},
      {"idle while paused", MovementState::idle, true, 0.9f},
  };
  // The session must be running before any case starts, since the drain depends on it. The paused
  // case resumes the game before it ends so that later cases would find it running.
  user->RunGame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = MakeHand({0, 0, 0});
    hand.Initialize(false);
    // Going through running first makes the case's own state a real change, for stopped as well.
    // For the running case the second call is a repeat and changes nothing.
    hand.SetMovementState(MovementState::running);
    hand.SetMovementState(c.state);
    // The progress is set last, right before the measured second. Draining 1 / 5 per second takes
    // 0.9 to 0.7; a running hand or a paused game leaves it at 0.9.
    hand.SetSpeedLevelProgress(0.9f);
    if (c.paused) user->PauseGame();
    runtime().AdvanceFrames(60, kFrame);
    EXPECT_NEAR(hand.speedLevelProgress(), c.expected, 0.01f);
    if (c.paused) user->ResumeGame();
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(HandTest, SpeedLevelThresholdsSetTheLevelAndTheEffect) {
  struct Case {
    float progress;
    int level;
    bool playing;
    float fxSpeed;
  };
  // In order: each row starts where the previous left the hand.
  const Case cases[] = {
      {0.44f, 1, false, 0},   {0.46f, 2, true, 35},  {0.45f, 2, true, 35},
      {0.81f, 3, true, 55},   {0.80f, 3, true, 55},  {0.79f, 2, true, 35},
      {0.30f, 1, false, 35},  {-5.0f, 1, false, 35}, {9.0f, 3, true, 55},
  };
  // One hand serves all the rows because the thresholds are tested in both directions. Falling
  // from 0.46 to exactly 0.45 keeps level 2, and falling from 0.81 to exactly 0.80 keeps level 3;
  // 0.79 is the first value that drops a level.
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  engine::ParticleEffect* fx = hand.HandFx("speed");
  ASSERT_NE(fx, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    hand.SetSpeedLevelProgress(c.progress);
    EXPECT_EQ(hand.speedMultiplierLevel, c.level);
    EXPECT_EQ(fx->isPlaying(), c.playing);
    // The effect's speed is compared only while it plays, so the fxSpeed of a row with a stopped
    // effect has no influence.
    if (c.playing) {
      EXPECT_FLOAT_EQ(fx->velocityZ.x, c.fxSpeed);
    }
    // The rows with -5 and 9 lie far outside the range; the stored progress is clamped to 0.01 and
    // 1.
    EXPECT_GE(hand.speedLevelProgress(), 0.01f);
    EXPECT_LE(hand.speedLevelProgress(), 1.0f);
  }
}

TEST_F(HandTest, ProgressStaysWithinItsBoundsHoweverManyHitsAndPickupsCome) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  for (int i = 0; i < 50; ++i) hand.RemoveSpeedLevel();
  EXPECT_FLOAT_EQ(hand.speedLevelProgress(), 0.01f);
  // 3 levels x 3 pickups: nine good pickups fill the bar from the bottom.
  for (int i = 0; i < 8; ++i) hand.AddSpeedStack();
  // Eight pickups of 1/9 each on top of the lower bound 0.01 give about 0.899. A ninth would reach
  // 1.01, which the clamp cuts to 1.
  EXPECT_NEAR(hand.speedLevelProgress(), 0.01f + 8.0f / 9.0f, 1e-5f);
  for (int i = 0; i < 50; ++i) hand.AddSpeedStack();
  EXPECT_FLOAT_EQ(hand.speedLevelProgress(), 1.0f);
  EXPECT_EQ(hand.speedMultiplierLevel, 3);
  // A lost level takes a third of the bar, not a jump to a threshold: 1 becomes 0.667, which lies
  // between 0.45 and 0.80 and so means level 2.
  hand.RemoveSpeedLevel();
  EXPECT_NEAR(hand.speedLevelProgress(), 2.0f / 3.0f, 1e-5f);
  EXPECT_EQ(hand.speedMultiplierLevel, 2);
}

TEST_F(HandTest, AfterTheFinishTheLevelIsFrozenWhileProgressDrains) {
  user->RunGame();
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  // The progress must be set before finishReached, so that the hand reaches level 3 before the
  // level is frozen.
  hand.SetSpeedLevelProgress(0.95f);
  hand.finishReached = true;
  hand.SetMovementState(MovementState::stopped);
  // 240 frames are 4 s, which drain 0.8 and leave about 0.15. Without the freeze that progress
  // would mean level 1 and a stopped effect.
  runtime().AdvanceFrames(240, kFrame);
  EXPECT_LT(hand.speedLevelProgress(), 0.2f);
  EXPECT_EQ(hand.speedMultiplierLevel, 3);
  EXPECT_TRUE(hand.HandFx("speed")->isPlaying());
}

TEST_F(HandTest, TheLevelMultipliesTheWalk) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  Steps(5);
  hand.SetMovementState(MovementState::running);
  hand.SetSpeedLevelProgress(0.9f);  // level 3: 1 + 0.25 x 2
  const float z0 = hand.transform().position().z;
  Steps(10);
  // Level 3 multiplies the step by 1.5, so ten steps cover 0.13 x 1.5 x 10 = 1.95 units.
  EXPECT_NEAR(hand.transform().position().z - z0, kStep * 1.5f * 10, 0.03f);
}

TEST_F(HandTest, ASecondSlowdownReplacesTheFirst) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  int first = 0, second = 0;
  hand.Slowdown(1.0f, 0.5f, [&] { ++first; });
  EXPECT_FLOAT_EQ(hand.speedFactor(), 0.5f);
  EXPECT_EQ(hand.anim->GetInteger("movement_type"), 1);
  // The second slow-down starts at 0.5 s and so ends at 1.5 s. The checks fall at 1.2 s, when the
  // first would have been over, and at 1.6 s. The replaced one must neither restore the factor nor
  // run its callback, even later.
  runtime().AdvanceSeconds(0.5);
  hand.Slowdown(1.0f, 0.3f, [&] { ++second; });
  EXPECT_FLOAT_EQ(hand.speedFactor(), 0.3f);
  runtime().AdvanceSeconds(0.7);  // past the first one's end
  EXPECT_FLOAT_EQ(hand.speedFactor(), 0.3f);
  EXPECT_EQ(first, 0);
  runtime().AdvanceSeconds(0.4);  // past the second one's end
  EXPECT_FLOAT_EQ(hand.speedFactor(), 1.0f);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(hand.anim->GetInteger("movement_type"), 0);
}

TEST_F(HandTest, ASlowdownKeepsCountingWhileTheGameIsPaused) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(false);
  hand.SetSpeedFactor(0.9f);  // a bot's start-up factor
  hand.Slowdown(0.5f, 0.4f);
  HC::Core::TimeManager::SetTimescale(0);
  runtime().AdvanceSeconds(0.6);
  EXPECT_FLOAT_EQ(hand.speedFactor(), 1.0f);  // the end always restores 1
  // The time scale is global, so it is put back for the tests that run afterwards.
  HC::Core::TimeManager::SetTimescale(1);
}

TEST_F(HandTest, ProgressIsTheHandsPlaceBetweenStageStartAndFinish) {
  engine::GameObject& stageObject = engine::GameObject::Create("ProgressStage");
  stageObject.transform().SetPosition({0, 0, 10});
  auto& stage = stageObject.AddComponent<tiptoe::Stage>();
  engine::GameObject& finish = engine::GameObject::Create("Finish", &stageObject.transform());
  // The finish is 40 ahead of the stage, at world z 50, so the range runs from 10 to 50. A hand at
  // 30 gives (30 - 10) / 40 = 0.5; at 0 and 80 the quotient leaves the range and is clamped to 0
  // and 1.
  finish.transform().SetLocalPosition({0, 0, 40});
  stage.currentFinish = &finish;
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.transform().SetParent(&stageObject.transform(), true);
  hand.Initialize(true);
  struct Case {
    float z;
    float progress;
  };
  for (const Case& c : {Case{0, 0}, Case{30, 0.5f}, Case{50, 1}, Case{80, 1}}) {
    hand.transform().SetPosition({0, 0, c.z});
    EXPECT_NEAR(hand.PlayerProgress(), c.progress, 1e-5f) << c.z;
  }
  // With no stage there is no range to measure, and the progress reads 0.
  hand.currentStage = nullptr;
  EXPECT_EQ(hand.PlayerProgress(), 0.0f);
}

// [SECTION] Wear
using gameplaytest::FakeSkin;

class FakeCatalogue : public tiptoe::ISkinCatalogue {
 public:
  std::vector<std::shared_ptr<const tiptoe::ISkin>> GetCategorySkins(int category, bool) override {
    ++asked[static_cast<size_t>(category)];
    return slots[static_cast<size_t>(category)];
  }
  engine::Event<std::shared_ptr<const tiptoe::ISkin>, int>& onItemSelected() override {
    return selected;
  }
  std::array<std::vector<std::shared_ptr<const tiptoe::ISkin>>, 3> slots;
  std::array<int, 3> asked{};
  engine::Event<std::shared_ptr<const tiptoe::ISkin>, int> selected;
};

TEST_F(HandTest, SelectingASkinInAnOccupiedCategoryReplacesTheOldObject) {
  engine::GameObject& hatA = engine::GameObject::Create("HatA");
  engine::GameObject& hatB = engine::GameObject::Create("HatB");
  FakeCatalogue shop;
  // The catalogue is installed before Initialize, so the hand finds it while it is being set up.
  tiptoe::SetSkinCatalogue(&shop);
  PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  shop.selected.Raise(std::make_shared<FakeSkin>("a", &hatA), 1);
  // A Ref tests false once its object is destroyed, which is how the old hat's removal is seen
  // below.
  const engine::Ref<engine::GameObject> first = hand.currentWear[1];
  ASSERT_TRUE(first);
  EXPECT_EQ(first->transform().parent(), hand.graphic.Get());
  shop.selected.Raise(std::make_shared<FakeSkin>("b", &hatB), 1);
  // One frame passes before the old hat is checked. The worn object is a clone, as its name shows,
  // so the hats made above serve only as templates.
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_EQ(hand.currentWear[1]->name(), "HatB (Clone)");
  EXPECT_FALSE(first);
  // The catalogue is a local variable; the global pointer to it is cleared before it goes out of
  // scope.
  tiptoe::SetSkinCatalogue(nullptr);
}

TEST_F(HandTest, HealthIsNotPartOfTheGame) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  // Throwing from the assert handler turns a failed assertion into something EXPECT_THROW can
  // catch. The handler is global, so an empty one is set again at the end.
  engine::SetAssertHandler([](const char*, const char* message, const char*, int) {
    throw std::runtime_error(message);
  });
  EXPECT_THROW(hand.AddHealth(1), std::runtime_error);
  EXPECT_THROW(hand.SetDamage(1), std::runtime_error);
  engine::SetAssertHandler({});
}

}  // namespace
