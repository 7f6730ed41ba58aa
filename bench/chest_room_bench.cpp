// The chest room when a won level opens it, in a running game scene with the screens, the shop
// and the rewards on the shipped content: OpenChestRoom with the visit's best prize drawn from
// the shop (the reset of nine chests, their entry tweens, the keys, the best prize's preview) and
// the layout of what came on. Target: at most 5 ms headless. The whole first frame with the room
// open is measured beside it.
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
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "sdk/attribution/attribution.h"
#include "tween/tween.h"

namespace {

namespace fs = std::filesystem;

class ChestRoomWorld {
 public:
  explicit ChestRoomWorld(benchmark::State& state) {
    engine::SetLogSink([](std::string_view) {});
    std::string pattern = (fs::temp_directory_path() / "chest_room_bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dataDir_ = pattern;
    store_.Open(dataDir_);
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    Reset();
    engine::RegisterRenderComponents();
    engine::RegisterAudioComponents();
    engine::ui::RegisterUiComponents();
    sdk::RegisterSdkComponents();
    engine::RegisterPhysicsComponents();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    const fs::path dir = TIPTOE_CONTENT_DIR;
    auto content = std::make_shared<tiptoe::GameContent>();
    auto catalogue = std::make_shared<tiptoe::ShopContent>();
    if (!tiptoe::LoadContent(dir, *content) || !tiptoe::LoadShopContent(dir, *catalogue)) {
      state.SkipWithError("content refused");
      return;
    }
    content->settings.enableBot = false;
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::InstallShop(catalogue);
    tiptoe::InstallRewards();
    tiptoe::RegisterScenes(content);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    runtime_->AdvanceFrames(2, 1.0 / 60.0);
    if (!room()) state.SkipWithError("no chest room");
  }
  ~ChestRoomWorld() {
    runtime_.reset();
    Reset();
    engine::Prefs::Install(nullptr);
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
    engine::SetLogSink({});
  }

  static tiptoe::UIChestRoom* room() { return tiptoe::UIManager::GetModule<tiptoe::UIChestRoom>(); }
  void Seconds(double s) { runtime_->AdvanceSeconds(s, 1.0 / 60.0); }
  void Frame() { runtime_->AdvanceFrames(1, 1.0 / 60.0); }

 private:
  static void Reset() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
    tiptoe::GameplayHooksRef() = {};
  }
  fs::path dataDir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

void Open(benchmark::State& state, bool withFrame) {
  ChestRoomWorld world(state);
  tiptoe::UIChestRoom* room = world.room();
  if (!room) return;
  int opened = 0;
  for (auto _ : state) {
    room->OpenChestRoom(tiptoe::UIChestRoom::PickBestTreasure());
    if (withFrame) {
      world.Frame();
    } else {
      engine::ui::UpdateLayout();
    }
    state.PauseTiming();
    opened += room->isOpen() ? 1 : 0;
    room->CloseChestRoom();
    world.Seconds(0.6);  // the fade out ends and the group goes
    state.ResumeTiming();
  }
  state.counters["opened"] = benchmark::Counter(opened, benchmark::Counter::kAvgIterations);
}

void BM_ChestRoomOpen(benchmark::State& state) { Open(state, false); }
BENCHMARK(BM_ChestRoomOpen)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ChestRoomOpenWithItsFirstFrame(benchmark::State& state) { Open(state, true); }
BENCHMARK(BM_ChestRoomOpenWithItsFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
