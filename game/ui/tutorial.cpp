// The tutorial overlay: the tap hint with its waves, the pulsing hint text, the two swipe hints
// and the figure-eight cursor.
#include <vector>

#include "engine/input/input.h"
#include "game/ui/ui.h"

namespace tiptoe {

namespace eu = engine::ui;
using engine::Vec2;
using engine::Vec3;

namespace {

// Sets the start value at once, so the group doesn't show its old alpha before the first tick. The
// accessors hold a checked reference, because the group can be destroyed while the tween runs.
tween::Tween FadeGroup(eu::CanvasGroup& g, float from, float to, float duration) {
  engine::Ref<eu::CanvasGroup> ref(&g);
  g.SetAlpha(from);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&g.gameObject());
}

// Takes no start value and leaves the image alone until the tween runs, so it can be placed later
// in a sequence and continue from the alpha the image has then.
tween::Tween FadeImage(eu::Image& image, float to, float duration) {
  engine::Ref<eu::Image> ref(&image);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&image.gameObject());
}

void RotateZ(tween::Sequence& s, float at, eu::RectTransform& rt, float z, float duration,
             tween::Ease ease) {
  s.Insert(at, tween::LocalRotate(rt.transform(), Vec3(0, 0, z), duration).SetEase(ease));
}

}  // namespace

// The swipe hint has no reference to its group; it is looked up on the hand's parent. Null when
// the hand, its parent or the component is missing, so callers check.
eu::CanvasGroup* UITutorial::SwipeGroup() const {
  eu::RectTransform* hand = cursorSwipe.Get();
  engine::Transform* parent = hand ? hand->transform().parent() : nullptr;
  return parent ? parent->gameObject().GetComponent<eu::CanvasGroup>() : nullptr;
}

void UITutorial::Update() {
  if (hideOnClick && engine::Input::GetPointerDown()) HideAll();
}

// Stops the looping hints at once and fades the canvas over 0.35 s; objects are switched off only
// after the fade. running is cleared straight away, so further presses during the fade do nothing.
// Without a canvas group the tweens stop but nothing is hidden.
void UITutorial::HideAll() {
  if (!running) return;
  engine::Ref<UITutorial> self(this);
  if (eu::CanvasGroup* group = canvas.Get()) {
    FadeGroup(*group, group->alpha(), 0.0f, 0.35f)
        .SetUpdate(tween::UpdateType::Normal, true)
        .OnComplete([self] {
          UITutorial* t = self.Get();
          if (!t) return;
          if (eu::RectTransform* cursor = t->infinityCursor.Get()) {
            tween::Kill(&cursor->transform());
            // InfinityCursor builds its path from wherever the cursor stands, so it has to be back
            // at rest before the next show.
            cursor->SetAnchoredPosition(kInfinityRest);
          }
          for (eu::CanvasGroup* g : {t->clickGroup.Get(), t->tutorialGroup.Get(), t->infinityGroup.Get()})
            if (g) g->gameObject().SetActive(false);
          if (eu::RectTransform* hand = t->cursorSwipe.Get()) hand->gameObject().SetActive(false);
        });
  }
  // The plain swipe in SwipeAnimation is not kept in swipeSeque, so it has to be stopped through
  // the hand's transform.
  if (eu::RectTransform* hand = cursorSwipe.Get()) tween::Kill(&hand->transform());
  swipeSeque.Kill();
  sequence.Kill();
  tutorialTextTween.Kill();
  running = false;
}

void UITutorial::ClickAnimatation() {
  running = true;
  if (eu::CanvasGroup* own = canvas.Get()) {
    own->gameObject().SetActive(true);
    // HideAll leaves this alpha at 0, so showing the hint again must restore it.
    own->SetAlpha(1);
  }
  eu::CanvasGroup* group = clickGroup.Get();
  if (group) {
    group->gameObject().SetActive(true);
    FadeGroup(*group, 0.0f, 1.0f, 0.3f).SetUpdate(tween::UpdateType::Normal, true);
  }
  eu::RectTransform* hand = cursorClick.Get();
  if (!hand) return;
  // Stops the earlier endless loop before its handle is overwritten; otherwise two loops would
  // scale the same hand.
  sequence.Kill();
  hand->transform().SetLocalScale(Vec3(1.3f));
  sequence = tween::Sequence::Create();
  engine::Ref<eu::CanvasGroup> waves(clickWaves);
  engine::Ref<eu::RectTransform> handRef(hand);
  // One cycle lasts 1.2 s: the hand shrinks from 1.3 to 1.0 in 0.6 s as a press, then the callback
  // starts the waves and the way back to 1.3. Those tweens run outside the sequence, so killing it
  // doesn't stop the ones already started.
  sequence.Append(tween::Scale(hand->transform(), 1.0f, 0.6f).SetEase(tween::Ease::InOutSine)
                      .OnComplete([waves, handRef] {
                        if (eu::CanvasGroup* w = waves.Get()) {
                          // Two yoyo loops of 0.3 s fade the waves in and out again within the 0.6
                          // s in which they grow to 1.8.
                          FadeGroup(*w, 0.0f, 1.0f, 0.3f)
                              .SetEase(tween::Ease::OutCubic)
                              .SetLoops(2, tween::LoopType::Yoyo)
                              .SetUpdate(tween::UpdateType::Normal, true);
                          w->transform().SetLocalScale(Vec3(1.0f));
                          tween::Scale(w->transform(), 1.8f, 0.6f)
                              .SetEase(tween::Ease::OutCubic)
                              .SetUpdate(tween::UpdateType::Normal, true);
                        }
                        if (eu::RectTransform* h = handRef.Get())
                          tween::Scale(h->transform(), 1.3f, 0.6f)
                              .SetEase(tween::Ease::InOutSine)
                              .SetUpdate(tween::UpdateType::Normal, true);
                      }));
  // Holds the sequence while the callback's 0.6 s tweens play; a shorter pause would restart the
  // press before the hand is back at 1.3.
  sequence.AppendInterval(0.6f);
  sequence.SetLoops(-1, tween::LoopType::Restart).SetUpdate(tween::UpdateType::Normal, true);
  sequence.SetTarget(this);
}

void UITutorial::ShowTutorialText() {
  running = true;
  if (eu::CanvasGroup* own = canvas.Get()) {
    own->gameObject().SetActive(true);
    own->SetAlpha(1);
  }
  eu::CanvasGroup* group = tutorialGroup.Get();
  if (group) group->gameObject().SetActive(true);
  eu::Text* text = tutorialText.Get();
  if (!text) return;
  tutorialTextTween.Kill();
  // Endless, so the handle is kept for HideAll to stop it.
  tutorialTextTween = tween::Scale(text->transform(), 1.1f, 0.6f)
                          .SetEase(tween::Ease::InOutSine)
                          .SetLoops(-1, tween::LoopType::Yoyo);
}

// Without transparent, the hand just swings 280 px left of its current place and back. With it,
// the hand swipes left, fades, reappears in the middle, swipes right and fades again, in a loop of
// 4.2 s.
void UITutorial::SwipeAnimation(bool transparent) {
  running = true;
  eu::RectTransform* hand = cursorSwipe.Get();
  if (!hand) return;
  if (eu::CanvasGroup* own = canvas.Get()) own->gameObject().SetActive(true);
  hand->gameObject().SetActive(true);
  if (engine::Transform* parent = hand->transform().parent()) parent->gameObject().SetActive(true);
  if (eu::CanvasGroup* group = SwipeGroup()) FadeGroup(*group, 0.0f, 1.0f, 0.5f);
  if (!transparent) {
    tween::AnchorMove(*hand, hand->anchoredPosition() + Vec2(-280, 0), 1.0f)
        .SetEase(tween::Ease::InOutSine)
        .SetLoops(-1, tween::LoopType::Yoyo);
    return;
  }
  auto* image = hand->GetComponent<eu::Image>();
  swipeSeque.Kill();
  swipeSeque = tween::Sequence::Create();
  const float y = hand->anchoredPosition().y;
  swipeSeque.Insert(0, tween::AnchorMove(*hand, Vec2(-200, y), 1.0f).SetEase(tween::Ease::OutSine));
  RotateZ(swipeSeque, 0, *hand, -55, 0.35f, tween::Ease::OutSine);
  RotateZ(swipeSeque, 1.0f, *hand, 10, 0.3f, tween::Ease::OutBack);
  engine::Ref<eu::RectTransform> ref(hand);
  if (image) {
    // The fade ends at 1.3 s and the hand jumps to the middle while invisible. It fades in again
    // from 1.7 to 2.0 s, before the right swipe at 2.2 s. Without an image there is no jump, and
    // the hand slides across from the left end.
    swipeSeque.Insert(1.0f, FadeImage(*image, 0.0f, 0.3f).OnComplete([ref, y] {
      eu::RectTransform* h = ref.Get();
      if (!h) return;
      h->SetAnchoredPosition(Vec2(0, y));
      if (auto* i = h->GetComponent<eu::Image>()) FadeImage(*i, 1.0f, 0.3f).SetDelay(0.4f);
    }));
  }
  swipeSeque.Insert(2.2f, tween::AnchorMove(*hand, Vec2(200, y), 1.0f).SetEase(tween::Ease::OutSine));
  RotateZ(swipeSeque, 2.2f, *hand, 55, 0.35f, tween::Ease::OutSine);
  RotateZ(swipeSeque, 3.2f, *hand, 10, 0.3f, tween::Ease::OutBack);
  if (image) {
    swipeSeque.Insert(3.2f, FadeImage(*image, 0.0f, 0.3f).OnComplete([ref, y] {
      if (eu::RectTransform* h = ref.Get()) h->SetAnchoredPosition(Vec2(0, y));
    }));
    // Fades in from 3.9 to 4.2 s, so the loop restarts with the hand visible in the middle.
    swipeSeque.Insert(3.9f, FadeImage(*image, 1.0f, 0.3f));
  }
  swipeSeque.SetLoops(-1, tween::LoopType::Restart).SetTarget(this);
}

void UITutorial::SwipeOneDirection(bool right, const std::string& text) {
  running = true;
  eu::RectTransform* hand = cursorSwipe.Get();
  if (!hand) return;
  if (eu::CanvasGroup* own = canvas.Get()) own->gameObject().SetActive(true);
  hand->gameObject().SetActive(true);
  if (engine::Transform* parent = hand->transform().parent()) parent->gameObject().SetActive(true);
  swipeSeque.Kill();
  if (eu::CanvasGroup* group = SwipeGroup()) FadeGroup(*group, 0.0f, 1.0f, 0.5f);
  const float x = right ? -150.0f : 150.0f;
  // An earlier sequence may have been stopped halfway, so position, tilt and opacity are all reset
  // before the new one is built.
  hand->SetAnchoredPosition(Vec2(x, 18));
  hand->transform().SetLocalEulerAngles(Vec3(0, 0, 10));
  auto* image = hand->GetComponent<eu::Image>();
  if (image) image->SetColor(engine::Color(1, 1, 1, 1));
  if (!text.empty())
    if (eu::Text* t = tutorTextSwipe.Get()) t->SetText(text);
  // The stroke is symmetric around the middle: to the right it runs from -150 to -150 + 300 = 150,
  // to the left from 150 to -150.
  const float d = right ? 300.0f : -300.0f;
  eu::Image* trail = swipeLine.Get();
  eu::RectTransform* trailRt = trail ? trail->rectTransform() : nullptr;
  if (trailRt) trailRt->SetAnchoredPosition(Vec2(x, trailRt->anchoredPosition().y));

  swipeSeque = tween::Sequence::Create();
  engine::Ref<eu::Image> trailRef(trail);
  // Runs at the start of every loop, because the previous round faded the trail to 0 and disabled
  // it.
  swipeSeque.InsertCallback(0, [trailRef] {
    if (eu::Image* t = trailRef.Get()) {
      t->SetEnabled(true);
      t->SetAlpha(0.8f);
    }
  });
  swipeSeque.Insert(0, tween::AnchorMove(*hand, Vec2(x + d, 18), 1.0f).SetEase(tween::Ease::OutSine));
  if (trailRt)
    swipeSeque.Insert(0, tween::AnchorMove(*trailRt, Vec2(x + d, trailRt->anchoredPosition().y), 1.0f)
                             .SetEase(tween::Ease::OutSine));
  RotateZ(swipeSeque, 0, *hand, right ? 55.0f : -55.0f, 0.35f, tween::Ease::OutSine);
  RotateZ(swipeSeque, 1.0f, *hand, 10, 0.3f, tween::Ease::OutBack);
  if (image) swipeSeque.Insert(1.0f, FadeImage(*image, 0.0f, 0.3f));
  if (trail) swipeSeque.Insert(1.1f, FadeImage(*trail, 0.0f, 0.3f));  // the emission stops
  engine::Ref<eu::RectTransform> handRef(hand);
  engine::Ref<eu::RectTransform> trailRtRef(trailRt);
  // By 1.4 s both fades are over, the hand's at 1.3 and the trail's at 1.4, so the jump back to
  // the start isn't seen. The hand returns from 2.0 to 2.3 s, and the closing pause makes the loop
  // 2.6 s long.
  swipeSeque.InsertCallback(1.4f, [trailRef, handRef, trailRtRef, x] {
    if (eu::Image* t = trailRef.Get()) t->SetEnabled(false);
    if (eu::RectTransform* h = handRef.Get()) h->SetAnchoredPosition(Vec2(x, 18));
    if (eu::RectTransform* t = trailRtRef.Get())
      t->SetAnchoredPosition(Vec2(x, t->anchoredPosition().y));
  });
  if (image) swipeSeque.Insert(2.0f, FadeImage(*image, 1.0f, 0.3f));
  swipeSeque.AppendInterval(0.3f);
  swipeSeque.SetLoops(-1, tween::LoopType::Restart).SetTarget(this);
}

void UITutorial::InfinityCursor() {
  eu::CanvasGroup* group = infinityGroup.Get();
  eu::RectTransform* cursor = infinityCursor.Get();
  if (eu::CanvasGroup* own = canvas.Get()) own->gameObject().SetActive(true);
  if (group) {
    group->gameObject().SetActive(true);
    FadeGroup(*group, 0.0f, 1.0f, 0.35f);
  }
  running = true;
  if (!cursor) return;
  const eu::Canvas* root = cursor->rootCanvas();
  // The path is laid out in world positions, so the canvas scale has to be included to keep its
  // size the same relative to the screen layout.
  const float unit = infinityScale * (root ? root->scaleFactor() : 1.0f);
  const Vec3 start = cursor->transform().position();
  // The stretches from (0, 0.6) to (-0.9, 0) and from (-0.9, 0.6) to (0, 0) cross in the middle
  // and form the eight. The last offset is zero, so the path ends where it began and the restart
  // doesn't jump.
  const std::vector<Vec3> offsets = {{0.35f, 0.35f, 0}, {0, 0.6f, 0},     {-0.9f, 0, 0},
                                     {-1.25f, 0.35f, 0}, {-0.9f, 0.6f, 0}, {0, 0, 0}};
  std::vector<Vec3> points;
  for (const Vec3& o : offsets) points.push_back(start + o * unit);
  // With SetSpeedBased the 2.0 * unit is a speed, not a duration. Path length grows with unit too,
  // so a round takes equally long at any scale. No handle is kept; HideAll stops it through the
  // cursor's transform.
  tween::Path(cursor->transform(), points, 2.0f * unit, tween::PathType::CatmullRom, 10)
      .SetSpeedBased(true)
      .SetEase(tween::Ease::Linear)
      .SetLoops(-1, tween::LoopType::Restart);
}

}  // namespace tiptoe
