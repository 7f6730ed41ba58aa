// Stage decoration: curved lines laid out by a chain of points (cables, trails, marked paths),
// drawn live or baked once into a static mesh, and the spawner that places decoration only when
// the player's hand comes near.
//
// [SECTION] Index
//   Curved lines ..... CurvedLinePoint, CurvedLineRenderer
//   Spawner .......... DynamicPoint, DynamicObjectGroup, DynamicObjectsEditor
//   Set-up ........... RegisterLineComponents
//
// A curved line in a stage template (tools/gen_stages.py writes them):
//   {"name": "Cable", "components": [
//      {"type": "LineRenderer", "fields": {"startColor": [...], "endColor": [...]}},
//      {"type": "MeshFilter"}, {"type": "MeshRenderer", "fields": {"castShadows": false}},
//      {"type": "CurvedLineRenderer", "fields": {"bakeOnStart": true, "lineWidth": 0.12,
//         "lineRenderer": {"ref": "."}, "outputMeshFilter": {"ref": "."},
//         "outputMeshRenderer": {"ref": "."}, "linePoints": [{"ref": "P0"}, ...]}}],
//    "children": [{"name": "P0", "position": [...], "components": [{"type": "CurvedLinePoint"}]}]}
// Decoration has no collider: the hands never touch it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/render.h"
#include "engine/routine/routine.h"
#include "engine/scene/scene.h"
#include "tween/tween.h"

namespace tiptoe {

// [SECTION] Curved lines
// One point of a chain. The marker fields are for level tools; the game never draws them.
class CurvedLinePoint : public engine::ComponentT<CurvedLinePoint> {
 public:
  bool showGizmo = true;
  float gizmoSize = 0.1f;
  engine::Color gizmoColor{1, 0, 0, 0.5f};
  void VisitFields(engine::FieldVisitor& v) override;
};

// Live (the line renderer draws the smoothed chain, recomputed when a point moved if
// realtimeMode) -> baked (a static mesh drawn instead; the line renderer and this component
// disabled) -> hidden (faded out, object inactive). The runtime bake happens at most once.
class CurvedLineRenderer : public engine::ComponentT<CurvedLineRenderer> {
 public:
  // The texture's scroll per second of AnimateLine, in texture widths.
  static constexpr float kScrollSpeed = 3.0f;
  static constexpr float kHideSeconds = 0.35f;
  // GetLineReady's faint tint of the baked mesh: 8-bit alpha 20.
  static constexpr float kReadyAlpha = 20.0f / 255.0f;

  float lineSegmentSize = 0.15f;
  float lineWidth = 0.1f;
  bool showGizmos = true;
  float gizmoSize = 0.1f;
  engine::Color gizmoColor{1, 0, 0, 0.5f};
  bool realtimeMode = false;
  // Bakes once when the stage starts: decoration that never moves costs nothing per frame.
  bool bakeOnStart = false;
  engine::Ref<engine::LineRenderer> lineRenderer;
  engine::Ref<engine::MeshFilter> outputMeshFilter;
  engine::Ref<engine::MeshRenderer> outputMeshRenderer;
  // The chain in order. Empty: the points among this object's children, in order.
  std::vector<engine::Ref<CurvedLinePoint>> linePoints;

  std::vector<engine::Vec3> linePositions;
  std::vector<engine::Vec3> relativeLinePositions;
  std::vector<engine::Vec3> relativeLinePositionsOld;
  bool meshBaked = false;

  // GetPoints, then SetPointsToLine.
  void CalculateLine();
  // linePositions = the world positions of the chain (a point that is gone is skipped).
  void GetPoints();
  // Recomputes the drawn line when a point moved since the last recomputation.
  void SetPointsToLine();
  // Shows the line, makes the baked mesh faint, bakes once.
  void GetLineReady();
  // Bakes once, with the main camera, two frames from now.
  void BakeMeshRuntime();
  // Starts the bake with `mainCam` (null: the main camera when the bake happens).
  void BakeMesh(engine::Camera* mainCam);
  // The current line as `camera` sees it, in the line renderer's space, into the output mesh.
  void BakeMeshNow(const engine::Camera& camera);
  // Fades the baked mesh out, then deactivates the object.
  void HideLines();
  // Scrolls the line's texture.
  void AnimateLine();

  // How many times the drawn line was recomputed.
  int lineRecomputations() const { return lineRecomputations_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  engine::Routine BakeRoutine(engine::Ref<engine::Camera> mainCam);
  void PutLine(const std::vector<engine::Vec3>& smoothed);
  void FinishBake(const engine::Camera& camera);
  engine::Material* OutputMaterial();
  void UseLineMaterial();

  engine::RoutineHandle bake_;
  tween::Tween hide_;
  int lineRecomputations_ = 0;
};

// [SECTION] Spawner
struct DynamicPoint {
  // In the spawner's frame (the stage's), so the bot's copy of a stage places its own copies.
  engine::Vec3 point{0.0f};
  bool done = false;  // the copy for this point exists
};

// One kind of decoration and where it goes; a component so that templates can describe it
// (on a child of the spawner). Templates give the points as "dynamicPoints": [[x, y, z], ...].
class DynamicObjectGroup : public engine::ComponentT<DynamicObjectGroup> {
 public:
  std::vector<DynamicPoint> dynamicPoints;
  // The template placed at the points (a resource name, "Stages/Decor/Flower").
  std::string objectTemplate;
  engine::Color pointColor{1, 1, 0, 1};  // for level tools
  // Placed when the player's hand is closer than this; 0: only by Respawn.
  float dynamicLoadDistance = 0;
  void VisitFields(engine::FieldVisitor& v) override;
};

// Places copies of templates at authored points as the player's hand comes near, so that a
// long stage does not hold all its decoration from the start. Each point is placed at most once
// per scene; a new level starts with all points open again. Copies go under this object, with
// no rotation of their own.
class DynamicObjectsEditor : public engine::ComponentT<DynamicObjectsEditor> {
 public:
  int EditGroup = 0;  // for level tools
  // Empty: the groups among this object's children.
  std::vector<engine::Ref<DynamicObjectGroup>> groups;

  // The open points nearer than their group's distance to the player's hand; nothing while
  // the level is not running or there is no player.
  void DynamicSpawn();
  // The same from a given world position.
  void DynamicSpawn(const engine::Vec3& player);
  // A copy at every point of every group with distance 0; done flags untouched.
  void Respawn();
  // Copies made so far.
  int spawned() const { return spawned_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void Update() override;

 private:
  engine::GameObject* Place(const DynamicObjectGroup& group, const engine::Vec3& local);
  int spawned_ = 0;
};

// [SECTION] Set-up
// Makes CurvedLinePoint, CurvedLineRenderer, DynamicObjectGroup and DynamicObjectsEditor
// loadable by templates.
void RegisterLineComponents();

}  // namespace tiptoe
