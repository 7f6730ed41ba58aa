// One physics step of two walking hands (a kinematic body with eight colliders each, fingers
// swinging) along a stage of 60 trigger objects, through the engine's physics and through bare
// Bullet stepping the same world with the same shapes and settings; and the sync before a step
// on a stage where nothing moved.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/physics/physics.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

namespace {

using engine::Quat;
using engine::Vec3;

constexpr float kStep = 0.02f;
// The pads stand one metre apart, so this count is also the length of the track in metres, after
// which HandPosition wraps.
constexpr int kTriggers = 60;
constexpr int kColliders = 8;
constexpr float kSpeed = 1.5f;  // metres per second along the stage

// [SECTION] Shared layout
enum class Shape { Box, Sphere, Capsule };
// Both benchmarks of walking hands build their shapes from this one table. Sizes are full sizes,
// and a capsule's height includes its round caps; the Bullet side has to halve the boxes and
// subtract the caps itself.
struct Piece {
  Shape shape;
  Vec3 size;  // box size, or (radius, height, 0)
};
// Palm, thumb, and two fingers of three segments each.
const std::array<Piece, kColliders> kPieces = {{
    {Shape::Box, {0.3f, 0.1f, 0.3f}},
    {Shape::Sphere, {0.05f, 0, 0}},
    {Shape::Capsule, {0.03f, 0.12f, 0}},
    {Shape::Capsule, {0.03f, 0.12f, 0}},
    {Shape::Capsule, {0.03f, 0.12f, 0}},
    {Shape::Capsule, {0.03f, 0.12f, 0}},
    {Shape::Capsule, {0.03f, 0.12f, 0}},
    {Shape::Capsule, {0.03f, 0.12f, 0}},
}};

// Pose of piece i in the hand's space at walking phase t (seconds): the fingers swing in turn.
void PiecePose(int i, float t, Vec3& pos, Quat& rot) {
  rot = engine::math::Identity();
  if (i == 0) {
    pos = {0, 0, 0};
    return;
  }
  if (i == 1) {
    pos = {0.18f, 0, 0.05f};
    return;
  }
  // Pieces 2 to 4 are the first finger and 5 to 7 the second. Piece 6, for example, gives finger
  // (6 - 2) / 3 = 1 and segment (6 - 2) % 3 = 1, its middle segment.
  const int finger = (i - 2) / 3, segment = (i - 2) % 3;
  // Half a turn of phase between the fingers makes one swing forward while the other swings back.
  // At 6 radians per second a full swing takes a little over a second.
  const float swing = 35.0f * std::sin(t * 6.0f + (finger ? engine::kPi : 0.0f));
  rot = engine::math::AngleAxis(swing, {1, 0, 0});
  // The finger stays straight and turns about its root at z 0.15. The segment centres lie 0.06,
  // 0.18 and 0.30 along it, which puts capsules of length 0.12 end to end.
  pos = Vec3(finger ? 0.07f : -0.07f, 0, 0.15f) + rot * Vec3(0, 0, 0.06f + 0.12f * segment);
}

// A hand advances 1.5 * 0.02 = 0.03 m a step, so step 100 is at z = 3. After about 2000 steps it
// jumps from the far end back to z = 0, which keeps it among the pads however many iterations are
// run.
Vec3 HandPosition(int hand, int step) {
  const float z =
      std::fmod(kSpeed * kStep * static_cast<float>(step), static_cast<float>(kTriggers));
  return {hand ? 0.6f : -0.6f, 0.3f, z};
}

// Even pads lie on the path of hand 0 and odd ones on that of hand 1, so a hand meets a pad of its
// own every two metres, and the two hands meet theirs in turn.
Vec3 TriggerPosition(int i) {
  return {(i % 2) ? 0.6f : -0.6f, 0.2f, 1.0f + static_cast<float>(i)};
}

// [SECTION] Engine
struct CountingPad : engine::ComponentT<CountingPad>, engine::TriggerListener {
  // Enter, stay and exit all count here, so the total is the number of callbacks delivered and not
  // the number of pads visited.
  int touches = 0;
  void OnTriggerEnter(engine::Collider&) override { ++touches; }
  void OnTriggerStay(engine::Collider&) override { ++touches; }
  void OnTriggerExit(engine::Collider&) override { ++touches; }
};

// The pose, layer and parent are all given at creation. The position is local: without a parent it
// is the world position.
engine::GameObject& MakeObject(const char* name, const Vec3& pos, const char* layer,
                               engine::Transform* parent = nullptr) {
  engine::GameObjectDef def;
  def.name = name;
  def.localPosition = pos;
  def.layer = engine::Layers::NameToLayer(layer);
  def.parent = parent;
  return engine::GameObject::Create(def);
}

// Builds the stage and both hands, walks them 50 steps untimed, then times one call of oneStep per
// iteration. That call includes posing the hands as well as the physics step, as it does in the
// Bullet counterpart.
void BM_PhysicsStepTwoWalkingHands(benchmark::State& state) {
  engine::Runtime rt({.time = {.fixedDeltaTime = kStep}});
  // Steps come from the explicit Simulate call in oneStep.
  engine::Physics::SetAutoSimulation(false);
  engine::GameObject& floor = MakeObject("Floor", {0, -0.5f, 30}, "Floor");
  // The box reaches from z = -5 to 65 with its top at y = 0, so it lies under the whole walk of 60
  // m with some to spare.
  floor.AddComponent<engine::BoxCollider>().SetSize({4, 1, 70});
  std::vector<CountingPad*> pads;
  for (int i = 0; i < kTriggers; ++i) {
    engine::GameObject& pad = MakeObject("Pad", TriggerPosition(i), "Interactables");
    auto& box = pad.AddComponent<engine::BoxCollider>();
    box.SetSize({0.6f, 0.4f, 0.6f});
    box.SetTrigger(true);
    pads.push_back(&pad.AddComponent<CountingPad>());
  }
  struct Hand {
    engine::Rigidbody* body;
    std::array<engine::Transform*, kColliders> pieces;
  };
  std::array<Hand, 2> hands;
  for (int h = 0; h < 2; ++h) {
    engine::GameObject& go = MakeObject("Hand", HandPosition(h, 0), "Player");
    for (int i = 0; i < kColliders; ++i) {
      // The pieces start on top of each other at the hand's origin; the first oneStep spreads them
      // out through PiecePose.
      engine::GameObject& piece = MakeObject("Piece", {0, 0, 0}, "Player", &go.transform());
      const Piece& p = kPieces[static_cast<size_t>(i)];
      switch (p.shape) {
        case Shape::Box:
          piece.AddComponent<engine::BoxCollider>().SetSize(p.size);
          break;
        case Shape::Sphere:
          piece.AddComponent<engine::SphereCollider>().SetRadius(p.size.x);
          break;
        case Shape::Capsule: {
          auto& c = piece.AddComponent<engine::CapsuleCollider>();
          c.SetRadius(p.size.x);
          c.SetHeight(p.size.y);
          // PiecePose lays the segments out along the local Z axis, so the capsules must point
          // that way too. The Bullet side uses its Z capsule for the same reason.
          c.SetDirection(engine::CapsuleAxis::Z);
          break;
        }
      }
      hands[h].pieces[static_cast<size_t>(i)] = &piece.transform();
    }
    hands[h].body = &go.AddComponent<engine::Rigidbody>();
    // Kinematic bodies follow the poses they are given, so gravity does not pull the hands down
    // between steps.
    hands[h].body->SetKinematic(true);
  }
  int step = 0;
  auto oneStep = [&] {
    ++step;
    const float t = kStep * static_cast<float>(step);
    for (int h = 0; h < 2; ++h) {
      // The body is moved through the physics interface but its pieces through plain local
      // transforms, so each step has to take in a moved body and eight changed child poses per
      // hand.
      hands[h].body->MovePosition(HandPosition(h, step));
      for (int i = 0; i < kColliders; ++i) {
        Vec3 pos;
        Quat rot;
        PiecePose(i, t, pos, rot);
        hands[h].pieces[static_cast<size_t>(i)]->SetLocalPosition(pos);
        hands[h].pieces[static_cast<size_t>(i)]->SetLocalRotation(rot);
      }
    }
    engine::Physics::Simulate(kStep);
  };
  // The warm-up carries the hands to z = 1.5, past the first pad, so the timing starts with
  // contacts already under way.
  for (int i = 0; i < 50; ++i) oneStep();
  for (auto _ : state) oneStep();
  int touches = 0;
  for (CountingPad* p : pads) touches += p->touches;
  // Both numbers include the 50 warm-up steps, so the ratio is consistent, and the divisor cannot
  // be zero.
  state.counters["touches/step"] = benchmark::Counter(static_cast<double>(touches) / step);
}
BENCHMARK(BM_PhysicsStepTwoWalkingHands);

// The sync before a step on a stage where nothing moved: static colliders three levels down
// and kinematic bodies with parts one level down. What it costs is the checking alone.
void BM_PhysicsSyncStillStage(benchmark::State& state) {
  engine::Runtime rt({.time = {.fixedDeltaTime = kStep}});
  engine::Physics::SetAutoSimulation(false);
  engine::GameObject& stage = MakeObject("Stage", {0, 0, 0}, "Floor");
  // Ten groups of 30 give 300 static tiles, each with a holder, a group and the stage above it
  // whose movement would also move the tile.
  for (int g = 0; g < 10; ++g) {
    engine::GameObject& group =
        MakeObject("Group", {0, 0, 3.0f * static_cast<float>(g)}, "Floor", &stage.transform());
    for (int i = 0; i < kTriggers / 2; ++i) {
      engine::GameObject& holder =
          MakeObject("Holder", {0.5f * static_cast<float>(i), 0, 0}, "Floor", &group.transform());
      engine::GameObject& tile = MakeObject("Tile", {0, 0.1f, 0}, "Floor", &holder.transform());
      tile.AddComponent<engine::BoxCollider>().SetSize({0.4f, 0.2f, 0.4f});
    }
  }
  for (int b = 0; b < 20; ++b) {
    engine::GameObject& go = MakeObject("Cart", {0, 2, 1.5f * static_cast<float>(b)}, "Player");
    go.AddComponent<engine::Rigidbody>().SetKinematic(true);
    go.AddComponent<engine::SphereCollider>().SetRadius(0.2f);
    MakeObject("Bumper", {0, 0, 0.3f}, "Player", &go.transform())
        .AddComponent<engine::BoxCollider>()
        .SetSize({0.3f, 0.3f, 0.1f});
  }
  // One full step first lets the new colliders and bodies enter the world. Without it the first
  // timed sync would include that work.
  engine::Physics::Simulate(kStep);
  for (auto _ : state) engine::Physics::SyncTransforms();
}
BENCHMARK(BM_PhysicsSyncStillStage);

// [SECTION] Bare Bullet
// Bullet set up as the engine sets it up: statics asleep and only their boxes updated when they
// move, triggers without contact response paired with the hands by filter masks.
void BM_BareBulletStepSameWorld(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  // The world keeps pointers to the four helpers above, so it is declared after them and destroyed
  // before them.
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -9.81f, 0));
  // Boxes are then refreshed for active objects only, which is why the activation states set below
  // matter.
  world.setForceUpdateAllAabbs(false);
  // These bits lie above Bullet's built-in filter groups. Two objects pair only if each one's
  // group is in the other's mask: hands and pads name each other, while pads never pair with pads,
  // nor the hands with the static floor.
  constexpr int kHandGroup = 64, kPadGroup = 128;
  auto toBt = [](const Vec3& v) { return btVector3(v.x, v.y, v.z); };
  auto toBtQ = [](const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); };

  // Bullet does not own shapes or objects. They are kept here, with shapes declared first so that
  // they outlive the objects using them.
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  // Bullet boxes take half extents: (2, 0.5, 35) is the engine floor's (4, 1, 70).
  shapes.push_back(std::make_unique<btBoxShape>(btVector3(2, 0.5f, 35)));
  {
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shapes.back().get());
    info.m_startWorldTransform.setOrigin(btVector3(0, -0.5f, 30));
    auto floor = std::make_unique<btRigidBody>(info);
    world.addRigidBody(floor.get(), btBroadphaseProxy::StaticFilter,
                       btBroadphaseProxy::DefaultFilter);
    floor->forceActivationState(ISLAND_SLEEPING);
    objects.push_back(std::move(floor));
  }
  // One shape serves all the pads; again these are half extents, of a box 0.6 by 0.4 by 0.6.
  shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.3f, 0.2f, 0.3f)));
  btCollisionShape* padShape = shapes.back().get();
  for (int i = 0; i < kTriggers; ++i) {
    auto pad = std::make_unique<btCollisionObject>();
    pad->setCollisionShape(padShape);
    pad->setWorldTransform(btTransform(btQuaternion::getIdentity(), toBt(TriggerPosition(i))));
    pad->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                           btCollisionObject::CF_STATIC_OBJECT);
    world.addCollisionObject(pad.get(), kPadGroup, kHandGroup);
    pad->forceActivationState(ISLAND_SLEEPING);
    objects.push_back(std::move(pad));
  }
  std::array<btRigidBody*, 2> bodies{};
  std::array<btCompoundShape*, 2> compounds{};
  for (int h = 0; h < 2; ++h) {
    // False leaves out the compound's own bounding tree, so there is none to maintain as the
    // fingers move.
    auto compound = std::make_unique<btCompoundShape>(false, kColliders);
    for (int i = 0; i < kColliders; ++i) {
      const Piece& p = kPieces[static_cast<size_t>(i)];
      std::unique_ptr<btCollisionShape> s;
      switch (p.shape) {
        case Shape::Box: {
          auto box = std::make_unique<btBoxShape>(toBt(p.size * 0.5f));
          // For the palm the smallest side is 0.1, so the margin is 0.2 * 0.1 * 0.5 = 0.01, below
          // the cap of 0.04.
          box->setMargin(std::min(0.04f, 0.2f * std::min({p.size.x, p.size.y, p.size.z}) * 0.5f));
          s = std::move(box);
          break;
        }
        case Shape::Sphere:
          s = std::make_unique<btSphereShape>(p.size.x);
          break;
        case Shape::Capsule:
          // Bullet wants the length of the cylinder between the caps: 0.12 - 2 * 0.03 = 0.06.
          s = std::make_unique<btCapsuleShapeZ>(p.size.x, p.size.y - 2 * p.size.x);
          break;
      }
      Vec3 pos;
      Quat rot;
      PiecePose(i, 0, pos, rot);
      // The compound keeps only a raw pointer to the child, so the shape is handed to the list
      // right after.
      compound->addChildShape(btTransform(toBtQ(rot), toBt(pos)), s.get());
      shapes.push_back(std::move(s));
    }
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, compound.get());
    info.m_startWorldTransform.setOrigin(toBt(HandPosition(h, 0)));
    auto body = std::make_unique<btRigidBody>(info);
    // Zero mass makes the body static at first; the static flag is swapped for the kinematic one
    // before the body is added to the world.
    body->setCollisionFlags((body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                            btCollisionObject::CF_KINEMATIC_OBJECT);
    world.addRigidBody(body.get(), kHandGroup, kPadGroup | btBroadphaseProxy::DefaultFilter);
    // A hand that fell asleep would no longer have its box refreshed and would stop meeting new
    // pads.
    body->forceActivationState(DISABLE_DEACTIVATION);
    bodies[h] = body.get();
    compounds[h] = compound.get();
    objects.push_back(std::move(body));
    shapes.push_back(std::move(compound));
  }
  int step = 0;
  auto oneStep = [&] {
    ++step;
    const float t = kStep * static_cast<float>(step);
    for (int h = 0; h < 2; ++h) {
      bodies[h]->setWorldTransform(
          btTransform(btQuaternion::getIdentity(), toBt(HandPosition(h, step))));
      for (int i = 0; i < kColliders; ++i) {
        Vec3 pos;
        Quat rot;
        PiecePose(i, t, pos, rot);
        // False puts off recomputing the compound's bounds until all eight children have moved;
        // the call after the loop then does it once. Skipping that call would leave the broadphase
        // with the bounds of an earlier pose.
        compounds[h]->updateChildTransform(i, btTransform(toBtQ(rot), toBt(pos)), false);
      }
      compounds[h]->recalculateLocalAabb();
    }
    // Zero substeps makes Bullet take exactly one step of the given length, with no accumulator or
    // interpolation.
    world.stepSimulation(kStep, 0, kStep);
  };
  for (int i = 0; i < 50; ++i) oneStep();
  for (auto _ : state) oneStep();
  // The objects are freed before the world is, so they must leave it first. The upcast returns
  // null for the pads, which are plain collision objects and are removed by the other call.
  for (auto& o : objects) {
    if (auto* b = btRigidBody::upcast(o.get())) {
      world.removeRigidBody(b);
    } else {
      world.removeCollisionObject(o.get());
    }
  }
}
BENCHMARK(BM_BareBulletStepSameWorld);

}  // namespace
