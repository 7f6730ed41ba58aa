// The same seed plays the same game: the summaries of whole headless runs, held as they were, and
// a run that draws (a screenshot run has a renderer) against one that draws nothing. A run with
// nothing to draw skips the marks' painting and the particles' looks; that must not change a
// single frame of play.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/program_support.h"
#include "engine/particles/particles.h"
#include "game/gameplay/gameplay.h"
#include "support/log_capture.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

struct Play {
  std::string name;
  std::vector<std::string> args;
};

// Starts every play at once (each in its own data directory), then waits for them all: the
// runs are long and the machine has cores to spare.
std::vector<RunResult> RunAll(const fs::path& root, const std::vector<Play>& plays) {
  std::vector<std::unique_ptr<Child>> children;
  std::vector<fs::path> dirs;
  for (const Play& p : plays) {
    const fs::path dir = root / p.name;
    fs::create_directories(dir);
    std::vector<std::string> args = {"--headless", "--data-dir", dir.string(), "--reset"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    children.push_back(std::make_unique<Child>(args, dir / "stdout.txt", dir / "stderr.txt"));
    dirs.push_back(dir);
  }
  std::vector<RunResult> results;
  for (size_t i = 0; i < children.size(); ++i) {
    const int status = children[i]->Wait(std::chrono::seconds(600));
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dirs[i] / "stdout.txt");
    r.err = ReadFile(dirs[i] / "stderr.txt");
    results.push_back(std::move(r));
  }
  return results;
}

// Each summary line cut down to its stage, result and frames: the play itself. The coins (and
// whatever else the rewards add to a line) follow the economy, which changes on its own.
std::string PlayOf(const std::string& out) {
  static const std::regex line(R"(level stage=(\d+) result=(\S+) .*frames=(\d+))");
  std::string cut;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    cut += std::regex_match(l, m, line)
               ? "stage=" + m[1].str() + " result=" + m[2].str() + " frames=" + m[3].str() + "\n"
               : "not a summary: " + l + "\n";
  }
  return cut;
}

class SeededPlays : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root = MakeTempDir("tiptoe-seeded");
};

TEST_F(SeededPlays, TwentyTwoLevelsOfEachPolicyPlayAsTheyAlwaysDid) {
  struct Golden {
    Play play;
    std::string out;
  };
  // The run policy is cut at the second stage's trap every time, and never revives.
  const std::string runPolicy =
      "level stage=1 result=win coins=100 gems=0 keys=1 frames=616\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=211\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=211\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=211\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=211\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=211\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n"
      "level stage=2 result=fail coins=100 gems=0 keys=1 frames=210\n";
  std::string idle;
  for (int coins = 50; coins <= 1100; coins += 50) {
    const bool short_ = coins == 350 || coins == 400 || coins == 650 || coins == 700 ||
                        coins == 950 || coins == 1000;
    idle += "level stage=1 result=bot-win coins=" + std::to_string(coins) +
            " gems=0 keys=0 frames=" + (short_ ? "778" : "779") + "\n";
  }
  const std::vector<Golden> golden = {
      {{"perfect", {"--autoplay", "22", "--seed", "1", "--policy", "perfect"}},
       "level stage=1 result=win coins=100 gems=0 keys=1 frames=561\n"
       "level stage=2 result=win coins=200 gems=0 keys=1 frames=556\n"
       "level stage=3 result=win coins=625 gems=0 keys=0 frames=699\n"
       "level stage=4 result=win coins=725 gems=0 keys=0 frames=657\n"
       "level stage=5 result=win coins=825 gems=0 keys=0 frames=560\n"
       "level stage=6 result=win coins=1325 gems=0 keys=0 frames=891\n"
       "level stage=7 result=win coins=1425 gems=0 keys=0 frames=990\n"
       "level stage=8 result=win coins=1525 gems=0 keys=0 frames=1019\n"
       "level stage=9 result=win coins=1625 gems=0 keys=1 frames=1030\n"
       "level stage=10 result=win coins=1725 gems=0 keys=1 frames=608\n"
       "level stage=11 result=win coins=1825 gems=0 keys=1 frames=1074\n"
       "level stage=12 result=win coins=2575 gems=0 keys=0 frames=1191\n"
       "level stage=13 result=win coins=2675 gems=0 keys=0 frames=1308\n"
       "level stage=14 result=win coins=2775 gems=0 keys=0 frames=1293\n"
       "level stage=15 result=win coins=3200 gems=0 keys=0 frames=650\n"
       "level stage=16 result=win coins=3300 gems=0 keys=0 frames=1367\n"
       "level stage=17 result=win coins=3400 gems=0 keys=0 frames=1429\n"
       "level stage=18 result=win coins=3500 gems=0 keys=1 frames=1551\n"
       "level stage=19 result=win coins=3600 gems=0 keys=1 frames=1596\n"
       "level stage=20 result=win coins=3700 gems=0 keys=1 frames=697\n"
       "level stage=21 result=win coins=4075 gems=0 keys=0 frames=1704\n"
       "level stage=22 result=win coins=4175 gems=0 keys=0 frames=1724\n"},
      {{"run", {"--autoplay", "22", "--seed", "1", "--policy", "run"}}, runPolicy},
      {{"run-seed-7", {"--autoplay", "22", "--seed", "7", "--policy", "run", "--offers", "decline"}},
       runPolicy},
      {{"idle", {"--autoplay", "22", "--seed", "1", "--policy", "idle"}}, idle},
  };
  std::vector<Play> plays;
  for (const Golden& g : golden) plays.push_back(g.play);
  const std::vector<RunResult> results = RunAll(root, plays);
  for (size_t i = 0; i < golden.size(); ++i) {
    SCOPED_TRACE(golden[i].play.name);
    EXPECT_EQ(results[i].exitCode, 0) << results[i].err.substr(0, 2000);
    EXPECT_EQ(PlayOf(results[i].out), PlayOf(golden[i].out));
  }
}

TEST_F(SeededPlays, ARunThatDrawsPlaysExactlyAsOneThatDrawsNothing) {
  // The second stage's cut trap (marks on the blade, the ragdoll, the blood effects) and the
  // revive video after it. Short: a run that draws is several times slower.
  const std::vector<Play> plays = {
      {"accept", {"--autoplay", "2", "--seed", "7", "--policy", "run", "--offers", "accept"}},
  };
  std::vector<Play> all = plays;
  for (const Play& p : plays) {
    Play drawn = p;
    drawn.name += "-drawn";
    // The frame cap is only there for the screenshot; the autopilot ends the run long before.
    drawn.args.insert(drawn.args.end(), {"--frames", "1000000", "--screenshot",
                                         (root / (drawn.name + ".png")).string()});
    all.push_back(drawn);
  }
  const std::vector<RunResult> results = RunAll(root, all);
  for (size_t i = 0; i < plays.size(); ++i) {
    SCOPED_TRACE(plays[i].name);
    const RunResult& bare = results[i];
    const RunResult& drawn = results[i + plays.size()];
    EXPECT_EQ(bare.exitCode, 0) << bare.err.substr(0, 2000);
    EXPECT_EQ(drawn.exitCode, 0) << drawn.err.substr(0, 2000);
    EXPECT_FALSE(bare.out.empty());
    EXPECT_EQ(ParseLevels(bare.out).size(), ParseLevels(drawn.out).size());
    EXPECT_EQ(bare.out, drawn.out);
  }
}

// The program's wiring, in process: what it skips depends on whether it has a renderer, and a
// run leaves nothing skipped behind it for the next one in the process.
TEST_F(SeededPlays, OnlyARunWithoutARendererSkipsTheMarksAndTheParticlesLooks) {
  testsupport::LogCapture quiet;
  struct Case {
    const char* name;
    bool screenshot;
    bool unseen;
  };
  for (const Case& c : {Case{"headless", false, true}, Case{"headless with a screenshot", true, false}}) {
    SCOPED_TRACE(c.name);
    app::Options o;
    o.headless = true;
    o.dataDir = root / c.name;
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.frames = 3;
    if (c.screenshot) o.screenshot = root / "shot.png";
    {
      app::Game game(o);
      ASSERT_TRUE(game.error().empty()) << game.error();
      EXPECT_EQ(tiptoe::DecalsUnseen(), c.unseen);
      EXPECT_EQ(engine::ParticleEffect::unseen(), c.unseen);
      while (game.Frame()) {
      }
    }
    EXPECT_FALSE(tiptoe::DecalsUnseen());
    EXPECT_FALSE(engine::ParticleEffect::unseen());
  }
}

}  // namespace
