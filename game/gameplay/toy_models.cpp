// The stage's procedural models.
//
// [SECTION] Index
//   Builder ....... placed primitives, smooth surfaces from point grids, extruded outlines,
//                   blend shapes from deformations
//   Toys .......... tube, jar, bottle, box, jack-in-the-box, candy, duck, gum, block, cream
//   Hazards ....... cactus, poop, splat, knife, saw, burner, spike, footprint
//   Pickups ....... key and its glow, the finish, the track
//   ToyModel, ToyAnimator
#include "game/gameplay/toy_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "engine/base/base.h"
#include "engine/resources/resources.h"

namespace tiptoe {

namespace {

using engine::Color;
using engine::Mat4;
using engine::Vec2;
using engine::Vec3;
using engine::Vec4;
namespace m = engine::math;
namespace prim = engine::primitives;

constexpr float kTau = 2.0f * engine::kPi;

// [SECTION] Builder
// The part of texture space a part's own 0..1 UVs are squeezed into.
struct UvRect {
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  Vec2 Map(Vec2 uv) const { return {u0 + (u1 - u0) * uv.x, v0 + (v1 - v0) * uv.y}; }
};

// A blend shape: where each vertex goes at full weight, by its position and its part's tag.
struct ShapeDef {
  const char* name;
  std::function<Vec3(const Vec3& p, int tag)> deform;
};

Mat4 Place(const Vec3& at, const Vec3& euler = Vec3(0.0f), const Vec3& scale = Vec3(1.0f)) {
  return glm::translate(Mat4(1.0f), at) * glm::mat4_cast(m::Euler(euler)) *
         glm::scale(Mat4(1.0f), scale);
}

class Builder {
 public:
  explicit Builder(int subMeshes) : triangles_(static_cast<size_t>(subMeshes)) {}

  // What the next vertices carry: their part (blend shapes tell parts apart) and a tint.
  int tag = 0;
  Color tint = Color::White();

  uint32_t Vertex(const Vec3& p, const Vec3& n, Vec2 uv) {
    vertices_.push_back(p);
    normals_.push_back(n);
    uv_.push_back(uv);
    colors_.push_back(tint);
    tags_.push_back(tag);
    return static_cast<uint32_t>(vertices_.size() - 1);
  }

  // Front faces look along the corners' normals, whatever order the corners come in.
  void Triangle(uint32_t a, uint32_t b, uint32_t c, int sub) {
    TT_ASSERT(sub >= 0 && static_cast<size_t>(sub) < triangles_.size(), "no such sub-mesh");
    const Vec3 f = glm::cross(vertices_[b] - vertices_[a], vertices_[c] - vertices_[a]);
    const Vec3 n = normals_[a] + normals_[b] + normals_[c];
    auto& t = triangles_[static_cast<size_t>(sub)];
    if (glm::dot(f, n) < 0)
      t.insert(t.end(), {a, c, b});
    else
      t.insert(t.end(), {a, b, c});
  }

  void Add(const engine::Mesh& part, const Mat4& place, int sub, UvRect uv = {}) {
    const uint32_t base = static_cast<uint32_t>(vertices_.size());
    const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(place)));
    const auto& pv = part.vertices();
    for (size_t i = 0; i < pv.size(); ++i) {
      const Vec3 n = i < part.normals().size() ? part.normals()[i] : m::Up();
      const Vec2 t = i < part.uv().size() ? part.uv()[i] : Vec2(0.0f);
      Vertex(Vec3(place * Vec4(pv[i], 1.0f)), glm::normalize(nm * n), uv.Map(t));
    }
    const auto& tris = part.GetTriangles(0);
    for (size_t i = 0; i + 2 < tris.size(); i += 3)
      Triangle(base + tris[i], base + tris[i + 1], base + tris[i + 2], sub);
  }

  // One smooth surface through a grid of points: rows run along v, columns along u; with
  // `closedU` the last column joins the first (a seam of doubled vertices keeps the UVs whole).
  // Normals come from the grid's own faces and point away from its centroid, so parts must be
  // roughly convex around it.
  void Surface(const std::vector<std::vector<Vec3>>& rows, bool closedU, int sub, UvRect uv = {},
               const Mat4& place = Mat4(1.0f)) {
    const size_t R = rows.size();
    if (R < 2 || rows[0].size() < 2) return;
    const size_t C = rows[0].size();
    std::vector<std::vector<Vec3>> p(R, std::vector<Vec3>(C));
    Vec3 centroid(0.0f);
    for (size_t r = 0; r < R; ++r)
      for (size_t c = 0; c < C; ++c) {
        p[r][c] = Vec3(place * Vec4(rows[r][c], 1.0f));
        centroid += p[r][c];
      }
    centroid /= static_cast<float>(R * C);
    const size_t cols = closedU ? C : C - 1;  // quads per row
    std::vector<std::vector<Vec3>> n(R, std::vector<Vec3>(C, Vec3(0.0f)));
    for (size_t r = 0; r + 1 < R; ++r)
      for (size_t c = 0; c < cols; ++c) {
        const size_t c1 = (c + 1) % C;
        const Vec3 &a = p[r][c], &b = p[r][c1], &d = p[r + 1][c], &e = p[r + 1][c1];
        const Vec3 f1 = glm::cross(b - a, d - a), f2 = glm::cross(e - b, d - b);
        n[r][c] += f1;
        n[r][c1] += f1 + f2;
        n[r + 1][c] += f1 + f2;
        n[r + 1][c1] += f2;
      }
    float outward = 0;
    for (size_t r = 0; r < R; ++r) {
      // A row shrunk to a point (a pole) shares one normal.
      bool pole = true;
      for (size_t c = 1; c < C && pole; ++c) pole = glm::length(p[r][c] - p[r][0]) < 1e-5f;
      if (pole) {
        Vec3 sum(0.0f);
        for (const Vec3& v : n[r]) sum += v;
        std::fill(n[r].begin(), n[r].end(), sum);
      }
      for (size_t c = 0; c < C; ++c) {
        const float len = glm::length(n[r][c]);
        n[r][c] =
            len > 1e-12f ? n[r][c] / len : glm::normalize(p[r][c] - centroid + Vec3(0, 1e-6f, 0));
        outward += glm::dot(n[r][c], p[r][c] - centroid);
      }
    }
    if (outward < 0)
      for (auto& row : n)
        for (Vec3& v : row) v = -v;
    // v by arc length down the rows, averaged over the columns.
    std::vector<float> v(R, 0.0f);
    for (size_t r = 1; r < R; ++r) {
      float d = 0;
      for (size_t c = 0; c < C; ++c) d += glm::length(p[r][c] - p[r - 1][c]);
      v[r] = v[r - 1] + d / static_cast<float>(C);
    }
    const float total = std::max(v[R - 1], 1e-6f);
    const size_t vc = closedU ? C + 1 : C;  // vertex columns
    const uint32_t base = static_cast<uint32_t>(vertices_.size());
    for (size_t r = 0; r < R; ++r)
      for (size_t c = 0; c < vc; ++c) {
        const size_t k = c % C;
        Vertex(p[r][k], n[r][k],
               uv.Map({static_cast<float>(c) / static_cast<float>(vc - 1), v[r] / total}));
      }
    for (size_t r = 0; r + 1 < R; ++r)
      for (size_t c = 0; c + 1 < vc; ++c) {
        const uint32_t a = base + static_cast<uint32_t>(r * vc + c);
        const uint32_t b = a + 1, d = a + static_cast<uint32_t>(vc), e = d + 1;
        if (glm::length(glm::cross(vertices_[b] - vertices_[a], vertices_[d] - vertices_[a])) >
            1e-10f)
          Triangle(a, b, d, sub);
        if (glm::length(glm::cross(vertices_[e] - vertices_[b], vertices_[d] - vertices_[b])) >
            1e-10f)
          Triangle(b, e, d, sub);
      }
  }

  // A surface of revolution about y: `profile` is (radius, height) from bottom to top; `wobble`
  // scales the radius by angle and profile position (ribs, swirls).
  void Revolve(const std::vector<Vec2>& profile, int segments, int sub, UvRect uv = {},
               const Mat4& place = Mat4(1.0f),
               const std::function<float(float angle, float t)>& wobble = {}) {
    std::vector<std::vector<Vec3>> rows;
    for (size_t i = 0; i < profile.size(); ++i) {
      const float t = profile.size() > 1
                          ? static_cast<float>(i) / static_cast<float>(profile.size() - 1)
                          : 0.0f;
      std::vector<Vec3> row;
      for (int s = 0; s < segments; ++s) {
        const float a = kTau * static_cast<float>(s) / static_cast<float>(segments);
        const float r = profile[i].x * (wobble ? wobble(a, t) : 1.0f);
        row.push_back({r * std::cos(a), profile[i].y, r * std::sin(a)});
      }
      rows.push_back(std::move(row));
    }
    Surface(rows, true, sub, uv, place);
  }

  // A flat outline in the xy plane (star-shaped around `hub`) made solid between z0 (front,
  // facing -z) and z1 (back), each face and the rim in its own part of texture space.
  void Extrude(const std::vector<Vec2>& outline, Vec2 hub, float z0, float z1, int sub,
               UvRect front, UvRect back, UvRect rim) {
    Vec2 lo(1e9f), hi(-1e9f);
    for (const Vec2& q : outline) {
      lo = glm::min(lo, q);
      hi = glm::max(hi, q);
    }
    const Vec2 span = glm::max(hi - lo, Vec2(1e-6f));
    auto face = [&](float z, float nz, UvRect rect) {
      auto at = [&](Vec2 q) { return rect.Map((q - lo) / span); };
      const uint32_t centre = Vertex({hub.x, hub.y, z}, {0, 0, nz}, at(hub));
      const uint32_t first = static_cast<uint32_t>(vertices_.size());
      for (const Vec2& q : outline) Vertex({q.x, q.y, z}, {0, 0, nz}, at(q));
      const uint32_t count = static_cast<uint32_t>(outline.size());
      for (uint32_t i = 0; i < count; ++i)
        Triangle(centre, first + i, first + (i + 1) % count, sub);
    };
    face(z0, -1, front);
    face(z1, 1, back);
    float perimeter = 0;
    for (size_t i = 0; i < outline.size(); ++i)
      perimeter += glm::length(outline[(i + 1) % outline.size()] - outline[i]);
    float run = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
      const Vec2 a = outline[i], b = outline[(i + 1) % outline.size()];
      const Vec2 e = b - a;
      Vec2 out = glm::normalize(Vec2(e.y, -e.x));
      if (glm::dot(out, (a + b) * 0.5f - hub) < 0) out = -out;
      const Vec3 n(out, 0);
      const float u0 = run / perimeter, u1 = (run + glm::length(e)) / perimeter;
      run += glm::length(e);
      const uint32_t p = Vertex({a, z0}, n, rim.Map({u0, 0}));
      const uint32_t q = Vertex({b, z0}, n, rim.Map({u1, 0}));
      const uint32_t r = Vertex({a, z1}, n, rim.Map({u0, 1}));
      const uint32_t s = Vertex({b, z1}, n, rim.Map({u1, 1}));
      Triangle(p, q, r, sub);
      Triangle(q, s, r, sub);
    }
  }

  // Moves the vertices added since `from` by `place` (a part built at the origin, then put).
  void Transform(uint32_t from, const Mat4& place) {
    const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(place)));
    for (size_t i = from; i < vertices_.size(); ++i) {
      vertices_[i] = Vec3(place * Vec4(vertices_[i], 1.0f));
      normals_[i] = glm::normalize(nm * normals_[i]);
    }
  }
  uint32_t size() const { return static_cast<uint32_t>(vertices_.size()); }

  std::shared_ptr<engine::Mesh> Build(const std::string& name,
                                      const std::vector<ShapeDef>& shapes = {}) {
    auto mesh = std::make_shared<engine::Mesh>(name);
    mesh->SetVertices(vertices_);
    mesh->SetNormals(normals_);
    mesh->SetUV(uv_);
    mesh->SetColors(colors_);
    mesh->SetSubMeshCount(static_cast<int>(triangles_.size()));
    for (size_t s = 0; s < triangles_.size(); ++s)
      mesh->SetTriangles(triangles_[s], static_cast<int>(s));
    if (!shapes.empty()) {
      // Normals follow a shape by how its faces turn: the change of the face normals is added
      // to the smooth ones.
      const std::vector<Vec3> before = FaceNormals(vertices_);
      for (const ShapeDef& def : shapes) {
        engine::BlendShape shape;
        shape.name = def.name;
        std::vector<Vec3> moved(vertices_.size());
        for (size_t i = 0; i < vertices_.size(); ++i) moved[i] = def.deform(vertices_[i], tags_[i]);
        const std::vector<Vec3> after = FaceNormals(moved);
        shape.deltaVertices.resize(vertices_.size());
        shape.deltaNormals.resize(vertices_.size());
        for (size_t i = 0; i < vertices_.size(); ++i) {
          shape.deltaVertices[i] = moved[i] - vertices_[i];
          shape.deltaNormals[i] = after[i] - before[i];
        }
        mesh->AddBlendShape(std::move(shape));
      }
    }
    mesh->RecalculateBounds();
    return mesh;
  }

 private:
  std::vector<Vec3> FaceNormals(const std::vector<Vec3>& at) const {
    std::vector<Vec3> n(at.size(), Vec3(0.0f));
    for (const auto& tris : triangles_)
      for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        const Vec3 f = glm::cross(at[tris[i + 1]] - at[tris[i]], at[tris[i + 2]] - at[tris[i]]);
        for (int k = 0; k < 3; ++k) n[tris[i + static_cast<size_t>(k)]] += f;
      }
    for (Vec3& v : n) {
      const float len = glm::length(v);
      v = len > 1e-12f ? v / len : Vec3(0.0f);
    }
    return n;
  }

  std::vector<Vec3> vertices_, normals_;
  std::vector<Vec2> uv_;
  std::vector<Color> colors_;
  std::vector<int> tags_;
  std::vector<std::vector<uint32_t>> triangles_;
};

// Sub-mesh slots (see the header): body, accent, detail, and one white material that shows the
// vertex tints as they are (eyes, faces, flowers).
constexpr int kBody = 0, kAccent = 1, kDetail = 2, kTinted = 3;

// Squash and stretch about the floor point under the origin.
Vec3 Squash(const Vec3& p, float height, float spread) {
  return {p.x * spread, p.y * height, p.z * spread};
}
const ShapeDef kSquash{"Squash", [](const Vec3& p, int) { return Squash(p, 0.32f, 1.22f); }};
const ShapeDef kStretch{"Stretch", [](const Vec3& p, int) { return Squash(p, 1.28f, 0.9f); }};

// Profiles with rounded corners read as soft plastic; `bevel` is the rounding.
std::vector<Vec2> Can(float radius, float y0, float y1, float bevel, bool closeBottom = true,
                      bool closeTop = true) {
  std::vector<Vec2> p;
  if (closeBottom) p.push_back({0, y0});
  p.push_back({radius - bevel, y0});
  p.push_back({radius - bevel * 0.3f, y0 + bevel * 0.3f});
  p.push_back({radius, y0 + bevel});
  p.push_back({radius, y1 - bevel});
  p.push_back({radius - bevel * 0.3f, y1 - bevel * 0.3f});
  p.push_back({radius - bevel, y1});
  if (closeTop) p.push_back({0, y1});
  return p;
}

std::function<float(float, float)> Ribs(int count, float depth) {
  return [count, depth](float a, float) {
    return 1.0f + depth * std::cos(static_cast<float>(count) * a);
  };
}

// Rotates the +y axis of a part to +x (tubes and handles lie along x).
const Vec3 kAlongX{0, 0, -90};

// [SECTION] Toys
enum ToyTag { kTagBody = 0, kTagCap = 1, kTagHead = 2, kTagSpring = 3, kTagLid = 4, kTagPot = 5 };

constexpr float kTubeRadius = 0.3f;

void TubeCapPart(Builder& b, const Mat4& place) {
  b.Revolve(Can(0.15f, -0.09f, 0.09f, 0.03f), 20, kAccent, {}, place * Place({}, kAlongX),
            Ribs(14, 0.05f));
}

std::shared_ptr<engine::Mesh> Tube(bool withCap) {
  Builder b(3);
  const float R = kTubeRadius;
  // Rings along x, from the flat crimped end to the round shoulder: each an ellipse of half
  // height h and half depth w around the tube's axis at y = R.
  std::vector<std::vector<Vec3>> rows;
  auto ring = [&](float x, float h, float w) {
    std::vector<Vec3> row;
    for (int s = 0; s < 24; ++s) {
      const float a = kTau * static_cast<float>(s) / 24.0f;
      row.push_back({x, R + h * std::sin(a), w * std::cos(a)});
    }
    rows.push_back(std::move(row));
  };
  ring(-0.86f, 0.0f, R * 1.42f);
  for (int k = 1; k <= 12; ++k) {
    const float t = static_cast<float>(k) / 12.0f;
    const float s = std::sin(t * engine::kPi * 0.5f);
    ring(-0.86f + 1.46f * t, R * (0.08f + 0.92f * std::pow(s, 0.55f)), R * (1.42f - 0.42f * s));
  }
  ring(0.68f, R * 0.9f, R * 0.9f);
  ring(0.74f, R * 0.62f, R * 0.62f);
  ring(0.77f, R * 0.36f, R * 0.36f);
  ring(0.78f, 0.0f, 0.0f);
  b.Surface(rows, true, kBody);
  // The crimp and the nozzle.
  b.Add(*prim::RoundedBox({0.12f, 0.05f, R * 2.95f}, 0.02f, 2), Place({-0.9f, R, 0}), kAccent);
  b.Revolve(Can(0.1f, 0.74f, 0.92f, 0.02f), 16, kAccent, {}, Place({0, R, 0}, kAlongX));
  if (withCap) {
    b.tag = kTagCap;
    TubeCapPart(b, Place({1.0f, R, 0}));
  }
  const ShapeDef squash{"Squash", [](const Vec3& p, int) {
                          // Flattest in the middle where the hand steps; the ends keep a little.
                          const float mid = 1.0f - 0.35f * std::abs(p.x) / 0.9f;
                          return Vec3(p.x * 1.04f, p.y * (0.3f + 0.15f * (1 - mid)),
                                      p.z * (1.0f + 0.4f * mid));
                        }};
  return b.Build("Tube", {squash, kStretch});
}

void JarLidPart(Builder& b, const Mat4& place) {
  b.Revolve(Can(0.37f, -0.08f, 0.08f, 0.03f), 28, kAccent, {}, place, Ribs(28, 0.02f));
}

std::shared_ptr<engine::Mesh> Jar(bool withCap) {
  Builder b(3);
  b.Revolve({{0, 0},
             {0.36f, 0},
             {0.41f, 0.03f},
             {0.43f, 0.09f},
             {0.44f, 0.36f},
             {0.43f, 0.6f},
             {0.4f, 0.66f},
             {0.34f, 0.7f},
             {0.33f, 0.76f},
             {0, 0.76f}},
            28, kBody);
  // No label band: a preset texture on the body is the label.
  if (withCap) {
    b.tag = kTagCap;
    JarLidPart(b, Place({0, 0.8f, 0}));
  }
  const ShapeDef squash{"Squash", [](const Vec3& p, int) { return Squash(p, 0.45f, 1.24f); }};
  return b.Build("Jar", {squash, kStretch});
}

void BottleCapPart(Builder& b, const Mat4& place) {
  b.Revolve({{0, -0.14f},
             {0.15f, -0.14f},
             {0.155f, -0.08f},
             {0.14f, 0.02f},
             {0.08f, 0.1f},
             {0.05f, 0.14f},
             {0, 0.145f}},
            18, kAccent, {}, place);
}

std::shared_ptr<engine::Mesh> Bottle(bool withCap) {
  Builder b(3);
  b.Revolve({{0, 0},
             {0.27f, 0},
             {0.31f, 0.03f},
             {0.33f, 0.12f},
             {0.33f, 0.4f},
             {0.32f, 0.7f},
             {0.29f, 0.82f},
             {0.21f, 0.93f},
             {0.13f, 1.0f},
             {0.12f, 1.08f},
             {0, 1.08f}},
            24, kBody);
  if (withCap) {
    b.tag = kTagCap;
    BottleCapPart(b, Place({0, 1.2f, 0}));
  }
  const ShapeDef squash{"Squash", [](const Vec3& p, int) {
                          // Squeezed from the sides, most at the waist.
                          const float w = std::sin(engine::kPi * m::Clamp01(p.y / 0.9f));
                          return Vec3(p.x * (1 - 0.5f * w), p.y * 0.72f, p.z * (1 + 0.3f * w));
                        }};
  return b.Build("Bottle", {squash, kStretch});
}

void BowPart(Builder& b, const Vec3& at) {
  auto loop = prim::Torus(0.12f, 0.045f, 16, 8);
  b.Add(*loop, Place(at + Vec3(-0.12f, 0.06f, 0), {0, 0, 90 - 25}, {1, 1, 0.55f}), kAccent);
  b.Add(*loop, Place(at + Vec3(0.12f, 0.06f, 0), {0, 0, 90 + 25}, {1, 1, 0.55f}), kAccent);
  b.Add(*prim::Sphere(0.07f, 12, 8), Place(at + Vec3(0, 0.03f, 0)), kAccent);
}

void BoxLidPart(Builder& b, const Mat4& place) {
  const uint32_t from = b.size();
  b.Add(*prim::RoundedBox({0.98f, 0.2f, 0.98f}, 0.05f, 3), Mat4(1.0f), kBody);
  b.Add(*prim::Box({1.0f, 0.21f, 0.17f}), Mat4(1.0f), kAccent);
  b.Add(*prim::Box({0.17f, 0.21f, 1.0f}), Mat4(1.0f), kAccent);
  BowPart(b, {0, 0.1f, 0});
  b.Transform(from, place);
}

std::shared_ptr<engine::Mesh> GiftBox(bool withCap) {
  Builder b(3);
  b.Add(*prim::RoundedBox({0.9f, 0.72f, 0.9f}, 0.06f, 3), Place({0, 0.36f, 0}), kBody);
  b.Add(*prim::Box({0.92f, 0.72f, 0.16f}), Place({0, 0.36f, 0}), kAccent);
  b.Add(*prim::Box({0.16f, 0.72f, 0.92f}), Place({0, 0.36f, 0}), kAccent);
  if (withCap) {
    b.tag = kTagCap;
    BoxLidPart(b, Place({0, 0.8f, 0}));
  }
  const ShapeDef squash{"Squash", [](const Vec3& p, int) { return Squash(p, 0.38f, 1.18f); }};
  return b.Build("Box", {squash, kStretch});
}

std::shared_ptr<engine::Mesh> JackBox() {
  Builder b(4);
  b.Add(*prim::RoundedBox({0.9f, 0.8f, 0.9f}, 0.05f, 3), Place({0, 0.4f, 0}), kBody);
  b.Add(*prim::Box({0.93f, 0.14f, 0.93f}), Place({0, 0.4f, 0}), kAccent);
  // The crank on the right.
  b.Add(*prim::Cylinder(0.04f, 0.22f, 10), Place({0.55f, 0.45f, 0}, kAlongX), kDetail);
  b.Add(*prim::Box({0.04f, 0.26f, 0.06f}), Place({0.66f, 0.35f, 0}), kDetail);
  b.Add(*prim::Sphere(0.06f, 10, 6), Place({0.68f, 0.22f, -0.05f}), kDetail);
  b.tag = kTagLid;
  b.Add(*prim::RoundedBox({0.96f, 0.08f, 0.96f}, 0.03f, 2), Place({0, 0.84f, 0}), kAccent);
  // Inside: a spring and a clown's head, all under the lid until it pops.
  b.tag = kTagSpring;
  for (int i = 0; i < 5; ++i)
    b.Add(*prim::Torus(0.12f, 0.025f, 14, 6), Place({0, 0.1f + 0.045f * static_cast<float>(i), 0}),
          kDetail);
  b.tag = kTagHead;
  b.tint = {1.0f, 0.86f, 0.72f, 1};
  b.Add(*prim::Sphere(0.24f, 20, 14), Place({0, 0.38f, 0}), kTinted);
  b.tint = {0.95f, 0.15f, 0.15f, 1};
  b.Add(*prim::Sphere(0.065f, 10, 8), Place({0, 0.36f, -0.24f}), kTinted);
  b.tint = {0.1f, 0.1f, 0.12f, 1};
  for (float x : {-0.08f, 0.08f})
    b.Add(*prim::Sphere(0.038f, 8, 6), Place({x, 0.45f, -0.2f}), kTinted);
  b.tint = {0.3f, 0.75f, 1.0f, 1};
  b.Add(*prim::Cone(0.15f, 0.26f, 14), Place({0, 0.66f, 0}), kTinted);  // the hat
  b.tint = Color::White();
  constexpr float kPopHeight = 1.0f;
  const ShapeDef squash{"Squash", [](const Vec3& p, int) { return Squash(p, 0.4f, 1.15f); }};
  const ShapeDef pop{"Pop", [](const Vec3& p, int tag) -> Vec3 {
                       if (tag == kTagHead) return p + Vec3(0, kPopHeight, 0);
                       if (tag == kTagSpring) return {p.x, 0.1f + (p.y - 0.1f) * 6.5f, p.z};
                       if (tag == kTagLid) {
                         // Swings open backwards about its back edge.
                         const Vec3 hinge(0, 0.88f, 0.48f);
                         const Vec3 q = p - hinge;
                         const float a = 115.0f * engine::kDeg2Rad;
                         return hinge + Vec3(q.x, q.y * std::cos(a) - q.z * std::sin(a),
                                             q.y * std::sin(a) + q.z * std::cos(a));
                       }
                       return p;
                     }};
  return b.Build("JackBox", {squash, pop});
}

std::shared_ptr<engine::Mesh> Candy() {
  Builder b(3);
  b.Add(*prim::Sphere(0.5f, 24, 16), Place({0, 0.3f, 0}, {}, {0.62f, 0.5f, 0.5f}), kBody);
  // Twisted wrappers either side and a band round the middle.
  b.Add(*prim::Cone(0.2f, 0.3f, 16), Place({0.43f, 0.3f, 0}, {0, 0, 90}), kAccent);
  b.Add(*prim::Cone(0.2f, 0.3f, 16), Place({-0.43f, 0.3f, 0}, {0, 0, -90}), kAccent);
  b.Add(*prim::Torus(0.26f, 0.025f, 20, 6), Place({0, 0.3f, 0}, {0, 0, 90}), kDetail);
  return b.Build("Candy", {kSquash, kStretch});
}

std::shared_ptr<engine::Mesh> Duck() {
  Builder b(4);
  b.Add(*prim::Sphere(0.5f, 24, 16), Place({0, 0.32f, 0.05f}, {}, {0.84f, 0.6f, 1.0f}), kBody);
  b.Add(*prim::Sphere(0.5f, 14, 10), Place({0, 0.5f, 0.45f}, {-30, 0, 0}, {0.3f, 0.22f, 0.4f}),
        kBody);
  b.Add(*prim::Sphere(0.5f, 14, 10),
        Place({0.38f, 0.38f, 0.08f}, {0, 0, -20}, {0.16f, 0.26f, 0.5f}), kBody);
  b.Add(*prim::Sphere(0.5f, 14, 10),
        Place({-0.38f, 0.38f, 0.08f}, {0, 0, 20}, {0.16f, 0.26f, 0.5f}), kBody);
  b.Add(*prim::Sphere(0.25f, 20, 14), Place({0, 0.8f, -0.22f}), kBody);
  b.Add(*prim::Sphere(0.5f, 14, 8), Place({0, 0.75f, -0.46f}, {}, {0.3f, 0.12f, 0.26f}), kAccent);
  b.tint = Color::White();
  for (float x : {-0.1f, 0.1f})
    b.Add(*prim::Sphere(0.055f, 10, 8), Place({x, 0.88f, -0.4f}), kTinted);
  b.tint = {0.05f, 0.05f, 0.08f, 1};
  for (float x : {-0.1f, 0.1f})
    b.Add(*prim::Sphere(0.03f, 8, 6), Place({x * 1.05f, 0.885f, -0.445f}), kTinted);
  b.tint = Color::White();
  const ShapeDef squash{"Squash", [](const Vec3& p, int) { return Squash(p, 0.34f, 1.25f); }};
  return b.Build("Duck", {squash, kStretch});
}

std::shared_ptr<engine::Mesh> Gum() {
  Builder b(3);
  b.Revolve({{0, 0.005f},
             {0.55f, 0.005f},
             {0.6f, 0.06f},
             {0.55f, 0.14f},
             {0.4f, 0.22f},
             {0.2f, 0.27f},
             {0, 0.28f}},
            28, kBody, {}, Mat4(1.0f), [](float a, float t) {
              return 1.0f + (0.12f * std::sin(5 * a) + 0.06f * std::sin(9 * a + 1)) * (1 - t);
            });
  // A bubble blown from it.
  b.Add(*prim::Sphere(0.3f, 20, 14), Place({0.05f, 0.5f, 0.02f}), kAccent);
  const ShapeDef squash{"Squash", [](const Vec3& p, int) { return Squash(p, 0.25f, 1.3f); }};
  return b.Build("Gum", {squash, kStretch});
}

std::shared_ptr<engine::Mesh> Block() {
  Builder b(3);
  b.Add(*prim::RoundedBox({0.5f, 0.5f, 0.5f}, 0.05f, 3), Mat4(1.0f), kBody);
  // A raised square on every face, as toy blocks have.
  for (const Vec3& e : {Vec3(0, 0, 0), Vec3(0, 90, 0), Vec3(0, 180, 0), Vec3(0, 270, 0),
                        Vec3(-90, 0, 0), Vec3(90, 0, 0)})
    b.Add(*prim::RoundedBox({0.3f, 0.3f, 0.04f}, 0.015f, 2), Place({}, e) * Place({0, 0, -0.255f}),
          kAccent);
  return b.Build("Block");
}

std::shared_ptr<engine::Mesh> Cream() {
  Builder b(1);
  b.Revolve({{0, -0.11f},
             {0.13f, -0.1f},
             {0.16f, -0.04f},
             {0.13f, 0.02f},
             {0.12f, 0.05f},
             {0.09f, 0.1f},
             {0.04f, 0.15f},
             {0, 0.17f}},
            16, kBody, {}, Mat4(1.0f),
            [](float a, float t) { return 1.0f + 0.14f * std::sin(a + t * 10.0f); });
  return b.Build("Cream");
}

// [SECTION] Hazards
std::shared_ptr<engine::Mesh> Cactus() {
  Builder b(4);
  b.tag = kTagPot;
  b.Revolve({{0, 0},
             {0.26f, 0},
             {0.29f, 0.02f},
             {0.35f, 0.34f},
             {0.4f, 0.36f},
             {0.42f, 0.44f},
             {0.39f, 0.47f},
             {0.34f, 0.42f},
             {0, 0.42f}},
            24, kAccent);
  b.tag = kTagBody;
  b.Revolve({{0, 0.4f},
             {0.2f, 0.4f},
             {0.23f, 0.55f},
             {0.23f, 1.25f},
             {0.21f, 1.4f},
             {0.15f, 1.5f},
             {0.07f, 1.55f},
             {0, 1.56f}},
            24, kBody, {}, Mat4(1.0f), Ribs(8, 0.1f));
  // Two arms: out sideways, then up.
  struct Arm {
    float side, y, reach, top;
  };
  for (const Arm& arm : {Arm{-1, 0.85f, 0.42f, 1.2f}, Arm{1, 1.02f, 0.38f, 1.36f}}) {
    b.Revolve(Can(0.1f, 0.1f, arm.reach, 0.05f, false, true), 14, kBody, {},
              Place({0, arm.y, 0}, {0, 0, -90 * arm.side}), Ribs(6, 0.08f));
    b.Revolve({{0, arm.y},
               {0.1f, arm.y},
               {0.1f, arm.top - 0.06f},
               {0.07f, arm.top - 0.01f},
               {0, arm.top}},
              14, kBody, {}, Place({arm.side * (arm.reach - 0.02f), 0, 0}), Ribs(6, 0.08f));
  }
  // Spines on the ribs.
  for (int k = 0; k < 8; ++k)
    for (float y : {0.65f, 0.95f, 1.25f}) {
      const float a = kTau * static_cast<float>(k) / 8.0f;
      const Vec3 out(std::cos(a), 0, std::sin(a));
      const Vec3 at = out * 0.25f + Vec3(0, y + 0.05f * static_cast<float>(k % 2), 0);
      b.Add(*prim::Cone(0.018f, 0.09f, 6),
            glm::translate(Mat4(1.0f), at) * glm::mat4_cast(m::FromToRotation(m::Up(), out)) *
                glm::translate(Mat4(1.0f), Vec3(0, 0.04f, 0)),
            kDetail);
    }
  // A flower on top.
  b.tint = {1.0f, 0.45f, 0.7f, 1};
  for (int k = 0; k < 5; ++k) {
    const float a = kTau * static_cast<float>(k) / 5.0f;
    b.Add(*prim::Sphere(0.06f, 10, 6),
          Place({0.07f * std::cos(a), 1.57f, 0.07f * std::sin(a)}, {}, {1, 0.5f, 1}), kTinted);
  }
  b.tint = {1.0f, 0.85f, 0.2f, 1};
  b.Add(*prim::Sphere(0.045f, 10, 6), Place({0, 1.6f, 0}), kTinted);
  b.tint = Color::White();
  const ShapeDef squash{"Squash", [](const Vec3& p, int tag) {
                          if (tag == kTagPot) return p;
                          return Vec3(p.x * 1.2f, 0.4f + (p.y - 0.4f) * 0.55f, p.z * 1.2f);
                        }};
  const ShapeDef wobble{"Wobble", [](const Vec3& p, int tag) {
                          if (tag == kTagPot) return p;
                          const float k = m::Clamp01((p.y - 0.4f) / 1.16f);
                          return p + Vec3(0.12f, -0.04f, 0.4f) * (k * k);
                        }};
  return b.Build("Cactus", {squash, wobble});
}

constexpr float kPoopHeight = 0.72f;

std::shared_ptr<engine::Mesh> Poop() {
  Builder b(4);
  // A soft-serve swirl: a radius that shrinks to the top, with a ridge winding up three turns.
  std::vector<std::vector<Vec3>> rows;
  rows.push_back(std::vector<Vec3>(28, Vec3(0, 0.005f, 0)));
  constexpr int kRows = 22;
  for (int i = 0; i <= kRows; ++i) {
    const float t = static_cast<float>(i) / kRows;
    const float base = 0.52f * std::pow(std::max(0.0f, 1.0f - std::pow(t, 1.5f)), 0.6f);
    std::vector<Vec3> row;
    for (int s = 0; s < 28; ++s) {
      const float a = kTau * static_cast<float>(s) / 28.0f;
      const float ridge = 0.5f + 0.5f * std::sin(kTau * (3.0f * t) - a);
      const float r = base * (0.82f + 0.2f * ridge) * (i == 0 ? 0.96f : 1.0f);
      const float tip = 0.1f * t * t * t * t;  // the tip curls over
      row.push_back({r * std::cos(a) + tip, 0.005f + kPoopHeight * t, r * std::sin(a)});
    }
    rows.push_back(std::move(row));
  }
  b.Surface(rows, true, kBody);
  // Eyes: it looks at whoever is coming.
  for (float x : {-0.13f, 0.13f}) {
    b.tint = Color::White();
    b.Add(*prim::Sphere(0.075f, 12, 8), Place({x, 0.36f, -0.38f}), kTinted);
    b.tint = {0.05f, 0.05f, 0.07f, 1};
    b.Add(*prim::Sphere(0.04f, 10, 6), Place({x, 0.36f, -0.445f}), kTinted);
  }
  b.tint = Color::White();
  const ShapeDef wobble{"Wobble", [](const Vec3& p, int) {
                          const float k = p.y / kPoopHeight;
                          return p + Vec3(0.1f * k * k, 0, 0);
                        }};
  const ShapeDef press{"Press", [](const Vec3& p, int) {
                         const float k = p.y / kPoopHeight;
                         return Vec3(p.x, p.y * 0.84f, p.z + 0.28f * k);
                       }};
  const ShapeDef flatten{
      "Flatten", [](const Vec3& p, int) { return Vec3(p.x * 1.32f, p.y * 0.22f, p.z * 1.32f); }};
  return b.Build("Poop", {wobble, press, flatten});
}

std::shared_ptr<engine::Mesh> Splat() {
  Builder b(1);
  // A low irregular dome, hidden under the poop until it spreads one lobe at a time.
  constexpr int kCols = 36;
  std::vector<std::vector<Vec3>> rows;
  for (int i = 0; i <= 6; ++i) {
    const float s = static_cast<float>(i) / 6.0f;
    std::vector<Vec3> row;
    for (int c = 0; c < kCols; ++c) {
      const float a = kTau * static_cast<float>(c) / kCols;
      const float r = 0.4f * s * (1 + 0.16f * std::sin(5 * a) + 0.08f * std::sin(11 * a + 2));
      row.push_back({r * std::cos(a), 0.006f + 0.03f * (1 - s * s), r * std::sin(a)});
    }
    rows.push_back(std::move(row));
  }
  b.Surface(rows, true, kBody);
  auto spread = [](float direction) {
    return [direction](const Vec3& p, int) {
      const Vec2 flat(p.x, p.z);
      const float r = glm::length(flat);
      if (r < 1e-5f) return p;
      const float a = std::atan2(p.z, p.x);
      const float lobe = std::pow(std::max(0.0f, std::cos(a - direction)), 1.5f);
      const Vec2 moved = flat * (1.0f + 2.0f * lobe);
      return Vec3(moved.x, p.y, moved.y);
    };
  };
  return b.Build("Splat", {{"SpreadRight", spread(0)},
                           {"SpreadLeft", spread(engine::kPi)},
                           {"SpreadFront", spread(-engine::kPi * 0.5f)},
                           {"SpreadBack", spread(engine::kPi * 0.5f)}});
}

// The blades lean towards the hand and the camera: blood falls on them from above (decals
// projected along world up paint the faces turned down to them), and their fronts face the view.
constexpr float kBladeLean = 18.0f;

std::shared_ptr<engine::Mesh> Knife() {
  Builder b(3);
  // A cleaver buried edge down, UV charts side by side with room for padding between them.
  const std::vector<Vec2> blade = {{-0.85f, -0.2f}, {0.8f, -0.2f},   {0.86f, -0.1f}, {0.86f, 1.12f},
                                   {0.74f, 1.25f},  {-0.62f, 1.25f}, {-0.85f, 1.04f}};
  b.Extrude(blade, {0, 0.5f}, -0.03f, 0.03f, kBody, {0.01f, 0.01f, 0.49f, 0.69f},
            {0.51f, 0.01f, 0.99f, 0.69f}, {0.01f, 0.71f, 0.99f, 0.75f});
  b.Revolve({{0, 0.84f},
             {0.11f, 0.84f},
             {0.125f, 0.95f},
             {0.135f, 1.45f},
             {0.125f, 1.68f},
             {0.08f, 1.76f},
             {0, 1.77f}},
            16, kAccent, {0.01f, 0.77f, 0.69f, 0.99f}, Place({0, 1.02f, 0}, kAlongX));
  b.Revolve(Can(0.15f, 0.84f, 0.92f, 0.02f), 16, kDetail, {0.71f, 0.77f, 0.83f, 0.99f},
            Place({0, 1.02f, 0}, kAlongX));
  float u = 0.85f;
  for (float x : {1.1f, 1.35f, 1.6f}) {
    b.Revolve({{0, 0}, {0.035f, 0}, {0.03f, 0.02f}, {0, 0.03f}}, 8, kDetail,
              {u, 0.77f, u + 0.035f, 0.99f}, Place({x, 1.02f, -0.125f}, {-90, 0, 0}));
    u += 0.05f;
  }
  b.Transform(0, Place({}, {-kBladeLean, 0, 0}));
  return b.Build("Knife");
}

std::shared_ptr<engine::Mesh> Saw() {
  Builder b(3);
  // A disc of 28 teeth in the xy plane about its centre, which is the object's origin.
  std::vector<Vec2> rim;
  constexpr int kTeeth = 28;
  for (int i = 0; i < kTeeth; ++i) {
    const float a0 = kTau * static_cast<float>(i) / kTeeth;
    const float a1 = kTau * (static_cast<float>(i) + 0.7f) / kTeeth;
    rim.push_back({0.86f * std::cos(a0), 0.86f * std::sin(a0)});
    rim.push_back({1.0f * std::cos(a1), 1.0f * std::sin(a1)});
  }
  b.Extrude(rim, {0, 0}, -0.025f, 0.025f, kBody, {0.01f, 0.01f, 0.49f, 0.49f},
            {0.51f, 0.01f, 0.99f, 0.49f}, {0.01f, 0.51f, 0.99f, 0.57f});
  // The hub, and a ring of vents the eye can follow as it turns.
  b.Revolve(Can(0.2f, -0.07f, 0.07f, 0.03f), 20, kAccent, {0.01f, 0.59f, 0.49f, 0.99f},
            Place({}, {90, 0, 0}));
  float u = 0.51f;
  for (int i = 0; i < 6; ++i) {
    const float a = kTau * static_cast<float>(i) / 6.0f;
    b.Revolve({{0, -0.035f}, {0.07f, -0.035f}, {0.07f, 0.035f}, {0, 0.035f}}, 10, kDetail,
              {u, 0.59f, u + 0.07f, 0.99f},
              Place({0.5f * std::cos(a), 0.5f * std::sin(a), 0}, {90, 0, 0}));
    u += 0.08f;
  }
  return b.Build("Saw");
}

std::shared_ptr<engine::Mesh> SawBase() {
  Builder b(4);
  b.Add(*prim::RoundedBox({2.3f, 0.14f, 0.6f}, 0.04f, 2), Place({0, 0.07f, 0}), kAccent);
  // Yellow and black warning stripes along the front.
  for (int i = 0; i < 8; ++i) {
    b.tint = i % 2 ? Color{0.1f, 0.1f, 0.1f, 1} : Color{1.0f, 0.82f, 0.1f, 1};
    b.Add(*prim::Box({0.27f, 0.1f, 0.02f}),
          Place({-0.95f + 0.27f * static_cast<float>(i), 0.07f, -0.305f}), kTinted);
  }
  b.tint = Color::White();
  return b.Build("SawBase");
}

std::shared_ptr<engine::Mesh> Burner() {
  Builder b(3);
  b.Add(*prim::RoundedBox({1.7f, 0.08f, 1.3f}, 0.03f, 2), Place({0, 0.04f, 0}), kBody);
  b.Add(*prim::Torus(0.45f, 0.07f, 32, 10), Place({0, 0.1f, 0}), kDetail);
  b.Add(*prim::Torus(0.22f, 0.05f, 24, 8), Place({0, 0.1f, 0}), kDetail);
  // The glowing coil between the rings.
  b.Add(*prim::Torus(0.34f, 0.035f, 32, 8), Place({0, 0.11f, 0}), kAccent);
  b.Add(*prim::Cylinder(0.1f, 0.06f, 16), Place({0, 0.1f, 0}), kAccent);
  return b.Build("Burner");
}

std::shared_ptr<engine::Mesh> Spike() {
  Builder b(1);
  b.Add(*prim::Cone(0.025f, 0.22f, 8), Place({0, 0, 0.11f}, {90, 0, 0}), kBody);
  return b.Build("Spike");
}

std::shared_ptr<engine::Mesh> Footstep() {
  Builder b(1);
  std::vector<std::vector<Vec3>> rows;
  for (int i = 0; i <= 3; ++i) {
    const float s = static_cast<float>(i) / 3.0f;
    std::vector<Vec3> row;
    for (int c = 0; c < 20; ++c) {
      const float a = kTau * static_cast<float>(c) / 20.0f;
      const float r = s * (1 + 0.12f * std::sin(4 * a + 1));
      row.push_back({0.14f * r * std::cos(a), 0.2f * r * std::sin(a), 0.012f * (1 - s * s)});
    }
    rows.push_back(std::move(row));
  }
  b.Surface(rows, true, kBody);
  return b.Build("Footstep");
}

// [SECTION] Pickups
std::shared_ptr<engine::Mesh> Key() {
  Builder b(1);
  // Upright, facing -z, its bow at the top; it spins about y at its origin.
  b.Add(*prim::Torus(0.2f, 0.07f, 28, 10), Place({0, 0.22f, 0}, {90, 0, 0}), kBody);
  b.Add(*prim::Cylinder(0.055f, 0.62f, 12), Place({0, -0.2f, 0}), kBody);
  b.Add(*prim::Box({0.16f, 0.08f, 0.08f}), Place({0.1f, -0.42f, 0}), kBody);
  b.Add(*prim::Box({0.12f, 0.07f, 0.08f}), Place({0.08f, -0.28f, 0}), kBody);
  b.Add(*prim::Sphere(0.075f, 12, 8), Place({0, 0.02f, 0}), kBody);
  return b.Build("Key");
}

std::shared_ptr<engine::Mesh> KeyGlow() {
  Builder b(1);
  // An eight-pointed star, flat, facing -z.
  std::vector<Vec2> star;
  for (int i = 0; i < 16; ++i) {
    const float a = kTau * static_cast<float>(i) / 16.0f;
    const float r = i % 2 ? 0.28f : 0.55f;
    star.push_back({r * std::cos(a), r * std::sin(a)});
  }
  b.Extrude(star, {0, 0}, -0.01f, 0.01f, kBody, {}, {}, {});
  return b.Build("KeyGlow");
}

// A checker of rows x cols cells on a face in the xy plane facing -z, placed by `facePlace`.
void Checker(Builder& b, const Mat4& facePlace, float width, float height, int cols, int rows,
             int sub) {
  const float cw = width / static_cast<float>(cols), ch = height / static_cast<float>(rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      b.tint = (r + c) % 2 ? Color::White() : Color{0.08f, 0.08f, 0.1f, 1};
      const Vec3 at(-width * 0.5f + cw * (static_cast<float>(c) + 0.5f),
                    -height * 0.5f + ch * (static_cast<float>(r) + 0.5f), 0);
      b.Add(*prim::Quad(cw, ch), facePlace * Place(at), sub);
    }
  b.tint = Color::White();
}

std::shared_ptr<engine::Mesh> FinishArch(const Vec3& size) {
  Builder b(4);
  const float half = size.x * 0.5f;
  for (float side : {-1.0f, 1.0f}) {
    b.Add(*prim::Cylinder(0.14f, 3.6f, 16), Place({side * half, 1.8f, 0}), kAccent);
    b.Add(*prim::Sphere(0.24f, 16, 10), Place({side * half, 3.72f, 0}), kDetail);
    b.Add(*prim::Cylinder(0.3f, 0.12f, 16), Place({side * half, 0.06f, 0}), kDetail);
  }
  const float width = size.x - 0.3f, height = 0.9f;
  // The banner's edge in the accent colour; its faces are the checker, a little in front.
  b.Add(*prim::Box({width + 0.1f, height + 0.1f, 0.08f}), Place({0, 3.1f, 0}), kAccent);
  const int cols = std::max(4, static_cast<int>(std::round(width / 0.45f)));
  Checker(b, Place({0, 3.1f, -0.05f}), width, height, cols, 2, kTinted);
  Checker(b, Place({0, 3.1f, 0.05f}, {0, 180, 0}), width, height, cols, 2, kTinted);
  return b.Build("FinishArch");
}

std::shared_ptr<engine::Mesh> FinishLine(const Vec3& size) {
  Builder b(4);
  // Just over the floor's top, and nothing else in that plane.
  const int cols = std::max(4, static_cast<int>(std::round(size.x / 0.4f)));
  Checker(b, Place({0, 0.015f, 0}, {90, 0, 0}), size.x, size.z, cols, 2, kTinted);
  return b.Build("FinishLine");
}

std::shared_ptr<engine::Mesh> Track(const Vec3& size) {
  Builder b(4);
  const float w = size.x, depth = std::max(size.y, 0.05f), length = std::max(size.z, 1.0f);
  // The top in bands of two units, light and dark in turn, so the walk reads as motion.
  const int bands = std::max(1, static_cast<int>(std::round(length / 2.0f)));
  const float band = length / static_cast<float>(bands);
  for (int i = 0; i < bands; ++i) {
    b.tint = i % 2 ? Color{0.9f, 0.9f, 0.92f, 1} : Color::White();
    b.Add(*prim::Quad(w, band),
          Place({0, 0, -length * 0.5f + band * (static_cast<float>(i) + 0.5f)}, {90, 0, 0}), kBody);
  }
  // The slab under them stops short of the top, so no face shares the top's plane.
  b.tint = {0.82f, 0.82f, 0.85f, 1};
  b.Add(*prim::Box({w, depth - 0.02f, length}), Place({0, -depth * 0.5f - 0.01f, 0}), kBody);
  b.tint = Color::White();
  // Raised rails along both edges.
  for (float side : {-1.0f, 1.0f})
    b.Add(*prim::RoundedBox({0.18f, 0.16f, length}, 0.05f, 2),
          Place({side * (w * 0.5f - 0.09f), 0.06f, 0}), kAccent);
  return b.Build("Track");
}

}  // namespace

// [SECTION] ToyModel
std::span<const std::string_view> EnumNames(ToyShape) {
  static constexpr std::string_view names[] = {
      "Tube",    "TubeCap",  "Jar",    "JarLid",  "Bottle",     "BottleCap",  "Box",
      "BoxLid",  "JackBox",  "Cactus", "Poop",    "Splat",      "Knife",      "Saw",
      "SawBase", "Burner",   "Key",    "KeyGlow", "FinishArch", "FinishLine", "Track",
      "Spike",   "Footstep", "Candy",  "Duck",    "Gum",        "Block",      "Cream"};
  return names;
}

std::shared_ptr<engine::Mesh> ToyModel::BuildMesh(ToyShape shape, const Vec3& size, bool withCap) {
  switch (shape) {
    case ToyShape::Tube:
      return Tube(withCap);
    case ToyShape::TubeCap: {
      Builder b(3);
      TubeCapPart(b, Mat4(1.0f));
      return b.Build("TubeCap");
    }
    case ToyShape::Jar:
      return Jar(withCap);
    case ToyShape::JarLid: {
      Builder b(3);
      JarLidPart(b, Mat4(1.0f));
      return b.Build("JarLid");
    }
    case ToyShape::Bottle:
      return Bottle(withCap);
    case ToyShape::BottleCap: {
      Builder b(3);
      BottleCapPart(b, Mat4(1.0f));
      return b.Build("BottleCap");
    }
    case ToyShape::Box:
      return GiftBox(withCap);
    case ToyShape::BoxLid: {
      Builder b(3);
      BoxLidPart(b, Mat4(1.0f));
      return b.Build("BoxLid");
    }
    case ToyShape::JackBox:
      return JackBox();
    case ToyShape::Cactus:
      return Cactus();
    case ToyShape::Poop:
      return Poop();
    case ToyShape::Splat:
      return Splat();
    case ToyShape::Knife:
      return Knife();
    case ToyShape::Saw:
      return Saw();
    case ToyShape::SawBase:
      return SawBase();
    case ToyShape::Burner:
      return Burner();
    case ToyShape::Key:
      return Key();
    case ToyShape::KeyGlow:
      return KeyGlow();
    case ToyShape::FinishArch:
      return FinishArch(size);
    case ToyShape::FinishLine:
      return FinishLine(size);
    case ToyShape::Track:
      return Track(size);
    case ToyShape::Spike:
      return Spike();
    case ToyShape::Footstep:
      return Footstep();
    case ToyShape::Candy:
      return Candy();
    case ToyShape::Duck:
      return Duck();
    case ToyShape::Gum:
      return Gum();
    case ToyShape::Block:
      return Block();
    case ToyShape::Cream:
      return Cream();
  }
  return Block();
}

std::vector<std::shared_ptr<engine::Material>> ToyModel::MakeMaterials(int count) const {
  const Color colors[] = {color, accentColor, detailColor, Color::White()};
  const char* names[] = {"Body", "Accent", "Detail", "Tinted"};
  std::vector<std::shared_ptr<engine::Material>> out;
  for (int i = 0; i < std::clamp(count, 1, 4); ++i) {
    auto mat = std::make_shared<engine::Material>(
        unlit ? engine::ShaderType::Unlit : engine::ShaderType::Lit,
        std::string(EnumNames(shape)[static_cast<size_t>(shape)]) + names[i]);
    mat->SetMainColor(colors[i]);
    mat->SetFloat("_Smoothness", smoothness);
    if (i == kAccent && glow > 0)
      mat->SetColor("_EmissionColor",
                    {accentColor.r * glow, accentColor.g * glow, accentColor.b * glow, 1});
    if (decalable) mat->DeclareTexture("_DecalColorMap");
    out.push_back(std::move(mat));
  }
  return out;
}

void ToyModel::VisitFields(engine::FieldVisitor& v) {
  v.Field("shape", shape);
  v.Field("color", color);
  v.Field("accentColor", accentColor);
  v.Field("detailColor", detailColor);
  v.Field("smoothness", smoothness);
  v.Field("glow", glow);
  v.Field("withCap", withCap);
  v.Field("size", size);
  v.Field("decalable", decalable);
  v.Field("unlit", unlit);
}

namespace {
// Every toy of a kind wears the same mesh: a stage holds dozens and each copy is instantiated
// twice (the bot's stage), so building them once per shape keeps a level load short. Meshes are
// never edited in place (blend shape weights live on the renderer).
std::shared_ptr<engine::Mesh> SharedToyMesh(ToyShape shape, const Vec3& size, bool withCap) {
  using Key = std::tuple<ToyShape, float, float, float, bool>;
  static std::map<Key, std::shared_ptr<engine::Mesh>> cache;
  auto [it, inserted] = cache.try_emplace(Key{shape, size.x, size.y, size.z, withCap});
  if (inserted) it->second = ToyModel::BuildMesh(shape, size, withCap);
  return it->second;
}
}  // namespace

void ToyModel::Awake() {
  engine::Renderer* renderer = nullptr;
  std::shared_ptr<engine::Mesh> mesh;
  if (auto* skinned = GetComponent<engine::SkinnedMeshRenderer>()) {
    if (!skinned->sharedMesh) skinned->sharedMesh = SharedToyMesh(shape, size, withCap);
    renderer = skinned;
    mesh = skinned->sharedMesh;
  } else if (auto* filter = GetComponent<engine::MeshFilter>()) {
    if (!filter->sharedMesh) filter->sharedMesh = SharedToyMesh(shape, size, withCap);
    renderer = GetComponent<engine::MeshRenderer>();
    mesh = filter->sharedMesh;
  }
  if (!renderer) {
    engine::Log("GAMEPLAY: ToyModel on \"" + gameObject().name() +
                "\" has no renderer to build for");
    return;
  }
  if (renderer->sharedMaterials().empty())
    renderer->SetSharedMaterials(MakeMaterials(mesh->subMeshCount()));
}

// [SECTION] ToyAnimator
float ToyAnimator::Curve(float t) {
  t = m::Clamp01(t);
  // Out-back: a spring that overshoots by about a tenth and settles.
  constexpr float c1 = 1.70158f, c3 = c1 + 1;
  const float u = t - 1;
  return 1 + c3 * u * u * u + c1 * u * u;
}

void ToyAnimator::VisitFields(engine::FieldVisitor& v) {
  v.Field("animator", animator);
  v.Field("target", target);
  v.Field("state", state);
  v.Field("blendShape", blendShape);
  v.Field("weight", weight);
}

void ToyAnimator::LateUpdate() {
  const engine::Animator* a = animator.Get();
  engine::SkinnedMeshRenderer* r = target.Get();
  if (!a || !r) return;
  const engine::AnimStateInfo now = a->currentState();
  float w = now.IsName(state) ? Curve(now.Phase()) : 0.0f;
  if (a->IsInTransition() && a->nextState().IsName(state))
    w = Curve(a->nextState().Phase()) * a->transitionProgress();
  // Over 100 is past the modelled shape: the blend shape weight is clamped anyway, so the
  // overshoot lives in the weight below it.
  r->SetBlendShapeWeight(blendShape, std::min(100.0f, w * weight));
}

void RegisterToyModelComponents() {
  engine::RegisterComponent<ToyModel>("ToyModel");
  engine::RegisterComponent<ToyAnimator>("ToyAnimator");
}

}  // namespace tiptoe
