// TransformFollower, applying a camera preset, and CameraManager.
#include <array>
#include <cmath>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

namespace HC::Core {

namespace {

using engine::Vec3;
namespace m = engine::math;

constexpr std::array<std::string_view, 4> kPositionModeNames = {"worldMode", "localMode",
                                                                "manualMode", "None"};
constexpr std::array<std::string_view, 4> kRotationModeNames = {"inheritMode", "manualMode",
                                                                "lookAtMode", "None"};

// From 350 to 10 the difference is 20, so the target becomes 370 and the angle climbs 20 degrees
// instead of falling 340. The velocity carries over between frames, so each axis needs its own.
float SmoothDampAngle(float current, float target, float& velocity, float smoothTime, float dt) {
  // Smooth towards the nearest equivalent of the target so the turn takes the short way.
  target = current + m::DeltaAngle(current, target);
  return m::SmoothDamp(current, target, velocity, smoothTime, dt);
}

// The lock is a set of bits and a locked axis keeps its current value: X and Z together leave only
// y free to change.
Vec3 ApplyLock(Vec3 value, const Vec3& current, int lock) {
  if (lock & TransformFollower::X) value.x = current.x;
  if (lock & TransformFollower::Y) value.y = current.y;
  if (lock & TransformFollower::Z) value.z = current.z;
  return value;
}

Vec3 LookEuler(const Vec3& from, const Vec3& to) {
  const Vec3 d = to - from;
  // Two points that practically coincide give no direction, and normalising a zero vector would
  // produce NaN; the zero rotation stands in for it.
  if (glm::dot(d, d) < 1e-12f) return Vec3(0.0f);
  return m::ToEuler(m::LookRotation(glm::normalize(d), m::Up()));
}

bool IsNan(const Vec3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

}  // namespace

std::span<const std::string_view> EnumNames(TransformFollower::PositionMode) {
  return kPositionModeNames;
}
std::span<const std::string_view> EnumNames(TransformFollower::RotationMode) {
  return kRotationModeNames;
}

// Clearing the target leaves the follower where it is. With a target, it either glides there in
// 0.3 seconds or jumps; the jump sets only the position and leaves the rotation to Follow.
void TransformFollower::SetTarget(engine::Transform* _target, InitialUpdateType updateType) {
  target = _target;
  if (!_target) return;
  if (updateType == InitialUpdateType::UpdateSmoothly) {
    ContiniousAnimate(0.3f, tween::Ease::Linear, AnimateType::PositionAndRotation);
  } else {
    ForceUpdate();
  }
}

void TransformFollower::ChangePositionMode(PositionMode mode) {
  // The velocity belongs to the old goal and would push the follower off course under the new
  // mode.
  vel = Vec3(0.0f);
  shakeVector = Vec3(0.0f);
  positionMode = mode;
}

void TransformFollower::ChangeRotationMode(RotationMode mode) {
  // Cleared for the same reason as the position velocity: the old turning speed has no meaning for
  // the new goal.
  refEulerX = refEulerY = refEulerZ = 0;
  rotationMode = mode;
}

// An empty result means that there is nothing to follow, either because the mode is None or
// because it needs a target that is missing or destroyed. worldMode adds the offset along the
// world axes, localMode takes it through the target's own transform, and manualMode ignores both
// target and offset.
std::optional<Vec3> TransformFollower::PositionGoal() const {
  const engine::Transform* t = target.Get();
  switch (positionMode) {
    case PositionMode::worldMode:
      if (t) return t->position() + positionOffset;
      return std::nullopt;
    case PositionMode::localMode:
      if (t) return t->TransformPoint(positionOffset);
      return std::nullopt;
    case PositionMode::manualMode:
      return targetPosition;
    case PositionMode::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// The look direction is measured from the given point, not from the follower itself, so the
// animated moves can ask for the rotation that will be right on arrival.
std::optional<Vec3> TransformFollower::RotationGoal(const Vec3& from) const {
  const engine::Transform* t = target.Get();
  switch (rotationMode) {
    case RotationMode::lookAtMode:
      if (t) return LookEuler(from, t->position()) + eulerOffset;
      return std::nullopt;
    case RotationMode::manualMode:
      return targetEulerRotation + eulerOffset;
    case RotationMode::inheritMode:
      if (t) return t->eulerAngles() + eulerOffset;
      return std::nullopt;
    case RotationMode::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// Jumps straight to the goal without damping, shake or axis locks, and does not touch the
// rotation.
void TransformFollower::ForceUpdate() {
  if (positionMode == PositionMode::None) return;
  if (std::optional<Vec3> goal = PositionGoal()) transform().SetPosition(*goal);
}

void TransformFollower::Follow(float dt) {
  engine::Transform& self = transform();
  // Position.
  if (positionMode != PositionMode::None) {
    const Vec3 current = self.position();
    Vec3 p = current;
    if (std::optional<Vec3> goal = PositionGoal()) {
      // Zero damping means following the goal exactly. Otherwise vel carries the speed from frame
      // to frame.
      p = positionSmoothDamp != 0
              ? m::SmoothDamp(current, *goal, vel, positionSmoothDamp, dt)
              : *goal;
      // Added after the damping so that the shake is not smoothed away, and before the lock so
      // that a locked axis does not shake. An undamped manual position is left out and lands
      // exactly on its target.
      if (!(positionMode == PositionMode::manualMode && positionSmoothDamp == 0)) p += shakeVector;
      p = ApplyLock(p, current, positionLock);
      if (p != current) self.SetPosition(p);
    }
  }
  // Rotation.
  if (rotationMode == RotationMode::None) return;
  const Vec3 current = self.eulerAngles();
  // A missing goal leaves this at zero, so axes that are not locked go to 0 here, while the
  // position code above keeps the current value.
  Vec3 e(0.0f);
  // The position is read again after the move above, so a look-at aims from where the follower
  // stands now and not from where it was.
  if (std::optional<Vec3> goal = RotationGoal(self.position())) {
    e.x = SmoothDampAngle(current.x, goal->x, refEulerX, rotationSmoothDamp, dt);
    e.y = SmoothDampAngle(current.y, goal->y, refEulerY, rotationSmoothDamp, dt);
    e.z = SmoothDampAngle(current.z, goal->z, refEulerZ, rotationSmoothDamp, dt);
  }
  e = ApplyLock(e, current, rotationLock);
  // A NaN written to the transform would come back as the current angle in the next frame and
  // spoil every later step.
  if (!IsNan(e)) self.SetEulerAngles(e);
}

void TransformFollower::ForceUpdateAnimated(float time, tween::Ease ease, AnimateType animateType,
                                            tween::Action onComplete, int _positionLock,
                                            int _rotationLock) {
  // The goals are worked out once, at the call. A target that moves afterwards is not followed,
  // unlike in ContiniousAnimate.
  engine::Transform& self = transform();
  Vec3 pos(0.0f);
  if (positionMode == PositionMode::manualMode) {
    pos = targetPosition;
  } else if (std::optional<Vec3> goal = PositionGoal()) {
    pos = *goal;
  }
  Vec3 rot(0.0f);
  // Uses the destination as the viewpoint, so a look-at faces the target at the end of the move.
  if (std::optional<Vec3> goal = RotationGoal(pos)) rot = *goal;
  pos = ApplyLock(pos, self.position(), _positionLock);
  rot = ApplyLock(rot, self.eulerAngles(), _rotationLock);
  if (animateType != AnimateType::Rotation) tween::Move(self, pos, time).SetEase(ease);
  if (animateType != AnimateType::Position) {
    tween::Rotate(self, m::Euler(rot), time).SetEase(ease).OnComplete(std::move(onComplete));
  }
}

// Recomputes the goals at every step while the start pose stays fixed, so the blend still arrives
// at a target that is moving.
void TransformFollower::ContiniousAnimate(float time, tween::Ease ease, AnimateType animateType,
                                          tween::Action onComplete, bool ignoreTimeScale,
                                          int _positionLock, int _rotationLock) {
  const Vec3 startPosition = transform().position();
  const engine::Quat startRotation = transform().rotation();
  animPositionGoal_ = Vec3(0.0f);
  animEulerGoal_ = Vec3(0.0f);
  // The previous blend must stop first, or both would write the same transform in every frame.
  continiousAnimate.Kill(false);
  engine::Ref<TransformFollower> self(this);
  auto step = [self, startPosition, startRotation, animateType, _positionLock,
               _rotationLock](const float& t) {
    TransformFollower* f = self.Get();
    if (!f) return;
    engine::Transform& tr = f->transform();
    // If the target disappears midway, the goals of the last step are kept and the blend finishes
    // there. Manual modes need no target and keep updating.
    const bool hasTarget = static_cast<bool>(f->target);
    if (f->positionMode == PositionMode::manualMode || hasTarget) {
      if (std::optional<Vec3> goal = f->PositionGoal()) f->animPositionGoal_ = *goal;
    }
    if (f->rotationMode == RotationMode::manualMode || hasTarget) {
      if (std::optional<Vec3> goal = f->RotationGoal(f->animPositionGoal_))
        f->animEulerGoal_ = *goal;
    }
    const Vec3 pos = ApplyLock(f->animPositionGoal_, tr.position(), _positionLock);
    const Vec3 rot = ApplyLock(f->animEulerGoal_, tr.eulerAngles(), _rotationLock);
    // Keeps an ease that runs past its ends from carrying the blend beyond the goal.
    const float k = m::Clamp01(t);
    if (animateType != AnimateType::Rotation) tr.SetPosition(m::Lerp(startPosition, pos, k));
    if (animateType != AnimateType::Position) {
      engine::Quat to = m::Euler(rot);
      // Normalised linear interpolation along the short arc.
      if (glm::dot(startRotation, to) < 0) to = -to;
      // A weighted sum of two unit quaternions is shorter than 1 between the ends, and a rotation
      // needs unit length.
      tr.SetRotation(glm::normalize(startRotation * (1 - k) + to * k));
    }
  };
  // The late phase runs after the ordinary updates, so the target has already moved in this frame.
  continiousAnimate = tween::To([] { return 0.0f; }, step, 1.0f, time)
                          .SetEase(ease)
                          .SetUpdate(tween::UpdateType::Late, ignoreTimeScale)
                          .SetTarget(this)
                          .OnComplete(std::move(onComplete));
}

void TransformFollower::Shake(float strength) {
  // A new shake replaces the running one instead of adding to it.
  shakeTween.Kill(false);
  shakeVector = Vec3(0.0f);
  constexpr float kDuration = 0.5f;
  constexpr int kVibrato = 10;
  constexpr float kRandomness = 90.0f;
  // Offsets of the shake, one per vibration, each turning from the previous by up to the
  // randomness, shrinking towards the end; the last is zero so the shake ends where it began.
  auto points = std::make_shared<std::vector<Vec3>>();
  float angle = engine::Random::Range(0.0f, 360.0f);
  for (int i = 0; i < kVibrato; ++i) {
    // Falls from 1 in steps of a tenth: with a strength of 2 the first offset is 2 long, the sixth
    // 1 and the last random one 0.2.
    const float fade = 1.0f - static_cast<float>(i) / kVibrato;
    const float mag = strength * fade;
    points->push_back(Vec3(std::cos(angle * engine::kDeg2Rad), std::sin(angle * engine::kDeg2Rad),
                           0.0f) *
                      mag);
    // The half turn throws the next offset to the other side; with the random part the turn lies
    // between 90 and 270 degrees.
    angle += 180.0f + engine::Random::Range(-kRandomness, kRandomness);
  }
  points->push_back(Vec3(0.0f));
  engine::Ref<TransformFollower> self(this);
  shakeTween = tween::To(
                   [] { return 0.0f; },
                   [self, points](const float& t) {
                     TransformFollower* f = self.Get();
                     if (!f) return;
                     // Eleven points span 0 to 10, so t = 0.25 gives 2.5, halfway between points 2
                     // and 3.
                     const float x = m::Clamp01(t) * static_cast<float>(points->size() - 1);
                     // At t = 1 the position is 10 and the next point would lie outside the list.
                     // Limiting the index to 9 leaves a fraction of 1, which lands on the closing
                     // zero.
                     const size_t i = std::min(static_cast<size_t>(x), points->size() - 2);
                     f->shakeVector = m::Lerp((*points)[i], (*points)[i + 1],
                                              x - static_cast<float>(i));
                   },
                   1.0f, kDuration)
                   .SetEase(tween::Ease::Linear)
                   .SetTarget(this);
}

void TransformFollower::VisitFields(engine::FieldVisitor& v) {
  v.Field("positionMode", positionMode);
  v.Field("rotationMode", rotationMode);
  v.Field("positionLock", positionLock);
  v.Field("rotationLock", rotationLock);
  v.Field("positionOffset", positionOffset);
  v.Field("eulerOffset", eulerOffset);
  v.Field("targetPosition", targetPosition);
  v.Field("targetEulerRotation", targetEulerRotation);
  v.Field("positionSmoothDamp", positionSmoothDamp);
  v.Field("rotationSmoothDamp", rotationSmoothDamp);
  v.Field("target", target);
}

void TransformFollower::Awake() {
  // Starts at the goal, so a damped follower does not glide in from its authored place on the
  // first frame.
  if (target) ForceUpdate();
}

// Runs after the ordinary updates, so it follows where the target is in this frame and not a frame
// behind.
void TransformFollower::LateUpdate() { Follow(engine::Time::DeltaTime()); }

void TransformFollower::OnDestroy() {
  continiousAnimate.Kill(false);
  shakeTween.Kill(false);
}

}  // namespace HC::Core

namespace tiptoe {

void ApplyCameraPreset(HC::Core::TransformFollower& follower, const CameraPreset& preset) {
  follower.positionOffset = preset.offset;
  follower.eulerOffset = preset.eulerOffset;
  // Puts the new position offset into effect at once; the new angle is approached by Follow with
  // its usual damping.
  follower.ForceUpdate();
}

void CameraManager::VisitFields(engine::FieldVisitor& v) {
  v.Field("userCamera", userCamera);
  v.Field("uiCamera", uiCamera);
  v.Field("mainCamera", mainCamera);
}

void CameraManager::Awake() { instance = this; }

void CameraManager::OnDestroy() {
  // Leaves the pointer alone if another camera manager has registered since.
  if (instance.Get() == this) instance = nullptr;
}

}  // namespace tiptoe
