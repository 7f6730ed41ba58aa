// Tween update cost: one manager update of 1,000 running tweens (half float, half Vec3).
#include <benchmark/benchmark.h>

#include <vector>

#include "tween/tween.h"

namespace {

void BM_Update1000RunningTweens(benchmark::State& state) {
  // The manager is global, so it is emptied here and again at the end to keep other benchmarks'
  // tweens apart from these.
  tween::Manager::Reset();
  tween::SetCapacity(1000, 100);
  constexpr int kEach = 500;
  std::vector<float> floats(kEach, 0.0f);
  std::vector<tween::Vec3> vectors(kEach, tween::Vec3(0.0f));
  for (int i = 0; i < kEach; ++i) {
    // The tweens hold raw pointers into both vectors, which must therefore keep their size until
    // the final Reset.
    float* f = &floats[i];
    // Durations run from 1 to 1.499 seconds, which spreads the loop ends over different updates.
    tween::To([f] { return *f; }, [f](const float& v) { *f = v; }, 10.0f, 1.0f + 0.001f * i)
        .SetLoops(-1, tween::LoopType::Yoyo);
    tween::Vec3* v = &vectors[i];
    tween::To([v] { return *v; }, [v](const tween::Vec3& x) { *v = x; }, tween::Vec3(1, 2, 3),
              1.0f + 0.001f * i)
        .SetEase(tween::Ease::InOutSine)
        .SetLoops(-1, tween::LoopType::Restart);
  }
  constexpr float kDt = 1.0f / 60.0f;
  tween::Manager::Update(tween::UpdateType::Normal, kDt, kDt);  // start-up captures
  for (auto _ : state) {
    tween::Manager::Update(tween::UpdateType::Normal, kDt, kDt);
    benchmark::DoNotOptimize(floats.data());
    benchmark::DoNotOptimize(vectors.data());
    benchmark::ClobberMemory();
  }
  // Endless loops should leave all 1000 playing; fewer would mean the loop timed less work than it
  // reports.
  if (tween::TotalPlaying() != 2 * kEach) state.SkipWithError("tweens stopped running");
  state.SetItemsProcessed(state.iterations() * 2 * kEach);
  tween::Manager::Reset();
}
BENCHMARK(BM_Update1000RunningTweens);

}  // namespace
