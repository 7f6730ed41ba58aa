// The debug panel: when it shows, and each of its buttons pressed as a developer would, through
// the screens' own wiring to the camera, the stage's sky, the level list and the HUD.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "game/gameplay/gameplay.h"
#include "game/monetisation/monetisation.h"
#include "sdk/ads/ads.h"
#include "ui_test_support.h"

namespace {

using HC::Core::StageManager;
using tiptoe::UIDebug;

// A level object as the bot sees it.
class FakeItem : public engine::ComponentT<FakeItem>, public tiptoe::IBotPerceivable {
 public:
  bool cut = false;
  tiptoe::InteractiveType perceivedType() const override { return tiptoe::InteractiveType::Good; }
  bool isCutTrap() const override { return cut; }
};

class DebugPanelTest : public uitest::ScreensTest {
 protected:
  DebugPanelTest() {
    // The real wiring, with the services the program would have.
    tiptoe::InstallScreens();
    tiptoe::Hooks().setSky = [this](int index, const std::string& sky) {
      skies.emplace_back(index, sky);
    };
  }

  std::shared_ptr<tiptoe::GameContent> DebugContent(bool debug = true) {
    auto content = Content();
    content->settings.isDebug = debug;
    content->settings.presets = {
        {.offset = {0, 7.5f, -7}, .eulerOffset = {38, 0, 0}, .swapItems = false},
        {.offset = {0, 10, -5.5f}, .eulerOffset = {55, 0, 0}, .swapItems = false},
        {.offset = {0, 5, -8.5f}, .eulerOffset = {24, 0, 0}, .swapItems = true},
    };
    return content;
  }

  // The user camera's follower, as the camera rig holds it.
  HC::Core::TransformFollower& AddCamera() {
    engine::GameObject& rig = engine::GameObject::Create("Rig");
    auto& manager = rig.AddComponent<tiptoe::CameraManager>();
    engine::GameObject& cam = engine::GameObject::Create("UserCamera", &rig.transform());
    auto& follower = cam.AddComponent<HC::Core::TransformFollower>();
    manager.userCamera = &follower;
    return follower;
  }

  FakeItem& AddItem(const std::string& name, bool cut) {
    engine::GameObject& go =
        engine::GameObject::Create(name, &tiptoe::Stage::actualStage->transform());
    auto& item = go.AddComponent<FakeItem>();
    item.cut = cut;
    return item;
  }

  UIDebug& Panel() { return Module<UIDebug>(); }
  void Press(const char* button) {
    engine::ui::Button* b = Panel().ButtonNamed(button);
    ASSERT_NE(b, nullptr) << button;
    EXPECT_TRUE(b->Press()) << button;
  }
  void Q() {
    engine::Input::BeginFrame();
    engine::Input::FeedKey(engine::Key::Q, true);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
    engine::Input::FeedKey(engine::Key::Q, false);
    runtime().AdvanceFrames(1, uitest::kFrame);
  }
  // The restart a button asked for has happened.
  void Reloaded() { runtime().AdvanceFrames(2, uitest::kFrame); }

  std::vector<std::pair<int, std::string>> skies;
};

TEST_F(DebugPanelTest, ItShowsAtLevelStartInADebugRunOnlyAndHidesWhenTheLevelRuns) {
  for (bool debug : {false, true}) {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::InstallScreens();
    StartGame(DebugContent(debug));
    EXPECT_EQ(Panel().isShown(), debug);
    Session().RunGame();
    Seconds(0.5);
    EXPECT_FALSE(Panel().isShown());
    engine::DestroyImmediate(&tiptoe::AudioHandler::instance->gameObject());
  }
}

TEST_F(DebugPanelTest, TheScreensWiringFillsEveryServiceThePanelNeeds) {
  const tiptoe::UiServices& s = tiptoe::Services();
  EXPECT_TRUE(s.applyCameraPreset);
  EXPECT_TRUE(s.turnLevelObjects);
  EXPECT_TRUE(s.adsEnabled);
  EXPECT_TRUE(s.setAdsEnabled);
  EXPECT_TRUE(tiptoe::Hooks().setDebugPanelActive);
}

// The first press takes the second preset; after the last the list starts again at the first.
TEST_F(DebugPanelTest, CameraPresetsGoFromTheSecondToTheLastThenWrapToTheFirst) {
  StartGame(DebugContent());
  HC::Core::TransformFollower& camera = AddCamera();
  FakeItem& toy = AddItem("Toy", false);
  FakeItem& saw = AddItem("Saw", true);
  const auto& presets = tiptoe::Settings::GetSettings().presets;
  struct Step {
    size_t preset;
    bool swapped;
  } steps[] = {{1, false}, {2, true}, {0, false}, {1, false}, {2, true}};
  for (const Step& step : steps) {
    Press("Camera");
    EXPECT_EQ(camera.positionOffset, presets[step.preset].offset) << step.preset;
    EXPECT_EQ(camera.eulerOffset, presets[step.preset].eulerOffset) << step.preset;
    EXPECT_NEAR(toy.transform().localEulerAngles().y, step.swapped ? 180.0f : 0.0f, 0.01f)
        << step.preset;
    EXPECT_NEAR(saw.transform().localEulerAngles().y, 0.0f, 0.01f) << "cut traps never turn";
  }
}

TEST_F(DebugPanelTest, AChosenPresetLeavesTheLevelObjectsAndTheCycleGoesOnAfterIt) {
  StartGame(DebugContent());
  HC::Core::TransformFollower& camera = AddCamera();
  FakeItem& toy = AddItem("Toy", false);
  Panel().ChangeCameraPreset(2);  // the swapping preset, chosen directly
  EXPECT_EQ(camera.positionOffset, tiptoe::Settings::GetSettings().presets[2].offset);
  EXPECT_NEAR(toy.transform().localEulerAngles().y, 0.0f, 0.01f);
  EXPECT_EQ(Panel().currentCameraPreset, 0);
  for (int bad : {-1, 3, 99}) {
    Panel().ChangeCameraPreset(bad);
    EXPECT_EQ(Panel().currentCameraPreset, 0) << bad;
  }
  EXPECT_TRUE(logs.Contains("SCREENS: debug: no camera preset 99"));
}

TEST_F(DebugPanelTest, WithoutACameraThePresetIsLoggedAndTheCycleStillMovesOn) {
  StartGame(DebugContent());
  Press("Camera");
  EXPECT_TRUE(logs.Contains("SCREENS: debug: no user camera")) << logs.All();
  EXPECT_EQ(Panel().currentCameraPreset, 2);
}

TEST_F(DebugPanelTest, TheSkyButtonGivesTheStageEachSkyInTurnAndSavesIt) {
  StartGame(DebugContent());
  skies.clear();
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "Sky_A"}, {1, "Sky_B"}, {2, "Sky_C"}, {0, "Sky_A"}};
  for (const auto& [index, sky] : expected) {
    Press("Sky");
    EXPECT_EQ(engine::Prefs::GetInt("Sky ID", -1), index);
  }
  EXPECT_EQ(skies, expected);
}

TEST_F(DebugPanelTest, NextLevelCompletesTheStageAndTheNextOneLoads) {
  StartGame(DebugContent());
  ASSERT_EQ(StageManager::instance->currentStageID(), 1);
  Press("NextLevel");
  Reloaded();
  EXPECT_EQ(StageManager::instance->currentStageID(), 2);
  EXPECT_EQ(StageManager::sessionLevelsPassedCount, 1);
  EXPECT_TRUE(Panel().isShown()) << "the next level starts with the panel again";
}

TEST_F(DebugPanelTest, PreviousLevelStepsBackButOnTheFirstStageDoesNothing) {
  StartGame(DebugContent());
  const engine::ObjectId first = HC::Core::User::instance.Id();
  Press("PreviousLevel");
  Reloaded();
  EXPECT_EQ(HC::Core::User::instance.Id(), first) << "no restart on the first stage";
  EXPECT_EQ(StageManager::instance->currentStageID(), 1);
  for (int next : {2, 3}) {
    Press("NextLevel");
    Reloaded();
    ASSERT_EQ(StageManager::instance->currentStageID(), next);
  }
  Press("PreviousLevel");
  Reloaded();
  EXPECT_EQ(StageManager::instance->currentStageID(), 2);
}

TEST_F(DebugPanelTest, QBeforeTheRunOnlyLocksTheHudSoItStaysHiddenWhenTheLevelStarts) {
  StartGame(DebugContent());
  auto& hud = Module<tiptoe::UIGame>();
  Q();
  EXPECT_TRUE(Panel().UIDisabled);
  EXPECT_EQ(Panel().disableUIText->text(), "Enable UI (Q)");
  EXPECT_TRUE(hud.lockUI);
  EXPECT_FALSE(hud.isShown());
  Session().RunGame();
  Seconds(0.5);
  EXPECT_FALSE(hud.isShown());
  // While the level runs the switch shows and hides the HUD at once.
  Q();
  EXPECT_EQ(Panel().disableUIText->text(), "Disable UI (Q)");
  EXPECT_FALSE(hud.lockUI);
  EXPECT_TRUE(hud.isShown());
  Q();
  EXPECT_FALSE(hud.isShown());
  EXPECT_TRUE(hud.lockUI);
  Panel().DisableUI();
  EXPECT_TRUE(hud.isShown());
}

TEST_F(DebugPanelTest, TheHudButtonIsTheSameSwitchAsQ) {
  StartGame(DebugContent());
  Press("UI");
  EXPECT_EQ(Panel().disableUIText->text(), "Enable UI (Q)");
  Q();
  EXPECT_EQ(Panel().disableUIText->text(), "Disable UI (Q)");
  EXPECT_FALSE(Module<tiptoe::UIGame>().lockUI);
}

TEST_F(DebugPanelTest, QDoesNothingOutsideADebugRun) {
  StartGame(DebugContent(false));
  Session().RunGame();
  Seconds(0.5);
  auto& hud = Module<tiptoe::UIGame>();
  ASSERT_TRUE(hud.isShown());
  Q();
  EXPECT_TRUE(hud.isShown());
  EXPECT_FALSE(hud.lockUI);
}

TEST_F(DebugPanelTest, TheAdsButtonSwitchesTheControllerAndItsLabelFollows) {
  std::optional<bool> ads = true;
  std::vector<bool> set;
  tiptoe::Services().adsEnabled = [&] { return ads; };
  tiptoe::Services().setAdsEnabled = [&](bool on) {
    set.push_back(on);
    ads = on;
  };
  StartGame(DebugContent());
  EXPECT_EQ(Panel().adsText->text(), "ADS: ON");
  Press("Ads");
  EXPECT_EQ(Panel().adsText->text(), "ADS: OFF");
  Press("Ads");
  EXPECT_EQ(Panel().adsText->text(), "ADS: ON");
  EXPECT_EQ(set, (std::vector<bool>{false, true}));
  // No controller in the run: nothing to switch.
  ads.reset();
  Press("Ads");
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(Panel().adsText->text(), "NO ADS");
  EXPECT_TRUE(logs.Contains("SCREENS: debug: no ads controller"));
}

TEST_F(DebugPanelTest, TheAdsButtonTurnsTheAdsControllerAndItsBannerOffAndOnAgain) {
  sdk::AdNetworkSettings settings;
  settings.androidUnits.banner = "debug-banner";
  sdk::AdNetwork network(settings, sdk::AdClosing::ByPlayer);
  sdk::AdNetwork::Install(&network);
  StartGame(DebugContent());
  engine::GameObjectDef def;
  def.name = "ADManager";
  def.active = false;
  engine::GameObject& go = engine::GameObject::Create(def);
  auto& ads = go.AddComponent<tiptoe::ADManager>();
  ads.Configure(settings);
  go.SetActive(true);
  ads.CreateBanner();
  ASSERT_TRUE(ads.isBannerShowing);
  Panel().Show();  // the label reads the controller
  Press("Ads");
  EXPECT_FALSE(ads.enableAds);
  EXPECT_FALSE(ads.isBannerShowing);
  EXPECT_EQ(Panel().adsText->text(), "ADS: OFF");
  Press("Ads");
  EXPECT_TRUE(ads.enableAds);
  EXPECT_TRUE(ads.isBannerShowing);
  EXPECT_EQ(Panel().adsText->text(), "ADS: ON");
  engine::DestroyImmediate(&go);
  sdk::AdNetwork::Install(nullptr);
}

TEST_F(DebugPanelTest, TheVoxelTestButtonLoadsTheVoxelSceneWhenTheBuildHasIt) {
  StartGame(DebugContent());
  Press("VoxelTest");
  Reloaded();
  EXPECT_TRUE(logs.Contains("SCREENS: debug: the voxel test scene")) << logs.All();
  EXPECT_NE(HC::Core::User::instance.Get(), nullptr) << "the level stays";
  engine::SceneManager::Register(tiptoe::kVoxelTestSceneIndex, tiptoe::kVoxelTestSceneName,
                                 [](engine::Scene&) { engine::GameObject::Create("Voxels"); });
  Press("VoxelTest");
  Reloaded();
  const engine::Scene* scene = engine::SceneManager::GetActiveScene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->name(), "VoxelTest");
}

}  // namespace
