// The shipped level content: the packs' rules, what every stage holds and where, the models its
// objects build, and a run of every stage by a hand that lifts for each cut and fire trap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/resources/resources.h"
#include "game/gameplay/decals.h"
#include "game/gameplay/interactives.h"
#include "game/gameplay/toy_models.h"
#include "gameplay_test_support.h"

namespace {

namespace fs = std::filesystem;
using engine::Vec2;
using engine::Vec3;
using HC::Core::MovementState;
using HC::Core::StageManager;
using HC::Core::User;
using tiptoe::GameContent;
using tiptoe::InteractiveBuilder;
using tiptoe::PlayerHand;
using tiptoe::StageType;
using tiptoe::ToyModel;
using tiptoe::ToyShape;

// Checks the shipped content on three levels: the stage templates as loaded, the meshes that
// ToyModel builds, and whole stages played in the game scene. ContentTest::SetUp loads the content
// and lists the stages of all packs in one row, which the run tests inherit. Load then opens the
// game scene on one of them, and Play moves the hand through it step by step and reports the
// outcome. Tests that use both the templates and the scene must finish reading the templates
// before they call Load.
constexpr double kStep = 0.02;  // one physics step per frame

// Resource and name are copies, so they still serve for messages and comparisons after a scene
// load, when tpl may no longer be used.
struct StageEntry {
  int id = 0;  // 1-based, as the stage manager counts
  std::string resource;
  std::string name;
  // Loading a game scene releases the templates nothing holds: read them before that.
  engine::GameObject* tpl = nullptr;
};

class ContentTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    // Shared, because RegisterScenes is given the same content each time Load opens the scene.
    content = std::make_shared<GameContent>();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // stage list.
    ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), *content)) << logs.All();
    // No bot: it plays its own copy of the stage and changes nothing the tests look at.
    content->settings.enableBot = false;
    tiptoe::InstallGameplay();
    int id = 0;
    for (const tiptoe::StagesPackData& pack : content->stagesPacks)
      for (const tiptoe::StageData& e : pack.stageData) {
        StageEntry s;
        // The ids run on across packs: if the first pack holds ten stages, the second one starts
        // at 11.
        s.id = ++id;
        s.resource = *tiptoe::StageResourceName(e.path);
        s.tpl = engine::Resources::Load(s.resource);
        ASSERT_NE(s.tpl, nullptr) << s.resource << "\n" << logs.All();
        s.name = s.tpl->name();
        stages.push_back(s);
      }
  }

  // The game scene on stage `id`, its first frame run; the player's hand.
  PlayerHand* Load(int id) {
    // The game reads the stage to play from this preference, so it is written before the scene
    // loads.
    engine::Prefs::SetInt("Stage", id);
    tiptoe::RegisterScenes(content);
    EXPECT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime().AdvanceFrames(1, kStep);
    // The cast gives null both when there is no player and when it is not a PlayerHand.
    auto* hand = dynamic_cast<PlayerHand*>(HC::Core::Player::user.Get());
    // An ASSERT cannot be used in a function that returns a value, so callers check the result
    // themselves.
    EXPECT_NE(hand, nullptr);
    return hand;
  }

  // Lists the direct children of "Track" only, so the parts inside an object are not taken for
  // objects. A stage without a track gives an empty list.
  static std::vector<engine::GameObject*> TrackObjects(const engine::GameObject& stage) {
    std::vector<engine::GameObject*> out;
    const engine::Transform* track = stage.transform().Find("Track");
    if (!track) return out;
    for (int i = 0; i < track->childCount(); ++i) out.push_back(&track->GetChild(i)->gameObject());
    return out;
  }

  // The object templates under Stages/Objects, by name.
  static std::map<std::string, engine::GameObject*> ObjectTemplates() {
    // A sorted map gives the same order on every machine, which a directory listing does not
    // promise.
    std::map<std::string, engine::GameObject*> out;
    const fs::path dir = coretest::DefaultContentDir() / "Resources" / "Stages" / "Objects";
    for (const auto& f : fs::directory_iterator(dir)) {
      // Files whose names end in "Controller" lie in the same folder but are not object templates.
      if (f.path().extension() != ".json" || f.path().stem().string().ends_with("Controller"))
        continue;
      // A template that fails to load is kept as null, so the test can name it instead of passing
      // over it.
      out[f.path().stem().string()] =
          engine::Resources::Load("Stages/Objects/" + f.path().stem().string());
    }
    return out;
  }

  std::shared_ptr<GameContent> content;
  std::vector<StageEntry> stages;
};

// [SECTION] Packs and stages
TEST_F(ContentTest, TwentyStagesOrMoreInTwoPacksOrMoreOpenWithTheTutorialAndEveryFifthIsABonus) {
  EXPECT_GE(content->stagesPacks.size(), 2u);
  ASSERT_GE(stages.size(), 20u);
  for (const StageEntry& s : stages) {
    SCOPED_TRACE(s.resource);
    const StageType type = s.tpl->GetComponent<tiptoe::Stage>()->stageType;
    // Id 1 is tested first and is the tutorial; of the rest 5, 10, 15 and so on are bonus stages.
    const StageType expected = s.id == 1       ? StageType::Tutorial
                               : s.id % 5 == 0 ? StageType::Bonus
                                               : StageType::Default;
    EXPECT_EQ(type, expected) << s.id;
  }
  // The tutorial is played once; everything else loops.
  EXPECT_TRUE(content->stagesPacks[0].stageData[0].exludeFromLoop);
  EXPECT_EQ(content->database.objectTemplates.count("cactus_spike"), 1u);
  EXPECT_EQ(content->database.objectTemplates.count("poop_footstep"), 1u);
  ASSERT_EQ(content->database.textures.count("default_decal"), 1u);
  // The texture must be reachable through the gameplay lookup too, not just listed in the
  // database.
  EXPECT_NE(tiptoe::GameplayTexture("default_decal"), nullptr);
}

TEST_F(ContentTest, EveryStageRunsFromItsStartOverOneFloorToOneFinishWithItsObjectsOnTheTrack) {
  const int floorLayer = engine::Layers::NameToLayer("Floor");
  const int objectsLayer = engine::Layers::NameToLayer("Interactables");
  for (const StageEntry& s : stages) {
    SCOPED_TRACE(s.resource);
    const tiptoe::Stage& stage = *s.tpl->GetComponent<tiptoe::Stage>();
    // The checks of things used further down are fatal, because the next lines dereference them.
    ASSERT_TRUE(stage.playerStartPoint);
    const float start = stage.playerStartPoint->position().z;
    ASSERT_EQ(s.tpl->GetComponentsInChildren<tiptoe::Finish>(true).size(), 1u);
    const engine::Transform* finish = s.tpl->transform().Find("Finish");
    ASSERT_NE(finish, nullptr);
    ASSERT_NE(finish->gameObject().GetComponent<tiptoe::Finish>(), nullptr);
    const engine::Collider* line = finish->gameObject().GetComponent<engine::Collider>();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isTrigger());
    // The length of a stage is the walk along z from the start point to the finish, not the size
    // of the floor.
    const float length = finish->position().z - start;
    EXPECT_GE(length, 60.0f);
    EXPECT_LE(length, 150.0f);

    // The floor: a solid box on "Floor" that is drawn, under the whole walk and the bot's start.
    const engine::Transform* floorT = s.tpl->transform().Find("Floor");
    ASSERT_NE(floorT, nullptr);
    const engine::GameObject& floor = floorT->gameObject();
    EXPECT_EQ(floor.layer(), floorLayer);
    const auto* box = floor.GetComponent<engine::BoxCollider>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isTrigger());
    EXPECT_NE(floor.GetComponent<engine::MeshRenderer>(), nullptr);
    // The ends are position plus centre, less or plus half the size: at position 50 with centre 0
    // and size 120 the floor runs from -10 to 110. Scale is not counted, so this fits a floor with
    // a scale of 1.
    const float floorStart = floorT->position().z + box->center().z - box->size().z / 2;
    const float floorEnd = floorT->position().z + box->center().z + box->size().z / 2;
    EXPECT_LT(floorStart, start - 2.0f);
    EXPECT_GT(floorEnd, finish->position().z + 2.0f);
    // The top of the box has to lie at height 0; a tilt or offset in the template would show here.
    EXPECT_NEAR(floorT->position().y + box->center().y + box->size().y / 2, 0.0f, 1e-4f);

    // Every collider but the floor's is a stage object's, on "Interactables".
    for (const engine::Collider* c : s.tpl->GetComponentsInChildren<engine::Collider>(true)) {
      // The floor is told apart by address, not by name. The finish line's trigger is not skipped,
      // so it has to be on the objects' layer too.
      if (&c->gameObject() == &floor) continue;
      EXPECT_EQ(c->gameObject().layer(), objectsLayer) << c->gameObject().name();
    }

    const std::vector<engine::GameObject*> objects = TrackObjects(*s.tpl);
    EXPECT_GE(objects.size(), 15u);
    EXPECT_LE(objects.size(), 40u);
    for (const engine::GameObject* o : objects) {
      SCOPED_TRACE(o->name());
      // A key may come without an Interactive component, so it is asked for separately.
      const bool interactive =
          o->GetComponent<tiptoe::Interactive>() || o->GetComponent<tiptoe::Key>();
      EXPECT_TRUE(interactive);
      // What the hand walks into is a trigger on the object itself.
      const engine::Collider* trigger = o->GetComponent<engine::Collider>();
      ASSERT_NE(trigger, nullptr);
      EXPECT_TRUE(trigger->isTrigger());
      const Vec3 at = o->transform().position();
      // At least 5 units stay free after the start and before the finish.
      EXPECT_GT(at.z, start + 5.0f);
      EXPECT_LT(at.z, finish->position().z - 5.0f);
      // On the hand's path: its trigger reaches over x = 0.
      const engine::WorldBounds b = trigger->bounds();
      // The trigger must cover x from -0.2 to 0.2. A box one unit wide at x 0.4 spans -0.1 to 0.9
      // and would fail, since the hand could pass beside it.
      EXPECT_LT(b.min.x, -0.2f);
      EXPECT_GT(b.max.x, 0.2f);
    }
  }
}

TEST_F(ContentTest, CutAndFireTrapsHaveClearTrackBeforeAndAfterThem) {
  for (const StageEntry& s : stages) {
    SCOPED_TRACE(s.resource);
    std::vector<std::pair<float, bool>> along;  // z, is a cut or fire trap
    for (const engine::GameObject* o : TrackObjects(*s.tpl)) {
      const tiptoe::Interactive* i = o->GetComponent<tiptoe::Interactive>();
      // For a key i is null, so it counts as an ordinary object.
      along.push_back({o->transform().position().z, i && (i->isCutTrap() || i->isFireTrap())});
    }
    // Pairs sort by z first, which puts neighbours on the track next to each other whatever their
    // order in the template.
    std::sort(along.begin(), along.end());
    for (size_t k = 1; k < along.size(); ++k) {
      const float gap = along[k].first - along[k - 1].first;
      // One cut or fire trap in the pair is enough to ask for 4 units. A toy at 10 and a saw at 13
      // fail, while two toys 3 apart pass.
      const float need = along[k].second || along[k - 1].second ? 4.0f : 2.0f;
      EXPECT_GE(gap, need) << "at z " << along[k].first;
    }
  }
}

TEST_F(ContentTest, KeysLieOnAboutAThirdOfTheStagesOneToThreeEachAndNeverBesideATrap) {
  int keyStages = 0, keys = 0;
  for (const StageEntry& s : stages) {
    SCOPED_TRACE(s.resource);
    enum class Kind { Other, Trap, Key };
    std::vector<std::pair<float, Kind>> along;
    for (const engine::GameObject* o : TrackObjects(*s.tpl)) {
      const tiptoe::Interactive* i = o->GetComponent<tiptoe::Interactive>();
      const Kind kind = o->GetComponent<tiptoe::Key>()                      ? Kind::Key
                        : i && (i->isCutTrap() || i->isFireTrap()) ? Kind::Trap
                                                                   : Kind::Other;
      along.push_back({o->transform().position().z, kind});
    }
    std::sort(along.begin(), along.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    int here = 0;
    for (size_t k = 0; k < along.size(); ++k) {
      if (along[k].second != Kind::Key) continue;
      ++here;
      // A hand lifted for a trap passes over what lies next to it.
      if (k > 0) {
        EXPECT_NE(along[k - 1].second, Kind::Trap) << "before the key at " << along[k].first;
      }
      if (k + 1 < along.size()) {
        EXPECT_NE(along[k + 1].second, Kind::Trap) << "after the key at " << along[k].first;
      }
    }
    EXPECT_LE(here, 3);
    keyStages += here > 0;
    keys += here;
  }
  const int n = static_cast<int>(stages.size());
  EXPECT_GE(keyStages * 4, n);  // about a third: between a quarter and a half
  EXPECT_LE(keyStages * 2, n);
  // Three keys, a chest room, every few won levels.
  EXPECT_GE(keys * 3, n);
}

TEST_F(ContentTest, TheStagesHoldEveryKindOfToyTrapAndAddOnAndTheDifficultyRises) {
  std::set<std::string> names;
  std::set<int> flags;
  std::set<tiptoe::CutTrap::CutTrapType> cuts;
  int keyStages = 0, mover = 0, slowdown = 0, animation = 0, explode = 0, sounds = 0;
  std::vector<int> hazardsByStage;
  for (const StageEntry& s : stages) {
    int hazards = 0, keys = 0;
    for (const engine::GameObject* o : TrackObjects(*s.tpl)) {
      // Keys are counted before the check for an Interactive, which would skip those that have
      // none.
      keys += o->GetComponent<tiptoe::Key>() != nullptr;
      const auto* i = o->GetComponent<tiptoe::Interactive>();
      if (!i) continue;
      names.insert(i->interactiveName);
      if (i->interativeType == tiptoe::InteractiveType::Bad) ++hazards;
      if (const auto* c = o->GetComponent<tiptoe::CutTrap>()) cuts.insert(c->trapType);
      if (const auto* b = o->GetComponent<InteractiveBuilder>())
        for (int flag : {32, 2, 4, 8, 16})
          if (b->toySettings & flag) flags.insert(flag);
      mover += o->GetComponent<tiptoe::InteractiveMover>() != nullptr;
      slowdown += o->GetComponent<tiptoe::InteractiveSlowdown>() != nullptr;
      animation += o->GetComponent<tiptoe::InteractiveAnimationPlay>() != nullptr;
      explode += o->GetComponent<tiptoe::ExplodeParts>() != nullptr;
      sounds += o->GetComponent<tiptoe::InteractiveSound>() != nullptr;
    }
    // Counts stages that have a key, not keys, so that the check below can ask for at least one
    // stage without any.
    keyStages += keys > 0;
    // Only default stages enter the comparison; the tutorial and the bonus stages would blur the
    // rise.
    if (s.tpl->GetComponent<tiptoe::Stage>()->stageType == StageType::Default)
      hazardsByStage.push_back(hazards);
  }
  for (const char* name :
       {"Tube", "Jar", "Bottle", "Box", "Cactus", "Poop", "Fire", "Knife", "Saw"})
    EXPECT_TRUE(names.count(name)) << name;
  EXPECT_EQ(flags, (std::set<int>{32, 2, 4, 8, 16}));
  // Two distinct values mean that both knives and saws occur.
  EXPECT_EQ(cuts.size(), 2u);
  EXPECT_GT(mover, 0);
  EXPECT_GT(slowdown, 0);
  EXPECT_GT(animation, 0);
  EXPECT_GT(explode, 0);
  EXPECT_GT(sounds, 0);
  EXPECT_GT(keyStages, 0);
  EXPECT_LT(keyStages, static_cast<int>(stages.size()));
  // More to avoid towards the end than at the start.
  ASSERT_GE(hazardsByStage.size(), 4u);
  // With 3 hazards in the first default stage the last one needs at least 7.
  EXPECT_GT(hazardsByStage.back(), 2 * hazardsByStage.front());
}

// [SECTION] Models
// Bounds and checks that every shape must pass: drawn as built, facing out, nothing broken.
TEST(ToyModels, EveryShapeIsAValidMeshWhoseFacesPointOutAndAgreeWithItsNormals) {
  // Walks the enum through its table of names, which works as long as the values count up from 0
  // without gaps. A new shape is then tested without a change here.
  for (size_t k = 0; k < EnumNames(ToyShape{}).size(); ++k) {
    const ToyShape shape = static_cast<ToyShape>(k);
    SCOPED_TRACE(std::string(EnumNames(shape)[k]));
    const auto mesh = ToyModel::BuildMesh(shape, {4, 0.3f, 20});
    ASSERT_NE(mesh, nullptr);
    // Fatal, because the loops below index vertices and normals with the mesh's own numbers.
    ASSERT_EQ(mesh->Validate(), "");
    ASSERT_GT(mesh->triangleCount(), 0);
    EXPECT_LT(mesh->triangleCount(), 6000);  // a stage holds forty of these, twice
    ASSERT_EQ(mesh->uv().size(), mesh->vertices().size());
    for (const engine::BlendShape& b : mesh->blendShapes()) {
      EXPECT_EQ(b.deltaVertices.size(), mesh->vertices().size()) << b.name;
      float moved = 0;
      // The vertex that moves farthest decides, since a shape may change only a small part of the
      // mesh.
      for (const Vec3& d : b.deltaVertices) moved = std::max(moved, glm::length(d));
      EXPECT_GT(moved, 0.05f) << b.name;  // every shape shows
    }
    const auto& v = mesh->vertices();
    const auto& n = mesh->normals();
    for (int sub = 0; sub < mesh->subMeshCount(); ++sub) {
      const auto& t = mesh->GetTriangles(sub);
      int agree = 0, faces = 0;
      float outward = 0;
      engine::Bounds box;
      bool first = true;
      for (uint32_t i : t) {
        // The first vertex starts the box, so that only the sub-mesh's own points decide where its
        // centre lies.
        if (first) box = engine::Bounds{v[i], Vec3(0.0f)};
        first = false;
        box.Encapsulate(v[i]);
      }
      for (size_t i = 0; i + 2 < t.size(); i += 3) {
        // The cross product points to the side from which the winding is counter-clockwise, and
        // its length is twice the triangle's area.
        const Vec3 f = glm::cross(v[t[i + 1]] - v[t[i]], v[t[i + 2]] - v[t[i]]);
        // A triangle without area has no direction and can agree with nothing, so it is left out
        // of both counts.
        if (glm::length(f) < 1e-9f) continue;
        ++faces;
        agree += glm::dot(f, n[t[i]] + n[t[i + 1]] + n[t[i + 2]]) > 0;
        const Vec3 c = (v[t[i]] + v[t[i + 1]] + v[t[i + 2]]) / 3.0f;
        // Adds up how far the faces look away from the box's centre, weighted by area. A closed
        // unit cube gives 6 faces * 2 * 0.5 = 6, the same cube turned inside out gives -6, and a
        // flat sheet about 0.
        outward += glm::dot(f, c - box.center);
      }
      // Culling goes by the winding and light by the normals: they must say the same.
      EXPECT_EQ(agree, faces) << "sub-mesh " << sub;
      // The small negative margin lets flat sub-meshes pass despite rounding.
      EXPECT_GE(outward, -1e-4f) << "sub-mesh " << sub;
    }
  }
}

TEST(ToyModels, ShapesStandOnTheFloorAndFlyingPartsAreCentred) {
  struct Case {
    ToyShape shape;
    // True for parts that fly off and need their origin in the middle; false for shapes that stand
    // on the floor.
    bool centred;
    float minHeight, maxHeight;
  };
  const Case cases[] = {
      {ToyShape::Tube, false, 0.5f, 0.8f},      {ToyShape::Jar, false, 0.8f, 1.0f},
      {ToyShape::Bottle, false, 1.2f, 1.5f},    {ToyShape::Box, false, 0.9f, 1.2f},
      {ToyShape::Cactus, false, 1.4f, 1.8f},    {ToyShape::Poop, false, 0.6f, 0.9f},
      {ToyShape::Burner, false, 0.1f, 0.3f},    {ToyShape::Duck, false, 0.9f, 1.3f},
      {ToyShape::TubeCap, true, 0.2f, 0.4f},    {ToyShape::JarLid, true, 0.1f, 0.25f},
      {ToyShape::BottleCap, true, 0.2f, 0.35f}, {ToyShape::Block, true, 0.45f, 0.6f},
      {ToyShape::Cream, true, 0.2f, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EnumNames(c.shape)[static_cast<size_t>(c.shape)]));
    const engine::Bounds b = ToyModel::BuildMesh(c.shape)->bounds();
    EXPECT_GE(b.size().y, c.minHeight);
    EXPECT_LE(b.size().y, c.maxHeight);
    // A standing shape has its lowest point within 0.02 of the floor, so a jar may span 0 to 0.9.
    // A loose part has its middle within 0.12 of the origin, so a lid may span -0.1 to 0.1.
    EXPECT_NEAR(c.centred ? b.center.y : b.min().y, 0.0f, c.centred ? 0.12f : 0.02f);
  }
}

// Blood is painted into the blades' texture space: two triangles that share texels would each
// get the other's marks.
TEST(ToyModels, BladesLayTheirUvsOutWithoutOverlapAndTurnAFaceToBothBloodAndCamera) {
  for (ToyShape shape : {ToyShape::Knife, ToyShape::Saw}) {
    SCOPED_TRACE(std::string(EnumNames(shape)[static_cast<size_t>(shape)]));
    auto mesh = ToyModel::BuildMesh(shape);
    if (shape == ToyShape::Saw) {
      // The saw's object leans as the template places it.
      const engine::Quat lean = engine::math::Euler(-18, 0, 0);
      std::vector<Vec3> v = mesh->vertices(), n = mesh->normals();
      // Vertices and normals are turned together so that they keep matching. The texture
      // coordinates stay as they are, so the lean matters only to the check of the facing further
      // down.
      for (Vec3& p : v) p = lean * p;
      for (Vec3& q : n) q = lean * q;
      mesh->SetVertices(v);
      mesh->SetNormals(n);
    }
    constexpr int kSize = 256;
    // Remembers for each texel the last triangle that covered it, with -1 for none.
    std::vector<int> owner(kSize * kSize, -1);
    int overlaps = 0, covered = 0, tri = 0;
    const auto& uv = mesh->uv();
    for (int sub = 0; sub < mesh->subMeshCount(); ++sub) {
      const auto& t = mesh->GetTriangles(sub);
      // tri keeps counting across sub-meshes, so triangles of two sub-meshes that share a texel
      // are noticed as well.
      for (size_t i = 0; i + 2 < t.size(); i += 3, ++tri) {
        const Vec2 a = uv[t[i]] * float(kSize), b = uv[t[i + 1]] * float(kSize),
                   c = uv[t[i + 2]] * float(kSize);
        // Corners outside the texture would have no texels to paint.
        for (const Vec2& p : {a, b, c}) {
          EXPECT_GE(std::min(p.x, p.y), 0.0f);
          EXPECT_LE(std::max(p.x, p.y), float(kSize));
        }
        // Twice the area, with a sign for the winding. The divisions below cancel the sign, so
        // triangles that are mirrored in the texture work too.
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::abs(area) < 1e-6f) continue;
        for (int y = 0; y < kSize; ++y)
          for (int x = 0; x < kSize; ++x) {
            // Tests the middle of the texel, hence the half.
            const Vec2 p(x + 0.5f, y + 0.5f);
            // The three weights say how near the point is to each corner, and all are positive
            // inside. For corners (0,0), (4,0) and (0,4) the point (0.5,0.5) gives 0.75, 0.125 and
            // 0.125.
            const float w0 = ((b.x - p.x) * (c.y - p.y) - (b.y - p.y) * (c.x - p.x)) / area;
            const float w1 = ((c.x - p.x) * (a.y - p.y) - (c.y - p.y) * (a.x - p.x)) / area;
            const float w2 = 1 - w0 - w1;
            // Points on an edge are left out, so two triangles that merely share an edge do not
            // count as overlapping.
            if (w0 <= 1e-4f || w1 <= 1e-4f || w2 <= 1e-4f) continue;
            int& o = owner[static_cast<size_t>(y * kSize + x)];
            if (o >= 0 && o != tri)
              ++overlaps;
            else
              ++covered;
            o = tri;
          }
      }
    }
    EXPECT_EQ(overlaps, 0);
    // At least a quarter of the texture must be used, more than 16384 of 65536 texels, or the
    // marks would be coarse.
    EXPECT_GT(covered, kSize * kSize / 4);
    // Blood falls from above: a projector looking up paints faces turned down to it. The camera
    // looks down along the track from behind and above. The blade's front is both.
    const Vec3 camera = glm::normalize(Vec3(0, -0.62f, 0.79f));
    float both = 0, total = 0;
    const auto& v = mesh->vertices();
    // Only the first sub-mesh is measured.
    const auto& t = mesh->GetTriangles(0);
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
      const Vec3 f = glm::cross(v[t[i + 1]] - v[t[i]], v[t[i + 2]] - v[t[i]]);
      total += glm::length(f);
      // A face counts when it is turned down and also against the camera's view. Areas are summed,
      // not triangles, so many tiny faces cannot outweigh the blade's front. The factor two in
      // each length cancels in the comparison.
      if (f.y < 0 && glm::dot(f, camera) < 0) both += glm::length(f);
    }
    EXPECT_GT(both, 0.3f * total);
  }
}

TEST(ToyModels, AnAnimatedPopOvershootsAndSettles) {
  EXPECT_FLOAT_EQ(tiptoe::ToyAnimator::Curve(0), 0);
  EXPECT_NEAR(tiptoe::ToyAnimator::Curve(1), 1, 1e-6f);
  float peak = 0;
  // Samples the curve in steps of 0.01, fine enough to find a peak that must lie 5 to 15 percent
  // above the end value.
  for (float t = 0; t <= 1; t += 0.01f) peak = std::max(peak, tiptoe::ToyAnimator::Curve(t));
  EXPECT_GT(peak, 1.05f);
  EXPECT_LT(peak, 1.15f);
}

TEST_F(ContentTest, EveryObjectTemplateBuildsTheModelsAndBlendShapesItsComponentsUse) {
  ASSERT_NE(Load(1), nullptr);
  const auto templates = ObjectTemplates();
  ASSERT_GE(templates.size(), 15u);
  for (const auto& [name, tpl] : templates) {
    SCOPED_TRACE(name);
    ASSERT_NE(tpl, nullptr) << logs.All();
    // Beside the track, out of the hand's way.
    engine::GameObject* go = engine::Instantiate(*tpl, {40, 0, 0}, engine::math::Identity());
    ASSERT_NE(go, nullptr);
    for (const ToyModel* m : go->GetComponentsInChildren<ToyModel>(true)) {
      const engine::GameObject& o = m->gameObject();
      std::shared_ptr<engine::Mesh> mesh;
      const engine::Renderer* r = nullptr;
      if (const auto* s = o.GetComponent<engine::SkinnedMeshRenderer>()) {
        mesh = s->sharedMesh;
        r = s;
      } else if (auto* f = o.GetComponent<engine::MeshFilter>()) {
        mesh = f->sharedMesh;
        r = o.GetComponent<engine::MeshRenderer>();
      }
      ASSERT_NE(mesh, nullptr) << o.name();
      ASSERT_NE(r, nullptr) << o.name();
      EXPECT_EQ(static_cast<int>(r->sharedMaterials().size()), mesh->subMeshCount()) << o.name();
    }
    if (const auto* toy = go->GetComponent<InteractiveBuilder>()) {
      ASSERT_TRUE(toy->toySkinnedRenderer || toy->toySettings == 0);
      const int count =
          toy->toySkinnedRenderer ? toy->toySkinnedRenderer->sharedMesh->blendShapeCount() : 0;
      if (toy->has(InteractiveBuilder::Simple)) {
        for (int id : toy->blendShapesID) EXPECT_LT(id, count);
      }
      if (toy->has(InteractiveBuilder::bounce)) {
        EXPECT_LT(toy->bounceBlendShape, count);
      }
      if (toy->has(InteractiveBuilder::cream)) {
        ASSERT_TRUE(toy->creamHandler);
        EXPECT_GE(toy->creamHandler->creamRigibodies.size(), 5u);
        for (const auto& blob : toy->creamHandler->creamRigibodies) {
          ASSERT_TRUE(blob);
          EXPECT_TRUE(blob->isKinematic());
          EXPECT_FALSE(blob->GetComponent<engine::Collider>()->enabled());
        }
      }
      if (toy->has(InteractiveBuilder::launchRigidbody)) {
        ASSERT_TRUE(toy->capRg);
        EXPECT_TRUE(toy->capRg->isKinematic());
        ASSERT_TRUE(toy->launchCenter);
        // Below the cap, so the blast throws it up and away.
        EXPECT_LT(toy->launchCenter->position().y, toy->capRg->transform().position().y);
      }
      if (toy->has(InteractiveBuilder::addEffects)) {
        EXPECT_FALSE(toy->effects.empty());
      }
    }
    if (const auto* wobble = go->GetComponent<tiptoe::BrushWobble>()) {
      ASSERT_TRUE(wobble->target);
      EXPECT_LT(wobble->blendShape, wobble->target->sharedMesh->blendShapeCount());
    }
    if (const auto* poop = go->GetComponent<tiptoe::Poop>()) {
      ASSERT_TRUE(poop->poopRenderer);
      ASSERT_TRUE(poop->poopSplatRenderer);
      ASSERT_TRUE(poop->poopSoundSource);
      EXPECT_GE(poop->poopRenderer->sharedMesh->blendShapeCount(), 3);
      EXPECT_GE(poop->poopSplatRenderer->sharedMesh->blendShapeCount(), 4);
    }
    if (const auto* trap = go->GetComponent<tiptoe::CutTrap>()) {
      ASSERT_TRUE(trap->trapRenderer);
      EXPECT_FALSE(tiptoe::DecalsManager::GetDecalableMaterials(*trap->trapRenderer).empty());
      EXPECT_TRUE(trap->decalsCenter);
      EXPECT_FALSE(trap->bloodFX.empty());
      EXPECT_EQ(trap->trapType == tiptoe::CutTrap::CutTrapType::Saw,
                static_cast<bool>(trap->sawRigidbody));
    }
    if (const auto* k = go->GetComponent<tiptoe::Key>()) {
      EXPECT_TRUE(k->pickupSfx);
      EXPECT_TRUE(k->keySfx);
    }
    engine::DestroyImmediate(go);
  }
  EXPECT_EQ(logs.Count("GAMEPLAY:"), 0) << logs.All();
  EXPECT_EQ(logs.Count("RENDER:"), 0) << logs.All();
}

// [SECTION] Runs of the stages in the game scene
class StageRunTest : public ContentTest {
 protected:
  // With both flags false the run used up its frames without an end.
  struct Run {
    bool finished = false;
    bool dead = false;
    float maxSpeedProgress = 0;
    float maxDrift = 0;  // off the track's middle line
    int toysHit = 0, toys = 0;
    float seconds = 0;
  };

  // Each physics step: lifted while a cut or fire trap overlaps the stretch the hand's fingers
  // sweep (a little ahead of it, for the fingers' reach), running otherwise.
  Run Play(PlayerHand& hand, bool lift) {
    tiptoe::Stage* stage = StageManager::instance->currentStage();
    std::vector<std::pair<float, float>> traps;
    // The stretches are read once, before the game runs, and only along z, since the hand moves
    // that way.
    for (const tiptoe::Interactive* i :
         stage->gameObject().GetComponentsInChildren<tiptoe::Interactive>())
      if (i->isCutTrap() || i->isFireTrap()) {
        const engine::WorldBounds b = i->GetComponent<engine::Collider>()->bounds();
        traps.push_back({b.min.z, b.max.z});
      }
    User::instance->RunGame();
    Run run;
    // At 0.02 s a frame this allows 100 seconds, after which a stuck hand ends the run instead of
    // hanging the test.
    for (int frame = 0; frame < 5000; ++frame) {
      const float z = hand.transform().position().z;
      bool near = false;
      // A trap from 20 to 21 keeps the hand lifted from just past z 18 until just before 22.5.
      for (const auto& [lo, hi] : traps) near = near || (z + 2.0f > lo && z - 1.5f < hi);
      // The state is set anew before each frame, so it does not depend on what the last frame left
      // behind.
      hand.SetMovementState(lift && near ? MovementState::idle : MovementState::running);
      runtime().AdvanceFrames(1, kStep);
      run.seconds += static_cast<float>(kStep);
      // The player reference is tested first, so the hand is not asked anything once that
      // reference is empty.
      if (!HC::Core::Player::user || hand.isDead()) {
        run.dead = true;
        break;
      }
      run.maxSpeedProgress = std::max(run.maxSpeedProgress, hand.speedLevelProgress());
      run.maxDrift = std::max(run.maxDrift, std::abs(hand.transform().position().x));
      if (hand.finishReached) {
        run.finished = true;
        break;
      }
    }
    // The toys are counted after the run, when isDone tells which of them the hand has hit. Bad
    // ones are left out, as the hand is meant to miss those.
    for (const InteractiveBuilder* toy :
         stage->gameObject().GetComponentsInChildren<InteractiveBuilder>())
      if (toy->interativeType == tiptoe::InteractiveType::Good) {
        ++run.toys;
        run.toysHit += toy->isDone();
      }
    return run;
  }
};

// Four shards of the stage list, so the runs spread over test processes.
class StageRunShard : public StageRunTest, public testing::WithParamInterface<int> {};

TEST_P(StageRunShard, AHandThatLiftsForEveryCutAndFireTrapReachesTheFinishAlive) {
  for (const StageEntry& s : stages) {
    // With twenty stages shard 1 plays 1, 5, 9, 13 and 17.
    if (s.id % 4 != GetParam()) continue;
    SCOPED_TRACE(s.resource);
    PlayerHand* hand = Load(s.id);
    ASSERT_NE(hand, nullptr);
    // Makes sure that the scene opened the stage asked for; otherwise a run of another stage could
    // pass in its place.
    ASSERT_EQ(StageManager::instance->currentStage()->gameObject().name(), s.name);
    const Run run = Play(*hand, true);
    EXPECT_FALSE(run.dead);
    EXPECT_TRUE(run.finished) << "after " << run.seconds << " s at z "
                              << hand->transform().position().z;
    // Caps, cream and blocks knocked onto the track do not push the hand off its line.
    EXPECT_LT(run.maxDrift, 0.5f);
    EXPECT_TRUE(User::instance->gameWinned());
    // The toys stand in the hand's way: most are squashed, and they fill the speed bar.
    EXPECT_GE(run.toysHit * 3, run.toys * 2) << run.toysHit << " of " << run.toys;
    EXPECT_GT(run.maxSpeedProgress, 0.3f);
  }
}

// The values have to be all remainders of the division by 4 in the test. If one is missing, its
// stages are never run and nothing fails.
INSTANTIATE_TEST_SUITE_P(Shards, StageRunShard, testing::Values(0, 1, 2, 3));

TEST_F(StageRunTest, AHandThatNeverLiftsDiesAtTheFirstCutTrapAndBleedsOnItsBlade) {
  // One stage whose first cut trap is a knife and one whose first is a saw.
  using TrapType = tiptoe::CutTrap::CutTrapType;
  std::map<TrapType, const StageEntry*> picks;
  for (const StageEntry& s : stages) {
    for (const engine::GameObject* o : TrackObjects(*s.tpl)) {
      if (const auto* c = o->GetComponent<tiptoe::CutTrap>()) {
        // emplace keeps the first entry for a type, so the earliest stage that fits is played. The
        // pointers stay valid because the list no longer changes.
        picks.emplace(c->trapType, &s);
        // Only the first cut trap of a stage counts, as it is the one that should stop the hand.
        // This relies on the children of "Track" standing in the order of the walk.
        break;
      }
    }
  }
  ASSERT_EQ(picks.size(), 2u);
  for (const auto& [type, s] : picks) {
    SCOPED_TRACE(s->resource);
    PlayerHand* hand = Load(s->id);
    ASSERT_NE(hand, nullptr);
    // Never lifting means that the hand runs on through everything, traps included.
    const Run run = Play(*hand, false);
    EXPECT_TRUE(run.dead);
    EXPECT_FALSE(run.finished);
    // The trap that killed it carries its blood where the camera sees it.
    tiptoe::CutTrap* killer = nullptr;
    for (tiptoe::CutTrap* c : StageManager::instance->currentStage()
                                  ->gameObject()
                                  .GetComponentsInChildren<tiptoe::CutTrap>())
      if (c->isDone()) killer = c;
    ASSERT_NE(killer, nullptr);
    EXPECT_EQ(killer->trapType, type);
    // The blood is painted into a texture of the renderer's own material, so the test reads that
    // and not the shared one.
    auto map = std::dynamic_pointer_cast<engine::Texture2D>(
        killer->trapRenderer->materials()[0]->GetTexture("_DecalColorMap"));
    ASSERT_NE(map, nullptr);
    int painted = 0;
    const engine::Image& img = map->pixels();
    // Every fourth byte from index 3 on is a pixel's alpha. Values up to 32 are too faint to
    // count.
    for (size_t p = 3; p < img.rgba.size(); p += 4) painted += img.rgba[p] > 32;
    // More than one percent must be painted: for 256 by 256 pixels that is over 655.
    EXPECT_GT(painted, img.width * img.height / 100) << "of " << img.width << "x" << img.height;
  }
}

TEST_F(StageRunTest, TheTubesOfAStageWearThePresetTexturesInTheirOrderAlongTheTrack) {
  // The first stage with three tubes or more.
  const StageEntry* pick = nullptr;
  for (const StageEntry& s : stages) {
    int tubes = 0;
    // The tubes are counted in the templates, which is why the stage is chosen before Load.
    for (const auto* i : s.tpl->GetComponentsInChildren<tiptoe::Interactive>())
      tubes += i->interactiveName == "Tube";
    if (tubes >= 3) {
      pick = &s;
      break;
    }
  }
  ASSERT_NE(pick, nullptr);
  ASSERT_NE(Load(pick->id), nullptr);
  std::vector<InteractiveBuilder*> tubes;
  for (InteractiveBuilder* b : StageManager::instance->currentStage()
                                   ->gameObject()
                                   .GetComponentsInChildren<InteractiveBuilder>())
    if (b->interactiveName == "Tube") tubes.push_back(b);
  // The textures are handed out along the track, while the order of the children need not follow
  // it.
  std::sort(tubes.begin(), tubes.end(), [](auto* a, auto* b) {
    return a->transform().position().z < b->transform().position().z;
  });
  std::vector<std::shared_ptr<engine::Texture>> worn;
  for (InteractiveBuilder* t : tubes)
    worn.push_back(t->toySkinnedRenderer->materials()[0]->GetTexture("_MainTex"));
  ASSERT_GE(worn.size(), 3u);
  for (size_t i = 0; i < worn.size(); ++i) {
    ASSERT_NE(worn[i], nullptr) << i;
    EXPECT_EQ(worn[i]->width(), 128);
    // Compares pointers, not pictures: tubes 0, 3 and 6 share one texture object, and those
    // between them must have another.
    EXPECT_EQ(worn[i] == worn[0], i % 3 == 0) << i;
  }
  // The loop only shows that tubes 1 and 2 differ from tube 0. Together with this check there are
  // three different textures.
  EXPECT_NE(worn[1], worn[2]);
}

}  // namespace
