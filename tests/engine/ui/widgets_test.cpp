// Widgets driven through the pointer: toggles, sliders, scroll views and input fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_test_support.h"

namespace {

using namespace uitest;

constexpr Vec2 kCentre{270, 480};

ui::Canvas& PixelCanvas() {
  ui::Canvas& c = ui::CreateCanvas();
  c.scaleMode = ui::ScaleMode::ConstantPixelSize;
  return c;
}

class WidgetsTest : public UiWorld {};

// [SECTION] Toggle
TEST_F(WidgetsTest, ATapFlipsAToggleAndReportsTheNewValueOnce) {
  ui::Canvas& canvas = PixelCanvas();
  GameObject& go = Box("Toggle", &canvas.transform(), {0, 0}, {100, 100});
  go.AddComponent<ui::Image>();
  ui::Toggle& toggle = go.AddComponent<ui::Toggle>();
  ui::Image& check = Box("Check", &go.transform(), {0, 0}, {60, 60}).AddComponent<ui::Image>();
  toggle.graphic = &check;
  std::vector<bool> reported;
  toggle.onValueChanged += [&](bool on) { reported.push_back(on); };

  Tap(kCentre);
  EXPECT_FALSE(toggle.isOn());
  EXPECT_FALSE(check.enabled());
  Tap(kCentre);
  EXPECT_TRUE(toggle.isOn());
  EXPECT_TRUE(check.enabled());
  toggle.SetIsOn(true);  // no change, no report
  toggle.SetIsOnWithoutNotify(false);
  EXPECT_FALSE(check.enabled());
  toggle.interactable = false;
  Tap(kCentre);
  EXPECT_FALSE(toggle.isOn());
  EXPECT_EQ(reported, (std::vector<bool>{false, true}));
}

// [SECTION] Slider
struct SliderRig {
  ui::Slider* slider;
  ui::RectTransform* fill;
  std::vector<float> reported;
};

// A 400-wide (or tall) track centred on the screen, with a fill area and a fill rectangle.
SliderRig MakeSlider(engine::Transform* parent, ui::SliderDirection direction) {
  const bool horizontal =
      direction == ui::SliderDirection::LeftToRight || direction == ui::SliderDirection::RightToLeft;
  GameObject& go = Box("Slider", parent, {0, 0}, horizontal ? Vec2(400, 40) : Vec2(40, 400));
  go.AddComponent<ui::Image>();
  GameObject& area = Element("FillArea", &go.transform(), {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
  GameObject& fill = Element("Fill", &area.transform(), {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
  fill.AddComponent<ui::Image>();
  ui::Slider& s = go.AddComponent<ui::Slider>();
  s.direction = direction;
  s.fillRect = &RectOf(fill);
  return {&s, &RectOf(fill), {}};
}

TEST_F(WidgetsTest, PressingAndDraggingASliderSetsTheValueAlongItsTrack) {
  struct Case {
    ui::SliderDirection direction;
    float min, max;
    bool whole;
    Vec2 press;      // from the track's centre
    float atPress;   // value after the press
    Vec2 dragTo;     // from the track's centre, past the end
    float atDrag;
  };
  using D = ui::SliderDirection;
  const Case cases[] = {
      {D::LeftToRight, 0, 1, false, {-100, 0}, 0.25f, {300, 0}, 1.0f},
      {D::RightToLeft, 0, 1, false, {-100, 0}, 0.75f, {300, 0}, 0.0f},
      {D::BottomToTop, -10, 10, false, {0, 100}, 5.0f, {0, -300}, -10.0f},
      {D::LeftToRight, 0, 10, true, {-110, 0}, 2.0f, {-300, 0}, 0.0f},  // 2.25 rounds to 2
  };
  for (const Case& c : cases) {
    ui::Canvas& canvas = PixelCanvas();
    SliderRig rig = MakeSlider(&canvas.transform(), c.direction);
    ui::Slider& s = *rig.slider;
    s.minValue = c.min;
    s.maxValue = c.max;
    s.wholeNumbers = c.whole;
    s.SetValueWithoutNotify((c.min + c.max) / 2 + (c.whole ? 1.0f : 0.1f));
    s.onValueChanged += [&rig](float v) { rig.reported.push_back(v); };

    Down(kCentre + c.press);
    EXPECT_FLOAT_EQ(s.value(), c.atPress) << static_cast<int>(c.direction);
    // The fill follows the value along the slider's direction.
    const float n = s.normalizedValue();
    if (c.direction == D::LeftToRight) {
      EXPECT_FLOAT_EQ(rig.fill->anchorMax().x, n);
    }
    if (c.direction == D::RightToLeft) {
      EXPECT_FLOAT_EQ(rig.fill->anchorMin().x, 1 - n);
    }
    if (c.direction == D::BottomToTop) {
      EXPECT_FLOAT_EQ(rig.fill->anchorMax().y, n);
    }
    // Moving by less than the drag threshold already drags: sliders follow at once.
    MoveTo(kCentre + c.press + (c.dragTo - c.press) * 0.001f);
    MoveTo(kCentre + c.dragTo);
    EXPECT_FLOAT_EQ(s.value(), c.atDrag);
    MoveTo(kCentre + c.dragTo + Vec2(5, 5));  // still past the end: no new report
    Up(kCentre + c.dragTo);
    ASSERT_FALSE(rig.reported.empty());
    EXPECT_FLOAT_EQ(rig.reported.front(), c.atPress);
    EXPECT_FLOAT_EQ(rig.reported.back(), c.atDrag);
    for (size_t i = 1; i < rig.reported.size(); ++i) EXPECT_NE(rig.reported[i], rig.reported[i - 1]);
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

TEST_F(WidgetsTest, ANonInteractableSliderIgnoresThePointer) {
  ui::Canvas& canvas = PixelCanvas();
  SliderRig rig = MakeSlider(&canvas.transform(), ui::SliderDirection::LeftToRight);
  rig.slider->SetValue(0.5f);
  rig.slider->interactable = false;
  Drag(kCentre + Vec2(-150, 0), kCentre + Vec2(150, 0), 4);
  EXPECT_FLOAT_EQ(rig.slider->value(), 0.5f);
}

// [SECTION] ScrollRect
struct ScrollRig {
  ui::ScrollRect* scroll;
  ui::RectTransform* content;
  int begins = 0, drags = 0, ends = 0;
};

// A 400x400 viewport with content three viewports wide, starting at the viewport's left edge.
ScrollRig MakeScroll(engine::Transform* parent, ScrollRig& rig) {
  GameObject& view = Box("Viewport", parent, {0, 0}, {400, 400});
  view.AddComponent<ui::Image>();
  GameObject& content = Element("Content", &view.transform(), {0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {0, 0},
                                         {1200, 400});
  ui::ScrollRect& s = view.AddComponent<ui::ScrollRect>();
  s.content = &RectOf(content);
  rig.scroll = &s;
  rig.content = &RectOf(content);
  s.onBeginDrag += [&rig](const ui::PointerEventData&) { ++rig.begins; };
  s.onDrag += [&rig](const ui::PointerEventData&) { ++rig.drags; };
  s.onEndDrag += [&rig](const ui::PointerEventData&) { ++rig.ends; };
  return rig;
}

TEST_F(WidgetsTest, ADragScrollsTheContentAndInertiaCarriesItOnUnlessStopped) {
  for (bool stop : {false, true}) {
    ui::Canvas& canvas = PixelCanvas();
    ScrollRig rig;
    MakeScroll(&canvas.transform(), rig);
    if (stop) rig.scroll->onEndDrag += [&rig](const ui::PointerEventData&) { rig.scroll->StopMovement(); };

    Down(kCentre + Vec2(100, 0));
    MoveTo(kCentre + Vec2(95, 0));  // within the threshold: no drag yet
    EXPECT_EQ(rig.begins, 0);
    for (int i = 1; i <= 10; ++i) MoveTo(kCentre + Vec2(100 - 20.0f * i, 0));
    EXPECT_EQ(rig.begins, 1);
    EXPECT_EQ(rig.drags, 10);
    EXPECT_TRUE(rig.scroll->isDragging());
    // The content follows the pointer from where the drag began (the threshold is not a jump).
    EXPECT_NEAR(rig.content->anchoredPosition().x, -180, 0.01f);
    EXPECT_LT(rig.scroll->velocity().x, -500);
    Up(kCentre + Vec2(-100, 0));
    EXPECT_EQ(rig.ends, 1);
    EXPECT_FALSE(rig.scroll->isDragging());

    const float atRelease = rig.content->anchoredPosition().x;
    for (int i = 0; i < 30; ++i) Step();
    const float later = rig.content->anchoredPosition().x;
    if (stop) {
      EXPECT_EQ(later, atRelease);
      EXPECT_EQ(rig.scroll->velocity(), Vec2(0.0f));
    } else {
      EXPECT_LT(later, atRelease - 50);
      EXPECT_LT(std::abs(rig.scroll->velocity().x), 1200.0f);  // slowing down
    }
    EXPECT_EQ(rig.begins, 1);
    EXPECT_EQ(rig.ends, 1);
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

TEST_F(WidgetsTest, ElasticEdgesGiveWayLessThanThePointerAndPullBackAfterRelease) {
  ui::Canvas& canvas = PixelCanvas();
  ScrollRig rig;
  MakeScroll(&canvas.transform(), rig);
  Drag(kCentre, kCentre + Vec2(210, 0), 10);  // the content's left edge pulled into view
  const float stretched = rig.content->anchoredPosition().x;
  EXPECT_GT(stretched, 10);
  EXPECT_LT(stretched, 150);
  for (int i = 0; i < 90; ++i) Step();
  EXPECT_NEAR(rig.content->anchoredPosition().x, 0, 0.5f);

  rig.scroll->movementType = ui::MovementType::Clamped;
  Drag(kCentre, kCentre + Vec2(210, 0), 10);
  EXPECT_NEAR(rig.content->anchoredPosition().x, 0, 1e-3f);
}

TEST_F(WidgetsTest, AButtonInsideAScrollViewLosesItsClickWhenThePressBecomesADrag) {
  ui::Canvas& canvas = PixelCanvas();
  ScrollRig rig;
  MakeScroll(&canvas.transform(), rig);
  GameObject& go = Element("Page", &rig.content->transform(), {0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {100, 0}, {200, 200});
  go.AddComponent<ui::Image>();
  ui::Button& button = go.AddComponent<ui::Button>();
  int clicks = 0;
  button.onClick += [&] { ++clicks; };
  const Vec2 onButton = kCentre;  // the page sits in the middle of the viewport

  Tap(onButton);
  EXPECT_EQ(clicks, 1);
  Down(onButton);
  EXPECT_TRUE(button.isPressed());
  MoveTo(onButton + Vec2(-30, 0));
  EXPECT_FALSE(button.isPressed());  // the scroll view took the pointer
  Up(onButton + Vec2(-30, 0));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(rig.begins, 1);
}

// [SECTION] InputField
struct FieldRig {
  ui::InputField* field;
  ui::Text* text;
  std::vector<std::string> changes, submits, ends;
};

// Above the middle of the screen, where the Space key presses.
constexpr Vec2 kFieldOffset{0, 300};

void MakeField(engine::Transform* parent, FieldRig& rig) {
  GameObject& go = Box("Field", parent, kFieldOffset, {400, 80});
  go.AddComponent<ui::Image>();
  GameObject& textGo = Element("Text", &go.transform(), {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
  ui::Text& text = textGo.AddComponent<ui::Text>();
  text.alignment = ui::Alignment::Left;
  text.raycastTarget = false;
  ui::InputField& f = go.AddComponent<ui::InputField>();
  f.textComponent = &text;
  f.onValueChanged += [&rig](const std::string& s) { rig.changes.push_back(s); };
  f.onSubmit += [&rig](const std::string& s) { rig.submits.push_back(s); };
  f.onEndEdit += [&rig](const std::string& s) { rig.ends.push_back(s); };
  rig.field = &f;
  rig.text = &text;
}

TEST_F(WidgetsTest, TextTypedOnTheKeyboardReachesOnlyTheFocusedField) {
  ui::Canvas& canvas = PixelCanvas();
  FieldRig rig;
  MakeField(&canvas.transform(), rig);
  Step([] { engine::Input::FeedText("lost"); });  // nothing focused yet
  Tap(kCentre + kFieldOffset);
  ASSERT_TRUE(rig.field->isFocused());
  Step([] {
    engine::Input::FeedText("Ti");
    engine::Input::FeedText("ptoe");
  });
  Step();  // typed text is this frame's only
  EXPECT_EQ(rig.field->text(), "Tiptoe");
  Tap({20, 20});  // ends the edit while the rig that hears it still exists
}

TEST_F(WidgetsTest, AnInputFieldTakesTypedTextWhileFocusedAndSubmitsOnEnter) {
  ui::Canvas& canvas = PixelCanvas();
  FieldRig rig;
  MakeField(&canvas.transform(), rig);
  ui::InputField& f = *rig.field;

  EXPECT_FALSE(ui::EventSystem::FeedText("ignored"));  // nothing focused
  Tap(kCentre + kFieldOffset);
  ASSERT_TRUE(f.isFocused());
  EXPECT_TRUE(ui::EventSystem::FeedText("Héllo"));
  EXPECT_TRUE(f.TypeText(" w"));
  EXPECT_EQ(f.text(), "Héllo w");
  EXPECT_EQ(f.caretPosition(), 7);
  Step([] { engine::Input::FeedKey(engine::Key::Backspace, true); });
  Step([] {
    engine::Input::FeedKey(engine::Key::Backspace, false);
    engine::Input::FeedKey(engine::Key::Left, true);
  });
  EXPECT_EQ(f.text(), "Héllo ");
  EXPECT_EQ(f.caretPosition(), 5);
  f.TypeText("!");
  EXPECT_EQ(f.text(), "Héllo! ");
  Step();
  EXPECT_EQ(rig.text->text(), "Héllo! ");  // the text component shows it

  // Space is also the pointer (the middle of the screen); while typing it is not a press.
  Step([] { engine::Input::FeedKey(engine::Key::Space, true); });
  Step([] { engine::Input::FeedKey(engine::Key::Space, false); });
  EXPECT_TRUE(f.isFocused());

  Step([] { engine::Input::FeedKey(engine::Key::Enter, true); });
  EXPECT_FALSE(f.isFocused());
  EXPECT_EQ(rig.submits, (std::vector<std::string>{"Héllo! "}));
  EXPECT_EQ(rig.ends, (std::vector<std::string>{"Héllo! "}));
  EXPECT_FALSE(f.TypeText("x"));
  EXPECT_EQ(rig.changes.size(), 4u);  // "Héllo", " w", backspace, "!" and nothing since

  // Focus again, then a press elsewhere ends the edit without a submit.
  Tap(kCentre + kFieldOffset);
  ASSERT_TRUE(f.isFocused());
  Tap({20, 20});
  EXPECT_FALSE(f.isFocused());
  EXPECT_EQ(rig.ends.size(), 2u);
  EXPECT_EQ(rig.submits.size(), 1u);
}

TEST_F(WidgetsTest, AnInputFieldKeepsToItsContentTypeAndLimit) {
  struct Case {
    ui::ContentType type;
    int limit;
    const char* typed;
    const char* expected;
  };
  using T = ui::ContentType;
  const Case cases[] = {
      {T::Standard, 0, "a b\tc\x01", "a bc"},  // control characters never go in
      {T::Standard, 4, "abcdef", "abcd"},
      {T::IntegerNumber, 0, "-12-3a4", "-1234"},
      {T::DecimalNumber, 0, "3.1.4-", "3.14"},
      {T::Alphanumeric, 0, "a-b_C9é", "abC9"},
  };
  for (const Case& c : cases) {
    ui::Canvas& canvas = PixelCanvas();
    FieldRig rig;
    MakeField(&canvas.transform(), rig);
    rig.field->contentType = c.type;
    rig.field->characterLimit = c.limit;
    rig.field->ActivateInputField();
    rig.field->TypeText(c.typed);
    EXPECT_EQ(rig.field->text(), c.expected) << c.typed;
    rig.field->SetText(c.typed);  // set from code: filtered the same way
    EXPECT_EQ(rig.field->text(), c.expected) << c.typed;
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

}  // namespace
