// The voxel test scene through the program: --voxel-test starts in it, the shipped hand walks
// as voxels, a headless run's scripted shots knock voxels and whole parts off, and Escape goes
// on to the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/program_support.h"
#include "engine/input/input.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"

namespace {

namespace fs = programtest::fs;

class VoxelTestScene : public ::testing::Test {
 protected:
  VoxelTestScene() : dir(programtest::MakeTempDir("tiptoe-voxels")) {
    options.headless = true;
    options.dataDir = dir;
    options.contentDir = TIPTOE_CONTENT_DIR;
    options.seed = 3;
    options.voxelTest = true;
  }
  ~VoxelTestScene() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  static tiptoe::VoxelCharacter* Character() {
    for (engine::GameObject* root : engine::SceneManager::GetActiveScene()->GetRootGameObjects())
      if (auto* c = root->GetComponentInChildren<tiptoe::VoxelCharacter>()) return c;
    return nullptr;
  }
  static int DestroyedParts(const tiptoe::VoxelCharacter& c) {
    int n = 0;
    for (const auto& p : c.voxelBodyParts) n += p.isDestroyed;
    return n;
  }

  fs::path dir;
  app::Options options;
};

TEST_F(VoxelTestScene, ScriptedShotsKnockVoxelsAndWholePartsOffTheWalkingHand) {
  app::Game game(options);
  ASSERT_TRUE(game.error().empty()) << game.error();
  ASSERT_TRUE(game.Frame());
  const engine::Scene* scene = engine::SceneManager::GetActiveScene();
  EXPECT_EQ(scene->buildIndex(), tiptoe::kVoxelTestSceneIndex);
  EXPECT_EQ(scene->name(), tiptoe::kVoxelTestSceneName);
  tiptoe::VoxelCharacter* character = Character();
  ASSERT_NE(character, nullptr);
  const int generated = character->AttachedVoxels();
  EXPECT_GT(generated, 1500) << "a few thousand voxels for the hand";
  EXPECT_LT(generated, 6000);
  ASSERT_EQ(character->voxelBodyParts.size(), 5u);
  int assigned = 0;
  for (const auto& p : character->voxelBodyParts) {
    EXPECT_GT(p.voxelsCount, 50) << "every part of the hand has its voxels";
    assigned += p.voxelsCount;
  }
  EXPECT_EQ(assigned, generated) << "every voxel is on one bone of one part";

  // The hand walks: the voxels move from sample to sample.
  const engine::GameObject* tip = nullptr;
  for (const auto& v : character->voxelMeshGenerator->voxels)
    if (!tip || v.voxelObject->transform().position().y < tip->transform().position().y)
      tip = v.voxelObject.Get();
  ASSERT_NE(tip, nullptr);
  const engine::Vec3 before = tip->transform().position();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(game.Frame());
  EXPECT_GT(glm::distance(tip->transform().position(), before), 0.01f);

  // Fifteen shots over six seconds; the legs are aimed at until they fall.
  int lastAttached = generated;
  bool fell = true;
  for (int second = 0; second < 8; ++second) {
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(game.Frame());
    const int now = character->AttachedVoxels();
    if (second >= 1 && second <= 5) fell = fell && now < lastAttached;
    lastAttached = now;
  }
  EXPECT_TRUE(fell) << "every second of shooting takes voxels off";
  EXPECT_LT(character->AttachedVoxels(), generated * 3 / 4);
  EXPECT_GE(DestroyedParts(*character), 2) << "both legs";
  EXPECT_TRUE(character->voxelBodyParts[1].isDestroyed);
  EXPECT_TRUE(character->voxelBodyParts[2].isDestroyed);
  EXPECT_EQ(character->voxelBodyParts[1].voxelsCount, 0);
}

TEST_F(VoxelTestScene, EscapeLeavesForTheGameOrItsLoadingSceneWhenTheGameNeverRan) {
  // Started straight in the test scene, the game has not loaded yet; opened from the game (the
  // debug panel), it goes straight back.
  struct Case {
    bool gameLoaded;
    int scene;
  };
  for (const Case& c : {Case{false, tiptoe::kLoadingSceneIndex}, Case{true, tiptoe::kGameSceneIndex}}) {
    app::Game game(options);
    ASSERT_TRUE(game.error().empty()) << game.error();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(game.Frame());
    HC::Core::User::gameLoaded = c.gameLoaded;
    engine::Input::ScriptAtFrame(engine::Input::FrameIndex() + 1,
                                 {engine::ScriptedInputEvent::Kind::KeyDown, {}, engine::Key::Escape});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(game.Frame());
    EXPECT_EQ(engine::SceneManager::GetActiveScene()->buildIndex(), c.scene) << c.gameLoaded;
    EXPECT_EQ(Character(), nullptr);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(game.Frame());
    EXPECT_EQ(engine::SceneManager::GetActiveScene()->buildIndex(), c.scene) << c.gameLoaded;
  }
}

}  // namespace
