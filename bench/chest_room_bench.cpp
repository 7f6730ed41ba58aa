// The chest room when a won level opens it, in a running game scene with the screens, the shop
// and the rewards on the shipped content: OpenChestRoom with the visit's best prize drawn from
// the shop (the reset of nine chests, their entry tweens, the keys, the best prize's preview) and
// the layout of what came on. Target: at most 5 ms headless. The whole first frame with the room
// open is measured beside it.
#include "bench/game_scene_world.h"

namespace {

void Open(benchmark::State& state, bool withFrame) {
  benchworld::GameSceneWorld world(state, "chest_room_bench");
  if (!world.ok()) return;
  tiptoe::UIChestRoom* room = tiptoe::UIManager::GetModule<tiptoe::UIChestRoom>();
  if (!room) {
    state.SkipWithError("no chest room");
    return;
  }
  int opened = 0;
  for (auto _ : state) {
    room->OpenChestRoom(tiptoe::UIChestRoom::PickBestTreasure());
    if (withFrame) {
      world.Frames(1);
    } else {
      engine::ui::UpdateLayout();
    }
    state.PauseTiming();
    opened += room->isOpen() ? 1 : 0;
    room->CloseChestRoom();
    world.Seconds(0.6);  // the fade out ends and the group goes
    state.ResumeTiming();
  }
  state.counters["opened"] = benchmark::Counter(opened, benchmark::Counter::kAvgIterations);
}

void BM_ChestRoomOpen(benchmark::State& state) { Open(state, false); }
BENCHMARK(BM_ChestRoomOpen)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ChestRoomOpenWithItsFirstFrame(benchmark::State& state) { Open(state, true); }
BENCHMARK(BM_ChestRoomOpenWithItsFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
