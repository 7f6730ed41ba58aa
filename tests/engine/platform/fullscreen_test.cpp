// F11 on an X display without a window manager (a plain Xvfb, as many kiosks and CI machines
// run): the window must really cover the display, the game view follow it, and a second F11
// give the window back its size and place. The test starts its own Xvfb and skips without one.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/platform/platform.h"
#include "engine/platform/platform_internal.h"
#include "engine/runtime/runtime.h"
#include "support/xvfb.h"

#ifdef TIPTOE_LSAN_SUPPRESSIONS
// SDL's X11 driver opens a D-Bus connection it never closes; see render_lsan.supp.
extern "C" __attribute__((used)) const char* __lsan_default_options() {
  return "suppressions=" TIPTOE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
#endif

namespace {

using engine::Platform;
using engine::ViewRect;
namespace pi = engine::platform_internal;

struct ServerRect {
  int x = 0, y = 0, w = 0, h = 0;
};

class BareDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<testsupport::Xvfb>();
    if (!server->Start(1280, 1024)) GTEST_SKIP() << "no Xvfb to start";
    if (const char* d = std::getenv("DISPLAY")) oldDisplay = d;
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    platform = Platform::OpenWindow({.openGL = false});
    if (!platform) GTEST_SKIP() << "SDL's X11 driver cannot open a window on the bare server";
    for (Uint32 id = 1; id < 1000 && !window; ++id) window = SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(pi::WindowManagerRuns(window), pi::WindowManagerAnswer::Absent);
  }
  void TearDown() override {
    platform.reset();
    unsetenv("SDL_VIDEODRIVER");
    if (oldDisplay.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", oldDisplay.c_str(), 1);
    }
  }
  void F11() {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event e{};
      e.type = type;
      e.key.windowID = SDL_GetWindowID(window);
      e.key.keysym.sym = SDLK_F11;
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    platform->PumpEvents();
    platform->PumpEvents();  // and what the server answered
  }
  ServerRect OnServer() const {
    ServerRect r;
    EXPECT_TRUE(pi::ServerWindowRect(window, r.x, r.y, r.w, r.h));
    return r;
  }

  engine::Runtime runtime;
  std::unique_ptr<testsupport::Xvfb> server;
  std::unique_ptr<Platform> platform;
  SDL_Window* window = nullptr;
  std::string oldDisplay;
};

TEST_F(BareDisplay, F11CoversTheWholeDisplayWithTheGameViewScaledAndASecondF11GivesTheWindowBack) {
  SDL_SetWindowPosition(window, 200, 40);
  platform->PumpEvents();
  const ServerRect before = OnServer();
  ASSERT_EQ(before.w, 540);
  ASSERT_EQ(before.h, 960);

  F11();
  EXPECT_TRUE(platform->fullscreen());
  const ServerRect full = OnServer();
  EXPECT_EQ(full.x, 0);
  EXPECT_EQ(full.y, 0);
  EXPECT_EQ(full.w, 1280);
  EXPECT_EQ(full.h, 1024);
  EXPECT_EQ(platform->drawableWidth(), 1280);
  EXPECT_EQ(platform->drawableHeight(), 1024);
  // 9:16 at the display's full height, centred.
  EXPECT_EQ(platform->viewRect(), (ViewRect{352, 0, 576, 1024}));
  EXPECT_EQ(engine::Screen::width(), 576);
  EXPECT_EQ(engine::Screen::height(), 1024);

  F11();
  EXPECT_FALSE(platform->fullscreen());
  const ServerRect back = OnServer();
  EXPECT_EQ(back.x, before.x);
  EXPECT_EQ(back.y, before.y);
  EXPECT_EQ(back.w, 540);
  EXPECT_EQ(back.h, 960);
  EXPECT_EQ(platform->viewRect(), (ViewRect{0, 0, 540, 960}));
  EXPECT_EQ(engine::Screen::width(), 540);

  // And again: the second round trip starts from the place the first gave back.
  F11();
  EXPECT_EQ(OnServer().w, 1280);
  F11();
  EXPECT_EQ(OnServer().x, before.x);
  EXPECT_EQ(OnServer().w, 540);
}

}  // namespace
