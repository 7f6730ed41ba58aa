/*
 * Checks the motion of rigid bodies and joints by running small scenes and comparing poses and
 * velocities with hand-worked numbers. Each scene starts a Runtime first, because objects are then
 * made inside it, and drives it frame by frame. MakeBody supplies ball-shaped bodies, and EachStep
 * lets a test push or steer a body before every physics step. Expected values follow the discrete
 * step: velocity changes first, then the position moves by the new velocity. The ragdoll built by
 * MakeRagdoll serves both the settling test and the scene that is run twice to compare results bit
 * for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/physics/physics.h"
#include "engine/resources/resources.h"
#include "engine/time/time.h"
#include "physics_support.h"

using engine::ForceMode;
using engine::Physics;
using engine::Quat;
using engine::Runtime;
using engine::Vec3;
using namespace physicstest;

namespace {

// A frame lasts exactly one fixed step, so AdvanceFrames(n, kFrame) runs n physics steps while the
// time scale is 1. The step counts and sums below depend on this.
constexpr double kFrame = kStep;

// Gravity is left on, so a test that wants free motion must switch it off. The reference points to
// a component of the new object and is good only while that object lives.
Rigidbody& MakeBody(const std::string& name, const Vec3& at, float mass = 1.0f,
                    float radius = 0.25f) {
  GameObject& go = Make(name, at);
  AddSphere(go, radius);
  Rigidbody& rb = go.AddComponent<Rigidbody>();
  rb.SetMass(mass);
  return rb;
}

// The tolerance bounds the length of the difference, not each axis, and is inclusive. A NaN in
// either vector makes the comparison false, so it fails the test.
bool Near(const Vec3& a, const Vec3& b, float tol) {
  return glm::length(a - b) <= tol;
}

// Calls a function in every FixedUpdate, before the physics step of that fixed step.
struct EachStep : engine::ComponentT<EachStep> {
  // Assigned after AddComponent returns, so it may be empty for a while. The lambdas stored here
  // capture test locals by reference, so no fixed step may run once those locals are gone.
  std::function<void()> fn;
  void FixedUpdate() override {
    if (fn) fn();
  }
};

}  // namespace

// The pusher advances 0.05 per step for 40 steps, ending at x = 2 with a yaw of 20 degrees. The
// body's velocity must come from that motion: 0.05 / 0.02 = 2.5 m/s.
TEST(Rigidbody, AKinematicBodyMovedByMovePositionGetsThereInTheStepAndPushesWhatIsInItsWay) {
  Runtime rt(Def());
  MakeFloor();
  GameObject& pusher = Make("Pusher", {0, 0.5f, 0});
  AddBox(pusher, {0.5f, 1, 2});
  Rigidbody& body = pusher.AddComponent<Rigidbody>();
  body.SetKinematic(true);
  Rigidbody& ball = MakeBody("Ball", {1.0f, 0.25f, 0});

  int k = 0;
  bool stillAtOldPose = true;
  pusher.AddComponent<EachStep>().fn = [&] {
    ++k;
    // The targets are absolute and computed from k, so rounding does not build up and the final
    // position can be compared exactly.
    body.MovePosition({0.05f * static_cast<float>(k), 0.5f, 0});
    body.MoveRotation(engine::math::AngleAxis(0.5f * static_cast<float>(k), {0, 1, 0}));
    // Nothing moves before the step itself.
    if (pusher.transform().position().x != 0.05f * static_cast<float>(k - 1))
      stillAtOldPose = false;
  };
  // At the end the pusher's front face is near x = 2 + 0.25. The ball's centre must be at least
  // 0.2 beyond it, slightly less than its radius of 0.25, to allow for a little overlap and the
  // yaw.
  rt.AdvanceFrames(40, kFrame);

  EXPECT_TRUE(stillAtOldPose);
  EXPECT_EQ(pusher.transform().position(), Vec3(0.05f * 40, 0.5f, 0));
  EXPECT_NEAR(body.velocity().x, 0.05f / kStep, 0.01f);
  EXPECT_TRUE(Near(body.position(), pusher.transform().position(), 1e-6f));
  EXPECT_LT(engine::math::Angle(pusher.transform().rotation(),
                                engine::math::AngleAxis(20.0f, {0, 1, 0})),
            1e-2f);
  // Bullet finds the turn per step in floats: good to about 1%.
  EXPECT_NEAR(body.angularVelocity().y, 0.5f * engine::kDeg2Rad / kStep, 5e-3f);
  // The ball started 0.75 m ahead of the pusher's face and was shoved along.
  EXPECT_GT(ball.transform().position().x, 0.05f * 40 + 0.25f + 0.2f);
}

// One row of the table: which of the four Add calls to make, with which mode, and the velocity it
// must produce.
struct ForceCase {
  ForceMode mode;
  // When true, the push is given in the body's own axes, so the 90 degree yaw turns it from +x to
  // world -z.
  bool relative;
  bool torque;
  Vec3 expected;  // velocity (or angular velocity) after one step
};

class ForceModes : public ::testing::TestWithParam<ForceCase> {};

// One step is run per row, because Force and Acceleration act over the length of a step while
// Impulse and VelocityChange do not depend on it.
TEST_P(ForceModes, ChangeVelocityByTheModesDefinition) {
  const ForceCase c = GetParam();
  Runtime rt(Def());
  // A 2 kg body yawed so that its own x is world -z; a unit sphere has I = 0.4 * m * r^2 = 0.8.
  Rigidbody& rb = MakeBody("Body", {0, 0, 0}, 2.0f, 1.0f);
  // One step of gravity would add about 0.196 m/s downwards, far more than the tolerance of 1e-3.
  rb.SetUseGravity(false);
  rb.SetAngularDrag(0);
  rb.transform().SetRotation(engine::math::Euler(0, 90, 0));
  // The same number is read as a force, an acceleration, an impulse or a velocity change,
  // depending on the mode.
  const Vec3 push{10, 0, 0};
  if (c.torque) {
    c.relative ? rb.AddRelativeTorque(push, c.mode) : rb.AddTorque(push, c.mode);
  } else {
    c.relative ? rb.AddRelativeForce(push, c.mode) : rb.AddForce(push, c.mode);
  }
  rt.AdvanceFrames(1, kFrame);
  const Vec3 got = c.torque ? rb.angularVelocity() : rb.velocity();
  EXPECT_TRUE(Near(got, c.expected, 1e-3f)) << got.x << ", " << got.y << ", " << got.z;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForceModes,
    ::testing::Values(
        // F = 10 N on 2 kg for 0.02 s: 0.1 m/s; a = 10 for 0.02 s: 0.2; 10 Ns / 2 kg: 5; 10 m/s.
        ForceCase{ForceMode::Force, false, false, {0.1f, 0, 0}},
        ForceCase{ForceMode::Acceleration, false, false, {0.2f, 0, 0}},
        ForceCase{ForceMode::Impulse, false, false, {5, 0, 0}},
        ForceCase{ForceMode::VelocityChange, false, false, {10, 0, 0}},
        ForceCase{ForceMode::Impulse, true, false, {0, 0, -5}},
        // Torques on I = 0.8: 10 / 0.8 * 0.02 = 0.25 rad/s; 0.2; 12.5; 10.
        ForceCase{ForceMode::Force, false, true, {0.25f, 0, 0}},
        ForceCase{ForceMode::Acceleration, false, true, {0.2f, 0, 0}},
        ForceCase{ForceMode::Impulse, false, true, {12.5f, 0, 0}},
        ForceCase{ForceMode::VelocityChange, false, true, {10, 0, 0}},
        ForceCase{ForceMode::VelocityChange, true, true, {0, 0, -10}}));

// The push fades linearly as 1 - distance / radius, measured to the body's centre: at distance 1
// of 4 it is 10 * 0.75 = 7.5, although the ball's surface is nearer.
TEST(Rigidbody, AnExplosionPushesAwayFromItsCentreAndFallsOffToZeroAtItsRadius) {
  Runtime rt(Def());
  struct Case {
    Vec3 at;
    // Lowers the centre for the direction only. The body at (2, 0, 0) is pushed along (2, 2, 0),
    // but the strength still comes from the real distance of 2, giving 10 * 0.5 = 5.
    float upwards;
    Vec3 expected;  // velocity change for a 10 m/s push
  };
  const Vec3 centre{0, 0, 0};
  const float radius = 4.0f;
  const Case cases[] = {
      {{1, 0, 0}, 0, {7.5f, 0, 0}},    // 1/4 of the way out: 3/4 of the push
      {{0, 0, -3}, 0, {0, 0, -2.5f}},  // 3/4 out: 1/4
      {{0, 2, 0}, 0, {0, 5, 0}},
      {{2, 0, 0}, 2, {5 * 0.7071068f, 5 * 0.7071068f, 0}},  // centre lowered by 2: tilted 45 deg up
      {{0, 0, 0}, 0, {0, 10, 0}},                           // at the centre: straight up
      {{4.5f, 0, 0}, 0, {0, 0, 0}},                         // beyond the radius
  };
  // Kept in the order of cases, since the loops below pair a body with its expectation by index.
  std::vector<Rigidbody*> bodies;
  for (const Case& c : cases) {
    Rigidbody& rb = MakeBody("B", c.at, 3.0f, 0.1f);
    rb.SetUseGravity(false);
    bodies.push_back(&rb);
  }
  // No step runs between these calls and the reads below, so a VelocityChange must show in
  // velocity() at once.
  for (size_t i = 0; i < bodies.size(); ++i)
    bodies[i]->AddExplosionForce(10, centre, radius, cases[i].upwards, ForceMode::VelocityChange);
  for (size_t i = 0; i < bodies.size(); ++i) {
    const Vec3 v = bodies[i]->velocity();
    EXPECT_TRUE(Near(v, cases[i].expected, 1e-4f))
        << i << ": " << v.x << ", " << v.y << ", " << v.z;
  }
  // As a force the same push is spread over a step and divided by the mass.
  Rigidbody& far = MakeBody("Far", {-2, 0, 0}, 4.0f, 0.1f);
  far.SetUseGravity(false);
  // Halfway out the push is 50 N, which on 4 kg for 0.02 s gives 0.25 m/s towards -x.
  far.AddExplosionForce(100, centre, radius, 0, ForceMode::Force);
  rt.AdvanceFrames(1, kFrame);
  EXPECT_NEAR(far.velocity().x, -100 * 0.5f / 4.0f * kStep, 1e-4f);
}

// The hinge has no connected body, so it holds the saw to a fixed place in the world. A torque of
// 1 on an inertia of 1/3 gives the 3 rad/s^2 used below.
TEST(Rigidbody, ASawOnAHingeSpunByTorqueTurnsAroundItsAxleAndStaysPut) {
  Runtime rt(Def());
  GameObject& saw = Make("Saw", {0, 1, 0});
  AddBox(saw, {1, 1, 0.1f});  // Bullet's box inertia about z: m / 12 * (1 + 1) = 1/3 for 2 kg
  Rigidbody& body = saw.AddComponent<Rigidbody>();
  body.SetMass(2.0f);
  body.SetAngularDrag(0);
  // Keeps the speed limit well clear of the 3 rad/s reached in the first part. The end of the test
  // lowers it on purpose.
  body.SetMaxAngularVelocity(100);
  auto& hinge = saw.AddComponent<engine::HingeJoint>();
  hinge.SetAxis({0, 0, 1});
  // A torque lasts for one step, so it has to be applied again in every FixedUpdate to keep the
  // saw accelerating.
  saw.AddComponent<EachStep>().fn = [&] { body.AddTorque({0, 0, 1}); };

  rt.AdvanceFrames(50, kFrame);
  // alpha = 3 rad/s^2 for 1 s; the angle sums the velocity of each step.
  const Vec3 w = body.angularVelocity();
  EXPECT_NEAR(w.z, 3.0f, 0.02f);
  EXPECT_NEAR(w.x, 0.0f, 1e-3f);
  EXPECT_NEAR(w.y, 0.0f, 1e-3f);
  // After step k the speed is 3 * k * dt, so the angle is 3 * dt^2 * (1 + 2 + ... + 50) = 3 *
  // 0.0004 * 1275 = 1.53 rad, about 88 degrees.
  const float angle = 3.0f * kStep * kStep * 50 * 51 / 2;
  const Quat expected = engine::math::AngleAxis(angle * engine::kRad2Deg, {0, 0, 1});
  EXPECT_LT(engine::math::Angle(saw.transform().rotation(), expected), 1.0f);
  // Only the size of the hinge angle is checked, so the test does not depend on its sign
  // convention.
  EXPECT_NEAR(std::abs(hinge.angle()), angle * engine::kRad2Deg, 1.0f);
  // Gravity pulls, the hinge holds it at its pivot.
  EXPECT_TRUE(Near(saw.transform().position(), {0, 1, 0}, 0.01f));

  // The saw already turns at 3 rad/s and the torque goes on, so the limit has to slow it down as
  // well as stop it from gaining speed.
  body.SetMaxAngularVelocity(2.0f);
  rt.AdvanceFrames(5, kFrame);
  EXPECT_NEAR(glm::length(body.angularVelocity()), 2.0f, 1e-3f);
}

namespace {

// Plain pointers into the scene, owning nothing. Bodies are in the order pelvis, torso, head, left
// leg, right leg; joints are spine, neck, left hip, right hip.
struct Ragdoll {
  std::vector<Rigidbody*> bodies;
  std::vector<engine::Joint*> joints;
};

// Pelvis, torso on a cone-twist joint, two legs on hinges, a head fixed to the torso.
Ragdoll MakeRagdoll(const Vec3& at) {
  Ragdoll r;
  // Builds one part, with its shape added before its body, and records it. The order of the calls
  // below fixes the indices callers use, such as bodies[1] for the torso.
  auto limb = [&](const std::string& name, const Vec3& offset, auto addShape) -> Rigidbody& {
    GameObject& go = Make(name, at + offset, "Ragdoll");
    addShape(go);
    Rigidbody& rb = go.AddComponent<Rigidbody>();
    r.bodies.push_back(&rb);
    return rb;
  };
  auto capsule = [](float radius, float height) {
    // Captures by value because the returned function runs after capsule has returned and its
    // parameters are gone.
    return [=](GameObject& go) { AddCapsule(go, radius, height); };
  };
  Rigidbody& pelvis = limb("Pelvis", {0, 0, 0}, [](GameObject& g) {
    AddBox(g, {0.4f, 0.2f, 0.25f});
  });
  Rigidbody& torso = limb("Torso", {0, 0.35f, 0}, [](GameObject& g) {
    AddBox(g, {0.4f, 0.5f, 0.25f});
  });
  Rigidbody& head = limb("Head", {0, 0.75f, 0}, [](GameObject& g) { AddSphere(g, 0.15f); });
  Rigidbody& legL = limb("LegL", {-0.12f, -0.45f, 0}, capsule(0.08f, 0.7f));
  Rigidbody& legR = limb("LegR", {0.12f, -0.45f, 0}, capsule(0.08f, 0.7f));

  auto& spine = torso.gameObject().AddComponent<engine::ConeTwistJoint>();
  spine.SetConnectedBody(&pelvis);
  // In the torso's own space. The torso's centre is 0.35 above the pelvis, so the anchor lies at
  // 0.35 - 0.25 = 0.1, on the top face of the pelvis box.
  spine.SetAnchor({0, -0.25f, 0});
  spine.SetAxis({0, 1, 0});
  spine.SetSwingAxis({1, 0, 0});
  spine.SetLimits(30, 30, 15);
  auto& neck = head.gameObject().AddComponent<engine::FixedJoint>();
  neck.SetConnectedBody(&torso);
  r.joints = {&spine, &neck};
  for (Rigidbody* leg : {&legL, &legR}) {
    auto& hip = leg->gameObject().AddComponent<engine::HingeJoint>();
    hip.SetConnectedBody(&pelvis);
    // The upper tip of the leg capsule: -0.45 + 0.35 = -0.1, which is the underside of the pelvis.
    hip.SetAnchor({0, 0.35f, 0});
    hip.SetAxis({1, 0, 0});
    hip.SetLimits(-60, 60);
    r.joints.push_back(&hip);
  }
  return r;
}

// World positions of a joint's anchor as seen from each of its two bodies.
std::pair<Vec3, Vec3> AnchorEnds(engine::Joint& j, const Vec3& anchorInConnected) {
  // The two points coincide while the joint holds, so their distance tells how far it has been
  // pulled apart. The joint must have a connected body, as it is used without a check.
  return {j.transform().TransformPoint(j.anchor()),
          j.connectedBody()->transform().TransformPoint(anchorInConnected)};
}

}  // namespace

TEST(Rigidbody, ASmallRagdollFallsAndComesToRestInOnePiece) {
  Runtime rt(Def());
  MakeFloor();
  Ragdoll doll = MakeRagdoll({0, 2, 0});
  // Where the joints' anchors sit in the connected bodies, from the build pose.
  std::vector<Vec3> connectedAnchors;
  // This must happen before the first step, while the parts are still exactly where they were
  // built and the two sides of each joint agree.
  for (engine::Joint* j : doll.joints) {
    connectedAnchors.push_back(j->connectedBody()->transform().InverseTransformPoint(
        j->transform().TransformPoint(j->anchor())));
  }
  // Knock it over.
  doll.bodies[1]->AddForce({0, 0, 3}, ForceMode::Impulse);

  // Six seconds to fall and settle. The positions are then recorded and compared two seconds
  // later, so slow creep or jitter fails the test as well as plain motion.
  rt.AdvanceSeconds(6.0, kFrame);
  std::vector<Vec3> before;
  for (Rigidbody* b : doll.bodies) before.push_back(b->transform().position());
  rt.AdvanceSeconds(2.0, kFrame);

  for (size_t i = 0; i < doll.bodies.size(); ++i) {
    Rigidbody* b = doll.bodies[i];
    SCOPED_TRACE(b->gameObject().name());
    const Vec3 p = b->transform().position();
    EXPECT_LT(p.y, 0.6f) << "it fell";
    EXPECT_GT(p.y, 0.0f) << "and lies on the floor, not in it";
    EXPECT_TRUE(Near(p, before[i], 0.01f)) << "at rest";
    EXPECT_LT(glm::length(b->velocity()), 0.05f);
  }
  for (size_t i = 0; i < doll.joints.size(); ++i) {
    auto [a, b] = AnchorEnds(*doll.joints[i], connectedAnchors[i]);
    EXPECT_LT(glm::length(a - b), 0.03f) << doll.joints[i]->gameObject().name() << " came apart";
    EXPECT_FALSE(doll.joints[i]->isBroken());
  }
}

namespace {

// Positions and rotations of every body after a few seconds of a pile, a ragdoll and pushes.
std::vector<float> RunScene() {
  // The Runtime is local to the call, so a second run starts from a new one and carries nothing
  // over from the first.
  Runtime rt(Def());
  MakeFloor();
  std::vector<Rigidbody*> bodies;
  for (int i = 0; i < 8; ++i) {
    // The boxes are 0.6 apart in height and 0.5 on a side, shifted and turned a little more each
    // time, so that the pile topples and makes many contacts.
    GameObject& go = Make("Box" + std::to_string(i), {0.1f * (i % 3), 0.5f + 0.6f * i, 0.05f * i});
    AddBox(go, {0.5f, 0.5f, 0.5f});
    go.transform().SetRotation(engine::math::Euler(5.0f * i, 10.0f * i, 0));
    bodies.push_back(&go.AddComponent<Rigidbody>());
  }
  Ragdoll doll = MakeRagdoll({1.5f, 2, 0});
  bodies.insert(bodies.end(), doll.bodies.begin(), doll.bodies.end());
  GameObject& hand = Make("Hand", {-2, 0.3f, 0});
  AddSphere(hand, 0.3f);
  Rigidbody& handBody = hand.AddComponent<Rigidbody>();
  handBody.SetKinematic(true);
  int k = 0;
  hand.AddComponent<EachStep>().fn = [&] {
    ++k;
    // The hand starts at x = -2 and moves 0.03 per step, ending at x = 4 after 200 steps. Its path
    // leads through the pile near x = 0 and on past the ragdoll at 1.5.
    handBody.MovePosition({-2 + 0.03f * k, 0.3f, 0});
    // Happens once, in the 60th step, and hits only the fourth box.
    if (k == 60) bodies[3]->AddExplosionForce(50, {0, 0, 0}, 5, 1, ForceMode::Impulse);
  };
  rt.AdvanceFrames(200, kFrame);
  std::vector<float> out;
  for (Rigidbody* b : bodies) {
    const Vec3 p = b->transform().position();
    const Quat q = b->transform().rotation();
    // Seven floats for each of the 13 bodies, 91 in all. The hand is not among them, since its
    // path is prescribed.
    out.insert(out.end(), {p.x, p.y, p.z, q.w, q.x, q.y, q.z});
  }
  return out;
}

}  // namespace

// The final check reads a[1], the height of Box0. It starts at exactly 0.5, so finding that value
// again would mean nothing had moved.
TEST(Physics, TheSameRunTwiceGivesIdenticalPositions) {
  const std::vector<float> a = RunScene();
  const std::vector<float> b = RunScene();
  // Stops the test on a mismatch, because memcmp reads a.size() floats from both vectors.
  ASSERT_EQ(a.size(), b.size());
  // Compares bits, not values, so even a difference in the last digit or between 0 and -0 counts.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  // And the scene did something.
  EXPECT_NE(a[1], 0.5f);
}

TEST(Physics, StepsRunAfterTheFixedUpdatesAndNotAtTimeScaleZero) {
  Runtime rt(Def());
  Rigidbody& ball = MakeBody("Ball", {0, 10, 0});
  std::vector<int64_t> stepsSeenInFixedUpdate;
  ball.gameObject().AddComponent<EachStep>().fn = [&] {
    stepsSeenInFixedUpdate.push_back(Physics::stepCount());
  };
  rt.AdvanceFrames(3, kFrame);
  // The first FixedUpdate sees 0 completed steps and the third sees 2, which shows that each step
  // comes after the FixedUpdate of the same fixed step.
  EXPECT_EQ(stepsSeenInFixedUpdate, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(Physics::stepCount(), 3);

  const Vec3 before = ball.transform().position();
  engine::Time::SetTimeScale(0);
  rt.AdvanceFrames(10, kFrame);
  EXPECT_EQ(Physics::stepCount(), 3);
  EXPECT_EQ(ball.transform().position(), before);
  engine::Time::SetTimeScale(1);
  // With automatic stepping off, frames still advance but the count stays at 3 until Simulate runs
  // the fourth step by hand.
  Physics::SetAutoSimulation(false);
  rt.AdvanceFrames(2, kFrame);
  EXPECT_EQ(Physics::stepCount(), 3);
  Physics::Simulate(kStep);
  EXPECT_EQ(Physics::stepCount(), 4);
  EXPECT_LT(ball.transform().position().y, before.y);
}

// Steps are summed one by one: 50 of them drop the body 9.81 * 0.0004 * 1275 = 5.003, not the
// 4.905 of the continuous formula. The tolerance of 1e-3 tells the two apart.
TEST(Rigidbody, GravityDragAndTeleportsBehaveAsDocumented) {
  Runtime rt(Def());
  Rigidbody& falling = MakeBody("Falling", {0, 100, 0});
  Rigidbody& floating = MakeBody("Floating", {5, 100, 0});
  floating.SetUseGravity(false);
  Rigidbody& dragged = MakeBody("Dragged", {10, 100, 0});
  dragged.SetUseGravity(false);
  dragged.SetDrag(1.0f);
  dragged.SetVelocity({2, 0, 0});  // before it takes part in a step
  rt.AdvanceFrames(50, kFrame);
  // Each step adds g dt to the velocity, then moves by it.
  EXPECT_NEAR(falling.transform().position().y, 100 - 9.81f * kStep * kStep * 50 * 51 / 2, 1e-3f);
  EXPECT_NEAR(falling.velocity().y, -9.81f, 1e-3f);
  EXPECT_EQ(floating.transform().position(), Vec3(5, 100, 0));
  // Each step divides the velocity by 1 + drag * dt, so 2 m/s becomes 2 / 1.02^50 = 0.743.
  // Exponential decay would give 0.736, outside the tolerance.
  EXPECT_NEAR(dragged.velocity().x, 2.0f * std::pow(1.0f / (1.0f + kStep), 50.0f), 1e-3f);

  // Game code puts a dynamic body somewhere else: it carries on from there, velocity kept.
  const Vec3 v = falling.velocity();
  falling.transform().SetPosition({0, 50, 0});
  rt.AdvanceFrames(1, kFrame);
  // One step from the new place at the old speed: 50 - (9.81 + 0.196) * 0.02, about 49.80. A
  // teleport that reset the velocity would end near 49.996.
  EXPECT_NEAR(falling.transform().position().y, 50 + (v.y - 9.81f * kStep) * kStep, 1e-3f);
  // MovePosition on a dynamic body places it, also keeping the velocity.
  falling.MovePosition({3, 20, 0});
  rt.AdvanceFrames(1, kFrame);
  EXPECT_NEAR(falling.transform().position().x, 3.0f, 1e-4f);
  EXPECT_LT(falling.velocity().y, v.y);
}

TEST(Rigidbody, DisablingTheBodyLeavesItsCollidersStaticAndACopyIsIndependent) {
  Runtime rt(Def());
  MakeFloor();
  Rigidbody& box = MakeBody("Box", {0, 3, 0});
  box.SetEnabled(false);
  rt.AdvanceFrames(10, kFrame);
  EXPECT_EQ(box.transform().position(), Vec3(0, 3, 0));
  EXPECT_EQ(box.GetComponent<Collider>()->attachedRigidbody(), nullptr);
  EXPECT_TRUE(Physics::CheckSphere({0, 3, 0}, 0.1f));
  box.SetEnabled(true);
  // Checked before any step, so enabling the body must attach its collider immediately.
  EXPECT_EQ(box.GetComponent<Collider>()->attachedRigidbody(), &box);
  rt.AdvanceFrames(10, kFrame);
  EXPECT_LT(box.transform().position().y, 3.0f);

  GameObject* copy = engine::Instantiate(box.gameObject(), Vec3(5, 3, 0), engine::math::Identity());
  ASSERT_NE(copy, nullptr);
  Rigidbody* copyBody = copy->GetComponent<Rigidbody>();
  // The copied collider has to belong to the copied body, not to the one it was copied from.
  EXPECT_EQ(copy->GetComponent<Collider>()->attachedRigidbody(), copyBody);
  const float boxY = box.transform().position().y;
  // The copy rises about 0.44 in five steps while the original keeps falling, so shared state
  // would fail one of the two checks.
  copyBody->SetVelocity({0, 5, 0});
  rt.AdvanceFrames(5, kFrame);
  EXPECT_GT(copy->transform().position().y, 3.0f);
  EXPECT_LT(box.transform().position().y, boxY);
}

TEST(Joint, AFixedJointHoldsUntilItsBreakForceIsExceeded) {
  Runtime rt(Def());
  Rigidbody& anchor = MakeBody("Anchor", {0, 5, 0});
  anchor.SetKinematic(true);
  Rigidbody& cap = MakeBody("Cap", {0, 4.5f, 0});
  auto& joint = cap.gameObject().AddComponent<engine::FixedJoint>();
  joint.SetConnectedBody(&anchor);
  joint.SetBreakForce(200);  // holds a 1 kg cap against gravity, not against a hard pull
  rt.AdvanceFrames(25, kFrame);
  EXPECT_TRUE(Near(cap.transform().position(), {0, 4.5f, 0}, 0.01f));
  EXPECT_FALSE(joint.isBroken());
  // 40 Ns delivered within one 0.02 s step amounts to about 2000 N, ten times the break force,
  // whereas the cap's weight is under 10 N.
  cap.AddForce({0, -40, 0}, ForceMode::Impulse);
  rt.AdvanceFrames(25, kFrame);
  EXPECT_TRUE(joint.isBroken());
  EXPECT_LT(cap.transform().position().y, 3.0f);
}

TEST(Physics, TemplatesConfigureBodiesAndCollidersThroughTheirFields) {
  Runtime rt(Def());
  engine::RegisterPhysicsComponents();
  engine::RegisterPhysicsComponents();  // again: nothing new
  TempContent content;
  content.Write("Templates/Crate", R"({
    "name": "Crate", "layer": "Interactables", "position": [0, 2, 0],
    "components": [
      {"type": "Rigidbody", "fields": {"mass": 3, "useGravity": false, "drag": 0.5}},
      {"type": "BoxCollider", "fields": {"size": [2, 1, 1], "friction": 0.2}}],
    "children": [{"name": "Lid", "position": [0, 0.5, 0], "components": [
      {"type": "CapsuleCollider",
       "fields": {"radius": 0.2, "height": 1.5, "direction": "X", "center": [0, 0.2, 0]}},
      {"type": "SphereCollider", "fields": {"radius": 0.1, "isTrigger": true}}]}]
  })");
  // The folder above Resources is passed, not Resources itself, and the template is then loaded by
  // its path below Resources without the extension.
  engine::Resources::SetContentDir(content.dir());
  GameObject* crate = engine::Resources::Load("Templates/Crate");
  ASSERT_NE(crate, nullptr);
  GameObject* copy = engine::Instantiate(*crate);
  ASSERT_NE(copy, nullptr);
  Rigidbody* body = copy->GetComponent<Rigidbody>();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->TypeName(), "Rigidbody");
  EXPECT_FLOAT_EQ(body->mass(), 3.0f);
  EXPECT_FALSE(body->useGravity());
  EXPECT_EQ(copy->GetComponent<BoxCollider>()->size(), Vec3(2, 1, 1));
  GameObject& lid = copy->transform().Find("Lid")->gameObject();
  auto* capsule = lid.GetComponent<engine::CapsuleCollider>();
  EXPECT_EQ(capsule->direction(), engine::CapsuleAxis::X);
  // The lid has no body of its own, so its collider attaches to the one on its parent.
  EXPECT_EQ(capsule->attachedRigidbody(), body);
  EXPECT_TRUE(lid.GetComponent<SphereCollider>()->isTrigger());

  rt.AdvanceFrames(10, kFrame);
  EXPECT_EQ(copy->transform().position(), Vec3(0, 2, 0)) << "no gravity";
  engine::RaycastHit hit;
  // At x = 0.3 the ray would miss an upright capsule of radius 0.2, so a hit also proves the
  // direction field was read. The top is 2 + 0.5 + 0.2 + 0.2 = 2.9, above the crate.
  ASSERT_TRUE(Physics::Raycast({0.3f, 5, 0}, {0, -1, 0}, &hit, 10, engine::Layers::kEverything,
                               engine::QueryTriggers::Ignore));
  EXPECT_EQ(hit.collider.Get(), capsule);
  EXPECT_NEAR(hit.point.y, 2 + 0.5f + 0.2f + 0.2f, 1e-3f);
  // The template itself never takes part.
  EXPECT_EQ(crate->GetComponent<BoxCollider>()->attachedRigidbody(), nullptr);
}

// A body that fell far below every static collider sleeps there instead of falling for the rest
// of the level; one still on its way, or thrown back up, keeps moving.
TEST(Rigidbody, ABodyFallenFarBelowEverythingSleepsAndOneThrownUpDoesNot) {
  Runtime rt(Def());
  MakeFloor();
  GameObject& lost = Make("Lost", {30, 0, 0});  // beside the floor
  AddSphere(lost, 0.25f);
  Rigidbody& lostBody = lost.AddComponent<Rigidbody>();
  GameObject& thrown = Make("Thrown", {-30, -150, 0});
  AddSphere(thrown, 0.25f);
  Rigidbody& thrownBody = thrown.AddComponent<Rigidbody>();
  thrownBody.SetVelocity({0, 80, 0});
  // The thrown body reaches about -150 + 120 - 11 = -41 by now. It has spent its whole flight far
  // below the floor, so depth alone must not put a body to sleep.
  rt.AdvanceSeconds(1.5, kStep);  // about 11 units down
  EXPECT_FALSE(lostBody.IsSleeping());
  EXPECT_LT(lost.transform().position().y, -10.0f);
  EXPECT_FALSE(thrownBody.IsSleeping()) << "on its way up";
  EXPECT_GT(thrown.transform().position().y, -50.0f);
  rt.AdvanceSeconds(1.5, kStep);  // past 20 below the floor
  EXPECT_TRUE(lostBody.IsSleeping());
  const float y = lost.transform().position().y;
  EXPECT_LT(y, -20.0f);
  // The height is compared exactly, since a sleeping body must not move at all.
  rt.AdvanceSeconds(1.0, kStep);
  EXPECT_EQ(lost.transform().position().y, y);
  // Brought back by game code, it falls again and lands.
  lost.transform().SetPosition({0, 2, 0});
  rt.AdvanceSeconds(0.3, kStep);
  EXPECT_FALSE(lostBody.IsSleeping());
  EXPECT_LT(lost.transform().position().y, 2.0f);
  // Enough time to drop the remaining distance and settle with its centre one radius, 0.25, above
  // the floor's top at 0.
  rt.AdvanceSeconds(2.0, kStep);
  EXPECT_NEAR(lost.transform().position().y, 0.25f, 0.05f);
}
