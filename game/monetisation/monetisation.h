// Monetisation: the analytics sender and its level listener, and the ads controller.
//
//   tiptoe::InstallMonetisation();   // loading scene gets the ads controller, game scene the
//                                    // level listener (chained onto the core's scene hooks)
//   tiptoe::ADManager::ShowRewardedAd([](bool granted) { ... }, "revive_screen");
//   tiptoe::ADManager::ShowInterstitialAd("Finish", [] { Restart(); });
//
// [SECTION] Index
//   Hooks ........... what this module asks of screens and sound built elsewhere
//   Events .......... SendEventType, SendEventADType, EventsManager, EventsHandler
//   Ads ............. ADManager over the installed sdk::AdNetwork
//   Set-up .......... InstallMonetisation, ResetMonetisationStatics
//
// Main thread only. Analytics are fire-and-forget: a report never blocks or stops the game.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/object/object.h"
#include "engine/routine/routine.h"
#include "engine/scene/scene.h"
#include "sdk/ads/ads.h"
#include "sdk/analytics/analytics.h"

namespace sdk {
class AttributionTracker;
}

namespace tiptoe {

// [SECTION] Hooks
// Filled in by the modules that own these things; an empty entry reads as "nothing there".
struct MonetisationHooks {
  // The music of the sound player, paused while an ad is on screen.
  struct Music {
    std::function<bool()> isPlaying;
    std::function<bool()> isPaused;
    std::function<void()> pause;
    std::function<void()> unPause;
    std::function<void()> play;
    std::function<bool()> switchedOn;  // the player's music setting
  } music;
  // The player character's progress along the level, 0..1; nullopt without a player character.
  std::function<std::optional<float>()> playerProgress;
  // Revives used in this level (the revive screen's count).
  std::function<int()> revivesCount;
};

// The process-wide hooks; `MonetisationHooksRef() = {}` clears them.
MonetisationHooks& MonetisationHooksRef();

// [SECTION] Events
enum class SendEventType : int32_t {
  video_ads_available = 0,
  video_ads_started = 1,
  video_ads_watch = 2,
  payment_succeed = 3,
  rate_us = 4,
  level_start = 5,
  level_finish = 6,
  skin_unlock = 7,
};
std::span<const std::string_view> EnumNames(SendEventType);
std::string_view SendEventTypeName(SendEventType type);

enum class SendEventADType : int32_t { interstitial = 0, rewarded = 1, banner = 2 };
std::span<const std::string_view> EnumNames(SendEventADType);
std::string_view SendEventADTypeName(SendEventADType type);

// The one analytics sender. Every operation builds its parameters, normalises them (all but
// the revenue event), writes the debug line and hands the event to its service.
class EventsManager {
 public:
  static constexpr std::string_view kRevenueLabel = "Revenue analytics purchase";

  static void SendEvent_ads(SendEventType event_type, SendEventADType ad_type,
                            std::string_view ad_placement, std::string_view result);
  static void SendEvent_LevelStart(int level, std::string_view levelName, int levelCount,
                                   std::string_view levelDiff, int level_loop, bool level_random,
                                   std::string_view level_type, std::string_view gameMode);
  // Arguments in this order; the parameters go out as the eight of "level_start" (ending with
  // "game_mode"), then "result", "time", "progress", "continue".
  static void SendEvent_LevelFinish(int level, std::string_view levelName, int levelCount,
                                    std::string_view levelDiff, int level_loop, bool level_random,
                                    std::string_view level_type, std::string_view result,
                                    int progress, int time, int continueCount,
                                    std::string_view gameMode);
  static void SendEvent_unlockSkin(std::string_view skinType, std::string_view skinName,
                                   std::string_view skinRarity, std::string_view unlockType);
  static void SendEvent_gift(std::string_view giftType, std::string_view reward, int level);
  static void SendEvent_unlockUpgrade(std::string_view upgradeName, int upgradeLevel,
                                      std::string_view unlockType);
  static void SendEvent_rateUs(std::string_view showReason, int rateResult);
  // `revenue` is the accumulated total. "value" is its shortest round-trip decimal text with a
  // decimal point, whatever the locale; placement and networkPlacement are not sent.
  static void SendRevenuePaidEvent(double revenue, std::string_view countryCode,
                                   std::string_view networkName,
                                   std::string_view adUnitIdentifier, std::string_view placement,
                                   std::string_view networkPlacement);

  // Same keys in the same order; text lower-cased (ASCII) with spaces turned into underscores.
  static sdk::EventParams RemoveSpaceAndUppers(const sdk::EventParams& params);
  // Writes DebugLine to the log.
  static void DebugEventParametrs(std::string_view label, const sdk::EventParams& params);
  // "Event Sended: <label> = { [<color=yellow>key: value</color>] , ...}"; booleans print as
  // True/False, numbers in their shortest round-trip form, a missing value as "null".
  static std::string DebugLine(std::string_view label, const sdk::EventParams& params);
  static std::string ValueText(const sdk::ParamValue& value);

 private:
  static void Send(std::string_view event, std::string_view label, const sdk::EventParams& params);
};

// Turns the session's level events into "level_start" and "level_finish". Lives for one level
// in the game scene; subscribes when it starts.
class EventsHandler : public engine::ComponentT<EventsHandler> {
 public:
  // Unscaled time at which the current run started.
  double runGameTimeStamp = 0;

  bool randomStages() const { return randomStages_; }
  const std::string& levelType() const { return levelType_; }

  // Captures randomStages and levelType and subscribes to the session; once.
  void InitializeEvents();
  void Start() override { InitializeEvents(); }

  // "normal", "bonus" or "boss".
  static std::string LevelTypeText(int stageType);
  // Seconds rounded to the nearest whole number, a half to the even one; clamped to int.
  static int RoundHalfToEven(double seconds);

 private:
  struct LevelValues {
    int number = 0;
    std::string name;
    int count = 0;
    int loop = 0;
  };
  LevelValues ReadLevel() const;
  int PlayerProgress() const;
  void OnGameRunned();
  void OnGameFinished();
  void OnGameFailed();
  void OnRestart();
  void SendFinish(std::string_view result, int progress);

  bool initialized_ = false;
  bool randomStages_ = false;
  std::string levelType_ = "normal";
};

// [SECTION] Ads
// The game's gateway to advertising; created once in the loading scene and kept across scene
// loads. Screens use the two static entry points, which also work without a controller.
class ADManager : public engine::ComponentT<ADManager> {
 public:
  static constexpr float kInterstitialCooldown = 40.0f;
  static constexpr float kRewardedCooldown = 30.0f;
  static constexpr const char* kRevenueKey = "analytics_userRevenue";
  static constexpr const char* kBannerPlacement = "main screen";

  inline static engine::Ref<ADManager> instance;

  ADManager();
  ~ADManager() override;
  ADManager(const ADManager&) = delete;
  ADManager& operator=(const ADManager&) = delete;

  // Settings, set before the controller is created (Awake).
  bool mediationDebug = false;
  bool enableAds = true;
  std::string sdkKey;  // never logged in clear
  std::string iosInterstitialAdUnitId, iosRewardedAdUnitId, iosBannerADUnitId;
  std::string androidInterstitialAdUnitId, androidRewardedAdUnitId, androidBannerADUnitId;

  // In use; copied from this build's platform ids.
  std::string interstitialAdUnitId, rewardedAdUnitId, bannerADUnitId;

  double ADtimeStamp = 0;  // unscaled seconds; no interstitial before this
  int retryAttempt = 0;
  int rewardedRetryAttempt = 0;
  bool isADPlaying = false;
  bool isBannerShowing = false;
  bool isEventFired = false;
  bool isRewardRecived = false;
  std::string RunnedADPlacment;
  std::function<void()> onInterstitialHideCallback;
  std::function<void(bool)> rewardedCallback;
  float userRevenue = 0;

  // Copies the key and both platforms' ad unit ids from the network's settings.
  void Configure(const sdk::AdNetworkSettings& settings);
  // The controller owns and installs this network instead of using the installed one.
  void UseNetwork(std::unique_ptr<sdk::AdNetwork> network);
  // The network in use while it is still the installed one; nullptr otherwise.
  sdk::AdNetwork* network() const;

  // [SECTION] Static entry points
  static void ShowRewardedAd(std::function<void(bool)> callback, std::string_view adPlacement);
  static void ShowInterstitialAd(std::string_view adPlacement,
                                 std::function<void()> onHideCallback = {});
  // Whether the ad SDK reports itself initialised (false without a controller or network).
  static bool IsSdkInitialized();

  // [SECTION] Controller operations
  virtual void OnInterstitialLoaded(const sdk::AdInfo& info);
  virtual void OnInterstitialLoadedFailed(const sdk::AdError& error);
  virtual void OnInterstitialFailedToDisplay(const sdk::AdError& error, const sdk::AdInfo& info);
  virtual void OnInterstitialClicked(const sdk::AdInfo& info);
  virtual void OnInterstitialClosed(const sdk::AdInfo& info);
  virtual void RunInterstitialAd(std::string_view adPlacement, std::function<void()> onHideCallback);
  virtual void LoadInterstitial();
  virtual void OnBannedLoaded(const sdk::AdInfo& info);
  virtual void OnBannedClicked(const sdk::AdInfo& info);
  virtual void CreateBanner();
  virtual void DisableBanner();
  virtual void OnRewardedLoaded(const sdk::AdInfo& info);
  virtual void OnRewardedLoadedFailed(const sdk::AdError& error);
  virtual void OnRewardedFailedToDisplay(const sdk::AdError& error, const sdk::AdInfo& info);
  virtual void OnRewardedClicked(const sdk::AdInfo& info);
  virtual void OnRewardedClosed(const sdk::AdInfo& info);
  virtual void OnRewardRecived(const sdk::AdReward& reward, const sdk::AdInfo& info);
  virtual void RunRewardedAd(std::function<void(bool)> callback, std::string_view adPlacement);
  virtual void LoadRewardedAd();

  void SetConsent(bool idfaEnabled);
  void SetTimestamp(float seconds);
  bool isTimeRefreshed() const;
  bool IsInterstitialReady() const;
  void SetADUnitIds();
  void OnRevenuePaid(const sdk::AdInfo& info);

  // The attribution tracker attached under the controller's object.
  sdk::AttributionTracker* attribution() const;

  void Awake() override;
  void OnDestroy() override;

 private:
  void OnSdkInitialized();
  void OnActiveSceneChanged(const engine::Scene* previous, const engine::Scene* next);
  void EnableConditionsForVideo();
  void DisableConditionsForVideo();
  static double Now();
  engine::Routine RetryLoad(double seconds, bool rewarded);
  engine::Routine StartAttribution();

  std::unique_ptr<sdk::AdNetwork> ownedNetwork_;
  sdk::AdNetwork* network_ = nullptr;
  engine::Ref<sdk::AttributionTracker> attribution_;
  bool awakened_ = false;
  bool interstitialsSetUp_ = false;
  bool rewardedSetUp_ = false;
  bool bannerSetUp_ = false;
  engine::Callback<const engine::Scene*, const engine::Scene*> sceneChanged_;
};

// [SECTION] Set-up
// Adds the ads controller (settings from content "Sdk/AdNetwork", its own network) to the
// loading scene and the level listener to the game scene, keeping the hooks already there.
// `networkSeed` replaces the seed of the content's network settings (the program's --seed).
void InstallMonetisation(std::optional<uint32_t> networkSeed = {});
// Forgets the controller instance and the hooks (tests).
void ResetMonetisationStatics();

}  // namespace tiptoe
