// Engine input: the player's pointer and keys as a static state, fed by plain calls from the
// platform's event pump (or by scripted input), read by game code.
//
// Frame contract: the platform calls Input::BeginFrame() once per frame, then feeds that frame's
// events; game code reads the queries during the frame. "Down"/"Up" flags stay true from the
// event until the next BeginFrame. A press and release within one frame report both flags.
//
// Coordinates: the Feed* functions take pixels as the platform reports them, origin at the
// TOP-left, y growing downwards, in the same pixel space as SetScreen's size (scale window
// coordinates to drawable pixels first on high-DPI screens; touch fingers: normalised × size). Every query (and scripted pointer events) uses pixels with
// the origin at the BOTTOM-left, y growing upwards (y = screenHeight - windowY), which is what
// the UI maths expects.
//
// The primary pointer merges the left mouse button / first touch finger (fed as pointer
// events) and the Space key (held = touching the middle of the screen). It is held while either
// source holds it: it goes down when the first source presses and up when the last one
// releases. While held, its position is the mouse's when the mouse holds it, else the centre.
// Hovering the mouse while only Space holds does not move the pointer.
//
// Rumble: engine::RumbleDevice is the device side of gamepad haptics; GamepadRumble drives the
// first game controller through the platform, NullRumbleDevice records calls for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"

namespace engine {

// [SECTION] Keys
enum class Key : uint16_t {
  Unknown = 0,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Space, Enter, Escape, Backspace, Tab,
  Left, Right, Up, Down,
  LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Count
};

// "Space", "Q", "F11", "Digit3"...; "Unknown" for anything out of range.
std::string_view KeyName(Key key);

// [SECTION] Scripted input
// One event for the scripted queue. Pointer positions are in query space (origin bottom-left).
struct ScriptedInputEvent {
  enum class Kind : uint8_t { PointerDown, PointerUp, PointerMove, KeyDown, KeyUp };
  Kind kind = Kind::PointerDown;
  Vec2 position{0.0f};
  Key key = Key::Unknown;
};

// [SECTION] Input
class Input {
 public:
  // Starts an input frame: clears the this-frame flags, then applies the scripted events due.
  static void BeginFrame();

  // Platform feed, window pixels with the origin at the top-left (see the file comment).
  static void FeedPointerDown(Vec2 px);
  static void FeedPointerUp(Vec2 px);
  static void FeedPointerMove(Vec2 px);
  static void FeedKey(Key key, bool down);
  // Text the player typed (UTF-8), as the platform's text events deliver it.
  static void FeedText(std::string_view utf8);
  // The drawable size in pixels and the screen's dots per inch (<= 0: unknown).
  static void SetScreen(int widthPx, int heightPx, float dpi);

  // The primary pointer (mouse / first finger / Space), see the merge rule above.
  static bool GetPointerDown();  // went down this frame
  static bool GetPointer();      // held now
  static bool GetPointerUp();    // went up this frame
  // Pixels, origin at the BOTTOM-left, y up.
  static Vec2 PointerPosition();

  static bool GetKeyDown(Key key);
  static bool GetKey(Key key);
  static bool GetKeyUp(Key key);
  // Everything typed since this frame's BeginFrame, in order.
  static const std::string& TextThisFrame();

  static int ScreenWidth();   // 540 until SetScreen
  static int ScreenHeight();  // 960 until SetScreen
  static float Dpi();         // 160 when the platform reports none

  // How many times BeginFrame ran since the last Reset; the first frame is 1.
  static int64_t FrameIndex();

  // Scripted input for tests and the autopilot. The event applies in the BeginFrame whose
  // FrameIndex() reaches `frame` (a frame already past applies at the next BeginFrame).
  static void ScriptAtFrame(int64_t frame, const ScriptedInputEvent& event);
  // Applies in the first BeginFrame at which the live runtime's unscaled time is >= `seconds`
  // (waits while no runtime exists). Events due together apply in the order they were queued.
  static void ScriptAtTime(double seconds, const ScriptedInputEvent& event);
  static size_t PendingScriptedEvents();
  static void ClearScript();

  // Back to the start state (nothing held, default screen, empty script, frame 0).
  static void Reset();
};

// [SECTION] Rumble
class RumbleDevice {
 public:
  virtual ~RumbleDevice() = default;
  // Strengths 0..1 (clamped) for the low- and high-frequency motors, for `durationMs`.
  // Returns false when no device took the request (no controller is not an error).
  virtual bool Rumble(float lowFrequency, float highFrequency, uint32_t durationMs) = 0;
  virtual void Stop() = 0;
  virtual bool Available() const = 0;
};

// Records every call; Available() answers what the test set.
class NullRumbleDevice final : public RumbleDevice {
 public:
  struct Call {
    float lowFrequency = 0, highFrequency = 0;
    uint32_t durationMs = 0;
    bool stop = false;  // a Stop() call
  };
  bool Rumble(float lowFrequency, float highFrequency, uint32_t durationMs) override;
  void Stop() override;
  bool Available() const override { return available; }

  std::vector<Call> calls;
  bool available = false;
};

// The first game controller; none present is fine and silent. A controller plugged in later is
// picked up by the next Rumble call (the platform's event pump keeps the device list fresh).
class GamepadRumble final : public RumbleDevice {
 public:
  GamepadRumble();
  ~GamepadRumble() override;
  GamepadRumble(const GamepadRumble&) = delete;
  GamepadRumble& operator=(const GamepadRumble&) = delete;

  bool Rumble(float lowFrequency, float highFrequency, uint32_t durationMs) override;
  void Stop() override;
  bool Available() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
