// The fortune wheel: prize sectors drawn in code, a pointer flapping on the rim's pegs, a prize
// card, and the start screen's WHEEL button with the time to the next free spin.
//
// [SECTION] Index
//   Helpers ........ real-time tweens, ads, the UTC day
//   Content ........ the prizes from "Rewards/Wheel"
//   UIFortuneWheel . the draw, opening, the spin, the pointer, the card, payouts, closing
//   Building ....... the sector picture, the window's widgets, the menu button
//   InstallWheel ... the window in every game scene and its counter
#include <algorithm>
#include <map>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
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

constexpr float kOpenSpinDelay = 0.7f;
int64_t futureDayLogged = -1;
constexpr double kDaySeconds = 86400.0;

using rewards_internal::Real;

using rewards_internal::FadeGroup;
using rewards_internal::FadeGraphic;
using rewards_internal::ShowRewarded;

tween::Tween Pop(Transform& t, float to, float duration, float delay) {
  t.SetLocalScale(Vec3(0.0f));
  return Real(tween::Scale(t, Vec3(to), duration).SetEase(tween::Ease::OutBack).SetDelay(delay));
}

void SetShown(UIPerfectButton* b, bool shown) {
  if (b) b->gameObject().SetActive(shown);
}

// A locked skin of a shop category, at random; none when every one is owned.
std::shared_ptr<UIShopItem> RandomLockedSkin(int category) {
  const UIShop* shop = UIManager::GetModule<UIShop>();
  if (!shop || category < 0 || category >= static_cast<int>(shop->categories.size())) return {};
  std::vector<std::shared_ptr<UIShopItem>> locked;
  for (UIShopSlot* slot : shop->GetCategorySlots(category, false))
    if (slot->item && !slot->item->unlocked) locked.push_back(slot->item);
  if (locked.empty()) return {};
  HC::Core::Extensions::Shuffle(locked, true);
  return locked.front();
}

int SkinCategory(const std::string& prize) {
  if (prize == "Character") return 0;
  if (prize == "Board") return 1;
  return -1;
}

std::string TwoDigits(long long v) {
  return (v < 10 ? "0" : "") + std::to_string(v);
}

// "h:mm:ss" up to a day.
std::string Countdown(double seconds) {
  const long long s = static_cast<long long>(std::clamp(std::ceil(seconds), 0.0, kDaySeconds));
  return std::to_string(s / 3600) + ":" + TwoDigits(s / 60 % 60) + ":" + TwoDigits(s % 60);
}

// [SECTION] Content
using namespace content_internal;  // NOLINT: the readers read best unqualified

constexpr const char* kContentName = "Rewards/Wheel";

std::vector<WheelTreasure> ShippedTreasures() {
  auto make = [](const char* name, float chance, float from, float to, int count, uint32_t rgb) {
    WheelTreasure t;
    t.treasureName = name;
    t.chance = chance;
    t.angle = Vec2(from, to);
    t.count = count;
    t.color = ui_internal::Hex(rgb);
    return t;
  };
  return {make("Gold", 3, 2, 43, 100, 0xFFC531),      make("Ruby", 2, 47, 88, 5, 0xF0475B),
          make("Gold", 2, 92, 133, 250, 0xFF8A2B),    make("Character", 1, 137, 178, 0, 0x7257F2),
          make("Gold", 3, 182, 223, 150, 0x39C96B),   make("Ruby", 1, 227, 268, 15, 0x38B6FF),
          make("Gold", 1, 272, 313, 500, 0xFFC531),   make("Board", 1, 317, 358, 0, 0xE05CC8)};
}

std::shared_ptr<eu::Sprite> PrizeIcon(const std::string& name) {
  if (name.find("Gold") != std::string::npos) return ui_internal::CoinIcon();
  if (name.find("Ruby") != std::string::npos) return ui_internal::GemIcon();
  return ui_internal::HandIcon();
}

}  // namespace

std::vector<WheelTreasure> LoadWheelTreasures() {
  std::vector<WheelTreasure> out;
  Problems p("REWARDS", std::string(kContentName) + ".json");
  if (!FileExists(kContentName)) {
    engine::Log("REWARDS: " + p.file() + " is missing; the wheel has its shipped prizes");
    out = ShippedTreasures();
  } else if (std::optional<json> doc = LoadFile(kContentName, p)) {
    ReadObject(*doc, "", p,
               {{"treasures", [&](const json& v, const std::string& path) {
                   if (!v.is_array()) {
                     p.Add(path, Got("an array", v));
                     return;
                   }
                   for (size_t i = 0; i < v.size(); ++i) {
                     WheelTreasure t;
                     const std::string at = Indexed(path, i);
                     bool bad = false;
                     ReadObject(v[i], at, p,
                                {{"treasureName",
                                  [&](const json& x, const std::string& q) {
                                    bad |= !ReadString(x, q, p, t.treasureName);
                                  },
                                  true},
                                 {"chance",
                                  [&](const json& x, const std::string& q) {
                                    bad |= !ReadFloat(x, q, p, t.chance);
                                  }},
                                 {"angle",
                                  [&](const json& x, const std::string& q) {
                                    if (!x.is_array() || x.size() != 2) {
                                      p.Add(q, Got("[from, to]", x));
                                      bad = true;
                                      return;
                                    }
                                    bad |= !ReadFloat(x[0], Indexed(q, 0), p, t.angle.x);
                                    bad |= !ReadFloat(x[1], Indexed(q, 1), p, t.angle.y);
                                  },
                                  true},
                                 {"count",
                                  [&](const json& x, const std::string& q) {
                                    bad |= !ReadInt(x, q, p, t.count);
                                    if (t.count < 0) {
                                      p.Add(q, "must not be negative");
                                      bad = true;
                                    }
                                  }},
                                 {"color", [&](const json& x, const std::string& q) {
                                    ReadColor(x, q, p, t.color);
                                  }}});
                     if (!bad && t.angle.y < t.angle.x) {
                       p.Add(Join(at, "angle"), "ends before it starts");
                       bad = true;
                     }
                     if (!bad) out.push_back(std::move(t));
                   }
                 },
                 true}});
  }
  if (out.empty()) {
    if (p.Any()) engine::Log("REWARDS: " + p.file() + " gives no prize; the wheel has its shipped prizes");
    out = ShippedTreasures();
  }
  for (WheelTreasure& t : out) {
    if (!t.icon) t.icon = PrizeIcon(t.treasureName);
    if (!t.treasureBackground) t.treasureBackground = ui_internal::Rounded();
  }
  return out;
}

// [SECTION] UIFortuneWheel
int64_t UIFortuneWheel::UtcDay(double timestamp) {
  if (!std::isfinite(timestamp)) return 0;
  return static_cast<int64_t>(std::floor(timestamp / kDaySeconds));
}

double UIFortuneWheel::SecondsToNextDay(double timestamp) {
  if (!std::isfinite(timestamp)) return kDaySeconds;
  return static_cast<double>(UtcDay(timestamp) + 1) * kDaySeconds - timestamp;
}

double UIFortuneWheel::Now() {
  return clock ? clock() : HC::Core::Utilities::GetTimestamp();
}

bool UIFortuneWheel::FreeSpinDue() {
  const int64_t today = UtcDay(Now());
  if (!engine::Prefs::HasKey(kFreeDayKey)) return true;
  const int64_t last = engine::Prefs::GetInt(kFreeDayKey, -1);
  if (last > today) {
    // A clock turned back or a damaged save: the wheel never stays locked past a day. Asked
    // every frame by the menu button, so said once per saved value.
    if (futureDayLogged != last) {
      futureDayLogged = last;
      engine::Log("REWARDS: the wheel's last free spin is dated after today; the free spin is due");
    }
    return true;
  }
  return last != today;
}

int UIFortuneWheel::DrawTreasure(const std::vector<WheelTreasure>& treasures,
                                 std::string_view banned) {
  std::vector<std::string_view> bans;
  size_t begin = 0;
  while (begin <= banned.size()) {
    size_t end = banned.find(',', begin);
    if (end == std::string_view::npos) end = banned.size();
    bans.push_back(banned.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<int> candidates;
  for (size_t i = 0; i < treasures.size(); ++i) {
    const WheelTreasure& t = treasures[i];
    if (std::find(bans.begin(), bans.end(), t.treasureName) != bans.end()) continue;
    if (!std::isfinite(t.chance)) continue;
    // Weights count as the next whole number up; a huge one is held to a sane list.
    const float copies = std::min(std::ceil(t.chance), 10000.0f);
    for (int j = 0; j < copies; ++j) candidates.push_back(static_cast<int>(i));
  }
  if (candidates.empty()) return -1;
  HC::Core::Extensions::Shuffle(candidates, false);
  return candidates.front();
}

float UIFortuneWheel::StopAngle(const WheelTreasure& t) {
  return engine::Random::Range(t.angle.x, t.angle.y);
}

std::string UIFortuneWheel::BannedNow() {
  std::string out;
  for (const char* prize : {"Character", "Board"})
    if (!RandomLockedSkin(SkinCategory(prize))) out += std::string(out.empty() ? "" : ",") + prize;
  return out;
}

ICurrency* UIFortuneWheel::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

void UIFortuneWheel::OpenAnimations() {
  eu::CanvasGroup* group = canvas.Get();
  if (!group) return;
  fade_.Kill();
  tween::Kill(group);
  group->gameObject().SetActive(true);
  group->interactable = true;
  group->SetAlpha(0);
  FadeGroup(*group, 1.0f, 0.3f);
  if (eu::RectTransform* r = rays.Get()) {
    tween::Kill(&r->transform());
    Real(tween::RotateBy(r->transform(), Vec3(0, 0, 180), 12.0f)
             .SetEase(tween::Ease::Linear)
             .SetLoops(-1, tween::LoopType::Incremental));
  }
  if (eu::RectTransform* title = wheelText.Get()) Pop(title->transform(), 1.0f, 0.4f, 0.1f);
  if (eu::RectTransform* block = wheelRect.Get()) Pop(block->transform(), 1.0f, 0.5f, 0.35f);
  if (eu::CanvasGroup* card = treasureGroup.Get()) card->gameObject().SetActive(false);
  if (eu::Text* label = noThanksButton.Get()) {
    tween::Kill(&label->gameObject());
    label->gameObject().SetActive(false);
  }
  open_ = true;
  closing_ = spinning_ = cardShown_ = adAsked_ = false;
  // The skin sectors show a skin they could give.
  for (size_t i = 0; i < treasures.size(); ++i) {
    const int category = SkinCategory(treasures[i].treasureName);
    if (category < 0) continue;
    if (std::shared_ptr<UIShopItem> skin = RandomLockedSkin(category))
      if (eu::RectTransform* w = wheel.Get())
        if (Transform* icon = w->transform().Find("Icon" + std::to_string(i)))
          if (auto* image = icon->gameObject().GetComponent<eu::Image>())
            image->SetSprite(skin->GetIcon());
  }
}

void UIFortuneWheel::OpenWheel() {
  SetShown(spinButton.Get(), true);
  if (open_ && !closing_) {
    SpinWheel();
    return;
  }
  OpenAnimations();
  if (UIPerfectButton* b = spinButton.Get()) b->transform().SetLocalScale(Vec3(0.0f));
  engine::Ref<UIFortuneWheel> self(this);
  tween::DelayedCall(kOpenSpinDelay, tween::Action(this, [self] {
                       if (UIFortuneWheel* w = self.Get(); w && w->open_ && !w->closing_) w->SpinWheel();
                     }),
                     true);
}

void UIFortuneWheel::OpenWheelNotInstant() {
  SetShown(freeSpinButton.Get(), true);
  if (UIPerfectButton* b = freeSpinButton.Get()) {
    tween::Kill(&b->transform());
    b->transform().SetLocalScale(Vec3(1.0f));
    b->PlayAnimation(true);
  }
  OpenAnimations();
}

void UIFortuneWheel::OpenFromMenu() {
  if (open_ && !closing_) return;
  if (FreeSpinDue()) {
    SetShown(spinButton.Get(), false);
    OpenWheelNotInstant();
    return;
  }
  // No free spin today: the spin button, which asks for a video.
  SetShown(freeSpinButton.Get(), false);
  OpenAnimations();
  if (UIPerfectButton* b = spinButton.Get()) {
    SetShown(b, true);
    tween::Kill(&b->transform());
    b->transform().SetLocalScale(Vec3(1.0f));
    b->PlayAnimation(true);
  }
}

void UIFortuneWheel::PressSpin() {
  if (!open_ || closing_ || spinning_ || cardShown_ || adAsked_) return;
  if (spinsComplete >= kSpinsPerOpening) return;
  if (DrawTreasure(treasures, banned + "," + BannedNow()) < 0) {
    SpinWheel();  // closes, logged, nothing spent
    return;
  }
  if (FreeSpinDue()) {
    engine::Prefs::SetInt(kFreeDayKey, static_cast<int32_t>(UtcDay(Now())));
    engine::Prefs::Flush();
    StartCounter();
    SpinWheel();
    return;
  }
  adAsked_ = true;
  if (UIPerfectButton* b = spinButton.Get()) b->StopAnimation(true);
  engine::Ref<UIFortuneWheel> self(this);
  ShowRewarded(kPlacement, [self](bool success) {
    UIFortuneWheel* w = self.Get();
    if (!w) return;
    w->adAsked_ = false;
    if (!w->open_ || w->closing_) return;
    if (success) {
      w->SpinWheel();
      return;
    }
    engine::Log("REWARDS: the wheel's video was not completed; no spin");
    if (UIPerfectButton* b = w->spinButton.Get()) b->PlayAnimation(true);
  });
}

void UIFortuneWheel::SpinWheel() {
  if (!open_ || closing_ || spinning_) return;
  for (UIPerfectButton* b : {freeSpinButton.Get(), spinButton.Get()}) {
    if (!b || !b->gameObject().activeSelf()) continue;
    b->StopAnimation(true);
    tween::Kill(&b->transform());
    Real(tween::Scale(b->transform(), Vec3(0.0f), 0.4f));
  }
  if (eu::Text* label = noThanksButton.Get()) {
    tween::Kill(&label->gameObject());
    engine::Ref<eu::Text> ref(label);
    FadeGraphic(*label, 0.0f, 0.2f).OnComplete(tween::Action(this, [ref] {
      if (ref) ref->gameObject().SetActive(false);
    }));
  }
  if (eu::Button* decline = noThanks.Get()) decline->interactable = false;

  const int win = DrawTreasure(treasures, banned + "," + BannedNow());
  if (win < 0) {
    engine::Log("REWARDS: the wheel has no prize to draw (every one banned or weightless); it closes");
    CloseWheel();
    return;
  }
  // A skin prize is decided with the draw, so the card shows the skin that is paid.
  pendingSkin_.clear();
  const int category = SkinCategory(treasures[static_cast<size_t>(win)].treasureName);
  if (category >= 0)
    if (std::shared_ptr<UIShopItem> skin = RandomLockedSkin(category)) pendingSkin_ = skin->name;
  lastTreasure_ = win;
  stopAngle_ = StopAngle(treasures[static_cast<size_t>(win)]);
  ++spinsComplete;
  spinning_ = true;

  eu::RectTransform* w = wheel.Get();
  if (!w) {
    GiveTreasure(win);
    return;
  }
  Transform& t = w->transform();
  tween::Kill(&t);
  // From where the wheel stands (kept within one turn) to an absolute angle: the stop depends
  // only on the drawn angle.
  const float start = engine::math::Repeat(t.localEulerAngles().z, 360.0f);
  previousAngle_ = hapticAngle_ = start;
  arrowTarget_ = arrowCurrent_ = 0;
  rotationDamp = 0;
  spinTime_ = 0;
  engine::Ref<Transform> ref(&t);
  wheelAngle_ = start;
  engine::Ref<UIFortuneWheel> self(this);
  tween::To([self] { return self ? self->wheelAngle_ : 0.0f; },
            [self, ref](const float& a) {
              if (UIFortuneWheel* me = self.Get()) me->wheelAngle_ = a;
              if (ref) ref->SetLocalEulerAngles(Vec3(0, 0, a));
            },
            static_cast<float>(spinsCount) * 360.0f + stopAngle_, std::max(spinDuration, 0.01f))
      .SetEase(spinWheelCurve)
      .SetTarget(&t)
      .OnComplete(tween::Action(this, [self, win] {
        if (UIFortuneWheel* me = self.Get()) me->GiveTreasure(win);
      }));
}

void UIFortuneWheel::Update() {
  if (spinTime_ < 0) return;
  const float dt = engine::Time::DeltaTime();
  spinTime_ += dt;
  const float angle = wheelAngle_;
  if (std::fabs(angle - hapticAngle_) > 70.0f) {
    PlayHaptic(HapticPulse::Light);
    ++hapticPulses_;
    hapticAngle_ = angle;
  }
  if (eu::RectTransform* pointer = arrow.Get()) {
    const Vec3 tip = pointer->transform().position();
    const float scale = std::max(pointer->transform().lossyScale().y, 1e-6f);
    for (const engine::Ref<Transform>& peg : arrowTargets) {
      const Transform* p = peg.Get();
      if (!p || glm::length(p->position() - tip) >= arrowReach * scale) continue;
      if (angle > previousAngle_) arrowTarget_ = std::clamp(arrowTarget_ - 20.0f, -40.0f, 0.0f);
      else if (angle < previousAngle_) arrowTarget_ = std::clamp(arrowTarget_ + 20.0f, 0.0f, 40.0f);
    }
    previousAngle_ = angle;
    arrowCurrent_ = engine::math::SmoothDamp(arrowCurrent_, arrowTarget_, rotationDamp, 0.1f,
                                             std::max(dt, 1e-6f));
    pointer->transform().SetLocalEulerAngles(Vec3(0, 0, arrowCurrent_));
  }
  if (arrowTarget_ > 0) arrowTarget_ = std::max(0.0f, arrowTarget_ - 90.0f * dt);
  if (arrowTarget_ < 0) arrowTarget_ = std::min(0.0f, arrowTarget_ + 90.0f * dt);
  if (spinTime_ >= spinDuration) spinTime_ = -1;
}

std::string UIFortuneWheel::CardText(const WheelTreasure& t) const {
  std::string text;
  if (t.treasureName.find("Gold") != std::string::npos ||
      t.treasureName.find("Ruby") != std::string::npos)
    text = std::to_string(t.count) + "     ";
  if (t.treasureName == "Character") text = "NEW CHARACTER UNLOCKED";
  if (t.treasureName == "Board") text = "NEW BOARD UNLOCKED";
  return text;
}

void UIFortuneWheel::GiveTreasure(int winTreasure) {
  spinning_ = false;
  spinTime_ = -1;
  if (winTreasure < 0 || winTreasure >= static_cast<int>(treasures.size())) return;
  const WheelTreasure& t = treasures[static_cast<size_t>(winTreasure)];
  cardShown_ = true;
  eu::CanvasGroup* card = treasureGroup.Get();
  if (eu::Image* icon = treasureIcon.Get()) {
    icon->transform().SetLocalScale(Vec3(1.0f));
    std::shared_ptr<eu::Sprite> picture = t.icon;
    if (!pendingSkin_.empty())
      if (const UIShop* shop = UIManager::GetModule<UIShop>())
        if (UIShopSlot* slot = shop->GetItemSlot(pendingSkin_); slot && slot->item)
          picture = slot->item->GetIcon();
    icon->SetSprite(picture);
  }
  if (eu::Image* bg = treasureBackground.Get(); bg && t.treasureBackground)
    bg->SetSprite(t.treasureBackground);
  if (card) {
    tween::Kill(card);
    card->gameObject().SetActive(true);
    card->SetAlpha(0);
    FadeGroup(*card, 1.0f, 0.2f);
  }
  PlayHaptic(HapticPulse::Medium);
  if (eu::RectTransform* r = treasureRect.Get()) Pop(r->transform(), 1.6f, 0.5f, 0.0f);
  if (eu::RectTransform* r = treasureInfo.Get()) Pop(r->transform(), 1.0f, 0.5f, 0.2f);
  if (eu::RectTransform* r = treasureRays.Get()) {
    tween::Kill(&r->transform());
    Real(tween::RotateBy(r->transform(), Vec3(0, 0, 180), 3.0f)
             .SetEase(tween::Ease::Linear)
             .SetLoops(-1, tween::LoopType::Incremental));
  }
  const bool gold = t.treasureName.find("Gold") != std::string::npos;
  const bool ruby = !gold && t.treasureName.find("Ruby") != std::string::npos;
  if (eu::Text* text = treasureText.Get()) {
    text->fontSize = 60;
    text->SetText(CardText(t));
    Transform& tt = text->transform();
    if (tt.childCount() > 0) tt.GetChild(0)->gameObject().SetActive(gold);
    if (tt.childCount() > 1) tt.GetChild(1)->gameObject().SetActive(ruby);
    if (t.treasureName == "Character" || t.treasureName == "Board") text->fontSize = 35;
  }
  if (t.treasureName == "Character")
    if (eu::Image* icon = treasureIcon.Get()) icon->transform().SetLocalScale(Vec3(1.5f));
  Pay(t);
  engine::Ref<UIFortuneWheel> self(this);
  tween::DelayedCall(gold || ruby ? kGoldCardSeconds : kOtherCardSeconds,
                     tween::Action(this, [self] {
                       if (UIFortuneWheel* w = self.Get()) w->CloseTreasure();
                     }),
                     false);
}

void UIFortuneWheel::Pay(const WheelTreasure& t) {
  const bool gold = t.treasureName.find("Gold") != std::string::npos;
  const bool ruby = !gold && t.treasureName.find("Ruby") != std::string::npos;
  if ((gold || ruby) && t.count > 0) {
    const MoneyType type = gold ? MoneyType::MainCurrency : MoneyType::SecondoryCurrency;
    if (ICurrency* wallet = Currency()) {
      wallet->AddMoneys(t.count, false, type, 0);
      (gold ? paidCoins_ : paidGems_) += t.count;
      if (UIMoneys* moneys = UIManager::GetModule<UIMoneys>())
        moneys->UpdateMoneyText(true, type, 1.0f, -1);
    } else {
      engine::Log("REWARDS: the wheel has no wallet to pay its prize into");
    }
    return;
  }
  if (pendingSkin_.empty()) return;
  if (UIShop* shop = UIManager::GetModule<UIShop>()) {
    shop->BuyInstant(pendingSkin_, true, kUnlockType);
    paidSkin_ = pendingSkin_;
  } else {
    engine::Log("REWARDS: the wheel has no shop to unlock \"" + pendingSkin_ + "\" in");
  }
  pendingSkin_.clear();
}

void UIFortuneWheel::CloseTreasure() {
  if (!cardShown_) return;
  cardShown_ = false;
  if (eu::CanvasGroup* card = treasureGroup.Get()) {
    tween::Kill(card);
    engine::Ref<eu::CanvasGroup> ref(card);
    FadeGroup(*card, 0.0f, 0.2f).OnComplete(tween::Action(this, [ref] {
      if (ref) ref->gameObject().SetActive(false);
    }));
  }
  if (eu::RectTransform* r = treasureRays.Get()) tween::Kill(&r->transform());
  if (eu::Text* text = treasureText.Get()) {
    Transform& tt = text->transform();
    for (int i = 0; i < std::min(tt.childCount(), 2); ++i) tt.GetChild(i)->gameObject().SetActive(false);
  }
  if (spinsComplete > 1) {
    CloseWheel();
    return;
  }
  if (UIPerfectButton* b = spinButton.Get()) {
    SetShown(b, true);
    tween::Kill(&b->transform());
    b->transform().SetLocalScale(Vec3(1.0f));
    b->PlayAnimation(true);
  }
  if (eu::Text* label = noThanksButton.Get()) {
    label->gameObject().SetActive(true);
    label->SetAlpha(0);
    engine::Ref<UIFortuneWheel> self(this);
    FadeGraphic(*label, 1.0f, 0.3f).SetDelay(2.0f).OnComplete(tween::Action(this, [self] {
      if (UIFortuneWheel* w = self.Get())
        if (eu::Button* decline = w->noThanks.Get()) decline->interactable = true;
    }));
  }
}

void UIFortuneWheel::CloseWheel() {
  if (!open_ || closing_) return;
  closing_ = true;
  spinning_ = cardShown_ = false;
  spinTime_ = -1;
  if (eu::RectTransform* r = rays.Get()) tween::Kill(&r->transform());
  for (UIPerfectButton* b : {freeSpinButton.Get(), spinButton.Get()}) {
    if (!b) continue;
    b->StopAnimation(true);
    b->gameObject().SetActive(false);
  }
  spinsComplete = 0;
  StartCounter();
  eu::CanvasGroup* group = canvas.Get();
  if (!group) {
    open_ = closing_ = false;
    onScreenClose.Raise();
    return;
  }
  group->interactable = false;
  engine::Ref<UIFortuneWheel> self(this);
  FadeGroup(*group, 0.0f, 0.5f).OnComplete(tween::Action(this, [self] {
    UIFortuneWheel* w = self.Get();
    if (!w) return;
    w->open_ = w->closing_ = false;
    w->onScreenClose.Raise();
    if (eu::CanvasGroup* g = w->canvas.Get()) g->gameObject().SetActive(false);
  }));
}

bool UIFortuneWheel::Back() {
  if (!isShown()) return false;
  if (eu::Button* decline = noThanks.Get(); decline && decline->IsInteractable()) decline->Press();
  return true;
}

void UIFortuneWheel::Start() {
  // The counters' saved state comes back once the session exists (it saves them on its save).
  if (UICounterManager* counters = UIManager::GetModule<UICounterManager>()) {
    counters->InitializeTimer();
    StartCounter();
  }
}

// The counter of the counters' manager shows the time to the next free spin; it is set from the
// saved free day each time, so a damaged saved counter cannot lock the wheel or free it early.
void UIFortuneWheel::StartCounter() {
  UICounterManager* counters = UIManager::GetModule<UICounterManager>();
  CounterData* data = counters ? counters->Find(kCounterName) : nullptr;
  if (!data) return;
  if (FreeSpinDue()) {
    if (data->timerActivated) counters->FinishTimer(*data);
    return;
  }
  const float left = static_cast<float>(SecondsToNextDay(Now()));
  if (data->timerActivated) {
    data->timeEstimated = left;
    data->onTimerTick.Raise(left);
  } else {
    counters->RunTimer(kCounterName, left);
  }
}

void UIFortuneWheel::OnDestroy() {
  if (eu::RectTransform* w = wheel.Get()) tween::Kill(&w->transform());
  if (eu::RectTransform* r = rays.Get()) tween::Kill(&r->transform());
  if (eu::RectTransform* r = treasureRays.Get()) tween::Kill(&r->transform());
}

namespace rewards_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);
constexpr float kWheelSize = 760.0f;

// [SECTION] Building
// The sectors as one picture: sector i covers the local angles -angle.y..-angle.x from the top
// (counter-clockwise), so that the wheel turned to an angle in its range has it under the pointer.
std::shared_ptr<eu::Sprite> SectorPicture(const std::vector<WheelTreasure>& treasures) {
  constexpr int kSize = 512;
  const float c = kSize * 0.5f;
  const float outer = c - 2, rim = c - 30;
  // Drawn once a process for each set of sectors: the wheel is built with every level.
  static std::map<std::string, std::shared_ptr<eu::Sprite>> drawn;
  std::string key;
  for (const WheelTreasure& t : treasures)
    for (float v : {t.angle.x, t.angle.y, t.color.r, t.color.g, t.color.b, t.color.a})
      key += std::to_string(v) + ",";
  std::shared_ptr<eu::Sprite>& sprite = drawn[key];
  if (sprite) return sprite;
  return sprite = Rasterise(
      kSize, kSize,
      [&treasures, c, outer, rim](float x, float y) {
        const float dx = x - c, dy = y - c;
        const float r = std::hypot(dx, dy);
        if (r > outer + 1) return Color(0, 0, 0, 0);
        // Degrees counter-clockwise from the top.
        const float fromTop = engine::math::Repeat(
            std::atan2(-dx, dy) * 57.29578f, 360.0f);
        Color fill = Hex(0x2B2540);
        for (const WheelTreasure& t : treasures) {
          const float a = engine::math::Repeat(-t.angle.y, 360.0f);
          const float span = t.angle.y - t.angle.x;
          if (engine::math::Repeat(fromTop - a, 360.0f) <= span) {
            fill = t.color;
            break;
          }
        }
        // Lighter towards the rim, a gold ring round it.
        const float shade = 0.82f + 0.18f * std::clamp(r / rim, 0.0f, 1.0f);
        Color inside(fill.r * shade, fill.g * shade, fill.b * shade, 1);
        const float ring = Smooth(r - outer);
        if (r > rim) inside = Hex(0xFFC531);
        return WithCoverage(inside, ring);
      },
      "WheelSectors");
}

std::shared_ptr<eu::Sprite> PointerPicture() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(
      96, 128,
      [](float x, float y) {
        const std::vector<Vec2> tri{{48, 6}, {90, 100}, {6, 100}};
        const float d = SdPolygon(x, y, tri) - 4;
        const float body = Smooth(d);
        Color c = Over(WithCoverage(Hex(0x2B2540), Smooth(d - 6)), WithCoverage(Hex(0xF0475B), body));
        const float knob = Smooth(SdCircle(x, y, 48, 100, 22));
        return Over(c, WithCoverage(Hex(0xFFC531), knob));
      },
      "WheelPointer");
  return sprite;
}

std::shared_ptr<eu::Sprite> Beams() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(
      256, 256,
      [](float x, float y) {
        const float dx = x - 128, dy = y - 128;
        const float r = std::hypot(dx, dy) / 128.0f;
        const float beam = std::clamp(std::cos(std::atan2(dy, dx) * 10.0f) * 2.0f - 0.8f, 0.0f, 1.0f);
        const float fade = std::clamp(1.0f - r, 0.0f, 1.0f);
        return Color(1, 1, 1, std::clamp(beam * fade, 0.0f, 1.0f));
      },
      "WheelBeams");
  return sprite;
}

UIFortuneWheel& BuildWheel(Transform* canvasRoot) {
  auto& screen = MakeScreen<UIFortuneWheel>("UIFortuneWheel", canvasRoot);
  screen.treasures = LoadWheelTreasures();
  Transform* c = ContentOf(screen);
  engine::Ref<UIFortuneWheel> self(&screen);
  AddImage(Stretched("Shade", c), Gradient(Hex(0x3B2A7A, 0.97f), Hex(0x140F26, 0.97f)),
           palette::kWhite);

  GameObject& ribbon = Element("Title", c, kTop, Vec2(0, -260), Vec2(760, 150));
  AddImage(Stretched("Shadow", &ribbon.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &ribbon.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& title = Label("Text", &ribbon.transform(), "FORTUNE WHEEL", kCenter, Vec2(0, 4),
                          Vec2(700, 150), 72, palette::kWhite);
  SetRibbonTitle(title, "FORTUNE WHEEL");
  screen.wheelText = &RectOf(ribbon);

  GameObject& block = Element("WheelRect", c, kCenter, Vec2(0, 60), Vec2(kWheelSize));
  screen.wheelRect = &RectOf(block);
  eu::Image& beams = ImageAt("Rays", &block.transform(), kCenter, Vec2(0), Vec2(1300), Beams(),
                             Hex(0xFFE07A, 0.35f));
  beams.raycastTarget = false;
  screen.rays = beams.rectTransform();
  ImageAt("Shadow", &block.transform(), kCenter, Vec2(0, -16), Vec2(kWheelSize + 20), Disc(),
          Hex(0x000000, 0.35f))
      .raycastTarget = false;
  eu::Image& sectors = ImageAt("Wheel", &block.transform(), kCenter, Vec2(0), Vec2(kWheelSize),
                               SectorPicture(screen.treasures), palette::kWhite);
  sectors.raycastTarget = false;
  screen.wheel = sectors.rectTransform();
  Transform* w = &sectors.transform();
  const float radius = kWheelSize * 0.5f;
  for (size_t i = 0; i < screen.treasures.size(); ++i) {
    const WheelTreasure& t = screen.treasures[i];
    // The sector's middle, counter-clockwise from the top.
    const float mid = -(t.angle.x + t.angle.y) * 0.5f;
    const float rad = glm::radians(mid);
    const Vec2 dir(-std::sin(rad), std::cos(rad));
    eu::Image& icon = ImageAt("Icon" + std::to_string(i), w, kCenter, dir * (radius * 0.62f),
                              Vec2(110), t.icon, palette::kWhite);
    icon.preserveAspect = true;
    icon.raycastTarget = false;
    icon.transform().SetLocalEulerAngles(Vec3(0, 0, mid));
    if (t.count > 0) {
      eu::Text& amount = ShadowLabel("Amount" + std::to_string(i), w, std::to_string(t.count),
                                     kCenter, dir * (radius * 0.36f), Vec2(160, 70), 46,
                                     palette::kWhite);
      amount.transform().SetLocalEulerAngles(Vec3(0, 0, mid));
    }
    // A peg on the rim at the sector's start.
    const float edge = glm::radians(-t.angle.x);
    const Vec2 pegDir(-std::sin(edge), std::cos(edge));
    eu::Image& peg = ImageAt("Peg" + std::to_string(i), w, kCenter, pegDir * (radius - 16),
                             Vec2(22), Disc(), palette::kWhite);
    peg.raycastTarget = false;
    screen.arrowTargets.push_back(&peg.transform());
  }
  ImageAt("Hub", w, kCenter, Vec2(0), Vec2(120), Disc(), palette::kGold).raycastTarget = false;
  ImageAt("HubDot", w, kCenter, Vec2(0), Vec2(60), Disc(), palette::kWhite).raycastTarget = false;

  // The pointer hangs from its knob above the top of the wheel; its tip reaches the pegs.
  GameObject& pointerRoot = Element("Arrow", &block.transform(), kCenter, Vec2(0, radius + 40),
                                    Vec2(96, 128));
  RectOf(pointerRoot).SetPivot(Vec2(0.5f, 0.78f));
  eu::Image& pointer = AddImage(pointerRoot, PointerPicture(), palette::kWhite);
  pointer.raycastTarget = false;
  pointerRoot.transform().SetLocalEulerAngles(Vec3(0, 0, 180));  // tip down
  GameObject& tip = Element("Tip", &pointerRoot.transform(), Vec2(0.5f, 0.0f), Vec2(0, 20), Vec2(4));
  (void)tip;
  screen.arrow = &RectOf(pointerRoot);

  // The spin buttons share a place; the decline under them.
  auto spinButton = [&](const char* name, const char* label, const Color& color, bool video) {
    ButtonParts parts =
        MakeButton(name, c, label, kBottom, Vec2(0, 330), Vec2(560, 170), color, 72);
    if (video) {
      ImageAt("Video", &parts.face->transform(), Vec2(0, 0.5f), Vec2(90, 2), Vec2(90), VideoIcon(),
              palette::kWhite)
          .raycastTarget = false;
      parts.label->rectTransform()->SetAnchoredPosition(Vec2(40, 2));
    }
    parts.button->onClick.Add(engine::Callback<>(&screen, [self] {
      if (UIFortuneWheel* s = self.Get()) s->PressSpin();
    }));
    UIPerfectButton& perfect = AddPerfectButton(parts);
    perfect.playOnAwake = false;
    parts.root->SetActive(false);
    return &perfect;
  };
  screen.freeSpinButton = spinButton("FreeSpin", "FREE SPIN", palette::kPlay, false);
  screen.spinButton = spinButton("Spin", "SPIN", palette::kOrange, true);
  eu::Text& decline = Label("NoThanks", c, "NO THANKS", kBottom, Vec2(0, 170), Vec2(480, 100), 50,
                            Color(1, 1, 1, 0));
  decline.raycastTarget = true;
  auto& declineButton = decline.gameObject().AddComponent<eu::Button>();
  declineButton.transition = eu::Transition::None;
  declineButton.interactable = false;
  declineButton.onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIFortuneWheel* s = self.Get()) s->CloseWheel();
  }));
  decline.gameObject().SetActive(false);
  screen.noThanksButton = &decline;
  screen.noThanks = &declineButton;

  // The prize card over the wheel.
  GameObject& cardRoot = Stretched("Treasure", c);
  auto& card = cardRoot.AddComponent<eu::CanvasGroup>();
  card.blocksRaycasts = false;
  screen.treasureGroup = &card;
  AddImage(Stretched("Dim", &cardRoot.transform()), nullptr, Hex(0x140F26, 0.6f)).raycastTarget =
      false;
  eu::Image& cardRays = ImageAt("Rays", &cardRoot.transform(), kCenter, Vec2(0, 80), Vec2(1100),
                                Beams(), Hex(0xFFE07A, 0.5f));
  cardRays.raycastTarget = false;
  screen.treasureRays = cardRays.rectTransform();
  GameObject& picture = Element("TreasureRect", &cardRoot.transform(), kCenter, Vec2(0, 100),
                                Vec2(260));
  screen.treasureRect = &RectOf(picture);
  eu::Image& background =
      AddImage(Stretched("Background", &picture.transform()), Rounded(), Hex(0xFFFFFF, 0.95f));
  background.raycastTarget = false;
  screen.treasureBackground = &background;
  eu::Image& icon = ImageAt("Icon", &picture.transform(), kCenter, Vec2(0), Vec2(190), CoinIcon(),
                            palette::kWhite);
  icon.preserveAspect = true;
  icon.raycastTarget = false;
  screen.treasureIcon = &icon;
  GameObject& info = Element("TreasureInfo", &cardRoot.transform(), kCenter, Vec2(0, -190),
                             Vec2(700, 130));
  screen.treasureInfo = &RectOf(info);
  AddImage(Stretched("Back", &info.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& text = Label("Text", &info.transform(), "", kCenter, Vec2(0, 2), Vec2(680, 120), 60,
                         palette::kWhite);
  screen.treasureText = &text;
  // After the amount and its five spaces.
  for (const auto& sprite : {CoinIcon(), GemIcon()}) {
    eu::Image& mark = ImageAt("Mark", &text.transform(), kCenter, Vec2(70, 0), Vec2(80), sprite,
                              palette::kWhite);
    mark.raycastTarget = false;
    mark.gameObject().SetActive(false);
  }
  cardRoot.SetActive(false);
  return screen;
}

// The WHEEL button: the time to the next free spin under its label, "FREE" when one is due.
class WheelButtonTimer : public engine::ComponentT<WheelButtonTimer> {
 public:
  engine::Ref<eu::Text> text;
  void Update() override {
    eu::Text* t = text.Get();
    if (!t) return;
    std::string shown = "FREE";
    if (!UIFortuneWheel::FreeSpinDue()) {
      UICounterManager* counters = UIManager::GetModule<UICounterManager>();
      const CounterData* data = counters ? counters->Find(UIFortuneWheel::kCounterName) : nullptr;
      const double left = data && data->timerActivated
                              ? static_cast<double>(data->timeEstimated)
                              : UIFortuneWheel::SecondsToNextDay(UIFortuneWheel::Now());
      shown = Countdown(left);
    }
    if (t->text() != shown) t->SetText(shown);
  }
};

void AddWheelButton(UIStart& start) {
  eu::Button& button =
      start.AddMenuButton(UIFortuneWheel::kWheelButton, "WHEEL", palette::kPurple);
  button.onClick.Add([] {
    if (auto* w = UIManager::GetModule<UIFortuneWheel>()) w->OpenFromMenu();
  });
  Transform* face = button.transform().Find("Face");
  if (Transform* label = button.transform().Find("Face/Label"))
    if (auto* rect = label->gameObject().GetComponent<eu::RectTransform>())
      rect->SetAnchoredPosition(rect->anchoredPosition() + Vec2(0, 16));
  eu::Text& time = Label("Time", face ? face : &button.transform(), "FREE", kBottom, Vec2(0, 30),
                         Vec2(220, 44), 30, Hex(0xFFFFFF, 0.9f));
  time.raycastTarget = false;
  button.gameObject().AddComponent<WheelButtonTimer>().text = &time;
}

void AddWheel(engine::Scene& scene) {
  if (scene.Find("UIFortuneWheel")) return;  // installed twice
  GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no fortune wheel");
    return;
  }
  UIFortuneWheel& screen = BuildWheel(&canvas->transform());
  manager->AddModule(screen, manager->GetModuleDirect<UIMoneys>());
  if (UIStart* start = manager->GetModuleDirect<UIStart>()) AddWheelButton(*start);
  if (UICounterManager* counters = manager->GetModuleDirect<UICounterManager>()) {
    if (!counters->Find(UIFortuneWheel::kCounterName)) {
      CounterData data;
      data.timerName = UIFortuneWheel::kCounterName;
      data.timerCountType = CountType::timestamp;
      data.timeTotal = static_cast<float>(kDaySeconds);
      data.timerIcon = CoinIcon();
      counters->timersData.push_back(std::move(data));
    }
  }
}

}  // namespace

void InstallWheel() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddWheel(scene);
  };
}

void ResetWheelStatics() {
  UIFortuneWheel::clock = nullptr;
  futureDayLogged = -1;
}

}  // namespace rewards_internal

}  // namespace tiptoe
