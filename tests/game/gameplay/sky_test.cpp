// The stage's sky through the game's own wiring: the stored sky index picks the shipped sky, its
// light and its scenery; a rotation shows on the next level; a second sky in one scene replaces
// the first; unknown and broken skies are logged and something safe is shown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "game/gameplay/sky.h"
#include "gameplay_test_support.h"

using HC::Core::StageManager;
using HC::Core::User;
using tiptoe::GameContent;
using tiptoe::SkyPreset;

namespace {

namespace fs = std::filesystem;

class SkyTest : public gameplaytest::GameplayTest {
 protected:
  SkyTest() { tiptoe::InstallGameplay(); }
  ~SkyTest() override {
    graphics.reset();
    platform.reset();
    engine::RenderSettings::Reset();
    std::error_code ec;
    if (!scratch.empty()) fs::remove_all(scratch, ec);
  }

  static std::shared_ptr<GameContent> Shipped() {
    auto content = std::make_shared<GameContent>();
    EXPECT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), *content));
    return content;
  }

  // The null renderer, so frames are drawn as a headless run draws them.
  void DrawHeadless() {
    platform = engine::Platform::CreateHeadless({});
    graphics = engine::Graphics::Create(*platform);
  }

  static std::vector<engine::MeshRenderer*> Scenery() {
    const SkyPreset* sky = SkyPreset::current.Get();
    if (!sky) return {};
    return sky->gameObject().GetComponentsInChildren<engine::MeshRenderer>();
  }

  static int LiveSkies() {
    int n = 0;
    for (engine::GameObject* root : engine::SceneManager::GetActiveScene()->GetRootGameObjects())
      n += root->GetComponent<SkyPreset>() != nullptr && !root->IsDestroying();
    return n;
  }

  // A content folder of its own with one sky template.
  fs::path ScratchSky(const std::string& name, const std::string& json) {
    std::string pattern = (fs::temp_directory_path() / "sky_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    scratch = pattern;
    fs::create_directories(scratch / "Resources" / "Skies");
    std::ofstream(scratch / "Resources" / "Skies" / (name + ".json")) << json;
    return scratch;
  }

  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
  fs::path scratch;
};

TEST_F(SkyTest, EachStoredSkyIdShowsItsOwnSkyLightAndSceneryOnTheHeadlessScreen) {
  DrawHeadless();
  const auto content = Shipped();
  ASSERT_EQ(content->settings.skyboxes.size(), 3u);
  std::set<std::tuple<float, float, float>> zeniths, lights;
  for (int id = 0; id < 3; ++id) {
    SCOPED_TRACE(id);
    engine::Prefs::SetInt("Sky ID", id);
    if (id == 0)
      StartGame(content);
    else
      RestartGame();
    const std::string& name = content->settings.skyboxes[static_cast<size_t>(id)];
    const auto skybox = engine::RenderSettings::skybox();
    ASSERT_NE(skybox, nullptr);
    EXPECT_EQ(skybox->name, name);
    ASSERT_NE(SkyPreset::current.Get(), nullptr);
    EXPECT_EQ(SkyPreset::current->gameObject().name(), name);
    EXPECT_EQ(LiveSkies(), 1);

    // The sky's light is on the stage.
    const engine::Light* sun = engine::Light::main();
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->color, SkyPreset::current->lightColor);
    EXPECT_FLOAT_EQ(sun->intensity, SkyPreset::current->lightIntensity);
    EXPECT_EQ(engine::RenderSettings::ambientLight(), SkyPreset::current->ambient);
    const engine::Color up = engine::EvaluateSky(*skybox, {0, 1, 0});
    zeniths.insert({up.r, up.g, up.b});
    lights.insert({sun->color.r, sun->color.g, sun->color.b});

    // Scenery that casts no shadow, split so the camera culls it, within the frame's budget.
    const auto scenery = Scenery();
    EXPECT_GE(scenery.size(), 8u);
    int triangles = 0;
    for (engine::MeshRenderer* r : scenery) {
      EXPECT_FALSE(r->castShadows);
      const auto* filter = r->GetComponent<engine::MeshFilter>();
      ASSERT_NE(filter, nullptr);
      ASSERT_NE(filter->sharedMesh, nullptr);
      EXPECT_EQ(filter->sharedMesh->Validate(), "");
      triangles += filter->sharedMesh->triangleCount();
    }
    EXPECT_GT(triangles, 500);
    EXPECT_LT(triangles, 4000);

    // The headless picture is that sky as the game camera sees it.
    runtime().AdvanceFrames(1, coretest::kFrame);
    const engine::Camera* cam = engine::Camera::main();
    ASSERT_NE(cam, nullptr);
    const engine::Image screen = graphics->ReadScreen();
    const engine::Vec2 top(270.5f, 950.5f);
    EXPECT_EQ(screen.GetPixel(270, 950), engine::Color32::From(engine::EvaluateSky(
                                             *skybox, cam->ScreenPointToRay(top).direction)));
  }
  EXPECT_EQ(zeniths.size(), 3u) << "three different skies";
  EXPECT_EQ(lights.size(), 3u) << "three different lights";
  EXPECT_EQ(logs.Count("GAMEPLAY:"), 0) << logs.All();
  EXPECT_EQ(logs.Count("RESOURCES:"), 0) << logs.All();
}

TEST_F(SkyTest, TheSkyRotatedAfterTheThirdStageIsTheSkyTheNextLevelShows) {
  engine::Prefs::SetInt("Stage", 2);
  engine::Prefs::SetInt("Sky ID", 0);
  const auto content = Shipped();
  StartGame(content);
  ASSERT_EQ(engine::RenderSettings::skybox()->name, "Sky_Day");
  User::instance->RunGame();
  User::instance->Win();
  RestartGame();
  ASSERT_EQ(StageManager::instance->currentStageID(), 3);
  const int id = engine::Prefs::GetInt("Sky ID", 0);
  ASSERT_NE(id, 0);
  EXPECT_EQ(engine::RenderSettings::skybox()->name,
            content->settings.skyboxes[static_cast<size_t>(id)]);
  EXPECT_EQ(SkyPreset::current->gameObject().name(),
            content->settings.skyboxes[static_cast<size_t>(id)]);
  EXPECT_EQ(LiveSkies(), 1);
}

TEST_F(SkyTest, ShowingAnotherSkyInTheSameSceneReplacesTheOneShownBefore) {
  engine::Prefs::SetInt("Sky ID", 0);
  StartGame(Shipped());
  tiptoe::Stage* stage = tiptoe::Stage::actualStage.Get();
  ASSERT_NE(stage, nullptr);
  for (int id : {2, 1, 1, 0}) {
    SCOPED_TRACE(id);
    SkyPreset* before = SkyPreset::current.Get();
    ASSERT_NE(before, nullptr);
    tiptoe::Stage::SetSkyID(id);
    stage->UpdateSky();
    const std::string& name = tiptoe::Settings::GetSettings().skyboxes[static_cast<size_t>(id)];
    EXPECT_EQ(engine::RenderSettings::skybox()->name, name);
    ASSERT_NE(SkyPreset::current.Get(), nullptr);
    EXPECT_NE(SkyPreset::current.Get(), before);
    EXPECT_EQ(SkyPreset::current->gameObject().name(), name);
    // The old scenery leaves the picture at once, and the scene at the end of the frame.
    EXPECT_FALSE(before->gameObject().activeInHierarchy());
    runtime().AdvanceFrames(1, coretest::kFrame);
    EXPECT_EQ(LiveSkies(), 1);
    EXPECT_EQ(engine::Light::main()->color, SkyPreset::current->lightColor);
  }
}

// Every restart shows the sky again: around the same stage the scenery built before is shown, and
// around another stage the scenery is built for that stage; either is what a build makes now.
TEST_F(SkyTest, ARestartShowsTheSceneryBuiltForItsStageAndAnotherStageGetsItsOwn) {
  auto shown = [] {
    std::vector<std::shared_ptr<engine::Mesh>> meshes;
    for (engine::MeshRenderer* r : Scenery())
      meshes.push_back(r->GetComponent<engine::MeshFilter>()->sharedMesh);
    return meshes;
  };
  // The frame the sky is shown in: the stage's, the sky's light, material and haze.
  auto built = [] {
    SkyPreset& sky = *SkyPreset::current;
    tiptoe::SceneryFrame frame = tiptoe::CurrentSceneryFrame();
    frame.towardsLight = -engine::Light::main()->direction();
    frame.sky = sky.material();
    frame.hazeDistance = sky.hazeDistance;
    std::vector<std::shared_ptr<engine::Mesh>> meshes;
    for (const tiptoe::SkyScenery* piece :
         sky.gameObject().GetComponentsInChildren<tiptoe::SkyScenery>())
      for (auto& mesh : piece->Build(frame)) meshes.push_back(std::move(mesh));
    return meshes;
  };
  auto sameAsBuilt = [&] {
    const auto now = shown(), fresh = built();
    ASSERT_EQ(now.size(), fresh.size());
    for (size_t i = 0; i < now.size(); ++i)
      EXPECT_TRUE(gameplaytest::SameMesh(*now[i], *fresh[i])) << i;
  };
  engine::Prefs::SetInt("Sky ID", 0);
  engine::Prefs::SetInt("Stage", 1);
  StartGame(Shipped());
  const auto first = shown();
  ASSERT_FALSE(first.empty());
  sameAsBuilt();

  RestartGame();
  EXPECT_EQ(shown(), first);
  sameAsBuilt();

  StageManager::instance->CompleteStage();
  RestartGame();
  ASSERT_EQ(StageManager::instance->currentStageID(), 2);
  ASSERT_EQ(SkyPreset::current->gameObject().name(), "Sky_Day");
  const auto second = shown();
  ASSERT_FALSE(second.empty());
  for (const auto& mesh : second) EXPECT_EQ(std::count(first.begin(), first.end(), mesh), 0);
  sameAsBuilt();

  StageManager::instance->SetPreviousStage();
  RestartGame();
  ASSERT_EQ(StageManager::instance->currentStageID(), 1);
  EXPECT_EQ(shown(), first);
}

TEST_F(SkyTest, AnUnknownSkyIsLoggedAndTheFirstSkyIsShownOrThePlainSkyWhenThereIsNone) {
  struct Case {
    const char* name;
    std::vector<std::string> skyboxes;
    const char* logged;
    const char* shown;  // nullptr: the plain built-in sky, no scenery
  };
  const Case cases[] = {
      {"the second is unknown",
       {"Sky_Day", "Sky_Missing"},
       "GAMEPLAY: there is no sky \"Sky_Missing\"; showing \"Sky_Day\"",
       "Sky_Day"},
      {"none is known",
       {"Nope", "Sky_Missing"},
       "GAMEPLAY: no sky to show for \"Sky_Missing\"; showing the plain sky",
       nullptr},
  };
  const auto shipped = Shipped();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = std::make_shared<GameContent>(*shipped);
    content->settings.skyboxes = c.skyboxes;
    engine::Prefs::SetInt("Sky ID", 1);
    StartGame(content);
    EXPECT_TRUE(logs.Contains(c.logged)) << logs.All();
    const auto skybox = engine::RenderSettings::skybox();
    ASSERT_NE(skybox, nullptr);
    EXPECT_EQ(skybox->shader, engine::ShaderType::Sky);
    if (c.shown) {
      EXPECT_EQ(skybox->name, c.shown);
      EXPECT_FALSE(Scenery().empty());
    } else {
      EXPECT_EQ(SkyPreset::current.Get(), nullptr);
      EXPECT_EQ(LiveSkies(), 0);
    }
    logs.lines.clear();
  }
}

TEST_F(SkyTest, ASkysBadValuesAreLoggedOnceNamingTheFileAndFieldAndMadeSafe) {
  engine::Resources::SetContentDir(ScratchSky("Sky_Bad", R"({
    "components": [{"type": "SkyPreset", "fields": {"exponent": -1, "sunDirection": [0, 0, 0]}}],
    "children": [
      {"name": "Terrain", "components": [{"type": "SkyScenery", "fields": {
        "kind": "Terrain", "profile": [[0, -5, 0], [50, -20, 2], [40, -30, 2]]}}]},
      {"name": "Clouds", "components": [{"type": "SkyScenery", "fields": {
        "kind": "Clouds", "count": 500, "size": [20, 5]}}]}
    ]})"));
  tiptoe::ShowSky("Sky_Bad");
  EXPECT_TRUE(logs.Has("GAMEPLAY: Skies/Sky_Bad: exponent: -1 is not in 0.05..20; using 0.05"))
      << logs.All();
  EXPECT_TRUE(
      logs.Has("GAMEPLAY: Skies/Sky_Bad: sunDirection: not a direction; using straight up"));
  EXPECT_TRUE(logs.Contains("GAMEPLAY: Skies/Sky_Bad: Terrain.profile: needs 2..16 points"));
  EXPECT_TRUE(logs.Has("GAMEPLAY: Skies/Sky_Bad: Clouds.count: 500 is not in 0..32; using 32"));
  EXPECT_TRUE(
      logs.Has("GAMEPLAY: Skies/Sky_Bad: Clouds.size: the low end is above the high end; swapped"));
  // What is left is drawn: the clouds alone, each its own chunk.
  const auto scenery = Scenery();
  EXPECT_EQ(scenery.size(), 32u);
  for (const engine::MeshRenderer* r : scenery)
    EXPECT_EQ(r->gameObject().name().rfind("Clouds", 0), 0u) << r->gameObject().name();
  EXPECT_GT(engine::RenderSettings::skybox()->GetFloat("_Exponent"), 0);

  const size_t reported = logs.lines.size();
  tiptoe::ShowSky("Sky_Bad");
  EXPECT_EQ(logs.lines.size(), reported) << "reported the first time only";
  runtime().AdvanceFrames(1, coretest::kFrame);
  EXPECT_EQ(LiveSkies(), 1);
}

TEST_F(SkyTest, ASkyTemplateWithAnUnknownFieldIsRefusedByNameAndNothingIsBuilt) {
  engine::Resources::SetContentDir(ScratchSky("Sky_Typo", R"({
    "components": [{"type": "SkyPreset", "fields": {"colour": "#FFFFFF"}}]})"));
  tiptoe::ShowSky("Sky_Typo");
  EXPECT_TRUE(logs.Contains("RESOURCES: Skies/Sky_Typo")) << logs.All();
  EXPECT_TRUE(logs.Contains("colour")) << logs.All();
  EXPECT_EQ(SkyPreset::current.Get(), nullptr);
  ASSERT_NE(engine::RenderSettings::skybox(), nullptr);
  EXPECT_EQ(engine::RenderSettings::skybox()->shader, engine::ShaderType::Sky);
}

// The camera rides the tracks: scenery near them would cut through toys or hide the hand, and a
// terrain that ends in view would show its edge.
TEST_F(SkyTest, ShippedSceneryStaysClearOfEveryStagesTracksAndReachesPastTheCamerasView) {
  GameContent content;
  ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), content)) << logs.All();
  StageManager stages;
  stages.stagesPacks = content.stagesPacks;
  constexpr float kClearance = 1.5f;
  constexpr float kReach = 250.0f;
  for (const std::string& skyName : content.settings.skyboxes) {
    const engine::GameObject* skyTemplate = engine::Resources::Load("Skies/" + skyName);
    ASSERT_NE(skyTemplate, nullptr) << skyName;
    for (const tiptoe::StageData& e : stages.GetAllStagesData()) {
      SCOPED_TRACE(skyName + " on " + e.path);
      engine::GameObject* stage =
          engine::Instantiate(*engine::Resources::Load(*tiptoe::StageResourceName(e.path)));
      ASSERT_NE(stage, nullptr);
      tiptoe::Stage::actualStage = stage->GetComponent<tiptoe::Stage>();
      tiptoe::Stage::actualStage->SpawnBotTrace();
      const tiptoe::SceneryFrame frame = tiptoe::CurrentSceneryFrame();
      const engine::Vec3 lo = frame.tracks.min() - kClearance, hi = frame.tracks.max() + kClearance;
      engine::Bounds terrain;
      bool anyTerrain = false;
      for (const tiptoe::SkyScenery* piece :
           skyTemplate->GetComponentsInChildren<tiptoe::SkyScenery>()) {
        for (const auto& mesh : piece->Build(frame)) {
          for (const engine::Vec3& v : mesh->vertices()) {
            const bool overTracks = v.x > lo.x && v.x < hi.x && v.z > lo.z && v.z < hi.z;
            if (overTracks) {
              ASSERT_LT(v.y, lo.y) << piece->gameObject().name();
            }
          }
          if (piece->kind != tiptoe::SceneryKind::Terrain) continue;
          const engine::Bounds b = mesh->bounds();
          if (!anyTerrain) terrain = b;
          terrain.Encapsulate(b.min());
          terrain.Encapsulate(b.max());
          anyTerrain = true;
        }
      }
      ASSERT_TRUE(anyTerrain);
      EXPECT_LT(terrain.min().x, frame.tracks.min().x - kReach);
      EXPECT_GT(terrain.max().x, frame.tracks.max().x + kReach);
      EXPECT_GT(terrain.max().z, frame.tracks.max().z + kReach);
      engine::DestroyImmediate(stage);
    }
  }
}

}  // namespace
