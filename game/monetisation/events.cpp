// The analytics sender and the level listener.
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/base/base.h"
#include "engine/time/time.h"
#include "game/core/core.h"
#include "game/monetisation/monetisation.h"

namespace tiptoe {

namespace {

// Indexed by the enum's numeric value, so the order has to match SendEventType, and a new value
// needs its name at the same position. These strings are also the event names sent to the service.
constexpr std::array<std::string_view, 8> kEventTypeNames = {
    "video_ads_available", "video_ads_started", "video_ads_watch", "payment_succeed",
    "rate_us",             "level_start",       "level_finish",    "skin_unlock"};
// Indexed by the value of SendEventADType in the same way.
constexpr std::array<std::string_view, 3> kAdTypeNames = {"interstitial", "rewarded", "banner"};

// Without a precision, to_chars writes the shortest text that reads back as the same value, with a
// point in any locale. The type matters: 0.1f gives "0.1" as a float, but 0.10000000149011612 once
// widened to double.
template <class T>
std::string Shortest(T value) {
  // Handled first, because to_chars would write these as "nan" and "inf".
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

}  // namespace

// Built on first use, so it can be reached from any start-up code. Hooks that nobody filled in are
// empty, and each reader has to test before calling.
MonetisationHooks& MonetisationHooksRef() {
  static MonetisationHooks hooks;
  return hooks;
}

std::span<const std::string_view> EnumNames(SendEventType) { return kEventTypeNames; }
std::string_view SendEventTypeName(SendEventType type) {
  // A negative value turns into a huge index here, so the one comparison below catches values on
  // both sides of the range.
  const auto i = static_cast<size_t>(type);
  return i < kEventTypeNames.size() ? kEventTypeNames[i] : "unknown";
}
std::span<const std::string_view> EnumNames(SendEventADType) { return kAdTypeNames; }
std::string_view SendEventADTypeName(SendEventADType type) {
  const auto i = static_cast<size_t>(type);
  return i < kAdTypeNames.size() ? kAdTypeNames[i] : "unknown";
}

// [SECTION] EventsManager
sdk::EventParams EventsManager::RemoveSpaceAndUppers(const sdk::EventParams& params) {
  // Works on a copy. Only text values change: "Level 5 Boss" becomes "level_5_boss". Keys, numbers
  // and flags pass through as they are, and so do letters outside A to Z.
  sdk::EventParams out;
  for (const auto& [key, value] : params) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      std::string normal = *text;
      for (char& c : normal) {
        if (c == ' ') {
          c = '_';
        } else if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
      out.Set(key, normal);
    } else {
      out.SetValue(key, value);
    }
  }
  return out;
}

std::string EventsManager::ValueText(const sdk::ParamValue& value) {
  // std::visit needs an answer for every alternative, so a type added to ParamValue needs an
  // overload here. Float has its own, which keeps it from being widened and printed with extra
  // digits.
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return Shortest(v); }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(double v) const { return Shortest(v); }
  };
  return std::visit(Visitor{}, value);
}

// Every entry is followed by the separator, the last one too; an empty set gives just the label
// and a pair of braces.
std::string EventsManager::DebugLine(std::string_view label, const sdk::EventParams& params) {
  std::string line = "Event Sended: " + std::string(label) + " = {";
  for (const auto& [key, value] : params)
    line += " [<color=yellow>" + key + ": " + ValueText(value) + "</color>] , ";
  line += "}";
  return line;
}

void EventsManager::DebugEventParametrs(std::string_view label, const sdk::EventParams& params) {
  engine::Log(DebugLine(label, params));
}

void EventsManager::Send(std::string_view event, std::string_view label,
                         const sdk::EventParams& params) {
  // The log shows the normalised values, exactly those that are reported. The set is moved away in
  // the last step, so the logging has to come first. The event name goes to the service; the label
  // appears only in the log.
  sdk::EventParams normal = RemoveSpaceAndUppers(params);
  DebugEventParametrs(label, normal);
  sdk::EventAnalytics::ReportEvent(event, std::move(normal));
}

void EventsManager::SendEvent_ads(SendEventType event_type, SendEventADType ad_type,
                                  std::string_view ad_placement, std::string_view result) {
  // No reachability hook means nothing reported the device offline.
  const auto& reachable = Hooks().internetReachable;
  const bool connection = reachable ? reachable() : true;
  sdk::EventParams p;
  p.Set("ad_type", SendEventADTypeName(ad_type))
      .Set("placement", ad_placement)
      .Set("result", result)
      .Set("connection", connection);
  // Ad events have no separate label; the name serves as both.
  const std::string_view name = SendEventTypeName(event_type);
  Send(name, name, p);
}

void EventsManager::SendEvent_LevelStart(int level, std::string_view levelName, int levelCount,
                                         std::string_view levelDiff, int level_loop,
                                         bool level_random, std::string_view level_type,
                                         std::string_view gameMode) {
  sdk::EventParams p;
  p.Set("level_number", level)
      .Set("level_name", levelName)
      .Set("level_count", levelCount)
      .Set("level_diff", levelDiff)
      .Set("level_loop", level_loop)
      .Set("level_random", level_random)
      .Set("level_type", level_type)
      .Set("game_mode", gameMode);
  Send("level_start", "Level Start", p);
  // Level starts and finishes are pushed out at once; the other events sent from here are left in
  // the buffer.
  sdk::EventAnalytics::SendBufferedEvents();
}

void EventsManager::SendEvent_LevelFinish(int level, std::string_view levelName, int levelCount,
                                          std::string_view levelDiff, int level_loop,
                                          bool level_random, std::string_view level_type,
                                          std::string_view result, int progress, int time,
                                          int continueCount, std::string_view gameMode) {
  // Repeats the eight keys of the level start and adds result, time, progress and continue. The
  // shared keys have to stay the same in both, or a finish can no longer be matched to its start.
  sdk::EventParams p;
  p.Set("level_number", level)
      .Set("level_name", levelName)
      .Set("level_count", levelCount)
      .Set("level_diff", levelDiff)
      .Set("level_loop", level_loop)
      .Set("level_random", level_random)
      .Set("level_type", level_type)
      .Set("game_mode", gameMode)
      .Set("result", result)
      .Set("time", time)
      .Set("progress", progress)
      .Set("continue", continueCount);
  Send("level_finish", "Level Finish", p);
  sdk::EventAnalytics::SendBufferedEvents();
}

void EventsManager::SendEvent_unlockSkin(std::string_view skinType, std::string_view skinName,
                                         std::string_view skinRarity,
                                         std::string_view unlockType) {
  sdk::EventParams p;
  p.Set("skin_type", skinType)
      .Set("skin_name", skinName)
      .Set("skin_rarity", skinRarity)
      .Set("unlock_type", unlockType);
  Send("skin_unlock", "unlock skin event", p);
}

void EventsManager::SendEvent_gift(std::string_view giftType, std::string_view reward, int level) {
  // Shows the values as they were given; the line Send logs afterwards has them in lower case with
  // underscores.
  engine::Log("Events sended:giftOpened & " + std::string(giftType) + " & " + std::string(reward));
  sdk::EventParams p;
  p.Set("gift_type", giftType).Set("reward", reward).Set("level", level);
  Send("gift_opened", "gift event", p);
}

void EventsManager::SendEvent_unlockUpgrade(std::string_view upgradeName, int upgradeLevel,
                                            std::string_view unlockType) {
  sdk::EventParams p;
  p.Set("upgrade_name", upgradeName)
      .Set("upgrade_level", upgradeLevel)
      .Set("unlock_type", unlockType);
  Send("upgrade_unlock", "Unlock upgrade event", p);
}

void EventsManager::SendEvent_rateUs(std::string_view showReason, int rateResult) {
  sdk::EventParams p;
  p.Set("show_reason", showReason).Set("rate_result", rateResult);
  Send("rate_us", "Rate us event", p);
}

void EventsManager::SendRevenuePaidEvent(double revenue, std::string_view countryCode,
                                         std::string_view networkName,
                                         std::string_view adUnitIdentifier,
                                         std::string_view /*placement*/,
                                         std::string_view /*networkPlacement*/) {
  // A locale's decimal comma would make the figure unreadable to the service.
  const std::string value = Shortest(revenue);
  sdk::EventParams p;
  p.Set("adUnitIdentifier", adUnitIdentifier)
      .Set("currency", "USD")
      .Set("networkName", networkName)
      .Set("value", value)
      .Set("location", countryCode);
  // A copy for the log, with the number in place of its text, so that the set sent below keeps the
  // text.
  sdk::EventParams debug = p;
  debug.Set("value", revenue);
  DebugEventParametrs(kRevenueLabel, debug);
  // Does not go through Send, so the ad unit and network names keep their capitals and spaces.
  sdk::RevenueAnalytics::LogPurchase(std::move(p));
}

// [SECTION] EventsHandler
std::string EventsHandler::LevelTypeText(int stageType) {
  switch (static_cast<StageType>(stageType)) {
    case StageType::Bonus:
      return "bonus";
    case StageType::Boss:
      return "boss";
    default:
      return "normal";
  }
}

int EventsHandler::RoundHalfToEven(double seconds) {
  // Infinity and not-a-number have no integer to round to, and converting them would be undefined
  // behaviour.
  if (!std::isfinite(seconds)) return 0;
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  const double r = std::nearbyint(seconds);
  // The limits are tested on the double, before the cast, because casting a value outside the
  // range of int is undefined. Inside it, 2.5 gives 2 and 3.5 gives 4.
  if (r <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  if (r >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

void EventsHandler::InitializeEvents() {
  // A second pass would bind the handlers twice and send every level event twice. The flag is set
  // before the session is looked up, so a level that starts without one is not tried again.
  if (initialized_) return;
  initialized_ = true;
  if (const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get()) {
    // Read once, so that the start and the finish of a level report the same values. With 20
    // stages, id 20 is still a regular stage and id 21 counts as random.
    randomStages_ = stages->currentStageID() > stages->allStagesCount();
    // The manager's current stage comes first; the stage that registered itself is used when the
    // manager has none.
    const Stage* stage = stages->currentStage() ? stages->currentStage() : Stage::actualStage.Get();
    levelType_ = LevelTypeText(stage ? static_cast<int>(stage->stageType) : 0);
  }
  HC::Core::User* user = HC::Core::User::instance.Get();
  if (!user) {
    engine::Log("ANALYTICS: no session controller; level events are off for this level");
    return;
  }
  // These four drive the rest: a run that begins sends the level start, and the other three each
  // lead to SendFinish with their own result.
  user->onGameRunned += engine::Callback<>::Bind(this, &EventsHandler::OnGameRunned);
  user->onGameFinished += engine::Callback<>::Bind(this, &EventsHandler::OnGameFinished);
  user->onGameFailed += engine::Callback<>::Bind(this, &EventsHandler::OnGameFailed);
  user->onRestart += engine::Callback<>::Bind(this, &EventsHandler::OnRestart);
}

EventsHandler::LevelValues EventsHandler::ReadLevel() const {
  // Read afresh for each event. Without a stage manager the number and loop keep their defaults,
  // and the name is still built from the number: 7 gives "stage_7".
  LevelValues v;
  if (const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get()) {
    v.number = stages->currentStageData().eventsNumber;
    v.loop = stages->loopsCount();
  }
  v.name = "stage_" + std::to_string(v.number);
  v.count = HC::Core::StageManager::totalLevelsStarted;
  return v;
}

int EventsHandler::PlayerProgress() const {
  const auto& hook = MonetisationHooksRef().playerProgress;
  const std::optional<float> progress = hook ? hook() : std::nullopt;
  // Tested before the clamp, which would let not-a-number through. No hook, no value and a bad
  // value all count as no progress.
  if (!progress || !std::isfinite(*progress)) return 0;
  // A fraction becomes a whole percentage from 0 to 100: 0.376 gives 38, and 1.2 is held at 100.
  return RoundHalfToEven(static_cast<double>(std::clamp(*progress, 0.0f, 1.0f)) * 100.0);
}

void EventsHandler::OnGameRunned() {
  // The start that SendFinish measures from. The clock is unscaled, so time spent in a frozen game
  // counts towards the level.
  runGameTimeStamp = engine::Time::UnscaledTime();
  const LevelValues v = ReadLevel();
  EventsManager::SendEvent_LevelStart(v.number, v.name, v.count, "default", v.loop, randomStages_,
                                      levelType_, "classic");
}

void EventsHandler::SendFinish(std::string_view result, int progress) {
  const LevelValues v = ReadLevel();
  // Whole seconds since the run began: from 12.0 to 54.4 is 42.4, sent as 42.
  const int time = RoundHalfToEven(engine::Time::UnscaledTime() - runGameTimeStamp);
  const auto& revives = MonetisationHooksRef().revivesCount;
  const int continues = revives ? revives() : 0;
  EventsManager::SendEvent_LevelFinish(v.number, v.name, v.count, "default", v.loop, randomStages_,
                                       levelType_, result, progress, time, continues, "classic");
}

void EventsHandler::OnGameFinished() {
  const GameManager* game = GameManager::instance.Get();
  // A level finished behind the bot is reported as "fail", yet with full progress, because the
  // player did reach the end. Without a game manager it counts as a win.
  SendFinish(game && game->botWinned ? "fail" : "win", 100);
}

void EventsHandler::OnGameFailed() { SendFinish("fail", PlayerProgress()); }

void EventsHandler::OnRestart() {
  const HC::Core::User* user = HC::Core::User::instance.Get();
  // A won or failed level has already sent its finish, so restarting from the end screen adds no
  // second one.
  if (!user || user->gameWinned() || user->gameFailed()) return;
  // A level left before its run began has no "level_start" to pair a "leave" with.
  if (!user->gameStarted()) return;
  SendFinish("leave", PlayerProgress());
}

}  // namespace tiptoe
