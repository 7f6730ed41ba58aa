// Voxel characters: generation, following the skinned mesh, body parts and hits, the mouse
// shooter, the batched drawing and the scripted shots.
//
// [SECTION] Index
//   Generator ... vertex and grid generation, trimming, clearing
//   Reader ...... sampling routine and eased interpolation
//   Character ... body parts by bone, hits
//   Shooter ..... TestShot
//   Batch ....... VoxelBatch
//   Script ...... VoxelShotScript
#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

namespace tiptoe {

namespace {

using engine::Vec3;
using Voxel = VoxelMeshGenerator::Voxel;
using BodyType = VoxelCharacter::VoxelBodyType;

constexpr std::string_view kMeshTypeNames[] = {"meshRenderer", "Skinned"};
constexpr std::string_view kGenerationTypeNames[] = {"GridGeneration", "VertexGeneration"};
constexpr std::string_view kBodyTypeNames[] = {"none",     "LeftHand", "RightHand", "LeftLeg",
                                               "RightLeg", "Head",     "body"};

}  // namespace

std::span<const std::string_view> EnumNames(VoxelMeshGenerator::MeshType) {
  return kMeshTypeNames;
}
std::span<const std::string_view> EnumNames(VoxelMeshGenerator::VoxelGenerationType) {
  return kGenerationTypeNames;
}
std::span<const std::string_view> EnumNames(VoxelCharacter::VoxelBodyType) {
  return kBodyTypeNames;
}

// [SECTION] Generator
void VoxelMeshGenerator::VisitFields(engine::FieldVisitor& v) {
  v.Field("voxelTemplate", voxelTemplate);
  v.Field("voxelSize", voxelSize);
  v.Field("meshType", meshType);
  v.Field("inputSkinnedMesh", inputSkinnedMesh);
  v.Field("inputMesh", inputMesh);
  v.Field("vertsIndex", vertsIndex);
  v.Field("voxelsPositions", voxelsPositions);
  v.Field("generationType", generationType);
  v.Field("densityX", densityX);
  v.Field("densityY", densityY);
  v.Field("densityZ", densityZ);
  // The records are not template data, but a copy of a voxelised object must own its cubes.
  for (Voxel& voxel : voxels) v.Field("voxelObject", voxel.voxelObject);
}

engine::Transform* VoxelMeshGenerator::InputTransform() const {
  if (meshType == MeshType::Skinned) {
    engine::SkinnedMeshRenderer* skin = inputSkinnedMesh.Get();
    return skin ? &skin->transform() : nullptr;
  }
  engine::MeshFilter* filter = inputMesh.Get();
  return filter ? &filter->transform() : nullptr;
}

const engine::Mesh* VoxelMeshGenerator::SourceMesh(engine::Mesh& baked) const {
  if (meshType == MeshType::Skinned) {
    const engine::SkinnedMeshRenderer* skin = inputSkinnedMesh.Get();
    if (!skin || !skin->sharedMesh) {
      engine::Log("GAMEPLAY: voxels of \"" + gameObject().name() + "\": no skinned mesh to fill");
      return nullptr;
    }
    skin->BakeMesh(baked);
    return &baked;
  }
  engine::MeshFilter* filter = inputMesh.Get();
  const engine::Mesh* mesh = filter ? filter->mesh().get() : nullptr;
  if (!mesh) engine::Log("GAMEPLAY: voxels of \"" + gameObject().name() + "\": no mesh to fill");
  return mesh;
}

engine::GameObject* VoxelMeshGenerator::MakeVoxel(engine::Transform& parent,
                                                  const Vec3& worldPosition) {
  const engine::GameObject* tpl = voxelTemplate.Get();
  engine::GameObject* go = tpl ? engine::Instantiate(*tpl) : nullptr;
  if (!go) return nullptr;
  go->SetName("Voxel");
  go->transform().SetPosition(worldPosition);
  go->transform().SetRotation(engine::math::Identity());
  go->transform().SetLocalScale(Vec3(voxelSize));
  go->transform().SetParent(&parent, true);
  // The template may be kept inactive so that it never runs itself.
  go->SetActive(true);
  return go;
}

namespace {
// Hashes the bits: positions merge only when exactly equal (0 and -0 aside, which compare equal
// and are folded together here).
struct ExactHash {
  size_t operator()(const Vec3& p) const {
    size_t h = 0;
    for (int k = 0; k < 3; ++k) {
      const float f = p[k] == 0.0f ? 0.0f : p[k];
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      h = h * 1000003u ^ bits;
    }
    return h;
  }
};

engine::Bounds VoxelBounds(const engine::GameObject& go, float size) {
  if (const engine::Renderer* r = go.GetComponent<engine::Renderer>()) return r->bounds();
  return {go.transform().position(), Vec3(size * 0.5f)};
}
}  // namespace

void VoxelMeshGenerator::GenerateVertexVoxels() {
  ClearVoxels();
  engine::Mesh baked;
  const engine::Mesh* mesh = SourceMesh(baked);
  engine::Transform* t = InputTransform();
  vertsIndex.clear();
  if (!mesh || !t) return;
  if (!voxelTemplate) {
    engine::Log("GAMEPLAY: voxels of \"" + gameObject().name() + "\": no voxel template");
    return;
  }
  const engine::Mat4 toWorld = t->localToWorldMatrix();
  const std::vector<Vec3>& verts = mesh->vertices();
  voxels.reserve(verts.size());
  // voxelsPositions, searchable: a dense mesh has tens of thousands of vertices.
  std::unordered_set<Vec3, ExactHash> used;
  for (size_t i = 0; i < verts.size(); ++i) {
    const Vec3 p = Vec3(toWorld * engine::Vec4(verts[i], 1.0f));
    // Split normals and UV seams repeat a position; one voxel there is enough.
    if (!used.insert(p).second) continue;
    engine::GameObject* go = MakeVoxel(*t, p);
    if (!go) continue;
    voxels.push_back({go, VoxelBounds(*go, voxelSize), false, false});
    vertsIndex.push_back(static_cast<int>(i));
    voxelsPositions.push_back(p);
  }
  engine::Log("GAMEPLAY: voxels count: " + std::to_string(voxels.size()));
}

void VoxelMeshGenerator::GenerateVoxelsGrid() {
  if (densityX < 1 || densityY < 1 || densityZ < 1) {
    engine::Log("GAMEPLAY: voxels of \"" + gameObject().name() +
                "\": the grid needs densities of at least 1");
    return;
  }
  ClearVoxels();
  engine::Mesh baked;
  const engine::Mesh* source = SourceMesh(baked);
  engine::Transform* t = InputTransform();
  if (!source || !t) return;
  if (!voxelTemplate) {
    engine::Log("GAMEPLAY: voxels of \"" + gameObject().name() + "\": no voxel template");
    return;
  }
  // The bounds of a baked mesh are its own; a plain mesh may not have had them worked out.
  engine::Mesh withBounds;
  const engine::Mesh* mesh = source;
  if (source != &baked) {
    withBounds = *source;
    withBounds.RecalculateBounds();
    mesh = &withBounds;
  } else {
    baked.RecalculateBounds();
  }
  const Vec3 lo = mesh->bounds().min(), hi = mesh->bounds().max();
  const Vec3 s = t->localScale();
  const Vec3 origin = t->TransformPoint(lo);
  const Vec3 step((hi.x - lo.x) / static_cast<float>(densityX),
                  (hi.y - lo.y) / static_cast<float>(densityY),
                  (hi.z - lo.z) / static_cast<float>(densityZ));
  voxels.reserve(static_cast<size_t>(densityX + 1) * static_cast<size_t>(densityY + 1) *
                 static_cast<size_t>(densityZ + 1));
  for (int x = 0; x <= densityX; ++x)
    for (int y = 0; y <= densityY; ++y)
      for (int z = 0; z <= densityZ; ++z) {
        // Scaled by the input's scale but along the world axes, not turned with it.
        const Vec3 offset(s.x * (step.x * static_cast<float>(x)),
                          s.y * (step.y * static_cast<float>(y)),
                          s.z * (step.z * static_cast<float>(z)));
        engine::GameObject* go = MakeVoxel(*t, origin + offset);
        if (go) voxels.push_back({go, VoxelBounds(*go, voxelSize), false, false});
      }

  const std::vector<Vec3>& v = mesh->vertices();
  const std::vector<Vec3>& n = mesh->normals();
  for (int sub = 0; sub < mesh->subMeshCount(); ++sub) {
    const std::vector<uint32_t>& tris = mesh->GetTriangles(sub);
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const uint32_t a = tris[i], b = tris[i + 1], c = tris[i + 2];
      if (a >= v.size() || b >= v.size() || c >= v.size()) continue;
      Vec3 normal(0.0f);
      if (a < n.size() && b < n.size() && c < n.size()) normal = (n[a] + n[b] + n[c]) / 3.0f;
      triangles.push_back({normal, v[a], v[b], v[c]});
    }
  }
}

bool VoxelMeshGenerator::IsTriangleIntersectingVoxel(const engine::Bounds& box,
                                                     const Triangle& triangle) const {
  const engine::Transform* t = InputTransform();
  const engine::Mat4 toWorld = t ? t->localToWorldMatrix() : engine::Mat4(1.0f);
  Vec3 lo(0.0f), hi(0.0f);
  bool first = true;
  for (const Vec3& p : triangle.Vertices()) {
    const Vec3 w = Vec3(toWorld * engine::Vec4(p, 1.0f));
    lo = first ? w : glm::min(lo, w);
    hi = first ? w : glm::max(hi, w);
    first = false;
  }
  const Vec3 bmin = box.min(), bmax = box.max();
  return lo.x <= bmax.x && hi.x >= bmin.x && lo.y <= bmax.y && hi.y >= bmin.y &&
         lo.z <= bmax.z && hi.z >= bmin.z;
}

void VoxelMeshGenerator::CalculateVoxelsGridIntersections() {
  for (Voxel& voxel : voxels)
    for (const Triangle& triangle : triangles)
      if (IsTriangleIntersectingVoxel(voxel.voxelBounds, triangle)) {
        voxel.marked = true;
        break;
      }
  for (Voxel& voxel : voxels)
    if (!voxel.marked)
      if (engine::GameObject* go = voxel.voxelObject.Get()) engine::DestroyImmediate(go);
  std::erase_if(voxels, [](const Voxel& voxel) { return !voxel.voxelObject; });
}

void VoxelMeshGenerator::ClearVoxels() {
  if (!voxels.empty())
    for (Voxel& voxel : voxels)
      if (engine::GameObject* go = voxel.voxelObject.Get()) engine::DestroyImmediate(go);
  voxels.clear();
  triangles.clear();
  voxelsPositions.clear();
}

// [SECTION] Reader
void VoxelSkinnedReader::VisitFields(engine::FieldVisitor& v) {
  v.Field("refreshRate", refreshRate);
  v.Field("voxelMeshGenerator", voxelMeshGenerator);
  v.Field("skin", skin);
}

void VoxelSkinnedReader::Start() {
  if (!voxelMeshGenerator) voxelMeshGenerator = GetComponent<VoxelMeshGenerator>();
  VoxelMeshGenerator* gen = voxelMeshGenerator.Get();
  if (!gen) {
    engine::Log("GAMEPLAY: VoxelSkinnedReader on \"" + gameObject().name() +
                "\" has no voxel generator");
    return;
  }
  skin = gen->inputSkinnedMesh;
  if (const engine::SkinnedMeshRenderer* s = skin.Get(); s && s->sharedMesh) {
    bones = s->sharedMesh->boneWeights();
    bindPoses = s->sharedMesh->bindposes();
    bonesTransforms = s->bones;
  }
  voxelsInterpolationPosition.assign(gen->voxels.size(), Vec3(0.0f));
  voxelsPreviousPosition.assign(gen->voxels.size(), Vec3(0.0f));
  StartRoutine(Sampling());
}

engine::Routine VoxelSkinnedReader::Sampling() {
  syncTime = -1;
  voxelsPreviousPosition.assign(voxelsPreviousPosition.size(), Vec3(0.0f));
  if (!skin || !skin->sharedMesh) {
    engine::Log("GAMEPLAY: VoxelSkinnedReader on \"" + gameObject().name() +
                "\" has no skinned mesh to follow; the voxels stay");
    co_return;
  }
  // A period of 0 (or less) would sample every frame without ever easing.
  const float period = std::max(refreshRate, 1e-3f);
  Sample();
  for (;;) {
    co_await engine::NextFrame();
    // The voxels arrived at their targets in the frame the period ended; this one samples anew.
    if (syncTime >= 1) Sample();
    syncTime = std::min(1.0f, syncTime + engine::Time::UnscaledDeltaTime() / period);
  }
}

void VoxelSkinnedReader::Sample() {
  const engine::SkinnedMeshRenderer* s = skin.Get();
  VoxelMeshGenerator* gen = voxelMeshGenerator.Get();
  if (!s || !gen) return;
  if (!mesh) mesh = std::make_shared<engine::Mesh>("VoxelPose");
  s->BakeMesh(*mesh);
  vertices = mesh->vertices();
  const size_t n = gen->voxels.size();
  voxelsInterpolationPosition.resize(n, Vec3(0.0f));
  voxelsPreviousPosition.resize(n, Vec3(0.0f));
  for (size_t i = 0; i < n; ++i) {
    // A voxel without a source vertex (a grid's) keeps its place as its target.
    const engine::GameObject* go = gen->voxels[i].voxelObject.Get();
    const int v = i < gen->vertsIndex.size() ? gen->vertsIndex[i] : -1;
    if (v >= 0 && static_cast<size_t>(v) < vertices.size())
      voxelsInterpolationPosition[i] = vertices[static_cast<size_t>(v)];
    else if (go)
      voxelsInterpolationPosition[i] = go->transform().localPosition();
  }
  syncTime = 0;
  for (size_t i = 0; i < n; ++i)
    if (const engine::GameObject* go = gen->voxels[i].voxelObject.Get())
      voxelsPreviousPosition[i] = go->transform().localPosition();
  ++samples_;
}

void VoxelSkinnedReader::Interpolation() {
  if (syncTime < 0) return;
  VoxelMeshGenerator* gen = voxelMeshGenerator.Get();
  if (!gen) return;
  const float e = std::clamp(InterpolationEase.Evaluate(syncTime), 0.0f, 1.0f);
  const size_t n = std::min({gen->voxels.size(), voxelsPreviousPosition.size(),
                             voxelsInterpolationPosition.size()});
  for (size_t i = 0; i < n; ++i)
    if (engine::GameObject* go = gen->voxels[i].voxelObject.Get())
      go->transform().SetLocalPosition(
          voxelsPreviousPosition[i] +
          (voxelsInterpolationPosition[i] - voxelsPreviousPosition[i]) * e);
}

// [SECTION] Character
void VoxelCharacter::VisitFields(engine::FieldVisitor& v) {
  v.Field("voxelMeshGenerator", voxelMeshGenerator);
  for (VoxelBodyPart& part : voxelBodyParts) v.Field("bones", part.bones);
}

void VoxelCharacter::Awake() {
  for (VoxelBodyPart& part : voxelBodyParts)
    part.voxelsCount = static_cast<int>(part.voxelsIds.size());
  if (!voxelMeshGenerator) voxelMeshGenerator = GetComponent<VoxelMeshGenerator>();
}

void VoxelCharacter::AssignVoxelsToBodyParts() {
  voxelMeshGenerator = GetComponent<VoxelMeshGenerator>();
  const VoxelMeshGenerator* gen = voxelMeshGenerator.Get();
  const engine::SkinnedMeshRenderer* skin = gen ? gen->inputSkinnedMesh.Get() : nullptr;
  if (!skin || !skin->sharedMesh) {
    engine::Log("GAMEPLAY: VoxelCharacter on \"" + gameObject().name() +
                "\" has no skinned generator input; the body parts stay as they are");
    return;
  }
  const std::vector<engine::BoneWeight>& weights = skin->sharedMesh->boneWeights();
  // The dominant bone's name per voxel: the strictly largest weight, first one on ties.
  std::vector<const std::string*> dominant(gen->vertsIndex.size(), nullptr);
  for (size_t j = 0; j < gen->vertsIndex.size(); ++j) {
    const int v = gen->vertsIndex[j];
    if (v < 0 || static_cast<size_t>(v) >= weights.size()) continue;
    const engine::BoneWeight& w = weights[static_cast<size_t>(v)];
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (w.weight[static_cast<size_t>(k)] > w.weight[static_cast<size_t>(best)]) best = k;
    const int bone = w.bone[static_cast<size_t>(best)];
    if (bone < 0 || static_cast<size_t>(bone) >= skin->bones.size()) continue;
    if (const engine::Transform* t = skin->bones[static_cast<size_t>(bone)].Get())
      dominant[j] = &t->gameObject().name();
  }

  for (VoxelBodyPart& part : voxelBodyParts) {
    if (part.bones.empty()) {
      engine::Log(std::string("GAMEPLAY: Нету назначенных костей в части тела типа ") +
                  std::string(kBodyTypeNames[static_cast<size_t>(part.bodyType)]));
      continue;
    }
    part.voxelsIds.clear();
    for (size_t j = 0; j < dominant.size(); ++j) {
      if (!dominant[j]) continue;
      for (const engine::Ref<engine::Transform>& bone : part.bones)
        if (const engine::Transform* t = bone.Get(); t && t->gameObject().name() == *dominant[j])
          part.voxelsIds.push_back(static_cast<int>(j));
    }
  }
  // A part listing a bone twice took its voxels twice: one occurrence of each goes.
  for (VoxelBodyPart& part : voxelBodyParts) {
    std::vector<int> seen, repeated;
    for (int id : part.voxelsIds) {
      if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
        seen.push_back(id);
      } else if (std::find(repeated.begin(), repeated.end(), id) == repeated.end()) {
        repeated.push_back(id);
      }
    }
    for (int id : repeated) part.voxelsIds.erase(std::find(part.voxelsIds.begin(), part.voxelsIds.end(), id));
    part.voxelsCount = static_cast<int>(part.voxelsIds.size());
  }
}

void VoxelCharacter::HitVoxels(const Vec3& hitWorldPoint, float hitRadius) {
  VoxelMeshGenerator* gen = voxelMeshGenerator.Get();
  if (!gen || !(hitRadius > 0)) return;
  for (VoxelBodyPart& part : voxelBodyParts) {
    for (int id : part.voxelsIds) {
      if (id < 0 || static_cast<size_t>(id) >= gen->voxels.size()) continue;
      Voxel& voxel = gen->voxels[static_cast<size_t>(id)];
      const engine::GameObject* go = voxel.voxelObject.Get();
      if (!go || glm::distance(go->transform().position(), hitWorldPoint) >= hitRadius) continue;
      onVoxelDestroyed.Raise(voxel, hitWorldPoint);
      voxel.voxelObject = nullptr;
      voxel.disabled = true;
      --part.voxelsCount;
    }
    if (part.voxelsCount <= 0 && !part.isDestroyed) {
      part.isDestroyed = true;
      onVoxelBodyPartDestroyed.Raise(part.bodyType);
    }
  }
}

int VoxelCharacter::AttachedVoxels() const {
  const VoxelMeshGenerator* gen = voxelMeshGenerator.Get();
  if (!gen) return 0;
  return static_cast<int>(std::count_if(gen->voxels.begin(), gen->voxels.end(),
                                        [](const Voxel& v) { return !v.disabled && v.voxelObject; }));
}

int VoxelCharacter::PartsLeft() const {
  return static_cast<int>(std::count_if(voxelBodyParts.begin(), voxelBodyParts.end(),
                                        [](const VoxelBodyPart& p) { return !p.isDestroyed; }));
}

// [SECTION] Shooter
void TestShot::VisitFields(engine::FieldVisitor& v) {
  v.Field("camera", camera);
  v.Field("voxelCharacter", voxelCharacter);
  v.Field("debrisSeconds", debrisSeconds);
}

void TestShot::Start() {
  if (layerMask == 0) layerMask = engine::Layers::GetMask({"Player"});
  if (!camera) camera = engine::Camera::main();
  if (!voxelCharacter)
    if (engine::Scene* scene = gameObject().scene())
      for (engine::GameObject* root : scene->GetRootGameObjects())
        if (VoxelCharacter* c = root->GetComponentInChildren<VoxelCharacter>()) {
          voxelCharacter = c;
          break;
        }
  VoxelCharacter* c = voxelCharacter.Get();
  if (!c) {
    engine::Log("GAMEPLAY: TestShot finds no voxel character to shoot at");
    return;
  }
  c->onVoxelBodyPartDestroyed += engine::Callback<BodyType>::Bind(this, &TestShot::OnBodyPartDestroyed);
  c->onVoxelDestroyed += engine::Callback<const Voxel&, Vec3>::Bind(this, &TestShot::OnVoxelDestroyed);
  subscribed_ = c;
}

void TestShot::OnDestroy() {
  if (VoxelCharacter* c = subscribed_.Get()) {
    c->onVoxelBodyPartDestroyed -=
        engine::Callback<BodyType>::Bind(this, &TestShot::OnBodyPartDestroyed);
    c->onVoxelDestroyed -= engine::Callback<const Voxel&, Vec3>::Bind(this, &TestShot::OnVoxelDestroyed);
  }
}

void TestShot::OnBodyPartDestroyed(BodyType type) {
  engine::Log("GAMEPLAY: voxel body part destroyed: " +
              std::string(kBodyTypeNames[static_cast<size_t>(type)]));
}

void TestShot::OnVoxelDestroyed(const Voxel& voxel, Vec3 hitPoint) {
  engine::GameObject* cube = voxel.voxelObject.Get();
  if (!cube) return;
  cube->transform().SetParent(nullptr, true);
  if (auto* box = cube->GetComponent<engine::BoxCollider>()) box->SetEnabled(true);
  engine::Rigidbody* body = cube->GetComponent<engine::Rigidbody>();
  if (!body) body = &cube->AddComponent<engine::Rigidbody>();
  body->SetMass(0.05f);
  body->AddExplosionForce(kExplosionForce, hitPoint, kExplosionRadius, 0.0f,
                          engine::ForceMode::Impulse);
  // Debris is shown, not kept: a hundred shots must not leave thousands of bodies behind.
  if (debrisSeconds > 0) StartRoutine(DestroyLater(cube));
}

engine::Routine TestShot::DestroyLater(engine::Ref<engine::GameObject> cube) {
  co_await engine::WaitRealSeconds(debrisSeconds);
  if (engine::GameObject* go = cube.Get()) engine::Destroy(go);
}

bool TestShot::Shoot(engine::Vec2 screenPoint) {
  ++shots_;
  const engine::Camera* cam = camera.Get();
  if (!cam) return false;
  const engine::Ray ray = cam->ScreenPointToRay(screenPoint);
  engine::RaycastHit hit;
  if (!engine::Physics::Raycast(ray.origin, ray.direction, &hit, engine::Physics::kUnlimited,
                                layerMask, engine::QueryTriggers::Collide))
    return false;
  engine::Collider* collider = hit.collider.Get();
  VoxelCharacter* target = collider ? collider->GetComponentInParent<VoxelCharacter>() : nullptr;
  if (!target) return false;
  ++hits_;
  target->HitVoxels(hit.point, kHitRadius);
  return true;
}

void TestShot::Update() {
  if (!engine::Input::GetPointerDown()) return;
  const engine::Vec2 at = engine::Input::PointerPosition();
  for (const engine::Rect& r : ignoreRects)
    if (r.Contains(at)) return;
  Shoot(at);
}

// [SECTION] Batch
void VoxelBatch::VisitFields(engine::FieldVisitor& v) {
  v.Field("generator", generator);
  v.Field("character", character);
  v.Field("baseColor", baseColor);
  v.Field("partColors", partColors);
  v.Field("shadeJitter", shadeJitter);
}

void VoxelBatch::Awake() {
  engine::MeshFilter* filter = GetComponent<engine::MeshFilter>();
  if (!filter) filter = &gameObject().AddComponent<engine::MeshFilter>();
  engine::MeshRenderer* renderer = GetComponent<engine::MeshRenderer>();
  if (!renderer) renderer = &gameObject().AddComponent<engine::MeshRenderer>();
  // A shadow under the bounds of cubes flying across the floor would be one big smudge.
  renderer->castShadows = false;
  if (renderer->sharedMaterials().empty()) {
    auto material = std::make_shared<engine::Material>(engine::ShaderType::Lit, "Voxels");
    material->SetFloat("_Smoothness", 0.15f);
    renderer->SetSharedMaterial(std::move(material));
  }
  mesh_ = std::make_shared<engine::Mesh>("Voxels");
  filter->sharedMesh = mesh_;
}

void VoxelBatch::Start() { Collect(); }

void VoxelBatch::Collect() {
  cubes_.clear();
  const VoxelMeshGenerator* gen = generator.Get();
  if (!gen) return;
  std::vector<engine::Color> colors(gen->voxels.size(), baseColor);
  if (const VoxelCharacter* c = character.Get())
    for (const VoxelCharacter::VoxelBodyPart& part : c->voxelBodyParts) {
      const size_t type = static_cast<size_t>(part.bodyType);
      if (type >= partColors.size()) continue;
      for (int id : part.voxelsIds)
        if (id >= 0 && static_cast<size_t>(id) < colors.size())
          colors[static_cast<size_t>(id)] = partColors[type];
    }
  cubes_.reserve(gen->voxels.size());
  for (size_t i = 0; i < gen->voxels.size(); ++i) {
    engine::GameObject* go = gen->voxels[i].voxelObject.Get();
    if (!go) continue;
    // A fixed shade per cube (a hash of its id), so neighbours read apart and never flicker.
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    h ^= h >> 15;
    const float shade = 1.0f + shadeJitter * ((static_cast<float>(h % 1024) / 1023.0f) * 2 - 1);
    engine::Color c = colors[i];
    c.r = std::clamp(c.r * shade, 0.0f, 1.0f);
    c.g = std::clamp(c.g * shade, 0.0f, 1.0f);
    c.b = std::clamp(c.b * shade, 0.0f, 1.0f);
    cubes_.push_back({&go->transform(), c, 0});
  }
  cameraVersion_ = 0;
}

int VoxelBatch::cubeCount() const {
  return static_cast<int>(std::count_if(cubes_.begin(), cubes_.end(),
                                        [](const Cube& c) { return static_cast<bool>(c.transform); }));
}

bool VoxelBatch::Rebuild() {
  if (!mesh_) return false;
  const engine::Camera* cam = engine::Camera::main();
  const uint64_t camVersion = cam ? cam->transform().worldVersion() : 0;
  bool changed = camVersion != cameraVersion_;
  cameraVersion_ = camVersion;
  const size_t before = cubes_.size();
  std::erase_if(cubes_, [](const Cube& c) { return !c.transform; });
  changed = changed || cubes_.size() != before;
  for (Cube& c : cubes_) {
    const uint64_t v = c.transform->worldVersion();
    if (v != c.version) {
      c.version = v;
      changed = true;
    }
  }
  if (!changed) return false;

  const bool haveEye = cam != nullptr;
  const Vec3 eye = haveEye ? cam->transform().position() : Vec3(0.0f);
  positions_.clear();
  normals_.clear();
  colors_.clear();
  indices_.clear();
  positions_.reserve(cubes_.size() * 12);
  normals_.reserve(cubes_.size() * 12);
  colors_.reserve(cubes_.size() * 12);
  indices_.reserve(cubes_.size() * 18);
  for (const Cube& c : cubes_) {
    const engine::Mat4 m = c.transform->localToWorldMatrix();
    const Vec3 center(m[3]);
    // Half of each of the unit cube's axes, scaled and turned into the world.
    const std::array<Vec3, 3> axis = {Vec3(m[0]) * 0.5f, Vec3(m[1]) * 0.5f, Vec3(m[2]) * 0.5f};
    for (int k = 0; k < 3; ++k) {
      const Vec3& a = axis[static_cast<size_t>(k)];
      const Vec3& u = axis[static_cast<size_t>((k + 1) % 3)];
      const Vec3& w = axis[static_cast<size_t>((k + 2) % 3)];
      for (float sign : {1.0f, -1.0f}) {
        const Vec3 n = a * sign;
        const Vec3 face = center + n;
        // From outside a cube at most three faces look at the eye.
        if (haveEye && glm::dot(n, eye - face) <= 0) continue;
        const float len = glm::length(n);
        const Vec3 normal = len > 0 ? n / len : engine::math::Up();
        const uint32_t first = static_cast<uint32_t>(positions_.size());
        positions_.insert(positions_.end(),
                          {face - u - w, face + u - w, face + u + w, face - u + w});
        for (int i = 0; i < 4; ++i) {
          normals_.push_back(normal);
          colors_.push_back(c.color);
        }
        // Clockwise seen from the front, which way round depends on the axes' handedness.
        if (glm::dot(glm::cross(u, w), n) >= 0) {
          indices_.insert(indices_.end(),
                          {first, first + 1, first + 2, first, first + 2, first + 3});
        } else {
          indices_.insert(indices_.end(),
                          {first, first + 2, first + 1, first, first + 3, first + 2});
        }
      }
    }
  }
  mesh_->Clear();
  mesh_->SetVertices(positions_);
  mesh_->SetNormals(normals_);
  mesh_->SetColors(colors_);
  mesh_->SetTriangles(indices_);
  mesh_->RecalculateBounds();
  ++rebuilds_;
  return true;
}

// [SECTION] Script
void VoxelShotScript::VisitFields(engine::FieldVisitor& v) {
  v.Field("character", character);
  v.Field("targetParts", targetParts);
  v.Field("camera", camera);
  v.Field("shotsPerPart", shotsPerPart);
  v.Field("delay", delay);
  v.Field("interval", interval);
}

void VoxelShotScript::Start() {
  if (!camera) camera = engine::Camera::main();
  StartRoutine(Run());
}

std::optional<engine::Vec2> VoxelShotScript::Aim(BodyType type) const {
  const VoxelCharacter* c = character.Get();
  const engine::Camera* cam = camera.Get();
  const VoxelMeshGenerator* gen = c ? c->voxelMeshGenerator.Get() : nullptr;
  if (!gen || !cam) return std::nullopt;
  const Vec3 eye = cam->transform().position();
  std::optional<Vec3> best;
  for (const VoxelCharacter::VoxelBodyPart& part : c->voxelBodyParts) {
    if (part.bodyType != type || part.isDestroyed) continue;
    for (int id : part.voxelsIds) {
      if (id < 0 || static_cast<size_t>(id) >= gen->voxels.size()) continue;
      const engine::GameObject* go = gen->voxels[static_cast<size_t>(id)].voxelObject.Get();
      if (!go) continue;
      const Vec3 p = go->transform().position();
      if (!best || glm::distance(p, eye) < glm::distance(*best, eye)) best = p;
    }
  }
  if (!best) return std::nullopt;
  const Vec3 screen = cam->WorldToScreenPoint(*best);
  if (screen.z <= 0) return std::nullopt;
  return engine::Vec2(screen.x, screen.y);
}

engine::Routine VoxelShotScript::Run() {
  co_await engine::WaitRealSeconds(delay);
  for (const BodyType type : targetParts) {
    for (int shot = 0; shot < shotsPerPart; ++shot) {
      const std::optional<engine::Vec2> at = Aim(type);
      if (!at) break;
      const int64_t next = engine::Input::FrameIndex() + 1;
      using Kind = engine::ScriptedInputEvent::Kind;
      engine::Input::ScriptAtFrame(next, {Kind::PointerDown, *at, engine::Key::Unknown});
      engine::Input::ScriptAtFrame(next + 1, {Kind::PointerUp, *at, engine::Key::Unknown});
      ++fired_;
      co_await engine::WaitRealSeconds(interval);
    }
  }
}

}  // namespace tiptoe
