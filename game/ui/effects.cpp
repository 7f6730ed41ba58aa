// The shared feedback of the economy: the perfect button, flying coins and objects, number
// counters, the random-pick sweep, the currency counters and the named countdown counters.
//
// [SECTION] Index
//   UIPerfectButton
//   UIEffects ........ flights, rectangle mapping, text counter, pick sweep
//   UIMoneys, UIFlyCoin
//   UICounter, UICounterManager (save and restore of "UICounters")
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "engine/time/time.h"
#include "game/ui/ui.h"

namespace tiptoe {

namespace eu = engine::ui;
using engine::Vec2;
using engine::Vec3;

namespace {

// A random point inside the unit circle, from the engine's seedable stream.
Vec2 InsideUnitCircle() {
  // Rejection sampling: points come from the square of side 2 and those outside the circle are
  // thrown away, which keeps the spread even over the area. About 79% of tries succeed, so a call
  // uses a varying number of draws from the stream.
  while (true) {
    const Vec2 p(engine::Random::Range(-1.0f, 1.0f), engine::Random::Range(-1.0f, 1.0f));
    if (p.x * p.x + p.y * p.y <= 1.0f) return p;
  }
}

// The lambdas hold a Ref, not the graphic itself, so a tween that outlives its graphic reads 0 and
// writes nothing.
tween::Tween FadeGraphic(eu::Graphic& g, float to, float duration) {
  engine::Ref<eu::Graphic> ref(&g);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&g.gameObject());
}

}  // namespace

// [SECTION] UIPerfectButton
void UIPerfectButton::Awake() {
  if (!button) button = GetComponentInChildren<eu::Button>(true);
  if (playOnAwake) PlayAnimation(true);
}

// The sequence loops without end, so it has to be killed here; it would not finish by itself.
void UIPerfectButton::OnDestroy() { sequence_.Kill(); }

void UIPerfectButton::PlayAnimation(bool enableInteractable) {
  if (enableInteractable)
    if (eu::Button* b = button.Get()) b->interactable = true;
  if (isPlaying_) return;
  if (normalButton)
    if (auto* image = GetComponent<eu::Image>()) image->SetSprite(normalButton);
  isPlaying_ = true;
  lastScale_ = transform().localScale();
  sequence_ = tween::Sequence::Create();
  if (eu::Graphic* f = flare.Get()) {
    f->SetEnabled(true);
    if (auto* rt = f->rectTransform()) {
      const auto* own = GetComponent<eu::RectTransform>();
      const float width = own ? own->rect().width : 0.0f;
      const Vec2 start(-50.0f, rt->anchoredPosition().y);
      rt->SetAnchoredPosition(start);
      sequence_.Insert(0, tween::AnchorMove(*rt, Vec2(width + 50.0f, start.y), blinkDuration));
    }
  }
  if (eu::Image* f = flash.Get())
    sequence_.Insert(flashStartTime,
                     FadeGraphic(*f, flashFade, flashDuration).SetLoops(2, tween::LoopType::Yoyo));
  sequence_.Insert(scaleStartTime,
                   tween::PunchScale(transform(), lastScale_ * scale, scaleDuration, 3, 1.0f));
  sequence_.AppendInterval(delay);
  // Offer buttons sit on screens shown while the game is stopped.
  sequence_.SetLoops(-1, tween::LoopType::Restart)
      .SetUpdate(tween::UpdateType::Normal, true)
      .SetTarget(&gameObject());
}

void UIPerfectButton::StopAnimation(bool disableInteractable) {
  if (disableInteractable)
    if (eu::Button* b = button.Get()) b->interactable = false;
  if (!isPlaying_) return;
  if (disabledButton)
    if (auto* image = GetComponent<eu::Image>()) image->SetSprite(disabledButton);
  isPlaying_ = false;
  sequence_.Kill();
  if (eu::Image* f = flash.Get()) f->SetColor(engine::Color(1, 1, 1, 0));
  if (eu::Graphic* f = flare.Get())
    if (auto* rt = f->rectTransform()) rt->SetAnchoredPosition(Vec2(-50.0f, rt->anchoredPosition().y));
  transform().SetLocalScale(lastScale_);
}

// The stop has to come first, since PlayAnimation returns early while isPlaying_ is set. The
// sequence is then built anew from the current timing fields, and the button ends up interactable.
void UIPerfectButton::Restart() {
  StopAnimation(true);
  PlayAnimation(true);
}

// [SECTION] UIEffects
void UIEffects::Awake() { instance = this; }

// The pointer is cleared only if it still refers to this object, so destroying an older instance
// does not unregister a newer one.
void UIEffects::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// Maps an amount to a number of pictures, not to a value per picture: 7 gives 7, 10 to 39 give 10,
// 40 to 499 give 15, and 500 or more stays at 25, which bounds the clones of one flight.
int UIEffects::CoinPicturesFor(int amount) {
  if (amount <= 0) return 0;
  if (amount < 10) return amount;
  if (amount < 40) return 10;
  if (amount < 500) return 15;
  return 25;
}

// Finds the anchored position at which the centre of `to` would cover the centre of `from`, going
// through world and screen space. The result is a shift within `to`: with an anchored position of
// (10, 0), a local hit at (100, 0) and a centre of (0, 0) it is (110, 0). Callers measure before
// Launch, while the clone is not yet being rotated or scaled.
Vec2 UIEffects::SwitchToRectTransform(const eu::RectTransform& from, const eu::RectTransform& to) {
  const Vec2 fromCenter = from.rect().center();
  const Vec3 world = from.transform().TransformPoint(Vec3(fromCenter, 0.0f));
  const Vec2 screen = eu::WorldToScreenPoint(nullptr, world);
  Vec2 local(0.0f);
  const eu::Canvas* canvas = to.canvas();
  eu::ScreenPointToLocalPointInRectangle(to, screen, canvas ? canvas->eventCamera() : nullptr,
                                         local);
  return to.anchoredPosition() + local - to.rect().center();
}

// Returns null when there is no template, when instantiation fails or when the clone has no
// RectTransform, and callers must stop then. A null sprite keeps the picture of the template.
eu::RectTransform* UIEffects::MakeClone(const std::shared_ptr<eu::Sprite>& sprite) {
  engine::GameObject* tpl = UICoin.Get();
  if (!tpl) {
    engine::Log("SCREENS: the effects have no coin picture; nothing flies");
    return nullptr;
  }
  engine::GameObject* clone = engine::Instantiate(*tpl, &transform());
  if (!clone) return nullptr;
  ++clonesMade_;
  if (sprite)
    if (auto* image = clone->GetComponent<eu::Image>()) image->SetSprite(sprite);
  clone->SetActive(true);
  return clone->GetComponent<eu::RectTransform>();
}

void UIEffects::Launch(eu::RectTransform& clone, Vec2 start, Vec2 end, Vec2 middle,
                       float duration, float manualRotation) {
  clone.SetAnchoredPosition(start);
  engine::Ref<eu::RectTransform> ref(&clone);
  tween::AnchorMove(clone, middle, 0.33f * duration)
      .SetEase(tween::Ease::OutQuint)
      .OnComplete([ref, end, duration] {
        // The clone may have been destroyed during the first leg, so it is looked up again before
        // the second one starts.
        eu::RectTransform* rt = ref.Get();
        if (!rt) return;
        tween::AnchorMove(*rt, end, 0.77f * duration)
            .SetEase(tween::Ease::InQuint)
            .OnComplete([ref] {
              if (eu::RectTransform* landed = ref.Get()) landed->gameObject().SetActive(false);
              PlayHaptic(HapticPulse::Light);
            });
      });
  if (auto* image = clone.GetComponent<eu::Image>()) {
    // The clone begins invisible and fades in over a fixed 0.15 seconds, whatever the flight's
    // duration.
    image->SetAlpha(0);
    FadeGraphic(*image, 1.0f, 0.15f);
  }
  // Zero means "pick at random", up to two full turns either way, so a caller cannot ask for a
  // flight without rotation by passing 0.
  const float angle =
      manualRotation != 0 ? manualRotation : engine::Random::Range(-720.0f, 720.0f);
  // Unbounded lets angles beyond 360 degrees be turned through in full instead of being shortened
  // to the nearest equivalent.
  tween::LocalRotate(clone.transform(), Vec3(0, 0, angle), duration, tween::RotateMode::Unbounded);
  tween::PunchScale(clone.transform(), Vec3(1.2f), 1.0f, 1, 1.0f);
}

void UIEffects::FlyCoins(eu::RectTransform& start, eu::RectTransform& end, int coinsCount,
                         float duration, std::shared_ptr<eu::Sprite> customSprite, float midPoint,
                         std::optional<Vec3> middleOffset, float startOffset,
                         float manualRotation) {
  if (coinsCount == 0) return;
  StartRoutine(FlyRoutine(&start, &end, CoinPicturesFor(coinsCount), duration,
                          std::move(customSprite), midPoint, middleOffset, startOffset,
                          manualRotation));
}

// The coroutine outlives the call that started it, so it takes Refs and values rather than
// references to the caller's objects.
engine::Routine UIEffects::FlyRoutine(engine::Ref<eu::RectTransform> start,
                                      engine::Ref<eu::RectTransform> end, int pictures,
                                      float duration, std::shared_ptr<eu::Sprite> sprite,
                                      float midPoint, std::optional<Vec3> middleOffset,
                                      float startOffset, float manualRotation) {
  // The target is punched once per flight, not once per coin, timed just before the first clone
  // lands at 1.1 times duration.
  if (eu::RectTransform* e = end.Get()) {
    tween::PunchScale(e->transform(), Vec3(0.2f), 1.5f, 10, 1.0f).SetDelay(0.975f * duration);
  }
  PlayHaptic(HapticPulse::Light);
  for (int i = 0; i < pictures; ++i) {
    // Both ends are looked up again in each round, because either may be destroyed during the
    // wait; the remaining coins are then dropped.
    eu::RectTransform* from = start.Get();
    eu::RectTransform* to = end.Get();
    if (!from || !to) co_return;
    eu::RectTransform* clone = MakeClone(sprite);
    if (!clone) co_return;
    // Positions are worked out for each clone, since they are expressed in that clone's own
    // anchoring. The start is scattered within a circle of radius startOffset.
    const Vec2 a = SwitchToRectTransform(*from, *clone) + InsideUnitCircle() * startOffset;
    const Vec2 b = SwitchToRectTransform(*to, *clone);
    // The middle lies at the fraction midPoint of the way: from (0, 0) to (100, 0) with 0.1 it is
    // (10, 0), scattered by up to 65 units. middleOffset is added after the clamp, so it can push
    // the point off the line.
    Vec2 m = a + (b - a) * std::clamp(midPoint, 0.0f, 1.0f) + InsideUnitCircle() * 65.0f;
    if (middleOffset) m += Vec2(middleOffset->x, middleOffset->y);
    Launch(*clone, a, b, m, duration, manualRotation);
    // The short wait strings the coins out into a stream instead of one clump.
    co_await engine::WaitSeconds(0.01);
  }
}

// Unlike FlyCoins this sends a single clone, and startPos is used as given: it must already be an
// anchored position in the clone's space, as only the end is converted.
void UIEffects::FlyObject(eu::RectTransform& end, float duration,
                          std::shared_ptr<eu::Sprite> sprite, Vec2 startPos,
                          float manualRotation) {
  PlayHaptic(HapticPulse::Light);
  eu::RectTransform* clone = MakeClone(sprite);
  if (!clone) return;
  if (auto* image = clone->GetComponent<eu::Image>()) image->preserveAspect = true;
  // The size is set before the mapping, because SwitchToRectTransform reads the clone's rectangle.
  clone->SetSizeDelta(Vec2(50, 50));
  const Vec2 b = SwitchToRectTransform(end, *clone);
  const Vec2 m = startPos + (b - startPos) * 0.1f + InsideUnitCircle() * 65.0f;
  Launch(*clone, startPos, b, m, duration, manualRotation);
}

void UIEffects::TextCounter(eu::Text& text, int from, int to, float time,
                            std::string additionalText, std::string additionalTextAtStart) {
  // Entries of finished counters are dropped on each call, so the map does not grow with every
  // text ever counted.
  std::erase_if(counters_, [](const auto& entry) { return !entry.second.IsRunning(); });
  engine::RoutineHandle& running = counters_[text.Id()];
  // Two routines on one text would overwrite each other's digits each frame, so the older one is
  // stopped and its slot reused.
  if (running.IsRunning()) StopRoutine(running);
  running = StartRoutine(CounterRoutine(&text, from, to, time, std::move(additionalText),
                                        std::move(additionalTextAtStart)));
}

engine::Routine UIEffects::CounterRoutine(engine::Ref<eu::Text> text, int from, int to,
                                          float time, std::string suffix, std::string prefix) {
  float t = 0;
  while (true) {
    // Progress moves before the text is written, so the last pass shows exactly `to`. From 0 to
    // 100 over 1 second with frames of 0.25 seconds it shows 25, 50, 75, 100. A time of zero or
    // less shows the final value at once.
    t = time > 0 ? t + engine::Time::UnscaledDeltaTime() / time : 1.0f;
    const float k = std::clamp(t, 0.0f, 1.0f);
    // Computed in double, because float cannot hold every integer above 16,777,216 and an int
    // difference could overflow.
    const double value = static_cast<double>(from) + (static_cast<double>(to) - from) * k;
    eu::Text* label = text.Get();
    if (!label) co_return;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.0f", value);
    label->SetText(prefix + digits + suffix);
    co_await engine::NextFrame();
    if (t >= 1.0f) co_return;
  }
}

void UIEffects::PlayRandomItemsPickAnimation(std::vector<std::function<void()>> highlights,
                                             std::function<void()> onComplete,
                                             float pickAnimationMaxDelay, float addDurationPerItem,
                                             float pickAnimationMaxDuration, tween::Curve curve) {
  // A single item gets a fixed 0.1 seconds. Otherwise the time grows with the count up to the
  // limit: 8 items at 0.2 would be 1.6, cut to 1 if that is the maximum. The maximum must not be
  // negative, as std::clamp needs ordered bounds.
  const float duration =
      highlights.size() == 1
          ? 0.1f
          : std::clamp(addDurationPerItem * static_cast<float>(highlights.size()), 0.0f,
                       pickAnimationMaxDuration);
  StartRoutine(PickRoutine(std::move(highlights), std::move(onComplete), pickAnimationMaxDelay,
                           duration, std::move(curve)));
}

engine::Routine UIEffects::PickRoutine(std::vector<std::function<void()>> highlights,
                                       std::function<void()> onComplete, float maxDelay,
                                       float duration, tween::Curve curve) {
  // The delay is shared with the tween's lambdas, which may outlive this coroutine's frame. As the
  // tween moves it from 0.1 to maxDelay, the sweep changes pace.
  auto delayValue = std::make_shared<float>(0.1f);
  tween::Tween ramp = tween::To([delayValue] { return *delayValue; },
                                [delayValue](const float& v) { *delayValue = v; }, maxDelay,
                                duration)
                          .SetEase(curve)
                          .SetTarget(this);
  // The test sits between full sweeps; a killed ramp (a restart) ends the sweep as well.
  while (*delayValue != maxDelay && ramp.IsActive() && !highlights.empty()) {
    for (const auto& highlight : highlights) {
      if (highlight) highlight();
      PlayHaptic(HapticPulse::Light);
      co_await engine::WaitSeconds(*delayValue);
    }
  }
  // Reached after a finished or killed ramp and also with an empty list, so the caller gets its
  // completion in those cases too.
  if (onComplete) onComplete();
}

// [SECTION] UIMoneys
void UIMoneys::Awake() {
  // -1 stands for "nothing shown yet", so a first balance of 0 still differs and gets written.
  for (UIMoneyType& entry : moneyTypes) entry.tempMoneys = -1;
}

ICurrency* UIMoneys::Currency() const {
  if (ICurrency* c = currencyInterface.Get()) return c;
  return UserData::instance.Get();
}

UIMoneyType* UIMoneys::Entry(MoneyType type) {
  for (UIMoneyType& entry : moneyTypes)
    if (entry.type == type) return &entry;
  return nullptr;
}

// Passing -1 as value means "read the wallet", and a missing wallet counts as 0. tempMoneys holds
// the last value sent to the text and decides whether anything needs to change.
void UIMoneys::UpdateMoneyText(bool counter, MoneyType moneyType, float counterTime, int value) {
  UIMoneyType* entry = Entry(moneyType);
  if (!entry) {
    engine::Log("SCREENS: no counter for currency " +
                std::to_string(static_cast<int>(moneyType)));
    return;
  }
  if (value == -1) {
    const ICurrency* wallet = Currency();
    value = wallet ? wallet->GetMoneys(false, moneyType) : 0;
  }
  if (value == entry->tempMoneys) return;
  eu::Text* text = entry->text.Get();
  if (text) {
    UIEffects* effects = UIEffects::instance.Get();
    if (counter && effects) {
      // The count starts from the last value, with the initial -1 raised to 0: after 120, a new
      // balance of 150 rolls from 120 to 150.
      effects->TextCounter(*text, std::max(entry->tempMoneys, 0), value, counterTime);
    } else {
      text->SetText(std::to_string(value));
    }
  }
  // Stored at once, not when the roll ends, so a call during a roll starts from that roll's
  // target.
  entry->tempMoneys = value;
}

// The source text runs down to 0 in 0.3 seconds while the coins leave it; the flight itself is
// handed to the overload below.
void UIMoneys::FlyMoneys(eu::Text& source, int count, MoneyType moneyType) {
  if (UIEffects* effects = UIEffects::instance.Get()) effects->TextCounter(source, count, 0, 0.3f);
  if (eu::RectTransform* rt = source.rectTransform()) FlyMoneys(*rt, count, moneyType);
}

void UIMoneys::FlyMoneys(eu::RectTransform& source, int count, MoneyType moneyType) {
  UIMoneyType* entry = Entry(moneyType);
  UIEffects* effects = UIEffects::instance.Get();
  if (!entry || !effects || !entry->icon) return;
  effects->FlyCoins(source, *entry->icon->rectTransform(), count, 1.0f, entry->sprite, 0.1f);
  engine::Ref<UIMoneys> self(this);
  // Only the display is updated here. The wallet is read when the delay ends, so the balance must
  // have been changed by then for the counter to roll.
  tween::DelayedCall(1.0f, tween::Action(this, [self, moneyType] {
                       if (UIMoneys* m = self.Get()) m->UpdateMoneyText(true, moneyType, 1.0f, -1);
                     }),
                     true);
}

// [SECTION] UIFlyCoin
void UIFlyCoin::FlyCoins(int coins) {
  UIMoneys* moneys = UIManager::GetModule<UIMoneys>();
  UIEffects* effects = UIEffects::instance.Get();
  eu::Image* from = image.Get();
  if (!moneys || !effects || !from || moneys->moneyTypes.empty() || !moneys->moneyTypes[0].icon)
    return;
  // The coins carry this object's own picture and fly to the icon of the first entry, while the
  // counter updated below is that of MainCurrency; the first entry has to be that currency for the
  // two to match.
  effects->FlyCoins(*from->rectTransform(), *moneys->moneyTypes[0].icon->rectTransform(), coins,
                    1.0f, from->sprite(), 0.1f);
  engine::Ref<UIMoneys> target(moneys);
  tween::DelayedCall(0.85f, tween::Action(this, [target] {
                       if (UIMoneys* m = target.Get())
                         m->UpdateMoneyText(true, MoneyType::MainCurrency, 1.0f, -1);
                     }),
                     true);
}

// [SECTION] UICounter
namespace {

// Whole numbers below a billion are printed in full, since %g would turn 1234567 into 1.23457e+06.
// Others, such as 2.5, go through %g and lose trailing zeros.
std::string PlainNumber(float v) {
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e9f)
    return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

// Fractions are cut off, and negative or non-finite input reads 00:00. 125.9 gives 02:05; whole
// hours are left out, so 3725 gives 02:05 as well.
std::string UICounter::FormatTime(float seconds) {
  const long long whole = std::isfinite(seconds) ? static_cast<long long>(std::max(seconds, 0.0f)) : 0;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", (whole / 60) % 60, whole % 60);
  return buf;
}

std::string UICounter::FormatManual(float count, float total) {
  return "LVL " + PlainNumber(count) + "/" + PlainNumber(total);
}

// The entry is found by index on each call and not kept as a pointer, so it survives a
// reallocation of timersData. Reordering the vector would make the index refer to another counter.
CounterData* UICounter::timerData() const {
  UICounterManager* m = manager_.Get();
  if (!m || index_ < 0 || index_ >= static_cast<int>(m->timersData.size())) return nullptr;
  return &m->timersData[static_cast<size_t>(index_)];
}

void UICounter::FillTimer(CounterData& data) {
  manager_ = GetComponentInParent<UICounterManager>(true);
  if (UICounterManager* m = manager_.Get()) {
    // The index comes from pointer subtraction, so data must be an element of the manager's own
    // timersData. It has to be set before Refresh, which reaches the entry through timerData().
    index_ = static_cast<int>(&data - m->timersData.data());
    if (index_ < 0 || index_ >= static_cast<int>(m->timersData.size())) index_ = -1;
  }
  if (eu::Image* icon = timerIcon.Get())
    if (data.timerIcon) icon->SetSprite(data.timerIcon);
  if (eu::Image* bg = timerBackground.Get())
    if (data.timerBackground) bg->SetSprite(data.timerBackground);
  if (eu::Text* name = timerNameText.Get()) name->SetText(data.timerName);
  Refresh(data.timeEstimated);
  // The callback is kept in a field because OnDestroy needs the same one to remove it from
  // onTimerTick.
  timerFillDelegate_ = engine::Callback<float>(this, [this](float v) { Refresh(v); });
  data.onTimerTick.Add(timerFillDelegate_);
}

void UICounter::Refresh(float value) {
  const CounterData* data = timerData();
  eu::Text* text = timerTimeText.Get();
  if (!data || !text) return;
  text->SetText(data->timerCountType == CountType::manual ? FormatManual(value, data->timeTotal)
                                                          : FormatTime(value));
}

void UICounter::VisitFields(engine::FieldVisitor& v) {
  v.Field("timerIcon", timerIcon);
  v.Field("timerBackground", timerBackground);
  v.Field("timerNameText", timerNameText);
  v.Field("timerTimeText", timerTimeText);
}

void UICounter::OnDestroy() {
  if (CounterData* data = timerData()) data->onTimerTick.Remove(timerFillDelegate_);
}

// [SECTION] UICounterManager
CounterData* UICounterManager::Find(std::string_view name) {
  for (CounterData& data : timersData)
    if (data.timerName == name) return &data;
  return nullptr;
}

void UICounterManager::InitializeTimer() {
  countersEnabled = true;
  RestoreFrom(engine::Prefs::GetString(kSaveKey, ""));
  // The save event is subscribed once, however often this is called. If there is no user yet,
  // subscribed_ stays false and a later call can try again.
  if (subscribed_) return;
  if (HC::Core::User* user = HC::Core::User::instance.Get()) {
    user->onApplicationSaved.Add(engine::Callback<>::Bind(this, &UICounterManager::SaveTimers));
    subscribed_ = true;
  }
}

// Reads pieces of the form name+count+stamp, each closed by a slash. A malformed or unknown piece
// is logged and skipped, and the others still load.
void UICounterManager::RestoreFrom(std::string_view saved) {
  size_t begin = 0;
  while (begin <= saved.size()) {
    size_t end = saved.find('/', begin);
    if (end == std::string_view::npos) end = saved.size();
    const std::string_view piece = saved.substr(begin, end - begin);
    begin = end + 1;
    // The slash that ends the saved text leaves an empty last piece, and an empty text yields just
    // one such piece; neither is an error.
    if (piece.empty()) continue;
    const size_t plus1 = piece.find('+');
    // Exactly two plus signs are required, so a counter name that contains a plus or a slash
    // cannot be restored.
    const size_t plus2 = plus1 == std::string_view::npos ? plus1 : piece.find('+', plus1 + 1);
    if (plus2 == std::string_view::npos || piece.find('+', plus2 + 1) != std::string_view::npos) {
      engine::Log("SCREENS: UICounters: skipped \"" + std::string(piece) +
                  "\": not name+count+stamp");
      continue;
    }
    const std::string_view name = piece.substr(0, plus1);
    const std::string_view countText = piece.substr(plus1 + 1, plus2 - plus1 - 1);
    const std::string stamp(piece.substr(plus2 + 1));
    float count = 0;
    const auto [ptr, ec] = std::from_chars(countText.data(), countText.data() + countText.size(), count);
    // The whole field must be consumed, which rejects "12x"; the finite test is needed because
    // from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || ptr != countText.data() + countText.size() || !std::isfinite(count)) {
      engine::Log("SCREENS: UICounters: skipped \"" + std::string(piece) +
                  "\": the count is not a number");
      continue;
    }
    CounterData* data = Find(name);
    if (!data) {
      engine::Log("SCREENS: UICounters: skipped \"" + std::string(piece) + "\": no such counter");
      continue;
    }
    data->timeStamp = stamp;
    data->timeEstimated = count;
    if (data->timerCountType == CountType::timestamp) {
      // Time spent away counts for this type only: 90 seconds saved and 30 passed leaves 60. If
      // 200 passed it becomes 0, and the timer still starts, so that Update finishes it and raises
      // its completion.
      const float passed = HC::Core::Utilities::SecondsPassedFromTimestamp(stamp);
      data->timeEstimated = std::max(0.0f, data->timeEstimated - passed);
    }
    RunTimer(*data);
  }
}

std::string UICounterManager::SaveText() const {
  std::string out;
  for (const CounterData& data : timersData) {
    if (!data.timerActivated) continue;
    // Fractions are dropped, so 59.9 is saved as 59.
    const double truncated = std::trunc(static_cast<double>(data.timeEstimated));
    out += data.timerName + "+" + std::to_string(static_cast<long long>(truncated)) + "+" +
           HC::Core::Utilities::GetTimestampText() + "/";
  }
  return out;
}

// Replaces the earlier text as a whole; with no active counter an empty text is stored, so
// finished ones do not come back.
void UICounterManager::SaveTimers() const { engine::Prefs::SetString(kSaveKey, SaveText()); }

void UICounterManager::RunTimer(const std::string& timerName, std::optional<float> time) {
  CounterData* data = Find(timerName);
  if (!data) {
    engine::Log("SCREENS: no counter named \"" + timerName + "\"");
    return;
  }
  // An explicit 0 is kept as a time; only an absent value falls back to timeTotal.
  data->timeEstimated = time ? *time : data->timeTotal;
  RunTimer(*data);
}

// Expects timeEstimated to be set already, as FillTimer shows it right away. Without a template or
// layout the counter is not activated.
void UICounterManager::RunTimer(CounterData& data) {
  engine::GameObject* tpl = timerTemplate.Get();
  eu::RectTransform* layout = timersLayout.Get();
  if (!tpl || !layout) {
    engine::Log("SCREENS: the counters have no template or layout");
    return;
  }
  engine::GameObject* display = engine::Instantiate(*tpl, &layout->transform());
  if (!display) return;
  display->SetActive(true);
  display->transform().SetLocalScale(Vec3(0.0f));
  tween::Scale(display->transform(), 0.9f, 0.35f).SetEase(tween::Ease::OutBack);
  auto* counter = display->GetComponent<UICounter>();
  if (counter) counter->FillTimer(data);
  data.timerActivated = true;
  data._UITimer = counter;
  timers.push_back(counter);
}

void UICounterManager::ManualCountTimer(float count, int index) {
  if (index < 0 || index >= static_cast<int>(timersData.size())) return;
  CounterData& data = timersData[static_cast<size_t>(index)];
  if (!data.timerActivated) return;
  data.timeEstimated -= count;
  // The tick goes out before the finish test, so listeners see the final value before the
  // completion.
  data.onTimerTick.Raise(data.timeEstimated);
  if (data.timeEstimated >= data.timeTotal) FinishTimer(data);
}

void UICounterManager::FinishTimer(CounterData& data) {
  // The flag is cleared before the completion is raised, so a handler that calls
  // FinishAllActiveTimers does not finish this counter again.
  data.timerActivated = false;
  data.timeEstimated = 0;
  data.onTimerComplete.Raise();
  engine::Ref<UICounter> display = data._UITimer;
  data._UITimer = nullptr;
  // Displays that are already gone are swept out along with this counter's own. It happens before
  // the destroy below, while the display can still be asked for its entry.
  std::erase_if(timers, [&](const engine::Ref<UICounter>& t) {
    const UICounter* c = t.Get();
    return !c || c->timerData() == &data;
  });
  if (UICounter* c = display.Get()) {
    // The scale-in tween may still be running if the counter ends within its first 0.35 seconds.
    tween::Kill(&c->transform());
    engine::Destroy(&c->gameObject());
  }
}

void UICounterManager::FinishAllActiveTimers() {
  for (CounterData& data : timersData)
    if (data.timerActivated) FinishTimer(data);
}

void UICounterManager::Update() {
  if (!countersEnabled) return;
  // Unscaled time keeps the counters running while the game is stopped.
  const float dt = engine::Time::UnscaledDeltaTime();
  // A reference into timersData is held while tick and completion handlers run, so those handlers
  // must not add or remove entries.
  for (CounterData& data : timersData) {
    if (!data.timerActivated || data.timerCountType == CountType::manual) continue;
    data.timeEstimated -= dt;
    data.onTimerTick.Raise(data.timeEstimated);
    if (data.timeEstimated <= 0) FinishTimer(data);
  }
}

void UICounterManager::OnDestroy() { subscribed_ = false; }

}  // namespace tiptoe
