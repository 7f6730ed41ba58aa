// The icons drawn from the skins' previews: placeholders headless, captures on GL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_test_support.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using engine::Color32;
using engine::Image;
using Kind = tiptoe::SkinIcons::Kind;

constexpr double kFrame = 1.0 / 60.0;
const fs::path kShipped = fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content";

tiptoe::UIShopItem Skin(std::string name, tiptoe::ISkinType type = tiptoe::ISkinType::item,
                        std::string preview = {}) {
  tiptoe::UIShopItem item;
  item.name = std::move(name);
  item.skinType = type;
  item.skinPreviewName = std::move(preview);
  return item;
}

const Image& Pixels(const std::shared_ptr<engine::ui::Sprite>& sprite) {
  return sprite->texture()->pixels();
}
// With TIPTOE_ICONS_PREVIEW naming a directory, the drawn icons are saved there to look at.
void Keep(const std::shared_ptr<engine::ui::Sprite>& sprite, const std::string& name) {
  const char* dir = std::getenv("TIPTOE_ICONS_PREVIEW");
  if (!dir || !*dir) return;
  fs::create_directories(dir);
  engine::WritePng(Pixels(sprite), fs::path(dir) / (name + ".png"));
}
Color32 Middle(const std::shared_ptr<engine::ui::Sprite>& sprite) {
  const Image& img = Pixels(sprite);
  return img.GetPixel(img.width / 2, img.height / 2);
}

// [SECTION] Headless
// No renderer at all, and the null renderer: both give placeholders at once.
class SkinIconsHeadless : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    tiptoe::SkinIcons::Clear();
    if (GetParam()) {
      platform = engine::Platform::CreateHeadless({});
      graphics = engine::Graphics::Create(*platform);
    }
  }
  void TearDown() override {
    tiptoe::SkinIcons::Clear();
    graphics.reset();
    platform.reset();
  }
  engine::Runtime runtime;
  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
};

TEST_P(SkinIconsHeadless, PlaceholdersAreGivenOnceAndCachedForTheProcess) {
  const tiptoe::UIShopItem red = Skin("red"), blue = Skin("blue", tiptoe::ISkinType::wear);
  const auto icon = tiptoe::SkinIcons::For(red, Kind::Unlocked);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(tiptoe::SkinIcons::Pending(), 0) << "nothing waits to be drawn headless";
  EXPECT_EQ(tiptoe::SkinIcons::For(red, Kind::Unlocked), icon);
  EXPECT_EQ(tiptoe::SkinIcons::For(red, Kind::Progress), icon) << "the level bar shows the icon";
  EXPECT_EQ(tiptoe::SkinIcons::For(*red.Clone(), Kind::Unlocked), icon) << "known by its name";
  const auto locked = tiptoe::SkinIcons::For(red, Kind::Locked);
  EXPECT_NE(locked, icon);
  EXPECT_EQ(tiptoe::SkinIcons::For(red, Kind::Locked), locked);

  EXPECT_EQ(Middle(icon).a, 255);
  EXPECT_EQ(Pixels(icon).GetPixel(0, 0).a, 0) << "transparent around the disc";
  EXPECT_NE(Middle(tiptoe::SkinIcons::For(blue, Kind::Unlocked)), Middle(icon))
      << "skins tell apart";
  const Color32 dark = Middle(locked);
  EXPECT_LT(dark.r + dark.g + dark.b, 3 * 80) << "the locked placeholder is dark";

  tiptoe::SkinIcons::Clear();
  EXPECT_NE(tiptoe::SkinIcons::For(red, Kind::Unlocked), icon) << "made anew after Clear";
}

INSTANTIATE_TEST_SUITE_P(NoRendererAndNullRenderer, SkinIconsHeadless, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Null" : "None"; });

// [SECTION] GL
// A content directory of its own: the shipped hand, and skins written by the tests.
class SkinIconsGl : public rendertest::GlWorld {
 protected:
  void SetUp() override {
    GlWorld::SetUp();
    if (IsSkipped()) return;
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetCoreStatics();
    tiptoe::SkinIcons::Clear();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    dir = fs::temp_directory_path() / ("tiptoe_skin_icons_" + std::to_string(::getpid()));
    fs::create_directories(dir / "Resources" / "Hands");
    fs::create_directories(dir / "Resources" / "Skins");
    for (const char* f : {"PlayerHand.json", "HandController.json"})
      fs::copy_file(kShipped / "Resources" / "Hands" / f, dir / "Resources" / "Hands" / f,
                    fs::copy_options::overwrite_existing);
    // A ring: a gold torus (what a wear without a skinned mesh of its own looks like), and a
    // red ball as an item.
    Write("Skins/Ring", R"({"children": [{"name": "Model", "scale": [0.6, 0.6, 0.6],
      "components": [{"type": "MeshFilter", "fields": {"primitive": "Torus"}},
                     {"type": "MeshRenderer", "fields": {"color": [1, 0.8, 0.1, 1]}}]}]})");
    Write("Skins/Ball", R"({"children": [{"name": "Model",
      "components": [{"type": "MeshFilter", "fields": {"primitive": "Sphere"}},
                     {"type": "MeshRenderer", "fields": {"color": [0.9, 0.1, 0.1, 1]}}]}]})");
    Write("Skins/Nothing", R"({"children": [{"name": "Model"}]})");
    engine::Resources::SetContentDir(dir);
    engine::GameObject& db = engine::GameObject::Create("Database");
    db.AddComponent<tiptoe::Database>().content.objectTemplates["player_hand"] = "Hands/PlayerHand";
    // The level: a camera on the default layer and a light.
    engine::Camera& cam = MakeCamera({0, 2, -8});
    cam.clearFlags = engine::CameraClearFlags::SolidColor;
    cam.backgroundColor = {0.3f, 0.6f, 0.9f, 1};
    engine::GameObject& box = engine::CreatePrimitive(engine::PrimitiveType::Box);
    box.transform().SetPosition({0, 0.5f, 0});
  }
  void TearDown() override {
    tiptoe::SkinIcons::Clear();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetCoreStatics();
    GlWorld::TearDown();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  void Write(const std::string& name, const std::string& json) {
    std::ofstream(dir / "Resources" / (name + ".json")) << json;
  }
  // Frames until every asked icon is drawn; how many it took.
  int DrawAll() {
    int frames = 0;
    while (tiptoe::SkinIcons::Pending() > 0 && frames < 600) {
      runtime.AdvanceFrames(1, kFrame);
      ++frames;
    }
    EXPECT_EQ(tiptoe::SkinIcons::Pending(), 0);
    return frames;
  }
  static int Opaque(const Image& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += img.GetPixel(x, y).a == 255;
    return n;
  }
  static void ExpectTransparentCorners(const Image& img, const std::string& what) {
    const int e = img.width - 1;
    for (auto [x, y] : {std::pair{0, 0}, {e, 0}, {0, e}, {e, e}, {3, 3}, {e - 3, e - 3}})
      EXPECT_EQ(img.GetPixel(x, y).a, 0) << what << " at " << x << "," << y;
  }
  static void ExpectSilhouetteOf(const Image& locked, const Image& icon) {
    ASSERT_EQ(locked.width, icon.width);
    ASSERT_EQ(locked.height, icon.height);
    int differentAlpha = 0, bright = 0;
    for (int y = 0; y < icon.height; ++y)
      for (int x = 0; x < icon.width; ++x) {
        const Color32 a = icon.GetPixel(x, y), b = locked.GetPixel(x, y);
        differentAlpha += a.a != b.a;
        if (b.a > 0 && b.r + b.g + b.b > 3 * 80) ++bright;
      }
    EXPECT_EQ(differentAlpha, 0) << "the same shape";
    EXPECT_EQ(bright, 0) << "and dark all over";
  }
  fs::path dir;
};

TEST_F(SkinIconsGl, AWearIconIsTheSkinOnTheHandOnATransparentBackgroundAndLockedItsSilhouette) {
  const tiptoe::UIShopItem ring = Skin("ring", tiptoe::ISkinType::wear, "Skins/Ring");
  const auto icon = tiptoe::SkinIcons::For(ring, Kind::Unlocked);
  const auto locked = tiptoe::SkinIcons::For(ring, Kind::Locked);
  EXPECT_EQ(tiptoe::SkinIcons::Pending(), 1);
  EXPECT_EQ(Opaque(Pixels(icon), 0, 0, 256, 256), 0) << "transparent until drawn";
  DrawAll();
  const Image& img = Pixels(icon);
  ASSERT_EQ(img.width, 256);
  ExpectTransparentCorners(img, "icon");
  EXPECT_GT(Opaque(img, 64, 64, 192, 192), 2000) << "the middle is the model";
  int skin = 0, gold = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const Color32 c = img.GetPixel(x, y);
      if (c.a < 255) continue;
      skin += c.r > 120 && c.r > c.g + 15 && c.g > c.b + 10;  // the hand's skin tone
      gold += c.r > 120 && c.g > 0.55f * c.r && c.b < 0.4f * c.g;
    }
  EXPECT_GT(skin, 500) << "a wear is shown on the hand";
  EXPECT_GT(gold, 50) << "and the ring on it";
  ExpectSilhouetteOf(Pixels(locked), img);
  EXPECT_EQ(tiptoe::SkinIcons::For(ring, Kind::Unlocked), icon) << "drawn once, then cached";
  Keep(icon, "ring");
  Keep(locked, "ring_locked");
}

TEST_F(SkinIconsGl, DrawingLeavesNothingBehindAndTheLevelsFrameAsItWas) {
  const engine::Image before = Draw();
  const size_t roots = engine::SceneManager::GetActiveScene()->GetRootGameObjects().size();
  const tiptoe::UIShopItem ball = Skin("ball", tiptoe::ISkinType::item, "Skins/Ball");
  tiptoe::SkinIcons::For(ball, Kind::Unlocked);
  runtime.AdvanceFrames(1, kFrame);  // drawn in this frame's late update, before it renders
  EXPECT_EQ(tiptoe::SkinIcons::Pending(), 0);
  EXPECT_EQ(graphics->ReadScreen().rgba, before.rgba);
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->GetRootGameObjects().size(), roots);
  EXPECT_EQ(engine::Camera::allCameras().size(), 1u);
  EXPECT_EQ(tiptoe::RealtimeCapture::instance.Get(), nullptr);
  const Image& img = Pixels(tiptoe::SkinIcons::For(ball, Kind::Unlocked));
  ExpectTransparentCorners(img, "ball");
  EXPECT_EQ(Middle(tiptoe::SkinIcons::For(ball, Kind::Unlocked)).a, 255);
  const Color32 c = Middle(tiptoe::SkinIcons::For(ball, Kind::Unlocked));
  EXPECT_GT(c.r, c.g + 60) << "an item alone: the red ball";
  Keep(tiptoe::SkinIcons::For(ball, Kind::Unlocked), "ball");
}

TEST_F(SkinIconsGl, WithoutAPreviewAPlaceholderAndWithAnEmptyOneTheEmptySignOrTheBareHand) {
  constexpr Color32 kSign{140, 132, 166, 255};
  struct Case {
    const char* name;
    tiptoe::ISkinType type;
    const char* preview;
    const char* log;  // "" for none
    bool sign;
  };
  for (const Case& c : {
           Case{"bare", tiptoe::ISkinType::item, "", "SHOP: bare: no preview to draw an icon from",
                false},
           Case{"void", tiptoe::ISkinType::item, "Skins/Nothing",
                "SHOP: void: the preview draws nothing, its icon is the empty sign", true},
           Case{"skin", tiptoe::ISkinType::wear, "Skins/Nothing", "", false},
       }) {
    testsupport::LogCapture log;
    const auto icon = tiptoe::SkinIcons::For(Skin(c.name, c.type, c.preview), Kind::Unlocked);
    DrawAll();
    if (*c.log) {
      EXPECT_TRUE(log.Has(c.log)) << log.All();
    } else {
      EXPECT_EQ(log.Count("SHOP:"), 0) << log.All();
    }
    EXPECT_EQ(Middle(icon).a, 255) << c.name;
    EXPECT_EQ(Middle(icon) == kSign, c.sign) << c.name;
    ExpectTransparentCorners(Pixels(icon), c.name);
  }
}

TEST_F(SkinIconsGl, ManyIconsAreSpreadOverFramesInTheOrderAsked) {
  runtime.AdvanceFrames(2, kFrame);  // past the frames of the scene's load
  std::vector<std::shared_ptr<engine::ui::Sprite>> icons;
  for (int i = 0; i < 12; ++i)
    icons.push_back(tiptoe::SkinIcons::For(
        Skin("ball" + std::to_string(i), tiptoe::ISkinType::item, "Skins/Ball"), Kind::Unlocked));
  runtime.AdvanceFrames(1, kFrame);
  const int left = tiptoe::SkinIcons::Pending();
  EXPECT_LT(left, 12) << "at least one a frame";
  EXPECT_EQ(Middle(icons.front()).a, 255) << "the first asked is drawn first";
  if (left > 0) {
    EXPECT_EQ(Middle(icons.back()).a, 0);
  }
  DrawAll();
  for (const auto& icon : icons) EXPECT_EQ(Middle(icon).a, 255);
}

TEST_F(SkinIconsGl, IconsAskedForWhileASceneLoadsAreAllDrawnBeforeItsSecondFrame) {
  runtime.AdvanceFrames(2, kFrame);
  runtime.time().ResetLevelTime();  // as a load at the end of the last frame does
  std::vector<std::shared_ptr<engine::ui::Sprite>> icons;
  for (int i = 0; i < 12; ++i)
    icons.push_back(tiptoe::SkinIcons::For(
        Skin("ball" + std::to_string(i), tiptoe::ISkinType::item, "Skins/Ball"), Kind::Unlocked));
  runtime.AdvanceFrames(1, kFrame);
  EXPECT_EQ(tiptoe::SkinIcons::Pending(), 0);
  for (const auto& icon : icons) EXPECT_EQ(Middle(icon).a, 255);
}

TEST_F(SkinIconsGl, EveryShippedSkinsIconHasTransparentCornersOpaquePixelsInsideAndItsSilhouette) {
  auto shop = std::make_shared<tiptoe::ShopContent>();
  ASSERT_TRUE(tiptoe::LoadShopContent(kShipped, *shop));
  ASSERT_FALSE(shop->items.empty());
  engine::Resources::SetContentDir(kShipped);
  // Every skin the content gives no icon, wears and items alike.
  std::vector<std::shared_ptr<const tiptoe::UIShopItem>> picked;
  for (const auto& [name, item] : shop->items)
    if (!item->unlockedIcon) picked.push_back(item);
  ASSERT_FALSE(picked.empty());
  for (const auto& item : picked) tiptoe::SkinIcons::For(*item, Kind::Unlocked);
  DrawAll();
  for (const auto& item : picked) {
    const Image& img = Pixels(tiptoe::SkinIcons::For(*item, Kind::Unlocked));
    ExpectTransparentCorners(img, item->name);
    // A halo's middle is its hole and a flag's pole stands aside: the inner part, not the centre.
    EXPECT_GT(Opaque(img, 32, 32, 224, 224), 1000) << item->name;
    ExpectSilhouetteOf(Pixels(tiptoe::SkinIcons::For(*item, Kind::Locked)), img);
    Keep(tiptoe::SkinIcons::For(*item, Kind::Unlocked), item->name);
  }
}

}  // namespace
