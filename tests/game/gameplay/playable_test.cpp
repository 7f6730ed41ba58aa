// Content that loads but could never be played to an end is refused, naming the file: a level
// without a finish, without a floor under the start, a speed that steps over the finish, no
// player's hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gameplay_test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json Read(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in);
}
void Write(const fs::path& file, const json& j) {
  std::ofstream(file) << j.dump(1);
}
void Edit(const fs::path& file, const std::function<void(json&)>& change) {
  json j = Read(file);
  change(j);
  Write(file, j);
}

class PlayableTest : public gameplaytest::GameplayTest {
 protected:
  PlayableTest() {
    std::string pattern = (fs::temp_directory_path() / "tiptoe-playable-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~PlayableTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh copy of the shipped content, changed by `edit`. Only the first pack's first stages
  // are listed: every stage is built to be checked, and more would only repeat the same lines.
  fs::path Content(const std::string& name, const std::function<void(const fs::path&)>& edit) {
    const fs::path dir = root_ / name;
    fs::copy(coretest::DefaultContentDir(), dir, fs::copy_options::recursive);
    const fs::path res = dir / "Resources";
    Edit(res / "Game/Stages.json", [](json& j) { j["packs"] = {"Game/Packs/Pack1"}; });
    Edit(res / "Game/Packs/Pack1.json",
         [](json& j) { j["stageData"].erase(j["stageData"].begin() + 4, j["stageData"].end()); });
    edit(res);
    return dir;
  }

  fs::path root_;
};

json* Child(json& stage, const std::string& name) {
  for (json& c : stage["children"])
    if (c.value("name", "") == name) return &c;
  return nullptr;
}

constexpr const char* kStage = "Stages/Pack1/Stage_03.json";

TEST_F(PlayableTest, LevelsThatCouldNeverEndAreRefusedNamingTheFileAndWhy) {
  using Change = std::function<void(const fs::path&)>;
  const auto stage = [](std::function<void(json&)> change) -> Change {
    return [change](const fs::path& res) { Edit(res / kStage, change); };
  };
  const auto settings = [](const char* key, double value) -> Change {
    return [key, value](const fs::path& res) {
      Edit(res / "Game/Settings.json", [&](json& j) { j[key] = value; });
    };
  };
  struct Case {
    const char* name;
    Change change;
    std::string line;  // expected among the log lines; empty: playable
  } cases[] = {
      {"shipped", [](const fs::path&) {}, ""},
      {"fast but not too fast", settings("speed", 6.0), ""},
      {"no database", [](const fs::path& res) { fs::remove(res / "Game/Database.json"); },
       "GAMEPLAY: Game/Database.json: objectTemplates.player_hand: no template is named"},
      {"a hand template that is no hand",
       [](const fs::path& res) {
         Edit(res / "Game/Database.json",
              [](json& j) { j["objectTemplates"]["player_hand"] = "Stages/Objects/Candy"; });
       },
       "GAMEPLAY: Game/Database.json: objectTemplates.player_hand: the template "
       "\"Stages/Objects/Candy\" has no PlayerHand"},
      {"no finish", stage([](json& j) {
         auto& c = j["children"];
         c.erase(std::remove_if(c.begin(), c.end(),
                                [](const json& x) { return x.value("name", "") == "Finish"; }),
                 c.end());
       }),
       "(Garden path stageData[2]): no finish"},
      {"a finish that triggers nothing", stage([](json& j) {
         (*Child(j, "Finish"))["components"][0]["fields"]["isTrigger"] = false;
       }),
       "Stages/Pack1/Stage_03.json (Garden path stageData[2]): no finish"},
      {"no floor", stage([](json& j) {
         auto& c = j["children"];
         c.erase(std::remove_if(c.begin(), c.end(),
                                [](const json& x) { return x.value("name", "") == "Floor"; }),
                 c.end());
       }),
       "Stages/Pack1/Stage_03.json (Garden path stageData[2]): no floor under the start point"},
      {"a start high above the floor", stage([](json& j) {
         (*Child(j, "StartPoint"))["position"] = {0, 5, 0};
       }),
       "no floor under the start point"},
      {"a start beside the floor", stage([](json& j) {
         (*Child(j, "StartPoint"))["position"] = {4, 0, 0};
       }),
       "no floor under the start point"},
      {"a finish behind the start", stage([](json& j) {
         (*Child(j, "Finish"))["position"] = {0, 0, -3};
       }),
       "Stages/Pack1/Stage_03.json (Garden path stageData[2]): the finish is not ahead"},
      {"a speed that steps over every finish", settings("speed", 13.0),
       "the finish is 1.00 m deep, but the fastest hand moves 1.95 m a physics step"},
      {"a speed level that stands still", settings("speedForEverySpeedLevel", -0.5),
       "GAMEPLAY: Game/Settings.json: speedForEverySpeedLevel: the hand would stand still at "
       "speed level 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.lines.clear();
    tiptoe::GameContent content;
    ASSERT_TRUE(tiptoe::LoadContent(Content(c.name, c.change), content)) << logs.All();
    EXPECT_EQ(tiptoe::CheckContentPlayable(content), c.line.empty()) << logs.All();
    if (c.line.empty()) {
      EXPECT_EQ(logs.Count("GAMEPLAY:"), 0) << logs.All();
    } else {
      EXPECT_GE(logs.Count(c.line), 1) << logs.All();
      EXPECT_LE(logs.Count("GAMEPLAY:"), 13) << "one bad setting does not flood the log";
    }
  }
}

}  // namespace
