// The skins' models: wears skinned to the hand's skeleton, and the riders on its back.
//
// [SECTION] Index
//   Shapes ....... a small builder of lathed, swept and placed parts with vertex tints
//   Patterns ..... the glove fabrics, drawn per part in the glove's texture layout
//   WearModel .... glove, cuff, rings, bracelets, nails
//   Riders ....... the rider shapes, RiderModel, RiderMotion, RideOnHand
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "engine/base/base.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/skinned_parts.h"
#include "game/gameplay/toy_models.h"

namespace tiptoe {

namespace {

using engine::Color;
using engine::Mat4;
using engine::Quat;
using engine::Vec2;
using engine::Vec3;
using engine::Vec4;
namespace m = engine::math;
namespace prim = engine::primitives;
using skinned_parts::Part;
using skinned_parts::PartsBuilder;

constexpr float kTau = 2.0f * engine::kPi;

constexpr std::array<std::string_view, 13> kPatternNames = {
    "Plain", "Stripes", "Spots",  "Checks", "Diamonds", "Flames", "Pixels",
    "Zigzag", "Hearts", "Stars", "Camo",   "Rainbow",  "Leopard"};
constexpr std::array<std::string_view, 5> kBraceletNames = {"None", "Band", "Beads", "Spikes",
                                                            "Watch"};
constexpr std::array<std::string_view, 12> kRiderNames = {
    "None", "Crown", "TopHat", "PropellerCap", "PartyHat", "Viking",
    "Duck", "Balloon", "Flag", "Daisy",       "Halo",     "Ufo"};

// Sub-meshes of a wear.
constexpr int kFabric = 0, kMetal = 1, kGloss = 2, kTrim = 3;
// And of a rider, as ToyModel's.
constexpr int kBody = 0, kAccent = 1, kDetail = 2, kTinted = 3;

// Four texels of the glove's texture around each part: the pattern bleeds into them, so the
// smaller mip levels do not pull the neighbours' colours in.
constexpr float kGloveMargin = 4.0f / WearModel::kTextureSize;

Mat4 Place(const Vec3& at, const Vec3& euler = Vec3(0.0f), const Vec3& scale = Vec3(1.0f)) {
  return glm::translate(Mat4(1.0f), at) * glm::mat4_cast(m::Euler(euler)) *
         glm::scale(Mat4(1.0f), scale);
}

Mat4 PlaceAlong(const Vec3& at, const Vec3& axis, const Vec3& scale = Vec3(1.0f)) {
  return glm::translate(Mat4(1.0f), at) * glm::mat4_cast(m::FromToRotation(m::Up(), axis)) *
         glm::scale(Mat4(1.0f), scale);
}

// [SECTION] Shapes
// Triangles face where their corners' normals point, whatever order they come in.
class Geo {
 public:
  std::vector<Vec3> vertices, normals;
  std::vector<Vec2> uv;
  std::vector<uint32_t> triangles;

  uint32_t Vertex(const Vec3& p, const Vec3& n, Vec2 t) {
    vertices.push_back(p);
    normals.push_back(glm::length(n) > 1e-9f ? glm::normalize(n) : m::Up());
    uv.push_back(t);
    return static_cast<uint32_t>(vertices.size() - 1);
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    const Vec3 f = glm::cross(vertices[b] - vertices[a], vertices[c] - vertices[a]);
    if (glm::length(f) < 1e-12f) return;
    if (glm::dot(f, normals[a] + normals[b] + normals[c]) < 0) std::swap(b, c);
    triangles.insert(triangles.end(), {a, b, c});
  }
  // Rows of points along v, each `columns` points along u; closed rows repeat their first
  // point's position (with its own UV) so textures wrap whole.
  void Grid(const std::vector<std::vector<Vec3>>& rows, const std::vector<std::vector<Vec3>>& n,
            bool closed) {
    const size_t R = rows.size();
    if (R < 2) return;
    const size_t C = rows[0].size();
    const size_t vc = closed ? C + 1 : C;
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (size_t r = 0; r < R; ++r)
      for (size_t c = 0; c < vc; ++c)
        Vertex(rows[r][c % C], n[r][c % C],
               {static_cast<float>(c) / static_cast<float>(vc - 1),
                static_cast<float>(r) / static_cast<float>(R - 1)});
    for (size_t r = 0; r + 1 < R; ++r)
      for (size_t c = 0; c + 1 < vc; ++c) {
        const uint32_t a = base + static_cast<uint32_t>(r * vc + c);
        Triangle(a, a + 1, a + static_cast<uint32_t>(vc));
        Triangle(a + 1, a + static_cast<uint32_t>(vc) + 1, a + static_cast<uint32_t>(vc));
      }
  }
  std::shared_ptr<engine::Mesh> ToMesh(const std::string& name) const {
    auto mesh = std::make_shared<engine::Mesh>(name);
    mesh->SetVertices(vertices);
    mesh->SetNormals(normals);
    mesh->SetUV(uv);
    mesh->SetTriangles(triangles, 0);
    mesh->RecalculateBounds();
    return mesh;
  }
};

// A surface of revolution about y through `profile` (radius, height), bottom to top; the
// normals come from the profile's own slope, outwards.
std::shared_ptr<engine::Mesh> Lathe(const std::vector<Vec2>& profile, int segments,
                                    float fromDegrees = 0, float spanDegrees = 360) {
  Geo g;
  const bool closed = spanDegrees >= 360;
  const int columns = closed ? segments : segments + 1;
  std::vector<std::vector<Vec3>> rows, normals;
  for (size_t i = 0; i < profile.size(); ++i) {
    const Vec2 prev = profile[i > 0 ? i - 1 : i], next = profile[i + 1 < profile.size() ? i + 1 : i];
    Vec2 t = next - prev;
    if (glm::length(t) < 1e-9f) t = {0, 1};
    Vec2 out(t.y, -t.x);  // outwards when the profile climbs
    if (profile[i].x < 1e-5f) out = {0, t.x < 0 ? 1.0f : -1.0f};
    std::vector<Vec3> row, nrow;
    for (int s = 0; s < columns; ++s) {
      const float a = glm::radians(fromDegrees + spanDegrees * static_cast<float>(s) /
                                                     static_cast<float>(segments));
      row.push_back({profile[i].x * std::cos(a), profile[i].y, profile[i].x * std::sin(a)});
      nrow.push_back({out.x * std::cos(a), out.y, out.x * std::sin(a)});
    }
    rows.push_back(std::move(row));
    normals.push_back(std::move(nrow));
  }
  g.Grid(rows, normals, closed);
  return g.ToMesh("Lathe");
}

// A closed loop of points in the xy plane with their outward normals: a rounded rectangle of
// half extents `half` and corner radius `corner`, `perCorner` points on each corner.
struct Loop {
  std::vector<Vec2> points, normals;
};
Loop RoundedRect(Vec2 half, float corner, int perCorner) {
  corner = std::clamp(corner, 0.0f, std::min(half.x, half.y));
  Loop loop;
  const std::array<Vec2, 4> centres = {Vec2(half.x - corner, half.y - corner),
                                       Vec2(-half.x + corner, half.y - corner),
                                       Vec2(-half.x + corner, -half.y + corner),
                                       Vec2(half.x - corner, -half.y + corner)};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < perCorner; ++k) {
      const float a = kTau * 0.25f *
                      (static_cast<float>(c) + static_cast<float>(k) / static_cast<float>(perCorner - 1));
      const Vec2 n(std::cos(a), std::sin(a));
      loop.points.push_back(centres[static_cast<size_t>(c)] + n * corner);
      loop.normals.push_back(n);
    }
  return loop;
}

// A band swept around `loop` (at z = 0): `profile` gives (outwards, z) offsets of a closed
// cross-section, with its own normals.
std::shared_ptr<engine::Mesh> SweepLoop(const Loop& loop, const std::vector<Vec2>& profile,
                                        const std::vector<Vec2>& profileNormals) {
  Geo g;
  std::vector<std::vector<Vec3>> rows, normals;
  for (size_t p = 0; p <= profile.size(); ++p) {
    const size_t k = p % profile.size();
    std::vector<Vec3> row, nrow;
    for (size_t i = 0; i < loop.points.size(); ++i) {
      const Vec2 at = loop.points[i] + loop.normals[i] * profile[k].x;
      row.push_back({at.x, at.y, profile[k].y});
      const Vec2 nn = loop.normals[i] * profileNormals[k].x;
      nrow.push_back({nn.x, nn.y, profileNormals[k].y});
    }
    rows.push_back(std::move(row));
    normals.push_back(std::move(nrow));
  }
  g.Grid(rows, normals, true);
  return g.ToMesh("Band");
}

// A rounded cross-section `thickness` across and `width` along z, in `sides` points.
void BandProfile(float thickness, float width, int sides, std::vector<Vec2>& profile,
                 std::vector<Vec2>& normals) {
  for (int s = 0; s < sides; ++s) {
    const float a = kTau * (static_cast<float>(s) + 0.5f) / static_cast<float>(sides);
    const Vec2 c(std::cos(a), std::sin(a));
    // A squarish ellipse: flat faces with round edges.
    const Vec2 sq(std::copysign(std::pow(std::abs(c.x), 0.6f), c.x),
                  std::copysign(std::pow(std::abs(c.y), 0.6f), c.y));
    profile.push_back({sq.x * thickness * 0.5f, sq.y * width * 0.5f});
    normals.push_back(glm::normalize(Vec2(c.x / thickness, c.y / width)));
  }
}

// Points spread evenly by length around a loop, with the loop's normal there.
std::vector<std::pair<Vec2, Vec2>> AlongLoop(const Loop& loop, int count, float startFraction) {
  std::vector<float> at{0};
  const size_t n = loop.points.size();
  for (size_t i = 0; i < n; ++i)
    at.push_back(at.back() + glm::length(loop.points[(i + 1) % n] - loop.points[i]));
  const float total = at.back();
  std::vector<std::pair<Vec2, Vec2>> out;
  for (int k = 0; k < count; ++k) {
    float d = std::fmod((startFraction + static_cast<float>(k) / static_cast<float>(count)) * total,
                        total);
    size_t i = 0;
    while (i + 1 < n && at[i + 1] < d) ++i;
    const float seg = std::max(at[i + 1] - at[i], 1e-6f);
    const float t = (d - at[i]) / seg;
    const Vec2 p = glm::mix(loop.points[i], loop.points[(i + 1) % n], t);
    const Vec2 nn = glm::normalize(glm::mix(loop.normals[i], loop.normals[(i + 1) % n], t));
    out.push_back({p, nn});
  }
  return out;
}

// A tube along a path of points with a radius per point, closed at its thin end.
std::shared_ptr<engine::Mesh> Tube(const std::vector<Vec3>& path, const std::vector<float>& radius,
                                   int sides) {
  Geo g;
  std::vector<std::vector<Vec3>> rows, normals;
  Vec3 side = m::Right();
  for (size_t i = 0; i < path.size(); ++i) {
    const Vec3 t = glm::normalize(path[std::min(i + 1, path.size() - 1)] - path[i > 0 ? i - 1 : 0]);
    Vec3 s = side - t * glm::dot(side, t);
    if (glm::length(s) < 1e-4f) s = glm::cross(t, m::Forward());
    side = glm::normalize(s);
    const Vec3 up = glm::cross(t, side);
    std::vector<Vec3> row, nrow;
    for (int k = 0; k < sides; ++k) {
      const float a = kTau * static_cast<float>(k) / static_cast<float>(sides);
      const Vec3 n = side * std::cos(a) + up * std::sin(a);
      row.push_back(path[i] + n * radius[i]);
      nrow.push_back(n);
    }
    rows.push_back(std::move(row));
    normals.push_back(std::move(nrow));
  }
  g.Grid(rows, normals, true);
  return g.ToMesh("Tube");
}

// A flat shape in the xy plane facing -z and +z (two sheets): `outline` around `hub`.
std::shared_ptr<engine::Mesh> Sheet(const std::vector<Vec2>& outline, Vec2 hub, float gap) {
  Geo g;
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 n(0, 0, side);
    const uint32_t c = g.Vertex({hub, side * gap}, n, {0.5f, 0.5f});
    const uint32_t first = static_cast<uint32_t>(g.vertices.size());
    for (const Vec2& q : outline) g.Vertex({q, side * gap}, n, {0.5f, 0.5f});
    for (uint32_t i = 0; i < outline.size(); ++i)
      g.Triangle(c, first + i, first + (i + 1) % static_cast<uint32_t>(outline.size()));
  }
  return g.ToMesh("Sheet");
}

// [SECTION] Patterns
float Hash01(int x, int y, int z) {
  return static_cast<float>(m::Hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                     static_cast<uint32_t>(z)) &
                            0xffffff) /
         16777216.0f;
}
int Wrap(int i, int n) { return n > 0 ? ((i % n) + n) % n : i; }
float Fract(float x) { return x - std::floor(x); }

// Smooth value noise on a lattice, periodic in x over `nx` cells when nx > 0.
float Noise(Vec2 p, int nx, int seed) {
  const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y));
  const Vec2 f(Fract(p.x), Fract(p.y));
  const Vec2 s = f * f * (Vec2(3.0f) - 2.0f * f);
  auto at = [&](int x, int y) { return Hash01(Wrap(x, nx), y, seed); };
  const float a = glm::mix(at(x0, y0), at(x0 + 1, y0), s.x);
  const float b = glm::mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), s.x);
  return glm::mix(a, b, s.y);
}

// Signed distance to a heart of about unit size centred on the origin, pointing down.
float HeartDistance(Vec2 p) {
  p.x = std::abs(p.x);
  p.y = -p.y * 1.1f + 0.55f;
  if (p.x + p.y > 1.0f) return glm::length(p - Vec2(0.25f, 0.75f)) - std::sqrt(2.0f) / 4.0f;
  const float d1 = glm::dot(p - Vec2(0, 1), p - Vec2(0, 1));
  const float k = 0.5f * std::max(p.x + p.y, 0.0f);
  const float d2 = glm::dot(p - Vec2(k), p - Vec2(k));
  return std::sqrt(std::min(d1, d2)) * (p.x > p.y ? 1.0f : -1.0f);
}

// Inside a five-pointed star of outer radius 1, a point upwards?
bool InStar(Vec2 p) {
  const float r = glm::length(p);
  if (r > 1.0f) return false;
  const float sector = kTau / 5.0f;
  const float a = std::fmod(std::atan2(p.x, p.y) + kTau, sector);
  const float towardsPoint = std::abs(a - sector * 0.5f) / (sector * 0.5f);  // 1 at a point
  return r < 0.42f + 0.58f * towardsPoint * towardsPoint;
}

Color Rainbow(int band) {
  static constexpr std::array<Color, 6> kBands = {
      Color{0.93f, 0.2f, 0.2f, 1}, Color{1.0f, 0.55f, 0.1f, 1}, Color{1.0f, 0.9f, 0.2f, 1},
      Color{0.3f, 0.8f, 0.3f, 1},  Color{0.2f, 0.5f, 0.95f, 1}, Color{0.6f, 0.3f, 0.85f, 1}};
  return kBands[static_cast<size_t>(Wrap(band, 6))];
}

}  // namespace

std::span<const std::string_view> EnumNames(WearPattern) { return kPatternNames; }
std::span<const std::string_view> EnumNames(BraceletKind) { return kBraceletNames; }
std::span<const std::string_view> EnumNames(RiderShape) { return kRiderNames; }

// [SECTION] WearModel
namespace {

// Everything a component's fields say, as text: two wears that read alike build alike.
class FieldKey final : public engine::FieldVisitor {
 public:
  std::string key;
  void Visit(std::string_view n, bool& v) override { Put(n, v ? "1" : "0"); }
  void Visit(std::string_view n, int& v) override { Put(n, std::to_string(v)); }
  void Visit(std::string_view n, float& v) override { Put(n, Num(v)); }
  void Visit(std::string_view n, double& v) override { Put(n, Num(static_cast<float>(v))); }
  void Visit(std::string_view n, std::string& v) override { Put(n, v); }
  void Visit(std::string_view n, Vec2& v) override { Put(n, Num(v.x) + "," + Num(v.y)); }
  void Visit(std::string_view n, Vec3& v) override { Put(n, Num(v.x) + "," + Num(v.y) + "," + Num(v.z)); }
  void Visit(std::string_view n, Vec4& v) override {
    Put(n, Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "," + Num(v.w));
  }
  void Visit(std::string_view n, engine::Quat& v) override {
    Put(n, Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "," + Num(v.w));
  }
  void Visit(std::string_view n, Color& v) override {
    Put(n, Num(v.r) + "," + Num(v.g) + "," + Num(v.b) + "," + Num(v.a));
  }
  void VisitEnum(std::string_view n, int& v, std::span<const std::string_view>) override {
    Put(n, std::to_string(v));
  }
  void VisitRef(std::string_view, engine::RefAccess&) override {}
  void VisitList(std::string_view n, engine::ListAccess& list) override {
    Put(n, "[" + std::to_string(list.Size()));
    for (size_t i = 0; i < list.Size(); ++i) list.VisitElement(i, *this, n);
    key += "]";
  }
  static std::string Num(float f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5g", static_cast<double>(f));
    return buf;
  }

 private:
  void Put(std::string_view n, const std::string& v) {
    key.append(n).append("=").append(v).append(";");
  }
};

// Built wears by what they were built from: the player's hand, the bot's, the shop's preview
// and every later level wear the same few, and a glove's fabric takes milliseconds to draw.
struct BuiltWear {
  std::shared_ptr<engine::Mesh> mesh;
  std::shared_ptr<engine::Texture2D> fabric;
};
std::map<std::string, BuiltWear>& WearCache() {
  static std::map<std::string, BuiltWear> cache;
  return cache;
}

// The wears in the scenes, so a jewel finds the glove worn on the same hand.
std::vector<engine::Ref<WearModel>>& LiveWears() {
  static std::vector<engine::Ref<WearModel>> live;
  return live;
}

}  // namespace

void ClearWearModelCache() {
  WearCache().clear();
  LiveWears().clear();
}

Color WearModel::PatternAt(Vec2 at, Vec2 size, bool wraps, int part) const {
  const float P = std::max(patternSize, 0.02f);
  // Around a finger the pattern must meet itself: a whole number of repeats fits.
  // Checks and diamonds alternate, so they need an even number of cells to meet.
  const bool alternates = pattern == WearPattern::Checks || pattern == WearPattern::Diamonds;
  const int cellsU =
      !wraps ? 0
      : alternates ? 2 * std::max(1, static_cast<int>(std::lround(size.x / (2 * P))))
                   : std::max(1, static_cast<int>(std::lround(size.x / P)));
  const float pu = wraps ? size.x / static_cast<float>(cellsU) : P;
  const Vec2 cell(at.x / pu, at.y / P);
  const int ci = static_cast<int>(std::floor(cell.x)), cj = static_cast<int>(std::floor(cell.y));
  const Vec2 local(Fract(cell.x) - 0.5f, Fract(cell.y) - 0.5f);  // -0.5..0.5 in the cell
  const int seed = part * 7919;
  switch (pattern) {
    case WearPattern::Plain:
      return color;
    case WearPattern::Stripes: {
      // Bands across the part that wave a little, as a zebra's do.
      const float wave = wraps ? std::sin(kTau * at.x / size.x) : std::sin(kTau * at.x / (2 * P));
      return Fract(at.y / P + 0.18f * wave) < 0.5f ? patternColor : color;
    }
    case WearPattern::Spots: {
      // A spot stays inside its own cell (jitter 0.2 + radius 0.3 <= 0.5), so one cell decides.
      const int x = Wrap(ci, cellsU);
      const Vec2 centre(0.4f * (Hash01(x, cj, seed) - 0.5f), 0.4f * (Hash01(x, cj, seed + 1) - 0.5f));
      const float radius = 0.22f + 0.08f * Hash01(x, cj, seed + 2);
      return glm::length(local - centre) < radius ? patternColor : color;
    }
    case WearPattern::Checks:
      return ((ci + cj) & 1) ? patternColor : color;
    case WearPattern::Diamonds: {
      const int a = static_cast<int>(std::floor(cell.x + cell.y));
      const int b = static_cast<int>(std::floor(cell.x - cell.y));
      return ((a + b) & 1) ? patternColor : color;
    }
    case WearPattern::Flames: {
      // Tongues rising from the part's start (a finger's knuckle, a face's edge).
      const float x = at.x / pu;
      const float tongue = std::pow(std::abs(std::sin(engine::kPi * x)), 0.8f);
      const float flicker = 0.25f * std::sin(kTau * x * 2.0f + static_cast<float>(part));
      const float h = P * (0.9f + 1.6f * tongue + flicker);
      if (at.y < h * 0.55f) return patternColor2;
      if (at.y < h) return patternColor;
      return color;
    }
    case WearPattern::Pixels: {
      const float r = Hash01(Wrap(ci, cellsU), cj, seed);
      if (r < 0.35f) return color;
      if (r < 0.6f) return patternColor;
      if (r < 0.85f) return patternColor2;
      return Color{0.98f, 0.98f, 0.95f, 1};
    }
    case WearPattern::Zigzag: {
      // A belly below a row of teeth.
      const float tri = 2.0f * std::abs(Fract(at.x / pu) - 0.5f);
      const float edge = size.y * 0.5f + P * 0.35f * (tri - 0.5f);
      return at.y < edge ? patternColor : color;
    }
    case WearPattern::Hearts:
      return HeartDistance(local * 2.1f) < 0.0f ? patternColor : color;
    case WearPattern::Stars: {
      // Dust of small stars, and a big one in some cells.
      const Vec2 fine(at.x / (pu * 0.2f), at.y / (P * 0.2f));
      const int fi = static_cast<int>(std::floor(fine.x)), fj = static_cast<int>(std::floor(fine.y));
      const int fineU = wraps ? cellsU * 5 : 0;
      if (Hash01(Wrap(fi, fineU), fj, seed + 3) < 0.06f &&
          glm::length(Vec2(Fract(fine.x), Fract(fine.y)) - Vec2(0.5f)) < 0.3f)
        return patternColor2;
      if (Hash01(Wrap(ci, cellsU), cj, seed) < 0.55f && InStar(local * 2.8f)) return patternColor;
      return color;
    }
    case WearPattern::Camo: {
      const float n = Noise(Vec2(at.x / pu * 1.0f, at.y / P), cellsU, seed) * 0.65f +
                      Noise(Vec2(at.x / pu * 2.0f, at.y / P * 2.0f), cellsU * 2, seed + 5) * 0.35f;
      if (n < 0.42f) return color;
      if (n < 0.6f) return patternColor;
      return patternColor2;
    }
    case WearPattern::Rainbow:
      return Rainbow(static_cast<int>(std::floor(at.y / (P * 0.5f))));
    case WearPattern::Leopard: {
      // A rosette: a light middle in a ring broken in a few places, inside its own cell.
      const int x = Wrap(ci, cellsU);
      const Vec2 centre(0.35f * (Hash01(x, cj, seed) - 0.5f), 0.35f * (Hash01(x, cj, seed + 1) - 0.5f));
      const Vec2 d = local - centre;
      const float r = glm::length(d);
      if (r < 0.17f) return patternColor2;
      const float gapAngle = std::atan2(d.y, d.x) * 3.0f + kTau * Hash01(x, cj, seed + 4);
      if (r < 0.32f && std::sin(gapAngle) > -0.6f) return patternColor;
      return color;
    }
  }
  return color;
}

WearModel::Built WearModel::BuildMesh(const engine::SkinnedMeshRenderer& renderer) const {
  return BuildMesh(skinned_parts::ReadSkeleton(renderer), 0.0f);
}

WearModel::Built WearModel::BuildMesh(const std::vector<Part>& parts, float overGlove) const {
  PartsBuilder mb(4);
  Built built;
  // A decalable glove gives every part its own texture space; jewels need none.
  const uint32_t charts = glove ? 1 : 0;
  auto fabric = [&](const engine::Mesh& mesh, const Mat4& place, int bone, uint32_t pieces,
                    bool wraps) {
    const uint32_t first = static_cast<uint32_t>(mb.vertexCount());
    mb.tint = Color::White();
    mb.Add(mesh, place, bone, kFabric, pieces);
    const uint32_t run = static_cast<uint32_t>(mesh.vertices().size()) / pieces;
    for (uint32_t p = 0; p < pieces; ++p) built.fabric.push_back({first + p * run, run, wraps});
  };
  const float over = glove ? inflate : std::max(overGlove, 0.0f);  // the skin or a glove
  const Part* palm = skinned_parts::FindPart(parts, "Palm");

  if (glove) {
    for (const Part& p : parts) {
      if (p.palm) {
        const float corner = std::min(palmSize.y * 0.45f, 0.3f) + inflate;
        auto box = prim::RoundedBox(palmSize + Vec3(2 * inflate), corner, 1);
        fabric(*box, p.boneToMesh, p.bone, 6, false);
        continue;
      }
      // The hand's capsule grown by `inflate` all round: same axis, a thicker radius. Segments
      // whose ends sit inside the palm or the next segment need fewer rings.
      const float r = fingerRadius * (p.tip ? 0.92f : 1.0f);
      const float R = r + inflate;
      auto capsule = prim::Capsule(R, p.length + r + 2 * inflate, 8, p.last ? 2 : 1);
      fabric(*capsule, skinned_parts::SegmentPlace(p, r), p.bone, 1, true);
    }
  }

  // The wrist end of the palm: a loop around the palm's cross-section near its back face.
  auto wristLoop = [&](float gap, int perCorner) {
    const Vec2 half(palmSize.x * 0.5f + over + gap, palmSize.y * 0.5f + over + gap);
    const float corner = std::min(palmSize.y * 0.45f, 0.3f) + over + gap;
    return RoundedRect(half, corner, perCorner);
  };
  const float backZ = -palmSize.z * 0.5f - over;
  if (glove && palm) {
    std::vector<Vec2> profile, normals;
    BandProfile(0.05f, 0.24f, 4, profile, normals);
    auto cuff = SweepLoop(wristLoop(0.02f, 3), profile, normals);
    mb.tint = cuffColor;
    mb.Add(*cuff, palm->boneToMesh * Place({0, 0, backZ + 0.11f}), palm->bone, kTrim, charts);
  }

  if (bracelet != BraceletKind::None && palm) {
    const Mat4 at = palm->boneToMesh * Place({0, 0, backZ + 0.13f});
    const Color first = beadColors.empty() ? metalColor : beadColors.front();
    switch (bracelet) {
      case BraceletKind::None:
        break;
      case BraceletKind::Band: {
        std::vector<Vec2> profile, normals;
        BandProfile(0.09f, 0.2f, 6, profile, normals);
        mb.tint = braceletColor;
        mb.Add(*SweepLoop(wristLoop(0.05f, 3), profile, normals), at, palm->bone, kMetal, charts);
        // A row of studs on the back of the hand.
        if (gemColor.a > 0) {
          mb.tint = gemColor;
          for (float x : {-0.3f, 0.0f, 0.3f})
            mb.Add(*prim::Sphere(1.0f, 6, 4),
                   at * Place({x, palmSize.y * 0.5f + over + 0.1f, 0}, {}, Vec3(0.07f, 0.045f, 0.07f)),
                   palm->bone, kGloss, charts);
        }
        break;
      }
      case BraceletKind::Beads: {
        const Loop loop = wristLoop(0.08f, 3);
        const auto beads = AlongLoop(loop, 14, 0.02f);
        for (size_t i = 0; i < beads.size(); ++i) {
          mb.tint = beadColors.empty() ? metalColor : beadColors[i % beadColors.size()];
          mb.Add(*prim::Sphere(0.09f, 6, 3), at * Place({beads[i].first, 0}), palm->bone, kGloss,
                 charts);
        }
        break;
      }
      case BraceletKind::Spikes: {
        std::vector<Vec2> profile, normals;
        BandProfile(0.08f, 0.2f, 4, profile, normals);
        mb.tint = braceletColor;
        const Loop loop = wristLoop(0.045f, 3);
        mb.Add(*SweepLoop(loop, profile, normals), at, palm->bone, kTrim, charts);
        mb.tint = first;
        for (const auto& [p, n] : AlongLoop(loop, 8, 0.0625f)) {
          auto cone = prim::Cone(0.06f, 0.18f, 6);
          mb.Add(*cone, at * PlaceAlong(Vec3(p + n * 0.12f, 0), Vec3(n, 0)), palm->bone, kMetal,
                 charts);
        }
        break;
      }
      case BraceletKind::Watch: {
        std::vector<Vec2> profile, normals;
        BandProfile(0.06f, 0.18f, 4, profile, normals);
        mb.tint = braceletColor;
        mb.Add(*SweepLoop(wristLoop(0.04f, 3), profile, normals), at, palm->bone, kTrim, charts);
        const float top = palmSize.y * 0.5f + over + 0.08f;
        mb.tint = metalColor;
        mb.Add(*prim::Cylinder(0.22f, 0.07f, 14), at * Place({0, top + 0.035f, 0}), palm->bone,
               kMetal, charts);
        mb.tint = first;
        mb.Add(*prim::Cylinder(0.18f, 0.02f, 14), at * Place({0, top + 0.075f, 0}), palm->bone,
               kGloss, charts);
        mb.tint = Color{0.08f, 0.08f, 0.1f, 1};
        mb.Add(*prim::Box({0.03f, 0.015f, 0.15f}), at * Place({0, top + 0.09f, -0.06f}),
               palm->bone, kGloss, charts);
        mb.Add(*prim::Box({0.1f, 0.015f, 0.025f}), at * Place({0.04f, top + 0.092f, 0}),
               palm->bone, kGloss, charts);
        break;
      }
    }
  }

  for (size_t i = 0; i < ringBones.size(); ++i) {
    const Part* p = skinned_parts::FindPart(parts, ringBones[i]);
    if (!p || p->palm) {
      engine::Log("GAMEPLAY: WearModel on \"" + gameObject().name() + "\": no finger segment \"" +
                  ringBones[i] + "\" for a ring");
      continue;
    }
    const float t = std::clamp(i < ringAt.size() ? ringAt[i] : 0.5f, 0.0f, 1.0f);
    const float tube = 0.058f;
    const float R = fingerRadius * (p->tip ? 0.92f : 1.0f) + over + tube * 0.7f;
    const Vec3 centre = p->a + p->dir * (p->length * t);
    mb.tint = metalColor;
    mb.Add(*prim::Torus(R, tube, 12, 6), PlaceAlong(centre, p->dir), p->bone, kMetal, charts);
    if (gemColor.a > 0) {
      mb.tint = gemColor;
      const Mat4 gem = glm::translate(Mat4(1.0f), centre + p->back * (R + tube * 0.9f)) *
                       glm::mat4_cast(m::LookRotation(p->back, p->dir)) *
                       glm::scale(Mat4(1.0f), Vec3(0.1f, 0.1f, 0.08f));
      mb.Add(*prim::Sphere(1.0f, 6, 4), gem, p->bone, kGloss, charts);
    }
  }

  if (!nailColors.empty()) {
    size_t k = 0;
    for (const Part& p : parts) {
      if (p.palm || !p.last) continue;
      const float r = fingerRadius * (p.tip ? 0.92f : 1.0f);
      // Just over the hand's own nail: its shape, a little larger and lifted off it.
      const Mat4 nail = glm::translate(Mat4(1.0f), p.back * (r * 0.06f + over)) *
                        skinned_parts::NailPlace(p, r) * glm::scale(Mat4(1.0f), Vec3(1.2f, 1.12f, 1.5f));
      mb.tint = nailColors[k++ % nailColors.size()];
      mb.Add(*prim::Sphere(1.0f, 8, 4), nail, p.bone, kGloss, charts);
    }
  }

  built.mesh = mb.Build("Wear", parts, glove ? kGloveMargin : -1.0f);
  // Bound where the skeleton stands now: its rest pose.
  size_t bones = 0;
  for (const Part& p : parts) bones = std::max(bones, static_cast<size_t>(p.bone) + 1);
  std::vector<Mat4> bind(bones, Mat4(1.0f));
  for (const Part& p : parts) bind[static_cast<size_t>(p.bone)] = glm::inverse(p.boneToMesh);
  built.mesh->SetBindposes(std::move(bind));
  return built;
}

std::shared_ptr<engine::Texture2D> WearModel::BuildPatternTexture(const Built& built) const {
  if (!glove || !built.mesh) return nullptr;
  const int size = kTextureSize;
  const engine::Mesh& mesh = *built.mesh;
  const auto& uv = mesh.uv();
  const auto& pos = mesh.vertices();
  engine::Image image(size, size, engine::Color32::From(color));
  const std::vector<uint32_t>& tris = mesh.GetTriangles(kFabric);
  int partIndex = 0;
  for (const FabricPart& part : built.fabric) {
    const uint32_t end = part.firstVertex + part.vertexCount;
    if (part.vertexCount == 0 || end > uv.size()) continue;
    Vec2 lo(1e9f), hi(-1e9f);
    for (uint32_t v = part.firstVertex; v < end; ++v) {
      lo = glm::min(lo, uv[v]);
      hi = glm::max(hi, uv[v]);
    }
    // Metres per unit of texture space along u and v, from the part's own triangles; around a
    // finger the widest ring is the one the pattern must close on.
    float wu = 0, wv = 0, weight = 0, widest = 0;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
      if (a < part.firstVertex || a >= end) continue;
      const Vec3 e1 = pos[b] - pos[a], e2 = pos[c] - pos[a];
      const Vec2 d1 = uv[b] - uv[a], d2 = uv[c] - uv[a];
      const float det = d1.x * d2.y - d2.x * d1.y;
      if (std::abs(det) < 1e-12f) continue;
      const float dPdu = glm::length((e1 * d2.y - e2 * d1.y) / det);
      const float dPdv = glm::length((e2 * d1.x - e1 * d2.x) / det);
      wu += dPdu * std::abs(det);
      wv += dPdv * std::abs(det);
      weight += std::abs(det);
      widest = std::max(widest, dPdu);
    }
    if (weight <= 0) continue;
    const float perU = part.wraps ? widest : wu / weight, perV = wv / weight;
    const Vec2 extent = glm::max(hi - lo, Vec2(1e-6f));
    const Vec2 metres(extent.x * perU, extent.y * perV);
    const int margin = 3;
    const int x0 = std::max(0, static_cast<int>(std::floor(lo.x * size)) - margin);
    const int x1 = std::min(size - 1, static_cast<int>(std::ceil(hi.x * size)) + margin);
    const int y0 = std::max(0, static_cast<int>(std::floor(lo.y * size)) - margin);
    const int y1 = std::min(size - 1, static_cast<int>(std::ceil(hi.y * size)) + margin);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const Vec2 t((static_cast<float>(x) + 0.5f) / size, (static_cast<float>(y) + 0.5f) / size);
        const Vec2 local = glm::clamp((t - lo) / extent, Vec2(0.0f), Vec2(1.0f));
        image.SetPixel(x, y,
                       engine::Color32::From(PatternAt(local * metres, metres, part.wraps, partIndex)));
      }
    ++partIndex;
  }
  auto texture = std::make_shared<engine::Texture2D>(std::move(image));
  texture->name = gameObject().name() + " fabric";
  texture->wrapMode = engine::WrapMode::Clamp;
  return texture;
}

std::vector<std::shared_ptr<engine::Material>> WearModel::MakeMaterials(
    std::shared_ptr<engine::Texture2D> fabric) const {
  std::vector<std::shared_ptr<engine::Material>> mats;
  const std::array<std::pair<const char*, float>, 4> kinds = {
      std::pair{"WearFabric", smoothness}, std::pair{"WearMetal", 0.85f},
      std::pair{"WearGloss", 0.7f}, std::pair{"WearTrim", 0.2f}};
  for (size_t i = 0; i < kinds.size(); ++i) {
    auto mat = std::make_shared<engine::Material>(engine::ShaderType::Lit, kinds[i].first);
    mat->SetFloat("_Smoothness", kinds[i].second);
    if (i == static_cast<size_t>(kFabric) && fabric) mat->SetTexture("_MainTex", fabric);
    if (glove) mat->DeclareTexture("_DecalColorMap");
    mats.push_back(std::move(mat));
  }
  return mats;
}

void WearModel::VisitFields(engine::FieldVisitor& v) {
  v.Field("fingerRadius", fingerRadius);
  v.Field("palmSize", palmSize);
  v.Field("glove", glove);
  v.Field("pattern", pattern);
  v.Field("color", color);
  v.Field("patternColor", patternColor);
  v.Field("patternColor2", patternColor2);
  v.Field("cuffColor", cuffColor);
  v.Field("patternSize", patternSize);
  v.Field("inflate", inflate);
  v.Field("smoothness", smoothness);
  v.Field("ringBones", ringBones);
  v.Field("ringAt", ringAt);
  v.Field("metalColor", metalColor);
  v.Field("gemColor", gemColor);
  v.Field("bracelet", bracelet);
  v.Field("braceletColor", braceletColor);
  v.Field("beadColors", beadColors);
  v.Field("nailColors", nailColors);
}

void WearModel::Awake() {
  engine::SkinnedMeshRenderer* renderer = GetComponent<engine::SkinnedMeshRenderer>();
  if (!renderer) {
    engine::Log("GAMEPLAY: WearModel on \"" + gameObject().name() + "\" has no skinned mesh");
    return;
  }
  std::erase_if(LiveWears(), [](const engine::Ref<WearModel>& w) { return !w; });
  LiveWears().push_back(this);
  // A copy of a fitted wear keeps its mesh and materials; it refits only when a glove comes or
  // goes, and then from the skeleton as it stands now (the template's rest, or a hand's pose).
  if (!renderer->sharedMesh) {
    rest_ = std::make_shared<const std::vector<Part>>(skinned_parts::ReadSkeleton(*renderer));
    Fit(0.0f);
  }
}

void WearModel::Fit(float overGlove) {
  engine::SkinnedMeshRenderer* renderer = GetComponent<engine::SkinnedMeshRenderer>();
  if (!renderer || !rest_) return;
  fittedOver_ = overGlove;
  // The key: these fields, the glove under it and the skeleton the mesh is shaped on.
  FieldKey key;
  VisitFields(key);
  key.key += "over=" + FieldKey::Num(glove ? 0.0f : overGlove) + ";";
  for (const Part& p : *rest_) {
    key.key += p.name + ":";
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 3; ++r) key.key += FieldKey::Num(p.boneToMesh[c][r]) + ",";
  }
  BuiltWear& cached = WearCache()[key.key];
  if (!cached.mesh) {
    Built built = BuildMesh(*rest_, overGlove);
    cached.mesh = built.mesh;
    cached.fabric = BuildPatternTexture(built);
  }
  renderer->sharedMesh = cached.mesh;
  mirrorIndex_.clear();
  if (renderer->sharedMaterials().size() < 4)
    renderer->SetSharedMaterials(MakeMaterials(cached.fabric));
}

float WearModel::GloveUnder() const {
  if (glove) return 0.0f;
  const Equipmentizer* mine = GetComponentInParent<Equipmentizer>(true);
  const engine::SkinnedMeshRenderer* target = mine ? mine->equippedTo.Get() : nullptr;
  if (!target) return 0.0f;
  auto& live = LiveWears();
  std::erase_if(live, [](const engine::Ref<WearModel>& w) { return !w; });
  for (const engine::Ref<WearModel>& w : live) {
    const WearModel* other = w.Get();
    if (!other || other == this || !other->glove || other->IsDestroying() ||
        !other->gameObject().activeInHierarchy())
      continue;
    const Equipmentizer* eq = other->GetComponentInParent<Equipmentizer>(true);
    if (eq && eq->equippedTo.Get() == target) return other->inflate;
  }
  return 0.0f;
}

void WearModel::LateUpdate() {
  engine::SkinnedMeshRenderer* own = GetComponent<engine::SkinnedMeshRenderer>();
  const Equipmentizer* eq = GetComponentInParent<Equipmentizer>(true);
  engine::SkinnedMeshRenderer* target = eq ? eq->equippedTo.Get() : nullptr;
  if (!own || !own->sharedMesh || !target || target == own || !target->sharedMesh) return;
  // Rings, bracelets and nails go over a glove worn with them, and back onto the skin after.
  if (!glove && rest_) {
    const float under = GloveUnder();
    if (under != fittedOver_) Fit(under);
  }
  const auto& mine = own->sharedMesh->blendShapes();
  if (target != mirrored_.Get() || mirrorIndex_.size() != mine.size()) {
    mirrored_ = target;
    mirrorIndex_.assign(mine.size(), -1);
    const auto& theirs = target->sharedMesh->blendShapes();
    for (size_t i = 0; i < mine.size(); ++i)
      for (size_t j = 0; j < theirs.size(); ++j)
        if (theirs[j].name == mine[i].name) mirrorIndex_[i] = static_cast<int>(j);
  }
  for (size_t i = 0; i < mirrorIndex_.size(); ++i)
    if (mirrorIndex_[i] >= 0)
      own->SetBlendShapeWeight(static_cast<int>(i), target->GetBlendShapeWeight(mirrorIndex_[i]));
}

// [SECTION] Riders
namespace {

// Parts of one rider into ToyModel's four sub-meshes, with vertex tints for the fourth.
class RiderGeo {
 public:
  std::array<std::vector<uint32_t>, 4> triangles;
  std::vector<Vec3> vertices, normals;
  std::vector<Vec2> uv;
  std::vector<Color> colors;
  Color tint = Color::White();

  void Add(const engine::Mesh& part, const Mat4& place, int sub) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(place)));
    for (size_t i = 0; i < part.vertices().size(); ++i) {
      vertices.push_back(Vec3(place * Vec4(part.vertices()[i], 1.0f)));
      const Vec3 n = i < part.normals().size() ? part.normals()[i] : m::Up();
      normals.push_back(glm::normalize(nm * n));
      uv.push_back(i < part.uv().size() ? part.uv()[i] : Vec2(0.0f));
      colors.push_back(sub == kTinted ? tint : Color::White());
    }
    // A mirroring placement turns the triangles inside out; keep them facing out.
    const bool flip = glm::determinant(glm::mat3(place)) < 0;
    for (int s = 0; s < part.subMeshCount(); ++s) {
      auto& out = triangles[static_cast<size_t>(std::min(s == 0 ? sub : s, 3))];
      const auto& tris = part.GetTriangles(s);
      for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        out.push_back(base + tris[i]);
        out.push_back(base + tris[flip ? i + 2 : i + 1]);
        out.push_back(base + tris[flip ? i + 1 : i + 2]);
      }
    }
  }
  void Shift(const Vec3& d) {
    for (Vec3& v : vertices) v += d;
  }
  bool empty() const { return vertices.empty(); }
  void Extend(Vec3& lo, Vec3& hi, const Vec3& offset) const {
    for (const Vec3& v : vertices) {
      lo = glm::min(lo, v + offset);
      hi = glm::max(hi, v + offset);
    }
  }
  std::shared_ptr<engine::Mesh> ToMesh(const std::string& name) const {
    auto mesh = std::make_shared<engine::Mesh>(name);
    mesh->SetVertices(vertices);
    mesh->SetNormals(normals);
    mesh->SetUV(uv);
    mesh->SetColors(colors);
    mesh->SetSubMeshCount(4);
    for (size_t s = 0; s < triangles.size(); ++s) mesh->SetTriangles(triangles[s], static_cast<int>(s));
    mesh->RecalculateBounds();
    return mesh;
  }
};

// A dome: a quarter circle lathed, optionally squashed.
std::shared_ptr<engine::Mesh> Dome(float radius, float height, int segments, int rings,
                                   float from = 0, float span = 360) {
  std::vector<Vec2> profile;
  for (int i = 0; i <= rings; ++i) {
    const float a = 0.5f * engine::kPi * static_cast<float>(i) / static_cast<float>(rings);
    profile.push_back({radius * std::cos(a), height * std::sin(a)});
  }
  return Lathe(profile, segments, from, span);
}

// An open ring standing on y = 0 with a wall `wall` thick.
std::shared_ptr<engine::Mesh> Ring(float radius, float wall, float height, int segments) {
  return Lathe({{radius - wall, 0.0f}, {radius, 0.0f}, {radius, 0.0f}, {radius, height},
                {radius, height}, {radius - wall, height}, {radius - wall, height},
                {radius - wall, 0.0f}},
               segments);
}

struct Piece {
  RiderGeo geo;
  std::string name;
  Vec3 pivot{0.0f};
  Vec3 spin{0.0f};
  Vec3 sway{0.0f};
  float swaySeconds = 2.0f;
};

void BuildCrown(RiderGeo& g) {
  g.Add(*Ring(0.34f, 0.04f, 0.2f, 16), Mat4(1.0f), kBody);
  for (int k = 0; k < 5; ++k) {
    const float a = kTau * static_cast<float>(k) / 5.0f + kTau / 4.0f;
    const Vec3 rim(0.32f * std::cos(a), 0.2f, 0.32f * std::sin(a));
    g.Add(*prim::Cone(0.075f, 0.22f, 6), Place(rim + Vec3(0, 0.11f, 0)), kBody);
    g.Add(*prim::Sphere(0.045f, 6, 3), Place(rim + Vec3(0, 0.23f, 0)), kBody);
    const Vec3 gem(0.35f * std::cos(a + kTau / 10.0f), 0.1f, 0.35f * std::sin(a + kTau / 10.0f));
    g.Add(*prim::Sphere(0.05f, 6, 3), Place(gem, {}, Vec3(1, 1, 0.7f)), kAccent);
  }
}

void BuildTopHat(RiderGeo& g) {
  g.Add(*prim::Cylinder(0.38f, 0.03f, 20), Place({0, 0.015f, 0}), kBody);
  g.Add(*Lathe({{0.0f, 0.03f}, {0.2f, 0.03f}, {0.2f, 0.03f}, {0.215f, 0.5f}, {0.215f, 0.5f},
                {0.0f, 0.5f}},
               18),
        Mat4(1.0f), kBody);
  g.Add(*Ring(0.212f, 0.01f, 0.08f, 18), Place({0, 0.05f, 0}), kAccent);
}

void BuildPropellerCap(RiderGeo& g, Piece& propeller) {
  // Four panels in turn of the body and accent colours, a visor in front (-z, the viewer).
  for (int k = 0; k < 4; ++k)
    g.Add(*Dome(0.33f, 0.3f, 5, 4, 90.0f * static_cast<float>(k), 90.0f), Mat4(1.0f),
          (k & 1) ? kAccent : kBody);
  g.Add(*prim::Cylinder(0.24f, 0.025f, 12), Place({0, 0.02f, -0.3f}, {}, Vec3(1, 1, 0.75f)), kAccent);
  g.Add(*prim::Cylinder(0.025f, 0.12f, 6), Place({0, 0.34f, 0}), kDetail);
  propeller.name = "Propeller";
  propeller.pivot = {0, 0.41f, 0};
  propeller.spin = {0, 540, 0};
  propeller.geo.tint = Color{1.0f, 0.85f, 0.2f, 1};
  propeller.geo.Add(*prim::Sphere(0.04f, 8, 5), Place({0, 0.41f, 0}), kTinted);
  propeller.geo.tint = Color{0.2f, 0.75f, 0.95f, 1};
  propeller.geo.Add(*prim::Sphere(1.0f, 8, 4), Place({0.17f, 0.41f, 0}, {0, 0, 8}, Vec3(0.15f, 0.012f, 0.05f)), kTinted);
  propeller.geo.tint = Color{0.95f, 0.3f, 0.45f, 1};
  propeller.geo.Add(*prim::Sphere(1.0f, 8, 4), Place({-0.17f, 0.41f, 0}, {0, 0, -8}, Vec3(0.15f, 0.012f, 0.05f)), kTinted);
}

void BuildPartyHat(RiderGeo& g) {
  // Stripes as bands of the cone, each its own piece of the lathe.
  const int bands = 5;
  for (int k = 0; k < bands; ++k) {
    const float t0 = static_cast<float>(k) / bands, t1 = static_cast<float>(k + 1) / bands;
    std::vector<Vec2> profile = {{0.22f * (1 - t0), 0.55f * t0}, {0.22f * (1 - t1), 0.55f * t1}};
    g.Add(*Lathe(profile, 14), Mat4(1.0f), (k & 1) ? kAccent : kBody);
  }
  g.tint = Color{0.98f, 0.98f, 0.96f, 1};
  g.Add(*prim::Sphere(0.07f, 10, 6), Place({0, 0.57f, 0}), kTinted);
  g.Add(*prim::Torus(0.21f, 0.03f, 14, 5), Place({0, 0.02f, 0}), kTinted);
}

void BuildViking(RiderGeo& g) {
  g.Add(*Dome(0.32f, 0.3f, 16, 5), Mat4(1.0f), kBody);
  g.Add(*prim::Torus(0.325f, 0.03f, 16, 5), Place({0, 0.03f, 0}), kAccent);
  g.Add(*prim::Box({0.05f, 0.3f, 0.02f}), Place({0, 0.15f, -0.32f}, {-10, 0, 0}), kAccent);
  g.tint = Color{0.96f, 0.92f, 0.8f, 1};
  for (float side : {-1.0f, 1.0f}) {
    std::vector<Vec3> path;
    std::vector<float> radius;
    for (int i = 0; i <= 6; ++i) {
      const float t = static_cast<float>(i) / 6.0f;
      path.push_back({side * (0.26f + 0.28f * std::sin(t * 1.3f)), 0.16f + 0.4f * t * t, 0});
      radius.push_back(0.075f * (1.0f - t) + 0.004f);
    }
    g.Add(*Tube(path, radius, 7), Mat4(1.0f), kTinted);
  }
}

// A rubber duck looking at the viewer (-z); the stage's toy duck has too many triangles to ride.
void BuildDuck(RiderGeo& g) {
  const auto ball = prim::Sphere(1.0f, 10, 6);
  g.Add(*ball, Place({0, 0.2f, 0.02f}, {}, Vec3(0.3f, 0.21f, 0.36f)), kBody);
  g.Add(*ball, Place({0, 0.47f, -0.14f}, {}, Vec3(0.16f)), kBody);
  g.Add(*prim::Cone(0.12f, 0.2f, 6), Place({0, 0.3f, 0.37f}, {-60, 0, 0}, Vec3(1, 1, 0.5f)), kBody);
  const auto small = prim::Sphere(1.0f, 6, 3);
  for (float side : {-1.0f, 1.0f})
    g.Add(*small, Place({side * 0.27f, 0.23f, 0.05f}, {0, 0, side * 20}, Vec3(0.05f, 0.1f, 0.2f)), kBody);
  g.Add(*small, Place({0, 0.44f, -0.31f}, {}, Vec3(0.1f, 0.035f, 0.09f)), kAccent);
  for (float side : {-1.0f, 1.0f})
    g.Add(*small, Place({side * 0.075f, 0.52f, -0.27f}, {}, Vec3(0.028f)), kDetail);
}

void BuildBalloon(RiderGeo& g, Piece& balloon) {
  g.tint = Color{0.98f, 0.98f, 0.98f, 1};
  g.Add(*prim::Sphere(0.05f, 8, 5), Place({0, 0.04f, 0}), kTinted);
  balloon.name = "Balloon";
  balloon.pivot = {0, 0.05f, 0};
  balloon.sway = {7, 0, 9};
  balloon.swaySeconds = 2.6f;
  balloon.geo.tint = Color{0.95f, 0.95f, 0.95f, 1};
  balloon.geo.Add(*prim::Cylinder(0.008f, 1.1f, 4), Place({0, 0.6f, 0}), kTinted);
  balloon.geo.Add(*prim::Sphere(1.0f, 14, 10), Place({0, 1.45f, 0}, {}, Vec3(0.3f, 0.36f, 0.3f)), kAccent);
  balloon.geo.Add(*prim::Cone(0.045f, 0.07f, 8), Place({0, 1.09f, 0}), kAccent);
}

void BuildFlag(RiderGeo& g, Piece& flag) {
  g.Add(*prim::Cylinder(0.022f, 1.0f, 6), Place({0, 0.5f, 0}), kDetail);
  g.tint = Color{1.0f, 0.85f, 0.25f, 1};
  g.Add(*prim::Sphere(0.045f, 8, 5), Place({0, 1.02f, 0}), kTinted);
  flag.name = "Flag";
  flag.pivot = {0, 0.8f, 0};
  flag.sway = {0, 24, 0};
  flag.swaySeconds = 1.1f;
  // A pennant with a stripe, flying to the side.
  flag.geo.Add(*Sheet({{0.0f, 0.97f}, {0.0f, 0.63f}, {0.5f, 0.8f}}, {0.15f, 0.8f}, 0.004f),
               Mat4(1.0f), kBody);
  flag.geo.Add(*Sheet({{0.0f, 0.84f}, {0.0f, 0.76f}, {0.32f, 0.8f}}, {0.1f, 0.8f}, 0.008f),
               Mat4(1.0f), kAccent);
}

void BuildDaisy(RiderGeo& g, Piece& head) {
  g.tint = Color{0.3f, 0.7f, 0.3f, 1};
  g.Add(*prim::Cylinder(0.025f, 0.5f, 6), Place({0, 0.25f, 0}), kTinted);
  g.Add(*prim::Sphere(1.0f, 8, 4), Place({0.09f, 0.18f, 0}, {0, 0, -35}, Vec3(0.1f, 0.03f, 0.05f)), kTinted);
  g.Add(*prim::Sphere(1.0f, 8, 4), Place({-0.09f, 0.28f, 0}, {0, 0, 35}, Vec3(0.1f, 0.03f, 0.05f)), kTinted);
  head.name = "Flower";
  head.pivot = {0, 0.5f, 0};
  head.sway = {6, 0, 10};
  head.swaySeconds = 3.0f;
  // The face looks at the viewer (-z).
  head.geo.Add(*prim::Sphere(1.0f, 10, 6), Place({0, 0.58f, -0.02f}, {}, Vec3(0.08f, 0.08f, 0.05f)), kAccent);
  for (int k = 0; k < 8; ++k) {
    const float a = 360.0f * static_cast<float>(k) / 8.0f;
    const float r = glm::radians(a);
    head.geo.Add(*prim::Sphere(1.0f, 8, 4),
                 Place({0.14f * std::cos(r), 0.58f + 0.14f * std::sin(r), 0}, {0, 0, a},
                       Vec3(0.1f, 0.045f, 0.02f)),
                 kBody);
  }
}

void BuildHalo(RiderGeo&, Piece& halo) {
  halo.name = "Halo";
  halo.pivot = {0, 0.55f, 0};
  halo.sway = {0, 0, 8};
  halo.swaySeconds = 2.2f;
  halo.geo.Add(*prim::Torus(0.3f, 0.05f, 20, 6), Place({0, 0.55f, 0}, {-12, 0, 0}), kAccent);
}

void BuildUfo(RiderGeo&, Piece& ufo) {
  ufo.name = "Ufo";
  ufo.pivot = {0, 0.45f, 0};
  ufo.spin = {0, 90, 0};
  ufo.sway = {5, 0, 5};
  ufo.swaySeconds = 1.8f;
  RiderGeo& g = ufo.geo;
  g.Add(*Lathe({{0.0f, 0.36f}, {0.22f, 0.37f}, {0.44f, 0.45f}, {0.22f, 0.52f}, {0.0f, 0.53f}}, 16),
        Mat4(1.0f), kBody);
  g.Add(*Dome(0.17f, 0.15f, 12, 4), Place({0, 0.51f, 0}), kAccent);
  for (int k = 0; k < 8; ++k) {
    const float a = kTau * static_cast<float>(k) / 8.0f;
    g.tint = (k & 1) ? Color{1.0f, 0.3f, 0.3f, 1} : Color{1.0f, 0.95f, 0.4f, 1};
    g.Add(*prim::Sphere(0.035f, 6, 4), Place({0.37f * std::cos(a), 0.46f, 0.37f * std::sin(a)}), kTinted);
  }
}

}  // namespace

RiderModel::Built RiderModel::Build(RiderShape shape) {
  RiderGeo body;
  Piece moving;
  switch (shape) {
    case RiderShape::None: break;
    case RiderShape::Crown: BuildCrown(body); break;
    case RiderShape::TopHat: BuildTopHat(body); break;
    case RiderShape::PropellerCap: BuildPropellerCap(body, moving); break;
    case RiderShape::PartyHat: BuildPartyHat(body); break;
    case RiderShape::Viking: BuildViking(body); break;
    case RiderShape::Duck: BuildDuck(body); break;
    case RiderShape::Balloon: BuildBalloon(body, moving); break;
    case RiderShape::Flag: BuildFlag(body, moving); break;
    case RiderShape::Daisy: BuildDaisy(body, moving); break;
    case RiderShape::Halo: BuildHalo(body, moving); break;
    case RiderShape::Ufo: BuildUfo(body, moving); break;
  }
  // Centred on the origin, everything counted; the base stays where the rider stands (y = 0).
  Vec3 lo(1e9f), hi(-1e9f);
  body.Extend(lo, hi, Vec3(0.0f));
  moving.geo.Extend(lo, hi, Vec3(0.0f));
  Built built;
  if (lo.x > hi.x) lo = hi = Vec3(0.0f);
  const Vec3 centre = (lo + hi) * 0.5f;
  body.Shift(-centre);
  built.base = Vec3(0, 0, 0) - centre;
  built.mesh = body.ToMesh(std::string(kRiderNames[static_cast<size_t>(shape)]));
  if (!moving.geo.empty()) {
    // The moving part's mesh sits around its pivot.
    moving.geo.Shift(-moving.pivot);
    Built::Moving part;
    part.name = moving.name;
    part.mesh = moving.geo.ToMesh(moving.name);
    part.pivot = moving.pivot - centre;
    part.spin = moving.spin;
    part.swayDegrees = moving.sway;
    part.swaySeconds = moving.swaySeconds;
    built.moving.push_back(std::move(part));
  }
  return built;
}

std::vector<std::shared_ptr<engine::Material>> RiderModel::MakeMaterials() const {
  std::vector<std::shared_ptr<engine::Material>> mats;
  const std::array<Color, 4> colors = {color, accentColor, detailColor, Color::White()};
  for (size_t i = 0; i < colors.size(); ++i) {
    auto mat = std::make_shared<engine::Material>(engine::ShaderType::Lit, "Rider");
    mat->SetMainColor(colors[i]);
    mat->SetFloat("_Smoothness", smoothness);
    if (i == static_cast<size_t>(kAccent) && glow > 0)
      mat->SetColor("_EmissionColor", Color{accentColor.r * glow, accentColor.g * glow,
                                            accentColor.b * glow, 1});
    mats.push_back(std::move(mat));
  }
  return mats;
}

void RiderModel::VisitFields(engine::FieldVisitor& v) {
  v.Field("shape", shape);
  v.Field("color", color);
  v.Field("accentColor", accentColor);
  v.Field("detailColor", detailColor);
  v.Field("smoothness", smoothness);
  v.Field("glow", glow);
  v.Field("base", base);
}

void RiderModel::Awake() {
  engine::MeshFilter* filter = GetComponent<engine::MeshFilter>();
  engine::MeshRenderer* renderer = GetComponent<engine::MeshRenderer>();
  if (!filter || !renderer) {
    engine::Log("GAMEPLAY: RiderModel on \"" + gameObject().name() +
                "\" needs a MeshFilter and a MeshRenderer");
    return;
  }
  if (renderer->sharedMaterials().size() < 4) renderer->SetSharedMaterials(MakeMaterials());
  // A copy of a built rider has its mesh and its moving parts already.
  if (filter->sharedMesh) return;
  Built built = Build(shape);
  filter->sharedMesh = built.mesh;
  base = built.base;
  for (const Built::Moving& part : built.moving) {
    engine::GameObject& go = engine::GameObject::Create(part.name, &transform());
    go.SetLayer(gameObject().layer());
    go.transform().SetLocalPosition(part.pivot);
    go.AddComponent<engine::MeshFilter>().sharedMesh = part.mesh;
    go.AddComponent<engine::MeshRenderer>().SetSharedMaterials(renderer->sharedMaterials());
    RiderMotion& motion = go.AddComponent<RiderMotion>();
    motion.spin = part.spin;
    motion.swayDegrees = part.swayDegrees;
    motion.swaySeconds = part.swaySeconds;
  }
}

void RiderMotion::VisitFields(engine::FieldVisitor& v) {
  v.Field("spin", spin);
  v.Field("swayDegrees", swayDegrees);
  v.Field("swaySeconds", swaySeconds);
}

void RiderMotion::Start() { rest = transform().localRotation(); }

void RiderMotion::Update() {
  // Unscaled: the shop and the result screens run with the game paused, and the riders move on.
  angle_ += engine::Time::UnscaledDeltaTime();
  const float period = std::max(swaySeconds, 0.05f);
  const float s = std::sin(kTau * angle_ / period);
  transform().SetLocalRotation(rest * m::Euler(spin * angle_) * m::Euler(swayDegrees * s));
}

engine::Transform* RideOnHand::Carrier() {
  const Equipmentizer* eq = GetComponent<Equipmentizer>();
  engine::SkinnedMeshRenderer* target = eq ? eq->equippedTo.Get() : nullptr;
  if (target != target_.Get() || (target && !carrier_)) {
    target_ = target;
    carrier_ = target ? target->FindBone(bone) : nullptr;
    if (target && !carrier_)
      engine::Log("GAMEPLAY: RideOnHand on \"" + gameObject().name() + "\": the hand has no bone \"" +
                  bone + "\"");
  }
  return carrier_.Get();
}

void RideOnHand::Follow() {
  engine::Transform* carrier = Carrier();
  if (!carrier) return;
  // The rider's base, in this root's space.
  Vec3 base(0.0f);
  if (const RiderModel* rider = GetComponentInChildren<RiderModel>(true))
    base = transform().InverseTransformPoint(rider->transform().TransformPoint(rider->base));
  const Quat rot = carrier->rotation() * m::Euler(rotation);
  const Vec3 scaledBase = transform().lossyScale() * base;
  transform().SetRotation(rot);
  transform().SetPosition(carrier->TransformPoint(offset) - rot * scaledBase);
}

void RideOnHand::VisitFields(engine::FieldVisitor& v) {
  v.Field("bone", bone);
  v.Field("offset", offset);
  v.Field("rotation", rotation);
}

}  // namespace tiptoe
