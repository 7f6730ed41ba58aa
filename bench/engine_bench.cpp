#include <benchmark/benchmark.h>

#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

namespace {

struct Empty : engine::ComponentT<Empty> {
  void Update() override {}
};

// One frame (fixed step, update, late update, end of frame) of 1,000 components on 100 objects.
void BM_FrameOf1000EmptyComponents(benchmark::State& state) {
  engine::Runtime rt;
  for (int o = 0; o < 100; ++o) {
    engine::GameObject& go = engine::GameObject::Create("Object" + std::to_string(o));
    for (int c = 0; c < 10; ++c) go.AddComponent<Empty>();
  }
  rt.Frame(0.02);
  for (auto _ : state) rt.Frame(0.02);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FrameOf1000EmptyComponents);

}  // namespace
