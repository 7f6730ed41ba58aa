// Rectangles: anchoring under different screens, the Transform kept in step, screen/local
// conversions through overlay and camera canvases, and tweening the anchored position.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/render.h"
#include "tween/tween.h"
#include "ui_test_support.h"

namespace {

using namespace uitest;
using engine::Rect;

// Checks the four numbers separately and without stopping the test, so one failing case shows each
// number that is off; the label tells which case of a loop it was.
void ExpectRectNear(const Rect& actual, const Rect& expected, float tolerance, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.width, expected.width, tolerance) << what;
  EXPECT_NEAR(actual.height, expected.height, tolerance) << what;
}

class RectTransformTest : public UiWorld {};

// The same layout on a phone-sized screen, a taller one and a wider one: corner-anchored
// elements stay at their corners, stretched ones follow the screen, sizes follow the scale.
TEST_F(RectTransformTest, AnchoredElementsKeepTheirPlaceUnderDifferentScreens) {
  // The match value weighs width against height in the canvas scale: 0 follows the width alone, 1
  // the height alone.
  struct Case {
    int w, h;
    float match;
  };
  const Case cases[] = {{540, 960, 0.0f}, {1080, 2400, 0.0f}, {1200, 1600, 1.0f}, {720, 1600, 0.5f}};
  for (const Case& c : cases) {
    SetScreen(c.w, c.h);
    ui::Canvas& canvas = ui::CreateCanvas();
    canvas.matchWidthOrHeight = c.match;
    engine::Transform* root = &canvas.transform();
    GameObject& corner = Element("Corner", root, {1, 1}, {1, 1}, {1, 1}, {-20, -30}, {200, 100});
    GameObject& stretch = Element("Stretch", root, {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    // The margins are left, bottom, right, top: the rectangle starts at (10, 20) and loses 10 + 30
    // in width and 20 + 40 in height.
    RectOf(stretch).StretchToParent({10, 20, 30, 40});
    GameObject& bottom = Element("Bottom", root, {0.5f, 0}, {0.5f, 0}, {0.5f, 0}, {0, 50}, {300, 80});

    const float W = static_cast<float>(c.w), H = static_cast<float>(c.h);
    // The scale blends the ratios to a 1080x1920 reference in log space, making it a weighted
    // geometric mean. For 720x1600 at 0.5 the ratios are 0.667 and 0.833, and the scale is the
    // root of their product, about 0.745; for 540x960 at 0 it is simply 0.5.
    const float s = std::exp2(std::log2(W / 1080) * (1 - c.match) + std::log2(H / 1920) * c.match);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " match " + std::to_string(c.match);
    EXPECT_NEAR(canvas.scaleFactor(), s, 1e-4f) << what;
    // The offset runs from the top-right corner to the pivot, also top right, so the left edge is
    // 20 + 200 units in and the bottom 30 + 100 down. At 540x960 with scale 0.5 that gives {430,
    // 895, 100, 50}.
    ExpectRectNear(RectOf(corner).ScreenRect(), {W - 220 * s, H - 130 * s, 200 * s, 100 * s}, 0.01f, what);
    ExpectRectNear(RectOf(stretch).ScreenRect(), {10 * s, 20 * s, W - 40 * s, H - 60 * s}, 0.01f, what);
    ExpectRectNear(RectOf(bottom).ScreenRect(), {W / 2 - 150 * s, 50 * s, 300 * s, 80 * s}, 0.01f, what);
    // The engine Transform agrees with the rectangle: the pivot's world position.
    const Vec3 pivotWorld = RectOf(corner).transform().position();
    EXPECT_NEAR(pivotWorld.x, W - 20 * s, 0.01f) << what;
    EXPECT_NEAR(pivotWorld.y, H - 30 * s, 0.01f) << what;
    // Each case starts with its own canvas, built after the screen size is set, and leaves none
    // behind for the next.
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

TEST_F(RectTransformTest, AResizedScreenMovesTheElementsWithTheirAnchorsOnTheNextQuery) {
  ui::Canvas& canvas = ui::CreateCanvas();
  canvas.scaleMode = ui::ScaleMode::ConstantPixelSize;
  GameObject& corner = Element("Corner", &canvas.transform(), {1, 0}, {1, 0}, {1, 0}, {-10, 10}, {100, 50});
  ExpectRectNear(RectOf(corner).ScreenRect(), {430, 10, 100, 50}, 1e-3f, "before");
  SetScreen(800, 600);
  // No frame runs between the resize and this query, so reading the rectangle must itself notice
  // the new screen. The right edge stays 10 in: 800 - 10 - 100 = 690.
  ExpectRectNear(RectOf(corner).ScreenRect(), {690, 10, 100, 50}, 1e-3f, "after");
  EXPECT_EQ(RectOf(corner).anchoredPosition(), Vec2(-10, 10));
}

// The Transform and the anchored position are two views of one place: moving either moves the
// other, and a later screen change keeps the moved element at its anchor offset.
TEST_F(RectTransformTest, MovingTheTransformMovesTheAnchoredPosition) {
  ui::Canvas& canvas = ui::CreateCanvas();
  canvas.scaleMode = ui::ScaleMode::ConstantPixelSize;
  GameObject& box = Element("Box", &canvas.transform(), {1, 1}, {1, 1}, {0.5f, 0.5f}, {-100, -100}, {50, 50});
  ui::RectTransform& r = RectOf(box);
  // Brings the Transform in step with the rectangle first, so that the move below starts from a
  // settled layout.
  r.ForceUpdate();
  box.transform().SetPosition({300, 700, 0});  // world = screen pixels on an overlay canvas
  // The anchor is the screen's top-right corner, (540, 960), so the offset becomes (-240, -260).
  // It is this offset that the wider screen below preserves: x goes to 640 - 240 = 400, and y
  // stays at 700 as the height is the same.
  EXPECT_NEAR(r.anchoredPosition().x, 300 - 540, 1e-3f);
  EXPECT_NEAR(r.anchoredPosition().y, 700 - 960, 1e-3f);
  SetScreen(640, 960);
  EXPECT_NEAR(r.WorldCenter().x, 640 - 240, 1e-3f);
  EXPECT_NEAR(r.WorldCenter().y, 700, 1e-3f);

  // Re-parenting keeps the world place; the anchored position follows from the new parent.
  GameObject& panel = Element("Panel", &canvas.transform(), {0, 0}, {0, 0}, {0, 0}, {100, 100}, {400, 400});
  // The true argument asks to keep the world position, so the offset has to be recomputed. The
  // panel spans 100 to 500 both ways, its (1, 1) anchor is at (500, 500), and the offset turns
  // into (-100, 200).
  box.transform().SetParent(&panel.transform(), true);
  EXPECT_NEAR(r.WorldCenter().x, 400, 1e-3f);
  EXPECT_NEAR(r.WorldCenter().y, 700, 1e-3f);
  EXPECT_NEAR(r.anchoredPosition().x, 400 - 100 - 400, 1e-3f);  // anchor (1, 1) of the panel
  EXPECT_NEAR(r.anchoredPosition().y, 700 - 100 - 400, 1e-3f);
}

TEST_F(RectTransformTest, OffsetsAndEdgeInsetsDescribeTheSameRectangle) {
  ui::Canvas& canvas = ui::CreateCanvas();
  canvas.scaleMode = ui::ScaleMode::ConstantPixelSize;
  GameObject& parent = Box("Parent", &canvas.transform(), {0, 0}, {400, 200});
  // The pivot is deliberately off centre in both directions: offsets describe edges against the
  // anchors, so it must not show up in the numbers below.
  GameObject& child = Element("Child", &parent.transform(), {0, 0}, {1, 1}, {0.25f, 0.75f}, {0, 0}, {0, 0});
  ui::RectTransform& c = RectOf(child);
  // offsetMin moves the bottom-left corner and offsetMax the top-right one, where negative values
  // point inwards. The width is 400 - 10 - 30 = 360 and the height 200 - 20 - 40 = 140.
  c.SetOffsetMin({10, 20});
  c.SetOffsetMax({-30, -40});
  EXPECT_EQ(c.rect().width, 400 - 40.0f);
  EXPECT_EQ(c.rect().height, 200 - 60.0f);
  EXPECT_EQ(c.offsetMin(), Vec2(10, 20));
  EXPECT_EQ(c.offsetMax(), Vec2(-30, -40));
  // Pinned to the top edge, 15 down, 50 tall, keeping the horizontal stretch.
  c.SetInsetAndSizeFromParentEdge(ui::Edge::Top, 15, 50);
  // Corners run clockwise from the bottom left: 0 bottom left, 1 top left, 2 top right, 3 bottom
  // right. The vertical anchors are replaced by the pinning, while the side insets of 10 and 30
  // survive, putting the right edge at 400 - 30 = 370.
  const auto corners = c.GetWorldCorners();
  const Vec3 parentTopLeft = RectOf(parent).GetWorldCorners()[1];
  EXPECT_NEAR(corners[1].y, parentTopLeft.y - 15, 1e-3f);
  EXPECT_NEAR(corners[0].y, parentTopLeft.y - 65, 1e-3f);
  EXPECT_NEAR(corners[0].x, parentTopLeft.x + 10, 1e-3f);
  EXPECT_NEAR(corners[3].x, parentTopLeft.x + 370, 1e-3f);
}

// Every level of a stretched tree is 2 narrower and 4 shorter than the one above, however deep
// the tree, whether a nested canvas sits in it, and whether a canvas or a bare rectangle tops it.
TEST_F(RectTransformTest, EveryLevelOfADeepStretchedTreeIsSizedByTheOneAbove) {
  struct Case {
    int depth;
    int nestedCanvasAt;  // level with a nested canvas, -1 for none
    bool underCanvas;
  };
  // The last case shrinks to nothing in height: 200 - 50 * 4 = 0, while its width is still 300 -
  // 50 * 2 = 200. A level of zero height must still be sized correctly.
  const Case cases[] = {{1, -1, true},  {15, -1, true}, {16, -1, true},  {17, 5, true},
                        {40, 20, true}, {3, -1, false}, {20, -1, false}, {50, -1, false}};
  for (const Case& c : cases) {
    const std::string what = "depth " + std::to_string(c.depth) + " nested at " + std::to_string(c.nestedCanvasAt) +
                             (c.underCanvas ? " under a canvas" : " under a bare rectangle");
    GameObject* top = nullptr;
    Vec2 topSize(0.0f);
    if (c.underCanvas) {
      ui::Canvas& canvas = ui::CreateCanvas();
      top = &canvas.gameObject();
      // The size is in canvas units, not pixels, since this canvas keeps its default scaling;
      // child sizes are in the same units.
      topSize = canvas.size();
    } else {
      topSize = {300, 200};
      top = &Box("Top", nullptr, {0, 0}, topSize);
    }
    std::vector<GameObject*> levels;
    engine::Transform* parent = &top->transform();
    for (int i = 1; i <= c.depth; ++i) {
      // With anchors on the parent's opposite corners, sizeDelta is the difference from the
      // parent's size, so (-2, -4) is what each level loses.
      GameObject& go = Element("Level" + std::to_string(i), parent, {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-2, -4});
      // The canvas goes on the level's own object, which keeps its place in the chain: it must
      // neither restart from the screen size nor skip its own shrink.
      if (i == c.nestedCanvasAt) go.AddComponent<ui::Canvas>();
      levels.push_back(&go);
      parent = &go.transform();
    }
    for (int i = 1; i <= c.depth; ++i) {
      const Vec2 size = topSize - Vec2(2.0f, 4.0f) * static_cast<float>(i);
      const Rect r = RectOf(*levels[i - 1]).rect();
      // Exact comparison works because the sizes are small whole numbers and their halves, which
      // floats hold without rounding.
      EXPECT_EQ(r.width, size.x) << what << " level " << i;
      EXPECT_EQ(r.height, size.y) << what << " level " << i;
      // The rectangle is given relative to its pivot, so a centred pivot puts the left edge at
      // minus half the width.
      EXPECT_EQ(r.x, -0.5f * size.x) << what << " level " << i;
    }
    // Moving the deepest level's anchors sizes it from its parent's rectangle.
    ui::RectTransform& deepest = RectOf(*levels.back());
    // Only the anchors change and sizeDelta stays (-2, -4). At depth 3 under the bare rectangle
    // the parent is 296x192, so the level becomes 148 - 2 = 146 wide and 188 tall.
    deepest.SetAnchors({0, 0}, {0.5f, 1});
    const Vec2 parentSize = topSize - Vec2(2.0f, 4.0f) * static_cast<float>(c.depth - 1);
    EXPECT_EQ(deepest.size(), Vec2(0.5f * parentSize.x - 2, parentSize.y - 4)) << what;
    engine::DestroyImmediate(top);
  }
}

// Screen -> local -> world -> screen must come back to the same pixel through every kind of
// canvas, and through rotated and scaled rectangles.
TEST_F(RectTransformTest, ScreenPointToLocalPointRoundTrips) {
  // The cameras are shared by the cases and have to outlive the loop. This one is moved and
  // turned, so a conversion that left out the camera's pose would not return to the same pixel.
  engine::GameObject& camGo = engine::GameObject::Create("Camera");
  camGo.transform().SetPosition({1, 2, -10});
  camGo.transform().SetEulerAngles({10, 20, 0});
  engine::Camera& cam = camGo.AddComponent<engine::Camera>();
  engine::GameObject& orthoGo = engine::GameObject::Create("Ortho");
  engine::Camera& ortho = orthoGo.AddComponent<engine::Camera>();
  ortho.orthographic = true;

  struct Case {
    const char* name;
    ui::RenderMode mode;
    engine::Camera* camera;
    Vec3 euler;
    Vec3 scale;
  };
  const Case cases[] = {
      {"overlay", ui::RenderMode::ScreenSpaceOverlay, nullptr, {0, 0, 0}, {1, 1, 1}},
      {"overlay rotated", ui::RenderMode::ScreenSpaceOverlay, nullptr, {0, 0, 30}, {2, 0.5f, 1}},
      {"camera", ui::RenderMode::ScreenSpaceCamera, &cam, {0, 0, 0}, {1, 1, 1}},
      {"camera tilted", ui::RenderMode::ScreenSpaceCamera, &cam, {20, 35, 10}, {1.5f, 1, 1}},
      {"orthographic", ui::RenderMode::ScreenSpaceCamera, &ortho, {0, 0, -45}, {1, 1, 1}},
  };
  // Several of these pixels lie outside the box. The conversion works on the rectangle's whole
  // plane, so its result says whether the plane was hit, not whether the point is inside.
  const Vec2 screenPoints[] = {{270, 480}, {10, 950}, {530, 15}, {300.5f, 123.25f}};
  for (const Case& c : cases) {
    ui::Canvas& canvas = ui::CreateCanvas(c.name, c.mode, c.camera);
    canvas.planeDistance = 5;
    GameObject& box = Box("Box", &canvas.transform(), {60, -40}, {300, 200});
    box.transform().SetLocalEulerAngles(c.euler);
    box.transform().SetLocalScale(c.scale);
    ui::RectTransform& r = RectOf(box);
    // An overlay canvas has no event camera, and the null is passed on to both conversions, where
    // world and screen coordinates are then the same.
    engine::Camera* eventCam = canvas.eventCamera();
    EXPECT_EQ(eventCam, c.camera) << c.name;
    for (Vec2 p : screenPoints) {
      Vec2 local;
      // A failed conversion would leave no usable local point for the way back, so the test stops
      // here.
      ASSERT_TRUE(ui::ScreenPointToLocalPointInRectangle(r, p, eventCam, local)) << c.name;
      const Vec3 world = r.transform().TransformPoint(Vec3(local, 0));
      const Vec2 back = ui::WorldToScreenPoint(eventCam, world);
      EXPECT_NEAR(back.x, p.x, 0.02f) << c.name;
      EXPECT_NEAR(back.y, p.y, 0.02f) << c.name;
    }
    // The unrotated camera canvas fills the camera's view exactly.
    if (c.euler == Vec3(0.0f) && c.camera) {
      const Rect full = RectOf(canvas.gameObject()).ScreenRect();
      ExpectRectNear(full, {0, 0, 540, 960}, 0.05f, c.name);
    }
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

TEST_F(RectTransformTest, APlaneSeenEdgeOnOrFromBehindHasNoLocalPoint) {
  engine::GameObject& camGo = engine::GameObject::Create("Camera");
  engine::Camera& cam = camGo.AddComponent<engine::Camera>();
  ui::Canvas& canvas = ui::CreateCanvas("World", ui::RenderMode::WorldSpace, &cam);
  canvas.transform().SetPosition({0, 0, 10});
  Vec2 local;
  // Turned by 90 degrees, the plane contains the view axis, and the ray through the centre pixel
  // runs along it without crossing it at a single point.
  canvas.transform().SetEulerAngles({0, 90, 0});  // edge-on
  EXPECT_FALSE(ui::ScreenPointToLocalPointInRectangle(RectOf(canvas.gameObject()), {270, 480}, &cam, local));
  // Faces the camera again before the move, so the second refusal is down to the position alone:
  // the ray's line meets the plane, but at a negative distance.
  canvas.transform().SetEulerAngles({0, 0, 0});
  canvas.transform().SetPosition({0, 0, -10});  // behind the camera
  EXPECT_FALSE(ui::ScreenPointToLocalPointInRectangle(RectOf(canvas.gameObject()), {270, 480}, &cam, local));
}

// A 3D object's place on a canvas: what health bars and markers that follow objects stand on.
TEST_F(RectTransformTest, AWorldPointMapsToTheCanvasPointOverIt) {
  engine::GameObject& camGo = engine::GameObject::Create("Camera");
  camGo.transform().SetPosition({0, 3, -8});
  engine::Camera& cam = camGo.AddComponent<engine::Camera>();
  ui::Canvas& canvas = ui::CreateCanvas();
  GameObject& panel = Box("Panel", &canvas.transform(), {0, 0}, {500, 500});
  const Vec3 target{1, 2, 4};
  Vec2 local;
  ASSERT_TRUE(ui::WorldPointToLocalPointInRectangle(RectOf(panel), cam, target, local));
  const Vec3 screen = cam.WorldToScreenPoint(target);
  const float s = canvas.scaleFactor();
  // The panel is centred on the 540x960 screen, so its local origin is at pixel (270, 480).
  // Dividing by the scale turns pixels into canvas units; at 0.5, one pixel is two units.
  EXPECT_NEAR(local.x, (screen.x - 270) / s, 1e-2f);
  EXPECT_NEAR(local.y, (screen.y - 480) / s, 1e-2f);
  // The point is on the camera's own axis, 12 behind it, so nothing but the depth can rule it out.
  EXPECT_FALSE(ui::WorldPointToLocalPointInRectangle(RectOf(panel), cam, {0, 3, -20}, local));  // behind
}

TEST_F(RectTransformTest, AnchorMoveTweensTheAnchoredPositionAndTheCornersFollow) {
  // Fails the build, not the run, if RectTransform stops offering what AnchorMove needs.
  static_assert(tween::AnchoredRect<ui::RectTransform>);
  ui::Canvas& canvas = ui::CreateCanvas();
  canvas.scaleMode = ui::ScaleMode::ConstantPixelSize;
  GameObject& box = Element("Box", &canvas.transform(), {0, 0}, {0, 0}, {0, 0}, {0, 0}, {10, 10});
  tween::AnchorMove(RectOf(box), {200, 100}, 0.5f).SetEase(tween::Ease::Linear);
  runtime.AdvanceSeconds(0.25);
  // Half of the 0.5 seconds at linear ease is half of the way, 100. The tolerance of 4 allows for
  // frame stepping: at 400 units a second it equals 0.01 seconds.
  EXPECT_NEAR(RectOf(box).anchoredPosition().x, 100, 4);
  // Runs to 0.75 seconds in total, past the end, so the exact comparison also shows that the tween
  // stops on its target without overshooting.
  runtime.AdvanceSeconds(0.5);
  EXPECT_EQ(RectOf(box).anchoredPosition(), Vec2(200, 100));
  EXPECT_NEAR(RectOf(box).GetWorldCorners()[0].x, 200, 1e-3f);
  EXPECT_NEAR(RectOf(box).GetWorldCorners()[0].y, 100, 1e-3f);
  // The manager is reached through a static call, so its state is cleared here to keep it from
  // reaching the next test.
  tween::Manager::Reset();
}

TEST_F(RectTransformTest, ACopyKeepsTheAnchoredPositionUnderItsNewParent) {
  ui::Canvas& canvas = ui::CreateCanvas();
  canvas.scaleMode = ui::ScaleMode::ConstantPixelSize;
  GameObject& a = Element("A", &canvas.transform(), {0, 0}, {0, 0}, {0, 0}, {10, 20}, {100, 100});
  GameObject& b = Element("B", &canvas.transform(), {1, 1}, {1, 1}, {1, 1}, {0, 0}, {200, 200});
  GameObject& item = Element("Item", &a.transform(), {0, 0}, {0, 0}, {0, 0}, {5, 5}, {10, 10});
  // Unlike a re-parenting that keeps the world place, a copy keeps its offset: the original is at
  // (15, 25) on screen, the copy 5 in from B's bottom-left corner (340, 760), at (345, 765).
  GameObject* copy = engine::Instantiate(item, &b.transform());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(RectOf(*copy).anchoredPosition(), Vec2(5, 5));
  EXPECT_NEAR(RectOf(*copy).GetWorldCorners()[0].x, 540 - 200 + 5, 1e-3f);
  EXPECT_NEAR(RectOf(*copy).GetWorldCorners()[0].y, 960 - 200 + 5, 1e-3f);
}

}  // namespace
