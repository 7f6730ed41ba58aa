/*
 * Checks mesh geometry on the CPU: the built-in shapes, mesh validation and versions, skinning
 * with blend shapes, and line strips. The shapes run through two shared checks from one parameter
 * table. The skinning tests pose the bones of a small arm, bake the mesh and compare vertices
 * worked out by hand. The line tests bake a strip for a camera. One winding rule runs through the
 * file: a triangle faces the side from which its corners run clockwise, and the cross product of
 * its edges points to that side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/test_support.h"
#include "render_test_support.h"

using engine::BlendShape;
using engine::BoneWeight;
using engine::Mesh;
using engine::Vec2;
using engine::Vec3;
namespace primitives = engine::primitives;

// [SECTION] Primitives
namespace {

// One row of the shape table. The extents are half sizes, and the name is used in both the test
// name and the failure text.
struct PrimitiveCase {
  const char* name;
  std::function<std::shared_ptr<Mesh>()> make;
  Vec3 extents;
  // Must be false for flat shapes, whose faces lie in a plane through the centre, and for the
  // torus, whose inner side faces it.
  bool convex;  // faces point away from the centre
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of raw bytes, so
// it has to stay in the namespace of PrimitiveCase.
void PrintTo(const PrimitiveCase& c, std::ostream* os) {
  *os << c.name;
}

// Here t is the position of a triangle's first index in the list, not the triangle's number, so
// callers step by 3. The result is not normalized: its length is twice the area, and zero for a
// collapsed triangle.
Vec3 FaceNormal(const Mesh& m, size_t t) {
  const auto& tris = m.GetTriangles(0);
  const auto& v = m.vertices();
  return glm::cross(v[tris[t + 1]] - v[tris[t]], v[tris[t + 2]] - v[tris[t]]);
}

}  // namespace

class Primitives : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(Primitives, AreValidWithUnitNormalsAndUVsInsideTheTexture) {
  const auto mesh = GetParam().make();
  EXPECT_EQ(mesh->Validate(), "");
  EXPECT_GT(mesh->triangleCount(), 0);
  // These two sizes stop the test on failure: a shape without normals or UVs would otherwise pass
  // the loops below without a single check.
  ASSERT_EQ(mesh->normals().size(), mesh->vertices().size());
  ASSERT_EQ(mesh->uv().size(), mesh->vertices().size());
  for (const Vec3& n : mesh->normals()) EXPECT_NEAR(glm::length(n), 1.0f, 1e-4f);
  for (const Vec2& uv : mesh->uv()) {
    EXPECT_GE(uv.x, -1e-5f);
    EXPECT_LE(uv.x, 1 + 1e-5f);
    EXPECT_GE(uv.y, -1e-5f);
    EXPECT_LE(uv.y, 1 + 1e-5f);
  }
  // Extents reach from the centre to a side, so Box({2, 3, 4}) must give (1, 1.5, 2). The centre
  // has to be the origin.
  const Vec3 e = mesh->bounds().extents;
  EXPECT_NEAR(e.x, GetParam().extents.x, 1e-3f);
  EXPECT_NEAR(e.y, GetParam().extents.y, 1e-3f);
  EXPECT_NEAR(e.z, GetParam().extents.z, 1e-3f);
  EXPECT_NEAR(glm::length(mesh->bounds().center), 0.0f, 1e-4f);
}

// The face direction must agree with the stored normals. If winding and normals were both flipped
// they would still agree, so convex shapes are also checked against the direction from the origin
// to the face.
TEST_P(Primitives, AreClockwiseSeenFromOutside) {
  const auto mesh = GetParam().make();
  const auto& tris = mesh->GetTriangles(0);
  const auto& v = mesh->vertices();
  const auto& n = mesh->normals();
  int faces = 0;
  for (size_t t = 0; t + 2 < tris.size(); t += 3) {
    const Vec3 f = FaceNormal(*mesh, t);
    if (glm::length(f) < 1e-9f) continue;  // the poles of a sphere
    ++faces;
    const Vec3 avg = n[tris[t]] + n[tris[t + 1]] + n[tris[t + 2]];
    ASSERT_GT(glm::dot(f, avg), 0)
        << GetParam().name << " triangle " << t / 3 << " disagrees with its normals";
    if (GetParam().convex) {
      const Vec3 centroid = (v[tris[t]] + v[tris[t + 1]] + v[tris[t + 2]]) / 3.0f;
      ASSERT_GT(glm::dot(f, centroid), 0)
          << GetParam().name << " triangle " << t / 3 << " faces inwards";
    }
  }
  // Fails if every triangle was skipped as collapsed, which would otherwise pass unnoticed.
  EXPECT_GT(faces, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllShapes, Primitives,
    ::testing::Values(
        PrimitiveCase{"Box",
                      [] {
                        return primitives::Box({2, 3, 4});
                      },
                      {1, 1.5f, 2},
                      true},
        PrimitiveCase{"RoundedBox",
                      [] {
                        return primitives::RoundedBox({1, 2, 1}, 0.2f, 3);
                      },
                      {0.5f, 1, 0.5f},
                      true},
        PrimitiveCase{"Sphere", [] { return primitives::Sphere(0.5f); }, {0.5f, 0.5f, 0.5f}, true},
        PrimitiveCase{
            "Capsule", [] { return primitives::Capsule(0.5f, 2); }, {0.5f, 1, 0.5f}, true},
        PrimitiveCase{
            "Cylinder", [] { return primitives::Cylinder(0.5f, 2); }, {0.5f, 1, 0.5f}, true},
        PrimitiveCase{"Cone", [] { return primitives::Cone(0.5f, 1); }, {0.5f, 0.5f, 0.5f}, true},
        PrimitiveCase{
            "Torus", [] { return primitives::Torus(0.5f, 0.2f); }, {0.7f, 0.2f, 0.7f}, false},
        PrimitiveCase{"Plane", [] { return primitives::Plane(10, 6, 4); }, {5, 0, 3}, false},
        PrimitiveCase{"Quad", [] { return primitives::Quad(2, 1); }, {1, 0.5f, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Flat shapes have no outside to test against, so the facing is given: up for the plane, towards
// -z for the quad. That is the side seen by a camera looking along +z.
TEST(Primitive, FlatShapesFaceTheirDocumentedDirection) {
  struct Case {
    std::shared_ptr<Mesh> mesh;
    Vec3 facing;
  };
  const Case cases[] = {{primitives::Plane(), {0, 1, 0}}, {primitives::Quad(), {0, 0, -1}}};
  for (const Case& c : cases) {
    for (size_t t = 0; t + 2 < c.mesh->GetTriangles(0).size(); t += 3) {
      EXPECT_GT(glm::dot(glm::normalize(FaceNormal(*c.mesh, t)), c.facing), 0.999f) << c.mesh->name;
    }
  }
}

TEST(Primitive, TheTorusNormalsPointAwayFromTheTubeCore) {
  const auto t = primitives::Torus(1, 0.25f, 16, 8);
  for (size_t i = 0; i < t->vertices().size(); ++i) {
    const Vec3 p = t->vertices()[i];
    // The nearest point on the circle in the middle of the tube. For the outermost vertex (1.25,
    // 0, 0) it is (1, 0, 0), and the difference (0.25, 0, 0) points out of the tube. Normalizing
    // works because the circle's radius is 1; another radius would need a factor.
    const Vec3 core = glm::normalize(Vec3(p.x, 0, p.z));  // radius 1
    EXPECT_GT(glm::dot(t->normals()[i], p - core), 0);
  }
}

// [SECTION] Mesh data
TEST(MeshData, ValidationNamesWhatIsWrong) {
  // The smallest valid mesh: normals, UVs, weights and shapes may be missing altogether. Each case
  // damages a fresh one, so faults do not add up.
  auto base = [] {
    Mesh m("M");
    m.SetVertices({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    m.SetTriangles({0, 1, 2});
    return m;
  };
  struct Case {
    const char* what;
    std::function<void(Mesh&)> damage;
    const char* expected;  // a substring, "" for valid
  };
  // Optional data must match the vertex count once it is present: one normal or two UVs for three
  // vertices is wrong. Index 3 is the first past the end.
  const Case cases[] = {
      {"valid", [](Mesh&) {}, ""},
      {"normals",
       [](Mesh& m) {
         m.SetNormals({{0, 0, 1}});
       },
       "normals"},
      {"uv",
       [](Mesh& m) {
         m.SetUV({{0, 0}, {1, 1}});
       },
       "UVs"},
      {"index",
       [](Mesh& m) {
         m.SetTriangles({0, 1, 3});
       },
       "indexes past"},
      {"count",
       [](Mesh& m) {
         m.SetTriangles({0, 1});
       },
       "triangle list"},
      {"sub-mesh",
       [](Mesh& m) {
         // Sub-meshes 0 and 1 are checked as well, so the message has to name the one at fault.
         m.SetTriangles({0, 1, 9}, 2);
       },
       "sub-mesh 2"},
      {"bone",
       [](Mesh& m) {
         // There is one weight per vertex, so the count is right; what is missing is a bind pose
         // for bone 0.
         m.SetBoneWeights(std::vector<BoneWeight>(3, {{0, 0, 0, 0}, {1, 0, 0, 0}}));
       },
       "bind pose"},
      {"shape",
       [](Mesh& m) {
         m.AddBlendShape({"S", {{0, 0, 1}}, {}});
       },
       "blend shape 'S'"},
  };
  for (const Case& c : cases) {
    Mesh m = base();
    c.damage(m);
    const std::string problem = m.Validate();
    // The valid case needs an exact comparison, since a search for an empty substring succeeds in
    // any text.
    if (*c.expected == 0) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.expected), std::string::npos) << c.what << ": " << problem;
    }
  }
}

TEST(MeshData, RecalculatedNormalsPointToTheSideTheTriangleIsClockwiseFrom) {
  Mesh m;
  // Clockwise seen from -z (from a camera looking along +z).
  m.SetVertices({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
  // Two triangles that share the diagonal from 0 to 2. For the first, (0, 1, 0) x (1, 1, 0) = (0,
  // 0, -1), the side towards the camera.
  m.SetTriangles({0, 1, 2, 0, 2, 3});
  m.RecalculateNormals();
  for (const Vec3& n : m.normals()) EXPECT_NEAR(glm::distance(n, Vec3(0, 0, -1)), 0.0f, 1e-6f);
}

TEST(MeshData, SubMeshesGrowOnDemandAndEveryChangeMovesTheVersion) {
  Mesh m;
  const uint64_t v0 = m.version();
  m.SetVertices({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}});
  // Filling sub-mesh 2 creates 0 and 1 as empty ones, which add no triangles. Reading past the
  // last sub-mesh gives an empty list and no failure.
  m.SetTriangles({0, 1, 2}, 2);
  EXPECT_EQ(m.subMeshCount(), 3);
  EXPECT_TRUE(m.GetTriangles(1).empty());
  EXPECT_TRUE(m.GetTriangles(7).empty());
  EXPECT_EQ(m.triangleCount(), 1);
  EXPECT_GT(m.version(), v0);
  // Assigning another mesh must never look unchanged to a GPU copy that follows the version.
  Mesh other;
  for (int i = 0; i < 10; ++i) other.SetUV({});
  const uint64_t before = m.version();
  m = other;
  // The assigned mesh needs a number above both. If it merely took over the other's, that could
  // equal one a GPU copy has already seen, and the copy would keep its old data.
  EXPECT_GT(m.version(), std::max(before, other.version()));
}

// [SECTION] Skinned meshes
namespace {

// A vertical strip from y = 0 to y = 2 skinned to two bones (the lower half to the first),
// with "HideFingers" (lowers the top) and "Squash" (widens everything) blend shapes.
class SkinnedArm : public rendertest::NullWorld {
 protected:
  // The order matters: the bones are placed first and BindToCurrentPose() comes last, because it
  // takes whatever pose the bones have at that moment as the rest pose.
  void SetUp() override {
    NullWorld::SetUp();
    engine::GameObject& root = engine::GameObject::Create("Hand");
    lower = &engine::GameObject::Create("Lower", &root.transform()).transform();
    upper = &engine::GameObject::Create("Upper", lower).transform();
    upper->SetLocalPosition({0, 1, 0});
    mesh = std::make_shared<Mesh>("Arm");
    std::vector<Vec3> v;
    std::vector<BoneWeight> w;
    std::vector<Vec3> hide, squash;
    // Five rows of two vertices, 0.5 apart: row i holds vertex 2i on the left and 2i + 1 on the
    // right.
    for (int i = 0; i <= 4; ++i) {
      const float y = i * 0.5f;
      for (float x : {-0.1f, 0.1f}) {
        v.push_back({x, y, 0});
        // Each vertex hangs fully on one bone. The row at y 1 already belongs to the upper bone,
        // whose pivot is at that height.
        w.push_back({{y < 1 ? 0 : 1, 0, 0, 0}, {1, 0, 0, 0}});
        // Only the row at y 2 lies above 1.5, so this shape moves two vertices by 0.5 at full
        // weight.
        hide.push_back({0, y > 1.5f ? -0.5f : 0.0f, 0});
        // The offset equals the vertex's own x, so full weight doubles the width.
        squash.push_back({x, 0, 0});
      }
    }
    mesh->SetVertices(v);
    std::vector<uint32_t> tris;
    // Two clockwise triangles between row i and the next. For i = 0 they are 0, 2, 3 and 0, 3, 1.
    for (uint32_t i = 0; i < 4; ++i)
      tris.insert(tris.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i, 2 * i + 3, 2 * i + 1});
    mesh->SetTriangles(tris);
    mesh->RecalculateNormals();
    mesh->SetBoneWeights(w);
    // The order of adding gives the shapes their numbers, 0 and 1, which later tests use in place
    // of the names.
    mesh->AddBlendShape({"HideFingers", hide, {}});
    mesh->AddBlendShape({"Squash", squash, {}});
    skin = &root.AddComponent<engine::SkinnedMeshRenderer>();
    skin->sharedMesh = mesh;
    skin->bones = {lower, upper};
    skin->rootBone = lower;
    skin->BindToCurrentPose();
  }

  // Bakes again on each call, so it sees the bones and weights as they are now. An index out of
  // range throws instead of reading past the end.
  Vec3 Baked(size_t i) {
    Mesh out;
    skin->BakeMesh(out);
    return out.vertices().at(i);
  }

  // Points into the scene built by SetUp() and does not own it.
  engine::Transform* lower = nullptr;
  engine::Transform* upper = nullptr;
  std::shared_ptr<Mesh> mesh;
  engine::SkinnedMeshRenderer* skin = nullptr;
};

// The left vertex of row 4: 2 * 4 + 0.
constexpr size_t kTopLeft = 8;  // (-0.1, 2, 0)

}  // namespace

// At rest the bones and their bind poses cancel out, so any difference here is an error in the
// binding and not in a pose.
TEST_F(SkinnedArm, AtTheBindPoseTheBakedMeshIsTheMesh) {
  Mesh out;
  skin->BakeMesh(out);
  ASSERT_EQ(out.vertices().size(), mesh->vertices().size());
  for (size_t i = 0; i < out.vertices().size(); ++i)
    EXPECT_NEAR(glm::distance(out.vertices()[i], mesh->vertices()[i]), 0, 1e-5f);
  EXPECT_EQ(out.GetTriangles(0), mesh->GetTriangles(0));
}

TEST_F(SkinnedArm, BendingTheUpperBoneMovesOnlyItsVertices) {
  upper->SetLocalRotation(engine::math::AngleAxis(90, {0, 0, 1}));
  const Vec3 top = Baked(kTopLeft);
  // (-0.1, 1, 0) relative to the elbow, turned 90 degrees about z: (-1, -0.1, 0) from the elbow.
  EXPECT_NEAR(glm::distance(top, Vec3(-1, 1 - 0.1f, 0)), 0, 1e-4f);
  // Vertex 0 hangs on the lower bone alone, so turning the upper one must not move it.
  EXPECT_NEAR(glm::distance(Baked(0), mesh->vertices()[0]), 0, 1e-5f);
  // Moving the whole hand moves nothing in its own space.
  skin->transform().SetPosition({5, 0, 0});
  lower->SetLocalPosition({0, 0, 0});
  EXPECT_NEAR(glm::distance(Baked(kTopLeft), top), 0, 1e-4f);
}

TEST_F(SkinnedArm, BlendShapeWeightsRunFromZeroToAHundredAndAreClamped) {
  struct Case {
    float weight;
    float expectedY;
  };
  // Full weight lowers the top from 2 to 1.5, so 50 gives 2 - 0.25 = 1.75. Weights outside 0 to
  // 100 give the result of the nearer end, and NaN leaves the top at 2.
  const Case cases[] = {{0, 2}, {50, 1.75f}, {100, 1.5f}, {150, 1.5f}, {-5, 2}, {std::nanf(""), 2}};
  for (const Case& c : cases) {
    ASSERT_TRUE(skin->SetBlendShapeWeight("HideFingers", c.weight));
    EXPECT_NEAR(Baked(kTopLeft).y, c.expectedY, 1e-5f) << "weight " << c.weight;
    // The stored weight is clamped too, not just its effect on the baked mesh.
    EXPECT_GE(skin->GetBlendShapeWeight(0), 0.0f);
    EXPECT_LE(skin->GetBlendShapeWeight(0), 100.0f);
  }
}

TEST_F(SkinnedArm, ShapesAddUpAndFollowTheBones) {
  // The offsets add up: x is -0.1 - 0.1 = -0.2 and y is 2 - 0.5 = 1.5.
  skin->SetBlendShapeWeight(0, 100);
  skin->SetBlendShapeWeight(1, 100);
  EXPECT_NEAR(glm::distance(Baked(kTopLeft), Vec3(-0.2f, 1.5f, 0)), 0, 1e-5f);
  // Shapes are applied before the bones turn the vertex. The other way round, the shape offsets
  // would stay unturned and the point would end at (0, -0.5).
  upper->SetLocalRotation(engine::math::AngleAxis(180, {0, 0, 1}));
  // The shaped point (-0.2, 0.5) above the elbow, turned half a turn.
  EXPECT_NEAR(glm::distance(Baked(kTopLeft), Vec3(0.2f, 0.5f, 0)), 0, 1e-4f);
}

TEST_F(SkinnedArm, UnknownShapesAreRefusedWithOneLogLine) {
  testsupport::LogCapture log;
  EXPECT_FALSE(skin->SetBlendShapeWeight("Wave", 100));
  EXPECT_FALSE(skin->SetBlendShapeWeight("Wave", 100));
  // An unknown number is ignored without a log line and reads back as 0, so the one line expected
  // below comes from the first use of the name.
  skin->SetBlendShapeWeight(7, 100);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.Contains("Wave"));
  EXPECT_EQ(skin->GetBlendShapeWeight(7), 0.0f);
}

TEST_F(SkinnedArm, BonesAreFoundByNameAndACopyUsesItsOwnBones) {
  EXPECT_EQ(skin->FindBone("Upper"), upper);
  EXPECT_EQ(skin->FindBone("Nope"), nullptr);
  engine::GameObject* copy = engine::Instantiate(skin->gameObject());
  ASSERT_NE(copy, nullptr);
  auto* copied = copy->GetComponent<engine::SkinnedMeshRenderer>();
  ASSERT_EQ(copied->bones.size(), 2u);
  // The copy's bones must point into its own hierarchy; still pointing at the original's, the copy
  // would bend along with it.
  EXPECT_NE(copied->bones[1].Get(), upper);
  EXPECT_EQ(copied->bones[1].Get(), copied->FindBone("Upper"));
  EXPECT_TRUE(copied->bones[1]->IsChildOf(&copy->transform()));
  // Bending the original leaves the copy at rest.
  upper->SetLocalRotation(engine::math::AngleAxis(90, {0, 0, 1}));
  Mesh out;
  copied->BakeMesh(out);
  EXPECT_NEAR(glm::distance(out.vertices()[kTopLeft], mesh->vertices()[kTopLeft]), 0, 1e-5f);
}

// [SECTION] Lines
namespace {
// Adds nothing to NullWorld; it supplies the camera and the scene under a suite name of its own.
class Lines : public rendertest::NullWorld {};
}  // namespace

TEST_F(Lines, TheBakedStripFacesTheCameraWithWidthsAndColoursAlongIt) {
  engine::Camera& cam = MakeCamera({0, 0, -10});
  auto& line = engine::GameObject::Create("Line").AddComponent<engine::LineRenderer>();
  line.positions = {{-2, 0, 0}, {0, 1, 0}, {2, 0, 0}};
  line.startWidth = 0.2f;
  line.endWidth = 0.6f;
  line.startColor = {1, 0, 0, 1};
  line.endColor = {0, 0, 1, 1};
  Mesh m;
  line.BakeMesh(m, cam);
  // Two vertices per point and two triangles per segment: 3 points give 6 vertices and 4
  // triangles. Vertices 0 and 1 span the start width, 4 and 5 the end width.
  ASSERT_EQ(m.vertices().size(), 6u);
  ASSERT_EQ(m.triangleCount(), 4);
  EXPECT_NEAR(glm::distance(m.vertices()[0], m.vertices()[1]), 0.2f, 1e-5f);
  EXPECT_NEAR(glm::distance(m.vertices()[4], m.vertices()[5]), 0.6f, 1e-5f);
  EXPECT_EQ(m.colors().front(), (engine::Color{1, 0, 0, 1}));
  EXPECT_EQ(m.colors().back(), (engine::Color{0, 0, 1, 1}));
  EXPECT_FLOAT_EQ(m.uv().back().x, 1.0f);
  const auto& tris = m.GetTriangles(0);
  for (size_t t = 0; t < tris.size(); t += 3) {
    const Vec3 f = glm::cross(m.vertices()[tris[t + 1]] - m.vertices()[tris[t]],
                              m.vertices()[tris[t + 2]] - m.vertices()[tris[t]]);
    // A positive product means that the face's front side looks towards the camera.
    EXPECT_GT(glm::dot(f, cam.transform().position() - m.vertices()[tris[t]]), 0)
        << "triangle " << t / 3;
  }
}

TEST_F(Lines, DegenerateInputGivesAnEmptyOrShorterStrip) {
  engine::Camera& cam = MakeCamera();
  auto& line = engine::GameObject::Create("Line").AddComponent<engine::LineRenderer>();
  Mesh m;
  struct Case {
    std::vector<Vec3> points;
    bool loop;
    size_t vertices;
  };
  const float nan = std::nanf("");
  // A strip needs two usable points and has two vertices for each. Dropping the NaN point leaves 2
  // points and 4 vertices; the loop repeats its first point, so 3 points count as 4 and give 8.
  const Case cases[] = {
      {{}, false, 0},
      {{{0, 0, 0}}, false, 0},
      {{{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}}, false, 4},  // NaN points are dropped
      {{{0, 0, 0}, {0, 0, 0}}, false, 4},               // zero length still draws
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true, 8},     // the loop closes back to the start
  };
  for (const Case& c : cases) {
    line.positions = c.points;
    line.loop = c.loop;
    // The same mesh is reused for all cases, so BakeMesh() has to replace the old content and not
    // add to it.
    line.BakeMesh(m, cam);
    EXPECT_EQ(m.vertices().size(), c.vertices);
    EXPECT_EQ(m.Validate(), "");
  }
}

TEST_F(Lines, LocalSpaceLinesFollowTheirObject) {
  engine::Camera& cam = MakeCamera();
  auto& line = engine::GameObject::Create("Line").AddComponent<engine::LineRenderer>();
  line.useWorldSpace = false;
  line.positions = {{0, 0, 0}, {1, 0, 0}};
  line.transform().SetPosition({3, 4, 5});
  Mesh m;
  line.BakeMesh(m, cam);
  ASSERT_EQ(m.vertices().size(), 4u);
  // The middle of the first pair is the line's first point. It stays at the origin although the
  // object has moved.
  const Vec3 mid = (m.vertices()[0] + m.vertices()[1]) * 0.5f;
  EXPECT_NEAR(glm::length(mid), 0, 1e-5f) << "baked in the object's space";
  // The bounds, unlike the baked mesh, are in world space: the line's middle at 0.5 plus the
  // object's x of 3.
  EXPECT_NEAR(line.bounds().center.x, 3.5f, 1e-5f);
}
