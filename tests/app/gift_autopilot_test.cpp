// The skin gift in the program, as the autopilot meets it on the shipped content, where the first
// level skin ("lava") comes with stage 5, a bonus stage. Accepting, the autopilot watches the
// gift's video and the skin is saved as owned and worn; declining, it presses "NO THANKS" once it
// can and the game goes on. Either way the bonus offer is not made: the gift ends the level.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"
#include "engine/prefs/prefs.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"

namespace {

namespace fs = programtest::fs;

class GiftAutopilot : public ::testing::Test {
 protected:
  GiftAutopilot() : dir(programtest::MakeTempDir("tiptoe-gift")) {}
  ~GiftAutopilot() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  void SaveStage(int stage) const {
    engine::PrefsStore store;
    ASSERT_TRUE(store.Open(dir));
    store.SetInt("Stage", stage);
    ASSERT_TRUE(store.Flush());
  }

  // One level from `stage`, played to its end; `look` runs after every frame.
  void Play(int stage, app::Offers offers, const std::function<void()>& look = {}) {
    SaveStage(stage);
    app::Options o;
    o.headless = true;
    o.dataDir = dir;
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.seed = 7;
    o.autoplayLevels = 1;
    o.policy = app::Policy::Perfect;
    o.offers = offers;
    o.summaryOut = [this](const std::string& line) { lines.push_back(line); };
    app::Game game(o);
    ASSERT_TRUE(game.error().empty()) << game.error();
    int frames = 0;
    while (game.Frame() && ++frames < 60 * 60 * 4)
      if (look) look();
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

  std::string Saved(const std::string& key) const {
    engine::PrefsStore store;
    if (!store.Open(dir)) return "<unreadable>";
    return store.GetString(key, "");
  }

  fs::path dir;
  std::vector<std::string> lines;
};

TEST_F(GiftAutopilot, AcceptingWatchesTheGiftsVideoAndTheLevelSkinIsSavedAsOwnedAndWorn) {
  bool offered = false;
  Play(5, app::Offers::Accept, [&] {
    if (const auto* gift = tiptoe::UIManager::GetModule<tiptoe::UIGiveSkin>();
        gift && gift->isShown())
      offered = true;
  });
  EXPECT_TRUE(offered);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Videos("skin_gift"), 1);
  EXPECT_EQ(Videos("bonus_multiplier"), 0);
  EXPECT_NE(Saved("ShopData_GLOVES").find("lava,"), std::string::npos) << Saved("ShopData_GLOVES");
  EXPECT_EQ(Saved("SelectedShopSkin_GLOVES"), "lava");
}

TEST_F(GiftAutopilot, DecliningPressesNoThanksAndTheSkinStaysLocked) {
  bool offered = false;
  Play(5, app::Offers::Decline, [&] {
    if (const auto* gift = tiptoe::UIManager::GetModule<tiptoe::UIGiveSkin>();
        gift && gift->isShown())
      offered = true;
  });
  EXPECT_TRUE(offered);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Videos("skin_gift"), 0);
  EXPECT_EQ(Saved("ShopData_GLOVES").find("lava"), std::string::npos) << Saved("ShopData_GLOVES");
}

}  // namespace
