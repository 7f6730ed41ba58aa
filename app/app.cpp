#include "app/app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>

#include "engine/audio/audio.h"
#include "engine/base/base.h"
#include "engine/physics/physics.h"
#include "engine/platform/platform.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/consent/consent.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/monetisation/monetisation.h"
#include "game/ui/ui.h"
#include "sdk/analytics/analytics.h"
#include "sdk/attribution/attribution.h"
#include "sdk/haptics/haptics.h"
#include "tween/tween.h"

namespace app {

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message) {
  std::fprintf(stderr, "tiptoe: %s\n", message.c_str());
  return 2;
}

// Moves the saved progress aside (never over an earlier copy) so the game starts empty.
bool KeepPrefsAside(const fs::path& dir) {
  std::error_code ec;
  const fs::path file = dir / engine::PrefsStore::kFileName;
  if (!fs::exists(file, ec)) return true;
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  fs::path aside;
  for (int n = 0;; ++n) {
    aside = dir / (std::string(engine::PrefsStore::kFileName) + ".reset-" + std::to_string(stamp) +
                   (n ? "-" + std::to_string(n) : ""));
    if (!fs::exists(aside, ec)) break;
  }
  fs::rename(file, aside, ec);
  if (ec) {
    engine::Log("APP: cannot keep " + file.string() + " aside: " + ec.message());
    return false;
  }
  for (const char* side : {"-wal", "-shm"}) {
    fs::path from = file.string() + side;
    if (fs::exists(from, ec)) fs::rename(from, aside.string() + side, ec);
  }
  engine::Log("APP: saved progress kept aside as " + aside.filename().string());
  return true;
}

void RegisterComponentTypes() {
  engine::RegisterRenderComponents();
  engine::RegisterAudioComponents();
  engine::ui::RegisterUiComponents();
  sdk::RegisterSdkComponents();
  engine::RegisterPhysicsComponents();
  tiptoe::RegisterCoreComponents();
  tiptoe::RegisterGameplayComponents();
}

}  // namespace

int Run(const Options& options) {
  const fs::path dataDir = engine::ResolveDataDir(options.dataDir);
  if (!engine::EnsureDirectory(dataDir)) return Fail("cannot use the data directory " + dataDir.string());
  if (!engine::OpenLogFile(dataDir / "tiptoe.log"))
    return Fail("cannot write the log in " + dataDir.string());
  const fs::path contentDir = options.contentDir;
  std::error_code ec;
  if (!fs::is_directory(contentDir / "Resources", ec))
    return Fail("no content in " + contentDir.string() + " (expected a Resources folder)");
  engine::Log("Tiptoe starting; data in " + dataDir.string() + ", content in " + contentDir.string());

  if (options.reset && !KeepPrefsAside(dataDir)) return Fail("cannot reset the saved progress");
  engine::PrefsStore prefs;
  prefs.Open(dataDir);
  engine::Prefs::Install(&prefs);

  engine::WindowDef windowDef;
  windowDef.width = options.windowWidth;
  windowDef.height = options.windowHeight;
  // The order matters on the way down too: graphics before the platform, the runtime last.
  std::unique_ptr<engine::Platform> platform = engine::Platform::Create(windowDef, options.headless);
  // SDL falls back to an invisible offscreen window when there is no display; a player would
  // only see a program that never shows up. Asking for that driver by name still gets it.
  const char* videoDriver = std::getenv("SDL_VIDEODRIVER");
  const bool offscreenAsked = videoDriver && std::string_view(videoDriver) == "offscreen";
  if (!options.headless &&
      (platform->isHeadless() || (platform->driverName() == "offscreen" && !offscreenAsked))) {
    platform.reset();
    engine::Prefs::Install(nullptr);
    return Fail("cannot open a window (is there a display?); --headless runs without one");
  }
  int exitCode = 0;
  {
    engine::RuntimeDef runtimeDef;
    engine::Runtime runtime(runtimeDef);
    if (options.seed) engine::Random::InitState(*options.seed);
    tween::Install(runtime);
    std::unique_ptr<engine::Graphics> graphics = engine::Graphics::Create(*platform);
    engine::Audio::Open({.device = options.headless ? engine::AudioDeviceKind::Null
                                                    : engine::AudioDeviceKind::Sdl});

    engine::Resources::SetContentDir(contentDir);
    sdk::AnalyticsOutbox outbox;
    outbox.Open(dataDir);
    sdk::AnalyticsOutbox::Install(&outbox);
    std::unique_ptr<sdk::HapticsBackend> haptics = sdk::CreateGamepadHaptics();
    sdk::Haptics::Install(haptics.get());
    tiptoe::Hooks().playHaptic = [](tiptoe::HapticPulse pulse) {
      switch (pulse) {
        case tiptoe::HapticPulse::Light: sdk::Haptics::Light(); break;
        case tiptoe::HapticPulse::Medium: sdk::Haptics::Medium(); break;
        case tiptoe::HapticPulse::Heavy: sdk::Haptics::Heavy(); break;
        case tiptoe::HapticPulse::Failure: sdk::Haptics::Failure(); break;
      }
    };
    // The ads controller brings its own network (seeded by --seed) with the loading scene.
    tiptoe::InstallMonetisation(options.seed);
    tiptoe::InstallConsent();
    tiptoe::InstallGameplay();
    tiptoe::InstallScreens();

    RegisterComponentTypes();
    auto content = std::make_shared<tiptoe::GameContent>();
    if (!tiptoe::LoadContent(contentDir, *content)) {
      exitCode = Fail("the content in " + contentDir.string() + " is not usable; see " +
                      (dataDir / "tiptoe.log").string());
    } else {
      tiptoe::RegisterScenes(content);
      engine::SceneManager::LoadSceneImmediate(0);

      engine::FramePacer pacer;
      const double fixedFrame = 1.0 / 60.0;
      int frame = 0;
      while (!runtime.quitRequested() && (options.frames <= 0 || frame < options.frames)) {
        platform->PumpEvents();
        if (runtime.quitRequested()) break;
        runtime.Frame(options.headless ? fixedFrame : pacer.Tick());
        if (!options.screenshot.empty() && options.frames > 0 && frame + 1 == options.frames &&
            graphics && !graphics->Screenshot(options.screenshot)) {
          exitCode = Fail("cannot write the screenshot " + options.screenshot.string());
        }
        platform->Present();
        ++frame;
      }
      // Closing the window already told the game; a run that ends on its own tells it here.
      if (!runtime.quitRequested()) runtime.ApplicationQuit();
      engine::Log("Tiptoe ran " + std::to_string(frame) + " frames");
    }
    tiptoe::Hooks() = {};
    sdk::Haptics::Install(nullptr);
    sdk::EventAnalytics::SendBufferedEvents();
    sdk::AnalyticsOutbox::Install(nullptr);
    graphics.reset();
  }
  platform.reset();
  engine::Prefs::Flush();
  engine::Prefs::Install(nullptr);
  engine::CloseLogFile();
  return exitCode;
}

}  // namespace app
