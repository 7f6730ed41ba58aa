// Drawing: what canvases submit to the 2D layer — fills, nine-slices, group alpha, clipping,
// text — and the sprites they draw with.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "../test_support.h"
#include "ui_test_support.h"

namespace {

using namespace uitest;
using engine::Rect;
using engine::UiVertex;

// One canvas unit is one pixel here, so the tests can compare vertex positions with box sizes
// directly. The canvas centre lies at (270, 480).
ui::Canvas& PixelCanvas() {
  ui::Canvas& c = ui::CreateCanvas();
  c.scaleMode = ui::ScaleMode::ConstantPixelSize;
  return c;
}

// The submitted quads of this frame (vertices 0..3 each).
std::vector<std::array<UiVertex, 4>> Quads() {
  // The quads are copied out, so a result stays valid after the next Draw. Writing i + 3 < size,
  // rather than size - 3, keeps the unsigned arithmetic from wrapping when nothing was submitted.
  const auto v = engine::Ui2D::vertices();
  std::vector<std::array<UiVertex, 4>> out;
  for (size_t i = 0; i + 3 < v.size(); i += 4) out.push_back({v[i], v[i + 1], v[i + 2], v[i + 3]});
  return out;
}

// Triangles (0, 1, 2) and (0, 2, 3), as the backend draws a quad.
float QuadArea(const std::array<UiVertex, 4>& q) {
  // Half the absolute cross product, so the winding of the corners doesn't matter. A quad whose
  // last two corners coincide adds nothing with its second triangle.
  auto tri = [](Vec2 a, Vec2 b, Vec2 c) { return std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f; };
  return tri(q[0].position, q[1].position, q[2].position) + tri(q[0].position, q[2].position, q[3].position);
}

// Draws canvases straight into the 2D layer without running a frame, so a test can change a
// component, call Draw and read the new quads at once.
class DrawingTest : public UiWorld {
 protected:
  void SetUp() override {
    UiWorld::SetUp();
    // The layer is static, so quads left by an earlier test would otherwise still be there.
    engine::Ui2D::Clear();
  }
  void Draw() {
    // Submitting appends, so without this each Draw would add to the quads of the one before.
    engine::Ui2D::Clear();
    ui::DrawCanvases();
  }
};

// Radial fills are built from axis-aligned right triangles so that every drawn corner carries
// the texture coordinate of where it lies; a wrong corner order shows up as a UV mismatch.
TEST_F(DrawingTest, RadialFillsCoverTheirShareWithMatchingTextureCoordinates) {
  struct Case {
    float amount;
    ui::FillOrigin origin;
    bool clockwise;
    Vec2 firstQuadrant;  // sign of the covered part's centre, for a quarter fill
  };
  using O = ui::FillOrigin;
  // The y axis points up: a clockwise quarter from the bottom runs towards the left and covers the
  // lower left, (-1, -1). A zero sign pair skips the quadrant check.
  const Case cases[] = {
      {0.25f, O::Bottom, true, {-1, -1}},  {0.25f, O::Bottom, false, {1, -1}}, {0.25f, O::Top, true, {1, 1}},
      {0.25f, O::Left, true, {-1, 1}},     {0.25f, O::Right, false, {1, 1}},   {0.125f, O::Bottom, true, {0, 0}},
      {0.1f, O::Left, false, {0, 0}},      {0.6f, O::Top, true, {0, 0}},       {0.9f, O::Right, true, {0, 0}},
      {1.0f, O::Bottom, true, {0, 0}},     {0.0f, O::Bottom, true, {0, 0}},
  };
  ui::Canvas& canvas = PixelCanvas();
  GameObject& go = Box("Ring", &canvas.transform(), {0, 0}, {200, 100});  // not square on purpose
  ui::Image& image = go.AddComponent<ui::Image>();
  image.SetSprite(ui::Sprite::White());
  image.type = ui::ImageType::Filled;
  image.fillMethod = ui::FillMethod::Radial360;
  // The box in pixels: centre (270, 480) less half of 200 by 100 gives the corner (170, 430).
  const Rect r{170, 430, 200, 100};
  for (const Case& c : cases) {
    image.SetFillAmount(c.amount);
    image.fillOrigin = c.origin;
    image.fillClockwise = c.clockwise;
    Draw();
    const std::string what = std::to_string(c.amount) + " origin " + std::to_string(static_cast<int>(c.origin));
    float area = 0;
    Vec2 centroid(0.0f);
    for (const auto& q : Quads()) {
      area += QuadArea(q);
      for (int k = 0; k < 4; ++k) {
        // The fourth corner of a triangle repeats the third and covers nothing.
        if (k == 3 && q[3].position == q[2].position) continue;
        const Vec2 p = q[static_cast<size_t>(k)].position;
        EXPECT_NEAR(q[static_cast<size_t>(k)].uv.x, (p.x - r.x) / r.width, 1e-4f) << what;
        EXPECT_NEAR(q[static_cast<size_t>(k)].uv.y, (p.y - r.y) / r.height, 1e-4f) << what;
        EXPECT_GE(p.x, r.x - 1e-3f);
        EXPECT_LE(p.x, r.xMax() + 1e-3f);
      }
      // Takes the first triangle of each quad and ignores its size. That isn't an exact centroid,
      // but only its signs are used.
      centroid += (q[0].position + q[1].position + q[2].position) / 3.0f;
    }
    // Angles are measured on the rectangle squashed to a square: area = the share of that square.
    const int full = std::min(static_cast<int>(c.amount * 4), 4);
    const float phi = (c.amount * 4 - full) * engine::kPi / 2;
    const float t = std::tan(phi);
    // Up to 45 degrees the ray cuts a triangle of area t / 2 from the unit quadrant; beyond that,
    // a triangle of area 1 / (2t) is left out. For 0.6, t is 0.727 and partial 0.363, so the share
    // is 2.363 / 4 = 0.591, not 0.6: the amount measures angle, not area.
    const float partial = full == 4 ? 0.0f : (t <= 1 ? t / 2 : 1 - 1 / (2 * t));
    EXPECT_NEAR(area / (r.width * r.height), (full + partial) / 4, 1e-3f) << what;
    // Also keeps the empty fill away from the division by the number of quads.
    if (c.firstQuadrant != Vec2(0.0f)) {
      const Vec2 mid = centroid / static_cast<float>(Quads().size()) - r.center();
      EXPECT_EQ(mid.x > 0 ? 1.0f : -1.0f, c.firstQuadrant.x) << what;
      EXPECT_EQ(mid.y > 0 ? 1.0f : -1.0f, c.firstQuadrant.y) << what;
    }
  }
}

TEST_F(DrawingTest, LinearFillsCutTheQuadAndItsTextureFromTheirOrigin) {
  ui::Canvas& canvas = PixelCanvas();
  ui::Image& image = Box("Bar", &canvas.transform(), {0, 0}, {200, 40}).AddComponent<ui::Image>();
  image.SetSprite(ui::Sprite::White());
  image.type = ui::ImageType::Filled;
  image.SetFillAmount(0.25f);
  image.fillOrigin = ui::FillOrigin::Right;
  Draw();
  auto q = Quads();
  ASSERT_EQ(q.size(), 1u);
  // The bar spans x 170 to 370. A quarter from the right is 50 wide, so it starts at 320, and its
  // texture starts at 0.75 instead of being squeezed in whole. Corner 0 is the lower left, corner
  // 2 the upper right.
  EXPECT_FLOAT_EQ(q[0][0].position.x, 370 - 50);
  EXPECT_FLOAT_EQ(q[0][0].uv.x, 0.75f);
  EXPECT_FLOAT_EQ(q[0][2].uv.x, 1.0f);
  image.fillMethod = ui::FillMethod::Vertical;
  image.fillOrigin = ui::FillOrigin::Bottom;
  image.SetFillAmount(2.0f);  // clamped
  EXPECT_EQ(image.fillAmount(), 1.0f);
  Draw();
  q = Quads();
  ASSERT_EQ(q.size(), 1u);
  // The full height: centre 480 plus half of 40.
  EXPECT_FLOAT_EQ(q[0][2].position.y, 500);
}

TEST_F(DrawingTest, SlicedImagesKeepTheirCornersAndShrinkThemWhenTooSmall) {
  ui::Canvas& canvas = PixelCanvas();
  auto sprite = ui::Sprite::RoundedRect(64, 16);
  // One side stands for all four in the checks below, which holds only while the generated sprite
  // has equal borders.
  const float b = sprite->border().x;
  ASSERT_GE(b, 16);
  ui::Image& image = Box("Panel", &canvas.transform(), {0, 0}, {300, 100}).AddComponent<ui::Image>();
  image.SetSprite(sprite);
  image.type = ui::ImageType::Sliced;
  Draw();
  auto q = Quads();
  // Three rows of three, starting at the lower left, so index 0 is a corner and index 4 the
  // middle.
  ASSERT_EQ(q.size(), 9u);
  // Bottom-left corner: border-sized, showing the sprite's border-sized corner.
  EXPECT_FLOAT_EQ(q[0][2].position.x - q[0][0].position.x, b);
  EXPECT_FLOAT_EQ(q[0][2].position.y - q[0][0].position.y, b);
  EXPECT_FLOAT_EQ(q[0][2].uv.x, b / 64);
  // The middle stretches.
  EXPECT_FLOAT_EQ(q[4][2].position.x - q[4][0].position.x, 300 - 2 * b);

  image.fillCenter = false;
  Draw();
  EXPECT_EQ(Quads().size(), 8u);

  // Two borders need 2b but the box is only b wide, so each corner shrinks to b / 2 and the middle
  // row and column vanish. The four corners then cover 4 * (b / 2)^2 = b * b.
  RectOf(image.gameObject()).SetSizeDelta({b, b});  // half the two borders
  image.fillCenter = true;
  Draw();
  q = Quads();
  ASSERT_EQ(q.size(), 4u);  // only the corners have room
  float area = 0;
  for (const auto& quad : q) {
    area += QuadArea(quad);
    EXPECT_NEAR(quad[2].position.x - quad[0].position.x, b / 2, 1e-4f);
  }
  EXPECT_NEAR(area, b * b, 1e-3f);
}

TEST_F(DrawingTest, GroupAlphaMultipliesDownTheTreeUntilAGroupIgnoresItsParents) {
  ui::Canvas& canvas = PixelCanvas();
  GameObject& outer = Box("Outer", &canvas.transform(), {0, 0}, {300, 300});
  outer.AddComponent<ui::CanvasGroup>().SetAlpha(0.5f);
  GameObject& inner = Box("Inner", &outer.transform(), {0, 0}, {200, 200});
  ui::CanvasGroup& innerGroup = inner.AddComponent<ui::CanvasGroup>();
  innerGroup.SetAlpha(0.5f);
  ui::Image& image = Box("Image", &inner.transform(), {0, 0}, {100, 100}).AddComponent<ui::Image>();
  image.SetColor({1, 0, 0, 0.5f});

  Draw();
  ASSERT_EQ(Quads().size(), 1u);
  // Outer 0.5 * inner 0.5 * the image's own 0.5. Red stays 1, so the colour is not premultiplied
  // by alpha.
  EXPECT_FLOAT_EQ(Quads()[0][0].color.a, 0.125f);
  EXPECT_FLOAT_EQ(Quads()[0][0].color.r, 1.0f);
  // The groups' product alone, without the image's colour.
  EXPECT_FLOAT_EQ(ui::CanvasGroup::EffectiveAlpha(image.gameObject()), 0.25f);

  innerGroup.ignoreParentGroups = true;
  Draw();
  // The outer group drops out: inner 0.5 * image 0.5.
  EXPECT_FLOAT_EQ(Quads()[0][0].color.a, 0.25f);

  outer.GetComponent<ui::CanvasGroup>()->SetAlpha(0);  // ignored below the inner group
  innerGroup.SetAlpha(0);
  Draw();
  EXPECT_TRUE(Quads().empty());  // fully transparent: nothing submitted
}

TEST_F(DrawingTest, ScrollViewsClipTheirContentToTheViewport) {
  ui::Canvas& canvas = PixelCanvas();
  GameObject& view = Box("View", &canvas.transform(), {0, 0}, {200, 200});
  GameObject& content = Box("Content", &view.transform(), {0, 0}, {200, 200});
  ui::ScrollRect& scroll = view.AddComponent<ui::ScrollRect>();
  scroll.content = &RectOf(content);
  Box("Inside", &content.transform(), {0, 0}, {50, 50}).AddComponent<ui::Image>();
  // Spans x 320 to 420 and so straddles the viewport's right edge at 370.
  Box("Across", &content.transform(), {100, 0}, {100, 50}).AddComponent<ui::Image>();
  Box("Outside", &content.transform(), {400, 0}, {100, 50}).AddComponent<ui::Image>();
  Draw();
  const auto batches = engine::Ui2D::batches();
  EXPECT_EQ(engine::Ui2D::quadCount(), 2);  // the one wholly outside is dropped
  bool clippedOne = false;
  for (const auto& b : batches) {
    // Clipping is carried as a rectangle on the batch. Batches without one are skipped, so the
    // flag is needed to prove that at least one had it.
    if (!b.clip) continue;
    clippedOne = true;
    EXPECT_EQ(*b.clip, (Rect{170, 380, 200, 200}));
  }
  EXPECT_TRUE(clippedOne);
  // x = 390 is on the Across image but beyond the viewport, so raycasts must obey the same clip as
  // drawing. x = 350 below lies inside both.
  EXPECT_FALSE(ui::EventSystem::Raycast({270 + 120, 480}).has_value());  // the part outside
  EXPECT_TRUE(ui::EventSystem::Raycast({270 + 80, 480}).has_value());
}

TEST_F(DrawingTest, ACanvasDrawsThroughTheRenderPhaseOfTheFrame) {
  // The null backend draws nothing but still counts the submitted quads, so the test can run
  // without a GPU.
  auto graphics = engine::Graphics::Create(*platform, {.forceNull = true});
  ui::Canvas& canvas = PixelCanvas();
  Box("A", &canvas.transform(), {0, 0}, {50, 50}).AddComponent<ui::Image>();
  auto texture = std::make_shared<engine::RenderTexture>(64, 64);
  ui::RawImage& preview = Box("Preview", &canvas.transform(), {100, 0}, {64, 64}).AddComponent<ui::RawImage>();
  preview.texture = texture;
  Step();
  EXPECT_EQ(graphics->lastFrameStats().uiQuads, 2);
  // What the next frame submits can be looked at before it is drawn.
  ui::DrawCanvases();
  bool sawTexture = false;
  for (const auto& b : engine::Ui2D::batches()) sawTexture = sawTexture || b.texture == texture;
  EXPECT_TRUE(sawTexture);
  // Drops the quads submitted by hand above, which no later frame here will draw.
  engine::Ui2D::Clear();
}

TEST_F(DrawingTest, TextWrapsToItsRectangleAndDrawsInsideIt) {
  if (!engine::Font::Default()) GTEST_SKIP() << "no default font on this machine";
  ui::Canvas& canvas = PixelCanvas();
  ui::Text& text = Box("Text", &canvas.transform(), {0, 0}, {200, 300}).AddComponent<ui::Text>();
  text.SetText("one two three four five six seven");
  text.fontSize = 30;
  const std::string laid = text.LaidOutText();
  EXPECT_NE(laid.find('\n'), std::string::npos);
  size_t start = 0;
  while (start <= laid.size()) {
    // After the last newline find returns npos, and min turns that into the end of the text. start
    // then becomes size + 1 and ends the loop.
    const size_t end = std::min(laid.find('\n', start), laid.size());
    // Has to measure at the font size set above, or the widths would not be those used for
    // wrapping.
    EXPECT_LE(text.activeFont()->Measure(laid.substr(start, end - start), 30).x, 200.0f);
    start = end + 1;
  }
  text.wrap = false;
  EXPECT_EQ(text.LaidOutText(), text.text());
  text.wrap = true;

  Draw();
  // The text has 27 letters, so this also makes sure the loop below has something to check.
  ASSERT_GT(engine::Ui2D::quadCount(), 20);
  for (const auto& q : Quads()) {
    for (const auto& v : q) {
      // The 200 by 300 box spans x 170 to 370 and y 330 to 630; one pixel of overhang is allowed
      // for glyph edges.
      EXPECT_GE(v.position.x, 170 - 1);
      EXPECT_LE(v.position.x, 370 + 1);
      EXPECT_GE(v.position.y, 330 - 1);
      EXPECT_LE(v.position.y, 630 + 1);
    }
  }
}

// [SECTION] Sprites
TEST(Sprites, AGeneratedRoundedRectIsTransparentInItsCornersAndSlicesAroundThem) {
  auto s = ui::Sprite::RoundedRect(64, 16, {255, 255, 255, 255}, 3, {0, 0, 0, 255});
  const auto& tex = *s->texture();
  EXPECT_EQ(tex.GetPixel(0, 0).a, 0);
  EXPECT_EQ(tex.GetPixel(63, 63).a, 0);
  EXPECT_EQ(tex.GetPixel(32, 32), (engine::Color32{255, 255, 255, 255}));
  // Row 1 lies within the 3 pixel outline, halfway along the edge and well away from the rounded
  // corners.
  EXPECT_EQ(tex.GetPixel(32, 1).r, 0);  // the outline
  EXPECT_GT(tex.GetPixel(32, 1).a, 200);
  EXPECT_GT(s->border().x, 16);
  // Two borders below 32 leave part of the 64 pixels in the middle to stretch.
  EXPECT_LT(s->border().x, 32);
  const auto c = ui::Sprite::Circle(32);
  // The pixel's centre is 13.5 from the circle's centre on both axes, about 19.1 away and so
  // outside the radius of 16.
  EXPECT_EQ(c->texture()->GetPixel(2, 2).a, 0);
  EXPECT_GT(c->texture()->GetPixel(0, 16).a, 200);
  EXPECT_EQ(c->texture()->GetPixel(16, 16).a, 255);
}

TEST(Sprites, PngSpritesLoadByResourceNameAndBadNamesAreRefused) {
  engine::Runtime runtime;
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("tiptoe_ui_sprites_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Resources" / "UI");
  engine::Image img(8, 4, {10, 20, 30, 255});
  ASSERT_TRUE(engine::WritePng(img, dir / "Resources" / "UI" / "Panel.png"));
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load below.
  std::ofstream(dir / "Resources" / "UI" / "Broken.png") << "not a png";
  engine::Resources::SetContentDir(dir);

  auto a = ui::Sprite::Load("UI/Panel", {1, 1, 1, 1});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size(), Vec2(8, 4));
  EXPECT_EQ(a->texture()->GetPixel(3, 2), (engine::Color32{10, 20, 30, 255}));
  EXPECT_EQ(ui::Sprite::Load("UI/Panel", {1, 1, 1, 1}), a);  // shared while held
  EXPECT_EQ(ui::Sprite::Find("builtin:RoundedRect"), ui::Sprite::Find("builtin:RoundedRect"));

  testsupport::LogCapture log;
  // Covers an empty name, a parent step, an absolute path, a backslash, a dot segment and a
  // doubled slash, then a file that doesn't exist and one that can't be decoded. Each gives null
  // rather than an exception.
  for (const char* bad : {"", "../Panel", "/etc/passwd", "UI\\Panel", "UI/./Panel", "UI//Panel", "UI/Missing",
                          "UI/Broken"}) {
    EXPECT_EQ(ui::Sprite::Load(bad), nullptr) << bad;
  }
  EXPECT_TRUE(log.Contains("UI: bad sprite name '../Panel'"));
  EXPECT_TRUE(log.Contains("UI: sprite not found"));

  // An image named in a template finds its sprite on first use.
  GameObject& go = ui::CreateElement("Image");
  ui::Image& image = go.AddComponent<ui::Image>();
  image.SetSpriteName("UI/Panel");
  ASSERT_NE(image.sprite(), nullptr);
  EXPECT_EQ(image.preferredSize(), Vec2(8, 4));
  image.SetSpriteName("UI/Missing");
  EXPECT_EQ(image.sprite(), nullptr);
  EXPECT_EQ(image.sprite(), nullptr);  // tried once, not on every draw
  // The content directory is static, so it is reset before the folder goes; later tests would
  // otherwise look in a deleted place.
  engine::Resources::SetContentDir({});
  std::filesystem::remove_all(dir);
}

}  // namespace
