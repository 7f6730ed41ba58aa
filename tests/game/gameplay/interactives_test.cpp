// Interactive objects and their add-ons, the sound pitch climb, the toys' reactions, the
// texture presets, and the shipped cactus that pricks a lifted hand too.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "objects_test_support.h"

namespace {

using objectstest::MovementState;
using objectstest::PlayerHand;
using objectstest::Vec3;
using tiptoe::HapticPulse;
using tiptoe::InteractiveBuilder;
using tiptoe::InteractiveType;

// Puts stage objects into a scratch scene, lets a hand run into them or calls Interact directly,
// and reads the outcome from the object, the hand and the haptics and sounds that the base fixture
// records. Add-ons subscribe to their object when they start, so tests that use them run a step
// between building and hitting. Steps moves time in physics steps of 0.02 s, while AdvanceFrames
// with kFrame runs 60 frames to the second, which is where the frame counts come from. An object
// that is done refuses further hits until SetIsDone(false).
class InteractivesTest : public objectstest::ObjectsTest {
 protected:
  // A toy with a two-shape mesh, a cream squeezer, a cap and five effects.
  InteractiveBuilder& Toy(const Vec3& at, int settings, const std::string& name = "Tube") {
    InteractiveBuilder& toy = MakeObject<InteractiveBuilder>(name, at);
    toy.interactiveName = name;
    toy.toySettings = static_cast<InteractiveBuilder::BuilderSettings>(settings);
    engine::GameObject& mesh = engine::GameObject::Create("Mesh", &toy.transform());
    auto& r = mesh.AddComponent<engine::SkinnedMeshRenderer>();
    r.sharedMesh = std::make_shared<engine::Mesh>();
    r.sharedMesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    r.sharedMesh->SetTriangles({0, 1, 2});
    // A blend shape needs one delta per vertex, three here. The order matters too: tests read the
    // squash from shape 0 and the bounce from shape 1, which bounceBlendShape points at.
    r.sharedMesh->AddBlendShape({"Squash", std::vector<Vec3>(3, Vec3(0, -0.1f, 0)), {}});
    r.sharedMesh->AddBlendShape({"Stretch", std::vector<Vec3>(3, Vec3(0, 0.1f, 0)), {}});
    toy.toySkinnedRenderer = &r;
    toy.bounceBlendShape = 1;
    engine::GameObject& creamObject = engine::GameObject::Create("Squeezer", &toy.transform());
    auto& cream = creamObject.AddComponent<tiptoe::CreamHandler>();
    engine::GameObject& strand = engine::GameObject::Create("Cream", &creamObject.transform());
    strand.AddComponent<engine::MeshFilter>().primitive = engine::PrimitiveType::Sphere;
    strand.AddComponent<engine::MeshRenderer>();
    cream.cream = &strand;
    toy.creamHandler = &cream;
    engine::GameObject& cap = engine::GameObject::Create("Cap", &toy.transform());
    cap.transform().SetLocalPosition({0, 1.5f, 0});
    auto& capBody = cap.AddComponent<engine::Rigidbody>();
    // A kinematic cap stays in place under physics. The launch turns this off, so tests use the
    // flag to tell whether the cap has gone.
    capBody.SetKinematic(true);
    cap.AddComponent<engine::SphereCollider>().SetRadius(0.2f);
    toy.capRg = &capBody;
    toy.launchCenter = &toy.transform();
    for (int i = 0; i < 5; ++i) {
      engine::GameObject& fx = engine::GameObject::Create("Fx", &toy.transform());
      auto& e = fx.AddComponent<engine::ParticleEffect>();
      e.Stop();  // it played when it was added
      toy.effects.push_back(&e);
    }
    return toy;
  }
  // Counts through the toy's hierarchy and not through toy.effects, so an effect that was dropped
  // from the list would still be counted if it played.
  static int Playing(const InteractiveBuilder& toy) {
    int n = 0;
    for (engine::ParticleEffect* e :
         toy.gameObject().GetComponentsInChildren<engine::ParticleEffect>(true))
      n += e->isPlaying();
    return n;
  }
  // The hand is set running because a toy refuses the hit of an idle player.
  PlayerHand& Runner(bool bot = false) {
    PlayerHand& hand = SpawnHand({0, 0, 0}, bot);
    hand.SetMovementState(MovementState::running);
    return hand;
  }
};

TEST_F(InteractivesTest, AGoodPlainObjectCountsEveryColliderOfTheHandThatEntersIt) {
  PlayerHand& hand = MakeHand({0, 0, 0});
  engine::GameObject& second = engine::GameObject::Create("SecondCollider", &hand.transform());
  // The second collider sits 0.8 ahead, so the two enter the candy in different steps. Entering in
  // the same one, they could show up as a single rise in progress.
  second.transform().SetLocalPosition({0, 0.3f, 0.8f});
  second.AddComponent<engine::SphereCollider>().SetRadius(0.2f);
  hand.Initialize(true);
  Steps(5);
  auto& candy = MakeObject<tiptoe::Interactive>("Candy", {0, 0.5f, 3});
  candy.interativeType = InteractiveType::Good;
  int stacks = 0;
  float last = hand.speedLevelProgress();
  hand.SetMovementState(MovementState::running);
  // Progress is sampled after each step and compared with the previous sample, so every rise
  // counts once even if the value drops in between. Sixty steps are 1.2 s.
  for (int i = 0; i < 60; ++i) {
    Steps(1);
    if (hand.speedLevelProgress() > last) ++stacks;
    last = hand.speedLevelProgress();
  }
  // The candy's far side is at 3.2, so this makes sure the hand ran right through it before the
  // rises are judged.
  EXPECT_GT(hand.transform().position().z, 4.0f);
  EXPECT_EQ(stacks, 2);
}

TEST_F(InteractivesTest, ACopiedObjectDoesNotCallTheAddOnsOfItsOriginal) {
  PlayerHand& hand = Runner();
  tiptoe::FireTrap& trap = MakeObject<tiptoe::FireTrap>("Fire", {0, 1, 30});
  trap.interativeType = InteractiveType::Bad;
  engine::GameObject& addOn = engine::GameObject::Create("Slow", &trap.transform());
  addOn.AddComponent<tiptoe::InteractiveSlowdown>().speed = 0.2f;
  Steps(1);  // the add-on subscribes when it starts
  engine::GameObject* copy = engine::Instantiate(trap.gameObject());
  ASSERT_NE(copy, nullptr);
  copy->GetComponent<tiptoe::FireTrap>()->Interact(&hand);
  // 0.5 is the trap's own slowdown. A result of 0.2 here would mean that the copy still notified
  // the original's add-on.
  EXPECT_FLOAT_EQ(hand.speedFactor(), 0.5f);  // the copy's own add-on has not started yet
  Steps(1);
  // A second hand is used because the first one is already slowed, and the copy's done flag is
  // cleared so that it accepts another hit. By now its own add-on has started.
  PlayerHand& other = Runner();
  copy->GetComponent<tiptoe::FireTrap>()->SetIsDone(false);
  copy->GetComponent<tiptoe::FireTrap>()->Interact(&other);
  EXPECT_FLOAT_EQ(other.speedFactor(), 0.2f);
}

TEST_F(InteractivesTest, AMoverAndAnAnimationTriggerRepeatTheirActionOnEveryReportedHit) {
  PlayerHand& hand = Runner();
  auto& trap = MakeObject<tiptoe::FireTrap>("Fire", {0, 1, 30});
  engine::GameObject& door = engine::GameObject::Create("Door", &trap.transform());
  auto& mover = trap.gameObject().AddComponent<tiptoe::InteractiveMover>();
  mover.target = &door.transform();
  mover.targetVector = {0, 2, 0};
  // A relative move adds the vector to wherever the door is at the time of the hit. The door
  // starts at the trap's height of 1, so it reaches 3 after the first hit and 5 after the second.
  mover.isRelative = true;
  mover.time = 0.5f;
  mover.ease = tween::Ease::Linear;
  auto& animator = door.AddComponent<engine::Animator>();
  engine::AnimatorController controller;
  controller.parameters = {{"open", engine::AnimParamType::Trigger, 0}};
  controller.states = {{"Closed", 1.0f, true, 1.0f, ""}};
  animator.SetController(controller);
  auto& play = trap.gameObject().AddComponent<tiptoe::InteractiveAnimationPlay>();
  play.triggerName = "open";
  play.animator = &animator;
  Steps(1);
  for (int hit = 1; hit <= 2; ++hit) {
    SCOPED_TRACE(hit);
    trap.SetIsDone(false);
    // The trigger is cleared before each hit, otherwise the second check could pass on what the
    // first hit left behind.
    animator.ResetTrigger("open");
    ASSERT_TRUE(trap.Interact(&hand));
    EXPECT_TRUE(animator.GetTrigger("open"));
    // 36 frames are 0.6 s, a little more than the 0.5 s move, so the door has arrived before it is
    // measured and before the next hit starts from there.
    runtime().AdvanceFrames(36, gameplaytest::kFrame);
    EXPECT_NEAR(door.transform().position().y, 1.0f + 2.0f * static_cast<float>(hit), 1e-3f);
  }
}

TEST_F(InteractivesTest,
       RaisedPitchClimbsForQuickHitsOfOneNameAndFallsBackAfterAPauseOrAnotherName) {
  struct Hit {
    const char* name;
    float at;  // seconds of game time
    float pitch;
  };
  struct Case {
    const char* title;
    std::vector<Hit> hits;
  };
  // Each quick repeat adds 0.1, and with a limit of 5 the fifth hit drops to 0.9. That is also
  // where a new name or a pause lands, not at the 1.0 of the very first hit. In the last case the
  // gap from 1.5 to 4.0 is 2.5 s, past the 2 s window.
  const Case cases[] = {
      {"five quick hits of one name",
       {{"Tube", 1.0f, 1.0f},
        {"Tube", 1.5f, 1.1f},
        {"Tube", 2.0f, 1.2f},
        {"Tube", 2.5f, 1.3f},
        {"Tube", 3.0f, 0.9f}}},
      {"another name within 2 s",
       {{"Tube", 1.0f, 1.0f}, {"Tube", 1.5f, 1.1f}, {"Jar", 2.0f, 0.9f}}},
      {"another name after 2 s", {{"Tube", 1.0f, 1.0f}, {"Jar", 3.5f, 0.9f}}},
      {"the same name after 2 s",
       {{"Tube", 1.0f, 1.0f}, {"Tube", 1.5f, 1.1f}, {"Tube", 4.0f, 0.9f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The climb is kept in state shared by all sounds, so without a reset a case would start from
    // the previous one's count.
    tiptoe::InteractiveSound::ResetShared();
    std::map<std::string, tiptoe::InteractiveSound*> byName;
    for (const Hit& h : c.hits) {
      // Taking the map slot by reference lets the new component be stored through it. Repeated
      // hits of one name then come from the same sound, and a second name gets its own.
      tiptoe::InteractiveSound*& sound = byName[h.name];
      if (!sound) {
        auto& object = MakeObject<tiptoe::Interactive>(h.name, {0, 0, 50});
        object.interactiveName = h.name;
        sound = &object.gameObject().AddComponent<tiptoe::InteractiveSound>();
        sound->interactive = &object;
        sound->raisePitch = true;
        sound->raiseLimit = 5;
      }
      // Time is passed in as an argument, so the gaps between hits need no frames to be run.
      EXPECT_NEAR(sound->NextPitch(h.at), h.pitch, 1e-5f) << h.name << " at " << h.at;
    }
  }
}

TEST_F(InteractivesTest, ASoundPlaysTheObjectsNameUnlessMutedAndAMutedOneLeavesTheCountAlone) {
  PlayerHand& hand = Runner();
  tiptoe::InteractiveSound::ResetShared();
  tiptoe::FireTrap& trap = MakeObject<tiptoe::FireTrap>("Fire", {0, 1, 30});
  trap.interactiveName = "fire_whoosh";
  auto& loud = trap.gameObject().AddComponent<tiptoe::InteractiveSound>();
  loud.raisePitch = true;
  loud.raiseLimit = 5;
  engine::GameObject& second = engine::GameObject::Create("Muted", &trap.transform());
  auto& muted = second.AddComponent<tiptoe::InteractiveSound>();
  // Both sounds listen to the same trap and would raise the pitch, so only the mute flag explains
  // why one clip is played and the shared count stops at 1 and not 2.
  muted.mute = true;
  muted.raisePitch = true;
  muted.raiseLimit = 5;
  Steps(1);
  ASSERT_TRUE(trap.Interact(&hand));
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].key, "fire_whoosh");
  EXPECT_FLOAT_EQ(sounds[0].volume, 1.0f);
  EXPECT_FLOAT_EQ(sounds[0].pitch, 1.0f);
  EXPECT_EQ(tiptoe::InteractiveSound::raisePitchCount, 1);
}

TEST_F(InteractivesTest, TheBotsCopyOfAStageIsSilent) {
  tiptoe::InstallGameplay();
  engine::GameObject& stage = engine::GameObject::Create("StageCopy");
  engine::GameObject& toy = engine::GameObject::Create("Toy", &stage.transform());
  engine::GameObject& deep = engine::GameObject::Create("Deep", &toy.transform());
  // The inactive object checks that muting reaches the whole hierarchy, including parts that are
  // switched off and two levels down.
  deep.SetActive(false);
  auto& a = toy.AddComponent<tiptoe::InteractiveSound>();
  auto& b = deep.AddComponent<tiptoe::InteractiveSound>();
  tiptoe::Hooks().muteStageCopy(stage);
  EXPECT_TRUE(a.mute);
  EXPECT_TRUE(b.mute);
}

TEST_F(InteractivesTest, AToyRunsTheReactionsItsFlagsSwitchOn) {
  using B = InteractiveBuilder;
  struct Case {
    const char* name;
    int settings;
    bool squash, bounce, cream, cap;
    int effects;
  };
  // The flags are added up as plain integers, so each reaction can be tested alone and in
  // combination. The value 1 belongs to no reaction and must act like none.
  const Case cases[] = {
      {"none", B::None, false, false, false, false, 0},
      {"squash and cream (36)", B::Simple + B::cream, true, false, true, false, 0},
      {"bounce alone", B::bounce, false, true, false, false, 0},
      {"cap alone", B::launchRigidbody, false, false, false, true, 0},
      {"effects", B::addEffects, false, false, false, false, 5},
      {"no flag is 1", 1, false, false, false, false, 0},
      {"everything", B::Simple + B::bounce + B::cream + B::launchRigidbody + B::addEffects, true,
       true, true, true, 5},
  };
  float lane = 0;  // within reach: cream far from the player's hand is hidden
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = Runner();
    // Toys of earlier cases stay in the scene, so each new one is placed 10 further along.
    InteractiveBuilder& toy = Toy({0, 0, lane += 10}, c.settings);
    Steps(1);
    haptics.clear();
    ASSERT_TRUE(toy.Interact(&hand));
    // The cap goes in the same step as the hit when there is no delay.
    EXPECT_EQ(!toy.capRg->isKinematic(), c.cap);
    runtime().AdvanceFrames(18, gameplaytest::kFrame);  // 0.3 s: the squash took 0.25
    EXPECT_NEAR(toy.toySkinnedRenderer->GetBlendShapeWeight(0), c.squash ? 100.0f : 0.0f, 1e-3f);
    EXPECT_EQ(toy.creamHandler->cream->activeSelf(), c.cream);
    EXPECT_EQ(Playing(toy), c.effects);
    // The pulse comes from the hit itself, not from a flag, so even a toy without reactions gives
    // exactly one.
    EXPECT_EQ(Count(HapticPulse::Medium), 1);
    EXPECT_TRUE(toy.isDone());
    EXPECT_FALSE(toy.Interact(&hand));
    // Another second passes so that a bounce set off by mistake would have had time to start. Its
    // curve is left to the timing test that follows.
    runtime().AdvanceFrames(60, gameplaytest::kFrame);
    if (!c.bounce) {
      EXPECT_FLOAT_EQ(toy.toySkinnedRenderer->GetBlendShapeWeight(1), 0.0f);
    }
    // Removed at once, so that the next case starts with a single hand.
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(InteractivesTest, ABounceStartsBlendTimePlusATenthAfterTheHitAndLastsFourTenths) {
  PlayerHand& hand = Runner();
  InteractiveBuilder& toy = Toy({0, 0, 20}, InteractiveBuilder::bounce);
  // Starting at 100 separates a bounce that is still waiting, at weight 0, from one that has just
  // begun. The wait is 0.25 + 0.1 = 0.35 s and the fall takes 0.4 s, so it passes 50 at 0.55 s and
  // ends at 0.75 s; the samples are taken on either side of these moments.
  toy.bounceStartValue = 100;
  toy.bounceEndValue = 0;
  Steps(1);
  ASSERT_TRUE(toy.Interact(&hand));
  engine::SkinnedMeshRenderer& r = *toy.toySkinnedRenderer;
  runtime().AdvanceFrames(20, 1.0 / 60);  // 0.333 s: still waiting
  EXPECT_FLOAT_EQ(r.GetBlendShapeWeight(1), 0.0f);
  runtime().AdvanceFrames(3, 1.0 / 60);  // 0.383 s: started at 100, on its way down
  EXPECT_GT(r.GetBlendShapeWeight(1), 90.0f);
  runtime().AdvanceFrames(10, 1.0 / 60);  // 0.55 s: halfway
  EXPECT_NEAR(r.GetBlendShapeWeight(1), 50.0f, 8.0f);
  runtime().AdvanceFrames(14, 1.0 / 60);  // 0.783 s: done
  EXPECT_FLOAT_EQ(r.GetBlendShapeWeight(1), 0.0f);
}

TEST_F(InteractivesTest, ALiftedOrBotHandOnAToy) {
  struct Case {
    const char* name;
    bool bot;
    MovementState state;
    bool hit;
    int mediumPulses;
  };
  // An idle player's hit is refused and leaves the toy open for a later one. A bot's hit counts in
  // full, but it must not make the player's device vibrate.
  const Case cases[] = {
      {"lifted player", false, MovementState::idle, false, 0},
      {"running bot", true, MovementState::running, true, 0},
      {"running player", false, MovementState::running, true, 1},
  };
  float lane = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHand& hand = SpawnHand({0, 0, 0}, c.bot);
    hand.SetMovementState(c.state);
    InteractiveBuilder& toy = Toy({0, 0, lane += 20}, InteractiveBuilder::Simple);
    haptics.clear();
    EXPECT_EQ(toy.Interact(&hand), c.hit);
    EXPECT_EQ(toy.isDone(), c.hit);
    EXPECT_EQ(Count(HapticPulse::Medium), c.mediumPulses);
    engine::DestroyImmediate(&hand.gameObject());
  }
}

TEST_F(InteractivesTest, RandomEffectsLoseHalfOfThemForGood) {
  PlayerHand& hand = Runner();
  InteractiveBuilder& toy = Toy({0, 0, 20}, InteractiveBuilder::addEffects);
  toy.playEffectsRandomly = true;
  ASSERT_TRUE(toy.Interact(&hand));
  // Half of five, rounded down, is two, so three remain. The list itself gets shorter, which means
  // the dropped effects cannot come back on a later hit.
  EXPECT_EQ(toy.effects.size(), 3u);
  EXPECT_EQ(Playing(toy), 3);
}

TEST_F(InteractivesTest, ADelayedCapLaunchesOnRealTime) {
  PlayerHand& hand = Runner();
  InteractiveBuilder& toy = Toy({0, 0, 20}, InteractiveBuilder::launchRigidbody);
  toy.launchDelay = 0.5f;
  toy.addTorque = {0, 0, 3};
  ASSERT_TRUE(toy.Interact(&hand));
  // With game time stopped, only a delay measured in real time can still run out. The first 27
  // frames make 0.45 s, just short of the 0.5 s delay, and six more bring it to 0.55 s.
  engine::Time::SetTimeScale(0);
  runtime().AdvanceFrames(27, gameplaytest::kFrame);
  EXPECT_TRUE(toy.capRg->isKinematic());
  runtime().AdvanceFrames(6, gameplaytest::kFrame);
  EXPECT_FALSE(toy.capRg->isKinematic());
  // Physics needs game time again before the cap can pick up speed, so the velocities are read
  // after one normal step.
  engine::Time::SetTimeScale(1);
  Steps(1);
  EXPECT_GT(toy.capRg->velocity().y, 0.5f);
  EXPECT_GT(std::abs(toy.capRg->angularVelocity().z), 0.5f);
}

TEST_F(InteractivesTest, ToysOfThePresetsNameGetItsTexturesInTheirOrderAlongTheStage) {
  // Five toys out of order, a plain object and a toy of another name in between.
  std::vector<InteractiveBuilder*> toys;
  // Created out of order on purpose: if textures were dealt in creation order, the toy at 40 would
  // get the first one.
  for (float z : {40.0f, 10.0f, 30.0f, 50.0f, 20.0f}) toys.push_back(&Toy({0, 0, z}, 0, "Jar"));
  InteractiveBuilder& other = Toy({0, 0, 25}, 0, "Tube");
  auto& plain = MakeObject<tiptoe::Interactive>("Jar", {0, 0, 15});
  plain.interactiveName = "Jar";
  // The hidden toy is nearest to the start. If it were counted it would take texture 0 and shift
  // every other toy by one; the plain object at 15 is a similar trap, with the right name but the
  // wrong type.
  InteractiveBuilder& hidden = Toy({0, 0, 5}, 0, "Jar");
  hidden.gameObject().SetActive(false);

  engine::GameObject& managerObject = engine::GameObject::Create("Textures");
  engine::GameObject& presetObject = engine::GameObject::Create("Jar", &managerObject.transform());
  auto& preset = presetObject.AddComponent<tiptoe::TexturesPresets>();
  preset.InteractiveName = "Jar";
  preset.textures = {"Textures/T0", "Textures/T1", "Textures/T2"};
  const std::vector<engine::Color> colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  preset.additionalColors = colors;
  auto& manager = managerObject.AddComponent<tiptoe::InteractivesTextureManager>();
  manager.texturesPresets = {&preset};
  // The manager deals out textures when a stage is loaded, so the event is raised by hand once the
  // toys and the preset are in place.
  HC::Core::StageManager::instance->onStageLoaded.Raise(
      *HC::Core::StageManager::instance->currentStage());

  std::sort(toys.begin(), toys.end(), [](auto* a, auto* b) {
    return a->transform().position().z < b->transform().position().z;
  });
  // Three textures for five toys, so the sequence wraps around after the third. The sort above
  // puts the toys in the order of z that these entries refer to.
  const int expected[] = {0, 1, 2, 0, 1};
  for (size_t i = 0; i < toys.size(); ++i) {
    SCOPED_TRACE(i);
    const auto tex = std::dynamic_pointer_cast<engine::Texture2D>(
        toys[i]->toySkinnedRenderer->material().GetTexture("_MainTex"));
    ASSERT_NE(tex, nullptr);
    // Each preset texture is a single flat colour, so one pixel is enough to tell which one was
    // given.
    EXPECT_EQ(tex->GetPixel(0, 0), objectstest::kTextureColors[expected[i]]);
    const engine::Color color = colors[static_cast<size_t>(expected[i])];
    // The additional colour uses the same index as the texture and goes to both the cream and the
    // effects.
    EXPECT_EQ(
        toys[i]->creamHandler->cream->GetComponent<engine::MeshRenderer>()->material().color(),
        color);
    for (const auto& fx : toys[i]->effects) EXPECT_EQ(fx->startColor(), color);
  }
  EXPECT_EQ(other.toySkinnedRenderer->material().GetTexture("_MainTex"), nullptr);
  EXPECT_EQ(hidden.toySkinnedRenderer->material().GetTexture("_MainTex"), nullptr);
}

// [SECTION] The shipped cactus
// Names the colliders that enter the trigger on its object.
class EnteredBy : public engine::ComponentT<EnteredBy>, public engine::TriggerListener {
 public:
  void OnTriggerEnter(engine::Collider& other) override {
    names.push_back(other.gameObject().name());
  }
  bool Any(std::string_view prefix) const {
    return std::any_of(names.begin(), names.end(),
                       [prefix](const std::string& n) { return n.starts_with(prefix); });
  }
  std::vector<std::string> names;
};

class ShippedCactusTest : public InteractivesTest {
 protected:
  engine::GameObject& Cactus(const Vec3& at) {
    engine::Resources::SetContentDir(coretest::DefaultContentDir());
    engine::GameObject* tpl = engine::Resources::Load("Stages/Objects/Cactus");
    engine::Resources::SetContentDir(scratch);
    EXPECT_NE(tpl, nullptr) << logs.All();
    engine::GameObject* go = engine::Instantiate(*tpl, at, engine::math::Identity());
    EXPECT_NE(go, nullptr);
    go->AddComponent<EnteredBy>();
    return *go;
  }
  static int Spikes(const PlayerHand& hand, tiptoe::FingerType type) {
    const tiptoe::Finger* f = hand.GetFinger(type);
    int n = 0;
    for (size_t i = 0; f && i < f->spawns.size(); ++i) n += f->SpawnedObject(i) != nullptr;
    return n;
  }

  struct Pass {
    int leftSpikes = 0, rightSpikes = 0;  // the most seen at once
    float biggestDrop = 0;                // of the speed level progress, in one step
    float peakWobble = 0;
    bool smiled = false;
  };
  // Walks `hand` from z 0 past a cactus at z 4, well clear of it.
  Pass Walk(PlayerHand& hand, engine::GameObject& cactus) {
    Pass pass;
    auto* graphic = cactus.transform().Find("Graphic");
    auto* mesh = graphic ? graphic->gameObject().GetComponent<engine::SkinnedMeshRenderer>() : nullptr;
    EXPECT_NE(mesh, nullptr);
    engine::ParticleEffect* smile = hand.HandFx("smiles_bad");
    EXPECT_NE(smile, nullptr);
    for (int i = 0; i < 400 && hand.transform().position().z < 8.0f; ++i) {
      const float before = hand.speedLevelProgress();
      Steps(1);
      pass.biggestDrop = std::max(pass.biggestDrop, before - hand.speedLevelProgress());
      pass.leftSpikes = std::max(pass.leftSpikes, Spikes(hand, tiptoe::FingerType::LeftLow));
      pass.rightSpikes = std::max(pass.rightSpikes, Spikes(hand, tiptoe::FingerType::RightLow));
      if (mesh) pass.peakWobble = std::max(pass.peakWobble, mesh->GetBlendShapeWeight(1));
      pass.smiled = pass.smiled || (smile && smile->isPlaying());
    }
    EXPECT_GE(hand.transform().position().z, 8.0f);
    return pass;
  }
};

TEST_F(ShippedCactusTest, ALiftedHandPassingItIsPrickedOnBothWalkingFingersAndLosesItsSpeedLevel) {
  struct Case {
    const char* name;
    MovementState state;
    bool bot;
    float lane;  // the stages stand cacti at x -0.3, 0 or 0.3
  };
  const Case cases[] = {
      {"lifted, left lane", MovementState::idle, false, -0.3f},
      {"lifted, middle lane", MovementState::idle, false, 0.0f},
      {"lifted, right lane", MovementState::idle, false, 0.3f},
      {"lifted bot", MovementState::idle, true, 0.0f},
      {"running", MovementState::running, false, 0.3f},
  };
  const float level = 1.0f / static_cast<float>(tiptoe::Settings::GetSettings().maxSpeedLevel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sounds.clear();
    PlayerHand& hand = SpawnHand({0, 0, 0}, c.bot);
    hand.SetSpeedLevelProgress(0.9f);
    ASSERT_EQ(hand.speedMultiplierLevel, 3);
    hand.SetMovementState(c.state);
    engine::GameObject& cactus = Cactus({c.lane, 0, 4});
    const Pass pass = Walk(hand, cactus);
    EXPECT_EQ(pass.leftSpikes, PlayerHand::kCactusSpikes);
    EXPECT_EQ(pass.rightSpikes, PlayerHand::kCactusSpikes);
    EXPECT_GE(pass.biggestDrop, level - 1e-4f);
    EXPECT_EQ(hand.speedMultiplierLevel, 1);
    EXPECT_TRUE(pass.smiled);
    // The fingers themselves brush it, raised or not, not only the body at the floor.
    const auto& entered = cactus.GetComponent<EnteredBy>()->names;
    EXPECT_TRUE(cactus.GetComponent<EnteredBy>()->Any("LeftLow") ||
                cactus.GetComponent<EnteredBy>()->Any("RightLow"))
        << testing::PrintToString(entered);
    // One wobble and one sound for the pass, however many colliders entered.
    EXPECT_GT(pass.peakWobble, 90.0f);
    EXPECT_EQ(std::count_if(sounds.begin(), sounds.end(),
                            [](const objectstest::Sound& s) { return s.key == "Cactus"; }),
              1);
    engine::DestroyImmediate(&hand.gameObject());
    engine::DestroyImmediate(&cactus);
  }
}

TEST_F(ShippedCactusTest, TheBotSeesItAsBadLiftsBeforeItAndIsPrickedAllTheSame) {
  engine::GameObject* go = engine::Instantiate(*handTemplate, {0, 0, 0}, engine::math::Identity());
  ASSERT_NE(go, nullptr);
  PlayerHand& bot = *go->GetComponent<PlayerHand>();
  bot.Initialize(false);
  tiptoe::AI& ai = *bot.GetComponent<tiptoe::AI>();
  ASSERT_TRUE(ai.AIRunned);
  ai.avoidChance = 100;  // every roll on a bad object lifts
  engine::GameObject& cactus = Cactus({0, 0, 6});
  user->RunGame();
  bool lifted = false;
  for (int i = 0; i < 400 && bot.transform().position().z < 9.0f; ++i) {
    Steps(1);
    lifted = lifted || bot.movementState() == MovementState::idle;
  }
  EXPECT_EQ(ai.interactiveTarget.Get(), cactus.GetComponent<tiptoe::Interactive>());
  EXPECT_EQ(logs.Count("avoid"), 1);
  EXPECT_EQ(logs.Count("avoid kill"), 0);
  EXPECT_TRUE(lifted);
  EXPECT_EQ(Spikes(bot, tiptoe::FingerType::LeftLow), PlayerHand::kCactusSpikes);
  EXPECT_EQ(Spikes(bot, tiptoe::FingerType::RightLow), PlayerHand::kCactusSpikes);
}

TEST_F(InteractivesTest, UnsupportedMembersReportNotImplemented) {
  // Turns a failed assertion into an exception, so that each unsupported call can be checked and
  // the test goes on to the next one.
  engine::SetAssertHandler([](const char*, const char* message, const char*, int) {
    throw std::runtime_error(message);
  });
  auto& plain = MakeObject<tiptoe::Interactive>("Plain", {0, 0, 40});
  auto& toy = Toy({0, 0, 45}, 0);
  auto& finish = MakeObject<tiptoe::Finish>("Finish", {0, 0, 50});
  auto& key = MakeObject<tiptoe::Key>("Key", {0, 0, 55});
  EXPECT_THROW(plain.isDone(), std::runtime_error);
  EXPECT_THROW(plain.SetIsDone(true), std::runtime_error);
  EXPECT_THROW(plain.Interact(), std::runtime_error);
  EXPECT_THROW(toy.Interact(), std::runtime_error);
  EXPECT_THROW(finish.Interact(), std::runtime_error);
  EXPECT_THROW(finish.onInteract(), std::runtime_error);
  EXPECT_THROW(finish.onInteractWithPlayer(), std::runtime_error);
  EXPECT_THROW(key.Interact(nullptr), std::runtime_error);
  EXPECT_THROW(key.isDone(), std::runtime_error);
  EXPECT_THROW(key.onInteract(), std::runtime_error);
  // The handler applies beyond this test, so it is cleared here; later assertions would otherwise
  // throw as well.
  engine::SetAssertHandler({});
}

}  // namespace
