// ScrollRect: content dragged inside a viewport, with inertia and elastic or clamped edges.
#include <algorithm>
#include <cmath>

#include "engine/time/time.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

namespace internal {
// The function-local static is built on the first call, so registration does not depend on static
// initialisation order.
Registry<ScrollRect>& ScrollRects() {
  static Registry<ScrollRect> r;
  return r;
}
}  // namespace internal

namespace {
// How far the content follows the pointer past an edge: less and less the further it goes.
float RubberDelta(float overStretch, float viewSize) {
  // The negated test also rejects a NaN size, which would pass a plain `<= 0` check.
  if (!(viewSize > 0)) return 0.0f;
  // With a view of 1000, a stretch of 100 yields about 52. The result approaches viewSize without
  // exceeding it and keeps the sign of overStretch.
  return (1.0f - 1.0f / (std::abs(overStretch) * 0.55f / viewSize + 1.0f)) * viewSize * (overStretch < 0 ? -1.0f : 1.0f);
}

const Camera* CameraOf(const RectTransform& rt) {
  const Canvas* c = rt.canvas();
  return c ? c->eventCamera() : nullptr;
}
}  // namespace

void ScrollRect::VisitFields(FieldVisitor& v) {
  v.Field("content", content);
  v.Field("viewport", viewport);
  v.Field("horizontal", horizontal);
  v.Field("vertical", vertical);
  v.Field("movementType", movementType);
  v.Field("elasticity", elasticity);
  v.Field("inertia", inertia);
  v.Field("decelerationRate", decelerationRate);
}

RectTransform* ScrollRect::viewRect() const {
  if (RectTransform* v = viewport.Get()) return v;
  return HasGameObject() ? internal::FindExact<RectTransform>(gameObject()) : nullptr;
}

void ScrollRect::OnEnable() {
  internal::ScrollRects().Add(this);
  // Seeding with the current position keeps the next LateUpdate from reporting a move made while
  // disabled.
  if (RectTransform* c = content.Get()) prevPosition_ = c->anchoredPosition();
}

void ScrollRect::OnDisable() {
  internal::ScrollRects().Remove(this);
  // The drag ends without onEndDrag, because a later OnEndDrag finds the flag cleared and returns.
  dragging_ = false;
  velocity_ = Vec2(0.0f);
}

// Maps the content's corners into the view's space and boxes them, so rotated or scaled content is
// measured by its axis-aligned extent. A missing rectangle gives zero bounds.
ScrollRect::Bounds2 ScrollRect::ContentBounds() const {
  const RectTransform* c = content.Get();
  const RectTransform* view = viewRect();
  if (!c || !view) return {};
  // Both chains must be settled before the matrices below are read.
  c->ForceUpdate();
  view->ForceUpdate();
  const Mat4 m = view->transform().worldToLocalMatrix() * c->transform().localToWorldMatrix();
  Bounds2 b{Vec2(INFINITY), Vec2(-INFINITY)};
  for (const Vec2& p : c->GetLocalCorners()) {
    const Vec2 q(m * Vec4(p, 0.0f, 1.0f));
    b.min = glm::min(b.min, q);
    b.max = glm::max(b.max, q);
  }
  return b;
}

// Returns the correction that brings the content back to the view's edges once it has moved by
// delta. With a view of 0..100 and content of 0..300, a delta of 20 leaves a gap at the low edge
// and returns -20.
Vec2 ScrollRect::CalculateOffset(Vec2 delta) const {
  Vec2 offset(0.0f);
  const RectTransform* c = content.Get();
  const RectTransform* view = viewRect();
  if (movementType == MovementType::Unrestricted || !c || !view) return offset;
  const Bounds2 b = ContentBounds();
  const Rect vr = view->rect();
  const Vec2 vmin(vr.x, vr.y), vmax(vr.xMax(), vr.yMax());
  Vec2 cmin = b.min + delta, cmax = b.max + delta;
  // Content smaller than the view rests where its pivot says.
  const Vec2 excess = (vmax - vmin) - (b.max - b.min);
  const Vec2 pivot = c->pivot();
  for (int a = 0; a < 2; ++a) {
    // Pads the bounds to the view's size: content 60 wide in a view of 100 with pivot 0.5 gains 20
    // on each side, leaving one resting place.
    if (excess[a] > 0) {
      cmin[a] -= excess[a] * pivot[a];
      cmax[a] += excess[a] * (1.0f - pivot[a]);
    }
  }
  for (int a = 0; a < 2; ++a) {
    if (!(a == 0 ? horizontal : vertical)) continue;
    if (cmin[a] > vmin[a]) {
      offset[a] = vmin[a] - cmin[a];
    } else if (cmax[a] < vmax[a]) {
      offset[a] = vmax[a] - cmax[a];
    }
  }
  return offset;
}

void ScrollRect::SetContentPosition(Vec2 p) {
  RectTransform* c = content.Get();
  if (!c) return;
  const Vec2 cur = c->anchoredPosition();
  if (!horizontal) p.x = cur.x;
  if (!vertical) p.y = cur.y;
  // NaN is the only value unequal to itself, so a NaN position is dropped here.
  if (!(p.x == p.x) || !(p.y == p.y)) return;
  if (p != cur) c->SetAnchoredPosition(p);
}

Vec2 ScrollRect::normalizedPosition() const {
  const RectTransform* view = viewRect();
  if (!content || !view) return Vec2(0.0f);
  const Bounds2 b = ContentBounds();
  const Rect vr = view->rect();
  const Vec2 vmin(vr.x, vr.y), vsize(vr.width, vr.height);
  Vec2 out(0.0f);
  for (int a = 0; a < 2; ++a) {
    const float range = (b.max[a] - b.min[a]) - vsize[a];
    // Content from -50 to 250 in a view of 0..100 has a range of 200 and gives 0.25. Nothing is
    // clamped, so stretching past an edge reads below 0 or above 1.
    out[a] = range > 0 ? (vmin[a] - b.min[a]) / range : (vmin[a] > b.min[a] ? 1.0f : 0.0f);
  }
  return out;
}

void ScrollRect::SetNormalizedPosition(Vec2 p) {
  RectTransform* c = content.Get();
  const RectTransform* view = viewRect();
  if (!c || !view) return;
  const Bounds2 b = ContentBounds();
  const Rect vr = view->rect();
  const Vec2 vmin(vr.x, vr.y), vsize(vr.width, vr.height);
  Vec2 delta(0.0f);
  for (int a = 0; a < 2; ++a) {
    const float range = (b.max[a] - b.min[a]) - vsize[a];
    // Inverse of normalizedPosition. Content that fits has no range, so its low edge is aligned
    // with the view's.
    const float wantMin = vmin[a] - math::Clamp01(p[a]) * std::max(range, 0.0f);
    delta[a] = wantMin - b.min[a];
  }
  SetContentPosition(c->anchoredPosition() + delta);
  velocity_ = Vec2(0.0f);
}

void ScrollRect::OnInitializePotentialDrag(PointerEventData& /*e*/) { velocity_ = Vec2(0.0f); }

void ScrollRect::OnBeginDrag(PointerEventData& e) {
  RectTransform* c = content.Get();
  RectTransform* view = viewRect();
  if (!c || !view || !isActiveAndEnabled()) return;
  Vec2 local;
  if (!ScreenPointToLocalPointInRectangle(*view, e.position, CameraOf(*view), local)) return;
  pointerStartLocal_ = local;
  contentStart_ = c->anchoredPosition();
  dragging_ = true;
  onBeginDrag.Raise(e);
}

void ScrollRect::OnDrag(PointerEventData& e) {
  RectTransform* c = content.Get();
  RectTransform* view = viewRect();
  if (!dragging_ || !c || !view) return;
  Vec2 local;
  if (!ScreenPointToLocalPointInRectangle(*view, e.position, CameraOf(*view), local)) return;
  // Measured from the drag's start rather than the last event, so edge resistance does not
  // accumulate.
  Vec2 pos = contentStart_ + (local - pointerStartLocal_);
  const Vec2 offset = CalculateOffset(pos - c->anchoredPosition());
  pos += offset;
  if (movementType == MovementType::Elastic) {
    const Rect vr = view->rect();
    // The full offset was already applied, so this gives back the damped part: 100 past the edge
    // of a 1000 view shows as about 52.
    if (offset.x != 0) pos.x -= RubberDelta(offset.x, vr.width);
    if (offset.y != 0) pos.y -= RubberDelta(offset.y, vr.height);
  }
  SetContentPosition(pos);
  onDrag.Raise(e);
}

void ScrollRect::OnEndDrag(PointerEventData& e) {
  if (!dragging_) return;
  // velocity_ is left alone, so LateUpdate can continue the motion as inertia.
  dragging_ = false;
  onEndDrag.Raise(e);
}

void ScrollRect::LateUpdate() {
  RectTransform* c = content.Get();
  if (!c || !viewRect()) return;
  const float dt = Time::Current() ? Time::UnscaledDeltaTime() : 0.0f;
  if (dt > 0) {
    const Vec2 offset = CalculateOffset(Vec2(0.0f));
    if (!dragging_ && (offset != Vec2(0.0f) || velocity_ != Vec2(0.0f))) {
      Vec2 pos = c->anchoredPosition();
      for (int a = 0; a < 2; ++a) {
        if (!(a == 0 ? horizontal : vertical)) {
          velocity_[a] = 0;
          continue;
        }
        if (movementType == MovementType::Elastic && offset[a] != 0) {
          float v = velocity_[a];
          pos[a] = math::SmoothDamp(pos[a], pos[a] + offset[a], v, std::max(elasticity, 1e-3f), dt);
          velocity_[a] = std::abs(v) < 1.0f ? 0.0f : v;
        } else if (inertia) {
          // Raising to dt makes the decay independent of frame rate: at 0.135, half a second keeps
          // about 0.37 of the speed.
          const float keep = std::pow(std::clamp(decelerationRate, 0.0f, 1.0f), dt);
          velocity_[a] *= keep;
          if (std::abs(velocity_[a]) < 1.0f) velocity_[a] = 0;
          pos[a] += velocity_[a] * dt;
        } else {
          velocity_[a] = 0;
        }
      }
      // The earlier offset predates this frame's step, so the edges are checked again at the new
      // position.
      if (movementType == MovementType::Clamped) pos += CalculateOffset(pos - c->anchoredPosition());
      SetContentPosition(pos);
    }
    if (dragging_ && inertia) {
      const Vec2 v = (c->anchoredPosition() - prevPosition_) / dt;
      // Smooths the release speed over several frames. A 0.02 s frame moves it a fifth of the way,
      // and the cap prevents overshoot on frames longer than 0.1 s.
      velocity_ += (v - velocity_) * std::min(dt * 10.0f, 1.0f);
    }
  }
  const Vec2 now = c->anchoredPosition();
  // Comparing positions catches moves from any source, including SetNormalizedPosition. It must
  // follow the velocity estimate, which needs the previous frame's value.
  if (now != prevPosition_) {
    prevPosition_ = now;
    onValueChanged.Raise(normalizedPosition());
  }
}

}  // namespace engine::ui
