// The session controller, its wiring into the visible flow, and the time manager.
//
// [SECTION] Index
//   TimeManager .. time scale, pause and slow motion
//   User ......... flags, events, operations, saving
//   GameManager .. the handlers of the session events
#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "game/core/core.h"

namespace tiptoe {

// Falls back to default settings when there is no session controller, or when it has no settings,
// so a caller can use the returned reference without a check. The defaults are a function static
// and outlive every caller.
const Settings& Settings::GetSettings() {
  static const Settings defaults;
  if (HC::Core::User* user = HC::Core::User::instance.Get())
    if (user->settings) return *user->settings;
  return defaults;
}

}  // namespace tiptoe

namespace HC::Core {

namespace {

// An unset hook is skipped, so the handlers below run the same way whether or not a given screen
// or effect is attached.
template <class F, class... A>
void CallHook(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

}  // namespace

// [SECTION] TimeManager
void TimeManager::Awake() { instance = this; }

// The comparison matters when a newer time manager has already put itself into instance:
// destroying the older one must not clear the newer pointer.
void TimeManager::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// A missing time manager loses only this event; the scale itself is set through engine::Time and
// works without one.
void TimeManager::Notify(float timeScale) {
  if (TimeManager* tm = instance.Get()) tm->onTimeScaleChanged.Raise(timeScale);
}

// Sets the scale at once and ends a running slow motion first. The tween is completed before the
// new scale is written, so neither its last value nor its completion can overwrite what is asked
// for here.
void TimeManager::SetTimescale(float timeScale) {
  previousTimeScale = timeScale;
  if (isTimeScaleChanged) {
    // Completing runs the tween's own completion, which forgets it: kill through a copy.
    if (SlowmotionTween) {
      tween::Tween running = *SlowmotionTween;
      SlowmotionTween.reset();
      running.Kill(true);
    }
    // A slow motion killed without completing (a restart kills every tween) would otherwise
    // leave the finer physics step behind, and the hand walks a fixed distance per step.
    engine::Time::SetFixedDeltaTime(kNormalFixedStep);
  }
  // Any scale but exactly 1 counts as changed. A pause with 0 sets the flag, and the later call
  // with 1 passes through the block above and clears it.
  isTimeScaleChanged = timeScale != 1.0f;
  engine::Time::SetTimeScale(timeScale);
  Notify(timeScale);
}

void TimeManager::PlaySlowmotion(float endValue, float duration, tween::Ease ease,
                                 tween::Action onComplete) {
  Slowmotion(endValue, duration, ease, std::move(onComplete));
}

void TimeManager::PlaySlowmotion(float endValue, float duration, const tween::Curve& ease,
                                 tween::Action onComplete) {
  Slowmotion(endValue, duration, ease, std::move(onComplete));
}

// One body for both easing types. The scale starts at 1 and is tweened to endValue; with duration
// 0 it jumps there, no tween is made and onComplete is not called.
template <class E>
void TimeManager::Slowmotion(float endValue, float duration, const E& ease,
                             tween::Action onComplete) {
  // The previous slow motion completes first: its completion clears isTimeScaleChanged, which
  // must not undo the state this one sets up.
  if (SlowmotionTween) {
    tween::Tween previous = *SlowmotionTween;
    SlowmotionTween.reset();
    previous.Kill(true);
  }
  previousTimeScale = endValue;
  engine::Time::SetTimeScale(1.0f);
  engine::Time::SetFixedDeltaTime(kNormalFixedStep);
  isTimeScaleChanged = true;
  // Listeners get the target value once, at the start. The tween writes its intermediate values
  // straight to engine::Time, so they raise no event.
  Notify(endValue);
  if (duration == 0) {
    engine::Time::SetTimeScale(endValue);
    return;
  }
  // The finer step lasts as long as the tween. It is put back by the completion below, or by
  // SetTimescale when the tween ends early.
  engine::Time::SetFixedDeltaTime(kSlowmotionFixedStep);
  tween::Tween t = tween::To([] { return engine::Time::TimeScale(); },
                             [](const float& v) { engine::Time::SetTimeScale(v); }, endValue,
                             duration);
  t.SetEase(ease).SetUpdate(tween::UpdateType::Normal, true);
  // onComplete comes last, after the tween is forgotten and the step and flag are reset, so a
  // callback that starts another slow motion does not have its new state undone here.
  t.OnComplete(tween::Action([onComplete = std::move(onComplete)] {
    SlowmotionTween.reset();
    engine::Time::SetFixedDeltaTime(kNormalFixedStep);
    isTimeScaleChanged = false;
    onComplete();
  }));
  SlowmotionTween = t;
}

// [SECTION] User
void User::InitGame() {
  instance = this;
  engine::Time::SetTargetFrameRate(60);
  tween::Init();
  tween::SetCapacity(1000, 100);
}

void User::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// The order is fixed: loading comes before onGameInit, on which the game manager builds the stage.
// The game manager subscribes in its Awake, so this has to run after that.
void User::LateInit() {
  onGamePreInit.Raise();
  onApplicationLoaded.Raise();
  if (!gameLoaded) {
    gameLoaded = true;
    onFirstGameRun.Raise();
  }
  onGameInit.Raise();
}

// A call during a running game is ignored, which keeps the stage manager from counting one start
// twice. ResumeGame and Revive set the running flag without raising onGameRunned, so they do not
// count as a start either.
void User::RunGame() {
  if (gameIsRunning_) return;
  gameStarted_ = true;
  gameIsRunning_ = true;
  onGameRunned.Raise();
}

// The running flag lets only the first of Win and Fail decide the level. The stage is completed in
// response to onGameFinished, after the save here, so the advanced stage id reaches the store with
// a later save, such as the one in Restart.
void User::Win() {
  if (!gameIsRunning_) return;
  SaveData();  // while the flags still show a running game
  gameIsRunning_ = false;
  gameWinned_ = true;
  onGameFinished.Raise();
}

void User::Fail() {
  if (!gameIsRunning_) return;
  SaveData();
  gameIsRunning_ = false;
  gameFailed_ = true;
  onGameFailed.Raise();
}

// Pausing also turns the running flag off, so Win and Fail do nothing while the game is held.
void User::PauseGame() {
  if (gameIsPaused_) return;
  gameIsRunning_ = false;
  gameIsPaused_ = true;
  onGamePaused.Raise();
}

void User::ResumeGame() {
  if (!gameIsPaused_) return;
  gameIsRunning_ = true;
  gameIsPaused_ = false;
  onGameResume.Raise();
}

// Play does not go straight on: the game manager answers onRevive by pausing after a delay, and
// ResumeGame then continues the level.
void User::Revive() {
  gameIsRunning_ = true;
  gameFailed_ = false;
  onRevive.Raise();
}

void User::Restart() {
  if (restartRequested_) return;
  restartRequested_ = true;
  // Tweens die without completing, so no delayed screen or callback fires into the restart. The
  // time scale is reset after that, when no tween can change it again.
  tween::KillAll(false);
  if (TimeManager::isTimeScaleChanged) TimeManager::SetTimescale(1.0f);
  onRestart.Raise();
  onRestartGlobal.Raise();
  // Saved after the restart events, so that what their handlers changed, such as the next sky, is
  // flushed before the scene is loaded.
  SaveData();
  // Without a game scene to load (a test's own scene) this scene stays, and may restart again.
  if (!engine::SceneManager::LoadScene(tiptoe::kGameSceneIndex)) restartRequested_ = false;
}

// Listeners first write their values to Prefs, then the flush stores them together. A value set in
// Prefs by a listener of a later event waits for the next flush.
void User::SaveData() {
  onApplicationSaved.Raise();
  engine::Prefs::Flush();
}

void User::LoadData() { onApplicationLoaded.Raise(); }

bool User::InternetConnection() const {
  const auto& reachable = tiptoe::Hooks().internetReachable;
  return reachable ? reachable() : false;
}

// Listeners hear of the pause before the save, so their last changes are part of it. Coming back
// raises the event but saves nothing.
void User::OnApplicationPause(bool paused) {
  onApplicationPaused.Raise(paused);
  if (paused) SaveData();
}

void User::OnApplicationQuit() {
  onApplicationQuit.Raise();
  SaveData();
}

}  // namespace HC::Core

namespace tiptoe {

using HC::Core::CallHook;
using HC::Core::StageManager;
using HC::Core::TimeManager;
using HC::Core::User;

namespace {

// stages.cpp defines the same key for Stage. The two texts must stay equal, or the restart would
// compare against a different entry than the one UpdateSky shows.
constexpr const char* kSkyIdKey = "Sky ID";
// Restart draws from ids 0 to 2. UpdateSky checks the stored id against the configured list, and
// an id beyond that list shows sky 0.
constexpr int kSkyCount = 3;
constexpr int kSkyEveryStages = 3;

// Made once per process and subscribed to every scene's session, like the handlers they stand
// for.
const engine::Callback<>& PauseTimeHandler() {
  static const engine::Callback<> handler([] { TimeManager::SetTimescale(0.0f); });
  return handler;
}

const engine::Callback<>& ResumeTimeHandler() {
  static const engine::Callback<> handler([] { TimeManager::SetTimescale(1.0f); });
  return handler;
}

}  // namespace

// [SECTION] GameManager
void GameManager::Awake() {
  instance = this;
  User* user = User::instance.Get();
  // The session controller must have set its instance before this runs; otherwise none of the
  // handlers is subscribed and the level flow stays off for this scene.
  if (!user) {
    engine::Log("CORE: the game manager found no session controller; the level flow is off");
    return;
  }
  user->onGameInit.Add(engine::Callback<>::Bind(this, &GameManager::OnGameInitialize));
  user->onGameRunned.Add(engine::Callback<>::Bind(this, &GameManager::OnGameRun));
  user->onGameFinished.Add(engine::Callback<>::Bind(this, &GameManager::OnGameWin));
  user->onGameFailed.Add(engine::Callback<>::Bind(this, &GameManager::OnGameLose));
  user->onRestart.Add(engine::Callback<>::Bind(this, &GameManager::OnGameRestart));
  user->onRevive.Add(engine::Callback<>::Bind(this, &GameManager::OnPlayerRevive));
}

void GameManager::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// The screens are prepared before the stage is built, so they appear even when no stage manager
// exists. The shop preload comes last because it needs the current stage number.
void GameManager::OnGameInitialize() {
  const CoreHooks& hooks = Hooks();
  CallHook(hooks.initializeScreens);
  if (UserData* wallet = UserData::instance.Get())
    CallHook(hooks.setCoinCounter, wallet->GetMoneys(false, MoneyType::MainCurrency));
  CallHook(hooks.playOpeningFade);
  CallHook(hooks.setStartScreenVisible, true);
  CallHook(hooks.showTutorial);
  if (Settings::GetSettings().isDebug) CallHook(hooks.setDebugPanelActive, true);
  if (User* user = User::instance.Get()) {
    user->onGamePaused.Add(PauseTimeHandler());
    user->onGameResume.Add(ResumeTimeHandler());
  }
  StageManager* stages = StageManager::instance.Get();
  if (!stages) {
    engine::Log("CORE: no stage manager in the scene; no stage is built");
    return;
  }
  stages->InstantiateStageAuto();
  // currentStage() is empty when building failed, for example because the template did not load;
  // the screens then stay up without a stage.
  if (Stage* stage = stages->currentStage()) stage->InitilizeMainStage();
  CallHook(hooks.preloadShop, stages->currentStageNumber());
}

void GameManager::OnGameRun() {
  const CoreHooks& hooks = Hooks();
  const UserData* wallet = UserData::instance.Get();
  const std::string nickname = wallet ? wallet->nickname : std::string("Player");
  CallHook(hooks.setPlayerNickname, nickname);
  CallHook(hooks.setStartScreenVisible, false);
  CallHook(hooks.setStartScreenName, nickname);
  CallHook(hooks.hideTutorialHints);
  CallHook(hooks.setDebugPanelActive, false);
  CallHook(hooks.setCurrencyCountersVisible, false);
  CallHook(hooks.setHudVisible, true);
  CallHook(hooks.hideSettingsScreen);
  CallHook(hooks.playHaptic, HapticPulse::Medium);
}

void GameManager::OnGameWin() {
  const CoreHooks& hooks = Hooks();
  CallHook(hooks.playHaptic, HapticPulse::Medium);
  CallHook(hooks.setHudVisible, false);
  // When the bot won, the stage is not completed, so the stage id does not advance. The finish
  // screen is shown in both cases.
  if (!botWinned) {
    if (StageManager* stages = StageManager::instance.Get()) stages->CompleteStage();
  }
  tween::DelayedCall(kFinishScreenDelay, tween::Action(this, [] {
                       CallHook(Hooks().showFinishScreen);
                       CallHook(Hooks().setCurrencyCountersVisible, true);
                     }),
                     true);
}

void GameManager::OnGameLose() {
  const CoreHooks& hooks = Hooks();
  CallHook(hooks.playHaptic, HapticPulse::Heavy);
  CallHook(hooks.setHudVisible, false);
  tween::DelayedCall(kFailScreenDelay,
                     tween::Action(this, [] { CallHook(Hooks().showFailScreen); }), true);
}

// The level runs on for kRevivePauseDelay and is then paused. PauseGame raises onGamePaused, whose
// handler sets the time scale to 0 until ResumeGame brings it back to 1.
void GameManager::OnPlayerRevive() {
  CallHook(Hooks().playReviveFade);
  tween::DelayedCall(kRevivePauseDelay, tween::Action(this, [] {
                       CallHook(Hooks().enableUserCameraFollower);
                       if (User* user = User::instance.Get()) user->PauseGame();
                     }),
                     true);
}

void GameManager::OnGameRestart() {
  const StageManager* stages = StageManager::instance.Get();
  // The temporal id already names the next stage. Completing stage 5 makes it 6, and 6 % 3 is 0,
  // so the sky changes; completing stage 3 makes it 4 and the sky stays.
  if (!stages || !stages->currentStageComplete() ||
      stages->temporalCurrentStageID() % kSkyEveryStages != 0)
    return;
  // The stored sky is left out so that the new one differs: with 1 stored, the choice is between 0
  // and 2. At least two ids remain, so front() has an element.
  std::vector<int> skies;
  const int stored = engine::Prefs::GetInt(kSkyIdKey, 0);
  for (int i = 0; i < kSkyCount; ++i)
    if (i != stored) skies.push_back(i);
  HC::Core::Extensions::Shuffle(skies, false);
  Stage::SetSkyID(skies.front());
}

}  // namespace tiptoe
