// Pictures of the scene taken on demand (RealtimeCapture, CaptureTool) and the one-shot player of
// a clip, a sound and an effect (SimplePlay).
#include <algorithm>
#include <string>

#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/routine/routine.h"
#include "game/gameplay/gameplay.h"
#include "tween/tween.h"

namespace tiptoe {

namespace {

int ClampSize(int size, const char* what) {
  const int clamped = std::clamp(size, 1, RealtimeCapture::kMaxSize);
  if (clamped != size) {
    engine::Log("GAMEPLAY: RealtimeCapture: " + std::string(what) + " " + std::to_string(size) +
                " is not 1.." + std::to_string(RealtimeCapture::kMaxSize) + ", using " +
                std::to_string(clamped));
  }
  return clamped;
}

}  // namespace

// [SECTION] RealtimeCapture
void RealtimeCapture::VisitFields(engine::FieldVisitor& v) {
  v.Field("captureCamera", captureCamera);
}

void RealtimeCapture::Awake() {
  instance = this;
  SetCameraLive(false);
}

void RealtimeCapture::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// A camera on this very object (or above it) is switched by its component, so that the capture
// never deactivates itself.
void RealtimeCapture::SetCameraLive(bool live) {
  engine::Camera* camera = captureCamera.Get();
  if (!camera) return;
  if (transform().IsChildOf(&camera->transform())) {
    camera->SetEnabled(live);
    return;
  }
  camera->gameObject().SetActive(live);
  if (live) camera->SetEnabled(true);
}

std::shared_ptr<engine::Texture2D> RealtimeCapture::CaptureTexture(
    const engine::Vec3& cameraPosition, const engine::Quat& cameraRotation, int height, int width) {
  width = ClampSize(width, "width");
  height = ClampSize(height, "height");
  engine::Camera* camera = captureCamera.Get();
  if (!camera) {
    engine::Log("GAMEPLAY: RealtimeCapture \"" + gameObject().name() +
                "\" has no captureCamera, the picture is empty");
    auto empty = std::make_shared<engine::Texture2D>(width, height, engine::Color32{0, 0, 0, 0});
    empty->mipmaps = false;
    return empty;
  }
  auto target = std::make_shared<engine::RenderTexture>(width, height, true);
  target->name = "RealtimeCapture";
  std::shared_ptr<engine::RenderTexture> previous = camera->targetTexture;
  camera->targetTexture = target;

  SetCameraLive(true);
  camera->transform().SetPosition(cameraPosition);
  camera->transform().SetRotation(cameraRotation);
  if (engine::Graphics::Current()) camera->Render();
  std::shared_ptr<engine::Texture2D> picture = CaptureTool::RenderTextureToTexture2D(*target);

  SetCameraLive(false);
  camera->targetTexture = std::move(previous);
  target.reset();  // frees the render target (its GPU copy too)
  return picture;
}

// [SECTION] CaptureTool
std::shared_ptr<engine::Texture2D> CaptureTool::RenderTextureToTexture2D(
    const engine::RenderTexture& rTex) {
  engine::Image pixels;
  if (engine::Graphics::Current()) pixels = rTex.ReadPixels();
  if (pixels.width != rTex.width() || pixels.height != rTex.height())
    pixels = engine::Image(rTex.width(), rTex.height(), {0, 0, 0, 0});
  auto texture = std::make_shared<engine::Texture2D>(std::move(pixels));
  texture->mipmaps = false;
  texture->name = rTex.name;
  texture->Apply();
  return texture;
}

void CaptureTool::VisitFields(engine::FieldVisitor& v) {
  v.Field("targetModel", targetModel);
  v.Field("fps", fps);
  v.Field("animations", animations);
  v.Field("savePath", savePath);
}

// [SECTION] SimplePlay
void SimplePlay::VisitFields(engine::FieldVisitor& v) {
  v.Field("clip", clip);
  v.Field("sound", sound);
  v.Field("effect", effect);
}

void SimplePlay::Start() {
  StartRoutine(PlayLater());
}

engine::Routine SimplePlay::PlayLater() {
  co_await engine::WaitSeconds(kPlayDelay);
  Play();
}

void SimplePlay::Play() {
  if (!clip.empty()) {
    engine::Animator* animator = GetComponent<engine::Animator>();
    if (!animator) animator = GetComponentInChildren<engine::Animator>(true);
    if (animator) {
      animator->Play(clip);
      graph = animator;
    } else {
      engine::Log("GAMEPLAY: SimplePlay \"" + gameObject().name() + "\" has no Animator for \"" +
                  clip + "\"");
    }
  }
  if (!sound.empty()) {
    const engine::AudioClip audio = engine::AudioClip::Load(sound);
    if (!audio.empty()) {
      engine::GameObject& voice = engine::GameObject::Create("One shot audio");
      voice.transform().SetPosition(transform().position());
      auto& source = voice.AddComponent<engine::AudioSource>();
      source.SetPlayOnAwake(false);
      source.SetClip(audio);
      source.Play();
      engine::Ref<engine::GameObject> gone(&voice);
      tween::DelayedCall(static_cast<float>(audio.length()) + 0.1f, tween::Action([gone] {
                           if (engine::GameObject* go = gone.Get()) engine::Destroy(go);
                         }));
    }
  }
  if (engine::GameObject* fx = effect.Get()) fx->SetActive(true);
}

}  // namespace tiptoe
