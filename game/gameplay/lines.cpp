// [SECTION] Index
//   Curved lines ... CurvedLinePoint, CurvedLineRenderer (live line, bake, hide, scroll)
//   Spawner ........ DynamicObjectGroup, DynamicObjectsEditor
//   Set-up ......... RegisterLineComponents
#include "game/gameplay/lines.h"

#include <string>
#include <utility>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/time/time.h"
#include "game/core/core.h"
#include "game/core/graphic_functions.h"
#include "game/gameplay/gameplay.h"

namespace tiptoe {

// [SECTION] Curved lines
void CurvedLinePoint::VisitFields(engine::FieldVisitor& v) {
  v.Field("showGizmo", showGizmo);
  v.Field("gizmoSize", gizmoSize);
  v.Field("gizmoColor", gizmoColor);
}

void CurvedLineRenderer::VisitFields(engine::FieldVisitor& v) {
  v.Field("lineSegmentSize", lineSegmentSize);
  v.Field("lineWidth", lineWidth);
  v.Field("showGizmos", showGizmos);
  v.Field("gizmoSize", gizmoSize);
  v.Field("gizmoColor", gizmoColor);
  v.Field("realtimeMode", realtimeMode);
  v.Field("bakeOnStart", bakeOnStart);
  v.Field("lineRenderer", lineRenderer);
  v.Field("outputMeshFilter", outputMeshFilter);
  v.Field("outputMeshRenderer", outputMeshRenderer);
  v.Field("linePoints", linePoints);
}

void CurvedLineRenderer::Awake() {
  if (linePoints.empty()) {
    for (CurvedLinePoint* p : gameObject().GetComponentsInChildren<CurvedLinePoint>(true))
      linePoints.emplace_back(p);
  }
  for (engine::Ref<CurvedLinePoint>& p : linePoints) {
    if (!p) continue;
    p->showGizmo = showGizmos;
    p->gizmoSize = gizmoSize;
    p->gizmoColor = gizmoColor;
  }
  UseLineMaterial();
}

void CurvedLineRenderer::UseLineMaterial() {
  // The baked mesh carries the line's vertex colours, so it is drawn with the line's material.
  if (!outputMeshRenderer || !outputMeshRenderer->sharedMaterials().empty() || !lineRenderer) return;
  std::shared_ptr<engine::Material> m = lineRenderer->sharedMaterial();
  if (!m) m = lineRenderer->MakeDefaultMaterial();
  outputMeshRenderer->SetSharedMaterial(std::move(m));
}

void CurvedLineRenderer::Start() {
  if (bakeOnStart) {
    BakeMeshRuntime();
  } else {
    CalculateLine();
  }
}

void CurvedLineRenderer::Update() {
  if (!realtimeMode) {
    Component::Update();  // nothing to do per frame: the engine stops calling
    return;
  }
  CalculateLine();
}

void CurvedLineRenderer::CalculateLine() {
  GetPoints();
  SetPointsToLine();
}

void CurvedLineRenderer::GetPoints() {
  linePositions.clear();
  linePositions.reserve(linePoints.size());
  for (const engine::Ref<CurvedLinePoint>& p : linePoints)
    if (p) linePositions.push_back(p->transform().position());
}

void CurvedLineRenderer::SetPointsToLine() {
  if (relativeLinePositionsOld.size() != linePositions.size())
    relativeLinePositionsOld.assign(linePositions.size(), engine::Vec3(0.0f));
  bool moved = false;
  for (size_t j = 0; j < linePositions.size(); ++j) {
    if (linePositions[j] != relativeLinePositionsOld[j]) {
      relativeLinePositionsOld[j] = linePositions[j];
      moved = true;
    }
  }
  if (moved) PutLine(HC::Core::LineSmoother::SmoothLine(linePositions, lineSegmentSize));
}

void CurvedLineRenderer::PutLine(const std::vector<engine::Vec3>& smoothed) {
  ++lineRecomputations_;
  engine::LineRenderer* line = lineRenderer.Get();
  if (!line) return;
  if (line->useWorldSpace) {
    line->positions = smoothed;
  } else {
    const engine::Mat4 toLocal = line->transform().worldToLocalMatrix();
    line->positions.clear();
    for (const engine::Vec3& p : smoothed) line->positions.push_back(engine::Vec3(toLocal * engine::Vec4(p, 1)));
  }
  line->startWidth = lineWidth;
  line->endWidth = lineWidth;
}

engine::Material* CurvedLineRenderer::OutputMaterial() {
  UseLineMaterial();
  return outputMeshRenderer ? &outputMeshRenderer->material() : nullptr;
}

void CurvedLineRenderer::GetLineReady() {
  gameObject().SetActive(true);
  if (engine::Material* m = OutputMaterial()) m->SetColor("_TintColor", {1, 1, 1, kReadyAlpha});
  BakeMeshRuntime();
}

void CurvedLineRenderer::BakeMeshRuntime() {
  if (meshBaked) return;
  meshBaked = true;
  GetPoints();
  CameraManager* cameras = CameraManager::instance.Get();
  BakeMesh(cameras ? cameras->mainCamera.Get() : nullptr);
  relativeLinePositions.assign(linePoints.size(), engine::Vec3(0.0f));
}

void CurvedLineRenderer::BakeMesh(engine::Camera* mainCam) {
  StopRoutine(bake_);
  bake_ = StartRoutine(BakeRoutine(engine::Ref<engine::Camera>(mainCam)));
}

engine::Routine CurvedLineRenderer::BakeRoutine(engine::Ref<engine::Camera> mainCam) {
  PutLine(HC::Core::LineSmoother::SmoothLine(linePositions, lineSegmentSize));
  co_await engine::WaitEndOfFrame();
  co_await engine::WaitEndOfFrame();
  const engine::Camera* camera = mainCam.Get();
  if (!camera) {
    if (CameraManager* cameras = CameraManager::instance.Get()) camera = cameras->mainCamera.Get();
  }
  if (!camera) {
    engine::Log("GAMEPLAY: curved line \"" + gameObject().name() +
                "\" has no camera to bake with; it stays a live line");
    co_return;
  }
  FinishBake(*camera);
}

void CurvedLineRenderer::FinishBake(const engine::Camera& camera) {
  engine::LineRenderer* line = lineRenderer.Get();
  engine::MeshFilter* filter = outputMeshFilter.Get();
  if (!line || !filter) {
    engine::Log("GAMEPLAY: curved line \"" + gameObject().name() +
                "\" lacks its line renderer or output mesh; nothing baked");
    return;
  }
  auto mesh = std::make_shared<engine::Mesh>(gameObject().name() + " (baked)");
  line->BakeMesh(*mesh, camera);
  // Into the space of the object that draws the mesh, so it lands where the line was.
  const engine::Mat4 toLocal = filter->transform().worldToLocalMatrix() *
                               (line->useWorldSpace ? engine::Mat4(1.0f)
                                                    : line->transform().localToWorldMatrix());
  std::vector<engine::Vec3> vertices = mesh->vertices();
  for (engine::Vec3& p : vertices) p = engine::Vec3(toLocal * engine::Vec4(p, 1));
  mesh->SetVertices(std::move(vertices));
  mesh->RecalculateBounds();
  filter->sharedMesh = std::move(mesh);
  UseLineMaterial();
  line->SetEnabled(false);
  SetEnabled(false);
}

void CurvedLineRenderer::BakeMeshNow(const engine::Camera& camera) {
  engine::LineRenderer* line = lineRenderer.Get();
  engine::MeshFilter* filter = outputMeshFilter.Get();
  if (!line || !filter) return;
  auto mesh = std::make_shared<engine::Mesh>(gameObject().name() + " (baked)");
  line->BakeMesh(*mesh, camera);
  filter->sharedMesh = std::move(mesh);
}

void CurvedLineRenderer::HideLines() {
  engine::Material* m = OutputMaterial();
  if (!m) {
    gameObject().SetActive(false);
    return;
  }
  hide_.Kill();
  engine::Ref<CurvedLineRenderer> self(this);
  hide_ = tween::ToAlpha(
              [self] { return self ? self->OutputMaterial()->GetColor("_TintColor") : engine::Color{}; },
              [self](engine::Color c) {
                if (self) self->OutputMaterial()->SetColor("_TintColor", c);
              },
              0.0f, kHideSeconds)
              .SetTarget(this)
              .OnComplete([self] {
                if (self) self->gameObject().SetActive(false);
              });
}

void CurvedLineRenderer::AnimateLine() {
  engine::Material* m = nullptr;
  if (realtimeMode) {
    if (lineRenderer) m = &lineRenderer->material();
  } else {
    m = OutputMaterial();
  }
  if (!m) return;
  engine::Vec2 offset = m->GetTextureOffset("_MainTex");
  offset.x += engine::Time::DeltaTime() * kScrollSpeed;
  m->SetTextureOffset("_MainTex", offset);
}

// [SECTION] Spawner
void DynamicObjectGroup::VisitFields(engine::FieldVisitor& v) {
  // Templates know the points as plain positions; a point keeps its done flag while the list
  // keeps its length.
  std::vector<engine::Vec3> points;
  points.reserve(dynamicPoints.size());
  for (const DynamicPoint& p : dynamicPoints) points.push_back(p.point);
  v.Field("dynamicPoints", points);
  if (points.size() != dynamicPoints.size()) dynamicPoints.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) dynamicPoints[i].point = points[i];
  v.Field("objectTemplate", objectTemplate);
  v.Field("pointColor", pointColor);
  v.Field("dynamicLoadDistance", dynamicLoadDistance);
}

void DynamicObjectsEditor::VisitFields(engine::FieldVisitor& v) {
  v.Field("EditGroup", EditGroup);
  v.Field("groups", groups);
}

void DynamicObjectsEditor::Awake() {
  if (groups.empty()) {
    for (DynamicObjectGroup* g : gameObject().GetComponentsInChildren<DynamicObjectGroup>(true))
      groups.emplace_back(g);
  }
}

void DynamicObjectsEditor::Update() { DynamicSpawn(); }

void DynamicObjectsEditor::DynamicSpawn() {
  HC::Core::User* user = HC::Core::User::instance.Get();
  if (!user || !user->gameIsRunning()) return;
  HC::Core::Player* player = HC::Core::Player::user.Get();
  if (!player) return;
  DynamicSpawn(player->transform().position());
}

void DynamicObjectsEditor::DynamicSpawn(const engine::Vec3& player) {
  const engine::Mat4 toLocal = transform().worldToLocalMatrix();
  const engine::Vec3 local = engine::Vec3(toLocal * engine::Vec4(player, 1));
  for (engine::Ref<DynamicObjectGroup>& ref : groups) {
    DynamicObjectGroup* group = ref.Get();
    if (!group || !(group->dynamicLoadDistance > 0)) continue;
    // Squared distances in the stage's frame: stages are never scaled.
    const float reach = group->dynamicLoadDistance * group->dynamicLoadDistance;
    for (DynamicPoint& p : group->dynamicPoints) {
      if (p.done) continue;
      const engine::Vec3 d = p.point - local;
      if (glm::dot(d, d) >= reach) continue;
      // Marked first: a template that cannot be placed is not tried again every frame.
      p.done = true;
      Place(*group, p.point);
    }
  }
}

void DynamicObjectsEditor::Respawn() {
  for (engine::Ref<DynamicObjectGroup>& ref : groups) {
    DynamicObjectGroup* group = ref.Get();
    if (!group || group->dynamicLoadDistance != 0) continue;
    for (const DynamicPoint& p : group->dynamicPoints) Place(*group, p.point);
  }
}

engine::GameObject* DynamicObjectsEditor::Place(const DynamicObjectGroup& group,
                                                const engine::Vec3& local) {
  engine::GameObject* tpl =
      group.objectTemplate.empty() ? nullptr : engine::Resources::Load(group.objectTemplate);
  if (!tpl) {
    engine::Log("GAMEPLAY: spawner \"" + gameObject().name() + "\" has no template \"" +
                group.objectTemplate + "\" to place");
    return nullptr;
  }
  engine::GameObject* copy =
      engine::Instantiate(*tpl, transform().TransformPoint(local), engine::math::Identity(),
                          &transform());
  if (copy) ++spawned_;
  return copy;
}

// [SECTION] Set-up
void RegisterLineComponents() {
  engine::RegisterComponent<CurvedLinePoint>("CurvedLinePoint");
  engine::RegisterComponent<CurvedLineRenderer>("CurvedLineRenderer");
  engine::RegisterComponent<DynamicObjectGroup>("DynamicObjectGroup");
  engine::RegisterComponent<DynamicObjectsEditor>("DynamicObjectsEditor");
}

}  // namespace tiptoe
