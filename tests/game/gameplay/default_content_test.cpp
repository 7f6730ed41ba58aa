// The shipped content as the game loads it: every stage builds with the hand's components
// registered, and a session plays from the loading scene through a win to the next stage.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/resources/resources.h"
#include "engine/time/time.h"
#include "gameplay_test_support.h"

using HC::Core::StageManager;
using HC::Core::User;
using tiptoe::GameContent;

namespace {

using coretest::kFrame;

// Checks the shipped content directory in two ways. One test copies the loaded stage packs into a
// bare StageManager, resolves each stage path to a resource name and builds that resource as a
// template. The other installs the gameplay, registers the scenes around shared content and drives
// a session by advancing the clock, with a hook standing where the finish screen would be. Both
// stop at once if loading the content fails, since what follows reads it.
class DefaultContentTest : public gameplaytest::GameplayTest {};

TEST_F(DefaultContentTest, EveryStageOfEveryPackBuildsAndTheStagesAreToldApart) {
  GameContent content;
  ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), content)) << logs.All();
  EXPECT_EQ(logs.Count("CORE:"), 0) << logs.All();
  EXPECT_GE(content.stagesPacks.size(), 2u);
  StageManager sm;
  sm.stagesPacks = content.stagesPacks;
  EXPECT_FALSE(sm.GetAllStagesData(true).empty());
  EXPECT_EQ(content.settings.skyboxes.size(), 3u);
  ASSERT_EQ(content.settings.presets.size(), 3u);
  EXPECT_NE(content.settings.presets[0].offset, content.settings.presets[1].offset);
  EXPECT_TRUE(content.settings.presets[2].swapItems);
  std::set<int> events;
  for (const tiptoe::StageData& e : sm.GetAllStagesData()) {
    events.insert(e.eventsNumber);
    const std::optional<std::string> name = tiptoe::StageResourceName(e.path);
    ASSERT_TRUE(name) << e.path;
    engine::GameObject* tpl = engine::Resources::Load(*name);
    ASSERT_NE(tpl, nullptr) << *name << "\n" << logs.All();
    const tiptoe::Stage* stage = tpl->GetComponent<tiptoe::Stage>();
    ASSERT_NE(stage, nullptr) << *name;
    EXPECT_TRUE(stage->playerStartPoint) << *name;
    EXPECT_NE(tpl->transform().Find("Finish"), nullptr) << *name;
    EXPECT_NE(tpl->transform().Find("Floor"), nullptr) << *name;
  }
  // Analytics tell the stages apart by their event number.
  EXPECT_EQ(events.size(), static_cast<size_t>(sm.allStagesCount()));
  // The player's hand template is in the registry and builds.
  ASSERT_EQ(content.database.objectTemplates.count("player_hand"), 1u);
  EXPECT_NE(engine::Resources::Load(content.database.objectTemplates.at("player_hand")), nullptr)
      << logs.All();
}

TEST_F(DefaultContentTest, ASessionPlaysFromTheLoadingSceneThroughAWinToTheNextStage) {
  auto content = std::make_shared<GameContent>();
  ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), *content)) << logs.All();
  tiptoe::InstallGameplay();
  int finishScreens = 0;
  // The lambda holds finishScreens by reference, so it may only run while this test body is alive.
  // It pays 100 and then restarts, which is why the checks below find stage 2 and a balance of
  // 100.
  tiptoe::Hooks().showFinishScreen = [&] {
    ++finishScreens;
    tiptoe::UserData::instance->AddMoneys(100, true, tiptoe::MoneyType::MainCurrency, 0);
    User::instance->Restart();
  };
  tiptoe::RegisterScenes(content);
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  runtime().AdvanceSeconds(3.6, kFrame);
  ASSERT_NE(StageManager::instance.Get(), nullptr);
  EXPECT_EQ(StageManager::instance->currentStage()->stageType, tiptoe::StageType::Tutorial);
  // Both hands stand on their stages.
  ASSERT_NE(HC::Core::Player::user.Get(), nullptr);
  ASSERT_NE(tiptoe::PlayerHand::bot.Get(), nullptr);
  EXPECT_TRUE(HC::Core::Player::user->isGrounded());
  EXPECT_TRUE(tiptoe::PlayerHand::bot->isGrounded());
  User::instance->RunGame();
  User::instance->Win();
  runtime().AdvanceSeconds(2.6, kFrame);
  EXPECT_EQ(finishScreens, 1);
  EXPECT_EQ(StageManager::instance->currentStageID(), 2);
  EXPECT_EQ(tiptoe::UserData::instance->moneys, 100);
  // The field alone could be right in memory only, so the stored value is compared as well; the
  // fallback of 0 makes a missing entry fail.
  EXPECT_EQ(StoredInt("moneys", 0), 100);
}

}  // namespace
