/*
 * Checks the camera's mapping between world space and screen pixels, along with its viewport,
 * clipping, culling and the list of active cameras. Each test makes its cameras through
 * MakeCamera, changes their public fields or transform, then compares conversions with values
 * worked out by hand or sent back through the inverse. Screen points carry pixels in x and y,
 * measured from the bottom-left, and view depth in z. The literal coordinates assume a default
 * target 540 pixels wide and 960 high, so changing that size invalidates most of them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render_test_support.h"

using engine::Bounds;
using engine::Camera;
using engine::Vec2;
using engine::Vec3;

namespace {

// One tolerance covers both the pixel axes and the depth. EXPECT_NEAR doesn't stop the test, so a
// failure still reports the remaining axes, and the label tells which call it came from.
void ExpectNear(const Vec3& a, const Vec3& b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

class CameraMaths : public rendertest::NullWorld {};

}  // namespace

TEST_F(CameraMaths, ThePerspectiveViewIsLeftHandedWithYUp) {
  Camera& cam = MakeCamera({0, 0, 0});
  // Straight ahead is the centre; +x is right, +y is up, depth is the distance ahead.
  ExpectNear(cam.WorldToScreenPoint({0, 0, 10}), {270, 480, 10}, 1e-3f, "ahead");
  // The field of view is vertical, so half of it reaches the top edge: 10 * tan(30°) is about 5.77
  // units at depth 10. The width follows from the aspect ratio, 5.77 * 540 / 960, or about 3.25.
  const float halfHeight = 10 * std::tan(30.0f * engine::kDeg2Rad);  // fov 60
  ExpectNear(cam.WorldToScreenPoint({0, halfHeight, 10}), {270, 960, 10}, 1e-2f, "top edge");
  const float halfWidth = halfHeight * 540.0f / 960.0f;
  ExpectNear(cam.WorldToScreenPoint({halfWidth, 0, 10}), {540, 480, 10}, 1e-2f, "right edge");
  EXPECT_LT(cam.WorldToScreenPoint({0, 0, -10}).z, 0) << "behind the camera has negative depth";
}

TEST_F(CameraMaths, TheOrthographicViewSpansItsSizeWhateverTheDistance) {
  Camera& cam = MakeCamera({0, 0, 0});
  cam.orthographic = true;
  // The size is half the view's height: y = 5 lands on pixel 960 and y = -5 on 0. Half the width
  // is then 5 * 540 / 960 = 2.8125.
  cam.orthographicSize = 5;
  for (float z : {1.0f, 50.0f}) {
    ExpectNear(cam.WorldToScreenPoint({0, 5, z}), {270, 960, z}, 1e-3f, "top");
    ExpectNear(cam.WorldToScreenPoint({-5 * 540.0f / 960.0f, -5, z}), {0, 0, z}, 1e-3f,
               "bottom-left");
  }
}

struct RoundTripCase {
  bool orthographic;
  Vec3 cameraPosition;
  Vec3 cameraEuler;
  Vec3 screen;
};

TEST_F(CameraMaths, ScreenToWorldAndBackIsTheIdentityFromAnyPose) {
  const RoundTripCase cases[] = {
      {false, {0, 0, 0}, {0, 0, 0}, {0, 0, 5}},
      {false, {3, 2, -7}, {20, 90, 0}, {540, 960, 50}},
      {false, {0, 10, 0}, {90, 0, 0}, {100.5f, 700.25f, 3.3f}},
      {true, {1, 1, 1}, {0, -45, 10}, {12, 34, 2}},
      {true, {0, 0, 0}, {0, 0, 0}, {540, 0, 0.5f}},
  };
  for (const auto& c : cases) {
    Camera& cam = MakeCamera(c.cameraPosition);
    cam.orthographic = c.orthographic;
    // Pose and projection are set after the camera exists, so the conversions must use the current
    // values, not ones captured at creation.
    cam.transform().SetEulerAngles(c.cameraEuler);
    const Vec3 world = cam.ScreenToWorldPoint(c.screen);
    ExpectNear(cam.WorldToScreenPoint(world), c.screen, 2e-2f,
               c.orthographic ? "ortho" : "perspective");
    // The depth of a screen point is its distance along the view direction.
    EXPECT_NEAR(glm::dot(world - c.cameraPosition, cam.transform().forward()), c.screen.z, 1e-3f);
  }
}

TEST_F(CameraMaths, ARayThroughAScreenPointHitsWhatProjectsThere) {
  for (bool ortho : {false, true}) {
    Camera& cam = MakeCamera({1, 2, -3});
    cam.orthographic = ortho;
    cam.transform().SetEulerAngles({10, 30, 0});
    for (Vec2 p : {Vec2(270, 480), Vec2(0, 0), Vec2(500, 900)}) {
      const engine::Ray ray = cam.ScreenPointToRay(p);
      EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-5f);
      // The ray starts on the near plane.
      EXPECT_NEAR(glm::dot(ray.origin - cam.transform().position(), cam.transform().forward()),
                  cam.nearClipPlane, 1e-4f);
      // Two distances test the direction as well as the origin: a ray that is slightly tilted
      // could match the pixel at one depth but would drift off it at the other.
      for (float d : {1.0f, 25.0f}) {
        const Vec3 s = cam.WorldToScreenPoint(ray.GetPoint(d));
        EXPECT_NEAR(s.x, p.x, 1e-2f) << (ortho ? "ortho" : "perspective");
        EXPECT_NEAR(s.y, p.y, 1e-2f) << (ortho ? "ortho" : "perspective");
      }
    }
  }
}

TEST_F(CameraMaths, TheCentreRayOfAPerspectiveCameraIsItsForward) {
  Camera& cam = MakeCamera({0, 0, 0});
  cam.transform().SetEulerAngles({0, 90, 0});
  ExpectNear(cam.ScreenPointToRay({270, 480}).direction, {1, 0, 0}, 1e-5f, "yawed right");
}

TEST_F(CameraMaths, ARenderTextureAndAViewportRectDefineThePixels) {
  Camera& cam = MakeCamera({0, 0, 0});
  cam.targetTexture = std::make_shared<engine::RenderTexture>(256, 128);
  EXPECT_EQ(cam.pixelWidth(), 256);
  EXPECT_EQ(cam.pixelHeight(), 128);
  EXPECT_FLOAT_EQ(cam.aspect(), 2.0f);
  ExpectNear(cam.WorldToScreenPoint({0, 0, 5}), {128, 64, 5}, 1e-3f, "centre of the texture");

  cam.targetTexture = nullptr;
  // The rect is in fractions of the target: 0.5 * 540 puts the left edge at 270. Screen points
  // stay relative to the whole target, so the viewport's centre is 270 + 135 = 405, not 135.
  cam.rect = {0.5f, 0, 0.5f, 1};
  EXPECT_EQ(cam.pixelRect(), (engine::Rect{270, 0, 270, 960}));
  ExpectNear(cam.WorldToScreenPoint({0, 0, 5}), {405, 480, 5}, 1e-3f, "centre of the right half");
  // The left edge is 0.75 * 540 = 405 and the full width would be 270, ending at 675. Cutting at
  // 540 leaves 135.
  cam.rect = {0.75f, 0, 0.5f, 1};  // sticks out: clipped to the target
  EXPECT_EQ(cam.pixelRect(), (engine::Rect{405, 0, 135, 960}));
}

TEST_F(CameraMaths, BadClipPlanesAndFieldOfViewStillGiveFiniteMatrices) {
  Camera& cam = MakeCamera({0, 0, 0});
  cam.nearClipPlane = 0;
  cam.farClipPlane = -1;
  // NaN makes every ordered comparison false, so a plain range check written as "too small or too
  // large" would let it through.
  cam.fieldOfView = std::nanf("");
  const engine::Mat4 p = cam.projectionMatrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(p[c][r]));
  EXPECT_TRUE(std::isfinite(cam.WorldToScreenPoint({0, 0, 1}).x));
}

TEST_F(CameraMaths, VisibilityCullsBoxesOutsideTheFrustum) {
  Camera& cam = MakeCamera({0, 0, 0});
  cam.farClipPlane = 100;
  struct Case {
    Bounds box;
    bool visible;
  };
  // At depth 10 the view reaches about 5.77 up and 3.25 sideways, which places the top-edge and
  // far-right boxes. The last box encloses the camera while its corners all lie outside the
  // frustum, so testing corners alone would wrongly cull it.
  const Case cases[] = {
      {{{0, 0, 10}, {1, 1, 1}}, true},      {{{0, 0, -10}, {1, 1, 1}}, false},  // behind
      {{{0, 0, 150}, {1, 1, 1}}, false},     // past the far plane
      {{{50, 0, 10}, {1, 1, 1}}, false},     // far to the right
      {{{0, 5.7f, 10}, {1, 1, 1}}, true},    // straddles the top edge
      {{{0, 0, 0}, {100, 100, 100}}, true},  // around the camera
  };
  for (const Case& c : cases)
    EXPECT_EQ(cam.IsVisible(c.box), c.visible) << c.box.center.x << "," << c.box.center.z;
}

TEST_F(CameraMaths, TheMainCameraIsTheTaggedOneAndCamerasDrawInDepthOrder) {
  Camera& a = MakeCamera({0, 0, 0}, "A");
  Camera& b = MakeCamera({0, 0, 0}, "B");
  Camera& c = MakeCamera({0, 0, 0}, "C");
  a.depth = 5;
  b.depth = -1;
  c.depth = 2;
  // Here "first" doesn't mean first drawn: a has the highest depth, and b would lead the draw
  // order.
  EXPECT_EQ(Camera::main(), &a);  // none tagged: the first
  c.gameObject().SetTag("MainCamera");
  EXPECT_EQ(Camera::main(), &c);
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{&b, &c, &a}));
  // A disabled camera loses its claim as main even though its tag remains, so the choice falls
  // back to a.
  c.SetEnabled(false);
  EXPECT_EQ(Camera::main(), &a);
  b.gameObject().SetActive(false);
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{&a}));
  // With b inactive and c disabled, a was the last candidate. The next line expects the removal at
  // once, without a frame passing, and a must not be used after this call.
  engine::DestroyImmediate(&a.gameObject());
  EXPECT_EQ(Camera::main(), nullptr);
}
