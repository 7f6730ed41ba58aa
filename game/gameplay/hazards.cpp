// The hazards: cut trap (knife, saw), fire trap, poop, and the cream squeezer of the toys.
#include <algorithm>
#include <array>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/time/time.h"
#include "game/gameplay/interactives.h"

namespace tiptoe {

namespace {

// Applies what happens to a player who touches a hazard, and drives the cream strand. The cut and
// fire traps work once, for a running player only, while poop builds up progress over repeated
// trigger contacts and changes its effects at thresholds. In all three, isDone_ ends further
// interaction, and listeners are notified after the effects on the hand. The cream runs apart from
// these as a coroutine that pushes a strand forward and releases its parts one after another.
constexpr std::array<std::string_view, 2> kCutTrapTypeNames = {"Knife", "Saw"};
constexpr engine::Color kBlood{1, 0, 0, 1};
// In seconds, and far smaller than a fixed step such as 0.02, so it removes a surplus step without
// dropping a real one.
constexpr float kStepSlack = 1e-4f;

// Gives null for a null host or a player of another kind, so callers must check before using hand
// effects.
PlayerHand* HandOf(Player* host) {
  return dynamic_cast<PlayerHand*>(host);
}

// Bots never vibrate the device, and an unset hook is skipped.
void HapticFailure(const Player& host) {
  if (host.isBot) return;
  if (const auto& haptic = Hooks().playHaptic) haptic(HapticPulse::Failure);
}

bool Running(const Player& host) {
  return host.movementState() == MovementState::running;
}

}  // namespace

// The unnamed argument only selects this overload; its value is not read.
std::span<const std::string_view> EnumNames(CutTrap::CutTrapType) {
  return kCutTrapTypeNames;
}

// [SECTION] CutTrap
void CutTrap::SpinSaw() {
  if (trapType != CutTrapType::Saw) return;
  if (engine::Rigidbody* saw = sawRigidbody.Get())
    saw->AddRelativeTorque({0, 0, kSawTorque}, engine::ForceMode::VelocityChange);
}

bool CutTrap::Interact(Player* host) {
  // A lifted hand passes unharmed and leaves the trap ready.
  if (!host || isDone_ || !Running(*host)) return false;
  // Set before any effect or listener runs, so a nested call during them is turned away.
  isDone_ = true;
  Interactive::Interact(host);
  for (const engine::Ref<engine::ParticleEffect>& fx : bloodFX)
    if (engine::ParticleEffect* e = fx.Get()) e->Play();
  HapticFailure(*host);
  PaintBlood();
  if (PlayerHand* hand = HandOf(host)) hand->CutFingers();
  onInteractWithPlayer_.value.Raise(*host);
  return true;
}

// Scatters decals around the chosen centre, or around the trap itself when no centre is set.
void CutTrap::PaintBlood() {
  engine::Renderer* blade = trapRenderer.Get();
  if (!blade) return;
  const std::shared_ptr<engine::Texture> decal = GameplayTexture("default_decal");
  const engine::Vec3 center = decalsCenter ? decalsCenter->position() : transform().position();
  const engine::Quat up = engine::math::LookRotation(engine::math::Up());
  for (int i = 0; i < kBloodDecals; ++i) {
    const engine::Vec3 near = center + kDecalScatter * engine::Random::InsideUnitSphere();
    const engine::Bounds box = blade->bounds();
    // Pulls a scattered point back to the blade's bounding box: with a maximum x of 1, a point at
    // 1.2 moves to 1, while points already inside stay put.
    const engine::Vec3 at = glm::clamp(near, box.min(), box.max());
    const float r = engine::Random::Range(kDecalMinSize, kDecalMaxSize);
    PaintDecal({.target = blade,
                .decal = decal,
                .position = at,
                .rotation = up,
                .color = kBlood,
                .size = {r, r},
                .depth = kDecalDepth,
                .addPadding = true,
                .cullBack = true,
                .subtract = false});
  }
}

void CutTrap::VisitFields(engine::FieldVisitor& v) {
  Interactive::VisitFields(v);
  v.Field("trapType", trapType);
  v.Field("sawRigidbody", sawRigidbody);
  v.Field("decalsCenter", decalsCenter);
  v.Field("trapRenderer", trapRenderer);
  v.Field("bloodFX", bloodFX);
}

// [SECTION] FireTrap
bool FireTrap::Interact(Player* host) {
  if (!host || isDone_ || !Running(*host)) return false;
  Interactive::Interact(host);
  isDone_ = true;
  PlayerHand* hand = HandOf(host);
  if (hand) hand->FireFingers();
  HapticFailure(*host);
  if (hand) {
    // A later slow-down replaces this one, and then the fire stays lit.
    engine::Ref<PlayerHand> burnt(hand);
    hand->Slowdown(kSlowdownSeconds, kSlowdownFactor, tween::Action(hand, [burnt] {
                     if (PlayerHand* h = burnt.Get()) h->StopFireOnFingers();
                   }));
  }
  onInteractWithPlayer_.value.Raise(*host);
  return true;
}

// [SECTION] Poop
bool Poop::Interact(Player* host) {
  if (!host || isDone_) return false;
  PlayerHand* hand = HandOf(host);
  progressValue += engine::Time::DeltaTime() * 100.0f / animationTime;
  // The flag limits the slow-down, haptics and base interaction to the first call past the
  // threshold, while the marks and listeners below repeat.
  if (progressValue > kActivateProgress && !poopActivated) {
    if (hand) hand->Slowdown(kSlowdownSeconds, kSlowdownFactor);
    HapticFailure(*host);
    Interactive::Interact(host);
    poopActivated = true;
  }
  PlaySound();
  if (progressValue > kMarksProgress && hand) {
    // The left finger is marked first, then the right one once progress passes its own threshold.
    const FingerType finger =
        progressValue > kRightFingerProgress ? FingerType::RightLow : FingerType::LeftLow;
    hand->CreateDecalOnFinger(finger, poopDecalColor, poopDecalSize);
  }
  AnimateBlendShapes(*host);
  if (progressValue > kDoneProgress) isDone_ = true;
  onInteractWithPlayer_.value.Raise(*host);
  return true;
}

void Poop::PlaySound() {
  engine::AudioSource* source = poopSoundSource.Get();
  // Contact repeats this call, so a clip that is still playing is left alone instead of being
  // restarted.
  if (!source || source->isPlaying() || !source->isActiveAndEnabled()) return;
  const auto& lookup = GameplayHooksRef().soundClip;
  const engine::AudioClip* clip = lookup ? lookup(interactiveName) : nullptr;
  if (!clip || clip->empty()) return;
  source->SetClip(*clip);
  source->Play();
}

// Only the idle state pauses the sound. OnTriggerExit passes idle explicitly to silence it
// whatever the player is doing.
void Poop::StopPoopSound(MovementState state) {
  if (state != MovementState::idle) return;
  engine::AudioSource* source = poopSoundSource.Get();
  if (source && source->enabled()) source->Pause();
}

void Poop::AnimateBlendShapes(Player& host) {
  const engine::Vec3 local = transform().InverseTransformPoint(host.transform().position());
  // The player's place along the local Z axis picks which half is squashed, and each half keeps
  // its own progress.
  const bool before = local.z < -1.0f;
  float& value = before ? firstBlendShapeValue : secondBlendShapeValue;
  const int shape = before ? 1 : 2;
  if (value < 100.0f) {
    // Each half fills in half of animationTime: with 2 s and a 0.02 s step it gains 2 per call.
    // The last step may carry it slightly past 100.
    value += engine::Time::DeltaTime() * 100.0f / (animationTime * 0.5f);
    if (engine::SkinnedMeshRenderer* r = poopRenderer.Get()) r->SetBlendShapeWeight(shape, value);
  }
  if (engine::SkinnedMeshRenderer* splat = poopSplatRenderer.Get()) {
    // The splat spreads twice as fast as progress, so 30 gives 60 and it is full from 50 onwards.
    const float spread = std::clamp(progressValue * 2.0f, 0.0f, 100.0f);
    for (int k = 0; k < 4; ++k) splat->SetBlendShapeWeight(k, spread);
  }
}

void Poop::OnTriggerStay(engine::Collider& other) {
  if (Player* p = PlayerOf(other)) Interact(p);
}

void Poop::OnTriggerExit(engine::Collider& other) {
  if (PlayerOf(other)) StopPoopSound(MovementState::idle);
}

void Poop::VisitFields(engine::FieldVisitor& v) {
  Interactive::VisitFields(v);
  v.Field("poopDecalColor", poopDecalColor);
  v.Field("poopDecalSize", poopDecalSize);
  v.Field("animationTime", animationTime);
  v.Field("poopRenderer", poopRenderer);
  v.Field("poopSplatRenderer", poopSplatRenderer);
  v.Field("poopSoundSource", poopSoundSource);
}

// [SECTION] CreamHandler
void CreamHandler::Start() {
  if (engine::GameObject* c = cream.Get()) c->SetActive(false);
}

void CreamHandler::LaunchCream() {
  StartRoutine(Squeeze());
}

// Runs across many fixed steps. The strand may be destroyed while it waits, so it is looked up
// again through creamRef after every pause.
engine::Routine CreamHandler::Squeeze() {
  engine::GameObject* strand = cream.Get();
  if (!strand) co_return;
  engine::Ref<engine::GameObject> creamRef(strand);
  strand->SetActive(true);
  // Detached so that the strand no longer follows the handler.
  strand->transform().SetParent(nullptr, true);
  // Never reset between parts, so the whole strand keeps slowing as it comes out. A speed of 5
  // moves it 0.05 units in the first step.
  float s = initialCreamSpeed;
  released_ = 0;
  for (size_t i = 0; i < creamRigibodies.size(); ++i) {
    if (static_cast<int>(i) < particlesCount)
      if (engine::ParticleEffect* fx = creamOutFX.Get()) fx->Play();
    // Sums of the float step fall just short of round timings (five 0.02 s steps < 0.1).
    for (float t = 0; t < turnOnPartTime - kStepSlack;) {
      const float step = engine::Time::FixedDeltaTime();
      if (engine::GameObject* c = creamRef.Get())
        c->transform().SetPosition(c->transform().position() +
                                   c->transform().forward() * (s / 100.0f));
      s -= step;
      t += step;
      co_await engine::WaitFixedStep();
    }
    engine::GameObject* c = creamRef.Get();
    engine::Rigidbody* part = creamRigibodies[i].Get();
    // A missing part is skipped after its time has passed, so later parts keep their timing and
    // released_ counts only real releases.
    if (!c || !part) continue;
    // Must come before the force and torque, because a kinematic body does not respond to them.
    part->SetKinematic(false);
    if (engine::Collider* col = part->GetComponent<engine::Collider>()) col->SetEnabled(true);
    part->AddForce(kBlobImpulse * c->transform().forward(), engine::ForceMode::Impulse);
    part->AddTorque({5, 0, 0}, engine::ForceMode::Impulse);
    ++released_;
  }
  // Cream left far behind is hidden; the routine stops with the handler's object.
  while (true) {
    const Player* user = Player::user.Get();
    engine::GameObject* c = creamRef.Get();
    // Distance is measured from the handler, not from the strand, and hidden cream is not shown
    // again here.
    if (user && c &&
        glm::length(transform().position() - user->transform().position()) > kHideDistance)
      c->SetActive(false);
    co_await engine::NextFrame();
  }
}

void CreamHandler::VisitFields(engine::FieldVisitor& v) {
  v.Field("cream", cream);
  v.Field("creamOutFX", creamOutFX);
  v.Field("particlesCount", particlesCount);
  v.Field("initialCreamSpeed", initialCreamSpeed);
  v.Field("turnOnPartTime", turnOnPartTime);
  v.Field("creamRigibodies", creamRigibodies);
}

}  // namespace tiptoe
