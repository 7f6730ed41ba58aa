// The gift box on the GL renderer: the box is drawn whole into the picture the screen shows while
// it hops, and is gone when the prize shows. With TIPTOE_SCREENS_PREVIEW naming a directory,
// pictures of the box hopping, bursting open and the prize are saved there for looking.
#include <cstdlib>
#include <cstring>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_test_support.h"
#include "game/rewards/gift_box_test_support.h"
#include "game/ui/ui_internal.h"

namespace gifttest {
namespace {

namespace ui = tiptoe::ui_internal;

class GiftLook : public GiftTest {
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
  static void World() {
    engine::GameObject& cam = engine::GameObject::Create("Camera");
    auto& camera = cam.AddComponent<engine::Camera>();
    camera.clearFlags = engine::CameraClearFlags::SolidColor;
    camera.backgroundColor = ui::Hex(0x8FD3FF);
    engine::GameObject& sun = engine::GameObject::Create("Sun");
    sun.transform().SetEulerAngles(engine::Vec3(50, -30, 0));
    sun.AddComponent<engine::Light>();
  }
  void Shot(const std::string& name) {
    Frame();
    if (const char* dir = std::getenv("TIPTOE_SCREENS_PREVIEW"); dir && *dir) {
      std::filesystem::create_directories(dir);
      EXPECT_TRUE(graphics->Screenshot(std::filesystem::path(dir) / (name + ".png")));
    }
  }
  void Frame() {
    Seconds(kFrame);
    platform->Present();
  }

  // What the preview's picture holds: the share of pixels drawn on, and whether any touches the
  // picture's edge (a box cut off by the frame).
  struct Drawn {
    float covered = 0;
    bool touchesEdge = false;
  };
  static Drawn Preview() {
    Drawn out;
    const auto* texture =
        dynamic_cast<const engine::RenderTexture*>(Gift().previewImage->texture.get());
    if (!texture) return out;
    const engine::Image pixels = texture->ReadPixels();
    int drawn = 0;
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x) {
        if (pixels.GetPixel(x, y).a <= 32) continue;
        ++drawn;
        if (x == 0 || y == 0 || x == pixels.width - 1 || y == pixels.height - 1)
          out.touchesEdge = true;
      }
    out.covered = static_cast<float>(drawn) / static_cast<float>(pixels.width * pixels.height);
    return out;
  }

  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
};

TEST_F(GiftLook, TheHoppingBoxStaysWholeInThePictureAndIsGoneOnceThePrizeShows) {
  Start(2);
  World();
  WinAndContinue();
  Seconds(0.6);
  Shot("gift_box_hop");
  // Over a whole hop, high and low, the box fills a good part of the picture and never leaves it.
  for (int i = 0; i < 12; ++i) {
    Seconds(tiptoe::AudioHandler::kGiftJumpRepeat / 12.0);
    Frame();
    const Drawn d = Preview();
    EXPECT_GT(d.covered, 0.06f) << "frame " << i;
    EXPECT_LT(d.covered, 0.6f) << "frame " << i;
    EXPECT_FALSE(d.touchesEdge) << "frame " << i;
  }
  Seconds(UIGift::kDeclineDelay - 1.5);
  Shot("gift_box_offer");
  PressOpen();
  Answer(true);
  Seconds(0.3);
  Shot("gift_box_bursting");
  Seconds(Gift().showDelay + 0.3);
  Shot("gift_box_falling_apart");
  Seconds(UIGift::kBoxGone + 0.4);
  Shot("gift_box_prize");
  // The pieces, the sparkle and the burst are gone: the card alone is left, over the picture.
  EXPECT_LT(Preview().covered, 0.01f);
}

TEST_F(GiftLook, ASkinContentTurnsOnTheStageWithItsName) {
  Start(2);
  World();
  tiptoe::UIShop& shop = *tiptoe::UIManager::GetModule<tiptoe::UIShop>();
  tiptoe::UIShopSlot* slot = shop.GetItemSlot("duck");
  ASSERT_NE(slot, nullptr);
  Gift().InitializeGift("", slot->item);
  Seconds(1.0);
  PressOpen();
  Answer(true);
  Seconds(Gift().showDelay + UIGift::kBoxGone + 0.3);
  Shot("gift_box_skin");
  const Drawn d = Preview();
  EXPECT_GT(d.covered, 0.02f) << "the skin turns in the picture";
  EXPECT_FALSE(d.touchesEdge);
}

}  // namespace
}  // namespace gifttest
