// What the skies cost on the GL renderer (Mesa's software rasteriser here): the sky pass alone,
// plain and with band, stars and a crescent moon; and the game camera's frame of the first
// shipped stage with its bot copy, without a sky and under each shipped sky with its scenery.
//
// Target: a shipped sky's scenery adds at most about 2k triangles and 3 ms to that frame at
// 1280x720.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/sky.h"

namespace {

std::unique_ptr<engine::Platform> OpenGlWindow(benchmark::State& state, int width, int height) {
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  engine::WindowDef def;
  def.width = width;
  def.height = height;
  def.vsync = false;
  auto platform = engine::Platform::OpenWindow(def);
  if (!platform || !platform->hasGLContext()) {
    state.SkipWithError(
        "no OpenGL: no display and no EGL (set DISPLAY or SDL_VIDEODRIVER=offscreen)");
    return nullptr;
  }
  return platform;
}

void Measure(benchmark::State& state, engine::Graphics& graphics) {
  // Uploads, and the software rasteriser compiling its shader variants, stay out of the timing.
  for (int i = 0; i < 10; ++i) {
    graphics.RenderFrame();
    graphics.Finish();
  }
  for (auto _ : state) {
    graphics.RenderFrame();
    graphics.Finish();
  }
  const engine::FrameStats& s = graphics.lastFrameStats();
  state.counters["triangles"] = s.triangles;
  state.counters["drawCalls"] = s.drawCalls;
  state.SetLabel(graphics.deviceName());
}

// [SECTION] The sky pass
void BM_GLSkyPass540x960(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  engine::Runtime rt;
  auto platform = OpenGlWindow(state, 540, 960);
  if (!platform) return;
  auto graphics = engine::Graphics::Create(*platform);
  engine::GameObject& cam = engine::GameObject::Create("Camera");
  cam.transform().SetEulerAngles({-25, 0, 0});
  cam.AddComponent<engine::Camera>();
  engine::SkyDef def;
  if (state.range(0) == 1) {
    def.band = {0.25f, 0.32f, 0.55f, 0.6f};
    def.starColor = {1, 1, 0.95f, 1};
    def.starDensity = 0.15f;
    def.sunDirection = engine::math::Euler({-25, 10, 0}) * engine::Vec3(0, 0, 1);
    def.sunColor = {0.96f, 0.95f, 0.86f, 1};
    def.crescent = 0.6f;
    def.glowColor = {0.56f, 0.65f, 0.9f, 0.35f};
  }
  engine::RenderSettings::SetSkybox(engine::CreateSkyMaterial(def));
  Measure(state, *graphics);
  engine::SetLogSink({});
}
BENCHMARK(BM_GLSkyPass540x960)
    ->ArgName("everything")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// [SECTION] A stage under each sky
// Sky -1: the plain built-in sky and no scenery. The camera stands where the game's does at the
// start of the level.
void GameCameraFrame(benchmark::State& state, int width, int height) {
  engine::SetLogSink([](std::string_view) {});
  engine::Runtime rt;
  auto platform = OpenGlWindow(state, width, height);
  if (!platform) return;
  auto graphics = engine::Graphics::Create(*platform);
  tiptoe::RegisterCoreComponents();
  tiptoe::RegisterGameplayComponents();
  tiptoe::GameContent content;
  tiptoe::LoadContent(TIPTOE_CONTENT_DIR, content);
  const engine::GameObject* tpl = engine::Resources::Load("Stages/Pack1/Stage_01");
  if (!tpl || content.settings.skyboxes.size() < 3) {
    state.SkipWithError("the shipped stage or skies did not load");
    return;
  }
  engine::GameObject* stage = engine::Instantiate(*tpl);
  tiptoe::Stage::actualStage = stage->GetComponent<tiptoe::Stage>();
  tiptoe::Stage::actualStage->SpawnBotTrace();
  engine::GameObject& cam = engine::GameObject::Create("UserCamera");
  cam.SetTag("MainCamera");
  auto& camera = cam.AddComponent<engine::Camera>();
  camera.fieldOfView = 55;
  camera.farClipPlane = 300;
  cam.transform().SetPosition({0, 7.5f, -7});
  cam.transform().SetEulerAngles({38, 0, 0});
  engine::GameObject& sun = engine::GameObject::Create("Sun");
  sun.AddComponent<engine::Light>();
  sun.transform().SetEulerAngles({55, 25, 0});
  const int sky = static_cast<int>(state.range(0));
  tiptoe::ShowSky(sky < 0 ? std::string("None")
                          : content.settings.skyboxes[static_cast<size_t>(sky)]);
  rt.AdvanceFrames(1, 1.0 / 60);
  Measure(state, *graphics);
  tiptoe::Stage::actualStage = nullptr;
  tiptoe::SkyPreset::current = nullptr;
  engine::SetLogSink({});
}

void BM_GLFirstStageUnderEachSky540x960(benchmark::State& state) {
  GameCameraFrame(state, 540, 960);
}
void BM_GLFirstStageUnderEachSky1280x720(benchmark::State& state) {
  GameCameraFrame(state, 1280, 720);
}
BENCHMARK(BM_GLFirstStageUnderEachSky540x960)
    ->ArgName("sky")
    ->DenseRange(-1, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GLFirstStageUnderEachSky1280x720)
    ->ArgName("sky")
    ->DenseRange(-1, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
