// The shop's catalogue as content: what LoadShopContent reads, and every kind of problem refused
// with a line naming the file and the field.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/render/render.h"
#include "game/shop/shop_test_support.h"

namespace shoptest {
namespace {

using json = nlohmann::json;

json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in);
}
void WriteJson(const fs::path& file, const json& doc) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << doc.dump(1);
}

// A copy of the test catalogue that a case may change.
class Layout {
 public:
  Layout() : dir_("game_shop_content") {
    fs::copy(CatalogueDir(), dir_.path(), fs::copy_options::recursive);
  }
  fs::path Resources() const { return dir_.path() / "Resources"; }
  void Edit(const std::string& resource, const std::function<void(json&)>& change) {
    const fs::path file = Resources() / (resource + ".json");
    json doc = ReadJson(file);
    change(doc);
    WriteJson(file, doc);
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

TEST_F(ShopTest, TheTestCatalogueLoadsWithEveryFieldOfItsPagesAndItems) {
  tiptoe::ShopContent shop;
  ASSERT_TRUE(tiptoe::LoadShopContent(CatalogueDir(), shop)) << logs.All();
  EXPECT_EQ(logs.Count("SHOP:"), 0) << logs.All();
  EXPECT_FALSE(shop.shareCategoriesSelectedItem);
  ASSERT_EQ(shop.categories.size(), 3u);
  EXPECT_EQ(shop.categories[0].categoryName, "GLOVES");
  ASSERT_EQ(shop.categories[0].pages.size(), 3u);
  const tiptoe::ShopPageContent& basics = shop.categories[0].pages[0];
  EXPECT_EQ(basics.pageName, "Basics");
  EXPECT_EQ(basics.price, (std::vector<int>{100, 200, 300}));
  EXPECT_EQ(basics.items, (std::vector<std::string>{"plain", "red", "blue", "green"}));
  EXPECT_EQ(basics.buttonsType, tiptoe::ButtonsType::FreeSkinAD);
  EXPECT_NEAR(basics.pageColor.g, 170.0f / 255.0f, 1e-6f);
  EXPECT_EQ(shop.categories[0].pages[1].buttonsType, tiptoe::ButtonsType::FreeMoneysAD);
  EXPECT_EQ(shop.categories[0].pages[2].buttonsType, tiptoe::ButtonsType::Hidden);
  EXPECT_EQ(shop.items.size(), 20u);

  const tiptoe::UIShopItem& crown = *shop.items.at("crown");
  EXPECT_EQ(crown.name, "crown");
  EXPECT_EQ(crown.skinType, HC::Core::ISkinType::item);
  EXPECT_EQ(crown.iconRotation, engine::Vec3(0, 30, 0));
  EXPECT_FLOAT_EQ(crown.iconScale, 1.5f);
  EXPECT_FLOAT_EQ(crown.previewScale, 2.0f);
  EXPECT_EQ(crown.skinTemplateName, "Skins/Rider");
  const tiptoe::UIShopItem& video3 = *shop.items.at("video3");
  EXPECT_TRUE(video3.onlyForVideo);
  EXPECT_EQ(video3.requiredWatchedVideos, 3);
  EXPECT_FLOAT_EQ(video3.weight, 9.0f);
  const tiptoe::UIShopItem& level15a = *shop.items.at("level15a");
  EXPECT_TRUE(level15a.onlyForPassedLevel);
  EXPECT_EQ(level15a.requiredLevelToPass, 15);
  const tiptoe::UIShopItem& plain = *shop.items.at("plain");
  EXPECT_TRUE(plain.selectedByDefault);
  EXPECT_FALSE(plain.unlocked);  // owned through the first run's default
  EXPECT_EQ(plain.unlockedIcon, engine::ui::Sprite::White());
  EXPECT_EQ(shop.items.at("red")->additionalData, json::parse(R"([7, "seven", {"k": 1}])"));
}

TEST_F(ShopTest, AnAlphaMaskIsThePngOfItsResourceName) {
  Layout layout;
  engine::Image mask(8, 4);
  fs::create_directories(layout.Resources() / "Masks");
  mask.Fill({255, 0, 0, 255});
  ASSERT_TRUE(engine::WritePng(mask, layout.Resources() / "Masks" / "Glove.png"));
  layout.Edit("Shop/Items/red", [](json& d) { d["alphaMask"] = "Masks/Glove"; });
  tiptoe::ShopContent shop;
  ASSERT_TRUE(tiptoe::LoadShopContent(layout.dir(), shop)) << logs.All();
  const std::shared_ptr<engine::Texture> tex = shop.items.at("red")->GetWearAlphaMask();
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width(), 8);
  EXPECT_EQ(tex->height(), 4);
}

struct ProblemCase {
  const char* name;
  const char* resource;  // the file changed
  std::function<void(json&)> change;
  const char* line;  // the start of the problem's log line
};

class RefusedCatalogue : public ShopTest, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(RefusedCatalogue, IsLoggedNamingFileAndFieldAndLeavesNoShop) {
  Layout layout;
  layout.Edit(GetParam().resource, GetParam().change);
  tiptoe::ShopContent shop;
  shop.categories.emplace_back();  // whatever was there before
  EXPECT_FALSE(tiptoe::LoadShopContent(layout.dir(), shop));
  EXPECT_TRUE(shop.categories.empty());
  EXPECT_TRUE(shop.items.empty());
  EXPECT_EQ(logs.Count(GetParam().line), 1) << logs.All();
  EXPECT_TRUE(logs.Contains("SHOP: the catalogue was refused")) << logs.All();
}

const char* kRed = "Shop/Items/red";
const char* kCatalogue = "Shop/Catalogue";

INSTANTIATE_TEST_SUITE_P(
    Problems, RefusedCatalogue,
    ::testing::Values(
        ProblemCase{"AWeightThatIsNotANumber", kRed, [](json& d) { d["weight"] = "heavy"; },
                    "SHOP: Shop/Items/red.json: weight: expected a number, got \"heavy\""},
        ProblemCase{"AWeightNoFloatHolds", kRed, [](json& d) { d["weight"] = 1e39; },
                    "SHOP: Shop/Items/red.json: weight: expected a number"},
        ProblemCase{"ACountNoIntHolds", kRed,
                    [](json& d) { d["requiredWatchedVideos"] = 99999999999; },
                    "SHOP: Shop/Items/red.json: requiredWatchedVideos: expected a whole number in "
                    "the int range"},
        ProblemCase{"AFractionalLevel", kRed, [](json& d) { d["requiredLevelToPass"] = 2.5; },
                    "SHOP: Shop/Items/red.json: requiredLevelToPass: expected a whole number"},
        ProblemCase{"ANegativeCount", kRed, [](json& d) { d["requiredWatchedVideos"] = -1; },
                    "SHOP: Shop/Items/red.json: requiredWatchedVideos: expected a whole number of "
                    "at least 0"},
        ProblemCase{"AZeroScale", kRed, [](json& d) { d["previewScale"] = 0; },
                    "SHOP: Shop/Items/red.json: previewScale: expected a number above 0"},
        ProblemCase{"AFlagThatIsAString", kRed, [](json& d) { d["unlocked"] = "yes"; },
                    "SHOP: Shop/Items/red.json: unlocked: expected true or false"},
        ProblemCase{"AnUnknownItemKey", kRed, [](json& d) { d["colour"] = "red"; },
                    "SHOP: Shop/Items/red.json: colour: unknown key"},
        ProblemCase{"AMissingSkinType", kRed, [](json& d) { d.erase("skinType"); },
                    "SHOP: Shop/Items/red.json: skinType: missing"},
        ProblemCase{"AnUnknownSkinType", kRed, [](json& d) { d["skinType"] = "hat"; },
                    "SHOP: Shop/Items/red.json: skinType: expected \"wear\" or \"item\""},
        ProblemCase{"AMissingTemplate", kRed, [](json& d) { d["skinTemplate"] = "Skins/Nope"; },
                    "SHOP: Shop/Items/red.json: skinTemplate: the template \"Skins/Nope\" does "
                    "not load"},
        ProblemCase{"APreviewOutsideTheResources", kRed,
                    [](json& d) { d["skinPreview"] = "../Skins/Glove"; },
                    "SHOP: Shop/Items/red.json: skinPreview: the template \"../Skins/Glove\""},
        ProblemCase{"AMissingSprite", kRed, [](json& d) { d["lockedIcon"] = "Icons/None"; },
                    "SHOP: Shop/Items/red.json: lockedIcon: the sprite \"Icons/None\" does not "
                    "load"},
        ProblemCase{"AMissingAlphaMask", kRed, [](json& d) { d["alphaMask"] = "Masks/None"; },
                    "SHOP: Shop/Items/red.json: alphaMask: the texture \"Masks/None\" does not "
                    "load"},
        ProblemCase{"ABadIconRotation", kRed, [](json& d) { d["iconRotation"] = {1, 2}; },
                    "SHOP: Shop/Items/red.json: iconRotation: expected three numbers"},
        ProblemCase{"ExtraDataThatIsNotAList", kRed, [](json& d) { d["additionalData"] = 3; },
                    "SHOP: Shop/Items/red.json: additionalData: expected an array"},
        ProblemCase{"AVideoSkinWithoutVideos", kRed, [](json& d) { d["onlyForVideo"] = true; },
                    "SHOP: Shop/Items/red.json: requiredWatchedVideos: a video skin needs at "
                    "least 1 video"},
        ProblemCase{"ASkinForVideosAndALevel", kRed,
                    [](json& d) {
                      d["onlyForVideo"] = true;
                      d["requiredWatchedVideos"] = 2;
                      d["onlyForPassedLevel"] = true;
                      d["requiredLevelToPass"] = 4;
                    },
                    "SHOP: Shop/Items/red.json: onlyForPassedLevel: a skin is either for videos"},
        ProblemCase{"AnItemFileThatIsNotAnObject", kRed, [](json& d) { d = json::array(); },
                    "SHOP: Shop/Items/red.json: expected an object"},
        ProblemCase{"AnItemWithoutAFile", kCatalogue,
                    [](json& d) { d["categories"][0]["pages"][0]["items"].push_back("ghost"); },
                    "SHOP: Shop/Items/ghost.json: cannot be read"},
        ProblemCase{"AnItemNameThatCannotBeSaved", kCatalogue,
                    [](json& d) { d["categories"][1]["pages"][0]["items"][1] = "a,b"; },
                    "SHOP: Shop/Catalogue.json: categories[1].pages[0].items[1]: \"a,b\" cannot "
                    "be saved"},
        ProblemCase{"AnItemNameWithAPath", kCatalogue,
                    [](json& d) { d["categories"][1]["pages"][0]["items"][1] = "../red"; },
                    "SHOP: Shop/Catalogue.json: categories[1].pages[0].items[1]: \"../red\" is "
                    "not a file name"},
        ProblemCase{"AnEmptyPriceList", kCatalogue,
                    [](json& d) { d["categories"][0]["pages"][1]["price"] = json::array(); },
                    "SHOP: Shop/Catalogue.json: categories[0].pages[1].price: expected a list of "
                    "at least one price"},
        ProblemCase{"ANegativePrice", kCatalogue,
                    [](json& d) { d["categories"][2]["pages"][0]["price"][1] = -5; },
                    "SHOP: Shop/Catalogue.json: categories[2].pages[0].price[1]: expected a price "
                    "of at least 0"},
        ProblemCase{"APriceNoIntHolds", kCatalogue,
                    [](json& d) { d["categories"][2]["pages"][0]["price"][0] = 1e12; },
                    "SHOP: Shop/Catalogue.json: categories[2].pages[0].price[0]: expected a whole "
                    "number"},
        ProblemCase{"AMissingPriceList", kCatalogue,
                    [](json& d) { d["categories"][1]["pages"][0].erase("price"); },
                    "SHOP: Shop/Catalogue.json: categories[1].pages[0].price: missing"},
        ProblemCase{"AnUnknownButtonsType", kCatalogue,
                    [](json& d) { d["categories"][0]["pages"][0]["buttonsType"] = "Free"; },
                    "SHOP: Shop/Catalogue.json: categories[0].pages[0].buttonsType: expected "
                    "\"FreeSkinAD\""},
        ProblemCase{"ABadPageColour", kCatalogue,
                    [](json& d) { d["categories"][0]["pages"][0]["pageColor"] = "#12"; },
                    "SHOP: Shop/Catalogue.json: categories[0].pages[0].pageColor: expected a "
                    "colour"},
        ProblemCase{"AMissingPageFlag", kCatalogue,
                    [](json& d) { d["categories"][0]["pages"][0]["pageFlag"] = "Flags/None"; },
                    "SHOP: Shop/Catalogue.json: categories[0].pages[0].pageFlag: the sprite"},
        ProblemCase{"AnEmptyCategoryName", kCatalogue,
                    [](json& d) { d["categories"][2]["categoryName"] = ""; },
                    "SHOP: Shop/Catalogue.json: categories[2].categoryName: a category name "
                    "cannot be empty"},
        ProblemCase{"TwoCategoriesOfOneName", kCatalogue,
                    [](json& d) { d["categories"][2]["categoryName"] = "GLOVES"; },
                    "SHOP: Shop/Catalogue.json: categories[2].categoryName: \"GLOVES\" is named "
                    "twice: here and at categories[0]"},
        ProblemCase{"AnUnknownCatalogueKey", kCatalogue, [](json& d) { d["colour"] = 1; },
                    "SHOP: Shop/Catalogue.json: colour: unknown key"},
        ProblemCase{"AnUnknownPageKey", kCatalogue,
                    [](json& d) { d["categories"][0]["pages"][2]["hidden"] = true; },
                    "SHOP: Shop/Catalogue.json: categories[0].pages[2].hidden: unknown key"},
        ProblemCase{"CategoriesThatAreNotAList", kCatalogue,
                    [](json& d) { d["categories"] = json::object(); },
                    "SHOP: Shop/Catalogue.json: categories: expected a list of categories"},
        ProblemCase{"NoCategories", kCatalogue, [](json& d) { d.erase("categories"); },
                    "SHOP: Shop/Catalogue.json: categories: missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShopTest, AnItemNamedTwiceIsRefusedNamingBothPlaces) {
  const struct {
    std::function<void(json&)> change;
    std::string line;
  } cases[] = {
      {[](json& d) { d["categories"][0]["pages"][1]["items"].push_back("duck"); },
       "SHOP: Shop/Catalogue.json: categories[2].pages[0].items[2]: \"duck\" is named twice: "
       "here and at categories[0].pages[1].items[3]"},
      {[](json& d) { d["categories"][1]["pages"][0]["items"].push_back("ring"); },
       "SHOP: Shop/Catalogue.json: categories[1].pages[0].items[5]: \"ring\" is named twice: "
       "here and at categories[1].pages[0].items[0]"},
  };
  for (const auto& c : cases) {
    Layout layout;
    layout.Edit(kCatalogue, c.change);
    logs.lines.clear();
    tiptoe::ShopContent shop;
    EXPECT_FALSE(tiptoe::LoadShopContent(layout.dir(), shop));
    EXPECT_TRUE(shop.categories.empty());
    EXPECT_TRUE(logs.Has(c.line)) << logs.All();
  }
}

TEST_F(ShopTest, TheShippedCatalogueLoads) {
  const fs::path shipped = fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";
  tiptoe::ShopContent shop;
  EXPECT_TRUE(tiptoe::LoadShopContent(shipped, shop)) << logs.All();
  EXPECT_FALSE(shop.categories.empty());
}

}  // namespace
}  // namespace shoptest
