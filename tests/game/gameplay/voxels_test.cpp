// Voxel characters: how many voxels a mesh gets, which survive the trim, which part each voxel
// joins, what a hit takes off and reports, how the voxels follow a skinned mesh, the mouse
// shooter, and the batch that draws them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"
#include "support/log_capture.h"

namespace {

using engine::Vec3;
using tiptoe::VoxelBatch;
using tiptoe::VoxelCharacter;
using tiptoe::VoxelMeshGenerator;
using tiptoe::VoxelSkinnedReader;
using BodyType = VoxelCharacter::VoxelBodyType;
using Part = VoxelCharacter::VoxelBodyPart;

class Voxels : public ::testing::Test {
 protected:
  Voxels() {
    tiptoe::RegisterGameplayComponents();
    engine::Input::Reset();
  }
  ~Voxels() override { engine::Input::Reset(); }

  // An inactive unit cube with a renderer and a box collider, as the voxel scene's.
  engine::GameObject& Template() {
    if (!template_) {
      engine::GameObjectDef def;
      def.name = "VoxelTemplate";
      def.active = false;
      engine::GameObject& go = engine::GameObject::Create(def);
      go.AddComponent<engine::MeshFilter>().primitive = engine::PrimitiveType::Box;
      go.AddComponent<engine::MeshRenderer>().SetEnabled(false);
      go.AddComponent<engine::BoxCollider>().SetEnabled(false);
      template_ = &go;
    }
    return *template_;
  }

  // A generator on a plain mesh of `vertices` (triangles in order, if any).
  VoxelMeshGenerator& PlainGenerator(std::vector<Vec3> vertices, std::vector<uint32_t> tris = {},
                                     float size = 0.1f) {
    engine::GameObject& go = engine::GameObject::Create("Plain");
    auto mesh = std::make_shared<engine::Mesh>("Input");
    mesh->SetVertices(std::move(vertices));
    mesh->SetTriangles(std::move(tris));
    mesh->RecalculateNormals();
    mesh->RecalculateBounds();
    go.AddComponent<engine::MeshFilter>().sharedMesh = mesh;
    auto& gen = go.AddComponent<VoxelMeshGenerator>();
    gen.meshType = VoxelMeshGenerator::MeshType::meshRenderer;
    gen.inputMesh = go.GetComponent<engine::MeshFilter>();
    gen.voxelTemplate = &Template();
    gen.voxelSize = size;
    return gen;
  }

  // A skinned object: bones "A" (at the origin) and "B" (child of A, at x = 2), a vertex per
  // entry of `weights` at x = its index, skinned as given; the rest pose is the bind pose.
  struct Skinned {
    engine::GameObject* root = nullptr;
    engine::SkinnedMeshRenderer* skin = nullptr;
    engine::Transform* a = nullptr;
    engine::Transform* b = nullptr;
    VoxelMeshGenerator* gen = nullptr;
  };
  Skinned MakeSkinned(const std::vector<engine::BoneWeight>& weights,
                      std::vector<Vec3> vertices = {}) {
    Skinned s;
    s.root = &engine::GameObject::Create("Skinned");
    s.a = &engine::GameObject::Create("A", &s.root->transform()).transform();
    s.b = &engine::GameObject::Create("B", s.a).transform();
    s.b->SetLocalPosition({2, 0, 0});
    auto mesh = std::make_shared<engine::Mesh>("Skin");
    if (vertices.empty())
      for (size_t i = 0; i < weights.size(); ++i) vertices.push_back({float(i), 0, 0});
    mesh->SetVertices(std::move(vertices));
    mesh->SetBoneWeights(weights);
    s.skin = &s.root->AddComponent<engine::SkinnedMeshRenderer>();
    s.skin->sharedMesh = mesh;
    s.skin->bones = {s.a, s.b};
    s.skin->rootBone = s.a;
    s.skin->BindToCurrentPose();
    s.gen = &s.root->AddComponent<VoxelMeshGenerator>();
    s.gen->meshType = VoxelMeshGenerator::MeshType::Skinned;
    s.gen->inputSkinnedMesh = s.skin;
    s.gen->voxelTemplate = &Template();
    return s;
  }
  static engine::BoneWeight On(int bone) {
    engine::BoneWeight w;
    w.bone = {bone, 0, 0, 0};
    w.weight = {1, 0, 0, 0};
    return w;
  }

  // Runs frames of exactly 1/16 s: sums of it stay exact, so sample periods end where expected.
  void Frames(int n) { runtime.AdvanceFrames(n, kStep); }
  static constexpr double kStep = 1.0 / 16.0;

  engine::Runtime runtime;
  testsupport::LogCapture logs;

 private:
  engine::GameObject* template_ = nullptr;
};

// [SECTION] Generation
TEST_F(Voxels, VertexGenerationMakesOneVoxelPerDistinctWorldPosition) {
  struct Case {
    const char* what;
    std::shared_ptr<engine::Mesh> mesh;
    size_t voxels;
  };
  auto same = std::make_shared<engine::Mesh>();
  same->SetVertices({Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3)});
  // Close is not the same: only exact equality merges.
  auto close = std::make_shared<engine::Mesh>();
  close->SetVertices({Vec3(0.0f), Vec3(0, 0, 1e-6f), Vec3(0.0f)});
  const Case cases[] = {
      {"a box: 24 vertices, split normals at 8 corners", engine::primitives::Box(), 8},
      {"a quad: 4 distinct corners", engine::primitives::Quad(), 4},
      {"every vertex at one point", same, 1},
      {"a millionth apart", close, 2},
      {"no vertices", std::make_shared<engine::Mesh>(), 0},
  };
  for (const Case& c : cases) {
    VoxelMeshGenerator& gen = PlainGenerator(c.mesh->vertices());
    gen.GenerateVertexVoxels();
    EXPECT_EQ(gen.voxels.size(), c.voxels) << c.what;
    EXPECT_EQ(gen.vertsIndex.size(), c.voxels) << c.what;
    EXPECT_EQ(gen.voxelsPositions.size(), c.voxels) << c.what;
    EXPECT_TRUE(logs.Has("GAMEPLAY: voxels count: " + std::to_string(c.voxels))) << c.what;
  }
}

TEST_F(Voxels, VertexVoxelsSitOnTheWorldVerticesUnturnedUnderTheInputAndRememberTheirVertex) {
  const std::vector<Vec3> verts = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0)};
  VoxelMeshGenerator& gen = PlainGenerator(verts, {}, 0.2f);
  engine::Transform& t = gen.transform();
  t.SetPosition({10, 0, 0});
  t.SetEulerAngles({0, 90, 0});
  t.SetLocalScale(Vec3(2.0f));
  gen.GenerateVertexVoxels();
  ASSERT_EQ(gen.voxels.size(), 3u);
  EXPECT_EQ(gen.vertsIndex, (std::vector<int>{0, 1, 3}));  // the repeat at 2 was skipped
  for (size_t i = 0; i < gen.voxels.size(); ++i) {
    const engine::GameObject* go = gen.voxels[i].voxelObject.Get();
    ASSERT_NE(go, nullptr);
    EXPECT_TRUE(go->activeInHierarchy()) << "the template is inactive, its copies are not";
    EXPECT_EQ(go->transform().parent(), &t);
    const Vec3 world = t.TransformPoint(verts[static_cast<size_t>(gen.vertsIndex[i])]);
    EXPECT_NEAR(glm::distance(go->transform().position(), world), 0, 1e-4f) << i;
    EXPECT_NEAR(glm::distance(go->transform().localPosition(),
                              verts[static_cast<size_t>(gen.vertsIndex[i])]), 0, 1e-4f)
        << "the reader moves voxels in the input's space: " << i;
    EXPECT_NEAR(glm::distance(go->transform().lossyScale(), Vec3(0.2f)), 0, 1e-4f) << i;
    EXPECT_NEAR(engine::math::Angle(go->transform().rotation(), engine::math::Identity()), 0,
                0.01f) << i;
    const engine::Bounds& b = gen.voxels[i].voxelBounds;
    EXPECT_NEAR(glm::distance(b.center, world), 0, 1e-4f) << i;
    EXPECT_NEAR(glm::distance(b.extents, Vec3(0.1f)), 0, 1e-4f) << i;
  }
}

TEST_F(Voxels, RegeneratingReplacesTheVoxelsInsteadOfAddingToThem) {
  VoxelMeshGenerator& gen = PlainGenerator(engine::primitives::Box()->vertices());
  gen.GenerateVertexVoxels();
  const engine::Ref<engine::GameObject> first = gen.voxels.front().voxelObject;
  gen.GenerateVertexVoxels();
  EXPECT_EQ(gen.voxels.size(), 8u);
  EXPECT_EQ(gen.transform().childCount(), 8);
  EXPECT_FALSE(first) << "the old cubes are destroyed at once";
  gen.ClearVoxels();
  EXPECT_TRUE(gen.voxels.empty());
  EXPECT_TRUE(gen.voxelsPositions.empty());
  EXPECT_EQ(gen.transform().childCount(), 0);
}

TEST_F(Voxels, SkinnedVertexGenerationUsesThePoseOfNowNotTheRestPose) {
  // At rest the two vertices are 2 apart; bone B folded back onto A puts them on one spot.
  Skinned s = MakeSkinned({On(0), On(1)}, {Vec3(0, 0, 0), Vec3(2, 0, 0)});
  s.b->SetLocalPosition({0, 0, 0});
  s.gen->GenerateVertexVoxels();
  EXPECT_EQ(s.gen->voxels.size(), 1u);
  s.b->SetLocalPosition({2, 1, 0});
  s.gen->GenerateVertexVoxels();
  ASSERT_EQ(s.gen->voxels.size(), 2u);
  EXPECT_NEAR(glm::distance(s.gen->voxels[1].voxelObject->transform().position(), Vec3(2, 1, 0)),
              0, 1e-4f);
}

TEST_F(Voxels, GridGenerationFillsTheBoundsEndsIncludedXOutermost) {
  struct Case {
    int x, y, z;
    size_t voxels;
  };
  const Case cases[] = {{2, 2, 2, 27}, {1, 1, 1, 8}, {1, 2, 3, 24}, {4, 1, 1, 20}};
  for (const Case& c : cases) {
    // Bounds (0, 0, 0)..(2, 4, 6), the input moved and scaled but the offsets not turned.
    VoxelMeshGenerator& gen = PlainGenerator({Vec3(0, 0, 0), Vec3(2, 4, 6), Vec3(0, 4, 0)},
                                             {0, 1, 2});
    gen.transform().SetPosition({1, 1, 1});
    gen.transform().SetLocalScale({2, 1, 1});
    gen.densityX = c.x;
    gen.densityY = c.y;
    gen.densityZ = c.z;
    gen.GenerateVoxelsGrid();
    ASSERT_EQ(gen.voxels.size(), c.voxels) << c.x << c.y << c.z;
    EXPECT_EQ(gen.triangles.size(), 1u);
    const Vec3 first = gen.voxels.front().voxelObject->transform().position();
    const Vec3 last = gen.voxels.back().voxelObject->transform().position();
    EXPECT_NEAR(glm::distance(first, Vec3(1, 1, 1)), 0, 1e-4f);
    EXPECT_NEAR(glm::distance(last, Vec3(1 + 4, 1 + 4, 1 + 6)), 0, 1e-4f);
    // z is innermost: the second voxel is one z step on.
    const Vec3 second = gen.voxels[1].voxelObject->transform().position();
    EXPECT_NEAR(glm::distance(second, Vec3(1, 1, 1 + 6.0f / float(c.z))), 0, 1e-4f);
  }
}

TEST_F(Voxels, GridGenerationRefusesDensitiesBelowOneAndKeepsWhatItHad) {
  VoxelMeshGenerator& gen = PlainGenerator({Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(0, 1, 0)}, {0, 1, 2});
  gen.densityX = gen.densityY = gen.densityZ = 1;
  gen.GenerateVoxelsGrid();
  ASSERT_EQ(gen.voxels.size(), 8u);
  for (const std::array<int, 3>& d : {std::array<int, 3>{0, 1, 1}, {1, 0, 1}, {1, 1, -3}}) {
    gen.densityX = d[0];
    gen.densityY = d[1];
    gen.densityZ = d[2];
    gen.GenerateVoxelsGrid();
    EXPECT_EQ(gen.voxels.size(), 8u) << d[0] << d[1] << d[2];
  }
  EXPECT_EQ(logs.Count("the grid needs densities of at least 1"), 3);
}

TEST_F(Voxels, TheTrimKeepsVoxelsWhoseBoxOverlapsOrTouchesATrianglesBox) {
  // A grid over (0, 0, 0)..(2, 2, 2) with voxels 0.5 wide at 0, 1 and 2 along each axis: their
  // boxes reach 0.25 either side. Three small triangles: one in the (0, 0, 0) corner, one in the
  // (2, 2, 2) corner, and one along x from 0.5 to 0.75 that only touches the (1, 0, 0) box.
  VoxelMeshGenerator& gen = PlainGenerator(
      {Vec3(0, 0, 0), Vec3(0.1f, 0, 0), Vec3(0, 0.1f, 0), Vec3(2, 2, 2), Vec3(1.9f, 2, 2),
       Vec3(2, 1.9f, 2), Vec3(0.5f, 0, 0), Vec3(0.75f, 0, 0), Vec3(0.6f, 0.01f, 0)},
      {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0.5f);
  gen.densityX = gen.densityY = gen.densityZ = 2;
  gen.GenerateVoxelsGrid();
  ASSERT_EQ(gen.voxels.size(), 27u);
  std::vector<engine::Ref<engine::GameObject>> before;
  for (const auto& v : gen.voxels) before.push_back(v.voxelObject);
  gen.CalculateVoxelsGridIntersections();
  std::vector<Vec3> kept;
  for (const auto& v : gen.voxels) {
    EXPECT_TRUE(v.marked);
    ASSERT_TRUE(v.voxelObject);
    kept.push_back(v.voxelObject->transform().position());
  }
  EXPECT_EQ(kept, (std::vector<Vec3>{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 2, 2)}));
  int alive = 0;
  for (const auto& r : before) alive += static_cast<bool>(r);
  EXPECT_EQ(alive, 3) << "the trimmed cubes are destroyed at once, not at the frame's end";
}

TEST_F(Voxels, WithoutAnInputOrATemplateNothingIsGeneratedAndItSaysWhy) {
  VoxelMeshGenerator& none = engine::GameObject::Create("None").AddComponent<VoxelMeshGenerator>();
  none.voxelTemplate = &Template();
  none.GenerateVertexVoxels();
  none.GenerateVoxelsGrid();
  EXPECT_TRUE(none.voxels.empty());
  EXPECT_EQ(logs.Count("no skinned mesh to fill"), 2);
  VoxelMeshGenerator& bare = PlainGenerator({Vec3(0.0f)});
  bare.voxelTemplate = nullptr;
  bare.GenerateVertexVoxels();
  EXPECT_TRUE(bare.voxels.empty());
  EXPECT_TRUE(logs.Contains("no voxel template"));
}

// [SECTION] Body parts
TEST_F(Voxels, EachVoxelJoinsThePartsListingTheBoneThatWeighsMostOnItsVertex) {
  auto w = [](int b0, float w0, int b1, float w1) {
    engine::BoneWeight bw;
    bw.bone = {b0, b1, 0, 0};
    bw.weight = {w0, w1, 0, 0};
    return bw;
  };
  // Vertex: 0 all A, 1 all B, 2 a tie (the first weight wins), 3 mostly B from its second slot.
  Skinned s = MakeSkinned({On(0), On(1), w(1, 0.5f, 0, 0.5f), w(0, 0.3f, 1, 0.7f)});
  s.gen->GenerateVertexVoxels();
  ASSERT_EQ(s.gen->voxels.size(), 4u);
  VoxelCharacter& c = s.root->AddComponent<VoxelCharacter>();
  // A part may list a bone twice (it keeps each voxel once), and match by name: a bone of
  // another skeleton named "A" counts as A.
  engine::Transform& otherA = engine::GameObject::Create("A").transform();
  c.voxelBodyParts = {Part{BodyType::LeftLeg, false, 0, {s.a}, {}},
                      Part{BodyType::RightLeg, false, 0, {s.b, s.b}, {}},
                      Part{BodyType::body, false, 0, {&otherA, s.b}, {}},
                      Part{BodyType::Head, false, 0, {}, {7, 8}}};
  c.AssignVoxelsToBodyParts();
  EXPECT_EQ(c.voxelBodyParts[0].voxelsIds, (std::vector<int>{0}));
  EXPECT_EQ(c.voxelBodyParts[1].voxelsIds, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c.voxelBodyParts[2].voxelsIds, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(c.voxelBodyParts[3].voxelsIds, (std::vector<int>{7, 8})) << "no bones: left alone";
  EXPECT_EQ(c.voxelBodyParts[0].voxelsCount, 1);
  EXPECT_EQ(c.voxelBodyParts[1].voxelsCount, 3);
  EXPECT_EQ(c.voxelBodyParts[2].voxelsCount, 4);
  EXPECT_TRUE(logs.Has("GAMEPLAY: Нету назначенных костей в части тела типа Head")) << logs.All();
  EXPECT_EQ(c.voxelMeshGenerator.Get(), s.gen);
}

TEST_F(Voxels, AListedBoneThreeTimesStillLeavesOneRepeatOfEachVoxel) {
  // One occurrence of each repeated id goes: listed three times, a voxel stays twice.
  Skinned s = MakeSkinned({On(0), On(0)});
  s.gen->GenerateVertexVoxels();
  VoxelCharacter& c = s.root->AddComponent<VoxelCharacter>();
  c.voxelBodyParts = {Part{BodyType::body, false, 0, {s.a, s.a, s.a}, {}}};
  c.AssignVoxelsToBodyParts();
  EXPECT_EQ(c.voxelBodyParts[0].voxelsIds, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(c.voxelBodyParts[0].voxelsCount, 4);
}

// [SECTION] Hits
class VoxelHits : public Voxels {
 protected:
  // Voxels at x = 0, 0.1, 0.2 ... 0.9 (ids 0..9): part LeftLeg 0..4 and RightLeg 5..9, and id 4
  // in both.
  void SetUp() override {
    std::vector<Vec3> row;
    for (int i = 0; i < 10; ++i) row.push_back({0.1f * float(i), 0, 0});
    gen = &PlainGenerator(row);
    gen->GenerateVertexVoxels();
    ASSERT_EQ(gen->voxels.size(), 10u);
    destroyed.clear();
    hitPoints.clear();
    parts.clear();
    character = &gen->gameObject().AddComponent<VoxelCharacter>();
    character->voxelBodyParts = {Part{BodyType::LeftLeg, false, 0, {}, {0, 1, 2, 3, 4}},
                                 Part{BodyType::RightLeg, false, 0, {}, {4, 5, 6, 7, 8, 9}}};
    character->Awake();
    character->onVoxelDestroyed += [this](const VoxelMeshGenerator::Voxel& v, Vec3 at) {
      ASSERT_TRUE(v.voxelObject) << "the subscriber still gets the cube";
      destroyed.push_back(v.voxelObject->transform().position().x);
      hitPoints.push_back(at);
    };
    character->onVoxelBodyPartDestroyed += [this](BodyType t) { parts.push_back(t); };
  }
  VoxelMeshGenerator* gen = nullptr;
  VoxelCharacter* character = nullptr;
  std::vector<float> destroyed;
  std::vector<Vec3> hitPoints;
  std::vector<BodyType> parts;
};

TEST_F(VoxelHits, AHitTakesOffTheVoxelsStrictlyWithinItsRadius) {
  struct Case {
    float x, radius;
    std::vector<int> gone;
  };
  // Distances of 0.1 steps are not exact in floats; radii sit between them, or on a voxel.
  const Case cases[] = {
      {0.0f, 0.15f, {0, 1}},
      {0.0f, 0.05f, {0}},
      {-1.0f, 0.45f, {}},
      {0.2f, 0.0f, {}},          // no radius, no hit
      {0.2f, -1.0f, {}},         // nonsense radius
      {0.0f, 0.4f, {0, 1, 2, 3}},  // 0.4 away is not closer than 0.4
  };
  for (const Case& c : cases) {
    SetUp();
    character->HitVoxels({c.x, 0, 0}, c.radius);
    std::vector<int> gone;
    for (size_t i = 0; i < gen->voxels.size(); ++i) {
      const auto& v = gen->voxels[i];
      EXPECT_EQ(v.disabled, !v.voxelObject) << i;
      if (v.disabled) gone.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(gone, c.gone) << "hit at " << c.x << " radius " << c.radius;
    EXPECT_EQ(destroyed.size(), c.gone.size());
    EXPECT_EQ(character->voxelBodyParts[0].voxelsCount, 5 - static_cast<int>(c.gone.size()));
  }
}

TEST_F(VoxelHits, APartIsReportedOnceWhenItsLastVoxelGoesAndNeverAgain) {
  character->HitVoxels({0.1f, 0, 0}, 0.15f);  // 0, 1, 2
  EXPECT_TRUE(parts.empty());
  character->HitVoxels({0.3f, 0, 0}, 0.15f);  // 3 and the shared 4, counted in LeftLeg
  EXPECT_EQ(parts, (std::vector<BodyType>{BodyType::LeftLeg}));
  EXPECT_TRUE(character->voxelBodyParts[0].isDestroyed);
  EXPECT_EQ(character->voxelBodyParts[0].voxelsCount, 0);
  EXPECT_EQ(character->voxelBodyParts[1].voxelsCount, 6) << "id 4 counted off only once";
  character->HitVoxels({0.3f, 0, 0}, 0.45f);  // LeftLeg's place again, and 5, 6, 7
  character->HitVoxels({0.0f, 0, 0}, 0.45f);
  EXPECT_EQ(parts, (std::vector<BodyType>{BodyType::LeftLeg}));
  for (const Vec3& at : hitPoints) EXPECT_EQ(at.y, 0);
  EXPECT_EQ(destroyed.size(), 8u);
}

TEST_F(VoxelHits, APartThatSharedAVoxelWithAnEarlierPartIsNeverDestroyed) {
  // The shared voxel was counted off in LeftLeg, so RightLeg keeps one on its count.
  character->HitVoxels({0.5f, 0, 0}, 10);
  EXPECT_EQ(character->AttachedVoxels(), 0);
  EXPECT_EQ(parts, (std::vector<BodyType>{BodyType::LeftLeg}));
  EXPECT_EQ(character->voxelBodyParts[1].voxelsCount, 1);
  EXPECT_EQ(character->PartsLeft(), 1);
}

TEST_F(VoxelHits, AVoxelDestroyedByTheSubscriberIsNotHitAgain) {
  character->onVoxelDestroyed += [](const VoxelMeshGenerator::Voxel& v, Vec3) {
    engine::DestroyImmediate(v.voxelObject.Get());
  };
  character->HitVoxels({0.0f, 0, 0}, 0.05f);
  character->HitVoxels({0.0f, 0, 0}, 0.05f);
  EXPECT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(character->voxelBodyParts[0].voxelsCount, 4);
}

// [SECTION] Following the skinned mesh
class VoxelReader : public Voxels {
 protected:
  void SetUp() override {
    s = MakeSkinned({On(1), On(1)}, {Vec3(2, 0, 0), Vec3(3, 0, 0)});
    s.gen->GenerateVertexVoxels();
    ASSERT_EQ(s.gen->voxels.size(), 2u);
    reader = &s.root->AddComponent<VoxelSkinnedReader>();
    reader->refreshRate = 0.25f;  // four frames of 1/16 s
  }
  Vec3 Voxel(size_t i) const { return s.gen->voxels[i].voxelObject->transform().localPosition(); }
  Skinned s;
  VoxelSkinnedReader* reader = nullptr;
};

TEST_F(VoxelReader, VoxelsTrailThePoseByOnePeriodAndEaseTowardsIt) {
  Frames(1);  // starts, samples the rest pose
  EXPECT_EQ(reader->samples(), 1);
  s.b->SetLocalPosition({2, 1, 0});  // the bone moves up by one
  const tween::Curve& ease = reader->InterpolationEase;
  // Frame by frame after the move: the voxel's height. Until the next sample it stays; from
  // there it follows the curve over the next period and arrives.
  const float expected[] = {0, 0, 0, 0, ease.Evaluate(0.25f), ease.Evaluate(0.5f),
                            ease.Evaluate(0.75f), 1, 1};
  for (size_t f = 0; f < std::size(expected); ++f) {
    Frames(1);
    EXPECT_NEAR(Voxel(0).y, expected[f], 1e-4f) << "frame " << f + 1;
    EXPECT_NEAR(Voxel(1).y, expected[f], 1e-4f) << "frame " << f + 1;
    EXPECT_NEAR(Voxel(1).x, 3, 1e-4f);
  }
  EXPECT_LT(ease.Evaluate(0.25f), 0.2f) << "the default ease starts slowly";
  EXPECT_EQ(reader->samples(), 3);
  Frames(4);
  EXPECT_EQ(reader->samples(), 4) << "one sample every four frames of 1/16 s";
}

TEST_F(VoxelReader, TheEaseCurveShapesTheWayAndIsClampedToTheTarget) {
  // Overshooting past the target and below the start is clamped: the voxel stays between them.
  reader->InterpolationEase = tween::Curve({{0, -1, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.75f, 2, 0, 0}});
  Frames(1);
  s.b->SetLocalPosition({2, 1, 0});
  Frames(5);  // the sample after the move; the period's first quarter: below 0, clamped
  EXPECT_NEAR(Voxel(0).y, 0, 1e-4f);
  Frames(1);
  EXPECT_NEAR(Voxel(0).y, 0.5f, 1e-4f);
  Frames(1);
  EXPECT_NEAR(Voxel(0).y, 1, 1e-4f);
}

TEST_F(VoxelReader, SamplingRunsOnRealTimeSoAPausedGameStillFollows) {
  engine::Time::SetTimeScale(0);
  Frames(1);
  s.b->SetLocalPosition({2, 1, 0});
  Frames(8);
  EXPECT_NEAR(Voxel(0).y, 1, 1e-4f);
  EXPECT_EQ(reader->samples(), 2);
  engine::Time::SetTimeScale(1);
}

TEST_F(VoxelReader, AKnockedOffVoxelIsLeftToItsOwnDevices) {
  Frames(1);
  engine::GameObject* cube = s.gen->voxels[0].voxelObject.Get();
  s.gen->voxels[0].voxelObject = nullptr;
  cube->transform().SetParent(nullptr, true);
  cube->transform().SetPosition({5, 5, 5});
  s.b->SetLocalPosition({2, 1, 0});
  Frames(8);
  EXPECT_EQ(cube->transform().position(), Vec3(5, 5, 5));
  EXPECT_NEAR(Voxel(1).y, 1, 1e-4f);
}

TEST_F(Voxels, BeforeTheFirstSampleOrWithoutASkinTheVoxelsStayWhereTheyAre) {
  VoxelMeshGenerator& gen = PlainGenerator({Vec3(1, 2, 3)});
  gen.GenerateVertexVoxels();
  VoxelSkinnedReader& reader = gen.gameObject().AddComponent<VoxelSkinnedReader>();
  reader.voxelsPreviousPosition = {Vec3(9.0f)};
  reader.voxelsInterpolationPosition = {Vec3(9.0f)};
  EXPECT_EQ(reader.syncTime, -1);
  reader.Interpolation();
  EXPECT_EQ(gen.voxels[0].voxelObject->transform().localPosition(), Vec3(1, 2, 3));
  Frames(10);  // starts: a plain mesh is nothing to follow
  EXPECT_EQ(reader.syncTime, -1);
  EXPECT_EQ(reader.samples(), 0);
  EXPECT_EQ(gen.voxels[0].voxelObject->transform().localPosition(), Vec3(1, 2, 3));
  EXPECT_TRUE(logs.Contains("has no skinned mesh to follow"));
}

// [SECTION] Shooting
class VoxelShots : public Voxels {
 protected:
  void SetUp() override {
    engine::GameObject& camObject = engine::GameObject::Create("Camera");
    camObject.SetTag("MainCamera");
    camera = &camObject.AddComponent<engine::Camera>();
    camObject.transform().SetPosition({0, 0, -10});
    // A target on "Player" with a collider on a child, the character on the parent; its
    // voxels at the front face of the collider, in a row along x.
    std::vector<Vec3> row;
    for (int i = 0; i < 10; ++i) row.push_back({0.1f * float(i) - 0.45f, 0, -0.5f});
    gen = &PlainGenerator(row);
    engine::GameObject& body = engine::GameObject::Create("Body", &gen->transform());
    body.SetLayer(engine::Layers::NameToLayer("Player"));
    body.AddComponent<engine::BoxCollider>();
    gen->GenerateVertexVoxels();
    character = &gen->gameObject().AddComponent<VoxelCharacter>();
    character->voxelBodyParts = {Part{BodyType::body, false, 0, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    character->Awake();
    shot = &engine::GameObject::Create("Shooter").AddComponent<tiptoe::TestShot>();
    Frames(1);
  }
  engine::Vec2 Center() const {
    return {static_cast<float>(camera->pixelWidth()) / 2, static_cast<float>(camera->pixelHeight()) / 2};
  }
  // One frame with the primary pointer pressed at `px` (query space).
  void Click(engine::Vec2 px) {
    engine::Input::BeginFrame();
    engine::Input::FeedPointerDown({px.x, static_cast<float>(engine::Input::ScreenHeight()) - px.y});
    Frames(1);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerUp({px.x, static_cast<float>(engine::Input::ScreenHeight()) - px.y});
    Frames(1);
  }
  engine::Camera* camera = nullptr;
  VoxelMeshGenerator* gen = nullptr;
  VoxelCharacter* character = nullptr;
  tiptoe::TestShot* shot = nullptr;
};

TEST_F(VoxelShots, AClickOnTheCharacterKnocksOffTheVoxelsAroundWhereTheRayHit) {
  EXPECT_EQ(shot->voxelCharacter.Get(), character) << "found in the scene at start";
  EXPECT_EQ(shot->camera.Get(), camera);
  std::vector<engine::Ref<engine::GameObject>> cubes;
  for (const auto& v : gen->voxels) cubes.push_back(v.voxelObject);
  Click(Center());
  EXPECT_EQ(shot->hits(), 1);
  // The ray met the box's front face at (0, 0, -0.5); 0.45 takes the middle eight.
  EXPECT_EQ(character->AttachedVoxels(), 2);
  EXPECT_TRUE(gen->voxels.front().voxelObject);
  EXPECT_TRUE(gen->voxels.back().voxelObject);
  for (size_t i = 1; i + 1 < cubes.size(); ++i) {
    engine::GameObject* cube = cubes[i].Get();
    ASSERT_NE(cube, nullptr) << "a knocked-off cube flies for a while: " << i;
    EXPECT_EQ(cube->transform().parent(), nullptr) << i;
    EXPECT_TRUE(cube->GetComponent<engine::BoxCollider>()->enabled()) << i;
    ASSERT_NE(cube->GetComponent<engine::Rigidbody>(), nullptr) << i;
  }
  // Pushed away from the hit point, out of the way of the front face.
  Frames(6);
  EXPECT_LT(cubes[1]->transform().position().x, -0.36f);
  EXPECT_GT(cubes[8]->transform().position().x, 0.36f);
  // Then gone, so that shooting for a while leaves no pile of bodies behind.
  runtime.AdvanceSeconds(shot->debrisSeconds + 0.1, kStep);
  EXPECT_FALSE(cubes[1]);
  EXPECT_TRUE(cubes[0]);
}

TEST_F(VoxelShots, AMissAClickOnAButtonAndAColliderOutsideTheCharacterHitNothing) {
  engine::GameObject& wall = engine::GameObject::Create("Wall");
  wall.SetLayer(engine::Layers::NameToLayer("Player"));
  wall.transform().SetPosition({3, 0, 0});
  wall.AddComponent<engine::BoxCollider>();
  engine::GameObject& other = engine::GameObject::Create("OtherLayer");
  other.transform().SetPosition({0, 0, -2});  // in front of the character, on another layer
  other.AddComponent<engine::BoxCollider>().SetSize({0.2f, 0.2f, 0.2f});
  Frames(1);
  shot->ignoreRects = {{0, 0, 60, 60}};
  const engine::Vec2 wallAt(camera->WorldToScreenPoint({3, 0, -0.5f}));
  Click({270, 900});               // sky
  Click(wallAt);                   // a "Player" collider of no character
  Click({30, 30});                 // the button
  EXPECT_EQ(character->AttachedVoxels(), 10);
  EXPECT_EQ(shot->shots(), 2) << "the button's press is not a shot";
  Click(Center());                 // through the other layer's box
  EXPECT_EQ(character->AttachedVoxels(), 2);
}

TEST_F(VoxelShots, ThePartDestroyedByAShotIsLogged) {
  character->voxelBodyParts = {Part{BodyType::RightHand, false, 0, {}, {3, 4, 5}}};
  character->Awake();
  Click(Center());
  EXPECT_EQ(logs.Count("GAMEPLAY: voxel body part destroyed: RightHand"), 1) << logs.All();
  Click(Center());
  EXPECT_EQ(logs.Count("voxel body part destroyed"), 1);
}

// [SECTION] Drawing
class VoxelDrawing : public Voxels {
 protected:
  VoxelBatch& MakeBatch(VoxelMeshGenerator& gen) {
    VoxelBatch& batch = engine::GameObject::Create("Batch").AddComponent<VoxelBatch>();
    batch.generator = &gen;
    return batch;
  }
  engine::Camera& MakeCamera(const Vec3& at) {
    engine::GameObject& go = engine::GameObject::Create("Camera");
    go.SetTag("MainCamera");
    go.transform().SetPosition(at);
    go.transform().LookAt({0, 0, 0});
    return go.AddComponent<engine::Camera>();
  }
  // Every triangle clockwise seen from the side its normal faces (the renderer culls the rest).
  static void ExpectFacingOut(const engine::Mesh& m) {
    const auto& t = m.GetTriangles(0);
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
      const Vec3 a = m.vertices()[t[i]], b = m.vertices()[t[i + 1]], c = m.vertices()[t[i + 2]];
      EXPECT_GT(glm::dot(glm::cross(b - a, c - a), m.normals()[t[i]]), 0) << "triangle " << i / 3;
    }
  }
};

TEST_F(VoxelDrawing, OnlyTheFacesTurnedTowardsTheCameraAreBuilt) {
  struct Case {
    const char* what;
    bool camera;
    Vec3 eye;
    Vec3 euler;  // the cube's turn
    Vec3 scale;
    int faces;
  };
  const Case cases[] = {
      {"no camera: every face", false, {}, {}, Vec3(1.0f), 6},
      {"straight ahead", true, {0, 0, -5}, {}, Vec3(1.0f), 1},
      {"over an edge", true, {0, 5, -5}, {}, Vec3(1.0f), 2},
      {"from a corner", true, {4, 5, -6}, {}, Vec3(1.0f), 3},
      {"a turned cube from a corner", true, {4, 5, -6}, {20, 35, 10}, Vec3(1.0f), 3},
      {"a mirrored cube", true, {4, 5, -6}, {}, {-1, 1, 1}, 3},
  };
  for (const Case& c : cases) {
    VoxelMeshGenerator& gen = PlainGenerator({Vec3(0.0f)}, {}, 1.0f);
    gen.GenerateVertexVoxels();
    engine::Transform& cube = gen.voxels[0].voxelObject->transform();
    cube.SetEulerAngles(c.euler);
    cube.SetLocalScale(c.scale);
    engine::Camera* cam = c.camera ? &MakeCamera(c.eye) : nullptr;
    VoxelBatch& batch = MakeBatch(gen);
    Frames(1);
    const engine::Mesh& m = *batch.batchMesh();
    EXPECT_EQ(m.vertices().size(), size_t(4 * c.faces)) << c.what;
    EXPECT_EQ(m.triangleCount(), 2 * c.faces) << c.what;
    EXPECT_EQ(m.Validate(), "") << c.what;
    ExpectFacingOut(m);
    for (size_t v = 0; cam && v < m.vertices().size(); ++v)
      EXPECT_GT(glm::dot(m.normals()[v], c.eye - m.vertices()[v]), 0) << c.what;
    engine::DestroyImmediate(&batch.gameObject());
    engine::DestroyImmediate(&gen.gameObject());
    if (cam) engine::DestroyImmediate(&cam->gameObject());
  }
}

TEST_F(VoxelDrawing, TheMeshIsRebuiltOnlyWhenACubeOrTheCameraMovesAndDropsDestroyedCubes) {
  VoxelMeshGenerator& gen = PlainGenerator({Vec3(0.0f), Vec3(2, 0, 0), Vec3(4, 0, 0)}, {}, 0.5f);
  gen.GenerateVertexVoxels();
  engine::Camera& cam = MakeCamera({0, 0, -10});
  VoxelBatch& batch = MakeBatch(gen);
  Frames(1);
  EXPECT_EQ(batch.cubeCount(), 3);
  const int built = batch.rebuilds();
  Frames(3);
  EXPECT_EQ(batch.rebuilds(), built) << "nothing moved";
  gen.voxels[1].voxelObject->transform().SetLocalPosition({2, 1, 0});
  Frames(1);
  EXPECT_EQ(batch.rebuilds(), built + 1);
  const Vec3 top = batch.batchMesh()->bounds().max();
  EXPECT_NEAR(top.y, 1.25f, 1e-4f);
  cam.transform().SetPosition({1, 0, -10});
  Frames(1);
  EXPECT_EQ(batch.rebuilds(), built + 2);
  // A cube knocked off still flies in the batch; a destroyed one drops out.
  gen.voxels[0].voxelObject->transform().SetParent(nullptr, true);
  engine::DestroyImmediate(gen.voxels[2].voxelObject.Get());
  Frames(1);
  EXPECT_EQ(batch.cubeCount(), 2);
  EXPECT_LE(batch.batchMesh()->vertices().size(), 2u * 3 * 4);
}

TEST_F(VoxelDrawing, CubesTakeTheColourOfTheirBodyPart) {
  Skinned s = MakeSkinned({On(0), On(1), On(1)});
  s.gen->GenerateVertexVoxels();
  VoxelCharacter& c = s.root->AddComponent<VoxelCharacter>();
  c.voxelBodyParts = {Part{BodyType::LeftLeg, false, 0, {s.b}, {}}};
  c.AssignVoxelsToBodyParts();
  VoxelBatch& batch = MakeBatch(*s.gen);
  batch.character = &c;
  batch.shadeJitter = 0;
  batch.baseColor = {1, 1, 1, 1};
  batch.partColors.assign(7, engine::Color{0, 0, 0, 1});
  batch.partColors[static_cast<size_t>(BodyType::LeftLeg)] = {1, 0, 0, 1};
  Frames(1);
  const engine::Mesh& m = *batch.batchMesh();
  ASSERT_EQ(m.colors().size(), 3u * 6 * 4);
  EXPECT_EQ(m.colors().front(), (engine::Color{1, 1, 1, 1}));  // voxel 0: in no part
  EXPECT_EQ(m.colors()[24], (engine::Color{1, 0, 0, 1}));
  EXPECT_EQ(m.colors().back(), (engine::Color{1, 0, 0, 1}));
}

}  // namespace
