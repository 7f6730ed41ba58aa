// The simulated ad network: start-up, loads, shows, banners, the timeline and the player's side.
#include "sdk/ads/ads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/runtime/runtime.h"
#include "sdk/ads/ads_internal.h"

namespace sdk {

namespace {

// Indexed by the numeric value of AdFormat, so the entries must keep the enum's order, and a new
// format needs its name here.
constexpr std::array<std::string_view, 3> kFormatNames = {"interstitial", "rewarded", "banner"};

// Not owned. Install replaces it, and the destructor clears it when the dying network is the
// installed one.
AdNetwork* g_network = nullptr;

// Turns a display name into an identifier: letters and digits go to lower case, and each run of
// other characters becomes one underscore, dropped at both ends. "House Ads" gives "house_ads"; a
// name with no letters or digits gives "network".
std::string Slug(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The cast matters because the cctype functions have undefined behaviour for negative char
    // values other than EOF.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "network" : out;
}

std::string Quoted(std::string_view id) {
  return "\"" + std::string(id) + "\"";
}

}  // namespace

std::span<const std::string_view> EnumNames(AdFormat) {
  return kFormatNames;
}

std::string_view AdFormatName(AdFormat format) {
  const auto i = static_cast<size_t>(format);
  // A value cast from outside the enum gets "unknown" instead of reading past the table.
  return i < kFormatNames.size() ? kFormatNames[i] : "unknown";
}

// [SECTION] State
struct AdNetwork::Unit {
  // Load moves Idle to Loading, FinishLoad to Ready or back to Idle, Show to Showing, and
  // CloseShownAd back to Idle. The order must match kStates in ShowMediationDebugger, which is
  // indexed by this value.
  enum class State : uint8_t { Idle, Loading, Ready, Showing };
  std::string id;
  AdFormat format = AdFormat::Interstitial;
  State state = State::Idle;
  // Taken from nextGeneration_ at each accepted Load; FinishLoad compares it with the number its
  // timer carries.
  uint64_t generation = 0;
  AdInfo ad;  // while Ready or Showing
};

// The on-screen view of a banner unit, keyed by the same id. Its loads run apart from Unit::state,
// which Load alone moves to Loading and which therefore stays Idle for banner units.
struct AdNetwork::Banner {
  std::string id;
  BannerPosition position = BannerPosition::BottomCenter;
  engine::Color background{0.12f, 0.12f, 0.14f, 1};
  bool shown = false;
  // Fixed at creation and kept through every refresh. A banner destroyed and created again under
  // the same id gets a new number, which ends the old one's chain of timers.
  uint64_t generation = 0;
  // Empty until the first fill. A refresh that fails leaves the previous ad here.
  std::optional<AdInfo> ad;
  bool impressionPaid = false;  // the current ad's revenue was reported
};

AdNetwork::AdNetwork(AdNetworkSettings settings, AdClosing closing)
    : settings_(std::move(settings)), closing_(closing), rng_(settings_.seed) {
  TT_ASSERT(engine::Runtime::Exists(), "the ad network needs the live runtime");
  runtime_ = &engine::Runtime::Current();
  systems_.push_back(
      runtime_->AddSystem(engine::SystemPhase::Update, kSystemOrder, [this] { Tick(); }).id);
  systems_.push_back(
      runtime_->AddSystem(engine::SystemPhase::Render, kDrawOrder, [this] { Draw(); }).id);
  systems_.push_back(runtime_
                         ->AddSystem(engine::SystemPhase::Shutdown, kSystemOrder,
                                     [this] {
                                       runtime_ = nullptr;
                                       systems_.clear();
                                       internal::ReleaseScreen(screenClaim_);
                                       screenClaim_ = 0;
                                     })
                         .id);
  screenClaim_ = internal::ClaimScreen([this](engine::Vec2 p) { return CoversScreenPoint(p); });

  if (settings_.networks.empty()) settings_.networks = {"House Ads"};
  if (settings_.creatives.empty()) settings_.creatives = {"Tiptoe"};
  for (const AdUnitIds* ids : {&settings_.androidUnits, &settings_.iosUnits}) {
    const std::pair<const std::string*, AdFormat> entries[] = {
        {&ids->interstitial, AdFormat::Interstitial},
        {&ids->rewarded, AdFormat::Rewarded},
        {&ids->banner, AdFormat::Banner}};
    for (const auto& [id, format] : entries) {
      if (id->empty()) continue;
      if (const Unit* known = FindUnit(*id)) {
        if (known->format != format)
          engine::Log("ADS: ad unit " + Quoted(*id) + " is listed as " +
                      std::string(AdFormatName(known->format)) + " and " +
                      std::string(AdFormatName(format)) + "; it stays " +
                      std::string(AdFormatName(known->format)));
        continue;
      }
      auto unit = std::make_unique<Unit>();
      unit->id = *id;
      unit->format = format;
      units_.emplace(*id, std::move(unit));
    }
  }
}

AdNetwork::~AdNetwork() {
  if (runtime_)
    for (uint64_t id : systems_) runtime_->RemoveSystem({id});
  internal::ReleaseScreen(screenClaim_);
  if (g_network == this) g_network = nullptr;
}

void AdNetwork::Install(AdNetwork* network) {
  g_network = network;
}
AdNetwork* AdNetwork::Current() {
  return g_network;
}

// [SECTION] Timeline
double AdNetwork::Now() const {
  return runtime_ ? runtime_->time().unscaledTime() : 0.0;
}

// Inserts after every entry with the same due time, so equal times run in the order posted. With
// entries due at 1.0 and 2.0, a new one due at 1.0 lands between them. A negative delay counts as
// zero.
void AdNetwork::Post(double delay, std::function<void()> fn) {
  Pending p{Now() + std::max(0.0, delay), nextSeq_++, std::move(fn)};
  auto pos = std::upper_bound(queue_.begin(), queue_.end(), p.due,
                              [](double due, const Pending& q) { return due < q.due; });
  queue_.insert(pos, std::move(p));
}

// Input and the watch time come first, so the zero-delay notifications they post are already due
// when the queue is read below and go out in this same tick.
void AdNetwork::Tick() {
  HandlePointer();
  Advance();
  // What comes due while these run waits for the next tick, so no chain of zero delays can
  // hold a frame.
  const double now = Now();
  const auto end =
      std::find_if(queue_.begin(), queue_.end(), [now](const Pending& p) { return p.due > now; });
  // Due entries are moved out and erased before any of them runs, because a callback may call
  // Post, and inserting into queue_ would invalidate iterators into it.
  std::vector<Pending> due(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
  queue_.erase(queue_.begin(), end);
  for (const Pending& p : due) p.fn();
}

// Runs the watch time of the ad on screen. The watched flag lets the part below happen once per
// showing, even if the ad then waits a long time for the player to close it.
void AdNetwork::Advance() {
  if (!shown_ || shown_->watched) return;
  // The small tolerance absorbs floating-point rounding, so a difference that comes out a hair
  // under 5.0 still completes a 5-second watch.
  if (Now() - shown_->shownAt + 1e-9 < shown_->watchSeconds) return;
  shown_->watched = true;
  if (shown_->info.format == AdFormat::Rewarded) {
    // Posted before CloseShownAd posts its own notification, so listeners get the reward ahead of
    // hidden. Reward and info are copied because shown_ may be gone when this runs.
    Post(0, [this, reward = settings_.reward, info = shown_->info] {
      rewardedEvents.rewardReceived.Raise(reward, info);
    });
  }
  if (ClosesBySelf()) CloseShownAd();
}

double AdNetwork::Uniform(double min, double max) {
  // Scaling a 32-bit draw by 2^-32 gives u from 0 up to but not including 1. For a range of 0.5 to
  // 1.5, u = 0.5 gives 1.0.
  const double u = rng_.NextU32() * (1.0 / 4294967296.0);
  return min + (max - min) * u;
}

// Always draws, so that the sequence of draws does not depend on the rates configured.
bool AdNetwork::Roll(double rate) {
  // As the draw stays below 1, a rate of 1 succeeds every time and a rate of 0 fails every time.
  return Uniform(0.0, 1.0) < rate;
}

// Rewarded events are returned through their base type, so rewardReceived must be raised on
// rewardedEvents itself. A banner format would fall through to the interstitial events, which is
// why banner code raises bannerEvents directly.
FullscreenAdEvents& AdNetwork::EventsFor(AdFormat format) {
  if (format == AdFormat::Rewarded) return rewardedEvents;
  return interstitialEvents;
}

// [SECTION] Start-up and flags
void AdNetwork::SetSdkKey(std::string_view key) {
  // The key is stored even when it is malformed; Initialize checks it again and refuses to start
  // with it.
  sdkKey_ = std::string(key);
  if (IsValidSdkKey(sdkKey_)) {
    engine::Log("ADS: SDK key set (" + MaskSdkKey(sdkKey_) + ")");
  } else {
    engine::Log("ADS: the SDK key " + MaskSdkKey(sdkKey_) +
                " is not 86 URL-safe base64 characters; initialisation will not complete");
  }
}

void AdNetwork::Initialize() {
  if (initialized_) {
    Post(0, [this] { initialized.Raise(); });
    return;
  }
  if (initStarted_) return;
  // Checked before initStarted_ is set, so a later call can still start once a valid key has been
  // given.
  if (!IsValidSdkKey(sdkKey_)) {
    engine::Log("ADS: cannot initialise without a valid SDK key (" + MaskSdkKey(sdkKey_) + ")");
    return;
  }
  initStarted_ = true;
  // With no delay configured initStarted_ stays true and nothing is posted, so further calls
  // return early without effect.
  if (!settings_.initDelay) {
    engine::Log("ADS: initialising with SDK key " + MaskSdkKey(sdkKey_) +
                "; this configuration never completes");
    return;
  }
  engine::Log("ADS: initialising with SDK key " + MaskSdkKey(sdkKey_));
  Post(*settings_.initDelay, [this] {
    // Set before the event is raised, so a handler can request loads straight away.
    initialized_ = true;
    engine::Log("ADS: initialised, country " + settings_.countryCode + ", " +
                std::to_string(units_.size()) + " ad units");
    initialized.Raise();
  });
}

std::string AdNetwork::CountryCode() const {
  return initialized_ ? settings_.countryCode : std::string();
}

void AdNetwork::SetHasUserConsent(bool consent) {
  // The optional keeps "not asked yet" apart from a refusal; the debugger output prints the former
  // as unknown.
  consent_ = consent;
  engine::Log(std::string("ADS: user consent ") + (consent ? "given" : "refused"));
}

void AdNetwork::SetIsAgeRestrictedUser(bool restricted) {
  ageRestricted_ = restricted;
  engine::Log(std::string("ADS: age-restricted user ") + (restricted ? "yes" : "no"));
}

void AdNetwork::ShowMediationDebugger() {
  static constexpr std::array<std::string_view, 4> kStates = {"idle", "loading", "ready",
                                                              "showing"};
  engine::Log("ADS: mediation debugger: SDK key " + MaskSdkKey(sdkKey_) + ", " +
              (initialized_   ? "initialised"
               : initStarted_ ? "initialising"
                              : "not initialised") +
              ", consent " + (consent_ ? (*consent_ ? "given" : "refused") : "unknown") +
              ", age-restricted " + (ageRestricted_ ? "yes" : "no") + ", country " +
              settings_.countryCode + ", fill rate " + std::to_string(settings_.fillRate));
  for (const auto& [id, unit] : units_) {
    std::string line = "ADS:   " + std::string(AdFormatName(unit->format)) + " " + Quoted(id) +
                       ": " + std::string(kStates[static_cast<size_t>(unit->state)]);
    // The ad is printed in these two states alone, because an idle unit can still hold the details
    // of its last ad.
    if (unit->state == Unit::State::Ready || unit->state == Unit::State::Showing)
      line += " (" + unit->ad.networkName + ")";
    engine::Log(line);
  }
  for (const auto& [id, banner] : banners_)
    engine::Log("ADS:   banner view " + Quoted(id) + ": " + (banner->shown ? "shown" : "hidden") +
                (banner->ad ? ", filled by " + banner->ad->networkName : ", empty"));
}

// [SECTION] Interstitial and rewarded
AdNetwork::Unit* AdNetwork::FindUnit(std::string_view id) {
  // The map's transparent comparator lets a string_view be looked up without building a
  // std::string.
  auto it = units_.find(id);
  return it == units_.end() ? nullptr : it->second.get();
}

const AdNetwork::Unit* AdNetwork::FindUnit(std::string_view id) const {
  auto it = units_.find(id);
  return it == units_.end() ? nullptr : it->second.get();
}

// Callers rely on false meaning that the unit exists with this format: they dereference FindUnit
// right afterwards without a null check.
bool AdNetwork::RefuseUnit(AdFormat format, std::string_view id, bool display) {
  const Unit* unit = FindUnit(id);
  if (unit && unit->format == format) return false;
  AdError error{std::string(id), unit ? AdErrorCode::WrongFormat : AdErrorCode::UnknownAdUnit,
                unit ? "the ad unit is a " + std::string(AdFormatName(unit->format)) + " unit"
                     : "no such ad unit"};
  engine::Log("ADS: " + std::string(AdFormatName(format)) + " " + Quoted(id) + ": " +
              error.message);
  // There is no ad behind a refusal, so the info carries just the requested id and format.
  AdInfo info;
  info.adUnitId = std::string(id);
  info.format = format;
  // The display flag tells a refused show from a refused load. Banners have no display-failed
  // event, so their refusals are reported as failed loads.
  Post(0, [this, format, display, error, info] {
    if (format == AdFormat::Banner) {
      bannerEvents.loadFailed.Raise(error);
    } else if (display) {
      EventsFor(format).displayFailed.Raise(error, info);
    } else {
      EventsFor(format).loadFailed.Raise(error);
    }
  });
  return true;
}

void AdNetwork::Load(AdFormat format, std::string_view id) {
  if (!initialized_) {
    engine::Log("ADS: cannot load " + std::string(AdFormatName(format)) + " " + Quoted(id) +
                " before initialisation");
    AdError error{std::string(id), AdErrorCode::NotInitialized, "the network is not initialised"};
    Post(0, [this, format, error] { EventsFor(format).loadFailed.Raise(error); });
    return;
  }
  if (RefuseUnit(format, id, false)) return;
  Unit& unit = *FindUnit(id);
  // A repeated request is dropped without a notification of its own; the load already running
  // reports its result.
  if (unit.state != Unit::State::Idle) return;
  unit.state = Unit::State::Loading;
  unit.generation = ++nextGeneration_;
  // The timer captures the id and generation by value rather than a pointer to the unit, and
  // FinishLoad looks the unit up again.
  Post(Uniform(settings_.loadDelayMin, settings_.loadDelayMax),
       [this, unitId = unit.id, generation = unit.generation] { FinishLoad(unitId, generation); });
}

void AdNetwork::FinishLoad(const std::string& id, uint64_t generation) {
  Unit* unit = FindUnit(id);
  // The result is dropped unless the unit is still waiting for this very request.
  if (!unit || unit->generation != generation || unit->state != Unit::State::Loading) return;
  if (Roll(settings_.fillRate)) {
    unit->ad = MakeFill(*unit);
    // The state changes before the event is raised, so a loaded handler that shows the ad at once
    // finds it ready. The handlers get a copy, since showing may change the unit under them.
    unit->state = Unit::State::Ready;
    const AdInfo info = unit->ad;
    EventsFor(unit->format).loaded.Raise(info);
  } else {
    // Back to Idle before the event, so a loadFailed handler can call Load again immediately.
    unit->state = Unit::State::Idle;
    EventsFor(unit->format).loadFailed.Raise(AdError{id, AdErrorCode::NoFill, "no fill"});
  }
}

// Draws a network, then a creative. "House Ads" for a rewarded unit gives the placement
// "house_ads_rewarded". Revenue keeps its default here and is set by ImpressionRevenue when the ad
// is shown.
AdInfo AdNetwork::MakeFill(const Unit& unit) {
  AdInfo info;
  info.adUnitId = unit.id;
  info.format = unit.format;
  info.networkName = settings_.networks[rng_.NextU32() % settings_.networks.size()];
  info.creative = settings_.creatives[rng_.NextU32() % settings_.creatives.size()];
  info.networkPlacement = Slug(info.networkName) + "_" + std::string(AdFormatName(unit.format));
  return info;
}

void AdNetwork::ImpressionRevenue(AdInfo& info, const RevenueRange& range) {
  const bool missing = Roll(settings_.missingRevenueRate);
  // Drawn even when the revenue will be reported as unknown, so later draws do not shift with
  // missingRevenueRate.
  const double revenue = Uniform(range.min, range.max);
  info.revenue = missing ? kRevenueUnknown : revenue;
}

bool AdNetwork::IsReady(AdFormat format, std::string_view id) const {
  const Unit* unit = FindUnit(id);
  return unit && unit->format == format && unit->state == Unit::State::Ready;
}

// Checks the unit, then the screen, then readiness, and draws the display failure last, so a
// refused show uses up no random number.
void AdNetwork::Show(AdFormat format, std::string_view id) {
  if (RefuseUnit(format, id, true)) return;
  Unit& unit = *FindUnit(id);
  // The helper itself captures by reference because it runs within this call; the callback it
  // posts outlives the call and holds copies.
  auto fail = [&](AdErrorCode code, std::string message, AdInfo info) {
    engine::Log("ADS: cannot show " + std::string(AdFormatName(format)) + " " + Quoted(id) + ": " +
                message);
    info.adUnitId = unit.id;
    info.format = format;
    Post(0, [this, format, error = AdError{unit.id, code, std::move(message)}, info] {
      EventsFor(format).displayFailed.Raise(error, info);
    });
  };
  // Refused before the unit is touched, so an ad loaded for it stays ready for a later attempt.
  if (shown_) return fail(AdErrorCode::AlreadyShowing, "another ad is on screen", {});
  if (unit.state != Unit::State::Ready) return fail(AdErrorCode::NotReady, "no ad is loaded", {});
  AdInfo info = unit.ad;
  if (Roll(settings_.displayFailRate)) {
    // A failed display uses up the loaded ad; the unit needs a new load before the next show.
    unit.state = Unit::State::Idle;
    return fail(AdErrorCode::DisplayFailed, "the ad could not be displayed", info);
  }
  unit.state = Unit::State::Showing;
  const bool rewarded = format == AdFormat::Rewarded;
  // Set on the local copy that goes into shown_, so the displayed, revenuePaid, clicked and hidden
  // notifications of one showing carry the same revenue.
  ImpressionRevenue(info, rewarded ? settings_.rewardedRevenue : settings_.interstitialRevenue);
  // The values follow the field order of Shown. The frame number lets HandlePointer ignore a press
  // made in the frame the ad appeared.
  shown_ = Shown{unit.id,
                 info,
                 Now(),
                 rewarded ? settings_.rewardedWatchSeconds : settings_.interstitialWatchSeconds,
                 runtime_ ? runtime_->time().frameCount() : 0,
                 false};
  // Drops a press begun before the ad came up, so its release does not act on anything.
  pressed_ = Control::None;
  engine::Log("ADS: showing " + std::string(AdFormatName(format)) + " " + Quoted(id) + " from " +
              info.networkName);
  // One queue entry raises both, so nothing else from the queue comes between displayed and
  // revenuePaid.
  Post(0, [this, format, info] {
    EventsFor(format).displayed.Raise(info);
    EventsFor(format).revenuePaid.Raise(info);
  });
}

void AdNetwork::LoadInterstitial(std::string_view id) {
  Load(AdFormat::Interstitial, id);
}
bool AdNetwork::IsInterstitialReady(std::string_view id) const {
  return IsReady(AdFormat::Interstitial, id);
}
void AdNetwork::ShowInterstitial(std::string_view id) {
  Show(AdFormat::Interstitial, id);
}
void AdNetwork::LoadRewardedAd(std::string_view id) {
  Load(AdFormat::Rewarded, id);
}
bool AdNetwork::IsRewardedAdReady(std::string_view id) const {
  return IsReady(AdFormat::Rewarded, id);
}
void AdNetwork::ShowRewardedAd(std::string_view id) {
  Show(AdFormat::Rewarded, id);
}

// [SECTION] Banner
AdNetwork::Banner* AdNetwork::FindBanner(std::string_view id) {
  auto it = banners_.find(id);
  return it == banners_.end() ? nullptr : it->second.get();
}

const AdNetwork::Banner* AdNetwork::FindBanner(std::string_view id) const {
  auto it = banners_.find(id);
  return it == banners_.end() ? nullptr : it->second.get();
}

// Allowed before initialisation: the first load then reports NotInitialized and is retried.
// Creating an id that already exists changes nothing, its position included.
void AdNetwork::CreateBanner(std::string_view id, BannerPosition position) {
  if (RefuseUnit(AdFormat::Banner, id, false)) return;
  if (FindBanner(id)) return;
  auto banner = std::make_unique<Banner>();
  banner->id = std::string(id);
  banner->position = position;
  banner->generation = ++nextGeneration_;
  // Read before the pointer is moved into the map.
  const uint64_t generation = banner->generation;
  banners_.emplace(banner->id, std::move(banner));
  LoadBanner(std::string(id), generation, Uniform(settings_.loadDelayMin, settings_.loadDelayMax));
}

void AdNetwork::LoadBanner(const std::string& id, uint64_t generation, double delay) {
  Post(delay, [this, id, generation] { FinishBannerLoad(id, generation); });
}

void AdNetwork::FinishBannerLoad(const std::string& id, uint64_t generation) {
  Banner* banner = FindBanner(id);
  // A destroyed or recreated banner stops here, before the next timer is posted, and that ends the
  // old chain.
  if (!banner || banner->generation != generation) return;
  // Like real banner views, a banner keeps retrying and refreshing on its own.
  LoadBanner(id, generation, settings_.bannerRefreshSeconds);
  // The retry comes after the refresh interval, not the load delay: 30 seconds with the default
  // settings.
  if (!initialized_) {
    bannerEvents.loadFailed.Raise(
        AdError{id, AdErrorCode::NotInitialized, "the network is not initialised"});
    return;
  }
  const Unit* unit = FindUnit(id);
  if (!unit || !Roll(settings_.fillRate)) {
    bannerEvents.loadFailed.Raise(AdError{id, AdErrorCode::NoFill, "no fill"});
    return;
  }
  banner->ad = MakeFill(*unit);
  // A refreshed ad counts as a new impression and can pay again.
  banner->impressionPaid = false;
  const AdInfo info = *banner->ad;
  bannerEvents.loaded.Raise(info);
  // The handlers of loaded have just run and may have destroyed, recreated or hidden the banner,
  // so the earlier pointer is not reused. A hidden banner pays later, from ShowBanner.
  if (Banner* still = FindBanner(id); still && still->generation == generation && still->shown)
    PayBannerImpression(*still);
}

// Reached both when a banner is shown and when a shown banner gets an ad. The flag makes each ad
// pay once, however often the banner is hidden and shown again.
void AdNetwork::PayBannerImpression(Banner& banner) {
  if (!banner.ad || banner.impressionPaid) return;
  banner.impressionPaid = true;
  AdInfo info = *banner.ad;
  ImpressionRevenue(info, settings_.bannerRevenue);
  Post(0, [this, info] { bannerEvents.revenuePaid.Raise(info); });
}

void AdNetwork::SetBannerBackgroundColor(std::string_view id, const engine::Color& color) {
  if (Banner* banner = FindBanner(id)) banner->background = color;
}

void AdNetwork::ShowBanner(std::string_view id) {
  Banner* banner = FindBanner(id);
  if (!banner) {
    engine::Log("ADS: no banner " + Quoted(id) + " to show; create it first");
    return;
  }
  // A banner without an ad is marked as shown but stays invisible; FinishBannerLoad pays its
  // impression once a load fills.
  banner->shown = true;
  PayBannerImpression(*banner);
}

void AdNetwork::HideBanner(std::string_view id) {
  // Hiding keeps the ad and leaves the refresh timers running.
  if (Banner* banner = FindBanner(id)) banner->shown = false;
}

void AdNetwork::DestroyBanner(std::string_view id) {
  if (auto it = banners_.find(id); it != banners_.end()) banners_.erase(it);
  // Forgets a press in progress on this banner, so its release cannot click a new banner created
  // under the same id.
  if (pressed_ == Control::Banner && pressedBanner_ == id) pressed_ = Control::None;
}

bool AdNetwork::BannerExists(std::string_view id) const {
  return FindBanner(id) != nullptr;
}

bool AdNetwork::IsBannerVisible(std::string_view id) const {
  const Banner* banner = FindBanner(id);
  return banner && banner->shown && banner->ad;
}

// [SECTION] The player's side
std::optional<ShownAd> AdNetwork::CurrentShownAd() const {
  if (!shown_) return std::nullopt;
  // The seconds shown keep growing past the watch time while the ad waits to be closed.
  return ShownAd{shown_->info, Now() - shown_->shownAt, shown_->watchSeconds, shown_->watched};
}

void AdNetwork::TapShownAd() {
  if (!shown_) return;
  engine::Log("ADS: the advertiser's page for " + shown_->info.creative + " would open now");
  // A tap reports the click and leaves the ad on screen, with its countdown running.
  Post(0, [this, info = shown_->info] { EventsFor(info.format).clicked.Raise(info); });
}

void AdNetwork::CloseShownAd() {
  if (!shown_) return;
  const Shown shown = std::move(*shown_);
  // Moving the value out does not empty the optional, so it is reset explicitly. From here another
  // ad can be shown, even before hidden is raised. Advance no longer sees this ad, so closing
  // early forfeits the reward.
  shown_.reset();
  pressed_ = Control::None;
  if (Unit* unit = FindUnit(shown.unitId)) unit->state = Unit::State::Idle;
  if (shown.info.format == AdFormat::Rewarded && !shown.watched)
    engine::Log("ADS: rewarded ad closed before its reward");
  Post(0, [this, info = shown.info] { EventsFor(info.format).hidden.Raise(info); });
}

void AdNetwork::TapBanner(std::string_view id) {
  if (!IsBannerVisible(id)) return;
  // The visibility check above guarantees that the banner exists and holds an ad, so both
  // dereferences are valid.
  Post(0, [this, info = *FindBanner(id)->ad] { bannerEvents.clicked.Raise(info); });
}

bool AdNetwork::ClosesBySelf() const {
  switch (closing_) {
    case AdClosing::BySelf:
      return true;
    case AdClosing::ByPlayer:
      return false;
    case AdClosing::Auto:
      break;
  }
  // Auto is decided anew on each call, so the answer follows the display's present state.
  return !internal::HasInteractiveDisplay();
}

AdLayout AdNetwork::Layout() const {
  const float w = static_cast<float>(std::max(1, engine::Input::ScreenWidth()));
  const float h = static_cast<float>(std::max(1, engine::Input::ScreenHeight()));
  const float scale = std::max(0.5f, engine::Input::Dpi() / 160.0f);
  AdLayout l;
  l.screen = {0, 0, w, h};
  // A phone banner is 50 points high.
  const float bannerH = std::min(std::round(50.0f * scale), std::round(h * 0.15f));
  l.banner = {0, 0, w, bannerH};
  const float cardW = w * 0.86f;
  const float cardH = std::min(h * 0.62f, cardW * 1.5f);
  l.card = {(w - cardW) * 0.5f, (h - cardH) * 0.5f, cardW, cardH};
  const float side = std::clamp(44.0f * scale, 24.0f, cardW * 0.2f);
  const float inset = side * 0.3f;
  l.closeControl = {l.card.x + cardW - side - inset, l.card.y + cardH - side - inset, side, side};
  const float gap = std::round(bannerH * 0.2f);
  const float badge = std::min(std::round(bannerH * 0.6f), std::max(0.0f, w - 2 * gap));
  l.bannerBadge = {gap, std::round((bannerH - badge) * 0.5f), badge, badge};
  const float textX = l.bannerBadge.x + badge + gap;
  l.bannerText = {textX, 0, std::max(0.0f, w - gap - textX), bannerH};
  return l;
}

bool AdNetwork::CoversScreenPoint(engine::Vec2 p) const {
  if (shown_) return true;
  const AdLayout layout = Layout();
  if (!layout.banner.Contains(p)) return false;
  for (const auto& [id, banner] : banners_)
    if (banner->shown && banner->ad) return true;
  return false;
}

// A tap needs the press and the release on the same control. The press is remembered in pressed_
// across frames and acted on at release, so sliding off a control before letting go cancels it.
void AdNetwork::HandlePointer() {
  using engine::Input;
  const engine::Vec2 p = Input::PointerPosition();
  const AdLayout layout = Layout();
  const int64_t frame = runtime_ ? runtime_->time().frameCount() : 0;
  if (Input::GetPointerDown()) {
    pressed_ = Control::None;
    if (shown_) {
      if (frame > shown_->shownFrame) {
        // Tested before the card, because the close control lies inside the card's rectangle.
        if (layout.closeControl.Contains(p)) {
          pressed_ = Control::Close;
        } else if (layout.card.Contains(p)) {
          pressed_ = Control::Card;
        }
      }
    } else if (layout.banner.Contains(p)) {
      // All banners share one strip, so the first visible one in id order takes the press.
      for (const auto& [id, banner] : banners_) {
        if (banner->shown && banner->ad) {
          pressed_ = Control::Banner;
          pressedBanner_ = id;
          break;
        }
      }
    }
  }
  if (!Input::GetPointerUp()) return;
  const Control pressed = pressed_;
  pressed_ = Control::None;
  // The ad is checked again because it may have closed itself between press and release.
  if (pressed == Control::Close && shown_ && layout.closeControl.Contains(p)) {
    CloseShownAd();
  } else if (pressed == Control::Card && shown_ && layout.card.Contains(p) &&
             !layout.closeControl.Contains(p)) {
    TapShownAd();
  } else if (pressed == Control::Banner && !shown_ && layout.banner.Contains(p)) {
    TapBanner(pressedBanner_);
  }
}

void AdNetwork::Draw() const {
  if (!internal::CanDraw()) return;
  internal::DrawModel model;
  const AdLayout layout = Layout();
  for (const auto& [id, banner] : banners_) {
    if (!banner->shown || !banner->ad) continue;
    model.banners.push_back({layout.banner, layout.bannerBadge, layout.bannerText,
                             banner->background,
                             banner->ad->creative + "  |  " + banner->ad->networkName});
  }
  if (shown_) {
    internal::CardDraw card;
    card.layout = layout;
    card.creative = shown_->info.creative;
    card.network = shown_->info.networkName;
    const double left = shown_->watchSeconds - (Now() - shown_->shownAt);
    const std::string seconds = std::to_string(std::max(1, static_cast<int>(std::ceil(left))));
    const bool rewarded = shown_->info.format == AdFormat::Rewarded;
    if (!shown_->watched) {
      card.countdown = rewarded ? "Reward in " + seconds + " s"
                                : (ClosesBySelf() ? "Closes in " : "Ends in ") + seconds + " s";
    } else {
      card.countdown = rewarded ? "Reward granted - close the ad" : "You can close the ad";
    }
    model.card = std::move(card);
  }
  if (model.banners.empty() && !model.card) return;
  internal::DrawAds(model);
}

}  // namespace sdk
