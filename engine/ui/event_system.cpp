// The event system: UI raycasts, and the primary pointer's press, drag and release dispatched to
// handler interfaces; keyboard editing for the focused input field.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

namespace {

// [SECTION] Screen overlays
struct Overlay {
  uint64_t id;
  std::function<bool(Vec2)> claims;
};

struct Overlays {
  std::vector<Overlay> list;
  uint64_t nextId = 0;
  bool asking = false;  // locked while claims are asked
};

Overlays& O() {
  static Overlays o;
  return o;
}

bool Claimed(Vec2 point) {
  Overlays& o = O();
  if (o.list.empty()) return false;
  o.asking = true;
  bool claimed = false;
  for (const Overlay& overlay : o.list) {
    if (overlay.claims(point)) {
      claimed = true;
      break;
    }
  }
  o.asking = false;
  return claimed;
}

// [SECTION] Raycast
class RaycastVisitor final : public internal::WalkVisitor {
 public:
  explicit RaycastVisitor(Vec2 point) : point_(point) {}

  // Called for canvases with their own sort slot, so a hit under a plain nested canvas reports the
  // canvas around it.
  void BeginCanvas(Canvas& canvas, const Camera* /*camera*/) override { canvas_ = &canvas; }
  void VisitGraphic(Graphic& g, const internal::Node& node) override {
    // Counted before the tests, so the index is the place among the visited graphics, not among
    // the hits.
    const int index = drawIndex_++;
    if (!g.raycastTarget || !node.state.blocksRaycasts) return;
    // Tested in screen space first, which spares the matrix and the projection for clipped
    // graphics.
    if (node.state.clipped && !internal::RectContains(node.state.clip, point_)) return;
    // Graphics of one element share its plane: find the point on it once.
    if (&node != lastNode_) {
      lastNode_ = &node;
      onPlane_ = internal::ScreenToLocal(node.localToWorld(), point_, node.camera, local_) &&
                 internal::RectContains(node.local, local_);
    }
    // Asked for each graphic, because graphics on one element share the rectangle but may differ
    // in shape.
    if (!onPlane_ || !g.IsRaycastLocationValid(local_)) return;
    hits.push_back({&g, node.go, canvas_, point_, index});
  }
  void Leave(const internal::Node& node) override {
    if (&node == lastNode_) lastNode_ = nullptr;  // the next node may live at the same address
  }
  bool NeedsEveryMatrix() const override { return false; }

  std::vector<RaycastResult> hits;  // in draw order

 private:
  Vec2 point_;
  Canvas* canvas_ = nullptr;
  int drawIndex_ = 0;
  const internal::Node* lastNode_ = nullptr;
  bool onPlane_ = false;
  Vec2 local_{0.0f};
};

std::vector<RaycastResult> RaycastInDrawOrder(Vec2 point) {
  internal::EnsureInstalled();
  if (Claimed(point)) return {};
  internal::RebuildLayouts();
  RaycastVisitor v(point);
  internal::WalkAll(v);
  return std::move(v.hits);
}

// [SECTION] Dispatch
// The nearest object from `go` upwards with an enabled component implementing I.
template <class I>
GameObject* FindHandler(GameObject* go) {
  for (Transform* t = go ? &go->transform() : nullptr; t; t = t->parent()) {
    GameObject& o = t->gameObject();
    for (const auto& c : o.components()) {
      // A disabled handler is passed over and the search goes on upwards.
      if (c->IsDestroying() || !c->isActiveAndEnabled()) continue;
      if (dynamic_cast<I*>(c.get())) return &o;
    }
  }
  return nullptr;
}

// Calls fn on every enabled component of go implementing I; a handler may destroy things, so
// the components are held by Ref while the calls run.
template <class I, class F>
bool Execute(GameObject* go, F&& fn) {
  if (!go) return false;
  // The list is complete before the first call, so a handler that adds or removes components
  // doesn't disturb the loop.
  std::vector<Ref<Component>> targets;
  for (const auto& c : go->components())
    if (!c->IsDestroying() && c->isActiveAndEnabled() && dynamic_cast<I*>(c.get())) targets.emplace_back(c.get());
  bool any = false;
  for (const Ref<Component>& r : targets) {
    Component* c = r.Get();
    // Checked again, because an earlier handler in this loop may have destroyed or disabled this
    // component.
    if (!c || !c->isActiveAndEnabled()) continue;
    fn(*dynamic_cast<I*>(c));
    any = true;
  }
  return any;
}

// The single pointer's state, shared by Press, Move, Release and the static EventSystem methods.
struct State {
  bool pressing = false;
  bool ignoredPress = false;  // a Space press while typing: not a pointer press
  PointerEventData data;
  // The object that would take the click at press time. Once it is destroyed the Ref yields null
  // and no click follows.
  Ref<GameObject> clickTarget;
  Ref<Selectable> selected;
  float dragThreshold = 10.0f;
};

State& S() {
  static State s;
  return s;
}

GameObject* HitObject(Vec2 point) {
  const auto hits = RaycastInDrawOrder(point);
  // The last hit in draw order is the topmost one.
  return hits.empty() ? nullptr : hits.back().gameObject.Get();
}

void Release(Vec2 pos);

void Press(Vec2 pos) {
  State& s = S();
  // A press still open is ended first, so its handlers get their OnPointerUp before the data is
  // cleared.
  if (s.pressing) Release(pos);
  s.data = PointerEventData{};
  PointerEventData& d = s.data;
  d.position = d.pressPosition = pos;
  d.eligibleForClick = true;
  const auto hits = RaycastInDrawOrder(pos);
  GameObject* hit = hits.empty() ? nullptr : hits.back().gameObject.Get();
  if (!hits.empty()) {
    if (const Canvas* c = hits.back().canvas.Get()) d.pressEventCamera = c->eventCamera();
  }
  d.pointerCurrentRaycast = hit;
  d.rawPointerPress = hit;
  s.pressing = true;

  // Pressing moves the selection (nothing selectable under the press clears it).
  Selectable* sel = nullptr;
  if (GameObject* h = FindHandler<Selectable>(hit)) sel = h->GetComponent<Selectable>();
  // Comes before OnPointerDown, so handlers already see the new selection.
  EventSystem::SetSelected(sel);

  GameObject* down = FindHandler<IPointerDownHandler>(hit);
  GameObject* click = FindHandler<IPointerClickHandler>(hit);
  // Without a down handler the click handler's object counts as pressed.
  d.pointerPress = down ? down : click;
  s.clickTarget = click;
  Execute<IPointerDownHandler>(down, [&](IPointerDownHandler& h) { h.OnPointerDown(d); });

  GameObject* drag = FindHandler<IDragHandler>(hit);
  d.pointerDrag = drag;
  // Announces a possible drag; OnBeginDrag follows from Move once the pointer has gone far enough.
  Execute<IInitializePotentialDragHandler>(drag, [&](IInitializePotentialDragHandler& h) {
    h.OnInitializePotentialDrag(d);
  });
}

void Move(Vec2 pos) {
  State& s = S();
  PointerEventData& d = s.data;
  d.delta = pos - d.position;
  d.position = pos;
  GameObject* drag = d.pointerDrag.Get();
  // With no drag handler under the press the click stays possible, however far the pointer moves.
  if (!drag) return;
  if (!d.dragging) {
    // Measured from where the press began, so slow movement adds up: from (0, 0) to (6, 8) is a
    // length of 10, which reaches a threshold of 10.
    const bool far = glm::length(pos - d.pressPosition) >= s.dragThreshold;
    if (d.useDragThreshold && !far) return;
    if (!d.useDragThreshold && d.delta == Vec2(0.0f)) return;
    d.dragging = true;
    Execute<IBeginDragHandler>(drag, [&](IBeginDragHandler& h) { h.OnBeginDrag(d); });
    // A drag taken by another object cancels the press on this one.
    if (GameObject* press = d.pointerPress.Get(); press && press != drag) {
      Execute<IPointerUpHandler>(press, [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
      // Cleared so that Release doesn't send a second OnPointerUp.
      d.pointerPress = nullptr;
    }
    d.eligibleForClick = false;
  }
  // The target is read again because OnBeginDrag may have destroyed it. The first OnDrag goes out
  // in the same Move as OnBeginDrag.
  if (d.delta != Vec2(0.0f)) Execute<IDragHandler>(d.pointerDrag.Get(), [&](IDragHandler& h) { h.OnDrag(d); });
}

void Release(Vec2 pos) {
  State& s = S();
  PointerEventData& d = s.data;
  d.delta = pos - d.position;
  d.position = pos;
  GameObject* hit = HitObject(pos);
  d.pointerCurrentRaycast = hit;
  Execute<IPointerUpHandler>(d.pointerPress.Get(), [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
  GameObject* click = FindHandler<IPointerClickHandler>(hit);
  // Press and release must lead to the same click handler, not the same graphic: pressing a
  // button's label and releasing on its icon still clicks.
  if (d.eligibleForClick && click && click == s.clickTarget.Get())
    Execute<IPointerClickHandler>(click, [&](IPointerClickHandler& h) { h.OnPointerClick(d); });
  if (d.dragging) Execute<IEndDragHandler>(d.pointerDrag.Get(), [&](IEndDragHandler& h) { h.OnEndDrag(d); });
  // Cleared after the handlers have run, so currentPress() works inside them.
  s.pressing = false;
  s.data = PointerEventData{};
  s.clickTarget = nullptr;
}

// The press ends without a click: something above the UI took the pointer.
void Cancel() {
  State& s = S();
  PointerEventData& d = s.data;
  d.eligibleForClick = false;
  d.pointerCurrentRaycast = nullptr;
  Execute<IPointerUpHandler>(d.pointerPress.Get(), [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
  if (d.dragging) Execute<IEndDragHandler>(d.pointerDrag.Get(), [&](IEndDragHandler& h) { h.OnEndDrag(d); });
  s.pressing = false;
  s.data = PointerEventData{};
  s.clickTarget = nullptr;
}

InputField* FocusedField() {
  Selectable* sel = S().selected.Get();
  auto* f = dynamic_cast<InputField*>(sel);
  // Being selected is not enough; the field must also be in editing.
  return f && f->isFocused() ? f : nullptr;
}

void ProcessKeys() {
  InputField* f = FocusedField();
  if (!f) return;
  // Each call below may end in the field's destruction, so the Ref is tested before the next one.
  Ref<InputField> field(f);
  if (Input::GetKeyDown(Key::Backspace)) f->Backspace();
  if (field && Input::GetKeyDown(Key::Left)) f->MoveCaret(-1);
  if (field && Input::GetKeyDown(Key::Right)) f->MoveCaret(1);
  if (field && Input::GetKeyDown(Key::Enter)) f->Submit();
  if (field && Input::GetKeyDown(Key::Escape)) f->DeactivateInputField();
}

}  // namespace

// [SECTION] EventSystem
std::optional<RaycastResult> EventSystem::Raycast(Vec2 screenPoint) {
  auto hits = RaycastInDrawOrder(screenPoint);
  if (hits.empty()) return std::nullopt;
  return hits.back();
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vec2 screenPoint) {
  auto hits = RaycastInDrawOrder(screenPoint);
  std::reverse(hits.begin(), hits.end());
  return hits;
}

bool EventSystem::IsPointerOverUI(Vec2 screenPoint) {
  return Claimed(screenPoint) || Raycast(screenPoint).has_value();
}
bool EventSystem::IsPointerOverUI() { return IsPointerOverUI(Input::PointerPosition()); }

float EventSystem::dragThreshold() { return S().dragThreshold; }
void EventSystem::SetDragThreshold(float pixels) {
  // Negative values become 0, which lets the first Move begin the drag.
  S().dragThreshold = std::isfinite(pixels) ? std::max(pixels, 0.0f) : 10.0f;
}

const PointerEventData* EventSystem::currentPress() { return S().pressing ? &S().data : nullptr; }

Selectable* EventSystem::selected() { return S().selected.Get(); }

void EventSystem::SetSelected(Selectable* sel) {
  State& s = S();
  Selectable* old = s.selected.Get();
  if (old == sel) return;
  // Stored before the callbacks, so they see the new selection.
  s.selected = sel;
  if (old) old->OnDeselect();
  // OnDeselect may have selected something else; then `sel` is no longer current and gets no
  // OnSelect.
  if (sel && s.selected.Get() == sel) sel->OnSelect();
}

bool EventSystem::FeedText(std::string_view utf8) {
  InputField* f = FocusedField();
  return f && f->TypeText(utf8);
}

void EventSystem::Process() {
  UpdateLayout();
  ProcessKeys();
  if (!Input::TextThisFrame().empty()) FeedText(Input::TextThisFrame());

  State& s = S();
  const bool down = Input::GetPointerDown(), held = Input::GetPointer(), up = Input::GetPointerUp();
  const Vec2 pos = Input::PointerPosition();
  const bool claimed = Claimed(pos);
  if (claimed && s.pressing) Cancel();
  // An earlier press ends first (a release and a new press can share a frame).
  if (up && (s.pressing || s.ignoredPress)) {
    if (s.pressing) {
      Move(pos);
      Release(pos);
    }
    s.ignoredPress = false;
  }
  if (down) {
    // Space is also the pointer; while a field is focused it is typing, not pressing.
    if (FocusedField() && Input::GetKeyDown(Key::Space)) {
      s.ignoredPress = held;
    } else if (!claimed) {
      Press(pos);
      if (!held) Release(pos);
    }
  } else if (s.pressing && held) {
    Move(pos);
  }
}

void EventSystem::Reset() {
  State& s = S();
  // Drops the press, the selection and the drag threshold without calling a handler, so no
  // OnPointerUp or OnDeselect is sent.
  s = State{};
}

ScreenOverlayId EventSystem::AddScreenOverlay(std::function<bool(Vec2 screenPoint)> claims) {
  Overlays& o = O();
  TT_ASSERT(!o.asking, "a screen overlay's claim added an overlay");
  if (!claims) return {};
  o.list.push_back({++o.nextId, std::move(claims)});
  return {o.nextId};
}

void EventSystem::RemoveScreenOverlay(ScreenOverlayId id) {
  Overlays& o = O();
  TT_ASSERT(!o.asking, "a screen overlay's claim removed an overlay");
  std::erase_if(o.list, [&](const Overlay& overlay) { return overlay.id == id.id; });
}

bool EventSystem::IsScreenPointClaimed(Vec2 screenPoint) { return Claimed(screenPoint); }

}  // namespace engine::ui
