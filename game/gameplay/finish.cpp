// The finish line and the race rule, the hand's arrival, and the key pickup.
#include "engine/base/base.h"
#include "game/gameplay/interactives.h"

namespace tiptoe {

namespace {

using HC::Core::InteractableNotImplemented;
using HC::Core::TransformFollower;

// Where the camera watches the dance from, relative to the hand.
constexpr engine::Vec3 kFinishShotOffset{-9.0f, 9.0f, 9.0f};

}  // namespace

// [SECTION] Finish
bool Finish::Interact() {
  // A finish needs to know who arrived, so only Interact(Player*) is supported; this form and both
  // events report themselves as not implemented.
  InteractableNotImplemented("Finish.Interact()");
}
engine::Event<>& Finish::onInteract() {
  InteractableNotImplemented("Finish.onInteract");
}
engine::Event<Player&>& Finish::onInteractWithPlayer() {
  InteractableNotImplemented("Finish.onInteractWithPlayer");
}

// The first arrival takes the finish and later calls return false, whether from another player or
// from a second collider of the same hand. If the bot comes first, the player's hand no longer
// gets ReachFinish from here.
bool Finish::Interact(Player* host) {
  if (!host || isDone_) return false;
  isDone_ = true;
  const HC::Core::User* user = HC::Core::User::instance.Get();
  // The bot wins only while the user has not; a missing User counts as not having won.
  if (host->isBot && !(user && user->gameWinned()))
    if (GameManager* game = GameManager::instance.Get()) game->botWinned = true;
  if (auto* hand = dynamic_cast<PlayerHand*>(host)) hand->ReachFinish();
  return true;
}

void Finish::OnTriggerEnter(engine::Collider& other) {
  if (Player* p = PlayerOf(other)) Interact(p);
}

// [SECTION] PlayerHand::ReachFinish
void PlayerHand::ReachFinish() {
  // ReachFinish is public, so it keeps its own guard beside the finish's isDone_: a second call
  // would count the win and start the turn again.
  if (finishReached) return;
  finishReached = true;
  SetMovementState(MovementState::stopped);
  if (engine::Animator* a = anim.Get()) a->CrossFade("dance", kFinishCrossFade);
  if (engine::Rigidbody* body = rg.Get()) body->SetKinematic(true);
  if (engine::ParticleEffect* fx = HandFx("speed")) {
    // Detached first, so the particles still in the air do not turn with the hand.
    fx->DetachFromParent();
    fx->Stop();
  }
  // A bot only stops and dances. The win, the input, the camera and the turn below belong to the
  // player's hand.
  if (isBot) return;
  if (HC::Core::User* user = HC::Core::User::instance.Get()) user->Win();
  // A tap that still reached OnTapStart would set the stopped hand running again.
  if (HC::Core::UserInput* input = HC::Core::UserInput::instance.Get()) input->ClearAllEvents();
  if (CameraManager* cams = CameraManager::instance.Get()) {
    if (TransformFollower* f = cams->userCamera.Get()) {
      // Keeps LateUpdate from following while the goals below are replaced.
      f->SetEnabled(false);
      f->ChangePositionMode(TransformFollower::PositionMode::manualMode);
      // A fixed world position, not one that follows the hand: a hand at (0, 0, 100) is watched
      // from (-9, 9, 109), ahead of it and above.
      f->targetPosition = transform().position() + kFinishShotOffset;
      f->refEulerX = f->refEulerY = f->refEulerZ = 0;
      f->rotationMode = TransformFollower::RotationMode::lookAtMode;
      f->eulerOffset = engine::Vec3(0.0f);
      f->ContiniousAnimate(kFinishCameraSeconds, tween::Ease::InOutSine,
                           TransformFollower::AnimateType::PositionAndRotation, {}, false,
                           TransformFollower::AxisNone, TransformFollower::AxisNone);
    }
  }
  // The body is kinematic now, so it follows its transform.
  tween::RotateBy(transform(), {0, kFinishTurnDegrees, 0}, kFinishTurnSeconds)
      .SetEase(tween::Ease::InOutSine);
}

// [SECTION] Key
bool Key::Interact(Player*) {
  // The key does not record who took it; OnTriggerEnter filters the player and calls the form
  // without arguments.
  InteractableNotImplemented("Key.Interact(host)");
}
bool Key::isDone() const {
  InteractableNotImplemented("Key.isDone");
}
void Key::SetIsDone(bool) {
  InteractableNotImplemented("Key.isDone");
}
engine::Event<>& Key::onInteract() {
  InteractableNotImplemented("Key.onInteract");
}
engine::Event<Player&>& Key::onInteractWithPlayer() {
  InteractableNotImplemented("Key.onInteractWithPlayer");
}

void Key::Start() {
  engine::Transform& t = transform();
  engine::Ref<engine::Transform> self(&t);
  // Each frame's rotation is built from this starting one, so no rounding error builds up over the
  // endless loops.
  const engine::Quat rest = t.localRotation();
  // Spin: 180 degrees every kSpinSeconds, loop after loop from where the last one ended.
  loops_.value.push_back(tween::To([] { return 0.0f; },
                                   [self, rest](const float& degrees) {
                                     // The degrees keep growing across loops: the first runs from
                                     // 0 to 180, the second from 180 to 360, so the key never
                                     // snaps back.
                                     if (engine::Transform* k = self.Get())
                                       k->SetLocalRotation(rest * engine::math::AngleAxis(
                                                                      degrees, engine::math::Up()));
                                   },
                                   180.0f, kSpinSeconds)
                             .SetEase(tween::Ease::Linear)
                             .SetLoops(-1, tween::LoopType::Incremental)
                             .SetTarget(&t));
  // Relative, so the key bobs between its placed height and kBobHeight above it, wherever it
  // stands in the level.
  loops_.value.push_back(tween::LocalMoveY(t, kBobHeight, kBobSeconds)
                             .SetRelative()
                             .SetEase(tween::Ease::InOutSine)
                             .SetLoops(-1, tween::LoopType::Yoyo));
  if (engine::Transform* pulse = keySfx.Get())
    loops_.value.push_back(tween::Scale(*pulse, kPulseScale, kPulseSeconds)
                               .SetEase(tween::Ease::InOutSine)
                               .SetLoops(-1, tween::LoopType::Yoyo));
}

void Key::OnDestroy() {
  // The loops repeat without end, so they have to be killed here or they would outlive the key.
  for (tween::Tween& t : loops_.value) t.Kill(false);
  loops_.value.clear();
}

bool Key::Interact() {
  if (!gameObject().activeInHierarchy()) return false;  // taken already
  // The effect leaves the key first, because deactivating the key below would switch it off as
  // well.
  if (engine::ParticleEffect* fx = pickupSfx.Get()) {
    fx->DetachFromParent();
    fx->Play();
  }
  for (tween::Tween& t : loops_.value) t.Kill(false);
  loops_.value.clear();
  // Being inactive is what marks the key as taken. It comes before the hooks, so a second call,
  // even from within one, returns false and the key is counted once.
  gameObject().SetActive(false);
  const GameplayHooks& hooks = GameplayHooksRef();
  // Hooks may be unset, and calling an empty std::function throws.
  if (hooks.addTemporalKey) hooks.addTemporalKey();
  if (hooks.playClip) hooks.playClip(kPickupClip, 1.0f, 1.0f);
  return true;
}

void Key::OnTriggerEnter(engine::Collider& other) {
  const Player* p = PlayerOf(other);
  // Bots run through keys without taking them.
  if (p && !p->isBot) Interact();
}

void Key::VisitFields(engine::FieldVisitor& v) {
  v.Field("pickupSfx", pickupSfx);
  v.Field("keySfx", keySfx);
}

}  // namespace tiptoe
