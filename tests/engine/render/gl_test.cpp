// The OpenGL renderer in a real window: the smoke test of the whole picture, and checks that
// what the GPU draws agrees with the maths the rest of the engine uses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "render_test_support.h"
#ifdef TIPTOE_TEST_PARTICLE_EFFECTS
#include "engine/particles/particles.h"
#endif

using engine::Color;
using engine::Color32;
using engine::GameObject;
using engine::Image;
using engine::Material;
using engine::PrimitiveType;
using engine::Vec2;
using engine::Vec3;
using rendertest::ColorDistance;
namespace fs = std::filesystem;

namespace {

class GlRender : public rendertest::GlWorld {
 protected:
  GameObject& Shape(PrimitiveType type, Vec3 at, Color color,
                    engine::ShaderType shader = engine::ShaderType::Unlit) {
    GameObject& go = engine::CreatePrimitive(type);
    go.transform().SetPosition(at);
    auto* r = go.GetComponent<engine::MeshRenderer>();
    r->shader = shader;
    r->color = color;
    return go;
  }
  static Color32 At(const Image& img, Vec3 screen) {
    return img.GetPixel(static_cast<int>(screen.x), static_cast<int>(screen.y));
  }
  static bool Reddish(Color32 c) { return c.r > c.g + 60 && c.r > c.b + 60; }
};

// Draws a title the way the UI does: from inside the frame.
struct Title : engine::ComponentT<Title> {
  std::shared_ptr<engine::Font> font;
  void LateUpdate() override {
    engine::Ui2D::DrawTextInRect(*font, "Tiptoe", {0, 60, 540, 80}, 64, Color::White());
  }
};

const Color32 kRed{255, 0, 0, 255};
const Color32 kGreen{0, 255, 0, 255};
const Color32 kBlue{0, 0, 255, 255};
const Color32 kBlack{0, 0, 0, 255};

}  // namespace

// [SECTION] Smoke test
TEST_F(GlRender, SmokeALitSceneWithSkyTextAndParticlesIsDrawnAndSaved) {
  engine::Camera& cam = MakeCamera({0, 3, -9});
  cam.transform().LookAt({0, 1, 0});
  const auto sky = engine::CreateSkyMaterial(
      {.top = {0.15f, 0.35f, 0.85f, 1}, .horizon = {0.9f, 0.85f, 0.7f, 1}});
  engine::RenderSettings::SetSkybox(sky);
  GameObject& sun = GameObject::Create("Sun");
  sun.transform().SetEulerAngles({50, -30, 0});
  sun.AddComponent<engine::Light>();

  GameObject& floor =
      Shape(PrimitiveType::Plane, {0, 0, 0}, {0.6f, 0.6f, 0.6f, 1}, engine::ShaderType::Lit);
  floor.transform().SetLocalScale({2, 1, 2});
  GameObject& ball =
      Shape(PrimitiveType::Sphere, {0, 1.5f, 0}, {0.2f, 0.8f, 0.3f, 1}, engine::ShaderType::Lit);
  ball.transform().SetLocalScale(Vec3(2));
  const PrimitiveType others[] = {PrimitiveType::Box,     PrimitiveType::RoundedBox,
                                  PrimitiveType::Capsule, PrimitiveType::Cylinder,
                                  PrimitiveType::Cone,    PrimitiveType::Torus};
  for (int i = 0; i < 6; ++i) {
    Shape(others[i], {-3.75f + i * 1.5f, 0.6f, 3}, {0.9f, 0.3f + 0.1f * i, 0.2f, 1},
          engine::ShaderType::Lit);
  }
  // The particle effect: sparks hanging in a ball of air above the scene.
  GameObject& sparks = GameObject::Create("Sparks");
  sparks.transform().SetPosition({0, 3.6f, 1});
  const Color orange{1, 0.6f, 0.1f, 1};
  std::vector<Vec3> sparkPositions;
#ifdef TIPTOE_TEST_PARTICLE_EFFECTS
  auto& fx = sparks.AddComponent<engine::ParticleEffect>();
  fx.rateOverTime = 0;
  fx.startSpeed = {0, 0};
  fx.startSize = {0.45f, 0.45f};
  fx.startLifetime = {100, 100};
  fx.shape = engine::EmitShape::Sphere;
  fx.shapeRadius = 2.5f;
  fx.autoRandomSeed = false;
  // It played (and took a seed from the global stream) when it was added: played again, it
  // takes the fixed one, so the sparks stand where they did last time and never on the sky
  // pixel checked below.
  fx.Stop();
  fx.Play();
  fx.SetStartColor(orange);
  fx.Emit(30);
  for (const auto& p : fx.particles()) sparkPositions.push_back(p.position);
#else
  // Without the particle module: the same quads through the renderer's particle source.
  for (int i = 0; i < 30; ++i) {
    const float a = engine::kPi * 2 * i / 30;
    sparkPositions.push_back({2.5f * std::cos(a), 3.6f, 1 + 2.5f * std::sin(a)});
  }
  sparks.AddComponent<engine::ParticleRenderer>();
  graphics->SetParticleSource(
      [&](const GameObject& object, std::vector<engine::ParticleQuad>& out) {
        if (&object != &sparks) return;
        for (const Vec3& p : sparkPositions) out.push_back({p, 0.45f, orange, 0});
      });
#endif
  const auto font = engine::Font::Default();
  ASSERT_NE(font, nullptr) << "DejaVu Sans (fonts-dejavu-core) is needed for the text";

  GameObject::Create("Hud").AddComponent<Title>().font = font;

  Image img;
  for (int frame = 0; frame < 3; ++frame) {
    runtime.Frame(1.0 / 60);  // the renderer's system draws the frame
    img = graphics->ReadScreen();
    platform->Present();
  }
  ASSERT_EQ(img.width, 540);
  ASSERT_EQ(img.height, 960);
  // TIPTOE_SMOKE_SCREENSHOT=path keeps the picture for a look.
  const char* keep = std::getenv("TIPTOE_SMOKE_SCREENSHOT");
  const fs::path shot = keep && *keep ? fs::path(keep)
                                      : fs::temp_directory_path() /
                                            ("tiptoe_smoke_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(graphics->Screenshot(shot));
  const auto saved = engine::ReadPng(shot);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->rgba, img.rgba);
  if (!(keep && *keep)) fs::remove(shot);

  const auto& stats = graphics->lastFrameStats();
  EXPECT_GE(stats.drawCalls, 10) << "sky, floor, ball, six shapes, particles (and shadows)";
  EXPECT_EQ(stats.uiQuads, 6);

  // Not blank: a picture has many colours.
  std::set<uint32_t> colours;
  for (size_t i = 0; i < img.rgba.size(); i += 4 * 7) {
    colours.insert(img.rgba[i] | img.rgba[i + 1] << 8 | img.rgba[i + 2] << 16);
  }
  EXPECT_GT(colours.size(), 200u);

  // The top of the picture is the sky, in the colour the sky has in that direction.
  const Vec2 top(270, 955);
  const Color expectedSky = engine::EvaluateSky(*sky, cam.ScreenPointToRay(top + 0.5f).direction);
  EXPECT_LE(ColorDistance(img.GetPixel(270, 955), Color32::From(expectedSky)), 3)
      << "sky at the top: " << int(img.GetPixel(270, 955).r) << "," << int(img.GetPixel(270, 955).g)
      << "," << int(img.GetPixel(270, 955).b);

  // The ball is green and lit from above: its top is brighter than its underside.
  const Color32 ballTop = At(img, cam.WorldToScreenPoint({0, 2.3f, -0.5f}));
  const Color32 ballBottom = At(img, cam.WorldToScreenPoint({0, 0.8f, -0.5f}));
  EXPECT_GT(ballTop.g, ballTop.r + 40);
  EXPECT_GT(ballTop.g, ballBottom.g + 30);

  // The particles are drawn where they are (those in front of the shapes, at least).
  ASSERT_EQ(sparkPositions.size(), 30u);
  int sparkHits = 0;
  for (const Vec3& p : sparkPositions) {
    const Color32 c = At(img, cam.WorldToScreenPoint(p));
    sparkHits += c.r > 200 && c.g > 90 && c.g < 200 && c.b < 120;
  }
  EXPECT_GE(sparkHits, 10);

  // The text is white on the lower part of the picture.
  int white = 0;
  for (int y = 60; y < 140; ++y)
    for (int x = 150; x < 390; ++x) {
      const Color32 c = img.GetPixel(x, y);
      white += c.r > 240 && c.g > 240 && c.b > 240;
    }
  EXPECT_GT(white, 300);
}

// [SECTION] GPU and maths agree
TEST_F(GlRender, ObjectsAppearWhereTheCameraMathsPutsThemAndOnlyFrontFacesDraw) {
  engine::Camera& cam = MakeCamera({0, 0, -10});
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = Color::Black();
  Shape(PrimitiveType::Box, {2, 3, 0}, {1, 0, 0, 1});
  Image img = Draw();
  const Vec3 s = cam.WorldToScreenPoint({2, 3, 0});
  EXPECT_GT(s.x, 270);
  EXPECT_GT(s.y, 480);
  EXPECT_EQ(At(img, s), kRed) << "up and to the right, not mirrored";
  EXPECT_EQ(img.GetPixel(540 - int(s.x), int(s.y)), kBlack);
  EXPECT_EQ(img.GetPixel(int(s.x), 960 - int(s.y)), kBlack);

  // From inside a box only its back faces are in view, and those are culled.
  cam.transform().SetPosition({2, 3, 0});
  img = Draw();
  EXPECT_EQ(img.GetPixel(270, 480), kBlack);
}

TEST_F(GlRender, TheSkyMatchesTheNullRenderersPicture) {
  engine::Camera& cam = MakeCamera({0, 1, 0});
  cam.transform().SetEulerAngles({-30, 20, 0});
  engine::RenderSettings::SetSkybox(engine::CreateSkyMaterial({.exponent = 2.5f}));
  const Image gl = Draw();
  auto nullPlatform = engine::Platform::CreateHeadless({});
  graphics.reset();
  auto nullGraphics = engine::Graphics::Create(*nullPlatform);
  nullGraphics->RenderFrame();
  const Image cpu = nullGraphics->ReadScreen();
  int worst = 0;
  for (int y = 0; y < 960; y += 37)
    for (int x = 0; x < 540; x += 29)
      worst = std::max(worst, ColorDistance(gl.GetPixel(x, y), cpu.GetPixel(x, y)));
  EXPECT_LE(worst, 2);
}

TEST_F(GlRender, TheSkyFillsOnlyWhatOpaqueSurfacesLeaveAndShowsThroughTransparentOnes) {
  engine::Camera& cam = MakeCamera({0, 0, -10});
  const auto sky = engine::CreateSkyMaterial({.top = {0, 0, 1, 1}, .horizon = {0, 0, 1, 1}});
  engine::RenderSettings::SetSkybox(sky);
  Shape(PrimitiveType::Quad, {-1.5f, 0, 0}, {1, 0, 0, 1});
  GameObject& glass = Shape(PrimitiveType::Quad, {1.5f, 0, 0}, {1, 0, 0, 0.5f});
  glass.GetComponent<engine::MeshRenderer>()->material().renderMode =
      engine::RenderMode::Transparent;
  const Image img = Draw();
  EXPECT_EQ(At(img, cam.WorldToScreenPoint({-1.5f, 0, 0})), kRed);
  EXPECT_LE(ColorDistance(At(img, cam.WorldToScreenPoint({1.5f, 0, 0})), {128, 0, 128, 255}), 2)
      << "half the red over the blue sky";
  EXPECT_EQ(At(img, cam.WorldToScreenPoint({0, 3, 0})), kBlue);
}

TEST_F(GlRender, AtAReducedScaleTheSceneFillsTheSameViewAndTheTwoDLayerStaysSharp) {
  engine::Camera& cam = MakeCamera({0, 0, -10});
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = Color::Black();
  Shape(PrimitiveType::Quad, {0, 0, 0}, {1, 0, 0, 1}).transform().SetLocalScale({4, 4, 1});
  const Image full = Draw();
  graphics->SetRenderScale(0.5f);
  EXPECT_FLOAT_EQ(graphics->renderScale(), 0.5f);
  engine::Ui2D::DrawQuad(engine::Rect{101, 51, 37, 23}, {0, 1, 0, 1});
  const Image half = Draw();
  ASSERT_EQ(half.width, full.width);
  ASSERT_EQ(half.height, full.height);
  // The quad covers the same part of the view, give or take the coarser pixels at its edges.
  int differ = 0, red = 0;
  for (int y = 0; y < full.height; ++y)
    for (int x = 0; x < full.width; ++x) {
      if (x >= 99 && x < 140 && y >= 49 && y < 76) continue;  // under the 2D quad
      const bool a = Reddish(full.GetPixel(x, y)), b = Reddish(half.GetPixel(x, y));
      red += a;
      differ += a != b;
    }
  EXPECT_GT(red, 20000);
  EXPECT_LT(differ, red / 50);
  // The 2D quad keeps its exact pixel edges.
  EXPECT_EQ(half.GetPixel(101, 51), kGreen);
  EXPECT_EQ(half.GetPixel(137, 73), kGreen);
  EXPECT_NE(half.GetPixel(100, 51), kGreen);
  EXPECT_NE(half.GetPixel(138, 73), kGreen);
  // And back at full scale the picture is the full-size one.
  graphics->SetRenderScale(1.0f);
  const Image again = Draw();
  EXPECT_EQ(again.rgba, full.rgba);
}

TEST_F(GlRender, ABandStarsAndACrescentMoonMatchTheNullRenderersPicture) {
  engine::Camera& cam = MakeCamera({0, 1, 0});
  cam.transform().SetEulerAngles({-20, 10, 0});  // the moon in view, the horizon at the bottom
  engine::SkyDef def{.top = {0.03f, 0.05f, 0.16f, 1}, .horizon = {0.13f, 0.2f, 0.38f, 1}};
  def.band = {0.25f, 0.32f, 0.55f, 0.6f};
  def.starColor = {1, 1, 0.95f, 1};
  def.starDensity = 0.3f;
  def.sunDirection = engine::math::Euler({-22, 14, 0}) * Vec3(0, 0, 1);
  def.sunColor = {0.96f, 0.95f, 0.86f, 1};
  def.sunSize = 6;
  def.crescent = 0.5f;
  def.glowColor = {0.56f, 0.65f, 0.9f, 0.5f};
  def.glowSize = 25;
  engine::RenderSettings::SetSkybox(engine::CreateSkyMaterial(def));
  const Image gl = Draw();
  auto nullPlatform = engine::Platform::CreateHeadless({});
  graphics.reset();
  auto nullGraphics = engine::Graphics::Create(*nullPlatform);
  nullGraphics->RenderFrame();
  const Image cpu = nullGraphics->ReadScreen();
  int worst = 0, bright = 0;
  for (int y = 0; y < 960; y += 3)
    for (int x = 0; x < 540; x += 3) {
      worst = std::max(worst, ColorDistance(gl.GetPixel(x, y), cpu.GetPixel(x, y)));
      bright += cpu.GetPixel(x, y).r > 200;
    }
  EXPECT_LE(worst, 3);
  EXPECT_GT(bright, 100) << "the moon is in the picture";
}

TEST_F(GlRender, RenderTexturesAreDrawnReadBackAndSampled) {
  auto rt = std::make_shared<engine::RenderTexture>(64, 64);
  engine::Camera& offscreen = MakeCamera({0, 0, -10});
  offscreen.targetTexture = rt;
  offscreen.clearFlags = engine::CameraClearFlags::SolidColor;
  offscreen.backgroundColor = {0, 1, 0, 1};
  offscreen.depth = -1;
  offscreen.cullingMask = 1u << 6;
  Shape(PrimitiveType::Box, {0, 0, 0}, {1, 0, 0, 1}).SetLayer(6);

  engine::Camera& cam = MakeCamera({0, 0, -10});
  cam.gameObject().transform().SetPosition({100, 0, -1});
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = Color::Black();
  cam.cullingMask = 1u << engine::Layers::kDefault;
  GameObject& screen = Shape(PrimitiveType::Quad, {100, 0, 0}, Color::White());
  screen.GetComponent<engine::MeshRenderer>()->material().SetTexture("_MainTex", rt);

  const Image img = Draw();
  const Image pixels = rt->ReadPixels();
  ASSERT_EQ(pixels.width, 64);
  EXPECT_EQ(pixels.GetPixel(32, 32), kRed);
  EXPECT_EQ(pixels.GetPixel(1, 62), kGreen);
  EXPECT_EQ(img.GetPixel(270, 480), kRed) << "the quad shows the texture";
  const Vec3 corner = cam.WorldToScreenPoint({100 - 0.3f, 0.45f, 0});
  EXPECT_EQ(At(img, corner), kGreen);
}

TEST_F(GlRender, MainTextureOffsetDecalMapAndAlphaMaskChangeTheSurface) {
  engine::Camera& cam = MakeCamera({0, 0, -1});
  cam.orthographic = true;
  cam.orthographicSize = 0.5f;
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = Color::Black();
  GameObject& quad = Shape(PrimitiveType::Quad, {0, 0, 0}, Color::White());
  quad.transform().SetLocalScale({540.0f / 960.0f, 1, 1});
  Material& m = quad.GetComponent<engine::MeshRenderer>()->material();

  // Main texture: left blue, right white; offset by half a texture the halves swap.
  auto main = std::make_shared<engine::Texture2D>(2, 1);
  main->SetPixel(0, 0, {0, 0, 255, 255});
  main->filterMode = engine::FilterMode::Point;
  m.SetTexture("_MainTex", main);
  Image img = Draw();
  EXPECT_EQ(img.GetPixel(100, 480), kBlue);
  EXPECT_EQ(img.GetPixel(440, 480), (Color32{255, 255, 255, 255}));
  m.SetTextureOffset("_MainTex", {0.5f, 0});
  img = Draw();
  EXPECT_EQ(img.GetPixel(100, 480), (Color32{255, 255, 255, 255}));
  EXPECT_EQ(img.GetPixel(440, 480), kBlue);

  // The decal map is painted in the mesh's own UVs (no offset) over the bottom half.
  auto decal = std::make_shared<engine::Texture2D>(1, 2, Color32{0, 0, 0, 0});
  decal->SetPixel(0, 0, {255, 0, 0, 255});
  decal->filterMode = engine::FilterMode::Point;
  m.SetTexture("_DecalColorMap", decal);
  img = Draw();
  EXPECT_EQ(img.GetPixel(100, 200), kRed);
  EXPECT_EQ(img.GetPixel(440, 200), kRed);
  EXPECT_EQ(img.GetPixel(440, 700), kBlue);

  // The alpha mask cuts a transparent material away where it is black.
  auto mask = std::make_shared<engine::Texture2D>(1, 2, Color32{255, 255, 255, 255});
  mask->SetPixel(0, 1, {0, 0, 0, 255});
  mask->filterMode = engine::FilterMode::Point;
  m.SetTexture("_AlphaTex", mask);
  m.renderMode = engine::RenderMode::Transparent;
  img = Draw();
  EXPECT_EQ(img.GetPixel(100, 200), kRed);
  EXPECT_EQ(img.GetPixel(100, 700), kBlack);
}

TEST_F(GlRender, TheTwoDLayerClipsQuadsAndDrawsTextOnTop) {
  engine::Camera& cam = MakeCamera();
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = Color::Black();
  engine::Ui2D::PushClipRect({100, 100, 100, 100});
  engine::Ui2D::DrawQuad(engine::Rect{50, 50, 300, 300}, {0, 0, 1, 1});
  engine::Ui2D::PopClipRect();
  engine::Ui2D::DrawQuad(engine::Rect{300, 600, 40, 40}, {1, 0, 0, 0.5f});
  const auto font = engine::Font::Default();
  ASSERT_NE(font, nullptr);
  const Vec2 size = engine::Ui2D::DrawText(*font, "Hello", {50, 800}, 48, Color::White());
  const Image img = Draw();
  EXPECT_EQ(img.GetPixel(150, 150), kBlue);
  EXPECT_EQ(img.GetPixel(99, 150), kBlack);
  EXPECT_EQ(img.GetPixel(150, 201), kBlack);
  EXPECT_LE(ColorDistance(img.GetPixel(320, 620), {128, 0, 0, 255}), 2)
      << "half-transparent red over black";
  int lit = 0, stray = 0;
  for (int y = 780; y < 860; ++y)
    for (int x = 0; x < 540; ++x) {
      const bool on = img.GetPixel(x, y).r > 128;
      const bool inside = x >= 48 && x <= 52 + size.x;
      (inside ? lit : stray) += on;
    }
  EXPECT_GT(lit, 200);
  EXPECT_EQ(stray, 0);
}

TEST_F(GlRender, OpaqueAndCutoutSurfacesCoverARenderTextureClearedToTransparent) {
  // Colours with alpha below 1 on surfaces that do not blend: a capture still shows them solid.
  auto rt = std::make_shared<engine::RenderTexture>(64, 64);
  engine::Camera& cam = MakeCamera({0, 0, -4});
  cam.targetTexture = rt;
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = {0, 0, 0, 0};
  struct Case {
    engine::RenderMode mode;
    int alpha;
  };
  for (const Case c : {Case{engine::RenderMode::Opaque, 255}, Case{engine::RenderMode::Cutout, 255},
                       Case{engine::RenderMode::Transparent, 153}}) {
    GameObject& quad = Shape(PrimitiveType::Quad, {0, 0, 0}, Color::White());
    Material& m = quad.GetComponent<engine::MeshRenderer>()->material();
    m.renderMode = c.mode;
    m.SetColor("_Color", {1, 0, 0, 0.6f});
    cam.Render();
    const Color32 middle = rt->ReadPixels().GetPixel(32, 32);
    EXPECT_NEAR(middle.a, c.alpha, 2) << engine::EnumNames(c.mode)[static_cast<int>(c.mode)];
    EXPECT_EQ(rt->ReadPixels().GetPixel(1, 1).a, 0) << "the clear stays transparent";
    engine::DestroyImmediate(&quad);
  }
}
