// The chest room: nine 3D chests on a preview stage of their own, three keys to spend, the draw
// of each chest's pay, the visit's best prize, extra keys for a video, and the way out.
//
// [SECTION] Index
//   Helpers .......... real-time tweens, sound, ads, the wallet
//   UIChest .......... entry, opening, the prize it shows, hiding
//   UIChestRoom ...... opening the room, the roll and the pay, options, extra keys, closing
//   Models ........... the chest built from primitives, the burst
//   Building ......... the room's widgets and its preview stage
//   InstallChestRoom . the room in every game scene and its step after a won level
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/render/render.h"
#include "game/monetisation/monetisation.h"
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

constexpr const char* kOpenSound = "chestRoom_open";
constexpr const char* kShowKeysSound = "chestRoom_showKeys";
constexpr const char* kChestSound = "chest_open";
constexpr const char* kMoneySound = "moneyGet";
constexpr float kPrizeDelay = 1.4f;

using rewards_internal::Real;

using rewards_internal::FadeGroup;
using rewards_internal::FadeGraphic;
using rewards_internal::Play;
using rewards_internal::ShowRewarded;

using rewards_internal::Later;

int CurrentStageId() {
  const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get();
  return stages ? stages->currentStageID() : 1;
}

}  // namespace

// [SECTION] UIChest
void UIChest::ShowChest(float delay) {
  Transform& t = transform();
  tween::Kill(&t);
  t.SetLocalScale(Vec3(0.0f));
  Real(tween::Scale(t, Vec3(1.0f), 0.75f).SetEase(tween::Ease::OutBack).SetDelay(delay).SetTarget(&t));
  Transform* pivot = chestPivot.Get();
  if (!pivot) return;
  tween::Kill(pivot);
  pivot->SetLocalScale(Vec3(0.0f));
  pivot->SetLocalEulerAngles(Vec3(0.0f));
  engine::Ref<UIChest> self(this);
  Real(tween::Scale(*pivot, Vec3(1.0f), 0.75f).SetEase(tween::Ease::OutBack).SetDelay(delay).SetTarget(pivot));
  Real(tween::LocalRotate(*pivot, Vec3(0, 720, 0), 1.2f, tween::RotateMode::Unbounded)
           .SetEase(spinCurve)
           .SetDelay(delay * 0.5f)
           .SetTarget(pivot)
           .OnComplete([self] {
             // "idle": a slow breathing bob until the chest is opened.
             UIChest* chest = self.Get();
             Transform* p = chest ? chest->chestPivot.Get() : nullptr;
             if (!p || chest->isDone) return;
             Real(tween::Scale(*p, Vec3(1.04f, 0.97f, 1.04f), 0.9f)
                      .SetEase(tween::Ease::InOutSine)
                      .SetLoops(-1, tween::LoopType::Yoyo)
                      .SetTarget(p));
           }));
}

void UIChest::ResetChest() {
  if (Transform* pivot = chestPivot.Get()) {
    tween::Kill(pivot);
    pivot->SetLocalScale(Vec3(1.0f));
    pivot->SetLocalEulerAngles(Vec3(0.0f));
  }
  if (Transform* lid = chestLid.Get()) {
    tween::Kill(lid);
    lid->SetLocalEulerAngles(Vec3(0.0f));
  }
  if (eu::CanvasGroup* item = itemUI.Get()) {
    tween::Kill(item);
    item->SetAlpha(0);
  }
  isDone = false;
  chestTreasure.reset();
  if (eu::Text* text = goldText.Get()) text->gameObject().SetActive(true);
  if (eu::Image* icon = goldIcon.Get()) {
    icon->rectTransform()->SetAnchoredPosition(Vec2(0, 0));
    icon->rectTransform()->SetSizeDelta(Vec2(75, 75) * 1.6f);
  }
  if (eu::Image* glow = hightlight.Get()) glow->SetAlpha(0);
  if (button) button->interactable = true;
}

void UIChest::FillTreasure(std::shared_ptr<eu::Sprite> itemIcon, int count) {
  if (eu::Image* icon = goldIcon.Get()) {
    icon->SetSprite(std::move(itemIcon));
    icon->preserveAspect = true;
  }
  eu::Text* text = goldText.Get();
  if (count == 0) {
    if (text) text->gameObject().SetActive(false);
    if (eu::Image* icon = goldIcon.Get()) {
      icon->rectTransform()->SetAnchoredPosition(Vec2(0, -8));
      icon->rectTransform()->SetSizeDelta(Vec2(125, 125) * 1.6f);
    }
    if (eu::Image* glow = hightlight.Get()) FadeGraphic(*glow, 0.9f, 0.5f).SetDelay(kPrizeDelay);
    return;
  }
  if (text) {
    text->gameObject().SetActive(true);
    text->SetText(std::to_string(count));
  }
}

void UIChest::OpenChest() {
  UIChestRoom* room = chestRoom.Get();
  if (isDone || !room || room->collectedKeys <= 0 || !room->ready || room->closing()) return;
  Play(kChestSound);
  PlayHaptic(HapticPulse::Medium);
  isDone = true;
  if (button) button->interactable = false;
  Transform* pivot = chestPivot.Get();
  if (pivot) {
    tween::Kill(pivot);
    pivot->SetLocalScale(Vec3(1.0f));
  }
  engine::Ref<UIChest> self(this);
  Later(this, 1.0f, [self] {
    if (UIChest* c = self.Get())
      if (engine::ParticleEffect* fx = c->openEffect.Get()) fx->Play();
  });
  // "open": a shake, then the lid swings up.
  if (pivot)
    Real(tween::PunchScale(*pivot, Vec3(0.12f, -0.1f, 0.12f), 0.6f, 6, 1.0f).SetTarget(pivot));
  if (Transform* lid = chestLid.Get())
    Real(tween::LocalRotate(*lid, Vec3(-105, 0, 0), 0.45f)
             .SetEase(tween::Ease::OutBack)
             .SetDelay(0.6f)
             .SetTarget(lid));
  if (pivot) {
    Real(tween::LocalRotate(*pivot, Vec3(0, 45, 0), 0.35f)
             .SetEase(tween::Ease::OutBack)
             .SetDelay(1.3f)
             .SetTarget(pivot));
    Real(tween::Scale(*pivot, Vec3(0.0f), 0.5f).SetDelay(kPrizeDelay).SetTarget(pivot));
  }
  if (eu::CanvasGroup* item = itemUI.Get()) FadeGroup(*item, 1.0f, 0.35f).SetDelay(kPrizeDelay);
  room->GiveTreasure(*this, kPrizeDelay);
}

void UIChest::HideChest() {
  Transform& t = transform();
  tween::Kill(&t);
  Real(tween::Scale(t, Vec3(0.0f), 0.25f).SetEase(tween::Ease::OutSine).SetTarget(&t));
  if (Transform* pivot = chestPivot.Get()) {
    tween::Kill(pivot);
    Real(tween::Scale(*pivot, Vec3(0.0f), 0.25f).SetEase(tween::Ease::OutSine).SetTarget(pivot));
  }
}

void UIChest::OnDestroy() {
  tween::Kill(&transform());
  if (Transform* pivot = chestPivot.Get()) tween::Kill(pivot);
  if (Transform* lid = chestLid.Get()) tween::Kill(lid);
}

// [SECTION] UIChestRoom
std::shared_ptr<ISkin> UIChestRoom::PickBestTreasure() {
  const UIShop* shop = UIManager::GetModule<UIShop>();
  if (!shop) return nullptr;
  std::vector<UIShopSlot*> candidates;
  for (UIShopSlot* slot : shop->GetCategorySlots(0, false))
    if (slot->item && !slot->item->unlocked && !slot->item->onlyForVideo &&
        !slot->item->IsLevelSkin())
      candidates.push_back(slot);
  if (candidates.empty()) return nullptr;
  HC::Core::Extensions::Shuffle(candidates, true);
  return candidates.front()->item;
}

ICurrency* UIChestRoom::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

void UIChestRoom::Reset() {
  bestRewardDone = false;
  bestTreasure = nullptr;
  bestCoins = 0;
  ready = false;
  optionsShown_ = closing_ = adAsked_ = false;
  noThanksTween.Kill();
  if (eu::Text* label = noThanksText.Get()) {
    tween::Kill(&label->gameObject());
    label->SetColor(Color(1, 1, 1, 0));
  }
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (eu::CanvasGroup* prompt = choseChestGroup.Get()) {
    tween::Kill(prompt);
    prompt->SetAlpha(1);
  }
  if (UIPerfectButton* more = GetKeyAD.Get()) {
    more->StopAnimation(true);
    tween::Kill(&more->transform());
    more->transform().SetLocalScale(Vec3(0.0f));
  }
  for (const engine::Ref<UIChest>& chest : chests)
    if (UIChest* c = chest.Get()) c->ResetChest();
  for (const engine::Ref<eu::RectTransform>& icon : keysIcons)
    if (eu::RectTransform* rect = icon.Get()) {
      tween::Kill(&rect->transform());
      rect->transform().SetLocalScale(Vec3(0.0f));
      if (rect->transform().childCount() > 0) {
        Transform& key = *rect->transform().GetChild(0);
        tween::Kill(&key);
        key.SetLocalScale(Vec3(1.0f));
      }
    }
  if (eu::CanvasGroup* popup = treasurePopupGroup.Get()) {
    tween::Kill(popup);
    popup->gameObject().SetActive(false);
  }
}

void UIChestRoom::OpenChestRoom(std::shared_ptr<ISkin> winSkin, int keys) {
  eu::CanvasGroup* group = canvas.Get();
  if (open_ || !group) return;
  Reset();
  open_ = true;
  fade_.Kill();
  tween::Kill(group);
  group->gameObject().SetActive(true);
  group->interactable = true;
  group->blocksRaycasts = true;
  group->SetAlpha(0);
  FadeGroup(*group, 1.0f, 0.8f);
  if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>()) moneys->Show();
  Play(kOpenSound);

  collectedKeys = std::clamp(keys, 0, kKeysPerBatch);
  for (size_t i = 0; i < chests.size(); ++i)
    if (UIChest* chest = chests[i].Get()) chest->ShowChest(0.1f * static_cast<float>(i));
  ShowKeys(kReadyDelay);
  engine::Ref<UIChestRoom> self(this);
  Later(this, kReadyDelay, [self] {
    UIChestRoom* room = self.Get();
    if (!room || room->closing_) return;
    room->ready = true;
    Play(kShowKeysSound);
    // Nothing to open: straight to the options.
    if (room->collectedKeys == 0) room->ShowOptions();
  });

  bestTreasure = std::move(winSkin);
  bestCoins = bestTreasure ? 0 : kBestCoins;
  std::shared_ptr<eu::Sprite> icon = bestTreasure ? bestTreasure->GetIcon() : nullptr;
  if (eu::Image* best = bestTreasureIcon.Get()) {
    best->gameObject().SetActive(bestTreasure != nullptr);
    if (icon) best->SetSprite(icon);
  }
  if (eu::Image* popupIcon = treasurePopupIcon.Get(); popupIcon && icon) popupIcon->SetSprite(icon);
  if (eu::Image* rubies = bestRubies.Get()) rubies->gameObject().SetActive(!bestTreasure);
}

void UIChestRoom::ShowKeys(float delay) {
  for (size_t i = 0; i < keysIcons.size(); ++i) {
    eu::RectTransform* rect = keysIcons[i].Get();
    if (!rect) continue;
    Transform& t = rect->transform();
    tween::Kill(&t);
    t.SetLocalScale(Vec3(0.0f));
    if (t.childCount() > 0) t.GetChild(0)->SetLocalScale(Vec3(1.0f));
    if (static_cast<int>(i) >= collectedKeys) continue;
    Real(tween::Scale(t, Vec3(1.0f), 0.45f)
             .SetEase(tween::Ease::OutBack)
             .SetDelay(delay + 0.15f * static_cast<float>(i))
             .SetTarget(&t));
  }
}

bool UIChestRoom::RollWins(int r) const {
  bool wins = false;
  switch (attempt) {
    case 0:
      wins = r < 11;
      break;
    case 1:
      wins = r < 51;
      break;
    case 2:
      wins = true;
      break;
    default:
      wins = false;
  }
  // Early stages never let the best prize slip by.
  if (collectedKeys == 1 && CurrentStageId() < 5) wins = true;
  return wins;
}

bool UIChestRoom::GiveTreasure(UIChest& chest, float delay) {
  const bool roll = RollWins(engine::Random::Range(0, 100));
  const bool best = roll && !bestRewardDone && (bestTreasure || bestCoins > 0);
  engine::Ref<UIChestRoom> self(this);
  engine::Ref<UIChest> from(&chest);
  if (best) {
    PayBest(chest);
  } else if (chestTreasures.empty()) {
    engine::Log("REWARDS: the chest room has no treasures; the chest pays nothing");
    chest.FillTreasure(ui_internal::CoinIcon(), 0);
  } else {
    const ChestTreasure& pay =
        chestTreasures[static_cast<size_t>(engine::Random::Range(0, static_cast<int>(chestTreasures.size())))];
    chest.FillTreasure(pay.icon ? pay.icon : ui_internal::CoinIcon(), pay.count);
    chest.chestTreasure = pay;
    // Paid now, shown flying in later: a game closed meanwhile keeps the coins.
    if (ICurrency* wallet = Currency()) wallet->AddMoneys(pay.count, false, MoneyType::MainCurrency, 0);
    const int count = pay.count;
    Later(this, delay + 0.2f, [from, count] {
      UIChest* c = from.Get();
      if (!c) return;
      if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>())
        if (eu::Text* text = c->goldText.Get()) moneys->FlyMoneys(*text, count, MoneyType::MainCurrency);
      Play(kMoneySound);
    });
  }
  SpendKey();
  if (collectedKeys == 0)
    Later(this, delay + 0.5f, [self] {
      if (UIChestRoom* room = self.Get()) room->ShowOptions();
    });
  return best;
}

void UIChestRoom::PayBest(UIChest& chest) {
  bestRewardDone = true;
  chest.chestTreasure.reset();
  engine::Ref<UIChestRoom> self(this);
  if (bestTreasure) {
    chest.FillTreasure(bestTreasure->GetIcon(), 0);
    // The skin is the player's at once, unlocked and worn as any unlock of the shop.
    if (UIShop* shop = UIManager::GetModule<UIShop>()) {
      shop->BuyInstant(bestTreasure->GetName(), true, kUnlockType);
    } else {
      engine::Log("REWARDS: the chest room has no shop to unlock " + bestTreasure->GetName());
    }
    Later(this, kPrizeDelay + 0.4f, [self] {
      UIChestRoom* room = self.Get();
      if (!room || room->closing_) return;
      if (eu::CanvasGroup* popup = room->treasurePopupGroup.Get()) {
        popup->gameObject().SetActive(true);
        popup->SetAlpha(0);
        FadeGroup(*popup, 1.0f, 0.35f);
      }
      if (eu::RectTransform* card = room->treasurePopup.Get()) {
        card->transform().SetLocalScale(Vec3(0.0f));
        Real(tween::Scale(card->transform(), Vec3(1.0f), 0.45f)
                 .SetEase(tween::Ease::OutBack)
                 .SetTarget(&card->transform()));
      }
      if (engine::ParticleEffect* rays = room->popupRays.Get()) rays->Play();
      if (eu::Text* text = room->treasurePopupText.Get())
        if (room->bestTreasure) {
          std::string name = room->bestTreasure->GetName();
          std::transform(name.begin(), name.end(), name.begin(),
                         [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
          text->SetText(name);
        }
      Play("UI_exposed_gift_get");
      PlayHaptic(HapticPulse::Heavy);
    });
    return;
  }
  chest.FillTreasure(ui_internal::CoinIcon(), bestCoins);
  if (ICurrency* wallet = Currency()) wallet->AddMoneys(bestCoins, false, MoneyType::MainCurrency, 0);
  const int coins = bestCoins;
  engine::Ref<UIChest> from(&chest);
  Later(this, kPrizeDelay + 0.2f, [from, coins] {
    UIChest* c = from.Get();
    if (!c) return;
    if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>())
      if (eu::Text* text = c->goldText.Get()) moneys->FlyMoneys(*text, coins, MoneyType::MainCurrency);
    Play(kMoneySound);
    PlayHaptic(HapticPulse::Heavy);
  });
}

void UIChestRoom::SpendKey() {
  collectedKeys = std::max(0, collectedKeys - 1);
  if (static_cast<size_t>(collectedKeys) < keysIcons.size())
    if (eu::RectTransform* rect = keysIcons[static_cast<size_t>(collectedKeys)].Get();
        rect && rect->transform().childCount() > 0) {
      Transform& key = *rect->transform().GetChild(0);
      Real(tween::Scale(key, Vec3(0.0f), 0.25f).SetDelay(0.3f).SetTarget(&key));
    }
  // The bar's own keys are spent as they go (a game closed in the room keeps the rest); the
  // video's keys belong to the visit only.
  if (attempt == 0)
    if (UIKeys* bar = UIManager::GetModule<UIKeys>()) {
      bar->collectedKeys = std::min(bar->collectedKeys, collectedKeys);
      bar->SaveKeys();
    }
}

void UIChestRoom::ShowOptions() {
  if (!open_ || closing_ || optionsShown_) return;
  optionsShown_ = true;
  engine::Ref<UIChestRoom> self(this);
  if (attempt >= kVideoBatches) {
    Later(this, 1.7f, [self] {
      if (UIChestRoom* room = self.Get()) room->CloseChestRoom();
    });
    return;
  }
  if (UIPerfectButton* more = GetKeyAD.Get()) {
    Transform& t = more->transform();
    tween::Kill(&t);
    engine::Ref<UIPerfectButton> button(more);
    Real(tween::Scale(t, Vec3(1.0f), 0.5f)
             .SetEase(tween::Ease::OutBack)
             .SetTarget(&t)
             .OnComplete([self, button] {
               UIChestRoom* room = self.Get();
               if (!room || !room->optionsShown_ || room->closing_) return;
               if (UIPerfectButton* b = button.Get()) b->PlayAnimation(true);
             }));
  }
  if (eu::CanvasGroup* prompt = choseChestGroup.Get()) FadeGroup(*prompt, 0.0f, 0.35f);
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  noThanksTween = Later(this, 3.0f, [self] {
    UIChestRoom* room = self.Get();
    if (!room || !room->optionsShown_ || room->closing_) return;
    if (eu::Button* decline = room->noThanksButton.Get()) decline->interactable = true;
    if (eu::Text* label = room->noThanksText.Get()) FadeGraphic(*label, 0.5f, 1.0f);
  });
}

void UIChestRoom::AddKeys_Watch() {
  if (adAsked_ || !optionsShown_ || closing_ || attempt >= kVideoBatches) return;
  adAsked_ = true;
  engine::Ref<UIChestRoom> self(this);
  ShowRewarded(kPlacement, [self](bool success) {
    if (UIChestRoom* room = self.Get()) room->AddKeys_Callback(success);
  });
}

void UIChestRoom::AddKeys_Callback(bool success) {
  adAsked_ = false;
  // A video that failed or was closed early leaves the options as they are.
  if (!success || closing_ || !optionsShown_ || attempt >= kVideoBatches) return;
  optionsShown_ = false;
  noThanksTween.Kill();
  if (UIPerfectButton* more = GetKeyAD.Get()) {
    more->StopAnimation(true);
    tween::Kill(&more->transform());
    Real(tween::Scale(more->transform(), Vec3(0.0f), 0.35f).SetTarget(&more->transform()));
  }
  if (eu::CanvasGroup* prompt = choseChestGroup.Get()) {
    tween::Kill(prompt);
    FadeGroup(*prompt, 1.0f, 0.35f);
  }
  if (eu::Text* label = noThanksText.Get()) {
    tween::Kill(&label->gameObject());
    FadeGraphic(*label, 0.0f, 0.35f);
  }
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  Play(kShowKeysSound);
  ++attempt;
  collectedKeys = kKeysPerBatch;
  ShowKeys(0);
}

void UIChestRoom::CloseChestRoom() {
  eu::CanvasGroup* group = canvas.Get();
  if (!open_ || closing_ || !group) return;
  closing_ = true;
  ready = false;
  noThanksTween.Kill();
  EventsManager::SendEvent_gift(kGiftType,
                                bestRewardDone && bestTreasure ? bestTreasure->GetName() : "money", 0);
  if (UIKeys* bar = UIManager::GetModule<UIKeys>()) {
    bar->collectedKeys = std::clamp(collectedKeys, 0, UIKeys::kMaxKeys);
    bar->UpdateKeys(false);
    bar->SaveKeys();
  }
  onChestRoomClose.Raise();
  if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>()) moneys->Hide();
  if (UIPerfectButton* more = GetKeyAD.Get()) more->StopAnimation(true);
  for (const engine::Ref<UIChest>& chest : chests)
    if (UIChest* c = chest.Get()) c->HideChest();
  group->interactable = false;
  engine::Ref<UIChestRoom> self(this);
  FadeGroup(*group, 0.0f, 0.3f).SetDelay(0.1f).OnComplete([self] {
    UIChestRoom* room = self.Get();
    if (!room) return;
    room->open_ = false;
    if (eu::CanvasGroup* g = room->canvas.Get()) g->gameObject().SetActive(false);
  });
}

void UIChestRoom::ClosePopup() {
  eu::CanvasGroup* popup = treasurePopupGroup.Get();
  if (!popup || !popup->gameObject().activeSelf()) return;
  popup->interactable = false;
  engine::Ref<eu::CanvasGroup> ref(popup);
  FadeGroup(*popup, 0.0f, 0.35f).OnComplete([ref] {
    if (eu::CanvasGroup* p = ref.Get()) {
      p->gameObject().SetActive(false);
      p->interactable = true;
    }
  });
  if (eu::RectTransform* card = treasurePopup.Get())
    Real(tween::Scale(card->transform(), Vec3(0.0f), 0.35f).SetDelay(0.1f).SetTarget(&card->transform()));
}

bool UIChestRoom::Back() {
  if (!isShown()) return false;
  if (eu::CanvasGroup* popup = treasurePopupGroup.Get(); popup && popup->gameObject().activeSelf()) {
    ClosePopup();
    return true;
  }
  if (eu::Button* decline = noThanksButton.Get(); decline && decline->IsInteractable())
    decline->Press();
  return true;
}

namespace rewards_internal {

namespace {

using namespace ui_internal;    // NOLINT: the builders read best unqualified
using namespace shop_internal;  // NOLINT

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);
// Where the room's preview stage stands: far from the level and from the other screens' stages.
constexpr Vec3 kRoomStagePosition{0.0f, 20000.0f, 30000.0f};
// The chests' grid on the stage (world units between chests) and on the screen (canvas units).
constexpr float kStageSpacing = 1.45f;
constexpr float kViewSize = 980.0f;
constexpr float kCameraDistance = 10.5f;
constexpr float kFieldOfView = 28.0f;

// [SECTION] Models
struct ChestLook {
  std::shared_ptr<engine::Mesh> body, lid, band, lidBand, lock, gold;
  std::shared_ptr<engine::Material> wood, woodDark, metal, coins;
};

std::shared_ptr<engine::Material> Lit(const std::string& name, const Color& color, float smooth,
                                      Color emission = Color(0, 0, 0, 1)) {
  auto m = std::make_shared<engine::Material>(engine::ShaderType::Lit, name);
  m->SetMainColor(color);
  m->SetFloat("_Smoothness", smooth);
  m->SetColor("_EmissionColor", emission);
  return m;
}

// Made once per process and shared by every chest of every level.
const ChestLook& Look() {
  static const ChestLook look = [] {
    namespace p = engine::primitives;
    ChestLook l;
    l.body = p::RoundedBox(Vec3(1.0f, 0.56f, 0.7f), 0.07f, 3);
    l.lid = p::RoundedBox(Vec3(1.06f, 0.3f, 0.76f), 0.12f, 4);
    l.band = p::Box(Vec3(0.12f, 0.58f, 0.73f));
    l.lidBand = p::Box(Vec3(0.12f, 0.32f, 0.79f));
    l.lock = p::RoundedBox(Vec3(0.2f, 0.24f, 0.08f), 0.03f, 2);
    l.gold = p::Sphere(0.5f, 16, 10);
    l.wood = Lit("ChestWood", Hex(0xB8692F), 0.25f);
    l.woodDark = Lit("ChestLid", Hex(0xD27A36), 0.3f);
    l.metal = Lit("ChestGold", Hex(0xFFC531), 0.8f, Hex(0x3A2600));
    l.coins = Lit("ChestCoins", Hex(0xFFD75E), 0.7f, Hex(0x6A4A00));
    return l;
  }();
  return look;
}

GameObject& Part(const std::string& name, Transform* parent, const std::shared_ptr<engine::Mesh>& mesh,
                 const std::shared_ptr<engine::Material>& material, Vec3 at, Vec3 scale = Vec3(1.0f)) {
  GameObject& go = GameObject::Create(name, parent);
  go.transform().SetLocalPosition(at);
  go.transform().SetLocalScale(scale);
  go.AddComponent<engine::MeshFilter>().sharedMesh = mesh;
  auto& renderer = go.AddComponent<engine::MeshRenderer>();
  renderer.castShadows = false;
  renderer.SetSharedMaterial(material);
  return go;
}

// A treasure chest facing the camera (-z), its middle at the pivot; returns the lid's hinge.
Transform& BuildChestModel(Transform* pivot) {
  const ChestLook& l = Look();
  // Turned a little towards the camera, so the lid's top shows.
  GameObject& tilt = GameObject::Create("Tilt", pivot);
  tilt.transform().SetLocalEulerAngles(Vec3(-18, 0, 0));
  Transform* t = &tilt.transform();
  Part("Body", t, l.body, l.wood, Vec3(0, -0.2f, 0));
  Part("Coins", t, l.gold, l.coins, Vec3(0, 0.06f, 0), Vec3(0.86f, 0.2f, 0.56f));
  for (float x : {-0.3f, 0.3f}) Part("Band", t, l.band, l.metal, Vec3(x, -0.2f, 0));
  GameObject& hinge = GameObject::Create("Hinge", t);
  hinge.transform().SetLocalPosition(Vec3(0, 0.08f, 0.36f));
  Transform* h = &hinge.transform();
  Part("Lid", h, l.lid, l.woodDark, Vec3(0, 0.12f, -0.37f));
  for (float x : {-0.3f, 0.3f}) Part("LidBand", h, l.lidBand, l.metal, Vec3(x, 0.12f, -0.37f));
  Part("Lock", h, l.lock, l.metal, Vec3(0, -0.02f, -0.76f));
  return *h;
}

engine::ParticleEffect& Burst(const std::string& name, Transform* parent) {
  GameObject& go = GameObject::Create(name, parent);
  go.transform().SetLocalPosition(Vec3(0, 0.2f, -0.6f));
  auto& fx = go.AddComponent<engine::ParticleEffect>();
  fx.playOnAwake = false;
  fx.useUnscaledTime = true;
  fx.looping = false;
  fx.duration = 1.0f;
  fx.rateOverTime = 0;
  fx.shape = engine::EmitShape::Sphere;
  fx.shapeRadius = 0.15f;
  fx.startSpeed = Vec2(1.6f, 3.4f);
  fx.startLifetime = Vec2(0.5f, 0.9f);
  fx.startSize = Vec2(0.09f, 0.2f);
  fx.SetStartColorRange(palette::kGold, palette::kWhite);
  fx.colorOverLifetime = true;
  fx.endColor = Color(1, 1, 1, 0);
  fx.maxParticles = 50;
  fx.AddBurst({.time = 0, .count = 40});
  auto& look = go.AddComponent<engine::ParticleRenderer>();
  look.castShadows = false;
  // Glowing sparks: the soft round spot, added over the chest.
  auto material = std::make_shared<engine::Material>(*look.MakeDefaultMaterial());
  material->name = "ChestSparks";
  material->renderMode = engine::RenderMode::Additive;
  material->SetColor("_TintColor", Color(1, 1, 1, 1));
  look.SetSharedMaterial(std::move(material));
  return fx;
}

// [SECTION] Building
UIChestRoom& BuildChestRoom(Transform* canvasRoot) {
  auto& room = MakeScreen<UIChestRoom>("UIChestRoom", canvasRoot);
  room.chestRoomGroup = room.canvas;
  Transform* c = ContentOf(room);
  engine::Ref<UIChestRoom> self(&room);
  AddImage(Stretched("Shade", c), Gradient(Hex(0x3B2A7A, 0.97f), Hex(0x140F26, 0.97f)),
           palette::kWhite);

  // The title and the visit's best prize.
  GameObject& header = Element("Header", c, kTop, Vec2(0, -300), Vec2(700, 140));
  AddImage(Stretched("Shadow", &header.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &header.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& title = Label("Title", &header.transform(), "CHEST ROOM", kCenter, Vec2(0, 4),
                          Vec2(640, 140), 70, palette::kWhite);
  SetRibbonTitle(title, "CHEST ROOM");

  eu::Image& bestPanel = Panel("BestPrize", c, kTop, Vec2(0, -520), Vec2(560, 200), Hex(0x140F26, 0.55f));
  bestPanel.raycastTarget = false;
  Label("BestLabel", &bestPanel.transform(), "BEST PRIZE", Vec2(0, 0.5f), Vec2(150, 0), Vec2(260, 80),
        44, palette::kGold);
  eu::Image& bestIcon = ImageAt("BestTreasureIcon", &bestPanel.transform(), Vec2(1, 0.5f),
                                Vec2(-130, 0), Vec2(170), CoinIcon(), palette::kWhite);
  bestIcon.preserveAspect = true;
  bestIcon.raycastTarget = false;
  room.bestTreasureIcon = &bestIcon;
  eu::Image& rubies = ImageAt("BestRubies", &bestPanel.transform(), Vec2(1, 0.5f), Vec2(-190, 0),
                              Vec2(110), CoinIcon(), palette::kWhite);
  rubies.raycastTarget = false;
  Label("Amount", &rubies.transform(), std::to_string(UIChestRoom::kBestCoins), Vec2(1, 0.5f),
        Vec2(75, 0), Vec2(150, 80), 50, palette::kWhite);
  room.bestRubies = &rubies;

  // The chests: one preview stage for all nine, and over each the touch and the prize.
  PreviewStageDef def;
  def.name = "ChestRoomPreview";
  def.position = kRoomStagePosition;
  def.textureSize = 768;
  def.fieldOfView = kFieldOfView;
  def.cameraDistance = kCameraDistance;
  def.cameraHeight = 0;
  def.owner = &room.gameObject();
  PreviewStage stage = BuildPreviewStage(def, c, kCenter, Vec2(0, -60), Vec2(kViewSize));
  room.previewCamera = stage.camera;
  room.previewImage = stage.image;
  GameObject& grid = Element("ChestsGrid", c, kCenter, Vec2(0, -60), Vec2(kViewSize));
  room.chestsGrid = &RectOf(grid);
  // Canvas units per stage unit, at the chests' depth.
  const float seen = 2.0f * kCameraDistance * std::tan(glm::radians(kFieldOfView * 0.5f));
  const float toCanvas = kViewSize / seen;
  for (int i = 0; i < UIChestRoom::kChests; ++i) {
    const int col = i % 3, row = i / 3;
    const Vec3 at(kStageSpacing * static_cast<float>(col - 1),
                  kStageSpacing * static_cast<float>(1 - row) - 0.1f, 0);
    GameObject& pivot = GameObject::Create("Chest" + std::to_string(i), stage.holder);
    pivot.transform().SetLocalPosition(at);
    Transform& lid = BuildChestModel(&pivot.transform());

    GameObject& cell = Element("Chest" + std::to_string(i), &grid.transform(), kCenter,
                               Vec2(at.x, at.y) * toCanvas, Vec2(kStageSpacing * toCanvas - 12));
    auto& chest = cell.AddComponent<UIChest>();
    chest.chestRoom = &room;
    chest.chestPivot = &pivot.transform();
    chest.chestLid = &lid;
    chest.openEffect = &Burst("OpenEffect", &pivot.transform());
    eu::Image& glow = ImageAt("Hightlight", &cell.transform(), kCenter, Vec2(0), Vec2(300),
                              SoftRing(), Hex(0xFFE07A, 1.0f));
    glow.raycastTarget = false;
    glow.SetAlpha(0);
    chest.hightlight = &glow;
    // The touch: an invisible face over the chest.
    eu::Image& face = AddImage(Stretched("Touch", &cell.transform()), nullptr, Color(1, 1, 1, 0));
    face.raycastTarget = true;
    auto& touch = face.gameObject().AddComponent<eu::Button>();
    touch.transition = eu::Transition::None;
    engine::Ref<UIChest> ref(&chest);
    touch.onClick.Add(engine::Callback<>(&chest, [ref] {
      if (UIChest* ch = ref.Get()) ch->OpenChest();
    }));
    chest.button = &touch;
    GameObject& item = Stretched("ItemUI", &cell.transform());
    auto& itemGroup = item.AddComponent<eu::CanvasGroup>();
    itemGroup.blocksRaycasts = false;
    itemGroup.SetAlpha(0);
    chest.itemUI = &itemGroup;
    eu::Image& gold = ImageAt("GoldIcon", &item.transform(), kCenter, Vec2(0), Vec2(120), CoinIcon(),
                              palette::kWhite);
    gold.raycastTarget = false;
    chest.goldIcon = &gold;
    chest.goldText = &ShadowLabel("GoldText", &item.transform(), "0", kCenter, Vec2(0, -100),
                                  Vec2(300, 80), 62, palette::kWhite);
    room.chests.emplace_back(&chest);
  }
  SetLayerRecursively(*stage.root, engine::Layers::kUI);

  // The prompt, the keys, the offer of more and the way out.
  GameObject& prompt = Element("ChoseChest", c, kBottom, Vec2(0, 470), Vec2(900, 90));
  room.choseChestGroup = &prompt.AddComponent<eu::CanvasGroup>();
  room.choseChestGroup->blocksRaycasts = false;
  ShadowLabel("Text", &prompt.transform(), "CHOOSE A CHEST", kCenter, Vec2(0), Vec2(900, 90), 60,
              palette::kWhite);
  for (int i = 0; i < UIChestRoom::kKeysPerBatch; ++i) {
    eu::Image& slot = ImageAt("KeySlot" + std::to_string(i), c, kBottom,
                              Vec2(-150.0f + 150.0f * static_cast<float>(i), 350), Vec2(130), Disc(),
                              Hex(0x140F26, 0.6f));
    slot.raycastTarget = false;
    ImageAt("Key", &slot.transform(), kCenter, Vec2(0), Vec2(110), KeyIcon(), palette::kWhite)
        .raycastTarget = false;
    room.keysIcons.emplace_back(slot.rectTransform());
  }
  ButtonParts more = MakeButton("GetKeyAD", c, "+3 KEYS", kBottom, Vec2(0, 350), Vec2(560, 160),
                                palette::kOrange, 64);
  ImageAt("Video", &more.face->transform(), Vec2(0, 0.5f), Vec2(85, 2), Vec2(90), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  more.label->rectTransform()->SetAnchoredPosition(Vec2(40, 2));
  more.button->onClick.Add(engine::Callback<>(&room, [self] {
    if (UIChestRoom* r = self.Get()) r->AddKeys_Watch();
  }));
  room.GetKeyAD = &AddPerfectButton(more);
  room.GetKeyAD->playOnAwake = false;
  more.root->transform().SetLocalScale(Vec3(0.0f));
  eu::Text& decline = Label("NoThanks", c, "NO THANKS", kBottom, Vec2(0, 190), Vec2(480, 100), 50,
                            Color(1, 1, 1, 0));
  decline.raycastTarget = true;
  auto& declineButton = decline.gameObject().AddComponent<eu::Button>();
  declineButton.transition = eu::Transition::None;
  declineButton.interactable = false;
  declineButton.onClick.Add(engine::Callback<>(&room, [self] {
    if (UIChestRoom* r = self.Get()) r->CloseChestRoom();
  }));
  room.noThanksText = &decline;
  room.noThanksButton = &declineButton;

  // The prize card of a won skin.
  GameObject& popup = Stretched("TreasurePopup", c);
  room.treasurePopupGroup = &popup.AddComponent<eu::CanvasGroup>();
  AddImage(Stretched("Shade", &popup.transform()), nullptr, Hex(0x140F26, 0.7f));
  eu::Image& card = Panel("Card", &popup.transform(), kCenter, Vec2(0, 40), Vec2(760, 900),
                          palette::kPanel);
  room.treasurePopup = card.rectTransform();
  Label("Title", &card.transform(), "NEW SKIN!", kTop, Vec2(0, -110), Vec2(700, 120), 84,
        palette::kPurple);
  eu::Image& prize = ImageAt("Icon", &card.transform(), kCenter, Vec2(0, 40), Vec2(420), CoinIcon(),
                             palette::kWhite);
  prize.preserveAspect = true;
  prize.raycastTarget = false;
  room.treasurePopupIcon = &prize;
  room.treasurePopupText = &Label("Name", &card.transform(), "", kBottom, Vec2(0, 250),
                                  Vec2(700, 80), 52, palette::kInk);
  ButtonParts claim = MakeButton("Claim", &card.transform(), "GREAT!", kBottom, Vec2(0, 110),
                                 Vec2(440, 140), palette::kPlay, 64);
  claim.button->onClick.Add(engine::Callback<>(&room, [self] {
    if (UIChestRoom* r = self.Get()) r->ClosePopup();
  }));
  popup.SetActive(false);

  room.chestTreasures = {
      {"Coins", CoinIcon(), 50},  {"Coins", CoinIcon(), 75},  {"Coins", CoinIcon(), 100},
      {"Coins", CoinIcon(), 150}, {"Coins", CoinIcon(), 200}, {"Coins", CoinIcon(), 250},
  };
  return room;
}

void AddChestRoom(engine::Scene& scene) {
  if (scene.Find("UIChestRoom")) return;  // installed twice
  engine::GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no chest room");
    return;
  }
  UIChestRoom& room = BuildChestRoom(&canvas->transform());
  // The currency counters stay over the room.
  manager->AddModule(room, manager->GetModuleDirect<UIMoneys>());
}

bool RoomApplies() {
  const User* user = User::instance.Get();
  const GameManager* game = GameManager::instance.Get();
  const UIKeys* keys = UIManager::GetModule<UIKeys>();
  // A full bar also opens it when an earlier visit was cut short (the game closed in the room).
  return user && user->gameWinned() && !(game && game->botWinned) && keys &&
         keys->collectedKeys >= UIKeys::kMaxKeys && UIManager::GetModule<UIChestRoom>();
}

void OpenRoom(std::function<void()> onClosed) {
  UIChestRoom* room = UIManager::GetModule<UIChestRoom>();
  if (!room) {
    if (onClosed) onClosed();
    return;
  }
  if (onClosed) {
    auto pending = std::make_shared<std::function<void()>>(std::move(onClosed));
    room->onChestRoomClose.Add(engine::Callback<>(room, [pending] {
      if (!*pending) return;
      std::function<void()> close = std::move(*pending);
      *pending = nullptr;
      close();
    }));
  }
  const UIKeys* keys = UIManager::GetModule<UIKeys>();
  room->OpenChestRoom(UIChestRoom::PickBestTreasure(),
                      keys ? std::min(keys->collectedKeys, UIChestRoom::kKeysPerBatch)
                           : UIChestRoom::kKeysPerBatch);
}

}  // namespace

void InstallChestRoom() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddChestRoom(scene);
  };
  std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  if (std::none_of(steps.begin(), steps.end(),
                   [](const AfterLevelStep& s) { return s.name == "chestRoom"; }))
    steps.push_back({"chestRoom", RoomApplies, OpenRoom});
}

void ResetChestRoomStatics() {}

}  // namespace rewards_internal

}  // namespace tiptoe
