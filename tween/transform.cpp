// Transform shortcuts: move, rotate, scale, shakes, punches and paths.
//
// Every setter reads the transform through an engine::Ref, so a tween that outlives its object
// writes nothing (and the manager kills it at its next update).
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "engine/scene/scene.h"
#include "tween/tween.h"
#include "tween/tween_internal.h"

namespace tween {
namespace internal {
namespace {

using engine::Ref;
using engine::Transform;

Tween Targeted(Node* n, Transform& t) {
  n->target = t.Id();
  n->targetOwner = t.HasGameObject() ? t.gameObject().Id() : engine::ObjectId{};
  return Tween(TweenManager::IdOf(*n));
}

// Getter/setter pair over a transform property; the lambdas hold only the Ref, so they stay
// within std::function's inline buffer.
template <class T, auto Get, auto Set>
Tween Property(Transform& t, const T& end, float duration, Change mode = Change::Linear) {
  Ref<Transform> ref(&t);
  Getter<T> getter = [ref] {
    Transform* p = ref.Get();
    return p ? Get(*p) : T{};
  };
  Setter<T> setter = [ref](const T& v) {
    if (Transform* p = ref.Get()) Set(*p, v);
  };
  Node* n;
  if constexpr (std::is_same_v<T, Quat>) {
    n = NewDriven<QuatDriver>(duration, std::move(getter), std::move(setter), end);
  } else {
    n = NewDriven<ValueDriver<T>>(duration, std::move(getter), std::move(setter), end, mode);
  }
  return Targeted(n, t);
}

Vec3 Position(const Transform& t) {
  return t.position();
}
void SetPosition(Transform& t, const Vec3& v) {
  t.SetPosition(v);
}
Vec3 LocalPosition(const Transform& t) {
  return t.localPosition();
}
void SetLocalPosition(Transform& t, const Vec3& v) {
  t.SetLocalPosition(v);
}
Vec3 WorldEuler(const Transform& t) {
  return t.eulerAngles();
}
void SetWorldEuler(Transform& t, const Vec3& v) {
  t.SetRotation(engine::math::Euler(v));
}
Vec3 LocalEuler(const Transform& t) {
  return t.localEulerAngles();
}
void SetLocalEuler(Transform& t, const Vec3& v) {
  t.SetLocalRotation(engine::math::Euler(v));
}
Quat WorldRotation(const Transform& t) {
  return t.rotation();
}
void SetWorldRotation(Transform& t, const Quat& q) {
  t.SetRotation(q);
}
Quat LocalRotation(const Transform& t) {
  return t.localRotation();
}
void SetLocalRotation(Transform& t, const Quat& q) {
  t.SetLocalRotation(q);
}
Vec3 LocalScale(const Transform& t) {
  return t.localScale();
}
void SetLocalScale(Transform& t, const Vec3& v) {
  t.SetLocalScale(v);
}

template <int Axis>
float PositionAxis(const Transform& t) {
  return t.position()[Axis];
}
template <int Axis>
void SetPositionAxis(Transform& t, const float& v) {
  Vec3 p = t.position();
  p[Axis] = v;
  t.SetPosition(p);
}
template <int Axis>
float LocalAxis(const Transform& t) {
  return t.localPosition()[Axis];
}
template <int Axis>
void SetLocalAxis(Transform& t, const float& v) {
  Vec3 p = t.localPosition();
  p[Axis] = v;
  t.SetLocalPosition(p);
}

Tween EulerRotation(Transform& t, const Vec3& end, float duration, RotateMode mode, bool local) {
  const Change change = mode == RotateMode::Shortest ? Change::ShortestAngles : Change::Linear;
  if (mode == RotateMode::Quaternion) {
    return local ? Property<Quat, LocalRotation, SetLocalRotation>(t, engine::math::Euler(end),
                                                                   duration)
                 : Property<Quat, WorldRotation, SetWorldRotation>(t, engine::math::Euler(end),
                                                                   duration);
  }
  return local ? Property<Vec3, LocalEuler, SetLocalEuler>(t, end, duration, change)
               : Property<Vec3, WorldEuler, SetWorldEuler>(t, end, duration, change);
}

// [SECTION] RotateBy
class RotateByDriver final : public Driver {
 public:
  RotateByDriver(Ref<Transform> ref, const Vec3& delta) : ref_(ref), delta_(delta) {}
  float Startup() override {
    if (Transform* t = ref_.Get()) start_ = t->localRotation();
    return glm::length(delta_);
  }
  void Apply(float eased, int loop) override {
    if (Transform* t = ref_.Get())
      t->SetLocalRotation(start_ *
                          engine::math::Euler(delta_ * (eased + static_cast<float>(loop))));
  }
  bool SetRelative(bool relative) override { return relative; }  // always relative

 private:
  Ref<Transform> ref_;
  Vec3 delta_;
  Quat start_{1, 0, 0, 0};
};

// [SECTION] Shake and punch
// Offsets from the start value through a list of points; the last point is zero, so the tween
// ends exactly where it began.
enum class Channel : uint8_t { Position, Rotation, Scale };

class OffsetDriver final : public Driver {
 public:
  OffsetDriver(Ref<Transform> ref, Channel channel, std::vector<Vec3> points, bool smooth)
      : ref_(ref), points_(std::move(points)), channel_(channel), smooth_(smooth) {}

  float Startup() override {
    Transform* t = ref_.Get();
    if (!t) return 0.0f;
    switch (channel_) {
      case Channel::Position:
        startV_ = t->localPosition();
        break;
      case Channel::Scale:
        startV_ = t->localScale();
        break;
      case Channel::Rotation:
        startQ_ = t->localRotation();
        break;
    }
    return 0.0f;
  }

  void Apply(float eased, int /*loop*/) override {
    Transform* t = ref_.Get();
    if (!t) return;
    const float e = std::clamp(eased, 0.0f, 1.0f);
    const bool atEnd = e >= 1.0f || points_.size() < 2;
    Vec3 offset(0.0f);
    if (!atEnd) {
      const float f = e * static_cast<float>(points_.size() - 1);
      const size_t i = std::min(static_cast<size_t>(f), points_.size() - 2);
      float s = f - static_cast<float>(i);
      if (smooth_) s = -(std::cos(engine::kPi * s) - 1.0f) / 2.0f;
      offset = points_[i] + (points_[i + 1] - points_[i]) * s;
    }
    switch (channel_) {
      case Channel::Position:
        t->SetLocalPosition(atEnd ? startV_ : startV_ + offset);
        break;
      case Channel::Scale:
        t->SetLocalScale(atEnd ? startV_ : startV_ + offset);
        break;
      case Channel::Rotation:
        t->SetLocalRotation(atEnd ? startQ_ : startQ_ * engine::math::Euler(offset));
        break;
    }
  }

 private:
  Ref<Transform> ref_;
  std::vector<Vec3> points_;
  Vec3 startV_{0.0f};
  Quat startQ_{1, 0, 0, 0};
  Channel channel_;
  bool smooth_;
};

int Swings(float duration, int vibrato) {
  if (vibrato <= 0) {
    engine::Log("TWEEN: vibrato must be positive; got " + std::to_string(vibrato) + ", using 10");
    vibrato = 10;
  }
  const float n = std::round(static_cast<float>(vibrato) * duration);
  return std::clamp(static_cast<int>(std::isfinite(n) ? n : 2.0f), 2, 10000);
}

// A direction in the subspace of the axes with a non-zero strength, turned from `base` by a random
// angle of up to `randomness` degrees (any direction when there is no base yet).
Vec3 NextDirection(const Vec3& base, bool first, const bool mask[3], float randomness,
                   Random& rng) {
  int axes[3], count = 0;
  for (int i = 0; i < 3; ++i)
    if (mask[i]) axes[count++] = i;
  Vec3 d(0.0f);
  if (count == 0) return d;
  if (count == 1) {
    d[axes[0]] = first ? (rng.Float01() < 0.5f ? -1.0f : 1.0f) : (base[axes[0]] < 0 ? -1.0f : 1.0f);
    return d;
  }
  if (count == 2) {
    const float baseAngle = first ? 0.0f : std::atan2(base[axes[1]], base[axes[0]]);
    const float turn = first ? rng.Range(0.0f, 2.0f * engine::kPi)
                             : rng.Range(-randomness, randomness) * engine::kDeg2Rad;
    d[axes[0]] = std::cos(baseAngle + turn);
    d[axes[1]] = std::sin(baseAngle + turn);
    return d;
  }
  if (first) {
    for (int tries = 0; tries < 16; ++tries) {
      d = Vec3(rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1));
      const float len = glm::length(d);
      if (len > 0.1f && len <= 1.0f) return d / len;
    }
    return Vec3(1, 0, 0);
  }
  Vec3 axis(0.0f);
  for (int tries = 0; tries < 16 && glm::length(axis) < 1e-3f; ++tries)
    axis = glm::cross(base, Vec3(rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1)));
  if (glm::length(axis) < 1e-3f) return base;
  const Quat turn = engine::math::AngleAxis(rng.Range(0.0f, randomness), glm::normalize(axis));
  return glm::normalize(turn * base);
}

std::vector<Vec3> ShakePoints(float duration, const Vec3& strength, int vibrato, float randomness,
                              bool fadeOut) {
  if (!(randomness >= 0.0f && randomness <= 180.0f)) {
    engine::Log("TWEEN: shake randomness must be within 0..180; got " + std::to_string(randomness));
    randomness = std::isfinite(randomness) ? std::clamp(randomness, 0.0f, 180.0f) : 90.0f;
  }
  Random& rng = TweenManager::Get().random;
  const int segments = Swings(duration, vibrato);
  const bool mask[3] = {strength.x != 0.0f, strength.y != 0.0f, strength.z != 0.0f};
  std::vector<Vec3> points;
  points.reserve(static_cast<size_t>(segments) + 1);
  points.emplace_back(0.0f);
  Vec3 dir(0.0f);
  for (int i = 0; i < segments - 1; ++i) {
    // Each new direction starts from straight back and deviates by up to `randomness`.
    dir = NextDirection(-dir, i == 0, mask, randomness, rng);
    const float amp =
        fadeOut ? 1.0f - static_cast<float>(i) / static_cast<float>(segments - 1) : 1.0f;
    points.push_back(dir * strength * amp);
  }
  points.emplace_back(0.0f);
  return points;
}

std::vector<Vec3> PunchPoints(float duration, const Vec3& punch, int vibrato, float elasticity) {
  if (!(elasticity >= 0.0f && elasticity <= 1.0f)) {
    engine::Log("TWEEN: punch elasticity must be within 0..1; got " + std::to_string(elasticity));
    elasticity = std::isfinite(elasticity) ? std::clamp(elasticity, 0.0f, 1.0f) : 1.0f;
  }
  const int segments = Swings(duration, vibrato);
  std::vector<Vec3> points;
  points.reserve(static_cast<size_t>(segments) + 1);
  points.emplace_back(0.0f);
  for (int k = 0; k < segments - 1; ++k) {
    const float amp = 1.0f - static_cast<float>(k) / static_cast<float>(segments - 1);
    points.push_back((k & 1) ? -punch * (elasticity * amp) : punch * amp);
  }
  points.emplace_back(0.0f);
  return points;
}

Tween Offsets(Transform& t, float duration, Channel channel, std::vector<Vec3> points,
              bool smooth) {
  Node* n =
      NewDriven<OffsetDriver>(duration, Ref<Transform>(&t), channel, std::move(points), smooth);
  n->ease = Ease::Linear;
  return Targeted(n, t);
}

// [SECTION] Path
class PathDriver final : public Driver {
 public:
  PathDriver(Ref<Transform> ref, std::vector<Vec3> points, PathType type, int resolution)
      : ref_(ref), points_(std::move(points)), type_(type), resolution_(resolution) {}

  float Startup() override {
    Transform* t = ref_.Get();
    nodes_.clear();
    nodes_.push_back(t ? t->position() : Vec3(0.0f));
    nodes_.insert(nodes_.end(), points_.begin(), points_.end());
    BuildTable();
    return table_.back();
  }

  void Apply(float eased, int loop) override {
    Transform* t = ref_.Get();
    if (!t) return;
    const float total = table_.back();
    const float e = std::clamp(eased, 0.0f, 1.0f);
    const Vec3 shift = (nodes_.back() - nodes_.front()) * static_cast<float>(loop);
    const Vec3 p = PointAt(e * total);
    t->SetPosition(p + shift);
    if (lookAhead_ < 0.0f || total <= 0.0f) return;
    Vec3 dir = PointAt(std::min(total, e * total + lookAhead_ * total)) - p;
    if (glm::length(dir) < 1e-5f) dir = p - PointAt(std::max(0.0f, e * total - 0.01f * total));
    if (glm::length(dir) >= 1e-5f) t->SetRotation(engine::math::LookRotation(dir));
  }

  bool SetLookAt(float lookAhead) override {
    lookAhead_ = std::isfinite(lookAhead) ? std::clamp(lookAhead, 0.0f, 1.0f) : -1.0f;
    return true;
  }

 private:
  int Segments() const { return static_cast<int>(nodes_.size()) - 1; }

  // u in [0, Segments()].
  Vec3 Point(float u) const {
    const int segs = Segments();
    if (segs <= 0) return nodes_.front();
    const int i = std::clamp(static_cast<int>(u), 0, segs - 1);
    const float s = u - static_cast<float>(i);
    const Vec3& p1 = nodes_[i];
    const Vec3& p2 = nodes_[i + 1];
    if (type_ == PathType::Linear) return p1 + (p2 - p1) * s;
    // Ends mirror their neighbour, so the curve leaves and arrives along the end segments.
    const Vec3 p0 = i > 0 ? nodes_[i - 1] : p1 * 2.0f - p2;
    const Vec3 p3 = i + 2 <= segs ? nodes_[i + 2] : p2 * 2.0f - p1;
    const float s2 = s * s, s3 = s2 * s;
    return 0.5f * ((2.0f * p1) + (-p0 + p2) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                   (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * s3);
  }

  void BuildTable() {
    table_.assign(1, 0.0f);
    const int samples = std::max(0, Segments()) * resolution_;
    Vec3 prev = nodes_.front();
    for (int j = 1; j <= samples; ++j) {
      const Vec3 p = Point(static_cast<float>(j) / static_cast<float>(resolution_));
      table_.push_back(table_.back() + glm::length(p - prev));
      prev = p;
    }
  }

  Vec3 PointAt(float distance) const {
    const float total = table_.back();
    if (Segments() <= 0 || total <= 0.0f) return nodes_.front();
    if (distance >= total) return nodes_.back();
    if (distance <= 0.0f) return nodes_.front();
    const size_t j = static_cast<size_t>(std::upper_bound(table_.begin(), table_.end(), distance) -
                                         table_.begin() - 1);
    const float span = table_[j + 1] - table_[j];
    const float frac = span > 0.0f ? (distance - table_[j]) / span : 0.0f;
    return Point((static_cast<float>(j) + frac) / static_cast<float>(resolution_));
  }

  Ref<Transform> ref_;
  std::vector<Vec3> points_;
  std::vector<Vec3> nodes_;   // start, then the points
  std::vector<float> table_;  // arc length at each sample
  PathType type_;
  int resolution_;
  float lookAhead_ = -1.0f;
};

}  // namespace
}  // namespace internal

using engine::Transform;
using internal::Property;

// [SECTION] Move, rotate, scale
Tween Move(Transform& t, const Vec3& end, float duration) {
  return Property<Vec3, internal::Position, internal::SetPosition>(t, end, duration);
}
Tween LocalMove(Transform& t, const Vec3& end, float duration) {
  return Property<Vec3, internal::LocalPosition, internal::SetLocalPosition>(t, end, duration);
}
Tween MoveX(Transform& t, float end, float duration) {
  return Property<float, internal::PositionAxis<0>, internal::SetPositionAxis<0>>(t, end, duration);
}
Tween MoveY(Transform& t, float end, float duration) {
  return Property<float, internal::PositionAxis<1>, internal::SetPositionAxis<1>>(t, end, duration);
}
Tween MoveZ(Transform& t, float end, float duration) {
  return Property<float, internal::PositionAxis<2>, internal::SetPositionAxis<2>>(t, end, duration);
}
Tween LocalMoveX(Transform& t, float end, float duration) {
  return Property<float, internal::LocalAxis<0>, internal::SetLocalAxis<0>>(t, end, duration);
}
Tween LocalMoveY(Transform& t, float end, float duration) {
  return Property<float, internal::LocalAxis<1>, internal::SetLocalAxis<1>>(t, end, duration);
}
Tween LocalMoveZ(Transform& t, float end, float duration) {
  return Property<float, internal::LocalAxis<2>, internal::SetLocalAxis<2>>(t, end, duration);
}

Tween Rotate(Transform& t, const Vec3& eulerEnd, float duration, RotateMode mode) {
  return internal::EulerRotation(t, eulerEnd, duration, mode, false);
}
Tween Rotate(Transform& t, const Quat& end, float duration) {
  return Property<Quat, internal::WorldRotation, internal::SetWorldRotation>(t, end, duration);
}
Tween LocalRotate(Transform& t, const Vec3& eulerEnd, float duration, RotateMode mode) {
  return internal::EulerRotation(t, eulerEnd, duration, mode, true);
}
Tween LocalRotate(Transform& t, const Quat& end, float duration) {
  return Property<Quat, internal::LocalRotation, internal::SetLocalRotation>(t, end, duration);
}

Tween RotateBy(Transform& t, const Vec3& eulerDelta, float duration) {
  internal::Node* n = internal::NewDriven<internal::RotateByDriver>(
      duration, engine::Ref<Transform>(&t), eulerDelta);
  return internal::Targeted(n, t);
}

Tween Scale(Transform& t, const Vec3& end, float duration) {
  return Property<Vec3, internal::LocalScale, internal::SetLocalScale>(t, end, duration);
}
Tween Scale(Transform& t, float uniformEnd, float duration) {
  return Scale(t, Vec3(uniformEnd), duration);
}

// [SECTION] Shake and punch
Tween ShakePosition(Transform& t, float duration, const Vec3& strength, int vibrato,
                    float randomness, bool fadeOut) {
  duration = internal::CheckDuration(duration);
  return internal::Offsets(t, duration, internal::Channel::Position,
                           internal::ShakePoints(duration, strength, vibrato, randomness, fadeOut),
                           false);
}
Tween ShakePosition(Transform& t, float duration, float strength, int vibrato, float randomness,
                    bool fadeOut) {
  return ShakePosition(t, duration, Vec3(strength), vibrato, randomness, fadeOut);
}
Tween ShakeRotation(Transform& t, float duration, const Vec3& strength, int vibrato,
                    float randomness, bool fadeOut) {
  duration = internal::CheckDuration(duration);
  return internal::Offsets(t, duration, internal::Channel::Rotation,
                           internal::ShakePoints(duration, strength, vibrato, randomness, fadeOut),
                           false);
}
Tween ShakeRotation(Transform& t, float duration, float strength, int vibrato, float randomness,
                    bool fadeOut) {
  return ShakeRotation(t, duration, Vec3(strength), vibrato, randomness, fadeOut);
}
Tween ShakeScale(Transform& t, float duration, const Vec3& strength, int vibrato, float randomness,
                 bool fadeOut) {
  duration = internal::CheckDuration(duration);
  return internal::Offsets(t, duration, internal::Channel::Scale,
                           internal::ShakePoints(duration, strength, vibrato, randomness, fadeOut),
                           false);
}
Tween ShakeScale(Transform& t, float duration, float strength, int vibrato, float randomness,
                 bool fadeOut) {
  return ShakeScale(t, duration, Vec3(strength), vibrato, randomness, fadeOut);
}

Tween PunchPosition(Transform& t, const Vec3& punch, float duration, int vibrato,
                    float elasticity) {
  duration = internal::CheckDuration(duration);
  return internal::Offsets(t, duration, internal::Channel::Position,
                           internal::PunchPoints(duration, punch, vibrato, elasticity), true);
}
Tween PunchRotation(Transform& t, const Vec3& punch, float duration, int vibrato,
                    float elasticity) {
  duration = internal::CheckDuration(duration);
  return internal::Offsets(t, duration, internal::Channel::Rotation,
                           internal::PunchPoints(duration, punch, vibrato, elasticity), true);
}
Tween PunchScale(Transform& t, const Vec3& punch, float duration, int vibrato, float elasticity) {
  duration = internal::CheckDuration(duration);
  return internal::Offsets(t, duration, internal::Channel::Scale,
                           internal::PunchPoints(duration, punch, vibrato, elasticity), true);
}

// [SECTION] Path
Tween Path(Transform& t, std::vector<Vec3> points, float duration, PathType type, int resolution) {
  if (resolution < 1) {
    engine::Log("TWEEN: path resolution must be 1 or more; got " + std::to_string(resolution));
    resolution = 1;
  }
  if (points.empty()) engine::Log("TWEEN: a path with no points stays where it is");
  internal::Node* n = internal::NewDriven<internal::PathDriver>(
      duration, engine::Ref<Transform>(&t), std::move(points), type, resolution);
  n->ease = Ease::Linear;
  return internal::Targeted(n, t);
}

}  // namespace tween
