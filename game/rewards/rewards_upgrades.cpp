// The upgrades panel: three upgrades with levels, bought with coins or, for the level's video
// offers, a rewarded video; and what the levels do in the game.
//
// [SECTION] Index
//   Content ........ Upgrade's limits and prices, the resource "Game/Upgrades", saved levels
//   Effects ........ the level reward with "Income", the starting speed level with "Head start"
//   UpgradesUI ..... the video offers, availability, purchases by coins and by video
//   Building ....... the panel, its slots, the start screen's button
//   InstallUpgrades  the panel in every game scene, the effects' hooks
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "game/core/content_internal.h"
#include "game/monetisation/monetisation.h"
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
namespace ci = content_internal;
using engine::Color;
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;
using HC::Core::User;

constexpr const char* kPrefix = "REWARDS";
constexpr const char* kNames[UpgradesUI::kUpgrades] = {"Income", "Head start", "Offline"};

// [SECTION] Content
// The game's own upgrades, which the shipped resource repeats.
std::vector<Upgrade> BuiltInUpgrades() {
  Upgrade income{.name = kNames[0],
                 .description = "+10% coins for every level won",
                 .baseValue = 10,
                 .maxLevel = 5,
                 .grades = {}};
  for (float price : {200.0f, 400.0f, 700.0f, 1000.0f, 1500.0f})
    income.grades.push_back({.value = 10, .price = price});
  Upgrade headStart{.name = kNames[1],
                    .description = "Start every level one speed level higher",
                    .baseValue = 1,
                    .maxLevel = 2,
                    .grades = {}};
  for (float price : {300.0f, 800.0f}) headStart.grades.push_back({.value = 1, .price = price});
  Upgrade offline{.name = kNames[2],
                  .description = "Coins every minute you are away",
                  .baseValue = 1,
                  .autoPrice = true,
                  .gradePrice = 150,
                  .maxLevel = 10,
                  .grades = {}};
  return {income, headStart, offline};
}

bool ReadUpgrade(const ci::json& v, const std::string& path, ci::Problems& p, Upgrade& out) {
  const int before = p.count();
  auto nonNegative = [&p](float& field) {
    return [&p, &field](const ci::json& x, const std::string& at) {
      float f = 0;
      if (!ci::ReadFloat(x, at, p, f)) return;
      if (f < 0)
        p.Add(at, ci::Got("a number of at least 0", x));
      else
        field = f;
    };
  };
  ci::ReadObject(
      v, path, p,
      {{"name",
        [&](const ci::json& x, const std::string& at) { ci::ReadString(x, at, p, out.name); },
        true},
       {"description", [&](const ci::json& x,
                           const std::string& at) { ci::ReadString(x, at, p, out.description); }},
       {"baseValue", nonNegative(out.baseValue)},
       {"autoPrice",
        [&](const ci::json& x, const std::string& at) { ci::ReadBool(x, at, p, out.autoPrice); }},
       {"gradePrice", nonNegative(out.gradePrice)},
       {"maxLevel",
        [&](const ci::json& x, const std::string& at) {
          int n = 0;
          if (!ci::ReadInt(x, at, p, n)) return;
          if (n < 0 || n > 1000)
            p.Add(at, ci::Got("a whole number in 0..1000", x));
          else
            out.maxLevel = n;
        }},
       {"grades", [&](const ci::json& x, const std::string& at) {
          if (!x.is_array()) return p.Add(at, ci::Got("an array", x));
          out.grades.clear();
          for (size_t i = 0; i < x.size(); ++i) {
            Grade g;
            const std::string entry = ci::Indexed(at, i);
            ci::ReadObject(
                x[i], entry, p,
                {{"value", nonNegative(g.value)}, {"price", nonNegative(g.price), true}});
            out.grades.push_back(g);
          }
        }}});
  return p.count() == before;
}

// The resource when it holds the game's three upgrades in their order; otherwise none.
std::optional<std::vector<Upgrade>> LoadUpgradesContent() {
  if (!ci::FileExists(UpgradesUI::kContentName)) {
    engine::Log(std::string(kPrefix) + ": no " + UpgradesUI::kContentName +
                ".json; the game's own upgrades are used");
    return std::nullopt;
  }
  ci::Problems p(kPrefix, std::string(UpgradesUI::kContentName) + ".json");
  std::optional<ci::json> doc = ci::LoadFile(UpgradesUI::kContentName, p);
  if (!doc) return std::nullopt;
  std::vector<Upgrade> list;
  bool ok = true;
  ci::ReadObject(*doc, "", p,
                 {{"upgrades",
                   [&](const ci::json& v, const std::string& path) {
                     if (!v.is_array() || v.size() != UpgradesUI::kUpgrades) {
                       ok = false;
                       return p.Add(path, ci::Got("a list of exactly 3 upgrades", v));
                     }
                     for (size_t i = 0; i < v.size(); ++i) {
                       Upgrade u;
                       const std::string at = ci::Indexed(path, i);
                       if (!ReadUpgrade(v[i], at, p, u)) ok = false;
                       // The names are the saved keys and say what each one does.
                       if (u.name != kNames[i]) {
                         ok = false;
                         p.Add(ci::Join(at, "name"),
                               ci::Got(std::string("\"") + kNames[i] + "\"", u.name));
                       }
                       list.push_back(std::move(u));
                     }
                   },
                   true}});
  if (!ok || p.Any()) {
    engine::Log(std::string(kPrefix) + ": " + UpgradesUI::kContentName +
                ".json is damaged; the game's own upgrades are used");
    return std::nullopt;
  }
  return list;
}

std::shared_ptr<const std::vector<Upgrade>>& ContentCache() {
  static std::shared_ptr<const std::vector<Upgrade>> cache;
  return cache;
}

std::string Describe(float price) {
  // A general decimal number: 100, 12.5.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(price));
  return buffer;
}

}  // namespace

int Upgrade::LevelLimit() const {
  return std::max(autoPrice ? maxLevel : static_cast<int>(grades.size()), 0);
}

float Upgrade::Price() const {
  if (IsMaxed()) return 0.0f;
  if (autoPrice) return gradePrice * static_cast<float>(currentLevel + 1);
  const size_t at = static_cast<size_t>(std::max(currentLevel, 0));
  return at < grades.size() ? grades[at].price : 0.0f;
}

const std::vector<Upgrade>& UpgradesUI::DefaultUpgrades() {
  auto& cache = ContentCache();
  if (!cache) {
    std::optional<std::vector<Upgrade>> loaded = LoadUpgradesContent();
    cache = std::make_shared<const std::vector<Upgrade>>(loaded ? std::move(*loaded)
                                                                : BuiltInUpgrades());
  }
  return *cache;
}

int UpgradesUI::LoadLevel(const Upgrade& upgrade) {
  const std::string key = upgrade.SaveKey();
  if (!engine::Prefs::HasKey(key)) return 0;
  constexpr int32_t kNotInt = std::numeric_limits<int32_t>::min();
  int level = engine::Prefs::GetInt(key, kNotInt);
  if (level == kNotInt) {
    // Not a whole number: a float keeps its whole part, anything else starts again.
    const float f = engine::Prefs::GetFloat(key, std::numeric_limits<float>::quiet_NaN());
    level = std::isfinite(f) ? static_cast<int>(std::clamp(f, -1e6f, 1e6f)) : 0;
    engine::Log(std::string(kPrefix) + ": the saved \"" + key + "\" is not a whole number; level " +
                std::to_string(std::max(level, 0)) + " is used");
  }
  const int limit = upgrade.LevelLimit();
  if (level < 0 || level > limit) {
    const int fixed = std::clamp(level, 0, limit);
    engine::Log(std::string(kPrefix) + ": the saved \"" + key + "\" " + std::to_string(level) +
                " is outside 0.." + std::to_string(limit) + "; level " + std::to_string(fixed) +
                " is used");
    level = fixed;
  }
  return level;
}

Upgrade UpgradesUI::CurrentUpgrade(int index) {
  if (const UpgradesUI* panel = UIManager::GetModule<UpgradesUI>())
    if (index >= 0 && index < static_cast<int>(panel->upgrades.size()))
      return panel->upgrades[static_cast<size_t>(index)];
  const std::vector<Upgrade>& all = DefaultUpgrades();
  if (index < 0 || index >= static_cast<int>(all.size())) return {};
  Upgrade u = all[static_cast<size_t>(index)];
  u.currentLevel = LoadLevel(u);
  return u;
}

// [SECTION] Effects
int UpgradesUI::IncomeReward(int reward, int incomeLevel) {
  if (reward <= 0 || incomeLevel <= 0) return reward;
  // Whole coins in tenths, so no float decides a half.
  const int64_t tenths =
      static_cast<int64_t>(reward) * (100 + int64_t{kIncomePercentPerLevel} * incomeLevel) / 10;
  const int64_t coins = (tenths + 5) / 10;
  return static_cast<int>(std::min<int64_t>(coins, std::numeric_limits<int>::max()));
}

int UpgradesUI::StartSpeedLevel(int headStartLevel, int maxSpeedLevel) {
  const int extra = std::clamp(headStartLevel, 0, std::max(maxSpeedLevel - 1, 0));
  return 1 + extra;
}

// [SECTION] UpgradesUI
ICurrency* UpgradesUI::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

int UpgradesUI::Balance() const {
  const ICurrency* wallet = Currency();
  return wallet ? wallet->GetMoneys(false, MoneyType::MainCurrency) : 0;
}

void UpgradesUI::Awake() {
  if (upgrades.empty()) upgrades = DefaultUpgrades();
  for (Upgrade& u : upgrades) u.currentLevel = LoadLevel(u);
  if (User* user = User::instance.Get(); user && !subscribed_) {
    subscribed_ = true;
    user->onApplicationSaved.Add(engine::Callback<>(this, [this] { SaveLevels(); }));
  }
}

void UpgradesUI::Start() {
  if (User* user = User::instance.Get(); user && !subscribed_) {
    subscribed_ = true;
    user->onApplicationSaved.Add(engine::Callback<>(this, [this] { SaveLevels(); }));
  }
  PickVideoUpgrades();
  UpdateUpgradesAvailability();
  for (const engine::Ref<UIUpgradeSlot>& s : slots)
    if (UIUpgradeSlot* slot = s.Get())
      if (eu::RectTransform* badge = slot->notifications.Get())
        tween::Scale(badge->transform(), kBadgeScale, kBadgeSeconds)
            .SetEase(tween::Ease::InOutSine)
            .SetLoops(-1, tween::LoopType::Yoyo)
            .SetUpdate(tween::UpdateType::Normal, true);
}

void UpgradesUI::OnDestroy() {
  for (tween::Tween& t : runButtonDelayTween) t.Kill();
  for (const engine::Ref<UIUpgradeSlot>& s : slots)
    if (UIUpgradeSlot* slot = s.Get())
      if (eu::RectTransform* badge = slot->notifications.Get()) tween::Kill(&badge->transform());
}

void UpgradesUI::SaveLevels() const {
  for (const Upgrade& u : upgrades) engine::Prefs::SetInt(u.SaveKey(), u.currentLevel);
}

void UpgradesUI::PickVideoUpgrades() {
  randomVideoUpgrades.clear();
  const int n = static_cast<int>(upgrades.size());
  if (n == 0) return;
  for (int pick = 0; pick < kVideoPicks; ++pick) {
    const int i = engine::Random::Range(0, n);
    // Two equal draws leave one offer.
    if (!IsVideoUpgrade(i)) randomVideoUpgrades.push_back(i);
  }
}

bool UpgradesUI::IsVideoUpgrade(int i) const {
  return std::find(randomVideoUpgrades.begin(), randomVideoUpgrades.end(), i) !=
         randomVideoUpgrades.end();
}

float UpgradesUI::GetUpgradePrice(int upgradeIndex) const {
  if (upgradeIndex < 0 || upgradeIndex >= static_cast<int>(upgrades.size())) return 0.0f;
  return upgrades[static_cast<size_t>(upgradeIndex)].Price();
}

bool UpgradesUI::isUpgradeAvailable(int upgradeIndex) const {
  if (upgradeIndex < 0 || upgradeIndex >= static_cast<int>(upgrades.size())) return false;
  if (IsVideoUpgrade(upgradeIndex)) return false;
  const Upgrade& u = upgrades[static_cast<size_t>(upgradeIndex)];
  return !u.IsMaxed() && u.Price() <= static_cast<float>(Balance());
}

int UpgradesUI::GetAvailableUpgradesCount() const {
  int count = 0;
  for (int i = 0; i < static_cast<int>(upgrades.size()); ++i) count += isUpgradeAvailable(i);
  return count;
}

void UpgradesUI::AddRandomVideoUpgrade() {
  std::vector<int> candidates;
  for (int i = 0; i < static_cast<int>(upgrades.size()); ++i)
    if (!IsVideoUpgrade(i) && !isUpgradeAvailable(i) && !upgrades[static_cast<size_t>(i)].IsMaxed())
      candidates.push_back(i);
  if (candidates.empty()) return;
  HC::Core::Extensions::Shuffle(candidates, true);
  randomVideoUpgrades.push_back(candidates.front());
  UpdateUpgradesAvailability();
}

void UpgradesUI::UpdateUpgradesAvailability() {
  runButtonDelay = 0;
  for (int i = 0; i < static_cast<int>(upgrades.size()); ++i) UpdateUpgradeAvailability(i);
}

void UpgradesUI::UpdateUpgradeAvailability(int i) {
  if (i < 0 || i >= static_cast<int>(upgrades.size())) return;
  const size_t at = static_cast<size_t>(i);
  if (at < runButtonDelayTween.size()) runButtonDelayTween[at].Kill();
  Upgrade& u = upgrades[at];
  UIUpgradeSlot* slot = at < slots.size() ? slots[at].Get() : nullptr;
  UIPerfectButton* perfect = slot ? slot->perfectButton.Get() : nullptr;
  eu::Button* button = perfect ? perfect->button.Get() : nullptr;
  auto look = [slot](bool video) {
    if (!slot) return;
    if (eu::RectTransform* g = slot->adGroup.Get()) g->gameObject().SetActive(video);
    if (eu::RectTransform* g = slot->normalGroup.Get()) g->gameObject().SetActive(!video);
  };
  auto face = [perfect, button](bool enabled) {
    if (button) button->interactable = enabled;
    eu::Image* image = button ? dynamic_cast<eu::Image*>(button->targetGraphic.Get()) : nullptr;
    if (!image || !perfect) return;
    if (auto sprite = enabled ? perfect->normalButton : perfect->disabledButton)
      image->SetSprite(sprite);
    image->SetColor(enabled ? ui_internal::palette::kPlay : ui_internal::palette::kGrey);
  };
  if (u.IsMaxed()) {
    std::erase(randomVideoUpgrades, i);
    if (perfect) perfect->StopAnimation(true);
    face(false);
    if (slot && slot->upgradeValue) slot->upgradeValue->SetText(kMaxText);
    look(false);
  } else if (IsVideoUpgrade(i)) {
    runButtonDelay += kPulseStagger;
    if (perfect) perfect->StopAnimation(false);
    look(true);
    face(true);
    if (button) button->interactable = !adAsked_;
    if (perfect && at < runButtonDelayTween.size()) {
      engine::Ref<UIPerfectButton> ref(perfect);
      runButtonDelayTween[at] =
          tween::DelayedCall(runButtonDelay,
                             tween::Action(this,
                                           [ref] {
                                             if (UIPerfectButton* p = ref.Get())
                                               p->PlayAnimation(false);
                                           }),
                             true);
    }
  } else {
    if (slot && slot->adGroup && slot->adGroup->gameObject().activeSelf()) {
      look(false);
      if (perfect) perfect->StopAnimation(true);
    }
    const float price = u.Price();
    if (slot && slot->upgradeValue) slot->upgradeValue->SetText(Describe(price));
    face(price <= static_cast<float>(Balance()));
  }
  if (slot && slot->levelText)
    slot->levelText->SetText("LVL " + std::to_string(u.currentLevel + 1));
}

void UpgradesUI::PurchaseUpgrade(int i) {
  engine::Log("1");
  if (i < 0 || i >= static_cast<int>(upgrades.size())) return;
  if (IsVideoUpgrade(i)) {
    GetUpgradeAD(i);
    return;
  }
  Upgrade& u = upgrades[static_cast<size_t>(i)];
  if (u.IsMaxed()) return;
  // The price shown is the price charged.
  const float price = u.Price();
  ICurrency* wallet = Currency();
  if (!wallet || price > static_cast<float>(Balance())) return;
  wallet->RemoveMoneys(static_cast<int>(price), false, MoneyType::MainCurrency,
                       kRemoveCounterSeconds);
  ++u.currentLevel;
  onUpgradePurchase.Raise(u, i, false);
  EventsManager::SendEvent_unlockUpgrade(u.name, u.currentLevel, "coins");
  engine::Log(std::string(kPrefix) + ": \"" + u.name + "\" level " +
              std::to_string(u.currentLevel) + " for " + std::to_string(static_cast<int>(price)) +
              " coins");
  PlayHaptic(HapticPulse::Light);
  UpdateUpgradesAvailability();
}

void UpgradesUI::GetUpgradeAD(int upgradeIndex) {
  if (adAsked_ || upgradeIndex < 0 || upgradeIndex >= static_cast<int>(upgrades.size())) return;
  WatchADUpgradeIndex = upgradeIndex;
  const size_t at = static_cast<size_t>(upgradeIndex);
  if (UIUpgradeSlot* slot = at < slots.size() ? slots[at].Get() : nullptr)
    if (UIPerfectButton* p = slot->perfectButton.Get())
      if (eu::Button* b = p->button.Get()) b->interactable = false;
  adAsked_ = true;
  engine::Ref<UpgradesUI> self(this);
  auto answer = [self](bool success) {
    if (UpgradesUI* panel = self.Get()) panel->GetUpgradeADCallback(success);
  };
  if (const auto& show = Services().showRewardedAd)
    show(answer, kPlacement);
  else
    answer(false);
}

void UpgradesUI::GetUpgradeADCallback(bool success) {
  adAsked_ = false;
  const int i = WatchADUpgradeIndex;
  if (success && i >= 0 && i < static_cast<int>(upgrades.size())) {
    Upgrade& u = upgrades[static_cast<size_t>(i)];
    if (u.IsMaxed()) return;
    ++u.currentLevel;
    PlayHaptic(HapticPulse::Light);
    std::erase(randomVideoUpgrades, i);
    onUpgradePurchase.Raise(u, i, true);
    EventsManager::SendEvent_unlockUpgrade(u.name, u.currentLevel, "video");
    engine::Log(std::string(kPrefix) + ": \"" + u.name + "\" level " +
                std::to_string(u.currentLevel) + " for a video");
  }
  UpdateUpgradesAvailability();
}

void UpgradesUI::Show() {
  UpdateUpgradesAvailability();
  UIScreen::Show();
}

bool UpgradesUI::Back() {
  Hide();
  return true;
}

namespace rewards_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);
constexpr Vec2 kLeft(0.0f, 0.5f);
constexpr Vec2 kRight(1.0f, 0.5f);
constexpr float kRowHeight = 290.0f;
constexpr float kRowGap = 40.0f;

// One picture per upgrade, drawn on the slot's round badge: a coin stack, a speed chevron, a clock.
std::shared_ptr<eu::Sprite> UpgradeIcon(int index) {
  static std::shared_ptr<eu::Sprite> icons[UpgradesUI::kUpgrades];
  if (icons[index]) return icons[index];
  const Color ink = palette::kWhite;
  constexpr int kSize = 128;
  Shade shade;
  if (index == UpgradesUI::kIncome) {
    shade = [ink](float x, float y) {
      float d = 1e9f;
      for (int k = 0; k < 3; ++k) d = std::min(d, SdBox(x, y, 64, 34 + k * 28.0f, 40, 11, 10));
      return WithCoverage(ink, Smooth(d));
    };
  } else if (index == UpgradesUI::kHeadStart) {
    shade = [ink](float x, float y) {
      const float a = SdCapsule(x, y, 30, 100, 64, 64, 12);
      const float b = SdCapsule(x, y, 64, 64, 30, 28, 12);
      const float c = SdCapsule(x, y, 66, 100, 100, 64, 12);
      const float e = SdCapsule(x, y, 100, 64, 66, 28, 12);
      return WithCoverage(ink, Smooth(std::min(std::min(a, b), std::min(c, e))));
    };
  } else {
    shade = [ink](float x, float y) {
      const float ring = std::abs(SdCircle(x, y, 64, 64, 48)) - 9;
      const float hand1 = SdCapsule(x, y, 64, 64, 64, 96, 7);
      const float hand2 = SdCapsule(x, y, 64, 64, 88, 64, 7);
      return WithCoverage(ink, Smooth(std::min(ring, std::min(hand1, hand2))));
    };
  }
  icons[index] = Rasterise(kSize, kSize, shade, std::string("UpgradeIcon") + std::to_string(index));
  return icons[index];
}

const Color kIconColors[UpgradesUI::kUpgrades] = {Hex(0xFFB020), Hex(0x38B6FF), Hex(0x7257F2)};

UIUpgradeSlot& BuildSlot(UpgradesUI& screen, Transform* parent, int index, float y) {
  const Upgrade& u = screen.upgrades[static_cast<size_t>(index)];
  eu::Image& row = Panel(std::string("Slot") + std::to_string(index), parent, kTop, Vec2(0, y),
                         Vec2(880, kRowHeight), palette::kPanelSoft);
  Transform* r = &row.transform();
  UIUpgradeSlot& slot = row.gameObject().AddComponent<UIUpgradeSlot>();
  eu::Image& disc = ImageAt("Badge", r, kLeft, Vec2(120, 0), Vec2(170), Disc(), kIconColors[index]);
  disc.raycastTarget = false;
  ImageAt("Icon", &disc.transform(), kCenter, Vec2(0), Vec2(110), UpgradeIcon(index),
          palette::kWhite)
      .raycastTarget = false;
  std::string title = u.name;
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The texts keep clear of the button on the right.
  slot.nameText = &Label("Name", r, title, kLeft, Vec2(385, 66), Vec2(370, 80), 54, palette::kInk,
                         true, eu::Alignment::Left);
  slot.levelText = &Label("Level", r, "LVL 1", kLeft, Vec2(385, 2), Vec2(370, 60), 42,
                          palette::kPurple, true, eu::Alignment::Left);
  Label("Description", r, u.description, kLeft, Vec2(385, -78), Vec2(370, 90), 29,
        Hex(0x2B2540, 0.7f), false, eu::Alignment::Left)
      .raycastTarget = false;

  ButtonParts buy =
      MakeButton("Buy", r, "", kRight, Vec2(-170, -4), Vec2(280, 150), palette::kPlay, 50);
  Transform* f = &buy.face->transform();
  GameObject& coins = Stretched("NormalGroup", f);
  ImageAt("Coin", &coins.transform(), kLeft, Vec2(62, 2), Vec2(70), CoinIcon(), palette::kWhite)
      .raycastTarget = false;
  slot.upgradeValue = &Label("Price", &coins.transform(), "0", kCenter, Vec2(34, 2), Vec2(180, 120),
                             54, palette::kWhite);
  GameObject& video = Stretched("AdGroup", f);
  ImageAt("Video", &video.transform(), kLeft, Vec2(62, 2), Vec2(78), VideoIcon(), palette::kWhite)
      .raycastTarget = false;
  Label("Free", &video.transform(), "FREE", kCenter, Vec2(34, 2), Vec2(180, 120), 50,
        palette::kWhite);
  video.SetActive(false);
  slot.normalGroup = &RectOf(coins);
  slot.adGroup = &RectOf(video);
  UIPerfectButton& perfect = AddPerfectButton(buy);
  perfect.playOnAwake = false;
  perfect.normalButton = Pill();
  perfect.disabledButton = Pill();
  slot.perfectButton = &perfect;
  engine::Ref<UpgradesUI> self(&screen);
  buy.button->onClick.Add(engine::Callback<>(&screen, [self, index] {
    if (UpgradesUI* s = self.Get()) s->PurchaseUpgrade(index);
  }));

  eu::Image& badge = ImageAt("Notifications", &buy.root->transform(), Vec2(1, 1), Vec2(-14, -10),
                             Vec2(54), Disc(), palette::kRed);
  badge.raycastTarget = false;
  Label("Mark", &badge.transform(), "!", kCenter, Vec2(0, 2), Vec2(54), 40, palette::kWhite)
      .raycastTarget = false;
  slot.notifications = badge.rectTransform();
  return slot;
}

UpgradesUI& BuildUpgrades(Transform* canvasRoot) {
  auto& screen = MakeScreen<UpgradesUI>("UpgradesUI", canvasRoot);
  screen.upgrades = UpgradesUI::DefaultUpgrades();
  Transform* c = ContentOf(screen);
  eu::Image& shade = AddImage(Stretched("Shade", c), nullptr, palette::kShade);
  shade.raycastTarget = true;  // the start screen under it takes no touch

  const float rows = UpgradesUI::kUpgrades * kRowHeight + (UpgradesUI::kUpgrades - 1) * kRowGap;
  const float height = rows + 420.0f;
  eu::Image& panel = Panel("Panel", c, kCenter, Vec2(0, -30), Vec2(960, height), palette::kPanel);
  Transform* p = &panel.transform();

  GameObject& ribbon = Element("Header", p, kTop, Vec2(0, 10), Vec2(700, 150));
  AddImage(Stretched("Shadow", &ribbon.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &ribbon.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& title = Label("Title", &ribbon.transform(), "UPGRADES", kCenter, Vec2(0, 4),
                          Vec2(640, 150), 75, palette::kWhite);
  SetRibbonTitle(title, "UPGRADES");

  for (int i = 0; i < UpgradesUI::kUpgrades; ++i)
    screen.slots.push_back(
        &BuildSlot(screen, p, i, -(150.0f + kRowHeight / 2) - i * (kRowHeight + kRowGap)));

  ButtonParts close = MakeButton("Close", p, "CLOSE", Vec2(0.5f, 0.0f), Vec2(0, 110),
                                 Vec2(420, 140), palette::kOrange, 58);
  engine::Ref<UpgradesUI> self(&screen);
  close.button->onClick.Add(engine::Callback<>(&screen, [self] {
    if (UpgradesUI* s = self.Get()) s->Hide();
  }));
  screen.closeButton = close.button;
  return screen;
}

bool UpgradesEnabled(engine::Scene& scene) {
  GameObject* go = scene.Find("User");
  const User* user = go ? go->GetComponent<User>() : nullptr;
  return user && user->settings ? user->settings->enableUpgrades
                                : Settings::GetSettings().enableUpgrades;
}

void AddUpgrades(engine::Scene& scene) {
  if (scene.Find("UpgradesUI")) return;  // installed twice
  GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no upgrades");
    return;
  }
  if (!UpgradesEnabled(scene)) return;
  UpgradesUI& screen = BuildUpgrades(&canvas->transform());
  // The coin counter stays over the panel: the price leaves it.
  manager->AddModule(screen, manager->GetModuleDirect<UIMoneys>());
  if (UIStart* start = manager->GetModuleDirect<UIStart>()) {
    eu::Button& button =
        start->AddMenuButton(UpgradesUI::kButtonName, "UPGRADES", palette::kPurple);
    if (eu::Text* label = button.GetComponentInChildren<eu::Text>(true)) label->fontSize = 36;
    button.onClick.Add([] {
      if (auto* s = UIManager::GetModule<UpgradesUI>()) s->Show();
    });
  }
}

}  // namespace

void InstallUpgrades() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddUpgrades(scene);
  };
  // Set, not chained: installed twice, the income would count twice.
  Services().levelReward = [](int reward) {
    return UpgradesUI::IncomeReward(reward,
                                    UpgradesUI::CurrentUpgrade(UpgradesUI::kIncome).currentLevel);
  };
  GameplayHooksRef().startSpeedLevel = [] {
    return UpgradesUI::StartSpeedLevel(
        UpgradesUI::CurrentUpgrade(UpgradesUI::kHeadStart).currentLevel,
        Settings::GetSettings().maxSpeedLevel);
  };
}

void ResetUpgradesStatics() {
  ContentCache().reset();
}

}  // namespace rewards_internal

}  // namespace tiptoe
