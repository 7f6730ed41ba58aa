// What the stage does to the hand: interactive objects and their add-ons, the hazards, the finish
// and keys, the configurable toys and their texture presets.
//
// [SECTION] Index
//   Contract ........ IInteractable
//   Interactive ..... Interactive (the base of every stage object that reacts to a hand),
//                     BrushWobble (the look of a plain one)
//   Add-ons ......... InteractiveHelper, InteractiveAnimationPlay, InteractiveMover,
//                     InteractiveSlowdown, InteractiveSound, ExplodeParts
//   Hazards ......... CutTrap, FireTrap, Poop, CreamHandler
//   Finish and keys . Finish, Key
//   Toys ............ InteractiveBuilder, TexturesPresets, InteractivesTextureManager
//   Helpers ......... GameplayTexture, PaintDecal
//
// [SECTION] Template fields
// Every component below is registered under its class name. Stage objects carry their colliders
// on the layer "Interactables" (the bot's sphere cast looks there); the collider that the hand
// walks into is a trigger (isTrigger true) on the object of the Interactive (or of the Finish,
// the Key) itself: trigger callbacks reach the components of the collider's own object.
// Enumerations load from their names unless said otherwise; references are {"ref": path}.
//
//   Interactive ............... interactiveName (string: "Cactus", "Poop", a sound key, a preset
//                               name), interativeType ("Good" | "Bad")
//   BrushWobble ............... target (SkinnedMeshRenderer), blendShape (int), startValue (100),
//                               endValue (0), delay (0.1), seconds (0.4)
//   InteractiveAnimationPlay .. triggerName (string), animator (Animator)
//   InteractiveMover .......... target (Transform), targetVector [x,y,z], isRelative (bool),
//                               time (seconds), ease (a tween ease name: "Linear", "InOutSine",
//                               "OutBack", ...)
//   InteractiveSlowdown ....... endTime (1), speed (0.75)
//   InteractiveSound .......... mute, raisePitch, raiseLimit (int), randomPitch, pitchRange [lo,hi]
//                               (plays the clip keyed by the interactive's interactiveName)
//   ExplodeParts .............. explosionForce, explosionRadius, explodeCenter (Transform),
//                               parts (list of Rigidbody, kinematic until the blast)
//   CutTrap (+ Interactive) ... trapType ("Knife" | "Saw"), sawRigidbody (Rigidbody),
//                               decalsCenter (Transform), trapRenderer (a Renderer with a
//                               material that has "_DecalColorMap"), bloodFX (list of
//                               ParticleEffect)
//   FireTrap (+ Interactive) .. no fields of its own
//   Poop (+ Interactive) ...... poopDecalColor [r,g,b,a], poopDecalSize (3), animationTime (0.8),
//                               poopRenderer, poopSplatRenderer (SkinnedMeshRenderer; blend
//                               shapes 1, 2 and 0..3), poopSoundSource (AudioSource)
//   CreamHandler .............. cream (GameObject), creamOutFX (ParticleEffect), particlesCount
//                               (5), initialCreamSpeed (15), turnOnPartTime (0.1),
//                               creamRigibodies (list of kinematic Rigidbody with a disabled
//                               collider each)
//   Finish .................... no fields; its object is named "Finish" (the stage finds it by
//                               that name) and has a trigger collider
//   Key ....................... pickupSfx (ParticleEffect, a child), keySfx (Transform)
//   InteractiveBuilder (+ Interactive)
//                               toySettings (int: the sum of Simple 32, bounce 2, cream 4,
//                               launchRigidbody 8, addEffects 16), blendTime (0.25),
//                               bounceBlendShape (int), bounceStartValue (100), bounceEndValue,
//                               playEffectsRandomly, launchCenter (Transform), explosionForce
//                               (25), upForce (0.2), launchDelay (seconds), addTorque [x,y,z],
//                               blendShapesID (list of int, [0]), toySkinnedRenderer
//                               (SkinnedMeshRenderer), creamHandler (CreamHandler), capRg
//                               (kinematic Rigidbody), effects (list of ParticleEffect),
//                               graphic (Transform)
//   TexturesPresets ........... InteractiveName (string), additionalColors (list of colours),
//                               textures (list of texture names, see GameplayTexture)
//   InteractivesTextureManager  texturesPresets (list of TexturesPresets; the first is used)
// The game scene gets its texture manager from the template "Game/InteractivesTextureManager"
// when that file exists (a root with an InteractivesTextureManager and TexturesPresets children).
// Registry entries the hand uses: object templates "cactus_spike" and "poop_footstep" (keep
// colliders off "Floor": footprints look for the floor), texture "default_decal" (a built-in
// soft spot when the registry has none).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/particles/particles.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/routine/routine.h"
#include "engine/scene/scene.h"
#include "game/gameplay/gameplay.h"
#include "tween/tween.h"

namespace tiptoe {

// A member that a copied component starts afresh instead of sharing: a stage copied for the bot
// must not call the add-ons of the player's stage, nor kill its tweens.
template <class T>
struct PerInstance {
  PerInstance() = default;
  PerInstance(const PerInstance&) {}
  PerInstance& operator=(const PerInstance&) { return *this; }
  T value;
};

}  // namespace tiptoe

namespace HC::Core {

// [SECTION] Contract
class IInteractable {
 public:
  virtual ~IInteractable() = default;
  virtual bool Interact() = 0;
  virtual bool Interact(Player* host) = 0;
  virtual bool isDone() const = 0;
  virtual void SetIsDone(bool done) = 0;
  virtual engine::Event<>& onInteract() = 0;
  virtual engine::Event<Player&>& onInteractWithPlayer() = 0;
};

// A member of IInteractable that the class does not support (a programmer mistake).
[[noreturn]] void InteractableNotImplemented(const char* member);

}  // namespace HC::Core

namespace tiptoe {

using HC::Core::IInteractable;
using HC::Core::Player;

// The Player on the collider's object or one of its parents, or nullptr.
Player* PlayerOf(const engine::Collider& collider);

// [SECTION] Interactive
class Interactive : public engine::ComponentT<Interactive>,
                    public IInteractable,
                    public IBotPerceivable,
                    public engine::TriggerListener {
 public:
  using InteractiveType = tiptoe::InteractiveType;

  std::string interactiveName;
  InteractiveType interativeType = InteractiveType::Good;

  engine::Event<>& onInteract() override { return onInteract_.value; }
  engine::Event<Player&>& onInteractWithPlayer() override { return onInteractWithPlayer_.value; }
  // The base keeps no done flag: the kinds that need one keep their own.
  bool isDone() const override;
  void SetIsDone(bool done) override;
  bool Interact() override;
  // The hand's own reaction (PlayerHand::UseInteractive); true.
  bool Interact(Player* host) override;
  void OnTriggerEnter(engine::Collider& other) override;

  InteractiveType perceivedType() const override { return interativeType; }
  bool isCutTrap() const override { return false; }

  void VisitFields(engine::FieldVisitor& v) override;

 protected:
  PerInstance<engine::Event<>> onInteract_;
  PerInstance<engine::Event<Player&>> onInteractWithPlayer_;
};
std::span<const std::string_view> EnumNames(InteractiveType);

// A plain Interactive runs no reactions and its add-ons stay silent, so this gives one (a cactus)
// its look: when a hand starts touching the trigger on this object, blend shape `blendShape` of
// `target` springs to `startValue` after `delay` seconds and eases back to `endValue` over
// `seconds`, and the InteractiveSound on this object plays. A pass of a hand counts once however
// many of its colliders enter, lifted or not.
class BrushWobble : public engine::ComponentT<BrushWobble>, public engine::TriggerListener {
 public:
  engine::Ref<engine::SkinnedMeshRenderer> target;
  int blendShape = 0;
  float startValue = 100;
  float endValue = 0;
  float delay = 0.1f;
  float seconds = 0.4f;

  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  void VisitFields(engine::FieldVisitor& v) override;

 private:
  // The colliders of hands inside the trigger now.
  PerInstance<std::vector<engine::ObjectId>> inside_;
  PerInstance<tween::Tween> wobble_;
};

// [SECTION] Add-ons
// Hears the hits of the Interactive on its object or above; subscribes when it starts.
class InteractiveHelper : public engine::ComponentT<InteractiveHelper> {
 public:
  engine::Ref<Interactive> interactive;

  virtual void OnInteract() {}
  virtual void OnInteract(Player& /*player*/) {}

  void Start() override;
  void OnDestroy() override;

 private:
  void Heard() { OnInteract(); }
  void HeardPlayer(Player& player) { OnInteract(player); }
};

class InteractiveAnimationPlay
    : public engine::ComponentT<InteractiveAnimationPlay, InteractiveHelper> {
 public:
  std::string triggerName;
  engine::Ref<engine::Animator> animator;
  void OnInteract(Player& player) override;
  void VisitFields(engine::FieldVisitor& v) override;
};

class InteractiveMover : public engine::ComponentT<InteractiveMover, InteractiveHelper> {
 public:
  engine::Ref<engine::Transform> target;
  engine::Vec3 targetVector{0.0f};
  bool isRelative = false;
  float time = 0;
  tween::Ease ease = tween::Ease::Linear;
  void OnInteract(Player& player) override;
  void VisitFields(engine::FieldVisitor& v) override;
};

class InteractiveSlowdown : public engine::ComponentT<InteractiveSlowdown, InteractiveHelper> {
 public:
  float endTime = 1;
  float speed = 0.75f;
  void OnInteract(Player& player) override;
  void VisitFields(engine::FieldVisitor& v) override;
};

class InteractiveSound : public engine::ComponentT<InteractiveSound, InteractiveHelper> {
 public:
  static constexpr float kPitchWindowSeconds = 2.0f;
  static constexpr float kPitchPerHit = 0.1f;

  // Shared by every instance for the whole run of the game.
  inline static int raisePitchCount = 0;
  inline static float lastTimePitchChanged = 0;
  inline static engine::Ref<Interactive> lastUsedinteractive;

  bool mute = false;
  bool raisePitch = false;
  int raiseLimit = 0;
  bool randomPitch = false;
  engine::Vec2 pitchRange{1.0f, 1.0f};

  // The pitch of a hit now (game time `now`), advancing the shared count when raisePitch is on.
  float NextPitch(float now);
  void OnInteract(Player& player) override;
  void VisitFields(engine::FieldVisitor& v) override;
  static void ResetShared();
};

class ExplodeParts : public engine::ComponentT<ExplodeParts, InteractiveHelper> {
 public:
  static constexpr float kPartLifetimeBase = 20.0f;

  float explosionForce = 0;
  float explosionRadius = 0;
  engine::Ref<engine::Transform> explodeCenter;
  std::vector<engine::Ref<engine::Rigidbody>> parts;
  void OnInteract(Player& player) override;
  void VisitFields(engine::FieldVisitor& v) override;
};

// [SECTION] Hazards
class CutTrap : public engine::ComponentT<CutTrap, Interactive> {
 public:
  enum class CutTrapType : int32_t { Knife = 0, Saw = 1 };
  static constexpr float kSawTorque = 140.0f;
  static constexpr int kBloodDecals = 8;
  static constexpr float kDecalScatter = 3.0f;
  static constexpr float kDecalMinSize = 0.5f;
  static constexpr float kDecalMaxSize = 2.0f;
  static constexpr float kDecalDepth = 1.5f;

  CutTrapType trapType = CutTrapType::Knife;
  engine::Ref<engine::Rigidbody> sawRigidbody;
  engine::Ref<engine::Transform> decalsCenter;
  engine::Ref<engine::Renderer> trapRenderer;
  std::vector<engine::Ref<engine::ParticleEffect>> bloodFX;

  bool isDone() const override { return isDone_; }
  void SetIsDone(bool done) override { isDone_ = done; }
  bool Interact(Player* host) override;
  bool isCutTrap() const override { return true; }
  // One physics step of the saw.
  void SpinSaw();

  void VisitFields(engine::FieldVisitor& v) override;
  void FixedUpdate() override { SpinSaw(); }

 private:
  void PaintBlood();
  bool isDone_ = false;
};
std::span<const std::string_view> EnumNames(CutTrap::CutTrapType);

class FireTrap : public engine::ComponentT<FireTrap, Interactive> {
 public:
  static constexpr float kSlowdownSeconds = 2.0f;
  static constexpr float kSlowdownFactor = 0.5f;

  bool isDone() const override { return isDone_; }
  void SetIsDone(bool done) override { isDone_ = done; }
  bool Interact(Player* host) override;
  bool isFireTrap() const override { return true; }

 private:
  bool isDone_ = false;
};

class Poop : public engine::ComponentT<Poop, Interactive> {
 public:
  static constexpr float kActivateProgress = 30.0f;
  static constexpr float kMarksProgress = 20.0f;
  static constexpr float kRightFingerProgress = 50.0f;
  static constexpr float kDoneProgress = 100.0f;
  static constexpr float kSlowdownSeconds = 2.0f;
  static constexpr float kSlowdownFactor = 0.5f;

  engine::Color poopDecalColor{0.36f, 0.22f, 0.1f, 1.0f};
  float poopDecalSize = 3;
  float animationTime = 0.8f;
  engine::Ref<engine::SkinnedMeshRenderer> poopRenderer;
  engine::Ref<engine::SkinnedMeshRenderer> poopSplatRenderer;
  engine::Ref<engine::AudioSource> poopSoundSource;
  float progressValue = 0;
  float firstBlendShapeValue = 0;
  float secondBlendShapeValue = 0;
  bool poopActivated = false;

  bool isDone() const override { return isDone_; }
  void SetIsDone(bool done) override { isDone_ = done; }
  // One physics step of contact with one collider of the hand.
  bool Interact(Player* host) override;
  void StopPoopSound(MovementState state);
  void AnimateBlendShapes(Player& host);

  // The poop works on contact, not on entry.
  void OnTriggerEnter(engine::Collider&) override {}
  void OnTriggerStay(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  void VisitFields(engine::FieldVisitor& v) override;

 private:
  void PlaySound();
  bool isDone_ = false;
};

// Squeezes a strand of cream blobs out of a toy, one blob per turnOnPartTime.
class CreamHandler : public engine::ComponentT<CreamHandler> {
 public:
  static constexpr float kHideDistance = 100.0f;
  static constexpr float kBlobImpulse = 2.0f;

  engine::Ref<engine::GameObject> cream;
  engine::Ref<engine::ParticleEffect> creamOutFX;
  int particlesCount = 5;
  float initialCreamSpeed = 15;
  float turnOnPartTime = 0.1f;
  std::vector<engine::Ref<engine::Rigidbody>> creamRigibodies;

  void LaunchCream();
  // Parts released so far by the running squeeze.
  int releasedParts() const { return released_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;

 private:
  engine::Routine Squeeze();
  int released_ = 0;
};

// [SECTION] Finish and keys
class Finish : public engine::ComponentT<Finish>,
               public IInteractable,
               public engine::TriggerListener {
 public:
  bool Interact() override;
  bool Interact(Player* host) override;
  bool isDone() const override { return isDone_; }
  void SetIsDone(bool done) override { isDone_ = done; }
  engine::Event<>& onInteract() override;
  engine::Event<Player&>& onInteractWithPlayer() override;
  void OnTriggerEnter(engine::Collider& other) override;

 private:
  bool isDone_ = false;
};

class Key : public engine::ComponentT<Key>, public IInteractable, public engine::TriggerListener {
 public:
  static constexpr float kSpinSeconds = 2.0f;
  static constexpr float kBobHeight = 0.2f;
  static constexpr float kBobSeconds = 1.5f;
  static constexpr float kPulseScale = 1.1f;
  static constexpr float kPulseSeconds = 0.4f;
  static constexpr const char* kPickupClip = "key_pickUp";

  engine::Ref<engine::ParticleEffect> pickupSfx;
  engine::Ref<engine::Transform> keySfx;

  // The pickup.
  bool Interact() override;
  bool Interact(Player* host) override;
  bool isDone() const override;
  void SetIsDone(bool done) override;
  engine::Event<>& onInteract() override;
  engine::Event<Player&>& onInteractWithPlayer() override;
  // Only the player's hand takes keys: the bot's copy of the stage has its own.
  void OnTriggerEnter(engine::Collider& other) override;

  void VisitFields(engine::FieldVisitor& v) override;
  void Start() override;
  void OnDestroy() override;

 private:
  PerInstance<std::vector<tween::Tween>> loops_;
};

// [SECTION] Toys
class InteractiveBuilder : public engine::ComponentT<InteractiveBuilder, Interactive> {
 public:
  enum BuilderSettings : int32_t {
    None = 0,
    Simple = 32,
    bounce = 2,
    cream = 4,
    launchRigidbody = 8,
    addEffects = 16,
  };
  static constexpr float kBounceGap = 0.1f;
  static constexpr float kBounceSeconds = 0.4f;
  static constexpr float kLaunchRadius = 7.0f;

  BuilderSettings toySettings = None;
  float blendTime = 0.25f;
  int bounceBlendShape = 0;
  float bounceStartValue = 100;
  float bounceEndValue = 0;
  bool playEffectsRandomly = false;
  engine::Ref<engine::Transform> launchCenter;
  float explosionForce = 25;
  float upForce = 0.2f;
  float launchDelay = 0;
  engine::Vec3 addTorque{0.0f};
  std::vector<int> blendShapesID{0};
  engine::Ref<engine::SkinnedMeshRenderer> toySkinnedRenderer;
  engine::Ref<CreamHandler> creamHandler;
  engine::Ref<engine::Rigidbody> capRg;
  std::vector<engine::Ref<engine::ParticleEffect>> effects;
  engine::Ref<engine::Transform> graphic;

  bool has(BuilderSettings flag) const { return (toySettings & flag) != 0; }

  bool isDone() const override { return isDone_; }
  void SetIsDone(bool done) override { isDone_ = done; }
  bool Interact() override;
  bool Interact(Player* host) override;
  void AnimateBlendShapes();
  void BlendShapesBounce();
  void PlayCream();
  void LaunchRigidbody();
  void PlayAdditionalFX();

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;

 private:
  void Launch();
  bool isDone_ = false;
  bool flipped_ = false;
};

// One preset of the texture manager. Templates cannot hold record lists, so presets are
// components the manager refers to.
class TexturesPresets : public engine::ComponentT<TexturesPresets> {
 public:
  std::string InteractiveName;
  std::vector<engine::Color> additionalColors;
  std::vector<std::string> textures;  // names for GameplayTexture
  void VisitFields(engine::FieldVisitor& v) override;
};

class InteractivesTextureManager : public engine::ComponentT<InteractivesTextureManager> {
 public:
  std::vector<engine::Ref<TexturesPresets>> texturesPresets;

  void Initialize(Stage& stage);
  void FillTexturesWithDistanceOrder();

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void OnDestroy() override;
};

// [SECTION] Helpers
// A texture by name: the Database's "textures" entry of that name (a resource name), else the
// name itself as a resource; read from <content>/Resources/<resource>.png and cached. nullptr
// (logged once) when there is no such image. "default_decal" falls back to a built-in soft spot.
std::shared_ptr<engine::Texture> GameplayTexture(std::string_view name);
void ClearGameplayTextureCache();

// One mark for DecalsManager::RenderDecal.
struct DecalRequest {
  engine::Renderer* target = nullptr;
  std::shared_ptr<engine::Texture> decal;
  engine::Vec3 position{0.0f};
  engine::Quat rotation{1, 0, 0, 0};
  engine::Color color;
  engine::Vec2 size{1.0f, 1.0f};
  float depth = 1;
  bool addPadding = false;
  bool cullBack = false;
  bool subtract = false;
};
// The one place the hands and traps paint: through DecalsManager::instance when there is one.
// The sink is replaceable so tests see every mark; an empty one restores the manager.
void PaintDecal(const DecalRequest& request);
using DecalSink = std::function<void(const DecalRequest& request)>;
void SetDecalSink(DecalSink sink);

}  // namespace tiptoe
