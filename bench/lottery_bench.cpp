// The lottery open in a running game scene on the shipped content: one frame with the drum
// turning and every ball of the locked gloves tumbling in it as bodies (physics, tweens, the
// screens' layout, the null renderer). Target: median at most 1 ms headless. A frame of the
// same scene with the lottery closed is measured beside it.
#include "bench/game_scene_world.h"

namespace {

tiptoe::UILottery& Lottery() { return *tiptoe::UIManager::GetModule<tiptoe::UILottery>(); }

void Frame(benchmark::State& state, bool open) {
  benchworld::GameSceneWorld world(state, "lottery_bench", 8);
  if (!world.ok()) return;
  if (!tiptoe::UIManager::GetModule<tiptoe::UILottery>()) {
    state.SkipWithError("no lottery");
    return;
  }
  if (open) {
    Lottery().Show();
    world.Frames(60);  // the cover has faded and the balls are tumbling
    if (!Lottery().isShown()) {
      state.SkipWithError("the lottery did not open");
      return;
    }
  }
  for (auto _ : state) world.Frames(1);
  int awake = 0;
  for (const engine::GameObject* ball : Lottery().ShownBalls())
    if (const auto* body = ball->GetComponent<engine::Rigidbody>(); body && !body->IsSleeping())
      ++awake;
  state.counters["balls"] = static_cast<double>(Lottery().ShownBalls().size());
  state.counters["awake"] = awake;  // still tumbling at the end, not asleep on the floor
  state.counters["physicsSteps"] = static_cast<double>(engine::Physics::stepCount());
}

void BM_LotteryFrameWithTumblingBalls(benchmark::State& state) {
  Frame(state, true);
}
BENCHMARK(BM_LotteryFrameWithTumblingBalls)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_LotteryFrameClosed(benchmark::State& state) {
  Frame(state, false);
}
BENCHMARK(BM_LotteryFrameClosed)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
