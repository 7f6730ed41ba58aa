// Canvases, canvas groups, and the walk over canvases that drawing and raycasts share.
#include <algorithm>
#include <cmath>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

using internal::Canvases;
using internal::NodeState;

namespace internal {
// Built on the first call, so a canvas enabled early in startup still finds a registry that
// exists.
Registry<Canvas>& Canvases() {
  static Registry<Canvas> r;
  return r;
}
}  // namespace internal

namespace {
// Goes up by one with each enable. allCanvases uses the number as its last tie-break.
int g_enableCounter = 0;

// Replaces NaN and infinity but lets zero and negative values through, so callers still check the
// range themselves.
float Sane(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace

// [SECTION] Canvas
void Canvas::VisitFields(FieldVisitor& v) {
  // enableSequence_ is left out on purpose of the field list's callers: OnEnable hands out a new
  // number each time.
  v.Field("renderMode", renderMode);
  v.Field("worldCamera", worldCamera);
  v.Field("planeDistance", planeDistance);
  v.Field("sortingOrder", sortingOrder);
  v.Field("overrideSorting", overrideSorting);
  v.Field("scaleMode", scaleMode);
  v.Field("referenceResolution", referenceResolution);
  v.Field("matchWidthOrHeight", matchWidthOrHeight);
  v.Field("constantScaleFactor", constantScaleFactor);
}

void Canvas::OnEnable() {
  // Enabling again takes a new number, so a canvas switched off and on moves after its equals in
  // the sort and is drawn over them.
  enableSequence_ = ++g_enableCounter;
  Canvases().Add(this);
  internal::EnsureInstalled();
}

// Undoes the Add in OnEnable, so the walks stop finding this canvas.
void Canvas::OnDisable() { Canvases().Remove(this); }

bool Canvas::isRootCanvas() const {
  // Starts at the parent, so the canvas itself doesn't count. A disabled canvas on the way up is
  // passed over, which makes the result change when an ancestor canvas is switched on or off.
  for (const Transform* p = transform().parent(); p; p = p->parent())
    if (const Canvas* c = internal::FindExact<Canvas>(p->gameObject()); c && c->enabled()) return false;
  return true;
}

Canvas* Canvas::rootCanvas() const {
  // Components are reached through their objects as non-const, like GetComponent.
  Canvas* root = const_cast<Canvas*>(this);
  // Keeps going after a match, so the outermost enabled canvas wins, not the nearest. With A above
  // B above this one, the result is A; with no canvas above, it is this canvas.
  for (const Transform* p = transform().parent(); p; p = p->parent())
    if (Canvas* c = internal::FindExact<Canvas>(p->gameObject()); c && c->enabled()) root = c;
  return root;
}

Camera* Canvas::eventCamera() const {
  const Canvas* root = rootCanvas();
  // The root's mode and camera decide; a nested canvas's own renderMode and worldCamera are not
  // looked at.
  switch (root->renderMode) {
    case RenderMode::ScreenSpaceOverlay: return nullptr;
    // Null when no camera is set. allCanvases, pixelRect and DriveRoot then treat the canvas like
    // an overlay.
    case RenderMode::ScreenSpaceCamera: return root->worldCamera.Get();
    // Falls back to the main camera. If that is null too, the walk skips the canvas, since nothing
    // sees it.
    case RenderMode::WorldSpace: return root->worldCamera ? root->worldCamera.Get() : Camera::main();
  }
  return nullptr;
}

Rect Canvas::pixelRect() const {
  const Canvas* root = rootCanvas();
  if (root->renderMode == RenderMode::ScreenSpaceCamera) {
    if (const Camera* cam = root->worldCamera.Get()) return cam->pixelRect();
  }
  // Also reached by a camera canvas without a camera. Each side is at least one pixel, so a window
  // of size zero gives no empty rectangle to divide by.
  return {0, 0, static_cast<float>(std::max(Screen::width(), 1)), static_cast<float>(std::max(Screen::height(), 1))};
}

float Canvas::scaleFactor() const {
  const Canvas* root = rootCanvas();
  // This recurses one step at most: the root has no enabled canvas above it and is therefore its
  // own root.
  if (root != this) return root->scaleFactor();
  if (renderMode == RenderMode::WorldSpace) return 1.0f;
  if (scaleMode == ScaleMode::ConstantPixelSize) {
    const float s = Sane(constantScaleFactor, 1.0f);
    // Zero and negative factors become 1, because size() divides by the result.
    return s > 0 ? s : 1.0f;
  }
  const Rect r = pixelRect();
  const float rw = Sane(referenceResolution.x, 0), rh = Sane(referenceResolution.y, 0);
  // The comparisons are negated so that NaN fails them as well. Past this point both ratios are
  // positive and their logarithms are finite.
  if (!(rw > 0) || !(rh > 0) || !(r.width > 0) || !(r.height > 0)) return 1.0f;
  const float m = math::Clamp01(Sane(matchWidthOrHeight, 0));
  // Blending the logarithms keeps a halfway match symmetric between the two axes.
  const float lw = std::log2(r.width / rw), lh = std::log2(r.height / rh);
  // A match of 0 gives the width ratio and 1 the height ratio. For a reference of 800 x 600 in a
  // 1600 x 300 window the logarithms are 1 and -1; a match of 0.5 gives 2^0 = 1, where the plain
  // average of 2 and 0.5 would give 1.25.
  return std::exp2(lw + (lh - lw) * m);
}

Vec2 Canvas::size() const {
  const Canvas* root = rootCanvas();
  // A root canvas on the screen gets its size from the pixels: 1920 pixels at scale factor 2 are
  // 960 units. Nested and world-space canvases use their own rectangle instead.
  if (root == this && renderMode != RenderMode::WorldSpace) {
    const Rect r = pixelRect();
    const float s = scaleFactor();
    return {r.width / s, r.height / s};
  }
  const RectTransform* rt = internal::FindExact<RectTransform>(gameObject());
  return rt ? rt->size() : Vec2(0.0f);
}

void Canvas::DriveRoot(const RectTransform& /*rt*/) const {
  Transform& t = transform();
  const float s = scaleFactor();
  Vec3 position;
  Quat rotation = math::Identity();
  float worldPerUnit = s;
  const Camera* cam = renderMode == RenderMode::ScreenSpaceCamera ? worldCamera.Get() : nullptr;
  if (cam) {
    const Transform& ct = cam->transform();
    float d = Sane(planeDistance, 100.0f);
    // In perspective the view height grows with the distance, so a distance of zero would give the
    // canvas a scale of zero. An orthographic view height doesn't depend on it, so zero is allowed
    // there.
    d = std::max(d, cam->orthographic ? 0.0f : 1e-3f);
    position = ct.position() + ct.forward() * d;
    rotation = ct.rotation();
    const float viewHeight = cam->orthographic ? 2.0f * cam->orthographicSize
                                               : 2.0f * d * std::tan(glm::radians(cam->fieldOfView) * 0.5f);
    const float h = size().y;
    // Makes the canvas height fill the view at distance d. With a 60 degree field of view and d =
    // 100 the view is 2 * 100 * tan(30) = 115.5 high, so a canvas of 1080 units gets about 0.107
    // per unit.
    worldPerUnit = h > 0 ? viewHeight / h : 1.0f;
  } else {
    // Without a camera, world units are screen pixels: a 1920 x 1080 screen puts the canvas at
    // (960, 540) with the scale factor as its scale.
    const Rect r = pixelRect();
    position = {r.x + r.width * 0.5f, r.y + r.height * 0.5f, 0.0f};
  }
  // Without a parent, local and world pose are the same, so the local setters are enough.
  if (!t.parent()) {
    if (t.localPosition() != position) t.SetLocalPosition(position);
    t.SetLocalRotation(rotation);
    t.SetLocalScale(Vec3(worldPerUnit));
  } else {
    t.SetPosition(position);
    t.SetRotation(rotation);
    const Vec3 ps = t.parent()->lossyScale();
    // Divides the parent's scale out again: for a wanted 0.5 under a parent scaled by 2 the local
    // scale is 0.25. An axis the parent scales to zero gets 0, not infinity.
    auto div = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
    t.SetLocalScale({div(worldPerUnit, ps.x), div(worldPerUnit, ps.y), div(worldPerUnit, ps.z)});
  }
}

std::vector<Canvas*> Canvas::allCanvases() {
  std::vector<Canvas*> out;
  for (Canvas* c : Canvases().Live()) {
    if (!c->isActiveAndEnabled()) continue;
    // These are the canvases with a sort slot of their own. Other nested canvases are reached
    // while their parent canvas is walked, so listing them here would draw them twice.
    if (c->isRootCanvas() || c->overrideSorting) out.push_back(c);
  }
  struct Key {
    int group;
    float depth;
    int order;
    int seq;
  };
  auto key = [](Canvas* c) {
    const Camera* cam = c->eventCamera();
    Canvas* root = c->rootCanvas();
    // Group and depth come from the root and its camera, while the sorting order and enable number
    // are the canvas's own.
    const bool overlay = root->renderMode == RenderMode::ScreenSpaceOverlay || !cam;
    return Key{overlay ? 1 : 0, overlay ? 0.0f : cam->depth, c->sortingOrder, c->enableSequence_};
  };
  // Sorts back to front: canvases with a camera first, by camera depth, then overlays. The group
  // is compared before the sorting order, so an overlay with order 0 still comes after a camera
  // canvas with order 100.
  std::stable_sort(out.begin(), out.end(), [&](Canvas* a, Canvas* b) {
    const Key ka = key(a), kb = key(b);
    if (ka.group != kb.group) return ka.group < kb.group;
    if (ka.depth != kb.depth) return ka.depth < kb.depth;
    if (ka.order != kb.order) return ka.order < kb.order;
    return ka.seq < kb.seq;
  });
  return out;
}

void Canvas::ForceUpdate() {
  // A walk of everything is simplest and keeps nested canvases right; canvases are few.
  internal::WalkLayout();
}

// [SECTION] CanvasGroup
void CanvasGroup::SetAlpha(float a) { alpha_ = a == a ? std::clamp(a, 0.0f, 1.0f) : 0.0f; }

void CanvasGroup::VisitFields(FieldVisitor& v) {
  v.Field("alpha", alpha_);
  v.Field("interactable", interactable);
  v.Field("blocksRaycasts", blocksRaycasts);
  v.Field("ignoreParentGroups", ignoreParentGroups);
}

namespace {
// Applies the enabled groups of one object; false once a group ignores its parents.
template <class Groups>
bool ApplyGroups(const Groups& groups, NodeState& s) {
  // The loop goes on after a group that ignores its parents, because the other groups on the same
  // object still count. The result concerns the ancestors alone.
  bool more = true;
  for (const CanvasGroup* g : groups) {
    if (!internal::Live(g)) continue;
    // Alphas multiply: 0.5 on an object and 0.5 on its parent give 0.25. The two flags below are
    // combined with "and", so a group can't switch back on what another one switched off.
    s.alpha *= g->alpha();
    s.interactable = s.interactable && g->interactable;
    s.blocksRaycasts = s.blocksRaycasts && g->blocksRaycasts;
    if (g->ignoreParentGroups) more = false;
  }
  return more;
}

// Compares the exact type, so a class derived from CanvasGroup is not collected.
std::vector<const CanvasGroup*> GroupsOn(const GameObject& go) {
  std::vector<const CanvasGroup*> out;
  for (const auto& c : go.components())
    if (typeid(*c) == typeid(CanvasGroup)) out.push_back(static_cast<const CanvasGroup*>(c.get()));
  return out;
}
}  // namespace

// Each of these three queries walks up the hierarchy anew and leaves out the masks, which they
// don't need.
float CanvasGroup::EffectiveAlpha(const GameObject& go) { return internal::StateOf(go).alpha; }
bool CanvasGroup::AllowsInteraction(const GameObject& go) { return internal::StateOf(go).interactable; }
bool CanvasGroup::BlocksRaycasts(const GameObject& go) { return internal::StateOf(go).blocksRaycasts; }

// [SECTION] Walk
namespace internal {

namespace {

// Gathered once per walk, so that Clips can test each object against a short list of ids without
// going through the scroll rects again.
std::vector<ObjectId> ScrollViewports() {
  std::vector<ObjectId> out;
  for (ScrollRect* s : ScrollRects().Live()) {
    if (!s->isActiveAndEnabled()) continue;
    if (RectTransform* v = s->viewRect()) out.push_back(v->gameObject().Id());
  }
  return out;
}

bool Clips(const GameObject& go, const NodeCache& cache, const std::vector<ObjectId>& viewports) {
  // An object clips what is below it through a live mask or by being the viewport of an active
  // scroll rect.
  if (Live(cache.mask)) return true;
  return std::find(viewports.begin(), viewports.end(), go.Id()) != viewports.end();
}

// The pose of a Transform relative to its parent, as the engine composes it.
Mat4 LocalMatrix(const Transform& t) {
  // Scaling the rotation's columns and writing the position into the fourth gives translation *
  // rotation * scale without multiplying matrices.
  Mat4 m = glm::mat4_cast(t.localRotation());
  const Vec3 s = t.localScale();
  m[0] *= s.x;
  m[1] *= s.y;
  m[2] *= s.z;
  m[3] = Vec4(t.localPosition(), 1.0f);
  return m;
}

class Walker {
 public:
  // A null visitor: the layout pass.
  Walker(WalkVisitor* v, std::vector<ObjectId> viewports)
      : v_(v), viewports_(std::move(viewports)), everyMatrix_(v && v->NeedsEveryMatrix()) {}

  // Walks one sort slot. Inside this class the name Canvas means this method, so the type is
  // written ui::Canvas.
  void Canvas(ui::Canvas& canvas) {
    RectTransform* rt = FindExact<RectTransform>(canvas.gameObject());
    if (!rt) {
      LogOnce(canvas, "UI: canvas '" + canvas.gameObject().name() + "' has no RectTransform; it is skipped");
      return;
    }
    const Camera* cam = canvas.eventCamera();
    const ui::Canvas* root = canvas.rootCanvas();
    if (cam && cam->targetTexture && root->renderMode == RenderMode::ScreenSpaceCamera) {
      LogOnce(canvas, "UI: canvas '" + canvas.gameObject().name() +
                          "' is seen by a camera that draws into a texture; it is skipped");
      return;
    }
    if (root->renderMode == RenderMode::WorldSpace && !cam) return;  // nothing sees it
    // One Walker goes through the canvases in turn, so the camera is set anew for each; Visit
    // needs it to find the screen bounds of clips.
    camera_ = cam;
    const Rect local = SettledRect(*rt);
    // Taken from the parent, not the canvas itself: Visit applies the canvas's own groups, and a
    // group with alpha 0.5 would otherwise count twice and give 0.25.
    NodeState state;
    // Also for the layout pass: the masks above are brought up to date on the way.
    if (const Transform* p = canvas.transform().parent()) state = StateOf(p->gameObject(), true);
    const NodeCache& cache = CacheOf(*rt);
    if (!v_) {
      Settle(canvas.transform(), local);
      return;
    }
    // A nested canvas with its own slot is not walked below its ancestors, so their clips are not
    // on the visitor's stack and are pushed here as one rectangle. The PopClip at the end must
    // match.
    if (state.clipped) v_->PushClip(state.clip);
    v_->BeginCanvas(canvas, cam);
    Node node{&canvas.gameObject(), rt, &cache, local, cam, state};
    // This node has no parent node, so its matrix is set here; the nodes below work theirs out
    // from it.
    node.SetLocalToWorld(rt->transform().localToWorldMatrix());
    Visit(node);
    v_->EndCanvas(canvas);
    if (state.clipped) v_->PopClip();
  }

 private:
  // The next child to walk below `t`, from index i on: active, with a rectangle, not a canvas
  // sorted on its own. Its cache is looked up once for the whole step.
  static RectTransform* NextChild(const Transform& t, int& i, const NodeCache*& cache) {
    // `i` is left on the child that was returned, and the caller's ++i steps past it.
    for (; i < t.childCount(); ++i) {
      GameObject& cgo = t.GetChild(i)->gameObject();
      // activeSelf is enough: the canvas is active in its hierarchy and the walk goes down through
      // active objects.
      if (!cgo.activeSelf() || cgo.IsDestroying()) continue;
      RectTransform* crt = FindExact<RectTransform>(cgo);
      if (!crt) continue;  // plain objects (3D, effects) under UI have no rectangle to walk
      cache = &CacheOf(*crt);
      const ui::Canvas* nested = cache->canvas;
      if (Live(nested) && nested->overrideSorting) continue;  // walked in its own sort slot
      return crt;
    }
    return nullptr;
  }

  // The layout pass: the children's Transforms brought up to date, nothing else read.
  void Settle(const Transform& t, const Rect& local) {
    // Parents go before children, because SyncIn places a child in the rectangle already settled
    // for its parent.
    const NodeCache* cache = nullptr;
    for (int i = 0; RectTransform* crt = NextChild(t, i, cache); ++i)
      Settle(crt->transform(), SyncIn(*crt, *cache, local));
  }

  // `node` arrives with its parent's state; its own groups and mask are applied here.
  void Visit(Node& node) {
    const NodeCache& cache = *node.components;
    NodeState& state = node.state;
    // Going down the tree, a group that ignores its parents starts from a clean state.
    for (const CanvasGroup* g : cache.groups) {
      if (Live(g) && g->ignoreParentGroups) {
        // Done before ApplyGroups, so the group's own alpha and flags still apply. The clip is
        // kept: such a group is freed from the groups above it, not from the masks.
        state.alpha = 1.0f;
        state.interactable = state.blocksRaycasts = true;
      }
    }
    ApplyGroups(cache.groups, state);
    // Called for its side effect, which is to work out the matrix now. Other visitors pay for it
    // when they ask.
    if (everyMatrix_) node.localToWorld();
    bool pushed = false;
    if (Clips(*node.go, cache, viewports_)) {
      const Rect clip = ScreenBounds(node.localToWorld(), node.local, camera_);
      // The state holds the intersection with the clips above, while the visitor is handed this
      // object's own rectangle and keeps the nesting through push and pop.
      state.clip = state.clipped ? clip.Intersect(state.clip) : clip;
      state.clipped = true;
      v_->PushClip(clip);
      pushed = true;
    }
    for (Graphic* g : cache.graphics)
      if (Live(g)) v_->VisitGraphic(*g, node);
    // Children follow the object's own graphics, so they are drawn over them, and later siblings
    // over earlier ones.
    const Transform& t = node.go->transform();
    const NodeCache* ccache = nullptr;
    for (int i = 0; RectTransform* crt = NextChild(t, i, ccache); ++i) {
      Node child{&crt->gameObject(), crt, ccache, SyncIn(*crt, *ccache, node.local), camera_, state, &node};
      Visit(child);
    }
    // Sent once the whole subtree is done. Visitors that remember a node's address rely on it,
    // since the next node may reuse that address.
    v_->Leave(node);
    if (pushed) v_->PopClip();
  }

  // Null in the layout pass, which ends before Visit.
  WalkVisitor* v_;
  std::vector<ObjectId> viewports_;
  bool everyMatrix_;
  const Camera* camera_ = nullptr;
};

}  // namespace

const Mat4& Node::localToWorld() const {
  // Climbs to the nearest node with a known matrix, at the latest the canvas node, which
  // Walker::Canvas has set.
  if (!worldKnown_) SetLocalToWorld(parent->localToWorld() * LocalMatrix(go->transform()));
  return world_;
}

// Visits back to front, so of two graphics the one visited later lies on top.
void WalkAll(WalkVisitor& visitor) {
  Walker w(&visitor, ScrollViewports());
  for (ui::Canvas* c : ui::Canvas::allCanvases()) w.Canvas(*c);
}

void WalkLayout() {
  Walker w(nullptr, ScrollViewports());
  for (ui::Canvas* c : ui::Canvas::allCanvases()) w.Canvas(*c);
}

NodeState StateOf(const GameObject& go, bool withClip) {
  NodeState s;
  // Groups from the object upwards until one ignores its parents.
  for (const Transform* t = &go.transform(); t; t = t->parent())
    if (!ApplyGroups(GroupsOn(t->gameObject()), s)) break;
  if (!withClip) return s;
  // Masks anywhere above (and on) the object.
  const auto viewports = ScrollViewports();
  // A second loop, because ignoreParentGroups ends the search for groups but not the one for
  // masks.
  for (const Transform* t = &go.transform(); t; t = t->parent()) {
    const GameObject& o = t->gameObject();
    const RectTransform* rt = FindExact<RectTransform>(o);
    if (!rt || !Clips(o, CacheOf(*rt), viewports)) continue;
    const ui::Canvas* c = rt->canvas();
    const Rect local = SettledRect(*rt);
    const Rect clip = ScreenBounds(rt->transform().localToWorldMatrix(), local, c ? c->eventCamera() : nullptr);
    // The first clip found is taken as it is and the following ones narrow it: 0 to 100 and 50 to
    // 200 leave 50 to 100.
    s.clip = s.clipped ? clip.Intersect(s.clip) : clip;
    s.clipped = true;
  }
  return s;
}

}  // namespace internal

}  // namespace engine::ui
