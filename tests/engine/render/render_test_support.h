// Shared fixtures of the renderer tests: a headless world on the null backend, and a real GL
// window (under an Xvfb the test starts itself, or SDL's offscreen EGL driver).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

namespace rendertest {

// A runtime, a 540x960 headless screen and the null renderer.
class NullWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::RenderSettings::Reset();
    engine::Ui2D::Clear();
    platform = engine::Platform::CreateHeadless({});
    graphics = engine::Graphics::Create(*platform);
  }
  void TearDown() override {
    graphics.reset();
    platform.reset();
    engine::RenderSettings::Reset();
  }

  // A camera at `position` looking along +z.
  engine::Camera& MakeCamera(engine::Vec3 position = {0, 0, -10}, std::string name = "Camera") {
    engine::GameObject& go = engine::GameObject::Create(std::move(name));
    go.transform().SetPosition(position);
    return go.AddComponent<engine::Camera>();
  }

  engine::Runtime runtime;
  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
};

// Makes a display available to SDL: an existing X display, a private Xvfb started for this
// process (killed at exit), or SDL's offscreen EGL driver. Returns how, or "" when none.
std::string EnsureDisplay();

// A real window with an OpenGL context and the GL renderer; skips when no display works.
class GlWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  engine::Camera& MakeCamera(engine::Vec3 position = {0, 0, -10});
  // Draws a frame and reads it back.
  engine::Image Draw();

  engine::Runtime runtime;
  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
  std::string display;
};

// Channel-wise distance in 0..255 units.
int ColorDistance(engine::Color32 a, engine::Color32 b);

}  // namespace rendertest
