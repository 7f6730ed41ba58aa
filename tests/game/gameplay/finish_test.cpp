// The finish line, the race between the player and the bot, the arrival, and keys.
#include <gtest/gtest.h>

#include "engine/time/time.h"
#include "objects_test_support.h"

namespace {

using objectstest::MovementState;
using objectstest::PlayerHand;
using objectstest::Vec3;

// Lets hands reach a Finish or a Key, either by calling Interact() or ReachFinish() directly or by
// letting physics steps carry the hand there. SetUp adds the gameplay objects to the active scene
// and starts the run, as the arrival works through the GameManager, the CameraManager and the
// user. Outcomes are read from the user's win event, the bot-won flag, the camera's follower and
// the hand's own state. The key tests build on the same running session and count keys through a
// gameplay hook.
class FinishTest : public objectstest::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    tiptoe::AddGameplayObjects(*engine::SceneManager::GetActiveScene());
    user->RunGame();
  }
};

TEST_F(FinishTest, TheFirstHandWinsTheRaceAndABotFirstLeavesTheStageUncompleted) {
  struct Case {
    const char* name;
    bool botFirst;
  };
  for (const Case& c : {Case{"player first", false}, Case{"bot first", true}}) {
    SCOPED_TRACE(c.name);
    // StartSession() sets user anew, so the gameplay objects, the run and the win subscription
    // below all have to be made again after it.
    StartSession();  // a fresh level
    tiptoe::AddGameplayObjects(*engine::SceneManager::GetActiveScene());
    user->RunGame();
    int wins = 0;
    user->onGameFinished.Add([&] { ++wins; });
    PlayerHand& bot = SpawnHand({8, 0, 0}, true);
    PlayerHand& player = SpawnHand({0, 0, 0});
    bot.SetMovementState(MovementState::running);
    player.SetMovementState(MovementState::running);
    auto& botFinish = MakeObject<tiptoe::Finish>("Finish", {8, 0, 30});
    auto& playerFinish = MakeObject<tiptoe::Finish>("Finish", {0, 0, 30});
    PlayerHand& first = c.botFirst ? bot : player;
    PlayerHand& second = c.botFirst ? player : bot;
    tiptoe::Finish& firstFinish = c.botFirst ? botFinish : playerFinish;
    tiptoe::Finish& secondFinish = c.botFirst ? playerFinish : botFinish;
    EXPECT_TRUE(firstFinish.Interact(&first));
    EXPECT_EQ(tiptoe::GameManager::instance->botWinned, c.botFirst);
    EXPECT_EQ(wins, c.botFirst ? 0 : 1);  // the bot dances; the level goes on
    EXPECT_TRUE(secondFinish.Interact(&second));
    EXPECT_EQ(wins, 1);
    // The second arrival must leave the winner alone. With the bot first, wins goes 0, then 1 when
    // the player arrives, while botWinned stays true and the stage stays uncompleted.
    EXPECT_EQ(tiptoe::GameManager::instance->botWinned, c.botFirst);
    EXPECT_TRUE(user->gameWinned());
    EXPECT_EQ(HC::Core::StageManager::instance->currentStageComplete(), !c.botFirst);
    // A finish takes only its first hand.
    EXPECT_FALSE(playerFinish.Interact(&bot));
  }
}

TEST_F(FinishTest, TheArrivalStopsTheHandFreezesItsLevelClearsTheTapsAndFilmsTheDance) {
  PlayerHand& hand = SpawnHand({0, 0, 0});
  hand.OnGameRun();
  PointerFrame(kDown);
  EXPECT_EQ(hand.movementState(), MovementState::running);
  hand.SetSpeedLevelProgress(0.6f);
  // The level has to be known before the arrival, because the frozen level is compared with the
  // same 2 further down.
  ASSERT_EQ(hand.speedMultiplierLevel, 2);
  engine::ParticleEffect* speed = hand.HandFx("speed");
  ASSERT_TRUE(speed->isPlaying());
  Steps(5);
  // Placed 2 ahead of where the hand is now, so the hand runs into it by itself and the contact is
  // tested along with the arrival.
  auto& finish = MakeObject<tiptoe::Finish>("Finish", {0, 1, hand.transform().position().z + 2});
  int wins = 0;
  user->onGameFinished.Add([&] { ++wins; });
  PointerFrame(kNone);  // held
  // Stops at the step of arrival, so the checks below see the hand and camera before the dance and
  // the camera move have progressed. The limit of 40 steps keeps a missed finish from looping
  // forever.
  for (int i = 0; i < 40 && !hand.finishReached; ++i) Steps(1);
  ASSERT_TRUE(hand.finishReached);
  EXPECT_TRUE(finish.isDone());
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(hand.movementState(), MovementState::stopped);
  EXPECT_TRUE(hand.rg->isKinematic());
  // The animator may still be blending into the dance or may already be in it, so either state is
  // accepted.
  EXPECT_TRUE(hand.anim->nextState().IsName("dance") || hand.anim->currentState().IsName("dance"))
      << hand.anim->currentState().name << " -> " << hand.anim->nextState().name << "\n"
      << logs.All();
  EXPECT_EQ(speed->transform().parent(), nullptr);
  EXPECT_FALSE(speed->isPlaying());
  HC::Core::TransformFollower& camera = *tiptoe::CameraManager::instance->userCamera;
  EXPECT_FALSE(camera.enabled());
  EXPECT_EQ(camera.positionMode, HC::Core::TransformFollower::PositionMode::manualMode);
  EXPECT_EQ(camera.rotationMode, HC::Core::TransformFollower::RotationMode::lookAtMode);
  // The camera's goal is fixed relative to the place where the hand stopped: 9 to the left, 9 up
  // and 9 ahead. Only the goal is compared here; the camera itself gets there during the frames
  // run below.
  const Vec3 shot = hand.transform().position() + Vec3(-9, 9, 9);
  EXPECT_LT(glm::length(camera.targetPosition - shot), 1e-3f);
  const engine::Quat before = hand.transform().rotation();

  // Taps no longer reach the hand, the level stays, the camera arrives, the hand turns.
  PointerFrame(kUp);
  PointerFrame(kDown);
  EXPECT_EQ(hand.movementState(), MovementState::stopped);
  // Far below the 0.6 that gave level 2, so a hand that still turned progress into a level would
  // be expected to drop.
  hand.SetSpeedLevelProgress(0.1f);
  EXPECT_EQ(hand.speedMultiplierLevel, 2);
  runtime().AdvanceFrames(100, gameplaytest::kFrame);
  EXPECT_LT(glm::length(camera.transform().position() - shot), 0.05f);
  EXPECT_NEAR(engine::math::Angle(before, hand.transform().rotation()), 45.0f, 0.5f);
  // The angle above has no direction and would accept a turn either way. A yaw of 315, which is
  // 360 - 45, settles that the hand turned to the negative side.
  EXPECT_NEAR(engine::math::ToEuler(hand.transform().rotation()).y, 315.0f, 0.5f);
  // A finished hand cannot die, and arriving again changes nothing.
  hand.Dead();
  EXPECT_FALSE(hand.isDead());
  hand.ReachFinish();
  EXPECT_EQ(wins, 1);
}

TEST_F(FinishTest, TheBotDancesButTouchesNeitherTheSessionNorTheCamera) {
  PlayerHand& bot = SpawnHand({0, 0, 0}, true);
  bot.SetMovementState(MovementState::running);
  HC::Core::TransformFollower& camera = *tiptoe::CameraManager::instance->userCamera;
  // Checked beforehand, since finding the camera enabled after the bot's arrival would prove
  // nothing if it had been so only by chance of a later change.
  ASSERT_TRUE(camera.enabled());
  bot.ReachFinish();
  EXPECT_EQ(bot.movementState(), MovementState::stopped);
  EXPECT_TRUE(bot.rg->isKinematic());
  EXPECT_FALSE(user->gameWinned());
  EXPECT_TRUE(camera.enabled());
}

class KeyTest : public FinishTest {
 protected:
  tiptoe::Key& MakeKey(const Vec3& at) {
    tiptoe::Key& key = MakeObject<tiptoe::Key>("Key", at, {1, 2, 1});
    engine::GameObject& pulse = engine::GameObject::Create("Glow", &key.transform());
    key.keySfx = &pulse.transform();
    engine::GameObject& burst = engine::GameObject::Create("Burst", &key.transform());
    auto& fx = burst.AddComponent<engine::ParticleEffect>();
    fx.Stop();  // it played when it was added
    key.pickupSfx = &fx;
    // The hook adds to the fixture's counter, so a test that takes keys in several cases has to
    // set it back to 0 itself.
    tiptoe::GameplayHooksRef().addTemporalKey = [this] { ++keys; };
    return key;
  }
  int keys = 0;
};

TEST_F(KeyTest, AKeySpinsBobsAndPulsesForever) {
  tiptoe::Key& key = MakeKey({0, 1, 20});
  const engine::Quat r0 = key.transform().rotation();
  const float y0 = key.transform().position().y;
  // The bob takes 3 s there and back. At 1.0 s it is two thirds of the way up, and a sine ease
  // gives (1 - cos 120) / 2 = 0.75 of 0.2, which is 0.15. The pulse repeats every 0.8 s: 1.0 s is
  // 0.2 s into a cycle, halfway up, and 3.0 s is 0.6 s into one, halfway down, so both read 1.05.
  struct Sample {
    double at;
    float yaw;    // degrees turned
    float bob;    // height above the start
    float pulse;  // scale of keySfx
  };
  // Spin 90 deg/s (linear), bob 0.2 over 1.5 s there and back, pulse to 1.1 over 0.4 s and back.
  const Sample samples[] = {
      {1.0, 90, 0.15f, 1.05f},
      {3.0, 270, 0.0f, 1.05f},
      {4.5, 45, 0.2f, 1.085f},  // 405 degrees; the pulse a quarter of its way back
  };
  double t = 0;
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.at);
    // The sample times are absolute but the clock only moves forward by a difference, so the three
    // rows advance 60, 120 and 90 frames.
    runtime().AdvanceFrames(static_cast<int>(std::lround((s.at - t) * 60)), gameplaytest::kFrame);
    t = s.at;
    // Taking out the starting rotation leaves only the turn made since then. Angles wrap at 360,
    // which is why 405 degrees are expected as 45.
    const float yaw = engine::math::ToEuler(glm::inverse(r0) * key.transform().rotation()).y;
    // One frame of spin is 90 / 60 = 1.5 degrees, so the tolerance covers a shift of one frame but
    // not of two.
    EXPECT_NEAR(yaw, s.yaw, 2.5f);  // it starts with the first frame
    EXPECT_NEAR(key.transform().position().y - y0, s.bob, 0.02f);
    EXPECT_NEAR(key.keySfx->localScale().x, s.pulse, 0.02f);
  }
}

TEST_F(KeyTest, ThePlayersHandTakesAKeyOnceAndTheBotsDoesNot) {
  struct Case {
    const char* name;
    bool bot;
    int keys;
  };
  float lane = -40;
  for (const Case& c : {Case{"bot", true, 0}, Case{"player", false, 1}}) {
    SCOPED_TRACE(c.name);
    // The bot plays at z = 0 and the player at z = 40, so the bot and its untaken key, both still
    // in the scene, stay out of the player's way.
    lane += 40;
    keys = 0;
    sounds.clear();
    PlayerHand& hand = SpawnHand({0, 0, lane}, c.bot);
    Steps(5);
    tiptoe::Key& key = MakeKey({0, 1, lane + 3});
    hand.SetMovementState(MovementState::idle);  // a lifted hand takes keys too
    for (int i = 0; i < 60; ++i) Steps(1);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(key.gameObject().activeSelf(), c.keys == 0);
    if (c.keys) {
      ASSERT_EQ(sounds.size(), 1u);
      EXPECT_EQ(sounds[0].key, "key_pickUp");
      // The key's object is deactivated when taken, and a burst still under it would vanish with
      // it, so it has to be detached to go on playing.
      EXPECT_EQ(key.pickupSfx->transform().parent(), nullptr);
      EXPECT_TRUE(key.pickupSfx->isPlaying());
      // Called directly because an inactive key gets no more contacts; the refusal has to come
      // from the key itself.
      EXPECT_FALSE(key.Interact());  // taken already
      EXPECT_EQ(keys, 1);
    } else {
      EXPECT_TRUE(sounds.empty());
    }
  }
}

}  // namespace
