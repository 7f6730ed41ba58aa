// The CPU decal painter: which texels of a small map a projector box reaches, in what colour,
// and the UV chart layout that keeps parts of a mesh apart in the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "engine/render/decal_paint.h"
#include "render_test_support.h"

using engine::Color;
using engine::Color32;
using engine::DecalPainter;
using engine::Material;
using engine::Mesh;
using engine::Quat;
using engine::Rect;
using engine::Texture2D;
using engine::Vec2;
using engine::Vec3;
namespace math = engine::math;

namespace {

constexpr int kMap = 16;
constexpr Color32 kClear{0, 0, 0, 0};
constexpr Color32 kRed{255, 0, 0, 255};

// A unit quad in the xy plane facing -z, UVs 0..1 over it: texel (x, y) of a 16x16 map shows the
// world point ((x + 0.5) / 16 - 0.5, (y + 0.5) / 16 - 0.5, 0).
class DecalPaint : public rendertest::NullWorld {
 protected:
  void SetUp() override {
    NullWorld::SetUp();
    quad = engine::primitives::Quad(1, 1);
    map = std::make_shared<Texture2D>(kMap, kMap, kClear);
    projector.SetColor(engine::kDecalColorProperty, {1, 0, 0, 1});
  }

  // A projector in front of the quad (at z = -1) looking at it along +z, or behind it looking
  // back along -z.
  static Quat FromFront() { return math::Identity(); }
  static Quat FromBehind() { return math::AngleAxis(180, math::Up()); }

  int Paint(const Vec3& at, const Quat& rotation, Vec2 size, float depth,
            const Rect* viewport = nullptr) {
    DecalPainter painter(*map);
    painter.SetViewProjection(engine::DecalView(at, rotation),
                              engine::DecalProjection(size, depth));
    if (viewport) painter.SetViewport(*viewport);
    painter.DrawMesh(*quad, engine::Mat4(1.0f), 0, projector);
    return painter.Execute();
  }

  // As a padded decal is drawn: the same projector over the four shifted viewports.
  int PaintPadded(const Vec3& at, Vec2 size, float depth) {
    const float w = static_cast<float>(map->width()), h = static_cast<float>(map->height());
    DecalPainter painter(*map);
    painter.SetViewProjection(engine::DecalView(at, FromFront()),
                              engine::DecalProjection(size, depth));
    for (const Rect& vp : {Rect{1, 1, w + 1, h + 1}, Rect{-1, -1, w - 1, h - 1},
                           Rect{-1, 1, w - 1, h + 1}, Rect{1, -1, w + 1, h - 1}}) {
      painter.SetViewport(vp);
      painter.DrawMesh(*quad, engine::Mat4(1.0f), 0, projector);
    }
    return painter.Execute();
  }

  // Texels that differ from transparent black, as (x, y) pairs.
  std::set<std::pair<int, int>> Painted() const {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < kMap; ++y)
      for (int x = 0; x < kMap; ++x)
        if (map->GetPixel(x, y) != kClear) out.insert({x, y});
    return out;
  }

  static std::set<std::pair<int, int>> Square(int from, int to) {
    std::set<std::pair<int, int>> out;
    for (int y = from; y <= to; ++y)
      for (int x = from; x <= to; ++x) out.insert({x, y});
    return out;
  }

  std::shared_ptr<Mesh> quad;
  std::shared_ptr<Texture2D> map;
  Material projector{engine::ShaderType::Unlit, "Projector"};
};

}  // namespace

TEST_F(DecalPaint, TexelsInsideTheBoxTakeTheTintAndTheRestStayUntouched) {
  // Half-extents 0.25 cover world x, y in [-0.25, 0.25]: texels 4..11 both ways.
  const uint64_t before = map->version();
  EXPECT_EQ(Paint({0, 0, -1}, FromFront(), {0.25f, 0.25f}, 2), 64);
  EXPECT_EQ(Painted(), Square(4, 11));
  EXPECT_EQ(map->GetPixel(7, 7), kRed);
  EXPECT_GT(map->version(), before);  // applied, so the GPU copy follows
}

TEST_F(DecalPaint, TheBoxReachesOnlyDepthUnitsAlongTheProjectorsForward) {
  struct Case {
    const char* name;
    Vec3 at;
    float depth;
    bool paints;
  };
  const Case cases[] = {
      {"surface inside the depth", {0, 0, -1}, 1.5f, true},
      {"surface beyond the far plane", {0, 0, -1}, 0.5f, false},
      {"surface behind the projector", {0, 0, 0.5f}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map->pixels().Fill(kClear);
    EXPECT_EQ(Paint(c.at, FromFront(), {0.25f, 0.25f}, c.depth) > 0, c.paints);
  }
}

TEST_F(DecalPaint, BackFacesAreSkippedOnlyWhenCulling) {
  struct Case {
    const char* name;
    Vec3 at;
    Quat rotation;
    bool cull;
    bool paints;
  };
  const Case cases[] = {
      {"front face, culling", {0, 0, -1}, FromFront(), true, true},
      {"back face, culling", {0, 0, 1}, FromBehind(), true, false},
      {"back face, not culling", {0, 0, 1}, FromBehind(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map->pixels().Fill(kClear);
    if (c.cull) {
      projector.EnableKeyword(engine::kDecalBackfaceCullingKeyword);
    } else {
      projector.DisableKeyword(engine::kDecalBackfaceCullingKeyword);
    }
    EXPECT_EQ(Paint(c.at, c.rotation, {0.25f, 0.25f}, 2) > 0, c.paints);
  }
}

TEST_F(DecalPaint, ViewportsShiftAndScaleTheLayoutLikeAGlViewport) {
  // Viewport (x, y, w, h): texel = x + u * w, clipped to the viewport and the map.
  struct Case {
    const char* name;
    Rect viewport;
    int from, to;  // painted texels, both axes
  };
  const Case cases[] = {
      {"shifted up by one, one wider", {1, 1, kMap + 1, kMap + 1}, 5, 13},
      {"shifted down by one, one narrower", {-1, -1, kMap - 1, kMap - 1}, 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map->pixels().Fill(kClear);
    Paint({0, 0, -1}, FromFront(), {0.25f, 0.25f}, 2, &c.viewport);
    EXPECT_EQ(Painted(), Square(c.from, c.to));
  }
  // A viewport past the map writes nothing outside it.
  map->pixels().Fill(kClear);
  const Rect far{8, 8, kMap, kMap};
  Paint({0, 0, -1}, FromFront(), {1, 1}, 2, &far);
  EXPECT_EQ(Painted(), Square(8, kMap - 1));
}

TEST_F(DecalPaint, TheFourPaddingViewportsSpreadTheDecalBeyondItsEdge) {
  const float w = kMap, h = kMap;
  DecalPainter painter(*map);
  painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                            engine::DecalProjection({0.25f, 0.25f}, 2));
  for (const Rect& vp : {Rect{1, 1, w + 1, h + 1}, Rect{-1, -1, w - 1, h - 1},
                         Rect{-1, 1, w - 1, h + 1}, Rect{1, -1, w + 1, h - 1}}) {
    painter.SetViewport(vp);
    painter.DrawMesh(*quad, engine::Mat4(1.0f), 0, projector);
  }
  painter.Execute();
  // The unpadded decal covers 4..11; padded it reaches one texel further down and, as the wider
  // viewports also scale the layout, two further up.
  EXPECT_EQ(Painted(), Square(3, 13));
}

TEST_F(DecalPaint, APaddedDecalReachesEachTexelOnceWithItsFourOpacitiesAddedUp) {
  // A flat image: every texel any of the four draws reaches must come out as one blend of it.
  // Blended four times over itself, half coverage would come out at 94%.
  struct Case {
    const char* name;
    float tint;            // the projector's alpha for each of the four draws
    uint8_t imageAlpha;
    int coverage;          // in the map, 0..255
  };
  const Case cases[] = {
      {"opaque tint, half-transparent image", 1.0f, 128, 128},
      {"a padded half-alpha decal is drawn at a quarter", 0.125f, 255, 128},
      {"both", 0.125f, 128, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = std::make_shared<Texture2D>(4, 4, Color32{255, 255, 255, c.imageAlpha});
    projector.SetTexture(engine::kDecalTextureProperty, image);
    projector.SetColor(engine::kDecalColorProperty, {1, 0, 0, c.tint});
    map->pixels().Fill(kClear);
    EXPECT_EQ(PaintPadded({0, 0, -1}, {0.25f, 0.25f}, 2), static_cast<int>(Square(3, 13).size()));
    EXPECT_EQ(Painted(), Square(3, 13));
    for (const auto& [x, y] : Painted())
      ASSERT_NEAR(map->GetPixel(x, y).a, c.coverage, 1) << x << "," << y;
  }
  // A second padded mark over the first is blended over it once: 0.5 over 0.5 covers 0.75.
  projector.SetColor(engine::kDecalColorProperty, {1, 0, 0, 1});
  projector.SetTexture(engine::kDecalTextureProperty,
                       std::make_shared<Texture2D>(4, 4, Color32{255, 255, 255, 128}));
  map->pixels().Fill(kClear);
  PaintPadded({0, 0, -1}, {0.25f, 0.25f}, 2);
  PaintPadded({0, 0, -1}, {0.25f, 0.25f}, 2);
  EXPECT_NEAR(map->GetPixel(7, 7).ToColor().a, 0.75f, 0.01f);
}

TEST_F(DecalPaint, ARoundSoftDecalPaintsARoundPatchThatFadesTowardsItsEdge) {
  // A white disc, opaque to 0.3 of the image's half-width and clear beyond 0.6, padded onto a
  // quad the box just covers: the patch must be the disc, not the box's square.
  constexpr int kImage = 64, kSide = 64;
  auto image = std::make_shared<Texture2D>(kImage, kImage, kClear);
  for (int y = 0; y < kImage; ++y)
    for (int x = 0; x < kImage; ++x) {
      const float r = std::hypot((x + 0.5f) / kImage * 2 - 1, (y + 0.5f) / kImage * 2 - 1);
      const float t = std::clamp((0.6f - r) / 0.3f, 0.0f, 1.0f);
      const auto a = static_cast<uint8_t>(std::lround(255 * t * t * (3 - 2 * t)));
      image->SetPixel(x, y, {255, 255, 255, a});
    }
  image->wrapMode = engine::WrapMode::Clamp;
  projector.SetTexture(engine::kDecalTextureProperty, image);
  map = std::make_shared<Texture2D>(kSide, kSide, kClear);
  PaintPadded({0, 0, -1}, {0.5f, 0.5f}, 2);

  const float c = kSide / 2.0f;
  int inside = 0, partial = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int a = map->GetPixel(x, y).a;
      const float r = std::hypot(x + 0.5f - c, y + 0.5f - c) / c;  // in half-widths of the box
      // The padding shifts and spreads it by up to two texels (0.06 here).
      if (r < 0.23f) {
        EXPECT_GE(a, 250) << x << "," << y;
      }
      if (r > 0.68f) {
        EXPECT_EQ(a, 0) << x << "," << y;  // the corners of the box among them
      }
      inside += a > 0;
      partial += a > 0 && a < 255;
    }
  // The ring between 0.3 and 0.6 is soft: most of its texels are partly covered.
  const float ring = engine::kPi * (0.6f * 0.6f - 0.3f * 0.3f) * c * c;
  EXPECT_GT(partial, ring * 0.7f);
  EXPECT_LT(inside, engine::kPi * 0.68f * 0.68f * c * c);
  // Coverage falls off along a radius.
  for (int x = kSide / 2 + 1; x < kSide; ++x)
    EXPECT_LE(map->GetPixel(x, kSide / 2).a, map->GetPixel(x - 1, kSide / 2).a) << x;
}

TEST_F(DecalPaint, GeometryFoldedToAPointTakesNoMark) {
  // Two triangles side by side in UV; the right one's corners all sit at one point in the box
  // (a part a blend shape has folded away). Painted, its texels would all take the read there.
  auto mesh = std::make_shared<Mesh>("Folded");
  mesh->SetVertices(std::vector<Vec3>(6, Vec3(0.0f)));
  mesh->SetUV({{0, 0}, {0, 1}, {0.5f, 0}, {0.5f, 0}, {0.5f, 1}, {1, 0}});
  mesh->SetTriangles({0, 1, 2, 3, 4, 5});
  const std::vector<Vec3> world = {{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0, -0.5f, 0},
                                   {0.1f, 0.1f, 0}, {0.1f, 0.1f, 0}, {0.1f, 0.1f, 0}};
  DecalPainter painter(*map);
  painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                            engine::DecalProjection({1, 1}, 2));
  painter.DrawMesh(*mesh, world, 0, projector);
  ASSERT_GT(painter.Execute(), 0);
  for (const auto& [x, y] : Painted()) EXPECT_LT(x, kMap / 2) << x << "," << y;
}

TEST_F(DecalPaint, TranslucentDecalsBlendOverOnceAndTheEraserTakesCoverageAway) {
  // The quad's two triangles share the diagonal through texel centres (x, x): each texel must
  // be blended exactly once, or the diagonal would come out darker.
  projector.SetColor(engine::kDecalColorProperty, {1, 0, 0, 0.5f});
  Paint({0, 0, -1}, FromFront(), {1, 1}, 2);
  for (int y = 0; y < kMap; ++y)
    for (int x = 0; x < kMap; ++x)
      ASSERT_EQ(map->GetPixel(x, y), (Color32{255, 0, 0, 128})) << x << "," << y;

  // Blue at half over half-covered red: coverage 0.75, colour two thirds blue, straight alpha.
  projector.SetColor(engine::kDecalColorProperty, {0, 0, 1, 0.5f});
  Paint({0, 0, -1}, FromFront(), {1, 1}, 2);
  const Color c = map->GetPixel(3, 9).ToColor();
  EXPECT_NEAR(c.a, 0.75f, 0.01f);
  EXPECT_NEAR(c.r, 1.0f / 3, 0.01f);
  EXPECT_NEAR(c.b, 2.0f / 3, 0.01f);

  Material eraser(engine::ShaderType::Unlit, "Eraser");
  eraser.EnableKeyword(engine::kDecalEraseKeyword);
  eraser.SetColor(engine::kDecalColorProperty, {1, 1, 1, 1});
  DecalPainter painter(*map);
  painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                            engine::DecalProjection({0.25f, 0.25f}, 2));
  painter.DrawMesh(*quad, engine::Mat4(1.0f), 0, eraser);
  painter.Execute();
  EXPECT_EQ(map->GetPixel(7, 7).a, 0);
  EXPECT_NEAR(map->GetPixel(1, 1).ToColor().a, 0.75f, 0.01f);
}

TEST_F(DecalPaint, TheDecalImageIsSampledAcrossTheBoxFromItsLeftAndBottom) {
  // Left half green, right half blue; the projector's right is world +x.
  auto image = std::make_shared<Texture2D>(2, 1);
  image->SetPixel(0, 0, {0, 255, 0, 255});
  image->SetPixel(1, 0, {0, 0, 255, 255});
  image->filterMode = engine::FilterMode::Point;
  projector.SetTexture(engine::kDecalTextureProperty, image);
  projector.SetColor(engine::kDecalColorProperty, {1, 1, 1, 1});
  Paint({0, 0, -1}, FromFront(), {0.25f, 0.25f}, 2);
  EXPECT_EQ(map->GetPixel(5, 7), (Color32{0, 255, 0, 255}));
  EXPECT_EQ(map->GetPixel(10, 7), (Color32{0, 0, 255, 255}));
}

TEST_F(DecalPaint, ClearFlatAndVaryingPartsOfTheImageLandAsItsFilteredReadsSay) {
  // A finely divided plane under a box a little larger than it: each texel takes the image's
  // bilinear read at its point. Many small triangles each fall in one part of the image (the
  // painter passes over clear parts and does not read flat ones), or across two.
  auto image = std::make_shared<Texture2D>(32, 8, kClear);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x) {
      if (x >= 21) {
        image->SetPixel(x, y, {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(255 - y * 20), 40,
                               static_cast<uint8_t>(100 + x * 4)});
      } else if (x >= 10) {
        image->SetPixel(x, y, {255, 255, 255, 255});
      }
    }
  image->wrapMode = engine::WrapMode::Clamp;
  projector.SetTexture(engine::kDecalTextureProperty, image);
  projector.SetColor(engine::kDecalColorProperty, {1, 1, 1, 1});
  engine::GameObject& go = engine::CreatePrimitive(engine::PrimitiveType::Quad, "Plane");
  auto* filter = go.GetComponent<engine::MeshFilter>();
  filter->sharedMesh = engine::primitives::Plane(1, 1, 16);
  constexpr int kSide = 64;
  map = std::make_shared<Texture2D>(kSide, kSide, kClear);
  const engine::Mat4 view =
      engine::DecalView({0, 1, 0}, math::LookRotation(-math::Up(), math::Forward()));
  const engine::Mat4 projection = engine::DecalProjection({0.55f, 0.55f}, 2);
  DecalPainter painter(*map);
  painter.SetViewProjection(view, projection);
  painter.DrawRenderer(*go.GetComponent<engine::MeshRenderer>(), 0, projector);
  painter.Execute();

  // The plane is flat: its world point is affine in UV, from three of its corners.
  const Mesh& plane = *filter->sharedMesh;
  const auto& uv = plane.uv();
  const auto& pos = plane.vertices();
  const auto& tri = plane.GetTriangles(0);
  const Vec2 e1 = uv[tri[1]] - uv[tri[0]], e2 = uv[tri[2]] - uv[tri[0]];
  const Vec3 p1 = pos[tri[1]] - pos[tri[0]], p2 = pos[tri[2]] - pos[tri[0]];
  const float det = e1.x * e2.y - e1.y * e2.x;
  ASSERT_NE(det, 0);
  const Vec3 dpdu = (p1 * e2.y - p2 * e1.y) / det, dpdv = (p2 * e1.x - p1 * e2.x) / det;
  int clear = 0, flat = 0, varying = 0, wrong = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const Vec2 t((x + 0.5f) / kSide, (y + 0.5f) / kSide);
      const Vec3 world = pos[tri[0]] + dpdu * (t.x - uv[tri[0]].x) + dpdv * (t.y - uv[tri[0]].y);
      const engine::Vec4 q = projection * view * engine::Vec4(world, 1);
      const Color want = image->Sample({(q.x + 1) * 0.5f, (q.y + 1) * 0.5f});
      const Color32 got = map->GetPixel(x, y);
      if (want.a == 0) {
        ++clear;
        wrong += got != kClear;
        continue;
      }
      ++(want == Color{1, 1, 1, 1} ? flat : varying);
      const float channels[4][2] = {{want.r, got.r / 255.0f}, {want.g, got.g / 255.0f},
                                    {want.b, got.b / 255.0f}, {want.a, got.a / 255.0f}};
      bool off = false;
      for (const auto& [w, g] : channels) off |= std::abs(w - g) > 2.5f / 255;
      wrong += off;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clear, 500);
  EXPECT_GT(flat, 500);
  EXPECT_GT(varying, 500);
}

TEST_F(DecalPaint, RenderersArePaintedWhereTheyAreDrawn) {
  // A mesh renderer moved right by 0.25: the box at the world origin meets its left part.
  engine::GameObject& go = engine::CreatePrimitive(engine::PrimitiveType::Quad, "Moved");
  go.transform().SetPosition({0.25f, 0, 0});
  DecalPainter painter(*map);
  painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                            engine::DecalProjection({0.25f, 0.25f}, 2));
  painter.DrawRenderer(*go.GetComponent<engine::MeshRenderer>(), 0, projector);
  painter.Execute();
  const auto painted = Painted();
  ASSERT_FALSE(painted.empty());
  for (const auto& [x, y] : painted) EXPECT_LE(x, 7);
}

TEST_F(DecalPaint, ARendererRepaintedAfterItsLayoutViewportOrMapChangesIsPaintedAnew) {
  // The painter keeps a renderer's UV setup between batches; each change below must be seen. The
  // box covers the whole quad, so what is painted is the quad's own texels.
  engine::GameObject& go = engine::CreatePrimitive(engine::PrimitiveType::Quad, "Canvas");
  auto* filter = go.GetComponent<engine::MeshFilter>();
  filter->EditableMesh();  // edited in place from here on
  const auto* renderer = go.GetComponent<engine::MeshRenderer>();
  struct Case {
    const char* name;
    void (*change)(engine::MeshFilter& f);
    int mapSize;
    Rect viewport;
    int from, to;  // painted texels, both axes
  };
  const Case cases[] = {
      {"as laid out", [](engine::MeshFilter&) {}, kMap, {0, 0, kMap, kMap}, 0, kMap - 1},
      {"UVs squeezed into the lower-left quarter",
       [](engine::MeshFilter& f) {
         std::vector<Vec2> uv = f.EditableMesh().uv();
         for (Vec2& t : uv) t *= 0.5f;
         f.EditableMesh().SetUV(std::move(uv));
       },
       kMap, {0, 0, kMap, kMap}, 0, 7},
      {"the viewport moved up by one and narrowed", [](engine::MeshFilter&) {}, kMap,
       {1, 1, 14, 14}, 1, 7},
      {"a fresh mesh laid out as at first",
       [](engine::MeshFilter& f) { f.sharedMesh = engine::primitives::Quad(1, 1); }, kMap,
       {0, 0, kMap, kMap}, 0, kMap - 1},
      // Texels past the map must not be written.
      {"a smaller map under the same viewport", [](engine::MeshFilter&) {}, kMap / 2,
       {0, 0, kMap, kMap}, 0, kMap / 2 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*filter);
    map = std::make_shared<Texture2D>(c.mapSize, c.mapSize, kClear);
    DecalPainter painter(*map);
    painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                              engine::DecalProjection({1, 1}, 2));
    painter.SetViewport(c.viewport);
    painter.DrawRenderer(*renderer, 0, projector);
    painter.Execute();
    std::set<std::pair<int, int>> painted;
    for (int y = 0; y < c.mapSize; ++y)
      for (int x = 0; x < c.mapSize; ++x)
        if (map->GetPixel(x, y) != kClear) painted.insert({x, y});
    EXPECT_EQ(painted, Square(c.from, c.to));
  }
}

TEST_F(DecalPaint, SkinnedVerticesArePosedAsTheRendererDrawsThem) {
  // Two bones, a blend shape and a moved root: the painter's pose must be BakeMesh's.
  engine::GameObject& root = engine::GameObject::Create("Skinned");
  engine::Transform* lower = &engine::GameObject::Create("Lower", &root.transform()).transform();
  engine::Transform* upper = &engine::GameObject::Create("Upper", lower).transform();
  upper->SetLocalPosition({0, 1, 0});
  auto mesh = std::make_shared<Mesh>("Strip");
  std::vector<Vec3> v, shape;
  std::vector<engine::BoneWeight> w;
  for (int i = 0; i <= 2; ++i)
    for (float x : {-0.1f, 0.1f}) {
      v.push_back({x, i * 1.0f, 0});
      shape.push_back({0, 0, 0.3f * i});
      // The middle row is shared half and half; the others are rigid.
      if (i == 1) {
        w.push_back({{0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}});
      } else {
        w.push_back({{i == 0 ? 0 : 1, 0, 0, 0}, {1, 0, 0, 0}});
      }
    }
  mesh->SetVertices(v);
  mesh->SetTriangles({0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3});
  mesh->SetBoneWeights(w);
  mesh->AddBlendShape({"Lean", shape, {}});
  auto& skin = root.AddComponent<engine::SkinnedMeshRenderer>();
  skin.sharedMesh = mesh;
  skin.bones = {lower, upper};
  skin.BindToCurrentPose();
  root.transform().SetPosition({2, 0, 1});
  root.transform().SetRotation(math::Euler(0, 30, 0));
  upper->SetLocalRotation(math::AngleAxis(40, {0, 0, 1}));
  skin.SetBlendShapeWeight(0, 50);

  Mesh baked;
  skin.BakeMesh(baked);
  std::vector<Vec3> posed;
  engine::PoseSkinnedVertices(skin, posed);
  ASSERT_EQ(posed.size(), baked.vertices().size());
  for (size_t i = 0; i < posed.size(); ++i)
    EXPECT_NEAR(glm::distance(posed[i], root.transform().TransformPoint(baked.vertices()[i])), 0,
                1e-4f)
        << i;
}

TEST_F(DecalPaint, ASkinnedRendererRepaintedAfterItsPoseChangesIsPaintedAtTheNewPose) {
  // The painter keeps recent poses between batches; each change below must still be seen.
  engine::GameObject& root = engine::GameObject::Create("Skinned");
  engine::Transform* bone = &engine::GameObject::Create("Bone", &root.transform()).transform();
  auto mesh = std::make_shared<Mesh>(*quad);
  mesh->SetBoneWeights(std::vector<engine::BoneWeight>(mesh->vertices().size(),
                                                       {{0, 0, 0, 0}, {1, 0, 0, 0}}));
  auto& skin = root.AddComponent<engine::SkinnedMeshRenderer>();
  skin.sharedMesh = mesh;
  skin.bones = {bone};
  skin.BindToCurrentPose();
  auto paintRenderer = [&] {
    map->pixels().Fill(kClear);
    DecalPainter painter(*map);
    painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                              engine::DecalProjection({0.25f, 0.25f}, 2));
    painter.DrawRenderer(skin, 0, projector);
    painter.Execute();
    return Painted();
  };
  struct Case {
    const char* name;
    void (*change)(engine::Transform& root, engine::Transform& bone);
    int minX, maxX;  // painted columns
  };
  const Case cases[] = {
      {"at rest", [](engine::Transform&, engine::Transform&) {}, 4, 11},
      {"bone moved right", [](engine::Transform&, engine::Transform& b) {
         b.SetLocalPosition({0.25f, 0, 0});
       }, 0, 7},
      {"root moved left", [](engine::Transform& r, engine::Transform&) {
         r.SetPosition({-0.5f, 0, 0});
       }, 8, 15},
      {"back at rest", [](engine::Transform& r, engine::Transform& b) {
         r.SetPosition({0, 0, 0});
         b.SetLocalPosition({0, 0, 0});
       }, 4, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(root.transform(), *bone);
    const auto painted = paintRenderer();
    ASSERT_FALSE(painted.empty());
    int minX = kMap, maxX = -1;
    for (const auto& [x, y] : painted) {
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
    }
    EXPECT_EQ(minX, c.minX);
    EXPECT_EQ(maxX, c.maxX);
  }
}

// [SECTION] UV layout
TEST(UvCharts, ChartsGetSeparateRectanglesSizedByTheirSurface) {
  // A 2 x 1 x 1 box: the six faces are six charts (four vertices each); the 2 x 1 faces must
  // get rectangles twice as wide as the 1 x 1 ones, none overlapping, all inside the margin.
  auto box = engine::primitives::Box({2, 1, 1});
  std::vector<engine::UvChart> charts;
  for (uint32_t f = 0; f < 6; ++f) charts.push_back({f * 4, 4});
  const float margin = 1.0f / 64;
  engine::LayOutUvCharts(*box, charts, margin);
  std::vector<Rect> rects;
  for (const auto& c : charts) {
    Vec2 lo(1e9f), hi(-1e9f);
    for (uint32_t i = c.firstVertex; i < c.firstVertex + c.vertexCount; ++i) {
      lo = glm::min(lo, box->uv()[i]);
      hi = glm::max(hi, box->uv()[i]);
    }
    EXPECT_GE(std::min(lo.x, lo.y), margin - 1e-6f);
    EXPECT_LE(std::max(hi.x, hi.y), 1 - margin + 1e-6f);
    rects.push_back({lo.x, lo.y, hi.x - lo.x, hi.y - lo.y});
  }
  for (size_t a = 0; a < rects.size(); ++a)
    for (size_t b = a + 1; b < rects.size(); ++b) {
      const Rect o = rects[a].Intersect(rects[b]);
      EXPECT_TRUE(o.width <= 0 || o.height <= 0) << a << " and " << b << " overlap";
    }
  // Face 0 (+x) is 1 x 1; face 2 (+y) spans x: 2 along u, 1 along v.
  EXPECT_NEAR(rects[2].width / rects[0].width, 2.0f, 0.02f);
  EXPECT_NEAR(rects[2].height / rects[0].height, 1.0f, 0.02f);
}

TEST_F(DecalPaint, OnALaidOutBoxADecalStaysOnTheFaceItIsAimedAt) {
  // Without a layout the six faces share the map and one mark would appear on all of them.
  auto box = engine::primitives::Box({1, 1, 1});
  std::vector<engine::UvChart> charts;
  for (uint32_t f = 0; f < 6; ++f) charts.push_back({f * 4, 4});
  engine::LayOutUvCharts(*box, charts, 1.0f / 64);
  auto big = std::make_shared<Texture2D>(64, 64, kClear);
  DecalPainter painter(*big);
  // Onto the -z face, from the front, deep enough to reach through to the +z face too: that
  // one is turned away and culled.
  painter.SetViewProjection(engine::DecalView({0, 0, -1}, FromFront()),
                            engine::DecalProjection({0.3f, 0.3f}, 2));
  projector.EnableKeyword(engine::kDecalBackfaceCullingKeyword);
  painter.DrawMesh(*box, engine::Mat4(1.0f), 0, projector);
  ASSERT_GT(painter.Execute(), 0);
  Vec2 lo(1e9f), hi(-1e9f);
  for (uint32_t i = 20; i < 24; ++i) {  // face 5 is -z
    lo = glm::min(lo, box->uv()[i]);
    hi = glm::max(hi, box->uv()[i]);
  }
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      if (big->GetPixel(x, y) == kClear) continue;
      const Vec2 uv((x + 0.5f) / 64, (y + 0.5f) / 64);
      EXPECT_TRUE(uv.x >= lo.x && uv.x <= hi.x && uv.y >= lo.y && uv.y <= hi.y) << x << "," << y;
    }
}

// [SECTION] On screen
namespace {
class DecalPaintOnScreen : public rendertest::GlWorld {};
}  // namespace

TEST_F(DecalPaintOnScreen, APaintedMapShowsOnTheSurfaceAtTheNextFrame) {
  engine::Camera& cam = MakeCamera({0, 0, -1});
  cam.orthographic = true;
  cam.orthographicSize = 0.5f;
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = Color::Black();
  engine::GameObject& quad = engine::CreatePrimitive(engine::PrimitiveType::Quad, "Canvas");
  auto* r = quad.GetComponent<engine::MeshRenderer>();
  r->shader = engine::ShaderType::Unlit;
  auto map = std::make_shared<Texture2D>(kMap, kMap, kClear);
  map->mipmaps = false;
  r->material().SetTexture("_DecalColorMap", map);
  const Vec3 centre = cam.WorldToScreenPoint({0, 0, 0}), top = cam.WorldToScreenPoint({0, 0.4f, 0});
  auto at = [](const engine::Image& img, Vec3 p) {
    return img.GetPixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  EXPECT_EQ(at(Draw(), centre), (Color32{255, 255, 255, 255}));

  // The map is on the GPU now: the paint must reach it through Apply().
  Material projector(engine::ShaderType::Unlit, "Projector");
  projector.SetColor(engine::kDecalColorProperty, {1, 0, 0, 1});
  DecalPainter painter(*map);
  painter.SetViewProjection(engine::DecalView({0, 0, -1}, math::Identity()),
                            engine::DecalProjection({0.2f, 0.2f}, 2));
  painter.DrawRenderer(*r, 0, projector);
  ASSERT_GT(painter.Execute(), 0);
  const engine::Image img = Draw();
  EXPECT_LE(rendertest::ColorDistance(at(img, centre), kRed), 8);
  EXPECT_EQ(at(img, top), (Color32{255, 255, 255, 255}));
}
