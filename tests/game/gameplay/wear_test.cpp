// The skins' models on the shipped hand: gloves, jewels and riders as the shop's content ships
// them, worn the way the hand wears a selected skin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/render/render.h"
#include "engine/render/render_test_support.h"
#include "engine/resources/resources.h"
#include "game/gameplay/interactives.h"
#include "gameplay_test_support.h"

using tiptoe::FingerType;
using tiptoe::PlayerHand;

namespace {

namespace fs = std::filesystem;
using gameplaytest::kFrame;
using engine::Color;
using engine::Vec2;
using engine::Vec3;

// What one shipped skin item says about itself.
struct ShippedSkin {
  std::string name;
  std::string type;      // "wear" or "item"
  std::string templateName;
  std::string mask;      // "" for none
};

fs::path ResourcesDir() { return coretest::DefaultContentDir() / "Resources"; }

std::vector<ShippedSkin> ShippedSkins() {
  std::vector<ShippedSkin> out;
  for (const auto& entry : fs::directory_iterator(ResourcesDir() / "Shop" / "Items")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const nlohmann::json j = nlohmann::json::parse(in);
    out.push_back({entry.path().stem().string(), j.value("skinType", ""),
                   j.value("skinTemplate", ""), j.value("alphaMask", "")});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// The skins of one folder of templates ("Shop/Gloves/..."): the shop's categories.
std::vector<ShippedSkin> SkinsUnder(const std::string& folder) {
  std::vector<ShippedSkin> out;
  for (const ShippedSkin& s : ShippedSkins())
    if (s.templateName.rfind(folder, 0) == 0) out.push_back(s);
  return out;
}

// A shipped skin as the hand sees it: its template and its mask, nothing else.
class ShippedSkinView : public gameplaytest::FakeSkin {
 public:
  ShippedSkinView(const ShippedSkin& s, const engine::GameObject* tpl,
                  std::shared_ptr<engine::Texture> mask)
      : FakeSkin(s.name, tpl), type_(s.type == "item" ? tiptoe::ISkinType::item : tiptoe::ISkinType::wear),
        mask_(std::move(mask)) {}
  tiptoe::ISkinType GetSkinType() const override { return type_; }
  std::shared_ptr<engine::Texture> GetWearAlphaMask() const override { return mask_; }

 private:
  tiptoe::ISkinType type_;
  std::shared_ptr<engine::Texture> mask_;
};

// Up to a few hundred triangles per worn skin: llvmpipe draws the level.
constexpr size_t kMaxTrianglesPerSkin = 800;

size_t Triangles(const engine::Mesh& mesh) {
  size_t n = 0;
  for (int s = 0; s < mesh.subMeshCount(); ++s) n += mesh.GetTriangles(s).size() / 3;
  return n;
}

class WearTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    engine::Resources::SetContentDir(coretest::DefaultContentDir());
    MakeFloor();
    handTemplate = engine::Resources::Load("Hands/PlayerHand");
    ASSERT_NE(handTemplate, nullptr) << logs.All();
  }

  PlayerHand& SpawnHand(const Vec3& at = {0, 0, 0}) {
    engine::GameObject* go = engine::Instantiate(*handTemplate, at, engine::math::Identity());
    return *go->GetComponent<PlayerHand>();
  }

  std::shared_ptr<const tiptoe::ISkin> Skin(const ShippedSkin& s) {
    const engine::GameObject* tpl = engine::Resources::Load(s.templateName);
    EXPECT_NE(tpl, nullptr) << s.name << ": " << s.templateName;
    std::shared_ptr<engine::Texture> mask;
    if (!s.mask.empty()) {
      auto tex = engine::Texture2D::LoadPng(ResourcesDir() / (s.mask + ".png"));
      EXPECT_NE(tex, nullptr) << s.name << ": " << s.mask;
      mask = tex;
    }
    return std::make_shared<ShippedSkinView>(s, tpl, mask);
  }

  static int Category(const ShippedSkin& s) {
    if (s.templateName.rfind("Shop/Gloves/", 0) == 0) return 0;
    if (s.templateName.rfind("Shop/Jewels/", 0) == 0) return 1;
    return 2;
  }

  engine::GameObject* Wear(PlayerHand& hand, const ShippedSkin& s) {
    const int category = Category(s);
    hand.WearSkin(Skin(s), category);
    return hand.currentWear[static_cast<size_t>(category)].Get();
  }

  static engine::SkinnedMeshRenderer* WearRenderer(engine::GameObject* wear) {
    return wear ? wear->GetComponentInChildren<engine::SkinnedMeshRenderer>(true) : nullptr;
  }

  const engine::GameObject* handTemplate = nullptr;
};

// [SECTION] Loading
TEST_F(WearTest, EveryShippedSkinTemplateLoadsAndBuildsAModestModel) {
  const std::vector<ShippedSkin> skins = ShippedSkins();
  ASSERT_GE(skins.size(), 36u);
  PlayerHand& hand = SpawnHand();
  for (const ShippedSkin& s : skins) {
    SCOPED_TRACE(s.name);
    engine::GameObject* wear = Wear(hand, s);
    ASSERT_NE(wear, nullptr);
    size_t triangles = 0;
    for (engine::MeshFilter* f : wear->GetComponentsInChildren<engine::MeshFilter>(true))
      if (f->sharedMesh) triangles += Triangles(*f->sharedMesh);
    if (engine::SkinnedMeshRenderer* r = WearRenderer(wear)) {
      ASSERT_TRUE(r->sharedMesh);
      EXPECT_EQ(r->sharedMesh->Validate(), "");
      EXPECT_EQ(r->sharedMaterials().size(), 4u);
      triangles += Triangles(*r->sharedMesh);
    }
    EXPECT_LE(triangles, kMaxTrianglesPerSkin);
    // Only the defaults look like no skin at all.
    const bool isDefault = s.name == "bare" || s.name == "plain" || s.name == "none";
    EXPECT_EQ(triangles == 0, isDefault) << triangles << " triangles";
  }
  EXPECT_EQ(logs.Count("GAMEPLAY:"), 0) << logs.All();
}

// [SECTION] Fitting
TEST_F(WearTest, EveryWearBindsAllItsBonesOntoTheShippedHandByName) {
  PlayerHand& hand = SpawnHand();
  const auto& handBones = hand.handRenderer->bones;
  int checked = 0;
  for (const ShippedSkin& s : ShippedSkins()) {
    if (s.type != "wear") continue;
    SCOPED_TRACE(s.name);
    engine::SkinnedMeshRenderer* r = WearRenderer(Wear(hand, s));
    if (!r) continue;  // the defaults wear nothing
    ++checked;
    ASSERT_FALSE(r->bones.empty());
    for (const auto& bone : r->bones) {
      ASSERT_TRUE(bone) << "an unbound bone";
      EXPECT_NE(std::find(handBones.begin(), handBones.end(), bone), handBones.end())
          << bone->gameObject().name() << " is not one of the hand's bones";
    }
    // Every vertex follows a bone of the hand.
    for (const auto& w : r->sharedMesh->boneWeights()) {
      ASSERT_GE(w.bone[0], 0);
      ASSERT_LT(static_cast<size_t>(w.bone[0]), r->bones.size());
    }
  }
  EXPECT_GE(checked, 20);
}

TEST_F(WearTest, WearsMoveWithTheHandsWalkingFingers) {
  PlayerHand& hand = SpawnHand();
  hand.Initialize(true);
  user->RunGame();
  runtime().AdvanceFrames(5, 0.02);
  hand.SetMovementState(HC::Core::MovementState::running);
  for (const char* name : {"zebra", "twinrings", "rednails"}) {
    SCOPED_TRACE(name);
    const auto skins = ShippedSkins();
    const auto it = std::find_if(skins.begin(), skins.end(), [&](const auto& s) { return s.name == name; });
    ASSERT_NE(it, skins.end());
    engine::SkinnedMeshRenderer* r = WearRenderer(Wear(hand, *it));
    ASSERT_NE(r, nullptr);
    runtime().AdvanceFrames(1, 0.02);
    // The vertices on the right walking finger (its tip, or else the segment above it), where
    // the bone has them now and later.
    const auto& weights = r->sharedMesh->boneWeights();
    const engine::Transform* tip = nullptr;
    for (const char* bone : {"RightLow_Tip", "RightLow"}) {
      const engine::Transform* t = hand.handRenderer->FindBone(bone);
      for (const auto& w : weights)
        if (!tip && r->bones[static_cast<size_t>(w.bone[0])].Get() == t) tip = t;
    }
    ASSERT_NE(tip, nullptr) << "nothing of the wear is on the walking finger";
    auto posed = [&] {
      engine::Mesh baked;
      r->BakeMesh(baked);
      std::vector<Vec3> out;
      for (size_t v = 0; v < baked.vertices().size(); ++v)
        if (r->bones[static_cast<size_t>(weights[v].bone[0])].Get() == tip)
          out.push_back(r->transform().TransformPoint(baked.vertices()[v]));
      return out;
    };
    const engine::Mat4 before = tip->localToWorldMatrix();
    const std::vector<Vec3> a = posed();
    ASSERT_FALSE(a.empty()) << "nothing of the wear is on the walking finger's tip";
    runtime().AdvanceFrames(13, 0.02);
    const engine::Mat4 after = tip->localToWorldMatrix();
    const std::vector<Vec3> b = posed();
    ASSERT_EQ(a.size(), b.size());
    const engine::Mat4 moved = after * glm::inverse(before);
    float travel = 0, error = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      travel = std::max(travel, glm::length(b[i] - a[i]));
      error = std::max(error, glm::length(b[i] - Vec3(moved * engine::Vec4(a[i], 1))));
    }
    EXPECT_GT(travel, 0.1f) << "the finger did not step";
    EXPECT_LT(error, 1e-3f) << "the wear does not follow the finger";
  }
}

TEST_F(WearTest, ACutFingerFoldsAwayUnderItsGloveAndRingsToo) {
  PlayerHand& hand = SpawnHand();
  hand.Initialize(true);
  const auto skins = ShippedSkins();
  auto named = [&](const char* n) {
    return *std::find_if(skins.begin(), skins.end(), [&](const auto& s) { return s.name == n; });
  };
  engine::SkinnedMeshRenderer* glove = WearRenderer(Wear(hand, named("checkers")));
  engine::SkinnedMeshRenderer* rings = WearRenderer(Wear(hand, named("twinrings")));
  ASSERT_TRUE(glove && rings);
  hand.CutFinger(FingerType::LeftLow);
  runtime().AdvanceFrames(1, kFrame);
  for (engine::SkinnedMeshRenderer* r : {glove, rings}) {
    const auto& shapes = r->sharedMesh->blendShapes();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].name, "Hide_LeftLow");
    EXPECT_FLOAT_EQ(r->GetBlendShapeWeight(0), 100.0f);
    EXPECT_FLOAT_EQ(r->GetBlendShapeWeight(1), 0.0f);
  }
}

TEST_F(WearTest, JewelsGoOverAGloveWornWithThemAndBackOntoTheSkinAfter) {
  PlayerHand& hand = SpawnHand();
  const auto skins = ShippedSkins();
  auto named = [&](const char* n) {
    return *std::find_if(skins.begin(), skins.end(), [&](const auto& s) { return s.name == n; });
  };
  engine::SkinnedMeshRenderer* rings = WearRenderer(Wear(hand, named("twinrings")));
  ASSERT_NE(rings, nullptr);
  const engine::Transform* finger = hand.handRenderer->FindBone("LeftLow");
  // How far the rings' vertices are from the finger's axis, at their closest.
  auto innerRadius = [&] {
    runtime().AdvanceFrames(1, kFrame);
    engine::Mesh baked;
    rings->BakeMesh(baked);
    float inner = 1e9f;
    for (const Vec3& v : baked.vertices()) {
      const Vec3 local = finger->InverseTransformPoint(rings->transform().TransformPoint(v));
      if (local.y < 0 && local.y > -0.8f) inner = std::min(inner, glm::length(Vec2(local.x, local.z)));
    }
    return inner;
  };
  const float bare = innerRadius();
  Wear(hand, named("zebra"));
  const float gloved = innerRadius();
  Wear(hand, named("bare"));
  runtime().AdvanceFrames(1, kFrame);  // the glove is gone at the end of the frame
  const float again = innerRadius();
  const auto* glove = engine::Resources::Load("Shop/Gloves/zebra")->GetComponentInChildren<tiptoe::WearModel>(true);
  ASSERT_NE(glove, nullptr);
  EXPECT_NEAR(gloved - bare, glove->inflate, 1e-3f);
  EXPECT_NEAR(again, bare, 1e-4f);
  EXPECT_GT(bare, hand.handRenderer->GetComponent<tiptoe::HandModel>()->fingerRadius - 0.02f);
}

// [SECTION] Masks
TEST_F(WearTest, AGlovesMaskHidesAllTheSkinItCoversAndTheBareHandShowsItAgain) {
  PlayerHand& hand = SpawnHand();
  const engine::Material& skin = *hand.handRenderer->sharedMaterials()[0];
  // The mask only cuts a material that cuts by alpha.
  ASSERT_EQ(skin.renderMode, engine::RenderMode::Cutout);
  const float cutoff = skin.GetFloat("_Cutoff");
  const engine::Mesh& handMesh = *hand.handRenderer->sharedMesh;
  const auto& skinTriangles = handMesh.GetTriangles(0);
  std::set<uint32_t> skinVertices(skinTriangles.begin(), skinTriangles.end());
  auto shown = [&](const engine::Texture2D& mask, Vec2 uv) {
    const Color c = mask.Sample(uv);
    return c.r * c.a >= cutoff;
  };
  int gloves = 0;
  for (const ShippedSkin& s : SkinsUnder("Shop/Gloves/")) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.mask.empty()) << "a glove skin without a mask keeps the last glove's";
    engine::GameObject* wear = Wear(hand, s);
    auto mask = std::dynamic_pointer_cast<engine::Texture2D>(
        hand.handRenderer->material().GetTexture("_AlphaTex"));
    ASSERT_NE(mask, nullptr);
    engine::SkinnedMeshRenderer* glove = WearRenderer(wear);
    if (!glove) {
      // The bare hand: nothing is cut away.
      for (uint32_t v : skinVertices) ASSERT_TRUE(shown(*mask, handMesh.uv()[v]));
      continue;
    }
    ++gloves;
    // Each hand vertex is hidden, and lies within the glove's part on the same bone.
    const engine::Mesh& g = *glove->sharedMesh;
    std::map<std::string, std::vector<Vec3>> gloveParts;
    for (size_t v = 0; v < g.vertices().size(); ++v)
      gloveParts[glove->bones[static_cast<size_t>(g.boneWeights()[v].bone[0])]->gameObject().name()]
          .push_back(g.vertices()[v]);
    int outside = 0;
    for (uint32_t v : skinVertices) {
      ASSERT_FALSE(shown(*mask, handMesh.uv()[v]));
      const auto& bone = hand.handRenderer->bones[static_cast<size_t>(handMesh.boneWeights()[v].bone[0])];
      const std::vector<Vec3>& part = gloveParts[bone->gameObject().name()];
      ASSERT_FALSE(part.empty()) << bone->gameObject().name() << " has no glove";
      Vec3 centre(0.0f);
      for (const Vec3& p : part) centre += p;
      centre /= static_cast<float>(part.size());
      // Both meshes are at rest in their own model space, which the templates share.
      const Vec3 at = handMesh.vertices()[v];
      const Vec3 d = glm::normalize(at - centre + Vec3(1e-6f));
      float reach = -1e9f;
      for (const Vec3& p : part) reach = std::max(reach, glm::dot(p - centre, d));
      outside += glm::dot(at - centre, d) > reach;
    }
    EXPECT_EQ(outside, 0) << "hand vertices outside their glove";
  }
  EXPECT_GE(gloves, 12);
}

// [SECTION] Looks
// What a player tells skins apart by: the model's size, its colours and the glove's pattern.
struct Look {
  size_t triangles = 0;
  Color mean{0, 0, 0, 0};
  std::vector<Color> pattern;  // the fabric sampled on a grid; empty without one
};

Color MaterialColor(const engine::Renderer& r, int sub) {
  const auto& mats = r.sharedMaterials();
  return sub < static_cast<int>(mats.size()) && mats[static_cast<size_t>(sub)]
             ? mats[static_cast<size_t>(sub)]->color()
             : Color::White();
}

void AddLook(Look& look, const engine::Mesh& mesh, const engine::Renderer& r, float& weight) {
  look.triangles += Triangles(mesh);
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    const Color mc = MaterialColor(r, s);
    for (uint32_t v : mesh.GetTriangles(s)) {
      const Color vc = v < mesh.colors().size() ? mesh.colors()[v] : Color::White();
      look.mean.r += vc.r * mc.r;
      look.mean.g += vc.g * mc.g;
      look.mean.b += vc.b * mc.b;
      weight += 1;
    }
  }
}

Look LookOf(engine::GameObject& wear) {
  Look look;
  float weight = 0;
  for (engine::MeshFilter* f : wear.GetComponentsInChildren<engine::MeshFilter>(true))
    if (const auto* r = f->GetComponent<engine::MeshRenderer>(); f->sharedMesh && r)
      AddLook(look, *f->sharedMesh, *r, weight);
  for (engine::SkinnedMeshRenderer* r : wear.GetComponentsInChildren<engine::SkinnedMeshRenderer>(true)) {
    if (!r->sharedMesh) continue;
    AddLook(look, *r->sharedMesh, *r, weight);
    const auto& mats = r->sharedMaterials();
    if (!mats.empty() && mats[0])
      if (auto tex = std::dynamic_pointer_cast<engine::Texture2D>(mats[0]->GetTexture("_MainTex")))
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) look.pattern.push_back(tex->Sample({(x + 0.5f) / 32, (y + 0.5f) / 32}));
  }
  if (weight > 0) look.mean = {look.mean.r / weight, look.mean.g / weight, look.mean.b / weight, 1};
  return look;
}

float ColorDistance(const Color& a, const Color& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// How different two looks are, about 0 (the same) to 1 and more.
float Difference(const Look& a, const Look& b) {
  float d = ColorDistance(a.mean, b.mean);
  const float sizes = static_cast<float>(std::max(a.triangles, b.triangles));
  if (sizes > 0) d += std::abs(static_cast<float>(a.triangles) - static_cast<float>(b.triangles)) / sizes;
  if (a.pattern.size() == b.pattern.size() && !a.pattern.empty()) {
    float texels = 0;
    for (size_t i = 0; i < a.pattern.size(); ++i) texels += ColorDistance(a.pattern[i], b.pattern[i]);
    d += texels / static_cast<float>(a.pattern.size());
  }
  return d;
}

TEST_F(WearTest, TheSkinsOfEachCategoryLookDistinctPairwise) {
  for (const char* folder : {"Shop/Gloves/", "Shop/Jewels/", "Shop/Riders/"}) {
    SCOPED_TRACE(folder);
    const std::vector<ShippedSkin> skins = SkinsUnder(folder);
    ASSERT_GE(skins.size(), 12u);
    std::vector<Look> looks;
    for (const ShippedSkin& s : skins) {
      PlayerHand& hand = SpawnHand();
      looks.push_back(LookOf(*Wear(hand, s)));
    }
    for (size_t i = 0; i < skins.size(); ++i)
      for (size_t j = i + 1; j < skins.size(); ++j)
        EXPECT_GT(Difference(looks[i], looks[j]), 0.15f) << skins[i].name << " and " << skins[j].name;
  }
}

TEST_F(WearTest, APatternMeetsItselfAroundAFinger) {
  tiptoe::WearModel model;
  model.color = {0.9f, 0.1f, 0.1f, 1};
  model.patternColor = {0.1f, 0.1f, 0.9f, 1};
  model.patternColor2 = {0.1f, 0.9f, 0.1f, 1};
  model.patternSize = 0.23f;
  // Around and along: a thumb's glove, about five repeats around (an odd number of cells).
  const Vec2 finger{1.19f, 0.9f};
  for (size_t p = 0; p < EnumNames(tiptoe::WearPattern{}).size(); ++p) {
    model.pattern = static_cast<tiptoe::WearPattern>(p);
    SCOPED_TRACE(EnumNames(model.pattern)[p]);
    int seams = 0;
    std::set<std::tuple<int, int, int>> seen;
    for (int k = 0; k < 60; ++k) {
      const float v = finger.y * (k + 0.5f) / 60.0f;
      for (int u = 0; u < 40; ++u) {
        // Once around the finger the pattern is where it started.
        const float at = finger.x * (u + 0.5f) / 40.0f;
        const Color c = model.PatternAt({at, v}, finger, true, 3);
        seams += ColorDistance(c, model.PatternAt({at + finger.x, v}, finger, true, 3)) > 0.01f;
        seen.insert({static_cast<int>(c.r * 20), static_cast<int>(c.g * 20), static_cast<int>(c.b * 20)});
      }
    }
    EXPECT_EQ(seams, 0);
    EXPECT_GE(seen.size(), model.pattern == tiptoe::WearPattern::Plain ? 1u : 2u);
  }
}

// [SECTION] Riders
TEST_F(WearTest, RidersStandOnTheHandsBoneAndFollowItAsTheHandDances) {
  PlayerHand& hand = SpawnHand();
  hand.Initialize(true);
  int riders = 0;
  for (const ShippedSkin& s : SkinsUnder("Shop/Riders/")) {
    SCOPED_TRACE(s.name);
    engine::GameObject* wear = Wear(hand, s);
    ASSERT_NE(wear, nullptr);
    const auto* ride = wear->GetComponent<tiptoe::RideOnHand>();
    const auto* model = wear->GetComponentInChildren<tiptoe::RiderModel>(true);
    if (!ride) {
      EXPECT_EQ(model, nullptr);  // the default rides nothing
      continue;
    }
    ++riders;
    ASSERT_NE(model, nullptr);
    hand.anim->CrossFade("dance", 0.0f);
    for (int frame = 0; frame < 40; frame += 8) {
      runtime().AdvanceFrames(8, kFrame);
      const engine::Transform* bone = hand.handRenderer->FindBone(ride->bone);
      ASSERT_NE(bone, nullptr);
      const Vec3 base = model->transform().TransformPoint(model->base);
      EXPECT_LT(glm::length(base - bone->TransformPoint(ride->offset)), 1e-3f) << "frame " << frame;
    }
  }
  EXPECT_GE(riders, 11);
}

TEST_F(WearTest, TheShopsPreviewTurnShowsEveryItemUprightAroundItsMiddle) {
  for (const ShippedSkin& s : SkinsUnder("Shop/Riders/")) {
    SCOPED_TRACE(s.name);
    const engine::GameObject* tpl = engine::Resources::Load(s.templateName);
    ASSERT_NE(tpl, nullptr);
    engine::GameObject* preview = engine::Instantiate(*tpl, Vec3(10000), engine::math::Identity());
    ASSERT_GT(preview->transform().childCount(), 0);
    engine::Transform* turned = preview->transform().GetChild(0);
    turned->SetLocalPosition(Vec3(0.0f));
    turned->SetLocalEulerAngles({145, 90, 0});
    const auto* model = preview->GetComponentInChildren<tiptoe::RiderModel>(true);
    if (!model) continue;
    runtime().AdvanceFrames(1, kFrame);  // an item alone is not fitted: it stays put
    EXPECT_GT(glm::dot(model->transform().up(), engine::math::Up()), 0.999f);
    // Its middle, moving parts included, is where the preview turns it about.
    engine::Bounds all;
    bool first = true;
    for (engine::MeshRenderer* r : preview->GetComponentsInChildren<engine::MeshRenderer>(true)) {
      const engine::Bounds b = r->bounds();
      if (first) all = b;
      all.Encapsulate(b.min());
      all.Encapsulate(b.max());
      first = false;
    }
    ASSERT_FALSE(first);
    EXPECT_LT(glm::length(all.center - Vec3(10000)), 0.1f);
    engine::Destroy(preview);
  }
}

// [SECTION] Death and marks
TEST_F(WearTest, WornSkinsGoDownWithTheRagdollAndComeBackOnARevive) {
  PlayerHand& hand = SpawnHand();
  hand.Initialize(true);
  user->RunGame();
  runtime().AdvanceFrames(3, kFrame);
  const auto skins = ShippedSkins();
  auto named = [&](const char* n) {
    return *std::find_if(skins.begin(), skins.end(), [&](const auto& s) { return s.name == n; });
  };
  engine::GameObject* glove = Wear(hand, named("leopard"));
  engine::GameObject* hat = Wear(hand, named("tophat"));
  const auto handMask = hand.handRenderer->material().GetTexture("_AlphaTex");
  hand.SetMovementState(HC::Core::MovementState::running);
  hand.Dead();
  engine::SkinnedMeshRenderer* fallen = hand.ragdoll->ragdollRenderer();
  ASSERT_NE(fallen, nullptr);
  runtime().AdvanceFrames(2, kFrame);
  EXPECT_TRUE(glove->activeInHierarchy());
  EXPECT_TRUE(hat->activeInHierarchy());
  for (const auto& bone : WearRenderer(glove)->bones)
    EXPECT_NE(std::find(fallen->bones.begin(), fallen->bones.end(), bone), fallen->bones.end());
  EXPECT_EQ(fallen->material().GetTexture("_AlphaTex"), handMask);
  EXPECT_LT(glm::length(hat->GetComponentInChildren<tiptoe::RiderModel>(true)->transform().position() -
                        fallen->FindBone("Palm")->position()),
            1.5f);
  hand.Revive();
  runtime().AdvanceFrames(2, kFrame);
  EXPECT_TRUE(glove->transform().IsChildOf(hand.graphic.Get()));
  for (const auto& bone : WearRenderer(glove)->bones)
    EXPECT_NE(std::find(hand.handRenderer->bones.begin(), hand.handRenderer->bones.end(), bone),
              hand.handRenderer->bones.end());
}

TEST_F(WearTest, AMarkOnAGlovedHandIsPaintedOnTheGloveAsWellButNotOnJewels) {
  PlayerHand& hand = SpawnHand();
  const auto skins = ShippedSkins();
  auto named = [&](const char* n) {
    return *std::find_if(skins.begin(), skins.end(), [&](const auto& s) { return s.name == n; });
  };
  std::vector<engine::Renderer*> painted;
  tiptoe::SetDecalSink([&](const tiptoe::DecalRequest& q) { painted.push_back(q.target); });
  engine::GameObject* glove = Wear(hand, named("zebra"));
  Wear(hand, named("watch"));
  hand.CreateDecal(hand.handRenderer->FindBone("LeftLow_Tip")->position(), Color::White(), 0.3f);
  tiptoe::SetDecalSink({});
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(painted[0], hand.handRenderer.Get());
  EXPECT_EQ(painted[1], WearRenderer(glove));
}

// [SECTION] GL
class WearGlTest : public rendertest::GlWorld {
 protected:
  void SetUp() override {
    GlWorld::SetUp();
    if (IsSkipped()) return;
    tiptoe::ResetGameplayStatics();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(coretest::DefaultContentDir());
  }
  void TearDown() override {
    tiptoe::ResetGameplayStatics();
    GlWorld::TearDown();
  }
};

TEST_F(WearGlTest, TheGlRendererCutsTheHandsSkinAwayWhereAGlovesMaskSays) {
  const engine::GameObject* tpl = engine::Resources::Load("Hands/PlayerHand");
  ASSERT_NE(tpl, nullptr);
  engine::GameObject* go = engine::Instantiate(*tpl, Vec3(0.0f), engine::math::Identity());
  auto* hand = go->GetComponent<PlayerHand>();
  engine::Camera& cam = MakeCamera({0, 2.2f, -5.5f});
  cam.transform().LookAt({0, 1.4f, 0});
  cam.clearFlags = engine::CameraClearFlags::SolidColor;
  cam.backgroundColor = {0, 0, 1, 1};
  engine::GameObject& sun = engine::GameObject::Create("Sun");
  sun.transform().SetEulerAngles({50, -30, 0});
  sun.AddComponent<engine::Light>();
  engine::RenderSettings::SetFakeShadows(false);  // its shadow is not the hand
  // Pixels that are not the blue background: the hand.
  auto handPixels = [&] {
    const engine::Image img = Draw();
    int n = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const engine::Color32 c = img.GetPixel(x, y);
        n += !(c.b > 200 && c.r < 40 && c.g < 40);
      }
    return n;
  };
  const int bare = handPixels();
  ASSERT_GT(bare, 5000);
  auto load = [](const char* mask) {
    return engine::Texture2D::LoadPng(ResourcesDir() / (std::string(mask) + ".png"));
  };
  hand->handRenderer->material().SetTexture("_AlphaTex", load("Shop/Masks/Glove"));
  const int cut = handPixels();
  hand->handRenderer->material().SetTexture("_AlphaTex", load("Shop/Masks/Bare"));
  const int shown = handPixels();
  // Only the nails are left, their own material under the glove: about a tenth, from behind.
  EXPECT_LT(cut, bare / 5);
  EXPECT_EQ(shown, bare);
}

}  // namespace
