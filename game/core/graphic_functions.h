// Graphics helpers of the session core: curve points, the smoothing of a chain of points into a
// curved polyline, and a fast Gaussian blur of RGBA pixels spread over a few threads.
//
// [SECTION] Index
//   Curves ........ GraphicFunctions (quadratic Bezier point, Catmull-Rom point)
//   Smoothing ..... LineSmoother (a chain through its points, split into short equal steps)
//   Blur .......... ParallelGaussianBlur (three running-sum box blurs)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/math/math.h"

namespace engine {
struct Image;
class Texture2D;
}  // namespace engine

namespace HC::Core {

// [SECTION] Curves
class GraphicFunctions {
 public:
  // (1 - t)^2 p0 + 2t(1 - t) c0 + t^2 p1.
  static engine::Vec3 GetQuadraticCoordinates(const engine::Vec3& p0, const engine::Vec3& c0,
                                              const engine::Vec3& p1, float t);
  // The uniform Catmull-Rom point between p1 (t = 0) and p2 (t = 1).
  static engine::Vec3 GetCatmullRomPosition(float t, const engine::Vec3& p0,
                                            const engine::Vec3& p1, const engine::Vec3& p2,
                                            const engine::Vec3& p3);
};

// [SECTION] Smoothing
class LineSmoother {
 public:
  // A span longer than this many steps is cut to it (logged), so bad data cannot eat memory.
  static constexpr int kMaxStepsPerSpan = 4096;

  // Every input point in order, and between points i and i+1 s - 1 points of a smooth curve
  // through the chain, s = distance / segmentSize truncated; s < 2 adds nothing. Each axis is a
  // cubic Hermite curve over the point index, its tangents the mean of the slopes to the two
  // neighbours (at the ends, the slope to the one neighbour). A segmentSize that is not
  // positive adds nothing either (logged).
  static std::vector<engine::Vec3> SmoothLine(std::span<const engine::Vec3> inputPoints,
                                              float segmentSize);
};

// [SECTION] Blur
// Three box blurs whose widths approximate a Gaussian of standard deviation `Radial` pixels,
// each a horizontal then a vertical running sum with edge values repeated past the ends, every
// pass rounded to whole 8-bit values. Every pass costs the same per pixel whatever the radius.
// Up to kMaxWorkers threads (kept between blurs) plus the caller share the rows, each run of
// rows going through all six passes while it is in the cache; blurs take turns.
class ParallelGaussianBlur {
 public:
  static constexpr int kMaxWorkers = 8;
  // Radii above this are clamped (logged): a larger blur is a flat colour on any screen.
  static constexpr int kMaxRadial = 256;

  // Blurs in place and applies the texture (the next draw uploads it).
  static void GaussianBlur(engine::Texture2D& tex2D, int Radial);
  // Blurs RGBA pixels in place (rows in either order).
  static void GaussianBlur(engine::Image& image, int Radial);
  static void GaussianBlur(std::span<uint8_t> rgba, int width, int height, int Radial);

  // The widths of the three boxes for a standard deviation.
  static std::array<int, 3> BoxesForGauss(int sigma);

  // Real time of the last blur, in milliseconds.
  static float TimeUsedMilliseconds() { return timeUsedMilliseconds_.load(); }

 private:
  inline static std::atomic<float> timeUsedMilliseconds_{0};
};

}  // namespace HC::Core
