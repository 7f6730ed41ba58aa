// Easing functions (the classic closed forms) and keyframe curves.
#include <algorithm>
#include <cmath>

#include "tween/tween.h"
#include "tween/tween_internal.h"

namespace tween {
namespace internal {
namespace {

constexpr float kPi = engine::kPi;
constexpr float kHalfPi = kPi * 0.5f;
constexpr float kTwoPi = kPi * 2.0f;

float OutBounce(float t) {
  constexpr float n = 7.5625f, d = 2.75f;
  if (t < 1.0f / d) return n * t * t;
  if (t < 2.0f / d) {
    t -= 1.5f / d;
    return n * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return n * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

float InBounce(float t) {
  return 1.0f - OutBounce(1.0f - t);
}

// Phase shift of the elastic sine: a quarter period at amplitude 1, less above it.
void ElasticShape(float param, float& amplitude, float& period, float& shift, float standard) {
  // Written as a negated comparison so that a NaN period also falls back to the standard one, as
  // zero and negative periods do.
  if (!(period > 0.0f)) period = standard;
  amplitude = std::isnan(param) ? 1.0f : param;
  // Below 1 the asin argument would exceed 1 and give NaN, so smaller amplitudes are raised to 1.
  if (amplitude < 1.0f) {
    amplitude = 1.0f;
    shift = period / 4.0f;
  } else {
    // Chosen so that sin(shift * 2pi / period) equals 1 / amplitude, which makes the curve hit its
    // end value. Amplitude 2 with period 0.3 gives 0.025, against 0.075 at amplitude 1.
    shift = period / kTwoPi * std::asin(1.0f / amplitude);
  }
}

float Pow(float base, int exponent) {
  float r = 1.0f;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

float InPow(float t, int n) {
  return Pow(t, n);
}
float OutPow(float t, int n) {
  return 1.0f - Pow(1.0f - t, n);
}
// Both halves give 0.5 at t = 0.5, so they join without a step. For n = 3, t = 0.25 gives 4 *
// 0.015625 = 0.0625 and t = 0.75 gives 0.9375.
float InOutPow(float t, int n) {
  return t < 0.5f ? Pow(2.0f, n - 1) * Pow(t, n) : 1.0f - Pow(-2.0f * t + 2.0f, n) / 2.0f;
}

}  // namespace

// The Back eases read param as overshoot and the Elastic ones as amplitude; NaN selects the
// built-in value. Other eases ignore both extra arguments.
float EvaluateEase(Ease ease, float t, float param, float period) {
  t = std::clamp(t, 0.0f, 1.0f);
  // NaN fails both comparisons inside std::clamp and comes out unchanged, so it needs its own
  // test.
  if (std::isnan(t)) t = 0.0f;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InSine:
      return 1.0f - std::cos(t * kHalfPi);
    case Ease::OutSine:
      return std::sin(t * kHalfPi);
    case Ease::InOutSine:
      return -(std::cos(kPi * t) - 1.0f) / 2.0f;
    case Ease::InQuad:
      return InPow(t, 2);
    case Ease::OutQuad:
      return OutPow(t, 2);
    case Ease::InOutQuad:
      return InOutPow(t, 2);
    case Ease::InCubic:
      return InPow(t, 3);
    case Ease::OutCubic:
      return OutPow(t, 3);
    case Ease::InOutCubic:
      return InOutPow(t, 3);
    case Ease::InQuart:
      return InPow(t, 4);
    case Ease::OutQuart:
      return OutPow(t, 4);
    case Ease::InOutQuart:
      return InOutPow(t, 4);
    case Ease::InQuint:
      return InPow(t, 5);
    case Ease::OutQuint:
      return OutPow(t, 5);
    case Ease::InOutQuint:
      return InOutPow(t, 5);
    case Ease::InExpo:
      // The exponential is still 2^-10 at t = 0, so the exact start value is returned by hand.
      // OutExpo has the same gap at t = 1, and InOutExpo at both ends.
      return t == 0.0f ? 0.0f : std::exp2(10.0f * t - 10.0f);
    case Ease::OutExpo:
      return t == 1.0f ? 1.0f : 1.0f - std::exp2(-10.0f * t);
    case Ease::InOutExpo:
      if (t == 0.0f || t == 1.0f) return t;
      return t < 0.5f ? std::exp2(20.0f * t - 10.0f) / 2.0f
                      : (2.0f - std::exp2(-20.0f * t + 10.0f)) / 2.0f;
    case Ease::InCirc:
      return 1.0f - std::sqrt(1.0f - t * t);
    case Ease::OutCirc:
      return std::sqrt(1.0f - (t - 1.0f) * (t - 1.0f));
    case Ease::InOutCirc:
      return t < 0.5f ? (1.0f - std::sqrt(1.0f - 4.0f * t * t)) / 2.0f
                      : (std::sqrt(1.0f - (-2.0f * t + 2.0f) * (-2.0f * t + 2.0f)) + 1.0f) / 2.0f;
    case Ease::InBack: {
      const float s = std::isnan(param) ? kDefaultOvershoot : param;
      // Dips below 0 before rising: with s = 2, t = 0.5 gives 0.25 * (1.5 - 2) = -0.125.
      return t * t * ((s + 1.0f) * t - s);
    }
    case Ease::OutBack: {
      const float s = std::isnan(param) ? kDefaultOvershoot : param;
      const float u = t - 1.0f;
      return u * u * ((s + 1.0f) * u + s) + 1.0f;
    }
    case Ease::InOutBack: {
      // The factor scales a caller's overshoot too, so one param value yields a larger s here than
      // in InBack.
      const float s = (std::isnan(param) ? kDefaultOvershoot : param) * 1.525f;
      float u = t * 2.0f;
      if (u < 1.0f) return 0.5f * (u * u * ((s + 1.0f) * u - s));
      u -= 2.0f;
      return 0.5f * (u * u * ((s + 1.0f) * u + s) + 2.0f);
    }
    case Ease::InElastic: {
      if (t == 0.0f || t == 1.0f) return t;
      float a, p = period, s;
      ElasticShape(param, a, p, s, 0.3f);
      const float u = t - 1.0f;
      return -(a * std::exp2(10.0f * u) * std::sin((u - s) * kTwoPi / p));
    }
    case Ease::OutElastic: {
      if (t == 0.0f || t == 1.0f) return t;
      float a, p = period, s;
      ElasticShape(param, a, p, s, 0.3f);
      return a * std::exp2(-10.0f * t) * std::sin((t - s) * kTwoPi / p) + 1.0f;
    }
    case Ease::InOutElastic: {
      if (t == 0.0f || t == 1.0f) return t;
      float a, p = period, s;
      ElasticShape(param, a, p, s, 0.45f);
      // u runs from -1 to 1, so a period measured in u covers half as much of t. At u = 0 both
      // branches give 0.5.
      const float u = t * 2.0f - 1.0f;
      if (u < 0.0f) return -0.5f * (a * std::exp2(10.0f * u) * std::sin((u - s) * kTwoPi / p));
      return a * std::exp2(-10.0f * u) * std::sin((u - s) * kTwoPi / p) * 0.5f + 1.0f;
    }
    case Ease::InBounce:
      return InBounce(t);
    case Ease::OutBounce:
      return OutBounce(t);
    case Ease::InOutBounce:
      return t < 0.5f ? InBounce(t * 2.0f) * 0.5f : OutBounce(t * 2.0f - 1.0f) * 0.5f + 0.5f;
  }
  // Reached for an Ease value without a case above, which then acts as linear.
  return t;
}

}  // namespace internal

float Evaluate(Ease ease, float t) {
  return internal::EvaluateEase(ease, t, internal::kStandardParam, 0.0f);
}

float Evaluate(Ease ease, float t, float overshootOrAmplitude, float period) {
  return internal::EvaluateEase(ease, t, overshootOrAmplitude, period);
}

// [SECTION] Curve
Curve::Curve(std::initializer_list<Keyframe> keys) : Curve(std::vector<Keyframe>(keys)) {}

// The stable sort keeps keys with equal times in the order given; such a pair makes a jump in the
// curve.
Curve::Curve(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

// A key whose time is already present goes after the existing ones, matching the order the
// constructor keeps.
void Curve::AddKey(const Keyframe& key) {
  auto pos = std::upper_bound(keys_.begin(), keys_.end(), key,
                              [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
  keys_.insert(pos, key);
}

float Curve::Evaluate(float t) const {
  if (keys_.empty()) return t;
  // Also catches NaN. Together with the next test it guarantees that hi below is a real key with
  // another key before it.
  if (!(t > keys_.front().time)) return keys_.front().value;
  if (t >= keys_.back().time) return keys_.back().value;
  auto hi = std::upper_bound(keys_.begin(), keys_.end(), t,
                             [](float v, const Keyframe& k) { return v < k.time; });
  const Keyframe& k1 = *hi;
  const Keyframe& k0 = *(hi - 1);
  const float dt = k1.time - k0.time;
  if (dt <= 0.0f) return k1.value;
  const float s = (t - k0.time) / dt;
  const float s2 = s * s, s3 = s2 * s;
  const float h00 = 2 * s3 - 3 * s2 + 1;
  const float h10 = s3 - 2 * s2 + s;
  const float h01 = -2 * s3 + 3 * s2;
  const float h11 = s3 - s2;
  // Cubic Hermite blend. Tangents are slopes per unit of time while s runs from 0 to 1, hence the
  // factor dt.
  return h00 * k0.value + h10 * dt * k0.outTangent + h01 * k1.value + h11 * dt * k1.inTangent;
}

Curve Curve::Linear() {
  return Curve{{0, 0, 1, 1}, {1, 1, 1, 1}};
}
// With flat tangents the blend reduces to 3s^2 - 2s^3, so t = 0.25 gives 0.15625.
Curve Curve::EaseInOut() {
  return Curve{{0, 0, 0, 0}, {1, 1, 0, 0}};
}

}  // namespace tween
