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

}  // namespace engine::platform_internal
