// The registry of screens and the frame of a session: UIScreen, UIManager, the start, home and
// resume screens, and the loading screen's routine.
//
// [SECTION] Index
//   Services .... the process-wide services and the haptic pulse
//   UIScreen .... fixed-alpha show and hide
//   UIManager ... registry, overlay fades, restart, throttled haptic tick
//   UIStart, UIHome, UIResume
//   BackKey ..... Escape, the way back
//   Loading ..... the loading routine
#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/time/time.h"
#include "game/ui/ui.h"
#include "game/ui/ui_internal.h"
#include "sdk/haptics/haptics.h"

namespace tiptoe {

using HC::Core::StageManager;
using HC::Core::User;

// [SECTION] Services
UiServices& Services() {
  // A local static is built on first use, so code that runs during static initialisation in
  // another source file can call this too. All callers share this one object, and a service they
  // find empty counts as not installed.
  static UiServices services;
  return services;
}

void PlayHaptic(HapticPulse pulse) {
  switch (pulse) {
    case HapticPulse::Light: sdk::Haptics::Light(); break;
    case HapticPulse::Medium: sdk::Haptics::Medium(); break;
    case HapticPulse::Heavy: sdk::Haptics::Heavy(); break;
    case HapticPulse::Failure: sdk::Haptics::Failure(); break;
  }
}

// [SECTION] UIScreen
bool UIScreen::isShown() const {
  // Active state is the measure, not alpha: a screen that is fading out still counts as shown
  // until Hide's tween deactivates it.
  const engine::ui::CanvasGroup* group = canvas.Get();
  return group && group->gameObject().activeSelf();
}

UIManager* UIScreen::manager() const { return UIManager::instance.Get(); }

void UIScreen::SetInteractable(bool interactable) const {
  if (engine::ui::CanvasGroup* group = canvas.Get()) group->interactable = interactable;
}

void UIScreen::Show() {
  engine::ui::CanvasGroup* group = canvas.Get();
  // Repeated calls do not restart the fade. A screen still fading out is active as well, so Show
  // has no effect until that fade has ended.
  if (!group || group->gameObject().activeSelf()) return;
  group->gameObject().SetActive(true);
  group->interactable = true;
  fade_.Kill();
  group->SetAlpha(0);
  engine::Ref<engine::ui::CanvasGroup> ref(group);
  // The fade runs on unscaled time because a screen may stop the clock as it opens: UIHome::Show
  // pauses the game right after this call.
  fade_ = tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                    [ref](const float& a) {
                      if (ref) ref->SetAlpha(a);
                    },
                    1.0f, kFadeSeconds)
              .SetTarget(group)
              .SetUpdate(tween::UpdateType::Normal, true);
}

void UIScreen::Hide() {
  engine::ui::CanvasGroup* group = canvas.Get();
  if (!group || !group->gameObject().activeSelf()) return;
  group->interactable = false;
  fade_.Kill();
  // If the show fade is cut short, the screen jumps to full opacity and then fades the whole way,
  // so closing takes kFadeSeconds each time.
  group->SetAlpha(1);
  engine::Ref<engine::ui::CanvasGroup> ref(group);
  engine::Ref<UIScreen> self(this);
  fade_ = tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                    [ref](const float& a) {
                      if (ref) ref->SetAlpha(a);
                    },
                    0.0f, kFadeSeconds)
              .SetTarget(group)
              .SetUpdate(tween::UpdateType::Normal, true)
              .OnComplete([self, ref] {
                // Listeners are told before the object is deactivated, so isShown() is still true
                // while they run.
                if (UIScreen* s = self.Get()) s->onScreenClose.Raise();
                if (ref) ref->gameObject().SetActive(false);
              });
}

// [SECTION] UIManager
void UIManager::Awake() { instance = this; }

void UIManager::AddModule(UIScreen& screen, const UIScreen* drawnBelow) {
  engine::ui::Canvas* canvas = mainCanvas.Get();
  engine::Transform& root = screen.transform();
  if (canvas && root.parent() != &canvas->transform()) root.SetParent(&canvas->transform(), false);
  const engine::Transform* below = drawnBelow ? &drawnBelow->transform() : nullptr;
  if (!below && cameraBlackFade) below = &cameraBlackFade->transform();
  if (below && below->parent() == root.parent()) {
    const int at = below->GetSiblingIndex();
    root.SetSiblingIndex(root.GetSiblingIndex() < at ? at - 1 : at);
  }
  modules.emplace_back(&screen);
}

void UIManager::OnDestroy() {
  // Clears the pointer only if it still refers to this object; a manager that woke up in the
  // meantime keeps its registration.
  if (instance.Get() == this) instance = nullptr;
}

namespace {

// The target here is the image itself and not its game object, so a Kill on the game object does
// not address these fades.
tween::Tween FadeOverlay(engine::ui::Image& overlay, float to, float duration) {
  engine::Ref<engine::ui::Image> ref(&overlay);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&overlay);
}

}  // namespace

void UIManager::FadeOnStart() {
  engine::ui::Image* overlay = cameraBlackFade.Get();
  if (!overlay) return;
  // The screen is made fully black before the delayed fade is created, so the first 0.5 s stay
  // dark and the view is clear at 0.7 s.
  overlay->SetColor(engine::Color(0, 0, 0, 1));
  FadeOverlay(*overlay, 0.0f, 0.2f).SetDelay(0.5f);
}

void UIManager::FadeInAndOut(float duration, float delay) {
  engine::ui::Image* overlay = cameraBlackFade.Get();
  if (!overlay) return;
  engine::Ref<engine::ui::Image> ref(overlay);
  // Real time: the session pauses (time scale 0) while the overlay is still dark.
  FadeOverlay(*overlay, 1.0f, duration)
      .SetUpdate(tween::UpdateType::Normal, true)
      .OnComplete([ref, duration, delay] {
        if (engine::ui::Image* o = ref.Get())
          FadeOverlay(*o, 0.0f, duration).SetDelay(delay).SetUpdate(tween::UpdateType::Normal, true);
      });
}

// The session restarts only once the overlay is fully dark, `delay` + 0.2 s after the call. The
// path without an overlay waits the same time, so callers can rely on one timing. Unscaled time
// lets it finish from a paused game, as after UIHome::ClickHome.
void UIManager::Restart(float delay) {
  auto restartSession = [] {
    if (User* user = User::instance.Get()) user->Restart();
  };
  engine::ui::Image* overlay = cameraBlackFade.Get();
  if (!overlay) {
    tween::DelayedCall(delay + 0.2f, tween::Action(this, restartSession), true);
    return;
  }
  FadeOverlay(*overlay, 1.0f, 0.2f)
      .SetDelay(delay)
      .SetUpdate(tween::UpdateType::Normal, true)
      .OnComplete(restartSession);
}

void UIManager::ContinuousTaptic(float delay, const std::function<void()>& onTaptic) {
  // Time is counted per call, by the fixed step and not the real frame time, so the tick rate
  // depends on how often this is called. With a fixed step of 0.02 and a delay of 0.05, the third
  // call reaches 0.06 and ticks.
  tapticCurrentTime += engine::Time::FixedDeltaTime();
  if (tapticCurrentTime > delay) {
    PlayHaptic(HapticPulse::Light);
    if (onTaptic) onTaptic();
    tapticCurrentTime = 0;
  }
}

// [SECTION] UIStart
engine::ui::Button& UIStart::AddMenuButton(const std::string& name, const std::string& label,
                                           const engine::Color& color) {
  engine::Transform* row = menu ? &menu->transform() : &transform();
  ui_internal::ButtonParts parts = ui_internal::MakeButton(
      name, row, label, engine::Vec2(0.5f), engine::Vec2(0.0f), engine::Vec2(230, 130), color, 46);
  return *parts.button;
}

// [SECTION] UIStart
void UIStart::SetUsername(const std::string& username) {
  // Filling in the stored name must not look like typing, so the field's change event is not
  // raised.
  if (engine::ui::InputField* field = nameField.Get()) field->SetTextWithoutNotify(username);
}

void UIStart::Start() {
  if (const UserData* wallet = UserData::instance.Get()) SetUsername(wallet->nickname);
  const StageManager* stages = StageManager::instance.Get();
  if (engine::ui::Text* label = progressBarLevelText.Get())
    ui_internal::SetRibbonTitle(*label,
                                "LEVEL " + std::to_string(stages ? stages->currentStageID() : 1));
  if (engine::ui::Text* banner = saveProblemText.Get()) {
    const auto& problem = Services().saveProblem;
    const std::string why = problem ? problem() : std::string();
    banner->SetText(why.empty() ? "" : "PROGRESS CANNOT BE SAVED\n" + why);
    if (engine::Transform* parent = banner->transform().parent())
      parent->gameObject().SetActive(!why.empty());
  }
}

// [SECTION] UIHome
void UIHome::InitializeHomeScreen() {
  // The subscription is made only if the user object already exists when this is called.
  if (User* user = User::instance.Get())
    user->onApplicationPaused.Add(engine::Callback<bool>::Bind(this, &UIHome::OnApplicationPaused));
}

void UIHome::OnApplicationPaused(bool pauseStatus) {
  if (!pauseStatus) return;  // the player resumes with the button
  const auto& adPlaying = Services().isAdPlaying;
  // An ad can itself pause the application; the home screen must not open over the game for that.
  if (adPlaying && adPlaying()) return;
  const User* user = User::instance.Get();
  if (user && user->gameIsRunning()) Show();
}

void UIHome::Show() {
  UIScreen::Show();
  // The game pauses on every call, even when the base class finds the screen already open.
  if (User* user = User::instance.Get()) user->PauseGame();
}

void UIHome::Hide() {
  UIScreen::Hide();
  // Play resumes as soon as the fade-out starts, not when it ends.
  if (User* user = User::instance.Get()) user->ResumeGame();
}

void UIHome::ClickHome() {
  SetInteractable(false);
  // The home screen is not hidden first, so the game stays paused until the restart takes over.
  if (UIManager* m = manager()) m->Restart(0.3f);
}

void UIHome::ClickResume() {
  SetInteractable(false);
  Hide();
}

// [SECTION] UIResume
void UIResume::ClickContinue() {
  // Ignores a click that arrives after the screen has been closed, which would otherwise resume
  // the game a second time.
  if (!isShown()) return;
  SetInteractable(false);
  Hide();
  if (User* user = User::instance.Get()) user->ResumeGame();
  if (auto* hud = UIManager::GetModule<UIGame>()) hud->Show();
}

// [SECTION] BackKey
namespace {

// Shown and taking taps: not fading out, not waiting on its own action.
bool Open(const UIScreen* screen) {
  const engine::ui::CanvasGroup* group = screen ? screen->canvas.Get() : nullptr;
  return group && screen->isShown() && group->interactable;
}

}  // namespace

bool BackKey::GoBack() {
  const UiServices& services = Services();
  if (services.isAdPlaying && services.isAdPlaying()) return false;
  if (services.dialogBack && services.dialogBack()) return true;
  if (auto* settings = UIManager::GetModule<UISettings>(); settings && settings->isShown()) {
    if (Open(settings)) settings->Close();
    return true;  // a window on its way out still covers what is behind it
  }
  if (UIManager* manager = UIManager::instance.Get()) {
    // The screens drawn last are on top: they are asked first.
    std::vector<UIScreen*> shown;
    for (const auto& module : manager->modules)
      if (UIScreen* screen = module.Get(); screen && screen->isShown()) shown.push_back(screen);
    std::stable_sort(shown.begin(), shown.end(), [](const UIScreen* a, const UIScreen* b) {
      return a->transform().GetSiblingIndex() > b->transform().GetSiblingIndex();
    });
    for (UIScreen* screen : shown)
      if (screen->Back()) return true;
  }
  if (auto* revive = UIManager::GetModule<UIReviveScreen>(); revive && revive->offerOpen()) {
    engine::ui::Button* decline = revive->noThanksButton.Get();
    if (decline && Open(revive) && decline->IsInteractable()) decline->Press();
    return true;
  }
  if (auto* home = UIManager::GetModule<UIHome>(); home && home->isShown()) {
    if (Open(home)) home->ClickResume();
    return true;
  }
  const User* user = User::instance.Get();
  const auto* resume = UIManager::GetModule<UIResume>();
  if (!user || !user->gameIsRunning() || user->gameIsPaused() || (resume && resume->isShown()))
    return false;
  auto* home = UIManager::GetModule<UIHome>();
  if (!home) return false;
  home->Show();
  return true;
}

void BackKey::Update() {
  if (engine::Input::GetKeyDown(engine::Key::Escape)) GoBack();
}

// [SECTION] Loading
void Loading::Start() { StartRoutine(LoadingRoutine()); }

void Loading::SetBar(float value) const {
  if (engine::ui::Slider* slider = loadingSlider.Get()) slider->SetValueWithoutNotify(value);
}

// Starts the scene load, fills the bar in two phases with the consent step between them, and lets
// the scene take over only at the very end. As a coroutine it gives up control at each co_await,
// so other objects may change between two steps.
engine::Routine Loading::LoadingRoutine() {
  co_await engine::WaitSeconds(0.5);
  load_ = engine::SceneManager::LoadSceneAsync(kGameSceneName);
  if (load_) {
    // Holds the finished scene back until this routine releases it. While held, the load stops at
    // a progress of 0.9, which is why the second phase tests for 0.9 and not 1.
    load_->allowSceneActivation = false;
  } else {
    engine::Log("SCREENS: the scene \"Game\" cannot be loaded; the loading screen waits for ever");
  }
  auto sdkReady = [] {
    const auto& ready = Services().isAdSdkInitialized;
    return !ready || ready();
  };

  // First phase: the bar stalls where t would pass 0.6, at most 0.42, while the ad SDK starts.
  float t = 0;
  while (true) {
    const float dt = engine::Time::DeltaTime();
    const float next = t < 1.0f ? t + dt : t;
    if (next > kStallAt && !sdkReady() && timeOut > 0) {
      // timeOut shrinks only while the bar is stalled, so it limits the extra waiting and not the
      // whole phase. When it is used up, loading goes on without the ad SDK.
      timeOut -= dt;
      co_await engine::NextFrame();
      continue;
    }
    t = next;
    SetBar(kFirstPhaseEnd * std::clamp(t, 0.0f, 1.0f));
    co_await engine::NextFrame();
    if (t >= 1.0f) break;
  }

  // Consent: the callback may come on a later frame, or after this screen is gone.
  waitForGdpr = true;
  engine::Ref<Loading> self(this);
  auto onConfirmed = [self] {
    if (Loading* l = self.Get()) l->waitForGdpr = false;
    // Consent is read only after the confirmation and passed on even if the loading screen is
    // gone. Without a hasUserConsent service, false is passed.
    const auto& consent = Services().hasUserConsent;
    if (const auto& set = Services().setConsent) set(consent && consent());
  };
  if (const auto& ask = Services().showConsentIfRequired) {
    ask(onConfirmed);
  } else {
    onConfirmed();
  }
  while (waitForGdpr) co_await engine::NextFrame();
  co_await engine::WaitSeconds(0.5);

  // Second phase: 0.7 to 1 while the scene finishes loading.
  t = 0;
  auto bar = [this] {
    const engine::ui::Slider* slider = loadingSlider.Get();
    // A missing slider counts as full, so only the scene load can then hold the loop.
    return slider ? slider->value() : 1.0f;
  };
  while (!load_ || load_->progress < 0.9f || bar() < 1.0f) {
    t += engine::Time::DeltaTime();
    // Halfway through, at t = 0.5, the bar stands at 0.7 + 0.3 * 0.5 = 0.85. From t = 1 on the
    // value is exactly 1, because a rounded sum just below it would keep the loop's bar() < 1 test
    // true.
    const float value =
        t >= 1.0f ? 1.0f : kFirstPhaseEnd + (1.0f - kFirstPhaseEnd) * std::clamp(t, 0.0f, 1.0f);
    SetBar(value);
    if (!loadingSlider && t >= 1.0f && load_ && load_->progress >= 0.9f) break;
    co_await engine::NextFrame();
  }
  while (waitForGdpr) co_await engine::NextFrame();
  co_await engine::WaitSeconds(0.5);
  if (load_) load_->allowSceneActivation = true;
  finished_ = true;
}

}  // namespace tiptoe
