// --frame-stats: the percentiles of a run's frame times, and the line the program prints.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/program_support.h"
#include "support/log_capture.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

TEST(FrameStats, PercentilesAreByNearestRankAndOnlyFramesOverASixtiethCount) {
  struct Case {
    const char* name;
    std::vector<double> ms;
    app::FrameStats expected;
  };
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"no frames", {}, {}},
      {"one frame", {20}, {.count = 1, .p50 = 20, .p90 = 20, .p99 = 20, .max = 20, .overBudget = 1}},
      {"1..100", hundred, {.count = 100, .p50 = 50, .p90 = 90, .p99 = 99, .max = 100, .overBudget = 84}},
      // 16.67 is just over 1000/60 = 16.666...; 16.6 is under.
      {"at the budget", {16.6, 16.67, 1},
       {.count = 3, .p50 = 16.6, .p90 = 16.67, .p99 = 16.67, .max = 16.67, .overBudget = 1}},
      {"a broken clock reading is left out", {nan, 2, 4},
       {.count = 2, .p50 = 2, .p90 = 4, .p99 = 4, .max = 4, .overBudget = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::FrameStats s = app::SummariseFrameTimes(c.ms);
    EXPECT_EQ(s.count, c.expected.count);
    EXPECT_DOUBLE_EQ(s.p50, c.expected.p50);
    EXPECT_DOUBLE_EQ(s.p90, c.expected.p90);
    EXPECT_DOUBLE_EQ(s.p99, c.expected.p99);
    EXPECT_DOUBLE_EQ(s.max, c.expected.max);
    EXPECT_EQ(s.overBudget, c.expected.overBudget);
  }
}

TEST(FrameStats, TheLineNamesEachFigureInMilliseconds) {
  EXPECT_EQ(app::FormatFrameStats({.count = 3, .p50 = 1.234, .p90 = 2, .p99 = 17.5, .max = 40,
                                   .overBudget = 2}),
            "frame-stats: frames=3 p50=1.23ms p90=2.00ms p99=17.50ms max=40.00ms over-16.7ms=2");
  EXPECT_EQ(app::FormatFrameStats({.count = 1, .p50 = 1, .p90 = 1, .p99 = 1, .max = 1},
                                  "frame-stats-in-levels"),
            "frame-stats-in-levels: frames=1 p50=1.00ms p90=1.00ms p99=1.00ms max=1.00ms "
            "over-16.7ms=0");
}

TEST(FrameStats, AGameTimesEveryFrameItRanOnlyWhenAsked) {
  testsupport::LogCapture quiet;
  const fs::path root = MakeTempDir("tiptoe-frame-stats");
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    app::Options o;
    o.headless = true;
    o.dataDir = root / (asked ? "asked" : "not");
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.frames = 5;
    o.frameStats = asked;
    app::Game game(o);
    while (game.Frame()) {
    }
    const app::FrameStats s = game.frameStats();
    EXPECT_EQ(s.count, asked ? 5 : 0);
    if (asked) {
      EXPECT_GT(s.max, 0);
      EXPECT_LE(s.p50, s.max);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(FrameStats, TheProgramPrintsTheLineOnStderrAndKeepsStdoutForSummaries) {
  const fs::path dir = MakeTempDir("tiptoe-frame-stats-run");
  const RunResult r = RunProgram(dir, {"--headless", "--data-dir", dir.string(), "--autoplay", "1",
                                       "--seed", "1", "--frame-stats"});
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(ParseLevels(r.out).size(), 1u);
  // The whole run, then the frames in which the level ran: fewer, but some.
  static const std::regex lines(
      R"(frame-stats: frames=(\d+) p50=\d+\.\d\dms p90=\d+\.\d\dms p99=\d+\.\d\dms max=\d+\.\d\dms over-16\.7ms=\d+\n)"
      R"(frame-stats-in-levels: frames=(\d+) p50=\d+\.\d\dms p90=\d+\.\d\dms p99=\d+\.\d\dms max=\d+\.\d\dms over-16\.7ms=\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, lines))
      << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  const int all = std::stoi(m[1]), inLevels = std::stoi(m[2]);
  EXPECT_GT(inLevels, 60);
  EXPECT_LT(inLevels, all);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
