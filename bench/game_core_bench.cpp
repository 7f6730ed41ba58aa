// The game scene's reload for the next level: Restart, the scene rebuilt at the end of the frame,
// and the next frame's start building the stage from its template (read again from disk, as
// the previous level's template was released). Target: median at most 10 ms for a 40-object stage.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void Write(const fs::path& file, const json& doc) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << doc.dump(1);
}

// A content folder with one pack of three stages of `objects` objects each.
fs::path MakeContent(int objects) {
  std::string pattern = (fs::temp_directory_path() / "game_core_bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const fs::path dir = pattern;
  const fs::path res = dir / "Resources";
  json slots = json::array();
  for (int i = 0; i < objects - 5; ++i)  // root, start point, floor, track and finish are the rest
    slots.push_back({{"name", "Slot_" + std::to_string(i)},
                     {"position", {i % 2 ? -0.8 : 0.8, 0, 2.0 * i}}});
  const json stage = {
      {"components",
       {{{"type", "Stage"}, {"fields", {{"playerStartPoint", {{"ref", "StartPoint"}}}}}}}},
      {"children",
       {{{"name", "StartPoint"}},
        {{"name", "Floor"}, {"layer", "Floor"}, {"scale", {4, 0.1, 80}}},
        {{"name", "Track"}, {"children", slots}},
        {{"name", "Finish"}, {"position", {0, 0, 80}}}}}};
  json entries = json::array();
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "Stage_0" + std::to_string(i);
    Write(res / "Stages" / (name + ".json"), stage);
    entries.push_back({{"eventsNumber", i}, {"path", "Resources/Stages/" + name + ".json"}});
  }
  Write(res / "Game" / "Settings.json", {{"enableBot", false}});
  Write(res / "Game" / "Stages.json", {{"packs", {"Game/Packs/Pack1"}}});
  Write(res / "Game" / "Packs" / "Pack1.json", {{"name", "Bench"}, {"stageData", entries}});
  return dir;
}

int CountObjects(const engine::Transform& t) {
  int n = 1;
  for (int i = 0; i < t.childCount(); ++i) n += CountObjects(*t.GetChild(i));
  return n;
}

// persistent: the store is a file and a coin is paid every level, so every restart's save commits
// a change to disk.
void ReloadGameScene(benchmark::State& state, bool bot, bool persistent) {
  engine::SetLogSink([](std::string_view) {});
  const fs::path content = MakeContent(40);
  engine::PrefsStore store;
  if (persistent) store.Open(content / "data");
  engine::Prefs::Install(&store);
  {
    engine::Runtime runtime;
    tiptoe::ResetCoreStatics();
    auto loaded = std::make_shared<tiptoe::GameContent>();
    if (!tiptoe::LoadContent(content, *loaded)) state.SkipWithError("content refused");
    loaded->settings.enableBot = bot;
    tiptoe::RegisterScenes(loaded);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    runtime.Frame(1.0 / 60.0);
    const HC::Core::StageManager* sm = HC::Core::StageManager::instance.Get();
    if (!sm || !sm->currentStage()) {
      state.SkipWithError("no stage was built");
    } else {
      state.counters["stage_objects"] = CountObjects(sm->currentStage()->transform());
    }
    for (auto _ : state) {
      if (persistent)
        tiptoe::UserData::instance->AddMoneys(1, true, tiptoe::MoneyType::MainCurrency, 0);
      HC::Core::User::instance->Restart();
      runtime.Frame(1.0 / 60.0);  // the reload, at the end of the frame
      runtime.Frame(1.0 / 60.0);  // start: the stage is built
    }
    if (!HC::Core::StageManager::instance || !HC::Core::StageManager::instance->currentStage())
      state.SkipWithError("the reload built no stage");
    if (persistent)
      state.counters["rows_written_per_level"] = benchmark::Counter(
          static_cast<double>(store.stats().rowsWritten), benchmark::Counter::kAvgIterations);
  }
  tiptoe::ResetCoreStatics();
  engine::Prefs::Install(nullptr);
  engine::SetLogSink({});
  std::error_code ec;
  fs::remove_all(content, ec);
}

void BM_GameSceneReload40ObjectStage(benchmark::State& state) {
  ReloadGameScene(state, false, false);
}
void BM_GameSceneReload40ObjectStageWithBotCopy(benchmark::State& state) {
  ReloadGameScene(state, true, false);
}
void BM_GameSceneReload40ObjectStageSavedToDisk(benchmark::State& state) {
  ReloadGameScene(state, false, true);
}

BENCHMARK(BM_GameSceneReload40ObjectStage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GameSceneReload40ObjectStageWithBotCopy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GameSceneReload40ObjectStageSavedToDisk)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
