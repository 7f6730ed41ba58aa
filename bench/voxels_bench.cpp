// The voxel test scene headless: one frame of the shipped hand walking as a few thousand voxels
// that follow its skinned mesh (the reader's samples, the eased moves, the batch mesh rebuilt),
// no renderer. Median reported.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/gameplay/gameplay.h"

namespace {

void BM_VoxelHandFollowsItsWalkOneFrame(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  {
    engine::Runtime runtime;
    tiptoe::ResetGameplayStatics();
    engine::Resources::SetContentDir(TIPTOE_CONTENT_DIR);
    tiptoe::RegisterGameplayComponents();
    tiptoe::RegisterVoxelTestScene();
    engine::SceneManager::LoadSceneImmediate(tiptoe::kVoxelTestSceneIndex);
    runtime.AdvanceFrames(30, 1.0 / 60.0);
    const tiptoe::VoxelBatch* batch = nullptr;
    const tiptoe::VoxelCharacter* character = nullptr;
    for (engine::GameObject* root : engine::SceneManager::GetActiveScene()->GetRootGameObjects()) {
      if (!batch) batch = root->GetComponentInChildren<tiptoe::VoxelBatch>();
      if (!character) character = root->GetComponentInChildren<tiptoe::VoxelCharacter>();
    }
    if (!batch || !character || character->AttachedVoxels() < 1000) {
      state.SkipWithError("the voxel hand was not built");
    } else {
      const int rebuildsBefore = batch->rebuilds();
      int frames = 0;
      for (auto _ : state) {
        runtime.AdvanceFrames(1, 1.0 / 60.0);
        ++frames;
      }
      state.counters["voxels"] = character->AttachedVoxels();
      if (batch->rebuilds() - rebuildsBefore < frames / 2)
        state.SkipWithError("the voxels stood still: nothing was measured");
    }
  }
  tiptoe::ResetGameplayStatics();
  engine::SetLogSink({});
}

BENCHMARK(BM_VoxelHandFollowsItsWalkOneFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
