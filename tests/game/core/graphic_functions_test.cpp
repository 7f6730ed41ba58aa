// Curve points, the smoothing of point chains, and the three-box blur against a plain scalar
// reference of the same algorithm (separate channels, window sums, rounding in double).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/render.h"
#include "game/core/core.h"
#include "game/core/graphic_functions.h"
#include "game/core/graphic_functions_internal.h"
#include "support/log_capture.h"

using engine::Vec3;
using HC::Core::Extensions;
using HC::Core::GraphicFunctions;
using HC::Core::LineSmoother;
using HC::Core::ParallelGaussianBlur;
using HC::Core::BlurInternal::BlurPath;

namespace {

void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// [SECTION] Curves
TEST(GraphicFunctions, CatmullRomStartsAtTheSecondPointAndEndsAtTheThird) {
  const std::array<std::array<Vec3, 4>, 3> cases = {{
      {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)},
      {Vec3(-4, 2, 9), Vec3(1, -3, 0.5f), Vec3(7, 7, -2), Vec3(0, 0, 0)},
      {Vec3(5, 5, 5), Vec3(5, 5, 5), Vec3(-1, 2, 3), Vec3(100, -50, 25)},
  }};
  for (const auto& p : cases) {
    ExpectNear(GraphicFunctions::GetCatmullRomPosition(0, p[0], p[1], p[2], p[3]), p[1]);
    ExpectNear(GraphicFunctions::GetCatmullRomPosition(1, p[0], p[1], p[2], p[3]), p[2]);
  }
  // Evenly spaced points on a line: the curve runs evenly along it.
  ExpectNear(GraphicFunctions::GetCatmullRomPosition(0.25f, {0, 0, 0}, {1, 0, 0}, {2, 0, 0},
                                                     {3, 0, 0}),
             {1.25f, 0, 0});
}

TEST(GraphicFunctions, QuadraticCoordinatesWeighTheControlPointByTwoTTimesOneMinusT) {
  const Vec3 p0(0, 0, 0), c0(1, 2, 0), p1(2, 0, -4);
  struct Case {
    float t;
    Vec3 expected;
  };
  const Case cases[] = {
      {0.0f, p0},
      {1.0f, p1},
      {0.5f, 0.25f * p0 + 0.5f * c0 + 0.25f * p1},
      {0.25f, 0.5625f * p0 + 0.375f * c0 + 0.0625f * p1},
  };
  for (const Case& c : cases)
    ExpectNear(GraphicFunctions::GetQuadraticCoordinates(p0, c0, p1, c.t), c.expected);
}

// [SECTION] Smoothing
TEST(LineSmoother, SplitsEachSpanIntoStepsOfAboutTheSegmentSize) {
  struct Case {
    std::vector<Vec3> points;
    float segment;
    size_t count;
  };
  const Case cases[] = {
      {{}, 0.15f, 0},
      {{{1, 2, 3}}, 0.15f, 1},
      {{{0, 0, 0}, {0.29f, 0, 0}}, 0.15f, 2},                   // s = 1: nothing between
      {{{0, 0, 0}, {0.35f, 0, 0}}, 0.15f, 3},                   // s = 2: one point
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0.15f, 13},           // s = 6 twice
      {{{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}, 0.15f, 3},            // coincident: s = 0
      {{{0, 0, 0}, {0, 0, 3}, {0, 0, 3.1f}}, 1.0f, 5},          // s = 3, then s = 0
  };
  for (const Case& c : cases) {
    const std::vector<Vec3> out = LineSmoother::SmoothLine(c.points, c.segment);
    ASSERT_EQ(out.size(), c.count) << "points " << c.points.size();
    // Every input point is there, in order.
    size_t at = 0;
    for (const Vec3& p : c.points) {
      while (at < out.size() && out[at] != p) ++at;
      EXPECT_LT(at, out.size());
    }
  }
  const std::vector<Vec3> two = LineSmoother::SmoothLine(
      std::vector<Vec3>{{0, 0, 0}, {0.35f, 0, 0}}, 0.15f);
  ExpectNear(two[1], {0.175f, 0, 0});
}

TEST(LineSmoother, AStraightChainStaysOnItsLine) {
  // Along a slanted line; evenly spaced points also move only forward. Uneven spacing may
  // overshoot along the line (the tangents span two neighbours), but never leaves it.
  const Vec3 origin(1, -2, 3);
  const Vec3 dir = glm::normalize(Vec3(0.3f, 0.5f, 2.0f));
  const std::vector<float> uneven = {0, 0.4f, 3.0f, 3.2f, 7.5f, 8.0f, 12.0f};
  const std::vector<float> even = {0, 1.5f, 3.0f, 4.5f, 6.0f};
  for (const auto* along : {&uneven, &even}) {
    std::vector<Vec3> points;
    for (float a : *along) points.push_back(origin + a * dir);
    const std::vector<Vec3> out = LineSmoother::SmoothLine(points, 0.15f);
    ASSERT_GT(out.size(), 35u);
    float last = -1;
    for (const Vec3& p : out) {
      const float a = glm::dot(p - origin, dir);
      EXPECT_LT(glm::length(p - (origin + a * dir)), 1e-4f);
      if (along == &even) {
        EXPECT_GE(a, last - 1e-5f);
      }
      last = a;
    }
  }
}

TEST(LineSmoother, ACurvedChainPassesThroughEveryPointWithShortSteps) {
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 2}, {-1, 0, 4}, {0.5f, 0.5f, 6}};
  const std::vector<Vec3> out = LineSmoother::SmoothLine(points, 0.1f);
  float longest = 0;
  for (size_t i = 1; i < out.size(); ++i) longest = std::max(longest, glm::length(out[i] - out[i - 1]));
  EXPECT_LT(longest, 0.2f);
  EXPECT_EQ(out.front(), points.front());
  EXPECT_EQ(out.back(), points.back());
  EXPECT_EQ(Extensions::GetCurvedPath(points, 0.1f), out);
}

TEST(LineSmoother, ABadSegmentSizeKeepsThePointsAndIsLogged) {
  const std::vector<Vec3> points = {{0, 0, 0}, {5, 0, 0}};
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    testsupport::LogCapture log;
    EXPECT_EQ(LineSmoother::SmoothLine(points, bad), points);
    EXPECT_TRUE(log.Contains("CORE: a curved line's segment size")) << bad;
  }
  // A span of millions of steps is cut short instead of eating memory.
  testsupport::LogCapture log;
  const auto far = LineSmoother::SmoothLine(std::vector<Vec3>{{0, 0, 0}, {1e7f, 0, 0}}, 0.15f);
  EXPECT_EQ(far.size(), static_cast<size_t>(LineSmoother::kMaxStepsPerSpan) + 1);
  EXPECT_TRUE(log.Contains("CORE: a curved line has a span of more than"));
}

// [SECTION] Blur
// The algorithm as written down, one channel at a time in int arrays, each output a window sum
// over clamped indices divided in double and rounded to nearest, halves to even.
std::array<int, 3> ReferenceBoxes(int sigma) {
  const int n = 3;
  const double wIdeal = std::sqrt(double(12 * sigma * sigma / n + 1));
  int wl = int(std::floor(wIdeal));
  if (wl % 2 == 0) wl--;
  const int wu = wl + 2;
  const double mIdeal = double(12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
  const int m = int(std::nearbyint(mIdeal));
  return {0 < m ? wl : wu, 1 < m ? wl : wu, 2 < m ? wl : wu};
}

void ReferencePass(const std::vector<int>& a, std::vector<int>& b, int w, int h, int r,
                   bool horizontal) {
  const double iarr = 1.0 / (r + r + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long sum = 0;
      for (int k = -r; k <= r; ++k) {
        const int xx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
        const int yy = horizontal ? y : std::clamp(y + k, 0, h - 1);
        sum += a[yy * w + xx];
      }
      b[y * w + x] = int(std::nearbyint(double(sum) * iarr));
    }
}

void ReferenceBoxBlur(std::vector<int>& a, std::vector<int>& b, int w, int h, int r) {
  b = a;
  ReferencePass(b, a, w, h, r, true);
  ReferencePass(a, b, w, h, r, false);
}

std::vector<uint8_t> ReferenceBlur(const std::vector<uint8_t>& rgba, int w, int h, int sigma) {
  const std::array<int, 3> boxes = ReferenceBoxes(sigma);
  std::vector<uint8_t> out(rgba.size());
  for (int c = 0; c < 4; ++c) {
    std::vector<int> s(w * h), t(w * h);
    for (int i = 0; i < w * h; ++i) s[i] = rgba[i * 4 + c];
    ReferenceBoxBlur(s, t, w, h, (boxes[0] - 1) / 2);
    ReferenceBoxBlur(t, s, w, h, (boxes[1] - 1) / 2);
    ReferenceBoxBlur(s, t, w, h, (boxes[2] - 1) / 2);
    for (int i = 0; i < w * h; ++i) out[i * 4 + c] = uint8_t(std::clamp(t[i], 0, 255));
  }
  return out;
}

std::vector<uint8_t> Noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(w) * h * 4);
  // Blocks of flat colour with noise on top: edges and plateaus both.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const int flat = ((x / 7 + y / 5 + c) % 3) * 110;
        v[(size_t(y) * w + x) * 4 + c] = uint8_t(std::clamp(flat + int(rng() % 40) - 20, 0, 255));
      }
  return v;
}

TEST(ParallelGaussianBlur, BoxWidthsFollowTheIntegerFormula) {
  struct Case {
    int sigma;
    std::array<int, 3> boxes;
  };
  // mIdeal is 1.5 for every sigma from 1 on: halves to even makes it 2.
  const Case cases[] = {{0, {1, 1, 1}}, {1, {1, 1, 3}}, {2, {3, 3, 5}}, {3, {5, 5, 7}},
                        {8, {15, 15, 17}}, {20, {39, 39, 41}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParallelGaussianBlur::BoxesForGauss(c.sigma), c.boxes) << c.sigma;
    EXPECT_EQ(ReferenceBoxes(c.sigma), c.boxes) << c.sigma;
  }
}

// Odd widths, single rows and columns, images narrower than the boxes, and images big enough
// to be shared between the threads and over several column strips.
void ExpectReferenceOnSmallAndOddSizes() {
  const std::array<int, 2> sizes[] = {{1, 1},   {1, 17},  {17, 1}, {3, 5},   {33, 7},
                                      {64, 65}, {257, 131}, {300, 5}, {5, 300}};
  for (const auto& [w, h] : sizes)
    for (int sigma : {0, 1, 2, 3, 8, 20}) {
      const std::vector<uint8_t> input = Noise(w, h, uint32_t(w * 1000 + h + sigma));
      std::vector<uint8_t> ours = input;
      ParallelGaussianBlur::GaussianBlur(ours, w, h, sigma);
      const std::vector<uint8_t> expected = ReferenceBlur(input, w, h, sigma);
      ASSERT_EQ(ours, expected) << w << "x" << h << " sigma " << sigma;
    }
  // Boxes wider than 255 keep 32-bit sums: rows wide enough for the running sums, and not.
  for (const auto& [w, h] : {std::array<int, 2>{600, 3}, std::array<int, 2>{3, 600}}) {
    const std::vector<uint8_t> input = Noise(w, h, 77);
    std::vector<uint8_t> ours = input;
    ParallelGaussianBlur::GaussianBlur(ours, w, h, 130);
    ASSERT_EQ(ours, ReferenceBlur(input, w, h, 130)) << w << "x" << h;
  }
}

TEST(ParallelGaussianBlur, MatchesTheScalarReferenceBitForBit) {
  ExpectReferenceOnSmallAndOddSizes();
}

// Each instruction set on its own, the CPU allowing. Rows are cut into 4, 8 or 16 runs of
// pixels, a vector holding a pixel of each: the widths below make runs just longer than the
// widest radius, as long, much shorter (a pixel's window then spans several runs), runs of
// whole blocks of 16, and rows that end partway into a run.
class BlurOnEveryPath : public testing::TestWithParam<BlurPath> {
 protected:
  void SetUp() override {
    if (!HC::Core::BlurInternal::PathSupported(GetParam()))
      GTEST_SKIP() << "this CPU lacks the instruction set";
    HC::Core::BlurInternal::SetBlurPathForTesting(GetParam());
  }
  void TearDown() override { HC::Core::BlurInternal::SetBlurPathForTesting(BlurPath::Automatic); }
};

TEST_P(BlurOnEveryPath, MatchesTheScalarReferenceBitForBit) {
  ExpectReferenceOnSmallAndOddSizes();
  struct Case {
    int w, h, sigma;
  };
  const Case cases[] = {{84, 30, 20},  {165, 33, 20}, {333, 40, 20}, {320, 25, 20},
                        {1024, 24, 20}, {40, 30, 20}, {16, 20, 8},   {700, 45, 8},
                        {153, 70, 8},  {12, 9, 2},    {33, 50, 2},   {2048, 19, 2},
                        {1000, 3, 3},  {97, 1, 8},    {2048, 1, 20}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> input = Noise(c.w, c.h, uint32_t(c.w + c.h * 7 + c.sigma));
    std::vector<uint8_t> ours = input;
    ParallelGaussianBlur::GaussianBlur(ours, c.w, c.h, c.sigma);
    ASSERT_EQ(ours, ReferenceBlur(input, c.w, c.h, c.sigma))
        << c.w << "x" << c.h << " sigma " << c.sigma;
  }
}

TEST_P(BlurOnEveryPath, ABlurOfAWideImageTakesThatPath) {
  engine::Image image(512, 40, {9, 99, 199, 255});
  image.SetPixel(100, 20, {255, 0, 0, 0});
  const std::vector<uint8_t> input = image.rgba;
  ParallelGaussianBlur::GaussianBlur(image, 8);
  const BlurPath expected =
      GetParam() == BlurPath::Automatic ? HC::Core::BlurInternal::WidestPath() : GetParam();
  EXPECT_EQ(HC::Core::BlurInternal::LastBlurPath(), expected);
  EXPECT_EQ(image.rgba, ReferenceBlur(input, 512, 40, 8));
}

std::string PathName(const testing::TestParamInfo<BlurPath>& info) {
  const char* names[] = {"Automatic", "Portable", "Sse2", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(ParallelGaussianBlur, BlurOnEveryPath,
                         testing::Values(BlurPath::Automatic, BlurPath::Portable, BlurPath::Sse2,
                                         BlurPath::Avx2, BlurPath::Avx512),
                         PathName);

TEST(ParallelGaussianBlur, AUniformTextureIsUnchanged) {
  for (engine::Color32 c : {engine::Color32{0, 0, 0, 0}, engine::Color32{255, 255, 255, 255},
                            engine::Color32{17, 200, 3, 128}})
    for (int sigma : {1, 8, 20}) {
      engine::Texture2D tex(97, 70, c);
      const uint64_t version = tex.version();
      ParallelGaussianBlur::GaussianBlur(tex, sigma);
      EXPECT_EQ(tex.pixels().rgba, engine::Image(97, 70, c).rgba) << "sigma " << sigma;
      EXPECT_GT(tex.version(), version) << "the blurred texture is applied";
    }
}

TEST(ParallelGaussianBlur, ASingleWhitePixelSpreadsIntoASmallSymmetricBlob) {
  engine::Image image(9, 9, {0, 0, 0, 255});
  image.SetPixel(4, 4, {255, 255, 255, 255});
  ParallelGaussianBlur::GaussianBlur(image, 1);
  int lit = 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      const engine::Color32 p = image.GetPixel(x, y);
      EXPECT_EQ(p, image.GetPixel(8 - x, y));
      EXPECT_EQ(p, image.GetPixel(x, 8 - y));
      EXPECT_EQ(p, image.GetPixel(y, x));
      EXPECT_EQ(p.a, 255);
      lit += p.r > 0;
    }
  // Sigma 1 is a single 3-wide box: the 3x3 around the pixel share its light.
  EXPECT_EQ(lit, 9);
  EXPECT_EQ(image.GetPixel(4, 4).r, 28);
  EXPECT_EQ(image.GetPixel(3, 3).r, 28);
}

TEST(ParallelGaussianBlur, BlursFromTwoThreadsTakeTurnsAndBothComeOutRight) {
  const std::vector<uint8_t> a = Noise(200, 150, 1), b = Noise(150, 200, 2);
  std::vector<uint8_t> ra = a, rb = b;
  std::thread other([&] { ParallelGaussianBlur::GaussianBlur(rb, 150, 200, 3); });
  ParallelGaussianBlur::GaussianBlur(ra, 200, 150, 8);
  other.join();
  EXPECT_EQ(ra, ReferenceBlur(a, 200, 150, 8));
  EXPECT_EQ(rb, ReferenceBlur(b, 150, 200, 3));
  EXPECT_GE(ParallelGaussianBlur::TimeUsedMilliseconds(), 0.0f);
}

TEST(ParallelGaussianBlur, BadSizesAndRadiiAreLoggedAndSafe) {
  {
    testsupport::LogCapture log;
    std::vector<uint8_t> pixels(10, 7);
    ParallelGaussianBlur::GaussianBlur(pixels, 3, 3, 2);  // 10 bytes for 9 pixels
    EXPECT_EQ(pixels, std::vector<uint8_t>(10, 7));
    ParallelGaussianBlur::GaussianBlur(pixels, 0, 0, 2);
    engine::Image broken;
    ParallelGaussianBlur::GaussianBlur(broken, 2);
    EXPECT_EQ(log.Count("CORE: the blur got"), 3);
  }
  {
    // A negative radius is no blur; a huge one is clamped, not a hang.
    testsupport::LogCapture log;
    const std::vector<uint8_t> input = Noise(20, 10, 3);
    std::vector<uint8_t> pixels = input;
    ParallelGaussianBlur::GaussianBlur(pixels, 20, 10, -5);
    EXPECT_EQ(pixels, input);
    ParallelGaussianBlur::GaussianBlur(pixels, 20, 10, 1 << 30);
    EXPECT_EQ(pixels, ReferenceBlur(input, 20, 10, ParallelGaussianBlur::kMaxRadial));
    EXPECT_EQ(log.Count("CORE: a blur radius of"), 2);
  }
}

}  // namespace
