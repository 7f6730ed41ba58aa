// The perfect policy through the real game in this process: forty levels of the shipped content
// and not one death. Its trap probe is an overlap under the hand and a sweep ahead, so a trap
// the two queries disagree about at the start of the sweep slips past both and kills the hand.
// Each seed is a test of its own, so that ctest runs them side by side; these seeds used to die
// on three different stages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"

namespace {

class PerfectRun : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PerfectRun, PlaysFortyLevelsWithoutDying) {
  const programtest::fs::path dir = programtest::MakeTempDir("tiptoe-perfect");
  std::vector<std::string> lines;
  app::Options options;
  options.headless = true;
  options.dataDir = dir;
  options.contentDir = TIPTOE_CONTENT_DIR;
  options.seed = GetParam();
  options.autoplayLevels = 40;
  options.policy = app::Policy::Perfect;
  options.summaryOut = [&](const std::string& line) { lines.push_back(line); };
  {
    app::Game game(options);
    ASSERT_TRUE(game.error().empty()) << game.error();
    while (game.Frame()) {
    }
    EXPECT_TRUE(game.error().empty()) << game.error();
  }
  EXPECT_EQ(lines.size(), 40u);
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("result=fail"), std::string::npos) << line;
  std::error_code ec;
  if (!::testing::Test::HasFailure()) programtest::fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PerfectRun, ::testing::Values(7u, 12u, 15u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
