// The gift box after a won bonus stage, through the program's wiring: what it offers, what a
// watched, failed or declined video pays, the counters it covers and gives back, and the chain
// going on after it.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "game/rewards/gift_box_test_support.h"

namespace gifttest {
namespace {

namespace eu = engine::ui;

// The gift is open over the finish screen, its content drawn.
void ExpectOffered() {
  const UIGift& gift = *tiptoe::UIManager::GetModule<UIGift>();
  EXPECT_TRUE(gift.isShown());
  EXPECT_TRUE(gift.isOpen());
  EXPECT_FALSE(gift.opening());
}

TEST_F(GiftTest, TheProgramsWiringBuildsTheGiftHiddenAndAddsItsStepAfterTheChestRoom) {
  Start(2);
  EXPECT_FALSE(Gift().isShown());
  const auto& steps = tiptoe::AfterLevelSteps();
  const auto at = [&steps](const std::string& name) {
    return std::find_if(steps.begin(), steps.end(),
                        [&name](const tiptoe::AfterLevelStep& s) { return s.name == name; });
  };
  ASSERT_NE(at("gift"), steps.end());
  EXPECT_TRUE(at("gift")->applies);
  EXPECT_TRUE(at("gift")->open);
  // The game's order: the chest room, then the gift, then the lottery.
  if (at("chestRoom") != steps.end()) {
    EXPECT_LT(at("chestRoom"), at("gift"));
  }
  if (at("lottery") != steps.end()) {
    EXPECT_LT(at("gift"), at("lottery"));
  }
}

struct StageCase {
  const char* name;
  int stage;
  bool botWins;
  bool opens;
};

class WhichLevels : public GiftTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(WhichLevels, OnlyAWonBonusStageOpensTheGift) {
  const StageCase& c = GetParam();
  Start(c.stage);
  WinAndContinue(c.botWins);
  EXPECT_EQ(Gift().isShown(), c.opens);
  EXPECT_EQ(logs.Count("after the level: gift"), c.opens ? 1 : 0);
  if (!c.opens) {
    Seconds(1.5);
    EXPECT_TRUE(NextLevelStarted()) << "the chain stopped without the gift";
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, WhichLevels,
                         ::testing::Values(StageCase{"DefaultWon", 1, false, false},
                                           StageCase{"BonusWon", 2, false, true},
                                           StageCase{"BonusLostToTheBot", 2, true, false},
                                           StageCase{"BossWon", 3, false, false},
                                           StageCase{"SecondBonusWon", 4, false, true}),
                         [](const ::testing::TestParamInfo<StageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(GiftTest, SeededDrawsOfTheCoinsStayWithin300To449AndReachBothEnds) {
  Start(2);
  UIGift& gift = Gift();
  for (const uint32_t seed : {1u, 7u, 12345u, 0xDEADBEEFu}) {
    engine::Random::InitState(seed);
    int low = INT_MAX, high = INT_MIN;
    for (int i = 0; i < 3000; ++i) {
      gift.TreasureLogic();
      ASSERT_GE(gift.moneysCount, UIGift::kMinCoins) << "seed " << seed;
      ASSERT_LE(gift.moneysCount, UIGift::kMaxCoins) << "seed " << seed;
      ASSERT_EQ(ShownAmount(), gift.moneysCount) << "the card shows another amount";
      low = std::min(low, gift.moneysCount);
      high = std::max(high, gift.moneysCount);
    }
    EXPECT_EQ(low, 300) << "seed " << seed;
    EXPECT_EQ(high, 449) << "seed " << seed;
  }
}

TEST_F(GiftTest, AWatchedVideoPaysExactlyTheShownAmountOnceAndTheCounterCountsUpOverASecond) {
  Start(2);
  WinAndContinue();
  ExpectOffered();
  const int shown = ShownAmount();
  const int before = Coins();
  PressOpen();
  ASSERT_EQ(placements, std::vector<std::string>{"gift"});
  Answer(true);
  EXPECT_TRUE(Gift().opening());
  EXPECT_EQ(Coins(), before + shown) << "the prize is the player's once the video is watched";
  EXPECT_EQ(logs.Count("REWARDS: the gift box pays " + std::to_string(shown) + " coins"), 1);

  // The card shows after the delay, and the counter counts from the old total to the new.
  Seconds(Gift().showDelay + 0.05);
  auto* moneys = tiptoe::UIManager::GetModule<tiptoe::UIMoneys>();
  ASSERT_NE(moneys, nullptr);
  const eu::Text* counter = moneys->Entry(tiptoe::MoneyType::MainCurrency)->text.Get();
  ASSERT_NE(counter, nullptr);
  Seconds(0.45);
  const int midway = std::stoi(counter->text());
  EXPECT_GT(midway, before);
  EXPECT_LT(midway, before + shown);
  Seconds(0.7);
  EXPECT_EQ(counter->text(), std::to_string(before + shown));

  // A second answer of the same video, and the rest of the show, pay nothing more.
  Gift().OpenGift(true);
  Gift().OpenGiftTreasure();
  EXPECT_EQ(Gift().paidCoins(), shown);
  Seconds(UIGift::kHideAfterReveal + UIGift::kHideFade + 0.1);
  EXPECT_FALSE(Gift().isShown());
  EXPECT_EQ(Coins(), before + shown);
  // What the next level starts with, from the saves.
  Seconds(1.5);
  ASSERT_TRUE(NextLevelStarted());
  EXPECT_EQ(Coins(), before + shown);
}

enum class Failure { Failed, NoAdsService };

class FailedVideos : public GiftTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedVideos, AVideoNotWatchedToTheEndPaysNothingAndTheOfferStays) {
  Start(2);
  if (GetParam() == Failure::NoAdsService) tiptoe::Services().showRewardedAd = nullptr;
  WinAndContinue();
  ExpectOffered();
  const int before = Coins();
  PressOpen();
  if (GetParam() == Failure::Failed) Answer(false);
  Seconds(5.0);
  EXPECT_EQ(Coins(), before);
  ExpectOffered();
  EXPECT_TRUE(Gift().buttonCanvas->interactable);
  EXPECT_TRUE(Gift().adButton->button->IsInteractable()) << "the offer can be taken again";
  EXPECT_TRUE(Gift().noThanksButton->IsInteractable()) << "or declined";
  EXPECT_FALSE(NextLevelStarted());
  EXPECT_GE(logs.Count("REWARDS: the gift's video was not completed"), 1);

  // Tried again and watched, it pays the amount it showed all along.
  const int shown = ShownAmount();
  tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> done, std::string_view p) {
    placements.emplace_back(p);
    video = std::move(done);
  };
  PressOpen();
  Answer(true);
  EXPECT_EQ(Coins(), before + shown);
}

INSTANTIATE_TEST_SUITE_P(Gift, FailedVideos,
                         ::testing::Values(Failure::Failed, Failure::NoAdsService),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           return std::string(info.param == Failure::Failed ? "Failed"
                                                                            : "NoAdsService");
                         });

TEST_F(GiftTest, TheDeclineComesAfterThreeSecondsClosesOncePaysNothingAndTheLevelGoesOn) {
  Start(2);
  WinAndContinue();
  int closes = 0;
  Gift().onGiftClose.Add(engine::Callback<>(&Gift(), [&closes] { ++closes; }));
  const int before = Coins();
  Seconds(2.8);
  EXPECT_FALSE(Gift().noThanksButton->IsInteractable()) << "too early";
  EXPECT_TRUE(tiptoe::BackKey::GoBack()) << "the gift keeps Escape while it shows";
  EXPECT_TRUE(Gift().isOpen()) << "Escape before the decline is there does nothing";
  Seconds(0.4);
  ASSERT_TRUE(Gift().noThanksButton->IsInteractable());
  EXPECT_TRUE(Gift().noThanksButton->Press());
  Gift().Hide();  // a second close goes nowhere
  EXPECT_EQ(closes, 1);
  Seconds(UIGift::kHideFade + 0.1);
  EXPECT_FALSE(Gift().isShown());
  EXPECT_EQ(Coins(), before);
  EXPECT_TRUE(placements.empty());
  Seconds(1.5);
  EXPECT_TRUE(NextLevelStarted()) << "the chain did not go on after the gift";
}

TEST_F(GiftTest, EscapeIsTheDeclineOnceItCanBePressed) {
  Start(2);
  WinAndContinue();
  Seconds(UIGift::kDeclineDelay + 0.1);
  const int before = Coins();
  EXPECT_TRUE(tiptoe::BackKey::GoBack());
  EXPECT_TRUE(Gift().closing());
  EXPECT_EQ(Coins(), before);
}

TEST_F(GiftTest, AWatchedGiftClosesByItselfAndTheChainGoesOn) {
  Start(2);
  WinAndContinue();
  PressOpen();
  Answer(true);
  Seconds(Gift().showDelay + UIGift::kHideAfterReveal - 0.2);
  EXPECT_TRUE(Gift().isOpen()) << "the prize shows for 3 s";
  EXPECT_FALSE(NextLevelStarted());
  Seconds(0.4 + UIGift::kHideFade + 1.5);
  EXPECT_FALSE(Gift().isShown());
  EXPECT_TRUE(NextLevelStarted());
}

enum class Ending { Declined, Watched, CountersHiddenBefore };

class CountersBack : public GiftTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(CountersBack, TheCurrencyCounterAndTheKeyBarFadeOutForTheGiftAndComeBackWhenItCloses) {
  Start(2);
  WinAndContinue();
  auto* moneys = tiptoe::UIManager::GetModule<tiptoe::UIMoneys>();
  auto* keys = tiptoe::UIManager::GetModule<tiptoe::UIKeys>();
  ASSERT_NE(moneys, nullptr);
  ASSERT_NE(keys, nullptr) << "the program's wiring builds no key bar";
  Seconds(UIGift::kFadeSeconds + 0.05);
  EXPECT_FLOAT_EQ(AlphaOf(moneys), 0.0f);
  EXPECT_FLOAT_EQ(AlphaOf(keys), 0.0f);
  if (GetParam() == Ending::CountersHiddenBefore) {
    // As a screen before it may leave them (the chest room hides the counters as it closes).
    moneys->Hide();
    keys->Hide();
    Seconds(0.5);
    EXPECT_LT(AlphaOf(moneys), 0.0f);
  }
  if (GetParam() == Ending::Watched) {
    PressOpen();
    Answer(true);
    Seconds(Gift().showDelay + UIGift::kHideAfterReveal + 0.02);
  } else {
    Seconds(UIGift::kDeclineDelay);
    Gift().noThanksButton->Press();
  }
  ASSERT_TRUE(Gift().closing());
  // Back before the level's fade to black.
  Seconds(UIGift::kFadeSeconds + 0.05);
  ASSERT_FALSE(NextLevelStarted());
  EXPECT_FLOAT_EQ(AlphaOf(moneys), 1.0f);
  EXPECT_FLOAT_EQ(AlphaOf(keys), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Gift, CountersBack,
                         ::testing::Values(Ending::Declined, Ending::Watched,
                                           Ending::CountersHiddenBefore),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           switch (info.param) {
                             case Ending::Declined:
                               return std::string("Declined");
                             case Ending::Watched:
                               return std::string("Watched");
                             case Ending::CountersHiddenBefore:
                               return std::string("CountersHiddenBefore");
                           }
                           return std::string();
                         });

TEST_F(GiftTest, TheBoxFallsApartAfterTheVideoAndIsGoneWhenThePrizeShows) {
  Start(2);
  WinAndContinue();
  Seconds(0.6);
  engine::GameObject* box = Gift().gift.Get();
  ASSERT_NE(box, nullptr);
  EXPECT_NEAR(box->transform().localScale().x, UIGift::kBoxScale, 1e-3f) << "the box grew to 2";
  const engine::Quat turned = box->transform().localRotation();
  Seconds(0.5);
  EXPECT_NE(box->transform().localRotation(), turned) << "the box turns while it waits";
  PressOpen();
  Answer(true);
  const engine::Quat stopped = box->transform().localRotation();
  Seconds(0.3);
  EXPECT_EQ(box->transform().localRotation(), stopped) << "the turn stops when it opens";
  EXPECT_TRUE(Gift().giftAnimator->currentState().IsName("Open"));
  Seconds(Gift().showDelay + UIGift::kBoxGone);
  EXPECT_FALSE(box->activeSelf());
  // The pieces went to nothing, and the card shows at 1.5 the size.
  const engine::Transform* pieces = box->transform().GetChild(0)->GetChild(0);
  for (int i = 0; i < pieces->childCount(); ++i)
    EXPECT_LT(pieces->GetChild(i)->localScale().x, 0.05f)
        << pieces->GetChild(i)->gameObject().name();
  EXPECT_NEAR(Gift().treasureCanvas->transform().localScale().x, 1.5f, 1e-3f);
  EXPECT_FLOAT_EQ(Gift().treasureCanvas->alpha(), 1.0f);
}

TEST_F(GiftTest, AGiftShownAgainIsWrappedAgainWithAFreshDraw) {
  Start(2);
  WinAndContinue();
  PressOpen();
  Answer(true);
  Seconds(Gift().showDelay + UIGift::kHideAfterReveal + 1.0);
  ASSERT_FALSE(Gift().isShown());
  const int paid = Coins();
  // A variant of the flow may show the same screen again in one level.
  Gift().Show();
  Seconds(0.6);
  ExpectOffered();
  EXPECT_TRUE(Gift().gift->activeSelf());
  const engine::Transform* pieces = Gift().gift->transform().GetChild(0)->GetChild(0);
  for (int i = 0; i < pieces->childCount(); ++i)
    EXPECT_GT(pieces->GetChild(i)->localScale().x, 0.5f)
        << pieces->GetChild(i)->gameObject().name();
  EXPECT_EQ(Gift().paidCoins(), 0);
  EXPECT_EQ(Coins(), paid);
  EXPECT_FLOAT_EQ(Gift().treasureCanvas->alpha(), 0.0f);
}

struct SkinCase {
  const char* skin;
  const char* category;  // its saved key's suffix
  bool turnsOnTheStage;  // its preview draws something; else the card shows the icon
};

class SkinContent : public GiftTest, public ::testing::WithParamInterface<SkinCase> {};

TEST_P(SkinContent, ASkinIsShownWithItsNameAndUnlockedThroughTheShopForTheVideo) {
  const SkinCase& c = GetParam();
  Start(2);
  tiptoe::UIShop& shop = *tiptoe::UIManager::GetModule<tiptoe::UIShop>();
  tiptoe::UIShopSlot* slot = shop.GetItemSlot(c.skin);
  ASSERT_NE(slot, nullptr);
  ASSERT_FALSE(slot->item->unlocked);
  const int before = Coins();
  Gift().InitializeGift("A NEW SKIN", slot->item);
  EXPECT_EQ(Gift().header->text(), "A NEW SKIN");
  EXPECT_TRUE(Gift().treasureIcon->gameObject().activeSelf());
  EXPECT_FALSE(Gift().RubiesIcon->gameObject().activeSelf());
  EXPECT_EQ(Gift().moneysCount, 0);
  PressOpen();
  Answer(true);
  EXPECT_TRUE(slot->item->unlocked);
  EXPECT_EQ(Gift().paidSkin(), c.skin);
  EXPECT_NE(engine::Prefs::GetString(std::string("ShopData_") + c.category, "").find(c.skin),
            std::string::npos)
      << "the unlock is saved as the shop saves it";
  Seconds(Gift().showDelay + 0.5);
  EXPECT_EQ(Gift().treasureNameText->text(), c.skin);
  EXPECT_FLOAT_EQ(Gift().treasureTextCanvas->alpha(), 1.0f);
  EXPECT_EQ(static_cast<bool>(Gift().temporalTreasurePreview), c.turnsOnTheStage);
  EXPECT_FLOAT_EQ(Gift().treasureCanvas->alpha(), c.turnsOnTheStage ? 0.0f : 1.0f);
  Seconds(UIGift::kHideAfterReveal + 1.0);
  EXPECT_FALSE(Gift().temporalTreasurePreview) << "the preview goes with the screen";
  EXPECT_EQ(Coins(), before) << "a skin content pays no coins";
  // The next showing draws coins again, the coin picture back for it.
  Gift().Show();
  EXPECT_FALSE(Gift().bestTreasure);
  EXPECT_TRUE(Gift().RubiesIcon->gameObject().activeSelf());
  EXPECT_GE(Gift().moneysCount, UIGift::kMinCoins);
}

INSTANTIATE_TEST_SUITE_P(Gift, SkinContent,
                         ::testing::Values(SkinCase{"duck", "JEWELS", true},
                                           SkinCase{"red", "GLOVES", false}),
                         [](const ::testing::TestParamInfo<SkinCase>& info) {
                           return std::string(info.param.skin);
                         });

TEST_F(GiftTest, AVideoAnsweredAfterTheLevelWasLeftPaysNothingAndBreaksNothing) {
  Start(2);
  WinAndContinue();
  const int before = Coins();
  PressOpen();
  std::function<void(bool)> late = std::move(video);
  video = nullptr;
  User::instance->Restart();
  Seconds(0.2);
  ASSERT_TRUE(late);
  late(true);
  Seconds(1.0);
  EXPECT_EQ(Coins(), before);
}

}  // namespace
}  // namespace gifttest
