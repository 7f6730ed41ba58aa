// The skin gift: when a won level fills the bar towards the next level-locked skins, this screen
// presents them (fitted on a hand model, or the first object skin alone, spinning) and unlocks
// them through the shop for a rewarded video; declining leaves them locked. Either way the level
// ends when the screen closes.
//
// [SECTION] Index
//   Helpers ......... real-time tweens, sound, ads
//   UIGiveSkin ...... opening, the preview, the video, the unlock, closing
//   Pictures ........ the rays
//   BuildGiveSkin ... header, rays, the preview stage with its hand and effects, the buttons
//   WireGiftServices  the finish screen's skin services from the scene's shop and gift
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/particles/particles.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/shop/shop_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::Color;
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;

constexpr const char* kOpenSound = "UI_Exposed_gift_open";
constexpr const char* kGetSound = "UI_exposed_gift_get";
constexpr const char* kUnlockType = "levelPassed_ads";
constexpr float kFadeSeconds = 0.35f;
constexpr float kDeclineDelay = 3.0f;
constexpr float kHideAfterOpen = 2.2f;
// The preview's sizes are those of a canvas (an object skin grows to 200): one of its units is
// this much of the preview stage, so the skin fills about half the picture.
constexpr float kPreviewUnit = 0.008f;
// The effects whose glow fades once the gift is opened.
constexpr const char* kWaves[] = {"CircleL", "Glow", "Bokeh"};

// [SECTION] Helpers
using shop_internal::FadeGraphic;
using shop_internal::FadeGroup;
using shop_internal::Real;
using ui_internal::Play;
using ui_internal::ShowRewarded;

bool Shown(const engine::Ref<eu::RectTransform>& rect) {
  return rect && rect->gameObject().activeSelf();
}

// A grow-and-back pulse of a transform's scale, by `by` of it.
void Pulse(Transform& t, float by) {
  const Vec3 start = t.localScale();
  tween::Sequence pulse = tween::Sequence::Create();
  pulse.Append(tween::Scale(t, start * (1.0f + by), 0.3f).SetEase(tween::Ease::OutSine));
  pulse.Append(tween::Scale(t, start, 0.5f).SetEase(tween::Ease::InOutSine));
  pulse.SetTarget(&t);
  Real(pulse);
}

}  // namespace

// [SECTION] UIGiveSkin
void UIGiveSkin::EnableGift(std::vector<std::shared_ptr<ISkin>> skins) {
  eu::CanvasGroup* group = canvas.Get();
  if (!IsAvailable() || !group) {
    onScreenClose.Raise();
    if (group) group->gameObject().SetActive(false);
    return;
  }
  fade_.Kill();
  tween::Kill(group);
  group->gameObject().SetActive(true);
  group->interactable = true;
  std::erase(skins, nullptr);
  treasure = std::move(skins);
  opened = false;
  adAsked_ = granted_ = closing_ = false;
  if (auto* moneys = UIManager::GetModule<UIMoneys>()) moneys->Hide();
  InitializeGift(GetScreenName());
}

void UIGiveSkin::InitializeGift(const std::string& headerText) {
  Reset();
  if (eu::CanvasGroup* group = canvas.Get()) {
    group->SetAlpha(0);
    FadeGroup(*group, 1.0f, kFadeSeconds);
  }
  if (!headerText.empty())
    if (eu::Text* title = header.Get()) title->SetText(headerText);
  if (engine::ParticleEffect* fx = itemFX.Get()) fx->Play();
  if (UIPerfectButton* button = adButton.Get()) button->PlayAnimation(true);
  engine::Ref<UIGiveSkin> self(this);
  tween::DelayedCall(kDeclineDelay,
                     tween::Action(this,
                                   [self] {
                                     UIGiveSkin* gift = self.Get();
                                     if (!gift || gift->closing_ || gift->granted_) return;
                                     if (eu::Button* decline = gift->noThanksButton.Get())
                                       decline->interactable = true;
                                     if (eu::Text* text = gift->noThanks.Get())
                                       FadeGraphic(*text, 0.5f, 1.0f);
                                   }),
                     true);
  InstantiatePreview();
  Play(kOpenSound);
}

void UIGiveSkin::Reset() {
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) {
    tween::Kill(buttons);
    buttons->gameObject().SetActive(true);
    buttons->interactable = true;
    buttons->SetAlpha(1);
  }
  if (eu::RectTransform* wear = wearTargetCanvas.Get()) wear->gameObject().SetActive(false);
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (eu::Text* text = noThanks.Get()) {
    tween::Kill(&text->gameObject());
    text->SetColor(Color(1, 1, 1, 0));
  }
  if (engine::ParticleEffect* fx = itemFX.Get()) fx->gameObject().SetActive(true);
  if (GameObject* preview = temporalTreasurePreview.Get())
    preview->transform().SetLocalScale(Vec3(2.2f));
}

bool UIGiveSkin::InstantiatePreview() {
  if (treasure.empty() || temporalTreasurePreview || !wearPreviews.empty()) return false;
  Transform* holder = treasurePreviewHolder.Get();
  for (const std::shared_ptr<ISkin>& skin : treasure) {
    if (!skin->GetPreview()) continue;
    engine::SkinnedMeshRenderer* hand = wearTarget.Get();
    if (skin->GetSkinType() == ISkinType::wear && hand) {
      if (eu::RectTransform* wear = wearTargetCanvas.Get(); wear && !Shown(wearTargetCanvas)) {
        Transform& t = wear->transform();
        wear->gameObject().SetActive(true);
        t.SetLocalScale(Vec3(0.0f));
        t.SetLocalEulerAngles(Vec3(0, -80, 0));
        Real(tween::Scale(t, Vec3(1.0f), 0.7f).SetEase(tween::Ease::OutBack, 1.5f));
        Real(tween::LocalRotate(t, Vec3(0.0f), 0.7f).SetEase(tween::Ease::OutSine));
      }
      GameObject* preview = skin->InstantiatePreview();
      if (!preview) continue;
      preview->transform().SetParent(holder, false);
      preview->transform().SetLocalPosition(Vec3(0.0f));
      shop_internal::SetLayerRecursively(*preview, engine::Layers::kUI);
      if (Equipmentizer* fit = preview->GetComponentInChildren<Equipmentizer>(true))
        fit->Equip(hand);
      if (std::shared_ptr<engine::Texture> mask = skin->GetWearAlphaMask())
        for (engine::Material* material : hand->materials())
          material->SetTexture("_AlphaTex", mask);
      wearPreviews.emplace_back(preview);
      continue;
    }
    // The first object skin is the whole show: the hand and what it wore so far go.
    if (eu::RectTransform* wear = wearTargetCanvas.Get(); wear && Shown(wearTargetCanvas))
      wear->gameObject().SetActive(false);
    for (const engine::Ref<GameObject>& worn : wearPreviews)
      if (GameObject* w = worn.Get()) engine::Destroy(w);
    wearPreviews.clear();
    GameObject* preview = skin->InstantiatePreview();
    if (!preview) break;
    temporalTreasurePreview = preview;
    Transform& t = preview->transform();
    t.SetParent(holder, false);
    shop_internal::SetLayerRecursively(*preview, engine::Layers::kUI);
    t.SetLocalPosition(Vec3(0.0f));
    t.SetLocalScale(Vec3(0.0f));
    Real(tween::Scale(t, Vec3(200.0f), 1.15f));
    if (t.childCount() > 0)
      Real(tween::RotateBy(*t.GetChild(0), Vec3(0, 0, 720), 1.15f).SetEase(tween::Ease::OutCubic));
    if (holder) {
      Real(tween::RotateBy(*holder, Vec3(0, 0, -10), 2.0f)
               .SetEase(tween::Ease::InOutSine)
               .SetLoops(-1, tween::LoopType::Yoyo));
      Real(tween::MoveY(*holder, 0.15f, 1.0f)
               .SetRelative()
               .SetEase(tween::Ease::InOutSine)
               .SetLoops(-1, tween::LoopType::Yoyo));
    }
    break;
  }
  return true;
}

void UIGiveSkin::WatchAD() {
  if (adAsked_ || granted_ || closing_) return;
  adAsked_ = true;
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = false;
  engine::Ref<UIGiveSkin> self(this);
  ShowRewarded(kPlacement, [self](bool success) {
    if (UIGiveSkin* gift = self.Get()) gift->OpenGift(success);
  });
}

void UIGiveSkin::OpenGift(bool success) {
  adAsked_ = false;
  eu::CanvasGroup* buttons = buttonCanvas.Get();
  if (!success) {
    if (buttons && !closing_ && !granted_) buttons->interactable = true;
    return;
  }
  if (granted_) return;
  // The skins are the player's the moment the video is watched: a game closed during the show
  // that follows keeps them.
  GrantSkins();
  if (closing_) return;
  if (buttons) {
    buttons->interactable = false;
    FadeGroup(*buttons, 0.0f, kFadeSeconds);
  }
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (eu::Text* text = noThanks.Get()) FadeGraphic(*text, 0.0f, kFadeSeconds);
  engine::Ref<UIGiveSkin> self(this);
  tween::DelayedCall(std::max(showDelay, 0.0f),
                     tween::Action(this,
                                   [self] {
                                     UIGiveSkin* gift = self.Get();
                                     if (!gift || gift->closing_) return;
                                     engine::Log("gifty");
                                     if (engine::ParticleEffect* burst = gift->openGiftFX.Get())
                                       burst->Play();
                                     PlayHaptic(HapticPulse::Light);
                                     gift->GiveSkinLogic();
                                     tween::DelayedCall(
                                         kHideAfterOpen,
                                         tween::Action(gift,
                                                       [self] {
                                                         if (UIGiveSkin* g = self.Get()) g->Hide();
                                                       }),
                                         true);
                                   }),
                     true);
}

void UIGiveSkin::GrantSkins() {
  granted_ = true;
  UIShop* shop = UIManager::GetModule<UIShop>();
  if (!shop) {
    engine::Log("SHOP: the gift has no shop to unlock its skins in");
    return;
  }
  // Only a locked skin is unlocked: granting again changes nothing. The last one ends up worn.
  for (const std::shared_ptr<ISkin>& skin : treasure)
    shop->BuyInstant(skin->GetName(), true, kUnlockType);
}

void UIGiveSkin::GiveSkinLogic() {
  Play(kGetSound);
  GrantSkins();
  opened = true;
  if (GameObject* preview = temporalTreasurePreview.Get(); preview && treasurePreviewHolder) {
    Pulse(*treasurePreviewHolder, 0.5f);
    FadeRaysAndWaves();
  }
  if (eu::RectTransform* wear = wearTargetCanvas.Get(); wear && Shown(wearTargetCanvas)) {
    Pulse(wear->transform(), 0.2f);
    FadeRaysAndWaves();
  }
}

void UIGiveSkin::FadeRaysAndWaves() {
  engine::Log("yes");
  if (engine::ParticleEffect* fx = itemFX.Get()) {
    for (engine::Renderer* look :
         fx->gameObject().GetComponentsInChildren<engine::Renderer>(true)) {
      const std::string& name = look->gameObject().name();
      if (std::find(std::begin(kWaves), std::end(kWaves), name) == std::end(kWaves)) continue;
      engine::Material& material = look->material();
      engine::Log(material.name);
      engine::Ref<engine::Renderer> ref(look);
      Real(tween::To([ref] { return ref ? ref->material().GetColor("_TintColor").a : 0.0f; },
                     [ref](const float& a) {
                       if (!ref) return;
                       engine::Material& m = ref->material();
                       Color tint = m.GetColor("_TintColor");
                       tint.a = a;
                       m.SetColor("_TintColor", tint);
                     },
                     0.0f, 0.3f)
               .SetTarget(look));
    }
  }
  if (eu::RectTransform* light = rays.Get())
    if (auto* image = light->GetComponent<eu::Image>()) FadeGraphic(*image, 0.0f, 0.3f);
}

void UIGiveSkin::Hide() {
  eu::CanvasGroup* group = canvas.Get();
  if (closing_ || !group || !group->gameObject().activeSelf()) return;
  closing_ = true;
  // First, so that the level's restart starts at once.
  onScreenClose.Raise();
  if (engine::ParticleEffect* fx = itemFX.Get(); fx && fx->gameObject().activeSelf()) {
    fx->Stop(true, true);
    fx->gameObject().SetActive(false);
  }
  if (GameObject* preview = temporalTreasurePreview.Get();
      preview && preview->transform().localScale() != Vec3(0.0f))
    Real(tween::Scale(preview->transform(), Vec3(0.0f), 0.2f));
  if (eu::RectTransform* wear = wearTargetCanvas.Get(); wear && Shown(wearTargetCanvas))
    Real(tween::Scale(wear->transform(), Vec3(0.0f), kFadeSeconds));
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = false;
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  group->interactable = false;
  engine::Ref<UIGiveSkin> self(this);
  FadeGroup(*group, 0.0f, kFadeSeconds).OnComplete([self] {
    UIGiveSkin* gift = self.Get();
    if (!gift) return;
    if (GameObject* preview = gift->temporalTreasurePreview.Get()) {
      tween::Kill(&preview->transform());
      engine::Destroy(preview);
    }
    gift->temporalTreasurePreview = nullptr;
    if (Transform* holder = gift->treasurePreviewHolder.Get()) tween::Kill(holder);
    if (eu::CanvasGroup* g = gift->canvas.Get()) g->gameObject().SetActive(false);
    if (UIPerfectButton* button = gift->adButton.Get()) button->StopAnimation(true);
  });
  if (opened) {
    if (engine::ParticleEffect* fx = itemFX.Get()) fx->gameObject().SetActive(false);
    opened = false;
  }
}

bool UIGiveSkin::Back() {
  if (!isShown()) return false;
  if (eu::Button* decline = noThanksButton.Get(); decline && decline->IsInteractable())
    decline->Press();
  return true;
}

namespace shop_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);
// Where the gift's preview stage stands: far from the level and from the shop's stage.
constexpr Vec3 kGiftStagePosition{20000.0f, 10000.0f, 0.0f};

// [SECTION] Pictures
// Sixteen sharp beams from the middle, fading out towards the rim.
std::shared_ptr<eu::Sprite> RaysSprite() {
  static const std::shared_ptr<eu::Sprite> sprite = [] {
    constexpr int kSize = 256;
    engine::Image img(kSize, kSize, engine::Color32{0, 0, 0, 0});
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - 128,
                    dy = static_cast<float>(y) + 0.5f - 128;
        const float r = std::hypot(dx, dy) / 128.0f;
        const float beam =
            std::clamp(std::cos(std::atan2(dy, dx) * 16.0f) * 3.0f - 1.4f, 0.0f, 1.0f);
        const float fade = std::clamp(1.0f - r, 0.0f, 1.0f);
        img.SetPixel(x, y, engine::Color32::From(Color(1, 1, 1, beam * fade * std::sqrt(fade))));
      }
    auto texture = std::make_shared<engine::Texture2D>(std::move(img));
    texture->name = "GiftRays";
    texture->wrapMode = engine::WrapMode::Clamp;
    return std::make_shared<eu::Sprite>(texture, engine::Rect{}, engine::Vec4(0.0f), "GiftRays");
  }();
  return sprite;
}

// A particle effect of the preview stage, on real time, drawn with its own material (so that
// its glow can be faded on its own).
engine::ParticleEffect& Effect(const std::string& name, Transform* parent, const Color& color,
                               std::shared_ptr<engine::Texture> texture = nullptr) {
  GameObject& go = GameObject::Create(name, parent);
  go.SetLayer(engine::Layers::kUI);
  auto& fx = go.AddComponent<engine::ParticleEffect>();
  fx.playOnAwake = false;
  fx.useUnscaledTime = true;
  fx.rateOverTime = 0;
  fx.startSpeed = Vec2(0.0f);
  fx.SetStartColor(color);
  auto& look = go.AddComponent<engine::ParticleRenderer>();
  look.castShadows = false;
  // The renderer's soft round spot, or the given picture.
  auto material = std::make_shared<engine::Material>(*look.MakeDefaultMaterial());
  material->name = "Gift" + name;
  material->renderMode = engine::RenderMode::Transparent;
  if (texture) material->SetTexture("_MainTex", std::move(texture));
  material->SetColor("_TintColor", Color(1, 1, 1, 1));
  look.SetSharedMaterial(std::move(material));
  return fx;
}

// The glow behind the skin: a steady halo, rings spreading out, and drifting sparkles.
engine::ParticleEffect& ItemEffects(Transform* parent) {
  GameObject& root = GameObject::Create("ItemFX", parent);
  root.SetLayer(engine::Layers::kUI);
  root.transform().SetLocalPosition(Vec3(0, 0, 1.5f));
  auto& fx = root.AddComponent<engine::ParticleEffect>();
  fx.playOnAwake = false;
  fx.useUnscaledTime = true;
  fx.emissionEnabled = false;
  fx.maxParticles = 1;

  engine::ParticleEffect& glow = Effect("Glow", &root.transform(), Hex(0xFFD75E, 0.55f));
  glow.shape = engine::EmitShape::Point;
  glow.rateOverTime = 2.5f;
  glow.startLifetime = Vec2(1.6f);
  glow.startSize = Vec2(4.2f, 4.6f);
  glow.colorOverLifetime = true;
  glow.endColor = Color(1, 1, 1, 0.4f);
  glow.maxParticles = 8;
  engine::ParticleEffect& rings =
      Effect("CircleL", &root.transform(), Hex(0xFFFFFF, 0.7f), SoftRing()->texture());
  rings.shape = engine::EmitShape::Point;
  rings.rateOverTime = 1.2f;
  rings.startLifetime = Vec2(1.8f);
  rings.startSize = Vec2(1.6f);
  rings.sizeOverLifetime = true;
  rings.sizeMultiplier = Vec2(1.0f, 3.2f);
  rings.colorOverLifetime = true;
  rings.endColor = Color(1, 1, 1, 0);
  rings.maxParticles = 6;
  engine::ParticleEffect& bokeh = Effect("Bokeh", &root.transform(), Hex(0xFFF2B8, 0.8f));
  bokeh.shape = engine::EmitShape::Sphere;
  bokeh.shapeRadius = 2.0f;
  bokeh.rateOverTime = 10;
  bokeh.startLifetime = Vec2(1.2f, 2.2f);
  bokeh.startSpeed = Vec2(0.1f, 0.35f);
  bokeh.startSize = Vec2(0.08f, 0.22f);
  bokeh.colorOverLifetime = true;
  bokeh.endColor = Color(1, 1, 1, 0);
  bokeh.maxParticles = 40;
  return fx;
}

// The burst when the gift opens.
engine::ParticleEffect& OpenEffect(Transform* parent) {
  engine::ParticleEffect& burst = Effect("OpenGiftFX", parent, palette::kGold);
  burst.transform().SetLocalPosition(Vec3(0, 0, -0.5f));
  burst.SetStartColorRange(palette::kGold, palette::kWhite);
  burst.looping = false;
  burst.duration = 1.0f;
  burst.shape = engine::EmitShape::Sphere;
  burst.shapeRadius = 0.2f;
  burst.startSpeed = Vec2(3.0f, 6.5f);
  burst.startLifetime = Vec2(0.6f, 1.1f);
  burst.startSize = Vec2(0.25f, 0.5f);
  burst.colorOverLifetime = true;
  burst.endColor = Color(1, 1, 1, 0);
  burst.maxParticles = 80;
  burst.AddBurst({.time = 0, .count = 70});
  return burst;
}

// A gold ribbon with the title on its face.
eu::Text& Header(Transform* parent, Vec2 pos, Vec2 size, const std::string& text) {
  GameObject& root = Element("Header", parent, kTop, pos, size);
  AddImage(Stretched("Shadow", &root.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kOrange, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &root.transform()), Pill(), palette::kOrange).raycastTarget = false;
  eu::Text& title = Label("Title", &root.transform(), text, kCenter, Vec2(0, 4), size - Vec2(40, 0),
                          size.y * 0.5f, palette::kWhite);
  SetRibbonTitle(title, text);
  return title;
}

}  // namespace

// [SECTION] BuildGiveSkin
UIGiveSkin& BuildGiveSkin(Transform* canvas) {
  auto& gift = MakeScreen<UIGiveSkin>("UIGiveSkin", canvas);
  Transform* c = ContentOf(gift);
  engine::Ref<UIGiveSkin> self(&gift);
  AddImage(Stretched("Shade", c), nullptr, Hex(0x140F26, 0.82f));
  gift.header = &Header(c, Vec2(0, -310), Vec2(640, 150), "NEW SKIN!");
  Label("Caption", c, "YOU REACHED A NEW SKIN", kTop, Vec2(0, -445), Vec2(900, 80), 46,
        Hex(0xFFFFFF, 0.85f));

  // The light behind the skin, turning slowly the whole time.
  eu::Image& rays =
      ImageAt("Rays", c, kCenter, Vec2(0, 20), Vec2(1400), RaysSprite(), Hex(0xFFE07A, 0.38f));
  rays.raycastTarget = false;
  gift.rays = rays.rectTransform();
  Real(tween::LocalRotate(rays.transform(), Vec3(0, 0, -360), 14.0f, tween::RotateMode::Unbounded)
           .SetRelative()
           .SetEase(tween::Ease::Linear)
           .SetLoops(-1, tween::LoopType::Incremental));

  // The 3D preview: the hand for wear skins, the holder for object skins, the glow behind both.
  PreviewStageDef def;
  def.name = "GiftPreview";
  def.position = kGiftStagePosition;
  def.textureSize = 768;
  PreviewStage stage = BuildPreviewStage(def, c, kCenter, Vec2(0, 20), Vec2(880));
  gift.previewCamera = stage.camera;
  gift.previewImage = stage.image;
  GameObject& wear = eu::CreateElement("WearTargetCanvas", stage.holder);
  GameObject& pose = GameObject::Create("Pose", &wear.transform());
  // Fingers down and a little towards the camera, as the hand walks in the level.
  pose.transform().SetLocalEulerAngles(Vec3(-20, 180, 0));
  pose.transform().SetLocalScale(Vec3(1.15f));
  gift.wearTarget = &BuildPreviewHand(&pose.transform());
  gift.wearTargetCanvas = &RectOf(wear);
  wear.SetActive(false);
  GameObject& units = GameObject::Create("Units", stage.holder);
  units.transform().SetLocalScale(Vec3(kPreviewUnit));
  gift.treasurePreviewHolder =
      &GameObject::Create("TreasurePreviewHolder", &units.transform()).transform();
  gift.itemFX = &ItemEffects(stage.holder);
  gift.openGiftFX = &OpenEffect(stage.holder);
  SetLayerRecursively(*stage.root, engine::Layers::kUI);

  // The video offer and, a little later, the decline.
  GameObject& buttons = Element("Buttons", c, kBottom, Vec2(0, 420), Vec2(640, 180));
  gift.buttonCanvas = &buttons.AddComponent<eu::CanvasGroup>();
  ButtonParts claim = MakeButton("Claim", &buttons.transform(), "GET IT", kCenter, Vec2(0),
                                 Vec2(600, 170), palette::kOrange, 72);
  ImageAt("Video", &claim.face->transform(), Vec2(0, 0.5f), Vec2(95, 2), Vec2(96), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  claim.label->rectTransform()->SetAnchoredPosition(Vec2(45, 2));
  claim.button->onClick.Add(engine::Callback<>(&gift, [self] {
    if (UIGiveSkin* g = self.Get()) g->WatchAD();
  }));
  gift.adButton = &AddPerfectButton(claim);
  gift.adButton->playOnAwake = false;
  eu::Text& decline = Label("NoThanks", c, "NO THANKS", kBottom, Vec2(0, 240), Vec2(480, 100), 50,
                            Color(1, 1, 1, 0));
  decline.raycastTarget = true;
  auto& declineButton = decline.gameObject().AddComponent<eu::Button>();
  declineButton.transition = eu::Transition::None;
  declineButton.interactable = false;
  declineButton.onClick.Add(engine::Callback<>(&gift, [self] {
    if (UIGiveSkin* g = self.Get()) g->Hide();
  }));
  gift.noThanks = &decline;
  gift.noThanksButton = &declineButton;
  return gift;
}

// [SECTION] WireGiftServices
void WireGiftServices() {
  UiServices& s = Services();
  s.skinProgress = [](int stageId) -> std::optional<SkinProgressInfo> {
    const UIShop* shop = UIManager::GetModule<UIShop>();
    if (!shop) return std::nullopt;
    std::optional<UIShop::LevelItemProgressInfo> info =
        shop->GetProgressInfoForCurrentLockedItem(stageId);
    if (!info) return std::nullopt;
    SkinProgressInfo progress;
    progress.current = info->currentProgress;
    progress.step = info->progressToAddPerStage;
    progress.skins.assign(info->levelItems.begin(), info->levelItems.end());
    return progress;
  };
  s.shopSkin = [](const std::string& name) -> std::shared_ptr<ISkin> {
    const UIShop* shop = UIManager::GetModule<UIShop>();
    const UIShopSlot* slot = shop ? shop->GetItemSlot(name) : nullptr;
    return slot ? slot->item : nullptr;
  };
  s.isSkinLocked = [](const std::string& name) {
    const UIShop* shop = UIManager::GetModule<UIShop>();
    const UIShopSlot* slot = shop ? shop->GetItemSlot(name) : nullptr;
    return slot && slot->item && !slot->item->unlocked;
  };
  s.giveSkins = [](const std::vector<std::shared_ptr<ISkin>>& skins,
                   std::function<void()> onClosed) {
    UIGiveSkin* gift = UIManager::GetModule<UIGiveSkin>();
    if (!gift) {
      if (onClosed) onClosed();
      return;
    }
    if (onClosed) {
      // Once, however often the screen closes.
      auto pending = std::make_shared<std::function<void()>>(std::move(onClosed));
      gift->onScreenClose.Add(engine::Callback<>(gift, [pending] {
        if (!*pending) return;
        std::function<void()> close = std::move(*pending);
        *pending = nullptr;
        close();
      }));
    }
    gift->EnableGift(skins);
  };
}

}  // namespace shop_internal

}  // namespace tiptoe
