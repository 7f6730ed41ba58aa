// A running game scene on the shipped content, with the screens, the shop and the rewards
// installed and the bot off, saving into a temporary folder: the world of the benchmarks of the
// screens that follow a level. Nothing is logged while it lives.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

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

namespace benchworld {

class GameSceneWorld {
 public:
  // `name` names the temporary folder; `stage` > 0 is the saved stage the scene opens on.
  GameSceneWorld(benchmark::State& state, const std::string& name, int stage = 0) {
    namespace fs = std::filesystem;
    engine::SetLogSink([](std::string_view) {});
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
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
    if (stage > 0) engine::Prefs::SetInt("Stage", stage);
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::InstallShop(catalogue);
    tiptoe::InstallRewards();
    tiptoe::RegisterScenes(content);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    Frames(2);
    ok_ = true;
  }
  ~GameSceneWorld() {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
    engine::SetLogSink({});
  }
  GameSceneWorld(const GameSceneWorld&) = delete;
  GameSceneWorld& operator=(const GameSceneWorld&) = delete;

  // The content loaded and the scene runs.
  bool ok() const { return ok_; }
  void Frames(int n) { runtime_->AdvanceFrames(n, 1.0 / 60.0); }
  void Seconds(double s) { runtime_->AdvanceSeconds(s, 1.0 / 60.0); }

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
    tiptoe::GameplayHooksRef() = {};
  }
  std::filesystem::path dataDir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  bool ok_ = false;
};

}  // namespace benchworld
