// The platform: the game's window (or its headless stand-in), the window's events and frame
// pacing.
//
//   auto platform = engine::Platform::Create({.title = "Tiptoe"}, headless);
//   engine::FramePacer pacer;
//   while (!runtime.quitRequested()) {
//     platform->PumpEvents();          // Input::BeginFrame, then this frame's events
//     runtime.Frame(pacer.Tick());     // waits out Time::TargetFrameRate() when it is set
//     platform->Present();
//   }
//
// The window is 540x960 (the phone's 9:16 portrait) by default and resizable; the picture keeps
// 9:16 inside it (letterbox bars), and Screen, Input and the renderer all work in the pixels of
// that game view. F11 toggles fullscreen. Closing the window is Runtime::ApplicationQuit();
// minimising it or losing focus is ApplicationPause(true), coming back is ApplicationPause(false).
//
// The headless platform has no window and no events; it still reports a screen size and DPI,
// and still starts an input frame per PumpEvents, so game code cannot tell the two apart.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Runtime;

struct WindowDef {
  std::string title = "Tiptoe";
  int width = 540;  // window size in screen points (the headless screen size in pixels)
  int height = 960;
  bool resizable = true;
  bool fullscreen = false;
  bool vsync = true;
  // Keep the game view at width:height inside a resized window; false uses the whole window.
  bool keepAspect = true;
  // A window with an OpenGL 3.3 core context (false: a plain window, for event tests).
  bool openGL = true;
  // Headless only: the reported dots per inch (<= 0: the default of 160).
  float dpi = 0;
};

// A rectangle of drawable pixels, origin at the BOTTOM-left (as GL viewports are).
struct ViewRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// The largest rectangle of aspect `aspectW:aspectH` centred in a drawable of w x h pixels.
ViewRect FitAspect(int w, int h, int aspectW, int aspectH);

inline constexpr float kDefaultDpi = 160.0f;

// [SECTION] Platform
class Platform {
 public:
  // An SDL window; nullptr (logged) when no video device, window or GL context can be had.
  static std::unique_ptr<Platform> OpenWindow(const WindowDef& def = {});
  // No window: a screen of def.width x def.height pixels.
  static std::unique_ptr<Platform> CreateHeadless(const WindowDef& def = {});
  // The window, or (headless requested, or no window possible: logged) the headless platform.
  static std::unique_ptr<Platform> Create(const WindowDef& def, bool headless);

  // The live platform (the last one created that is still alive), or nullptr.
  static Platform* Current();

  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform();

  virtual bool isHeadless() const = 0;
  // Starts an input frame (Input::BeginFrame) and delivers the window's pending events: input,
  // pause, quit, resize, F11.
  virtual void PumpEvents() = 0;
  // Shows the frame drawn since the last Present (a buffer swap); nothing headless.
  virtual void Present() = 0;

  // The drawable in pixels (HiDPI-aware) and the game view inside it.
  virtual int drawableWidth() const = 0;
  virtual int drawableHeight() const = 0;
  ViewRect viewRect() const { return view_; }
  virtual float dpi() const = 0;

  virtual bool fullscreen() const = 0;
  // The desktop's fullscreen; on an X display without a window manager (which would carry the
  // request out) the window itself takes the display's bounds, and gets its own back after.
  virtual void SetFullscreen(bool on) = 0;
  virtual bool vsync() const = 0;
  virtual void SetVsync(bool on) = 0;

  // OpenGL: whether a context is current on this thread, and its function loader.
  virtual bool hasGLContext() const = 0;
  virtual void* GetGLProcAddress(const char* name) const = 0;
  // "x11", "offscreen", "headless"...
  virtual std::string driverName() const = 0;

 protected:
  Platform();
  // Recomputes the game view from the drawable and tells Input the new screen.
  void UpdateView(int drawableW, int drawableH, float dpi);

  WindowDef def_;

 private:
  ViewRect view_;
};

// [SECTION] Screen
// The game view of the current platform; 540x960 at 160 DPI when there is none.
class Screen {
 public:
  static int width();
  static int height();
  static float dpi();
  static bool fullScreen();
  static void SetFullScreen(bool on);
};

// [SECTION] Display
// Whether a window can be shown at all, asked before anything else starts: a Wayland display is
// named, an X display is named and answers, or the offscreen video driver is asked for by name.
bool DisplayAvailable();

// [SECTION] URLs
// The desktop's opener and its arguments for a web address: {"xdg-open", url}. None (logged) for
// anything but an http:// or https:// address with a host and no spaces or control characters.
std::optional<std::vector<std::string>> UrlOpenerCommand(std::string_view url);
// Starts the opener on the address in a process of its own (never through a shell) and does not
// wait for it. Headless, or without a platform, it only logs the address. False when the address
// is refused or the opener could not be started.
bool OpenUrl(std::string_view url);

// [SECTION] Network
// Whether the machine has some network reachability: a network interface other than loopback
// that is up (Linux sysfs). `sysClassNet` is for tests.
bool NetworkReachable(const std::filesystem::path& sysClassNet = "/sys/class/net");

// [SECTION] Frame pacing
// Keeps frames to Time::TargetFrameRate() (when it is > 0) by sleeping out the rest of each frame
// period, and measures the real time between frames. A late frame does not make the next ones
// shorter than a period (no catch-up bursts).
class FramePacer {
 public:
  using Clock = std::function<double()>;        // seconds, monotonic
  using Sleeper = std::function<void(double)>;  // sleeps about that many seconds

  FramePacer();  // the steady clock and a thread sleep
  FramePacer(Clock clock, Sleeper sleeper);

  // Ends a frame: waits for the target frame rate (of the live runtime, or `targetFps` in the
  // second form; <= 0 does not wait) and returns the real seconds since the previous Tick
  // (1/60 on the first call).
  double Tick();
  double Tick(int targetFps);
  // The next Tick returns 1/60 and waits for nothing, as the first does: after a loading frame,
  // whose time the game should not catch up on.
  void Restart() { last_ = -1; }

 private:
  Clock clock_;
  Sleeper sleeper_;
  double last_ = -1;
  double nextDeadline_ = 0;
};

}  // namespace engine
