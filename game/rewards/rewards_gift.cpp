// The gift box: a wrapped box built in code on a preview stage of its own, hopping and turning
// over a burst of light. For a rewarded video it bursts open, its walls fall flat, its lid flies
// off, the pieces shrink away and the content shows on a card: coins, or a skin with its name.
//
// [SECTION] Index
//   Helpers ....... real-time tweens, sound, ads, the counters' fades
//   Box pose ...... the hop of the idle state and the burst of "open", read from the animator
//   UIGift ........ showing, initialisation, the content, the video, opening, the reveal, hiding
//   Models ........ the box's meshes and pieces, the effects, the light burst
//   Building ...... the screen's widgets and its preview stage
//   InstallGift ... the screen in every game scene and its step after a won bonus stage
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/render/render.h"
#include "engine/time/time.h"
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::Color;
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;
using HC::Core::User;

constexpr const char* kStepName = "gift";
constexpr const char* kIdleState = "Idle";
constexpr const char* kOpenState = "Open";
constexpr float kGrowSeconds = 0.5f;
constexpr float kCardScale = 1.5f;
constexpr float kCardSeconds = 0.5f;
constexpr float kNameFade = 0.3f;
constexpr float kRaysTurnSeconds = 5.0f;
constexpr float kPreviewShrink = 0.2f;
constexpr float kOpenSeconds = 0.75f;

// [SECTION] Helpers
// The gift runs on real time: a rewarded video stops the game's clock.
using rewards_internal::Real;

using rewards_internal::FadeGroup;
using rewards_internal::FadeGraphic;
using rewards_internal::Play;
using rewards_internal::ShowRewarded;

using rewards_internal::Later;

// A module that another screen sits over: faded out but left active, so that bringing it back
// is a fade again.
void FadeModuleOut(UIScreen* screen) {
  eu::CanvasGroup* group = screen ? screen->canvas.Get() : nullptr;
  if (!group || !group->gameObject().activeSelf()) return;
  tween::Kill(group);
  FadeGroup(*group, 0.0f, UIGift::kFadeSeconds);
}

// Back at full alpha: shown when it was hidden meanwhile (the chest room hides the counters), or
// faded in, a hide still under way cancelled.
void BringModuleBack(UIScreen* screen) {
  eu::CanvasGroup* group = screen ? screen->canvas.Get() : nullptr;
  if (!group) return;
  if (!group->gameObject().activeSelf()) {
    screen->Show();
    return;
  }
  tween::Kill(group);
  group->interactable = true;
  FadeGroup(*group, 1.0f, UIGift::kFadeSeconds);
}

// The currency counters and the key bar, which the gift covers while it shows.
void BringCountersBack() {
  BringModuleBack(UIManager::GetModule<UIMoneys>());
  // The key bar joins the screens with the keys; the gift runs without it too.
  BringModuleBack(UIManager::GetModule<UIKeys>());
}

// A particle effect drawn on the canvas, over the picture of the stage: confetti and sparkles
// bright on the dark screen. Its speeds, sizes and fall are in canvas units.
class GiftParticles : public engine::ComponentT<GiftParticles, eu::Graphic> {
 public:
  Vec2 speed{0.0f};
  Vec2 size{10.0f, 20.0f};
  float fall = 0;  // canvas units per second squared

  void Fit() {
    engine::ParticleEffect* fx = GetComponent<engine::ParticleEffect>();
    if (!fx) return;
    const float scale = std::max(transform().lossyScale().x, 1e-4f);
    fx->startSpeed = speed * scale;
    fx->startSize = size * scale;
    fx->gravityModifier = fall * scale / 9.81f;
  }
  void Populate(const eu::DrawContext& ctx) const override {
    const engine::ParticleEffect* fx = GetComponent<engine::ParticleEffect>();
    if (!fx) return;
    const engine::Mat4 toLocal = transform().worldToLocalMatrix();
    const float scale = std::max(transform().lossyScale().x, 1e-4f);
    for (const engine::Particle& p : fx->particles()) {
      const Vec3 at = Vec3(toLocal * engine::Vec4(p.position, 1.0f));
      const float half = 0.5f * p.size / scale;
      Color c = p.color;
      c.a *= ctx.color.a;
      ctx.AddQuad({at.x - half, at.y - half, 2 * half, 2 * half}, c, ui_internal::Disc()->texture(),
                  ui_internal::Disc()->uv());
    }
  }
};

// Sized for the canvas as it is now (the window may have changed), then started.
void PlayOnCanvas(engine::ParticleEffect& fx) {
  if (auto* look = fx.GetComponent<GiftParticles>()) look->Fit();
  fx.Play();
}

// [SECTION] Box pose
// The box's pieces, under the gift object's child 0 ("Model") and its child 0 ("Pieces"); the
// walls hinge on their bottom edges, the lid carries the bow.
struct PieceRest {
  engine::Ref<Transform> piece;
  Vec3 position{0.0f};
  Vec3 euler{0.0f};
  Vec3 fallAxis{0.0f};  // the wall falls outwards about this axis; zero: the lid or the floor
};

// Reads the gift's animator after it advanced: the hop of "Idle" (in step with "giftJump") and
// the burst of "Open". Writes positions and rotations only; the scale belongs to the tweens and
// the shrink of UIGift.
class GiftBoxPose : public engine::ComponentT<GiftBoxPose> {
 public:
  engine::Ref<engine::Animator> animator;
  engine::Ref<Transform> model;
  std::vector<PieceRest> pieces;
  float hopHeight = 0.32f;

  void LateUpdate() override {
    const engine::Animator* anim = animator.Get();
    Transform* body = model.Get();
    if (!anim || !body) return;
    const engine::AnimStateInfo now = anim->currentState();
    const engine::AnimStateInfo next = anim->nextState();
    const bool opening = now.IsName(kOpenState) || next.IsName(kOpenState);
    if (!opening) {
      Hop(*body, now.Phase());
      for (const PieceRest& rest : pieces) Place(rest, 0.0f);
      return;
    }
    body->SetLocalPosition(Vec3(0.0f));
    body->SetLocalScale(Vec3(1.0f));
    const float t = now.IsName(kOpenState) ? now.normalizedTime : 0.0f;
    for (const PieceRest& rest : pieces) Place(rest, std::clamp(t, 0.0f, 1.0f));
  }

 private:
  // Off the floor for the first 70 % of a cycle, then a squash on landing.
  void Hop(Transform& body, float phase) const {
    constexpr float kAir = 0.7f;
    if (phase < kAir) {
      const float u = phase / kAir;
      body.SetLocalPosition(Vec3(0, hopHeight * 4.0f * u * (1.0f - u), 0));
      const float stretch = 0.05f * std::sin(u * glm::pi<float>());
      body.SetLocalScale(Vec3(1.0f - stretch * 0.5f, 1.0f + stretch, 1.0f - stretch * 0.5f));
      return;
    }
    const float q = (phase - kAir) / (1.0f - kAir);
    const float squash = 0.14f * std::sin(q * glm::pi<float>());
    body.SetLocalPosition(Vec3(0.0f));
    body.SetLocalScale(Vec3(1.0f + squash * 0.5f, 1.0f - squash, 1.0f + squash * 0.5f));
  }

  // t = 0: the wrapped box; 1: the walls flat on the floor, the lid up and away.
  static void Place(const PieceRest& rest, float t) {
    Transform* piece = rest.piece.Get();
    if (!piece) return;
    if (glm::length(rest.fallAxis) > 0.0f) {
      const float angle = 90.0f * tween::Evaluate(tween::Ease::OutBounce, t);
      piece->SetLocalPosition(rest.position);
      piece->SetLocalRotation(engine::math::AngleAxis(angle, rest.fallAxis) *
                              engine::math::Euler(rest.euler));
      return;
    }
    if (rest.position.y <= 0.0f) {  // the floor stays
      piece->SetLocalPosition(rest.position);
      piece->SetLocalEulerAngles(rest.euler);
      return;
    }
    const float e = tween::Evaluate(tween::Ease::OutCubic, t);
    piece->SetLocalPosition(rest.position + Vec3(0.3f, 0.45f, -0.25f) * e);
    piece->SetLocalEulerAngles(rest.euler + Vec3(-30.0f, 40.0f, -35.0f) * e);
  }
};

// A preview with nothing to draw would leave the prize unseen: the card shows it instead.
bool Draws(const GameObject* preview) {
  return preview && !preview->GetComponentsInChildren<engine::Renderer>(true).empty();
}

}  // namespace

// [SECTION] UIGift
ICurrency* UIGift::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

void UIGift::Show() {
  if (open_) return;
  eu::CanvasGroup* group = canvas.Get();
  if (!IsAvailable() || !group) {
    if (!group) engine::Log("REWARDS: the gift box has no screen to show");
    onGiftClose.Raise();
    if (group) group->gameObject().SetActive(false);
    return;
  }
  FadeModuleOut(UIManager::GetModule<UIMoneys>());
  FadeModuleOut(UIManager::GetModule<UIKeys>());
  InitializeGift(GetScreenName(), nullptr);
}

void UIGift::Reset() {
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) {
    tween::Kill(buttons);
    buttons->gameObject().SetActive(true);
    buttons->interactable = true;
    buttons->SetAlpha(1);
  }
  if (eu::CanvasGroup* amount = rubiesCountGroup.Get()) {
    tween::Kill(amount);
    amount->SetAlpha(1);
  }
  if (eu::CanvasGroup* card = treasureCanvas.Get()) {
    tween::Kill(card);
    card->SetAlpha(0);
    tween::Kill(&card->transform());
    card->transform().SetLocalScale(Vec3(0.0f));
  }
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (eu::Text* label = noThanks.Get()) {
    tween::Kill(&label->gameObject());
    label->SetColor(Color(1, 1, 1, 0));
  }
  if (engine::ParticleEffect* sparkle = itemFX.Get()) sparkle->gameObject().SetActive(true);
  if (GameObject* box = gift.Get()) {
    tween::Kill(&box->transform());
    box->SetActive(true);
    box->transform().SetLocalScale(Vec3(1.0f));
    box->transform().SetLocalEulerAngles(Vec3(0.0f));
    // The pieces as they were built, the box wrapped again.
    Transform* model = box->transform().childCount() > 0 ? box->transform().GetChild(0) : nullptr;
    Transform* pieces = model && model->childCount() > 0 ? model->GetChild(0) : nullptr;
    if (pieces && pieceScales_.size() != static_cast<size_t>(pieces->childCount())) {
      pieceScales_.clear();
      for (int i = 0; i < pieces->childCount(); ++i)
        pieceScales_.push_back(pieces->GetChild(i)->localScale());
    }
    if (pieces)
      for (int i = 0; i < pieces->childCount() && i < static_cast<int>(pieceScales_.size()); ++i)
        pieces->GetChild(i)->SetLocalScale(pieceScales_[static_cast<size_t>(i)]);
  }
  shrinkTime_ = -1.0f;
  if (engine::Animator* anim = giftAnimator.Get()) {
    anim->ResetTrigger(kOpenTrigger);
    anim->Play(kIdleState, 0.0f);
  }
}

void UIGift::InitializeGift(const std::string& headerText, std::shared_ptr<ISkin> giftSkin) {
  eu::CanvasGroup* group = canvas.Get();
  if (!group) {
    engine::Log("REWARDS: the gift box has no screen to show");
    onGiftClose.Raise();
    return;
  }
  open_ = true;
  adAsked_ = opening_ = closing_ = paid_ = false;
  paidCoins_ = 0;
  paidSkin_.clear();
  bestTreasure = std::move(giftSkin);
  Reset();
  fade_.Kill();
  tween::Kill(group);
  group->gameObject().SetActive(true);
  group->interactable = true;
  group->SetAlpha(0);
  FadeGroup(*group, 1.0f, kFadeSeconds);
  if (!headerText.empty())
    if (eu::Text* title = header.Get()) ui_internal::SetRibbonTitle(*title, headerText);

  if (GameObject* box = gift.Get()) {
    Transform& t = box->transform();
    t.SetLocalScale(Vec3(0.0f));
    Real(tween::Scale(t, Vec3(kBoxScale), kGrowSeconds).SetEase(tween::Ease::OutBack));
    Real(tween::RotateBy(t, Vec3(0, 360, 0), kTurnSeconds)
             .SetRelative()
             .SetEase(tween::Ease::Linear)
             .SetLoops(-1, tween::LoopType::Incremental));
  }
  if (AudioHandler* audio = AudioHandler::instance.Get())
    audio->PlayRapid(kJumpSound, AudioHandler::kGiftJumpRepeat);

  if (engine::ParticleEffect* sparkle = itemFX.Get()) PlayOnCanvas(*sparkle);
  if (UIPerfectButton* button = adButton.Get()) button->PlayAnimation(true);
  if (eu::CanvasGroup* name = treasureTextCanvas.Get()) {
    tween::Kill(name);
    name->SetAlpha(0);
  }
  engine::Ref<UIGift> self(this);
  Later(this, kDeclineDelay, [self] {
    UIGift* g = self.Get();
    if (!g || !g->open_ || g->opening_ || g->closing_) return;
    if (eu::Button* decline = g->noThanksButton.Get()) decline->interactable = true;
    if (eu::Text* label = g->noThanks.Get()) FadeGraphic(*label, kDeclineAlpha, 1.0f);
  });
  TreasureLogic();
}

void UIGift::TreasureLogic() {
  const bool skin = bestTreasure != nullptr;
  if (eu::Image* icon = treasureIcon.Get()) {
    icon->gameObject().SetActive(skin);
    if (skin) icon->SetSprite(bestTreasure->GetIcon());
  }
  if (eu::Image* coins = RubiesIcon.Get()) coins->gameObject().SetActive(!skin);
  if (eu::CanvasGroup* amount = rubiesCountGroup.Get()) amount->gameObject().SetActive(!skin);
  if (skin) {
    moneysCount = 0;
    return;
  }
  moneysCount = engine::Random::Range(kMinCoins, kMaxCoins + 1);
  if (eu::Text* text = rubiesText.Get()) text->SetText("+" + std::to_string(moneysCount));
}

void UIGift::WatchAD() {
  if (!open_ || adAsked_ || opening_ || closing_) return;
  adAsked_ = true;
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = false;
  if (UIPerfectButton* button = adButton.Get()) button->StopAnimation(false);
  engine::Ref<UIGift> self(this);
  ShowRewarded(kPlacement, [self](bool success) {
    if (UIGift* g = self.Get()) g->OpenGift(success);
  });
}

void UIGift::OpenGift(bool success) {
  adAsked_ = false;
  if (!open_ || opening_ || closing_) return;
  if (!success) {
    // Nothing is paid; the offer stands again (and the decline, once its time has come).
    engine::Log("REWARDS: the gift's video was not completed; nothing paid");
    if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = true;
    if (UIPerfectButton* button = adButton.Get()) button->PlayAnimation(true);
    return;
  }
  opening_ = true;
  if (GameObject* box = gift.Get()) tween::Kill(&box->transform());
  if (engine::Animator* anim = giftAnimator.Get()) anim->SetTrigger(kOpenTrigger);
  Play(kOpenSound);
  if (AudioHandler* audio = AudioHandler::instance.Get()) audio->StopRapidPlay();
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) {
    buttons->interactable = false;
    buttons->gameObject().SetActive(false);
  }
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (UIPerfectButton* button = adButton.Get()) button->StopAnimation(true);
  // Paid the moment the video is watched: a game closed during the show keeps the prize.
  OpenGiftTreasure();
  engine::Ref<UIGift> self(this);
  Later(this, std::max(showDelay, 0.0f), [self] {
    if (UIGift* g = self.Get()) g->Reveal();
  });
}

void UIGift::OpenGiftTreasure() {
  if (paid_) return;
  paid_ = true;
  if (bestTreasure) {
    // The skin is the player's as any unlock of the shop: saved, reported and worn.
    const std::string name = bestTreasure->GetName();
    if (UIShop* shop = UIManager::GetModule<UIShop>()) {
      shop->BuyInstant(name, true, kUnlockType);
      paidSkin_ = name;
    } else {
      engine::Log("REWARDS: the gift box has no shop to unlock \"" + name + "\" in");
    }
    return;
  }
  if (moneysCount <= 0) return;
  if (ICurrency* wallet = Currency()) {
    // Counted on the counter when the card shows.
    wallet->AddMoneys(moneysCount, false, MoneyType::MainCurrency, 0);
    paidCoins_ = moneysCount;
    engine::Log("REWARDS: the gift box pays " + std::to_string(moneysCount) + " coins");
  } else {
    engine::Log("REWARDS: the gift box has no wallet to pay " + std::to_string(moneysCount) +
                " coins into");
  }
}

void UIGift::Reveal() {
  if (!open_ || closing_) return;
  shrinkTime_ = 0.0f;
  engine::Ref<UIGift> self(this);
  Later(this, kBoxGone, [self] {
    UIGift* g = self.Get();
    if (!g || g->closing_) return;
    if (GameObject* box = g->gift.Get()) box->SetActive(false);
  });
  ShowCard();
  if (eu::CanvasGroup* name = treasureTextCanvas.Get(); name && bestTreasure) {
    if (eu::Text* text = treasureNameText.Get()) text->SetText(bestTreasure->GetName());
    FadeGroup(*name, 1.0f, kNameFade);
  }
  if (engine::ParticleEffect* burst = openGiftFX.Get()) PlayOnCanvas(*burst);
  if (eu::RectTransform* light = rays.Get()) {
    tween::Kill(&light->transform());
    Real(tween::RotateBy(light->transform(), Vec3(0, 0, -360), kRaysTurnSeconds)
             .SetEase(tween::Ease::Linear)
             .SetLoops(-1, tween::LoopType::Incremental));
  }
  PlayHaptic(HapticPulse::Light);
  if (engine::ParticleEffect* sparkle = itemFX.Get()) {
    sparkle->Stop(true, true);
    sparkle->gameObject().SetActive(false);
  }
  if (paidCoins_ > 0) {
    // The coins are seen arriving: the counter comes back and counts up to the new total.
    UIMoneys* moneys = UIManager::GetModule<UIMoneys>();
    BringModuleBack(moneys);
    if (moneys) moneys->UpdateMoneyText(true, MoneyType::MainCurrency, kCounterSeconds, -1);
    Play(kMoneySound);
  }
  Later(this, kHideAfterReveal, [self] {
    if (UIGift* g = self.Get()) g->Hide();
  });
}

void UIGift::ShowCard() {
  Transform* holder = treasurePreviewHolder.Get();
  if (treasurePreview && bestTreasure && Draws(bestTreasure->GetPreview()) && holder &&
      !temporalTreasurePreview) {
    if (GameObject* preview = bestTreasure->InstantiatePreview()) {
      temporalTreasurePreview = preview;
      Transform& t = preview->transform();
      t.SetParent(holder, false);
      t.SetLocalPosition(Vec3(0.0f));
      shop_internal::SetLayerRecursively(*preview, engine::Layers::kUI);
      t.SetLocalScale(Vec3(0.0f));
      Real(tween::Scale(t, Vec3(1.0f), kCardSeconds));
      Real(tween::RotateBy(t, Vec3(0, 360, 0), kTurnSeconds)
               .SetEase(tween::Ease::Linear)
               .SetLoops(-1, tween::LoopType::Incremental));
      return;
    }
  }
  eu::CanvasGroup* card = treasureCanvas.Get();
  if (!card) return;
  Real(tween::Scale(card->transform(), Vec3(kCardScale), kCardSeconds)
           .SetEase(tween::Ease::OutBack));
  FadeGroup(*card, 1.0f, kCardSeconds);
}

void UIGift::Hide() {
  eu::CanvasGroup* group = canvas.Get();
  if (!open_ || closing_ || !group) return;
  closing_ = true;
  // First, so that the chain goes on at once.
  onGiftClose.Raise();
  if (!opening_)
    if (AudioHandler* audio = AudioHandler::instance.Get()) audio->StopRapidPlay();
  if (GameObject* box = gift.Get(); box && box->transform().localScale() != Vec3(0.0f)) {
    tween::Kill(&box->transform());
    Real(tween::Scale(box->transform(), Vec3(0.0f), kPreviewShrink));
  }
  if (engine::ParticleEffect* sparkle = itemFX.Get()) {
    sparkle->Stop(true, true);
    sparkle->gameObject().SetActive(false);
  }
  if (GameObject* preview = temporalTreasurePreview.Get();
      preview && preview->transform().localScale() != Vec3(0.0f)) {
    tween::Kill(&preview->transform());
    Real(tween::Scale(preview->transform(), Vec3(0.0f), kPreviewShrink));
  }
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = false;
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  group->interactable = false;
  if (eu::CanvasGroup* card = treasureCanvas.Get()) {
    tween::Kill(card);
    FadeGroup(*card, 0.0f, kHideFade);
  }
  engine::Ref<UIGift> self(this);
  FadeGroup(*group, 0.0f, kHideFade).OnComplete([self] {
    UIGift* g = self.Get();
    if (!g) return;
    if (GameObject* box = g->gift.Get()) tween::Kill(&box->transform());
    if (GameObject* preview = g->temporalTreasurePreview.Get()) {
      tween::Kill(&preview->transform());
      engine::Destroy(preview);
    }
    g->temporalTreasurePreview = nullptr;
    if (eu::CanvasGroup* screen = g->canvas.Get()) screen->gameObject().SetActive(false);
    if (eu::Image* icon = g->treasureIcon.Get()) icon->gameObject().SetActive(true);
    if (eu::Image* coins = g->RubiesIcon.Get()) coins->gameObject().SetActive(true);
    if (eu::RectTransform* light = g->rays.Get()) tween::Kill(&light->transform());
    if (UIPerfectButton* button = g->adButton.Get()) button->StopAnimation(true);
    g->shrinkTime_ = -1.0f;
    g->open_ = false;
  });
}

bool UIGift::Back() {
  if (!isShown()) return false;
  if (eu::Button* decline = noThanksButton.Get();
      decline && decline->IsInteractable() && !adAsked_ && !opening_)
    decline->Press();
  return true;
}

void UIGift::LateUpdate() {
  if (shrinkTime_ < 0.0f) return;
  shrinkTime_ += engine::Time::UnscaledDeltaTime();
  GameObject* box = gift.Get();
  Transform* model =
      box && box->transform().childCount() > 0 ? box->transform().GetChild(0) : nullptr;
  Transform* pieces = model && model->childCount() > 0 ? model->GetChild(0) : nullptr;
  if (!pieces) {
    shrinkTime_ = -1.0f;
    return;
  }
  const float t = std::clamp((shrinkTime_ - kPiecesShrinkDelay) / kPiecesShrinkSeconds, 0.0f, 1.0f);
  for (int i = 0; i < pieces->childCount() && i < static_cast<int>(pieceScales_.size()); ++i)
    pieces->GetChild(i)->SetLocalScale(pieceScales_[static_cast<size_t>(i)] * (1.0f - t));
  if (t >= 1.0f) shrinkTime_ = -1.0f;
}

void UIGift::OnDestroy() {
  if (GameObject* box = gift.Get()) tween::Kill(&box->transform());
  if (eu::RectTransform* light = rays.Get()) tween::Kill(&light->transform());
  // The jump sound belongs to the sound player, which outlives the scene.
  if (open_ && !opening_)
    if (AudioHandler* audio = AudioHandler::instance.Get()) audio->StopRapidPlay();
}

namespace rewards_internal {

namespace {

using namespace ui_internal;    // NOLINT: the builders read best unqualified
using namespace shop_internal;  // NOLINT: the preview stage

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);
// Where the gift's preview stage stands: far from the level and from the other screens' stages.
constexpr Vec3 kGiftStagePosition{40000.0f, 10000.0f, 0.0f};
constexpr float kViewSize = 1000.0f;
constexpr float kCameraDistance = 11.5f;
constexpr float kCameraHeight = 2.6f;
// The box stands on this, below the view's centre, so that it hops into the middle.
constexpr float kBoxFloor = -1.05f;
// A skin preview's size on the stage: the shop's previews are about one unit at scale 1.
constexpr float kPreviewSize = 2.8f;

// [SECTION] Models
struct GiftLook {
  std::shared_ptr<engine::Mesh> floor, wallX, wallZ, bandX, bandZ, lid, lidBandX, lidBandZ, loop,
      knot;
  std::shared_ptr<engine::Material> paper, paperDark, ribbon;
};

std::shared_ptr<engine::Material> Lit(const std::string& name, const Color& color, float smooth,
                                      Color emission = Color(0, 0, 0, 1)) {
  auto m = std::make_shared<engine::Material>(engine::ShaderType::Lit, name);
  m->SetMainColor(color);
  m->SetFloat("_Smoothness", smooth);
  m->SetColor("_EmissionColor", emission);
  return m;
}

// Made once per process and shared by the box of every level.
const GiftLook& Look() {
  static const GiftLook look = [] {
    namespace p = engine::primitives;
    GiftLook l;
    l.floor = p::Box(Vec3(1.0f, 0.06f, 1.0f));
    l.wallX = p::Box(Vec3(1.0f, 0.8f, 0.06f));   // front and back
    l.wallZ = p::Box(Vec3(0.06f, 0.8f, 0.88f));  // the sides, between them
    l.bandX = p::Box(Vec3(0.2f, 0.81f, 0.075f));
    l.bandZ = p::Box(Vec3(0.075f, 0.81f, 0.2f));
    l.lid = p::RoundedBox(Vec3(1.1f, 0.22f, 1.1f), 0.04f, 3);
    l.lidBandX = p::Box(Vec3(1.12f, 0.225f, 0.2f));
    l.lidBandZ = p::Box(Vec3(0.2f, 0.225f, 1.12f));
    l.loop = p::Torus(0.17f, 0.055f, 24, 10);
    l.knot = p::Sphere(0.1f, 16, 10);
    l.paper = Lit("GiftPaper", Hex(0xF0475B), 0.35f, Hex(0x2A0008));
    l.paperDark = Lit("GiftLid", Hex(0xE23A55), 0.4f, Hex(0x2A0008));
    l.ribbon = Lit("GiftRibbon", Hex(0xFFC531), 0.85f, Hex(0x3A2600));
    return l;
  }();
  return look;
}

GameObject& Part(const std::string& name, Transform* parent,
                 const std::shared_ptr<engine::Mesh>& mesh,
                 const std::shared_ptr<engine::Material>& material, Vec3 at,
                 Vec3 euler = Vec3(0.0f)) {
  GameObject& go = GameObject::Create(name, parent);
  go.transform().SetLocalPosition(at);
  go.transform().SetLocalEulerAngles(euler);
  go.AddComponent<engine::MeshFilter>().sharedMesh = mesh;
  auto& renderer = go.AddComponent<engine::MeshRenderer>();
  renderer.castShadows = false;
  renderer.SetSharedMaterial(material);
  return go;
}

engine::AnimatorController GiftController() {
  engine::AnimatorController c;
  c.parameters.push_back({.name = UIGift::kOpenTrigger, .type = engine::AnimParamType::Trigger});
  // One hop per "giftJump".
  c.states.push_back({.name = kIdleState,
                      .length = AudioHandler::kGiftJumpRepeat,
                      .loop = true,
                      .speed = 1.0f,
                      .speedParameter = {}});
  c.states.push_back({.name = kOpenState,
                      .length = kOpenSeconds,
                      .loop = false,
                      .speed = 1.0f,
                      .speedParameter = {}});
  c.transitions.push_back(
      {.from = kIdleState,
       .to = kOpenState,
       .duration = 0.0f,
       .conditions = {{.parameter = UIGift::kOpenTrigger, .mode = engine::AnimConditionMode::If}}});
  c.defaultState = kIdleState;
  return c;
}

// A wrapped box standing on the gift object's origin, facing the camera (-z); the pieces under
// Model/Pieces. Returns the gift object.
GameObject& BuildGiftBox(Transform* parent, UIGift& screen) {
  const GiftLook& l = Look();
  GameObject& root = GameObject::Create("Gift", parent);
  root.transform().SetLocalPosition(Vec3(0, kBoxFloor, 0));
  GameObject& model = GameObject::Create("Model", &root.transform());
  GameObject& piecesRoot = GameObject::Create("Pieces", &model.transform());
  Transform* pieces = &piecesRoot.transform();
  auto& pose = root.AddComponent<GiftBoxPose>();
  pose.model = &model.transform();

  GameObject& floor = Part("Floor", pieces, l.floor, l.paperDark, Vec3(0, 0.03f, 0));
  pose.pieces.push_back(
      {&floor.transform(), floor.transform().localPosition(), Vec3(0.0f), Vec3(0.0f)});

  // A wall on its hinge at the floor's edge; `out` is where it falls.
  struct Wall {
    const char* name;
    Vec3 hinge;
    bool alongX;  // front and back
    Vec3 out;
  };
  const Wall walls[] = {{"Front", Vec3(0, 0, -0.5f), true, Vec3(0, 0, -1)},
                        {"Back", Vec3(0, 0, 0.5f), true, Vec3(0, 0, 1)},
                        {"Left", Vec3(-0.5f, 0, 0), false, Vec3(-1, 0, 0)},
                        {"Right", Vec3(0.5f, 0, 0), false, Vec3(1, 0, 0)}};
  for (const Wall& w : walls) {
    GameObject& hinge = GameObject::Create(w.name, pieces);
    hinge.transform().SetLocalPosition(w.hinge);
    const Vec3 inward = -w.out * 0.03f;
    Part("Paper", &hinge.transform(), w.alongX ? l.wallX : l.wallZ, l.paper,
         Vec3(0, 0.4f, 0) + inward);
    Part("Ribbon", &hinge.transform(), w.alongX ? l.bandX : l.bandZ, l.ribbon,
         Vec3(0, 0.405f, 0) + inward);
    // Falling outwards turns the wall's top towards `out`: about up x out.
    pose.pieces.push_back({&hinge.transform(), w.hinge, Vec3(0.0f),
                           glm::normalize(glm::cross(Vec3(0, 1, 0), w.out))});
  }

  GameObject& lid = GameObject::Create("Lid", pieces);
  lid.transform().SetLocalPosition(Vec3(0, 0.8f, 0));
  Transform* top = &lid.transform();
  Part("Paper", top, l.lid, l.paperDark, Vec3(0, 0.11f, 0));
  Part("RibbonX", top, l.lidBandX, l.ribbon, Vec3(0, 0.11f, 0));
  Part("RibbonZ", top, l.lidBandZ, l.ribbon, Vec3(0, 0.11f, 0));
  // The bow: two standing loops leaning apart, and the knot between them.
  Part("LoopL", top, l.loop, l.ribbon, Vec3(-0.16f, 0.36f, 0), Vec3(90, 0, 35));
  Part("LoopR", top, l.loop, l.ribbon, Vec3(0.16f, 0.36f, 0), Vec3(90, 0, -35));
  Part("Knot", top, l.knot, l.ribbon, Vec3(0, 0.27f, 0));
  pose.pieces.push_back({top, top->localPosition(), Vec3(0.0f), Vec3(0.0f)});

  auto& anim = root.AddComponent<engine::Animator>();
  anim.SetController(GiftController());
  anim.SetUpdateMode(engine::AnimUpdateMode::UnscaledTime);
  pose.animator = &anim;
  screen.gift = &root;
  screen.giftAnimator = &anim;
  return root;
}

engine::ParticleEffect& CanvasEffect(const std::string& name, Transform* parent, Vec2 pos) {
  GameObject& go = Element(name, parent, kCenter, pos, Vec2(10));
  auto& fx = go.AddComponent<engine::ParticleEffect>();
  fx.playOnAwake = false;
  fx.useUnscaledTime = true;
  fx.rateOverTime = 0;
  fx.shape = engine::EmitShape::Sphere;
  fx.colorOverLifetime = true;
  fx.endColor = Color(1, 1, 1, 0);
  go.AddComponent<GiftParticles>().raycastTarget = false;
  return fx;
}

// Sparkles twinkling round the box while it waits.
engine::ParticleEffect& Sparkle(Transform* parent) {
  engine::ParticleEffect& fx = CanvasEffect("ItemFX", parent, Vec2(0, 40));
  fx.shapeRadius = 1.0f;
  fx.rateOverTime = 14;
  fx.startLifetime = Vec2(0.8f, 1.6f);
  fx.SetStartColorRange(palette::kGold, palette::kWhite);
  fx.sizeOverLifetime = true;
  fx.sizeMultiplier = Vec2(0.4f, 1.0f);
  fx.maxParticles = 40;
  auto& look = *fx.GetComponent<GiftParticles>();
  look.speed = Vec2(120, 330);
  look.size = Vec2(16, 34);
  look.Fit();
  return fx;
}

// Confetti of the wrapping's colours when the box opens, over the card.
engine::ParticleEffect& OpenBurst(Transform* parent) {
  engine::ParticleEffect& fx = CanvasEffect("OpenGiftFX", parent, Vec2(0, 30));
  fx.SetStartColorRange(palette::kGold, palette::kRed);
  fx.looping = false;
  fx.duration = 1.0f;
  fx.shapeRadius = 0.01f;
  fx.startLifetime = Vec2(0.6f, 1.1f);
  fx.endColor = Color(1, 1, 1, 0.3f);
  fx.maxParticles = 90;
  fx.AddBurst({.time = 0, .count = 70});
  auto& look = *fx.GetComponent<GiftParticles>();
  look.speed = Vec2(600, 1400);
  look.size = Vec2(16, 36);
  look.fall = 1200;
  look.Fit();
  return fx;
}

// Twelve soft beams from the middle, fading out towards the rim.
std::shared_ptr<eu::Sprite> LightBurst() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(
      256, 256,
      [](float x, float y) {
        const float dx = x - 128, dy = y - 128;
        const float r = std::hypot(dx, dy) / 128.0f;
        const float beam =
            std::clamp(std::cos(std::atan2(dy, dx) * 12.0f) * 2.2f - 0.9f, 0.0f, 1.0f);
        const float fade = std::clamp(1.0f - r, 0.0f, 1.0f);
        const float core = std::clamp(1.0f - r * 2.2f, 0.0f, 1.0f);
        return Color(1, 1, 1,
                     std::clamp(beam * fade * std::sqrt(fade) + core * core * 0.8f, 0.0f, 1.0f));
      },
      "GiftLightBurst");
  return sprite;
}

// [SECTION] Building
UIGift& BuildGift(Transform* canvasRoot) {
  auto& screen = MakeScreen<UIGift>("UIGift", canvasRoot);
  Transform* c = ContentOf(screen);
  engine::Ref<UIGift> self(&screen);
  AddImage(Stretched("Shade", c), Gradient(Hex(0x3B2A7A, 0.96f), Hex(0x140F26, 0.96f)),
           palette::kWhite)
      .raycastTarget = false;

  // The title ribbon.
  GameObject& ribbon = Element("Header", c, kTop, Vec2(0, -300), Vec2(700, 150));
  AddImage(Stretched("Shadow", &ribbon.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &ribbon.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& title = Label("Title", &ribbon.transform(), "BONUS GIFT", kCenter, Vec2(0, 4),
                          Vec2(640, 150), 75, palette::kWhite);
  SetRibbonTitle(title, "BONUS GIFT");
  screen.header = &title;

  // The light the box turns over; it turns too once the box is open.
  eu::Image& light =
      ImageAt("Rays", c, kCenter, Vec2(0, 20), Vec2(1250), LightBurst(), Hex(0xFFE07A, 0.45f));
  light.raycastTarget = false;
  screen.rays = light.rectTransform();

  // The box on its preview stage.
  PreviewStageDef def;
  def.name = "GiftBoxPreview";
  def.position = kGiftStagePosition;
  def.textureSize = 768;
  def.cameraDistance = kCameraDistance;
  def.cameraHeight = kCameraHeight;
  def.owner = &screen.gameObject();
  PreviewStage stage = BuildPreviewStage(def, c, kCenter, Vec2(0, 20), Vec2(kViewSize));
  screen.previewCamera = stage.camera;
  screen.previewImage = stage.image;
  BuildGiftBox(stage.holder, screen);
  GameObject& units = GameObject::Create("PreviewUnits", stage.holder);
  units.transform().SetLocalScale(Vec3(kPreviewSize));
  screen.treasurePreviewHolder =
      &GameObject::Create("TreasurePreviewHolder", &units.transform()).transform();
  SetLayerRecursively(*stage.root, engine::Layers::kUI);
  // Over the picture, which the lid flies across.
  Label("Caption", c, "WHAT IS INSIDE?", kTop, Vec2(0, -440), Vec2(900, 80), 48,
        Hex(0xFFFFFF, 0.85f))
      .raycastTarget = false;

  // The content card, grown to 1.5 when it shows.
  GameObject& cardRoot = Element("TreasureCanvas", c, kCenter, Vec2(0, 30), Vec2(420, 420));
  auto& card = cardRoot.AddComponent<eu::CanvasGroup>();
  card.blocksRaycasts = false;
  screen.treasureCanvas = &card;
  eu::Image& panel =
      Panel("Card", &cardRoot.transform(), kCenter, Vec2(0), Vec2(400, 400), Hex(0xFFFFFF, 0.96f));
  panel.raycastTarget = false;
  eu::Image& coins = ImageAt("RubiesIcon", &panel.transform(), kCenter, Vec2(0, 45), Vec2(210),
                             CoinIcon(), palette::kWhite);
  coins.raycastTarget = false;
  screen.RubiesIcon = &coins;
  eu::Image& skinIcon = ImageAt("TreasureIcon", &panel.transform(), kCenter, Vec2(0, 10), Vec2(300),
                                CoinIcon(), palette::kWhite);
  skinIcon.preserveAspect = true;
  skinIcon.raycastTarget = false;
  screen.treasureIcon = &skinIcon;
  GameObject& amount =
      Element("RubiesCountGroup", &panel.transform(), kBottom, Vec2(0, 75), Vec2(380, 110));
  screen.rubiesCountGroup = &amount.AddComponent<eu::CanvasGroup>();
  screen.rubiesText = &Label("RubiesText", &amount.transform(), "+0", kCenter, Vec2(0),
                             Vec2(380, 110), 84, palette::kInk);
  screen.rubiesText->raycastTarget = false;

  // The skin's name, under the card or the preview.
  GameObject& nameRoot = Element("TreasureTextCanvas", c, kCenter, Vec2(0, -420), Vec2(900, 110));
  screen.treasureTextCanvas = &nameRoot.AddComponent<eu::CanvasGroup>();
  screen.treasureTextCanvas->blocksRaycasts = false;
  screen.treasureTextCanvas->SetAlpha(0);
  screen.treasureNameText = &ShadowLabel("TreasureNameText", &nameRoot.transform(), "", kCenter,
                                         Vec2(0), Vec2(900, 110), 64, palette::kWhite);

  screen.itemFX = &Sparkle(c);
  screen.openGiftFX = &OpenBurst(c);

  // The video offer and, a little later, the decline.
  GameObject& buttons = Element("Buttons", c, kBottom, Vec2(0, 330), Vec2(700, 380));
  screen.buttonCanvas = &buttons.AddComponent<eu::CanvasGroup>();
  ButtonParts open = MakeButton("Open", &buttons.transform(), "OPEN", kTop, Vec2(0, -90),
                                Vec2(600, 170), palette::kOrange, 76);
  ImageAt("Video", &open.face->transform(), Vec2(0, 0.5f), Vec2(95, 2), Vec2(96), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  open.label->rectTransform()->SetAnchoredPosition(Vec2(45, 2));
  open.button->onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIGift* g = self.Get()) g->WatchAD();
  }));
  screen.adButton = &AddPerfectButton(open);
  screen.adButton->playOnAwake = false;
  eu::Text& decline = Label("NoThanks", &buttons.transform(), "NO THANKS", kBottom, Vec2(0, 60),
                            Vec2(480, 100), 50, Color(1, 1, 1, 0));
  decline.raycastTarget = true;
  auto& declineButton = decline.gameObject().AddComponent<eu::Button>();
  declineButton.transition = eu::Transition::None;
  declineButton.interactable = false;
  declineButton.onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIGift* g = self.Get()) g->Hide();
  }));
  screen.noThanks = &decline;
  screen.noThanksButton = &declineButton;
  return screen;
}

void AddGift(engine::Scene& scene) {
  if (scene.Find("UIGift")) return;  // installed twice
  GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no gift box");
    return;
  }
  UIGift& screen = BuildGift(&canvas->transform());
  // The currency counters come back over the gift when it pays.
  manager->AddModule(screen, manager->GetModuleDirect<UIMoneys>());
}

bool GiftApplies() {
  const User* user = User::instance.Get();
  const GameManager* game = GameManager::instance.Get();
  const Stage* stage = Stage::actualStage.Get();
  return user && user->gameWinned() && !(game && game->botWinned) && stage &&
         stage->stageType == StageType::Bonus && UIManager::GetModule<UIGift>();
}

void OpenGiftStep(std::function<void()> onClosed) {
  UIGift* screen = UIManager::GetModule<UIGift>();
  if (!screen) {
    BringCountersBack();
    if (onClosed) onClosed();
    return;
  }
  // Once, however often the screen closes.
  auto pending = std::make_shared<std::function<void()>>(std::move(onClosed));
  screen->onGiftClose.Add(engine::Callback<>(screen, [pending] {
    if (!*pending) return;
    std::function<void()> close = std::move(*pending);
    *pending = nullptr;
    BringCountersBack();
    if (close) close();
  }));
  screen->Show();
}

}  // namespace

void InstallGift() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddGift(scene);
  };
  std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  if (std::none_of(steps.begin(), steps.end(),
                   [](const AfterLevelStep& s) { return s.name == kStepName; }))
    steps.push_back({.name = kStepName, .applies = GiftApplies, .open = OpenGiftStep});
}

void ResetGiftStatics() {}

}  // namespace rewards_internal

}  // namespace tiptoe
