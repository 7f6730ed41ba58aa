// The fortune wheel and the roulette in a running game scene on the shipped content: one frame
// with the wheel spinning under its flapping pointer (the spin made long, so that every frame
// measured is a spinning one), and one with the roulette's strip scrolling. Target for the
// wheel: median at most 0.5 ms headless (Release).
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

class SpinWorld {
 public:
  explicit SpinWorld(benchmark::State& state) {
    engine::SetLogSink([](std::string_view) {});
    std::string pattern = (fs::temp_directory_path() / "rewards_bench-XXXXXX").string();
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
    engine::Prefs::SetInt("Stage", 10);
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::InstallShop(catalogue);
    tiptoe::InstallRewards();
    tiptoe::RegisterScenes(content);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    runtime_->AdvanceFrames(2, 1.0 / 60.0);
    ok_ = tiptoe::UIManager::GetModule<tiptoe::UIFortuneWheel>() &&
          tiptoe::UIManager::GetModule<tiptoe::UIRoulette>();
    if (!ok_) state.SkipWithError("no wheel or roulette");
  }
  ~SpinWorld() {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
    engine::SetLogSink({});
  }

  bool ok() const { return ok_; }
  void Frames(int n) { runtime_->AdvanceFrames(n, 1.0 / 60.0); }
  static tiptoe::UIFortuneWheel& Wheel() {
    return *tiptoe::UIManager::GetModule<tiptoe::UIFortuneWheel>();
  }
  static tiptoe::UIRoulette& Roulette() { return *tiptoe::UIManager::GetModule<tiptoe::UIRoulette>(); }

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

void BM_WheelFrameSpinning(benchmark::State& state) {
  SpinWorld world(state);
  if (!world.ok()) return;
  tiptoe::UIFortuneWheel& wheel = SpinWorld::Wheel();
  // A spin long enough for every measured frame, at about ten turns a second.
  wheel.spinsCount = 20000;
  wheel.spinDuration = 2000.0f;
  wheel.OpenWheelNotInstant();
  world.Frames(60);  // opened and settled
  wheel.SpinWheel();
  world.Frames(30);
  if (!wheel.spinning()) {
    state.SkipWithError("the wheel did not spin");
    return;
  }
  for (auto _ : state) world.Frames(1);
  state.counters["hapticPulses"] = wheel.hapticPulses();
}
BENCHMARK(BM_WheelFrameSpinning)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RouletteFrameScrolling(benchmark::State& state) {
  SpinWorld world(state);
  if (!world.ok()) return;
  tiptoe::UIRoulette& roulette = SpinWorld::Roulette();
  // A scroll long enough for every measured frame, near one slot step a frame.
  roulette.spinTime = 2000.0f;
  roulette.spinElements = 100000;
  roulette.Show();
  world.Frames(30);
  if (!roulette.started()) {
    state.SkipWithError("the roulette did not start");
    return;
  }
  roulette.tapButton->Press();
  world.Frames(120);  // past the burst, the strip scrolling
  for (auto _ : state) world.Frames(1);
  state.counters["slotSteps"] = roulette.lastSpin / tiptoe::UIRoulette::kSlotStep;
}
BENCHMARK(BM_RouletteFrameScrolling)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
