// The skins' models: building a shipped glove, jewel or rider when it is worn (its mesh, and a
// glove's fabric texture), and the per-frame skinning of a worn glove on the walking hand.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/gameplay/gameplay.h"

namespace {

namespace fs = std::filesystem;

const char* const kSkins[] = {"Shop/Gloves/zebra", "Shop/Gloves/leopard", "Shop/Jewels/watch",
                              "Shop/Riders/crown"};

// Instantiating the template builds the model (WearModel and RiderModel build when they awake);
// the second argument 1 wears it again with the built wear kept, as later levels do.
void BM_BuildShippedSkin(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  {
    engine::Runtime runtime;
    tiptoe::ResetGameplayStatics();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(fs::path(TIPTOE_CONTENT_DIR));
    const char* name = kSkins[state.range(0)];
    const bool kept = state.range(1) != 0;
    state.SetLabel(std::string(name) + (kept ? " (built before)" : ""));
    const engine::GameObject* tpl = engine::Resources::Load(name);
    if (!tpl) {
      state.SkipWithError("the skin's template did not load");
    } else {
      for (auto _ : state) {
        engine::GameObject* go = engine::Instantiate(*tpl, engine::Vec3(0), engine::math::Identity());
        benchmark::DoNotOptimize(go);
        state.PauseTiming();
        engine::DestroyImmediate(go);
        if (!kept) tiptoe::ClearWearModelCache();
        state.ResumeTiming();
      }
    }
  }
  engine::SetLogSink({});
}
BENCHMARK(BM_BuildShippedSkin)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// What a worn glove adds to a frame on the CPU: posing its vertices on the hand's bones.
void BM_SkinAWornGlove(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  {
    engine::Runtime runtime;
    tiptoe::ResetGameplayStatics();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(fs::path(TIPTOE_CONTENT_DIR));
    const engine::GameObject* handTpl = engine::Resources::Load("Hands/PlayerHand");
    const engine::GameObject* gloveTpl = engine::Resources::Load("Shop/Gloves/zebra");
    engine::GameObject* handGo =
        handTpl ? engine::Instantiate(*handTpl, engine::Vec3(0), engine::math::Identity()) : nullptr;
    tiptoe::PlayerHand* hand = handGo ? handGo->GetComponent<tiptoe::PlayerHand>() : nullptr;
    if (!hand || !gloveTpl) {
      state.SkipWithError("the hand or the glove did not load");
    } else {
      engine::GameObject* glove = engine::Instantiate(*gloveTpl, hand->graphic.Get());
      glove->GetComponent<tiptoe::Equipmentizer>()->Equip(hand->handRenderer.Get());
      const engine::SkinnedMeshRenderer* r =
          glove->GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
      engine::Mesh baked;
      for (auto _ : state) {
        r->BakeMesh(baked);
        benchmark::DoNotOptimize(baked.vertices().data());
      }
    }
  }
  engine::SetLogSink({});
}
BENCHMARK(BM_SkinAWornGlove)->Unit(benchmark::kMicrosecond);

}  // namespace
