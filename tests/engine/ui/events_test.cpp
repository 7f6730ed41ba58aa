// The event system: raycasts through overlapping canvases and groups, clicks and their rules,
// bubbling, the frame order the game's touch filter relies on, and screen overlays above it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui_test_support.h"

namespace {

using namespace uitest;

// Canvas units are screen pixels; the canvas centre is the screen centre (270, 480).
ui::Canvas& PixelCanvas(const std::string& name = "Canvas", int sortingOrder = 0) {
  ui::Canvas& c = ui::CreateCanvas(name);
  c.scaleMode = ui::ScaleMode::ConstantPixelSize;
  c.sortingOrder = sortingOrder;
  return c;
}
constexpr Vec2 kCentre{270, 480};

class EventsTest : public UiWorld {};

std::string HitName(Vec2 p) {
  const auto hit = ui::EventSystem::Raycast(p);
  return hit && hit->gameObject ? hit->gameObject->name() : "";
}

TEST_F(EventsTest, TheTopmostGraphicThatTakesRaycastsIsHit) {
  ui::Canvas& main = PixelCanvas("Main", 0);
  ui::Canvas& above = PixelCanvas("Above", 1);
  ui::Canvas& below = PixelCanvas("Below", -1);
  Box("Back", &main.transform(), {0, 0}, {200, 200}).AddComponent<ui::Image>();
  GameObject& front = Box("Front", &main.transform(), {50, 0}, {200, 200});
  front.AddComponent<ui::Image>();
  Box("Label", &front.transform(), {50, 50}, {40, 40}).AddComponent<ui::Image>().raycastTarget = false;
  Box("Popup", &above.transform(), {0, 300}, {100, 100}).AddComponent<ui::Image>();
  Box("Under", &below.transform(), {0, 300}, {100, 100}).AddComponent<ui::Image>();
  GameObject& viewport = Box("Viewport", &main.transform(), {-200, -300}, {100, 100});
  viewport.AddComponent<ui::RectMask>();
  Box("Clipped", &viewport.transform(), {0, 0}, {300, 300}).AddComponent<ui::Image>();
  GameObject& ghost = Box("Ghost", &main.transform(), {0, 0}, {2000, 2000});
  ghost.AddComponent<ui::CanvasGroup>().blocksRaycasts = false;
  Box("GhostImage", &ghost.transform(), {0, 0}, {2000, 2000}).AddComponent<ui::Image>();
  GameObject& hidden = Box("Hidden", &main.transform(), {-200, 300}, {100, 100});
  hidden.AddComponent<ui::Image>();
  hidden.SetActive(false);
  Box("Disabled", &main.transform(), {200, 300}, {50, 50}).AddComponent<ui::Image>().SetEnabled(false);

  struct Case {
    Vec2 offset;  // from the screen centre
    const char* expected;
  };
  const Case cases[] = {
      {{-80, 0}, "Back"},      // only the back box
      {{0, 0}, "Front"},       // overlap: the later sibling is on top
      {{120, 0}, "Front"},     // only the front box
      {{100, 50}, "Front"},    // a label that takes no raycasts lets them through
      {{0, 300}, "Popup"},     // a higher sort order wins over a lower one
      {{-200, -300}, "Clipped"},
      {{-80, -300}, ""},       // inside the child but outside its mask
      {{-250, 400}, ""},       // only a group that does not block raycasts
      {{-200, 300}, ""},       // inactive
      {{200, 300}, ""},        // disabled graphic
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitName(kCentre + c.offset), c.expected) << c.offset.x << "," << c.offset.y;
    EXPECT_EQ(ui::EventSystem::IsPointerOverUI(kCentre + c.offset), *c.expected != '\0');
  }
  const auto all = ui::EventSystem::RaycastAll(kCentre);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].gameObject->name(), "Front");
  EXPECT_EQ(all[1].gameObject->name(), "Back");
  EXPECT_GT(all[0].drawIndex, all[1].drawIndex);
}

// A graphic class of the game's own: it takes raycasts inside its circle only.
class Disc final : public engine::ComponentT<Disc, ui::Graphic> {
 public:
  bool IsRaycastLocationValid(Vec2 local) const override { return glm::length(local) <= 50.0f; }
  void Populate(const ui::DrawContext& /*ctx*/) const override {}
};

// Every kind of graphic is found on its object, added before the first raycast or after it.
TEST_F(EventsTest, EveryKindOfGraphicTakesRaycastsWhenEverItWasAdded) {
  struct Case {
    const char* name;
    std::function<void(GameObject&)> add;
    bool hitAtCentre, hitAtCorner;
  };
  const Case cases[] = {
      {"image", [](GameObject& go) { go.AddComponent<ui::Image>(); }, true, true},
      {"text", [](GameObject& go) { go.AddComponent<ui::Text>().SetText("Hi"); }, true, true},
      {"raw image", [](GameObject& go) { go.AddComponent<ui::RawImage>(); }, true, true},
      {"the game's own graphic", [](GameObject& go) { go.AddComponent<Disc>(); }, true, false},
      {"a button alone", [](GameObject& go) { go.AddComponent<ui::Button>(); }, false, false},
  };
  const Vec2 corner = kCentre + Vec2(45, 45);
  for (const Case& c : cases) {
    for (const bool late : {false, true}) {
      ui::Canvas& canvas = PixelCanvas();
      GameObject& box = Box("Box", &canvas.transform(), {0, 0}, {100, 100});
      if (late) {
        EXPECT_EQ(HitName(kCentre), "") << c.name;  // what the object holds is remembered here
      }
      c.add(box);
      EXPECT_EQ(HitName(kCentre), c.hitAtCentre ? "Box" : "") << c.name << (late ? " (added late)" : "");
      EXPECT_EQ(HitName(corner), c.hitAtCorner ? "Box" : "") << c.name << (late ? " (added late)" : "");
      engine::DestroyImmediate(&canvas.gameObject());
    }
  }
}

// The raycast composes the matrices of elements without graphics only for the graphics below
// them; it must land where the rectangle's own screen query does, through every kind of canvas.
TEST_F(EventsTest, ARaycastFindsAGraphicBelowRotatedAndScaledElementsWithoutGraphics) {
  GameObject& camGo = GameObject::Create("Camera");
  camGo.transform().SetPosition({1, 2, -10});
  camGo.transform().SetEulerAngles({10, 20, 0});
  engine::Camera& cam = camGo.AddComponent<engine::Camera>();
  struct Case {
    const char* name;
    ui::RenderMode mode;
    engine::Camera* camera;
  };
  const Case cases[] = {
      {"overlay", ui::RenderMode::ScreenSpaceOverlay, nullptr},
      {"camera", ui::RenderMode::ScreenSpaceCamera, &cam},
  };
  for (const Case& c : cases) {
    ui::Canvas& canvas = ui::CreateCanvas(c.name, c.mode, c.camera);
    canvas.scaleMode = ui::ScaleMode::ConstantPixelSize;
    canvas.planeDistance = 5;
    GameObject& turned = Box("Turned", &canvas.transform(), {40, -30}, {300, 300});
    turned.transform().SetLocalEulerAngles({0, 0, 30});
    GameObject& stretched = Box("Stretched", &turned.transform(), {-20, 50}, {200, 200});
    stretched.transform().SetLocalScale({1.5f, 0.8f, 1});
    GameObject& leaf = Box("Leaf", &stretched.transform(), {10, 0}, {120, 90});
    leaf.transform().SetLocalEulerAngles({0, 0, -10});
    leaf.AddComponent<ui::Image>();
    const ui::RectTransform& r = RectOf(leaf);
    const engine::Rect local = r.rect();
    int inside = 0, outside = 0;
    for (float x = 5; x < 540; x += 20) {
      for (float y = 5; y < 960; y += 20) {
        Vec2 l;
        ASSERT_TRUE(ui::ScreenPointToLocalPointInRectangle(r, {x, y}, c.camera, l)) << c.name;
        // Along the edges the two ways of composing the matrices may round apart.
        const float margin = std::min({l.x - local.x, local.xMax() - l.x, l.y - local.y, local.yMax() - l.y});
        if (std::abs(margin) < 0.5f) continue;
        const bool expected = margin > 0;
        (expected ? inside : outside)++;
        EXPECT_EQ(HitName({x, y}), expected ? "Leaf" : "") << c.name << " at " << x << "," << y;
      }
    }
    EXPECT_GT(inside, 10) << c.name;
    EXPECT_GT(outside, 10) << c.name;
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

struct Clicks {
  int count = 0;
};

ui::Button& MakeButton(const std::string& name, engine::Transform* parent, Vec2 pos, Vec2 size, Clicks& clicks) {
  GameObject& go = Box(name, parent, pos, size);
  go.AddComponent<ui::Image>();
  ui::Button& b = go.AddComponent<ui::Button>();
  b.onClick += [&clicks] { ++clicks.count; };
  return b;
}

// A panel over a button that is in a non-interactable group still stops the press; a button
// inside a non-interactable group does not click.
TEST_F(EventsTest, ANonInteractableGroupBlocksClicks) {
  struct Case {
    const char* name;
    bool blockerActive, blockerBlocksRaycasts, parentInteractable;
    int expectedClicks;
  };
  const Case cases[] = {
      {"nothing in the way", false, true, true, 1},
      {"non-interactable panel on top", true, true, true, 0},
      {"panel that lets raycasts through", true, false, true, 1},
      {"button in a non-interactable group", false, true, false, 0},
  };
  for (const Case& c : cases) {
    ui::Canvas& canvas = PixelCanvas();
    GameObject& holder = Box("Holder", &canvas.transform(), {0, 0}, {400, 400});
    ui::CanvasGroup& holderGroup = holder.AddComponent<ui::CanvasGroup>();
    holderGroup.interactable = c.parentInteractable;
    Clicks clicks;
    ui::Button& button = MakeButton("Button", &holder.transform(), {0, 0}, {200, 100}, clicks);
    GameObject& blocker = Box("Blocker", &canvas.transform(), {0, 0}, {500, 500});
    blocker.AddComponent<ui::Image>();
    ui::CanvasGroup& g = blocker.AddComponent<ui::CanvasGroup>();
    g.interactable = false;
    g.blocksRaycasts = c.blockerBlocksRaycasts;
    blocker.SetActive(c.blockerActive);

    Tap(kCentre);
    EXPECT_EQ(clicks.count, c.expectedClicks) << c.name;
    EXPECT_EQ(button.IsInteractable(), c.parentInteractable) << c.name;
    EXPECT_EQ(button.Press(), c.parentInteractable) << c.name;  // clicks from code obey it too
    engine::DestroyImmediate(&canvas.gameObject());
  }
}

TEST_F(EventsTest, AClickNeedsThePressAndTheReleaseOnTheSameButton) {
  ui::Canvas& canvas = PixelCanvas();
  Clicks a, b;
  ui::Button& buttonA = MakeButton("A", &canvas.transform(), {-100, 0}, {150, 100}, a);
  MakeButton("B", &canvas.transform(), {100, 0}, {150, 100}, b);
  const Vec2 onA = kCentre + Vec2(-100, 0), onB = kCentre + Vec2(100, 0);

  Down(onA);
  EXPECT_TRUE(buttonA.isPressed());
  EXPECT_EQ(a.count, 0);  // nothing until the release
  Up(onB);
  EXPECT_FALSE(buttonA.isPressed());
  EXPECT_EQ(a.count + b.count, 0);

  // Without any drag handler around, moving within the button still clicks.
  Down(onA);
  MoveTo(onA + Vec2(40, 20));
  Up(onA + Vec2(40, 20));
  EXPECT_EQ(a.count, 1);

  Tap(onB);
  EXPECT_EQ(b.count, 1);
}

TEST_F(EventsTest, EventsBubbleToTheNearestParentThatHandlesThem) {
  ui::Canvas& canvas = PixelCanvas();
  Clicks outer, inner;
  ui::Button& outerButton = MakeButton("Outer", &canvas.transform(), {0, 0}, {400, 400}, outer);
  GameObject& label = Box("Label", &outerButton.transform(), {0, 0}, {100, 40});
  label.AddComponent<ui::Image>();
  MakeButton("Inner", &outerButton.transform(), {0, 120}, {100, 40}, inner);

  Tap(kCentre);  // the label has no handler: the button above it takes the click
  EXPECT_EQ(outer.count, 1);
  Tap(kCentre + Vec2(0, 120));  // the nearest handler stops the bubbling
  EXPECT_EQ(inner.count, 1);
  EXPECT_EQ(outer.count, 1);
}

// Touch code asks in its Update whether a tap landed on UI; events run after Update, but the
// answer must already be right in the frame the pointer goes down.
class TapFilter : public engine::ComponentT<TapFilter> {
 public:
  std::vector<bool> overUi;
  void Update() override {
    if (engine::Input::GetPointerDown()) overUi.push_back(ui::EventSystem::IsPointerOverUI());
  }
};

TEST_F(EventsTest, IsPointerOverUiIsRightInTheUpdateOfThePressFrame) {
  ui::Canvas& canvas = PixelCanvas();
  Clicks clicks;
  MakeButton("Button", &canvas.transform(), {0, 0}, {200, 100}, clicks);
  TapFilter& filter = GameObject::Create("Touch").AddComponent<TapFilter>();
  Tap(kCentre);
  Tap({20, 20});
  EXPECT_EQ(filter.overUi, (std::vector<bool>{true, false}));
  EXPECT_EQ(clicks.count, 1);
}

// Handlers may destroy what the press is holding on to.
TEST_F(EventsTest, ObjectsDestroyedDuringAPressGetNoMoreEvents) {
  ui::Canvas& canvas = PixelCanvas();
  Clicks clicks;
  ui::Button& button = MakeButton("Button", &canvas.transform(), {0, 0}, {200, 100}, clicks);
  Down(kCentre);
  engine::DestroyImmediate(&button.gameObject());
  Up(kCentre);
  EXPECT_EQ(clicks.count, 0);

  Clicks second;
  ui::Button& selfDestroying = MakeButton("Again", &canvas.transform(), {0, 0}, {200, 100}, second);
  selfDestroying.onClick += [&selfDestroying] { engine::DestroyImmediate(&selfDestroying.gameObject()); };
  Tap(kCentre);
  EXPECT_EQ(second.count, 1);
  Tap(kCentre);
  EXPECT_EQ(second.count, 1);
}

}  // namespace

// [SECTION] Screen overlays
// Something drawn above every canvas; removed when the test ends, however it ends, as overlays
// outlive EventSystem::Reset.
class ScopedOverlay {
 public:
  explicit ScopedOverlay(std::function<bool(Vec2)> claims)
      : id_(ui::EventSystem::AddScreenOverlay(std::move(claims))) {}
  ~ScopedOverlay() { Remove(); }
  ScopedOverlay(const ScopedOverlay&) = delete;
  ScopedOverlay& operator=(const ScopedOverlay&) = delete;
  void Remove() { ui::EventSystem::RemoveScreenOverlay(id_); }

 private:
  ui::ScreenOverlayId id_;
};

TEST_F(EventsTest, WhereAScreenOverlayClaimsThePointerNoCanvasIsHitAndTheTouchFilterSeesUi) {
  ui::Canvas& main = PixelCanvas("Main", 0);
  ui::Canvas& top = PixelCanvas("Top", 100);
  Clicks back, front;
  MakeButton("Back", &main.transform(), {0, 240}, {540, 480}, back);  // the upper half
  MakeButton("Front", &top.transform(), {0, 400}, {540, 160}, front);  // y 800..960
  TapFilter& filter = GameObject::Create("Touch").AddComponent<TapFilter>();
  // A banner strip along the bottom and a column on the left, as two overlays.
  ScopedOverlay strip([](Vec2 p) { return p.y < 100; });
  ScopedOverlay column([](Vec2 p) { return p.x < 100; });

  struct Case {
    const char* name;
    Vec2 at;
    const char* hit;
    bool overUi;
    int backClicks, frontClicks;
  };
  const Case cases[] = {
      {"a control outside every claim", {270, 600}, "Back", true, 1, 0},
      {"a claim over no UI", {270, 50}, "", true, 0, 0},
      {"a claim over a control", {50, 600}, "", true, 0, 0},
      {"a claim over the topmost canvas", {50, 900}, "", true, 0, 0},
      {"nothing outside every claim", {270, 300}, "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    back.count = front.count = 0;
    filter.overUi.clear();
    const ui::Selectable* selectedBefore = ui::EventSystem::selected();
    const bool claimed = ui::EventSystem::IsScreenPointClaimed(c.at);
    EXPECT_EQ(HitName(c.at), c.hit);
    EXPECT_EQ(ui::EventSystem::RaycastAll(c.at).empty(), *c.hit == '\0');
    EXPECT_EQ(ui::EventSystem::IsPointerOverUI(c.at), c.overUi);
    Tap(c.at);
    EXPECT_EQ(filter.overUi, std::vector<bool>{c.overUi}) << "in the press frame's Update";
    EXPECT_EQ(back.count, c.backClicks);
    EXPECT_EQ(front.count, c.frontClicks);
    if (claimed) {
      EXPECT_NE(selectedBefore, nullptr);
      EXPECT_EQ(ui::EventSystem::selected(), selectedBefore) << "nor moves the selection";
    }
  }

  column.Remove();
  strip.Remove();
  EXPECT_FALSE(ui::EventSystem::IsScreenPointClaimed({50, 50}));
  back.count = front.count = 0;
  Tap({50, 600});
  Tap({50, 900});
  EXPECT_EQ(back.count, 1) << "the points are the UI's again";
  EXPECT_EQ(front.count, 1);
}

// Counts a drag's events.
class DragCounter final : public engine::ComponentT<DragCounter>,
                          public ui::IBeginDragHandler,
                          public ui::IDragHandler,
                          public ui::IEndDragHandler {
 public:
  int begins = 0, drags = 0, ends = 0;
  void OnBeginDrag(ui::PointerEventData&) override { ++begins; }
  void OnDrag(ui::PointerEventData&) override { ++drags; }
  void OnEndDrag(ui::PointerEventData&) override { ++ends; }
};

TEST_F(EventsTest, APressThatComesUnderAClaimEndsWithoutAClick) {
  ui::Canvas& canvas = PixelCanvas();
  Clicks clicks;
  ui::Button& button = MakeButton("Button", &canvas.transform(), {0, 0}, {300, 300}, clicks);
  auto everywhere = [](Vec2) { return true; };

  // The overlay appears while the button is held (an ad shown by the press itself).
  Down(kCentre);
  ASSERT_TRUE(button.isPressed());
  {
    ScopedOverlay overlay(everywhere);
    Up(kCentre);
    EXPECT_FALSE(button.isPressed()) << "the press ends";
    EXPECT_EQ(clicks.count, 0);
  }

  // A press that went down on the overlay is no press when the overlay goes before the release
  // (the close control of an ad).
  {
    ScopedOverlay overlay(everywhere);
    Down(kCentre);
    EXPECT_FALSE(button.isPressed());
    overlay.Remove();
    Up(kCentre);
    EXPECT_EQ(clicks.count, 0);
  }

  // A drag in progress ends when it comes under a claim and hears nothing more.
  DragCounter& counter = button.gameObject().AddComponent<DragCounter>();
  ScopedOverlay right([](Vec2 p) { return p.x > 400; });
  Down(kCentre);
  MoveTo(kCentre + Vec2(60, 0));
  EXPECT_EQ(counter.begins, 1);
  const int drags = counter.drags;
  MoveTo({450, kCentre.y});
  EXPECT_EQ(counter.ends, 1);
  MoveTo(kCentre);
  Up(kCentre);
  EXPECT_EQ(counter.drags, drags);
  EXPECT_EQ(counter.ends, 1);
  EXPECT_EQ(clicks.count, 0);

  Tap(kCentre);
  EXPECT_EQ(clicks.count, 1) << "outside the claim the button works as before";
}
