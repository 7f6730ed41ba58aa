// The character base (Player), the hand's movement half (PlayerHand), fingers and wear.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

namespace HC::Core {

namespace {
constexpr std::array<std::string_view, 3> kStateNames = {"idle", "running", "stopped"};
constexpr std::array<std::string_view, 2> kSkinTypeNames = {"item", "wear"};
}

std::span<const std::string_view> EnumNames(MovementState) { return kStateNames; }
std::span<const std::string_view> EnumNames(ISkinType) { return kSkinTypeNames; }

// [SECTION] Player
uint32_t Player::FloorMask() {
  // The function-local static looks the layer up on the first call and keeps the result for the
  // rest of the run, so the lookup by name is not repeated for every ground check.
  static const uint32_t mask = engine::Layers::GetMask({"Floor"});
  return mask;
}

void Player::Initialize(bool /*isPlayer*/) {
  canMove = true;
  canRotate = true;
}

// std::clamp needs its lower bound to be no greater than its upper one, so maxSpeed_ must not be
// negative here.
void Player::SetSpeed(float _speed) { currentSpeed_ = std::clamp(_speed, 0.0f, maxSpeed_); }

// The state is stored before the event is raised, so listeners that read it back see the new
// value. Setting the same state twice raises the event twice; PlayerHand filters repeats before it
// calls this.
void Player::SetMovementState(MovementState state) {
  movementState_ = state;
  onStateChanged_.Raise(state);
}

// Pushes the body along the way it is facing, not along direction; direction contributes its
// length as a speed factor and the heading to turn towards. It is recorded before the early
// return, so moveDirection also changes while the character is airborne or dead.
void Player::Movement(const engine::Vec3& direction) {
  moveDirection = direction;
  if (!isGrounded() || !isActiveAndNotDead(false)) return;
  engine::Rigidbody* body = rg.Get();
  if (!body) return;
  if (canMove) {
    // A direction of (0.6, 0, 0.8) has length 1 and gives the full currentSpeed_. The body's own y
    // velocity is kept so that falling is not cancelled.
    const engine::Vec3 flat = transform().forward() * currentSpeed_ * glm::length(direction);
    body->SetVelocity({flat.x, body->velocity().y, flat.z});
  }
  // A zero direction has no heading, and normalizing it would divide by zero. The turn is limited
  // to kMaxTurnDegrees per call.
  if (canRotate && glm::dot(direction, direction) > 0) {
    body->MoveRotation(engine::math::RotateTowards(
        body->rotation(), engine::math::LookRotation(glm::normalize(direction)), kMaxTurnDegrees));
  }
}

// Runs the physics query on each call and also stores the result in _isGrounded. Without a
// groundPoint the answer is false, which makes Movement do nothing.
bool Player::isGrounded() {
  const engine::Transform* g = groundPoint.Get();
  _isGrounded = g && engine::Physics::CheckSphere(g->position(), groundCheckDistance, FloorMask());
  return _isGrounded;
}

void Player::Dead() {
  // Lets death happen once, since isDead_ fails this test from then on. A character in the stopped
  // state is turned away here too.
  if (!isActiveAndNotDead(false)) return;
  isDead_ = true;
  if (Ragdoll* r = ragdoll.Get()) r->EpicRagdoll(this, true);
  if (isBot) {
    // The delayed action holds a Ref rather than a raw pointer, because the object may already be
    // gone when the delay ends.
    engine::Ref<engine::GameObject> self(&gameObject());
    tween::DelayedCall(kBotDestroyDelay, tween::Action([self] {
                         if (engine::GameObject* go = self.Get()) engine::Destroy(go);
                       }),
                       false);
  }
  // Raised last, so handlers find isDead_ already set and the ragdoll already triggered.
  onDead.Raise();
}

// enableCamera decides only whether the follower is enabled; the target is switched to this
// character either way.
void Player::AssignPlayer(bool enableCamera) {
  user = this;
  if (tiptoe::CameraManager* cams = tiptoe::CameraManager::instance.Get()) {
    if (TransformFollower* follower = cams->userCamera.Get()) {
      follower->SetEnabled(enableCamera);
      follower->SetTarget(&transform());
    }
  }
}

// With false, this asks just about the character: not dead and not stopped. With true, a User must
// also exist and its game must be running.
bool Player::isActiveAndNotDead(bool condiderGameConditions) const {
  if (isDead_ || movementState_ == MovementState::stopped) return false;
  if (!condiderGameConditions) return true;
  const User* u = User::instance.Get();
  return u && u->gameIsRunning();
}

void Player::AddHealth(float /*hp*/) { TT_ASSERT(false, "AddHealth: not implemented"); }
void Player::SetDamage(float /*dmg*/) { TT_ASSERT(false, "SetDamage: not implemented"); }

// Scans the characters found under the active scene's roots and makes the nearest one the user,
// then points the camera at it. The strict comparison keeps the first one found when two are
// equally far away. Bots and dead characters are not filtered out.
void Player::AssignClosestPlayer(const engine::Vec3& position) {
  engine::Scene* scene = engine::SceneManager::GetActiveScene();
  TT_ASSERT(scene, "AssignClosestPlayer: no scene");
  Player* best = nullptr;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (engine::GameObject* root : scene->GetRootGameObjects()) {
    for (Player* p : root->GetComponentsInChildren<Player>()) {
      const float d = glm::length(p->transform().position() - position);
      if (d < bestDistance) {
        bestDistance = d;
        best = p;
      }
    }
  }
  TT_ASSERT(best, "AssignClosestPlayer: no character in the scene");
  user = best;
  if (tiptoe::CameraManager* cams = tiptoe::CameraManager::instance.Get()) {
    if (TransformFollower* follower = cams->userCamera.Get()) {
      follower->SetEnabled(true);
      follower->targetPosition = best->transform().position();
      follower->SetTarget(&best->transform());
      follower->ForceUpdate();
    }
  }
}

void Player::VisitFields(engine::FieldVisitor& v) {
  v.Field("rg", rg);
  v.Field("anim", anim);
  v.Field("graphic", graphic);
  v.Field("ragdoll", ragdoll);
  v.Field("groundPoint", groundPoint);
  v.Field("isBot", isBot);
  v.Field("nickname", nickname);
  v.Field("groundCheckDistance", groundCheckDistance);
  v.Field("maxSpeed", maxSpeed_);
}

}  // namespace HC::Core

namespace tiptoe {

namespace {

constexpr std::array<std::string_view, 6> kFingerNames = {
    "LeftLow", "LeftMiddle", "LeftUpper", "RightLow", "RightMiddle", "RightUpper"};

// Returns a reference to the pointer itself, so the setter and the getter below share one slot,
// which starts as null.
ISkinCatalogue*& CatalogueSlot() {
  static ISkinCatalogue* catalogue = nullptr;
  return catalogue;
}

void SetAnimBool(HC::Core::Player& p, std::string_view name, bool value) {
  if (engine::Animator* a = p.anim.Get()) a->SetBool(name, value);
}

}  // namespace

std::span<const std::string_view> EnumNames(FingerType) { return kFingerNames; }

// The pointer is stored without taking ownership, so the catalogue must outlive its use or be
// replaced with null first. Set it before a player hand is initialized, because InitPlayer
// subscribes only if one is present, and keep it in place until OnDestroy has unsubscribed.
void SetSkinCatalogue(ISkinCatalogue* catalogue) { CatalogueSlot() = catalogue; }
ISkinCatalogue* SkinCatalogue() { return CatalogueSlot(); }

void Finger::VisitFields(engine::FieldVisitor& v) {
  v.Field("fingerType", fingerType);
  v.Field("fingerCollider", fingerCollider);
  v.Field("fingerRG", fingerRG);
  v.Field("footstepSpawn", footstepSpawn);
  v.Field("fireParticles", fireParticles);
  v.Field("render", render);
  v.Field("blendshapeID", blendshapeID);
  v.Field("spawns", spawns);
}

// [SECTION] PlayerHand
engine::ParticleEffect* PlayerHand::HandFx(std::string_view key) const {
  // Keys and effects are parallel lists matched by index, and the loop stops at the shorter one.
  // The first matching key decides the result, even if its effect is gone and null is returned.
  for (size_t i = 0; i < handFxKeys.size() && i < handFxEffects.size(); ++i)
    if (handFxKeys[i] == key) return handFxEffects[i].Get();
  return nullptr;
}

Finger* PlayerHand::GetFinger(FingerType type) const {
  for (const engine::Ref<Finger>& f : fingers)
    if (Finger* finger = f.Get(); finger && finger->fingerType == type) return finger;
  return nullptr;
}

// Prepares a hand from the settings and then takes the player or bot path. The hand is left in the
// stopped state, which blocks Movement and Dead; for the player, OnGameRun later switches it to
// idle.
void PlayerHand::Initialize(bool isPlayer) {
  const Settings& settings = Settings::GetSettings();
  canMove = true;
  canRotate = true;
  // Must come before SetSpeed, which clamps to maxSpeed_ and divides by it.
  maxSpeed_ = settings.speed;
  SetSpeed(settings.speed);
  SetAnimBool(*this, "Idle", true);
  SetMovementState(MovementState::stopped);
  currentStage = GetComponentInParent<Stage>(true);
  speedFactor_ = 1;
  if (isPlayer) InitPlayer();
  else InitBot();
}

void PlayerHand::InitPlayer() {
  user = this;
  if (const auto& start = GameplayHooksRef().startSpeedLevel)
    if (const int level = start(); level > 1) SetSpeedLevelProgress(ProgressForSpeedLevel(level));
  if (ISkinCatalogue* shop = SkinCatalogue())
    shop->onItemSelected().Add(
        engine::Callback<std::shared_ptr<const ISkin>, int>::Bind(this, &PlayerHand::OnSkinSelected));
  if (CameraManager* cams = CameraManager::instance.Get())
    if (HC::Core::TransformFollower* follower = cams->userCamera.Get())
      follower->SetTarget(groundPoint.Get(),
                          HC::Core::TransformFollower::InitialUpdateType::UpdateSmoothly);
  if (HC::Core::User* u = HC::Core::User::instance.Get()) {
    u->onGameRunned.Add(engine::Callback<>::Bind(this, &PlayerHand::OnGameRun));
    u->onRevive.Add(engine::Callback<>::Bind(this, &PlayerHand::OnRevive));
  }
  onDead.Add(engine::Callback<>(this, [] {
    if (CameraManager* cams = CameraManager::instance.Get())
      if (HC::Core::TransformFollower* follower = cams->userCamera.Get())
        follower->SetTarget(nullptr,
                            HC::Core::TransformFollower::InitialUpdateType::UpdateSmoothly);
    if (HC::Core::User* u = HC::Core::User::instance.Get()) u->Fail();
  }));
}

void PlayerHand::InitBot() {
  bot = this;
  isBot = true;
  if (auto* brain = GetComponent<HC::Core::IArtificialBehavior>()) {
    AIBehaviour = brain;
    brain->InitializeAI();
  }
  std::vector<std::string> all;
  if (HC::Core::Names* names = HC::Core::Names::instance.Get()) all = names->GetAllNames();
  // The list is empty when there is no Names instance, so a fallback name is passed along with it.
  nickname = HC::Core::Names::PickBotNickname(all, kFallbackBotName);
  if (const auto& show = GameplayHooksRef().setBotProgressName) show(nickname);
  const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get();
  // Bots get random wear from stage id 2 onwards.
  if (stages && stages->currentStageID() > 1) StartRoutine(WearBot());
}

// Taps are connected here rather than in InitPlayer, so input before the game starts does not
// reach the hand.
void PlayerHand::OnGameRun() {
  SetAnimBool(*this, "Idle", false);
  if (HC::Core::UserInput* input = HC::Core::UserInput::instance.Get()) {
    input->onTap.Add(engine::Callback<>::Bind(this, &PlayerHand::OnTapStart));
    input->onTapRelease.Add(engine::Callback<>::Bind(this, &PlayerHand::OnTapEnd));
  }
  SetMovementState(MovementState::idle);
  // Dropping the subscription keeps a later start from adding the tap handlers a second time.
  if (HC::Core::User* u = HC::Core::User::instance.Get())
    u->onGameRunned.Remove(engine::Callback<>::Bind(this, &PlayerHand::OnGameRun));
}

void PlayerHand::SetSpeed(float _speed) {
  currentSpeed_ = std::clamp(_speed, 0.0f, maxSpeed_);
  if (engine::Animator* a = anim.Get()) {
    // The animation follows the requested speed relative to the maximum: with maxSpeed_ 5 and
    // _speed 2.5 the ratio is 0.5, half the base animation speed. A zero maximum gives 0 instead
    // of a division by zero.
    const float ratio = maxSpeed_ != 0 ? _speed / maxSpeed_ : 0.0f;
    a->SetFloat("speed", Settings::GetSettings().animationBaseSpeed * ratio);
  }
}

void PlayerHand::SetMovementState(MovementState state) {
  // Ignoring a repeated state keeps listeners from being called again and the hand's height tween
  // from restarting.
  if (state == movementState_) return;
  // Listeners run inside this call, before the switch below adjusts speed, animation and hand
  // height.
  Player::SetMovementState(state);
  switch (state) {
    case MovementState::idle:
      SetSpeed(maxSpeed_ * kIdleSpeedFactor);
      SetAnimBool(*this, "Walk", false);
      RaiseHand(false);
      break;
    case MovementState::running:
      SetSpeed(maxSpeed_);
      SetAnimBool(*this, "Walk", true);
      RaiseHand(true);
      break;
    // Brings the hand down but leaves the speed and the Walk flag as they were.
    case MovementState::stopped:
      RaiseHand(true);
      break;
  }
}

// Unlike the base version, this shifts the body's position along moveDirection itself instead of
// setting a velocity along its facing.
void PlayerHand::Movement(const engine::Vec3& direction) {
  moveDirection = direction;
  if (!isGrounded() || !isActiveAndNotDead(false)) return;
  const Settings& settings = Settings::GetSettings();
  // Level 1 adds nothing. With speedForEverySpeedLevel at 0.2, level 3 gives 1.4. With
  // currentSpeed_ 5, a unit direction and no slowdown, the step below is 0.5 at level 1 and 0.7 at
  // level 3.
  const float level =
      1.0f + settings.speedForEverySpeedLevel * static_cast<float>(speedMultiplierLevel - 1);
  // A distance per physics step, not per second.
  const engine::Vec3 d = moveDirection * currentSpeed_ / 10.0f * speedFactor_ * level;
  engine::Rigidbody* body = rg.Get();
  if (!body) return;
  if (canMove) body->MovePosition(body->position() + d);
  // d can be zero while moveDirection is not, for example when the speed factor is 0, and a zero
  // vector cannot be normalized.
  if (canRotate && glm::dot(moveDirection, moveDirection) > 0 && glm::dot(d, d) > 0) {
    body->MoveRotation(engine::math::RotateTowards(
        body->rotation(), engine::math::LookRotation(glm::normalize(d)), kMaxTurnDegrees));
  }
}

bool PlayerHand::isGrounded() {
  const engine::Transform* g = groundPoint.Get();
  _isGrounded = g && engine::Physics::Raycast(g->position(), -engine::math::Up(), nullptr,
                                              groundCheckDistance, FloorMask());
  return _isGrounded;
}

void PlayerHand::Slowdown(float endTime, float _speedCoeff, tween::Action onComplete) {
  // Drops a slowdown that is still pending, so its timer cannot restore full speed in the middle
  // of the new one.
  slowdownOutTween.Kill(false);
  // Multiplies the step in Movement: 0.5 halves the distance covered until the timer sets it back
  // to 1.
  speedFactor_ = _speedCoeff;
  if (engine::Animator* a = anim.Get()) a->SetInteger("movement_type", 1);
  engine::Ref<PlayerHand> self(this);
  slowdownOutTween = tween::DelayedCall(
      endTime, tween::Action(this, [self, onComplete] {
        // The hand may have been destroyed during the wait. Otherwise onComplete runs after the
        // speed factor is restored but before movement_type returns to 0.
        PlayerHand* hand = self.Get();
        if (!hand) return;
        hand->speedFactor_ = 1;
        if (onComplete) onComplete();
        if (engine::Animator* a = hand->anim.Get()) a->SetInteger("movement_type", 0);
      }),
      true);
}

// Passing true brings the graphic down to local height 0; false lifts it to kRaiseHeight. The
// previous tween is killed first so that two do not drive the same y value.
void PlayerHand::RaiseHand(bool reset) {
  raiseHandTween.Kill(false);
  engine::Transform* g = graphic.Get();
  if (!g) return;
  raiseHandTween =
      tween::LocalMoveY(*g, reset ? 0.0f : kRaiseHeight, kRaiseSeconds).SetEase(tween::Ease::InOutSine);
}

void PlayerHand::SetSpeedLevelProgress(float value) {
  // NaN is replaced first because std::clamp would let it through, as comparisons with NaN are
  // false.
  SpeedLevelProgress_ = std::clamp(std::isnan(value) ? kMinProgress : value, kMinProgress, 1.0f);
  SetMultiplierLevel();
}

float PlayerHand::ProgressForSpeedLevel(int level) {
  if (level <= 1) return kMinProgress;
  if (level == 2) return (kLevel2Threshold + kLevel3Threshold) / 2;
  return (kLevel3Threshold + 1.0f) / 2;
}

void PlayerHand::AddSpeedStack() {
  const Settings& s = Settings::GetSettings();
  // With 3 levels and 5 items per level there are 15 steps, so one item adds 1/15 and five items
  // add a third of the bar. The lower limits prevent a division by zero.
  const float steps = static_cast<float>(std::max(s.maxSpeedLevel, 1)) *
                      std::max(s.itemCountForSpeedLevelUP, 1e-6f);
  SetSpeedLevelProgress(SpeedLevelProgress_ + 1.0f / steps);
}

void PlayerHand::RemoveSpeedLevel() {
  const Settings& s = Settings::GetSettings();
  // Takes off one level's share of the bar, a third with 3 levels; the setter stops it at
  // kMinProgress.
  SetSpeedLevelProgress(SpeedLevelProgress_ - 1.0f / static_cast<float>(std::max(s.maxSpeedLevel, 1)));
}

// Derives the level and its particle effect from the progress. The comparisons are strict, so a
// value exactly on a threshold matches no branch and keeps the previous level and effect.
void PlayerHand::SetMultiplierLevel() {
  // After the finish the level is frozen, although the progress value can still change.
  if (finishReached) return;
  const float p = SpeedLevelProgress_;
  engine::ParticleEffect* fx = HandFx("speed");
  auto drive = [fx](float speed) {
    if (!fx) return;
    fx->velocityOverLifetime = true;
    fx->velocityZ = {speed, speed};
    // This can be reached on many consecutive frames, so an effect that is already playing is not
    // started again.
    if (!fx->isPlaying()) fx->Play();
  };
  if (p < kLevel2Threshold) {
    speedMultiplierLevel = 1;
    if (fx && fx->isPlaying()) fx->Stop();
  } else if (p > kLevel2Threshold && p < kLevel3Threshold) {
    speedMultiplierLevel = 2;
    drive(kLevel2FxSpeed);
  } else if (p > kLevel3Threshold) {
    speedMultiplierLevel = 3;
    drive(kLevel3FxSpeed);
  }
}

void PlayerHand::UpdateSpeedLevel(float deltaTime) {
  const HC::Core::User* u = HC::Core::User::instance.Get();
  if (!u || !u->gameIsRunning()) return;
  if (movementState_ != MovementState::running) {
    // speedLevelDecreaseTime is the time in which a progress of 1 would drain away: at 4, a frame
    // of 0.02 removes 0.005. Draining pauses while the hand is running.
    const float decrease = std::max(Settings::GetSettings().speedLevelDecreaseTime, 1e-6f);
    SetSpeedLevelProgress(SpeedLevelProgress_ - deltaTime / decrease);
  }
  // Bots lose progress as well, but the bar is fed by the player's hand alone.
  if (isBot) return;
  if (const auto& bar = GameplayHooksRef().updateSpeedLevelProgress) {
    const auto& colors = Settings::GetSettings().speedLevelProgressColors;
    // Level 1 uses the first colour. The lower limit keeps a negative number from wrapping to a
    // huge index, and a list that is too short falls back to white.
    const size_t index = static_cast<size_t>(std::max(speedMultiplierLevel - 1, 0));
    const engine::Color color = index < colors.size() ? colors[index] : engine::Color::White();
    std::string label = "X";
    label += std::to_string(speedMultiplierLevel);
    bar(SpeedLevelProgress_, label, color);
  }
}

void PlayerHand::Update() { UpdateSpeedLevel(engine::Time::DeltaTime()); }

// Measures progress along z alone, from the stage's origin to its finish: with the stage at 0 and
// the finish at 100, a hand at 25 is at 0.25.
float PlayerHand::PlayerProgress() const {
  const Stage* stage = currentStage.Get();
  if (!stage) return 0.0f;
  const float start = stage->transform().position().z;
  const engine::GameObject* finish = stage->currentFinish.Get();
  const float end = finish ? finish->transform().position().z : start;
  return engine::math::InverseLerp(start, end, transform().position().z);
}

void PlayerHand::WearSkin(std::shared_ptr<const ISkin> skin, int category) {
  if (category < 0 || category >= kWearSlots) {
    engine::Log("GAMEPLAY: WearSkin: category " + std::to_string(category) + " is not 0..2");
    return;
  }
  if (!skin) return;
  engine::Ref<engine::GameObject>& slot = currentWear[static_cast<size_t>(category)];
  if (engine::GameObject* old = slot.Get()) engine::Destroy(old);
  slot = nullptr;
  const engine::GameObject* tpl = skin->GetTemplate();
  engine::Transform* parent = graphic ? graphic.Get() : &transform();
  if (!tpl) {
    engine::Log("GAMEPLAY: WearSkin: skin \"" + skin->GetName() + "\" has no object");
    return;
  }
  engine::GameObject* wear = engine::Instantiate(*tpl, parent);
  if (!wear) return;
  wear->transform().SetLocalPosition(engine::Vec3(0.0f));
  wear->transform().SetLocalRotation(engine::math::Identity());
  slot = wear;
  if (std::shared_ptr<engine::Texture> mask = skin->GetWearAlphaMask())
    if (engine::SkinnedMeshRenderer* r = handRenderer.Get()) r->material().SetTexture("_AlphaTex", mask);
  if (Equipmentizer* eq = wear->GetComponentInChildren<Equipmentizer>(true))
    eq->Equip(handRenderer.Get());
}

void PlayerHand::RefitWear(engine::SkinnedMeshRenderer* target, engine::Transform* parent) {
  if (!target || !parent) return;
  for (const engine::Ref<engine::GameObject>& worn : currentWear) {
    engine::GameObject* wear = worn.Get();
    if (!wear) continue;
    wear->transform().SetParent(parent, false);
    wear->transform().SetLocalPosition(engine::Vec3(0.0f));
    wear->transform().SetLocalRotation(engine::math::Identity());
    if (Equipmentizer* eq = wear->GetComponentInChildren<Equipmentizer>(true)) eq->Equip(target);
  }
  engine::SkinnedMeshRenderer* hand = handRenderer.Get();
  if (hand && target != hand && hand->hasInstancedMaterials())
    if (std::shared_ptr<engine::Texture> mask = hand->material().GetTexture("_AlphaTex"))
      target->material().SetTexture("_AlphaTex", mask);
}

engine::Routine PlayerHand::WearBot() {
  co_await engine::WaitEndOfFrame();
  std::vector<int> order = {0, 1, 2};
  HC::Core::Extensions::Shuffle(order, true);
  for (int k = 0; k < engine::Random::Range(1, 3); ++k) {
    const int category = order[static_cast<size_t>(k)];
    ISkinCatalogue* shop = SkinCatalogue();
    if (!shop) co_return;
    auto slots = shop->GetCategorySkins(category, false);
    HC::Core::Extensions::Shuffle(slots, true);
    if (!slots.empty()) WearSkin(slots.front(), category);
  }
}

void PlayerHand::VisitFields(engine::FieldVisitor& v) {
  Player::VisitFields(v);
  v.Field("handRenderer", handRenderer);
  v.Field("handFxKeys", handFxKeys);
  v.Field("handFxEffects", handFxEffects);
  v.Field("fingers", fingers);
}

void PlayerHand::OnDestroy() {
  // Both tweens act on this hand or its graphic, so they are ended together with it.
  slowdownOutTween.Kill(false);
  raiseHandTween.Kill(false);
  if (ISkinCatalogue* shop = SkinCatalogue())
    shop->onItemSelected().Remove(engine::Callback<std::shared_ptr<const ISkin>, int>::Bind(
        this, &PlayerHand::OnSkinSelected));
  // Another character may have become the user since, so the shared reference is cleared only if
  // it still points here.
  if (user.Get() == this) user = nullptr;
  if (bot.Get() == this) bot = nullptr;
}

// [SECTION] Equipmentizer
void Equipmentizer::Equip(engine::SkinnedMeshRenderer* TargetMeshRenderer) {
  if (!TargetMeshRenderer) return;
  equippedTo = TargetMeshRenderer;
  std::map<std::string, engine::Transform*, std::less<>> byName;
  for (const engine::Ref<engine::Transform>& b : TargetMeshRenderer->bones)
    if (engine::Transform* t = b.Get()) byName.emplace(t->gameObject().name(), t);
  engine::SkinnedMeshRenderer* own = GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
  if (!own || own == TargetMeshRenderer) return;
  std::vector<engine::Ref<engine::Transform>> bones(own->bones.size());
  for (size_t i = 0; i < own->bones.size(); ++i) {
    const engine::Transform* old = own->bones[i].Get();
    if (!old) continue;
    if (auto it = byName.find(old->gameObject().name()); it != byName.end()) bones[i] = it->second;
  }
  own->bones = std::move(bones);
}

void Equipmentizer::VisitFields(engine::FieldVisitor& v) {
  v.Field("autoEquip", autoEquip);
  v.Field("autoTarget", autoTarget);
}

void Equipmentizer::Awake() {
  // A missing autoTarget is harmless, since Equip returns at once on null.
  if (autoEquip) Equip(autoTarget.Get());
}

}  // namespace tiptoe
