/*
 * Ties the clock, the routine scheduler, the component lifecycle and the registered systems into
 * one frame sequence. The constructor publishes the clock and scheduler globally before the
 * lifecycle starts, and the destructor withdraws them after it has shut down. Frame runs the fixed
 * steps, then the update phases, and leaves destruction and scene changes to the end. Systems are
 * kept in one list for all phases, which may be changed while it is being run.
 */
#include "engine/runtime/runtime.h"

#include <algorithm>
#include <vector>

#include "engine/base/base.h"
#include "engine/scene/scene.h"
#include "engine/scene/scene_internal.h"

namespace engine {

namespace {
Runtime* g_runtime = nullptr;
}

struct Runtime::Systems {
  struct Entry {
    uint64_t id;
    SystemPhase phase;
    int order;
    std::function<void()> fn;
    bool removed = false;
  };
  std::vector<Entry> list;  // sorted by (phase, order, id)
  uint64_t nextId = 0;
  int running = 0;
  bool changed = false;  // appended or removed under a run: tidy up when it is over
};

Runtime::Runtime(const RuntimeDef& def) : time_(def.time), systems_(std::make_unique<Systems>()) {
  TT_ASSERT(!g_runtime, "only one runtime may exist at a time");
  g_runtime = this;
  Time::Install(&time_);
  RoutineScheduler::Install(&routines_);
  LifecycleAccess::StartUp();
}

Runtime::~Runtime() {
  RunSystems(SystemPhase::Shutdown);
  LifecycleAccess::ShutDown();
  RunSystems(SystemPhase::Teardown);
  // Frees the system callbacks, and whatever they captured, while the clock, scheduler and runtime
  // can still be reached globally.
  systems_->list.clear();
  RoutineScheduler::Install(nullptr);
  Time::Install(nullptr);
  g_runtime = nullptr;
}

Runtime& Runtime::Current() {
  TT_ASSERT(g_runtime, "no runtime");
  return *g_runtime;
}

bool Runtime::Exists() { return g_runtime != nullptr; }

SystemId Runtime::AddSystem(SystemPhase phase, int order, std::function<void()> fn) {
  Systems& s = *systems_;
  Systems::Entry e{++s.nextId, phase, order, std::move(fn)};
  auto pos = std::upper_bound(s.list.begin(), s.list.end(), e, [](const auto& a, const auto& b) {
    return std::tie(a.phase, a.order, a.id) < std::tie(b.phase, b.order, b.id);
  });
  if (s.running > 0) {
    // Never reallocate under a running walk: append and sort once it is over.
    s.list.push_back(std::move(e));
    s.changed = true;
  } else {
    s.list.insert(pos, std::move(e));
  }
  // The id stays valid however the list is sorted, since RemoveSystem searches by id and not by
  // position.
  return {s.nextId};
}

void Runtime::RemoveSystem(SystemId id) {
  for (auto& e : systems_->list)
    if (e.id == id.id) e.removed = true;
  // Outside a run the entry stays in the list, marked, until the next RunSystems of any phase
  // ends.
  systems_->changed = true;
}

void Runtime::RunSystems(SystemPhase phase) {
  Systems& s = *systems_;
  ++s.running;
  // Systems added during the run lie beyond n and are not called by it. Indexing is needed because
  // an append may move the elements.
  const size_t n = s.list.size();
  for (size_t i = 0; i < n; ++i) {
    if (s.list[i].phase != phase || s.list[i].removed) continue;
    auto fn = s.list[i].fn;  // the list may grow while fn runs
    fn();
  }
  // Runs can nest when a system triggers another phase. Only the outermost one tidies up, as
  // erasing or sorting earlier would shift the indices of the outer loops.
  if (--s.running == 0 && s.changed) {
    s.changed = false;
    std::erase_if(s.list, [](const Systems::Entry& e) { return e.removed; });
    std::stable_sort(s.list.begin(), s.list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.phase, a.order, a.id) < std::tie(b.phase, b.order, b.id);
    });
  }
}

void Runtime::RunStarts() { LifecycleAccess::RunPendingStarts(); }

void Runtime::Frame(double realDelta) {
  const int steps = time_.BeginFrame(realDelta);
  for (int i = 0; i < steps; ++i) {
    time_.BeginFixedStep();
    // Repeated before every walk, so that starts left pending by the previous stage run before the
    // next one.
    RunStarts();
    // Covers the component walk alone: IsWalking() is false again when the systems and routines
    // below run, unless Frame itself was called from within a walk.
    ++walkDepth_;
    LifecycleAccess::Walk(WalkPhase::FixedUpdate);
    --walkDepth_;
    RunSystems(SystemPhase::FixedUpdate);
    routines_.Resume(RoutinePoint::AfterFixedStep);
    time_.EndFixedStep();
  }
  RunStarts();
  ++walkDepth_;
  LifecycleAccess::Walk(WalkPhase::Update);
  --walkDepth_;
  routines_.Resume(RoutinePoint::AfterUpdate);
  RunSystems(SystemPhase::Update);

  RunStarts();
  ++walkDepth_;
  LifecycleAccess::Walk(WalkPhase::LateUpdate);
  --walkDepth_;
  RunSystems(SystemPhase::LateUpdate);

  RunSystems(SystemPhase::Render);

  routines_.Resume(RoutinePoint::EndOfFrame);
  LifecycleAccess::ProcessDeferredDestroys();
  const Scene* before = SceneManager::GetActiveScene();
  LifecycleAccess::ProcessSceneLoads();
  if (SceneManager::GetActiveScene() != before) RunSystems(SystemPhase::SceneLoaded);
  RunSystems(SystemPhase::EndOfFrame);
}

void Runtime::AdvanceFrames(int frames, double delta) {
  for (int i = 0; i < frames && !quitRequested_; ++i) Frame(delta);
}

void Runtime::AdvanceSeconds(double seconds, double delta) {
  TT_ASSERT(delta > 0, "AdvanceSeconds needs a positive frame delta");
  // The 1e-9 keeps rounding from adding a frame: from 0 with seconds = 1, a clock at 0.9999999999
  // ends the loop.
  const double end = time_.realtimeSinceStartup() + seconds - 1e-9;
  while (time_.realtimeSinceStartup() < end && !quitRequested_) Frame(delta);
}

void Runtime::ApplicationPause(bool paused) {
  // Set first, so components and systems told of the change already read the new value.
  applicationPaused_ = paused;
  LifecycleAccess::DeliverPause(paused);
  RunSystems(SystemPhase::ApplicationPause);
}

void Runtime::ApplicationQuit() {
  LifecycleAccess::DeliverQuit();
  // Set after delivery. It ends the Advance loops between frames, while a direct call to Frame
  // still runs.
  quitRequested_ = true;
}

}  // namespace engine
