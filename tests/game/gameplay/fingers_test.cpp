// The finger half of the hand: the reaction table, cutting, items on fingers, footprints, fire
// and death.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/time/time.h"
#include "objects_test_support.h"

namespace {

using objectstest::FingerType;
using objectstest::MovementState;
using objectstest::PlayerHand;
using objectstest::Vec3;
using tiptoe::InteractiveType;

// Spawns hands in code and drives their finger methods directly: reactions to interactive objects,
// cutting, items held in spawn slots, footprints, fire and death. Results are read from what the
// hand leaves behind, such as decal requests, ragdoll state, particles, blend shapes and new root
// objects in the scene. Table tests put several hands into one scene, so they space them out or
// destroy them between cases. Time-based effects are followed by advancing frames or physics steps
// and sampling after each one.
class FingersTest : public objectstest::ObjectsTest {
 protected:
  // The smiles that are playing, of the four.
  static std::set<std::string> Smiling(const PlayerHand& hand) {
    // Returning the whole set lets a test demand exactly one smile: a second one playing beside
    // the right one makes the comparison fail.
    std::set<std::string> out;
    for (const char* key : {"smiles_good", "smiles_bad", "smiles_poop", "smiles_fire"})
      if (hand.HandFx(key)->isPlaying()) out.insert(key);
    return out;
  }
  static int Items(const tiptoe::Finger& f) {
    // The comparison adds 1 for a filled slot and 0 for a free one, so the result is the number of
    // items held and not the number of slots.
    int n = 0;
    for (size_t i = 0; i < f.spawnedObjects.size(); ++i) n += f.SpawnedObject(i) != nullptr;
    return n;
  }
};

TEST_F(FingersTest, TheReactionFollowsKindThenNameThenClass) {
  enum Class { kPlain, kFire };
  struct Case {
    const char* name;
    int type;
    const char* interactiveName;
    Class cls;
    int speedSteps;  // +1 a good pickup, -1 a bad hit, 0 nothing
    const char* smile;
    bool spikes;
    bool footprints;
  };
  const Case cases[] = {
      {"good", 0, "Tube", kPlain, +1, "smiles_good", false, false},
      {"good even when named Cactus", 0, "Cactus", kPlain, +1, "smiles_good", false, false},
      {"cactus", 1, "Cactus", kPlain, -1, "smiles_bad", true, false},
      {"poop", 1, "Poop", kPlain, -1, "smiles_poop", false, true},
      {"fire trap", 1, "Flame", kFire, -1, "smiles_fire", false, false},
      {"the name wins over the class", 1, "Cactus", kFire, -1, "smiles_bad", true, false},
      {"names are case-sensitive", 1, "cactus", kPlain, -1, "smiles_bad", false, false},
      {"plain bad", 1, "Rock", kPlain, -1, "smiles_bad", false, false},
      {"neither kind", 2, "Cactus", kPlain, 0, nullptr, false, false},
  };
  const tiptoe::Settings& s = tiptoe::Settings::GetSettings();
  // One level is 1 / maxSpeedLevel of the bar, and a good pickup is that level shared among
  // itemCountForSpeedLevelUP items. With 4 levels and 5 items, for example, a pickup would add
  // 0.05 and a bad hit would take 0.25. The cast keeps the division from being done in integers.
  const float good = 1.0f / static_cast<float>(s.maxSpeedLevel) / s.itemCountForSpeedLevelUP;
  const float bad = 1.0f / static_cast<float>(s.maxSpeedLevel);
  float x = -40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // x grows before it is used, so the nine hands stand 8 apart from -32 to 32.
    PlayerHand& hand = SpawnHand({x += 8, 0, 0});
    // Starting from the middle of the bar leaves room for a step in either direction; from 0 a
    // loss could not be told from no reaction.
    hand.SetSpeedLevelProgress(0.5f);
    engine::GameObject& go = engine::GameObject::Create("Object");
    tiptoe::Interactive* object =
        c.cls == kFire ? static_cast<tiptoe::Interactive*>(&go.AddComponent<tiptoe::FireTrap>())
                       : &go.AddComponent<tiptoe::Interactive>();
    object->interactiveName = c.interactiveName;
    object->interativeType = static_cast<InteractiveType>(c.type);
    hand.UseInteractive(*object);
    const float expected = 0.5f + (c.speedSteps > 0 ? good : c.speedSteps < 0 ? -bad : 0.0f);
    EXPECT_NEAR(hand.speedLevelProgress(), expected, 1e-5f);
    const std::set<std::string> smiles = Smiling(hand);
    if (c.smile) {
      EXPECT_EQ(smiles, std::set<std::string>{c.smile});
    } else {
      EXPECT_TRUE(smiles.empty());
    }
    // Six spikes on each walking finger is a full finger, as each of its six spawns then holds
    // one. Zero in the other rows shows that only the exact name Cactus on a bad object brings
    // spikes.
    EXPECT_EQ(Items(*hand.GetFinger(FingerType::LeftLow)), c.spikes ? 6 : 0);
    EXPECT_EQ(Items(*hand.GetFinger(FingerType::RightLow)), c.spikes ? 6 : 0);
    EXPECT_EQ(hand.footstepsRoutine.IsValid(), c.footprints);
  }
}

TEST_F(FingersTest, ACutLeavesTwelveRedMarksOnTheOtherFingersHidesBothWalkingFingersAndKills) {
  user->RunGame();
  PlayerHand& hand = SpawnHand({0, 0, 0});
  hand.SetMovementState(MovementState::running);
  Steps(2);
  int fails = 0;
  user->onGameFailed.Add([&] { ++fails; });
  HC::Core::Ragdoll& ragdoll = *hand.ragdoll;
  engine::SkinnedMeshRenderer* ragdollMesh = ragdoll.ragdollRenderer();
  ASSERT_NE(ragdollMesh, nullptr);
  hand.CutFingers();

  // Three marks on each of the four fingers that do not walk make twelve. The size is asserted
  // first so that the per-finger count below starts from the right total.
  ASSERT_EQ(decals.size(), 12u);
  std::map<FingerType, int> perFinger;
  for (const tiptoe::DecalRequest& q : decals) {
    EXPECT_EQ(q.target, hand.handRenderer.Get());
    EXPECT_EQ(q.color, (engine::Color{1, 0, 0, 1}));
    EXPECT_EQ(q.size, engine::Vec2(1, 1));
    EXPECT_FLOAT_EQ(q.depth, 0.5f);
    EXPECT_TRUE(q.addPadding);
    EXPECT_FALSE(q.cullBack);
    EXPECT_FALSE(q.subtract);
    ASSERT_TRUE(q.decal);
    // Each mark lies on the surface of the finger it was meant for.
    FingerType nearest = FingerType::LeftLow;
    // Starts above any distance in this scene, so the first finger replaces it. The loop then
    // keeps the finger whose collider is closest to the mark; a small final value also proves that
    // the mark touches that collider.
    float best = 1e9f;
    for (const auto& f : hand.fingers) {
      const float d = glm::length(f->fingerCollider->ClosestPoint(q.position) - q.position);
      if (d < best) {
        best = d;
        nearest = f->fingerType;
      }
    }
    EXPECT_LT(best, 1e-3f);
    ++perFinger[nearest];
  }
  // Comparing the whole map also proves that the walking fingers got no marks, because an extra
  // key would make the maps differ.
  EXPECT_EQ(perFinger, (std::map<FingerType, int>{{FingerType::LeftMiddle, 3},
                                                  {FingerType::LeftUpper, 3},
                                                  {FingerType::RightMiddle, 3},
                                                  {FingerType::RightUpper, 3}}));
  // The cut finger has to vanish from two meshes, the hand's and the ragdoll's, since the ragdoll
  // is what remains visible once the hand is deactivated. Full weight on the finger's own blend
  // shape is what hides it.
  for (FingerType walking : {FingerType::LeftLow, FingerType::RightLow}) {
    const tiptoe::Finger& f = *hand.GetFinger(walking);
    EXPECT_TRUE(f.cutted);
    EXPECT_FLOAT_EQ(hand.handRenderer->GetBlendShapeWeight(f.blendshapeID), 100.0f);
    EXPECT_FLOAT_EQ(ragdollMesh->GetBlendShapeWeight(f.blendshapeID), 100.0f);
    // The separate finger falls on its own.
    EXPECT_EQ(f.fingerRG->transform().parent(), nullptr);
    // The hand's object is inactive by now, so a finger still hanging under it would be inactive
    // in the hierarchy too. This is why the finger has to be detached.
    EXPECT_TRUE(f.fingerRG->gameObject().activeInHierarchy());
  }
  EXPECT_TRUE(hand.isDead());
  EXPECT_FALSE(hand.gameObject().activeSelf());
  EXPECT_TRUE(ragdoll.ragdollEnabled);
  EXPECT_EQ(fails, 1);
  // The ragdoll's model did not exist at the cut: nothing was hidden on an empty mesh.
  EXPECT_EQ(logs.All().find("no blend shape"), std::string::npos) << logs.All();
}

TEST_F(FingersTest, DeathHappensOnceAndNeverToAStoppedHand) {
  struct Case {
    const char* name;
    bool run;
    bool finish;
    bool dies;
  };
  const Case cases[] = {
      {"running", true, false, true},
      {"before the level runs (stopped)", false, false, false},
      {"after the finish", true, true, false},
  };
  float x = -20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = SpawnHand({x += 10, 0, 0});
    // Without this call the hand stays in its initial stopped state, which is the second case.
    if (c.run) hand.SetMovementState(MovementState::idle);
    if (c.finish) hand.ReachFinish();
    int deaths = 0;
    hand.onDead.Add([&] { ++deaths; });
    hand.Dead();
    // The repeated call must not raise onDead again: a running hand counts one death, and the
    // other two cases count none from either call.
    hand.Dead();
    EXPECT_EQ(deaths, c.dies ? 1 : 0);
    EXPECT_EQ(hand.isDead(), c.dies);
    EXPECT_EQ(hand.gameObject().activeSelf(), !c.dies);
    EXPECT_EQ(hand.ragdoll->ragdollEnabled, c.dies);
  }
}

TEST_F(FingersTest, ADeadBotIsDeactivatedButNotDestroyed) {
  PlayerHand& bot = SpawnHand({0, 0, 0}, true);
  bot.SetMovementState(MovementState::running);
  // A Ref turns empty when its object is destroyed, whereas the plain reference would dangle, so
  // the check after the wait goes through the Ref.
  engine::Ref<PlayerHand> ref(&bot);
  bot.Dead();
  // 720 frames are 12 s at 60 frames a second, long enough for a delayed destruction to show.
  runtime().AdvanceFrames(12 * 60, gameplaytest::kFrame);
  ASSERT_TRUE(ref);
  EXPECT_FALSE(ref->gameObject().activeSelf());
}

TEST_F(FingersTest, TheMarksTheHandCarriedGoToTheRagdollAndTheFallenFingersAtDeath) {
  PlayerHand& hand = SpawnHand({0, 0, 0});
  hand.SetMovementState(MovementState::running);
  // Two distinct textures make a swapped slot, or one map copied into both slots, visible. They
  // have to be set before Dead(), which hands them on.
  auto map0 = std::make_shared<engine::Texture2D>(4, 4);
  auto map1 = std::make_shared<engine::Texture2D>(4, 4);
  std::vector<engine::Material*> mats = hand.handRenderer->materials();
  ASSERT_GE(mats.size(), 2u);
  mats[0]->SetTexture("_DecalColorMap", map0);
  mats[1]->SetTexture("_DecalColorMap", map1);
  hand.Dead();
  std::vector<engine::Renderer*> targets = {hand.ragdoll->ragdollRenderer(),
                                            hand.GetFinger(FingerType::LeftLow)->render.Get(),
                                            hand.GetFinger(FingerType::RightLow)->render.Get()};
  // Slot by slot, as far as each renderer has slots (the fallen fingers of this hand have one).
  for (engine::Renderer* r : targets) {
    ASSERT_NE(r, nullptr);
    SCOPED_TRACE(r->gameObject().name());
    std::vector<engine::Material*> got = r->materials();
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0]->GetTexture("_DecalColorMap"), map0);
    if (got.size() > 1) {
      EXPECT_EQ(got[1]->GetTexture("_DecalColorMap"), map1);
    }
  }
  // The loop skips the second map for a renderer with one slot. This makes sure the ragdoll has
  // two, so that map1 was really compared at least once.
  EXPECT_EQ(targets[0]->materials().size(), 2u);
}

TEST_F(FingersTest, ACactusFillsOnlyTheFreeSpawnsAndEverySpikeShrinksAwayFourToNineSecondsLater) {
  PlayerHand& hand = SpawnHand({0, 0, 0});
  tiptoe::Finger& left = *hand.GetFinger(FingerType::LeftLow);
  ASSERT_EQ(left.spawns.size(), 6u);
  // Two spawns already hold something: the cactus leaves them as they are.
  engine::GameObject& a = engine::GameObject::Create("Held");
  engine::GameObject& b = engine::GameObject::Create("Held");
  // Slots 1 and 4 are taken from the middle, so the fill has to skip over occupied slots and
  // cannot just append after the last one.
  left.FillSpawn(1, &a, 1000);
  left.FillSpawn(4, &b, 1000);
  engine::GameObject* spike = tiptoe::Database::GetDatabase()->GetObjectTemplate("cactus_spike");
  ASSERT_NE(spike, nullptr) << logs.All();
  // Six are asked for but only 6 - 2 = 4 slots are free, so four spikes appear and the other two
  // are dropped.
  hand.CreateItemsOnFinger(*spike, 6, FingerType::LeftLow);
  EXPECT_EQ(Items(left), 6);
  EXPECT_NE(left.SpawnIndexOf(&a), -1);
  EXPECT_NE(left.SpawnIndexOf(&b), -1);
  std::vector<engine::Ref<engine::GameObject>> spikes;
  for (size_t i = 0; i < left.spawns.size(); ++i) {
    engine::GameObject* item = left.SpawnedObject(i);
    if (item != &a && item != &b) {
      spikes.push_back(item);
      EXPECT_EQ(item->transform().parent(), left.spawns[i].Get());
      EXPECT_EQ(item->transform().localScale(), Vec3(0.0f));  // grows in from nothing
    }
  }
  ASSERT_EQ(spikes.size(), 4u);
  // A second cactus on a full finger adds nothing.
  hand.CreateItemsOnFinger(*spike, 6, FingerType::LeftLow);
  EXPECT_EQ(Items(left), 6);

  runtime().AdvanceFrames(30, gameplaytest::kFrame);
  for (const auto& s : spikes) EXPECT_NEAR(s->transform().localScale().x, 1.0f, 1e-4f);
  // Gone one by one between 4 s and 9 s (plus the 0.35 s shrink), never before.
  std::vector<double> goneAt(spikes.size(), -1);
  // Thirty frames, or 0.5 s, have already passed since the spikes were made. Moving the start back
  // by that much measures their life from creation: a spike that goes 3.7 s into the loop below
  // counts as 4.2 s.
  const double start = engine::Time::UnscaledTime() - 0.5;
  // 660 frames add 11 s to the 0.5 s already gone, which reaches 11.5 s and so passes the latest
  // allowed moment of 9.45 s.
  for (int frame = 0; frame < 11 * 60; ++frame) {
    runtime().AdvanceFrames(1, gameplaytest::kFrame);
    for (size_t i = 0; i < spikes.size(); ++i)
      if (goneAt[i] < 0 && !spikes[i]) goneAt[i] = engine::Time::UnscaledTime() - start;
  }
  // A spike that never went still has its initial -1 here and fails the lower bound.
  for (double t : goneAt) {
    EXPECT_GE(t, 4.0);
    EXPECT_LE(t, 9.0 + 0.35 + 0.1);
  }
  // Only the two objects placed by hand are left, so the spikes freed their own slots and touched
  // no others.
  EXPECT_EQ(Items(left), 2);
}

TEST_F(FingersTest, FootprintsAlternateAtMostOnePerQuarterSecondOnlyNearTheFloor) {
  struct Case {
    const char* name;
    bool lifted;
  };
  for (const Case& c : {Case{"on the floor", false}, Case{"lifted", true}}) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = SpawnHand({0, 0, 0});
    // An idle hand is the lifted one here, and a stopped hand rests its fingers on the floor.
    hand.SetMovementState(c.lifted ? MovementState::idle : MovementState::stopped);
    Steps(20);  // settled, and the lift animation is over
    hand.CreateFootsteps();
    const engine::RoutineHandle first = hand.footstepsRoutine;
    hand.CreateFootsteps();  // a second poop starts nothing new
    EXPECT_EQ(hand.footstepsRoutine, first);
    std::vector<Vec3> prints;
    std::vector<engine::Ref<engine::GameObject>> seen;
    for (int step = 0; step < 150; ++step) {  // 3 s
      Steps(1);
      for (engine::GameObject* go : engine::SceneManager::GetActiveScene()->GetRootGameObjects()) {
        // Prints are looked for among the scene's roots, so one parented to the hand, which would
        // travel along with it, is not counted.
        if (go->name() != "Footstep (Clone)") continue;
        if (std::any_of(seen.begin(), seen.end(), [&](const auto& r) { return r.Get() == go; }))
          continue;
        // Remembering the object counts each print once, at the position it had when first seen,
        // even if it moves or disappears in a later step.
        seen.push_back(go);
        prints.push_back(go->transform().position());
      }
    }
    if (c.lifted) {
      EXPECT_TRUE(prints.empty());
    } else {
      // One per 0.25 s plus a physics step: 3 s give 11 or 12.
      EXPECT_GE(prints.size(), 10u);
      // A quarter second plus one 0.02 s step is 0.27 s, and 3 / 0.27 is about 11.1. The lower
      // bound leaves one print to spare.
      EXPECT_LE(prints.size(), 12u);
      const float lx = hand.GetFinger(FingerType::LeftLow)->footstepSpawn->position().x;
      const float rx = hand.GetFinger(FingerType::RightLow)->footstepSpawn->position().x;
      for (size_t i = 0; i < prints.size(); ++i) {
        const float expectX = i % 2 == 0 ? lx : rx;  // left first
        EXPECT_NEAR(prints[i].x, expectX, 0.2f) << i;
        EXPECT_NEAR(prints[i].y, 0.01f, 0.02f) << i;  // on the floor's top, raised a little
      }
      EXPECT_NEAR(
          engine::math::Angle(seen[0]->transform().rotation(), engine::math::Euler(-90, 0, 0)),
          0.0f, 0.01f);
    }
    // Leftover prints carry the same name and would be counted for the lifted hand in the next
    // case. They are removed immediately, not at the end of a frame; those that have already gone
    // are skipped through their empty Ref.
    for (const auto& r : seen)
      if (r) engine::DestroyImmediate(r.Get());
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(FingersTest, OnlyTheWalkingFingersBurn) {
  PlayerHand& hand = SpawnHand({0, 0, 0});
  for (const auto& f : hand.fingers) {
    SCOPED_TRACE(EnumNames(f->fingerType)[static_cast<size_t>(f->fingerType)]);
    // Called for every finger, including those that cannot burn, to show that the call gets
    // through on them too. Their particles are not looked at, so fireParticles is read only behind
    // isCutable().
    hand.FireFinger(f->fingerType);
    if (f->isCutable()) {
      EXPECT_TRUE(f->fireParticles->isPlaying());
      hand.StopFire(f->fingerType);
      EXPECT_FALSE(f->fireParticles->isPlaying());
    }
  }
  // The loop has stopped each fire it checked, so whatever plays now was started by this call.
  hand.FireFingers();
  EXPECT_TRUE(hand.GetFinger(FingerType::LeftLow)->fireParticles->isPlaying());
  EXPECT_TRUE(hand.GetFinger(FingerType::RightLow)->fireParticles->isPlaying());
  hand.StopFireOnFingers();
  EXPECT_FALSE(hand.GetFinger(FingerType::LeftLow)->fireParticles->isPlaying());
  EXPECT_FALSE(hand.GetFinger(FingerType::RightLow)->fireParticles->isPlaying());
}

}  // namespace
