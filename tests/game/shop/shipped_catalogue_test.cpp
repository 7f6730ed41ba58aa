// The shipped catalogue: what the shop sells, checked against the rules the game's economy and
// screens count on, and worn through the real shop in a level of the shipped content.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shop_test_support.h"

namespace shoptest {
namespace {

const fs::path kShipped = fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";

class ShippedCatalogueTest : public ShopTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tiptoe::LoadShopContent(kShipped, shop)) << logs.All();
    ASSERT_EQ(shop.categories.size(), 3u);
  }
  const tiptoe::UIShopItem& Item(const std::string& name) const {
    static const tiptoe::UIShopItem none;
    auto it = shop.items.find(name);
    if (it == shop.items.end()) {
      ADD_FAILURE() << "no item \"" << name << "\"";
      return none;
    }
    return *it->second;
  }
  std::vector<const tiptoe::UIShopItem*> ItemsOf(const tiptoe::ShopCategoryContent& c) const {
    std::vector<const tiptoe::UIShopItem*> out;
    for (const auto& page : c.pages)
      for (const std::string& name : page.items) out.push_back(&Item(name));
    return out;
  }
  static bool Earned(const tiptoe::UIShopItem& item) {
    return item.onlyForVideo || item.onlyForPassedLevel;
  }
  tiptoe::ShopContent shop;
};

TEST_F(ShippedCatalogueTest, ThreeCategoriesSellGlovesAndJewelsToWearAndRidersToCarry) {
  const struct {
    const char* name;
    tiptoe::ISkinType type;
  } expected[] = {{"GLOVES", tiptoe::ISkinType::wear},
                  {"JEWELS", tiptoe::ISkinType::wear},
                  {"RIDERS", tiptoe::ISkinType::item}};
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(expected[c].name);
    EXPECT_EQ(shop.categories[c].categoryName, expected[c].name);
    EXPECT_FALSE(shop.categories[c].disabled);
    for (const tiptoe::UIShopItem* item : ItemsOf(shop.categories[c])) {
      EXPECT_EQ(item->skinType, expected[c].type) << item->name;
      EXPECT_FALSE(item->skinTemplateName.empty()) << item->name;
      EXPECT_EQ(item->skinPreviewName, item->skinTemplateName) << item->name;
    }
  }
}

TEST_F(ShippedCatalogueTest, EveryCategoryHasTwoFullPagesOneOwnedDefaultAndAVideoSkin) {
  for (const tiptoe::ShopCategoryContent& c : shop.categories) {
    SCOPED_TRACE(c.categoryName);
    const size_t full = std::count_if(c.pages.begin(), c.pages.end(),
                                      [](const auto& p) { return p.items.size() == 6; });
    EXPECT_GE(full, 2u);
    for (const auto& p : c.pages) EXPECT_LE(p.items.size(), 6u) << p.pageName;
    const auto items = ItemsOf(c);
    const auto defaults = std::count_if(items.begin(), items.end(),
                                        [](const auto* i) { return i->selectedByDefault; });
    EXPECT_EQ(defaults, 1);
    // The first skin of the first page: the slot the player sees selected on a first run.
    EXPECT_TRUE(items.front()->selectedByDefault);
    EXPECT_TRUE(items.front()->unlocked);
    EXPECT_FALSE(Earned(*items.front()));
    for (const auto* i : items)
      EXPECT_TRUE(i->selectedByDefault || !i->unlocked) << i->name << " is owned from the start";
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const auto* i) {
      return i->onlyForVideo && i->requiredWatchedVideos >= 1;
    }));
  }
}

TEST_F(ShippedCatalogueTest, PricesRiseWithEveryPurchaseOnAPage) {
  for (const tiptoe::ShopCategoryContent& c : shop.categories)
    for (const auto& p : c.pages) {
      SCOPED_TRACE(c.categoryName + "/" + p.pageName);
      if (p.buttonsType == tiptoe::ButtonsType::Hidden) continue;  // nothing is bought there
      ASSERT_GE(p.price.size(), 3u);
      for (size_t i = 1; i < p.price.size(); ++i) EXPECT_GT(p.price[i], p.price[i - 1]);
      EXPECT_GT(p.price.front(), 0);
    }
}

TEST_F(ShippedCatalogueTest, TheGlovesHaveALevelSkinEveryFiveToEightLevels) {
  std::vector<int> levels;
  for (const auto* i : ItemsOf(shop.categories[0]))
    if (i->onlyForPassedLevel) levels.push_back(i->requiredLevelToPass);
  std::sort(levels.begin(), levels.end());
  ASSERT_GE(levels.size(), 4u);
  int previous = 0;
  for (int level : levels) {
    EXPECT_GE(level - previous, 5) << level;
    EXPECT_LE(level - previous, 8) << level;
    previous = level;
  }
}

TEST_F(ShippedCatalogueTest, TheSkinSetsFindTheirSkinsAmongTheGloves) {
  std::set<std::string> gloves;
  for (const auto* i : ItemsOf(shop.categories[0])) gloves.insert(i->name);
  for (const char* name : {"harley", "shark", "plunger", "pixel", "zebra"})
    EXPECT_TRUE(gloves.count(name)) << name;
}

TEST_F(ShippedCatalogueTest, AMoneysPageAndAHiddenPageOfEarnedSkinsExist) {
  int moneys = 0, hidden = 0;
  for (const tiptoe::ShopCategoryContent& c : shop.categories)
    for (const auto& p : c.pages) {
      moneys += p.buttonsType == tiptoe::ButtonsType::FreeMoneysAD;
      if (p.buttonsType != tiptoe::ButtonsType::Hidden) continue;
      ++hidden;
      // No purchase buttons there: a coin skin on it could never be had.
      for (const std::string& name : p.items) EXPECT_TRUE(Earned(Item(name))) << name;
    }
  EXPECT_GE(moneys, 1);
  EXPECT_GE(hidden, 1);
}

TEST_F(ShippedCatalogueTest, RandomPurchasesGiveTheSkinsOfACategoryInCatalogueOrder) {
  // The lowest weight is bought first: weights rise through the pages, none shared.
  for (const tiptoe::ShopCategoryContent& c : shop.categories) {
    SCOPED_TRACE(c.categoryName);
    float previous = -1e9f;
    for (const auto* i : ItemsOf(c)) {
      if (i->selectedByDefault || Earned(*i)) continue;
      EXPECT_GT(i->weight, previous) << i->name;
      previous = i->weight;
    }
  }
}

TEST_F(ShippedCatalogueTest, EveryGloveSkinCarriesAMaskAndNothingElseDoes) {
  // A hand keeps the last mask it was given: a glove skin without one after a glove would
  // leave the hand cut away.
  for (size_t c = 0; c < shop.categories.size(); ++c) {
    for (const auto* i : ItemsOf(shop.categories[c]))
      EXPECT_EQ(i->alphaMask != nullptr, c == 0) << i->name;
  }
}

// [SECTION] Worn in a level
class ShippedLevelTest : public ShopTest {};

TEST_F(ShippedLevelTest, TheShopPutsTheShippedSkinsOnThePlayersHand) {
  // The program's own wiring, in its order.
  tiptoe::InstallGameplay();
  tiptoe::InstallScreens();
  auto content = std::make_shared<tiptoe::GameContent>();
  ASSERT_TRUE(tiptoe::LoadContent(kShipped, *content)) << logs.All();
  content->settings.enableBot = false;
  auto catalogue = std::make_shared<tiptoe::ShopContent>();
  ASSERT_TRUE(tiptoe::LoadShopContent(kShipped, *catalogue)) << logs.All();
  tiptoe::InstallShop(catalogue);
  tiptoe::RegisterScenes(content);
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
  runtime().AdvanceFrames(2, kFrame);
  tiptoe::PlayerHand* hand = dynamic_cast<tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
  ASSERT_NE(hand, nullptr);
  // A first run wears the defaults: the bare hand, uncut.
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(hand->currentWear[static_cast<size_t>(c)]) << c;
  auto mask = [&] {
    return std::dynamic_pointer_cast<engine::Texture2D>(
        hand->handRenderer->material().GetTexture("_AlphaTex"));
  };
  ASSERT_NE(mask(), nullptr);
  EXPECT_EQ(mask()->GetPixel(0, 0).a, 255);

  tiptoe::UIShop& shop = Shop();
  for (const char* name : {"zebra", "watch", "crown"}) shop.BuyInstant(name, true, "test");
  runtime().AdvanceFrames(2, kFrame);
  const engine::GameObject* glove = hand->currentWear[0].Get();
  ASSERT_NE(glove, nullptr);
  const auto* model = glove->GetComponentInChildren<tiptoe::WearModel>(true);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->glove);
  EXPECT_EQ(mask()->GetPixel(0, 0).a, 0);  // the skin under the glove is cut away
  ASSERT_NE(hand->currentWear[1].Get(), nullptr);
  EXPECT_EQ(hand->currentWear[1]->GetComponentInChildren<tiptoe::WearModel>(true)->bracelet,
            tiptoe::BraceletKind::Watch);
  ASSERT_NE(hand->currentWear[2].Get(), nullptr);
  EXPECT_NE(hand->currentWear[2]->GetComponentInChildren<tiptoe::RiderModel>(true), nullptr);
  // Back to the bare hand: the mask shows the skin again.
  shop.SelectItem(std::string_view("bare"));
  EXPECT_EQ(mask()->GetPixel(0, 0).a, 255);
  EXPECT_EQ(logs.Count("GAMEPLAY:"), 0) << logs.All();
}

}  // namespace
}  // namespace shoptest
