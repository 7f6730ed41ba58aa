// Transform shortcuts, shakes, punches and paths, driven by a real runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "tween/tween.h"

namespace {

using engine::GameObject;
using engine::Transform;
using tween::Ease;
using tween::Quat;
using tween::Vec3;

// Tweens here advance through the runtime's frames, with no direct Manager::Update. The runtime is
// destroyed before the last reset, so its shutdown still meets whatever tweens the test left
// running.
class TransformTweens : public ::testing::Test {
 protected:
  void SetUp() override {
    tween::Manager::Reset();
    // The fixed step of 0.02 s is what the expected count in the fixed update test is worked out
    // from.
    runtime =
        std::make_unique<engine::Runtime>(engine::RuntimeDef{.time = {.fixedDeltaTime = 0.02f}});
  }
  void TearDown() override {
    runtime.reset();
    tween::Manager::Reset();
  }
  // Fixed 0.25 s frames keep times exact.
  void Frames(int n, double dt = 0.25) { runtime->AdvanceFrames(n, dt); }
  // Creates a new object on each call, even when the name repeats, so a loop that calls it starts
  // from a fresh transform.
  static Transform& Make(const char* name = "Box") { return GameObject::Create(name).transform(); }

  std::unique_ptr<engine::Runtime> runtime;
};

// The angle is in degrees and at most 180, since it measures the shortest turn between the two
// rotations.
float AngleBetween(const Quat& a, const Quat& b) {
  return engine::math::Angle(a, b);
}

// [SECTION] Runtime hook-up
TEST_F(TransformTweens, TweensRunFromTheRuntimeWithoutAnExplicitInstall) {
  Transform& t = Make();
  tween::Move(t, {0, 0, 5}, 1.0f).SetEase(Ease::Linear);
  Frames(2);
  EXPECT_NEAR(t.position().z, 2.5f, 1e-5f);
  Frames(2);
  // Exact, unlike the check halfway: the last update must land on the end value itself and not on
  // an interpolation close to it.
  EXPECT_EQ(t.position(), Vec3(0, 0, 5));
  EXPECT_FALSE(tween::IsTweening(&t));
}

// At time scale zero the frames still bring 0.25 s of real time each. The tween marked independent
// and the delayed call follow that time, while the scaled tween stays alive without moving.
TEST_F(TransformTweens,
       AtTimeScaleZeroIndependentTweensAndDelayedCallsRunWhileScaledOnesStandStill) {
  Transform& scaled = Make("Scaled");
  Transform& independent = Make("Independent");
  tween::MoveX(scaled, 10.0f, 1.0f).SetEase(Ease::Linear);
  tween::MoveX(independent, 10.0f, 1.0f)
      .SetEase(Ease::Linear)
      .SetUpdate(tween::UpdateType::Normal, true);
  int fired = 0;
  tween::DelayedCall(2.5f, [&] { ++fired; });
  engine::Time::SetTimeScale(0.0f);
  Frames(2);
  EXPECT_FLOAT_EQ(scaled.position().x, 0.0f);
  EXPECT_NEAR(independent.position().x, 5.0f, 1e-5f);
  // Nine frames so far make 2.25 s, just short of the 2.5 s delay.
  Frames(7);
  EXPECT_EQ(fired, 0);
  Frames(3);  // 3 s of real time
  EXPECT_EQ(fired, 1);
  EXPECT_FLOAT_EQ(scaled.position().x, 0.0f);
  EXPECT_TRUE(tween::IsTweening(&scaled));
}

TEST_F(TransformTweens, FixedTweensAdvanceByFixedStepsAndLateOnesByTheFrame) {
  Transform& fixed = Make("Fixed");
  Transform& late = Make("Late");
  tween::MoveX(fixed, 1.0f, 1.0f).SetEase(Ease::Linear).SetUpdate(tween::UpdateType::Fixed);
  tween::MoveX(late, 1.0f, 1.0f).SetEase(Ease::Linear).SetUpdate(tween::UpdateType::Late);
  // The last 0.01 s is too short for another fixed step, so the fixed tween stands at 7 * 0.02 =
  // 0.14 while the late one has had the full 0.15.
  runtime->AdvanceFrames(3, 0.05);  // 0.15 s: 7 fixed steps of 0.02
  EXPECT_NEAR(fixed.position().x, 0.14f, 1e-5f);
  EXPECT_NEAR(late.position().x, 0.15f, 1e-5f);
}

// Tweens are dropped with their runtime without running OnKill, so a callback cannot reach into a
// scene that is going away.
TEST_F(TransformTweens, TheRuntimeGoingAwayDropsEveryTween) {
  Transform& t = Make();
  int kills = 0;
  tween::Move(t, {1, 1, 1}, 1.0f).OnKill([&] { ++kills; });
  runtime.reset();
  EXPECT_EQ(tween::Manager::LiveTweenCount(), 0);
  EXPECT_EQ(kills, 0);
}

// [SECTION] Destroyed targets
TEST_F(TransformTweens, ATweenOnADestroyedObjectIsKilledSilentlyAndNeverTouchesIt) {
  GameObject& go = GameObject::Create("Doomed");
  int updates = 0, kills = 0;
  tween::Tween t =
      tween::Move(go.transform(), {0, 5, 0}, 1.0f).OnUpdate([&] { ++updates; }).OnKill([&] {
        ++kills;
      });
  // A shake and a path are included because they write to the transform in their own ways and must
  // notice the dead target too.
  tween::Tween shake = tween::ShakePosition(go.transform(), 1.0f, 1.0f);
  tween::Tween path = tween::Path(go.transform(), {{1, 0, 0}, {2, 2, 0}}, 1.0f).SetLookAt(0.1f);
  Frames(1);
  // Destroy takes effect at the end of the next frame, so exactly one more update is expected, and
  // none after it.
  const int before = updates;
  engine::Destroy(&go);  // at the end of this frame
  Frames(1);
  EXPECT_EQ(updates, before + 1);
  Frames(3);
  EXPECT_FALSE(t.IsActive());
  EXPECT_FALSE(shake.IsActive());
  EXPECT_FALSE(path.IsActive());
  EXPECT_EQ(updates, before + 1);
  EXPECT_EQ(kills, 0);
  EXPECT_EQ(tween::Manager::LiveTweenCount(), 0);
}

// Losing one target removes that child alone. The surviving tween is at 0.75 s of 1 s, 3 of 4
// units, and the sequence keeps its full length.
TEST_F(TransformTweens, ASequenceCarriesOnWhenOneOfItsTargetsIsDestroyed) {
  GameObject& doomed = GameObject::Create("Doomed");
  Transform& survivor = Make("Survivor");
  tween::Sequence s = tween::Sequence::Create()
                          .Append(tween::MoveX(doomed.transform(), 4.0f, 1.0f))
                          .Join(tween::MoveX(survivor, 4.0f, 1.0f).SetEase(Ease::Linear));
  Frames(1);
  engine::DestroyImmediate(&doomed);
  Frames(2);
  EXPECT_NEAR(survivor.position().x, 3.0f, 1e-5f);
  EXPECT_TRUE(s.IsActive());
}

TEST_F(TransformTweens, KillByGameObjectOrTransformReachesShortcutTweens) {
  GameObject& go = GameObject::Create("Box");
  tween::Move(go.transform(), {1, 0, 0}, 1.0f);
  tween::Scale(go.transform(), 2.0f, 1.0f);
  EXPECT_TRUE(tween::IsTweening(&go));
  EXPECT_TRUE(tween::IsTweening(&go.transform()));
  // Kill by object returns how many tweens it ended, here the move and the scale. Passing true
  // puts both on their end values first, although no frame has run.
  EXPECT_EQ(tween::Kill(&go, true), 2);
  EXPECT_EQ(go.transform().position(), Vec3(1, 0, 0));
  EXPECT_EQ(go.transform().localScale(), Vec3(2.0f));
  EXPECT_FALSE(tween::IsTweening(&go.transform()));
}

// [SECTION] Move, rotate, scale
TEST_F(TransformTweens, AxisAndLocalMovesChangeOnlyWhatTheySay) {
  Transform& parent = Make("Parent");
  parent.SetPosition({10, 0, 0});
  Transform& child = GameObject::Create("Child", &parent).transform();
  child.SetLocalPosition({1, 2, 3});
  tween::LocalMoveY(child, 6.0f, 1.0f).SetEase(Ease::Linear);
  tween::MoveX(parent, 20.0f, 1.0f).SetEase(Ease::Linear);
  Frames(2);
  EXPECT_EQ(child.localPosition(), Vec3(1, 4, 3));
  EXPECT_NEAR(parent.position().x, 15.0f, 1e-5f);
  EXPECT_NEAR(child.position().x, 16.0f, 1e-4f);

  Transform& mover = Make("Mover");
  mover.SetPosition({1, 1, 1});
  // SetRelative turns the target into an offset on all three axes: {1, 1, 1} + {3, 1, 1} = {4, 2,
  // 2}.
  tween::LocalMove(mover, {3, 1, 1}, 1.0f).SetEase(Ease::Linear).SetRelative();
  Frames(4);
  EXPECT_EQ(mover.localPosition(), Vec3(4, 2, 2));
}

// One rotation mode with its start, its target and the angles expected on the way. The halfway
// angles stay at 180 or below because the measured angle cannot show more than half a turn.
struct RotationCase {
  const char* name;
  Vec3 startEuler;
  Vec3 target;
  tween::RotateMode mode;
  bool relative;
  float quarterAngle;  // degrees from the start a quarter of the way in
  float halfAngle;
};

// From 350 to 10 the shortest way is +20 degrees, so a quarter of it is 5. Taken literally it is
// -340 degrees, so a quarter is 85. Both end in the same rotation, which is why the test has to
// look at points along the way.
TEST_F(TransformTweens, RotationModesTakeTheirOwnWay) {
  const RotationCase cases[] = {
      {"shortest crosses 0 instead of going round",
       {0, 350, 0},
       {0, 10, 0},
       tween::RotateMode::Shortest,
       false,
       5,
       10},
      {"unbounded goes the long literal way",
       {0, 350, 0},
       {0, 10, 0},
       tween::RotateMode::Unbounded,
       false,
       85,
       170},
      {"unbounded relative spins a full turn",
       {0, 0, 0},
       {0, 0, -360},
       tween::RotateMode::Unbounded,
       true,
       90,
       180},
      {"quaternion slerps the short way",
       {0, 0, 0},
       {0, 90, 0},
       tween::RotateMode::Quaternion,
       false,
       22.5f,
       45},
  };
  for (const RotationCase& c : cases) {
    Transform& t = Make(c.name);
    t.SetEulerAngles(c.startEuler);
    // Kept before the tween starts, because all the angles are measured from it.
    const Quat start = t.rotation();
    tween::Tween tw = tween::Rotate(t, c.target, 1.0f, c.mode).SetEase(Ease::Linear);
    if (c.relative) tw.SetRelative();
    Frames(1);
    EXPECT_NEAR(AngleBetween(t.rotation(), start), c.quarterAngle, 0.05f) << c.name;
    Frames(1);
    EXPECT_NEAR(AngleBetween(t.rotation(), start), c.halfAngle, 0.05f) << c.name;
    Frames(2);
    // A relative turn is applied after the start rotation, in the object's own axes, hence start
    // on the left of the product.
    const Quat end =
        c.relative ? start * engine::math::Euler(c.target) : engine::math::Euler(c.target);
    EXPECT_NEAR(AngleBetween(t.rotation(), end), 0.0f, 0.05f) << c.name;
    // Leaves no tween of this case running into the next one.
    tween::KillAll();
  }
}

// 720 degrees in 1 s makes 90 after 0.125 s and 180 after 0.25 s. A plain quaternion blend would
// see no difference between start and end and would not turn at all.
TEST_F(TransformTweens, RotateByKeepsFullTurnsAboutTheOwnAxes) {
  Transform& t = Make();
  t.SetLocalRotation(engine::math::Euler(90, 0, 0));
  const Quat start = t.localRotation();
  tween::RotateBy(t, {0, 720, 0}, 1.0f).SetEase(Ease::Linear);
  runtime->AdvanceFrames(1, 0.125);
  EXPECT_NEAR(AngleBetween(t.localRotation(), start), 90.0f, 0.05f);
  runtime->AdvanceFrames(1, 0.125);
  EXPECT_NEAR(AngleBetween(t.localRotation(), start), 180.0f, 0.05f);
  // Completes the second: two full turns bring the object back to its start rotation.
  Frames(3);
  EXPECT_NEAR(AngleBetween(t.localRotation(), start), 0.0f, 0.05f);
  // About the own (tilted) y axis: local up stays put.
  EXPECT_NEAR(glm::length(t.localRotation() * Vec3(0, 1, 0) - start * Vec3(0, 1, 0)), 0.0f, 1e-4f);
}

TEST_F(TransformTweens, UniformAndVectorScalesAndFromValues) {
  Transform& t = Make();
  tween::Scale(t, 3.0f, 1.0f).SetEase(Ease::Linear);
  Frames(2);
  EXPECT_EQ(t.localScale(), Vec3(2.0f));
  Transform& pop = Make("Pop");
  // From writes the given scale at once and makes the current one the end, so pop is at 0 before
  // any frame runs and grows back to 1.
  tween::Scale(pop, Vec3(0.0f), 1.0f).From();
  EXPECT_EQ(pop.localScale(), Vec3(0.0f));
  Frames(4);
  EXPECT_EQ(pop.localScale(), Vec3(1.0f));
}

// [SECTION] Shake and punch
enum class Kind { ShakePosition, ShakeScale, ShakeRotation, PunchPosition, PunchScale };

// One shake or punch with its strength on each axis. A strength of 0 means that the axis must not
// move at all.
struct OffsetCase {
  const char* name;
  Kind kind;
  Vec3 strength;
};

// Picks the part of the transform that the kind changes. Kinds other than the two scale ones fall
// through to the local position.
Vec3 Channel(const Transform& t, Kind k) {
  switch (k) {
    case Kind::ShakeScale:
    case Kind::PunchScale:
      return t.localScale();
    default:
      return t.localPosition();
  }
}

// The offset from the start is sampled on each frame and its extremes are held against the
// strength, axis by axis. Only the return to the start is checked exactly, because any leftover
// would add up when an effect is used again and again.
TEST_F(TransformTweens, ShakesAndPunchesStayWithinStrengthAndEndExactlyAtTheStart) {
  const OffsetCase cases[] = {
      {"shake position 3d", Kind::ShakePosition, {1.0f, 2.0f, 0.5f}},
      {"shake position flat", Kind::ShakePosition, {1.0f, 1.0f, 0.0f}},
      {"shake position one axis", Kind::ShakePosition, {0.0f, 3.0f, 0.0f}},
      {"shake scale", Kind::ShakeScale, {0.5f, 0.5f, 0.5f}},
      {"punch position", Kind::PunchPosition, {0.0f, 2.0f, 0.0f}},
      {"punch scale", Kind::PunchScale, {0.3f, 0.3f, 0.3f}},
  };
  for (const OffsetCase& c : cases) {
    Transform& t = Make(c.name);
    // Uneven start values, so that an end value rebuilt by adding and subtracting offsets would
    // probably miss the exact comparison.
    t.SetLocalPosition({0.3f, -1.7f, 2.2f});
    t.SetLocalScale({1.1f, 0.9f, 1.3f});
    // Has to be read before the tween is made, while the transform is still at rest.
    const Vec3 start = Channel(t, c.kind);
    tween::Tween tw;
    switch (c.kind) {
      case Kind::ShakePosition:
        tw = tween::ShakePosition(t, 1.0f, c.strength, 20, 90);
        break;
      case Kind::ShakeScale:
        tw = tween::ShakeScale(t, 1.0f, c.strength, 20, 180, false);
        break;
      case Kind::PunchPosition:
        tw = tween::PunchPosition(t, c.strength, 1.0f, 8, 0.5f);
        break;
      case Kind::PunchScale:
        tw = tween::PunchScale(t, c.strength, 1.0f, 8, 1.0f);
        break;
      default:
        break;
    }
    // The offset is zero at rest, so both extremes start there.
    Vec3 lo(0.0f), hi(0.0f);
    // 90 frames of 1/80 s make 1.125 s, a little over the tween's 1 s. The count also ends the
    // loop if the tween never finishes.
    for (int i = 0; i < 90 && tw.IsActive(); ++i) {
      runtime->AdvanceFrames(1, 1.0 / 80.0);
      const Vec3 off = Channel(t, c.kind) - start;
      lo = glm::min(lo, off);
      hi = glm::max(hi, off);
    }
    EXPECT_FALSE(tw.IsActive()) << c.name;
    EXPECT_EQ(Channel(t, c.kind), start) << c.name << ": must end exactly at the start";
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(hi[a], std::abs(c.strength[a]) + 1e-5f) << c.name << " axis " << a;
      EXPECT_GE(lo[a], -std::abs(c.strength[a]) - 1e-5f) << c.name << " axis " << a;
      if (c.strength[a] == 0.0f) {
        // Both extremes start at zero and only move apart, so an equal pair proves that the offset
        // was zero in every sampled frame.
        EXPECT_EQ(hi[a] - lo[a], 0.0f) << c.name << " axis " << a;
      }
    }
    // Without this, an effect that did nothing would pass all the limits above.
    EXPECT_GT(glm::length(hi - lo), 0.1f) << c.name << ": it should have moved";
  }
}

// Elasticity scales the backward swing alone. With 0.5 the lowest point is -2 * 0.5 * 2/3 =
// -0.667, and with 0 the object never goes behind its start.
TEST_F(TransformTweens, APunchOvershootsBackByItsElasticity) {
  for (float elasticity : {0.0f, 0.5f, 1.0f}) {
    Transform& t = Make();
    tween::PunchPosition(t, {0, 2, 0}, 1.0f, 4, elasticity);
    float lo = 0.0f, hi = 0.0f;
    // Frames of 1/200 s are fine enough for a sample to fall within 0.001 of each peak.
    for (int i = 0; i < 200; ++i) {
      runtime->AdvanceFrames(1, 1.0 / 200.0);
      lo = std::min(lo, t.localPosition().y);
      hi = std::max(hi, t.localPosition().y);
    }
    EXPECT_NEAR(hi, 2.0f, 1e-3f) << elasticity;  // the first swing reaches the punch
    // 4 swings: +2, -2e * 2/3, +2/3, end.
    EXPECT_NEAR(lo, -2.0f * elasticity * 2.0f / 3.0f, 1e-3f) << elasticity;
    EXPECT_EQ(t.localPosition(), Vec3(0.0f));
  }
}

TEST_F(TransformTweens, ShakeRotationEndsAtItsStartAndIsReproducibleFromTheSeed) {
  // Seeds the generator before the shake is made and records each frame's rotation. A new object
  // per run keeps the previous run out of the result.
  auto run = [&](uint64_t seed) {
    tween::SetRandomSeed(seed);
    Transform& t = Make();
    t.SetLocalRotation(engine::math::Euler(10, 20, 30));
    const Quat start = t.localRotation();
    tween::ShakeRotation(t, 0.5f, Vec3(0, 20, 30), 10, 90);
    std::vector<Quat> seen;
    float most = 0.0f;
    // 40 frames of 1/60 s last about 0.67 s, so the 0.5 s shake is over when the final rotation is
    // compared.
    for (int i = 0; i < 40; ++i) {
      runtime->AdvanceFrames(1, 1.0 / 60.0);
      seen.push_back(t.localRotation());
      most = std::max(most, AngleBetween(t.localRotation(), start));
    }
    // Equal up to the transform's own renormalisation.
    EXPECT_LT(AngleBetween(t.localRotation(), start), 1e-3f);
    // The limit is the length of the strength vector, sqrt(20^2 + 30^2), about 36 degrees, because
    // both axes may be turned at once.
    EXPECT_LE(most, std::sqrt(20.0f * 20.0f + 30.0f * 30.0f) + 0.01f);
    return seen;
  };
  const auto a = run(7), b = run(7), c = run(8);
  // Compares all 40 rotations exactly: the same seed must repeat the whole shake, and a different
  // one must give another.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// [SECTION] Paths
struct PathCase {
  const char* name;
  tween::PathType type;
  // Points to pass after the object's own position, which is where the path begins.
  std::vector<Vec3> points;
};

TEST_F(TransformTweens, PathsMoveAtConstantSpeedAndEndOnTheLastPoint) {
  const PathCase cases[] = {
      {"linear uneven segments", tween::PathType::Linear, {{1, 0, 0}, {1, 3, 0}, {5, 3, 0}}},
      {"catmull-rom", tween::PathType::CatmullRom, {{2, 1, 0}, {3, -1, 1}, {6, 0, 0}, {6, 4, 2}}},
  };
  for (const PathCase& c : cases) {
    Transform& t = Make(c.name);
    // No ease is set, yet the speed must be even, so a path does not take the OutQuad default of
    // other tweens.
    tween::Path(t, c.points, 2.0f, c.type, 20);
    std::vector<float> steps;
    Vec3 prev = t.position();
    // 40 frames of 0.05 s cover the 2 s. The linear path is 1 + 3 + 4 = 8 units long, so each
    // frame should move 0.2, and its corners at 1 and 4 units fall on frame ends, where no step
    // cuts across them.
    for (int i = 0; i < 40; ++i) {
      runtime->AdvanceFrames(1, 0.05);
      steps.push_back(glm::length(t.position() - prev));
      prev = t.position();
    }
    const auto [mn, mx] = std::minmax_element(steps.begin(), steps.end());
    float mean = 0.0f;
    for (float s : steps) mean += s;
    mean /= static_cast<float>(steps.size());
    // The limits leave room for the curved path, where the straight line between two frames is
    // slightly shorter than the way travelled.
    EXPECT_GT(*mn, mean * 0.95f) << c.name;
    EXPECT_LT(*mx, mean * 1.03f) << c.name;
    EXPECT_EQ(t.position(), c.points.back()) << c.name;
  }
}

TEST_F(TransformTweens, APathCanFaceAlongItsWay) {
  Transform& t = Make();
  tween::Path(t, {{0, 0, 4}, {4, 0, 4}}, 2.0f, tween::PathType::Linear).SetLookAt(0.05f);
  // 8 units in 2 s is 1 unit per 0.25 s frame. The object is 1 unit along the first leg here, and
  // 3 units along the second after six more frames.
  Frames(1);  // on the first leg, heading +z
  EXPECT_NEAR(glm::length(t.forward() - Vec3(0, 0, 1)), 0.0f, 1e-4f);
  Frames(6);  // on the second leg, heading +x
  EXPECT_NEAR(glm::length(t.forward() - Vec3(1, 0, 0)), 0.0f, 1e-4f);
}

}  // namespace
