// Internals of the tween module: pooled nodes, value drivers, the manager.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/runtime/runtime.h"
#include "tween/tween.h"

namespace tween::internal {

// [SECTION] Random
// Small seedable generator (splitmix64) so shakes are reproducible.
class Random {
 public:
  explicit Random(uint64_t seed = kDefaultSeed) : state_(seed) {}
  void Seed(uint64_t seed) { state_ = seed; }
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // [0, 1)
  float Float01() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
  float Range(float lo, float hi) { return lo + (hi - lo) * Float01(); }

  static constexpr uint64_t kDefaultSeed = 0x7177'70E5'EEDull;

 private:
  uint64_t state_;
};

// [SECTION] Easing
// NaN: the family's standard value.
inline constexpr float kStandardParam = std::numeric_limits<float>::quiet_NaN();
float EvaluateEase(Ease ease, float t, float overshootOrAmplitude, float period);

// [SECTION] Nodes
struct Node;
struct SequenceNode;

// The value half of a tween (what it reads and writes). Lives inside the node's inline storage when
// it fits.
class Driver {
 public:
  virtual ~Driver() = default;
  // Captures start and end once the delay is over. Returns the length of the change (for
  // speed-based tweens).
  virtual float Startup() = 0;
  // eased: the eased fraction of the loop; loop: completed loops to add for incremental loops.
  virtual void Apply(float eased, int loop) = 0;
  virtual bool SetRelative(bool /*relative*/) { return false; }
  virtual bool MakeFrom(bool /*relative*/) { return false; }
  virtual bool SetLookAt(float /*lookAhead*/) { return false; }
};

struct Node {
  // Hot: read by every update.
  uint32_t generation = 1;
  uint32_t epoch = 0;  // bumped by jumps (restart, complete) so a running update can tell
  bool alive = false;
  bool isSequence = false;
  bool playing = true;
  bool started = false;
  bool completed = false;
  bool independent = false;
  bool autoKill = true;
  bool speedBased = false;
  bool relative = false;
  UpdateType updateType = UpdateType::Normal;
  LoopType loopType = LoopType::Restart;
  Ease ease = Ease::OutQuad;
  int loops = 1;
  int completedLoops = 0;
  double time = 0;  // playhead, delay included
  float delay = 0;
  float duration = 0;
  float timeScale = 1;
  float easeParam = kStandardParam;
  float easePeriod = 0;
  engine::ObjectId target;
  engine::ObjectId targetOwner;  // the GameObject of a Transform target
  SequenceNode* parent = nullptr;
  Driver* driver = nullptr;
  uint32_t slot = 0;  // index in its pool, sequence bit included

  // Next to the hot fields: the driver is touched by every update, most callbacks rarely.
  static constexpr size_t kInlineDriver = 176;
  alignas(std::max_align_t) std::byte storage[kInlineDriver];

  Action onUpdate, onStart, onStepComplete, onComplete, onKill;
  std::shared_ptr<const Curve> curve;

  template <class D, class... A>
  D& Emplace(A&&... args) {
    D* d;
    if constexpr (sizeof(D) <= kInlineDriver && alignof(D) <= alignof(std::max_align_t)) {
      d = new (storage) D(std::forward<A>(args)...);
    } else {
      d = new D(std::forward<A>(args)...);
    }
    driver = d;
    return *d;
  }
  void DestroyDriver() {
    if (!driver) return;
    if (reinterpret_cast<std::byte*>(driver) == storage) {
      driver->~Driver();
    } else {
      delete driver;
    }
    driver = nullptr;
  }

  bool HasTarget() const { return !target.IsNull(); }
  bool TargetDead() const { return HasTarget() && !engine::IsAlive(target); }
  // Delay plus every loop; infinity for endless loops.
  double FullLength() const {
    return loops < 0 ? INFINITY : double(delay) + double(duration) * loops;
  }

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() { DestroyDriver(); }
};

struct SequenceNode : Node {
  struct Child {
    Node* node;
    uint32_t generation;
    double start;
    double length;
    bool Live() const { return node->generation == generation && node->alive; }
  };
  struct TimedAction {
    double time;
    Action action;
  };
  std::vector<Child> children;       // sorted by start, stable
  std::vector<TimedAction> actions;  // sorted by time, stable
  double lastStart = 0;              // where Join puts the next child
  double local = -1;                 // where the children were last put; -1 before the first pass
  int loop = 0;                      // loop of the last pass
};

// [SECTION] Pools
// Chunks never move, so nodes keep their address while the pool grows under a running update.
template <class T>
class Pool {
 public:
  explicit Pool(uint32_t sequenceBit) : bit_(sequenceBit) {}

  int Capacity() const { return static_cast<int>(slots_.size()); }
  int Live() const { return live_; }
  void Reserve(int n, const char* what);
  T* Acquire(const char* what);
  void Release(T* node);
  T* Find(uint32_t index, uint32_t generation) const {
    uint32_t i = index & ~kSequenceBit;
    if (i >= slots_.size()) return nullptr;
    T* n = slots_[i];
    return (n->generation == generation && n->alive) ? n : nullptr;
  }
  // In slot order. Only slots below the highest one acquired are looked at: a big pool (the game
  // reserves a thousand) is mostly free, and kills by target scan it often.
  template <class F>
  void ForEachLive(F&& f) {
    for (uint32_t i = 0; i < highWater_; ++i)
      if (T* n = slots_[i]; n->alive) f(*n);
  }

  static constexpr uint32_t kSequenceBit = 0x8000'0000u;

 private:
  void Grow(int count);
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::vector<T*> slots_;
  std::vector<uint32_t> free_;
  std::vector<uint8_t> acquired_;  // per slot
  uint32_t highWater_ = 0;         // one past the highest acquired slot
  uint32_t bit_;
  int live_ = 0;
};

// [SECTION] Value drivers
inline float Plus(float a, float b) {
  return a + b;
}
inline float Minus(float a, float b) {
  return a - b;
}
inline float Times(float a, float f) {
  return a * f;
}
inline float Magnitude(float a) {
  return std::abs(a);
}
template <class V>
requires std::is_same_v<V, Vec2> || std::is_same_v<V, Vec3> || std::is_same_v<V, Vec4> V
Plus(const V& a, const V& b) {
  return a + b;
}
template <class V>
requires std::is_same_v<V, Vec2> || std::is_same_v<V, Vec3> || std::is_same_v<V, Vec4> V
Minus(const V& a, const V& b) {
  return a - b;
}
template <class V>
requires std::is_same_v<V, Vec2> || std::is_same_v<V, Vec3> || std::is_same_v<V, Vec4> V
Times(const V& a, float f) {
  return a * f;
}
template <class V>
requires std::is_same_v<V, Vec2> || std::is_same_v<V, Vec3> || std::is_same_v<V, Vec4>
float Magnitude(const V& a) {
  return glm::length(a);
}
inline Color Plus(const Color& a, const Color& b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a};
}
inline Color Minus(const Color& a, const Color& b) {
  return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a};
}
inline Color Times(const Color& a, float f) {
  return {a.r * f, a.g * f, a.b * f, a.a * f};
}
inline float Magnitude(const Color& a) {
  return std::sqrt(a.r * a.r + a.g * a.g + a.b * a.b + a.a * a.a);
}

// How a value's change is worked out from its start and end.
enum class Change : uint8_t { Linear, ShortestAngles };

// Linear interpolation of a value read and written through a getter/setter pair.
template <class T>
class ValueDriver final : public Driver {
 public:
  ValueDriver(Getter<T> getter, Setter<T> setter, const T& end, Change mode = Change::Linear)
      : get_(std::move(getter)),
        set_(std::move(setter)),
        start_(end),
        end_(end),
        change_(end),
        mode_(mode) {}

  float Startup() override {
    if (!from_) {
      start_ = get_();
      if (relative_) end_ = Plus(start_, end_);
    }
    change_ = Minus(end_, start_);
    if constexpr (std::is_same_v<T, Vec3>) {
      if (mode_ == Change::ShortestAngles) {
        change_ = {engine::math::DeltaAngle(start_.x, end_.x),
                   engine::math::DeltaAngle(start_.y, end_.y),
                   engine::math::DeltaAngle(start_.z, end_.z)};
      }
    }
    return Magnitude(change_);
  }

  void Apply(float eased, int loop) override {
    if (eased == 1.0f && loop == 0 && mode_ == Change::Linear) {
      set_(end_);  // exact, whatever the rounding of start + change
    } else {
      set_(Plus(start_, Times(change_, eased + static_cast<float>(loop))));
    }
  }

  bool SetRelative(bool relative) override {
    relative_ = relative;
    return true;
  }

  bool MakeFrom(bool relative) override {
    const T current = get_();
    start_ = relative ? Plus(current, end_) : end_;
    end_ = current;
    from_ = true;
    set_(start_);
    return true;
  }

 private:
  Getter<T> get_;
  Setter<T> set_;
  T start_, end_, change_;
  Change mode_;
  bool relative_ = false;
  bool from_ = false;
};

// Spherical interpolation the short way.
class QuatDriver final : public Driver {
 public:
  QuatDriver(Getter<Quat> getter, Setter<Quat> setter, const Quat& end)
      : get_(std::move(getter)), set_(std::move(setter)), start_(end), end_(end) {}

  float Startup() override {
    if (!from_) {
      start_ = get_();
      if (relative_) end_ = start_ * end_;
    }
    return engine::math::Angle(start_, end_);
  }
  void Apply(float eased, int /*loop*/) override {
    set_(eased == 1.0f ? end_ : glm::normalize(glm::slerp(start_, end_, eased)));
  }
  bool SetRelative(bool relative) override {
    relative_ = relative;
    return true;
  }
  bool MakeFrom(bool relative) override {
    const Quat current = get_();
    start_ = relative ? current * end_ : end_;
    end_ = current;
    from_ = true;
    set_(start_);
    return true;
  }

 private:
  Getter<Quat> get_;
  Setter<Quat> set_;
  Quat start_, end_;
  bool relative_ = false;
  bool from_ = false;
};

// Checks a duration from the API: bad values are logged and read as 0.
float CheckDuration(float duration);

// [SECTION] Manager
class TweenManager {
 public:
  static TweenManager& Get();

  // Every operation that may run callbacks holds a lock; nodes killed meanwhile are released once
  // the outermost lock ends, so no callback ever runs out of a freed node.
  class Lock {
   public:
    explicit Lock(TweenManager& m) : m_(m) { ++m_.lockDepth_; }
    ~Lock() {
      if (--m_.lockDepth_ == 0) m_.Flush();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    TweenManager& m_;
  };

  Node* NewTween();
  SequenceNode* NewSequence();
  Node* Find(detail::Id id) const;
  SequenceNode* FindSequence(detail::Id id) const;
  static detail::Id IdOf(const Node& n) { return {n.slot, n.generation}; }

  void Update(UpdateType type, float scaledDt, float unscaledDt);
  void Reset();
  void SetCapacity(int tweens, int sequences);
  void Install(engine::Runtime& runtime);

  // Moves the playhead (delay included), running value updates and callbacks.
  void Goto(Node& n, double time);
  void CompleteNode(Node& n);
  void RestartNode(Node& n, bool includeDelay);
  // silent: no OnKill (destroyed targets, resets, nested tweens going with their sequence).
  void KillNode(Node& n, bool silent);
  void RewindChildren(SequenceNode& s);

  int KillTarget(engine::ObjectId target, bool complete);
  int KillAll(bool complete);
  bool IsTweening(engine::ObjectId target) const;
  int TotalPlaying() const;

  Pool<Node>& tweens() { return tweens_; }
  Pool<SequenceNode>& sequences() { return sequences_; }

  Ease defaultEase = Ease::OutQuad;
  float globalTimeScale = 1;
  Random random;

 private:
  TweenManager();
  struct Entry {
    Node* node;
    uint32_t generation;
  };
  void Register(Node& n);
  void AutoInstall();
  void Flush();
  void OnRuntimeShutdown();
  void ApplyNode(Node& n, int loop, double position);
  void PlaySequenceTo(SequenceNode& s, double local);
  void PlaceChildren(SequenceNode& s, double local, bool backwards);
  template <class F>
  void ForEachTopLevel(F&& f) const;

  Pool<Node> tweens_;
  Pool<SequenceNode> sequences_;
  std::vector<Entry> active_;  // top-level nodes in creation order
  std::vector<Node*> pendingRelease_;
  int lockDepth_ = 0;
  bool dirty_ = false;
  engine::Runtime* installed_ = nullptr;
  std::vector<engine::SystemId> systems_;
};

// A new playing tween driven by D.
template <class D, class... A>
Node* NewDriven(float duration, A&&... args) {
  Node* n = TweenManager::Get().NewTween();
  n->Emplace<D>(std::forward<A>(args)...);
  n->duration = CheckDuration(duration);
  return n;
}

// Calls a copy, so a callback may replace or free its own node's callback while it runs.
inline void Fire(const Action& a) {
  if (!a) return;
  Action copy = a;
  copy();
}

}  // namespace tween::internal
