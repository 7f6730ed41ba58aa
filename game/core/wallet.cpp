/*
 * Keeps two currency balances and a nickname in memory, loading them from preferences when the
 * component wakes and writing them back when the session controller raises its saved event.
 * Additions and removals both go through one signed change routine, which clamps the result, can
 * repeat the change in separate stage counters and may start a counting animation. The stage
 * counters are not written to preferences.
 */
#include <algorithm>
#include <limits>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "game/core/core.h"

namespace tiptoe {

namespace {

constexpr const char* kMoneysKey = "moneys";
// This exact spelling identifies the stored value; under another key, existing saves would read
// back as 0.
constexpr const char* kSecondoryMoneysKey = "seconodryMoneys";
constexpr const char* kNicknameKey = "nickname";

// Takes a sum already formed in 64 bits and narrows it last, so 2147483647 + 1 stays at 2147483647
// instead of wrapping.
int Saturate(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

}  // namespace

void UserData::Awake() {
  instance = this;
  if (HC::Core::User* user = HC::Core::User::instance.Get()) {
    user->onApplicationSaved.Add(engine::Callback<>::Bind(this, &UserData::SaveData));
  } else {
    engine::Log("CORE: the wallet found no session controller; it will not be saved");
  }
  moneys = engine::Prefs::GetInt(kMoneysKey, 0);
  secondoryMoneys = engine::Prefs::GetInt(kSecondoryMoneysKey, 0);
  nickname = engine::Prefs::GetString(kNicknameKey, "Player");
}

void UserData::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

void UserData::SaveData() {
  engine::Prefs::SetInt(kMoneysKey, moneys);
  engine::Prefs::SetInt(kSecondoryMoneysKey, secondoryMoneys);
  engine::Prefs::SetString(kNicknameKey, nickname);
}

int UserData::GetMoneys(bool sessionMoneys, MoneyType type) const {
  switch (type) {
    case MoneyType::MainCurrency:
      return sessionMoneys ? currentStageMoneys : moneys;
    case MoneyType::SecondoryCurrency:
      return sessionMoneys ? currentStageSecondoryMoneys : secondoryMoneys;
  }
  return 0;
}

void UserData::AddMoneys(int value, bool countStageMoneys, MoneyType type, float animateTime) {
  Change(value, countStageMoneys, type, animateTime);
}

void UserData::RemoveMoneys(int value, bool countStageMoneys, MoneyType type, float animateTime) {
  // Widened before the negation, because the lowest int has no positive counterpart in 32 bits.
  Change(-static_cast<int64_t>(value), countStageMoneys, type, animateTime);
}

void UserData::Change(int64_t delta, bool countStageMoneys, MoneyType type, float animateTime) {
  if (const auto& haptic = Hooks().playHaptic) haptic(HapticPulse::Light);
  switch (type) {
    case MoneyType::SecondoryCurrency:
      secondoryMoneys = Saturate(secondoryMoneys + delta);
      if (countStageMoneys)
        currentStageSecondoryMoneys = Saturate(currentStageSecondoryMoneys + delta);
      break;
    case MoneyType::MainCurrency:
      moneys = Saturate(moneys + delta);
      if (countStageMoneys) currentStageMoneys = Saturate(currentStageMoneys + delta);
      break;
    default:
      break;
  }
  // Coins never go below 0; gems may (callers check affordability).
  moneys = std::max(moneys, 0);
  currentStageMoneys = std::max(currentStageMoneys, 0);
  if (animateTime > 0 &&
      (type == MoneyType::MainCurrency || type == MoneyType::SecondoryCurrency)) {
    // The animation is given the total balance, not the stage counter, and runs after the clamp so
    // it counts to the final value.
    if (const auto& count = Hooks().countCurrency) count(type, GetMoneys(false, type), animateTime);
  }
}

}  // namespace tiptoe
