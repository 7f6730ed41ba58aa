// The physics world: records of the components, the Bullet objects behind them, the step and the
// trigger and collision pairs.
//
// [SECTION] Index
//   Runtime hook ... the per-runtime world and its systems
//   Poses
//   Setup
//   Registration ... components report in and out; nothing touches Bullet until Flush
//   Flush .......... builds, rebuilds and removes Bullet objects
//   Filter ......... which objects the broadphase pairs
//   Sync ........... transforms to Bullet before the step, back after it
//   Pairs .......... contacts to enter/stay/exit, and their dispatch
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/base.h"
#include "engine/physics/physics_internal.h"
#include "engine/runtime/runtime.h"
#include "engine/time/time.h"

namespace engine {

// Keeps Bullet's objects in line with the scene's collider, body and joint components, and turns
// Bullet's contacts into enter, stay and exit callbacks. Registration calls edit records and set
// dirty_; Flush later settles colliders, then bodies, then joints, since each stage builds on the
// one before. Simulate copies transforms in, steps, puts fallen bodies to sleep, writes poses
// back, and only then collects and dispatches pairs. Callbacks may remove components in
// mid-delivery, so pairs are looked up again by key and listeners checked by id. A record outlives
// its component until the next Flush, and a null component pointer marks it as gone.
uint64_t physics_detail::Stamp::Next() {
  static uint64_t next = 0;
  return ++next;
}

namespace physics_detail {

// [SECTION] Runtime hook
namespace {

// Set by GetWorld on first use and cleared by the Teardown system. The step and shutdown systems
// capture nothing and read it on each run, so they test it for null.
World* g_world = nullptr;
// Before the fixed-step tweens (100): what they move is picked up in the next step.
constexpr int kSystemOrder = 0;

// Depth of a transform in its hierarchy; parents are written back before their children.
int Depth(const Transform& t) {
  int d = 0;
  for (const Transform* p = t.parent(); p; p = p->parent()) ++d;
  return d;
}

}  // namespace

// Creates the world on the first call and hooks it into the current runtime, so a runtime must
// exist by then. Later calls return the same object and add no further systems until Teardown has
// deleted it.
World& GetWorld() {
  if (g_world) return *g_world;
  TT_ASSERT(Runtime::Exists(), "physics needs a runtime");
  Runtime& rt = Runtime::Current();
  g_world = new World();
  rt.AddSystem(SystemPhase::FixedUpdate, kSystemOrder, [] {
    if (g_world && g_world->autoSimulation) g_world->Simulate(Time::FixedDeltaTime());
  });
  rt.AddSystem(SystemPhase::Shutdown, kSystemOrder, [] {
    if (g_world) g_world->BeginShutdown();
  });
  rt.AddSystem(SystemPhase::Teardown, kSystemOrder, [] {
    delete g_world;
    g_world = nullptr;
  });
  return *g_world;
}

// Null before the first GetWorld and after Teardown. Use this where merely asking must not bring a
// world into being.
World* FindWorld() {
  return g_world;
}

// [SECTION] Poses
namespace {

// One level up the chain; RelativePose and PoseCache::StoreAndPose must agree to the bit.
inline void LiftInto(Pose& pose, const Transform& t) {
  // Scale first, then rotate, then translate: the point (1,0,0) under scale 2 and local position
  // (5,0,0) becomes (7,0,0). Scales multiply per axis without regard to rotation, so the shear of
  // a rotated child under an uneven scale is not represented.
  const Vec3 s = t.localScale();
  pose.pos = t.localRotation() * (s * pose.pos) + t.localPosition();
  pose.rot = t.localRotation() * pose.rot;
  pose.scale *= s;
}

}  // namespace

// Walks from the transform up to, but not including, the ancestor, lifting the point one level at
// a time. A null ancestor means the walk runs past the root and gives a world pose. With from
// equal to ancestor no level is applied and the point comes back as it was.
std::optional<Pose> RelativePose(const Transform& from, const Transform* ancestor,
                                 const Vec3& point) {
  Pose pose;
  pose.pos = point;
  for (const Transform* t = &from; t != ancestor; t = t->parent()) {
    // The chain ended before a non-null ancestor turned up, so from does not sit below it and
    // there is no relative pose.
    if (!t) return std::nullopt;
    LiftInto(pose, *t);
  }
  pose.rot = glm::normalize(pose.rot);
  return pose;
}

// Compares the stored chain link by link with the present one. The comparison is exact, with no
// tolerance, and covers the identity of each transform as well as its local values, so a
// reparented chain counts as changed even where the numbers agree.
bool PoseCache::UnchangedByWalk(const Transform& from, const Transform* ancestor,
                                const Vec3& point) {
  if (!stored_ || point != point_) return false;
  size_t i = 0;
  for (const Transform* t = &from; t != ancestor; t = t->parent(), ++i) {
    if (!t || i >= links_.size()) return false;
    const Link& l = links_[i];
    if (l.t != t || l.pos != t->localPosition() || l.rot != t->localRotation() ||
        l.scale != t->localScale()) {
      return false;
    }
  }
  // A present chain shorter than the stored one has lost a level, although every link compared so
  // far matched.
  if (i != links_.size()) return false;
  // Taken here rather than when storing: a chain that just changed tends to change again (an
  // animated part), and then watching it only costs.
  if (!links_.empty()) {
    version_ = from.worldVersion();
    ancestor_ = ancestor;
  }
  return true;
}

// Does the walk of RelativePose and records every link on the way, so that a later check can tell
// whether anything moved. Clearing version_ drops the shortcut from the previous chain;
// UnchangedByWalk sets it again once a walk finds nothing new.
std::optional<Pose> PoseCache::StoreAndPose(const Transform& from, const Transform* ancestor,
                                            const Vec3& point) {
  links_.clear();
  point_ = point;
  stored_ = true;
  version_ = 0;
  Pose pose;
  pose.pos = point;
  const Transform* t = &from;
  for (; t && t != ancestor; t = t->parent()) {
    links_.push_back({t, t->localPosition(), t->localRotation(), t->localScale()});
    LiftInto(pose, *t);
  }
  // On failure the links of the whole chain up to the root stay recorded. SyncBody calls Clear in
  // that case instead of keeping them.
  if (t != ancestor) return std::nullopt;
  pose.rot = glm::normalize(pose.rot);
  return pose;
}

// Returns the listeners of one kind on the object and repeats the dynamic_casts only when the
// component list differs from last time. Both lists are refilled together, so the signature covers
// either request. The reference points into this cache and changes with the next refill.
const std::vector<ListenerCache::Entry>& ListenerCache::For(const GameObject& go, bool trigger) {
  // Ids are never reused, so the same ids in the same order mean the same components.
  uint64_t sig = 0xcbf29ce484222325ull;
  auto mix = [&sig](ObjectId id) {
    sig = (sig ^ ((uint64_t(id.index) << 32) | id.generation)) * 0x100000001b3ull;
  };
  mix(go.Id());
  // Empty slots are mixed in too, so the signature depends on position as well as on which
  // components exist.
  for (const auto& c : go.components()) mix(c ? c->Id() : ObjectId{});
  if (sig == 0) sig = 1;  // 0 marks an empty cache
  if (sig != signature) {
    signature = sig;
    triggers.clear();
    collisions.clear();
    for (const auto& c : go.components()) {
      Component* comp = c.get();
      if (!comp) continue;
      if (auto* l = dynamic_cast<TriggerListener*>(comp)) triggers.push_back({comp, comp->Id(), l});
      if (auto* l = dynamic_cast<CollisionListener*>(comp))
        collisions.push_back({comp, comp->Id(), l});
    }
  }
  return trigger ? triggers : collisions;
}

namespace {

// All objects go in with the same group and a mask that accepts everything, which leaves the
// choice of pairs to World::NeedPair through the overlap callback.
constexpr int kGroup = btBroadphaseProxy::DefaultFilter;
constexpr int kMask = btBroadphaseProxy::AllFilter;
// Solid contacts this close count as touching (Bullet keeps resting contacts near zero).
constexpr float kContactOffset = 0.01f;

PhysObject* PhysOf(const btCollisionObject* o) {
  return static_cast<PhysObject*>(o->getUserPointer());
}

// Linear drag per second as Bullet's damping (v *= (1 - d)^dt) for a step of dt.
float DampingFor(float drag, float dt) {
  if (!(drag > 0.0f) || !(dt > 0.0f)) return 0.0f;
  // Solving (1 - d)^dt = 1 / (1 + drag * dt) for d. With drag 2 and dt 0.02 a step should keep
  // 1/1.04 = 0.962 of the speed; d comes out near 0.859, and 0.141^0.02 is 0.962 again. Because dt
  // is part of the formula, ApplyBodySettings recomputes the damping when the step length changes.
  return std::clamp(1.0f - std::pow(1.0f + drag * dt, -1.0f / dt), 0.0f, 1.0f);
}

}  // namespace

// [SECTION] Setup
struct World::Filter final : btOverlapFilterCallback {
  explicit Filter(const World& w) : world(w) {}
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    return world.NeedPair(static_cast<const btCollisionObject*>(p0->m_clientObject),
                          static_cast<const btCollisionObject*>(p1->m_clientObject));
  }
  const World& world;
};

// Bullet's world keeps raw pointers to the dispatcher, broadphase, solver and configuration and
// owns none of them, so they have to exist before it and outlast it. The filter is installed
// before any object is added, so no pair forms unfiltered.
World::World()
    : config_(std::make_unique<btDefaultCollisionConfiguration>()),
      dispatcher_(MakeDispatcher(config_.get())),
      broadphase_(std::make_unique<btDbvtBroadphase>()),
      solver_(std::make_unique<btSequentialImpulseConstraintSolver>()),
      dynamics_(std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                          solver_.get(), config_.get())),
      filter_(std::make_unique<Filter>(*this)) {
  dynamics_->setGravity(ToBt(gravity));
  dynamics_->getPairCache()->setOverlapFilterCallback(filter_.get());
  // Statics are sleeping and only move when we move them (we update their boxes then).
  dynamics_->setForceUpdateAllAabbs(false);
}

// Constraints go first because they refer to bodies, then the bodies and static objects leave the
// world. Components that are still registered get their record pointer cleared, since the records
// die with this object.
World::~World() {
  for (auto& j : joints_) RemoveJointConstraint(*j);
  for (auto& b : bodies_) RemoveBodyObjects(*b);
  for (auto& c : colliders_) {
    RemoveStaticObject(*c);
    if (c->collider) Access::SetRec(*c->collider, nullptr);
  }
  for (auto& b : bodies_)
    if (b->rb) Access::SetRec(*b->rb, nullptr);
  for (auto& j : joints_)
    if (j->joint) Access::SetRec(*j->joint, nullptr);
  // Destroyed by hand, ahead of the members it points to, so the result does not hang on the order
  // in which the members are declared.
  dynamics_.reset();
}

void World::SetGravity(const Vec3& g) {
  gravity = g;
  dynamics_->setGravity(ToBt(g));
  for (auto& b : bodies_)
    if (b->body && b->motion == Motion::Dynamic) b->body->activate(true);
}

void World::SetSolverIterations(int n) {
  dynamics_->getSolverInfo().m_numIterations = std::clamp(n, 1, 100);
}

int World::solverIterations() const {
  return const_cast<btDiscreteDynamicsWorld&>(*dynamics_).getSolverInfo().m_numIterations;
}

void World::SetIgnoreLayers(int a, int b, bool ignore) {
  if (a < 0 || b < 0 || a >= Layers::kCount || b >= Layers::kCount) {
    Log("PHYSICS: IgnoreLayerCollision: no layer " +
        std::to_string(a < 0 || a >= Layers::kCount ? a : b));
    return;
  }
  // The table is kept symmetric: ignoring layers 2 and 5 sets bit 5 in row 2 and bit 2 in row 5.
  // Comparing row a alone is therefore enough to see whether anything changed, and a repeated call
  // costs no refilter.
  const uint32_t before = layerIgnore_[a];
  if (ignore) {
    layerIgnore_[a] |= 1u << b;
    layerIgnore_[b] |= 1u << a;
  } else {
    layerIgnore_[a] &= ~(1u << b);
    layerIgnore_[b] &= ~(1u << a);
  }
  if (layerIgnore_[a] != before) {
    refilter_ = true;
    dirty_ = true;
  }
}

float World::UnlimitedLength(const Vec3& origin) const {
  btVector3 mn, mx;
  broadphase_->getBroadphaseAabb(mn, mx);
  // Inverted bounds hold nothing to hit. The negated test also catches NaN.
  if (!(mn.x() <= mx.x())) return 1.0f;
  float far = 0.0f;
  for (int i = 0; i < 8; ++i) {
    Vec3 corner((i & 1) ? mx.x() : mn.x(), (i & 2) ? mx.y() : mn.y(), (i & 4) ? mx.z() : mn.z());
    far = std::max(far, glm::length(corner - origin));
  }
  return std::min(far + 1.0f, 1.0e7f);
}

// [SECTION] Registration
void World::AddCollider(Collider& c) {
  TT_ASSERT(!Access::Rec(c), "collider registered twice");
  auto rec = std::make_unique<ColliderRec>();
  rec->collider = &c;
  rec->xf = &c.transform();
  // The stamp orders colliders for good. CollectPairs uses it to decide which side of a pair is a
  // and to form the pair's key, so it must not change while the collider is registered.
  rec->stamp = c.creationOrder();
  rec->trigger = c.isTrigger();
  rec->phys.role = Role::Collider;
  rec->phys.collider = rec.get();
  Access::SetRec(c, rec.get());
  colliders_.push_back(std::move(rec));
  dirty_ = true;
}

// Unlinks the component at once and leaves the record, with its Bullet object, for the next Flush.
// Since the link is cleared before any callback runs, a second removal from inside a callback
// returns early.
void World::RemoveCollider(Collider& c, bool notify) {
  ColliderRec* rec = Access::Rec(c);
  if (!rec) return;
  Access::SetRec(c, nullptr);
  rec->collider = nullptr;
  dirty_ = true;
  // Last: exit callbacks may do anything, including touching this world.
  DropPairsOf(rec, notify);
}

void World::ColliderChanged(Collider& c) {
  if (ColliderRec* rec = Access::Rec(c)) {
    rec->shapeDirty = true;
    dirty_ = true;
  }
}

void World::AddBody(Rigidbody& rb) {
  TT_ASSERT(!Access::Rec(rb), "rigidbody registered twice");
  auto rec = std::make_unique<BodyRec>();
  rec->rb = &rb;
  // Breaks ties between bodies of equal depth in FlushBodies, so their order does not depend on
  // where they happen to sit in the list.
  rec->order = ++nextBodyOrder_;
  rec->solidPhys.role = Role::BodySolids;
  rec->solidPhys.body = rec.get();
  rec->triggerPhys.role = Role::BodyTriggers;
  rec->triggerPhys.body = rec.get();
  Access::SetRec(rb, rec.get());
  bodies_.push_back(std::move(rec));
  // Colliders below may have been static or on a body further up.
  for (Collider* c : rb.gameObject().GetComponentsInChildren<Collider>()) {
    // Only a request to look again. A collider that has a nearer body of its own resolves to the
    // same target, and nothing is rebuilt for it.
    if (ColliderRec* cr = Access::Rec(*c)) cr->needsResolve = true;
  }
  dirty_ = true;
}

// Leaves the body in Bullet until the next Flush, where FlushColliders takes off its joints, hands
// its colliders on and drops the record.
void World::RemoveBody(Rigidbody& rb) {
  BodyRec* rec = Access::Rec(rb);
  if (!rec) return;
  Access::SetRec(rb, nullptr);
  rec->rb = nullptr;
  dirty_ = true;
}

// A structural change has Flush run RebuildBody. Any other change just marks the settings, which
// ApplyBodySettings pushes to Bullet before the next step.
void World::BodyChanged(Rigidbody& rb, bool structural) {
  BodyRec* rec = Access::Rec(rb);
  if (!rec) return;
  if (structural) rec->rebuild = true;
  rec->settingsDirty = true;
  dirty_ = true;
}

void World::AddJoint(Joint& j) {
  TT_ASSERT(!Access::Rec(j), "joint registered twice");
  auto rec = std::make_unique<JointRec>();
  rec->joint = &j;
  Access::SetRec(j, rec.get());
  joints_.push_back(std::move(rec));
  dirty_ = true;
}

void World::RemoveJoint(Joint& j) {
  JointRec* rec = Access::Rec(j);
  if (!rec) return;
  Access::SetRec(j, nullptr);
  rec->joint = nullptr;
  dirty_ = true;
}

void World::JointChanged(Joint& j, bool reframe) {
  if (JointRec* rec = Access::Rec(j)) {
    rec->pending = true;
    if (reframe) rec->haveFrames = false;
    dirty_ = true;
  }
}

// [SECTION] Flush
void World::Flush() {
  if (!dirty_) return;
  // Cleared before the work, so a change marked while the stages run is kept for the next Flush
  // instead of being wiped at the end.
  dirty_ = false;
  FlushColliders();
  FlushBodies();
  FlushJoints();
  if (refilter_) Refilter();
}

void World::FlushColliders() {
  // Gone colliders leave their bodies (which rebuild) or take their objects with them.
  for (auto& rec : colliders_)
    if (!rec->collider) DetachCollider(*rec);
  // Erasing a record frees its shape. By now DetachCollider has emptied every compound that
  // pointed at it.
  std::erase_if(colliders_, [](const std::unique_ptr<ColliderRec>& r) { return !r->collider; });

  // Gone bodies: their joints come off, their colliders find a new home.
  for (auto& b : bodies_) {
    if (b->rb) continue;
    DetachJointsOf(*b);
    for (auto& c : colliders_) {
      if (c->body != b.get()) continue;
      c->body = nullptr;
      c->childIndex = -1;
      c->needsResolve = true;
      c->shapeDirty = true;  // a body's shape may differ (meshes)
    }
    // Comes before the record is erased below, so Bullet lets go of the objects while they still
    // exist.
    RemoveBodyObjects(*b);
  }
  std::erase_if(bodies_, [](const std::unique_ptr<BodyRec>& b) { return !b->rb; });

  for (auto& rec : colliders_)
    if (rec->needsResolve || rec->shapeDirty) ResolveCollider(*rec);
}

// The nearest body wins, starting with the collider's own object and going up. Bodies being
// destroyed or not registered are passed over, so the colliders of a removed body fall through to
// one further up, or become static when there is none.
BodyRec* World::FindBodyFor(const Collider& c) const {
  for (const Transform* t = &c.transform(); t; t = t->parent()) {
    for (const auto& comp : t->gameObject().components()) {
      auto* rb = dynamic_cast<Rigidbody*>(comp.get());
      if (!rb || rb->IsDestroying()) continue;
      if (BodyRec* br = Access::Rec(*rb); br && br->rb) return br;
    }
  }
  return nullptr;
}

void World::ResolveCollider(ColliderRec& rec) {
  Collider& c = *rec.collider;
  BodyRec* target = FindBodyFor(c);
  const bool trig = c.isTrigger();
  // The shape depends on the body as well as on the collider, so a new target needs a new shape
  // even when the collider itself is unchanged. If nothing differs, the Bullet objects are left
  // alone.
  if (rec.shapeDirty || target != rec.body || trig != rec.trigger || !rec.shape) {
    DetachCollider(rec);
    rec.trigger = trig;
    // Set before BuildShape, which reads rec.body to choose the frame in which it measures scale.
    rec.body = target;
    BuildShape(rec);
    if (target) {
      target->rebuild = true;
    } else if (rec.shape) {
      AddStaticObject(rec);
    }
  }
  rec.needsResolve = false;
  rec.shapeDirty = false;
}

void World::DetachCollider(ColliderRec& rec) {
  if (rec.body) {
    // The body's compound still points at this shape: take the body out and empty it first.
    BodyRec& b = *rec.body;
    // Empties the whole compound and not just this child, because child indices must match the
    // lists. The remaining colliders keep their records and shapes, and RebuildBody puts them back
    // later in the same Flush.
    if (b.inWorld) {
      if (b.body) dynamics_->removeRigidBody(b.body.get());
      if (b.triggerProxy) dynamics_->removeCollisionObject(b.triggerProxy.get());
      b.inWorld = false;
    }
    if (b.solids)
      while (b.solids->getNumChildShapes() > 0) b.solids->removeChildShapeByIndex(0);
    if (b.triggers)
      while (b.triggers->getNumChildShapes() > 0) b.triggers->removeChildShapeByIndex(0);
    b.solidList.clear();
    b.triggerList.clear();
    b.rebuild = true;
    rec.body = nullptr;
    rec.childIndex = -1;
  }
  RemoveStaticObject(rec);
}

// Bakes the full scale into the shape, so a changed scale needs a new shape. The walk stops below
// the body, whose own world scale is multiplied in afterwards: a collider scaled 0.5 under a body
// scaled 2 ends at 1.
void World::BuildShape(ColliderRec& rec) {
  const Collider& c = *rec.collider;
  std::optional<Pose> pose =
      RelativePose(c.transform(), rec.body ? &rec.body->rb->transform() : nullptr, c.center());
  Vec3 scale = pose ? pose->scale : Vec3(1.0f);
  if (rec.body) scale *= rec.body->rb->transform().lossyScale();
  rec.shapeScale = AbsScale(scale);
  rec.mesh.reset();
  rec.shape = MakeShape(c, rec.shapeScale, rec.body != nullptr, rec.mesh, rec.volume);
}

// Needs a built shape and a collider without a body. Solids become rigid bodies of zero mass,
// which can carry friction and bounciness; triggers become plain collision objects that report
// contacts without pushing.
void World::AddStaticObject(ColliderRec& rec) {
  const Collider& c = *rec.collider;
  Pose pose = rec.lastFrom.StoreAndPose(c.transform(), nullptr, c.center()).value_or(Pose{});
  rec.last = pose;
  const btTransform xf = ToBt(pose.pos, pose.rot);
  if (rec.trigger) {
    auto obj = std::make_unique<btCollisionObject>();
    obj->setCollisionShape(rec.shape.get());
    obj->setWorldTransform(xf);
    obj->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                           (rec.kinematic ? btCollisionObject::CF_KINEMATIC_OBJECT
                                          : btCollisionObject::CF_STATIC_OBJECT));
    rec.object = std::move(obj);
  } else {
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, rec.shape.get());
    info.m_startWorldTransform = xf;
    info.m_friction = c.friction();
    info.m_restitution = c.bounciness();
    auto body = std::make_unique<btRigidBody>(info);
    // Must be settled before the object is added, because Bullet sorts bodies into static and
    // non-static on insertion. Zero mass made the body static, so that flag is swapped for the
    // kinematic one.
    if (rec.kinematic) {
      body->setCollisionFlags((body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                              btCollisionObject::CF_KINEMATIC_OBJECT);
    }
    rec.object = std::move(body);
  }
  rec.object->setUserPointer(&rec.phys);
  if (auto* body = btRigidBody::upcast(rec.object.get())) {
    dynamics_->addRigidBody(body, kGroup, kMask);
  } else {
    dynamics_->addCollisionObject(rec.object.get(), kGroup, kMask);
  }
  // Forced, because the ordinary setter ignores requests on an object in the DISABLE_DEACTIVATION
  // state. Sleeping statics are skipped when boxes are updated; a kinematic object has to stay
  // awake so that its moves are seen.
  rec.object->forceActivationState(rec.kinematic ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
  rec.inWorld = true;
}

void World::RemoveStaticObject(ColliderRec& rec) {
  if (!rec.object) return;
  if (rec.inWorld) {
    if (auto* body = btRigidBody::upcast(rec.object.get())) {
      dynamics_->removeRigidBody(body);
    } else {
      dynamics_->removeCollisionObject(rec.object.get());
    }
  }
  rec.inWorld = false;
  rec.object.reset();
}

// Takes the objects out of the world without destroying them. RebuildBody relies on this to reuse
// the same btRigidBody and keep its velocity.
void World::RemoveBodyObjects(BodyRec& b) {
  if (b.inWorld) {
    if (b.body) dynamics_->removeRigidBody(b.body.get());
    if (b.triggerProxy) dynamics_->removeCollisionObject(b.triggerProxy.get());
  }
  b.inWorld = false;
}

void World::FlushBodies() {
  bool any = false;
  for (auto& b : bodies_) {
    if (b->rebuild) {
      RebuildBody(*b);
      any = true;
    }
  }
  // Sorting is needed only after a rebuild, and a new body passes through one first. Every record
  // has a live component here, because FlushColliders has already erased the others.
  if (!any) return;
  // Parents are written back before their children.
  std::stable_sort(bodies_.begin(), bodies_.end(), [](const auto& x, const auto& y) {
    const int dx = Depth(x->rb->transform()), dy = Depth(y->rb->transform());
    return dx != dy ? dx < dy : x->order < y->order;
  });
}

// Rebuilds in place: out of the world, new compound, mass and flags, then back in. The btRigidBody
// itself is kept after the first build, so pointers to it stay good and its motion carries over.
void World::RebuildBody(BodyRec& b) {
  Rigidbody& rb = *b.rb;
  const Transform& t = rb.transform();
  const bool fresh = !b.body;
  Vec3 keepVel(0.0f), keepAng(0.0f);
  if (b.body) {
    keepVel = FromBt(b.body->getLinearVelocity());
    keepAng = FromBt(b.body->getAngularVelocity());
  }
  RemoveBodyObjects(b);
  b.rebuild = false;
  b.settingsDirty = true;
  b.motion = rb.isKinematic() ? Motion::Kinematic : Motion::Dynamic;

  b.solidList.clear();
  b.triggerList.clear();
  // A collider's place in its list is also its child index in the compound. ColliderAt depends on
  // this to turn a contact's index back into a collider, so lists and compounds must be filled in
  // the same order.
  for (auto& c : colliders_) {
    if (c->collider && c->body == &b && c->shape)
      (c->trigger ? b.triggerList : b.solidList).push_back(c.get());
  }

  const Vec3 bodyScale = t.lossyScale();
  auto childPose = [&](ColliderRec& c) {
    Pose p = c.lastFrom.StoreAndPose(c.collider->transform(), &t, c.collider->center())
                 .value_or(Pose{});
    // The Bullet body carries position and rotation but no scale, so the body's scale goes into
    // the child's offset: (1,0,0) under a body scaled 2 sits at (2,0,0). The scaled pose is
    // remembered for SyncBody to compare against.
    p.pos *= bodyScale;
    p.scale *= bodyScale;
    c.last = p;
    return ToBt(p.pos, p.rot);
  };

  // Solid colliders make the body's shape; their volumes share out the mass.
  auto solids = std::make_unique<btCompoundShape>(false, static_cast<int>(b.solidList.size()));
  float totalVolume = 0;
  for (size_t i = 0; i < b.solidList.size(); ++i) {
    ColliderRec& c = *b.solidList[i];
    solids->addChildShape(childPose(c), c.shape.get());
    c.childIndex = static_cast<int>(i);
    totalVolume += c.volume;
  }
  const float mass = rb.mass();
  btVector3 inertia(0, 0, 0);
  for (size_t i = 0; i < b.solidList.size(); ++i) {
    ColliderRec& c = *b.solidList[i];
    // Mass follows volume: with mass 6 and volumes 1 and 2 the parts get 2 and 4. If all volumes
    // are zero the parts share equally, which avoids dividing by zero.
    const float share = totalVolume > 0 ? c.volume / totalVolume : 1.0f / b.solidList.size();
    const float m = mass * share;
    btVector3 local;
    c.shape->calculateLocalInertia(m, local);
    const btTransform& ct = solids->getChildTransform(static_cast<int>(i));
    const btMatrix3x3& r = ct.getBasis();
    const btVector3 d = ct.getOrigin();
    for (int a = 0; a < 3; ++a) {
      float v = 0;
      // Turns the part's own diagonal inertia into the body's axes. Only the diagonal of the
      // result is kept, since Bullet takes no more than three values.
      for (int k = 0; k < 3; ++k) v += r[a][k] * r[a][k] * local[k];
      // Moves the inertia to the body's origin, which is the centre of mass for Bullet. A part of
      // mass 2 at (3,0,0) adds nothing about x and 2 * 9 = 18 about y and z.
      v += m * (d.length2() - d[a] * d[a]);  // parallel axis
      inertia[a] += v;
    }
  }
  // A body without solid parts has no volume to derive inertia from, so it gets a small value in
  // proportion to its mass and can still be turned.
  if (b.solidList.empty()) inertia = btVector3(0.1f, 0.1f, 0.1f) * mass;

  btCollisionShape* shape;
  if (b.solidList.empty()) {
    if (!b.empty) b.empty = std::make_unique<btEmptyShape>();
    shape = b.empty.get();
  } else {
    shape = solids.get();
  }
  const btTransform xf = ToBt(t.position(), t.rotation());
  const float btMass = b.motion == Motion::Kinematic ? 0.0f : mass;
  if (fresh) {
    btRigidBody::btRigidBodyConstructionInfo info(btMass, nullptr, shape, inertia);
    info.m_startWorldTransform = xf;
    b.body = std::make_unique<btRigidBody>(info);
    b.body->setUserPointer(&b.solidPhys);
  } else {
    b.body->setCollisionShape(shape);
    b.body->setMassProps(btMass, b.motion == Motion::Kinematic ? btVector3(0, 0, 0) : inertia);
    b.body->setWorldTransform(xf);
    // Without this, Bullet would take the distance from the old interpolation pose to the new one
    // as movement, and a kinematic body would get a velocity from it.
    b.body->setInterpolationWorldTransform(xf);
  }
  b.solids = std::move(solids);  // the old compound goes only now that the body lets go of it
  // Bullet marks a body of zero mass as static. Both flags are cleared and only the kinematic one
  // is set again, so that a kinematic body is not filed among the statics when it is added.
  int flags = b.body->getCollisionFlags() &
              ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
  if (b.motion == Motion::Kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  b.body->setCollisionFlags(flags);
  b.body->updateInertiaTensor();

  int bodyFlags = b.body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY;
  if (!rb.useGravity()) bodyFlags |= BT_DISABLE_WORLD_GRAVITY;
  b.body->setFlags(bodyFlags);
  b.body->setAngularFactor(rb.freezeRotation() ? btVector3(0, 0, 0) : btVector3(1, 1, 1));
  b.body->setSleepingThresholds(0.15f, 0.2f);
  if (!b.solidList.empty()) {
    // Bullet holds one friction and one restitution per body, so the first solid collider in the
    // list decides for the whole compound.
    b.body->setFriction(b.solidList[0]->collider->friction());
    b.body->setRestitution(b.solidList[0]->collider->bounciness());
  }
  if (rb.continuousCollision() && !b.solidList.empty()) {
    btVector3 mn, mx;
    b.solids->getAabb(btTransform::getIdentity(), mn, mx);
    const btVector3 size = mx - mn;
    // Sweeping starts once a step moves the body farther than half its thinnest side. For a box of
    // 0.2 by 1 by 1 the threshold is 0.1 and the swept sphere has radius 0.08, small enough to fit
    // inside. The floor of 0.001 keeps a flat shape from giving a threshold of zero, which would
    // turn sweeping off.
    const float smallest = std::max(1e-3f, std::min({size.x(), size.y(), size.z()}));
    b.body->setCcdMotionThreshold(smallest * 0.5f);
    b.body->setCcdSweptSphereRadius(smallest * 0.4f);
  } else {
    b.body->setCcdMotionThreshold(0);
  }

  dynamics_->addRigidBody(b.body.get(), kGroup, kMask);
  // The flag stops the world from assigning its gravity, but a body that used gravity earlier
  // would still hold the old value.
  if (!rb.useGravity()) b.body->setGravity(btVector3(0, 0, 0));
  if (b.motion == Motion::Kinematic) {
    b.body->forceActivationState(DISABLE_DEACTIVATION);
    b.body->setLinearVelocity(btVector3(0, 0, 0));
    b.body->setAngularVelocity(btVector3(0, 0, 0));
  } else {
    b.body->forceActivationState(ACTIVE_TAG);
    b.body->setDeactivationTime(0);
    if (fresh) {
      // A velocity set before the Bullet body existed waits in the component and is used for the
      // first build. Later rebuilds carry on with the velocity read at the top.
      keepVel = Access::PendingVelocity(rb);
      keepAng = Access::PendingAngularVelocity(rb);
    }
    b.body->setLinearVelocity(ToBt(keepVel));
    b.body->setAngularVelocity(ToBt(keepAng));
  }
  Access::PendingVelocity(rb) = Vec3(0.0f);
  Access::PendingAngularVelocity(rb) = Vec3(0.0f);

  // Trigger colliders ride along in an object of their own that never pushes anything.
  if (!b.triggerList.empty()) {
    auto triggers =
        std::make_unique<btCompoundShape>(false, static_cast<int>(b.triggerList.size()));
    for (size_t i = 0; i < b.triggerList.size(); ++i) {
      ColliderRec& c = *b.triggerList[i];
      triggers->addChildShape(childPose(c), c.shape.get());
      c.childIndex = static_cast<int>(i);
    }
    if (!b.triggerProxy) {
      b.triggerProxy = std::make_unique<btCollisionObject>();
      b.triggerProxy->setUserPointer(&b.triggerPhys);
    }
    // The proxy is pointed at the new compound before the assignment below frees the old one.
    b.triggerProxy->setCollisionShape(triggers.get());
    b.triggers = std::move(triggers);
    b.triggerProxy->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                      btCollisionObject::CF_KINEMATIC_OBJECT);
    b.triggerProxy->setWorldTransform(xf);
    dynamics_->addCollisionObject(b.triggerProxy.get(), kGroup, kMask);
    b.triggerProxy->forceActivationState(b.motion == Motion::Kinematic ? DISABLE_DEACTIVATION
                                                                       : ACTIVE_TAG);
  } else {
    b.triggerProxy.reset();
    b.triggers.reset();
  }
  b.inWorld = true;
  // Records the present pose as already known, so that SyncBody does not mistake it for a move by
  // game code.
  b.writtenPos = t.position();
  b.writtenRot = t.rotation();
  b.lastScale = bodyScale;
  // Matches no valid step length, so the next step is bound to apply the damping again.
  b.dampingDt = 0;
}

// Damping depends on the step length, so it is applied here, where dt is known, and skipped while
// neither the settings nor dt have changed.
void World::ApplyBodySettings(BodyRec& b, float dt) {
  if (!b.body || !b.rb) return;
  if (!b.settingsDirty && b.dampingDt == dt) return;
  const Rigidbody& rb = *b.rb;
  b.body->setDamping(DampingFor(rb.drag(), dt), DampingFor(rb.angularDrag(), dt));
  b.dampingDt = dt;
  b.settingsDirty = false;
}

void World::RemoveJointConstraint(JointRec& j) {
  if (j.constraint && j.inWorld) dynamics_->removeConstraint(j.constraint.get());
  j.inWorld = false;
  j.constraint.reset();
}

// Clears both ends and marks the joint pending, so FlushJoints tries to build it anew once the
// bodies are settled.
void World::DetachJointsOf(BodyRec& b) {
  for (auto& j : joints_) {
    if (j->a != &b && j->b != &b) continue;
    RemoveJointConstraint(*j);
    j->a = j->b = nullptr;
    j->pending = true;
  }
}

void World::FlushJoints() {
  for (auto& j : joints_) {
    if (!j->joint) RemoveJointConstraint(*j);
  }
  std::erase_if(joints_, [](const std::unique_ptr<JointRec>& j) { return !j->joint; });
  for (auto& j : joints_) {
    if (!j->pending) continue;
    RemoveJointConstraint(*j);
    // A joint that cannot be built yet stays pending and is tried again in the next Flush that has
    // work to do.
    j->pending = !BuildJoint(*j);
  }
}

void World::Refilter() {
  refilter_ = false;
  // Pairs are filtered when they form: put everything back in so that they form again.
  for (auto& c : colliders_) {
    if (!c->object || !c->inWorld) continue;
    if (auto* body = btRigidBody::upcast(c->object.get())) {
      dynamics_->removeRigidBody(body);
      dynamics_->addRigidBody(body, kGroup, kMask);
    } else {
      dynamics_->removeCollisionObject(c->object.get());
      dynamics_->addCollisionObject(c->object.get(), kGroup, kMask);
    }
    c->object->forceActivationState(c->kinematic ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
  }
  for (auto& b : bodies_) {
    if (!b->inWorld) continue;
    // Re-adding must not wake a sleeping body or put a moving one to sleep, so its state is saved
    // here and forced back afterwards.
    const int state = b->body->getActivationState();
    dynamics_->removeRigidBody(b->body.get());
    dynamics_->addRigidBody(b->body.get(), kGroup, kMask);
    b->body->forceActivationState(state);
    if (b->rb && !b->rb->useGravity()) b->body->setGravity(btVector3(0, 0, 0));
    if (b->triggerProxy) {
      dynamics_->removeCollisionObject(b->triggerProxy.get());
      dynamics_->addCollisionObject(b->triggerProxy.get(), kGroup, kMask);
      b->triggerProxy->forceActivationState(b->motion == Motion::Kinematic ? DISABLE_DEACTIVATION
                                                                           : ACTIVE_TAG);
    }
  }
}

// [SECTION] Filter
namespace {

struct PairInfo {
  Motion motion = Motion::Static;
  bool trigger = false;
  const BodyRec* owner = nullptr;
  int layer = 0;
};

// An object without a user pointer counts as a static solid on layer 0 with no owner. A record
// whose component is gone also falls back to layer 0 until Flush removes it.
PairInfo InfoOf(const btCollisionObject* o) {
  PairInfo info;
  const PhysObject* po = PhysOf(o);
  if (!po) return info;
  if (po->role == Role::Collider) {
    const ColliderRec& c = *po->collider;
    info.motion = c.kinematic ? Motion::Kinematic : Motion::Static;
    info.trigger = c.trigger;
    info.layer = c.collider ? c.collider->gameObject().layer() : 0;
  } else {
    const BodyRec& b = *po->body;
    info.motion = b.motion;
    info.trigger = po->role == Role::BodyTriggers;
    info.owner = &b;
    info.layer = b.rb ? b.rb->gameObject().layer() : 0;
  }
  return info;
}

}  // namespace

bool World::NeedPair(const btCollisionObject* a, const btCollisionObject* b) const {
  const PairInfo x = InfoOf(a), y = InfoOf(b);
  // A body's solid compound and its trigger proxy share an owner and overlap much of the time;
  // they must not report each other.
  if (x.owner && x.owner == y.owner) return false;
  if (x.layer >= 0 && x.layer < Layers::kCount && y.layer >= 0 && y.layer < Layers::kCount &&
      IgnoresLayers(x.layer, y.layer)) {
    return false;
  }
  // A trigger needs one side that can move, a solid pair needs one side that is dynamic. A
  // kinematic platform against a static wall therefore forms no solid pair, but it does form one
  // if either of them is a trigger.
  if (x.trigger || y.trigger) return x.motion != Motion::Static || y.motion != Motion::Static;
  return x.motion == Motion::Dynamic || y.motion == Motion::Dynamic;
}

// Turns a contact's child index back into a collider record. An index outside the list is accepted
// only when the body has a single part, where there is no doubt; otherwise the result is null and
// CollectPairs skips the contact.
ColliderRec* World::ColliderAt(const btCollisionObject* obj, int index) {
  const PhysObject* po = PhysOf(obj);
  if (!po) return nullptr;
  if (po->role == Role::Collider) return po->collider;
  const std::vector<ColliderRec*>& list = po->bodyParts();
  if (index >= 0 && index < static_cast<int>(list.size())) return list[static_cast<size_t>(index)];
  return list.size() == 1 ? list[0] : nullptr;
}

bool World::IsTriggerObject(const btCollisionObject* obj) {
  const PhysObject* po = PhysOf(obj);
  if (!po) return false;
  return po->role == Role::BodyTriggers || (po->role == Role::Collider && po->collider->trigger);
}

// [SECTION] Sync
void World::SyncTransforms() {
  // Builds whatever is pending first, so that the loops below also cover newly added components.
  Flush();
  for (auto& b : bodies_)
    if (b->rb && b->body && b->inWorld) SyncBody(*b);
  for (auto& c : colliders_)
    if (c->collider && c->object && c->inWorld) SyncStatic(*c);
  // A changed scale or parent found above is rebuilt now, at the current pose.
  Flush();
}

// Decides who owns the pose. A kinematic body follows its transform or a requested move; a dynamic
// body follows Bullet unless game code changed the transform since WriteBack recorded it, or asked
// for a move.
void World::SyncBody(BodyRec& b) {
  Rigidbody& rb = *b.rb;
  const Transform& t = rb.transform();
  btRigidBody& body = *b.body;
  const Vec3 tp = t.position();
  const Quat tr = t.rotation();
  if (b.motion == Motion::Kinematic) {
    // The step turns the move into a velocity, so what it touches is pushed.
    body.setWorldTransform(ToBt(b.movePos.value_or(tp), b.moveRot.value_or(tr)));
  } else if (b.movePos || b.moveRot || tp != b.writtenPos || tr != b.writtenRot) {
    Vec3 p = b.movePos.value_or(tp);
    Quat r = b.moveRot.value_or(tr);
    // If only one half changed, the other is taken from Bullet. Setting just the position thus
    // leaves the simulated rotation untouched, instead of replacing it with the value read back
    // through the transform hierarchy.
    if (!b.movePos && tp == b.writtenPos) p = FromBt(body.getWorldTransform().getOrigin());
    if (!b.moveRot && tr == b.writtenRot) r = FromBt(body.getWorldTransform().getRotation());
    const btTransform xf = ToBt(p, r);
    body.setWorldTransform(xf);
    body.setInterpolationWorldTransform(xf);
    body.activate(true);
  }

  // Child colliders animated by game code follow their transforms.
  const Vec3 bodyScale = t.lossyScale();
  const bool rescaled = bodyScale != b.lastScale;
  b.lastScale = bodyScale;
  auto syncChildren = [&](std::vector<ColliderRec*>& list, btCompoundShape* shape) {
    bool changed = false;
    for (size_t i = 0; i < list.size(); ++i) {
      ColliderRec& c = *list[i];
      if (!c.collider) continue;
      const Transform& ct = *c.xf;
      // The cached chain stops below the body and cannot notice a change in the body's own scale,
      // hence the separate test.
      if (!rescaled && c.lastFrom.Unchanged(ct, &t, c.collider->center())) continue;
      std::optional<Pose> rp = c.lastFrom.StoreAndPose(ct, &t, c.collider->center());
      if (!rp) {  // moved out from under the body
        c.needsResolve = true;
        c.lastFrom.Clear();
        dirty_ = true;
        continue;
      }
      Pose rel{rp->pos * bodyScale, rp->rot, rp->scale * bodyScale};
      if (rel.SameAs(c.last)) continue;
      // A new scale cannot be patched into an existing shape. The collider is marked and the Flush
      // at the end of SyncTransforms rebuilds it together with its body.
      if (AbsScale(rel.scale) != c.shapeScale) {
        c.shapeDirty = true;
        dirty_ = true;
        continue;
      }
      c.last = rel;
      // The last argument puts off the compound's bounds, which are then recomputed once after the
      // loop rather than for each child.
      shape->updateChildTransform(static_cast<int>(i), ToBt(rel.pos, rel.rot), false);
      changed = true;
    }
    if (changed) shape->recalculateLocalAabb();
    return changed;
  };
  const bool solidsMoved = b.solids && syncChildren(b.solidList, b.solids.get());
  if (solidsMoved && b.motion == Motion::Dynamic) body.activate(true);
  if (b.triggerProxy) {
    syncChildren(b.triggerList, b.triggers.get());
    b.triggerProxy->setWorldTransform(body.getWorldTransform());
    // The proxy sleeps and wakes with its body. A kinematic body's proxy never sleeps.
    const int want = b.motion == Motion::Kinematic ? DISABLE_DEACTIVATION
                     : body.isActive()             ? ACTIVE_TAG
                                                   : ISLAND_SLEEPING;
    if (b.triggerProxy->getActivationState() != want) b.triggerProxy->forceActivationState(want);
  }
}

void World::SyncStatic(ColliderRec& rec) {
  const Collider& c = *rec.collider;
  // The usual way out: an unmoved static costs one cache check per sync.
  if (rec.lastFrom.Unchanged(*rec.xf, nullptr, c.center())) return;
  // Under another parent it may have a body above it now.
  if (!rec.lastFrom.SameParent(c.transform())) {
    rec.needsResolve = true;
    dirty_ = true;
  }
  Pose now = rec.lastFrom.StoreAndPose(c.transform(), nullptr, c.center()).value_or(Pose{});
  if (now.SameAs(rec.last)) return;
  if (AbsScale(now.scale) != rec.shapeScale) {
    rec.shapeDirty = true;
    dirty_ = true;
    return;
  }
  rec.last = now;
  if (!rec.kinematic) {
    // First move: from now on it is kinematic, which pairs and pushes differently.
    rec.kinematic = true;
    RemoveStaticObject(rec);
    AddStaticObject(rec);
    return;
  }
  rec.object->setWorldTransform(ToBt(now.pos, now.rot));
  // Refreshes the box at once, without waiting for the step to do so.
  dynamics_->updateSingleAabb(rec.object.get());
}

// Carries the results of the step back to the transforms. bodies_ is sorted with parents first, so
// a child's world pose is written after its parent has moved and is not dragged along by it.
void World::WriteBack() {
  written_.clear();
  for (auto& bp : bodies_) {
    BodyRec& b = *bp;
    if (!b.rb || !b.body || !b.inWorld) continue;
    Transform& t = b.rb->transform();
    if (b.motion == Motion::Kinematic) {
      // Only a requested move is written. Otherwise the transform is where the kinematic pose came
      // from, and there is nothing to bring back.
      if (b.movePos) t.SetPosition(*b.movePos);
      if (b.moveRot) t.SetRotation(*b.moveRot);
    } else {
      const bool asleep = !b.body->isActive();
      // A body that fell asleep in this step still moved in it.
      if (!asleep || !b.asleep || b.movePos || b.moveRot) {
        const float limit = b.rb->maxAngularVelocity();
        const btVector3 w = b.body->getAngularVelocity();
        // A negative limit means no limit. With a limit of 7 and a speed of 14 the spin is halved
        // with its axis kept. The strict comparison also means the length is above zero when it is
        // divided by.
        if (limit >= 0 && w.length2() > limit * limit) {
          b.body->setAngularVelocity(w * (limit / w.length()));
        }
        const btTransform& xf = b.body->getWorldTransform();
        t.SetPosition(FromBt(xf.getOrigin()));
        t.SetRotation(FromBt(xf.getRotation()));
        written_.push_back(&b);
      }
      b.asleep = asleep;
    }
    b.movePos.reset();
    b.moveRot.reset();
  }
  // Read back after every write: a parent's write moves its children's transforms.
  for (BodyRec* b : written_) {
    // The values are read from the transform, not from Bullet, because SyncBody compares them
    // exactly and a trip through the hierarchy can change the last bits.
    b->writtenPos = b->rb->transform().position();
    b->writtenRot = b->rb->transform().rotation();
  }
}

void World::CheckJoints() {
  for (auto& j : joints_) {
    if (!j->joint || !j->constraint || !j->inWorld) continue;
    // Bullet disables a constraint whose breaking impulse was exceeded. That is taken here as the
    // sign that the joint broke.
    if (!j->constraint->isEnabled()) {
      RemoveJointConstraint(*j);
      Access::SetBroken(*j->joint, true);
    }
  }
}

void World::Simulate(float dt) {
  // Refuses zero, negative, NaN and infinite steps, and a call from inside a running step.
  if (!(dt > 0.0f) || !std::isfinite(dt) || stepping_) return;
  stepping_ = true;
  SyncTransforms();
  for (auto& b : bodies_) {
    ApplyBodySettings(*b, dt);
    if (b->body) {
      // Saved because the solver has already stopped the bodies by the time contacts are read;
      // CollectPairs needs the speed before the impact.
      b->preStepVel = b->body->getLinearVelocity();
      b->preStepAng = b->body->getAngularVelocity();
    }
  }
  // With zero substeps Bullet advances by exactly dt in one go, without splitting the time or
  // interpolating.
  dynamics_->stepSimulation(dt, 0, dt);
  lastDt_ = dt;
  ++steps_;
  SettleFallen();
  WriteBack();
  CheckJoints();
  // Cleared before the callbacks, so a callback may itself call Simulate. The list is swapped into
  // a local for that reason: a nested call finds the member empty instead of writing over the list
  // in use here.
  stepping_ = false;
  std::vector<Pair> fresh;
  fresh.swap(fresh_);
  fresh.clear();
  CollectPairs(fresh);
  DispatchPairs(fresh);
  fresh.swap(fresh_);  // keeps the old list's storage for the next step
}

// Below every static collider a falling body can meet nothing ever again (launched caps and
// cream blobs that left the stage), yet it would be integrated, boxed and synced every step
// until the level reloads. It is put to sleep there: anything that moves it wakes it. Twenty
// units down it is out of the picture (cream squirted off a stage falls there within a second
// and a half) and still clear of anything a stage builds below its lowest collider.
void World::SettleFallen() {
  constexpr float kBelowEverything = 20.0f;
  float lowest = std::numeric_limits<float>::infinity();
  const btCollisionObjectArray& objects = dynamics_->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    // Only statics count; a kinematic object may move down and does not set the floor.
    const btCollisionObject* o = objects[i];
    if (o->isStaticObject() && o->getBroadphaseHandle())
      lowest = std::min(lowest, float(o->getBroadphaseHandle()->m_aabbMin.y()));
  }
  // Without any static there is no floor to measure from, so nothing is put to sleep.
  if (!std::isfinite(lowest)) return;
  for (auto& b : bodies_) {
    btRigidBody* body = b->body.get();
    if (!body || !b->inWorld || b->motion != Motion::Dynamic || !body->isActive()) continue;
    const btBroadphaseProxy* proxy = body->getBroadphaseHandle();
    // The whole box has to be below: with the lowest static at -5, the top of the body must be
    // under -25.
    if (!proxy || !(proxy->m_aabbMax.y() < lowest - kBelowEverything)) continue;
    // A body on its way up may still come back into reach.
    if (body->getLinearVelocity().y() > 0) continue;
    body->forceActivationState(ISLAND_SLEEPING);
    if (b->triggerProxy) b->triggerProxy->forceActivationState(ISLAND_SLEEPING);
  }
}

// [SECTION] Pairs
void World::CollectPairs(std::vector<Pair>& out) {
  const int n = dispatcher_->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher_->getManifoldByIndexInternal(i);
    const int np = m->getNumContacts();
    // A manifold without points means the boxes overlap but the shapes have not met.
    if (np == 0) continue;
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    const ColliderRec* lastTrigger0 = nullptr;
    const ColliderRec* lastTrigger1 = nullptr;
    for (int k = 0; k < np; ++k) {
      const btManifoldPoint& pt = m->getContactPoint(k);
      ColliderRec* c0 = ColliderAt(o0, pt.m_index0);
      ColliderRec* c1 = ColliderAt(o1, pt.m_index1);
      if (!c0 || !c1 || c0 == c1 || !c0->collider || !c1->collider) continue;
      const bool trigger = c0->trigger || c1->trigger;
      if (trigger && c0 == lastTrigger0 && c1 == lastTrigger1) continue;  // one is enough
      const float d = pt.getDistance();
      // Triggers need real overlap, while solids also count within the small offset, so that a
      // resting body does not flicker between touching and not touching. Written as negations,
      // both tests reject NaN.
      if (trigger ? !(d < 0.0f) : !(d < kContactOffset)) continue;
      if (trigger) {
        lastTrigger0 = c0;
        lastTrigger1 = c1;
      }
      // The older collider is always a, whichever way round Bullet holds the two, so the same pair
      // has the same key in every step.
      const bool swap = c1->stamp < c0->stamp;
      ColliderRec* a = swap ? c1 : c0;
      ColliderRec* b = swap ? c0 : c1;
      Pair p;
      p.keyA = a->stamp;
      p.keyB = b->stamp;
      p.a = a;
      p.b = b;
      p.trigger = trigger;
      if (!trigger) {
        const btVector3 mid = (pt.getPositionWorldOnA() + pt.getPositionWorldOnB()) * 0.5f;
        p.contact.point = FromBt(mid);
        // Bullet's normal points from body1 towards body0.
        const Vec3 n01 = FromBt(pt.m_normalWorldOnB);
        p.contact.normal = swap ? -n01 : n01;
        // Before the solver stopped them: the speed of the impact.
        auto velocityAt = [&](const btCollisionObject* o) {
          const btRigidBody* body = btRigidBody::upcast(o);
          if (!body) return Vec3(0.0f);
          const btVector3 r = mid - body->getCenterOfMassPosition();
          const PhysObject* po = PhysOf(o);
          // Dynamic bodies use the velocity from before the step, including spin at the contact
          // point. Kinematic ones use the velocity Bullet derived from their move, and objects
          // that are not rigid bodies count as still.
          if (po && po->role == Role::BodySolids && po->body->motion == Motion::Dynamic) {
            return FromBt(po->body->preStepVel + po->body->preStepAng.cross(r));
          }
          return FromBt(body->getVelocityInLocalPoint(r));
        };
        const Vec3 v0 = velocityAt(o0), v1 = velocityAt(o1);
        // Velocity of b seen from a, in either order. With a at rest and b falling at 3, the
        // result is (0,-3,0).
        p.contact.relVelocity = swap ? v0 - v1 : v1 - v0;
        p.contact.impulse = pt.getAppliedImpulse();
        p.contact.depth = d;
      }
      out.push_back(std::move(p));
    }
  }
  if (out.empty()) return;
  std::sort(out.begin(), out.end());
  // One entry per pair: the deepest point, the total impulse.
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].SameKey(out[r])) {
      Pair& kept = out[w - 1];
      const float total = kept.contact.impulse + out[r].contact.impulse;
      // Depth is a signed distance, so the smaller value lies deeper. Points at -0.01 and -0.03
      // with impulses 2 and 3 become one entry at -0.03 with impulse 5.
      if (out[r].contact.depth < kept.contact.depth) kept.contact = out[r].contact;
      kept.contact.impulse = total;
      continue;
    }
    if (w != r) out[w] = std::move(out[r]);
    ++w;
  }
  out.resize(w);
  for (Pair& p : out) {
    // Filled in after merging, for the surviving entries only. Dispatch goes through these
    // references and not through the records, because a callback may make either collider go away.
    p.refA = p.a->collider;
    p.refB = p.b->collider;
    p.bodyA = p.a->body ? p.a->body->rb : nullptr;
    p.bodyB = p.b->body ? p.b->body->rb : nullptr;
  }
}

// Walks the old and new lists together, both sorted by key. If the last step had pairs P and Q and
// this one has Q and R, then P exits, Q keeps its entered flag and gets Stay, and R gets Enter. An
// old pair whose Enter was never completed gets no Exit here.
void World::DispatchPairs(std::vector<Pair>& fresh) {
  std::vector<Pair> exits;
  exits.swap(exits_);
  exits.clear();
  size_t j = 0;
  for (Pair& p : fresh) {
    while (j < pairs_.size() && pairs_[j] < p) {
      if (pairs_[j].entered) exits.push_back(std::move(pairs_[j]));
      ++j;
    }
    if (j < pairs_.size() && pairs_[j].SameKey(p)) {
      p.entered = pairs_[j].entered;
      ++j;
    }
  }
  for (; j < pairs_.size(); ++j)
    if (pairs_[j].entered) exits.push_back(std::move(pairs_[j]));
  // The new list is in place before any callback, so a removal inside one edits current pairs.
  // During shutdown the list is still kept up but nobody is told.
  pairs_.swap(fresh);
  if (shuttingDown_) return;

  for (const Pair& e : exits) Dispatch(e, Stage::Exit, nullptr, nullptr);
  exits.clear();
  exits.swap(exits_);
  std::vector<std::pair<uint64_t, uint64_t>> keys;
  keys.swap(keys_);
  keys.clear();
  // Keys are copied out because callbacks can shrink pairs_, which would invalidate iterators and
  // pointers into it.
  for (const Pair& p : pairs_) keys.emplace_back(p.keyA, p.keyB);
  for (const auto& [ka, kb] : keys) {
    // Callbacks may have removed pairs (and so moved the list) since the last one.
    Pair* p = FindPair(ka, kb);
    if (!p) continue;
    Delivery d{ka, kb, p->entered ? Stage::Stay : Stage::Enter, nullptr, false};
    // Dispatch works on a copy, since the entry it came from can move or vanish during the
    // callbacks.
    const Pair copy = *p;
    // Lets DropPairsOf find the delivery in progress. It is a stack because a callback may start
    // another one.
    deliveries_.push_back(&d);
    Dispatch(copy, d.stage, nullptr, &d);
    deliveries_.pop_back();
    if (!d.removed)
      if (Pair* after = FindPair(ka, kb)) after->entered = true;
  }
  keys.clear();
  keys.swap(keys_);
}

// Binary search on the sorted list. The pointer holds only until pairs_ changes, so look the pair
// up again after any callback.
Pair* World::FindPair(uint64_t keyA, uint64_t keyB) {
  Pair probe;
  probe.keyA = keyA;
  probe.keyB = keyB;
  auto it = std::lower_bound(pairs_.begin(), pairs_.end(), probe);
  return it != pairs_.end() && it->SameKey(probe) ? &*it : nullptr;
}

void World::DropPairsOf(const ColliderRec* rec, bool notify) {
  std::vector<Pair> gone;
  // The pairs leave the list before any callback runs, and rec is used only for this comparison. A
  // callback that leads to the record being freed therefore does no harm here.
  std::erase_if(pairs_, [&](Pair& p) {
    if (p.a != rec && p.b != rec) return false;
    gone.push_back(p);
    return true;
  });
  if (shuttingDown_ || !notify) return;
  for (const Pair& p : gone) {
    Delivery* live = nullptr;
    for (Delivery* d : deliveries_)
      if (d->keyA == p.keyA && d->keyB == p.keyB && !d->removed) live = d;
    // Tells the Dispatch further up the stack to stop after the present listener.
    if (live) live->removed = true;
    if (p.entered) {
      Dispatch(p, Stage::Exit, nullptr, nullptr);
    } else if (live && live->stage == Stage::Enter && live->listeners) {
      // Removed in the middle of its Enter: only listeners already called get an Exit. If the
      // second of three removes the collider, the first and second hear Exit and the third hears
      // neither call.
      std::vector<ObjectId> heard;
      for (size_t i = 0; i < live->listeners->size(); ++i) {
        const Snapshot::Item& item = (*live->listeners)[i];
        if (item.called) heard.push_back(item.entry.id);
      }
      if (!heard.empty()) Dispatch(p, Stage::Exit, &heard, nullptr);
    }
  }
}

namespace {

// The entry's component, if it still exists and is active and enabled.
Component* Live(const ListenerCache::Entry& e) {
  // The id is checked before the pointer is followed, because the component may have been
  // destroyed by an earlier callback.
  if (FindObject(e.id) != static_cast<Object*>(e.component)) return nullptr;
  return e.component->isActiveAndEnabled() ? e.component : nullptr;
}

}  // namespace

// Gathers the listeners of both sides first and calls them afterwards, so a component added by a
// callback is not called in this round. A non-null only restricts the calls to those ids; delivery
// is given for Enter and Stay.
void World::Dispatch(const Pair& p, Stage stage, const std::vector<ObjectId>* only,
                     Delivery* delivery) {
  // Side 0 is a's object (and a's body's object) hearing about b; side 1 the other way round.
  Snapshot listeners;
  ListenerCache scratch;
  for (int side = 0; side < 2; ++side) {
    Collider* self = (side == 0 ? p.refA : p.refB).Get();
    if (!self) return;
    Rigidbody* body = (side == 0 ? p.bodyA : p.bodyB).Get();
    auto gather = [&](const GameObject& go, ListenerCache* cache) {
      if (!go.IsDestroying()) listeners.Add((cache ? *cache : scratch).For(go, p.trigger), side);
    };
    ColliderRec* rec = Access::Rec(*self);
    gather(self->gameObject(), rec ? &rec->listeners : nullptr);
    // A body on the collider's own object would otherwise bring in the same listeners a second
    // time.
    if (body && &body->gameObject() != &self->gameObject()) {
      BodyRec* bodyRec = Access::Rec(*body);
      gather(body->gameObject(), bodyRec ? &bodyRec->listeners : nullptr);
    }
  }
  if (delivery) delivery->listeners = &listeners;

  for (size_t i = 0; i < listeners.size(); ++i) {
    // A callback removed the pair, and DropPairsOf has dealt with the exits; going on would send
    // Enter or Stay after Exit.
    if (delivery && delivery->removed) break;
    Snapshot::Item& item = listeners[i];
    // Fetched again for each listener, because the previous callback may have destroyed either
    // collider.
    Collider* s = (item.side == 0 ? p.refA : p.refB).Get();
    Collider* o = (item.side == 0 ? p.refB : p.refA).Get();
    if (!o || !s) break;
    if (!Live(item.entry)) continue;
    if (only && std::find(only->begin(), only->end(), item.entry.id) == only->end()) continue;
    // Marked before the call, so that a listener which removes the pair from within its own Enter
    // still gets the matching Exit.
    item.called = true;
    if (p.trigger) {
      auto* l = static_cast<TriggerListener*>(item.entry.listener);
      switch (stage) {
        case Stage::Enter:
          l->OnTriggerEnter(*o);
          break;
        case Stage::Stay:
          l->OnTriggerStay(*o);
          break;
        case Stage::Exit:
          l->OnTriggerExit(*o);
          break;
      }
      continue;
    }
    auto* l = static_cast<CollisionListener*>(item.entry.listener);
    Collision col;
    col.collider = o;
    col.thisCollider = s;
    col.rigidbody = (item.side == 0 ? p.bodyB : p.bodyA).Get();
    // An Exit has no contact left to describe, so these fields keep their defaults.
    if (stage != Stage::Exit) {
      col.point = p.contact.point;
      // Stored values are from a's point of view and are negated for b. Both sides thus see a
      // normal pointing from the other towards themselves, and the other's velocity relative to
      // their own.
      col.normal = item.side == 0 ? p.contact.normal : -p.contact.normal;
      col.relativeVelocity = item.side == 0 ? p.contact.relVelocity : -p.contact.relVelocity;
      col.impulse = p.contact.impulse;
    }
    switch (stage) {
      case Stage::Enter:
        l->OnCollisionEnter(col);
        break;
      case Stage::Stay:
        l->OnCollisionStay(col);
        break;
      case Stage::Exit:
        l->OnCollisionExit(col);
        break;
    }
  }
  // The snapshot lives on this stack frame, so the pointer to it must not outlast the call.
  if (delivery) delivery->listeners = nullptr;
}

}  // namespace physics_detail
}  // namespace engine
