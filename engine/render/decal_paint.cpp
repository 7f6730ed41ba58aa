// The CPU decal painter and the UV chart layout it relies on.
//
// [SECTION] Index
//   Projection ...... DecalView, DecalProjection
//   Posing .......... world positions of mesh and skinned renderers
//   Rasteriser ...... one draw: triangles at their UVs, texels through the projector box
//   Painter ......... recording and Execute
//   UV layout ....... LayOutUvCharts
#include "engine/render/decal_paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

// [SECTION] Projection
Mat4 DecalView(const Vec3& position, const Quat& rotation) {
  const Mat4 trs = glm::translate(Mat4(1.0f), position) * glm::mat4_cast(rotation) *
                   glm::scale(Mat4(1.0f), Vec3(1, 1, -1));
  return glm::inverse(trs);
}

Mat4 DecalProjection(Vec2 size, float depth) {
  // The view flips z, so this is the GL convention: -near..-far maps to -1..1.
  return glm::orthoRH_NO(-size.x, size.x, -size.y, size.y, 0.0f, depth);
}

// [SECTION] Posing
namespace {

// The caches below key on meshes and textures themselves, not their addresses (a freed one's
// could be reused): the same owner as `s`, which the caller holds alive.
template <class T, class U>
bool SameOwner(const std::weak_ptr<T>& w, const std::shared_ptr<U>& s) {
  return !w.owner_before(s) && !s.owner_before(w);
}

// What a skinned pose is made of; equal inputs give the same vertices.
struct SkinInputs {
  std::vector<float> weights;  // blend shapes, 0..1
  Mat4 meshToWorld{1.0f};
  std::vector<Mat4> skin;  // empty: the mesh is not skinned
  bool operator==(const SkinInputs&) const = default;
};

void GatherSkinInputs(const SkinnedMeshRenderer& r, const Mesh& src, SkinInputs& in) {
  const size_t n = src.vertices().size();
  in.weights.resize(src.blendShapes().size());
  for (size_t s = 0; s < in.weights.size(); ++s)
    in.weights[s] = r.GetBlendShapeWeight(static_cast<int>(s)) / 100.0f;
  in.meshToWorld = r.transform().localToWorldMatrix();
  const auto& binds = src.bindposes();
  in.skin.clear();
  if (src.boneWeights().size() != n || binds.empty()) return;
  in.skin.assign(binds.size(), in.meshToWorld);
  for (size_t b = 0; b < binds.size(); ++b)
    if (b < r.bones.size() && r.bones[b]) in.skin[b] = r.bones[b]->localToWorldMatrix() * binds[b];
}

void PoseFrom(const Mesh& src, const SkinInputs& in, std::vector<Vec3>& out) {
  const size_t n = src.vertices().size();
  out = src.vertices();
  for (size_t s = 0; s < src.blendShapes().size(); ++s) {
    const float w = in.weights[s];
    const BlendShape& shape = src.blendShapes()[s];
    if (w == 0 || shape.deltaVertices.size() != n) continue;
    for (size_t i = 0; i < n; ++i) out[i] += shape.deltaVertices[i] * w;
  }
  // The same skinning as BakeMesh, straight to world space: the decal map is painted at the
  // pose that is on screen.
  const Mat4& meshToWorld = in.meshToWorld;
  const auto& weights = src.boneWeights();
  const std::vector<Mat4>& skin = in.skin;
  if (skin.empty()) {
    for (Vec3& v : out) v = Vec3(meshToWorld * Vec4(v, 1.0f));
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const BoneWeight& bw = weights[i];
    const Vec4 p(out[i], 1.0f);
    // Rigid vertices (one bone) are the common case of the game's meshes.
    if (bw.weight[0] == 1.0f && bw.weight[1] == 0 && bw.weight[2] == 0 && bw.weight[3] == 0 &&
        bw.bone[0] >= 0 && static_cast<size_t>(bw.bone[0]) < skin.size()) {
      out[i] = Vec3(skin[static_cast<size_t>(bw.bone[0])] * p);
      continue;
    }
    Vec3 sum(0.0f);
    float total = 0;
    for (int k = 0; k < 4; ++k) {
      const size_t b = static_cast<size_t>(bw.bone[k]);
      if (bw.weight[k] == 0 || bw.bone[k] < 0 || b >= skin.size()) continue;
      sum += Vec3(skin[b] * p) * bw.weight[k];
      total += bw.weight[k];
    }
    // Unweighted vertices stay where the mesh puts them.
    out[i] = total > 0 ? sum / total : Vec3(meshToWorld * p);
  }
}

// A cut paints a dozen marks on one renderer at one pose: the posed vertices of the last few
// poses are kept, keyed by the mesh itself, its version and everything the pose is made of.
// Batches hold on to the vertices they paint with, so a pose made again while one is held
// gets vertices of its own.
std::shared_ptr<const std::vector<Vec3>> CachedPose(const SkinnedMeshRenderer& r,
                                                    const std::shared_ptr<const Mesh>& mesh) {
  struct Entry {
    std::weak_ptr<const Mesh> mesh;
    uint64_t version = 0;
    SkinInputs inputs;
    std::shared_ptr<std::vector<Vec3>> world;
    uint64_t used = 0;
  };
  static std::array<Entry, 4> cache;
  static uint64_t clock = 0;
  static SkinInputs in;
  GatherSkinInputs(r, *mesh, in);
  Entry* oldest = &cache[0];
  for (Entry& e : cache) {
    if (SameOwner(e.mesh, mesh) && e.version == mesh->version() && e.inputs == in) {
      e.used = ++clock;
      return e.world;
    }
    if (e.used < oldest->used) oldest = &e;
  }
  oldest->mesh = mesh;
  oldest->version = mesh->version();
  std::swap(oldest->inputs, in);
  if (!oldest->world || oldest->world.use_count() > 1)
    oldest->world = std::make_shared<std::vector<Vec3>>();
  PoseFrom(*mesh, oldest->inputs, *oldest->world);
  oldest->used = ++clock;
  return oldest->world;
}

}  // namespace

void PoseSkinnedVertices(const SkinnedMeshRenderer& r, std::vector<Vec3>& out) {
  out.clear();
  if (!r.sharedMesh) return;
  SkinInputs in;
  GatherSkinInputs(r, *r.sharedMesh, in);
  PoseFrom(*r.sharedMesh, in, out);
}

// [SECTION] Rasteriser
namespace {

struct Projector {
  std::shared_ptr<Texture> decal;
  Color color = Color::White();
  bool cullBack = false;
  bool erase = false;
};

Projector Snapshot(const Material& m) {
  return {m.GetTexture(kDecalTextureProperty), m.GetColor(kDecalColorProperty),
          m.IsKeywordEnabled(kDecalBackfaceCullingKeyword), m.IsKeywordEnabled(kDecalEraseKeyword)};
}

// floor() and ceil() to int: std::floor is a library call on baseline x86-64, and these run
// per texel and per triangle. Values are kept inside the int range.
inline int FloorToInt(float v) {
  if (!(v == v)) return 0;
  v = std::clamp(v, -1.0e8f, 1.0e8f);
  const int i = static_cast<int>(v);
  return v < static_cast<float>(i) ? i - 1 : i;
}
inline int CeilToInt(float v) {
  return -FloorToInt(-v);
}

// 0..1 to 0..256, the weight scale of the fixed-point maths below.
inline uint32_t ToWeight(float v) {
  return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 256.0f + 0.5f);
}

// A texel's point in projector space. With SSE2 it is one register (x, y, z, 0): stepping it
// along a row and testing it against the box take one instruction for the three axes, with the
// same IEEE results per lane as the scalar maths.
#if defined(__SSE2__)
using BoxPoint = __m128;
inline BoxPoint ToBoxPoint(const Vec3& v) {
  return _mm_setr_ps(v.x, v.y, v.z, 0.0f);
}
inline BoxPoint Step(BoxPoint q, BoxPoint d) {
  return _mm_add_ps(q, d);
}
// q0 + qx * x + qy * y.
inline BoxPoint RowStart(BoxPoint q0, BoxPoint qx, BoxPoint qy, float x, float y) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(qy, _mm_set1_ps(y)), q0), _mm_mul_ps(qx, _mm_set1_ps(x)));
}
// NaN is outside.
inline bool InBox(BoxPoint q) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), q);
  return (_mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(1.0f))) & 7) == 7;
}
#else
using BoxPoint = Vec3;
inline BoxPoint ToBoxPoint(const Vec3& v) {
  return v;
}
inline BoxPoint Step(const BoxPoint& q, const BoxPoint& d) {
  return q + d;
}
inline BoxPoint RowStart(const BoxPoint& q0, const BoxPoint& qx, const BoxPoint& qy, float x,
                         float y) {
  return qy * y + q0 + qx * x;
}
inline bool InBox(const BoxPoint& q) {
  return std::abs(q.x) <= 1 && std::abs(q.y) <= 1 && std::abs(q.z) <= 1;
}
#endif

// Bilinear blend of texels a b (row r0) and c d (row r1), RGBA8 with r in the low byte, by
// tx/256 across and ty/256 down: (a * (256 - t) + b * t) >> 8 per channel.
#if defined(__SSE2__)
// Both rows at once, 16 bits a channel: every product and sum stays below 2^16, so lanes
// neither carry nor saturate and the results are the integer formula's.
inline uint32_t LerpQuad(const uint32_t* r0, const uint32_t* r1, uint32_t tx, uint32_t ty) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i acbd = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)));
  const __m128i left = _mm_unpacklo_epi8(acbd, zero), right = _mm_unpackhi_epi8(acbd, zero);
  const __m128i rows = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(left, _mm_set1_epi16(static_cast<short>(256 - tx))),
                    _mm_mullo_epi16(right, _mm_set1_epi16(static_cast<short>(tx)))),
      8);
  const __m128i out = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(rows, _mm_set1_epi16(static_cast<short>(256 - ty))),
                    _mm_mullo_epi16(_mm_unpackhi_epi64(rows, rows),
                                    _mm_set1_epi16(static_cast<short>(ty)))),
      8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
}
#else
// Two channels per multiply.
inline uint32_t LerpTexel(uint32_t a, uint32_t b, uint32_t t) {
  const uint32_t u = 256 - t;
  const uint32_t rb = (((a & 0xFF00FFu) * u + (b & 0xFF00FFu) * t) >> 8) & 0xFF00FFu;
  const uint32_t ga = ((((a >> 8) & 0xFF00FFu) * u + ((b >> 8) & 0xFF00FFu) * t) >> 8) & 0xFF00FFu;
  return rb | (ga << 8);
}
inline uint32_t LerpQuad(const uint32_t* r0, const uint32_t* r1, uint32_t tx, uint32_t ty) {
  return LerpTexel(LerpTexel(r0[0], r0[1], tx), LerpTexel(r1[0], r1[1], tx), ty);
}
#endif

// Bilinear (or point) reads of the decal image, copied once with a one-texel border that
// already holds the wrap mode's neighbours, so the inner loop never wraps. Texture2D::Sample is
// the same maths in floats.
class DecalSampler {
 public:
  explicit DecalSampler(const Texture* t) {
    const auto* t2 = dynamic_cast<const Texture2D*>(t);
    if (!t2 || t2->pixels().empty()) return;  // no image (or a GPU-only one): white
    const Image& img = t2->pixels();
    w_ = img.width;
    h_ = img.height;
    point_ = t2->filterMode == FilterMode::Point;
    stride_ = static_cast<size_t>(w_ + 2);
    wf_ = static_cast<float>(w_);
    hf_ = static_cast<float>(h_);
    const bool clamp = t2->wrapMode == WrapMode::Clamp;
    auto wrap = [clamp](int i, int n) {
      if (!clamp) i = i < 0 ? i + n : (i >= n ? i - n : i);
      return std::clamp(i, 0, n - 1);
    };
    texels_.resize(static_cast<size_t>(w_ + 2) * (h_ + 2));
    for (int y = -1; y <= h_; ++y)
      for (int x = -1; x <= w_; ++x) {
        const uint8_t* p = &img.rgba[(static_cast<size_t>(wrap(y, h_)) * w_ + wrap(x, w_)) * 4];
        texels_[Index(x, y)] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 |
                               static_cast<uint32_t>(p[3]) << 24;
      }
    BuildRegionSums();
  }

  // Flat: every read gives one value (no image: white).
  enum class Kind { Flat, Point, Bilinear };
  Kind kind() const {
    if (texels_.empty()) return Kind::Flat;
    return point_ ? Kind::Point : Kind::Bilinear;
  }

  // What the reads of projector points inside x, y bounds can give: nothing but clear texels
  // (nothing to paint), one value everywhere, or anything. Exact: every texel a read there
  // could touch is looked at, with a texel of margin for rounding.
  struct Region {
    enum class Is : uint8_t { Clear, Flat, Mixed } is;
    uint32_t value;  // when Flat
  };
  Region RegionOf(Vec2 qLo, Vec2 qHi) const {
    if (texels_.empty()) return {Region::Is::Flat, 0xFFFFFFFFu};
    if (sums_.empty() || !(qLo.x <= qHi.x && qLo.y <= qHi.y)) return {Region::Is::Mixed, 0};
    const auto [x0, x1] = Reads(qLo.x, qHi.x, wf_, w_);
    const auto [y0, y1] = Reads(qLo.y, qHi.y, hf_, h_);
    // Padded indices, inclusive.
    const size_t i0 = static_cast<size_t>(x0 + 1), i1 = static_cast<size_t>(x1 + 1),
                 j0 = static_cast<size_t>(y0 + 1), j1 = static_cast<size_t>(y1 + 1);
    if (Sum(kOpaque, i0, j0, i1, j1) == 0) return {Region::Is::Clear, 0};
    if ((i1 == i0 || Sum(kStepsAcross, i0, j0, i1 - 1, j1) == 0) &&
        (j1 == j0 || Sum(kStepsDown, i0, j0, i1, j1 - 1) == 0))
      return {Region::Is::Flat, texels_[j0 * stride_ + i0]};
    return {Region::Is::Mixed, 0};
  }

  // What the inner loop reads, by value: held in registers, where the sampler's own members
  // would be reloaded after every texel write (bytes may alias anything).
  struct Reader {
    const uint32_t* texels;
    size_t stride;
    float wf, hf;
    uint32_t flat = 0xFFFFFFFFu;  // what a Flat read gives

    // The projector-space point q, x and y inside -1..1; RGBA8 with r in the low byte.
    template <Kind K>
    uint32_t Sample(BoxPoint q) const {
      if constexpr (K == Kind::Flat) {
        return flat;
      } else {
        // Inside the box the image coordinates are already in 0..1 and non-negative, so
        // truncation is floor.
#if defined(__SSE2__)
        const __m128 uv = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(q, _mm_set1_ps(1.0f)), _mm_set1_ps(0.5f)),
                                     _mm_setr_ps(wf, hf, 0.0f, 0.0f));
        if constexpr (K == Kind::Point) {
          const __m128i i = _mm_cvttps_epi32(uv);
          return texels[Index(_mm_cvtsi128_si32(i), _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1)))];
        } else {
          // Texel centres at half steps; 8 bits of fraction.
          const __m128i f = _mm_sub_epi32(_mm_cvttps_epi32(_mm_mul_ps(uv, _mm_set1_ps(256.0f))),
                                          _mm_set1_epi32(128));
          const int fx = _mm_cvtsi128_si32(f), fy = _mm_cvtsi128_si32(_mm_shuffle_epi32(f, 1));
#else
        const float u = (q.x + 1) * 0.5f * wf, v = (q.y + 1) * 0.5f * hf;
        if constexpr (K == Kind::Point) {
          return texels[Index(static_cast<int>(u), static_cast<int>(v))];
        } else {
          // Texel centres at half steps; 8 bits of fraction.
          const int fx = static_cast<int>(u * 256.0f) - 128,
                    fy = static_cast<int>(v * 256.0f) - 128;
#endif
          return Bilinear(fx, fy);
        }
      }
    }
    // At image coordinates in 1/256 texel, less half a texel (what Sample computes).
    uint32_t Bilinear(int fx, int fy) const {
      const uint32_t tx = static_cast<uint32_t>(fx & 255), ty = static_cast<uint32_t>(fy & 255);
      const uint32_t* r0 = &texels[Index(fx >> 8, fy >> 8)];
      const uint32_t* r1 = r0 + stride;
      // Inside a flat part of the image, or where it is fully clear, the blend gives the
      // texel back unchanged (and Blend drops alpha 0): skip it.
      const uint32_t a = r0[0], b = r0[1], c = r1[0], d = r1[1];
      if (((a ^ b) | (a ^ c) | (a ^ d)) == 0) return a;
      if (((a | b | c | d) >> 24) == 0) return 0;
      return LerpQuad(r0, r1, tx, ty);
    }
    size_t Index(int x, int y) const {
      return static_cast<size_t>(y + 1) * stride + static_cast<size_t>(x + 1);
    }
  };
  Reader reader() const { return {texels_.data(), stride_, wf_, hf_}; }

 private:
  size_t Index(int x, int y) const { return Reader{nullptr, stride_, 0, 0}.Index(x, y); }

  // Texel indices -1..n that reads along one axis of the box between lo and hi may touch,
  // with one of margin each side.
  std::pair<int, int> Reads(float lo, float hi, float nf, int n) const {
    constexpr float kSlack = 1.0e-3f;  // beyond the rounding of a texel's stepped point
    lo = std::clamp(lo - kSlack, -1.0f, 1.0f);
    hi = std::clamp(hi + kSlack, -1.0f, 1.0f);
    const float a = (lo + 1) * 0.5f * nf, b = (hi + 1) * 0.5f * nf;
    int first = static_cast<int>(a), last = static_cast<int>(b);
    if (!point_) {
      first = (static_cast<int>(a * 256.0f) - 128) >> 8;
      last = ((static_cast<int>(b * 256.0f) - 128) >> 8) + 1;
    }
    return {std::max(-1, first - 1), std::min(n, last + 1)};
  }

  // Summed-area tables over the padded texels: texels with some alpha, and texels unlike
  // their right and their lower neighbour.
  enum Table { kOpaque, kStepsAcross, kStepsDown, kTables };
  static constexpr size_t kMaxSummed = size_t{1} << 20;  // texels; bigger images read as Mixed
  void BuildRegionSums() {
    const size_t cols = stride_, rows = static_cast<size_t>(h_ + 2);
    if (cols * rows > kMaxSummed) return;
    sumStride_ = cols + 1;
    sums_.assign(kTables * sumStride_ * (rows + 1), 0);
    for (size_t j = 0; j < rows; ++j)
      for (size_t i = 0; i < cols; ++i) {
        const uint32_t t = texels_[j * cols + i];
        const std::array<uint32_t, kTables> v = {
            (t >> 24) != 0, i + 1 < cols && t != texels_[j * cols + i + 1],
            j + 1 < rows && t != texels_[(j + 1) * cols + i]};
        for (size_t k = 0; k < kTables; ++k) {
          uint32_t* table = &sums_[k * sumStride_ * (rows + 1)];
          table[(j + 1) * sumStride_ + i + 1] = v[k] + table[j * sumStride_ + i + 1] +
                                                 table[(j + 1) * sumStride_ + i] -
                                                 table[j * sumStride_ + i];
        }
      }
  }
  // Over padded indices [i0, i1] x [j0, j1].
  uint32_t Sum(Table k, size_t i0, size_t j0, size_t i1, size_t j1) const {
    const uint32_t* table = &sums_[k * sumStride_ * (static_cast<size_t>(h_ + 2) + 1)];
    return table[(j1 + 1) * sumStride_ + i1 + 1] - table[j0 * sumStride_ + i1 + 1] -
           table[(j1 + 1) * sumStride_ + i0] + table[j0 * sumStride_ + i0];
  }

  std::vector<uint32_t> sums_;
  size_t sumStride_ = 0;
  std::vector<uint32_t> texels_;
  int w_ = 0, h_ = 0;
  size_t stride_ = 0;
  float wf_ = 0, hf_ = 0;
  bool point_ = false;
};

// Decal images are few and long-lived (the game paints with one): their copies are kept for
// later batches, keyed by the texture itself (not its address) and its version.
std::shared_ptr<const DecalSampler> SamplerFor(const std::shared_ptr<Texture>& t) {
  struct Entry {
    std::weak_ptr<Texture> texture;
    uint64_t version = 0;
    WrapMode wrap = WrapMode::Repeat;
    FilterMode filter = FilterMode::Bilinear;
    std::shared_ptr<const DecalSampler> sampler;
  };
  static std::array<Entry, 4> cache;
  static size_t next = 0;
  if (!t) {
    static const auto white = std::make_shared<const DecalSampler>(nullptr);
    return white;
  }
  const auto* t2 = dynamic_cast<const Texture2D*>(t.get());
  const uint64_t version = t2 ? t2->version() : 0;
  for (const Entry& e : cache)
    if (e.sampler && SameOwner(e.texture, t) &&
        e.version == version && e.wrap == t->wrapMode && e.filter == t->filterMode)
      return e.sampler;
  auto sampler = std::make_shared<const DecalSampler>(t.get());
  cache[next++ % cache.size()] = {t, version, t->wrapMode, t->filterMode, sampler};
  return sampler;
}

// A triangle clipped by the projector box, in UV: at most 3 + 6 corners.
struct Clipped {
  std::array<Vec2, 9> p;
  std::array<Vec3, 9> n;
  int count = 0;
};

// Projector space is affine over a triangle, so the part inside the box is the triangle clipped
// by six planes.
Clipped ClipToBox(const std::array<Vec2, 3>& uv, const std::array<Vec3, 3>& ndc) {
  // Each plane clips one buffer into the other; a plane no corner is beyond leaves the polygon
  // as it is and is passed over.
  std::array<Clipped, 2> buffers;
  Clipped* a = &buffers[0];
  Clipped* b = &buffers[1];
  for (size_t i = 0; i < 3; ++i) {
    a->p[i] = uv[i];
    a->n[i] = ndc[i];
  }
  a->count = 3;
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {1.0f, -1.0f}) {
      // Keeps side * ndc[axis] <= 1.
      bool allInside = true;
      for (int i = 0; i < a->count && allInside; ++i)
        allInside = 1 - side * a->n[static_cast<size_t>(i)][axis] >= 0;
      if (allInside) continue;
      b->count = 0;
      for (int i = 0; i < a->count; ++i) {
        const size_t cur = static_cast<size_t>(i), nxt = static_cast<size_t>((i + 1) % a->count);
        const float dc = 1 - side * a->n[cur][axis], dn = 1 - side * a->n[nxt][axis];
        if (dc >= 0) {
          b->p[static_cast<size_t>(b->count)] = a->p[cur];
          b->n[static_cast<size_t>(b->count++)] = a->n[cur];
        }
        if ((dc >= 0) != (dn >= 0)) {
          const float t = dc / (dc - dn);
          b->p[static_cast<size_t>(b->count)] = glm::mix(a->p[cur], a->p[nxt], t);
          b->n[static_cast<size_t>(b->count++)] = glm::mix(a->n[cur], a->n[nxt], t);
        }
      }
      std::swap(a, b);
      if (a->count == 0) return *a;
    }
  return *a;
}

// Which planes of the box a point is beyond: x, y, z above 1 in bits 0-2, below -1 in 3-5.
uint8_t Outcode(const Vec3& q) {
  return static_cast<uint8_t>((q.x > 1) | (q.y > 1) << 1 | (q.z > 1) << 2 | (q.x < -1) << 3 |
                              (q.y < -1) << 4 | (q.z < -1) << 5);
}

// Projector-space points of world points, with their outcodes.
void Project(const Mat4& m, std::span<const Vec3> world, std::vector<Vec3>& ndc,
             std::vector<uint8_t>& outcode) {
  ndc.resize(world.size());
  outcode.resize(world.size());
#if defined(__SSE2__)
  // The scalar sums in the same order, per lane.
  const __m128 c0 = _mm_setr_ps(m[0][0], m[0][1], m[0][2], 0),
               c1 = _mm_setr_ps(m[1][0], m[1][1], m[1][2], 0),
               c2 = _mm_setr_ps(m[2][0], m[2][1], m[2][2], 0),
               c3 = _mm_setr_ps(m[3][0], m[3][1], m[3][2], 0);
  const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
  for (size_t i = 0; i < world.size(); ++i) {
    const Vec3& p = world[i];
    const __m128 q = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_set1_ps(p.x)), _mm_mul_ps(c1, _mm_set1_ps(p.y))),
                   _mm_mul_ps(c2, _mm_set1_ps(p.z))),
        c3);
    alignas(16) float out[4];
    _mm_store_ps(out, q);
    ndc[i] = Vec3(out[0], out[1], out[2]);
    outcode[i] = static_cast<uint8_t>((_mm_movemask_ps(_mm_cmpgt_ps(q, one)) & 7) |
                                      (_mm_movemask_ps(_mm_cmplt_ps(q, minusOne)) & 7) << 3);
  }
#else
  for (size_t i = 0; i < world.size(); ++i) {
    const Vec3& p = world[i];
    ndc[i] = Vec3(m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z + m[3][0],
                  m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z + m[3][1],
                  m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z + m[3][2]);
    outcode[i] = Outcode(ndc[i]);
  }
#endif
}

// A triangle that reaches into the box, set up once in UV for every viewport it is drawn with.
struct Candidate {
  std::array<Vec2, 3> uv;
  Vec3 qu{0.0f}, qv{0.0f}, q0{0.0f};  // projector space = qu * u + qv * v + q0
  Vec2 lo{0.0f},
      hi{0.0f};  // UV bounds of the part inside the box: only texels under it are visited
  Vec2 boxLo{0.0f}, boxHi{0.0f};  // projector x, y bounds of its corners (of the clipped part)
  uint32_t triangle = 0;          // in the sub-mesh
  bool clipped = false;           // lo, hi are the clipped part's, not the triangle's
};

// nullopt for a triangle of no area in UV, one folded to a point, or one with broken corners.
// `texels` is the size of the map: clipping a triangle of a few texels to the box costs more
// than walking them.
std::optional<Candidate> SetUp(const std::array<Vec2, 3>& uv, const std::array<Vec3, 3>& ndc,
                               Vec2 texels) {
  // Barycentric weights of corners 1 and 2 at UV p: cross(p - uv0, e2) / area and
  // cross(e1, p - uv0) / area.
  const Vec2 e1 = uv[1] - uv[0], e2 = uv[2] - uv[0];
  const float area = e1.x * e2.y - e1.y * e2.x;
  if (!(std::abs(area) > 0) || !std::isfinite(area)) return std::nullopt;
  const float inv = 1.0f / area;
  const Vec3 d1 = ndc[1] - ndc[0], d2 = ndc[2] - ndc[0];
  // Geometry folded away to a point (a finger a blend shape hides in the palm) has no surface
  // to take a mark: painted, every texel of its part would take the one read there. Corners
  // this close in projector space are one point; a real triangle that small would be far under
  // a texel of any map.
  constexpr float kApart = 1.0e-5f;
  if (glm::dot(d1, d1) + glm::dot(d2, d2) < kApart * kApart) return std::nullopt;
  Candidate k;
  k.uv = uv;
  k.qu = (d1 * e2.y - d2 * e1.y) * inv;
  k.qv = (d2 * e1.x - d1 * e2.x) * inv;
  k.q0 = ndc[0] - k.qu * uv[0].x - k.qv * uv[0].y;
  const Vec3 sum = k.qu + k.qv + k.q0;
  if (!std::isfinite(sum.x + sum.y + sum.z)) return std::nullopt;
  k.lo = glm::min(uv[0], glm::min(uv[1], uv[2]));
  k.hi = glm::max(uv[0], glm::max(uv[1], uv[2]));
  k.boxLo = glm::min(Vec2(ndc[0]), glm::min(Vec2(ndc[1]), Vec2(ndc[2])));
  k.boxHi = glm::max(Vec2(ndc[0]), glm::max(Vec2(ndc[1]), Vec2(ndc[2])));
  const Vec2 extent = (k.hi - k.lo) * texels;
  if ((Outcode(ndc[0]) | Outcode(ndc[1]) | Outcode(ndc[2])) && extent.x * extent.y > 64) {
    const Clipped part = ClipToBox(uv, ndc);
    if (part.count == 0) return std::nullopt;
    k.clipped = true;
    k.lo = k.hi = part.p[0];
    k.boxLo = k.boxHi = Vec2(part.n[0]);
    for (int j = 1; j < part.count; ++j) {
      k.lo = glm::min(k.lo, part.p[static_cast<size_t>(j)]);
      k.hi = glm::max(k.hi, part.p[static_cast<size_t>(j)]);
      k.boxLo = glm::min(k.boxLo, Vec2(part.n[static_cast<size_t>(j)]));
      k.boxHi = glm::max(k.boxHi, Vec2(part.n[static_cast<size_t>(j)]));
    }
  }
  return k;
}

// The projector's tint in 0..256 steps.
struct Tint {
  uint32_t r, g, b, a;
  bool erase;
#if defined(__SSE2__)
  __m128i rgba{};  // r, g, b, a in the low four 16-bit lanes
#endif
};

Tint MakeTint(const Color& c, bool erase) {
  Tint t{ToWeight(c.r), ToWeight(c.g), ToWeight(c.b), ToWeight(c.a), erase};
#if defined(__SSE2__)
  t.rgba = _mm_setr_epi16(static_cast<short>(t.r), static_cast<short>(t.g),
                          static_cast<short>(t.b), static_cast<short>(t.a), 0, 0, 0, 0);
#endif
  return t;
}

// A texel of the decal image under the projector's tint, RGBA8: (channel * tint + 128) >> 8.
inline uint32_t TintTexel(uint32_t s, const Tint& tint) {
#if defined(__SSE2__)
  // All four lanes at once; products stay below 2^16.
  const __m128i tinted = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(s)),
                                                      _mm_setzero_si128()),
                                    tint.rgba),
                    _mm_set1_epi16(128)),
      8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(tinted, tinted)));
#else
  return (((s & 255) * tint.r + 128) >> 8) | (((((s >> 8) & 255) * tint.g + 128) >> 8) << 8) |
         (((((s >> 16) & 255) * tint.b + 128) >> 8) << 16) |
         ((((s >> 24) * tint.a + 128) >> 8) << 24);
#endif
}

// Blends one tinted texel: "over" with straight (non-premultiplied) colour, or the eraser.
inline bool Blend(uint8_t* d, uint32_t over, bool erase) {
  const uint32_t sa = over >> 24;
  if (sa == 0) return false;
  if (erase) {
    d[3] = static_cast<uint8_t>((d[3] * (255 - sa) + 127) / 255);
    return true;
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint32_t under;
  std::memcpy(&under, d, 4);
  if (sa == 255 || (under >> 24) == 0) {  // nothing shows through, or nothing is under it
    std::memcpy(d, &over, 4);
    return true;
  }
  const float fa = sa * (1.0f / 255.0f), da = (under >> 24) * (1.0f / 255.0f);
  const float oa = fa + da * (1 - fa);
  const uint32_t alpha = static_cast<uint8_t>(oa * 255.0f + 0.5f);
  // Over the same colour (a mark over an earlier one) only coverage grows: the weights sum to
  // one, so the mix below would round back to the colour there is.
  if (((over ^ under) & 0xFFFFFFu) == 0) {
    d[3] = static_cast<uint8_t>(alpha);
    return true;
  }
  const float src = fa / oa, keep = da * (1 - fa) / oa;
  // Per lane as the scalar sum, (c * src + d * keep) + 0.5, truncated; alpha is set apart.
  const __m128 mixed = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(
                                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(over)), zero),
                                zero)),
                            _mm_set1_ps(src)),
                 _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(
                                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(under)), zero),
                                zero)),
                            _mm_set1_ps(keep))),
      _mm_set1_ps(0.5f));
  __m128i bytes = _mm_and_si128(_mm_cvttps_epi32(mixed), _mm_set1_epi32(255));
  bytes = _mm_packs_epi32(bytes, bytes);
  bytes = _mm_packus_epi16(bytes, bytes);
  const uint32_t out =
      (static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFFu) | alpha << 24;
  std::memcpy(d, &out, 4);
  return true;
#else
  const uint32_t r = over & 255, g = (over >> 8) & 255, b = (over >> 16) & 255;
  if (sa == 255 || d[3] == 0) {  // nothing shows through, or nothing is under it
    d[0] = static_cast<uint8_t>(r);
    d[1] = static_cast<uint8_t>(g);
    d[2] = static_cast<uint8_t>(b);
    d[3] = static_cast<uint8_t>(sa);
    return true;
  }
  const float fa = sa * (1.0f / 255.0f), da = d[3] * (1.0f / 255.0f);
  const float oa = fa + da * (1 - fa);
  // Over the same colour (a mark over an earlier one) only coverage grows: the weights sum to
  // one, so the mix below would round back to the colour there is.
  if (d[0] == r && d[1] == g && d[2] == b) {
    d[3] = static_cast<uint8_t>(oa * 255.0f + 0.5f);
    return true;
  }
  const float src = fa / oa, keep = da * (1 - fa) / oa;
  d[0] = static_cast<uint8_t>(r * src + d[0] * keep + 0.5f);
  d[1] = static_cast<uint8_t>(g * src + d[1] * keep + 0.5f);
  d[2] = static_cast<uint8_t>(b * src + d[2] * keep + 0.5f);
  d[3] = static_cast<uint8_t>(oa * 255.0f + 0.5f);
  return true;
#endif
}

// Which texels the draws of one spread decal have painted (see RunSpread).
struct Layer {
  std::vector<uint32_t> stamp;  // the spread that last painted the texel; 0: none yet
  uint32_t spread = 0;

  void Begin(size_t texels) {
    if (stamp.size() < texels) stamp.resize(texels, 0);
    if (++spread == 0) {  // stamps wrap: old ones must not look current
      std::fill(stamp.begin(), stamp.end(), 0);
      spread = 1;
    }
  }
};

struct Target {
  Image& img;
  int x0, y0, x1, y1;  // texels [x0, x1) x [y0, y1) that the viewport lets through
  Vec2 origin, size;   // the viewport
  Layer* layer = nullptr;  // set: the draw is one of a spread
};

// Corners in 1/16 texel, exact integer edge functions: a texel centre on an edge shared by two
// triangles goes to exactly one of them (a translucent decal would otherwise come out darker
// along every edge), and top-left edges own the ties.
constexpr int kSubTexel = 16;

struct FixedPoint {
  int64_t x, y;
};

inline FixedPoint ToFixed(Vec2 p) {
  // Callers pass finite corners; the range keeps every product of the edge maths in 64 bits.
  p = glm::clamp(p * static_cast<float>(kSubTexel), Vec2(-1.0e8f), Vec2(1.0e8f));
  return {static_cast<int64_t>(p.x + (p.x < 0 ? -0.5f : 0.5f)),
          static_cast<int64_t>(p.y + (p.y < 0 ? -0.5f : 0.5f))};
}

// Edge p->q: E(X, Y) = a * X + b * Y + c, positive left of it; biased so that ">= 0" is inside,
// ties included only on top-left edges (counter-clockwise, y up).
struct FixedEdge {
  int64_t a, b, c;
  FixedEdge(FixedPoint p, FixedPoint q) : a(p.y - q.y), b(q.x - p.x), c(p.x * q.y - p.y * q.x) {
    const bool topLeft = q.y - p.y < 0 || (q.y == p.y && q.x - p.x < 0);
    if (!topLeft) c -= 1;
  }
  int64_t At(int64_t x, int64_t y) const { return a * x + b * y + c; }
};

// Texel bounds of UV bounds in a viewport: texel centres (x + 0.5) inside them.
struct TexelBounds {
  int x0, x1, y0, y1;
};

TexelBounds BoundsIn(const Target& t, Vec2 uvLo, Vec2 uvHi) {
  const Vec2 lo = t.origin + uvLo * t.size, hi = t.origin + uvHi * t.size;
  return {std::max(t.x0, CeilToInt(lo.x - 0.5f)), std::min(t.x1, FloorToInt(hi.x - 0.5f) + 1),
          std::max(t.y0, CeilToInt(lo.y - 0.5f)), std::min(t.y1, FloorToInt(hi.y - 0.5f) + 1)};
}

// What rasterising a triangle in one viewport needs from its UVs alone: its texel bounds and
// its edge functions there. Nothing of it depends on the decal or the pose.
struct TriangleRaster {
  bool drawable = false;            // false: no area once snapped, or broken indices
  TexelBounds bounds{0, 0, 0, 0};   // of the whole triangle, may be empty
  int refX = 0, refY = 0;           // a texel inside the target, where `row` is taken
  std::array<int64_t, 3> row{};     // edge values at that texel's centre
  std::array<int64_t, 3> dx{}, dy{};  // their steps per texel

  // The edge values at texel (x, y)'s centre.
  std::array<int64_t, 3> EdgesAt(int x, int y) const {
    std::array<int64_t, 3> e;
    for (size_t i = 0; i < 3; ++i) e[i] = row[i] + dx[i] * (x - refX) + dy[i] * (y - refY);
    return e;
  }
};

// The texels a triangle covers on one row of its bounds, from its left edge: a triangle is
// convex, so they are one run.
struct RowSpan {
  uint8_t start = 0, count = 0;
};

TriangleRaster SetUpRaster(const Target& t, const std::array<Vec2, 3>& uv) {
  TriangleRaster r;
  r.bounds = BoundsIn(t, glm::min(uv[0], glm::min(uv[1], uv[2])),
                      glm::max(uv[0], glm::max(uv[1], uv[2])));
  std::array<FixedPoint, 3> v = {ToFixed(t.origin + uv[0] * t.size),
                                 ToFixed(t.origin + uv[1] * t.size),
                                 ToFixed(t.origin + uv[2] * t.size)};
  const int64_t area =
      (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
  if (area == 0) return r;
  if (area < 0) std::swap(v[1], v[2]);
  const std::array<FixedEdge, 3> e = {FixedEdge(v[1], v[2]), FixedEdge(v[2], v[0]),
                                      FixedEdge(v[0], v[1])};
  // Kept inside the target so that moving to any texel of it stays far from overflow.
  r.refX = std::clamp(r.bounds.x0, t.x0, t.x1);
  r.refY = std::clamp(r.bounds.y0, t.y0, t.y1);
  const int64_t step = kSubTexel;
  for (size_t i = 0; i < 3; ++i) {
    r.row[i] = e[i].At(static_cast<int64_t>(r.refX) * step + step / 2,
                       static_cast<int64_t>(r.refY) * step + step / 2);
    r.dx[i] = e[i].a * step;
    r.dy[i] = e[i].b * step;
  }
  r.drawable = true;
  return r;
}

// Projector space at the texel centres of a viewport: q = qx * x + qy * y + q0.
struct TexelToBox {
  BoxPoint qx, qy, q0;
  TexelToBox(const Target& t, const Candidate& k) {
    const Vec3 x = k.qu / t.size.x, y = k.qv / t.size.y;
    qx = ToBoxPoint(x);
    qy = ToBoxPoint(y);
    q0 = ToBoxPoint(k.q0 - x * t.origin.x - y * t.origin.y);
  }
};

// What a draw puts on a texel whose centre falls at `q` in the box: the image read there (or the
// flat value of the image part the triangle reads), tinted and blended; in a spread, only where
// no earlier draw of it painted. 1 when it wrote.
template <DecalSampler::Kind K, bool Layered>
struct TexelPaint {
  TexelPaint(const Target& t, const DecalSampler::Reader& r, const Tint& tn)
      : sampler(r), tint(tn), flat(TintTexel(r.flat, tn)), layer(t.layer),
        pixels(t.img.rgba.data()) {}
  // A flat part that tints to nothing paints nowhere.
  bool Clear() const { return K == DecalSampler::Kind::Flat && (flat >> 24) == 0; }
  int At(uint8_t* d, BoxPoint q) const {
    if (!InBox(q)) return 0;
    if constexpr (Layered) {
      uint32_t& stamp = layer->stamp[static_cast<size_t>(d - pixels) / 4];
      if (stamp == layer->spread) return 0;  // an earlier draw of the spread painted it
      if (!Blend(d, Read(q), tint.erase)) return 0;
      stamp = layer->spread;
      return 1;
    } else {
      return Blend(d, Read(q), tint.erase);
    }
  }
  uint32_t Read(BoxPoint q) const {
    return K == DecalSampler::Kind::Flat ? flat : TintTexel(sampler.Sample<K>(q), tint);
  }
  DecalSampler::Reader sampler;
  Tint tint;
  uint32_t flat;
  Layer* layer;
  const uint8_t* pixels;
};

// A spanned candidate in one viewport. Returns the texels written.
template <DecalSampler::Kind K, bool Layered>
int PaintSpans(const Target& t, const TexelBounds& bounds, const RowSpan* spans,
               const Candidate& k, const DecalSampler::Reader sampler, const Tint tint) {
  TexelBounds b = bounds;
  if (k.clipped) {  // only the rows and columns under its part inside the box
    const TexelBounds c = BoundsIn(t, k.lo, k.hi);
    b = {std::max(b.x0, c.x0), std::min(b.x1, c.x1), std::max(b.y0, c.y0), std::min(b.y1, c.y1)};
  }
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return 0;
  const TexelPaint<K, Layered> paint(t, sampler, tint);
  if (paint.Clear()) return 0;
  const TexelToBox m(t, k);
  const int width = t.img.width;
  uint8_t* const pixels = t.img.rgba.data();
  int written = 0;
  for (int y = b.y0; y < b.y1; ++y) {
    const RowSpan span = spans[y - bounds.y0];
    const int x0 = std::max(b.x0, bounds.x0 + span.start),
              x1 = std::min(b.x1, bounds.x0 + span.start + span.count);
    BoxPoint q = RowStart(m.q0, m.qx, m.qy, x0 + 0.5f, y + 0.5f);
    uint8_t* d = pixels + (static_cast<size_t>(y) * width + x0) * 4;
    for (int x = x0; x < x1; ++x, q = Step(q, m.qx), d += 4) written += paint.At(d, q);
  }
  return written;
}

// One candidate in one viewport. Returns the texels written.
template <DecalSampler::Kind K, bool Layered>
int RasterTriangle(const Target& t, const TriangleRaster& r, const Candidate& k,
                   const DecalSampler::Reader sampler, const Tint tint) {
  if (!r.drawable) return 0;
  // A clipped candidate visits only the texels under its part inside the box.
  const TexelBounds b = k.clipped ? BoundsIn(t, k.lo, k.hi) : r.bounds;
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return 0;
  const TexelPaint<K, Layered> paint(t, sampler, tint);
  if (paint.Clear()) return 0;
  std::array<int64_t, 3> row = r.EdgesAt(b.x0, b.y0);
  const TexelToBox m(t, k);
  const int width = t.img.width;
  uint8_t* const pixels = t.img.rgba.data();
  int written = 0;
  BoxPoint qRow = RowStart(m.q0, m.qx, m.qy, b.x0 + 0.5f, b.y0 + 0.5f);
  const std::array<int64_t, 3> dx = r.dx, dy = r.dy;
  for (int y = b.y0; y < b.y1;
       ++y, row[0] += dy[0], row[1] += dy[1], row[2] += dy[2], qRow = Step(qRow, m.qy)) {
    int64_t w0 = row[0], w1 = row[1], w2 = row[2];
    BoxPoint q = qRow;
    uint8_t* d = pixels + (static_cast<size_t>(y) * width + b.x0) * 4;
    for (int x = b.x0; x < b.x1;
         ++x, w0 += dx[0], w1 += dx[1], w2 += dx[2], q = Step(q, m.qx), d += 4) {
      if ((w0 | w1 | w2) < 0) continue;
      written += paint.At(d, q);
    }
  }
  return written;
}

// What a layout was made from: meshes built alike (every level's new hand) share layouts.
struct LayoutSource {
  std::vector<Vec2> uv;
  std::vector<uint32_t> indices;
  bool Is(const Mesh& m, int sub) const { return uv == m.uv() && indices == m.GetTriangles(sub); }
};

// The UV side of a sub-mesh in one viewport of one map size, for every triangle: the layout
// does not change between decals, only the pose does. Triangles up to 255 texels across keep
// the runs they cover on each row (no edge tests when painting); bigger ones their edges.
struct LayoutData {
  enum class Kind : uint8_t { None, Spanned, Edged };
  struct Triangle {
    TexelBounds bounds{0, 0, 0, 0};
    uint32_t first = 0;  // Spanned: its first row in `spans`; Edged: its place in `edged`
    Kind kind = Kind::None;
  };
  std::shared_ptr<const LayoutSource> source;
  std::vector<Triangle> triangles;
  std::vector<RowSpan> spans;
  std::vector<TriangleRaster> edged;
  bool indicesInRange = false;  // every corner is a vertex of the mesh

  void Build(const Mesh& m, int sub, const Target& t) {
    const auto& tris = m.GetTriangles(sub);
    const auto& uv = m.uv();
    triangles.assign(tris.size() / 3, {});
    spans.clear();
    edged.clear();
    indicesInRange = uv.size() == m.vertices().size();
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
      if (a >= uv.size() || b >= uv.size() || c >= uv.size()) {
        indicesInRange = false;
        continue;
      }
      const TriangleRaster r = SetUpRaster(t, {uv[a], uv[b], uv[c]});
      Triangle& out = triangles[i / 3];
      out.bounds = r.bounds;
      if (!r.drawable) continue;
      const TexelBounds& bb = r.bounds;
      if (bb.x1 - bb.x0 > 255 || bb.y1 - bb.y0 > 255) {
        out.kind = Kind::Edged;
        out.first = static_cast<uint32_t>(edged.size());
        edged.push_back(r);
        continue;
      }
      out.kind = Kind::Spanned;
      out.first = static_cast<uint32_t>(spans.size());
      std::array<int64_t, 3> row = r.EdgesAt(bb.x0, bb.y0);
      for (int y = bb.y0; y < bb.y1; ++y) {
        RowSpan span;
        int64_t w0 = row[0], w1 = row[1], w2 = row[2];
        for (int x = bb.x0; x < bb.x1; ++x, w0 += r.dx[0], w1 += r.dx[1], w2 += r.dx[2]) {
          if ((w0 | w1 | w2) < 0) continue;
          if (span.count == 0) span.start = static_cast<uint8_t>(x - bb.x0);
          span.count = static_cast<uint8_t>(x - bb.x0 - span.start + 1);
        }
        spans.push_back(span);
        for (size_t k = 0; k < 3; ++k) row[k] += r.dy[k];
      }
    }
  }
};

// Kept for the last few (mesh, sub-mesh, viewport, map size) renderers are painted with; the
// padded variant uses four viewports per sub-mesh.
struct RasterLayout {
  std::weak_ptr<const Mesh> mesh;
  const Mesh* raw = nullptr;
  uint64_t version = 0;
  int subMesh = 0;
  int width = 0, height = 0;
  Rect viewport;
  std::shared_ptr<const LayoutData> data;
  uint64_t used = 0;

  bool Fits(const Target& t) const {
    return width == t.img.width && height == t.img.height && viewport.x == t.origin.x &&
           viewport.y == t.origin.y && viewport.width == t.size.x && viewport.height == t.size.y;
  }
  bool Matches(const Mesh* m, int sub, const Target& t) const {
    return raw == m && version == m->version() && subMesh == sub && Fits(t);
  }
};

const LayoutData& SharedLayout(const std::shared_ptr<const Mesh>& mesh, int subMesh,
                               const Target& t) {
  static std::array<RasterLayout, 32> cache;
  static uint64_t clock = 0;
  RasterLayout* oldest = &cache[0];
  for (RasterLayout& e : cache) {
    if (e.data && e.Matches(mesh.get(), subMesh, t) && SameOwner(e.mesh, mesh)) {
      e.used = ++clock;
      return *e.data;
    }
    if (e.used < oldest->used) oldest = &e;
  }
  std::shared_ptr<const LayoutData> data;
  std::shared_ptr<const LayoutSource> source;
  for (const RasterLayout& e : cache) {
    if (!e.data || (source && e.data->source != source)) continue;
    if (!source && !e.data->source->Is(*mesh, subMesh)) continue;
    source = e.data->source;
    if (e.Fits(t)) data = e.data;
  }
  if (!data) {
    auto made = std::make_shared<LayoutData>();
    made->source = source ? source
                          : std::make_shared<const LayoutSource>(
                                LayoutSource{mesh->uv(), mesh->GetTriangles(subMesh)});
    made->Build(*mesh, subMesh, t);
    data = std::move(made);
  }
  *oldest = {mesh, mesh.get(), mesh->version(), subMesh, t.img.width, t.img.height,
             Rect{t.origin.x, t.origin.y, t.size.x, t.size.y}, std::move(data), ++clock};
  return *oldest->data;
}

// Runs of consecutive triangles of a sub-mesh with the vertices they use: a run whose vertices
// are all beyond one plane of the box is passed over without looking at its triangles (a mesh's
// triangles come in parts, so a run lies in one place). Only for sub-meshes whose corners are
// all vertices.
struct TriangleRuns {
  static constexpr uint32_t kTriangles = 32;
  std::weak_ptr<const Mesh> mesh;
  const Mesh* raw = nullptr;
  uint64_t version = 0;
  int subMesh = 0;
  std::vector<uint32_t> firstVertex;  // per run, into `vertices`, and one past the last run
  std::vector<uint32_t> vertices;
  uint64_t used = 0;

  void Build(const Mesh& m, int sub) {
    raw = &m;
    version = m.version();
    subMesh = sub;
    firstVertex.clear();
    vertices.clear();
    const auto& tris = m.GetTriangles(sub);
    const size_t count = tris.size() / 3;
    for (size_t t0 = 0; t0 < count; t0 += kTriangles) {
      firstVertex.push_back(static_cast<uint32_t>(vertices.size()));
      const size_t end = std::min(count, t0 + kTriangles) * 3;
      vertices.insert(vertices.end(), tris.begin() + static_cast<std::ptrdiff_t>(t0 * 3),
                      tris.begin() + static_cast<std::ptrdiff_t>(end));
      std::sort(vertices.begin() + firstVertex.back(), vertices.end());
      vertices.erase(std::unique(vertices.begin() + firstVertex.back(), vertices.end()),
                     vertices.end());
    }
    firstVertex.push_back(static_cast<uint32_t>(vertices.size()));
  }
};

const TriangleRuns& SharedRuns(const std::shared_ptr<const Mesh>& mesh, int subMesh) {
  static std::array<TriangleRuns, 8> cache;
  static uint64_t clock = 0;
  TriangleRuns* oldest = &cache[0];
  for (TriangleRuns& e : cache) {
    if (e.raw == mesh.get() && e.version == mesh->version() && e.subMesh == subMesh &&
        SameOwner(e.mesh, mesh)) {
      e.used = ++clock;
      return e;
    }
    if (e.used < oldest->used) oldest = &e;
  }
  oldest->mesh = mesh;
  oldest->Build(*mesh, subMesh);
  oldest->used = ++clock;
  return *oldest;
}

}  // namespace

// [SECTION] Painter
struct DecalPainter::Impl {
  struct Source {
    const Renderer* renderer = nullptr;  // posed at Execute
    std::shared_ptr<const Mesh> keep;
    const Mesh* mesh = nullptr;
    std::optional<Mat4> localToWorld;
    std::vector<Vec3> world;  // when not posed by the cache
    std::shared_ptr<const std::vector<Vec3>> posedWorld;
    bool posed = false;
    std::span<const Vec3> World() const {
      return posedWorld ? std::span<const Vec3>(*posedWorld) : std::span<const Vec3>(world);
    }
    // Projector-space corners for the last view-projection they were made for, and the
    // triangles that reach into the box then (the padded variant's four draws share them).
    std::vector<Vec3> ndc;
    std::vector<uint8_t> outcode;
    std::optional<Mat4> ndcFor;
    struct Candidates {
      int subMesh;
      bool cullBack;
      std::vector<Candidate> triangles;
      // What each triangle reads of the decal image it was last drawn with.
      std::shared_ptr<const DecalSampler> regionsOf;
      std::vector<DecalSampler::Region> regions;
    };
    std::vector<Candidates> candidates;
  };
  struct Draw {
    size_t source;
    int subMesh;
    Rect viewport;
    Mat4 viewProjection;
    Projector projector;
  };

  explicit Impl(Texture2D& t) : target(t) {
    viewport = {0, 0, static_cast<float>(t.width()), static_cast<float>(t.height())};
  }

  size_t SourceFor(const Renderer* r) {
    for (size_t i = 0; i < sources.size(); ++i)
      if (r && sources[i].renderer == r) return i;
    sources.emplace_back();
    sources.back().renderer = r;
    return sources.size() - 1;
  }

  void Pose(Source& s) {
    if (s.posed) return;
    s.posed = true;
    if (s.renderer) {
      if (const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(s.renderer)) {
        s.keep = skinned->sharedMesh;
        s.mesh = s.keep.get();
        if (s.keep) s.posedWorld = CachedPose(*skinned, s.keep);
        return;
      }
      if (dynamic_cast<const MeshRenderer*>(s.renderer)) {
        if (MeshFilter* f = s.renderer->GetComponent<MeshFilter>()) {
          s.keep = f->mesh();
          s.mesh = s.keep.get();
          s.localToWorld = s.renderer->transform().localToWorldMatrix();
        }
      }
    }
    if (s.mesh && s.localToWorld) {
      s.world.resize(s.mesh->vertices().size());
      for (size_t i = 0; i < s.world.size(); ++i)
        s.world[i] = Vec3(*s.localToWorld * Vec4(s.mesh->vertices()[i], 1.0f));
    }
  }

  // `checked`: the sub-mesh's corners are known to be vertices.
  Source::Candidates& CandidatesFor(Source& s, int subMesh, bool cullBack, bool checked) {
    for (auto& c : s.candidates)
      if (c.subMesh == subMesh && c.cullBack == cullBack) return c;
    s.candidates.push_back({subMesh, cullBack, {}, {}, {}});
    std::vector<Candidate>& out = s.candidates.back().triangles;
    const auto& tris = s.mesh->GetTriangles(subMesh);
    const auto& uv = s.mesh->uv();
    const size_t n = s.ndc.size();
    const Vec2 texels(static_cast<float>(target.width()), static_cast<float>(target.height()));
    const uint8_t* outcode = s.outcode.data();
    const TriangleRuns* runs = checked && s.keep ? &SharedRuns(s.keep, subMesh) : nullptr;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      if (runs && i % (3 * TriangleRuns::kTriangles) == 0) {
        // The whole run beyond one plane: on to the next.
        const size_t run = i / (3 * TriangleRuns::kTriangles);
        uint8_t all = 0x3F;
        for (uint32_t v = runs->firstVertex[run]; v < runs->firstVertex[run + 1] && all; ++v)
          all &= outcode[runs->vertices[v]];
        if (all) {
          i += 3 * (TriangleRuns::kTriangles - 1);
          continue;
        }
      }
      const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
      if (!checked && (a >= n || b >= n || c >= n)) continue;
      // All three corners beyond one plane of the box.
      if (outcode[a] & outcode[b] & outcode[c]) continue;
      const Vec3 &pa = s.ndc[a], &pb = s.ndc[b], &pc = s.ndc[c];
      // Seen from the projector a front face is clockwise (as on screen).
      if (cullBack && !((pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x) < 0))
        continue;
      if (auto k = SetUp({uv[a], uv[b], uv[c]}, {pa, pb, pc}, texels)) {
        k->triangle = static_cast<uint32_t>(i / 3);
        out.push_back(*k);
      }
    }
    return s.candidates.back();
  }

  int Run(const Draw& d, const Tint& tint, Layer* layer) {
    Source& s = sources[d.source];
    Pose(s);
    if (!s.mesh || d.subMesh < 0 || d.subMesh >= s.mesh->subMeshCount()) return 0;
    const Mesh& mesh = *s.mesh;
    const std::span<const Vec3> world = s.World();
    const size_t n = world.size();
    if (n != mesh.vertices().size() || mesh.uv().size() != n) return 0;
    if (!s.ndcFor || *s.ndcFor != d.viewProjection) {
      Project(d.viewProjection, world, s.ndc, s.outcode);
      s.ndcFor = d.viewProjection;
      s.candidates.clear();
    }
    Image& img = target.pixels();
    const Rect& vp = d.viewport;
    if (!(vp.width > 0 && vp.height > 0)) return 0;
    const Target t{img,
                   std::max(0, CeilToInt(vp.x - 0.5f)),
                   std::max(0, CeilToInt(vp.y - 0.5f)),
                   std::min(img.width, CeilToInt(vp.xMax() - 0.5f)),
                   std::min(img.height, CeilToInt(vp.yMax() - 0.5f)),
                   {vp.x, vp.y},
                   {vp.width, vp.height},
                   layer};
    if (t.x0 >= t.x1 || t.y0 >= t.y1) return 0;
    const std::shared_ptr<const DecalSampler> sampler = SamplerFor(d.projector.decal);
    int written = 0;
    // A mesh with no owner to watch could change unseen between batches: it is set up for this
    // draw, candidates only.
    const LayoutData* layout = s.keep ? &SharedLayout(s.keep, d.subMesh, t) : nullptr;
    Source::Candidates& cs =
        CandidatesFor(s, d.subMesh, d.projector.cullBack, layout && layout->indicesInRange);
    const std::vector<Candidate>& candidates = cs.triangles;
    if (candidates.empty()) return 0;
    if (cs.regionsOf != sampler) {
      cs.regionsOf = sampler;
      cs.regions.resize(candidates.size());
      for (size_t i = 0; i < candidates.size(); ++i)
        cs.regions[i] = sampler->RegionOf(candidates[i].boxLo, candidates[i].boxHi);
    }
    const DecalSampler::Reader reader = sampler->reader();
    const DecalSampler::Kind kind = sampler->kind();
    auto paint = [&]<bool L>() {
      auto raster = [&]<DecalSampler::Kind K>(const Candidate& k, DecalSampler::Reader reads) {
        if (!layout) {
          written += RasterTriangle<K, L>(t, SetUpRaster(t, k.uv), k, reads, tint);
          return;
        }
        const LayoutData::Triangle& r = layout->triangles[k.triangle];
        if (r.kind == LayoutData::Kind::Spanned) {
          written += PaintSpans<K, L>(t, r.bounds, &layout->spans[r.first], k, reads, tint);
        } else if (r.kind == LayoutData::Kind::Edged) {
          written += RasterTriangle<K, L>(t, layout->edged[r.first], k, reads, tint);
        }
      };
      for (size_t i = 0; i < candidates.size(); ++i) {
        const DecalSampler::Region& region = cs.regions[i];
        // Where the image is clear nothing is painted; where it is flat no read is needed.
        if (region.is == DecalSampler::Region::Is::Clear) continue;
        if (region.is == DecalSampler::Region::Is::Flat) {
          DecalSampler::Reader flat = reader;
          flat.flat = region.value;
          raster.template operator()<DecalSampler::Kind::Flat>(candidates[i], flat);
        } else if (kind == DecalSampler::Kind::Point) {
          raster.template operator()<DecalSampler::Kind::Point>(candidates[i], reader);
        } else {
          raster.template operator()<DecalSampler::Kind::Bilinear>(candidates[i], reader);
        }
      }
    };
    if (layer) {
      paint.template operator()<true>();
    } else {
      paint.template operator()<false>();
    }
    return written;
  }

  // The same mesh at the same place: one renderer, or one mesh drawn with the same vertices.
  bool SameGeometry(const Source& a, const Source& b) const {
    if (a.renderer || b.renderer) return a.renderer == b.renderer;
    return a.mesh == b.mesh && a.localToWorld == b.localToWorld && a.world == b.world;
  }

  // Draws [first, end) differ only in their viewports: one decal spread over them.
  size_t SpreadEnd(size_t first) const {
    const Draw& a = draws[first];
    size_t end = first + 1;
    for (; end < draws.size(); ++end) {
      const Draw& b = draws[end];
      const Projector &p = a.projector, &q = b.projector;
      if (b.subMesh != a.subMesh || b.viewProjection != a.viewProjection || p.decal != q.decal ||
          !(p.color == q.color) || p.cullBack != q.cullBack || p.erase != q.erase ||
          !SameGeometry(sources[a.source], sources[b.source]))
        break;
      bool repeated = false;
      for (size_t k = first; k < end && !repeated; ++k) repeated = draws[k].viewport == b.viewport;
      if (repeated) break;
    }
    return end;
  }

  // The padded decal is drawn over four shifted viewports so that it reaches over the seams of
  // the layout. Blended four times, its soft edges would compound towards opaque (an edge at a
  // quarter coverage would come out at two thirds): each texel is painted once, by the first of
  // the draws that paints it, with their opacities added up (the quarters of a translucent
  // padded decal make its whole alpha again). The later draws skip what is painted unread.
  int RunSpread(size_t first, size_t end) {
    const Draw& d = draws[first];
    const Color& c = d.projector.color;
    const float opacity = std::min(1.0f, c.a * static_cast<float>(end - first));
    const Tint tint = MakeTint({c.r, c.g, c.b, opacity}, d.projector.erase);
    // One layer for every painter: maps are painted one decal at a time, and clearing a fresh
    // one for each would cost more than the decal.
    static Layer layer;
    const Image& img = target.pixels();
    const size_t texels = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
    layer.Begin(texels);
    int written = 0;
    for (size_t i = first; i < end; ++i) written += Run(draws[i], tint, &layer);
    // A huge map's stamps are not kept for later batches.
    constexpr size_t kKeptTexels = size_t{1} << 20;
    if (layer.stamp.size() > kKeptTexels) layer = {};
    return written;
  }

  Texture2D& target;
  Mat4 viewProjection{1.0f};
  Rect viewport;
  std::vector<Source> sources;
  std::vector<Draw> draws;
};

DecalPainter::DecalPainter(Texture2D& target) : impl_(std::make_unique<Impl>(target)) {}
DecalPainter::~DecalPainter() = default;

void DecalPainter::SetViewProjection(const Mat4& view, const Mat4& projection) {
  impl_->viewProjection = projection * view;
}

void DecalPainter::SetViewport(const Rect& viewport) {
  impl_->viewport = viewport;
}

void DecalPainter::DrawRenderer(const Renderer& renderer, int subMesh, const Material& projector) {
  impl_->draws.push_back({impl_->SourceFor(&renderer), subMesh, impl_->viewport,
                          impl_->viewProjection, Snapshot(projector)});
}

void DecalPainter::DrawMesh(const Mesh& mesh, std::span<const Vec3> worldPositions, int subMesh,
                            const Material& projector) {
  const size_t i = impl_->SourceFor(nullptr);
  Impl::Source& s = impl_->sources[i];
  s.mesh = &mesh;
  s.world.assign(worldPositions.begin(), worldPositions.end());
  s.posed = true;
  impl_->draws.push_back({i, subMesh, impl_->viewport, impl_->viewProjection, Snapshot(projector)});
}

void DecalPainter::DrawMesh(const Mesh& mesh, const Mat4& localToWorld, int subMesh,
                            const Material& projector) {
  const size_t i = impl_->SourceFor(nullptr);
  Impl::Source& s = impl_->sources[i];
  s.mesh = &mesh;
  s.localToWorld = localToWorld;
  impl_->draws.push_back({i, subMesh, impl_->viewport, impl_->viewProjection, Snapshot(projector)});
}

int DecalPainter::Execute() {
  int written = 0;
  Impl& m = *impl_;
  for (size_t i = 0; i < m.draws.size();) {
    const size_t end = m.SpreadEnd(i);
    if (end - i == 1) {
      const Projector& p = m.draws[i].projector;
      written += m.Run(m.draws[i], MakeTint(p.color, p.erase), nullptr);
    } else {
      written += m.RunSpread(i, end);
    }
    i = end;
  }
  m.draws.clear();
  if (written > 0) impl_->target.Apply();
  return written;
}

// [SECTION] UV layout
namespace {

struct ChartSize {
  float w = 0, h = 0;
};

// World length of the chart along u and along v (area-weighted over its triangles).
ChartSize MeasureChart(const Mesh& mesh, const UvChart& chart) {
  const auto& v = mesh.vertices();
  const auto& uv = mesh.uv();
  const uint32_t end = chart.firstVertex + chart.vertexCount;
  double su = 0, sv = 0, weight = 0;
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    const auto& tris = mesh.GetTriangles(s);
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
      if (a < chart.firstVertex || a >= end || b >= v.size() || c >= v.size()) continue;
      const Vec3 e1 = v[b] - v[a], e2 = v[c] - v[a];
      const Vec2 t1 = uv[b] - uv[a], t2 = uv[c] - uv[a];
      const float det = t1.x * t2.y - t2.x * t1.y;
      const float area = glm::length(glm::cross(e1, e2));
      if (std::abs(det) < 1e-12f || area <= 0) continue;
      // dP/du and dP/dv of the triangle's linear map from UV to the surface.
      const Vec3 dpdu = (e1 * t2.y - e2 * t1.y) / det;
      const Vec3 dpdv = (e2 * t1.x - e1 * t2.x) / det;
      su += glm::length(dpdu) * area;
      sv += glm::length(dpdv) * area;
      weight += area;
    }
  }
  if (weight <= 0) return {1, 1};
  // Rounded so that meshes built alike (a hand and its ragdoll) pack to the same layout.
  auto round = [](double x) {
    return std::max(0.01f, std::round(static_cast<float>(x) * 100) / 100);
  };
  return {round(su / weight), round(sv / weight)};
}

// Shelf packing in order at `scale`; false when the charts do not fit in the unit square.
bool Pack(std::span<const ChartSize> sizes, float scale, float margin, std::vector<Vec2>* origins) {
  float x = 0, y = 0, shelf = 0;
  if (origins) origins->clear();
  for (const ChartSize& s : sizes) {
    const float w = s.w * scale + 2 * margin, h = s.h * scale + 2 * margin;
    if (w > 1) return false;
    if (x + w > 1) {
      y += shelf;
      x = 0;
      shelf = 0;
    }
    if (y + h > 1) return false;
    if (origins) origins->push_back({x + margin, y + margin});
    x += w;
    shelf = std::max(shelf, h);
  }
  return true;
}

}  // namespace

void LayOutUvCharts(Mesh& mesh, std::span<const UvChart> charts, float margin) {
  if (charts.empty() || mesh.uv().size() != mesh.vertices().size()) return;
  margin = std::clamp(margin, 0.0f, 0.25f / static_cast<float>(charts.size()));
  std::vector<ChartSize> sizes;
  for (const UvChart& c : charts) sizes.push_back(MeasureChart(mesh, c));
  float lo = 0, hi = 1;
  for (int i = 0; i < 64 && Pack(sizes, hi, margin, nullptr); ++i) hi *= 2;
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) * 0.5f;
    (Pack(sizes, mid, margin, nullptr) ? lo : hi) = mid;
  }
  std::vector<Vec2> origins;
  if (!Pack(sizes, lo, margin, &origins)) return;
  std::vector<Vec2> uv = mesh.uv();
  for (size_t k = 0; k < charts.size(); ++k) {
    const UvChart& c = charts[k];
    const Vec2 extent(sizes[k].w * lo, sizes[k].h * lo);
    for (uint32_t i = c.firstVertex; i < c.firstVertex + c.vertexCount && i < uv.size(); ++i)
      uv[i] = origins[k] + glm::clamp(uv[i], Vec2(0.0f), Vec2(1.0f)) * extent;
  }
  mesh.SetUV(std::move(uv));
}

}  // namespace engine
