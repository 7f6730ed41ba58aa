#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>

#include "engine/audio/audio.h"
#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/particles/particles.h"
#include "engine/physics/physics.h"
#include "engine/platform/platform.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "engine/ui/ui.h"
#include "game/consent/consent.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/monetisation/monetisation.h"
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "sdk/analytics/analytics.h"
#include "sdk/attribution/attribution.h"
#include "sdk/haptics/haptics.h"
#include "tween/tween.h"

namespace app {

namespace {

namespace fs = std::filesystem;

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

// Process-lifetime state back to its start, so that a run in a process that ran the game before
// (benchmarks, tests) starts as a fresh process would.
void ResetProcessState() {
  tiptoe::ResetCoreStatics();
  tiptoe::ResetGameplayStatics();
  tiptoe::ResetScreensStatics();
  tiptoe::ResetMonetisationStatics();
  tiptoe::ResetShopStatics();
  tiptoe::ResetRewardsStatics();
  tiptoe::Hooks() = {};
  engine::Input::Reset();
  engine::ParticleEffect::SetUnseen(false);
}

// SIGINT, SIGTERM and SIGHUP. SDL turns the first two into a quit event of its window, which a
// headless run never pumps: without these a headless run could only be killed, losing what it
// had not saved. SIGPIPE is ignored instead: a reader that went away (`| head -1`) shows up as a
// failed write of a summary line, which stops the run the same way.
volatile std::sig_atomic_t stopSignal = 0;
void OnStopSignal(int signal) { stopSignal = signal; }

// One summary line on stdout; a stdout that cannot take it stops the run as SIGPIPE would.
void WriteSummaryLine(const std::string& line) {
  if (std::fprintf(stdout, "%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
    if (stopSignal == 0) stopSignal = SIGPIPE;
    std::clearerr(stdout);
  }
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

// [SECTION] Game
// Members in the order they are made; ~Impl takes them down in the order the services need.
struct Game::Impl {
  Options options;
  std::string error;
  int exitCode = 0;
  int frame = 0;
  bool started = false;  // the runtime exists, so ending the run must tear it down
  fs::path dataDir;
  engine::PrefsStore prefs;
  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Runtime> runtime;
  std::unique_ptr<engine::Graphics> graphics;
  std::unique_ptr<sdk::AnalyticsOutbox> outbox;
  std::unique_ptr<sdk::HapticsBackend> haptics;
  std::unique_ptr<Autopilot> pilot;
  engine::FramePacer pacer;
  engine::RenderScaleController renderScale;
  std::vector<double> frameMs;      // Options::frameStats
  std::vector<double> playFrameMs;  // those while a level ran
  std::future<void> soundBank;
  bool over = false;
  bool signalsTaken = false;
  void (*previousInt)(int) = SIG_DFL;
  void (*previousTerm)(int) = SIG_DFL;
  void (*previousHup)(int) = SIG_DFL;
  void (*previousPipe)(int) = SIG_DFL;

  void Refuse(const std::string& message) {
    error = message;
    exitCode = 2;
    over = true;
  }
  void Start();
  ~Impl();
};

void Game::Impl::Start() {
  // First of all: a run that cannot show its window leaves nothing behind in the data directory.
  if (!options.headless && !engine::DisplayAvailable())
    return Refuse("cannot open a window (is there a display?); --headless runs without one");
  dataDir = engine::ResolveDataDir(options.dataDir);
  if (!engine::EnsureDirectory(dataDir)) return Refuse("cannot use the data directory " + dataDir.string());
  if (!engine::OpenLogFile(dataDir / "tiptoe.log"))
    return Refuse("cannot write the log in " + dataDir.string());
  const fs::path contentDir = options.contentDir;
  std::error_code ec;
  if (!fs::is_directory(contentDir / "Resources", ec))
    return Refuse("no content in " + contentDir.string() + " (expected a Resources folder)");
  engine::Log("Tiptoe starting; data in " + dataDir.string() + ", content in " + contentDir.string());

  if (options.reset && !KeepPrefsAside(dataDir)) return Refuse("cannot reset the saved progress");
  ResetProcessState();
  prefs.Open(dataDir);
  engine::Prefs::Install(&prefs);
  // A run nobody watches must not play on with progress that is never saved; a player is told
  // on the start screen and plays on.
  if (!prefs.saveProblem().empty()) {
    const std::string why =
        "cannot save the progress in " + prefs.filePath().string() + ": " + prefs.saveProblem();
    if (options.headless) return Refuse(why);
    engine::Log("APP: " + why + "; playing on without saving");
  }
  if (options.startStage > 0) engine::Prefs::SetInt("Stage", options.startStage);

  engine::WindowDef windowDef;
  windowDef.width = options.windowWidth;
  windowDef.height = options.windowHeight;
  platform = engine::Platform::Create(windowDef, options.headless);
  // SDL falls back to an invisible offscreen window when there is no display; a player would
  // only see a program that never shows up. Asking for that driver by name still gets it.
  const char* videoDriver = std::getenv("SDL_VIDEODRIVER");
  const bool offscreenAsked = videoDriver && std::string_view(videoDriver) == "offscreen";
  if (!options.headless &&
      (platform->isHeadless() || (platform->driverName() == "offscreen" && !offscreenAsked))) {
    platform.reset();
    return Refuse("cannot open a window (is there a display?); --headless runs without one");
  }

  runtime = std::make_unique<engine::Runtime>(engine::RuntimeDef{});
  started = true;
  // The game's own rate from the first frame: the loading screen comes before the session sets
  // it, and a window without vsync would otherwise draw it as fast as it can.
  engine::Time::SetTargetFrameRate(60);
  if (options.seed) engine::Random::InitState(*options.seed);
  // The loop queue and the sky draw use their own generators; a seed must reach them too.
  engine::SystemRandom::SeedUnseeded(options.seed);
  tween::Install(*runtime);
  if (!options.headless || !options.screenshot.empty()) graphics = engine::Graphics::Create(*platform);
  // Nothing is drawn: the marks and the particles' looks would never be read.
  tiptoe::SetDecalsUnseen(!graphics);
  engine::ParticleEffect::SetUnseen(!graphics);
  engine::Audio::Open({.device = options.headless ? engine::AudioDeviceKind::Null
                                                  : engine::AudioDeviceKind::Sdl});

  engine::Resources::SetContentDir(contentDir);
  outbox = std::make_unique<sdk::AnalyticsOutbox>();
  outbox->Open(dataDir);
  sdk::AnalyticsOutbox::Install(outbox.get());
  haptics = sdk::CreateGamepadHaptics();
  sdk::Haptics::Install(haptics.get());
  // After SDL is up (the platform and the gamepad), so that these replace its handlers.
  stopSignal = 0;
  previousInt = std::signal(SIGINT, OnStopSignal);
  previousTerm = std::signal(SIGTERM, OnStopSignal);
  previousHup = std::signal(SIGHUP, OnStopSignal);
  previousPipe = std::signal(SIGPIPE, SIG_IGN);
  signalsTaken = true;
  tiptoe::Hooks().playHaptic = [](tiptoe::HapticPulse pulse) {
    switch (pulse) {
      case tiptoe::HapticPulse::Light: sdk::Haptics::Light(); break;
      case tiptoe::HapticPulse::Medium: sdk::Haptics::Medium(); break;
      case tiptoe::HapticPulse::Heavy: sdk::Haptics::Heavy(); break;
      case tiptoe::HapticPulse::Failure: sdk::Haptics::Failure(); break;
    }
  };
  // Rewarded videos (the revive offer) need a network. The ad network is simulated in process;
  // a window asks the machine, a headless run counts as online so that it stays deterministic.
  tiptoe::Hooks().internetReachable = [headless = options.headless] {
    return headless || engine::NetworkReachable();
  };
  // The ads controller brings its own network (seeded by --seed) with the loading scene.
  tiptoe::InstallMonetisation(options.seed);
  tiptoe::InstallConsent();
  tiptoe::InstallGameplay();
  tiptoe::InstallScreens();
  tiptoe::Services().saveProblem = [this]() -> std::string {
    if (prefs.saveProblem().empty()) return {};
    return prefs.filePath().string() + ": " + prefs.saveProblem();
  };

  RegisterComponentTypes();
  // The synthesised sounds take as long as reading the content: made on another core meanwhile,
  // they are ready (or waited for) when the first scene's sound player asks.
  try {
    soundBank = std::async(std::launch::async, [] {
      tiptoe::SoundBank::Clips();
      tiptoe::SoundBank::Music();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the sound player makes them when it first asks.
  }
  auto content = std::make_shared<tiptoe::GameContent>();
  if (!tiptoe::LoadContent(contentDir, *content))
    return Refuse("the content in " + contentDir.string() + " is not usable; see " +
                  (dataDir / "tiptoe.log").string());
  if (!tiptoe::CheckContentPlayable(*content))
    return Refuse("the content in " + contentDir.string() + " has levels that could never end; "
                  "see " + (dataDir / "tiptoe.log").string());
  if (options.debug) content->settings.isDebug = true;
  auto shop = std::make_shared<tiptoe::ShopContent>();
  if (!tiptoe::LoadShopContent(contentDir, *shop))
    return Refuse("the shop's catalogue in " + contentDir.string() + " is not usable; see " +
                  (dataDir / "tiptoe.log").string());
  tiptoe::InstallShop(shop);
  tiptoe::InstallRewards();
  tiptoe::RegisterScenes(content);
  tiptoe::RegisterVoxelTestScene({.scriptedShots = options.headless});
  engine::SceneManager::LoadSceneImmediate(options.voxelTest ? tiptoe::kVoxelTestSceneIndex : 0);

  if (options.autoplayLevels > 0) {
    auto out = options.summaryOut;
    if (!out) out = WriteSummaryLine;
    pilot = std::make_unique<Autopilot>(
        *runtime,
        AutopilotDef{
            .levels = options.autoplayLevels, .policy = options.policy, .offers = options.offers},
        [out](const LevelSummary& summary) { out(FormatSummary(summary)); });
    engine::Log("APP: autoplay of " + std::to_string(options.autoplayLevels) + " levels, policy " +
                std::string(PolicyName(options.policy)) + ", offers " +
                std::string(OffersName(options.offers)));
  }
}

Game::Impl::~Impl() {
  if (started) {
    // Closing the window already told the game; a run that ends on its own tells it here.
    if (!runtime->quitRequested()) runtime->ApplicationQuit();
    engine::Log("Tiptoe ran " + std::to_string(frame) + " frames");
    if (pilot) engine::Log("APP: autoplay played " + std::to_string(pilot->levelsDone()) + " levels");
    pilot.reset();
    tiptoe::Hooks() = {};
    sdk::Haptics::Install(nullptr);
    sdk::EventAnalytics::SendBufferedEvents();
    sdk::AnalyticsOutbox::Install(nullptr);
    graphics.reset();
    haptics.reset();
    outbox.reset();
    runtime.reset();
  }
  // The order matters on the way down too: graphics before the platform, the runtime last.
  platform.reset();
  if (started) ResetProcessState();
  engine::SystemRandom::SeedUnseeded(std::nullopt);
  if (signalsTaken) {
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    std::signal(SIGHUP, previousHup);
    std::signal(SIGPIPE, previousPipe);
  }
  engine::Prefs::Flush();
  engine::Prefs::Install(nullptr);
  engine::CloseLogFile();
}

fs::path DefaultContentDir(const fs::path& builtIn) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "tiptoe" / "content";
    if (fs::is_directory(installed / "Resources", ec)) return installed;
  }
  return builtIn;
}

namespace {
bool LevelRunning() {
  const HC::Core::User* user = HC::Core::User::instance.Get();
  return user && user->gameIsRunning();
}
}  // namespace

Game::Game(const Options& options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->Start();
}

Game::~Game() = default;

const std::string& Game::error() const { return impl_->error; }
int Game::exitCode() const { return impl_->exitCode; }
int Game::frame() const { return impl_->frame; }
engine::Runtime* Game::runtime() const { return impl_->runtime.get(); }
Autopilot* Game::autopilot() const { return impl_->pilot.get(); }

bool Game::Frame() {
  Impl& g = *impl_;
  if (g.over || !g.runtime) return false;
  const Options& o = g.options;
  if (g.runtime->quitRequested() || (o.frames > 0 && g.frame >= o.frames) ||
      (g.pilot && g.pilot->finished())) {
    g.over = true;
    return false;
  }
  if (const int signal = stopSignal) {
    // As closing the window would: the game hears of the quit and saves.
    engine::Log("APP: stopped by signal " + std::to_string(signal));
    g.runtime->ApplicationQuit();
    // The quit's save may have failed (a lock, a full disk); this retries what it left, and
    // writes nothing when it worked.
    const bool saved = engine::Prefs::Flush();
    g.error = "stopped by signal " + std::to_string(signal) +
              (saved ? "; the progress is saved"
                     : "; the progress could NOT be saved (see " +
                           (g.dataDir / "tiptoe.log").string() + ")");
    g.exitCode = 128 + signal;
    g.over = true;
    return false;
  }
  if (g.pilot && !g.pilot->failure().empty()) {
    engine::Log("APP: " + g.pilot->failure());
    g.Refuse(g.pilot->failure());
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point workStart = Clock::now();
  g.platform->PumpEvents();
  if (g.runtime->quitRequested()) {
    g.over = true;
    return false;
  }
  constexpr double kFixedFrame = 1.0 / 60.0;
  const Clock::time_point waitStart = Clock::now();
  const double dt = o.headless ? kFixedFrame : g.pacer.Tick();
  const Clock::duration waited = Clock::now() - waitStart;
  const bool levelRan = LevelRunning();
  g.runtime->Frame(dt);
  // A scene loaded in this frame, or started in it: the next frame plays on from here rather
  // than running the physics steps of the loading time.
  if (!o.headless && engine::Time::Current() && engine::Time::FramesSinceLevelLoad() <= 1)
    g.pacer.Restart();
  if (!o.screenshot.empty() && o.frames > 0 && g.frame + 1 == o.frames && g.graphics &&
      !g.graphics->Screenshot(o.screenshot)) {
    g.error = "cannot write the screenshot " + o.screenshot.string();
    g.exitCode = 2;
  }
  g.platform->Present();
  const double ms =
      std::chrono::duration<double, std::milli>(Clock::now() - workStart - waited).count();
  // A window draws its scene smaller while frames run late (loading frames aside); pictures
  // asked for are drawn at full size.
  if (!o.headless && g.graphics && o.screenshot.empty() && !o.fullResolution &&
      engine::Time::Current() &&
      engine::Time::FramesSinceLevelLoad() > 1)
    g.graphics->SetRenderScale(g.renderScale.Update(ms));
  if (o.frameStats) {
    g.frameMs.push_back(ms);
    if (levelRan || LevelRunning()) g.playFrameMs.push_back(ms);
    // In the log, so a slow frame can be found beside what the game was doing.
    if (ms > 1000.0 / 60.0) {
      char line[80];
      std::snprintf(line, sizeof line, "APP: frame %d took %.2f ms", g.frame, ms);
      engine::Log(line);
    }
  }
  ++g.frame;
  return true;
}

FrameStats Game::frameStats() const {
  return SummariseFrameTimes(impl_->frameMs);
}

FrameStats Game::playFrameStats() const {
  return SummariseFrameTimes(impl_->playFrameMs);
}

FrameStats SummariseFrameTimes(std::vector<double> ms) {
  FrameStats s;
  std::erase_if(ms, [](double v) { return !std::isfinite(v); });
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  const auto rank = [&ms](double p) {
    const auto n = static_cast<double>(ms.size());
    const auto at = static_cast<size_t>(std::max(1.0, std::ceil(p / 100.0 * n))) - 1;
    return ms[std::min(at, ms.size() - 1)];
  };
  s.count = static_cast<int>(ms.size());
  s.p50 = rank(50);
  s.p90 = rank(90);
  s.p99 = rank(99);
  s.max = ms.back();
  s.overBudget = static_cast<int>(std::count_if(ms.begin(), ms.end(),
                                                [](double v) { return v > 1000.0 / 60.0; }));
  return s;
}

std::string FormatFrameStats(const FrameStats& s, std::string_view label) {
  char line[240];
  std::snprintf(line, sizeof line,
                "%.*s: frames=%d p50=%.2fms p90=%.2fms p99=%.2fms max=%.2fms over-16.7ms=%d",
                static_cast<int>(std::min<size_t>(label.size(), 40)), label.data(), s.count, s.p50,
                s.p90, s.p99, s.max, s.overBudget);
  return line;
}

int Run(const Options& options) {
  int exitCode = 0;
  {
    Game game(options);
    while (game.Frame()) {
    }
    // On stderr: stdout holds only the level summaries.
    if (options.frameStats) {
      std::fprintf(stderr, "%s\n", FormatFrameStats(game.frameStats()).c_str());
      std::fprintf(stderr, "%s\n",
                   FormatFrameStats(game.playFrameStats(), "frame-stats-in-levels").c_str());
    }
    if (!game.error().empty()) std::fprintf(stderr, "tiptoe: %s\n", game.error().c_str());
    exitCode = game.exitCode();
  }
  return exitCode;
}

}  // namespace app
