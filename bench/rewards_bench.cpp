// The fortune wheel and the roulette in a running game scene on the shipped content: one frame
// with the wheel spinning under its flapping pointer (the spin made long, so that every frame
// measured is a spinning one), and one with the roulette's strip scrolling. Target for the
// wheel: median at most 0.5 ms headless (Release).
#include "bench/game_scene_world.h"

namespace {

// False (the benchmark skipped) when the world or its wheel or roulette is missing.
bool HasBoth(benchmark::State& state, const benchworld::GameSceneWorld& world) {
  if (!world.ok()) return false;
  if (tiptoe::UIManager::GetModule<tiptoe::UIFortuneWheel>() &&
      tiptoe::UIManager::GetModule<tiptoe::UIRoulette>())
    return true;
  state.SkipWithError("no wheel or roulette");
  return false;
}

void BM_WheelFrameSpinning(benchmark::State& state) {
  benchworld::GameSceneWorld world(state, "rewards_bench", 10);
  if (!HasBoth(state, world)) return;
  tiptoe::UIFortuneWheel& wheel = *tiptoe::UIManager::GetModule<tiptoe::UIFortuneWheel>();
  // A spin long enough for every measured frame, at about ten turns a second.
  wheel.spinsCount = 20000;
  wheel.spinDuration = 2000.0f;
  wheel.OpenWheelNotInstant();
  world.Frames(60);  // opened and settled
  wheel.SpinWheel();
  world.Frames(30);
  if (!wheel.spinning()) {
    state.SkipWithError("the wheel did not spin");
    return;
  }
  for (auto _ : state) world.Frames(1);
  state.counters["hapticPulses"] = wheel.hapticPulses();
}
BENCHMARK(BM_WheelFrameSpinning)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RouletteFrameScrolling(benchmark::State& state) {
  benchworld::GameSceneWorld world(state, "rewards_bench", 10);
  if (!HasBoth(state, world)) return;
  tiptoe::UIRoulette& roulette = *tiptoe::UIManager::GetModule<tiptoe::UIRoulette>();
  // A scroll long enough for every measured frame, near one slot step a frame.
  roulette.spinTime = 2000.0f;
  roulette.spinElements = 100000;
  roulette.Show();
  world.Frames(30);
  if (!roulette.started()) {
    state.SkipWithError("the roulette did not start");
    return;
  }
  roulette.tapButton->Press();
  world.Frames(120);  // past the burst, the strip scrolling
  for (auto _ : state) world.Frames(1);
  state.counters["slotSteps"] = roulette.lastSpin / tiptoe::UIRoulette::kSlotStep;
}
BENCHMARK(BM_RouletteFrameScrolling)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
