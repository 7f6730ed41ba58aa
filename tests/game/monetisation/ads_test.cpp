// The ads controller over the simulated network: the static entry points, the cooldown, the
// rewarded outcomes, retries, freezing, the banner, revenue and consent.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "monetisation_test_support.h"
#include "sdk/attribution/attribution.h"

namespace {

using monettest::AdsTest;
using monettest::MonetisationTest;
using monettest::Reports;
using tiptoe::ADManager;
using Strings = std::vector<std::string>;

// The sound player's music as the hooks see it.
struct FakeMusic {
  // During a pause playing stays true and only paused changes, which lets the hooks tell a paused
  // track from a stopped one. The counters below tell a resumed track from one started afresh.
  bool playing = true, paused = false, on = true;
  int plays = 0, unPauses = 0;
  FakeMusic() {
    auto& m = tiptoe::MonetisationHooksRef().music;
    // The hooks hold a pointer to this object, so they may be called only while it lives; the
    // destructor clears them for that reason.
    m.isPlaying = [this] { return playing && !paused; };
    m.isPaused = [this] { return paused; };
    m.pause = [this] { paused = true; };
    m.unPause = [this] { paused = false, ++unPauses; };
    m.play = [this] { playing = true, paused = false, ++plays; };
    m.switchedOn = [this] { return on; };
  }
  ~FakeMusic() { tiptoe::MonetisationHooksRef().music = {}; }
};

// Without a precision argument, to_chars writes the shortest text that reads back as the same
// double, whatever the locale. The buffer is far longer than such a text can get.
std::string Shortest(double v) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), end);
}

// Ad reports from index `from` on.
Strings From(const Strings& all, size_t from) {
  // The index is clamped to the size, so a start past the end gives an empty list and not an
  // invalid range.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// [SECTION] Without a controller
TEST(AdsWithoutController, ARewardedRequestIsGrantedAndAnInterstitialCallsBackAtOnce) {
  // The pointer is static, so it is cleared here to put the entry points on their path without a
  // controller, whatever ran before.
  ADManager::instance = nullptr;
  Reports reports;
  std::vector<bool> answers;
  ADManager::ShowRewardedAd([&](bool granted) { answers.push_back(granted); }, "revive_screen");
  EXPECT_EQ(answers, std::vector<bool>{true});
  int hides = 0;
  ADManager::ShowInterstitialAd("Finish", [&] { ++hides; });
  EXPECT_EQ(hides, 1);
  ADManager::ShowInterstitialAd("failed");  // no callback at all
  // A missing callback must be accepted here as well.
  ADManager::ShowRewardedAd(nullptr, "shop");
  EXPECT_TRUE(reports.records.empty());
  EXPECT_FALSE(ADManager::IsSdkInitialized());
}

// [SECTION] Interstitials
TEST_F(AdsTest, AnInterstitialFreezesTheGameUntilItClosesThenCallsBackOnce) {
  FakeMusic music;
  Start();
  int hides = 0;
  ADManager::ShowInterstitialAd("Finish", [&] { ++hides; });
  // The callback has to wait for the close, so nothing may have been counted while the ad is up.
  EXPECT_EQ(hides, 0);
  EXPECT_TRUE(network().IsShowingFullscreenAd());
  EXPECT_TRUE(ads().isADPlaying);
  // The game clock and the tween clock are separate, and an ad has to stop both.
  EXPECT_EQ(engine::Time::TimeScale(), 0.0f);
  EXPECT_EQ(tween::GlobalTimeScale(), 0.0f);
  EXPECT_TRUE(music.paused);
  EXPECT_EQ(reports.AdReports(), (Strings{"video_ads_available/interstitial/finish/success",
                                          "video_ads_started/interstitial/finish/start"}));
  RunSeconds(2);
  network().CloseShownAd();
  // One frame is given for the close to reach the controller and the caller.
  Frames(1);
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(ads().isADPlaying);
  EXPECT_EQ(engine::Time::TimeScale(), 1.0f);
  EXPECT_EQ(tween::GlobalTimeScale(), 1.0f);
  // The music goes on where it was.
  EXPECT_FALSE(music.paused);
  // The track was paused and not stopped, so exactly one unPause and no play is the right way
  // back.
  EXPECT_EQ(music.unPauses, 1);
  EXPECT_EQ(music.plays, 0);
  EXPECT_EQ(reports.AdReports().back(), "video_ads_watch/interstitial/finish/watched");
  const double closedAt = journal.Last("interstitial.hidden")->at;
  // The cooldown is stored as the moment it ends, 40 s after the recorded close, and not as the
  // moment it began.
  EXPECT_DOUBLE_EQ(ads().ADtimeStamp, closedAt + 40);
  // A fresh one is loading already.
  RunSeconds(0.5);
  EXPECT_TRUE(ads().IsInterstitialReady());
  // More frames after the new ad has loaded would reveal a second callback.
  Frames(4);
  EXPECT_EQ(hides, 1);
}

TEST_F(AdsTest, AClosedInterstitialBlocksFortySecondsAcrossLevelsAndALaterRewardMovesIt) {
  StartGame(ContentOf({coretest::Pack("P", 3, 1)}));
  Start();
  // Kept to prove after the restart that the very same controller is still in place, since a new
  // one would have lost the cooldown.
  const ADManager* controller = &ads();
  int hides = 0;
  // Asks for an interstitial and returns whether one came up. It also checks the contract with the
  // caller: a shown ad holds the callback back until it closes, so the count stays the same, while
  // a refused request calls back at once and adds one.
  auto request = [&] {
    const int before = hides;
    ADManager::ShowInterstitialAd("failed", [&] { ++hides; });
    const bool shown = network().IsShowingFullscreenAd();
    EXPECT_EQ(hides - before, shown ? 0 : 1);
    return shown;
  };
  ASSERT_TRUE(request());
  network().CloseShownAd();
  Frames(1);
  const double t = journal.Last("interstitial.hidden")->at;

  RunSeconds(20);
  RestartGame();  // a new level: the controller and its cooldown stay
  ASSERT_EQ(ADManager::instance.Get(), controller);
  // Waits for what is left until 39.75 s after the close, which is still inside the cooldown. The
  // single frame further down carries the clock to the limit, where the same request succeeds.
  RunSeconds(t + 39.75 - Now());
  // Remembered so that the refused request can be seen to add no report.
  const size_t reported = reports.AdReports().size();
  EXPECT_FALSE(request());
  EXPECT_EQ(reports.AdReports().size(), reported) << "a blocked request reports nothing";
  Frames(1);
  ASSERT_TRUE(request());
  network().CloseShownAd();
  Frames(1);
  const double t2 = journal.Last("interstitial.hidden")->at;

  RunSeconds(1);
  bool granted = false;
  ADManager::ShowRewardedAd([&](bool g) { granted = g; }, "revive_screen");
  // Long enough for the reward to be earned before the ad is closed.
  RunSeconds(15.25);
  ASSERT_TRUE(granted);
  network().CloseShownAd();
  Frames(1);
  const double r = journal.Last("rewarded.reward")->at;
  // Guards the premise of the next steps. If the 30 s counted from the reward ended before the old
  // 40 s, a refusal at t2 + 40 would not show that the reward moved the limit.
  ASSERT_GT(r + 30, t2 + 40);
  // The interstitial's own cooldown is over at this moment, so only the later limit set by the
  // reward can refuse the request.
  RunSeconds(t2 + 40 - Now());
  EXPECT_FALSE(request());
  RunSeconds(r + 30 - Now());
  EXPECT_TRUE(request());
}

TEST_F(AdsTest, AnInterstitialReportsWatchedOnCloseOrOnlyClickedWhenClickedFirst) {
  struct Case {
    bool click;
    const char* report;
  };
  Start();
  // Both rounds end in three reports, because a click takes the place of the watched report and is
  // not added to it.
  for (const Case c : {Case{false, "watched"}, Case{true, "clicked"}}) {
    SCOPED_TRACE(c.report);
    // Clears the cooldown left by the round before, which would refuse this interstitial.
    ads().ADtimeStamp = 0;
    const size_t from = reports.AdReports().size();
    ADManager::ShowInterstitialAd("Finish", nullptr);
    if (c.click) {
      network().TapShownAd();
      Frames(1);
      network().TapShownAd();  // a second click reports nothing more
      Frames(1);
    }
    network().CloseShownAd();
    Frames(1);
    EXPECT_EQ(From(reports.AdReports(), from),
              (Strings{"video_ads_available/interstitial/finish/success",
                       "video_ads_started/interstitial/finish/start",
                       std::string("video_ads_watch/interstitial/finish/") + c.report}));
    // Gives the next interstitial time to load before the following round asks for it.
    RunSeconds(1);
  }
}

TEST_F(AdsTest, WithoutALoadedAdRequestsCompleteAtOnceAsNotAvailable) {
  auto settings = sdktest::TestSettings();
  // With a fill rate of zero no load succeeds, so the controller is running but has nothing to
  // show.
  settings.fillRate = 0;
  Start({settings, sdk::AdClosing::ByPlayer, true, false});
  // Covers the start of the network and the first failed loads.
  RunSeconds(2);
  int hides = 0;
  std::vector<bool> answers;
  ADManager::ShowInterstitialAd("Finish", [&] { ++hides; });
  ADManager::ShowRewardedAd([&](bool g) { answers.push_back(g); }, "Upgrades");
  EXPECT_EQ(hides, 1);
  // A missing ad refuses the reward, unlike a missing controller or disabled ads, which both grant
  // it.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_FALSE(ads().isADPlaying);
  EXPECT_EQ(reports.AdReports(), (Strings{"video_ads_available/interstitial/finish/not_available",
                                          "video_ads_available/rewarded/upgrades/not_available"}));
}

TEST_F(AdsTest, AFailedDisplayUnfreezesAndStillAnswersTheCaller) {
  auto settings = sdktest::TestSettings();
  // Ads load as usual, but every attempt to display one fails. The request has already frozen the
  // game by then, so the failure itself has to undo the freeze and answer the caller.
  settings.displayFailRate = 1;
  Start({settings});
  int hides = 0;
  std::vector<bool> answers;
  ADManager::ShowInterstitialAd("Finish", [&] { ++hides; });
  // The failure arrives with the next frame, so for the moment the ad still counts as playing.
  EXPECT_TRUE(ads().isADPlaying);
  Frames(1);
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(ads().isADPlaying);
  EXPECT_EQ(engine::Time::TimeScale(), 1.0f);
  RunSeconds(0.5);
  EXPECT_TRUE(ads().IsInterstitialReady()) << "a new one was loaded";

  ADManager::ShowRewardedAd([&](bool g) { answers.push_back(g); }, "gift");
  Frames(1);
  // The video never ran, so the caller gets an answer, but not the reward.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_FALSE(ads().isADPlaying);
  // Extra frames, because a late second answer to either request would otherwise go unnoticed.
  Frames(8);
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(answers.size(), 1u);
}

// [SECTION] Rewarded
TEST_F(AdsTest, ARewardedVideoAnswersOnceWithItsOutcomeAndReportsItOnce) {
  struct Case {
    const char* name;
    std::function<void(AdsTest&)> watch;
    bool granted;
    const char* report;
  };
  // Five seconds are too few for the reward and 15.25 are enough. A click decides only the report:
  // both clicked rows say clicked, yet one is refused and the other granted.
  const Case cases[] = {
      {"closed before the reward", [](AdsTest& t) { t.RunSeconds(5); }, false, "canceled"},
      {"watched", [](AdsTest& t) { t.RunSeconds(15.25); }, true, "watched"},
      {"clicked then closed early",
       [](AdsTest& t) {
         t.network().TapShownAd();
         t.Frames(1);
       },
       false, "clicked"},
      {"clicked then watched",
       [](AdsTest& t) {
         t.network().TapShownAd();
         t.RunSeconds(15.25);
       },
       true, "clicked"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to zero so that the check at the end of the round can tell whether this round wrote a
    // new cooldown.
    ads().ADtimeStamp = 0;
    const size_t from = reports.AdReports().size();
    std::vector<bool> answers;
    ADManager::ShowRewardedAd([&](bool g) { answers.push_back(g); }, "Shop_Epic_Category");
    ASSERT_TRUE(network().IsShowingFullscreenAd());
    EXPECT_TRUE(answers.empty());
    c.watch(*this);
    network().CloseShownAd();
    // Four frames and not one, so that a repeated answer would show up as a second entry in the
    // list.
    Frames(4);
    EXPECT_EQ(answers, std::vector<bool>{c.granted});
    EXPECT_EQ(From(reports.AdReports(), from),
              (Strings{"video_ads_available/rewarded/shop_epic_category/success",
                       "video_ads_started/rewarded/shop_epic_category/start",
                       std::string("video_ads_watch/rewarded/shop_epic_category/") + c.report}));
    EXPECT_EQ(ads().ADtimeStamp > 0, c.granted) << "only a reward starts the cooldown";
    EXPECT_FALSE(ads().isADPlaying);
    // Lets the next rewarded video load before the following round asserts that one is on screen.
    RunSeconds(1);
  }
}

TEST_F(AdsTest, WithAdsDisabledNothingLoadsInterstitialsAreSkippedAndRewardsGranted) {
  Start({sdktest::TestSettings(), sdk::AdClosing::ByPlayer, false, false});
  // Ample time for loads that would otherwise have finished, so the zero count below means that
  // none were made.
  RunSeconds(3);
  EXPECT_EQ(journal.Count("interstitial.loaded") + journal.Count("rewarded.loaded"), 0);
  int hides = 0;
  std::vector<bool> answers;
  ADManager::ShowInterstitialAd("Finish", [&] { ++hides; });
  ADManager::ShowRewardedAd([&](bool g) { answers.push_back(g); }, "lottery");
  EXPECT_EQ(hides, 1);
  // The player is not made to pay for the missing video: with ads switched off the reward comes at
  // once.
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_FALSE(network().IsShowingFullscreenAd());
  EXPECT_FALSE(ads().isADPlaying);
  EXPECT_TRUE(reports.records.empty());
}

// [SECTION] Retries
TEST_F(AdsTest, FailedLoadsRetryWithADoublingDelayThatRestartsAndFreezesDoNotStop) {
  auto settings = sdktest::TestSettings();
  settings.fillRate = 0;
  Start({settings, sdk::AdClosing::ByPlayer, true, false});
  // The first loads fail at 1.5 s, so a retry is already pending when the tweens are killed and
  // the clocks stopped. The retries must therefore depend neither on a tween nor on scaled time.
  RunSeconds(1.5);
  // A restart kills every tween, and an ad on screen holds them all at time scale 0.
  tween::KillAll();
  tween::SetGlobalTimeScale(0);
  engine::Time::SetTimeScale(0);
  // The fourth failure falls at 1.5 + 2.5 + 4.5 + 8.5 = 17 s. A fifth, after a delay of 16 s and
  // another load, would come at 33.5 s, past the end of this wait at 25.5 s, so both counters stop
  // at four.
  RunSeconds(24);
  for (const char* what : {"interstitial.loadFailed", "rewarded.loadFailed"}) {
    SCOPED_TRACE(what);
    std::vector<double> at;
    for (const auto& n : journal.notes)
      if (n.what == what) at.push_back(n.at);
    ASSERT_GE(at.size(), 4u);
    // Each gap is the retry delay plus the 0.5 s load: 2, then 4 for the second failure, 8.
    EXPECT_DOUBLE_EQ(at[0], 1.5);
    EXPECT_DOUBLE_EQ(at[1] - at[0], 2.5);
    EXPECT_DOUBLE_EQ(at[2] - at[1], 4.5);
    EXPECT_DOUBLE_EQ(at[3] - at[2], 8.5);
  }
  EXPECT_EQ(ads().retryAttempt, 4);
  EXPECT_EQ(ads().rewardedRetryAttempt, 4);
}

TEST_F(AdsTest, ASuccessfulLoadResetsTheRetryCount) {
  Start();
  // Made-up counts that differ, so the two kinds of ad can be told apart below.
  ads().retryAttempt = 3;
  ads().rewardedRetryAttempt = 5;
  ADManager::ShowInterstitialAd("Finish", nullptr);
  network().CloseShownAd();
  RunSeconds(1);
  EXPECT_EQ(ads().retryAttempt, 0);
  // Only an interstitial was shown and loaded again, so the rewarded count must keep its value;
  // each kind resets its own.
  EXPECT_EQ(ads().rewardedRetryAttempt, 5);
}

// [SECTION] Revenue
TEST_F(AdsTest, RevenueAccumulatesInSinglePrecisionAndEachEventSendsTheTotal) {
  // Stored before the start, because the controller takes up the saved total when it starts.
  engine::Prefs::SetFloat(ADManager::kRevenueKey, 0.25f);
  Start();
  EXPECT_EQ(ads().userRevenue, 0.25f);
  ADManager::ShowInterstitialAd("Finish", nullptr);
  Frames(1);
  network().CloseShownAd();
  RunSeconds(1);
  ADManager::ShowRewardedAd(nullptr, "shop");
  Frames(1);
  network().CloseShownAd();
  Frames(1);

  const sdktest::Note* first = journal.Last("interstitial.revenue");
  const sdktest::Note* second = journal.Last("rewarded.revenue");
  ASSERT_TRUE(first && second);
  // Repeats the controller's sum step by step. The additions are made in float and in the order of
  // the impressions, since a sum in double could round to a different text.
  float total = 0.25f;
  total += static_cast<float>(first->info.revenue);
  // The float total is widened to double only for the text, so the digits show the rounding of the
  // float.
  const std::string afterFirst = Shortest(static_cast<double>(total));
  total += static_cast<float>(second->info.revenue);

  const auto purchases = reports.Named("purchase");
  ASSERT_EQ(purchases.size(), 2u);
  EXPECT_EQ(Reports::Text(purchases[0].params, "value"), afterFirst);
  EXPECT_EQ(Reports::Text(purchases[1].params, "value"), Shortest(static_cast<double>(total)));
  EXPECT_EQ(Reports::Text(purchases[1].params, "networkName"), second->info.networkName);
  EXPECT_EQ(Reports::Text(purchases[1].params, "adUnitIdentifier"), sdktest::kRewardedUnit);
  EXPECT_EQ(Reports::Text(purchases[1].params, "location"), "DE");
  // The saved total must match the last one sent, so that the next start goes on from there.
  EXPECT_EQ(engine::Prefs::GetFloat(ADManager::kRevenueKey), total);
}

TEST_F(AdsTest, ImpressionsWithoutAUsableRevenueAreNotCounted) {
  Start();
  // A NaN or an infinity would stay in a running total for good, and a negative amount would lower
  // it, so each must be turned away before the sum and the save.
  const double bad[] = {sdk::kRevenueUnknown, std::nan(""), -0.5, INFINITY};
  for (double revenue : bad) {
    sdk::AdInfo info;
    info.revenue = revenue;
    // The handler is called directly, because these amounts need no ad on screen.
    ads().OnRevenuePaid(info);
  }
  EXPECT_EQ(ads().userRevenue, 0.0f);
  EXPECT_TRUE(reports.Named("purchase").empty());
  EXPECT_FALSE(engine::Prefs::HasKey(ADManager::kRevenueKey));
}

// [SECTION] Banner
TEST_F(AdsTest, TheBannerAppearsOnEnteringTheGameSceneAndReportsOnlyDuringARun) {
  tiptoe::RegisterScenes(ContentOf({coretest::Pack("P", 3, 1)}));
  // The loading scene must be active before the controller starts, or the check for a hidden
  // banner would mean nothing.
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  Start();
  EXPECT_FALSE(ads().isBannerShowing);
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
  Frames(1);
  EXPECT_TRUE(ads().isBannerShowing);
  EXPECT_TRUE(network().BannerExists(sdktest::kBannerUnit));
  RunSeconds(1);
  // Proves that a banner did load, so the empty report list below comes from the missing run and
  // not from a missing banner.
  ASSERT_EQ(journal.Count("banner.loaded"), 1);
  EXPECT_TRUE(reports.AdReports().empty()) << "loaded on the start screen";

  HC::Core::User::instance->RunGame();
  // Brings exactly one refresh, which raises the load count from one to two. That load happens
  // during the run and gives the single watched report.
  RunSeconds(30);  // the banner refreshes while the level runs
  EXPECT_EQ(journal.Count("banner.loaded"), 2);
  network().TapBanner(sdktest::kBannerUnit);
  Frames(1);
  EXPECT_EQ(reports.AdReports(), (Strings{"video_ads_watch/banner/main_screen/watched",
                                          "video_ads_watch/banner/main_screen/clicked"}));

  // From "Game" to "Game" nothing is created again.
  ads().DisableBanner();
  EXPECT_FALSE(network().BannerExists(sdktest::kBannerUnit));
  RestartGame();
  EXPECT_FALSE(network().BannerExists(sdktest::kBannerUnit));
  ads().CreateBanner();
  // A second call with the banner already in place must leave it there.
  ads().CreateBanner();
  EXPECT_TRUE(network().BannerExists(sdktest::kBannerUnit));
}

TEST_F(AdsTest, ANetworkThatStartsAfterTheGameSceneStillShowsTheBanner) {
  auto settings = sdktest::TestSettings();
  // The game scene is entered long before the network is ready, so the scene change alone cannot
  // bring up the banner; the end of initialisation has to do it.
  settings.initDelay = 6.0;
  StartGame(ContentOf({coretest::Pack("P", 3, 1)}));
  Start({settings, sdk::AdClosing::ByPlayer, true, false});
  // Stops a quarter of a second before the network is up; the next wait completes the 6 s.
  RunSeconds(5.75);
  EXPECT_FALSE(ads().isBannerShowing);
  RunSeconds(0.25);
  EXPECT_TRUE(ads().isBannerShowing);
  EXPECT_TRUE(network().BannerExists(sdktest::kBannerUnit));
}

// [SECTION] Start-up and consent
TEST_F(AdsTest, ConsentReachesTheNetworkAndSwitchesAttributionOnFiveSecondsLater) {
  Start();
  ASSERT_NE(ads().attribution(), nullptr);
  // The count is static and may hold starts from earlier tests, so only the difference is checked.
  const int starts = sdk::AttributionTracker::StartCount();
  ads().SetConsent(false);
  EXPECT_TRUE(network().consentSet());
  EXPECT_FALSE(network().hasUserConsent());
  EXPECT_FALSE(network().isAgeRestrictedUser());
  EXPECT_TRUE(logs.Has("Consent set to true"));
  engine::Time::SetTimeScale(0);  // counted on real time
  // At 4.75 s attribution must still be off; the next frame completes the five seconds.
  RunSeconds(4.75);
  EXPECT_FALSE(ads().attribution()->tracking());
  Frames(1);
  EXPECT_TRUE(ads().attribution()->tracking());
  EXPECT_EQ(sdk::AttributionTracker::StartCount(), starts + 1);
  EXPECT_EQ(logs.Count("ADS: attribution and ad-network SDKs initialised"), 1);
}

TEST_F(AdsTest, TheControllerStartsTheNetworkWithItsKeyWithoutLoggingItInClear) {
  Start({sdktest::TestSettings(), sdk::AdClosing::ByPlayer, true, false});
  // With these options Start returns before the network is up, so the test sees both the waiting
  // and the ready state.
  EXPECT_FALSE(ADManager::IsSdkInitialized());
  RunSeconds(1);
  EXPECT_TRUE(ADManager::IsSdkInitialized());
  EXPECT_EQ(ads().interstitialAdUnitId, sdktest::kInterstitialUnit);
  EXPECT_EQ(ads().rewardedAdUnitId, sdktest::kRewardedUnit);
  EXPECT_EQ(ads().bannerADUnitId, sdktest::kBannerUnit);
  ads().mediationDebug = true;
  network().Initialize();  // raises the notification again: the debugger opens, nothing doubles
  RunSeconds(1);
  EXPECT_GT(logs.Count("ADS: mediation debugger"), 0);
  // The repeated notification must not start a second round of loads, so the count stays at one.
  EXPECT_EQ(journal.Count("interstitial.loaded"), 1);
  const std::string key = sdktest::TestSdkKey();
  for (const std::string& line : logs.lines)
    EXPECT_EQ(line.find(key.substr(8, 40)), std::string::npos) << line;
}

TEST_F(MonetisationTest, TheLoadingSceneGetsOneControllerThatOutlivesEveryScene) {
  tiptoe::InstallMonetisation();
  tiptoe::RegisterScenes(ContentOf({coretest::Pack("P", 3, 1)}));
  engine::Resources::SetContentDir(coretest::DefaultContentDir());  // the shipped settings
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  // Switched once the controller has read its settings, so the game scene, which loads later,
  // takes its content from the small test layout.
  engine::Resources::SetContentDir(coretest::LayoutDir("Tiny"));
  ADManager* controller = ADManager::instance.Get();
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(controller->sdkKey.empty());
  RunSeconds(5);  // the loading stand-in activates the game scene after 3.5 s
  ASSERT_NE(HC::Core::User::instance.Get(), nullptr);
  // Compared by address: the scene change must keep the same object, and an equal replacement
  // would not do.
  EXPECT_EQ(ADManager::instance.Get(), controller);
  EXPECT_TRUE(ADManager::IsSdkInitialized());
  EXPECT_TRUE(controller->isBannerShowing);
  EXPECT_NE(engine::SceneManager::GetActiveScene()->Find("EventsHandler"), nullptr);
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  EXPECT_EQ(ADManager::instance.Get(), controller) << "a second loading scene adds none";
}

}  // namespace
