// The hands walking: one physics step plus one frame update of a game scene whose 40-object stage
// holds only the player's and the bot's hands (no interactives), both running. Median reported.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr float kTile = 20.0f;

void Write(const fs::path& file, const json& doc) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << doc.dump(1);
}

// One stage of `objects` objects: root, start point, finish and floor tiles; the shipped hand.
fs::path MakeContent(int objects) {
  // mkdtemp overwrites the XXXXXX in place, hence the mutable string. On failure the caller gets
  // an empty path.
  std::string pattern = (fs::temp_directory_path() / "gameplay_bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const fs::path dir = pattern;
  const fs::path res = dir / "Resources";
  json children = json::array({{{"name", "StartPoint"}}});
  const int tiles = objects - 3;
  // Tile i is centred at z = 20i + 5, so tile 0 spans -5 to 15 and tile 1 starts at 15 with no
  // gap. With 40 objects there are 37 tiles and the floor ends at z = 735. The centre height of
  // -0.25 and thickness of 0.5 put the walking surface at y = 0.
  for (int i = 0; i < tiles; ++i)
    children.push_back({{"name", "Floor_" + std::to_string(i)},
                        {"layer", "Floor"},
                        {"position", {0, -0.25, kTile * i + kTile / 2 - 5}},
                        {"components", {{{"type", "BoxCollider"}, {"fields", {{"size", {6, 0.5, kTile}}}}}}}});
  children.push_back({{"name", "Finish"}, {"position", {0, 0, kTile * tiles}}});
  const json stage = {
      {"components",
       {{{"type", "Stage"}, {"fields", {{"playerStartPoint", {{"ref", "StartPoint"}}}}}}}},
      {"children", children}};
  Write(res / "Stages" / "Walk.json", stage);
  Write(res / "Game" / "Settings.json", {{"enableBot", true}});
  Write(res / "Game" / "Stages.json", {{"packs", {"Game/Packs/Pack1"}}});
  Write(res / "Game" / "Packs" / "Pack1.json",
        {{"name", "Bench"},
         {"stageData", {{{"eventsNumber", 1}, {"path", "Resources/Stages/Walk.json"}}}}});
  // The template path is resolved inside this temporary content folder, which is why the shipped
  // Hands files are copied in below.
  Write(res / "Game" / "Database.json", {{"objectTemplates", {{"player_hand", "Hands/PlayerHand"}}}});
  const fs::path hands = fs::path(TIPTOE_CONTENT_DIR) / "Resources" / "Hands";
  fs::create_directories(res / "Hands");
  for (const auto& f : fs::directory_iterator(hands))
    fs::copy_file(f.path(), res / "Hands" / f.path().filename());
  return dir;
}

// Sets up a whole game scene, lets both hands get going, then times single steps. The runtime sits
// in an inner block so that it is gone before the statics are reset and the store is detached.
void BM_HandsWalkOneStepAndFrame(benchmark::State& state) {
  engine::SetLogSink([](std::string_view) {});
  const fs::path content = MakeContent(40);
  // Never opened on a folder, unlike a saved game, so this run starts without stored progress. It
  // is declared outside the block to outlive the runtime that may use it.
  engine::PrefsStore store;
  engine::Prefs::Install(&store);
  {
    engine::Runtime runtime;
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::Hooks() = {};
    tiptoe::InstallGameplay();
    auto loaded = std::make_shared<tiptoe::GameContent>();
    if (!tiptoe::LoadContent(content, *loaded)) state.SkipWithError("content refused");
    tiptoe::RegisterScenes(loaded);
    engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex);
    // The hands are looked up only after this first frame, which gives the loaded scene its chance
    // to start and spawn them.
    runtime.AdvanceFrames(1, 0.02);
    // The cast yields null for a missing player and for one of another type, so the check below
    // covers both.
    tiptoe::PlayerHand* player = dynamic_cast<tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
    tiptoe::PlayerHand* bot = tiptoe::PlayerHand::bot.Get();
    if (!player || !bot) {
      state.SkipWithError("the hands were not spawned");
    } else {
      HC::Core::User::instance->RunGame();
      player->SetMovementState(HC::Core::MovementState::running);
      // Five steps get the hands moving before their positions are recorded, so a later teleport
      // returns each to a spot it reached while running.
      runtime.AdvanceFrames(5, 0.02);
      const engine::Vec3 playerStart = player->transform().position();
      const engine::Vec3 botStart = bot->transform().position();
      int steps = 0;
      for (auto _ : state) {
        runtime.AdvanceFrames(1, 0.02);  // exactly one fixed step and one frame
        // 2000 steps of 0.02 s are 40 simulated seconds. On a floor ending at z = 735 that
        // suffices while a hand averages under about 18 units per second; a faster hand or shorter
        // floor needs a lower count.
        if (++steps == 2000) {  // bring them back before they run off the floor
          state.PauseTiming();
          for (auto [hand, at] : {std::pair{player, playerStart}, std::pair{bot, botStart}}) {
            hand->canMove = false;  // its own move of this step would win over the teleport
            hand->transform().SetPosition(at);
          }
          // One untimed step takes in the new positions while both hands are held still.
          runtime.AdvanceFrames(1, 0.02);
          // Movement must be back on before timing resumes, or the loop would measure hands
          // standing still.
          player->canMove = bot->canMove = true;
          steps = 0;
          state.ResumeTiming();
        }
      }
      // Looks only at the state after the last step. A falling hand does different work from a
      // walking one, so such a run is reported as an error and not as a time.
      if (!player->_isGrounded || !bot->_isGrounded) state.SkipWithError("a hand lost the floor");
    }
  }
  tiptoe::ResetCoreStatics();
  tiptoe::ResetGameplayStatics();
  tiptoe::Hooks() = {};
  // Detached before store leaves scope at the end of the function, so the global never points at a
  // dead object.
  engine::Prefs::Install(nullptr);
  engine::SetLogSink({});
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing out of the benchmark.
  fs::remove_all(content, ec);
}

BENCHMARK(BM_HandsWalkOneStepAndFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
