// The autopilot: plays levels as a player would, through the scripted pointer only. It presses
// the controls a player presses (consent, play, continue, the revive offer and the bonus
// multiplier or their declines, the ad's close control) where they are on screen, so the UI event system clicks them, and holds or
// lifts the pointer during a level by its policy. It never calls a game operation.
//
//   app::Autopilot pilot(runtime, {.levels = 5, .policy = app::Policy::Perfect},
//                        [](const app::LevelSummary& s) { std::puts(app::FormatSummary(s).c_str());
//                        });
//   while (!pilot.finished() && pilot.failure().empty()) { platform->PumpEvents();
//   runtime.Frame(dt); }
//
// Timing: it looks at the game at the end of every frame (an end-of-frame system) and queues
// pointer events for the frames after, so a press it decides in frame N goes down in N+1 and up
// in N+2, as a tap would. A control is pressed once it has been pressable (shown, interactable,
// the topmost UI under its centre) for `reactionFrames`, the way a player reads a screen first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"

namespace engine {
class Runtime;
class Transform;
namespace ui {
class Selectable;
}
}  // namespace engine

namespace tiptoe {
class PlayerHand;
class UIShop;
class UpgradesUI;
}

namespace app {

// [SECTION] Policies
enum class Policy : uint8_t {
  Perfect,  // holds, and lifts while a cut or fire trap is within reach ahead or under the hand
  Run,      // always holds
  Idle,     // never touches during a level
};
std::optional<Policy> ParsePolicy(std::string_view name);  // "perfect", "run", "idle"
std::string_view PolicyName(Policy policy);

// What the autopilot does with an optional offer (the revive, the bonus multiplier): takes it
// through its button, watching the video, or declines it as it always did.
enum class Offers : uint8_t { Decline, Accept };
std::optional<Offers> ParseOffers(std::string_view name);  // "decline", "accept"
std::string_view OffersName(Offers offers);

// What the perfect policy sees: whether a cut or fire trap of the hand's own stage overlaps the
// hand or lies within `reach` units ahead of it, found by physics queries on "Interactables" and
// the IBotPerceivable on the hit collider's parents (as the bot perceives them).
bool TrapWithinReach(const tiptoe::PlayerHand& hand, float reach);
// How far ahead the perfect policy looks at a walking speed: the lift must be under way before
// the fingers arrive, and the pointer takes a few frames to reach the hand.
float ReachAt(float unitsPerSecond);

// [SECTION] Level summaries
enum class LevelResult : uint8_t { Win, BotWin, Fail, Leave };
std::string_view LevelResultName(LevelResult result);  // "win", "bot-win", "fail", "leave"

struct LevelSummary {
  int stageId = 0;
  LevelResult result = LevelResult::Leave;
  int coins = 0;       // the wallet's coins once the level was left
  int gems = 0;        // its gems then
  int keys = 0;        // the saved key count then ("Keys")
  int64_t frames = 0;  // frames from the play press to the win or the death
};

// "level stage=8 result=win coins=1340 gems=25 keys=2 frames=1432"
std::string FormatSummary(const LevelSummary& summary);

// [SECTION] Autopilot
struct AutopilotDef {
  int levels = 1;
  Policy policy = Policy::Perfect;
  Offers offers = Offers::Decline;
  int reactionFrames = 20;
  // A level (from its scene's load, or from the start for the first) that runs longer than this
  // is stuck: content without a finish, a hand that fell off its stage.
  int64_t levelFrameLimit = int64_t{60} * 60 * 5;
};

class Autopilot {
 public:
  using Reporter = std::function<void(const LevelSummary&)>;

  // Hooks into `runtime` until destroyed.
  Autopilot(engine::Runtime& runtime, AutopilotDef def, Reporter report);
  ~Autopilot();
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  bool finished() const { return levelsDone_ >= def_.levels; }
  int levelsDone() const { return levelsDone_; }
  // Why the run cannot go on; empty while it can.
  const std::string& failure() const { return failure_; }

  // One look at the game and the pointer events it calls for; the end-of-frame system calls it.
  void Tick();

 private:
  struct Observation {
    int stageId = 0;
    bool started = false, won = false, failed = false, botWon = false;
    int coins = 0;
    int gems = 0;
  };

  void FollowLevel();
  void Act();
  engine::ui::Selectable* ControlToPress() const;
  engine::ui::Selectable* ShopControl(const tiptoe::UIShop& shop) const;
  engine::ui::Selectable* UpgradesControl(const tiptoe::UpgradesUI& upgrades) const;
  bool WantsHold();
  void Tap(engine::Vec2 at);
  void Hold();
  void Release();
  std::optional<engine::Vec2> FreePoint() const;

  engine::Runtime& runtime_;
  AutopilotDef def_;
  Reporter report_;
  uint64_t system_ = 0;

  // The level being followed: its session, the last look at it and its frame marks.
  engine::ObjectId session_;
  Observation seen_;
  int64_t levelFrames_ = 0;
  int64_t runFrame_ = -1, endFrame_ = -1;
  int levelsDone_ = 0;
  std::string failure_;
  // The controls tapped in this level, so that an offer is taken only once.
  std::vector<uint64_t> tapped_;
  // A win was played since the shop was last left: an accepting player goes shopping first.
  bool shopDue_ = false;
  bool upgradesDue_ = false;  // an accepting player looks at the upgrades after a win
  bool upgradeBought_ = false;  // one upgrade for coins a visit

  // The pointer: held by the autopilot, and events queued but not applied yet.
  bool held_ = false;
  int64_t busyUntil_ = 0;
  engine::Vec2 holdPoint_{0.0f};
  // The control seen pressable (its id, or the ad's close control), and for how many frames in
  // a row.
  uint64_t candidate_ = 0;
  int candidateFrames_ = 0;
  // The hand's position at the last look, for its walking speed.
  std::optional<engine::Vec3> lastHandPosition_;
  float handSpeed_ = 0, walked_ = 0, walkTime_ = 0;
};

}  // namespace app
