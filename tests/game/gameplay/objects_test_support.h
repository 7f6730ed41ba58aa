// Shared fixture of the stage-object tests: the shipped hand template on a floor, a scratch
// content folder with the registry's spike and footprint templates and three preset textures,
// and recorders for decals, haptics and sounds.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/resources/resources.h"
#include "game/gameplay/interactives.h"
#include "gameplay_test_support.h"

namespace objectstest {

namespace fs = std::filesystem;
using engine::Vec3;
using HC::Core::MovementState;
using tiptoe::FingerType;
using tiptoe::PlayerHand;

struct Sound {
  std::string key;
  float volume = 0;
  float pitch = 0;
};

// The preset textures' colours: texture i is a 2x2 image of kTextureColors[i].
inline const engine::Color32 kTextureColors[3] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

class ObjectsTest : public gameplaytest::GameplayTest {
 protected:
  void SetUp() override {
    StartSession();
    MakeFloor();
    engine::Resources::SetContentDir(coretest::DefaultContentDir());
    handTemplate = engine::Resources::Load("Hands/PlayerHand");
    ASSERT_NE(handTemplate, nullptr) << logs.All();
    MakeScratchContent();
    engine::Resources::SetContentDir(scratch);
    tiptoe::Database* db = tiptoe::Database::GetDatabase();
    ASSERT_NE(db, nullptr);
    db->content.objectTemplates["cactus_spike"] = "Objects/Spike";
    db->content.objectTemplates["poop_footstep"] = "Objects/Footstep";
    tiptoe::SetDecalSink([this](const tiptoe::DecalRequest& q) { decals.push_back(q); });
    tiptoe::Hooks().playHaptic = [this](tiptoe::HapticPulse p) { haptics.push_back(p); };
    tiptoe::GameplayHooksRef().playClip = [this](const std::string& key, float volume,
                                                 float pitch) {
      sounds.push_back({key, volume, pitch});
    };
  }
  void TearDown() override {
    std::error_code ec;
    if (!scratch.empty()) fs::remove_all(scratch, ec);
  }

  // The shipped hand, initialised as the player's (or a bot's: same hand, isBot set).
  PlayerHand& SpawnHand(const Vec3& at, bool bot = false) {
    engine::GameObject* go = engine::Instantiate(*handTemplate, at, engine::math::Identity());
    EXPECT_NE(go, nullptr);
    PlayerHand& hand = *go->GetComponent<PlayerHand>();
    hand.Initialize(true);
    hand.isBot = bot;
    return hand;
  }

  // A stage object with a trigger box on "Interactables".
  template <class T>
  T& MakeObject(const std::string& name, const Vec3& at, const Vec3& size = {2, 2, 0.4f}) {
    engine::GameObject& go = engine::GameObject::Create(name);
    go.SetLayer(engine::Layers::NameToLayer("Interactables"));
    go.transform().SetPosition(at);
    auto& box = go.AddComponent<engine::BoxCollider>();
    box.SetSize(size);
    box.SetTrigger(true);
    return go.AddComponent<T>();
  }

  // Frames of exactly one physics step each.
  void Steps(int n) { runtime().AdvanceFrames(n, 0.02); }

  int Count(tiptoe::HapticPulse p) const {
    int n = 0;
    for (tiptoe::HapticPulse h : haptics) n += h == p;
    return n;
  }
  // Live root objects named `name`.
  static int CountRoots(const std::string& name) {
    int n = 0;
    for (engine::GameObject* go : engine::SceneManager::GetActiveScene()->GetRootGameObjects())
      n += go->name() == name && !go->IsDestroying();
    return n;
  }

  engine::GameObject* handTemplate = nullptr;
  fs::path scratch;
  std::vector<tiptoe::DecalRequest> decals;
  std::vector<tiptoe::HapticPulse> haptics;
  std::vector<Sound> sounds;

 private:
  void MakeScratchContent() {
    std::string pattern = (fs::temp_directory_path() / "gameplay_objects-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    fs::create_directories(scratch / "Resources" / "Objects");
    fs::create_directories(scratch / "Resources" / "Textures");
    // The hand's animator loads its controller when the hand wakes.
    fs::create_directories(scratch / "Resources" / "Hands");
    fs::copy_file(coretest::DefaultContentDir() / "Resources" / "Hands" / "HandController.json",
                  scratch / "Resources" / "Hands" / "HandController.json");
    std::ofstream(scratch / "Resources" / "Objects" / "Spike.json") << R"({"name": "Spike"})";
    std::ofstream(scratch / "Resources" / "Objects" / "Footstep.json") << R"({"name": "Footstep"})";
    for (int i = 0; i < 3; ++i) {
      const fs::path file = scratch / "Resources" / "Textures" / ("T" + std::to_string(i) + ".png");
      ASSERT_TRUE(engine::WritePng(engine::Image(2, 2, kTextureColors[i]), file));
    }
  }
};

}  // namespace objectstest
