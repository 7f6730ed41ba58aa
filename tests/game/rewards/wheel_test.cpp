// The fortune wheel: its weighted draw, the stop angle, the two spins of an opening, the free spin
// of each UTC day and what damaged counters cannot do to it, and payouts exactly as the card says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "tests/game/rewards/wheel_test_support.h"

namespace {

using tiptoe::UIFortuneWheel;
using tiptoe::WheelTreasure;
using wheeltest::kDay;
using wheeltest::kNoon;

std::vector<WheelTreasure> Prizes(std::initializer_list<std::pair<const char*, float>> list) {
  std::vector<WheelTreasure> out;
  float from = 0;
  for (const auto& [name, chance] : list) {
    WheelTreasure t;
    t.treasureName = name;
    t.chance = chance;
    t.angle = engine::Vec2(from + 1, from + 44);
    t.count = 10;
    from += 45;
    out.push_back(t);
  }
  return out;
}

struct DrawCase {
  const char* name;
  std::vector<WheelTreasure> prizes;
  std::string banned;
  std::vector<double> expected;  // per prize
};

class WheelDrawTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(WheelDrawTest, DrawsEachPrizeAsOftenAsItsWeightSays) {
  const DrawCase& c = GetParam();
  engine::SystemRandom::SeedUnseeded(20270102u);
  constexpr int kDraws = 8000;
  std::vector<int> seen(c.prizes.size(), 0);
  for (int i = 0; i < kDraws; ++i) {
    const int win = UIFortuneWheel::DrawTreasure(c.prizes, c.banned);
    ASSERT_GE(win, 0);
    ++seen[static_cast<size_t>(win)];
  }
  engine::SystemRandom::SeedUnseeded(std::nullopt);
  double chi = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const double expected = c.expected[i] * kDraws;
    if (expected == 0) {
      EXPECT_EQ(seen[i], 0) << "prize " << i << " has no chance but was drawn";
      continue;
    }
    chi += (seen[i] - expected) * (seen[i] - expected) / expected;
  }
  // Three degrees of freedom at most: above 16.3 happens once in a thousand fair runs.
  EXPECT_LT(chi, 16.3);
}

INSTANTIATE_TEST_SUITE_P(
    Weights, WheelDrawTest,
    ::testing::Values(
        DrawCase{"OneTwoAndAHalfZero", Prizes({{"Gold", 1}, {"Ruby", 2.5f}, {"Board", 0}}), "",
                 {0.25, 0.75, 0}},
        DrawCase{"EqualWeights", Prizes({{"Gold", 2}, {"Ruby", 2}, {"Character", 2}, {"Board", 2}}),
                 "", {0.25, 0.25, 0.25, 0.25}},
        DrawCase{"NegativeIsNone", Prizes({{"Gold", -3}, {"Ruby", 1}}), "", {0, 1}},
        DrawCase{"BareCommaBansBoth", Prizes({{"Gold", 1}, {"Ruby", 1}, {"Board", 1}}),
                 "Gold,Board", {0, 1, 0}},
        DrawCase{"BlankAfterCommaBansOnlyTheFirst",
                 Prizes({{"Gold", 1}, {"Ruby", 1}, {"Board", 1}}), "Gold, Board",
                 {0, 0.5, 0.5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WheelDraw, NothingIsDrawnWhenEveryWeightIsZeroOrEveryPrizeBanned) {
  EXPECT_EQ(UIFortuneWheel::DrawTreasure(Prizes({{"Gold", 0}, {"Ruby", 0}}), ""), -1);
  EXPECT_EQ(UIFortuneWheel::DrawTreasure(Prizes({{"Gold", 1}, {"Ruby", 1}}), "Gold,Ruby"), -1);
  EXPECT_EQ(UIFortuneWheel::DrawTreasure({}, ""), -1);
  EXPECT_EQ(UIFortuneWheel::DrawTreasure(Prizes({{"Gold", NAN}}), ""), -1);
}

TEST(WheelDraw, TheStopAngleStaysInsideThePrizesRange) {
  const std::vector<engine::Vec2> ranges{{0, 45}, {315, 359.5f}, {120, 120}, {-30, 30}};
  for (const engine::Vec2& r : ranges) {
    WheelTreasure t;
    t.angle = r;
    for (int i = 0; i < 200; ++i) {
      const float a = UIFortuneWheel::StopAngle(t);
      EXPECT_GE(a, r.x);
      EXPECT_LE(a, r.y);
    }
  }
}

struct DayCase {
  const char* name;
  double lastFree;  // NaN: never
  double now;
  bool due;
};

class WheelDayTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(WheelDayTest, TheFreeSpinComesBackAtUtcMidnight) {
  const DayCase& c = GetParam();
  engine::PrefsStore store;
  wheeltest::TempDir dir;
  store.Open(dir.path());
  engine::Prefs::Install(&store);
  const double now = c.now;
  UIFortuneWheel::clock = [now] { return now; };
  if (!std::isnan(c.lastFree))
    engine::Prefs::SetInt(UIFortuneWheel::kFreeDayKey,
                          static_cast<int32_t>(UIFortuneWheel::UtcDay(c.lastFree)));
  EXPECT_EQ(UIFortuneWheel::FreeSpinDue(), c.due);
  EXPECT_LE(UIFortuneWheel::SecondsToNextDay(now), kDay);
  EXPECT_GT(UIFortuneWheel::SecondsToNextDay(now), 0);
  UIFortuneWheel::clock = nullptr;
  engine::Prefs::Install(nullptr);
}

const double kMidnight = std::floor(kNoon / kDay) * kDay;

INSTANTIATE_TEST_SUITE_P(
    Days, WheelDayTest,
    ::testing::Values(DayCase{"NeverSpun", NAN, kNoon, true},
                      DayCase{"SpunThisMorning", kMidnight + 60, kNoon, false},
                      DayCase{"SpunAtTheLastSecondOfYesterday", kMidnight - 1, kMidnight, true},
                      DayCase{"SpunAtMidnightAndNowTheLastSecond", kMidnight,
                              kMidnight + kDay - 0.5, false},
                      DayCase{"ADayIsUtcNotTwentyFourHours", kMidnight + kDay - 60,
                              kMidnight + kDay + 60, true},
                      DayCase{"ASavedDayInTheFutureDoesNotLock", kMidnight + 5 * kDay, kNoon,
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// [SECTION] In the game scene
class WheelTest : public wheeltest::WheelSceneTest {
 protected:
  // Opens the wheel from the start screen's button, as a player would.
  void OpenFromStart() {
    auto* start = tiptoe::UIManager::GetModule<tiptoe::UIStart>();
    ASSERT_NE(start, nullptr);
    engine::ui::Button* button = nullptr;
    for (auto* b : start->gameObject().GetComponentsInChildren<engine::ui::Button>(true))
      if (b->gameObject().name() == UIFortuneWheel::kWheelButton) button = b;
    ASSERT_NE(button, nullptr) << "the start screen has no WHEEL button";
    button->Press();
    Seconds(0.9);
  }
  // Only `name` can be drawn, with `count`.
  static void OnlyPrize(const std::string& name, int count = 0) {
    for (WheelTreasure& t : Wheel().treasures) {
      t.chance = t.treasureName == name ? 1.0f : 0.0f;
      if (t.treasureName == name && count > 0) t.count = count;
    }
  }
  void SpinToCard() {
    Seconds(Wheel().spinDuration + 0.1);
    ASSERT_TRUE(Wheel().cardShown());
  }
};

TEST_F(WheelTest, TheStartScreenOpensItAndTheFirstSpinOfTheDayIsFree) {
  Start(1);
  OpenFromStart();
  ASSERT_TRUE(Wheel().isOpen());
  ASSERT_TRUE(Wheel().freeSpinButton->gameObject().activeSelf());
  Wheel().freeSpinButton->button->Press();
  EXPECT_TRUE(placements.empty()) << "the free spin asked for a video";
  EXPECT_TRUE(Wheel().spinning());
  EXPECT_FALSE(UIFortuneWheel::FreeSpinDue());
  // The counter shows the time to midnight UTC.
  auto* counters = tiptoe::UIManager::GetModule<tiptoe::UICounterManager>();
  const tiptoe::CounterData* data = counters->Find(UIFortuneWheel::kCounterName);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->timerActivated);
  EXPECT_NEAR(data->timeEstimated, UIFortuneWheel::SecondsToNextDay(now), 2.0);
}

TEST_F(WheelTest, TwoSpinsPerOpeningThenTheWheelClosesByItself) {
  Start(1);
  OpenFromStart();
  Wheel().freeSpinButton->button->Press();
  SpinToCard();
  Seconds(4.6);
  ASSERT_FALSE(Wheel().cardShown());
  EXPECT_TRUE(Wheel().isOpen());
  EXPECT_TRUE(Wheel().spinButton->gameObject().activeSelf());
  EXPECT_FALSE(Wheel().noThanks->IsInteractable()) << "the decline came before its 2 s";
  Seconds(2.5);
  EXPECT_TRUE(Wheel().noThanks->IsInteractable());
  // The second spin costs a video.
  Wheel().spinButton->button->Press();
  ASSERT_EQ(placements, std::vector<std::string>{"wheel"});
  EXPECT_FALSE(Wheel().spinning());
  Answer(true);
  EXPECT_TRUE(Wheel().spinning());
  EXPECT_EQ(Wheel().spinsComplete, 2);
  SpinToCard();
  Seconds(4.6 + 0.6);
  EXPECT_FALSE(Wheel().isOpen());
  EXPECT_FALSE(Wheel().isShown());
  EXPECT_EQ(Wheel().spinsComplete, 0);
  // A third spin needs a new opening.
  Wheel().PressSpin();
  EXPECT_FALSE(Wheel().spinning());
}

TEST_F(WheelTest, AFailedVideoGivesNoSpinAndTheOfferStands) {
  engine::Prefs::SetInt(UIFortuneWheel::kFreeDayKey,
                        static_cast<int32_t>(UIFortuneWheel::UtcDay(kNoon)));
  Start(1);
  OpenFromStart();
  EXPECT_FALSE(Wheel().freeSpinButton->gameObject().activeSelf());
  Wheel().spinButton->button->Press();
  Answer(false);
  EXPECT_FALSE(Wheel().spinning());
  EXPECT_EQ(Wheel().spinsComplete, 0);
  EXPECT_TRUE(Wheel().waitingForSpin());
}

TEST_F(WheelTest, ItStopsInsideTheDrawnSectorWhereverItStood) {
  Start(1);
  OpenFromStart();
  for (float before : {0.0f, 123.0f, -250.0f, 3599.0f}) {
    Wheel().wheel->transform().SetLocalEulerAngles(engine::Vec3(0, 0, before));
    Wheel().spinsComplete = 0;
    Wheel().SpinWheel();
    SpinToCard();
    const WheelTreasure& t = Wheel().treasures[static_cast<size_t>(Wheel().lastTreasure())];
    const float z = engine::math::Repeat(Wheel().wheel->transform().localEulerAngles().z, 360.0f);
    EXPECT_GE(z, t.angle.x - 0.01f) << "from " << before;
    EXPECT_LE(z, t.angle.y + 0.01f) << "from " << before;
    Wheel().CloseTreasure();
    Seconds(0.3);
  }
}

struct PayCase {
  const char* name;
  const char* prize;
  int coins, gems;  // added
  int category;     // of the skin unlocked; -1: none
  const char* text;
  bool goldIcon, rubyIcon;
  float cardSeconds;
};

class WheelPayTest : public WheelTest, public ::testing::WithParamInterface<PayCase> {};

TEST_P(WheelPayTest, PaysExactlyWhatTheCardSays) {
  const PayCase& c = GetParam();
  Start(1, 500);
  OpenFromStart();
  OnlyPrize(c.prize);
  const int coins = Coins(), gems = Gems();
  Wheel().freeSpinButton->button->Press();
  SpinToCard();
  const tiptoe::UIFortuneWheel& w = Wheel();
  EXPECT_EQ(w.treasureText->text(), c.text);
  EXPECT_EQ(w.treasureText->transform().GetChild(0)->gameObject().activeSelf(), c.goldIcon);
  EXPECT_EQ(w.treasureText->transform().GetChild(1)->gameObject().activeSelf(), c.rubyIcon);
  EXPECT_EQ(Coins() - coins, c.coins);
  EXPECT_EQ(Gems() - gems, c.gems);
  if (c.category < 0) {
    EXPECT_TRUE(w.paidSkin().empty());
  } else {
    ASSERT_FALSE(w.paidSkin().empty());
    EXPECT_TRUE(Owned(w.paidSkin()));
    EXPECT_EQ(Shop().GetItemCategoryIndex(w.paidSkin()), c.category);
    EXPECT_EQ(Shop().categories[static_cast<size_t>(c.category)].selectedItem, w.paidSkin())
        << "the won skin is not worn";
  }
  Seconds(c.cardSeconds - 0.15);
  EXPECT_TRUE(Wheel().cardShown());
  Seconds(0.3);
  EXPECT_FALSE(Wheel().cardShown());
}

INSTANTIATE_TEST_SUITE_P(
    Prizes, WheelPayTest,
    ::testing::Values(PayCase{"Gold", "Gold", 120, 0, -1, "120     ", true, false, 4.5f},
                      PayCase{"Ruby", "Ruby", 0, 7, -1, "7     ", false, true, 4.5f},
                      PayCase{"Character", "Character", 0, 0, 0, "NEW CHARACTER UNLOCKED", false,
                              false, 3.5f},
                      PayCase{"Board", "Board", 0, 0, 1, "NEW BOARD UNLOCKED", false, false,
                              3.5f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WheelTest, ASkinPrizeWithNothingLeftToUnlockIsOutOfTheDraw) {
  Start(1);
  for (tiptoe::UIShopSlot* slot : Shop().GetCategorySlots(1, false))
    if (!slot->item->unlocked) Shop().BuyInstant(slot, false, "test");
  EXPECT_EQ(UIFortuneWheel::BannedNow(), "Board");
  OpenFromStart();
  OnlyPrize("Board");
  Wheel().freeSpinButton->button->Press();
  // Nothing else could be drawn: it closes and the free spin is kept.
  EXPECT_FALSE(Wheel().spinning());
  EXPECT_TRUE(UIFortuneWheel::FreeSpinDue());
  EXPECT_TRUE(logs.Contains("REWARDS:"));
}

TEST_F(WheelTest, AllZeroWeightsDoNotSpinAndTheWindowCloses) {
  Start(1);
  OpenFromStart();
  for (WheelTreasure& t : Wheel().treasures) t.chance = 0;
  const int coins = Coins();
  Wheel().freeSpinButton->button->Press();
  EXPECT_FALSE(Wheel().spinning());
  EXPECT_TRUE(logs.Contains("REWARDS: the wheel has no prize to draw")) << logs.All();
  Seconds(0.7);
  EXPECT_FALSE(Wheel().isShown());
  EXPECT_EQ(Coins(), coins);
  EXPECT_TRUE(UIFortuneWheel::FreeSpinDue()) << "a spin that never happened used the free one";
  EXPECT_TRUE(placements.empty());
}

struct DamagedCase {
  const char* name;
  const char* counters;  // saved "UICounters"
  bool freeTakenToday;
  bool due;
};

class WheelDamagedTest : public WheelTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(WheelDamagedTest, DamagedCounterTimestampsNeitherFreeNorLockTheWheel) {
  const DamagedCase& c = GetParam();
  engine::Prefs::SetString(tiptoe::UICounterManager::kSaveKey, c.counters);
  if (c.freeTakenToday)
    engine::Prefs::SetInt(UIFortuneWheel::kFreeDayKey,
                          static_cast<int32_t>(UIFortuneWheel::UtcDay(now)));
  Start(1);
  Seconds(0.1);
  EXPECT_EQ(UIFortuneWheel::FreeSpinDue(), c.due);
  const tiptoe::CounterData* data =
      tiptoe::UIManager::GetModule<tiptoe::UICounterManager>()->Find(UIFortuneWheel::kCounterName);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->timerActivated, !c.due);
  if (data->timerActivated) {
    EXPECT_LE(data->timeEstimated, UIFortuneWheel::SecondsToNextDay(now) + 1.0);
    EXPECT_GT(data->timeEstimated, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, WheelDamagedTest,
    ::testing::Values(
        DamagedCase{"HugeCountAfterTodaysFreeSpin", "wheel+99999999+1798891000.0/", true, false},
        DamagedCase{"HugeCountWithoutAFreeSpin", "wheel+99999999+1798891000.0/", false, true},
        DamagedCase{"StampNotANumber", "wheel+3600+noon/", true, false},
        DamagedCase{"StampFarInTheFuture", "wheel+3600+1e300/", false, true},
        DamagedCase{"ElapsedCounterAfterTodaysFreeSpin", "wheel+0+1.0/", true, false},
        DamagedCase{"NegativeCount", "wheel+-500+1798891000.0/", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WheelTest, TheProgramsWiringPutsTheWheelAndTheRouletteInTheGameScene) {
  Start(1);
  EXPECT_NE(tiptoe::UIManager::GetModule<UIFortuneWheel>(), nullptr);
  EXPECT_NE(tiptoe::UIManager::GetModule<tiptoe::UIRoulette>(), nullptr);
  const auto& steps = tiptoe::AfterLevelSteps();
  auto at = [&steps](const std::string& name) {
    return std::find_if(steps.begin(), steps.end(),
                        [&name](const tiptoe::AfterLevelStep& s) { return s.name == name; });
  };
  ASSERT_NE(at("roulette"), steps.end());
  if (at("lottery") != steps.end()) {
    EXPECT_LT(at("lottery"), at("roulette"));
  }
}

}  // namespace
