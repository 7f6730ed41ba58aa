// The autopilot in the test's own process: what the perfect policy sees ahead of the hand, and
// the revive offer that it declines on its way to the fail screen.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"
#include "engine/physics/physics.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/ui/ui.h"
#include "support/log_capture.h"

namespace {

using engine::Vec3;

// A stage object the bot (and so the perfect policy) can perceive.
class StandIn : public engine::ComponentT<StandIn>, public tiptoe::IBotPerceivable {
 public:
  tiptoe::InteractiveType type = tiptoe::InteractiveType::Bad;
  bool cut = false, fire = false;
  tiptoe::InteractiveType perceivedType() const override { return type; }
  bool isCutTrap() const override { return cut; }
  bool isFireTrap() const override { return fire; }
};

class TrapProbe : public ::testing::Test {
 protected:
  TrapProbe() {
    engine::RegisterPhysicsComponents();
    engine::GameObject& stageObject = engine::GameObject::Create("Stage");
    stage = &stageObject.AddComponent<tiptoe::Stage>();
    engine::GameObject& handObject = engine::GameObject::Create("Hand", &stageObject.transform());
    hand = &handObject.AddComponent<tiptoe::PlayerHand>();
    hand->currentStage = stage;
  }

  enum class Kind { Cut, Fire, Bad, Good };

  // The perceivable on a parent, its trigger on a child, as the stage templates build them.
  engine::GameObject& Add(Kind kind, const Vec3& position, const Vec3& size,
                          engine::Transform* parent) {
    engine::GameObject& go = engine::GameObject::Create("Object", parent);
    go.SetLayer(engine::Layers::NameToLayer("Interactables"));
    go.transform().SetPosition(position);
    auto& seen = go.AddComponent<StandIn>();
    seen.cut = kind == Kind::Cut;
    seen.fire = kind == Kind::Fire;
    seen.type = kind == Kind::Good ? tiptoe::InteractiveType::Good : tiptoe::InteractiveType::Bad;
    engine::GameObject& shape = engine::GameObject::Create("Shape", &go.transform());
    shape.SetLayer(go.layer());
    auto& box = shape.AddComponent<engine::BoxCollider>();
    box.SetSize(size);
    box.SetTrigger(true);
    return go;
  }

  engine::Runtime runtime;
  tiptoe::Stage* stage = nullptr;
  tiptoe::PlayerHand* hand = nullptr;
};

TEST_F(TrapProbe, LiftsForCutAndFireTrapsOfItsOwnStageUnderOrAheadOfTheHandWithinReach) {
  constexpr float kReach = 3.0f;
  const Vec3 blade{1.0f, 1.0f, 0.3f};
  struct Case {
    const char* what;
    Kind kind;
    Vec3 position;
    Vec3 size;
    bool onBotStage;
    bool lifts;
  };
  const std::vector<Case> cases = {
      {"a saw ahead", Kind::Cut, {0, 0.5f, 2}, blade, false, true},
      {"a fire trap ahead", Kind::Fire, {0, 0.5f, 2}, blade, false, true},
      {"a cactus ahead", Kind::Bad, {0, 0.5f, 2}, blade, false, false},
      {"a gem ahead", Kind::Good, {0, 0.5f, 2}, blade, false, false},
      {"a saw beyond reach", Kind::Cut, {0, 0.5f, 6}, blade, false, false},
      {"a saw behind", Kind::Cut, {0, 0.5f, -3}, blade, false, false},
      {"a saw under the hand", Kind::Cut, {0, 0.5f, 0}, blade, false, true},
      // The probes end 0.95 past the reach and reach 0.95 to either side.
      {"a saw at the far edge of the reach", Kind::Cut, {0, 0.5f, 4.05f}, blade, false, true},
      {"a saw just past the far edge", Kind::Cut, {0, 0.5f, 4.15f}, blade, false, false},
      {"a saw brushing the side", Kind::Cut, {1.4f, 0.5f, 2}, blade, false, true},
      {"a saw just clear of the side", Kind::Cut, {1.5f, 0.5f, 2}, blade, false, false},
      {"a low blade by the outer fingers",
       Kind::Cut,
       {0.75f, 0.05f, 1.5f},
       {0.1f, 0.1f, 0.6f},
       false,
       true},
      {"a saw of the bot's copy of the stage", Kind::Cut, {0, 0.5f, 2}, blade, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::GameObject& group = engine::GameObject::Create("Case", &stage->transform());
    engine::Transform* parent = &group.transform();
    if (c.onBotStage) {
      // The bot's copy is nested under the player's stage, like SpawnBotTrace makes it.
      engine::GameObject& copy = engine::GameObject::Create("BotStage", parent);
      copy.AddComponent<tiptoe::Stage>();
      parent = &copy.transform();
    }
    Add(c.kind, c.position, c.size, parent);
    EXPECT_EQ(app::TrapWithinReach(*hand, kReach), c.lifts);
    engine::DestroyImmediate(&group);
  }
}

TEST_F(TrapProbe, SeesATrapThatMovedIntoReachSinceItLastLooked) {
  engine::GameObject& saw = Add(Kind::Cut, {0, 0.5f, 8}, {1, 1, 0.3f}, &stage->transform());
  engine::Physics::SyncTransforms();
  EXPECT_FALSE(app::TrapWithinReach(*hand, 3.0f));
  saw.transform().SetPosition({0, 0.5f, 2});
  engine::Physics::SyncTransforms();
  EXPECT_TRUE(app::TrapWithinReach(*hand, 3.0f));
  // And one that arrives in reach.
  saw.transform().SetPosition({0, 0.5f, 8});
  Add(Kind::Fire, {0.5f, 0.5f, 1.5f}, {1, 1, 0.3f}, &stage->transform());
  engine::Physics::SyncTransforms();
  EXPECT_TRUE(app::TrapWithinReach(*hand, 3.0f));
}

TEST(Reach, CoversTheWalkDuringTheLiftAtEverySpeed) {
  // At the top speed level of the shipped settings the hand walks 9.75 units a second.
  for (float speed : {0.0f, 4.875f, 6.5f, 9.75f}) {
    SCOPED_TRACE(speed);
    EXPECT_GE(app::ReachAt(speed), speed * tiptoe::PlayerHand::kRaiseSeconds + 0.5f);
  }
}

TEST(Autopilot, ALevelThatNeverEndsStopsTheRunWithAReason) {
  engine::Runtime runtime;
  app::Autopilot pilot(runtime, {.levels = 1, .levelFrameLimit = 30}, {});
  runtime.AdvanceFrames(29, 1.0 / 60.0);
  EXPECT_TRUE(pilot.failure().empty());
  runtime.AdvanceFrames(2, 1.0 / 60.0);
  EXPECT_NE(pilot.failure().find("did not end within 30 frames"), std::string::npos)
      << pilot.failure();
  EXPECT_FALSE(pilot.finished());
}

// The real game in this process: the autopilot accepts consent and presses play; the hand dies
// (the test kills it, as a trap would); the autopilot declines the revive offer once its decline
// can be pressed, then presses the fail screen's continue.
TEST(Autopilot, DeclinesTheReviveOfferAndEndsTheLevelFromTheFailScreen) {
  testsupport::LogCapture logs;
  const programtest::fs::path dir = programtest::MakeTempDir("tiptoe-autoplay");
  std::vector<std::string> lines;
  app::Options options;
  options.headless = true;
  options.dataDir = dir;
  options.contentDir = TIPTOE_CONTENT_DIR;
  options.seed = 7;
  options.autoplayLevels = 1;
  options.policy = app::Policy::Run;
  options.summaryOut = [&](const std::string& line) { lines.push_back(line); };
  bool offered = false, revived = false, failScreen = false;
  {
    app::Game game(options);
    ASSERT_TRUE(game.error().empty()) << game.error();
    tiptoe::Hooks().internetReachable = [] { return true; };  // the offer needs a network
    bool killed = false;
    int frames = 0;
    while (game.Frame() && ++frames < 60 * 120) {
      const HC::Core::User* user = HC::Core::User::instance.Get();
      HC::Core::Player* player = HC::Core::Player::user.Get();
      if (!killed && user && user->gameIsRunning() && player &&
          player->transform().position().z > 3.0f) {
        player->Dead();
        killed = true;
      }
      if (const auto* revive = tiptoe::UIManager::GetModule<tiptoe::UIReviveScreen>()) {
        offered |= revive->offerOpen();
        revived |= revive->revivesCount > 0;
      }
      if (const auto* failed = tiptoe::UIManager::GetModule<tiptoe::UIFailed>())
        failScreen |= failed->isShown();
    }
    EXPECT_TRUE(killed);
    EXPECT_TRUE(game.error().empty()) << game.error();
    ASSERT_NE(game.autopilot(), nullptr);
    EXPECT_TRUE(game.autopilot()->finished());
  }
  EXPECT_TRUE(offered);
  EXPECT_FALSE(revived);
  EXPECT_TRUE(failScreen);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("level stage=1 result=fail coins=0 gems=0 keys=0 frames=", 0), 0u)
      << lines[0];
  for (const programtest::Record& r : programtest::ReadOutbox(dir))
    EXPECT_NE(r.params.value("ad_type", ""), "rewarded") << "a revive video was asked for";
  EXPECT_EQ(programtest::SavedInt(dir, "Stage", -1), 1);
  std::error_code ec;
  if (!::testing::Test::HasFailure()) programtest::fs::remove_all(dir, ec);
}

TEST(AutopilotSummary, ALineCarriesTheCoinsGemsAndKeysAfterTheLevel) {
  struct Case {
    app::LevelSummary summary;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{8, app::LevelResult::Win, 1340, 25, 2, 1432},
            "level stage=8 result=win coins=1340 gems=25 keys=2 frames=1432"},
           {{1, app::LevelResult::Fail, 0, 0, 0, 0},
            "level stage=1 result=fail coins=0 gems=0 keys=0 frames=0"},
           {{3, app::LevelResult::BotWin, 150, 0, 3, 779},
            "level stage=3 result=bot-win coins=150 gems=0 keys=3 frames=779"},
       }) {
    EXPECT_EQ(app::FormatSummary(c.summary), c.line);
    // What the program prints, its tests read back.
    const std::vector<programtest::Level> read = programtest::ParseLevels(c.line + "\n");
    ASSERT_EQ(read.size(), 1u) << c.line;
    EXPECT_EQ(read[0].coins, c.summary.coins);
    EXPECT_EQ(read[0].gems, c.summary.gems);
    EXPECT_EQ(read[0].keys, c.summary.keys);
    EXPECT_EQ(read[0].frames, c.summary.frames);
  }
}

}  // namespace
