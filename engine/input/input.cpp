// Input: pointer merge, key state and the scripted queue.
#include "engine/input/input.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/runtime/runtime.h"
#include "engine/time/time.h"

namespace engine {

namespace {

constexpr int kDefaultWidth = 540;
constexpr int kDefaultHeight = 960;
constexpr float kDefaultDpi = 160.0f;
// Count is the last enumerator, so the key arrays grow with the enum.
constexpr size_t kKeyCount = static_cast<size_t>(Key::Count);

// byFrame picks which due value applies, frame or seconds; the other is left at zero.
struct Scripted {
  bool byFrame;
  int64_t frame;
  double seconds;
  ScriptedInputEvent event;
};

struct State {
  int width = kDefaultWidth, height = kDefaultHeight;
  float dpi = kDefaultDpi;
  bool mouseHeld = false, spaceHeld = false;
  bool pointerHeld = false, pointerDown = false, pointerUp = false;
  Vec2 mousePosition{0.0f};  // query space
  Vec2 pointerPosition{0.0f};
  // held lasts until the key is released, while down and up record transitions and are cleared by
  // BeginFrame.
  std::array<bool, kKeyCount> held{}, down{}, up{};
  int64_t frame = 0;
  std::vector<Scripted> script;
  std::string text;  // typed this frame
};

State& S() {
  static State state;
  return state;
}

Vec2 Centre() { return {S().width * 0.5f, S().height * 0.5f}; }

// Flips y using the current height: at 960, a window y of 900 becomes 60. The screen size
// therefore has to be set before events are fed.
Vec2 ToQuerySpace(Vec2 windowPx) { return {windowPx.x, static_cast<float>(S().height) - windowPx.y}; }

// The pointer is held while any source holds it; flags mark this frame's transitions.
void UpdatePointer() {
  State& s = S();
  const bool was = s.pointerHeld;
  // Only a change of the combined state raises a flag, so pressing the mouse while Space holds
  // gives no second pointerDown. Flags are set here but never cleared, which lets a press and
  // release in one frame show both.
  s.pointerHeld = s.mouseHeld || s.spaceHeld;
  if (!was && s.pointerHeld) s.pointerDown = true;
  if (was && !s.pointerHeld) s.pointerUp = true;
}

size_t KeyIndex(Key key) {
  const auto i = static_cast<size_t>(key);
  // Out-of-range keys share slot 0 with Unknown. KeyEvent never writes that slot, so queries for
  // them read false.
  return i < kKeyCount ? i : 0;
}

// [SECTION] Events in query space
void PointerDown(Vec2 p) {
  State& s = S();
  s.mousePosition = p;
  s.pointerPosition = p;
  if (s.mouseHeld) return;  // a repeated down only moves the pointer
  // The source flag must change before UpdatePointer, which compares the old combined state with
  // the new one.
  s.mouseHeld = true;
  UpdatePointer();
}

void PointerUp(Vec2 p) {
  State& s = S();
  s.mousePosition = p;
  if (!s.mouseHeld) return;
  s.mouseHeld = false;
  // If Space still holds, the pointer returns to the centre and stays held, with no pointerUp.
  s.pointerPosition = s.spaceHeld ? Centre() : p;
  UpdatePointer();
}

void PointerMove(Vec2 p) {
  State& s = S();
  s.mousePosition = p;
  // While only Space holds the pointer, hovering does not drag the touch.
  if (s.mouseHeld || !s.spaceHeld) s.pointerPosition = p;
}

void KeyEvent(Key key, bool isDown) {
  State& s = S();
  const size_t i = KeyIndex(key);
  if (i == 0) return;
  if (s.held[i] == isDown) return;  // key repeat, or a release never pressed
  s.held[i] = isDown;
  (isDown ? s.down : s.up)[i] = true;
  if (key != Key::Space) return;
  s.spaceHeld = isDown;
  // A mouse that already holds the pointer keeps its position when Space joins in.
  if (isDown && !s.mouseHeld) s.pointerPosition = Centre();
  UpdatePointer();
}

// Scripted positions are already in query space, so they go directly to the pointer functions
// without the y flip.
void Apply(const ScriptedInputEvent& e) {
  using Kind = ScriptedInputEvent::Kind;
  switch (e.kind) {
    case Kind::PointerDown: PointerDown(e.position); break;
    case Kind::PointerUp: PointerUp(e.position); break;
    case Kind::PointerMove: PointerMove(e.position); break;
    case Kind::KeyDown: KeyEvent(e.key, true); break;
    case Kind::KeyUp: KeyEvent(e.key, false); break;
  }
}

// One bad coordinate drops the whole fed event, so NaN from the platform never reaches the pointer
// position.
bool Finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// [SECTION] Frame
void Input::BeginFrame() {
  State& s = S();
  // Clearing comes before the scripted events are applied, or their flags would be wiped in the
  // same frame. Held states carry over.
  s.pointerDown = s.pointerUp = false;
  s.down.fill(false);
  s.up.fill(false);
  s.text.clear();
  // Counted before the due test, so an event scripted for frame 1 applies in the first BeginFrame.
  ++s.frame;
  const bool haveClock = Runtime::Exists();
  const double now = haveClock ? Time::UnscaledTime() : 0.0;
  // Applying may queue more events (a test hook); take the due ones out first.
  std::vector<Scripted> due;
  // Splits the queue in one pass: at frame 3, events for frames 2 and 3 move to due and one for
  // frame 5 stays. Timed events stay while there is no clock.
  std::erase_if(s.script, [&](const Scripted& e) {
    const bool isDue = e.byFrame ? e.frame <= s.frame : (haveClock && e.seconds <= now);
    if (isDue) due.push_back(e);
    return isDue;
  });
  for (const Scripted& e : due) Apply(e.event);
}

// [SECTION] Feed
void Input::FeedPointerDown(Vec2 px) {
  if (Finite(px)) PointerDown(ToQuerySpace(px));
}
void Input::FeedPointerUp(Vec2 px) {
  if (Finite(px)) PointerUp(ToQuerySpace(px));
}
void Input::FeedPointerMove(Vec2 px) {
  if (Finite(px)) PointerMove(ToQuerySpace(px));
}
void Input::FeedKey(Key key, bool down) { KeyEvent(key, down); }

void Input::SetScreen(int widthPx, int heightPx, float dpi) {
  State& s = S();
  // A minimised window reports 0×0; keep the last real size.
  if (widthPx > 0 && heightPx > 0) {
    s.width = widthPx;
    s.height = heightPx;
  }
  // The dpi is updated even when the size was rejected; zero, negative and non-finite values
  // become 160.
  s.dpi = (std::isfinite(dpi) && dpi > 0) ? dpi : kDefaultDpi;
  // The centre moves with the size, so a pointer held by Space alone must follow: going from
  // 540×960 to 1080×1920 shifts it from (270, 480) to (540, 960).
  if (s.spaceHeld && !s.mouseHeld) s.pointerPosition = Centre();
}

// [SECTION] Queries
bool Input::GetPointerDown() { return S().pointerDown; }
bool Input::GetPointer() { return S().pointerHeld; }
bool Input::GetPointerUp() { return S().pointerUp; }
Vec2 Input::PointerPosition() { return S().pointerPosition; }

bool Input::GetKeyDown(Key key) { return S().down[KeyIndex(key)]; }
bool Input::GetKey(Key key) { return S().held[KeyIndex(key)]; }
bool Input::GetKeyUp(Key key) { return S().up[KeyIndex(key)]; }

int Input::ScreenWidth() { return S().width; }
int Input::ScreenHeight() { return S().height; }
float Input::Dpi() { return S().dpi; }
int64_t Input::FrameIndex() { return S().frame; }

// [SECTION] Script
void Input::ScriptAtFrame(int64_t frame, const ScriptedInputEvent& event) {
  S().script.push_back({true, frame, 0.0, event});
}
void Input::ScriptAtTime(double seconds, const ScriptedInputEvent& event) {
  S().script.push_back({false, 0, seconds, event});
}
size_t Input::PendingScriptedEvents() { return S().script.size(); }
void Input::ClearScript() { S().script.clear(); }

// Replaces the whole state, so pending script events and typed text go too.
void Input::Reset() { S() = State{}; }

// Appends, because several text events can arrive in one frame.
void Input::FeedText(std::string_view utf8) { S().text.append(utf8); }

// The reference is to the live buffer, which the next FeedText or BeginFrame changes; copy it to
// keep the text.
const std::string& Input::TextThisFrame() { return S().text; }

// [SECTION] Key names
std::string_view KeyName(Key key) {
  // The order must match the Key enum, since the key's value is the index. A name too many fails
  // to compile, but one too few leaves an empty entry at the end.
  static constexpr std::array<std::string_view, kKeyCount> kNames = {
      "Unknown",
      "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
      "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
      "Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
      "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
      "Space", "Enter", "Escape", "Backspace", "Tab",
      "Left", "Right", "Up", "Down",
      "LeftShift", "RightShift", "LeftControl", "RightControl", "LeftAlt", "RightAlt",
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  };
  return kNames[KeyIndex(key)];
}

}  // namespace engine
