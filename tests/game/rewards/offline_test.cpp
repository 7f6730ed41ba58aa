// Offline earnings: the amount for the time away (capped, rounded, at the "Offline" rate), the
// stored leaving time read safely, and the window in the first game scene: the offer, the plain
// and the video payout, and the leaving time written on pause.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "upgrades_test_support.h"

namespace {

using HC::Core::User;
using tiptoe::UIOfflineEarnings;
using upgradestest::SceneTest;

constexpr double kNow = 1'800'000'000.0;

TEST(OfflineAmount, CountsTheMinutesAwayAtTheRateUpToThreeHours) {
  struct Case {
    const char* what;
    double away;  // seconds
    float perMinute;
    int coins;
  } cases[] = {
      {"30 minutes at 2 a minute", 1800, 2, 60},
      {"exactly three hours", 10800, 1, 180},
      {"more than three hours pays as three", 5 * 3600, 1, 180},
      {"a week pays as three hours", 7 * 86400, 3, 540},
      {"ten minutes", 600, 1, 10},
      {"eleven minutes", 660, 1, 11},
      {"a time in the future counts as none", -3600, 5, 0},
      {"no rate: the upgrade not bought", 3600, 0, 0},
      {"a negative rate pays nothing", 3600, -2, 0},
      {"half a coin goes to the even coin below", 30, 1, 0},
      {"one and a half goes to two", 90, 1, 2},
      {"two and a half goes to two", 150, 1, 2},
      {"a fraction of a minute counts", 45, 4, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UIOfflineEarnings::Amount(kNow - c.away, kNow, c.perMinute), c.coins) << c.what;
}

TEST(OfflineAmount, AnOfferNeedsElevenCoinsAndTheVideoShowsThreeTimesThePlainAmount) {
  EXPECT_EQ(UIOfflineEarnings::kMinOffer, 11);
  struct Case {
    int coins, video;
  } cases[] = {{11, 33}, {60, 180}, {180, 540}};
  for (const Case& c : cases) EXPECT_EQ(UIOfflineEarnings::VideoAmount(c.coins), c.video);
}

class PreviousTime : public ::testing::Test {
 protected:
  PreviousTime() {
    store_.Open(dir_.path());
    engine::Prefs::Install(&store_);
  }
  ~PreviousTime() override { engine::Prefs::Install(nullptr); }
  testsupport::LogCapture logs;

 private:
  upgradestest::TempDir dir_;
  engine::PrefsStore store_;
};

TEST_F(PreviousTime, OnlyASaneStoredTimeIsReadAndAnythingElseIsLoggedAndMakesNoOffer) {
  struct Case {
    const char* text;
    std::optional<double> time;
    bool logged;
  } cases[] = {
      {"", std::nullopt, false},
      {"1700000000.25", 1700000000.25, false},
      {"1700000000,5", 1700000000.5, false},  // written where the decimal mark is a comma
      {"1e30", 1e30, false},                  // read, and far in the future: no time away
      {"soon", std::nullopt, true},
      {"nan", std::nullopt, true},
      {"inf", std::nullopt, true},
      {"-5", std::nullopt, true},
      {"12 ", std::nullopt, true},
      {"1e999", std::nullopt, true},
      {"17000\n00000", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    engine::Prefs::SetString(UIOfflineEarnings::kSaveKey, c.text);
    logs.lines.clear();
    const std::optional<double> t = UIOfflineEarnings::ReadPreviousTime();
    ASSERT_EQ(t.has_value(), c.time.has_value());
    if (t) {
      EXPECT_DOUBLE_EQ(*t, *c.time);
    }
    EXPECT_EQ(logs.Contains("REWARDS: "), c.logged) << logs.All();
  }
  EXPECT_EQ(UIOfflineEarnings::Amount(1e30, kNow, 1000), 0);
}

TEST_F(PreviousTime, ASavedTimeIsReadBackAsTheSameMoment) {
  for (double t : {0.0, 1.5, 1767225600.0, 1767225600.123}) {
    UIOfflineEarnings::SavePreviousTime(t);
    const std::optional<double> back = UIOfflineEarnings::ReadPreviousTime();
    ASSERT_TRUE(back.has_value()) << t;
    EXPECT_DOUBLE_EQ(*back, t);
  }
}

// [SECTION] The window in the game scene
class OfflineWindow : public SceneTest {
 protected:
  // Away `minutes` with `level` levels of "Offline" (one coin a minute each), then the scene.
  void StartAway(double minutes, int level, int coins = 0) {
    engine::Prefs::SetInt("Offline grade", level);
    UIOfflineEarnings::SavePreviousTime(HC::Core::Utilities::GetTimestamp() - minutes * 60);
    Start(coins);
  }
  static UIOfflineEarnings* Window() { return tiptoe::UIManager::GetModule<UIOfflineEarnings>(); }
};

TEST_F(OfflineWindow, ThirtyMinutesAtTwoAMinuteOfferSixtyOrOneHundredEightyForAVideo) {
  StartAway(30, 2);
  UIOfflineEarnings* w = Window();
  ASSERT_NE(w, nullptr) << "the program's wiring builds no offline earnings";
  EXPECT_TRUE(w->offerOpen());
  EXPECT_TRUE(w->isShown()) << "shown before the start screen takes input";
  EXPECT_EQ(w->offlineEaringsCoins, 60);
  EXPECT_EQ(Text(w->earningsText), "+60");
  EXPECT_EQ(Text(w->earningsForVideoText), "+180");
  w->claimButton->Press();
  EXPECT_EQ(Coins(), 60);
  EXPECT_EQ(w->paidCoins(), 60);
  w->claimButton->Press();
  w->Give(true);
  EXPECT_EQ(Coins(), 60) << "one payout an offer";
  Seconds(2.0 + 0.5);
  EXPECT_FALSE(w->isShown());
}

TEST_F(OfflineWindow, TheVideoPaysExactlyWhatItsButtonShowedAndOnlyWhenWatched) {
  StartAway(45, 1, 7);
  UIOfflineEarnings* w = Window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->offerOpen());
  const std::string shown = Text(w->earningsForVideoText);
  w->videoButton->button->Press();
  ASSERT_EQ(placements, std::vector<std::string>{"offline"});
  Answer(false);
  EXPECT_EQ(Coins(), 7) << "a video not watched pays nothing";
  EXPECT_TRUE(w->offerOpen() && !w->paying()) << "and the offer stands";
  w->videoButton->button->Press();
  Answer(true);
  EXPECT_EQ("+" + std::to_string(Coins() - 7), shown);
  EXPECT_EQ(Coins(), 7 + 135);
}

TEST_F(OfflineWindow, NoOfferBelowElevenCoinsForAFutureTimeOrWithoutTheUpgrade) {
  struct Case {
    const char* what;
    double minutes;
    int level;
  } cases[] = {
      {"ten coins", 10, 1},
      {"a time in the future", -120, 5},
      {"the upgrade not bought", 180, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tiptoe::ResetRewardsStatics();  // each case is a new process's first scene
    StartAway(c.minutes, c.level, 5);
    UIOfflineEarnings* w = Window();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->offerOpen());
    EXPECT_FALSE(w->isShown());
    EXPECT_EQ(Coins(), 5);
  }
}

TEST_F(OfflineWindow, ElevenCoinsMakeAnOffer) {
  StartAway(11, 1);
  ASSERT_NE(Window(), nullptr);
  EXPECT_TRUE(Window()->offerOpen());
  EXPECT_EQ(Window()->offlineEaringsCoins, 11);
}

TEST_F(OfflineWindow, ADamagedLeavingTimeMakesNoOfferAndThePauseOverwritesIt) {
  engine::Prefs::SetInt("Offline grade", 3);
  engine::Prefs::SetString(UIOfflineEarnings::kSaveKey, "1e30");
  Start(0);
  ASSERT_NE(Window(), nullptr);
  EXPECT_FALSE(Window()->offerOpen());
  const double before = HC::Core::Utilities::GetTimestamp();
  User::instance->OnApplicationPause(true);
  const std::optional<double> written = UIOfflineEarnings::ReadPreviousTime();
  ASSERT_TRUE(written.has_value());
  EXPECT_GE(*written, before - 1);
  EXPECT_LE(*written, HC::Core::Utilities::GetTimestamp() + 1);
  // Written to the file, not only to memory: the pause saves the session.
  EXPECT_FALSE(engine::Prefs::Current()->HasUnsavedChanges());
}

TEST_F(OfflineWindow, QuittingWritesTheLeavingTime) {
  Start(0);
  engine::Prefs::DeleteKey(UIOfflineEarnings::kSaveKey);
  User::instance->OnApplicationQuit();
  EXPECT_TRUE(UIOfflineEarnings::ReadPreviousTime().has_value());
}

TEST_F(OfflineWindow, OnlyTheFirstGameSceneOfAProcessMakesAnOffer) {
  StartAway(60, 1);
  UIOfflineEarnings* w = Window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->offerOpen());
  w->Give(false);
  EXPECT_EQ(Coins(), 60);
  // The next level is a new scene of the same process: away long ago, no second offer.
  UIOfflineEarnings::SavePreviousTime(HC::Core::Utilities::GetTimestamp() - 3600);
  User::instance->Restart();
  Seconds(0.5);
  ASSERT_NE(Window(), nullptr);
  EXPECT_NE(Window(), w);
  EXPECT_FALSE(Window()->offerOpen());
  EXPECT_EQ(Coins(), 60);
}

}  // namespace
