// One decal painted into the shipped hand's 256x256 decal map, as the hand paints its marks:
// looking along the default camera's forward, depth 0.5, padded (four draws), on the four fingers
// in turn, with "default_decal" as GameplayTexture gives it without a Database (the built-in
// disc, not the shipped splat). Half-sizes 0.1 to 1 (1 is what a cut paints, twelve
// times; 0.35 a shipped poop's mark, one per physics step of contact, the decal a level paints
// most), and one unpadded (a single draw) for comparison. The whole
// DecalsManager::RenderDecal is timed: posing the skinned mesh, the four draws, the blend.
// Target: median at most 0.2 ms per decal.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>

#include "engine/base/base.h"
#include "engine/physics/physics.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/gameplay/decals.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/interactives.h"

namespace {

namespace fs = std::filesystem;

void BM_DecalOnTheHand256(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  {
    engine::Runtime runtime;
    tiptoe::ResetGameplayStatics();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(fs::path(TIPTOE_CONTENT_DIR));
    engine::GameObject* tpl = engine::Resources::Load("Hands/PlayerHand");
    engine::GameObject* go =
        tpl ? engine::Instantiate(*tpl, engine::Vec3(0), engine::math::Identity()) : nullptr;
    tiptoe::PlayerHand* hand = go ? go->GetComponent<tiptoe::PlayerHand>() : nullptr;
    if (!hand || !hand->handRenderer) {
      state.SkipWithError("the hand template did not load");
    } else {
      auto& decals =
          engine::GameObject::Create("DecalsManager").AddComponent<tiptoe::DecalsManager>();
      decals.texelsPerMeter = 128;  // the hand's bounds then give a 256 map
      runtime.AdvanceFrames(1, 0.02);
      engine::SkinnedMeshRenderer* r = hand->handRenderer.Get();
      const engine::Quat look =
          engine::math::LookRotation(engine::math::Euler(35, 0, 0) * engine::math::Forward());
      const float s = static_cast<float>(state.range(0)) / 100.0f;
      const bool padded = state.range(1) != 0;
      std::array<engine::Vec3, 4> points;
      const std::array<tiptoe::FingerType, 4> fingers = {
          tiptoe::FingerType::LeftUpper, tiptoe::FingerType::RightMiddle,
          tiptoe::FingerType::RightUpper, tiptoe::FingerType::LeftMiddle};
      for (size_t i = 0; i < fingers.size(); ++i) {
        const tiptoe::Finger* f = hand->GetFinger(fingers[i]);
        const engine::Collider* c = f ? f->fingerCollider.Get() : nullptr;
        points[i] = c ? c->ClosestPoint(c->transform().position() + engine::Vec3(0, 1, -1))
                      : hand->transform().position();
      }
      const std::shared_ptr<engine::Texture> mark = tiptoe::GameplayTexture("default_decal");
      const auto map = decals.RenderDecal(r, mark, points[0], look, {1, 0, 0, 1}, {s, s}, 0.5f,
                                          padded, false, false);
      if (!map || map->width() != 256) {
        state.SkipWithError("the hand's decal map is not 256x256");
      } else {
        size_t i = 0;
        for (auto _ : state) {
          benchmark::DoNotOptimize(decals.RenderDecal(r, mark, points[i++ % points.size()], look,
                                                      {1, 0, 0, 1}, {s, s}, 0.5f, padded, false,
                                                      false));
        }
      }
    }
    tiptoe::ResetGameplayStatics();
  }
  engine::SetLogSink({});
}

// Arguments: half-size in hundredths, padded (the game always pads hand marks).
BENCHMARK(BM_DecalOnTheHand256)
    ->ArgNames({"halfSize", "padded"})
    ->Args({10, 1})
    ->Args({25, 1})
    ->Args({35, 1})
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({25, 0})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
