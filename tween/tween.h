// Tweens: values animated over time, sequences of them, delayed calls, shakes, punches, paths.
//
//   tween::Move(player.transform(), {0, 0, 5},
//   0.5f).SetEase(tween::Ease::OutBack).OnComplete(Land); tween::DelayedCall(2.5f, ShowResults); //
//   real time: runs while the time scale is 0
//
// [SECTION] Index
//   Basics ........ enums, ease evaluation, keyframe curves
//   Settings ...... init, capacity, runtime hook-up, global settings, the manager for tests
//   Handles ....... Tween and Sequence: fluent set-up and control
//   Values ........ getter/setter tweens of float, Vec2, Vec3, Vec4, Color, alpha, Quat
//   Transform ..... move, rotate, scale, shake, punch, path shortcuts
//   Global ........ delayed calls, kill by target, queries
//   Templates ..... inline implementations
//
// Model. A tween is created playing and is updated by the runtime's systems (Install, or the first
// tween made while a runtime exists installs them). It waits out its delay, then captures its start
// value (so a tween appended to a sequence starts from wherever the previous step left the value),
// runs its loops and is killed when complete. Handles are generational: once a tween is killed
// every handle to it is stale, and calls on a stale handle do nothing.
//
// Defaults: ease OutQuad for tweens (SetDefaultEase changes it for tweens made afterwards), Linear
// for sequences, shakes, punches, paths and delayed calls; one loop; UpdateType::Normal on scaled
// time; auto-kill on completion.
//
// Safety. A tween with a target (SetTarget; shortcuts target their Transform) is killed silently,
// its OnKill not called, at its first update after the target is destroyed. Callbacks may kill,
// complete or create tweens, the running one included: removals are deferred until the update is
// over. Main thread only.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/object/object.h"

namespace engine {
class Runtime;
class Transform;
}  // namespace engine

namespace tween {

using engine::Color;
using engine::Quat;
using engine::Vec2;
using engine::Vec3;
using engine::Vec4;
using Action = engine::Callback<>;

// [SECTION] Basics
// clang-format off
enum class Ease : uint8_t {
  Linear,
  InSine,    OutSine,    InOutSine,
  InQuad,    OutQuad,    InOutQuad,
  InCubic,   OutCubic,   InOutCubic,
  InQuart,   OutQuart,   InOutQuart,
  InQuint,   OutQuint,   InOutQuint,
  InExpo,    OutExpo,    InOutExpo,
  InCirc,    OutCirc,    InOutCirc,
  InBack,    OutBack,    InOutBack,
  InElastic, OutElastic, InOutElastic,
  InBounce,  OutBounce,  InOutBounce,
};
// clang-format on

enum class LoopType : uint8_t {
  Restart,      // every loop runs start -> end
  Yoyo,         // odd loops run back end -> start
  Incremental,  // every loop continues from where the previous ended (start + change * loop)
};

enum class UpdateType : uint8_t { Normal, Late, Fixed };

enum class RotateMode : uint8_t {
  Shortest,    // Euler target; each axis turns the short way (at most 180 degrees)
  Unbounded,   // Euler values interpolated literally: a relative (0, 0, -360) spins a full turn
  Quaternion,  // spherical interpolation between the two orientations
};

enum class PathType : uint8_t { Linear, CatmullRom };

inline constexpr float kDefaultOvershoot = 1.70158f;

// Eased value of t in [0, 1] (t is clamped). `overshootOrAmplitude` is the overshoot of the Back
// family and the amplitude of the Elastic family (values below 1 read as 1); `period` is the
// Elastic period (0: the standard 0.3, or 0.45 for InOutElastic). Other families ignore both.
float Evaluate(Ease ease, float t);
float Evaluate(Ease ease, float t, float overshootOrAmplitude, float period = 0.0f);

struct Keyframe {
  float time = 0;
  float value = 0;
  float inTangent = 0;   // slope arriving at the key
  float outTangent = 0;  // slope leaving the key
};

// Keyframes joined by cubic Hermite segments; held at the first and last value outside them.
// Keys are kept sorted by time. An empty curve evaluates to t.
class Curve {
 public:
  Curve() = default;
  Curve(std::initializer_list<Keyframe> keys);
  explicit Curve(std::vector<Keyframe> keys);

  void AddKey(const Keyframe& key);
  float Evaluate(float t) const;
  const std::vector<Keyframe>& keys() const { return keys_; }

  static Curve Linear();     // (0,0) -> (1,1)
  static Curve EaseInOut();  // (0,0) -> (1,1), flat at both ends

 private:
  std::vector<Keyframe> keys_;
};

// [SECTION] Settings
// Idempotent; every other entry point calls it. Default capacity: 200 tweens, 50 sequences.
void Init();
// Pre-allocates pools of at least this size. Pools never shrink; past capacity they double
// (logged).
void SetCapacity(int tweens, int sequences);
// Order of the tween systems within their phases.
inline constexpr int kSystemOrder = 100;
// Registers the Normal/Late/Fixed update systems (and a shutdown hook that drops every tween when
// the runtime goes away). Done automatically when a tween is made while a runtime exists.
void Install(engine::Runtime& runtime);

void SetDefaultEase(Ease ease);
Ease DefaultEase();
// Multiplies every tween's time, independent ones included. Negative or NaN is refused (logged).
void SetGlobalTimeScale(float scale);
float GlobalTimeScale();
// Seeds the generator behind shake directions, so runs are reproducible.
void SetRandomSeed(uint64_t seed);

class Manager {
 public:
  // Advances every top-level tween of `type` by its delta: unscaledDt for tweens independent of the
  // time scale, scaledDt for the others. The systems call this; tests may call it directly.
  static void Update(UpdateType type, float scaledDt, float unscaledDt);
  // Kills every tween and sequence without callbacks and restores the global settings (default
  // ease, global time scale, random seed). Capacity is kept. Not from inside a tween callback.
  static void Reset();

  static int TweenCapacity();
  static int SequenceCapacity();
  // Live tweens and sequences, nested ones included.
  static int LiveTweenCount();
  static int LiveSequenceCount();
};

// [SECTION] Handles
namespace detail {
struct Id {
  uint32_t index = 0;       // top bit: sequence pool
  uint32_t generation = 0;  // 0 is never live
  friend bool operator==(const Id&, const Id&) = default;
};

bool IsActive(Id id);
bool IsPlaying(Id id);
bool IsComplete(Id id);
float Elapsed(Id id, bool includeLoops);
float Duration(Id id, bool includeLoops);
int CompletedLoops(Id id);
void SetEase(Id id, Ease ease);
void SetEase(Id id, Ease ease, float overshootOrAmplitude, float period);
void SetEase(Id id, const Curve& curve);
void SetDelay(Id id, float seconds);
void SetLoops(Id id, int loops, LoopType type);
void SetUpdate(Id id, UpdateType type, bool independentOfTimeScale);
void SetTimeScale(Id id, float scale);
void SetTarget(Id id, engine::ObjectId target);
void SetAutoKill(Id id, bool autoKill);
enum class Hook : uint8_t { Start, Update, StepComplete, Complete, Kill };
void SetCallback(Id id, Hook hook, Action action);
void Kill(Id id, bool complete);
void Complete(Id id);
void Pause(Id id);
void Play(Id id);
void Restart(Id id, bool includeDelay);
}  // namespace detail

// Controls shared by tweens and sequences; setters return the handle for chaining.
template <class Self>
class BasicHandle {
 public:
  // False for a default handle and once the tween was killed (completion kills by default).
  bool IsActive() const { return detail::IsActive(id_); }
  // Active, not paused and not complete (a tween waiting out its delay is playing).
  bool IsPlaying() const { return detail::IsPlaying(id_); }
  bool IsComplete() const { return detail::IsComplete(id_); }
  // Seconds played after the delay; with includeLoops false, within the current loop.
  float Elapsed(bool includeLoops = true) const { return detail::Elapsed(id_, includeLoops); }
  // One loop, or all of them (infinity for endless loops); the delay is not included.
  float Duration(bool includeLoops = false) const { return detail::Duration(id_, includeLoops); }
  int CompletedLoops() const { return detail::CompletedLoops(id_); }

  Self& SetEase(Ease ease) {
    detail::SetEase(id_, ease);
    return self();
  }
  Self& SetEase(Ease ease, float overshootOrAmplitude, float period = 0.0f) {
    detail::SetEase(id_, ease, overshootOrAmplitude, period);
    return self();
  }
  Self& SetEase(const Curve& curve) {
    detail::SetEase(id_, curve);
    return self();
  }
  // Only before the tween has started; negative reads as 0.
  Self& SetDelay(float seconds) {
    detail::SetDelay(id_, seconds);
    return self();
  }
  // -1: endless (not inside a sequence, where it reads as 1). 0 reads as 1.
  Self& SetLoops(int loops, LoopType type = LoopType::Restart) {
    detail::SetLoops(id_, loops, type);
    return self();
  }
  // Ignored for tweens nested in a sequence (the sequence's settings apply).
  Self& SetUpdate(UpdateType type, bool independentOfTimeScale = false) {
    detail::SetUpdate(id_, type, independentOfTimeScale);
    return self();
  }
  Self& SetTimeScale(float scale) {
    detail::SetTimeScale(id_, scale);
    return self();
  }
  Self& SetTarget(const engine::Object* target) {
    detail::SetTarget(id_, target ? target->Id() : engine::ObjectId{});
    return self();
  }
  Self& SetTarget(engine::ObjectId target) {
    detail::SetTarget(id_, target);
    return self();
  }
  // With auto-kill off a completed tween stays (paused at its end) until Restart or Kill.
  Self& SetAutoKill(bool autoKill) {
    detail::SetAutoKill(id_, autoKill);
    return self();
  }

  // Callbacks replace any previous one of the same kind. OnStart: once the delay is over and the
  // start value was captured. OnStepComplete: after each finished loop. OnKill: whenever the tween
  // goes away, except when its target was destroyed.
  Self& OnStart(Action a) {
    detail::SetCallback(id_, detail::Hook::Start, std::move(a));
    return self();
  }
  Self& OnUpdate(Action a) {
    detail::SetCallback(id_, detail::Hook::Update, std::move(a));
    return self();
  }
  Self& OnStepComplete(Action a) {
    detail::SetCallback(id_, detail::Hook::StepComplete, std::move(a));
    return self();
  }
  Self& OnComplete(Action a) {
    detail::SetCallback(id_, detail::Hook::Complete, std::move(a));
    return self();
  }
  Self& OnKill(Action a) {
    detail::SetCallback(id_, detail::Hook::Kill, std::move(a));
    return self();
  }

  // With complete, jumps to the end value and fires OnComplete first. Endless tweens complete at
  // the end of their current loop.
  void Kill(bool complete = false) { detail::Kill(id_, complete); }
  void Complete() { detail::Complete(id_); }
  void Pause() { detail::Pause(id_); }
  void Play() { detail::Play(id_); }
  // Back to the start value and playing; with includeDelay the delay is waited again.
  void Restart(bool includeDelay = true) { detail::Restart(id_, includeDelay); }

  detail::Id id() const { return id_; }
  friend bool operator==(const BasicHandle& a, const BasicHandle& b) { return a.id_ == b.id_; }

 protected:
  BasicHandle() = default;
  explicit BasicHandle(detail::Id id) : id_(id) {}
  Self& self() { return static_cast<Self&>(*this); }

  detail::Id id_;
};

class Tween : public BasicHandle<Tween> {
 public:
  Tween() = default;
  explicit Tween(detail::Id id) : BasicHandle(id) {}

  // The given value is an offset from the start value. Before the tween starts (and before From).
  Tween& SetRelative(bool relative = true);
  // The given value becomes the start: the value jumps there now and tweens back to where it was.
  // relative: the start is the current value plus the given one (SetRelative before From also
  // counts). Only before the tween starts.
  Tween& From(bool relative = false);
  // The duration is read as a speed (units, or degrees, per second) once the start value is known.
  // Not inside sequences (logged and ignored there).
  Tween& SetSpeedBased(bool speedBased = true);
  // Path tweens: face the point `lookAhead` (0..1 of the path) ahead. Others ignore it.
  Tween& SetLookAt(float lookAhead);
};

class Sequence : public BasicHandle<Sequence> {
 public:
  Sequence() = default;
  explicit Sequence(detail::Id id) : BasicHandle(id) {}
  // A new, empty, playing sequence.
  static Sequence Create();

  // Any handle can be nested; a Tween handle for this sequence lets it be stored uniformly.
  operator Tween() const { return Tween(id_); }  // NOLINT: a sequence is a tween

  // Building is only possible before the sequence's first update. Nested tweens are owned by the
  // sequence: they stop updating on their own, and die with it. A tween can join one sequence,
  // only before it started.
  Sequence& Append(const Tween& t);              // at the end
  Sequence& Join(const Tween& t);                // with the previously appended or inserted one
  Sequence& Insert(float time, const Tween& t);  // at `time`; may extend the sequence
  Sequence& AppendInterval(float seconds);
  // Shifts everything already in the sequence later.
  Sequence& PrependInterval(float seconds);
  Sequence& AppendCallback(Action action);
  Sequence& InsertCallback(float time, Action action);
};

// [SECTION] Values
template <class T>
using Getter = std::function<T()>;
template <class T>
using Setter = std::function<void(const T&)>;

// The value is read once the tween starts; set the target when the getter or setter touches an
// object that may die.
Tween To(Getter<float> getter, Setter<float> setter, float endValue, float duration);
Tween To(Getter<Vec2> getter, Setter<Vec2> setter, const Vec2& endValue, float duration);
Tween To(Getter<Vec3> getter, Setter<Vec3> setter, const Vec3& endValue, float duration);
Tween To(Getter<Vec4> getter, Setter<Vec4> setter, const Vec4& endValue, float duration);
Tween To(Getter<Color> getter, Setter<Color> setter, const Color& endValue, float duration);
// Spherical, the short way. Relative: the end is start * endValue. Incremental loops restart.
Tween To(Getter<Quat> getter, Setter<Quat> setter, const Quat& endValue, float duration);
// Only the colour's a; r, g, b are left as they are at every step.
Tween ToAlpha(Getter<Color> getter, Setter<Color> setter, float endAlpha, float duration);

// Anything with an anchored position (UI rects): tweened through the generic getter/setter,
// holding the object through an engine::Ref.
template <class R>
concept AnchoredRect = std::derived_from<R, engine::Object> && requires(R& r, Vec2 v) {
  { r.anchoredPosition() } -> std::convertible_to<Vec2>;
  r.SetAnchoredPosition(v);
};
template <AnchoredRect R>
Tween AnchorMove(R& rect, const Vec2& endValue, float duration);

// [SECTION] Transform
// Targets are the Transform; Kill(target)/IsTweening(target) also accept its GameObject.
// The transform is held through an engine::Ref: once it dies the tween stops touching it.
Tween Move(engine::Transform& t, const Vec3& endValue, float duration);  // world
Tween LocalMove(engine::Transform& t, const Vec3& endValue, float duration);
Tween MoveX(engine::Transform& t, float endValue, float duration);
Tween MoveY(engine::Transform& t, float endValue, float duration);
Tween MoveZ(engine::Transform& t, float endValue, float duration);
Tween LocalMoveX(engine::Transform& t, float endValue, float duration);
Tween LocalMoveY(engine::Transform& t, float endValue, float duration);
Tween LocalMoveZ(engine::Transform& t, float endValue, float duration);
// Euler degrees, world / local. Speed-based rotations read degrees per second.
Tween Rotate(engine::Transform& t, const Vec3& eulerEnd, float duration,
             RotateMode mode = RotateMode::Shortest);
Tween Rotate(engine::Transform& t, const Quat& end, float duration);
Tween LocalRotate(engine::Transform& t, const Vec3& eulerEnd, float duration,
                  RotateMode mode = RotateMode::Shortest);
Tween LocalRotate(engine::Transform& t, const Quat& end, float duration);
// Turns by `eulerDelta` about the transform's own axes from wherever it is when the tween starts;
// full turns are kept (360 on y is one spin).
Tween RotateBy(engine::Transform& t, const Vec3& eulerDelta, float duration);
Tween Scale(engine::Transform& t, const Vec3& endValue, float duration);  // local scale
Tween Scale(engine::Transform& t, float uniformEnd, float duration);

// Shakes move the local value through random offsets and end exactly at the start. strength: the
// largest offset per axis (degrees for rotation); vibrato: offsets per second; randomness: degrees
// (0..180) each new direction may deviate from straight back; fadeOut: offsets shrink to 0.
Tween ShakePosition(engine::Transform& t, float duration, const Vec3& strength, int vibrato = 10,
                    float randomness = 90.0f, bool fadeOut = true);
Tween ShakePosition(engine::Transform& t, float duration, float strength = 1.0f, int vibrato = 10,
                    float randomness = 90.0f, bool fadeOut = true);
Tween ShakeRotation(engine::Transform& t, float duration, const Vec3& strength, int vibrato = 10,
                    float randomness = 90.0f, bool fadeOut = true);
Tween ShakeRotation(engine::Transform& t, float duration, float strength = 90.0f, int vibrato = 10,
                    float randomness = 90.0f, bool fadeOut = true);
Tween ShakeScale(engine::Transform& t, float duration, const Vec3& strength, int vibrato = 10,
                 float randomness = 90.0f, bool fadeOut = true);
Tween ShakeScale(engine::Transform& t, float duration, float strength = 1.0f, int vibrato = 10,
                 float randomness = 90.0f, bool fadeOut = true);
// Punches go to start + punch, swing back past the start by `elasticity` (0..1) of the way and
// oscillate with a shrinking amplitude, ending exactly at the start. vibrato: swings per second.
Tween PunchPosition(engine::Transform& t, const Vec3& punch, float duration, int vibrato = 10,
                    float elasticity = 1.0f);
Tween PunchRotation(engine::Transform& t, const Vec3& punch, float duration, int vibrato = 10,
                    float elasticity = 1.0f);
Tween PunchScale(engine::Transform& t, const Vec3& punch, float duration, int vibrato = 10,
                 float elasticity = 1.0f);

// Moves the world position from where it is when the tween starts through `points`, at constant
// speed along the curve (arc length measured with `resolution` samples per segment).
Tween Path(engine::Transform& t, std::vector<Vec3> points, float duration,
           PathType type = PathType::CatmullRom, int resolution = 10);

// [SECTION] Global
// Calls `action` after `seconds`; by default on real time, so it runs while the time scale is 0.
Tween DelayedCall(float seconds, Action action, bool ignoreTimeScale = true);

// Kill every tween with this target (nested ones too); returns how many were killed.
int Kill(const engine::Object* target, bool complete = false);
int Kill(engine::ObjectId target, bool complete = false);
int KillAll(bool complete = false);
// A live, not complete tween (paused or nested included) has this target.
bool IsTweening(const engine::Object* target);
bool IsTweening(engine::ObjectId target);
// Top-level tweens and sequences that are playing (not paused, not complete).
int TotalPlaying();

// [SECTION] Templates
template <AnchoredRect R>
Tween AnchorMove(R& rect, const Vec2& endValue, float duration) {
  engine::Ref<R> ref(&rect);
  return To(
             [ref] {
               R* r = ref.Get();
               return r ? Vec2(r->anchoredPosition()) : Vec2(0.0f);
             },
             [ref](const Vec2& v) {
               if (R* r = ref.Get()) r->SetAnchoredPosition(v);
             },
             endValue, duration)
      .SetTarget(&rect);
}

}  // namespace tween
