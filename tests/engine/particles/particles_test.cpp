#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/particles/particles.h"
#include "engine/random/random.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"

using engine::Color;
using engine::GameObject;
using engine::ParticleEffect;
using engine::Runtime;
using engine::Vec2;
using engine::Vec3;

namespace {

// Seconds per frame. The expected counts and positions are derived from it, so a change here means
// working them out again.
constexpr double kFrame = 0.02;

// An effect that emits still particles at its origin, not playing yet.
ParticleEffect& MakeEffect(const std::string& name = "Effect",
                           engine::Transform* parent = nullptr) {
  ParticleEffect& e = GameObject::Create(name, parent).AddComponent<ParticleEffect>();
  // The component plays on awake, so it is stopped at once, leaving children alone and clearing
  // its particles, before the settings change.
  e.Stop(false, true);
  e.shape = engine::EmitShape::Point;
  // Without speed a particle stays where it was born, so any movement a test sees comes from the
  // setting under test.
  e.startSpeed = {0, 0};
  e.rateOverTime = 0;
  // A fixed seed makes runs repeat and keeps the effect independent of the engine's random stream.
  e.autoRandomSeed = false;
  return e;
}

}  // namespace

TEST(ParticleEffect, EmitsAtItsRateAndBurstsAndStopEndsEmittingWhileTheParticlesLiveOn) {
  Runtime rt;
  ParticleEffect& e = MakeEffect();
  e.rateOverTime = 10;
  e.AddBurst({.time = 0.5f, .count = 7});
  e.AddBurst({.time = 0.0f, .count = 2, .cycles = 3, .interval = 0.2f});
  e.maxParticles = 100;
  e.Play();
  EXPECT_TRUE(e.isPlaying());
  rt.AdvanceFrames(51,
                   kFrame);  // just over a second (rate emission never lands on 1 s), lifetime 5
  // The rate gives 10 in 1.02 s, the burst at 0.5 s gives 7, and the cycling burst gives 2 each at
  // 0, 0.2 and 0.4 s, 23 in all.
  EXPECT_EQ(e.particleCount(), 10 + 7 + 2 * 3);
  EXPECT_NEAR(e.time(), 1.02f, 1e-4f);

  e.Stop();
  EXPECT_FALSE(e.isPlaying());
  EXPECT_FALSE(e.isEmitting());
  EXPECT_TRUE(e.IsAlive());
  rt.AdvanceFrames(10, kFrame);
  EXPECT_EQ(e.particleCount(), 23);
  e.Stop(true, true);
  EXPECT_EQ(e.particleCount(), 0);
  EXPECT_FALSE(e.IsAlive());

  // Emission off: nothing but what Emit asks for; the cap holds.
  e.emissionEnabled = false;
  e.Play();
  rt.AdvanceFrames(50, kFrame);
  EXPECT_EQ(e.particleCount(), 0);
  // Emit works although emission is off, but it stops at maxParticles: 150 are asked for and 100
  // made.
  e.Emit(150);
  EXPECT_EQ(e.particleCount(), 100);
}

TEST(ParticleEffect, AStartDelayHoldsEmissionBack) {
  Runtime rt;
  ParticleEffect& e = MakeEffect();
  e.startDelay = 0.3f;
  e.AddBurst({.time = 0.0f, .count = 5});
  e.Play();
  // The burst at time 0 counts from the end of the delay. 14 frames make 0.28 s, inside the 0.3 s
  // delay; two more make 0.32 s, past it.
  rt.AdvanceFrames(14, kFrame);
  EXPECT_EQ(e.particleCount(), 0);
  rt.AdvanceFrames(2, kFrame);
  EXPECT_EQ(e.particleCount(), 5);
}

TEST(ParticleEffect, ANonLoopingEffectFinishesThenRunsItsStopAction) {
  for (engine::StopAction action :
       {engine::StopAction::None, engine::StopAction::Disable, engine::StopAction::Destroy}) {
    Runtime rt;
    ParticleEffect& e = MakeEffect();
    e.looping = false;
    e.duration = 0.5f;
    e.startLifetime = {0.3f, 0.3f};
    e.AddBurst({.time = 0.4f, .count = 3});
    e.stopAction = action;
    // The Ref turns false when the object is destroyed, so the Destroy case can be checked without
    // using e, which would then dangle.
    engine::Ref<GameObject> go = &e.gameObject();
    e.Play();
    rt.AdvanceFrames(30, kFrame);  // 0.6 s: emission over, particles alive until 0.7
    ASSERT_TRUE(go);
    // Playing lasts until the last particle dies, while emitting ends with the duration of 0.5 s.
    EXPECT_TRUE(e.isPlaying());
    EXPECT_FALSE(e.isEmitting());
    EXPECT_EQ(e.particleCount(), 3);
    // Now at 0.8 s: the particles born at 0.4 s with a lifetime of 0.3 s are gone, which ends the
    // effect and runs its action.
    rt.AdvanceFrames(10, kFrame);
    ASSERT_EQ(static_cast<bool>(go), action != engine::StopAction::Destroy);
    // e went with its object, so nothing below may use it in this case.
    if (action == engine::StopAction::Destroy) continue;
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(go->activeSelf(), action == engine::StopAction::None);
  }
}

TEST(ParticleEffect, ParticlesTakeTheStartColourAndMoveByVelocityOverLifetimeAlongZ) {
  Runtime rt;
  struct Case {
    engine::ParticleSpace space;
    Vec3 expectedDirection;
  };
  // The effect is yawed 90 degrees: its z is the world's x.
  for (const Case& c : {Case{engine::ParticleSpace::Local, {1, 0, 0}},
                        Case{engine::ParticleSpace::World, {0, 0, 1}}}) {
    ParticleEffect& e = MakeEffect();
    e.transform().SetRotation(engine::math::Euler(0, 90, 0));
    e.SetStartColor({1, 0.5f, 0.25f, 1});
    e.startLifetime = {1, 1};
    e.velocityOverLifetime = true;
    e.velocityZ = {0, 2};  // 0 m/s at birth, 2 m/s at death
    e.velocitySpace = c.space;
    e.colorOverLifetime = true;
    e.endColor = {1, 1, 1, 0};
    e.Emit(1);
    e.Simulate(0.5f, false);
    ASSERT_EQ(e.particleCount(), 1);
    // Simulate splits 0.5 s into 25 steps of 0.02 s. The steps 1 to 25 add up to 325, and 0.0008 *
    // 325 = 0.26, slightly more than the 0.25 of exact integration.
    const engine::Particle& p = e.particles()[0];
    // Each step moves by the velocity at its end: sum of 2 * (0.02 k) * 0.02 for k = 1..25.
    EXPECT_TRUE(glm::length(p.position - c.expectedDirection * 0.26f) < 1e-4f)
        << p.position.x << ", " << p.position.y << ", " << p.position.z;
    EXPECT_EQ(p.startColor, (Color{1, 0.5f, 0.25f, 1}));
    // Half the life has passed, so alpha is halfway from 1 to 0. Green shows that endColor tints
    // the start colour and does not replace it: blending from 0.5 towards 1 would give 0.75.
    EXPECT_NEAR(p.color.a, 0.5f, 1e-5f);
    EXPECT_NEAR(p.color.g, 0.5f, 1e-5f);
    // One Runtime serves both cases, so the effect is removed by hand before the next is made.
    engine::DestroyImmediate(&e.gameObject());
  }
}

TEST(ParticleEffect, GravityAndStartSpeedAlongTheEmissionDirection) {
  Runtime rt;
  ParticleEffect& e = MakeEffect();
  e.transform().SetRotation(engine::math::Euler(-90, 0, 0));  // z turns to the world's up
  e.startSpeed = {3, 3};
  e.gravityModifier = 1;
  e.Emit(1);
  e.Simulate(0.2f, false);
  // Ten steps: v_k = 3 - 9.81 * 0.02 k, each moving by v_k * 0.02.
  const float expected = 3.0f * 0.2f - 9.81f * 0.02f * 0.02f * 55.0f;
  // Gravity acts before the move, so even the first step is slowed, to 3 - 0.1962. The steps 1 to
  // 10 add up to 55, and the height is 0.6 - 0.2158 = 0.3842.
  EXPECT_NEAR(e.particles()[0].position.y, expected, 1e-4f);
  EXPECT_NEAR(e.particles()[0].velocity.y, 3.0f - 9.81f * 0.2f, 1e-4f);
}

TEST(ParticleEffect, AConeSpreadsItsParticlesUpToItsAngleAsItIsNow) {
  Runtime rt;
  ParticleEffect& e = MakeEffect();
  e.shape = engine::EmitShape::Cone;
  e.startSpeed = {1, 1};
  int seen = 0;
  // Coming back to 0 after 60 shows that each Emit reads the angle afresh and keeps nothing from
  // the wider cone.
  for (float angle : {0.0f, 30.0f, 60.0f, 0.0f}) {
    e.shapeAngle = angle;
    e.Emit(20);
    float widest = 0;
    // New particles go at the end and no time passes between rounds, so those from index seen
    // onwards belong to this round.
    for (const engine::Particle& p : e.particles().subspan(seen)) {
      // The speed is 1, so velocity.z is the cosine of the angle to the axis. The clamp stops
      // rounding just past 1 from making acos return NaN.
      widest =
          std::max(widest, std::acos(std::clamp(p.velocity.z, -1.0f, 1.0f)) * engine::kRad2Deg);
    }
    seen = e.particleCount();
    EXPECT_LE(widest, angle + 1e-3f) << angle;
    // The lower bound catches a cone that hardly spreads, which the upper bound alone would
    // accept.
    EXPECT_GE(widest, angle / 2) << angle;
  }
}

TEST(ParticleEffect, ChildEffectsPlayAndStopWithTheParentUntilDetached) {
  Runtime rt;
  ParticleEffect& parent = MakeEffect("Parent");
  ParticleEffect& child = MakeEffect("Child", &parent.transform());
  ParticleEffect& grandchild = MakeEffect("Grandchild", &child.transform());
  parent.Play();
  EXPECT_TRUE(child.isPlaying());
  EXPECT_TRUE(grandchild.isPlaying());
  parent.Stop();
  EXPECT_FALSE(grandchild.isPlaying());
  parent.Play(false);
  EXPECT_FALSE(child.isPlaying());

  child.AddBurst({.time = 0, .count = 4});
  // Detaching moves only the link above the child, so the grandchild stays beneath it.
  child.DetachFromParent();
  EXPECT_EQ(child.transform().parent(), nullptr);
  EXPECT_EQ(grandchild.transform().parent(), &child.transform());
  parent.Stop();
  child.Play();
  // One frame is enough to fire the child's burst at time 0, giving the 4 particles that must
  // survive what happens to the parent.
  rt.AdvanceFrames(1, kFrame);
  parent.Play();
  parent.Stop(true, true);
  EXPECT_TRUE(child.isPlaying()) << "no longer the parent's";
  EXPECT_EQ(child.particleCount(), 4);
  engine::DestroyImmediate(&parent.gameObject());
  rt.AdvanceFrames(1, kFrame);
  EXPECT_EQ(child.particleCount(), 4);
}

namespace {

// Runs one effect for 60 frames, 1.2 s, and returns copies of its particles, which can be compared
// after this Runtime is gone. Speed, size, lifetime, rotation and colour are all given ranges, so
// a different random sequence shows up in the result.
std::vector<engine::Particle> Sparks(bool autoSeed, int seed, uint32_t engineSeed) {
  Runtime rt;
  // Seeding comes before the effect is made and played, so a seed it takes from the engine's
  // stream is the same on each run.
  engine::Random::InitState(engineSeed);
  ParticleEffect& e = MakeEffect();
  e.autoRandomSeed = autoSeed;
  e.randomSeed = seed;
  e.shape = engine::EmitShape::Cone;
  e.startSpeed = {1, 4};
  e.startSize = {0.1f, 0.3f};
  e.startLifetime = {0.5f, 2};
  e.startRotation = {0, 360};
  e.SetStartColorRange({1, 0, 0, 1}, {0, 0, 1, 1});
  e.rateOverTime = 40;
  e.Play();
  rt.AdvanceFrames(60, kFrame);
  return {e.particles().begin(), e.particles().end()};
}

// The sizes are compared first because memcmp reads a.size() elements from both. It asks for equal
// bytes, not nearly equal values, and would also see padding or pointers if Particle had them.
bool Same(const std::vector<engine::Particle>& a, const std::vector<engine::Particle>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(engine::Particle)) == 0;
}

}  // namespace

TEST(ParticleEffect, TheSameSeedGivesTheSameParticles) {
  const auto a = Sparks(false, 7, 1);
  // Keeps the comparisons from passing on empty or tiny lists. 1.2 s at 40 per second makes about
  // 48 particles, less those whose short lifetime is over.
  ASSERT_GT(a.size(), 20u);
  EXPECT_TRUE(Same(a, Sparks(false, 7, 2)));  // a fixed seed ignores the engine's stream
  EXPECT_FALSE(Same(a, Sparks(false, 8, 1)));
  EXPECT_TRUE(Same(Sparks(true, 0, 5), Sparks(true, 0, 5)));  // the engine's stream, seeded
  EXPECT_FALSE(Same(Sparks(true, 0, 5), Sparks(true, 0, 6)));
}

TEST(ParticleEffect, RunsOnScaledTimeUnlessToldToUseUnscaledTime) {
  Runtime rt;
  ParticleEffect& scaled = MakeEffect("Scaled");
  ParticleEffect& unscaled = MakeEffect("Unscaled");
  unscaled.useUnscaledTime = true;
  for (ParticleEffect* e : {&scaled, &unscaled}) {
    e->rateOverTime = 10;
    e->Play();
  }
  engine::Time::SetTimeScale(0);
  rt.AdvanceFrames(51, kFrame);
  EXPECT_EQ(scaled.particleCount(), 0);
  EXPECT_EQ(unscaled.particleCount(), 10);
  scaled.Pause();
  unscaled.Pause();
  rt.AdvanceFrames(50, kFrame);
  EXPECT_EQ(unscaled.particleCount(), 10);
  EXPECT_TRUE(unscaled.isPaused());
  unscaled.Play();  // resumes
  rt.AdvanceFrames(50, kFrame);
  // Running time is 1.02 s before the pause and 1 s after it, 2.02 s at 10 per second; the 50
  // paused frames add nothing.
  EXPECT_EQ(unscaled.particleCount(), 20);
}

TEST(ParticleEffect, LocalParticlesFollowTheEffectAndWorldParticlesStayBehind) {
  Runtime rt;
  ParticleEffect& local = MakeEffect("Local");
  ParticleEffect& world = MakeEffect("World");
  world.simulationSpace = engine::ParticleSpace::World;
  for (ParticleEffect* e : {&local, &world}) {
    e->Emit(1);
    e->Simulate(0.02f, false);
    e->transform().SetPosition({3, 0, 0});
    e->transform().SetRotation(engine::math::Euler(0, 90, 0));
    e->Simulate(0.02f, false);
  }
  // Particle positions read in world coordinates in both modes, so the local one shows the
  // effect's new place and the world one still shows the origin.
  EXPECT_TRUE(glm::length(local.particles()[0].position - Vec3(3, 0, 0)) < 1e-5f);
  EXPECT_TRUE(glm::length(world.particles()[0].position) < 1e-5f);
}

namespace {

// An effect two levels down, off the origin and turned at every level.
struct Family {
  // The order of these members matters: they are initialised from top to bottom, and parent needs
  // grandparent just as effect needs parent.
  engine::Transform& grandparent = GameObject::Create("Grandparent").transform();
  engine::Transform& parent = GameObject::Create("Parent", &grandparent).transform();
  engine::Transform& other = GameObject::Create("Other").transform();
  ParticleEffect& effect = MakeEffect("Effect", &parent);
  Family() {
    grandparent.SetLocalPosition({1, 2, 3});
    grandparent.SetLocalRotation(engine::math::Euler(10, 20, 30));
    parent.SetLocalPosition({0, 1, 0});
    parent.SetLocalRotation(engine::math::Euler(0, 45, 0));
    effect.transform().SetLocalPosition({0.5f, 0, 0});
    other.SetLocalPosition({-4, 0, 0});
  }
  // Cases 0 to 4 and the default make six. A new case needs a higher count here, or the loops
  // never reach it.
  static constexpr int kChanges = 6;
  // Moves, turns, scales or reparents one level of it; says which, for the failure message.
  const char* Change(int which) {
    switch (which) {
      case 0:
        effect.transform().SetLocalPosition({0, 0, 2});
        return "the effect moves";
      case 1:
        parent.SetLocalPosition({0, 3, 0});
        return "the parent moves";
      case 2:
        grandparent.SetLocalRotation(engine::math::Euler(0, 0, 90));
        return "the grandparent turns";
      case 3:
        parent.SetLocalScale({2, 2, 2});
        return "the parent is scaled";
      case 4:
        effect.transform().SetParent(&other, false);
        return "the effect changes parent";
      default:
        parent.SetParent(nullptr, false);
        return "the parent is detached";
    }
  }
};

}  // namespace

TEST(ParticleEffect, NewParticlesLeaveFromWhereTheEffectIsOnceItOrAnAncestorHasMoved) {
  for (int change = 0; change < Family::kChanges; ++change) {
    Runtime rt;
    Family f;
    f.effect.simulationSpace = engine::ParticleSpace::World;
    f.effect.startSpeed = {2, 2};
    // At 100 per second each frame of 0.02 s emits about 2 particles, so the single frame after
    // the change has new ones to look at.
    f.effect.rateOverTime = 100;
    f.effect.Play(false);
    rt.AdvanceFrames(2, kFrame);
    const char* what = f.Change(change);
    rt.AdvanceFrames(1, kFrame);
    const engine::Transform& t = f.effect.transform();
    const engine::Particle& p = f.effect.particles().back();
    // Age 0 shows that the last particle was born in this frame, after the change; an older one
    // would say nothing about the new placement.
    ASSERT_EQ(p.age, 0.0f) << what;
    // The comparison is exact, so emission has to work from the very matrix and rotation the
    // transform reports now. One kept from before the move would fail.
    EXPECT_EQ(p.position, Vec3(t.localToWorldMatrix() * engine::Vec4(0, 0, 0, 1))) << what;
    EXPECT_EQ(p.velocity, t.rotation() * engine::math::Forward() * 2.0f) << what;
  }
}

TEST(ParticleEffect, LocalParticlesFollowTheEffectWhenAnAncestorMoves) {
  for (int change = 0; change < Family::kChanges; ++change) {
    Runtime rt;
    Family f;
    // The particle is born at the effect's origin and has no speed, so after any change its
    // position should equal the effect's own, apart from rounding.
    f.effect.Emit(1);
    rt.AdvanceFrames(1, kFrame);
    const char* what = f.Change(change);
    rt.AdvanceFrames(1, kFrame);
    EXPECT_LT(glm::length(f.effect.particles()[0].position - f.effect.transform().position()),
              1e-5f)
        << what;
  }
}

TEST(ParticleEffect, AllListsEnabledEffectsInCreationOrderAndACopyStartsEmpty) {
  Runtime rt;
  ParticleEffect& a = MakeEffect("A");
  ParticleEffect& b = MakeEffect("B");
  ParticleEffect& c = MakeEffect("C");
  auto names = [] {
    std::vector<std::string> out;
    for (ParticleEffect* e : ParticleEffect::All()) out.push_back(e->gameObject().name());
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
  a.SetEnabled(false);
  b.gameObject().SetActive(false);
  EXPECT_EQ(names(), (std::vector<std::string>{"C"}));
  // A comes back ahead of C, so the list follows creation and not the order of enabling.
  a.SetEnabled(true);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));

  c.Emit(3);
  c.Play();
  GameObject* copy = engine::Instantiate(c.gameObject());
  ParticleEffect* cc = copy->GetComponent<ParticleEffect>();
  // The original holds 3 particles at this point; the copy takes over its settings but none of
  // them.
  EXPECT_EQ(cc->particleCount(), 0);
  EXPECT_TRUE(cc->isPlaying()) << "it plays on awake like the original";
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "C (Clone)"}));
  engine::DestroyImmediate(copy);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
}

TEST(ParticleEffect, ATemplateSetsItsSettingsAndBurstsThroughFields) {
  Runtime rt;
  // Makes the type name in the JSON below known, so this has to come before the template is
  // loaded.
  engine::RegisterParticleComponents();
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tiptoe_particles_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Resources");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Load reads the file.
  std::ofstream(dir / "Resources" / "Sparks.json")
      << R"({"components": [{"type": "ParticleEffect", "fields": {
             "looping": false, "duration": 1, "rateOverTime": 0, "shape": "Point",
             "startSpeed": [0, 0], "startColor": "#FF000080", "startColorAlt": "#FF000080",
             "autoRandomSeed": false, "stopAction": "Destroy",
             "bursts": [[0, 5, 2, 0.1], [0.5, 1, 1, 0]]}}]})";
  engine::Resources::SetContentDir(dir);
  GameObject* sparks = engine::Resources::Load("Sparks");
  ASSERT_NE(sparks, nullptr);
  EXPECT_TRUE(ParticleEffect::All().empty()) << "a template is never live";
  GameObject* copy = engine::Instantiate(*sparks);
  ParticleEffect* e = copy->GetComponent<ParticleEffect>();
  // Each row gives time, count, cycles and interval: [0, 5, 2, 0.1] is 5 particles at 0 s and 5
  // more at 0.1 s.
  ASSERT_EQ(e->bursts().size(), 2u);
  EXPECT_EQ(e->bursts()[0].cycles, 2);
  EXPECT_EQ(e->stopAction, engine::StopAction::Destroy);
  // 30 frames make 0.6 s, past the burst at 0.5 s but short of the 1 s duration, so the Destroy
  // action has not run and e is still valid.
  rt.AdvanceFrames(30, kFrame);
  EXPECT_EQ(e->particleCount(), 5 * 2 + 1);
  // Both ends of the colour range are equal, so the random pick cannot change the alpha: hex 80 is
  // 128, about 0.502 of 255.
  EXPECT_NEAR(e->particles()[0].color.a, 128.0f / 255.0f, 1e-3f);
  std::filesystem::remove_all(dir);
}

namespace {

// A frame-by-frame record of what the game can read of a spent-when-done effect: how many
// particles live, whether it plays, the ages and lifetimes, and where the engine's stream is.
struct Course {
  std::vector<int> counts;
  std::vector<bool> playing;
  std::vector<float> ages, lifetimes;
  float nextEngineDraw = 0;
  bool destroyed = false;
};

Course Play(bool unseen) {
  Runtime rt;
  ParticleEffect::SetUnseen(unseen);
  engine::Random::InitState(11);
  ParticleEffect& e = MakeEffect();
  e.autoRandomSeed = true;  // the seed comes from the engine's stream
  e.looping = false;
  e.duration = 0.4f;
  e.shape = engine::EmitShape::Cone;
  e.simulationSpace = engine::ParticleSpace::Local;
  e.startSpeed = {1, 4};
  e.startLifetime = {0.2f, 0.9f};
  e.startSize = {0.1f, 0.3f};
  e.gravityModifier = 1;
  e.velocityOverLifetime = e.colorOverLifetime = e.sizeOverLifetime = true;
  e.rateOverTime = 50;
  e.AddBurst({.time = 0.1f, .count = 12});
  e.stopAction = engine::StopAction::Destroy;
  engine::Ref<GameObject> go = &e.gameObject();
  e.Play();
  Course c;
  for (int frame = 0; frame < 80 && go; ++frame) {
    go->transform().SetPosition({0.05f * static_cast<float>(frame), 0, 0});  // Local follows
    rt.AdvanceFrames(1, kFrame);
    if (!go) break;
    c.counts.push_back(e.particleCount());
    c.playing.push_back(e.isPlaying());
    for (const engine::Particle& p : e.particles()) {
      c.ages.push_back(p.age);
      c.lifetimes.push_back(p.lifetime);
    }
  }
  c.destroyed = !go;
  c.nextEngineDraw = engine::Random::Value();
  ParticleEffect::SetUnseen(false);
  return c;
}

}  // namespace

TEST(ParticleEffect, UnseenEffectsLiveAndEndExactlyAsDrawnOnesAndDrawTheSameNumbers) {
  const Course drawn = Play(false), unseen = Play(true);
  ASSERT_FALSE(drawn.counts.empty());
  EXPECT_GT(*std::max_element(drawn.counts.begin(), drawn.counts.end()), 12);
  EXPECT_TRUE(drawn.destroyed);
  EXPECT_EQ(unseen.destroyed, drawn.destroyed);
  EXPECT_EQ(unseen.counts, drawn.counts);
  EXPECT_EQ(unseen.playing, drawn.playing);
  EXPECT_EQ(unseen.ages, drawn.ages);
  EXPECT_EQ(unseen.lifetimes, drawn.lifetimes);
  EXPECT_EQ(unseen.nextEngineDraw, drawn.nextEngineDraw);
}
