/*
 * Drives coroutines as entries, one per started routine, each holding a stack of frames whose last
 * element is the one to resume. Start takes over the root frame and runs it to its first wait.
 * Resume then visits the waiting entries at each frame point, kills those whose owner no longer
 * qualifies and steps those whose wait is satisfied. Stopping an entry that is executing only
 * marks it, and dead entries are erased once no Start or Resume is on the call stack, so nested
 * calls can't invalidate an entry in use.
 */
#include "engine/routine/routine.h"

#include <algorithm>
#include <vector>

#include "engine/base/base.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"

namespace engine {

namespace {
RoutineScheduler* g_scheduler = nullptr;
}

// Returning void gives control back to the resume() call in Step, which reads this request and
// pushes the child. The handle is only lent: the awaited Routine still owns the child frame.
void Routine::await_suspend(std::coroutine_handle<promise_type> parent) {
  parent.promise().wait = {WaitKind::Child, 0, {}};
  parent.promise().child = handle_;
}

bool RoutineHandle::IsRunning() const {
  return g_scheduler && g_scheduler->IsRunning(*this);
}

struct RoutineScheduler::Impl {
  struct Entry {
    uint64_t id = 0;
    ObjectId owner;
    Component* ownerComponent = nullptr;  // valid while FindObject(owner) finds it
    bool hasOwner = false;
    Routine::Handle root;
    std::vector<Routine::Handle> stack;  // root first, the running leaf last
    WaitRequest wait;
    double deadline = 0;
    int64_t suspendFrame = 0;
    int64_t suspendFixedStep = 0;
    bool running = false;
    bool dead = false;
  };

  std::vector<std::unique_ptr<Entry>> entries;
  uint64_t nextId = 0;
  int64_t fixedSteps = 0;
  int resumeDepth = 0;

  Entry* Find(uint64_t id) {
    for (auto& e : entries)
      if (e->id == id && !e->dead) return e.get();
    return nullptr;
  }

  // A routine can stop itself from its own code. Destroying a coroutine that is not suspended is
  // undefined behaviour, so a running entry is only marked here and Step frees it after resume()
  // returns.
  void Kill(Entry& e) {
    if (e.dead) return;
    e.dead = true;
    if (!e.running) DestroyFrames(e);
  }

  static void DestroyFrames(Entry& e) {
    // Children live in their parents' frames; destroying the root frees them all.
    if (e.root) e.root.destroy();
    e.root = {};
    e.stack.clear();
  }

  bool OwnerOk(const Entry& e) const {
    if (!e.hasOwner) return true;
    // Checked every frame for every waiting routine: the owner is the object the id still finds.
    Object* found = FindObject(e.owner);
    // This comparison must come before any use of the pointer, which dangles once the component is
    // gone.
    if (!found || found != static_cast<Object*>(e.ownerComponent)) return false;
    Component* c = e.ownerComponent;
    return !c->IsDestroying() && c->HasGameObject() && c->gameObject().activeInHierarchy();
  }

  // Runs the routine until its next wait or its end.
  void Step(Entry& e) {
    e.running = true;
    while (!e.dead && !e.stack.empty()) {
      Routine::Handle h = e.stack.back();
      // With the old request cleared, a coroutine that suspends without setting a new one counts
      // as None and resumes at the next AfterUpdate.
      h.promise().wait = {};
      h.resume();
      if (h.promise().error) {
        try {
          std::rethrow_exception(h.promise().error);
        } catch (const std::exception& ex) {
          Log(std::string("ROUTINE: a routine failed: ") + ex.what());
        } catch (...) {
          Log("ROUTINE: a routine failed");
        }
        // An exception ends the whole stack: one thrown in a child is logged here and does not
        // reach the parent that awaits it.
        e.dead = true;
        break;
      }
      if (h.done()) {
        e.stack.pop_back();
        continue;  // resume the parent at once
      }
      WaitRequest& w = h.promise().wait;
      if (w.kind == WaitKind::Child) {
        Routine::Handle child = h.promise().child;
        h.promise().child = {};
        // An empty or finished child is not pushed, so the next turn of the loop just resumes the
        // parent.
        if (child && !child.done()) e.stack.push_back(child);
        continue;
      }
      e.wait = std::move(w);
      TimeState* t = Time::Current();
      if (e.wait.kind == WaitKind::ScaledSeconds) e.deadline = (t ? t->time() : 0) + e.wait.seconds;
      if (e.wait.kind == WaitKind::RealSeconds)
        e.deadline = (t ? t->realtimeSinceStartup() : 0) + e.wait.seconds;
      e.suspendFrame = t ? t->frameCount() : 0;
      e.suspendFixedStep = fixedSteps;
      break;
    }
    e.running = false;
    if (e.stack.empty()) e.dead = true;
    if (e.dead) DestroyFrames(e);
  }

  bool Ready(Entry& e, RoutinePoint point) {
    TimeState* t = Time::Current();
    const int64_t frame = t ? t->frameCount() : 0;
    switch (e.wait.kind) {
      case WaitKind::NextFrame:
        return point == RoutinePoint::AfterUpdate && frame > e.suspendFrame;
      // The frame test makes even a wait of 0 seconds last until a later frame. WaitSeconds(0.5)
      // at time 2.0 sets the deadline to 2.5, and a clock at 2.4999999995 already passes because
      // 1e-9 absorbs rounding.
      case WaitKind::ScaledSeconds:
        return point == RoutinePoint::AfterUpdate && frame > e.suspendFrame &&
               (t ? t->time() : 0) + 1e-9 >= e.deadline;
      case WaitKind::RealSeconds:
        return point == RoutinePoint::AfterUpdate && frame > e.suspendFrame &&
               (t ? t->realtimeSinceStartup() : 0) + 1e-9 >= e.deadline;
      // There is no frame test here, so a wait begun during Update can end in the same frame. An
      // empty predicate counts as true.
      case WaitKind::Until:
        return point == RoutinePoint::AfterUpdate && (!e.wait.until || e.wait.until());
      // Resume raises fixedSteps before asking. A routine suspended at count 7 continues at 8, and
      // if it waits again in that pass it records 8 and needs 9.
      case WaitKind::FixedStep:
        return point == RoutinePoint::AfterFixedStep && fixedSteps > e.suspendFixedStep;
      case WaitKind::EndOfFrame:
        return point == RoutinePoint::EndOfFrame;
      case WaitKind::None:
      case WaitKind::Child:
        return point == RoutinePoint::AfterUpdate;
    }
    return false;
  }

  void Compact() {
    if (resumeDepth > 0) return;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::unique_ptr<Entry>& e) { return e->dead && !e->running; }),
                  entries.end());
  }
};

RoutineScheduler::RoutineScheduler() : impl_(std::make_unique<Impl>()) {}

RoutineScheduler::~RoutineScheduler() {
  for (auto& e : impl_->entries) Impl::DestroyFrames(*e);
  // Another scheduler installed in the meantime stays installed.
  if (g_scheduler == this) g_scheduler = nullptr;
}

RoutineScheduler* RoutineScheduler::Current() { return g_scheduler; }
void RoutineScheduler::Install(RoutineScheduler* scheduler) { g_scheduler = scheduler; }

RoutineHandle RoutineScheduler::Start(Routine routine, Component* owner) {
  if (!routine) return {};
  auto e = std::make_unique<Impl::Entry>();
  e->id = ++impl_->nextId;
  if (owner) {
    e->owner = owner->Id();
    e->ownerComponent = owner;
    e->hasOwner = true;
  }
  e->root = routine.Release();
  e->stack.push_back(e->root);
  Impl::Entry* raw = e.get();
  impl_->entries.push_back(std::move(e));
  // Copied out before stepping, since Compact frees the entry at once when the routine ends
  // without waiting.
  RoutineHandle handle{raw->id};
  ++impl_->resumeDepth;  // keep `raw` from being compacted away while it runs
  impl_->Step(*raw);
  --impl_->resumeDepth;
  impl_->Compact();
  return handle;
}

void RoutineScheduler::Stop(const RoutineHandle& handle) {
  if (Impl::Entry* e = impl_->Find(handle.id)) impl_->Kill(*e);
  impl_->Compact();
}

void RoutineScheduler::StopAllOf(ObjectId owner) {
  for (auto& e : impl_->entries)
    if (e->hasOwner && e->owner == owner) impl_->Kill(*e);
  impl_->Compact();
}

void RoutineScheduler::StopOrphans() {
  for (auto& e : impl_->entries)
    if (!e->dead && !impl_->OwnerOk(*e)) impl_->Kill(*e);
  impl_->Compact();
}

void RoutineScheduler::Resume(RoutinePoint point) {
  if (point == RoutinePoint::AfterFixedStep) ++impl_->fixedSteps;
  ++impl_->resumeDepth;
  // The count is taken up front, so routines started during this pass are not visited by it.
  // Entries sit behind unique_ptr, so the reference below survives growth of the vector.
  const size_t n = impl_->entries.size();
  for (size_t i = 0; i < n && i < impl_->entries.size(); ++i) {
    Impl::Entry& e = *impl_->entries[i];
    // A running entry shows up here when its own code leads to a nested Resume; resuming a
    // coroutine that is not suspended is undefined.
    if (e.dead || e.running) continue;
    if (!impl_->OwnerOk(e)) {
      impl_->Kill(e);
      continue;
    }
    if (impl_->Ready(e, point)) impl_->Step(e);
  }
  --impl_->resumeDepth;
  impl_->Compact();
}

bool RoutineScheduler::IsRunning(const RoutineHandle& handle) const {
  return handle.IsValid() && impl_->Find(handle.id) != nullptr;
}

size_t RoutineScheduler::Count() const {
  size_t n = 0;
  for (auto& e : impl_->entries)
    if (!e->dead) ++n;
  return n;
}

}  // namespace engine
