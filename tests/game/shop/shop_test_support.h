// Shared fixture of the shop tests: a runtime, a preference store in a fresh directory, the
// statics of the core, the screens and the shop reset, the log captured; the game scene is
// started on a small test catalogue through the program's own wiring (InstallScreens, then
// InstallShop), so the shop is preloaded by the level's start as in the game.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "sdk/analytics/analytics.h"
#include "tween/tween.h"
#include "support/log_capture.h"

namespace shoptest {

namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;

inline fs::path LayoutDir(const std::string& name) {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "shop" / name;
}
inline fs::path CatalogueDir() { return LayoutDir("Catalogue"); }

using LogCapture = ::testsupport::LogCapture;

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ShopTest : public ::testing::Test {
 protected:
  ShopTest() : dataDir_("game_shop_test") {
    sdk::AnalyticsReported() += reported_;
    OpenStore();
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    engine::Resources::SetContentDir(CatalogueDir());
  }

  ~ShopTest() override {
    sdk::AnalyticsReported() -= reported_;
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
    store_.reset();
  }

  engine::Runtime& runtime() { return *runtime_; }

  // The test catalogue, loaded and checked; `change` may alter it before the shop is installed.
  std::shared_ptr<tiptoe::ShopContent> LoadCatalogue(
      const std::function<void(tiptoe::ShopContent&)>& change = {}) {
    auto shop = std::make_shared<tiptoe::ShopContent>();
    EXPECT_TRUE(tiptoe::LoadShopContent(CatalogueDir(), *shop)) << logs.All();
    if (change) change(*shop);
    return shop;
  }

  // The game scene at `stage` with the screens and the shop, started (its first frame has run,
  // so the shop is preloaded). Saved keys set before this are what the level reads.
  void StartGame(int stage = 1, const std::function<void(tiptoe::ShopContent&)>& change = {}) {
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(CatalogueDir(), *content)) << logs.All();
    content->settings.enableBot = false;
    catalogue_ = LoadCatalogue(change);
    engine::Prefs::SetInt("Stage", stage);
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(catalogue_);
    // Seen before the level's preload runs, like the player's hand that subscribes at creation.
    tiptoe::Hooks().preloadShop = [this, preload = tiptoe::Hooks().preloadShop](int stageNumber) {
      if (tiptoe::UIShop* shop = tiptoe::UIManager::GetModule<tiptoe::UIShop>()) {
        shop->onItemSelected().Add(
            engine::Callback<std::shared_ptr<const HC::Core::ISkin>, int>(
                shop, [this](std::shared_ptr<const HC::Core::ISkin> skin, int category) {
                  selections.push_back((skin ? skin->GetName() : "<null>") + "@" +
                                       std::to_string(category));
                }));
        preloadedAt.push_back(stageNumber);
      }
      if (preload) preload(stageNumber);
    };
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime_->AdvanceFrames(1, kFrame);
    ASSERT_NE(tiptoe::UIManager::GetModule<tiptoe::UIShop>(), nullptr);
  }

  // The next level: the session restarts and the new scene's shop is preloaded anew.
  void NextLevel() {
    HC::Core::User::instance->Restart();
    runtime_->AdvanceFrames(2, kFrame);
  }

  static tiptoe::UIShop& Shop() { return *tiptoe::UIManager::GetModule<tiptoe::UIShop>(); }
  // The slot of a skin of a loaded category; a test fails without one.
  static tiptoe::UIShopSlot* Slot(const std::string& name) {
    tiptoe::UIShopSlot* slot = Shop().GetItemSlot(name);
    if (!slot) ADD_FAILURE() << "no slot holds \"" << name << "\"";
    return slot;
  }
  static const tiptoe::UIShopItem& Skin(const std::string& name) {
    static const tiptoe::UIShopItem none;
    const tiptoe::UIShopSlot* slot = Slot(name);
    return slot ? *slot->item : none;
  }
  static std::vector<std::string> Names(const std::vector<tiptoe::UIShopSlot*>& slots) {
    std::vector<std::string> out;
    for (const tiptoe::UIShopSlot* s : slots) out.push_back(s ? s->item->name : "<null>");
    return out;
  }

  static std::string Saved(const std::string& key) {
    return engine::Prefs::GetString(key, "<absent>");
  }
  // What reached the file, through a second store on the same directory.
  std::string Stored(const std::string& key) {
    engine::PrefsStore reader;
    reader.Open(dataDir_.path());
    return reader.GetString(key, "<absent>");
  }

  // Every analytics report "event/skin_name/skin_rarity/unlock_type" of skin unlocks (values as
  // the sender normalises them).
  std::vector<std::string> Unlocks() const {
    std::vector<std::string> out;
    for (const sdk::AnalyticsRecord& r : reports_)
      if (r.event == "skin_unlock")
        out.push_back(Text(r.params, "skin_type") + "/" + Text(r.params, "skin_name") + "/" +
                      Text(r.params, "skin_rarity") + "/" + Text(r.params, "unlock_type"));
    return out;
  }
  static std::string Text(const sdk::EventParams& p, std::string_view key) {
    const sdk::ParamValue* v = p.Find(key);
    if (!v) return "<absent>";
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return "<not text>";
  }

  // Lines the catalogue's state logged (its saved keys, selection and set-up).
  int StateLogLines() const {
    int n = 0;
    for (const char* prefix : {"SHOP: ShopData", "SHOP: SelectedShopSkin_", "SHOP: SelectItem",
                               "SHOP: Configure"})
      n += logs.Count(prefix);
    return n;
  }

  LogCapture logs;
  // Every selection the shop raised since the game started, as "name@category", and the stage
  // numbers the shop was preloaded with.
  std::vector<std::string> selections;
  std::vector<int> preloadedAt;
  std::shared_ptr<tiptoe::ShopContent> catalogue_;

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
  }
  void OpenStore() {
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(dataDir_.path());
    engine::Prefs::Install(store_.get());
  }

  TempDir dataDir_;
  std::vector<sdk::AnalyticsRecord> reports_;
  engine::Callback<const sdk::AnalyticsRecord&> reported_{
      [this](const sdk::AnalyticsRecord& r) { reports_.push_back(r); }};
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

}  // namespace shoptest
