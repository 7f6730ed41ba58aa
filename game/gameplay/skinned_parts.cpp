// Rigid parts on a hand skeleton: shared by the hand's model and the wears fitted onto it.
#include "game/gameplay/skinned_parts.h"

#include <algorithm>
#include <map>

#include "engine/render/decal_paint.h"

namespace tiptoe::skinned_parts {

namespace {

using engine::Mat4;
using engine::Vec3;
namespace m = engine::math;

engine::Transform* FindChild(const engine::Transform& t, const std::string& name) {
  for (int i = 0; i < t.childCount(); ++i)
    if (t.GetChild(i)->gameObject().name() == name) return t.GetChild(i);
  return nullptr;
}

std::string FingerOf(const std::string& bone) {
  const size_t u = bone.find('_');
  return u == std::string::npos ? bone : bone.substr(0, u);
}

}  // namespace

std::vector<Part> ReadSkeleton(const engine::SkinnedMeshRenderer& renderer) {
  const Mat4 worldToMesh = renderer.transform().worldToLocalMatrix();
  std::map<std::string, int> index;
  for (size_t i = 0; i < renderer.bones.size(); ++i)
    if (const engine::Transform* b = renderer.bones[i].Get())
      index.emplace(b->gameObject().name(), static_cast<int>(i));
  std::vector<Part> parts;
  for (size_t i = 0; i < renderer.bones.size(); ++i) {
    engine::Transform* bone = renderer.bones[i].Get();
    if (!bone) continue;
    Part p;
    p.bone = static_cast<int>(i);
    p.name = bone->gameObject().name();
    p.finger = FingerOf(p.name);
    p.boneToMesh = worldToMesh * bone->localToWorldMatrix();
    if (p.name == "Palm") {
      p.palm = true;
      parts.push_back(std::move(p));
      continue;
    }
    Vec3 end;
    if (engine::Transform* e = FindChild(*bone, p.name + "_End")) {
      end = e->position();
    } else if (auto it = index.find(p.name + "_Tip");
               it != index.end() && renderer.bones[static_cast<size_t>(it->second)]) {
      end = renderer.bones[static_cast<size_t>(it->second)]->position();
    } else {
      end = bone->TransformPoint({0, -0.5f, 0});
    }
    p.a = Vec3(worldToMesh * engine::Vec4(bone->position(), 1));
    p.b = Vec3(worldToMesh * engine::Vec4(end, 1));
    p.length = std::max(glm::length(p.b - p.a), 1e-3f);
    p.dir = (p.b - p.a) / p.length;
    p.tip = p.name.find("_Tip") != std::string::npos;
    p.last = !FindChild(*bone, p.name + "_Tip") && index.find(p.name + "_Tip") == index.end();
    p.back = glm::normalize(Vec3(worldToMesh * engine::Vec4(-bone->forward(), 0)));
    parts.push_back(std::move(p));
  }
  return parts;
}

const Part* FindPart(const std::vector<Part>& parts, std::string_view name) {
  for (const Part& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

Mat4 SegmentPlace(const Part& s, float r) {
  return glm::translate(Mat4(1.0f), (s.a + s.b) * 0.5f + s.dir * (r * 0.25f)) *
         glm::mat4_cast(m::FromToRotation(m::Up(), s.dir));
}

Mat4 NailPlace(const Part& s, float r) {
  return glm::translate(Mat4(1.0f), s.b - s.dir * (r * 0.7f) + s.back * (r * 0.72f)) *
         glm::mat4_cast(m::LookRotation(s.back, s.dir)) *
         glm::scale(Mat4(1.0f), Vec3(r * 0.75f, r * 0.9f, r * 0.3f));
}

void PartsBuilder::Add(const engine::Mesh& part, const Mat4& toMesh, int bone, int sub,
                       uint32_t chartCount) {
  const uint32_t base = static_cast<uint32_t>(vertices_.size());
  if (chartCount > 0) {
    const uint32_t run = static_cast<uint32_t>(part.vertices().size()) / chartCount;
    for (uint32_t c = 0; c < chartCount; ++c) charts_.push_back({base + c * run, run});
  }
  if (tint != engine::Color::White()) tinted_ = true;
  const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(toMesh)));
  for (size_t i = 0; i < part.vertices().size(); ++i) {
    vertices_.push_back(Vec3(toMesh * engine::Vec4(part.vertices()[i], 1.0f)));
    const Vec3 n = i < part.normals().size() ? part.normals()[i] : m::Up();
    normals_.push_back(glm::normalize(normalMatrix * n));
    uv_.push_back(i < part.uv().size() ? part.uv()[i] : engine::Vec2(0.0f));
    colors_.push_back(tint);
    engine::BoneWeight w;
    w.bone = {bone, 0, 0, 0};
    w.weight = {1, 0, 0, 0};
    weights_.push_back(w);
    owner_.push_back(bone);
  }
  for (uint32_t index : part.GetTriangles(0))
    triangles_[static_cast<size_t>(sub)].push_back(base + index);
}

std::vector<engine::BlendShape> PartsBuilder::FoldShapes(const std::vector<Part>& parts) const {
  std::map<int, const Part*> byBone;
  for (const Part& p : parts) byBone.emplace(p.bone, &p);
  std::vector<engine::BlendShape> shapes;
  const size_t n = vertices_.size();
  for (const char* finger : kWalkingFingers) {
    engine::BlendShape shape;
    shape.name = std::string("Hide_") + finger;
    shape.deltaVertices.assign(n, Vec3(0.0f));
    if (const Part* knuckle = FindPart(parts, finger); knuckle && !knuckle->palm) {
      for (size_t v = 0; v < n; ++v) {
        auto it = byBone.find(owner_[v]);
        if (it != byBone.end() && it->second->finger == finger)
          shape.deltaVertices[v] = knuckle->a - vertices_[v];
      }
    }
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

std::shared_ptr<engine::Mesh> PartsBuilder::Build(const std::string& name,
                                                  const std::vector<Part>& parts,
                                                  float layoutMargin) {
  auto mesh = std::make_shared<engine::Mesh>(name);
  std::vector<engine::BlendShape> shapes = FoldShapes(parts);
  mesh->SetVertices(vertices_);
  mesh->SetNormals(normals_);
  mesh->SetUV(uv_);
  if (tinted_) mesh->SetColors(colors_);
  mesh->SetSubMeshCount(static_cast<int>(triangles_.size()));
  for (size_t s = 0; s < triangles_.size(); ++s)
    mesh->SetTriangles(triangles_[s], static_cast<int>(s));
  // Parts side by side in texture space: a decal painted in it lands only where aimed.
  if (layoutMargin >= 0) engine::LayOutUvCharts(*mesh, charts_, layoutMargin);
  mesh->SetBoneWeights(weights_);
  for (engine::BlendShape& s : shapes) mesh->AddBlendShape(std::move(s));
  mesh->RecalculateBounds();
  return mesh;
}

}  // namespace tiptoe::skinned_parts
