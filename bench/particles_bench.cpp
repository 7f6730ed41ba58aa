// One frame of the particle effects a busy level has: 60 effects four levels down a hierarchy,
// 20 of them emitting, colouring and shrinking their particles, the other 40 spent and waiting
// for their cue. Run with the hierarchy standing still and with its root moving every frame.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/particles/particles.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

namespace {

void BM_ParticleEffectsFrame(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  engine::Runtime rt;
  engine::Transform* root = &engine::GameObject::Create("Root").transform();
  engine::Transform* parent = root;
  for (int level = 0; level < 3; ++level)
    parent = &engine::GameObject::Create("Level" + std::to_string(level), parent).transform();
  for (int i = 0; i < 60; ++i) {
    auto& fx = engine::GameObject::Create("Fx" + std::to_string(i), parent)
                   .AddComponent<engine::ParticleEffect>();
    fx.simulationSpace = engine::ParticleSpace::World;
    fx.autoRandomSeed = false;
    fx.randomSeed = i;
    if (i % 3 != 0) {
      fx.Stop(false, true);
      continue;
    }
    fx.rateOverTime = 15;
    fx.startLifetime = {1, 2};
    fx.startSpeed = {1, 3};
    fx.startSize = {0.1f, 0.3f};
    fx.gravityModifier = 0.5f;
    fx.colorOverLifetime = true;
    fx.endColor = {1, 1, 1, 0};
    fx.sizeOverLifetime = true;
    fx.sizeMultiplier = {1, 0};
  }
  rt.AdvanceFrames(150, 0.02);  // three seconds: the particle counts have settled
  float x = 0;
  for (auto _ : state) {
    if (moving) root->SetLocalPosition({x += 0.01f, 0, 0});
    rt.Frame(0.02);
  }
}
BENCHMARK(BM_ParticleEffectsFrame)->ArgName("moving")->Arg(0)->Arg(1);

}  // namespace
