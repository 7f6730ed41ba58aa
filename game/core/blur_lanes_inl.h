// The blur's row kernels in the lane layout, written once for every vector width. No include
// guard: graphic_functions.cpp includes this once per instruction set, inside that set's
// namespace and target region, after Narrow and LaneKernels and the set's primitives:
//   B, W                  a vector of kBytes bytes, and the same register read as 16-bit lanes
//   Load, Store           unaligned
//   Lo, Hi, Pack          bytes to 16 bits and back (Pack(Lo(x), Hi(x)) == x, lanes in any order)
//   DiffLo, DiffHi        Lo(a) - Lo(b), Hi(a) - Hi(b)
//   Add, Set1, MulHi, Srl 16-bit lanes
//   ShiftUp, ShiftDown    one pixel towards the higher or lower lanes, the freed lane filled
//   Transpose             kLanes vectors of kLanes pixels
//
// The lane layout: a row of `width` pixels is cut into kLanes runs of L = ceil(width / kLanes)
// pixels, and vector t holds pixel t of every run (pixel l * L + t in lane l). A horizontal
// window is then a window over vectors, so the running sum of a row carries no chain across
// lanes and needs no shuffle. Positions past the row's end hold its last pixel again.

constexpr int kLanes = kBytes / 4;

template <bool kShift>
inline W Quotient(W sum, W m, __m128i k) {
  const W q = MulHi(sum, m);
  if constexpr (kShift) return Srl(q, k);
  return q;
}

// `in` is vector 0 of a row of L vectors with r + 1 vectors before it and r after.
template <bool kShift>
void HorizontalLanes(const uint8_t* in, uint8_t* out, int L, int r, Narrow d) {
  const W m = Set1(d.m);
  const __m128i k = _mm_cvtsi32_si128(d.k);
  // The sums carry +r, so the rounding needs no add of its own.
  W s0 = Set1(static_cast<uint16_t>(r)), s1 = s0;
  for (int j = -r - 1; j < r; ++j) {
    const B x = Load(in + j * kBytes);
    s0 = Add(s0, Lo(x));
    s1 = Add(s1, Hi(x));
  }
  const uint8_t* add = in + r * kBytes;
  const uint8_t* sub = in - (r + 1) * kBytes;
  for (int t = 0; t < L; ++t) {
    const B a = Load(add + t * kBytes), b = Load(sub + t * kBytes);
    s0 = Add(s0, DiffLo(a, b));
    s1 = Add(s1, DiffHi(a, b));
    Store(out + t * kBytes, Pack(Quotient<kShift>(s0, m, k), Quotient<kShift>(s1, m, k)));
  }
}

void Horizontal(const uint8_t* in, uint8_t* out, int L, int r, Narrow d) {
  if (d.k == 0) {
    HorizontalLanes<false>(in, out, L, r, d);
  } else {
    HorizontalLanes<true>(in, out, L, r, d);
  }
}

// The first row of a band: sums (two 16-bit vectors per byte vector) set from `count` rows.
template <bool kShift>
void VerticalFirstLanes(uint8_t* sums, const uint8_t* const* rows, int count, uint8_t* out, int L,
                        int r, Narrow d) {
  const W m = Set1(d.m);
  const __m128i k = _mm_cvtsi32_si128(d.k);
  for (int t = 0; t < L; ++t) {
    W s0 = Set1(static_cast<uint16_t>(r)), s1 = s0;
    for (int i = 0; i < count; ++i) {
      const B x = Load(rows[i] + t * kBytes);
      s0 = Add(s0, Lo(x));
      s1 = Add(s1, Hi(x));
    }
    Store(sums + 2 * t * kBytes, s0);
    Store(sums + (2 * t + 1) * kBytes, s1);
    Store(out + t * kBytes, Pack(Quotient<kShift>(s0, m, k), Quotient<kShift>(s1, m, k)));
  }
}

void VerticalFirst(uint8_t* sums, const uint8_t* const* rows, int count, uint8_t* out, int L, int r,
                   Narrow d) {
  if (d.k == 0) {
    VerticalFirstLanes<false>(sums, rows, count, out, L, r, d);
  } else {
    VerticalFirstLanes<true>(sums, rows, count, out, L, r, d);
  }
}

// One row in (`add`), one out (`sub`), the quotients into `out`.
template <bool kShift>
void VerticalStepLanes(uint8_t* sums, const uint8_t* add, const uint8_t* sub, uint8_t* out, int L,
                       Narrow d) {
  const W m = Set1(d.m);
  const __m128i k = _mm_cvtsi32_si128(d.k);
  for (int t = 0; t < L; ++t) {
    const size_t at = size_t(t) * kBytes;
    const B a = Load(add + at), b = Load(sub + at);
    const W s0 = Add(Load(sums + 2 * at), DiffLo(a, b));
    const W s1 = Add(Load(sums + 2 * at + kBytes), DiffHi(a, b));
    Store(sums + 2 * at, s0);
    Store(sums + 2 * at + kBytes, s1);
    Store(out + at, Pack(Quotient<kShift>(s0, m, k), Quotient<kShift>(s1, m, k)));
  }
}

void VerticalStep(uint8_t* sums, const uint8_t* add, const uint8_t* sub, uint8_t* out, int L,
                  Narrow d) {
  if (d.k == 0) {
    VerticalStepLanes<false>(sums, add, sub, out, L, d);
  } else {
    VerticalStepLanes<true>(sums, add, sub, out, L, d);
  }
}

// Vectors -1 .. -(r + 1) and L .. L + r - 1 of a row in the lane layout: the pixels before a
// run are the end of the run below it, the pixels after it the start of the run above; the
// row's own ends repeat `first` and `last`. A halo longer than a run is made of halo vectors
// already made, so any radius fits any row.
void Halo(uint8_t* in, int L, int r, uint32_t first, uint32_t last) {
  for (int j = 1; j <= r + 1; ++j)
    Store(in - j * kBytes, ShiftUp(Load(in + (L - j) * kBytes), first));
  for (int j = 0; j < r; ++j) Store(in + (L + j) * kBytes, ShiftDown(Load(in + j * kBytes), last));
}

// Pixels of a natural row into the lane layout, positions past the end repeating the last pixel.
void ToLanes(const uint8_t* row, uint8_t* lanes, int width, int L) {
  int t0 = 0;
  for (; t0 + kLanes <= L && (kLanes - 1) * L + t0 + kLanes <= width; t0 += kLanes) {
    B v[kLanes];
    for (int l = 0; l < kLanes; ++l) v[l] = Load(row + (size_t(l) * L + t0) * 4);
    Transpose(v);
    for (int j = 0; j < kLanes; ++j) Store(lanes + size_t(t0 + j) * kBytes, v[j]);
  }
  for (int t = t0; t < L; ++t)
    for (int l = 0; l < kLanes; ++l)
      std::memcpy(lanes + (size_t(t) * kLanes + l) * 4,
                  row + size_t(std::min(l * L + t, width - 1)) * 4, 4);
}

// The lane layout back into a natural row of `width` pixels (nothing past its end is written).
void FromLanes(const uint8_t* lanes, uint8_t* row, int width, int L) {
  int t0 = 0;
  for (; t0 + kLanes <= L && (kLanes - 1) * L + t0 + kLanes <= width; t0 += kLanes) {
    B v[kLanes];
    for (int j = 0; j < kLanes; ++j) v[j] = Load(lanes + size_t(t0 + j) * kBytes);
    Transpose(v);
    for (int l = 0; l < kLanes; ++l) Store(row + (size_t(l) * L + t0) * 4, v[l]);
  }
  for (int t = t0; t < L; ++t)
    for (int l = 0; l < kLanes && l * L + t < width; ++l)
      std::memcpy(row + (size_t(l) * L + t) * 4, lanes + (size_t(t) * kLanes + l) * 4, 4);
}

constexpr LaneKernels kKernels = {kLanes, Horizontal, VerticalFirst, VerticalStep,
                                  Halo,   ToLanes,    FromLanes};
