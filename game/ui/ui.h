// The screens, sound and feedback of a level: the registry of UI modules and its overlay fades,
// the start, home and loading screens, the in-level HUD, popups and result screens, the revive
// offer, the tutorial hints, the currency counters and reward effects, the attention animation of
// offer buttons, the sound player and the settings screen.
//
//   tiptoe::InstallScreens();   // after InstallMonetisation/InstallConsent, before RegisterScenes:
//                               // the loading scene gets Loading, every game scene its screens,
//                               // the core's hooks drive them
//   tiptoe::UIManager::GetModule<tiptoe::UIFinish>()->Show();
//   tiptoe::AudioHandler::instance->PlayClip("count_money");
//
// [SECTION] Index
//   Services ........ what the screens ask of ads, consent, the hands, the shop, analytics and
//                     the camera (headless defaults when empty), and the haptic pulse
//   Registry ........ UIScreen, UIManager
//   Session frame ... UIStart, UIHome, UIResume, BackKey (Escape), Loading
//   Sound ........... AudioHandler, SoundBank, UISettings
//   Perfect button .. UIPerfectButton
//   Rewards ......... UIEffects, UIMoneyType, UIMoneys, UIFlyCoin, CounterData, UICounter,
//                     UICounterManager
//   Level screens ... UIGame, UIPopups, UISkinProgress, UIFinish, UIFailed, UIReviveScreen
//   Tutorial ........ UITutorial
//   Rate-us ......... UIRateUs
//   Debug panel ..... UIDebug
//   Set-up .......... building the scenes' screens, InstallScreens, ResetScreensStatics
//
// Ownership: every screen lives in the game scene and is rebuilt with every level; the sound
// player and the static switches survive scene loads. Screens are found through
// UIManager::GetModule at the moment of use and never cached across levels. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/event/event.h"
#include "engine/object/object.h"
#include "engine/routine/routine.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "tween/tween.h"

namespace HC::Core {
class ISkin;  // game/gameplay/gameplay.h
}  // namespace HC::Core

namespace tiptoe {

using HC::Core::ISkin;
class UIManager;
class UICounter;

// [SECTION] Services
// The progress towards the next level-locked skins, as the shop reports it.
struct SkinProgressInfo {
  float current = 0;  // already filled, 0..1
  float step = 0.2f;  // filled per won level
  std::vector<std::shared_ptr<ISkin>> skins;  // what the gift offers when the bar completes
};

struct UiServices {
  // Ads (none: no ad plays, the SDK reads as initialised, rewarded videos fail, interstitials
  // are hidden at once).
  std::function<bool()> isAdPlaying;
  std::function<bool()> isAdSdkInitialized;
  std::function<void(std::function<void(bool)> callback, std::string_view placement)>
      showRewardedAd;
  std::function<void(std::string_view placement, std::function<void()> onHidden)>
      showInterstitialAd;
  // Consent (none: nothing to ask, confirmed at once, no consent given).
  std::function<void(std::function<void()> onConfirmed)> showConsentIfRequired;
  std::function<bool()> hasUserConsent;
  std::function<void(bool given)> setConsent;
  std::function<void()> showPrivacyDialog;
  // The way back out of a consent dialog above the screens: true while one is open, whether or
  // not it closes (none: no dialog).
  std::function<bool()> dialogBack;
  // The hands (none: no progress shown).
  std::function<std::optional<float>()> playerProgress;
  std::function<std::optional<float>()> botProgress;
  // The shop (none: no skin bar on the finish screen). shopSkin (the shop's skin of that name,
  // nullptr when it has none) and isSkinLocked complete skin sets.
  std::function<std::optional<SkinProgressInfo>(int stageId)> skinProgress;
  std::function<std::shared_ptr<ISkin>(const std::string& skin)> shopSkin;
  std::function<bool(const std::string& skin)> isSkinLocked;
  // The skin gift screen: offers the skins and calls onClosed once when it closes (none:
  // closed at once).
  std::function<void(const std::vector<std::shared_ptr<ISkin>>& skins,
                     std::function<void()> onClosed)>
      giveSkins;
  // Analytics: the rate-us prompt was hidden (none: not reported).
  std::function<void(std::string_view showReason, int rateResult)> reportRateUs;
  // The debug panel. The camera: puts the user camera's follower where the preset says, at once
  // (false without one); turns the level objects but cut traps half round, or back.
  std::function<bool(const CameraPreset& preset)> applyCameraPreset;
  std::function<void(bool swapped)> turnLevelObjects;
  // The ads controller's switch; on shows the banner, off removes it (none: no controller).
  std::function<std::optional<bool>()> adsEnabled;
  std::function<void(bool on)> setAdsEnabled;
  // The saves: why the progress is not being saved, which the start screen shows (none or an
  // empty text: saving works).
  std::function<std::string()> saveProblem;
  // A won level's coin reward as the upgrades make it, from the level's own (none: unchanged).
  std::function<int(int reward)> levelReward;
};

// The process-wide services; `Services() = {}` clears them.
UiServices& Services();

// One pulse through the haptics switch of the platform (nothing while it is off).
void PlayHaptic(HapticPulse pulse);

// [SECTION] Registry
// A screen: one canvas group whose object's active flag is the visibility. The screen component
// sits on an object that stays active (so its routines and updates run while it is hidden); the
// group is a child.
class UIScreen : public engine::Component {
 public:
  static constexpr float kFadeSeconds = 0.3f;

  engine::Ref<engine::ui::CanvasGroup> canvas;
  // Raised when a hide completes, before the group is deactivated.
  engine::ui::Listeners<> onScreenClose;

  // Activates the group and fades it in from alpha 0 over 0.3 s on real time; nothing when
  // the group is already active (a hide still fading included).
  virtual void Show();
  // Makes the group non-interactable and fades it out from alpha 1 over 0.3 s on real time;
  // nothing when the group is already inactive.
  virtual void Hide();
  // Puts the widgets back to their first state; nothing in the base.
  virtual void Reset() {}
  // Escape on this screen while it is shown: true when the screen took it (whether or not it
  // closed). False in the base: screens with no way back let the key pass.
  virtual bool Back() { return false; }

  bool isShown() const;
  UIManager* manager() const;

 protected:
  UIScreen() = default;
  UIScreen(const UIScreen&) = default;
  void SetInteractable(bool interactable) const;

  tween::Tween fade_;
};

class UIManager : public engine::ComponentT<UIManager> {
 public:
  inline static engine::Ref<UIManager> instance;
  // Accumulated time of ContinuousTaptic; shared by every caller, survives reloads.
  inline static float tapticCurrentTime = 0;

  engine::Ref<engine::ui::Canvas> mainCanvas;
  engine::Ref<engine::ui::Image> cameraBlackFade;
  // Every module of the scene, in configured order; read-only once the scene is built.
  std::vector<engine::Ref<UIScreen>> modules;

  // The first module of class T (or derived from it) in array order; nullptr without a
  // registry or such a module.
  template <class T>
  static T* GetModule() {
    UIManager* m = instance.Get();
    return m ? m->GetModuleDirect<T>() : nullptr;
  }
  template <class T>
  static T* GetModule(std::string_view moduleName) {
    UIManager* m = instance.Get();
    return m ? m->GetModuleDirect<T>(moduleName) : nullptr;
  }
  template <class T>
  T* GetModuleDirect() const {
    // Screens and the autopilot ask every frame: where the first T was found is remembered
    // (the list is read-only once built) and used while that module is still there.
    const std::type_info* type = &typeid(T);
    for (const Found& f : found_)
      if (f.type == type && f.index < modules.size() && modules[f.index].Id() == f.id)
        if (UIScreen* m = modules[f.index].Get()) return static_cast<T*>(m);
    for (size_t i = 0; i < modules.size(); ++i)
      if (T* t = dynamic_cast<T*>(modules[i].Get())) {
        Remember(type, i);
        return t;
      }
    return nullptr;
  }
  template <class T>
  T* GetModuleDirect(std::string_view moduleName) const {
    for (const auto& module : modules) {
      T* t = dynamic_cast<T*>(module.Get());
      if (t && t->gameObject().name() == moduleName) return t;
    }
    return nullptr;
  }

  // A later module's screen joins the registry (after the screens built here) and the main
  // canvas, drawn under `drawnBelow` (a registered module), or else under the overlay fade. Its
  // root must be free (no parent) or under the main canvas already.
  void AddModule(UIScreen& screen, const UIScreen* drawnBelow = nullptr);

  // Overlay opaque black, fading out over 0.2 s after 0.5 s (scaled time).
  void FadeOnStart();
  // Overlay in over `duration`, then out over `duration` after `delay`.
  void FadeInAndOut(float duration, float delay);
  // Overlay in over 0.2 s on real time after `delay`, then the session restarts.
  void Restart(float delay);
  // Adds one fixed physics step to the shared timer; past `delay` (strictly) a light pulse,
  // onTaptic, and the timer starts again.
  static void ContinuousTaptic(float delay, const std::function<void()>& onTaptic = {});

  void Awake() override;
  void OnDestroy() override;

 private:
  struct Found {
    const std::type_info* type;
    size_t index;
    engine::ObjectId id;
  };
  void Remember(const std::type_info* type, size_t index) const {
    for (Found& f : found_)
      if (f.type == type) {
        f = {type, index, modules[index].Id()};
        return;
      }
    found_.push_back({type, index, modules[index].Id()});
  }
  mutable std::vector<Found> found_;
};

// [SECTION] Session frame
class UIStart : public engine::ComponentT<UIStart, UIScreen> {
 public:
  engine::Ref<engine::ui::Text> progressBarLevelText;
  engine::Ref<engine::ui::InputField> nameField;
  engine::Ref<engine::ui::Button> playButton;      // runs the game
  engine::Ref<engine::ui::Button> settingsButton;  // opens the settings screen
  // A banner at the top, shown only while the progress cannot be saved (Services().saveProblem).
  engine::Ref<engine::ui::Text> saveProblemText;
  // The column at the left edge where later modules put their buttons (SHOP, ...).
  engine::Ref<engine::ui::RectTransform> menu;

  // A raised button in the menu column, top to bottom in the order added; the caller binds
  // its click.
  engine::ui::Button& AddMenuButton(const std::string& name, const std::string& label,
                                    const engine::Color& color);
  void SetUsername(const std::string& username);
  void Start() override;
};

// Shown when the application is sent to the background during a running level, never while an
// ad plays; the player resumes or abandons the level.
class UIHome : public engine::ComponentT<UIHome, UIScreen> {
 public:
  void InitializeHomeScreen();
  void Show() override;  // and pauses the session
  void Hide() override;  // and resumes it
  void ClickHome();      // restarts the level 0.3 s later
  void ClickResume();

 private:
  void OnApplicationPaused(bool pauseStatus);
};

// After a revive the session stays paused until the player taps "TAP TO CONTINUE".
class UIResume : public engine::ComponentT<UIResume, UIScreen> {
 public:
  engine::Ref<engine::ui::Button> continueButton;
  void ClickContinue();
};

// Escape, the desktop's way back, read in one place on the screens' canvas. It goes to the top
// thing that has a way back: a consent dialog (the privacy dialog closes; a question stays until
// answered), the settings window (closes), a shown module whose Back takes it (topmost first, as
// drawn: the shop closes), the revive offer (declined once its "NO THANKS" can be pressed), the
// pause screen (resumes), or else a running level (pauses, as the HUD's pause button does).
// Screens with no way back, and an ad that plays, let it pass.
class BackKey : public engine::ComponentT<BackKey> {
 public:
  // What one press does; false when nothing took it.
  static bool GoBack();
  void Update() override;
};

// The loading scene's screen: waits 0.5 s, loads "Game" in the background held back, fills the
// bar to 0.7 over a second (stalling at most `timeOut` seconds of frame time for the ad SDK),
// asks for consent, fills the bar to 1 and lets the game scene in.
class Loading : public engine::ComponentT<Loading> {
 public:
  static constexpr float kFirstPhaseEnd = 0.7f;
  static constexpr float kStallAt = 0.6f;

  engine::Ref<engine::ui::Slider> loadingSlider;
  bool waitForGdpr = false;
  float timeOut = 3.0f;

  // The scene load of "Game"; null until the routine started it.
  const std::shared_ptr<engine::AsyncLoad>& load() const { return load_; }
  bool finished() const { return finished_; }

  void Start() override;

 private:
  engine::Routine LoadingRoutine();
  void SetBar(float value) const;
  std::shared_ptr<engine::AsyncLoad> load_;
  bool finished_ = false;
};

// [SECTION] Sound
// Synthesised clips for every key the game plays, and the music loop "main". Made once per
// process (deterministic), normalised below full scale.
class SoundBank {
 public:
  static const std::map<std::string, engine::AudioClip>& Clips();
  static const std::map<std::string, engine::AudioClip>& Music();
  static constexpr int kSampleRate = 44100;
  static constexpr float kPeak = 0.8f;
};

// The one sound player: a music source, a one-shot source and a looping source, the two clip
// tables and the player's two switches. The first handler made becomes the instance and survives
// scene loads; later ones stay inert.
class AudioHandler : public engine::ComponentT<AudioHandler> {
 public:
  static constexpr const char* kMusicKey = "music";
  static constexpr const char* kSoundsKey = "sounds";
  static constexpr float kGiftJumpRepeat = 0.917f;

  inline static engine::Ref<AudioHandler> instance;
  inline static bool soundsOn = true;

  bool defaultSoundOnState = true;
  bool defaultMusicOnState = true;
  engine::Ref<engine::AudioSource> musicSource;
  engine::Ref<engine::AudioSource> soundSource;
  engine::Ref<engine::AudioSource> soundLoopSource;
  std::map<std::string, engine::AudioClip> music;
  std::map<std::string, engine::AudioClip> clips;
  // The music track every level starts (the restart stops it); "" for none.
  std::string startMusic = "main";

  static bool musicOn() { return musicOn_; }
  // Stores the flag; with a live handler, starts the music source (on, not playing) or stops it
  // (off, playing).
  static void SetMusicOn(bool on);

  void PlayClip(const std::string& clipKey);
  void PlayClip(const std::string& clipKey, float volume, float pitch);
  void LoadMusic(const std::string& musicKey);
  void PlayClipLoop(const std::string& clipKey);
  void PlayRapid(const std::string& clipKey, float delay);
  void StopRapidPlay();
  bool isRapidPlaying() const { return rapidVar_.IsRunning(); }
  void SaveAudioSettings() const;
  void LoadAudioSettings();

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  friend void ResetScreensStatics();
  inline static bool musicOn_ = true;
  engine::Routine Rapid(engine::AudioClip clip, float delay);
  void OnRestart();
  void OnPaused();
  void OnResumed();
  engine::RoutineHandle rapidVar_;
  bool live_ = false;
};

// The settings window: music, sounds and vibration toggles, and the privacy button.
class UISettings : public engine::ComponentT<UISettings, UIScreen> {
 public:
  static constexpr const char* kHapticKey = "haptic";

  engine::Ref<engine::ui::RectTransform> panel;
  bool musicOn = true, soundsOn = true, hapticOn = true;
  engine::Ref<engine::ui::Toggle> musicToggle, soundToggle, hapticToggle;

  void InitializeSettings();
  void LoadSettings();
  void Show() override;
  void SetSound(bool check);
  void SetMusic(bool check);
  void SetHaptic(bool check);
  void Policy();
  void Close();
  void SaveSettings() const;
};

// [SECTION] Perfect button
// The attention cycle of an offer button: a shine sweeps across, a flash blinks, the button
// bounces, then a pause; repeated until stopped.
class UIPerfectButton : public engine::ComponentT<UIPerfectButton> {
 public:
  float blinkDuration = 0.7f;
  float flashStartTime = 0.2f;
  float flashDuration = 0.2f;
  float flashFade = 0.7f;
  float scaleStartTime = 0.25f;
  float scaleDuration = 1.0f;
  float scale = 0.15f;
  float delay = 1.0f;
  // The shine: any picture graphic (the built buttons' one keeps to the rounded face).
  engine::Ref<engine::ui::Graphic> flare;
  engine::Ref<engine::ui::Image> flash;
  std::shared_ptr<engine::ui::Sprite> normalButton, disabledButton;
  engine::Ref<engine::ui::Text> buttonText;
  engine::Ref<engine::ui::Button> button;
  bool playOnAwake = true;

  bool isPlaying() const { return isPlaying_; }
  engine::Vec3 lastScale() const { return lastScale_; }
  const tween::Sequence& sequence() const { return sequence_; }

  void PlayAnimation(bool enableInteractable);
  void StopAnimation(bool disableInteractable);
  void Restart();

  void Awake() override;
  void OnDestroy() override;

 private:
  bool isPlaying_ = false;
  engine::Vec3 lastScale_{1.0f};
  tween::Sequence sequence_;
};

// [SECTION] Rewards
class UIEffects : public engine::ComponentT<UIEffects> {
 public:
  inline static engine::Ref<UIEffects> instance;
  // The coin picture cloned for every flying coin or object (an inactive UI image).
  engine::Ref<engine::GameObject> UICoin;

  // 1..9 -> that many; 10..39 -> 10; 40..499 -> 15; 500 and more -> 25; 0 or less -> 0.
  static int CoinPicturesFor(int amount);

  void FlyCoins(engine::ui::RectTransform& start, engine::ui::RectTransform& end, int coinsCount,
                float duration, std::shared_ptr<engine::ui::Sprite> customSprite = nullptr,
                float midPoint = 0.1f, std::optional<engine::Vec3> middleOffset = std::nullopt,
                float startOffset = 0, float manualRotation = 0);
  void FlyObject(engine::ui::RectTransform& end, float duration,
                 std::shared_ptr<engine::ui::Sprite> sprite, engine::Vec2 startPos,
                 float manualRotation = 0);
  // The anchored position at which `to` would sit over the centre of `from`.
  static engine::Vec2 SwitchToRectTransform(const engine::ui::RectTransform& from,
                                            const engine::ui::RectTransform& to);
  // Counts the text from `from` to `to` over `time` seconds of real time. A counter already
  // running on the same text is stopped, so the text always ends on the latest target.
  void TextCounter(engine::ui::Text& text, int from, int to, float time,
                   std::string additionalText = {}, std::string additionalTextAtStart = {});
  // Sweeps `highlights` (one per item) with a slowing delay, then calls onComplete.
  void PlayRandomItemsPickAnimation(std::vector<std::function<void()>> highlights,
                                    std::function<void()> onComplete, float pickAnimationMaxDelay,
                                    float addDurationPerItem, float pickAnimationMaxDuration,
                                    tween::Curve curve = tween::Curve::Linear());

  // Clones made so far (they are hidden, not destroyed, when they land).
  int flyingClonesMade() const { return clonesMade_; }

  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Routine FlyRoutine(engine::Ref<engine::ui::RectTransform> start,
                             engine::Ref<engine::ui::RectTransform> end, int pictures,
                             float duration, std::shared_ptr<engine::ui::Sprite> sprite,
                             float midPoint, std::optional<engine::Vec3> middleOffset,
                             float startOffset, float manualRotation);
  engine::Routine CounterRoutine(engine::Ref<engine::ui::Text> text, int from, int to, float time,
                                 std::string suffix, std::string prefix);
  engine::Routine PickRoutine(std::vector<std::function<void()>> highlights,
                              std::function<void()> onComplete, float maxDelay,
                              float duration, tween::Curve curve);
  engine::ui::RectTransform* MakeClone(const std::shared_ptr<engine::ui::Sprite>& sprite);
  void Launch(engine::ui::RectTransform& clone, engine::Vec2 start, engine::Vec2 end,
              engine::Vec2 middle, float duration, float manualRotation);
  int clonesMade_ = 0;
  std::map<engine::ObjectId, engine::RoutineHandle> counters_;
};

struct UIMoneyType {
  MoneyType type = MoneyType::MainCurrency;
  std::string currencyName;
  std::shared_ptr<engine::ui::Sprite> sprite;
  engine::Ref<engine::ui::Text> text;
  engine::Ref<engine::ui::Image> icon;
  int tempMoneys = -1;
};

class UIMoneys : public engine::ComponentT<UIMoneys, UIScreen> {
 public:
  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  std::vector<UIMoneyType> moneyTypes;       // main currency first

  // value -1 reads the wallet's total; an unchanged value does nothing.
  void UpdateMoneyText(bool counter, MoneyType moneyType, float counterTime, int value = -1);
  void FlyMoneys(engine::ui::Text& source, int count, MoneyType moneyType);
  void FlyMoneys(engine::ui::RectTransform& source, int count, MoneyType moneyType);
  UIMoneyType* Entry(MoneyType type);

  void Awake() override;

 private:
  ICurrency* Currency() const;
};

// On a reward picture: flies main-currency coins from it to the main counter.
class UIFlyCoin : public engine::ComponentT<UIFlyCoin> {
 public:
  engine::Ref<engine::ui::Image> image;
  void FlyCoins(int coins);
};

enum class CountType : int32_t { realtime = 0, timestamp = 1, manual = 2 };

struct CounterData {
  bool timerActivated = false;
  std::string timerName;
  std::shared_ptr<engine::ui::Sprite> timerIcon;
  std::shared_ptr<engine::ui::Sprite> timerBackground;
  CountType timerCountType = CountType::realtime;
  float timeTotal = 0;
  float timeEstimated = 0;
  std::string timeStamp;
  engine::Event<float> onTimerTick;
  engine::Event<> onTimerComplete;
  engine::Ref<UICounter> _UITimer;
};

class UICounterManager;

// One counter's display, cloned from the manager's template.
class UICounter : public engine::ComponentT<UICounter> {
 public:
  engine::Ref<engine::ui::Image> timerIcon, timerBackground;
  engine::Ref<engine::ui::Text> timerNameText, timerTimeText;

  CounterData* timerData() const;
  void FillTimer(CounterData& data);
  // "mm:ss" of minutes-of-the-hour and seconds; "LVL n/total" for manual counters.
  static std::string FormatTime(float seconds);
  static std::string FormatManual(float count, float total);

  // Declares the display's widgets, so a clone of the template points at its own.
  void VisitFields(engine::FieldVisitor& v) override;
  void OnDestroy() override;

 private:
  void Refresh(float value);
  engine::Ref<UICounterManager> manager_;
  int index_ = -1;
  engine::Callback<float> timerFillDelegate_;
};

class UICounterManager : public engine::ComponentT<UICounterManager, UIScreen> {
 public:
  static constexpr const char* kSaveKey = "UICounters";
  inline static bool countersEnabled = false;

  engine::Ref<engine::ui::RectTransform> timersLayout;
  engine::Ref<engine::GameObject> timerTemplate;  // inactive, carries a UICounter
  std::vector<CounterData> timersData;            // configured; fixed once the screen runs
  std::vector<engine::Ref<UICounter>> timers;

  void InitializeTimer();
  void RunTimer(const std::string& timerName, std::optional<float> time = std::nullopt);
  void RunTimer(CounterData& data);
  void ManualCountTimer(float count, int index);
  void FinishTimer(CounterData& data);
  void FinishAllActiveTimers();
  // The text saved under "UICounters" now.
  std::string SaveText() const;
  void RestoreFrom(std::string_view saved);
  void SaveTimers() const;
  CounterData* Find(std::string_view name);

  void Update() override;
  void OnDestroy() override;

 private:
  bool subscribed_ = false;
};

// [SECTION] Level screens
class UIGame : public engine::ComponentT<UIGame, UIScreen> {
 public:
  static constexpr float kSpeedSmoothTime = 0.45f;

  bool lockUI = false;
  engine::Ref<engine::ui::CanvasGroup> homeButton;
  engine::Ref<engine::ui::Slider> progressBar;
  engine::Ref<engine::ui::Slider> botProgress;
  engine::Ref<engine::ui::Text> botProgressName;
  engine::Ref<engine::ui::Text> speedLevelText;
  engine::Ref<engine::ui::Slider> speedLevelProgress;
  engine::Ref<engine::ui::Image> speedLevelProgressFill;
  float refSpeedProgressDamp = 0;
  engine::Color currentProgressColor{1, 1, 1, 1};

  void Show() override;
  // Called by the player hand with its speed level: the gauge's target, "X1"/"X2"/"X3", colour.
  void UpdateSpeedLevelProgress(float value, const std::string& text,
                                const engine::Color& progressColor);
  void ShowHomeButton();
  void HideHomeButton();

  void Start() override;
  void Update() override;

 private:
  void RefreshProgress();
};

class UIPopups : public engine::ComponentT<UIPopups, UIScreen> {
 public:
  engine::Ref<engine::ui::Text> popupText;
  engine::Ref<engine::ui::Text> addPointsText;
  engine::Ref<engine::ui::CanvasGroup> coinsPickup;
  engine::Ref<engine::ui::Text> coinsPickupText;
  engine::Ref<engine::ui::RectTransform> confetti;  // where the bursts start
  engine::Ref<engine::ui::RectTransform> scaleTransition;
  engine::Ref<engine::ui::Image> whiteFade;
  engine::Ref<engine::ui::Button> popupButton;
  bool popupShowed = false;
  engine::Vec2 transitionMinScale{0.4f, 0.4f};
  engine::Vec2 transitionMaxScale{3.0f, 3.0f};
  int lastCoins = 0;

  void PopupButton(std::function<void()> clickEvent);
  void HidePopupButton();
  void ExplodeConfetti(float delay, const std::string& soundClip);
  void ExplodeSmiles(float delay, const std::string& soundClip);
  void ScaleTransition();
  void CoinPickup(int coins);
  void CountOneAtPoint(const engine::Vec3& worldPos);
  void PopupOneText(const std::string& text);

 private:
  void Burst(bool smiles);
};

// The bar towards the next level-locked skins, on the finish screen: a step per won level. The
// step that fills it raises onProgressComplete with the skins. Its progress after each step is
// kept under "UISkinProgress", the start when none is given.
class UISkinProgress : public engine::ComponentT<UISkinProgress, UIScreen> {
 public:
  static constexpr const char* kSaveKey = "UISkinProgress";
  static constexpr const char* kTickSound = "UI_skin_progress";
  static constexpr float kTickSeconds = 0.05f;
  // A bar this close to full is full: steps of 1/n added up in floats can fall short of 1.
  static constexpr float kFullTolerance = 1e-4f;

  engine::Ref<engine::ui::Image> itemIcon;
  // The bar is one of the two: a filled image or a slider.
  engine::Ref<engine::ui::Image> itemFill;
  engine::Ref<engine::ui::Slider> itemSliderFill;
  engine::Ref<engine::ui::Text> itemProgress;
  float progressValue = 0.2f;
  float itemProgressValue = 0;  // 1 or more: complete
  std::vector<std::shared_ptr<ISkin>> currentSkins;
  engine::Event<const std::vector<std::shared_ptr<ISkin>>&> onProgressComplete;

  // Without a start, the stored progress (0 when none); without a step, progressValue stays.
  void InitializeProgress(std::optional<float> startProgress, std::optional<float> progressPerMove,
                          std::vector<std::shared_ptr<ISkin>> skins, float skinScale);
  bool IsGonnaBeComplete() const;
  // One step: the bar fills to the new progress over `time` seconds (or at `time` per second
  // when speedBased), ticking, and raises onProgressComplete at the end if it is full.
  void ProgressNext(float time, bool speedBased);

  // What the bar shows, 0..1 (the widgets clamp at full).
  float shownValue() const { return shown_; }
  const tween::Tween& fillTween() const { return fillTween_; }

 private:
  void SetBar(float value);
  float shown_ = 0;
  tween::Tween fillTween_;
};

class UIFinish : public engine::ComponentT<UIFinish, UIScreen> {
 public:
  static constexpr int kReward = 100;
  static constexpr int kBotWinReward = 50;
  static constexpr const char* kFailedHeader = "failed_header";

  engine::Ref<UISkinProgress> skinProgress;
  engine::Ref<engine::ui::Text> headerText;
  // The line under the header: "COMPLETED!", or "THE BOT WAS FASTER!" when the bot won.
  engine::Ref<engine::ui::Text> resultText;
  // The three stars under it; faded when the bot won.
  std::vector<engine::Ref<engine::ui::Image>> stars;
  engine::Ref<engine::ui::Image> headerImage;
  engine::Ref<engine::ui::RectTransform> moneysPanel;
  engine::Ref<engine::ui::Text> moneysText;
  engine::Ref<engine::ui::Button> doneButton;
  engine::Ref<engine::ui::CanvasGroup> doneButtonGroup;
  engine::Ref<UIPerfectButton> bonusMultiplierButton;
  engine::Ref<engine::ui::Text> bonusButtonText;
  engine::Ref<engine::ui::CanvasGroup> noThanksGroup;
  engine::Ref<engine::ui::Text> noThanksText;

  // The bonus stage's own offer: a rewarded video that, watched, pays the level reward three
  // times in all and goes on.
  static constexpr const char* kBonusPlacement = "bonus_multiplier";
  static constexpr int kBonusMultiplier = 3;
  static constexpr float kBonusCountSeconds = 0.5f;
  static constexpr float kBonusContinueDelay = 1.0f;

  const tween::Sequence& sequence() const { return sequence_; }
  bool bonusTaken() const { return bonusTaken_; }

  void Show() override;
  void Complete();
  // The bonus button: asks for the video once at a time; a video that fails leaves the offer.
  void BonusMultiplier();
  void Bonus_Callback(bool success);

 private:
  void ShowSkin(const std::vector<std::shared_ptr<ISkin>>& skins);
  tween::Sequence sequence_;
  bool completing_ = false;
  bool bonusAsked_ = false;
  bool bonusTaken_ = false;
  bool giftTakesOver_ = false;  // this level's bar completes: the skin gift ends the level
  int baseReward_ = 0;
};

class UIFailed : public engine::ComponentT<UIFailed, UIScreen> {
 public:
  engine::Ref<engine::ui::CanvasGroup> doneButtonGroup;
  engine::Ref<engine::ui::Button> doneButton;
  engine::Ref<engine::ui::Text> headerText;

  void Show() override;
  void EndScreen();

 private:
  bool ending_ = false;
};

class UIReviveScreen : public engine::ComponentT<UIReviveScreen, UIScreen> {
 public:
  static constexpr const char* kPlacement = "revive_screen";
  static constexpr float kTimeOut = 7.0f;

  engine::Ref<engine::ui::Image> blackout;
  engine::Ref<engine::ui::Image> counterProgressLine;
  engine::Ref<engine::ui::Image> counterProgressCenter;
  engine::Ref<engine::ui::Text> header;
  engine::Ref<engine::ui::Text> noThanks;
  engine::Ref<engine::ui::Button> noThanksButton;
  engine::Ref<UIPerfectButton> reviveButton;
  engine::ui::Listeners<> onReviveFailed;
  bool reviveSucceded = false;
  int revivesCount = 0;
  tween::Tween closeTween;

  // True from Show until the offer closes.
  bool offerOpen() const { return offerOpen_; }

  void Show() override;
  void Reset() override;
  bool isReviveReady() const;
  void Revive_Watch();
  void Revive_Callback(bool success);
  void CloseReviveScreen(bool gameOver);

 private:
  bool offerOpen_ = false;
  engine::Vec3 centerScale_{1.0f}, buttonScale_{1.0f};
  bool scalesKnown_ = false;
};

// [SECTION] Tutorial
class UITutorial : public engine::ComponentT<UITutorial, UIScreen> {
 public:
  static constexpr engine::Vec2 kInfinityRest{52.2f, -56.5f};

  bool hideOnClick = false;
  engine::Ref<engine::ui::CanvasGroup> clickGroup;
  engine::Ref<engine::ui::RectTransform> cursorClick;
  engine::Ref<engine::ui::CanvasGroup> clickWaves;
  engine::Ref<engine::ui::RectTransform> cursorSwipe;  // its parent carries a canvas group
  engine::Ref<engine::ui::Text> tutorTextSwipe;
  engine::Ref<engine::ui::Image> swipeLine;  // the trail behind a one-direction swipe
  engine::Ref<engine::ui::CanvasGroup> infinityGroup;
  engine::Ref<engine::ui::RectTransform> infinityCursor;
  engine::Ref<engine::ui::CanvasGroup> tutorialGroup;
  engine::Ref<engine::ui::Text> tutorialText;
  // Canvas units per unit of the figure-eight's offsets.
  float infinityScale = 160.0f;
  bool running = false;
  tween::Sequence swipeSeque, sequence;
  tween::Tween tutorialTextTween;

  void ClickAnimatation();
  void ShowTutorialText();
  void HideAll();
  void SwipeAnimation(bool transparent);
  void SwipeOneDirection(bool right, const std::string& text);
  void InfinityCursor();

  void Update() override;

 private:
  engine::ui::CanvasGroup* SwipeGroup() const;
};

// [SECTION] Rate-us
// Asks for one to five stars after a level, at most three times: never asked, it is offered once
// two levels are passed in one run of the program; dismissed without stars, again only after
// three day counts (at most one a start, each more than a day after the last); any rating, or a
// third dismissal, ends it for good. Five stars open the store page (Settings::gameURL). Every
// hide is reported and counted as an attempt. The state is saved on every session save.
class UIRateUs : public engine::ComponentT<UIRateUs, UIScreen> {
 public:
  static constexpr const char* kDaysPassedKey = "RateUs_DaysPassed";
  static constexpr const char* kTimeStampKey = "RateUs_TimeStamp";
  static constexpr const char* kAttemptsKey = "RateUs_Attempts";
  static constexpr const char* kShowReason = "new_version";
  static constexpr int kMaxAttempts = 3;
  static constexpr int kDaysBetweenAttempts = 3;
  static constexpr int kLevelsPassedFirst = 2;
  static constexpr int kStars = 5;
  static constexpr float kDaySeconds = 86400.0f;
  // The after-level step's name and place: after every reward screen.
  static constexpr const char* kStepName = "rate_us";
  static constexpr int kStepOrder = 900;

  engine::Ref<engine::ui::Button> rateUsButton;  // interactable once a star is chosen
  std::vector<engine::Ref<engine::ui::Image>> stars;          // the lit stars, in order
  std::vector<engine::Ref<engine::ui::Button>> starButtons;   // star 1 first
  engine::Ref<engine::ui::Button> closeButton;
  int daysPassed = 0;
  std::string timestamp;  // seconds, as Utilities::GetTimestampText writes them
  int rating = 0;         // this showing's stars, 0 for none
  int totalCount = 0;

  // Subscribes the save handler, loads the saved state and counts a day when one went by.
  void InitializeRateUs();
  bool RateUsAvaialble() const;
  // Shows the prompt when it is available; nothing otherwise.
  void Show() override;
  // Reports, hides, counts the attempt; nothing when the prompt is not open.
  void Hide() override;
  // Escape dismisses the prompt.
  bool Back() override;
  void SetStar(int index);  // 1..5
  void RateUs();
  void CountAttempt();
  void ShowIOSRateUs() {}
  // The after-level step: shows the prompt and calls onClosed once its hide completes, or at
  // once when it is not available.
  void Offer(std::function<void()> onClosed);
  bool isOpen() const { return open_; }

  void OnDestroy() override;

 private:
  void SaveData();
  void OnClosed();
  bool open_ = false;
  bool subscribed_ = false;
  std::function<void()> onClosed_;
};

// [SECTION] Debug panel
// A developer's panel on the start screen: next and previous level, sky and camera preset
// cycling, the ads switch, the HUD switch (also the Q key, in a debug run) and the voxel test
// scene. Shown at level start when Settings::isDebug is set; hidden when the level runs.
class UIDebug : public engine::ComponentT<UIDebug, UIScreen> {
 public:
  static constexpr const char* kEnableUIText = "Enable UI (Q)";
  static constexpr const char* kDisableUIText = "Disable UI (Q)";

  engine::Ref<engine::ui::Text> disableUIText;  // the HUD switch's label
  engine::Ref<engine::ui::Text> adsText;        // the ads switch's label
  engine::Ref<engine::ui::RectTransform> buttons;
  int currentSky = 0;
  int currentCameraPreset = 1;
  bool UIDisabled = false;

  void DisableUI(engine::ui::Text* text);
  void DisableUI() { DisableUI(disableUIText.Get()); }
  void ChangeSky();
  void ChangeCameraPreset();
  void ChangeCameraPreset(int presetID);
  void ChangeLevel();
  void ChangeToPreviousLevel();
  void DisableAds();
  void OpenVoxelTest();
  void Show() override;  // with the ads switch's label up to date
  // The panel's button of that name ("NextLevel", "PreviousLevel", "Sky", "Camera", "Ads", "UI",
  // "VoxelTest"); nullptr when there is none.
  engine::ui::Button* ButtonNamed(std::string_view name) const;

  void Update() override;

 private:
  void RefreshAdsText();
};

// [SECTION] After the level
// What follows a won level's continue (and its skin gift), before the interstitial and the next
// level: the chest room, the gift box, the lottery... Each step that applies when its turn comes
// opens when the one before it closed.
struct AfterLevelStep {
  std::string name;
  std::function<bool()> applies;                                // none: always
  std::function<void(std::function<void()> onClosed)> open;     // must call onClosed once
  // Its place in the flow: lower runs first, equal ones in the order added. The rewards keep 0;
  // the rate-us prompt comes after them all (UIRateUs::kStepOrder).
  int order = 0;
};
// The process-wide steps; later modules add theirs when installed. They run sorted by order.
std::vector<AfterLevelStep>& AfterLevelSteps();
// Runs the steps that apply, one after the other, then `done`. A step's close that comes after
// its scene went (a restart) is dropped.
void RunAfterLevel(std::function<void()> done);

// [SECTION] Set-up
// The screens of a game scene under one canvas, registered in this order: UIStart, UIGame,
// UIPopups, UIFinish, UISkinProgress (on the finish screen), UIFailed, UIReviveScreen, UIResume,
// UIHome, UITutorial, UISettings, UIMoneys, UICounterManager, UIRateUs, UIDebug; plus UIEffects, the overlay, the
// Escape key's BackKey and (once per process) the sound player. Called by the game scene hook;
// tests may call it in their own scene.
UIManager& BuildGameScreens(engine::Scene& scene);
// The loading screen of the loading scene.
Loading& BuildLoadingScreen(engine::Scene& scene);
// Fills the core's screen hooks, chains the scene hooks (keeping what is there), and wires the
// services to the ads controller and consent window when they are part of the build.
void InstallScreens();
// Process-lifetime state back to its start (sound switches and instance, taptic timer, counters
// switch, services). For tests.
void ResetScreensStatics();

}  // namespace tiptoe
