#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include "engine/render/render_internal.h"
#include "engine/resources/resources.h"
#ifdef TIPTOE_TEST_PARTICLE_EFFECTS
#include "engine/particles/particles.h"
#endif
#include "engine/test_support.h"
#include "render_test_support.h"

using engine::Color;
using engine::Color32;
using engine::GameObject;
using engine::Graphics;
using engine::PrimitiveType;
using engine::Vec3;
namespace fs = std::filesystem;

namespace {

// Fake shadows add draws of their own, so they are switched off here to let a test equate draw
// calls with visible renderers.
class NullFrames : public rendertest::NullWorld {
 protected:
  void SetUp() override {
    NullWorld::SetUp();
    engine::RenderSettings::SetFakeShadows(false);  // counted on their own below
  }
  // Returns the live object, so a caller can go on to move it, hide it or change its layer in the
  // same statement. The position is set in world space.
  GameObject& Box(Vec3 at, const char* name = "Box") {
    GameObject& go = engine::CreatePrimitive(PrimitiveType::Box, name);
    go.transform().SetPosition(at);
    return go;
  }
  // Draws directly through the graphics object, without a runtime frame. The result is a
  // reference, not a copy: read its numbers before rendering again.
  const engine::FrameStats& Frame() {
    graphics->RenderFrame();
    return graphics->lastFrameStats();
  }
};

}  // namespace

// Six boxes are made and two are drawn. The others each fail for one reason: position, inactive
// object, disabled renderer or masked layer.
TEST_F(NullFrames, OnlyVisibleEnabledRenderersOnTheCamerasLayersAreDrawn) {
  engine::Camera& cam = MakeCamera();
  // A sky would be a draw call of its own, so clearing to a colour keeps the count to the boxes.
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  Box({0, 0, 0});
  Box({1, 0, 0});
  Box({0, 0, -20});                 // behind the camera
  Box({0, 0, 0}).SetActive(false);  // inactive
  Box({0, 0, 0}).GetComponent<engine::MeshRenderer>()->SetEnabled(false);
  Box({0, 0, 0}).SetLayer(engine::Layers::kUI);  // not in the mask below
  // The mask has one bit per layer; this clears the kUI bit and leaves the rest set.
  cam.cullingMask = engine::Layers::kEverything & ~(1u << engine::Layers::kUI);
  const auto& stats = Frame();
  EXPECT_EQ(stats.cameras, 1);
  EXPECT_EQ(stats.drawCalls, 2);
  // Two boxes of 12 triangles each.
  EXPECT_EQ(stats.triangles, 24);
  // With just the kUI bit set the choice turns round: the sixth box is drawn and the two from
  // before are not.
  cam.cullingMask = 1u << engine::Layers::kUI;
  EXPECT_EQ(Frame().drawCalls, 1);
}

// Splits the 36 indices of a box into sub-meshes of 6, 6 and 24, which is 2 + 2 + 8 = 12 triangles
// in three draws.
TEST_F(NullFrames, EachSubMeshIsADrawWithItsMaterialOrTheLastOne) {
  MakeCamera().clearFlags = engine::CameraClearFlags::Depth;
  GameObject& go = Box({0, 0, 0});
  auto& filter = *go.GetComponent<engine::MeshFilter>();
  // EditableMesh() detaches this filter from the primitive mesh that other boxes share; the last
  // check of the test relies on that.
  engine::Mesh& mesh = filter.EditableMesh();
  // This has to be a copy: the next line replaces the list of sub-mesh 0, while the later lines
  // still take ranges from the full one.
  const auto tris = mesh.GetTriangles(0);
  mesh.SetTriangles({tris.begin(), tris.begin() + 6}, 0);
  mesh.SetTriangles({tris.begin() + 6, tris.begin() + 12}, 1);
  mesh.SetTriangles({tris.begin() + 12, tris.end()}, 2);
  // Two materials for three sub-meshes, so the third has none of its own and must be drawn with
  // the second instead of being dropped.
  go.GetComponent<engine::MeshRenderer>()->SetSharedMaterials(
      {std::make_shared<engine::Material>(),
       std::make_shared<engine::Material>(engine::ShaderType::Unlit)});
  const auto& stats = Frame();
  EXPECT_EQ(stats.drawCalls, 3);
  EXPECT_EQ(stats.triangles, 12);
  // The shared primitive mesh itself was not touched.
  EXPECT_EQ(engine::MakePrimitive(PrimitiveType::Box)->subMeshCount(), 1);
}

TEST_F(NullFrames, ABrokenMeshIsSkippedAndLoggedOncePerChange) {
  MakeCamera().clearFlags = engine::CameraClearFlags::Depth;
  GameObject& go = Box({0, 0, 0});
  engine::Mesh& mesh = go.GetComponent<engine::MeshFilter>()->EditableMesh();
  // Index 999 lies far past the vertices of a box, so the whole mesh is refused rather than drawn
  // in part.
  mesh.SetTriangles({0, 1, 999});
  testsupport::LogCapture log;
  // Three frames over the same broken mesh may leave one log line, not three.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame().drawCalls, 0);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.Contains("indexes past the vertices"));
  // A valid list draws in the very next frame, so the refusal must not outlast the change that
  // caused it.
  mesh.SetTriangles({0, 1, 2});
  EXPECT_EQ(Frame().drawCalls, 1);
}

// A cast shadow shows up as one extra draw, so a count of 2 means box plus shadow and 1 means the
// box alone.
TEST_F(NullFrames, FakeShadowsFallOnTheGroundUnderObjectsButNotUnderTheGround) {
  engine::RenderSettings::SetFakeShadows(true);
  // Boxes between y -3 and y 8 must all be in view: one that was culled would count 0 and hide
  // what the case is about.
  engine::Camera& cam = MakeCamera({0, 4, -20});
  cam.clearFlags = engine::CameraClearFlags::Depth;
  struct Case {
    const char* what;
    // Run inside the loop and not while the table is built, so that a case has just its own box in
    // the scene.
    std::function<void()> build;
    int draws;  // the box, and its shadow if it casts one
  };
  const Case cases[] = {
      {"a box above the floor",
       [&] {
         Box({0, 1, 0});
       },
       2},
      {"a box too high for a shadow",
       [&] {
         Box({0, 8, 0});
       },
       1},
      {"a floor slab",
       [&] {
         // For a unit box this scale gives a slab from y -0.2 to y 0: its top is the ground
         // itself, so there is nothing below for a shadow to fall on.
         Box({0, -0.1f, 0}).transform().SetLocalScale({20, 0.2f, 20});
       },
       1},
      {"a box below the ground",
       [&] {
         Box({0, -3, 0});
       },
       1},
      {"a box that does not cast",
       [&] {
         Box({0, 1, 0}).GetComponent<engine::MeshRenderer>()->castShadows = false;
       },
       1},
  };
  for (const Case& c : cases) {
    c.build();
    EXPECT_EQ(Frame().drawCalls, c.draws) << c.what;
    // Leftover boxes would add to the next case's count. They are destroyed at once, because the
    // next frame follows directly.
    for (auto* r : engine::render_internal::Renderers().Live())
      engine::DestroyImmediate(&r->gameObject());
  }
  // Where the ground query finds no ground there is no shadow.
  Box({0, 1, 0});
  // An empty optional means no ground at that point. The same box at y 1 gave two draws in the
  // first case.
  engine::RenderSettings::SetShadowGround([](const Vec3&) { return std::optional<float>(); });
  EXPECT_EQ(Frame().drawCalls, 1);
}

// Three quads are supplied and the one with a negative size is skipped, which leaves 2 quads * 2
// triangles = 4 in a single draw.
TEST_F(NullFrames, ParticlesComeFromTheSourceAsOneDrawOfQuads) {
  MakeCamera().clearFlags = engine::CameraClearFlags::Depth;
  GameObject& fx = GameObject::Create("Sparks");
  fx.AddComponent<engine::ParticleRenderer>();
  Frame();
  EXPECT_EQ(graphics->lastFrameStats().drawCalls, 0) << "no source: nothing to draw";
  graphics->SetParticleSource(
      [&](const GameObject& object, std::vector<engine::ParticleQuad>& out) {
        // The source is asked about an object and appends to the list it is given, so it must add
        // nothing for objects it does not know.
        if (&object != &fx) return;
        out.push_back({{0, 0, 0}, 0.5f, {1, 1, 0, 1}, 0});
        out.push_back({{1, 0, 0}, 0.5f, {1, 0, 0, 0.5f}, 45});
        out.push_back({{1, 0, 0}, -1, {1, 0, 0, 1}, 0});  // no size: skipped
      });
  const auto& stats = Frame();
  EXPECT_EQ(stats.drawCalls, 1);
  EXPECT_EQ(stats.triangles, 4);
}

#ifdef TIPTOE_TEST_PARTICLE_EFFECTS
TEST_F(NullFrames, EveryLiveParticleEffectIsDrawnOnItsLayer) {
  engine::Camera& cam = MakeCamera();
  cam.clearFlags = engine::CameraClearFlags::Depth;
  GameObject& go = GameObject::Create("Puff");
  auto& fx = go.AddComponent<engine::ParticleEffect>();
  // No emission over time, so the particles are exactly those that Emit() adds, and zero speed
  // keeps them from drifting out of view.
  fx.rateOverTime = 0;
  fx.startSpeed = {0, 0};
  EXPECT_EQ(Frame().drawCalls, 0) << "no particles yet";
  fx.Emit(5);
  const auto& stats = Frame();
  EXPECT_EQ(stats.drawCalls, 1);
  // Five particles, two triangles each.
  EXPECT_EQ(stats.triangles, 10);
  // A ParticleRenderer on the object only gives the look; the effect is still drawn once.
  go.AddComponent<engine::ParticleRenderer>();
  EXPECT_EQ(Frame().drawCalls, 1);
  // The layer of the object that holds the effect decides, so a camera that sees just kDefault no
  // longer draws it.
  go.SetLayer(engine::Layers::kUI);
  cam.cullingMask = 1u << engine::Layers::kDefault;
  EXPECT_EQ(Frame().drawCalls, 0);
}
#endif

// Checks that a runtime frame renders by itself and that 2D quads last for one frame, whether it
// is drawn by the runtime or by RenderFrame().
TEST_F(NullFrames, TheRuntimeDrawsEveryFrameAndThe2DLayerIsEmptiedAfterIt) {
  MakeCamera();
  Box({0, 0, 0});
  engine::Ui2D::DrawQuad(engine::Rect{0, 0, 10, 10}, Color::White());
  runtime.Frame(1.0 / 60);
  EXPECT_EQ(graphics->lastFrameStats().cameras, 1);
  EXPECT_EQ(graphics->lastFrameStats().drawCalls, 2);  // sky and box
  // Nothing was queued since the last frame, so 0 quads shows that the first frame used its quad
  // up.
  runtime.Frame(1.0 / 60);
  EXPECT_EQ(graphics->lastFrameStats().uiQuads, 0);
  engine::Ui2D::DrawQuad(engine::Rect{0, 0, 10, 10}, Color::White());
  // A quad without a texture and one with the white texture can share a draw call, hence 2 quads
  // in 1 draw.
  engine::Ui2D::DrawQuad(engine::Rect{0, 0, 10, 10}, Color::White(), engine::Texture2D::White());
  graphics->RenderFrame();
  EXPECT_EQ(graphics->lastFrameStats().uiQuads, 2);
  EXPECT_EQ(graphics->lastFrameStats().uiDrawCalls, 1);
  EXPECT_EQ(engine::Ui2D::quadCount(), 0);
}

// [SECTION] Pixels of the null backend
TEST_F(NullFrames, TheScreenShowsTheSkyAsSeenThroughEachPixel) {
  // Compares screen pixels with EvaluateSky() for the ray through the same point, so the drawn sky
  // and the formula cannot drift apart.
  engine::Camera& cam = MakeCamera({0, 0, 0});
  cam.transform().SetEulerAngles({-20, 0, 0});  // looking up a little
  const auto sky =
      engine::CreateSkyMaterial({.top = {0.1f, 0.2f, 0.9f, 1}, .horizon = {0.9f, 0.9f, 0.8f, 1}});
  engine::RenderSettings::SetSkybox(sky);
  Frame();
  const engine::Image img = graphics->ReadScreen();
  ASSERT_EQ(img.width, 540);
  ASSERT_EQ(img.height, 960);
  for (engine::Vec2 p : {engine::Vec2(270, 959), engine::Vec2(10, 480), engine::Vec2(500, 5)}) {
    // The ray goes through the pixel's centre: pixel (270, 959) is looked up at (270.5, 959.5).
    // The distance of 1 allowed below leaves room for rounding to 8 bits.
    const Color expected = engine::EvaluateSky(*sky, cam.ScreenPointToRay(p + 0.5f).direction);
    EXPECT_LE(rendertest::ColorDistance(img.GetPixel(int(p.x), int(p.y)), Color32::From(expected)),
              1);
  }
  EXPECT_NE(img.GetPixel(270, 959), img.GetPixel(270, 0)) << "a gradient, not a fill";
}

TEST_F(NullFrames, CamerasClearTheirOwnRectInDepthOrder) {
  engine::Camera& back = MakeCamera();
  back.clearFlags = engine::CameraClearFlags::SolidColor;
  back.backgroundColor = {1, 0, 0, 1};
  engine::Camera& right = MakeCamera();
  right.depth = 1;
  // The rect is in fractions of the screen: on the 540 pixel wide screen it covers columns 270 to
  // 539. Column 100 therefore stays red and column 400 turns blue.
  right.rect = {0.5f, 0, 0.5f, 1};
  right.clearFlags = engine::CameraClearFlags::SolidColor;
  right.backgroundColor = {0, 0, 1, 1};
  engine::Camera& overlay = MakeCamera();
  overlay.depth = 2;
  overlay.clearFlags = engine::CameraClearFlags::Depth;  // keeps what is there
  Frame();
  const engine::Image img = graphics->ReadScreen();
  EXPECT_EQ(img.GetPixel(100, 500), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(img.GetPixel(400, 500), (Color32{0, 0, 255, 255}));
}

// Both cameras clear to a colour of their own, so a clear that reached the wrong target would show
// in one of the two images.
TEST_F(NullFrames, ACameraDrawsIntoItsRenderTextureAndLeavesTheScreenAlone) {
  auto rt = std::make_shared<engine::RenderTexture>(64, 32, false);
  EXPECT_EQ(rt->ReadPixels().GetPixel(0, 0), (Color32{0, 0, 0, 0})) << "nothing drawn yet";
  engine::Camera& offscreen = MakeCamera();
  offscreen.targetTexture = rt;
  offscreen.clearFlags = engine::CameraClearFlags::SolidColor;
  offscreen.backgroundColor = {0, 1, 0, 1};
  offscreen.depth = -1;
  engine::Camera& main = MakeCamera();
  main.clearFlags = engine::CameraClearFlags::SolidColor;
  main.backgroundColor = {0, 0, 1, 1};
  Frame();
  const engine::Image pixels = rt->ReadPixels();
  EXPECT_EQ(pixels.width, 64);
  // The corner opposite to (0, 0) in a 64 by 32 texture, so the clear must have covered its full
  // size.
  EXPECT_EQ(pixels.GetPixel(63, 31), (Color32{0, 255, 0, 255}));
  EXPECT_EQ(graphics->ReadScreen().GetPixel(0, 0), (Color32{0, 0, 255, 255}));
  // Rendering by hand, outside a frame.
  offscreen.backgroundColor = {1, 1, 0, 1};
  offscreen.Render();
  // The pixels are read again because the image taken above is a copy and still holds the green
  // frame.
  EXPECT_EQ(rt->ReadPixels().GetPixel(5, 5), (Color32{255, 255, 0, 255}));
}

TEST_F(NullFrames, AScreenshotIsThePngOfTheLastFrame) {
  // The process id keeps test runs that go on at the same time from writing to one file.
  const fs::path file =
      fs::temp_directory_path() / ("tiptoe_shot_" + std::to_string(::getpid()) + ".png");
  testsupport::LogCapture log;
  MakeCamera().clearFlags = engine::CameraClearFlags::SolidColor;
  Frame();
  ASSERT_TRUE(graphics->Screenshot(file));
  const auto back = engine::ReadPng(file);
  ASSERT_TRUE(back);
  // PNG is lossless, so the bytes must match exactly, without a tolerance.
  EXPECT_EQ(back->rgba, graphics->ReadScreen().rgba);
  fs::remove(file);
  EXPECT_FALSE(graphics->Screenshot("/nonexistent-dir/shot.png"));
  EXPECT_TRUE(log.Contains("RENDER: could not write"));
}

// [SECTION] Lifetime
TEST(GraphicsLifetime, EitherTheRuntimeOrTheGraphicsMayGoFirst) {
  // Tries both orders of destruction. The platform is declared first, so it outlives each Graphics
  // created on it.
  auto platform = engine::Platform::CreateHeadless({});
  {
    engine::Runtime rt;
    auto g = Graphics::Create(*platform);
    EXPECT_TRUE(g->isNull());
    EXPECT_EQ(Graphics::Current(), g.get());
    g.reset();
    EXPECT_EQ(Graphics::Current(), nullptr);
    rt.Frame(1.0 / 60);  // its system is gone with it
  }
  // Declared outside the block, so that this time the runtime is destroyed first and the graphics
  // object remains.
  std::unique_ptr<Graphics> g;
  {
    engine::Runtime rt;
    g = Graphics::Create(*platform);
    engine::CreatePrimitive(PrimitiveType::Sphere);
    rt.Frame(1.0 / 60);
  }
  g->RenderFrame();  // no runtime, no scene: still fine
  g.reset();
  // A second pair is started in the same process, so nothing left over from the first may get in
  // its way.
  engine::Runtime again;
  g = Graphics::Create(*platform);
  again.Frame(1.0 / 60);
}

// [SECTION] Templates
TEST(RenderTemplates, ComponentsAreConfiguredByTheirDeclaredFields) {
  engine::Runtime rt;
  // The JSON names its components by type, so the types have to be registered before the template
  // is loaded.
  engine::RegisterRenderComponents();
  const fs::path dir =
      fs::temp_directory_path() / ("tiptoe_render_tpl_" + std::to_string(::getpid()));
  fs::create_directories(dir / "Resources");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Load() reads it.
  std::ofstream(dir / "Resources" / "Scenery.json") << R"({
    "components": [
      {"type": "Camera", "fields": {"fieldOfView": 40, "clearFlags": "SolidColor", "cullingMask": 33,
                                    "backgroundColor": "#FF0000", "rect": [0, 0, 0.5, 1]}},
      {"type": "Light", "fields": {"intensity": 0.5}}
    ],
    "children": [
      {"name": "Ball", "components": [
        {"type": "MeshFilter", "fields": {"primitive": "Sphere"}},
        {"type": "MeshRenderer", "fields": {"shader": "Unlit", "color": [0, 1, 0], "castShadows": false}}]},
      {"name": "Trail", "components": [
        {"type": "LineRenderer", "fields": {"positions": [[0, 0, 0], [1, 2, 3]], "endWidth": 0.5}}]}
    ]})";
  engine::Resources::SetContentDir(dir);
  // The name is given without the Resources folder or the .json ending.
  GameObject* tpl = engine::Resources::Load("Scenery");
  ASSERT_NE(tpl, nullptr);
  GameObject* go = engine::Instantiate(*tpl);
  auto* cam = go->GetComponent<engine::Camera>();
  EXPECT_FLOAT_EQ(cam->fieldOfView, 40);
  EXPECT_EQ(cam->clearFlags, engine::CameraClearFlags::SolidColor);
  EXPECT_EQ(cam->cullingMask, 33u);
  // The text has no alpha part, which reads as opaque. The three-number colour of the ball below
  // is filled up with alpha 1 in the same way.
  EXPECT_EQ(cam->backgroundColor, (Color{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(cam->rect.width, 0.5f);
  EXPECT_FLOAT_EQ(go->GetComponent<engine::Light>()->intensity, 0.5f);
  auto* ball = go->transform().Find("Ball")->gameObject().GetComponent<engine::MeshRenderer>();
  EXPECT_EQ(ball->material().shader, engine::ShaderType::Unlit);
  EXPECT_EQ(ball->material().GetColor("_Color"), (Color{0, 1, 0, 1}));
  EXPECT_FALSE(ball->castShadows);
  ASSERT_NE(ball->GetComponent<engine::MeshFilter>()->mesh(), nullptr);
  EXPECT_EQ(ball->GetComponent<engine::MeshFilter>()->mesh()->name, "Sphere");
  auto* trail = go->transform().Find("Trail")->gameObject().GetComponent<engine::LineRenderer>();
  EXPECT_EQ(trail->positions.size(), 2u);
  EXPECT_FLOAT_EQ(trail->endWidth, 0.5f);
  fs::remove_all(dir);
}

// [SECTION] Render scale
TEST(RenderScaleController, StepsDownOnSlowWindowsAndBackUpOnlyAfterCalmOnes) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> frames;  // that many frames of that many ms
    float expected;
  };
  const Case cases[] = {
      {"quick frames keep full size", {{300, 6}}, 1.0f},
      {"two spikes in a window are passed over", {{28, 6}, {2, 40}}, 1.0f},
      {"a slow window is one step", {{30, 20}}, 0.875f},
      {"slow windows go down to the floor and no further", {{300, 20}}, 0.5f},
      {"three calm windows are not enough to rise", {{60, 20}, {90, 5}}, 0.75f},
      {"the fourth is", {{60, 20}, {120, 5}}, 0.875f},
      {"a middling window restarts the count", {{60, 20}, {90, 5}, {30, 11}, {90, 5}}, 0.75f},
      {"frames that cannot be timed are not counted",
       {{29, 20}, {5, std::numeric_limits<double>::quiet_NaN()}, {5, -1}}, 1.0f},
  };
  for (const Case& c : cases) {
    engine::RenderScaleController controller;
    float scale = controller.scale();
    for (const auto& [count, ms] : c.frames)
      for (int i = 0; i < count; ++i) scale = controller.Update(ms);
    EXPECT_FLOAT_EQ(scale, c.expected) << c.what;
    EXPECT_FLOAT_EQ(controller.scale(), scale) << c.what;
  }
}
