// Shared helpers of the sdk tests: log capture, temporary directories, and a world with a
// runtime and an ad network whose every notification lands in a journal.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/runtime/runtime.h"
#include "engine/time/time.h"
#include "sdk/ads/ads.h"
#include "tween/tween.h"
#include "support/log_capture.h"

namespace sdktest {

using LogCapture = ::testsupport::LogCapture;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  // The process ID separates test programs running side by side, the counter separates directories
  // within one. The removal clears leftovers of an earlier process that had the same ID.
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tiptoe-sdk-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // A test may have taken away rights on the directory, which would block deletion, so the owner's
  // are added back first. The error codes keep the destructor from throwing.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// 86 characters of the URL-safe alphabet, made up for the tests.
inline std::string TestSdkKey() {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key;
  // The step 37 is odd and so shares no factor with 64: the indices run 11, 48, 21 and visit the
  // whole alphabet before one repeats.
  for (int i = 0; i < 86; ++i) key.push_back(alphabet[(i * 37 + 11) % 64]);
  return key;
}

inline constexpr const char* kInterstitialUnit = "int-unit";
inline constexpr const char* kRewardedUnit = "rew-unit";
inline constexpr const char* kBannerUnit = "ban-unit";

// Round figures so that frame steps of 0.25 s land on every deadline exactly.
inline sdk::AdNetworkSettings TestSettings() {
  sdk::AdNetworkSettings s;
  s.sdkKey = TestSdkKey();
  s.countryCode = "DE";
  s.seed = 7;
  // Four frames of 0.25 s. Such steps are exact in binary, so their sums carry no rounding error
  // past a deadline.
  s.initDelay = 1.0;
  // Equal bounds leave no random spread: a load takes two frames.
  s.loadDelayMin = s.loadDelayMax = 0.5;
  s.fillRate = 1.0;
  s.interstitialWatchSeconds = 5.0;
  s.rewardedWatchSeconds = 15.0;
  s.bannerRefreshSeconds = 30.0;
  s.networks = {"Net One", "Net Two"};
  s.creatives = {"Puzzle", "Racer"};
  s.androidUnits = {kInterstitialUnit, kRewardedUnit, kBannerUnit};
  s.iosUnits = {"ios-int", "ios-rew", "ios-ban"};
  return s;
}

struct Note {
  std::string what;  // "<format>.<notification>", "init"
  double at = 0;     // unscaled time it was raised
  sdk::AdInfo info;
  // Meaningful for failure notes; the others get the enum's zero value from Add, not this default.
  sdk::AdErrorCode code = sdk::AdErrorCode::NoFill;
};

// Every notification of `network`, in the order raised.
class Journal {
 public:
  // The handlers capture this journal's address, so it must stay in place for as long as the
  // network can raise anything.
  void Attach(sdk::AdNetwork& n) {
    n.initialized += [this] { Add("init", {}); };
    AttachFullscreen("interstitial", n.interstitialEvents);
    AttachFullscreen("rewarded", n.rewardedEvents);
    // Attached here because the reward exists for just one of the two fullscreen formats; its
    // amount is not recorded.
    n.rewardedEvents.rewardReceived +=
        [this](const sdk::AdReward&, const sdk::AdInfo& i) { Add("rewarded.reward", i); };
    n.bannerEvents.loaded += [this](const sdk::AdInfo& i) { Add("banner.loaded", i); };
    n.bannerEvents.loadFailed +=
        [this](const sdk::AdError& e) { AddError("banner.loadFailed", e); };
    n.bannerEvents.clicked += [this](const sdk::AdInfo& i) { Add("banner.clicked", i); };
    n.bannerEvents.revenuePaid += [this](const sdk::AdInfo& i) { Add("banner.revenue", i); };
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Note& n : notes) out.push_back(n.what);
    return out;
  }
  // Names of the notes from index `from` on.
  std::vector<std::string> NamesFrom(size_t from) const {
    // An index past the end gives an empty list. Take notes.size() before an action to see what
    // that action raised.
    auto all = Names();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  int Count(std::string_view what) const {
    int c = 0;
    for (const Note& n : notes) c += n.what == what;
    return c;
  }
  // Searches from the back and gives null if there is none. The pointer goes into the vector, so
  // the next note may invalidate it.
  const Note* Last(std::string_view what) const {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
      if (it->what == what) return &*it;
    return nullptr;
  }

  std::vector<Note> notes;

 private:
  // The lambdas copy the prefix, since the string passed in is a temporary that is gone once this
  // returns.
  void AttachFullscreen(const std::string& f, sdk::FullscreenAdEvents& e) {
    e.loaded += [this, f](const sdk::AdInfo& i) { Add(f + ".loaded", i); };
    e.loadFailed += [this, f](const sdk::AdError& err) { AddError(f + ".loadFailed", err); };
    e.displayed += [this, f](const sdk::AdInfo& i) { Add(f + ".displayed", i); };
    e.displayFailed += [this, f](const sdk::AdError& err, const sdk::AdInfo&) {
      AddError(f + ".displayFailed", err);
    };
    e.clicked += [this, f](const sdk::AdInfo& i) { Add(f + ".clicked", i); };
    e.hidden += [this, f](const sdk::AdInfo& i) { Add(f + ".hidden", i); };
    e.revenuePaid += [this, f](const sdk::AdInfo& i) { Add(f + ".revenue", i); };
  }
  void Add(std::string what, const sdk::AdInfo& info) {
    notes.push_back({std::move(what), engine::Time::UnscaledTime(), info, {}});
  }
  // An error carries no ad info, so the note gets one with just the unit filled in.
  void AddError(std::string what, const sdk::AdError& e) {
    sdk::AdInfo info;
    info.adUnitId = e.adUnitId;
    notes.push_back({std::move(what), engine::Time::UnscaledTime(), info, e.code});
  }
};

// A runtime and (after Start) an initialising ad network with a journal.
class AdsWorld : public ::testing::Test {
 protected:
  // Input state is global and could carry over from an earlier test.
  void SetUp() override { engine::Input::Reset(); }
  void TearDown() override {
    // The network goes first, while its journal still exists: the journal is declared after it and
    // would otherwise be destroyed before it.
    network.reset();
    engine::Input::Reset();
    tween::Manager::Reset();
  }

  void Start(sdk::AdNetworkSettings settings = TestSettings(),
             sdk::AdClosing closing = sdk::AdClosing::BySelf) {
    network = std::make_unique<sdk::AdNetwork>(std::move(settings), closing);
    // Attached before Initialize, so no notification can be missed.
    journal.Attach(*network);
    // The settings were moved into the network, so the key is read back from there.
    network->SetSdkKey(network->settings().sdkKey);
    network->Initialize();
  }
  // Starts and runs until the network is initialised.
  void StartInitialised(sdk::AdNetworkSettings settings = TestSettings(),
                        sdk::AdClosing closing = sdk::AdClosing::BySelf) {
    Start(std::move(settings), closing);
    // Matches the init delay of TestSettings; settings with a longer delay fail the check below.
    RunSeconds(1.0);
    // A failed ASSERT in a helper leaves the helper, not the test that called it.
    ASSERT_TRUE(network->IsInitialized());
  }

  // Frames of 0.25 s, each starting an input frame like the platform's event pump.
  void Frames(int n, double delta = 0.25) {
    for (int i = 0; i < n; ++i) {
      engine::Input::BeginFrame();
      runtime.Frame(delta);
    }
  }
  // Rounds to whole frames: 0.5 s gives two, and 0.6 s also gives two.
  void RunSeconds(double seconds) { Frames(static_cast<int>(std::lround(seconds / 0.25))); }

  // Loads and runs until loaded.
  void LoadInterstitial() {
    network->LoadInterstitial(kInterstitialUnit);
    // Just the load delay of TestSettings, so the ad is due on the last of these frames.
    RunSeconds(0.5);
    ASSERT_TRUE(network->IsInterstitialReady(kInterstitialUnit));
  }
  void LoadRewarded() {
    network->LoadRewardedAd(kRewardedUnit);
    RunSeconds(0.5);
    ASSERT_TRUE(network->IsRewardedAdReady(kRewardedUnit));
  }

  // The same clock that stamps the notes, so the two can be compared directly.
  double Now() const { return engine::Time::UnscaledTime(); }

  // The player's pointer, scripted as the autopilot does: a press in one frame and its release
  // in the next.
  void Script(engine::ScriptedInputEvent::Kind kind, engine::Vec2 p) {
    engine::Input::ScriptAtFrame(engine::Input::FrameIndex() + 1, {kind, p, engine::Key::Unknown});
  }
  void Drag(engine::Vec2 from, engine::Vec2 to) {
    Script(engine::ScriptedInputEvent::Kind::PointerDown, from);
    Frames(1);
    Script(engine::ScriptedInputEvent::Kind::PointerUp, to);
    Frames(1);
  }
  void Tap(engine::Vec2 p) { Drag(p, p); }

  // Declared first and so destroyed last, after the journal and the network.
  engine::Runtime runtime;
  std::unique_ptr<sdk::AdNetwork> network;
  Journal journal;
};

}  // namespace sdktest
