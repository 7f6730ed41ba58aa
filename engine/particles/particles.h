// Particle effects, simulated on the CPU in the Update phase so that a headless run sees the same
// particles a window would draw. Drawing is the renderer's: it walks ParticleEffect::All() and
// draws each effect's particles() as camera-facing quads.
//
//   auto& sparks = go.AddComponent<engine::ParticleEffect>();
//   sparks.SetStartColor({1, 0.8f, 0.2f, 1});
//   sparks.rateOverTime = 0;
//   sparks.AddBurst({.time = 0, .count = 30});
//   sparks.Play();
//
// [SECTION] Playback
// Play starts (or resumes) emitting: after startDelay, `rateOverTime` particles per second and the
// bursts, over cycles of `duration` seconds (one cycle unless looping). Stop ends emitting; the
// particles already out live on unless it clears them. isPlaying() is true from Play until Stop or
// until a non-looping effect has finished its cycle and its last particle died; the stopAction then
// runs. Play, Stop, Clear and Pause reach the effects of the object's descendants too unless told
// otherwise; an effect taken off its parent (DetachFromParent) keeps its own course.
// Each frame: the particles age and move (gravity, then velocity over lifetime), the dead ones go
// (the others keep their order, oldest first), then the new ones are emitted at age 0. With a
// fixed seed (autoRandomSeed off) the same calls give the same particles; with autoRandomSeed the
// seed of each Play comes from the engine's random stream (seedable too).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/random/random.h"
#include "engine/scene/scene.h"

namespace engine {

// One live particle. The renderer reads the first four fields; the layout is stable (append
// only, never reorder).
struct Particle {
  Vec3 position{0.0f};  // world space, metres
  float size = 1;       // edge of the quad, metres
  Color color;          // RGBA 0..1, straight alpha
  float rotation = 0;   // degrees around the axis towards the camera
  // Simulation state.
  Vec3 velocity{0.0f};        // world space, metres per second (without velocity over lifetime)
  float age = 0;              // seconds since it was emitted
  float lifetime = 1;         // seconds it lives
  float angularVelocity = 0;  // degrees per second
  float startSize = 1;
  Color startColor;
};

// Where particles live: Local follows the effect's transform as it moves, World stays behind.
enum class ParticleSpace : uint8_t { Local, World };
std::span<const std::string_view> EnumNames(ParticleSpace);
// Where new particles appear, in the effect's space; they head along +z unless said otherwise.
enum class EmitShape : uint8_t {
  Point,
  Sphere,      // inside a sphere of shapeRadius, heading outwards
  Hemisphere,  // the +z half of it
  Cone,        // on a disc of shapeRadius, spreading up to shapeAngle from +z
  Box,         // inside shapeBox, heading along +z
};
std::span<const std::string_view> EnumNames(EmitShape);
// What happens to the object when the effect has finished.
enum class StopAction : uint8_t { None, Disable, Destroy };
std::span<const std::string_view> EnumNames(StopAction);

struct ParticleBurst {
  float time = 0;  // seconds into the cycle
  int count = 10;
  int cycles = 1;          // how many times it fires
  float interval = 0.01f;  // seconds between them
};

// A copy of an effect has the same settings, no particles, and is not playing.
class ParticleEffect final : public ComponentT<ParticleEffect> {
 public:
  ~ParticleEffect() override;

  // [SECTION] Settings (fields: templates set them by these names)
  float duration = 5.0f;
  bool looping = true;
  float startDelay = 0.0f;
  Vec2 startLifetime{5.0f, 5.0f};  // min, max: each particle takes a value in between
  Vec2 startSpeed{5.0f, 5.0f};
  Vec2 startSize{1.0f, 1.0f};
  Vec2 startRotation{0.0f, 0.0f};    // degrees
  Vec2 angularVelocity{0.0f, 0.0f};  // degrees per second
  float gravityModifier = 0.0f;      // times the physics gravity of 9.81 m/s^2 down
  ParticleSpace simulationSpace = ParticleSpace::Local;
  int maxParticles = 1000;
  bool playOnAwake = true;  // plays when enabled
  bool useUnscaledTime = false;
  bool autoRandomSeed = true;
  int randomSeed = 0;
  StopAction stopAction = StopAction::None;
  // Emission.
  bool emissionEnabled = true;
  float rateOverTime = 10.0f;
  // Shape.
  EmitShape shape = EmitShape::Cone;
  float shapeAngle = 25.0f;  // degrees
  float shapeRadius = 1.0f;
  Vec3 shapeBox{1.0f};
  // Velocity over lifetime along z: from velocityZ.x at birth to velocityZ.y at death, metres per
  // second, along the effect's z (Local) or the world's z (World).
  bool velocityOverLifetime = false;
  Vec2 velocityZ{0.0f, 0.0f};
  ParticleSpace velocitySpace = ParticleSpace::Local;
  // Colour and size over lifetime: the start values times white -> endColor, and times
  // sizeMultiplier.x -> .y, from birth to death.
  bool colorOverLifetime = false;
  Color endColor = Color::White();
  bool sizeOverLifetime = false;
  Vec2 sizeMultiplier{1.0f, 1.0f};

  // Start colour: each particle takes one between startColor and startColorAlt (the same by
  // default); SetStartColor sets both.
  Color startColor() const { return startColor_; }
  Color startColorAlt() const { return startColorAlt_; }
  void SetStartColor(const Color& c) { startColor_ = startColorAlt_ = c; }
  void SetStartColorRange(const Color& a, const Color& b) {
    startColor_ = a;
    startColorAlt_ = b;
  }
  const std::vector<ParticleBurst>& bursts() const { return bursts_; }
  void AddBurst(const ParticleBurst& burst) { bursts_.push_back(burst); }
  void ClearBursts() { bursts_.clear(); }

  // [SECTION] Control
  void Play(bool withChildren = true);
  void Stop(bool withChildren = true, bool clear = false);
  void Pause(bool withChildren = true);
  void Clear(bool withChildren = true);
  // Emits now, whether or not it is playing or emission is on.
  void Emit(int count);
  // Moves the effect on by `seconds` now (in steps of at most 1/50 s), as frames would.
  void Simulate(float seconds, bool withChildren = true);
  // Takes the object off its parent, keeping its world pose: the parent's effect no longer plays
  // or stops it, and it outlives the parent.
  void DetachFromParent();

  bool isPlaying() const { return state_.playing; }
  bool isEmitting() const { return state_.playing && state_.emitting; }
  bool isPaused() const { return state_.paused; }
  // Playing, or particles still alive (this one's and, withChildren, its descendants').
  bool IsAlive(bool withChildren = true) const;
  // Seconds into the current cycle.
  float time() const { return state_.time; }
  int particleCount() const { return static_cast<int>(state_.particles.size()); }
  std::span<const Particle> particles() const { return state_.particles; }

  // Enabled effects, in the order they were created; the renderer walks this.
  static std::span<ParticleEffect* const> All();
  // With no renderer nobody reads where the particles are or how they look: unseen, effects
  // keep only each particle's age and lifetime, which decide when it dies and so when the effect
  // ends. Emission draws the same random numbers either way, so a run goes the same. Set by the
  // program when it draws nothing.
  static void SetUnseen(bool unseen);
  static bool unseen();

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  // What playing builds up; a copy starts from nothing.
  struct Playback {
    Playback() = default;
    Playback(const Playback&) {}
    Playback& operator=(const Playback&) { return *this; }
    std::vector<Particle> particles;
    RandomStream random;
    bool playing = false;
    bool emitting = false;
    bool paused = false;
    bool finished = true;  // nothing left to finish (the stop action ran, or it never played)
    float delayLeft = 0;
    float time = 0;
    float emitCarry = 0;
    std::vector<int> burstFired;  // per burst, how often it fired in this cycle
    bool havePose = false;
    Mat4 lastToWorld{1.0f};
    Quat lastRotation{1, 0, 0, 0};
    float coneAngle = -1;  // the clamped shapeAngle coneSpread is the tangent of
    float coneSpread = 0;
  };
  struct Order {
    Order() : value(Next()) {}
    Order(const Order&) : value(Next()) {}
    Order& operator=(const Order&) { return *this; }
    static uint64_t Next();
    uint64_t value;
  };

  static bool& Unseen();
  void PlayOne();
  void StopOne(bool clear);
  void Advance(float dt);
  void EmitOne(const Mat4& toWorld, const Quat& worldRot);
  void Finish();
  template <class F>
  void ForTree(bool withChildren, F&& f);

  Color startColor_ = Color::White();
  Color startColorAlt_ = Color::White();
  std::vector<ParticleBurst> bursts_;
  Playback state_;
  Order order_;
};

// Registers ParticleEffect for templates under "ParticleEffect". Calling it again does nothing
// new.
void RegisterParticleComponents();

}  // namespace engine
