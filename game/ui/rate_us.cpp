// The rate-us prompt: its saved state and day counting, the stars and the confirm button, and its
// card on the screens' canvas.
//
// [SECTION] Index
//   State ...... InitializeRateUs, the save handler, availability, attempts
//   Showing .... Show, Hide, SetStar, RateUs, the after-level offer
//   Screen ..... BuildRateUs
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/prefs/prefs.h"
#include "game/ui/ui.h"
#include "game/ui/ui_internal.h"

namespace tiptoe {

namespace eu = engine::ui;
using HC::Core::StageManager;
using HC::Core::User;
using HC::Core::Utilities;

namespace {

// The confirm button reads as unavailable until a star is chosen.
void SetConfirmReady(eu::Button* confirm, bool ready) {
  if (!confirm) return;
  confirm->interactable = ready;
  if (auto* group = confirm->GetComponent<eu::CanvasGroup>()) group->SetAlpha(ready ? 1.0f : 0.45f);
}

}  // namespace

// [SECTION] State
void UIRateUs::InitializeRateUs() {
  if (User* user = User::instance.Get(); user && !subscribed_) {
    user->onApplicationSaved.Add(engine::Callback<>::Bind(this, &UIRateUs::SaveData));
    subscribed_ = true;
  }
  daysPassed = engine::Prefs::GetInt(kDaysPassedKey, 0);
  timestamp = engine::Prefs::GetString(kTimeStampKey, "");
  totalCount = engine::Prefs::GetInt(kAttemptsKey, 0);
  if (daysPassed < 0) {
    engine::Log("SCREENS: rate-us: \"" + std::string(kDaysPassedKey) + "\" " +
                std::to_string(daysPassed) + " is negative; counting from 0");
    daysPassed = 0;
  }
  if (totalCount < 0 || totalCount > kMaxAttempts) {
    engine::Log("SCREENS: rate-us: \"" + std::string(kAttemptsKey) + "\" " +
                std::to_string(totalCount) + " is out of 0.." + std::to_string(kMaxAttempts) +
                "; taking " + std::to_string(std::clamp(totalCount, 0, kMaxAttempts)));
    totalCount = std::clamp(totalCount, 0, kMaxAttempts);
  }
  if (timestamp.empty()) {
    timestamp = Utilities::GetTimestampText();
    return;
  }
  const float passed = Utilities::SecondsPassedFromTimestamp(timestamp);
  if (passed < 0) {
    // Unreadable, or later than now (the clock went back): waiting for it would never count a
    // day, so the count starts again from now.
    engine::Log("SCREENS: rate-us: \"" + std::string(kTimeStampKey) +
                "\" is unreadable or in the future; counting days from now");
    timestamp = Utilities::GetTimestampText();
    return;
  }
  if (passed > kDaySeconds) {
    ++daysPassed;
    timestamp = Utilities::GetTimestampText();
  }
}

void UIRateUs::SaveData() {
  engine::Prefs::SetInt(kDaysPassedKey, daysPassed);
  engine::Prefs::SetString(kTimeStampKey, timestamp);
  engine::Prefs::SetInt(kAttemptsKey, totalCount);
}

bool UIRateUs::RateUsAvaialble() const {
  return StageManager::sessionLevelsPassedCount >= kLevelsPassedFirst &&
         totalCount < kMaxAttempts && (totalCount < 1 || daysPassed >= kDaysBetweenAttempts);
}

void UIRateUs::CountAttempt() {
  daysPassed = 0;
  ++totalCount;
  if (rating >= 1) totalCount = kMaxAttempts;
}

void UIRateUs::OnDestroy() {
  if (User* user = User::instance.Get(); user && subscribed_)
    user->onApplicationSaved.Remove(engine::Callback<>::Bind(this, &UIRateUs::SaveData));
  subscribed_ = false;
}

// [SECTION] Showing
void UIRateUs::Show() {
  // isShown: the last answer's hide still fades out.
  if (open_ || isShown() || !RateUsAvaialble() || !canvas) return;
  engine::Log("SCREENS: rateus");
  open_ = true;
  rating = 0;
  for (auto& star : stars)
    if (eu::Image* s = star.Get()) s->gameObject().SetActive(false);
  SetConfirmReady(rateUsButton.Get(), false);
  UIScreen::Show();
}

void UIRateUs::Hide() {
  // A second hide while the first still fades is not another answer.
  if (!open_) return;
  open_ = false;
  if (const auto& report = Services().reportRateUs) report(kShowReason, rating);
  UIScreen::Hide();
  CountAttempt();
  rating = 0;
}

bool UIRateUs::Back() {
  if (!open_) return false;
  Hide();
  return true;
}

void UIRateUs::SetStar(int index) {
  if (!open_) return;
  if (index < 1 || index > kStars) {
    engine::Log("SCREENS: rate-us: no star " + std::to_string(index) + "; keeping " +
                std::to_string(rating));
    return;
  }
  for (size_t i = 0; i < stars.size(); ++i)
    if (eu::Image* s = stars[i].Get()) s->gameObject().SetActive(static_cast<int>(i) < index);
  rating = index;
  SetConfirmReady(rateUsButton.Get(), true);
}

void UIRateUs::RateUs() {
  if (!open_) return;
  engine::Log("SCREENS: rate-us rating " + std::to_string(rating));
  if (rating == kStars) engine::OpenUrl(Settings::GetSettings().gameURL);
  Hide();
}

void UIRateUs::Offer(std::function<void()> onClosed) {
  Show();
  if (!open_) {
    if (onClosed) onClosed();
    return;
  }
  onClosed_ = std::move(onClosed);
  onScreenClose.Remove(engine::Callback<>::Bind(this, &UIRateUs::OnClosed));
  onScreenClose.Add(engine::Callback<>::Bind(this, &UIRateUs::OnClosed));
}

void UIRateUs::OnClosed() {
  onScreenClose.Remove(engine::Callback<>::Bind(this, &UIRateUs::OnClosed));
  if (auto closed = std::exchange(onClosed_, nullptr)) closed();
}

// [SECTION] Screen
namespace ui_internal {

namespace {

constexpr Vec2 kCenter(0.5f, 0.5f);
constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);

// Signed distance to a simple polygon, concave ones too: the nearest edge, negative inside (an
// even-odd crossing count).
float SdSimplePolygon(float x, float y, const std::vector<Vec2>& p) {
  float d = 1e9f;
  bool inside = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const Vec2 a = p[j], b = p[i];
    const Vec2 ab = b - a, ap = Vec2(x, y) - a;
    const float t = std::clamp(glm::dot(ap, ab) / std::max(glm::dot(ab, ab), 1e-6f), 0.0f, 1.0f);
    d = std::min(d, glm::length(ap - ab * t));
    if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * ab.x / ab.y) inside = !inside;
  }
  return inside ? -d : d;
}

// A plain white five-pointed star, tinted by its image.
std::shared_ptr<eu::Sprite> StarIcon() {
  static std::shared_ptr<eu::Sprite> sprite;
  if (sprite) return sprite;
  constexpr float kPi = 3.14159265f;
  std::vector<Vec2> star;
  for (int i = 0; i < 10; ++i) {
    const float a = kPi / 2 + static_cast<float>(i) * kPi / 5;
    const float r = (i % 2 == 0) ? 60.0f : 26.0f;
    star.emplace_back(64 + r * std::cos(a), 60 + r * std::sin(a));
  }
  sprite = Rasterise(128, 128, [star](float x, float y) {
    // Grown by 3 px all round, which rounds the points.
    return WithCoverage(Hex(0xFFFFFF), Smooth(SdSimplePolygon(x, y, star) - 3.0f));
  }, "rate_us_star");
  return sprite;
}

}  // namespace

UIRateUs& BuildRateUs(Transform* canvasRoot) {
  auto& screen = MakeScreen<UIRateUs>("UIRateUs", canvasRoot);
  Transform* c = ContentOf(screen);
  AddImage(Stretched("Shade", c), nullptr, Hex(0x140F26, 0.62f));
  eu::Image& card = Panel("Card", c, kCenter, Vec2(0, 40), Vec2(900, 820), palette::kPanel);
  Transform* k = &card.transform();
  // The header ribbon over the card's top edge.
  GameObject& header = Element("Header", c, kCenter, Vec2(0, 450), Vec2(640, 150));
  ImageAt("Shadow", &header.transform(), kCenter, Vec2(0, -12), Vec2(640, 150), Pill(),
          Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  ImageAt("Face", &header.transform(), kCenter, Vec2(0), Vec2(640, 150), Pill(), palette::kPurple)
      .raycastTarget = false;
  eu::Text& title = Label("Title", &header.transform(), "RATE US", kCenter, Vec2(0, 4),
                          Vec2(600, 150), 75, palette::kWhite);
  SetRibbonTitle(title, "RATE US");
  Label("Question", k, "ENJOYING TIPTOE?", kTop, Vec2(0, -170), Vec2(820, 90), 60, palette::kInk);
  Label("Hint", k, "TAP A STAR TO RATE THE GAME", kTop, Vec2(0, -260), Vec2(820, 70), 38,
        palette::kGrey);
  // Five stars: a dim one under a lit one that shows up to the chosen star.
  GameObject& row = Element("Stars", k, kCenter, Vec2(0, -20), Vec2(800, 170));
  for (int i = 1; i <= UIRateUs::kStars; ++i) {
    const float x = static_cast<float>(i - 3) * 160.0f;
    GameObject& slot = Element("Star" + std::to_string(i), &row.transform(), kCenter, Vec2(x, 0),
                               Vec2(150));
    eu::Image& dim = AddImage(slot, StarIcon(), Hex(0xE2DAF7));
    eu::Image& lit = ImageAt("Lit", &slot.transform(), kCenter, Vec2(0), Vec2(150), StarIcon(),
                             palette::kGold);
    lit.raycastTarget = false;
    lit.gameObject().SetActive(false);
    auto& button = slot.AddComponent<eu::Button>();
    button.targetGraphic = &dim;
    button.onClick.Add([i] {
      if (auto* r = UIManager::GetModule<UIRateUs>()) r->SetStar(i);
    });
    screen.stars.emplace_back(&lit);
    screen.starButtons.emplace_back(&button);
  }
  ButtonParts confirm = MakeButton("Rate", k, "RATE", kBottom, Vec2(0, 150), Vec2(520, 150),
                                   palette::kPlay, 66);
  confirm.root->AddComponent<eu::CanvasGroup>();
  SetConfirmReady(confirm.button, false);
  confirm.button->onClick.Add([] {
    if (auto* r = UIManager::GetModule<UIRateUs>()) r->RateUs();
  });
  screen.rateUsButton = confirm.button;
  // The way out without an answer: a cross in the card's corner.
  GameObject& close = Element("Close", k, Vec2(1, 1), Vec2(-20, -20), Vec2(110));
  ImageAt("Base", &close.transform(), kCenter, Vec2(0, -8), Vec2(110), Disc(),
          Darker(palette::kRed, 0.65f));
  eu::Image& face =
      ImageAt("Face", &close.transform(), kCenter, Vec2(0), Vec2(110), Disc(), palette::kRed);
  for (float a : {45.0f, -45.0f})
    ImageAt("Cross", &face.transform(), kCenter, Vec2(0), Vec2(64, 16), Pill(), palette::kWhite)
        .transform()
        .SetLocalEulerAngles(Vec3(0, 0, a));
  auto& closeButton = close.AddComponent<eu::Button>();
  closeButton.targetGraphic = &face;
  closeButton.onClick.Add([] {
    if (auto* r = UIManager::GetModule<UIRateUs>()) r->Hide();
  });
  screen.closeButton = &closeButton;
  return screen;
}

}  // namespace ui_internal

}  // namespace tiptoe
