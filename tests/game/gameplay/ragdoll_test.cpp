// Ragdolls: the swap, the pose copy, the push, and the procedural balance.
#include <gtest/gtest.h>

#include "gameplay_test_support.h"

using HC::Core::ProceduralRagdoll;
using HC::Core::Ragdoll;

namespace {

using engine::Vec3;
using gameplaytest::kFrame;

// Fixture that opens a session on a floor and fits a hand with a small ragdoll built bone by bone,
// so each test knows which bones exist and in what order. The swap tests go through EnableRagdoll,
// EpicRagdoll and DisableRagdoll on that rig; the balance test needs no hand and steps
// ProceduralRagdoll itself.
class RagdollTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    MakeFloor();
  }

  // A hand whose graphic holds a model with bones and an inactive ragdoll copy of them.
  Ragdoll& Rig(tiptoe::PlayerHand& hand, const std::vector<std::string>& modelBones,
               int ragdollBones) {
    engine::GameObject& model = engine::GameObject::Create("Model", hand.graphic.Get());
    engine::GameObject& copy = engine::GameObject::Create("Ragdoll", hand.graphic.Get());
    copy.SetActive(false);
    Ragdoll& r = hand.gameObject().AddComponent<Ragdoll>();
    r.character = &model;
    r.ragdoll = &copy;
    float y = 1;
    for (const std::string& name : modelBones) {
      engine::GameObject& b = engine::GameObject::Create(name, &model.transform());
      // Position and tilt grow with the index, so a wrong pairing shows up as a wrong pose: the
      // first bone sits at (0, 1, 0.5) tilted 10 degrees, the third at (0, 3, 1.5) tilted 30.
      b.transform().SetLocalPosition({0, y, 0.5f * y});
      b.transform().SetLocalEulerAngles({10 * y, 0, 0});
      r.originalBones.push_back(&b.transform());
      y += 1;
    }
    for (int i = 0; i < ragdollBones; ++i) {
      // These names match no model bone, so the pairing has to come from the order of the two
      // lists.
      engine::GameObject& b = engine::GameObject::Create("R" + std::to_string(i), &copy.transform());
      auto& body = b.AddComponent<engine::Rigidbody>();
      b.AddComponent<engine::SphereCollider>().SetRadius(0.1f);
      if (i == 0) r.ragdollHip = &body;
      r.ragdollBones.push_back(&b.transform());
    }
    hand.ragdoll = &r;
    return r;
  }
};

TEST_F(RagdollTest, ABallhandBoneIsSkippedAndTheRestPairInOrder) {
  for (const char* skipped : {"ballhand", "BallHand", "BALLHAND"}) {
    SCOPED_TRACE(skipped);
    tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
    // Three model bones face two ragdoll bones. With the middle one skipped, model index 2 pairs
    // with ragdoll index 1.
    Ragdoll& r = Rig(hand, {"Palm", skipped, "Finger"}, 2);
    r.EnableRagdoll(&hand);
    EXPECT_TRUE(r.ragdollEnabled);
    EXPECT_TRUE(hand.rg->isKinematic());
    EXPECT_FALSE(r.character->activeSelf());
    EXPECT_TRUE(r.ragdoll->activeSelf());
    EXPECT_EQ(r.ragdoll->transform().parent(), nullptr);
    const engine::Transform& palm = *r.originalBones[0];
    const engine::Transform& finger = *r.originalBones[2];
    EXPECT_NEAR(glm::length(r.ragdollBones[0]->position() - palm.position()), 0, 1e-5f);
    EXPECT_NEAR(glm::length(r.ragdollBones[1]->position() - finger.position()), 0, 1e-5f);
    EXPECT_LT(engine::math::Angle(r.ragdollBones[1]->rotation(), finger.rotation()), 0.01f);
    // Enabling detached the ragdoll from the hand, so destroying the hand alone would leave it in
    // the scene for the next spelling.
    engine::DestroyImmediate(r.ragdoll.Get());
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(RagdollTest, ASecondDeathCallChangesNothing) {
  tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
  Ragdoll& r = Rig(hand, {"Palm", "Finger"}, 2);
  hand.Initialize(true);
  user->RunGame();
  int deaths = 0, fails = 0;
  hand.onDead.Add([&] { ++deaths; });
  user->onGameFailed.Add([&] { ++fails; });
  hand.Dead();
  runtime().AdvanceFrames(1, 0.02);
  // No frame runs between this reading and the comparison below, so exact equality holds unless
  // one of the two repeated calls pushes again.
  const Vec3 pushed = r.ragdollHip->velocity();
  EXPECT_GT(glm::length(pushed), 1.0f);
  hand.Dead();
  r.EpicRagdoll(&hand, true, Vec3(0, 0, 8));
  EXPECT_EQ(r.ragdollHip->velocity(), pushed);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(fails, 1);
  EXPECT_TRUE(hand.isDead());
}

TEST_F(RagdollTest, TheForwardPushReachesEveryBodyOfTheRagdoll) {
  tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
  Ragdoll& r = Rig(hand, {"Palm", "A", "B"}, 3);
  // The velocities are read before any frame runs, so gravity and contacts have not changed the 8
  // yet.
  r.EpicRagdoll(&hand, false, Vec3(0, 0, 8));
  for (const auto& bone : r.ragdollBones)
    EXPECT_NEAR(bone->gameObject().GetComponent<engine::Rigidbody>()->velocity().z, 8, 1e-4f);
}

TEST_F(RagdollTest, DisablingPutsTheRagdollBackAndTheCameraOnThePlayer) {
  tiptoe::AddGameplayObjects(*engine::SceneManager::GetActiveScene());
  tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
  Ragdoll& r = Rig(hand, {"Palm"}, 1);
  r.EnableRagdoll(&hand);
  // Moved away from the hand, so the last check can tell that the hand was brought to the hip's z
  // of 3.
  r.ragdollHip->transform().SetPosition({0, 0.5f, 3});
  // Cleared first, so the target found afterwards must have been set by DisableRagdoll.
  tiptoe::CameraManager::instance->userCamera->target = nullptr;
  r.DisableRagdoll(&hand);
  EXPECT_FALSE(r.ragdollEnabled);
  EXPECT_FALSE(hand.rg->isKinematic());
  EXPECT_EQ(r.ragdoll->transform().parent(), hand.graphic.Get());
  EXPECT_FALSE(r.ragdoll->activeSelf());
  EXPECT_TRUE(r.character->activeSelf());
  EXPECT_EQ(tiptoe::CameraManager::instance->userCamera->target.Get(), hand.groundPoint.Get());
  EXPECT_NEAR(hand.transform().position().z, 3, 1e-4f);
}

TEST_F(RagdollTest, AHardHitSwitchesTheBalanceOffForThreeSecondsOfPhysicsTime) {
  engine::GameObject& go = engine::GameObject::Create("Dummy");
  ProceduralRagdoll& pr = go.AddComponent<ProceduralRagdoll>();
  pr.SetEnabled(false);  // stepped by hand below
  engine::GameObject& hipObject = engine::GameObject::Create("Hip");
  auto& hip = hipObject.AddComponent<engine::Rigidbody>();
  hip.SetUseGravity(false);
  pr.hip = &hip;
  pr.breakBalanceMagnitude = 5;
  // A speed of 9 exceeds the limit of 5, so a single step breaks the balance.
  hip.SetVelocity({0, 0, 9});
  pr.Balance(0.02f);
  EXPECT_FALSE(pr.balance);
  hip.SetVelocity({0, 0, 0});
  // Starts at one because the step that broke the balance counts towards the time off.
  int stepsOff = 1;
  // The cap ends the loop even if the balance does not return.
  while (!pr.balance && stepsOff < 1000) {
    pr.Balance(0.02f);
    ++stepsOff;
  }
  // 150 steps of 0.02 make 3 s; the tolerance allows one step more or less.
  EXPECT_NEAR(stepsOff * 0.02f, 3.0f, 0.03f);
}

}  // namespace
