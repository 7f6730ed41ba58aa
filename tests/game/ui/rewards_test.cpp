// The perfect button, flying coins, number counters, the currency counters and the named
// countdown counters with their saved state.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "game/ui/ui_internal.h"
#include "ui_test_support.h"

namespace {

namespace eu = engine::ui;
using tiptoe::UIPerfectButton;

// Drives the reward widgets of a started game frame by frame and reads back what they leave
// behind: scale, alpha, texts, clone counts and haptic pulses. Payouts change the wallet first,
// and the counters and coins catch up with it over the following frames, so many checks look at a
// moment in the middle as well as at the end. The named counters are restored from one saved
// string, run down with the frames and are written back when the session saves. StartGame has to
// come before a screen or manager is looked up.
class RewardsTest : public uitest::ScreensTest {};

// [SECTION] Perfect button
TEST_F(RewardsTest, StartingARunningAnimationOnlyChangesInteractabilityAndStoppingRestoresTheScale) {
  StartGame();
  UIPerfectButton& button = *Module<tiptoe::UIReviveScreen>().reviveButton;
  // A scale other than 1 tells restoring the button's own scale apart from resetting it to 1.
  button.transform().SetLocalScale(engine::Vec3(1.2f));
  button.PlayAnimation(true);
  // This copied handle identifies the running animation: it must equal the button's sequence after
  // the second call and be inactive after the stop.
  const tween::Sequence first = button.sequence();
  EXPECT_TRUE(button.isPlaying());
  button.button->interactable = false;
  button.PlayAnimation(true);  // running: only interactable again, no second sequence
  EXPECT_TRUE(button.button->interactable);
  EXPECT_TRUE(button.sequence() == first);
  EXPECT_TRUE(first.IsActive());

  Seconds(0.5);  // in the middle of the bounce
  EXPECT_NE(button.transform().localScale(), engine::Vec3(1.2f));
  EXPECT_GT(button.flash->alpha(), 0.0f);
  button.StopAnimation(true);
  EXPECT_FALSE(button.isPlaying());
  EXPECT_FALSE(first.IsActive());
  EXPECT_EQ(button.transform().localScale(), engine::Vec3(1.2f));
  EXPECT_FLOAT_EQ(button.flash->alpha(), 0.0f);
  EXPECT_FLOAT_EQ(button.flare->rectTransform()->anchoredPosition().x, -50.0f);
  EXPECT_FALSE(button.button->interactable);

  button.button->interactable = true;
  button.StopAnimation(true);  // stopped: only interactable, and no failure
  EXPECT_FALSE(button.button->interactable);
  EXPECT_EQ(button.transform().localScale(), engine::Vec3(1.2f));
  // A tween left alive by the stop would have moved the scale again within this second.
  Seconds(1.0);
  EXPECT_EQ(button.transform().localScale(), engine::Vec3(1.2f));
}

TEST_F(RewardsTest, ThePerfectButtonCycleRepeatsWhileTheGameIsStopped) {
  StartGame();
  UIPerfectButton& button = *Module<tiptoe::UIReviveScreen>().reviveButton;
  // At time scale 0 only an animation on real time can move.
  engine::Time::SetTimeScale(0);
  button.PlayAnimation(true);
  Seconds(0.35);
  EXPECT_GT(button.flare->rectTransform()->anchoredPosition().x, -50.0f);
  Seconds(2.0);  // one cycle is 0.25 + 1 + 1 s: a second one runs
  EXPECT_TRUE(button.sequence().IsPlaying());
}

// [SECTION] Flying coins
TEST_F(RewardsTest, APayoutFliesOneCoinPictureUpToNineThenTenFifteenOrTwentyFive) {
  struct Case {
    int amount;
    int pictures;
  };
  // The cases sit on both sides of the limits: 9 and 10, 39 and 40, 499 and 500. Up to 9 the
  // amount is the count; from there it steps to 10, 15 and 25.
  const Case cases[] = {{0, 0},   {1, 1},    {7, 7},    {9, 9},     {10, 10},
                        {39, 10}, {40, 15},  {499, 15}, {500, 25},  {100000, 25}};
  for (const Case& c : cases)
    EXPECT_EQ(tiptoe::UIEffects::CoinPicturesFor(c.amount), c.pictures) << c.amount;

  StartGame();
  auto& effects = *tiptoe::UIEffects::instance;
  auto& moneys = Module<tiptoe::UIMoneys>();
  eu::RectTransform& from = *Module<tiptoe::UIFinish>().moneysPanel;
  eu::RectTransform& to = *moneys.moneyTypes[0].icon->rectTransform();
  for (const Case& c : {Case{0, 0}, Case{7, 7}, Case{40, 15}, Case{100000, 25}}) {
    // The clone count keeps growing across payouts, so the difference is compared. After the
    // payout of 7, the one of 40 raises it by 15, not to 15.
    const int before = effects.flyingClonesMade();
    haptics.pulses.clear();
    effects.FlyCoins(from, to, c.amount, 1.0f);
    Seconds(1.5);
    EXPECT_EQ(effects.flyingClonesMade() - before, c.pictures) << c.amount;
    // One pulse at the start and one per landing coin.
    EXPECT_EQ(Pulses(sdk::HapticPulse::Light), c.pictures == 0 ? 0 : c.pictures + 1) << c.amount;
  }
  // Landed coins are hidden, not destroyed.
  int visible = 0;
  for (int i = 0; i < effects.transform().childCount(); ++i)
    visible += effects.transform().GetChild(i)->gameObject().activeSelf();
  EXPECT_EQ(visible, 0);
}

TEST_F(RewardsTest, RectangleMappingPutsTheCloneOverTheCentreOfTheSource) {
  StartGame();
  auto& effects = *tiptoe::UIEffects::instance;
  eu::RectTransform& from = *Module<tiptoe::UIMoneys>().moneyTypes[1].icon->rectTransform();
  engine::GameObject& probe = tiptoe::ui_internal::Element("Probe", &effects.transform(),
                                                          engine::Vec2(0.2f, 0.7f),
                                                          engine::Vec2(10, 20), engine::Vec2(50));
  eu::RectTransform& rt = *probe.GetComponent<eu::RectTransform>();
  // With the pivot in the top left corner of a 50 by 50 element, the centre lies 25 units away on
  // both axes. Lining up pivots instead of centres would miss by that much.
  rt.SetPivot(engine::Vec2(0.0f, 1.0f));  // the centre is off the pivot
  rt.SetAnchoredPosition(tiptoe::UIEffects::SwitchToRectTransform(from, rt));
  const engine::Vec3 a = from.WorldCenter();
  const engine::Vec3 b = rt.WorldCenter();
  EXPECT_NEAR(a.x, b.x, 0.5f);
  EXPECT_NEAR(a.y, b.y, 0.5f);
}

// [SECTION] Currency counters
TEST_F(RewardsTest, CounterRefreshWritesAtOnceOrCountsThroughWholeNumbersToTheWalletsValue) {
  engine::Prefs::SetInt("moneys", 240);
  StartGame();
  auto& moneys = Module<tiptoe::UIMoneys>();
  eu::Text& text = *moneys.moneyTypes[0].text;
  EXPECT_EQ(text.text(), "240");  // the game start writes it at once

  // 240 + 60 = 300 is counted in 0.35 s, about 21 frames at 60 a second. The 30 frames below cover
  // it with some to spare, and 15 distinct texts leave room for repeats.
  tiptoe::UserData::instance->AddMoneys(60, false, tiptoe::MoneyType::MainCurrency, 0.35f);
  EXPECT_EQ(moneys.moneyTypes[0].tempMoneys, 300);  // stored before the counter ends
  std::set<std::string> seen;
  for (int i = 0; i < 30; ++i) {
    runtime().AdvanceFrames(1, uitest::kFrame);
    seen.insert(text.text());
  }
  EXPECT_EQ(text.text(), "300");
  EXPECT_GE(seen.size(), 15u);  // one value per frame on the way
  for (const std::string& s : seen) EXPECT_EQ(s.find('.'), std::string::npos) << s;

  // Two changes in quick succession: the second counts from where the first was heading.
  tiptoe::UserData::instance->AddMoneys(100, false, tiptoe::MoneyType::MainCurrency, 1.0f);
  runtime().AdvanceFrames(3, uitest::kFrame);
  tiptoe::UserData::instance->AddMoneys(100, false, tiptoe::MoneyType::MainCurrency, 0.2f);
  runtime().AdvanceFrames(1, uitest::kFrame);
  const int shownAfterSecond = std::stoi(text.text());
  EXPECT_GE(shownAfterSecond, 300);
  // Longer than the first count's 1 s, so a first count that was still running would have put 400
  // over the 500 by now.
  Seconds(1.2);
  EXPECT_EQ(text.text(), "500");

  // An unchanged value does nothing, not even a write.
  text.SetText("marker");
  moneys.UpdateMoneyText(false, tiptoe::MoneyType::MainCurrency, 0, -1);
  EXPECT_EQ(text.text(), "marker");
  // With -1 the counter compared the wallet's 500 with the 500 it already remembered. An explicit
  // 12 differs and, with a duration of 0, is written at once although the wallet still holds 500.
  moneys.UpdateMoneyText(false, tiptoe::MoneyType::MainCurrency, 0, 12);
  EXPECT_EQ(text.text(), "12");
}

TEST_F(RewardsTest, AFlyingPayoutCountsItsSourceDownAndTheCounterUpOnceTheCoinsLand) {
  StartGame();
  auto& moneys = Module<tiptoe::UIMoneys>();
  eu::Text& source = *Module<tiptoe::UIFinish>().moneysText;
  // The wallet holds the 30 before the coins leave. Even so the counter must read 0 at 0.5 s, when
  // the source is already counted down, and 30 only by 2.3 s.
  tiptoe::UserData::instance->AddMoneys(30, false, tiptoe::MoneyType::SecondoryCurrency, 0);
  moneys.FlyMoneys(source, 30, tiptoe::MoneyType::SecondoryCurrency);
  Seconds(0.5);
  EXPECT_EQ(source.text(), "0");
  EXPECT_EQ(moneys.moneyTypes[1].text->text(), "0");
  Seconds(1.8);
  EXPECT_EQ(moneys.moneyTypes[1].text->text(), "30");
}

// [SECTION] Named counters
class CountersTest : public uitest::ScreensTest {
 protected:
  // Fills the manager on the first call only, so later calls return it without duplicates. The
  // tests rely on the order: 0 is Chest, 1 is Gift, 2 is Levels.
  tiptoe::UICounterManager& Counters() {
    auto& m = Module<tiptoe::UICounterManager>();
    if (m.timersData.empty()) {
      auto add = [&](const char* name, tiptoe::CountType type, float total) {
        tiptoe::CounterData d;
        d.timerName = name;
        d.timerCountType = type;
        d.timeTotal = total;
        m.timersData.push_back(std::move(d));
      };
      add("Chest", tiptoe::CountType::realtime, 900);
      add("Gift", tiptoe::CountType::timestamp, 900);
      add("Levels", tiptoe::CountType::manual, 5);
    }
    return m;
  }
  static std::string Stamp(double secondsAgo) {
    return HC::Core::Utilities::FormatTimestamp(HC::Core::Utilities::GetTimestamp() - secondsAgo);
  }
};

TEST_F(CountersTest, RestoringKeepsRealtimeCountersAndTakesThePassedTimeFromTimestampOnes) {
  // Entries are name, count and time stamp joined by plus signs and ended by a slash. Chest keeps
  // its 600. Gift loses the 700 s that passed, and 600 - 700 stops at 0. The empty entries at the
  // end are passed over without a log line, which leaves three skips.
  engine::Prefs::SetString("UICounters", "Chest+600+" + Stamp(700) + "/Gift+600+" + Stamp(700) +
                                             "/Nope+5+" + Stamp(1) + "/Chest+5/Gift+abc+" +
                                             Stamp(1) + "//");
  StartGame();
  auto& m = Counters();
  int completed = 0;
  m.timersData[1].onTimerComplete.Add([&] { ++completed; });
  m.InitializeTimer();
  EXPECT_EQ(logs.Count("UICounters: skipped"), 3) << "unknown name, two parts, bad count";
  EXPECT_TRUE(m.timersData[0].timerActivated);
  EXPECT_FLOAT_EQ(m.timersData[0].timeEstimated, 600.0f);
  EXPECT_TRUE(m.timersData[1].timerActivated);
  EXPECT_FLOAT_EQ(m.timersData[1].timeEstimated, 0.0f);
  // A counter restored at zero is still active and gets a display. It completes in the next frame,
  // not during the restore.
  EXPECT_EQ(m.timers.size(), 2u);
  runtime().AdvanceFrames(1, uitest::kFrame);
  EXPECT_EQ(completed, 1);  // finished on the first frame
  EXPECT_FALSE(m.timersData[1].timerActivated);
  runtime().AdvanceFrames(1, uitest::kFrame);  // the display goes at the end of the frame
  EXPECT_EQ(m.timers.size(), 1u);
  // Two frames have run: 600 - 2/60 is about 599.97, which the save below cuts to 599.
  EXPECT_GT(m.timersData[0].timeEstimated, 599.9f);
  EXPECT_LT(m.timersData[0].timeEstimated, 600.0f);

  // Saved on the session's save: activated counters only, truncated counts.
  Session().SaveData();
  const std::string saved = engine::Prefs::GetString("UICounters");
  EXPECT_EQ(saved.rfind("Chest+599+", 0), 0u) << saved;
  EXPECT_EQ(saved.find("Gift"), std::string::npos) << saved;
  EXPECT_EQ(saved.back(), '/');
}

TEST_F(CountersTest, DisplaysShowMinutesOfTheHourAndSecondsOrTheManualCount) {
  struct Case {
    float seconds;
    const char* shown;
  };
  // 3725 s is 1 h 2 min 5 s and the hour is dropped. Fractions are cut, not rounded, and negative
  // times show as zero.
  for (const Case c : {Case{3725, "02:05"}, Case{59.9f, "00:59"}, Case{0, "00:00"},
                       Case{-3, "00:00"}, Case{600, "10:00"}})
    EXPECT_EQ(tiptoe::UICounter::FormatTime(c.seconds), c.shown) << c.seconds;
  EXPECT_EQ(tiptoe::UICounter::FormatManual(2, 5), "LVL 2/5");

  StartGame();
  auto& m = Counters();
  m.InitializeTimer();
  // The start value may exceed the counter's total of 900; it is taken as given.
  m.RunTimer("Chest", 3725.0f);
  m.RunTimer("Levels", 2.0f);
  ASSERT_EQ(m.timers.size(), 2u);
  EXPECT_EQ(m.timers[0]->timerTimeText->text(), "02:05");
  EXPECT_EQ(m.timers[0]->timerNameText->text(), "Chest");
  EXPECT_EQ(m.timers[1]->timerTimeText->text(), "LVL 2/5");
  // 3725 - 1.05 = 3723.95, which is cut to 02:03 and not 02:04.
  Seconds(1.05);
  EXPECT_EQ(m.timers[0]->timerTimeText->text(), "02:03");
  EXPECT_EQ(m.timers[1]->timerTimeText->text(), "LVL 2/5");  // manual counters stand still
  // The amount is taken away from the count, so -3 on the third counter gives 2 + 3 = 5, its
  // total.
  m.ManualCountTimer(-3, 2);
  EXPECT_FALSE(m.timersData[2].timerActivated);  // reached its total
  m.FinishAllActiveTimers();
  EXPECT_FALSE(m.timersData[0].timerActivated);
  // Finishing all counters removes their displays within the call, with no frame in between.
  EXPECT_TRUE(m.timers.empty());
}

}  // namespace
