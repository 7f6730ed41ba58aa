// Skies: checking a sky's values, building its scenery around the tracks, and showing it.
//
// [SECTION] Index
//   Problems ...... one log line per problem, naming the sky and the field
//   Noise ......... seeded value noise for the terrain and the clouds' scatter
//   Faces ......... flat-shaded triangles with baked light and haze
//   Terrain
//   Clouds
//   SkyScenery .... fields and checks
//   SkyPreset
//   Showing
#include "game/gameplay/sky.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "game/core/core.h"
#include "game/gameplay/recent_builds.h"

namespace tiptoe {

using engine::Color;
using engine::Vec2;
using engine::Vec3;

// [SECTION] Problems
class SkyProblems {
 public:
  explicit SkyProblems(std::string file) : file_(std::move(file)) {}
  void Add(std::string_view field, std::string_view what) {
    engine::Log("GAMEPLAY: " + file_ + ": " + std::string(field) + ": " + std::string(what));
  }

 private:
  std::string file_;
};

namespace {

constexpr const char* kSkiesFolder = "Skies/";
// About where the game camera rides above the track, and how far behind what it looks at: the
// haze is measured from there.
constexpr float kViewHeight = 7.5f;
constexpr float kViewBack = 50.0f;
// The tracks' box when there is no stage to measure, and the most a box may span.
const engine::Bounds kDefaultTracks = engine::Bounds::FromMinMax({-8, -3, -20}, {8, 4, 120});
constexpr float kMaxTracksExtent = 1000.0f;
constexpr int kRowsPerChunk = 6;
constexpr float kRowSpacing = 15.0f;
constexpr float kColumnSpacing = 6.0f;

std::string Number(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string Field(std::string_view where, std::string_view field) {
  return where.empty() ? std::string(field) : std::string(where) + "." + std::string(field);
}

void CheckRange(float& v, float lo, float hi, std::string_view field, SkyProblems* p) {
  if (std::isfinite(v) && v >= lo && v <= hi) return;
  const float fixed = std::isfinite(v) ? std::clamp(v, lo, hi) : lo;
  if (p)
    p->Add(field,
           Number(v) + " is not in " + Number(lo) + ".." + Number(hi) + "; using " + Number(fixed));
  v = fixed;
}

void CheckRange(int& v, int lo, int hi, std::string_view field, SkyProblems* p) {
  if (v >= lo && v <= hi) return;
  const int fixed = std::clamp(v, lo, hi);
  if (p)
    p->Add(field, std::to_string(v) + " is not in " + std::to_string(lo) + ".." +
                      std::to_string(hi) + "; using " + std::to_string(fixed));
  v = fixed;
}

// A range given as (low, high): both in [lo, hi], low first.
void CheckSpan(Vec2& v, float lo, float hi, std::string_view field, SkyProblems* p) {
  CheckRange(v.x, lo, hi, field, p);
  CheckRange(v.y, lo, hi, field, p);
  if (v.x > v.y) {
    if (p) p->Add(field, "the low end is above the high end; swapped");
    std::swap(v.x, v.y);
  }
}

// [SECTION] Noise
float Unit(uint32_t x, uint32_t y, uint32_t seed) {
  return static_cast<float>(engine::math::Hash3(x, y, seed) & 0xFFFFFFu) / 16777216.0f;
}

float Smooth(float t) {
  return t * t * (3 - 2 * t);
}

float ValueNoise(float x, float z, uint32_t seed) {
  const float fx = std::floor(x), fz = std::floor(z);
  const auto ix = static_cast<uint32_t>(static_cast<int32_t>(fx));
  const auto iz = static_cast<uint32_t>(static_cast<int32_t>(fz));
  const float tx = Smooth(x - fx), tz = Smooth(z - fz);
  const float a = Unit(ix, iz, seed), b = Unit(ix + 1, iz, seed);
  const float c = Unit(ix, iz + 1, seed), d = Unit(ix + 1, iz + 1, seed);
  return std::lerp(std::lerp(a, b, tx), std::lerp(c, d, tx), tz);
}

// Two octaves, -1..1.
float Bumps(float x, float z, uint32_t seed) {
  const float n =
      0.65f * ValueNoise(x, z, seed) + 0.35f * ValueNoise(x * 2.1f + 17, z * 2.1f - 5, seed + 1);
  return n * 2 - 1;
}

// [SECTION] Faces
// Terrain faces keep their own corners and one colour each: the low-poly look. Clouds share
// their corners and are shaded per corner, so their puffs read soft.
class FaceBuilder {
 public:
  FaceBuilder(const SkyScenery& piece, const SceneryFrame& frame) : piece_(piece), frame_(frame) {}

  // `outward` points away from the front face; the corners are put in the winding it needs.
  void Face(Vec3 a, Vec3 b, Vec3 c, const Vec3& outward) {
    Vec3 n = glm::cross(b - a, c - a);
    if (glm::dot(n, outward) < 0) {
      std::swap(b, c);
      n = -n;
    }
    const float len = glm::length(n);
    if (!(len > 1e-9f)) return;
    n /= len;
    const Vec3 centre = (a + b + c) / 3.0f;
    const Color colour = Shaded(centre, n, ByHeight(centre.y));
    const auto first = static_cast<uint32_t>(vertices_.size());
    for (const Vec3& p : {a, b, c}) {
      vertices_.push_back(p);
      normals_.push_back(n);
      colors_.push_back(colour);
    }
    triangles_.insert(triangles_.end(), {first, first + 1, first + 2});
  }

  // A shared corner with its own normal and its place between lowColor (0) and highColor (1).
  uint32_t Corner(const Vec3& p, const Vec3& normal, float share) {
    vertices_.push_back(p);
    normals_.push_back(normal);
    colors_.push_back(Shaded(p, normal,
                             engine::math::Lerp(piece_.lowColor, piece_.highColor,
                                                Smooth(std::clamp(share, 0.0f, 1.0f)))));
    return static_cast<uint32_t>(vertices_.size() - 1);
  }
  // Corners made by Corner(), in the winding their normals ask for.
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    const Vec3 n = glm::cross(vertices_[b] - vertices_[a], vertices_[c] - vertices_[a]);
    if (glm::dot(n, normals_[a] + normals_[b] + normals_[c]) < 0) std::swap(b, c);
    triangles_.insert(triangles_.end(), {a, b, c});
  }

  std::shared_ptr<engine::Mesh> Take(const std::string& name) {
    std::shared_ptr<engine::Mesh> mesh;
    if (!triangles_.empty()) {
      mesh = std::make_shared<engine::Mesh>(name);
      mesh->SetVertices(std::move(vertices_));
      mesh->SetNormals(std::move(normals_));
      mesh->SetColors(std::move(colors_));
      mesh->SetTriangles(std::move(triangles_));
      mesh->RecalculateBounds();
    }
    vertices_ = {};
    normals_ = {};
    colors_ = {};
    triangles_ = {};
    return mesh;
  }

 private:
  Color ByHeight(float y) const {
    const SkyScenery& s = piece_;
    if (y > s.peakHeight) return s.peakColor;
    const float span = std::max(s.colorHeights.y - s.colorHeights.x, 1e-3f);
    return engine::math::Lerp(s.lowColor, s.highColor,
                              Smooth(std::clamp((y - s.colorHeights.x) / span, 0.0f, 1.0f)));
  }

  // The light on the surface, then the haze between it and the camera.
  Color Shaded(const Vec3& at, const Vec3& n, Color c) const {
    const float light =
        1 - piece_.shade + piece_.shade * std::max(0.0f, glm::dot(n, frame_.towardsLight));
    c.r *= light;
    c.g *= light;
    c.b *= light;
    if (!frame_.sky) return c;
    const Vec3 eye(frame_.axisX, frame_.viewHeight,
                   std::clamp(at.z - kViewBack, frame_.tracks.min().z, frame_.tracks.max().z));
    const Vec3 toFace = at - eye;
    const float haze = 1 - std::exp(-glm::length(toFace) / std::max(frame_.hazeDistance, 1.0f));
    const Color sky = engine::EvaluateSky(*frame_.sky, toFace);
    return {std::lerp(c.r, sky.r, haze), std::lerp(c.g, sky.g, haze), std::lerp(c.b, sky.b, haze),
            1};
  }

  const SkyScenery& piece_;
  const SceneryFrame& frame_;
  std::vector<Vec3> vertices_, normals_;
  std::vector<Color> colors_;
  std::vector<uint32_t> triangles_;
};

// [SECTION] Terrain
// Height and roughness at `distance` outside the tracks' box: smooth steps between the points.
Vec2 ProfileAt(std::span<const Vec3> profile, float distance) {
  if (distance <= profile.front().x) return {profile.front().y, profile.front().z};
  for (size_t i = 1; i < profile.size(); ++i) {
    const Vec3& a = profile[i - 1];
    const Vec3& b = profile[i];
    if (distance <= b.x) {
      const float t = Smooth((distance - a.x) / std::max(b.x - a.x, 1e-3f));
      return {std::lerp(a.y, b.y, t), std::lerp(a.z, b.z, t)};
    }
  }
  return {profile.back().y, profile.back().z};
}

// Grid lines outside the box, denser near it: the near slopes carry the detail the camera sees.
std::vector<float> Offsets(int columns, float outer) {
  std::vector<float> out;
  for (int k = 1; k <= columns; ++k)
    out.push_back(outer * std::pow(static_cast<float>(k) / static_cast<float>(columns), 2.0f));
  return out;
}

std::vector<std::shared_ptr<engine::Mesh>> BuildTerrain(const SkyScenery& s,
                                                        const SceneryFrame& f) {
  std::vector<std::shared_ptr<engine::Mesh>> out;
  if (s.profile.size() < 2) return out;
  const Vec3 lo = f.tracks.min(), hi = f.tracks.max();
  const std::vector<float> offsets = Offsets(s.columns, s.profile.back().x);
  std::vector<float> xs, zs;
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) xs.push_back(lo.x - *it);
  const size_t leftCells = xs.size();
  const int across = std::max(1, static_cast<int>(std::ceil((hi.x - lo.x) / kColumnSpacing)));
  for (int i = 0; i <= across; ++i)
    xs.push_back(std::lerp(lo.x, hi.x, static_cast<float>(i) / static_cast<float>(across)));
  const size_t rightFrom = xs.size() - 1;
  for (float d : offsets) xs.push_back(hi.x + d);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) zs.push_back(lo.z - *it);
  const int inner = std::max(1, static_cast<int>(std::ceil((hi.z - lo.z) / kRowSpacing)));
  for (int i = 0; i <= inner; ++i)
    zs.push_back(std::lerp(lo.z, hi.z, static_cast<float>(i) / static_cast<float>(inner)));
  for (float d : offsets) zs.push_back(hi.z + d);

  const Vec2 centre(f.tracks.center.x, f.tracks.center.z);
  const Vec2 half(f.tracks.extents.x, f.tracks.extents.z);
  const float scale = 1.0f / s.roughnessScale;
  const auto seed = static_cast<uint32_t>(s.seed);
  std::vector<Vec3> grid(xs.size() * zs.size());
  for (size_t j = 0; j < zs.size(); ++j)
    for (size_t i = 0; i < xs.size(); ++i) {
      const Vec2 p(xs[i], zs[j]);
      const float outside = glm::length(glm::max(glm::abs(p - centre) - half, Vec2(0.0f)));
      const Vec2 hr = ProfileAt(s.profile, outside);
      grid[j * xs.size() + i] = {p.x, hr.x + hr.y * Bumps(p.x * scale, p.y * scale, seed), p.y};
    }

  // Chunks: left, middle and right, a few rows deep each.
  FaceBuilder faces(s, f);
  const size_t columnsOf[3][2] = {
      {0, leftCells}, {leftCells, rightFrom}, {rightFrom, xs.size() - 1}};
  for (size_t rowStart = 0; rowStart + 1 < zs.size(); rowStart += kRowsPerChunk) {
    const size_t rowEnd = std::min(rowStart + kRowsPerChunk, zs.size() - 1);
    for (const auto& [c0, c1] : columnsOf) {
      for (size_t j = rowStart; j < rowEnd; ++j)
        for (size_t i = c0; i < c1; ++i) {
          const Vec3& p00 = grid[j * xs.size() + i];
          const Vec3& p10 = grid[j * xs.size() + i + 1];
          const Vec3& p01 = grid[(j + 1) * xs.size() + i];
          const Vec3& p11 = grid[(j + 1) * xs.size() + i + 1];
          faces.Face(p00, p01, p10, {0, 1, 0});
          faces.Face(p10, p01, p11, {0, 1, 0});
        }
      if (auto mesh = faces.Take("Terrain")) out.push_back(std::move(mesh));
    }
  }
  return out;
}

// [SECTION] Clouds
// One puff: a ball of rings with a flat underside. `bottom` and `top` are the cloud's, for the
// colour from underside to crown.
void Puff(FaceBuilder& faces, const Vec3& at, const Vec3& radii, float bottom, float top) {
  constexpr int kSegments = 8, kRings = 3;
  constexpr float kFloor = -0.35f;  // the flat underside, in units of the height
  uint32_t ring[kRings + 1][kSegments];
  for (int r = 0; r <= kRings; ++r) {
    const float phi = engine::kPi * static_cast<float>(r) / kRings;
    const int count = r == 0 || r == kRings ? 1 : kSegments;
    for (int k = 0; k < count; ++k) {
      const float theta = 2 * engine::kPi * static_cast<float>(k) / kSegments;
      const Vec3 unit(std::sin(phi) * std::cos(theta), std::max(std::cos(phi), kFloor),
                      std::sin(phi) * std::sin(theta));
      const Vec3 p = at + unit * radii;
      const Vec3 normal =
          glm::normalize(unit.y <= kFloor ? Vec3(unit.x * 0.3f, -1, unit.z * 0.3f) : unit / radii);
      ring[r][k] = faces.Corner(p, normal, (p.y - bottom) / std::max(top - bottom, 1e-3f));
    }
  }
  for (int k = 0; k < kSegments; ++k) {
    const int next = (k + 1) % kSegments;
    faces.Triangle(ring[0][0], ring[1][k], ring[1][next]);
    for (int r = 1; r + 1 < kRings; ++r) {
      faces.Triangle(ring[r][k], ring[r + 1][k], ring[r][next]);
      faces.Triangle(ring[r][next], ring[r + 1][k], ring[r + 1][next]);
    }
    faces.Triangle(ring[kRings][0], ring[kRings - 1][next], ring[kRings - 1][k]);
  }
}

std::vector<std::shared_ptr<engine::Mesh>> BuildClouds(const SkyScenery& s, const SceneryFrame& f) {
  std::vector<std::shared_ptr<engine::Mesh>> out;
  const Vec3 lo = f.tracks.min(), hi = f.tracks.max();
  const float zFrom = lo.z - s.distance.y * 0.5f, zTo = hi.z + s.distance.y * 2;
  const int perSide = (s.count + 1) / 2;
  const auto seed = static_cast<uint32_t>(s.seed);
  FaceBuilder faces(s, f);
  for (int i = 0; i < s.count; ++i) {
    const auto id = static_cast<uint32_t>(i);
    auto random = [&](uint32_t k) { return Unit(id, k, seed); };
    const bool left = (i + s.seed) % 2 == 0;
    const float lateral = std::lerp(s.distance.x, s.distance.y, random(0));
    const float slot =
        (static_cast<float>(i / 2) + 0.15f + 0.7f * random(1)) / static_cast<float>(perSide);
    const Vec3 at(left ? lo.x - lateral : hi.x + lateral,
                  std::lerp(s.height.x, s.height.y, random(2)), std::lerp(zFrom, zTo, slot));
    const float length = std::lerp(s.size.x, s.size.y, random(3));
    const engine::Quat turn = engine::math::Euler({0, (random(4) - 0.5f) * 50.0f, 0});
    // A row of puffs along the cloud, tallest in the middle, and one crown on top.
    const int row = 3 + static_cast<int>(random(5) * 1.99f);
    const float bottom = at.y - length * 0.1f, top = at.y + length * 0.42f;
    for (int p = 0; p <= row; ++p) {
      const bool crown = p == row;
      const float t = crown ? (random(6) - 0.5f) * 0.3f
                            : static_cast<float>(p) / static_cast<float>(row - 1) - 0.5f;
      const float r = length *
                      (crown ? 0.24f : (0.2f + 0.06f * random(10 + static_cast<uint32_t>(p)))) *
                      (crown ? 1.0f : 1.0f - 0.55f * std::abs(t));
      const Vec3 offset(t * length * 0.85f, crown ? length * 0.16f : 0,
                        (random(20 + static_cast<uint32_t>(p)) - 0.5f) * r * 0.6f);
      Puff(faces, at + turn * offset, Vec3(r, r * 0.8f, r * 0.9f), bottom, top);
    }
    if (auto mesh = faces.Take("Cloud")) out.push_back(std::move(mesh));
  }
  return out;
}

}  // namespace

// [SECTION] SkyScenery
std::span<const std::string_view> EnumNames(SceneryKind) {
  static constexpr std::string_view names[] = {"Terrain", "Clouds"};
  return names;
}

std::vector<std::shared_ptr<engine::Mesh>> SkyScenery::Build(const SceneryFrame& frame) const {
  switch (kind) {
    case SceneryKind::Terrain:
      return BuildTerrain(*this, frame);
    case SceneryKind::Clouds:
      return BuildClouds(*this, frame);
  }
  return {};
}

void SkyScenery::Check(SkyProblems* p) {
  const std::string where = gameObject().name();
  const int kinds = static_cast<int>(EnumNames(kind).size());
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) >= kinds) {
    if (p) p->Add(Field(where, "kind"), "not a kind of scenery; using Terrain");
    kind = SceneryKind::Terrain;
  }
  CheckRange(shade, 0.0f, 1.0f, Field(where, "shade"), p);
  CheckRange(colorHeights.x, -1e4f, 1e4f, Field(where, "colorHeights"), p);
  CheckRange(colorHeights.y, -1e4f, 1e4f, Field(where, "colorHeights"), p);
  if (kind == SceneryKind::Terrain) {
    CheckRange(columns, 1, kMaxColumns, Field(where, "columns"), p);
    CheckRange(roughnessScale, 1.0f, 1e4f, Field(where, "roughnessScale"), p);
    bool usable = profile.size() >= 2 && profile.size() <= static_cast<size_t>(kMaxProfilePoints);
    for (size_t i = 0; usable && i < profile.size(); ++i) {
      const Vec3& q = profile[i];
      usable = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && q.x >= 0 &&
               q.x <= 2000 && std::abs(q.y) <= 2000 && q.z >= 0 && q.z <= 500 &&
               (i == 0 || q.x > profile[i - 1].x);
    }
    if (!usable) {
      if (p)
        p->Add(Field(where, "profile"),
               "needs 2.." + std::to_string(kMaxProfilePoints) +
                   " points (distance 0..2000 rising, height within 2000, roughness 0..500); "
                   "no terrain is built");
      profile.clear();
    }
  } else {
    CheckRange(count, 0, kMaxClouds, Field(where, "count"), p);
    CheckSpan(distance, 0.0f, 2000.0f, Field(where, "distance"), p);
    CheckSpan(height, -2000.0f, 2000.0f, Field(where, "height"), p);
    CheckSpan(size, 0.5f, 500.0f, Field(where, "size"), p);
  }
}

void SkyScenery::VisitFields(engine::FieldVisitor& v) {
  v.Field("kind", kind);
  v.Field("seed", seed);
  v.Field("shade", shade);
  v.Field("lowColor", lowColor);
  v.Field("highColor", highColor);
  v.Field("colorHeights", colorHeights);
  v.Field("peakColor", peakColor);
  v.Field("peakHeight", peakHeight);
  v.Field("profile", profile);
  v.Field("columns", columns);
  v.Field("roughnessScale", roughnessScale);
  v.Field("count", count);
  v.Field("distance", distance);
  v.Field("height", height);
  v.Field("size", size);
}

// [SECTION] SkyPreset
namespace {

// Every restart shows the sky again around the same stage: a few skies' pieces, each keyed by
// the sky's values, the piece's and the frame's (the sky material is made from the sky's values).
// Scenery meshes are never edited once built, so the meshes themselves are shared.
using SceneryMeshes = std::vector<std::shared_ptr<engine::Mesh>>;
recent_builds::Recent<SceneryMeshes>& BuiltScenery() {
  static recent_builds::Recent<SceneryMeshes> built(8);
  return built;
}

std::string SceneryKey(SkyPreset& preset, SkyScenery& piece, const SceneryFrame& frame) {
  recent_builds::Key key;
  key.Fields(preset).Fields(piece);
  key.Bytes(frame.tracks.center).Bytes(frame.tracks.extents).Bytes(frame.axisX);
  key.Bytes(frame.viewHeight).Bytes(frame.towardsLight).Bytes(frame.hazeDistance);
  key.Bytes(frame.sky != nullptr);
  return key.bytes();
}

}  // namespace

void SkyPreset::Show(SceneryFrame frame) {
  engine::SkyDef def = sky;
  def.name = gameObject().name();
  material_ = engine::CreateSkyMaterial(def);
  engine::RenderSettings::SetSkybox(material_);
  engine::RenderSettings::SetAmbientLight(ambient);
  if (engine::Light* light = engine::Light::main()) {
    light->color = lightColor;
    light->intensity = lightIntensity;
    frame.towardsLight = -light->direction();
  }
  frame.sky = material_;
  frame.hazeDistance = hazeDistance;

  // The meshes are in world space, under a root that stays where the world's origin is.
  transform().SetPosition(Vec3(0.0f));
  transform().SetRotation(engine::Quat(1, 0, 0, 0));
  transform().SetLocalScale(Vec3(1.0f));
  static const auto unlit =
      std::make_shared<engine::Material>(engine::ShaderType::Unlit, "Scenery");
  for (SkyScenery* piece : gameObject().GetComponentsInChildren<SkyScenery>(false)) {
    std::string key = SceneryKey(*this, *piece, frame);
    const SceneryMeshes* meshes = BuiltScenery().Find(key);
    if (!meshes) meshes = &BuiltScenery().Keep(std::move(key), piece->Build(frame));
    int chunk = 0;
    for (const std::shared_ptr<engine::Mesh>& mesh : *meshes) {
      engine::GameObject& go = engine::GameObject::Create(
          piece->gameObject().name() + " " + std::to_string(chunk++), &transform());
      go.AddComponent<engine::MeshFilter>().sharedMesh = mesh;
      auto& renderer = go.AddComponent<engine::MeshRenderer>();
      renderer.castShadows = false;
      renderer.SetSharedMaterial(unlit);
    }
  }
}

void SkyPreset::Check(SkyProblems* p) {
  CheckRange(sky.exponent, 0.05f, 20.0f, "exponent", p);
  CheckRange(sky.bandWidth, 0.001f, 1.0f, "bandWidth", p);
  CheckRange(sky.starDensity, 0.0f, 1.0f, "starDensity", p);
  CheckRange(sky.sunSize, 0.0f, 45.0f, "sunSize", p);
  CheckRange(sky.crescent, 0.0f, 1.0f, "crescent", p);
  CheckRange(sky.glowSize, 0.1f, 180.0f, "glowSize", p);
  CheckRange(lightIntensity, 0.0f, 4.0f, "lightIntensity", p);
  CheckRange(hazeDistance, 1.0f, 1e5f, "hazeDistance", p);
  const float len = glm::length(sky.sunDirection);
  if (!(len > 1e-4f) || !std::isfinite(len)) {
    if (p) p->Add("sunDirection", "not a direction; using straight up");
    sky.sunDirection = {0, 1, 0};
  }
  for (SkyScenery* piece : gameObject().GetComponentsInChildren<SkyScenery>(true)) piece->Check(p);
}

void SkyPreset::VisitFields(engine::FieldVisitor& v) {
  v.Field("top", sky.top);
  v.Field("horizon", sky.horizon);
  v.Field("bottom", sky.bottom);
  v.Field("exponent", sky.exponent);
  v.Field("band", sky.band);
  v.Field("bandWidth", sky.bandWidth);
  v.Field("starColor", sky.starColor);
  v.Field("starDensity", sky.starDensity);
  v.Field("sunDirection", sky.sunDirection);
  v.Field("sunColor", sky.sunColor);
  v.Field("sunSize", sky.sunSize);
  v.Field("crescent", sky.crescent);
  v.Field("glowColor", sky.glowColor);
  v.Field("glowSize", sky.glowSize);
  v.Field("lightColor", lightColor);
  v.Field("lightIntensity", lightIntensity);
  v.Field("ambient", ambient);
  v.Field("hazeDistance", hazeDistance);
}

void SkyPreset::OnDestroy() {
  if (current.Get() == this) current = nullptr;
}

// [SECTION] Showing
namespace {

// The sky's template, or nullptr (logged) when there is none or its root is no SkyPreset.
const SkyPreset* LoadSky(const std::string& name) {
  if (name.empty()) return nullptr;
  const std::string resource = kSkiesFolder + name;
  const engine::GameObject* tpl = engine::Resources::Load(resource);
  if (!tpl) return nullptr;
  const SkyPreset* preset = tpl->GetComponent<SkyPreset>();
  if (!preset) engine::Log("GAMEPLAY: " + resource + ": the root has no SkyPreset; it is no sky");
  return preset;
}

// Each sky's values are reported once per content directory, not on every level.
bool FirstShowing(const std::string& name) {
  static std::set<std::pair<std::filesystem::path, std::string>> shown;
  return shown.emplace(engine::Resources::ContentDir(), name).second;
}

}  // namespace

SceneryFrame CurrentSceneryFrame() {
  SceneryFrame frame;
  const Stage* stage = Stage::actualStage.Get();
  bool any = false;
  engine::Bounds box;
  if (stage) {
    for (const engine::MeshRenderer* r :
         stage->gameObject().GetComponentsInChildren<engine::MeshRenderer>(true)) {
      const engine::Bounds b = r->bounds();
      if (!std::isfinite(b.center.x + b.center.y + b.center.z + b.extents.x + b.extents.y +
                         b.extents.z))
        continue;
      if (!any) {
        box = b;
        any = true;
      } else {
        box.Encapsulate(b.min());
        box.Encapsulate(b.max());
      }
    }
  }
  const Vec3 origin = stage ? stage->transform().position() : Vec3(0.0f);
  if (!any) box = {kDefaultTracks.center + origin, kDefaultTracks.extents};
  box.extents = glm::min(box.extents, Vec3(kMaxTracksExtent));
  frame.tracks = box;
  frame.axisX = origin.x;
  frame.viewHeight = origin.y + kViewHeight;
  return frame;
}

void ShowSky(const std::string& name) {
  const SkyPreset* tpl = LoadSky(name);
  std::string shown = name;
  if (!tpl) {
    const std::vector<std::string>& skies = Settings::GetSettings().skyboxes;
    const std::string first = skies.empty() ? std::string() : skies.front();
    if (!first.empty() && first != name) {
      engine::Log("GAMEPLAY: there is no sky \"" + name + "\"; showing \"" + first + "\"");
      tpl = LoadSky(first);
      shown = first;
    }
  }
  if (SkyPreset* old = SkyPreset::current.Get()) {
    // Gone from this frame's picture already; destroyed at its end.
    old->gameObject().SetActive(false);
    engine::Destroy(&old->gameObject());
    SkyPreset::current = nullptr;
  }
  if (!tpl) {
    engine::Log("GAMEPLAY: no sky to show for \"" + name + "\"; showing the plain sky");
    engine::RenderSettings::SetSkybox(engine::CreateSkyMaterial({}));
    return;
  }
  engine::GameObject* go = engine::Instantiate(tpl->gameObject());
  if (!go) return;
  go->SetName(tpl->gameObject().name());
  SkyPreset* sky = go->GetComponent<SkyPreset>();
  if (FirstShowing(shown)) {
    SkyProblems problems(kSkiesFolder + shown);
    sky->Check(&problems);
  } else {
    sky->Check(nullptr);
  }
  sky->Show(CurrentSceneryFrame());
  SkyPreset::current = sky;
}

}  // namespace tiptoe
