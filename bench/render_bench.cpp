// One rendered frame at 540x960: 5,000 lit triangles plus 200 UI quads with text, on the GL
// renderer (Mesa's software rasteriser here) and, for the frame's CPU side alone, on the null one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

namespace {

// Ten spheres of 500 triangles each (25 segments x 10 rings), lit, in front of the camera.
void BuildScene() {
  engine::GameObject& cam = engine::GameObject::Create("Camera");
  cam.transform().SetPosition({0, 2, -9});
  cam.transform().LookAt({0, 1, 0});
  cam.AddComponent<engine::Camera>();
  engine::GameObject& sun = engine::GameObject::Create("Sun");
  sun.transform().SetEulerAngles({50, -30, 0});
  sun.AddComponent<engine::Light>();
  auto sphere = engine::primitives::Sphere(0.6f, 25, 10);
  auto material = std::make_shared<engine::Material>(engine::ShaderType::Lit, "Ball");
  material->SetColor("_Color", {0.3f, 0.7f, 0.4f, 1});
  for (int i = 0; i < 10; ++i) {
    engine::GameObject& go = engine::GameObject::Create("Ball");
    go.transform().SetPosition({-2.4f + (i % 5) * 1.2f, 0.7f + (i / 5) * 1.3f, 0});
    go.AddComponent<engine::MeshFilter>().sharedMesh = sphere;
    go.AddComponent<engine::MeshRenderer>().SetSharedMaterial(material);
  }
  engine::RenderSettings::SetFakeShadows(false);  // exactly the triangles above
}

// 200 panels (half with a texture) and a label on every fifth one.
void SubmitUi(const engine::Font& font, const std::shared_ptr<engine::Texture>& icon) {
  for (int i = 0; i < 200; ++i) {
    const engine::Rect r{10.0f + (i % 10) * 52.0f, 10.0f + (i / 10) * 47.0f, 48, 40};
    engine::Ui2D::DrawQuad(r, {0.2f, 0.3f + (i % 7) * 0.1f, 0.8f, 0.85f}, i % 2 ? icon : nullptr);
    if (i % 5 == 0)
      engine::Ui2D::DrawText(font, "Lv " + std::to_string(i), {r.x + 4, r.y + 12}, 16,
                             engine::Color::White());
  }
}

void RenderFrames(benchmark::State& state, engine::Platform& platform) {
  auto graphics = engine::Graphics::Create(platform);
  const auto font = engine::Font::Default();
  if (!font) {
    state.SkipWithError("the DejaVu Sans font is missing (fonts-dejavu-core)");
    return;
  }
  BuildScene();
  auto icon = std::make_shared<engine::Texture2D>(32, 32, engine::Color32{255, 200, 80, 255});
  SubmitUi(*font, icon);
  graphics->RenderFrame();  // uploads happen once, outside the timing
  graphics->Finish();
  for (auto _ : state) {
    SubmitUi(*font, icon);
    graphics->RenderFrame();
    graphics->Finish();
  }
  const auto& s = graphics->lastFrameStats();
  state.counters["triangles"] = s.triangles;
  state.counters["drawCalls"] = s.drawCalls;
  state.counters["uiQuads"] = s.uiQuads;
  state.counters["uiDrawCalls"] = s.uiDrawCalls;
  state.SetLabel(graphics->deviceName());
}

void BM_GLFrame5kLitTrianglesAnd200UiQuadsWithText(benchmark::State& state) {
  // No display: Mesa through EGL, which needs none.
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  engine::Runtime rt;
  auto platform = engine::Platform::OpenWindow({.vsync = false});
  if (!platform || !platform->hasGLContext()) {
    state.SkipWithError(
        "no OpenGL: no display and no EGL (set DISPLAY or SDL_VIDEODRIVER=offscreen)");
    return;
  }
  RenderFrames(state, *platform);
}
BENCHMARK(BM_GLFrame5kLitTrianglesAnd200UiQuadsWithText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NullFrame5kLitTrianglesAnd200UiQuadsWithText(benchmark::State& state) {
  engine::Runtime rt;
  auto platform = engine::Platform::CreateHeadless({});
  RenderFrames(state, *platform);
}
BENCHMARK(BM_NullFrame5kLitTrianglesAnd200UiQuadsWithText)->Unit(benchmark::kMicrosecond);

}  // namespace
