/*
 * Runs animation state machines as pure timing: which state is playing, how far along it is and
 * how far a fade has gone, with no poses computed. A controller is read leniently from JSON by
 * FromJson, then checked and indexed by SetController, which drops what does not fit and starts
 * the default state. After that, Update or FixedUpdate calls Advance, which moves the clocks, ends
 * a fade and may take one transition, while game code steers through named parameters, Play and
 * CrossFade. States and parameters are referred to by index, so those indexes hold only for the
 * controller they were built from.
 */
#include "engine/anim/anim.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/time/time.h"

namespace engine {

namespace {

// The order must match the enum: Reader::Enum casts a position in such a table to the value, and
// FindParam looks the name up by the value. The same cast applies to the two tables below.
constexpr std::array<std::string_view, 4> kParamTypeNames = {"float", "int", "bool", "trigger"};
constexpr std::array<std::string_view, 6> kModeNames = {"If",   "IfNot",  "Greater",
                                                        "Less", "Equals", "NotEqual"};
constexpr std::array<std::string_view, 3> kUpdateModeNames = {"Normal", "UnscaledTime", "Fixed"};

// A component not yet attached to an object is named by its own name, so logging works before it
// is attached.
std::string NameOf(const Component& c) {
  return "\"" + (c.HasGameObject() ? c.gameObject().name() : c.name()) + "\"";
}

// Says which parameter types a condition may test. SetController applies it once to every
// condition, so Holds can read a parameter's field without checking the type again. Floats are
// left out of the equality modes and can only be compared as greater or less.
bool ModeFits(AnimConditionMode mode, AnimParamType type) {
  switch (mode) {
    case AnimConditionMode::If:
    case AnimConditionMode::IfNot:
      return type == AnimParamType::Bool || type == AnimParamType::Trigger;
    case AnimConditionMode::Greater:
    case AnimConditionMode::Less:
      return type == AnimParamType::Float || type == AnimParamType::Int;
    case AnimConditionMode::Equals:
    case AnimConditionMode::NotEqual:
      return type == AnimParamType::Int;
  }
  return false;
}

// [SECTION] JSON reading
class Reader {
 public:
  // Only a view of the name is kept, so the text must outlive the reader; FromJson uses it within
  // a single call.
  explicit Reader(std::string_view source) : source_(source) {}
  void Bad(const std::string& where, const std::string& what) const {
    Log("ANIM: " + std::string(source_) + ": " + where + ": " + what);
  }
  // Each reads an optional key; a present key of the wrong kind is logged and leaves `out`.
  void String(const nlohmann::json& o, const char* key, const std::string& where,
              std::string& out) const {
    if (!o.contains(key)) return;
    if (o[key].is_string()) {
      out = o[key].get<std::string>();
    } else {
      Bad(where + "." + key, "not a string");
    }
  }
  void Number(const nlohmann::json& o, const char* key, const std::string& where,
              float& out) const {
    if (!o.contains(key)) return;
    const auto& v = o[key];
    if (v.is_number() && std::isfinite(v.get<double>())) {
      out = v.get<float>();
    } else if (v.is_boolean()) {
      // Booleans are accepted as 1 or 0, which lets a bool parameter write its default as true or
      // false.
      out = v.get<bool>() ? 1.0f : 0.0f;
    } else {
      Bad(where + "." + key, "not a number");
    }
  }
  void Bool(const nlohmann::json& o, const char* key, const std::string& where, bool& out) const {
    if (!o.contains(key)) return;
    if (o[key].is_boolean()) {
      out = o[key].get<bool>();
    } else {
      Bad(where + "." + key, "not true or false");
    }
  }
  template <size_t N, class E>
  void Enum(const nlohmann::json& o, const char* key, const std::string& where,
            const std::array<std::string_view, N>& names, E& out) const {
    if (!o.contains(key)) return;
    const auto& v = o[key];
    if (v.is_string()) {
      const std::string s = v.get<std::string>();
      // The position of the matching name becomes the enum value. A wrong type and an unknown name
      // both fall through to the same log line.
      for (size_t i = 0; i < N; ++i) {
        if (names[i] == s) {
          out = static_cast<E>(i);
          return;
        }
      }
    }
    Bad(where + "." + key, "not one of the known names");
  }
  // Unknown keys are only reported, to catch misspellings; reading goes on without them.
  void Keys(const nlohmann::json& o, const std::string& where,
            std::initializer_list<std::string_view> known) const {
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (std::find(known.begin(), known.end(), it.key()) == known.end())
        Bad(where, "unknown key \"" + it.key() + "\"");
    }
  }
  // The array under `key` (empty when missing or wrong, which is logged).
  const nlohmann::json& Array(const nlohmann::json& o, const char* key) const {
    // A static empty array gives the missing and wrong cases something lasting to return by
    // reference. In the good case the reference points into the caller's JSON.
    static const nlohmann::json kEmpty = nlohmann::json::array();
    if (!o.contains(key)) return kEmpty;
    if (!o[key].is_array()) {
      Bad(key, "not an array");
      return kEmpty;
    }
    return o[key];
  }

 private:
  std::string_view source_;
};

}  // namespace

// The argument is there only to select the overload; its value is not used.
std::span<const std::string_view> EnumNames(AnimParamType) {
  return kParamTypeNames;
}
std::span<const std::string_view> EnumNames(AnimConditionMode) {
  return kModeNames;
}
std::span<const std::string_view> EnumNames(AnimUpdateMode) {
  return kUpdateModeNames;
}

// Fails only when the root is not an object. Entries that are not objects are logged and skipped,
// and a bad field keeps the default of its definition. Names are not checked against each other
// here: SetController does that, also for controllers built in code.
std::optional<AnimatorController> AnimatorController::FromJson(const nlohmann::json& json,
                                                               std::string_view source) {
  const Reader r(source);
  if (!json.is_object()) {
    r.Bad("(root)", "not an object");
    return std::nullopt;
  }
  r.Keys(json, "(root)", {"parameters", "states", "transitions", "defaultState"});
  AnimatorController c;
  const auto& params = r.Array(json, "parameters");
  for (size_t i = 0; i < params.size(); ++i) {
    // Log positions are those in the JSON array, so they stay right after earlier entries have
    // been skipped.
    const std::string where = "parameters[" + std::to_string(i) + "]";
    const auto& o = params[i];
    if (!o.is_object()) {
      r.Bad(where, "not an object");
      continue;
    }
    r.Keys(o, where, {"name", "type", "default"});
    AnimParameterDef p;
    r.String(o, "name", where, p.name);
    r.Enum(o, "type", where, kParamTypeNames, p.type);
    r.Number(o, "default", where, p.defaultValue);
    c.parameters.push_back(std::move(p));
  }
  const auto& states = r.Array(json, "states");
  for (size_t i = 0; i < states.size(); ++i) {
    const std::string where = "states[" + std::to_string(i) + "]";
    const auto& o = states[i];
    if (!o.is_object()) {
      r.Bad(where, "not an object");
      continue;
    }
    r.Keys(o, where, {"name", "length", "loop", "speed", "speedParameter"});
    AnimStateDef s;
    r.String(o, "name", where, s.name);
    r.Number(o, "length", where, s.length);
    r.Bool(o, "loop", where, s.loop);
    r.Number(o, "speed", where, s.speed);
    r.String(o, "speedParameter", where, s.speedParameter);
    c.states.push_back(std::move(s));
  }
  const auto& transitions = r.Array(json, "transitions");
  for (size_t i = 0; i < transitions.size(); ++i) {
    const std::string where = "transitions[" + std::to_string(i) + "]";
    const auto& o = transitions[i];
    if (!o.is_object()) {
      r.Bad(where, "not an object");
      continue;
    }
    r.Keys(o, where, {"from", "to", "duration", "offset", "exitTime", "conditions"});
    AnimTransitionDef t;
    r.String(o, "from", where, t.from);
    r.String(o, "to", where, t.to);
    r.Number(o, "duration", where, t.duration);
    r.Number(o, "offset", where, t.offset);
    r.Number(o, "exitTime", where, t.exitTime);
    // The two branches differ in kind, so this makes a temporary copy of the array, which the
    // reference keeps alive until the end of the loop body.
    const auto& conds = o.contains("conditions") && o["conditions"].is_array()
                            ? o["conditions"]
                            : nlohmann::json::array();
    if (o.contains("conditions") && !o["conditions"].is_array())
      r.Bad(where + ".conditions", "not an array");
    for (size_t k = 0; k < conds.size(); ++k) {
      const std::string cw = where + ".conditions[" + std::to_string(k) + "]";
      if (!conds[k].is_object()) {
        r.Bad(cw, "not an object");
        continue;
      }
      r.Keys(conds[k], cw, {"parameter", "mode", "threshold"});
      AnimConditionDef cd;
      r.String(conds[k], "parameter", cw, cd.parameter);
      r.Enum(conds[k], "mode", cw, kModeNames, cd.mode);
      r.Number(conds[k], "threshold", cw, cd.threshold);
      t.conditions.push_back(std::move(cd));
    }
    c.transitions.push_back(std::move(t));
  }
  r.String(json, "defaultState", "(root)", c.defaultState);
  return c;
}

// Turns the unbounded time into a position within the clip. A looping state at 2.25 gives 0.25,
// and at -0.25, when played backwards, 0.75; a state that does not loop is held between 0 and 1.
float AnimStateInfo::Phase() const {
  if (!valid()) return 0.0f;
  if (!loop) return std::clamp(normalizedTime, 0.0f, 1.0f);
  return normalizedTime - std::floor(normalizedTime);
}

// [SECTION] Animator
Animator::Animator(const Animator& other)
    : ComponentT<Animator>(other),
      controller_(other.controller_),
      controllerName_(other.controllerName_),
      paramNames_(other.paramNames_),
      params_(other.params_),
      transitions_(other.transitions_),
      current_(other.current_),
      currentTime_(other.currentTime_),
      next_(other.next_),
      nextTime_(other.nextTime_),
      fadeElapsed_(other.fadeElapsed_),
      fadeLength_(other.fadeLength_),
      speed_(other.speed_),
      updateMode_(other.updateMode_) {}

// Replaces the controller and resets all parameters to their defaults. The order matters: states
// look up their speed parameters, and transitions look up both states and parameters, so each list
// must be final before the next is checked. With no states left, nothing is current and no start
// event is raised.
void Animator::SetController(AnimatorController controller) {
  controller_ = std::move(controller);
  auto bad = [&](const std::string& what) { Log("ANIM: " + NameOf(*this) + ": " + what); };

  // Parameters: names must be unique and not empty.
  std::vector<AnimParameterDef> keptParams;
  for (auto& p : controller_.parameters) {
    // The first entry of a name wins; later ones are dropped, because lookups by name would never
    // reach them.
    if (p.name.empty() || std::any_of(keptParams.begin(), keptParams.end(),
                                      [&](const auto& k) { return k.name == p.name; })) {
      bad("parameter \"" + p.name + "\" is empty or repeated; dropped");
      continue;
    }
    keptParams.push_back(std::move(p));
  }
  controller_.parameters = std::move(keptParams);
  paramNames_.clear();
  params_.clear();
  for (const auto& p : controller_.parameters) {
    paramNames_.push_back(p.name);
    Param v{p.type};
    // The default is stored in all three forms whatever the type: 2.6 becomes 2.6, 3 and true.
    // Later setters change only the form that belongs to the parameter's type.
    v.f = p.defaultValue;
    v.i = static_cast<int>(std::lround(p.defaultValue));
    v.b = p.defaultValue != 0.0f;
    params_.push_back(v);
  }
  auto paramIndex = [&](std::string_view name) {
    auto it = std::find(paramNames_.begin(), paramNames_.end(), name);
    return it == paramNames_.end() ? -1 : static_cast<int>(it - paramNames_.begin());
  };

  // States: unique names, positive finite lengths, known speed parameters.
  std::vector<AnimStateDef> keptStates;
  for (auto& s : controller_.states) {
    if (s.name.empty() || std::any_of(keptStates.begin(), keptStates.end(),
                                      [&](const auto& k) { return k.name == s.name; })) {
      bad("state \"" + s.name + "\" is empty or repeated; dropped");
      continue;
    }
    // Written as a negation so that NaN is caught too. Advance divides by the length, so it must
    // never be zero.
    if (!(s.length > 0.0f) || !std::isfinite(s.length)) {
      bad("state \"" + s.name + "\" needs a positive length; using 1");
      s.length = 1.0f;
    }
    if (!std::isfinite(s.speed)) s.speed = 1.0f;
    if (!s.speedParameter.empty()) {
      const int pi = paramIndex(s.speedParameter);
      // StateSpeed reads the float form directly, so a parameter of another type would leave the
      // speed stuck at its default.
      if (pi < 0 || params_[static_cast<size_t>(pi)].type != AnimParamType::Float) {
        bad("state \"" + s.name + "\": speed parameter \"" + s.speedParameter +
            "\" is not a float parameter; ignored");
        s.speedParameter.clear();
      }
    }
    keptStates.push_back(std::move(s));
  }
  // StateIndex searches this list, so the kept states must be in place before the transitions are
  // resolved.
  controller_.states = std::move(keptStates);

  // Transitions: known states and parameters, fitting modes, a condition or an exit time.
  transitions_.clear();
  for (size_t i = 0; i < controller_.transitions.size(); ++i) {
    const AnimTransitionDef& t = controller_.transitions[i];
    const std::string label = "transition \"" + t.from + "\" -> \"" + t.to + "\"";
    // An empty source name means any state and is stored as -1. An unknown name also gives -1, so
    // the test below looks at the name as well as the index.
    const int from = t.from.empty() ? -1 : StateIndex(t.from);
    const int to = StateIndex(t.to);
    if ((!t.from.empty() && from < 0) || to < 0) {
      bad(label + " names an unknown state; dropped");
      continue;
    }
    bool ok = true;
    for (const auto& c : t.conditions) {
      const int pi = paramIndex(c.parameter);
      if (pi < 0 || !ModeFits(c.mode, params_[static_cast<size_t>(pi)].type)) {
        bad(label + ": condition on \"" + c.parameter + "\" does not fit a parameter; dropped");
        // One condition that does not fit drops the whole transition; ignoring just that condition
        // would let it fire too easily.
        ok = false;
        break;
      }
    }
    // A negative exit time means there is none, and the negation counts NaN as none too. With no
    // condition either, the transition would fire at once whenever its source state was current.
    if (ok && t.conditions.empty() && !(t.exitTime >= 0.0f)) {
      bad(label + " has neither conditions nor an exit time; dropped");
      ok = false;
    }
    // The index refers to the controller's full transition list, which still holds the dropped
    // entries. That list must not be reordered or shortened afterwards.
    if (ok) transitions_.push_back({from, to, i});
  }
  // Any-state transitions are looked at first.
  std::stable_partition(transitions_.begin(), transitions_.end(),
                        [](const Transition& t) { return t.from < 0; });

  // The old state and fade are indexes into the previous controller, so they are cleared even when
  // the new one has no states.
  next_ = -1;
  fadeElapsed_ = fadeLength_ = 0;
  current_ = -1;
  if (controller_.states.empty()) return;
  int first = controller_.defaultState.empty() ? 0 : StateIndex(controller_.defaultState);
  if (first < 0) {
    bad("default state \"" + controller_.defaultState + "\" is unknown; using the first");
    first = 0;
  }
  Start(first, 0.0f);
}

// Shared by setters and getters, which is why it hands out a writable parameter from a const
// method. A missing name or a wrong type gives null, so setters do nothing and getters return zero
// or false. Each name is logged once per animator, whichever of the two problems came first, so a
// call repeated every frame does not flood the log.
Animator::Param* Animator::FindParam(std::string_view name, AnimParamType type,
                                     const char* what) const {
  auto it = std::find(paramNames_.begin(), paramNames_.end(), name);
  if (it == paramNames_.end()) {
    if (warned_.emplace(name).second)
      Log("ANIM: " + NameOf(*this) + ": no parameter \"" + std::string(name) + "\"");
    return nullptr;
  }
  Param& p = params_[static_cast<size_t>(it - paramNames_.begin())];
  if (p.type != type) {
    if (warned_.emplace(name).second)
      Log("ANIM: " + NameOf(*this) + ": parameter \"" + std::string(name) + "\" is a " +
          std::string(kParamTypeNames[static_cast<size_t>(p.type)]) + ", not a " + what);
    return nullptr;
  }
  return &p;
}

void Animator::SetFloat(std::string_view name, float value) {
  if (Param* p = FindParam(name, AnimParamType::Float, "float")) {
    // NaN and infinity are ignored and the old value stays, since this value can feed the state
    // clock through StateSpeed.
    if (std::isfinite(value)) p->f = value;
  }
}
float Animator::GetFloat(std::string_view name) const {
  const Param* p = FindParam(name, AnimParamType::Float, "float");
  return p ? p->f : 0.0f;
}
void Animator::SetInteger(std::string_view name, int value) {
  if (Param* p = FindParam(name, AnimParamType::Int, "int")) p->i = value;
}
int Animator::GetInteger(std::string_view name) const {
  const Param* p = FindParam(name, AnimParamType::Int, "int");
  return p ? p->i : 0;
}
void Animator::SetBool(std::string_view name, bool value) {
  if (Param* p = FindParam(name, AnimParamType::Bool, "bool")) p->b = value;
}
bool Animator::GetBool(std::string_view name) const {
  const Param* p = FindParam(name, AnimParamType::Bool, "bool");
  return p && p->b;
}
// The trigger stays set until Advance takes a transition that tests it or ResetTrigger clears it;
// it does not expire at the end of a frame.
void Animator::SetTrigger(std::string_view name) {
  if (Param* p = FindParam(name, AnimParamType::Trigger, "trigger")) p->b = true;
}
void Animator::ResetTrigger(std::string_view name) {
  if (Param* p = FindParam(name, AnimParamType::Trigger, "trigger")) p->b = false;
}
bool Animator::GetTrigger(std::string_view name) const {
  const Param* p = FindParam(name, AnimParamType::Trigger, "trigger");
  return p && p->b;
}
// Unlike the getters, this logs nothing, so it suits probing for optional parameters.
bool Animator::HasParameter(std::string_view name) const {
  return std::find(paramNames_.begin(), paramNames_.end(), name) != paramNames_.end();
}

int Animator::StateIndex(std::string_view state) const {
  for (size_t i = 0; i < controller_.states.size(); ++i)
    if (controller_.states[i].name == state) return static_cast<int>(i);
  return -1;
}

// Switches at once and cancels any running fade. The index must be valid. The event comes last, so
// listeners already see the new state as current.
void Animator::Start(int state, float normalizedTime) {
  current_ = state;
  currentTime_ = std::isfinite(normalizedTime) ? normalizedTime : 0.0f;
  next_ = -1;
  fadeElapsed_ = fadeLength_ = 0;
  stateStarted_.Raise(*this, controller_.states[static_cast<size_t>(state)].name);
}

void Animator::Play(std::string_view state, float normalizedTime) {
  const int s = StateIndex(state);
  if (s < 0) {
    Log("ANIM: " + NameOf(*this) + ": no state \"" + std::string(state) + "\"");
    return;
  }
  Start(s, normalizedTime);
}

// The duration is a fraction of the current state's length, not of the target's: 0.25 of a 2
// second state is a fade of 0.5 seconds. The fade then runs in seconds, and the current state
// stays current until Advance finishes it.
void Animator::BeginFade(int state, float normalizedDuration, float normalizedOffset) {
  const float seconds =
      current_ >= 0 && std::isfinite(normalizedDuration)
          ? normalizedDuration * controller_.states[static_cast<size_t>(current_)].length
          : 0.0f;
  // A zero, negative or NaN length, or no current state, makes it a hard cut. Either way the start
  // event is raised once.
  if (!(seconds > 0.0f)) {
    Start(state, normalizedOffset);
    return;
  }
  next_ = state;
  nextTime_ = std::isfinite(normalizedOffset) ? normalizedOffset : 0.0f;
  fadeElapsed_ = 0;
  fadeLength_ = seconds;
  // Listeners hear of the target when the fade begins, not when it ends; at this point it is the
  // next state and not yet the current one.
  stateStarted_.Raise(*this, controller_.states[static_cast<size_t>(state)].name);
}

void Animator::CrossFade(std::string_view state, float normalizedDuration, float normalizedOffset) {
  const int s = StateIndex(state);
  if (s < 0) {
    Log("ANIM: " + NameOf(*this) + ": no state \"" + std::string(state) + "\"");
    return;
  }
  // Only two states can be blended, so a running fade jumps to its end. Its target becomes the
  // state the new fade leaves, and that state's length also scales the new duration.
  if (next_ >= 0) {  // finish the running fade first
    current_ = next_;
    currentTime_ = nextTime_;
    next_ = -1;
  }
  BeginFade(s, normalizedDuration, normalizedOffset);
}

AnimStateInfo Animator::Info(int state, float time) const {
  AnimStateInfo info;
  // The index is -1 when nothing is playing or no fade is running; the caller then gets a
  // default-constructed info.
  if (state < 0 || state >= static_cast<int>(controller_.states.size())) return info;
  const AnimStateDef& s = controller_.states[static_cast<size_t>(state)];
  info.index = state;
  info.name = s.name;
  info.normalizedTime = time;
  info.length = s.length;
  info.loop = s.loop;
  return info;
}

AnimStateInfo Animator::currentState() const {
  return Info(current_, currentTime_);
}
AnimStateInfo Animator::nextState() const {
  return Info(next_, nextTime_);
}

float Animator::transitionProgress() const {
  // Zero stands both for no fade and for one that has just begun; nextState tells the two apart.
  if (next_ < 0 || !(fadeLength_ > 0.0f)) return 0.0f;
  return std::clamp(fadeElapsed_ / fadeLength_, 0.0f, 1.0f);
}

// Negative speeds are accepted and run the clocks backwards. NaN and infinity leave the old speed.
void Animator::SetSpeed(float speed) {
  if (std::isfinite(speed)) speed_ = speed;
}

// The state's own speed is multiplied by its parameter, read anew at each step: 1.5 with a
// parameter of 2 plays at 3. The animator's overall speed is applied separately in Advance.
float Animator::StateSpeed(int state) const {
  const AnimStateDef& s = controller_.states[static_cast<size_t>(state)];
  float v = s.speed;
  if (!s.speedParameter.empty()) {
    auto it = std::find(paramNames_.begin(), paramNames_.end(), s.speedParameter);
    if (it != paramNames_.end()) v *= params_[static_cast<size_t>(it - paramNames_.begin())].f;
  }
  return v;
}

bool Animator::Holds(const Transition& t) const {
  // A normal transition needs its source to be current. One from any state must not lead to the
  // state already playing, or it would restart that state for as long as its conditions held.
  if (t.from >= 0 ? t.from != current_ : t.to == current_) return false;
  const AnimTransitionDef& def = controller_.transitions[t.def];
  // The time is compared without wrapping, so in a looping state an exit time of 0.9 holds from
  // the first pass onwards, also at 1.3.
  if (def.exitTime >= 0.0f && currentTime_ < def.exitTime) return false;
  for (const AnimConditionDef& c : def.conditions) {
    auto it = std::find(paramNames_.begin(), paramNames_.end(), c.parameter);
    if (it == paramNames_.end()) return false;
    const Param& p = params_[static_cast<size_t>(it - paramNames_.begin())];
    // This value serves only the greater and less modes, which SetController allows for ints and
    // floats alone.
    const float value = p.type == AnimParamType::Int ? static_cast<float>(p.i) : p.f;
    bool ok = false;
    switch (c.mode) {
      case AnimConditionMode::If:
        ok = p.b;
        break;
      case AnimConditionMode::IfNot:
        ok = !p.b;
        break;
      case AnimConditionMode::Greater:
        ok = value > c.threshold;
        break;
      case AnimConditionMode::Less:
        ok = value < c.threshold;
        break;
      case AnimConditionMode::Equals:
        // The threshold is stored as a float, so it is rounded to the nearest integer before the
        // exact comparison.
        ok = p.i == static_cast<int>(std::lround(c.threshold));
        break;
      case AnimConditionMode::NotEqual:
        ok = p.i != static_cast<int>(std::lround(c.threshold));
        break;
    }
    // All conditions must hold, so the first failure decides.
    if (!ok) return false;
  }
  return true;
}

// One tick: move the clocks, finish a fade that is due, then look for a transition. A zero,
// negative or NaN step changes nothing but still raises the updated event.
void Animator::Advance(float dt) {
  if (current_ >= 0 && std::isfinite(dt) && dt > 0.0f) {
    const float t = dt * speed_;
    auto step = [&](int state, float& time) {
      const AnimStateDef& s = controller_.states[static_cast<size_t>(state)];
      // Time is measured in lengths of the state. With a step of 0.02, speed 1, state speed 2 and
      // length 0.5 it advances by 0.02 * 2 / 0.5 = 0.08.
      time += t * StateSpeed(state) / s.length;
      // A looping state keeps counting past 1, while others stop at the ends and stay current
      // there until something moves them on.
      if (!s.loop) time = std::clamp(time, 0.0f, 1.0f);
    };
    step(current_, currentTime_);
    if (next_ >= 0) {
      step(next_, nextTime_);
      // The absolute value lets a fade finish even when the animator runs backwards. State speeds
      // do not affect it, but an overall speed of 0 halts it.
      fadeElapsed_ += std::abs(t);
      if (fadeElapsed_ >= fadeLength_) {
        // The target keeps the time it gathered during the fade, so it does not jump when it
        // becomes current.
        current_ = next_;
        currentTime_ = nextTime_;
        next_ = -1;
        fadeElapsed_ = fadeLength_ = 0;
      }
    }
    // Transitions are not considered during a fade, though one can follow in the same tick that
    // ends it. At most one is taken per tick, the first that holds, with those from any state
    // ahead of the rest.
    if (next_ < 0) {
      for (const Transition& tr : transitions_) {
        if (!Holds(tr)) continue;
        const AnimTransitionDef& def = controller_.transitions[tr.def];
        for (const AnimConditionDef& c : def.conditions) {
          auto it = std::find(paramNames_.begin(), paramNames_.end(), c.parameter);
          // Holds has just found every parameter of this transition, so the search cannot fail.
          // Only triggers that the taken transition tests are used up, and this happens before the
          // start event, so a trigger set again by a listener survives.
          Param& p = params_[static_cast<size_t>(it - paramNames_.begin())];
          if (p.type == AnimParamType::Trigger) p.b = false;
        }
        BeginFade(tr.to, def.duration, def.offset);
        break;
      }
    }
  }
  // Raised on every tick, also without a controller or with a step that was rejected, so listeners
  // must not take it as a sign that time moved.
  updated_.Raise(*this);
}

void Animator::VisitFields(FieldVisitor& v) {
  // Only the name of the controller is exposed as a field; Awake loads the contents from it.
  v.Field("controller", controllerName_);
  v.Field("speed", speed_);
  v.Field("updateMode", updateMode_);
}

void Animator::Awake() {
  // A controller that already has states, set in code or copied from another animator, is kept and
  // not loaded over.
  if (controllerName_.empty() || !controller_.states.empty()) return;
  if (std::optional<nlohmann::json> json = Resources::LoadJson(controllerName_)) {
    // If loading or parsing fails the animator stays without states, and its ticks only raise the
    // updated event.
    if (auto c = AnimatorController::FromJson(*json, controllerName_)) SetController(std::move(*c));
  }
}

void Animator::Update() {
  // Update and FixedUpdate test the mode in opposite ways, so an animator is advanced by one of
  // them and never by both.
  if (updateMode_ == AnimUpdateMode::Fixed) return;
  Advance(updateMode_ == AnimUpdateMode::UnscaledTime ? Time::UnscaledDeltaTime()
                                                      : Time::DeltaTime());
}

void Animator::FixedUpdate() {
  if (updateMode_ == AnimUpdateMode::Fixed) Advance(Time::DeltaTime());
}

void RegisterAnimComponents() {
  RegisterComponent<Animator>("Animator");
}

}  // namespace engine
