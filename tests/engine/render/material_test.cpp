#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/render/render_internal.h"
#include "engine/test_support.h"
#include "render_test_support.h"

using engine::Color;
using engine::Color32;
using engine::Image;
using engine::Material;
using engine::Texture2D;
using engine::Vec2;
using engine::Vec3;
namespace fs = std::filesystem;

namespace {

// Process id and test name together keep runs and tests apart. It must be called from inside a
// running test, since current_test_info() is null elsewhere. The folder is created here, and
// removing it is up to the caller.
fs::path TempDir() {
  const fs::path dir =
      fs::temp_directory_path() / ("tiptoe_render_" + std::to_string(::getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// [SECTION] Material properties
TEST(Material, ColorAndBaseColorAreOneProperty) {
  // The two names reach one stored value: a write through either is seen through the other, and
  // the last write wins.
  Material m;
  EXPECT_EQ(m.GetColor("_Color"), Color::White());
  EXPECT_EQ(m.GetColor("_EmissionColor"), Color::Black());
  m.SetColor("_BaseColor", {1, 0, 0, 1});
  EXPECT_EQ(m.GetColor("_Color"), (Color{1, 0, 0, 1}));
  m.SetColor("_Color", {0, 1, 0, 1});
  EXPECT_EQ(m.GetColor("_BaseColor"), (Color{0, 1, 0, 1}));
  EXPECT_TRUE(m.HasProperty("_BaseColor"));
  EXPECT_FALSE(m.HasProperty("_TintColor"));
  m.SetColor("_TintColor", {0.5f, 0.5f, 0.5f, 0.5f});
  // Colour and tint are multiplied per channel: (0, 1, 0, 1) * 0.5 gives (0, 0.5, 0, 0.5), alpha
  // included.
  EXPECT_EQ(engine::render_internal::MainColor(m), (Color{0, 0.5f, 0, 0.5f}));
}

TEST(Material, TexturesKeepTheirOwnOffsetAndScale) {
  Material m(engine::ShaderType::Unlit);
  auto tex = std::make_shared<Texture2D>(2, 2);
  m.SetTexture("_MainTex", tex);
  m.SetTextureOffset("_MainTex", {0.25f, 0.5f});
  m.SetTextureScale("_MainTex", {2, 3});
  // Offset and scale sit in the same slot but are set apart, so changing one must not reset the
  // other.
  m.SetTextureOffset("_MainTex", {0.75f, 0});  // keeps the scale
  EXPECT_EQ(m.GetTextureOffset("_MainTex"), Vec2(0.75f, 0));
  EXPECT_EQ(m.GetTextureScale("_MainTex"), Vec2(2, 3));
  // A slot that was never set reads as scale (1, 1), which leaves UVs unchanged.
  EXPECT_EQ(m.GetTextureScale("_DecalColorMap"), Vec2(1, 1));
  EXPECT_EQ(m.GetTexture("_MainTex"), tex);
  EXPECT_EQ(m.GetTexture("_AlphaTex"), nullptr);
  // Setting null removes a property that was never declared; the next test shows how a declared
  // slot differs.
  m.SetTexture("_MainTex", nullptr);
  EXPECT_FALSE(m.HasProperty("_MainTex"));
}

TEST(Material, ADeclaredTextureSlotIsAPropertyThatReadsNullAndKeepsWhatIsSetInIt) {
  Material m;
  m.DeclareTexture("_DecalColorMap");
  EXPECT_TRUE(m.HasProperty("_DecalColorMap"));
  EXPECT_EQ(m.GetTexture("_DecalColorMap"), nullptr);
  auto map = std::make_shared<Texture2D>(4, 4);
  m.SetTexture("_DecalColorMap", map);
  // Declaring again must not clear the slot, so code can declare it without first checking for a
  // texture.
  m.DeclareTexture("_DecalColorMap");
  EXPECT_EQ(m.GetTexture("_DecalColorMap"), map);
  // Copies (a renderer's own instances) keep the slot.
  EXPECT_TRUE(Material(m).HasProperty("_DecalColorMap"));
}

TEST(Material, KeywordsAreOffUntilEnabledAndCopiedWithTheMaterial) {
  Material m;
  EXPECT_FALSE(m.IsKeywordEnabled("_BACKFACECULLING"));
  m.EnableKeyword("_BACKFACECULLING");
  // Enabled twice but disabled once below: keywords are on or off and are not counted.
  m.EnableKeyword("_BACKFACECULLING");
  EXPECT_TRUE(Material(m).IsKeywordEnabled("_BACKFACECULLING"));
  m.DisableKeyword("_BACKFACECULLING");
  EXPECT_FALSE(m.IsKeywordEnabled("_BACKFACECULLING"));
}

TEST(Material, RenderQueuesFollowTheModeUnlessSet) {
  Material m;
  const std::pair<engine::RenderMode, int> cases[] = {{engine::RenderMode::Opaque, 2000},
                                                      {engine::RenderMode::Cutout, 2450},
                                                      {engine::RenderMode::Transparent, 3000},
                                                      {engine::RenderMode::Additive, 3000}};
  for (auto [mode, queue] : cases) {
    m.renderMode = mode;
    EXPECT_EQ(m.effectiveRenderQueue(), queue);
  }
  // An explicit queue beats the mode. The mode is still Additive from the loop, which would give
  // 3000.
  m.renderQueue = 1234;
  EXPECT_EQ(m.effectiveRenderQueue(), 1234);
}

namespace {
// Adds nothing to NullWorld; it gives these tests a world to create objects in under a suite name
// of their own.
class MaterialInstances : public rendertest::NullWorld {};
}  // namespace

// The first material() call swaps the shared material for a private copy, and later calls return
// that same copy. Changes made through it reach neither the shared material nor the other
// renderer.
TEST_F(MaterialInstances, AskingARendererForItsMaterialCopiesTheSharedOneOnce) {
  auto shared = std::make_shared<Material>(engine::ShaderType::Lit, "Red");
  shared->SetColor("_Color", {1, 0, 0, 1});
  engine::GameObject& a = engine::CreatePrimitive(engine::PrimitiveType::Box, "A");
  engine::GameObject& b = engine::CreatePrimitive(engine::PrimitiveType::Box, "B");
  auto* ra = a.GetComponent<engine::MeshRenderer>();
  auto* rb = b.GetComponent<engine::MeshRenderer>();
  ra->SetSharedMaterial(shared);
  rb->SetSharedMaterial(shared);
  Material& own = ra->material();
  EXPECT_EQ(&own, &ra->material());
  own.SetColor("_Color", {0, 0, 1, 1});
  EXPECT_EQ(shared->GetColor("_Color"), (Color{1, 0, 0, 1}));
  EXPECT_EQ(rb->sharedMaterial(), shared);
  EXPECT_EQ(own.name, "Red (Instance)");

  // A copy of a renderer with its own material gets its own material too.
  engine::GameObject* copy = engine::Instantiate(a);
  auto* rc = copy->GetComponent<engine::MeshRenderer>();
  // Has to be checked before material() is called on the copy: that call makes an instance itself
  // and would hide a missing one.
  ASSERT_TRUE(rc->hasInstancedMaterials());
  EXPECT_NE(&rc->material(), &own);
  EXPECT_EQ(rc->material().GetColor("_Color"), (Color{0, 0, 1, 1}));
}

// With no material assigned, material() builds one from the renderer's shader and color fields, so
// both are set before the first call.
TEST_F(MaterialInstances, WithoutAMaterialARendererDrawsItsShaderInItsColour) {
  engine::GameObject& go = engine::CreatePrimitive(engine::PrimitiveType::Sphere);
  auto* r = go.GetComponent<engine::MeshRenderer>();
  r->shader = engine::ShaderType::Unlit;
  r->color = {0, 1, 0, 1};
  EXPECT_EQ(r->material().shader, engine::ShaderType::Unlit);
  EXPECT_EQ(r->material().GetColor("_Color"), (Color{0, 1, 0, 1}));
}

// [SECTION] Sky
TEST(Sky, TheGradientRunsFromBottomThroughHorizonToTop) {
  const auto sky = engine::CreateSkyMaterial(
      {.top = {0, 0, 1, 1}, .horizon = {1, 1, 1, 1}, .bottom = {0, 1, 0, 1}});
  struct Case {
    Vec3 direction;
    Color expected;
  };
  // The height of the normalized direction picks the colour: 1 is the top, 0 the horizon, -1 the
  // bottom. The fourth direction has length 1 and height 0.5, halfway from white to blue: (0.5,
  // 0.5, 1). A zero or NaN direction cannot be normalized and falls back to the horizon.
  const Case cases[] = {
      {{0, 1, 0}, {0, 0, 1, 1}},
      {{0, 0, 1}, {1, 1, 1, 1}},
      {{0, -5, 0}, {0, 1, 0, 1}},  // need not be unit length
      {{0, 0.5f, std::sqrt(0.75f)}, {0.5f, 0.5f, 1, 1}},
      {{0, 0, 0}, {1, 1, 1, 1}},  // no direction: the horizon
      {{std::nanf(""), 0, 0}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const Color got = engine::EvaluateSky(*sky, c.direction);
    EXPECT_NEAR(got.r, c.expected.r, 1e-5f);
    EXPECT_NEAR(got.g, c.expected.g, 1e-5f);
    EXPECT_NEAR(got.b, c.expected.b, 1e-5f);
  }
}

TEST(Sky, OneMaterialPerEntryOfASkyList) {
  const engine::SkyDef list[] = {{.name = "Day"}, {.name = "Dusk", .exponent = 3}};
  const auto skies = engine::CreateSkyMaterials(list);
  ASSERT_EQ(skies.size(), 2u);
  EXPECT_EQ(skies[1]->name, "Dusk");
  EXPECT_EQ(skies[1]->shader, engine::ShaderType::Sky);
  // A larger exponent keeps the top colour further down.
  const Vec3 dir = glm::normalize(Vec3(0, 0.3f, 1));
  // Both skies use the default colours, so the exponent alone makes the difference. Less red means
  // more of the top colour here.
  EXPECT_LT(engine::EvaluateSky(*skies[1], dir).r, engine::EvaluateSky(*skies[0], dir).r);
}

TEST(Sky, AHandMadeSkyMaterialWithOnlyTheGradientDrawsNothingElse) {
  // Unset colours read white: a band, sun or glow read that way would whiten the sky.
  Material sky(engine::ShaderType::Sky, "Bare");
  sky.SetColor("_TopColor", {0, 0, 1, 1});
  sky.SetColor("_HorizonColor", {1, 1, 1, 1});
  sky.SetColor("_BottomColor", {0, 1, 0, 1});
  for (const Vec3& d : {Vec3(0, 1, 0), Vec3(0, 0.2f, 1), Vec3(0, 0, 1), Vec3(0.3f, -0.5f, 1)}) {
    const float y = glm::normalize(d).y;
    const Color plain = engine::math::Lerp(
        {1, 1, 1, 1}, y >= 0 ? Color{0, 0, 1, 1} : Color{0, 1, 0, 1}, std::abs(y));
    const Color got = engine::EvaluateSky(sky, d);
    EXPECT_NEAR(got.r, plain.r, 1e-5f) << d.x << "," << d.y << "," << d.z;
    EXPECT_NEAR(got.g, plain.g, 1e-5f);
    EXPECT_NEAR(got.b, plain.b, 1e-5f);
  }
}

TEST(Sky, TheBandHugsTheHorizonAndTheSunAndItsGlowSitWhereTheyArePut) {
  engine::SkyDef def{.top = {0, 0, 1, 1}, .horizon = {1, 1, 1, 1}, .bottom = {0, 1, 0, 1}};
  def.band = {1, 0.5f, 0, 1};
  def.bandWidth = 0.05f;
  def.sunDirection = {0, 0.5f, 1};
  def.sunColor = {1, 1, 0, 1};
  def.sunSize = 3;
  def.glowColor = {1, 0, 0, 0.5f};
  def.glowSize = 20;
  const auto sky = engine::CreateSkyMaterial(def);
  const Vec3 sun = glm::normalize(def.sunDirection);
  // Turned from the sun about the world's x axis (straight up from it, not into the band).
  auto fromSun = [&](float degrees) { return engine::math::Euler({-degrees, 0, 0}) * sun; };
  struct Case {
    const char* name;
    Vec3 direction;
    Color expected;
    float tolerance;
  };
  const Case cases[] = {
      {"at the horizon: the band", {1, 0, 0}, {1, 0.5f, 0, 1}, 1e-5f},
      {"straight up: the top", {0, 1, 0}, {0, 0, 1, 1}, 1e-4f},
      {"the sun's centre", sun, {1, 1, 0, 1}, 1e-4f},
      {"inside the disc", fromSun(2.5f), {1, 1, 0, 1}, 1e-4f},
      {"behind the viewer: the plain gradient", {0, 0.5f, -1}, {0.5528f, 0.5528f, 1, 1}, 1e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Color got = engine::EvaluateSky(*sky, c.direction);
    EXPECT_NEAR(got.r, c.expected.r, c.tolerance);
    EXPECT_NEAR(got.g, c.expected.g, c.tolerance);
    EXPECT_NEAR(got.b, c.expected.b, c.tolerance);
  }
  // Past the disc's soft edge the glow reddens the sky, less and less further out.
  const Color nearGlow = engine::EvaluateSky(*sky, fromSun(5));
  const Color farGlow = engine::EvaluateSky(*sky, fromSun(15));
  const Color noGlow = engine::EvaluateSky(*sky, fromSun(25));
  EXPECT_LT(nearGlow.g, 0.9f);  // not the disc's yellow
  EXPECT_GT(nearGlow.r - nearGlow.b, farGlow.r - farGlow.b);
  EXPECT_GT(farGlow.r - farGlow.b, noGlow.r - noGlow.b);
}

TEST(Sky, ACrescentEatsTheMoonFromOneSideOnly) {
  engine::SkyDef def{.top = {0, 0, 0.2f, 1}, .horizon = {0, 0, 0.2f, 1}};
  def.sunDirection = {0, 0, 1};
  def.sunColor = {1, 1, 1, 1};
  def.sunSize = 4;
  const auto full = engine::CreateSkyMaterial(def);
  def.crescent = 0.6f;
  const auto crescent = engine::CreateSkyMaterial(def);
  // Seen from below the moon, its shadow comes from the right.
  const Vec3 right = engine::math::Euler({0, 3, 0}) * Vec3(0, 0, 1);
  const Vec3 left = engine::math::Euler({0, -3, 0}) * Vec3(0, 0, 1);
  EXPECT_GT(engine::EvaluateSky(*full, right).r, 0.99f);
  EXPECT_GT(engine::EvaluateSky(*full, left).r, 0.99f);
  EXPECT_LT(engine::EvaluateSky(*crescent, right).r, 0.01f);
  EXPECT_GT(engine::EvaluateSky(*crescent, left).r, 0.99f);
}

TEST(Sky, StarsDotOnlyTheSkyAboveTheHorizonAsDenseAsAsked) {
  auto lit = [](float density, bool above) {
    engine::SkyDef def{.top = {0, 0, 0, 1}, .horizon = {0, 0, 0, 1}, .bottom = {0, 0, 0, 1}};
    def.starColor = {1, 1, 1, 1};
    def.starDensity = density;
    const auto sky = engine::CreateSkyMaterial(def);
    // A patch of sky sampled finer than a star is wide.
    int count = 0;
    for (int i = 0; i < 200; ++i)
      for (int j = 0; j < 160; ++j) {
        const float azimuth = glm::radians(i * 0.3f), elevation = glm::radians(20 + j * 0.3f);
        const float y = std::sin(elevation) * (above ? 1.0f : -1.0f);
        const Vec3 d(std::cos(elevation) * std::sin(azimuth), y,
                     std::cos(elevation) * std::cos(azimuth));
        count += engine::EvaluateSky(*sky, d).r > 0.01f;
      }
    return count;
  };
  EXPECT_EQ(lit(0, true), 0);
  EXPECT_EQ(lit(1, false), 0);
  const int sparse = lit(0.1f, true), dense = lit(0.5f, true);
  EXPECT_GT(sparse, 40);
  EXPECT_GT(dense, 3 * sparse);
}

TEST(Sky, OnlySkyMaterialsCanBeTheSkybox) {
  // Render settings are global and outlive a test, so a skybox set earlier has to be cleared
  // first.
  engine::RenderSettings::Reset();
  testsupport::LogCapture log;
  // A material with another shader is refused with a log line, and the skybox stays unset.
  engine::RenderSettings::SetSkybox(std::make_shared<Material>(engine::ShaderType::Lit));
  EXPECT_EQ(engine::RenderSettings::skybox(), nullptr);
  EXPECT_TRUE(log.Contains("RENDER: skybox"));
}

// [SECTION] Images and textures
TEST(Image, OutOfRangePixelsReadTransparentAndIgnoreWrites) {
  Image img(2, 2, {1, 2, 3, 4});
  img.SetPixel(-1, 0, {9, 9, 9, 9});
  // Column 2 is one past the end of a 2 pixel wide image. The loop below shows that neither write
  // landed in a neighbouring pixel.
  img.SetPixel(2, 1, {9, 9, 9, 9});
  EXPECT_EQ(img.GetPixel(5, 5), (Color32{0, 0, 0, 0}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(img.GetPixel(x, y), (Color32{1, 2, 3, 4}));
  EXPECT_TRUE(Image(0, 3).empty());
}

// Row 0 of an Image is the bottom one, while a PNG starts with the top row. A round trip alone
// would not notice if both the writer and the reader forgot to flip, so the file is also read
// directly with stb_image.
TEST(Png, ARoundTripKeepsPixelsAndTheFileStoresTheTopRowFirst) {
  Image img(3, 2, {0, 0, 0, 255});
  img.SetPixel(0, 0, {255, 0, 0, 255});  // bottom-left
  img.SetPixel(2, 1, {0, 0, 255, 128});  // top-right
  const fs::path file = TempDir() / "round.png";
  ASSERT_TRUE(engine::WritePng(img, file));
  const auto back = engine::ReadPng(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->rgba, img.rgba);
  // Other programs read PNG rows top first: the top-right pixel is at the start of the file.
  int w, h, n;
  unsigned char* raw = stbi_load(file.c_str(), &w, &h, &n, 4);
  ASSERT_NE(raw, nullptr);
  // Four bytes per pixel: pixel 2 of the file's first row starts at byte 8, and its blue is byte
  // 10.
  EXPECT_EQ(raw[2 * 4 + 2], 255);
  // Pixel 0 of the second row is pixel 1 * 3 + 0 = 3, so its red is byte 12.
  EXPECT_EQ(raw[(1 * 3 + 0) * 4 + 0], 255);
  stbi_image_free(raw);
  fs::remove_all(file.parent_path());
}

TEST(Png, MissingAndBrokenFilesAreLoggedAndGiveNothing) {
  testsupport::LogCapture log;
  const fs::path dir = TempDir();
  EXPECT_FALSE(engine::ReadPng(dir / "missing.png"));
  EXPECT_TRUE(log.Contains("RENDER: image not found"));
  std::ofstream(dir / "junk.png") << "\x89PNG not really";
  EXPECT_EQ(Texture2D::LoadPng(dir / "junk.png"), nullptr);
  EXPECT_TRUE(log.Contains("RENDER: not a readable PNG"));
  const uint8_t truncated[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                               0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // The data stops after 16 bytes, so the decoder has to give up at the end of its input. Empty
  // input below gives nothing either.
  EXPECT_FALSE(engine::DecodePng(truncated));
  EXPECT_FALSE(engine::DecodePng({}));
  // An image without pixels cannot be written, even though the folder exists.
  EXPECT_FALSE(engine::WritePng(Image(), dir / "empty.png"));
  fs::remove_all(dir);
}

TEST(Texture2D, SamplingFollowsFilterAndWrapModes) {
  Image img(2, 1);
  img.SetPixel(0, 0, {0, 0, 0, 255});
  img.SetPixel(1, 0, {255, 255, 255, 255});
  Texture2D tex(img);
  struct Case {
    engine::FilterMode filter;
    engine::WrapMode wrap;
    float u;
    float expected;
  };
  // The two pixels have their centres at u 0.25 and 0.75. Bilinear sampling at 0.5 lies midway and
  // gives 0.5. At u 0, clamping gives the left pixel alone, while repeating mixes it equally with
  // the right pixel from across the seam.
  const Case cases[] = {
      {engine::FilterMode::Point, engine::WrapMode::Repeat, 0.2f, 0},
      {engine::FilterMode::Point, engine::WrapMode::Repeat, 0.7f, 1},
      {engine::FilterMode::Point, engine::WrapMode::Repeat, 1.2f, 0},  // wraps round
      {engine::FilterMode::Point, engine::WrapMode::Clamp, 1.2f, 1},   // stays at the edge
      {engine::FilterMode::Bilinear, engine::WrapMode::Clamp, 0.5f, 0.5f},
      {engine::FilterMode::Bilinear, engine::WrapMode::Clamp, 0.0f, 0},
      {engine::FilterMode::Bilinear, engine::WrapMode::Repeat, 0.0f,
       0.5f},  // blends across the seam
  };
  for (const Case& c : cases) {
    // The modes are changed on one texture without Apply(), so Sample() must read them at the time
    // of the call.
    tex.filterMode = c.filter;
    tex.wrapMode = c.wrap;
    EXPECT_NEAR(tex.Sample({c.u, 0.5f}).r, c.expected, 1e-3f) << "u " << c.u;
  }
}

// A texture has at least one pixel, so sampling never meets a zero size, and white leaves a colour
// multiplied by it unchanged.
TEST(Texture2D, AnEmptyImageBecomesOneWhitePixel) {
  Texture2D tex(Image{});
  EXPECT_EQ(tex.width(), 1);
  EXPECT_EQ(tex.GetPixel(0, 0), (Color32{255, 255, 255, 255}));
  const uint64_t v = tex.version();
  // Apply() moves the version on even though no pixel was changed.
  tex.Apply();
  EXPECT_GT(tex.version(), v);
}
