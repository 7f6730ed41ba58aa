// Damaged saved keys: a level still starts, keeps every skin that can still be read, never
// wears a skin the player does not own, logs one line per damaged key and saves clean values.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/shop/shop_test_support.h"

namespace shoptest {
namespace {

using tiptoe::UIShop;

constexpr int kGloves = 0;

// GLOVES' "gold" is configured as owned: the saves add owned skins, they never take one away.
struct SavesCase {
  const char* name;
  std::map<std::string, std::string> keys;  // written before the level starts
  std::vector<std::string> owned;           // GLOVES skins owned after the load, in slot order
  std::string selected;                     // GLOVES selection after the load
  std::vector<int> prices;                  // GLOVES pages' price indices
  int video3Watched;
  std::vector<std::string> logged;  // each appears in exactly one log line
};

std::string Repeat(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

const std::string kTenMegabytesOfCommas(size_t{10} << 20, ',');

class DamagedSave : public ShopTest, public ::testing::WithParamInterface<SavesCase> {};

TEST_P(DamagedSave, StartsTheLevelWithWhatCanStillBeReadAndLogsOnceForEachBadKey) {
  const SavesCase& c = GetParam();
  for (const auto& [key, value] : c.keys) engine::Prefs::SetString(key, value);
  StartGame();
  UIShop& shop = Shop();
  std::vector<std::string> owned;
  for (const tiptoe::UIShopSlot* slot : shop.GetCategorySlots(kGloves, false))
    if (slot->item->unlocked) owned.push_back(slot->item->name);
  EXPECT_EQ(owned, c.owned);
  EXPECT_EQ(shop.categories[kGloves].selectedItem, c.selected);
  std::vector<int> prices;
  for (const UIShop::ShopPage& page : shop.categories[kGloves].pages)
    prices.push_back(page.currentPriceID);
  EXPECT_EQ(prices, c.prices);
  EXPECT_EQ(Skin("video3").videosWatched, c.video3Watched);
  for (const std::string& line : c.logged) EXPECT_EQ(logs.Count(line), 1) << line << "\n" << logs.All();
  EXPECT_EQ(StateLogLines(), static_cast<int>(c.logged.size())) << logs.All();
  // The hand was never told to wear a skin the player does not own.
  for (const std::string& seen : selections) {
    const std::string name = seen.substr(0, seen.find('@'));
    EXPECT_TRUE(Skin(name).unlocked) << seen;
  }
  // What is saved now reads back without a complaint.
  shop.SaveData();
  std::string expectedOwned;
  for (const std::string& name : owned) expectedOwned += name + ",";
  EXPECT_EQ(Stored("ShopData_GLOVES"), expectedOwned);
  logs.lines.clear();
  NextLevel();
  EXPECT_EQ(StateLogLines(), 0) << logs.All();
  EXPECT_EQ(Shop().categories[kGloves].selectedItem, c.selected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DamagedSave,
    ::testing::Values(
        SavesCase{"UnknownAndEmptyNamesAreIgnored",
                  {{"ShopData_GLOVES", "plain,nosuch,,blue,,ring,"}},
                  {"plain", "blue", "gold"},
                  "plain",
                  {3, 0, 0},
                  0,
                  {"SHOP: ShopData_GLOVES: no skin \"nosuch\" in the category (and 1 more)"}},
        SavesCase{"ASelectedSkinNotOwnedFallsBackToTheDefault",
                  {{"SelectedShopSkin_GLOVES", "green"}},
                  {"plain", "gold"},
                  "plain",
                  {2, 0, 0},
                  0,
                  {"SHOP: SelectedShopSkin_GLOVES: \"green\" is not unlocked; \"plain\" is "
                   "selected instead"}},
        SavesCase{"WithTheDefaultNotOwnedEitherTheFirstOwnedSkinIsWorn",
                  {{"ShopData_GLOVES", "silver,red,"}, {"SelectedShopSkin_GLOVES", "green"}},
                  {"red", "gold", "silver"},
                  "red",
                  {3, 0, 0},
                  0,
                  {"SHOP: SelectedShopSkin_GLOVES: \"green\" is not unlocked; \"red\" is "
                   "selected instead"}},
        SavesCase{"ASelectedNameNoLongerInTheCatalogueSelectsNothing",
                  {{"SelectedShopSkin_GLOVES", "retired"}},
                  {"plain", "gold"},
                  "",
                  {2, 0, 0},
                  0,
                  {}},
        SavesCase{"NegativeAndNonIntegerPriceIndicesLeaveTheirPage",
                  {{"ShopDataPrices_GLOVES", "-4,x,1"}},
                  {"plain", "gold"},
                  "plain",
                  {0, 0, 1},
                  0,
                  {"SHOP: ShopDataPrices_GLOVES: \"-4\" is not a price index (and 1 more)"}},
        SavesCase{"PriceIndicesPastTheListStayAndPiecesPastThePagesAreIgnored",
                  {{"ShopDataPrices_GLOVES", "7,99999999999999,3,9,9,"}},
                  {"plain", "gold"},
                  "plain",
                  {7, 0, 3},
                  0,
                  {"SHOP: ShopDataPrices_GLOVES: \"99999999999999\" is not a price index"}},
        SavesCase{"AnIndexNoPurchaseCountReachesIsNotCountedOnFrom",
                  {{"ShopDataPrices_GLOVES", "2147483647,1000000,1000001,"}},
                  {"plain", "gold"},
                  "plain",
                  {0, 1000000, 0},
                  0,
                  {"SHOP: ShopDataPrices_GLOVES: \"2147483647\" is not a price index (and 1 "
                   "more)"}},
        SavesCase{"EmptyPricesKeepTheDefaultsAndTheVideosAreStillRead",
                  {{"ShopDataPrices_GLOVES", ""}, {"ShopDataVideosWatched_GLOVES", "video3&2,"}},
                  {"plain", "gold"},
                  "plain",
                  {0, 0, 0},
                  2,
                  {}},
        SavesCase{"CountsWithoutANumberOrOutOfRangeAreIgnored",
                  {{"ShopDataVideosWatched_GLOVES",
                    "video3,video3&,video3&x,video3&-1,video3&3,video3&7,nosuch&1,red&1,"
                    "video3&2,"}},
                  {"plain", "gold"},
                  "plain",
                  {2, 0, 0},
                  2,
                  {"SHOP: ShopDataVideosWatched_GLOVES: \"video3\" has no count (and 7 more)"}},
        SavesCase{"TenMegabytesOfCommasInEveryKey",
                  {{"ShopData_GLOVES", kTenMegabytesOfCommas},
                   {"SelectedShopSkin_GLOVES", kTenMegabytesOfCommas},
                   {"ShopDataPrices_GLOVES", kTenMegabytesOfCommas},
                   {"ShopDataVideosWatched_GLOVES", kTenMegabytesOfCommas}},
                  {"gold"},
                  "",
                  {0, 0, 0},
                  0,
                  {}},
        SavesCase{"MegabytesOfOneNameAndOfBadPiecesAreReadInOnePass",
                  {{"ShopData_GLOVES", Repeat("red,", size_t{4} << 20)},
                   {"ShopDataPrices_GLOVES", Repeat("x,", size_t{4} << 20)},
                   {"ShopDataVideosWatched_GLOVES", Repeat("video3&1,nosuch&2,", size_t{4} << 20)}},
                  {"red", "gold"},
                  "red",
                  {0, 0, 0},
                  1,
                  {"SHOP: SelectedShopSkin_GLOVES: \"plain\" is not unlocked; \"red\" is selected",
                   "SHOP: ShopDataPrices_GLOVES: \"x\" is not a price index (and 2 more)",
                   "SHOP: ShopDataVideosWatched_GLOVES: no skin \"nosuch\" in the category (and"}},
        SavesCase{"AnAmpersandInTheOwnedListIsNotAName",
                  {{"ShopData_GLOVES", "plain,red&3,blue"}},
                  {"plain", "blue", "gold"},
                  "plain",
                  {3, 0, 0},
                  0,
                  {"SHOP: ShopData_GLOVES: no skin \"red&3\" in the category"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShopTest, KeysHoldingAnotherKindOfValueReadAsAbsent) {
  engine::Prefs::SetInt("ShopData_GLOVES", 5);
  engine::Prefs::SetFloat("SelectedShopSkin_GLOVES", 1.5f);
  engine::Prefs::SetInt("ShopDataPrices_GLOVES", 3);
  StartGame();
  EXPECT_TRUE(Skin("plain").unlocked);
  EXPECT_EQ(Shop().categories[kGloves].selectedItem, "plain");
  EXPECT_EQ(Shop().categories[kGloves].pages[0].currentPriceID, 2);
  EXPECT_EQ(Stored("ShopData_GLOVES"), "plain,gold,");
}

TEST_F(ShopTest, ACategoryNotLoadedYetKeepsItsSavedKeysWhileTheOthersSave) {
  // RIDERS is loaded and saved first; GLOVES' keys must still be there when GLOVES is read.
  engine::Prefs::SetString("ShopData_GLOVES", "red,blue,");
  engine::Prefs::SetString("SelectedShopSkin_GLOVES", "blue");
  engine::Prefs::SetString("ShopDataPrices_GLOVES", "4,1,0,");
  StartGame();
  EXPECT_TRUE(Skin("red").unlocked);
  EXPECT_TRUE(Skin("blue").unlocked);
  EXPECT_FALSE(Skin("plain").unlocked);
  EXPECT_EQ(Shop().categories[kGloves].selectedItem, "blue");
  EXPECT_EQ(Shop().categories[kGloves].pages[0].currentPriceID, 4);
  EXPECT_EQ(Stored("ShopData_GLOVES"), "red,blue,gold,");
  EXPECT_EQ(Stored("ShopDataPrices_GLOVES"), "4,1,0,");
}

}  // namespace
}  // namespace shoptest
