/*
 * Keeps a registry of live platforms, computes the game view inside a drawable, provides the
 * windowless platform, and paces frames. Constructing a platform registers it, and the static
 * Screen queries read from the newest one still registered, with fixed defaults when there is
 * none. UpdateView stores the fitted view and passes its size and DPI to the current input sink,
 * which is a shared default unless another has been set. FramePacer and NetworkReachable use none
 * of this shared state.
 */
#include "engine/platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/base.h"
#include "engine/platform/platform_internal.h"
#include "engine/time/time.h"

namespace engine {

// [SECTION] Registry and input sink
namespace {

// Non-owning pointers, oldest first. The function-local static is built on first use, so
// registration does not depend on the order in which globals are initialised.
std::vector<Platform*>& LivePlatforms() {
  static std::vector<Platform*> live;
  return live;
}

platform_internal::InputSink& DefaultSink() {
  static platform_internal::InputSink sink;
  return sink;
}

// Not owned; null selects DefaultSink().
platform_internal::InputSink* g_sink = nullptr;

}  // namespace

namespace platform_internal {
void SetInputSink(InputSink* sink) {
  g_sink = sink;
}
InputSink& CurrentInputSink() {
  return g_sink ? *g_sink : DefaultSink();
}
}  // namespace platform_internal

// Cross-multiplying picks the limiting side: 1000x960 at 540:960 compares 960000 with 518400, so
// the height stays 960, the width becomes 540 and x is 230. An odd leftover pixel goes to the
// right or top, because the halving rounds down.
ViewRect FitAspect(int w, int h, int aspectW, int aspectH) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  // An empty drawable or unusable aspect returns the clamped drawable itself, which also keeps the
  // divisions below away from zero.
  if (aspectW <= 0 || aspectH <= 0 || w == 0 || h == 0) return {0, 0, w, h};
  // Compare w/h against aspectW/aspectH without rounding.
  const long long lhs = static_cast<long long>(w) * aspectH;
  const long long rhs = static_cast<long long>(h) * aspectW;
  ViewRect r;
  if (lhs > rhs) {  // too wide: bars left and right
    r.height = h;
    // The floor of 1 matters for extreme shapes: a height of 1 at aspect 1:4 would round to a
    // width of 0.
    r.width =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * aspectW / aspectH)));
    r.x = (w - r.width) / 2;
  } else {  // too tall (or exact): bars top and bottom
    r.width = w;
    r.height =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * aspectH / aspectW)));
    r.y = (h - r.height) / 2;
  }
  return r;
}

// [SECTION] Platform
Platform::Platform() {
  LivePlatforms().push_back(this);
}

Platform::~Platform() {
  // Erases by value, so platforms may die in any order and Current() falls back to the newest
  // survivor.
  std::erase(LivePlatforms(), this);
}

Platform* Platform::Current() {
  auto& live = LivePlatforms();
  return live.empty() ? nullptr : live.back();
}

void Platform::UpdateView(int drawableW, int drawableH, float dpi) {
  view_ = def_.keepAspect ? FitAspect(drawableW, drawableH, def_.width, def_.height)
                          : ViewRect{0, 0, std::max(drawableW, 0), std::max(drawableH, 0)};
  platform_internal::CurrentInputSink().ScreenChanged(view_.width, view_.height, dpi);
}

namespace {

class HeadlessPlatform final : public Platform {
 public:
  explicit HeadlessPlatform(const WindowDef& def) {
    def_ = def;
    // The size must be clamped before UpdateView, which uses def_ as the aspect too; drawable and
    // aspect then match, so the view fills the whole screen.
    def_.width = std::max(def.width, 1);
    def_.height = std::max(def.height, 1);
    dpi_ = def.dpi > 0 ? def.dpi : kDefaultDpi;
    fullscreen_ = def.fullscreen;
    vsync_ = def.vsync;
    UpdateView(def_.width, def_.height, dpi_);
  }

  bool isHeadless() const override { return true; }
  void PumpEvents() override { platform_internal::CurrentInputSink().BeginFrame(); }
  void Present() override {}
  int drawableWidth() const override { return def_.width; }
  int drawableHeight() const override { return def_.height; }
  float dpi() const override { return dpi_; }
  bool fullscreen() const override { return fullscreen_; }
  void SetFullscreen(bool on) override { fullscreen_ = on; }
  bool vsync() const override { return vsync_; }
  void SetVsync(bool on) override { vsync_ = on; }
  bool hasGLContext() const override { return false; }
  void* GetGLProcAddress(const char*) const override { return nullptr; }
  std::string driverName() const override { return "headless"; }

 private:
  float dpi_ = kDefaultDpi;
  bool fullscreen_ = false;
  bool vsync_ = true;
};

}  // namespace

std::unique_ptr<Platform> Platform::CreateHeadless(const WindowDef& def) {
  return std::make_unique<HeadlessPlatform>(def);
}

std::unique_ptr<Platform> Platform::Create(const WindowDef& def, bool headless) {
  if (!headless) {
    if (auto window = OpenWindow(def)) return window;
    Log("PLATFORM: no window could be opened, running headless");
  }
  return CreateHeadless(def);
}

// [SECTION] Screen
int Screen::width() {
  Platform* p = Platform::Current();
  return p ? p->viewRect().width : 540;
}

int Screen::height() {
  Platform* p = Platform::Current();
  return p ? p->viewRect().height : 960;
}

float Screen::dpi() {
  Platform* p = Platform::Current();
  return p ? p->dpi() : kDefaultDpi;
}

bool Screen::fullScreen() {
  Platform* p = Platform::Current();
  return p && p->fullscreen();
}

void Screen::SetFullScreen(bool on) {
  if (Platform* p = Platform::Current()) p->SetFullscreen(on);
}

// [SECTION] FramePacer
FramePacer::FramePacer()
    : FramePacer(
          [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
          },
          [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }) {}

FramePacer::FramePacer(Clock clock, Sleeper sleeper)
    : clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

double FramePacer::Tick() {
  const int fps = Time::Current() ? Time::TargetFrameRate() : -1;
  return Tick(fps);
}

// Deadlines advance from the previous deadline, not from the wake-up time, so sleep overshoot does
// not add up: at 50 fps, waking at 2.003 for a deadline of 2.00 sets the next to 2.02, not 2.023.
double FramePacer::Tick(int targetFps) {
  double now = clock_();
  // A negative last_ marks the first call, which only seeds the state and never sleeps, so the
  // clock must not return negative times.
  if (last_ < 0) {
    last_ = now;
    nextDeadline_ = targetFps > 0 ? now + 1.0 / targetFps : 0;
    return 1.0 / 60.0;
  }
  if (targetFps > 0) {
    const double period = 1.0 / targetFps;
    if (nextDeadline_ <= 0) nextDeadline_ = last_ + period;  // pacing just turned on
    if (now < nextDeadline_) {
      sleeper_(nextDeadline_ - now);
      // Reads the clock again because the sleep length is approximate; the max keeps time from
      // stepping back.
      now = std::max(clock_(), now);
    }
    // A frame late by more than a period restarts the schedule instead of catching up.
    nextDeadline_ = now - nextDeadline_ > period ? now + period : nextDeadline_ + period;
  } else {
    // Zero means pacing is off, so turning it on later starts from the last tick rather than a
    // stale deadline.
    nextDeadline_ = 0;
  }
  const double delta = std::max(now - last_, 0.0);
  last_ = now;
  return delta;
}

// [SECTION] Network
bool NetworkReachable(const std::filesystem::path& sysClassNet) {
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty loop and the result is
  // false.
  for (const auto& entry : std::filesystem::directory_iterator(sysClassNet, ec)) {
    if (entry.path().filename() == "lo") continue;
    std::ifstream state(entry.path() / "operstate");
    std::string word;
    // An unreadable file leaves word empty, which matches neither state, so the interface is
    // skipped.
    state >> word;
    if (word == "up") return true;
    // Tunnels and some virtual links report "unknown" while they carry traffic.
    if (word == "unknown") {
      std::ifstream carrier(entry.path() / "carrier");
      int on = 0;
      if (carrier >> on && on == 1) return true;
    }
  }
  return false;
}

}  // namespace engine
