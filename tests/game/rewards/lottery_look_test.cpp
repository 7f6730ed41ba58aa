// The lottery on the GL renderer: the drum and its balls are drawn into the picture the screen
// shows, and the drawn ball comes to the front after the burst. With TIPTOE_SCREENS_PREVIEW
// naming a directory, pictures of the drum tumbling, the burst and the ball at the front are
// saved there for looking.
#include <cstdlib>
#include <cstring>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_test_support.h"
#include "game/rewards/lottery_test_support.h"
#include "game/ui/ui_internal.h"

namespace lotterytest {
namespace {

namespace eu = engine::ui;
namespace ui = tiptoe::ui_internal;

class LotteryLook : public LotteryTest {
 protected:
  void SetUp() override {
    rendertest::EnsureDisplay();
    engine::WindowDef def;
    def.width = 540;
    def.height = 960;
    def.vsync = false;
    platform = engine::Platform::OpenWindow(def);
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!platform && !(driver && std::strcmp(driver, "offscreen") == 0)) {
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      platform = engine::Platform::OpenWindow(def);
    }
    if (!platform) GTEST_SKIP() << "no display";
    graphics = engine::Graphics::Create(*platform);
    ASSERT_FALSE(graphics->isNull());
  }
  void TearDown() override {
    graphics.reset();
    platform.reset();
  }
  // A stand-in for the level behind the screens: a camera on a sky, and the sun.
  void World() {
    engine::GameObject& cam = engine::GameObject::Create("Camera");
    auto& camera = cam.AddComponent<engine::Camera>();
    camera.clearFlags = engine::CameraClearFlags::SolidColor;
    camera.backgroundColor = ui::Hex(0x8FD3FF);
    engine::GameObject& sun = engine::GameObject::Create("Sun");
    sun.transform().SetEulerAngles(engine::Vec3(50, -30, 0));
    sun.AddComponent<engine::Light>();
  }
  void Shot(const std::string& name) {
    runtime().AdvanceFrames(1, kFrame);
    if (const char* dir = std::getenv("TIPTOE_SCREENS_PREVIEW"); dir && *dir) {
      std::filesystem::create_directories(dir);
      EXPECT_TRUE(graphics->Screenshot(std::filesystem::path(dir) / (name + ".png")));
    }
    platform->Present();
  }
  // The share of the preview's pixels that are drawn on.
  static float Covered() {
    const auto* texture =
        dynamic_cast<const engine::RenderTexture*>(Lottery().previewImage->texture.get());
    if (!texture) return 0;
    const engine::Image pixels = texture->ReadPixels();
    int drawn = 0;
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x) drawn += pixels.GetPixel(x, y).a > 32;
    return static_cast<float>(drawn) / static_cast<float>(pixels.width * pixels.height);
  }

  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
};

TEST_F(LotteryLook, TheDrumTumblesInThePictureBurstsAndTheDrawnBallComesToTheFront) {
  Start(8);
  World();
  WinAndContinue();
  Seconds(1.0);
  Shot("lottery_tumbling");
  const float drum = Covered();
  EXPECT_GT(drum, 0.15f) << "the drum fills a good part of the picture";
  EXPECT_LT(drum, 0.8f);
  Seconds(0.4);
  Shot("lottery_tumbling_later");
  Draw(true);
  Seconds(1.0 + 0.25);
  Shot("lottery_burst");
  Seconds(1.5);
  Shot("lottery_ball_front");
  EXPECT_GT(Covered(), 0.05f) << "the drawn ball is in the picture";
}

}  // namespace
}  // namespace lotterytest
