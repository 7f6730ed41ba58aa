// The hand and what moves it: the character base and the hand's walk, touch input, the camera
// rig, the bot's driver and its nickname, ragdolls, and the procedural hand model.
//
// [SECTION] Index
//   Contracts ....... MoveableStates, IMoveable, IDamagable, IArtificialBehavior, skins, perceivables
//   Input ........... UserInput
//   Camera .......... TransformFollower, CameraManager, ApplyCameraPreset
//   Ragdolls ........ Ragdoll, ProceduralRagdoll
//   Characters ...... Player, Finger, PlayerHand, Equipmentizer
//   Bots ............ AI, Names
//   Hand model ...... HandModel (procedural skinned mesh), HandPoser (procedural walk, idle, dance)
//   Wear models ..... WearModel (gloves, rings, bracelets, nails), RiderModel, RiderMotion, RideOnHand
//   Capture ......... RealtimeCapture, CaptureTool (pictures of the scene), SimplePlay
//   Voxels .......... VoxelMeshGenerator, VoxelSkinnedReader, VoxelCharacter, TestShot,
//                     VoxelBatch, VoxelShotScript, the voxel test scene
//   Set-up .......... GameplayHooks, RegisterGameplayComponents, InstallGameplay, statics
//
// These types are subsystem-1 and subsystem-2 pieces that live together here so the session core
// stays untouched: UserInput, TransformFollower, CameraManager, AI, Names and Ragdoll sit in their
// own source files of this module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/anim/anim.h"
#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/particles/particles.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/routine/routine.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "tween/tween.h"

namespace engine {
class AudioClip;
namespace ui {
class Sprite;
}
}  // namespace engine

namespace tiptoe {
class PlayerHand;
class Interactive;
}

namespace HC::Core {

class Ragdoll;

// [SECTION] Contracts
struct MoveableStates {
  enum class MovementState : int32_t { idle = 0, running = 1, stopped = 2 };
};
using MovementState = MoveableStates::MovementState;
std::span<const std::string_view> EnumNames(MovementState);

class IMoveable {
 public:
  virtual ~IMoveable() = default;
  virtual MovementState movementState() const = 0;
  virtual void SetMovementStateProperty(MovementState state) = 0;
  virtual float currentSpeed() const = 0;
  virtual void SetCurrentSpeed(float speed) = 0;
  virtual float maxSpeed() const = 0;
  virtual void SetMaxSpeed(float speed) = 0;
  virtual float speedFactor() const = 0;
  virtual void SetSpeedFactorProperty(float factor) = 0;
  virtual void SetSpeed(float speed) = 0;
  virtual void SetMovementState(MovementState state) = 0;
  virtual void Movement(const engine::Vec3& moveDirection) = 0;
  virtual bool isGrounded() = 0;
  virtual engine::Event<MovementState>& onMovementStateChanged() = 0;
};

class IDamagable {
 public:
  virtual ~IDamagable() = default;
  virtual bool isDead() const = 0;
  virtual void SetIsDead(bool dead) = 0;
  virtual float currentHealth() const = 0;
  virtual void SetCurrentHealth(float hp) = 0;
  virtual float maximumHealth() const = 0;
  virtual void SetMaximumHealth(float hp) = 0;
  virtual void Dead() = 0;
  virtual void AddHealth(float hp) = 0;
  virtual void SetDamage(float dmg) = 0;
};

// The bot's brain; the bot hand finds the component implementing it on its own object.
class IArtificialBehavior {
 public:
  virtual ~IArtificialBehavior() = default;
  virtual void InitializeAI() = 0;
};

}  // namespace HC::Core

namespace tiptoe {

using HC::Core::MovementState;

// What the bot's driver needs to know of an interactive object. The interactives implement it on
// a component of the object (or of one of its parents).
enum class InteractiveType : int32_t { Good = 0, Bad = 1 };
class IBotPerceivable {
 public:
  virtual ~IBotPerceivable() = default;
  virtual InteractiveType perceivedType() const = 0;
  // A saw or a blade: harms only a running hand, so the bot always lifts in front of it.
  virtual bool isCutTrap() const = 0;
  // Burns only a running hand; the autopilot lifts for it as for a cut trap.
  virtual bool isFireTrap() const { return false; }
};

}  // namespace tiptoe

namespace HC::Core {

enum class ISkinType : int32_t { item = 0, wear = 1 };
std::span<const std::string_view> EnumNames(ISkinType);

// A skin as every screen and the hands see it; the shop's items implement it. A skin is known by
// its name everywhere (saves, selection, analytics, skin sets).
class ISkin {
 public:
  virtual ~ISkin() = default;
  virtual ISkinType GetSkinType() const = 0;
  // Sets the owned flag and refreshes the skin's slot in the shop.
  virtual void UnlockSkin(bool unlock) = 0;
  virtual std::string GetName() const = 0;
  // The owned skin's icon, and the icon of the level bar (Shop and skin progress); never null.
  virtual std::shared_ptr<engine::ui::Sprite> GetIcon() const = 0;
  virtual std::shared_ptr<engine::ui::Sprite> GetProgressIcon() const = 0;
  // Hides the hand's skin under the wear ("_AlphaTex"); nullptr for none.
  virtual std::shared_ptr<engine::Texture> GetWearAlphaMask() const = 0;
  // A copy of the preview template far from the stage, at (10000, 10000, 10000): its first
  // child at the origin, turned to Euler (145, 90, 0) and scaled by the skin's preview scale.
  // The caller parents it; nullptr without a preview.
  virtual engine::GameObject* InstantiatePreview() const = 0;
  virtual const engine::GameObject* GetPreview() const = 0;
  // What the hand wears; nullptr when the skin has none.
  virtual const engine::GameObject* GetTemplate() const = 0;
  // Element `dataIndex` of the skin's extra data; for -1 its category index in the shop. Null
  // when there is none.
  virtual nlohmann::json GetAdditionalData(int dataIndex) const = 0;
};

}  // namespace HC::Core

namespace tiptoe {

using HC::Core::ISkin;
using HC::Core::ISkinType;

// The shop's catalogue as the hands see it; the shop implements it and installs it with
// SetSkinCatalogue. Until then the bot wears nothing and the player's hand hears no selection.
class ISkinCatalogue {
 public:
  virtual ~ISkinCatalogue() = default;
  // The skins of the slots of a category (0, 1, 2); inactiveSlots false leaves hidden slots out.
  virtual std::vector<std::shared_ptr<const ISkin>> GetCategorySkins(int category,
                                                                     bool inactiveSlots) = 0;
  // Raised with (skin, category) when the player selects a skin.
  virtual engine::Event<std::shared_ptr<const ISkin>, int>& onItemSelected() = 0;
};
void SetSkinCatalogue(ISkinCatalogue* catalogue);
ISkinCatalogue* SkinCatalogue();

}  // namespace tiptoe

namespace HC::Core {

// [SECTION] Input
// The single pointer of the input backend (mouse, first finger and Space merged) turned into
// gameplay events. A mode is evaluated only while its event has subscribers, and nothing while
// the session is not running.
class UserInput : public engine::ComponentT<UserInput> {
 public:
  inline static engine::Ref<UserInput> instance;
  // Whether UI is under a screen point. Empty: the UI toolkit's query when it is linked, else
  // "not over UI". Tests replace it.
  inline static std::function<bool(engine::Vec2 screenPoint)> pointerOverUi;

  bool doubleFirstActivate = false;
  bool HideTutorialOnClick = false;
  float TapAutoTargetRadius = 0;
  float joystickDamping = 0;
  float joystickSens = 100;
  float HoverTouchMaximumMagnitude = 100;
  uint32_t inputLayerMask = 0;

  engine::Event<engine::Vec3> onTapPosition;
  engine::Event<> onTap;
  engine::Event<> onTapHold;
  engine::Event<> onTapRelease;
  engine::Event<bool> onSwipe;
  engine::Event<bool, engine::Vec2> onJoystick;
  engine::Event<bool, engine::Vec2> onHoverTouch;

  bool activateInput = false;
  engine::Vec2 swipeLastInputPosition{0.0f};
  double touchTime = 0;
  engine::Vec2 joystickLastInputPosition{0.0f};
  engine::Vec3 joystickDamped{0.0f};
  engine::Vec3 joystickRef{0.0f};
  engine::Vec2 hoverLastInputPosition{0.0f};

  static constexpr float kSwipePixels = 200.0f;
  static constexpr double kSwipeSeconds = 1.0;

  // Drag distances in reference pixels: one inch is 400 on every screen.
  static float DPICoeff();
  void ClearAllEvents();
  void ProcessInput();

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void Update() override { ProcessInput(); }
  void OnDestroy() override;

 private:
  static bool PointerOverUi();
};

// [SECTION] Camera
// Follows a target in position and rotation with critically damped smoothing, offsets, per-axis
// locks, a shake and scripted blends. Follows in LateUpdate.
class TransformFollower : public engine::ComponentT<TransformFollower> {
 public:
  enum class PositionMode : int32_t { worldMode = 0, localMode = 1, manualMode = 2, None = 3 };
  enum class RotationMode : int32_t { inheritMode = 0, manualMode = 1, lookAtMode = 2, None = 3 };
  enum AxisLock : int32_t { AxisNone = 0, X = 1, Y = 2, Z = 4 };
  enum class AnimateType : int32_t { PositionAndRotation = 0, Position = 1, Rotation = 2 };
  enum class InitialUpdateType : int32_t { UpdateInstantly = 0, UpdateSmoothly = 1 };

  PositionMode positionMode = PositionMode::worldMode;
  RotationMode rotationMode = RotationMode::inheritMode;
  int positionLock = AxisNone;  // AxisLock flags
  int rotationLock = AxisNone;
  engine::Vec3 positionOffset{0.0f};
  engine::Vec3 eulerOffset{0.0f};
  engine::Vec3 targetPosition{0.0f};
  engine::Vec3 targetEulerRotation{0.0f};
  float positionSmoothDamp = 0.1f;
  float rotationSmoothDamp = 0.1f;
  engine::Ref<engine::Transform> target;
  engine::Vec3 vel{0.0f};
  engine::Vec3 shakeVector{0.0f};
  tween::Tween continiousAnimate;
  float refEulerX = 0, refEulerY = 0, refEulerZ = 0;
  tween::Tween shakeTween;

  void SetTarget(engine::Transform* _target, InitialUpdateType updateType);
  void SetTarget(engine::Transform* _target) { target = _target; }
  void ChangePositionMode(PositionMode mode);
  void ChangeRotationMode(RotationMode mode);
  void ForceUpdate();
  void ForceUpdateAnimated(float time, tween::Ease ease, AnimateType animateType,
                           tween::Action onComplete = {}, int _positionLock = AxisNone,
                           int _rotationLock = AxisNone);
  void ContiniousAnimate(float time, tween::Ease ease, AnimateType animateType,
                         tween::Action onComplete = {}, bool ignoreTimeScale = false,
                         int _positionLock = AxisNone, int _rotationLock = AxisNone);
  void ChangeOffset(float offsetZ) { positionOffset.z = offsetZ; }
  void Shake(float strength);

  // One frame of following; LateUpdate calls it with the frame time.
  void Follow(float deltaTime);

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  std::optional<engine::Vec3> PositionGoal() const;
  std::optional<engine::Vec3> RotationGoal(const engine::Vec3& from) const;
  engine::Vec3 animPositionGoal_{0.0f};
  engine::Vec3 animEulerGoal_{0.0f};
};
std::span<const std::string_view> EnumNames(TransformFollower::PositionMode);
std::span<const std::string_view> EnumNames(TransformFollower::RotationMode);

}  // namespace HC::Core

namespace tiptoe {

// Puts the follower where `preset` (one of Settings::presets) says, at once.
void ApplyCameraPreset(HC::Core::TransformFollower& follower, const CameraPreset& preset);

class CameraManager : public engine::ComponentT<CameraManager> {
 public:
  inline static engine::Ref<CameraManager> instance;
  engine::Ref<HC::Core::TransformFollower> userCamera;
  engine::Ref<engine::Camera> uiCamera;
  engine::Ref<engine::Camera> mainCamera;

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void OnDestroy() override;
};

}  // namespace tiptoe

namespace HC::Core {

class Player;

// [SECTION] Ragdolls
class Ragdoll : public engine::ComponentT<Ragdoll> {
 public:
  static constexpr float kEpicForce = 10.0f;
  static constexpr float kEpicRadius = 10.0f;
  static constexpr float kEpicUpwards = 1.0f;

  bool ragdollEnabled = false;
  engine::Ref<engine::SkinnedMeshRenderer> graphicRender;
  engine::Ref<engine::GameObject> character;
  engine::Ref<engine::GameObject> ragdoll;
  engine::Ref<engine::Transform> originalHip;
  engine::Ref<engine::Rigidbody> ragdollHip;
  std::vector<engine::Ref<engine::Transform>> hands;
  std::vector<engine::Ref<engine::Transform>> originalBones;
  std::vector<engine::Ref<engine::Transform>> ragdollBones;

  void EpicRagdoll(Player* player, bool epic,
                   std::optional<engine::Vec3> additionalForce = std::nullopt);
  void EnableRagdoll(Player* player);
  void DisableRagdoll(Player* player);
  void ColorMesh(const engine::Color& color);
  void ColorPlayer(const engine::Color& color);
  // The ragdoll's own skinned mesh, or nullptr.
  engine::SkinnedMeshRenderer* ragdollRenderer() const;

  void VisitFields(engine::FieldVisitor& v) override;
};

class ProceduralRagdoll : public engine::ComponentT<ProceduralRagdoll> {
 public:
  struct BodyPart {
    engine::Ref<engine::Rigidbody> rg;
    float force = 0;
  };
  static constexpr float kResetBalanceSeconds = 3.0f;

  engine::Ref<Player> characterLogic;
  engine::Ref<engine::GameObject> character;
  engine::Ref<engine::GameObject> ragdoll;
  engine::Ref<engine::Transform> originalHip;
  engine::Ref<engine::Transform> ragdollHip;
  std::vector<BodyPart> partsForBalance;  // set up by code: templates have no record lists
  std::vector<BodyPart> legs;
  engine::Ref<engine::Rigidbody> hip;
  float breakBalanceMagnitude = 5;
  bool balance = true;
  float resetBalanceTime = 0;
  engine::Ref<engine::Rigidbody> testHit;
  float force = 15;

  void EnableRagdoll();
  void DisableRagdoll();
  void DebugHit();
  // One physics step of balance; FixedUpdate calls it with the fixed step.
  void Balance(float step);

  void VisitFields(engine::FieldVisitor& v) override;
  void FixedUpdate() override;
};

// [SECTION] Characters
class Player : public engine::ComponentT<Player>, public IMoveable, public IDamagable {
 public:
  inline static engine::Ref<Player> user;
  static constexpr float kMaxTurnDegrees = 10.0f;
  static constexpr float kBotDestroyDelay = 10.0f;

  engine::Ref<engine::Rigidbody> rg;
  engine::Ref<engine::Animator> anim;
  engine::Ref<engine::Transform> graphic;
  engine::Ref<Ragdoll> ragdoll;
  engine::Ref<IArtificialBehavior> AIBehaviour;
  engine::Ref<engine::Transform> groundPoint;
  bool isBot = false;
  std::string nickname;
  float groundCheckDistance = 1;
  bool canMove = false;
  bool canRotate = false;
  engine::Vec3 moveDirection{0.0f};
  bool _isGrounded = false;
  engine::Event<> onDead;

  // IMoveable / IDamagable properties: plain reads and writes.
  MovementState movementState() const override { return movementState_; }
  void SetMovementStateProperty(MovementState s) override { movementState_ = s; }
  float currentSpeed() const override { return currentSpeed_; }
  void SetCurrentSpeed(float s) override { currentSpeed_ = s; }
  float maxSpeed() const override { return maxSpeed_; }
  void SetMaxSpeed(float s) override { maxSpeed_ = s; }
  float speedFactor() const override { return speedFactor_; }
  void SetSpeedFactorProperty(float f) override { speedFactor_ = f; }
  engine::Event<MovementState>& onMovementStateChanged() override { return onStateChanged_; }
  bool isDead() const override { return isDead_; }
  void SetIsDead(bool dead) override { isDead_ = dead; }
  float currentHealth() const override { return currentHealth_; }
  void SetCurrentHealth(float hp) override { currentHealth_ = hp; }
  float maximumHealth() const override { return maximumHealth_; }
  void SetMaximumHealth(float hp) override { maximumHealth_ = hp; }

  virtual void Initialize(bool isPlayer);
  void SetSpeed(float _speed) override;
  void SetMovementState(MovementState state) override;
  void Movement(const engine::Vec3& direction) override;
  bool isGrounded() override;
  void Dead() override;
  virtual void AssignPlayer(bool enableCamera);
  virtual bool isActiveAndNotDead(bool condiderGameConditions) const;
  // Health is not part of the game: both are programmer mistakes ("not implemented").
  void AddHealth(float hp) override;
  void SetDamage(float dmg) override;
  virtual float PlayerProgress() const { return 100.0f; }
  static void AssignClosestPlayer(const engine::Vec3& position);

  void VisitFields(engine::FieldVisitor& v) override;

 protected:
  static uint32_t FloorMask();
  MovementState movementState_ = MovementState::stopped;
  float currentSpeed_ = 0;
  float maxSpeed_ = 1.3f;
  float speedFactor_ = 1;
  bool isDead_ = false;
  float currentHealth_ = 100;
  float maximumHealth_ = 100;
  engine::Event<MovementState> onStateChanged_;
};

}  // namespace HC::Core

namespace tiptoe {

enum class FingerType : int32_t {
  LeftLow = 0,
  LeftMiddle = 1,
  LeftUpper = 2,
  RightLow = 3,
  RightMiddle = 4,
  RightUpper = 5
};
std::span<const std::string_view> EnumNames(FingerType);

// One finger of the hand, on the finger's object of the hand template. Templates cannot hold
// record lists, so the finger record is a component and its item spawns are two parallel lists.
class Finger : public engine::ComponentT<Finger> {
 public:
  FingerType fingerType = FingerType::LeftLow;
  engine::Ref<engine::Collider> fingerCollider;
  engine::Ref<engine::Rigidbody> fingerRG;  // the separate, initially inactive copy
  engine::Ref<engine::Transform> footstepSpawn;
  engine::Ref<engine::ParticleEffect> fireParticles;
  engine::Ref<engine::Renderer> render;
  int blendshapeID = -1;
  bool cutted = false;
  std::vector<engine::Ref<engine::Transform>> spawns;
  std::vector<engine::Ref<engine::GameObject>> spawnedObjects;  // parallel to spawns
  // Where the separate copy sat on the hand before the cut took it off; a revive puts it back.
  engine::Ref<engine::Transform> cutHome;
  engine::Vec3 cutHomePosition{0.0f};
  engine::Quat cutHomeRotation{1, 0, 0, 0};

  bool isCutable() const {
    return fingerType == FingerType::LeftLow || fingerType == FingerType::RightLow;
  }

  // Spawn i is spawns[i] with spawnedObjects[i]. An occupied spawn is left as it is; the item
  // grows in and shrinks away `destroyTime` seconds of real time later.
  static constexpr float kItemScaleSeconds = 0.35f;
  void FillSpawn(size_t index, engine::GameObject* go, float destroyTime);
  void RemoveFromSpawn(size_t index);
  // The spawn holding `item`, or -1; the spawn list may be reshuffled while an item lives.
  int SpawnIndexOf(const engine::GameObject* item) const;
  engine::GameObject* SpawnedObject(size_t index) const;

  void VisitFields(engine::FieldVisitor& v) override;
};

class PlayerHand : public engine::ComponentT<PlayerHand, HC::Core::Player> {
 public:
  using FingerType = tiptoe::FingerType;
  inline static engine::Ref<PlayerHand> bot;

  static constexpr float kIdleSpeedFactor = 0.75f;
  static constexpr float kRaiseHeight = 1.3f;
  static constexpr float kRaiseSeconds = 0.2f;
  static constexpr float kLevel2Threshold = 0.45f;
  static constexpr float kLevel3Threshold = 0.8f;
  static constexpr float kLevel2FxSpeed = 35.0f;
  static constexpr float kLevel3FxSpeed = 55.0f;
  static constexpr float kMinProgress = 0.01f;
  static constexpr int kWearSlots = 3;
  static constexpr const char* kFallbackBotName = "Tiko";

  engine::Ref<engine::SkinnedMeshRenderer> handRenderer;
  // handFx as two parallel lists: key i names effect i.
  std::vector<std::string> handFxKeys;
  std::vector<engine::Ref<engine::ParticleEffect>> handFxEffects;
  std::vector<engine::Ref<Finger>> fingers;
  engine::Ref<Stage> currentStage;
  bool finishReached = false;
  int speedMultiplierLevel = 1;
  std::array<engine::Ref<engine::GameObject>, kWearSlots> currentWear;
  tween::Tween slowdownOutTween;
  tween::Tween raiseHandTween;
  // The finger half: footprints and what the stage did to the fingers.
  engine::RoutineHandle footstepsRoutine;
  bool changeFootstepSide = false;

  static constexpr int kCactusSpikes = 6;
  static constexpr float kSpikeLifetimeBase = 4.0f;
  static constexpr float kFootstepRadius = 0.15f;
  static constexpr float kFootstepSeconds = 0.25f;
  static constexpr float kFootstepLift = 0.01f;
  static constexpr float kCutDecalSize = 1.0f;
  static constexpr float kHandDecalDepth = 0.5f;
  static constexpr float kDeathForwardPush = 8.0f;
  static constexpr float kFinishCrossFade = 0.35f;
  static constexpr float kFinishCameraSeconds = 1.5f;
  static constexpr float kFinishTurnDegrees = -45.0f;
  static constexpr float kFinishTurnSeconds = 1.0f;
  // The revive restores the hand when the fade has nearly covered the screen (it pauses then).
  static constexpr float kReviveRestoreDelay = 0.35f;
  static constexpr float kReviveStepBack = 0.25f;
  static constexpr float kReviveMaxStepBack = 12.0f;

  float speedLevelProgress() const { return SpeedLevelProgress_; }
  void SetSpeedLevelProgress(float value);
  // A progress well inside speed level `level`'s band (1..3).
  static float ProgressForSpeedLevel(int level);
  engine::ParticleEffect* HandFx(std::string_view key) const;
  Finger* GetFinger(FingerType type) const;

  void Initialize(bool isPlayer) override;
  void InitPlayer();
  void InitBot();
  void OnGameRun();
  void SetSpeed(float _speed) override;
  void SetSpeedFactor(float factor) { speedFactor_ = factor; }
  void SetMovementState(MovementState state) override;
  void Movement(const engine::Vec3& direction) override;
  bool isGrounded() override;
  void Slowdown(float endTime, float _speedCoeff, tween::Action onComplete = {});
  void RaiseHand(bool reset);
  void AddSpeedStack();
  void RemoveSpeedLevel();
  void SetMultiplierLevel();
  float PlayerProgress() const override;
  void WearSkin(std::shared_ptr<const ISkin> skin, int category);
  // Moves the worn skins under `parent` and fits them onto `target` (the ragdoll at death, the
  // hand again on a revive), handing the hand's alpha mask on to it.
  void RefitWear(engine::SkinnedMeshRenderer* target, engine::Transform* parent);
  engine::Routine WearBot();
  // The per-frame speed-level decay and bar update; Update calls it with the frame time.
  void UpdateSpeedLevel(float deltaTime);

  // Fingers, damage and death.
  void CutFinger(FingerType fingerType);
  void CutFingers();
  void FireFinger(FingerType finger);
  void StopFire(FingerType finger);
  void FireFingers();
  void StopFireOnFingers();
  void CreateDecalOnFinger(FingerType finger, const engine::Color& decalColor, float decalSize);
  void CreateDecal(const engine::Vec3& position, const engine::Color& color, float size);
  void UseInteractive(const Interactive& interactive);
  void Smiles(std::string_view key);
  void CreateItemsOnFinger(const engine::GameObject& item, int itemsCount, FingerType fingerType);
  void CreateFootsteps();
  engine::Routine Footsteps();
  void Dead() override;
  void CopyDecalsToRagdoll();
  void MoveSpikesToRagdoll();
  // After a paid revive: out of the ragdoll, alive, whole and lifted, back on the track where it
  // died but stepped back clear of the trap there, with the camera on it again. The player's hand
  // does this on the session's onRevive, once the revive fade has covered the screen.
  void Revive();
  // Where a revive puts a hand that died at `position`: stepped back along the track until no
  // cut or fire trap of its stage reaches it, never behind the stage's start.
  engine::Vec3 RevivePoint(const engine::Vec3& position) const;
  // The arrival at the finish; Finish::Interact calls it.
  void ReachFinish();

  void VisitFields(engine::FieldVisitor& v) override;
  void FixedUpdate() override { Movement(engine::math::Forward()); }
  void Update() override;
  void OnDestroy() override;

 private:
  void OnTapStart() { SetMovementState(MovementState::running); }
  void OnTapEnd() { SetMovementState(MovementState::idle); }
  void OnSkinSelected(std::shared_ptr<const ISkin> skin, int category) {
    WearSkin(std::move(skin), category);
  }
  void OnRevive();
  float SpeedLevelProgress_ = kMinProgress;
  engine::Vec3 deathPosition_{0.0f};
  engine::Quat deathRotation_{1, 0, 0, 0};
};

// On every wearable: rebinds the wear's skinned mesh to the bones of the hand it is put on.
class Equipmentizer : public engine::ComponentT<Equipmentizer> {
 public:
  bool autoEquip = false;
  engine::Ref<engine::SkinnedMeshRenderer> autoTarget;
  // Run time: the renderer the last Equip fitted the wear onto (a rider follows its bones).
  engine::Ref<engine::SkinnedMeshRenderer> equippedTo;
  void Equip(engine::SkinnedMeshRenderer* TargetMeshRenderer);
  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
};

// [SECTION] Bots
class AI : public engine::ComponentT<AI>, public HC::Core::IArtificialBehavior {
 public:
  static constexpr float kCastLift = 2.0f;
  static constexpr float kCastRadius = 2.0f;
  static constexpr float kCastDistance = 2.0f;

  engine::Ref<PlayerHand> host;
  float avoidChance = 10;
  engine::Ref<engine::Object> interactiveTarget;
  bool AIRunned = false;
  bool obstacleFounded = false;

  void InitializeAI() override;
  // Obstacle detection of one physics step.
  void DetectObstacle();
  // What a hit collider tells the bot: the perceivable among its parents, or nullptr.
  static IBotPerceivable* PerceivableOf(engine::Collider& collider, engine::Object** owner);
  // Reacts to an interactive in front of the bot (once per interactive).
  void SeeInteractive(engine::Object& owner, const IBotPerceivable& interactive);

  void VisitFields(engine::FieldVisitor& v) override;
  void FixedUpdate() override { DetectObstacle(); }
  void Update() override;

 private:
  void OnGameRunned();
};

}  // namespace tiptoe

namespace HC::Core {

// The names database: four text assets, one entry per line.
class Names : public engine::ComponentT<Names> {
 public:
  inline static engine::Ref<Names> instance;
  std::string femaleNamesAsset = "Names/FemaleNames";
  std::string maleNamesAsset = "Names/MaleNames";
  std::string lastNamesAsset = "Names/LastNames";
  std::string hobbies = "Names/Hobbies";
  std::vector<std::string> countries;  // flag sprite names

  std::vector<std::string> femaleNames, maleNames, lastNames, hobbiesStrings;

  // Splits at every line feed, in file order; empty lines and carriage returns stay. The empty
  // piece after a final line feed is not an entry.
  static std::vector<std::string> SplitLines(std::string_view text);
  void Load();
  std::vector<std::string> GetAllNames() const;
  // Draw without replacement; "" (logged) from an empty list.
  std::string GetFemaleName();
  std::string GetMaleName();
  std::string GetLastName();
  std::string GetHobby() const;
  std::string GetCountries() const;
  void RemoveOversize();
  // A name of fewer than 5 characters, shuffled from all names; blank entries never qualify.
  // `fallback` when there is none.
  static std::string PickBotNickname(const std::vector<std::string>& names,
                                     std::string_view fallback);

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void OnDestroy() override;
};

}  // namespace HC::Core

namespace tiptoe {

// [SECTION] Hand model
// Builds the hand's skinned mesh at load from the skeleton under `rootBone`: a rounded palm on
// the bone "Palm" and a tapered capsule per finger segment (bone to its child, or to the
// segment's "_End" point). Sub-mesh 0 is the skin (cut out by alpha, so a worn glove's mask in
// "_AlphaTex" takes it away under the glove), 1 the nails. A blend shape per walking finger
// ("Hide_LeftLow", "Hide_RightLow") folds that finger into its knuckle. On the hand's own model it
// also shapes the separate copy of each walking finger (Finger::render) from the hand's parts of
// that finger, texture layout included: the hand's decal map, handed on at death, then shows on
// the fallen finger the marks that were painted on it.
class HandModel : public engine::ComponentT<HandModel> {
 public:
  engine::Color skinColor{0.98f, 0.78f, 0.64f, 1};
  engine::Color nailColor{1.0f, 0.90f, 0.88f, 1};
  float fingerRadius = 0.16f;
  engine::Vec3 palmSize{1.3f, 0.45f, 1.1f};

  static std::shared_ptr<engine::Mesh> BuildMesh(engine::SkinnedMeshRenderer& renderer,
                                                 float fingerRadius,
                                                 const engine::Vec3& palmSize);
  // The triangles of `hand`'s mesh skinned to `bone` or the bones under it, where its bones put
  // them now (blend shapes aside), in the local space of `target`; UVs and sub-meshes as the
  // hand's. nullptr when there are none.
  static std::shared_ptr<engine::Mesh> BuildPartMesh(const engine::SkinnedMeshRenderer& hand,
                                                     const engine::Transform& bone,
                                                     const engine::Transform& target);
  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;

 private:
  void ShapeSeparateFingers(engine::SkinnedMeshRenderer& renderer);
};

// Poses the hand's bones from its animator each frame: the walk (the walking fingers step in
// turn at the cadence of "speed"), the idle pose and the dance.
class HandPoser : public engine::ComponentT<HandPoser> {
 public:
  engine::Ref<engine::Animator> animator;
  engine::Ref<engine::Transform> palm;
  float stepSwingDegrees = 32;
  float stepLift = 0.35f;

  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;
  void LateUpdate() override;

 private:
  struct Rest {
    engine::Ref<engine::Transform> bone;
    engine::Vec3 position{0.0f};
    engine::Quat rotation{1, 0, 0, 0};
    int posed = -1;  // which of the bones a pose moves, by name; -1: none
  };
  std::vector<Rest> rest_;
};

// [SECTION] Wear models
// The skins' own models (game/gameplay/wear_models.cpp), built in code at load like the hand:
//   WearModel .... a skinned wear on a hand skeleton the template carries: glove, rings,
//                  bracelet, painted nails; the template's Equipmentizer puts it on a hand
//   RiderModel ... an object that rides on the hand or is carried (hats, a duck, a balloon...)
//   RideOnHand ... on a rider's root: follows one bone of the hand it is equipped onto
//
// A wear template: root (Equipmentizer, autoEquip false) > "Model" (SkinnedMeshRenderer whose
// bones are the template's own skeleton, named like the hand's; WearModel) > "Palm" > fingers.
// An item template: root (Equipmentizer, RideOnHand) > "Model" (turned to Euler (145, 90, 0),
// the shop's preview turn) > "Shape" (turned back; RiderModel, MeshFilter, MeshRenderer).
namespace skinned_parts {
struct Part;
}

enum class WearPattern : int32_t {
  Plain, Stripes, Spots, Checks, Diamonds, Flames, Pixels, Zigzag, Hearts, Stars, Camo,
  Rainbow, Leopard
};
std::span<const std::string_view> EnumNames(WearPattern);
enum class BraceletKind : int32_t { None, Band, Beads, Spikes, Watch };
std::span<const std::string_view> EnumNames(BraceletKind);

// Sub-meshes: 0 the glove's fabric (the pattern texture), 1 metal, 2 gloss (gems, beads,
// nails), 3 trim (cuff, strap); colours are vertex colours under white materials, so one
// wear's pieces differ in colour without more materials. A glove lays out its UVs apart and
// declares "_DecalColorMap", so the hand's marks can be painted on it too. Every wear carries
// the hand's fold shapes ("Hide_LeftLow", "Hide_RightLow") and follows the weights of the
// renderer it was equipped onto, so a cut finger folds away under its glove or ring as well.
class WearModel : public engine::ComponentT<WearModel> {
 public:
  // The hand the wear is shaped for (HandModel's fields of the shipped hand).
  float fingerRadius = 0.16f;
  engine::Vec3 palmSize{1.3f, 0.45f, 1.1f};

  // The glove: the hand's parts inflated by `inflate`, a cuff at the wrist end of the palm.
  bool glove = false;
  WearPattern pattern = WearPattern::Plain;
  engine::Color color{1, 1, 1, 1};
  engine::Color patternColor{0.1f, 0.1f, 0.1f, 1};
  engine::Color patternColor2{1, 0.8f, 0.2f, 1};
  engine::Color cuffColor{0.2f, 0.2f, 0.2f, 1};
  float patternSize = 0.3f;  // metres per repeat of the pattern
  float inflate = 0.035f;
  float smoothness = 0.3f;

  // Rings, one per entry: the segment bone and how far along it (0 knuckle, 1 tip).
  std::vector<std::string> ringBones;
  std::vector<float> ringAt;
  engine::Color metalColor{1.0f, 0.8f, 0.3f, 1};
  engine::Color gemColor{0.9f, 0.1f, 0.2f, 0};  // alpha 0: no gems

  BraceletKind bracelet = BraceletKind::None;
  engine::Color braceletColor{0.15f, 0.12f, 0.1f, 1};
  // Beads take these in turn; spikes and the watch's face the first.
  std::vector<engine::Color> beadColors;

  // Painted nails over the hand's own, one colour per finger in turn; empty: none.
  std::vector<engine::Color> nailColors;

  static constexpr int kTextureSize = 256;

  // One part of the glove's fabric: a run of vertices that has its own rectangle of texture
  // space; `wraps` when the part closes around along u (a finger), so the pattern must too.
  struct FabricPart {
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    bool wraps = false;
  };
  struct Built {
    std::shared_ptr<engine::Mesh> mesh;
    std::vector<FabricPart> fabric;
  };
  // The wear's mesh, skinned to `renderer`'s bones (the template's skeleton, posed at rest).
  Built BuildMesh(const engine::SkinnedMeshRenderer& renderer) const;
  // The same from a skeleton read before; jewels sit `overGlove` further out (on a glove).
  Built BuildMesh(const std::vector<skinned_parts::Part>& skeleton, float overGlove) const;
  // How far a glove worn on the same hand stands off the skin (its inflate), or 0: jewels are
  // refitted over it.
  float GloveUnder() const;
  // The glove's pattern in the built mesh's laid-out texture space; nullptr without a glove.
  std::shared_ptr<engine::Texture2D> BuildPatternTexture(const Built& built) const;
  // The pattern at a point of one part, `at` metres from the part's corner of texture space on
  // a part `size` metres large; `part` varies the pattern's random draws between parts.
  engine::Color PatternAt(engine::Vec2 at, engine::Vec2 size, bool wraps, int part) const;
  std::vector<std::shared_ptr<engine::Material>> MakeMaterials(
      std::shared_ptr<engine::Texture2D> fabric) const;

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void LateUpdate() override;

 private:
  // Puts on the mesh built for `overGlove` (built now, or kept from before).
  void Fit(float overGlove);
  engine::Ref<engine::SkinnedMeshRenderer> mirrored_;
  std::vector<int> mirrorIndex_;  // this mesh's shape i follows the target's shape mirrorIndex_[i]
  std::shared_ptr<const std::vector<skinned_parts::Part>> rest_;  // the skeleton at load
  float fittedOver_ = -1;
};

// Built wears are kept for the process (a glove's fabric takes milliseconds to draw); this
// forgets them (ResetGameplayStatics does).
void ClearWearModelCache();

enum class RiderShape : int32_t {
  None, Crown, TopHat, PropellerCap, PartyHat, Viking, Duck, Balloon, Flag, Daisy, Halo, Ufo
};
std::span<const std::string_view> EnumNames(RiderShape);

// Builds a rider's mesh when it awakes, centred on its object (the shop previews it turning
// about that point), and the moving parts as children (a propeller, a balloon on its string)
// that spin and sway. A mesh already set is kept, so a copy of a built rider is not built again.
// Sub-meshes as ToyModel's: body, accent, detail, and white showing vertex tints.
class RiderModel : public engine::ComponentT<RiderModel> {
 public:
  RiderShape shape = RiderShape::Crown;
  engine::Color color{1, 0.8f, 0.2f, 1};
  engine::Color accentColor{0.9f, 0.15f, 0.2f, 1};
  engine::Color detailColor{0.15f, 0.15f, 0.18f, 1};
  float smoothness = 0.5f;
  float glow = 0;  // the accent glows by this much (a halo)
  // Where the rider rests on what carries it, in this object's space (the bottom of its base).
  engine::Vec3 base{0.0f};

  struct Built {
    std::shared_ptr<engine::Mesh> mesh;
    // The moving parts: meshes in this object's space, turning about their own point.
    struct Moving {
      std::string name;
      std::shared_ptr<engine::Mesh> mesh;
      engine::Vec3 pivot{0.0f};
      engine::Vec3 spin{0.0f};          // degrees per second about the pivot
      engine::Vec3 swayDegrees{0.0f};   // back and forth about the pivot
      float swaySeconds = 2.0f;
    };
    std::vector<Moving> moving;
    engine::Vec3 base{0.0f};
  };
  // Everything of `shape`, centred on the origin.
  static Built Build(RiderShape shape);
  std::vector<std::shared_ptr<engine::Material>> MakeMaterials() const;

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
};

// Turns a rider's moving part (made by RiderModel).
class RiderMotion : public engine::ComponentT<RiderMotion> {
 public:
  engine::Vec3 spin{0.0f};
  engine::Vec3 swayDegrees{0.0f};
  float swaySeconds = 2.0f;
  engine::Quat rest{1, 0, 0, 0};
  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;
  void Update() override;

 private:
  float angle_ = 0;
};

// Keeps a rider on one bone of the hand its Equipmentizer was equipped onto: the base of its
// RiderModel at `offset` in the bone's space, turned by `rotation` (Euler degrees) from the
// bone. Not equipped (a preview in the shop), it stays where it was put.
class RideOnHand : public engine::ComponentT<RideOnHand> {
 public:
  std::string bone = "Palm";
  engine::Vec3 offset{0, 0.24f, 0};
  engine::Vec3 rotation{0.0f};

  // The bone it rides on now, or nullptr.
  engine::Transform* Carrier();
  // Puts the rider on its bone now (LateUpdate does this every frame).
  void Follow();
  void VisitFields(engine::FieldVisitor& v) override;
  void LateUpdate() override { Follow(); }

 private:
  engine::Ref<engine::SkinnedMeshRenderer> target_;
  engine::Ref<engine::Transform> carrier_;
};

// [SECTION] Capture
// Scene helpers that the scene wiring places (game/gameplay/capture.cpp).
//   RealtimeCapture ... captureCamera (Camera; its object is kept inactive between captures)
//   CaptureTool ....... the fields of a recording tool, which nothing reads
//   SimplePlay ........ clip (a state of the object's Animator), sound (an audio resource name),
//                       effect (GameObject, inactive until played)

// Renders the scene from a pose into a readable texture (an icon of a model). The camera draws
// outside the frame and is inactive again before the call returns, so the level's own picture
// never shows it; what it sees is up to its culling mask and clear flags (a transparent clear
// colour gives a transparent background).
class RealtimeCapture : public engine::ComponentT<RealtimeCapture> {
 public:
  inline static engine::Ref<RealtimeCapture> instance;  // the last one created
  static constexpr int kMaxSize = 4096;
  engine::Ref<engine::Camera> captureCamera;

  // A width x height picture from the camera placed at the pose (world space). Sizes outside
  // 1..kMaxSize are clamped (logged); without a camera or a renderer the picture is transparent
  // (logged). The camera's own target is restored afterwards.
  std::shared_ptr<engine::Texture2D> CaptureTexture(const engine::Vec3& cameraPosition,
                                                    const engine::Quat& cameraRotation,
                                                    int height, int width);
  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void OnDestroy() override;

 private:
  void SetCameraLive(bool live);
};

class CaptureTool : public engine::ComponentT<CaptureTool> {
 public:
  // A readable copy (no mipmaps) of what was last drawn into `rTex`, of its size; transparent
  // when nothing was, or when there is no renderer.
  static std::shared_ptr<engine::Texture2D> RenderTextureToTexture2D(
      const engine::RenderTexture& rTex);

  // A recording tool's settings; no operation reads them.
  engine::Ref<engine::Animator> targetModel;
  std::shared_ptr<engine::RenderTexture> renderTexture;
  int fps = 30;
  std::vector<std::string> animations;
  bool isCapturing = false;
  bool isCapturingPostProccessRunning = false;
  engine::Ref<engine::Animator> graph;
  std::string savePath;
  engine::RoutineHandle routine;

  void VisitFields(engine::FieldVisitor& v) override;
};

// Plays a clip, a sound and an effect once, kPlayDelay seconds (scaled time) after it starts.
class SimplePlay : public engine::ComponentT<SimplePlay> {
 public:
  static constexpr float kPlayDelay = 0.3f;
  std::string clip;
  std::string sound;
  engine::Ref<engine::GameObject> effect;
  // The animator the clip was played on; null until then.
  engine::Ref<engine::Animator> graph;

  // The clip on the object's animator, the sound once at the object's position (on an object of
  // its own, gone when the sound ends), and the effect activated. What is missing is skipped.
  void Play();
  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;

 private:
  engine::Routine PlayLater();
};

// [SECTION] Voxels
// A character rebuilt from small cubes that follow its animation and are knocked off part by
// part (game/gameplay/voxels.cpp; the test scene in game/gameplay/voxel_scene.cpp):
//   VoxelMeshGenerator ... fills a mesh with voxels: one per distinct vertex, or a grid trimmed
//                          to the surface; the voxels are children of the input's transform
//   VoxelSkinnedReader ... makes them follow the skinned mesh, sampled every refreshRate seconds
//                          of real time and eased in between
//   VoxelCharacter ....... body parts by the bones that drive the voxels; HitVoxels knocks off
//                          the voxels around a point and reports voxels and parts
//   TestShot ............. shoots at a voxel character with the mouse
//   VoxelBatch ........... draws every voxel as one mesh
//   VoxelShotScript ...... clicks at a character's parts in turn, for runs without a player
// Generation and the body-part assignment are set-up work (the test scene runs them at load);
// nothing runs them during play. Templates cannot hold record lists: the voxels and the body
// parts are filled in code, and their references are declared so that copies remap them.
class VoxelMeshGenerator : public engine::ComponentT<VoxelMeshGenerator> {
 public:
  enum class MeshType : int32_t { meshRenderer = 0, Skinned = 1 };
  // Stored only; nothing reads it.
  enum class VoxelGenerationType : int32_t { GridGeneration = 0, VertexGeneration = 1 };

  struct Voxel {
    engine::Ref<engine::GameObject> voxelObject;  // empty once knocked off
    engine::Bounds voxelBounds;                   // world box of the cube at generation
    bool marked = false;                          // touches the surface (grid generation)
    bool disabled = false;                        // knocked off
  };
  // In the input mesh's local space.
  struct Triangle {
    engine::Vec3 Normal{0.0f}, A{0.0f}, B{0.0f}, C{0.0f};
    std::array<engine::Vec3, 3> Vertices() const { return {A, B, C}; }
  };

  // One voxel: an object with a renderer and a box collider.
  engine::Ref<engine::GameObject> voxelTemplate;
  float voxelSize = 0.1f;
  MeshType meshType = MeshType::Skinned;
  engine::Ref<engine::SkinnedMeshRenderer> inputSkinnedMesh;
  engine::Ref<engine::MeshFilter> inputMesh;
  // In generation order; a voxel's index here is its id.
  std::vector<Voxel> voxels;
  // Vertex generation: the source vertex of each voxel, and the world positions already used.
  std::vector<int> vertsIndex;
  std::vector<engine::Vec3> voxelsPositions;
  // Grid generation: the input's triangles, and the steps along each axis (>= 1).
  std::vector<Triangle> triangles;
  VoxelGenerationType generationType = VoxelGenerationType::VertexGeneration;
  int densityX = 10, densityY = 10, densityZ = 10;

  // One voxel per distinct world position of the input's vertices (exact equality).
  void GenerateVertexVoxels();
  // (densityX + 1) x (densityY + 1) x (densityZ + 1) voxels over the input's local bounds, x
  // outermost; CalculateVoxelsGridIntersections trims them to the surface.
  void GenerateVoxelsGrid();
  // Keeps the grid's voxels whose box overlaps the box of some triangle (a conservative test:
  // a voxel near a large slanted triangle stays even if the surface misses it).
  void CalculateVoxelsGridIntersections();
  // Destroys every voxel's object at once; empties voxels, triangles and voxelsPositions.
  void ClearVoxels();
  // The input's transform, or nullptr when the input named by meshType is missing.
  engine::Transform* InputTransform() const;

  void VisitFields(engine::FieldVisitor& v) override;

 private:
  // The input's mesh as it is posed now (a skinned one baked into `baked`); nullptr (logged)
  // when there is none.
  const engine::Mesh* SourceMesh(engine::Mesh& baked) const;
  engine::GameObject* MakeVoxel(engine::Transform& parent, const engine::Vec3& worldPosition);
  bool IsTriangleIntersectingVoxel(const engine::Bounds& box, const Triangle& triangle) const;
};
std::span<const std::string_view> EnumNames(VoxelMeshGenerator::MeshType);
std::span<const std::string_view> EnumNames(VoxelMeshGenerator::VoxelGenerationType);

// Moves the generator's voxels (on the same object) after its skinned input: every refreshRate
// seconds of real time the input's pose is baked and each voxel gets its vertex's position as
// its target; in between, late in every frame, voxels ease from where they were at the sample
// to their targets along InterpolationEase. They trail the animation by one sample period, and
// the rate is independent of the time scale.
class VoxelSkinnedReader : public engine::ComponentT<VoxelSkinnedReader> {
 public:
  float refreshRate = 0.15f;
  tween::Curve InterpolationEase = tween::Curve::EaseInOut();
  engine::Ref<VoxelMeshGenerator> voxelMeshGenerator;
  engine::Ref<engine::SkinnedMeshRenderer> skin;
  std::shared_ptr<engine::Mesh> mesh;  // the last baked pose
  std::vector<engine::Vec3> vertices;
  // The skinning data of the input, read at start.
  std::vector<engine::Mat4> bindPoses;
  std::vector<engine::BoneWeight> bones;
  std::vector<engine::Ref<engine::Transform>> bonesTransforms;
  // Per voxel, in the input's local space (where the voxels live).
  std::vector<engine::Vec3> voxelsInterpolationPosition;
  std::vector<engine::Vec3> voxelsPreviousPosition;
  // Progress from the last sample to the next; -1 before the first.
  float syncTime = -1;

  // Bakes the pose now and starts a new period from where the voxels are.
  void Sample();
  // Places the voxels along the ease (LateUpdate does it every frame).
  void Interpolation();
  int samples() const { return samples_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;
  void LateUpdate() override { Interpolation(); }

 private:
  engine::Routine Sampling();
  int samples_ = 0;
};

class VoxelCharacter : public engine::ComponentT<VoxelCharacter> {
 public:
  enum class VoxelBodyType : int32_t {
    none = 0, LeftHand = 1, RightHand = 2, LeftLeg = 3, RightLeg = 4, Head = 5, body = 6
  };
  struct VoxelBodyPart {
    VoxelBodyType bodyType = VoxelBodyType::none;
    bool isDestroyed = false;
    int voxelsCount = 0;  // voxels still attached
    std::vector<engine::Ref<engine::Transform>> bones;
    std::vector<int> voxelsIds;
  };

  // The part's type, once, when its last voxel goes.
  engine::Event<VoxelBodyType> onVoxelBodyPartDestroyed;
  // A voxel knocked off and the hit point; the voxel still holds its cube, which is the
  // subscriber's to keep, move or destroy.
  engine::Event<const VoxelMeshGenerator::Voxel&, engine::Vec3> onVoxelDestroyed;
  engine::Ref<VoxelMeshGenerator> voxelMeshGenerator;
  std::vector<VoxelBodyPart> voxelBodyParts;

  // Each voxel joins the parts listing the bone that weighs most on its source vertex (by name).
  // A part without bones is left as it was (logged).
  void AssignVoxelsToBodyParts();
  // Knocks off the voxels closer than hitRadius to the point, part by part; a voxel listed in
  // two parts counts only in the first.
  void HitVoxels(const engine::Vec3& hitWorldPoint, float hitRadius);
  // Voxels still attached, and parts not destroyed, for the scene's read-out.
  int AttachedVoxels() const;
  int PartsLeft() const;

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
};
std::span<const std::string_view> EnumNames(VoxelCharacter::VoxelBodyType);

// Shoots at a voxel character with the mouse: a press of the primary pointer casts a ray from
// the camera against `layerMask` and hits the voxel character above the collider it meets. A
// knocked-off cube flies off (its collider on, a body, an explosion at the hit point) and is
// destroyed debrisSeconds later; a destroyed part is logged.
class TestShot : public engine::ComponentT<TestShot> {
 public:
  static constexpr float kHitRadius = 0.45f;
  static constexpr float kExplosionForce = 10.0f;
  static constexpr float kExplosionRadius = 5.0f;

  uint32_t layerMask = 0;  // 0: "Player", set at start
  engine::Ref<engine::Camera> camera;
  engine::Ref<VoxelCharacter> voxelCharacter;
  float debrisSeconds = 4.0f;
  // Screen rectangles where a press is not a shot (the scene's buttons).
  std::vector<engine::Rect> ignoreRects;
  int shots() const { return shots_; }
  int hits() const { return hits_; }

  // Casts through a screen point (pixels, origin bottom-left); true when a voxel character was
  // hit there.
  bool Shoot(engine::Vec2 screenPoint);

  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void OnBodyPartDestroyed(VoxelCharacter::VoxelBodyType type);
  void OnVoxelDestroyed(const VoxelMeshGenerator::Voxel& voxel, engine::Vec3 hitPoint);
  engine::Routine DestroyLater(engine::Ref<engine::GameObject> cube);
  engine::Ref<VoxelCharacter> subscribed_;
  int shots_ = 0, hits_ = 0;
};

// Draws cubes as one mesh, in world space, on this object's MeshFilter and MeshRenderer: a few
// thousand renderers would be as many draw calls. Only the faces turned towards the main camera
// are built, and the mesh is rebuilt only when a cube or the camera moved. Cubes are the
// generator's voxels, attached or flying; those destroyed drop out. Colours by body part.
class VoxelBatch : public engine::ComponentT<VoxelBatch> {
 public:
  engine::Ref<VoxelMeshGenerator> generator;
  engine::Ref<VoxelCharacter> character;
  engine::Color baseColor{0.98f, 0.78f, 0.64f, 1};
  // By VoxelBodyType; a voxel in no part takes baseColor.
  std::vector<engine::Color> partColors;
  float shadeJitter = 0.08f;  // per-cube brightness variation, so the cubes read apart

  // Takes the generator's voxels and their colours (Start does).
  void Collect();
  // Rebuilds the mesh if something moved; true when it did.
  bool Rebuild();
  int cubeCount() const;
  int rebuilds() const { return rebuilds_; }
  const std::shared_ptr<engine::Mesh>& batchMesh() const { return mesh_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void Start() override;
  void LateUpdate() override { Rebuild(); }

 private:
  struct Cube {
    engine::Ref<engine::Transform> transform;
    engine::Color color;
    uint64_t version = 0;
  };
  std::vector<Cube> cubes_;
  std::shared_ptr<engine::Mesh> mesh_;
  std::vector<engine::Vec3> positions_, normals_;
  std::vector<engine::Color> colors_;
  std::vector<uint32_t> indices_;
  uint64_t cameraVersion_ = 0;
  int rebuilds_ = 0;
};

// Presses the primary pointer over a voxel character's parts in turn, through the scripted input
// queue, so a run without a player shoots the way a player does: every `interval` seconds of
// real time after `delay`, at the part's attached voxel nearest the camera, until the part is
// destroyed or has had shotsPerPart shots.
class VoxelShotScript : public engine::ComponentT<VoxelShotScript> {
 public:
  engine::Ref<VoxelCharacter> character;
  std::vector<VoxelCharacter::VoxelBodyType> targetParts;
  engine::Ref<engine::Camera> camera;
  int shotsPerPart = 6;
  float delay = 0.5f;
  float interval = 0.3f;
  int fired() const { return fired_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;

 private:
  engine::Routine Run();
  // Where to press for the part now (screen pixels), or nothing when it is gone or unseen.
  std::optional<engine::Vec2> Aim(VoxelCharacter::VoxelBodyType part) const;
  int fired_ = 0;
};

// The voxel test scene: a voxelised walking hand (the shipped hand template's model) shot at
// by the mouse, or by VoxelShotScript when `scriptedShots` (legs, arms, then the palm); Escape
// or BACK leaves for the game.
struct VoxelTestSceneDef {
  bool scriptedShots = false;
  float voxelSize = 0.12f;
};
void BuildVoxelTestScene(engine::Scene& scene, const VoxelTestSceneDef& def = {});
// Registers it as kVoxelTestSceneIndex, kVoxelTestSceneName.
void RegisterVoxelTestScene(const VoxelTestSceneDef& def = {});

// [SECTION] Level watch
// A level must end: the player's hand that falls well below where it started, or walks on for
// kStuckSeconds of game time without getting anywhere, is lost as a death is (the fail screen
// with its revive offer, then the next try). One per game scene (AddGameplayObjects).
class LevelWatch : public engine::ComponentT<LevelWatch> {
 public:
  static constexpr float kFallMetres = 5.0f;
  static constexpr float kStuckSeconds = 6.0f;
  static constexpr float kProgressMetres = 0.25f;

  void Update() override;

 private:
  engine::ObjectId watched_;
  float startY_ = 0;
  engine::Vec3 anchor_{0.0f};
  float still_ = 0;
};

// [SECTION] Set-up
inline constexpr int kVoxelTestSceneIndex = 2;
inline constexpr const char* kVoxelTestSceneName = "VoxelTest";

// What the hands ask of screens that land later; empty entries do nothing.
struct GameplayHooks {
  std::function<void(const std::string& name)> setBotProgressName;
  std::function<void(float progress, const std::string& label, const engine::Color& color)>
      updateSpeedLevelProgress;
  // Sound: a clip of the sound table by key, at a volume and pitch.
  std::function<void(const std::string& key, float volume, float pitch)> playClip;
  // The clip under a key, or nullptr when sounds are switched off or the key is missing.
  std::function<const engine::AudioClip*(const std::string& key)> soundClip;
  // One more key collected during this level.
  std::function<void()> addTemporalKey;
  // The speed level the player's hand starts a level at (none: the first).
  std::function<int()> startSpeedLevel;
};
GameplayHooks& GameplayHooksRef();

// Whether every level of the loaded content can be played to its end: a player's hand template
// ("player_hand" of the database, with a PlayerHand), and in every stage a solid Floor collider
// under the start point and a finish ahead of it (an object named "Finish" with a Finish and a
// trigger collider) deep enough that the fastest hand cannot step over it. Each problem is logged
// as "GAMEPLAY: <file>...: <what>"; false when any level could never end. Needs the content loaded
// (LoadContent) and the module's components registered.
bool CheckContentPlayable(const GameContent& content);

// Makes the module's components loadable by templates; idempotent.
void RegisterGameplayComponents();
// Plugs the module into the session: the hand's initialisation, the camera follower, the
// player's nickname, the stage's sky (game/gameplay/sky.h), the silencing of the bot's stage copy,
// and the scene's input, names and camera rig (chained after earlier hooks).
void InstallGameplay();
// Builds the camera rig, input and names objects in the current scene (InstallGameplay's
// addToGameScene does this).
void AddGameplayObjects(engine::Scene& scene);
void ResetGameplayStatics();
// A run that draws nothing paints no marks: their maps would never be read. The callers' random
// draws for a mark come before the painting, so a run plays the same either way. The program
// sets this when it has no renderer; a test's decal sink still sees every mark.
void SetDecalsUnseen(bool unseen);
bool DecalsUnseen();

}  // namespace tiptoe
