// Meshes and the procedural primitives.
#include <algorithm>
#include <cmath>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"

namespace engine {

// [SECTION] Mesh
Mesh::Mesh(const Mesh& other)
    : name(other.name),
      vertices_(other.vertices_),
      normals_(other.normals_),
      uv_(other.uv_),
      colors_(other.colors_),
      subMeshes_(other.subMeshes_),
      boneWeights_(other.boneWeights_),
      bindposes_(other.bindposes_),
      blendShapes_(other.blendShapes_),
      bounds_(other.bounds_) {}

Mesh& Mesh::operator=(const Mesh& other) {
  if (this == &other) return *this;
  // Exceeds both versions: 3 and 7 give 8. Copying the other version alone could repeat a number
  // already seen for this mesh.
  const uint64_t v = std::max(version_, other.version_) + 1;  // never look unchanged to the GPU
  name = other.name;
  vertices_ = other.vertices_;
  normals_ = other.normals_;
  uv_ = other.uv_;
  colors_ = other.colors_;
  subMeshes_ = other.subMeshes_;
  boneWeights_ = other.boneWeights_;
  bindposes_ = other.bindposes_;
  blendShapes_ = other.blendShapes_;
  bounds_ = other.bounds_;
  version_ = v;
  return *this;
}

Mesh::~Mesh() {
  // Runs before the members are destroyed, so the mesh data still exists during the call.
  render_internal::ResourceDestroyed(this);
}

// Bounds follow the vertices at once, but the other arrays keep their length. The setters check no
// lengths, so arrays can be replaced one at a time; call Validate when all are set.
void Mesh::SetVertices(std::vector<Vec3> v) {
  vertices_ = std::move(v);
  RecalculateBounds();
  Touch();
}
void Mesh::SetNormals(std::vector<Vec3> n) {
  normals_ = std::move(n);
  Touch();
}
void Mesh::SetUV(std::vector<Vec2> uv) {
  uv_ = std::move(uv);
  Touch();
}
void Mesh::SetColors(std::vector<Color> c) {
  colors_ = std::move(c);
  Touch();
}

void Mesh::SetSubMeshCount(int count) {
  // At least one sub-mesh remains. Shrinking discards the triangles of the removed ones, growing
  // adds empty ones.
  subMeshes_.resize(static_cast<size_t>(std::max(count, 1)));
  Touch();
}

const std::vector<uint32_t>& Mesh::GetTriangles(int subMesh) const {
  // A static empty list lets a bad index still return a valid reference. A reference to a real
  // list may dangle once the sub-mesh count changes.
  static const std::vector<uint32_t> none;
  if (subMesh < 0 || subMesh >= subMeshCount()) return none;
  return subMeshes_[static_cast<size_t>(subMesh)];
}

void Mesh::SetTriangles(std::vector<uint32_t> triangles, int subMesh) {
  // Checked before the casts below, which would turn a negative index into a huge size.
  if (subMesh < 0) {
    Log("RENDER: mesh '" + name + "': negative sub-mesh index ignored");
    return;
  }
  // Grows on demand: index 3 on a mesh with one sub-mesh makes four, with 1 and 2 empty.
  if (subMesh >= subMeshCount()) subMeshes_.resize(static_cast<size_t>(subMesh) + 1);
  subMeshes_[static_cast<size_t>(subMesh)] = std::move(triangles);
  Touch();
}

int Mesh::triangleCount() const {
  size_t n = 0;
  // Divides per sub-mesh, so leftovers never combine: sizes 7 and 5 give 2 + 1 = 3 triangles, not
  // 4.
  for (const auto& s : subMeshes_) n += s.size() / 3;
  return static_cast<int>(n);
}

void Mesh::Clear() {
  // The assignment below overwrites both name and version, so they are saved first. The version
  // still has to rise, or the emptied mesh could pass for the old one.
  const uint64_t v = version_;
  std::string keep = std::move(name);
  *this = Mesh();
  name = std::move(keep);
  version_ = v + 1;
}

void Mesh::SetBoneWeights(std::vector<BoneWeight> w) {
  boneWeights_ = std::move(w);
  Touch();
}
void Mesh::SetBindposes(std::vector<Mat4> b) {
  bindposes_ = std::move(b);
  Touch();
}

// Exact, case-sensitive match; -1 when there is none.
int Mesh::GetBlendShapeIndex(std::string_view shape) const {
  for (size_t i = 0; i < blendShapes_.size(); ++i)
    if (blendShapes_[i].name == shape) return static_cast<int>(i);
  return -1;
}

void Mesh::AddBlendShape(BlendShape shape) {
  // Names stay unique because shapes are looked up by name. New shapes go to the end, so existing
  // indices keep their meaning.
  if (GetBlendShapeIndex(shape.name) >= 0) {
    Log("RENDER: mesh '" + name + "': blend shape '" + shape.name + "' already exists");
    return;
  }
  blendShapes_.push_back(std::move(shape));
  Touch();
}

void Mesh::ClearBlendShapes() {
  blendShapes_.clear();
  Touch();
}

void Mesh::RecalculateNormals() {
  // Sums face normals per vertex, so triangles that share a vertex are smoothed together; a hard
  // edge needs duplicate vertices.
  std::vector<Vec3> n(vertices_.size(), Vec3(0.0f));
  const size_t count = vertices_.size();
  for (const auto& tris : subMeshes_) {
    // The bound skips one or two leftover indices and also copes with an empty list.
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
      // Indices may have been set before their vertices, so a triangle pointing past the end is
      // left out instead of read.
      if (a >= count || b >= count || c >= count) continue;
      // Clockwise from the front in a left-handed world: this cross product points out.
      const Vec3 f = glm::cross(vertices_[b] - vertices_[a], vertices_[c] - vertices_[a]);
      // f is not normalised: its length is twice the triangle's area, so larger faces weigh more.
      n[a] += f;
      n[b] += f;
      n[c] += f;
    }
  }
  for (auto& v : n) {
    const float len = glm::length(v);
    // Vertices with no usable face, or whose faces cancel out, get an up vector instead of a
    // division by almost zero.
    v = len > 1e-12f ? v / len : Vec3(0, 1, 0);
  }
  normals_ = std::move(n);
  Touch();
}

void Mesh::RecalculateBounds() {
  if (vertices_.empty()) {
    bounds_ = {};
    return;
  }
  // Starts from the first vertex, not from zero, which would pull the origin into the box.
  Vec3 mn = vertices_[0], mx = vertices_[0];
  for (const Vec3& v : vertices_) {
    mn = glm::min(mn, v);
    mx = glm::max(mx, v);
  }
  bounds_ = Bounds::FromMinMax(mn, mx);
}

// Reports the first problem found as text; an empty string means that the checks passed.
std::string Mesh::Validate() const {
  const size_t n = vertices_.size();
  // These arrays are optional, so empty is fine; otherwise there must be one entry per vertex.
  auto sized = [n](size_t s) { return s == 0 || s == n; };
  if (!sized(normals_.size())) return "normals do not match the vertices";
  if (!sized(uv_.size())) return "UVs do not match the vertices";
  if (!sized(colors_.size())) return "colours do not match the vertices";
  if (!sized(boneWeights_.size())) return "bone weights do not match the vertices";
  for (size_t s = 0; s < subMeshes_.size(); ++s) {
    const auto& tris = subMeshes_[s];
    if (tris.size() % 3 != 0) return "sub-mesh " + std::to_string(s) + " is not a triangle list";
    for (uint32_t i : tris)
      if (i >= n) return "sub-mesh " + std::to_string(s) + " indexes past the vertices";
  }
  for (const auto& bw : boneWeights_) {
    for (int k = 0; k < 4; ++k) {
      // Bones are checked only where the weight is not zero, so unused slots may hold any index.
      if (bw.weight[k] != 0 &&
          (bw.bone[k] < 0 || static_cast<size_t>(bw.bone[k]) >= bindposes_.size())) {
        return "a bone weight names a bone without a bind pose";
      }
    }
  }
  for (const auto& s : blendShapes_) {
    // Vertex deltas are required for every vertex, while normal deltas may be left out.
    if (s.deltaVertices.size() != n)
      return "blend shape '" + s.name + "' does not match the vertices";
    if (!sized(s.deltaNormals.size())) return "blend shape '" + s.name + "' normals do not match";
  }
  return {};
}

// [SECTION] Primitives
namespace primitives {
namespace {

// Collects a shape for the generators. Add grows v, n and uv together, so one index fits all
// three, and t holds triangle indices. Add vertices first, then triangles, and call Build once at
// the end, as it moves the arrays out.
struct Builder {
  std::vector<Vec3> v, n;
  std::vector<Vec2> uv;
  std::vector<uint32_t> t;

  uint32_t Add(const Vec3& p, const Vec3& normal, const Vec2& texcoord) {
    v.push_back(p);
    n.push_back(normal);
    uv.push_back(texcoord);
    return static_cast<uint32_t>(v.size() - 1);
  }
  // A quad a-b-c-d around its rim; the winding is fixed up by Orient().
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Two triangles that share the diagonal a-c.
    t.insert(t.end(), {a, b, c, a, c, d});
  }
  // A grid of (cols+1) x (rows+1) vertices starting at `first`, row-major.
  void Grid(uint32_t first, int cols, int rows) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const uint32_t i = first + static_cast<uint32_t>(r * (cols + 1) + c);
        // Each row is cols + 1 long, so the vertex above i is i + cols + 1. With cols = 2 the
        // first cell is 0, 1, 4, 3.
        Quad(i, i + 1, i + static_cast<uint32_t>(cols) + 2, i + static_cast<uint32_t>(cols) + 1);
      }
  }
  // Makes every triangle clockwise seen from the side its vertex normals point to, so that
  // the generators need not care about their loop directions.
  void Orient() {
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
      const Vec3& a = v[t[i]];
      const Vec3 f = glm::cross(v[t[i + 1]] - a, v[t[i + 2]] - a);
      // The sum is enough, as only the sign of the dot product counts.
      const Vec3 avg = n[t[i]] + n[t[i + 1]] + n[t[i + 2]];
      // Swapping two corners reverses the winding. Triangles without area give 0 and stay as they
      // are.
      if (glm::dot(f, avg) < 0) std::swap(t[i + 1], t[i + 2]);
    }
  }
  std::shared_ptr<Mesh> Build(std::string name) {
    // Must run before the moves below, since it reads v and n. SetVertices then computes the
    // bounds.
    Orient();
    auto m = std::make_shared<Mesh>(std::move(name));
    m->SetVertices(std::move(v));
    m->SetNormals(std::move(n));
    m->SetUV(std::move(uv));
    m->SetTriangles(std::move(t));
    return m;
  }
};

constexpr float kTau = 2.0f * kPi;

Vec3 SafeNormal(const Vec3& p) {
  const float l = glm::length(p);
  // A vector too short to have a direction becomes up.
  return l > 1e-9f ? p / l : Vec3(0, 1, 0);
}

// The six faces of a cube: normal, and two in-face axes.
struct Face {
  Vec3 normal, u, v;
};
// u and v lie in the face, and v points up on the four side faces, so textures stand upright
// there.
constexpr Face kFaces[6] = {
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
    {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
};

}  // namespace

std::shared_ptr<Mesh> Box(const Vec3& size) {
  Builder b;
  // A negative size gives the same box as a positive one.
  const Vec3 h = glm::abs(size) * 0.5f;
  for (const Face& f : kFaces) {
    // Each face has its own four vertices, 24 in all, because corners shared between faces could
    // not keep flat normals.
    const uint32_t first = static_cast<uint32_t>(b.v.size());
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 1; ++i) {
        // Maps i and j from 0, 1 to -1, +1 and then scales. For size (2,4,6) the first corner of
        // the +x face is (1,-1,-1) * (1,2,3) = (1,-2,-3).
        const Vec3 p = (f.normal + f.u * (i * 2.0f - 1) + f.v * (j * 2.0f - 1)) * h;
        b.Add(p, f.normal, {static_cast<float>(i), static_cast<float>(j)});
      }
    b.Grid(first, 1, 1);
  }
  return b.Build("Box");
}

std::shared_ptr<Mesh> RoundedBox(const Vec3& size, float radius, int segments) {
  const Vec3 h = glm::abs(size) * 0.5f;
  // At most half the shortest side, so the rounded zones of opposite edges cannot overlap.
  const float r = std::clamp(radius, 0.0f, std::min({h.x, h.y, h.z}));
  segments = std::clamp(segments, 1, 32);
  // Without a radius the offsets below would have no length and thus no normal. This also covers a
  // box with a zero side, so hu and hv are above 0 further on.
  if (r <= 0) return Box(size);
  // Per axis: the rounded zone in `segments` steps, one flat span, the other rounded zone.
  auto coords = [&](float half) {
    std::vector<float> c;
    // With half = 1, r = 0.25 and two segments the values are -1, -0.875, -0.75, 0.75, 0.875, 1;
    // the gap in the middle is the flat span.
    for (int i = 0; i <= segments; ++i) c.push_back(-half + r * i / segments);
    for (int i = 0; i <= segments; ++i) c.push_back(half - r + r * i / segments);
    return c;
  };
  Builder b;
  for (const Face& f : kFaces) {
    // The dot product picks the half size along that axis, and abs drops the axis sign.
    const float hu = std::abs(glm::dot(f.u, h)), hv = std::abs(glm::dot(f.v, h));
    const float hn = std::abs(glm::dot(f.normal, h));
    const auto cu = coords(hu), cv = coords(hv);
    const uint32_t first = static_cast<uint32_t>(b.v.size());
    for (float y : cv)
      for (float x : cu) {
        const Vec3 onCube = f.normal * hn + f.u * x + f.v * y;
        // The nearest point of a core box that is smaller by r on every side. Every vertex ends up
        // r away from it, which gives flat faces, round edges and ball corners. For h = 1 and r =
        // 0.25, corner (1,1,1) has inner (0.75,0.75,0.75) and moves to about 0.894 on each axis.
        const Vec3 inner = glm::clamp(onCube, -(h - Vec3(r)), h - Vec3(r));
        const Vec3 nrm = SafeNormal(onCube - inner);
        // UVs come from the position before rounding, so they run evenly from 0 to 1 across the
        // face.
        b.Add(inner + nrm * r, nrm, {(x + hu) / (2 * hu), (y + hv) / (2 * hv)});
      }
    const int cols = static_cast<int>(cu.size()) - 1, rows = static_cast<int>(cv.size()) - 1;
    b.Grid(first, cols, rows);
  }
  return b.Build("RoundedBox");
}

std::shared_ptr<Mesh> Sphere(float radius, int segments, int rings) {
  segments = std::clamp(segments, 3, 256);
  rings = std::clamp(rings, 2, 256);
  Builder b;
  for (int r = 0; r <= rings; ++r) {
    const float phi = kPi * r / rings;  // 0 at the top
    // The last column repeats the first position with u = 1 instead of 0; without it the whole
    // texture would run backwards across the final strip.
    for (int s = 0; s <= segments; ++s) {
      const float theta = kTau * s / segments;
      // At the poles sin(phi) is about 0, so a whole row meets in one point while each vertex
      // keeps its own u.
      const Vec3 n(std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta));
      b.Add(n * radius, n,
            {static_cast<float>(s) / segments, 1.0f - static_cast<float>(r) / rings});
    }
  }
  b.Grid(0, segments, rings);
  return b.Build("Sphere");
}

std::shared_ptr<Mesh> Capsule(float radius, float height, int segments, int rings) {
  segments = std::clamp(segments, 3, 256);
  rings = std::clamp(rings, 1, 128);
  radius = std::max(radius, 0.0f);
  // height includes both caps: radius 1 and height 4 leave half = 1. If height is less than twice
  // the radius, the result is a plain sphere.
  const float half = std::max(height * 0.5f - radius, 0.0f);  // half the straight part
  // The real overall height, used to spread v evenly from bottom to top.
  const float total = 2 * (half + radius);
  Builder b;
  // Rows: top hemisphere (rings + 1 rows), then bottom hemisphere (rings + 1 rows).
  int rows = 0;
  for (int hemi = 0; hemi < 2; ++hemi) {
    for (int r = 0; r <= rings; ++r) {
      // Both halves contain the equator row, once at +half and once at -half. The grid strip
      // between those two rows forms the straight wall.
      const float phi =
          hemi == 0 ? (kPi * 0.5f) * r / rings : kPi * 0.5f + (kPi * 0.5f) * r / rings;
      const float yOff = hemi == 0 ? half : -half;
      for (int s = 0; s <= segments; ++s) {
        const float theta = kTau * s / segments;
        const Vec3 n(std::sin(phi) * std::cos(theta), std::cos(phi),
                     std::sin(phi) * std::sin(theta));
        const Vec3 p = n * radius + Vec3(0, yOff, 0);
        b.Add(p, n,
              {static_cast<float>(s) / segments, total > 0 ? (p.y + total * 0.5f) / total : 0});
      }
      ++rows;
    }
  }
  // One strip fewer than rows; all rows have segments + 1 vertices, as Grid requires.
  b.Grid(0, segments, rows - 1);
  return b.Build("Capsule");
}

namespace {
// A disc cap at height y facing `up` (+1 or -1).
void Cap(Builder& b, float radius, float y, float up, int segments) {
  // Caps get their own vertices, since their normals differ from those of the side at the same
  // rim.
  const uint32_t centre = b.Add({0, y, 0}, {0, up, 0}, {0.5f, 0.5f});
  for (int s = 0; s <= segments; ++s) {
    const float th = kTau * s / segments;
    b.Add({std::cos(th) * radius, y, std::sin(th) * radius}, {0, up, 0},
          {0.5f + 0.5f * std::cos(th), 0.5f + 0.5f * std::sin(th)});
  }
  for (int s = 0; s < segments; ++s) {
    // The rim starts right after the centre vertex. The order is the same for both directions, and
    // Orient later flips the triangles of one of them.
    const uint32_t a = centre + 1 + static_cast<uint32_t>(s);
    b.t.insert(b.t.end(), {centre, a, a + 1});
  }
}
}  // namespace

std::shared_ptr<Mesh> Cylinder(float radius, float height, int segments) {
  segments = std::clamp(segments, 3, 256);
  const float h = height * 0.5f;
  Builder b;
  for (int row = 0; row <= 1; ++row)
    for (int s = 0; s <= segments; ++s) {
      const float th = kTau * s / segments;
      const Vec3 n(std::cos(th), 0, std::sin(th));
      b.Add(n * radius + Vec3(0, row ? h : -h, 0), n,
            {static_cast<float>(s) / segments, static_cast<float>(row)});
    }
  // The side must be added before the caps, because this grid starts at vertex 0.
  b.Grid(0, segments, 1);
  Cap(b, radius, h, 1, segments);
  Cap(b, radius, -h, -1, segments);
  return b.Build("Cylinder");
}

std::shared_ptr<Mesh> Cone(float radius, float height, int segments) {
  segments = std::clamp(segments, 3, 256);
  const float h = height * 0.5f;
  // The y part of the side normal before normalising. With radius 1 and height 2 it is 0.5, and
  // (1, 0.5) is perpendicular to the side line (-1, 2). A height of zero would divide by zero.
  const float slope = height != 0 ? radius / height : 0;
  Builder b;
  // Each side triangle has its own apex vertex so the normals stay smooth around.
  for (int s = 0; s < segments; ++s) {
    // The apex normal uses the middle angle tm, while the base corners use t0 and t1, so
    // neighbouring triangles agree along their shared edge.
    const float t0 = kTau * s / segments, t1 = kTau * (s + 1) / segments, tm = (t0 + t1) * 0.5f;
    auto normal = [&](float th) { return SafeNormal({std::cos(th), slope, std::sin(th)}); };
    const uint32_t a = b.Add({std::cos(t0) * radius, -h, std::sin(t0) * radius}, normal(t0),
                             {static_cast<float>(s) / segments, 0});
    const uint32_t c = b.Add({std::cos(t1) * radius, -h, std::sin(t1) * radius}, normal(t1),
                             {static_cast<float>(s + 1) / segments, 0});
    const uint32_t apex = b.Add({0, h, 0}, normal(tm), {(s + 0.5f) / segments, 1});
    b.t.insert(b.t.end(), {a, apex, c});
  }
  // Only the base needs a cap, as the sides meet at the apex.
  Cap(b, radius, -h, -1, segments);
  return b.Build("Cone");
}

std::shared_ptr<Mesh> Plane(float width, float depth, int subdivisions) {
  subdivisions = std::clamp(subdivisions, 1, 512);
  Builder b;
  for (int z = 0; z <= subdivisions; ++z)
    for (int x = 0; x <= subdivisions; ++x) {
      // Both run from 0 to 1 and serve as UVs; subtracting 0.5 centres the plane on the origin.
      // Two subdivisions give 9 vertices and 8 triangles.
      const float u = static_cast<float>(x) / subdivisions,
                  v = static_cast<float>(z) / subdivisions;
      b.Add({(u - 0.5f) * width, 0, (v - 0.5f) * depth}, {0, 1, 0}, {u, v});
    }
  b.Grid(0, subdivisions, subdivisions);
  return b.Build("Plane");
}

// Stands upright in the x-y plane and faces -z, towards a viewer who looks along +z.
std::shared_ptr<Mesh> Quad(float width, float height) {
  Builder b;
  for (int y = 0; y <= 1; ++y)
    for (int x = 0; x <= 1; ++x)
      b.Add({(x - 0.5f) * width, (y - 0.5f) * height, 0}, {0, 0, -1},
            {static_cast<float>(x), static_cast<float>(y)});
  b.Grid(0, 1, 1);
  return b.Build("Quad");
}

std::shared_ptr<Mesh> Torus(float radius, float tube, int segments, int sides) {
  segments = std::clamp(segments, 3, 512);
  sides = std::clamp(sides, 3, 256);
  Builder b;
  for (int s = 0; s <= segments; ++s) {
    const float th = kTau * s / segments;
    const Vec3 ring(std::cos(th), 0, std::sin(th));
    for (int k = 0; k <= sides; ++k) {
      const float ph = kTau * k / sides;
      // Turns from straight outwards at ph = 0 to straight up at a quarter turn. radius reaches
      // the middle of the tube, so the outer edge lies at radius + tube.
      const Vec3 n = ring * std::cos(ph) + Vec3(0, std::sin(ph), 0);
      b.Add(ring * radius + n * tube, n,
            {static_cast<float>(s) / segments, static_cast<float>(k) / sides});
    }
  }
  // Each row is one section through the tube, so the columns are the sides and the rows are the
  // segments.
  b.Grid(0, sides, segments);
  return b.Build("Torus");
}

}  // namespace primitives

// Every call for a shape builds a new mesh with the default arguments, so a caller may change its
// copy. None gives null.
std::shared_ptr<Mesh> MakePrimitive(PrimitiveType type) {
  switch (type) {
    case PrimitiveType::None:
      return nullptr;
    case PrimitiveType::Box:
      return primitives::Box();
    case PrimitiveType::RoundedBox:
      return primitives::RoundedBox();
    case PrimitiveType::Sphere:
      return primitives::Sphere();
    case PrimitiveType::Capsule:
      return primitives::Capsule();
    case PrimitiveType::Cylinder:
      return primitives::Cylinder();
    case PrimitiveType::Cone:
      return primitives::Cone();
    case PrimitiveType::Plane:
      return primitives::Plane();
    case PrimitiveType::Quad:
      return primitives::Quad();
    case PrimitiveType::Torus:
      return primitives::Torus();
  }
  return nullptr;
}

std::span<const std::string_view> EnumNames(PrimitiveType) {
  // Lists the same shapes in the same order as the switch in MakePrimitive; a new shape needs an
  // entry in both.
  static constexpr std::string_view names[] = {"None",    "Box",      "RoundedBox", "Sphere",
                                               "Capsule", "Cylinder", "Cone",       "Plane",
                                               "Quad",    "Torus"};
  return names;
}

}  // namespace engine
