#include "engine/particles/particles.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/time/time.h"

namespace engine {

namespace {

constexpr std::array<std::string_view, 2> kSpaceNames = {"Local", "World"};
constexpr std::array<std::string_view, 5> kShapeNames = {"Point", "Sphere", "Hemisphere", "Cone",
                                                         "Box"};
constexpr std::array<std::string_view, 3> kStopNames = {"None", "Disable", "Destroy"};
constexpr float kGravity = 9.81f;
constexpr float kMaxStep = 0.02f;  // Simulate's step

// Holds plain, non-owning pointers, so both OnDisable and the destructor have to remove the
// effect.
std::vector<ParticleEffect*>& Registry() {
  static std::vector<ParticleEffect*> effects;
  return effects;
}

float Finite(float v, float fallback) {
  return std::isfinite(v) ? v : fallback;
}

float Range(RandomStream& r, const Vec2& v) {
  const float lo = Finite(std::min(v.x, v.y), 0.0f), hi = Finite(std::max(v.x, v.y), 0.0f);
  return lo + (hi - lo) * r.NextFloat01();
}

// Rejection sampling: points of the enclosing cube are drawn until one falls inside the sphere,
// which avoids crowding at the centre. About half the cube qualifies, so with uniform draws
// running out of 16 tries is very rare; the centre is the fallback.
Vec3 InsideUnitSphere(RandomStream& r) {
  for (int i = 0; i < 16; ++i) {
    const Vec3 v(r.NextFloat01() * 2 - 1, r.NextFloat01() * 2 - 1, r.NextFloat01() * 2 - 1);
    if (glm::dot(v, v) <= 1.0f) return v;
  }
  return Vec3(0.0f);
}

Vec2 InsideUnitCircle(RandomStream& r) {
  for (int i = 0; i < 16; ++i) {
    const Vec2 v(r.NextFloat01() * 2 - 1, r.NextFloat01() * 2 - 1);
    if (glm::dot(v, v) <= 1.0f) return v;
  }
  return Vec2(0.0f);
}

}  // namespace

std::span<const std::string_view> EnumNames(ParticleSpace) {
  return kSpaceNames;
}
std::span<const std::string_view> EnumNames(EmitShape) {
  return kShapeNames;
}
std::span<const std::string_view> EnumNames(StopAction) {
  return kStopNames;
}

uint64_t ParticleEffect::Order::Next() {
  static uint64_t next = 0;
  return ++next;
}

ParticleEffect::~ParticleEffect() {
  std::erase(Registry(), this);
}

std::span<ParticleEffect* const> ParticleEffect::All() {
  return Registry();
}

template <class F>
void ParticleEffect::ForTree(bool withChildren, F&& f) {
  // Without a game object there is no hierarchy to search, so only this effect is visited.
  if (!withChildren || !HasGameObject()) {
    f(*this);
    return;
  }
  // Refs: a stop action may deactivate or destroy effects on the way.
  std::vector<Ref<ParticleEffect>> tree = {this};
  // This effect is already first in the list; skipping it here prevents a second visit.
  for (ParticleEffect* e : gameObject().GetComponentsInChildren<ParticleEffect>())
    if (e != this) tree.emplace_back(e);
  for (auto& ref : tree)
    if (ParticleEffect* e = ref.Get()) f(*e);
}

// [SECTION] Control
void ParticleEffect::Play(bool withChildren) {
  ForTree(withChildren, [](ParticleEffect& e) { e.PlayOne(); });
}

void ParticleEffect::PlayOne() {
  Playback& s = state_;
  // Playing a paused effect only resumes it: clock, burst counters and random stream carry on
  // where they were.
  if (s.paused) {
    s.paused = false;
    return;
  }
  // An effect that is still emitting is left alone. One that has stopped emitting but still has
  // particles restarts, and the old particles live on beside the new.
  if (s.playing && s.emitting) return;
  s.playing = true;
  s.emitting = true;
  s.finished = false;
  s.time = 0;
  s.emitCarry = 0;
  s.delayLeft = std::max(0.0f, Finite(startDelay, 0.0f));
  // Advance indexes these counters by burst, so there must be one for each entry of bursts_.
  s.burstFired.assign(bursts_.size(), 0);
  // With autoRandomSeed off, every start replays the same random sequence.
  s.random.Seed(autoRandomSeed ? Random::Stream().NextU32() : static_cast<uint32_t>(randomSeed));
}

void ParticleEffect::Stop(bool withChildren, bool clear) {
  ForTree(withChildren, [clear](ParticleEffect& e) { e.StopOne(clear); });
}

void ParticleEffect::StopOne(bool clear) {
  state_.playing = false;
  state_.emitting = false;
  state_.paused = false;
  if (clear) state_.particles.clear();
  // Without `clear`, remaining particles live out their time and Advance calls Finish after the
  // last one.
  if (!state_.finished && state_.particles.empty()) Finish();
}

void ParticleEffect::Pause(bool withChildren) {
  ForTree(withChildren, [](ParticleEffect& e) {
    // An idle effect must not be marked paused, or the next Play would merely take the resume
    // branch and start nothing.
    if (e.state_.playing || !e.state_.particles.empty()) e.state_.paused = true;
  });
}

void ParticleEffect::Clear(bool withChildren) {
  ForTree(withChildren, [](ParticleEffect& e) { e.state_.particles.clear(); });
}

void ParticleEffect::Emit(int count) {
  // Works without Play, and start delay and emission settings don't apply; only the maxParticles
  // limit in EmitOne does.
  if (count <= 0 || !HasGameObject()) return;
  const Mat4 toWorld = transform().localToWorldMatrix();
  const Quat rot = transform().rotation();
  for (int i = 0; i < count; ++i) EmitOne(toWorld, rot);
}

void ParticleEffect::Simulate(float seconds, bool withChildren) {
  // The negated comparison also rejects NaN; infinity has to go because the loop below would never
  // end.
  if (!(seconds > 0.0f) || !std::isfinite(seconds)) return;
  ForTree(withChildren, [seconds](ParticleEffect& e) {
    // Splits the time into short steps: 0.05 s runs as 0.02, 0.02 and about 0.01. Update's pause
    // check isn't passed here, so a paused effect can be simulated too.
    for (float left = seconds; left > 0.0f; left -= kMaxStep) e.Advance(std::min(left, kMaxStep));
  });
}

void ParticleEffect::DetachFromParent() {
  if (HasGameObject()) transform().SetParent(nullptr, true);
}

bool ParticleEffect::IsAlive(bool withChildren) const {
  if (state_.playing || !state_.particles.empty()) return true;
  if (!withChildren || !HasGameObject()) return false;
  for (ParticleEffect* e : gameObject().GetComponentsInChildren<ParticleEffect>())
    if (e->state_.playing || !e->state_.particles.empty()) return true;
  return false;
}

void ParticleEffect::Finish() {
  // Set before the action because deactivating the object can lead back through OnDisable to
  // StopOne, which must not finish again.
  state_.finished = true;
  if (!HasGameObject()) return;
  switch (stopAction) {
    case StopAction::None:
      break;
    case StopAction::Disable:
      gameObject().SetActive(false);
      break;
    case StopAction::Destroy:
      Destroy(&gameObject());
      break;
  }
}

// [SECTION] Simulation
bool& ParticleEffect::Unseen() {
  static bool unseen = false;
  return unseen;
}

void ParticleEffect::SetUnseen(bool unseen) {
  Unseen() = unseen;
}

bool ParticleEffect::unseen() {
  return Unseen();
}

// [SECTION] Simulation
void ParticleEffect::EmitOne(const Mat4& toWorld, const Quat& worldRot) {
  Playback& s = state_;
  // At the limit the new particle is dropped before any random number is drawn; a limit of 0 or
  // less emits nothing.
  if (static_cast<int>(s.particles.size()) >= maxParticles) return;
  RandomStream& r = s.random;
  Vec3 pos(0.0f), dir = math::Forward();
  const float radius = std::abs(Finite(shapeRadius, 0.0f));
  switch (shape) {
    case EmitShape::Point:
      break;
    case EmitShape::Sphere:
    case EmitShape::Hemisphere: {
      Vec3 v = InsideUnitSphere(r);
      // Mirrors the lower half upwards, so the samples fill the +z half evenly without another
      // draw.
      if (shape == EmitShape::Hemisphere) v.z = std::abs(v.z);
      pos = v * radius;
      const float len = glm::length(v);
      // Particles fly outwards from the centre; a sample at the centre has no direction and takes
      // forward.
      dir = len > 1e-6f ? v / len : math::Forward();
      break;
    }
    case EmitShape::Cone: {
      const Vec2 c = InsideUnitCircle(r);
      // Keyed by bits: a cached tan(+0) would hand -0 the wrong sign.
      const float angle = std::clamp(Finite(shapeAngle, 0.0f), 0.0f, 89.0f);
      // The tangent is recomputed only when the angle changes. Its clamp to 89 degrees keeps the
      // spread finite, at about 57.
      if (std::bit_cast<uint32_t>(angle) != std::bit_cast<uint32_t>(s.coneAngle)) {
        s.coneAngle = angle;
        s.coneSpread = std::tan(angle * kDeg2Rad);
      }
      const float spread = s.coneSpread;
      pos = Vec3(c.x * radius, c.y * radius, 0.0f);
      // Position and tilt share one sample: the centre fires straight ahead and the rim at the
      // full angle. At 45 degrees the rim sample (1, 0) gives (1, 0, 1) normalised.
      dir = glm::normalize(Vec3(c.x * spread, c.y * spread, 1.0f));
      break;
    }
    case EmitShape::Box:
      // shapeBox is the full extent: a side of 2 spans -1 to 1. The direction stays forward.
      pos = Vec3(r.NextFloat01() - 0.5f, r.NextFloat01() - 0.5f, r.NextFloat01() - 0.5f) * shapeBox;
      break;
  }
  Particle p;
  p.position = Vec3(toWorld * Vec4(pos, 1.0f));
  // Only the rotation is applied, so scaling the transform moves the spawn point but doesn't
  // change the speed.
  p.velocity = worldRot * dir * Range(r, startSpeed);
  // The minimum keeps age / lifetime in Advance from dividing by zero.
  p.lifetime = std::max(1e-3f, Range(r, startLifetime));
  p.startSize = Range(r, startSize);
  p.size = sizeOverLifetime ? p.startSize * sizeMultiplier.x : p.startSize;
  p.rotation = Range(r, startRotation);
  p.angularVelocity = Range(r, angularVelocity);
  p.startColor = math::Lerp(startColor_, startColorAlt_, r.NextFloat01());
  p.color = p.startColor;
  s.particles.push_back(p);
}

void ParticleEffect::Advance(float dt) {
  if (!(dt > 0.0f) || !std::isfinite(dt) || !HasGameObject()) return;
  Playback& s = state_;
  // Spent and empty: nothing to move or emit (most effects wait like this for their cue). The
  // pose kept for local-space particles only matters once there are particles again.
  if (!s.playing && s.particles.empty() && s.finished) return;
  // Transforms keep their world pose while nothing above them moves: these are cheap to ask.
  const Mat4 toWorld = transform().localToWorldMatrix();
  const Quat rot = transform().rotation();
  // Local space: the particles ride along with the effect's transform.
  const bool unseen = Unseen();
  if (!unseen && simulationSpace == ParticleSpace::Local && s.havePose &&
      toWorld != s.lastToWorld) {
    const Mat4 delta = toWorld * glm::inverse(s.lastToWorld);
    const Quat turn = rot * glm::inverse(s.lastRotation);
    for (Particle& p : s.particles) {
      p.position = Vec3(delta * Vec4(p.position, 1.0f));
      p.velocity = turn * p.velocity;
    }
  }
  s.lastToWorld = toWorld;
  s.lastRotation = rot;
  s.havePose = true;

  // Age and move; the dead go, the rest keep their order. The curves' spans are the same for every
  // particle; a particle is copied down only once one before it has died.
  const Vec3 fall = Vec3(0.0f, -kGravity * Finite(gravityModifier, 0.0f), 0.0f) * dt;
  const bool moveZ = velocityOverLifetime, tint = colorOverLifetime, scale = sizeOverLifetime;
  const Vec3 zAxis =
      moveZ && velocitySpace == ParticleSpace::Local ? rot * math::Forward() : math::Forward();
  const float zFrom = velocityZ.x, zSpan = velocityZ.y - velocityZ.x;
  const Color tintSpan = {endColor.r - 1.0f, endColor.g - 1.0f, endColor.b - 1.0f,
                          endColor.a - 1.0f};
  const float sizeFrom = sizeMultiplier.x, sizeSpan = sizeMultiplier.y - sizeMultiplier.x;
  Particle* const ps = s.particles.data();
  const size_t count = s.particles.size();
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    Particle& p = ps[i];
    p.age += dt;
    if (p.age >= p.lifetime) continue;
    if (unseen) {
      // Only what decides a particle's death, and so the effect's end.
      if (kept != i) ps[kept] = p;
      ++kept;
      continue;
    }
    const float t = p.age / p.lifetime;
    p.velocity += fall;
    Vec3 v = p.velocity;
    if (moveZ) v += zAxis * (zFrom + zSpan * t);
    p.position += v * dt;
    p.rotation += p.angularVelocity * dt;
    if (tint) {
      const float u = math::Clamp01(t);
      p.color = {p.startColor.r * (1.0f + tintSpan.r * u), p.startColor.g * (1.0f + tintSpan.g * u),
                 p.startColor.b * (1.0f + tintSpan.b * u),
                 p.startColor.a * (1.0f + tintSpan.a * u)};
    }
    if (scale) p.size = p.startSize * (sizeFrom + sizeSpan * t);
    if (kept != i) ps[kept] = p;
    ++kept;
  }
  s.particles.resize(kept);

  // Emit over the part of dt after the start delay, cycle by cycle.
  if (s.playing && s.emitting) {
    float emitDt = dt;
    if (s.delayLeft > 0.0f) {
      emitDt = std::max(0.0f, dt - s.delayLeft);
      s.delayLeft = std::max(0.0f, s.delayLeft - dt);
    }
    const float cycle = std::max(0.01f, Finite(duration, 5.0f));
    const float rate = std::max(0.0f, Finite(rateOverTime, 0.0f));
    while (emitDt > 0.0f && s.emitting) {
      const float before = s.time;
      const float span = std::min(emitDt, cycle - before);
      const float after = before + span;
      if (emissionEnabled) {
        s.emitCarry += rate * span;
        const int n = static_cast<int>(std::floor(s.emitCarry));
        s.emitCarry -= static_cast<float>(n);
        for (int i = 0; i < n; ++i) EmitOne(toWorld, rot);
        for (size_t k = 0; k < bursts_.size(); ++k) {
          const ParticleBurst& b = bursts_[k];
          int& fired = s.burstFired[k];
          while (fired < b.cycles) {
            const float at = b.time + static_cast<float>(fired) * std::max(0.0f, b.interval);
            if (!(at >= before && at < after)) break;
            for (int i = 0; i < b.count; ++i) EmitOne(toWorld, rot);
            ++fired;
          }
        }
      }
      s.time = after;
      emitDt -= span;
      if (s.time >= cycle) {
        if (looping) {
          s.time = 0;
          std::fill(s.burstFired.begin(), s.burstFired.end(), 0);
        } else {
          s.emitting = false;
        }
      }
    }
  }
  if (s.playing && !s.emitting && s.particles.empty()) s.playing = false;
  if (!s.finished && !s.playing && s.particles.empty()) Finish();
}

// [SECTION] Component
void ParticleEffect::VisitFields(FieldVisitor& v) {
  v.Field("duration", duration);
  v.Field("looping", looping);
  v.Field("startDelay", startDelay);
  v.Field("startLifetime", startLifetime);
  v.Field("startSpeed", startSpeed);
  v.Field("startSize", startSize);
  v.Field("startRotation", startRotation);
  v.Field("angularVelocity", angularVelocity);
  v.Field("startColor", startColor_);
  v.Field("startColorAlt", startColorAlt_);
  v.Field("gravityModifier", gravityModifier);
  v.Field("simulationSpace", simulationSpace);
  v.Field("maxParticles", maxParticles);
  v.Field("playOnAwake", playOnAwake);
  v.Field("useUnscaledTime", useUnscaledTime);
  v.Field("autoRandomSeed", autoRandomSeed);
  v.Field("randomSeed", randomSeed);
  v.Field("stopAction", stopAction);
  v.Field("emissionEnabled", emissionEnabled);
  v.Field("rateOverTime", rateOverTime);
  // Bursts as [time, count, cycles, interval].
  std::vector<Vec4> bursts;
  for (const ParticleBurst& b : bursts_)
    bursts.emplace_back(b.time, static_cast<float>(b.count), static_cast<float>(b.cycles),
                        b.interval);
  v.Field("bursts", bursts);
  // The list is rebuilt from the visited values whether the visitor read or changed them, so
  // limits apply both ways: negative counts become 0 and cycles below 1 become 1.
  bursts_.clear();
  for (const Vec4& b : bursts) {
    bursts_.push_back({Finite(b.x, 0.0f), static_cast<int>(std::max(0.0f, Finite(b.y, 0.0f))),
                       static_cast<int>(std::max(1.0f, Finite(b.z, 1.0f))), Finite(b.w, 0.01f)});
  }
  v.Field("shape", shape);
  v.Field("shapeAngle", shapeAngle);
  v.Field("shapeRadius", shapeRadius);
  v.Field("shapeBox", shapeBox);
  v.Field("velocityOverLifetime", velocityOverLifetime);
  v.Field("velocityZ", velocityZ);
  v.Field("velocitySpace", velocitySpace);
  v.Field("colorOverLifetime", colorOverLifetime);
  v.Field("endColor", endColor);
  v.Field("sizeOverLifetime", sizeOverLifetime);
  v.Field("sizeMultiplier", sizeMultiplier);
}

void ParticleEffect::OnEnable() {
  auto& all = Registry();
  // Inserting by order value keeps All() in the same order however often effects are switched off
  // and on; the check below prevents a duplicate entry.
  auto at = std::lower_bound(all.begin(), all.end(), this,
                             [](const ParticleEffect* a, const ParticleEffect* b) {
                               return a->order_.value < b->order_.value;
                             });
  if (at == all.end() || *at != this) all.insert(at, this);
  // Forgets the old pose, so movement made while disabled isn't applied to particles in the first
  // step.
  state_.havePose = false;
  if (playOnAwake) PlayOne();
}

void ParticleEffect::OnDisable() {
  std::erase(Registry(), this);
  state_.finished = true;  // being switched off is not finishing: no stop action
  // Clearing here means the effect starts empty when it is enabled again.
  StopOne(true);
}

void ParticleEffect::Update() {
  // The spent ones, most of them, return before asking for the clock.
  const Playback& s = state_;
  // The pause is enforced here rather than in Advance, so it stops the frame clock only.
  if (s.paused || (!s.playing && s.particles.empty() && s.finished)) return;
  Advance(useUnscaledTime ? Time::UnscaledDeltaTime() : Time::DeltaTime());
}

void RegisterParticleComponents() {
  RegisterComponent<ParticleEffect>("ParticleEffect");
}

}  // namespace engine
