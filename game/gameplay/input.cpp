// UserInput: the single pointer turned into the seven gameplay input modes.
#include <algorithm>
#include <cmath>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

#if defined(TIPTOE_GAMEPLAY_HAS_UI) && __has_include("engine/ui/ui.h")
#include "engine/ui/ui.h"
// Set only when the build asks for the UI and its header is found; otherwise PointerOverUi has
// just its callback to go by.
#define TIPTOE_GAMEPLAY_UI_QUERY 1
#endif

namespace HC::Core {

namespace {

engine::Vec2 ClampLength(engine::Vec2 v, float maxLength) {
  const float len = glm::length(v);
  // Only ever shortens, keeping the direction: (3, 4) with a limit of 1 becomes (0.6, 0.8).
  if (len > maxLength && len > 0) return v * (maxLength / len);
  return v;
}

engine::Camera* InputCamera() {
  if (tiptoe::CameraManager* cams = tiptoe::CameraManager::instance.Get())
    if (engine::Camera* cam = cams->mainCamera.Get()) return cam;
  return engine::Camera::main();
}

}  // namespace

float UserInput::DPICoeff() {
  const float dpi = engine::Input::Dpi();
  // Scales pixels to a 400 dpi screen so that equal finger travel counts alike: 100 pixels at 200
  // dpi become 200. A density of zero or less leaves pixels unscaled.
  return dpi > 0 ? 400.0f / dpi : 1.0f;
}

bool UserInput::PointerOverUi() {
  const engine::Vec2 p = engine::Input::PointerPosition();
  // A callback that is set decides alone; the engine's UI is then not asked.
  if (pointerOverUi) return pointerOverUi(p);
#ifdef TIPTOE_GAMEPLAY_UI_QUERY
  return engine::ui::EventSystem::IsPointerOverUI(p);
#else
  return false;
#endif
}

void UserInput::ClearAllEvents() {
  onSwipe.Clear();
  onTapPosition.Clear();
  onTap.Clear();
  onJoystick.Clear();
  onHoverTouch.Clear();
}

void UserInput::ProcessInput() {
  const User* user = User::instance.Get();
  if (!user || !user->gameIsRunning()) return;
  using engine::Input;
  if (doubleFirstActivate && !activateInput) {
    // The release that ends the first press only arms the input. The return hides it from the
    // modes below, which start on a later frame.
    if (Input::GetPointerUp()) activateInput = true;
    return;
  }
  const bool down = Input::GetPointerDown();
  const bool held = Input::GetPointer();
  const bool up = Input::GetPointerUp();
  const engine::Vec2 pointer = Input::PointerPosition();

  if (HideTutorialOnClick && up) {
    if (const auto& hide = tiptoe::Hooks().hideTutorialHints) hide();
  }

  if (!onTapPosition.Empty() && down && !PointerOverUi()) {
    if (engine::Camera* cam = InputCamera()) {
      const engine::Ray ray = cam->ScreenPointToRay(pointer);
      engine::RaycastHit hit;
      // A nonzero radius sweeps a sphere, so a near miss still hits; zero casts a thin ray. A cast
      // that finds nothing on inputLayerMask raises no event.
      const bool found =
          TapAutoTargetRadius != 0
              ? engine::Physics::SphereCast(ray.origin, TapAutoTargetRadius, ray.direction, &hit,
                                            engine::Physics::kUnlimited, inputLayerMask)
              : engine::Physics::Raycast(ray.origin, ray.direction, &hit,
                                         engine::Physics::kUnlimited, inputLayerMask);
      if (found) onTapPosition.Raise(hit.point);
    }
  }
  // The UI test comes first, as the tap and hold filters are the costly part.
  if (!onTap.Empty() && !PointerOverUi() && down) onTap.Raise();
  if (!onTapHold.Empty() && held && !PointerOverUi()) onTapHold.Raise();
  // There is no UI test here, so a press that slid onto the UI still gets its release.
  if (!onTapRelease.Empty() && up) onTapRelease.Raise();

  if (!onSwipe.Empty()) {
    if (down) {
      swipeLastInputPosition = pointer;
      touchTime = engine::Time::TimeSinceLevelLoad();
    }
    // A swipe is judged once, on release: it must be quick and go more than kSwipePixels sideways.
    // True means to the right; vertical travel is ignored.
    if (up && engine::Time::TimeSinceLevelLoad() - touchTime < kSwipeSeconds) {
      if (swipeLastInputPosition.x < pointer.x - kSwipePixels) onSwipe.Raise(true);
      if (swipeLastInputPosition.x > pointer.x + kSwipePixels) onSwipe.Raise(false);
    }
  }

  if (!onJoystick.Empty()) {
    if (down) joystickLastInputPosition = pointer;
    const float dt = engine::Time::DeltaTime();
    if (held) {
      // The anchor stays where the press began, so the vector grows with the drag up to length 1.
      // At 400 dpi and joystickSens 200, a 100 pixel drag gives 0.5. The lower bound on
      // joystickSens prevents a division by zero.
      engine::Vec2 v = ClampLength(
          (pointer - joystickLastInputPosition) * DPICoeff() / std::max(joystickSens, 1e-6f),
          1.0f);
      if (joystickDamping > 0) {
        // joystickRef carries the smoothing velocity between frames and is shared with the release
        // branch, so letting go continues the motion without a jump.
        joystickDamped = engine::math::SmoothDamp(joystickDamped, engine::Vec3(v, 0), joystickRef,
                                                  joystickDamping, dt);
        v = engine::Vec2(joystickDamped.x, joystickDamped.y);
      }
      onJoystick.Raise(true, v);
    } else if (joystickDamping > 0) {
      joystickDamped = engine::math::SmoothDamp(joystickDamped, engine::Vec3(0.0f), joystickRef,
                                                joystickDamping, dt);
      onJoystick.Raise(false, engine::Vec2(joystickDamped.x, joystickDamped.y));
      // Ends the long tail of the damping once the length is below 0.1 (0.01 squared). Listeners
      // have already been given this frame's value.
      if (glm::dot(joystickDamped, joystickDamped) < 0.01f) joystickDamped = engine::Vec3(0.0f);
    } else {
      onJoystick.Raise(false, engine::Vec2(0.0f));
    }
  }

  if (!onHoverTouch.Empty()) {
    if (down) hoverLastInputPosition = pointer;
    if (held) {
      const engine::Vec2 d = ClampLength((pointer - hoverLastInputPosition) * DPICoeff(),
                                         HoverTouchMaximumMagnitude);
      onHoverTouch.Raise(true, d);
      // Moving the anchor each held frame makes this a per-frame delta, unlike the joystick's
      // offset from the press.
      hoverLastInputPosition = pointer;
    } else {
      onHoverTouch.Raise(false, engine::Vec2(0.0f));
    }
  }
}

void UserInput::VisitFields(engine::FieldVisitor& v) {
  v.Field("doubleFirstActivate", doubleFirstActivate);
  v.Field("HideTutorialOnClick", HideTutorialOnClick);
  v.Field("TapAutoTargetRadius", TapAutoTargetRadius);
  v.Field("joystickDamping", joystickDamping);
  v.Field("joystickSens", joystickSens);
  v.Field("HoverTouchMaximumMagnitude", HoverTouchMaximumMagnitude);
  // The mask is visited as a signed int; the casts both ways keep every bit.
  int mask = static_cast<int>(inputLayerMask);
  v.Field("inputLayerMask", mask);
  inputLayerMask = static_cast<uint32_t>(mask);
}

void UserInput::Awake() { instance = this; }

void UserInput::OnDestroy() {
  // A newer UserInput may have taken the slot in its Awake, and it must survive the end of this
  // one.
  if (instance.Get() == this) instance = nullptr;
}

}  // namespace HC::Core
