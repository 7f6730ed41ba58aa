// The three-box blur of a 2048x2048 RGBA texture at sigma 2, 8 and 20 (the pause screen blurs
// the game view with it). Each run also reports how far the result is from an exact Gaussian of
// the same sigma (mean absolute difference over all channels, 8-bit units, edges repeated).
//
// The test image is the same formula as /tmp comparison scripts can rebuild: flat 16-pixel blocks
// of hashed colour with fine noise on top, from engine::math::Hash3. The same blur is also timed
// on each narrower instruction set, for the CPUs that lack the widest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/render.h"
#include "game/core/graphic_functions.h"
#include "game/core/graphic_functions_internal.h"

namespace {

constexpr int kSize = 2048;

engine::Image TestImage(int size) {
  engine::Image image(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      for (int c = 0; c < 4; ++c) {
        const uint32_t block = engine::math::Hash3(uint32_t(x / 16), uint32_t(y / 16), uint32_t(c)) & 255u;
        const uint32_t fine = engine::math::Hash3(uint32_t(x), uint32_t(y), uint32_t(c + 4)) & 63u;
        image.rgba[(size_t(y) * size + x) * 4 + c] = uint8_t((block * 3 + fine) / 4);
      }
  return image;
}

// A separable Gaussian out to 4 sigma, in double, edge pixels repeated; rows share the threads.
std::vector<double> ExactGaussian(const engine::Image& in, int sigma) {
  const int w = in.width, h = in.height, r = 4 * sigma;
  std::vector<double> kernel(2 * r + 1);
  double sum = 0;
  for (int k = -r; k <= r; ++k) sum += kernel[k + r] = std::exp(-0.5 * k * k / double(sigma * sigma));
  for (double& k : kernel) k /= sum;
  std::vector<double> mid(in.rgba.size()), out(in.rgba.size());
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  auto parallel = [&](auto&& row) {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int y = int(t); y < h; y += int(threads)) row(y);
      });
    for (std::thread& t : pool) t.join();
  };
  parallel([&](int y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int k = -r; k <= r; ++k)
          acc += kernel[k + r] * in.rgba[(size_t(y) * w + std::clamp(x + k, 0, w - 1)) * 4 + c];
        mid[(size_t(y) * w + x) * 4 + c] = acc;
      }
  });
  parallel([&](int y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int k = -r; k <= r; ++k)
          acc += kernel[k + r] * mid[(size_t(std::clamp(y + k, 0, h - 1)) * w + x) * 4 + c];
        out[(size_t(y) * w + x) * 4 + c] = acc;
      }
  });
  return out;
}

void BM_GaussianBlur2048Rgba(benchmark::State& state) {
  const int sigma = static_cast<int>(state.range(0));
  const engine::Image original = TestImage(kSize);
  engine::Image image = original;
  HC::Core::ParallelGaussianBlur::GaussianBlur(image, sigma);
  const std::vector<double> exact = ExactGaussian(original, sigma);
  double diff = 0;
  for (size_t i = 0; i < exact.size(); ++i) diff += std::abs(double(image.rgba[i]) - exact[i]);
  state.counters["mad_vs_exact"] = diff / double(exact.size());

  // The work per pixel does not depend on the content, so the image is blurred again and again.
  for (auto _ : state) {
    HC::Core::ParallelGaussianBlur::GaussianBlur(image, sigma);
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.counters["Mpixel_per_s"] = benchmark::Counter(
      double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The same blur on one instruction set (the argument is a BlurPath), for the CPUs that lack the
// wider ones; skipped where this one lacks it.
void BM_GaussianBlur2048RgbaOnPath(benchmark::State& state) {
  using HC::Core::BlurInternal::BlurPath;
  const auto path = static_cast<BlurPath>(state.range(0));
  const int sigma = static_cast<int>(state.range(1));
  if (!HC::Core::BlurInternal::PathSupported(path)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  HC::Core::BlurInternal::SetBlurPathForTesting(path);
  engine::Image image = TestImage(kSize);
  for (auto _ : state) {
    HC::Core::ParallelGaussianBlur::GaussianBlur(image, sigma);
    benchmark::DoNotOptimize(image.rgba.data());
  }
  HC::Core::BlurInternal::SetBlurPathForTesting(BlurPath::Automatic);
  state.counters["Mpixel_per_s"] = benchmark::Counter(
      double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_GaussianBlur2048RgbaOnPath)
    ->ArgNames({"path", "sigma"})
    ->ArgsProduct({{static_cast<int>(HC::Core::BlurInternal::BlurPath::Portable),
                    static_cast<int>(HC::Core::BlurInternal::BlurPath::Sse2),
                    static_cast<int>(HC::Core::BlurInternal::BlurPath::Avx2)},
                   {2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_GaussianBlur2048Rgba)
    ->Arg(2)
    ->Arg(8)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
