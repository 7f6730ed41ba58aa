// Curved lines (the live line, the bake into a static mesh, real-time recomputation, hiding) and
// the distance spawner, alone and in the shipped stages through the game's own scene flow.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "game/core/graphic_functions.h"
#include "game/gameplay/lines.h"
#include "gameplay_test_support.h"

using engine::Vec3;
using tiptoe::CurvedLinePoint;
using tiptoe::CurvedLineRenderer;
using tiptoe::DynamicObjectGroup;
using tiptoe::DynamicObjectsEditor;

namespace {

namespace fs = std::filesystem;

class LinesTest : public gameplaytest::GameplayTest {
 protected:
  ~LinesTest() override {
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
  }

  void Frames(int n) { runtime().AdvanceFrames(n, coretest::kFrame); }

  engine::Camera& MakeCamera(const Vec3& at, const Vec3& lookAt) {
    engine::GameObject& go = engine::GameObject::Create("Camera");
    go.transform().SetPosition(at);
    go.transform().LookAt(lookAt);
    return go.AddComponent<engine::Camera>();
  }

  // A line object with its renderers and a chain of points as children, under `parent`.
  CurvedLineRenderer& MakeLine(const std::vector<Vec3>& localPoints,
                               engine::Transform* parent = nullptr, bool worldSpace = true) {
    engine::GameObject& go = engine::GameObject::Create("Line", parent);
    auto& line = go.AddComponent<engine::LineRenderer>();
    line.useWorldSpace = worldSpace;
    auto& filter = go.AddComponent<engine::MeshFilter>();
    auto& mesh = go.AddComponent<engine::MeshRenderer>();
    auto& curved = go.AddComponent<CurvedLineRenderer>();
    curved.lineRenderer = &line;
    curved.outputMeshFilter = &filter;
    curved.outputMeshRenderer = &mesh;
    for (size_t i = 0; i < localPoints.size(); ++i) {
      engine::GameObject& p = engine::GameObject::Create("P" + std::to_string(i), &go.transform());
      p.transform().SetLocalPosition(localPoints[i]);
      curved.linePoints.emplace_back(&p.AddComponent<CurvedLinePoint>());
    }
    return curved;
  }

  // A content folder of its own holding one small template, Decor/Pebble.
  fs::path ScratchContent() {
    std::string pattern = (fs::temp_directory_path() / "lines_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    scratch_ = pattern;
    fs::create_directories(scratch_ / "Resources" / "Decor");
    std::ofstream(scratch_ / "Resources" / "Decor" / "Pebble.json")
        << R"({"components": [{"type": "MeshFilter", "fields": {"primitive": "Sphere"}},
                              {"type": "MeshRenderer"}]})";
    return scratch_;
  }

  // Objects whose name starts with `name` (copies are named "<template> (Clone)").
  static int CountNamed(const engine::Transform& under, const std::string& name) {
    int n = under.gameObject().name().starts_with(name) && !under.gameObject().IsDestroying();
    for (int i = 0; i < under.childCount(); ++i) n += CountNamed(*under.GetChild(i), name);
    return n;
  }

  fs::path scratch_;
};

const std::vector<Vec3> kWave = {{0, 0, 0}, {1, 0.2f, 2}, {-1, 0.1f, 4}, {0.5f, 0, 6}, {0, 0, 9}};

// [SECTION] Curved lines
TEST_F(LinesTest, TheLiveLineIsTheSmoothedChainAtTheLineWidth) {
  CurvedLineRenderer& curved = MakeLine(kWave);
  curved.lineWidth = 0.3f;
  Frames(1);
  const std::vector<Vec3> expected = HC::Core::LineSmoother::SmoothLine(kWave, curved.lineSegmentSize);
  EXPECT_EQ(curved.lineRenderer->positions, expected);
  EXPECT_EQ(curved.lineRenderer->startWidth, 0.3f);
  EXPECT_EQ(curved.lineRenderer->endWidth, 0.3f);
  EXPECT_FALSE(curved.meshBaked);
}

TEST_F(LinesTest, TheBakedMeshLiesWhereTheDrawnLineWasUnderAnyParentTransform) {
  struct Case {
    const char* name;
    Vec3 position;
    Vec3 euler;
    Vec3 scale;
    bool worldSpace;
  };
  const Case cases[] = {
      {"at the origin", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, true},
      {"moved", {3, -1, 20}, {0, 0, 0}, {1, 1, 1}, true},
      {"turned about three axes", {3, 1, 5}, {30, 45, 10}, {1, 1, 1}, true},
      {"turned and scaled, line in local space", {-2, 0, 8}, {10, -60, 25}, {2, 0.5f, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::GameObject& parent = engine::GameObject::Create("Parent");
    parent.transform().SetPosition(c.position);
    parent.transform().SetRotation(engine::math::Euler(c.euler));
    parent.transform().SetLocalScale(c.scale);
    engine::Camera& camera = MakeCamera(c.position + Vec3(0, 6, -8), c.position + Vec3(0, 0, 4));
    CurvedLineRenderer& curved = MakeLine(kWave, &parent.transform(), c.worldSpace);
    Frames(1);
    curved.BakeMesh(&camera);

    // The line is drawn the frame the bake starts; the mesh comes two frame ends later.
    engine::Mesh drawn;
    curved.lineRenderer->BakeMesh(drawn, camera);
    Frames(1);
    EXPECT_EQ(curved.outputMeshFilter->sharedMesh, nullptr);
    Frames(1);
    const std::shared_ptr<engine::Mesh>& baked = curved.outputMeshFilter->sharedMesh;
    ASSERT_NE(baked, nullptr);
    ASSERT_EQ(baked->vertices().size(), drawn.vertices().size());
    ASSERT_FALSE(drawn.vertices().empty());
    const engine::Mat4 meshToWorld = curved.outputMeshFilter->transform().localToWorldMatrix();
    const engine::Mat4 drawnToWorld =
        c.worldSpace ? engine::Mat4(1.0f) : curved.lineRenderer->transform().localToWorldMatrix();
    for (size_t i = 0; i < drawn.vertices().size(); ++i) {
      const Vec3 a(meshToWorld * engine::Vec4(baked->vertices()[i], 1));
      const Vec3 b(drawnToWorld * engine::Vec4(drawn.vertices()[i], 1));
      ASSERT_LT(glm::length(a - b), 1e-3f) << "vertex " << i;
    }
    EXPECT_EQ(baked->GetTriangles(0), drawn.GetTriangles(0));
    // Baked: nothing of the line is left running.
    EXPECT_FALSE(curved.lineRenderer->enabled());
    EXPECT_FALSE(curved.enabled());
    EXPECT_EQ(curved.outputMeshRenderer->sharedMaterial()->shader, engine::ShaderType::Particle);
    engine::Destroy(&parent);
    engine::Destroy(&camera.gameObject());
    Frames(1);
  }
}

TEST_F(LinesTest, GettingTheLineReadyTwiceBakesOnceAndLeavesTheMeshFaint) {
  MakeCamera({0, 6, -8}, {0, 0, 4});
  auto& rig = engine::GameObject::Create("Rig").AddComponent<tiptoe::CameraManager>();
  rig.mainCamera = engine::Camera::main();
  CurvedLineRenderer& curved = MakeLine(kWave);
  curved.GetLineReady();
  Frames(1);
  curved.GetLineReady();
  Frames(3);
  ASSERT_TRUE(curved.meshBaked);
  const std::shared_ptr<engine::Mesh> first = curved.outputMeshFilter->sharedMesh;
  ASSERT_NE(first, nullptr);
  curved.GetLineReady();
  Frames(3);
  EXPECT_EQ(curved.outputMeshFilter->sharedMesh, first) << "baked again";
  EXPECT_EQ(curved.relativeLinePositions.size(), kWave.size());
  EXPECT_NEAR(curved.outputMeshRenderer->material().GetColor("_TintColor").a, 20.0f / 255.0f, 1e-6f);
}

TEST_F(LinesTest, WithoutACameraTheLineStaysLiveAndTheMissingCameraIsLogged) {
  CurvedLineRenderer& curved = MakeLine(kWave);
  curved.BakeMeshRuntime();
  Frames(3);
  EXPECT_EQ(curved.outputMeshFilter->sharedMesh, nullptr);
  EXPECT_TRUE(curved.lineRenderer->enabled());
  EXPECT_FALSE(curved.lineRenderer->positions.empty());
  EXPECT_EQ(logs.Count("GAMEPLAY: curved line \"Line\" has no camera to bake with"), 1);
}

TEST_F(LinesTest, InRealTimeTheLineIsRecomputedOnlyWhenAPointMoves) {
  CurvedLineRenderer& curved = MakeLine(kWave);
  curved.realtimeMode = true;
  Frames(1);
  const int first = curved.lineRecomputations();
  EXPECT_GE(first, 1);
  Frames(5);
  EXPECT_EQ(curved.lineRecomputations(), first) << "no point moved";
  curved.linePoints[2]->transform().SetPosition({-3, 0, 4});
  Frames(1);
  EXPECT_EQ(curved.lineRecomputations(), first + 1);
  EXPECT_EQ(curved.lineRenderer->positions,
            HC::Core::LineSmoother::SmoothLine(curved.linePositions, curved.lineSegmentSize));
  Frames(3);
  EXPECT_EQ(curved.lineRecomputations(), first + 1);
}

TEST_F(LinesTest, EmptyAndSinglePointChainsAndAPointThatIsGoneAreSafe) {
  CurvedLineRenderer& empty = MakeLine({});
  CurvedLineRenderer& single = MakeLine({{1, 2, 3}});
  CurvedLineRenderer& pair = MakeLine({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
  engine::Destroy(&pair.linePoints[1]->gameObject());
  Frames(2);
  EXPECT_TRUE(empty.lineRenderer->positions.empty());
  EXPECT_EQ(single.lineRenderer->positions, std::vector<Vec3>{Vec3(1, 2, 3)});
  pair.CalculateLine();
  EXPECT_EQ(pair.linePositions, (std::vector<Vec3>{{0, 0, 0}, {0, 0, 2}}));
}

TEST_F(LinesTest, HidingFadesTheMeshOutThenDeactivatesTheLine) {
  CurvedLineRenderer& curved = MakeLine(kWave);
  Frames(1);
  curved.HideLines();
  Frames(static_cast<int>(CurvedLineRenderer::kHideSeconds * 60) / 2);
  const float half = curved.outputMeshRenderer->material().GetColor("_TintColor").a;
  EXPECT_GT(half, 0.0f);
  EXPECT_LT(half, 1.0f);
  EXPECT_TRUE(curved.gameObject().activeSelf());
  Frames(static_cast<int>(CurvedLineRenderer::kHideSeconds * 60));
  EXPECT_FALSE(curved.gameObject().activeSelf());
}

// [SECTION] Spawner
TEST_F(LinesTest, APointIsPlacedOnceWhenTheHandComesCloserThanItsDistance) {
  engine::Resources::SetContentDir(ScratchContent());
  engine::GameObject& stage = engine::GameObject::Create("Stage");
  stage.transform().SetPosition({15, 0, -10});  // as the bot's copy of a stage sits
  auto& group = engine::GameObject::Create("Pebbles", &stage.transform()).AddComponent<DynamicObjectGroup>();
  group.objectTemplate = "Decor/Pebble";
  group.dynamicLoadDistance = 10;
  group.dynamicPoints = {{{0, 0, 20}}, {{2, 0, 35}}, {{0, 0, 50}}};
  auto& atOnce = engine::GameObject::Create("Rocks", &stage.transform()).AddComponent<DynamicObjectGroup>();
  atOnce.objectTemplate = "Decor/Pebble";
  atOnce.dynamicPoints = {{{-3, 0, 5}}, {{3, 0, 5}}};
  // Added last, as a template builds it: it finds the groups among its children.
  auto& spawner = stage.AddComponent<DynamicObjectsEditor>();
  Frames(1);
  ASSERT_EQ(spawner.groups.size(), 2u);

  struct Step {
    float handZ;  // in the stage's frame, on its axis
    int placed;   // copies so far
  };
  const Step walk[] = {
      {0, 0},
      {10, 0},      // exactly at the distance: not yet
      {10.01f, 1},  // closer
      {12, 1},      // the first is done, nothing new
      {27, 2},      // sqrt(2^2 + 8^2) = 8.2 from the second
      {40, 2},      // the third is exactly 10 away: not yet
      {55, 3},      // then it comes, and no point twice
      {0, 3},       // walking back places nothing again
  };
  for (const Step& s : walk) {
    spawner.DynamicSpawn(stage.transform().TransformPoint({0, 0, s.handZ}));
    EXPECT_EQ(spawner.spawned(), s.placed) << "hand at " << s.handZ;
  }
  EXPECT_EQ(CountNamed(stage.transform(), "Pebble (Clone)"), 3);
  // Copies sit at their points in the stage's frame, unturned.
  for (int i = 0; i < stage.transform().childCount(); ++i) {
    const engine::Transform* child = stage.transform().GetChild(i);
    if (child->gameObject().name() != "Pebble (Clone)") continue;
    const Vec3 local = stage.transform().InverseTransformPoint(child->position());
    EXPECT_TRUE(local == Vec3(0, 0, 20) || local == Vec3(2, 0, 35) || local == Vec3(0, 0, 50));
    EXPECT_EQ(child->rotation(), engine::math::Identity());
  }
  // The group at distance 0 is placed only by Respawn, every time, flags untouched.
  spawner.Respawn();
  EXPECT_EQ(spawner.spawned(), 5);
  EXPECT_FALSE(atOnce.dynamicPoints[0].done);
  EXPECT_TRUE(group.dynamicPoints[2].done);
}

TEST_F(LinesTest, AGroupWithAMissingTemplateIsLoggedOncePerPointAndNeverRetried) {
  engine::Resources::SetContentDir(ScratchContent());
  engine::GameObject& stage = engine::GameObject::Create("Stage");
  auto& group = engine::GameObject::Create("G", &stage.transform()).AddComponent<DynamicObjectGroup>();
  group.objectTemplate = "Decor/Nothing";
  group.dynamicLoadDistance = 5;
  group.dynamicPoints = {{{0, 0, 1}}};
  auto& spawner = stage.AddComponent<DynamicObjectsEditor>();
  Frames(1);
  for (int i = 0; i < 5; ++i) spawner.DynamicSpawn({0, 0, 0});
  EXPECT_EQ(spawner.spawned(), 0);
  EXPECT_EQ(logs.Count("GAMEPLAY: spawner \"Stage\" has no template \"Decor/Nothing\""), 1);
}

// [SECTION] The shipped stages
// The first shipped stage whose player copy has a spawner (a long stage); 0 when none has.
int LongStageId(const std::shared_ptr<const tiptoe::GameContent>& content) {
  int id = 0;
  for (const tiptoe::StagesPackData& pack : content->stagesPacks)
    for (const tiptoe::StageData& entry : pack.stageData) {
      ++id;
      std::string name = entry.path;
      if (name.rfind("Resources/", 0) == 0) name = name.substr(10);
      if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
      engine::GameObject* tpl = engine::Resources::Load(name);
      if (tpl && tpl->GetComponentInChildren<DynamicObjectsEditor>(true)) return id;
    }
  return 0;
}

TEST_F(LinesTest, AShippedLongStageSpawnsEachFenceOnceAsTheHandWalksAndAgainAfterARestart) {
  auto content = std::make_shared<tiptoe::GameContent>();
  ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), *content));
  const int id = LongStageId(content);
  ASSERT_GT(id, 0) << "no shipped stage uses the spawner";
  engine::Prefs::SetInt("Stage", id);
  tiptoe::InstallGameplay();
  StartGame(content);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first play" : "after a restart");
    tiptoe::Stage* stage = tiptoe::Stage::actualStage.Get();
    ASSERT_NE(stage, nullptr);
    DynamicObjectsEditor* spawner = stage->gameObject().GetComponentInChildren<DynamicObjectsEditor>();
    ASSERT_NE(spawner, nullptr);
    size_t points = 0;
    float farthest = 0;
    for (const engine::Ref<DynamicObjectGroup>& g : spawner->groups)
      for (const tiptoe::DynamicPoint& p : g->dynamicPoints) {
        ++points;
        EXPECT_FALSE(p.done);
        farthest = std::max(farthest, p.point.z);
      }
    ASSERT_GT(points, 0u);
    const int before = CountNamed(spawner->transform(), "Fence");

    // Nothing comes before the level runs, though the hand stands at the start.
    Frames(3);
    EXPECT_EQ(spawner->spawned(), 0);
    HC::Core::User::instance->RunGame();
    HC::Core::Player* hand = HC::Core::Player::user.Get();
    ASSERT_NE(hand, nullptr);
    for (float z = 0; z <= farthest; z += 4) {
      hand->transform().SetPosition({0, 0.5f, z});
      Frames(1);
    }
    Frames(3);
    EXPECT_EQ(spawner->spawned(), static_cast<int>(points));
    EXPECT_EQ(CountNamed(spawner->transform(), "Fence") - before, static_cast<int>(points));
    // Decoration never touches a hand: no colliders anywhere in it.
    EXPECT_TRUE(spawner->gameObject().GetComponentsInChildren<engine::Collider>(true).empty());
    // Every rope and trail was baked into a mesh and stopped.
    for (CurvedLineRenderer* line : stage->gameObject().GetComponentsInChildren<CurvedLineRenderer>(true)) {
      EXPECT_TRUE(line->meshBaked);
      EXPECT_FALSE(line->enabled());
      EXPECT_NE(line->outputMeshFilter->sharedMesh, nullptr);
    }
    if (round == 0) RestartGame();
  }
}

}  // namespace
