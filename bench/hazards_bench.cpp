// A whole cut-trap hit in one physics step: the shipped hand, running, enters a knife's trigger;
// the step runs the trap (eight blood marks on its blade), the cut (twelve marks on the hand,
// both walking fingers dropped) and the death (the ragdoll swap, the marks handed on). Painting
// is real (DecalsManager, the hand's 256 map). Only that one Physics::Simulate is timed; the
// hand is spawned beside the trap, stepped once, and put into it while the clock is paused.
// Median reported.
#include <benchmark/benchmark.h>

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

void DestroyRemains(tiptoe::PlayerHand* hand) {
  if (!hand) return;
  for (const auto& f : hand->fingers)
    if (f && f->fingerRG) engine::DestroyImmediate(&f->fingerRG->gameObject());
  if (hand->ragdoll && hand->ragdoll->ragdoll)
    engine::DestroyImmediate(hand->ragdoll->ragdoll.Get());
  engine::DestroyImmediate(&hand->gameObject());
}

void BM_CutTrapHitOneStep(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  {
    engine::Runtime runtime;
    tiptoe::ResetGameplayStatics();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(fs::path(TIPTOE_CONTENT_DIR));
    engine::GameObject* tpl = engine::Resources::Load("Hands/PlayerHand");
    auto& decals =
        engine::GameObject::Create("DecalsManager").AddComponent<tiptoe::DecalsManager>();
    decals.texelsPerMeter = 128;  // the hand's bounds then give a 256 map

    engine::GameObject& floor = engine::GameObject::Create("Floor");
    floor.SetLayer(engine::Layers::NameToLayer("Floor"));
    floor.transform().SetPosition({0, -0.25f, 0});
    floor.AddComponent<engine::BoxCollider>().SetSize({20, 0.5f, 40});

    engine::GameObject& trapObject = engine::GameObject::Create("Knife");
    trapObject.SetLayer(engine::Layers::NameToLayer("Interactables"));
    trapObject.transform().SetPosition({0, 1, 5});
    auto& box = trapObject.AddComponent<engine::BoxCollider>();
    box.SetSize({2, 2, 0.4f});
    box.SetTrigger(true);
    auto& trap = trapObject.AddComponent<tiptoe::CutTrap>();
    trap.interativeType = tiptoe::InteractiveType::Bad;
    engine::GameObject& blade = engine::GameObject::Create("Blade", &trapObject.transform());
    blade.transform().SetLocalScale({1.5f, 0.6f, 0.1f});
    blade.AddComponent<engine::MeshFilter>().primitive = engine::PrimitiveType::Box;
    auto& bladeRenderer = blade.AddComponent<engine::MeshRenderer>();
    auto steel = std::make_shared<engine::Material>();
    steel->DeclareTexture("_DecalColorMap");
    bladeRenderer.SetSharedMaterial(steel);
    trap.trapRenderer = &bladeRenderer;
    runtime.AdvanceFrames(1, 0.02);

    if (!tpl) state.SkipWithError("the hand template did not load");
    int dead = 0, runs = 0;
    for (auto _ : state) {
      state.PauseTiming();
      decals.ClearDecalMaps();
      trap.SetIsDone(false);
      engine::GameObject* go = engine::Instantiate(*tpl, {0, 0, 0}, engine::math::Identity());
      auto* hand = go ? go->GetComponent<tiptoe::PlayerHand>() : nullptr;
      if (!hand) {
        state.SkipWithError("the hand did not spawn");
        break;
      }
      hand->Initialize(true);
      hand->SetMovementState(HC::Core::MovementState::running);
      engine::Physics::Simulate(0.02f);  // the hand's bodies join the world, away from the trap
      hand->transform().SetPosition({0, 0, 5});
      state.ResumeTiming();

      engine::Physics::Simulate(0.02f);

      state.PauseTiming();
      ++runs;
      dead += hand->isDead();
      DestroyRemains(hand);
      runtime.AdvanceFrames(1, 0.02);  // deferred destroys, tweens
      state.ResumeTiming();
    }
    if (dead != runs) state.SkipWithError("the hand was not killed in the step");
    tiptoe::ResetGameplayStatics();
  }
  engine::SetLogSink({});
}

BENCHMARK(BM_CutTrapHitOneStep)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
