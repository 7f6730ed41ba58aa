// The rate-us prompt: when it is offered, how days are counted, what each answer saves and
// reports, and its place after the rewards in the after-level chain.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "ui_test_support.h"

namespace {

using HC::Core::StageManager;
using HC::Core::Utilities;
using tiptoe::UIRateUs;

struct Report {
  std::string reason;
  int rating;
  friend bool operator==(const Report&, const Report&) = default;
};

class RateUsTest : public uitest::ScreensTest {
 protected:
  RateUsTest() {
    tiptoe::Services().reportRateUs = [this](std::string_view reason, int rating) {
      reports.push_back({std::string(reason), rating});
    };
  }

  UIRateUs& RateUs() { return Module<UIRateUs>(); }

  static std::string SecondsAgo(double seconds) {
    return Utilities::FormatTimestamp(Utilities::GetTimestamp() - seconds);
  }
  static void Store(int days, const std::string& timestamp, int attempts) {
    engine::Prefs::SetInt(UIRateUs::kDaysPassedKey, days);
    engine::Prefs::SetString(UIRateUs::kTimeStampKey, timestamp);
    engine::Prefs::SetInt(UIRateUs::kAttemptsKey, attempts);
  }
  static int StoredDays() { return engine::Prefs::GetInt(UIRateUs::kDaysPassedKey, -100); }
  static int StoredAttempts() { return engine::Prefs::GetInt(UIRateUs::kAttemptsKey, -100); }

  // The next level of this run: the session saves and the game scene is built again.
  void NextLevel() {
    Session().Restart();
    runtime().AdvanceFrames(2, uitest::kFrame);
  }
  // A new start of the program: nothing passed in this run yet; the screens come up again.
  void NewStart() {
    NextLevel();
    StageManager::sessionLevelsPassedCount = 0;
  }
  // Two levels passed in this run, then the prompt's chance.
  bool OfferedAfterTwoLevels() {
    StageManager::sessionLevelsPassedCount = 2;
    RateUs().Show();
    return RateUs().isOpen();
  }

  std::vector<Report> reports;
};

TEST_F(RateUsTest, ItIsOfferedOnlyAfterTwoLevelsOfThisRunBeforeThreeAttemptsAndThreeDaysAfterOne) {
  struct Case {
    int passed, attempts, days;
    bool available;
  } cases[] = {
      {0, 0, 0, false}, {1, 0, 0, false}, {2, 0, 0, true},  {7, 0, 0, true},
      {1, 0, 9, false}, {2, 1, 0, false}, {2, 1, 2, false}, {2, 1, 3, true},
      {2, 2, 3, true},  {2, 2, 40, true}, {1, 2, 3, false}, {2, 3, 0, false},
      {2, 3, 99, false},
  };
  StartGame();
  UIRateUs& r = RateUs();
  for (const Case& c : cases) {
    StageManager::sessionLevelsPassedCount = c.passed;
    r.totalCount = c.attempts;
    r.daysPassed = c.days;
    EXPECT_EQ(r.RateUsAvaialble(), c.available)
        << "passed " << c.passed << ", attempts " << c.attempts << ", days " << c.days;
    r.Show();
    EXPECT_EQ(r.isOpen(), c.available);
    EXPECT_EQ(r.isShown(), c.available);
    if (r.isOpen()) {
      r.Hide();
      runtime().AdvanceFrames(30, uitest::kFrame);
    }
  }
}

TEST_F(RateUsTest, AFirstLaunchStoresTheTimeAndOffersNothingUntilTwoLevelsArePassed) {
  StartGame();
  const double now = Utilities::GetTimestamp();
  UIRateUs& r = RateUs();
  EXPECT_EQ(r.totalCount, 0);
  EXPECT_EQ(r.daysPassed, 0);
  ASSERT_FALSE(r.timestamp.empty());
  EXPECT_NEAR(std::stod(r.timestamp), now, 5.0);
  StageManager::sessionLevelsPassedCount = 1;
  r.Show();
  EXPECT_FALSE(r.isShown());
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(OfferedAfterTwoLevels());
}

TEST_F(RateUsTest, ADayIsCountedOnlyWhenMoreThanADayPassedSinceTheLastCount) {
  struct Case {
    const char* what;
    std::string stored;
    int daysAfter;
    bool timestampRenewed;
  } cases[] = {
      {"a minute ago", SecondsAgo(60), 4, false},
      {"just under a day", SecondsAgo(86390), 4, false},
      {"just over a day", SecondsAgo(86410), 5, true},
      {"a month ago: still one", SecondsAgo(30 * 86400.0), 5, true},
      {"unreadable: counted from now", "yesterday", 4, true},
      {"in the future: counted from now", SecondsAgo(-5000), 4, true},
      {"nothing stored: counted from now", "", 4, true},
  };
  StartGame();
  UIRateUs& r = RateUs();
  for (const Case& c : cases) {
    Store(4, c.stored, 1);
    r.InitializeRateUs();
    EXPECT_EQ(r.daysPassed, c.daysAfter) << c.what;
    EXPECT_EQ(r.timestamp != c.stored, c.timestampRenewed) << c.what;
    if (c.timestampRenewed) {
      EXPECT_NEAR(std::stod(r.timestamp), Utilities::GetTimestamp(), 5.0) << c.what;
    }
  }
}

TEST_F(RateUsTest, ManyLaunchesWithinOneDayNeverCountMoreThanOneDay) {
  Store(0, SecondsAgo(86400 + 3600), 1);
  StartGame();
  for (int start = 0; start < 6; ++start) NewStart();
  EXPECT_EQ(RateUs().daysPassed, 1);
  EXPECT_EQ(StoredDays(), 1);
}

TEST_F(RateUsTest, SavedValuesOutOfRangeAreTakenBackIntoRangeAndLogged) {
  struct Case {
    int days, attempts;
    int daysTaken, attemptsTaken;
  } cases[] = {{-4, 1, 0, 1}, {2, -1, 2, 0}, {2, 7, 2, 3}};
  StartGame();
  for (const Case& c : cases) {
    logs.lines.clear();
    Store(c.days, SecondsAgo(10), c.attempts);
    RateUs().InitializeRateUs();
    EXPECT_EQ(RateUs().daysPassed, c.daysTaken);
    EXPECT_EQ(RateUs().totalCount, c.attemptsTaken);
    EXPECT_TRUE(logs.Contains("SCREENS: rate-us:")) << logs.All();
  }
}

TEST_F(RateUsTest, TheThreeKeysAreWrittenWhenTheSessionSavesAndNotBefore) {
  const std::string stamp = SecondsAgo(100);
  Store(3, stamp, 1);
  StartGame();
  ASSERT_TRUE(OfferedAfterTwoLevels());
  RateUs().Hide();
  EXPECT_EQ(StoredAttempts(), 1) << "answers reach storage with the next save";
  EXPECT_EQ(StoredDays(), 3);
  Session().SaveData();
  EXPECT_EQ(StoredAttempts(), 2);
  EXPECT_EQ(StoredDays(), 0);
  EXPECT_EQ(engine::Prefs::GetString(UIRateUs::kTimeStampKey), stamp);
}

// Every way out of the prompt: what it reports, whether the store opens, and the attempts saved.
TEST_F(RateUsTest, EachAnswerIsReportedAndSavedAndOnlyFiveStarsOpenTheStore) {
  struct Case {
    const char* what;
    std::function<void(UIRateUs&)> answer;
    int reported;
    int attemptsAfter;  // from one earlier dismissal
    bool storeOpened;
  };
  auto stars = [](int n) {
    return [n](UIRateUs& r) {
      r.starButtons[static_cast<size_t>(n - 1)]->Press();
      r.rateUsButton->Press();
    };
  };
  const Case cases[] = {
      {"the cross", [](UIRateUs& r) { r.closeButton->Press(); }, 0, 2, false},
      {"Escape", [](UIRateUs&) { EXPECT_TRUE(tiptoe::BackKey::GoBack()); }, 0, 2, false},
      {"a star chosen, then the cross",
       [](UIRateUs& r) {
         r.starButtons[2]->Press();
         r.closeButton->Press();
       },
       3, 3, false},
      {"one star", stars(1), 1, 3, false},
      {"four stars", stars(4), 4, 3, false},
      {"five stars", stars(5), 5, 3, true},
      {"four, then five", [](UIRateUs& r) {
         r.starButtons[3]->Press();
         r.starButtons[4]->Press();
         r.rateUsButton->Press();
       }, 5, 3, true},
  };
  auto content = Content();
  content->settings.gameURL = "https://store.example.com/apps/tiptoe";
  StartGame(content);
  for (const Case& c : cases) {
    reports.clear();
    logs.lines.clear();
    RateUs().totalCount = 1;
    RateUs().daysPassed = 3;
    ASSERT_TRUE(OfferedAfterTwoLevels()) << c.what;
    EXPECT_FALSE(RateUs().rateUsButton->interactable) << c.what;
    c.answer(RateUs());
    EXPECT_FALSE(RateUs().isOpen()) << c.what;
    EXPECT_EQ(reports, std::vector<Report>({{"new_version", c.reported}})) << c.what;
    EXPECT_EQ(RateUs().rating, 0) << c.what;
    EXPECT_EQ(RateUs().daysPassed, 0) << c.what;
    Session().SaveData();
    EXPECT_EQ(StoredAttempts(), c.attemptsAfter) << c.what;
    EXPECT_EQ(logs.Contains("https://store.example.com/apps/tiptoe"), c.storeOpened)
        << c.what << "\n" << logs.All();
    runtime().AdvanceFrames(30, uitest::kFrame);
    EXPECT_FALSE(RateUs().isShown()) << c.what;
  }
}

TEST_F(RateUsTest, StarsLightUpToTheChosenOneAndOutOfRangeStarsChangeNothing) {
  StartGame();
  ASSERT_TRUE(OfferedAfterTwoLevels());
  UIRateUs& r = RateUs();
  auto lit = [&r] {
    int n = 0;
    for (auto& star : r.stars) n += star->gameObject().activeSelf();
    return n;
  };
  EXPECT_EQ(lit(), 0);
  r.SetStar(4);
  EXPECT_EQ(lit(), 4);
  r.SetStar(2);
  EXPECT_EQ(lit(), 2);
  for (int bad : {0, -1, 6, 1000}) {
    r.SetStar(bad);
    EXPECT_EQ(r.rating, 2) << bad;
    EXPECT_EQ(lit(), 2) << bad;
  }
  EXPECT_TRUE(logs.Contains("SCREENS: rate-us: no star 6"));
}

TEST_F(RateUsTest, ASecondCloseWhileTheFirstFadesIsNeitherReportedNorCounted) {
  StartGame();
  ASSERT_TRUE(OfferedAfterTwoLevels());
  UIRateUs& r = RateUs();
  r.closeButton->Press();
  r.Hide();
  EXPECT_FALSE(r.Back()) << "Escape passes a prompt that is already answered";
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(r.totalCount, 1);
}

TEST_F(RateUsTest, FiveStarsWithAStoreAddressThatIsNotAWebPageOpenNothingButStillEndThePrompt) {
  auto content = Content();
  content->settings.gameURL = "file:///etc/passwd";
  StartGame(content);
  ASSERT_TRUE(OfferedAfterTwoLevels());
  RateUs().SetStar(5);
  RateUs().RateUs();
  EXPECT_TRUE(logs.Contains("PLATFORM: refusing to open")) << logs.All();
  EXPECT_FALSE(logs.Contains("would open"));
  EXPECT_FALSE(RateUs().isOpen());
  EXPECT_EQ(RateUs().totalCount, UIRateUs::kMaxAttempts);
}

// Never asked, dismissed, dismissed again three day counts later, and a third time: then it is
// never offered again, however many days go by.
TEST_F(RateUsTest, ThreeDismissalsThreeDaysApartEndThePromptForGood) {
  StartGame();
  auto threeDaysGoBy = [this] {
    for (int day = 0; day < 3; ++day) {
      NewStart();
      EXPECT_FALSE(OfferedAfterTwoLevels()) << "day " << day;
      RateUs().timestamp = SecondsAgo(86400 + 60);  // a day goes by before the next start
    }
    NewStart();
  };
  ASSERT_TRUE(OfferedAfterTwoLevels());
  RateUs().closeButton->Press();
  NextLevel();
  EXPECT_FALSE(OfferedAfterTwoLevels()) << "not again in the same run";
  for (int attempt = 2; attempt <= 3; ++attempt) {
    threeDaysGoBy();
    EXPECT_EQ(RateUs().daysPassed, 3);
    ASSERT_TRUE(OfferedAfterTwoLevels()) << "attempt " << attempt;
    RateUs().closeButton->Press();
    EXPECT_EQ(RateUs().totalCount, attempt);
  }
  threeDaysGoBy();
  EXPECT_FALSE(OfferedAfterTwoLevels());
  EXPECT_EQ(StoredAttempts(), 3);
  EXPECT_EQ(reports, std::vector<Report>(3, {"new_version", 0}));
}

// A won level's continue: the rewards' steps first (added after the prompt's, in the program's
// order of installation), then the prompt, then the interstitial.
TEST_F(RateUsTest, ThePromptComesAfterTheRewardsStepsAndBeforeTheInterstitial) {
  std::vector<std::string> placements;
  std::function<void()> closeReward;
  int rewardOpened = 0;
  tiptoe::Services().showInterstitialAd = [&](std::string_view p, std::function<void()>) {
    placements.emplace_back(p);
  };
  tiptoe::AfterLevelSteps().push_back({"reward", {}, [&](std::function<void()> closed) {
                                         ++rewardOpened;
                                         closeReward = closed;
                                       }});
  StartGame();
  StageManager::sessionLevelsPassedCount = 1;
  Session().RunGame();
  Session().Win();
  Seconds(4.6);
  Module<tiptoe::UIFinish>().doneButton->Press();
  Seconds(1.0);
  EXPECT_EQ(rewardOpened, 1);
  EXPECT_FALSE(RateUs().isShown());
  ASSERT_TRUE(closeReward);
  closeReward();
  EXPECT_TRUE(RateUs().isOpen());
  Seconds(1.0);
  EXPECT_TRUE(placements.empty()) << "nothing goes on while the prompt is open";
  RateUs().closeButton->Press();
  Seconds(0.2);
  EXPECT_TRUE(placements.empty()) << "the prompt is still fading out";
  Seconds(0.5);
  EXPECT_EQ(placements, std::vector<std::string>{"Finish"});
}

TEST_F(RateUsTest, AContinueThatTheRuleDoesNotAllowGoesStraightOn) {
  std::vector<std::string> placements;
  tiptoe::Services().showInterstitialAd = [&](std::string_view p, std::function<void()>) {
    placements.emplace_back(p);
  };
  StartGame();
  Session().RunGame();
  Session().Win();  // the first level of the run
  Seconds(4.6);
  Module<tiptoe::UIFinish>().doneButton->Press();
  Seconds(0.5);
  EXPECT_FALSE(RateUs().isShown());
  EXPECT_EQ(placements, std::vector<std::string>{"Finish"});
  EXPECT_TRUE(reports.empty());
}

TEST_F(RateUsTest, TheScreensWiringReportsEveryHideAsTheRateUsEvent) {
  tiptoe::InstallScreens();
  ASSERT_TRUE(tiptoe::Services().reportRateUs);
  StartGame();
  ASSERT_TRUE(OfferedAfterTwoLevels());
  RateUs().SetStar(2);
  RateUs().Hide();
  EXPECT_TRUE(logs.Contains("rate_result")) << logs.All();
  EXPECT_TRUE(logs.Contains("new_version")) << logs.All();
}

}  // namespace
