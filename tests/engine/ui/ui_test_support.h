// Shared fixture of the UI tests: a runtime, a headless screen of a chosen size, and pointer
// helpers that feed Input the way the platform does, one frame per call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/input/input.h"
#include "engine/platform/platform.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"

namespace uitest {

namespace ui = engine::ui;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;

inline constexpr double kFrame = 1.0 / 60.0;

// An element under `parent` with the given anchors, pivot, position and size.
inline GameObject& Element(const std::string& name, engine::Transform* parent, Vec2 anchorMin, Vec2 anchorMax,
                           Vec2 pivot, Vec2 position, Vec2 size) {
  GameObject& go = ui::CreateElement(name, parent);
  ui::RectTransform& r = *go.GetComponent<ui::RectTransform>();
  r.SetAnchors(anchorMin, anchorMax);
  r.SetPivot(pivot);
  r.SetAnchoredPosition(position);
  r.SetSizeDelta(size);
  return go;
}
// A centred element of this size at this offset from the parent's centre.
inline GameObject& Box(const std::string& name, engine::Transform* parent, Vec2 position, Vec2 size) {
  return Element(name, parent, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, position, size);
}
inline ui::RectTransform& RectOf(GameObject& go) { return *go.GetComponent<ui::RectTransform>(); }

class UiWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Input::Reset();
    ui::EventSystem::Reset();
    SetScreen(540, 960);
  }
  void TearDown() override {
    ui::EventSystem::Reset();
    engine::Input::Reset();
  }

  // A new headless platform: Screen and Input report this size from now on.
  void SetScreen(int w, int h) { platform = engine::Platform::CreateHeadless({.width = w, .height = h}); }

  // One frame; `feed` runs after the input frame started, as the platform's event pump would.
  void Step(const std::function<void()>& feed = {}) {
    engine::Input::BeginFrame();
    if (feed) feed();
    runtime.Frame(kFrame);
  }
  // Screen points (origin bottom-left) to the window pixels the platform feeds.
  static Vec2 ToWindow(Vec2 p) { return {p.x, static_cast<float>(engine::Input::ScreenHeight()) - p.y}; }
  void Down(Vec2 p) {
    Step([&] { engine::Input::FeedPointerDown(ToWindow(p)); });
  }
  void MoveTo(Vec2 p) {
    Step([&] { engine::Input::FeedPointerMove(ToWindow(p)); });
  }
  void Up(Vec2 p) {
    Step([&] {
      engine::Input::FeedPointerMove(ToWindow(p));
      engine::Input::FeedPointerUp(ToWindow(p));
    });
  }
  // Down and up within one frame.
  void Tap(Vec2 p) {
    Step([&] {
      engine::Input::FeedPointerDown(ToWindow(p));
      engine::Input::FeedPointerUp(ToWindow(p));
    });
  }
  // Down at `from`, `steps` frames of movement to `to`, up at `to`.
  void Drag(Vec2 from, Vec2 to, int steps) {
    Down(from);
    for (int i = 1; i <= steps; ++i) MoveTo(from + (to - from) * (static_cast<float>(i) / steps));
    Up(to);
  }

  engine::Runtime runtime;
  std::unique_ptr<engine::Platform> platform;
};

}  // namespace uitest
