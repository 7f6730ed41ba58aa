// Touch input modes and the camera follower.
#include <gtest/gtest.h>

#include "engine/time/time.h"
#include "gameplay_test_support.h"

using HC::Core::TransformFollower;
using HC::Core::UserInput;

namespace {

using gameplaytest::kFrame;
using engine::Vec2;
using engine::Vec3;

// Plays scripted pointer frames into a UserInput and counts the events it raises, then, in the
// second half, moves a target transform and checks where a TransformFollower ends up after a set
// number of frames. SetUp starts a fresh session, creates the component under test and hooks up
// counters, so each test begins with its counts at zero. A test still has to start the game
// itself, because input raises nothing before RunGame. PointerFrame and AdvanceFrames are what
// move time on, so expectations hold at the point in the sequence where they stand and depend on
// the order of the calls.
class InputTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    input = &engine::GameObject::Create("Input").AddComponent<UserInput>();
    input->onTap.Add([this] { ++taps; });
    input->onTapHold.Add([this] { ++holds; });
    input->onTapRelease.Add([this] { ++releases; });
  }
  void Tap() {
    PointerFrame(kDown);
    PointerFrame(kNone);
    PointerFrame(kUp);
  }
  UserInput* input = nullptr;
  int taps = 0, holds = 0, releases = 0;
};

TEST_F(InputTest, NoEventsBeforeTheRunWhilePausedOrAfterTheEnd) {
  struct Case {
    const char* name;
    void (*setup)(HC::Core::User&);
    int events;
  };
  // Setups are captureless lambdas so that they convert to plain function pointers. In the running
  // case one tap gives a tap, at least one hold and a release, hence 3.
  const Case cases[] = {
      {"before the run", [](HC::Core::User&) {}, 0},
      {"running", [](HC::Core::User& u) { u.RunGame(); }, 3},
      {"paused", [](HC::Core::User& u) { u.RunGame(); u.PauseGame(); }, 0},
      {"after the win", [](HC::Core::User& u) { u.RunGame(); u.Win(); }, 0},
      {"after the death", [](HC::Core::User& u) { u.RunGame(); u.Fail(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs its own session, since a won or failed run must not leak into the next one.
    // The new session also means a new UserInput, and the counters have to be hooked to it again
    // because its events start without them.
    StartSession();
    input = &engine::GameObject::Create("Input").AddComponent<UserInput>();
    taps = holds = releases = 0;
    input->onTap.Add([this] { ++taps; });
    input->onTapHold.Add([this] { ++holds; });
    input->onTapRelease.Add([this] { ++releases; });
    c.setup(*user);
    Tap();
    // Holds count as one however often they were raised, since the number depends on how many
    // frames the finger stays down. The sum therefore stays at 3 even if Tap gets longer.
    EXPECT_EQ(taps + releases + (holds > 0 ? 1 : 0), c.events);
  }
}

TEST_F(InputTest, ATouchOnAButtonRaisesNeitherTapNorHoldButItsReleaseIsRaised) {
  // The hook is static and answers yes for every position, so the whole touch counts as being on a
  // button.
  UserInput::pointerOverUi = [](Vec2) { return true; };
  user->RunGame();
  Tap();
  EXPECT_EQ(taps, 0);
  EXPECT_EQ(holds, 0);
  EXPECT_EQ(releases, 1);
}

TEST_F(InputTest, TheFirstReleaseOnlyArmsTheInputWhenAskedTo) {
  // With this flag the first full tap is swallowed, tap and release alike, and the second one
  // counts as normal. Holds are left out of the check.
  input->doubleFirstActivate = true;
  user->RunGame();
  Tap();
  EXPECT_EQ(taps + releases, 0);
  Tap();
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(releases, 1);
}

TEST_F(InputTest, QuickHorizontalFlicksAreSwipes) {
  struct Case {
    float dx;
    double seconds;
    int right, left;
  };
  // The table brackets both limits: 250 px in 0.5 s counts, the same distance in 1.2 s is too
  // slow, and 150 px is too short even in 0.3 s. The sign of dx picks the direction.
  const Case cases[] = {{250, 0.5, 1, 0}, {250, 1.2, 0, 0}, {-250, 0.5, 0, 1}, {150, 0.3, 0, 0}};
  user->RunGame();
  for (const Case& c : cases) {
    int right = 0, left = 0;
    engine::Event<bool>& e = input->onSwipe;
    // The handler captures this iteration's locals by reference, so the one from the previous case
    // has to go before the next event is raised; it would write to dead variables.
    e.Clear();
    e.Add([&](bool toRight) { ++(toRight ? right : left); });
    PointerFrame(kDown, {200, 400});
    // One frame is taken off the wait because the release frame adds it back, which makes the
    // press last c.seconds in total.
    PointerIdle(c.seconds - kFrame);
    // The finger also drifts 20 px vertically, so a swipe need not be perfectly level.
    PointerFrame(kUp, {200 + c.dx, 420});
    EXPECT_EQ(right, c.right) << c.dx << " in " << c.seconds;
    EXPECT_EQ(left, c.left) << c.dx << " in " << c.seconds;
  }
}

TEST_F(InputTest, JoystickDeflectionIsMeasuredInReferencePixels) {
  struct Case {
    float dpi;
    float dragPx;
    float deflection;
  };
  // Full deflection is 100 px at 400 dpi, and other densities are scaled to that. At 200 dpi a 25
  // px drag counts as 25 * 400 / 200 = 50 px, so 0.5. A 300 px drag is capped at 1.
  const Case cases[] = {{400, 100, 1.0f}, {400, 50, 0.5f}, {400, 300, 1.0f}, {200, 25, 0.5f}};
  user->RunGame();
  for (const Case& c : cases) {
    engine::Input::SetScreen(540, 960, c.dpi);
    // The start value matches no expected result, so a handler that is never called fails the
    // checks.
    Vec2 last{-1};
    bool lastActive = false;
    input->onJoystick.Clear();
    input->onJoystick.Add([&](bool active, Vec2 v) {
      lastActive = active;
      last = v;
    });
    PointerFrame(kDown, {100, 100});
    PointerFrame(kMove, {100 + c.dragPx, 100});
    EXPECT_TRUE(lastActive);
    EXPECT_NEAR(last.x, c.deflection, 1e-4f) << c.dpi << " dpi, " << c.dragPx << " px";
    EXPECT_NEAR(last.y, 0, 1e-4f);
    PointerFrame(kUp, {100 + c.dragPx, 100});
    PointerFrame(kNone);
    EXPECT_FALSE(lastActive);
    EXPECT_EQ(last, Vec2(0.0f));
  }
}

TEST_F(InputTest, RelativeDragReportsTheStepSinceTheLastFrame) {
  // At 400 dpi a screen pixel counts as one reference pixel, so the expected steps can be read
  // straight off the positions.
  engine::Input::SetScreen(540, 960, 400);
  user->RunGame();
  std::vector<Vec2> steps;
  input->onHoverTouch.Add([&](bool active, Vec2 d) {
    if (active) steps.push_back(d);
  });
  PointerFrame(kDown, {100, 100});
  PointerFrame(kMove, {130, 100});
  PointerFrame(kMove, {400, 100});
  // The press itself reports a step of zero, which is why two moves give three entries. The last
  // move covers 270 px, far over the limit.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], Vec2(0.0f));
  EXPECT_NEAR(steps[1].x, 30, 1e-4f);
  EXPECT_NEAR(steps[2].x, 100, 1e-4f);  // clamped to HoverTouchMaximumMagnitude
}

TEST_F(InputTest, ClearingAllEventsKeepsTheHandsReleaseSubscriber) {
  tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  user->RunGame();
  // One subscriber is the fixture's counter and the other belongs to the hand.
  ASSERT_EQ(input->onTap.Count(), 2u);
  input->ClearAllEvents();
  EXPECT_EQ(input->onTap.Count(), 0u);
  EXPECT_EQ(input->onTapRelease.Count(), 2u);
  // The hand is put into running directly because its tap subscriber was just cleared. The tap
  // that follows can then change it only through the release.
  hand.SetMovementState(HC::Core::MovementState::running);
  Tap();
  EXPECT_EQ(hand.movementState(), HC::Core::MovementState::idle);
}

TEST_F(InputTest, TouchAndReleaseSwitchThePlayersHandBetweenRunningAndIdle) {
  MakeFloor();
  tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
  hand.Initialize(true);
  UserInput::instance = input;
  user->RunGame();
  // Starting the run does not set the hand moving; that takes a touch.
  EXPECT_EQ(hand.movementState(), HC::Core::MovementState::idle);
  PointerFrame(kDown);
  EXPECT_EQ(hand.movementState(), HC::Core::MovementState::running);
  PointerFrame(kUp);
  EXPECT_EQ(hand.movementState(), HC::Core::MovementState::idle);
}

// [SECTION] Camera follower
class FollowerTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    targetObject = &engine::GameObject::Create("Target");
    follower = &engine::GameObject::Create("Camera").AddComponent<TransformFollower>();
  }
  engine::GameObject* targetObject = nullptr;
  TransformFollower* follower = nullptr;
};

TEST_F(FollowerTest, WithoutSmoothingTheFollowerSitsAtTargetPlusOffset) {
  // Zero damping makes the follower arrive within one frame, so every jump can be checked exactly.
  // A target at (1, 2, 30) puts it at (1, 7, 24).
  follower->positionSmoothDamp = 0;
  follower->positionOffset = {0, 5, -6};
  follower->SetTarget(&targetObject->transform());
  for (Vec3 p : {Vec3(0, 0, 0), Vec3(1, 2, 30), Vec3(-3, 0, 31)}) {
    targetObject->transform().SetPosition(p);
    runtime().AdvanceFrames(1, kFrame);
    EXPECT_NEAR(glm::length(follower->transform().position() - (p + Vec3(0, 5, -6))), 0, 1e-4f);
  }
}

TEST_F(FollowerTest, LocksKeepTheirAxesAndClearingTheTargetFreezesOrZeroes) {
  follower->positionSmoothDamp = 0;
  // The locked axis keeps the follower's own height of 7 while the target sits at 3; z is free and
  // goes to 10.
  follower->positionLock = TransformFollower::Y;
  follower->transform().SetPosition({0, 7, 0});
  follower->SetTarget(&targetObject->transform());
  targetObject->transform().SetPosition({0, 3, 10});
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_NEAR(follower->transform().position().y, 7, 1e-4f);
  EXPECT_NEAR(follower->transform().position().z, 10, 1e-4f);

  // Without a target the position stays put, so moving the old target to z = 50 must have no
  // effect. Rotation behaves differently, as the cases below show: it turns back to zero on the
  // axes that are not locked.
  follower->SetTarget(nullptr);
  targetObject->transform().SetPosition({0, 3, 50});
  runtime().AdvanceFrames(10, kFrame);
  EXPECT_NEAR(follower->transform().position().z, 10, 1e-4f);

  struct Case {
    TransformFollower::RotationMode mode;
    int lock;
    Vec3 expected;
  };
  const Case cases[] = {
      {TransformFollower::RotationMode::inheritMode, TransformFollower::AxisNone, {0, 0, 0}},
      {TransformFollower::RotationMode::lookAtMode, TransformFollower::AxisNone, {0, 0, 0}},
      {TransformFollower::RotationMode::inheritMode, TransformFollower::Y, {0, 40, 0}},
  };
  for (const Case& c : cases) {
    follower->ChangeRotationMode(c.mode);
    follower->rotationLock = c.lock;
    follower->transform().SetEulerAngles({20, 40, 0});
    // Rotation gets 1.5 s to settle, as it need not arrive in one frame.
    runtime().AdvanceFrames(90, kFrame);
    const engine::Quat want = engine::math::Euler(c.expected);
    EXPECT_LT(engine::math::Angle(follower->transform().rotation(), want), 0.5f);
  }
}

TEST_F(FollowerTest, SmoothFollowIsCriticallyDamped) {
  follower->positionSmoothDamp = 0.1f;
  follower->SetTarget(&targetObject->transform());
  targetObject->transform().SetPosition({0, 0, 10});
  float previous = 0;
  // Two seconds is 20 times the smoothing time, ample for the follower to come to rest. Each frame
  // is compared with the one before, so both a step back and a step past 10 would show.
  for (int i = 0; i < 120; ++i) {
    runtime().AdvanceFrames(1, kFrame);
    const float z = follower->transform().position().z;
    EXPECT_GE(z, previous - 1e-5f);  // never overshoots back
    EXPECT_LE(z, 10 + 1e-4f);
    previous = z;
  }
  EXPECT_NEAR(previous, 10, 1e-2f);
}

TEST_F(FollowerTest, SettingNoTargetStartsNoBlendAndASecondBlendReplacesTheFirst) {
  follower->SetTarget(nullptr, TransformFollower::InitialUpdateType::UpdateSmoothly);
  EXPECT_FALSE(follower->continiousAnimate.IsActive());
  follower->SetEnabled(false);  // as the finish does before its blend
  // In manual mode the goal is targetPosition, so the blend needs no target transform.
  follower->positionMode = TransformFollower::PositionMode::manualMode;
  follower->targetPosition = {0, 0, 10};
  int first = 0, second = 0;
  follower->ContiniousAnimate(0.5f, tween::Ease::Linear,
                              TransformFollower::AnimateType::Position, [&] { ++first; });
  // This stops halfway through the first blend. The 0.7 s that follow would have been enough to
  // finish it too, so a count of zero proves that replacing a blend drops its callback.
  runtime().AdvanceSeconds(0.25);
  follower->targetPosition = {0, 0, -10};
  follower->ContiniousAnimate(0.5f, tween::Ease::Linear,
                              TransformFollower::AnimateType::Position, [&] { ++second; });
  runtime().AdvanceSeconds(0.7);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_NEAR(follower->transform().position().z, -10, 1e-3f);
}

TEST_F(FollowerTest, AShakeDisplacesInTheViewPlaneAndEndsWhereItBegan) {
  follower->positionSmoothDamp = 0;
  follower->SetTarget(&targetObject->transform());
  follower->Shake(0.5f);
  float largest = 0;
  // Twenty frames take a third of a second, so every sample falls within the 0.5 s shake. The
  // largest offset is kept because a single frame may happen to lie near zero.
  for (int i = 0; i < 20; ++i) {
    runtime().AdvanceFrames(1, kFrame);
    largest = std::max(largest, glm::length(follower->shakeVector));
    EXPECT_EQ(follower->shakeVector.z, 0.0f);
  }
  EXPECT_GT(largest, 0.1f);
  runtime().AdvanceSeconds(0.5);
  EXPECT_NEAR(glm::length(follower->shakeVector), 0, 1e-5f);
}

TEST_F(FollowerTest, APresetAppliesAtOnce) {
  const tiptoe::CameraPreset preset{{0, 10, -5.5f}, {55, 0, 0}, false};
  follower->SetTarget(&targetObject->transform());
  targetObject->transform().SetPosition({0, 0, 20});
  tiptoe::ApplyCameraPreset(*follower, preset);
  EXPECT_NEAR(glm::length(follower->transform().position() - (Vec3(0, 0, 20) + preset.offset)), 0,
              1e-4f);
  EXPECT_EQ(follower->eulerOffset, preset.eulerOffset);
}

}  // namespace
