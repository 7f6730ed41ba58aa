// The UI toolkit: canvases, rectangles, groups, widgets and the event system.
//
//   engine::ui::Canvas& canvas = engine::ui::CreateCanvas("Hud");
//   engine::GameObject& go = engine::ui::CreateElement("Play", &canvas.transform());
//   go.GetComponent<engine::ui::RectTransform>()->SetSizeDelta({400, 120});
//   go.AddComponent<engine::ui::Image>().SetSprite(engine::ui::Sprite::RoundedRect(64, 20));
//   go.AddComponent<engine::ui::Button>().onClick += [] { StartGame(); };
//
// Layout, hit testing and events need no window; only drawing needs a Graphics (Ui2D).
//
// [SECTION] Index
//   Conventions ..... units, corners, frame order
//   Basics .......... enums, listeners, pointer events and handler interfaces
//   Sprites ......... textures with a pixel rectangle and nine-slice borders
//   RectTransform ... anchors, pivot, anchored position, size delta, corners
//   Canvas .......... overlay, camera and world canvases, reference-resolution scaling
//   Groups & masks .. CanvasGroup (alpha, interactable, blocks raycasts), RectMask
//   Graphics ........ Graphic base, Image, RawImage, Text, DrawContext
//   Widgets ......... Selectable, Button, Toggle, Slider, InputField
//   ScrollRect ...... dragged content with inertia and elastic edges
//   Layout .......... Horizontal/VerticalLayoutGroup, LayoutElement
//   Coordinates ..... screen <-> rectangle conversions
//   EventSystem ..... raycasts, pointer dispatch, "is the pointer over UI", screen overlays
//   Module .......... install, per-frame passes, creation helpers, template registration
//
// [SECTION] Conventions
// - Screen points are game-view pixels with the origin at the BOTTOM-left (as Input reports).
// - Canvas units: a canvas scaled to its reference resolution (1080x1920 by default) measures
//   its rectangles in reference pixels whatever the window size; Canvas::scaleFactor() converts.
// - A RectTransform sits beside the engine Transform, which stays the hierarchy. It owns the
//   Transform's local x and y (the pivot's place in the parent rectangle); z, rotation and scale
//   stay the Transform's. Moving the Transform directly moves the anchored position with it;
//   re-parenting keeps the Transform's pose and the anchored position follows from it.
//   Transforms of UI objects are brought up to date each frame by the UI passes, by every
//   RectTransform setter (for that object), and by every corner/point query (for its chain).
// - Corners are returned bottom-left, top-left, top-right, bottom-right.
// - Draw order: canvases by sort order (camera and world canvases first, by camera depth, then
//   overlays), then the hierarchy depth-first, parents before children, siblings in order.
//   The topmost element under a point is the last one drawn there.
// - Frame order: the event system runs as an Update-phase system (order kEventOrder), so it
//   runs AFTER the components' Update of the same frame: click/drag callbacks of frame N happen
//   after every Update of frame N and before its LateUpdate. IsPointerOverUI() and Raycast()
//   answer at call time for the current UI, so Update code filtering taps sees the right answer
//   in the frame the pointer went down. Widgets animate in LateUpdate on unscaled time.
// - UI objects belong on layer "UI" (Layers::kUI); CreateElement puts them there.
// - Tweening: tween::AnchorMove takes a RectTransform; colours, alphas and fill amounts have
//   getter/setter pairs (Graphic::color/SetColor, alpha/SetAlpha, CanvasGroup::alpha/SetAlpha,
//   Image::fillAmount/SetFillAmount) for tween::To and tween::ToAlpha.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event/event.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"

namespace engine {
class Runtime;
}

namespace engine::ui {

class Canvas;
class Graphic;
class RectTransform;

namespace internal {
struct NodeCache;
const NodeCache& CacheOf(const RectTransform& rt);
Rect SyncIn(const RectTransform& rt, const NodeCache& cache, const Rect& parentRect);
Rect SettledRect(const RectTransform& rt);
}  // namespace internal

// [SECTION] Basics
enum class RenderMode : uint8_t {
  ScreenSpaceOverlay,  // over the game view, canvas pixels mapped straight to the screen
  ScreenSpaceCamera,   // at planeDistance in front of worldCamera, filling its view
  WorldSpace,          // a rectangle in the world, sized by its RectTransform, seen by worldCamera
};
std::span<const std::string_view> EnumNames(RenderMode);

enum class ScaleMode : uint8_t {
  ConstantPixelSize,    // canvas units are pixels times constantScaleFactor
  ScaleWithScreenSize,  // canvas units follow referenceResolution
};
std::span<const std::string_view> EnumNames(ScaleMode);

// Where content sits inside a rectangle (texts, layout groups).
enum class Alignment : uint8_t {
  TopLeft, Top, TopRight,
  Left, Center, Right,
  BottomLeft, Bottom, BottomRight,
};
std::span<const std::string_view> EnumNames(Alignment);
// 0 (left) .. 1 (right), 0 (bottom) .. 1 (top).
Vec2 AlignmentFactors(Alignment a);

enum class Edge : uint8_t { Left, Right, Bottom, Top };
enum class Axis : uint8_t { Horizontal, Vertical };

// An engine Event whose copies start empty: a copied component (Instantiate) does not inherit
// the listeners code added to the original.
template <class... Args>
class Listeners : public Event<Args...> {
 public:
  Listeners() = default;
  Listeners(const Listeners&) : Event<Args...>() {}
  Listeners& operator=(const Listeners&) { return *this; }
};

// The primary pointer as the event system sees it, handed to every handler of one press.
struct PointerEventData {
  Vec2 position{0.0f};       // screen, now
  Vec2 delta{0.0f};          // screen movement since the last event of this press
  Vec2 pressPosition{0.0f};  // screen, where it went down
  Ref<GameObject> pointerCurrentRaycast;  // the hit under the pointer (at press and release)
  Ref<GameObject> rawPointerPress;        // the hit at the press
  Ref<GameObject> pointerPress;           // the object that took the press
  Ref<GameObject> pointerDrag;            // the object that takes the drag
  Ref<Camera> pressEventCamera;           // camera of the pressed canvas; null for overlays
  bool eligibleForClick = false;          // false once a drag began
  bool dragging = false;
  bool useDragThreshold = true;           // a potential-drag handler may turn it off
};

// Handlers: components implement these; events go to the nearest object, from the hit upwards,
// that has an enabled component implementing the interface (every such component on it).
class IPointerDownHandler {
 public:
  virtual void OnPointerDown(PointerEventData& e) = 0;
 protected:
  ~IPointerDownHandler() = default;
};
class IPointerUpHandler {
 public:
  virtual void OnPointerUp(PointerEventData& e) = 0;
 protected:
  ~IPointerUpHandler() = default;
};
// Up over the object that took the press, with no drag in between.
class IPointerClickHandler {
 public:
  virtual void OnPointerClick(PointerEventData& e) = 0;
 protected:
  ~IPointerClickHandler() = default;
};
// At the press, on the object that would take a drag.
class IInitializePotentialDragHandler {
 public:
  virtual void OnInitializePotentialDrag(PointerEventData& e) = 0;
 protected:
  ~IInitializePotentialDragHandler() = default;
};
class IBeginDragHandler {
 public:
  virtual void OnBeginDrag(PointerEventData& e) = 0;
 protected:
  ~IBeginDragHandler() = default;
};
class IDragHandler {
 public:
  virtual void OnDrag(PointerEventData& e) = 0;
 protected:
  ~IDragHandler() = default;
};
class IEndDragHandler {
 public:
  virtual void OnEndDrag(PointerEventData& e) = 0;
 protected:
  ~IEndDragHandler() = default;
};

// [SECTION] Sprites
// A part of a texture (pixels, bottom-left origin) with nine-slice borders in pixels
// (x left, y bottom, z right, w top). Shared and immutable.
class Sprite {
 public:
  // An empty rect means the whole texture; the rect is clamped to the texture.
  Sprite(std::shared_ptr<Texture2D> texture, Rect rect = {}, Vec4 border = Vec4(0.0f),
         std::string name = {});

  // <content>/Resources/<name>.png (Resources::ContentDir()); nullptr (logged) when the name or
  // the file is bad. Sprites are shared while someone holds them.
  static std::shared_ptr<Sprite> Load(std::string_view name, Vec4 border = Vec4(0.0f));
  // Load, or one of the generated sprites: "builtin:White", "builtin:RoundedRect",
  // "builtin:Circle" (what templates name in an Image's "sprite" field).
  static std::shared_ptr<Sprite> Find(std::string_view name);

  // 4x4 white, shared.
  static const std::shared_ptr<Sprite>& White();
  // A white rounded rectangle `size` pixels square with corner `radius` (antialiased), with
  // nine-slice borders around the corners so it stretches to any panel or button. An outline
  // of `outlineWidth` pixels is drawn in outlineColor when > 0.
  static std::shared_ptr<Sprite> RoundedRect(int size = 64, float radius = 16,
                                             Color32 fill = {}, float outlineWidth = 0,
                                             Color32 outlineColor = {0, 0, 0, 255});
  // A white antialiased disc (radial fills, dots).
  static std::shared_ptr<Sprite> Circle(int diameter = 64, Color32 fill = {});

  const std::shared_ptr<Texture2D>& texture() const { return texture_; }
  const Rect& rect() const { return rect_; }
  Vec4 border() const { return border_; }
  const std::string& name() const { return name_; }
  Vec2 size() const { return {rect_.width, rect_.height}; }
  // The rect in UV (0..1) space.
  Rect uv() const;

 private:
  std::shared_ptr<Texture2D> texture_;
  Rect rect_;
  Vec4 border_;
  std::string name_;
};

// [SECTION] RectTransform
class RectTransform final : public ComponentT<RectTransform> {
 public:
  RectTransform();
  RectTransform(const RectTransform& other);  // a copy settles against its own new parent
  ~RectTransform() override;

  // Anchors: where the rectangle's corners are pinned in the parent rectangle (0..1).
  Vec2 anchorMin() const { return anchorMin_; }
  Vec2 anchorMax() const { return anchorMax_; }
  void SetAnchorMin(Vec2 v);
  void SetAnchorMax(Vec2 v);
  void SetAnchors(Vec2 min, Vec2 max);
  // Pivot: the point (0..1 of the rectangle) that the anchored position places, and that the
  // Transform's rotation and scale turn around.
  Vec2 pivot() const { return pivot_; }
  void SetPivot(Vec2 v);
  // The pivot relative to the anchors' reference point.
  Vec2 anchoredPosition() const;
  void SetAnchoredPosition(Vec2 v);
  // Size minus the anchors' span of the parent.
  Vec2 sizeDelta() const { return sizeDelta_; }
  void SetSizeDelta(Vec2 v);
  // Corners relative to the anchors: offsetMin to the lower-left anchor, offsetMax to the
  // upper-right one.
  Vec2 offsetMin() const;
  Vec2 offsetMax() const;
  void SetOffsetMin(Vec2 v);
  void SetOffsetMax(Vec2 v);
  // Anchors stretched over the whole parent with these insets (x left, y bottom, z right, w top).
  void StretchToParent(Vec4 insets = Vec4(0.0f));
  void SetSizeWithCurrentAnchors(Axis axis, float size);
  // Pins the rectangle to one parent edge: `inset` from it, `size` along that axis.
  void SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size);

  // The rectangle in its own space (origin at the pivot).
  Rect rect() const;
  Vec2 size() const;
  // Local corners (own space) and world corners, bottom-left, top-left, top-right, bottom-right.
  std::array<Vec2, 4> GetLocalCorners() const;
  std::array<Vec3, 4> GetWorldCorners() const;
  Vec3 WorldCenter() const;
  // The screen rectangle around the corners as the canvas's camera sees them.
  Rect ScreenRect() const;

  // The nearest canvas above (or on) this object, and the root one; nullptr when none.
  Canvas* canvas() const;
  Canvas* rootCanvas() const;
  // Brings the Transforms of this rectangle and of its ancestors up to date now.
  void ForceUpdate() const;

  void VisitFields(FieldVisitor& v) override;

  // For the UI passes: the rectangle and anchor point against a known parent rectangle, and
  // writing the Transform from them.
  Rect RectIn(const Rect& parentRect) const;
  void SyncWith(const Rect& parentRect) const;

 private:
  friend class Canvas;
  friend const internal::NodeCache& internal::CacheOf(const RectTransform& rt);
  friend Rect internal::SyncIn(const RectTransform& rt, const internal::NodeCache& cache,
                               const Rect& parentRect);
  friend Rect internal::SettledRect(const RectTransform& rt);
  Rect ParentRect() const;
  Vec2 AnchorReference(const Rect& parentRect) const;
  Canvas* DrivingCanvas() const;
  Canvas* DrivingCanvas(const internal::NodeCache& cache) const;
  Rect RectIn(const Rect& parentRect, const Canvas* driving) const;
  void SyncWith(const Rect& parentRect, const Canvas* driving) const;
  // Settles pending Transform moves, applies the change, and writes the Transform from it.
  template <class Change>
  void Resettle(Change&& change);

  Vec2 anchorMin_{0.5f}, anchorMax_{0.5f}, pivot_{0.5f};
  // Settled lazily from Transform moves; anchoredPosition() is the observable value.
  mutable Vec2 anchoredPosition_{0.0f};
  Vec2 sizeDelta_{100.0f, 100.0f};
  mutable Vec2 syncedLocal_{0.0f};
  mutable ObjectId syncedParent_;
  mutable bool synced_ = false;
  // The UI components on this object, found once per change of its component list.
  mutable std::unique_ptr<internal::NodeCache> cache_;
};

// [SECTION] Canvas
// A root canvas drives its RectTransform (the whole screen, or the camera's view) and its
// Transform; a canvas under another canvas is an ordinary rectangle, drawn and hit in its own
// sort slot when overrideSorting is set.
class Canvas final : public ComponentT<Canvas> {
 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  Ref<Camera> worldCamera;      // camera and world canvases; a camera canvas without one is an overlay
  float planeDistance = 100.0f;  // camera canvases: distance in front of the camera
  int sortingOrder = 0;          // higher draws later (on top)
  bool overrideSorting = false;  // nested canvases: sort on their own
  ScaleMode scaleMode = ScaleMode::ScaleWithScreenSize;
  Vec2 referenceResolution{1080.0f, 1920.0f};
  // 0 scales by width, 1 by height, in between blends them (logarithmically).
  float matchWidthOrHeight = 0.0f;
  float constantScaleFactor = 1.0f;  // ConstantPixelSize

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;

  bool isRootCanvas() const;
  Canvas* rootCanvas() const;
  // Pixels per canvas unit on the canvas's screen (1 for world canvases).
  float scaleFactor() const;
  // The pixels the canvas covers: the game view, or its camera's pixel rect.
  Rect pixelRect() const;
  // Its size in canvas units.
  Vec2 size() const;
  // The camera that sees this canvas (the root canvas's); nullptr for overlays.
  Camera* eventCamera() const;
  // Root canvases and nested canvases with overrideSorting, enabled and active, in draw order.
  static std::vector<Canvas*> allCanvases();
  // Brings every rectangle under this canvas up to date now.
  void ForceUpdate();

  int enableSequence() const { return enableSequence_; }

 private:
  friend class RectTransform;
  void DriveRoot(const RectTransform& rt) const;
  int enableSequence_ = 0;
};

// [SECTION] Groups & masks
// Alpha multiplies down the tree; interactable and blocksRaycasts are and-ed down the tree.
// A group with ignoreParentGroups starts afresh.
class CanvasGroup final : public ComponentT<CanvasGroup> {
 public:
  float alpha() const { return alpha_; }
  void SetAlpha(float a);  // clamped to 0..1, NaN reads as 0
  bool interactable = true;    // false: selectables below do not respond (they still block)
  bool blocksRaycasts = true;  // false: graphics below are invisible to raycasts
  bool ignoreParentGroups = false;

  void VisitFields(FieldVisitor& v) override;

  // The groups' combined answers for an object (enabled groups on it and above).
  static float EffectiveAlpha(const GameObject& go);
  static bool AllowsInteraction(const GameObject& go);
  static bool BlocksRaycasts(const GameObject& go);

 private:
  float alpha_ = 1.0f;
};

// Clips what is below it (drawing and raycasts) to its rectangle. A ScrollRect clips to its
// viewport on its own.
class RectMask final : public ComponentT<RectMask> {};

// [SECTION] Graphics
// What a graphic draws with: the graphic's rectangle (own space), its final colour (colour,
// widget tint and group alpha), and the mapping to the screen. Custom graphics override
// Graphic::Populate and add quads in their own space.
class DrawContext {
 public:
  Rect rect;
  Color color = Color::White();

  // An axis-aligned rectangle of own space showing `uv` of the texture (null: untextured).
  void AddQuad(const Rect& local, const Color& c, const std::shared_ptr<Texture>& texture = nullptr,
               const Rect& uv = {0, 0, 1, 1}) const;
  // Four corners of own space, counter-clockwise from bottom-left, mapped to the corners of uv.
  void AddCorners(const std::array<Vec2, 4>& local, const Color& c,
                  const std::shared_ptr<Texture>& texture = nullptr,
                  const Rect& uv = {0, 0, 1, 1}) const;
  // Text laid out in `local` (lines already broken with '\n'), at fontSize canvas units.
  void AddText(const Font& font, std::string_view utf8, const Rect& local, float fontSize,
               Alignment alignment, const Color& c) const;
  // Own space to screen pixels.
  Vec2 ToScreen(Vec2 local) const;

  Mat4 localToWorld{1.0f};
  const Camera* camera = nullptr;
};

class Graphic : public Component {
 public:
  Color color() const { return color_; }
  void SetColor(const Color& c) { color_ = c; }
  float alpha() const { return color_.a; }
  void SetAlpha(float a) { color_.a = a; }
  bool raycastTarget = true;

  // The widget tint (a Selectable's state colour) multiplied into the colour when drawing.
  Color tint() const { return tint_; }
  void SetTint(const Color& c) { tint_ = c; }

  RectTransform* rectTransform() const;
  Canvas* canvas() const;
  // The size the content wants, in canvas units (a sprite's pixels, measured text).
  virtual Vec2 preferredSize() const { return Vec2(0.0f); }
  // Sizes the rectangle to preferredSize().
  void SetNativeSize();
  // Finer hit test inside the rectangle (own-space point); the rectangle alone by default.
  virtual bool IsRaycastLocationValid(Vec2 localPoint) const;
  // Adds this graphic's quads; ctx.color already includes the tint and group alpha.
  virtual void Populate(const DrawContext& ctx) const = 0;

  void VisitFields(FieldVisitor& v) override;

 protected:
  Graphic() = default;
  Graphic(const Graphic&) = default;

 private:
  Color color_ = Color::White();
  Color tint_ = Color::White();
};

enum class ImageType : uint8_t { Simple, Sliced, Filled };
std::span<const std::string_view> EnumNames(ImageType);
enum class FillMethod : uint8_t { Horizontal, Vertical, Radial360 };
std::span<const std::string_view> EnumNames(FillMethod);
// Horizontal fills start Left or Right, vertical ones Bottom or Top; radial fills start at the
// edge named (Bottom: pointing down from the centre).
enum class FillOrigin : uint8_t { Left, Right, Bottom, Top };
std::span<const std::string_view> EnumNames(FillOrigin);

// A sprite (or plain colour without one), stretched, nine-sliced or partly filled.
class Image final : public ComponentT<Image, Graphic> {
 public:
  // The sprite; set by name (template field "sprite"), it is found (Sprite::Find) on first use.
  std::shared_ptr<Sprite> sprite() const;
  void SetSprite(std::shared_ptr<Sprite> s);
  const std::string& spriteName() const { return spriteName_; }
  void SetSpriteName(std::string name);

  ImageType type = ImageType::Simple;
  FillMethod fillMethod = FillMethod::Horizontal;
  FillOrigin fillOrigin = FillOrigin::Left;
  bool fillClockwise = true;  // radial fills
  float fillAmount() const { return fillAmount_; }
  void SetFillAmount(float v);  // clamped to 0..1
  bool preserveAspect = false;  // Simple and Filled: fit the sprite's aspect inside the rect
  bool fillCenter = true;       // Sliced: draw the middle
  // Sliced: sprite pixels per canvas unit for the borders (2 halves the corners).
  float pixelsPerUnitMultiplier = 1.0f;
  // > 0: raycasts pass where the sprite's alpha is below this (0..1).
  float alphaHitTestMinimumThreshold = 0.0f;

  Vec2 preferredSize() const override;
  bool IsRaycastLocationValid(Vec2 localPoint) const override;
  void Populate(const DrawContext& ctx) const override;
  void VisitFields(FieldVisitor& v) override;

 private:
  mutable std::shared_ptr<Sprite> sprite_;
  mutable std::string loadedName_;
  std::string spriteName_;
  float fillAmount_ = 1.0f;
};

// A texture as it is, typically a RenderTexture a preview camera draws into.
class RawImage final : public ComponentT<RawImage, Graphic> {
 public:
  std::shared_ptr<Texture> texture;
  Rect uvRect{0, 0, 1, 1};

  Vec2 preferredSize() const override;
  void Populate(const DrawContext& ctx) const override;
  void VisitFields(FieldVisitor& v) override;
};

// Text drawn through the 2D layer's text. Glyphs are always upright on screen (the rectangle
// may rotate, its text does not).
class Text final : public ComponentT<Text, Graphic> {
 public:
  const std::string& text() const { return text_; }
  void SetText(std::string t) { text_ = std::move(t); }
  std::shared_ptr<Font> font;  // null: Font::Default()
  float fontSize = 40.0f;      // canvas units
  Alignment alignment = Alignment::Center;
  bool wrap = true;            // break lines at spaces to fit the rectangle's width

  // The font drawn with (font or the default); nullptr when none can be had.
  const Font* activeFont() const;
  // The text as drawn: wrapped to the rectangle's width when wrap is on.
  std::string LaidOutText() const;
  std::string LaidOutText(float width) const;
  // Unwrapped size of the text.
  Vec2 preferredSize() const override;
  // Own-space x of the caret before the code point at `index` on a single-line text.
  float CaretX(size_t index) const;
  void Populate(const DrawContext& ctx) const override;
  void VisitFields(FieldVisitor& v) override;

 private:
  std::string text_;
  struct WrapCache {
    std::string source, result;
    float width = -1, size = -1;
    const Font* font = nullptr;
  };
  struct MeasureCache {
    std::string source;
    float size = -1;
    const Font* font = nullptr;
    Vec2 result{0.0f};
  };
  mutable WrapCache wrapCache_;
  mutable MeasureCache measureCache_;
};

// [SECTION] Widgets
enum class Transition : uint8_t { None, ColorTint };
std::span<const std::string_view> EnumNames(Transition);

// Base of the interactive widgets: interactable state, pressed state and the colour tint of
// the target graphic. Not interactable when its own flag or any canvas group above says so.
class Selectable : public Component, public IPointerDownHandler, public IPointerUpHandler {
 public:
  bool interactable = true;
  Ref<Graphic> targetGraphic;  // null: the first Graphic on this object
  Transition transition = Transition::ColorTint;
  Color normalColor = Color::White();
  Color pressedColor{0.78f, 0.78f, 0.78f, 1.0f};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};

  bool IsInteractable() const;
  bool isPressed() const { return pressed_; }
  Graphic* activeTargetGraphic() const;

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  // The event system selects the widget a press lands on and deselects the previous one.
  virtual void OnSelect() {}
  virtual void OnDeselect() {}
  void OnDisable() override;
  void LateUpdate() override;
  void VisitFields(FieldVisitor& v) override;

 protected:
  Selectable() = default;
  Selectable(const Selectable& other);
  void ApplyTransition();

 private:
  bool pressed_ = false;
};

class Button final : public ComponentT<Button, Selectable>, public IPointerClickHandler {
 public:
  Listeners<> onClick;
  void OnPointerClick(PointerEventData& e) override;
  // Clicks from code (keyboard, autopilot): raises onClick when interactable.
  bool Press();
};

class Toggle final : public ComponentT<Toggle, Selectable>, public IPointerClickHandler {
 public:
  Ref<Graphic> graphic;  // the checkmark: enabled while on
  Listeners<bool> onValueChanged;

  bool isOn() const { return isOn_; }
  // Raises onValueChanged when the value changes.
  void SetIsOn(bool on);
  void SetIsOnWithoutNotify(bool on);
  void OnPointerClick(PointerEventData& e) override;
  void OnEnable() override;
  void VisitFields(FieldVisitor& v) override;

 private:
  void ShowGraphic() const;
  bool isOn_ = true;
};

enum class SliderDirection : uint8_t { LeftToRight, RightToLeft, BottomToTop, TopToBottom };
std::span<const std::string_view> EnumNames(SliderDirection);

// A value between min and max, set by pressing or dragging along the track (the fill rect's
// parent, else the handle's parent, else the slider's own rectangle).
class Slider final : public ComponentT<Slider, Selectable>,
                     public IInitializePotentialDragHandler,
                     public IDragHandler {
 public:
  float minValue = 0.0f;
  float maxValue = 1.0f;
  bool wholeNumbers = false;
  SliderDirection direction = SliderDirection::LeftToRight;
  Ref<RectTransform> fillRect;    // anchors stretched from the start to the value
  Ref<RectTransform> handleRect;  // anchors pinned at the value
  Listeners<float> onValueChanged;

  // Clamped to [min, max] (rounded with wholeNumbers).
  float value() const;
  void SetValue(float v);  // raises onValueChanged when the value changes
  void SetValueWithoutNotify(float v);
  float normalizedValue() const;
  void SetNormalizedValue(float v);

  void OnPointerDown(PointerEventData& e) override;
  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEnable() override;
  void LateUpdate() override;
  void VisitFields(FieldVisitor& v) override;

 private:
  float Clean(float v) const;
  void SetFromPointer(const PointerEventData& e);
  void UpdateVisuals();
  float value_ = 0.0f;
};

enum class ContentType : uint8_t { Standard, IntegerNumber, DecimalNumber, Alphanumeric };
std::span<const std::string_view> EnumNames(ContentType);

// Single-line text entry. A press focuses it; typed text arrives through TypeText (or
// EventSystem::FeedText, which the platform's text events can call); while focused the event
// system feeds Backspace, Left, Right, Enter (submit) and Escape (cancel focus) from Input.
// Input also reports the Space key as the pointer (held at the screen's middle); while a field
// is focused such a press is typing, not a press, so it does not take the focus away.
class InputField final : public ComponentT<InputField, Selectable>, public IPointerClickHandler {
 public:
  Ref<Text> textComponent;  // shows the text
  Ref<Graphic> placeholder;  // enabled while the text is empty
  int characterLimit = 0;    // code points; 0: none
  ContentType contentType = ContentType::Standard;
  Color caretColor{0.2f, 0.2f, 0.2f, 1.0f};
  float caretWidth = 4.0f;       // canvas units
  float caretBlinkRate = 0.85f;  // blinks per second; 0: steady
  Listeners<const std::string&> onValueChanged;
  Listeners<const std::string&> onSubmit;   // Enter
  Listeners<const std::string&> onEndEdit;  // focus lost (after onSubmit on Enter)

  const std::string& text() const { return text_; }
  // Filtered to the content type and limit; raises onValueChanged when it changes.
  void SetText(std::string t);
  void SetTextWithoutNotify(std::string t);

  bool isFocused() const { return focused_; }
  void ActivateInputField();
  void DeactivateInputField();
  // Caret between code points, 0..length.
  int caretPosition() const { return caret_; }
  void SetCaretPosition(int index);
  // Inserts at the caret when focused and interactable (characters the content type refuses
  // are dropped); returns whether anything was inserted. '\n' submits.
  bool TypeText(std::string_view utf8);
  void Backspace();
  void MoveCaret(int delta);
  void Submit();
  // Whether the caret is drawn this moment (focused, in the visible half of a blink).
  bool caretVisible() const;
  // The caret's quad in the text component's own space; empty when not focused.
  Rect CaretRect() const;

  void OnPointerClick(PointerEventData& e) override;
  void OnSelect() override;
  void OnDeselect() override;
  void OnDisable() override;
  void LateUpdate() override;
  void VisitFields(FieldVisitor& v) override;

 private:
  std::string Filter(std::string_view utf8) const;
  void Changed();
  std::string text_;
  int caret_ = 0;
  bool focused_ = false;
  double focusTime_ = 0;
};

// [SECTION] ScrollRect
enum class MovementType : uint8_t { Unrestricted, Elastic, Clamped };
std::span<const std::string_view> EnumNames(MovementType);

// Drags its content inside the viewport; keeps it moving with inertia after release and pulls
// it back inside (Elastic) or keeps it inside (Clamped). Clips the viewport. Times are unscaled.
class ScrollRect final : public ComponentT<ScrollRect>,
                         public IInitializePotentialDragHandler,
                         public IBeginDragHandler,
                         public IDragHandler,
                         public IEndDragHandler {
 public:
  Ref<RectTransform> content;
  Ref<RectTransform> viewport;  // null: this object's rectangle
  bool horizontal = true;
  bool vertical = false;
  MovementType movementType = MovementType::Elastic;
  float elasticity = 0.1f;        // seconds to settle back inside
  bool inertia = true;
  float decelerationRate = 0.135f;  // velocity kept after one second
  Listeners<const PointerEventData&> onBeginDrag, onDrag, onEndDrag;
  Listeners<Vec2> onValueChanged;  // normalizedPosition, when the content moved

  Vec2 velocity() const { return velocity_; }
  void SetVelocity(Vec2 v) { velocity_ = v; }
  // Stops the inertia (the elastic pull back inside still runs).
  void StopMovement() { velocity_ = Vec2(0.0f); }
  bool isDragging() const { return dragging_; }
  // 0 shows the content's left (bottom) end, 1 its right (top) end.
  Vec2 normalizedPosition() const;
  void SetNormalizedPosition(Vec2 p);
  RectTransform* viewRect() const;

  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;
  void OnEnable() override;
  void OnDisable() override;
  void LateUpdate() override;
  void VisitFields(FieldVisitor& v) override;

 private:
  struct Bounds2 {
    Vec2 min{0.0f}, max{0.0f};
  };
  Bounds2 ContentBounds() const;
  Vec2 CalculateOffset(Vec2 delta) const;
  void SetContentPosition(Vec2 p);

  Vec2 velocity_{0.0f};
  Vec2 pointerStartLocal_{0.0f};
  Vec2 contentStart_{0.0f};
  Vec2 prevPosition_{0.0f};
  bool dragging_ = false;
};

// [SECTION] Layout
// Layout groups place their active children (with RectTransforms, not ignoring layout) in a
// row or column every UI pass, parents before children; ForceRebuild does it at once.
class LayoutGroup : public Component {
 public:
  Vec4 padding{0.0f};  // x left, y right, z top, w bottom
  float spacing = 0.0f;
  Alignment childAlignment = Alignment::TopLeft;
  bool childControlWidth = false;   // set the children's widths (preferred + flexible share)
  bool childControlHeight = false;
  bool childForceExpandWidth = true;   // share spare room among the children
  bool childForceExpandHeight = true;
  bool reverseArrangement = false;
  // Resize this rectangle along the layout's axis to fit the children (scrolled content).
  bool fitToContent = false;

  void ForceRebuild();
  // Padding plus the children's preferred sizes and spacing.
  Vec2 preferredSize() const;
  void OnEnable() override;
  void OnDisable() override;
  void VisitFields(FieldVisitor& v) override;

 protected:
  LayoutGroup() = default;
  LayoutGroup(const LayoutGroup&) = default;
  virtual bool vertical() const = 0;
};

class HorizontalLayoutGroup final : public ComponentT<HorizontalLayoutGroup, LayoutGroup> {
 protected:
  bool vertical() const override { return false; }
};

class VerticalLayoutGroup final : public ComponentT<VerticalLayoutGroup, LayoutGroup> {
 protected:
  bool vertical() const override { return true; }
};

// Overrides what a layout group reads from a child; negative values mean "not set".
class LayoutElement final : public ComponentT<LayoutElement> {
 public:
  bool ignoreLayout = false;
  float preferredWidth = -1, preferredHeight = -1;
  float flexibleWidth = -1, flexibleHeight = -1;
  void VisitFields(FieldVisitor& v) override;
};

// [SECTION] Coordinates
// The point of `rect`'s own space under a screen point, seen through `camera` (nullptr for an
// overlay canvas). False when the view ray misses the rectangle's plane.
bool ScreenPointToLocalPointInRectangle(const RectTransform& rect, Vec2 screenPoint,
                                        const Camera* camera, Vec2& localPoint);
bool ScreenPointToWorldPointInRectangle(const RectTransform& rect, Vec2 screenPoint,
                                        const Camera* camera, Vec3& worldPoint);
bool RectangleContainsScreenPoint(const RectTransform& rect, Vec2 screenPoint,
                                  const Camera* camera);
// A world point on screen as `camera` sees it; without a camera (overlay canvases) the world
// point's x and y are the screen point.
Vec2 WorldToScreenPoint(const Camera* camera, const Vec3& worldPoint);
// A point of the 3D world (seen by worldCamera) in `rect`'s own space, for UI that follows
// world objects. False when the point is behind worldCamera or the rectangle's plane is missed.
bool WorldPointToLocalPointInRectangle(const RectTransform& rect, const Camera& worldCamera,
                                       const Vec3& worldPoint, Vec2& localPoint);

// [SECTION] EventSystem
struct RaycastResult {
  Ref<Graphic> graphic;
  Ref<GameObject> gameObject;
  Ref<Canvas> canvas;
  Vec2 screenPosition{0.0f};
  int drawIndex = 0;  // position in the draw order (higher is nearer the top)
};

// Something drawn above every canvas (a full-screen ad, a banner) that owns the screen points
// it covers. Zero is no overlay.
struct ScreenOverlayId {
  uint64_t id = 0;
  bool IsValid() const { return id != 0; }
};

// One per runtime (its state resets when the runtime goes away). Static facade.
class EventSystem {
 public:
  // The topmost graphic under a screen point that takes raycasts: enabled, raycastTarget,
  // not under a group that stops raycasts, inside every mask above it.
  static std::optional<RaycastResult> Raycast(Vec2 screenPoint);
  // Every such graphic, topmost first.
  static std::vector<RaycastResult> RaycastAll(Vec2 screenPoint);
  // Whether UI is under the pointer now (the game's touch input ignores those taps).
  static bool IsPointerOverUI();
  static bool IsPointerOverUI(Vec2 screenPoint);

  // One frame of pointer and keyboard dispatch from Input; the Update-phase system calls it.
  static void Process();
  // Pixels the pointer travels before a drag begins (default 10).
  static float dragThreshold();
  static void SetDragThreshold(float pixels);
  // The press in progress, or nullptr.
  static const PointerEventData* currentPress();

  static Selectable* selected();
  static void SetSelected(Selectable* s);
  // Text typed on the keyboard, for the focused input field; false when none took it.
  static bool FeedText(std::string_view utf8);

  // Forgets the press and the selection (a new runtime starts here).
  static void Reset();

  // Screen overlays. Where one claims a point, raycasts hit no UI, presses reach no handler and
  // IsPointerOverUI answers true, so neither a control nor the game's touch input under the
  // overlay takes the tap; a press in progress that comes under a claim is cancelled (its up
  // handlers run, no click). Claims are asked during raycasts: they must not add or remove
  // overlays. An overlay belongs to whoever added it and outlives Reset.
  static ScreenOverlayId AddScreenOverlay(std::function<bool(Vec2 screenPoint)> claims);
  // Unknown and removed ids are ignored.
  static void RemoveScreenOverlay(ScreenOverlayId id);
  static bool IsScreenPointClaimed(Vec2 screenPoint);
};

// [SECTION] Module
inline constexpr int kEventOrder = -100;  // Update-phase system: layout, then events
// Render-phase system. Overlays above every canvas draw in a later system, before the
// renderer's (Graphics::kRenderOrder).
inline constexpr int kDrawOrder = Graphics::kRenderOrder - 10;

// Hooks the UI systems into the runtime (idempotent; enabling a canvas or raycasting does it).
void Install(Runtime& runtime);
// Brings every canvas's rectangles up to date and rebuilds the layout groups now.
void UpdateLayout();
// Submits every canvas to Ui2D now (the render-phase system does so when a Graphics exists).
void DrawCanvases();

// A new object on layer UI with a RectTransform.
GameObject& CreateElement(std::string name, Transform* parent = nullptr);
// A root object on layer UI with a RectTransform and a Canvas.
Canvas& CreateCanvas(std::string name = "Canvas",
                     RenderMode mode = RenderMode::ScreenSpaceOverlay, Camera* camera = nullptr);
// Registers the UI components for templates under their class names.
void RegisterUiComponents();

}  // namespace engine::ui
