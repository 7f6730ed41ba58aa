// The level content's load cost: every procedural model built once, and the hardest shipped
// stage instantiated (its forty objects awake and build their meshes). Medians reported.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/toy_models.h"

namespace {

void BM_BuildEveryToyShape(benchmark::State& state) {
  // The name list stands in for the enumerator count, and the loop casts 0 up to count - 1, so
  // ToyShape has to stay contiguous from zero with one name per shape.
  const size_t shapes = tiptoe::EnumNames(tiptoe::ToyShape{}).size();
  for (auto _ : state)
    for (size_t k = 0; k < shapes; ++k)
      benchmark::DoNotOptimize(tiptoe::ToyModel::BuildMesh(static_cast<tiptoe::ToyShape>(k)));
}
BENCHMARK(BM_BuildEveryToyShape)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

#ifdef TIPTOE_CONTENT_DIR
void BM_InstantiateHardestStage(benchmark::State& state) {
  engine::Runtime runtime;
  tiptoe::RegisterGameplayComponents();
  tiptoe::GameContent content;
  tiptoe::LoadContent(TIPTOE_CONTENT_DIR, content);
  // The scene's builder adds nothing, so the loop's stage is not measured beside other scene
  // objects.
  engine::SceneManager::Register(0, "Bench", [](engine::Scene&) {});
  engine::SceneManager::LoadSceneImmediate(0);
  const engine::GameObject* tpl = nullptr;
  if (!content.stagesPacks.empty()) {
    // Hardest is taken to mean the last stage of the last pack, so reordering the packs changes
    // what is measured.
    const tiptoe::StageData& last = content.stagesPacks.back().stageData.back();
    tpl = engine::Resources::Load(tiptoe::StageResourceName(last.path).value_or(""));
  }
  // Reached with a null template both when there are no packs and when the load fails.
  if (!tpl) {
    state.SkipWithError("the hardest stage does not load");
    return;
  }
  for (auto _ : state) {
    engine::GameObject* stage = engine::Instantiate(*tpl);
    benchmark::DoNotOptimize(stage);
    // Destruction is kept out of the time but still happens every iteration, so stages do not pile
    // up in the scene.
    state.PauseTiming();
    engine::DestroyImmediate(stage);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InstantiateHardestStage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
#endif

}  // namespace
