// Renderer components: meshes, skinned meshes, lines and particles.
#include <algorithm>
#include <cmath>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"
#include "engine/resources/resources.h"

namespace engine {

using render_internal::Renderers;

// [SECTION] Renderer
Renderer::Renderer(const Renderer& other)
    : Component(other),
      castShadows(other.castShadows),
      sortingOrder(other.sortingOrder),
      materials_(other.materials_),
      instanced_(other.instanced_) {
  // A copy of a renderer with its own materials gets its own copies too.
  if (instanced_)
    for (auto& m : materials_) m = std::make_shared<Material>(*m);
}

// Derived renderers call this before adding their own fields, so these two come first. Materials
// aren't visited here.
void Renderer::VisitFields(FieldVisitor& v) {
  v.Field("castShadows", castShadows);
  v.Field("sortingOrder", sortingOrder);
}

void Renderer::OnEnable() {
  Renderers().Add(this);
}
void Renderer::OnDisable() {
  Renderers().Remove(this);
}

// Null entries are squeezed out, so later materials move down a slot: {A, null, B} becomes {A, B}.
// Clearing instanced_ makes the next materials() call copy the new set before handing it out for
// editing.
void Renderer::SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
  std::erase(materials, nullptr);
  materials_ = std::move(materials);
  instanced_ = false;
}

// Returns null for an empty list and creates nothing, unlike material(), which adds a default.
std::shared_ptr<Material> Renderer::sharedMaterial() const {
  return materials_.empty() ? nullptr : materials_.front();
}

// Null empties the whole list, while a real material replaces slot 0 only and leaves the others in
// place. Since instanced_ is reset, the next materials() call copies every slot again, including
// those not replaced here.
void Renderer::SetSharedMaterial(std::shared_ptr<Material> material) {
  if (!material) {
    materials_.clear();
  } else if (materials_.empty()) {
    materials_.push_back(std::move(material));
  } else {
    materials_.front() = std::move(material);
  }
  instanced_ = false;
}

std::shared_ptr<Material> Renderer::MakeDefaultMaterial() const {
  return std::make_shared<Material>(ShaderType::Lit, "Default");
}

// Calling materials() first guarantees at least one entry and that it is this renderer's own copy,
// so front() exists and edits don't reach a shared material.
Material& Renderer::material() {
  materials();
  return *materials_.front();
}

// Copy on first access: an empty list gets the default material, then each entry is cloned once
// and instanced_ stops later calls from cloning again. The returned pointers don't own anything;
// they last only while materials_ keeps the same entries, so a later SetSharedMaterial can leave
// them dangling.
std::vector<Material*> Renderer::materials() {
  if (materials_.empty()) materials_.push_back(MakeDefaultMaterial());
  if (!instanced_) {
    for (auto& m : materials_) {
      m = std::make_shared<Material>(*m);
      m->name += " (Instance)";
    }
    instanced_ = true;
  }
  std::vector<Material*> out;
  for (auto& m : materials_) out.push_back(m.get());
  return out;
}

// [SECTION] MeshFilter / MeshRenderer
namespace {
// Builds each primitive on first request and hands the same mesh to every caller, so changing it
// in place would change all objects that use it. The mask keeps the index inside the 16 slots.
const std::shared_ptr<Mesh>& SharedPrimitive(PrimitiveType type) {
  static std::shared_ptr<Mesh> cache[16];
  auto& slot = cache[static_cast<size_t>(type) & 15];
  if (!slot) slot = MakePrimitive(type);
  return slot;
}
}  // namespace

void MeshFilter::VisitFields(FieldVisitor& v) {
  v.Field("primitive", primitive);
}

// An assigned sharedMesh wins over primitive; otherwise the shared primitive is looked up once and
// stored. The result is null when there is no mesh and primitive is None.
const std::shared_ptr<Mesh>& MeshFilter::mesh() {
  if (!sharedMesh && primitive != PrimitiveType::None) sharedMesh = SharedPrimitive(primitive);
  return sharedMesh;
}

// The first call swaps sharedMesh for a private copy of what mesh() returns, or for an empty mesh
// if that is null, so that edits don't alter the cached primitive. ownCopy_ then lets later calls
// return the same object.
Mesh& MeshFilter::EditableMesh() {
  if (!ownCopy_ || !sharedMesh) {
    sharedMesh = mesh() ? std::make_shared<Mesh>(*mesh()) : std::make_shared<Mesh>("Mesh");
    ownCopy_ = true;
  }
  return *sharedMesh;
}

MeshFilter::MeshFilter(const MeshFilter& other)
    : ComponentT<MeshFilter>(other),
      sharedMesh(other.sharedMesh),
      primitive(other.primitive),
      ownCopy_(other.ownCopy_) {
  // A mesh made private by EditableMesh is duplicated, so the two filters can be edited apart; a
  // mesh that is merely shared stays shared.
  if (ownCopy_ && sharedMesh) sharedMesh = std::make_shared<Mesh>(*sharedMesh);
}

void MeshRenderer::VisitFields(FieldVisitor& v) {
  Renderer::VisitFields(v);
  v.Field("shader", shader);
  v.Field("color", color);
}

// Shader and colour are read at the moment the material is made; changing these fields later
// doesn't alter a material that already exists.
std::shared_ptr<Material> MeshRenderer::MakeDefaultMaterial() const {
  auto m = std::make_shared<Material>(shader, "Default");
  m->SetColor("_Color", color);
  return m;
}

Bounds MeshRenderer::bounds() const {
  // This method is const and can't store the primitive as mesh() does, so it looks the primitive
  // up in the cache directly. With no filter or no mesh the result is a zero-size box at the
  // transform's position.
  const MeshFilter* f = GetComponent<MeshFilter>();
  const Mat4 m = transform().localToWorldMatrix();
  if (!f || !f->sharedMesh) {
    if (f && f->primitive != PrimitiveType::None)
      return SharedPrimitive(f->primitive)->bounds().Transformed(m);
    return {transform().position(), Vec3(0.0f)};
  }
  return f->sharedMesh->bounds().Transformed(m);
}

// [SECTION] SkinnedMeshRenderer
void SkinnedMeshRenderer::VisitFields(FieldVisitor& v) {
  Renderer::VisitFields(v);
  v.Field("bones", bones);
  v.Field("rootBone", rootBone);
  v.Field("blendShapeWeights", weights_);
}

// Weights are percentages from 0 to 100. A bad index is ignored and logged once per component;
// warned_ is shared with the overload that takes a name, so a warning from either silences both.
void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float weight) {
  const int count = sharedMesh ? sharedMesh->blendShapeCount() : 0;
  if (index < 0 || index >= count) {
    if (!warned_) {
      warned_ = true;
      Log("RENDER: '" + (HasGameObject() ? gameObject().name() : std::string("?")) +
          "': no blend shape " + std::to_string(index));
    }
    return;
  }
  // Storage grows only when a weight is first set, with zeros for the other shapes. Until then
  // weights_ may be shorter than the shape count, which the getter and BakeMesh both allow for.
  if (weights_.size() < static_cast<size_t>(count))
    weights_.resize(static_cast<size_t>(count), 0.0f);
  // NaN fails the comparison with itself and becomes 0, as clamp would let it through. Otherwise
  // 130 is stored as 100 and -5 as 0.
  weights_[static_cast<size_t>(index)] = weight == weight ? std::clamp(weight, 0.0f, 100.0f) : 0.0f;
}

bool SkinnedMeshRenderer::SetBlendShapeWeight(std::string_view name, float weight) {
  const int index = sharedMesh ? sharedMesh->GetBlendShapeIndex(name) : -1;
  if (index < 0) {
    if (!warned_) {
      warned_ = true;
      Log("RENDER: '" + (HasGameObject() ? gameObject().name() : std::string("?")) +
          "': no blend shape named '" + std::string(name) + "'");
    }
    return false;
  }
  SetBlendShapeWeight(index, weight);
  return true;
}

// Indices beyond the stored weights read as 0, which is also the value of a shape that was never
// set.
float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= weights_.size()) return 0.0f;
  return weights_[static_cast<size_t>(index)];
}

namespace {
// Depth first, parent before children, starting with t itself; if several objects share the name,
// the first one met wins.
Transform* FindDescendant(Transform& t, std::string_view name) {
  if (t.gameObject().name() == name) return &t;
  for (int i = 0; i < t.childCount(); ++i)
    if (Transform* found = FindDescendant(*t.GetChild(i), name)) return found;
  return nullptr;
}
}  // namespace

// The bones list is searched before the hierarchy under rootBone, so a listed bone beats another
// object with the same name. Empty bone slots are skipped.
Transform* SkinnedMeshRenderer::FindBone(std::string_view name) const {
  for (const auto& b : bones)
    if (b && b->gameObject().name() == name) return b.Get();
  if (Transform* root = rootBone.Get()) return FindDescendant(*root, name);
  return nullptr;
}

// Stores mesh-to-bone matrices for the pose as it is now, so BakeMesh yields the undeformed mesh
// until something moves. With the renderer at the origin and a bone at x = 2, the bind matrix
// shifts by -2; moving the bone to x = 3 then shifts its vertices by +1. The result goes into
// sharedMesh, so every renderer using that mesh sees it.
void SkinnedMeshRenderer::BindToCurrentPose() {
  if (!sharedMesh) return;
  const Mat4 meshToWorld = transform().localToWorldMatrix();
  std::vector<Mat4> poses;
  for (const auto& b : bones)
    poses.push_back(b ? b->worldToLocalMatrix() * meshToWorld : Mat4(1.0f));
  sharedMesh->SetBindposes(std::move(poses));
}

// Writes the deformed mesh in this renderer's local space: blend shapes first, then skinning, then
// unit normals. The order matters because shape deltas are added to the unposed vertices.
void SkinnedMeshRenderer::BakeMesh(Mesh& out) const {
  out.Clear();
  if (!sharedMesh) return;
  const Mesh& src = *sharedMesh;
  // The loops below index deltas, weights and bones without size checks of their own, so a mesh
  // that Validate() reports on leaves the output merely cleared.
  if (!src.Validate().empty()) return;
  std::vector<Vec3> v = src.vertices();
  std::vector<Vec3> n = src.normals();
  for (size_t s = 0; s < src.blendShapes().size() && s < weights_.size(); ++s) {
    // Percent to fraction: a weight of 50 adds half of each delta. Several active shapes add up.
    const float w = weights_[s] / 100.0f;
    if (w == 0) continue;
    const BlendShape& shape = src.blendShapes()[s];
    for (size_t i = 0; i < v.size(); ++i) v[i] += shape.deltaVertices[i] * w;
    if (!shape.deltaNormals.empty() && !n.empty())
      for (size_t i = 0; i < n.size(); ++i) n[i] += shape.deltaNormals[i] * w;
  }
  const auto& weights = src.boneWeights();
  const auto& binds = src.bindposes();
  if (!weights.empty() && !binds.empty()) {
    // Mesh space -> bone space at bind time -> world now -> this renderer's space.
    const Mat4 worldToMesh = transform().worldToLocalMatrix();
    // Identity is the fallback for a bind pose with no matching bone, so vertices tied to it keep
    // their mesh position.
    std::vector<Mat4> skin(binds.size(), Mat4(1.0f));
    for (size_t b = 0; b < binds.size(); ++b) {
      if (b < bones.size() && bones[b])
        skin[b] = worldToMesh * bones[b]->localToWorldMatrix() * binds[b];
    }
    for (size_t i = 0; i < v.size(); ++i) {
      const BoneWeight& bw = weights[i];
      Mat4 m(0.0f);
      float total = 0;
      for (int k = 0; k < 4; ++k) {
        if (bw.weight[k] == 0) continue;
        m += skin[static_cast<size_t>(bw.bone[k])] * bw.weight[k];
        total += bw.weight[k];
      }
      if (total <= 0) continue;  // unweighted vertices stay where the mesh puts them
      // Dividing by the sum keeps the blend from scaling the vertex when its weights don't add up
      // to 1: 0.5 and 0.3 give 0.8, and without this the vertex would be pulled towards the
      // origin.
      m /= total;
      v[i] = Vec3(m * Vec4(v[i], 1.0f));
      // The 3x3 part drops the translation, which must not affect a direction.
      if (i < n.size()) n[i] = glm::mat3(m) * n[i];
    }
  }
  // Shape deltas and bone matrices change the length of normals. A near-zero one becomes straight
  // up rather than being divided by zero.
  for (auto& nn : n) {
    const float l = glm::length(nn);
    nn = l > 1e-12f ? nn / l : Vec3(0, 1, 0);
  }
  out.name = src.name + " (Baked)";
  out.SetVertices(std::move(v));
  out.SetNormals(std::move(n));
  // UVs, colours and triangles are copied unchanged, which works because vertex i of the output is
  // still vertex i of the source.
  out.SetUV(src.uv());
  out.SetColors(src.colors());
  out.SetSubMeshCount(src.subMeshCount());
  for (int s = 0; s < src.subMeshCount(); ++s) out.SetTriangles(src.GetTriangles(s), s);
}

// Bakes the whole mesh to measure the current pose, so the cost grows with the vertex count on
// each call.
Bounds SkinnedMeshRenderer::bounds() const {
  Mesh baked;
  BakeMesh(baked);
  return baked.bounds().Transformed(transform().localToWorldMatrix());
}

// [SECTION] LineRenderer
void LineRenderer::VisitFields(FieldVisitor& v) {
  Renderer::VisitFields(v);
  v.Field("positions", positions);
  v.Field("startWidth", startWidth);
  v.Field("endWidth", endWidth);
  v.Field("startColor", startColor);
  v.Field("endColor", endColor);
  v.Field("useWorldSpace", useWorldSpace);
  v.Field("loop", loop);
}

std::shared_ptr<Material> LineRenderer::MakeDefaultMaterial() const {
  auto m = std::make_shared<Material>(ShaderType::Particle, "Line");
  m->renderMode = RenderMode::Transparent;
  m->cull = CullMode::Off;
  return m;
}

// Builds a flat ribbon with two vertices per point, spread sideways at right angles to both the
// line and the view. The result faces this camera only, so another camera or a moved one needs a
// new bake.
void LineRenderer::BakeMesh(Mesh& out, const Camera& camera) const {
  out.Clear();
  std::vector<Vec3> pts;
  pts.reserve(positions.size() + 1);
  for (const Vec3& p : positions) {
    const Vec3 w = useWorldSpace ? p : transform().TransformPoint(p);
    if (w == w) pts.push_back(w);  // drop NaN points
  }
  if (pts.size() < 2) return;
  // A loop needs three valid points. The first is repeated at the end, so three points become four
  // and the closing segment is built like the others.
  const bool closed = loop && pts.size() > 2;
  if (closed) pts.push_back(pts.front());
  const size_t count = pts.size();
  // Length along the line for widths, colours and u.
  std::vector<float> along(count, 0.0f);
  for (size_t i = 1; i < count; ++i) along[i] = along[i - 1] + glm::length(pts[i] - pts[i - 1]);
  const float total = along.back();
  const Vec3 camPos = camera.transform().position();
  const Vec3 camFwd = camera.transform().forward();

  std::vector<Vec3> v, n;
  std::vector<Vec2> uv;
  std::vector<Color> col;
  for (size_t i = 0; i < count; ++i) {
    Vec3 tangent;
    if (closed && (i == 0 || i == count - 1)) {
      // Both copies of the seam point use the neighbours on either side of it, so the ribbon's two
      // ends get the same edges and meet without a gap. With four entries this is pts[1] - pts[2].
      tangent = pts[1] - pts[count - 2];
    } else {
      // Inner points take the direction from the previous to the next point, which smooths
      // corners; the end points use their single segment.
      tangent = pts[std::min(i + 1, count - 1)] - pts[i == 0 ? 0 : i - 1];
    }
    if (glm::length(tangent) < 1e-9f) tangent = Vec3(1, 0, 0);
    const Vec3 view = camera.orthographic ? camFwd : pts[i] - camPos;
    Vec3 side = glm::cross(tangent, view);
    // A line running straight at the camera has no sideways direction, so the camera's up axis is
    // tried, then a fixed axis, before normalize could divide by zero.
    if (glm::length(side) < 1e-9f) side = glm::cross(tangent, camera.transform().up());
    if (glm::length(side) < 1e-9f) side = Vec3(0, 1, 0);
    side = glm::normalize(side);
    // Points at distances 0, 1 and 4 get t = 0, 0.25 and 1, so widths from 2 to 4 give 2.5 in the
    // middle. If all points coincide, the index is used instead of dividing by zero.
    const float t = total > 0 ? along[i] / total : static_cast<float>(i) / (count - 1);
    const float width = math::LerpUnclamped(startWidth, endWidth, t);
    const Color c = math::LerpUnclamped(startColor, endColor, t);
    const Vec3 towardsCamera = camera.orthographic ? -camFwd : glm::normalize(camPos - pts[i]);
    // The -0.5 side is pushed first, so point i owns vertices 2i (v = 0) and 2i + 1 (v = 1); the
    // index code below relies on this.
    for (float s : {-0.5f, 0.5f}) {
      v.push_back(pts[i] + side * (width * s));
      n.push_back(towardsCamera);
      uv.push_back({t, s < 0 ? 0.0f : 1.0f});
      col.push_back(c);
    }
  }
  std::vector<uint32_t> tris;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    // Segment 1 uses vertices 2 to 5, as triangles (2, 4, 3) and (3, 4, 5) before the winding
    // check.
    const uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    for (std::array<uint32_t, 3> tri :
         {std::array<uint32_t, 3>{a, c, b}, std::array<uint32_t, 3>{b, c, d}}) {
      // Keep each triangle's front towards the camera.
      const Vec3 f = glm::cross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]);
      if (glm::dot(f, n[tri[0]]) < 0) std::swap(tri[1], tri[2]);
      tris.insert(tris.end(), tri.begin(), tri.end());
    }
  }
  // The camera maths ran in world space, so a local-space line is converted back here. A
  // world-space line stays in world coordinates.
  if (!useWorldSpace) {
    const Mat4 toLocal = transform().worldToLocalMatrix();
    for (auto& p : v) p = Vec3(toLocal * Vec4(p, 1.0f));
    for (auto& nn : n) nn = glm::normalize(transform().InverseTransformDirection(nn));
  }
  out.name = "Line";
  out.SetVertices(std::move(v));
  out.SetNormals(std::move(n));
  out.SetUV(std::move(uv));
  out.SetColors(std::move(col));
  out.SetTriangles(std::move(tris));
}

Bounds LineRenderer::bounds() const {
  if (positions.empty()) return {transform().position(), Vec3(0.0f)};
  // Starting from the first point rather than a default box keeps the world origin out of the
  // result.
  Bounds b{useWorldSpace ? positions[0] : transform().TransformPoint(positions[0]), Vec3(0.0f)};
  for (const Vec3& p : positions) b.Encapsulate(useWorldSpace ? p : transform().TransformPoint(p));
  // The ribbon's side direction depends on the camera, so half the larger width is added on every
  // axis: widths 0.2 and 0.6 add 0.3.
  b.extents += Vec3(std::max(startWidth, endWidth) * 0.5f);
  return b;
}

// [SECTION] ParticleRenderer
void ParticleRenderer::VisitFields(FieldVisitor& v) {
  Renderer::VisitFields(v);
}

namespace render_internal {
// Each call makes a new material, so callers can change theirs separately, but the disc texture is
// shared.
std::shared_ptr<Material> DefaultParticleMaterial() {
  auto m = std::make_shared<Material>(ShaderType::Particle, "Particle");
  m->renderMode = RenderMode::Transparent;
  m->cull = CullMode::Off;
  m->SetTexture("_MainTex", SoftDiscTexture());
  return m;
}
}  // namespace render_internal

std::shared_ptr<Material> ParticleRenderer::MakeDefaultMaterial() const {
  return render_internal::DefaultParticleMaterial();
}

Bounds ParticleRenderer::bounds() const {
  return {transform().position(), Vec3(0.0f)};
}

// [SECTION] Helpers
GameObject& CreatePrimitive(PrimitiveType type, std::string name) {
  // An empty name falls back to the enum's own name for the type.
  if (name.empty()) name = std::string(EnumNames(type)[static_cast<size_t>(type)]);
  GameObject& go = GameObject::Create(std::move(name));
  // Objects made here share one mesh per type; EditableMesh gives an object its own before it is
  // changed.
  go.AddComponent<MeshFilter>().sharedMesh = SharedPrimitive(type);
  go.AddComponent<MeshRenderer>();
  return go;
}

void RegisterRenderComponents() {
  RegisterComponent<Camera>("Camera");
  RegisterComponent<Light>("Light");
  RegisterComponent<MeshFilter>("MeshFilter");
  RegisterComponent<MeshRenderer>("MeshRenderer");
  RegisterComponent<SkinnedMeshRenderer>("SkinnedMeshRenderer");
  RegisterComponent<LineRenderer>("LineRenderer");
  RegisterComponent<ParticleRenderer>("ParticleRenderer");
}

}  // namespace engine
