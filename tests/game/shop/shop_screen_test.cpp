// The shop screen through the program's wiring: InstallShop in a game scene built with the
// screens, a small catalogue made here, and the player's taps, drags and videos.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/particles/particles.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/shop/shop_internal.h"
#include "game/ui/ui.h"
#include "sdk/haptics/haptics.h"
#include "support/log_capture.h"
#include "tween/tween.h"

namespace {

namespace fs = std::filesystem;
namespace eu = engine::ui;
using tiptoe::ButtonsType;
using tiptoe::ISkinType;
using tiptoe::UIShop;
using tiptoe::UIShopSlot;

constexpr double kFrame = 1.0 / 60.0;

// A wear preview with a one-bone skinned mesh (the fitting rebinds it to the hand's palm), and an
// item preview.
constexpr const char* kWearPreview = R"({"name": "Wear", "children": [
  {"name": "Model", "components": [
    {"type": "SkinnedMeshRenderer", "fields": {"bones": [{"ref": "Bones/Palm"}]}},
    {"type": "Equipmentizer"}]},
  {"name": "Bones", "children": [{"name": "Palm"}]}]})";
constexpr const char* kItemPreview = R"({"name": "Item", "children": [{"name": "Model"}]})";

struct Skin {
  std::string name;
  bool unlocked = false;
  bool byDefault = false;
  float weight = 1;
  int videos = 0;  // > 0: a video skin needing that many
  int level = 0;   // > 0: a level skin of that level
  ISkinType type = ISkinType::wear;
};
struct Page {
  ButtonsType buttons = ButtonsType::FreeSkinAD;
  std::vector<int> price{100};
  std::vector<Skin> skins;
};
struct Category {
  std::string name;
  std::vector<Page> pages;
  bool disabled = false;
};

std::shared_ptr<tiptoe::ShopContent> Catalogue(const std::vector<Category>& categories) {
  auto content = std::make_shared<tiptoe::ShopContent>();
  for (const Category& c : categories) {
    tiptoe::ShopCategoryContent category;
    category.categoryName = c.name;
    category.disabled = c.disabled;
    for (const Page& p : c.pages) {
      tiptoe::ShopPageContent page;
      page.pageName = c.name + " page";
      page.buttonsType = p.buttons;
      page.price = p.price;
      for (const Skin& s : p.skins) {
        auto item = std::make_shared<tiptoe::UIShopItem>();
        item->name = s.name;
        item->skinType = s.type;
        item->unlocked = s.unlocked;
        item->selectedByDefault = s.byDefault;
        item->weight = s.weight;
        item->onlyForVideo = s.videos > 0;
        item->requiredWatchedVideos = s.videos;
        item->onlyForPassedLevel = s.level > 0;
        item->requiredLevelToPass = s.level;
        item->skinPreviewName = s.type == ISkinType::wear ? "Previews/Wear" : "Previews/Item";
        content->items[s.name] = item;
        page.items.push_back(s.name);
      }
      category.pages.push_back(std::move(page));
    }
    content->categories.push_back(std::move(category));
  }
  return content;
}

// Two categories: gloves (a default skin, three coin skins, a three-video skin; a second page of
// two coin skins) and hats on one page.
std::shared_ptr<tiptoe::ShopContent> Standard() {
  return Catalogue({
      {"Gloves",
       {{ButtonsType::FreeSkinAD,
         {300, 450},
         {{"plain", true, true}, {"red", false, false, 3}, {"blue", false, false, 1},
          {"green", false, false, 2}, {"star", false, false, 1, 3}}},
        {ButtonsType::FreeMoneysAD, {500}, {{"gold"}, {"silver"}}},
        {ButtonsType::Hidden, {100}, {{"moon", false, false, 1, 0, 10}, {"sun", false, false, 1, 10}}}}},
      {"Hats",
       {{ButtonsType::FreeSkinAD,
         {200},
         {{"bare", true, true, 1, 0, 0, ISkinType::item},
          {"cap", true, false, 1, 0, 0, ISkinType::item},
          {"crown", false, false, 1, 0, 0, ISkinType::item}}}}},
  });
}

class ShopScreenTest : public ::testing::Test {
 protected:
  ShopScreenTest() {
    std::string pattern = (fs::temp_directory_path() / "game_shop_screen_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    root_ = pattern;
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(root_ / "data");
    engine::Prefs::Install(store_.get());
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    // The core's tiny content, with the shop's previews beside it.
    contentDir_ = root_ / "content";
    fs::copy(fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "core" / "Tiny", contentDir_,
             fs::copy_options::recursive);
    fs::create_directories(contentDir_ / "Resources" / "Previews");
    std::ofstream(contentDir_ / "Resources" / "Previews" / "Wear.json") << kWearPreview;
    std::ofstream(contentDir_ / "Resources" / "Previews" / "Item.json") << kItemPreview;
    sdk::Haptics::Install(&haptics);
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
  }

  ~ShopScreenTest() override {
    runtime_.reset();
    sdk::Haptics::Install(nullptr);
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
    engine::Prefs::Install(nullptr);
    store_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A new game scene with the screens and the shop, started and preloaded, on a fresh save.
  void Start(std::shared_ptr<const tiptoe::ShopContent> catalogue, int coins = 0) {
    engine::Prefs::DeleteAll();
    engine::Prefs::SetInt("moneys", coins);
    tiptoe::Hooks() = {};
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(std::move(catalogue));
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(contentDir_, *content));
    content->settings.enableBot = false;
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime_->AdvanceFrames(1, kFrame);
    ASSERT_NE(tiptoe::UIManager::GetModule<UIShop>(), nullptr);
    ASSERT_TRUE(Shop().shopFullyLoaded);
  }

  void Open() {
    Shop().Show();
    Seconds(0.6);
  }

  void Seconds(double s) { runtime_->AdvanceSeconds(s, kFrame); }
  void Frames(int n) { runtime_->AdvanceFrames(n, kFrame); }

  static UIShop& Shop() { return *tiptoe::UIManager::GetModule<UIShop>(); }
  static UIShopSlot& Slot(const std::string& name) {
    UIShopSlot* slot = Shop().GetItemSlot(name);
    EXPECT_NE(slot, nullptr) << name;
    return *slot;
  }
  static int Coins() { return tiptoe::UserData::instance->GetMoneys(false, tiptoe::MoneyType::MainCurrency); }
  static bool Owned(const std::string& name) { return Slot(name).item->unlocked; }
  static bool CustomButtonShown() {
    const tiptoe::UIPerfectButton* b = Shop().customEventButton.Get();
    return b && b->gameObject().activeSelf();
  }

  // A tap of the pointer at the middle of a rectangle, through the event system.
  void Tap(const eu::RectTransform& rect) {
    const engine::Vec2 at = rect.ScreenRect().center();
    const engine::Vec2 window(at.x, static_cast<float>(engine::Input::ScreenHeight()) - at.y);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerDown(window);
    runtime_->AdvanceFrames(1, kFrame);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerUp(window);
    runtime_->AdvanceFrames(1, kFrame);
    engine::Input::BeginFrame();
  }
  void Tap(const UIShopSlot& slot) { Tap(*slot.GetComponent<eu::RectTransform>()); }
  void Press(engine::Key key) {
    engine::Input::BeginFrame();
    engine::Input::FeedKey(key, true);
    runtime_->AdvanceFrames(1, kFrame);
    engine::Input::BeginFrame();
    engine::Input::FeedKey(key, false);
    runtime_->AdvanceFrames(1, kFrame);
    engine::Input::BeginFrame();
  }

  // Rewarded videos answered by the test: each request waits in `videoRequests` until answered.
  void AnswerVideos() {
    tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> done,
                                               std::string_view placement) {
      videoRequests.push_back({std::move(done), std::string(placement)});
    };
  }
  void Answer(bool success) {
    ASSERT_FALSE(videoRequests.empty());
    auto done = std::move(videoRequests.front().done);
    videoRequests.erase(videoRequests.begin());
    done(success);
  }
  struct VideoRequest {
    std::function<void(bool)> done;
    std::string placement;
  };
  std::vector<VideoRequest> videoRequests;

  sdk::HapticsRecorder haptics;
  testsupport::LogCapture logs;

 private:
  fs::path root_, contentDir_;
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

// [SECTION] The wiring
TEST_F(ShopScreenTest, InstallShopPutsTheShopInEveryGameSceneWithAShopButtonAndEscapeClosesIt) {
  Start(Standard());
  const tiptoe::CoreHooks& hooks = tiptoe::Hooks();
  EXPECT_TRUE(hooks.preloadShop);
  EXPECT_TRUE(hooks.addToGameScene);
  EXPECT_EQ(tiptoe::SkinCatalogue(), static_cast<tiptoe::ISkinCatalogue*>(&Shop()));
  EXPECT_FALSE(Shop().isShown());  // closed until asked for

  // The start screen's SHOP button opens it, drawn under the currency counters.
  auto& start = *tiptoe::UIManager::GetModule<tiptoe::UIStart>();
  engine::Transform* button = start.menu->transform().Find("Shop");
  ASSERT_NE(button, nullptr);
  Seconds(0.5);  // the start screen's fade-in
  Tap(*button->gameObject().GetComponent<eu::RectTransform>());
  Seconds(0.5);
  EXPECT_TRUE(Shop().isShown());
  auto& moneys = *tiptoe::UIManager::GetModule<tiptoe::UIMoneys>();
  EXPECT_LT(Shop().transform().GetSiblingIndex(), moneys.transform().GetSiblingIndex());
  EXPECT_TRUE(Shop().shopButtonMarker);

  Press(engine::Key::Escape);
  EXPECT_FALSE(Shop().isShown());
  EXPECT_TRUE(start.isShown());  // back where the player was

  // A scene rebuilt for the next level has its own shop, preloaded again.
  HC::Core::User::instance->Restart();
  Seconds(0.1);
  ASSERT_NE(tiptoe::UIManager::GetModule<UIShop>(), nullptr);
  EXPECT_TRUE(Shop().shopFullyLoaded);
  EXPECT_EQ(Shop().tabs.size(), 2u);
}

TEST_F(ShopScreenTest, EscapeWaitsForARunningPurchaseAndLeavesTheStartScreenAlone) {
  Start(Standard(), 1000);
  Open();
  Shop().Buy();
  EXPECT_TRUE(Shop().isRunning);
  Press(engine::Key::Escape);
  EXPECT_TRUE(Shop().isShown());  // the sweep finishes first
  Seconds(3.0);
  EXPECT_FALSE(Shop().isRunning);
  Press(engine::Key::Escape);
  EXPECT_FALSE(Shop().isShown());
  Press(engine::Key::Escape);  // nothing above the start screen has a way back
  EXPECT_TRUE(tiptoe::UIManager::GetModule<tiptoe::UIStart>()->isShown());
}

// [SECTION] Tabs, pages, dots
TEST_F(ShopScreenTest, TabsFollowTheCategoriesAndADisabledOneReadsSoonAndCannotBeOpened) {
  auto catalogue = Standard();
  catalogue->categories.insert(catalogue->categories.begin() + 1,
                               Catalogue({{"Later", {{ButtonsType::FreeSkinAD, {1}, {{"x"}}}}, true}})
                                   ->categories.front());
  Start(catalogue);
  Open();
  ASSERT_EQ(Shop().tabs.size(), 2u);  // the enabled ones
  const engine::Transform& row = Shop().shopTabHolder->transform();
  ASSERT_EQ(row.childCount(), 3);
  const auto* soon = row.GetChild(1)->gameObject().GetComponent<tiptoe::UIShopTab>();
  EXPECT_EQ(soon->tabTitles[1]->text(), "Soon");
  EXPECT_FALSE(soon->button->interactable);
  EXPECT_TRUE(soon->button->gameObject().activeSelf());  // the inactive look
  EXPECT_TRUE(Shop().tabs[0]->activeTab->activeSelf());
  EXPECT_EQ(Shop().tabs[1]->tabTitles[0]->text(), "Hats");

  Tap(*Shop().tabs[1]->button->GetComponent<eu::RectTransform>());
  EXPECT_EQ(Shop().currentCategory, 2);
  EXPECT_TRUE(Shop().tabs[1]->activeTab->activeSelf());
  EXPECT_FALSE(Shop().tabs[0]->activeTab->activeSelf());
  Tap(*soon->button->GetComponent<eu::RectTransform>());
  EXPECT_EQ(Shop().currentCategory, 2);
}

TEST_F(ShopScreenTest, PageDotsShowOnePerPageAndNoneForACategoryOfOnePage) {
  Start(Standard());
  Open();
  auto dotsShown = [] {
    int n = 0;
    for (const auto& t : Shop().toggles) n += t->gameObject().activeSelf();
    return n;
  };
  EXPECT_EQ(dotsShown(), 3);
  EXPECT_TRUE(Shop().toggles[0]->isOn());
  EXPECT_FALSE(Shop().toggles[1]->isOn());
  Shop().ChangeCategory(1, false);  // one page
  EXPECT_EQ(dotsShown(), 0);
  Shop().ChangeCategory(0, false);
  EXPECT_EQ(dotsShown(), 3);
}

TEST_F(ShopScreenTest, PagesSitSideBySideAndOnlyTheCategoryOnScreenIsActive) {
  Start(Standard());
  Open();
  const auto& pages = Shop().categories[0].pages;
  ASSERT_EQ(pages.size(), 3u);
  const float width = pages[0].pageUI->GetComponent<eu::RectTransform>()->rect().width;
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_FLOAT_EQ(pages[i].pageUI->pagePosition,
                    -(width * static_cast<float>(i)) - 50.0f * static_cast<float>(i));
    EXPECT_TRUE(pages[i].pageUI->gameObject().activeSelf());
  }
  EXPECT_FALSE(Shop().categories[1].pages[0].pageUI->gameObject().activeSelf());
  // Slots beyond the page's skins stay off; filled ones pop in.
  const tiptoe::UIShopPage& second = *pages[1].pageUI;
  EXPECT_TRUE(second.slots[1]->gameObject().activeSelf());
  EXPECT_FALSE(second.slots[2]->gameObject().activeSelf());
  EXPECT_FLOAT_EQ(second.slots[0]->transform().localScale().x, 1.0f);
}

// [SECTION] Purchases
TEST_F(ShopScreenTest, APageWithOneCoinSkinSweepsItForATenthOfASecondAndBuysIt) {
  auto catalogue = Catalogue({{"Gloves",
                               {{ButtonsType::FreeSkinAD,
                                 {250, 400},
                                 {{"plain", true, true}, {"only", false, false, 5}}}}}});
  Start(catalogue, 1000);
  Open();
  const int priceBefore = Shop().categories[0].pages[0].currentPriceID;
  Shop().Buy();
  EXPECT_TRUE(Shop().isRunning);
  EXPECT_FALSE(Shop().isInteractable);
  EXPECT_EQ(Coins(), 1000 - 400);  // one skin owned: the second price; paid at once
  EXPECT_EQ(Shop().categories[0].pages[0].currentPriceID, priceBefore + 1);
  Seconds(0.05);
  EXPECT_FALSE(Owned("only"));
  // A ramp of a tenth of a second: one or two highlights (the longest wait is the 0.5 s
  // maximum delay), where the half second per item of a longer page would take over a second.
  Seconds(0.55);
  EXPECT_TRUE(Owned("only"));
  // The burst plays where the bought skin's slot is.
  const engine::ParticleEffect& burst = *Shop().selectEffect;
  EXPECT_GT(burst.particleCount(), 0);
  const engine::Vec3 at = Slot("only").GetComponent<eu::RectTransform>()->WorldCenter();
  EXPECT_LT(glm::length(burst.transform().position() - at), 1.0f);
  EXPECT_FALSE(Shop().isRunning);
  EXPECT_TRUE(Shop().isInteractable);
  EXPECT_EQ(Shop().categories[0].selectedItem, "only");  // worn at once
  EXPECT_TRUE(logs.Has("bought"));
  // Nothing left to buy: the purchase buttons go, and a further Buy does nothing.
  EXPECT_FALSE(Shop().buttonGroup->interactable);
  Shop().Buy();
  EXPECT_FALSE(Shop().isRunning);
  EXPECT_EQ(Coins(), 600);
}

TEST_F(ShopScreenTest, TheWeightRuleNotTheSweepDecidesWhichSkinIsBought) {
  // Weights out of slot order; whatever the shuffle and the sweep, the lightest goes first.
  for (uint64_t seed : {1u, 7u, 99u}) {
    SCOPED_TRACE(seed);
    engine::Random::InitState(static_cast<uint32_t>(seed));
    auto catalogue = Catalogue({{"Gloves",
                                 {{ButtonsType::FreeSkinAD,
                                   {10},
                                   {{"plain", true, true},
                                    {"w4", false, false, 4},
                                    {"w1", false, false, 1},
                                    {"w3", false, false, 3},
                                    {"w2", false, false, 2}}}}}});
    Start(catalogue, 1000);
    Open();
    std::vector<std::string> bought;
    for (int i = 0; i < 4; ++i) {
      Shop().Buy();
      Seconds(2.6);
      ASSERT_FALSE(Shop().isRunning);
      for (const char* name : {"w1", "w2", "w3", "w4"})
        if (Owned(name) && std::find(bought.begin(), bought.end(), name) == bought.end())
          bought.emplace_back(name);
    }
    EXPECT_EQ(bought, (std::vector<std::string>{"w1", "w2", "w3", "w4"}));
  }
}

TEST_F(ShopScreenTest, ShortOfCoinsTheBuyButtonStopsAndTheVideoOffersCallForAttention) {
  Start(Standard(), 449);
  Open();
  const tiptoe::UIPerfectButton& buy = *Shop().buyButton;
  EXPECT_FALSE(buy.isPlaying());
  EXPECT_FALSE(buy.button->interactable);
  EXPECT_TRUE(Shop().videoSkinButton->isPlaying());
  EXPECT_FALSE(Shop().watchADButton->gameObject().activeSelf());  // the page offers a skin
  EXPECT_EQ(Shop().priceText->text(), "450");  // one skin owned: the list starts one in
  Shop().Buy();  // refused: nothing is taken or bought
  EXPECT_FALSE(Shop().isRunning);
  EXPECT_EQ(Coins(), 449);
  EXPECT_EQ(Shop().categories[0].pages[0].currentPriceID, 1);
}

TEST_F(ShopScreenTest, ABalanceEqualToThePricePulsesBuyButTheShopButtonMarkerDoesNotCountIt) {
  struct Case {
    int coins;
    bool buyPulses;
    bool marker;
  };
  // The first page's price: 450 (one skin owned), the second page's 500.
  for (const Case& c : {Case{449, false, false}, Case{450, true, false}, Case{451, true, true}}) {
    SCOPED_TRACE(c.coins);
    auto catalogue = Standard();
    catalogue->categories[0].pages[0].price = {450};
    catalogue->categories[0].pages[1].price = {9999};
    catalogue->categories[1].pages[0].price = {9999};
    Start(catalogue, c.coins);
    EXPECT_EQ(Shop().GetAvailablePages() > 0, c.marker);
    EXPECT_EQ(Shop().shopButtonMarker->gameObject().activeSelf(), c.marker);
    Open();
    EXPECT_EQ(Shop().buyButton->isPlaying(), c.buyPulses);
    EXPECT_EQ(Shop().buyButton->button->interactable, c.buyPulses);
    EXPECT_FALSE(Shop().shopButtonMarker->gameObject().activeSelf());  // gone once opened
  }
}

TEST_F(ShopScreenTest, AVideoFundedRandomSkinAdvancesThePriceLikeACoinPurchaseAndTakesNoCoins) {
  Start(Standard(), 100);
  AnswerVideos();
  Open();
  auto& page = Shop().categories[0].pages[0];
  EXPECT_EQ(page.GetActualPrice(), 450);  // one owned skin: the price list starts one in
  Shop().GetSkinForADVideo();
  ASSERT_EQ(videoRequests.size(), 1u);
  EXPECT_EQ(videoRequests[0].placement, "shop");
  EXPECT_FALSE(Shop().isInteractable);
  Answer(true);
  Seconds(2.6);
  EXPECT_EQ(page.currentPriceID, 2);
  EXPECT_EQ(Coins(), 100);
  EXPECT_TRUE(Owned("blue"));  // the lightest coin skin (the video skin is not for sale)
  EXPECT_TRUE(Shop().isInteractable);

  // A failed video changes nothing and gives the screen back.
  const int owned = static_cast<int>(Owned("red")) + Owned("green") + Owned("blue") + Owned("star");
  Shop().GetSkinForADVideo();
  Answer(false);
  Seconds(2.6);
  EXPECT_EQ(page.currentPriceID, 2);
  EXPECT_EQ(static_cast<int>(Owned("red")) + Owned("green") + Owned("blue") + Owned("star"), owned);
  EXPECT_TRUE(Shop().isInteractable);
}

TEST_F(ShopScreenTest, AVideoThatFindsNothingLeftToBuyGivesTheScreenBack) {
  auto catalogue = Catalogue({{"Gloves",
                               {{ButtonsType::FreeSkinAD, {10}, {{"plain", true, true}, {"last"}}}}}});
  Start(catalogue, 0);
  AnswerVideos();
  Open();
  Shop().GetSkinForADVideo();
  Shop().BuyInstant("last", false, "random_ads");  // bought meanwhile (a gift, the lottery)
  Answer(true);
  EXPECT_FALSE(Shop().isRunning);
  EXPECT_TRUE(Shop().isInteractable);
  EXPECT_EQ(Shop().categories[0].pages[0].currentPriceID, 1);
}

TEST_F(ShopScreenTest, CoinsForAVideoPayTwoHundredOnlyWhenWatched) {
  Start(Standard(), 40);
  AnswerVideos();
  Open();
  Shop().SwipePage(1);  // the page that offers coins
  Seconds(0.5);
  EXPECT_TRUE(Shop().watchADButton->gameObject().activeSelf());
  EXPECT_FALSE(Shop().videoSkinButton->gameObject().activeSelf());
  for (bool success : {false, true}) {
    Shop().GetMoneysForADVideo();
    EXPECT_EQ(videoRequests.back().placement, "shop");
    Answer(success);
    EXPECT_TRUE(Shop().isInteractable);
  }
  EXPECT_EQ(Coins(), 240);
}

// [SECTION] Video skins
TEST_F(ShopScreenTest, ALockedVideoSkinTappedTwiceHidesTheWatchButtonAndRestoresThePreview) {
  Start(Standard());
  Open();
  UIShopSlot& plain = Slot("plain");
  UIShopSlot& star = Slot("star");
  EXPECT_EQ(star.videosText->text(), "0/3");
  EXPECT_EQ(Shop().currentPreviewSlot.Get(), &plain);
  Tap(star);
  EXPECT_TRUE(CustomButtonShown());
  EXPECT_TRUE(star.selected);
  EXPECT_EQ(Shop().currentPreviewSlot.Get(), &star);
  EXPECT_TRUE(plain.selected);  // still the worn one
  Seconds(0.5);
  Tap(star);
  EXPECT_FALSE(star.selected);
  EXPECT_EQ(Shop().currentPreviewSlot.Get(), &plain);
  Seconds(0.8);  // the watch button fades out, then the purchase buttons fade in
  EXPECT_FALSE(CustomButtonShown());
  EXPECT_EQ(Shop().buttonGroup->alpha(), 1.0f);  // the purchase buttons are back
  EXPECT_TRUE(Shop().buttonGroup->interactable);
}

TEST_F(ShopScreenTest, WatchingTheVideosOfAVideoSkinCountsThemAndTheLastOneUnlocksAndWearsIt) {
  Start(Standard());
  AnswerVideos();
  Open();
  UIShopSlot& star = Slot("star");
  std::vector<std::string> worn;
  Shop().onItemSelected().Add([&](std::shared_ptr<const tiptoe::ISkin> skin, int) {
    worn.push_back(skin->GetName());
  });
  for (int watched = 1; watched <= 3; ++watched) {
    Tap(star);
    Seconds(0.4);
    Shop().customEventButton->button->Press();
    ASSERT_EQ(videoRequests.size(), 1u);
    EXPECT_EQ(videoRequests[0].placement, "Shop_Epic_Category");
    // A cancelled video counts nothing.
    if (watched == 2) {
      Answer(false);
      EXPECT_EQ(star.item->videosWatched, 1);
      Seconds(0.5);
      Tap(star);
      Seconds(0.4);
      Shop().customEventButton->button->Press();
    }
    Answer(true);
    Seconds(0.5);
    EXPECT_EQ(star.item->videosWatched, watched);
    EXPECT_EQ(star.videosText->text(), std::to_string(watched) + "/3");
    EXPECT_FALSE(CustomButtonShown());
    EXPECT_TRUE(Shop().isInteractable);
  }
  EXPECT_TRUE(Owned("star"));
  EXPECT_EQ(worn, std::vector<std::string>{"star"});
  EXPECT_EQ(Shop().currentPreviewSlot.Get(), &star);
}

// [SECTION] Selection
TEST_F(ShopScreenTest, TappingTheWornSkinClosesTheShopAndAnotherOwnedOneWearsItAndStaysOpen) {
  auto catalogue = Standard();
  Start(catalogue);
  Open();
  std::vector<std::string> worn;
  Shop().onItemSelected().Add([&](std::shared_ptr<const tiptoe::ISkin> skin, int category) {
    worn.push_back(skin->GetName() + "@" + std::to_string(category));
  });
  Shop().ChangeCategory(1, false);
  Seconds(0.6);  // the slots pop in
  Tap(Slot("cap"));
  EXPECT_TRUE(Shop().isShown());
  EXPECT_EQ(worn, std::vector<std::string>{"cap@1"});
  EXPECT_TRUE(Slot("cap").selected);
  EXPECT_FALSE(Slot("bare").selected);
  EXPECT_EQ(Shop().activePreview->transform().parent(), &Shop().previewHolder->transform());
  Tap(Slot("crown"));  // locked, not a video skin: nothing
  EXPECT_EQ(worn.size(), 1u);
  Tap(Slot("cap"));
  EXPECT_FALSE(Shop().isShown());
  EXPECT_EQ(worn.size(), 1u);  // no second wear
}

// [SECTION] Previews
TEST_F(ShopScreenTest, AWearIsFittedOnThePreviewHandAndAnItemShowsAloneWithTheHandHidden) {
  Start(Standard());
  Open();
  engine::SkinnedMeshRenderer* hand = Shop().previewWearTarget.Get();
  ASSERT_NE(hand, nullptr);
  EXPECT_TRUE(hand->gameObject().activeSelf());
  engine::GameObject* wear = Shop().activeWears.at(0).Get();
  ASSERT_NE(wear, nullptr);
  EXPECT_EQ(wear->transform().parent(), &hand->transform());
  EXPECT_EQ(wear->layer(), engine::Layers::kUI);
  const auto* fitted = wear->GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
  ASSERT_NE(fitted, nullptr);
  ASSERT_EQ(fitted->bones.size(), 1u);
  EXPECT_EQ(fitted->bones[0].Get(), hand->FindBone("Palm"));
  // The preview stage is far from the level, seen only by its own camera into a texture.
  EXPECT_GT(glm::length(hand->transform().position()), 5000.0f);
  EXPECT_TRUE(Shop().previewCamera->enabled());
  EXPECT_EQ(Shop().previewImage->texture, Shop().previewCamera->targetTexture);

  Shop().ChangeCategory(1, false);  // hats are items
  ASSERT_NE(Shop().activePreview.Get(), nullptr);
  EXPECT_FALSE(hand->gameObject().activeSelf());
  EXPECT_EQ(Shop().activePreview->layer(), engine::Layers::kUI);
  Shop().ChangeCategory(0, false);
  EXPECT_EQ(Shop().activePreview.Get(), nullptr);
  EXPECT_TRUE(hand->gameObject().activeSelf());

  Shop().ExitShop();
  EXPECT_FALSE(Shop().previewCamera->enabled());  // a closed shop draws nothing
}

// [SECTION] Page navigation
TEST_F(ShopScreenTest, ADragShorterThanTenUnitsSnapsBackAndAFastStepPastTenTurnsThePage) {
  Start(Standard());
  Open();
  eu::RectTransform& pages = *Shop().pagesRect;
  const auto& built = Shop().categories[0].pages;
  struct Step {
    float from, to;  // the scrolled x at the start and after the last drag step
    int page;        // the page on screen after the release
  };
  // Pages at 0, -930, -1860.
  const Step steps[] = {
      {0, -8, 0},           // less than 10: the nearest page
      {0, -12, 1},          // a step of 12 to the left: the next page
      {-930, -925, 1},      // 5 to the right: back to the same page
      {-930, -919, 0},      // 11 to the right: the previous page
      {-930, -1400, 2},     // one long step to the left: the next page
      {-1860, -1875, 2},    // past the last page: stays
      {-1860, -1300, 1},    // far right in one step: one page only
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.to));
    pages.SetAnchoredPosition(engine::Vec2(s.from, 0));
    Shop().currentPage = std::abs(s.from) < 1 ? 0 : (std::abs(s.from + 930) < 1 ? 1 : 2);
    Shop().OnFingerStartDrag();
    pages.SetAnchoredPosition(engine::Vec2(s.to, 0));
    Shop().OnFingerDrag();
    Shop().OnFingerRelease();
    Seconds(0.3);
    EXPECT_EQ(Shop().currentPage, s.page);
    EXPECT_FLOAT_EQ(pages.anchoredPosition().x, built[static_cast<size_t>(s.page)].pageUI->pagePosition);
  }
  // The direction comes from the last step alone: left then a small step back right snaps.
  pages.SetAnchoredPosition(engine::Vec2(0, 0));
  Shop().currentPage = 0;
  Shop().OnFingerStartDrag();
  pages.SetAnchoredPosition(engine::Vec2(-300, 0));
  Shop().OnFingerDrag();
  pages.SetAnchoredPosition(engine::Vec2(-295, 0));
  Shop().OnFingerDrag();
  Shop().OnFingerRelease();
  Seconds(0.3);
  EXPECT_EQ(Shop().currentPage, 0);
}

TEST_F(ShopScreenTest, AFingerDraggedAcrossThePagesTurnsOneAndTheDotsAndArrowsFollow) {
  Start(Standard());
  Open();
  const eu::RectTransform& view = *Shop().scroll->GetComponent<eu::RectTransform>();
  const engine::Vec2 c = view.ScreenRect().center();
  auto window = [](engine::Vec2 p) {
    return engine::Vec2(p.x, static_cast<float>(engine::Input::ScreenHeight()) - p.y);
  };
  EXPECT_FALSE(Shop().leftPageArrow->interactable);
  EXPECT_TRUE(Shop().rightPageArrow->interactable);
  engine::Input::BeginFrame();
  engine::Input::FeedPointerDown(window(c));
  Frames(1);
  for (int i = 1; i <= 6; ++i) {
    engine::Input::BeginFrame();
    engine::Input::FeedPointerMove(window(c - engine::Vec2(25.0f * static_cast<float>(i), 0)));
    Frames(1);
  }
  engine::Input::BeginFrame();
  engine::Input::FeedPointerUp(window(c - engine::Vec2(150, 0)));
  Frames(1);
  engine::Input::BeginFrame();
  Seconds(0.6);
  EXPECT_EQ(Shop().currentPage, 1);
  EXPECT_FLOAT_EQ(Shop().pagesRect->anchoredPosition().x,
                  Shop().categories[0].pages[1].pageUI->pagePosition);
  EXPECT_TRUE(Shop().toggles[1]->isOn());
  EXPECT_FALSE(Shop().toggles[0]->isOn());
  EXPECT_TRUE(Shop().leftPageArrow->interactable);
  EXPECT_TRUE(Shop().rightPageArrow->interactable);
  // The arrows: the right one to the last page, where it goes.
  Shop().rightPageArrow->Press();
  Seconds(0.5);
  EXPECT_EQ(Shop().currentPage, 2);
  EXPECT_FALSE(Shop().rightPageArrow->interactable);
  // The last page is Hidden: no purchase buttons, the locked text instead.
  EXPECT_FALSE(Shop().buttonGroup->interactable);
  EXPECT_FLOAT_EQ(Shop().lockedText->alpha(), 1.0f);
  EXPECT_EQ(Slot("moon").levelRequiredText->text(), "LVL10");
  EXPECT_FLOAT_EQ(Slot("moon").levelRequiredGroup->alpha(), 1.0f);
}

}  // namespace
