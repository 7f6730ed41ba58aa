// The SDL window: GL context, event translation, fullscreen and vsync.
#include <SDL.h>

#include <algorithm>
#include <string>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/platform/platform_internal.h"
#include "engine/runtime/runtime.h"

namespace engine {

namespace platform_internal {

// Opens an SDL window, with an OpenGL context if asked, and turns SDL's event queue into calls on
// the current input sink and the Runtime. OpenWindow runs Open and then Init, and a platform is
// handed out only when both succeed. Each PumpEvents call starts an input frame, then drains the
// queue through Handle, which converts pointer positions, follows window state and passes on pause
// and quit. The conversions use sizes cached by RefreshSize, so it must run after each size
// change.
Key TranslateKeycode(int sdlKeycode) {
  const SDL_Keycode k = sdlKeycode;
  // SDL letter and digit keycodes are their ASCII codes, so an offset is enough: SDLK_c - SDLK_a
  // is 2, which gives Key::A + 2. This needs the Key enumerators to stay contiguous and in the
  // same order.
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) {
    return static_cast<Key>(static_cast<int>(Key::Digit0) + (k - SDLK_0));
  }
  // SDL numbers F1 to F12 in one run; F13 and up lie elsewhere and end as Key::Unknown.
  if (k >= SDLK_F1 && k <= SDLK_F12) {
    return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
  }
  switch (k) {
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Enter;
    case SDLK_ESCAPE:
      return Key::Escape;
    case SDLK_BACKSPACE:
      return Key::Backspace;
    case SDLK_TAB:
      return Key::Tab;
    case SDLK_LEFT:
      return Key::Left;
    case SDLK_RIGHT:
      return Key::Right;
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_LSHIFT:
      return Key::LeftShift;
    case SDLK_RSHIFT:
      return Key::RightShift;
    case SDLK_LCTRL:
      return Key::LeftControl;
    case SDLK_RCTRL:
      return Key::RightControl;
    case SDLK_LALT:
      return Key::LeftAlt;
    case SDLK_RALT:
      return Key::RightAlt;
    default:
      return Key::Unknown;
  }
}

}  // namespace platform_internal

namespace {

using platform_internal::CurrentInputSink;

// Both bounds are inclusive. A reported 96 is kept, 0 becomes kDefaultDpi, and so does NaN because
// it fails both comparisons.
float SaneDpi(float reported) {
  // Virtual displays report anything from 0 to nonsense; keep what a real screen could be.
  return (reported >= 20.0f && reported <= 2000.0f) ? reported : kDefaultDpi;
}

class SdlPlatform final : public Platform {
 public:
  // Also runs after an Init that stopped halfway, hence the null checks. The order matters: the
  // context goes before its window, and the window before the video subsystem.
  ~SdlPlatform() override {
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  static std::unique_ptr<Platform> Open(const WindowDef& def) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      Log(std::string("PLATFORM: no video device: ") + SDL_GetError());
      return nullptr;
    }
    // Created only after SDL_InitSubSystem has succeeded, so the destructor's SDL_QuitSubSystem
    // always pairs with one successful init.
    std::unique_ptr<SdlPlatform> p(new SdlPlatform());
    p->def_ = def;
    // Zero or negative sizes become 1, so a request for 0 x -5 opens as 1 x 1.
    p->def_.width = std::max(def.width, 1);
    p->def_.height = std::max(def.height, 1);
    if (!p->Init()) return nullptr;  // the destructor releases what was made
    return p;
  }

  bool isHeadless() const override { return false; }

  void PumpEvents() override {
    // Must come before the loop, so that the events drained below belong to the new frame.
    CurrentInputSink().BeginFrame();
    SDL_Event e;
    while (SDL_PollEvent(&e)) Handle(e);
  }

  void Present() override {
    if (gl_) SDL_GL_SwapWindow(window_);
  }

  int drawableWidth() const override { return drawableW_; }
  int drawableHeight() const override { return drawableH_; }
  float dpi() const override { return dpi_; }

  bool fullscreen() const override { return fullscreen_; }
  void SetFullscreen(bool on) override {
    if (on == fullscreen_) return;
    if (on) {
      SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
      // Nobody carries out a desktop fullscreen request without a window manager, while SDL
      // takes it as done and reports the display's size for a window that kept its own. The
      // window covers the display itself then.
      if (platform_internal::WindowManagerRuns(window_) ==
          platform_internal::WindowManagerAnswer::Absent) {
        CoverDisplay();
        return;
      }
    } else if (coversDisplay_) {
      SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
      SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
      SDL_SetWindowBordered(window_, SDL_TRUE);
      coversDisplay_ = false;
      fullscreen_ = false;
      RefreshSize();
      return;
    }
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
      Log(std::string("PLATFORM: fullscreen switch refused: ") + SDL_GetError());
      return;
    }
    fullscreen_ = on;
    RefreshSize();
  }

  bool vsync() const override { return vsync_; }
  void SetVsync(bool on) override {
    if (!gl_) {
      vsync_ = on;
      return;
    }
    // The swap interval applies to the current context, which is why Init makes gl_ current before
    // it calls this.
    if (SDL_GL_SetSwapInterval(on ? 1 : 0) != 0) {
      // Without swap control (Xvfb) there is no vsync to turn off either.
      if (on) Log(std::string("PLATFORM: vsync refused: ") + SDL_GetError());
      // After a refusal, report what is really in force; any nonzero interval counts as vsync on.
      vsync_ = SDL_GL_GetSwapInterval() != 0;
      return;
    }
    vsync_ = on;
  }

  // SDL tracks the current context per thread, so this is false on a thread where gl_ is not
  // current, even though the context exists.
  bool hasGLContext() const override { return gl_ != nullptr && SDL_GL_GetCurrentContext() == gl_; }
  void* GetGLProcAddress(const char* name) const override { return SDL_GL_GetProcAddress(name); }
  std::string driverName() const override {
    const char* d = SDL_GetCurrentVideoDriver();
    return d ? d : "";
  }

 private:
  SdlPlatform() = default;

  bool Init() {
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    if (def_.resizable) flags |= SDL_WINDOW_RESIZABLE;
    // Fullscreen from the start goes through SetFullscreen below, which knows what to do
    // without a window manager.
    if (def_.openGL) {
      flags |= SDL_WINDOW_OPENGL;
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
      SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
      SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
      SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    }
    window_ = SDL_CreateWindow(def_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               def_.width, def_.height, flags);
    if (!window_) {
      Log(std::string("PLATFORM: the window could not be created: ") + SDL_GetError());
      return false;
    }
    windowId_ = SDL_GetWindowID(window_);
    if (def_.openGL) {
      gl_ = SDL_GL_CreateContext(window_);
      if (!gl_) {
        Log(std::string("PLATFORM: no OpenGL 3.3 core context: ") + SDL_GetError());
        return false;
      }
      SDL_GL_MakeCurrent(window_, gl_);
      SetVsync(def_.vsync);
    } else {
      vsync_ = def_.vsync;
    }
    float ddpi = 0;
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0 || SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) != 0) ddpi = 0;
    dpi_ = SaneDpi(ddpi);
    RefreshSize();
    if (def_.fullscreen) SetFullscreen(true);
    Log("PLATFORM: window " + std::to_string(drawableW_) + "x" + std::to_string(drawableH_) +
        " on " + driverName() + (gl_ ? ", OpenGL context" : ""));
    return true;
  }

  void CoverDisplay() {
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect bounds{};
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 ||
        bounds.h <= 0) {
      Log(std::string("PLATFORM: no display bounds for fullscreen: ") + SDL_GetError());
      return;
    }
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, bounds.w, bounds.h);
    coversDisplay_ = true;
    fullscreen_ = true;
    RefreshSize();
  }

  // On a high-DPI screen the GL drawable can have more pixels than the window has points, so both
  // sizes are kept. Without a context they are taken as equal.
  void RefreshSize() {
    SDL_GetWindowSize(window_, &windowW_, &windowH_);
    if (gl_) {
      SDL_GL_GetDrawableSize(window_, &drawableW_, &drawableH_);
    } else {
      drawableW_ = windowW_;
      drawableH_ = windowH_;
    }
    UpdateView(drawableW_, drawableH_, dpi_);
  }

  // Window points (mouse) to game-view pixels, origin at the view's top-left.
  Vec2 PointsToView(float x, float y) const {
    // With a window 800 points wide and a drawable of 1600 pixels the scale is 2, so x = 100
    // becomes pixel 200. The check for zero avoids dividing by an empty size.
    const float sx = windowW_ > 0 ? static_cast<float>(drawableW_) / windowW_ : 1.0f;
    const float sy = windowH_ > 0 ? static_cast<float>(drawableH_) / windowH_ : 1.0f;
    return DrawableToView(x * sx, y * sy);
  }
  Vec2 DrawableToView(float x, float y) const {
    const ViewRect v = viewRect();
    // The view rectangle counts y from the bottom, while SDL counts from the top. With a drawable
    // 1000 high and a view at y 100 with height 700, top is 200, so drawable y 250 is view y 50.
    // Nothing is clamped: points outside the view come out negative or past its size.
    const float top = static_cast<float>(drawableH_ - (v.y + v.height));
    return {x - static_cast<float>(v.x), y - top};
  }

  void Handle(const SDL_Event& e) {
    auto& sink = CurrentInputSink();
    switch (e.type) {
      case SDL_QUIT:
        DeliverQuit();
        break;
      case SDL_APP_WILLENTERBACKGROUND:
        minimized_ = true;
        UpdatePause();
        break;
      case SDL_APP_DIDENTERFOREGROUND:
        minimized_ = false;
        UpdatePause();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.windowID == windowId_) HandleWindow(e.window.event);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // Auto-repeat is dropped, so a held key gives the sink one down and one up.
        if (e.key.repeat) break;
        const bool down = e.type == SDL_KEYDOWN;
        // F11 toggles fullscreen and is still passed to the sink as an ordinary key below.
        if (down && e.key.keysym.sym == SDLK_F11) SetFullscreen(!fullscreen_);
        const Key key = platform_internal::TranslateKeycode(e.key.keysym.sym);
        if (key != Key::Unknown) sink.KeyChanged(key, down);
        break;
      }
      case SDL_TEXTINPUT:
        sink.TextTyped(e.text.text);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        // Touches also arrive as mouse events; the finger events below carry them.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          sink.PointerDown(
              PointsToView(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
        } else {
          sink.PointerUp(
              PointsToView(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
        }
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        sink.PointerMove(
            PointsToView(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)));
        break;
      case SDL_FINGERDOWN:
        // While one finger is held, others are ignored entirely. If finger 7 is down and finger 8
        // joins, the motion and release of 8 fail the id checks below; after 7 lifts, only a new
        // touch becomes the pointer.
        if (fingerActive_) break;  // only the first finger is the pointer
        fingerActive_ = true;
        finger_ = e.tfinger.fingerId;
        sink.PointerDown(FingerToView(e.tfinger.x, e.tfinger.y));
        break;
      case SDL_FINGERMOTION:
        if (fingerActive_ && e.tfinger.fingerId == finger_) {
          sink.PointerMove(FingerToView(e.tfinger.x, e.tfinger.y));
        }
        break;
      case SDL_FINGERUP:
        if (fingerActive_ && e.tfinger.fingerId == finger_) {
          fingerActive_ = false;
          sink.PointerUp(FingerToView(e.tfinger.x, e.tfinger.y));
        }
        break;
      default:
        break;
    }
  }

  // Scales straight to drawable pixels, with no step through window points: 0.5 across a drawable
  // of 1600 is pixel 800.
  Vec2 FingerToView(float nx, float ny) const {
    // Finger coordinates are normalised to the window.
    return DrawableToView(nx * static_cast<float>(drawableW_), ny * static_cast<float>(drawableH_));
  }

  void HandleWindow(Uint8 event) {
    switch (event) {
      case SDL_WINDOWEVENT_CLOSE:
        DeliverQuit();
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_HIDDEN:
        minimized_ = true;
        UpdatePause();
        break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MAXIMIZED:
      case SDL_WINDOWEVENT_SHOWN:
        minimized_ = false;
        UpdatePause();
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        focused_ = false;
        UpdatePause();
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        focused_ = true;
        UpdatePause();
        break;
      // SDL can send both events for one resize; the second call just reads the sizes again.
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESIZED:
        RefreshSize();
        break;
      default:
        break;
    }
  }

  // Minimised and unfocused usually come together; the game sees one pause and one resume.
  void UpdatePause() {
    // Minimising sets paused and delivers it; the focus loss that follows changes nothing and
    // returns. Restoring without focus still counts as paused, so the resume comes only once focus
    // is back too.
    const bool paused = minimized_ || !focused_;
    if (paused == pauseDelivered_) return;
    pauseDelivered_ = paused;
    if (Runtime::Exists()) Runtime::Current().ApplicationPause(paused);
  }

  // The window's close button and SDL's quit event both arrive for one close.
  void DeliverQuit() {
    if (quitDelivered_) return;
    // Set before the call, so a quit event handled while ApplicationQuit runs would not deliver it
    // twice.
    quitDelivered_ = true;
    if (Runtime::Exists()) Runtime::Current().ApplicationQuit();
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  Uint32 windowId_ = 0;
  int windowW_ = 0, windowH_ = 0, drawableW_ = 0, drawableH_ = 0;
  float dpi_ = kDefaultDpi;
  bool fullscreen_ = false;
  bool coversDisplay_ = false;  // fullscreen by our own sizing, not the window manager's
  struct {
    int x = 0, y = 0, w = 0, h = 0;
  } windowed_;                  // where the window was before fullscreen
  bool vsync_ = false;
  bool minimized_ = false;
  // Starts true so that a window which has had no focus event yet is not treated as paused.
  bool focused_ = true;
  bool pauseDelivered_ = false;
  bool quitDelivered_ = false;
  bool fingerActive_ = false;
  // Meaningful only while fingerActive_ is true.
  SDL_FingerID finger_ = 0;
};

}  // namespace

// Returns null when the video subsystem, the window or a requested context cannot be had; the
// reason is logged by then.
std::unique_ptr<Platform> Platform::OpenWindow(const WindowDef& def) {
  return SdlPlatform::Open(def);
}

}  // namespace engine
