// The program in a window: the start screen and a level mid-run are drawn (not blank), under an
// X display, an Xvfb that xvfb-run starts, or SDL's offscreen driver; skipped when none works.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#include <unistd.h>

#include "app/program_support.h"
#include "engine/render/render.h"
#include "support/log_capture.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

struct Display {
  std::string how;
  std::vector<std::string> prefix;
  std::vector<std::pair<std::string, std::string>> env;
};

// The system libraries behind a window (D-Bus, Mesa's EGL) keep allocations until exit; leaks of
// the game's own code are the headless runs' concern, so these runs do not check for them.
// xvfb-run -a alone takes the first free number from 99 up, and tests running side by side
// (these, and the renderer's, whose Xvfb picks its own number) can race to one server: two
// windows on it overlap and read back each other's pixels. The search starts from a number of
// this process's own instead; it still has to search, since xvfb-run does not wait for the
// server it stops, and the next run of this test can come while that one still holds its
// number ("Server is already active for display").
int PrivateServerNumber() {
  return 3000 + static_cast<int>(::getpid() % 1000) * 8;
}

std::vector<Display> Displays() {
  const std::vector<std::pair<std::string, std::string>> env = {{"SDL_AUDIODRIVER", "dummy"},
                                                                {"ASAN_OPTIONS", "detect_leaks=0"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    more.insert(more.begin(), env.begin(), env.end());
    return more;
  };
  std::vector<Display> out;
  if (const char* d = std::getenv("DISPLAY"); d && *d) out.push_back({"DISPLAY", {}, env});
  if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xauth >/dev/null 2>&1") == 0)
    out.push_back({"xvfb-run",
                   {"xvfb-run", "-a", "-n", std::to_string(PrivateServerNumber()), "-s",
                    "-screen 0 720x1280x24"},
                   env});
  out.push_back({"SDL offscreen", {}, with({{"SDL_VIDEODRIVER", "offscreen"}})});
  return out;
}

// Not blank: many colours, none covering nearly everything.
void ExpectDrawn(const engine::Image& image) {
  std::map<uint32_t, int> colours;
  for (int y = 0; y < image.height; y += 2) {
    for (int x = 0; x < image.width; x += 2) {
      const engine::Color32 c = image.GetPixel(x, y);
      ++colours[(uint32_t{c.r} >> 3) << 10 | (uint32_t{c.g} >> 3) << 5 | (uint32_t{c.b} >> 3)];
    }
  }
  int most = 0, total = 0;
  for (const auto& [colour, n] : colours) {
    most = std::max(most, n);
    total += n;
  }
  EXPECT_GE(colours.size(), 40u);
  EXPECT_LT(most, total * 8 / 10);
}

// Share of pixels that differ clearly between two pictures of the same size.
double Changed(const engine::Image& a, const engine::Image& b) {
  int changed = 0, total = 0;
  for (int y = 0; y < a.height; y += 2) {
    for (int x = 0; x < a.width; x += 2, ++total) {
      const engine::Color32 p = a.GetPixel(x, y), q = b.GetPixel(x, y);
      changed += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60;
    }
  }
  return total ? static_cast<double>(changed) / total : 0.0;
}

// The first way to a window that works here, tried with a run of a few frames; nullopt when none.
std::optional<Display> FindDisplay(const fs::path& dir, std::string& tried) {
  for (const Display& d : Displays()) {
    const fs::path data = dir / ("probe-" + std::to_string(tried.size()));
    fs::create_directories(data);
    const RunResult run =
        RunProgram(data, {"--data-dir", data.string(), "--frames", "2"}, d.prefix, d.env);
    tried += (tried.empty() ? "" : ", ") + d.how;
    if (run.exitCode == 0) return d;
    if (run.err.find("cannot open a window") == std::string::npos)
      ADD_FAILURE() << d.how << ": " << run.err;
  }
  return std::nullopt;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("tiptoe-window");
    std::string tried;
    display = FindDisplay(dir, tried);
    if (!display)
      GTEST_SKIP() << "no window could be opened (tried " << tried
                   << "); these runs need Xvfb (xvfb, xauth) or EGL with Mesa";
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  testsupport::LogCapture logs;  // ReadPng's complaints stay in the test
  fs::path dir;
  std::optional<Display> display;
};

TEST_F(Window, TheStartScreenAndALevelMidRunAreDrawn) {
  const fs::path content = ContentWithoutConsent(dir);
  auto args = [&](const fs::path& data, int frames, const fs::path& picture, bool autoplay) {
    std::vector<std::string> a = {"--seed",       "3",
                                  "--data-dir",   data.string(),
                                  "--content",    content.string(),
                                  "--window",     "540x960",
                                  "--frames",     std::to_string(frames),
                                  "--screenshot", picture.string()};
    if (autoplay) a.insert(a.end(), {"--autoplay", "1"});
    return a;
  };

  // The start screen: the loading screen is over after about 4.5 s.
  constexpr int kStartFrames = 420;
  const fs::path start = dir / "start.png";
  const fs::path startData = dir / "start";
  fs::create_directories(startData);
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult first = RunProgram(startData, args(startData, kStartFrames, start, false),
                                     display->prefix, display->env);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const double secondsPerFrame = std::max(seconds / kStartFrames, 1.0 / 60.0);
  const std::optional<engine::Image> startImage = engine::ReadPng(start);
  ASSERT_TRUE(startImage);
  EXPECT_EQ(startImage->width, 540);
  EXPECT_EQ(startImage->height, 960);
  ExpectDrawn(*startImage);
  EXPECT_NE(ReadFile(startData / "tiptoe.log").find("Stages/Pack1/Stage_01"), std::string::npos)
      << "the picture was taken before the game scene";

  // A level mid-run: frames run in real time in a window, at whatever rate this machine draws,
  // so the frame count that lands in the level is searched for, starting from the start screen's
  // rate. The log tells where a run ended: before the level, in it, or after it.
  const fs::path level = dir / "level.png";
  int frames = static_cast<int>(std::ceil(7.5 / secondsPerFrame)) + 20;
  int before = 0, after = 0;  // frame counts known to end before / after the level's run
  bool midRun = false;
  for (int attempt = 0; attempt < 6 && !midRun; ++attempt) {
    const fs::path data = dir / ("level-" + std::to_string(attempt));
    fs::create_directories(data);
    const RunResult run =
        RunProgram(data, args(data, frames, level, true), display->prefix, display->env);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string log = ReadFile(data / "tiptoe.log");
    const bool started = log.find("Event Sended: Level Start") != std::string::npos;
    const bool finished = log.find("Event Sended: Level Finish") != std::string::npos;
    midRun = started && !finished;
    if (!started) before = frames;
    if (finished) after = frames;
    frames = after ? (before + after) / 2 : frames * 2;
  }
  ASSERT_TRUE(midRun) << "no screenshot landed in the middle of the level";
  const std::optional<engine::Image> levelImage = engine::ReadPng(level);
  ASSERT_TRUE(levelImage);
  ExpectDrawn(*levelImage);
  EXPECT_GT(Changed(*startImage, *levelImage), 0.2) << "the level looks like the start screen";
}

// In a window an ad waits for its close control; the autopilot presses it once the ad ran its
// time, and never clicks the ad itself.
TEST_F(Window, TheAutopilotPlaysInAWindowAndClosesTheInterstitialItself) {
  const RunResult run =
      RunProgram(dir, {"--seed", "7", "--data-dir", dir.string(), "--autoplay", "2"},
                 display->prefix, display->env);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Level> levels = ParseLevels(run.out);
  ASSERT_EQ(levels.size(), 2u);
  std::vector<std::string> ad;
  for (const Record& r : ReadOutbox(dir)) {
    EXPECT_NE(r.params.value("result", ""), "clicked") << r.event;
    if (r.params.value("ad_type", "") == "interstitial") ad.push_back(r.params.value("result", ""));
  }
  // The first continue's ad, unless none had loaded; the second one may still be on screen.
  if (!ad.empty() && ad.front() == "success") {
    ASSERT_GE(ad.size(), 3u);
    EXPECT_EQ(ad[2], "watched");
  }
}

}  // namespace
