// [SECTION] Index
//   Curves ...... GraphicFunctions
//   Smoothing ... LineSmoother, Extensions::GetCurvedPath
//   Blur ........ ParallelGaussianBlur: box sizes, the two running-sum passes row by row,
//                 the same in the lane layout for SSE2, AVX2 and AVX-512, the threads
#include "game/core/graphic_functions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "game/core/core.h"
#include "game/core/graphic_functions_internal.h"

namespace HC::Core {

// [SECTION] Curves
engine::Vec3 GraphicFunctions::GetQuadraticCoordinates(const engine::Vec3& p0,
                                                       const engine::Vec3& c0,
                                                       const engine::Vec3& p1, float t) {
  const float u = 1.0f - t;
  return u * u * p0 + 2.0f * t * u * c0 + t * t * p1;
}

engine::Vec3 GraphicFunctions::GetCatmullRomPosition(float t, const engine::Vec3& p0,
                                                     const engine::Vec3& p1,
                                                     const engine::Vec3& p2,
                                                     const engine::Vec3& p3) {
  const engine::Vec3 a = 2.0f * p1;
  const engine::Vec3 b = p2 - p0;
  const engine::Vec3 c = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
  const engine::Vec3 d = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
  return 0.5f * (a + b * t + c * (t * t) + d * (t * t * t));
}

// [SECTION] Smoothing
std::vector<engine::Vec3> LineSmoother::SmoothLine(std::span<const engine::Vec3> inputPoints,
                                                   float segmentSize) {
  const size_t n = inputPoints.size();
  std::vector<engine::Vec3> out;
  if (n == 0) return out;
  const bool subdivide = segmentSize > 0 && std::isfinite(segmentSize);
  if (!subdivide && n > 1)
    engine::Log("CORE: a curved line's segment size of " + std::to_string(segmentSize) +
                " is not positive; the line keeps its points only");

  // Tangents of the three axis curves at once: the mean slope to the neighbours, one step
  // apart in time.
  std::vector<engine::Vec3> tangent(n, engine::Vec3(0.0f));
  if (n > 1) {
    tangent[0] = inputPoints[1] - inputPoints[0];
    tangent[n - 1] = inputPoints[n - 1] - inputPoints[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) tangent[i] = 0.5f * (inputPoints[i + 1] - inputPoints[i - 1]);
  }

  bool capped = false;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(inputPoints[i]);
    if (i + 1 >= n || !subdivide) continue;
    const engine::Vec3& a = inputPoints[i];
    const engine::Vec3& b = inputPoints[i + 1];
    const float steps = glm::length(b - a) / segmentSize;
    if (!std::isfinite(steps) || steps >= static_cast<float>(kMaxStepsPerSpan)) capped = true;
    const int s = std::isfinite(steps) ? static_cast<int>(std::min(steps, float(kMaxStepsPerSpan)))
                                       : 0;
    if (s < 2) continue;
    const engine::Vec3& ma = tangent[i];
    const engine::Vec3& mb = tangent[i + 1];
    for (int j = 1; j < s; ++j) {
      const float u = static_cast<float>(j) / static_cast<float>(s);
      const float u2 = u * u, u3 = u2 * u;
      const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u;
      const float h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
      out.push_back(h00 * a + h10 * ma + h01 * b + h11 * mb);
    }
  }
  if (capped)
    engine::Log("CORE: a curved line has a span of more than " + std::to_string(kMaxStepsPerSpan) +
                " steps; it is drawn with fewer");
  return out;
}

std::vector<engine::Vec3> Extensions::GetCurvedPath(std::span<const engine::Vec3> points,
                                                    float segmentsSize) {
  return LineSmoother::SmoothLine(points, segmentsSize);
}

// [SECTION] Blur
std::array<int, 3> ParallelGaussianBlur::BoxesForGauss(int sigma) {
  constexpr int n = 3;
  sigma = std::max(sigma, 0);
  const double wIdeal = std::sqrt(static_cast<double>(12 * sigma * sigma / n + 1));
  int wl = static_cast<int>(std::floor(wIdeal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = static_cast<double>(12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) /
                        static_cast<double>(-4 * wl - 4);
  const int m = static_cast<int>(std::nearbyint(mIdeal));  // to nearest, halves to even
  std::array<int, 3> sizes{};
  for (int i = 0; i < n; ++i) sizes[i] = i < m ? wl : wu;
  return sizes;
}

namespace {

constexpr int kChannels = 4;

// A running sum over 2r + 1 values of 0..255 divided and rounded to nearest. Ties cannot occur
// (the divisor is odd), and the margin to the nearest tie, 1 / (2(2r + 1)), is far above the
// float error, so this equals rounding the exact quotient.
struct Divider {
  float inverse;
  explicit Divider(int r) : inverse(1.0f / static_cast<float>(2 * r + 1)) {}
  uint8_t operator()(int sum) const {
    return static_cast<uint8_t>(static_cast<int>(static_cast<float>(sum) * inverse + 0.5f));
  }
};

// Boxes up to 255 wide keep their sums in 16 bits, and the rounded quotient is then
// ((sum + r) * m) >> (16 + k): a multiply-high, eight lanes at a time. The multiplier is found
// once per width and checked against every sum the width can have, so it is exact or unused.
struct Narrow {
  bool ok = false;
  uint16_t m = 0;
  int k = 0;
};

Narrow NarrowDivider(int r) {
  static std::array<std::optional<Narrow>, 128> cache;  // blurs take turns
  if (r < 0 || r >= static_cast<int>(cache.size())) return {};
  std::optional<Narrow>& slot = cache[r];
  if (slot) return *slot;
  const uint32_t d = 2 * r + 1;
  Narrow found;
  // The smallest shift first: boxes up to 15 wide need none, which saves the lanes a shift.
  for (int k = 0; k <= 15 && !found.ok; ++k) {
    if ((1u << k) >= d) continue;
    const uint32_t m = ((1u << (16 + k)) + d - 1) / d;
    if (m > 0xFFFF) continue;
    bool exact = true;
    for (uint32_t x = r; x <= 255 * d + r && exact; ++x) exact = ((x * m) >> (16 + k)) == x / d;
    if (exact) found = {true, static_cast<uint16_t>(m), k};
  }
  slot = found;
  return found;
}

#if defined(__SSE2__)
inline __m128i Pixel(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// The row fast path: four channels in four 16-bit lanes, one pixel per step.
void HorizontalRowNarrow(const uint8_t* in, uint8_t* out, int w, int r, Narrow d) {
  const __m128i rr = _mm_set1_epi16(static_cast<int16_t>(r));
  const __m128i mm = _mm_set1_epi16(static_cast<int16_t>(d.m));
  const __m128i kk = _mm_cvtsi32_si128(d.k);
  const __m128i fv = Pixel(in), lv = Pixel(in + (w - 1) * kChannels);
  __m128i val = _mm_mullo_epi16(fv, _mm_set1_epi16(static_cast<int16_t>(r + 1)));
  for (int j = 0; j < r; ++j) val = _mm_add_epi16(val, Pixel(in + j * kChannels));
  auto emit = [&](int ti) {
    const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(val, rr), mm), kk);
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(q, q));
    std::memcpy(out + ti * kChannels, &v, 4);
  };
  int ri = r, li = 0, ti = 0;
  for (int j = 0; j <= r; ++j, ++ri, ++ti) {
    val = _mm_add_epi16(val, _mm_sub_epi16(Pixel(in + ri * kChannels), fv));
    emit(ti);
  }
  for (int j = r + 1; j < w - r; ++j, ++ri, ++li, ++ti) {
    val = _mm_add_epi16(val, _mm_sub_epi16(Pixel(in + ri * kChannels), Pixel(in + li * kChannels)));
    emit(ti);
  }
  for (int j = w - r; j < w; ++j, ++li, ++ti) {
    val = _mm_add_epi16(val, _mm_sub_epi16(lv, Pixel(in + li * kChannels)));
    emit(ti);
  }
}
#endif

// One step of the vertical sums in 16 bits: a row in, a row out, the quotients into `out`.
void VerticalStepNarrow(uint16_t* sums, const uint8_t* add, const uint8_t* sub, uint8_t* out, int n,
                        int r, Narrow d) {
  int c = 0;
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  const __m128i rr = _mm_set1_epi16(static_cast<int16_t>(r));
  const __m128i mm = _mm_set1_epi16(static_cast<int16_t>(d.m));
  const __m128i kk = _mm_cvtsi32_si128(d.k);
  for (; c + 16 <= n; c += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + c));
    __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + c));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + c + 8));
    s0 = _mm_add_epi16(s0, _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)));
    s1 = _mm_add_epi16(s1, _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c + 8), s1);
    const __m128i q0 = _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(s0, rr), mm), kk);
    const __m128i q1 = _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(s1, rr), mm), kk);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(q0, q1));
  }
#endif
  for (; c < n; ++c) {
    sums[c] = static_cast<uint16_t>(sums[c] + add[c] - sub[c]);
    out[c] = static_cast<uint8_t>((static_cast<uint32_t>(sums[c] + r) * d.m) >> (16 + d.k));
  }
}

// One row of interleaved pixels, edge pixels repeated past both ends.
void HorizontalRow(const uint8_t* in, uint8_t* out, int w, int r, Narrow narrow = {}) {
#if defined(__SSE2__)
  if (narrow.ok && w >= 2 * r + 1) {
    HorizontalRowNarrow(in, out, w, r, narrow);
    return;
  }
#else
  (void)narrow;
#endif
  const Divider div(r);
  int val[kChannels];
  const uint8_t* fv = in;
  const uint8_t* lv = in + (w - 1) * kChannels;
  for (int c = 0; c < kChannels; ++c) val[c] = (r + 1) * fv[c];
  if (w >= 2 * r + 1) {
    for (int j = 0; j < r; ++j)
      for (int c = 0; c < kChannels; ++c) val[c] += in[j * kChannels + c];
    int ri = r, li = 0, ti = 0;
    for (int j = 0; j <= r; ++j, ++ri, ++ti)
      for (int c = 0; c < kChannels; ++c) {
        val[c] += in[ri * kChannels + c] - fv[c];
        out[ti * kChannels + c] = div(val[c]);
      }
    for (int j = r + 1; j < w - r; ++j, ++ri, ++li, ++ti)
      for (int c = 0; c < kChannels; ++c) {
        val[c] += in[ri * kChannels + c] - in[li * kChannels + c];
        out[ti * kChannels + c] = div(val[c]);
      }
    for (int j = w - r; j < w; ++j, ++li, ++ti)
      for (int c = 0; c < kChannels; ++c) {
        val[c] += lv[c] - in[li * kChannels + c];
        out[ti * kChannels + c] = div(val[c]);
      }
    return;
  }
  // A row narrower than the window: the same sums, each index clamped to the row.
  auto at = [&](int x, int c) { return int(in[std::clamp(x, 0, w - 1) * kChannels + c]); };
  for (int j = 0; j < r; ++j)
    for (int c = 0; c < kChannels; ++c) val[c] += at(j, c);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < kChannels; ++c) {
      val[c] += at(x + r, c) - at(x - r - 1, c);
      out[x * kChannels + c] = div(val[c]);
    }
}

// One box of the three: a horizontal pass into a ring of rows, then the vertical running sums of
// those rows. Rows come in order, each pulled from the level before as it is needed, so a band
// of the image goes through all six passes while its rows are still in the cache.
class BoxLevel {
 public:
  // `from` is null for the first level (it reads the source image).
  BoxLevel(int r, Narrow narrow, int width, int height, const uint8_t* image, BoxLevel* from)
      : r_(r), width_(width), height_(height), stride_(size_t(width) * kChannels),
        ring_((2 * r + 2) * stride_), row_(stride_), image_(image), from_(from), div_(r),
        narrow_(narrow) {
    if (narrow_.ok) {
      sums16_.resize(stride_);
    } else {
      sums_.resize(stride_);
    }
  }

  // Row y of this box's output; rows are asked for in rising order, starting anywhere.
  const uint8_t* Row(int y) {
    const int n = static_cast<int>(stride_);
    if (narrow_.ok) return RowNarrow(y);
    if (nextB_ < 0) {
      // The first row: the whole window, edge rows counted as often as the window passes them.
      std::fill(sums_.begin(), sums_.end(), 0);
      for (int k = -r_; k <= r_; ++k) {
        const uint8_t* a = A(Clamp(y + k));
        for (int c = 0; c < n; ++c) sums_[c] += a[c];
      }
    } else {
      // One row in, one row out; the ring still holds the row leaving (2r + 2 rows).
      while (nextB_ < y) {
        const int step = nextB_ + 1;
        const uint8_t* add = A(Clamp(step + r_));
        const uint8_t* sub = A(Clamp(step - r_ - 1));
        for (int c = 0; c < n; ++c) sums_[c] += add[c] - sub[c];
        nextB_ = step;
      }
    }
    nextB_ = y;
    for (int c = 0; c < n; ++c) row_[c] = div_(sums_[c]);
    return row_.data();
  }

  const uint8_t* RowNarrow(int y) {
    const int n = static_cast<int>(stride_);
    if (nextB_ < 0) {
      std::fill(sums16_.begin(), sums16_.end(), uint16_t{0});
      for (int k = -r_; k <= r_; ++k) {
        const uint8_t* a = A(Clamp(y + k));
        for (int c = 0; c < n; ++c) sums16_[c] = static_cast<uint16_t>(sums16_[c] + a[c]);
      }
      for (int c = 0; c < n; ++c)
        row_[c] = static_cast<uint8_t>((static_cast<uint32_t>(sums16_[c] + r_) * narrow_.m) >>
                                       (16 + narrow_.k));
      nextB_ = y;
      return row_.data();
    }
    while (nextB_ < y) {
      const int step = nextB_ + 1;
      const uint8_t* add = A(Clamp(step + r_));
      const uint8_t* sub = A(Clamp(step - r_ - 1));
      VerticalStepNarrow(sums16_.data(), add, sub, row_.data(), n, r_, narrow_);
      nextB_ = step;
    }
    return row_.data();
  }

  // The next row asked for may be anywhere (a new band).
  void Restart() { nextA_ = nextB_ = -1; }

  // Writes row y straight into `out` (the last level).
  void RowInto(int y, uint8_t* out) {
    if (narrow_.ok && nextB_ >= 0 && nextB_ + 1 == y) {
      const uint8_t* add = A(Clamp(y + r_));
      const uint8_t* sub = A(Clamp(y - r_ - 1));
      VerticalStepNarrow(sums16_.data(), add, sub, out, static_cast<int>(stride_), r_, narrow_);
      nextB_ = y;
      return;
    }
    const uint8_t* row = Row(y);
    std::copy(row, row + stride_, out);
  }

 private:
  int Clamp(int y) const { return std::clamp(y, 0, height_ - 1); }

  // Row j of the horizontal pass, made when first needed (j never falls back by more than the
  // ring holds).
  const uint8_t* A(int j) {
    if (nextA_ < 0) nextA_ = j;
    while (nextA_ <= j) {
      const uint8_t* in = from_ ? from_->Row(nextA_) : image_ + size_t(nextA_) * stride_;
      HorizontalRow(in, Slot(nextA_), width_, r_, narrow_);
      ++nextA_;
    }
    return Slot(j);
  }
  uint8_t* Slot(int j) { return ring_.data() + size_t(j % (2 * r_ + 2)) * stride_; }

  int r_, width_, height_;
  size_t stride_;
  std::vector<uint8_t> ring_;
  std::vector<int> sums_;
  std::vector<uint16_t> sums16_;
  std::vector<uint8_t> row_;
  const uint8_t* image_;
  BoxLevel* from_;
  Divider div_;
  Narrow narrow_;
  int nextA_ = -1, nextB_ = -1;
};

// The three boxes of one thread, kept from band to band so their rows are allocated once.
// Rows [y0, y1) of the blur of `in` go into `out`; each band reads the rows around it too, so
// bands need nothing from each other.
class BandBlur {
 public:
  BandBlur(const uint8_t* in, int width, int height, const std::array<int, 3>& radii,
           const std::array<Narrow, 3>& narrow)
      : first_(radii[0], narrow[0], width, height, in, nullptr),
        second_(radii[1], narrow[1], width, height, nullptr, &first_),
        third_(radii[2], narrow[2], width, height, nullptr, &second_),
        stride_(size_t(width) * kChannels) {}

  // Rows [y0, y1); rows that follow the last call's carry on from where it left the boxes.
  void Run(uint8_t* out, int y0, int y1) {
    if (y0 != next_) {
      first_.Restart();
      second_.Restart();
      third_.Restart();
    }
    // The earlier levels start where the later ones first look.
    for (int y = y0; y < y1; ++y) third_.RowInto(y, out + size_t(y) * stride_);
    next_ = y1;
  }

 private:
  BoxLevel first_, second_, third_;
  size_t stride_;
  int next_ = -1;
};

// [SECTION] Blur in the lane layout (see blur_lanes_inl.h), one set of kernels per vector width
struct LaneKernels {
  int lanes;  // pixels per vector
  void (*horizontal)(const uint8_t* in, uint8_t* out, int L, int r, Narrow d);
  void (*verticalFirst)(uint8_t* sums, const uint8_t* const* rows, int count, uint8_t* out, int L,
                        int r, Narrow d);
  void (*verticalStep)(uint8_t* sums, const uint8_t* add, const uint8_t* sub, uint8_t* out, int L,
                       Narrow d);
  void (*halo)(uint8_t* in, int L, int r, uint32_t first, uint32_t last);
  void (*toLanes)(const uint8_t* row, uint8_t* lanes, int width, int L);
  void (*fromLanes)(const uint8_t* lanes, uint8_t* row, int width, int L);
};

#if defined(__SSE2__)
namespace sse2 {
using B = __m128i;
using W = __m128i;
constexpr int kBytes = 16;
inline B Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const B*>(p)); }
inline void Store(uint8_t* p, B v) { _mm_storeu_si128(reinterpret_cast<B*>(p), v); }
inline W Lo(B x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }
inline W Hi(B x) { return _mm_unpackhi_epi8(x, _mm_setzero_si128()); }
inline B Pack(W a, W b) { return _mm_packus_epi16(a, b); }
inline W DiffLo(B a, B b) { return _mm_sub_epi16(Lo(a), Lo(b)); }
inline W DiffHi(B a, B b) { return _mm_sub_epi16(Hi(a), Hi(b)); }
inline W Add(W a, W b) { return _mm_add_epi16(a, b); }
inline W Set1(uint16_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
inline W MulHi(W a, W b) { return _mm_mulhi_epu16(a, b); }
inline W Srl(W a, __m128i k) { return _mm_srl_epi16(a, k); }
inline B ShiftUp(B x, uint32_t fill) {
  return _mm_or_si128(_mm_slli_si128(x, 4), _mm_cvtsi32_si128(static_cast<int>(fill)));
}
inline B ShiftDown(B x, uint32_t fill) {
  return _mm_or_si128(_mm_srli_si128(x, 4),
                      _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(fill)), 12));
}
inline void Transpose(B* v) {
  const B a0 = _mm_unpacklo_epi32(v[0], v[1]), a1 = _mm_unpackhi_epi32(v[0], v[1]);
  const B a2 = _mm_unpacklo_epi32(v[2], v[3]), a3 = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(a0, a2);
  v[1] = _mm_unpackhi_epi64(a0, a2);
  v[2] = _mm_unpacklo_epi64(a1, a3);
  v[3] = _mm_unpackhi_epi64(a1, a3);
}
#include "game/core/blur_lanes_inl.h"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
using B = __m256i;
using W = __m256i;
constexpr int kBytes = 32;
inline B Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const B*>(p)); }
inline void Store(uint8_t* p, B v) { _mm256_storeu_si256(reinterpret_cast<B*>(p), v); }
inline W Lo(B x) { return _mm256_unpacklo_epi8(x, _mm256_setzero_si256()); }
inline W Hi(B x) { return _mm256_unpackhi_epi8(x, _mm256_setzero_si256()); }
inline B Pack(W a, W b) { return _mm256_packus_epi16(a, b); }
// Byte pairs (a, b) weighed (1, -1): a - b, never saturated.
inline W DiffLo(B a, B b) {
  return _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), _mm256_set1_epi16(-255));
}
inline W DiffHi(B a, B b) {
  return _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), _mm256_set1_epi16(-255));
}
inline W Add(W a, W b) { return _mm256_add_epi16(a, b); }
inline W Set1(uint16_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
inline W MulHi(W a, W b) { return _mm256_mulhi_epu16(a, b); }
inline W Srl(W a, __m128i k) { return _mm256_srl_epi16(a, k); }
inline B ShiftUp(B x, uint32_t fill) {
  const B moved = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  return _mm256_blend_epi32(moved, _mm256_set1_epi32(static_cast<int>(fill)), 0x01);
}
inline B ShiftDown(B x, uint32_t fill) {
  const B moved = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  return _mm256_blend_epi32(moved, _mm256_set1_epi32(static_cast<int>(fill)), 0x80);
}
inline void Transpose(B* v) {
  B a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
    a[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    b[i] = _mm256_unpacklo_epi64(a[i], a[i + 2]);
    b[i + 1] = _mm256_unpackhi_epi64(a[i], a[i + 2]);
    b[i + 2] = _mm256_unpacklo_epi64(a[i + 1], a[i + 3]);
    b[i + 3] = _mm256_unpackhi_epi64(a[i + 1], a[i + 3]);
  }
  for (int c = 0; c < 4; ++c) {
    v[c] = _mm256_permute2x128_si256(b[c], b[c + 4], 0x20);
    v[c + 4] = _mm256_permute2x128_si256(b[c], b[c + 4], 0x31);
  }
}
#include "game/core/blur_lanes_inl.h"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")
// GCC 12 takes the undefined start value inside its own 512-bit intrinsics for a bug.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512 {
using B = __m512i;
using W = __m512i;
constexpr int kBytes = 64;
inline B Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline void Store(uint8_t* p, B v) { _mm512_storeu_si512(p, v); }
inline W Lo(B x) { return _mm512_unpacklo_epi8(x, _mm512_setzero_si512()); }
inline W Hi(B x) { return _mm512_unpackhi_epi8(x, _mm512_setzero_si512()); }
inline B Pack(W a, W b) { return _mm512_packus_epi16(a, b); }
inline W DiffLo(B a, B b) {
  return _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), _mm512_set1_epi16(-255));
}
inline W DiffHi(B a, B b) {
  return _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), _mm512_set1_epi16(-255));
}
inline W Add(W a, W b) { return _mm512_add_epi16(a, b); }
inline W Set1(uint16_t v) { return _mm512_set1_epi16(static_cast<int16_t>(v)); }
inline W MulHi(W a, W b) { return _mm512_mulhi_epu16(a, b); }
inline W Srl(W a, __m128i k) { return _mm512_srl_epi16(a, k); }
inline B ShiftUp(B x, uint32_t fill) {
  return _mm512_alignr_epi32(x, _mm512_set1_epi32(static_cast<int>(fill)), 15);
}
inline B ShiftDown(B x, uint32_t fill) {
  return _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int>(fill)), x, 1);
}
inline void Transpose(B* v) {
  B a[16], b[16];
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm512_unpacklo_epi32(v[i], v[i + 1]);
    a[i + 1] = _mm512_unpackhi_epi32(v[i], v[i + 1]);
  }
  // b[4i + c] holds, in 128-bit lane q, rows 4i .. 4i + 3 of column 4q + c.
  for (int i = 0; i < 16; i += 4) {
    b[i] = _mm512_unpacklo_epi64(a[i], a[i + 2]);
    b[i + 1] = _mm512_unpackhi_epi64(a[i], a[i + 2]);
    b[i + 2] = _mm512_unpacklo_epi64(a[i + 1], a[i + 3]);
    b[i + 3] = _mm512_unpackhi_epi64(a[i + 1], a[i + 3]);
  }
  for (int c = 0; c < 4; ++c) {
    const B e0 = _mm512_shuffle_i32x4(b[c], b[c + 4], 0x44);
    const B e1 = _mm512_shuffle_i32x4(b[c], b[c + 4], 0xEE);
    const B e2 = _mm512_shuffle_i32x4(b[c + 8], b[c + 12], 0x44);
    const B e3 = _mm512_shuffle_i32x4(b[c + 8], b[c + 12], 0xEE);
    v[c] = _mm512_shuffle_i32x4(e0, e2, 0x88);
    v[c + 4] = _mm512_shuffle_i32x4(e0, e2, 0xDD);
    v[c + 8] = _mm512_shuffle_i32x4(e1, e3, 0x88);
    v[c + 12] = _mm512_shuffle_i32x4(e1, e3, 0xDD);
  }
}
#include "game/core/blur_lanes_inl.h"
}  // namespace avx512
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif  // __SSE2__

using BlurInternal::BlurPath;

std::atomic<BlurPath>& ForcedPath() {
  static std::atomic<BlurPath> path{BlurPath::Automatic};
  return path;
}

std::atomic<BlurPath>& LastPath() {
  static std::atomic<BlurPath> path{BlurPath::Portable};
  return path;
}

const LaneKernels* KernelsOf(BlurPath path) {
#if defined(__SSE2__)
  switch (path) {
    case BlurPath::Sse2:
      return &sse2::kKernels;
    case BlurPath::Avx2:
      return __builtin_cpu_supports("avx2") ? &avx2::kKernels : nullptr;
    case BlurPath::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vl")
                 ? &avx512::kKernels
                 : nullptr;
    default:
      return nullptr;
  }
#else
  (void)path;
  return nullptr;
#endif
}

// The lane kernels for these boxes, or null for the portable code: every box must divide in
// 16 bits, and one must be wider than a pixel.
const LaneKernels* PickKernels(const std::array<int, 3>& radii,
                               const std::array<Narrow, 3>& narrow) {
  for (int i = 0; i < 3; ++i)
    if (radii[i] > 0 && !narrow[i].ok) return nullptr;
  if (std::max({radii[0], radii[1], radii[2]}) == 0) return nullptr;
  const BlurPath forced = ForcedPath().load();
  if (forced == BlurPath::Portable) return nullptr;
  if (forced != BlurPath::Automatic) return KernelsOf(forced);
  for (BlurPath p : {BlurPath::Avx512, BlurPath::Avx2, BlurPath::Sse2})
    if (const LaneKernels* k = KernelsOf(p)) return k;
  return nullptr;
}

BlurPath PathOf(const LaneKernels* k) {
  for (BlurPath p : {BlurPath::Avx512, BlurPath::Avx2, BlurPath::Sse2})
    if (k && k == KernelsOf(p)) return p;
  return BlurPath::Portable;
}

const LaneKernels* KernelsFor(const std::array<int, 3>& radii, const std::array<Narrow, 3>& narrow) {
  const LaneKernels* k = PickKernels(radii, narrow);
  LastPath().store(PathOf(k));
  return k;
}

uint8_t* AlignedPiece(uint8_t*& at, size_t bytes) {
  uint8_t* piece = at;
  at += (bytes + 63) / 64 * 64;
  return piece;
}

// One box in the lane layout. As in BoxLevel, rows come in rising order, each horizontal row
// made from the level before when first needed and kept in a ring for the vertical sums.
class LaneLevel {
 public:
  static size_t Bytes(int r, int L, int lanes) {
    const size_t row = size_t(L) * lanes * 4;
    return (2 * r + 2) * row + (2 * r + 1) * size_t(lanes) * 4 + row + 2 * row + 4 * 64;
  }

  // `from` is null for the first level (it reads the source image); `at` is 64-aligned memory of
  // Bytes() bytes at least, moved past what this level takes.
  LaneLevel(const LaneKernels& k, int r, Narrow d, int width, int height, const uint8_t* image,
            LaneLevel* from, uint8_t*& at)
      : k_(k), r_(r), d_(d), width_(width), height_(height), L_((width + k.lanes - 1) / k.lanes),
        row_(size_t(L_) * k.lanes * 4), image_(image), from_(from) {
    ring_ = AlignedPiece(at, (2 * r + 2) * row_);
    const size_t vector = size_t(k.lanes) * 4;
    in_ = AlignedPiece(at, (2 * r + 1) * vector + row_) + (r + 1) * vector;
    sums_ = AlignedPiece(at, 2 * row_);
    window_.resize(2 * r + 1);
  }

  int Runs() const { return L_; }
  void Restart() { nextA_ = nextB_ = -1; }

  // Row y of the vertical pass into `out` (the lane layout, Runs() vectors).
  void RowInto(int y, uint8_t* out) {
    if (nextB_ >= 0 && y == nextB_ + 1) {
      const uint8_t* add = A(Clamp(y + r_));
      const uint8_t* sub = A(Clamp(y - r_ - 1));
      k_.verticalStep(sums_, add, sub, out, L_, d_);
    } else {
      for (int i = 0; i <= 2 * r_; ++i) window_[i] = A(Clamp(y + i - r_));
      k_.verticalFirst(sums_, window_.data(), 2 * r_ + 1, out, L_, r_, d_);
    }
    nextB_ = y;
  }

 private:
  int Clamp(int y) const { return std::clamp(y, 0, height_ - 1); }
  uint8_t* Slot(int j) { return ring_ + size_t(j % (2 * r_ + 2)) * row_; }
  size_t Offset(int pixel) const {
    return (size_t(pixel % L_) * k_.lanes + size_t(pixel / L_)) * 4;
  }

  const uint8_t* A(int j) {
    if (nextA_ < 0) nextA_ = j;
    while (nextA_ <= j) {
      if (from_) {
        from_->RowInto(nextA_, in_);
        // The level before blurred the places past the row's end too: they repeat its end again.
        for (int p = width_; p < L_ * k_.lanes; ++p)
          std::memcpy(in_ + Offset(p), in_ + Offset(width_ - 1), 4);
      } else {
        const size_t stride = size_t(width_) * kChannels;
        k_.toLanes(image_ + size_t(nextA_) * stride, in_, width_, L_);
      }
      uint32_t first, last;
      std::memcpy(&first, in_, 4);
      std::memcpy(&last, in_ + Offset(width_ - 1), 4);
      k_.halo(in_, L_, r_, first, last);
      k_.horizontal(in_, Slot(nextA_), L_, r_, d_);
      ++nextA_;
    }
    return Slot(j);
  }

  const LaneKernels& k_;
  int r_;
  Narrow d_;
  int width_, height_, L_;
  size_t row_;
  const uint8_t* image_;
  LaneLevel* from_;
  uint8_t* ring_ = nullptr;
  uint8_t* in_ = nullptr;
  uint8_t* sums_ = nullptr;
  std::vector<const uint8_t*> window_;
  int nextA_ = -1, nextB_ = -1;
};

// Memory of the lane levels, one block per thread of the crew, kept from blur to blur.
std::vector<uint8_t>& LaneMemory(int member) {
  static std::array<std::vector<uint8_t>, ParallelGaussianBlur::kMaxWorkers + 1> memory;
  return memory[member];
}

// The boxes of width 1 are left out: they change nothing.
class LaneBand {
 public:
  LaneBand(const LaneKernels& k, const uint8_t* in, int width, int height,
           const std::array<int, 3>& radii, const std::array<Narrow, 3>& narrow, int member)
      : k_(k), width_(width), stride_(size_t(width) * kChannels) {
    const int L = (width + k.lanes - 1) / k.lanes;
    size_t bytes = 2 * (size_t(L) * k.lanes * 4 + 64);
    for (int r : radii)
      if (r > 0) bytes += LaneLevel::Bytes(r, L, k.lanes);
    std::vector<uint8_t>& memory = LaneMemory(member);
    if (memory.size() < bytes) memory.resize(bytes);
    uint8_t* at = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
    levels_.reserve(3);
    for (int i = 0; i < 3; ++i)
      if (radii[i] > 0)
        levels_.emplace_back(k, radii[i], narrow[i], width, height, levels_.empty() ? in : nullptr,
                             levels_.empty() ? nullptr : &levels_.back(), at);
    out_ = AlignedPiece(at, size_t(L) * k.lanes * 4);
    natural_ = AlignedPiece(at, size_t(L) * k.lanes * 4);
  }
  LaneBand(const LaneBand&) = delete;
  LaneBand& operator=(const LaneBand&) = delete;

  // As BandBlur::Run.
  void Run(uint8_t* out, int y0, int y1) {
    if (y0 != next_)
      for (LaneLevel& level : levels_) level.Restart();
    next_ = y1;
    LaneLevel& last = levels_.back();
    for (int y = y0; y < y1; ++y) {
      last.RowInto(y, out_);
      // Through a row in the cache: stores to 4 to 16 runs at once are slow to reach memory,
      // one row after the other is not.
      k_.fromLanes(out_, natural_, width_, last.Runs());
      std::memcpy(out + size_t(y) * stride_, natural_, stride_);
    }
  }

 private:
  const LaneKernels& k_;
  int width_;
  size_t stride_;
  std::vector<LaneLevel> levels_;  // reserved up front: each level points at the one before
  uint8_t* out_ = nullptr;
  uint8_t* natural_ = nullptr;
  int next_ = -1;
};

// [SECTION] Blur threads
// Up to kMaxWorkers threads that live as long as the program: starting threads for every blur
// costs more than a small blur itself. A job is shared by whoever joins it before the caller
// is done with it; the caller never waits for a thread the system has not woken yet.
class BlurCrew {
 public:
  explicit BlurCrew(int workers) {
    for (int i = 1; i <= workers; ++i) threads_.emplace_back([this, i] { Serve(i); });
  }
  ~BlurCrew() {
    stop_.store(true);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  BlurCrew(const BlurCrew&) = delete;
  BlurCrew& operator=(const BlurCrew&) = delete;

  int Size() const { return static_cast<int>(threads_.size()) + 1; }

  // job(member) on the caller (member 0) and on every thread that joins in time; the job hands
  // out its own work, and returns when there is none left to take.
  void Run(const std::function<void(int)>& job) {
    job_ = &job;
    state_.store(0, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    // One wake here; each woken thread wakes two more, so the caller starts at once.
    generation_.notify_one();
    job(0);
    int inside = state_.fetch_or(kClosed, std::memory_order_acq_rel) | kClosed;
    // The others are at most a few rows from done: a short spin beats a sleep and a wake.
    for (int spin = 0; inside != kClosed && spin < 20000; ++spin) {
      Pause();
      inside = state_.load(std::memory_order_acquire);
    }
    while (inside != kClosed) {
      state_.wait(inside, std::memory_order_acquire);
      inside = state_.load(std::memory_order_acquire);
    }
  }

 private:
  static constexpr int kClosed = 1 << 30;
  static constexpr std::chrono::microseconds kLinger{200};

  static void Pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
  }

  void Serve(int member) {
    uint32_t seen = 0;
    for (;;) {
      // Waking a sleeping thread costs tens of microseconds, a good part of a blur: a blur that
      // follows shortly after another finds the crew still awake.
      const auto until = std::chrono::steady_clock::now() + kLinger;
      while (generation_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until)
        for (int i = 0; i < 16; ++i) Pause();
      generation_.wait(seen, std::memory_order_acquire);
      seen = generation_.load(std::memory_order_acquire);
      if (stop_.load()) return;
      generation_.notify_one();
      generation_.notify_one();
      int state = state_.load(std::memory_order_acquire);
      while (!(state & kClosed) &&
             !state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) {
      }
      if (state & kClosed) continue;
      // A thread held back past the end of its job may join the next one: jobs take any helper.
      (*job_)(member);
      if (state_.fetch_sub(1, std::memory_order_acq_rel) == kClosed + 1) state_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  const std::function<void(int)>* job_ = nullptr;
  std::atomic<uint32_t> generation_{0};
  std::atomic<int> state_{kClosed};  // kClosed once the caller is done; below it, who is inside
  std::atomic<bool> stop_{false};
};

// The rows of a blur, shared out by halving: the caller starts with all of them, and whoever
// runs out takes the upper half of the largest range left. Each thread's rows stay few long
// runs, since every new run reads its halo of rows again.
class RowRanges {
 public:
  // Ranges shorter than minSplit rows are left to their owner.
  RowRanges(int height, int step, int minSplit) : step_(step), minSplit_(minSplit) {
    for (std::atomic<uint64_t>& range : ranges_) range.store(0);
    ranges_[0].store(Pack(0, static_cast<uint32_t>(height)));
  }

  // The next rows [y0, y1) for `member`; false when no rows are left worth taking.
  bool Next(int member, int& y0, int& y1) {
    std::atomic<uint64_t>& own = ranges_[member];
    for (;;) {
      uint64_t range = own.load(std::memory_order_acquire);
      while (Begin(range) < End(range)) {
        const uint32_t take = std::min<uint32_t>(step_, End(range) - Begin(range));
        if (own.compare_exchange_weak(range, Pack(Begin(range) + take, End(range)),
                                      std::memory_order_acq_rel)) {
          y0 = static_cast<int>(Begin(range));
          y1 = static_cast<int>(Begin(range) + take);
          return true;
        }
      }
      if (!Split(own)) return false;
    }
  }

 private:
  static uint64_t Pack(uint32_t begin, uint32_t end) { return (uint64_t{begin} << 32) | end; }
  static uint32_t Begin(uint64_t range) { return static_cast<uint32_t>(range >> 32); }
  static uint32_t End(uint64_t range) { return static_cast<uint32_t>(range); }

  bool Split(std::atomic<uint64_t>& own) {
    for (;;) {
      std::atomic<uint64_t>* largest = nullptr;
      uint64_t seen = 0;
      uint32_t most = 0;
      for (std::atomic<uint64_t>& range : ranges_) {
        const uint64_t r = range.load(std::memory_order_acquire);
        if (End(r) > Begin(r) && End(r) - Begin(r) > most) {
          most = End(r) - Begin(r);
          largest = &range;
          seen = r;
        }
      }
      if (!largest || most < static_cast<uint32_t>(minSplit_)) return false;
      const uint32_t cut = End(seen) - most / 2;
      if (largest->compare_exchange_strong(seen, Pack(Begin(seen), cut),
                                           std::memory_order_acq_rel)) {
        own.store(Pack(cut, End(seen)), std::memory_order_release);
        return true;
      }
    }
  }

  std::array<std::atomic<uint64_t>, ParallelGaussianBlur::kMaxWorkers + 1> ranges_;
  int step_, minSplit_;
};

BlurCrew& Crew() {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  static BlurCrew crew(std::clamp(hardware - 1, 0, ParallelGaussianBlur::kMaxWorkers));
  return crew;
}

std::mutex& BlurTurn() {
  static std::mutex turn;
  return turn;
}

// Reused between blurs (they take turns): a large first touch of fresh pages costs more than
// the pass that fills it.
std::vector<uint8_t>& Scratch() {
  static std::vector<uint8_t> scratch;
  return scratch;
}

}  // namespace

namespace BlurInternal {

bool PathSupported(BlurPath path) {
  return path == BlurPath::Automatic || path == BlurPath::Portable || KernelsOf(path) != nullptr;
}

BlurPath WidestPath() {
  for (BlurPath p : {BlurPath::Avx512, BlurPath::Avx2, BlurPath::Sse2})
    if (KernelsOf(p)) return p;
  return BlurPath::Portable;
}

BlurPath LastBlurPath() { return LastPath().load(); }

void SetBlurPathForTesting(BlurPath path) {
  ForcedPath().store(PathSupported(path) ? path : BlurPath::Automatic);
}

}  // namespace BlurInternal

void ParallelGaussianBlur::GaussianBlur(engine::Texture2D& tex2D, int Radial) {
  GaussianBlur(tex2D.pixels(), Radial);
  tex2D.Apply();
}

namespace {

bool CheckedArguments(size_t bytes, int width, int height, int& Radial) {
  if (width <= 0 || height <= 0 ||
      bytes != static_cast<size_t>(width) * static_cast<size_t>(height) * kChannels) {
    engine::Log("CORE: the blur got " + std::to_string(bytes) + " bytes for " +
                std::to_string(width) + "x" + std::to_string(height) + " pixels; left as it is");
    return false;
  }
  if (Radial < 0 || Radial > ParallelGaussianBlur::kMaxRadial) {
    engine::Log("CORE: a blur radius of " + std::to_string(Radial) + " is clamped to 0.." +
                std::to_string(ParallelGaussianBlur::kMaxRadial));
    Radial = std::clamp(Radial, 0, ParallelGaussianBlur::kMaxRadial);
  }
  return true;
}

constexpr int kClaimRows = 4;
constexpr int kMinSplitRows = 16;
constexpr int kCopyRows = 64;
constexpr size_t kPixelsToShare = 16 * 1024;

// The blur of `in` into `out` (never the same pixels). With copyBack, `out` is copied into
// `in` once every band is done reading it.
void BlurInto(uint8_t* in, uint8_t* out, int width, int height, int Radial, bool copyBack) {
  const std::array<int, 3> boxes = ParallelGaussianBlur::BoxesForGauss(Radial);
  const std::array<int, 3> radii = {(boxes[0] - 1) / 2, (boxes[1] - 1) / 2, (boxes[2] - 1) / 2};
  const std::array<Narrow, 3> narrow = {NarrowDivider(radii[0]), NarrowDivider(radii[1]),
                                        NarrowDivider(radii[2])};
  const size_t stride = static_cast<size_t>(width) * kChannels;
  const LaneKernels* lanes = KernelsFor(radii, narrow);

  // Rows are claimed a few at a time from ranges split between the threads (RowRanges); a
  // range is split only while each half is still worth more than the halo it reads again.
  const int halo = radii[0] + radii[1] + radii[2];
  RowRanges ranges(height, kClaimRows, std::max(kMinSplitRows, 2 * halo));
  auto blur = [&](int member) {
    int y0, y1;
    if (!ranges.Next(member, y0, y1)) return;
    auto each = [&](auto& band) {
      do {
        band.Run(out, y0, y1);
      } while (ranges.Next(member, y0, y1));
    };
    if (lanes) {
      LaneBand band(*lanes, in, width, height, radii, narrow, member);
      each(band);
    } else {
      BandBlur band(in, width, height, radii, narrow);
      each(band);
    }
  };
  // Every band reads the source around it: it is written only once all are done.
  std::atomic<int> nextCopy{0};
  const int copies = (height + kCopyRows - 1) / kCopyRows;
  auto copy = [&](int) {
    for (int band = nextCopy++; band < copies; band = nextCopy++) {
      const size_t y0 = size_t(band) * kCopyRows, y1 = std::min<size_t>(height, y0 + kCopyRows);
      std::copy(out + y0 * stride, out + y1 * stride, in + y0 * stride);
    }
  };
  // Below this the threads cost more than they give.
  if (static_cast<size_t>(width) * height < kPixelsToShare) {
    blur(0);
    if (copyBack) copy(0);
    return;
  }
  BlurCrew& crew = Crew();
  crew.Run(blur);
  if (copyBack) crew.Run(copy);
}

}  // namespace

void ParallelGaussianBlur::GaussianBlur(engine::Image& image, int Radial) {
  if (image.empty()) {
    engine::Log("CORE: the blur got an empty image; left as it is");
    return;
  }
  if (!CheckedArguments(image.rgba.size(), image.width, image.height, Radial)) return;
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard turn(BlurTurn());
  // Into the spare buffer, which then becomes the image's: no copy back.
  std::vector<uint8_t>& scratch = Scratch();
  scratch.resize(image.rgba.size());
  BlurInto(image.rgba.data(), scratch.data(), image.width, image.height, Radial, false);
  image.rgba.swap(scratch);
  const std::chrono::duration<float, std::milli> used = std::chrono::steady_clock::now() - started;
  timeUsedMilliseconds_.store(used.count());
}

void ParallelGaussianBlur::GaussianBlur(std::span<uint8_t> rgba, int width, int height,
                                        int Radial) {
  if (!CheckedArguments(rgba.size(), width, height, Radial)) return;
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard turn(BlurTurn());
  std::vector<uint8_t>& scratch = Scratch();
  if (scratch.size() < rgba.size()) scratch.resize(rgba.size());
  BlurInto(rgba.data(), scratch.data(), width, height, Radial, true);
  const std::chrono::duration<float, std::milli> used = std::chrono::steady_clock::now() - started;
  timeUsedMilliseconds_.store(used.count());
}

}  // namespace HC::Core
