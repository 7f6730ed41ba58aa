// The lottery in the program, as the autopilot meets it after stage 8 on the shipped content.
// Accepting, it watches the lottery's video and the drawn glove is saved as owned and worn;
// declining, it presses "NO THANKS" once it can, nothing is drawn, and the game goes on. Either
// way the next level starts at the normal time scale and physics step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"
#include "engine/prefs/prefs.h"
#include "engine/time/time.h"
#include "game/core/core.h"
#include "game/rewards/rewards.h"
#include "game/ui/ui.h"

namespace {

namespace fs = programtest::fs;

class LotteryAutopilot : public ::testing::Test {
 protected:
  LotteryAutopilot() : dir(programtest::MakeTempDir("tiptoe-lottery")) {}
  ~LotteryAutopilot() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  // Two levels from stage 8, played to their end, watching the lottery after every frame.
  void Play(app::Offers offers) {
    {
      engine::PrefsStore store;
      ASSERT_TRUE(store.Open(dir));
      store.SetInt("Stage", 8);
      ASSERT_TRUE(store.Flush());
    }
    app::Options o;
    o.headless = true;
    o.dataDir = dir;
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.seed = 7;
    o.autoplayLevels = 2;
    o.policy = app::Policy::Perfect;
    o.offers = offers;
    o.summaryOut = [this](const std::string& line) { lines.push_back(line); };
    app::Game game(o);
    ASSERT_TRUE(game.error().empty()) << game.error();
    int frames = 0;
    bool wasShown = false;
    while (game.Frame() && ++frames < 60 * 60 * 6) {
      const auto* lottery = tiptoe::UIManager::GetModule<tiptoe::UILottery>();
      const bool shown = lottery && lottery->isShown();
      if (shown) offered = true;
      if (wasShown && !shown && !nextLevelChecked) checkNextLevel = true;
      wasShown = shown;
      // The first frame of the next level's run.
      if (checkNextLevel && HC::Core::User::instance && HC::Core::User::instance->gameIsRunning()) {
        timeScaleAfter = engine::Time::TimeScale();
        fixedStepAfter = engine::Time::FixedDeltaTime();
        checkNextLevel = false;
        nextLevelChecked = true;
      }
    }
    EXPECT_TRUE(game.error().empty()) << game.error();
    ASSERT_NE(game.autopilot(), nullptr);
    EXPECT_TRUE(game.autopilot()->finished()) << "stuck after " << frames << " frames";
  }

  int Videos(const std::string& placement) const {
    int n = 0;
    for (const programtest::Record& r : programtest::ReadOutbox(dir))
      if (r.event == "video_ads_watch" && r.params.value("placement", "") == placement) ++n;
    return n;
  }
  std::vector<std::string> LotteryUnlocks() const {
    std::vector<std::string> out;
    for (const programtest::Record& r : programtest::ReadOutbox(dir))
      if (r.event == "skin_unlock" && r.params.value("unlock_type", "") == "random_ads")
        out.push_back(r.params.value("skin_name", ""));
    return out;
  }
  std::string Saved(const std::string& key) const {
    engine::PrefsStore store;
    if (!store.Open(dir)) return "<unreadable>";
    return store.GetString(key, "");
  }

  fs::path dir;
  std::vector<std::string> lines;
  bool offered = false;
  bool checkNextLevel = false;
  bool nextLevelChecked = false;
  float timeScaleAfter = -1;
  float fixedStepAfter = -1;
};

TEST_F(LotteryAutopilot, AcceptingWatchesTheVideoAndTheDrawnGloveIsSavedOwnedAndWorn) {
  Play(app::Offers::Accept);
  EXPECT_TRUE(offered);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("stage=8 result=win"), std::string::npos) << lines[0];
  EXPECT_EQ(Videos("lottery"), 1);
  const std::vector<std::string> drawn = LotteryUnlocks();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_NE(Saved("ShopData_GLOVES").find(drawn[0] + ","), std::string::npos)
      << Saved("ShopData_GLOVES");
  // Worn, unless the shop sold a newer glove after it: the newest is what an accepting player wears.
  std::string newestGlove;
  for (const programtest::Record& r : programtest::ReadOutbox(dir))
    if (r.event == "skin_unlock" && r.params.value("skin_rarity", "") == "gloves")
      newestGlove = r.params.value("skin_name", "");
  EXPECT_EQ(Saved("SelectedShopSkin_GLOVES"), newestGlove);
  ASSERT_TRUE(nextLevelChecked);
  EXPECT_FLOAT_EQ(timeScaleAfter, 1.0f);
  EXPECT_FLOAT_EQ(fixedStepAfter, HC::Core::TimeManager::kNormalFixedStep);
}

TEST_F(LotteryAutopilot, DecliningPressesNoThanksAndNothingIsDrawn) {
  Play(app::Offers::Decline);
  EXPECT_TRUE(offered);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Videos("lottery"), 0);
  EXPECT_TRUE(LotteryUnlocks().empty());
  ASSERT_TRUE(nextLevelChecked);
  EXPECT_FLOAT_EQ(timeScaleAfter, 1.0f);
  EXPECT_FLOAT_EQ(fixedStepAfter, HC::Core::TimeManager::kNormalFixedStep);
}

}  // namespace
