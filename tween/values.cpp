// Getter/setter tweens of plain values.
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "tween/tween.h"
#include "tween/tween_internal.h"

namespace tween {
namespace internal {

// Maps an unusable duration to 0 and logs it, so callers get back a finite value of 0 or more. NaN
// fails the comparison, while positive infinity passes it and is caught by isfinite; -0.5 also
// comes back as 0.
float CheckDuration(float duration) {
  if (duration >= 0.0f && std::isfinite(duration)) return duration;
  engine::Log("TWEEN: duration must be 0 or more; got " + std::to_string(duration));
  return 0.0f;
}

namespace {

template <class T>
Tween MakeValue(Getter<T> getter, Setter<T> setter, const T& end, float duration) {
  if (!getter || !setter) {
    engine::Log("TWEEN: a value tween needs both a getter and a setter; it does nothing");
    getter = [end] { return end; };
    setter = [](const T&) {};
  }
  Node* n = NewDriven<ValueDriver<T>>(duration, std::move(getter), std::move(setter), end);
  return Tween(TweenManager::IdOf(*n));
}

}  // namespace
}  // namespace internal

Tween To(Getter<float> getter, Setter<float> setter, float endValue, float duration) {
  return internal::MakeValue<float>(std::move(getter), std::move(setter), endValue, duration);
}
Tween To(Getter<Vec2> getter, Setter<Vec2> setter, const Vec2& endValue, float duration) {
  return internal::MakeValue<Vec2>(std::move(getter), std::move(setter), endValue, duration);
}
Tween To(Getter<Vec3> getter, Setter<Vec3> setter, const Vec3& endValue, float duration) {
  return internal::MakeValue<Vec3>(std::move(getter), std::move(setter), endValue, duration);
}
Tween To(Getter<Vec4> getter, Setter<Vec4> setter, const Vec4& endValue, float duration) {
  return internal::MakeValue<Vec4>(std::move(getter), std::move(setter), endValue, duration);
}
Tween To(Getter<Color> getter, Setter<Color> setter, const Color& endValue, float duration) {
  return internal::MakeValue<Color>(std::move(getter), std::move(setter), endValue, duration);
}

// Rotations use QuatDriver rather than ValueDriver<T>, so this overload bypasses MakeValue and
// must repeat its missing-function fallback.
Tween To(Getter<Quat> getter, Setter<Quat> setter, const Quat& endValue, float duration) {
  if (!getter || !setter) {
    engine::Log("TWEEN: a value tween needs both a getter and a setter; it does nothing");
    getter = [endValue] { return endValue; };
    setter = [](const Quat&) {};
  }
  internal::Node* n = internal::NewDriven<internal::QuatDriver>(duration, std::move(getter),
                                                                std::move(setter), endValue);
  return Tween(internal::TweenManager::IdOf(*n));
}

Tween ToAlpha(Getter<Color> getter, Setter<Color> setter, float endAlpha, float duration) {
  // This check must come before wrapping: the lambdas below are never empty, so they would hide a
  // missing function from MakeValue. Two empty functions lead to its logged fallback.
  if (!getter || !setter) return To(Getter<float>(), Setter<float>(), endAlpha, duration);
  Getter<float> getA = [getter] { return getter().a; };
  // Reads the colour afresh on each write and replaces only a, so changes made to the other
  // channels between writes are kept.
  Setter<float> setA = [getter, setter](const float& a) {
    Color c = getter();
    c.a = a;
    setter(c);
  };
  return To(std::move(getA), std::move(setA), endAlpha, duration);
}

}  // namespace tween
