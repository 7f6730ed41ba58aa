// Animation parameters and states: the controller that procedural animation reads.
//
// An Animator holds named parameters (float, int, bool, trigger) and a set of named states, each
// with a length in seconds and a normalised time (0 at its start, 1 after one length; looping
// states keep counting up, others stop at 1). Transitions move between states when their
// conditions hold, cross-fading over a duration given in normalised time of the state they
// leave. Nothing is drawn here: procedural animation (a walk cycle, a lid opening) reads the
// current state, the next state and the blend each frame, from `updated()` or its LateUpdate.
//
//   auto& anim = go.AddComponent<engine::Animator>();
//   anim.SetController(controller);           // or the "controller" field: a JSON resource
//   anim.SetBool("Walk", true);               // Idle -> Walk when a transition says so
//   anim.updated() += [](const engine::Animator& a) { Pose(a.currentState(), a.nextState(),
//                                                         a.transitionProgress()); };
//
// [SECTION] Controller JSON (Resources::LoadJson of the "controller" field)
//   {"parameters": [{"name": "Walk", "type": "bool", "default": false},
//                   {"name": "Speed", "type": "float", "default": 1},
//                   {"name": "Open", "type": "trigger"}],
//    "states": [{"name": "Idle", "length": 1, "loop": true},
//               {"name": "Walk", "length": 0.6, "speed": 1, "speedParameter": "Speed"}],
//    "transitions": [{"from": "Idle", "to": "Walk", "duration": 0.25,
//                     "conditions": [{"parameter": "Walk", "mode": "If"}]},
//                    {"from": "", "to": "Idle", "exitTime": 1, "offset": 0}],
//    "defaultState": "Idle"}
// "from": "" (or missing) is any state. Condition modes: If, IfNot (bools, triggers), Greater,
// Less (floats, ints), Equals, NotEqual (ints). A transition fires when all its conditions hold
// and, if it has an exitTime, once the state's normalised time has reached it; it needs at least
// one of the two. Bad entries are logged as "ANIM: <source>: <where>: <what>" and skipped.
//
// [SECTION] Timing
// The animator advances in Update with scaled time (or unscaled, or in FixedUpdate, by
// updateMode), by its speed times each state's speed (times its speed parameter). Per advance:
// the states' times move, a running cross-fade progresses and may complete, then (when no
// cross-fade runs) the first transition that holds starts, any-state transitions first; the
// triggers its conditions use are consumed. Then updated() is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/event/event.h"
#include "engine/scene/scene.h"

namespace engine {

enum class AnimParamType : uint8_t { Float, Int, Bool, Trigger };
std::span<const std::string_view> EnumNames(AnimParamType);
enum class AnimConditionMode : uint8_t { If, IfNot, Greater, Less, Equals, NotEqual };
std::span<const std::string_view> EnumNames(AnimConditionMode);
enum class AnimUpdateMode : uint8_t { Normal, UnscaledTime, Fixed };
std::span<const std::string_view> EnumNames(AnimUpdateMode);

struct AnimParameterDef {
  std::string name;
  AnimParamType type = AnimParamType::Float;
  float defaultValue = 0;  // ints round it; bools and triggers take nonzero as true
};

struct AnimStateDef {
  std::string name;
  float length = 1.0f;  // seconds for normalised time 0 to 1 at speed 1
  bool loop = true;
  float speed = 1.0f;
  std::string speedParameter;  // a float parameter multiplying speed, or ""
};

struct AnimConditionDef {
  std::string parameter;
  AnimConditionMode mode = AnimConditionMode::If;
  float threshold = 0;
};

struct AnimTransitionDef {
  std::string from;  // "" for any state
  std::string to;
  float duration = 0.1f;   // cross-fade length in normalised time of the state left
  float offset = 0.0f;     // normalised time the destination starts at
  float exitTime = -1.0f;  // < 0: none
  std::vector<AnimConditionDef> conditions;
};

struct AnimatorController {
  std::vector<AnimParameterDef> parameters;
  std::vector<AnimStateDef> states;
  std::vector<AnimTransitionDef> transitions;
  std::string defaultState;  // "" for the first state

  // Reads the JSON form (see the top of this file); bad entries are logged and skipped, a root
  // that is not an object gives nullopt.
  static std::optional<AnimatorController> FromJson(const nlohmann::json& json,
                                                    std::string_view source);
};

// A snapshot of one state of an animator. `name` stays valid until the controller changes.
struct AnimStateInfo {
  int index = -1;  // -1: none
  std::string_view name;
  float normalizedTime = 0;
  float length = 0;
  bool loop = false;
  bool valid() const { return index >= 0; }
  bool IsName(std::string_view n) const { return valid() && name == n; }
  // Where in one cycle the state is: the fraction of normalised time for loops, else 0..1.
  float Phase() const;
};

class Animator final : public ComponentT<Animator> {
 public:
  Animator() = default;
  // A copy has the same controller, parameters and state, and no subscribers.
  Animator(const Animator& other);

  // Replaces the controller: parameters take their defaults, the default state plays from 0.
  // Unknown states in transitions or speed parameters are logged and dropped.
  void SetController(AnimatorController controller);
  const AnimatorController& controller() const { return controller_; }

  // [SECTION] Parameters
  // An unknown name or another type is logged (once per name) and ignored; getters then give
  // 0 / false.
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;
  void SetInteger(std::string_view name, int value);
  int GetInteger(std::string_view name) const;
  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  // Set until a transition uses it, or ResetTrigger.
  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  bool GetTrigger(std::string_view name) const;
  bool HasParameter(std::string_view name) const;

  // [SECTION] States
  // Unknown states are logged and ignored.
  void Play(std::string_view state, float normalizedTime = 0.0f);
  // Cross-fades from the current state over `normalizedDuration` of it (<= 0: at once). During a
  // cross-fade, the one running completes first.
  void CrossFade(std::string_view state, float normalizedDuration, float normalizedOffset = 0.0f);
  int StateIndex(std::string_view state) const;
  AnimStateInfo currentState() const;
  // The state being faded to, or an invalid info.
  AnimStateInfo nextState() const;
  bool IsInTransition() const { return next_ >= 0; }
  // Weight of the next state, 0..1 (0 without a cross-fade).
  float transitionProgress() const;

  float speed() const { return speed_; }
  void SetSpeed(float speed);
  AnimUpdateMode updateMode() const { return updateMode_; }
  void SetUpdateMode(AnimUpdateMode mode) { updateMode_ = mode; }

  // Moves time on by dt seconds now; the component does this itself every frame.
  void Advance(float dt);

  // Raised after every advance.
  Event<const Animator&>& updated() { return updated_; }
  // Raised when a state starts playing (Play, or the start of a cross-fade to it).
  Event<const Animator&, std::string_view>& stateStarted() { return stateStarted_; }

  void VisitFields(FieldVisitor& v) override;
  void Awake() override;
  void Update() override;
  void FixedUpdate() override;

 private:
  struct Param {
    AnimParamType type;
    float f = 0;
    int i = 0;
    bool b = false;
  };
  struct Transition {
    int from;  // -1: any state
    int to;
    size_t def;  // index in controller_.transitions
  };
  Param* FindParam(std::string_view name, AnimParamType type, const char* what) const;
  float StateSpeed(int state) const;
  bool Holds(const Transition& t) const;
  void Start(int state, float normalizedTime);
  void BeginFade(int state, float normalizedDuration, float normalizedOffset);
  AnimStateInfo Info(int state, float time) const;

  AnimatorController controller_;
  std::string controllerName_;  // a JSON resource, loaded at Awake
  std::vector<std::string> paramNames_;
  mutable std::vector<Param> params_;
  std::vector<Transition> transitions_;
  mutable std::set<std::string, std::less<>> warned_;
  int current_ = -1;
  float currentTime_ = 0;
  int next_ = -1;
  float nextTime_ = 0;
  float fadeElapsed_ = 0;  // seconds
  float fadeLength_ = 0;   // seconds
  float speed_ = 1.0f;
  AnimUpdateMode updateMode_ = AnimUpdateMode::Normal;
  Event<const Animator&> updated_;
  Event<const Animator&, std::string_view> stateStarted_;
};

// Registers Animator for templates under "Animator". Calling it again does nothing new.
void RegisterAnimComponents();

}  // namespace engine
