/*
 * Keeps scenes that own game objects, which in turn own components, and drives their life from
 * creation to release. Creation, activation and re-parenting wake, enable or disable components;
 * frame walks then run the update callbacks on components that have started. Starts, deferred
 * destroys and scene loads wait in queues in one shared world until the LifecycleAccess entry
 * points drain them. Destruction marks objects and runs their callbacks at once, while a separate
 * compaction frees the memory, and Compact refuses to run during a walk. Two change counters tell
 * cached activity flags and cached walk lists when they are stale. StartUp has to run before an
 * object can be created.
 */
#include "engine/scene/scene.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "engine/base/base.h"
#include "engine/routine/routine.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene_internal.h"

// [SECTION] Index
//   State ........ the object model's global state (scenes, batches, queues)
//   Layers
//   Lifecycle .... awake/enable/disable/destroy, batches, starts, walks
//   Component
//   Transform
//   GameObject
//   Instantiate / Destroy
//   Scene / SceneManager

namespace engine {

// Release comes after OnDestroy and after the routines are stopped, so the id is still in place
// while those steps use it.
struct ObjectRegistryAccess {
  static void Release(Object& o) { o.ReleaseId(); }
};

// [SECTION] State
namespace {

// What a build index maps to in the registry. LoadNow calls build on a freshly made scene; an
// empty build is allowed and leaves the scene with no objects.
struct SceneEntry {
  std::string name;
  SceneBuilder build;
};

struct PendingLoad {
  int buildIndex = -1;
  std::shared_ptr<AsyncLoad> async;  // null for a plain LoadScene
  // Frame count when the load was asked for, or 0 without a clock. An asynchronous load is held
  // back until the frame count has passed it.
  int64_t requestedFrame = 0;
};

// The queues hold Refs rather than plain pointers because an entry may be destroyed while it
// waits. Code that drains them calls Get and skips what comes back null.
struct World {
  std::map<int, SceneEntry> registry;
  std::unique_ptr<Scene> active;
  std::unique_ptr<Scene> persistent;
  // Made with live false, so its objects are not woken on creation, and LiveScenes leaves it out
  // of walks and of pause and quit delivery.
  std::unique_ptr<Scene> templates;
  Event<const Scene*, const Scene*> activeSceneChanged;

  // Counts nested batches. While it is above zero, WakeComponent puts components in batchAwake
  // instead of calling Awake.
  int batchDepth = 0;
  std::vector<Ref<Component>> batchAwake;
  std::vector<Ref<Component>> pendingStart;
  std::vector<Ref<Object>> pendingDestroy;
  std::vector<PendingLoad> pendingLoads;
  // Counts walks in progress, including the loop in DestroyAllObjectsOf. While it is above zero,
  // Compact does nothing and moved objects leave null slots behind, so indices and pointers held
  // by a walk stay valid.
  int walkDepth = 0;
  // Tells the end of a walk that something waits to be freed. Each scene has a flag of its own as
  // well, which lets CompactScene skip untouched scenes.
  bool needsCompact = false;
  bool up = false;
};

// The world is built on the first call, so it does not depend on the order in which other globals
// are initialised.
World& W() {
  static World world;
  return world;
}

// Bumped by every change that can turn an object's activeInHierarchy: SetActive, re-parenting,
// unhooking a destroyed object.
uint64_t g_hierarchyEpoch = 1;
// Cached activeInHierarchy answers carry the epoch they were computed in, so one increment makes
// them all stale without visiting a single object.
void HierarchyChanged() { ++g_hierarchyEpoch; }

// Bumped by every change to which objects a walk must visit: an object made, moved between
// scenes or freed, a component attached, an object found idle for a phase.
uint64_t g_walkEpoch = 1;
// The next outermost walk sees that its list has an older epoch and rebuilds it; a list being read
// right now is left alone.
void WalkSetChanged() { ++g_walkEpoch; }

}  // namespace

// Scene has a private constructor; the world makes scenes through this.
struct SceneFactory {
  // The live flag decides whether objects placed in the scene receive lifecycle callbacks, since
  // the activation paths test it before calling ActivateTree or WakeComponent.
  static std::unique_ptr<Scene> Make(std::string name, int index, bool live) {
    auto s = std::unique_ptr<Scene>(new Scene(std::move(name), index));
    s->live_ = live;
    s->loaded_ = true;
    return s;
  }
};

// [SECTION] Layers
namespace {
// The position in the array is the layer number. Slot 3 has no name and so cannot be found by
// name.
constexpr std::array<std::string_view, Layers::kCount> kLayerNames = {
    "Default", "TransparentFX", "Ignore Raycast", "", "Water", "UI", "Floor", "Interactables",
    "Player", "Bot", "Ragdoll", "Decal"};
}

int Layers::NameToLayer(std::string_view name) {
  // Without this test an empty name would match the unnamed slot 3.
  if (name.empty()) return -1;
  for (int i = 0; i < kCount; ++i)
    if (kLayerNames[i] == name) return i;
  return -1;
}

std::string_view Layers::LayerToName(int layer) {
  if (layer < 0 || layer >= kCount) return "";
  return kLayerNames[layer];
}

// Sets one bit per known name. For example, "Default" is layer 0 and "UI" is layer 5, so the two
// together give 1 | 32 = 33. Unknown names are logged and add nothing.
uint32_t Layers::GetMask(std::initializer_list<std::string_view> names) {
  uint32_t mask = 0;
  for (std::string_view n : names) {
    int l = NameToLayer(n);
    if (l < 0) {
      Log("LAYERS: unknown layer \"" + std::string(n) + "\"");
      continue;
    }
    // The shift is defined for layers 0 to 31, so kCount must not grow past 32.
    mask |= 1u << l;
  }
  return mask;
}

// [SECTION] Lifecycle
namespace {

bool InLiveScene(const GameObject& go) { return go.scene() && go.scene()->isLive(); }

// A component can be queued twice, for instance when it is disabled and enabled again before its
// first Start. RunPendingStarts tests IsStarted, so the second entry does nothing.
void QueueStart(Component& c) {
  if (!c.IsStarted()) W().pendingStart.emplace_back(&c);
}

}  // namespace

namespace {

// Runs Awake (if due) and OnEnable (if due) for one component of an active object.
void WakeComponent(Component& c);
void EnableComponent(Component& c);
void DisableComponent(Component& c);

}  // namespace

// Hands out references to a component's state fields, so that the free lifecycle functions can
// both read and change them.
struct ComponentState {
  static bool& awake(Component& c) { return c.awake_; }
  static bool& started(Component& c) { return c.started_; }
  static bool& enabledCalled(Component& c) { return c.enabledCalled_; }
  static bool& destroyed(Component& c) { return c.destroyed_; }
  static GameObject*& owner(Component& c) { return c.owner_; }
  static void MarkDestroying(Component& c) { c.MarkDestroying(); }
};

// The same kind of access for game objects, scenes and transforms.
struct GameObjectState {
  static std::vector<std::unique_ptr<Component>>& components(GameObject& go) {
    return go.components_;
  }
  static Scene*& scene(GameObject& go) { return go.scene_; }
  static bool& everActive(GameObject& go) { return go.everActive_; }
  static void MarkDestroying(GameObject& go) { go.MarkDestroying(); }
  static std::vector<std::unique_ptr<GameObject>>& objects(Scene& s) { return s.objects_; }
  static std::vector<Transform*>& children(Transform& t) { return t.children_; }
  static Transform*& parent(Transform& t) { return t.parent_; }
  // Clears the child's side of the link and no more. The caller has to take the transform out of
  // the parent's children list itself.
  static void Unparent(Transform& t) {
    t.parent_ = nullptr;
    t.Moved();
  }
  static Ref<Component>& createdFirst(Scene& s) { return s.createdFirst_; }
  static bool& needsCompact(Scene& s) { return s.needsCompact_; }
  static bool& componentsDirty(GameObject& go) { return go.componentsDirty_; }
  static bool& loaded(Scene& s) { return s.loaded_; }
};

namespace {

void WakeComponent(Component& c) {
  if (c.IsDestroying()) return;
  if (!ComponentState::awake(c)) {
    // In a batch the component is noted and left asleep; EndBatch calls this function again for it
    // once the batch closes.
    if (W().batchDepth > 0) {
      W().batchAwake.emplace_back(&c);
      return;
    }
    // Set before the callback, so that an Awake which activates its own object again does not run
    // a second time.
    ComponentState::awake(c) = true;
    c.Awake();
    // Awake may have destroyed the component, in which case OnEnable must not follow.
    if (c.IsDestroying()) return;
  }
  // Read after Awake has run, because Awake may have disabled the component or deactivated its
  // object.
  if (c.enabled() && c.gameObject().activeInHierarchy()) EnableComponent(c);
}

void EnableComponent(Component& c) {
  // enabledCalled pairs the two callbacks: a second OnEnable cannot run until DisableComponent has
  // cleared the flag. A component that has not had Awake is refused here and is enabled later
  // through WakeComponent.
  if (ComponentState::enabledCalled(c) || !ComponentState::awake(c) || c.IsDestroying()) return;
  ComponentState::enabledCalled(c) = true;
  c.OnEnable();
  // Start is queued, not called, and runs in the next RunPendingStarts if the component is still
  // active and enabled then.
  QueueStart(c);
}

void DisableComponent(Component& c) {
  // A component that has not had OnEnable gets no OnDisable, which makes repeated calls harmless.
  if (!ComponentState::enabledCalled(c)) return;
  ComponentState::enabledCalled(c) = false;
  c.OnDisable();
}

// The object just became active in the hierarchy: wake and enable it and its active children.
void ActivateTree(GameObject& go) {
  // A child that is switched off itself ends the descent: it and its descendants stay inactive
  // whatever happens above them.
  if (!go.activeSelf() || go.IsDestroying()) return;
  GameObjectState::everActive(go) = true;
  auto& comps = GameObjectState::components(go);
  // Indexed, with the size read on each turn, because a callback may attach components and make
  // the vector reallocate. A component that woke on being attached is met again here, and the
  // flags stop a second Awake or OnEnable.
  for (size_t i = 0; i < comps.size(); ++i) {
    Component* c = comps[i].get();
    if (c && !c->IsDestroying()) WakeComponent(*c);
    if (!go.activeInHierarchy()) return;  // a callback deactivated it
  }
  Transform& t = go.transform();
  for (int i = 0; i < t.childCount(); ++i) ActivateTree(t.GetChild(i)->gameObject());
}

// The object just stopped being active in the hierarchy.
void DeactivateTree(GameObject& go) {
  // The descent relies on activeSelf, so SetActive has to call this before it clears the flag.
  // Children already switched off are skipped, as they were not active to begin with.
  if (!go.activeSelf() || go.IsDestroying()) return;
  auto& comps = GameObjectState::components(go);
  for (size_t i = 0; i < comps.size(); ++i) {
    Component* c = comps[i].get();
    if (!c || c->IsDestroying()) continue;
    DisableComponent(*c);
    // Done even when OnDisable was skipped: StartRoutine asks for an active object but not for an
    // enabled component, so a disabled one may still own routines.
    if (RoutineScheduler* rs = RoutineScheduler::Current()) rs->StopAllOf(c->Id());
  }
  Transform& t = go.transform();
  for (int i = 0; i < t.childCount(); ++i) DeactivateTree(t.GetChild(i)->gameObject());
}

// Ends a component's life but does not free it: the object's components vector keeps the memory
// until CompactScene runs. The destroyed flag makes a second call return at once.
void DestroyComponentNow(Component& c) {
  if (ComponentState::destroyed(c)) return;
  ComponentState::destroyed(c) = true;
  ComponentState::MarkDestroying(c);
  if (GameObject* owner = ComponentState::owner(c)) {
    // Both flags are needed: the scene's makes CompactScene do any work at all, and the object's
    // makes it look through this object's components.
    GameObjectState::componentsDirty(*owner) = true;
    if (Scene* s = owner->scene()) GameObjectState::needsCompact(*s) = true;
  }
  DisableComponent(c);
  // OnDestroy is the counterpart of Awake, so a component that was never woken, such as one in a
  // failed Instantiate, does not get it.
  if (ComponentState::awake(c)) c.OnDestroy();
  if (RoutineScheduler* rs = RoutineScheduler::Current()) rs->StopAllOf(c.Id());
  ObjectRegistryAccess::Release(c);
}

// Works in four passes over the subtree: mark, unhook from the parent, run callbacks, release ids.
// Each pass finishes for all objects before the next begins, so a callback sees the whole subtree
// marked yet still linked together.
void DestroyObjectNow(GameObject& go) {
  if (go.IsDestroying()) return;
  // Mark the whole subtree first so that callbacks see it as going away.
  std::function<void(GameObject&)> mark = [&](GameObject& g) {
    GameObjectState::MarkDestroying(g);
    if (Scene* s = g.scene()) GameObjectState::needsCompact(*s) = true;
    for (Transform* k : GameObjectState::children(g.transform())) mark(k->gameObject());
  };
  mark(go);
  // Unhook from the parent so the rest of the tree stops seeing it.
  Transform& t = go.transform();
  // Only the top of the subtree is unhooked. Links inside it stay until CompactScene, since the
  // next two passes and the callbacks follow them.
  if (Transform* p = GameObjectState::parent(t)) {
    auto& sib = GameObjectState::children(*p);
    sib.erase(std::remove(sib.begin(), sib.end(), &t), sib.end());
    GameObjectState::Unparent(t);
    HierarchyChanged();
  }
  // Callbacks run with the objects still alive (marked destroying) so they can read each other.
  std::function<void(GameObject&)> callbacks = [&](GameObject& g) {
    // Walks a copy of the child list, so a callback that changes the list cannot upset the loop.
    // Children are handled before their parent.
    std::vector<Transform*> kids = GameObjectState::children(g.transform());
    for (Transform* k : kids) callbacks(k->gameObject());
    auto& comps = GameObjectState::components(g);
    // Goes from last to first, so components end in the reverse of the order they were attached
    // in. The transform sits at index 0, where Create puts it, and therefore goes last.
    for (size_t i = comps.size(); i-- > 0;)
      if (comps[i]) DestroyComponentNow(*comps[i]);
  };
  callbacks(go);
  std::function<void(GameObject&)> release = [&](GameObject& g) {
    for (Transform* k : GameObjectState::children(g.transform())) release(k->gameObject());
    ObjectRegistryAccess::Release(g);
  };
  release(go);
  W().needsCompact = true;
  // During a walk the memory stays, because the walk still holds pointers to these objects; Walk
  // compacts when the outermost one ends.
  if (W().walkDepth == 0) LifecycleAccess::Compact();
}

// Frees the scene's marked objects first, then the destroyed components of the objects that
// survive.
void CompactScene(Scene& s) {
  if (!GameObjectState::needsCompact(s)) return;
  GameObjectState::needsCompact(s) = false;
  auto& objs = GameObjectState::objects(s);
  // Break hierarchy links of dead objects before freeing them.
  for (auto& o : objs) {
    if (!o || !o->IsDestroying()) continue;
    // Emptied before Unparent, so that the move it reports has no children to be passed on to.
    GameObjectState::children(o->transform()).clear();
    GameObjectState::Unparent(o->transform());
    HierarchyChanged();
  }
  objs.erase(std::remove_if(objs.begin(), objs.end(),
                            [](const std::unique_ptr<GameObject>& o) {
                              // Null slots are left by MoveTreeToScene when an object changes
                              // scene during a walk.
                              return !o || o->IsDestroying();
                            }),
             objs.end());
  WalkSetChanged();  // walk lists point at the objects just freed
  for (auto& o : objs) {
    if (!GameObjectState::componentsDirty(*o)) continue;
    GameObjectState::componentsDirty(*o) = false;
    auto& comps = GameObjectState::components(*o);
    comps.erase(std::remove_if(comps.begin(), comps.end(),
                               [](const std::unique_ptr<Component>& c) {
                                 return !c || c->IsDestroying();
                               }),
                comps.end());
  }
}

// The persistent scene comes first, so its objects are visited ahead of the active scene's in
// walks and in pause and quit delivery.
std::vector<Scene*> LiveScenes() {
  std::vector<Scene*> out;
  if (W().persistent) out.push_back(W().persistent.get());
  if (W().active) out.push_back(W().active.get());
  return out;
}

void DestroyAllObjectsOf(Scene& s) {
  auto& objs = GameObjectState::objects(s);
  // Held like a walk so that nothing is freed (and no index shifts) until the loop is over.
  ++W().walkDepth;
  // Only roots are destroyed directly, and their children go with them. The size is read on each
  // turn, so roots created by a destroy callback are reached too.
  for (size_t i = 0; i < objs.size(); ++i) {
    GameObject* go = objs[i].get();
    if (go && !go->IsDestroying() && !go->transform().parent()) DestroyObjectNow(*go);
  }
  --W().walkDepth;
  // Compacts this scene directly, because LoadNow has already taken it out of the world and
  // Compact would not find it there.
  CompactScene(s);
}

}  // namespace

void LifecycleAccess::BeginBatch() { ++W().batchDepth; }

// Closes one level; only the outermost call wakes the collected components, in the order they were
// queued, with createdFirst moved to the front if it is in the list.
void LifecycleAccess::EndBatch(Component* createdFirst) {
  World& w = W();
  TT_ASSERT(w.batchDepth > 0, "EndBatch without BeginBatch");
  if (--w.batchDepth > 0) return;
  std::vector<Ref<Component>> list;
  // The list is taken over before any callback runs. An Awake that instantiates opens a batch of
  // its own and fills the emptied batchAwake without disturbing this loop.
  list.swap(w.batchAwake);
  if (createdFirst) {
    auto it = std::find(list.begin(), list.end(), Ref<Component>(createdFirst));
    // Moves one entry to the front and keeps the others in order: [A, B, C] with C created first
    // becomes [C, A, B].
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
  }
  for (auto& ref : list) {
    Component* c = ref.Get();
    if (!c || c->IsDestroying() || c->IsAwake()) continue;
    // The object may have been deactivated while the batch was open. Its component is dropped
    // here, and ActivateTree wakes it when the object becomes active again.
    if (!c->gameObject().activeInHierarchy() || !InLiveScene(c->gameObject())) continue;
    WakeComponent(*c);
  }
}

void LifecycleAccess::RunPendingStarts() {
  World& w = W();
  if (w.pendingStart.empty()) return;
  std::vector<Ref<Component>> list;
  // Components queued by a Start callback go into the emptied queue and wait for the next call.
  list.swap(w.pendingStart);
  for (auto& ref : list) {
    Component* c = ref.Get();
    // An inactive component is dropped rather than kept. Since it has not started, its next
    // OnEnable puts it back in the queue.
    if (!c || c->IsStarted() || !c->isActiveAndEnabled()) continue;
    ComponentState::started(*c) = true;
    c->Start();
  }
}

// Calls one phase's callback on the started, enabled components of active objects. A component
// with the phase's idle bit set is skipped, and once all of an object's components have it the
// object leaves the walk list for that phase.
void LifecycleAccess::Walk(WalkPhase phase) {
  World& w = W();
  const size_t index = static_cast<size_t>(phase);
  const uint8_t bit = phase == WalkPhase::FixedUpdate ? Component::kIdleFixedUpdate
                      : phase == WalkPhase::Update    ? Component::kIdleUpdate
                                                      : Component::kIdleLateUpdate;
  // A walk started from inside another one cannot rebuild the list the outer one is reading.
  const bool outermost = w.walkDepth == 0;
  ++w.walkDepth;
  auto visit = [&](GameObject* go) {
    if (!go || (go->idlePhases_ & bit) || go->IsDestroying() || !go->activeInHierarchy()) return;
    auto& comps = GameObjectState::components(*go);
    // The count is fixed on entry, so components attached by a callback wait for the next walk.
    const size_t m = comps.size();
    bool idle = true;
    size_t j = 0;
    for (; j < m && j < comps.size(); ++j) {
      Component* c = comps[j].get();
      if (!c || c->IsDestroying() || (c->idlePhases_ & bit)) continue;
      // Cannot run now but may later, so the object must not be marked idle and has to stay in the
      // list.
      if (!c->IsStarted() || !c->enabled()) {
        idle = false;
        continue;
      }
      // A callback earlier in this loop may have deactivated the object; the remaining components
      // are then left out of this walk.
      if (!go->activeInHierarchy()) break;
      switch (phase) {
        case WalkPhase::FixedUpdate: c->FixedUpdate(); break;
        case WalkPhase::Update: c->Update(); break;
        case WalkPhase::LateUpdate: c->LateUpdate(); break;
      }
      // Read again after the call, because the bit may have been set while the callback ran.
      if (!(c->idlePhases_ & bit)) idle = false;
    }
    // Only a full pass over an unchanged list proves the object idle.
    if (idle && j == m && comps.size() == m) {
      // Takes the object out of this phase's list from the next rebuild on. Attach clears the
      // bits, since a new component may have work to do.
      go->idlePhases_ |= bit;
      WalkSetChanged();
    }
  };
  for (Scene* s : LiveScenes()) {
    auto& objs = GameObjectState::objects(*s);
    if (!outermost) {
      // Reads the scene's own list up to the count found on entry. Slots may turn null during the
      // walk, which visit checks for.
      const size_t n = objs.size();
      for (size_t i = 0; i < n && i < objs.size(); ++i) visit(objs[i].get());
      continue;
    }
    // Only the objects that may still have something to run for this phase, in scene order;
    // made again after anything changes which those are. Objects made during the walk wait for
    // the next one, as they would in the scene's own list.
    std::vector<GameObject*>& list = s->walkLists_[index];
    if (s->walkListEpochs_[index] != g_walkEpoch) {
      list.clear();
      // Inactive objects are listed as well, because SetActive does not change the walk epoch;
      // visit tests activity at the moment of the call.
      for (const auto& o : objs)
        if (o && !(o->idlePhases_ & bit) && !o->IsDestroying()) list.push_back(o.get());
      s->walkListEpochs_[index] = g_walkEpoch;
    }
    // The pointers stay good for the whole loop: nothing is freed while walkDepth is above zero,
    // and a nested walk does not rebuild this list.
    for (size_t i = 0, n = list.size(); i < n; ++i) visit(list[i]);
  }
  --w.walkDepth;
  if (w.walkDepth == 0 && w.needsCompact) Compact();
}

void LifecycleAccess::Compact() {
  World& w = W();
  // An early call is not lost, because needsCompact stays set and the end of the outermost walk
  // tries again.
  if (w.walkDepth > 0) return;
  w.needsCompact = false;
  for (Scene* s : {w.persistent.get(), w.active.get(), w.templates.get()})
    if (s) CompactScene(*s);
}

void LifecycleAccess::ProcessDeferredDestroys() {
  World& w = W();
  // Repeats until the queue stays empty, so a Destroy called from a callback takes effect within
  // the same call.
  while (!w.pendingDestroy.empty()) {
    std::vector<Ref<Object>> list;
    list.swap(w.pendingDestroy);
    for (auto& ref : list) {
      Object* o = ref.Get();
      // Covers an object queued twice, and one that went away with its parent earlier in the list.
      if (!o || o->IsDestroying()) continue;
      if (auto* go = dynamic_cast<GameObject*>(o)) {
        DestroyObjectNow(*go);
      } else if (auto* c = dynamic_cast<Component*>(o)) {
        DestroyComponentNow(*c);
        // DestroyObjectNow sets this flag itself, but DestroyComponentNow marks only the scene and
        // the object.
        w.needsCompact = true;
      }
    }
  }
  Compact();
}

// Unlike Walk, this also reaches disabled components and inactive objects, provided Awake has run.
void LifecycleAccess::DeliverPause(bool paused) {
  for (Scene* s : LiveScenes()) {
    auto& objs = GameObjectState::objects(*s);
    for (size_t i = 0; i < objs.size(); ++i) {
      GameObject* go = objs[i].get();
      if (!go || go->IsDestroying()) continue;
      auto& comps = GameObjectState::components(*go);
      for (size_t j = 0; j < comps.size(); ++j) {
        Component* c = comps[j].get();
        if (c && !c->IsDestroying() && c->IsAwake()) c->OnApplicationPause(paused);
      }
    }
  }
}

// Has the same reach as DeliverPause. It only notifies; the objects are destroyed in ShutDown.
void LifecycleAccess::DeliverQuit() {
  for (Scene* s : LiveScenes()) {
    auto& objs = GameObjectState::objects(*s);
    for (size_t i = 0; i < objs.size(); ++i) {
      GameObject* go = objs[i].get();
      if (!go || go->IsDestroying()) continue;
      auto& comps = GameObjectState::components(*go);
      for (size_t j = 0; j < comps.size(); ++j) {
        Component* c = comps[j].get();
        if (c && !c->IsDestroying() && c->IsAwake()) c->OnApplicationQuit();
      }
    }
  }
}

void LifecycleAccess::StartUp() {
  World& w = W();
  TT_ASSERT(!w.up, "a second runtime was created while one is alive");
  w.up = true;
  // The index -1 marks the three scenes made here, which do not come from the registry.
  w.persistent = SceneFactory::Make("DontDestroyOnLoad", -1, true);
  w.templates = SceneFactory::Make("Templates", -1, false);
  // A plain empty scene, so that objects created before the first load have somewhere to live.
  w.active = SceneFactory::Make("Untitled", -1, true);
}

void LifecycleAccess::ShutDown() {
  World& w = W();
  // Objects of all three scenes are destroyed before any scene is freed, so the callbacks can
  // still reach the other scenes.
  for (Scene* s : {w.active.get(), w.persistent.get(), w.templates.get()})
    if (s) DestroyAllObjectsOf(*s);
  w.active.reset();
  w.persistent.reset();
  w.templates.reset();
  w.registry.clear();
  w.activeSceneChanged.Clear();
  // The queues are emptied after the destruction above, since its callbacks may have added
  // entries.
  w.batchAwake.clear();
  w.pendingStart.clear();
  w.pendingDestroy.clear();
  w.pendingLoads.clear();
  w.batchDepth = 0;
  w.walkDepth = 0;
  w.up = false;
}

// [SECTION] Component
Component::Component(const Component& other) : Object(other), enabled_(other.enabled_) {}

Component::~Component() = default;

void DetachedComponentAccess() {
  AssertFailed("owner_", "component is not attached to a game object", __FILE__, __LINE__);
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  // Subclasses aside, a disabled transform would have no meaning for the hierarchy, so the request
  // is ignored without a log line.
  if (dynamic_cast<Transform*>(this)) return;  // a transform is always enabled
  enabled_ = enabled;
  // Before Awake only the flag changes; WakeComponent reads it when the time comes.
  if (!owner_ || !awake_ || IsDestroying()) return;
  // On an inactive object nothing more happens now, because ActivateTree enables the component
  // when the object becomes active.
  if (enabled && owner_->activeInHierarchy()) {
    EnableComponent(*this);
  } else if (!enabled) {
    DisableComponent(*this);
  }
}

bool Component::isActiveAndEnabled() const {
  return owner_ && enabled_ && !IsDestroying() && owner_->activeInHierarchy();
}

RoutineHandle Component::StartRoutine(Routine routine) {
  // Only the object's activity counts here, so a disabled component on an active object may start
  // a routine. On refusal the caller gets an empty handle.
  if (!owner_ || IsDestroying() || !owner_->activeInHierarchy()) {
    Log("ROUTINE: cannot start a routine on \"" + (owner_ ? owner_->name() : name()) +
        "\": its object is inactive");
    return {};
  }
  RoutineScheduler* rs = RoutineScheduler::Current();
  TT_ASSERT(rs, "routines need a runtime");
  return rs->Start(std::move(routine), this);
}

void Component::StopRoutine(const RoutineHandle& handle) {
  if (RoutineScheduler* rs = RoutineScheduler::Current()) rs->Stop(handle);
}

void Component::StopAllRoutines() {
  if (RoutineScheduler* rs = RoutineScheduler::Current()) rs->StopAllOf(Id());
}

// [SECTION] Transform
Transform::Transform(const Transform& other)
    : ComponentT<Transform>(other),
      localPosition_(other.localPosition_),
      localRotation_(other.localRotation_),
      localScale_(other.localScale_) {}

void Transform::ForgetWorld() {
  // Drops the cached matrix, position, rotation and scale and the watched mark together; they are
  // worked out again when next asked for.
  known_ = 0;
  for (Transform* c : children_) c->Moved();
}

Mat4 Transform::localToWorldMatrix() const {
  if (known_ & kKnowsMatrix) return worldMatrix_;
  // Translation * rotation * scale, written out: the rotation's columns scaled, the position
  // last (two full products fewer per level of the hierarchy).
  Mat4 local = glm::mat4_cast(localRotation_);
  // With no rotation and a scale of (2, 1, 1), column 0 becomes (2, 0, 0, 0), as the full product
  // would give.
  local[0] *= localScale_.x;
  local[1] *= localScale_.y;
  local[2] *= localScale_.z;
  local[3] = Vec4(localPosition_, 1.0f);
  // The recursion fills the caches of the ancestors too. That is required: a move above reaches
  // this transform only through ancestors that hold something cached.
  worldMatrix_ = parent_ ? parent_->localToWorldMatrix() * local : local;
  known_ |= kKnowsMatrix;
  return worldMatrix_;
}

Mat4 Transform::worldToLocalMatrix() const { return glm::inverse(localToWorldMatrix()); }

Vec3 Transform::position() const {
  if (known_ & kKnowsPosition) return worldPosition_;
  if (parent_) {
    parent_->position();  // only so that the parent knows it too (see known_)
    // TransformPoint goes up the chain without storing anything, which is why the parent was asked
    // for its position first.
    worldPosition_ = parent_->TransformPoint(localPosition_);
  } else {
    worldPosition_ = localPosition_;
  }
  known_ |= kKnowsPosition;
  return worldPosition_;
}

void Transform::SetPosition(const Vec3& p) {
  // The point is stored in the parent's space, so the parent must already be the final one when a
  // world position is set.
  localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  Moved();
}

Quat Transform::rotation() const {
  if (known_ & kKnowsRotation) return worldRotation_;
  // Normalised after each product, so rounding errors do not build up down a deep hierarchy.
  worldRotation_ = parent_ ? glm::normalize(parent_->rotation() * localRotation_) : localRotation_;
  known_ |= kKnowsRotation;
  return worldRotation_;
}

void Transform::SetRotation(const Quat& q) {
  Quat n = glm::normalize(q);
  // Solves parent * local = n for local, so that rotation() gives the requested value back.
  localRotation_ = parent_ ? glm::normalize(glm::inverse(parent_->rotation()) * n) : n;
  Moved();
}

Vec3 Transform::lossyScale() const {
  if (known_ & kKnowsScale) return worldScale_;
  // Multiplied axis by axis with rotations left out: a parent scale of (2, 1, 1) and a local one
  // of (1, 3, 1) give (2, 3, 1). Under rotated, unevenly scaled parents this is an approximation.
  worldScale_ = parent_ ? parent_->lossyScale() * localScale_ : localScale_;
  known_ |= kKnowsScale;
  return worldScale_;
}

uint64_t Transform::Watch() const {
  // A fresh number each time the watch is set, so that one read before a move never matches one
  // after it, here or on another transform.
  static uint64_t next = 0;
  // A move above reaches this transform only through ancestors that keep something.
  if (!known_ && parent_ && !parent_->known_) parent_->Watch();
  known_ |= kWatched;
  // Each call replaces the number, so one taken earlier no longer matches even if the transform
  // has not moved.
  worldVersion_ = ++next;
  return worldVersion_;
}

Vec3 Transform::TransformPoint(const Vec3& p) const {
  // Scale, then rotation, then position. With scale 2, no rotation and position (1, 0, 0), the
  // point (3, 0, 0) becomes (7, 0, 0) in the parent's space.
  Vec3 local = localRotation_ * (localScale_ * p) + localPosition_;
  return parent_ ? parent_->TransformPoint(local) : local;
}

Vec3 Transform::InverseTransformPoint(const Vec3& p) const {
  // Undoes TransformPoint from the topmost ancestor down, and within one level in reverse order:
  // position, rotation, scale. In the example given there, (7, 0, 0) becomes (6, 0, 0) and then
  // (3, 0, 0).
  Vec3 inParent = parent_ ? parent_->InverseTransformPoint(p) : p;
  Vec3 v = glm::inverse(localRotation_) * (inParent - localPosition_);
  // An axis with zero scale cannot be undone; it gives 0 instead of infinity or NaN.
  auto safeDiv = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
  return {safeDiv(v.x, localScale_.x), safeDiv(v.y, localScale_.y), safeDiv(v.z, localScale_.z)};
}

Vec3 Transform::InverseTransformDirection(const Vec3& d) const {
  return glm::inverse(rotation()) * d;
}

Vec3 Transform::TransformVector(const Vec3& v) const {
  // Subtracting the transformed origin cancels the translation and leaves rotation and scale.
  return TransformPoint(v) - TransformPoint(Vec3(0.0f));
}

Vec3 Transform::InverseTransformVector(const Vec3& v) const {
  return InverseTransformPoint(v) - InverseTransformPoint(Vec3(0.0f));
}

void Transform::Translate(const Vec3& delta, Space space) {
  SetPosition(position() + (space == Space::Self ? TransformDirection(delta) : delta));
}

void Transform::Rotate(const Vec3& eulerDegrees, Space space) {
  Quat r = math::Euler(eulerDegrees);
  if (space == Space::Self) {
    // Multiplying on the right turns about the object's own axes, multiplying on the left about
    // the world's.
    SetLocalRotation(localRotation_ * r);
  } else {
    SetRotation(r * rotation());
  }
}

void Transform::LookAt(const Vec3& worldPoint, const Vec3& worldUp) {
  Vec3 d = worldPoint - position();
  // Too short to give a direction, so the current rotation is kept.
  if (glm::length(d) < 1e-6f) return;
  SetRotation(math::LookRotation(d, worldUp));
}

namespace {

// Moves a subtree's objects from their scene into `to`. A slot left behind during a walk stays
// null until the walk ends.
void MoveTreeToScene(GameObject& go, Scene* to) {
  Scene* from = go.scene();
  if (from == to) return;
  auto& src = GameObjectState::objects(*from);
  auto it = std::find_if(src.begin(), src.end(),
                         [&](const std::unique_ptr<GameObject>& p) { return p.get() == &go; });
  TT_ASSERT(it != src.end(), "object missing from its scene");
  // Ownership leaves the old slot, which holds null from here until it is erased or compacted.
  std::unique_ptr<GameObject> owned = std::move(*it);
  if (W().walkDepth > 0) {
    W().needsCompact = true;
    GameObjectState::needsCompact(*from) = true;
  } else {
    src.erase(it);
  }
  // The new scene has to learn of destroyed components the object brings along, or its compaction
  // would return early and keep them.
  if (GameObjectState::componentsDirty(go)) GameObjectState::needsCompact(*to) = true;
  GameObjectState::objects(*to).push_back(std::move(owned));
  WalkSetChanged();
  GameObjectState::scene(go) = to;
  for (Transform* k : GameObjectState::children(go.transform())) MoveTreeToScene(k->gameObject(), to);
}

}  // namespace

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  // Also keeps the sibling order as it was when the parent does not change.
  if (newParent == parent_) return;
  if (gameObject().IsDestroying() || (newParent && newParent->gameObject().IsDestroying())) {
    Log("SCENE: cannot reparent \"" + gameObject().name() + "\": an object involved is destroyed");
    return;
  }
  // IsChildOf counts the transform itself, so this refuses both self-parenting and a cycle.
  if (newParent && newParent->IsChildOf(this)) {
    Log("SCENE: cannot parent \"" + gameObject().name() + "\" under its own descendant");
    return;
  }
  GameObject& go = gameObject();
  const bool wasActive = go.activeInHierarchy();
  // The world pose is read before the links change, as afterwards it would be worked out through
  // the new parent.
  Vec3 wp = position();
  Quat wr = rotation();
  Vec3 ws = lossyScale();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  }
  parent_ = newParent;
  Moved();
  HierarchyChanged();
  if (newParent) newParent->children_.push_back(this);
  // Unparenting keeps the object in its scene.
  if (newParent && newParent->gameObject().scene() != go.scene())
    MoveTreeToScene(go, newParent->gameObject().scene());
  if (worldPositionStays) {
    SetPosition(wp);
    SetRotation(wr);
    Vec3 ps = newParent ? newParent->lossyScale() : Vec3(1.0f);
    auto safeDiv = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
    // Divides out the new parent's scale: a world scale of 6 under a parent of 2 is stored as 3.
    // An axis on which the parent's scale is zero becomes 0.
    localScale_ = {safeDiv(ws.x, ps.x), safeDiv(ws.y, ps.y), safeDiv(ws.z, ps.z)};
    Moved();
  }
  // Callbacks come last, when parent, scene and pose are final, and only if the move changed
  // whether the object is active.
  const bool nowActive = go.activeInHierarchy();
  if (InLiveScene(go)) {
    if (!wasActive && nowActive) ActivateTree(go);
    else if (wasActive && !nowActive) DeactivateTree(go);
  }
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

int Transform::GetSiblingIndex() const {
  if (!parent_) {
    // Among the roots of the scene.
    Scene* s = gameObject().scene();
    if (!s) return 0;
    // A root has no sibling list, so its place among the scene's living roots is used, in the
    // scene's storage order.
    auto roots = s->GetRootGameObjects();
    for (size_t i = 0; i < roots.size(); ++i)
      if (&roots[i]->transform() == this) return static_cast<int>(i);
    return 0;
  }
  auto& sib = parent_->children_;
  return static_cast<int>(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

void Transform::SetSiblingIndex(int index) {
  if (!parent_) return;
  auto& sib = parent_->children_;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  // Clamped after the removal, so the index is the final position: in [A, B, C], moving A to 1
  // leaves [B, C] and gives [B, A, C]. Roots are not reordered at all.
  index = std::clamp(index, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + index, this);
}

void Transform::SetAsLastSibling() {
  if (parent_) SetSiblingIndex(static_cast<int>(parent_->children_.size()));
}

// Follows child names separated by slashes. Empty parts are skipped, so "a//b" equals "a/b", and
// an empty path returns this transform. The first child with a matching name is taken and the
// search does not go back to try another of the same name.
Transform* Transform::Find(std::string_view path) const {
  const Transform* cur = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty()) continue;
    const Transform* next = nullptr;
    for (Transform* c : cur->children_) {
      if (!c->gameObject().IsDestroying() && c->gameObject().name() == part) {
        next = c;
        break;
      }
    }
    if (!next) return nullptr;
    cur = next;
  }
  return const_cast<Transform*>(cur);
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

bool Transform::IsChildOf(const Transform* other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == other) return true;
  return false;
}

// [SECTION] GameObject
GameObject& GameObject::Create(const GameObjectDef& def) {
  World& w = W();
  TT_ASSERT(w.up, "game objects need a runtime");
  // The parent's scene wins over def.scene, which keeps a subtree within one scene; with neither
  // given, the active scene is used.
  Scene* scene = def.parent ? def.parent->gameObject().scene()
                            : (def.scene ? def.scene : w.active.get());
  auto owned = std::unique_ptr<GameObject>(new GameObject());
  GameObject& go = *owned;
  go.SetName(def.name);
  go.layer_ = def.layer;
  go.tag_ = def.tag;
  go.activeSelf_ = def.active;
  go.scene_ = scene;
  auto t = std::make_unique<Transform>();
  t->SetName(def.name);
  t->owner_ = &go;
  t->localPosition_ = def.localPosition;
  t->localRotation_ = glm::normalize(def.localRotation);
  t->localScale_ = def.localScale;
  go.transform_ = t.get();
  // The transform is the first component in the vector, and the reverse loop in DestroyObjectNow
  // depends on that to end it last.
  go.components_.push_back(std::move(t));
  if (def.parent) {
    go.transform_->parent_ = def.parent;
    def.parent->children_.push_back(go.transform_);
  }
  GameObjectState::objects(*scene).push_back(std::move(owned));
  WalkSetChanged();
  // Only the transform exists at this point. Components added afterwards are woken by Attach.
  if (go.activeInHierarchy() && scene->isLive()) ActivateTree(go);
  return go;
}

GameObject& GameObject::Create(std::string name, Transform* parent) {
  GameObjectDef def;
  def.name = std::move(name);
  def.parent = parent;
  return Create(def);
}

GameObject::~GameObject() {
  // Components go before the object; their destructors may still look at it.
  while (!components_.empty()) components_.pop_back();
}

bool GameObject::activeInHierarchy() const {
  // The cached answer holds as long as nothing in any hierarchy has changed since it was computed.
  if (activeEpoch_ == g_hierarchyEpoch) return activeInHierarchy_;
  bool active = true;
  for (const Transform* t = transform_; t && active; t = t->parent())
    active = t->gameObject().activeSelf_;
  activeEpoch_ = g_hierarchyEpoch;
  activeInHierarchy_ = active;
  return active;
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active || IsDestroying()) return;
  const bool wasActive = activeInHierarchy();
  if (wasActive && !active) {
    DeactivateTree(*this);  // runs while activeSelf is still true, so the walk reaches children
    activeSelf_ = false;
    HierarchyChanged();
    return;
  }
  // Here the flag goes first, so that callbacks already find the object active. Under an inactive
  // parent only the flag changes.
  activeSelf_ = active;
  HierarchyChanged();
  if (!wasActive && activeInHierarchy() && InLiveScene(*this)) ActivateTree(*this);
}

// Takes ownership and, if the object is active in a live scene, wakes the component before
// returning. Awake may therefore run inside this call, unless a batch is open.
Component& GameObject::Attach(std::unique_ptr<Component> component) {
  TT_ASSERT(component, "null component");
  TT_ASSERT(!component->owner_, "component already attached");
  TT_ASSERT(!dynamic_cast<Transform*>(component.get()) || !transform_,
            "an object has exactly one transform");
  Component& c = *component;
  c.owner_ = this;
  if (c.name().empty()) c.SetName(name());
  components_.push_back(std::move(component));
  idlePhases_ = 0;
  WalkSetChanged();
  if (!IsDestroying() && activeInHierarchy() && InLiveScene(*this)) {
    everActive_ = true;
    WakeComponent(c);
  }
  return c;
}

// [SECTION] Instantiate / Destroy
namespace {

// Points a clone's references at the cloned counterparts. A reference to something outside the
// cloned tree is not in the map and keeps its target.
class RemapVisitor final : public RefVisitor {
 public:
  explicit RemapVisitor(const std::unordered_map<uint64_t, Object*>& map) : map_(map) {}
  void VisitRef(std::string_view, RefAccess& ref) override {
    ObjectId id = ref.Id();
    if (id.IsNull()) return;
    auto it = map_.find(Key(id));
    if (it != map_.end()) ref.Set(it->second);
  }
  // Packs both halves into one number: index 2 with generation 5 gives 0x0000000200000005.
  static uint64_t Key(ObjectId id) { return (uint64_t(id.index) << 32) | id.generation; }

 private:
  const std::unordered_map<uint64_t, Object*>& map_;
};

// Copies the tree depth first and records old id to new object in map. If a component cannot be
// copied, ok turns false and the copying goes on, so the caller has to discard the result.
GameObject* CloneTree(const GameObject& src, Transform* parent, Scene* scene,
                      std::unordered_map<uint64_t, Object*>& map,
                      std::vector<Component*>& clones, bool& ok) {
  GameObjectDef def;
  def.name = src.name();
  def.active = src.activeSelf();
  def.layer = src.layer();
  def.tag = src.tag();
  def.parent = parent;
  def.scene = scene;
  def.localPosition = src.transform().localPosition();
  def.localRotation = src.transform().localRotation();
  def.localScale = src.transform().localScale();
  GameObject& dst = GameObject::Create(def);
  map[RemapVisitor::Key(src.Id())] = &dst;
  // The transform is entered separately because Create made it; the loop below skips transforms.
  map[RemapVisitor::Key(src.transform().Id())] = &dst.transform();
  for (const auto& c : src.components()) {
    if (!c || c->IsDestroying() || dynamic_cast<const Transform*>(c.get())) continue;
    std::unique_ptr<Component> copy = c->Clone();
    if (!copy) {
      Log("SCENE: cannot instantiate \"" + src.name() + "\": a component of type \"" +
          std::string(c->TypeName()) + "\" cannot be copied");
      ok = false;
      continue;
    }
    Component& attached = dst.AddComponent(std::move(copy));
    map[RemapVisitor::Key(c->Id())] = &attached;
    clones.push_back(&attached);
  }
  const Transform& st = src.transform();
  for (int i = 0; i < st.childCount(); ++i) {
    const GameObject& child = st.GetChild(i)->gameObject();
    if (child.IsDestroying()) continue;
    CloneTree(child, &dst.transform(), scene, map, clones, ok);
  }
  return &dst;
}

}  // namespace

namespace {

// With worldSpace false the pose is taken as local to the parent.
GameObject* InstantiateImpl(const GameObject& original, const Vec3& position,
                            const Quat& rotation, Transform* parent, bool worldSpace) {
  if (original.IsDestroying()) {
    Log("SCENE: cannot instantiate a destroyed object");
    return nullptr;
  }
  Scene* scene = parent ? parent->gameObject().scene() : SceneManager::GetActiveScene();
  std::unordered_map<uint64_t, Object*> map;
  std::vector<Component*> clones;
  bool ok = true;
  // Holds back Awake until references, parent and pose are set. Inside an outer batch, such as a
  // scene being built, it waits for that one to close.
  LifecycleAccess::BeginBatch();
  // Build the copy inactive so that nothing wakes before the references are remapped.
  GameObject* copy = nullptr;
  {
    GameObjectDef holderDef;
    holderDef.active = false;
    holderDef.scene = scene;
    holderDef.name = "(instantiate)";
    GameObject& holder = GameObject::Create(holderDef);
    copy = CloneTree(original, &holder.transform(), scene, map, clones, ok);
    RemapVisitor remap(map);
    // Done after the whole tree is copied, so that a reference to an object cloned later also
    // finds its counterpart.
    for (Component* c : clones) c->VisitFields(remap);
    copy->SetName(original.name() + " (Clone)");
    Transform& t = copy->transform();
    if (parent) {
      // Leaves the inactive holder, so the copy may become active here; the open batch queues its
      // components instead of waking them.
      t.SetParent(parent, false);
    } else {
      t.SetParent(nullptr, false);
    }
    // The pose is set after the parent, since world values are converted through the parent.
    if (worldSpace) {
      t.SetPosition(position);
      t.SetRotation(rotation);
    } else {
      t.SetLocalPosition(position);
      t.SetLocalRotation(rotation);
    }
    // The copy has left the holder by now, otherwise it would be destroyed along with it.
    DestroyImmediate(&holder);
  }
  if (!ok) {
    // Nothing has woken yet: the batch is still open.
    DestroyImmediate(copy);
    copy = nullptr;
  }
  // Reached on failure as well, because each BeginBatch needs its EndBatch.
  LifecycleAccess::EndBatch();
  return copy;
}

}  // namespace

GameObject* Instantiate(const GameObject& original, Transform* parent) {
  return InstantiateImpl(original, original.transform().localPosition(),
                         original.transform().localRotation(), parent, false);
}

GameObject* Instantiate(const GameObject& original, const Vec3& position, const Quat& rotation,
                        Transform* parent) {
  return InstantiateImpl(original, position, rotation, parent, true);
}

// Only queues the request: the object stays active and keeps receiving callbacks until
// ProcessDeferredDestroys runs.
void Destroy(GameObject* object) {
  if (!object || object->IsDestroying()) return;
  W().pendingDestroy.emplace_back(object);
}

void Destroy(Component* component) {
  if (!component || component->IsDestroying()) return;
  if (dynamic_cast<Transform*>(component)) {
    Log("SCENE: a transform cannot be destroyed on its own; destroy its object");
    return;
  }
  W().pendingDestroy.emplace_back(component);
}

// Callbacks run before this returns. Outside a walk the memory is freed as well, so the caller's
// pointer must not be used afterwards.
void DestroyImmediate(GameObject* object) {
  if (object) DestroyObjectNow(*object);
}

void DestroyImmediate(Component* component) {
  if (!component || component->IsDestroying()) return;
  if (dynamic_cast<Transform*>(component)) {
    Log("SCENE: a transform cannot be destroyed on its own; destroy its object");
    return;
  }
  DestroyComponentNow(*component);
  W().needsCompact = true;
  if (W().walkDepth == 0) LifecycleAccess::Compact();
}

void DontDestroyOnLoad(GameObject* object) {
  if (!object || object->IsDestroying()) return;
  if (object->transform().parent()) {
    Log("SCENE: DontDestroyOnLoad only works for root objects (\"" + object->name() + "\")");
    return;
  }
  if (object->scene() == W().persistent.get()) return;
  // No lifecycle callback runs for the move. The tree then survives scene loads, because LoadNow
  // destroys only what the active scene holds.
  MoveTreeToScene(*object, W().persistent.get());
}

// [SECTION] Scene / SceneManager
std::vector<GameObject*> Scene::GetRootGameObjects() const {
  std::vector<GameObject*> out;
  for (const auto& o : objects_)
    if (o && !o->IsDestroying() && !o->transform().parent()) out.push_back(o.get());
  return out;
}

// Returns the first match in storage order, at any depth and whether or not the object is active.
GameObject* Scene::Find(std::string_view name) const {
  for (const auto& o : objects_)
    if (o && !o->IsDestroying() && o->name() == name) return o.get();
  return nullptr;
}

// LoadNow passes this component to EndBatch, which wakes it ahead of the others built with the
// scene.
void Scene::SetCreatedFirst(Component& component) { createdFirst_ = &component; }

void SceneManager::Register(int buildIndex, std::string name, SceneBuilder build) {
  W().registry[buildIndex] = SceneEntry{std::move(name), std::move(build)};
}

int SceneManager::sceneCountInBuildSettings() { return static_cast<int>(W().registry.size()); }

namespace {

int IndexOf(std::string_view name) {
  // The map is ordered by build index, so of two scenes with the same name the one with the lower
  // index is found.
  for (auto& [idx, e] : W().registry)
    if (e.name == name) return idx;
  return -1;
}

// Replaces the active scene in a fixed order: destroy the old objects, make the new scene, build
// it in a batch, then raise the event.
bool LoadNow(int buildIndex) {
  World& w = W();
  auto it = w.registry.find(buildIndex);
  if (it == w.registry.end()) {
    Log("SCENE: no scene with build index " + std::to_string(buildIndex));
    return false;
  }
  // Held locally until the function returns, so the handlers of activeSceneChanged can still read
  // the old scene object, though its objects are gone by then.
  std::unique_ptr<Scene> previous = std::move(w.active);
  if (previous) {
    DestroyAllObjectsOf(*previous);
    GameObjectState::loaded(*previous) = false;
  }
  // Drops entries whose component went with the old scene and keeps those still alive, such as
  // ones in the persistent scene.
  w.pendingStart.erase(std::remove_if(w.pendingStart.begin(), w.pendingStart.end(),
                                      [](const Ref<Component>& r) { return !r; }),
                       w.pendingStart.end());
  w.active = SceneFactory::Make(it->second.name, buildIndex, true);
  Scene& scene = *w.active;
  if (TimeState* t = Time::Current()) t->ResetLevelTime();
  // The batch lets the builder create all objects before the first Awake, so that an Awake can
  // find any of them.
  LifecycleAccess::BeginBatch();
  if (it->second.build) it->second.build(scene);
  LifecycleAccess::EndBatch(GameObjectState::createdFirst(scene).Get());
  w.activeSceneChanged.Raise(previous.get(), &scene);
  return true;
}

}  // namespace

// True means queued, not loaded: the switch happens in ProcessSceneLoads.
bool SceneManager::LoadScene(int buildIndex) {
  World& w = W();
  if (!w.registry.count(buildIndex)) {
    Log("SCENE: no scene with build index " + std::to_string(buildIndex));
    return false;
  }
  w.pendingLoads.push_back({buildIndex, nullptr, Time::Current() ? Time::Current()->frameCount() : 0});
  return true;
}

bool SceneManager::LoadScene(std::string_view name) {
  int idx = IndexOf(name);
  if (idx < 0) {
    Log("SCENE: no scene named \"" + std::string(name) + "\"");
    return false;
  }
  return LoadScene(idx);
}

bool SceneManager::LoadSceneImmediate(int buildIndex) {
  // A load destroys and frees the active scene, which a running walk would still be reading.
  TT_ASSERT(W().walkDepth == 0, "LoadSceneImmediate inside a frame walk");
  bool ok = LoadNow(buildIndex);
  if (ok && Runtime::Exists()) {
    // Let systems see the new scene before its first frame.
    LifecycleAccess::Compact();
  }
  return ok;
}

std::shared_ptr<AsyncLoad> SceneManager::LoadSceneAsync(int buildIndex) {
  World& w = W();
  if (!w.registry.count(buildIndex)) {
    Log("SCENE: no scene with build index " + std::to_string(buildIndex));
    return nullptr;
  }
  auto op = std::make_shared<AsyncLoad>();
  w.pendingLoads.push_back({buildIndex, op, Time::Current() ? Time::Current()->frameCount() : 0});
  return op;
}

std::shared_ptr<AsyncLoad> SceneManager::LoadSceneAsync(std::string_view name) {
  int idx = IndexOf(name);
  if (idx < 0) {
    Log("SCENE: no scene named \"" + std::string(name) + "\"");
    return nullptr;
  }
  return LoadSceneAsync(idx);
}

void LifecycleAccess::ProcessSceneLoads() {
  World& w = W();
  if (w.pendingLoads.empty()) return;
  // At most one load is handled per call, in the order requested. An asynchronous load that is
  // still waiting holds up those queued behind it.
  PendingLoad& next = w.pendingLoads.front();
  int64_t frame = Time::Current() ? Time::Current()->frameCount() : 0;
  if (next.async) {
    // An asynchronous load takes at least one frame and waits for permission.
    next.async->progress = 0.9f;
    // A load requested in frame 10 can go ahead in frame 11 at the earliest, and later if
    // allowSceneActivation is still false.
    if (frame <= next.requestedFrame || !next.async->allowSceneActivation) return;
  }
  // Copied and removed before loading, because the erase ends the use of next and the load's
  // callbacks may queue further loads.
  PendingLoad load = next;
  w.pendingLoads.erase(w.pendingLoads.begin());
  LoadNow(load.buildIndex);
  if (load.async) {
    load.async->progress = 1.0f;
    load.async->isDone = true;
  }
}

Scene* SceneManager::GetActiveScene() { return W().active.get(); }
Scene* SceneManager::PersistentScene() { return W().persistent.get(); }
Scene* SceneManager::TemplateScene() { return W().templates.get(); }

Event<const Scene*, const Scene*>& SceneManager::activeSceneChanged() {
  return W().activeSceneChanged;
}

}  // namespace engine

