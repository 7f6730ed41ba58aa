// The whole game as the program runs it (app::Game): one frame of a level headless, the
// autopilot's throughput, the level reload and the memory over many autoplayed levels.
//
// Targets: a headless game frame (player, bot, 40-object stage, HUD; no rendering) at most
// 0.25 ms; the autopilot at least 300 times real time; a level reload at most 10 ms; the resident
// memory after 100 autoplayed levels as after 1, within noise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "game/core/core.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path TempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// A stage of `objects` objects (root, start, floor, track and finish among them) `length` units
// long; the others are trigger boxes with a mesh along the track, as stage objects are built.
// It must pass the load's playability check: a solid floor under the start that runs past the
// finish, and a finish the hand walks into (a Finish with a trigger deeper than a step). A floor
// much longer than about 600 units, or thinner than the shipped ones, lets the fingers' contacts
// slip through it and the hand falls.
json BenchStage(int objects, float length) {
  json track = json::array();
  const int slots = objects - 5;
  for (int i = 0; i < slots; ++i)
    track.push_back(
        {{"name", "Object_" + std::to_string(i)},
         {"layer", "Interactables"},
         {"position", {i % 2 ? -0.8 : 0.8, 0.4, 6.0 + (length - 12.0) * i / slots}},
         {"components",
          {{{"type", "BoxCollider"}, {"fields", {{"isTrigger", true}, {"size", {0.8, 0.8, 0.8}}}}},
           {{"type", "MeshFilter"}, {"fields", {{"primitive", "Box"}}}},
           {{"type", "MeshRenderer"}, {"fields", {{"color", {0.9, 0.5, 0.3, 1}}}}}}}});
  return {
      {"name", "BenchStage"},
      {"components",
       {{{"type", "Stage"},
         {"fields", {{"stageType", "Default"}, {"playerStartPoint", {{"ref", "StartPoint"}}}}}}}},
      {"children",
       {{{"name", "StartPoint"}, {"position", {0, 0, 0}}},
        {{"name", "Floor"},
         {"layer", "Floor"},
         {"position", {0, -0.15, length / 2 + 1}},
         {"scale", {4.6, 0.3, length + 6}},
         {"components",
          {{{"type", "BoxCollider"}},
           {{"type", "MeshFilter"}, {"fields", {{"primitive", "Box"}}}},
           {{"type", "MeshRenderer"}, {"fields", {{"color", {0.55, 0.75, 0.95, 1}}}}}}}},
        {{"name", "Track"}, {"children", track}},
        {{"name", "Finish"},
         {"layer", "Interactables"},
         {"position", {0, 0, length}},
         {"components",
          {{{"type", "BoxCollider"},
            {"fields", {{"isTrigger", true}, {"size", {4, 3, 1}}, {"center", {0, 1.5, 0}}}}},
           {{"type", "Finish"}}}}}}}};
}

// The game's content with every stage replaced by the bench stage and no consent to ask.
fs::path BenchContent(const fs::path& dir, float length) {
  const fs::path content = dir / "content";
  fs::copy(TIPTOE_CONTENT_DIR, content, fs::copy_options::recursive);
  std::ofstream(content / "Resources" / "Sdk" / "Consent.json") << R"({"consentRequired": false})";
  for (const auto& entry : fs::recursive_directory_iterator(content / "Resources" / "Stages"))
    if (entry.path().extension() == ".json")
      std::ofstream(entry.path()) << BenchStage(40, length).dump(1);
  return content;
}

app::Options BenchOptions(const fs::path& dir) {
  app::Options o;
  o.headless = true;
  o.seed = 7;
  o.dataDir = dir / "data";
  o.contentDir = TIPTOE_CONTENT_DIR;
  o.summaryOut = [](const std::string&) {};
  return o;
}

struct Quiet {
  Quiet() {
    engine::SetLogSink([](std::string_view) {});
  }
  ~Quiet() { engine::SetLogSink({}); }
};

// [SECTION] A frame of a level
// The autopilot plays (policy run: the pointer held) a 40-object stage long enough that the
// level never ends while the frames are measured (its finish is about 5400 frames away); the bot
// walks its copy beside it.
void GameFrame(benchmark::State& state, bool nullRenderer) {
  Quiet quiet;
  const fs::path dir = TempDir("game_bench");
  app::Options o = BenchOptions(dir);
  o.contentDir = BenchContent(dir, 600.0f);
  o.autoplayLevels = 1;
  o.policy = app::Policy::Run;
  // A screenshot that is never due keeps the null renderer drawing, as headless runs once did.
  if (nullRenderer) o.screenshot = dir / "never.png";
  {
    app::Game game(o);
    if (!game.error().empty()) state.SkipWithError(game.error().c_str());
    for (int i = 0; i < 60 * 30 && game.Frame(); ++i) {
      const HC::Core::User* user = HC::Core::User::instance.Get();
      if (user && user->gameIsRunning() && engine::Input::GetPointer()) break;
    }
    const HC::Core::User* user = HC::Core::User::instance.Get();
    if (!user || !user->gameIsRunning()) state.SkipWithError("the level never ran");
    for (auto _ : state)
      if (!game.Frame()) state.SkipWithError("the run ended");
    if (const HC::Core::User* u = HC::Core::User::instance.Get(); !u || !u->gameIsRunning())
      state.SkipWithError("the level ended while measured");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_GameFrameHeadless40ObjectStage(benchmark::State& state) {
  GameFrame(state, false);
}

// The same on the game's own first stage: its toys and traps, both hands and the bot racing, the
// perfect policy lifting for the traps, the level's sounds and particles; no consent to ask.
void BM_GameFrameHeadlessShippedStage1(benchmark::State& state) {
  Quiet quiet;
  const fs::path dir = TempDir("game_bench");
  app::Options o = BenchOptions(dir);
  o.contentDir = dir / "content";
  fs::copy(TIPTOE_CONTENT_DIR, o.contentDir, fs::copy_options::recursive);
  std::ofstream(o.contentDir / "Resources" / "Sdk" / "Consent.json") << R"({"consentRequired": false})";
  o.autoplayLevels = 1;
  {
    app::Game game(o);
    if (!game.error().empty()) state.SkipWithError(game.error().c_str());
    for (int i = 0; i < 60 * 30 && game.Frame(); ++i) {
      const HC::Core::User* user = HC::Core::User::instance.Get();
      if (user && user->gameIsRunning() && engine::Input::GetPointer()) break;
    }
    const HC::Core::User* user = HC::Core::User::instance.Get();
    if (!user || !user->gameIsRunning()) state.SkipWithError("the level never ran");
    for (auto _ : state)
      if (!game.Frame()) state.SkipWithError("the run ended");
    if (const HC::Core::User* u = HC::Core::User::instance.Get(); !u || !u->gameIsRunning())
      state.SkipWithError("the level ended while measured");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
void BM_GameFrameHeadless40ObjectStageNullRenderer(benchmark::State& state) {
  GameFrame(state, true);
}

// [SECTION] Autopilot throughput
// Whole runs of the program from an empty data directory: start-up, consent, and `levels` levels
// of the game's own content with their screens and ads.
void BM_AutopilotThroughput(benchmark::State& state) {
  Quiet quiet;
  const int levels = static_cast<int>(state.range(0));
  double seconds = 0, frames = 0, played = 0;
  for (auto _ : state) {
    const fs::path dir = TempDir("game_bench");
    app::Options o = BenchOptions(dir);
    o.autoplayLevels = levels;
    int count = 0;
    o.summaryOut = [&count](const std::string&) { ++count; };
    const auto t0 = std::chrono::steady_clock::now();
    {
      app::Game game(o);
      while (game.Frame()) {
      }
      if (!game.error().empty()) state.SkipWithError(game.error().c_str());
      frames += game.frame();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    played += count;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  state.counters["levels_per_minute"] = played / seconds * 60.0;
  state.counters["x_real_time"] = frames / 60.0 / seconds;
  state.counters["frames_per_level"] = frames / std::max(played, 1.0);
}

// [SECTION] Level reload
// Continue's restart of a level of the full game (screens, hands, bot copy, the stage): the
// reload at the end of the frame, and the next frame's start that builds the level. On the
// 40-object bench stage, and on the game's first stage with its toys and traps. With `stage`, the
// saved progress starts there (a long stage: its fences come from the distance spawner).
void LevelReload(benchmark::State& state, bool shipped, int stage = 0) {
  Quiet quiet;
  const fs::path dir = TempDir("game_bench");
  app::Options o = BenchOptions(dir);
  if (shipped) {
    o.contentDir = dir / "content";
    fs::copy(TIPTOE_CONTENT_DIR, o.contentDir, fs::copy_options::recursive);
    std::ofstream(o.contentDir / "Resources" / "Sdk" / "Consent.json")
        << R"({"consentRequired": false})";
  } else {
    o.contentDir = BenchContent(dir, 80.0f);
  }
  if (stage > 0) {
    engine::PrefsStore saved;
    saved.Open(o.dataDir);
    saved.SetInt("Stage", stage);
    if (!saved.Flush()) state.SkipWithError("the saved stage could not be written");
  }
  {
    app::Game game(o);
    if (!game.error().empty()) state.SkipWithError(game.error().c_str());
    for (int i = 0; i < 60 * 10 && !HC::Core::User::instance; ++i) game.Frame();
    if (!HC::Core::User::instance) state.SkipWithError("the game scene never came");
    game.Frame();
    for (auto _ : state) {
      HC::Core::User::instance->Restart();
      game.Frame();  // the reload, at the end of the frame
      game.Frame();  // start: the stage, the hands and the screens are built
    }
    if (!HC::Core::StageManager::instance || !HC::Core::StageManager::instance->currentStage())
      state.SkipWithError("the reload built no stage");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_LevelReloadFullGame40ObjectStage(benchmark::State& state) {
  LevelReload(state, false);
}
void BM_LevelReloadFullGameShippedStage1(benchmark::State& state) {
  LevelReload(state, true);
}
void BM_LevelReloadFullGameShippedLongStage21(benchmark::State& state) {
  LevelReload(state, true, 21);
}

// [SECTION] Memory over many levels
// In a process of its own, the built program: inside this one the figure would be the whole
// benchmark program's memory. Its resident set is read when its summary line of level 1, 10 and
// 100 arrives; it plays one level more, so that the last reading is not taken on its way out.
double ChildRssMiB(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_AutopilotRssAfter1And100Levels(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = TempDir("game_bench");
    const std::string dataDir = (dir / "data").string();
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
      ::execl(TIPTOE_PROGRAM, TIPTOE_PROGRAM, "--headless", "--autoplay", "101", "--seed", "7",
              "--data-dir", dataDir.c_str(), "--content", TIPTOE_CONTENT_DIR,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    double after1 = 0, after10 = 0, after100 = 0;
    int count = 0;
    char line[512];
    while (lines && std::fgets(line, sizeof line, lines)) {
      if (std::strncmp(line, "level ", 6) != 0) continue;
      ++count;
      if (count == 1) after1 = ChildRssMiB(pid);
      if (count == 10) after10 = ChildRssMiB(pid);
      if (count == 100) after100 = ChildRssMiB(pid);
    }
    if (lines) std::fclose(lines);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || count < 100)
      state.SkipWithError("the program did not play its levels");
    state.counters["rss_MiB_after_1"] = after1;
    state.counters["rss_MiB_after_10"] = after10;
    state.counters["rss_MiB_after_100"] = after100;
    state.counters["growth_MiB_1_to_100"] = after100 - after1;
    state.counters["growth_MiB_10_to_100"] = after100 - after10;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// A fixed count of frames: left to pick its own, a fast frame ran the hand past the finish.
BENCHMARK(BM_GameFrameHeadless40ObjectStage)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// The first stage takes about 560 frames from the play press to the finish.
BENCHMARK(BM_GameFrameHeadlessShippedStage1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GameFrameHeadless40ObjectStageNullRenderer)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Five levels (start-up weighs in) and every shipped stage once (the hard ones are the long ones).
BENCHMARK(BM_AutopilotThroughput)
    ->Arg(5)
    ->Arg(22)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelReloadFullGame40ObjectStage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LevelReloadFullGameShippedStage1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LevelReloadFullGameShippedLongStage21)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AutopilotRssAfter1And100Levels)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
