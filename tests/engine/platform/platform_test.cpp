#include <gtest/gtest.h>

#include <cstdio>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "engine/platform/platform.h"
#include "engine/platform/platform_internal.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

using engine::FitAspect;
using engine::FramePacer;
using engine::Key;
using engine::Platform;
using engine::Vec2;
using engine::ViewRect;
using engine::WindowDef;

// [SECTION] Game view
struct AspectCase {
  int w, h;
  ViewRect expected;
};

// The tighter side sets the scale and the spare pixels are halved. At 1080x960 the height decides:
// 960*9/16 = 540 wide, 540 spare, so x = 270. At 540x1200 the width decides: 540*16/9 = 960 high,
// 240 spare, so y = 120. At 1081x1920 the one spare pixel halves to 0.
TEST(FitAspect, KeepsNineBySixteenCentredInAnyDrawable) {
  const AspectCase cases[] = {
      {540, 960, {0, 0, 540, 960}},      // exact
      {1080, 960, {270, 0, 540, 960}},   // too wide: bars left and right
      {540, 1200, {0, 120, 540, 960}},   // too tall: bars top and bottom
      {1081, 1920, {0, 0, 1080, 1920}},  // odd pixel: the view rounds, never exceeds
      {0, 960, {0, 0, 0, 960}},          // minimised: empty, not negative
      {-5, -5, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const ViewRect r = FitAspect(c.w, c.h, 9, 16);
    EXPECT_EQ(r, c.expected) << c.w << "x" << c.h << " gave " << r.x << "," << r.y << " " << r.width
                             << "x" << r.height;
    // The view must end inside the drawable. Negative sizes count as 0 here, matching the empty
    // view expected for -5x-5.
    EXPECT_LE(r.x + r.width, std::max(c.w, 0));
    EXPECT_LE(r.y + r.height, std::max(c.h, 0));
  }
}

// [SECTION] Frame pacing
class FakeClock {
 public:
  // Starts away from zero, so a pacer that measured its first frame from time 0 would report 100 s
  // and be noticed.
  double now = 100.0;
  std::vector<double> sleeps;
  FramePacer Pacer() {
    // Both lambdas hold a pointer to this object, so the clock must stay where it is and outlive
    // the pacer. The tests declare the clock first, which destroys it last.
    return FramePacer([this] { return now; },
                      [this](double s) {
                        // Time passes by just the amount asked for, so the next reading already
                        // includes the sleep and the expected periods can be checked to a
                        // nanosecond.
                        sleeps.push_back(s);
                        now += s;
                      });
  }
};

TEST(FramePacer, InstantFramesAreStretchedToTheTargetPeriod) {
  FakeClock clock;
  FramePacer pacer = clock.Pacer();
  EXPECT_DOUBLE_EQ(pacer.Tick(30), 1.0 / 60.0);  // first call: nothing to measure yet
  for (int i = 0; i < 5; ++i) {
    clock.now += 0.004;  // the frame's work
    EXPECT_NEAR(pacer.Tick(30), 1.0 / 30.0, 1e-9);
  }
  // Six ticks but five sleeps: the first tick has no earlier frame to pace against. Each sleep
  // fills what the 4 ms of work left of the 33.3 ms period, about 29.3 ms.
  ASSERT_EQ(clock.sleeps.size(), 5u);
  for (double s : clock.sleeps) EXPECT_NEAR(s, 1.0 / 30.0 - 0.004, 1e-9);
}

TEST(FramePacer, WithoutATargetItNeverSleepsAndReportsRealTime) {
  FakeClock clock;
  FramePacer pacer = clock.Pacer();
  pacer.Tick(-1);
  clock.now += 0.25;
  EXPECT_NEAR(pacer.Tick(-1), 0.25, 1e-12);
  clock.now += 0.001;
  // A target of 0 behaves like a negative one: no division by it and no sleep, just the measured 1
  // ms.
  EXPECT_NEAR(pacer.Tick(0), 0.001, 1e-12);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(FramePacer, AStallDoesNotCauseABurstOfShortFrames) {
  FakeClock clock;
  FramePacer pacer = clock.Pacer();
  pacer.Tick(60);
  clock.now += 0.5;  // a long stall
  // The stall overran its 1/60 s period by about 0.483 s, or 29 periods. A pacer that held on to
  // the old schedule would let the next frames through without sleeping until it had caught up.
  EXPECT_NEAR(pacer.Tick(60), 0.5, 1e-9);
  // The frames after it are full periods again, not squeezed to catch up.
  for (int i = 0; i < 3; ++i) {
    clock.now += 0.001;
    EXPECT_NEAR(pacer.Tick(60), 1.0 / 60.0, 1e-9);
  }
}

TEST(FramePacer, AfterARestartTheLoadingTimeIsNeitherReportedNorWaitedFor) {
  FakeClock clock;
  FramePacer pacer = clock.Pacer();
  pacer.Tick(60);
  clock.now += 0.4;  // a scene loads
  pacer.Restart();
  EXPECT_DOUBLE_EQ(pacer.Tick(60), 1.0 / 60.0);
  EXPECT_TRUE(clock.sleeps.empty());
  clock.now += 0.004;
  EXPECT_NEAR(pacer.Tick(60), 1.0 / 60.0, 1e-9);  // paced again from the restart
}

TEST(FramePacer, ReadsTheTargetFrameRateOfTheRuntime) {
  engine::Runtime rt({.time = {.targetFrameRate = 20}});
  FakeClock clock;
  FramePacer pacer = clock.Pacer();
  // Without an argument Tick takes the rate from the runtime. At 20 fps the 10 ms of work is
  // stretched to 50 ms, and the change to -1 below takes effect at the very next tick.
  pacer.Tick();
  clock.now += 0.01;
  EXPECT_NEAR(pacer.Tick(), 0.05, 1e-9);
  engine::Time::SetTargetFrameRate(-1);
  clock.now += 0.01;
  EXPECT_NEAR(pacer.Tick(), 0.01, 1e-9);
}

// [SECTION] Headless platform
TEST(HeadlessPlatform, ReportsItsScreenToScreenAndInput) {
  engine::Input::Reset();
  auto p = Platform::CreateHeadless({.width = 720, .height = 1280, .dpi = 326});
  EXPECT_TRUE(p->isHeadless());
  EXPECT_FALSE(p->hasGLContext());
  EXPECT_EQ(engine::Screen::width(), 720);
  EXPECT_EQ(engine::Screen::height(), 1280);
  EXPECT_FLOAT_EQ(engine::Screen::dpi(), 326.0f);
  EXPECT_EQ(engine::Input::ScreenWidth(), 720);
  EXPECT_EQ(engine::Input::ScreenHeight(), 1280);
  // Compared as a difference, so the test does not depend on where the frame counter stands after
  // the reset.
  const int64_t before = engine::Input::FrameIndex();
  p->PumpEvents();
  EXPECT_EQ(engine::Input::FrameIndex(), before + 1);
}

TEST(HeadlessPlatform, WithoutAReportedDpiUsesTheDefault) {
  auto p = Platform::CreateHeadless({});
  EXPECT_FLOAT_EQ(p->dpi(), engine::kDefaultDpi);
  EXPECT_EQ(engine::Screen::width(), 540);
  EXPECT_EQ(engine::Screen::height(), 960);
}

TEST(Screen, WithoutAPlatformReportsThePhoneDefaults) {
  // With a live platform the numbers below would come from it, so a platform leaked by another
  // test is reported here first.
  ASSERT_EQ(Platform::Current(), nullptr);
  EXPECT_EQ(engine::Screen::width(), 540);
  EXPECT_EQ(engine::Screen::height(), 960);
  EXPECT_FLOAT_EQ(engine::Screen::dpi(), 160.0f);
}

// [SECTION] SDL window events
namespace {

struct Recorded {
  std::string what;
  Vec2 at{0.0f};
  Key key = Key::Unknown;
  bool down = false;
};

// Takes the place of the input module and keeps the calls in arrival order. Typed text is gathered
// apart from the events and screen changes are dropped, so the event counts in the tests cover
// pointer and key calls alone.
class Recorder final : public engine::platform_internal::InputSink {
 public:
  std::vector<Recorded> events;
  int frames = 0;
  void BeginFrame() override { ++frames; }
  void PointerDown(Vec2 px) override { events.push_back({"down", px}); }
  void PointerUp(Vec2 px) override { events.push_back({"up", px}); }
  void PointerMove(Vec2 px) override { events.push_back({"move", px}); }
  void KeyChanged(Key key, bool down) override { events.push_back({"key", {}, key, down}); }
  void TextTyped(const char* utf8) override { text += utf8; }
  void ScreenChanged(int, int, float) override {}
  std::string text;
};

// The log grows over the whole test, so expectations list everything since the start, not just the
// latest call.
struct AppProbe : engine::ComponentT<AppProbe> {
  std::vector<std::string> log;
  void OnApplicationPause(bool paused) override { log.push_back(paused ? "pause" : "resume"); }
  void OnApplicationQuit() override { log.push_back("quit"); }
};

// A real SDL window on the offscreen video driver (no display needed), without GL.
class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads this variable when its video subsystem starts, so it has to be set before the
    // window is opened.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    engine::platform_internal::SetInputSink(&recorder);
    platform = Platform::OpenWindow({.openGL = false});
    if (!platform) GTEST_SKIP() << "SDL's offscreen video driver is not available here";
    // Pumping first moves the events of window creation into the queue, where the flush can
    // discard them. Left there, a focus or size event from creation could mix with the ones a test
    // pushes.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // creation events
    for (Uint32 id = 1; id < 1000; ++id)             // the platform keeps its window to itself
      if (SDL_GetWindowFromID(id)) windowId = id;
    probe = &engine::GameObject::Create("App").AddComponent<AppProbe>();
    runtime.Frame(1.0 / 60);  // awakens the probe
  }
  void TearDown() override {
    // The platform goes while the recorder is still installed and alive. The sink is then cleared,
    // because the recorder is a member of this fixture and the global pointer would otherwise
    // dangle after the test.
    platform.reset();
    engine::platform_internal::SetInputSink(nullptr);
    unsetenv("SDL_VIDEODRIVER");
  }

  // SDL copies the event into its queue, so a local one is enough. A result of 0 means an event
  // filter dropped it and a negative one is an error; either fails the test.
  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void Window(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId;
    e.window.event = what;
    Push(e);
  }
  // Motion and button events are different members of the SDL_Event union, so the coordinates must
  // go into the one that matches the type. The button argument has no effect on motion.
  void Mouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT, Uint32 which = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.windowID = windowId;
      e.motion.which = which;
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.windowID = windowId;
      e.button.which = which;
      e.button.button = button;
      e.button.x = x;
      e.button.y = y;
    }
    Push(e);
  }
  // SDL gives finger positions as fractions of the window from 0 to 1, unlike the pixel positions
  // of the mouse.
  void Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    Push(e);
  }
  void KeyEvent(SDL_Keycode sym, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = windowId;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    Push(e);
  }

  // Declared first and so destroyed last: the probe is a component in this runtime, and the
  // pointer below merely borrows it.
  engine::Runtime runtime;
  Recorder recorder;
  std::unique_ptr<Platform> platform;
  AppProbe* probe = nullptr;
  Uint32 windowId = 0;
};

}  // namespace

TEST_F(SdlWindow, ClosingTheWindowQuitsOnceEvenWithSdlsOwnQuitEvent) {
  Window(SDL_WINDOWEVENT_CLOSE);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  platform->PumpEvents();
  // The close event and SDL_QUIT are handled in the same pump, and the second must not reach the
  // component again.
  EXPECT_EQ(probe->log, (std::vector<std::string>{"quit"}));
  EXPECT_TRUE(runtime.quitRequested());
}

// Two conditions are followed, focus and minimised. The first to go wrong pauses and the game
// resumes when both are right again: after focus lost and minimised, restoring clears one of them
// and adds nothing to the log.
TEST_F(SdlWindow, MinimisingAndLosingFocusIsOnePauseAndComingBackOneResume) {
  struct Step {
    Uint8 event;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      {SDL_WINDOWEVENT_FOCUS_LOST, {"pause"}},
      {SDL_WINDOWEVENT_MINIMIZED, {"pause"}},  // already paused
      {SDL_WINDOWEVENT_RESTORED, {"pause"}},   // still unfocused
      {SDL_WINDOWEVENT_FOCUS_GAINED, {"pause", "resume"}},
      {SDL_WINDOWEVENT_FOCUS_GAINED, {"pause", "resume"}},  // repeated: nothing new
      {SDL_WINDOWEVENT_MINIMIZED, {"pause", "resume", "pause"}},
      {SDL_WINDOWEVENT_RESTORED, {"pause", "resume", "pause", "resume"}},
  };
  for (const Step& s : steps) {
    Window(s.event);
    platform->PumpEvents();
    EXPECT_EQ(probe->log, s.after) << "after window event " << int(s.event);
  }
  EXPECT_FALSE(runtime.quitRequested());
}

TEST_F(SdlWindow, TheLeftMouseButtonIsThePointerOtherButtonsAndTouchEchoesAreNot) {
  Mouse(SDL_MOUSEBUTTONDOWN, 10, 20);
  Mouse(SDL_MOUSEMOTION, 30, 40);
  Mouse(SDL_MOUSEBUTTONUP, 30, 40);
  Mouse(SDL_MOUSEBUTTONDOWN, 5, 5, SDL_BUTTON_RIGHT);
  // SDL can also report a touch as a mouse event carrying this id. Feeding it as well as the
  // finger event would press the pointer twice, so of the six events pushed three are expected.
  Mouse(SDL_MOUSEBUTTONDOWN, 7, 7, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID);
  Mouse(SDL_MOUSEMOTION, 7, 7, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID);
  platform->PumpEvents();
  ASSERT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.events[0].what, "down");
  EXPECT_EQ(recorder.events[0].at, Vec2(10, 20));
  EXPECT_EQ(recorder.events[1].what, "move");
  EXPECT_EQ(recorder.events[2].what, "up");
  EXPECT_EQ(recorder.events[2].at, Vec2(30, 40));
}

// Fractions are scaled by the 540x960 window: 0.5 and 0.25 become 270 and 240, 0.1 and 0.1 become
// 54 and 96. The lift of finger 2 must be ignored too, or it would release the pointer that finger
// 1 still holds.
TEST_F(SdlWindow, OnlyTheFirstFingerIsThePointerInWindowPixels) {
  Finger(SDL_FINGERDOWN, 1, 0.5f, 0.25f);
  Finger(SDL_FINGERDOWN, 2, 0.9f, 0.9f);  // a second finger is ignored...
  Finger(SDL_FINGERMOTION, 2, 0.8f, 0.8f);
  Finger(SDL_FINGERUP, 2, 0.8f, 0.8f);
  Finger(SDL_FINGERMOTION, 1, 0.5f, 0.5f);
  Finger(SDL_FINGERUP, 1, 0.5f, 0.5f);
  Finger(SDL_FINGERDOWN, 2, 0.1f, 0.1f);  // ...until the first has lifted
  platform->PumpEvents();
  ASSERT_EQ(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[0].what, "down");
  EXPECT_EQ(recorder.events[0].at, Vec2(270, 240));
  EXPECT_EQ(recorder.events[1].what, "move");
  EXPECT_EQ(recorder.events[1].at, Vec2(270, 480));
  EXPECT_EQ(recorder.events[2].what, "up");
  EXPECT_EQ(recorder.events[3].what, "down");
  EXPECT_EQ(recorder.events[3].at, Vec2(54, 96));
}

TEST_F(SdlWindow, KeysAreFedOncePerPressAndF11TogglesFullscreen) {
  KeyEvent(SDLK_SPACE, true);
  KeyEvent(SDLK_SPACE, true, /*repeat=*/true);
  KeyEvent(SDLK_SPACE, false);
  KeyEvent(SDLK_q, true);
  KeyEvent(SDLK_PRINTSCREEN, true);  // not a key the game knows
  platform->PumpEvents();
  ASSERT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.events[0].key, Key::Space);
  EXPECT_TRUE(recorder.events[0].down);
  EXPECT_EQ(recorder.events[1].key, Key::Space);
  EXPECT_FALSE(recorder.events[1].down);
  EXPECT_EQ(recorder.events[2].key, Key::Q);

  ASSERT_FALSE(platform->fullscreen());
  KeyEvent(SDLK_F11, true);
  // The release must not toggle as well, or a press and release together would leave the window as
  // it was.
  KeyEvent(SDLK_F11, false);
  platform->PumpEvents();
  EXPECT_TRUE(platform->fullscreen());
  KeyEvent(SDLK_F11, true);
  platform->PumpEvents();
  EXPECT_FALSE(platform->fullscreen());
}

TEST_F(SdlWindow, TypedTextIsFedInOrder) {
  for (const char* piece : {"Ti", "pt\xC3\xB6"}) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = windowId;
    // SDL's text field is a fixed array inside the event; snprintf keeps the copy within it and
    // ends it with a zero byte.
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", piece);
    Push(e);
  }
  platform->PumpEvents();
  EXPECT_EQ(recorder.text, "Tipt\xC3\xB6");
}

TEST_F(SdlWindow, AWideWindowLetterboxesAndPointerPositionsAreInTheGameView) {
  SDL_SetWindowSize(SDL_GetWindowFromID(windowId), 1080, 960);
  // The size event is pushed by hand and pumped before the click, because the view has to be
  // recomputed before a pointer position can be mapped. The bar is (1080-540)/2 = 270 wide, so a
  // click at x 540 lands at 270 in the view.
  Window(SDL_WINDOWEVENT_SIZE_CHANGED);
  platform->PumpEvents();
  EXPECT_EQ(platform->viewRect(), (ViewRect{270, 0, 540, 960}));
  EXPECT_EQ(engine::Screen::width(), 540);
  recorder.events.clear();
  Mouse(SDL_MOUSEBUTTONDOWN, 540, 100);  // the middle of the window
  platform->PumpEvents();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].at, Vec2(270, 100));
}

TEST_F(SdlWindow, EveryPumpStartsOneInputFrame) {
  const int before = recorder.frames;
  platform->PumpEvents();
  platform->PumpEvents();
  EXPECT_EQ(recorder.frames, before + 2);
}

TEST(SdlWindowInput, FeedsTheInputModuleWithTopLeftWindowPixels) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  engine::Input::Reset();
  auto platform = Platform::OpenWindow({.openGL = false});
  if (!platform) {
    unsetenv("SDL_VIDEODRIVER");
    GTEST_SKIP() << "SDL's offscreen video driver is not available here";
  }
  // No recorder is installed here, so events go on to the real input module. This first pump uses
  // up the events of window creation before the click is pushed.
  platform->PumpEvents();
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 10;
  e.button.y = 20;
  SDL_PushEvent(&e);
  platform->PumpEvents();
  EXPECT_TRUE(engine::Input::GetPointerDown());
  // Input answers with the origin at the bottom-left.
  EXPECT_EQ(engine::Input::PointerPosition(), Vec2(10, 960 - 20));
  platform.reset();
  unsetenv("SDL_VIDEODRIVER");
}
