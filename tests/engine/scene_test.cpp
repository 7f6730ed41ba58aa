#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/object/object.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "test_support.h"

using engine::GameObject;
using engine::Ref;
using engine::Runtime;
using engine::SceneManager;
using engine::Vec3;
using testsupport::Probe;

namespace {

constexpr double kFrame = 1.0 / 60.0;

// The probe is handed the journal's address, so the journal must live as long as the probe can
// log. Entries look like "P.Awake", prefixed with the object's name, unless a tag is passed: the
// object "Doomed" tagged "doomed" logs "doomed.Update".
Probe& AddProbe(GameObject& go, std::vector<std::string>& journal, std::string tag = {}) {
  return go.AddComponent<Probe>(&journal, std::move(tag));
}

// Returns v.size() when s is absent. An absent entry therefore sorts after every present one, so a
// test that needs the entry to exist compares its index with size() first.
size_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

// Holds a Ref to a sibling and reads it in Update, the way game code does.
class Watcher : public engine::ComponentT<Watcher> {
 public:
  Ref<GameObject> other;
  bool sawNull = false;
  void Update() override { sawNull = !other; }
  // Reports the Ref by name to the visitor. The instantiate test depends on this field being
  // carried into the copy and redirected when its target was copied too.
  void VisitFields(engine::FieldVisitor& v) override { v.Field("other", other); }
};

}  // namespace

// User is built last but marked as created first, so its Awake and OnEnable lead the journal. That
// is possible only if no Awake runs while the scene callback is still creating objects. The chosen
// component also leads the Start order, and A and B keep their creation order behind it.
TEST(Scene, CreationOfEveryObjectRunsBeforeAnyStartAndTheChosenComponentIsCreatedFirst) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  SceneManager::Register(1, "Game", [&](engine::Scene& scene) {
    AddProbe(GameObject::Create("A"), journal);
    AddProbe(GameObject::Create("B"), journal);
    Probe& user = AddProbe(GameObject::Create("User"), journal);
    scene.SetCreatedFirst(user);
  });
  ASSERT_TRUE(SceneManager::LoadSceneImmediate(1));
  rt.AdvanceFrames(1, kFrame);

  const std::vector<std::string> expectedStart = {
      "User.Awake", "User.OnEnable", "A.Awake", "A.OnEnable", "B.Awake", "B.OnEnable",
      "User.Start", "A.Start",       "B.Start"};
  // Stops the test when the journal is too short, because begin() + 9 on the next line would
  // otherwise reach past its end. The nine entries are three callbacks for each of three probes.
  ASSERT_GE(journal.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 9), expectedStart);
  // Every update comes after every start.
  EXPECT_LT(IndexOf(journal, "B.Start"), IndexOf(journal, "User.Update"));
}

TEST(Scene, AFrameRunsFixedThenUpdateThenLateAndStartBeforeTheFirstUpdate) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  GameObject& go = GameObject::Create("P");
  AddProbe(go, journal);
  // A step of 0.02 is long enough for exactly one FixedUpdate in the very first frame, which the
  // exact comparison below requires. The other tests use the shorter kFrame and don't pin the
  // position of FixedUpdate.
  rt.AdvanceFrames(1, 0.02);
  EXPECT_EQ(journal, (std::vector<std::string>{"P.Awake", "P.OnEnable", "P.Start", "P.FixedUpdate",
                                               "P.Update", "P.LateUpdate"}));
}

TEST(Scene, AComponentAddedDuringAnUpdateStartsBeforeItsOwnFirstUpdate) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  struct Spawner : engine::ComponentT<Spawner> {
    std::vector<std::string>* journal = nullptr;
    // Limits the spawner to one "Late" object. Without it the second frame would create another
    // and mix its entries into the journal.
    bool done = false;
    void Update() override {
      if (done) return;
      done = true;
      GameObject::Create("Late").AddComponent<Probe>(journal);
    }
  };
  GameObject::Create("S").AddComponent<Spawner>().journal = &journal;
  // The second frame guarantees the new probe a turn: whether the walk that was running when it
  // was added reaches it or not, both its Start and its first Update are in the journal by the
  // end.
  rt.AdvanceFrames(2, kFrame);
  size_t start = IndexOf(journal, "Late.Start");
  size_t update = IndexOf(journal, "Late.Update");
  // An absent "Late.Start" would give journal.size() as its index, so its presence is settled
  // before the order is compared.
  ASSERT_LT(start, journal.size());
  EXPECT_LT(start, update);
  EXPECT_EQ(IndexOf(journal, "Late.Awake"), 0u);  // created at once, outside any batch
}

TEST(Scene, DeactivatingAnObjectDisablesItsComponentsAndChildrenAndReactivatingEnablesThem) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  GameObject& parent = GameObject::Create("Parent");
  GameObject& child = GameObject::Create("Child", &parent.transform());
  AddProbe(parent, journal);
  Probe& cp = AddProbe(child, journal);
  rt.AdvanceFrames(1, kFrame);
  // Drops the creation and first-frame entries, so that the comparisons below see only what
  // SetActive itself causes.
  journal.clear();

  // The callbacks run inside this call, parent before child, with no frame in between. The child
  // loses activeInHierarchy but keeps its own activeSelf flag, which is what lets it come back
  // together with the parent.
  parent.SetActive(false);
  EXPECT_FALSE(child.activeInHierarchy());
  EXPECT_TRUE(child.activeSelf());
  EXPECT_EQ(journal, (std::vector<std::string>{"Parent.OnDisable", "Child.OnDisable"}));
  rt.AdvanceFrames(1, kFrame);
  // The one update comes from the frame before the deactivation; the frame just run added none.
  EXPECT_EQ(cp.updates, 1);

  journal.clear();
  parent.SetActive(true);
  EXPECT_EQ(journal, (std::vector<std::string>{"Parent.OnEnable", "Child.OnEnable"}));
  // Reactivation repeats OnEnable only. Awake and Start happen once in a component's life, so both
  // counts stay at 1.
  EXPECT_EQ(cp.awakes, 1);
  EXPECT_EQ(cp.starts, 1);
}

TEST(Scene, AComponentOnAnInactiveObjectWakesWhenTheObjectFirstBecomesActive) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  engine::GameObjectDef def;
  def.name = "Sleeper";
  // The object is inactive from its creation, so adding the probe doesn't wake it, and neither do
  // the two frames that follow.
  def.active = false;
  GameObject& go = GameObject::Create(def);
  Probe& p = AddProbe(go, journal);
  rt.AdvanceFrames(2, kFrame);
  EXPECT_EQ(p.awakes, 0);
  // Awake runs inside this call, as the check before the next frame shows. Start and the first
  // Update then both fall into that one frame.
  go.SetActive(true);
  EXPECT_EQ(p.awakes, 1);
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(p.starts, 1);
  EXPECT_EQ(p.updates, 1);
}

TEST(Scene, DisablingAComponentStopsItsUpdatesButNotItsObject) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  GameObject& go = GameObject::Create("P");
  Probe& p = AddProbe(go, journal);
  // The probe has already woken when it was added, but no frame has passed, so disabling it here
  // holds back Start as well as the updates.
  p.SetEnabled(false);
  rt.AdvanceFrames(3, kFrame);
  EXPECT_EQ(p.starts, 0);  // Start waits until the component is first enabled
  EXPECT_EQ(p.updates, 0);
  p.SetEnabled(true);
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(p.starts, 1);
  EXPECT_EQ(p.updates, 1);
}

// Walks pass by objects whose components have no per-frame callbacks; what comes later must
// still be called: a component added to such an object, and one enabled after frames disabled.
TEST(Scene, AnObjectWithoutUpdatesStillUpdatesWhatIsAddedOrEnabledLater) {
  // Overrides no callback, so an object that carries only this gives the per-frame walks nothing
  // to call.
  class Quiet : public engine::ComponentT<Quiet> {};
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  GameObject& go = GameObject::Create("Q");
  go.AddComponent<Quiet>();
  Probe& late = AddProbe(go, journal);
  late.SetEnabled(false);
  GameObject& bare = GameObject::Create("Bare");
  bare.AddComponent<Quiet>();
  // Gives the walks three frames in which neither object has anything to update, so they have had
  // the chance to leave both out before the probes come into play.
  rt.AdvanceFrames(3, kFrame);

  late.SetEnabled(true);
  Probe& added = AddProbe(bare, journal);
  rt.AdvanceFrames(2, kFrame);
  EXPECT_EQ(late.updates, 2);
  EXPECT_EQ(added.updates, 2);
  EXPECT_EQ(late.lateUpdates, 2);
  EXPECT_EQ(added.lateUpdates, 2);
  EXPECT_GT(late.fixedUpdates, 0);
  // Fixed steps follow elapsed time rather than the number of frames, so two frames don't promise
  // two steps. The test asks only that some ran and that both probes got the same number.
  EXPECT_EQ(added.fixedUpdates, late.fixedUpdates);
}

// activeInHierarchy is remembered between changes; every kind of change must show at once.
TEST(Scene, ActiveInHierarchyFollowsEveryActivationAndReparenting) {
  Runtime rt;
  GameObject& off = GameObject::Create("Off");
  off.SetActive(false);
  GameObject& on = GameObject::Create("On");
  GameObject& child = GameObject::Create("Child", &on.transform());
  GameObject& grandchild = GameObject::Create("Grandchild", &child.transform());
  EXPECT_TRUE(grandchild.activeInHierarchy());
  // The grandchild's own flag is untouched; it becomes inactive purely because its new parent is.
  // Activating that parent must then reach it as well.
  grandchild.transform().SetParent(&off.transform());
  EXPECT_FALSE(grandchild.activeInHierarchy());
  off.SetActive(true);
  EXPECT_TRUE(grandchild.activeInHierarchy());
  grandchild.transform().SetParent(&child.transform());
  // The change has to travel two levels, through child to grandchild, although neither of them was
  // touched directly.
  on.SetActive(false);
  EXPECT_FALSE(child.activeInHierarchy());
  EXPECT_FALSE(grandchild.activeInHierarchy());
  // With no parent left only the object's own flag counts, and that was never cleared.
  grandchild.transform().SetParent(nullptr);
  EXPECT_TRUE(grandchild.activeInHierarchy());
  // An object created under an inactive parent must start out inactive in the hierarchy, without
  // waiting for a later change to tell it so.
  GameObject& late = GameObject::Create("Late", &on.transform());
  EXPECT_FALSE(late.activeInHierarchy());
}

// Walks keep lists of the objects they visit: objects made, moved to the kept-alive scene or
// destroyed after a list was made must be walked as the scene now holds them (under the
// sanitizers, a list still holding a freed object fails here).
TEST(Scene, ObjectsMadeMovedOrDestroyedAfterSomeFramesAreWalkedAsTheSceneNowHoldsThem) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  GameObject& kept = GameObject::Create("Kept");
  Probe& keptProbe = AddProbe(kept, journal);
  GameObject& doomed = GameObject::Create("Doomed");
  AddProbe(doomed, journal, "doomed");
  // Two frames run first so that any lists the walks keep already contain both objects before they
  // are moved or destroyed.
  rt.AdvanceFrames(2, kFrame);

  engine::DontDestroyOnLoad(&kept);
  engine::Destroy(&doomed);
  GameObject& late = GameObject::Create("Late");
  Probe& lateProbe = AddProbe(late, journal);
  rt.AdvanceFrames(3, kFrame);
  // Two updates before the move to the kept-alive scene and three after it: the probe must neither
  // miss a frame nor be walked twice in one.
  EXPECT_EQ(keptProbe.updates, 5);
  EXPECT_EQ(keptProbe.lateUpdates, 5);
  EXPECT_EQ(lateProbe.updates, 3);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "doomed.Update"), 3);  // 2, and the frame it is destroyed at
}

TEST(Scene, DestroyedObjectsAndComponentsReadAsNullThroughEveryRef) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  GameObject& parent = GameObject::Create("Parent");
  GameObject& child = GameObject::Create("Child", &parent.transform());
  Probe& probe = AddProbe(child, journal);
  Ref<GameObject> parentRef = &parent;
  Ref<GameObject> childRef = &child;
  Ref<Probe> probeRef = &probe;
  Ref<engine::Transform> transformRef = &child.transform();

  // Only the parent is named, yet the child, its probe and its transform go with it. One Ref of
  // each kind watches that the whole tree disappears.
  engine::Destroy(&parent);
  // Deferred: still alive until the end of the frame.
  EXPECT_TRUE(parentRef);
  EXPECT_TRUE(probeRef);
  rt.AdvanceFrames(1, kFrame);
  EXPECT_FALSE(parentRef);
  EXPECT_FALSE(childRef);
  EXPECT_FALSE(probeRef);
  EXPECT_FALSE(transformRef);
  EXPECT_EQ(probeRef.Get(), nullptr);
  // The parent carries no probe, so the last entry must come from the child, with OnDestroy as its
  // final callback.
  EXPECT_EQ(journal.back(), "Child.OnDestroy");
}

TEST(Scene, DestroyImmediateNullsRefsAtOnceEvenInsideAnUpdateWalk) {
  Runtime rt;
  struct Killer : engine::ComponentT<Killer> {
    Ref<GameObject> victim;
    bool victimWasNullRightAfter = false;
    void Update() override {
      // From the second frame on the victim is gone and the early return leaves the recorded
      // result as the first frame set it.
      if (!victim) return;
      engine::DestroyImmediate(victim.Get());
      victimWasNullRightAfter = !victim;
    }
  };
  // Declared after the runtime and so destroyed before it. The only probe that logs here is
  // destroyed during the first frame, long before shutdown.
  std::vector<std::string> journal;
  // The killer is created before the victim and so updates first. The victim dies in the middle of
  // the walk, before its own turn, which is why the journal must hold no "Victim.Update".
  Killer& killer = GameObject::Create("Killer").AddComponent<Killer>();
  GameObject& victim = GameObject::Create("Victim");
  Probe& vp = AddProbe(victim, journal);
  killer.victim = &victim;
  Ref<Probe> vpRef = &vp;
  rt.AdvanceFrames(2, kFrame);
  EXPECT_TRUE(killer.victimWasNullRightAfter);
  EXPECT_FALSE(vpRef);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "Victim.Update"), 0);
}

TEST(Scene, ARefToADestroyedObjectStaysNullWhenItsSlotIsReused) {
  Runtime rt;
  Ref<GameObject> old = &GameObject::Create("Old");
  engine::DestroyImmediate(old.Get());
  // Ten new objects make it likely that one of them takes over the freed slot. The old Ref must
  // still read as null then, so it can't go only by whether the slot is occupied.
  for (int i = 0; i < 10; ++i) GameObject::Create("New" + std::to_string(i));
  EXPECT_FALSE(old);
}

TEST(Scene, ReloadingASceneRebuildsItsObjectsAndKeepsKeptAliveObjectsAndStatics) {
  std::vector<std::string> journal;
  Ref<Probe> keeper;
  Runtime rt;
  static int builds = 0;  // statics survive reloads
  // The static outlives the test body, so it is reset here in case the test runs more than once in
  // the same process.
  builds = 0;
  SceneManager::Register(1, "Game", [&](engine::Scene&) {
    ++builds;
    AddProbe(GameObject::Create("Level"), journal);
    // The builder runs on each load. The first time the Ref is null and the keeper is made; on the
    // reload it still points to the living keeper, so no second one appears.
    if (!keeper) {
      GameObject& k = GameObject::Create("Keeper");
      keeper = &AddProbe(k, journal);
      engine::DontDestroyOnLoad(&k);
    }
  });
  std::vector<std::pair<std::string, std::string>> changes;
  SceneManager::activeSceneChanged().Add([&](const engine::Scene* prev, const engine::Scene* next) {
    // The previous scene may be null and is then recorded as an empty name.
    changes.emplace_back(prev ? prev->name() : "", next->name());
  });

  SceneManager::LoadSceneImmediate(1);
  rt.AdvanceFrames(1, kFrame);
  // Held as a Ref rather than a pointer, so that the test can ask after the reload whether this
  // particular object died, even though another "Level" has replaced it.
  Ref<GameObject> level = SceneManager::GetActiveScene()->Find("Level");
  ASSERT_TRUE(level);

  SceneManager::LoadScene("Game");
  EXPECT_TRUE(level);  // the load happens at the end of the frame
  rt.AdvanceFrames(1, kFrame);
  EXPECT_FALSE(level);
  EXPECT_TRUE(SceneManager::GetActiveScene()->Find("Level"));
  // The keeper lives on but no longer belongs to the active scene, so a search there doesn't find
  // it. Its single Awake shows that it was kept and not rebuilt.
  EXPECT_EQ(SceneManager::GetActiveScene()->Find("Keeper"), nullptr);
  ASSERT_TRUE(keeper);
  EXPECT_EQ(keeper->awakes, 1);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"Untitled", "Game"},
                                                                       {"Game", "Game"}}));
  // Only the first "Level" has been destroyed at this point; the one built by the reload is still
  // alive.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "Level.OnDestroy"), 1);
}

TEST(Scene, FramesSinceALoadCountFromTheFrameThatLoadedIt) {
  Runtime rt;
  SceneManager::Register(1, "Game", [](engine::Scene&) { GameObject::Create("Level"); });
  SceneManager::LoadSceneImmediate(1);
  rt.AdvanceFrames(5, kFrame);
  EXPECT_EQ(engine::Time::FramesSinceLevelLoad(), 5);
  SceneManager::LoadScene("Game");
  rt.AdvanceFrames(1, kFrame);  // loads at its end
  EXPECT_EQ(engine::Time::FramesSinceLevelLoad(), 0);
  rt.AdvanceFrames(1, kFrame);  // the scene's first frame
  EXPECT_EQ(engine::Time::FramesSinceLevelLoad(), 1);
  rt.AdvanceFrames(3, kFrame);
  EXPECT_EQ(engine::Time::FramesSinceLevelLoad(), 4);
}

TEST(Scene, AnAsynchronousLoadWaitsUntilActivationIsAllowed) {
  Runtime rt;
  SceneManager::Register(0, "Loading", [](engine::Scene&) { GameObject::Create("Splash"); });
  SceneManager::Register(1, "Game", [](engine::Scene&) { GameObject::Create("Level"); });
  SceneManager::LoadSceneImmediate(0);
  auto op = SceneManager::LoadSceneAsync(1);
  ASSERT_TRUE(op);
  // Set before any frame runs, so the load can't activate first. It then stays at 0.9 with the old
  // scene active for as many frames as pass, and finishes within one frame once the flag is set
  // again.
  op->allowSceneActivation = false;
  rt.AdvanceFrames(5, kFrame);
  EXPECT_FALSE(op->isDone);
  EXPECT_FLOAT_EQ(op->progress, 0.9f);
  EXPECT_EQ(SceneManager::GetActiveScene()->name(), "Loading");
  op->allowSceneActivation = true;
  rt.AdvanceFrames(1, kFrame);
  EXPECT_TRUE(op->isDone);
  EXPECT_EQ(SceneManager::GetActiveScene()->name(), "Game");
}

TEST(Scene, LoadingAnUnknownSceneIsRefusedWithALogLine) {
  Runtime rt;
  // Must exist before the load calls, since it has to catch the lines they log.
  testsupport::LogCapture log;
  // The index, the name and the asynchronous form each report failure in their return value:
  // false, false and a null operation. None of the three scenes is registered by a test here.
  EXPECT_FALSE(SceneManager::LoadScene(7));
  EXPECT_FALSE(SceneManager::LoadScene("Nope"));
  EXPECT_EQ(SceneManager::LoadSceneAsync(3), nullptr);
  EXPECT_TRUE(log.Contains("SCENE: no scene"));
}

TEST(Scene, InstantiateCopiesTheTreeRemapsInnerRefsAndWakesTheCopyOnly) {
  std::vector<std::string> journal;  // outlives the runtime, whose shutdown still logs
  Runtime rt;
  engine::GameObjectDef def;
  def.name = "Template";
  def.active = false;
  GameObject& original = GameObject::Create(def);
  GameObject& inner = GameObject::Create("Inner", &original.transform());
  GameObject& outside = GameObject::Create("Outside");
  Watcher& w = original.AddComponent<Watcher>();
  // The first watcher points into the tree that will be copied and the second, added below, points
  // outside it. The two cases are told apart by their order in GetComponents.
  w.other = &inner;
  Probe& op = AddProbe(inner, journal);
  original.SetActive(false);

  Watcher& w2 = original.AddComponent<Watcher>();
  w2.other = &outside;

  GameObject* copy = engine::Instantiate(original, Vec3(1, 2, 3), engine::math::Identity());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name(), "Template (Clone)");
  EXPECT_EQ(copy->transform().position(), Vec3(1, 2, 3));
  auto watchers = copy->GetComponents<Watcher>();
  ASSERT_EQ(watchers.size(), 2u);
  // Looks the child up through the copy's own transform, so the pointer compared below can't be
  // the template's "Inner".
  GameObject* copiedInner = copy->transform().Find("Inner") ? &copy->transform().Find("Inner")->gameObject() : nullptr;
  ASSERT_NE(copiedInner, nullptr);
  EXPECT_EQ(watchers[0]->other.Get(), copiedInner);  // inside the tree: remapped
  EXPECT_EQ(watchers[1]->other.Get(), &outside);     // outside the tree: kept
  EXPECT_EQ(op.awakes, 0);                           // the template never woke
  EXPECT_EQ(copy->activeSelf(), false);              // copies keep the active flag
  // The copy's inner probe wakes through its parent's activation. Until then the copy is as
  // dormant as the template it came from.
  copy->SetActive(true);
  EXPECT_EQ(copiedInner->GetComponent<Probe>()->awakes, 1);
}

TEST(Scene, TransformsComposeAndInvertThroughTheHierarchy) {
  Runtime rt;
  GameObject& a = GameObject::Create("A");
  GameObject& b = GameObject::Create("B", &a.transform());
  a.transform().SetPosition({10, 0, 0});
  a.transform().SetLocalEulerAngles({0, 90, 0});
  a.transform().SetLocalScale({2, 2, 2});
  // Traced through A: (0, 0, 1) scaled by 2 is (0, 0, 2), the 90-degree yaw turns it to (2, 0, 0),
  // and A's position makes it (12, 0, 0). The inverse below undoes the steps in the opposite order
  // and arrives at z = 1 again.
  b.transform().SetLocalPosition({0, 0, 1});

  Vec3 bp = b.transform().position();
  EXPECT_NEAR(bp.x, 12.0f, 1e-4f);  // forward of a 90-degree yaw is +x, scaled by 2
  EXPECT_NEAR(bp.z, 0.0f, 1e-4f);
  Vec3 back = a.transform().InverseTransformPoint(bp);
  EXPECT_NEAR(back.z, 1.0f, 1e-4f);
  EXPECT_NEAR(glm::length(b.transform().forward() - Vec3(1, 0, 0)), 0.0f, 1e-4f);

  // Reparenting with and without keeping the world pose.
  GameObject& c = GameObject::Create("C");
  c.transform().SetPosition({0, 5, 0});
  // Keeping the world pose means the local one must be recomputed: under A, the world point (0, 5,
  // 0) becomes (0, 2.5, -5).
  c.transform().SetParent(&a.transform(), true);
  EXPECT_NEAR(glm::length(c.transform().position() - Vec3(0, 5, 0)), 0.0f, 1e-4f);
  // Here the local pose is kept instead, so the world position jumps to whatever the local one
  // was. For a root the two are equal.
  c.transform().SetParent(nullptr, false);
  EXPECT_NEAR(glm::length(c.transform().position() - c.transform().localPosition()), 0.0f, 1e-6f);
  EXPECT_EQ(a.transform().Find("B"), &b.transform());
  // The search begins with the object itself, so A's own transform is found before B's.
  EXPECT_EQ(a.GetComponentInChildren<engine::Transform>(), &a.transform());
  EXPECT_EQ(b.GetComponentInParent<Watcher>(), nullptr);
}

// World poses are kept between reads; every way of moving a transform or one above it must show
// in the next read, exactly as in a hierarchy that took the same steps without being read.
TEST(Scene, WorldPosesReadAfterAnyMoveAboveMatchAFreshlyBuiltHierarchy) {
  using engine::Quat;
  using engine::Transform;
  // Root, mid and leaf form one line of descent; other is a separate root that mid can be moved
  // under.
  struct Chain {
    Transform *root, *mid, *leaf, *other;
  };
  struct Move {
    const char* what;
    std::function<void(Chain&)> apply;
  };
  const std::vector<Move> moves = {
      {"root local position", [](Chain& c) { c.root->SetLocalPosition({1, 2, 3}); }},
      {"root local rotation", [](Chain& c) { c.root->SetLocalRotation(engine::math::Euler({0, 30, 10})); }},
      {"root local euler angles", [](Chain& c) { c.root->SetLocalEulerAngles({5, 0, 45}); }},
      {"root local scale", [](Chain& c) { c.root->SetLocalScale({2, 1, 0.5f}); }},
      {"mid world position", [](Chain& c) { c.mid->SetPosition({-4, 0, 7}); }},
      {"mid world rotation", [](Chain& c) { c.mid->SetRotation(engine::math::Euler({80, 0, 0})); }},
      {"mid translated", [](Chain& c) { c.mid->Translate({0, 0, 2}); }},
      {"mid rotated", [](Chain& c) { c.mid->Rotate({0, 15, 0}, engine::Space::World); }},
      {"mid looks at a point", [](Chain& c) { c.mid->LookAt({9, 9, 9}); }},
      {"mid moved under the other root", [](Chain& c) { c.mid->SetParent(c.other, false); }},
      {"mid moved under the other root, world pose kept",
       [](Chain& c) { c.mid->SetParent(c.other, true); }},
      {"mid made a root", [](Chain& c) { c.mid->SetParent(nullptr, false); }},
      {"the other root moved after taking mid",
       [](Chain& c) {
         // The read between the two moves renews the leaf's kept pose under its new ancestor, so
         // moving that ancestor has to make it stale a second time.
         c.mid->SetParent(c.other, false);
         (void)c.leaf->position();
         c.other->SetLocalPosition({0, -3, 0});
       }},
      {"leaf's own local pose", [](Chain& c) { c.leaf->SetLocalPosition({0, 1, 0}); }},
  };
  // Builds the same starting poses on each call. The prefix only keeps the names of two
  // hierarchies in one runtime apart.
  auto build = [](const char* prefix) {
    Chain c;
    c.root = &GameObject::Create(std::string(prefix) + "Root").transform();
    c.mid = &GameObject::Create(std::string(prefix) + "Mid", c.root).transform();
    c.leaf = &GameObject::Create(std::string(prefix) + "Leaf", c.mid).transform();
    c.other = &GameObject::Create(std::string(prefix) + "Other").transform();
    c.root->SetLocalPosition({3, 0, 0});
    c.root->SetLocalEulerAngles({0, 90, 0});
    c.mid->SetLocalPosition({0, 1, 2});
    c.mid->SetLocalScale({1.5f, 1.5f, 1.5f});
    c.leaf->SetLocalPosition({0.5f, 0, 1});
    c.leaf->SetLocalEulerAngles({10, 20, 30});
    c.other->SetLocalPosition({-2, 5, 1});
    c.other->SetLocalEulerAngles({0, 0, 60});
    return c;
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    Runtime rt;
    Chain c = build("");
    // Read everything first, so that whatever is kept is now stale.
    for (Transform* t : {c.root, c.mid, c.leaf, c.other}) {
      (void)t->position();
      (void)t->rotation();
      (void)t->localToWorldMatrix();
      (void)t->lossyScale();
    }
    const uint64_t leafVersion = c.leaf->worldVersion();
    m.apply(c);
    // Whichever transform the move touched, it is the leaf or one above it, so the leaf's version
    // must differ afterwards.
    EXPECT_NE(c.leaf->worldVersion(), leafVersion);
    // The same steps without the reads.
    Chain f = build("Fresh");
    m.apply(f);
    auto twin = [&](Transform* t) { return t == c.mid ? f.mid : f.leaf; };
    for (Transform* t : {c.mid, c.leaf}) {
      Transform* u = twin(t);
      // Compared exactly and not within a tolerance: both hierarchies took the same steps, so
      // keeping poses must not change even the last bit of the result.
      EXPECT_EQ(t->position(), u->position());
      EXPECT_EQ(t->rotation(), u->rotation());
      EXPECT_EQ(t->localToWorldMatrix(), u->localToWorldMatrix());
      EXPECT_EQ(t->lossyScale(), u->lossyScale());
    }
  }
}

// The physics world skips a collider's chain while its version holds, so a version may change
// more often than needed but must hold through anything that leaves the world pose alone.
TEST(Scene, AWorldVersionHoldsThroughEverythingThatLeavesTheWorldPoseAlone) {
  using engine::Transform;
  struct Case {
    const char* what;
    std::function<void(Transform& root, Transform& mid, Transform& leaf, Transform& other)> apply;
  };
  const std::vector<Case> cases = {
      {"reads of every pose",
       [](Transform& root, Transform& mid, Transform& leaf, Transform&) {
         for (Transform* t : {&root, &mid, &leaf}) {
           (void)t->position();
           (void)t->rotation();
           (void)t->localToWorldMatrix();
           (void)t->lossyScale();
         }
       }},
      {"another root moved", [](Transform&, Transform&, Transform&, Transform& other) {
         other.SetLocalPosition({4, 4, 4});
       }},
      {"a child of mid moved", [](Transform&, Transform&, Transform& leaf, Transform&) {
         // The version under test is mid's. What happens below mid can't alter its world pose and
         // so must not alter its version.
         leaf.SetLocalScale({3, 3, 3});
       }},
      {"a new child under mid, then moved",
       [](Transform&, Transform& mid, Transform&, Transform&) {
         Transform& kid = GameObject::Create("Kid", &mid).transform();
         kid.SetLocalPosition({1, 0, 0});
       }},
      {"the other root taken under mid", [](Transform&, Transform& mid, Transform&, Transform& other) {
         other.SetParent(&mid);
       }},
      {"mid's children reordered", [](Transform&, Transform& mid, Transform& leaf, Transform&) {
         // A second child is needed, because with the leaf alone moving it to the end would
         // reorder nothing.
         GameObject::Create("Second", &mid);
         leaf.SetAsLastSibling();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runtime rt;
    Transform& root = GameObject::Create("Root").transform();
    Transform& mid = GameObject::Create("Mid", &root).transform();
    Transform& leaf = GameObject::Create("Leaf", &mid).transform();
    Transform& other = GameObject::Create("Other").transform();
    root.SetLocalPosition({1, 2, 3});
    mid.SetLocalEulerAngles({0, 45, 0});
    // Read first while nothing is kept: the version must still hear about moves above.
    const uint64_t version = mid.worldVersion();
    c.apply(root, mid, leaf, other);
    EXPECT_EQ(mid.worldVersion(), version);
    // The counter-check: a version that never changed would pass the line above, so a real move of
    // the root, z from 3 to 4, must change it.
    root.SetLocalPosition({1, 2, 4});
    EXPECT_NE(mid.worldVersion(), version);
  }
}

TEST(Scene, EulerAnglesRoundTripInDegrees) {
  const Vec3 cases[] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, 20, 30}, {80, 170, 350}};
  for (const Vec3& e : cases) {
    Vec3 back = engine::math::ToEuler(engine::math::Euler(e));
    engine::Quat q1 = engine::math::Euler(e), q2 = engine::math::Euler(back);
    // Compares rotations and not the angles themselves, because different angle triples can
    // describe the same rotation, such as 350 and -10 degrees about one axis.
    EXPECT_LT(engine::math::Angle(q1, q2), 0.01f) << e.x << "," << e.y << "," << e.z;
  }
  // z, then x, then y.
  Vec3 f = engine::math::Euler(90, 90, 0) * Vec3(0, 0, 1);
  // The pitch about x turns forward to (0, -1, 0), and the yaw leaves it there because it lies on
  // the y axis. With y applied first the result would be (1, 0, 0), so this input tells the orders
  // apart.
  EXPECT_NEAR(glm::length(f - Vec3(0, -1, 0)), 0.0f, 1e-5f);
}

TEST(Scene, LayersAreKnownByName) {
  EXPECT_EQ(engine::Layers::NameToLayer("UI"), 5);
  EXPECT_EQ(engine::Layers::NameToLayer("Default"), 0);
  // The exact numbers of these layers are left open. Being above 5 also rules out -1, the answer
  // for an unknown name.
  EXPECT_GT(engine::Layers::NameToLayer("Floor"), 5);
  EXPECT_GT(engine::Layers::NameToLayer("Interactables"), 5);
  EXPECT_GT(engine::Layers::NameToLayer("Player"), 5);
  EXPECT_EQ(engine::Layers::NameToLayer("Nope"), -1);
  // One bit per layer, at the position of its number: 1 + 32 = 33.
  EXPECT_EQ(engine::Layers::GetMask({"Default", "UI"}), (1u << 0) | (1u << 5));
}

TEST(Scene, ApplicationPauseAndQuitReachEveryAwakeComponent) {
  Runtime rt;
  struct Listener : engine::ComponentT<Listener> {
    std::vector<std::string> seen;
    void OnApplicationPause(bool p) override { seen.push_back(p ? "pause" : "resume"); }
    void OnApplicationQuit() override { seen.push_back("quit"); }
  };
  Listener& l = GameObject::Create("L").AddComponent<Listener>();
  std::vector<bool> systemSaw;
  // The system reads the flag while the phase runs, so the runtime must have updated it before
  // calling systems: true on pause, false on resume. Quitting adds no third entry.
  rt.AddSystem(engine::SystemPhase::ApplicationPause, 0,
               [&] { systemSaw.push_back(rt.applicationPaused()); });
  rt.ApplicationPause(true);
  rt.ApplicationPause(false);
  rt.ApplicationQuit();
  EXPECT_EQ(l.seen, (std::vector<std::string>{"pause", "resume", "quit"}));
  EXPECT_EQ(systemSaw, (std::vector<bool>{true, false}));
  EXPECT_TRUE(rt.quitRequested());
}

TEST(Scene, ShuttingDownTheRuntimeDestroysEveryObject) {
  // Taken as a baseline before the runtime exists, so the test doesn't depend on the count being
  // zero.
  size_t before = engine::LiveObjectCount();
  {
    std::vector<std::string> journal;
    Runtime rt;
    AddProbe(GameObject::Create("A"), journal);
    // Kept-alive objects survive scene loads but not the runtime: leaving the inner scope must
    // destroy this one as well as "A".
    engine::DontDestroyOnLoad(&GameObject::Create("Kept"));
  }
  EXPECT_EQ(engine::LiveObjectCount(), before);
}
