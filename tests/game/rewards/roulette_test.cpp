// The roulette: its weighted candidates and bans, the strip stopping on the drawn prize, the
// payout as the card says, and its place after every tenth won stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/game/rewards/wheel_test_support.h"

namespace {

using tiptoe::Treasure;
using tiptoe::UIRoulette;

std::vector<Treasure> Prizes(std::initializer_list<std::pair<const char*, float>> list) {
  std::vector<Treasure> out;
  for (const auto& [name, chance] : list) {
    Treasure t;
    t.name = name;
    t.chance = chance;
    out.push_back(t);
  }
  return out;
}

struct CandidateCase {
  const char* name;
  std::vector<Treasure> prizes;
  std::string banned;
  std::vector<int> copies;  // per prize
};

class RouletteCandidatesTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(RouletteCandidatesTest, EachPrizeIsACandidateOncePerWholeNumberBelowItsChance) {
  const CandidateCase& c = GetParam();
  const std::vector<Treasure> candidates = UIRoulette::Candidates(c.prizes, c.banned);
  for (size_t i = 0; i < c.prizes.size(); ++i)
    EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                            [&](const Treasure& t) { return t.name == c.prizes[i].name; }),
              c.copies[i])
        << c.prizes[i].name;
}

INSTANTIATE_TEST_SUITE_P(
    Weights, RouletteCandidatesTest,
    ::testing::Values(
        // 1 and 1.5: one in three and two in three.
        CandidateCase{"OneAndOneAndAHalf", Prizes({{"Gold Coins", 1}, {"Gems", 1.5f}}), "", {1, 2}},
        CandidateCase{"ZeroAndNegativeNever", Prizes({{"Gold Coins", 0}, {"Gems", -1}}), "", {0, 0}},
        CandidateCase{"BannedNever", Prizes({{"Gold Coins", 2}, {"red", 3}}), "red", {2, 0}},
        CandidateCase{"BlankAfterCommaIsPartOfTheName",
                      Prizes({{"Gold Coins", 1}, {"red", 1}, {"Gems", 1}}), "red, Gems", {1, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

class RouletteTest : public wheeltest::WheelSceneTest {
 protected:
  static void OnlyPrize(const std::string& name) {
    for (Treasure& t : Roulette().treasures) t.chance = t.name == name ? 1.0f : 0.0f;
  }
  // Stage 10 won and continued; the roulette is open.
  void OpenAtStageTen() {
    Start(10);
    WinAndContinue();
    Seconds(0.5);
    ASSERT_TRUE(Roulette().started()) << logs.All();
  }
  void TapAndScroll() {
    Seconds(2.1);  // the decline's time
    Roulette().tapButton->Press();
    Seconds(0.5 + Roulette().spinTime + 0.2);
    ASSERT_TRUE(Roulette().cardShown());
  }
  static engine::ui::Image* SlotNamed(const std::string& name) {
    for (const auto& s : Roulette().slots)
      if (s && s->gameObject().name() == name) return s.Get();
    return nullptr;
  }
  static engine::ui::Image* IconOf(engine::ui::Image& slot) {
    return slot.transform().GetChild(0)->gameObject().GetComponent<engine::ui::Image>();
  }
};

class RouletteStageTest : public RouletteTest, public ::testing::WithParamInterface<int> {};

TEST_P(RouletteStageTest, OpensAfterAWonStageOnlyWhenItsIdIsAMultipleOfTen) {
  const int stage = GetParam();
  Start(stage);
  WinAndContinue();
  Seconds(0.5);
  EXPECT_EQ(Roulette().started(), stage % 10 == 0);
}

INSTANTIATE_TEST_SUITE_P(Stages, RouletteStageTest, ::testing::Values(9, 10, 11, 20));

TEST_F(RouletteTest, ABotWinAtStageTenDoesNotOpenIt) {
  Start(10);
  WinAndContinue(true);
  Seconds(0.5);
  EXPECT_FALSE(Roulette().started());
}

TEST_F(RouletteTest, OwnedSkinsAreBannedBeforeTheDraw) {
  OpenAtStageTen();
  ASSERT_TRUE(Owned("plain"));
  const std::string banned = Roulette().bannedTreasures;
  EXPECT_NE(banned.find("plain"), std::string::npos);
  EXPECT_EQ(banned.find("red"), std::string::npos);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(Roulette().SetRandom());
    EXPECT_NE(Roulette().treasureWin->name, "plain");
  }
}

TEST_F(RouletteTest, TheStripStopsWithTheDrawnPrizeInTheWindow) {
  OpenAtStageTen();
  const Treasure won = *Roulette().treasureWin;
  engine::ui::Image* winSlot = SlotNamed(UIRoulette::kWinSlot);
  ASSERT_NE(winSlot, nullptr);
  const auto drawnIcon = IconOf(*winSlot)->sprite();
  TapAndScroll();
  // The win slot's middle is the window's middle.
  const engine::Vec3 window = Roulette().Wheel->transform().position();
  const engine::Vec3 slot = winSlot->transform().position();
  const float scale = Roulette().Wheel->transform().lossyScale().y;
  EXPECT_NEAR(slot.y, window.y, 2.0f * scale);
  EXPECT_EQ(IconOf(*winSlot)->sprite(), drawnIcon);
  EXPECT_EQ(Roulette().treasureName->text(), won.name);
  // The drawn icon shows on no other slot.
  for (const auto& s : Roulette().slots)
    if (s.Get() != winSlot) {
      EXPECT_NE(IconOf(*s)->sprite(), drawnIcon);
    }
}

struct PayCase {
  const char* name;
  const char* prize;
  int minCoins, maxCoins, gems;
  const char* skin;
  bool amountShown, coinIcon, gemIcon;
};

class RoulettePayTest : public RouletteTest, public ::testing::WithParamInterface<PayCase> {};

TEST_P(RoulettePayTest, PaysWhatTheCardShowsWhenClaimed) {
  const PayCase& c = GetParam();
  Start(10);
  OnlyPrize(c.prize);
  WinAndContinue();
  Seconds(0.5);
  ASSERT_TRUE(Roulette().started());
  const int coins = Coins(), gems = Gems();
  TapAndScroll();
  const UIRoulette& r = Roulette();
  EXPECT_EQ(r.treasureAmount->gameObject().activeSelf(), c.amountShown);
  EXPECT_EQ(r.amountCoin->gameObject().activeSelf(), c.coinIcon);
  EXPECT_EQ(r.amountGem->gameObject().activeSelf(), c.gemIcon);
  if (c.amountShown) {
    EXPECT_EQ(r.treasureAmount->text(), std::to_string(r.treasureValue));
  }
  EXPECT_EQ(Coins(), coins) << "paid before the claim";
  Seconds(2.5);
  Roulette().claimButton->Press();
  EXPECT_GE(Coins() - coins, c.minCoins);
  EXPECT_LE(Coins() - coins, c.maxCoins);
  if (c.minCoins > 0) {
    EXPECT_EQ(Coins() - coins, r.treasureValue);
  }
  EXPECT_EQ(Gems() - gems, c.gems);
  EXPECT_EQ(r.paidSkin(), c.skin);
  if (*c.skin) {
    EXPECT_TRUE(Owned(c.skin));
  }
  // The chain goes on to the next level.
  Seconds(3.0);
  EXPECT_FALSE(Roulette().isShown());
  EXPECT_TRUE(NextLevelStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Prizes, RoulettePayTest,
    ::testing::Values(PayCase{"GoldCoins", "Gold Coins", 5, 9, 0, "", true, true, false},
                      PayCase{"Gems", "Gems", 0, 0, 3, "", true, false, true},
                      PayCase{"Skin", "red", 0, 0, 0, "red", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouletteTest, WithNothingToDrawItDoesNotStartAndTheChainGoesOn) {
  Start(10);
  for (Treasure& t : Roulette().treasures) t.chance = 0;
  WinAndContinue();
  Seconds(0.5);
  EXPECT_FALSE(Roulette().started());
  EXPECT_FALSE(Roulette().isShown());
  EXPECT_TRUE(logs.Contains("REWARDS: the roulette has no prize to draw")) << logs.All();
  Seconds(3.0);
  EXPECT_TRUE(NextLevelStarted());
}

TEST_F(RouletteTest, TheDeclinePassesItOverWithoutAPrize) {
  OpenAtStageTen();
  const int coins = Coins();
  EXPECT_FALSE(Roulette().declineButton->IsInteractable());
  Seconds(2.5);
  ASSERT_TRUE(Roulette().declineButton->IsInteractable());
  Roulette().declineButton->Press();
  Seconds(3.0);
  EXPECT_FALSE(Roulette().isShown());
  EXPECT_EQ(Coins(), coins);
  EXPECT_TRUE(NextLevelStarted());
}

}  // namespace
