// The shipped hand template: its parts, and that it walks, poses and falls apart as a hand.
#include <gtest/gtest.h>

#include <set>

#include "engine/resources/resources.h"
#include "gameplay_test_support.h"

using HC::Core::MovementState;
using tiptoe::FingerType;
using tiptoe::PlayerHand;

namespace {

using gameplaytest::kFrame;
using engine::Vec3;

// Fixture that loads the hand template from the default content directory and spawns copies of it
// on a floor. The first two tests inspect the parts of a fresh copy: fingers, mesh, bones and
// ragdoll. The other two initialise it, start the run and step frames to see it walk, rise and
// die.
class TemplateTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    // Has to come before the load, which looks the template up in this directory.
    engine::Resources::SetContentDir(coretest::DefaultContentDir());
    MakeFloor();
    tpl = engine::Resources::Load("Hands/PlayerHand");
    // A fatal failure in SetUp keeps the test body from running, so Spawn can rely on a template
    // being there.
    ASSERT_NE(tpl, nullptr) << logs.All();
  }
  PlayerHand& Spawn(const Vec3& at) {
    engine::GameObject* go = engine::Instantiate(*tpl, at, engine::math::Identity());
    // ASSERT_NE returns without a value and so cannot be used in a function that returns a
    // reference.
    EXPECT_NE(go, nullptr);
    return *go->GetComponent<PlayerHand>();
  }
  engine::GameObject* tpl = nullptr;
};

TEST_F(TemplateTest, TheHandHasSixTypedFingersWithTheWalkingFingersFullyEquipped) {
  PlayerHand& hand = Spawn({0, 0, 0});
  ASSERT_EQ(hand.fingers.size(), 6u);
  // The set drops duplicates, so six fingers giving six entries means that no type occurs twice.
  std::set<FingerType> types;
  for (const auto& f : hand.fingers) {
    ASSERT_TRUE(f);
    types.insert(f->fingerType);
    EXPECT_TRUE(f->fingerCollider) << f->gameObject().name();
    EXPECT_EQ(f->gameObject().name(), EnumNames(f->fingerType)[static_cast<size_t>(f->fingerType)]);
  }
  EXPECT_EQ(types.size(), 6u);
  for (FingerType walking : {FingerType::LeftLow, FingerType::RightLow}) {
    tiptoe::Finger* f = hand.GetFinger(walking);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isCutable());
    EXPECT_GE(f->spawns.size(), 6u);
    for (const auto& s : f->spawns) EXPECT_TRUE(s);
    ASSERT_TRUE(f->footstepSpawn);
    EXPECT_LT(f->footstepSpawn->position().y, 0.1f);  // at the tip, on the floor
    ASSERT_TRUE(f->fingerRG);
    EXPECT_FALSE(f->fingerRG->gameObject().activeSelf());
    EXPECT_TRUE(f->fireParticles);
    EXPECT_TRUE(f->render);
    ASSERT_TRUE(hand.handRenderer);
    const auto& mesh = hand.handRenderer->sharedMesh;
    ASSERT_TRUE(mesh);
    // The index stored on the finger is checked through the shape's name, because an index that is
    // in range but wrong would hide some other part.
    EXPECT_EQ(mesh->blendShapes()[static_cast<size_t>(f->blendshapeID)].name,
              std::string("Hide_") + (walking == FingerType::LeftLow ? "LeftLow" : "RightLow"));
  }
  for (const char* key : {"speed", "smiles_good", "smiles_bad", "smiles_poop", "smiles_fire"})
    EXPECT_NE(hand.HandFx(key), nullptr) << key;
  EXPECT_TRUE(hand.groundPoint);
  EXPECT_TRUE(hand.graphic);
  EXPECT_EQ(hand.handRenderer->sharedMaterials().size(), 2u);
  EXPECT_EQ(hand.handRenderer->sharedMesh->Validate(), "");
}

TEST_F(TemplateTest, TheMeshIsSkinnedToBonesNamedLikeTheFingersAndTheRagdollMatchesThem) {
  PlayerHand& hand = Spawn({0, 0, 0});
  std::set<std::string> bones;
  for (const auto& b : hand.handRenderer->bones) bones.insert(b->gameObject().name());
  for (const char* name : {"Palm", "LeftLow", "LeftLow_Tip", "LeftMiddle", "LeftUpper", "RightLow",
                           "RightLow_Tip", "RightMiddle", "RightUpper"})
    EXPECT_TRUE(bones.count(name)) << name;
  HC::Core::Ragdoll& r = *hand.ragdoll;
  // The pose is copied by position in these lists, so they must agree in length and, entry by
  // entry, in bone.
  ASSERT_EQ(r.originalBones.size(), r.ragdollBones.size());
  for (size_t i = 0; i < r.originalBones.size(); ++i) {
    EXPECT_EQ(r.originalBones[i]->gameObject().name(), r.ragdollBones[i]->gameObject().name());
    EXPECT_NE(r.ragdollBones[i]->gameObject().GetComponent<engine::Rigidbody>(), nullptr);
  }
  EXPECT_FALSE(r.ragdoll->activeSelf());
  // Hiding a walking finger folds its vertices into the palm.
  const auto& mesh = *hand.handRenderer->sharedMesh;
  const auto& hide = mesh.blendShapes()[0];
  int moved = 0;
  // Adds one for each vertex that the shape moves by more than 0.1.
  for (const Vec3& d : hide.deltaVertices) moved += glm::length(d) > 0.1f;
  EXPECT_GT(moved, 50);
}

TEST_F(TemplateTest, TheHandWalksOnItsFingersAlongTheFloorAndLiftsWhenIdle) {
  PlayerHand& hand = Spawn({0, 0, 0});
  hand.Initialize(true);
  user->RunGame();
  // Gives the hand a fifth of a second to find the floor before the check.
  runtime().AdvanceFrames(10, 0.02);
  EXPECT_TRUE(hand._isGrounded);
  hand.SetMovementState(MovementState::running);
  // Taken only when the finger hangs under a parent, so the angles sampled below are relative to
  // that parent and not to the world.
  engine::Transform* left = hand.GetFinger(FingerType::LeftLow)->transform().parent()
                                ? &hand.GetFinger(FingerType::LeftLow)->transform()
                                : nullptr;
  ASSERT_NE(left, nullptr);
  float minAngle = 1e9f, maxAngle = -1e9f;
  const float z0 = hand.transform().position().z;
  for (int i = 0; i < 50; ++i) {
    runtime().AdvanceFrames(1, 0.02);
    // Measured as a signed difference from zero: 350 degrees counts as -10, so a swing through
    // zero does not look like a range of nearly 360.
    const float a = engine::math::DeltaAngle(0, left->localEulerAngles().x);
    minAngle = std::min(minAngle, a);
    maxAngle = std::max(maxAngle, a);
  }
  // Running covers 0.13 per frame, so 50 frames give 6.5.
  EXPECT_NEAR(hand.transform().position().z - z0, 0.13f * 50, 0.1f);
  EXPECT_GT(maxAngle - minAngle, 40.0f);  // the finger steps back and forth
  EXPECT_TRUE(hand._isGrounded);
  hand.SetMovementState(MovementState::idle);
  // Thirty frames leave the graphic time to finish rising to its full height.
  runtime().AdvanceFrames(30, 0.02);
  EXPECT_NEAR(hand.graphic->localPosition().y, PlayerHand::kRaiseHeight, 1e-3f);
  const float z1 = hand.transform().position().z;
  runtime().AdvanceFrames(10, 0.02);
  EXPECT_TRUE(hand._isGrounded);  // lifted, the hand still finds the floor and moves on
  // Idle movement runs at three quarters of the running step: 0.13 * 0.75 * 10 gives 0.975.
  EXPECT_NEAR(hand.transform().position().z - z1, 0.13f * 0.75f * 10, 0.05f);
}

TEST_F(TemplateTest, DyingSwapsTheHandForItsRagdollWithTheRecordedPose) {
  PlayerHand& hand = Spawn({0, 0, 0});
  hand.Initialize(false);
  user->RunGame();
  runtime().AdvanceFrames(5, 0.02);
  // Recorded before the death, while the model's own hip still carries the pose. No frame runs
  // until the comparison, so the ragdoll's hip has to be at the same point.
  const Vec3 palm = hand.ragdoll->originalHip->position();
  hand.Dead();
  HC::Core::Ragdoll& r = *hand.ragdoll;
  EXPECT_TRUE(r.ragdollEnabled);
  EXPECT_TRUE(r.ragdoll->activeInHierarchy());
  EXPECT_FALSE(r.character->activeSelf());
  EXPECT_NEAR(glm::length(r.ragdollHip->transform().position() - palm), 0, 1e-3f);
  ASSERT_NE(r.ragdollRenderer(), nullptr);
  EXPECT_TRUE(r.ragdollRenderer()->sharedMesh);
  runtime().AdvanceFrames(30, 0.02);
  EXPECT_GT(r.ragdollHip->transform().position().z, palm.z);  // thrown forward
}

// Every level builds its hands again on the same skeleton; what one hand does to its mesh (the
// bind poses are set on it) must reach no other hand.
TEST_F(TemplateTest, HandsOnTheSameSkeletonGetEqualMeshesOfTheirOwnAndOtherSizesBuildOthers) {
  PlayerHand& a = Spawn({0, 0, 0});
  PlayerHand& b = Spawn({0, 0, 0});
  engine::Mesh& mine = *a.handRenderer->sharedMesh;
  const engine::Mesh& theirs = *b.handRenderer->sharedMesh;
  ASSERT_NE(&mine, &theirs);
  EXPECT_TRUE(gameplaytest::SameMesh(mine, theirs));
  mine.SetVertices(std::vector<Vec3>(mine.vertices().size(), Vec3(0.0f)));
  mine.SetBindposes({});
  PlayerHand& c = Spawn({0, 0, 0});
  EXPECT_TRUE(gameplaytest::SameMesh(*c.handRenderer->sharedMesh, theirs));

  // No hand is this thin, so the first build is made here and the second is the one kept.
  engine::SkinnedMeshRenderer& skeleton = *b.handRenderer;
  const Vec3 palm(1.3f, 0.45f, 1.1f);
  const auto built = tiptoe::HandModel::BuildMesh(skeleton, 0.1234f, palm);
  const auto again = tiptoe::HandModel::BuildMesh(skeleton, 0.1234f, palm);
  ASSERT_TRUE(built && again);
  EXPECT_NE(built, again);
  EXPECT_TRUE(gameplaytest::SameMesh(*built, *again));
  struct Other {
    const char* what;
    float fingerRadius;
    Vec3 palm;
  };
  for (const Other& o : {Other{"a thicker finger", 0.2f, palm},
                         Other{"a longer palm", 0.1234f, {1.3f, 0.45f, 1.4f}}}) {
    SCOPED_TRACE(o.what);
    const auto other = tiptoe::HandModel::BuildMesh(skeleton, o.fingerRadius, o.palm);
    ASSERT_TRUE(other);
    EXPECT_FALSE(gameplaytest::SameMesh(*built, *other));
  }
}

}  // namespace
