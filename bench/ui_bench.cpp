// UI: the per-frame passes on a menu-sized screen (the shop: a scrolled row of pages, each with
// a grid of item buttons with icons and labels), headless.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/ui/ui.h"

namespace {

namespace ui = engine::ui;

// A shop-like screen shared by the draw, raycast and idle benchmarks. The runtime is declared
// first, so it exists before the platform and the elements and is destroyed after the platform.
struct Screen {
  engine::Runtime runtime;
  std::unique_ptr<engine::Platform> platform = engine::Platform::CreateHeadless({});
  int elements = 0;

  // Builds canvas, view, scrolled content, pages and items from the top down, then runs one layout
  // so that the timed passes begin with settled rectangles.
  explicit Screen(int pages, int itemsPerPage) {
    ui::Canvas& canvas = ui::CreateCanvas();
    auto panel = ui::Sprite::RoundedRect(64, 16);
    engine::GameObject& view = ui::CreateElement("Pages", &canvas.transform());
    view.GetComponent<ui::RectTransform>()->StretchToParent({0, 200, 0, 200});
    view.AddComponent<ui::Image>().SetColor({0, 0, 0, 0.2f});
    engine::GameObject& content = ui::CreateElement("Content", &view.transform());
    auto& crt = *content.GetComponent<ui::RectTransform>();
    // Anchored to the left edge and stretched over the full height, the content has its width left
    // to the layout group, which fits it to the row of pages.
    crt.SetAnchors({0, 0}, {0, 1});
    crt.SetPivot({0, 0.5f});
    crt.SetSizeDelta({0, 0});
    auto& row = content.AddComponent<ui::HorizontalLayoutGroup>();
    row.fitToContent = true;
    auto& scroll = view.AddComponent<ui::ScrollRect>();
    scroll.content = &crt;
    for (int p = 0; p < pages; ++p) {
      engine::GameObject& page = ui::CreateElement("Page", &content.transform());
      page.GetComponent<ui::RectTransform>()->SetSizeDelta({1080, 1500});
      auto& column = page.AddComponent<ui::VerticalLayoutGroup>();
      column.spacing = 20;
      column.childControlWidth = column.childControlHeight = true;
      for (int i = 0; i < itemsPerPage; ++i) {
        engine::GameObject& item = ui::CreateElement("Item", &page.transform());
        auto& bg = item.AddComponent<ui::Image>();
        bg.SetSprite(panel);
        bg.type = ui::ImageType::Sliced;
        item.AddComponent<ui::Button>();
        engine::GameObject& icon = ui::CreateElement("Icon", &item.transform());
        // Icons and labels do not take part in raycasts, so a hit on an item lands on the
        // background image that carries the button.
        icon.AddComponent<ui::Image>().raycastTarget = false;
        engine::GameObject& label = ui::CreateElement("Label", &item.transform());
        label.GetComponent<ui::RectTransform>()->StretchToParent({120, 0, 0, 0});
        auto& text = label.AddComponent<ui::Text>();
        text.SetText("Item " + std::to_string(i));
        text.raycastTarget = false;
        // An item, its icon and its label make three, and the page itself adds one. Four pages of
        // 8 items report 4 * (8 * 3 + 1) = 100 elements, and of 32 items 388. The canvas, view and
        // content are not counted.
        elements += 3;
      }
      elements += 1;
    }
    ui::UpdateLayout();
  }
};

// The argument is the number of items per page, here and in the two benchmarks that follow.
void BM_UiDrawPass(benchmark::State& state) {
  Screen screen(4, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Quads gather in a shared list that nothing renders here, so it is emptied each time;
    // otherwise it would grow with every iteration.
    engine::Ui2D::Clear();
    ui::DrawCanvases();
    benchmark::DoNotOptimize(engine::Ui2D::quadCount());
  }
  engine::Ui2D::Clear();
  state.counters["elements"] = screen.elements;
}
BENCHMARK(BM_UiDrawPass)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_UiRaycast(benchmark::State& state) {
  Screen screen(4, static_cast<int>(state.range(0)));
  // The screen does not change between calls, so each iteration repeats the same query at one
  // fixed point.
  for (auto _ : state) benchmark::DoNotOptimize(ui::EventSystem::Raycast({270, 480}));
  state.counters["elements"] = screen.elements;
}
BENCHMARK(BM_UiRaycast)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// A frame of the event system with the pointer idle: the layout pass alone.
void BM_UiIdleEventFrame(benchmark::State& state) {
  // No input is fed to the headless platform, and the constructor has already laid the screen out.
  Screen screen(4, static_cast<int>(state.range(0)));
  for (auto _ : state) ui::EventSystem::Process();
  state.counters["elements"] = screen.elements;
}
BENCHMARK(BM_UiIdleEventFrame)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// A HUD gauge that follows a moving value every frame, its fill `depth` rectangles below the
// canvas: each new value re-anchors the fill against its parent's rectangle.
void BM_UiGaugeFollowsAValue(benchmark::State& state) {
  engine::Runtime runtime;
  auto platform = engine::Platform::CreateHeadless({});
  ui::Canvas& canvas = ui::CreateCanvas();
  engine::Transform* parent = &canvas.transform();
  // Each panel is inset by 4 on all sides of the one before, so a rectangle at the bottom depends
  // on the whole chain above it.
  for (int i = 0; i < state.range(0); ++i) {
    engine::GameObject& level = ui::CreateElement("Panel", parent);
    level.GetComponent<ui::RectTransform>()->StretchToParent({4, 4, 4, 4});
    parent = &level.transform();
  }
  engine::GameObject& gauge = ui::CreateElement("Gauge", parent);
  engine::GameObject& fill = ui::CreateElement("Fill", &gauge.transform());
  fill.AddComponent<ui::Image>();
  auto& slider = gauge.AddComponent<ui::Slider>();
  slider.fillRect = fill.GetComponent<ui::RectTransform>();
  // The panels get their rectangles before the timing, which leaves only the gauge's own change to
  // measure.
  ui::UpdateLayout();
  float value = 0.0f;
  for (auto _ : state) {
    // The value climbs by 0.01 and drops back to 0 once it has reached 1, so every iteration sets
    // a value different from the last.
    value = value < 1.0f ? value + 0.01f : 0.0f;
    slider.SetValueWithoutNotify(value);
    // Reading the rectangle back keeps the cost of working it out inside the timed loop.
    benchmark::DoNotOptimize(slider.fillRect->rect());
  }
}
BENCHMARK(BM_UiGaugeFollowsAValue)->Arg(2)->Arg(8)->Unit(benchmark::kNanosecond);

}  // namespace
