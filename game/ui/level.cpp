// The screens of one level from run to restart: the HUD, the popups, the finish screen with its
// reward sequence and skin bar, the fail screen and the revive offer.
//
// [SECTION] Index
//   UIGame ......... progress bars and the speed gauge
//   UIPopups ....... side button, bursts, transition, coin pickup, floating texts
//   UISkinProgress . the bar towards the next level-locked skins
//   UIFinish ....... header, reward, the sequence, continue, skin hand-over
//   UIFailed
//   UIReviveScreen . the offer, its countdown and its close
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "engine/render/render.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"
#include "game/ui/ui.h"
#include "game/ui/ui_internal.h"

namespace tiptoe {

namespace eu = engine::ui;
using engine::Color;
using engine::Vec2;
using engine::Vec3;
using HC::Core::StageManager;
using HC::Core::TimeManager;
using HC::Core::User;

namespace {

// The tween reads and writes through a Ref that is tested on each step, so a group destroyed in
// mid-fade turns the remaining steps into no-ops. Its target is the game object, so tween::Kill
// and tween::IsTweening must be given &gameObject() to reach it; CoinPickup depends on that. Scale
// tweens are stopped separately, through the transform.
tween::Tween FadeGroup(eu::CanvasGroup& g, float to, float duration) {
  engine::Ref<eu::CanvasGroup> ref(&g);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&g.gameObject());
}

tween::Tween FadeGraphic(eu::Graphic& g, float to, float duration) {
  engine::Ref<eu::Graphic> ref(&g);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&g.gameObject());
}

// Built like the fades above and bound to the graphic's game object too, so killing that target
// stops colour and alpha tweens together.
tween::Tween TweenColor(eu::Graphic& g, const Color& to, float duration) {
  engine::Ref<eu::Graphic> ref(&g);
  return tween::To([ref] { return ref ? ref->color() : Color(1, 1, 1, 1); },
                   [ref](const Color& c) {
                     if (ref) ref->SetColor(c);
                   },
                   to, duration)
      .SetTarget(&g.gameObject());
}

// The start value is applied at once and not on the first tween step, so a caller that adds a
// delay, as the revive countdown does, already shows `from` while it waits.
tween::Tween Fill(eu::Image& image, float from, float to, float duration) {
  engine::Ref<eu::Image> ref(&image);
  image.SetFillAmount(from);
  return tween::To([ref] { return ref ? ref->fillAmount() : 0.0f; },
                   [ref](const float& v) {
                     if (ref) ref->SetFillAmount(v);
                   },
                   to, duration)
      .SetTarget(&image.gameObject());
}

// Critically damped approach of `target`, keeping the velocity between calls.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float dt) {
  // The lower bound keeps the division below finite when the smooth time is zero or negative.
  smoothTime = std::max(0.0001f, smoothTime);
  // The decay term approximates exp(-x) without calling exp. With smoothTime 0.5 and dt 0.25,
  // omega is 4, x is 1 and decay is 1 / 2.715, about 0.368.
  const float omega = 2.0f / smoothTime;
  const float x = omega * dt;
  const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const float change = current - target;
  const float temp = (velocity + omega * change) * dt;
  velocity = (velocity - omega * temp) * decay;
  float out = target + (change + temp) * decay;
  // No overshoot past the target.
  if ((target - current > 0) == (out > target)) {
    // Equal signs mean the step crossed the target. Going from 0 to 1, an `out` of 1.1 gives true
    // == true and is snapped to 1, while 0.9 gives true == false and is kept.
    out = target;
    // The velocity drops to zero with the snap, so the next call does not carry the old speed past
    // the target. The dt test avoids dividing by zero on a frame without elapsed time.
    velocity = dt > 0 ? (out - target) / dt : 0;
  }
  return out;
}

const Color kUnearnedStar(1, 1, 1, 0.3f);

// Falls back to stage 1 when there is no stage manager, so the titles built from it still show a
// number.
std::string StageIdText() {
  const StageManager* stages = StageManager::instance.Get();
  return std::to_string(stages ? stages->currentStageID() : 1);
}

using ui_internal::Play;
using ui_internal::ShowRewarded;

// The ad service is optional; when none is installed the call does nothing and the calling flow
// goes on.
void ShowInterstitial(std::string_view placement) {
  if (const auto& show = Services().showInterstitialAd) show(placement, {});
}

// The skins of the level bar with their sets completed: a set's partner skins that are still
// locked in the shop come with it.
std::vector<std::shared_ptr<ISkin>> WithSkinSets(std::vector<std::shared_ptr<ISkin>> skins) {
  std::erase(skins, nullptr);
  const UiServices& services = Services();
  auto nameOf = [](const std::shared_ptr<ISkin>& skin) { return skin->GetName(); };
  // Without the shop's answer a partner counts as locked.
  auto isUnlocked = [&services](const std::shared_ptr<ISkin>& skin) {
    return services.isSkinLocked && !services.isSkinLocked(skin->GetName());
  };
  auto complete = [&](std::string_view skinToFind, const std::vector<std::string>& set) {
    std::vector<std::shared_ptr<ISkin>> shopItems;
    if (services.shopSkin)
      for (const std::string& name : set)
        if (std::shared_ptr<ISkin> skin = services.shopSkin(name))
          shopItems.push_back(std::move(skin));
    skins = HC::Core::Extensions::GetSkinSet(skins, skinToFind, set, shopItems, nameOf, isUnlocked);
  };
  complete("harley", {"shark"});
  complete("plunger", {"pixel", "zebra"});
  return skins;
}

}  // namespace

namespace ui_internal {

void Play(const std::string& clip) {
  if (AudioHandler* audio = AudioHandler::instance.Get()) audio->PlayClip(clip);
}

void ShowRewarded(std::string_view placement, std::function<void(bool)> callback) {
  if (const auto& show = Services().showRewardedAd) {
    show(std::move(callback), placement);
  } else {
    callback(false);
  }
}

}  // namespace ui_internal

// [SECTION] UIGame
void UIGame::Show() {
  // While lockUI is set the HUD ignores every request to show, including the one from
  // UIResume::ClickContinue.
  if (!lockUI) UIScreen::Show();
}

void UIGame::Start() { RefreshProgress(); }

void UIGame::Update() {
  const User* user = User::instance.Get();
  // The bars are polled only while a game runs, so before and after a run they keep their last
  // values.
  if (user && user->gameIsRunning()) RefreshProgress();
}

// Both providers are optional and may also return no value; in either case the slider is left as
// it is and not reset to zero. The silent setter keeps these polled updates from looking like
// input to the slider's listeners.
void UIGame::RefreshProgress() {
  const UiServices& services = Services();
  if (services.playerProgress)
    if (auto p = services.playerProgress())
      if (eu::Slider* s = progressBar.Get()) s->SetValueWithoutNotify(*p);
  if (services.botProgress)
    if (auto p = services.botProgress())
      if (eu::Slider* s = botProgress.Get()) s->SetValueWithoutNotify(*p);
}

void UIGame::UpdateSpeedLevelProgress(float value, const std::string& text,
                                      const Color& progressColor) {
  if (eu::Slider* gauge = speedLevelProgress.Get()) {
    // Each call advances the gauge by one frame's delta time and keeps the velocity in
    // refSpeedProgressDamp, so this method has to be called once per frame for the gauge to reach
    // `value`. A single call only moves it part of the way.
    gauge->SetValueWithoutNotify(SmoothDamp(gauge->value(), value, refSpeedProgressDamp,
                                            kSpeedSmoothTime, engine::Time::DeltaTime()));
  }
  eu::Text* label = speedLevelText.Get();
  if (!label) return;
  if (label->text() != text) {
    // A punch cut short leaves the label at some in-between scale. Resetting it to 1 before the
    // next punch keeps quick text changes from making the label drift larger or smaller.
    tween::Kill(&label->transform());
    label->transform().SetLocalScale(Vec3(1.0f));
    tween::PunchScale(label->transform(), Vec3(0.2f), 0.3f, 1, 0.5f);
    label->SetText(text);
  }
  if (progressColor != currentProgressColor) {
    if (tween::IsTweening(&label->gameObject())) {
      tween::Kill(&label->gameObject());
      if (eu::Image* fill = speedLevelProgressFill.Get()) tween::Kill(&fill->gameObject());
    }
    TweenColor(*label, progressColor, 0.2f);
    if (eu::Image* fill = speedLevelProgressFill.Get()) TweenColor(*fill, progressColor, 0.2f);
  }
}

void UIGame::ShowHomeButton() {
  eu::CanvasGroup* button = homeButton.Get();
  if (!button) return;
  button->gameObject().SetActive(true);
  button->interactable = true;
  // Alpha goes to 0 before the delayed fade is created, so the button stays invisible during the
  // 0.6 s wait and is fully visible at 0.95 s.
  button->SetAlpha(0);
  FadeGroup(*button, 1.0f, 0.35f).SetDelay(0.6f);
}

void UIGame::HideHomeButton() {
  eu::CanvasGroup* button = homeButton.Get();
  if (!button) return;
  // Input stops at once, but the object is deactivated only when the fade ends, since an inactive
  // button could not be seen fading.
  button->interactable = false;
  engine::Ref<eu::CanvasGroup> ref(button);
  FadeGroup(*button, 0.0f, 0.35f).OnComplete([ref] {
    if (ref) ref->gameObject().SetActive(false);
  });
}

// [SECTION] UIPopups
void UIPopups::PopupButton(std::function<void()> clickEvent) {
  // Only one offer is open at a time: a request made while the button is out is dropped together
  // with its clickEvent, until HidePopupButton clears the flag.
  if (popupShowed) return;
  eu::Button* button = popupButton.Get();
  if (!button) return;
  popupShowed = true;
  // The button is reused for each offer, so listeners of the previous one are removed first;
  // otherwise one click would run the old event as well.
  button->onClick.Clear();
  button->gameObject().SetActive(true);
  button->interactable = true;
  auto* rt = button->GetComponent<eu::RectTransform>();
  // Stops a slide still under way. One left over from HidePopupButton would otherwise deactivate
  // the button after it has been shown again.
  tween::Kill(rt);
  tween::AnchorMove(*rt, Vec2(-50, rt->anchoredPosition().y), 0.5f).SetEase(tween::Ease::OutBack);
  engine::Ref<UIPopups> self(this);
  button->onClick.Add([self, clickEvent = std::move(clickEvent)] {
    // The event runs before the button is hidden, so popupShowed is still true during it and a
    // PopupButton call made from inside the event is ignored.
    if (clickEvent) clickEvent();
    if (UIPopups* p = self.Get()) p->HidePopupButton();
  });
}

void UIPopups::HidePopupButton() {
  if (!popupShowed) return;
  eu::Button* button = popupButton.Get();
  if (!button) return;
  // The flag is cleared before the slide starts, not when it ends, so a new offer can take the
  // button over while it is still moving out.
  popupShowed = false;
  auto* rt = button->GetComponent<eu::RectTransform>();
  tween::Kill(rt);
  button->interactable = false;
  engine::Ref<eu::Button> ref(button);
  tween::AnchorMove(*rt, Vec2(100, rt->anchoredPosition().y), 0.5f).OnComplete([ref] {
    if (ref) ref->gameObject().SetActive(false);
  });
}

// Builds the pieces in code under the confetti origin, and each piece owns its tweens. `smiles`
// chooses fewer, larger gold faces instead of many small coloured strips. Without an origin
// nothing is created.
void UIPopups::Burst(bool smiles) {
  eu::RectTransform* origin = confetti.Get();
  if (!origin) return;
  // Pieces fly out of the origin, tumble and fade; each one dies with its last tween.
  const Color colours[] = {ui_internal::palette::kGold, ui_internal::palette::kSky,
                           ui_internal::palette::kRed, ui_internal::palette::kPlay,
                           ui_internal::palette::kPurple, ui_internal::palette::kOrange};
  const int count = smiles ? 14 : 40;
  for (int i = 0; i < count; ++i) {
    const float size = smiles ? engine::Random::Range(60.0f, 90.0f) : engine::Random::Range(18.0f, 34.0f);
    eu::Image& piece = ui_internal::ImageAt(
        "Piece", &origin->transform(), Vec2(0.5f), Vec2(0.0f),
        smiles ? Vec2(size) : Vec2(size, size * 0.55f),
        smiles ? ui_internal::Disc() : ui_internal::Rounded(),
        smiles ? ui_internal::palette::kGold : colours[i % 6]);
    // The pieces fly over other controls, so they must not catch clicks meant for what lies
    // beneath them.
    piece.raycastTarget = false;
    if (smiles) {
      // Two eyes and a smile on a gold disc.
      ui_internal::ImageAt("EyeL", &piece.transform(), Vec2(0.35f, 0.62f), Vec2(0.0f),
                           Vec2(size * 0.12f), ui_internal::Disc(), ui_internal::palette::kInk);
      ui_internal::ImageAt("EyeR", &piece.transform(), Vec2(0.65f, 0.62f), Vec2(0.0f),
                           Vec2(size * 0.12f), ui_internal::Disc(), ui_internal::palette::kInk);
      ui_internal::ImageAt("Mouth", &piece.transform(), Vec2(0.5f, 0.3f), Vec2(0.0f),
                           Vec2(size * 0.42f, size * 0.1f), ui_internal::Pill(),
                           ui_internal::palette::kInk);
    }
    auto* rt = piece.rectTransform();
    // The range is a full turn in radians, so pieces leave in all directions.
    const float angle = engine::Random::Range(0.0f, 6.2832f);
    const float reach = engine::Random::Range(220.0f, 620.0f);
    // The cloud is flattened to 80 percent of its height and lifted by 160. With a reach of 500, a
    // piece going straight up ends at y = 560 and one going straight down at y = -240.
    const Vec2 end(std::cos(angle) * reach, std::sin(angle) * reach * 0.8f + 160.0f);
    const float life = engine::Random::Range(0.9f, 1.5f);
    // The `true` in SetUpdate makes the tween ignore the time scale, so the burst also plays while
    // the game is paused or slowed.
    tween::AnchorMove(*rt, end, life).SetEase(tween::Ease::OutCubic).SetUpdate(tween::UpdateType::Normal, true);
    tween::LocalRotate(piece.transform(), Vec3(0, 0, engine::Random::Range(-540.0f, 540.0f)), life,
                       tween::RotateMode::Unbounded)
        .SetUpdate(tween::UpdateType::Normal, true);
    engine::Ref<eu::Image> ref(&piece);
    FadeGraphic(piece, 0.0f, 0.4f)
        .SetDelay(life - 0.4f)
        .SetUpdate(tween::UpdateType::Normal, true)
        .OnComplete([ref] {
          if (ref) engine::Destroy(&ref->gameObject());
        });
  }
}

void UIPopups::ExplodeConfetti(float delay, const std::string& soundClip) {
  engine::Ref<UIPopups> self(this);
  // Sound and haptic do not depend on `self`; only the burst needs the popups object to be alive
  // when the action runs.
  auto run = [self, soundClip] {
    if (!soundClip.empty()) Play(soundClip);
    if (UIPopups* p = self.Get()) p->Burst(false);
    PlayHaptic(HapticPulse::Heavy);
  };
  // A delay of zero or less runs the effect inside this call, so sound and pieces start before the
  // method returns.
  if (delay <= 0) {
    run();
  } else {
    tween::DelayedCall(delay, tween::Action(this, run), true);
  }
}

void UIPopups::ExplodeSmiles(float delay, const std::string& soundClip) {
  engine::Ref<UIPopups> self(this);
  auto run = [self, soundClip] {
    if (!soundClip.empty()) Play(soundClip);
    if (UIPopups* p = self.Get()) p->Burst(true);
    PlayHaptic(HapticPulse::Medium);
  };
  if (delay <= 0) {
    run();
  } else {
    tween::DelayedCall(delay, tween::Action(this, run), true);
  }
}

// Two independent effects of equal length. The overlay shrinks for 0.3 s and grows for 0.3 s; the
// white image rises for 0.25 s, holds for 0.15 s and falls for 0.2 s, so both end at 0.6 s. Either
// one may be missing without affecting the other, and changing one duration breaks the match.
void UIPopups::ScaleTransition() {
  eu::RectTransform* overlay = scaleTransition.Get();
  if (overlay) {
    overlay->gameObject().SetActive(true);
    engine::Transform& t = overlay->transform();
    // Starting from the maximum scale makes a repeated transition begin from the same state,
    // wherever the previous one stood.
    t.SetLocalScale(Vec3(transitionMaxScale, 1.0f));
    engine::Ref<eu::RectTransform> ref(overlay);
    const Vec3 maxScale(transitionMaxScale, 1.0f);
    tween::Scale(t, Vec3(transitionMinScale, 1.0f), 0.3f)
        .SetEase(tween::Ease::OutSine)
        .SetUpdate(tween::UpdateType::Normal, true)
        .OnComplete([ref, maxScale] {
          eu::RectTransform* o = ref.Get();
          if (!o) return;
          tween::Scale(o->transform(), maxScale, 0.3f)
              .SetEase(tween::Ease::InSine)
              .SetUpdate(tween::UpdateType::Normal, true)
              .OnComplete([ref] {
                // The overlay is switched off only after it has grown back, so it does not vanish
                // in the middle of the movement.
                if (ref) ref->gameObject().SetActive(false);
              });
        });
  }
  if (eu::Image* white = whiteFade.Get()) {
    white->SetAlpha(0);
    engine::Ref<eu::Image> ref(white);
    FadeGraphic(*white, 1.0f, 0.25f)
        .SetUpdate(tween::UpdateType::Normal, true)
        .OnComplete([ref] {
          if (eu::Image* w = ref.Get())
            FadeGraphic(*w, 0.0f, 0.2f).SetDelay(0.15f).SetUpdate(tween::UpdateType::Normal, true);
        });
  }
}

// Pickups that arrive close together are added up into one label. A pickup of 5 followed by one of
// 3 while the label is still fading shows "+5" and then "+8"; after the fades have ended, the next
// 3 shows "+3".
void UIPopups::CoinPickup(int coins) {
  eu::CanvasGroup* group = coinsPickup.Get();
  if (!group) return;
  // This must be read before the Kill calls below, which would make it false each time. The
  // delayed fade-out also targets the game object, so the adding window lasts about 1.25 s from
  // the latest pickup.
  const bool counting = tween::IsTweening(&group->gameObject());
  const int shown = coins + (counting ? lastCoins : 0);
  lastCoins = shown;
  if (eu::Text* text = coinsPickupText.Get()) text->SetText("+" + std::to_string(shown));
  tween::Kill(&group->gameObject());
  tween::Kill(&group->transform());
  engine::Ref<eu::CanvasGroup> ref(group);
  FadeGroup(*group, 1.0f, 0.25f);
  FadeGroup(*group, 0.0f, 0.25f).SetDelay(1.0f);
  // The killed punch may have stopped at any scale, so the new one starts again from 1.
  group->transform().SetLocalScale(Vec3(1.0f));
  tween::PunchScale(group->transform(), Vec3(0.2f), 0.7f, 3, 0.0f);
}

void UIPopups::CountOneAtPoint(const Vec3& worldPos) {
  eu::Text* tpl = addPointsText.Get();
  engine::Camera* camera = engine::Camera::main();
  if (!tpl) return;
  engine::Transform* parent = tpl->transform().parent();
  engine::GameObject* clone = engine::Instantiate(tpl->gameObject(), parent);
  if (!clone) return;
  clone->SetActive(true);
  auto* text = clone->GetComponent<eu::Text>();
  auto* rt = clone->GetComponent<eu::RectTransform>();
  text->SetText("+1");
  text->SetAlpha(0);
  FadeGraphic(*text, 1.0f, 0.3f).SetEase(tween::Ease::InOutSine);
  FadeGraphic(*text, 0.0f, 0.35f).SetDelay(0.35f).SetEase(tween::Ease::InOutSine);
  if (camera) {
    rt->SetAnchors(Vec2(0.5f), Vec2(0.5f));
    const eu::Canvas* canvas = rt->canvas();
    HC::Core::Utilities::AllignRectToWorldPoint(*rt, worldPos, *camera,
                                                canvas ? canvas->eventCamera() : nullptr);
  }
  engine::Ref<engine::GameObject> ref(clone);
  tween::AnchorMove(*rt, rt->anchoredPosition() + Vec2(0, 35), 0.7f)
      .SetEase(tween::Ease::InOutSine)
      .OnComplete([ref] {
        if (ref) ref->SetActive(false);
      });
}

void UIPopups::PopupOneText(const std::string& text) {
  eu::Text* popup = popupText.Get();
  if (!popup) return;
  // A new text replaces the one on display. Fades are bound to the game object and the punch to
  // the transform, so both targets must be killed; a leftover fade-out would hide the new text too
  // early.
  tween::Kill(&popup->gameObject());
  tween::Kill(&popup->transform());
  popup->SetAlpha(0);
  popup->transform().SetLocalScale(Vec3(1.0f));
  popup->SetText(text);
  FadeGraphic(*popup, 1.0f, 0.25f);
  FadeGraphic(*popup, 0.0f, 0.25f).SetDelay(1.0f);
  tween::PunchScale(popup->transform(), Vec3(0.2f), 0.7f, 3, 0.0f);
}

// [SECTION] UISkinProgress
void UISkinProgress::InitializeProgress(std::optional<float> startProgress,
                                        std::optional<float> progressPerMove,
                                        std::vector<std::shared_ptr<ISkin>> skins,
                                        float skinScale) {
  float start = startProgress ? *startProgress : engine::Prefs::GetFloat(kSaveKey, 0.0f);
  if (!std::isfinite(start)) {
    engine::Log("SCREENS: UISkinProgress: the start " + std::to_string(start) +
                " is not a number; the bar starts empty");
    start = 0;
  }
  if (progressPerMove) {
    if (std::isnan(*progressPerMove)) {
      engine::Log("SCREENS: UISkinProgress: the step is not a number; it stays " +
                  std::to_string(progressValue));
    } else {
      progressValue = *progressPerMove;
    }
  }
  fillTween_.Kill();
  itemProgressValue = start;
  SetBar(start);
  std::erase(skins, nullptr);
  if (eu::Image* icon = itemIcon.Get()) {
    if (!skins.empty())
      if (std::shared_ptr<eu::Sprite> sprite = skins.front()->GetProgressIcon())
        icon->SetSprite(std::move(sprite));
    icon->transform().SetLocalScale(Vec3(skinScale));
  }
  currentSkins = std::move(skins);
}

bool UISkinProgress::IsGonnaBeComplete() const {
  return itemProgressValue + progressValue >= 1.0f - kFullTolerance;
}

void UISkinProgress::SetBar(float value) {
  // The widgets clamp at their ends; so does the text.
  shown_ = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  if (eu::Slider* slider = itemSliderFill.Get()) slider->SetValueWithoutNotify(shown_);
  if (eu::Image* fill = itemFill.Get()) fill->SetFillAmount(shown_);
  if (eu::Text* text = itemProgress.Get())
    text->SetText(std::to_string(static_cast<int>(std::round(shown_ * 100))) + "%");
}

void UISkinProgress::ProgressNext(float time, bool speedBased) {
  itemProgressValue += progressValue;
  const bool complete = itemProgressValue >= 1.0f - kFullTolerance;
  // A near miss of full (see kFullTolerance) fills the bar all the way.
  const float target = complete ? 1.0f : itemProgressValue;
  engine::Ref<UISkinProgress> self(this);
  fillTween_.Kill();
  // One tween drives whichever widget is configured, so completion is raised once.
  fillTween_ = tween::To([self] { return self ? self->shown_ : 0.0f; },
                         [self](const float& v) {
                           if (UISkinProgress* bar = self.Get()) bar->SetBar(v);
                         },
                         std::clamp(target, 0.0f, 1.0f), time)
                   .SetEase(tween::Ease::Linear)
                   .SetTarget(this)
                   .OnUpdate([] {
                     UIManager::ContinuousTaptic(kTickSeconds, [] { Play(kTickSound); });
                   })
                   .OnComplete([self, complete] {
                     UISkinProgress* bar = self.Get();
                     if (bar && complete) bar->onProgressComplete.Raise(bar->currentSkins);
                   });
  if (speedBased) fillTween_.SetSpeedBased();
  // An endless step (two skins of one level, one got already) is stored as a full bar.
  engine::Prefs::SetFloat(kSaveKey, std::isfinite(itemProgressValue)
                                        ? itemProgressValue
                                        : (itemProgressValue > 0 ? 1.0f : 0.0f));
}

// [SECTION] UIFinish
void UIFinish::Show() {
  UIScreen::Show();
  completing_ = false;
  const GameManager* game = GameManager::instance.Get();
  const bool botWon = game && game->botWinned;
  // A race lost to the bot reads as a loss: the result line in the failure colour and the
  // stars faded, unearned.
  if (eu::Text* result = resultText.Get()) {
    result->SetText(botWon ? "THE BOT WAS FASTER!" : "COMPLETED!");
    result->SetColor(botWon ? ui_internal::palette::kRed : ui_internal::palette::kPlay);
  }
  for (const engine::Ref<eu::Image>& star : stars)
    if (eu::Image* s = star.Get())
      s->SetColor(botWon ? kUnearnedStar : ui_internal::palette::kWhite);
  if (eu::Image* header = headerImage.Get(); header && botWon) {
    // The database's sprite when the content names one, else the generated ribbon.
    std::shared_ptr<eu::Sprite> sprite;
    if (Database* db = Database::GetDatabase()) {
      auto it = db->content.sprites.find(kFailedHeader);
      if (it != db->content.sprites.end()) sprite = eu::Sprite::Load(it->second);
    }
    header->SetSprite(sprite ? sprite : ui_internal::FailedHeader());
    header->type = eu::ImageType::Simple;
    header->SetColor(engine::Color(1, 1, 1, 1));
    // The ribbon carries its own shade.
    if (engine::Transform* parent = header->transform().parent())
      if (engine::Transform* shadow = parent->Find("Shadow")) shadow->gameObject().SetActive(false);
  }
  const Stage* stage = Stage::actualStage.Get();
  const StageManager* stages = StageManager::instance.Get();
  const StageType type = stage ? stage->stageType : StageType::Default;
  if (eu::Text* header = headerText.Get()) {
    switch (type) {
      case StageType::Default:
        ui_internal::SetRibbonTitle(
            *header, "LEVEL " + std::to_string(stages ? stages->currentStageNumber() : 1));
        break;
      case StageType::Bonus: ui_internal::SetRibbonTitle(*header, "BONUS LEVEL"); break;
      case StageType::Tutorial:
        ui_internal::SetRibbonTitle(*header, "TUTORIAL COMPLETED!");
        break;
      case StageType::Boss:
      case StageType::Creative:
        // The configured title, fitted to the face the ribbon has now.
        ui_internal::SetRibbonTitle(*header, header->text());
        break;
    }
  }
  if (eu::Text* reward = moneysText.Get()) reward->SetText("+0");
  // The bonus offer and its decline belong to bonus stages only.
  if (UIPerfectButton* bonus = bonusMultiplierButton.Get())
    bonus->gameObject().SetActive(type == StageType::Bonus);
  if (eu::CanvasGroup* noThanks = noThanksGroup.Get()) {
    noThanks->SetAlpha(0);
    noThanks->interactable = false;
  }

  UISkinProgress* bar = skinProgress.Get();
  std::optional<SkinProgressInfo> progress;
  if (const auto& ask = Services().skinProgress)
    progress = ask(stages ? stages->currentStageID() : 1);
  std::vector<std::shared_ptr<ISkin>> skins;
  if (progress) skins = WithSkinSets(progress->skins);
  if (progress && bar && !skins.empty()) {
    bar->gameObject().SetActive(true);
    bar->InitializeProgress(progress->current, progress->step, std::move(skins), 1.0f);
  } else {
    progress.reset();
    if (bar) bar->gameObject().SetActive(false);
  }
  // A step that fills the bar hands the level over to the skin gift, which ends it: the bonus
  // offer, whose video would end it too, is not made then.
  giftTakesOver_ = progress && bar->IsGonnaBeComplete();
  if (giftTakesOver_)
    if (UIPerfectButton* bonus = bonusMultiplierButton.Get()) bonus->gameObject().SetActive(false);

  bonusAsked_ = bonusTaken_ = false;
  baseReward_ = botWon ? kBotWinReward : kReward;
  if (const auto& upgraded = Services().levelReward)
    baseReward_ = std::max(upgraded(baseReward_), 0);
  if (UserData* wallet = UserData::instance.Get())
    wallet->AddMoneys(baseReward_, true, MoneyType::MainCurrency, 0);

  auto zero = [](engine::Transform* t) {
    if (t) t->SetLocalScale(Vec3(0.0f));
  };
  zero(moneysPanel ? &moneysPanel->transform() : nullptr);
  zero(doneButtonGroup ? &doneButtonGroup->transform() : nullptr);
  zero(bar ? &bar->transform() : nullptr);

  sequence_.Kill();
  sequence_ = tween::Sequence::Create();
  sequence_.SetTarget(this);
  float x = 0;
  if (progress && bar) {
    // Once, however often the screen is shown: one completion is one gift.
    const auto showSkin = engine::Callback<const std::vector<std::shared_ptr<ISkin>>&>::Bind(
        this, &UIFinish::ShowSkin);
    bar->onProgressComplete.Remove(showSkin);
    bar->onProgressComplete.Add(showSkin);
    sequence_.Insert(0.1f, tween::Scale(bar->transform(), 1.0f, 0.4f).SetEase(tween::Ease::OutBack));
    engine::Ref<UISkinProgress> barRef(bar);
    sequence_.InsertCallback(0.3f, [barRef] {
      if (UISkinProgress* b = barRef.Get()) b->ProgressNext(0.5f, false);
    });
    if (bar->IsGonnaBeComplete()) return;  // the skin gift takes over
    x = 0.35f;
  }
  if (eu::RectTransform* panel = moneysPanel.Get())
    sequence_.Insert(x + 0.3f,
                     tween::Scale(panel->transform(), 1.0f, 0.4f).SetEase(tween::Ease::OutBack));
  engine::Ref<UIFinish> self(this);
  sequence_.InsertCallback(x + 0.4f, [self] {
    UIFinish* finish = self.Get();
    const UserData* wallet = UserData::instance.Get();
    const int earned = wallet ? wallet->currentStageMoneys : 0;
    if (!finish) return;
    if (UIEffects* effects = UIEffects::instance.Get())
      if (eu::Text* reward = finish->moneysText.Get()) effects->TextCounter(*reward, 0, earned, 0.35f, "", "+");
    if (earned != 0) Play("count_money");
  });
  if (eu::CanvasGroup* done = doneButtonGroup.Get())
    sequence_.Insert(x + 1.05f,
                     tween::Scale(done->transform(), 1.0f, 0.5f).SetEase(tween::Ease::OutBack));
  if (type == StageType::Bonus) {
    sequence_.InsertCallback(x + 1.4f, [self] {
      if (UIFinish* f = self.Get())
        if (UIPerfectButton* b = f->bonusMultiplierButton.Get()) b->PlayAnimation(true);
    });
    sequence_.InsertCallback(3.0f, [self] {
      UIFinish* f = self.Get();
      eu::CanvasGroup* noThanks = f ? f->noThanksGroup.Get() : nullptr;
      if (!noThanks) return;
      noThanks->interactable = true;
      FadeGroup(*noThanks, 1.0f, 0.3f);
    });
  }
}

void UIFinish::Complete() {
  if (completing_) return;
  completing_ = true;
  if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>())
    moneys->UpdateMoneyText(true, MoneyType::MainCurrency, 0.35f, -1);
  if (eu::CanvasGroup* done = doneButtonGroup.Get()) {
    done->interactable = false;
    FadeGroup(*done, 0.0f, 0.35f);
  }
  RunAfterLevel([] {
    if (UIManager* m = UIManager::instance.Get()) {
      tween::DelayedCall(0.35f, tween::Action(m, [] { ShowInterstitial("Finish"); }), true);
      m->Restart(0.5f);
    }
  });
}

void UIFinish::BonusMultiplier() {
  if (completing_ || bonusAsked_ || bonusTaken_ || giftTakesOver_ || !isShown()) return;
  bonusAsked_ = true;
  if (UIPerfectButton* b = bonusMultiplierButton.Get()) b->StopAnimation(true);
  engine::Ref<UIFinish> self(this);
  ShowRewarded(kBonusPlacement, [self](bool success) {
    if (UIFinish* f = self.Get()) f->Bonus_Callback(success);
  });
}

void UIFinish::Bonus_Callback(bool success) {
  bonusAsked_ = false;
  if (completing_ || bonusTaken_) return;
  if (!success) {
    if (UIPerfectButton* b = bonusMultiplierButton.Get()) b->PlayAnimation(true);
    return;
  }
  bonusTaken_ = true;
  UserData* wallet = UserData::instance.Get();
  const int before = wallet ? wallet->currentStageMoneys : 0;
  if (wallet)
    wallet->AddMoneys(baseReward_ * (kBonusMultiplier - 1), true, MoneyType::MainCurrency, 0);
  const int after = wallet ? wallet->currentStageMoneys : before;
  // The sequence may still be counting the plain reward: the text ends on the new total.
  if (UIEffects* effects = UIEffects::instance.Get())
    if (eu::Text* reward = moneysText.Get())
      effects->TextCounter(*reward, before, after, kBonusCountSeconds, "", "+");
  Play("count_money");
  if (UIPerfectButton* b = bonusMultiplierButton.Get()) b->gameObject().SetActive(false);
  if (eu::CanvasGroup* noThanks = noThanksGroup.Get()) {
    noThanks->interactable = false;
    FadeGroup(*noThanks, 0.0f, 0.3f).SetUpdate(tween::UpdateType::Normal, true);
  }
  tween::DelayedCall(kBonusContinueDelay, tween::Action(this, [] {
                       if (auto* f = UIManager::GetModule<UIFinish>()) f->Complete();
                     }),
                     true);
}

void UIFinish::ShowSkin(const std::vector<std::shared_ptr<ISkin>>& skins) {
  Hide();
  auto restart = [] {
    RunAfterLevel([] {
      if (UIManager* m = UIManager::instance.Get()) m->Restart(0);
    });
  };
  if (const auto& give = Services().giveSkins) {
    give(skins, restart);
  } else {
    restart();
  }
}

// [SECTION] UIFailed
void UIFailed::Show() {
  UIScreen::Show();
  ending_ = false;
  if (eu::Text* header = headerText.Get())
    ui_internal::SetRibbonTitle(*header, "LEVEL " + StageIdText());
}

void UIFailed::EndScreen() {
  // Same guard as in UIFinish::Complete, rearmed by Show; ad and restart also keep the same 0.35 s
  // and 0.5 s spacing.
  if (ending_) return;
  ending_ = true;
  SetInteractable(false);
  if (eu::CanvasGroup* done = doneButtonGroup.Get()) FadeGroup(*done, 0.0f, 0.35f);
  tween::DelayedCall(0.35f, tween::Action(this, [] { ShowInterstitial("failed"); }), true);
  if (UIManager* m = manager()) m->Restart(0.5f);
}

// [SECTION] UIReviveScreen
bool UIReviveScreen::isReviveReady() const {
  const User* user = User::instance.Get();
  // The offer needs a rewarded ad, hence the connection test. Once a revive has succeeded, no
  // further offer is made while reviveSucceded stays set.
  return !reviveSucceded && user && user->InternetConnection();
}

void UIReviveScreen::Reset() {
  // The designed scales are recorded on the first call only, before the lines below overwrite them
  // with 1. Show then animates from 0 to these stored values; reading them again later would pick
  // up a scale left by a tween.
  if (!scalesKnown_) {
    if (eu::Image* c = counterProgressCenter.Get()) centerScale_ = c->transform().localScale();
    if (UIPerfectButton* b = reviveButton.Get()) buttonScale_ = b->transform().localScale();
    scalesKnown_ = true;
  }
  if (eu::Image* c = counterProgressCenter.Get()) c->transform().SetLocalScale(Vec3(1.0f));
  if (UIPerfectButton* b = reviveButton.Get()) b->transform().SetLocalScale(Vec3(1.0f));
}

void UIReviveScreen::Show() {
  UIScreen::Show();
  if (!isReviveReady()) {
    // With no offer to make, listeners learn of the failure immediately and no countdown is
    // started.
    onReviveFailed.Raise();
    return;
  }
  offerOpen_ = true;
  Reset();
  if (eu::Text* h = header.Get())
    ui_internal::SetRibbonTitle(*h, "LEVEL " + StageIdText() + " FAILED");
  if (eu::Image* b = blackout.Get()) b->SetEnabled(true);
  // Puts a tween on unscaled time, so the offer keeps moving whatever the game's time scale is.
  auto real = [](tween::Tween t) { return t.SetUpdate(tween::UpdateType::Normal, true); };
  if (eu::Image* c = counterProgressCenter.Get()) {
    c->transform().SetLocalScale(Vec3(0.0f));
    real(tween::Scale(c->transform(), centerScale_, 0.3f).SetEase(tween::Ease::OutBack).SetDelay(0.4f));
  }
  if (UIPerfectButton* b = reviveButton.Get()) {
    if (eu::Button* button = b->button.Get()) button->interactable = true;
    b->transform().SetLocalScale(Vec3(0.0f));
    engine::Ref<UIPerfectButton> ref(b);
    real(tween::Scale(b->transform(), buttonScale_, 0.3f).SetEase(tween::Ease::OutBack).SetDelay(0.8f))
        .OnComplete([ref] {
          if (UIPerfectButton* button = ref.Get()) button->PlayAnimation(true);
        });
  }
  // Both rings wait 1 s and then drain evenly for 6 s: half full at 4 s, empty at 7 s. They only
  // display the countdown. The screen is closed by closeTween after kTimeOut, so the two durations
  // have to be changed together.
  for (eu::Image* ring : {counterProgressLine.Get(), counterProgressCenter.Get()}) {
    if (!ring) continue;
    ring->SetFillAmount(1);
    real(Fill(*ring, 1.0f, 0.0f, 6.0f).SetEase(tween::Ease::Linear).SetDelay(1.0f));
  }
  // The decline stays locked for the first 3 s; the delayed call below unlocks it and fades its
  // text in to half opacity.
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (eu::Text* decline = noThanks.Get()) {
    decline->SetAlpha(0);
    engine::Ref<eu::Text> ref(decline);
    engine::Ref<eu::Button> buttonRef(noThanksButton);
    tween::DelayedCall(3.0f, tween::Action(this, [ref, buttonRef] {
                         if (eu::Button* b = buttonRef.Get()) b->interactable = true;
                         if (eu::Text* t = ref.Get()) FadeGraphic(*t, 0.5f, 1.0f).SetUpdate(tween::UpdateType::Normal, true);
                       }),
                       true);
  }
  engine::Ref<UIReviveScreen> self(this);
  // Kept in a member so that Revive_Watch and CloseReviveScreen can cancel the timeout.
  closeTween = tween::DelayedCall(kTimeOut, tween::Action(this, [self] {
                                    if (UIReviveScreen* s = self.Get()) s->CloseReviveScreen(true);
                                  }),
                                  true);
}

void UIReviveScreen::Revive_Watch() {
  SetInteractable(false);
  closeTween.Kill();
  engine::Ref<UIReviveScreen> self(this);
  ShowRewarded(kPlacement, [self](bool success) {
    if (UIReviveScreen* s = self.Get()) s->Revive_Callback(success);
  });
}

void UIReviveScreen::Revive_Callback(bool success) {
  if (!success) {
    // The screen stays open so the player can try again or decline. closeTween was killed in
    // Revive_Watch and is not started again here.
    SetInteractable(true);
    return;
  }
  reviveSucceded = true;
  ++revivesCount;
  if (User* user = User::instance.Get()) user->Revive();
  CloseReviveScreen(false);
}

// Common exit for the timeout and the successful revive. `gameOver` separates them: only a lost
// run restores the time scale, removes the blackout and tells the onReviveFailed listeners.
void UIReviveScreen::CloseReviveScreen(bool gameOver) {
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  closeTween.Kill();
  if (UIPerfectButton* b = reviveButton.Get()) b->StopAnimation(true);
  offerOpen_ = false;
  if (gameOver) {
    // Normal time is restored before the event is raised, so listeners already run at time scale
    // 1.
    TimeManager::SetTimescale(1.0f);
    if (eu::Image* b = blackout.Get()) b->SetEnabled(false);
    onReviveFailed.Raise();
  }
  Hide();
}

}  // namespace tiptoe
