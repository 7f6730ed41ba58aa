// The wallet's balances and saves, and the time manager's scale, pause and slow motion.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "engine/time/time.h"

using HC::Core::TimeManager;
using HC::Core::User;
using tiptoe::MoneyType;
using tiptoe::UserData;

namespace {

using coretest::kFrame;

// Drives the wallet through UserData::instance and the clock through TimeManager's static
// functions, then checks balances, stored preferences, the engine's time scale and what listeners
// heard. The wallet tests start a game first, because the instance they read belongs to it. The
// time tests need only a TimeManager component and collect each announced scale in heard. Time
// moves only when a test advances the runtime, so a tween's state can be checked at a chosen
// moment.
class WalletTest : public coretest::CoreTest {
 protected:
  // Preferences that the game should find at its start, such as a stored nickname, have to be
  // written before this call.
  void Start() { StartGame(ContentOf({coretest::Pack("P", 3, 1)})); }
};

}  // namespace

TEST_F(WalletTest, AFirstStartHasNoMoneyAndTheNicknamePlayer) {
  Start();
  const UserData& w = *UserData::instance;
  EXPECT_EQ(w.moneys, 0);
  EXPECT_EQ(w.secondoryMoneys, 0);
  EXPECT_EQ(w.nickname, "Player");
  EXPECT_EQ(w.GetMoneys(true, MoneyType::MainCurrency), 0);
}

TEST_F(WalletTest, AddingAndRemovingMovesBalanceAndLevelCountAsAskedAndClampsOnlyCoins) {
  struct Op {
    bool add;
    int value;
    bool countStage;
    MoneyType type;
    // Zero leaves the shown amount alone; a positive time asks the counting hook to run for that
    // many seconds.
    float animateTime;
  };
  // Expected values count from 0. In the saturation case the gems need two removals: 0 - INT_MAX
  // is still INT_MIN + 1, and only the second one runs into the limit.
  struct Case {
    const char* what;
    std::vector<Op> ops;
    int coins, gems, stageCoins, stageGems;
    // Each entry reads "type balance seconds": "1 -20 1" is the second currency counted to -20 in
    // one second. The balance is the new total, not the change.
    std::vector<std::string> counter;  // calls of the counting animation
  } cases[] = {
      {"100 coins for the level, display left alone",
       {{true, 100, true, MoneyType::MainCurrency, 0}}, 100, 0, 100, 0, {}},
      {"coins not counted for the level", {{true, 40, false, MoneyType::MainCurrency, 0}}, 40, 0,
       0, 0, {}},
      {"removing more coins than held leaves 0",
       {{true, 100, true, MoneyType::MainCurrency, 0}, {false, 250, true, MoneyType::MainCurrency, 0}},
       0, 0, 0, 0, {}},
      {"gems may go below 0",
       {{true, 5, true, MoneyType::SecondoryCurrency, 0},
        {false, 9, true, MoneyType::SecondoryCurrency, 0}},
       0, -4, 0, -4, {}},
      {"an animated change counts the display to the balance",
       {{true, 70, false, MoneyType::MainCurrency, 0.5f},
        {false, 20, false, MoneyType::SecondoryCurrency, 1.0f}},
       70, -20, 0, 0, {"0 70 0.5", "1 -20 1"}},
      {"an unknown type changes nothing",
       {{true, 70, true, static_cast<MoneyType>(7), 1.0f}}, 0, 0, 0, 0, {}},
      {"balances saturate instead of wrapping",
       {{true, 100, true, MoneyType::MainCurrency, 0}, {true, INT_MAX, true, MoneyType::MainCurrency, 0},
        {false, INT_MAX, true, MoneyType::SecondoryCurrency, 0},
        {false, INT_MAX, true, MoneyType::SecondoryCurrency, 0}},
       INT_MAX, INT_MIN, INT_MAX, INT_MIN, {}},
  };
  for (const Case& c : cases) {
    // A fresh start for each case, since the expected sums assume that both balances and both
    // level counts begin at 0.
    Start();
    std::vector<std::string> counter;
    int haptics = 0;
    tiptoe::Hooks().countCurrency = [&](MoneyType t, int balance, float seconds) {
      // Only 0.5 and whole seconds are told apart here; another fraction would be cut, so 0.25
      // would read "0".
      counter.push_back(std::to_string(static_cast<int>(t)) + " " + std::to_string(balance) + " " +
                        (seconds == 0.5f ? "0.5" : std::to_string(static_cast<int>(seconds))));
    };
    tiptoe::Hooks().playHaptic = [&](tiptoe::HapticPulse p) {
      haptics += p == tiptoe::HapticPulse::Light;
    };
    UserData& w = *UserData::instance;
    for (const Op& op : c.ops) {
      if (op.add) w.AddMoneys(op.value, op.countStage, op.type, op.animateTime);
      else w.RemoveMoneys(op.value, op.countStage, op.type, op.animateTime);
    }
    EXPECT_EQ(w.GetMoneys(false, MoneyType::MainCurrency), c.coins) << c.what;
    EXPECT_EQ(w.GetMoneys(false, MoneyType::SecondoryCurrency), c.gems) << c.what;
    EXPECT_EQ(w.GetMoneys(true, MoneyType::MainCurrency), c.stageCoins) << c.what;
    EXPECT_EQ(w.GetMoneys(true, MoneyType::SecondoryCurrency), c.stageGems) << c.what;
    // Type 2 names neither currency, and asking for it gives 0.
    EXPECT_EQ(w.GetMoneys(false, static_cast<MoneyType>(2)), 0) << c.what;
    EXPECT_EQ(counter, c.counter) << c.what;
    // Each operation gives one light pulse, even when its type is unknown or the balance is
    // clamped.
    EXPECT_EQ(haptics, static_cast<int>(c.ops.size())) << c.what;
    // The hooks hold references to this pass's counter and haptics, so they are cleared before
    // those go out of scope.
    tiptoe::Hooks() = {};
  }
}

TEST_F(WalletTest, BalancesAndNicknameComeBackInTheNextLevelButTheLevelCountsStartAgain) {
  engine::Prefs::SetString("nickname", "Tess");
  Start();
  UserData::instance->AddMoneys(120, true, MoneyType::MainCurrency, 0);
  UserData::instance->AddMoneys(3, true, MoneyType::SecondoryCurrency, 0);
  RestartGame();
  const UserData& w = *UserData::instance;
  EXPECT_EQ(w.moneys, 120);
  EXPECT_EQ(w.secondoryMoneys, 3);
  EXPECT_EQ(w.nickname, "Tess");
  EXPECT_EQ(w.currentStageMoneys, 0);
  EXPECT_EQ(w.currentStageSecondoryMoneys, 0);
  // The key has to match the spelling used in storage. The default of -1 tells a missing entry
  // from a stored 0.
  EXPECT_EQ(StoredInt("seconodryMoneys", -1), 3);
}

TEST_F(WalletTest, CoinsPaidAfterTheWinsSaveReachStorageThroughTheRestartsSave) {
  Start();
  User::instance->RunGame();
  User::instance->Win();
  EXPECT_EQ(StoredInt("moneys", -1), 0);  // the win's save ran before the reward
  UserData::instance->AddMoneys(100, true, MoneyType::MainCurrency, 0);  // the finish screen pays
  // AddMoneys changes the balance in memory only, so storage still holds what the win wrote.
  EXPECT_EQ(StoredInt("moneys", -1), 0);
  RestartGame();
  EXPECT_EQ(StoredInt("moneys", -1), 100);
  EXPECT_EQ(UserData::instance->moneys, 100);
}

// [SECTION] TimeManager
namespace {

// Needs no game scene: the constructor makes the TimeManager and subscribes to it before the test
// body runs, so heard starts with the first change the test makes.
class TimeTest : public coretest::CoreTest {
 protected:
  TimeTest() {
    TimeManager& tm = engine::GameObject::Create("TimeManager").AddComponent<TimeManager>();
    tm.onTimeScaleChanged.Add(engine::Callback<float>([this](float v) { heard.push_back(v); }));
  }
  std::vector<float> heard;
};

}  // namespace

TEST_F(TimeTest, SettingZeroThenOneMarksTheScaleChangedThenNormalAndTellsListeners) {
  TimeManager::SetTimescale(0.0f);
  EXPECT_TRUE(TimeManager::isTimeScaleChanged);
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.0f);
  TimeManager::SetTimescale(1.0f);
  EXPECT_FALSE(TimeManager::isTimeScaleChanged);
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f);
  EXPECT_EQ(heard, (std::vector<float>{0.0f, 1.0f}));
  // The value is 1 here, not the 0 that was just replaced.
  EXPECT_FLOAT_EQ(TimeManager::previousTimeScale, 1.0f);
}

TEST_F(TimeTest, SlowMotionWithoutDurationSetsTheScaleAtOnceAndStaysMarkedUntilSetToOne) {
  TimeManager::PlaySlowmotion(0.3f, 0.0f, tween::Ease::Linear);
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.3f);
  // A full second passes to show that nothing ends an untimed slow motion by itself.
  runtime().AdvanceSeconds(1.0, kFrame);
  EXPECT_TRUE(TimeManager::isTimeScaleChanged);
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kNormalFixedStep);
  TimeManager::SetTimescale(1.0f);
  EXPECT_FALSE(TimeManager::isTimeScaleChanged);
  EXPECT_EQ(heard, (std::vector<float>{0.3f, 1.0f}));
}

TEST_F(TimeTest, SlowMotionEasesOnRealTimeWithAFinerStepThenRestoresItAndCallsBack) {
  int done = 0;
  TimeManager::PlaySlowmotion(0.2f, 0.5f, tween::Curve::Linear(), tween::Action([&] { ++done; }));
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kSlowmotionFixedStep);
  runtime().AdvanceSeconds(0.25, kFrame);
  // Half way on real time, although scaled time has been slowing down all along.
  EXPECT_NEAR(engine::Time::TimeScale(), 0.6f, 0.05f);
  EXPECT_EQ(done, 0);
  // This brings the total to 0.6 s, past the 0.5 s duration.
  runtime().AdvanceSeconds(0.35, kFrame);
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.2f);
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kNormalFixedStep);
  // A timed slow motion clears the mark when it ends although the scale stays at 0.2, whereas an
  // untimed one keeps it.
  EXPECT_FALSE(TimeManager::isTimeScaleChanged);
  EXPECT_EQ(done, 1);
  // Listeners hear the target once, not the values in between.
  EXPECT_EQ(heard, std::vector<float>{0.2f});
}

TEST_F(TimeTest, ANewSlowMotionCompletesTheRunningOneAndStaysMarkedChangedUntilItEnds) {
  int first = 0, second = 0;
  TimeManager::PlaySlowmotion(0.2f, 1.0f, tween::Ease::Linear, tween::Action([&] { ++first; }));
  runtime().AdvanceSeconds(0.2, kFrame);
  TimeManager::PlaySlowmotion(0.5f, 1.0f, tween::Ease::Linear, tween::Action([&] { ++second; }));
  // The first callback runs inside the second PlaySlowmotion call, before another frame passes.
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(TimeManager::isTimeScaleChanged);
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kSlowmotionFixedStep);
  runtime().AdvanceSeconds(0.5, kFrame);
  // From 1 to 0.5 the middle is 0.75; starting at the first one's end of 0.2 it would be 0.35.
  EXPECT_NEAR(engine::Time::TimeScale(), 0.75f, 0.05f);  // from 1, not from the first's end
  EXPECT_TRUE(TimeManager::isTimeScaleChanged);           // a restart now would reset it
  runtime().AdvanceSeconds(0.6, kFrame);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(TimeManager::isTimeScaleChanged);
}

TEST_F(TimeTest, SettingTheScaleDuringSlowMotionCompletesItAndTheNewScaleWins) {
  int done = 0;
  TimeManager::PlaySlowmotion(0.2f, 1.0f, tween::Ease::Linear, tween::Action([&] { ++done; }));
  runtime().AdvanceSeconds(0.2, kFrame);
  TimeManager::SetTimescale(0.0f);
  EXPECT_EQ(done, 1);
  // Completing the tween puts the scale at its own target of 0.2, so the requested 0 has to be
  // written after that.
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.0f);
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kNormalFixedStep);
  EXPECT_TRUE(TimeManager::isTimeScaleChanged);
  // No tween may be left that would write over the 0 in later frames.
  runtime().AdvanceSeconds(1.0, kFrame);
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.0f);
}
