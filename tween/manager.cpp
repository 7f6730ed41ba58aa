// The tween manager: pools, the update loop, playheads, kills, sequences, and the handle API.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "engine/runtime/runtime.h"
#include "engine/time/time.h"
#include "tween/tween.h"
#include "tween/tween_internal.h"

namespace tween {
namespace internal {

// [SECTION] Pools
namespace {

// Returns a node to its defaults before its slot is reused. The slot number, isSequence and
// generation are left alone: the first two belong to the slot, and the generation must keep its
// count so that old handles stay invalid.
void ClearNode(Node& n) {
  n.DestroyDriver();
  ++n.epoch;
  n.alive = false;
  n.playing = true;
  n.started = false;
  n.completed = false;
  n.independent = false;
  n.autoKill = true;
  n.speedBased = false;
  n.relative = false;
  n.updateType = UpdateType::Normal;
  n.loopType = LoopType::Restart;
  n.ease = Ease::OutQuad;
  n.loops = 1;
  n.completedLoops = 0;
  n.time = 0;
  n.delay = 0;
  n.duration = 0;
  n.timeScale = 1;
  n.easeParam = kStandardParam;
  n.easePeriod = 0;
  n.target = {};
  n.targetOwner = {};
  n.parent = nullptr;
  n.curve.reset();
  n.onStart = {};
  n.onUpdate = {};
  n.onStepComplete = {};
  n.onComplete = {};
  n.onKill = {};
}

void ClearNode(SequenceNode& s) {
  // The cast selects the Node overload; without it this function would call itself.
  ClearNode(static_cast<Node&>(s));
  s.children.clear();
  s.actions.clear();
  s.lastStart = 0;
  // One step before time 0, so that an action placed at exactly 0 still counts as ahead of the
  // playhead.
  s.local = -1;
  s.loop = 0;
}

constexpr int kDefaultTweens = 200;
constexpr int kDefaultSequences = 50;

}  // namespace

template <class T>
void Pool<T>::Grow(int count) {
  if (count <= 0) return;
  // Nodes live in separate chunks, so growing adds memory without moving existing nodes, and Node
  // pointers held elsewhere remain valid.
  auto chunk = std::make_unique<T[]>(static_cast<size_t>(count));
  const uint32_t first = static_cast<uint32_t>(slots_.size());
  for (int i = 0; i < count; ++i) {
    T& n = chunk[static_cast<size_t>(i)];
    // The slot combines the index with the pool's marker bit, which lets Find choose the pool from
    // an id alone.
    n.slot = (first + static_cast<uint32_t>(i)) | bit_;
    if constexpr (std::is_same_v<T, SequenceNode>) n.isSequence = true;
    slots_.push_back(&n);
  }
  acquired_.resize(slots_.size(), 0);
  // Lowest index first out, so pools fill in order.
  for (int i = count - 1; i >= 0; --i) free_.push_back(first + static_cast<uint32_t>(i));
  chunks_.push_back(std::move(chunk));
}

template <class T>
void Pool<T>::Reserve(int n, const char* /*what*/) {
  if (n > Capacity()) Grow(n - Capacity());
}

template <class T>
T* Pool<T>::Acquire(const char* what) {
  if (free_.empty()) {
    // Doubles the pool, with a minimum step of 8: a full pool of 200 becomes 400.
    const int grow = std::max(Capacity(), 8);
    Grow(grow);
    engine::Log(std::string("TWEEN: ") + what + " pool grew to " + std::to_string(Capacity()) +
                " (raise SetCapacity to avoid growing while playing)");
  }
  const uint32_t i = free_.back();
  free_.pop_back();
  T* n = slots_[i];
  n->alive = true;
  acquired_[i] = 1;
  // One past the highest slot in use. Release lowers it again: with slots 0 to 4 taken and 3
  // already freed, freeing 4 brings it from 5 to 3.
  highWater_ = std::max(highWater_, i + 1);
  ++live_;
  return n;
}

template <class T>
void Pool<T>::Release(T* node) {
  // Clearing destroys the driver and the stored callbacks, along with whatever they captured.
  // Acquire does not reset a node, so it relies on this having been done here.
  ClearNode(*node);
  const uint32_t i = node->slot & ~kSequenceBit;
  free_.push_back(i);
  acquired_[i] = 0;
  while (highWater_ > 0 && !acquired_[highWater_ - 1]) --highWater_;
  --live_;
}

// The member templates are defined in this .cpp, so both instantiations must be emitted here for
// other translation units to link.
template class Pool<Node>;
template class Pool<SequenceNode>;

// [SECTION] Manager
TweenManager& TweenManager::Get() {
  static TweenManager manager;
  return manager;
}

TweenManager::TweenManager() : tweens_(0), sequences_(Pool<SequenceNode>::kSequenceBit) {
  tweens_.Reserve(kDefaultTweens, "tween");
  sequences_.Reserve(kDefaultSequences, "sequence");
  active_.reserve(kDefaultTweens);
}

// Called whenever a node is created, so tweens hook into an existing runtime without an explicit
// Install. With no runtime, time advances through Manager::Update.
void TweenManager::AutoInstall() {
  if (!installed_ && engine::Runtime::Exists()) Install(engine::Runtime::Current());
}

// The generation is stored beside the pointer because slots are reused: a mismatch later means the
// entry refers to a node that has since been killed.
void TweenManager::Register(Node& n) {
  active_.push_back({&n, n.generation});
}

Node* TweenManager::NewTween() {
  AutoInstall();
  Node* n = tweens_.Acquire("tween");
  n->ease = defaultEase;
  Register(*n);
  return n;
}

SequenceNode* TweenManager::NewSequence() {
  AutoInstall();
  SequenceNode* s = sequences_.Acquire("sequence");
  // Sequences ignore defaultEase. Linear also lets ApplyNode use the exact position instead of an
  // eased float fraction.
  s->ease = Ease::Linear;
  Register(*s);
  return s;
}

Node* TweenManager::Find(detail::Id id) const {
  // Generation 0 means no node; KillNode skips that value when the counter wraps.
  if (id.generation == 0) return nullptr;
  if (id.index & Pool<Node>::kSequenceBit) return sequences_.Find(id.index, id.generation);
  return tweens_.Find(id.index, id.generation);
}

SequenceNode* TweenManager::FindSequence(detail::Id id) const {
  if (!(id.index & Pool<Node>::kSequenceBit)) return nullptr;
  return sequences_.Find(id.index, id.generation);
}

// A negative argument is logged and has no effect, while the other one still applies: (-1, 80) can
// still grow the sequence pool to 80. Capacity is not reduced by a smaller number.
void TweenManager::SetCapacity(int tweens, int sequences) {
  if (tweens < 0 || sequences < 0) {
    engine::Log("TWEEN: capacity must not be negative; got " + std::to_string(tweens) + ", " +
                std::to_string(sequences));
  }
  tweens_.Reserve(tweens, "tween");
  sequences_.Reserve(sequences, "sequence");
  // The test keeps a negative count from turning into a huge size_t. The list holds tweens and
  // sequences together, hence the sum.
  if (tweens > 0)
    active_.reserve(static_cast<size_t>(tweens) + static_cast<size_t>(std::max(0, sequences)));
}

void TweenManager::Install(engine::Runtime& runtime) {
  // Installing the same runtime twice must not register the systems twice, or tweens would advance
  // twice per frame.
  if (installed_ == &runtime) return;
  installed_ = &runtime;
  systems_.clear();
  using engine::SystemPhase;
  using engine::Time;
  systems_.push_back(runtime.AddSystem(SystemPhase::Update, kSystemOrder, [] {
    Get().Update(UpdateType::Normal, Time::DeltaTime(), Time::UnscaledDeltaTime());
  }));
  systems_.push_back(runtime.AddSystem(SystemPhase::LateUpdate, kSystemOrder, [] {
    Get().Update(UpdateType::Late, Time::DeltaTime(), Time::UnscaledDeltaTime());
  }));
  // Inside a fixed step both deltas are the fixed step.
  systems_.push_back(runtime.AddSystem(SystemPhase::FixedUpdate, kSystemOrder, [] {
    Get().Update(UpdateType::Fixed, Time::DeltaTime(), Time::UnscaledDeltaTime());
  }));
  systems_.push_back(
      runtime.AddSystem(SystemPhase::Shutdown, kSystemOrder, [] { Get().OnRuntimeShutdown(); }));
}

void TweenManager::OnRuntimeShutdown() {
  // Cleared so that a later tween can install itself into a new runtime.
  installed_ = nullptr;
  systems_.clear();
  // The scenes go next; nothing should run against them.
  Lock lock(*this);
  // Walks a copy, so active_ may change during the kills. The kills are silent, so no onKill runs;
  // children go with their parent sequence.
  for (const Entry& e : std::vector<Entry>(active_)) {
    if (e.node->generation == e.generation && e.node->alive && !e.node->parent)
      KillNode(*e.node, true);
  }
}

// Kills everything silently and restores the default ease, time scale and random seed. Pool
// capacity and the installed runtime are kept.
void TweenManager::Reset() {
  TT_ASSERT(lockDepth_ == 0, "tween::Manager::Reset from inside a tween callback");
  {
    // The inner block ends this Lock before active_ is emptied below.
    Lock lock(*this);
    tweens_.ForEachLive([this](Node& n) { KillNode(n, true); });
    sequences_.ForEachLive([this](SequenceNode& n) { KillNode(n, true); });
  }
  active_.clear();
  defaultEase = Ease::OutQuad;
  globalTimeScale = 1;
  random.Seed(Random::kDefaultSeed);
}

// Drops stale entries from active_ and returns killed nodes to their pools. Joining a sequence
// does not set dirty_, so a nested node's entry can linger until the next kill; Update skips it by
// its parent.
void TweenManager::Flush() {
  if (!dirty_) return;
  dirty_ = false;
  std::erase_if(active_, [](const Entry& e) {
    return e.node->generation != e.generation || !e.node->alive || e.node->parent;
  });
  std::vector<Node*> pending;
  // Swapped out first because releasing a node destroys captured objects, and their destructors
  // may kill further tweens. Those then land in the emptied member list, not the one being walked.
  pending.swap(pendingRelease_);
  for (Node* n : pending) {
    if (n->isSequence) {
      sequences_.Release(static_cast<SequenceNode*>(n));
    } else {
      tweens_.Release(n);
    }
  }
}

// [SECTION] Update
void TweenManager::Update(UpdateType type, float scaledDt, float unscaledDt) {
  // Callbacks can kill nodes or add new ones, so the loop works by index, copies each entry and
  // rechecks it before use.
  Lock lock(*this);
  // Tweens made by callbacks during this pass wait for the next one.
  const size_t count = active_.size();
  for (size_t i = 0; i < count; ++i) {
    const Entry e = active_[i];
    Node& n = *e.node;
    if (n.generation != e.generation || !n.alive || n.parent || n.updateType != type) continue;
    // Tested before the playing flag, so a paused tween whose target has died is removed as well.
    if (n.TargetDead()) {
      KillNode(n, true);
      continue;
    }
    if (!n.playing || n.completed) continue;
    const double dt = double(n.independent ? unscaledDt : scaledDt) * n.timeScale * globalTimeScale;
    // A zero time scale stops here, so a frozen tween does not fire onUpdate.
    if (!(dt > 0.0) || !std::isfinite(dt)) continue;
    Goto(n, n.time + dt);
  }
}

// [SECTION] Playhead
void TweenManager::Goto(Node& n, double time) {
  // Goto moves a node to an absolute time, delay included. Callbacks may kill, restart or complete
  // the node; a kill changes the generation and all three change the epoch. The check after each
  // callback makes this outer call stop rather than overwrite the newer state.
  const uint32_t gen = n.generation, epoch = n.epoch;
  auto same = [&] { return n.generation == gen && n.epoch == epoch && n.alive; };
  // The negated test sends NaN to 0 along with negative times.
  if (!(time >= 0.0)) time = 0.0;
  n.time = time;
  if (time < n.delay) {
    if (n.started) {  // rewound into the delay
      n.completedLoops = 0;
      n.completed = false;
      ApplyNode(n, 0, 0.0);
    }
    return;
  }
  if (!n.started) {
    n.started = true;
    // Startup waits until the delay has passed, and the started flag limits it to one run.
    // RestartNode leaves that flag set, so a restart repeats neither Startup nor onStart.
    const float change = n.driver ? n.driver->Startup() : 0.0f;
    if (n.speedBased) {
      // Until now duration held a speed. A change of 10 at speed 5 becomes 2 seconds; clearing the
      // flag prevents a second conversion.
      n.speedBased = false;
      const float speed = n.duration;
      n.duration = speed > 0.0f ? change / speed : 0.0f;
    }
    Fire(n.onStart);
    if (!same()) return;
  }

  const double d = n.duration;
  const double play = time - n.delay;
  int loop;
  double pos;
  bool done;
  if (d <= 0.0) {
    // An endless loop of zero length could not finish, so it is played as one.
    if (n.loops < 0) n.loops = 1;
    done = true;
    loop = n.loops - 1;
    pos = 0.0;
  } else if (n.loops >= 0 && play >= d * n.loops) {
    // The end is expressed as the last loop at its full length, not as the next loop at 0. With d
    // = 2 and 3 loops, time 6 gives loop 2, pos 2.
    done = true;
    loop = n.loops - 1;
    pos = d;
  } else if (const double base = double(n.completedLoops) * d;
             !n.completed && play >= base && play - base < d) {
    loop = n.completedLoops;  // still in the same loop: no division needed
    pos = play - base;
    done = false;
  } else {
    // Handles jumps in either direction: d = 2 and play = 5 give loop 2, pos 1. The cap keeps the
    // cast to int in range.
    const double q = std::min(std::floor(play / d), double(INT_MAX - 1));
    loop = static_cast<int>(q);
    pos = play - q * d;
    done = false;
    // Rounding in play / d can reach the loop count just before the end. Holding the last loop's
    // end avoids showing a loop that does not exist.
    if (n.loops >= 0 && loop >= n.loops) {
      loop = n.loops - 1;
      pos = d;
    }
  }
  const int previousLoops = n.completedLoops;
  // Stored before applying, so callbacks that ask for CompletedLoops see the new count.
  n.completedLoops = done ? n.loops : loop;
  ApplyNode(n, loop, pos);
  if (!same()) return;
  Fire(n.onUpdate);
  if (!same()) return;
  // Fires once per move, even when a long step crosses several loops.
  if (n.completedLoops > previousLoops) {
    Fire(n.onStepComplete);
    if (!same()) return;
  }
  if (!done) {
    // Moving back from the end clears the flag, so onComplete can fire again.
    n.completed = false;
    return;
  }
  if (n.completed) return;
  n.completed = true;
  Fire(n.onComplete);
  if (!same()) return;
  // Nested nodes stay allocated after completing because their sequence may rewind or loop them.
  if (n.autoKill && !n.parent) KillNode(n, false);
}

namespace {
float EaseOf(const Node& n, float t) {
  // A curve takes precedence over the ease, which is why setting an ease must drop the curve.
  return n.curve ? n.curve->Evaluate(t) : EvaluateEase(n.ease, t, n.easeParam, n.easePeriod);
}
}  // namespace

void TweenManager::ApplyNode(Node& n, int loop, double pos) {
  const double d = n.duration;
  // A node without length shows its end value at once.
  float t = d > 0.0 ? static_cast<float>(pos / d) : 1.0f;
  // Odd yoyo loops run backwards: with d = 2, loop 1 at pos 0.5 gives t = 0.25, turned into 0.75.
  if (n.loopType == LoopType::Yoyo && (loop & 1)) t = 1.0f - t;
  if (!n.isSequence) {
    if (n.driver) n.driver->Apply(EaseOf(n, t), n.loopType == LoopType::Incremental ? loop : 0);
    return;
  }
  auto& s = static_cast<SequenceNode&>(n);
  const uint32_t gen = s.generation, epoch = s.epoch;
  // Without this, children and actions near the end of the old pass would be skipped when a step
  // crosses the boundary. Loops jumped over entirely are not played one by one.
  if (loop > s.loop) {
    // Finish the pass that was playing before turning or starting over.
    if (s.loopType == LoopType::Yoyo) {
      PlaySequenceTo(s, (s.loop & 1) ? 0.0 : d);
    } else {
      PlaySequenceTo(s, d);
      if (s.generation != gen || s.epoch != epoch) return;
      // Puts the playhead back before 0, so actions at time 0 fire again in the new pass.
      RewindChildren(s);
    }
    if (s.generation != gen || s.epoch != epoch) return;
  }
  s.loop = loop;
  double local = (s.loopType == LoopType::Yoyo && (loop & 1)) ? d - pos : pos;
  // Linear sequences skip the round trip through a float fraction, so steps start exactly on time.
  if (d > 0.0 && (s.curve || s.ease != Ease::Linear)) {
    // Overshooting eases such as Back leave the range 0 to 1, but a sequence has no content
    // outside its length. t is already reversed for odd yoyo loops.
    local = double(std::clamp(EaseOf(s, t), 0.0f, 1.0f)) * d;
  }
  PlaySequenceTo(s, std::clamp(local, 0.0, std::max(d, 0.0)));
}

// [SECTION] Sequences
void TweenManager::PlaySequenceTo(SequenceNode& s, double local) {
  // The move is split at each action, so children stand at the action's time when it fires.
  // Forward moves cover times after prev up to and including local; backward moves cover local up
  // to but excluding prev. Going from 0.5 to 2 with actions at 1 and 2 fires both, and the next
  // forward move fires neither again.
  const uint32_t gen = s.generation, epoch = s.epoch;
  auto same = [&] { return s.generation == gen && s.epoch == epoch && s.alive; };
  const double prev = s.local;
  if (local > prev) {
    for (size_t i = 0; i < s.actions.size(); ++i) {
      const double at = s.actions[i].time;
      if (at <= prev) continue;
      if (at > local) break;
      PlaceChildren(s, at, false);
      if (!same()) return;
      // Set before firing: if the action completes or kills its own sequence, a nested run must
      // continue from here and not fire this action again.
      s.local = at;
      Fire(s.actions[i].action);
      if (!same()) return;
    }
    PlaceChildren(s, local, false);
  } else if (local < prev) {
    // The decrement sits in the condition because i is unsigned and could not drop below 0.
    for (size_t i = s.actions.size(); i-- > 0;) {
      const double at = s.actions[i].time;
      if (at >= prev) continue;
      if (at < local) break;
      PlaceChildren(s, at, true);
      if (!same()) return;
      s.local = at;
      Fire(s.actions[i].action);
      if (!same()) return;
    }
    PlaceChildren(s, local, true);
  }
  // After a kill or restart inside PlaceChildren, local belongs to the newer state and must not be
  // overwritten.
  if (same()) s.local = local;
}

void TweenManager::PlaceChildren(SequenceNode& s, double local, bool backwards) {
  const uint32_t gen = s.generation, epoch = s.epoch;
  const size_t count = s.children.size();
  for (size_t k = 0; k < count; ++k) {
    // Going backwards visits later children first, so if two of them write the same property, the
    // earlier one has the last word. The entry is copied because callbacks run inside Goto.
    const SequenceNode::Child c = s.children[backwards ? count - 1 - k : k];
    if (!c.Live()) continue;
    Node& child = *c.node;
    if (child.TargetDead()) {
      KillNode(child, true);
      continue;
    }
    // An unreached child is left untouched, so its Startup waits until the playhead gets to it.
    if (!child.started && local < c.start) continue;  // not reached yet
    // Converts sequence time to child time. A child starting at 2 with length 3 is held at 3 when
    // the sequence is at 6.
    const double at = std::clamp(local - c.start, 0.0, c.length);
    // Spares children already in position a repeated onUpdate, for example those that finished
    // earlier.
    if (child.started && child.time == at) continue;
    Goto(child, at);
    if (s.generation != gen || s.epoch != epoch || !s.alive) return;
  }
}

// Sends started children to time 0, latest start first, then resets the sequence's own playhead.
// The children keep their started flag, so they do not run Startup again.
void TweenManager::RewindChildren(SequenceNode& s) {
  const uint32_t gen = s.generation;
  for (size_t k = s.children.size(); k-- > 0;) {
    const SequenceNode::Child c = s.children[k];
    if (!c.Live() || !c.node->started) continue;
    Goto(*c.node, 0.0);
    if (s.generation != gen || !s.alive) return;
  }
  s.local = -1;
  s.loop = 0;
}

// [SECTION] Control
void TweenManager::CompleteNode(Node& n) {
  Lock lock(*this);
  if (!n.alive || n.completed) return;
  ++n.epoch;  // a running update of this node stops where it is
  const uint32_t gen = n.generation;
  if (!n.started) {
    // Runs Startup first, since a speed-based node has no real duration until then and FullLength
    // would be wrong. A zero-length node already completes here.
    Goto(n, n.delay);
    if (n.generation != gen || !n.alive || n.completed) return;
  }
  // An endless node finishes at the end of its current loop: duration 2 at play time 5 gives 3
  // loops, ending at 6. The cap leaves room for the added 1.
  if (n.loops < 0) {
    const double play = std::max(0.0, n.time - n.delay);
    const double q = n.duration > 0 ? std::floor(play / n.duration) : 0.0;
    n.loops = static_cast<int>(std::min(q, double(INT_MAX - 2))) + 1;
  }
  Goto(n, n.FullLength());
}

// Returns to the start values and resumes playing. A plain tween is applied directly, without
// callbacks; a sequence rewinds its children through Goto, which can fire theirs.
void TweenManager::RestartNode(Node& n, bool includeDelay) {
  Lock lock(*this);
  if (!n.alive) return;
  ++n.epoch;
  n.playing = true;
  n.completed = false;
  if (n.started) {
    n.completedLoops = 0;
    if (n.isSequence) {
      RewindChildren(static_cast<SequenceNode&>(n));
    } else {
      ApplyNode(n, 0, 0.0);
    }
  }
  // Rewinding children can run callbacks that kill this node.
  if (!n.alive) return;
  n.time = includeDelay ? 0.0 : double(n.delay);
}

void TweenManager::KillNode(Node& n, bool silent) {
  if (!n.alive) return;
  Lock lock(*this);
  // The node is marked dead and its generation changed before onKill runs, so a callback using the
  // same handle finds nothing. The slot itself is released later, by Flush, which keeps pointers
  // held further up the call stack readable.
  n.alive = false;
  if (++n.generation == 0) n.generation = 1;
  ++n.epoch;
  if (n.isSequence) {
    // Children die silently; their own onKill does not fire.
    for (const SequenceNode::Child& c : static_cast<SequenceNode&>(n).children)
      if (c.Live()) KillNode(*c.node, true);
  }
  if (!silent && !n.TargetDead()) Fire(n.onKill);
  pendingRelease_.push_back(&n);
  dirty_ = true;
}

template <class F>
void TweenManager::ForEachTopLevel(F&& f) const {
  // Stale and nested entries can remain here until Flush, so they are filtered out.
  for (const Entry& e : active_) {
    const Node& n = *e.node;
    if (n.generation == e.generation && n.alive && !n.parent) f(n);
  }
}

int TweenManager::KillTarget(engine::ObjectId target, bool complete) {
  if (target.IsNull()) return 0;
  Lock lock(*this);
  // Matches are gathered first, with their generations, because completing one may run callbacks
  // that kill others.
  std::vector<std::pair<Node*, uint32_t>> hits;
  auto collect = [&](Node& n) {
    if (n.target == target || n.targetOwner == target) hits.emplace_back(&n, n.generation);
  };
  tweens_.ForEachLive(collect);
  sequences_.ForEachLive(collect);
  int killed = 0;
  for (auto [n, gen] : hits) {
    if (n->generation != gen || !n->alive) continue;
    // Nested tweens are killed but not completed, since finishing one alone would put it out of
    // step with its sequence.
    if (complete && !n->parent) CompleteNode(*n);
    if (n->generation == gen && n->alive) KillNode(*n, false);
    // Counts a node that autoKill removed during completion, but not one that died before its
    // turn.
    ++killed;
  }
  return killed;
}

// Counts top-level nodes: a sequence with three children adds 1.
int TweenManager::KillAll(bool complete) {
  Lock lock(*this);
  std::vector<Entry> top;
  ForEachTopLevel([&](const Node& n) { top.push_back({const_cast<Node*>(&n), n.generation}); });
  int killed = 0;
  for (const Entry& e : top) {
    if (e.node->generation != e.generation || !e.node->alive) continue;
    if (complete) CompleteNode(*e.node);
    if (e.node->generation == e.generation && e.node->alive) KillNode(*e.node, false);
    ++killed;
  }
  return killed;
}

bool TweenManager::IsTweening(engine::ObjectId target) const {
  if (target.IsNull()) return false;
  bool found = false;
  auto check = [&](Node& n) {
    // Paused and delayed tweens count as tweening; completed ones kept by a disabled autoKill do
    // not.
    if (!n.completed && (n.target == target || n.targetOwner == target)) found = true;
  };
  const_cast<Pool<Node>&>(tweens_).ForEachLive(check);
  if (!found) const_cast<Pool<SequenceNode>&>(sequences_).ForEachLive(check);
  return found;
}

int TweenManager::TotalPlaying() const {
  int count = 0;
  ForEachTopLevel([&](const Node& n) { count += (n.playing && !n.completed) ? 1 : 0; });
  return count;
}

// [SECTION] Sequence building
namespace {

bool CanBuild(SequenceNode* s) {
  if (!s) return false;
  // The time test also refuses a sequence that is still waiting in its delay.
  if (s->started || s->time > 0.0) {
    engine::Log("TWEEN: a sequence cannot be changed once it has started");
    return false;
  }
  return true;
}

void AddAction(SequenceNode& s, double time, Action action) {
  // Actions sharing a time keep the order in which they were added.
  auto pos =
      std::upper_bound(s.actions.begin(), s.actions.end(), time,
                       [](double t, const SequenceNode::TimedAction& a) { return t < a.time; });
  s.actions.insert(pos, {time, std::move(action)});
  // Extends the sequence so that an action beyond the last tween is still reached.
  s.duration = std::max(s.duration, static_cast<float>(time));
}

}  // namespace

}  // namespace internal

// [SECTION] Public API
using internal::Node;
using internal::SequenceNode;
using internal::TweenManager;

// Builds the manager and its default pools up front; otherwise the first call that needs the
// manager does so.
void Init() {
  TweenManager::Get();
}
void SetCapacity(int tweens, int sequences) {
  TweenManager::Get().SetCapacity(tweens, sequences);
}
void Install(engine::Runtime& runtime) {
  TweenManager::Get().Install(runtime);
}
void SetDefaultEase(Ease ease) {
  TweenManager::Get().defaultEase = ease;
}
Ease DefaultEase() {
  return TweenManager::Get().defaultEase;
}

void SetGlobalTimeScale(float scale) {
  // Negative, infinite and NaN scales leave the old one in place. Zero freezes tweens that ignore
  // the engine's time scale too, because Update multiplies both kinds by this value.
  if (!(scale >= 0.0f) || !std::isfinite(scale)) {
    engine::Log("TWEEN: global time scale must be 0 or more; kept " +
                std::to_string(TweenManager::Get().globalTimeScale));
    return;
  }
  TweenManager::Get().globalTimeScale = scale;
}
float GlobalTimeScale() {
  return TweenManager::Get().globalTimeScale;
}
void SetRandomSeed(uint64_t seed) {
  TweenManager::Get().random.Seed(seed);
}

// Steps nodes of one update type by hand. With a runtime installed, this time comes on top of the
// runtime's own updates.
void Manager::Update(UpdateType type, float scaledDt, float unscaledDt) {
  TweenManager::Get().Update(type, scaledDt, unscaledDt);
}
void Manager::Reset() {
  TweenManager::Get().Reset();
}
int Manager::TweenCapacity() {
  return TweenManager::Get().tweens().Capacity();
}
int Manager::SequenceCapacity() {
  return TweenManager::Get().sequences().Capacity();
}
// Includes nested tweens, and killed ones until Flush has released them.
int Manager::LiveTweenCount() {
  return TweenManager::Get().tweens().Live();
}
int Manager::LiveSequenceCount() {
  return TweenManager::Get().sequences().Live();
}

int Kill(const engine::Object* target, bool complete) {
  return target ? Kill(target->Id(), complete) : 0;
}
int Kill(engine::ObjectId target, bool complete) {
  return TweenManager::Get().KillTarget(target, complete);
}
int KillAll(bool complete) {
  return TweenManager::Get().KillAll(complete);
}
bool IsTweening(const engine::Object* target) {
  return target && IsTweening(target->Id());
}
bool IsTweening(engine::ObjectId target) {
  return TweenManager::Get().IsTweening(target);
}
int TotalPlaying() {
  return TweenManager::Get().TotalPlaying();
}

// A tween without a driver whose duration is the wait and whose onComplete is the action.
// Completing it early runs the action; killing it without completing drops the action.
Tween DelayedCall(float seconds, Action action, bool ignoreTimeScale) {
  TweenManager& m = TweenManager::Get();
  Node* n = m.NewTween();
  if (!(seconds >= 0.0f) || !std::isfinite(seconds)) {
    engine::Log("TWEEN: delayed call with a bad delay (" + std::to_string(seconds) +
                "); runs at once");
    seconds = 0.0f;
  }
  n->duration = seconds;
  n->ease = Ease::Linear;
  n->independent = ignoreTimeScale;
  n->onComplete = std::move(action);
  return Tween(TweenManager::IdOf(*n));
}

// [SECTION] Handles
namespace detail {
namespace {

TweenManager& M() {
  return TweenManager::Get();
}

// Nested tweens follow their sequence; controlling them directly would desynchronise it.
Node* TopLevel(Id id, const char* what) {
  Node* n = M().Find(id);
  if (n && n->parent) {
    engine::Log(std::string("TWEEN: ") + what + " on a tween inside a sequence is ignored");
    return nullptr;
  }
  return n;
}

// Guards settings that are fixed once a node starts or joins a sequence. A tween still waiting in
// its delay can be changed.
Node* Unstarted(Id id, const char* what) {
  Node* n = M().Find(id);
  if (!n) return nullptr;
  if (n->started || n->parent) {
    engine::Log(std::string("TWEEN: ") + what +
                " is ignored once a tween has started or joined a sequence");
    return nullptr;
  }
  return n;
}

}  // namespace

// True for paused tweens, and for completed ones that autoKill has not removed.
bool IsActive(Id id) {
  return M().Find(id) != nullptr;
}

bool IsPlaying(Id id) {
  const Node* n = M().Find(id);
  return n && n->playing && !n->completed;
}

bool IsComplete(Id id) {
  const Node* n = M().Find(id);
  return n && n->completed;
}

float Elapsed(Id id, bool includeLoops) {
  const Node* n = M().Find(id);
  if (!n) return 0.0f;
  double play = std::max(0.0, n->time - n->delay);
  if (!includeLoops && n->duration > 0.0f) {
    // Time within the current loop: duration 2 at play time 5, with 2 loops done, gives 1. A
    // completed tween reports its full duration, since the subtraction would give 0.
    play = n->completed ? n->duration : play - double(n->completedLoops) * n->duration;
  }
  return static_cast<float>(play);
}

float Duration(Id id, bool includeLoops) {
  const Node* n = M().Find(id);
  // Before the start, a speed-based tween's duration field still holds a speed, so no length can
  // be reported.
  if (!n || (n->speedBased && !n->started)) return 0.0f;
  if (!includeLoops) return n->duration;
  return n->loops < 0 ? INFINITY : n->duration * static_cast<float>(n->loops);
}

int CompletedLoops(Id id) {
  const Node* n = M().Find(id);
  return n ? n->completedLoops : 0;
}

void SetEase(Id id, Ease ease) {
  SetEase(id, ease, internal::kStandardParam, 0.0f);
}

void SetEase(Id id, Ease ease, float overshootOrAmplitude, float period) {
  Node* n = M().Find(id);
  if (!n) return;
  n->ease = ease;
  // EaseOf prefers a curve, so an old one would hide the new ease.
  n->curve.reset();
  n->easeParam =
      std::isfinite(overshootOrAmplitude) ? overshootOrAmplitude : internal::kStandardParam;
  n->easePeriod = std::isfinite(period) ? period : 0.0f;
}

void SetEase(Id id, const Curve& curve) {
  Node* n = M().Find(id);
  // Stores its own copy, so the caller's curve may be changed or destroyed afterwards.
  if (n) n->curve = std::make_shared<const Curve>(curve);
}

void SetDelay(Id id, float seconds) {
  Node* n = Unstarted(id, "SetDelay");
  if (!n) return;
  if (!(seconds >= 0.0f) || !std::isfinite(seconds)) {
    engine::Log("TWEEN: delay must be 0 or more; got " + std::to_string(seconds));
    seconds = 0.0f;
  }
  n->delay = seconds;
}

void SetLoops(Id id, int loops, LoopType type) {
  Node* n = M().Find(id);
  if (!n) return;
  // Adopt records the child's full length when it joins, so later loops would not fit its place.
  if (n->parent) {
    engine::Log("TWEEN: set the loops of a tween before adding it to a sequence");
    return;
  }
  if (loops < -1) {
    engine::Log("TWEEN: loops must be -1 (endless) or more; got " + std::to_string(loops));
    loops = 1;
  }
  n->loops = loops == 0 ? 1 : loops;
  n->loopType = type;
}

void SetUpdate(Id id, UpdateType type, bool independentOfTimeScale) {
  Node* n = M().Find(id);
  if (!n) return;
  // Has no effect on a nested tween, which is driven by its sequence and skipped by Update.
  n->updateType = type;
  n->independent = independentOfTimeScale;
}

void SetTimeScale(Id id, float scale) {
  Node* n = M().Find(id);
  if (!n) return;
  if (!(scale >= 0.0f) || !std::isfinite(scale)) {
    engine::Log("TWEEN: time scale must be 0 or more; got " + std::to_string(scale));
    return;
  }
  n->timeScale = scale;
}

void SetTarget(Id id, engine::ObjectId target) {
  Node* n = M().Find(id);
  if (!n) return;
  n->target = target;
  // Otherwise KillTarget and IsTweening would still match the previous owner.
  n->targetOwner = {};
}

void SetAutoKill(Id id, bool autoKill) {
  if (Node* n = M().Find(id)) n->autoKill = autoKill;
}

// Replaces the earlier action for that hook; actions do not accumulate.
void SetCallback(Id id, Hook hook, Action action) {
  Node* n = M().Find(id);
  if (!n) return;
  switch (hook) {
    case Hook::Start:
      n->onStart = std::move(action);
      break;
    case Hook::Update:
      n->onUpdate = std::move(action);
      break;
    case Hook::StepComplete:
      n->onStepComplete = std::move(action);
      break;
    case Hook::Complete:
      n->onComplete = std::move(action);
      break;
    case Hook::Kill:
      n->onKill = std::move(action);
      break;
  }
}

void Kill(Id id, bool complete) {
  Node* n = M().Find(id);
  if (!n) return;
  // Held across both steps so that a node killed while completing stays in its slot for the check
  // below.
  TweenManager::Lock lock(M());
  const uint32_t gen = n->generation;
  if (complete && !n->parent) M().CompleteNode(*n);
  if (n->generation == gen && n->alive) M().KillNode(*n, false);
}

void Complete(Id id) {
  Node* n = TopLevel(id, "Complete");
  if (!n) return;
  M().CompleteNode(*n);
}

void Pause(Id id) {
  if (Node* n = TopLevel(id, "Pause")) n->playing = false;
}

void Play(Id id) {
  // Does not revive a completed tween, because Update skips those; Restart does.
  if (Node* n = TopLevel(id, "Play")) n->playing = true;
}

void Restart(Id id, bool includeDelay) {
  if (Node* n = TopLevel(id, "Restart")) M().RestartNode(*n, includeDelay);
}

}  // namespace detail

Tween& Tween::SetRelative(bool relative) {
  Node* n = detail::Unstarted(id_, "SetRelative");
  if (!n) return *this;
  if (!n->driver || !n->driver->SetRelative(relative)) {
    engine::Log("TWEEN: this tween cannot be relative");
    return *this;
  }
  n->relative = relative;
  return *this;
}

Tween& Tween::From(bool relative) {
  Node* n = detail::Unstarted(id_, "From");
  if (!n) return *this;
  // Uses the flag left by an earlier SetRelative, so the two calls can be chained in that order.
  if (!n->driver || !n->driver->MakeFrom(relative || n->relative)) {
    engine::Log("TWEEN: this tween cannot run from a value");
  }
  return *this;
}

// Makes the duration act as a speed, which Goto converts to seconds when the tween starts.
Tween& Tween::SetSpeedBased(bool speedBased) {
  Node* n = detail::Unstarted(id_, "SetSpeedBased");
  if (n) n->speedBased = speedBased;
  return *this;
}

Tween& Tween::SetLookAt(float lookAhead) {
  Node* n = detail::M().Find(id_);
  if (n && n->driver) n->driver->SetLookAt(lookAhead);
  return *this;
}

// [SECTION] Sequence API
Sequence Sequence::Create() {
  return Sequence(TweenManager::IdOf(*TweenManager::Get().NewSequence()));
}

namespace {

// The node of `t` when it can join `s`; logs why not otherwise.
Node* Adoptable(SequenceNode& s, const Tween& t) {
  Node* child = TweenManager::Get().Find(t.id());
  if (!child) {
    engine::Log("TWEEN: a dead tween cannot join a sequence");
    return nullptr;
  }
  // Walks up from the sequence through its parents. A cycle would make updates and kills recurse
  // without end.
  for (const Node* p = &s; p; p = p->parent) {
    if (p == child) {
      engine::Log("TWEEN: a sequence cannot contain itself");
      return nullptr;
    }
  }
  if (child->parent) {
    engine::Log("TWEEN: a tween can join only one sequence");
    return nullptr;
  }
  if (child->started || child->time > 0.0) {
    engine::Log("TWEEN: a tween that already started cannot join a sequence");
    return nullptr;
  }
  return child;
}

void Adopt(SequenceNode& s, Node& child, double start) {
  if (child.loops < 0) {
    engine::Log("TWEEN: endless loops inside a sequence play once");
    child.loops = 1;
  }
  // The length is recorded below, before Startup can tell how far the tween travels, so a speed
  // cannot be converted in time.
  if (child.speedBased) {
    engine::Log("TWEEN: speed-based tweens inside a sequence use the value as seconds");
    child.speedBased = false;
  }
  child.parent = &s;
  // Play is refused on nested tweens, so one that was paused before joining could not be resumed
  // on its own.
  child.playing = true;
  SequenceNode::Child c{&child, child.generation, start, child.FullLength()};
  auto pos = std::upper_bound(s.children.begin(), s.children.end(), start,
                              [](double t, const SequenceNode::Child& x) { return t < x.start; });
  s.children.insert(pos, c);
  s.lastStart = start;
  // Appending 2 s and then 1 s gives starts 0 and 2 and duration 3; joining 4 s then starts at 2
  // and stretches the duration to 6.
  s.duration = std::max(s.duration, static_cast<float>(start + c.length));
}

void Place(const detail::Id& seq, const Tween& t, double start, bool join) {
  SequenceNode* s = TweenManager::Get().FindSequence(seq);
  if (!internal::CanBuild(s)) return;
  Node* child = Adoptable(*s, t);
  if (!child) return;
  if (join) start = s->lastStart;
  Adopt(*s, *child, start);
}

}  // namespace

// Starts at the current end of the whole sequence, including intervals and callbacks, not at the
// end of the last tween added.
Sequence& Sequence::Append(const Tween& t) {
  SequenceNode* s = TweenManager::Get().FindSequence(id_);
  if (s) Place(id_, t, s->duration, false);
  return *this;
}

// Uses the start of the tween added most recently, whether appended or inserted, so an interval in
// between does not shift it. In a sequence without tweens lastStart is 0 unless PrependInterval
// has moved it.
Sequence& Sequence::Join(const Tween& t) {
  Place(id_, t, 0.0, true);
  return *this;
}

Sequence& Sequence::Insert(float time, const Tween& t) {
  if (!(time >= 0.0f)) time = 0.0f;
  Place(id_, t, time, false);
  return *this;
}

Sequence& Sequence::AppendInterval(float seconds) {
  SequenceNode* s = TweenManager::Get().FindSequence(id_);
  if (!internal::CanBuild(s)) return *this;
  if (seconds > 0.0f && std::isfinite(seconds)) s->duration += seconds;
  return *this;
}

Sequence& Sequence::PrependInterval(float seconds) {
  SequenceNode* s = TweenManager::Get().FindSequence(id_);
  if (!internal::CanBuild(s) || !(seconds > 0.0f) || !std::isfinite(seconds)) return *this;
  // Everything moves by the same amount, so both lists stay sorted. lastStart must move too, or a
  // later Join would land too early.
  for (auto& c : s->children) c.start += seconds;
  for (auto& a : s->actions) a.time += seconds;
  s->lastStart += seconds;
  s->duration += seconds;
  return *this;
}

Sequence& Sequence::AppendCallback(Action action) {
  SequenceNode* s = TweenManager::Get().FindSequence(id_);
  // A tween appended next starts at this same time; PlaySequenceTo places children before firing,
  // so that tween can start before the action runs.
  if (internal::CanBuild(s)) internal::AddAction(*s, s->duration, std::move(action));
  return *this;
}

Sequence& Sequence::InsertCallback(float time, Action action) {
  SequenceNode* s = TweenManager::Get().FindSequence(id_);
  // Negative and NaN times become 0. A time past the end is accepted and lengthens the sequence.
  if (!(time >= 0.0f)) time = 0.0f;
  if (internal::CanBuild(s)) internal::AddAction(*s, time, std::move(action));
  return *this;
}

}  // namespace tween
