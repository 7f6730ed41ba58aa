// Shared fixture of the hand tests: a running session core (from the core tests' fixture), the
// module's statics reset, a floor, and hands built in code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/anim/anim.h"
#include "engine/input/input.h"
#include "engine/particles/particles.h"
#include "engine/physics/physics.h"
#include "engine/random/random.h"
#include "game/core/core_test_support.h"
#include "game/gameplay/gameplay.h"

namespace gameplaytest {

using coretest::kFrame;

// A skin with a name and what the hand wears, nothing else.
class FakeSkin : public tiptoe::ISkin {
 public:
  FakeSkin(std::string name, const engine::GameObject* wear) : name_(std::move(name)), wear_(wear) {}
  tiptoe::ISkinType GetSkinType() const override { return tiptoe::ISkinType::wear; }
  void UnlockSkin(bool) override {}
  std::string GetName() const override { return name_; }
  std::shared_ptr<engine::ui::Sprite> GetIcon() const override { return nullptr; }
  std::shared_ptr<engine::ui::Sprite> GetProgressIcon() const override { return nullptr; }
  std::shared_ptr<engine::Texture> GetWearAlphaMask() const override { return nullptr; }
  engine::GameObject* InstantiatePreview() const override { return nullptr; }
  const engine::GameObject* GetPreview() const override { return nullptr; }
  const engine::GameObject* GetTemplate() const override { return wear_; }
  nlohmann::json GetAdditionalData(int) const override { return nullptr; }

 private:
  std::string name_;
  const engine::GameObject* wear_;
};
using engine::Vec3;

inline engine::AnimatorController HandController() {
  engine::AnimatorController c;
  c.parameters = {{"speed", engine::AnimParamType::Float, 1},
                  {"Idle", engine::AnimParamType::Bool, 0},
                  {"Walk", engine::AnimParamType::Bool, 0},
                  {"movement_type", engine::AnimParamType::Int, 0}};
  c.states = {{"Idle", 1.0f, true, 1.0f, ""}, {"Walk", 0.5f, true, 1.0f, "speed"},
              {"dance", 1.0f, true, 1.0f, ""}};
  return c;
}

// An interactive object the bot can see.
class FakeInteractive : public engine::ComponentT<FakeInteractive>, public tiptoe::IBotPerceivable {
 public:
  tiptoe::InteractiveType type = tiptoe::InteractiveType::Bad;
  bool cut = false;
  tiptoe::InteractiveType perceivedType() const override { return type; }
  bool isCutTrap() const override { return cut; }
};

class GameplayTest : public coretest::CoreTest {
 protected:
  GameplayTest() {
    tiptoe::ResetGameplayStatics();
    tiptoe::RegisterGameplayComponents();
    engine::Input::Reset();
    engine::Random::InitState(1234);
  }
  ~GameplayTest() override {
    tiptoe::ResetGameplayStatics();
    engine::Input::Reset();
  }

  // A game scene whose stage list has `stages` entries, saved progress at `stageId`.
  void StartSession(int stageId = 1, int stages = 12) {
    engine::Prefs::SetInt("Stage", stageId);
    StartGame(ContentOf({coretest::Pack("P", stages, 1)}));
    user = HC::Core::User::instance.Get();
    ASSERT_NE(user, nullptr);
  }

  // Tiles of 20 m: down-rays against one long thin box miss now and then (a physics gap).
  void MakeFloor(float length = 200.0f) {
    for (float z = -5; z < length - 5; z += 20) {
      engine::GameObject& floor = engine::GameObject::Create("TestFloor");
      floor.SetLayer(engine::Layers::NameToLayer("Floor"));
      floor.transform().SetPosition({0, -0.25f, z + 10});
      floor.AddComponent<engine::BoxCollider>().SetSize({6, 0.5f, 20});
    }
  }

  // A hand with a body, a ground point, a graphic, an animator and a "speed" effect.
  tiptoe::PlayerHand& MakeHand(const Vec3& position, const std::string& name = "Hand") {
    engine::GameObject& root = engine::GameObject::Create(name);
    root.SetLayer(engine::Layers::NameToLayer("Player"));
    root.transform().SetPosition(position);
    auto& body = root.AddComponent<engine::Rigidbody>();
    body.SetFreezeRotation(true);
    auto& base = root.AddComponent<engine::SphereCollider>();
    base.SetRadius(0.3f);
    base.SetCenter({0, 0.3f, 0});
    base.SetFriction(0);
    auto& anim = root.AddComponent<engine::Animator>();
    anim.SetController(HandController());
    engine::GameObject& graphic = engine::GameObject::Create("Graphic", &root.transform());
    engine::GameObject& ground = engine::GameObject::Create("GroundPoint", &root.transform());
    ground.transform().SetLocalPosition({0, 0.5f, 0});
    engine::GameObject& fx = engine::GameObject::Create("SpeedFx", &graphic.transform());
    auto& speed = fx.AddComponent<engine::ParticleEffect>();
    speed.playOnAwake = false;
    auto& hand = root.AddComponent<tiptoe::PlayerHand>();
    hand.rg = &body;
    hand.anim = &anim;
    hand.graphic = &graphic.transform();
    hand.groundPoint = &ground.transform();
    hand.handFxKeys = {"speed"};
    hand.handFxEffects = {&speed};
    return hand;
  }

  // One frame with the pointer going down / held / up at `px` (query space).
  void PointerFrame(int kind, engine::Vec2 px = {270, 480}) {
    engine::Input::BeginFrame();
    const engine::Vec2 window(px.x, static_cast<float>(engine::Input::ScreenHeight()) - px.y);
    if (kind == kDown) engine::Input::FeedPointerDown(window);
    if (kind == kMove) engine::Input::FeedPointerMove(window);
    if (kind == kUp) engine::Input::FeedPointerUp(window);
    runtime().AdvanceFrames(1, kFrame);
  }
  // Frames with nothing new from the pointer, as the platform's pump would run them.
  void PointerIdle(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += kFrame) PointerFrame(kNone);
  }
  static constexpr int kNone = 0, kDown = 1, kMove = 2, kUp = 3;

  HC::Core::User* user = nullptr;
};

// Whether two meshes hold the same geometry bit for bit (names and versions aside).
inline ::testing::AssertionResult SameMesh(const engine::Mesh& a, const engine::Mesh& b) {
  auto same = [](const auto& x, const auto& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
  };
  const std::pair<const char*, bool> parts[] = {
      {"vertices", same(a.vertices(), b.vertices())},
      {"normals", same(a.normals(), b.normals())},
      {"uv", same(a.uv(), b.uv())},
      {"colors", same(a.colors(), b.colors())},
      {"bone weights", same(a.boneWeights(), b.boneWeights())},
      {"bind poses", same(a.bindposes(), b.bindposes())},
      {"sub-mesh count", a.subMeshCount() == b.subMeshCount()},
      {"blend shape count", a.blendShapeCount() == b.blendShapeCount()},
  };
  const char* differs = nullptr;
  for (const auto& [what, ok] : parts)
    if (!ok && !differs) differs = what;
  for (int i = 0; !differs && i < a.subMeshCount(); ++i)
    if (!same(a.GetTriangles(i), b.GetTriangles(i))) differs = "triangles";
  for (size_t i = 0; !differs && i < a.blendShapes().size(); ++i) {
    const engine::BlendShape &x = a.blendShapes()[i], &y = b.blendShapes()[i];
    if (x.name != y.name || !same(x.deltaVertices, y.deltaVertices) ||
        !same(x.deltaNormals, y.deltaNormals))
      differs = "blend shapes";
  }
  if (differs) return ::testing::AssertionFailure() << "the meshes' " << differs << " differ";
  return ::testing::AssertionSuccess();
}

}  // namespace gameplaytest
