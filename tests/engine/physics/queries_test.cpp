#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/physics/physics.h"
#include "engine/test_support.h"
#include "physics_support.h"

using engine::Layers;
using engine::Physics;
using engine::QueryTriggers;
using engine::RaycastHit;
using engine::Runtime;
using engine::Vec3;
using namespace physicstest;

namespace {

constexpr float kTol = 1e-3f;
const Vec3 kDown{0, -1, 0};

}  // namespace

TEST(Raycast, ADownwardRayHitsTheFloorOnlyThroughTheFloorMask) {
  Runtime rt(Def());
  MakeFloor();
  AddBox(Make("Crate", {0, 1, 0}), {1, 1, 1});                             // top at y = 1.5
  AddBox(Make("Pad", {0, 0.5f, 0}, "Interactables"), {2, 0.2f, 2}, true);  // a trigger

  RaycastHit hit;
  ASSERT_TRUE(
      Physics::Raycast({0, 3, 0}, kDown, &hit, Physics::kUnlimited, Layers::GetMask({"Floor"})));
  EXPECT_EQ(hit.collider->gameObject().name(), "Floor");
  EXPECT_NEAR(hit.distance, 3.0f, kTol);
  EXPECT_NEAR(hit.point.y, 0.0f, kTol);
  EXPECT_NEAR(hit.normal.y, 1.0f, kTol);

  ASSERT_TRUE(Physics::Raycast({0, 3, 0}, kDown, &hit));
  EXPECT_EQ(hit.collider->gameObject().name(), "Crate");
  EXPECT_NEAR(hit.distance, 1.5f, kTol);

  // The trigger is below the crate; a mask of its layer alone finds it, unless triggers are off.
  ASSERT_TRUE(Physics::Raycast({0, 3, 0}, kDown, &hit, 10, Layers::GetMask({"Interactables"})));
  EXPECT_EQ(hit.collider->gameObject().name(), "Pad");
  EXPECT_FALSE(Physics::Raycast({0, 3, 0}, kDown, &hit, 10, Layers::GetMask({"Interactables"}),
                                QueryTriggers::Ignore));
  Physics::SetQueriesHitTriggers(false);
  EXPECT_FALSE(Physics::Raycast({0, 3, 0}, kDown, nullptr, 10, Layers::GetMask({"Interactables"})));
  EXPECT_TRUE(Physics::Raycast({0, 3, 0}, kDown, nullptr, 10, Layers::GetMask({"Interactables"}),
                               QueryTriggers::Collide));

  // Too short, and a mask of a layer nobody uses.
  EXPECT_FALSE(Physics::Raycast({0, 3, 0}, kDown, nullptr, 1.4f));
  EXPECT_FALSE(Physics::Raycast({0, 3, 0}, kDown, nullptr, 10, Layers::GetMask({"Bot"})));
}

TEST(Raycast, DownwardRaysNeverMissALongThinFloor) {
  // A stage floor is one long, thin box; every ray over it must find its top exactly.
  Runtime rt(Def());
  AddBox(Make("Floor", {0, -0.05f, 100}, "Floor"), {6, 0.1f, 200});
  int misses = 0;
  for (int i = 0; i < 400; ++i) {
    const Vec3 origin{-2.9f + 5.8f * static_cast<float>(i % 20) / 19.0f, 0.6f,
                      0.3f + 199.4f * static_cast<float>(i) / 399.0f};
    RaycastHit hit;
    if (!Physics::Raycast(origin, kDown, &hit, 2.0f, Layers::GetMask({"Floor"}))) {
      ++misses;
      continue;
    }
    EXPECT_NEAR(hit.point.y, 0.0f, kTol) << origin.x << ", " << origin.z;
    EXPECT_NEAR(hit.normal.y, 1.0f, kTol);
  }
  EXPECT_EQ(misses, 0);
  // Beside the floor and from inside it there is nothing to hit.
  EXPECT_FALSE(Physics::Raycast({3.1f, 0.6f, 50}, kDown, nullptr, 2.0f));
  EXPECT_FALSE(Physics::Raycast({0, -0.05f, 50}, kDown, nullptr, 0.02f));
}

TEST(Raycast, UnlimitedDistanceReachesColliderFarAway) {
  Runtime rt(Def());
  AddBox(Make("Far", {0, 0, 5000}), {2, 2, 2});
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit));
  EXPECT_NEAR(hit.distance, 4999.0f, 0.01f);
  EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit, 4000.0f));
  // An unnormalised direction means the same ray.
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 7}, &hit, 5000.0f));
  EXPECT_NEAR(hit.distance, 4999.0f, 0.01f);
}

TEST(Raycast, BadInputFindsNothing) {
  Runtime rt(Def());
  MakeFloor();
  struct Case {
    Vec3 origin, direction;
    float distance;
  };
  const Case cases[] = {
      {{0, 3, 0}, {0, 0, 0}, 10}, {{0, 3, 0}, {0, NAN, 0}, 10}, {{NAN, 3, 0}, kDown, 10},
      {{0, 3, 0}, kDown, -1},     {{0, 3, 0}, kDown, NAN},      {{0, 3, 0}, {0, -INFINITY, 0}, 10},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Physics::Raycast(c.origin, c.direction, nullptr, c.distance));
    EXPECT_TRUE(Physics::RaycastAll(c.origin, c.direction, c.distance).empty());
    EXPECT_FALSE(Physics::SphereCast(c.origin, 0.2f, c.direction, nullptr, c.distance));
  }
  EXPECT_FALSE(Physics::SphereCast({0, 3, 0}, -1.0f, kDown));
  EXPECT_TRUE(Physics::OverlapSphere({0, 0, 0}, NAN).empty());
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, -1.0f));
}

TEST(Raycast, ReportsWhichColliderOfABodyWasHitAndTheBody) {
  Runtime rt(Def());
  GameObject& hand = Make("Hand", {0, 1, 0});
  AddSphere(hand, 0.3f);
  GameObject& finger = Make("Finger", {1, 0, 0}, "Default", &hand.transform());
  AddSphere(finger, 0.2f);
  Rigidbody& body = hand.AddComponent<Rigidbody>();
  body.SetKinematic(true);

  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({1, 5, 0}, kDown, &hit));
  EXPECT_EQ(hit.collider->gameObject().name(), "Finger");
  EXPECT_EQ(hit.rigidbody(), &body);
  EXPECT_NEAR(hit.point.y, 1.2f, kTol);

  // All hits along a ray come nearest first.
  MakeFloor();
  std::vector<RaycastHit> all = Physics::RaycastAll({0, 5, 0}, kDown);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].collider->gameObject().name(), "Hand");
  EXPECT_EQ(all[1].collider->gameObject().name(), "Floor");
  EXPECT_LT(all[0].distance, all[1].distance);
}

TEST(SphereCast, OnInteractablesFindsATrigger) {
  Runtime rt(Def());
  MakeFloor();
  AddBox(Make("Wall", {0, 0.5f, 3}), {2, 1, 0.2f});                     // solid, Default
  AddSphere(Make("Gem", {0, 0.5f, 6}, "Interactables"), 0.5f, true);    // trigger
  AddSphere(Make("Start", {0, 0.5f, 0}, "Interactables"), 1.0f, true);  // around the origin
  const uint32_t interactables = Layers::GetMask({"Interactables"});

  RaycastHit hit;
  ASSERT_TRUE(Physics::SphereCast({0, 0.5f, 0}, 0.25f, {0, 0, 1}, &hit, Physics::kUnlimited,
                                  interactables));
  // The trigger the cast starts in is not in its way; the one ahead is.
  EXPECT_EQ(hit.collider->gameObject().name(), "Gem");
  EXPECT_NEAR(hit.distance, 6.0f - 0.5f - 0.25f, 0.01f);
  EXPECT_NEAR(hit.point.z, 5.5f, 0.01f);
  EXPECT_NEAR(hit.normal.z, -1.0f, 0.01f);

  // Every layer: the wall comes first; without triggers nothing on Interactables is found.
  ASSERT_TRUE(Physics::SphereCast({0, 0.5f, 0}, 0.25f, {0, 0, 1}, &hit));
  EXPECT_EQ(hit.collider->gameObject().name(), "Wall");
  EXPECT_FALSE(Physics::SphereCast({0, 0.5f, 0}, 0.25f, {0, 0, 1}, &hit, Physics::kUnlimited,
                                   interactables, QueryTriggers::Ignore));
  // Too short to reach it.
  EXPECT_FALSE(Physics::SphereCast({0, 0.5f, 0}, 0.25f, {0, 0, 1}, &hit, 5.0f, interactables));
  std::vector<RaycastHit> all = Physics::SphereCastAll({0, 0.5f, 0}, 0.25f, {0, 0, 1});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].collider->gameObject().name(), "Wall");
  EXPECT_EQ(all[1].collider->gameObject().name(), "Gem");
}

TEST(OverlapSphere, FindsEachTouchedColliderOnceInCreationOrder) {
  Runtime rt(Def());
  MakeFloor();
  GameObject& hand = Make("Hand", {0, 0.5f, 0}, "Player");
  hand.AddComponent<Rigidbody>().SetKinematic(true);
  AddSphere(Make("Thumb", {0.3f, 0, 0}, "Player", &hand.transform()), 0.2f);
  AddSphere(Make("Index", {-0.3f, 0, 0}, "Player", &hand.transform()), 0.2f);
  AddBox(Make("Pad", {0, 0.5f, 0}, "Interactables"), {1, 1, 1}, true);
  AddBox(Make("FarAway", {5, 0.5f, 0}), {1, 1, 1});

  auto names = [](const std::vector<engine::Ref<Collider>>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c->gameObject().name());
    return out;
  };
  EXPECT_EQ(names(Physics::OverlapSphere({0, 0.5f, 0}, 1.0f)),
            (std::vector<std::string>{"Floor", "Thumb", "Index", "Pad"}));
  EXPECT_EQ(names(Physics::OverlapSphere({0, 0.5f, 0}, 1.0f, Layers::GetMask({"Player"}))),
            (std::vector<std::string>{"Thumb", "Index"}));
  EXPECT_EQ(
      names(Physics::OverlapSphere({0, 0.5f, 0}, 1.0f, Layers::kEverything, QueryTriggers::Ignore)),
      (std::vector<std::string>{"Floor", "Thumb", "Index"}));
  // Shapes, not boxes around them: the thumb's sphere ends 0.5 from the hand's centre.
  EXPECT_TRUE(Physics::CheckSphere({0.75f, 0.5f, 0}, 0.3f, Layers::GetMask({"Player"})));
  EXPECT_FALSE(Physics::CheckSphere({0.75f, 0.95f, 0}, 0.3f, Layers::GetMask({"Player"})));
  EXPECT_FALSE(Physics::CheckSphere({0, 5, 0}, 1.0f));
}

TEST(OverlapSphere, SeesCollidersCreatedSinceTheLastStepAndNotDisabledOnes) {
  Runtime rt(Def());
  BoxCollider& box = AddBox(Make("Box", {0, 0, 0}), {1, 1, 1});
  EXPECT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f));
  box.SetEnabled(false);
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 0.1f));
  box.SetEnabled(true);
  box.gameObject().SetActive(false);
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 0.1f));
  box.gameObject().SetActive(true);
  EXPECT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f));
  // A move by game code shows after the next step (or an explicit sync).
  box.transform().SetPosition({10, 0, 0});
  Physics::SyncTransforms();
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 0.1f));
  EXPECT_TRUE(Physics::CheckSphere({10, 0, 0}, 0.1f));
}

TEST(MeshCollider, AStaticMeshFloorIsHitAndBadTrianglesAreDropped) {
  Runtime rt(Def());
  GameObject& ground = Make("Ground", {0, 0, 0}, "Floor");
  auto& mesh = ground.AddComponent<engine::MeshCollider>();
  // Two triangles of a 10 x 10 square, plus one with an index out of range.
  {
    testsupport::LogCapture log;
    mesh.SetMesh({{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, {0, 2, 1, 0, 3, 2, 0, 1, 9});
    Physics::SyncTransforms();
    EXPECT_TRUE(log.Contains("PHYSICS: mesh collider on \"Ground\" has bad triangles"));
  }
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({1, 2, 1}, kDown, &hit, 5, Layers::GetMask({"Floor"})));
  EXPECT_NEAR(hit.distance, 2.0f, kTol);
  EXPECT_NEAR(std::abs(hit.normal.y), 1.0f, kTol);
  EXPECT_FALSE(Physics::Raycast({6, 2, 1}, kDown, &hit, 5));
  EXPECT_NEAR(mesh.ClosestPoint({7, 3, 0}).x, 5.0f, kTol);
  EXPECT_NEAR(mesh.ClosestPoint({7, 3, 0}).y, 0.0f, kTol);

  // A ball comes to rest on it.
  GameObject& ball = Make("Ball", {0, 1, 0});
  AddSphere(ball, 0.25f);
  ball.AddComponent<Rigidbody>();
  rt.AdvanceSeconds(2.0, kStep);
  EXPECT_NEAR(ball.transform().position().y, 0.25f, 0.02f);
}

struct ShapeCase {
  const char* name;
  std::function<Collider&(GameObject&)> add;
  Vec3 scale;
  Vec3 probe;                     // a point outside
  Vec3 expectedClosest;           // on the surface
  Vec3 expectedMin, expectedMax;  // world bounds
};

TEST(Collider, ClosestPointAndBoundsFollowShapeCentreRotationAndScale) {
  Runtime rt(Def());
  const ShapeCase cases[] = {
      {"box",
       [](GameObject& g) -> Collider& {
         return AddBox(g, {2, 1, 1});
       },
       {1, 1, 1},
       {5, 0, 0},
       {1, 0, 0},
       {-1, -0.5f, -0.5f},
       {1, 0.5f, 0.5f}},
      {"scaled box",
       [](GameObject& g) -> Collider& {
         return AddBox(g, {2, 1, 1});
       },
       {2, 1, 3},
       {0, 0, -9},
       {0, 0, -1.5f},
       {-2, -0.5f, -1.5f},
       {2, 0.5f, 1.5f}},
      {"sphere",
       [](GameObject& g) -> Collider& { return AddSphere(g, 0.5f); },
       {1, 3, 1},
       {0, 10, 0},
       {0, 1.5f, 0},
       {-1.5f, -1.5f, -1.5f},
       {1.5f, 1.5f, 1.5f}},
      {"capsule",
       [](GameObject& g) -> Collider& {
         auto& c = AddCapsule(g, 0.5f, 3.0f);
         c.SetDirection(engine::CapsuleAxis::X);
         return c;
       },
       {1, 1, 1},
       {4, 2, 0},
       {1.0f + 0.5f * 0.8320503f, 0.5f * 0.5547002f, 0},
       {-1.5f, -0.5f, -0.5f},
       {1.5f, 0.5f, 0.5f}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject& go = Make(c.name, {0, 0, 0});
    go.transform().SetLocalScale(c.scale);
    Collider& col = c.add(go);
    auto near = [](const Vec3& a, const Vec3& b) { return glm::length(a - b) < 1e-3f; };
    EXPECT_TRUE(near(col.ClosestPoint(c.probe), c.expectedClosest))
        << col.ClosestPoint(c.probe).x << "," << col.ClosestPoint(c.probe).y << ","
        << col.ClosestPoint(c.probe).z;
    EXPECT_TRUE(near(col.bounds().min, c.expectedMin));
    EXPECT_TRUE(near(col.bounds().max, c.expectedMax));
    // Inside: the point itself.
    EXPECT_TRUE(near(col.ClosestPoint({0.1f, 0.1f, 0.1f}), {0.1f, 0.1f, 0.1f}));

    // Moved, turned and offset: the same answers carried along.
    go.transform().SetPosition({10, 0, 0});
    go.transform().SetRotation(engine::math::Euler(0, 90, 0));  // +z turns to +x
    col.SetCenter({0, 0, 1});  // along the object's z, so along world +x
    const engine::Quat turn = engine::math::Euler(0, 90, 0);
    const Vec3 shift = Vec3(10, 0, 0) + turn * (c.scale * Vec3(0, 0, 1));
    EXPECT_TRUE(near(col.ClosestPoint(shift + turn * c.probe), shift + turn * c.expectedClosest));
    EXPECT_TRUE(col.bounds().Contains(shift + turn * c.expectedClosest * 0.99f));
    engine::DestroyImmediate(&go);
  }
}

// Overlaps are decided on the shapes themselves, margins and rounded ends included: a probe
// sphere a hair inside each shape's surface is found, a hair outside is not.
struct EdgeCase {
  const char* name;
  std::function<void(GameObject&)> add;
  Vec3 surface;  // a point on the shape's surface
  Vec3 outward;  // the surface normal there
};

TEST(OverlapSphere, FindsShapesFromTheirSurfaceInwardAndNotAHairOutside) {
  const std::vector<EdgeCase> cases = {
      {"box face", [](GameObject& g) { AddBox(g, {1, 1, 1}); }, {0.5f, 0, 0}, {1, 0, 0}},
      {"sphere", [](GameObject& g) { AddSphere(g, 0.5f); }, {0, 0.5f, 0}, {0, 1, 0}},
      {"capsule side", [](GameObject& g) { AddCapsule(g, 0.2f, 1.0f); }, {0.2f, 0, 0}, {1, 0, 0}},
      {"capsule end", [](GameObject& g) { AddCapsule(g, 0.2f, 1.0f); }, {0, 0.5f, 0}, {0, 1, 0}},
      {"trigger part of a body",
       [](GameObject& g) {
         g.AddComponent<Rigidbody>().SetKinematic(true);
         AddSphere(Make("Part", {0, 0, 0}, "Default", &g.transform()), 0.5f, true);
       },
       {0, -0.5f, 0}, {0, -1, 0}},
      {"mesh",
       [](GameObject& g) {
         g.AddComponent<engine::MeshCollider>().SetMesh(
             {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, {0, 2, 1, 0, 3, 2});
       },
       {0, 0, 0}, {0, 1, 0}},
  };
  constexpr float kRadius = 0.1f;
  for (const EdgeCase& c : cases) {
    Runtime rt(Def());
    GameObject& shape = Make("Shape", {2, 1, 3});
    c.add(shape);
    const Vec3 surface = Vec3(2, 1, 3) + c.surface;
    EXPECT_TRUE(Physics::CheckSphere(surface + c.outward * (kRadius - 0.01f), kRadius)) << c.name;
    EXPECT_FALSE(Physics::CheckSphere(surface + c.outward * (kRadius + 0.01f), kRadius)) << c.name;
    EXPECT_TRUE(Physics::CheckSphere(surface - c.outward * 0.05f, kRadius)) << c.name;
  }
}

// The broad-phase box query stands in for the exact queries when it finds nothing of interest,
// so it must hold everything they report for a sphere that stays inside its box.
TEST(OverlapBounds, HoldsEverythingASphereQueryInsideTheBoxReports) {
  Runtime rt(Def());
  MakeFloor();
  AddBox(Make("Crate", {0, 0.5f, 3}), {1, 1, 1});
  AddSphere(Make("Gem", {1.2f, 0.5f, 5}, "Interactables"), 0.3f, true);
  AddCapsule(Make("Post", {-1.1f, 1, 2}), 0.2f, 2.0f);
  AddBox(Make("Corner", {0.7f, 1.2f, 1}), {0.2f, 0.2f, 0.2f});
  GameObject& cart = Make("Cart", {0, 0.5f, 7});
  cart.AddComponent<Rigidbody>().SetKinematic(true);
  AddBox(Make("Wheel", {0.8f, 0, 0}, "Default", &cart.transform()), {0.3f, 0.3f, 0.3f});
  AddSphere(Make("Bell", {-0.8f, 0, 0}, "Interactables", &cart.transform()), 0.2f, true);
  AddBox(Make("FarAway", {30, 0.5f, 0}), {1, 1, 1});
  rt.AdvanceSeconds(kStep, kStep);

  auto names = [](const std::vector<engine::Ref<Collider>>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c->gameObject().name());
    return out;
  };
  struct Case {
    const char* what;
    Vec3 origin;
    float radius;
    Vec3 direction;
    float distance;
  };
  const Case cases[] = {
      {"ahead through crate, gem and cart", {0, 0.5f, 0}, 0.8f, {0, 0, 1}, 8},
      {"sideways past the post", {1, 1, 2}, 0.5f, {-1, 0, 0}, 3},
      {"down onto the floor", {0, 3, 3}, 0.4f, {0, -1, 0}, 5},
      {"diagonal, grazing the gem", {0, 0.5f, 0}, 0.25f, {0.2f, 0, 1}, 6},
      {"standing still", {0, 0.5f, 3}, 1.0f, {0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec3 end = c.origin + glm::normalize(c.direction) * c.distance;
    const engine::WorldBounds box{glm::min(c.origin, end) - Vec3(c.radius),
                                  glm::max(c.origin, end) + Vec3(c.radius)};
    for (const QueryTriggers t : {QueryTriggers::Collide, QueryTriggers::Ignore}) {
      for (const uint32_t mask : {Layers::kEverything, Layers::GetMask({"Interactables"})}) {
        const std::vector<std::string> near = names(Physics::OverlapBounds(box, mask, t));
        auto holds = [&near](const std::string& name) {
          return std::find(near.begin(), near.end(), name) != near.end();
        };
        std::vector<std::string> reported = names(Physics::OverlapSphere(c.origin, c.radius, mask, t));
        for (const RaycastHit& h :
             Physics::SphereCastAll(c.origin, c.radius, c.direction, c.distance, mask, t))
          reported.push_back(h.collider->gameObject().name());
        for (const std::string& name : reported) EXPECT_TRUE(holds(name)) << name;
        EXPECT_FALSE(holds("FarAway"));
        if (t == QueryTriggers::Ignore) {
          EXPECT_FALSE(holds("Gem") || holds("Bell"));
        }
        if (mask != Layers::kEverything) {
          EXPECT_FALSE(holds("Crate") || holds("Wheel"));
        }
      }
    }
  }
  // Boxes, not shapes: the corner block is inside the box but out of the sphere's way.
  const std::vector<std::string> ahead =
      names(Physics::OverlapBounds({{-0.8f, -0.3f, -0.8f}, {0.8f, 1.3f, 8.8f}}));
  EXPECT_NE(std::find(ahead.begin(), ahead.end(), "Corner"), ahead.end());
  for (const RaycastHit& h : Physics::SphereCastAll({0, 0.5f, 0}, 0.8f, {0, 0, 1}, 8))
    EXPECT_NE(h.collider->gameObject().name(), "Corner");
  // In creation order, a body's colliders each on their own, and nothing for a bad box.
  EXPECT_EQ(names(Physics::OverlapBounds({{-1, 0.4f, 6.9f}, {1, 0.6f, 7.1f}})),
            (std::vector<std::string>{"Wheel", "Bell"}));
  EXPECT_TRUE(Physics::OverlapBounds({{NAN, 0, 0}, {1, 1, 1}}).empty());
}

// A sweep decides what it may hit before Bullet touches the shapes: a hair inside its path, at
// its sides and at its far end, is still a hit; a hair outside is not.
TEST(SphereCast, HitsWhatItGrazesAtTheEdgesOfItsPathAndNothingAHairOutside) {
  struct Case {
    const char* name;
    std::function<void(GameObject&)> add;
    float halfWidth;  // of the shape across the path, from its centre
  };
  const std::vector<Case> cases = {
      {"box", [](GameObject& g) { AddBox(g, {1, 1, 1}); }, 0.5f},
      {"sphere", [](GameObject& g) { AddSphere(g, 0.5f); }, 0.5f},
      {"capsule", [](GameObject& g) { AddCapsule(g, 0.5f, 2.0f); }, 0.5f},
      {"trigger part of a body",
       [](GameObject& g) {
         g.AddComponent<Rigidbody>().SetKinematic(true);
         AddBox(Make("Part", {0, 0, 0}, "Default", &g.transform()), {1, 1, 1}, true);
       },
       0.5f},
  };
  constexpr float kRadius = 0.4f, kDistance = 5.0f, kHair = 0.02f;
  for (const Case& c : cases) {
    for (const float side : {kHair, -kHair}) {
      SCOPED_TRACE(std::string(c.name) + (side > 0 ? " inside" : " outside"));
      Runtime rt(Def());
      // Beside the path, then past its end.
      GameObject& beside = Make("Beside", {c.halfWidth + kRadius - side, 0, 2});
      c.add(beside);
      GameObject& beyond = Make("Beyond", {0, 0, kDistance + c.halfWidth + kRadius - side});
      c.add(beyond);
      rt.AdvanceSeconds(kStep, kStep);
      const std::vector<RaycastHit> all =
          Physics::SphereCastAll({0, 0, 0}, kRadius, {0, 0, 1}, kDistance);
      EXPECT_EQ(all.size(), side > 0 ? 2u : 0u);
      RaycastHit hit;
      EXPECT_EQ(Physics::SphereCast({0, 0, 0}, kRadius, {0, 0, 1}, &hit, kDistance), side > 0);
      if (side > 0) {
        EXPECT_LT(hit.point.z, 3.0f);  // the one beside
      }
    }
  }
}

TEST(SphereCast, FindsTheNearestOfManyAndSkipsOnlyThePartsItStartsIn) {
  Runtime rt(Def());
  // Made far to near, so that the nearest is neither first nor last.
  for (const float z : {9.0f, 3.0f, 6.0f, 4.5f, 12.0f})
    AddBox(Make("Box" + std::to_string(static_cast<int>(z * 10)), {0, 0, z}), {1, 1, 0.2f});
  GameObject& cart = Make("Cart", {0, 0, 0});
  cart.AddComponent<Rigidbody>().SetKinematic(true);
  AddSphere(Make("Seat", {0, 0, 0}, "Default", &cart.transform()), 0.5f);
  AddSphere(Make("Bumper", {0, 0, 1.5f}, "Default", &cart.transform()), 0.3f);
  rt.AdvanceSeconds(kStep, kStep);

  RaycastHit hit;
  ASSERT_TRUE(Physics::SphereCast({0, 0, 0}, 0.25f, {0, 0, 1}, &hit));
  EXPECT_EQ(hit.collider->gameObject().name(), "Bumper");
  EXPECT_NEAR(hit.distance, 1.5f - 0.3f - 0.25f, 0.01f);
  std::vector<std::string> names;
  for (const RaycastHit& h : Physics::SphereCastAll({0, 0, 0}, 0.25f, {0, 0, 1}))
    names.push_back(h.collider->gameObject().name());
  EXPECT_EQ(names, (std::vector<std::string>{"Bumper", "Box30", "Box45", "Box60", "Box90",
                                             "Box120"}));
  // From beyond the bumper the nearest is a box, wherever it was made.
  ASSERT_TRUE(Physics::SphereCast({0, 0, 2.2f}, 0.25f, {0, 0, 1}, &hit));
  EXPECT_EQ(hit.collider->gameObject().name(), "Box30");
}

// Most colliders skip the walk up their chain while nothing on it moved; every kind of move, at
// any height of the chain, must still reach the queries after the next step. One collider is
// static, under two plain objects; the other rides a kinematic body, two objects down.
TEST(Collider, FollowsEveryMoveAlongItsChainOfParentsByTheNextStep) {
  struct Rig {
    GameObject *root, *mid, *leaf, *other, *body, *arm, *hand;
  };
  struct Case {
    const char* what;
    std::function<void(Rig&)> move;
  };
  const std::vector<Case> cases = {
      {"leaf local position", [](Rig& r) { r.leaf->transform().SetLocalPosition({0, 2, 1}); }},
      {"mid local rotation",
       [](Rig& r) { r.mid->transform().SetLocalEulerAngles({0, 0, 90}); }},
      {"root local position", [](Rig& r) { r.root->transform().SetLocalPosition({4, 0, 0}); }},
      {"root local scale", [](Rig& r) { r.root->transform().SetLocalScale({2, 2, 2}); }},
      {"mid moved under the other root",
       [](Rig& r) { r.mid->transform().SetParent(&r.other->transform(), false); }},
      {"the other root moved after taking mid",
       [](Rig& r) {
         r.mid->transform().SetParent(&r.other->transform(), false);
         Runtime::Current().AdvanceSeconds(kStep, kStep);
         r.other->transform().SetLocalPosition({0, 3, -6});
       }},
      {"root moved away and back, then mid moved",
       [](Rig& r) {
         r.root->transform().SetLocalPosition({9, 9, 9});
         r.root->transform().SetLocalPosition({0, 0, -3});
         Runtime::Current().AdvanceSeconds(kStep, kStep);
         r.mid->transform().SetLocalPosition({0, -2, 0});
       }},
      {"hand local position", [](Rig& r) { r.hand->transform().SetLocalPosition({1, 0, 2}); }},
      {"arm local rotation", [](Rig& r) { r.arm->transform().SetLocalEulerAngles({90, 0, 0}); }},
      {"arm local scale", [](Rig& r) { r.arm->transform().SetLocalScale({1, 3, 1}); }},
      {"body scale", [](Rig& r) { r.body->transform().SetLocalScale({0.5f, 0.5f, 0.5f}); }},
      {"body moved, then arm moved",
       [](Rig& r) {
         r.body->transform().SetPosition({-5, 0, 5});
         Runtime::Current().AdvanceSeconds(kStep, kStep);
         r.arm->transform().SetLocalPosition({2, 0, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runtime rt(Def());
    Rig r;
    r.root = &Make("Root", {0, 0, -3}, "Floor");
    r.root->transform().SetLocalEulerAngles({0, 30, 0});
    r.mid = &Make("Mid", {1, 0, 0}, "Floor", &r.root->transform());
    r.leaf = &Make("Leaf", {0, 1, 0}, "Floor", &r.mid->transform());
    AddBox(*r.leaf, {1, 1, 1});
    r.other = &Make("Other", {6, 0, 0}, "Floor");
    r.body = &Make("Body", {0, 0, 4}, "Player");
    r.body->AddComponent<Rigidbody>().SetKinematic(true);
    r.arm = &Make("Arm", {1, 0, 0}, "Player", &r.body->transform());
    r.hand = &Make("Hand", {0, 1, 0}, "Player", &r.arm->transform());
    AddBox(*r.hand, {1, 1, 1});
    // Steps and reads with nothing moving, so that whatever can be skipped now is.
    rt.AdvanceSeconds(3 * kStep, kStep);
    for (GameObject* go : {r.leaf, r.hand}) (void)go->transform().localToWorldMatrix();
    Physics::SyncTransforms();

    c.move(r);
    // A body's broadphase box follows its parts in the step, not in an explicit sync.
    rt.AdvanceSeconds(kStep, kStep);
    for (GameObject* go : {r.leaf, r.hand}) {
      SCOPED_TRACE(go->name());
      const engine::Transform& t = go->transform();
      const uint32_t mask = Layers::GetMask({Layers::LayerToName(go->layer())});
      for (const Vec3& in : {Vec3(0, 0, 0), Vec3(0.4f, 0.4f, 0), Vec3(-0.4f, 0, -0.4f)})
        EXPECT_TRUE(Physics::CheckSphere(t.TransformPoint(in), 0.01f, mask));
      for (const Vec3& out : {Vec3(0.6f, 0, 0), Vec3(0, -0.6f, 0), Vec3(0, 0, 0.6f)})
        EXPECT_FALSE(Physics::CheckSphere(t.TransformPoint(out), 0.01f, mask));
    }
  }
}

// Whether a sphere touches a collider at the start of a sweep is the very test an overlap there
// makes: from a centimetre deep to a centimetre clear of a face, an edge or a corner, exactly one
// of the overlap and a sweep towards the collider reports it, the sweep where the sphere meets
// it. Edges and corners are sharp, as the box's size says.
TEST(SphereCast, AndTheOverlapAtItsStartAgreeAtEveryGapFromAFaceEdgeOrCorner) {
  struct Feature {
    const char* name;
    Vec3 point;    // on the surface, in the shape's space
    Vec3 outward;  // away from the shape there
  };
  const std::vector<Feature> boxFeatures = {
      {"face", {0.5f, 0.1f, 0.2f}, {1, 0, 0}},
      {"edge", {0.5f, 0.5f, 0.1f}, {1, 1, 0}},
      {"corner", {0.5f, 0.5f, 0.5f}, {1, 1, 1}},
  };
  const std::vector<Feature> meshFeatures = {
      {"face", {1, 0, 2}, {0, 1, 0}},
      {"edge", {5, 0, 1}, {1, 1, 0}},
      {"corner", {5, 0, 5}, {1, 1, 1}},
  };
  struct Target {
    const char* name;
    // Makes the collider (named "Target") and returns the transform its shape is in.
    std::function<engine::Transform&()> make;
    const std::vector<Feature>& features;
  };
  const std::vector<Target> targets = {
      {"box",
       []() -> engine::Transform& {
         GameObject& g = Make("Target", {3, 1, 2});
         AddBox(g, {1, 1, 1});
         return g.transform();
       },
       boxFeatures},
      {"turned box",
       []() -> engine::Transform& {
         GameObject& g = Make("Target", {3, 1, 2});
         g.transform().SetRotation(engine::math::Euler({20, 35, -10}));
         AddBox(g, {1, 1, 1});
         return g.transform();
       },
       boxFeatures},
      {"turned part of a body",
       []() -> engine::Transform& {
         GameObject& body = Make("Body", {3, 1, 2});
         body.transform().SetRotation(engine::math::Euler({0, 30, 0}));
         body.AddComponent<Rigidbody>().SetKinematic(true);
         AddSphere(Make("Other", {0, 0, -3}, "Default", &body.transform()), 0.3f);
         GameObject& part = Make("Target", {0.5f, 0.2f, 0}, "Default", &body.transform());
         part.transform().SetLocalEulerAngles({0, 0, 15});
         AddBox(part, {1, 1, 1});
         return part.transform();
       },
       boxFeatures},
      {"trigger",
       []() -> engine::Transform& {
         GameObject& g = Make("Target", {3, 1, 2});
         AddBox(g, {1, 1, 1}, true);
         return g.transform();
       },
       boxFeatures},
      {"trigger part of a body",
       []() -> engine::Transform& {
         GameObject& body = Make("Body", {3, 1, 2});
         body.AddComponent<Rigidbody>().SetKinematic(true);
         GameObject& part = Make("Target", {0, 0, 0}, "Default", &body.transform());
         AddBox(part, {1, 1, 1}, true);
         return part.transform();
       },
       boxFeatures},
      {"mesh",
       []() -> engine::Transform& {
         GameObject& g = Make("Target", {3, 1, 2});
         g.AddComponent<engine::MeshCollider>().SetMesh(
             {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, {0, 2, 1, 0, 3, 2});
         return g.transform();
       },
       meshFeatures},
  };
  const float gaps[] = {-0.01f, -0.003f, -0.001f, -0.0003f, 0.0f, 0.0003f, 0.001f, 0.003f, 0.01f};
  auto isTarget = [](const engine::Ref<Collider>& c) {
    return c && c->gameObject().name() == "Target";
  };
  for (const Target& target : targets) {
    Runtime rt(Def());
    const engine::Transform& shape = target.make();
    rt.AdvanceSeconds(kStep, kStep);
    for (const Feature& f : target.features) {
      const Vec3 surface = shape.TransformPoint(f.point);
      const Vec3 out = glm::normalize(shape.TransformDirection(f.outward));
      for (const float radius : {0.4f, 0.95f}) {
        for (const float gap : gaps) {
          SCOPED_TRACE(std::string(target.name) + " " + f.name + " r=" + std::to_string(radius) +
                       " gap=" + std::to_string(gap));
          const Vec3 centre = surface + out * (radius + gap);
          const bool overlap = Physics::CheckSphere(centre, radius);
          const std::vector<engine::Ref<Collider>> near = Physics::OverlapSphere(centre, radius);
          EXPECT_EQ(std::count_if(near.begin(), near.end(), isTarget), overlap ? 1 : 0);
          // Touching is within a millimetre.
          if (gap <= -0.001f) {
            EXPECT_TRUE(overlap);
          }
          if (gap >= 0.003f) {
            EXPECT_FALSE(overlap);
          }
          for (const float length : {1.0f, 0.005f}) {
            SCOPED_TRACE("length " + std::to_string(length));
            std::vector<RaycastHit> hits;
            for (const RaycastHit& h : Physics::SphereCastAll(centre, radius, -out, length))
              if (isTarget(h.collider)) hits.push_back(h);
            RaycastHit nearest;
            const bool one = Physics::SphereCast(centre, radius, -out, &nearest, length);
            EXPECT_EQ(one, !hits.empty());
            if (overlap || gap > length) {
              EXPECT_TRUE(hits.empty());
              continue;
            }
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_TRUE(isTarget(nearest.collider));
            EXPECT_NEAR(hits[0].distance, std::max(gap, 0.0f), 1.1e-3f);
            EXPECT_EQ(nearest.distance, hits[0].distance);
            EXPECT_LT(glm::length(hits[0].point - surface), 2e-3f);
            EXPECT_GT(glm::dot(hits[0].normal, out), 0.999f);
          }
          // Moving away it meets nothing, whether it starts touching or not.
          for (const RaycastHit& h : Physics::SphereCastAll(centre, radius, out, 1.0f))
            EXPECT_FALSE(isTarget(h.collider));
        }
      }
    }
  }
}
