// Loading the content (the default set and made-up bad layouts) and the two scenes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "engine/time/time.h"

using HC::Core::StageManager;
using HC::Core::User;
using tiptoe::GameContent;

namespace {

using coretest::kFrame;
using coretest::LayoutDir;

class ContentTest : public coretest::CoreTest {};

}  // namespace


TEST_F(ContentTest, BadLayoutsAreRefusedNamingTheFileAndTheField) {
  struct Case {
    const char* layout;
    std::vector<std::string> lines;  // expected among the log lines
    bool stagesLoaded;
    bool settingsLoaded;
  } cases[] = {
      {"NoLoopableStage",
       {"CORE: Game/Stages.json: packs: no stage is left for the loop"}, false, true},
      {"MissingTemplate",
       {"CORE: Game/Packs/Pack1.json: stageData[1].path: the stage template \"Stages/Missing\" "
        "does not load",
        "CORE: Game/Stages.json: packs: a pack was refused"},
       false, true},
      {"PathWithoutResources",
       {"CORE: Game/Packs/Pack1.json: stageData[0].path: \"Stages/Tiny.json\" is not like"}, false,
       true},
      {"PathWithoutExtension",
       {"CORE: Game/Packs/Pack1.json: stageData[0].path: \"Resources/Stages/Tiny\" is not like"},
       false, true},
      {"PathOutsideResources",
       {"RESOURCES: refused the name \"../../Tiny\"",
        "CORE: Game/Packs/Pack1.json: stageData[0].path: the stage template \"../../Tiny\" does "
        "not load"},
       false, true},
      {"TemplateWithoutStage",
       {"CORE: Game/Packs/Pack1.json: stageData[1].path: the stage template \"Stages/Plain\" has "
        "no Stage component at its root"},
       false, true},
      {"BadEntryFields",
       {"CORE: Game/Packs/Pack1.json: stageData[0].eventsNumber: expected a whole number, got 1.5",
        "CORE: Game/Packs/Pack1.json: stageData[0].exludeFromLoop: expected true or false, got "
        "\"yes\"",
        "CORE: Game/Packs/Pack1.json: stageData[1].path: missing",
        "CORE: Game/Packs/Pack1.json: stageData[2].exludeFromLop: unknown key"},
       false, true},
      {"MissingPack",
       {"RESOURCES: Game/Packs/Nowhere.json: no such file",
        "CORE: Game/Packs/Nowhere.json: cannot be read"},
       false, true},
      {"BadOutType",
       {"CORE: Game/Stages.json: outType: expected \"Mix\" or \"Repeat\", got \"Shuffle\""}, false,
       true},
      {"BadSettings",
       {"CORE: Game/Settings.json: speed: expected a number, got \"fast\"",
        "CORE: Game/Settings.json: maxSpeedLevel: expected a whole number of at least 1, got 0",
        "CORE: Game/Settings.json: colour: unknown key",
        "CORE: Game/Settings.json: gameURL: expected an http:// or https:// address",
        "CORE: Game/Settings.json: speedLevelProgressColors[0]: expected a colour",
        "CORE: Game/Settings.json: skyboxes[1]: a sky name cannot be empty",
        "CORE: Game/Settings.json: presets[1].offset: expected three numbers [x, y, z], got [0,1]",
        "CORE: Game/Settings.json: presets[1].swapItems: expected true or false, got \"no\"",
        "CORE: Game/Settings.json: presets[1].fov: unknown key"},
       true, false},
      {"BadDatabase",
       {"CORE: Game/Database.json: objectTemplates.player_hand: the template \"Hands/Nowhere\" "
        "does not load",
        "CORE: Game/Database.json: meshes: unknown key"},
       true, true},
      {"NoFiles",
       {"CORE: Game/Settings.json: cannot be read", "CORE: Game/Stages.json: cannot be read"},
       false, false},
  };
  for (const Case& c : cases) {
    logs.lines.clear();
    GameContent content;
    content.settings.speed = -1;  // a refused file must not leave this behind
    EXPECT_FALSE(tiptoe::LoadContent(LayoutDir(c.layout), content)) << c.layout;
    for (const std::string& line : c.lines)
      EXPECT_EQ(logs.Count(line), 1) << c.layout << " lacks: " << line << "\n" << logs.All();
    EXPECT_EQ(!content.stagesPacks.empty(), c.stagesLoaded) << c.layout;
    EXPECT_FLOAT_EQ(content.settings.speed, 1.3f) << c.layout;
    EXPECT_EQ(content.dir, LayoutDir(c.layout));
    if (!c.settingsLoaded) {
      EXPECT_TRUE(content.settings.skyboxes.empty()) << c.layout;
      EXPECT_EQ(content.settings.presets.size(), 1u) << c.layout << ": the built-in preset";
    }
  }
}

// A false result from LoadContent does not stop the game from starting. With no current stage,
// running, failing and restarting must each cope with the null stage; the last line then checks
// that the restarted game has a User.
TEST_F(ContentTest, ARefusedStageListLeavesAGameThatStartsAndPlaysWithoutAStage) {
  auto content = std::make_shared<GameContent>();
  EXPECT_FALSE(tiptoe::LoadContent(LayoutDir("NoLoopableStage"), *content));
  StartGame(content);
  EXPECT_EQ(StageManager::instance->currentStage(), nullptr);
  User::instance->RunGame();
  User::instance->Fail();
  RestartGame();
  EXPECT_NE(User::instance.Get(), nullptr);
}

TEST(StageResourceName, IsThePartAfterTheFirstResourcesFolderWithoutTheTemplateExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"Resources/Stages/Pack1/Stage_01.json", "Stages/Pack1/Stage_01"},
      {"Assets/Game/Resources/Stages/A.json", "Stages/A"},
      {"Resources/Stages/Resources/B.json", "Stages/Resources/B"},
      {"Resources/Stages/C.json.json", "Stages/C.json"},
      {"Stages/A.json", std::nullopt},
      {"Resources/A.txt", std::nullopt},
      {"Resources/.json", std::nullopt},
      {"Resources", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tiptoe::StageResourceName(c.path), c.name) << c.path;
}

// [SECTION] Scenes
namespace {

class SceneTest : public coretest::CoreTest {};

// Notes, when created, which of the core singletons already exist.
class CreationProbe : public engine::ComponentT<CreationProbe> {
 public:
  // Static, so the test can read them without finding the component. Both start as false, so a
  // probe that was never created fails the test.
  inline static bool sawUser = false, sawAll = false;
  void Awake() override {
    sawUser = User::instance.Get() != nullptr;
    // Starting from `sawUser` means a missing User makes this false too, whatever else exists.
    sawAll = sawUser && tiptoe::UserData::instance && StageManager::instance &&
             tiptoe::GameManager::instance && tiptoe::Database::instance &&
             tiptoe::DifficultyManager::instance && HC::Core::TimeManager::instance;
  }
};

}  // namespace

TEST_F(SceneTest, TheLoadingSceneActivatesTheGameSceneAfterThreeAndAHalfSecondsOfRealTime) {
  tiptoe::RegisterScenes(ContentOf({coretest::Pack("P", 2, 1)}));
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "Loading");
  // With the time scale at 0 scaled time stands still, so a countdown based on it would never
  // reach the game scene.
  engine::Time::SetTimeScale(0.0f);  // real time still passes
  runtime().AdvanceSeconds(3.4, kFrame);
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->buildIndex(), tiptoe::kLoadingSceneIndex);
  // 3.4 seconds is just short of the 3.5 second wait and 3.6 is just past it, so the two checks
  // close in on the switch from both sides.
  runtime().AdvanceSeconds(0.2, kFrame);
  engine::Scene* scene = engine::SceneManager::GetActiveScene();
  EXPECT_EQ(scene->buildIndex(), tiptoe::kGameSceneIndex);
  EXPECT_EQ(scene->name(), "Game");
  // The scale is global and would otherwise stay at 0 in the game scene. The stage is looked for
  // only after one more frame has run at normal speed.
  engine::Time::SetTimeScale(1.0f);
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_NE(StageManager::instance->currentStage(), nullptr);
}

TEST_F(SceneTest, TheGameSceneCreatesUserFirstAndTheCoreObjectsInOrder) {
  // Set before StartGame because the hook is called while the scene is being built. The probe it
  // adds wakes after the core objects, which is what lets it see all of them.
  tiptoe::Hooks().addToGameScene = [](engine::Scene&) {
    engine::GameObject::Create("Probe").AddComponent<CreationProbe>();
  };
  StartGame(ContentOf({coretest::Pack("P", 2, 1)}));
  EXPECT_TRUE(CreationProbe::sawUser);
  EXPECT_TRUE(CreationProbe::sawAll);
  std::vector<std::string> roots;
  for (engine::GameObject* go : engine::SceneManager::GetActiveScene()->GetRootGameObjects())
    roots.push_back(go->name());
  const std::vector<std::string> core = {"User",     "UserData",          "StageManager",
                                         "GameManager", "Database", "DifficultyManager",
                                         "TimeManager"};
  // Stops the test here if there are too few roots, since the range below reads seven of them
  // without a check. Further roots, such as the probe, may follow the core ones.
  ASSERT_GE(roots.size(), core.size());
  EXPECT_EQ(std::vector<std::string>(roots.begin(), roots.begin() + 7), core);
  // User is created before StageManager exists, so this link has to be made after User's own
  // creation.
  EXPECT_EQ(User::instance->stageManager.Get(), StageManager::instance.Get());
}

TEST_F(SceneTest, TheStartCounterRunsBeforeTheFlowSeesTheLevelStart) {
  // -1 shows that the HUD hook was never called with true, and 0 that the HUD appeared before the
  // level was counted. Only 1 proves the order.
  int startedWhenHudShown = -1;
  tiptoe::Hooks().setHudVisible = [&](bool visible) {
    // Calls that hide the HUD are ignored, so they cannot overwrite the count taken when it was
    // shown.
    if (visible) startedWhenHudShown = StageManager::totalLevelsStarted;
  };
  StartGame(ContentOf({coretest::Pack("P", 2, 1)}));
  User::instance->RunGame();
  EXPECT_EQ(startedWhenHudShown, 1);
}

