// Routines: C++20 coroutines run by the engine's frame loop.
//
//   engine::Routine Blink(Light* light) {
//     while (true) {
//       light->Toggle();
//       co_await engine::WaitSeconds(0.5f);
//     }
//   }
//   handle = component->StartRoutine(Blink(this));
//
// A routine runs at once until its first wait. It belongs to the component that started it and
// stops (its frame is destroyed, never resumed) when that component is destroyed or its object
// is deactivated, or through StopRoutine. Disabling the component alone does not stop it.
// Waits resume at fixed points of the frame (see the Lifecycle section of scene.h):
//   NextFrame, WaitSeconds, WaitRealSeconds, WaitUntil, WaitWhile  -> after Update
//   WaitFixedStep                                                  -> after the next fixed step
//   WaitEndOfFrame                                                 -> at the end of the frame
// WaitSeconds counts scaled time (stands still at time scale 0); WaitRealSeconds real time.
// co_await another Routine to run it to completion as a sub-routine.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "engine/object/object.h"

namespace engine {

class Component;
class RoutineScheduler;

struct RoutineHandle {
  uint64_t id = 0;
  bool IsValid() const { return id != 0; }
  // True while the routine exists (running or waiting).
  bool IsRunning() const;
  friend bool operator==(const RoutineHandle&, const RoutineHandle&) = default;
};

enum class WaitKind : uint8_t { None, NextFrame, ScaledSeconds, RealSeconds, Until, FixedStep, EndOfFrame, Child };

struct WaitRequest {
  WaitKind kind = WaitKind::None;
  double seconds = 0;
  std::function<bool()> until;  // resume when it returns true
};

class Routine {
 public:
  struct promise_type {
    WaitRequest wait;
    std::coroutine_handle<> continuation;  // parent routine awaiting this one
    std::coroutine_handle<promise_type> child;
    std::exception_ptr error;

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }
  Handle Release() { return std::exchange(handle_, {}); }

  // Awaiting a routine runs it as a child: the parent resumes when the child has finished.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  void await_suspend(std::coroutine_handle<promise_type> parent);
  void await_resume() const noexcept {}

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

namespace detail {
struct WaitAwaiter {
  WaitRequest request;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h) {
    h.promise().wait = std::move(request);
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

inline detail::WaitAwaiter NextFrame() { return {{WaitKind::NextFrame, 0, {}}}; }
inline detail::WaitAwaiter WaitSeconds(double s) { return {{WaitKind::ScaledSeconds, s, {}}}; }
inline detail::WaitAwaiter WaitRealSeconds(double s) { return {{WaitKind::RealSeconds, s, {}}}; }
inline detail::WaitAwaiter WaitUntil(std::function<bool()> pred) {
  return {{WaitKind::Until, 0, std::move(pred)}};
}
inline detail::WaitAwaiter WaitWhile(std::function<bool()> pred) {
  return {{WaitKind::Until, 0, [p = std::move(pred)] { return !p(); }}};
}
inline detail::WaitAwaiter WaitFixedStep() { return {{WaitKind::FixedStep, 0, {}}}; }
inline detail::WaitAwaiter WaitEndOfFrame() { return {{WaitKind::EndOfFrame, 0, {}}}; }

// Resume points, driven by the runtime.
enum class RoutinePoint : uint8_t { AfterUpdate, AfterFixedStep, EndOfFrame };

class RoutineScheduler {
 public:
  RoutineScheduler();
  ~RoutineScheduler();
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;

  // owner may be null for a routine that belongs to no component (it then runs until done or
  // stopped).
  RoutineHandle Start(Routine routine, Component* owner);
  void Stop(const RoutineHandle& handle);
  void StopAllOf(ObjectId owner);
  // Stops every routine whose owner is gone or whose owner's object is inactive.
  void StopOrphans();
  void Resume(RoutinePoint point);
  bool IsRunning(const RoutineHandle& handle) const;
  size_t Count() const;

  static RoutineScheduler* Current();
  static void Install(RoutineScheduler* scheduler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
