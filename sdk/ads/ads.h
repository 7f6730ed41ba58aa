// Ads: a simulated ad-mediation network that behaves like the real ones. It starts with an SDK
// key after a delay, loads interstitial, rewarded and banner ads that fill or fail (a fill rate
// and a seeded generator) after a delay, shows them on screen and reports every step through
// notifications, paid revenue per impression included.
//
//   auto settings = sdk::LoadAdNetworkSettings();      // <content>/Resources/Sdk/AdNetwork.json
//   sdk::AdNetwork network(settings);                   // needs the live runtime
//   sdk::AdNetwork::Install(&network);
//   network.initialized += [&] { network.LoadInterstitial(unitId); };
//   network.SetSdkKey(settings.sdkKey);
//   network.Initialize();
//
// [SECTION] Index
//   Types ....... formats, impressions, errors, rewards
//   Settings .... what the content file configures, and its loader
//   AdNetwork ... start-up, consent flags, the three formats, notifications, the player's side
//
// [SECTION] Timeline
// Everything runs on the main thread. The network has an Update-phase system of the runtime and
// measures its delays in unscaled time (Time::UnscaledTime), so it keeps going while the game's
// time scale (and the tweens') stands at 0 during an ad. Notifications are never raised from
// inside a call: they are queued and raised by that system (the frame's Update phase, or the
// next one's when queued after it ran), in the order they were queued. So a caller may freeze
// its game after ShowInterstitial and be sure the display-failed notification comes later.
//
// [SECTION] On screen
// A shown interstitial or rewarded ad is a full-screen "Advertisement" card with a countdown and
// a close control; the banner is a strip along the bottom of the screen. Tapping the card (not
// its close control) or the banner reports a click; the close control hides the ad. A rewarded
// ad grants its reward once its watch time has run; closing it earlier cancels the reward.
// Without an interactive display (no window, or the null renderer) an ad closes itself after its
// watch time, so headless runs go on; AdClosing overrides that. Layout follows the input's
// screen (engine::Input::ScreenWidth/Height, origin bottom-left), the same pixels the pointer
// reports. A press counts from the frame after the card appeared, so the tap that asked for the
// ad never lands on it.
// Ads sit above the game's UI: they draw after every canvas, and the network claims the screen
// from the UI's event system (a screen overlay, added and removed with the network) wherever
// it takes presses: all of it while a card is up, the strip while a banner is visible. There
// no UI control and none of the game's touch input sees the press.
//
// [SECTION] Key
// The SDK key is a setting: 86 characters of the URL-safe base64 alphabet. It is never written
// to the log in clear (MaskSdkKey); without a valid key initialisation never completes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/random/random.h"

namespace engine {
class Runtime;
}

namespace sdk {

// [SECTION] Types
enum class AdFormat : uint8_t { Interstitial, Rewarded, Banner };
std::span<const std::string_view> EnumNames(AdFormat);
std::string_view AdFormatName(AdFormat format);  // "interstitial", "rewarded", "banner"

// What the network says about a loaded or shown ad.
struct AdInfo {
  std::string adUnitId;
  AdFormat format = AdFormat::Interstitial;
  std::string networkName;       // the network that filled the request
  std::string networkPlacement;  // that network's own placement id
  std::string placement;         // always empty: the game passes none
  std::string creative;          // what the ad advertises
  // US dollars for this impression; kRevenueUnknown when the network did not say.
  double revenue = 0;
};
inline constexpr double kRevenueUnknown = -1.0;

enum class AdErrorCode : int32_t {
  NoFill = 204,
  NotInitialized = -1,
  UnknownAdUnit = -2,
  WrongFormat = -3,
  NotReady = -4,
  AlreadyShowing = -5,
  DisplayFailed = -6,
};

struct AdError {
  std::string adUnitId;
  AdErrorCode code = AdErrorCode::NoFill;
  std::string message;
};

struct AdReward {
  std::string label = "reward";
  int32_t amount = 1;
};

// Where a banner sits; the game's banner is at the bottom centre.
enum class BannerPosition : uint8_t { BottomCenter };

// Who closes a shown full-screen ad.
enum class AdClosing : uint8_t {
  Auto,      // the ad itself without an interactive display, else the player
  BySelf,    // the ad, after its watch time
  ByPlayer,  // only the close control (or CloseShownAd)
};

// [SECTION] Settings
struct AdUnitIds {
  std::string interstitial, rewarded, banner;
};

struct RevenueRange {
  double min = 0, max = 0;  // US dollars per impression, drawn uniformly
};

struct AdNetworkSettings {
  std::string sdkKey;
  std::string countryCode = "US";  // the configuration's ISO 3166 alpha-2 country
  uint32_t seed = 1;
  // Seconds from Initialize to the initialised notification; nullopt: never.
  std::optional<double> initDelay = 1.0;
  double loadDelayMin = 0.5, loadDelayMax = 1.5;  // seconds, drawn uniformly per load
  double fillRate = 1.0;                          // 0..1: share of loads that fill
  double displayFailRate = 0.0;                   // 0..1: share of shows that fail
  double missingRevenueRate = 0.0;                // 0..1: impressions reported with kRevenueUnknown
  double interstitialWatchSeconds = 5.0;
  double rewardedWatchSeconds = 15.0;
  RevenueRange interstitialRevenue{0.004, 0.012};
  RevenueRange rewardedRevenue{0.01, 0.03};
  RevenueRange bannerRevenue{0.0002, 0.0008};
  double bannerRefreshSeconds = 30.0;  // a banner loads a new ad (or retries) this often
  std::vector<std::string> networks{"House Ads"};
  std::vector<std::string> creatives{"Tiptoe"};
  AdUnitIds androidUnits, iosUnits;  // this build plays the first set
  AdReward reward;
};

// Reads the settings from parsed JSON; every key is optional, and a bad value is logged as
// "ADS: <source>: <key>: ..." and leaves its default.
AdNetworkSettings ParseAdNetworkSettings(const nlohmann::json& json, std::string_view source);
// <content>/Resources/<name>.json through engine::Resources; defaults (logged) when unreadable.
AdNetworkSettings LoadAdNetworkSettings(std::string_view name = "Sdk/AdNetwork");

bool IsValidSdkKey(std::string_view key);
// The first and last four characters around "...", or "<none>"; safe for the log.
std::string MaskSdkKey(std::string_view key);

// Screen rectangles of the on-screen ad, in input pixels (origin bottom-left).
struct AdRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool Contains(engine::Vec2 p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
  engine::Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
};

struct AdLayout {
  AdRect screen;  // the dimmed backdrop
  AdRect card;
  AdRect closeControl;  // inside the card, top right
  AdRect banner;        // the strip along the bottom
  AdRect bannerBadge;   // the "AD" badge, at the strip's left end
  AdRect bannerText;    // right of the badge; the text is fitted into it
};

// What is on screen now, for drawing and tests.
struct ShownAd {
  AdInfo info;
  double secondsShown = 0;
  double watchSeconds = 0;
  bool watched = false;  // the watch time has run (a rewarded ad granted its reward then)
};

// [SECTION] AdNetwork
struct FullscreenAdEvents {
  engine::Event<const AdInfo&> loaded;
  engine::Event<const AdError&> loadFailed;
  engine::Event<const AdInfo&> displayed;
  engine::Event<const AdError&, const AdInfo&> displayFailed;
  engine::Event<const AdInfo&> clicked;
  engine::Event<const AdInfo&> hidden;
  engine::Event<const AdInfo&> revenuePaid;
};

struct RewardedAdEvents : FullscreenAdEvents {
  engine::Event<const AdReward&, const AdInfo&> rewardReceived;
};

struct BannerAdEvents {
  engine::Event<const AdInfo&> loaded;
  engine::Event<const AdError&> loadFailed;
  engine::Event<const AdInfo&> clicked;
  engine::Event<const AdInfo&> revenuePaid;
};

class AdNetwork {
 public:
  // Render-phase order of the card and banner drawing: after the UI canvases, before the
  // renderer's own system.
  static constexpr int kDrawOrder = 995;
  static constexpr int kSystemOrder = 200;

  // Hooks into the live runtime (asserts without one) until this network or the runtime goes.
  explicit AdNetwork(AdNetworkSettings settings, AdClosing closing = AdClosing::Auto);
  ~AdNetwork();
  AdNetwork(const AdNetwork&) = delete;
  AdNetwork& operator=(const AdNetwork&) = delete;

  // The game reaches the network here; nullptr uninstalls. It must outlive its installation.
  static void Install(AdNetwork* network);
  static AdNetwork* Current();

  // Notifications; see the Timeline section for when they are raised.
  engine::Event<> initialized;
  FullscreenAdEvents interstitialEvents;
  RewardedAdEvents rewardedEvents;
  BannerAdEvents bannerEvents;

  // [SECTION] Start-up and flags
  void SetSdkKey(std::string_view key);
  // Starts initialisation; a second call while it runs does nothing, after it completed it
  // raises `initialized` again.
  void Initialize();
  bool IsInitialized() const { return initialized_; }
  // The configuration's country code; empty until initialised.
  std::string CountryCode() const;
  void SetHasUserConsent(bool consent);
  bool hasUserConsent() const { return consent_.value_or(false); }
  bool consentSet() const { return consent_.has_value(); }
  void SetIsAgeRestrictedUser(bool restricted);
  bool isAgeRestrictedUser() const { return ageRestricted_; }
  // Writes the network's state to the log (key masked).
  void ShowMediationDebugger();

  // [SECTION] Interstitial and rewarded
  // A load while that unit is loading, ready or showing does nothing.
  void LoadInterstitial(std::string_view adUnitId);
  bool IsInterstitialReady(std::string_view adUnitId) const;
  void ShowInterstitial(std::string_view adUnitId);
  void LoadRewardedAd(std::string_view adUnitId);
  bool IsRewardedAdReady(std::string_view adUnitId) const;
  void ShowRewardedAd(std::string_view adUnitId);

  // [SECTION] Banner
  void CreateBanner(std::string_view adUnitId,
                    BannerPosition position = BannerPosition::BottomCenter);
  void SetBannerBackgroundColor(std::string_view adUnitId, const engine::Color& color);
  void ShowBanner(std::string_view adUnitId);
  void HideBanner(std::string_view adUnitId);
  void DestroyBanner(std::string_view adUnitId);
  bool BannerExists(std::string_view adUnitId) const;
  // Created, shown and holding a loaded ad.
  bool IsBannerVisible(std::string_view adUnitId) const;

  // [SECTION] The player's side
  // What the on-screen controls do; tests and the autopilot may call them too.
  bool IsShowingFullscreenAd() const { return shown_.has_value(); }
  std::optional<ShownAd> CurrentShownAd() const;
  void TapShownAd();
  void CloseShownAd();
  void TapBanner(std::string_view adUnitId);
  AdLayout Layout() const;
  // Whether a press there is the ads': anywhere while a full-screen ad is up, the banner strip
  // while a banner is visible.
  bool CoversScreenPoint(engine::Vec2 p) const;
  // Whether shown ads close themselves now (AdClosing and the display).
  bool ClosesBySelf() const;

  const AdNetworkSettings& settings() const { return settings_; }

 private:
  struct Unit;
  struct Banner;
  struct Shown {
    std::string unitId;
    AdInfo info;
    double shownAt = 0;
    double watchSeconds = 0;
    int64_t shownFrame = 0;
    bool watched = false;
  };
  enum class Control : uint8_t { None, Card, Close, Banner };

  double Now() const;
  void Post(double delay, std::function<void()> fn);
  void Tick();
  void HandlePointer();
  void Advance();
  void Draw() const;

  Unit* FindUnit(std::string_view id);
  const Unit* FindUnit(std::string_view id) const;
  Banner* FindBanner(std::string_view id);
  const Banner* FindBanner(std::string_view id) const;
  // Queues a refusal of a request for a unit that is unknown or of another format; true then.
  bool RefuseUnit(AdFormat format, std::string_view id, bool display);
  void Load(AdFormat format, std::string_view id);
  bool IsReady(AdFormat format, std::string_view id) const;
  void Show(AdFormat format, std::string_view id);
  void FinishLoad(const std::string& id, uint64_t generation);
  void LoadBanner(const std::string& id, uint64_t generation, double delay);
  void FinishBannerLoad(const std::string& id, uint64_t generation);
  void PayBannerImpression(Banner& banner);
  void ImpressionRevenue(AdInfo& info, const RevenueRange& range);
  AdInfo MakeFill(const Unit& unit);
  double Uniform(double min, double max);
  bool Roll(double rate);
  FullscreenAdEvents& EventsFor(AdFormat format);

  AdNetworkSettings settings_;
  AdClosing closing_;
  engine::RandomStream rng_;
  engine::Runtime* runtime_ = nullptr;
  std::vector<uint64_t> systems_;
  uint64_t screenClaim_ = 0;
  std::string sdkKey_;
  bool initStarted_ = false;
  bool initialized_ = false;
  std::optional<bool> consent_;
  bool ageRestricted_ = false;
  std::map<std::string, std::unique_ptr<Unit>, std::less<>> units_;
  std::map<std::string, std::unique_ptr<Banner>, std::less<>> banners_;
  std::optional<Shown> shown_;
  Control pressed_ = Control::None;
  std::string pressedBanner_;

  struct Pending {
    double due;
    uint64_t seq;
    std::function<void()> fn;
  };
  std::vector<Pending> queue_;  // kept sorted by (due, seq)
  uint64_t nextSeq_ = 0;
  uint64_t nextGeneration_ = 0;  // tells a load's timer whether its request still stands
};

}  // namespace sdk
