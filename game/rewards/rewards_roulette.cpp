// The roulette: a lucky box under a pulsing "TAP TO OPEN"; the tap shakes it, a flash fills the
// screen and a strip of prize icons scrolls past a window, stopping on the prize drawn at set-up.
//
// [SECTION] Index
//   Helpers ........ real-time tweens
//   Content ........ the prizes from "Rewards/Roulette"
//   UIRoulette ..... the draw, the strip, the burst and the scroll, the card, the grant
//   Building ....... the box picture, the strip and its window, the card
//   InstallRoulette  the screen in every game scene and its step after every tenth stage
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/time/time.h"
#include "game/core/content_internal.h"
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::Color;
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;
using HC::Core::StageManager;
using HC::Core::User;

constexpr const char* kStepName = "roulette";
constexpr int kSlots = 5;
constexpr float kDeclineDelay = 2.0f;

// [SECTION] Helpers
using rewards_internal::Real;

using rewards_internal::FadeGroup;
using rewards_internal::FadeGraphic;

std::vector<std::string_view> SplitNames(std::string_view text) {
  std::vector<std::string_view> out;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

// [SECTION] Content
using namespace content_internal;  // NOLINT: the readers read best unqualified

constexpr const char* kContentName = "Rewards/Roulette";

std::vector<Treasure> ShippedTreasures() {
  auto make = [](const char* name, const char* description, float chance, Vec2 count,
                 uint32_t rays) {
    Treasure t;
    t.name = name;
    t.description = description;
    t.chance = chance;
    t.count = count;
    t.raysColor = ui_internal::Hex(rays);
    return t;
  };
  return {make(UIRoulette::kCoinsPrize, "", 4, Vec2(150, 401), 0xFFC531),
          make(UIRoulette::kGemsPrize, "", 2, Vec2(10, 31), 0x38B6FF),
          make("golden", "A GOLDEN GLOVE", 1, Vec2(0), 0xFF8A2B),
          make("crown", "A CROWN TO WEAR", 1, Vec2(0), 0x7257F2),
          make("diamond", "A SHINING DIAMOND", 1, Vec2(0), 0xE05CC8)};
}

}  // namespace

std::vector<Treasure> LoadRouletteTreasures() {
  std::vector<Treasure> out;
  Problems p("REWARDS", std::string(kContentName) + ".json");
  if (!FileExists(kContentName)) {
    engine::Log("REWARDS: " + p.file() + " is missing; the roulette has its shipped prizes");
    return ShippedTreasures();
  }
  if (std::optional<json> doc = LoadFile(kContentName, p)) {
    ReadObject(*doc, "", p,
               {{"treasures", [&](const json& v, const std::string& path) {
                   if (!v.is_array()) {
                     p.Add(path, Got("an array", v));
                     return;
                   }
                   for (size_t i = 0; i < v.size(); ++i) {
                     Treasure t;
                     const std::string at = Indexed(path, i);
                     bool bad = false;
                     ReadObject(
                         v[i], at, p,
                         {{"name",
                           [&](const json& x, const std::string& q) {
                             bad |= !ReadString(x, q, p, t.name);
                           },
                           true},
                          {"description",
                           [&](const json& x, const std::string& q) {
                             ReadString(x, q, p, t.description);
                           }},
                          {"chance",
                           [&](const json& x, const std::string& q) {
                             bad |= !ReadFloat(x, q, p, t.chance);
                           }},
                          {"count",
                           [&](const json& x, const std::string& q) {
                             if (!x.is_array() || x.size() != 2) {
                               p.Add(q, Got("[from, to]", x));
                               bad = true;
                               return;
                             }
                             bad |= !ReadFloat(x[0], Indexed(q, 0), p, t.count.x);
                             bad |= !ReadFloat(x[1], Indexed(q, 1), p, t.count.y);
                           }},
                          {"raysColor", [&](const json& x, const std::string& q) {
                             ReadColor(x, q, p, t.raysColor);
                           }}});
                     if (!bad && t.name.empty()) {
                       p.Add(Join(at, "name"), "is empty");
                       bad = true;
                     }
                     if (!bad) out.push_back(std::move(t));
                   }
                 },
                 true}});
  }
  if (out.empty()) {
    engine::Log("REWARDS: " + p.file() + " gives no prize; the roulette has its shipped prizes");
    return ShippedTreasures();
  }
  return out;
}

// [SECTION] UIRoulette
std::vector<Treasure> UIRoulette::Candidates(const std::vector<Treasure>& treasures,
                                             std::string_view banned) {
  const std::vector<std::string_view> bans = SplitNames(banned);
  std::vector<Treasure> out;
  for (const Treasure& t : treasures) {
    if (std::find(bans.begin(), bans.end(), t.name) != bans.end()) continue;
    if (!std::isfinite(t.chance)) continue;
    const float copies = std::min(std::ceil(t.chance), 10000.0f);
    for (int j = 0; j < copies; ++j) out.push_back(t);
  }
  return out;
}

std::string UIRoulette::BannedNow(const std::vector<Treasure>& treasures) {
  std::string out;
  const UIShop* shop = UIManager::GetModule<UIShop>();
  for (const Treasure& t : treasures) {
    if (t.name == kCoinsPrize || t.name == kGemsPrize) continue;
    const UIShopSlot* slot = shop ? shop->GetItemSlot(t.name) : nullptr;
    if (slot && slot->item && !slot->item->unlocked) continue;
    if (!slot || !slot->item)
      engine::Log("REWARDS: the roulette's prize \"" + t.name + "\" is no skin of the shop; banned");
    out += (out.empty() ? "" : ",") + t.name;
  }
  return out;
}

ICurrency* UIRoulette::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

std::shared_ptr<eu::Sprite> UIRoulette::IconOf(const Treasure& t) const {
  if (t.icon) return t.icon;
  if (t.name == kCoinsPrize) return ui_internal::CoinIcon();
  if (t.name == kGemsPrize) return ui_internal::GemIcon();
  if (const UIShop* shop = UIManager::GetModule<UIShop>())
    if (UIShopSlot* slot = shop->GetItemSlot(t.name); slot && slot->item) return slot->item->GetIcon();
  return ui_internal::HandIcon();
}

void UIRoulette::Layout() {
  eu::RectTransform* strip = Roulette.Get();
  if (!strip) return;
  const int n = static_cast<int>(slots.size());
  const float height = strip->sizeDelta().y;
  // Slot i (top to bottom) has its middle at 140 * (2 - i) from the window's middle: three rows
  // show, and one waits above them so that the top row is never empty while the strip moves
  // down. The strip hangs from the window's top, 420 high, the slots anchored at its bottom.
  slotHome_.clear();
  for (int i = 0; i < n; ++i) {
    const Vec2 at(0, kSlotStep * static_cast<float>(2 - i) - kSlotStep * 1.5f + height);
    slotHome_.push_back(at);
    if (eu::Image* slot = slots[static_cast<size_t>(i)].Get()) {
      slot->rectTransform()->SetAnchoredPosition(at);
      slot->gameObject().SetName("Slot");
    }
  }
}

bool UIRoulette::Initialize() {
  if (slots.empty()) {
    engine::Log("REWARDS: the roulette has no slots");
    return false;
  }
  eu::RectTransform* strip = Roulette.Get();
  if (strip) strip->SetSizeDelta(Vec2(kStripWidth, stripHeight));
  Layout();
  lastSpin = strip ? strip->sizeDelta().y : 0;
  lastItem = 0;
  for (size_t i = 0; i < slots.size() && i < treasures.size(); ++i)
    if (eu::Image* slot = slots[i].Get(); slot && slot->transform().childCount() > 0)
      if (auto* icon = slot->transform().GetChild(0)->gameObject().GetComponent<eu::Image>())
        icon->SetSprite(IconOf(treasures[i]));
  if (!SetRandom()) return false;
  if (eu::Image* icon = treasureIcon.Get()) icon->SetSprite(IconOf(*treasureWin));
  return true;
}

bool UIRoulette::SetRandom() {
  treasuresForLoot = Candidates(treasures, bannedTreasures);
  treasureWin.reset();
  treasureValue = 0;
  if (treasuresForLoot.empty()) return false;
  HC::Core::Extensions::Shuffle(treasuresForLoot, false);
  treasureWin = treasuresForLoot.front();
  const int from = static_cast<int>(treasureWin->count.x);
  const int to = static_cast<int>(treasureWin->count.y);
  treasureValue = to > from ? engine::Random::Range(from, to) : std::max(from, 0);
  // The slot that reaches the window's middle (slot 2's place) after the configured steps.
  const int n = static_cast<int>(slots.size());
  winSlot_ = ((2 - spinElements) % n + n) % n;
  for (int i = 0; i < n; ++i) {
    eu::Image* slot = slots[static_cast<size_t>(i)].Get();
    if (!slot || slot->transform().childCount() == 0) continue;
    auto* icon = slot->transform().GetChild(0)->gameObject().GetComponent<eu::Image>();
    if (i == winSlot_) {
      slot->gameObject().SetName(kWinSlot);
      if (icon) icon->SetSprite(IconOf(*treasureWin));
    } else if (icon && static_cast<size_t>(i) < treasures.size() &&
               treasures[static_cast<size_t>(i)].name == treasureWin->name) {
      // The drawn prize is seen only on the win slot.
      icon->SetSprite(IconOf(treasures[(static_cast<size_t>(i) + 1) % treasures.size()]));
    }
  }
  return true;
}

void UIRoulette::Show() {
  if (started_) return;
  eu::CanvasGroup* group = canvas.Get();
  if (!group) {
    engine::Log("REWARDS: the roulette has no screen to show");
    onRouletteClose.Raise();
    return;
  }
  closing_ = spinning_ = cardShown_ = granted_ = false;
  paidCoins_ = paidGems_ = 0;
  paidSkin_.clear();
  const std::string owned = BannedNow(treasures);
  if (!configuredBans_) {
    configuredBans_ = true;
    configuredBanned_ = bannedTreasures;
  }
  bannedTreasures = configuredBanned_ + (owned.empty() ? "" : "," + owned);
  if (!Initialize()) {
    engine::Log("REWARDS: the roulette has no prize to draw; it does not start");
    onRouletteClose.Raise();
    return;
  }
  started_ = true;
  fade_.Kill();
  tween::Kill(group);
  group->gameObject().SetActive(true);
  group->interactable = true;
  group->SetAlpha(0);
  FadeGroup(*group, 1.0f, kFadeSeconds);
  window = RouletteWindow::LuckyBox;
  ActivateWindow();
  Spin(spinTime, spinElements);
}

void UIRoulette::Spin(float time, int elements) {
  eu::RectTransform* tap = tapToOpen.Get();
  if (tap) {
    tween::Kill(&tap->transform());
    tap->transform().SetLocalScale(Vec3(1.0f));
    Real(tween::Scale(tap->transform(), Vec3(1.1f), 0.5f)
             .SetEase(tween::Ease::InOutSine)
             .SetLoops(-1, tween::LoopType::Yoyo));
  }
  if (eu::Text* text = tapText.Get()) {
    tween::Kill(&text->gameObject());
    text->SetAlpha(1);
  }
  if (eu::Button* button = tapButton.Get()) {
    button->interactable = true;
    button->onClick.Clear();
    engine::Ref<UIRoulette> self(this);
    button->onClick.Add(engine::Callback<>(this, [self, time, elements] {
      UIRoulette* r = self.Get();
      if (!r || r->spinning_ || r->closing_) return;
      if (eu::Button* b = r->tapButton.Get()) b->interactable = false;
      if (eu::Text* text = r->tapText.Get()) FadeGraphic(*text, 0.0f, 0.5f);
      r->SpinRoulete(time, elements);
    }));
  }
  if (eu::Button* decline = declineButton.Get()) decline->interactable = false;
  if (eu::Text* label = declineText.Get()) {
    tween::Kill(&label->gameObject());
    label->SetAlpha(0);
    engine::Ref<UIRoulette> self(this);
    FadeGraphic(*label, 0.8f, 0.4f).SetDelay(kDeclineDelay).OnComplete(tween::Action(this, [self] {
      UIRoulette* r = self.Get();
      if (!r || r->spinning_ || r->closing_) return;
      if (eu::Button* d = r->declineButton.Get()) d->interactable = true;
    }));
  }
}

void UIRoulette::SpinRoulete(float time, int elements) {
  if (spinning_ || closing_ || !treasureWin) return;
  spinning_ = true;
  if (eu::Button* decline = declineButton.Get()) decline->interactable = false;
  if (eu::Text* label = declineText.Get()) {
    tween::Kill(&label->gameObject());
    FadeGraphic(*label, 0.0f, 0.2f);
  }
  engine::Ref<UIRoulette> self(this);
  if (eu::Image* f = flash.Get()) {
    Transform& t = f->transform();
    tween::Kill(&t);
    t.SetLocalScale(Vec3(0.0f));
    f->SetAlpha(1);
    Real(tween::Scale(t, Vec3(8.0f), 1.0f).SetEase(tween::Ease::OutSine).SetDelay(1.0f));
    Real(tween::RotateBy(t, Vec3(0, 0, 25), 0.5f).SetDelay(1.0f));
  }
  tween::DelayedCall(1.2f, tween::Action(this, [self] {
                       UIRoulette* r = self.Get();
                       if (!r || r->closing_) return;
                       if (GameObject* box = r->luckyBoxGroup.Get()) box->SetActive(false);
                       if (GameObject* strip = r->rouleteGroup.Get()) strip->SetActive(true);
                       if (eu::Image* f = r->flash.Get()) FadeGraphic(*f, 0.0f, 0.5f);
                     }),
                     true);
  if (Transform* box = luckyBox3D.Get())
    Real(tween::ShakePosition(*box, 2.0f, Vec3(10, 10, 0), 15, 70, false)
             .SetEase(tween::Ease::InOutSine));
  if (eu::RectTransform* strip = Roulette.Get()) {
    lastSpin = strip->sizeDelta().y;
    engine::Ref<eu::RectTransform> ref(strip);
    const Vec2 end(kStripWidth, strip->sizeDelta().y + static_cast<float>(elements) * kSlotStep);
    Real(tween::To([ref] { return ref ? ref->sizeDelta() : Vec2(0.0f); },
                   [ref](const Vec2& v) {
                     if (ref) ref->SetSizeDelta(v);
                   },
                   end, std::max(time, 0.01f))
             .SetEase(spinCurve)
             .SetDelay(0.5f)
             .SetTarget(&strip->gameObject())
             .OnComplete(tween::Action(this, [self] {
               UIRoulette* r = self.Get();
               if (!r) return;
               // Every slot step the scroll made is taken, so the strip stands as laid out.
               for (int guard = 0; guard < 100000 && r->StepDue(); ++guard) r->ElementsMovement();
               r->ShowTreasure();
             })));
  } else {
    ShowTreasure();
  }
}

bool UIRoulette::StepDue() const {
  const eu::RectTransform* strip = Roulette.Get();
  // A hair under a slot, so that a scroll ending exactly on a step takes it.
  return strip && strip->sizeDelta().y - lastSpin > kSlotStep - 0.01f;
}

void UIRoulette::ElementsMovement() {
  if (!StepDue() || slots.size() < 2) return;
  eu::Image* last = slots.back().Get();
  eu::Image* first = slots.front().Get();
  if (!last || !first) return;
  const Vec2 top = first->rectTransform()->anchoredPosition();
  eu::RectTransform* rect = last->rectTransform();
  rect->SetAnchoredPosition(Vec2(rect->anchoredPosition().x, top.y + kSlotStep));
  engine::Ref<eu::Image> moved = slots.back();
  slots.pop_back();
  slots.insert(slots.begin(), moved);
  if (last->gameObject().name() != kWinSlot && !treasures.empty() && treasureWin) {
    size_t item = static_cast<size_t>(std::clamp(lastItem, 0, static_cast<int>(treasures.size()) - 1));
    if (treasures[item].name == treasureWin->name) item = (item + 1) % treasures.size();
    if (last->transform().childCount() > 0)
      if (auto* icon = last->transform().GetChild(0)->gameObject().GetComponent<eu::Image>())
        icon->SetSprite(IconOf(treasures[item]));
    lastItem = static_cast<int>((static_cast<size_t>(lastItem) + 1) % treasures.size());
  }
  lastSpin += kSlotStep;
  PlayHaptic(HapticPulse::Light);
}

// Per frame rather than per physics step: the roulette follows a finish and runs on real time.
void UIRoulette::Update() {
  if (spinning_ && !cardShown_) ElementsMovement();
}

void UIRoulette::ShowTreasure() {
  if (cardShown_ || !treasureWin) return;
  cardShown_ = true;
  const Treasure& t = *treasureWin;
  eu::CanvasGroup* card = treasureFrame.Get();
  if (card) {
    tween::Kill(card);
    card->gameObject().SetActive(true);
    card->SetAlpha(0);
    FadeGroup(*card, 1.0f, 0.4f).SetEase(tween::Ease::OutSine);
  }
  if (eu::CanvasGroup* w = Wheel.Get()) {
    tween::Kill(w);
    engine::Ref<eu::CanvasGroup> ref(w);
    FadeGroup(*w, 0.0f, 0.6f).SetEase(tween::Ease::InSine).OnComplete(tween::Action(this, [ref] {
      if (ref) ref->gameObject().SetActive(false);
    }));
  }
  if (eu::Text* name = treasureName.Get()) name->SetText(t.name);
  const bool amount = t.description.empty();
  if (eu::Text* text = treasureDescription.Get()) {
    text->gameObject().SetActive(!amount);
    text->SetText(t.description);
  }
  if (eu::Text* value = treasureAmount.Get()) {
    value->gameObject().SetActive(amount);
    value->SetText(std::to_string(treasureValue));
  }
  if (eu::Image* coin = amountCoin.Get()) coin->gameObject().SetActive(amount && t.name == kCoinsPrize);
  if (eu::Image* gem = amountGem.Get()) gem->gameObject().SetActive(amount && t.name == kGemsPrize);
  if (eu::Image* bg = treasureBackground.Get(); bg && t.backgroundImage) bg->SetSprite(t.backgroundImage);
  if (eu::Image* icon = treasureIcon.Get()) icon->SetSprite(IconOf(t));
  PlayHaptic(HapticPulse::Medium);
  const float to[4] = {1.3f, 1.0f, 1.0f, 1.0f};
  const float seconds[4] = {0.45f, 0.4f, 0.4f, 0.4f};
  const float delays[4] = {0.3f, 0.4f, 0.5f, 2.0f};
  for (size_t i = 0; i < treasureElements.size(); ++i) {
    eu::RectTransform* part = treasureElements[i].Get();
    if (!part) continue;
    tween::Kill(&part->transform());
    part->transform().SetLocalScale(Vec3(0.0f));
    Real(tween::Scale(part->transform(), Vec3(to[i]), seconds[i])
             .SetEase(tween::Ease::OutBack)
             .SetDelay(delays[i]));
  }
  if (eu::Image* rays = treasureEffect.Get()) {
    Color c = t.raysColor;
    c.a = 0;
    rays->SetColor(c);
    FadeGraphic(*rays, 1.0f, 0.25f);
    tween::Kill(&rays->transform());
    Real(tween::RotateBy(rays->transform(), Vec3(0, 0, 180), 3.0f)
             .SetEase(tween::Ease::Linear)
             .SetLoops(-1, tween::LoopType::Incremental));
  }
  if (eu::Button* claim = claimButton.Get()) claim->interactable = true;
}

void UIRoulette::GiveTreasure() {
  if (!cardShown_ || granted_ || closing_ || !treasureWin) return;
  granted_ = true;
  if (eu::Button* claim = claimButton.Get()) claim->interactable = false;
  onDrop.Raise(treasureWin->name);
  Hide();
}

void UIRoulette::Grant(const std::string& prizeName) {
  if (prizeName == kCoinsPrize || prizeName == kGemsPrize) {
    const bool coins = prizeName == kCoinsPrize;
    const MoneyType type = coins ? MoneyType::MainCurrency : MoneyType::SecondoryCurrency;
    if (treasureValue <= 0) return;
    if (ICurrency* wallet = Currency()) {
      wallet->AddMoneys(treasureValue, false, type, 0);
      (coins ? paidCoins_ : paidGems_) += treasureValue;
      if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>())
        moneys->UpdateMoneyText(true, type, 1.0f, -1);
    } else {
      engine::Log("REWARDS: the roulette has no wallet to pay its prize into");
    }
    return;
  }
  UIShop* shop = UIManager::GetModule<UIShop>();
  if (!shop || !shop->GetItemSlot(prizeName)) {
    engine::Log("REWARDS: the roulette has no shop skin \"" + prizeName + "\" to unlock");
    return;
  }
  shop->BuyInstant(prizeName, true, kUnlockType);
  paidSkin_ = prizeName;
}

void UIRoulette::ActivateWindow() {
  const auto shown = [](auto* o, bool on) {
    if (o) o->SetActive(on);
  };
  auto partScale = [this](float s) {
    for (size_t i : {size_t{1}, size_t{2}})
      if (eu::RectTransform* part = treasureElements[i].Get())
        part->transform().SetLocalScale(Vec3(s));
  };
  GameObject* strip = rouleteGroup.Get();
  GameObject* box = luckyBoxGroup.Get();
  GameObject* wheelWindow = Wheel ? &Wheel->gameObject() : nullptr;
  GameObject* card = treasureFrame ? &treasureFrame->gameObject() : nullptr;
  switch (window) {
    case RouletteWindow::Ready:
    case RouletteWindow::LuckyBox:
      shown(strip, false);
      shown(card, false);
      shown(box, true);
      shown(wheelWindow, true);
      partScale(0);
      if (Wheel) Wheel->SetAlpha(1);
      if (eu::Image* f = flash.Get()) f->transform().SetLocalScale(Vec3(0.0f));
      if (luckyBox3D) luckyBox3D->SetLocalPosition(Vec3(0.0f));
      break;
    case RouletteWindow::Roulette:
      shown(strip, true);
      shown(wheelWindow, true);
      shown(box, false);
      shown(card, false);
      partScale(0);
      break;
    case RouletteWindow::Treasure:
      shown(strip, true);
      shown(card, true);
      shown(box, false);
      shown(wheelWindow, false);
      partScale(1);
      if (treasureFrame) treasureFrame->SetAlpha(1);
      break;
  }
}

void UIRoulette::Hide() {
  eu::CanvasGroup* group = canvas.Get();
  if (!started_ || closing_) return;
  closing_ = true;
  if (eu::RectTransform* tap = tapToOpen.Get()) tween::Kill(&tap->transform());
  if (!group) {
    started_ = false;
    onRouletteClose.Raise();
    return;
  }
  group->interactable = false;
  engine::Ref<UIRoulette> self(this);
  FadeGroup(*group, 0.0f, kFadeSeconds).OnComplete(tween::Action(this, [self] {
    UIRoulette* r = self.Get();
    if (!r) return;
    if (eu::Image* rays = r->treasureEffect.Get()) tween::Kill(&rays->transform());
    if (eu::CanvasGroup* g = r->canvas.Get()) g->gameObject().SetActive(false);
    r->started_ = r->spinning_ = r->cardShown_ = false;
    r->onRouletteClose.Raise();
  }));
}

bool UIRoulette::Back() {
  if (!isShown()) return false;
  if (eu::Button* decline = declineButton.Get(); decline && decline->IsInteractable()) decline->Press();
  return true;
}

void UIRoulette::OnDestroy() {
  if (eu::RectTransform* tap = tapToOpen.Get()) tween::Kill(&tap->transform());
  if (eu::Image* rays = treasureEffect.Get()) tween::Kill(&rays->transform());
  if (eu::RectTransform* strip = Roulette.Get()) tween::Kill(&strip->gameObject());
}

namespace rewards_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);
constexpr float kWindowHeight = UIRoulette::kSlotStep * 3;

// [SECTION] Building
// A wrapped box with a big question mark, drawn once per process.
std::shared_ptr<eu::Sprite> BoxPicture() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(
      320, 320,
      [](float x, float y) {
        Color c(0, 0, 0, 0);
        c = Over(c, WithCoverage(Hex(0x000000, 0.25f), Smooth(SdBox(x, y, 160, 112, 128, 100, 24))));
        c = Over(c, WithCoverage(Hex(0x7257F2), Smooth(SdBox(x, y, 160, 124, 120, 96, 22))));
        c = Over(c, WithCoverage(Hex(0x8E78FF), Smooth(SdBox(x, y, 160, 226, 138, 34, 16))));
        c = Over(c, WithCoverage(Hex(0xFFC531), Smooth(SdBox(x, y, 160, 150, 22, 130, 4))));
        c = Over(c, WithCoverage(Hex(0xFFC531), Smooth(SdCircle(x, y, 130, 276, 24) ) *
                                                   (1 - Smooth(SdCircle(x, y, 130, 276, 10)))));
        c = Over(c, WithCoverage(Hex(0xFFC531), Smooth(SdCircle(x, y, 190, 276, 24)) *
                                                   (1 - Smooth(SdCircle(x, y, 190, 276, 10)))));
        // "?" on the front.
        const float ring = std::fabs(SdCircle(x, y, 96, 142, 26)) - 8;
        const bool upper = y > 134 || x > 100;
        float mark = upper ? ring : 1e3f;
        mark = std::min(mark, SdCapsule(x, y, 100, 116, 100, 100, 8));
        mark = std::min(mark, SdCircle(x, y, 100, 80, 9));
        c = Over(c, WithCoverage(Hex(0xFFFFFF), Smooth(mark)));
        return c;
      },
      "LuckyBox");
  return sprite;
}

std::shared_ptr<eu::Sprite> RouletteBeams() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(
      256, 256,
      [](float x, float y) {
        const float dx = x - 128, dy = y - 128;
        const float r = std::hypot(dx, dy) / 128.0f;
        const float beam = std::clamp(std::cos(std::atan2(dy, dx) * 9.0f) * 2.0f - 0.7f, 0.0f, 1.0f);
        const float fade = std::clamp(1.0f - r, 0.0f, 1.0f);
        return Color(1, 1, 1, std::clamp(beam * fade, 0.0f, 1.0f));
      },
      "RouletteBeams");
  return sprite;
}

UIRoulette& BuildRoulette(Transform* canvasRoot) {
  auto& screen = MakeScreen<UIRoulette>("UIRoulette", canvasRoot);
  screen.treasures = LoadRouletteTreasures();
  Transform* c = ContentOf(screen);
  engine::Ref<UIRoulette> self(&screen);
  AddImage(Stretched("Shade", c), Gradient(Hex(0x2F2466, 0.97f), Hex(0x140F26, 0.97f)),
           palette::kWhite);
  GameObject& ribbon = Element("Header", c, kTop, Vec2(0, -260), Vec2(700, 150));
  AddImage(Stretched("Shadow", &ribbon.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kOrange, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &ribbon.transform()), Pill(), palette::kOrange).raycastTarget = false;
  eu::Text& title = Label("Title", &ribbon.transform(), "LUCKY BOX", kCenter, Vec2(0, 4),
                          Vec2(640, 150), 75, palette::kWhite);
  SetRibbonTitle(title, "LUCKY BOX");

  // The box and its prompt.
  GameObject& boxGroup = Stretched("LuckyBox", c);
  screen.luckyBoxGroup = &boxGroup;
  ImageAt("Glow", &boxGroup.transform(), kCenter, Vec2(0, 40), Vec2(1100), RouletteBeams(),
          Hex(0xFFE07A, 0.35f))
      .raycastTarget = false;
  eu::Image& box = ImageAt("Box", &boxGroup.transform(), kCenter, Vec2(0, 40), Vec2(560),
                           BoxPicture(), palette::kWhite);
  box.raycastTarget = false;
  GameObject& boxPivot = Element("BoxPivot", &box.transform(), kCenter, Vec2(0), Vec2(1));
  (void)boxPivot;
  screen.luckyBox3D = &box.transform();
  ButtonParts tap = MakeButton("TapToOpen", &boxGroup.transform(), "TAP TO OPEN", kBottom,
                               Vec2(0, 420), Vec2(620, 170), palette::kPlay, 70);
  screen.tapToOpen = &RectOf(*tap.root);
  screen.tapButton = tap.button;
  screen.tapText = tap.label;
  eu::Text& decline = Label("NoThanks", &boxGroup.transform(), "NO THANKS", kBottom, Vec2(0, 240),
                            Vec2(480, 100), 50, Color(1, 1, 1, 0));
  decline.raycastTarget = true;
  auto& declineButton = decline.gameObject().AddComponent<eu::Button>();
  declineButton.transition = eu::Transition::None;
  declineButton.interactable = false;
  declineButton.onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIRoulette* r = self.Get(); r && !r->spinning()) r->Hide();
  }));
  screen.declineText = &decline;
  screen.declineButton = &declineButton;

  // The strip behind its window.
  GameObject& stripGroup = Stretched("RouletteGroup", c);
  screen.rouleteGroup = &stripGroup;
  // The window with its frame and marks, which fade together when the card comes.
  GameObject& framed = Element("Wheel", &stripGroup.transform(), kCenter, Vec2(0, 40),
                               Vec2(400, kWindowHeight + 80));
  screen.Wheel = &framed.AddComponent<eu::CanvasGroup>();
  Panel("Frame", &framed.transform(), kCenter, Vec2(0), Vec2(340, kWindowHeight + 80),
        palette::kGold)
      .raycastTarget = false;
  GameObject& window = Element("Window", &framed.transform(), kCenter, Vec2(0),
                               Vec2(280, kWindowHeight));
  AddImage(window, Rounded(), Hex(0x2B2540)).raycastTarget = false;
  window.AddComponent<eu::RectMask>();
  GameObject& strip = Element("Roulette", &window.transform(), kTop, Vec2(0), Vec2(UIRoulette::kStripWidth, kWindowHeight));
  RectOf(strip).SetPivot(Vec2(0.5f, 1.0f));
  screen.Roulette = &RectOf(strip);
  screen.stripHeight = kWindowHeight;
  for (int i = 0; i < kSlots; ++i) {
    eu::Image& slot = ImageAt("Slot", &strip.transform(), kBottom, Vec2(0), Vec2(220, 124),
                              Rounded(), Hex(0xF3EEFF));
    slot.raycastTarget = false;
    eu::Image& icon = ImageAt("Icon", &slot.transform(), kCenter, Vec2(0), Vec2(104), CoinIcon(),
                              palette::kWhite);
    icon.preserveAspect = true;
    icon.raycastTarget = false;
    screen.slots.push_back(&slot);
  }
  // The middle row is where the prize stops.
  GameObject& marks = Element("Marks", &framed.transform(), kCenter, Vec2(0), Vec2(400, 140));
  ImageAt("Left", &marks.transform(), Vec2(0, 0.5f), Vec2(30, 0), Vec2(44), Disc(), palette::kRed)
      .raycastTarget = false;
  ImageAt("Right", &marks.transform(), Vec2(1, 0.5f), Vec2(-30, 0), Vec2(44), Disc(), palette::kRed)
      .raycastTarget = false;
  stripGroup.SetActive(false);

  // The card.
  GameObject& cardRoot = Stretched("TreasureFrame", c);
  screen.treasureFrame = &cardRoot.AddComponent<eu::CanvasGroup>();
  eu::Image& rays = ImageAt("Rays", &cardRoot.transform(), kCenter, Vec2(0, 120), Vec2(1150),
                            RouletteBeams(), palette::kWhite);
  rays.raycastTarget = false;
  screen.treasureEffect = &rays;
  GameObject& picture = Element("Picture", &cardRoot.transform(), kCenter, Vec2(0, 140), Vec2(300));
  eu::Image& background =
      AddImage(Stretched("Background", &picture.transform()), Rounded(), Hex(0xFFFFFF, 0.96f));
  background.raycastTarget = false;
  screen.treasureBackground = &background;
  eu::Image& icon = ImageAt("Icon", &picture.transform(), kCenter, Vec2(0), Vec2(220), CoinIcon(),
                            palette::kWhite);
  icon.preserveAspect = true;
  icon.raycastTarget = false;
  screen.treasureIcon = &icon;
  screen.treasureElements[0] = &RectOf(picture);
  GameObject& nameBlock = Element("Name", &cardRoot.transform(), kCenter, Vec2(0, -130), Vec2(800, 110));
  screen.treasureName = &ShadowLabel("Text", &nameBlock.transform(), "", kCenter, Vec2(0),
                                     Vec2(800, 110), 70, palette::kWhite);
  screen.treasureElements[1] = &RectOf(nameBlock);
  GameObject& descBlock = Element("Description", &cardRoot.transform(), kCenter, Vec2(0, -250),
                                  Vec2(760, 110));
  AddImage(Stretched("Back", &descBlock.transform()), Pill(), Hex(0x140F26, 0.55f)).raycastTarget =
      false;
  screen.treasureDescription = &Label("Text", &descBlock.transform(), "", kCenter, Vec2(0),
                                      Vec2(720, 100), 46, palette::kWhite);
  eu::Text& amount = Label("Amount", &descBlock.transform(), "0", kCenter, Vec2(-30, 0),
                           Vec2(300, 100), 64, palette::kGold);
  screen.treasureAmount = &amount;
  screen.amountCoin = &ImageAt("Coin", &amount.transform(), Vec2(1, 0.5f), Vec2(10, 0), Vec2(76),
                               CoinIcon(), palette::kWhite);
  screen.amountGem = &ImageAt("Gem", &amount.transform(), Vec2(1, 0.5f), Vec2(10, 0), Vec2(76),
                              GemIcon(), palette::kWhite);
  screen.amountCoin->raycastTarget = screen.amountGem->raycastTarget = false;
  screen.treasureElements[2] = &RectOf(descBlock);
  ButtonParts claim = MakeButton("Claim", &cardRoot.transform(), "CLAIM", kBottom, Vec2(0, 330),
                                 Vec2(520, 160), palette::kPlay, 70);
  claim.button->onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIRoulette* r = self.Get()) r->GiveTreasure();
  }));
  screen.claimButton = claim.button;
  screen.treasureElements[3] = &RectOf(*claim.root);
  cardRoot.SetActive(false);

  // The flash over everything.
  eu::Image& flash = ImageAt("Flash", c, kCenter, Vec2(0, 40), Vec2(400), Disc(), palette::kWhite);
  flash.raycastTarget = false;
  flash.transform().SetLocalScale(Vec3(0.0f));
  screen.flash = &flash;

  // The scene grants what the roulette drops.
  screen.onDrop.Add(engine::Callback<std::string>(&screen, [self](std::string prize) {
    if (UIRoulette* r = self.Get()) r->Grant(prize);
  }));
  return screen;
}

void AddRoulette(engine::Scene& scene) {
  if (scene.Find("UIRoulette")) return;  // installed twice
  GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no roulette");
    return;
  }
  UIRoulette& screen = BuildRoulette(&canvas->transform());
  manager->AddModule(screen, manager->GetModuleDirect<UIMoneys>());
}

bool RouletteApplies() {
  const User* user = User::instance.Get();
  const GameManager* game = GameManager::instance.Get();
  const StageManager* stages = StageManager::instance.Get();
  return user && user->gameWinned() && !(game && game->botWinned) && stages &&
         stages->currentStageID() % UIRoulette::kStageEvery == 0 &&
         UIManager::GetModule<UIRoulette>();
}

void OpenRouletteStep(std::function<void()> onClosed) {
  UIRoulette* screen = UIManager::GetModule<UIRoulette>();
  if (!screen) {
    if (onClosed) onClosed();
    return;
  }
  auto pending = std::make_shared<std::function<void()>>(std::move(onClosed));
  screen->onRouletteClose.Add(engine::Callback<>(screen, [pending] {
    if (!*pending) return;
    std::function<void()> close = std::move(*pending);
    *pending = nullptr;
    if (close) close();
  }));
  screen->Show();
}

}  // namespace

void InstallRoulette() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddRoulette(scene);
  };
  std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  if (std::none_of(steps.begin(), steps.end(),
                   [](const AfterLevelStep& s) { return s.name == kStepName; }))
    steps.push_back({.name = kStepName, .applies = RouletteApplies, .open = OpenRouletteStep});
}

void ResetRouletteStatics() {}

}  // namespace rewards_internal

}  // namespace tiptoe
