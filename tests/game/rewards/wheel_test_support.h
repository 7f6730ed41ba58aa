// Fixture of the fortune wheel and roulette tests: the game scene built by the program's own
// wiring (InstallScreens, InstallShop, InstallRewards) on a small content of plain stages (no
// bonus, so no gift box before the roulette); the shop's first category holds "plain" (worn by
// default) and the locked gloves "red", "blue", "green" and "gold", its second the owned "ring"
// and the locked "nail" and "duck". The wheel has four quarter sectors (Gold 120, Ruby 7,
// Character, Board); the roulette "Gold Coins" 5..9, "Gems" 3, the skins "red" and "plain".
// Rewarded videos wait for the test's answer; the wheel's clock is the test's.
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
#include "engine/random/random.h"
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

namespace wheeltest {

namespace fs = std::filesystem;
using HC::Core::User;

constexpr double kFrame = 1.0 / 60.0;
// 2027-01-02 12:00:00 UTC.
constexpr double kNoon = 1798891200.0;
constexpr double kDay = 86400.0;

inline fs::path WheelDir() {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "rewards" / "Wheel";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "game_wheel_test-XXXXXX").string();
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

class WheelSceneTest : public ::testing::Test {
 protected:
  WheelSceneTest() {
    store_.Open(dir_.path());
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(WheelDir());
    tiptoe::UIFortuneWheel::clock = [this] { return now; };
  }
  ~WheelSceneTest() override {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
  }

  // The game scene at `stage` as the program builds it, with `coins` in the wallet.
  void Start(int stage, int coins = 500) {
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(WheelDir(), *content)) << logs.All();
    content->settings.enableBot = false;
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(WheelDir(), *catalogue_)) << logs.All();
    engine::Prefs::SetInt("Stage", stage);
    engine::Prefs::SetInt("moneys", coins);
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

  // Won (by the bot, when asked); the finish screen's continue runs the after-level chain.
  void WinAndContinue(bool botWins = false) {
    User::instance->RunGame();
    if (botWins) tiptoe::GameManager::instance->botWinned = true;
    User::instance->Win();
    Seconds(2.5 + 1.6);
    auto* finish = tiptoe::UIManager::GetModule<tiptoe::UIFinish>();
    ASSERT_NE(finish, nullptr);
    ASSERT_TRUE(finish->isShown());
    sceneBefore_ = User::instance->Id();
    finish->Complete();
    runtime_->AdvanceFrames(1, kFrame);
  }

  void Seconds(double s) { runtime_->AdvanceSeconds(s, kFrame); }
  void Answer(bool watched) {
    ASSERT_TRUE(video) << "no video was asked for";
    std::function<void(bool)> done = std::move(video);
    video = nullptr;
    done(watched);
  }
  bool NextLevelStarted() const { return User::instance && User::instance->Id() != sceneBefore_; }

  static tiptoe::UIFortuneWheel& Wheel() {
    return *tiptoe::UIManager::GetModule<tiptoe::UIFortuneWheel>();
  }
  static tiptoe::UIRoulette& Roulette() { return *tiptoe::UIManager::GetModule<tiptoe::UIRoulette>(); }
  static tiptoe::UIShop& Shop() { return *tiptoe::UIManager::GetModule<tiptoe::UIShop>(); }
  static int Coins() {
    const tiptoe::UserData* wallet = tiptoe::UserData::instance.Get();
    return wallet ? wallet->GetMoneys(false, tiptoe::MoneyType::MainCurrency) : -1;
  }
  static int Gems() {
    const tiptoe::UserData* wallet = tiptoe::UserData::instance.Get();
    return wallet ? wallet->GetMoneys(false, tiptoe::MoneyType::SecondoryCurrency) : -1;
  }
  static bool Owned(const std::string& skin) {
    const tiptoe::UIShopSlot* slot = Shop().GetItemSlot(skin);
    return slot && slot->item && slot->item->unlocked;
  }

  double now = kNoon;
  testsupport::LogCapture logs;
  std::vector<std::string> placements;
  std::function<void(bool)> video;

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
    engine::SystemRandom::SeedUnseeded(std::nullopt);
  }

  TempDir dir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::shared_ptr<tiptoe::ShopContent> catalogue_;
  engine::ObjectId sceneBefore_;
};

}  // namespace wheeltest
