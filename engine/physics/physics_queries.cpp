// The Physics facade: world settings, stepping, and ray, sphere-cast and overlap queries.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "engine/physics/physics_internal.h"

namespace engine {

using physics_detail::ColliderRec;
using physics_detail::FindWorld;
using physics_detail::FromBt;
using physics_detail::GetWorld;
using physics_detail::PhysObject;
using physics_detail::Role;
using physics_detail::ToBt;
using physics_detail::World;

namespace {

// Floor for the radius of overlap and sweep spheres, so that a radius of 0 still works as a
// near-point query.
constexpr float kMinQueryRadius = 1e-4f;

bool Finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Which colliders a query may report.
struct QueryFilter {
  uint32_t mask = Layers::kEverything;
  bool triggers = true;

  // The layer is range-checked before the shift, since shifting by a negative or too large count
  // is undefined. With mask 0b101, layers 0 and 2 pass and layer 1 does not.
  bool Accept(const ColliderRec* rec) const {
    if (!rec || !rec->collider) return false;
    if (rec->trigger && !triggers) return false;
    const int layer = rec->collider->gameObject().layer();
    return layer >= 0 && layer < Layers::kCount && ((mask >> layer) & 1u);
  }
  // Test per collision object, before any shape is touched: a body's object passes when one of
  // its colliders would (a cast from inside a hand would otherwise solve its way out of every
  // capsule of the hand); the hit colliders are checked one by one afterwards.
  bool AcceptObject(const btCollisionObject* o) const {
    // An object without a PhysObject behind it cannot be traced to a collider, so no query reports
    // it.
    const auto* po = static_cast<const PhysObject*>(o->getUserPointer());
    if (!po) return false;
    if (po->role == Role::Collider) return Accept(po->collider);
    // With triggers off, the object that carries a body's triggers is dropped at once, without
    // walking its parts.
    if (po->role == Role::BodyTriggers && !triggers) return false;
    const std::vector<ColliderRec*>& list = po->bodyParts();
    return std::any_of(list.begin(), list.end(), [this](const ColliderRec* c) { return Accept(c); });
  }
};

QueryFilter MakeFilter(const World& w, uint32_t mask, QueryTriggers t) {
  return {mask, w.ResolveTriggers(t)};
}

// Ray direction and length, or false when the query finds nothing by definition.
bool PrepareCast(World& w, const Vec3& origin, const Vec3& direction, float maxDistance, Vec3& dir,
                 float& length) {
  // NaN needs its own test because NaN < 0 is false. An infinite maxDistance is allowed here and
  // cut to a finite length below.
  if (!Finite(origin) || !Finite(direction) || std::isnan(maxDistance) || maxDistance < 0) {
    return false;
  }
  const float len = glm::length(direction);
  // Written as a negation so that a NaN length is refused as well.
  if (!(len > 1e-12f)) return false;
  dir = direction / len;
  // Pending changes must reach the world before it is asked for a length and before the caller
  // casts into it.
  w.Flush();
  // Bullet casts between two points, so the end must be finite. If UnlimitedLength gives 300, an
  // infinite maxDistance becomes 300 and a maxDistance of 50 stays 50. The callers also use this
  // length to turn hit fractions into distances.
  length = std::min(maxDistance, w.UnlimitedLength(origin));
  return length > 0;
}

// Bullet says with each hit whether its normal is already in world space; if not, the object's
// rotation brings it there. A zero normal stays zero instead of being divided by its length.
Vec3 WorldNormal(const btVector3& n, bool inWorld, const btCollisionObject* o) {
  const btVector3 wn = inWorld ? n : o->getWorldTransform().getBasis() * n;
  const float len = wn.length();
  return len > 0 ? FromBt(wn / len) : Vec3(0.0f);
}

// A hit before it becomes a RaycastHit. `fraction` runs from 0 at the start of the cast to 1 at
// its end.
struct Found {
  ColliderRec* rec = nullptr;
  float fraction = 1;
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
};

// Needs a Found whose rec is set, and the same length the cast was made with: fraction 0.25 of a
// 40-unit cast is a distance of 10.
RaycastHit ToHit(const Found& f, float length) {
  RaycastHit h;
  h.collider = f.rec->collider;
  h.point = f.point;
  h.normal = f.normal;
  h.distance = f.fraction * length;
  return h;
}

// Nearest first. Equal fractions are ordered by stamp, so the result does not hang on the order in
// which the broad phase visited the objects.
void SortHits(std::vector<Found>& found) {
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.fraction != b.fraction ? a.fraction < b.fraction : a.rec->stamp < b.rec->stamp;
  });
}

// [SECTION] Rays
struct RayCollector final : btCollisionWorld::RayResultCallback {
  // Bullet asks needsCollision for each object the ray may meet, then reports shape hits to
  // addSingleResult. In closest mode `found` holds at most one entry and m_closestHitFraction
  // shrinks with it. With collectAll the fraction stays at 1, so that Bullet does not skip what
  // lies behind the first hit.
  RayCollector(const QueryFilter& f, bool all, const btVector3& from, const btVector3& to)
      : filter(f), collectAll(all), from(from), to(to) {
    // Bullet's default convex ray cast is off by millimetres on round shapes.
    m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!filter.AcceptObject(o)) return false;
    const auto* po = static_cast<const PhysObject*>(o->getUserPointer());
    if (po->role == Role::Collider &&
        o->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE) {
      // Bullet's convex ray cast misses long, thin boxes (a stage floor) for a good share of
      // rays; a lone box gets the exact slab test instead.
      const_cast<RayCollector*>(this)->HitBox(*o, po->collider);
      // The box is fully dealt with; letting Bullet test it too could report it a second time.
      return false;
    }
    return true;
  }
  // Slab test in the box's own space, where the ray is p + t * d with t from 0 to 1. The ray is
  // inside the box while it is between all three pairs of faces, so `enter` is the latest entry
  // and `leave` the earliest exit. For half = 1, p = -3 and d = 4 on x, t runs from 0.5 to 1, and
  // the hit is at 0.5 on the -x face. The filter has already accepted the collider in
  // needsCollision.
  void HitBox(const btCollisionObject& o, ColliderRec* rec) {
    const btTransform& xf = o.getWorldTransform();
    const btVector3 half =
        static_cast<const btBoxShape*>(o.getCollisionShape())->getHalfExtentsWithMargin();
    // The transform only rotates and moves, so a fraction found here is valid along the
    // world-space ray too.
    const btVector3 p = xf.invXform(from), d = xf.invXform(to) - p;
    btScalar enter = 0, leave = 1;
    btVector3 normal(0, 0, 0);
    for (int axis = 0; axis < 3; ++axis) {
      // A ray parallel to this pair of faces never crosses them: it misses if it starts outside
      // them, otherwise this axis sets no limit. This also avoids dividing by almost zero.
      if (btFabs(d[axis]) < btScalar(1e-9)) {
        if (p[axis] < -half[axis] || p[axis] > half[axis]) return;
        continue;
      }
      btScalar t0 = (-half[axis] - p[axis]) / d[axis], t1 = (half[axis] - p[axis]) / d[axis];
      btScalar side = -1;
      // A ray running towards negative values meets the positive face first, so the entry and exit
      // swap and the normal points the other way.
      if (t0 > t1) {
        std::swap(t0, t1);
        side = 1;
      }
      // Strictly greater, so a ray that starts inside the box or on the face it enters by never
      // sets a normal, which the test after the loop relies on.
      if (t0 > enter) {
        enter = t0;
        // Clear the axis entered earlier; only the last face crossed gives the normal.
        normal = btVector3(0, 0, 0);
        normal[axis] = side;
      }
      leave = std::min(leave, t1);
      if (enter > leave) return;
    }
    if (normal.isZero()) return;  // the ray starts inside: like Bullet, no hit
    // The nearest hit so far may come from Bullet's tests as well as from another box; a tie keeps
    // the earlier one.
    if (!collectAll && enter >= m_closestHitFraction) return;
    Found f;
    f.rec = rec;
    f.fraction = static_cast<float>(enter);
    f.point = FromBt(from.lerp(to, enter));
    f.normal = FromBt((xf.getBasis() * normal).normalized());
    if (collectAll) {
      found.push_back(f);
      return;
    }
    found.assign(1, f);
    // Lowering the fraction lets Bullet skip whatever lies farther away, and setting the object
    // makes the callback's hasHit() true, as a hit found by Bullet would.
    m_closestHitFraction = enter;
    m_collisionObject = &o;
  }
  // The returned value is the fraction up to which Bullet goes on looking. A refused collider
  // returns it unchanged, so something behind it can still be found.
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorld) override {
    // For compounds and meshes this index tells which part was hit, and ColliderAt uses it to find
    // the collider; -1 stands for a shape without parts.
    const int index = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    ColliderRec* rec = World::ColliderAt(r.m_collisionObject, index);
    if (!filter.Accept(rec)) return m_closestHitFraction;
    Found f;
    f.rec = rec;
    f.fraction = r.m_hitFraction;
    f.point = FromBt(from.lerp(to, r.m_hitFraction));
    f.normal = WorldNormal(r.m_hitNormalLocal, normalInWorld, r.m_collisionObject);
    if (collectAll) {
      found.push_back(f);
      return m_closestHitFraction;
    }
    if (found.empty() || f.fraction < found[0].fraction) found.assign(1, f);
    m_closestHitFraction = r.m_hitFraction;
    m_collisionObject = r.m_collisionObject;
    return r.m_hitFraction;
  }
  QueryFilter filter;
  bool collectAll;
  btVector3 from, to;
  std::vector<Found> found;
};

// Returns hits sorted nearest first, at most one unless `all` is set. `length` is the real length
// of the cast, which ToHit needs; bad arguments give an empty list without touching Bullet.
std::vector<Found> RunRay(const Vec3& origin, const Vec3& direction, float maxDistance,
                          uint32_t mask, QueryTriggers triggers, bool all, float& length) {
  World& w = GetWorld();
  Vec3 dir;
  if (!PrepareCast(w, origin, direction, maxDistance, dir, length)) return {};
  const btVector3 from = ToBt(origin), to = ToBt(origin + dir * length);
  RayCollector cb(MakeFilter(w, mask, triggers), all, from, to);
  w.dynamics().rayTest(from, to, cb);
  SortHits(cb.found);
  // `found` is a member of a local, not a local itself, so without the move it would be copied.
  return std::move(cb.found);
}

// [SECTION] Parts
// A mesh's triangles, each handed over as a shape of its own (with no margin: the surface is
// where the triangles are).
template <class F>
struct TriangleWalk final : btTriangleCallback {
  TriangleWalk(F& leaf, const btTransform& xf) : leaf(leaf), xf(xf) {}
  void processTriangle(btVector3* v, int, int) override {
    btTriangleShape triangle(v[0], v[1], v[2]);
    triangle.setMargin(0);
    leaf(static_cast<const btConvexShape*>(&triangle), xf);
  }
  F& leaf;
  const btTransform& xf;
};

// Calls leaf(shape, worldTransform, collider) for each part of `o` whose box meets lo..hi: its
// convex parts (a body's colliders, or the object's own shape), or the triangles of its mesh.
template <class F>
void ForEachPartNear(const btCollisionObject& o, const btVector3& lo, const btVector3& hi,
                     F&& leaf) {
  const btCollisionShape* shape = o.getCollisionShape();
  const btTransform& xf = o.getWorldTransform();
  const bool convex = physics_detail::ForEachConvexPart(
      shape, xf, [&](const btConvexShape* part, const btTransform& partXf, int index) {
        btVector3 partLo, partHi;
        part->getAabb(partXf, partLo, partHi);
        if (TestAabbAgainstAabb2(partLo, partHi, lo, hi))
          leaf(part, partXf, World::ColliderAt(&o, index));
      });
  if (convex || !shape->isConcave()) return;
  ColliderRec* rec = World::ColliderAt(&o, -1);
  auto triangle = [&](const btConvexShape* part, const btTransform& partXf) {
    leaf(part, partXf, rec);
  };
  TriangleWalk<decltype(triangle)> walk(triangle, xf);
  btVector3 localLo, localHi;
  btTransformAabb(lo, hi, 0, xf.inverse(), localLo, localHi);
  static_cast<const btConcaveShape*>(shape)->processAllTriangles(&walk, localLo, localHi);
}

// The box around a sphere, grown by the contact gap so that it holds whatever the sphere touches.
void TouchBox(const btConvexShape& sphere, const btTransform& at, btVector3& lo, btVector3& hi) {
  sphere.getAabb(at, lo, hi);
  const btVector3 gap(physics_detail::kContactGap, physics_detail::kContactGap,
                      physics_detail::kContactGap);
  lo -= gap;
  hi += gap;
}

// [SECTION] Overlaps
struct OverlapQuery final : btBroadphaseAabbCallback {
  OverlapQuery(const QueryFilter& f, const btConvexShape& s, const btTransform& xf)
      : filter(f), sphere(s), at(xf) {
    TouchBox(s, xf, min, max);
  }
  bool process(const btBroadphaseProxy* proxy) override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!filter.AcceptObject(o)) return true;
    ForEachPartNear(
        *o, min, max, [this](const btConvexShape* part, const btTransform& xf, ColliderRec* rec) {
          if (!filter.Accept(rec) || seen.count(rec)) return;
          if (!physics_detail::Touching(physics_detail::ConvexGap(&sphere, at, part, xf))) return;
          seen.insert(rec);
          found.push_back(rec);
        });
    return true;
  }
  QueryFilter filter;
  const btConvexShape& sphere;
  btTransform at;
  btVector3 min, max;
  std::unordered_set<ColliderRec*> seen;
  std::vector<ColliderRec*> found;
};

std::vector<ColliderRec*> RunOverlap(World& w, const Vec3& center, float radius,
                                     const QueryFilter& filter) {
  if (!Finite(center) || std::isnan(radius) || radius < 0 || std::isinf(radius)) return {};
  w.Flush();
  btSphereShape sphere(std::max(radius, kMinQueryRadius));
  const btTransform at(btQuaternion::getIdentity(), ToBt(center));
  OverlapQuery query(filter, sphere, at);
  w.dynamics().getBroadphase()->aabbTest(query.min, query.max, query);
  std::vector<ColliderRec*> found = std::move(query.found);
  std::sort(found.begin(), found.end(),
            [](const ColliderRec* a, const ColliderRec* b) { return a->stamp < b->stamp; });
  return found;
}

// Every collider the filter lets through on objects whose broad-phase box touches the query box.
struct BoundsQuery final : btBroadphaseAabbCallback {
  explicit BoundsQuery(const QueryFilter& f) : filter(f) {}
  // No shape is tested here. When a body's box touches, each of its accepted colliders is listed,
  // even one that lies far from the query box, so the answer may hold too much.
  bool process(const btBroadphaseProxy* proxy) override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const auto* po = static_cast<const PhysObject*>(o->getUserPointer());
    if (!po) return true;
    if (po->role == Role::Collider) {
      if (filter.Accept(po->collider)) found.push_back(po->collider);
      return true;
    }
    if (po->role == Role::BodyTriggers && !filter.triggers) return true;
    for (ColliderRec* rec : po->bodyParts())
      if (filter.Accept(rec)) found.push_back(rec);
    return true;
  }
  QueryFilter filter;
  std::vector<ColliderRec*> found;
};

// [SECTION] Sweeps
// Conservative advancement: each step moves the sphere up to the plane that separates it from the
// part, so it never passes through. Flat faces take one step, round ones a few.
constexpr int kMaxAdvances = 32;

// Where the sphere moving from `at` by `move` first touches `part`, from `gap`, how far apart
// they are at the start (not touching). The fraction of the move, the point and the normal go
// into `hit`.
bool Advance(const btConvexShape& sphere, const btTransform& at, const btVector3& move,
             const btConvexShape* part, const btTransform& xf, physics_detail::Gap gap,
             Found& hit) {
  btScalar t = 0;
  btTransform now = at;
  for (int i = 0; i < kMaxAdvances; ++i) {
    if (physics_detail::Touching(gap)) {
      hit.fraction = static_cast<float>(t);
      if (gap.normal.isZero()) {
        // Overshot into the part: the sphere's leading point.
        const btVector3 dir = move.normalized();
        hit.normal = FromBt(-dir);
        hit.point = FromBt(now.getOrigin() + dir * sphere.getMargin());
      } else {
        hit.normal = FromBt(gap.normal);
        hit.point = FromBt(gap.nearestOnB);
      }
      return true;
    }
    // The distance along a line to a convex shape never shrinks again once it stops shrinking.
    const btScalar closing = -gap.normal.dot(move);
    if (!(closing > 0) || t >= 1) return false;
    t = std::min(btScalar(1), t + gap.distance / closing);
    now.setOrigin(at.getOrigin() + move * t);
    gap = physics_detail::ConvexGap(&sphere, now, part, xf);
  }
  return false;
}

// Bullet only walks the broad phase along the sweep; the shapes are tested here, the start
// through the same test as an overlap query, so that a collider the sphere starts touching is
// left out, and one it does not start touching is hit wherever the sphere first touches it.
struct SweepCollector final : btCollisionWorld::ConvexResultCallback {
  SweepCollector(const QueryFilter& f, bool all, const btConvexShape& s, const btTransform& from,
                 const btVector3& to)
      : filter(f), collectAll(all), sphere(s), at(from), from(from.getOrigin()),
        move(to - from.getOrigin()) {
    // The rest covers the rounding of the box tests.
    const btScalar span = std::max({from.getOrigin().length(), to.length(), btScalar(1)});
    reach = s.getMargin() + physics_detail::kContactGap + btScalar(1e-5) * span;
    const btVector3 grow(reach, reach, reach);
    pathMin = from.getOrigin();
    pathMin.setMin(to);
    pathMax = from.getOrigin();
    pathMax.setMax(to);
    pathMin -= grow;
    pathMax += grow;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!filter.AcceptObject(o)) return false;
    btVector3 lo, hi;
    o->getCollisionShape()->getAabb(o->getWorldTransform(), lo, hi);
    if (MayHit(lo, hi)) const_cast<SweepCollector*>(this)->Sweep(*o);
    return false;
  }
  // Never called: no object is handed to Bullet's own sweep.
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult&, bool) override {
    return m_closestHitFraction;
  }

  void Sweep(const btCollisionObject& o) {
    candidates.clear();
    ForEachPartNear(o, pathMin, pathMax,
                    [this](const btConvexShape* part, const btTransform& xf, ColliderRec* rec) {
                      if (!filter.Accept(rec)) return;
                      btVector3 lo, hi;
                      part->getAabb(xf, lo, hi);
                      if (!MayHit(lo, hi)) return;
                      Candidate& c = CandidateFor(rec);
                      if (c.inside) return;
                      const physics_detail::Gap start =
                          physics_detail::ConvexGap(&sphere, at, part, xf);
                      if (physics_detail::Touching(start)) {
                        c.inside = true;
                        return;
                      }
                      Found hit;
                      hit.rec = rec;
                      if (Advance(sphere, at, move, part, xf, start, hit) &&
                          (!c.hit || hit.fraction < c.hit->fraction))
                        c.hit = hit;
                    });
    for (const Candidate& c : candidates)
      if (!c.inside && c.hit) Add(*c.hit);
  }
  // A collider's parts: one for a convex collider, its triangles for a mesh, any of which the
  // sphere starts touching leaves out the whole collider.
  struct Candidate {
    ColliderRec* rec;
    bool inside;
    std::optional<Found> hit;
  };
  Candidate& CandidateFor(ColliderRec* rec) {
    for (Candidate& c : candidates)
      if (c.rec == rec) return c;
    return candidates.emplace_back(Candidate{rec, false, std::nullopt});
  }
  void Add(const Found& f) {
    if (collectAll) {
      found.push_back(f);
      return;
    }
    if (!found.empty() && !(f.fraction < found[0].fraction || (f.fraction == found[0].fraction &&
                                                               f.rec->stamp < found[0].rec->stamp)))
      return;
    found.assign(1, f);
    m_closestHitFraction = f.fraction;
  }

  // Where the sphere's centre enters the box grown by the sphere and the contact gap: no hit can
  // come sooner, so a box missed before the end, or entered after the nearest hit, has none.
  bool MayHit(const btVector3& lo, const btVector3& hi) const {
    const btScalar grow = reach + btScalar(1e-5) * std::max(lo.length(), hi.length());
    btScalar enter = 0, leave = 1;
    for (int axis = 0; axis < 3; ++axis) {
      const btScalar min = lo[axis] - grow, max = hi[axis] + grow, p = from[axis], d = move[axis];
      if (d == 0) {
        if (p < min || p > max) return false;
        continue;
      }
      btScalar t0 = (min - p) / d, t1 = (max - p) / d;
      if (t0 > t1) std::swap(t0, t1);
      enter = std::max(enter, t0);
      leave = std::min(leave, t1);
      if (enter > leave) return false;
    }
    return collectAll || enter <= m_closestHitFraction;
  }

  QueryFilter filter;
  bool collectAll;
  const btConvexShape& sphere;
  btTransform at;
  btVector3 from, move;
  btScalar reach;
  btVector3 pathMin, pathMax;
  std::vector<Candidate> candidates;  // of the object being swept
  std::vector<Found> found;
};

std::vector<Found> RunSweep(const Vec3& origin, float radius, const Vec3& direction,
                            float maxDistance, uint32_t mask, QueryTriggers triggers, bool all,
                            float& length) {
  World& w = GetWorld();
  Vec3 dir;
  if (std::isnan(radius) || radius < 0 || std::isinf(radius)) return {};
  if (!PrepareCast(w, origin, direction, maxDistance, dir, length)) return {};
  const QueryFilter filter = MakeFilter(w, mask, triggers);
  btSphereShape sphere(std::max(radius, kMinQueryRadius));
  const btTransform from(btQuaternion::getIdentity(), ToBt(origin));
  const btTransform to(btQuaternion::getIdentity(), ToBt(origin + dir * length));
  SweepCollector cb(filter, all, sphere, from, to.getOrigin());
  w.dynamics().convexSweepTest(&sphere, from, to, cb);
  SortHits(cb.found);
  return std::move(cb.found);
}

}  // namespace

// [SECTION] Physics
Vec3 Physics::gravity() {
  return GetWorld().gravity;
}
// A gravity with a NaN or infinite component is ignored and the old one stays, since it would
// spread to the bodies' velocities.
void Physics::SetGravity(const Vec3& g) {
  if (Finite(g)) GetWorld().SetGravity(g);
}
bool Physics::queriesHitTriggers() {
  return GetWorld().queriesHitTriggers;
}
void Physics::SetQueriesHitTriggers(bool hit) {
  GetWorld().queriesHitTriggers = hit;
}
int Physics::solverIterations() {
  return GetWorld().solverIterations();
}
void Physics::SetSolverIterations(int iterations) {
  GetWorld().SetSolverIterations(iterations);
}
void Physics::IgnoreLayerCollision(int layerA, int layerB, bool ignore) {
  GetWorld().SetIgnoreLayers(layerA, layerB, ignore);
}
// Layers out of range are answered here with false and never reach the world's lookup.
bool Physics::GetIgnoreLayerCollision(int layerA, int layerB) {
  if (layerA < 0 || layerB < 0 || layerA >= Layers::kCount || layerB >= Layers::kCount)
    return false;
  return GetWorld().IgnoresLayers(layerA, layerB);
}
bool Physics::autoSimulation() {
  return GetWorld().autoSimulation;
}
void Physics::SetAutoSimulation(bool on) {
  GetWorld().autoSimulation = on;
}
void Physics::Simulate(float step) {
  GetWorld().Simulate(step);
}
void Physics::SyncTransforms() {
  GetWorld().SyncTransforms();
}
// Counting steps works without a world too: the answer is then 0.
int64_t Physics::stepCount() {
  World* w = FindWorld();
  return w ? w->stepCount() : 0;
}

// `hit` may be null when only the yes or no matters, and it is left untouched on a miss.
bool Physics::Raycast(const Vec3& origin, const Vec3& direction, RaycastHit* hit, float maxDistance,
                      uint32_t layerMask, QueryTriggers triggers) {
  float length = 0;
  std::vector<Found> found =
      RunRay(origin, direction, maxDistance, layerMask, triggers, false, length);
  if (found.empty()) return false;
  if (hit) *hit = ToHit(found[0], length);
  return true;
}

std::vector<RaycastHit> Physics::RaycastAll(const Vec3& origin, const Vec3& direction,
                                            float maxDistance, uint32_t layerMask,
                                            QueryTriggers triggers) {
  float length = 0;
  std::vector<RaycastHit> out;
  // RunRay is evaluated before the loop body runs, so `length` is already set when ToHit reads it.
  for (const Found& f : RunRay(origin, direction, maxDistance, layerMask, triggers, true, length))
    out.push_back(ToHit(f, length));
  return out;
}

// Colliders the sphere overlaps at its start are not reported; CheckSphere or OverlapSphere at the
// origin finds those.
bool Physics::SphereCast(const Vec3& origin, float radius, const Vec3& direction, RaycastHit* hit,
                         float maxDistance, uint32_t layerMask, QueryTriggers triggers) {
  float length = 0;
  std::vector<Found> found =
      RunSweep(origin, radius, direction, maxDistance, layerMask, triggers, false, length);
  if (found.empty()) return false;
  if (hit) *hit = ToHit(found[0], length);
  return true;
}

std::vector<RaycastHit> Physics::SphereCastAll(const Vec3& origin, float radius,
                                               const Vec3& direction, float maxDistance,
                                               uint32_t layerMask, QueryTriggers triggers) {
  float length = 0;
  std::vector<RaycastHit> out;
  // As in RaycastAll, the sweep sets `length` before the first hit is converted.
  for (const Found& f :
       RunSweep(origin, radius, direction, maxDistance, layerMask, triggers, true, length))
    out.push_back(ToHit(f, length));
  return out;
}

std::vector<Ref<Collider>> Physics::OverlapSphere(const Vec3& center, float radius,
                                                  uint32_t layerMask, QueryTriggers triggers) {
  World& w = GetWorld();
  std::vector<Ref<Collider>> out;
  for (ColliderRec* rec : RunOverlap(w, center, radius, MakeFilter(w, layerMask, triggers)))
    out.emplace_back(rec->collider);
  return out;
}

// Runs the full overlap query and only asks whether anything was found, so it costs as much as
// OverlapSphere's search.
bool Physics::CheckSphere(const Vec3& center, float radius, uint32_t layerMask,
                          QueryTriggers triggers) {
  World& w = GetWorld();
  return !RunOverlap(w, center, radius, MakeFilter(w, layerMask, triggers)).empty();
}

std::vector<Ref<Collider>> Physics::OverlapBounds(const WorldBounds& box, uint32_t layerMask,
                                                  QueryTriggers triggers) {
  if (!Finite(box.min) || !Finite(box.max)) return {};
  World& w = GetWorld();
  w.Flush();
  // Wide enough to cover the rounding of the broad phase's own ray and box tests, so that the
  // superset promise holds for a sphere that touches the box's faces.
  const float reach = std::max({glm::length(box.min), glm::length(box.max), 1.0f});
  // The padding grows with the distance from the origin, as float rounding does: corners up to 200
  // units away give 0.02, and within 1 unit it stays at 0.0001.
  const btVector3 pad(1e-4f * reach, 1e-4f * reach, 1e-4f * reach);
  BoundsQuery query(MakeFilter(w, layerMask, triggers));
  w.dynamics().getBroadphase()->aabbTest(ToBt(box.min) - pad, ToBt(box.max) + pad, query);
  // The same stamp order as OverlapSphere, independent of how the broad phase walked its tree.
  std::sort(query.found.begin(), query.found.end(),
            [](const ColliderRec* a, const ColliderRec* b) { return a->stamp < b->stamp; });
  std::vector<Ref<Collider>> out;
  out.reserve(query.found.size());
  for (ColliderRec* rec : query.found) out.emplace_back(rec->collider);
  return out;
}

}  // namespace engine
