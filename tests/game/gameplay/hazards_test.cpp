// The hazards: cut and fire traps against a running and a lifted hand, the saw, the poop's
// timings, the cream squeezer and exploding parts.
#include <gtest/gtest.h>

#include "engine/time/time.h"
#include "objects_test_support.h"

namespace {

using objectstest::FingerType;
using objectstest::MovementState;
using objectstest::PlayerHand;
using objectstest::Vec3;
using tiptoe::HapticPulse;
using tiptoe::InteractiveType;

// The tests read what a hazard did from decals and haptics, which are filled as marks are
// requested and pulses played. Both lists are cleared just before the part under test, so that
// set-up adds nothing to the counts.
class HazardsTest : public objectstest::ObjectsTest {
 protected:
  // A blade the trap paints on: a box mesh with a decalable material.
  engine::MeshRenderer& Blade(engine::GameObject& trap) {
    // The blade is a child of the trap and goes with it when a test destroys the trap.
    engine::GameObject& blade = engine::GameObject::Create("Blade", &trap.transform());
    blade.AddComponent<engine::MeshFilter>().primitive = engine::PrimitiveType::Box;
    blade.transform().SetLocalScale({1.5f, 0.6f, 0.1f});
    auto& r = blade.AddComponent<engine::MeshRenderer>();
    auto m = std::make_shared<engine::Material>();
    m->DeclareTexture("_DecalColorMap");
    r.SetSharedMaterial(m);
    return r;
  }
  tiptoe::CutTrap& CutTrapAt(float z) {
    tiptoe::CutTrap& trap = MakeObject<tiptoe::CutTrap>("Knife", {0, 1, z});
    trap.interativeType = InteractiveType::Bad;
    trap.interactiveName = "Knife";
    trap.trapRenderer = &Blade(trap.gameObject());
    return trap;
  }
  tiptoe::FireTrap& FireTrapAt(float z) {
    tiptoe::FireTrap& trap = MakeObject<tiptoe::FireTrap>("Fire", {0, 1, z});
    trap.interativeType = InteractiveType::Bad;
    trap.interactiveName = "Fire";
    return trap;
  }
  // Walks the hand in `state` for `steps` physics steps, or until it dies.
  void Walk(PlayerHand& hand, MovementState state, int steps) {
    hand.SetMovementState(state);
    // Stepping one at a time lets the loop stop as soon as the hand's object turns inactive, which
    // is the sign of death used here. The object still exists then, so callers can go on to read
    // isDead().
    for (int i = 0; i < steps && hand.gameObject().activeSelf(); ++i) Steps(1);
  }
};

TEST_F(HazardsTest, ALiftedHandPassesCutAndFireTrapsAndARunningOneIsHit) {
  struct Case {
    const char* name;
    bool cut;
    MovementState state;
    bool hit;
  };
  const Case cases[] = {
      {"knife, running", true, MovementState::running, true},
      {"knife, lifted", true, MovementState::idle, false},
      {"fire, running", false, MovementState::running, true},
      {"fire, lifted", false, MovementState::idle, false},
  };
  // The lane grows by 40 before it is used, so the cases run at 0, 40, 80 and 120. Hands and traps
  // of earlier cases stay in the scene, and the distance keeps them from meeting later ones.
  float lane = -40;  // each case on its own stretch of the floor
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lane += 40;
    PlayerHand& hand = SpawnHand({0, 0, lane});
    Steps(5);
    // The two helpers return unrelated derived types. Casting one to the base gives the
    // conditional a common type, and the other converts to it.
    tiptoe::Interactive& trap =
        c.cut ? static_cast<tiptoe::Interactive&>(CutTrapAt(lane + 3)) : FireTrapAt(lane + 3);
    decals.clear();
    haptics.clear();
    // At 0.13 a step, 80 running steps cover about 10 units and idle ones about 7.8. Even at half
    // speed after the fire, the hand gets beyond the 4.5 that counts as passed.
    Walk(hand, c.state, 80);  // well past the trap
    const bool passed = hand.transform().position().z > lane + 4.5f;
    if (c.cut) {
      EXPECT_EQ(hand.isDead(), c.hit);
      // A deadly cut leaves 8 marks on the blade and 12 on the hand itself; a lifted hand leaves
      // none on either.
      EXPECT_EQ(decals.size(), c.hit ? 8u + 12u : 0u);
    } else {
      // Fire slows and burns but does not kill, so the hand gets past the trap whether it was hit
      // or not. After a cut, passing is expected only of the lifted hand.
      EXPECT_FALSE(hand.isDead());
      EXPECT_TRUE(passed);
      EXPECT_EQ(hand.GetFinger(FingerType::LeftLow)->fireParticles->isPlaying(), c.hit);
      EXPECT_EQ(hand.GetFinger(FingerType::RightLow)->fireParticles->isPlaying(), c.hit);
    }
    if (!c.hit) {
      EXPECT_TRUE(passed);
    }
    // A trap is used up only by a hit; one that a lifted hand has passed stays armed.
    EXPECT_EQ(trap.isDone(), c.hit);
    EXPECT_EQ(Count(HapticPulse::Failure), c.hit ? 1 : 0);
  }
}

TEST_F(HazardsTest, ACutTrapPaintsEightBloodMarksOnItsBladeAndKillsInTheSameStep) {
  struct Case {
    const char* name;
    bool bot;
  };
  for (const Case& c : {Case{"player", false}, Case{"bot", true}}) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = SpawnHand({0, 0, 0}, c.bot);
    hand.SetMovementState(MovementState::running);
    // The progress starts at 0.9 so that the loss of a level, a third of the bar, shows clearly:
    // about 0.567 is left, below the 0.6 checked further down.
    hand.SetSpeedLevelProgress(0.9f);
    tiptoe::CutTrap& trap = CutTrapAt(3);
    decals.clear();
    haptics.clear();
    bool hitSeen = false;
    float progressAtDeath = -1;
    trap.onInteractWithPlayer().Add([&](HC::Core::Player&) { hitSeen = true; });
    // Reading the progress inside the death callback proves the order: the level is already lost
    // when onDead is raised. Reading it after Interact could not tell which came first.
    hand.onDead.Add([&] { progressAtDeath = hand.speedLevelProgress(); });
    // Interact is called directly, with no physics step in between, so the event, the death and
    // all the marks must happen within this one call.
    EXPECT_TRUE(trap.Interact(&hand));
    EXPECT_TRUE(hitSeen);
    EXPECT_TRUE(hand.isDead());
    EXPECT_LT(progressAtDeath, 0.9f - 0.3f);  // it lost a speed level first
    // The failure pulse is for the player's device, so a bot's death gives none.
    EXPECT_EQ(Count(HapticPulse::Failure), c.bot ? 0 : 1);
    // This is an ASSERT because the loops below index the list: the first 8 entries are the
    // blade's, and entries 8 to 19 are the hand's.
    ASSERT_EQ(decals.size(), 20u);
    const engine::Bounds box = trap.trapRenderer->bounds();
    for (int i = 0; i < 8; ++i) {
      const tiptoe::DecalRequest& q = decals[static_cast<size_t>(i)];
      EXPECT_EQ(q.target, trap.trapRenderer.Get());
      EXPECT_EQ(q.color, (engine::Color{1, 0, 0, 1}));
      // The size of a mark varies between 0.5 and 2, so only its range and its square shape can be
      // checked.
      EXPECT_GE(q.size.x, 0.5f);
      EXPECT_LE(q.size.x, 2.0f);
      EXPECT_EQ(q.size.x, q.size.y);
      EXPECT_FLOAT_EQ(q.depth, 1.5f);
      EXPECT_TRUE(q.addPadding);
      EXPECT_TRUE(q.cullBack);
      EXPECT_TRUE(box.Contains(q.position));
      // The mark's forward axis must point straight up: the dot product of two unit vectors is 1
      // only when they have the same direction.
      EXPECT_NEAR(glm::dot(q.rotation * engine::math::Forward(), engine::math::Up()), 1.0f, 1e-4f);
    }
    for (size_t i = 8; i < decals.size(); ++i) EXPECT_EQ(decals[i].target, hand.handRenderer.Get());
    // A done trap ignores every later hand.
    PlayerHand& next = SpawnHand({0, 0, 0});
    next.SetMovementState(MovementState::running);
    EXPECT_FALSE(trap.Interact(&next));
    EXPECT_FALSE(next.isDead());
    // The trap and the second hand are removed so that the bot's case starts without them.
    engine::DestroyImmediate(&trap.gameObject());
    engine::DestroyImmediate(&next.gameObject());
  }
}

TEST_F(HazardsTest, ASawSpinsOnItsOwnAndAKnifeStaysStill) {
  for (auto type : {tiptoe::CutTrap::CutTrapType::Saw, tiptoe::CutTrap::CutTrapType::Knife}) {
    tiptoe::CutTrap& trap = CutTrapAt(20);
    trap.trapType = type;
    engine::GameObject& blade = engine::GameObject::Create("SawBlade", &trap.transform());
    auto& body = blade.AddComponent<engine::Rigidbody>();
    // Gravity is off so that the spin comes from the trap and not from a falling body.
    body.SetUseGravity(false);
    blade.AddComponent<engine::SphereCollider>().SetRadius(0.5f);
    auto& hinge = blade.AddComponent<engine::HingeJoint>();
    hinge.SetAxis({0, 0, 1});
    trap.sawRigidbody = &body;
    Steps(10);
    const bool saw = type == tiptoe::CutTrap::CutTrapType::Saw;
    EXPECT_EQ(glm::length(body.angularVelocity()) > 5.0f, saw);
    // All of the rotation must be about the hinge's z axis: the z part alone is as large as the
    // whole vector. For the still knife both sides are 0.
    EXPECT_NEAR(std::abs(body.angularVelocity().z), glm::length(body.angularVelocity()), 1e-3f);
    engine::DestroyImmediate(&trap.gameObject());
  }
}

TEST_F(HazardsTest, AFireTrapHalvesTheWalkForTwoSecondsOfRealTimeThenTheFireGoesOut) {
  PlayerHand& hand = SpawnHand({0, 0, 0});
  hand.SetMovementState(MovementState::running);
  tiptoe::FireTrap& trap = FireTrapAt(3);
  ASSERT_TRUE(trap.Interact(&hand));
  EXPECT_TRUE(hand.HandFx("smiles_fire")->isPlaying());
  EXPECT_FLOAT_EQ(hand.speedFactor(), 0.5f);
  // The finger is looked up once, as its particles are checked both before and after the fire
  // ends.
  tiptoe::Finger& left = *hand.GetFinger(FingerType::LeftLow);
  // The game is paused: real time still runs the fire out.
  engine::Time::SetTimeScale(0);
  // The two checks stand on either side of the 2 s limit: 114 frames are 1.9 s, and 12 more make
  // 2.1 s. With the time scale at 0, only a timer on real time can run out between them.
  runtime().AdvanceFrames(114, gameplaytest::kFrame);  // 1.9 s
  EXPECT_FLOAT_EQ(hand.speedFactor(), 0.5f);
  EXPECT_TRUE(left.fireParticles->isPlaying());
  runtime().AdvanceFrames(12, gameplaytest::kFrame);  // 2.1 s
  EXPECT_FLOAT_EQ(hand.speedFactor(), 1.0f);
  EXPECT_FALSE(left.fireParticles->isPlaying());
  EXPECT_FALSE(hand.GetFinger(FingerType::RightLow)->fireParticles->isPlaying());
  // The time scale is global and must be restored before the next test.
  engine::Time::SetTimeScale(1);
  EXPECT_FALSE(trap.Interact(&hand));  // done
}

TEST_F(HazardsTest, AnotherSlowdownDuringTheFireLeavesTheFireLit) {
  PlayerHand& hand = SpawnHand({0, 0, 0});
  hand.SetMovementState(MovementState::running);
  ASSERT_TRUE(FireTrapAt(3).Interact(&hand));
  // The flames go out with the end of the trap's own slow-down. This call replaces that slow-down,
  // so after 3 s the factor is back at 1 while the fire still burns.
  hand.Slowdown(0.5f, 0.75f);
  runtime().AdvanceFrames(3 * 60, gameplaytest::kFrame);
  EXPECT_FLOAT_EQ(hand.speedFactor(), 1.0f);
  EXPECT_TRUE(hand.GetFinger(FingerType::LeftLow)->fireParticles->isPlaying());
}

// A hand with one collider that sits still in the poop, and two walking fingers far above it
// that only receive the marks.
class PoopTest : public HazardsTest {
 protected:
  void SetUp() override {
    HazardsTest::SetUp();
    hand = &MakeHand({0, 0.5f, 0}, "PoopHand");
    // Without gravity the hand hangs where it was put, so it stays in contact for as long as the
    // poop is active.
    hand->rg->SetUseGravity(false);
    hand->Initialize(true);
    for (FingerType type : {FingerType::LeftLow, FingerType::RightLow}) {
      engine::GameObject& f = engine::GameObject::Create("Finger", &hand->transform());
      // The fingers are 1 apart and each has a radius of 0.1, so a mark on one cannot be counted
      // for the other. At 20 up they do not touch the poop themselves.
      f.transform().SetLocalPosition({type == FingerType::LeftLow ? -0.5f : 0.5f, 20, 0});
      auto& finger = f.AddComponent<tiptoe::Finger>();
      finger.fingerType = type;
      auto& capsule = f.AddComponent<engine::CapsuleCollider>();
      capsule.SetRadius(0.1f);
      capsule.SetHeight(0.6f);
      finger.fingerCollider = &capsule;
      hand->fingers.push_back(&finger);
    }
    for (const char* key : {"smiles_poop"}) {
      engine::GameObject& fx = engine::GameObject::Create(key, &hand->transform());
      auto& e = fx.AddComponent<engine::ParticleEffect>();
      e.Stop();  // it played when it was added
      // Keys and effects are parallel lists: an effect is found by the index of its key, so both
      // must grow together.
      hand->handFxKeys.push_back(key);
      hand->handFxEffects.push_back(&e);
    }
    // The poop is made at the hand's own position, so contact begins with the first physics step
    // and no walking is needed.
    poop = &MakeObject<tiptoe::Poop>("Poop", {0, 0.5f, 0}, {2, 2, 2});
    poop->interactiveName = "Poop";
    poop->interativeType = InteractiveType::Bad;
  }
  int Marks(FingerType type) const {
    // A mark belongs to a finger when it lies on or in that finger's collider: the closest point
    // is then the mark itself and the distance is practically 0.
    const engine::Collider* c = hand->GetFinger(type)->fingerCollider.Get();
    int n = 0;
    for (const tiptoe::DecalRequest& q : decals)
      n += glm::length(c->ClosestPoint(q.position) - q.position) < 1e-3f;
    return n;
  }
  // Both pointers refer to scene objects made in SetUp and do not own them.
  PlayerHand* hand = nullptr;
  tiptoe::Poop* poop = nullptr;
};

TEST_F(PoopTest, ContactTimeDecidesMarksSlowdownAndTheEnd) {
  struct Case {
    double seconds;
    bool marks, slowed, rightMarks, done;
  };
  // animationTime 0.8: marks after 0.16 s, the slow-down after 0.24 s, the right finger after
  // 0.4 s, done after 0.8 s (each a physics step later).
  const Case cases[] = {
      {0.12, false, false, false, false}, {0.20, true, false, false, false},
      {0.30, true, true, false, false},   {0.50, true, true, true, false},
      {0.90, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The same poop and hand serve every case, so all progress, flags and speeds are put back by
    // hand. Without the reset, a case would carry on from the contact time of the one before.
    poop->progressValue = 0;
    poop->poopActivated = false;
    poop->SetIsDone(false);
    hand->SetSpeedLevelProgress(0.9f);
    hand->SetSpeedFactorProperty(1);
    decals.clear();
    haptics.clear();
    poop->gameObject().SetActive(true);
    // Rounding matters because 0.02 has no exact binary form: a quotient just below a whole number
    // would lose a step if it were cut off. The cases run 6, 10, 15, 25 and 45 steps.
    Steps(static_cast<int>(std::lround(c.seconds / 0.02)));
    poop->gameObject().SetActive(false);  // contact ends
    EXPECT_EQ(Marks(FingerType::LeftLow) > 0, c.marks);
    EXPECT_EQ(Marks(FingerType::RightLow) > 0, c.rightMarks);
    // The two counts must add up to the whole list, which shows that no mark landed anywhere but
    // on the fingers.
    EXPECT_EQ(static_cast<int>(decals.size()),
              Marks(FingerType::LeftLow) + Marks(FingerType::RightLow));
    EXPECT_EQ(hand->speedFactor() < 1.0f, c.slowed);
    EXPECT_EQ(hand->speedLevelProgress() < 0.9f, c.slowed);  // the hand's reaction, once
    EXPECT_EQ(Count(HapticPulse::Failure), c.slowed ? 1 : 0);
    // The handle is not reset between cases. It is first set in the 0.30 s case and stays valid,
    // so a shorter case placed after that one would fail.
    EXPECT_EQ(hand->footstepsRoutine.IsValid(), c.slowed);  // the cases run in growing order
    EXPECT_EQ(poop->isDone(), c.done);
    if (!decals.empty()) {
      EXPECT_EQ(decals.front().color, poop->poopDecalColor);
      EXPECT_EQ(decals.front().size, engine::Vec2(3, 3));
    }
  }
}

TEST_F(PoopTest, TheSplatSpreadsWithProgressAndAFinishedPoopIgnoresTheHand) {
  engine::GameObject& splatObject = engine::GameObject::Create("Splat", &poop->transform());
  auto& splat = splatObject.AddComponent<engine::SkinnedMeshRenderer>();
  splat.sharedMesh = std::make_shared<engine::Mesh>();
  splat.sharedMesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  splat.sharedMesh->SetTriangles({0, 1, 2});
  // The order of the names sets the indices 0 to 3 read below. Each shape needs one offset per
  // vertex, hence three.
  for (const char* name : {"SpreadRight", "SpreadLeft", "SpreadFront", "SpreadBack"})
    splat.sharedMesh->AddBlendShape({name, std::vector<Vec3>(3, Vec3(0, 0.1f, 0)), {}});
  poop->poopSplatRenderer = &splat;
  Steps(11);  // ten steps of contact: progress 25
  // The first step makes no progress yet, so 11 steps count as 10: 10 x 0.02 / 0.8 is 25 percent.
  // The weights run at twice the progress, which makes 50, and are full from half-way on.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(splat.GetBlendShapeWeight(k), 50.0f, 1e-3f);
  // Together that is 50 steps of contact, or 1 s, which is past the animation time of 0.8 s.
  Steps(40);
  EXPECT_TRUE(poop->isDone());
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(splat.GetBlendShapeWeight(k), 100.0f);
  const float progress = poop->progressValue;
  const size_t marks = decals.size();
  // The hand is still in contact here, so only the done flag can keep the progress and the number
  // of marks from growing.
  Steps(10);
  EXPECT_EQ(poop->progressValue, progress);
  EXPECT_EQ(decals.size(), marks);
}

TEST_F(PoopTest, ThePressGoesToTheFrontShapeBeforeTheCentreAndToTheBackShapeAfter) {
  struct Case {
    const char* name;
    float handZ;  // relative to the poop's centre
    int pressed, untouched;
  };
  const Case cases[] = {{"more than a unit before", -1.5f, 1, 2}, {"at the centre", 0.0f, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The poop is moved and the hand stays at z 0: for a hand 1.5 before the centre, the poop goes
    // to z 1.5. The box made 4 long reaches 2 to each side and still holds the hand.
    poop->transform().SetPosition({0, 0.5f, -c.handZ});
    // Long enough to hold the hand in both cases; the local frame is unscaled.
    poop->GetComponent<engine::BoxCollider>()->SetSize({2, 2, 4});
    engine::GameObject& meshObject = engine::GameObject::Create("PoopMesh", &poop->transform());
    auto& mesh = meshObject.AddComponent<engine::SkinnedMeshRenderer>();
    mesh.sharedMesh = std::make_shared<engine::Mesh>();
    mesh.sharedMesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    mesh.sharedMesh->SetTriangles({0, 1, 2});
    // The shapes get the indices 0, 1 and 2 in this order; the cases name the pressed and the
    // untouched one by these numbers.
    for (const char* name : {"Wobble", "Press", "Flatten"})
      mesh.sharedMesh->AddBlendShape({name, std::vector<Vec3>(3, Vec3(0, 0.1f, 0)), {}});
    poop->poopRenderer = &mesh;
    // Both shape values build up in the poop over time, so they are cleared along with the
    // progress before the second case.
    poop->firstBlendShapeValue = poop->secondBlendShapeValue = 0;
    poop->progressValue = 0;
    poop->SetIsDone(false);
    poop->gameObject().SetActive(true);
    Steps(9);  // eight steps of contact: 8 * 0.02 * 100 / 0.4 = 40
    poop->gameObject().SetActive(false);
    EXPECT_NEAR(mesh.GetBlendShapeWeight(c.pressed), 40.0f, 1e-3f);
    EXPECT_FLOAT_EQ(mesh.GetBlendShapeWeight(c.untouched), 0.0f);
    engine::DestroyImmediate(&meshObject);
  }
}

TEST_F(PoopTest, ThePoopPlaysItsOwnSoundWhenSoundsAreOnAndPausesWhenTheHandLeaves) {
  // One second of samples, far longer than the few steps below, so the source cannot fall silent
  // just because the clip has ended.
  const engine::AudioClip squelch =
      engine::AudioClip::FromSamples(std::vector<float>(44100, 0.1f), 1, 44100, "squelch");
  struct Case {
    const char* name;
    bool soundsOn;
    bool plays;
  };
  for (const Case& c : {Case{"sounds off", false, false}, Case{"sounds on", true, true}}) {
    SCOPED_TRACE(c.name);
    // The hook returns a pointer to the local clip, or null when sounds are off; with null the
    // poop must not start its source.
    tiptoe::GameplayHooksRef().soundClip = [&](const std::string& key) {
      return c.soundsOn && key == "Poop" ? &squelch : nullptr;
    };
    auto& source = poop->gameObject().AddComponent<engine::AudioSource>();
    // With play-on-awake off, only the poop can start the source.
    source.SetPlayOnAwake(false);
    poop->poopSoundSource = &source;
    poop->progressValue = 0;
    poop->SetIsDone(false);
    poop->gameObject().SetActive(true);
    Steps(3);
    EXPECT_EQ(source.isPlaying(), c.plays);
    if (c.plays) {
      EXPECT_EQ(source.clip(), squelch);
    }
    // Ten units away is well outside the poop, so the next steps report the end of contact. The
    // hand is moved back afterwards for the second case.
    hand->transform().SetPosition({0, 0.5f, 10});  // the hand leaves
    Steps(2);
    EXPECT_FALSE(source.isPlaying());
    EXPECT_TRUE(source.isPaused());  // an enabled source is paused on every exit
    hand->transform().SetPosition({0, 0.5f, 0});
    engine::DestroyImmediate(&source);
  }
}

TEST_F(HazardsTest, TheCreamComesOutOneBlobPerPartTimeAndHidesFarFromThePlayer) {
  PlayerHand& player = SpawnHand({0, 0, 0});
  engine::GameObject& toy = engine::GameObject::Create("Toy");
  toy.transform().SetPosition({0, 2, 10});
  tiptoe::CreamHandler& cream = toy.AddComponent<tiptoe::CreamHandler>();
  engine::GameObject& strand = engine::GameObject::Create("Cream", &toy.transform());
  strand.transform().SetLocalPosition({0, 0, 0});
  cream.cream = &strand;
  cream.turnOnPartTime = 0.1f;
  for (int i = 0; i < 4; ++i) {
    engine::GameObject& blob = engine::GameObject::Create("Blob", &strand.transform());
    blob.transform().SetLocalPosition({0, 0, -0.2f * static_cast<float>(i)});
    auto& body = blob.AddComponent<engine::Rigidbody>();
    // The blobs start kinematic and without collision so that they move with the strand. Being
    // released means both are switched, which is checked for each blob below.
    body.SetKinematic(true);
    auto& col = blob.AddComponent<engine::SphereCollider>();
    col.SetRadius(0.05f);
    col.SetEnabled(false);
    cream.creamRigibodies.push_back(&body);
  }
  // One step lets the new component run for the first time, which is when it hides the strand.
  Steps(1);
  EXPECT_FALSE(strand.activeSelf());  // hidden until launched
  cream.LaunchCream();
  EXPECT_TRUE(strand.activeSelf());
  // Launching detaches the strand from the toy, so it can travel on its own.
  EXPECT_EQ(strand.transform().parent(), nullptr);
  const float z0 = strand.transform().position().z;
  std::vector<int> releasedAt;
  // Thirty steps go beyond the fourth release at step 20, so the recorded list also shows that
  // nothing more is released once the blobs have run out.
  for (int step = 1; step <= 30; ++step) {
    const int before = cream.releasedParts();
    Steps(1);
    if (cream.releasedParts() > before) releasedAt.push_back(step);
  }
  // 0.1 s is five steps of 0.02 s per blob.
  EXPECT_EQ(releasedAt, (std::vector<int>{5, 10, 15, 20}));
  EXPECT_GT(strand.transform().position().z, z0 + 0.5f);
  for (const auto& b : cream.creamRigibodies) {
    EXPECT_FALSE(b->isKinematic());
    EXPECT_TRUE(b->GetComponent<engine::Collider>()->enabled());
  }
  EXPECT_TRUE(strand.activeSelf());
  // A kinematic body stays where it is put. At z 150 the player is about 140 from the toy, far
  // enough for the strand to be hidden.
  player.rg->SetKinematic(true);
  player.transform().SetPosition({0, 0, 150});
  runtime().AdvanceFrames(2, gameplaytest::kFrame);
  EXPECT_FALSE(strand.activeSelf());
}

TEST_F(HazardsTest, AddOnsFireOnlyForKindsThatReportAHit) {
  struct Case {
    const char* name;
    bool fireTrap;
    bool fires;
  };
  float lane = -40;
  for (const Case& c : {Case{"plain object", false, false}, Case{"fire trap", true, true}}) {
    SCOPED_TRACE(c.name);
    lane += 40;
    PlayerHand& hand = SpawnHand({0, 0, lane});
    hand.SetSpeedLevelProgress(0.9f);
    Steps(5);
    // Both objects are Bad and both cost the hand progress, but only the trap reports a hit. That
    // report, not the contact, is what sets off the add-ons.
    tiptoe::Interactive& object = c.fireTrap
                                      ? static_cast<tiptoe::Interactive&>(FireTrapAt(lane + 3))
                                      : MakeObject<tiptoe::Interactive>("Rock", {0, 1, lane + 3});
    object.interativeType = InteractiveType::Bad;
    engine::GameObject& addOns = engine::GameObject::Create("AddOns", &object.transform());
    auto& slow = addOns.AddComponent<tiptoe::InteractiveSlowdown>();
    slow.endTime = 5;
    slow.speed = 0.2f;
    auto& explode = addOns.AddComponent<tiptoe::ExplodeParts>();
    explode.explosionForce = 5;
    explode.explosionRadius = 5;
    engine::GameObject& part = engine::GameObject::Create("Part", &object.transform());
    part.transform().SetLocalPosition({0, 1, 0});
    auto& partBody = part.AddComponent<engine::Rigidbody>();
    // The part is held in place as kinematic; the blast makes it dynamic, and the check below
    // reads exactly that.
    partBody.SetKinematic(true);
    explode.parts.push_back(&partBody);
    // The reference partBody must not be used once the part is destroyed; this Ref can still be
    // asked then.
    const engine::Ref<engine::Rigidbody> partRef(&partBody);
    // A step lets the newly added components start before the hand reaches them.
    Steps(1);
    Walk(hand, MovementState::running, 60);
    EXPECT_LT(hand.speedLevelProgress(), 0.9f);  // the hand met the object
    EXPECT_EQ(!partBody.isKinematic(), c.fires);
    // The trap's own 0.5 gives way to the add-on's 0.2, which lasts 5 s.
    EXPECT_EQ(hand.speedFactor() == 0.2f, c.fires);
    if (c.fires) {
      // 21 s of frames, one more than the 20 s a part stays after the blast.
      runtime().AdvanceFrames(21 * 60, gameplaytest::kFrame);
      EXPECT_FALSE(partRef) << "parts go 20 s after the blast";
    }
  }
}

}  // namespace
