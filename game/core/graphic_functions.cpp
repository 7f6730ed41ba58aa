// [SECTION] Index
//   Curves ...... GraphicFunctions
//   Smoothing ... LineSmoother, Extensions::GetCurvedPath
//   Blur ........ ParallelGaussianBlur: box sizes, the two running-sum passes, the threads
#include "game/core/graphic_functions.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "game/core/core.h"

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
  for (int k = 15; k >= 0 && !found.ok; --k) {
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

  void Run(uint8_t* out, int y0, int y1) {
    first_.Restart();
    second_.Restart();
    third_.Restart();
    // The earlier levels start where the later ones first look.
    for (int y = y0; y < y1; ++y) third_.RowInto(y, out + size_t(y) * stride_);
  }

 private:
  BoxLevel first_, second_, third_;
  size_t stride_;
};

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

// The blur of `in` into `out` (never the same pixels). With copyBack, `out` is copied into
// `in` once every band is done reading it.
void BlurInto(uint8_t* in, uint8_t* out, int width, int height, int Radial, bool copyBack) {
  const std::array<int, 3> boxes = ParallelGaussianBlur::BoxesForGauss(Radial);
  const std::array<int, 3> radii = {(boxes[0] - 1) / 2, (boxes[1] - 1) / 2, (boxes[2] - 1) / 2};
  const std::array<Narrow, 3> narrow = {NarrowDivider(radii[0]), NarrowDivider(radii[1]),
                                        NarrowDivider(radii[2])};
  const size_t stride = static_cast<size_t>(width) * kChannels;

  // Bands are taken in turn by whoever is free, so a thread the system holds back stalls no one.
  // Each band also reads `halo` rows on both sides: bands are kept eight halos tall or more so
  // that share stays small, but never fewer than one per thread when the image allows.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const int threads =
      std::min<int>(ParallelGaussianBlur::kMaxWorkers + 1, static_cast<int>(hardware));
  const int halo = radii[0] + radii[1] + radii[2];
  const int perThread = (height + threads - 1) / threads;
  const int bandRows = std::max(1, std::min(std::max(64, 8 * halo), std::max(32, perThread)));
  const int bands = (height + bandRows - 1) / bandRows;
  const int participants = std::clamp(bands, 1, threads);
  std::atomic<int> nextBand{0}, nextCopy{0};
  std::barrier sync(participants);
  auto work = [&](int) {
    int band = nextBand++;
    if (band < bands) {
      BandBlur blur(in, width, height, radii, narrow);
      for (; band < bands; band = nextBand++) {
        const int y0 = band * bandRows, y1 = std::min(height, y0 + bandRows);
        blur.Run(out, y0, y1);
      }
    }
    if (!copyBack) return;
    // Every band reads the source around it: it is written only once all are done.
    sync.arrive_and_wait();
    for (int band = nextCopy++; band < bands; band = nextCopy++) {
      const size_t y0 = size_t(band) * bandRows, y1 = std::min<size_t>(height, y0 + bandRows);
      std::copy(out + y0 * stride, out + y1 * stride, in + y0 * stride);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(participants - 1);
  for (int i = 1; i < participants; ++i) workers.emplace_back(work, i);
  work(0);
  for (std::thread& t : workers) t.join();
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
