// What the X server itself says about the SDL window. Kept apart: Xlib's headers define macros
// (None, Bool, Status...) that must not reach the rest of the platform.
#include "engine/platform/platform.h"
#include "engine/platform/platform_internal.h"

#include <cstdlib>
#include <string_view>

#ifdef TIPTOE_PLATFORM_X11
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace engine::platform_internal {

#ifdef TIPTOE_PLATFORM_X11

namespace {

bool X11Of(void* sdlWindow, Display*& display, Window& window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
      info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  display = info.info.x11.display;
  window = info.info.x11.window;
  return display != nullptr;
}

// A window named by a property may be long gone; Xlib's default handler would end the process.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// The window a property on `of` names, or 0.
Window WindowProperty(Display* display, Window of, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  if (XGetWindowProperty(display, of, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    named = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return named;
}

}  // namespace

WindowManagerAnswer WindowManagerRuns(void* sdlWindow) {
  Display* display = nullptr;
  Window window = 0;
  if (!X11Of(sdlWindow, display, window)) return WindowManagerAnswer::NotX11;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return WindowManagerAnswer::Absent;
  XSync(display, False);
  auto* previous = XSetErrorHandler(IgnoreXError);
  // A running manager's own window names itself; one left behind by a manager that died
  // names nothing any more.
  const Window wm = WindowProperty(display, DefaultRootWindow(display), check);
  const bool alive = wm != 0 && WindowProperty(display, wm, check) == wm;
  XSync(display, False);
  XSetErrorHandler(previous);
  return alive ? WindowManagerAnswer::Runs : WindowManagerAnswer::Absent;
}

bool ServerWindowRect(void* sdlWindow, int& x, int& y, int& width, int& height) {
  Display* display = nullptr;
  Window window = 0;
  if (!X11Of(sdlWindow, display, window)) return false;
  XWindowAttributes attributes;
  Window child = 0;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
    return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

#else

WindowManagerAnswer WindowManagerRuns(void*) {
  return WindowManagerAnswer::NotX11;
}
bool ServerWindowRect(void*, int&, int&, int&, int&) {
  return false;
}

#endif

}  // namespace engine::platform_internal

namespace engine {

bool DisplayAvailable() {
  const auto named = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver && std::string_view(driver) == "offscreen")
    return true;
  if (named("WAYLAND_DISPLAY")) return true;
  if (!named("DISPLAY")) return false;
#ifdef TIPTOE_PLATFORM_X11
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
#endif
  return true;
}

}  // namespace engine
