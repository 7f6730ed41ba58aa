// RectTransform: anchors, pivot and sizes, kept in step with the engine Transform; the screen
// and rectangle conversions built on it.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <typeinfo>

#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

using internal::ProjectToScreen;
using internal::ScreenBounds;
using internal::ScreenToLocal;

namespace {
// An element's rectangle is worked out on demand from its anchors, size delta and parent
// rectangle, while its position lives both in anchoredPosition_ and in the Transform. SyncWith
// reconciles the two, using the local position and parent recorded at the last sync to tell which
// side changed. Setters that affect position go through Resettle, which syncs before and after the
// change. Syncing must run from the top down, since a child's place depends on its parent's
// rectangle; the world and screen queries therefore settle the chain before they read a matrix.
ObjectId ParentId(const Transform& t) { return t.parent() ? t.parent()->Id() : ObjectId{}; }

// Null also when the parent is a plain Transform; the element is then laid out in an empty
// rectangle, so its anchors add nothing.
RectTransform* ParentRectTransform(const Transform& t) {
  return t.parent() ? internal::FindExact<RectTransform>(t.parent()->gameObject()) : nullptr;
}
}  // namespace

// [SECTION] Component cache
namespace internal {
namespace {
// Matching by exact type is only sound for types nothing can derive from.
static_assert(std::is_final_v<Image> && std::is_final_v<Text> && std::is_final_v<RawImage> &&
              std::is_final_v<CanvasGroup> && std::is_final_v<RectMask> &&
              std::is_final_v<Canvas> && std::is_final_v<InputField> &&
              std::is_final_v<LayoutElement> && std::is_final_v<HorizontalLayoutGroup> &&
              std::is_final_v<VerticalLayoutGroup> && std::is_final_v<RectTransform> &&
              std::is_final_v<Button> && std::is_final_v<Toggle> && std::is_final_v<Slider> &&
              std::is_final_v<ScrollRect>);

// Final types that are none of the components the cache keeps.
bool IsPlainUiType(const std::type_info& type) {
  // Leaving a type out here costs two failed casts but does not change the cache.
  return type == typeid(RectTransform) || type == typeid(Transform) || type == typeid(Button) ||
         type == typeid(Toggle) || type == typeid(Slider) || type == typeid(ScrollRect);
}
}  // namespace

// Returns the element's component lookup, rebuilt when the number of components or the id of the
// last one has changed. The pointers are borrowed and the contents are overwritten by the next
// rebuild. Enabling or disabling a component does not trigger one, so users check the pointers
// with internal::Live.
const NodeCache& CacheOf(const RectTransform& rt) {
  if (!rt.cache_) rt.cache_ = std::make_unique<NodeCache>();
  NodeCache& c = *rt.cache_;
  if (!rt.HasGameObject()) return c;
  const auto& comps = rt.gameObject().components();
  const ObjectId last = comps.empty() ? ObjectId{} : comps.back()->Id();
  if (c.count == comps.size() && c.last == last) return c;
  // Start from empty: the branches below keep the first match, so old pointers would otherwise
  // survive.
  c = NodeCache{};
  c.count = comps.size();
  c.last = last;
  for (const auto& p : comps) {
    Component* comp = p.get();
    // The toolkit's own types are final and matched exactly; only a class of the game's own
    // may still be a Graphic or a LayoutGroup, and only those pay for a dynamic_cast.
    const std::type_info& type = typeid(*comp);
    if (type == typeid(Image) || type == typeid(Text) || type == typeid(RawImage)) {
      // Graphics stay in component order, which decides whose preferred size a layout group takes
      // first.
      c.graphics.push_back(static_cast<Graphic*>(comp));
    } else if (type == typeid(CanvasGroup)) {
      c.groups.push_back(static_cast<CanvasGroup*>(comp));
    } else if (type == typeid(RectMask)) {
      if (!c.mask) c.mask = static_cast<RectMask*>(comp);
    } else if (type == typeid(Canvas)) {
      if (!c.canvas) c.canvas = static_cast<Canvas*>(comp);
    } else if (type == typeid(InputField)) {
      if (!c.inputField) c.inputField = static_cast<InputField*>(comp);
    } else if (type == typeid(LayoutElement)) {
      if (!c.layoutElement) c.layoutElement = static_cast<LayoutElement*>(comp);
    } else if (type == typeid(HorizontalLayoutGroup) || type == typeid(VerticalLayoutGroup)) {
      if (!c.layoutGroup) c.layoutGroup = static_cast<LayoutGroup*>(comp);
    } else if (!IsPlainUiType(type)) {
      if (auto* g = dynamic_cast<Graphic*>(comp)) c.graphics.push_back(g);
      else if (auto* lg = dynamic_cast<LayoutGroup*>(comp); lg && !c.layoutGroup) c.layoutGroup = lg;
    }
  }
  return c;
}
}  // namespace internal

// [SECTION] Screen maths
namespace internal {

// Without a camera, world units are already screen pixels. Depth is dropped, so a caller that
// cares about points behind the camera has to test for that itself.
Vec2 ProjectToScreen(const Camera* camera, const Vec3& world) {
  if (!camera) return {world.x, world.y};
  const Vec3 s = camera->WorldToScreenPoint(world);
  return {s.x, s.y};
}

// Gives the upright box around the projected corners: a 100 by 100 square turned by 45 degrees
// yields about 141 by 141.
Rect ScreenBounds(const Mat4& m, const Rect& local, const Camera* camera) {
  const Vec2 corners[4] = {{local.x, local.y}, {local.x, local.yMax()}, {local.xMax(), local.yMax()},
                           {local.xMax(), local.y}};
  // Starting inverted lets the first corner set both ends; if no corner gives a usable number, the
  // box stays inverted and an empty one is returned below.
  Vec2 mn(INFINITY), mx(-INFINITY);
  for (const Vec2& c : corners) {
    const Vec2 s = ProjectToScreen(camera, Vec3(m * Vec4(c, 0.0f, 1.0f)));
    mn = glm::min(mn, s);
    mx = glm::max(mx, s);
  }
  if (!(mn.x <= mx.x) || !(mn.y <= mx.y)) return {};
  return {mn.x, mn.y, mx.x - mn.x, mx.y - mn.y};
}

// Intersects the pointer's ray with the element's plane and takes the hit into local space. The
// outputs are written only on success; world may be null.
bool ScreenToLocal(const Mat4& m, Vec2 screen, const Camera* camera, Vec2& local, Vec3* world) {
  Vec3 origin, dir;
  if (camera) {
    const Ray r = camera->ScreenPointToRay(screen);
    origin = r.origin;
    dir = r.direction;
  } else {
    // Without a camera the ray starts at the screen point and runs along z.
    origin = {screen.x, screen.y, 0.0f};
    dir = {0, 0, 1};
  }
  const Vec3 p0(m[3]);
  // The normal is not unit length, so the test below scales its threshold by both lengths; tiny
  // elements are then not mistaken for edge-on ones.
  const Vec3 n = glm::cross(Vec3(m[0]), Vec3(m[1]));
  const float denom = glm::dot(dir, n);
  const float scale = glm::length(n) * glm::length(dir);
  if (!(std::abs(denom) > 1e-6f * scale)) return false;  // parallel, degenerate or NaN
  // Distance along the ray in units of dir: a plane at z = 5 seen from z = 0 along (0, 0, 1) gives
  // t = 5. Without a camera a negative t is accepted, so elements on either side of z = 0 can be
  // hit.
  const float t = glm::dot(p0 - origin, n) / denom;
  if (camera && t < 0) return false;  // behind the camera
  const Vec3 hit = origin + dir * t;
  const Vec4 l = glm::inverse(m) * Vec4(hit, 1.0f);
  // NaN is the only value unequal to itself; a matrix that cannot be inverted may produce it.
  if (!(l.x == l.x) || !(l.y == l.y)) return false;
  local = {l.x, l.y};
  if (world) *world = hit;
  return true;
}

}  // namespace internal

// [SECTION] RectTransform
RectTransform::RectTransform() = default;
RectTransform::~RectTransform() = default;

// Takes the live anchored position, including Transform moves not yet synced. The sync record and
// the component cache are not copied, since they describe the other element's parent and
// components.
RectTransform::RectTransform(const RectTransform& other)
    : ComponentT(other),
      anchorMin_(other.anchorMin_),
      anchorMax_(other.anchorMax_),
      pivot_(other.pivot_),
      anchoredPosition_(other.HasGameObject() ? other.anchoredPosition() : other.anchoredPosition_),
      sizeDelta_(other.sizeDelta_) {}

void RectTransform::VisitFields(FieldVisitor& v) {
  // Fields are visited directly, without Resettle; the next sync moves the Transform to match.
  v.Field("anchorMin", anchorMin_);
  v.Field("anchorMax", anchorMax_);
  v.Field("pivot", pivot_);
  v.Field("anchoredPosition", anchoredPosition_);
  v.Field("sizeDelta", sizeDelta_);
}

Canvas* RectTransform::DrivingCanvas() const {
  if (!HasGameObject()) return nullptr;
  return DrivingCanvas(internal::CacheOf(*this));
}

// A canvas dictates this rectangle only if it is live, a root and not in world space. Taking the
// cache as an argument spares a second lookup.
Canvas* RectTransform::DrivingCanvas(const internal::NodeCache& cache) const {
  Canvas* c = cache.canvas;
  if (!internal::Live(c) || c->renderMode == RenderMode::WorldSpace || !c->isRootCanvas()) return nullptr;
  return c;
}

Rect RectTransform::ParentRect() const {
  if (!HasGameObject()) return {};
  const RectTransform* p = ParentRectTransform(transform());
  return p ? p->rect() : Rect{};
}

Rect RectTransform::RectIn(const Rect& parent) const { return RectIn(parent, DrivingCanvas()); }

// A driven element takes the canvas size, centred on its origin. Otherwise the rectangle is
// relative to the pivot: anchors 0 to 1 in a parent 200 wide with a size delta of -20 give a width
// of 180, and pivot 0.5 puts x at -90.
Rect RectTransform::RectIn(const Rect& parent, const Canvas* c) const {
  if (c) {
    const Vec2 s = c->size();
    return {-0.5f * s.x, -0.5f * s.y, s.x, s.y};
  }
  const Vec2 size = (anchorMax_ - anchorMin_) * Vec2(parent.width, parent.height) + sizeDelta_;
  return {-pivot_.x * size.x, -pivot_.y * size.y, size.x, size.y};
}

Rect RectTransform::rect() const {
  // One walk up, each driving canvas looked up once, then the rectangles made top-down. A tree
  // deeper than the buffer asks the next rectangle up for the rest.
  constexpr int kDepth = 16;
  const RectTransform* chain[kDepth];
  const Canvas* driving[kDepth];
  int n = 0;
  Rect parent{};
  for (const RectTransform* r = this; r;) {
    if (n == kDepth) {
      parent = r->rect();
      break;
    }
    const Canvas* c = r->DrivingCanvas();
    chain[n] = r;
    driving[n++] = c;
    // A driven rectangle depends on nothing above it, so the walk can end here.
    if (c || !r->HasGameObject()) break;
    r = ParentRectTransform(r->transform());
  }
  while (n > 0) {
    --n;
    parent = chain[n]->RectIn(parent, driving[n]);
  }
  return parent;
}

Vec2 RectTransform::size() const {
  const Rect r = rect();
  return {r.width, r.height};
}

// The point in the parent's space where an anchored position of zero puts the pivot. Anchors 0 to
// 1 with pivot 0.5 pick the middle: a parent from -100 with width 200 gives 0.
Vec2 RectTransform::AnchorReference(const Rect& parent) const {
  const Vec2 a = anchorMin_ + (anchorMax_ - anchorMin_) * pivot_;
  return {parent.x + parent.width * a.x, parent.y + parent.height * a.y};
}

void RectTransform::SyncWith(const Rect& parent) const {
  if (!HasGameObject()) return;
  SyncWith(parent, DrivingCanvas());
}

// On the first sync the anchored position wins and the Transform is moved to it. After that, a
// change found in the Transform is taken into the anchored position before the place is worked out
// again. A resized parent moves only the reference point, so the element follows its anchors.
void RectTransform::SyncWith(const Rect& parent, const Canvas* c) const {
  if (c) {
    // The canvas places its own root, so the anchored position plays no part.
    c->DriveRoot(*this);
    return;
  }
  Transform& t = transform();
  const Vec3 lp = t.localPosition();
  const Vec2 local(lp.x, lp.y);
  const ObjectId parentId = ParentId(t);
  const Vec2 ref = AnchorReference(parent);
  if (synced_) {
    if (parentId != syncedParent_) {
      // After a change of parent the element keeps its local position, and the offset is measured
      // afresh from the new anchors.
      anchoredPosition_ = local - ref;
    } else if (local != syncedLocal_) {
      // Someone moved the Transform directly: synced at 10 and now at 25 adds 15 to the anchored
      // position.
      anchoredPosition_ += local - syncedLocal_;
    }
  }
  const Vec2 next = ref + anchoredPosition_;
  // Written only on a difference, which avoids needless Transform updates; z is left as it was.
  if (next != local) t.SetLocalPosition({next.x, next.y, lp.z});
  syncedLocal_ = next;
  syncedParent_ = parentId;
  synced_ = true;
}

namespace internal {
// One canvas lookup serves both the sync and the rectangle, and the parent's rectangle must
// already be settled.
Rect SyncIn(const RectTransform& rt, const NodeCache& cache, const Rect& parent) {
  const Canvas* driving = rt.HasGameObject() ? rt.DrivingCanvas(cache) : nullptr;
  if (rt.HasGameObject()) rt.SyncWith(parent, driving);
  return rt.RectIn(parent, driving);
}
}  // namespace internal

// The first sync absorbs direct Transform moves under the old settings; the second applies the
// change. Without the first, a pending move would be added on top of a newly set anchored
// position.
template <class Change>
void RectTransform::Resettle(Change&& change) {
  if (!HasGameObject()) {
    change();
    return;
  }
  // The change is this element's own; the parent's rectangle and the canvas driving it stay
  // as they were, so both syncs share one walk up the parents.
  const Canvas* driving = DrivingCanvas();
  const Rect parent = driving ? Rect{} : ParentRect();
  SyncWith(parent, driving);
  change();
  SyncWith(parent, driving);
}

void RectTransform::ForceUpdate() const { internal::SettledRect(*this); }

namespace internal {
// Syncs the element and the RectTransforms above it, and returns its rectangle. Where rect() only
// computes, this may also move Transforms.
Rect SettledRect(const RectTransform& rt) {
  if (!rt.HasGameObject()) return rt.rect();
  const RectTransform* parent = ParentRectTransform(rt.transform());
  // Every walk starts at its canvases' rectangles, mostly roots: no chain to gather for them.
  if (!parent) {
    const Canvas* driving = rt.DrivingCanvas();
    rt.SyncWith({}, driving);
    return rt.RectIn({}, driving);
  }
  std::vector<const RectTransform*> chain{&rt};
  // The chain ends at the first parent without a RectTransform; it is then walked backwards, so
  // each parent is settled before its child.
  for (const RectTransform* p = parent; p; p = ParentRectTransform(p->transform())) chain.push_back(p);
  Rect parentRect = chain.back()->DrivingCanvas() ? Rect{} : chain.back()->ParentRect();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->SyncWith(parentRect);
    parentRect = (*it)->RectIn(parentRect);
  }
  return parentRect;
}
}  // namespace internal

// Gives the answer SyncWith would store, but writes nothing. Before the first sync, or under a
// driving canvas, the stored value is returned as it is.
Vec2 RectTransform::anchoredPosition() const {
  if (!synced_ || !HasGameObject() || DrivingCanvas()) return anchoredPosition_;
  const Vec3 lp = transform().localPosition();
  const Vec2 local(lp.x, lp.y);
  if (ParentId(transform()) != syncedParent_) return local - AnchorReference(ParentRect());
  return anchoredPosition_ + (local - syncedLocal_);
}

void RectTransform::SetAnchoredPosition(Vec2 v) {
  Resettle([&] { anchoredPosition_ = v; });
}

// The anchored position and size delta keep their values, so moving an anchor shifts or resizes
// the element on screen.
void RectTransform::SetAnchorMin(Vec2 v) {
  Resettle([&] { anchorMin_ = v; });
}

void RectTransform::SetAnchorMax(Vec2 v) {
  Resettle([&] { anchorMax_ = v; });
}

// Both anchors change between one pair of syncs, so the Transform is never placed for a
// half-changed pair.
void RectTransform::SetAnchors(Vec2 min, Vec2 max) {
  Resettle([&] {
    anchorMin_ = min;
    anchorMax_ = max;
  });
}

// The anchored position is kept, so the rectangle moves relative to its parent.
void RectTransform::SetPivot(Vec2 v) {
  Resettle([&] { pivot_ = v; });
}

// No sync is needed: the anchor reference does not use the size, so the pivot stays put and the
// rectangle grows around it.
void RectTransform::SetSizeDelta(Vec2 v) { sizeDelta_ = v; }

Vec2 RectTransform::offsetMin() const { return anchoredPosition() - sizeDelta_ * pivot_; }
Vec2 RectTransform::offsetMax() const { return anchoredPosition() + sizeDelta_ * (Vec2(1.0f) - pivot_); }

// Moves the minimum corner and leaves the maximum one in place. From offsets 10 and -10 with pivot
// 0.5, setting 30 gives d = 20, size delta -40 and anchored position 10, so the offsets become 30
// and -10.
void RectTransform::SetOffsetMin(Vec2 v) {
  const Vec2 d = v - offsetMin();
  sizeDelta_ -= d;
  SetAnchoredPosition(anchoredPosition() + d * (Vec2(1.0f) - pivot_));
}

void RectTransform::SetOffsetMax(Vec2 v) {
  // Measured before the size delta changes, because offsetMax depends on it.
  const Vec2 d = v - offsetMax();
  sizeDelta_ += d;
  SetAnchoredPosition(anchoredPosition() + d * pivot_);
}

// Insets are left, bottom, right, top, positive inwards. With 10 on every side and pivot 0.5, the
// size delta is -20 and the anchored position 0.
void RectTransform::StretchToParent(Vec4 insets) {
  Resettle([&] {
    anchorMin_ = Vec2(0.0f);
    anchorMax_ = Vec2(1.0f);
    const Vec2 offMin(insets.x, insets.y), offMax(-insets.z, -insets.w);
    sizeDelta_ = offMax - offMin;
    anchoredPosition_ = offMin + sizeDelta_ * pivot_;
  });
}

// Solves the size formula for the size delta: 150 wanted under anchors 0 to 1 in a parent of 200
// gives -50. The anchors stay, so the element still stretches when the parent is resized later.
void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  const int i = axis == Axis::Horizontal ? 0 : 1;
  const Rect p = ParentRect();
  const float parentSize = i == 0 ? p.width : p.height;
  sizeDelta_[i] = size - parentSize * (anchorMax_[i] - anchorMin_[i]);
}

// Pins one axis to an edge and leaves the other alone. With size 50, inset 10 and pivot 0.5, Left
// gives position 10 + 25 = 35 and Right gives -10 - 25 = -35. The early return compares the live
// anchored position, so a child whose Transform was moved directly is still put back.
void RectTransform::SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size) {
  const int i = (edge == Edge::Left || edge == Edge::Right) ? 0 : 1;
  const bool far = edge == Edge::Right || edge == Edge::Top;
  const float anchor = far ? 1.0f : 0.0f;
  const float position = far ? -inset - size * (1.0f - pivot_[i]) : inset + size * pivot_[i];
  // Layout groups place every child every pass; most passes change nothing.
  if (anchorMin_[i] == anchor && anchorMax_[i] == anchor && sizeDelta_[i] == size &&
      anchoredPosition()[i] == position)
    return;
  Resettle([&] {
    anchorMin_[i] = anchorMax_[i] = anchor;
    sizeDelta_[i] = size;
    anchoredPosition_[i] = position;
  });
}

// Minimum corner first, then up the left side and across the top; DrawContext::AddQuad goes round
// the other way.
std::array<Vec2, 4> RectTransform::GetLocalCorners() const {
  const Rect r = rect();
  return {Vec2{r.x, r.y}, Vec2{r.x, r.yMax()}, Vec2{r.xMax(), r.yMax()}, Vec2{r.xMax(), r.y}};
}

std::array<Vec3, 4> RectTransform::GetWorldCorners() const {
  // The world matrix comes from the Transform, which may lag behind the anchors until this sync.
  ForceUpdate();
  const auto local = GetLocalCorners();
  const Mat4 m = transform().localToWorldMatrix();
  std::array<Vec3, 4> out;
  for (size_t i = 0; i < 4; ++i) out[i] = Vec3(m * Vec4(local[i], 0.0f, 1.0f));
  return out;
}

Vec3 RectTransform::WorldCenter() const {
  ForceUpdate();
  return transform().TransformPoint(Vec3(rect().center(), 0.0f));
}

// Settling has to come before the matrix is read. With no canvas or no event camera, world
// coordinates serve as screen pixels.
Rect RectTransform::ScreenRect() const {
  const Rect local = internal::SettledRect(*this);
  const Canvas* c = canvas();
  return ScreenBounds(transform().localToWorldMatrix(), local, c ? c->eventCamera() : nullptr);
}

// Finds the nearest enabled canvas, starting at the element itself; disabled ones are passed over
// and the search goes on upwards.
Canvas* RectTransform::canvas() const {
  if (!HasGameObject()) return nullptr;
  for (const Transform* t = &transform(); t; t = t->parent())
    if (Canvas* c = internal::FindExact<Canvas>(t->gameObject()); c && c->enabled()) return c;
  return nullptr;
}

Canvas* RectTransform::rootCanvas() const {
  Canvas* c = canvas();
  return c ? c->rootCanvas() : nullptr;
}

// [SECTION] Coordinates
bool ScreenPointToWorldPointInRectangle(const RectTransform& rect, Vec2 screenPoint, const Camera* camera,
                                        Vec3& worldPoint) {
  // Settles the place first, so anchors changed this frame already count in the hit; worldPoint
  // keeps its old value on failure.
  rect.ForceUpdate();
  Vec2 local;
  return ScreenToLocal(rect.transform().localToWorldMatrix(), screenPoint, camera, local, &worldPoint);
}

bool ScreenPointToLocalPointInRectangle(const RectTransform& rect, Vec2 screenPoint, const Camera* camera,
                                        Vec2& localPoint) {
  rect.ForceUpdate();
  return ScreenToLocal(rect.transform().localToWorldMatrix(), screenPoint, camera, localPoint);
}

// The conversion also settles the element, so it must run before rect() is compared with the
// point.
bool RectangleContainsScreenPoint(const RectTransform& rect, Vec2 screenPoint, const Camera* camera) {
  Vec2 local;
  return ScreenPointToLocalPointInRectangle(rect, screenPoint, camera, local) &&
         internal::RectContains(rect.rect(), local);
}

Vec2 WorldToScreenPoint(const Camera* camera, const Vec3& worldPoint) {
  return ProjectToScreen(camera, worldPoint);
}

// Goes through screen pixels because two cameras may be involved: worldCamera sees the point,
// while the canvas's event camera, if there is one, sees the element.
bool WorldPointToLocalPointInRectangle(const RectTransform& rect, const Camera& worldCamera,
                                       const Vec3& worldPoint, Vec2& localPoint) {
  const Vec3 s = worldCamera.WorldToScreenPoint(worldPoint);
  // Rejects points at or behind the camera plane, which could otherwise project to a plausible
  // screen position, and NaN depths.
  if (!(s.z > 0)) return false;
  const Canvas* c = rect.canvas();
  return ScreenPointToLocalPointInRectangle(rect, {s.x, s.y}, c ? c->eventCamera() : nullptr, localPoint);
}

}  // namespace engine::ui
