// Decal maps: their sizes, the memory budget and its clean-up, the projector's colour, the two
// warnings, and marks on the shipped hand landing only where they are aimed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/render/decal_paint.h"
#include "engine/resources/resources.h"
#include "game/gameplay/decals.h"
#include "game/gameplay/interactives.h"
#include "gameplay_test_support.h"

namespace {

using engine::Vec2;
using engine::Vec3;
using gameplaytest::kFrame;
using tiptoe::DecalsManager;

// Fully opaque, so the quartering that padded translucent decals get never changes it, and tests
// using it can ignore padding.
constexpr engine::Color kRed{1, 0, 0, 1};

// Each test gets a started session and one live manager. Time moves only when a test advances
// frames, so the manager's periodic check cannot run in the middle of a test that doesn't.
class DecalsTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    manager = &engine::GameObject::Create("DecalsManager").AddComponent<DecalsManager>();
  }

  // A box whose bounds have half-extents (x, 0, 0) once scaled, with one paintable material.
  engine::MeshRenderer& Paintable(const std::string& name, float halfExtentX = 0.03f) {
    // The unit box has half-extents of 0.5, so scaling x by twice the wanted value gives exactly
    // that value, and the zero y and z keep it the whole length. The default 0.03 gives 0.03 * 256
    // = 7.68, rounded to 8 and raised to the 16 texel minimum.
    engine::GameObject& go = engine::CreatePrimitive(engine::PrimitiveType::Box, name);
    go.transform().SetLocalScale({halfExtentX * 2, 0, 0});
    auto* r = go.GetComponent<engine::MeshRenderer>();
    auto m = std::make_shared<engine::Material>(engine::ShaderType::Lit, name);
    // Declaring the slot while leaving it empty is what makes the material paintable. A material
    // without it is refused, and so is one whose slot was filled by someone else.
    m->DeclareTexture("_DecalColorMap");
    r->SetSharedMaterial(m);
    return *r;
  }

  // A red decal over the renderer's centre, looking along +z.
  std::shared_ptr<engine::Texture2D> Paint(engine::Renderer& r, engine::Color color = kRed,
                                           bool padding = true) {
    // The projector starts one unit in front of the centre with a depth of 2, so the flat box sits
    // halfway through the projected volume.
    return manager->RenderDecal(&r, nullptr, r.bounds().center - Vec3(0, 0, 1),
                                engine::math::Identity(), color, {1, 1}, 2, padding, false, false);
  }

  bool Cached(const engine::Renderer& r) const {
    // The cache is a sequence of renderer and map pairs, so this is a linear search by address.
    for (const auto& [ref, packed] : manager->rendererCache)
      if (ref.Get() == &r) return true;
    return false;
  }

  void Seconds(double s) {
    // Rounds to the nearest frame count, since truncating a quotient that falls just below a whole
    // number would lose a frame.
    runtime().AdvanceFrames(static_cast<int>(std::lround(s / kFrame)), kFrame);
  }

  DecalsManager* manager = nullptr;
};

}  // namespace

TEST_F(DecalsTest, CeilPowerOfTwoIsTheSmallestPowerAtLeastTheValue) {
  // 4097 gives 8192, so the 4096 limit on maps is not applied here but in the sizing that calls
  // this. Zero stays zero rather than becoming 1.
  const std::array<std::pair<int, int>, 6> cases = {
      {{1, 1}, {2, 2}, {3, 4}, {154, 256}, {4097, 8192}, {0, 0}}};
  for (auto [v, expected] : cases)
    EXPECT_EQ(DecalsManager::PackedRenderer::CeilPowerOfTwo(v), expected) << v;
}

TEST_F(DecalsTest, MapsAreSizedFromTheBoundsClampedAndCountedInMegabytes) {
  struct Case {
    const char* name;
    float halfExtent;  // the length of the bounds' half-extents
    int side;
    float megabytes;
  };
  // The side is the half-extent length times 256, rounded with ties to even, raised to a power of
  // two and held within 16 to 4096. Rounding ties upward would turn 16.5 into 17 and then 32, so
  // that case tells the two apart. Memory is side * side * 4 bytes over 1,000,000: 256 * 256 * 4 =
  // 262144 bytes, or 0.262144.
  const Case cases[] = {
      {"tiny: 8 texels still get 16", 8.0f / 256, 16, 0.001024f},
      {"16.5 rounds to the even 16", 16.5f / 256, 16, 0.001024f},
      {"17.5 rounds to the even 18", 17.5f / 256, 32, 0.004096f},
      {"0.6 units: 153.6 -> 154 -> 256", 0.6f, 256, 0.262144f},
      {"huge: clamped to 4096", 100.0f, 4096, 67.108864f},
  };
  // Earlier maps stay cached while later ones are made, so the expected usage is a running sum.
  float total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::MeshRenderer& r = Paintable(c.name, c.halfExtent);
    const auto map = Paint(r);
    ASSERT_NE(map, nullptr) << logs.All();
    EXPECT_EQ(map->width(), c.side);
    EXPECT_EQ(map->height(), c.side);
    total += c.megabytes;
    // The tolerance is about a tenth of the smallest map's 0.001024, so a map left out of the
    // count would still show.
    EXPECT_NEAR(manager->memoryInUsage, total, 1e-4f);
    // The map is bound to the renderer's own material, which stays paintable.
    EXPECT_EQ(r.sharedMaterials()[0]->GetTexture("_DecalColorMap"), map);
    EXPECT_TRUE(r.hasInstancedMaterials());
  }
}

TEST_F(DecalsTest, APaddedTranslucentDecalIsDrawnAtAQuarterOfItsAlpha) {
  struct Case {
    const char* name;
    float alpha;
    bool padding;
    float drawn;
  };
  // The quarter needs both padding and an alpha below 1: 0.5 * 0.25 = 0.125. Either condition
  // alone leaves the alpha as given.
  const Case cases[] = {
      {"translucent, padded", 0.5f, true, 0.125f},
      {"opaque, padded", 1.0f, true, 1.0f},
      {"translucent, not padded", 0.5f, false, 0.5f},
  };
  engine::MeshRenderer& r = Paintable("Target");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto map = Paint(r, {1, 0, 0, c.alpha}, c.padding);
    ASSERT_NE(map, nullptr);
    // The projector keeps the colour of the last decal, so it has to be read before the next
    // Paint.
    EXPECT_FLOAT_EQ(manager->decalProjector->GetColor("_BaseColor").a, c.drawn);
  }
  // The default box gets a 16 by 16 map, so texel 8, 8 lies at its middle, under the decal's
  // centre.
  EXPECT_GT(Paint(r)->GetPixel(8, 8).a, 0);  // and the map is painted
}

TEST_F(DecalsTest, OverBudgetTheLeastRecentlyPaintedGoFirstAndTiesKeepTheEarlierEntry) {
  struct Case {
    const char* name;
    int mapsInBudget;
    bool repaintFirst;         // A painted again after C
    std::array<bool, 3> kept;  // A, B, C after the check
  };
  // Each map costs 0.001024. With room for one, the three maps' 0.003072 needs two evictions; with
  // room for two, a single eviction is enough and the tie decides between A and B. After the
  // repaint the paint times are A 2 s, B 0 s and C 1 s, so B is the oldest.
  const Case cases[] = {
      {"A and B tie: A, then B", 1, false, {false, false, true}},
      {"A and B tie: only A", 2, false, {false, true, true}},
      {"a repaint makes A recent: B goes", 2, true, {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the entries left by the previous case, whose renderers have been destroyed, so that
    // usage starts from zero again.
    manager->ClearDecalMaps();
    // The extra 0.0001 keeps float rounding from pushing an exact fit over the budget, yet is far
    // too small to admit another map.
    manager->memoryBudget = 0.001024f * c.mapsInBudget + 0.0001f;
    std::array<engine::MeshRenderer*, 3> r = {&Paintable("A"), &Paintable("B"), &Paintable("C")};
    Paint(*r[0]);
    Paint(*r[1]);  // the same game time as A
    Seconds(1);
    Paint(*r[2]);
    if (c.repaintFirst) {
      Seconds(1);
      Paint(*r[0]);
    }
    // Over budget until the next check, which runs every 8 s.
    EXPECT_EQ(manager->rendererCache.size(), 3u);
    // Eight seconds is a whole interval, so a check falls within it wherever the timer stood after
    // the earlier cases.
    Seconds(8);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Cached(*r[i]), c.kept[i]) << r[i]->gameObject().name();
      // An evicted renderer loses its map but can be painted again.
      if (!c.kept[i]) {
        EXPECT_EQ(r[i]->sharedMaterials()[0]->GetTexture("_DecalColorMap"), nullptr);
      }
    }
    EXPECT_LE(manager->memoryInUsage, manager->memoryBudget);
    for (engine::MeshRenderer* x : r) {
      // Painting all three again covers both paths: a kept renderer reuses its cached entry, an
      // evicted one gets a new map.
      ASSERT_NE(Paint(*x), nullptr) << logs.All();
      engine::DestroyImmediate(&x->gameObject());
    }
  }
}

TEST_F(DecalsTest, ADestroyedRenderersMemoryIsReturnedAtTheNextEightSecondCheck) {
  engine::MeshRenderer& kept = Paintable("Kept");
  engine::MeshRenderer& gone = Paintable("Gone");
  Paint(kept);
  Paint(gone);
  Seconds(3);
  engine::Destroy(&gone.gameObject());
  // Only 4 s have passed in total, so the destroyed renderer's entry and memory are still counted.
  Seconds(1);
  EXPECT_NEAR(manager->memoryInUsage, 2 * 0.001024f, 1e-6f);  // not before the check
  EXPECT_EQ(manager->rendererCache.size(), 2u);
  // Brings the total to 8.5 s, just past the check at 8 s.
  Seconds(4.5);
  EXPECT_NEAR(manager->memoryInUsage, 0.001024f, 1e-6f);
  ASSERT_EQ(manager->rendererCache.size(), 1u);
  EXPECT_TRUE(Cached(kept));
}

TEST_F(DecalsTest, RenderersThatCannotBePaintedWarnAndGetNothing) {
  struct Case {
    const char* name;
    bool decalable;
    // A filled slot is refused only when the manager has no entry for the renderer. Its own maps
    // fill the slot too, and those renderers can be repainted.
    bool preset;  // the slot already holds a map (a ragdoll given the hand's)
    const char* warning;
  };
  const Case cases[] = {
      {"Plain", false, false,
       "Tried to paint decal on object Plain which doesn't have any decalable materials applied!"},
      {"Ragdoll", true, true,
       "Tried to paint decal on object Ragdoll, but the decalable material Ragdoll (Instance) "
       "appears to be misconfigured. (Leave the _DecalColorMap null!)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::MeshRenderer& r = Paintable(c.name);
    if (!c.decalable) r.SetSharedMaterial(std::make_shared<engine::Material>());
    // Going through material() gives the renderer its own copy, which is why the expected warning
    // names "Ragdoll (Instance)".
    if (c.preset)
      r.material().SetTexture("_DecalColorMap", std::make_shared<engine::Texture2D>(16, 16));
    EXPECT_EQ(Paint(r), nullptr);
    EXPECT_TRUE(logs.Has(c.warning)) << logs.All();
    EXPECT_FALSE(Cached(r));
  }
  // Exact zero is right here, because a refused renderer must never be added to the total.
  EXPECT_EQ(manager->memoryInUsage, 0);
}

TEST_F(DecalsTest, ClearingFreesEveryMapAndASecondManagerRemovesItself) {
  engine::MeshRenderer& a = Paintable("A");
  Paint(a);
  Paint(Paintable("B"));
  manager->ClearDecalMaps();
  EXPECT_TRUE(manager->rendererCache.empty());
  EXPECT_EQ(manager->memoryInUsage, 0);
  EXPECT_EQ(a.sharedMaterials()[0]->GetTexture("_DecalColorMap"), nullptr);
  // Clearing must empty the slot as well as the cache; a leftover map would make the next paint
  // refuse this renderer as misconfigured.
  EXPECT_TRUE(DecalsManager::IsDecalable(*a.sharedMaterials()[0]));

  engine::GameObject& second = engine::GameObject::Create("Second");
  second.AddComponent<DecalsManager>();
  // The second manager needs a frame to go away. Its whole object disappears, not just the
  // component, and the first stays the instance.
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_EQ(DecalsManager::instance.Get(), manager);
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->Find("Second"), nullptr);
}

// [SECTION] Marks spread over frames
namespace {

// A unit box with one paintable material, at `x`.
engine::MeshRenderer& PaintableBox(const std::string& name, float x) {
  engine::GameObject& go = engine::CreatePrimitive(engine::PrimitiveType::Box, name);
  go.transform().SetPosition({x, 0, 0});
  auto* r = go.GetComponent<engine::MeshRenderer>();
  auto m = std::make_shared<engine::Material>(engine::ShaderType::Lit, name);
  m->DeclareTexture("_DecalColorMap");
  r->SetSharedMaterial(m);
  return *r;
}

// Marks over the box's top face, looking down, each a little apart.
std::vector<Vec3> TopFaceMarks(int n) {
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i)
    out.emplace_back(-0.4f + 0.08f * static_cast<float>(i), 0.6f, 0.3f - 0.06f * static_cast<float>(i));
  return out;
}

const engine::Quat kLookDown = engine::math::LookRotation(-engine::math::Up());

void ExpectSameMap(const engine::Renderer& a, const engine::Renderer& b) {
  const auto ta = std::dynamic_pointer_cast<engine::Texture2D>(
      a.sharedMaterials()[0]->GetTexture("_DecalColorMap"));
  const auto tb = std::dynamic_pointer_cast<engine::Texture2D>(
      b.sharedMaterials()[0]->GetTexture("_DecalColorMap"));
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  ASSERT_EQ(ta->width(), tb->width());
  int differ = 0, painted = 0;
  for (int y = 0; y < ta->height(); ++y)
    for (int x = 0; x < ta->width(); ++x) {
      differ += !(ta->GetPixel(x, y) == tb->GetPixel(x, y));
      painted += ta->GetPixel(x, y).a > 0;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(painted, 0);
}

}  // namespace

TEST_F(DecalsTest, ABurstOfMarksIsSpreadOverFramesAndLandsAsIfPaintedAtOnce) {
  // The same marks on two equal boxes: one all at once, one through the frame's limit while its
  // box moves and turns between frames. The waiting marks follow their box.
  engine::MeshRenderer& atOnce = PaintableBox("AtOnce", 0);
  engine::MeshRenderer& spread = PaintableBox("Spread", 5);
  const std::vector<Vec3> marks = TopFaceMarks(10);
  for (const Vec3& m : marks) {
    manager->RenderDecal(&atOnce, nullptr, m, kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false, false);
    manager->Paint(&spread, nullptr, m + Vec3(5, 0, 0), kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true,
                   false, false);
  }
  EXPECT_EQ(manager->pending.size(), marks.size() - DecalsManager::kMarksPerFrame);
  int frames = 0;
  while (!manager->pending.empty() && frames < 10) {
    spread.transform().SetPosition({5, 1.0f + static_cast<float>(frames), -2});
    spread.transform().SetRotation(engine::math::Euler(0, 30.0f * static_cast<float>(frames + 1), 0));
    runtime().AdvanceFrames(1, kFrame);
    ++frames;
  }
  EXPECT_EQ(frames, 2);  // 10 marks, 4 a frame
  ExpectSameMap(atOnce, spread);
}

TEST_F(DecalsTest, AMarkAskedForWhileOthersWaitQueuesBehindThemEvenInANewFrame) {
  engine::MeshRenderer& r = PaintableBox("Target", 0);
  const std::vector<Vec3> marks = TopFaceMarks(DecalsManager::kMarksPerFrame + 2);
  for (const Vec3& m : marks)
    manager->Paint(&r, nullptr, m, kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false, false);
  ASSERT_EQ(manager->pending.size(), 2u);
  // A component updated before the manager in the next frame would find room in that frame; the
  // mark still goes after the two that wait.
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_TRUE(manager->pending.empty());
  for (int i = 0; i < DecalsManager::kMarksPerFrame - 2; ++i)
    manager->Paint(&r, nullptr, marks[0], kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false, false);
  EXPECT_TRUE(manager->pending.empty());
  manager->Paint(&r, nullptr, marks[0], kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false, false);
  EXPECT_EQ(manager->pending.size(), 1u);
}

TEST_F(DecalsTest, WaitingMarksOfADestroyedRendererOrClearedMapsAreDropped) {
  engine::MeshRenderer& gone = PaintableBox("Gone", 0);
  engine::MeshRenderer& kept = PaintableBox("Kept", 5);
  const std::vector<Vec3> marks = TopFaceMarks(DecalsManager::kMarksPerFrame);
  for (const Vec3& m : marks)
    manager->Paint(&gone, nullptr, m, kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false, false);
  for (const Vec3& m : marks)
    manager->Paint(&kept, nullptr, m + Vec3(5, 0, 0), kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false,
                   false);
  ASSERT_EQ(manager->pending.size(), marks.size());
  engine::DestroyImmediate(&gone.gameObject());
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_TRUE(manager->pending.empty());
  EXPECT_NE(kept.sharedMaterials()[0]->GetTexture("_DecalColorMap"), nullptr);

  for (const Vec3& m : TopFaceMarks(DecalsManager::kMarksPerFrame + 3))
    manager->Paint(&kept, nullptr, m + Vec3(5, 0, 0), kLookDown, kRed, {0.2f, 0.2f}, 1.2f, true, false,
                   false);
  manager->ClearDecalMaps();
  EXPECT_TRUE(manager->pending.empty());
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_TRUE(manager->rendererCache.empty());
}

TEST_F(DecalsTest, WithNothingDrawnMarksArePaintedNowhereButASinkStillSeesThem) {
  engine::MeshRenderer& r = PaintableBox("Target", 0);
  tiptoe::SetDecalsUnseen(true);
  tiptoe::DecalRequest mark;
  mark.target = &r;
  mark.position = Vec3(0, 0.6f, 0);
  mark.rotation = kLookDown;
  mark.color = kRed;
  mark.size = {0.2f, 0.2f};
  mark.depth = 1.2f;
  tiptoe::PaintDecal(mark);
  EXPECT_TRUE(manager->rendererCache.empty());
  EXPECT_TRUE(manager->pending.empty());
  int seen = 0;
  tiptoe::SetDecalSink([&seen](const tiptoe::DecalRequest&) { ++seen; });
  tiptoe::PaintDecal(mark);
  EXPECT_EQ(seen, 1);
  tiptoe::SetDecalSink({});
  tiptoe::SetDecalsUnseen(false);
  tiptoe::PaintDecal(mark);
  EXPECT_EQ(manager->rendererCache.size(), 1u);
}

// [SECTION] The shipped hand
namespace {

class HandDecalsTest : public DecalsTest {
 protected:
  void SetUp() override {
    DecalsTest::SetUp();
    MakeFloor();
    engine::Resources::SetContentDir(coretest::DefaultContentDir());
    engine::GameObject* tpl = engine::Resources::Load("Hands/PlayerHand");
    ASSERT_NE(tpl, nullptr) << logs.All();
    hand = engine::Instantiate(*tpl, Vec3(0), engine::math::Identity())
               ->GetComponent<tiptoe::PlayerHand>();
    ASSERT_NE(hand, nullptr);
    runtime().AdvanceFrames(1, kFrame);
  }

  // Marks as the game paints them: with the shipped decal image, looking along the game
  // camera's forward.
  void PaintAsTheGameDoes() {
    tiptoe::GameContent content;
    ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), content)) << logs.All();
    tiptoe::Database* db = tiptoe::Database::GetDatabase();
    ASSERT_NE(db, nullptr);
    db->content.textures = content.database.textures;
    tiptoe::ClearGameplayTextureCache();
    const auto decal =
        std::dynamic_pointer_cast<engine::Texture2D>(tiptoe::GameplayTexture("default_decal"));
    ASSERT_TRUE(decal && decal->name.find("built-in") == std::string::npos) << logs.All();
    engine::GameObject& camObject = engine::GameObject::Create("GameCamera");
    camObject.transform().SetPosition(hand->transform().position() + Vec3(0, 7.5f, -7.0f));
    camObject.transform().SetEulerAngles({38, 0, 0});
    auto& cams = engine::GameObject::Create("CameraManager").AddComponent<tiptoe::CameraManager>();
    cams.mainCamera = &camObject.AddComponent<engine::Camera>();
  }

  struct Coverage {
    int none = 0, partial = 0, full = 0;
    int total() const { return none + partial + full; }
  };
  // The map's texels under the hand's surface as it is posed (parts folded away by a blend
  // shape have none), by how much of them is painted.
  Coverage HandCoverage(const engine::Texture2D& map) const {
    const engine::SkinnedMeshRenderer& r = *hand->handRenderer;
    const engine::Mesh& mesh = *r.sharedMesh;
    std::vector<Vec3> world;
    engine::PoseSkinnedVertices(r, world);
    const int w = map.width();
    std::vector<uint8_t> surface(static_cast<size_t>(w) * w, 0);
    for (int s = 0; s < mesh.subMeshCount(); ++s) {
      const auto& tris = mesh.GetTriangles(s);
      for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        const Vec3 n = glm::cross(world[tris[t + 1]] - world[tris[t]],
                                  world[tris[t + 2]] - world[tris[t]]);
        if (glm::length(n) < 1e-8f) continue;
        const Vec2 a = mesh.uv()[tris[t]] * static_cast<float>(w),
                   b = mesh.uv()[tris[t + 1]] * static_cast<float>(w),
                   c = mesh.uv()[tris[t + 2]] * static_cast<float>(w);
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::abs(area) < 1e-9f) continue;
        const int x0 = std::max(0, static_cast<int>(std::min({a.x, b.x, c.x}))),
                  x1 = std::min(w - 1, static_cast<int>(std::max({a.x, b.x, c.x})));
        const int y0 = std::max(0, static_cast<int>(std::min({a.y, b.y, c.y}))),
                  y1 = std::min(w - 1, static_cast<int>(std::max({a.y, b.y, c.y})));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const Vec2 p(x + 0.5f, y + 0.5f);
            const float l1 = ((p.x - a.x) * (c.y - a.y) - (p.y - a.y) * (c.x - a.x)) / area;
            const float l2 = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / area;
            if (l1 >= 0 && l2 >= 0 && l1 + l2 <= 1) surface[static_cast<size_t>(y) * w + x] = 1;
          }
      }
    }
    Coverage out;
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < w; ++x) {
        if (!surface[static_cast<size_t>(y) * w + x]) continue;
        const int a = map.GetPixel(x, y).a;
        ++(a == 0 ? out.none : a == 255 ? out.full : out.partial);
      }
    return out;
  }

  tiptoe::PlayerHand* hand = nullptr;
};

}  // namespace

TEST_F(HandDecalsTest, AMarkOnTheHandLandsOnlyWhereItWasAimed) {
  // A small box straight down onto the tip of a thumb. Each texel the paint touches is looked up
  // in the hand's layout: every part of the mesh that uses that texel must lie in the box (give
  // or take the padding). With overlapping UVs the palm and the other fingers would share it.
  engine::SkinnedMeshRenderer& r = *hand->handRenderer;
  const engine::Transform* tip = r.FindBone("LeftUpper")->Find("LeftUpper_End");
  ASSERT_NE(tip, nullptr);
  const Vec3 target = tip->position();
  const Vec2 half(0.12f, 0.12f);
  // Starting 0.6 above the tip with a depth of 1.2 puts the tip in the middle of the box.
  const auto map = manager->RenderDecal(&r, nullptr, target + Vec3(0, 0.6f, 0),
                                        engine::math::LookRotation(-engine::math::Up()), kRed, half,
                                        1.2f, true, false, false);
  ASSERT_NE(map, nullptr) << logs.All();
  // Both material slots must hold the same map, since the hand has one texture layout across its
  // submeshes.
  EXPECT_EQ(r.sharedMaterials()[0]->GetTexture("_DecalColorMap"), map);
  EXPECT_EQ(r.sharedMaterials()[1]->GetTexture("_DecalColorMap"), map);

  const engine::Mesh& mesh = *r.sharedMesh;
  std::vector<Vec3> world;
  // The paint was projected onto the posed hand, so the surface points must come from posed
  // vertices and not from the mesh's stored ones.
  engine::PoseSkinnedVertices(r, world);
  // Maps are square, so the width scales both u and v to texels.
  const float w = static_cast<float>(map->width());
  int painted = 0, checked = 0, stray = 0;
  std::string first;
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    const auto& tris = mesh.GetTriangles(s);
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
      const std::array<uint32_t, 3> k = {tris[t], tris[t + 1], tris[t + 2]};
      const Vec2 a = mesh.uv()[k[0]] * w, b = mesh.uv()[k[1]] * w, c = mesh.uv()[k[2]] * w;
      // Twice the signed area. Keeping the sign lets the divisions below give positive weights
      // inside the triangle for either winding, and skipping near-zero values avoids dividing by
      // zero.
      const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (std::abs(area) < 1e-9f) continue;
      const int x0 = static_cast<int>(std::min({a.x, b.x, c.x})),
                x1 = static_cast<int>(std::max({a.x, b.x, c.x}));
      const int y0 = static_cast<int>(std::min({a.y, b.y, c.y})),
                y1 = static_cast<int>(std::max({a.y, b.y, c.y}));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          if (map->GetPixel(x, y).a == 0) continue;
          const Vec2 p(x + 0.5f, y + 0.5f);
          // Barycentric weights of the texel's centre. With a = (0,0), b = (4,0), c = (0,4) and p
          // = (1.5,0.5), area is 16, l1 = 6 / 16 = 0.375, l2 = 2 / 16 = 0.125 and l0 = 0.5.
          const float l1 = ((p.x - a.x) * (c.y - a.y) - (p.y - a.y) * (c.x - a.x)) / area;
          const float l2 = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / area;
          const float l0 = 1 - l1 - l2;
          // A negative weight means the centre is outside this triangle. Padding texels beyond the
          // edge of the layout match no triangle and are never checked.
          if (l0 < 0 || l1 < 0 || l2 < 0) continue;
          const Vec3 q = world[k[0]] * l0 + world[k[1]] * l1 + world[k[2]] * l2;
          ++checked;
          // The box looks straight down, so only x and z are compared. A point may be up to 0.12 +
          // 0.1 = 0.22 from the target on each axis.
          if (std::abs(q.x - target.x) > half.x + 0.1f ||
              std::abs(q.z - target.z) > half.y + 0.1f) {
            if (stray++ == 0) first = "texel " + std::to_string(x) + "," + std::to_string(y);
          }
        }
    }
  }
  for (int y = 0; y < map->height(); ++y)
    for (int x = 0; x < map->width(); ++x) painted += map->GetPixel(x, y).a > 0;
  EXPECT_EQ(stray, 0) << "first: " << first << " shows a surface point outside the box";
  // Without these two lower bounds an empty map, or paint that lies mostly in the padding, would
  // pass with no strays.
  EXPECT_GT(painted, 20);
  EXPECT_GT(checked, painted / 2);
}

TEST_F(HandDecalsTest, TheShooterPaintsTheHandUnderAClick) {
  engine::GameObject& camObject = engine::GameObject::Create("ShooterCamera");
  camObject.transform().SetPosition({0, 8, 0});
  camObject.transform().SetEulerAngles({90, 0, 0});  // looking down
  engine::Camera& cam = camObject.AddComponent<engine::Camera>();
  auto& cams = engine::GameObject::Create("CameraManager").AddComponent<tiptoe::CameraManager>();
  cams.mainCamera = &cam;
  auto& shooter = engine::GameObject::Create("Shooter").AddComponent<tiptoe::DecalShooter>();
  shooter.hitMask = engine::Layers::GetMask({"Player"});
  shooter.color = kRed;
  shooter.size = 0.5f;
  runtime().AdvanceFrames(1, kFrame);

  const Vec3 body = hand->transform().position() + Vec3(0, 0.3f, 0);  // the hand's sphere
  const Vec3 screen = cam.WorldToScreenPoint(body);
  // A frame without a press comes first, to show that the shooter does nothing until the click.
  PointerFrame(kNone);
  EXPECT_FALSE(logs.Has("yes"));
  PointerFrame(kDown, {screen.x, screen.y});
  EXPECT_TRUE(logs.Has("yes")) << logs.All();
  // Being fatal, this also keeps front() below from being called on an empty cache.
  ASSERT_TRUE(Cached(*hand->handRenderer));
  const auto map = manager->rendererCache.front().second.texture;
  int painted = 0;
  for (int y = 0; y < map->height(); ++y)
    for (int x = 0; x < map->width(); ++x) painted += map->GetPixel(x, y).a > 0;
  EXPECT_GT(painted, 0);
}

TEST_F(HandDecalsTest, TheRagdollSharesTheHandsTextureLayoutSoMarksCarryOverAtDeath) {
  // The ragdoll builds its mesh when it first wakes, at death, from the pose of that moment.
  hand->handRenderer->FindBone("LeftLow")->SetLocalRotation(engine::math::Euler(-40, 0, 10));
  hand->handRenderer->FindBone("RightUpper")->SetLocalRotation(engine::math::Euler(20, 30, 0));
  hand->ragdoll->EnableRagdoll(hand);
  runtime().AdvanceFrames(1, kFrame);
  const engine::SkinnedMeshRenderer* ragdoll = hand->ragdoll->ragdollRenderer();
  ASSERT_NE(ragdoll, nullptr);
  ASSERT_TRUE(ragdoll->sharedMesh);
  const auto& a = hand->handRenderer->sharedMesh->uv();
  const auto& b = ragdoll->sharedMesh->uv();
  // The layouts are compared vertex by vertex, so the counts must match before the loop indexes
  // both.
  ASSERT_EQ(a.size(), b.size());
  float worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, glm::distance(a[i], b[i]));
  // In UV units half a texel of a 512 map is about 0.00098; the worst vertex must stay below that.
  EXPECT_LT(worst, 0.5f / 512) << "more than half a texel of the hand's map apart";
}

TEST_F(HandDecalsTest, ACutsTwelveMarksSplashTheHandInsteadOfCoveringIt) {
  // Each mark is a splat with drops about a finger wide: together they leave most of the hand
  // as it was, and their soft edges show as partly covered texels around them.
  PaintAsTheGameDoes();
  hand->CutFingers();
  const auto map = std::dynamic_pointer_cast<engine::Texture2D>(
      hand->handRenderer->sharedMaterials()[0]->GetTexture("_DecalColorMap"));
  ASSERT_NE(map, nullptr) << logs.All();
  const Coverage c = HandCoverage(*map);
  ASSERT_GT(c.total(), 10000);
  // Painted with the round spot over the whole box, two thirds came out fully covered.
  EXPECT_LT(c.full, c.total() * 4 / 10) << "painted: " << c.full << " full, " << c.partial
                                        << " partly, of " << c.total();
  EXPECT_GT(c.none, c.total() * 35 / 100);
  EXPECT_GT(c.partial, (c.full + c.partial) / 5);
}

TEST_F(HandDecalsTest, TheFallenFingersAreTheHandsOwnAndKeepTheMarksPaintedBeforeTheCut) {
  // The separate copy of a walking finger is the hand's own part of it, texture layout
  // included, so the hand's map shows on it where the marks were. A mark painted after the cut
  // lands on the hand, not on the finger folded away into the palm.
  PaintAsTheGameDoes();
  tiptoe::Finger* finger = hand->GetFinger(tiptoe::FingerType::LeftLow);
  ASSERT_NE(finger, nullptr);
  auto* copy = dynamic_cast<engine::MeshRenderer*>(finger->render.Get());
  ASSERT_NE(copy, nullptr);
  const std::shared_ptr<engine::Mesh> part = copy->GetComponent<engine::MeshFilter>()->mesh();
  ASSERT_TRUE(part);
  ASSERT_EQ(part->subMeshCount(), 2);  // skin and nail
  EXPECT_GT(part->GetTriangles(1).size(), 0u);
  ASSERT_EQ(copy->sharedMaterials().size(), 2u);

  // Where the copy sits, its vertices are the hand's at rest, with the same UVs.
  const engine::SkinnedMeshRenderer& r = *hand->handRenderer;
  const engine::Mesh& mesh = *r.sharedMesh;
  const engine::Mat4 handToWorld = r.transform().localToWorldMatrix();
  const engine::Mat4 copyToWorld = copy->transform().localToWorldMatrix();
  float worst = 0;
  for (size_t i = 0; i < part->vertices().size(); ++i) {
    float nearest = 1e9f;
    for (size_t j = 0; j < mesh.vertices().size(); ++j) {
      if (glm::distance(mesh.uv()[j], part->uv()[i]) > 1e-6f) continue;
      const Vec3 a = Vec3(handToWorld * engine::Vec4(mesh.vertices()[j], 1));
      const Vec3 b = Vec3(copyToWorld * engine::Vec4(part->vertices()[i], 1));
      nearest = std::min(nearest, glm::distance(a, b));
    }
    worst = std::max(worst, nearest);
  }
  EXPECT_LT(worst, 1e-3f);

  // A mark on the walking finger's tip, then the cut and its twelve marks.
  const Vec3 tip = r.FindBone("LeftLow_Tip")->position();
  manager->RenderDecal(hand->handRenderer.Get(), tiptoe::GameplayTexture("default_decal"), tip,
                       engine::math::LookRotation(engine::math::Forward()), kRed, {0.3f, 0.3f},
                       0.5f, true, false, false);
  std::vector<uint8_t> before;
  auto map = std::dynamic_pointer_cast<engine::Texture2D>(
      r.sharedMaterials()[0]->GetTexture("_DecalColorMap"));
  ASSERT_NE(map, nullptr);
  auto texelOf = [&](Vec2 uv) {
    const int w = map->width();
    return std::pair{std::clamp(static_cast<int>(uv.x * w), 0, w - 1),
                     std::clamp(static_cast<int>(uv.y * w), 0, w - 1)};
  };
  int marked = 0;
  for (const Vec2& uv : part->uv()) {
    const auto [x, y] = texelOf(uv);
    before.push_back(map->GetPixel(x, y).a);
    marked += before.back() > 0;
  }
  EXPECT_GT(marked, 0);
  EXPECT_LT(marked, static_cast<int>(part->uv().size()) / 2);

  hand->CutFingers();
  hand->CopyDecalsToRagdoll();  // what the death does (this hand was never running)
  for (size_t slot = 0; slot < 2; ++slot)
    EXPECT_EQ(copy->sharedMaterials()[slot]->GetTexture("_DecalColorMap"), map) << slot;
  int changed = 0;
  for (size_t i = 0; i < part->uv().size(); ++i) {
    const auto [x, y] = texelOf(part->uv()[i]);
    changed += map->GetPixel(x, y).a != before[i];
  }
  EXPECT_EQ(changed, 0);
}
