// The balance report: every chosen stage played once per seed and policy by the autopilot, each
// play an independent level from a fresh save in its own process, and the results as a CSV, an
// SVG chart and a short table of the hardest and easiest stages.
//
//   app::BalanceDef def;
//   def.contentDir = content; def.out = "report"; def.stages = {1, 2, 3};
//   return app::RunBalance(def);  // report/balance.csv, report/balance.svg
//
// The plays run in child processes forked before any game state exists, at most `jobs` at once;
// each sends its one row back through a pipe. Rows come out in the order of the plays (stage,
// then policy, then seed), so the same seeds give the same CSV whatever the number of jobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/autoplay.h"

namespace app {

// [SECTION] Plays and rows
struct BalanceStage {
  int id = 0;        // 1-based, in the order of the packs
  std::string name;  // "Pack1/Stage_03"
  std::string type;  // the Stage's stageType: "Default", "Tutorial", ...
};

// The stages the content lists, in play order, without loading a game. Empty with `why` set when
// the stage list cannot be read.
std::vector<BalanceStage> ReadBalanceStages(const std::filesystem::path& contentDir,
                                            std::string* why);

// "1-22", "5", "1-3,8,10-12", "all": ids in 1..count, ascending and each once.
std::optional<std::vector<int>> ParseStageSelection(std::string_view text, int count,
                                                    std::string* why);
// "perfect,run,idle": each known policy, in the order given, each once.
std::optional<std::vector<Policy>> ParsePolicyList(std::string_view text, std::string* why);

struct BalancePlay {
  int stageId = 0;
  Policy policy = Policy::Perfect;
  uint32_t seed = 1;
};

// Results: "win", "bot-win", "death", "timeout" (no end within the frame bound), "error" (the
// play could not run, or its process died).
struct BalanceRow {
  BalanceStage stage;
  Policy policy = Policy::Perfect;
  uint32_t seed = 1;
  std::string result = "error";
  std::string killedBy;  // the trap object that cut the hand, "fall", "stuck"; why, for errors
  float progress = 0;    // of the hand along its stage when the level ended, 0..1
  int64_t frames = 0;    // from the play press to the end (at 60 a second)
  int coins = 0;         // the wallet once the level was left
};

// One play in this process: a game on `dataDir` (fresh), started at the play's stage, with the
// autopilot declining every offer. At most `maxFrames` frames are run.
BalanceRow PlayBalanceLevel(const std::filesystem::path& contentDir,
                            const std::filesystem::path& dataDir, const BalanceStage& stage,
                            const BalancePlay& play, int64_t maxFrames);

// [SECTION] The report
std::string BalanceCsvHeader();
std::string BalanceCsvRow(const BalanceRow& row);
// The chart: for each stage, one stacked bar a policy (shares of wins, bot wins, deaths and the
// rest) and the median time of its plays. Plain SVG 1.1, no script, no external references.
std::string BalanceSvg(const std::vector<BalanceRow>& rows, const std::vector<Policy>& policies);
// The hardest and easiest stages by their share of wins over every policy, a few of each.
std::string BalanceTable(const std::vector<BalanceRow>& rows, const std::vector<Policy>& policies);

// [SECTION] Running it
struct BalanceDef {
  std::filesystem::path contentDir;
  std::filesystem::path out;
  std::vector<int> stages;  // empty: every stage
  int seeds = 20;           // seeds 1..seeds
  std::vector<Policy> policies{Policy::Perfect, Policy::Run, Policy::Idle};
  int jobs = 1;
  int64_t maxFrames = int64_t{60} * 60 * 3;
  // A play of this stage aborts its process, as a crash would (0: none). For checking that a
  // crashed worker still leaves a complete report.
  int faultStage = 0;
};

// Plays everything and writes the report; the exit code: 0, or 2 when the content or the output
// directory is unusable (nothing is played then). Progress goes to stderr (a bar on a terminal,
// plain lines otherwise), the table to stdout.
int RunBalance(const BalanceDef& def);

// The command line's words for it, checked: a selection outside the content's stages, an unknown
// policy, no jobs or seeds, or an output directory that cannot be written are refused with a
// message on stderr and 2, before anything is played.
struct BalanceArgs {
  std::filesystem::path contentDir;
  std::filesystem::path out;
  std::string stages = "all";
  std::string policies = "perfect,run,idle";
  int seeds = 20;
  int jobs = DefaultBalanceJobs();
  int64_t maxFrames = BalanceDef{}.maxFrames;
  int faultStage = 0;

  static int DefaultBalanceJobs();  // the machine's cores
};
int RunBalanceCommand(const BalanceArgs& args);

}  // namespace app
