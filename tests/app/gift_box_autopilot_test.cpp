// The gift box in the program, as the autopilot meets it on the shipped content after winning
// stage 15, a bonus stage: accepting, it watches the gift's video and the coins it showed are
// saved; declining, it presses "NO THANKS" once it can and the game goes on without them.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"
#include "engine/prefs/prefs.h"
#include "game/rewards/rewards.h"
#include "game/ui/ui.h"

namespace {

namespace fs = programtest::fs;

class GiftBoxAutopilot : public ::testing::TestWithParam<app::Offers> {
 protected:
  GiftBoxAutopilot() : dir(programtest::MakeTempDir("tiptoe-giftbox")) {}
  ~GiftBoxAutopilot() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  // One level from `stage`, played to its end; `look` runs after every frame.
  void Play(int stage, const std::function<void()>& look) {
    {
      engine::PrefsStore store;
      ASSERT_TRUE(store.Open(dir));
      store.SetInt("Stage", stage);
      ASSERT_TRUE(store.Flush());
    }
    app::Options o;
    o.headless = true;
    o.dataDir = dir;
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.seed = 7;
    o.autoplayLevels = 1;
    o.policy = app::Policy::Perfect;
    o.offers = GetParam();
    o.summaryOut = [this](const std::string& line) { lines.push_back(line); };
    app::Game game(o);
    ASSERT_TRUE(game.error().empty()) << game.error();
    int frames = 0;
    while (game.Frame() && ++frames < 60 * 60 * 4) look();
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

  // Every amount the gift paid, from the program's log.
  std::vector<int> GiftPayouts() const {
    const std::string log = programtest::ReadFile(dir / "tiptoe.log");
    static const std::regex line("REWARDS: the gift box pays ([0-9]+) coins");
    std::vector<int> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
      out.push_back(std::stoi((*it)[1].str()));
    return out;
  }

  fs::path dir;
  std::vector<std::string> lines;
};

TEST_P(GiftBoxAutopilot, TheGiftAfterABonusStageIsWatchedOrDeclinedAsTheOffersSay) {
  const bool accept = GetParam() == app::Offers::Accept;
  const int before = programtest::SavedInt(dir, "moneys", 0);
  bool shown = false;
  std::string amount;
  int coinsAtOffer = -1;  // what the level and the screens before the gift paid
  Play(15, [&] {
    const auto* gift = tiptoe::UIManager::GetModule<tiptoe::UIGift>();
    if (!gift || !gift->isOpen()) return;
    if (!shown && tiptoe::UserData::instance) coinsAtOffer = tiptoe::UserData::instance->moneys;
    shown = true;
    if (const auto* text = gift->rubiesText.Get()) amount = text->text();
  });
  ASSERT_EQ(lines.size(), 1u);
  const bool botWon = lines[0].find("result=bot-win") != std::string::npos;
  ASSERT_TRUE(botWon || lines[0].find("result=win") != std::string::npos) << lines[0];
  EXPECT_EQ(shown, !botWon) << "a won bonus stage offers the gift";
  EXPECT_EQ(Videos("gift"), accept && !botWon ? 1 : 0);
  const std::vector<int> paid = GiftPayouts();
  if (!accept || botWon) {
    EXPECT_TRUE(paid.empty());
    if (shown) {
      EXPECT_EQ(programtest::SavedInt(dir, "moneys", -1), coinsAtOffer)
          << "declined, it pays nothing";
    }
    return;
  }
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_GE(paid[0], tiptoe::UIGift::kMinCoins);
  EXPECT_LE(paid[0], tiptoe::UIGift::kMaxCoins);
  EXPECT_EQ(amount, "+" + std::to_string(paid[0])) << "it pays what it showed";
  // The level's reward three times over (the bonus video) came before; the gift's coins are
  // the last the level pays, and saved.
  EXPECT_GE(coinsAtOffer, before + tiptoe::UIFinish::kReward * tiptoe::UIFinish::kBonusMultiplier);
  EXPECT_EQ(programtest::SavedInt(dir, "moneys", -1), coinsAtOffer + paid[0]);
}

INSTANTIATE_TEST_SUITE_P(Offers, GiftBoxAutopilot,
                         ::testing::Values(app::Offers::Accept, app::Offers::Decline),
                         [](const ::testing::TestParamInfo<app::Offers>& info) {
                           return std::string(app::OffersName(info.param));
                         });

}  // namespace
