// Internals of engine/physics: the world's records and the Bullet objects behind them.
// Only the physics sources include this (and so Bullet); the game sees physics.h alone.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engine/physics/physics.h"

namespace engine::physics_detail {

// [SECTION] Conversions
inline btVector3 ToBt(const Vec3& v) {
  return {v.x, v.y, v.z};
}
inline btQuaternion ToBt(const Quat& q) {
  return {q.x, q.y, q.z, q.w};
}
inline Vec3 FromBt(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
inline Quat FromBt(const btQuaternion& q) {
  return Quat(q.w(), q.x(), q.y(), q.z());
}
inline btTransform ToBt(const Vec3& p, const Quat& q) {
  return btTransform(ToBt(q), ToBt(p));
}

// A pose with its world (or body-relative) scale; compared bit for bit to spot changes.
struct Pose {
  Vec3 pos{0.0f};
  Quat rot{1, 0, 0, 0};
  Vec3 scale{1.0f};
  bool SameAs(const Pose& o) const { return pos == o.pos && rot == o.rot && scale == o.scale; }
};

// The pose of `point` in `from`'s space, expressed in the space of `ancestor` (nullptr: world),
// with the scale accumulated on the way (excluding the ancestor's own). nullopt when `ancestor`
// is not above `from`.
std::optional<Pose> RelativePose(const Transform& from, const Transform* ancestor,
                                 const Vec3& point);

// The local poses a RelativePose was computed from: when none of them changed, neither did the
// result, and checking is far cheaper than recomputing (most colliders never move). While
// `from`'s world version holds, nothing on the chain can have changed and it is not even walked.
class PoseCache {
 public:
  // Not const: a walk that finds nothing changed takes from's current version.
  bool Unchanged(const Transform& from, const Transform* ancestor, const Vec3& point) {
    // Versions are never handed out twice, so a match also means the same `from`.
    if (version_ != 0 && ancestor == ancestor_ && point == point_ &&
        from.worldVersion() == version_) {
      return true;
    }
    return UnchangedByWalk(from, ancestor, point);
  }
  // Keeps the chain's local poses, and gives the RelativePose they make, in one walk.
  std::optional<Pose> StoreAndPose(const Transform& from, const Transform* ancestor,
                                   const Vec3& point);
  void Clear() {
    links_.clear();
    stored_ = false;
    version_ = 0;
  }
  // Whether `from` still has the parent it had when stored.
  bool SameParent(const Transform& from) const {
    return links_.size() > 1 ? links_[1].t == from.parent() : !from.parent();
  }

 private:
  struct Link {
    const Transform* t;
    Vec3 pos;
    Quat rot;
    Vec3 scale;
  };
  bool UnchangedByWalk(const Transform& from, const Transform* ancestor, const Vec3& point);

  std::vector<Link> links_;
  Vec3 point_{0.0f};
  // A collider on the body's own object stores no links, and that must not read as never stored.
  bool stored_ = false;
  // from's world version when the links were last seen current; 0: walk them.
  uint64_t version_ = 0;
  const Transform* ancestor_ = nullptr;
};

// The listeners of one object, kept while its components stay the same.
struct ListenerCache {
  struct Entry {
    Component* component;
    ObjectId id;
    void* listener;  // TriggerListener* or CollisionListener*
  };
  uint64_t signature = 0;
  std::vector<Entry> triggers;
  std::vector<Entry> collisions;
  // Refreshes when the object's components changed; returns the list for the listener kind.
  const std::vector<Entry>& For(const GameObject& go, bool trigger);
};

enum class Motion : uint8_t { Static, Kinematic, Dynamic };
enum class Role : uint8_t { Collider, BodySolids, BodyTriggers };

struct ColliderRec;
struct BodyRec;
struct JointRec;

// The user pointer of every collision object in the world.
struct PhysObject {
  Role role = Role::Collider;
  ColliderRec* collider = nullptr;  // Role::Collider
  BodyRec* body = nullptr;          // body roles
  // A body role's colliders, in the order of its compound's children.
  const std::vector<ColliderRec*>& bodyParts() const;
};

// [SECTION] Records
struct ColliderRec {
  Collider* collider = nullptr;   // null once the collider stopped taking part
  const Transform* xf = nullptr;  // its object's transform, fixed for the collider's life
  uint64_t stamp = 0;
  bool needsResolve = true;
  bool shapeDirty = true;
  bool trigger = false;
  BodyRec* body = nullptr;  // the body it moves with; null: bodiless

  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btTriangleMesh> mesh;
  Vec3 shapeScale{1.0f};  // scale baked into the shape
  float volume = 0;

  // Bodiless: its own collision object (a btRigidBody of mass 0 for solids).
  PhysObject phys;
  std::unique_ptr<btCollisionObject> object;
  bool kinematic = false;  // moved by game code at least once
  bool inWorld = false;

  Pose last;  // world pose (bodiless) or pose relative to the body
  PoseCache lastFrom;
  ListenerCache listeners;  // of the collider's object
  int childIndex = -1;
};

struct BodyRec {
  Rigidbody* rb = nullptr;  // null once the body stopped taking part
  uint64_t order = 0;
  bool rebuild = true;
  bool settingsDirty = true;
  Motion motion = Motion::Dynamic;

  std::unique_ptr<btCompoundShape> solids;
  std::unique_ptr<btEmptyShape> empty;  // the shape while there are no solid colliders
  std::unique_ptr<btRigidBody> body;
  std::vector<ColliderRec*> solidList;  // mirrors solids' children
  std::unique_ptr<btCompoundShape> triggers;
  std::unique_ptr<btCollisionObject> triggerProxy;  // null while there are no trigger colliders
  std::vector<ColliderRec*> triggerList;
  PhysObject solidPhys;
  PhysObject triggerPhys;
  bool inWorld = false;

  Vec3 writtenPos{0.0f};  // transform pose after the last write, to spot teleports
  Vec3 lastScale{1.0f};   // the object's world scale when its children were placed
  Quat writtenRot{1, 0, 0, 0};
  std::optional<Vec3> movePos;
  std::optional<Quat> moveRot;
  float dampingDt = 0;  // step the damping was converted for
  bool asleep = false;
  btVector3 preStepVel{0, 0, 0};  // velocities before the step, for impact speeds
  btVector3 preStepAng{0, 0, 0};
  ListenerCache listeners;  // of the body's object
};

inline const std::vector<ColliderRec*>& PhysObject::bodyParts() const {
  return role == Role::BodySolids ? body->solidList : body->triggerList;
}

struct JointRec {
  Joint* joint = nullptr;  // null once the joint stopped taking part
  bool pending = true;     // (re)build the constraint at the next flush
  BodyRec* a = nullptr;
  BodyRec* b = nullptr;  // null: the world
  std::unique_ptr<btTypedConstraint> constraint;
  bool inWorld = false;
  bool haveFrames = false;
  bool hadConnected = false;  // frames were taken against a connected body
  bool warned = false;
  btTransform frameA, frameB;  // in each body's space (b: world space when b is null)
};

// [SECTION] Pairs
struct ContactInfo {
  Vec3 point{0.0f};
  Vec3 normal{0.0f};       // towards a
  Vec3 relVelocity{0.0f};  // b's velocity minus a's
  float impulse = 0;
  float depth = 0;
};

struct Pair {
  uint64_t keyA = 0, keyB = 0;  // stamps, keyA < keyB
  ColliderRec* a = nullptr;
  ColliderRec* b = nullptr;
  Ref<Collider> refA, refB;
  Ref<Rigidbody> bodyA, bodyB;  // the bodies they moved with when the pair was seen
  bool trigger = false;
  bool entered = false;
  ContactInfo contact;
  bool SameKey(const Pair& o) const { return keyA == o.keyA && keyB == o.keyB; }
  bool operator<(const Pair& o) const { return keyA != o.keyA ? keyA < o.keyA : keyB < o.keyB; }
};

enum class Stage : uint8_t { Enter, Stay, Exit };

// The listeners of one event on both sides, copied: a callback may change the objects'
// components meanwhile.
class Snapshot {
 public:
  struct Item {
    ListenerCache::Entry entry;
    int side;  // 0: the pair's a side hears about b; 1: the other way round
    bool called;
  };
  void Add(const std::vector<ListenerCache::Entry>& from, int side) {
    for (const auto& e : from) {
      const Item item{e, side, false};
      if (n_ < fixed_.size()) {
        fixed_[n_] = item;
      } else {
        more_.push_back(item);
      }
      ++n_;
    }
  }
  size_t size() const { return n_; }
  Item& operator[](size_t i) { return i < fixed_.size() ? fixed_[i] : more_[i - fixed_.size()]; }
  const Item& operator[](size_t i) const {
    return i < fixed_.size() ? fixed_[i] : more_[i - fixed_.size()];
  }

 private:
  std::array<Item, 16> fixed_{};
  std::vector<Item> more_;
  size_t n_ = 0;
};

// An Enter or Stay being delivered: if a callback removes the pair meanwhile, the rest of the
// delivery stops and only the listeners that already heard the Enter hear the Exit.
struct Delivery {
  uint64_t keyA = 0, keyB = 0;
  Stage stage = Stage::Enter;
  const Snapshot* listeners = nullptr;
  bool removed = false;
};

// [SECTION] World
// [SECTION] Overlap tests (physics_overlap.cpp)
// Shapes this close touch, for trigger pairs, overlap queries, and a sweep's start and its hits
// alike: what a sweep starts touching is exactly what an overlap there finds, and a sweep hits
// where it first comes this close. Well above the rounding of a distance hundreds of units out.
constexpr btScalar kContactGap = btScalar(1e-3);

// How far apart two convex shapes are. GJK on the shapes' cores against the sum of their
// margins, which never needs Bullet's penetration solver for shapes that are apart. Boxes keep
// their sharp edges and corners (Bullet keeps a box's margin inside it, rounding them off).
struct Gap {
  btScalar distance = 0;          // negative: overlapping (then roughly how deep)
  btVector3 normal{0, 0, 0};      // unit, from b towards a; zero when overlapping
  btVector3 nearestOnB{0, 0, 0};  // b's surface point nearest a, when the normal is set
};
Gap ConvexGap(const btConvexShape* a, const btTransform& xa, const btConvexShape* b,
              const btTransform& xb);
inline bool Touching(const Gap& gap) {
  return gap.distance <= kContactGap;
}

// Calls leaf(shape, worldTransform, childIndex) for every part of a shape (a compound's
// children, or the shape itself with index -1); false, before any call, when a part is not
// convex.
template <class F>
bool ForEachConvexPart(const btCollisionShape* shape, const btTransform& xf, F&& leaf) {
  if (shape->isCompound()) {
    const auto* compound = static_cast<const btCompoundShape*>(shape);
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
      if (!compound->getChildShape(i)->isConvex()) return false;
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
      leaf(static_cast<const btConvexShape*>(compound->getChildShape(i)),
           xf * compound->getChildTransform(i), i);
    return true;
  }
  if (!shape->isConvex()) return false;
  leaf(static_cast<const btConvexShape*>(shape), xf, -1);
  return true;
}

// The collision dispatcher the world runs on: Bullet's, except that pairs with a trigger in them
// only find out which parts overlap.
std::unique_ptr<btCollisionDispatcher> MakeDispatcher(btCollisionConfiguration* config);

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Registration, from the components' OnEnable/OnDisable and setters.
  void AddCollider(Collider& c);
  // notify: dispatch the exits of its pairs (not from a destructor).
  void RemoveCollider(Collider& c, bool notify = true);
  void ColliderChanged(Collider& c);
  void AddBody(Rigidbody& rb);
  void RemoveBody(Rigidbody& rb);
  void BodyChanged(Rigidbody& rb, bool structural);
  void AddJoint(Joint& j);
  void RemoveJoint(Joint& j);
  // reframe: take the frames from the current poses again.
  void JointChanged(Joint& j, bool reframe);

  // Builds what registration asked for; every Bullet access goes through this first.
  void Flush();
  void SyncTransforms();
  void Simulate(float dt);
  void BeginShutdown() { shuttingDown_ = true; }

  btDiscreteDynamicsWorld& dynamics() { return *dynamics_; }
  int64_t stepCount() const { return steps_; }
  float lastStep() const { return lastDt_; }

  // Settings.
  Vec3 gravity = {0.0f, -9.81f, 0.0f};
  bool queriesHitTriggers = true;
  bool autoSimulation = true;
  void SetGravity(const Vec3& g);
  void SetSolverIterations(int n);
  int solverIterations() const;
  void SetIgnoreLayers(int a, int b, bool ignore);
  bool IgnoresLayers(int a, int b) const { return (layerIgnore_[a] >> b) & 1u; }

  // Which collider a contact or query result refers to.
  static ColliderRec* ColliderAt(const btCollisionObject* obj, int index);
  static bool IsTriggerObject(const btCollisionObject* obj);
  // Whether the broadphase should pair two objects.
  bool NeedPair(const btCollisionObject* a, const btCollisionObject* b) const;

  // Queries run by physics_queries.cpp.
  bool ResolveTriggers(QueryTriggers t) const {
    return t == QueryTriggers::Collide || (t == QueryTriggers::UseGlobal && queriesHitTriggers);
  }
  // The ray length that stands for "unlimited" from `origin`: past everything in the world.
  float UnlimitedLength(const Vec3& origin) const;

 private:
  void FlushColliders();
  void FlushBodies();
  void FlushJoints();
  void ResolveCollider(ColliderRec& rec);
  BodyRec* FindBodyFor(const Collider& c) const;
  void DetachCollider(ColliderRec& rec);
  void BuildShape(ColliderRec& rec);
  void AddStaticObject(ColliderRec& rec);
  void RemoveStaticObject(ColliderRec& rec);
  void RebuildBody(BodyRec& b);
  void RemoveBodyObjects(BodyRec& b);
  void ApplyBodySettings(BodyRec& b, float dt);
  void RemoveJointConstraint(JointRec& j);
  void DetachJointsOf(BodyRec& b);
  bool BuildJoint(JointRec& j);

  void SyncBody(BodyRec& b);
  void SyncStatic(ColliderRec& rec);
  void SettleFallen();
  void WriteBack();
  void CheckJoints();
  void CollectPairs(std::vector<Pair>& out);
  void DispatchPairs(std::vector<Pair>& fresh);
  void DropPairsOf(const ColliderRec* rec, bool notify);
  Pair* FindPair(uint64_t keyA, uint64_t keyB);
  // only: deliver to these listeners alone; delivery: the record of an Enter or Stay.
  void Dispatch(const Pair& p, Stage stage, const std::vector<ObjectId>* only, Delivery* delivery);
  void Refilter();

  std::unique_ptr<btDefaultCollisionConfiguration> config_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btDbvtBroadphase> broadphase_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  std::unique_ptr<btDiscreteDynamicsWorld> dynamics_;
  struct Filter;
  std::unique_ptr<Filter> filter_;

  std::vector<std::unique_ptr<ColliderRec>> colliders_;  // in registration order
  std::vector<std::unique_ptr<BodyRec>> bodies_;
  std::vector<std::unique_ptr<JointRec>> joints_;
  bool dirty_ = false;
  bool refilter_ = false;
  uint64_t nextBodyOrder_ = 0;
  std::vector<Pair> pairs_;          // touching pairs, sorted by key
  std::vector<BodyRec*> written_;    // scratch of WriteBack
  std::vector<Pair> fresh_, exits_;  // scratch of the pair update
  std::vector<std::pair<uint64_t, uint64_t>> keys_;
  std::vector<Delivery*> deliveries_;  // in progress, innermost last
  std::array<uint32_t, Layers::kCount> layerIgnore_{};
  bool shuttingDown_ = false;
  bool stepping_ = false;
  int64_t steps_ = 0;
  float lastDt_ = 0;
};

// The runtime's world, made (and hooked into the frame) on first use.
World& GetWorld();
// The world if one exists.
World* FindWorld();

// Friend of the components: lets the world reach their private members.
struct Access {
  static ColliderRec* Rec(const Collider& c) { return c.rec_.get(); }
  static void SetRec(Collider& c, ColliderRec* r) { c.rec_.set(r); }
  static BodyRec* Rec(const Rigidbody& rb) { return rb.rec_.get(); }
  static void SetRec(Rigidbody& rb, BodyRec* r) { rb.rec_.set(r); }
  static JointRec* Rec(const Joint& j) { return j.rec_.get(); }
  static void SetRec(Joint& j, JointRec* r) { j.rec_.set(r); }
  static Vec3& PendingVelocity(Rigidbody& rb) { return rb.pendingVelocity_; }
  static Vec3& PendingAngularVelocity(Rigidbody& rb) { return rb.pendingAngularVelocity_; }
  static void SetBroken(Joint& j, bool broken) { j.broken_ = broken; }
};

// [SECTION] Shapes (physics_shapes.cpp)
// Scale of a collider's shape for its object's world scale.
Vec3 AbsScale(const Vec3& s);
// Builds the Bullet shape for the collider at `scale`; nullptr (logged) when it has no shape.
std::unique_ptr<btCollisionShape> MakeShape(const Collider& c, const Vec3& scale, bool onBody,
                                            std::unique_ptr<btTriangleMesh>& meshOut,
                                            float& volumeOut);

}  // namespace engine::physics_detail
