// The program's own wiring in this process, through its screens as a player meets them: a paid
// revive after a real death brings the hand back to finish the level; the bonus stage's
// multiplier pays three times; a consent answer changed in the settings reaches the ads at once;
// a seed makes the loop queue and the sky repeat.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/autoplay.h"
#include "app/program_support.h"
#include "engine/prefs/prefs.h"
#include "engine/ui/ui.h"
#include "game/consent/consent.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/ui/ui.h"
#include "sdk/ads/ads.h"
#include "support/log_capture.h"

namespace {

namespace fs = programtest::fs;

class Wiring : public ::testing::Test {
 protected:
  Wiring() : dir(programtest::MakeTempDir("tiptoe-wiring")) {}
  ~Wiring() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  // Saved progress as a player who reached `stage` has it.
  void SaveStage(int stage) const {
    engine::PrefsStore store;
    ASSERT_TRUE(store.Open(dir));
    store.SetInt("Stage", stage);
    ASSERT_TRUE(store.Flush());
  }

  app::Options Autoplay(int levels, app::Policy policy, app::Offers offers) {
    app::Options o;
    o.headless = true;
    o.dataDir = dir;
    o.contentDir = TIPTOE_CONTENT_DIR;
    o.seed = 7;
    o.autoplayLevels = levels;
    o.policy = policy;
    o.offers = offers;
    o.summaryOut = [this](const std::string& line) { lines.push_back(line); };
    return o;
  }

  // Runs the game to its end, calling `look` after every frame.
  void Play(const app::Options& options, const std::function<void()>& look = {}) {
    app::Game game(options);
    ASSERT_TRUE(game.error().empty()) << game.error();
    int frames = 0;
    while (game.Frame() && ++frames < 60 * 60 * 8)
      if (look) look();
    EXPECT_TRUE(game.error().empty()) << game.error();
    ASSERT_NE(game.autopilot(), nullptr);
    EXPECT_TRUE(game.autopilot()->finished());
  }

  std::vector<programtest::Record> Events(const std::string& event) const {
    std::vector<programtest::Record> out;
    for (programtest::Record& r : programtest::ReadOutbox(dir))
      if (r.service == "events" && r.event == event) out.push_back(std::move(r));
    return out;
  }

  testsupport::LogCapture logs;
  fs::path dir;
  std::vector<std::string> lines;
};

// Stage 2 has one saw and one fire trap: a hand that always runs dies at the saw. Revived, it
// comes back whole in front of the saw and runs through to the finish (the spent saw cuts once).
TEST_F(Wiring, APaidReviveAfterARealDeathBringsTheHandBackAndTheLevelEndsAtTheFinish) {
  SaveStage(2);
  bool died = false, ragdollSeen = false, backAlive = false, resumed = false;
  float deathZ = 0, reviveZ = 0;
  Play(Autoplay(1, app::Policy::Run, app::Offers::Accept), [&] {
    auto* hand = dynamic_cast<tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
    const HC::Core::User* user = HC::Core::User::instance.Get();
    if (!hand || !user) return;
    const HC::Core::Ragdoll* ragdoll = hand->ragdoll.Get();
    if (hand->isDead() && !died) {
      died = true;
      deathZ = hand->transform().position().z;
    }
    if (died && ragdoll && ragdoll->ragdollEnabled) ragdollSeen = true;
    if (died && !backAlive && !hand->isDead()) {
      backAlive = true;
      reviveZ = hand->transform().position().z;
      EXPECT_TRUE(hand->gameObject().activeInHierarchy());
      EXPECT_FALSE(ragdoll && ragdoll->ragdollEnabled);
      for (auto type : {tiptoe::FingerType::LeftLow, tiptoe::FingerType::RightLow}) {
        const tiptoe::Finger* finger = hand->GetFinger(type);
        ASSERT_NE(finger, nullptr);
        EXPECT_FALSE(finger->cutted);
        EXPECT_FALSE(finger->fingerRG->gameObject().activeSelf()) << "the fallen copy is back";
        EXPECT_EQ(hand->handRenderer->GetBlendShapeWeight(finger->blendshapeID), 0.0f);
      }
      const tiptoe::CameraManager* cams = tiptoe::CameraManager::instance.Get();
      ASSERT_NE(cams, nullptr);
      EXPECT_EQ(cams->userCamera->target.Get(), hand->groundPoint.Get());
      EXPECT_FALSE(hand->RevivePoint(hand->transform().position()).z <
                   hand->transform().position().z)
          << "revived where no trap reaches it";
    }
    if (backAlive && user->gameIsRunning()) resumed = true;
  });
  EXPECT_TRUE(died);
  EXPECT_TRUE(ragdollSeen);
  EXPECT_TRUE(backAlive);
  EXPECT_TRUE(resumed);
  EXPECT_LT(reviveZ, deathZ) << "stepped back from the saw";
  EXPECT_GT(reviveZ, deathZ - tiptoe::PlayerHand::kReviveMaxStepBack);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].rfind("level stage=2 result=win ", 0) == 0 ||
              lines[0].rfind("level stage=2 result=bot-win ", 0) == 0)
      << lines[0];
  // The death reported its fail as it happened; the finish after the revive counts the revive.
  const auto finishes = Events("level_finish");
  ASSERT_EQ(finishes.size(), 2u);
  EXPECT_EQ(finishes[0].params.value("result", ""), "fail");
  EXPECT_EQ(finishes[0].params.value("continue", -1), 0);
  EXPECT_EQ(finishes[1].params.value("continue", -1), 1);
  EXPECT_EQ(finishes[1].params.value("progress", -1), 100);
}

// Declined, the same death ends the level; the fail reports how far the hand came.
TEST_F(Wiring, ADeclinedReviveEndsTheLevelAndItsFinishReportsTheProgressReached) {
  SaveStage(2);
  Play(Autoplay(1, app::Policy::Run, app::Offers::Decline));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("level stage=2 result=fail ", 0), 0u) << lines[0];
  const auto finishes = Events("level_finish");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params.value("result", ""), "fail");
  EXPECT_GT(finishes[0].params.value("progress", -1), 5);
  EXPECT_LT(finishes[0].params.value("progress", -1), 95);
  EXPECT_EQ(finishes[0].params.value("continue", -1), 0);
}

// Stage 15 is a bonus stage. Taken, "GET X3" plays its video and the level pays three rewards.
// (Stage 5 is one too, but winning it fills the bar towards the level-5 skin: the gift ends it.)
TEST_F(Wiring, TheBonusMultiplierPaysTheLevelRewardThreeTimesWhenItsVideoIsWatched) {
  struct Case {
    app::Offers offers;
    int rewards;
  };
  for (const Case c : {Case{app::Offers::Accept, 3}, Case{app::Offers::Decline, 1}}) {
    SCOPED_TRACE(app::OffersName(c.offers));
    lines.clear();
    SaveStage(15);
    engine::PrefsStore store;
    int before = 0;
    {
      ASSERT_TRUE(store.Open(dir));
      before = store.GetInt("moneys", 0);
    }
    Play(Autoplay(1, app::Policy::Perfect, c.offers));
    ASSERT_EQ(lines.size(), 1u);
    const bool botWon = lines[0].find("result=bot-win") != std::string::npos;
    EXPECT_TRUE(botWon || lines[0].find("result=win") != std::string::npos) << lines[0];
    const int reward = botWon ? tiptoe::UIFinish::kBotWinReward : tiptoe::UIFinish::kReward;
    int bonusVideos = 0, rooms = 0;
    for (const programtest::Record& r : programtest::ReadOutbox(dir)) {
      if (r.event == "video_ads_watch" && r.params.value("placement", "") == "bonus_multiplier")
        ++bonusVideos;
      rooms += r.event == "gift_opened";
    }
    // After it, an accepting player opens the bonus stage's gift box (300 to 449 coins), and
    // the stage's keys may fill the bar: the chest room's chests pay too (two to nine of them).
    const int earned = programtest::SavedInt(dir, "moneys", -1) - before;
    const int gift = c.offers == app::Offers::Accept ? 1 : 0;
    EXPECT_GE(earned, reward * c.rewards + gift * 300 + rooms * 2 * 50);
    EXPECT_LE(earned, reward * c.rewards + gift * 449 + rooms * (9 * 250 + 1000));
    EXPECT_EQ(bonusVideos, c.offers == app::Offers::Accept ? 1 : 0);
    std::error_code ec;
    fs::remove(dir / "analytics.jsonl", ec);
  }
}

// The privacy button of the settings screen opens the consent dialog again; the new answer is
// the ad network's at once.
TEST_F(Wiring, AConsentAnswerChangedFromTheSettingsReachesTheAdsAtOnce) {
  app::Options options;
  options.headless = true;
  options.dataDir = dir;
  options.contentDir = TIPTOE_CONTENT_DIR;
  options.seed = 7;
  app::Game game(options);
  ASSERT_TRUE(game.error().empty()) << game.error();
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(game.Frame());
  };
  // The first question, answered yes as the loading screen asks it.
  for (int i = 0; i < 60 * 10 && !(tiptoe::ConsentWindow::instance &&
                                    tiptoe::ConsentWindow::instance->isDialogOpen());
       ++i)
    frames(1);
  ASSERT_TRUE(tiptoe::ConsentWindow::instance && tiptoe::ConsentWindow::instance->isDialogOpen());
  tiptoe::ConsentWindow::instance->acceptButton()->onClick.Raise();
  for (int i = 0; i < 60 * 10 && !tiptoe::UIManager::GetModule<tiptoe::UISettings>(); ++i) frames(1);
  frames(30);
  const sdk::AdNetwork* network = sdk::AdNetwork::Current();
  ASSERT_NE(network, nullptr);
  EXPECT_TRUE(network->hasUserConsent());

  auto* settings = tiptoe::UIManager::GetModule<tiptoe::UISettings>();
  ASSERT_NE(settings, nullptr);
  settings->Show();
  frames(30);
  settings->Policy();
  ASSERT_TRUE(tiptoe::ConsentWindow::instance->isDialogOpen());
  tiptoe::ConsentWindow::instance->declineButton()->onClick.Raise();
  EXPECT_FALSE(network->hasUserConsent());
  settings->Policy();
  tiptoe::ConsentWindow::instance->acceptButton()->onClick.Raise();
  EXPECT_TRUE(network->hasUserConsent());
}

// Stages 20 to 22 won lead into the loop, whose queue is drawn for the fourth level; a new sky is
// drawn on the way (at 21). With the same seed both come out the same in every run.
TEST_F(Wiring, TheSameSeedDrawsTheSameLoopQueueAndSky) {
  struct Draw {
    std::string queue;
    int sky = -1;
  };
  auto run = [this](uint32_t seed) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    SaveStage(20);
    app::Options options = Autoplay(4, app::Policy::Perfect, app::Offers::Decline);
    options.seed = seed;
    Play(options);
    engine::PrefsStore store;
    EXPECT_TRUE(store.Open(dir));
    return Draw{store.GetString("MixedStagesQueue"), store.GetInt("Sky ID", -1)};
  };
  const Draw first = run(11);
  const Draw again = run(11);
  EXPECT_FALSE(first.queue.empty());
  EXPECT_EQ(first.queue, again.queue);
  EXPECT_EQ(first.sky, again.sky);
  EXPECT_NE(run(12).queue, first.queue) << "the seed is what decides the draw";
}

// An accepting player shops after every win: three wins pay the first glove, which is bought,
// worn and saved; a new run of the program starts with it on the hand.
TEST_F(Wiring, ASkinBoughtByTheAutopilotIsWornAndSavedAndStillWornAfterARestart) {
  Play(Autoplay(4, app::Policy::Perfect, app::Offers::Accept));
  ASSERT_EQ(lines.size(), 4u);
  std::string bought;
  {
    engine::PrefsStore store;
    ASSERT_TRUE(store.Open(dir));
    bought = store.GetString("SelectedShopSkin_GLOVES");
    const std::string owned = store.GetString("ShopData_GLOVES");
    EXPECT_NE(bought, "bare") << "a glove was bought and worn";
    EXPECT_NE(owned.find(bought + ","), std::string::npos) << owned;
    EXPECT_EQ(owned.rfind("bare,", 0), 0u) << owned;
  }
  int unlocks = 0;
  for (const programtest::Record& r : programtest::ReadOutbox(dir))
    if (r.event == "skin_unlock" && r.params.value("skin_name", "") == bought) {
      ++unlocks;
      EXPECT_EQ(r.params.value("unlock_type", ""), "random_currency");
    }
  EXPECT_EQ(unlocks, 1);

  // The program again, as a player opens it: the glove is on the hand before PLAY.
  app::Options again;
  again.headless = true;
  again.dataDir = dir;
  again.contentDir = TIPTOE_CONTENT_DIR;
  again.seed = 7;
  app::Game game(again);
  ASSERT_TRUE(game.error().empty()) << game.error();
  const tiptoe::PlayerHand* hand = nullptr;
  for (int i = 0; i < 60 * 10 && !hand; ++i) {
    ASSERT_TRUE(game.Frame());
    hand = dynamic_cast<const tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
  }
  ASSERT_NE(hand, nullptr);
  const engine::GameObject* worn = hand->currentWear[0].Get();
  ASSERT_NE(worn, nullptr);
  EXPECT_EQ(worn->name(), bought + " (Clone)") << "an instance of the bought glove's template";
}

}  // namespace
