// UI internals: registries, the canvas walk shared by drawing and raycasts, screen maths, UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/base/base.h"
#include "engine/ui/ui.h"

namespace engine::ui::internal {

// [SECTION] Registries
// Enabled components register in OnEnable and leave in OnDisable; Refs guard the rest.
template <class T>
using Registry = RefList<T>;

Registry<Canvas>& Canvases();
Registry<ScrollRect>& ScrollRects();
Registry<LayoutGroup>& LayoutGroups();

// [SECTION] Component lookups
// dynamic_cast walks class hierarchies comparing type names; the UI passes look components up
// thousands of times a frame, so final classes are matched by their exact type instead.
template <class T>
T* FindExact(const GameObject& go) {
  static_assert(std::is_final_v<T>);
  for (const auto& c : go.components())
    if (!c->IsDestroying() && typeid(*c) == typeid(T)) return static_cast<T*>(c.get());
  return nullptr;
}

// The UI components of a RectTransform's object. Valid while the object's component list is
// unchanged (its length and last component); entries may be disabled or destroying.
struct NodeCache {
  size_t count = static_cast<size_t>(-1);
  ObjectId last;
  std::vector<Graphic*> graphics;
  std::vector<CanvasGroup*> groups;
  RectMask* mask = nullptr;
  Canvas* canvas = nullptr;
  InputField* inputField = nullptr;
  LayoutElement* layoutElement = nullptr;
  LayoutGroup* layoutGroup = nullptr;
};

inline bool Live(const Component* c) { return c && c->enabled() && !c->IsDestroying(); }

// Installs the systems into the live runtime when they are not there yet.
void EnsureInstalled();
// Logs a line once per object and message (missing RectTransforms and the like).
void LogOnce(const Object& object, std::string_view message);

// [SECTION] Walk
// What groups and masks above an element say about it.
struct NodeState {
  float alpha = 1.0f;
  bool blocksRaycasts = true;
  bool interactable = true;
  bool clipped = false;
  Rect clip;  // screen pixels, valid when clipped
};

// One element reached by the walk: its rectangle (own space) and the canvas camera.
struct Node {
  Node(GameObject* go, RectTransform* rect, const NodeCache* components, const Rect& local, const Camera* camera,
       const NodeState& state, const Node* parent = nullptr)
      : go(go), rect(rect), components(components), local(local), camera(camera), state(state), parent(parent) {}

  GameObject* go = nullptr;
  RectTransform* rect = nullptr;
  const NodeCache* components = nullptr;
  Rect local;
  const Camera* camera = nullptr;
  NodeState state;
  const Node* parent = nullptr;  // the element above, while this one is walked

  // Own space to world, composed down the tree as the engine composes Transforms. Made on the
  // first call unless the visitor asked for every matrix.
  const Mat4& localToWorld() const;
  void SetLocalToWorld(const Mat4& m) const {
    world_ = m;
    worldKnown_ = true;
  }

 private:
  mutable Mat4 world_{1.0f};
  mutable bool worldKnown_ = false;
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual void BeginCanvas(Canvas& /*canvas*/, const Camera* /*camera*/) {}
  virtual void EndCanvas(Canvas& /*canvas*/) {}
  virtual void PushClip(const Rect& /*screen*/) {}
  virtual void PopClip() {}
  virtual void VisitGraphic(Graphic& /*g*/, const Node& /*node*/) {}
  // After the element's children.
  virtual void Leave(const Node& /*node*/) {}
  // False: the visitor reads few nodes' matrices, so each is made only when asked for.
  virtual bool NeedsEveryMatrix() const { return true; }
};

// The walk's side effect alone, the rectangles brought up to date: no visitor, no groups, no
// matrices and no clips.
void WalkLayout();
// Walks every canvas in draw order, bringing the Transforms up to date on the way.
void WalkAll(WalkVisitor& visitor);
// The combined state of the groups on `go` and above it, and with withClip of the masks too.
NodeState StateOf(const GameObject& go, bool withClip = false);
// Brings one element's Transform up to date against its parent's rectangle and returns its
// rectangle, with the element's cache known (SyncWith then RectIn, one canvas lookup).
Rect SyncIn(const RectTransform& rt, const NodeCache& cache, const Rect& parentRect);
// ForceUpdate, handing back the rectangle it met on the way down.
Rect SettledRect(const RectTransform& rt);
// Rebuilds every enabled layout group, parents first.
void RebuildLayouts();

// [SECTION] Screen maths
Vec2 ProjectToScreen(const Camera* camera, const Vec3& world);
// The screen rectangle around a local rectangle's projected corners.
Rect ScreenBounds(const Mat4& localToWorld, const Rect& local, const Camera* camera);
// The own-space point under a screen point for a plane given by its local-to-world matrix.
bool ScreenToLocal(const Mat4& localToWorld, Vec2 screen, const Camera* camera, Vec2& local,
                   Vec3* world = nullptr);
// Closed on all sides, so a point on the far edge of a rectangle still hits it.
inline bool RectContains(const Rect& r, Vec2 p) {
  return p.x >= r.x && p.x <= r.xMax() && p.y >= r.y && p.y <= r.yMax();
}
inline Color Multiply(const Color& a, const Color& b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

// [SECTION] UTF-8
using engine::DecodeUtf8;
using engine::EncodeUtf8;

}  // namespace engine::ui::internal
