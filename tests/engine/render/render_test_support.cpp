#include "render_test_support.h"

#include "support/xvfb.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#ifdef TIPTOE_LSAN_SUPPRESSIONS
// Mesa and the desktop libraries keep some allocations until exit; see render_lsan.supp.
extern "C" __attribute__((used)) const char* __lsan_default_options() {
  return "suppressions=" TIPTOE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
#endif

namespace {
// The GL libraries are loaded and unloaded at run time. Pinning them keeps their code mapped at
// exit, so that the leak report can name (and the suppressions match) the library a leak is in.
[[maybe_unused]] const bool kPinned = [] {
  // A library that is not installed makes dlopen return null, which is ignored, so the list may
  // name more than one machine has.
  for (const char* lib :
       {"libGL.so.1", "libGLX.so.0", "libGLX_mesa.so.0", "libEGL.so.1", "libEGL_mesa.so.0",
        "libGLdispatch.so.0", "libglapi.so.0", "swrast_dri.so", "libLLVM-15.so.1"}) {
    dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
  }
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  return true;
}();
}  // namespace

namespace rendertest {

namespace {

testsupport::Xvfb& Server() {
  static testsupport::Xvfb server;
  return server;
}

}  // namespace

std::string EnsureDisplay() {
  static const std::string how = []() -> std::string {
    if (const char* d = std::getenv("SDL_VIDEODRIVER"); d && *d)
      return std::string("SDL_VIDEODRIVER=") + d;
    if (const char* d = std::getenv("DISPLAY"); d && *d) return std::string("DISPLAY=") + d;
    if (Server().Start(720, 1280)) {
      setenv("DISPLAY", Server().display().c_str(), 1);
      return "Xvfb on " + Server().display();
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return "SDL offscreen (no Xvfb)";
  }();
  return how;
}

void GlWorld::SetUp() {
  display = EnsureDisplay();
  engine::RenderSettings::Reset();
  engine::Ui2D::Clear();
  const engine::WindowDef def{.vsync = false};
  platform = engine::Platform::OpenWindow(def);
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // If the driver was already offscreen, a second attempt would only repeat the failure. The
  // variable stays set, so later windows in this process start with offscreen.
  if (!platform && !(driver && std::strcmp(driver, "offscreen") == 0)) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    display += ", then SDL offscreen";
    platform = engine::Platform::OpenWindow(def);
  }
  if (!platform) {
    // Skipping returns from SetUp with both pointers null, which the resets in TearDown accept.
    GTEST_SKIP() << "no display server could be started (tried " << display
                 << "); the GL tests need Xvfb (xvfb, xauth) or EGL (libegl-dev) with Mesa "
                    "(libgl1-mesa-dri)";
  }
  graphics = engine::Graphics::Create(*platform);
  ASSERT_FALSE(graphics->isNull()) << "a GL context exists but the OpenGL renderer did not start";
}

void GlWorld::TearDown() {
  graphics.reset();
  platform.reset();
  engine::RenderSettings::Reset();
}

engine::Camera& GlWorld::MakeCamera(engine::Vec3 position) {
  engine::GameObject& go = engine::GameObject::Create("Camera");
  go.transform().SetPosition(position);
  return go.AddComponent<engine::Camera>();
}

engine::Image GlWorld::Draw() {
  graphics->RenderFrame();
  // Read before Present, because a back buffer's content is undefined after a swap.
  engine::Image img = graphics->ReadScreen();
  platform->Present();
  return img;
}

int ColorDistance(engine::Color32 a, engine::Color32 b) {
  // The largest single difference, not a sum: (10, 20, 30, 255) against (12, 15, 30, 255) gives 5.
  return std::max(
      {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

}  // namespace rendertest
