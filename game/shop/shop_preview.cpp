// The 3D previews of the shop's screens: a stage far from the level seen by its own camera into
// a texture, and a hand model built like the player's to fit wear skins on.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop_internal.h"

namespace tiptoe::shop_internal {

namespace {

namespace eu = engine::ui;
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;

constexpr const char* kHandTemplateKey = "player_hand";
constexpr const char* kHandModelPath = "Graphic/Model";

// The camera draws while the image is shown, never while the screen is closed.
class PreviewCameraSwitch : public engine::ComponentT<PreviewCameraSwitch> {
 public:
  engine::Ref<engine::Camera> camera;
  void OnEnable() override {
    if (engine::Camera* c = camera.Get()) c->SetEnabled(true);
  }
  void OnDisable() override {
    if (engine::Camera* c = camera.Get()) c->SetEnabled(false);
  }
};

// On the screen that owns a preview stage: the stage goes with it.
class PreviewStageOwner : public engine::ComponentT<PreviewStageOwner> {
 public:
  engine::Ref<GameObject> stage;
  void OnDestroy() override {
    if (GameObject* s = stage.Get()) engine::Destroy(s);
  }
};

// A bone of the plain hand: the player's hand's layout, for content without a hand model.
struct PlainBone {
  const char* name;
  const char* parent;  // nullptr: the model
  Vec3 position;
  Vec3 euler;
};
constexpr PlainBone kPlainHand[] = {
    {"Palm", nullptr, {0, 1.95f, 0.05f}, {0, 0, 0}},
    {"LeftLow", "Palm", {-0.26f, -0.2f, 0.3f}, {0, 0, 0}},
    {"LeftLow_Tip", "LeftLow", {0, -0.8f, 0}, {0, 0, 0}},
    {"LeftLow_Tip_End", "LeftLow_Tip", {0, -0.78f, 0}, {0, 0, 0}},
    {"LeftMiddle", "Palm", {-0.58f, -0.12f, 0.22f}, {-35, 0, -12}},
    {"LeftMiddle_End", "LeftMiddle", {0, -0.75f, 0}, {0, 0, 0}},
    {"LeftUpper", "Palm", {-0.7f, 0.02f, -0.2f}, {-20, 0, -75}},
    {"LeftUpper_End", "LeftUpper", {0, -0.62f, 0}, {0, 0, 0}},
    {"RightLow", "Palm", {0.26f, -0.2f, 0.3f}, {0, 0, 0}},
    {"RightLow_Tip", "RightLow", {0, -0.8f, 0}, {0, 0, 0}},
    {"RightLow_Tip_End", "RightLow_Tip", {0, -0.78f, 0}, {0, 0, 0}},
    {"RightMiddle", "Palm", {0.58f, -0.12f, 0.22f}, {-35, 0, 12}},
    {"RightMiddle_End", "RightMiddle", {0, -0.75f, 0}, {0, 0, 0}},
    {"RightUpper", "Palm", {0.7f, 0.02f, -0.2f}, {-20, 0, 75}},
    {"RightUpper_End", "RightUpper", {0, -0.62f, 0}, {0, 0, 0}},
};
// Bones the mesh is skinned to (the ends are only where segments stop).
constexpr const char* kPlainSkinned[] = {"Palm",     "LeftLow",     "LeftLow_Tip",
                                         "LeftMiddle", "LeftUpper", "RightLow",
                                         "RightLow_Tip", "RightMiddle", "RightUpper"};

// Copies the transforms below `from` (names and local poses, no components) under `to`.
void CopySkeleton(const Transform& from, Transform& to,
                  std::map<const Transform*, Transform*>& copies) {
  for (int i = 0; i < from.childCount(); ++i) {
    const Transform* child = from.GetChild(i);
    GameObject& copy = GameObject::Create(child->gameObject().name(), &to);
    copy.transform().SetLocalPosition(child->localPosition());
    copy.transform().SetLocalRotation(child->localRotation());
    copy.transform().SetLocalScale(child->localScale());
    copies[child] = &copy.transform();
    CopySkeleton(*child, copy.transform(), copies);
  }
}

// The template's model, when it has a skinned one.
const GameObject* HandModelTemplate() {
  const Database* db = Database::GetDatabase();
  const GameObject* tpl = db ? db->GetObjectTemplate(kHandTemplateKey) : nullptr;
  const Transform* model = tpl ? tpl->transform().Find(kHandModelPath) : nullptr;
  if (!model || !model->gameObject().GetComponent<engine::SkinnedMeshRenderer>()) return nullptr;
  return &model->gameObject();
}

// Lowest and highest y of the skeleton below `t`, in the model's space.
void SkeletonHeight(const Transform& model, const Transform& t, float& low, float& high) {
  for (int i = 0; i < t.childCount(); ++i) {
    const Transform* child = t.GetChild(i);
    const float y = model.InverseTransformPoint(child->position()).y;
    low = std::min(low, y);
    high = std::max(high, y);
    SkeletonHeight(model, *child, low, high);
  }
}

}  // namespace

void SetLayerRecursively(GameObject& go, int layer) {
  go.SetLayer(layer);
  Transform& t = go.transform();
  for (int i = 0; i < t.childCount(); ++i) SetLayerRecursively(t.GetChild(i)->gameObject(), layer);
}

PreviewStage BuildPreviewStage(const PreviewStageDef& def, Transform* imageParent, Vec2 anchor,
                               Vec2 pos, Vec2 size) {
  PreviewStage stage;
  GameObject& root = GameObject::Create(def.name);
  root.transform().SetPosition(def.position);
  stage.root = &root;
  GameObject& holder = GameObject::Create("Holder", &root.transform());
  stage.holder = &holder.transform();

  GameObject& eye = GameObject::Create("Camera", &root.transform());
  eye.transform().SetLocalPosition(Vec3(0, def.cameraHeight, -def.cameraDistance));
  eye.transform().LookAt(def.position);
  engine::Camera& camera = eye.AddComponent<engine::Camera>();
  camera.fieldOfView = def.fieldOfView;
  camera.nearClipPlane = std::max(0.1f, def.cameraDistance * 0.25f);
  camera.farClipPlane = def.cameraDistance * 4.0f;
  camera.clearFlags = engine::CameraClearFlags::SolidColor;
  camera.backgroundColor = engine::Color(0, 0, 0, 0);  // the screen behind shows through
  camera.cullingMask = 1u << engine::Layers::kUI;
  camera.depth = -50;  // before every camera of the level: the texture is ready for the screens
  const int side = std::clamp(def.textureSize, 16, 2048);
  stage.texture = std::make_shared<engine::RenderTexture>(side, side, true);
  camera.targetTexture = stage.texture;
  camera.SetEnabled(false);
  stage.camera = &camera;
  SetLayerRecursively(root, engine::Layers::kUI);

  GameObject& view = ui_internal::Element(def.name + "Image", imageParent, anchor, pos, size);
  eu::RawImage& image = view.AddComponent<eu::RawImage>();
  image.texture = stage.texture;
  image.raycastTarget = false;
  view.AddComponent<PreviewCameraSwitch>().camera = &camera;
  stage.image = &image;
  if (def.owner) def.owner->AddComponent<PreviewStageOwner>().stage = &root;
  return stage;
}

engine::SkinnedMeshRenderer& BuildPreviewHand(Transform* parent) {
  // Awake meshes the skeleton: the object stays inactive until the skeleton is there.
  engine::GameObjectDef def;
  def.name = "PreviewHand";
  def.parent = parent;
  def.active = false;
  GameObject& model = GameObject::Create(def);
  auto& renderer = model.AddComponent<engine::SkinnedMeshRenderer>();
  renderer.castShadows = false;
  auto& mesh = model.AddComponent<HandModel>();
  std::map<const Transform*, Transform*> copies;
  if (const GameObject* tpl = HandModelTemplate()) {
    CopySkeleton(tpl->transform(), model.transform(), copies);
    const auto* from = tpl->GetComponent<engine::SkinnedMeshRenderer>();
    for (const engine::Ref<Transform>& bone : from->bones) {
      auto it = copies.find(bone.Get());
      renderer.bones.emplace_back(it != copies.end() ? it->second : nullptr);
    }
    if (auto it = copies.find(from->rootBone.Get()); it != copies.end()) renderer.rootBone = it->second;
    if (const auto* look = tpl->GetComponent<HandModel>()) {
      mesh.skinColor = look->skinColor;
      mesh.nailColor = look->nailColor;
      mesh.fingerRadius = look->fingerRadius;
      mesh.palmSize = look->palmSize;
    }
  } else {
    // The game's hand has no model to copy (test content): a plain one of the same layout.
    std::map<std::string, Transform*> byName;
    for (const PlainBone& b : kPlainHand) {
      Transform* up = b.parent ? byName[b.parent] : &model.transform();
      GameObject& bone = GameObject::Create(b.name, up);
      bone.transform().SetLocalPosition(b.position);
      bone.transform().SetLocalEulerAngles(b.euler);
      byName[b.name] = &bone.transform();
    }
    for (const char* name : kPlainSkinned) renderer.bones.emplace_back(byName[name]);
    renderer.rootBone = byName["Palm"];
  }
  // The hand's middle, from the palm's top to the lowest finger end, at the parent's origin.
  float low = INFINITY, high = -INFINITY;
  SkeletonHeight(model.transform(), model.transform(), low, high);
  if (low <= high) {
    high += mesh.palmSize.y * 0.5f;
    model.transform().SetLocalPosition(Vec3(0, -0.5f * (low + high), 0));
  }
  SetLayerRecursively(model, engine::Layers::kUI);
  model.SetActive(true);
  return renderer;
}

}  // namespace tiptoe::shop_internal
