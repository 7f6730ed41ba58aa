// Fixture of the gift box tests: the game scene built by the program's own wiring
// (InstallScreens, InstallShop, InstallRewards) on a small content whose stages cycle through
// Default (id 1), Bonus (2), Boss (3) and Bonus (4); the shop's first category holds "plain"
// (worn by default) and the locked gloves "red", "blue", "green" and "gold". Rewarded videos
// wait for the test's answer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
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
#include "sdk/analytics/analytics.h"
#include "support/log_capture.h"
#include "tween/tween.h"

namespace gifttest {

namespace fs = std::filesystem;
using HC::Core::User;
using tiptoe::UIGift;

constexpr double kFrame = 1.0 / 60.0;

inline fs::path GiftDir() {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "rewards" / "Gift";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "game_gift_test-XXXXXX").string();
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

class GiftTest : public ::testing::Test {
 protected:
  GiftTest() {
    store_.Open(dir_.path());
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(GiftDir());
  }
  ~GiftTest() override {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
  }

  // The game scene at `stage` as the program builds it, with `coins` in the wallet.
  void Start(int stage, int coins = 500) {
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(GiftDir(), *content)) << logs.All();
    content->settings.enableBot = false;
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(GiftDir(), *catalogue_)) << logs.All();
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
    ASSERT_NE(tiptoe::UIManager::GetModule<UIGift>(), nullptr)
        << "the program's wiring builds no gift box";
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
    coinsBefore_ = Coins();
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
  // The video button as a player presses it.
  static void PressOpen() { Gift().adButton->button->Press(); }
  bool NextLevelStarted() const { return User::instance && User::instance->Id() != sceneBefore_; }

  static UIGift& Gift() { return *tiptoe::UIManager::GetModule<UIGift>(); }
  static int Coins() {
    const tiptoe::UserData* wallet = tiptoe::UserData::instance.Get();
    return wallet ? wallet->moneys : -1;
  }
  // The coins of the level's win and the finish screen before the continue.
  int coinsBefore() const { return coinsBefore_; }
  // The amount on the card: the number after "+".
  static int ShownAmount() {
    const std::string& text = Gift().rubiesText->text();
    EXPECT_FALSE(text.empty());
    if (text.empty() || text[0] != '+') return -1;
    return std::stoi(text.substr(1));
  }
  static float AlphaOf(tiptoe::UIScreen* screen) {
    const engine::ui::CanvasGroup* group = screen ? screen->canvas.Get() : nullptr;
    if (!group || !group->gameObject().activeSelf()) return -1.0f;  // hidden
    return group->alpha();
  }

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
  }

  TempDir dir_;
  engine::PrefsStore store_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::shared_ptr<tiptoe::ShopContent> catalogue_;
  engine::ObjectId sceneBefore_;
  int coinsBefore_ = 0;
};

}  // namespace gifttest
