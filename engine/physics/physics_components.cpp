// Colliders and rigid bodies: settings, geometry (bounds, closest points, Bullet shapes), and the
// body's forces and velocities.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "engine/physics/physics_internal.h"
#include "engine/resources/resources.h"

namespace engine {

using physics_detail::Access;
using physics_detail::FindWorld;
using physics_detail::FromBt;
using physics_detail::GetWorld;
using physics_detail::ToBt;

namespace {

constexpr std::array<std::string_view, 4> kForceModeNames = {"Force", "Acceleration", "Impulse",
                                                             "VelocityChange"};
constexpr std::array<std::string_view, 3> kAxisNames = {"X", "Y", "Z"};
// Floor for half extents and radii, so a zero size or a flattened scale still gives a shape with
// some thickness and a volume above zero.
constexpr float kMinSize = 1e-4f;
constexpr float kMinMass = 1e-4f;

bool Finite(float v) {
  return std::isfinite(v);
}
bool Finite(const Vec3& v) {
  return Finite(v.x) && Finite(v.y) && Finite(v.z);
}
bool Finite(const Quat& q) {
  return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w);
}

// Falls back to the component's own name while it has no game object, so log lines work for a
// detached component too.
std::string NameOf(const Component& c) {
  return c.HasGameObject() ? "\"" + c.gameObject().name() + "\"" : "\"" + c.name() + "\"";
}

// A length from content: its magnitude, or `fallback` when it is not a number.
float CleanLength(float v, float fallback) {
  // Infinity counts as bad here as well as NaN. A negative length is mirrored, not rejected: -2
  // gives 2.
  return Finite(v) ? std::abs(v) : fallback;
}

}  // namespace

std::span<const std::string_view> EnumNames(ForceMode) {
  return kForceModeNames;
}
std::span<const std::string_view> EnumNames(CapsuleAxis) {
  return kAxisNames;
}

// The hit holds a reference to the collider, not to the body, so a collider that is gone gives
// nullptr, just like one without a body.
Rigidbody* RaycastHit::rigidbody() const {
  Collider* c = collider.Get();
  return c ? c->attachedRigidbody() : nullptr;
}

// [SECTION] Geometry
namespace {

struct Frame {
  Vec3 pos{0.0f};
  Quat rot{1, 0, 0, 0};
  Vec3 scale{1.0f};
};

// Pose of the collider's centre in world space (no ancestor), with the scale made positive. If no
// pose comes back, the identity pose at the origin is used.
Frame WorldFrame(const Collider& c) {
  physics_detail::Pose p = physics_detail::RelativePose(c.transform(), nullptr, c.center())
                               .value_or(physics_detail::Pose{});
  return {p.pos, p.rot, physics_detail::AbsScale(p.scale)};
}

// The result indexes Vec3 components, so the enum values must stay 0, 1, 2 in the order X, Y, Z.
int AxisIndex(CapsuleAxis a) {
  return static_cast<int>(a);
}

struct CapsuleDims {
  float radius;
  float halfSegment;  // half the distance between the two cap centres
  Vec3 axis;          // unit, in the collider's space
};

// The height follows the scale along the capsule's axis, the radius the larger of the other two.
// With radius 0.5, height 2, direction Y and scale (1, 3, 2), the radius is 0.5 * 2 = 1, the
// height 2 * 3 = 6 and halfSegment 6 / 2 - 1 = 2.
CapsuleDims CapsuleOf(const CapsuleCollider& c, const Vec3& scale) {
  const int a = AxisIndex(c.direction());
  const float cross = std::max(scale[(a + 1) % 3], scale[(a + 2) % 3]);
  const float r = std::max(kMinSize, CleanLength(c.radius(), 0.5f) * cross);
  // The height includes both caps, so it can't be less than the diameter. A shorter one is raised
  // to 2r, which makes halfSegment 0 and the capsule a sphere.
  const float h = std::max(CleanLength(c.height(), 2.0f) * scale[a], 2.0f * r);
  Vec3 axis(0.0f);
  axis[a] = 1.0f;
  return {r, h * 0.5f - r, axis};
}

// A sphere can't be stretched, so the largest axis scale wins: radius 0.5 at scale (1, 2, 4) gives
// 2.
float SphereRadius(const SphereCollider& c, const Vec3& scale) {
  return std::max(kMinSize, CleanLength(c.radius(), 0.5f) * std::max({scale.x, scale.y, scale.z}));
}

// Each axis is cleaned and floored by itself, so a bad or zero size on one axis leaves the other
// two as set.
Vec3 BoxHalf(const BoxCollider& c, const Vec3& scale) {
  const Vec3 s = c.size();
  return glm::max(
      Vec3(CleanLength(s.x, 1), CleanLength(s.y, 1), CleanLength(s.z, 1)) * scale * 0.5f,
      Vec3(kMinSize));
}

Vec3 ClosestOnSegment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // Clamping keeps the result between the ends. A segment of length zero, as in a capsule that is
  // really a sphere, would divide by zero and gives `a` instead.
  const float t = len2 > 0 ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  return a + ab * t;
}

// Closest point of triangle abc to p (Ericson, Real-Time Collision Detection 5.1.5).
Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  // The d values are dot products of the edges ab and ac with the offset of p from each corner.
  // Their signs tell whether p is nearest to a corner, an edge or the face, and the early returns
  // take the cases in turn.
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const float d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vec3 bp = p - b;
  const float d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  // vc is the unscaled weight of corner c; at or below zero, p lies on or beyond edge ab. d1 - d3
  // equals the squared length of ab, so the quotient is the fraction of the way from a to b.
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - c;
  const float d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const float denom = va + vb + vc;
  // Written as a negated comparison so that NaN ends here too, not only a zero sum from a triangle
  // without area.
  if (!(std::abs(denom) > 0)) return a;
  const float v = vb / denom, w = vc / denom;
  return a + ab * v + ac * w;
}

// Mesh triangles checked for bad indices; logs once per call when some are dropped.
std::vector<std::array<int, 3>> ValidTriangles(const MeshCollider& m) {
  std::vector<std::array<int, 3>> out;
  const auto& idx = m.triangles();
  const int n = static_cast<int>(m.vertices().size());
  // Leftover indices count as bad: 7 indices give two triangles, and the seventh is dropped and
  // logged.
  bool bad = idx.size() % 3 != 0;
  // Adding to i, instead of subtracting from the unsigned size, keeps the test right for lists
  // shorter than 3.
  for (size_t i = 0; i + 2 < idx.size(); i += 3) {
    std::array<int, 3> t = {idx[i], idx[i + 1], idx[i + 2]};
    // The range tests must come before the vertex tests: the || chain stops at the first bad
    // index, so no vertex is read out of range.
    if (t[0] < 0 || t[1] < 0 || t[2] < 0 || t[0] >= n || t[1] >= n || t[2] >= n ||
        !Finite(m.vertices()[t[0]]) || !Finite(m.vertices()[t[1]]) || !Finite(m.vertices()[t[2]])) {
      bad = true;
      continue;
    }
    out.push_back(t);
  }
  if (bad) Log("PHYSICS: mesh collider on " + NameOf(m) + " has bad triangles; dropped them");
  return out;
}

}  // namespace

namespace physics_detail {

// Drops the signs, so a mirrored object gets shapes of the same size as an unmirrored one.
Vec3 AbsScale(const Vec3& s) {
  return glm::abs(s);
}

// Tries the concrete types in turn. `scale` must be non-negative for boxes, spheres and capsules,
// since a negative product would end up at kMinSize. `meshOut` is filled only for triangle meshes,
// and `volumeOut` stays 0 when nullptr is returned.
std::unique_ptr<btCollisionShape> MakeShape(const Collider& c, const Vec3& scale, bool onBody,
                                            std::unique_ptr<btTriangleMesh>& meshOut,
                                            float& volumeOut) {
  volumeOut = 0;
  if (auto* box = dynamic_cast<const BoxCollider*>(&c)) {
    const Vec3 half = BoxHalf(*box, scale);
    auto shape = std::make_unique<btBoxShape>(ToBt(half));
    // Bullet keeps the margin inside the box; small boxes need a smaller one.
    shape->setMargin(std::min(0.04f, 0.2f * std::min({half.x, half.y, half.z})));
    volumeOut = 8.0f * half.x * half.y * half.z;
    return shape;
  }
  if (auto* sphere = dynamic_cast<const SphereCollider*>(&c)) {
    const float r = SphereRadius(*sphere, scale);
    volumeOut = 4.0f / 3.0f * kPi * r * r * r;
    return std::make_unique<btSphereShape>(r);
  }
  if (auto* cap = dynamic_cast<const CapsuleCollider*>(&c)) {
    const CapsuleDims d = CapsuleOf(*cap, scale);
    // A cylinder plus the two caps, which make one sphere: radius 1 and halfSegment 2 give pi * (4
    // + 4/3), about 16.76.
    volumeOut = kPi * d.radius * d.radius * (2.0f * d.halfSegment + 4.0f / 3.0f * d.radius);
    // Bullet's capsule height is the distance between the cap centres, so twice halfSegment is
    // passed, not the full height.
    switch (cap->direction()) {
      case CapsuleAxis::X:
        return std::make_unique<btCapsuleShapeX>(d.radius, 2.0f * d.halfSegment);
      case CapsuleAxis::Z:
        return std::make_unique<btCapsuleShapeZ>(d.radius, 2.0f * d.halfSegment);
      case CapsuleAxis::Y:
        break;
    }
    return std::make_unique<btCapsuleShape>(d.radius, 2.0f * d.halfSegment);
  }
  if (auto* mesh = dynamic_cast<const MeshCollider*>(&c)) {
    const auto tris = ValidTriangles(*mesh);
    if (tris.empty()) {
      Log("PHYSICS: mesh collider on " + NameOf(c) + " has no triangles; it collides with nothing");
      return nullptr;
    }
    const auto& v = mesh->vertices();
    // Starting from reversed infinities lets the first vertex set both ends. The triangle list is
    // not empty here, so the bounds end up finite.
    Vec3 mn(INFINITY), mx(-INFINITY);
    for (const auto& t : tris)
      for (int i : t) {
        mn = glm::min(mn, v[i] * scale);
        mx = glm::max(mx, v[i] * scale);
      }
    // The volume is that of the bounding box, an estimate and not the mesh's true volume. The
    // floor keeps a flat mesh, such as a ground plane, from getting a volume of 0.
    const Vec3 size = glm::max(mx - mn, Vec3(kMinSize));
    volumeOut = size.x * size.y * size.z;
    // Bullet's BVH triangle mesh is meant for static geometry, so a mesh that moves with a body
    // becomes a hull even when it is not marked convex.
    if (mesh->convex() || onBody) {
      if (!mesh->convex()) {
        Log("PHYSICS: mesh collider on " + NameOf(c) +
            " is not convex but moves with a body; using its convex hull");
      }
      // Only vertices used by valid triangles go in. Passing false puts off the bounds update for
      // each point, so the single recalcLocalAabb after the loop is required; without it the hull
      // would keep stale bounds.
      auto hull = std::make_unique<btConvexHullShape>();
      for (const auto& t : tris)
        for (int i : t) hull->addPoint(ToBt(v[i] * scale), false);
      hull->recalcLocalAabb();
      hull->setMargin(0.01f);
      return hull;
    }
    // The shape refers to this mesh without owning it, so the caller must keep `meshOut` for as
    // long as the shape is in use. The scale is baked into the vertices, so a new scale needs a
    // new shape.
    meshOut = std::make_unique<btTriangleMesh>();
    for (const auto& t : tris)
      meshOut->addTriangle(ToBt(v[t[0]] * scale), ToBt(v[t[1]] * scale), ToBt(v[t[2]] * scale));
    return std::make_unique<btBvhTriangleMeshShape>(meshOut.get(), true, true);
  }
  Log("PHYSICS: unknown collider type on " + NameOf(c));
  return nullptr;
}

}  // namespace physics_detail

// [SECTION] Collider
Collider::Collider(const Collider& other)
    : Component(other),
      isTrigger_(other.isTrigger_),
      center_(other.center_),
      friction_(other.friction_),
      bounciness_(other.bounciness_) {}

// A record still set means the collider was not removed before. FindWorld, unlike GetWorld, does
// not create a world during teardown, and false holds back the exit callbacks while the object is
// being destroyed.
Collider::~Collider() {
  if (rec_.get())
    if (auto* w = FindWorld()) w->RemoveCollider(*this, false);
}

void Collider::SetTrigger(bool trigger) {
  if (isTrigger_ == trigger) return;
  isTrigger_ = trigger;
  ShapeChanged();
}

void Collider::SetCenter(const Vec3& center) {
  if (!Finite(center)) {
    Log("PHYSICS: collider centre on " + NameOf(*this) + " is not a number; ignored");
    return;
  }
  center_ = center;
  ShapeChanged();  // rebuilt in place, not taken for a move
}

void Collider::SetFriction(float friction) {
  // A value that is not finite keeps the old friction; a negative one becomes 0.
  friction_ = Finite(friction) ? std::max(0.0f, friction) : friction_;
  ShapeChanged();
}

void Collider::SetBounciness(float bounciness) {
  // Held to 0..1, so 1.5 becomes 1. A value that is not finite keeps the old bounciness.
  bounciness_ = Finite(bounciness) ? std::clamp(bounciness, 0.0f, 1.0f) : bounciness_;
  ShapeChanged();
}

// The setters report here. Without a record the new value is just stored, and no world is created
// for it.
void Collider::ShapeChanged() {
  if (rec_.get())
    if (auto* w = FindWorld()) w->ColliderChanged(*this);
}

Rigidbody* Collider::attachedRigidbody() const {
  if (!rec_.get()) return nullptr;
  // Which body a collider belongs to is settled by the flush, so a collider or body added just now
  // would otherwise give an outdated answer. The record is read again afterwards because the flush
  // may change it.
  GetWorld().Flush();
  physics_detail::ColliderRec* rec = rec_.get();
  return rec && rec->body ? rec->body->rb : nullptr;
}

// Computed from the settings and the transform, not from the Bullet shape, so it also works while
// the collider is disabled and needs no flush.
WorldBounds Collider::bounds() const {
  const Frame f = WorldFrame(*this);
  if (auto* box = dynamic_cast<const BoxCollider*>(this)) {
    const Vec3 half = BoxHalf(*box, f.scale);
    const glm::mat3 m = glm::mat3_cast(f.rot);
    Vec3 ext(0.0f);
    // m[j][i] is row i of the box's axis j, so each world extent sums what the three rotated half
    // extents add to it. Halves (1, 2, 3) turned 90 degrees about Z give (2, 1, 3).
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ext[i] += std::abs(m[j][i]) * half[j];
    return {f.pos - ext, f.pos + ext};
  }
  if (auto* sphere = dynamic_cast<const SphereCollider*>(this)) {
    const float r = SphereRadius(*sphere, f.scale);
    return {f.pos - Vec3(r), f.pos + Vec3(r)};
  }
  if (auto* cap = dynamic_cast<const CapsuleCollider*>(this)) {
    const CapsuleDims d = CapsuleOf(*cap, f.scale);
    // a and b are the cap centres in world space; the box around them, grown by the radius,
    // encloses the capsule.
    const Vec3 a = f.pos + f.rot * (d.axis * d.halfSegment);
    const Vec3 b = f.pos - f.rot * (d.axis * d.halfSegment);
    return {glm::min(a, b) - Vec3(d.radius), glm::max(a, b) + Vec3(d.radius)};
  }
  if (auto* mesh = dynamic_cast<const MeshCollider*>(this)) {
    // Without a finite vertex the result is an empty box at the collider's centre. Vertices that
    // no triangle uses still count.
    WorldBounds out{f.pos, f.pos};
    bool any = false;
    for (const Vec3& v : mesh->vertices()) {
      if (!Finite(v)) continue;
      const Vec3 w = f.pos + f.rot * (v * f.scale);
      out.min = any ? glm::min(out.min, w) : w;
      out.max = any ? glm::max(out.max, w) : w;
      any = true;
    }
    return out;
  }
  return {f.pos, f.pos};
}

// For boxes, spheres and capsules a point inside is its own closest point. A mesh is treated as a
// surface, so a point within a closed mesh moves to the nearest triangle.
Vec3 Collider::ClosestPoint(const Vec3& point) const {
  if (!Finite(point)) return point;
  const Frame f = WorldFrame(*this);
  if (auto* box = dynamic_cast<const BoxCollider*>(this)) {
    const Vec3 half = BoxHalf(*box, f.scale);
    const Vec3 local = glm::inverse(f.rot) * (point - f.pos);
    const Vec3 clamped = glm::clamp(local, -half, half);
    // Returns the caller's point itself, so an inside point does not pick up rounding errors from
    // being rotated there and back.
    if (clamped == local) return point;
    return f.pos + f.rot * clamped;
  }
  // Closest point of a ball of radius r around `core`: with the core at the origin and r = 1, (3,
  // 0, 0) gives (1, 0, 0). The radius is at least kMinSize, so the division is never reached with
  // a length of 0.
  auto roundOff = [&](const Vec3& core, float r) {
    const Vec3 d = point - core;
    const float len = glm::length(d);
    return len <= r ? point : core + d * (r / len);
  };
  if (auto* sphere = dynamic_cast<const SphereCollider*>(this)) {
    return roundOff(f.pos, SphereRadius(*sphere, f.scale));
  }
  if (auto* cap = dynamic_cast<const CapsuleCollider*>(this)) {
    const CapsuleDims d = CapsuleOf(*cap, f.scale);
    const Vec3 a = f.pos + f.rot * (d.axis * d.halfSegment);
    const Vec3 b = f.pos - f.rot * (d.axis * d.halfSegment);
    // A capsule is all points within the radius of its inner segment, so the nearest segment point
    // serves as the core of a ball.
    return roundOff(ClosestOnSegment(point, a, b), d.radius);
  }
  if (auto* mesh = dynamic_cast<const MeshCollider*>(this)) {
    const auto& v = mesh->vertices();
    // Stays at the collider's centre when no triangle yields a usable distance.
    Vec3 best = f.pos;
    float bestD = INFINITY;
    auto world = [&](int i) { return f.pos + f.rot * (v[i] * f.scale); };
    const auto& idx = mesh->triangles();
    const int n = static_cast<int>(v.size());
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
      if (idx[i] < 0 || idx[i + 1] < 0 || idx[i + 2] < 0 || idx[i] >= n || idx[i + 1] >= n ||
          idx[i + 2] >= n) {
        continue;
      }
      const Vec3 q = ClosestOnTriangle(point, world(idx[i]), world(idx[i + 1]), world(idx[i + 2]));
      const float d = glm::dot(q - point, q - point);
      // A distance that is NaN fails this comparison, so such a triangle can't become the best.
      if (d < bestD) {
        bestD = d;
        best = q;
      }
    }
    return best;
  }
  return f.pos;
}

void Collider::VisitFields(FieldVisitor& v) {
  v.Field("isTrigger", isTrigger_);
  v.Field("center", center_);
  v.Field("friction", friction_);
  v.Field("bounciness", bounciness_);
}

// GetWorld may create the world here, whereas OnDisable uses FindWorld: with no world there is
// nothing to leave.
void Collider::OnEnable() {
  GetWorld().AddCollider(*this);
}

void Collider::OnDisable() {
  // Unlike the destructor, this keeps the default notify, so exit events for touching pairs are
  // dispatched.
  if (auto* w = FindWorld()) w->RemoveCollider(*this);
}

// Stored as given, even if negative or not finite; BoxHalf cleans the value each time it is used.
// The sphere and capsule lengths work the same way.
void BoxCollider::SetSize(const Vec3& size) {
  size_ = size;
  ShapeChanged();
}

void BoxCollider::VisitFields(FieldVisitor& v) {
  Collider::VisitFields(v);
  v.Field("size", size_);
}

void SphereCollider::SetRadius(float radius) {
  radius_ = radius;
  ShapeChanged();
}

void SphereCollider::VisitFields(FieldVisitor& v) {
  Collider::VisitFields(v);
  v.Field("radius", radius_);
}

void CapsuleCollider::SetRadius(float radius) {
  radius_ = radius;
  ShapeChanged();
}

// Full height, caps included. A value below the diameter is kept, and CapsuleOf raises it on use,
// so a later, smaller radius can bring it back into effect.
void CapsuleCollider::SetHeight(float height) {
  height_ = height;
  ShapeChanged();
}

void CapsuleCollider::SetDirection(CapsuleAxis axis) {
  direction_ = axis;
  ShapeChanged();
}

void CapsuleCollider::VisitFields(FieldVisitor& v) {
  Collider::VisitFields(v);
  v.Field("radius", radius_);
  v.Field("height", height_);
  v.Field("direction", direction_);
}

// `triangles` is a flat list with three vertex indices per triangle. Nothing is checked here: bad
// entries are dropped when the shape is built and skipped by ClosestPoint.
void MeshCollider::SetMesh(std::vector<Vec3> vertices, std::vector<int> triangles) {
  vertices_ = std::move(vertices);
  triangles_ = std::move(triangles);
  ShapeChanged();
}

void MeshCollider::SetConvex(bool convex) {
  convex_ = convex;
  ShapeChanged();
}

void MeshCollider::VisitFields(FieldVisitor& v) {
  Collider::VisitFields(v);
  v.Field("vertices", vertices_);
  v.Field("triangles", triangles_);
  v.Field("convex", convex_);
}

// [SECTION] Rigidbody
namespace {

// The Bullet body once it takes part (building it if needed), else nullptr.
btRigidBody* LiveBody(const Rigidbody& rb) {
  // A body that isn't registered returns early, so reading its velocity doesn't create a world.
  if (!Access::Rec(rb)) return nullptr;
  GetWorld().Flush();
  // Read again after the flush, which may have changed the record or built the Bullet body.
  physics_detail::BodyRec* rec = Access::Rec(rb);
  return rec && rec->body && rec->inWorld ? rec->body.get() : nullptr;
}

// Forces, torques, Sleep and WakeUp go through here, so on a kinematic body they do nothing.
btRigidBody* DynamicBody(const Rigidbody& rb) {
  if (rb.isKinematic()) return nullptr;
  return LiveBody(rb);
}

}  // namespace

// rec_ is left out on purpose: the record belongs to the original, and the copy registers through
// its own OnEnable. The pending velocities do carry over.
Rigidbody::Rigidbody(const Rigidbody& other)
    : ComponentT<Rigidbody>(other),
      mass_(other.mass_),
      isKinematic_(other.isKinematic_),
      useGravity_(other.useGravity_),
      drag_(other.drag_),
      angularDrag_(other.angularDrag_),
      maxAngularVelocity_(other.maxAngularVelocity_),
      freezeRotation_(other.freezeRotation_),
      continuousCollision_(other.continuousCollision_),
      pendingVelocity_(other.pendingVelocity_),
      pendingAngularVelocity_(other.pendingAngularVelocity_) {}

Rigidbody::~Rigidbody() {
  if (rec_.get())
    if (auto* w = FindWorld()) w->RemoveBody(*this);
}

void Rigidbody::SetMass(float mass) {
  // NaN and infinity end at the minimum too, not at the old mass: Bullet divides by the mass, and
  // a mass of 0 would mean a static body.
  if (!Finite(mass) || mass < kMinMass) {
    Log("PHYSICS: mass " + std::to_string(mass) + " on " + NameOf(*this) + " raised to " +
        std::to_string(kMinMass));
    mass = kMinMass;
  }
  mass_ = mass;
  if (auto* w = FindWorld()) w->BodyChanged(*this, true);
}

void Rigidbody::SetKinematic(bool kinematic) {
  if (isKinematic_ == kinematic) return;
  isKinematic_ = kinematic;
  if (auto* w = FindWorld()) w->BodyChanged(*this, true);
}

void Rigidbody::SetUseGravity(bool use) {
  if (useGravity_ == use) return;
  useGravity_ = use;
  if (auto* w = FindWorld()) w->BodyChanged(*this, true);
}

void Rigidbody::SetDrag(float drag) {
  drag_ = Finite(drag) ? std::max(0.0f, drag) : drag_;
  // false marks a change of settings only, while mass, kinematic, gravity, rotation freeze and
  // continuous collision report a structural one.
  if (auto* w = FindWorld()) w->BodyChanged(*this, false);
}

void Rigidbody::SetAngularDrag(float drag) {
  angularDrag_ = Finite(drag) ? std::max(0.0f, drag) : angularDrag_;
  if (auto* w = FindWorld()) w->BodyChanged(*this, false);
}

void Rigidbody::SetMaxAngularVelocity(float limit) {
  // Only NaN is refused; infinity is accepted and means no limit.
  if (!std::isnan(limit)) maxAngularVelocity_ = std::max(0.0f, limit);
}

void Rigidbody::SetFreezeRotation(bool freeze) {
  if (freezeRotation_ == freeze) return;
  freezeRotation_ = freeze;
  if (auto* w = FindWorld()) w->BodyChanged(*this, true);
}

void Rigidbody::SetContinuousCollision(bool on) {
  if (continuousCollision_ == on) return;
  continuousCollision_ = on;
  if (auto* w = FindWorld()) w->BodyChanged(*this, true);
}

// Before the body is live this gives the pending velocity, so a value set early reads back
// unchanged.
Vec3 Rigidbody::velocity() const {
  if (btRigidBody* b = LiveBody(*this)) return FromBt(b->getLinearVelocity());
  return pendingVelocity_;
}

void Rigidbody::SetVelocity(const Vec3& v) {
  if (!Finite(v)) return;
  if (isKinematic_) return;
  if (btRigidBody* b = LiveBody(*this)) {
    b->setLinearVelocity(ToBt(v));
    // Bullet does not move sleeping bodies, so without waking it the new velocity would have no
    // effect.
    b->activate(true);
  } else {
    // Kept for when there is a live body. Forces applied this early are dropped instead.
    pendingVelocity_ = v;
  }
}

Vec3 Rigidbody::angularVelocity() const {
  if (btRigidBody* b = LiveBody(*this)) return FromBt(b->getAngularVelocity());
  return pendingAngularVelocity_;
}

void Rigidbody::SetAngularVelocity(const Vec3& w) {
  if (!Finite(w)) return;
  if (isKinematic_) return;
  if (btRigidBody* b = LiveBody(*this)) {
    b->setAngularVelocity(ToBt(w));
    b->activate(true);
  } else {
    pendingAngularVelocity_ = w;
  }
}

Vec3 Rigidbody::position() const {
  if (btRigidBody* b = LiveBody(*this)) return FromBt(b->getWorldTransform().getOrigin());
  return transform().position();
}

Quat Rigidbody::rotation() const {
  if (btRigidBody* b = LiveBody(*this)) return FromBt(b->getWorldTransform().getRotation());
  return transform().rotation();
}

Vec3 Rigidbody::GetPointVelocity(const Vec3& worldPoint) const {
  btRigidBody* b = LiveBody(*this);
  if (!b || !Finite(worldPoint)) return Vec3(0.0f);
  // Despite Bullet's name for it, the offset is in world axes, measured from the centre of mass.
  // The result is linear velocity plus angular velocity cross offset: spin (0, 0, 2) at offset (1,
  // 0, 0) adds (0, 2, 0).
  return FromBt(b->getVelocityInLocalPoint(ToBt(worldPoint) - b->getCenterOfMassPosition()));
}

void Rigidbody::MovePosition(const Vec3& position) {
  if (!Finite(position)) return;
  // A registered body only notes the target for the world to pick up, and a second call before
  // that replaces the first. Without a record the transform moves at once.
  if (physics_detail::BodyRec* rec = rec_.get()) {
    rec->movePos = position;
  } else {
    transform().SetPosition(position);
  }
}

void Rigidbody::MoveRotation(const Quat& rotation) {
  // A quaternion of almost zero length has no direction and can't be normalized, so it is ignored.
  if (!Finite(rotation) || glm::length(rotation) < 1e-6f) return;
  if (physics_detail::BodyRec* rec = rec_.get()) {
    rec->moveRot = glm::normalize(rotation);
  } else {
    transform().SetRotation(rotation);
  }
}

void Rigidbody::AddForce(const Vec3& force, ForceMode mode) {
  btRigidBody* b = DynamicBody(*this);
  if (!b || !Finite(force)) return;
  const btVector3 f = ToBt(force);
  // For a mass of 2 and a value of 10: Force accelerates by 5, Acceleration by 10 (a force of 20),
  // Impulse changes the velocity by 5 at once, and VelocityChange by 10.
  switch (mode) {
    case ForceMode::Force:
      b->applyCentralForce(f);
      break;
    case ForceMode::Acceleration:
      b->applyCentralForce(f * mass_);
      break;
    case ForceMode::Impulse:
      b->applyCentralImpulse(f);
      break;
    case ForceMode::VelocityChange:
      // Setting the velocity directly bypasses the linear factor that Bullet applies to impulses,
      // so it is multiplied in here to keep locked axes still.
      b->setLinearVelocity(b->getLinearVelocity() + f * b->getLinearFactor());
      break;
  }
  b->activate(true);
}

void Rigidbody::AddRelativeForce(const Vec3& force, ForceMode mode) {
  // Turns the vector from the body's axes into world axes; AddForce then does the checks.
  AddForce(rotation() * force, mode);
}

void Rigidbody::AddTorque(const Vec3& torque, ForceMode mode) {
  btRigidBody* b = DynamicBody(*this);
  if (!b || !Finite(torque)) return;
  const btVector3 t = ToBt(torque);
  switch (mode) {
    case ForceMode::Force:
      b->applyTorque(t);
      break;
    case ForceMode::Acceleration: {
      // Torque that gives this angular acceleration: I_world * a.
      const btMatrix3x3& r = b->getWorldTransform().getBasis();
      const btVector3 inv = b->getInvInertiaDiagLocal();
      // Inverts the inverse inertia to get the inertia itself: 0.5 gives 2. An axis with inverse
      // inertia 0 can't be turned, so it gets 0 instead of a division by zero.
      const btVector3 local(inv.x() > 0 ? 1 / inv.x() : 0, inv.y() > 0 ? 1 / inv.y() : 0,
                            inv.z() > 0 ? 1 / inv.z() : 0);
      // Builds R * diag(I) * R^T, which takes the acceleration into body axes, scales it by the
      // inertia and turns it back. With inertia 2 about an axis, an acceleration of 3 needs a
      // torque of 6.
      b->applyTorque(r.scaled(local) * r.transpose() * t);
      break;
    }
    case ForceMode::Impulse:
      b->applyTorqueImpulse(t);
      break;
    case ForceMode::VelocityChange:
      b->setAngularVelocity(b->getAngularVelocity() + t * b->getAngularFactor());
      break;
  }
  b->activate(true);
}

void Rigidbody::AddRelativeTorque(const Vec3& torque, ForceMode mode) {
  AddTorque(rotation() * torque, mode);
}

void Rigidbody::AddForceAtPosition(const Vec3& force, const Vec3& worldPoint, ForceMode mode) {
  btRigidBody* b = DynamicBody(*this);
  if (!b || !Finite(force) || !Finite(worldPoint)) return;
  // The lever arm, in world axes from the centre of mass. It makes the push turn the body as well,
  // unless the force points along it.
  const btVector3 rel = ToBt(worldPoint) - b->getCenterOfMassPosition();
  const btVector3 f = ToBt(force);
  switch (mode) {
    case ForceMode::Force:
      b->applyForce(f, rel);
      break;
    case ForceMode::Acceleration:
      b->applyForce(f * mass_, rel);
      break;
    case ForceMode::Impulse:
      b->applyImpulse(f, rel);
      break;
    case ForceMode::VelocityChange:
      // Scaling by the mass lets the centre of mass gain `f` whatever the mass; the spin gained
      // still depends on the inertia.
      b->applyImpulse(f * mass_, rel);
      break;
  }
  b->activate(true);
}

void Rigidbody::AddExplosionForce(float force, const Vec3& center, float radius,
                                  float upwardsModifier, ForceMode mode) {
  if (!Finite(force) || !Finite(center) || std::isnan(radius) || !Finite(upwardsModifier)) return;
  if (!DynamicBody(*this)) return;
  const Vec3 com = position();
  const float distance = glm::length(com - center);
  // A radius of 0 or less means no limit and no falloff. Otherwise the push fades linearly to 0 at
  // the radius: at distance 2 of 8 the factor is 0.75, so a force of 100 acts as 75.
  if (radius > 0 && distance >= radius) return;
  const float falloff = radius > 0 ? 1.0f - distance / radius : 1.0f;
  // The modifier lowers the blast point for the direction only; the falloff still uses the real
  // centre. A body 3 units to the side at the same height, with a modifier of 3, is pushed
  // sideways and up in equal parts.
  Vec3 dir = com - (center - math::Up() * upwardsModifier);
  const float len = glm::length(dir);
  // A body right on the blast point has no direction to go, so it is sent straight up.
  dir = len > 1e-6f ? dir / len : math::Up();
  AddForce(dir * (force * falloff), mode);
}

bool Rigidbody::IsSleeping() const {
  btRigidBody* b = LiveBody(*this);
  // False also when there is no live body.
  return b && b->getActivationState() == ISLAND_SLEEPING;
}

void Rigidbody::Sleep() {
  btRigidBody* b = DynamicBody(*this);
  if (!b) return;
  // The velocities are cleared first; otherwise the body would carry on with its old motion when
  // woken.
  b->setLinearVelocity(btVector3(0, 0, 0));
  b->setAngularVelocity(btVector3(0, 0, 0));
  b->setActivationState(ISLAND_SLEEPING);
}

void Rigidbody::WakeUp() {
  if (btRigidBody* b = DynamicBody(*this)) b->activate(true);
}

// The pending velocities are not visited, though the copy constructor does take them over.
void Rigidbody::VisitFields(FieldVisitor& v) {
  v.Field("mass", mass_);
  v.Field("isKinematic", isKinematic_);
  v.Field("useGravity", useGravity_);
  v.Field("drag", drag_);
  v.Field("angularDrag", angularDrag_);
  v.Field("maxAngularVelocity", maxAngularVelocity_);
  v.Field("freezeRotation", freezeRotation_);
  v.Field("continuousCollision", continuousCollision_);
}

void Rigidbody::OnEnable() {
  // Must come before AddBody, so that the world never builds a body from a mass below the minimum.
  if (!Finite(mass_) || mass_ < kMinMass) SetMass(mass_);  // content may carry a bad mass
  GetWorld().AddBody(*this);
}

void Rigidbody::OnDisable() {
  if (auto* w = FindWorld()) w->RemoveBody(*this);
}

// Registers the joints along with the body and the concrete colliders; a new collider type needs a
// line here as well as branches in MakeShape, bounds and ClosestPoint.
void RegisterPhysicsComponents() {
  RegisterComponent<Rigidbody>("Rigidbody");
  RegisterComponent<BoxCollider>("BoxCollider");
  RegisterComponent<SphereCollider>("SphereCollider");
  RegisterComponent<CapsuleCollider>("CapsuleCollider");
  RegisterComponent<MeshCollider>("MeshCollider");
  RegisterComponent<HingeJoint>("HingeJoint");
  RegisterComponent<ConeTwistJoint>("ConeTwistJoint");
  RegisterComponent<FixedJoint>("FixedJoint");
}

}  // namespace engine
