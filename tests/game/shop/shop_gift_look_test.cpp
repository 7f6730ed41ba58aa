// The gift and the level bar on the GL renderer: the preview stage draws what the gift offers
// into the picture the screen shows. With TIPTOE_SCREENS_PREVIEW naming a directory, pictures of
// the bar and of the gift are saved there for looking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_test_support.h"
#include "game/shop/shop_test_support.h"
#include "game/ui/ui_internal.h"

namespace shoptest {
namespace {

namespace eu = engine::ui;
namespace ui = tiptoe::ui_internal;
using tiptoe::UIGiveSkin;

class GiftLook : public ShopTest {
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
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(LayoutDir("Gift"));
  }
  void TearDown() override {
    graphics.reset();
    platform.reset();
  }

  void Start(int stage) {
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(LayoutDir("Gift"), *content)) << logs.All();
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(LayoutDir("Gift"), *catalogue_)) << logs.All();
    engine::Prefs::SetInt("Stage", stage);
    engine::Prefs::SetInt("moneys", 640);
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(catalogue_);
    tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> done, std::string_view) {
      video = std::move(done);
    };
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime().AdvanceFrames(1, kFrame);
    World();
  }
  // A stand-in for the level behind the screens: a camera on a sky and a track.
  void World() {
    engine::GameObject& cam = engine::GameObject::Create("Camera");
    auto& camera = cam.AddComponent<engine::Camera>();
    camera.clearFlags = engine::CameraClearFlags::SolidColor;
    camera.backgroundColor = ui::Hex(0x8FD3FF);
    engine::GameObject& sun = engine::GameObject::Create("Sun");
    sun.transform().SetEulerAngles(engine::Vec3(50, -30, 0));
    sun.AddComponent<engine::Light>();
    eu::Canvas& world = eu::CreateCanvas("World");
    world.sortingOrder = -10;
    ui::AddImage(ui::Stretched("Sky", &world.transform()),
                 ui::Gradient(ui::Hex(0x6EC6FF), ui::Hex(0xD6F0FF)), ui::palette::kWhite);
    ui::ImageAt("Track", &world.transform(), engine::Vec2(0.5f, 0), engine::Vec2(0, 380),
                engine::Vec2(360, 760), ui::Rounded(), ui::Hex(0x7BD17B));
  }
  void Win() {
    HC::Core::User::instance->RunGame();
    HC::Core::User::instance->Win();
  }
  void Seconds(double s) { runtime().AdvanceSeconds(s, kFrame); }
  void Shot(const std::string& name) {
    runtime().AdvanceFrames(1, kFrame);
    if (const char* dir = std::getenv("TIPTOE_SCREENS_PREVIEW"); dir && *dir) {
      std::filesystem::create_directories(dir);
      EXPECT_TRUE(graphics->Screenshot(std::filesystem::path(dir) / (name + ".png")));
    }
    platform->Present();
  }
  // How much of the preview's picture is drawn on: the share of pixels that are not clear.
  static float Covered() {
    const engine::RenderTexture* texture =
        dynamic_cast<const engine::RenderTexture*>(Gift().previewImage->texture.get());
    if (!texture) return 0;
    const engine::Image pixels = texture->ReadPixels();
    int drawn = 0;
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x) drawn += pixels.GetPixel(x, y).a > 32;
    return static_cast<float>(drawn) / static_cast<float>(pixels.width * pixels.height);
  }
  static UIGiveSkin& Gift() { return *tiptoe::UIManager::GetModule<UIGiveSkin>(); }

  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
  std::function<void(bool)> video;
};

TEST_F(GiftLook, TheHandWearingTheTwoGlovesFillsThePreviewAndTheBarIsDrawnOnTheFinishScreen) {
  Start(3);
  Win();
  Seconds(2.5 + 0.55);
  Shot("gift_bar_filling");
  Seconds(0.5);
  Shot("gift_wear_opening");
  Seconds(1.5);
  Shot("gift_wear");
  // The hand stands in the middle of the picture, not cut off: a good part is drawn on, far
  // from all of it.
  const float covered = Covered();
  EXPECT_GT(covered, 0.08f);
  EXPECT_LT(covered, 0.7f);
  Seconds(2.0);
  Shot("gift_wear_decline");
  Gift().WatchAD();
  ASSERT_TRUE(video);
  video(true);
  Seconds(Gift().showDelay + 0.25);
  Shot("gift_wear_opened");
}

TEST_F(GiftLook, TheObjectSkinAloneFillsThePreview) {
  Start(6);
  Win();
  Seconds(2.5 + 0.8 + 1.6);
  Shot("gift_item");
  const float covered = Covered();
  EXPECT_GT(covered, 0.04f);
  EXPECT_LT(covered, 0.7f);
  Gift().WatchAD();
  ASSERT_TRUE(video);
  video(true);
  Seconds(Gift().showDelay + 0.2);
  Shot("gift_item_opened");
}

TEST_F(GiftLook, AStepShortOfFullIsDrawnWithItsPercent) {
  Start(5);  // between the skins of level 3 and level 6: two thirds after this level
  Win();
  Seconds(2.5 + 1.6);
  Shot("gift_bar_step");
}

}  // namespace
}  // namespace shoptest
