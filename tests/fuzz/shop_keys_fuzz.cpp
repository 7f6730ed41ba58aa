// The shop's saved keys on any text: a game scene starts and preloads its shop from them without
// crashing. The input is cut at '\n' into the owned skins, page prices, videos watched and the
// selected skin of each category in turn.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"

namespace {

// A game scene of the test catalogue with the screens and the shop, on a store that is never
// opened (memory only). Made and taken down for each input, as the shop's tests do: a scene left
// standing would meet the engine's statics already destroyed at exit.
class World {
 public:
  World() {
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    const std::string catalogue = std::string(TIPTOE_TEST_CONTENT_DIR) + "/game/shop/Catalogue";
    engine::Resources::SetContentDir(catalogue);
    content_ = std::make_shared<tiptoe::GameContent>();
    shop_ = std::make_shared<tiptoe::ShopContent>();
    if (!tiptoe::LoadContent(catalogue, *content_) || !tiptoe::LoadShopContent(catalogue, *shop_))
      __builtin_trap();  // the harness itself is broken
    content_->settings.enableBot = false;
  }
  ~World() {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
  }
  engine::PrefsStore& store() { return store_; }
  void StartGame() {
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(shop_);
    tiptoe::RegisterScenes(content_);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    runtime_->AdvanceFrames(1, 1.0 / 60.0);
  }

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
  }
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::shared_ptr<tiptoe::GameContent> content_;
  std::shared_ptr<tiptoe::ShopContent> shop_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr const char* kCategories[] = {"GLOVES", "JEWELS", "RIDERS"};
  static constexpr const char* kPrefixes[] = {
      tiptoe::UIShop::kShopDataKey, tiptoe::UIShop::kPricesKey, tiptoe::UIShop::kVideosKey,
      tiptoe::UIShop::kSelectedKey};
  static const bool quiet = [] {
    engine::SetLogSink([](std::string_view) {});  // a bad key is logged, at every input
    return true;
  }();
  (void)quiet;
  World world;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < 12 && !rest.empty(); ++i) {
    const size_t cut = rest.find('\n');
    const std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    world.store().SetString(std::string(kPrefixes[i % 4]) + kCategories[i / 4], piece);
  }
  world.StartGame();
  return 0;
}
