// The runtime: one per process (one per test), it owns the clock, the scenes and the routine
// scheduler, and runs frames in the order written down in engine/scene/scene.h.
//
//   engine::Runtime runtime({.time = {.fixedDeltaTime = 0.02f}});
//   engine::SceneManager::Register(0, "Main", BuildMain);
//   engine::SceneManager::LoadSceneImmediate(0);
//   runtime.AdvanceFrames(60, 1.0 / 60.0);  // deterministic: exactly 60 frames of 1/60 s
//
// Modules that are not components (tweens, physics, rendering) hook into the frame as systems.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/routine/routine.h"
#include "engine/time/time.h"

namespace engine {

struct RuntimeDef {
  TimeDef time;
};

// Where a system runs within a frame; see the Lifecycle section of scene.h.
enum class SystemPhase : uint8_t {
  FixedUpdate,  // after the components' FixedUpdate, once per fixed step
  Update,       // after the components' Update and the routines
  LateUpdate,   // after the components' LateUpdate
  Render,       // after all updates
  EndOfFrame,   // after end-of-frame routines and deferred destroys
  SceneLoaded,  // after a scene was loaded (before its first frame)
  ApplicationPause,  // after components heard of a pause or resume; read applicationPaused()
  Shutdown,     // once, when the runtime is destroyed, before the scenes are torn down
  Teardown,     // once, after the scenes are torn down (worlds that components used go here)
};

struct SystemId {
  uint64_t id = 0;
};

class Runtime {
 public:
  explicit Runtime(const RuntimeDef& def = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The live runtime; asserts when there is none.
  static Runtime& Current();
  static bool Exists();

  // Runs one frame with `realDelta` seconds of real time since the previous one.
  void Frame(double realDelta);
  // Deterministic clock: exactly `frames` frames of `delta` seconds each.
  void AdvanceFrames(int frames, double delta);
  // Runs frames of `delta` until `seconds` of real time have passed.
  void AdvanceSeconds(double seconds, double delta = 1.0 / 60.0);

  void ApplicationPause(bool paused);
  bool applicationPaused() const { return applicationPaused_; }
  void ApplicationQuit();
  bool quitRequested() const { return quitRequested_; }
  void RequestQuit() { quitRequested_ = true; }

  // Systems with a lower order run first within a phase.
  SystemId AddSystem(SystemPhase phase, int order, std::function<void()> fn);
  void RemoveSystem(SystemId id);

  TimeState& time() { return time_; }
  RoutineScheduler& routines() { return routines_; }
  // True while components are being walked (destruction is then deferred to the walk's end).
  bool IsWalking() const { return walkDepth_ > 0; }

 private:
  friend struct LifecycleAccess;
  void RunSystems(SystemPhase phase);
  void RunStarts();

  TimeState time_;
  RoutineScheduler routines_;
  struct Systems;
  std::unique_ptr<Systems> systems_;
  int walkDepth_ = 0;
  bool quitRequested_ = false;
  bool applicationPaused_ = false;
};

}  // namespace engine
