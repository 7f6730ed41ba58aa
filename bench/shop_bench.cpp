// The shop at the start of every level and when it opens, in a running game scene with the
// screens, for the shipped catalogue:
// - the preload: Configure and PreloadAllCategories on a freshly built shop screen (the page
//   build, the saved keys read, every category's selection raised and saved). Target: median at
//   most 10 ms. And the same preload reading ten megabytes of commas from every saved key, which
//   must stay a single pass;
// - opening the preloaded shop: Show (the group activates, the first category's pages come on
//   with their slots' pop-in, the tabs, dots, buttons and the worn skin's 3D preview are set) and
//   the layout of what came on. Target: at most 5 ms headless. The whole first frame with the
//   shop open is measured beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/audio/audio.h"
#include "engine/base/base.h"
#include "engine/physics/physics.h"
#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/shop/shop_internal.h"
#include "game/ui/ui.h"
#include "sdk/attribution/attribution.h"
#include "tween/tween.h"

namespace {

namespace fs = std::filesystem;


// A running game scene with the screens and the shop, on a saved store in a fresh directory.
class ShopWorld {
 public:
  explicit ShopWorld(benchmark::State& state) {
    engine::SetLogSink([](std::string_view) {});
    std::string pattern = (fs::temp_directory_path() / "shop_bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dataDir_ = pattern;
    store_.Open(dataDir_);
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::Hooks() = {};
    // What the program registers before it reads its content.
    engine::RegisterRenderComponents();
    engine::RegisterAudioComponents();
    engine::ui::RegisterUiComponents();
    sdk::RegisterSdkComponents();
    engine::RegisterPhysicsComponents();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    const fs::path dir = TIPTOE_CONTENT_DIR;
    auto content = std::make_shared<tiptoe::GameContent>();
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    if (!tiptoe::LoadContent(dir, *content) || !tiptoe::LoadShopContent(dir, *catalogue_)) {
      state.SkipWithError("content refused");
      return;
    }
    content->settings.enableBot = false;
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::InstallShop(catalogue_);
    tiptoe::RegisterScenes(content);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    runtime_->AdvanceFrames(2, 1.0 / 60.0);
    ok_ = tiptoe::UIManager::instance && tiptoe::UIManager::instance->mainCanvas;
    if (!ok_) state.SkipWithError("no screens");
  }
  ~ShopWorld() {
    runtime_.reset();
    tiptoe::Hooks() = {};
    engine::Prefs::Install(nullptr);
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
    engine::SetLogSink({});
  }

  bool ok() const { return ok_; }
  // The scene's own shop, preloaded as the level started.
  tiptoe::UIShop* shop() const {
    tiptoe::UIShop* s = tiptoe::UIManager::GetModule<tiptoe::UIShop>();
    return s && s->shopFullyLoaded ? s : nullptr;
  }
  void Frame() { runtime_->AdvanceFrames(1, 1.0 / 60.0); }
  tiptoe::UIShop& NewShop() {
    return tiptoe::shop_internal::BuildShopScreen(
        &tiptoe::UIManager::instance->mainCanvas->transform());
  }
  const tiptoe::ShopContent& catalogue() const { return *catalogue_; }
  int categories() const { return static_cast<int>(catalogue_->categories.size()); }
  int skins() const { return static_cast<int>(catalogue_->items.size()); }

 private:
  fs::path dataDir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::shared_ptr<tiptoe::ShopContent> catalogue_;
  bool ok_ = false;
};

void Preload(benchmark::State& state, bool damaged) {
  ShopWorld world(state);
  if (!world.ok()) return;
  const std::string commas(size_t{10} << 20, ',');
  for (auto _ : state) {
    state.PauseTiming();
    if (damaged)
      for (const tiptoe::ShopCategoryContent& c : world.catalogue().categories)
        for (const char* key : {tiptoe::UIShop::kShopDataKey, tiptoe::UIShop::kSelectedKey,
                                tiptoe::UIShop::kPricesKey, tiptoe::UIShop::kVideosKey})
          engine::Prefs::SetString(key + c.categoryName, commas);
    tiptoe::UIShop& shop = world.NewShop();
    state.ResumeTiming();
    shop.Configure(world.catalogue());
    shop.PreloadAllCategories(5);
    state.PauseTiming();
    benchmark::DoNotOptimize(shop.shopFullyLoaded);
    engine::DestroyImmediate(&shop.gameObject());
    tween::KillAll();
    state.ResumeTiming();
  }
  state.counters["categories"] = world.categories();
  state.counters["skins"] = world.skins();
}

void BM_ShopPreloadAllCategories(benchmark::State& state) { Preload(state, false); }
BENCHMARK(BM_ShopPreloadAllCategories)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ShopPreloadWithTenMegabytesOfCommasInEveryKey(benchmark::State& state) {
  Preload(state, true);
}
BENCHMARK(BM_ShopPreloadWithTenMegabytesOfCommasInEveryKey)->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ShopOpen(benchmark::State& state) {
  ShopWorld world(state);
  tiptoe::UIShop* shop = world.shop();
  if (!shop) return state.SkipWithError("no preloaded shop");
  int opened = 0;
  for (auto _ : state) {
    shop->Show();
    engine::ui::UpdateLayout();
    state.PauseTiming();
    opened += shop->isShown() && shop->activeWears.size() > 0 ? 1 : 0;
    shop->ExitShop();
    world.Frame();  // the replaced previews are destroyed at the end of a frame
    state.ResumeTiming();
  }
  state.counters["slots"] = static_cast<double>(shop->GetAllSlots().size());
  state.counters["opened"] = benchmark::Counter(opened, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShopOpen)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ShopOpenWithItsFirstFrame(benchmark::State& state) {
  ShopWorld world(state);
  tiptoe::UIShop* shop = world.shop();
  if (!shop) return state.SkipWithError("no preloaded shop");
  for (auto _ : state) {
    shop->Show();
    world.Frame();
    state.PauseTiming();
    shop->ExitShop();
    world.Frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShopOpenWithItsFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
