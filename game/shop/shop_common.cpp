// What the shop's screens and the rewards' screens share: tweens and fades on real time.
#include "engine/ui/ui.h"
#include "game/shop/shop_internal.h"

namespace tiptoe::shop_internal {

namespace eu = engine::ui;

tween::Tween Real(tween::Tween t) {
  return t.SetUpdate(tween::UpdateType::Normal, true);
}

tween::Tween FadeGroup(eu::CanvasGroup& group, float to, float duration) {
  engine::Ref<eu::CanvasGroup> ref(&group);
  return Real(tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                        [ref](const float& a) {
                          if (ref) ref->SetAlpha(a);
                        },
                        to, duration)
                  .SetTarget(&group));
}

tween::Tween FadeGraphic(eu::Graphic& graphic, float to, float duration) {
  engine::Ref<eu::Graphic> ref(&graphic);
  return Real(tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                        [ref](const float& a) {
                          if (ref) ref->SetAlpha(a);
                        },
                        to, duration)
                  .SetTarget(&graphic.gameObject()));
}

}  // namespace tiptoe::shop_internal
