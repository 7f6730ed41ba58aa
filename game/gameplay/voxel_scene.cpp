// The voxel test scene: the shipped hand's model walking in place, rebuilt from voxels, shot at
// with the mouse (or by the shot script), with a read-out and a way back to the game.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>
#include <memory>
#include <string>

#include "engine/anim/anim.h"
#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"

namespace tiptoe {

namespace {

using engine::Vec3;
using BodyType = VoxelCharacter::VoxelBodyType;

constexpr const char* kHandTemplate = "Hands/PlayerHand";
constexpr const char* kModelPath = "Graphic/Model";
constexpr float kWalkSpeed = 0.5f;
// The voxels trail the bones (and their colliders, which a click hits) by about a sample
// period; the test scene samples faster than the default so that a click on the voxels lands.
constexpr float kRefreshSeconds = 0.08f;
// Splitting edges down to this many voxel sizes leaves neighbouring cubes just touching.
constexpr float kEdgePerVoxel = 1.6f;

// The hand's bones by body part: the walking fingers are its legs, the others its arms.
struct PartBones {
  BodyType type;
  std::vector<const char*> bones;
};
const std::vector<PartBones>& HandParts() {
  static const std::vector<PartBones> parts = {
      {BodyType::body, {"Palm"}},
      {BodyType::LeftLeg, {"LeftLow", "LeftLow_Tip"}},
      {BodyType::RightLeg, {"RightLow", "RightLow_Tip"}},
      {BodyType::LeftHand, {"LeftMiddle", "LeftUpper"}},
      {BodyType::RightHand, {"RightMiddle", "RightUpper"}},
  };
  return parts;
}

// What the headless script shoots at, in turn.
constexpr BodyType kScriptTargets[] = {BodyType::LeftLeg, BodyType::RightLeg, BodyType::LeftHand,
                                       BodyType::RightHand, BodyType::body};

// The hand's mesh with its long edges split until none is longer than `maxEdge`: a vertex
// voxel per distinct vertex would leave the long sides of a capsule and the flat of the palm
// empty. Only the vertices matter (the mesh is never drawn), so the splits need not match up
// between neighbours.
std::shared_ptr<engine::Mesh> Densified(const engine::Mesh& src, float maxEdge) {
  std::vector<Vec3> v = src.vertices();
  std::vector<engine::BoneWeight> w = src.boneWeights();
  if (w.size() != v.size() || !(maxEdge > 0)) return std::make_shared<engine::Mesh>(src);
  auto mix = [](const engine::BoneWeight& a, const engine::BoneWeight& b) {
    // Half of each, the four heaviest bones kept.
    std::vector<std::pair<int, float>> sum;
    for (const engine::BoneWeight* x : {&a, &b})
      for (size_t k = 0; k < 4; ++k) {
        if (x->weight[k] == 0) continue;
        auto it = std::find_if(sum.begin(), sum.end(), [&](const auto& e) { return e.first == x->bone[k]; });
        if (it == sum.end()) sum.push_back({x->bone[k], x->weight[k] * 0.5f});
        else it->second += x->weight[k] * 0.5f;
      }
    std::stable_sort(sum.begin(), sum.end(), [](const auto& p, const auto& q) { return p.second > q.second; });
    engine::BoneWeight out;
    for (size_t k = 0; k < 4 && k < sum.size(); ++k) {
      out.bone[k] = sum[k].first;
      out.weight[k] = sum[k].second;
    }
    return out;
  };
  std::vector<uint32_t> tris;
  for (int sub = 0; sub < src.subMeshCount(); ++sub) {
    const std::vector<uint32_t>& t = src.GetTriangles(sub);
    tris.insert(tris.end(), t.begin(), t.end());
  }
  std::vector<std::array<uint32_t, 3>> work;
  for (size_t i = 0; i + 2 < tris.size(); i += 3)
    if (tris[i] < v.size() && tris[i + 1] < v.size() && tris[i + 2] < v.size())
      work.push_back({tris[i], tris[i + 1], tris[i + 2]});
  std::vector<std::array<uint32_t, 3>> done;
  // Bounded: a broken mesh must not split for ever.
  constexpr size_t kMaxVertices = 200000;
  while (!work.empty()) {
    const std::array<uint32_t, 3> t = work.back();
    work.pop_back();
    int longest = 0;
    float best = 0;
    for (int e = 0; e < 3; ++e) {
      const float len = glm::distance(v[t[static_cast<size_t>(e)]], v[t[static_cast<size_t>((e + 1) % 3)]]);
      if (len > best) {
        best = len;
        longest = e;
      }
    }
    if (best <= maxEdge || v.size() >= kMaxVertices) {
      done.push_back(t);
      continue;
    }
    const uint32_t a = t[static_cast<size_t>(longest)], b = t[static_cast<size_t>((longest + 1) % 3)],
                   c = t[static_cast<size_t>((longest + 2) % 3)];
    const uint32_t m = static_cast<uint32_t>(v.size());
    v.push_back((v[a] + v[b]) * 0.5f);
    w.push_back(mix(w[a], w[b]));
    work.push_back({a, m, c});
    work.push_back({m, b, c});
  }
  auto out = std::make_shared<engine::Mesh>(src.name + " (dense)");
  out->SetVertices(std::move(v));
  out->SetBoneWeights(std::move(w));
  out->SetBindposes(src.bindposes());
  std::vector<uint32_t> flat;
  for (const auto& t : done) flat.insert(flat.end(), t.begin(), t.end());
  out->SetTriangles(std::move(flat));
  out->RecalculateNormals();
  out->RecalculateBounds();
  return out;
}

// Runs the set-up work once the hand's mesh exists (after the scene's Awakes before it), and
// the scene's read-out and exits.
class VoxelTestRig : public engine::ComponentT<VoxelTestRig> {
 public:
  engine::Ref<VoxelMeshGenerator> generator;
  engine::Ref<VoxelCharacter> character;
  engine::Ref<TestShot> shooter;
  int generated = 0;

  static constexpr float kButtonWidth = 150, kButtonHeight = 64, kMargin = 24;

  // The BACK button, in screen pixels (origin bottom-left).
  static engine::Rect BackButton() {
    return {kMargin, static_cast<float>(engine::Input::ScreenHeight()) - kMargin - kButtonHeight,
            kButtonWidth, kButtonHeight};
  }

  void Awake() override {
    VoxelMeshGenerator* gen = generator.Get();
    VoxelCharacter* c = character.Get();
    if (!gen || !c) return;
    // The animator has its controller, with the parameters, from its own Awake.
    if (engine::Animator* animator = gen->GetComponent<engine::Animator>()) {
      animator->SetBool("Idle", false);
      animator->SetBool("Walk", true);
      animator->SetFloat("speed", kWalkSpeed);
    }
    if (engine::SkinnedMeshRenderer* skin = gen->inputSkinnedMesh.Get(); skin && skin->sharedMesh)
      skin->sharedMesh = Densified(*skin->sharedMesh, gen->voxelSize * kEdgePerVoxel);
    gen->GenerateVertexVoxels();
    c->AssignVoxelsToBodyParts();
    generated = static_cast<int>(gen->voxels.size());
    if (TestShot* s = shooter.Get()) s->ignoreRects = {BackButton()};
  }

  void Update() override {
    const bool back = engine::Input::GetKeyDown(engine::Key::Escape) ||
                      (engine::Input::GetPointerDown() &&
                       BackButton().Contains(engine::Input::PointerPosition()));
    if (!back || leaving_) return;
    leaving_ = true;
    Report();
    // Started straight in this scene, the game has not been through its loading scene yet.
    const int next = HC::Core::User::gameLoaded ? kGameSceneIndex : kLoadingSceneIndex;
    engine::SceneManager::LoadScene(next);
  }

  void LateUpdate() override {
    const VoxelCharacter* c = character.Get();
    if (!c) return;
    if (c->PartsLeft() != partsLeft_) {
      partsLeft_ = c->PartsLeft();
      if (partsLeft_ < static_cast<int>(c->voxelBodyParts.size())) Report();
    }
    // Nothing draws the 2D layer without a renderer, and nothing would clear it either.
    if (!engine::Graphics::Current()) return;
    const std::shared_ptr<engine::Font> font = engine::Font::Default();
    if (!font) return;
    const engine::Rect back = BackButton();
    engine::Ui2D::DrawQuad(back, {0.1f, 0.12f, 0.18f, 0.8f});
    engine::Ui2D::DrawTextInRect(*font, "BACK", back, 30, engine::Color::White());
    const std::string status = std::to_string(c->AttachedVoxels()) + " voxels, " +
                               std::to_string(c->PartsLeft()) + " parts";
    const float w = static_cast<float>(engine::Input::ScreenWidth());
    engine::Ui2D::DrawTextInRect(*font, status, {back.xMax() + kMargin, back.y, w - back.xMax() -
                                                 2 * kMargin, kButtonHeight},
                                 28, {0.1f, 0.1f, 0.12f, 1}, engine::TextAlign::Right);
    engine::Ui2D::DrawTextInRect(*font, "Click the hand to shoot, Esc to leave",
                                 {0, kMargin, w, 40}, 24, {0.1f, 0.1f, 0.12f, 0.8f});
  }

  void OnDestroy() override {
    if (!leaving_) Report();
  }

 private:
  void Report() const {
    const VoxelCharacter* c = character.Get();
    if (!c) return;
    const TestShot* s = shooter.Get();
    engine::Log("GAMEPLAY: voxel test: " + std::to_string(c->AttachedVoxels()) + " of " +
                std::to_string(generated) + " voxels and " + std::to_string(c->PartsLeft()) +
                " of " + std::to_string(c->voxelBodyParts.size()) + " parts left after " +
                std::to_string(s ? s->hits() : 0) + " hits");
  }
  int partsLeft_ = -1;
  bool leaving_ = false;
};

engine::GameObject& MakeVoxelTemplate(float size) {
  engine::GameObjectDef def;
  def.name = "VoxelTemplate";
  def.active = false;  // only its copies take part
  engine::GameObject& go = engine::GameObject::Create(def);
  go.transform().SetLocalScale(Vec3(size));
  go.AddComponent<engine::MeshFilter>().primitive = engine::PrimitiveType::Box;
  // The batch draws every cube; each cube's own renderer gives its bounds and stays off.
  go.AddComponent<engine::MeshRenderer>().SetEnabled(false);
  go.AddComponent<engine::BoxCollider>().SetEnabled(false);
  go.SetLayer(engine::Layers::NameToLayer("Ragdoll"));
  return go;
}

}  // namespace

void BuildVoxelTestScene(engine::Scene& /*scene*/, const VoxelTestSceneDef& def) {
  RegisterGameplayComponents();
  engine::RenderSettings::SetAmbientLight({0.55f, 0.56f, 0.62f, 1});

  engine::GameObject& cameraObject = engine::GameObject::Create("VoxelCamera");
  cameraObject.SetTag("MainCamera");
  engine::Camera& camera = cameraObject.AddComponent<engine::Camera>();
  camera.fieldOfView = 50;
  camera.clearFlags = engine::CameraClearFlags::SolidColor;
  camera.backgroundColor = {0.78f, 0.86f, 0.95f, 1};
  // In front of the hand, a little above and to the side, so that both legs and arms show.
  cameraObject.transform().SetPosition({2.2f, 2.6f, 5.2f});
  cameraObject.transform().LookAt({0, 1.2f, 0});

  engine::GameObject& sun = engine::GameObject::Create("Sun");
  sun.AddComponent<engine::Light>().intensity = 0.9f;
  sun.transform().SetEulerAngles({50.0f, -150.0f, 0.0f});

  engine::GameObject& floor = engine::GameObject::Create("Floor");
  floor.SetLayer(engine::Layers::NameToLayer("Floor"));
  floor.AddComponent<engine::MeshFilter>().sharedMesh = engine::primitives::Plane(30, 30);
  engine::MeshRenderer& floorRenderer = floor.AddComponent<engine::MeshRenderer>();
  floorRenderer.color = {0.62f, 0.68f, 0.6f, 1};
  engine::BoxCollider& floorBox = floor.AddComponent<engine::BoxCollider>();
  floorBox.SetSize({30, 0.2f, 30});
  floorBox.SetCenter({0, -0.1f, 0});

  engine::GameObject& voxelTemplate = MakeVoxelTemplate(def.voxelSize);

  engine::GameObject& handRoot = engine::GameObject::Create("VoxelHand");
  // The hand walks on the spot towards the camera, its walking fingers in front of the palm.
  handRoot.transform().SetEulerAngles({0, 20, 0});
  const engine::GameObject* handTemplate = engine::Resources::Load(kHandTemplate);
  const engine::Transform* modelTemplate =
      handTemplate ? handTemplate->transform().Find(kModelPath) : nullptr;
  engine::GameObject* model =
      modelTemplate ? engine::Instantiate(modelTemplate->gameObject(), &handRoot.transform())
                    : nullptr;
  if (!model) {
    engine::Log(std::string("GAMEPLAY: the voxel test has no hand: \"") + kHandTemplate +
                "\" has no " + kModelPath);
    return;
  }
  model->SetName("Model");
  model->transform().SetLocalPosition(Vec3(0.0f));
  model->transform().SetLocalRotation(engine::math::Identity());
  engine::SkinnedMeshRenderer* skin = model->GetComponent<engine::SkinnedMeshRenderer>();
  // The voxels are the hand now.
  if (skin) skin->SetEnabled(false);
  // The fingers have their colliders; the palm gets one so that a shot at it lands too.
  if (engine::Transform* palm = model->transform().Find("Palm")) {
    palm->gameObject().SetLayer(engine::Layers::NameToLayer("Player"));
    const HandModel* shape = model->GetComponent<HandModel>();
    palm->gameObject().AddComponent<engine::BoxCollider>().SetSize(
        shape ? shape->palmSize : Vec3(1.3f, 0.45f, 1.1f));
  }

  VoxelMeshGenerator& generator = model->AddComponent<VoxelMeshGenerator>();
  generator.voxelTemplate = &voxelTemplate;
  generator.voxelSize = def.voxelSize;
  generator.meshType = VoxelMeshGenerator::MeshType::Skinned;
  generator.inputSkinnedMesh = skin;
  VoxelCharacter& character = model->AddComponent<VoxelCharacter>();
  for (const PartBones& p : HandParts()) {
    VoxelCharacter::VoxelBodyPart part;
    part.bodyType = p.type;
    for (const char* name : p.bones)
      if (engine::Transform* bone = skin ? skin->FindBone(name) : nullptr)
        part.bones.push_back(bone);
    character.voxelBodyParts.push_back(std::move(part));
  }
  model->AddComponent<VoxelSkinnedReader>().refreshRate = kRefreshSeconds;

  // After the hand in the scene's order: its cubes have moved when the batch looks at them.
  engine::GameObject& batchObject = engine::GameObject::Create("VoxelBatch");
  VoxelBatch& batch = batchObject.AddComponent<VoxelBatch>();
  batch.generator = &generator;
  batch.character = &character;
  batch.partColors.assign(7, batch.baseColor);
  batch.partColors[static_cast<size_t>(BodyType::body)] = {0.98f, 0.76f, 0.62f, 1};
  batch.partColors[static_cast<size_t>(BodyType::LeftLeg)] = {0.95f, 0.45f, 0.38f, 1};
  batch.partColors[static_cast<size_t>(BodyType::RightLeg)] = {0.35f, 0.6f, 0.95f, 1};
  batch.partColors[static_cast<size_t>(BodyType::LeftHand)] = {0.98f, 0.8f, 0.3f, 1};
  batch.partColors[static_cast<size_t>(BodyType::RightHand)] = {0.45f, 0.82f, 0.5f, 1};

  engine::GameObject& shooterObject = engine::GameObject::Create("TestShot");
  TestShot& shot = shooterObject.AddComponent<TestShot>();
  shot.camera = &camera;
  shot.voxelCharacter = &character;

  if (def.scriptedShots) {
    VoxelShotScript& script = shooterObject.AddComponent<VoxelShotScript>();
    script.camera = &camera;
    script.character = &character;
    script.targetParts.assign(std::begin(kScriptTargets), std::end(kScriptTargets));
  }

  VoxelTestRig& rig = engine::GameObject::Create("VoxelTest").AddComponent<VoxelTestRig>();
  rig.generator = &generator;
  rig.character = &character;
  rig.shooter = &shot;
}

void RegisterVoxelTestScene(const VoxelTestSceneDef& def) {
  engine::SceneManager::Register(kVoxelTestSceneIndex, kVoxelTestSceneName,
                                 [def](engine::Scene& scene) { BuildVoxelTestScene(scene, def); });
}

}  // namespace tiptoe
