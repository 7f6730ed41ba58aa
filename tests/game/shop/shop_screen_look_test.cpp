// Pictures of the shop screen through the real renderer, for looking at them: every category with
// its preview, a purchase's sweep and burst, a video skin's offer and a page without purchases.
// Runs only when TIPTOE_SCREENS_PREVIEW names a directory and a display is available (xvfb-run).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/physics/physics.h"
#include "engine/platform/platform.h"
#include "engine/prefs/prefs.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "sdk/attribution/attribution.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

fs::path ShopContentDir() {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";
}

class ShopLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("TIPTOE_SCREENS_PREVIEW");
    if (!dir || !*dir) GTEST_SKIP() << "set TIPTOE_SCREENS_PREVIEW to a directory to take pictures";
    out_ = dir;
    fs::create_directories(out_);
    std::string pattern = (fs::temp_directory_path() / "shop_look_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) FAIL() << "mkdtemp: " << std::strerror(errno);
    dataDir_ = pattern;
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(dataDir_);
    engine::Prefs::Install(store_.get());
    runtime_ = std::make_unique<engine::Runtime>();
    engine::WindowDef def;
    def.width = 540;
    def.height = 960;
    def.vsync = false;
    platform_ = engine::Platform::OpenWindow(def);
    if (!platform_) GTEST_SKIP() << "no display";
    graphics_ = engine::Graphics::Create(*platform_);
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
    engine::RegisterRenderComponents();
    engine::RegisterAudioComponents();
    engine::ui::RegisterUiComponents();
    sdk::RegisterSdkComponents();
    engine::RegisterPhysicsComponents();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
  }
  void TearDown() override {
    graphics_.reset();
    platform_.reset();
    runtime_.reset();
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
    engine::Prefs::Install(nullptr);
    store_.reset();
    std::error_code ec;
    if (!dataDir_.empty()) fs::remove_all(dataDir_, ec);
  }

  void StartGame(int coins) {
    engine::Prefs::SetInt("moneys", coins);
    const fs::path dir = ShopContentDir();
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(dir, *content));
    content->settings.enableBot = false;
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(dir, *catalogue_)) << logs.All();
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(catalogue_);
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime_->AdvanceFrames(1, 1.0 / 60);
  }
  void Seconds(double s) { runtime_->AdvanceSeconds(s, 1.0 / 60); }
  void Shot(const std::string& name) {
    runtime_->AdvanceFrames(1, 1.0 / 60);
    ASSERT_TRUE(graphics_->Screenshot(out_ / (name + ".png")));
    platform_->Present();
  }
  static tiptoe::UIShop& Shop() { return *tiptoe::UIManager::GetModule<tiptoe::UIShop>(); }

  testsupport::LogCapture logs;

 private:
  fs::path out_, dataDir_;
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::unique_ptr<engine::Platform> platform_;
  std::unique_ptr<engine::Graphics> graphics_;
  std::shared_ptr<tiptoe::ShopContent> catalogue_;
};

TEST_F(ShopLookTest, TheShopIsDrawnForLooking) {
  StartGame(5000);
  Seconds(1.0);
  Shot("shop_start_button");
  Shop().Show();
  Seconds(1.0);
  for (size_t c = 0; c < Shop().categories.size(); ++c) {
    if (Shop().categories[c].disabled()) continue;
    Shop().ChangeCategory(static_cast<int>(c), false);
    Seconds(1.0);
    Shot("shop_category_" + std::to_string(c));
    // Another skin of the category in the preview, as a video skin's offer shows it.
    const std::vector<tiptoe::UIShopSlot*> slots = Shop().GetPageSlots(static_cast<int>(c), 0);
    if (slots.size() > 2) {
      Shop().Previews(slots[2]);
      Seconds(0.5);
      Shot("shop_category_" + std::to_string(c) + "_preview");
    }
  }
  Shop().ChangeCategory(0, false);
  Seconds(0.8);
  Shop().Buy();
  Seconds(0.6);
  Shot("shop_sweep");
  Seconds(4.4);  // the sweep of a full page is up to 2 s of ramp and one more round
  Shot("shop_bought");
  // A video skin's offer, and a page of the category without purchases, wherever they are.
  for (tiptoe::UIShopSlot* slot : Shop().GetAllSlots())
    if (slot->item->onlyForVideo && !slot->item->unlocked) {
      Shop().ChangeCategory(Shop().GetItemCategoryIndex(slot->item->name), false);
      Seconds(0.6);
      for (size_t p = 0; p < Shop().GetActualCategory()->pages.size(); ++p)
        if (Shop().GetActualCategory()->pages[p].pageUI.Get() == slot->page.Get())
          Shop().SwipePage(static_cast<int>(p));
      Seconds(0.6);
      Shop().VideoPreviewSelect(slot);
      Seconds(0.8);
      Shot("shop_video_offer");
      break;
    }
  for (size_t c = 0; c < Shop().categories.size(); ++c)
    for (size_t p = 0; p < Shop().categories[c].pages.size(); ++p)
      if (const auto* page = Shop().categories[c].pages[p].content;
          page && page->buttonsType == tiptoe::ButtonsType::Hidden) {
        Shop().ChangeCategory(static_cast<int>(c), false);
        Seconds(0.6);
        Shop().SwipePage(static_cast<int>(p));
        Seconds(0.8);
        Shot("shop_hidden_page");
        return;
      }
}

}  // namespace
