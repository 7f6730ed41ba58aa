// Platform internals shared with the platform's tests: where translated events go.
#pragma once

#include "engine/input/input.h"
#include "engine/math/math.h"

namespace engine::platform_internal {

// The receiving end of the event pump. The default forwards to engine::Input; tests install a
// recorder to check the translation without the input module's merge rules.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void BeginFrame() { Input::BeginFrame(); }
  // Pixels of the game view, origin at the top-left.
  virtual void PointerDown(Vec2 px) { Input::FeedPointerDown(px); }
  virtual void PointerUp(Vec2 px) { Input::FeedPointerUp(px); }
  virtual void PointerMove(Vec2 px) { Input::FeedPointerMove(px); }
  virtual void KeyChanged(Key key, bool down) { Input::FeedKey(key, down); }
  virtual void TextTyped(const char* utf8) { Input::FeedText(utf8); }
  virtual void ScreenChanged(int widthPx, int heightPx, float dpi) {
    Input::SetScreen(widthPx, heightPx, dpi);
  }
};

// nullptr restores the default sink.
void SetInputSink(InputSink* sink);
InputSink& CurrentInputSink();

// SDL keycode (SDL_Keycode) to our key; Key::Unknown for the rest.
Key TranslateKeycode(int sdlKeycode);

// [SECTION] X11
// Whether a window manager runs on an SDL window's X display: one that carries out fullscreen
// requests (it announces itself through _NET_SUPPORTING_WM_CHECK). Other video drivers answer
// NotX11, as does a build without X11.
enum class WindowManagerAnswer { NotX11, Absent, Runs };
WindowManagerAnswer WindowManagerRuns(void* sdlWindow);
// An SDL window's rectangle as the X server has it (SDL reports what it asked for); false
// without X11.
bool ServerWindowRect(void* sdlWindow, int& x, int& y, int& width, int& height);

}  // namespace engine::platform_internal
