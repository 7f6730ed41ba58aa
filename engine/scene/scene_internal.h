// Internals of the object model shared by scene.cpp and runtime.cpp.
#pragma once

#include <memory>
#include <vector>

#include "engine/scene/scene.h"

namespace engine {

enum class WalkPhase { FixedUpdate, Update, LateUpdate };

struct LifecycleAccess {
  // Creation batches hold Awake back until the batch closes (scene builds, Instantiate).
  static void BeginBatch();
  static void EndBatch(Component* createdFirst = nullptr);

  static void RunPendingStarts();
  static void Walk(WalkPhase phase);
  static void ProcessDeferredDestroys();
  static void ProcessSceneLoads();
  static void DeliverPause(bool paused);
  static void DeliverQuit();

  // Called by the runtime.
  static void StartUp();
  static void ShutDown();
  // Frees what was destroyed during a walk, once no walk runs.
  static void Compact();
};

}  // namespace engine
