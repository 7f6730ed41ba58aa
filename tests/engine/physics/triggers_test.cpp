#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/physics/physics.h"
#include "physics_support.h"

using engine::Physics;
using engine::Runtime;
using engine::Vec3;
using namespace physicstest;

namespace {

constexpr double kFrame = kStep;  // one fixed step per frame

// Moves its kinematic body along +z by `speed` per step to absolute targets, so that the
// positions of every step are known exactly.
struct Walker : engine::ComponentT<Walker> {
  float startZ = 0;
  float perStep = 0.05f;
  int steps = 0;
  void FixedUpdate() override {
    ++steps;
    Vec3 p = transform().position();
    p.z = startZ + perStep * static_cast<float>(steps);
    GetComponent<Rigidbody>()->MovePosition(p);
  }
};

// A kinematic hand: a sphere on the body's object and one on a child "Tip" 0.5 ahead of it.
GameObject& MakeHand(const Vec3& at, float radius = 0.2f) {
  GameObject& hand = Make("Hand", at, "Player");
  AddSphere(hand, radius);
  AddSphere(Make("Tip", {0, 0, 0.5f}, "Player", &hand.transform()), radius);
  hand.AddComponent<Rigidbody>().SetKinematic(true);
  return hand;
}

// Number of k in 1..n with a < start + step * k < b.
int StepsInside(float start, float step, float a, float b, int n) {
  int count = 0;
  for (int k = 1; k <= n; ++k) {
    const float z = start + step * static_cast<float>(k);
    if (z > a && z < b) ++count;
  }
  return count;
}

}  // namespace

TEST(Triggers, ABodyWithTwoCollidersPassingThroughATriggerGetsEnterStayExitPerCollider) {
  std::vector<std::string> journal;
  Runtime rt(Def());
  GameObject& gate = Make("Gate", {0, 0.5f, 5.01f}, "Interactables");
  AddBox(gate, {2, 1, 1}, true);
  auto& gateLog = gate.AddComponent<TriggerJournal>(&journal, "Gate");
  GameObject& hand = MakeHand({0, 0.5f, 0});
  auto& handLog = hand.AddComponent<TriggerJournal>(&journal, "Hand");
  auto& tipLog =
      hand.transform().Find("Tip")->gameObject().AddComponent<TriggerJournal>(&journal, "Tip");
  hand.AddComponent<Walker>();

  constexpr int kSteps = 150;
  rt.AdvanceFrames(kSteps, kFrame);
  ASSERT_EQ(Physics::stepCount(), kSteps);

  // Overlap while a centre is within half the gate's depth plus the radius of the gate's centre.
  const int handInside = StepsInside(0.0f, 0.05f, 5.01f - 0.7f, 5.01f + 0.7f, kSteps);
  const int tipInside = StepsInside(0.5f, 0.05f, 5.01f - 0.7f, 5.01f + 0.7f, kSteps);
  ASSERT_GT(handInside, 10);
  using Counts = std::map<std::string, int>;
  EXPECT_EQ(gateLog.enters, (Counts{{"Hand", 1}, {"Tip", 1}}));
  EXPECT_EQ(gateLog.stays, (Counts{{"Hand", handInside - 1}, {"Tip", tipInside - 1}}));
  EXPECT_EQ(gateLog.exits, (Counts{{"Hand", 1}, {"Tip", 1}}));
  // The body's object hears about both of its colliders, each collider's object about its own.
  EXPECT_EQ(handLog.enters, (Counts{{"Gate", 2}}));
  EXPECT_EQ(handLog.stays, (Counts{{"Gate", handInside + tipInside - 2}}));
  EXPECT_EQ(handLog.exits, (Counts{{"Gate", 2}}));
  EXPECT_EQ(tipLog.enters, (Counts{{"Gate", 1}}));
  EXPECT_EQ(tipLog.exits, (Counts{{"Gate", 1}}));
  // The tip leads: it enters first, and the gate hears before the other side.
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 3),
            (std::vector<std::string>{"Gate.Enter:Tip", "Tip.Enter:Gate", "Hand.Enter:Gate"}));
}

TEST(Triggers, ADynamicBodyFallingThroughATriggerEntersAndExitsOnce) {
  Runtime rt(Def());
  GameObject& slab = Make("Slab", {0, 2, 0});
  AddBox(slab, {4, 0.5f, 4}, true);
  auto& log = slab.AddComponent<TriggerJournal>();
  GameObject& ball = Make("Ball", {0, 4, 0});
  AddSphere(ball, 0.2f);
  ball.AddComponent<Rigidbody>();
  rt.AdvanceSeconds(1.5, kFrame);
  EXPECT_LT(ball.transform().position().y, 0.0f);
  EXPECT_EQ(log.enters["Ball"], 1);
  EXPECT_GT(log.stays["Ball"], 0);
  EXPECT_EQ(log.exits["Ball"], 1);
}

enum class GoAway { Destroy, DestroyImmediate, Deactivate, DisableCollider, DisableTrigger };

class TriggerExit : public ::testing::TestWithParam<GoAway> {};

TEST_P(TriggerExit, ArrivesOnceWhenEitherSideGoesAwayAndNothingFollowsIt) {
  std::vector<std::string> journal;
  Runtime rt(Def());
  GameObject& pad = Make("Pad", {0, 0, 0}, "Interactables");
  engine::BoxCollider& padBox = AddBox(pad, {2, 2, 2}, true);
  pad.AddComponent<TriggerJournal>(&journal, "Pad");
  GameObject& ball = Make("Ball", {0, 0, 0});
  engine::SphereCollider& ballSphere = AddSphere(ball, 0.3f);
  ball.AddComponent<Rigidbody>().SetKinematic(true);
  ball.AddComponent<TriggerJournal>(&journal, "Ball");
  rt.AdvanceFrames(3, kFrame);
  ASSERT_EQ(std::count(journal.begin(), journal.end(), "Pad.Enter:Ball"), 1);
  journal.clear();

  const GoAway how = GetParam();
  switch (how) {
    case GoAway::Destroy:
      engine::Destroy(&ball);
      break;
    case GoAway::DestroyImmediate:
      engine::DestroyImmediate(&ball);
      break;
    case GoAway::Deactivate:
      ball.SetActive(false);
      break;
    case GoAway::DisableCollider:
      ballSphere.SetEnabled(false);
      break;
    case GoAway::DisableTrigger:
      padBox.SetEnabled(false);
      break;
  }
  rt.AdvanceFrames(3, kFrame);

  // A destroyed ball's own listener is gone with it; otherwise both sides hear the exit.
  std::vector<std::string> expected;
  switch (how) {
    case GoAway::Destroy:  // at the end of the next frame, after that frame's step
      expected = {"Pad.Stay:Ball", "Ball.Stay:Pad", "Pad.Exit:Ball"};
      break;
    case GoAway::DestroyImmediate:
      expected = {"Pad.Exit:Ball"};
      break;
    case GoAway::Deactivate:
    case GoAway::DisableCollider:
    case GoAway::DisableTrigger:
      expected = {"Pad.Exit:Ball", "Ball.Exit:Pad"};
      break;
  }
  EXPECT_EQ(journal, expected);

  // Coming back is a new Enter.
  journal.clear();
  if (how == GoAway::DisableCollider) ballSphere.SetEnabled(true);
  if (how == GoAway::DisableTrigger) padBox.SetEnabled(true);
  if (how == GoAway::Deactivate) ball.SetActive(true);
  rt.AdvanceFrames(1, kFrame);
  if (how == GoAway::Destroy || how == GoAway::DestroyImmediate) {
    EXPECT_TRUE(journal.empty());
  } else {
    EXPECT_EQ(journal, (std::vector<std::string>{"Pad.Enter:Ball", "Ball.Enter:Pad"}));
  }
}

std::string GoAwayName(const ::testing::TestParamInfo<GoAway>& info) {
  static const char* const kNames[] = {"Destroy", "DestroyImmediate", "Deactivate",
                                       "DisableCollider", "DisableTrigger"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, TriggerExit,
                         ::testing::Values(GoAway::Destroy, GoAway::DestroyImmediate,
                                           GoAway::Deactivate, GoAway::DisableCollider,
                                           GoAway::DisableTrigger),
                         GoAwayName);

namespace {

// On entering, destroys what entered and, if asked, deactivates or destroys its own object.
struct Trap : engine::ComponentT<Trap>, engine::TriggerListener {
  enum class Self { Keep, Deactivate, Destroy } self = Self::Keep;
  int enters = 0;
  void OnTriggerEnter(Collider& other) override {
    ++enters;
    Rigidbody* body = other.attachedRigidbody();
    engine::DestroyImmediate(body ? &body->gameObject() : &other.gameObject());
    if (self == Self::Deactivate) gameObject().SetActive(false);
    if (self == Self::Destroy) engine::DestroyImmediate(&gameObject());
  }
};

}  // namespace

TEST(Triggers, ACallbackMayDestroyOrDeactivateEitherObjectAndLaterCallbacksAreSkipped) {
  for (Trap::Self self : {Trap::Self::Keep, Trap::Self::Deactivate, Trap::Self::Destroy}) {
    std::vector<std::string> journal;
    Runtime rt(Def());
    GameObject& pad = Make("Pad", {0, 0.5f, 3}, "Interactables");
    AddBox(pad, {2, 1, 2}, true);
    auto& trap = pad.AddComponent<Trap>();
    trap.self = self;
    pad.AddComponent<TriggerJournal>(&journal, "Pad");
    // Two hands entering in the same step, each with two colliders in the pad at once.
    for (float x : {-0.5f, 0.5f}) {
      GameObject& hand = MakeHand({x, 0.5f, 0});
      hand.AddComponent<TriggerJournal>(&journal, "Hand");
      hand.GetComponent<Rigidbody>()->MovePosition({x, 0.5f, 2.5f});
    }
    engine::Ref<Trap> trapRef = &trap;
    rt.AdvanceFrames(5, kFrame);

    // The first pair destroys the first hand: its second collider's pair and the hand's own
    // listeners hear nothing, and neither does the pad's journal, which comes after the trap
    // (an Exit goes only to listeners that heard the Enter). The second hand is caught by its
    // first pair when the trap is still there.
    const int expectedCatches = self == Trap::Self::Keep ? 2 : 1;
    if (trapRef) {
      EXPECT_EQ(trapRef->enters, expectedCatches);
    }
    EXPECT_TRUE(journal.empty()) << journal.front();
    // A destroyed or deactivated trap stays quiet; nothing else is touching anything.
    const size_t before = journal.size();
    rt.AdvanceFrames(3, kFrame);
    EXPECT_EQ(journal.size(), before);
  }
}

TEST(Triggers, PairsAreDispatchedInTheOrderTheCollidersWereCreated) {
  std::vector<std::string> journal;
  Runtime rt(Def());
  for (const char* name : {"C", "A", "B"}) AddBox(Make(name, {0, 0, 5}), {1, 1, 1}, true);
  GameObject& hand = Make("Hand", {0, 0, 0});
  AddSphere(hand, 0.2f);
  hand.AddComponent<Rigidbody>().SetKinematic(true);
  hand.AddComponent<TriggerJournal>(&journal, "Hand");
  hand.GetComponent<Rigidbody>()->MovePosition({0, 0, 5});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(journal, (std::vector<std::string>{"Hand.Enter:C", "Hand.Enter:A", "Hand.Enter:B"}));
}

TEST(Triggers, AStaticTriggerMovedByGameCodeIsPickedUpAtTheNextStep) {
  Runtime rt(Def());
  MakeFloor();
  GameObject& ball = Make("Ball", {0, 0.25f, 0});
  AddSphere(ball, 0.25f);
  auto& body = ball.AddComponent<Rigidbody>();
  rt.AdvanceSeconds(3.0, kFrame);
  ASSERT_TRUE(body.IsSleeping());

  GameObject& zone = Make("Zone", {10, 0.5f, 0});
  AddBox(zone, {1, 1, 1}, true);
  auto& log = zone.AddComponent<TriggerJournal>();
  rt.AdvanceFrames(2, kFrame);
  EXPECT_TRUE(log.enters.empty());
  zone.transform().SetPosition({0, 0.5f, 0});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(log.enters["Ball"], 1);
  zone.transform().SetPosition({10, 0.5f, 0});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(log.exits["Ball"], 1);
  EXPECT_TRUE(body.IsSleeping()) << "a trigger passing by must not wake the ball";
}

TEST(Triggers, TwoStaticCollidersNeverPairButAMovedOneDoes) {
  Runtime rt(Def());
  GameObject& zone = Make("Zone", {0, 0, 0});
  AddBox(zone, {1, 1, 1}, true);
  auto& log = zone.AddComponent<TriggerJournal>();
  GameObject& rock = Make("Rock", {0, 0, 0});
  AddBox(rock, {0.5f, 0.5f, 0.5f});
  rt.AdvanceFrames(3, kFrame);
  EXPECT_TRUE(log.enters.empty());
  // Once game code moves the rock it counts as kinematic.
  rock.transform().SetPosition({0.1f, 0, 0});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(log.enters["Rock"], 1);
}

TEST(Collisions, ABallDroppedOnTheFloorEntersOnceStaysAndExitsWhenLifted) {
  Runtime rt(Def());
  GameObject& floor = MakeFloor();
  auto& floorLog = floor.AddComponent<CollisionJournal>();
  GameObject& ball = Make("Ball", {0, 1, 0});
  AddSphere(ball, 0.25f);
  auto& body = ball.AddComponent<Rigidbody>();
  auto& ballLog = ball.AddComponent<CollisionJournal>();
  rt.AdvanceSeconds(1.0, kFrame);

  EXPECT_EQ(ballLog.enters, 1);
  EXPECT_GT(ballLog.stays, 5);
  EXPECT_EQ(ballLog.exits, 0);
  EXPECT_EQ(ballLog.lastEnter.collider, floor.GetComponent<Collider>());
  EXPECT_EQ(ballLog.lastEnter.rigidbody, nullptr);
  EXPECT_GT(ballLog.lastEnter.normal.y, 0.99f);  // from the floor towards the ball
  EXPECT_GT(ballLog.lastEnter.impulse, 0.0f);
  // Seen from the ball the floor comes up at the speed of the impact (about 3.8 m/s).
  EXPECT_GT(ballLog.lastEnter.relativeVelocity.y, 3.0f);
  EXPECT_EQ(floorLog.enters, 1);
  EXPECT_LT(floorLog.lastEnter.normal.y, -0.99f);
  EXPECT_EQ(floorLog.lastEnter.rigidbody, &body);
  EXPECT_NEAR(floorLog.lastEnter.point.y, 0.0f, 0.08f);  // an impact sinks in for a step

  ball.transform().SetPosition({0, 3, 0});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(ballLog.exits, 1);
  EXPECT_EQ(floorLog.exits, 1);
}

TEST(Triggers, TriggerCollidersOnABodyRideAlongPairWithStaticsAndPushNothing) {
  Runtime rt(Def());
  MakeFloor();
  GameObject& hand = Make("Hand", {0, 0.5f, 0}, "Player");
  AddSphere(hand, 0.2f);
  GameObject& sensor = Make("Sensor", {0, 0, 1}, "Player", &hand.transform());
  AddSphere(sensor, 0.3f, true);
  Rigidbody& body = hand.AddComponent<Rigidbody>();
  body.SetKinematic(true);
  auto& sensorLog = sensor.AddComponent<TriggerJournal>();
  auto& handLog = hand.AddComponent<TriggerJournal>();
  AddBox(Make("Rock", {0, 0.5f, 3}), {0.5f, 0.5f, 0.5f});                        // static, solid
  AddBox(Make("Pad", {0, 0.5f, 5}, "Interactables"), {0.5f, 0.5f, 0.5f}, true);  // static trigger
  GameObject& ballObject = Make("Ball", {0, 0.25f, 7});
  AddSphere(ballObject, 0.25f);
  Rigidbody& ball = ballObject.AddComponent<Rigidbody>();
  hand.AddComponent<Walker>();
  rt.AdvanceFrames(45, kFrame);  // the sensor's centre at z = 3.25, in the rock
  EXPECT_EQ(sensorLog.enters["Rock"], 1);
  EXPECT_EQ(sensorLog.exits["Rock"], 0);
  EXPECT_EQ(handLog.enters["Rock"], 1) << "the body's object hears its trigger colliders too";
  EXPECT_EQ(sensorLog.enters.count("Pad"), 0u);
  rt.AdvanceFrames(40, kFrame);  // z = 5.25, in the pad
  EXPECT_EQ(sensorLog.exits["Rock"], 1);
  EXPECT_EQ(sensorLog.enters["Pad"], 1) << "trigger meets trigger";
  rt.AdvanceFrames(35, kFrame);  // z = 7, in the ball; the hand's own sphere is 1 m behind
  EXPECT_EQ(sensorLog.enters["Ball"], 1);
  EXPECT_NEAR(ball.transform().position().z, 7.0f, 1e-3f) << "a trigger pushes nothing";
  // The floor is static and solid: the sensor never dipped into it, the trigger counts only shapes.
  EXPECT_EQ(sensorLog.enters.count("Floor"), 0u);
}

TEST(Triggers, ChildCollidersAnimatedByGameCodeFollowAtTheNextStep) {
  Runtime rt(Def());
  GameObject& hand = Make("Hand", {0, 0, 0}, "Player");
  hand.AddComponent<Rigidbody>().SetKinematic(true);
  GameObject& finger = Make("Finger", {0, 0, 0}, "Player", &hand.transform());
  AddSphere(finger, 0.1f);
  GameObject& pad = Make("Pad", {0, 0, 2});
  AddBox(pad, {0.5f, 0.5f, 0.5f}, true);
  auto& log = pad.AddComponent<TriggerJournal>();
  rt.AdvanceFrames(2, kFrame);
  EXPECT_TRUE(log.enters.empty());
  // Procedural animation swings the finger forward relative to the still body.
  finger.transform().SetLocalPosition({0, 0, 2});
  EXPECT_FALSE(
      Physics::Raycast({0, 1, 2}, {0, -1, 0}, nullptr, 5, engine::Layers::GetMask({"Player"})));
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(log.enters["Finger"], 1);
  EXPECT_TRUE(
      Physics::Raycast({0, 1, 2}, {0, -1, 0}, nullptr, 5, engine::Layers::GetMask({"Player"})));
  // Taken off the hand, it becomes static where it is.
  finger.transform().SetParent(nullptr);
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(finger.GetComponent<Collider>()->attachedRigidbody(), nullptr);
  hand.GetComponent<Rigidbody>()->MovePosition({5, 0, 0});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_TRUE(Physics::CheckSphere({0, 0, 2}, 0.05f, engine::Layers::GetMask({"Player"})));
}

// A pair at rest is not tested again; the least move of either side, of its body or of a part on
// a body, is. Each case rests the ball 0.02 inside the pad's face, then moves something so that
// it ends 0.02 outside it (still close enough for the broadphase to keep the pair).
TEST(Triggers, APairRestingForManyStepsNoticesAHairlineMoveOfEitherSide) {
  struct Case {
    const char* what;
    std::function<void(GameObject& pad, GameObject& ball, GameObject& part)> move;
  };
  const std::vector<Case> cases = {
      {"the ball's body", [](GameObject&, GameObject& ball, GameObject&) {
         ball.GetComponent<Rigidbody>()->MovePosition({1.32f, 0, 0});
       }},
      {"the static pad", [](GameObject& pad, GameObject&, GameObject&) {
         pad.transform().SetPosition({-0.04f, 0, 0});
       }},
      {"the part on the ball's body", [](GameObject&, GameObject&, GameObject& part) {
         part.transform().SetLocalPosition({0.04f, 0, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runtime rt(Def());
    GameObject& pad = Make("Pad", {0, 0, 0});
    AddBox(pad, {2, 2, 2}, true);
    auto& log = pad.AddComponent<TriggerJournal>();
    GameObject& ball = Make("Ball", {1.28f, 0, 0});
    ball.AddComponent<Rigidbody>().SetKinematic(true);
    GameObject& part = Make("Part", {0, 0, 0}, "Default", &ball.transform());
    AddSphere(part, 0.3f);
    rt.AdvanceFrames(5, kFrame);
    ASSERT_EQ(log.enters["Part"], 1);
    ASSERT_EQ(log.stays["Part"], 4);
    c.move(pad, ball, part);
    rt.AdvanceFrames(2, kFrame);
    EXPECT_EQ(log.exits["Part"], 1);
    EXPECT_EQ(log.stays["Part"], 4);
  }
}

TEST(Collisions, IgnoredLayersNeitherCollideNorPair) {
  Runtime rt(Def());
  const int ragdoll = engine::Layers::NameToLayer("Ragdoll");
  const int player = engine::Layers::NameToLayer("Player");
  Physics::IgnoreLayerCollision(ragdoll, player);
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(player, ragdoll));
  GameObject& shelf = Make("Shelf", {0, 0, 0}, "Player");
  AddBox(shelf, {2, 0.2f, 2});
  AddBox(Make("Zone", {0, 2, 0}, "Player"), {2, 0.5f, 2}, true);
  GameObject& limb = Make("Limb", {0, 3, 0}, "Ragdoll");
  AddSphere(limb, 0.2f);
  limb.AddComponent<Rigidbody>();
  auto& limbLog = limb.AddComponent<TriggerJournal>();
  rt.AdvanceSeconds(1.5, kFrame);
  EXPECT_LT(limb.transform().position().y, -1.0f) << "fell through the shelf";
  EXPECT_TRUE(limbLog.enters.empty()) << "and through the zone unnoticed";

  // Restored: the next limb lands.
  Physics::IgnoreLayerCollision(ragdoll, player, false);
  GameObject& limb2 = Make("Limb2", {0, 3, 0}, "Ragdoll");
  AddSphere(limb2, 0.2f);
  limb2.AddComponent<Rigidbody>();
  auto& limb2Log = limb2.AddComponent<TriggerJournal>();
  rt.AdvanceSeconds(1.5, kFrame);
  EXPECT_NEAR(limb2.transform().position().y, 0.3f, 0.02f);
  EXPECT_EQ(limb2Log.enters["Zone"], 1);
}

// A trigger part meets a shape when their surfaces touch, whatever the two shapes are: a capsule
// part on a body (as fingers are) placed a hair into, then a hair away from, each shape.
TEST(Triggers, ATriggerPartEntersAShapeItReachesAndNotOneItFallsShortOf) {
  struct Case {
    const char* name;
    std::function<void(GameObject&)> add;
    float top;  // the shape's highest point above its object
  };
  const std::vector<Case> cases = {
      {"box", [](GameObject& g) { AddBox(g, {1, 1, 1}); }, 0.5f},
      {"box trigger", [](GameObject& g) { AddBox(g, {1, 1, 1}, true); }, 0.5f},
      {"sphere", [](GameObject& g) { AddSphere(g, 0.4f); }, 0.4f},
      {"capsule", [](GameObject& g) { AddCapsule(g, 0.2f, 1.2f); }, 0.6f},
      {"mesh",
       [](GameObject& g) {
         g.AddComponent<engine::MeshCollider>().SetMesh(
             {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, {0, 2, 1, 0, 3, 2});
       },
       0.0f},
  };
  constexpr float kFingerHalf = 0.5f;  // capsule radius 0.18, height 1: its tip 0.5 below
  for (float gap : {-0.2f, -0.01f, 0.01f}) {
    for (const Case& c : cases) {
      Runtime rt(Def());
      GameObject& shape = Make("Shape", {0, 0, 0});
      c.add(shape);
      GameObject& hand = Make("Hand", {0, c.top + kFingerHalf + gap, 0}, "Player");
      hand.AddComponent<Rigidbody>().SetKinematic(true);
      GameObject& finger = Make("Finger", {0, 0, 0}, "Player", &hand.transform());
      AddCapsule(finger, 0.18f, 1.0f, true);
      auto& log = finger.AddComponent<TriggerJournal>();
      rt.AdvanceFrames(3, kFrame);
      EXPECT_EQ(log.enters["Shape"], gap < 0 ? 1 : 0) << c.name << " gap " << gap;
    }
  }
}

// Trigger pairs and overlap queries touch by one rule: a trigger sphere on a body enters a box
// exactly when an overlap query of the same sphere finds it, at every gap around a face, an edge
// and a corner, and the box's edges and corners are sharp.
TEST(Triggers, ATriggerSphereEntersABoxExactlyWhenAnOverlapQueryThereFindsIt) {
  struct Feature {
    const char* name;
    Vec3 point, outward;  // in the box's space
  };
  const Feature features[] = {
      {"face", {0.5f, 0.1f, 0.2f}, {1, 0, 0}},
      {"edge", {0.5f, 0.5f, 0.1f}, {1, 1, 0}},
      {"corner", {0.5f, 0.5f, 0.5f}, {1, 1, 1}},
  };
  constexpr float kRadius = 0.3f;
  for (const Vec3& turn : {Vec3(0.0f), Vec3(10, 25, 0)}) {
    for (const Feature& f : features) {
      for (const float gap : {-0.01f, -0.003f, -0.0003f, 0.0f, 0.0003f, 0.003f, 0.01f}) {
        SCOPED_TRACE(std::string(f.name) + " turned " + std::to_string(turn.y) + " gap " +
                     std::to_string(gap));
        Runtime rt(Def());
        GameObject& box = Make("Box", {3, 1, 2});
        box.transform().SetRotation(engine::math::Euler(turn));
        AddBox(box, {1, 1, 1});
        const Vec3 out = glm::normalize(box.transform().TransformDirection(f.outward));
        const Vec3 centre = box.transform().TransformPoint(f.point) + out * (kRadius + gap);
        GameObject& hand = Make("Hand", centre, "Player");
        hand.AddComponent<Rigidbody>().SetKinematic(true);
        GameObject& tip = Make("Tip", {0, 0, 0}, "Player", &hand.transform());
        AddSphere(tip, kRadius, true);
        auto& log = tip.AddComponent<TriggerJournal>();
        rt.AdvanceFrames(2, kFrame);
        const bool found =
            Physics::CheckSphere(centre, kRadius, engine::Layers::GetMask({"Default"}));
        EXPECT_EQ(found, gap < 0.001f);
        EXPECT_EQ(log.enters["Box"], found ? 1 : 0);
      }
    }
  }
}
