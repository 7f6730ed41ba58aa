// The tiptoe program: its options and the run of the game with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

struct Options {
  std::filesystem::path dataDir;  // empty: $TIPTOE_DATA_DIR, else the XDG data directory
  std::filesystem::path contentDir;
  std::optional<uint32_t> seed;
  bool reset = false;     // start from empty saved progress, keeping the old file aside
  bool headless = false;  // no window, no audio device, a fixed 1/60 s frame, as fast as it runs
  int frames = 0;         // 0: until the player quits (headless: until quit is requested)
  std::filesystem::path screenshot;  // written after the last frame
  int windowWidth = 540, windowHeight = 960;
};

// Runs the game; returns the process exit code. Problems a player can fix (an unusable data
// directory, unreadable content) are reported on stderr with a non-zero code.
int Run(const Options& options);

}  // namespace app
