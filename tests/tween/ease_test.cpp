/*
 * Samples the easing functions and the Hermite curve as pure functions of time, so no tween,
 * manager or clock takes part. A table pairs each ease with three interior points, and a second
 * loop walks the enum by number to cover the two ends, out-of-range input and NaN. The remaining
 * tests pass the optional shape parameters of the back and elastic eases, and build curves from
 * key lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tween/tween.h"

namespace {

using tween::Ease;

// One ease with three interior sample points. The ends 0 and 1 are left to the enum loop below,
// since they give the same answer for all eases and would not tell one from another.
struct EaseCase {
  Ease ease;
  struct Point {
    float t, expected;
  } points[3];
};

// Reference values computed independently from the closed forms.
const EaseCase kEaseTable[] = {
    {Ease::InSine, {{0.25f, 0.0761205f}, {0.5f, 0.2928932f}, {0.75f, 0.6173166f}}},
    {Ease::OutSine, {{0.25f, 0.3826834f}, {0.5f, 0.7071068f}, {0.75f, 0.9238795f}}},
    {Ease::InOutSine, {{0.25f, 0.1464466f}, {0.5f, 0.5000000f}, {0.75f, 0.8535534f}}},
    {Ease::InQuad, {{0.25f, 0.0625000f}, {0.5f, 0.2500000f}, {0.75f, 0.5625000f}}},
    {Ease::OutQuad, {{0.25f, 0.4375000f}, {0.5f, 0.7500000f}, {0.75f, 0.9375000f}}},
    {Ease::InOutQuad, {{0.25f, 0.1250000f}, {0.5f, 0.5000000f}, {0.75f, 0.8750000f}}},
    {Ease::InCubic, {{0.25f, 0.0156250f}, {0.5f, 0.1250000f}, {0.75f, 0.4218750f}}},
    {Ease::OutCubic, {{0.25f, 0.5781250f}, {0.5f, 0.8750000f}, {0.75f, 0.9843750f}}},
    {Ease::InOutCubic, {{0.25f, 0.0625000f}, {0.5f, 0.5000000f}, {0.75f, 0.9375000f}}},
    {Ease::InQuart, {{0.25f, 0.0039062f}, {0.5f, 0.0625000f}, {0.75f, 0.3164062f}}},
    {Ease::OutQuart, {{0.25f, 0.6835938f}, {0.5f, 0.9375000f}, {0.75f, 0.9960938f}}},
    {Ease::InOutQuart, {{0.25f, 0.0312500f}, {0.5f, 0.5000000f}, {0.75f, 0.9687500f}}},
    {Ease::InQuint, {{0.25f, 0.0009766f}, {0.5f, 0.0312500f}, {0.75f, 0.2373047f}}},
    {Ease::OutQuint, {{0.25f, 0.7626953f}, {0.5f, 0.9687500f}, {0.75f, 0.9990234f}}},
    {Ease::InOutQuint, {{0.25f, 0.0156250f}, {0.5f, 0.5000000f}, {0.75f, 0.9843750f}}},
    {Ease::InExpo, {{0.25f, 0.0055243f}, {0.5f, 0.0312500f}, {0.75f, 0.1767767f}}},
    {Ease::OutExpo, {{0.25f, 0.8232233f}, {0.5f, 0.9687500f}, {0.75f, 0.9944757f}}},
    {Ease::InOutExpo, {{0.25f, 0.0156250f}, {0.5f, 0.5000000f}, {0.75f, 0.9843750f}}},
    {Ease::InCirc, {{0.25f, 0.0317542f}, {0.5f, 0.1339746f}, {0.75f, 0.3385622f}}},
    {Ease::OutCirc, {{0.25f, 0.6614378f}, {0.5f, 0.8660254f}, {0.75f, 0.9682458f}}},
    {Ease::InOutCirc, {{0.25f, 0.0669873f}, {0.5f, 0.5000000f}, {0.75f, 0.9330127f}}},
    {Ease::InBack, {{0.25f, -0.0641366f}, {0.5f, -0.0876975f}, {0.75f, 0.1825903f}}},
    {Ease::OutBack, {{0.25f, 0.8174097f}, {0.5f, 1.0876975f}, {0.75f, 1.0641366f}}},
    {Ease::InOutBack, {{0.25f, -0.0996818f}, {0.5f, 0.5000000f}, {0.75f, 1.0996818f}}},
    {Ease::InElastic, {{0.25f, -0.0055243f}, {0.5f, -0.0156250f}, {0.75f, 0.0883883f}}},
    {Ease::OutElastic, {{0.25f, 0.9116117f}, {0.5f, 1.0156250f}, {0.75f, 1.0055243f}}},
    {Ease::InOutElastic, {{0.25f, 0.0119694f}, {0.5f, 0.5000000f}, {0.75f, 0.9880306f}}},
    {Ease::InBounce, {{0.3f, 0.0693750f}, {0.6f, 0.0900000f}, {0.9f, 0.9243750f}}},
    {Ease::OutBounce, {{0.3f, 0.6806250f}, {0.6f, 0.7725000f}, {0.9f, 0.9881250f}}},
    {Ease::InOutBounce, {{0.3f, 0.0450000f}, {0.6f, 0.6512500f}, {0.9f, 0.9700000f}}},
};

// The expected values carry seven decimals, so 2e-6 leaves room for their rounding plus float
// error. The bounce rows sample 0.3, 0.6 and 0.9 because those fall on three different arcs of
// OutBounce: 7.5625 * 0.3^2 = 0.680625 lies on the first, before the break at 1 / 2.75.
TEST(Ease, EveryFamilyMatchesItsClosedFormAtSamplePoints) {
  for (const EaseCase& c : kEaseTable) {
    for (const auto& p : c.points) {
      EXPECT_NEAR(tween::Evaluate(c.ease, p.t), p.expected, 2e-6f)
          << "ease #" << static_cast<int>(c.ease) << " at " << p.t;
    }
  }
}

// Walks the enum by number, so it relies on the values running without gaps from 0 to InOutBounce.
// An ease added after InOutBounce would not be visited until the loop bound moves.
TEST(Ease, EveryEaseStartsAtZeroAndEndsAtOneAndClampsItsInput) {
  for (int i = 0; i <= static_cast<int>(Ease::InOutBounce); ++i) {
    const Ease e = static_cast<Ease>(i);
    EXPECT_NEAR(tween::Evaluate(e, 0.0f), 0.0f, 1e-6f) << "ease #" << i;
    EXPECT_NEAR(tween::Evaluate(e, 1.0f), 1.0f, 1e-6f) << "ease #" << i;
    // Exact equality is fair here: a clamped -3 becomes the very same input as 0, so no rounding
    // can differ.
    EXPECT_EQ(tween::Evaluate(e, -3.0f), tween::Evaluate(e, 0.0f)) << "ease #" << i;
    EXPECT_EQ(tween::Evaluate(e, 7.0f), tween::Evaluate(e, 1.0f)) << "ease #" << i;
    // NaN fails every ordered comparison, so it can slip through a clamp built from them; the
    // result must still be a number.
    EXPECT_FALSE(std::isnan(tween::Evaluate(e, NAN))) << "ease #" << i;
  }
}

// With s = 3 the OutBack formula gives 1 + 0.25 * (-2 + 3) = 1.25. For OutElastic at 0.25 with
// amplitude 2 and period 0.5, the phase shift is 1/24, the angle is 150 degrees and its sine 0.5,
// so the result is 1 + 2 * 2^-2.5 * 0.5 = 1.1767767.
TEST(Ease, BackOvershootAndElasticAmplitudeAndPeriodAreAdjustable) {
  // OutBack with overshoot s at 0.5: 1 + 0.25 * (-(s + 1) / 2 + s).
  EXPECT_NEAR(tween::Evaluate(Ease::OutBack, 0.5f, 3.0f), 1.25f, 1e-6f);
  EXPECT_NEAR(tween::Evaluate(Ease::OutBack, 0.5f, 0.0f), 0.875f, 1e-6f);  // plain cubic
  // Amplitude 2 shifts the phase by asin(1/2) * p / 2pi.
  EXPECT_NEAR(tween::Evaluate(Ease::OutElastic, 0.25f, 2.0f, 0.5f), 1.1767767f, 1e-5f);
  // An amplitude below 1 reads as 1: the standard shape.
  EXPECT_NEAR(tween::Evaluate(Ease::OutElastic, 0.25f, 0.5f),
              tween::Evaluate(Ease::OutElastic, 0.25f), 1e-6f);
}

// At 0.25 the smoothstep gives 3 * 0.0625 - 2 * 0.015625 = 0.15625. Before the first key and after
// the last one the curve holds the end value instead of extrapolating.
TEST(Curve, HermiteSegmentsFollowTheTangentsAndHoldTheEnds) {
  const tween::Curve flat{{0, 0, 0, 0}, {1, 1, 0, 0}};  // smoothstep 3s^2 - 2s^3
  EXPECT_NEAR(flat.Evaluate(0.25f), 0.15625f, 1e-6f);
  EXPECT_NEAR(flat.Evaluate(0.5f), 0.5f, 1e-6f);
  EXPECT_EQ(flat.Evaluate(-1.0f), 0.0f);
  EXPECT_EQ(flat.Evaluate(2.0f), 1.0f);

  const tween::Curve linear = tween::Curve::Linear();
  EXPECT_NEAR(linear.Evaluate(0.3f), 0.3f, 1e-6f);

  // Keys given out of order are sorted; a middle key is passed exactly.
  const tween::Curve hump{{1, 0, 0, 0}, {0, 0, 0, 0}, {0.5f, 2, 0, 0}};
  EXPECT_NEAR(hump.Evaluate(0.5f), 2.0f, 1e-6f);
  // Flat tangents make each half of the hump a smoothstep between 0 and 2, so the middle of either
  // half is exactly half the height, 1.
  EXPECT_NEAR(hump.Evaluate(0.25f), 1.0f, 1e-6f);
  EXPECT_NEAR(hump.Evaluate(0.75f), 1.0f, 1e-6f);

  // A curve without keys returns its input unchanged, so an empty curve acts as a linear ease.
  EXPECT_EQ(tween::Curve().Evaluate(0.4f), 0.4f);
}

}  // namespace
