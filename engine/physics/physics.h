// Physics: rigid bodies, colliders, joints, queries, and trigger and collision callbacks.
//
//   engine::GameObject& floor = engine::GameObject::Create("Floor");
//   floor.SetLayer(engine::Layers::NameToLayer("Floor"));
//   floor.AddComponent<engine::BoxCollider>().SetSize({10, 0.2f, 10});
//   engine::RaycastHit hit;
//   if (engine::Physics::Raycast(origin, -engine::math::Up(), &hit, 2.0f,
//                                engine::Layers::GetMask({"Floor"}))) { ... hit.point ... }
//
// [SECTION] Index
//   Model ........ how components map onto bodies, and what happens in a physics step
//   Values ....... force modes, bounds, hits, collisions
//   Listeners .... trigger and collision callbacks
//   Collider ..... box, sphere, capsule, mesh
//   Rigidbody
//   Joints ....... hinge, cone-twist, fixed
//   Physics ...... world settings, stepping, queries
//
// [SECTION] Model
// One physics world per runtime, made on first use and torn down after the scenes.
// - A Rigidbody moves its object and every collider on it and on its descendants, down to the
//   next Rigidbody (each such collider stays a collider of its own for queries and callbacks).
//   Its centre of mass is the object's origin.
// - A collider with no Rigidbody on its object or above is static. Once game code moves it, it
//   becomes kinematic: it pushes bodies it moves into, and its trigger pairs include static
//   colliders.
// - A step (Physics::Simulate; the runtime calls it each fixed step with Time::FixedDeltaTime(),
//   after the components' FixedUpdate, and never at time scale 0) runs:
//     1. structural changes (new, changed, removed components);
//     2. transforms to physics: kinematic bodies take their MovePosition/MoveRotation target or
//        their transform; a dynamic body whose transform game code changed is teleported there;
//        moved static colliders and moved child colliders follow their transforms;
//     3. the simulation;
//     4. physics to transforms for dynamic bodies that are awake, and MovePosition targets;
//     5. trigger and collision callbacks (see Listeners).
// - Queries see the world as of the last step plus any structural change since (new colliders
//   are found at their current pose). SyncTransforms() pushes moved transforms first.
// - Pairs: two solid colliders touch when at least one is on a dynamic body; a trigger pairs with
//   any collider when at least one of the two moves (a body, or a moved static collider).
//   Colliders of the same body never pair. Collision between bodies uses the layer of the body's
//   object; Physics::IgnoreLayerCollision masks pairs by layer. Touching means the shapes
//   overlap or come within a millimetre (not their boxes; a box's edges and corners are sharp);
//   it is found at the start of a step, so what a dynamic body runs into shows in the step after.
// - Same inputs, same results: every list is walked in a fixed order and nothing reads a clock.
// Units: metres, kilograms, seconds; angular velocities in radians per second; joint limits in
// degrees.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/fields/fields.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/scene/scene.h"

namespace engine {

class Collider;
class Rigidbody;
class Joint;

namespace physics_detail {
struct ColliderRec;
struct BodyRec;
struct JointRec;
class World;
struct Access;

// A pointer to the world's record of a component; a copy of the component starts without one.
template <class T>
class RecPtr {
 public:
  RecPtr() = default;
  RecPtr(const RecPtr&) {}
  RecPtr& operator=(const RecPtr&) { return *this; }
  T* get() const { return p_; }
  void set(T* p) { p_ = p; }

 private:
  T* p_ = nullptr;
};

// Creation order of a collider; a copy is a new collider and takes the next number.
class Stamp {
 public:
  Stamp() : value_(Next()) {}
  Stamp(const Stamp&) : value_(Next()) {}
  Stamp& operator=(const Stamp&) { return *this; }
  uint64_t value() const { return value_; }

 private:
  static uint64_t Next();
  uint64_t value_;
};
}  // namespace physics_detail

// [SECTION] Values
enum class ForceMode : uint8_t {
  Force,           // newtons, over the next step (mass matters)
  Acceleration,    // metres per second squared, over the next step (mass ignored)
  Impulse,         // newton-seconds, at once (mass matters)
  VelocityChange,  // metres per second, at once (mass ignored)
};
std::span<const std::string_view> EnumNames(ForceMode);

// Whether a query reports trigger colliders.
enum class QueryTriggers : uint8_t { UseGlobal, Ignore, Collide };

enum class CapsuleAxis : uint8_t { X, Y, Z };
std::span<const std::string_view> EnumNames(CapsuleAxis);

// An axis-aligned box in world space.
struct WorldBounds {
  Vec3 min{0.0f};
  Vec3 max{0.0f};
  Vec3 center() const { return (min + max) * 0.5f; }
  Vec3 size() const { return max - min; }
  Vec3 extents() const { return (max - min) * 0.5f; }
  bool Contains(const Vec3& p) const {
    return p.x >= min.x && p.y >= min.y && p.z >= min.z && p.x <= max.x && p.y <= max.y &&
           p.z <= max.z;
  }
  bool Intersects(const WorldBounds& o) const {
    return min.x <= o.max.x && max.x >= o.min.x && min.y <= o.max.y && max.y >= o.min.y &&
           min.z <= o.max.z && max.z >= o.min.z;
  }
};

struct RaycastHit {
  Ref<Collider> collider;
  Vec3 point{0.0f};    // on the hit surface
  Vec3 normal{0.0f};   // of the hit surface, unit length
  float distance = 0;  // from the origin along the direction (for casts: how far the shape moved)
  // The body the collider moves with, or nullptr.
  Rigidbody* rigidbody() const;
};

// What a collision callback receives. Pointers are valid for the call only.
struct Collision {
  Collider* collider = nullptr;      // the other collider
  Collider* thisCollider = nullptr;  // the receiver's collider
  Rigidbody* rigidbody = nullptr;    // the body the other collider moves with, or nullptr
  Vec3 point{0.0f};                  // a contact point (zero on exit)
  Vec3 normal{0.0f};                 // unit, pointing from the other collider towards this one
  Vec3 relativeVelocity{0.0f};       // the other's velocity minus this one's, at the contact
  float impulse = 0;                 // total impulse of this step's contact, newton-seconds
};

// [SECTION] Listeners
// A component receives callbacks by also deriving from a listener:
//   class Pad : public engine::ComponentT<Pad>, public engine::TriggerListener {
//     void OnTriggerEnter(engine::Collider& other) override { ... }
//   };
// For a touching pair (A, B), the callbacks reach the components of A's object and of A's body's
// object (when that is another object) with `other` = B, then the same for B with A. Each pair
// of colliders counts on its own, so a body with two colliders in a trigger makes two pairs.
// Per pair: Enter in the step where they start touching, Stay in every later step while they
// touch, Exit in the step where they stop, or at once when either collider is disabled,
// deactivated or destroyed. Callbacks run after the step, pairs in the order of the colliders'
// creation, exits first; only active and enabled components receive them. A callback may
// destroy or deactivate anything: later callbacks about what it removed are skipped, and a
// listener hears an Exit only if it heard the Enter. No callbacks run while the runtime shuts
// down.
class TriggerListener {
 public:
  virtual ~TriggerListener() = default;
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerStay(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
};

// Solid contacts between a dynamic body's collider and another solid collider.
class CollisionListener {
 public:
  virtual ~CollisionListener() = default;
  virtual void OnCollisionEnter(const Collision& /*collision*/) {}
  virtual void OnCollisionStay(const Collision& /*collision*/) {}
  virtual void OnCollisionExit(const Collision& /*collision*/) {}
};

// [SECTION] Collider
// A collider takes part while it is enabled and its object active. Its shape is in its object's
// space, scaled by the object's world scale (spheres by the largest axis, capsules' radius by the
// larger of the two cross axes).
class Collider : public Component {
 public:
  Collider() = default;
  Collider(const Collider& other);
  ~Collider() override;

  bool isTrigger() const { return isTrigger_; }
  void SetTrigger(bool trigger);
  // Offset of the shape in the object's space.
  Vec3 center() const { return center_; }
  void SetCenter(const Vec3& center);
  // Surface response. A body with several colliders uses those of its first solid collider.
  float friction() const { return friction_; }
  void SetFriction(float friction);
  float bounciness() const { return bounciness_; }
  void SetBounciness(float bounciness);

  // The body this collider moves with, or nullptr (static). nullptr while it is not taking part.
  Rigidbody* attachedRigidbody() const;
  // World-space box around the shape at the transform's current pose.
  WorldBounds bounds() const;
  // The point of the shape closest to `point` (the point itself when it is inside; for meshes,
  // the closest point of the surface), at the transform's current pose.
  Vec3 ClosestPoint(const Vec3& point) const;
  // Order in which colliders were created; callbacks and query results follow it.
  uint64_t creationOrder() const { return stamp_.value(); }

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;

 protected:
  // The shape's size changed: the world rebuilds it at the next step or query.
  void ShapeChanged();

 private:
  friend struct physics_detail::Access;
  bool isTrigger_ = false;
  Vec3 center_{0.0f};
  float friction_ = 0.6f;
  float bounciness_ = 0.0f;
  physics_detail::Stamp stamp_;
  physics_detail::RecPtr<physics_detail::ColliderRec> rec_;
};

class BoxCollider final : public ComponentT<BoxCollider, Collider> {
 public:
  Vec3 size() const { return size_; }
  void SetSize(const Vec3& size);
  void VisitFields(FieldVisitor& v) override;

 private:
  Vec3 size_{1.0f};
};

class SphereCollider final : public ComponentT<SphereCollider, Collider> {
 public:
  float radius() const { return radius_; }
  void SetRadius(float radius);
  void VisitFields(FieldVisitor& v) override;

 private:
  float radius_ = 0.5f;
};

// A capsule along `direction`; `height` includes both caps (never less than two radii).
class CapsuleCollider final : public ComponentT<CapsuleCollider, Collider> {
 public:
  float radius() const { return radius_; }
  void SetRadius(float radius);
  float height() const { return height_; }
  void SetHeight(float height);
  CapsuleAxis direction() const { return direction_; }
  void SetDirection(CapsuleAxis axis);
  void VisitFields(FieldVisitor& v) override;

 private:
  float radius_ = 0.5f;
  float height_ = 2.0f;
  CapsuleAxis direction_ = CapsuleAxis::Y;
};

// Triangles in the object's space (three indices per triangle). A non-convex mesh is for static
// colliders (a stage floor); on a body it is replaced by its convex hull (logged). Bad indices
// are dropped with a log line.
class MeshCollider final : public ComponentT<MeshCollider, Collider> {
 public:
  const std::vector<Vec3>& vertices() const { return vertices_; }
  const std::vector<int>& triangles() const { return triangles_; }
  void SetMesh(std::vector<Vec3> vertices, std::vector<int> triangles);
  bool convex() const { return convex_; }
  void SetConvex(bool convex);
  void VisitFields(FieldVisitor& v) override;

 private:
  std::vector<Vec3> vertices_;
  std::vector<int> triangles_;
  bool convex_ = false;
};

// [SECTION] Rigidbody
class Rigidbody final : public ComponentT<Rigidbody> {
 public:
  Rigidbody() = default;
  Rigidbody(const Rigidbody& other);
  ~Rigidbody() override;

  float mass() const { return mass_; }
  void SetMass(float mass);  // kilograms; values below 1e-4 are raised to it (logged)
  // Kinematic bodies move only by MovePosition/MoveRotation or their transform, push dynamic
  // bodies, and ignore forces and gravity.
  bool isKinematic() const { return isKinematic_; }
  void SetKinematic(bool kinematic);
  bool useGravity() const { return useGravity_; }
  void SetUseGravity(bool use);
  // Linear and angular drag, per second: velocity shrinks by 1 / (1 + drag * dt) each step.
  float drag() const { return drag_; }
  void SetDrag(float drag);
  float angularDrag() const { return angularDrag_; }
  void SetAngularDrag(float drag);
  float maxAngularVelocity() const { return maxAngularVelocity_; }  // radians per second
  void SetMaxAngularVelocity(float limit);
  bool freezeRotation() const { return freezeRotation_; }
  void SetFreezeRotation(bool freeze);
  // Sweeps fast small bodies so that they do not tunnel through thin colliders.
  bool continuousCollision() const { return continuousCollision_; }
  void SetContinuousCollision(bool on);

  Vec3 velocity() const;
  void SetVelocity(const Vec3& v);
  Vec3 angularVelocity() const;  // radians per second, world axes
  void SetAngularVelocity(const Vec3& w);
  // The physics pose (the transform's, until the body takes part).
  Vec3 position() const;
  Quat rotation() const;
  Vec3 worldCenterOfMass() const { return position(); }
  Vec3 GetPointVelocity(const Vec3& worldPoint) const;

  // Applied in the next step: a kinematic body moves there during the step (pushing what is in
  // its way); a dynamic body is placed there, keeping its velocity.
  void MovePosition(const Vec3& position);
  void MoveRotation(const Quat& rotation);

  // Forces and torques; kinematic bodies ignore them. Relative variants take body axes.
  void AddForce(const Vec3& force, ForceMode mode = ForceMode::Force);
  void AddRelativeForce(const Vec3& force, ForceMode mode = ForceMode::Force);
  void AddTorque(const Vec3& torque, ForceMode mode = ForceMode::Force);
  void AddRelativeTorque(const Vec3& torque, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(const Vec3& force, const Vec3& worldPoint,
                          ForceMode mode = ForceMode::Force);
  // A push along the line from the explosion centre (moved down by upwardsModifier, so the push
  // tilts upwards) to the body's centre of mass, of `force` at the centre falling off linearly to
  // zero at `radius` (distance from the unmoved centre); nothing beyond it. Radius <= 0 means no
  // fall-off. A body at the centre is pushed straight up.
  void AddExplosionForce(float force, const Vec3& center, float radius,
                         float upwardsModifier = 0.0f, ForceMode mode = ForceMode::Force);

  bool IsSleeping() const;
  void Sleep();
  void WakeUp();

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend struct physics_detail::Access;
  float mass_ = 1.0f;
  bool isKinematic_ = false;
  bool useGravity_ = true;
  float drag_ = 0.0f;
  float angularDrag_ = 0.05f;
  float maxAngularVelocity_ = 50.0f;
  bool freezeRotation_ = false;
  bool continuousCollision_ = false;
  // Velocities given before the body takes part.
  Vec3 pendingVelocity_{0.0f};
  Vec3 pendingAngularVelocity_{0.0f};
  physics_detail::RecPtr<physics_detail::BodyRec> rec_;
};

// [SECTION] Joints
// A joint sits on an object with a Rigidbody and ties it to `connectedBody` (nullptr: the world).
// Its frames are taken from the bodies' poses when it first takes part: `anchor` is in this
// body's space, the connected side is wherever that point is in the connected body.
class Joint : public Component {
 public:
  Joint() = default;
  Joint(const Joint& other);
  ~Joint() override;

  Rigidbody* connectedBody() const { return connectedBody_.Get(); }
  void SetConnectedBody(Rigidbody* body);
  Vec3 anchor() const { return anchor_; }
  void SetAnchor(const Vec3& anchor);
  // Whether the two bodies still collide with each other.
  bool enableCollision() const { return enableCollision_; }
  void SetEnableCollision(bool enable);
  // The joint breaks when it needs more force than this (newtons); infinity: never.
  float breakForce() const { return breakForce_; }
  void SetBreakForce(float force);
  bool isBroken() const { return broken_; }

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;

 protected:
  // A setting changed: the constraint is rebuilt at the next step, with new frames if `reframe`.
  void SettingsChanged(bool reframe);

 private:
  friend struct physics_detail::Access;
  Ref<Rigidbody> connectedBody_;
  Vec3 anchor_{0.0f};
  bool enableCollision_ = false;
  float breakForce_ = std::numeric_limits<float>::infinity();
  bool broken_ = false;
  physics_detail::RecPtr<physics_detail::JointRec> rec_;
};

// Turns around `axis` (this body's space); limits in degrees, measured like math::AngleAxis.
class HingeJoint final : public ComponentT<HingeJoint, Joint> {
 public:
  Vec3 axis() const { return axis_; }
  void SetAxis(const Vec3& axis);
  bool useLimits() const { return useLimits_; }
  float minAngle() const { return minAngle_; }
  float maxAngle() const { return maxAngle_; }
  void SetLimits(float minDegrees, float maxDegrees);
  void ClearLimits();
  // Current angle in degrees (0 when not taking part).
  float angle() const;
  void VisitFields(FieldVisitor& v) override;

 private:
  Vec3 axis_{1, 0, 0};
  bool useLimits_ = false;
  float minAngle_ = 0;
  float maxAngle_ = 0;
};

// A ball joint: `axis` (this body's space) swings within swingLimit1 around `swingAxis` and
// swingLimit2 around the axis perpendicular to both, and twists around itself within
// twistLimit; degrees.
class ConeTwistJoint final : public ComponentT<ConeTwistJoint, Joint> {
 public:
  Vec3 axis() const { return axis_; }
  void SetAxis(const Vec3& axis);
  Vec3 swingAxis() const { return swingAxis_; }
  void SetSwingAxis(const Vec3& axis);
  float swingLimit1() const { return swing1_; }
  float swingLimit2() const { return swing2_; }
  float twistLimit() const { return twist_; }
  void SetLimits(float swing1Degrees, float swing2Degrees, float twistDegrees);
  void VisitFields(FieldVisitor& v) override;

 private:
  Vec3 axis_{1, 0, 0};
  Vec3 swingAxis_{0, 1, 0};
  float swing1_ = 45;
  float swing2_ = 45;
  float twist_ = 20;
};

// Holds the two bodies in their relative pose.
class FixedJoint final : public ComponentT<FixedJoint, Joint> {};

// Registers the components above for templates under their class names ("Rigidbody",
// "BoxCollider", "SphereCollider", "CapsuleCollider", "MeshCollider", "HingeJoint",
// "ConeTwistJoint", "FixedJoint"). Calling it again does nothing new.
void RegisterPhysicsComponents();

// [SECTION] Physics
class Physics {
 public:
  static constexpr float kUnlimited = std::numeric_limits<float>::infinity();

  static Vec3 gravity();
  static void SetGravity(const Vec3& g);  // default (0, -9.81, 0)
  // Whether queries with QueryTriggers::UseGlobal report triggers (default true).
  static bool queriesHitTriggers();
  static void SetQueriesHitTriggers(bool hit);
  static int solverIterations();
  static void SetSolverIterations(int iterations);  // clamped to 1..100
  // Stops (or restores) solid contacts and trigger pairs between two layers.
  static void IgnoreLayerCollision(int layerA, int layerB, bool ignore = true);
  static bool GetIgnoreLayerCollision(int layerA, int layerB);

  // Whether the runtime steps the world each fixed step (default true).
  static bool autoSimulation();
  static void SetAutoSimulation(bool on);
  // One step of `step` seconds now, exactly as the runtime's fixed step runs it.
  static void Simulate(float step);
  // Pushes moved transforms to the world (the step does this itself).
  static void SyncTransforms();
  // Steps run so far by this runtime's world.
  static int64_t stepCount();

  // Queries. A zero or non-finite direction, a negative distance or radius finds nothing.
  // maxDistance may be kUnlimited. Hits of one query come out nearest first.
  static bool Raycast(const Vec3& origin, const Vec3& direction, RaycastHit* hit = nullptr,
                      float maxDistance = kUnlimited, uint32_t layerMask = Layers::kEverything,
                      QueryTriggers triggers = QueryTriggers::UseGlobal);
  static std::vector<RaycastHit> RaycastAll(const Vec3& origin, const Vec3& direction,
                                            float maxDistance = kUnlimited,
                                            uint32_t layerMask = Layers::kEverything,
                                            QueryTriggers triggers = QueryTriggers::UseGlobal);
  // A sphere swept from origin along direction. Colliders it touches at the start (those
  // OverlapSphere finds there) are not hit; any other is hit where the sphere first touches it.
  static bool SphereCast(const Vec3& origin, float radius, const Vec3& direction,
                         RaycastHit* hit = nullptr, float maxDistance = kUnlimited,
                         uint32_t layerMask = Layers::kEverything,
                         QueryTriggers triggers = QueryTriggers::UseGlobal);
  static std::vector<RaycastHit> SphereCastAll(const Vec3& origin, float radius,
                                               const Vec3& direction,
                                               float maxDistance = kUnlimited,
                                               uint32_t layerMask = Layers::kEverything,
                                               QueryTriggers triggers = QueryTriggers::UseGlobal);
  // Colliders the sphere touches (overlaps, or comes within a millimetre of), in creation order.
  static std::vector<Ref<Collider>> OverlapSphere(
      const Vec3& center, float radius, uint32_t layerMask = Layers::kEverything,
      QueryTriggers triggers = QueryTriggers::UseGlobal);
  static bool CheckSphere(const Vec3& center, float radius,
                          uint32_t layerMask = Layers::kEverything,
                          QueryTriggers triggers = QueryTriggers::UseGlobal);
  // Colliders whose broad-phase boxes touch `box`, in creation order. No shape is tested: it is
  // a cheap superset of what any sphere overlap or cast that stays inside the box reports.
  static std::vector<Ref<Collider>> OverlapBounds(
      const WorldBounds& box, uint32_t layerMask = Layers::kEverything,
      QueryTriggers triggers = QueryTriggers::UseGlobal);
  static Vec3 ClosestPoint(const Vec3& point, const Collider& collider) {
    return collider.ClosestPoint(point);
  }
};

}  // namespace engine
