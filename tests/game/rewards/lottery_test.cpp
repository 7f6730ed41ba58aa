// The lottery after a won stage whose id is a multiple of 8, through the program's wiring, on
// the small catalogue of lottery_test_support.h.
#include "game/rewards/lottery_test_support.h"

#include <map>

namespace lotterytest {
namespace {

TEST_F(LotteryTest, TheProgramsWiringBuildsTheLotteryHiddenAndAddsItsAfterLevelStep) {
  Start(8);
  EXPECT_FALSE(Lottery().isShown());
  const auto& steps = tiptoe::AfterLevelSteps();
  const auto step = std::find_if(steps.begin(), steps.end(), [](const tiptoe::AfterLevelStep& s) {
    return s.name == "lottery";
  });
  ASSERT_NE(step, steps.end());
  EXPECT_TRUE(step->applies);
  EXPECT_TRUE(step->open);
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const tiptoe::AfterLevelStep& s) { return s.name == "lottery"; }),
            1);
  ASSERT_TRUE(Lottery().previewCamera);
  EXPECT_EQ(Lottery().previewCamera->cullingMask, 1u << engine::Layers::kUI);
}

struct OwnedCase {
  const char* name;
  std::set<std::string> owned;
};

class LotteryOwnedTest : public LotteryTest, public ::testing::WithParamInterface<OwnedCase> {};

TEST_P(LotteryOwnedTest, TheDrumHoldsOnlyLockedSkinsAndTheDrawnOneIsUnlockedWornSavedAndReported) {
  const std::set<std::string>& owned = GetParam().owned;
  Start(8, owned);
  WinAndContinue();
  ASSERT_TRUE(Lottery().isShown());
  std::set<std::string> locked;
  for (const std::string& g : kGloves)
    if (!owned.count(g)) locked.insert(g);
  Seconds(0.8);  // the white cover fades and the balls come in
  EXPECT_EQ(ShownNames(), locked);
  Draw(true);
  EXPECT_EQ(placements, std::vector<std::string>{"lottery"});
  const std::string drawn = Lottery().drawnSkin();
  EXPECT_TRUE(locked.count(drawn)) << drawn;
  EXPECT_TRUE(Unlocks().empty()) << "paid before the burst";
  Seconds(1.1);  // the shake, then the burst pays at once
  EXPECT_FALSE(Locked(drawn));
  EXPECT_EQ(Shop().categories[0].selectedItem, drawn);
  EXPECT_NE(engine::Prefs::GetString("ShopData_GLOVES", "").find(drawn + ","), std::string::npos);
  EXPECT_EQ(Unlocks(), std::vector<std::string>{drawn + "/random_ads"});
  for (const std::string& g : owned) EXPECT_FALSE(Locked(g)) << g;
  for (const std::string& g : locked) {
    if (g == drawn) continue;
    EXPECT_TRUE(Locked(g)) << g << " came free with " << drawn;
  }
  EXPECT_TRUE(Lottery().isShown()) << "closes 3.5 s after the burst";
  Seconds(3.5 + 1.0);
  EXPECT_FALSE(Lottery().isShown());
  Seconds(1.5);
  EXPECT_TRUE(NextLevelStarted());
  ExpectNormalTime("the level after the draw");
}

INSTANTIATE_TEST_SUITE_P(OwnedSets, LotteryOwnedTest,
                         ::testing::Values(OwnedCase{"NoneOwned", {}},
                                           OwnedCase{"OneOwned", {"red"}},
                                           OwnedCase{"TwoApart", {"blue", "gold"}},
                                           OwnedCase{"AllButOne", {"red", "blue", "green"}}),
                         [](const ::testing::TestParamInfo<OwnedCase>& info) {
                           return std::string(info.param.name);
                         });

struct DueCase {
  const char* name;
  int stage;
  bool botWins;
  bool allOwned;
  bool shown;
};

class LotteryDueTest : public LotteryTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(LotteryDueTest,
       TheLotteryFollowsOnlyAWonStageOfAMultipleOfEightWithASkinLeftAndTheChainGoesOn) {
  const DueCase& c = GetParam();
  Start(c.stage, c.allOwned ? kGloves : std::set<std::string>{});
  WinAndContinue(c.botWins);
  EXPECT_EQ(Lottery().isShown(), c.shown);
  if (c.shown) return;
  EXPECT_EQ(logs.Count("SCREENS: after the level: lottery"), 0);
  Seconds(2.0);
  EXPECT_TRUE(NextLevelStarted()) << "the chain stopped at a lottery that was not shown";
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LotteryDueTest,
    ::testing::Values(DueCase{"Stage8", 8, false, false, true},
                      DueCase{"Stage16", 16, false, false, true},
                      DueCase{"Stage7", 7, false, false, false},
                      DueCase{"Stage9", 9, false, false, false},
                      DueCase{"Stage12", 12, false, false, false},
                      DueCase{"Stage8WonByTheBot", 8, true, false, false},
                      DueCase{"Stage8NothingLeftToWin", 8, false, true, false}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

TEST_F(LotteryTest, OpenedWithNothingLeftToWinItStaysHiddenAndRaisesItsCloseOnce) {
  Start(8, kGloves);
  int closes = 0;
  Lottery().onLotteryClose.Add([&closes] { ++closes; });
  Lottery().Show();
  Seconds(1.0);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(Lottery().isShown());
}

TEST_F(LotteryTest, TheDeclineCannotBePressedForFourSecondsThenClosesWithoutAPrize) {
  Start(8);
  int closes = 0;
  Lottery().onLotteryClose.Add([&closes] { ++closes; });
  WinAndContinue();
  ASSERT_TRUE(Lottery().isShown());
  Seconds(3.9);
  EXPECT_FALSE(Lottery().noThanksButton->IsInteractable());
  EXPECT_TRUE(tiptoe::BackKey::GoBack()) << "the lottery keeps Escape while it is shown";
  EXPECT_TRUE(Lottery().isShown()) << "Escape declined before the decline could be pressed";
  Seconds(0.2);
  ASSERT_TRUE(Lottery().noThanksButton->IsInteractable());
  Lottery().noThanksButton->Press();
  Lottery().noThanksButton->Press();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(Unlocks().empty());
  Seconds(2.5);
  EXPECT_TRUE(NextLevelStarted());
  for (const std::string& g : kGloves) EXPECT_TRUE(Locked(g)) << g;
  ExpectNormalTime("the level after a decline");
}

TEST_F(LotteryTest, AFailedVideoPaysNothingAndLeavesTheOfferAndTheDeclineUsable) {
  Start(8);
  WinAndContinue();
  Seconds(0.8);
  Draw(false);
  Seconds(1.5);
  EXPECT_TRUE(Lottery().isShown());
  EXPECT_FALSE(Lottery().drawing());
  EXPECT_TRUE(Lottery().drawnSkin().empty());
  EXPECT_TRUE(Unlocks().empty());
  EXPECT_TRUE(Lottery().adButton->button->IsInteractable());
  // A second try that is watched draws as the first would have.
  Draw(true);
  Seconds(1.1);
  EXPECT_EQ(Unlocks().size(), 1u);
  EXPECT_EQ(placements, (std::vector<std::string>{"lottery", "lottery"}));
}

TEST_F(LotteryTest, AFailedVideoThenTheDeclineClosesAndTheChainGoesOn) {
  Start(8);
  WinAndContinue();
  Seconds(0.8);
  Draw(false);
  Seconds(3.5);
  ASSERT_TRUE(Lottery().noThanksButton->IsInteractable());
  Lottery().noThanksButton->Press();
  Seconds(2.5);
  EXPECT_TRUE(NextLevelStarted());
  EXPECT_TRUE(Unlocks().empty());
}

TEST_F(LotteryTest, TheBurstSlowsTimeWithTheFinerStepAndTheCurveBringsItBackToNormal) {
  Start(8);
  WinAndContinue();
  Seconds(0.8);
  Draw(true);
  Seconds(1.0 + 0.5);
  EXPECT_LT(engine::Time::TimeScale(), 0.5f);
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kSlowmotionFixedStep);
  Seconds(2.0);
  ExpectNormalTime("the end of the slow motion, the lottery still shown");
  EXPECT_TRUE(Lottery().isShown());
}

TEST_F(LotteryTest, ARestartDuringTheSlowMotionStartsTheNextLevelAtNormalTime) {
  Start(8);
  WinAndContinue();
  Seconds(0.8);
  Draw(true);
  Seconds(1.0 + 0.4);
  ASSERT_LT(engine::Time::TimeScale(), 1.0f);
  User::instance->Restart();
  Seconds(0.5);
  EXPECT_TRUE(NextLevelStarted());
  ExpectNormalTime("the level after a restart mid-way");
}

TEST_F(LotteryTest, TheDrumsBodiesMeetNothingOfTheLevelAndKeepTheirBallsInside) {
  Start(8);
  WinAndContinue();
  ASSERT_TRUE(Lottery().isShown());
  engine::Rigidbody* drum = Lottery().sphere.Get();
  ASSERT_NE(drum, nullptr);
  for (const char* layer : {"Default", "Floor", "Interactables", "Player", "Bot", "Ragdoll"})
    EXPECT_TRUE(engine::Physics::GetIgnoreLayerCollision(engine::Layers::kUI,
                                                         engine::Layers::NameToLayer(layer)))
        << layer;
  for (const engine::Collider* c :
       drum->gameObject().GetComponentsInChildren<engine::Collider>(true))
    EXPECT_EQ(c->gameObject().layer(), engine::Layers::kUI);
  // Far from the level: nothing of it is within a kilometre of the drum.
  const engine::Vec3 centre = drum->transform().position();
  for (const auto& c : engine::Physics::OverlapSphere(centre, 1000.0f))
    EXPECT_EQ(c->gameObject().layer(), engine::Layers::kUI) << c->gameObject().name();
  const float before = engine::math::Angle(drum->rotation(), engine::math::Identity());
  Seconds(3.0);
  EXPECT_NE(engine::math::Angle(drum->rotation(), engine::math::Identity()), before)
      << "the drum does not turn";
  for (const engine::GameObject* ball : Lottery().ShownBalls())
    EXPECT_LT(glm::length(ball->transform().position() - centre), 1.3f) << ball->name();
}

// Three balls (gold owned): each is drawn about a third of the time. The draws are cut short
// before the burst, so nothing is unlocked and the same three balls come back every time.
TEST_F(LotteryTest, EachShownBallIsDrawnAboutAsOftenAsTheOthers) {
  Start(8, {"gold"});
  std::map<std::string, int> drawn;
  constexpr int kDraws = 90;
  for (int i = 0; i < kDraws; ++i) {
    Lottery().Show();
    Seconds(0.3);
    ASSERT_EQ(ShownNames(), (std::set<std::string>{"red", "blue", "green"}));
    Lottery().GiveBall(true);
    ++drawn[Lottery().drawnSkin()];
    Lottery().Close();
    Seconds(0.9);
    ASSERT_FALSE(Lottery().isShown());
  }
  EXPECT_TRUE(Unlocks().empty());
  ASSERT_EQ(drawn.size(), 3u) << "a ball was never drawn, or an unknown one was";
  for (const auto& [name, count] : drawn) {
    EXPECT_GT(count, kDraws / 3 - 15) << name;
    EXPECT_LT(count, kDraws / 3 + 15) << name;
  }
}

}  // namespace
}  // namespace lotterytest
