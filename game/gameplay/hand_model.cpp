// The procedural hand: its skinned mesh built from the skeleton, the separate copies of its
// walking fingers, and its animation poses.
#include <algorithm>
#include <cmath>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "engine/base/base.h"
#include "engine/render/decal_paint.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/recent_builds.h"
#include "game/gameplay/skinned_parts.h"

namespace tiptoe {

namespace {

using engine::Mat4;
using engine::Quat;
using engine::Vec3;
namespace m = engine::math;

// Two texels of a 256 decal map around every part: room for a padded decal's spread.
constexpr float kChartMargin = 2.0f / 256.0f;

// Every level builds the player's hand, the bot's and the shop's previews again, on the same
// skeletons: the last few meshes are kept by the skeleton's pose and the sizes. Whoever gets
// one may edit it (the bind poses are set on it), so each gets a copy.
recent_builds::Recent<std::shared_ptr<const engine::Mesh>>& BuiltHands() {
  static recent_builds::Recent<std::shared_ptr<const engine::Mesh>> built(8);
  return built;
}

std::string HandKey(const std::vector<skinned_parts::Part>& parts, float fingerRadius,
                    const Vec3& palmSize) {
  recent_builds::Key key;
  key.Bytes(fingerRadius).Bytes(palmSize).Bytes(parts.size());
  for (const skinned_parts::Part& p : parts) {
    key.Bytes(p.bone).Text(p.name).Bytes(p.palm).Bytes(p.boneToMesh).Bytes(p.a).Bytes(p.b);
    key.Bytes(p.dir).Bytes(p.length).Bytes(p.back).Bytes(p.tip).Bytes(p.last).Text(p.finger);
  }
  return key.bytes();
}

std::shared_ptr<engine::Mesh> BuildHandMesh(const std::vector<skinned_parts::Part>& parts,
                                            float fingerRadius, const Vec3& palmSize) {
  skinned_parts::PartsBuilder mb(2);
  for (const skinned_parts::Part& p : parts) {
    if (p.palm) {
      auto palm = engine::primitives::RoundedBox(palmSize, std::min(palmSize.y * 0.45f, 0.3f), 4);
      mb.Add(*palm, p.boneToMesh, p.bone, 0, 6);
      continue;
    }
    // A tapered capsule per segment, and a nail on the back of every finger's last segment.
    const float r = fingerRadius * (p.tip ? 0.92f : 1.0f);
    auto capsule = engine::primitives::Capsule(r, p.length + r, 16, 6);
    mb.Add(*capsule, skinned_parts::SegmentPlace(p, r), p.bone, 0);
    if (p.last) {
      auto nail = engine::primitives::Sphere(1.0f, 12, 8);
      mb.Add(*nail, skinned_parts::NailPlace(p, r), p.bone, 1);
    }
  }
  // Blend shapes fold a walking finger into its knuckle, hidden inside the palm.
  return mb.Build("Hand", parts, kChartMargin);
}

}  // namespace

std::shared_ptr<engine::Mesh> HandModel::BuildMesh(engine::SkinnedMeshRenderer& renderer,
                                                   float fingerRadius, const Vec3& palmSize) {
  const std::vector<skinned_parts::Part> parts = skinned_parts::ReadSkeleton(renderer);
  std::string key = HandKey(parts, fingerRadius, palmSize);
  const std::shared_ptr<const engine::Mesh>* built = BuiltHands().Find(key);
  if (!built)
    built = &BuiltHands().Keep(std::move(key), BuildHandMesh(parts, fingerRadius, palmSize));
  return *built ? std::make_shared<engine::Mesh>(**built) : nullptr;
}

std::shared_ptr<engine::Mesh> HandModel::BuildPartMesh(const engine::SkinnedMeshRenderer& hand,
                                                       const engine::Transform& bone,
                                                       const engine::Transform& target) {
  const engine::Mesh* src = hand.sharedMesh.get();
  if (!src) return nullptr;
  const size_t n = src->vertices().size();
  const auto& weights = src->boneWeights();
  const auto& binds = src->bindposes();
  if (weights.size() != n || src->uv().size() != n) return nullptr;
  // The hand's vertices follow one bone each.
  const Mat4 worldToTarget = target.worldToLocalMatrix();
  std::vector<std::optional<Mat4>> toTarget(binds.size());
  std::vector<glm::mat3> normalsToTarget(binds.size());
  for (size_t b = 0; b < binds.size() && b < hand.bones.size(); ++b)
    if (const engine::Transform* t = hand.bones[b].Get(); t && t->IsChildOf(&bone)) {
      toTarget[b] = worldToTarget * t->localToWorldMatrix() * binds[b];
      normalsToTarget[b] = glm::transpose(glm::inverse(glm::mat3(*toTarget[b])));
    }

  std::vector<uint32_t> remap(n, UINT32_MAX);
  std::vector<Vec3> vertices, normals;
  std::vector<engine::Vec2> uv;
  for (size_t v = 0; v < n; ++v) {
    const int b = weights[v].bone[0];
    if (b < 0 || static_cast<size_t>(b) >= toTarget.size() || !toTarget[static_cast<size_t>(b)])
      continue;
    const size_t bi = static_cast<size_t>(b);
    remap[v] = static_cast<uint32_t>(vertices.size());
    vertices.push_back(Vec3(*toTarget[bi] * engine::Vec4(src->vertices()[v], 1.0f)));
    const Vec3 normal = v < src->normals().size() ? src->normals()[v] : m::Up();
    normals.push_back(glm::normalize(normalsToTarget[bi] * normal));
    uv.push_back(src->uv()[v]);
  }
  if (vertices.empty()) return nullptr;
  auto part = std::make_shared<engine::Mesh>("Hand " + bone.gameObject().name());
  part->SetVertices(std::move(vertices));
  part->SetNormals(std::move(normals));
  part->SetUV(std::move(uv));
  part->SetSubMeshCount(src->subMeshCount());
  for (int sub = 0; sub < src->subMeshCount(); ++sub) {
    const auto& tris = src->GetTriangles(sub);
    std::vector<uint32_t> kept;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      if (tris[i] >= n || tris[i + 1] >= n || tris[i + 2] >= n) continue;
      const uint32_t a = remap[tris[i]], b = remap[tris[i + 1]], c = remap[tris[i + 2]];
      if (a == UINT32_MAX || b == UINT32_MAX || c == UINT32_MAX) continue;
      kept.insert(kept.end(), {a, b, c});
    }
    part->SetTriangles(std::move(kept), sub);
  }
  part->RecalculateBounds();
  return part;
}

void HandModel::VisitFields(engine::FieldVisitor& v) {
  v.Field("skinColor", skinColor);
  v.Field("nailColor", nailColor);
  v.Field("fingerRadius", fingerRadius);
  v.Field("palmSize", palmSize);
}

void HandModel::Awake() {
  engine::SkinnedMeshRenderer* renderer = GetComponent<engine::SkinnedMeshRenderer>();
  if (!renderer) {
    engine::Log("GAMEPLAY: HandModel on \"" + gameObject().name() + "\" has no skinned mesh");
    return;
  }
  const bool built = !renderer->sharedMesh;
  if (built) {
    renderer->sharedMesh = BuildMesh(*renderer, fingerRadius, palmSize);
    renderer->BindToCurrentPose();
  }
  if (renderer->sharedMaterials().size() < 2) {
    auto skin = std::make_shared<engine::Material>(engine::ShaderType::Lit, "HandSkin");
    skin->SetMainColor(skinColor);
    skin->SetFloat("_Smoothness", 0.25f);
    // A glove's alpha mask ("_AlphaTex") cuts the skin away under it; without one nothing is cut.
    skin->renderMode = engine::RenderMode::Cutout;
    skin->SetFloat("_Cutoff", 0.5f);
    skin->DeclareTexture("_DecalColorMap");
    auto nails = std::make_shared<engine::Material>(engine::ShaderType::Lit, "HandNails");
    nails->SetMainColor(nailColor);
    nails->SetFloat("_Smoothness", 0.7f);
    nails->DeclareTexture("_DecalColorMap");
    renderer->SetSharedMaterials({skin, nails});
  }
  // A copy of a built hand brings copies of its shaped fingers along.
  if (built) ShapeSeparateFingers(*renderer);
}

void HandModel::ShapeSeparateFingers(engine::SkinnedMeshRenderer& renderer) {
  // Only the hand's own model: the ragdoll's is built the same, but the fingers are not its.
  const PlayerHand* hand = GetComponentInParent<PlayerHand>(true);
  if (!hand || hand->handRenderer.Get() != &renderer) return;
  for (const engine::Ref<Finger>& f : hand->fingers) {
    const Finger* finger = f.Get();
    auto* copy = finger && finger->isCutable()
                     ? dynamic_cast<engine::MeshRenderer*>(finger->render.Get())
                     : nullptr;
    engine::MeshFilter* filter = copy ? copy->GetComponent<engine::MeshFilter>() : nullptr;
    if (!filter) continue;
    std::shared_ptr<engine::Mesh> part =
        BuildPartMesh(renderer, finger->transform(), copy->transform());
    if (!part) {
      engine::Log("GAMEPLAY: the hand has no parts for the separate " +
                  finger->gameObject().name() + "; it keeps its own mesh");
      continue;
    }
    filter->sharedMesh = std::move(part);
    // The skin and the nails, each ready for the hand's decal map.
    std::vector<std::shared_ptr<engine::Material>> mats;
    for (const auto& m : renderer.sharedMaterials())
      mats.push_back(m ? std::make_shared<engine::Material>(*m) : nullptr);
    copy->SetSharedMaterials(std::move(mats));
  }
}

// [SECTION] HandPoser
namespace {

// The bones a pose moves, by their names in the hand template.
enum Posed : size_t {
  kLeftLow, kLeftLowTip, kRightLow, kRightLowTip, kLeftMiddle, kRightMiddle, kLeftUpper,
  kRightUpper, kPosedCount
};
constexpr std::array<std::string_view, kPosedCount> kPosedNames = {
    "LeftLow", "LeftLow_Tip", "RightLow", "RightLow_Tip",
    "LeftMiddle", "RightMiddle", "LeftUpper", "RightUpper"};

// Offsets from the rest pose, not absolute rotations. A default sample leaves the hand at rest.
struct PoseSample {
  std::array<Vec3, kPosedCount> euler{};  // local offsets in degrees, where `moved`
  std::array<bool, kPosedCount> moved{};
  Vec3 palmOffset{0.0f};
  Vec3 palmEuler{0.0f};
  void Set(Posed bone, const Vec3& degrees) {
    euler[bone] = degrees;
    moved[bone] = true;
  }
};

// At phase 0 the left finger passes the middle in the air, with its root at -12 and its tip at -60
// degrees, while the right is straight. At phase 0.25 left is at -swing, right at +swing and both
// tips are straight.
PoseSample WalkPose(float phase, float swing, float lift, float weight) {
  PoseSample p;
  const float a = phase * 2.0f * engine::kPi;
  // The walking fingers swing in opposition; a finger swinging forward is in the air, so its
  // tip bends to clear the floor.
  const float left = std::sin(a), right = -left;
  const float leftAir = std::max(0.0f, std::cos(a)), rightAir = std::max(0.0f, -std::cos(a));
  p.Set(kLeftLow, {-swing * left * weight - 12 * leftAir * weight, 0, 0});
  p.Set(kLeftLowTip, {-60 * leftAir * weight, 0, 0});
  p.Set(kRightLow, {-swing * right * weight - 12 * rightAir * weight, 0, 0});
  p.Set(kRightLowTip, {-60 * rightAir * weight, 0, 0});
  // The absolute sine of the doubled angle lifts the palm four times per cycle, by a quarter of
  // `lift` at most; the first peak is at phase 0.125.
  p.palmOffset = {0, lift * 0.25f * std::abs(std::sin(2 * a)) * weight, 0};
  p.palmEuler = {0, 0, 4 * std::sin(a) * weight};
  return p;
}

// The two fingers sway in opposite directions. At phase 0.25 the roots are at -12 and -4 degrees,
// and the tips at -24 and -12 when lifted or -6 and 6 when waiting.
PoseSample IdlePose(float phase, bool waiting) {
  PoseSample p;
  const float a = phase * 2.0f * engine::kPi;
  // Lifted, the walking fingers dangle and curl a little; waiting at the start they stand.
  const float curl = waiting ? 0.0f : 18.0f;
  p.Set(kLeftLow, {-8 - 4 * std::sin(a), 0, 0});
  p.Set(kLeftLowTip, {-curl - 6 * std::sin(a), 0, 0});
  p.Set(kRightLow, {-8 + 4 * std::sin(a), 0, 0});
  p.Set(kRightLowTip, {-curl + 6 * std::sin(a), 0, 0});
  p.palmOffset = {0, 0.04f * std::sin(a), 0};
  return p;
}

// The doubled angle gives two beats per cycle, with the walking fingers kicking on alternate
// halves of each. At phase 0.125 the left root is at -35 degrees while the right only keeps its
// outward 10 degree lean.
PoseSample DancePose(float phase) {
  PoseSample p;
  const float a = phase * 2.0f * engine::kPi;
  p.palmEuler = {0, 25 * std::sin(a), 12 * std::sin(2 * a)};
  p.palmOffset = {0.15f * std::sin(a), 0.2f * std::abs(std::sin(2 * a)), 0};
  p.Set(kLeftLow, {-35 * std::max(0.0f, std::sin(2 * a)), 0, -10});
  p.Set(kRightLow, {-35 * std::max(0.0f, -std::sin(2 * a)), 0, 10});
  p.Set(kLeftLowTip, {-30 * std::max(0.0f, std::sin(2 * a)), 0, 0});
  p.Set(kRightLowTip, {-30 * std::max(0.0f, -std::sin(2 * a)), 0, 0});
  for (Posed f : {kLeftMiddle, kRightMiddle}) p.Set(f, {20 * std::sin(2 * a), 0, 0});
  p.Set(kLeftUpper, {0, 0, -25 * std::sin(2 * a)});
  p.Set(kRightUpper, {0, 0, 25 * std::sin(2 * a)});
  return p;
}

// Any state other than "Walk" or "dance" gets the idle pose. Slowed walking shortens the swing to
// 0.6, so 30 degrees become 18, but leaves the lift alone.
PoseSample Sample(const engine::AnimStateInfo& s, const engine::Animator& a, float swing,
                  float lift) {
  if (s.IsName("Walk")) {
    const bool slowed = a.GetInteger("movement_type") == 1;
    return WalkPose(s.Phase(), swing * (slowed ? 0.6f : 1.0f), lift, 1.0f);
  }
  if (s.IsName("dance")) return DancePose(s.Phase());
  return IdlePose(s.Phase(), a.GetBool("Idle"));
}

// A bone only one side moves blends from (or to) no offset.
PoseSample Blend(const PoseSample& x, const PoseSample& y, float w) {
  PoseSample out;
  for (size_t k = 0; k < kPosedCount; ++k) {
    // With x at 20 degrees, y not moving the bone and w = 0.25, the result is 15 degrees; at w = 1
    // it reaches the rest pose smoothly.
    out.moved[k] = x.moved[k] || y.moved[k];
    out.euler[k] = (x.moved[k] ? x.euler[k] * (1 - w) : Vec3(0.0f)) +
                   (y.moved[k] ? y.euler[k] * w : Vec3(0.0f));
  }
  out.palmOffset = m::LerpUnclamped(x.palmOffset, y.palmOffset, w);
  out.palmEuler = m::LerpUnclamped(x.palmEuler, y.palmEuler, w);
  return out;
}

}  // namespace

void HandPoser::VisitFields(engine::FieldVisitor& v) {
  v.Field("animator", animator);
  v.Field("palm", palm);
  v.Field("stepSwingDegrees", stepSwingDegrees);
  v.Field("stepLift", stepLift);
}

// Records the palm and everything below it, so it must run before any pose is applied; a posed
// hand would be taken as the rest pose.
void HandPoser::Start() {
  rest_.clear();
  engine::Transform* root = palm.Get();
  if (!root) return;
  std::vector<engine::Transform*> stack{root};
  while (!stack.empty()) {
    engine::Transform* t = stack.back();
    stack.pop_back();
    const auto named = std::find(kPosedNames.begin(), kPosedNames.end(), t->gameObject().name());
    // Bones that no pose moves get -1 and are still recorded, so LateUpdate holds them at rest.
    const int posed = named == kPosedNames.end() ? -1 : static_cast<int>(named - kPosedNames.begin());
    rest_.push_back({t, t->localPosition(), t->localRotation(), posed});
    for (int i = 0; i < t->childCount(); ++i) stack.push_back(t->GetChild(i));
  }
}

// Each update starts again from the stored rest pose, so offsets never accumulate. Without an
// animator or recorded bones it leaves the hand untouched.
void HandPoser::LateUpdate() {
  const engine::Animator* a = animator.Get();
  if (!a || rest_.empty()) return;
  PoseSample pose = Sample(a->currentState(), *a, stepSwingDegrees, stepLift);
  if (a->IsInTransition())
    pose = Blend(pose, Sample(a->nextState(), *a, stepSwingDegrees, stepLift),
                 a->transitionProgress());
  for (Rest& r : rest_) {
    engine::Transform* bone = r.bone.Get();
    if (!bone) continue;
    // The palm alone receives a position offset, and the fingers follow as its descendants.
    if (bone == palm.Get()) {
      bone->SetLocalPosition(r.position + pose.palmOffset);
      bone->SetLocalRotation(r.rotation * m::Euler(pose.palmEuler));
      continue;
    }
    const bool moved = r.posed >= 0 && pose.moved[static_cast<size_t>(r.posed)];
    // The offset is multiplied on the right, so it turns about the bone's own rest axes.
    bone->SetLocalRotation(moved ? r.rotation * m::Euler(pose.euler[static_cast<size_t>(r.posed)])
                                 : r.rotation);
  }
}

}  // namespace tiptoe
