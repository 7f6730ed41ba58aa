// Offline earnings: coins for the time away, offered once a process when the first game scene
// starts, plain or three times as many for a rewarded video.
//
// [SECTION] Index
//   Leaving time .... "previous_time": reading it safely, writing it on pause and quit
//   Amount .......... seconds away, the three-hour cap, the rate of the "Offline" upgrade
//   UIOfflineEarnings the offer, the video, the payout and the flying coins
//   Building ........ the window
//   InstallOffline .. the window in every game scene
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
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

// The first game scene of the process has made its offer (or had none to make).
bool s_offered = false;

}  // namespace

// [SECTION] Leaving time
std::optional<double> UIOfflineEarnings::ReadPreviousTime() {
  std::string text = engine::Prefs::GetString(kSaveKey);
  if (text.empty()) return std::nullopt;
  // Written with a decimal point; a device that wrote a decimal comma is read the same.
  std::replace(text.begin(), text.end(), ',', '.');
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || !std::isfinite(value) || value < 0) {
    std::string shown = text.substr(0, 40);
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    engine::Log(std::string("REWARDS: the saved \"") + kSaveKey + "\" \"" + shown +
                "\" is not a time; no offline earnings");
    return std::nullopt;
  }
  return value;
}

void UIOfflineEarnings::SavePreviousTime() {
  SavePreviousTime(HC::Core::Utilities::GetTimestamp());
}

void UIOfflineEarnings::SavePreviousTime(double timestamp) {
  engine::Prefs::SetString(kSaveKey, HC::Core::Utilities::FormatTimestamp(timestamp));
}

// [SECTION] Amount
int UIOfflineEarnings::Amount(double previousTime, double now, float perMinute) {
  if (!std::isfinite(previousTime) || !std::isfinite(now) || !std::isfinite(perMinute) ||
      perMinute <= 0)
    return 0;
  const double away = std::clamp(now - previousTime, 0.0, kMaxSecondsAway);
  // A half goes to the even coin.
  const double coins = std::nearbyint(away / 60.0 * static_cast<double>(perMinute));
  return coins >= 2e9 ? 2000000000 : static_cast<int>(coins);
}

// [SECTION] UIOfflineEarnings
ICurrency* UIOfflineEarnings::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

void UIOfflineEarnings::Awake() {
  Subscribe();
}

// In Awake: a run may end between a scene's creation and its first frame.
void UIOfflineEarnings::Subscribe() {
  User* user = User::instance.Get();
  if (!user || subscribed_) return;
  subscribed_ = true;
  user->onApplicationPaused.Add(engine::Callback<bool>(this, [](bool paused) {
    if (paused) SavePreviousTime();
  }));
  user->onApplicationQuit.Add(engine::Callback<>(this, [] { SavePreviousTime(); }));
}

void UIOfflineEarnings::Start() {
  Subscribe();
  // Before the start screen's first frame of input.
  if (s_offered) return;
  s_offered = true;
  Initialize();
}

void UIOfflineEarnings::OnDestroy() {
  raysTween_.Kill();
  if (eu::RectTransform* r = rays.Get()) tween::Kill(&r->transform());
}

void UIOfflineEarnings::Initialize() {
  const std::optional<double> previous = ReadPreviousTime();
  if (!previous) return;
  const float perMinute = UpgradesUI::CurrentUpgrade(UpgradesUI::kOffline).GetAutoUpgradeValue();
  const int coins = Amount(*previous, HC::Core::Utilities::GetTimestamp(), perMinute);
  if (coins < kMinOffer) return;
  OfflineEarnings(coins);
}

void UIOfflineEarnings::OfflineEarnings(int coins) {
  if (coins <= 0) return;
  if (eu::RectTransform* r = rays.Get()) {
    raysTween_.Kill();
    raysTween_ = tween::RotateBy(r->transform(), Vec3(0, 0, -360), kRaysTurnSeconds)
                     .SetEase(tween::Ease::Linear)
                     .SetLoops(-1, tween::LoopType::Incremental)
                     .SetUpdate(tween::UpdateType::Normal, true);
  }
  offlineEaringsCoins = coins;
  offerOpen_ = true;
  paying_ = adAsked_ = false;
  paidCoins_ = 0;
  if (eu::Text* t = earningsText.Get()) t->SetText("+" + std::to_string(coins));
  if (eu::Text* t = earningsForVideoText.Get())
    t->SetText("+" + std::to_string(VideoAmount(coins)));
  if (eu::Button* b = claimButton.Get()) b->interactable = true;
  Show();
  SetInteractable(true);
  if (UIPerfectButton* v = videoButton.Get()) v->PlayAnimation(true);
  engine::Log("REWARDS: offline earnings offer " + std::to_string(coins) + " coins");
}

void UIOfflineEarnings::WatchAD() {
  if (!offerOpen_ || paying_ || adAsked_) return;
  adAsked_ = true;
  engine::Ref<UIOfflineEarnings> self(this);
  auto answer = [self](bool watched) {
    UIOfflineEarnings* w = self.Get();
    if (!w) return;
    w->adAsked_ = false;
    // Not watched: the offer stands, the plain amount too.
    if (watched) w->Give(true);
  };
  if (const auto& show = Services().showRewardedAd)
    show(answer, kPlacement);
  else
    answer(false);
}

void UIOfflineEarnings::Give(bool video) {
  if (!offerOpen_ || paying_) return;
  paying_ = true;
  const int payout = video ? VideoAmount(offlineEaringsCoins) : offlineEaringsCoins;
  if (UIPerfectButton* v = videoButton.Get()) v->StopAnimation(true);
  if (eu::Button* b = claimButton.Get()) b->interactable = false;
  SetInteractable(false);
  if (ICurrency* wallet = Currency()) {
    // The counter counts up when the coins land.
    wallet->AddMoneys(payout, false, MoneyType::MainCurrency, 0);
    paidCoins_ = payout;
    engine::Log("REWARDS: offline earnings pay " + std::to_string(payout) + " coins" +
                (video ? " for a video" : ""));
  } else {
    engine::Log("REWARDS: offline earnings have no wallet to pay " + std::to_string(payout) +
                " coins into");
  }
  if (UIFlyCoin* fly = flyCoin.Get()) fly->FlyCoins(payout);
  engine::Ref<UIOfflineEarnings> self(this);
  tween::DelayedCall(kCloseDelay,
                     tween::Action(this,
                                   [self] {
                                     if (UIOfflineEarnings* w = self.Get()) w->Hide();
                                   }),
                     true);
  onScreenClose.Add(engine::Callback<>(this, [self] {
    UIOfflineEarnings* w = self.Get();
    if (!w) return;
    w->offerOpen_ = false;
    w->raysTween_.Kill();
  }));
}

namespace rewards_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);

std::shared_ptr<eu::Sprite> Rays() {
  static std::shared_ptr<eu::Sprite> sprite;
  if (sprite) return sprite;
  constexpr int kSize = 256;
  sprite = Rasterise(
      kSize, kSize,
      [](float x, float y) {
        const float dx = x - kSize / 2.0f, dy = y - kSize / 2.0f;
        const float r = std::sqrt(dx * dx + dy * dy) / (kSize / 2.0f);
        const float beam =
            std::clamp(std::cos(std::atan2(dy, dx) * 10.0f) * 2.0f - 0.6f, 0.0f, 1.0f);
        const float fade = std::clamp(1.0f - r, 0.0f, 1.0f);
        return Color(1, 1, 1, std::clamp(beam * fade, 0.0f, 1.0f));
      },
      "OfflineRays");
  return sprite;
}

UIOfflineEarnings& BuildOffline(Transform* canvasRoot) {
  auto& screen = MakeScreen<UIOfflineEarnings>("UIOfflineEarnings", canvasRoot);
  Transform* c = ContentOf(screen);
  engine::Ref<UIOfflineEarnings> self(&screen);
  // The window cannot be passed by: the start screen under it takes no touch.
  AddImage(Stretched("Shade", c), nullptr, palette::kShade).raycastTarget = true;

  eu::Image& panel = Panel("Panel", c, kCenter, Vec2(0, 0), Vec2(920, 1160), palette::kPanel);
  Transform* p = &panel.transform();
  GameObject& ribbon = Element("Header", p, kTop, Vec2(0, 10), Vec2(760, 150));
  AddImage(Stretched("Shadow", &ribbon.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &ribbon.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& title = Label("Title", &ribbon.transform(), "WELCOME BACK!", kCenter, Vec2(0, 4),
                          Vec2(700, 150), 70, palette::kWhite);
  SetRibbonTitle(title, "WELCOME BACK!");
  Label("Caption", p, "WHILE YOU WERE AWAY", kTop, Vec2(0, -190), Vec2(820, 70), 44,
        Hex(0x2B2540, 0.75f))
      .raycastTarget = false;

  eu::Image& rays =
      ImageAt("Rays", p, kCenter, Vec2(0, 150), Vec2(560), Rays(), Hex(0xFFC531, 0.55f));
  rays.raycastTarget = false;
  screen.rays = rays.rectTransform();
  eu::Image& coin =
      ImageAt("Coin", p, kCenter, Vec2(0, 150), Vec2(230), CoinIcon(), palette::kWhite);
  coin.raycastTarget = false;
  UIFlyCoin& fly = coin.gameObject().AddComponent<UIFlyCoin>();
  fly.image = &coin;
  screen.flyCoin = &fly;
  screen.earningsText =
      &Label("Earnings", p, "+0", kCenter, Vec2(0, -40), Vec2(820, 130), 110, palette::kInk);

  ButtonParts video =
      MakeButton("Video", p, "", kBottom, Vec2(0, 330), Vec2(640, 170), palette::kOrange, 70);
  ImageAt("VideoIcon", &video.face->transform(), Vec2(0, 0.5f), Vec2(110, 2), Vec2(96), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  ImageAt("CoinIcon", &video.face->transform(), Vec2(1, 0.5f), Vec2(-90, 2), Vec2(84), CoinIcon(),
          palette::kWhite)
      .raycastTarget = false;
  screen.earningsForVideoText = &Label("Amount", &video.face->transform(), "+0", kCenter,
                                       Vec2(10, 2), Vec2(360, 150), 70, palette::kWhite);
  video.button->onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIOfflineEarnings* w = self.Get()) w->WatchAD();
  }));
  screen.videoButton = &AddPerfectButton(video);
  screen.videoButton->playOnAwake = false;

  ButtonParts claim =
      MakeButton("Claim", p, "CLAIM", kBottom, Vec2(0, 130), Vec2(440, 140), palette::kPlay, 58);
  claim.button->onClick.Add(engine::Callback<>(&screen, [self] {
    if (UIOfflineEarnings* w = self.Get()) w->Give(false);
  }));
  screen.claimButton = claim.button;
  return screen;
}

void AddOffline(engine::Scene& scene) {
  if (scene.Find("UIOfflineEarnings")) return;  // installed twice
  GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no offline earnings");
    return;
  }
  UIOfflineEarnings& screen = BuildOffline(&canvas->transform());
  // The coin counter stays over the window: the coins fly into it.
  manager->AddModule(screen, manager->GetModuleDirect<UIMoneys>());
}

}  // namespace

void InstallOffline() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddOffline(scene);
  };
}

void ResetOfflineStatics() {
  s_offered = false;
}

}  // namespace rewards_internal

}  // namespace tiptoe
