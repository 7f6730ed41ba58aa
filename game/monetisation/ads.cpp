// The ads controller: start-up, the interstitial cooldown, rewarded requests, the banner,
// freezing the game while an ad plays, retries and paid revenue.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/time/time.h"
#include "game/core/core.h"
#include "game/monetisation/monetisation.h"
#include "sdk/attribution/attribution.h"
#include "tween/tween.h"

namespace tiptoe {

namespace {
// 2^30 s is decades; past it the doubling only risks overflow.
constexpr int kMaxRetryExponent = 30;

// Doubles the wait with each failure: ldexp(1.0, n) is 2^n seconds. The callers raise their
// counter first, so the first failure waits 2 s, the second 4 s and the third 8 s. The clamp holds
// the result between 1 s and 2^30 s, even for a negative count.
double RetryDelay(int attempt) {
  return std::ldexp(1.0, std::clamp(attempt, 0, kMaxRetryExponent));
}
}  // namespace

ADManager::ADManager() = default;
ADManager::~ADManager() = default;

// [SECTION] Set-up
void ADManager::Configure(const sdk::AdNetworkSettings& settings) {
  // Only stores the values. Awake hands the key to the network and copies the unit ids into the
  // active ones, so a call after Awake would not reach either.
  sdkKey = settings.sdkKey;
  androidInterstitialAdUnitId = settings.androidUnits.interstitial;
  androidRewardedAdUnitId = settings.androidUnits.rewarded;
  androidBannerADUnitId = settings.androidUnits.banner;
  iosInterstitialAdUnitId = settings.iosUnits.interstitial;
  iosRewardedAdUnitId = settings.iosUnits.rewarded;
  iosBannerADUnitId = settings.iosUnits.banner;
}

void ADManager::UseNetwork(std::unique_ptr<sdk::AdNetwork> network) {
  // Awake is what installs the owned network; one handed over later would be held but never used.
  TT_ASSERT(!awakened_, "give the controller its network before it is created");
  ownedNetwork_ = std::move(network);
}

// Answers null once another network has been installed or this one was taken out, so a stale
// pointer is compared but never followed. Every caller has to test the result, and calls it afresh
// instead of keeping it.
sdk::AdNetwork* ADManager::network() const {
  return network_ && sdk::AdNetwork::Current() == network_ ? network_ : nullptr;
}

// Fills the active ids that the load, show and banner calls use. OnSdkInitialized leaves out a
// format whose active id is empty, so this has to run before the network is initialised.
void ADManager::SetADUnitIds() {
  interstitialAdUnitId = androidInterstitialAdUnitId;
  rewardedAdUnitId = androidRewardedAdUnitId;
  bannerADUnitId = androidBannerADUnitId;
}

void ADManager::Awake() {
  // The first controller wins. The second returns before awakened_ is set, which tells its
  // OnDestroy to leave the shared instance and the installed network alone.
  if (ADManager* other = instance.Get(); other && other != this) {
    engine::Log("ADS: a second ads controller was created; it is removed");
    engine::Destroy(&gameObject());
    return;
  }
  awakened_ = true;
  instance = this;
  SetADUnitIds();

  // The tracker sits on a child of the controller and is switched on later, by StartAttribution.
  engine::GameObject& child = engine::GameObject::Create("Attribution", &transform());
  attribution_ = &child.AddComponent<sdk::AttributionTracker>();

  // An owned network is installed first, so that Current() returns it below; without one, whatever
  // is already installed is used. network() compares against network_, so it gives null until
  // network_ is set.
  if (ownedNetwork_) sdk::AdNetwork::Install(ownedNetwork_.get());
  network_ = sdk::AdNetwork::Current();
  if (sdk::AdNetwork* net = network()) {
    // Subscribed before Initialize, so that a notification raised from within that call is not
    // missed.
    net->initialized += engine::Callback<>::Bind(this, &ADManager::OnSdkInitialized);
    net->SetSdkKey(sdkKey);
    net->Initialize();
  } else {
    engine::Log("ADS: no ad network is installed; no ad will be shown");
  }

  // Only a root object is kept across scene loads; under a parent, the controller is left to the
  // parent's lifetime.
  if (!transform().parent()) engine::DontDestroyOnLoad(&gameObject());
  userRevenue = engine::Prefs::GetFloat(kRevenueKey, 0.0f);
  // OnRevenuePaid adds to this figure and saves it again, so a bad stored value would carry over
  // into every later total.
  if (!std::isfinite(userRevenue) || userRevenue < 0) {
    engine::Log("ADS: stored revenue is not a valid amount; starting from 0");
    userRevenue = 0;
  }
}

void ADManager::OnDestroy() {
  // Not set on a duplicate that Awake turned away; cleaning up for it would take down the first
  // controller's network.
  if (!awakened_) return;
  // The scene event is static and outlives the controller, so the binding has to be taken out. It
  // is empty if the banner was never set up.
  if (sceneChanged_) engine::SceneManager::activeSceneChanged().Remove(sceneChanged_);
  if (ownedNetwork_) {
    // Uninstalled before it is freed, or Current() would point at a destroyed network. One
    // installed by somebody else in the meantime stays.
    if (sdk::AdNetwork::Current() == ownedNetwork_.get()) sdk::AdNetwork::Install(nullptr);
    ownedNetwork_.reset();
  }
  network_ = nullptr;
  // Clears the reference if it means this controller or no longer resolves; a reference to another
  // live controller is kept.
  if (instance.Get() == this || instance.Get() == nullptr) instance = nullptr;
}

sdk::AttributionTracker* ADManager::attribution() const { return attribution_.Get(); }

// Unscaled, so that the cooldown goes on counting while an ad holds the time scale at 0.
double ADManager::Now() { return engine::Time::UnscaledTime(); }

// Sets up each format that has a unit id: the handlers are bound first, then the first ad is
// requested. From there the events keep the stock up: a close or a failed display loads the next
// ad, and a failed load schedules a retry.
void ADManager::OnSdkInitialized() {
  sdk::AdNetwork* net = network();
  if (!net) return;
  if (mediationDebug) net->ShowMediationDebugger();
  // With ads off nothing is bound or loaded; the Run methods then answer their callers at once.
  if (!enableAds) return;
  // The network raises its notification again on a repeated Initialize; set up once.
  if (!interstitialAdUnitId.empty() && !interstitialsSetUp_) {
    interstitialsSetUp_ = true;
    auto& e = net->interstitialEvents;
    e.loaded += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnInterstitialLoaded);
    e.loadFailed +=
        engine::Callback<const sdk::AdError&>::Bind(this, &ADManager::OnInterstitialLoadedFailed);
    e.displayFailed += engine::Callback<const sdk::AdError&, const sdk::AdInfo&>::Bind(
        this, &ADManager::OnInterstitialFailedToDisplay);
    e.hidden += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnInterstitialClosed);
    e.clicked +=
        engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnInterstitialClicked);
    e.revenuePaid += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnRevenuePaid);
    LoadInterstitial();
  }
  if (!rewardedAdUnitId.empty() && !rewardedSetUp_) {
    rewardedSetUp_ = true;
    auto& e = net->rewardedEvents;
    e.loaded += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnRewardedLoaded);
    e.loadFailed +=
        engine::Callback<const sdk::AdError&>::Bind(this, &ADManager::OnRewardedLoadedFailed);
    e.displayFailed += engine::Callback<const sdk::AdError&, const sdk::AdInfo&>::Bind(
        this, &ADManager::OnRewardedFailedToDisplay);
    e.clicked += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnRewardedClicked);
    e.hidden += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnRewardedClosed);
    e.rewardReceived += engine::Callback<const sdk::AdReward&, const sdk::AdInfo&>::Bind(
        this, &ADManager::OnRewardRecived);
    e.revenuePaid += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnRevenuePaid);
    LoadRewardedAd();
  }
  if (!bannerADUnitId.empty() && !bannerSetUp_) {
    bannerSetUp_ = true;
    auto& e = net->bannerEvents;
    e.loaded += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnBannedLoaded);
    e.clicked += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnBannedClicked);
    e.revenuePaid += engine::Callback<const sdk::AdInfo&>::Bind(this, &ADManager::OnRevenuePaid);
    // Kept in a member because OnDestroy needs the same callback to remove it.
    sceneChanged_ = engine::Callback<const engine::Scene*, const engine::Scene*>::Bind(
        this, &ADManager::OnActiveSceneChanged);
    engine::SceneManager::activeSceneChanged() += sceneChanged_;
    // A network slower than the loading screen would otherwise never show the banner: later
    // levels change from "Game" to "Game".
    const engine::Scene* active = engine::SceneManager::GetActiveScene();
    if (active && active->name() == kGameSceneName) CreateBanner();
  }
}

// Acts only on entering the game scene from elsewhere; a restart goes from game to game and keeps
// its banner. A null scene on either side counts as not the game.
void ADManager::OnActiveSceneChanged(const engine::Scene* previous, const engine::Scene* next) {
  const bool nextIsGame = next && next->name() == kGameSceneName;
  const bool previousIsGame = previous && previous->name() == kGameSceneName;
  if (nextIsGame && !previousIsGame) CreateBanner();
}

void ADManager::SetConsent(bool idfaEnabled) {
  // Without an active network the answer goes nowhere, but the attribution routine below is
  // started all the same.
  if (sdk::AdNetwork* net = network()) {
    net->SetHasUserConsent(idfaEnabled);
    net->SetIsAgeRestrictedUser(false);
  }
  StartRoutine(StartAttribution());
  // The same text whatever the answer: the line only marks that consent was handed over.
  engine::Log("Consent set to true");
}

engine::Routine ADManager::StartAttribution() {
  co_await engine::WaitRealSeconds(5.0);
  // Looked up after the wait rather than before, since the tracker may have gone during those five
  // seconds.
  if (sdk::AttributionTracker* tracker = attribution_.Get()) tracker->SetEnabled(true);
  engine::Log("ADS: attribution and ad-network SDKs initialised");
}

// Stores the moment the cooldown ends, not the moment it began. At time 100, a call with 30 stores
// 130.
void ADManager::SetTimestamp(float seconds) {
  ADtimeStamp = Now() + static_cast<double>(seconds);
}

// True while the cooldown is still running, which is when RunInterstitialAd turns a request down.
// With 130 stored, it is true at 129 and false from 130 on.
bool ADManager::isTimeRefreshed() const { return Now() < ADtimeStamp; }

bool ADManager::IsInterstitialReady() const {
  // True implies an active network, which RunInterstitialAd relies on when it calls through
  // network() without a test.
  const sdk::AdNetwork* net = network();
  return net && net->IsInterstitialReady(interstitialAdUnitId);
}

// [SECTION] Static entry points
void ADManager::ShowRewardedAd(std::function<void(bool)> callback, std::string_view adPlacement) {
  // Without a controller the reward is granted, the same answer as with ads switched off, so the
  // requesting screen is not left waiting.
  if (ADManager* ads = instance.Get()) {
    ads->RunRewardedAd(std::move(callback), adPlacement);
  } else if (callback) {
    callback(true);
  }
}

void ADManager::ShowInterstitialAd(std::string_view adPlacement,
                                   std::function<void()> onHideCallback) {
  // Without a controller the caller goes straight on, as if the ad had already closed.
  if (ADManager* ads = instance.Get()) {
    ads->RunInterstitialAd(adPlacement, std::move(onHideCallback));
  } else if (onHideCallback) {
    onHideCallback();
  }
}

bool ADManager::IsSdkInitialized() {
  const ADManager* ads = instance.Get();
  const sdk::AdNetwork* net = ads ? ads->network() : nullptr;
  return net && net->IsInitialized();
}

// [SECTION] Freezing
void ADManager::EnableConditionsForVideo() {
  // Tweens have a time scale of their own, so both are stopped. isADPlaying also keeps banner
  // loads from being counted under the ad. DisableConditionsForVideo is the counterpart and has to
  // follow on close and on a failed display alike.
  engine::Time::SetTimeScale(0.0f);
  isADPlaying = true;
  const auto& music = MonetisationHooksRef().music;
  if (music.pause) music.pause();
  tween::SetGlobalTimeScale(0.0f);
}

// Both scales go back to 1, not to the values they had before the ad.
void ADManager::DisableConditionsForVideo() {
  engine::Time::SetTimeScale(1.0f);
  isADPlaying = false;
  const auto& music = MonetisationHooksRef().music;
  // A hook that is not set reads as false, so without switchedOn the music stays silent. Music the
  // player has switched off is not started either.
  const bool playing = music.isPlaying && music.isPlaying();
  const bool on = music.switchedOn && music.switchedOn();
  if (!playing && on) {
    // Paused by the ad: go on from where it was rather than from the start.
    if (music.isPaused && music.isPaused() && music.unPause) {
      music.unPause();
    } else if (music.play) {
      music.play();
    }
  }
  tween::SetGlobalTimeScale(1.0f);
}

// [SECTION] Interstitial
void ADManager::RunInterstitialAd(std::string_view adPlacement,
                                  std::function<void()> onHideCallback) {
  // Turned down before anything is recorded: no event is sent, and the placement of the last ad
  // stays.
  if (!enableAds || isTimeRefreshed()) {
    if (onHideCallback) onHideCallback();
    return;
  }
  // Allows one "watch" event per ad. A click sends "clicked" and sets the flag, so the close that
  // follows sends no "watched".
  isEventFired = false;
  RunnedADPlacment = std::string(adPlacement);
  if (IsInterstitialReady()) {
    // Held until the ad closes or fails to display; whichever comes takes it out and calls it
    // once.
    if (onHideCallback) onInterstitialHideCallback = std::move(onHideCallback);
    network()->ShowInterstitial(interstitialAdUnitId);
    EnableConditionsForVideo();
    EventsManager::SendEvent_ads(SendEventType::video_ads_available,
                                 SendEventADType::interstitial, RunnedADPlacment, "success");
    EventsManager::SendEvent_ads(SendEventType::video_ads_started, SendEventADType::interstitial,
                                 RunnedADPlacment, "start");
  } else {
    // The caller goes on at once and no cooldown starts. No load is requested here either, since
    // loading is driven by the network's events.
    if (onHideCallback) onHideCallback();
    EventsManager::SendEvent_ads(SendEventType::video_ads_available,
                                 SendEventADType::interstitial, RunnedADPlacment,
                                 "not_available");
  }
}

void ADManager::LoadInterstitial() {
  if (sdk::AdNetwork* net = network()) net->LoadInterstitial(interstitialAdUnitId);
}

// A success ends the run of failures, so the next one waits 2 s again.
void ADManager::OnInterstitialLoaded(const sdk::AdInfo&) { retryAttempt = 0; }

void ADManager::OnInterstitialLoadedFailed(const sdk::AdError&) {
  // Each failure schedules a single load, whose own result comes back as another event, so at most
  // this one chain of retries grows from it.
  ++retryAttempt;
  StartRoutine(RetryLoad(RetryDelay(retryAttempt), false));
}

void ADManager::OnInterstitialFailedToDisplay(const sdk::AdError&, const sdk::AdInfo&) {
  // Unfrozen before the callback runs, so the caller goes on in a moving game. No cooldown is set,
  // because no ad was seen.
  DisableConditionsForVideo();
  LoadInterstitial();
  // The caller waits for the close to go on (the finish screen's restart); none will come.
  if (auto callback = std::exchange(onInterstitialHideCallback, nullptr)) callback();
}

void ADManager::OnInterstitialClicked(const sdk::AdInfo&) {
  if (isEventFired) return;
  isEventFired = true;
  EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::interstitial,
                               RunnedADPlacment, "clicked");
}

void ADManager::OnInterstitialClosed(const sdk::AdInfo&) {
  // Emptied before it is called, so that a request made inside the callback can store its own. The
  // callback runs while the game is still frozen; time and tweens start again on the next line.
  if (auto callback = std::exchange(onInterstitialHideCallback, nullptr)) callback();
  DisableConditionsForVideo();
  LoadInterstitial();
  // Counted from the close, so the time spent watching does not use up the cooldown.
  SetTimestamp(kInterstitialCooldown);
  if (!isEventFired) {
    isEventFired = true;
    EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::interstitial,
                                 RunnedADPlacment, "watched");
  }
}

// [SECTION] Rewarded
void ADManager::RunRewardedAd(std::function<void(bool)> callback, std::string_view adPlacement) {
  // The interstitial cooldown is not asked here, since the player requested this ad. With ads off,
  // the reward is granted without one.
  if (!enableAds) {
    if (callback) callback(true);
    return;
  }
  RunnedADPlacment = std::string(adPlacement);
  isEventFired = false;
  // Lets OnRewardedClosed tell a finished ad from one that was broken off.
  isRewardRecived = false;
  sdk::AdNetwork* net = network();
  if (net && net->IsRewardedAdReady(rewardedAdUnitId)) {
    net->ShowRewardedAd(rewardedAdUnitId);
    // Answered by whichever comes first: the reward, a close without one or a failed display. Each
    // takes the callback out before calling it, so the requester hears a single answer.
    rewardedCallback = std::move(callback);
    EnableConditionsForVideo();
    EventsManager::SendEvent_ads(SendEventType::video_ads_available, SendEventADType::rewarded,
                                 RunnedADPlacment, "success");
    EventsManager::SendEvent_ads(SendEventType::video_ads_started, SendEventADType::rewarded,
                                 RunnedADPlacment, "start");
  } else {
    // No ad was ready, so nothing is granted; the requester gets its answer before the event goes
    // out.
    if (callback) callback(false);
    EventsManager::SendEvent_ads(SendEventType::video_ads_available, SendEventADType::rewarded,
                                 RunnedADPlacment, "not_available");
  }
}

void ADManager::LoadRewardedAd() {
  if (sdk::AdNetwork* net = network()) net->LoadRewardedAd(rewardedAdUnitId);
}

void ADManager::OnRewardedLoaded(const sdk::AdInfo&) { rewardedRetryAttempt = 0; }

void ADManager::OnRewardedLoadedFailed(const sdk::AdError&) {
  // Counted apart from the interstitials, so failures of one format do not lengthen the waits of
  // the other.
  ++rewardedRetryAttempt;
  StartRoutine(RetryLoad(RetryDelay(rewardedRetryAttempt), true));
}

void ADManager::OnRewardedFailedToDisplay(const sdk::AdError&, const sdk::AdInfo&) {
  DisableConditionsForVideo();
  LoadRewardedAd();
  // The requesting screen waits for an answer; the ad never ran, so it is not granted.
  if (auto callback = std::exchange(rewardedCallback, nullptr)) callback(false);
}

void ADManager::OnRewardedClicked(const sdk::AdInfo&) {
  if (isEventFired) return;
  isEventFired = true;
  EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::rewarded,
                               RunnedADPlacment, "clicked");
}

void ADManager::OnRewardRecived(const sdk::AdReward&, const sdk::AdInfo&) {
  // The game is not unfrozen here; OnRewardedClosed does that, so the callback runs with the time
  // scale still at 0.
  isRewardRecived = true;
  // Called once: the close that follows must not answer again.
  if (auto callback = std::exchange(rewardedCallback, nullptr)) callback(true);
  // Holds back interstitials as well, so that one does not follow straight after a rewarded ad.
  SetTimestamp(kRewardedCooldown);
  if (!isEventFired) {
    isEventFired = true;
    EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::rewarded,
                                 RunnedADPlacment, "watched");
  }
}

void ADManager::OnRewardedClosed(const sdk::AdInfo&) {
  DisableConditionsForVideo();
  LoadRewardedAd();
  // The reward has already been answered and reported. This relies on the reward arriving before
  // the close; a close that came first would answer false.
  if (isRewardRecived) return;
  // A click has already been reported for this ad, so "canceled" goes out only when nothing else
  // did.
  if (!isEventFired) {
    EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::rewarded,
                                 RunnedADPlacment, "canceled");
    isEventFired = true;
  }
  if (auto callback = std::exchange(rewardedCallback, nullptr)) callback(false);
}

// Routines of the controller survive scene loads, unlike tweens, which a restart kills; and
// real-time waits keep going while an ad holds every tween at time scale 0.
engine::Routine ADManager::RetryLoad(double seconds, bool rewarded) {
  // The load looks the network up after the wait, so one removed in the meantime turns the retry
  // into nothing.
  co_await engine::WaitRealSeconds(seconds);
  if (rewarded) {
    LoadRewardedAd();
  } else {
    LoadInterstitial();
  }
}

// [SECTION] Banner
void ADManager::CreateBanner() {
  // The flag means a banner exists, so repeated calls do not stack banners.
  if (isBannerShowing) return;
  sdk::AdNetwork* net = network();
  if (!net) return;
  // Set only once a network is found; an attempt without one can be repeated on the next entry
  // into the game scene.
  isBannerShowing = true;
  net->CreateBanner(bannerADUnitId, sdk::BannerPosition::BottomCenter);
  net->SetBannerBackgroundColor(bannerADUnitId, engine::Color{0, 0, 0, 1});
  net->ShowBanner(bannerADUnitId);
}

void ADManager::DisableBanner() {
  if (!isBannerShowing) return;
  if (sdk::AdNetwork* net = network()) net->DestroyBanner(bannerADUnitId);
  // Cleared even when the network has gone, so that a later CreateBanner can build a new one.
  isBannerShowing = false;
}

void ADManager::OnBannedLoaded(const sdk::AdInfo&) {
  const HC::Core::User* user = HC::Core::User::instance.Get();
  // A load counts as watched only while a level is running and no full-screen ad covers the
  // banner. Each further load in the level counts again.
  if (isADPlaying || !enableAds || !user || !user->gameIsRunning()) return;
  EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::banner,
                               kBannerPlacement, "watched");
}

void ADManager::OnBannedClicked(const sdk::AdInfo&) {
  EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::banner,
                               kBannerPlacement, "clicked");
}

// [SECTION] Revenue
void ADManager::OnRevenuePaid(const sdk::AdInfo& info) {
  // -1 marks a missing figure; anything else negative or not a number would poison the
  // stored total for good.
  if (!std::isfinite(info.revenue) || info.revenue < 0) return;
  // Shared by all three formats. The running total is saved and reported, not the single payment:
  // with 0.5 stored, a payment of 0.25 saves and sends 0.75.
  userRevenue += static_cast<float>(info.revenue);
  engine::Prefs::SetFloat(kRevenueKey, userRevenue);
  const sdk::AdNetwork* net = network();
  EventsManager::SendRevenuePaidEvent(static_cast<double>(userRevenue),
                                      net ? net->CountryCode() : std::string(), info.networkName,
                                      info.adUnitId, info.placement, info.networkPlacement);
}

// [SECTION] Set-up
void InstallMonetisation(std::optional<uint32_t> networkSeed) {
  CoreHooks& hooks = Hooks();
  // The hook in place before is captured and called first, so other installers keep working. The
  // body runs when a loading scene is built, not at installation.
  hooks.addToLoadingScene = [previous = hooks.addToLoadingScene, networkSeed](engine::Scene& scene) {
    if (previous) previous(scene);
    if (ADManager::instance) return;  // it outlives the scene it came with
    sdk::RegisterSdkComponents();
    sdk::AdNetworkSettings settings = sdk::LoadAdNetworkSettings();
    if (networkSeed) settings.seed = *networkSeed;
    ADManager& ads = engine::GameObject::Create("ADManager").AddComponent<ADManager>();
    // Configure copies from the settings before the last line moves them into the network, so the
    // order matters. Both calls have to come before Awake, which UseNetwork asserts.
    ads.Configure(settings);
    ads.UseNetwork(std::make_unique<sdk::AdNetwork>(std::move(settings)));
  };
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    // Installed twice, the level events would go out twice.
    if (scene.Find("EventsHandler")) return;
    engine::GameObject::Create("EventsHandler").AddComponent<EventsHandler>();
  };
}

void ResetMonetisationStatics() {
  // Forgets the controller without destroying it; the next loading scene then builds a new one.
  // The hooks added by InstallMonetisation stay in place.
  ADManager::instance = nullptr;
  MonetisationHooksRef() = {};
}

}  // namespace tiptoe
