// The upgrades: prices in both price modes, the limits, the video offers, purchases by coins and
// by video, damaged saved levels, and what the three levels do in the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/random/random.h"
#include "upgrades_test_support.h"

namespace {

namespace fs = std::filesystem;
using HC::Core::User;
using tiptoe::Grade;
using tiptoe::Upgrade;
using upgradestest::SceneTest;
using upgradestest::UpgradesUI;

Upgrade Auto(float gradePrice, int maxLevel, int level) {
  Upgrade u;
  u.name = "Offline";
  u.autoPrice = true;
  u.gradePrice = gradePrice;
  u.maxLevel = maxLevel;
  u.currentLevel = level;
  u.baseValue = 1;
  return u;
}

Upgrade Graded(std::vector<float> prices, int maxLevel, int level) {
  Upgrade u;
  u.name = "Income";
  for (float p : prices) u.grades.push_back({.value = 10, .price = p});
  u.maxLevel = maxLevel;
  u.currentLevel = level;
  return u;
}

// [SECTION] Prices and limits
TEST(UpgradePrice, FollowsTheGradesOrGrowsLinearlyAndIsNothingAtTheLimit) {
  struct Case {
    const char* what;
    Upgrade upgrade;
    float price;
    int limit;
  } cases[] = {
      {"auto, first level", Auto(150, 10, 0), 150, 10},
      {"auto, grows by the step", Auto(150, 10, 3), 600, 10},
      {"auto, a fractional step", Auto(12.5f, 4, 1), 25, 4},
      {"auto, the last level to buy", Auto(150, 10, 9), 1500, 10},
      {"auto, at the limit", Auto(150, 10, 10), 0, 10},
      // With autoPrice the grades play no part: the price shown is the price charged.
      {"auto, grades ignored",
       [] {
         Upgrade u = Auto(100, 3, 1);
         u.grades = {{.value = 0, .price = 7}, {.value = 0, .price = 9}};
         return u;
       }(),
       200, 3},
      {"grades, first", Graded({200, 400, 700}, 0, 0), 200, 3},
      {"grades, the current level's entry", Graded({200, 400, 700}, 0, 2), 700, 3},
      {"grades, at the limit", Graded({200, 400, 700}, 9, 3), 0, 3},
      // Without autoPrice the limit is the grade list, whatever maxLevel says.
      {"grades, maxLevel below the list", Graded({200, 400, 700}, 1, 1), 400, 3},
      {"grades, none", Graded({}, 5, 0), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(c.upgrade.Price(), c.price);
    EXPECT_EQ(c.upgrade.LevelLimit(), c.limit);
    EXPECT_EQ(c.upgrade.IsMaxed(), c.upgrade.currentLevel >= c.limit);
  }
}

TEST(UpgradeValue, IsTheBaseValueForEveryLevelBought) {
  struct Case {
    float base;
    int level;
    float value;
  } cases[] = {{1, 0, 0}, {1, 1, 1}, {1, 7, 7}, {2.5f, 2, 5}};
  for (const Case& c : cases) {
    Upgrade u = Auto(100, 10, c.level);
    u.baseValue = c.base;
    EXPECT_FLOAT_EQ(u.GetAutoUpgradeValue(), c.value) << c.base << " x " << c.level;
  }
}

// [SECTION] Effects
TEST(UpgradeEffects, IncomeAddsTenPercentALevelToTheNearestCoinAndNothingAtLevelZero) {
  struct Case {
    int reward, level, paid;
  } cases[] = {
      {100, 0, 100}, {50, 0, 50},   {100, 1, 110},
      {50, 1, 55},   {100, 5, 150}, {5, 1, 6},       // 5.5: a half goes up
      {45, 3, 59},                                   // 58.5
      {44, 1, 48},                                   // 48.4
      {0, 4, 0},     {300, 2, 360}, {100, -3, 100},  // a level below 0 adds nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpgradesUI::IncomeReward(c.reward, c.level), c.paid) << c.reward << " at " << c.level;
}

TEST(UpgradeEffects, HeadStartRaisesTheStartingSpeedLevelUpToTheMaximum) {
  struct Case {
    int level, maxSpeedLevel, start;
  } cases[] = {
      {0, 3, 1}, {1, 3, 2},
      {2, 3, 3}, {3, 3, 3},  // at most maxSpeedLevel - 1 levels of head start
      {9, 3, 3}, {-1, 3, 1},
      {2, 1, 1}, {4, 6, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpgradesUI::StartSpeedLevel(c.level, c.maxSpeedLevel), c.start)
        << c.level << " levels, max " << c.maxSpeedLevel;
}

TEST(UpgradeEffects, EverySpeedLevelHasAProgressInsideItsBand) {
  for (int level = 1; level <= 3; ++level) {
    const float p = tiptoe::PlayerHand::ProgressForSpeedLevel(level);
    const float low = level == 1   ? 0.0f
                      : level == 2 ? tiptoe::PlayerHand::kLevel2Threshold
                                   : tiptoe::PlayerHand::kLevel3Threshold;
    const float high = level == 1   ? tiptoe::PlayerHand::kLevel2Threshold
                       : level == 2 ? tiptoe::PlayerHand::kLevel3Threshold
                                    : 1.0f;
    EXPECT_GT(p, low) << level;
    EXPECT_LT(p, high) << level;
  }
}

// [SECTION] Content
class UpgradesContent : public ::testing::Test {
 protected:
  UpgradesContent() { tiptoe::ResetRewardsStatics(); }
  ~UpgradesContent() override {
    tiptoe::ResetRewardsStatics();
    engine::Resources::SetContentDir({});
  }
  upgradestest::TempDir dir;
  testsupport::LogCapture logs;
};

TEST_F(UpgradesContent, TheShippedContentHoldsTheThreeUpgradesInOrderWithOfflineAtOneCoinAMinute) {
  engine::Resources::SetContentDir(fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content");
  const std::vector<Upgrade>& all = UpgradesUI::DefaultUpgrades();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Income");
  EXPECT_EQ(all[1].name, "Head start");
  EXPECT_EQ(all[2].name, "Offline");
  EXPECT_EQ(all[2].SaveKey(), "Offline grade");
  EXPECT_FLOAT_EQ(all[2].baseValue, 1.0f);
  for (const Upgrade& u : all) {
    EXPECT_EQ(u.currentLevel, 0);
    EXPECT_GT(u.LevelLimit(), 0) << u.name;
    EXPECT_GT(u.Price(), 0) << u.name;
  }
  EXPECT_EQ(all[1].LevelLimit(), 2) << "past maxSpeedLevel - 1 a level would buy nothing";
  EXPECT_EQ(logs.Count("REWARDS"), 0) << logs.All();
}

TEST_F(UpgradesContent, DamagedContentFallsBackToTheGamesOwnUpgradesAndSaysSo) {
  const char* files[] = {
      R"({"upgrades": [{"name": "Income", "grades": []}]})",
      R"({"upgrades": [{"name": "Offline"}, {"name": "Head start"}, {"name": "Income"}]})",
      R"({"upgrades": [{"name": "Income", "grades": [{"price": -5}]},
                       {"name": "Head start"}, {"name": "Offline"}]})",
      R"({"upgrades": "three"})",
      R"(not json at all)",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    tiptoe::ResetRewardsStatics();
    logs.lines.clear();
    fs::create_directories(dir.path() / "Resources" / "Game");
    std::ofstream(dir.path() / "Resources" / "Game" / "Upgrades.json") << text;
    engine::Resources::SetContentDir(dir.path());
    const std::vector<Upgrade>& all = UpgradesUI::DefaultUpgrades();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Income");
    EXPECT_EQ(all[2].name, "Offline");
    EXPECT_TRUE(all[2].autoPrice);
    EXPECT_TRUE(logs.Contains("REWARDS: ")) << logs.All();
  }
}

// [SECTION] Saved levels
TEST_F(UpgradesContent, ADamagedSavedLevelIsBroughtIntoRangeAndLogged) {
  engine::PrefsStore store;
  store.Open(dir.path());
  engine::Prefs::Install(&store);
  const Upgrade income = Graded({200, 400, 700}, 0, 0);  // levels 0..3
  struct Case {
    const char* what;
    std::function<void()> save;
    int level;
    bool logged;
  } cases[] = {
      {"none saved", [] {}, 0, false},
      {"in range", [] { engine::Prefs::SetInt("Income grade", 2); }, 2, false},
      {"the limit", [] { engine::Prefs::SetInt("Income grade", 3); }, 3, false},
      {"negative", [] { engine::Prefs::SetInt("Income grade", -4); }, 0, true},
      {"past the limit", [] { engine::Prefs::SetInt("Income grade", 99); }, 3, true},
      {"the int range's end", [] { engine::Prefs::SetInt("Income grade", 2147483647); }, 3, true},
      {"a fraction", [] { engine::Prefs::SetFloat("Income grade", 2.7f); }, 2, true},
      {"a huge float", [] { engine::Prefs::SetFloat("Income grade", 1e30f); }, 3, true},
      {"text", [] { engine::Prefs::SetString("Income grade", "lots"); }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Prefs::DeleteKey("Income grade");
    c.save();
    logs.lines.clear();
    EXPECT_EQ(UpgradesUI::LoadLevel(income), c.level);
    EXPECT_EQ(logs.Contains("REWARDS: "), c.logged) << logs.All();
  }
  engine::Prefs::Install(nullptr);
}

// [SECTION] The panel in the game scene
TEST_F(SceneTest, TheWiringBuildsThePanelWithItsButtonAndTheEffectsHooks) {
  Start();
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr) << "the program's wiring builds no upgrades panel";
  EXPECT_TRUE(tiptoe::Services().levelReward) << "the income has no way into the reward";
  EXPECT_TRUE(tiptoe::GameplayHooksRef().startSpeedLevel) << "the head start has no way in";
  auto* start = tiptoe::UIManager::GetModule<tiptoe::UIStart>();
  ASSERT_NE(start, nullptr);
  engine::ui::Button* open = nullptr;
  for (auto* b : start->gameObject().GetComponentsInChildren<engine::ui::Button>(true))
    if (b->gameObject().name() == UpgradesUI::kButtonName) open = b;
  ASSERT_NE(open, nullptr) << "no UPGRADES button on the start screen";
  open->Press();
  Seconds(0.4);
  EXPECT_TRUE(panel->isShown());
  ASSERT_EQ(panel->slots.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Text(panel->slots[static_cast<size_t>(i)]->levelText), "LVL 1");
  panel->closeButton->Press();
  Seconds(0.4);
  EXPECT_FALSE(panel->isShown());
}

TEST_F(SceneTest, ContentThatSwitchesTheUpgradesOffHasNoPanelAndNoButton) {
  Start(0, [](tiptoe::GameContent& c) { c.settings.enableUpgrades = false; });
  EXPECT_EQ(Panel(), nullptr);
  auto* start = tiptoe::UIManager::GetModule<tiptoe::UIStart>();
  ASSERT_NE(start, nullptr);
  for (auto* b : start->gameObject().GetComponentsInChildren<engine::ui::Button>(true))
    EXPECT_NE(b->gameObject().name(), UpgradesUI::kButtonName);
}

TEST_F(SceneTest, TheVideoOffersAreAtMostTwoDistinctUpgradesDrawnAnew) {
  Start();
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  std::set<std::vector<int>> seen;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    engine::Random::InitState(seed);
    panel->PickVideoUpgrades();
    const std::vector<int>& offers = panel->randomVideoUpgrades;
    ASSERT_GE(offers.size(), 1u);
    ASSERT_LE(offers.size(), 2u);
    if (offers.size() == 2) {
      EXPECT_NE(offers[0], offers[1]);
    }
    for (int i : offers) EXPECT_TRUE(i >= 0 && i < 3) << i;
    seen.insert(offers);
  }
  EXPECT_GT(seen.size(), 3u) << "the draws vary";
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& o) { return o.size() == 1; }))
      << "two equal draws leave one offer";
}

TEST_F(SceneTest, APriceEqualToTheBalanceBuysTheLevelAndTheSessionSaveKeepsIt) {
  Start(150);
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  panel->randomVideoUpgrades.clear();
  panel->Show();
  Seconds(0.4);
  // Offline: 150 for the first level with the game's own upgrades.
  ASSERT_FLOAT_EQ(panel->GetUpgradePrice(UpgradesUI::kOffline), 150.0f);
  EXPECT_EQ(Text(panel->slots[2]->upgradeValue), "150");
  ASSERT_TRUE(BuyButton(UpgradesUI::kOffline)->IsInteractable());
  EXPECT_FALSE(BuyButton(UpgradesUI::kIncome)->IsInteractable()) << "200 is more than 150";
  int raised = 0;
  panel->onUpgradePurchase.Add(engine::Callback<const Upgrade&, int, bool>(
      panel, [&](const Upgrade& u, int i, bool byVideo) {
        ++raised;
        EXPECT_EQ(u.name, "Offline");
        EXPECT_EQ(i, UpgradesUI::kOffline);
        EXPECT_FALSE(byVideo);
      }));
  BuyButton(UpgradesUI::kOffline)->Press();
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(panel->upgrades[2].currentLevel, 1);
  EXPECT_EQ(Coins(), 0);
  EXPECT_EQ(Text(panel->slots[2]->levelText), "LVL 2");
  EXPECT_EQ(Text(panel->slots[2]->upgradeValue), "300");
  EXPECT_FALSE(BuyButton(UpgradesUI::kOffline)->IsInteractable()) << "0 coins left";
  EXPECT_TRUE(logs.Contains("Event Sended: Unlock upgrade event")) << logs.All();
  EXPECT_TRUE(logs.Contains("unlock_type: coins")) << logs.All();
  // Held in memory until the session saves.
  EXPECT_EQ(engine::Prefs::GetInt("Offline grade", 0), 0);
  User::instance->SaveData();
  EXPECT_EQ(engine::Prefs::GetInt("Offline grade", -1), 1);
  EXPECT_EQ(engine::Prefs::GetInt("Income grade", -1), 0);
}

TEST_F(SceneTest, APurchaseWithTooFewCoinsDoesNothing) {
  Start(149);
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  panel->randomVideoUpgrades.clear();
  panel->UpdateUpgradesAvailability();
  panel->PurchaseUpgrade(UpgradesUI::kOffline);
  EXPECT_EQ(panel->upgrades[2].currentLevel, 0);
  EXPECT_EQ(Coins(), 149);
  EXPECT_FALSE(panel->isUpgradeAvailable(UpgradesUI::kOffline));
}

TEST_F(SceneTest, AFractionalPriceChargesItsWholeCoins) {
  Start(20);
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  panel->randomVideoUpgrades.clear();
  panel->upgrades[0].grades[0].price = 12.9f;
  panel->UpdateUpgradesAvailability();
  EXPECT_EQ(Text(panel->slots[0]->upgradeValue), "12.9");
  panel->PurchaseUpgrade(UpgradesUI::kIncome);
  EXPECT_EQ(panel->upgrades[0].currentLevel, 1);
  EXPECT_EQ(Coins(), 8);
}

TEST_F(SceneTest, AVideoOfferBuysALevelForFreeOnlyWhenTheVideoWasWatched) {
  Start(0);
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  panel->randomVideoUpgrades = {UpgradesUI::kHeadStart};
  panel->Show();
  Seconds(0.4);
  tiptoe::UIUpgradeSlot& slot = *panel->slots[1];
  EXPECT_TRUE(slot.adGroup->gameObject().activeSelf());
  EXPECT_FALSE(slot.normalGroup->gameObject().activeSelf());
  EXPECT_TRUE(BuyButton(1)->IsInteractable()) << "a video offer needs no coins";
  EXPECT_FALSE(panel->isUpgradeAvailable(1)) << "a video offer is not a coin purchase";

  BuyButton(1)->Press();
  ASSERT_EQ(placements, std::vector<std::string>{"Upgrades"});
  EXPECT_FALSE(BuyButton(1)->IsInteractable()) << "one video at a time";
  Answer(false);
  EXPECT_EQ(panel->upgrades[1].currentLevel, 0) << "a failed video buys nothing";
  EXPECT_TRUE(panel->IsVideoUpgrade(1)) << "and the offer stands";
  EXPECT_TRUE(BuyButton(1)->IsInteractable());

  BuyButton(1)->Press();
  Answer(true);
  EXPECT_EQ(panel->upgrades[1].currentLevel, 1);
  EXPECT_EQ(Coins(), 0);
  EXPECT_FALSE(panel->IsVideoUpgrade(1)) << "back to coin pricing";
  EXPECT_TRUE(slot.normalGroup->gameObject().activeSelf());
  EXPECT_EQ(Text(slot.upgradeValue), "800");
  EXPECT_TRUE(logs.Contains("unlock_type: video")) << logs.All();
}

TEST_F(SceneTest, AnUpgradeAtItsLimitShowsMaxStaysDisabledAndIsNeverOfferedForAVideo) {
  engine::Prefs::SetInt("Head start grade", 2);
  Start(100000);
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->upgrades[1].currentLevel, 2);
  panel->randomVideoUpgrades = {UpgradesUI::kHeadStart, UpgradesUI::kIncome};
  panel->UpdateUpgradesAvailability();
  EXPECT_EQ(Text(panel->slots[1]->upgradeValue), "MAX");
  EXPECT_FALSE(BuyButton(1)->IsInteractable());
  EXPECT_FALSE(panel->IsVideoUpgrade(1));
  EXPECT_TRUE(panel->IsVideoUpgrade(0));
  panel->PurchaseUpgrade(1);
  EXPECT_EQ(panel->upgrades[1].currentLevel, 2);
  EXPECT_EQ(Coins(), 100000);
  // A video that ends after the upgrade was maxed meanwhile pays nothing more.
  panel->WatchADUpgradeIndex = 1;
  panel->GetUpgradeADCallback(true);
  EXPECT_EQ(panel->upgrades[1].currentLevel, 2);
}

TEST_F(SceneTest, TheVideoButtonsStartPulsingOneSecondApartInUpgradeOrder) {
  Start(0);
  UpgradesUI* panel = Panel();
  ASSERT_NE(panel, nullptr);
  auto pulsing = [panel](int i) {
    return panel->slots[static_cast<size_t>(i)]->perfectButton->isPlaying();
  };
  struct Case {
    std::vector<int> offers;
    std::vector<double> startsAt;  // seconds, per offer in upgrade order
  } cases[] = {{{2}, {1.0}}, {{2, 0}, {1.0, 2.0}}};
  for (const Case& c : cases) {
    panel->randomVideoUpgrades = c.offers;
    panel->UpdateUpgradesAvailability();
    std::vector<int> order = c.offers;
    std::sort(order.begin(), order.end());
    double now = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      Seconds(c.startsAt[k] - 0.1 - now);
      EXPECT_FALSE(pulsing(order[k])) << order[k] << " before " << c.startsAt[k] << " s";
      Seconds(0.2);
      EXPECT_TRUE(pulsing(order[k])) << order[k] << " after " << c.startsAt[k] << " s";
      now = c.startsAt[k] + 0.1;
    }
  }
}

// [SECTION] The effects in a level
struct IncomeCase {
  int level;
  bool botWins;
  int paid;
};
class IncomeInALevel : public SceneTest, public ::testing::WithParamInterface<IncomeCase> {};

TEST_P(IncomeInALevel, TheWonLevelsRewardGrowsWithIncomeAndIsExactlyAHundredWithoutIt) {
  const IncomeCase c = GetParam();
  engine::Prefs::SetInt("Income grade", c.level);
  Start(0);
  User::instance->RunGame();
  if (c.botWins) tiptoe::GameManager::instance->botWinned = true;
  User::instance->Win();
  Seconds(2.5 + 0.2);
  auto* finish = tiptoe::UIManager::GetModule<tiptoe::UIFinish>();
  ASSERT_TRUE(finish && finish->isShown());
  EXPECT_EQ(Coins(), c.paid);
}

INSTANTIATE_TEST_SUITE_P(Levels, IncomeInALevel,
                         ::testing::Values(IncomeCase{0, false, 100}, IncomeCase{0, true, 50},
                                           IncomeCase{1, false, 110}, IncomeCase{3, true, 65},
                                           IncomeCase{5, false, 150},
                                           IncomeCase{40, false, 150}));  // damaged: capped

struct HeadStartCase {
  int saved;
  int start;
};
class HeadStartInALevel : public SceneTest, public ::testing::WithParamInterface<HeadStartCase> {};

TEST_P(HeadStartInALevel, ThePlayersHandStartsAsManySpeedLevelsHigherAsHeadStartHasLevels) {
  const HeadStartCase c = GetParam();
  engine::Prefs::SetInt("Head start grade", c.saved);
  contentDir = ShippedContentDir();  // the small content's hand is a bare model
  Start(0);
  const auto* hand = dynamic_cast<const tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
  ASSERT_NE(hand, nullptr) << logs.All();
  EXPECT_EQ(hand->speedMultiplierLevel, c.start);
}

INSTANTIATE_TEST_SUITE_P(Levels, HeadStartInALevel,
                         ::testing::Values(HeadStartCase{0, 1}, HeadStartCase{1, 2},
                                           HeadStartCase{2, 3},
                                           HeadStartCase{7, 3}));  // damaged: capped

}  // namespace
