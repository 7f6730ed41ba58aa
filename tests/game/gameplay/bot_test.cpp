// The bot's driver, its nickname and its wear.
#include <gtest/gtest.h>

#include <algorithm>

#include "gameplay_test_support.h"

using HC::Core::MovementState;
using HC::Core::Names;
using tiptoe::AI;
using tiptoe::PlayerHand;

namespace {

using gameplaytest::FakeInteractive;
using gameplaytest::kFrame;

// Checks how the bot chooses its speed and caution, reacts to objects, dresses and gets its name.
// MakeBot opens a session on a stage and builds a floor and a hand with an AI component, while
// MakeInteractive puts fake objects on its path. Some tests call the AI directly and others start
// the game and step frames, so that the bot has to see the objects itself. The name tests at the
// end need no bot, and only the one on the shipped lists reads content.
class BotTest : public gameplaytest::GameplayTest {
 protected:
  PlayerHand& MakeBot(int stageId) {
    StartSession(stageId);
    MakeFloor();
    PlayerHand& bot = MakeHand({0, 0, 0}, "Bot");
    AI& ai = bot.gameObject().AddComponent<AI>();
    // The AI is attached and knows its hand before Initialize runs, so the difficulty can be in
    // place when MakeBot returns.
    ai.host = &bot;
    bot.Initialize(false);
    return bot;
  }
  FakeInteractive& MakeInteractive(float z, tiptoe::InteractiveType type, bool cut,
                                   const std::string& name) {
    engine::GameObject& go = engine::GameObject::Create(name);
    go.SetLayer(engine::Layers::NameToLayer("Interactables"));
    go.transform().SetPosition({0, 0.5f, z});
    auto& fake = go.AddComponent<FakeInteractive>();
    fake.type = type;
    fake.cut = cut;
    // The only collider sits on a child, so whatever finds the shape has to get from there to the
    // component on the parent. The child takes the parent's layer so that both count as
    // "Interactables".
    engine::GameObject& child = engine::GameObject::Create("Shape", &go.transform());
    child.SetLayer(go.layer());
    child.AddComponent<engine::BoxCollider>().SetTrigger(true);
    return fake;
  }
};

TEST_F(BotTest, DifficultyFollowsTheStageId) {
  struct Case {
    int stageId;
    float avoidChance;
    float speedFactor;
  };
  // The rows lie on both sides of each change: the speed rises between stages 3 and 4, the chance
  // to avoid between 4 and 6 and again between 6 and 11.
  for (const Case& c : {Case{3, 10, 0.9f}, Case{4, 10, 1}, Case{6, 30, 1}, Case{11, 50, 1}}) {
    SCOPED_TRACE(c.stageId);
    PlayerHand& bot = MakeBot(c.stageId);
    ASSERT_EQ(HC::Core::StageManager::instance->currentStageID(), c.stageId);
    AI* ai = bot.GetComponent<AI>();
    EXPECT_TRUE(ai->AIRunned);
    EXPECT_FLOAT_EQ(ai->avoidChance, c.avoidChance);
    EXPECT_FLOAT_EQ(bot.speedFactor(), c.speedFactor);
    EXPECT_EQ(PlayerHand::bot.Get(), &bot);
    EXPECT_TRUE(bot.isBot);
  }
}

TEST_F(BotTest, AtGameRunTheBotLeavesIdleAndThenRunsUntilItSeesAnObstacle) {
  PlayerHand& bot = MakeBot(4);
  EXPECT_EQ(bot.movementState(), MovementState::stopped);
  user->RunGame();
  // RunGame itself clears the flag, while the movement state changes only with the next frame.
  EXPECT_FALSE(bot.anim->GetBool("Idle"));
  runtime().AdvanceFrames(1, kFrame);
  EXPECT_EQ(bot.movementState(), MovementState::running);
}

TEST_F(BotTest, TheSameHazardSeenTwiceIsNotRolledAgain) {
  PlayerHand& bot = MakeBot(4);
  AI& ai = *bot.GetComponent<AI>();
  // At z 100 it lies far ahead of the bot; the test reports it by calling SeeInteractive instead
  // of stepping frames.
  FakeInteractive& hazard = MakeInteractive(100, tiptoe::InteractiveType::Bad, false, "Cactus");
  ai.avoidChance = 100;  // every roll avoids
  ai.SeeInteractive(hazard, hazard);
  EXPECT_TRUE(ai.obstacleFounded);
  ai.avoidChance = 0;  // a new roll would now run on
  ai.SeeInteractive(hazard, hazard);
  EXPECT_TRUE(ai.obstacleFounded);
  FakeInteractive& good = MakeInteractive(110, tiptoe::InteractiveType::Good, false, "Gem");
  ai.SeeInteractive(good, good);
  // Seeing a good object drops the earlier decision to avoid, so one hazard does not hold the bot
  // for good.
  EXPECT_FALSE(ai.obstacleFounded);
}

TEST_F(BotTest, WalkingUpToObjectsTheBotLiftsForCutTrapsAndRunsOnAfterGoodOnes) {
  PlayerHand& bot = MakeBot(4);
  AI& ai = *bot.GetComponent<AI>();
  ai.avoidChance = 100;
  MakeInteractive(3, tiptoe::InteractiveType::Bad, true, "Saw");
  MakeInteractive(12, tiptoe::InteractiveType::Good, false, "Gem");
  user->RunGame();
  int lifted = 0;
  bool ranAgain = false;
  // 150 frames of 0.02 s give the bot three seconds to pass both objects.
  for (int i = 0; i < 150; ++i) {
    runtime().AdvanceFrames(1, 0.02);
    if (bot.movementState() == MovementState::idle) ++lifted;
    if (lifted > 0 && bot.movementState() == MovementState::running) ranAgain = true;
  }
  // The trap stays in view over many frames, yet the decision is logged once.
  EXPECT_EQ(logs.Count("avoid kill"), 1);
  EXPECT_GT(lifted, 0);
  EXPECT_TRUE(ranAgain);  // the lifted hand moved on until it saw the good object
  EXPECT_GT(bot.transform().position().z, 12.0f);
}

TEST_F(BotTest, TheBotNeverWearsOnStageOneAndWearsOneOrTwoDistinctCategoriesLater) {
  class Shop : public tiptoe::ISkinCatalogue {
   public:
    std::vector<std::shared_ptr<const tiptoe::ISkin>> GetCategorySkins(int c, bool) override {
      ++asked[static_cast<size_t>(c)];
      return {skin};
    }
    engine::Event<std::shared_ptr<const tiptoe::ISkin>, int>& onItemSelected() override { return e; }
    std::shared_ptr<const tiptoe::ISkin> skin;
    std::array<int, 3> asked{};
    engine::Event<std::shared_ptr<const tiptoe::ISkin>, int> e;
  };
  Shop shop;
  tiptoe::SetSkinCatalogue(&shop);
  PlayerHand& first = MakeBot(1);
  shop.skin = std::make_shared<gameplaytest::FakeSkin>("s", &engine::GameObject::Create("Item"));
  runtime().AdvanceFrames(2, kFrame);
  for (const auto& w : first.currentWear) EXPECT_FALSE(w);

  StartSession(2);  // the old scene's objects are gone with it
  shop.skin = std::make_shared<gameplaytest::FakeSkin>("s", &engine::GameObject::Create("Item"));
  int ones = 0, twos = 0;
  for (int i = 0; i < 24; ++i) {
    shop.asked = {};
    PlayerHand& bot = MakeHand({0, 0, 0}, "Bot");
    bot.Initialize(false);
    runtime().AdvanceFrames(1, kFrame);
    int worn = 0;
    for (size_t c = 0; c < 3; ++c) {
      worn += bot.currentWear[c] ? 1 : 0;
      EXPECT_LE(shop.asked[c], 1);
    }
    EXPECT_TRUE(worn == 1 || worn == 2) << worn;
    ones += worn == 1;
    twos += worn == 2;
    engine::DestroyImmediate(&bot.gameObject());
  }
  EXPECT_GT(ones, 0);
  EXPECT_GT(twos, 0);
  tiptoe::SetSkinCatalogue(nullptr);
}

// [SECTION] Names
TEST(Names, LinesSplitAtLineFeedsKeepingBlankLinesAndCarriageReturns) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A line feed ends a line and does not open a new one: "Ann\nBo\n" is two lines, not three, and
  // empty text has none. The carriage return stays for the reader of the lines to strip.
  const Case cases[] = {
      {"", {}},
      {"Ann", {"Ann"}},
      {"Ann\nBo\n", {"Ann", "Bo"}},
      {"Ann\r\n\nBo", {"Ann\r", "", "Bo"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names::SplitLines(c.text), c.lines) << c.text;
}

TEST(Names, TheBotNicknameIsAShortRealNameOrTheFixedFallback) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {{}, {"Tiko"}},
      {{"Alexandra", "Benjamin"}, {"Tiko"}},
      {{"", "\r", "  ", "Christopher"}, {"Tiko"}},  // blank lines are no names
      {{"Mia\r", "Maximilian"}, {"Mia"}},
      {{"Zoë", "Eva", "Oliver"}, {"Zoë", "Eva"}},  // characters, not bytes
  };
  engine::Random::InitState(7);
  for (const Case& c : cases) {
    const std::string pick = Names::PickBotNickname(c.names, PlayerHand::kFallbackBotName);
    // Where several names are allowed the test asks only for membership, so it does not depend on
    // which one the seed picks.
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), pick), c.allowed.end()) << pick;
  }
}

class NamesContentTest : public gameplaytest::GameplayTest {};

TEST_F(NamesContentTest, TheShippedListsAreLongEnoughAndDrawingEmptiesThem) {
  // The folder has to be set before the component is added, because the lists are already filled
  // when AddComponent returns.
  engine::Resources::SetContentDir(coretest::DefaultContentDir());
  engine::GameObject& go = engine::GameObject::Create("Names");
  Names& names = go.AddComponent<Names>();
  EXPECT_GE(names.femaleNames.size(), 150u);
  EXPECT_GE(names.maleNames.size(), 150u);
  EXPECT_GE(names.lastNames.size(), 150u);
  EXPECT_GE(names.hobbiesStrings.size(), 60u);
  const std::vector<std::string> all = names.GetAllNames();
  EXPECT_EQ(all.size(), names.femaleNames.size() + names.maleNames.size());
  const auto shortCount = std::count_if(all.begin(), all.end(), [](const std::string& n) {
    // size() counts bytes, so a name with accented letters may be shorter than it looks here.
    return !n.empty() && n.size() < 5;
  });
  EXPECT_GE(shortCount, 30);
  for (const std::string& n : all) EXPECT_FALSE(n.empty() || n.back() == '\r') << "[" << n << "]";
  // The size is taken beforehand because each draw removes the name it returns, and the list
  // shrinks during the loop.
  const size_t count = names.femaleNames.size();
  for (size_t i = 0; i < count; ++i) EXPECT_FALSE(names.GetFemaleName().empty());
  EXPECT_TRUE(names.femaleNames.empty());
  EXPECT_EQ(names.GetFemaleName(), "");
  EXPECT_FALSE(names.GetHobby().empty());
}

}  // namespace
