// Internals of the shop module: the builders of its screens and the pieces of its set-up, which
// InstallShop (shop_setup.cpp) puts together.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "game/shop/shop.h"
#include "game/ui/ui_internal.h"

namespace tiptoe::shop_internal {

// The shop screen's widgets under `canvas` (the screens' main canvas), inactive, with the
// configured references of UIShop filled; the catalogue is not built yet (Configure, then
// PreloadAllCategories).
UIShop& BuildShopScreen(engine::Transform* canvas);
// The skin gift's widgets under `canvas`, inactive.
UIGiveSkin& BuildGiveSkin(engine::Transform* canvas);
// Fills the screens' skin services (the finish screen's level bar and its hand-over to the gift)
// from the scene's shop and gift screen.
void WireGiftServices();

// [SECTION] Preview stage (shop_preview.cpp)
// A 3D preview inside a screen: a small stage far from the level, drawn by its own camera into a
// texture that a raw image of the screen shows. The camera draws the "UI" layer only (put what is
// previewed there: SetLayerRecursively), and only while the image is active, so a closed screen
// costs nothing. Headless the null renderer keeps the texture and nothing is drawn. Each screen
// takes its own spot, so that no preview camera sees another screen's stage.
struct PreviewStageDef {
  std::string name = "PreviewStage";
  engine::Vec3 position{0.0f, 10000.0f, 0.0f};
  int textureSize = 512;  // square, pixels
  float fieldOfView = 30.0f;
  // The camera looks at the holder from this far behind it (-z) and this much above it.
  float cameraDistance = 7.5f;
  float cameraHeight = 0.6f;
  // The stage goes when this object goes (the screen's root); none: it lives as long as the scene.
  engine::GameObject* owner = nullptr;
};
struct PreviewStage {
  engine::GameObject* root = nullptr;      // the stage, far away; holds the camera and holder
  engine::Transform* holder = nullptr;     // what is previewed goes under it, at the view's centre
  engine::Camera* camera = nullptr;        // into `texture`, enabled while `image` is shown
  engine::ui::RawImage* image = nullptr;   // in the screen, showing `texture`
  std::shared_ptr<engine::RenderTexture> texture;
};
// The stage at def.position and its image under `imageParent` (anchor, pos, size as Element).
PreviewStage BuildPreviewStage(const PreviewStageDef& def, engine::Transform* imageParent,
                               engine::Vec2 anchor, engine::Vec2 pos, engine::Vec2 size);
// A hand model under `parent` built like the player's hand (the skeleton of the database's
// "player_hand" template, meshed by HandModel), on the "UI" layer, for fitting wear previews on
// with Equipmentizer. Its middle (from the palm's top to the lowest finger end) sits at the
// parent's origin. A plain six-finger skeleton with the same bone names when the template has no
// model.
engine::SkinnedMeshRenderer& BuildPreviewHand(engine::Transform* parent);
void SetLayerRecursively(engine::GameObject& go, int layer);

// [SECTION] Shared by the shop's and the rewards' screens (shop_common.cpp; sounds and videos
// are ui_internal's)
// Real time: a rewarded video stops the game's clock, and these screens go on meanwhile.
tween::Tween Real(tween::Tween t);
// `action` after `seconds` of real time, dropped with `owner`.
template <class F>
tween::Tween Later(const engine::Object* owner, float seconds, F&& action) {
  return tween::DelayedCall(seconds, tween::Action(owner, std::forward<F>(action)), true);
}
// Alpha fades on real time.
tween::Tween FadeGroup(engine::ui::CanvasGroup& group, float to, float duration);
tween::Tween FadeGraphic(engine::ui::Graphic& graphic, float to, float duration);

// [SECTION] Shop screen parts (shop_build.cpp)
// Sizes the shop's purchase burst (selectEffect) for the canvas it plays on; call before Play.
void FitBurst(engine::ParticleEffect& effect);

}  // namespace tiptoe::shop_internal
