// The UI module: systems, the drawing pass, creation helpers, template registration, enum names
// and small shared helpers.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

// [SECTION] Enum names
std::span<const std::string_view> EnumNames(RenderMode) {
  // The array is static, so the returned span stays valid after the call; the same holds for the
  // tables below.
  static constexpr std::string_view n[] = {"ScreenSpaceOverlay", "ScreenSpaceCamera", "WorldSpace"};
  return n;
}
std::span<const std::string_view> EnumNames(ScaleMode) {
  static constexpr std::string_view n[] = {"ConstantPixelSize", "ScaleWithScreenSize"};
  return n;
}
std::span<const std::string_view> EnumNames(Alignment) {
  // Rows run from the top and each from left to right, the same numbering that AlignmentFactors
  // takes apart.
  static constexpr std::string_view n[] = {"TopLeft", "Top",        "TopRight", "Left",       "Center",
                                           "Right",   "BottomLeft", "Bottom",   "BottomRight"};
  return n;
}
std::span<const std::string_view> EnumNames(ImageType) {
  static constexpr std::string_view n[] = {"Simple", "Sliced", "Filled"};
  return n;
}
std::span<const std::string_view> EnumNames(FillMethod) {
  static constexpr std::string_view n[] = {"Horizontal", "Vertical", "Radial360"};
  return n;
}
std::span<const std::string_view> EnumNames(FillOrigin) {
  static constexpr std::string_view n[] = {"Left", "Right", "Bottom", "Top"};
  return n;
}
std::span<const std::string_view> EnumNames(Transition) {
  static constexpr std::string_view n[] = {"None", "ColorTint"};
  return n;
}
std::span<const std::string_view> EnumNames(SliderDirection) {
  static constexpr std::string_view n[] = {"LeftToRight", "RightToLeft", "BottomToTop", "TopToBottom"};
  return n;
}
std::span<const std::string_view> EnumNames(ContentType) {
  static constexpr std::string_view n[] = {"Standard", "IntegerNumber", "DecimalNumber", "Alphanumeric"};
  return n;
}
std::span<const std::string_view> EnumNames(MovementType) {
  static constexpr std::string_view n[] = {"Unrestricted", "Elastic", "Clamped"};
  return n;
}

// Splits the value into a column (i % 3) and a row (i / 3) and returns fractions with y pointing
// up. Right is 5: column 2 gives x = 1, row 1 gives y = 0.5. A value outside 0 to 8 falls back to
// the centre.
Vec2 AlignmentFactors(Alignment a) {
  const int i = static_cast<int>(a);
  if (i < 0 || i > 8) return {0.5f, 0.5f};
  return {static_cast<float>(i % 3) * 0.5f, 1.0f - static_cast<float>(i / 3) * 0.5f};
}

namespace internal {

// [SECTION] Helpers
void LogOnce(const Object& object, std::string_view message) {
  // The set lasts as long as the process and keeps one entry for each pair of object and message.
  static std::set<std::pair<uint64_t, std::string>> seen;
  const ObjectId id = object.Id();
  // Index in the high half, generation in the low half: an object that reuses an index under a new
  // generation can log the same message again.
  const uint64_t key = (static_cast<uint64_t>(id.index) << 32) | id.generation;
  if (seen.emplace(key, std::string(message)).second) Log(message);
}


// [SECTION] Systems
namespace {
// The runtime that already holds the UI systems, kept only for comparison and never dereferenced.
Runtime* g_installed = nullptr;
}

// Does nothing without a runtime, so components may be enabled before one exists; a later call
// does the installing.
void EnsureInstalled() {
  if (Runtime::Exists()) Install(Runtime::Current());
}

}  // namespace internal

// Repeated calls for the same runtime return at once, otherwise events would be processed and
// canvases drawn twice a frame.
void Install(Runtime& runtime) {
  if (internal::g_installed == &runtime) return;
  internal::g_installed = &runtime;
  runtime.AddSystem(SystemPhase::Update, kEventOrder, [] { EventSystem::Process(); });
  runtime.AddSystem(SystemPhase::Render, kDrawOrder, [] {
    // Checked on each render, so a runtime without graphics still processes UI events.
    if (Graphics::Current()) DrawCanvases();
  });
  // The runtime's systems die with it; the next runtime installs afresh.
  runtime.AddSystem(SystemPhase::Teardown, 0, [] {
    // Clearing the pointer below lets a new runtime install even if it is allocated at the same
    // address as the old one.
    EventSystem::Reset();
    internal::g_installed = nullptr;
  });
}

// Brings positions up to date without drawing. Groups go first, so the walk sees the children
// where the groups put them.
void UpdateLayout() {
  internal::RebuildLayouts();
  internal::WalkLayout();
}

// [SECTION] Drawing
Vec2 DrawContext::ToScreen(Vec2 local) const {
  // The point lies in the element's plane (z = 0), and w = 1 lets the matrix's translation apply.
  return internal::ProjectToScreen(camera, Vec3(localToWorld * Vec4(local, 0.0f, 1.0f)));
}

void DrawContext::AddCorners(const std::array<Vec2, 4>& local, const Color& c, const std::shared_ptr<Texture>& texture,
                             const Rect& uv) const {
  // Written as a negated test so that a NaN alpha is dropped along with zero and negative ones.
  if (!(c.a > 0)) return;
  Ui2D::DrawQuad({ToScreen(local[0]), ToScreen(local[1]), ToScreen(local[2]), ToScreen(local[3])}, c, texture, uv);
}

void DrawContext::AddQuad(const Rect& r, const Color& c, const std::shared_ptr<Texture>& texture,
                          const Rect& uv) const {
  if (!(r.width > 0) || !(r.height > 0)) return;
  // Corners go round the rectangle from the minimum corner, along x first; uv is passed on
  // unchanged.
  AddCorners({Vec2{r.x, r.y}, Vec2{r.xMax(), r.y}, Vec2{r.xMax(), r.yMax()}, Vec2{r.x, r.yMax()}}, c, texture, uv);
}

void DrawContext::AddText(const Font& font, std::string_view utf8, const Rect& local, float fontSize,
                          Alignment alignment, const Color& c) const {
  if (utf8.empty() || !(fontSize > 0) || !(c.a > 0)) return;
  // Text is laid out in the upright screen box around the rectangle, so a rotated element gets
  // unrotated text in a larger box.
  const Rect screen = internal::ScreenBounds(localToWorld, local, camera);
  const Vec2 centre = local.center();
  // The pixel size is the projected length of one font height: size 14 under a scale of 2 gives
  // 28. Taking the length keeps it independent of rotation.
  const float px = glm::length(ToScreen(centre + Vec2(0, fontSize)) - ToScreen(centre));
  // Text of half a pixel or less is skipped, as is a size that projection made NaN or infinite.
  if (!(px > 0.5f) || !std::isfinite(px)) return;
  const Vec2 f = AlignmentFactors(alignment);
  // The factors are 0, 0.5 or 1, so the quarter marks separate them without exact float
  // comparison.
  const TextAlign h = f.x < 0.25f ? TextAlign::Left : f.x > 0.75f ? TextAlign::Right : TextAlign::Center;
  const TextVAlign v = f.y > 0.75f ? TextVAlign::Top : f.y < 0.25f ? TextVAlign::Bottom : TextVAlign::Middle;
  Ui2D::DrawTextInRect(font, utf8, screen, px, c, h, v);
}

namespace {
// Turns the tree walk into draw calls; clip pushes and pops go straight to Ui2D and must stay
// paired.
class DrawVisitor final : public internal::WalkVisitor {
 public:
  void PushClip(const Rect& r) override { Ui2D::PushClipRect(r); }
  void PopClip() override { Ui2D::PopClipRect(); }
  void VisitGraphic(Graphic& g, const internal::Node& node) override {
    Color c = internal::Multiply(g.color(), g.tint());
    // The node's alpha fades the graphic on top of its own colour and tint; a fully faded one is
    // dropped before Populate builds anything.
    c.a *= node.state.alpha;
    if (!(c.a > 0)) return;
    DrawContext ctx;
    ctx.rect = node.local;
    ctx.color = c;
    ctx.localToWorld = node.localToWorld();
    ctx.camera = node.camera;
    g.Populate(ctx);
  }
  // The caret is drawn on leaving the field's node, separately from its graphics.
  void Leave(const internal::Node& node) override {
    const InputField* field = node.components->inputField;
    if (!internal::Live(field) || !field->caretVisible()) return;
    const Text* text = field->textComponent.Get();
    if (!text || !text->HasGameObject()) return;
    const RectTransform* rt = text->rectTransform();
    if (!rt) return;
    Color c = field->caretColor;
    c.a *= internal::StateOf(text->gameObject()).alpha;
    DrawContext ctx;
    // CaretRect is placed with the text's matrix, not the field's, so the caret follows text that
    // is offset inside the field.
    ctx.localToWorld = rt->transform().localToWorldMatrix();
    ctx.camera = node.camera;
    ctx.AddQuad(field->CaretRect(), c);
  }
};
}  // namespace

// Layout is redone before every draw, so changes made during the frame show in that same frame.
void DrawCanvases() {
  internal::RebuildLayouts();
  DrawVisitor v;
  internal::WalkAll(v);
}

// [SECTION] Creation
GameObject& CreateElement(std::string name, Transform* parent) {
  // The RectTransform is added here, so callers can add graphics or controls to the result
  // straight away.
  GameObjectDef def;
  def.name = std::move(name);
  def.layer = Layers::kUI;
  def.parent = parent;
  GameObject& go = GameObject::Create(def);
  go.AddComponent<RectTransform>();
  return go;
}

// No parent is set, so the canvas starts as the root of its own tree. Pass a null camera where the
// mode needs none.
Canvas& CreateCanvas(std::string name, RenderMode mode, Camera* camera) {
  GameObjectDef def;
  def.name = std::move(name);
  def.layer = Layers::kUI;
  GameObject& go = GameObject::Create(def);
  go.AddComponent<RectTransform>();
  Canvas& c = go.AddComponent<Canvas>();
  c.renderMode = mode;
  c.worldCamera = camera;
  return c;
}

// The strings are written out separately from the class names, so renaming a class leaves its
// registered name alone. LayoutGroup itself is absent; its row and column forms are registered
// instead.
void RegisterUiComponents() {
  RegisterComponent<RectTransform>("RectTransform");
  RegisterComponent<Canvas>("Canvas");
  RegisterComponent<CanvasGroup>("CanvasGroup");
  RegisterComponent<RectMask>("RectMask");
  RegisterComponent<Image>("Image");
  RegisterComponent<RawImage>("RawImage");
  RegisterComponent<Text>("Text");
  RegisterComponent<Button>("Button");
  RegisterComponent<Toggle>("Toggle");
  RegisterComponent<Slider>("Slider");
  RegisterComponent<InputField>("InputField");
  RegisterComponent<ScrollRect>("ScrollRect");
  RegisterComponent<HorizontalLayoutGroup>("HorizontalLayoutGroup");
  RegisterComponent<VerticalLayoutGroup>("VerticalLayoutGroup");
  RegisterComponent<LayoutElement>("LayoutElement");
}

}  // namespace engine::ui
