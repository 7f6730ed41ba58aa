// The bar towards the next level-locked skins: its start, its steps and their fill, the stored
// progress, the completion, and the skin sets the finish screen adds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/prefs/prefs.h"
#include "fake_skin.h"
#include "ui_test_support.h"

namespace {

using tiptoe::ISkin;
using tiptoe::UISkinProgress;
using Skins = std::vector<std::shared_ptr<ISkin>>;

class SkinProgressTest : public uitest::ScreensTest {
 protected:
  UISkinProgress& Bar() {
    UISkinProgress& bar = Module<UISkinProgress>();
    bar.onProgressComplete.Add(
        [this](const Skins& skins) { completions.push_back(uitest::Names(skins)); });
    return bar;
  }
  std::vector<std::vector<std::string>> completions;
};

TEST_F(SkinProgressTest, IsAModuleOfTheFinishScreen) {
  StartGame();
  auto& finish = Module<tiptoe::UIFinish>();
  EXPECT_EQ(finish.skinProgress.Get(), tiptoe::UIManager::GetModule<UISkinProgress>());
  EXPECT_TRUE(Module<UISkinProgress>().transform().IsChildOf(&finish.transform()));
}

TEST_F(SkinProgressTest,
       AFifthFromFourFifthsWillCompleteAndRaisesTheSkinsWhenTheHalfSecondFillEnds) {
  StartGame();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.8f, 0.2f, {uitest::Skin("harley"), uitest::Skin("shark")}, 1.0f);
  EXPECT_TRUE(bar.IsGonnaBeComplete());
  bar.ProgressNext(0.5f, false);
  Seconds(0.45);
  EXPECT_TRUE(completions.empty());
  EXPECT_GT(bar.shownValue(), 0.8f);
  EXPECT_LT(bar.shownValue(), 1.0f);
  Seconds(0.1);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], (std::vector<std::string>{"harley", "shark"}));
  EXPECT_EQ(bar.itemProgress->text(), "100%");
  Seconds(1.0);
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(SkinProgressTest, AStepThatLeavesTheBarShortFillsItButRaisesNothing) {
  StartGame();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.2f, 0.25f, {uitest::Skin("harley")}, 1.0f);
  EXPECT_EQ(bar.itemProgress->text(), "20%");
  EXPECT_FALSE(bar.IsGonnaBeComplete());
  bar.ProgressNext(0.5f, false);
  Seconds(0.6);
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(bar.itemProgress->text(), "45%");
  EXPECT_NEAR(bar.itemSliderFill->value(), 0.45f, 1e-5f);
}

TEST_F(SkinProgressTest, NineTenthsAndAFifthEndShowingAHundredPercentWithTheProgressPastFull) {
  StartGame();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.9f, 0.2f, {uitest::Skin("harley")}, 1.0f);
  EXPECT_EQ(bar.itemProgress->text(), "90%");
  bar.ProgressNext(0.5f, false);
  Seconds(0.6);
  EXPECT_EQ(bar.itemProgress->text(), "100%");
  EXPECT_NEAR(bar.itemProgressValue, 1.1f, 1e-5f);
  EXPECT_FLOAT_EQ(bar.itemSliderFill->value(), 1.0f);
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(SkinProgressTest, TheStoredProgressIsTheStartOnlyWhenNoStartIsGiven) {
  struct Case {
    const char* what;
    std::optional<float> stored;
    std::optional<float> start;
    float expected;
  };
  const Case cases[] = {
      {"a start wins over the stored value", 0.4f, 0.1f, 0.1f},
      {"a start of 0 is a start", 0.4f, 0.0f, 0.0f},
      {"no start reads the stored value", 0.4f, std::nullopt, 0.4f},
      {"no start and nothing stored starts empty", std::nullopt, std::nullopt, 0.0f},
      {"a stored infinity starts empty", std::numeric_limits<float>::infinity(), std::nullopt,
       0.0f},
  };
  StartGame();
  UISkinProgress& bar = Bar();
  for (const Case& c : cases) {
    engine::Prefs::DeleteKey(UISkinProgress::kSaveKey);
    if (c.stored) engine::Prefs::SetFloat(UISkinProgress::kSaveKey, *c.stored);
    bar.InitializeProgress(c.start, 0.1f, {uitest::Skin("harley")}, 1.0f);
    EXPECT_FLOAT_EQ(bar.itemProgressValue, c.expected) << c.what;
    EXPECT_FLOAT_EQ(bar.shownValue(), c.expected) << c.what;
  }
  EXPECT_TRUE(logs.Contains("SCREENS: UISkinProgress"));
}

TEST_F(SkinProgressTest, EachStepStoresTheProgressAndAStepLeftOutKeepsTheLastOne) {
  StartGame();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.3f, 0.25f, {uitest::Skin("harley")}, 1.0f);
  bar.ProgressNext(0.1f, false);
  EXPECT_FLOAT_EQ(engine::Prefs::GetFloat(UISkinProgress::kSaveKey), 0.55f);
  Seconds(0.2);
  // The next level's bar without a start goes on from there, with the step it had.
  bar.InitializeProgress(std::nullopt, std::nullopt, {uitest::Skin("harley")}, 1.0f);
  EXPECT_FLOAT_EQ(bar.itemProgressValue, 0.55f);
  EXPECT_FLOAT_EQ(bar.progressValue, 0.25f);
}

TEST_F(SkinProgressTest, TwelveStepsOfATwelfthFromTheStoredProgressFillTheBar) {
  // Added up in floats, twelve twelfths come to a hair under 1.
  StartGame();
  UISkinProgress& bar = Bar();
  engine::Prefs::SetFloat(UISkinProgress::kSaveKey, 0.0f);
  const float twelfth = 1.0f / 12.0f;
  for (int level = 1; level <= 12; ++level) {
    bar.InitializeProgress(std::nullopt, twelfth, {uitest::Skin("harley")}, 1.0f);
    EXPECT_EQ(bar.IsGonnaBeComplete(), level == 12) << level;
    bar.ProgressNext(0.1f, false);
    Seconds(0.2);
  }
  EXPECT_EQ(completions.size(), 1u);
  EXPECT_EQ(bar.itemProgress->text(), "100%");
}

TEST_F(SkinProgressTest, AnEndlessStepFillsTheBarAtOnceAndStoresAFullBar) {
  // Two skins of one level, one of them got already: the shop's step is infinite.
  StartGame();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.0f, std::numeric_limits<float>::infinity(), {uitest::Skin("harley")},
                         1.0f);
  EXPECT_TRUE(bar.IsGonnaBeComplete());
  bar.ProgressNext(0.5f, false);
  Seconds(0.25);
  EXPECT_TRUE(std::isfinite(bar.shownValue()));
  Seconds(0.3);
  EXPECT_EQ(bar.itemProgress->text(), "100%");
  EXPECT_EQ(completions.size(), 1u);
  EXPECT_FLOAT_EQ(engine::Prefs::GetFloat(UISkinProgress::kSaveKey), 1.0f);
}

TEST_F(SkinProgressTest, ASpeedBasedStepFillsAtThatSpeed) {
  StartGame();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.0f, 0.5f, {uitest::Skin("harley")}, 1.0f);
  bar.ProgressNext(1.0f, true);  // one whole bar per second: half a bar takes half a second
  Seconds(0.3);
  EXPECT_NEAR(bar.shownValue(), 0.3f, 0.05f);
  Seconds(0.3);
  EXPECT_FLOAT_EQ(bar.shownValue(), 0.5f);
}

TEST_F(SkinProgressTest, TheFillTicksALightPulseWithTheProgressSoundAboutEveryFiftyMilliseconds) {
  StartGame();
  tiptoe::AudioHandler& audio = *tiptoe::AudioHandler::instance;
  // Only the tick's clip can play.
  const engine::AudioClip tick = audio.clips.at(UISkinProgress::kTickSound);
  audio.clips = {{UISkinProgress::kTickSound, tick}};
  audio.soundSource->Stop();
  UISkinProgress& bar = Bar();
  bar.InitializeProgress(0.0f, 0.5f, {uitest::Skin("harley")}, 1.0f);
  const int before = Pulses(sdk::HapticPulse::Light);
  bar.ProgressNext(0.5f, false);
  Seconds(0.1);
  EXPECT_TRUE(audio.soundSource->isPlaying());
  Seconds(0.45);
  // Every tween update adds one physics step (0.02 s) to the shared timer: a tick per three.
  const int ticks = Pulses(sdk::HapticPulse::Light) - before;
  EXPECT_GE(ticks, 8);
  EXPECT_LE(ticks, 12);
}

TEST_F(SkinProgressTest, TheIconIsTheFirstSkinsProgressIconScaledBySkinScale) {
  StartGame();
  UISkinProgress& bar = Bar();
  auto first = uitest::Skin("harley");
  bar.InitializeProgress(0.0f, 0.5f, {first, uitest::Skin("shark")}, 1.5f);
  EXPECT_EQ(bar.itemIcon->sprite(), first->GetProgressIcon());
  EXPECT_FLOAT_EQ(bar.itemIcon->transform().localScale().x, 1.5f);
  EXPECT_FLOAT_EQ(bar.itemIcon->transform().localScale().y, 1.5f);
  EXPECT_EQ(uitest::Names(bar.currentSkins), (std::vector<std::string>{"harley", "shark"}));
}

// The finish screen's use of the bar.
class FinishBarTest : public SkinProgressTest {
 protected:
  void Win(tiptoe::SkinProgressInfo info, tiptoe::StageType type = tiptoe::StageType::Default) {
    tiptoe::Services().skinProgress = [info](int) { return info; };
    tiptoe::Services().shopSkin = [this](const std::string& name) -> std::shared_ptr<ISkin> {
      for (const std::string& known : shop)
        if (known == name) return uitest::Skin(name);
      return nullptr;
    };
    tiptoe::Services().isSkinLocked = [this](const std::string& name) {
      for (const std::string& owned : unlocked)
        if (owned == name) return false;
      return true;
    };
    tiptoe::Services().giveSkins = [this](const Skins& skins, std::function<void()> onClosed) {
      gifts.push_back(uitest::Names(skins));
      closeGift = std::move(onClosed);
    };
    StartGame();
    tiptoe::Stage::actualStage->stageType = type;
    Session().RunGame();
    Session().Win();
    Seconds(2.6);
  }
  std::vector<std::string> shop{"harley", "shark", "plunger", "pixel", "zebra", "plain"};
  std::vector<std::string> unlocked;
  std::vector<std::vector<std::string>> gifts;
  std::function<void()> closeGift;
};

TEST_F(FinishBarTest, TheSkinSetsAddTheirStillLockedPartnersToTheGift) {
  struct Case {
    std::vector<std::string> level;
    std::vector<std::string> unlocked;
    std::vector<std::string> gift;
  };
  const Case cases[] = {
      {{"harley"}, {}, {"harley", "shark"}},
      {{"harley"}, {"shark"}, {"harley"}},
      {{"plunger"}, {}, {"plunger", "pixel", "zebra"}},
      {{"plunger"}, {"pixel"}, {"plunger", "zebra"}},
      {{"plain", "harley", "plunger"}, {"zebra"}, {"plain", "harley", "plunger", "shark", "pixel"}},
      {{"plain"}, {}, {"plain"}},
  };
  for (const Case& c : cases) {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    gifts.clear();
    unlocked = c.unlocked;
    Skins level;
    for (const std::string& name : c.level) level.push_back(uitest::Skin(name));
    Win({0.9f, 0.2f, level});
    Seconds(1.0);
    ASSERT_EQ(gifts.size(), 1u) << c.level.front();
    EXPECT_EQ(gifts[0], c.gift) << c.level.front();
    engine::DestroyImmediate(&tiptoe::AudioHandler::instance->gameObject());
  }
}

TEST_F(FinishBarTest, AStepShortOfFullShowsTheRewardAndContinueAfterTheBar) {
  Win({0.2f, 0.25f, {uitest::Skin("plain")}});
  auto& finish = Module<tiptoe::UIFinish>();
  UISkinProgress& bar = Module<UISkinProgress>();
  EXPECT_TRUE(bar.gameObject().activeSelf());
  Seconds(2.0);
  EXPECT_EQ(bar.itemProgress->text(), "45%");
  EXPECT_FLOAT_EQ(bar.transform().localScale().x, 1.0f);
  EXPECT_FLOAT_EQ(finish.moneysPanel->transform().localScale().x, 1.0f);
  EXPECT_FLOAT_EQ(finish.doneButtonGroup->transform().localScale().x, 1.0f);
  EXPECT_TRUE(gifts.empty());
}

TEST_F(FinishBarTest, WithoutLevelSkinsLeftTheBarIsHiddenAndTheRewardComesAtOnce) {
  tiptoe::Services().skinProgress = [](int) { return std::optional<tiptoe::SkinProgressInfo>(); };
  StartGame();
  Session().RunGame();
  Session().Win();
  Seconds(2.6 + 1.1);
  EXPECT_FALSE(Module<UISkinProgress>().gameObject().activeSelf());
  EXPECT_FLOAT_EQ(Module<tiptoe::UIFinish>().moneysPanel->transform().localScale().x, 1.0f);
}

TEST_F(FinishBarTest, ABonusStageWhoseBarCompletesMakesNoBonusOfferAndOnlyTheGiftEndsTheLevel) {
  std::vector<std::string> placements;
  tiptoe::Services().showRewardedAd = [&](std::function<void(bool)> done, std::string_view p) {
    placements.emplace_back(p);
    done(true);
  };
  Win({0.9f, 0.2f, {uitest::Skin("plain")}}, tiptoe::StageType::Bonus);
  auto& finish = Module<tiptoe::UIFinish>();
  EXPECT_FALSE(finish.bonusMultiplierButton->gameObject().activeSelf());
  finish.BonusMultiplier();  // a press that came anyway
  EXPECT_TRUE(placements.empty());
  Seconds(3.5);
  EXPECT_EQ(gifts.size(), 1u);
  EXPECT_FALSE(finish.noThanksGroup->interactable);
  const engine::ObjectId session = HC::Core::User::instance.Id();
  EXPECT_EQ(tiptoe::UserData::instance->currentStageMoneys, tiptoe::UIFinish::kReward);
  ASSERT_TRUE(closeGift);
  closeGift();
  Seconds(0.4);
  EXPECT_NE(HC::Core::User::instance.Id(), session);
}

TEST_F(FinishBarTest, ABonusStageWhoseBarStaysShortStillMakesTheBonusOffer) {
  Win({0.2f, 0.2f, {uitest::Skin("plain")}}, tiptoe::StageType::Bonus);
  auto& finish = Module<tiptoe::UIFinish>();
  EXPECT_TRUE(finish.bonusMultiplierButton->gameObject().activeSelf());
  Seconds(2.0);
  EXPECT_TRUE(finish.bonusMultiplierButton->isPlaying());
}

TEST_F(FinishBarTest, TheFinishScreenShownTwiceStillHandsOverOneGift) {
  Win({0.9f, 0.2f, {uitest::Skin("plain")}});
  auto& finish = Module<tiptoe::UIFinish>();
  finish.Show();  // already shown: a second sequence, the same subscription
  Seconds(1.5);
  EXPECT_EQ(gifts.size(), 1u);
}

}  // namespace
