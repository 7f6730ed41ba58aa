// Layout groups and templates: children placed by padding, spacing, alignment and size
// control; UI built from a JSON template works like UI built in code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "engine/resources/resources.h"
#include "ui_test_support.h"

namespace {

using namespace uitest;
using engine::Vec4;

// One canvas unit is one screen pixel here, so the tests can give sizes, offsets and tap points as
// plain pixel numbers with no screen-dependent scale in between.
ui::Canvas& PixelCanvas() {
  ui::Canvas& c = ui::CreateCanvas();
  c.scaleMode = ui::ScaleMode::ConstantPixelSize;
  return c;
}

// A child's rectangle relative to its parent's bottom-left corner: x, y, width, height.
Vec4 InParent(ui::RectTransform& child, ui::RectTransform& parent) {
  // Corner 0 is the bottom left and corner 2 the top right. Working from corners keeps the result
  // independent of both pivots and of where the canvas puts the parent; it describes unrotated
  // rectangles.
  const auto c = child.GetWorldCorners();
  const auto p = parent.GetWorldCorners();
  return {c[0].x - p[0].x, c[0].y - p[0].y, c[2].x - c[0].x, c[2].y - c[0].y};
}

class LayoutTest : public UiWorld {};

// A 500x100 row with padding left 10, right 20, top 5, bottom 15 and spacing 10, holding
// A (100x50, preferred width 120), B (60x30, preferred 80, flexible 2) and C (an image whose
// sprite is 40x40, sized 40x40).
TEST_F(LayoutTest, AHorizontalGroupPlacesItsChildrenInARow) {
  // Expected rectangles count y upwards from the row's bottom edge. In the first case A's y is 100
  // - 5 (top padding) - 50 = 45, and B's x is 10 + 100 + 10 = 120.
  struct Case {
    const char* name;
    ui::Alignment align;
    bool controlWidth, controlHeight, expandWidth, expandHeight, reverse;
    Vec4 a, b, c;
  };
  using A = ui::Alignment;
  // Padding leaves 470x80 inside. Centred, children and gaps take 220, so half of the spare 250
  // goes on the left: x = 10 + 125 = 135. With preferred widths they take 120 + 80 + 40 + 20 =
  // 260, and B, alone in being flexible, gets the spare 210: 80 + 210 = 290. Forced expansion
  // counts A and C as flexibility 1, so 210 splits 1:2:1 into 52.5, 105 and 52.5. Reversed, C
  // comes first from the left, then B, then A.
  const Case cases[] = {
      {"as they are, top left", A::TopLeft, false, false, false, false, false,
       {10, 45, 100, 50}, {120, 65, 60, 30}, {190, 55, 40, 40}},
      {"as they are, centred", A::Center, false, false, false, false, false,
       {135, 30, 100, 50}, {245, 40, 60, 30}, {315, 35, 40, 40}},
      {"preferred widths, the flexible one takes the spare room", A::TopLeft, true, false, false, false, false,
       {10, 45, 120, 50}, {140, 65, 290, 30}, {440, 55, 40, 40}},
      {"spare room shared by flexibility", A::TopLeft, true, false, true, false, false,
       {10, 45, 172.5f, 50}, {192.5f, 65, 185, 30}, {387.5f, 55, 92.5f, 40}},
      {"heights filled", A::TopLeft, false, true, false, true, false,
       {10, 15, 100, 80}, {120, 15, 60, 80}, {190, 15, 40, 80}},
      {"reversed", A::TopLeft, false, false, false, false, true,
       {130, 45, 100, 50}, {60, 65, 60, 30}, {10, 55, 40, 40}},
  };
  auto sprite = std::make_shared<ui::Sprite>(std::make_shared<engine::Texture2D>(40, 40));
  for (const Case& c : cases) {
    ui::Canvas& canvas = PixelCanvas();
    GameObject& row = Element("Row", &canvas.transform(), {0, 0}, {0, 0}, {0, 0}, {0, 0}, {500, 100});
    ui::HorizontalLayoutGroup& g = row.AddComponent<ui::HorizontalLayoutGroup>();
    // The order is left, right, top, bottom, which differs from the margins StretchToParent takes.
    g.padding = {10, 20, 5, 15};
    g.spacing = 10;
    g.childAlignment = c.align;
    g.childControlWidth = c.controlWidth;
    g.childControlHeight = c.controlHeight;
    g.childForceExpandWidth = c.expandWidth;
    g.childForceExpandHeight = c.expandHeight;
    g.reverseArrangement = c.reverse;
    GameObject& a = Box("A", &row.transform(), {0, 0}, {100, 50});
    // The preferred width counts only in the cases where the group controls widths; in the others
    // A keeps its own 100.
    a.AddComponent<ui::LayoutElement>().preferredWidth = 120;
    GameObject& b = Box("B", &row.transform(), {0, 0}, {60, 30});
    ui::LayoutElement& be = b.AddComponent<ui::LayoutElement>();
    be.preferredWidth = 80;
    be.flexibleWidth = 2;
    GameObject& cc = Box("C", &row.transform(), {0, 0}, {40, 40});
    // C has no LayoutElement, so its preferred 40x40 has to come from the sprite's size.
    cc.AddComponent<ui::Image>().SetSprite(sprite);
    // The ignored and the inactive child are both wider than the row. If either were counted, even
    // just for its spacing, the centred and shared-width cases would shift.
    Box("Ignored", &row.transform(), {0, 0}, {999, 999}).AddComponent<ui::LayoutElement>().ignoreLayout = true;
    GameObject& inactive = Box("Inactive", &row.transform(), {0, 0}, {999, 999});
    inactive.SetActive(false);

    // Lays the children out at once, so the rectangles can be read without running a frame. It has
    // to come after the children and settings are complete.
    g.ForceRebuild();
    for (auto [go, expected] : {std::pair{&a, c.a}, std::pair{&b, c.b}, std::pair{&cc, c.c}}) {
      const Vec4 got = InParent(RectOf(*go), RectOf(row));
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 1e-3f) << c.name << " " << go->name() << " " << i;
    }
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

// Scrolled pages: the content grows to fit its children, and a vertical group nested in the
// row reports the size of its own children.
TEST_F(LayoutTest, AGroupFittingItsContentGrowsWithItsChildrenEveryFrame) {
  ui::Canvas& canvas = PixelCanvas();
  // Anchored to the canvas's left edge and stretched over its height, with a width of 0: all the
  // width measured below comes from the fitting.
  GameObject& content = Element("Content", &canvas.transform(), {0, 0}, {0, 1}, {0, 0.5f}, {0, 0}, {0, 0});
  ui::HorizontalLayoutGroup& row = content.AddComponent<ui::HorizontalLayoutGroup>();
  row.fitToContent = true;
  row.spacing = 20;
  row.padding = {5, 5, 0, 0};
  for (int i = 0; i < 3; ++i) Box("Page" + std::to_string(i), &content.transform(), {0, 0}, {540, 960});
  GameObject& column = Box("Column", &content.transform(), {0, 0}, {0, 0});
  ui::VerticalLayoutGroup& col = column.AddComponent<ui::VerticalLayoutGroup>();
  col.spacing = 4;
  Box("Row1", &column.transform(), {0, 0}, {70, 10});
  Box("Row2", &column.transform(), {0, 0}, {30, 10});
  // Across the column the widest child counts, 70; along it the heights and the gap add up, 10 + 4
  // + 10 = 24. The size is available before any frame has run.
  EXPECT_EQ(col.preferredSize(), Vec2(70, 24));

  row.childControlWidth = false;
  Step();  // the UI pass rebuilds layouts on its own
  // The column is sized by nobody (its row does not control sizes): 0 wide.
  EXPECT_NEAR(RectOf(content).rect().width, 5 + 3 * 540 + 3 * 20 + 0 + 5, 1e-3f);
  Box("Page3", &content.transform(), {0, 0}, {540, 960});
  Step();
  // The new page adds its own 540 and one more gap of 20, taking the width from 1690 to 2250. The
  // column is 0 wide but still takes part in the spacing.
  EXPECT_NEAR(RectOf(content).rect().width, 5 + 4 * 540 + 4 * 20 + 5, 1e-3f);
  // Page3 was added after the column, so three pages and four gaps lie to its left: 5 + 1620 + 80
  // = 1705.
  ui::RectTransform& page3 = RectOf(content.transform().Find("Page3")->gameObject());
  EXPECT_NEAR(InParent(page3, RectOf(content)).x, 5 + 3 * 540 + 4 * 20, 1e-3f);
}

// [SECTION] Templates
TEST_F(LayoutTest, AScreenLoadedFromATemplateWorksLikeOneBuiltInCode) {
  // The template names its components by type, so the types are registered before it is loaded.
  ui::RegisterUiComponents();
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tiptoe_ui_templates_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Resources" / "UI");
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before it is loaded.
  std::ofstream(dir / "Resources" / "UI" / "Menu.json") << R"({
    "layer": "UI",
    "components": [
      {"type": "RectTransform"},
      {"type": "Canvas", "fields": {"scaleMode": "ConstantPixelSize", "sortingOrder": 3}}
    ],
    "children": [
      {"name": "Play", "layer": "UI", "components": [
        {"type": "RectTransform", "fields": {"anchorMin": [0.5, 0], "anchorMax": [0.5, 0],
          "pivot": [0.5, 0], "anchoredPosition": [0, 40], "sizeDelta": [300, 90]}},
        {"type": "Image", "fields": {"sprite": "builtin:RoundedRect", "type": "Sliced", "color": "#FF8800"}},
        {"type": "Button", "fields": {"targetGraphic": {"ref": "Play", "component": "Image"},
          "transition": "None"}}
      ], "children": [
        {"name": "Label", "layer": "UI", "components": [
          {"type": "RectTransform", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}},
          {"type": "Text", "fields": {"text": "Play", "fontSize": 48, "alignment": "Left",
            "raycastTarget": false}}
        ]}
      ]},
      {"name": "Volume", "layer": "UI", "components": [
        {"type": "RectTransform"},
        {"type": "Slider", "fields": {"minValue": 0, "maxValue": 10, "value": 7, "wholeNumbers": true,
          "direction": "BottomToTop"}}
      ]},
      {"name": "Pages", "layer": "UI", "components": [
        {"type": "RectTransform"},
        {"type": "ScrollRect", "fields": {"content": {"ref": "Pages/Content"}, "movementType": "Clamped"}}
      ], "children": [
        {"name": "Content", "layer": "UI", "components": [
          {"type": "RectTransform"},
          {"type": "HorizontalLayoutGroup", "fields": {"spacing": 12, "padding": [1, 2, 3, 4],
            "childAlignment": "Center"}},
          {"type": "CanvasGroup", "fields": {"alpha": 0.5, "interactable": false}}
        ]}
      ]}
    ]
  })";
  // Resource names are relative to the Resources folder in here and carry no extension: "UI/Menu"
  // finds Resources/UI/Menu.json.
  engine::Resources::SetContentDir(dir);
  GameObject* menuTemplate = engine::Resources::Load("UI/Menu");
  ASSERT_NE(menuTemplate, nullptr);
  GameObject* menu = engine::Instantiate(*menuTemplate);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->layer(), engine::Layers::kUI);
  EXPECT_EQ(menu->GetComponent<ui::Canvas>()->sortingOrder, 3);

  GameObject& play = menu->transform().Find("Play")->gameObject();
  ui::Button& button = *play.GetComponent<ui::Button>();
  EXPECT_EQ(button.targetGraphic.Get(), play.GetComponent<ui::Image>());  // the ref points into the copy
  EXPECT_EQ(button.transition, ui::Transition::None);
  const ui::Image& image = *play.GetComponent<ui::Image>();
  EXPECT_EQ(image.type, ui::ImageType::Sliced);
  EXPECT_NEAR(image.color().g, 0x88 / 255.0f, 1e-4f);
  EXPECT_NE(image.sprite(), nullptr);
  EXPECT_EQ(menu->transform().Find("Play/Label")->gameObject().GetComponent<ui::Text>()->alignment,
            ui::Alignment::Left);
  const ui::Slider& slider = *menu->transform().Find("Volume")->gameObject().GetComponent<ui::Slider>();
  EXPECT_EQ(slider.value(), 7);
  EXPECT_EQ(slider.direction, ui::SliderDirection::BottomToTop);
  GameObject& pages = menu->transform().Find("Pages")->gameObject();
  GameObject& content = menu->transform().Find("Pages/Content")->gameObject();
  // This ref gives only a path from the template's root and no component; the field's own type
  // picks the RectTransform.
  EXPECT_EQ(pages.GetComponent<ui::ScrollRect>()->content.Get(), content.GetComponent<ui::RectTransform>());
  EXPECT_EQ(content.GetComponent<ui::HorizontalLayoutGroup>()->padding, Vec4(1, 2, 3, 4));
  EXPECT_EQ(content.GetComponent<ui::CanvasGroup>()->alpha(), 0.5f);

  int clicks = 0;
  button.onClick += [&] { ++clicks; };
  // The anchor is the middle of the bottom edge, x = 270 on a 540 wide screen. The label covers
  // the button but has raycastTarget off, leaving the tap to the button's image.
  Tap({270, 40 + 45});  // the button sits 40 above the bottom edge, 90 tall
  EXPECT_EQ(clicks, 1);
  // The content directory is a global setting, so it is cleared before the folder it points to is
  // deleted and does not carry over into later tests.
  engine::Resources::SetContentDir({});
  std::filesystem::remove_all(dir);
}

}  // namespace
