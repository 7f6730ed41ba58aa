// The tiptoe program: its options and the run of the game with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/autoplay.h"

namespace engine {
class Runtime;
}

namespace app {

struct Options {
  std::filesystem::path dataDir;  // empty: $TIPTOE_DATA_DIR, else the XDG data directory
  std::filesystem::path contentDir;
  std::optional<uint32_t> seed;
  bool reset = false;     // start from empty saved progress, keeping the old file aside
  bool debug = false;     // the developer's panel, as the settings' isDebug shows it
  bool headless = false;  // no window, no audio device, a fixed 1/60 s frame, as fast as it runs
  int frames = 0;         // 0: until the player quits (headless: until quit is requested)
  std::filesystem::path screenshot;  // written after the last frame
  int windowWidth = 540, windowHeight = 960;
  int autoplayLevels = 0;  // > 0: the autopilot plays this many levels, then the run ends
  // Start in the voxel test scene (headless: its scripted shots fire instead of the mouse).
  bool voxelTest = false;
  Policy policy = Policy::Perfect;
  Offers offers = Offers::Decline;
  // > 0: the saved progress is at this stage id when the run starts (a fresh save plays it first).
  int startStage = 0;
  // Where the autopilot's level summaries go, one line each; empty: stdout.
  std::function<void(const std::string& line)> summaryOut;
  // Time every frame's work (the pacing's wait left out); Run prints FormatFrameStats at the end.
  bool frameStats = false;
  // A window keeps its scene at full size however late frames run (pictures).
  bool fullResolution = false;
};

// The spread of a run's frame times, in milliseconds; percentiles by nearest rank.
struct FrameStats {
  int count = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  int overBudget = 0;  // frames over 1/60 s
};
FrameStats SummariseFrameTimes(std::vector<double> milliseconds);
// One line: "frame-stats: frames=N p50=.. p90=.. p99=.. max=.. over-16.7ms=K" (ms, 2 decimals),
// the label first.
std::string FormatFrameStats(const FrameStats& stats, std::string_view label = "frame-stats");

// One run of the game: the services, the platform, the runtime and the scenes, taken down in the
// reverse order when it goes. Run() drives one to its end; tests and benchmarks step their own.
class Game {
 public:
  explicit Game(const Options& options);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Why the run cannot start or go on; empty while it can.
  const std::string& error() const;
  int exitCode() const;  // 0 until something failed
  int frame() const;     // frames run so far
  engine::Runtime* runtime() const;  // nullptr when the run never started
  Autopilot* autopilot() const;      // nullptr without --autoplay
  // The frames timed so far (Options::frameStats; empty without), and those of them in which a
  // level ran (from its start to its result): loading and the screens between levels left out.
  FrameStats frameStats() const;
  FrameStats playFrameStats() const;

  // One frame: the platform's events, the frame (1/60 s headless, paced in a window), the
  // screenshot when due, the present. False once the run is over: the game quit, the frames are
  // done, the autopilot finished or is stuck, or the run never started.
  bool Frame();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The content an installed program ships beside itself (<prefix>/share/tiptoe/content, next to
// <prefix>/bin/tiptoe), else `builtIn`: the source tree's content that a build runs from.
std::filesystem::path DefaultContentDir(const std::filesystem::path& builtIn);

// Runs the game; returns the process exit code. Problems a player can fix (an unusable data
// directory, unreadable content) are reported on stderr with a non-zero code, as is an autopilot
// run that cannot go on (a level that never ends) and content whose levels could never end;
// SIGINT, SIGTERM and SIGHUP end the run as closing the window does (the game saves), with 128 +
// the signal, and so does a summary line that stdout no longer takes (as SIGPIPE, 141). A
// screenshot that cannot be written fails the run with 2. Headless runs without a screenshot draw
// nothing: nobody sees the picture, and the game does not read it.
int Run(const Options& options);

}  // namespace app
