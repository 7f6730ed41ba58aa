// The capture camera (on the null renderer, without one, and on GL) and the one-shot player.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/render/render.h"
#include "engine/render/render_test_support.h"
#include "engine/resources/resources.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"
#include "support/log_capture.h"
#include "tween/tween.h"

namespace {

namespace fs = std::filesystem;
using engine::Color;
using engine::Color32;
using engine::GameObject;
using engine::Vec3;

constexpr double kFrame = 1.0 / 60.0;
constexpr Color32 kClear{0, 0, 0, 0};

// A capture rig as the scene wiring places it: the component and its camera on a child, which
// sees only layer `layer` and clears to a transparent background.
tiptoe::RealtimeCapture& MakeRig(int layer = 20, std::string name = "Capture") {
  GameObject& root = GameObject::Create(name);
  root.SetActive(false);  // awakes once its camera is set, as a template does
  GameObject& cam = GameObject::Create("CaptureCamera", &root.transform());
  auto& camera = cam.AddComponent<engine::Camera>();
  camera.clearFlags = engine::CameraClearFlags::SolidColor;
  camera.backgroundColor = {0, 0, 0, 0};
  camera.cullingMask = 1u << layer;
  auto& capture = root.AddComponent<tiptoe::RealtimeCapture>();
  capture.captureCamera = &camera;
  root.SetActive(true);
  return capture;
}

// [SECTION] Null renderer
class CaptureTest : public rendertest::NullWorld {
 protected:
  void SetUp() override {
    NullWorld::SetUp();
    tiptoe::ResetGameplayStatics();
  }
  void TearDown() override {
    tiptoe::ResetGameplayStatics();
    NullWorld::TearDown();
  }
};

TEST_F(CaptureTest, ACaptureOf256By256Returns256By256AndLeavesTheCameraInactive) {
  tiptoe::RealtimeCapture& capture = MakeRig();
  engine::Camera* camera = capture.captureCamera.Get();
  EXPECT_FALSE(camera->gameObject().activeSelf()) << "kept inactive before the first capture";
  camera->backgroundColor = {0, 1, 0, 1};

  const auto picture =
      capture.CaptureTexture({1, 2, 3}, engine::math::Euler({10, 20, 0}), 256, 256);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), 256);
  EXPECT_EQ(picture->height(), 256);
  EXPECT_EQ(picture->GetPixel(128, 128), (Color32{0, 255, 0, 255})) << "what the camera cleared to";
  EXPECT_FALSE(picture->mipmaps);
  EXPECT_FALSE(camera->gameObject().activeSelf());
  EXPECT_EQ(engine::Camera::allCameras().size(), 0u);
  EXPECT_EQ(camera->targetTexture, nullptr) << "the capture's target is released";
  EXPECT_EQ(camera->transform().position(), Vec3(1, 2, 3)) << "placed at the pose";
}

TEST_F(CaptureTest, HeightAndWidthAreTakenInThatOrderAndBadSizesAreClamped) {
  tiptoe::RealtimeCapture& capture = MakeRig();
  struct Case {
    int height, width, expectHeight, expectWidth;
    bool logged;
  };
  for (const Case c : {Case{32, 64, 32, 64, false}, Case{0, 16, 1, 16, true},
                       Case{-5, -7, 1, 1, true}, Case{8, 100000, 8, 4096, true}}) {
    testsupport::LogCapture log;
    const auto picture = capture.CaptureTexture({}, engine::math::Identity(), c.height, c.width);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->height(), c.expectHeight) << c.height << " x " << c.width;
    EXPECT_EQ(picture->width(), c.expectWidth) << c.height << " x " << c.width;
    EXPECT_EQ(log.Contains("GAMEPLAY: RealtimeCapture: "), c.logged) << log.All();
  }
}

TEST_F(CaptureTest, TheInstanceIsTheLastCaptureCreatedAndItsOwnCameraIsSwitchedNotItsObject) {
  tiptoe::RealtimeCapture& first = MakeRig(20, "First");
  EXPECT_EQ(tiptoe::RealtimeCapture::instance.Get(), &first);
  // The camera on the capture's own object: deactivating the object would switch the capture off.
  GameObject& go = GameObject::Create("Second");
  auto& camera = go.AddComponent<engine::Camera>();
  auto& second = go.AddComponent<tiptoe::RealtimeCapture>();
  second.captureCamera = &camera;
  second.Awake();
  EXPECT_EQ(tiptoe::RealtimeCapture::instance.Get(), &second);
  EXPECT_TRUE(go.activeSelf());
  EXPECT_FALSE(camera.enabled());
  EXPECT_EQ(second.CaptureTexture({}, engine::math::Identity(), 4, 4)->width(), 4);
  EXPECT_TRUE(go.activeSelf());
  EXPECT_FALSE(camera.enabled());
  engine::DestroyImmediate(&go);
  EXPECT_EQ(tiptoe::RealtimeCapture::instance.Get(), nullptr);
}

TEST_F(CaptureTest, ACaptureKeepsTheCamerasOwnTargetAndLeavesTheLevelsFrameAlone) {
  MakeCamera().clearFlags = engine::CameraClearFlags::SolidColor;
  MakeCamera().backgroundColor = {0, 0, 1, 1};
  engine::Camera::allCameras()[1]->clearFlags = engine::CameraClearFlags::SolidColor;
  tiptoe::RealtimeCapture& capture = MakeRig();
  auto own = std::make_shared<engine::RenderTexture>(8, 8);
  capture.captureCamera->targetTexture = own;
  capture.captureCamera->backgroundColor = {1, 0, 0, 1};
  runtime.AdvanceFrames(1, kFrame);
  const Color32 before = graphics->ReadScreen().GetPixel(10, 10);

  const auto picture = capture.CaptureTexture({}, engine::math::Identity(), 16, 16);
  EXPECT_EQ(picture->GetPixel(3, 3), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(capture.captureCamera->targetTexture, own);
  runtime.AdvanceFrames(1, kFrame);
  EXPECT_EQ(graphics->lastFrameStats().cameras, 2) << "the capture camera is not in the frame";
  EXPECT_EQ(graphics->ReadScreen().GetPixel(10, 10), before);
  EXPECT_EQ(own->ReadPixels().GetPixel(3, 3), kClear) << "its own target was not drawn into";
}

TEST_F(CaptureTest, WithoutACameraOrARendererThePictureIsTransparentAndOfTheRightSize) {
  tiptoe::RealtimeCapture& capture = MakeRig();
  engine::Camera* camera = capture.captureCamera.Get();
  capture.captureCamera = nullptr;
  {
    testsupport::LogCapture log;
    const auto picture = capture.CaptureTexture({}, engine::math::Identity(), 24, 48);
    EXPECT_EQ(picture->width(), 48);
    EXPECT_EQ(picture->height(), 24);
    EXPECT_EQ(picture->GetPixel(10, 10), kClear);
    EXPECT_TRUE(log.Contains("has no captureCamera")) << log.All();
  }
  capture.captureCamera = camera;
  camera->backgroundColor = {0, 1, 0, 1};
  graphics.reset();
  const auto picture = capture.CaptureTexture({}, engine::math::Identity(), 24, 48);
  EXPECT_EQ(picture->width(), 48);
  EXPECT_EQ(picture->GetPixel(10, 10), kClear);
  EXPECT_FALSE(camera->gameObject().activeSelf());
}

TEST_F(CaptureTest, ARenderTextureBecomesAReadableTextureOfItsSizeWithItsPixels) {
  auto rt = std::make_shared<engine::RenderTexture>(40, 30);
  EXPECT_EQ(tiptoe::CaptureTool::RenderTextureToTexture2D(*rt)->GetPixel(1, 1), kClear)
      << "nothing drawn yet";
  engine::Camera& camera = MakeCamera();
  camera.targetTexture = rt;
  camera.clearFlags = engine::CameraClearFlags::SolidColor;
  camera.backgroundColor = {1, 1, 0, 1};
  camera.Render();
  const auto texture = tiptoe::CaptureTool::RenderTextureToTexture2D(*rt);
  EXPECT_EQ(texture->width(), 40);
  EXPECT_EQ(texture->height(), 30);
  EXPECT_EQ(texture->GetPixel(39, 29), (Color32{255, 255, 0, 255}));
  EXPECT_FALSE(texture->mipmaps);
}

// [SECTION] GL
class CaptureGlTest : public rendertest::GlWorld {
 protected:
  void SetUp() override {
    GlWorld::SetUp();
    tiptoe::ResetGameplayStatics();
  }
  void TearDown() override {
    tiptoe::ResetGameplayStatics();
    GlWorld::TearDown();
  }
};

TEST_F(CaptureGlTest, ACapturedRedCubeIsRedInTheMiddleOnATransparentBackground) {
  constexpr int kLayer = 20;
  engine::Camera& main = MakeCamera({0, 0, -10});
  main.clearFlags = engine::CameraClearFlags::SolidColor;
  main.backgroundColor = {0, 0, 1, 1};
  main.cullingMask = 1u << engine::Layers::kDefault;
  const engine::Image before = Draw();

  GameObject& cube = engine::CreatePrimitive(engine::PrimitiveType::Box);
  cube.SetLayer(kLayer);
  cube.transform().SetPosition({500, 0, 0});
  auto* r = cube.GetComponent<engine::MeshRenderer>();
  r->shader = engine::ShaderType::Unlit;
  r->color = {1, 0, 0, 1};
  tiptoe::RealtimeCapture& capture = MakeRig(kLayer);

  const auto picture = capture.CaptureTexture({500, 0, -4}, engine::math::Identity(), 256, 256);
  ASSERT_EQ(picture->width(), 256);
  ASSERT_EQ(picture->height(), 256);
  EXPECT_EQ(picture->GetPixel(128, 128), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(picture->GetPixel(2, 2), kClear);
  EXPECT_EQ(picture->GetPixel(253, 253), kClear);
  EXPECT_FALSE(capture.captureCamera->gameObject().activeSelf());

  // The level's next frame is the one it would have drawn anyway.
  const engine::Image after = Draw();
  EXPECT_EQ(after.rgba, before.rgba);
}

// [SECTION] SimplePlay
// A WAV of silence under a content directory of its own.
class SimplePlayTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    dir = fs::temp_directory_path() / ("tiptoe_simpleplay_" + std::to_string(::getpid()));
    fs::create_directories(dir / "Resources" / "Audio");
    WriteSilence(dir / "Resources" / "Audio" / "Pop.wav", 4800);
    engine::Resources::SetContentDir(dir);
  }
  void TearDown() override {
    CaptureTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void WriteSilence(const fs::path& file, uint32_t frames) {
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    const std::vector<char> zeros(frames * 2, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }

  // An object with an animator (states Idle, Pop), an inactive effect and a SimplePlay.
  tiptoe::SimplePlay& MakePlayer() {
    GameObject& go = GameObject::Create("Player");
    go.transform().SetPosition({3, 0, 1});
    auto& anim = go.AddComponent<engine::Animator>();
    engine::AnimatorController c;
    c.states = {{"Idle", 1.0f, true, 1.0f, ""}, {"Pop", 1.0f, false, 1.0f, ""}};
    anim.SetController(c);
    GameObject& fx = GameObject::Create("Effect", &go.transform());
    fx.SetActive(false);
    auto& play = go.AddComponent<tiptoe::SimplePlay>();
    play.clip = "Pop";
    play.sound = "Audio/Pop";
    play.effect = &fx;
    return play;
  }
  static engine::GameObject* Voice() {
    for (GameObject* go : engine::SceneManager::GetActiveScene()->GetRootGameObjects())
      if (go->name() == "One shot audio") return go;
    return nullptr;
  }
  fs::path dir;
};

TEST_F(SimplePlayTest, PlaysNothingBeforeThreeTenthsOfASecondThenClipSoundAndEffectOnce) {
  tiptoe::SimplePlay& play = MakePlayer();
  runtime.AdvanceFrames(17, kFrame);  // 0.283 s
  EXPECT_FALSE(play.GetComponent<engine::Animator>()->currentState().IsName("Pop"));
  EXPECT_FALSE(play.effect->activeSelf());
  EXPECT_EQ(play.graph.Get(), nullptr);
  EXPECT_EQ(Voice(), nullptr);

  runtime.AdvanceFrames(2, kFrame);  // 0.317 s
  EXPECT_TRUE(play.GetComponent<engine::Animator>()->currentState().IsName("Pop"));
  EXPECT_TRUE(play.effect->activeSelf());
  EXPECT_EQ(play.graph.Get(), play.GetComponent<engine::Animator>());
  GameObject* voice = Voice();
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->transform().position(), Vec3(3, 0, 1)) << "the sound plays where the object is";
  EXPECT_TRUE(voice->GetComponent<engine::AudioSource>()->isPlaying());

  runtime.AdvanceSeconds(0.5, kFrame);
  EXPECT_EQ(Voice(), nullptr) << "the sound's object goes when the 0.1 s sound has ended";
  play.effect->SetActive(false);
  runtime.AdvanceSeconds(1.0, kFrame);
  EXPECT_FALSE(play.effect->activeSelf()) << "once";
}

TEST_F(SimplePlayTest, WaitsOnScaledTime) {
  tiptoe::SimplePlay& play = MakePlayer();
  engine::Time::SetTimeScale(0);
  runtime.AdvanceSeconds(1.0, kFrame);
  EXPECT_FALSE(play.effect->activeSelf());
  engine::Time::SetTimeScale(1);
  runtime.AdvanceSeconds(0.35, kFrame);
  EXPECT_TRUE(play.effect->activeSelf());
}

TEST_F(SimplePlayTest, WhatIsMissingIsSkippedAndTheRestStillPlays) {
  GameObject& go = GameObject::Create("Bare");
  auto& play = go.AddComponent<tiptoe::SimplePlay>();
  play.clip = "Pop";
  play.sound = "Audio/Nowhere";
  GameObject& fx = GameObject::Create("Effect");
  fx.SetActive(false);
  play.effect = &fx;
  testsupport::LogCapture log;
  runtime.AdvanceSeconds(0.4, kFrame);
  EXPECT_TRUE(fx.activeSelf());
  EXPECT_TRUE(log.Contains("has no Animator")) << log.All();
  EXPECT_EQ(Voice(), nullptr);
}

TEST_F(SimplePlayTest, TheHelpersLoadFromTemplatesWithTheCaptureCameraInactive) {
  tiptoe::RegisterGameplayComponents();
  std::ofstream(dir / "Resources" / "Rig.json") << R"({
    "components": [
      {"type": "RealtimeCapture", "fields": {"captureCamera": {"ref": "Cam"}}},
      {"type": "CaptureTool", "fields": {"fps": 24, "animations": ["Idle"], "savePath": "out"}},
      {"type": "SimplePlay", "fields": {"clip": "Pop", "sound": "Audio/Pop",
                                        "effect": {"ref": "Fx"}}}],
    "children": [{"name": "Cam", "components": [{"type": "Camera"}]},
                 {"name": "Fx", "active": false}]})";
  const GameObject* tpl = engine::Resources::Load("Rig");
  ASSERT_NE(tpl, nullptr);
  GameObject* rig = engine::Instantiate(*tpl);
  ASSERT_NE(rig, nullptr);
  auto* capture = rig->GetComponent<tiptoe::RealtimeCapture>();
  ASSERT_NE(capture->captureCamera.Get(), nullptr);
  EXPECT_FALSE(capture->captureCamera->gameObject().activeSelf());
  EXPECT_EQ(tiptoe::RealtimeCapture::instance.Get(), capture);
  EXPECT_EQ(rig->GetComponent<tiptoe::CaptureTool>()->fps, 24);
  auto* play = rig->GetComponent<tiptoe::SimplePlay>();
  EXPECT_EQ(play->effect->name(), "Fx");
  runtime.AdvanceSeconds(0.4, kFrame);
  EXPECT_TRUE(play->effect->activeSelf());
}

}  // namespace
