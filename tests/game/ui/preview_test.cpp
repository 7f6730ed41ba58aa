// Pictures of every screen through the real renderer, for looking at them. Runs only when
// TIPTOE_SCREENS_PREVIEW names a directory and a display is available (xvfb-run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/time/time.h"
#include "fake_skin.h"
#include "game/ui/ui_internal.h"
#include "ui_test_support.h"

namespace {

namespace eu = engine::ui;
namespace ui = tiptoe::ui_internal;

// Walks the game through its screens in simulated time and writes a PNG of each state it stops at.
// SetUp opens a real window and a renderer on top of it, or skips the test before its body runs. A
// body then puts the session in the wanted state, lets the fades run with Seconds and calls Shot.
// Only the loading of the first scene and the writing of the pictures are asserted, so a screen
// that looks wrong still passes. World builds the backdrop and is called again after a Restart.
class PreviewTest : public uitest::ScreensTest {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("TIPTOE_SCREENS_PREVIEW");
    if (!dir || !*dir) GTEST_SKIP() << "set TIPTOE_SCREENS_PREVIEW to a directory to take pictures";
    out = dir;
    std::filesystem::create_directories(out);
    engine::WindowDef def;
    def.width = 540;
    def.height = 960;
    def.vsync = false;
    platform = engine::Platform::OpenWindow(def);
    if (!platform) GTEST_SKIP() << "no display";
    graphics = engine::Graphics::Create(*platform);
  }
  void TearDown() override {
    // The renderer was created from the platform, so it goes first. TearDown also runs after a
    // skip in SetUp, when both pointers are null and the resets do nothing.
    graphics.reset();
    platform.reset();
  }
  // A stand-in for the world behind the screens: sky, a track and a floor.
  void World() {
    engine::GameObject& cam = engine::GameObject::Create("Camera");
    auto& camera = cam.AddComponent<engine::Camera>();
    camera.clearFlags = engine::CameraClearFlags::SolidColor;
    camera.backgroundColor = ui::Hex(0x8FD3FF);
    eu::Canvas& world = eu::CreateCanvas("World");
    world.sortingOrder = -10;
    ui::AddImage(ui::Stretched("Sky", &world.transform()),
                 ui::Gradient(ui::Hex(0x6EC6FF), ui::Hex(0xD6F0FF)), ui::palette::kWhite);
    ui::AddImage(ui::Stretched("Floor", &world.transform(), engine::Vec4(0, 0, 0, 1150)),
                 ui::Gradient(ui::Hex(0xF6D7A7), ui::Hex(0xE4B07A)), ui::palette::kWhite);
    ui::ImageAt("Track", &world.transform(), engine::Vec2(0.5f, 0), engine::Vec2(0, 380),
                engine::Vec2(360, 760), ui::Rounded(), ui::Hex(0xFFFFFF, 0.55f));
  }
  void Shot(const std::string& name) {
    // One frame lets changes made just before the call reach the picture. If the write fails, the
    // assertion leaves only this helper: the test is marked failed but goes on to the next
    // picture.
    runtime().AdvanceFrames(1, uitest::kFrame);
    ASSERT_TRUE(graphics->Screenshot(out / (name + ".png")));
    platform->Present();
  }
  std::filesystem::path out;
  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
};

TEST_F(PreviewTest, EveryScreenIsDrawnForLooking) {
  // The loading screen first, in its own scene.
  tiptoe::RegisterScenes(Content());
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  // The loading routine takes at least 3.5 s to reach the game scene, so 1.2 s catches its bar on
  // the way.
  Seconds(1.2);
  Shot("screens_loading");

  // Stored before StartGame, because the currency counters take their first text from the saved
  // values at game start.
  engine::Prefs::SetInt("moneys", 1250);
  engine::Prefs::SetInt("seconodryMoneys", 35);
  engine::Prefs::SetString("nickname", "Tess");
  engine::Prefs::SetInt("Stage", 7);
  StartGame();
  World();
  Seconds(1.0);
  Shot("screens_start");

  Module<tiptoe::UISettings>().Show();
  Seconds(0.6);
  Shot("screens_settings");
  Module<tiptoe::UISettings>().soundToggle->SetIsOn(false);
  Module<tiptoe::UISettings>().Close();
  Seconds(0.5);

  Session().RunGame();
  Seconds(0.6);
  Module<tiptoe::UIGame>().progressBar->SetValueWithoutNotify(0.46f);
  Module<tiptoe::UIGame>().botProgress->SetValueWithoutNotify(0.38f);
  Module<tiptoe::UIGame>().botProgressName->SetText("Mila");
  for (int i = 0; i < 40; ++i) {
    Module<tiptoe::UIGame>().UpdateSpeedLevelProgress(0.62f, "X2", ui::Hex(0x39C96B));
    runtime().AdvanceFrames(1, uitest::kFrame);
  }
  // The short-lived effects start last, with only 0.3 s before the picture, so that they are still
  // in the air.
  Module<tiptoe::UIPopups>().CoinPickup(5);
  Module<tiptoe::UIPopups>().CoinPickup(3);
  Module<tiptoe::UIPopups>().ExplodeConfetti(0, "confetti");
  Seconds(0.3);
  Shot("screens_hud");

  // Going to the background during a running level opens the home screen. Coming back leaves it
  // open and the game paused until ClickResume.
  runtime().ApplicationPause(true);
  runtime().ApplicationPause(false);
  Seconds(0.5);
  Shot("screens_home");
  Module<tiptoe::UIHome>().ClickResume();
  Seconds(0.5);

  tiptoe::Hooks().internetReachable = [] { return true; };
  Session().Fail();
  Seconds(3.0);
  Shot("screens_revive");
  Module<tiptoe::UIReviveScreen>().CloseReviveScreen(true);
  Seconds(2.6);
  Shot("screens_failed");
}

TEST_F(PreviewTest, TheFinishScreensAreDrawnForLooking) {
  engine::Prefs::SetInt("moneys", 1250);
  engine::Prefs::SetInt("Stage", 7);
  tiptoe::Services().skinProgress = [](int) {
    return tiptoe::SkinProgressInfo{0.25f, 0.25f, {uitest::Skin("harley")}};
  };
  StartGame();
  World();
  tiptoe::Stage::actualStage->stageType = tiptoe::StageType::Bonus;
  Session().RunGame();
  Session().Win();
  Seconds(2.5 + 3.5);
  Shot("screens_finish_bonus");

  Session().Restart();
  runtime().AdvanceFrames(2, uitest::kFrame);
  World();
  tiptoe::Services().skinProgress = {};
  Session().RunGame();
  tiptoe::GameManager::instance->botWinned = true;
  Session().Win();
  Seconds(2.5 + 2.0);
  Shot("screens_finish_botwin");

  tiptoe::Hooks().internetReachable = [] { return true; };
  Session().Restart();
  runtime().AdvanceFrames(2, uitest::kFrame);
  World();
  Session().RunGame();
  Session().Revive();
  Seconds(1.4);
  Module<tiptoe::UIResume>().Show();
  Module<tiptoe::UITutorial>().SwipeOneDirection(true, "SWIPE TO STEER");
  Seconds(0.6);
  Shot("screens_resume");
}

}  // namespace
