// The lottery open in a running game scene on the shipped content: one frame with the drum
// turning and every ball of the locked gloves tumbling in it as bodies (physics, tweens, the
// screens' layout, the null renderer). Target: median at most 1 ms headless. A frame of the
// same scene with the lottery closed is measured beside it.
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

class LotteryWorld {
 public:
  explicit LotteryWorld(benchmark::State& state) {
    engine::SetLogSink([](std::string_view) {});
    std::string pattern = (fs::temp_directory_path() / "lottery_bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dataDir_ = pattern;
    store_.Open(dataDir_);
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    ResetStatics();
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
    engine::Prefs::SetInt("Stage", 8);
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::InstallShop(catalogue);
    tiptoe::InstallRewards();
    tiptoe::RegisterScenes(content);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    runtime_->AdvanceFrames(2, 1.0 / 60.0);
    ok_ = tiptoe::UIManager::GetModule<tiptoe::UILottery>() != nullptr;
    if (!ok_) state.SkipWithError("no lottery");
  }
  ~LotteryWorld() {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
    engine::SetLogSink({});
  }

  bool ok() const { return ok_; }
  void Frames(int n) { runtime_->AdvanceFrames(n, 1.0 / 60.0); }
  static tiptoe::UILottery& Lottery() { return *tiptoe::UIManager::GetModule<tiptoe::UILottery>(); }

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
  }
  fs::path dataDir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  bool ok_ = false;
};

void Frame(benchmark::State& state, bool open) {
  LotteryWorld world(state);
  if (!world.ok()) return;
  if (open) {
    LotteryWorld::Lottery().Show();
    world.Frames(60);  // the cover has faded and the balls are tumbling
    if (!LotteryWorld::Lottery().isShown()) {
      state.SkipWithError("the lottery did not open");
      return;
    }
  }
  for (auto _ : state) world.Frames(1);
  int awake = 0;
  for (const engine::GameObject* ball : LotteryWorld::Lottery().ShownBalls())
    if (const auto* body = ball->GetComponent<engine::Rigidbody>(); body && !body->IsSleeping())
      ++awake;
  state.counters["balls"] = static_cast<double>(LotteryWorld::Lottery().ShownBalls().size());
  state.counters["awake"] = awake;  // still tumbling at the end, not asleep on the floor
  state.counters["physicsSteps"] = static_cast<double>(engine::Physics::stepCount());
}

void BM_LotteryFrameWithTumblingBalls(benchmark::State& state) {
  Frame(state, true);
}
BENCHMARK(BM_LotteryFrameWithTumblingBalls)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_LotteryFrameClosed(benchmark::State& state) {
  Frame(state, false);
}
BENCHMARK(BM_LotteryFrameClosed)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
