// Shared fixture of the lottery tests: a runtime, a preference store in a fresh directory, the
// statics reset, the log captured; the game scene is started through the program's wiring
// (InstallScreens, InstallShop, InstallRewards) on a small catalogue whose first category holds
// "plain" (worn by default) and the locked gloves "red", "blue", "green" and "gold".
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "sdk/analytics/analytics.h"
#include "support/log_capture.h"
#include "tween/tween.h"

namespace lotterytest {

namespace fs = std::filesystem;
using HC::Core::TimeManager;
using HC::Core::User;
using tiptoe::UILottery;

inline constexpr double kFrame = 1.0 / 60.0;
inline const std::set<std::string> kGloves = {"red", "blue", "green", "gold"};

inline fs::path LotteryDir() {
  return fs::path(TIPTOE_TEST_CONTENT_DIR) / "game" / "rewards" / "Lottery";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "game_lottery_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class LotteryTest : public ::testing::Test {
 protected:
  LotteryTest() {
    sdk::AnalyticsReported() += reported_;
    store_.Open(dir_.path());
    engine::Prefs::Install(&store_);
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(LotteryDir());
  }
  ~LotteryTest() override {
    sdk::AnalyticsReported() -= reported_;
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
  }

  // The game scene at `stage` as the program builds it; `owned` gloves are saved as bought.
  void Start(int stage, const std::set<std::string>& owned = {}) {
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(LotteryDir(), *content)) << logs.All();
    content->settings.enableBot = false;
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(LotteryDir(), *catalogue_)) << logs.All();
    engine::Prefs::SetInt("Stage", stage);
    std::string saved = "plain,";
    for (const std::string& name : owned) saved += name + ",";
    engine::Prefs::SetString("ShopData_GLOVES", saved);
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
    ASSERT_NE(tiptoe::UIManager::GetModule<UILottery>(), nullptr)
        << "the program's wiring builds no lottery";
  }

  // Won (by the bot, when asked), then the finish screen's continue runs the after-level chain.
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
  engine::Runtime& runtime() { return *runtime_; }
  void Answer(bool watched) {
    ASSERT_TRUE(video) << "no video was asked for";
    std::function<void(bool)> done = std::move(video);
    video = nullptr;
    done(watched);
  }
  // The draw button as a player presses it, and the video's answer.
  void Draw(bool watched) {
    Lottery().adButton->button->Press();
    Answer(watched);
  }
  // The level after this one has started (the chain went on to the next level).
  bool NextLevelStarted() const { return User::instance && User::instance->Id() != sceneBefore_; }

  static UILottery& Lottery() { return *tiptoe::UIManager::GetModule<UILottery>(); }
  static tiptoe::UIShop& Shop() { return *tiptoe::UIManager::GetModule<tiptoe::UIShop>(); }
  static std::set<std::string> ShownNames() {
    std::set<std::string> out;
    for (const engine::GameObject* ball : Lottery().ShownBalls()) out.insert(ball->name());
    return out;
  }
  static bool Locked(const std::string& name) {
    const tiptoe::UIShopSlot* slot = Shop().GetItemSlot(name);
    return slot && slot->item && !slot->item->unlocked;
  }
  std::vector<std::string> Unlocks() const {
    std::vector<std::string> out;
    for (const sdk::AnalyticsRecord& r : reports_)
      if (r.event == "skin_unlock") {
        const sdk::ParamValue* name = r.params.Find("skin_name");
        const sdk::ParamValue* type = r.params.Find("unlock_type");
        const auto* n = name ? std::get_if<std::string>(name) : nullptr;
        const auto* t = type ? std::get_if<std::string>(type) : nullptr;
        out.push_back((n ? *n : "?") + "/" + (t ? *t : "?"));
      }
    return out;
  }
  static void ExpectNormalTime(const char* when) {
    EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f) << when;
    EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kNormalFixedStep) << when;
    EXPECT_FALSE(TimeManager::isTimeScaleChanged) << when;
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
  std::vector<sdk::AnalyticsRecord> reports_;
  engine::Callback<const sdk::AnalyticsRecord&> reported_{
      [this](const sdk::AnalyticsRecord& r) { reports_.push_back(r); }};
};

}  // namespace lotterytest
