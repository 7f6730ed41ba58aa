// The balance report's unit of work: one play as a worker plays it (a fresh save, the content
// loaded, the stage started, the autopilot to the end of the level), on a short and on a long
// shipped stage. The report's throughput is this times the jobs, less what the machine shares.
//
// Target: at least 60 levels a minute for one worker on the shipped stage 2 (perfect policy).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/balance.h"
#include "engine/base/base.h"

namespace {

namespace fs = std::filesystem;

void BalancePlay(benchmark::State& state, app::Policy policy) {
  engine::SetLogSink([](std::string_view) {});
  const int stageId = static_cast<int>(state.range(0));
  std::string why;
  const std::vector<app::BalanceStage> stages = app::ReadBalanceStages(TIPTOE_CONTENT_DIR, &why);
  if (stageId < 1 || stageId > static_cast<int>(stages.size())) {
    state.SkipWithError(("no such stage: " + why).c_str());
    engine::SetLogSink({});
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "balance_bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("no scratch directory");
    engine::SetLogSink({});
    return;
  }
  const fs::path scratch = pattern;
  double seconds = 0, frames = 0, plays = 0;
  uint32_t seed = 1;
  for (auto _ : state) {
    const fs::path data = scratch / ("play-" + std::to_string(seed));
    const auto t0 = std::chrono::steady_clock::now();
    const app::BalanceRow row = app::PlayBalanceLevel(
        TIPTOE_CONTENT_DIR, data, stages[static_cast<size_t>(stageId - 1)],
        {.stageId = stageId, .policy = policy, .seed = seed}, app::BalanceDef{}.maxFrames);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (row.result == "error" || row.result == "timeout") {
      state.SkipWithError(("the play did not end: " + row.result + " " + row.killedBy).c_str());
      break;
    }
    frames += static_cast<double>(row.frames);
    ++plays;
    ++seed;
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  if (seconds > 0) {
    state.counters["levels_per_minute"] = plays / seconds * 60.0;
    state.counters["level_frames"] = frames / std::max(plays, 1.0);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  engine::SetLogSink({});
}

void BM_BalancePlayPerfect(benchmark::State& state) {
  BalancePlay(state, app::Policy::Perfect);
}
void BM_BalancePlayRun(benchmark::State& state) {
  BalancePlay(state, app::Policy::Run);
}

}  // namespace

// Stage 2: short with a saw; stage 21: one of the longest.
BENCHMARK(BM_BalancePlayPerfect)->Arg(2)->Arg(21)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BalancePlayRun)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0);
