// tiptoe: play in a window, or run headless on the deterministic clock.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <limits>
#include <string>

#include "app/app.h"
#include "app/balance.h"

#ifndef TIPTOE_VERSION
// The fallback for a build that defines no TIPTOE_VERSION, so that --version still compiles and
// prints something.
#define TIPTOE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  CLI::App cli{"Tiptoe: walk the hand on two fingers to the finish, before the bot does."};
  cli.set_version_flag("--version", std::string("tiptoe ") + TIPTOE_VERSION);
  app::Options options;
  options.contentDir = app::DefaultContentDir(TIPTOE_DEFAULT_CONTENT_DIR);
  std::string dataDir, contentDir, screenshot, window, policy = "perfect", offers = "decline";
  uint32_t seed = 0;
  // An empty path would silently mean the default directory, or the current one.
  const CLI::Validator notEmpty(
      [](std::string& value) { return value.empty() ? std::string("an empty path") : std::string(); },
      "PATH");
  cli.add_option("--data-dir", dataDir,
                 "Saves, the log and the analytics outbox (default: $TIPTOE_DATA_DIR, else "
                 "$XDG_DATA_HOME/tiptoe, else ~/.local/share/tiptoe)")
      ->check(notEmpty);
  cli.add_option("--content", contentDir, "Another content folder")->check(CLI::ExistingDirectory);
  auto* seedOption = cli.add_option("--seed", seed, "Seed of the engine's generator and the ad network");
  cli.add_flag("--reset", options.reset, "Start from empty saved progress (the old file is kept aside)");
  cli.add_flag("--debug", options.debug,
               "Show the developer's panel on the start screen (level skipping, sky, camera, ads "
               "and HUD switches; Q hides the HUD)");
  cli.add_flag("--headless", options.headless,
               "No window and no audio device; a fixed 1/60 s frame, as fast as the machine runs");
  cli.add_option("--frames", options.frames, "Run this many frames, then quit")
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));
  cli.add_option("--screenshot", screenshot, "Write the picture of the last frame (needs --frames)")
      ->check(notEmpty);
  cli.add_option("--window", window, "Window size, WxH (default 540x960)");
  auto* autoplay = cli.add_option("--autoplay", options.autoplayLevels,
                                  "Play this many levels as a player would, then quit; one line "
                                  "per level on stdout: stage, result (win, bot-win, fail), the "
                                  "coins after it and the frames from play to the result")
                       ->check(CLI::Range(1, 1000000));
  cli.add_option("--policy", policy,
                 "How the autopilot holds the pointer: perfect (lifts for cut and fire traps), "
                 "run (always holds), idle (never touches); default perfect")
      ->check(CLI::IsMember({"perfect", "run", "idle"}))
      ->needs(autoplay);
  cli.add_option("--offers", offers,
                 "What the autopilot does with optional offers (the revive, the bonus "
                 "multiplier): accept (watches their videos) or decline; default decline")
      ->check(CLI::IsMember({"accept", "decline"}))
      ->needs(autoplay);
  cli.add_flag("--voxel-test", options.voxelTest,
               "Start in the voxel test scene: a hand made of voxels to shoot at with the mouse "
               "(headless: a scripted series of shots); Escape goes on to the game")
      ->excludes(autoplay);
  cli.add_flag("--frame-stats", options.frameStats,
               "At the end, print the frame times' percentiles on stderr (p50, p90, p99, max, "
               "and how many frames took over 16.7 ms), for the whole run and for the frames "
               "in levels");
  cli.add_flag("--full-resolution", options.fullResolution,
               "In a window, draw the scene at full size even while frames run late (by "
               "default it draws smaller until they keep up; --screenshot implies this)");
  app::BalanceArgs balanceArgs;
  balanceArgs.contentDir = options.contentDir;
  std::string balanceContent;
  auto* balance = cli.add_subcommand(
      "balance",
      "Play every chosen stage once per seed and policy, each from a fresh save in its own "
      "process, and write OUT/balance.csv, OUT/balance.svg and a table of the hardest and "
      "easiest stages");
  balance->add_option("--stages", balanceArgs.stages,
                      "Stage ids, e.g. 1-22 or 1-3,8 (default all)");
  balance->add_option("--seeds", balanceArgs.seeds,
                      "Seeds 1..N for each stage and policy (default 20)");
  balance->add_option("--policies", balanceArgs.policies,
                      "Autopilot policies, comma-separated (default perfect,run,idle)");
  balance->add_option("--jobs", balanceArgs.jobs, "Plays at once (default: the machine's cores)");
  balance->add_option("--out", balanceArgs.out, "Directory of the report")->required();
  balance->add_option("--max-frames", balanceArgs.maxFrames,
                      "A play that has not ended after this many frames is a timeout (default "
                      "10800, 3 minutes)");
  balance->add_option("--content", balanceContent, "Another content folder")
      ->check(CLI::ExistingDirectory);
  // Makes the plays of one stage crash, to see the report survive it.
  balance->add_option("--fault-stage", balanceArgs.faultStage)->group("");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = cli.exit(e);
    // The report's refusals all say 2, whatever the parser calls them.
    return code != 0 && balance->parsed() ? 2 : code;
  }
  if (balance->parsed()) {
    if (!contentDir.empty()) balanceArgs.contentDir = contentDir;
    if (!balanceContent.empty()) balanceArgs.contentDir = balanceContent;
    return app::RunBalanceCommand(balanceArgs);
  }

  if (!dataDir.empty()) options.dataDir = dataDir;
  if (!contentDir.empty()) options.contentDir = contentDir;
  if (seedOption->count() > 0) options.seed = seed;
  options.policy = app::ParsePolicy(policy).value_or(app::Policy::Perfect);
  options.offers = app::ParseOffers(offers).value_or(app::Offers::Decline);
  if (!screenshot.empty()) {
    if (options.frames <= 0) {
      std::fprintf(stderr, "tiptoe: --screenshot needs --frames N\n");
      return 2;
    }
    options.screenshot = screenshot;
  }
  if (!window.empty()) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(window.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
        w < 90 || h < 160 || w > 8192 || h > 8192) {
      std::fprintf(stderr, "tiptoe: --window wants WxH, e.g. 540x960 (got \"%s\")\n", window.c_str());
      return 2;
    }
    options.windowWidth = w;
    options.windowHeight = h;
  }
  return app::Run(options);
}
