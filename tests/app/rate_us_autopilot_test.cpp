// The rate-us prompt in the program: its step comes after every reward step of the wiring, and
// the autopilot meets it after the second won level of a run. Accepting, it answers with five
// stars (the store page is only logged headless); declining, it closes the prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"
#include "game/ui/ui.h"

namespace {

namespace fs = programtest::fs;

class RateUsAutopilot : public ::testing::Test {
 protected:
  RateUsAutopilot() : dir(programtest::MakeTempDir("tiptoe-rateus")) {}
  ~RateUsAutopilot() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  app::Options Autoplay(int levels, app::Offers offers) {
    app::Options o;
    o.headless = true;
    o.dataDir = dir;
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.seed = 7;
    o.autoplayLevels = levels;
    o.policy = app::Policy::Perfect;
    o.offers = offers;
    o.summaryOut = [this](const std::string& line) { lines.push_back(line); };
    return o;
  }

  std::vector<int> RateResults() const {
    std::vector<int> out;
    for (const programtest::Record& r : programtest::ReadOutbox(dir))
      if (r.event == "rate_us") {
        EXPECT_EQ(r.params.value("show_reason", ""), "new_version");
        out.push_back(r.params.value("rate_result", -1));
      }
    return out;
  }

  fs::path dir;
  std::vector<std::string> lines;
};

TEST_F(RateUsAutopilot, ThePromptsStepRunsAfterEveryRewardStepTheProgramInstalls) {
  app::Game game(Autoplay(1, app::Offers::Decline));
  ASSERT_TRUE(game.error().empty()) << game.error();
  std::vector<tiptoe::AfterLevelStep> steps = tiptoe::AfterLevelSteps();
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().name, tiptoe::UIRateUs::kStepName);
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const auto& s) { return s.name == tiptoe::UIRateUs::kStepName; }),
            1);
}

TEST_F(RateUsAutopilot, AfterTheSecondWinTheAutopilotRatesFiveStarsOrClosesThePrompt) {
  struct Case {
    app::Offers offers;
    int rating;
    int attempts;
    bool storeOpened;
  } cases[] = {{app::Offers::Accept, 5, 3, true}, {app::Offers::Decline, 0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(app::OffersName(c.offers));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    lines.clear();
    int levelsWhenOpened = -1;
    {
      app::Game game(Autoplay(2, c.offers));
      ASSERT_TRUE(game.error().empty()) << game.error();
      int frames = 0;
      while (game.Frame() && ++frames < 60 * 60 * 6) {
        const auto* prompt = tiptoe::UIManager::GetModule<tiptoe::UIRateUs>();
        if (prompt && prompt->isOpen() && levelsWhenOpened < 0)
          levelsWhenOpened = static_cast<int>(lines.size());
      }
      EXPECT_TRUE(game.error().empty()) << game.error();
      ASSERT_NE(game.autopilot(), nullptr);
      EXPECT_TRUE(game.autopilot()->finished()) << "stuck after " << frames << " frames";
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
      ASSERT_NE(line.find("result=win"), std::string::npos) << "the prompt needs two won levels";
    EXPECT_EQ(levelsWhenOpened, 1) << "offered after the second level's continue only";
    EXPECT_EQ(RateResults(), std::vector<int>{c.rating});
    EXPECT_EQ(programtest::SavedInt(dir, "RateUs_Attempts", -1), c.attempts);
    const std::string log = programtest::ReadFile(dir / "tiptoe.log");
    EXPECT_EQ(log.find("would open https://") != std::string::npos, c.storeOpened);
  }
}

}  // namespace
