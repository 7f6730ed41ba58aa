// The shop's catalogue state through the program's wiring: what a level's preload reads from
// the saved keys and writes back, unlocks, selection, the random picks and the level bar.
//
// The test catalogue (tests/data/game/shop/Catalogue):
//   GLOVES  Basics (FreeSkinAD, 100/200/300): plain (default, w0), red (w1), blue (w2), green (w3)
//           Fancy (FreeMoneysAD, 500/700): gold (configured owned, w4), silver (w1.5), video3 (3 videos)
//           Levels (Hidden, 0): level10, level15a, level15b, level20
//   JEWELS  Rings (150): ring (default), nail, bracelet, video10 (10 videos), level8
//   RIDERS  Hats (250/350): nohat (default), crown, duck, balloon (all w1; items)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/shop/shop_test_support.h"

namespace shoptest {
namespace {

using tiptoe::UIShop;
using tiptoe::UIShopSlot;

constexpr int kGloves = 0, kJewels = 1, kRiders = 2;

std::vector<int> PriceIds(const UIShop::ShopCategory& category) {
  std::vector<int> out;
  for (const UIShop::ShopPage& page : category.pages) out.push_back(page.currentPriceID);
  return out;
}

// [SECTION] First run and the saved keys
TEST_F(ShopTest, FirstRunOwnsAndWearsEachDefaultAndStartsTheFirstPageAtTheOwnedCount) {
  StartGame();
  UIShop& shop = Shop();
  EXPECT_TRUE(shop.shopFullyLoaded);
  EXPECT_EQ(preloadedAt, std::vector<int>{1});
  // Last category first, each default worn once.
  EXPECT_EQ(selections, (std::vector<std::string>{"nohat@2", "ring@1", "plain@0"}));
  EXPECT_EQ(shop.categories[kGloves].selectedItem, "plain");
  EXPECT_EQ(shop.categories[kJewels].selectedItem, "ring");
  EXPECT_EQ(shop.categories[kRiders].selectedItem, "nohat");
  // GLOVES owns its default and the skin configured as owned: its first page starts at 2.
  EXPECT_EQ(PriceIds(shop.categories[kGloves]), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(PriceIds(shop.categories[kJewels]), (std::vector<int>{1}));
  EXPECT_EQ(PriceIds(shop.categories[kRiders]), (std::vector<int>{1}));
  EXPECT_EQ(shop.categories[kGloves].pages[0].GetActualPrice(), 300);

  // Written exactly as the table says, and flushed.
  const std::map<std::string, std::string> expected = {
      {"ShopData_GLOVES", "plain,gold,"},     {"SelectedShopSkin_GLOVES", "plain"},
      {"ShopDataPrices_GLOVES", "2,0,0,"},    {"ShopDataVideosWatched_GLOVES", ""},
      {"ShopData_JEWELS", "ring,"},           {"SelectedShopSkin_JEWELS", "ring"},
      {"ShopDataPrices_JEWELS", "1,"},        {"ShopDataVideosWatched_JEWELS", ""},
      {"ShopData_RIDERS", "nohat,"},          {"SelectedShopSkin_RIDERS", "nohat"},
      {"ShopDataPrices_RIDERS", "1,"},        {"ShopDataVideosWatched_RIDERS", ""},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Stored(key), value) << key;
  EXPECT_EQ(StateLogLines(), 0) << logs.All();
}

TEST_F(ShopTest, ASkinTheContentMakesOwnedLooksOwnedFromTheFirstRun) {
  StartGame();
  // "gold" is owned by its asset, not by the first run's saved list.
  for (const char* name : {"gold", "plain"}) {
    const UIShopSlot* slot = Slot(name);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->icon.Get(), nullptr);
    EXPECT_EQ(slot->icon->sprite(), slot->item->GetIcon()) << name;
  }
  EXPECT_EQ(Slot("red")->icon->sprite(), Skin("red").GetLockedIcon());
}

TEST_F(ShopTest, TheSecondLevelReadsBackWhatTheFirstSavedAndRaisesTheSelectionsAgain) {
  StartGame();
  Shop().BuyInstant("crown", true, "random_ads");
  Shop().categories[kGloves].pages[1].currentPriceID = 1;
  Shop().SaveData();
  selections.clear();
  NextLevel();
  EXPECT_EQ(preloadedAt, (std::vector<int>{1, 1}));  // not won: the same stage again
  EXPECT_TRUE(Skin("crown").unlocked);
  EXPECT_TRUE(Skin("nohat").unlocked);
  EXPECT_EQ(Shop().categories[kRiders].selectedItem, "crown");
  EXPECT_EQ(PriceIds(Shop().categories[kGloves]), (std::vector<int>{2, 1, 0}));
  // The new level's hand hears every saved selection.
  EXPECT_EQ(selections, (std::vector<std::string>{"crown@2", "ring@1", "plain@0"}));
  EXPECT_EQ(Stored("ShopData_RIDERS"), "nohat,crown,");
}

// [SECTION] Prices
TEST_F(ShopTest, APageOfThreePricesBoughtFiveTimesCostsItsLastPriceFromTheFourthOn) {
  StartGame();
  UIShop::ShopPage& page = Shop().categories[kGloves].pages[0];
  page.currentPriceID = 0;
  std::vector<int> paid;
  for (int i = 0; i < 5; ++i) {
    paid.push_back(page.GetActualPrice());
    ++page.currentPriceID;  // what a purchase on the page does
  }
  EXPECT_EQ(paid, (std::vector<int>{100, 200, 300, 300, 300}));
  Shop().SaveData();
  EXPECT_EQ(Stored("ShopDataPrices_GLOVES"), "5,0,0,");
  NextLevel();
  EXPECT_EQ(Shop().categories[kGloves].pages[0].currentPriceID, 5);
  EXPECT_EQ(Shop().categories[kGloves].pages[0].GetActualPrice(), 300);
}

TEST_F(ShopTest, ThePriceOfAnIndexIsItsEntryOrTheLastOneAndNeverReadsOutsideTheList) {
  StartGame();
  UIShop::ShopPage& page = Shop().categories[kGloves].pages[0];  // 100, 200, 300
  const struct {
    int id;
    int price;
  } cases[] = {{0, 100}, {1, 200}, {2, 300}, {3, 300}, {1000000, 300},
               {std::numeric_limits<int>::max(), 300}, {-1, 100}};
  for (const auto& c : cases) {
    page.currentPriceID = c.id;
    EXPECT_EQ(page.GetActualPrice(), c.price) << c.id;
  }
}

// [SECTION] Videos
TEST_F(ShopTest, TenVideosUnlockTheVideoSkinOnTheTenthAndTheCountSurvivesALevel) {
  StartGame();
  for (int i = 0; i < 4; ++i) Shop().PassWatchedVideo(Slot("video10"));
  EXPECT_EQ(Skin("video10").videosWatched, 4);
  EXPECT_FALSE(Skin("video10").unlocked);
  EXPECT_EQ(Stored("ShopDataVideosWatched_JEWELS"), "video10&4,");

  NextLevel();
  EXPECT_EQ(Skin("video10").videosWatched, 4);
  selections.clear();
  for (int i = 0; i < 5; ++i) Shop().PassWatchedVideo(Slot("video10"));
  EXPECT_FALSE(Skin("video10").unlocked);
  EXPECT_TRUE(Unlocks().empty());
  Shop().PassWatchedVideo(Slot("video10"));
  EXPECT_TRUE(Skin("video10").unlocked);
  EXPECT_EQ(selections, std::vector<std::string>{"video10@1"});
  EXPECT_EQ(Unlocks(), std::vector<std::string>{"weapon_skin/video10/jewels/specific_ads"});
  // A reached count is not kept: the skin is owned.
  EXPECT_EQ(Stored("ShopDataVideosWatched_JEWELS"), "");
  EXPECT_EQ(Stored("ShopData_JEWELS"), "ring,video10,");
  EXPECT_EQ(Stored("SelectedShopSkin_JEWELS"), "video10");
}

// [SECTION] Level skins
struct MissedCase {
  int stage;
  bool becomesVideoSkin;
};

class MissedLevelSkin : public ShopTest, public ::testing::WithParamInterface<MissedCase> {};

TEST_P(MissedLevelSkin, ALevelTenSkinStillLockedAfterLevelTenBecomesAOneVideoSkin) {
  StartGame(GetParam().stage);
  const tiptoe::UIShopItem& skin = Skin("level10");
  EXPECT_FALSE(skin.unlocked);
  EXPECT_EQ(skin.switchedFromLevelToVideo, GetParam().becomesVideoSkin);
  EXPECT_EQ(skin.onlyForVideo, GetParam().becomesVideoSkin);
  EXPECT_EQ(skin.onlyForPassedLevel, !GetParam().becomesVideoSkin);
  EXPECT_EQ(skin.requiredWatchedVideos, GetParam().becomesVideoSkin ? 1 : 0);
  EXPECT_EQ(skin.requiredLevelToPass, 10);
  if (!GetParam().becomesVideoSkin) return;
  // One video gets it, worn and saved.
  Shop().PassWatchedVideo(Slot("level10"));
  EXPECT_TRUE(skin.unlocked);
  EXPECT_EQ(Shop().categories[kGloves].selectedItem, "level10");
  EXPECT_EQ(Stored("ShopData_GLOVES"), "plain,gold,level10,");
  EXPECT_EQ(Stored("ShopDataVideosWatched_GLOVES"), "");
}

INSTANTIATE_TEST_SUITE_P(Stages, MissedLevelSkin,
                         ::testing::Values(MissedCase{9, false}, MissedCase{10, false},
                                           MissedCase{11, true}, MissedCase{30, true}),
                         [](const auto& info) { return "Stage" + std::to_string(info.param.stage); });

// One level per case: the bar runs from the last level skin got to the next ones' level.
struct BarCase {
  const char* name;
  int stage;
  bool jewelsDisabled;
  std::vector<std::string> unlock;
  int progressStage;
  std::vector<std::string> items;
  float progress, step;
};

class LevelBar : public ShopTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(LevelBar, GivesTheNextLevelSkinsTheirProgressAndStep) {
  const BarCase& c = GetParam();
  StartGame(c.stage, [&](tiptoe::ShopContent& content) {
    content.categories[kJewels].disabled = c.jewelsDisabled;
  });
  for (const std::string& name : c.unlock) Shop().BuyInstant(name, false, "levelPassed_ads");
  const auto info = Shop().GetProgressInfoForCurrentLockedItem(c.progressStage);
  ASSERT_TRUE(info.has_value());
  std::vector<std::string> items;
  for (const auto& skin : info->levelItems) items.push_back(skin->name);
  EXPECT_EQ(items, c.items);
  EXPECT_FLOAT_EQ(info->currentProgress, c.progress);
  if (std::isinf(c.step)) EXPECT_TRUE(std::isinf(info->progressToAddPerStage) &&
                                      info->progressToAddPerStage > 0);
  else EXPECT_FLOAT_EQ(info->progressToAddPerStage, c.step);
}

const float kInf = std::numeric_limits<float>::infinity();
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelBar,
    ::testing::Values(
        BarCase{"FirstRunRunsFromZeroToTheLevelEightSkin", 1, false, {}, 1, {"level8"}, 0.0f,
                1.0f / 8},
        BarCase{"ADisabledCategorysLevelSkinsAreLeftOut", 1, true, {}, 1, {"level10"}, 0.0f, 0.1f},
        BarCase{"HalfwayIsHalfFull", 1, true, {}, 6, {"level10"}, 0.5f, 0.1f},
        BarCase{"TwoPendingSkinsOfOneLevelAreOfferedTogether", 12, false, {}, 12,
                {"level15a", "level15b"}, 0.2f, 0.2f},
        BarCase{"DoneAndPendingAtOneLevelCompleteTheBarWithTheNextStep", 12, false, {"level15a"},
                12, {"level15b"}, 0.0f, kInf},
        BarCase{"ALaterLevelsSkinGotEarlyDoesNotMoveTheStart", 1, true, {"level20"}, 6,
                {"level10"}, 0.5f, 0.1f},
        BarCase{"PastTheTargetTheBarIsFull", 1, true, {}, 40, {"level10"}, 1.0f, 0.1f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShopTest, WithEveryLevelSkinGotThereIsNoBarAndNoFirstLockedLevelSkin) {
  StartGame(1);
  ASSERT_NE(Shop().GetFirstLockedLevelItem(), nullptr);
  EXPECT_EQ(Shop().GetFirstLockedLevelItem()->item->name, "level8");
  for (const char* name : {"level8", "level10", "level15a", "level15b", "level20"})
    Shop().BuyInstant(name, false, "levelPassed_ads");
  EXPECT_FALSE(Shop().GetProgressInfoForCurrentLockedItem(1).has_value());
  EXPECT_EQ(Shop().GetFirstLockedLevelItem(), nullptr);
}

TEST_F(ShopTest, TheFirstLockedLevelSkinSkipsTheMissedOnes) {
  StartGame(11);  // level8 and level10 were missed
  ASSERT_NE(Shop().GetFirstLockedLevelItem(), nullptr);
  EXPECT_EQ(Shop().GetFirstLockedLevelItem()->item->name, "level15a");
}

// [SECTION] Selection
TEST_F(ShopTest, ReselectingTheWornSkinRaisesNothingAndSavesNothing) {
  StartGame();
  selections.clear();
  const uint64_t flushes = engine::Prefs::Current()->stats().flushesCommitted;
  const uint64_t rows = engine::Prefs::Current()->stats().rowsWritten;
  Shop().SelectItem("plain");
  Shop().SelectItem(Slot("plain"));
  EXPECT_TRUE(selections.empty());
  EXPECT_EQ(engine::Prefs::Current()->stats().flushesCommitted, flushes);
  EXPECT_EQ(engine::Prefs::Current()->stats().rowsWritten, rows);
  EXPECT_TRUE(Slot("plain")->selected);
}

TEST_F(ShopTest, SelectingAnotherOwnedSkinWearsItSavesItAndUnselectsTheOthers) {
  StartGame();
  selections.clear();
  Shop().SelectItem("gold");
  EXPECT_EQ(selections, std::vector<std::string>{"gold@0"});
  EXPECT_EQ(Shop().categories[kGloves].selectedItem, "gold");
  EXPECT_EQ(Stored("SelectedShopSkin_GLOVES"), "gold");
  EXPECT_TRUE(Slot("gold")->selected);
  EXPECT_FALSE(Slot("plain")->selected);
  // Other categories keep theirs.
  EXPECT_TRUE(Slot("ring")->selected);
  EXPECT_EQ(Stored("SelectedShopSkin_JEWELS"), "ring");
}

TEST_F(ShopTest, ALockedSkinIsNeverSelectedAndAnEmptyOrUnknownNameSelectsNothing) {
  StartGame();
  selections.clear();
  Shop().SelectItem("red");
  Shop().SelectItem("");
  Shop().SelectItem("no such skin");
  Shop().SelectItem(static_cast<UIShopSlot*>(nullptr));
  EXPECT_TRUE(selections.empty());
  EXPECT_EQ(Shop().categories[kGloves].selectedItem, "plain");
  EXPECT_TRUE(logs.Contains("SHOP: SelectItem: \"red\" is not unlocked")) << logs.All();
}

TEST_F(ShopTest, ACategoryWithoutADefaultOrASavedSelectionSelectsNothing) {
  StartGame(1, [](tiptoe::ShopContent& content) {
    auto bare = std::make_shared<tiptoe::UIShopItem>(*content.items.at("nohat"));
    bare->selectedByDefault = false;
    bare->unlocked = false;
    content.items["nohat"] = bare;
  });
  EXPECT_EQ(selections, (std::vector<std::string>{"ring@1", "plain@0"}));
  EXPECT_EQ(Shop().categories[kRiders].selectedItem, "");
  EXPECT_EQ(Stored("ShopData_RIDERS"), "");
  EXPECT_EQ(Stored("SelectedShopSkin_RIDERS"), "");
  EXPECT_EQ(Stored("ShopDataPrices_RIDERS"), "0,");
}

// [SECTION] Shared selection
TEST_F(ShopTest, SharedModeKeepsOneSelectedSkinForTheWholeShopInEveryCategorysKey) {
  auto shared = [](tiptoe::ShopContent& content) { content.shareCategoriesSelectedItem = true; };
  StartGame(1, shared);
  EXPECT_EQ(selections, (std::vector<std::string>{"nohat@2", "ring@1", "plain@0"}));
  ASSERT_NE(Shop().sharedSelectedItem, nullptr);
  EXPECT_EQ(Shop().sharedSelectedItem->name, "plain");
  for (const char* c : {"GLOVES", "JEWELS", "RIDERS"})
    EXPECT_EQ(Stored(std::string("SelectedShopSkin_") + c), "plain") << c;

  Shop().BuyInstant("crown", true, "random_ads");
  EXPECT_EQ(selections.back(), "crown@2");
  EXPECT_EQ(Shop().sharedSelectedItem->name, "crown");
  // One selected slot in the whole shop.
  int selected = 0;
  for (const UIShopSlot* slot : Shop().GetAllSlots()) selected += slot->selected ? 1 : 0;
  EXPECT_EQ(selected, 1);
  for (const char* c : {"GLOVES", "JEWELS", "RIDERS"})
    EXPECT_EQ(Stored(std::string("SelectedShopSkin_") + c), "crown") << c;
  const size_t raised = selections.size();
  Shop().SelectItem("crown");
  EXPECT_EQ(selections.size(), raised);

  selections.clear();
  NextLevel();
  // Found in the last category, kept by the others.
  EXPECT_EQ(selections, std::vector<std::string>{"crown@2"});
  ASSERT_NE(Shop().sharedSelectedItem, nullptr);
  EXPECT_EQ(Shop().sharedSelectedItem->name, "crown");
}

// [SECTION] Unlocks
TEST_F(ShopTest, AnInstantUnlockIsReportedWithItsCategoryAndWornWhenAsked) {
  StartGame();
  selections.clear();
  Shop().BuyInstant("red", false, "random_ads");
  EXPECT_TRUE(Skin("red").unlocked);
  EXPECT_TRUE(selections.empty());
  Shop().BuyInstant("nail", true, "levelPassed_ads");
  EXPECT_EQ(selections, std::vector<std::string>{"nail@1"});
  EXPECT_EQ(Unlocks(), (std::vector<std::string>{"weapon_skin/red/gloves/random_ads",
                                                 "weapon_skin/nail/jewels/levelpassed_ads"}));
  // Owned or unknown names unlock nothing more.
  Shop().BuyInstant("red", true, "random_ads");
  Shop().BuyInstant("nobody", true, "random_ads");
  EXPECT_EQ(Unlocks().size(), 2u);
  // Prices are not touched by instant unlocks.
  EXPECT_EQ(PriceIds(Shop().categories[kGloves]), (std::vector<int>{2, 0, 0}));
}

TEST_F(ShopTest, TheRandomUnlockTakesTheLowestWeightFirst) {
  StartGame();
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    Shop().BuyInstantRandom(false, kGloves, "random_ads");
    order.push_back(Unlocks().back());
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "weapon_skin/red/gloves/random_ads", "weapon_skin/silver/gloves/random_ads",
                       "weapon_skin/blue/gloves/random_ads", "weapon_skin/green/gloves/random_ads"}));
}

TEST_F(ShopTest, AmongEqualWeightsTheRandomUnlockIsUniform) {
  StartGame();
  std::map<std::string, int> picks;
  constexpr int kDraws = 600;
  for (int i = 0; i < kDraws; ++i) {
    Shop().BuyInstantRandom(false, kRiders, "random_ads");
    for (const char* name : {"crown", "duck", "balloon"})
      if (Skin(name).unlocked) {
        ++picks[name];
        Slot(name)->item->UnlockSkin(false);
      }
  }
  ASSERT_EQ(picks.size(), 3u);
  for (const auto& [name, n] : picks) {
    EXPECT_GT(n, kDraws / 3 - 80) << name;
    EXPECT_LT(n, kDraws / 3 + 80) << name;
  }
}

TEST_F(ShopTest, TheWeightRuleKeepsTheFirstOfTheLowestWeights) {
  StartGame();
  std::vector<UIShopSlot*> slots = Shop().GetPageSlots(kGloves, 0);  // four slots
  ASSERT_EQ(slots.size(), 4u);
  const struct {
    std::vector<float> weights;
    int expected;
  } cases[] = {{{3, 1, 2, 5}, 1}, {{1, 1, 2, 5}, 0}, {{4, 3, 3, 3}, 1},
               {{-2, 0, -2, 7}, 0}, {{9, 9, 9, 0.5f}, 3}};
  for (const auto& c : cases) {
    for (size_t i = 0; i < slots.size(); ++i) slots[i]->item->weight = c.weights[i];
    EXPECT_EQ(UIShop::GetSlotByWeightPriority(slots), slots[static_cast<size_t>(c.expected)]);
  }
  EXPECT_EQ(UIShop::GetSlotByWeightPriority({}), nullptr);
}

TEST_F(ShopTest, TheRandomSlotIsNeverAnOwnedOrBannedSkinAndNoneWhenAllAreOwned) {
  StartGame();
  const std::vector<std::string> crownAndDuck = {"crown", "duck"};
  for (int i = 0; i < 50; ++i) {
    UIShopSlot* any = Shop().GetRandomSlot(kRiders);
    ASSERT_NE(any, nullptr);
    EXPECT_FALSE(any->item->unlocked);
    UIShopSlot* left = Shop().GetRandomSlot(kRiders, &crownAndDuck);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->item->name, "balloon");
  }
  const std::vector<std::string> all = {"crown", "duck", "balloon"};
  EXPECT_EQ(Shop().GetRandomSlot(kRiders, &all), nullptr);
  Shop().UnlockAll();
  EXPECT_EQ(Shop().GetRandomSlot(kRiders), nullptr);
  EXPECT_EQ(Shop().GetRandomSlot(kGloves), nullptr);
  EXPECT_EQ(Shop().GetRandomSlot(99), nullptr);
}

// [SECTION] Queries
TEST_F(ShopTest, CategoriesAreFoundFromTheConfiguredPagesAndSlotsOnlyFromLoadedOnes) {
  StartGame();
  EXPECT_EQ(Shop().GetItemCategoryIndex("crown"), kRiders);
  EXPECT_EQ(Shop().GetItemCategoryIndex("level20"), kGloves);
  EXPECT_EQ(Shop().GetItemCategoryIndex("nobody"), -1);
  ASSERT_NE(Shop().GetItemCategory("ring"), nullptr);
  EXPECT_EQ(Shop().GetItemCategory("ring")->categoryName(), "JEWELS");
  EXPECT_EQ(Shop().GetItemCategory("nobody"), nullptr);
  EXPECT_EQ(Names(Shop().GetCategorySlots(kRiders, false)),
            (std::vector<std::string>{"nohat", "crown", "duck", "balloon"}));
  EXPECT_EQ(Shop().GetAllSlots().size(), 11u + 5u + 4u);
  EXPECT_EQ(Names(Shop().GetPageSlots(kGloves, 1)),
            (std::vector<std::string>{"gold", "silver", "video3"}));
  EXPECT_TRUE(Shop().GetPageSlots(kGloves, 3).empty());
  EXPECT_TRUE(Shop().GetPageSlots(-1, 0).empty());
  // Unfilled slots of the built pages only on request.
  EXPECT_GT(Shop().GetCategorySlots(kRiders, true).size(), 4u);
  EXPECT_EQ(Shop().GetItemSlot("gold")->item->name, "gold");
  EXPECT_EQ(Shop().GetItemSlot("nobody"), nullptr);
  Shop().currentCategory = kGloves;
  Shop().currentPage = 2;
  EXPECT_EQ(Shop().GetActualPage(), &Shop().categories[kGloves].pages[2]);
  Shop().currentPage = 3;
  EXPECT_EQ(Shop().GetActualPage(), nullptr);
}

TEST_F(ShopTest, APageIsCompleteWhenEverySkinIsOwnedOrLeftToVideosAndLevels) {
  StartGame();
  // Levels: only level skins; Fancy: gold owned, silver to buy, video3.
  EXPECT_TRUE(Shop().IsPageComplete(kGloves, 2, false));
  EXPECT_FALSE(Shop().IsPageComplete(kGloves, 2, true));
  EXPECT_FALSE(Shop().IsPageComplete(kGloves, 1, false));
  Shop().BuyInstant("silver", false, "random_ads");
  EXPECT_TRUE(Shop().IsPageComplete(kGloves, 1, false));
  EXPECT_FALSE(Shop().IsPageComplete(kGloves, 1, true));
}

TEST_F(ShopTest, AvailablePagesAreTheAffordableUnfinishedPagesWithButtonsOfOpenCategories) {
  StartGame();
  tiptoe::UserData& wallet = *tiptoe::UserData::instance;
  // GLOVES Basics 300 (at index 2), Fancy 500, JEWELS 150, RIDERS 350; Levels is Hidden.
  const struct {
    int coins;
    int pages;
  } cases[] = {{0, 0}, {150, 0}, {151, 1}, {300, 1}, {301, 2}, {351, 3}, {500, 3}, {501, 4}};
  for (const auto& c : cases) {
    wallet.moneys = c.coins;
    EXPECT_EQ(Shop().GetAvailablePages(), c.pages) << c.coins;
  }
  wallet.moneys = 100000;
  Shop().BuyInstant("silver", false, "random_ads");  // Fancy has nothing left to buy
  EXPECT_EQ(Shop().GetAvailablePages(), 3);
}

TEST_F(ShopTest, ASoonCategoryCountsNoAvailablePage) {
  StartGame(1, [](tiptoe::ShopContent& content) { content.categories[kJewels].disabled = true; });
  tiptoe::UserData::instance->moneys = 100000;
  EXPECT_EQ(Shop().GetAvailablePages(), 3);
}

// [SECTION] The hands' catalogue
TEST_F(ShopTest, TheShopIsTheHandsCatalogueWhileItLivesAndGivesTheSkinsOfActiveSlots) {
  StartGame();
  tiptoe::ISkinCatalogue* catalogue = tiptoe::SkinCatalogue();
  ASSERT_EQ(catalogue, static_cast<tiptoe::ISkinCatalogue*>(&Shop()));
  std::vector<std::string> riders;
  for (const auto& skin : catalogue->GetCategorySkins(kRiders, false))
    riders.push_back(skin->GetName());
  EXPECT_EQ(riders, (std::vector<std::string>{"nohat", "crown", "duck", "balloon"}));
  EXPECT_TRUE(catalogue->GetCategorySkins(7, false).empty());
  // Selections reach the hands through it.
  int heard = 0;
  catalogue->onItemSelected().Add(
      [&heard](std::shared_ptr<const HC::Core::ISkin>, int) { ++heard; });
  Shop().SelectItem("gold");
  EXPECT_EQ(heard, 1);

  NextLevel();
  EXPECT_EQ(tiptoe::SkinCatalogue(), static_cast<tiptoe::ISkinCatalogue*>(&Shop()));
  engine::SceneManager::LoadSceneImmediate(0);  // the loading scene has no shop
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_EQ(tiptoe::SkinCatalogue(), nullptr);
}

// [SECTION] Items
TEST_F(ShopTest, AClonedSkinStartsItsLevelUnattachedAndTheAssetIsNeverChanged) {
  StartGame();
  Shop().PassWatchedVideo(Slot("video3"));
  const std::shared_ptr<const tiptoe::UIShopItem> asset = catalogue_->items.at("video3");
  EXPECT_EQ(asset->videosWatched, 0);
  EXPECT_FALSE(asset->unlocked);
  EXPECT_EQ(Skin("video3").videosWatched, 1);
  const std::shared_ptr<tiptoe::UIShopItem> clone = Skin("video3").Clone();
  EXPECT_EQ(clone->name, "video3");
  EXPECT_EQ(clone->videosWatched, 0);
  EXPECT_FALSE(clone->usedSlot);
  EXPECT_FALSE(clone->shop);
  EXPECT_EQ(Skin("video3").usedSlot.Get(), Slot("video3"));
}

TEST_F(ShopTest, APreviewIsACopyFarAwayWithItsModelTurnedAndScaled) {
  StartGame();
  engine::GameObject* preview = Skin("crown").InstantiatePreview();  // previewScale 2
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->transform().position(), engine::Vec3(10000.0f));
  EXPECT_NEAR(glm::length(engine::math::ToEuler(preview->transform().rotation())), 0.0f, 1e-3f);
  ASSERT_GT(preview->transform().childCount(), 0);
  const engine::Transform& model = *preview->transform().GetChild(0);
  EXPECT_EQ(model.localPosition(), engine::Vec3(0.0f));  // was (0, 1, 0)
  const engine::Quat expected = engine::math::Euler(engine::Vec3(145, 90, 0));
  EXPECT_NEAR(std::fabs(glm::dot(model.localRotation(), expected)), 1.0f, 1e-4f);
  EXPECT_EQ(model.localScale(), engine::Vec3(1.0f));  // 0.5 times 2
  engine::Destroy(preview);
  // Only the first child is placed.
  engine::GameObject* glove = Skin("red").InstantiatePreview();
  ASSERT_NE(glove, nullptr);
  EXPECT_EQ(glove->transform().GetChild(0)->localScale(), engine::Vec3(2.0f));
  EXPECT_EQ(glove->transform().GetChild(1)->localRotation(), engine::math::Identity());
  engine::Destroy(glove);
}

TEST_F(ShopTest, ExtraDataIsTheCategoryIndexForMinusOneAndOtherwiseTheListsElement) {
  StartGame();
  const tiptoe::UIShopItem& red = Skin("red");  // [7, "seven", {"k": 1}]
  EXPECT_EQ(red.GetAdditionalData(-1), 0);
  EXPECT_EQ(Skin("crown").GetAdditionalData(-1), 2);
  EXPECT_EQ(red.GetAdditionalData(0).get<int>(), 7);
  EXPECT_EQ(red.GetAdditionalData(1).get<std::string>(), "seven");
  EXPECT_EQ(red.GetAdditionalData(2)["k"], 1);
  EXPECT_TRUE(red.GetAdditionalData(3).is_null());
  EXPECT_TRUE(red.GetAdditionalData(-2).is_null());
  // The asset, in no level's shop, asks the scene's.
  EXPECT_EQ(catalogue_->items.at("duck")->GetAdditionalData(-1), 2);
}

TEST_F(ShopTest, IconsAreTheContentsOrElseTheDrawnOnesAndNeverNull) {
  StartGame();
  EXPECT_EQ(Skin("plain").GetIcon(), Skin("plain").unlockedIcon);
  for (const UIShopSlot* slot : Shop().GetAllSlots()) {
    EXPECT_NE(slot->item->GetIcon(), nullptr) << slot->item->name;
    EXPECT_NE(slot->item->GetLockedIcon(), nullptr) << slot->item->name;
    EXPECT_NE(slot->item->GetProgressIcon(), nullptr) << slot->item->name;
  }
  EXPECT_EQ(Skin("red").GetIcon(),
            tiptoe::SkinIcons::For(Skin("red"), tiptoe::SkinIcons::Kind::Unlocked));
  EXPECT_EQ(Skin("red").GetWearAlphaMask(), nullptr);
  EXPECT_NE(Skin("red").GetTemplate(), nullptr);
  EXPECT_EQ(Skin("red").GetSkinType(), HC::Core::ISkinType::wear);
  EXPECT_EQ(Skin("duck").GetSkinType(), HC::Core::ISkinType::item);
}

}  // namespace
}  // namespace shoptest
