// The screens of a level: the finish screen's reward and header, the fail screen, the revive
// offer and its flow, the popups and the tutorial hints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/time/time.h"
#include "fake_skin.h"
#include "ui_test_support.h"

namespace {

using tiptoe::StageType;

class LevelTest : public uitest::ScreensTest {
 protected:
  // Plays a level to its finish screen. On return the screen has been due for about 0.1 s, so
  // waits in the tests count from there: a further 1.5 s means about 1.6 s after the screen came.
  void Win(bool botWon, StageType type) {
    StartGame();
    tiptoe::Stage::actualStage->stageType = type;
    Session().RunGame();
    // Set before the win, so that the outcome is already known when the session ends and the
    // reward is worked out.
    tiptoe::GameManager::instance->botWinned = botWon;
    Session().Win();
    Seconds(2.6);  // the finish screen comes 2.5 s after the win
  }
};

TEST_F(LevelTest, TheFinishHeaderFollowsTheStageTypeAndOthersKeepTheConfiguredText) {
  struct Case {
    StageType type;
    const char* header;
  };
  const Case cases[] = {{StageType::Default, "LEVEL 1"},
                        {StageType::Bonus, "BONUS LEVEL"},
                        {StageType::Tutorial, "TUTORIAL COMPLETED!"},
                        {StageType::Boss, "configured"},
                        {StageType::Creative, "configured"}};
  for (const Case& c : cases) {
    // Every row gets a fresh game, so neither the header text nor the stage type of the previous
    // row can carry over.
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    StartGame();
    auto& finish = Module<tiptoe::UIFinish>();
    // A marker text that no stage type produces. Boss and Creative must leave it alone, while the
    // other three must replace it.
    finish.headerText->SetText("configured");
    tiptoe::Stage::actualStage->stageType = c.type;
    // The screen is opened directly, without a win, because the header depends only on the stage
    // type.
    finish.Show();
    EXPECT_EQ(finish.headerText->text(), c.header) << static_cast<int>(c.type);
    engine::DestroyImmediate(&tiptoe::AudioHandler::instance->gameObject());
  }
}

TEST_F(LevelTest, AWinPaysAHundredCoinsCountsThemUpAndOffersContinue) {
  Win(/*botWon=*/false, StageType::Default);
  auto& finish = Module<tiptoe::UIFinish>();
  ASSERT_TRUE(finish.isShown());
  EXPECT_TRUE(Module<tiptoe::UIMoneys>().isShown());
  // The coins are credited before the counter moves: the label still reads +0 while the balance
  // already holds the full 100. The animation is only for show.
  EXPECT_EQ(finish.moneysText->text(), "+0");
  EXPECT_EQ(tiptoe::UserData::instance->currentStageMoneys, 100);
  EXPECT_EQ(tiptoe::UserData::instance->moneys, 100);
  EXPECT_NE(finish.headerImage->sprite()->name(), "failed_header");
  Seconds(1.0);
  EXPECT_EQ(finish.moneysText->text(), "+100");
  EXPECT_FLOAT_EQ(finish.moneysPanel->transform().localScale().x, 1.0f);
  Seconds(0.6);
  EXPECT_FLOAT_EQ(finish.doneButtonGroup->transform().localScale().x, 1.0f);
  EXPECT_FALSE(finish.bonusMultiplierButton->gameObject().activeSelf());
  EXPECT_TRUE(HC::Core::StageManager::instance->currentStageComplete());
}

TEST_F(LevelTest, ABotWinShowsTheFailedHeaderAndPaysFiftyButStillCountsAndOffersContinue) {
  Win(/*botWon=*/true, StageType::Default);
  auto& finish = Module<tiptoe::UIFinish>();
  EXPECT_EQ(finish.headerImage->sprite()->name(), "failed_header");
  EXPECT_EQ(finish.resultText->text(), "THE BOT WAS FASTER!");
  EXPECT_EQ(tiptoe::UserData::instance->currentStageMoneys, 50);
  // Half of the normal reward is counted up, and the waiting time is enough for both the counter
  // and the continue button.
  Seconds(1.8);
  EXPECT_EQ(finish.moneysText->text(), "+50");
  EXPECT_FLOAT_EQ(finish.doneButtonGroup->transform().localScale().x, 1.0f);
  // A bot win pays and lets the player go on, but unlike a real win it does not mark the stage as
  // complete.
  EXPECT_FALSE(HC::Core::StageManager::instance->currentStageComplete());
}

TEST_F(LevelTest, OnlyABonusStagePulsesTheBonusButtonAndTheDeclineWakesAfterThreeSeconds) {
  // Both types run through the same checks, and each expectation is compared with the bonus flag.
  // The default stage thus proves that the button stays still and the decline stays asleep.
  for (const StageType type : {StageType::Default, StageType::Bonus}) {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    Win(false, type);
    auto& finish = Module<tiptoe::UIFinish>();
    const bool bonus = type == StageType::Bonus;
    // About 1.6 s after the screen came: the button may pulse by now, but the decline must still
    // be asleep.
    Seconds(1.5);
    EXPECT_EQ(finish.bonusMultiplierButton->isPlaying(), bonus);
    EXPECT_FALSE(finish.noThanksGroup->interactable);
    // This brings the time to about 3.2 s, just past the three seconds after which the decline can
    // be pressed.
    Seconds(1.6);
    EXPECT_EQ(finish.noThanksGroup->interactable, bonus);
    // The decline becomes pressable before it is fully visible, so its alpha gets a little more
    // time to reach the end of the fade.
    Seconds(0.4);
    EXPECT_EQ(finish.noThanksGroup->alpha() > 0.99f, bonus);
    engine::DestroyImmediate(&tiptoe::AudioHandler::instance->gameObject());
  }
}

TEST_F(LevelTest, ContinueShowsTheFinishInterstitialAndRestartsWhetherOrNotItShows) {
  std::vector<std::string> placements;
  // The hidden callback is dropped on purpose. If the restart waited for it, the session would
  // never change and the test would fail.
  tiptoe::Services().showInterstitialAd = [&](std::string_view p, std::function<void()>) {
    placements.emplace_back(p);  // never hidden: the restart does not wait for it
  };
  Win(false, StageType::Default);
  Seconds(2.0);
  // A restart builds a new session object, so a changed id is the proof that the level was
  // reloaded.
  const engine::ObjectId session = HC::Core::User::instance.Id();
  Module<tiptoe::UIFinish>().doneButton->Press();
  Seconds(0.4);
  EXPECT_EQ(placements, std::vector<std::string>{"Finish"});
  Seconds(0.4);
  EXPECT_NE(HC::Core::User::instance.Id(), session);
  // The win completed stage 1, so the reloaded level is the next one.
  EXPECT_EQ(HC::Core::StageManager::instance->currentStageID(), 2);
}

TEST_F(LevelTest, AFilledSkinBarHandsOverToTheGiftAndTheLevelEndsWhenTheGiftCloses) {
  std::function<void()> closeGift;
  std::vector<std::string> gifted;
  tiptoe::Services().skinProgress = [](int) {
    return tiptoe::SkinProgressInfo{0.75f, 0.25f, {uitest::Skin("harley")}};
  };
  tiptoe::Services().shopSkin = [](const std::string& s) { return uitest::Skin(s); };
  tiptoe::Services().isSkinLocked = [](const std::string& s) { return s == "shark"; };
  tiptoe::Services().giveSkins = [&](const std::vector<std::shared_ptr<tiptoe::ISkin>>& skins,
                                     std::function<void()> done) {
    gifted = uitest::Names(skins);
    closeGift = done;
  };
  Win(false, StageType::Default);
  auto& finish = Module<tiptoe::UIFinish>();
  Seconds(1.5);
  EXPECT_EQ(gifted, (std::vector<std::string>{"harley", "shark"}));
  EXPECT_FALSE(finish.isShown());
  EXPECT_FLOAT_EQ(finish.moneysPanel->transform().localScale().x, 0.0f);  // never appeared
  ASSERT_TRUE(closeGift);
  const engine::ObjectId session = HC::Core::User::instance.Id();
  closeGift();
  Seconds(0.4);
  EXPECT_NE(HC::Core::User::instance.Id(), session);
}

// Continue runs the after-level steps that apply, each once the one before closed, and only then
// the interstitial and the next level; a step that does not apply is passed by.
TEST_F(LevelTest, ContinueRunsTheAfterLevelStepsInTurnBeforeTheInterstitialAndTheNextLevel) {
  std::vector<std::string> opened, placements;
  std::function<void()> closeFirst, closeThird;
  tiptoe::Services().showInterstitialAd = [&](std::string_view p, std::function<void()>) {
    placements.emplace_back(p);
  };
  tiptoe::AfterLevelSteps() = {
      {"first", {}, [&](std::function<void()> closed) {
         opened.push_back("first");
         closeFirst = closed;
       }},
      {"not now", [] { return false; }, [&](std::function<void()>) { opened.push_back("not now"); }},
      {"third", [] { return true; }, [&](std::function<void()> closed) {
         opened.push_back("third");
         closeThird = closed;
       }}};
  Win(false, StageType::Default);
  Seconds(2.0);
  const engine::ObjectId session = HC::Core::User::instance.Id();
  Module<tiptoe::UIFinish>().doneButton->Press();
  Seconds(1.0);
  EXPECT_EQ(opened, std::vector<std::string>{"first"});
  ASSERT_TRUE(closeFirst);
  closeFirst();
  closeFirst();  // a second close changes nothing
  EXPECT_EQ(opened, (std::vector<std::string>{"first", "third"}));
  Seconds(1.0);
  EXPECT_TRUE(placements.empty()) << "nothing goes on while a step is open";
  EXPECT_EQ(HC::Core::User::instance.Id(), session);
  ASSERT_TRUE(closeThird);
  closeThird();
  Seconds(0.4);
  EXPECT_EQ(placements, std::vector<std::string>{"Finish"});
  Seconds(0.4);
  EXPECT_NE(HC::Core::User::instance.Id(), session);
  // A close after the level went leads nowhere.
  const engine::ObjectId next = HC::Core::User::instance.Id();
  closeFirst();
  Seconds(1.0);
  EXPECT_EQ(HC::Core::User::instance.Id(), next);
}

TEST_F(LevelTest, ADeathWithoutNetworkGoesStraightToTheFailScreenAfterTwoSeconds) {
  StartGame();
  Session().RunGame();
  Session().Fail();
  // The checks at 1.9 s and 2.1 s enclose the two second delay. By 1.9 s a revive offer, due one
  // second after a death, would also have shown up.
  Seconds(1.9);
  EXPECT_FALSE(Module<tiptoe::UIFailed>().isShown());
  EXPECT_FALSE(Module<tiptoe::UIReviveScreen>().isShown());
  Seconds(0.2);
  auto& failed = Module<tiptoe::UIFailed>();
  EXPECT_TRUE(failed.isShown());
  EXPECT_EQ(failed.headerText->text(), "LEVEL 1");
}

// Adds control over the two things a revive depends on, the network and the rewarded video. No
// video is played: a request is recorded and stays open until the test answers it.
class ReviveTest : public LevelTest {
 protected:
  ReviveTest() {
    // The hook reads the member at each question, so a test can change online in the middle of a
    // level.
    tiptoe::Hooks().internetReachable = [this] { return online; };
    tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> cb, std::string_view p) {
      placements.emplace_back(p);
      // Holding the callback leaves the video running as far as the screen knows. Calling pending
      // with true grants the reward, with false it reports a failure.
      pending = std::move(cb);
    };
  }
  // Needs a started game. It returns about 0.5 s after the offer opened, which later waits have to
  // include.
  void Die() {
    Session().RunGame();
    Session().Fail();
    Seconds(1.5);  // the offer comes 1 s after the death
  }
  bool online = true;
  std::vector<std::string> placements;
  // Empty until the first video is requested, so a test must have caused a request before calling
  // it.
  std::function<void(bool)> pending;
};

TEST_F(ReviveTest, TheOfferIsNotMadeTwiceInALevelNorWithoutNetwork) {
  StartGame();
  auto& revive = Module<tiptoe::UIReviveScreen>();
  int failedCalls = 0;
  // Counts the refusals. Show on a screen that is not ready has to report failure itself, since
  // otherwise the level would have no way on to the fail screen.
  revive.onReviveFailed.Add([&] { ++failedCalls; });
  EXPECT_TRUE(revive.isReviveReady());
  online = false;
  EXPECT_FALSE(revive.isReviveReady());
  revive.Show();
  EXPECT_EQ(failedCalls, 1);  // at once
  online = true;
  // Set by hand to stand for a revive already used in this level. The network is back, so this
  // flag alone makes the second Show fail.
  revive.reviveSucceded = true;
  EXPECT_FALSE(revive.isReviveReady());
  revive.Show();
  EXPECT_EQ(failedCalls, 2);
  EXPECT_FALSE(revive.offerOpen());
}

TEST_F(ReviveTest, AGrantedReviveResumesOnlyWhenThePlayerTapsToContinue) {
  StartGame();
  Die();
  auto& revive = Module<tiptoe::UIReviveScreen>();
  ASSERT_TRUE(revive.isShown());
  EXPECT_EQ(revive.header->text(), "LEVEL 1 FAILED");
  // This makes 2.5 s since the death, past the moment at which the fail screen would normally
  // open.
  Seconds(1.0);  // the fail hook at 2 s is skipped while the offer runs
  EXPECT_FALSE(Module<tiptoe::UIFailed>().isShown());
  EXPECT_TRUE(revive.reviveButton->isPlaying());
  revive.reviveButton->button->Press();
  ASSERT_TRUE(pending);
  EXPECT_EQ(placements, std::vector<std::string>{"revive_screen"});
  // The reward is granted, but play does not go on yet: the session is paused behind the resume
  // screen, so the player is not thrown back into a moving level.
  pending(true);
  EXPECT_EQ(revive.revivesCount, 1);
  EXPECT_TRUE(revive.reviveSucceded);
  Seconds(0.5);  // the session pauses 0.35 s after the revive
  auto& resume = Module<tiptoe::UIResume>();
  EXPECT_TRUE(resume.isShown());
  EXPECT_TRUE(Session().gameIsPaused());
  EXPECT_EQ(resume.continueButton->GetComponentInChildren<engine::ui::Text>()->text(),
            "TAP TO CONTINUE");
  resume.continueButton->Press();
  EXPECT_TRUE(Session().gameIsRunning());
  // The pause must leave no trace in the global time scale, or the resumed level would run slowly
  // or stand still.
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f);
  Seconds(0.5);
  EXPECT_TRUE(Module<tiptoe::UIGame>().isShown());
  EXPECT_FALSE(Module<tiptoe::UIFailed>().isShown());
  // A second death: no second offer, the fail screen 2 s later.
  Session().Fail();
  // The successful revive is remembered for the level, so this death takes the ordinary route.
  Seconds(2.1);
  EXPECT_FALSE(revive.isShown());
  EXPECT_TRUE(Module<tiptoe::UIFailed>().isShown());
}

TEST_F(ReviveTest, AFailedVideoKeepsTheOfferOpenAndTheDeclineLeadsToTheFailScreen) {
  StartGame();
  Die();
  auto& revive = Module<tiptoe::UIReviveScreen>();
  revive.Revive_Watch();
  // The screen takes no input while the video runs, so the offer can be neither declined nor
  // accepted twice. A failed video has to give the input back.
  EXPECT_FALSE(revive.canvas->interactable);
  pending(false);
  EXPECT_TRUE(revive.canvas->interactable);
  // With the 0.5 s from Die this is 7.5 s after the offer opened, when an untouched offer would
  // already have closed.
  Seconds(7.0);  // the time-out was cancelled; the countdown drains to empty
  EXPECT_TRUE(revive.isShown());
  EXPECT_FLOAT_EQ(revive.counterProgressLine->fillAmount(), 0.0f);
  ASSERT_TRUE(revive.noThanksButton->interactable);
  revive.noThanksButton->Press();
  Seconds(0.5);
  EXPECT_FALSE(revive.isShown());
  EXPECT_FALSE(revive.blackout->enabled());
  // Together with the 0.5 s above this is 1.9 s after the decline, and the next wait makes it 2.1
  // s. The fail screen therefore comes two seconds after the decline, not after the death.
  Seconds(1.4);
  EXPECT_FALSE(Module<tiptoe::UIFailed>().isShown());
  Seconds(0.2);
  EXPECT_TRUE(Module<tiptoe::UIFailed>().isShown());
}

TEST_F(ReviveTest, AnIgnoredOfferTimesOutAfterSevenSecondsAsGameOver) {
  StartGame();
  Die();
  auto& revive = Module<tiptoe::UIReviveScreen>();
  EXPECT_FALSE(revive.noThanksButton->interactable);
  // About 3.6 s after the offer opened, counting the 0.5 s that Die leaves.
  Seconds(3.1);
  EXPECT_TRUE(revive.noThanksButton->interactable);  // the decline wakes at 3 s
  // About 7.6 s after the offer opened, so the limit of seven seconds has just passed.
  Seconds(4.0);
  EXPECT_FALSE(revive.offerOpen());
  EXPECT_FALSE(revive.reviveButton->isPlaying());
  // The time-out leads to the fail screen with a delay of its own, like a decline, so it needs
  // this further wait.
  Seconds(2.5);
  EXPECT_TRUE(Module<tiptoe::UIFailed>().isShown());
}

// [SECTION] Popups
TEST_F(LevelTest, CoinPickupsThatArriveWhileTheCounterRunsAddUp) {
  StartGame();
  auto& popups = Module<tiptoe::UIPopups>();
  popups.CoinPickup(5);
  EXPECT_EQ(popups.coinsPickupText->text(), "+5");
  // Short enough that the first counter is still visible, so the next pickup joins it: 5 + 3 gives
  // +8.
  Seconds(0.3);
  popups.CoinPickup(3);
  EXPECT_EQ(popups.coinsPickupText->text(), "+8");
  Seconds(2.0);  // the counter faded out
  EXPECT_FLOAT_EQ(popups.coinsPickup->alpha(), 0.0f);
  // Once the counter has faded its sum starts over, so this shows +2 and not +10.
  popups.CoinPickup(2);
  EXPECT_EQ(popups.coinsPickupText->text(), "+2");
}

TEST_F(LevelTest, ThePopupButtonSlidesInOnceAndItsClickRunsTheActionThenSlidesOut) {
  StartGame();
  auto& popups = Module<tiptoe::UIPopups>();
  int clicks = 0;
  popups.PopupButton([&] { ++clicks; });
  // The large step makes a mix-up visible: if this action replaced the first, the count would be
  // 100, and if both ran, 101.
  popups.PopupButton([&] { clicks += 100; });  // already in: ignored
  Seconds(0.6);
  EXPECT_TRUE(popups.popupShowed);
  popups.popupButton->Press();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(popups.popupShowed);
  // The button is switched off only when its slide out has ended, while popupShowed drops at the
  // click.
  Seconds(0.6);
  EXPECT_FALSE(popups.popupButton->gameObject().activeSelf());
}

// [SECTION] Tutorial
TEST_F(LevelTest, HideAllDoesNothingWhenNoHintRunsAndStopsEveryHintOtherwise) {
  StartGame();
  auto& tutorial = Module<tiptoe::UITutorial>();
  tutorial.HideAll();  // the start screen's hints are running: this one hides them
  Seconds(0.5);
  EXPECT_FALSE(tutorial.running);
  EXPECT_FLOAT_EQ(tutorial.canvas->alpha(), 0.0f);
  EXPECT_FALSE(tutorial.clickGroup->gameObject().activeSelf());

  // A half-transparent canvas serves as a marker: any fade started by the next HideAll would move
  // it away from 0.5.
  tutorial.canvas->SetAlpha(0.5f);
  // The count is compared before and after the call, since other animations of the game may be
  // playing.
  const int playing = tween::TotalPlaying();
  tutorial.HideAll();  // nothing runs: not even the fade
  EXPECT_EQ(tween::TotalPlaying(), playing);
  Seconds(0.5);
  EXPECT_FLOAT_EQ(tutorial.canvas->alpha(), 0.5f);
}

TEST_F(LevelTest, TheTapHintKeepsAnimatingWhileTheGameIsStopped) {
  StartGame();
  auto& tutorial = Module<tiptoe::UITutorial>();
  // A scale of zero freezes everything that runs on scaled time, so the cursor can change size
  // only if its animation ignores the scale.
  engine::Time::SetTimeScale(0);
  const float before = tutorial.cursorClick->transform().localScale().x;
  Seconds(0.3);
  EXPECT_NE(tutorial.cursorClick->transform().localScale().x, before);
  // Every hint animation can run, and HideAll ends them all.
  tutorial.SwipeAnimation(true);
  // The hints are started on top of each other without hiding the previous one, so HideAll has to
  // clean up several at once.
  tutorial.SwipeOneDirection(true, "SWIPE RIGHT");
  tutorial.InfinityCursor();
  // The scale is global to the engine, so it is put back before the rest of the test waits on it.
  engine::Time::SetTimeScale(1);
  Seconds(1.0);
  EXPECT_EQ(tutorial.tutorTextSwipe->text(), "SWIPE RIGHT");
  tutorial.HideAll();
  Seconds(0.5);
  EXPECT_FALSE(tutorial.infinityGroup->gameObject().activeSelf());
  EXPECT_FALSE(tutorial.cursorSwipe->gameObject().activeSelf());
  // Hiding also returns the cursor to its rest position, so that the next run of the hint does not
  // begin wherever this one was cut off.
  EXPECT_EQ(tutorial.infinityCursor->anchoredPosition(), tiptoe::UITutorial::kInfinityRest);
}

}  // namespace
