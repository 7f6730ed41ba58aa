// The configurable toy and the texture presets of toys along a stage.
#include <algorithm>
#include <vector>

#include "engine/base/base.h"
#include "game/gameplay/interactives.h"

namespace tiptoe {

namespace {

using HC::Core::InteractableNotImplemented;

// Runs a value from one end to the other and hands each step to apply. The start is the given
// number, not the weight the mesh has at the moment. The renderer is held through a Ref, so steps
// that arrive after it was destroyed do nothing.
tween::Tween BlendTween(engine::SkinnedMeshRenderer& r, float from, float to, float seconds,
                        std::function<void(engine::SkinnedMeshRenderer&, float)> apply) {
  engine::Ref<engine::SkinnedMeshRenderer> ref(&r);
  return tween::To([from] { return from; },
                   [ref, apply](const float& value) {
                     if (engine::SkinnedMeshRenderer* m = ref.Get()) apply(*m, value);
                   },
                   to, seconds)
      .SetEase(tween::Ease::InOutSine)
      .SetTarget(&r);
}

}  // namespace

// [SECTION] InteractiveBuilder
void InteractiveBuilder::Awake() {
  // A copy of a flipped toy (the bot's stage) is flipped already.
  if (flipped_ || !Settings::GetSettings().flipToysSide) return;
  // The flag is set only when something was really turned. A toy without a graphic stays unmarked,
  // and a copy made from it can still be flipped.
  if (engine::Transform* g = graphic.Get()) {
    g->SetEulerAngles(g->eulerAngles() + engine::Vec3(0, 180, 0));
    flipped_ = true;
  }
}

bool InteractiveBuilder::Interact() {
  InteractableNotImplemented("InteractiveBuilder.Interact()");
}

bool InteractiveBuilder::Interact(Player* host) {
  // A toy fires once, and only for a hand that is running. A refused attempt changes nothing, so
  // the same toy can still react to a later one.
  if (!host || isDone_ || host->movementState() != MovementState::running) return false;
  Interactive::Interact(host);
  // The bot plays on the same device, so its steps must not make the player's phone vibrate.
  if (!host->isBot)
    if (const auto& haptic = Hooks().playHaptic) haptic(HapticPulse::Medium);
  // Each of the following steps checks its own setting and returns when it is off, so one toy can
  // combine several effects.
  AnimateBlendShapes();
  BlendShapesBounce();
  PlayCream();
  LaunchRigidbody();
  PlayAdditionalFX();
  onInteractWithPlayer_.value.Raise(*host);
  isDone_ = true;
  return true;
}

void InteractiveBuilder::AnimateBlendShapes() {
  if (!has(Simple)) return;
  engine::SkinnedMeshRenderer* r = toySkinnedRenderer.Get();
  if (!r) return;
  // Copied so that the tween owns the list and does not reach back into this component, which may
  // be gone before the blend ends.
  const std::vector<int> shapes = blendShapesID;
  BlendTween(*r, 0.0f, 100.0f, blendTime, [shapes](engine::SkinnedMeshRenderer& m, float v) {
    for (int id : shapes) m.SetBlendShapeWeight(id, v);
  });
}

void InteractiveBuilder::BlendShapesBounce() {
  if (!has(bounce)) return;
  engine::SkinnedMeshRenderer* r = toySkinnedRenderer.Get();
  if (!r) return;
  const int shape = bounceBlendShape;
  // The delay puts the bounce after the main blend, so the two do not write the same shape at
  // once: with a blendTime of 0.5 it starts at 0.5 plus the gap. The delay applies even if the
  // main blend is switched off.
  BlendTween(*r, bounceStartValue, bounceEndValue, kBounceSeconds,
             [shape](engine::SkinnedMeshRenderer& m, float v) { m.SetBlendShapeWeight(shape, v); })
      .SetDelay(blendTime + kBounceGap);
}

void InteractiveBuilder::PlayCream() {
  if (!has(cream)) return;
  if (CreamHandler* c = creamHandler.Get()) c->LaunchCream();
}

void InteractiveBuilder::LaunchRigidbody() {
  if (!has(launchRigidbody)) return;
  // A zero delay launches within this same call, with no tween in between.
  if (launchDelay == 0) {
    Launch();
    return;
  }
  tween::DelayedCall(launchDelay, tween::Action::Bind(this, &InteractiveBuilder::Launch), true);
}

// May run well after the interaction, so the cap is looked up again here instead of being handed
// over by the caller.
void InteractiveBuilder::Launch() {
  engine::Rigidbody* cap = capRg.Get();
  if (!cap) return;
  // Has to come before the forces, since a kinematic body does not respond to them.
  cap->SetKinematic(false);
  // Without a launch centre the blast starts at the toy's own position.
  const engine::Vec3 center = launchCenter ? launchCenter->position() : transform().position();
  cap->AddExplosionForce(explosionForce, center, kLaunchRadius, upForce,
                         engine::ForceMode::Impulse);
  if (addTorque != engine::Vec3(0.0f)) cap->AddTorque(addTorque, engine::ForceMode::Impulse);
}

void InteractiveBuilder::PlayAdditionalFX() {
  if (!has(addEffects)) return;
  if (playEffectsRandomly) {
    // Shuffling and then dropping the first half leaves a random selection, rounded up: of 5
    // effects 2 are dropped and 3 play, and a single effect always plays. The stored list itself
    // gets shorter, which fits a toy that fires once.
    HC::Core::Extensions::Shuffle(effects, true);
    effects.erase(effects.begin(),
                  effects.begin() + static_cast<std::ptrdiff_t>(effects.size() / 2));
  }
  for (const engine::Ref<engine::ParticleEffect>& fx : effects)
    if (engine::ParticleEffect* e = fx.Get()) e->Play();
}

void InteractiveBuilder::VisitFields(engine::FieldVisitor& v) {
  Interactive::VisitFields(v);
  v.Field("toySettings", toySettings);
  v.Field("blendTime", blendTime);
  v.Field("bounceBlendShape", bounceBlendShape);
  v.Field("bounceStartValue", bounceStartValue);
  v.Field("bounceEndValue", bounceEndValue);
  v.Field("playEffectsRandomly", playEffectsRandomly);
  v.Field("launchCenter", launchCenter);
  v.Field("explosionForce", explosionForce);
  v.Field("upForce", upForce);
  v.Field("launchDelay", launchDelay);
  v.Field("addTorque", addTorque);
  v.Field("blendShapesID", blendShapesID);
  v.Field("toySkinnedRenderer", toySkinnedRenderer);
  v.Field("creamHandler", creamHandler);
  v.Field("capRg", capRg);
  v.Field("effects", effects);
  v.Field("graphic", graphic);
}

// [SECTION] Texture presets
void TexturesPresets::VisitFields(engine::FieldVisitor& v) {
  v.Field("InteractiveName", InteractiveName);
  v.Field("additionalColors", additionalColors);
  v.Field("textures", textures);
}

void InteractivesTextureManager::Awake() {
  if (HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get())
    stages->onStageLoaded.Add(
        engine::Callback<Stage&>::Bind(this, &InteractivesTextureManager::Initialize));
}

void InteractivesTextureManager::OnDestroy() {
  // The callback is rebuilt from the same object and method so that it matches the one added in
  // Awake. Left registered, it would call into a destroyed component when the next stage loads.
  if (HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get())
    stages->onStageLoaded.Remove(
        engine::Callback<Stage&>::Bind(this, &InteractivesTextureManager::Initialize));
}

void InteractivesTextureManager::Initialize(Stage& /*stage*/) {
  FillTexturesWithDistanceOrder();
}

// Hands out the textures of the first preset in turn to the matching toys, from the lowest z to
// the highest, so neighbours along the stage get successive textures.
void InteractivesTextureManager::FillTexturesWithDistanceOrder() {
  const TexturesPresets* preset = texturesPresets.empty() ? nullptr : texturesPresets[0].Get();
  engine::Scene* scene = engine::SceneManager::GetActiveScene();
  // An empty texture list must stop here, because the index below wraps by a modulo with its size.
  if (!preset || !scene || preset->textures.empty()) return;
  std::vector<Interactive*> named;
  for (engine::GameObject* root : scene->GetRootGameObjects())
    for (Interactive* i : root->GetComponentsInChildren<Interactive>(false))
      if (i->isActiveAndEnabled() && i->interactiveName == preset->InteractiveName)
        named.push_back(i);
  // The stable sort keeps toys at equal z in the order the scene listed them, so the result does
  // not vary between them.
  std::stable_sort(named.begin(), named.end(), [](const Interactive* a, const Interactive* b) {
    return a->transform().position().z < b->transform().position().z;
  });
  size_t n = 0;
  for (Interactive* i : named) {
    // Other interactives may carry the same name; they are passed over without using up a texture.
    auto* toy = dynamic_cast<InteractiveBuilder*>(i);
    if (!toy) continue;
    // One index serves both lists. With 3 textures and 2 colours, the third toy gets its texture
    // but keeps its own colours and causes a log line, and the fourth starts again at index 0.
    if (n < preset->additionalColors.size()) {
      const engine::Color color = preset->additionalColors[n];
      const CreamHandler* handler = toy->creamHandler.Get();
      if (const engine::GameObject* strand = handler ? handler->cream.Get() : nullptr)
        for (engine::Renderer* r : strand->GetComponentsInChildren<engine::Renderer>(true))
          r->material().SetColor("_Color", color);
      // Tints the particle effects found below the toy in the hierarchy, not only those in its
      // effects list.
      for (engine::ParticleEffect* fx :
           toy->gameObject().GetComponentsInChildren<engine::ParticleEffect>(true))
        fx->SetStartColor(color);
    } else {
      engine::Log("GAMEPLAY: texture preset \"" + preset->InteractiveName + "\" has " +
                  std::to_string(preset->additionalColors.size()) + " colours for " +
                  std::to_string(preset->textures.size()) + " textures");
    }
    if (engine::SkinnedMeshRenderer* r = toy->toySkinnedRenderer.Get())
      r->material().SetTexture("_MainTex", GameplayTexture(preset->textures[n]));
    n = (n + 1) % preset->textures.size();
  }
}

void InteractivesTextureManager::VisitFields(engine::FieldVisitor& v) {
  v.Field("texturesPresets", texturesPresets);
}

}  // namespace tiptoe
