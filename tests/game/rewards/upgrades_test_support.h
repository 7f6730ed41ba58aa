// Fixture of the upgrades and offline earnings tests: the game scene built by the program's own
// wiring (InstallScreens, InstallShop, InstallRewards) on the gift box's small content, with the
// saves the test writes before the scene starts. Rewarded videos wait for the test's answer.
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
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "support/log_capture.h"
#include "tween/tween.h"

namespace upgradestest {

namespace fs = std::filesystem;
using HC::Core::User;
using tiptoe::UpgradesUI;

constexpr double kFrame = 1.0 / 60.0;

inline fs::path ContentDir() {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "rewards" / "Gift";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "game_upgrades_test-XXXXXX").string();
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

class SceneTest : public ::testing::Test {
 protected:
  SceneTest() {
    store_.Open(dir_.path());
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(ContentDir());
  }
  ~SceneTest() override {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
  }

  // The game scene at stage 1 as the program builds it, with `coins` in the wallet; `tweak`
  // changes the content first.
  void Start(int coins = 0, const std::function<void(tiptoe::GameContent&)>& tweak = {}) {
    engine::Resources::SetContentDir(contentDir);
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(contentDir, *content)) << logs.All();
    content->settings.enableBot = false;
    if (tweak) tweak(*content);
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(contentDir, *catalogue_)) << logs.All();
    engine::Prefs::SetInt("Stage", 1);
    engine::Prefs::SetInt("moneys", coins);
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(catalogue_);
    tiptoe::InstallRewards();
    tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> done,
                                               std::string_view placement) {
      placements.emplace_back(placement);
      video = std::move(done);
    };
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime_->AdvanceFrames(1, kFrame);
  }

  void Seconds(double s) { runtime_->AdvanceSeconds(s, kFrame); }
  void Answer(bool watched) {
    ASSERT_TRUE(video) << "no video was asked for";
    std::function<void(bool)> done = std::move(video);
    video = nullptr;
    done(watched);
  }
  static int Coins() {
    const tiptoe::UserData* wallet = tiptoe::UserData::instance.Get();
    return wallet ? wallet->moneys : -1;
  }
  static UpgradesUI* Panel() { return tiptoe::UIManager::GetModule<UpgradesUI>(); }
  static engine::ui::Button* BuyButton(int i) {
    UpgradesUI* panel = Panel();
    if (!panel || i >= static_cast<int>(panel->slots.size())) return nullptr;
    tiptoe::UIUpgradeSlot* slot = panel->slots[static_cast<size_t>(i)].Get();
    return slot && slot->perfectButton ? slot->perfectButton->button.Get() : nullptr;
  }
  static std::string Text(const engine::Ref<engine::ui::Text>& text) {
    return text ? text->text() : std::string("<none>");
  }

  // The small content; the game's own where a real hand is needed.
  fs::path contentDir = ContentDir();
  static fs::path ShippedContentDir() {
    return fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";
  }
  testsupport::LogCapture logs;
  std::vector<std::string> placements;
  std::function<void(bool)> video;
  engine::Runtime& runtime() { return *runtime_; }

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
  }

  TempDir dir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::shared_ptr<tiptoe::ShopContent> catalogue_;
};

}  // namespace upgradestest
