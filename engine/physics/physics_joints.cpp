// Joints: hinge, cone-twist and fixed, on Bullet's constraints.
#include <algorithm>
#include <cmath>

#include "engine/base/base.h"
#include "engine/physics/physics_internal.h"
#include "engine/time/time.h"

namespace engine {

using physics_detail::Access;
using physics_detail::FindWorld;
using physics_detail::FromBt;
using physics_detail::GetWorld;
using physics_detail::ToBt;

namespace {

// One NaN or infinite component makes the whole vector count as not finite.
bool Finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Unit `v`, or `fallback` when v has no direction.
Vec3 Direction(const Vec3& v, const Vec3& fallback) {
  // Below a length of 1e-6 the division would mostly magnify rounding noise, so such a vector
  // counts as having no direction.
  const float len = glm::length(v);
  return Finite(v) && len > 1e-6f ? v / len : fallback;
}

// A basis whose columns are (x, y, x cross y), with y made perpendicular to x.
btMatrix3x3 BasisXY(const Vec3& xAxis, const Vec3& yHint) {
  const Vec3 x = Direction(xAxis, {1, 0, 0});
  // Take away the part of the hint that lies along x: x = (1, 0, 0) and yHint = (1, 1, 0) leave y
  // = (0, 1, 0).
  Vec3 y = yHint - x * glm::dot(x, yHint);
  // A hint parallel to x leaves almost nothing to normalize, so a coordinate axis takes its place.
  // The 0.9 test picks one that is well away from x, so the second subtraction cannot come out
  // near zero too.
  if (glm::length(y) < 1e-4f) {
    y = std::abs(x.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
    y = y - x * glm::dot(x, y);
  }
  y = glm::normalize(y);
  const Vec3 z = glm::cross(x, y);
  // btMatrix3x3 takes its values row by row, so the vectors are interleaved to end up as columns.
  return btMatrix3x3(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
}

}  // namespace

namespace physics_detail {

// Returns false while a body the joint needs is absent from the world. True means nothing is left
// to wait for: the constraint was built, the joint was marked broken, or it is connected to itself
// and ignored.
bool World::BuildJoint(JointRec& j) {
  Joint& joint = *j.joint;
  auto warn = [&](const std::string& what) {
    if (!j.warned) Log("PHYSICS: joint on \"" + joint.gameObject().name() + "\" " + what);
    j.warned = true;
  };
  Rigidbody* own = joint.GetComponent<Rigidbody>();
  BodyRec* a = own ? Access::Rec(*own) : nullptr;
  if (!a || !a->body || !a->inWorld) {
    if (!own) warn("needs a Rigidbody on its object; it waits for one");
    return false;
  }
  Rigidbody* other = joint.connectedBody();
  BodyRec* b = nullptr;
  if (other) {
    b = Access::Rec(*other);
    if (!b || !b->body || !b->inWorld) return false;  // until the connected body takes part
  } else if (j.hadConnected && j.haveFrames) {
    // Its connected body was destroyed: the joint is gone with it.
    Access::SetBroken(joint, true);
    // A joint framed against the world stored hadConnected as false, so it does not end here and
    // is built below.
    return true;
  }
  if (a == b) {
    warn("is connected to its own body; ignored");
    return true;
  }
  const btTransform xa = a->body->getWorldTransform();
  // Without a connected body, identity makes frameB a plain world-space frame, which suits
  // Bullet's fixed body used below.
  const btTransform xb = b ? b->body->getWorldTransform() : btTransform::getIdentity();
  // Frames are worked out from the current pose and then kept. Recomputing them on each rebuild
  // would turn whatever pose the bodies had drifted into into the new rest pose.
  if (!j.haveFrames) {
    const Vec3 anchorWorld = own->transform().TransformPoint(joint.anchor());
    btMatrix3x3 basis = btMatrix3x3::getIdentity();
    if (auto* hinge = dynamic_cast<const HingeJoint*>(&joint)) {
      // Bullet hinges turn around the frame's z axis.
      const Vec3 axis = Direction(hinge->axis(), {1, 0, 0});
      const btMatrix3x3 m = BasisXY(axis, {0, 1, 0});
      // Shift the columns from (x, y, z) to (y, z, x), so the hinge axis becomes the third one. An
      // axis of (1, 0, 0) gives an identity m and a basis whose z column is (1, 0, 0); a cyclic
      // shift keeps it right-handed.
      basis = btMatrix3x3(m[0][1], m[0][2], m[0][0], m[1][1], m[1][2], m[1][0], m[2][1], m[2][2],
                          m[2][0]);
    } else if (auto* cone = dynamic_cast<const ConeTwistJoint*>(&joint)) {
      basis = BasisXY(cone->axis(), cone->swingAxis());
    }
    // Body axes in world space: the frame's basis was given in the body's space.
    const btTransform worldFrame(xa.getBasis() * basis, ToBt(anchorWorld));
    // Both frames come from the same world frame, so they coincide at this moment and the joint
    // starts without any error to correct.
    j.frameA = xa.inverse() * worldFrame;
    j.frameB = xb.inverse() * worldFrame;
    j.haveFrames = true;
    j.hadConnected = other != nullptr;
  }
  btRigidBody& ra = *a->body;
  btRigidBody& rb = b ? *b->body : btTypedConstraint::getFixedBody();
  std::unique_ptr<btTypedConstraint> c;
  if (auto* hinge = dynamic_cast<const HingeJoint*>(&joint)) {
    auto h = std::make_unique<btHingeConstraint>(ra, rb, j.frameA, j.frameB, false);
    if (hinge->useLimits()) {
      h->setLimit(hinge->minAngle() * kDeg2Rad, hinge->maxAngle() * kDeg2Rad);
    }
    c = std::move(h);
  } else if (auto* cone = dynamic_cast<const ConeTwistJoint*>(&joint)) {
    auto ct = std::make_unique<btConeTwistConstraint>(ra, rb, j.frameA, j.frameB);
    // Bullet's first swing span turns around the frame's z axis, the second around its y axis.
    ct->setLimit(std::max(0.0f, cone->swingLimit2()) * kDeg2Rad,
                 std::max(0.0f, cone->swingLimit1()) * kDeg2Rad,
                 std::max(0.0f, cone->twistLimit()) * kDeg2Rad);
    c = std::move(ct);
  } else {
    c = std::make_unique<btFixedConstraint>(ra, rb, j.frameA, j.frameB);
  }
  const float breakForce = joint.breakForce();
  // An infinite force leaves Bullet's own threshold in place, which means unbreakable.
  if (std::isfinite(breakForce)) {
    // Bullet compares the impulse of one step, not a force: 500 at a step of 0.02 s gives a
    // threshold of 10.
    const float dt = Time::Current() ? Time::FixedDeltaTime() : 0.02f;
    c->setBreakingImpulseThreshold(std::max(0.0f, breakForce) * dt);
  }
  // Bullet's flag asks whether to disable collisions between the two bodies, hence the negation.
  dynamics_->addConstraint(c.get(), !joint.enableCollision());
  // A sleeping body would not respond to the new constraint until something else woke it.
  ra.activate(true);
  if (b) rb.activate(true);
  // The record owns the constraint while the dynamics world holds a bare pointer to it, so it has
  // to leave the world before it is freed.
  j.constraint = std::move(c);
  j.inWorld = true;
  j.a = a;
  j.b = b;
  Access::SetBroken(joint, false);
  return true;
}

}  // namespace physics_detail

// [SECTION] Joint
Joint::Joint(const Joint& other)
    : Component(other),
      connectedBody_(other.connectedBody_),
      anchor_(other.anchor_),
      enableCollision_(other.enableCollision_),
      breakForce_(other.breakForce_) {}

Joint::~Joint() {
  if (rec_.get())
    if (auto* w = FindWorld()) w->RemoveJoint(*this);
}

// Null ties the joint to the world. The frames depend on the connected body, so they must be taken
// anew.
void Joint::SetConnectedBody(Rigidbody* body) {
  connectedBody_ = body;
  SettingsChanged(true);
}

void Joint::SetAnchor(const Vec3& anchor) {
  if (!Finite(anchor)) return;
  anchor_ = anchor;
  SettingsChanged(true);
}

void Joint::SetEnableCollision(bool enable) {
  enableCollision_ = enable;
  SettingsChanged(false);
}

// Infinity is accepted and means unbreakable; only NaN is refused.
void Joint::SetBreakForce(float force) {
  if (std::isnan(force)) return;
  breakForce_ = force;
  SettingsChanged(false);
}

// Any setting change gives a broken joint another chance. `reframe` is true for inputs of the
// stored frames (body, anchor, axes) and false for limits, collision and break force.
void Joint::SettingsChanged(bool reframe) {
  broken_ = false;
  if (auto* w = FindWorld()) w->JointChanged(*this, reframe);
}

void Joint::VisitFields(FieldVisitor& v) {
  v.Field("connectedBody", connectedBody_);
  v.Field("anchor", anchor_);
  v.Field("enableCollision", enableCollision_);
  v.Field("breakForce", breakForce_);
}

void Joint::OnEnable() {
  GetWorld().AddJoint(*this);
}

void Joint::OnDisable() {
  if (auto* w = FindWorld()) w->RemoveJoint(*this);
}

// The axis is stored unchecked; BuildJoint falls back to the x axis when it has no usable
// direction.
void HingeJoint::SetAxis(const Vec3& axis) {
  axis_ = axis;
  SettingsChanged(true);
}

// Setting limits also switches them on, and swapped arguments are put in order: (90, -45) is
// stored as -45 to 90.
void HingeJoint::SetLimits(float minDegrees, float maxDegrees) {
  if (std::isnan(minDegrees) || std::isnan(maxDegrees)) return;
  useLimits_ = true;
  minAngle_ = std::min(minDegrees, maxDegrees);
  maxAngle_ = std::max(minDegrees, maxDegrees);
  SettingsChanged(false);
}

void HingeJoint::ClearLimits() {
  useLimits_ = false;
  SettingsChanged(false);
}

// The record is looked up again after Flush, so a pointer from before it is not relied on. The
// cast holds because BuildJoint makes a btHingeConstraint for every HingeJoint. Without a
// constraint the angle is 0.
float HingeJoint::angle() const {
  physics_detail::JointRec* rec = Access::Rec(*this);
  if (!rec) return 0.0f;
  GetWorld().Flush();
  rec = Access::Rec(*this);
  if (!rec || !rec->constraint) return 0.0f;
  auto* h = static_cast<btHingeConstraint*>(rec->constraint.get());
  return h->getHingeAngle() * kRad2Deg;
}

void HingeJoint::VisitFields(FieldVisitor& v) {
  Joint::VisitFields(v);
  v.Field("axis", axis_);
  v.Field("useLimits", useLimits_);
  v.Field("minAngle", minAngle_);
  v.Field("maxAngle", maxAngle_);
}

void ConeTwistJoint::SetAxis(const Vec3& axis) {
  axis_ = axis;
  SettingsChanged(true);
}

void ConeTwistJoint::SetSwingAxis(const Vec3& axis) {
  swingAxis_ = axis;
  SettingsChanged(true);
}

// Negative spans are stored as they come and raised to zero when BuildJoint reads them.
void ConeTwistJoint::SetLimits(float swing1Degrees, float swing2Degrees, float twistDegrees) {
  if (std::isnan(swing1Degrees) || std::isnan(swing2Degrees) || std::isnan(twistDegrees)) return;
  swing1_ = swing1Degrees;
  swing2_ = swing2Degrees;
  twist_ = twistDegrees;
  SettingsChanged(false);
}

void ConeTwistJoint::VisitFields(FieldVisitor& v) {
  Joint::VisitFields(v);
  v.Field("axis", axis_);
  v.Field("swingAxis", swingAxis_);
  v.Field("swingLimit1", swing1_);
  v.Field("swingLimit2", swing2_);
  v.Field("twistLimit", twist_);
}

}  // namespace engine
