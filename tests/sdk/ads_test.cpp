// The simulated ad network: start-up, loads, shows, rewards, banners and its timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ads/ads.h"
#include "sdk_test_support.h"

namespace {

using sdk::AdClosing;
using sdk::AdErrorCode;
using sdktest::AdsWorld;
using sdktest::kBannerUnit;
using sdktest::kInterstitialUnit;
using sdktest::kRewardedUnit;
using sdktest::TestSettings;
using Names = std::vector<std::string>;

// [SECTION] Start-up
TEST_F(AdsWorld, InitialisationCompletesAfterItsDelayAndOnlyThenTellsTheCountry) {
  // Initialisation is due one second from here with the test settings, and the country stays empty
  // until then.
  Start();
  EXPECT_EQ(network->CountryCode(), "");
  // Steps of a quarter second are exact in binary, so the times add up without rounding and can be
  // compared with 1.0 directly.
  RunSeconds(0.75);
  EXPECT_FALSE(network->IsInitialized());
  RunSeconds(0.25);
  EXPECT_TRUE(network->IsInitialized());
  ASSERT_EQ(journal.Names(), Names{"init"});
  EXPECT_DOUBLE_EQ(journal.notes[0].at, 1.0);
  EXPECT_EQ(network->CountryCode(), "DE");
}

TEST_F(AdsWorld, InitialisationNeverCompletesWithoutAValidKeyOrWhenConfiguredNever) {
  // Each change spoils one thing in a copy of settings that otherwise initialise, so the case name
  // is the only possible cause.
  struct Case {
    const char* name;
    std::function<void(sdk::AdNetworkSettings&)> change;
  };
  const Case cases[] = {
      {"empty key", [](auto& s) { s.sdkKey.clear(); }},
      {"85 characters", [](auto& s) { s.sdkKey.pop_back(); }},
      {"87 characters", [](auto& s) { s.sdkKey.push_back('A'); }},
      {"standard base64 '+'", [](auto& s) { s.sdkKey[10] = '+'; }},
      {"padding '='", [](auto& s) { s.sdkKey.back() = '='; }},
      {"never", [](auto& s) { s.initDelay.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = TestSettings();
    c.change(settings);
    // The journal outlives the network of each case, so the notes of the previous one have to go
    // before the exact comparison below.
    journal.notes.clear();
    Start(settings);
    RunSeconds(60);
    EXPECT_FALSE(network->IsInitialized());
    EXPECT_EQ(network->CountryCode(), "");
    // A load on a network that never started must be answered with a failure, not kept waiting: a
    // caller that retries on failure would otherwise hear nothing.
    network->LoadInterstitial(kInterstitialUnit);
    RunSeconds(1);
    ASSERT_EQ(journal.Names(), Names{"interstitial.loadFailed"});
    EXPECT_EQ(journal.notes[0].code, AdErrorCode::NotInitialized);
    network.reset();
  }
}

TEST_F(AdsWorld, TheSdkKeyNeverReachesTheLogInClear) {
  sdktest::LogCapture log;
  StartInitialised();
  network->SetHasUserConsent(true);
  network->ShowMediationDebugger();
  std::string wrong = sdktest::TestSdkKey();
  // The short key still shares its first 85 characters with the real one, so the search below also
  // catches it being logged in full.
  wrong.pop_back();
  network->SetSdkKey(wrong);
  network->ShowMediationDebugger();
  ASSERT_FALSE(log.lines.empty());
  // With 86 characters there are 75 windows of 12, starting at 0 to 74. Shorter pieces are allowed
  // because the mask shows the ends.
  const std::string key = sdktest::TestSdkKey();
  // No run of 12 characters of the key may appear anywhere.
  for (size_t i = 0; i + 12 <= key.size(); ++i)
    EXPECT_EQ(log.Count(key.substr(i, 12)), 0) << "key characters " << i << ".." << i + 11;
  // Proves that the key was mentioned at all; otherwise the search above could pass because
  // nothing about it was logged.
  EXPECT_TRUE(log.Contains(sdk::MaskSdkKey(key)));
}

TEST_F(AdsWorld, InitializeAfterCompletionRaisesTheNotificationAgainButNotWhileRunning) {
  Start();
  network->Initialize();  // still running: nothing more
  RunSeconds(1.0);
  network->Initialize();
  // Shorter than the one second of a first start: the repeated call must answer without going
  // through the delay again.
  RunSeconds(0.25);
  // The first two calls share one notification and the third brings the other.
  EXPECT_EQ(journal.Names(), (Names{"init", "init"}));
}

// [SECTION] Timeline
TEST_F(AdsWorld, NotificationsAreQueuedNeverRaisedInsideTheCall) {
  StartInitialised();
  const size_t before = journal.notes.size();
  network->ShowInterstitial(kInterstitialUnit);  // nothing loaded
  EXPECT_EQ(journal.notes.size(), before)
      << "a caller freezing its game after Show must hear later";
  // The queued failure comes out when the next frame runs, after the caller has finished its own
  // work.
  Frames(1);
  ASSERT_EQ(journal.NamesFrom(before), Names{"interstitial.displayFailed"});
  EXPECT_EQ(journal.notes.back().code, AdErrorCode::NotReady);
}

TEST_F(AdsWorld, TheTimelineRunsOnUnscaledTimeWhileTheGameAndItsTweensAreFrozen) {
  // Both clocks are stopped before the network starts, so start-up, the load and the watch time
  // all have to run without them.
  engine::Time::SetTimeScale(0);
  tween::SetGlobalTimeScale(0);
  StartInitialised();
  LoadRewarded();
  network->ShowRewardedAd(kRewardedUnit);
  const double shownAt = Now();
  // The 15 seconds of watch time and one more quarter, so that the closing is seen as well.
  RunSeconds(15.25);
  const sdktest::Note* reward = journal.Last("rewarded.reward");
  ASSERT_NE(reward, nullptr);
  EXPECT_DOUBLE_EQ(reward->at - shownAt, 15.0);
  EXPECT_EQ(journal.Count("rewarded.hidden"), 1);
  // The scaled clock has not moved, which shows that the freeze was in force for the whole test.
  EXPECT_EQ(engine::Time::ElapsedTime(), 0.0);
}

// [SECTION] Loads
TEST_F(AdsWorld, ALoadFillsAfterItsDelayAndALoadOfALoadingOrReadyUnitDoesNothing) {
  StartInitialised();
  // The second load is made at once, while the first is under way. It must neither restart the
  // delay nor add a result, so the one note is due exactly 0.5 seconds from here.
  const double start = Now();
  network->LoadInterstitial(kInterstitialUnit);
  network->LoadInterstitial(kInterstitialUnit);
  RunSeconds(0.25);
  EXPECT_FALSE(network->IsInterstitialReady(kInterstitialUnit));
  RunSeconds(0.25);
  ASSERT_TRUE(network->IsInterstitialReady(kInterstitialUnit));
  network->LoadInterstitial(kInterstitialUnit);
  // Long enough for a stray load to finish if the call on the ready unit had started one.
  RunSeconds(5);
  ASSERT_EQ(journal.Count("interstitial.loaded"), 1);
  const sdktest::Note& loaded = *journal.Last("interstitial.loaded");
  EXPECT_DOUBLE_EQ(loaded.at - start, 0.5);
  EXPECT_EQ(loaded.info.adUnitId, kInterstitialUnit);
  EXPECT_EQ(loaded.info.format, sdk::AdFormat::Interstitial);
  EXPECT_EQ(loaded.info.placement, "");
  EXPECT_FALSE(loaded.info.networkPlacement.empty());
  const auto& nets = network->settings().networks;
  EXPECT_NE(std::find(nets.begin(), nets.end(), loaded.info.networkName), nets.end());
  EXPECT_FALSE(network->IsRewardedAdReady(kInterstitialUnit)) << "readiness is per format";
}

TEST_F(AdsWorld, RequestsForUnknownUnitsOrUnitsOfAnotherFormatFail) {
  StartInitialised();
  // A failure is reported under the format of the call, not of the unit: loading the rewarded unit
  // as an interstitial gives interstitial.loadFailed.
  struct Case {
    const char* name;
    std::function<void(sdk::AdNetwork&)> call;
    const char* note;
    AdErrorCode code;
  };
  const Case cases[] = {
      {"load unknown", [](auto& n) { n.LoadInterstitial("nope"); }, "interstitial.loadFailed",
       AdErrorCode::UnknownAdUnit},
      {"load rewarded as interstitial", [](auto& n) { n.LoadInterstitial(kRewardedUnit); },
       "interstitial.loadFailed", AdErrorCode::WrongFormat},
      {"load banner as rewarded", [](auto& n) { n.LoadRewardedAd(kBannerUnit); },
       "rewarded.loadFailed", AdErrorCode::WrongFormat},
      {"show unknown", [](auto& n) { n.ShowRewardedAd(""); }, "rewarded.displayFailed",
       AdErrorCode::UnknownAdUnit},
      {"banner of an interstitial unit", [](auto& n) { n.CreateBanner(kInterstitialUnit); },
       "banner.loadFailed", AdErrorCode::WrongFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal.notes.size();
    c.call(*network);
    // Longer than the load delay, so a request that failed and yet went on loading would add a
    // second note and break the comparison.
    RunSeconds(1);
    ASSERT_EQ(journal.NamesFrom(before), Names{c.note});
    EXPECT_EQ(journal.notes.back().code, c.code);
  }
  // A refused CreateBanner must not leave a banner behind under that id.
  EXPECT_FALSE(network->BannerExists(kInterstitialUnit));
}

TEST_F(AdsWorld, TheFillRateDecidesLoadsThroughTheSeededGenerator) {
  auto settings = TestSettings();
  settings.fillRate = 0.3;
  // Without a delay the result of each load arrives within the single frame that the loop runs.
  settings.loadDelayMin = settings.loadDelayMax = 0;
  StartInitialised(settings);
  int filled = 0;
  const int loads = 400;
  for (int i = 0; i < loads; ++i) {
    network->LoadInterstitial(kInterstitialUnit);
    Frames(1);
    // A filled ad has to be shown and closed before the next round. A load of a ready unit does
    // nothing, so the two counts would no longer add up to 400.
    if (network->IsInterstitialReady(kInterstitialUnit)) {
      ++filled;
      network->ShowInterstitial(kInterstitialUnit);
      network->CloseShownAd();
      Frames(1);
    }
  }
  EXPECT_EQ(journal.Count("interstitial.loaded"), filled);
  EXPECT_EQ(journal.Count("interstitial.loadFailed"), loads - filled);
  // The standard deviation of the rate over 400 loads is about 0.023, so 0.07 is some three of
  // them: from 92 to 148 fills pass.
  EXPECT_NEAR(filled / static_cast<double>(loads), 0.3, 0.07);
  EXPECT_EQ(journal.Last("interstitial.loadFailed")->code, AdErrorCode::NoFill);
}

// One scripted session: its notifications with their networks, creatives and revenues.
std::vector<std::string> RunSession(uint32_t seed) {
  // Each session has its own runtime, network and journal, so nothing carries over between runs.
  // The runtime is declared first and therefore destroyed last.
  engine::Runtime runtime;
  auto settings = TestSettings();
  settings.seed = seed;
  settings.fillRate = 0.6;
  settings.loadDelayMin = 0.25;
  settings.loadDelayMax = 2.0;
  sdk::AdNetwork network(settings, AdClosing::BySelf);
  sdktest::Journal journal;
  journal.Attach(network);
  // These handlers keep the session going by themselves: start-up loads, a fill shows, a closed ad
  // loads again, and a failed load is retried.
  network.interstitialEvents.hidden +=
      [&](const sdk::AdInfo&) { network.LoadInterstitial(kInterstitialUnit); };
  network.interstitialEvents.loadFailed +=
      [&](const sdk::AdError&) { network.LoadInterstitial(kInterstitialUnit); };
  network.interstitialEvents.loaded +=
      [&](const sdk::AdInfo&) { network.ShowInterstitial(kInterstitialUnit); };
  network.initialized += [&] { network.LoadInterstitial(kInterstitialUnit); };
  network.SetSdkKey(settings.sdkKey);
  network.Initialize();
  // 400 steps of a quarter second make 100 seconds of play.
  runtime.AdvanceFrames(400, 0.25);
  std::vector<std::string> out;
  for (const auto& n : journal.notes)
    out.push_back(n.what + "@" + std::to_string(n.at) + " " + n.info.networkName + " " +
                  n.info.creative + " " + std::to_string(n.info.revenue));
  return out;
}

TEST(AdNetworkSeed, TheSameSeedReplaysTheSameSessionAndAnotherSeedDoesNot) {
  const auto a = RunSession(11);
  // Guards the comparisons below, which would say little about two nearly empty sessions.
  ASSERT_GT(a.size(), 20u);
  EXPECT_EQ(a, RunSession(11));
  EXPECT_NE(a, RunSession(12));
}

// [SECTION] Shows
TEST_F(AdsWorld, AShownInterstitialIsDisplayedPaysAndClosesItselfAfterItsWatchTime) {
  StartInitialised();
  LoadInterstitial();
  const size_t before = journal.notes.size();
  network->ShowInterstitial(kInterstitialUnit);
  const double shownAt = Now();
  EXPECT_TRUE(network->IsShowingFullscreenAd());
  EXPECT_FALSE(network->IsInterstitialReady(kInterstitialUnit)) << "a shown ad is spent";
  // One quarter second before the end of the five-second watch time, to pin the moment of closing
  // from both sides.
  RunSeconds(4.75);
  EXPECT_TRUE(network->IsShowingFullscreenAd());
  RunSeconds(0.25);
  EXPECT_FALSE(network->IsShowingFullscreenAd());
  EXPECT_EQ(journal.NamesFrom(before),
            (Names{"interstitial.displayed", "interstitial.revenue", "interstitial.hidden"}));
  // The watch time counts from the call to show, not from the frame that reports the display.
  EXPECT_DOUBLE_EQ(journal.Last("interstitial.hidden")->at - shownAt, 5.0);
  LoadInterstitial();  // the unit loads again after it closed
}

TEST_F(AdsWorld, ImpressionsPayRevenueWithinTheRangeOrTheUnknownMarker) {
  // Rates of 0 and 1 leave nothing to chance: every impression has a revenue, or none has.
  for (double missing : {0.0, 1.0}) {
    SCOPED_TRACE(missing);
    auto settings = TestSettings();
    settings.missingRevenueRate = missing;
    settings.interstitialRevenue = {0.004, 0.012};
    // A short watch time lets each of the 30 ads close within the half second that the loop gives
    // it, so that the unit can load again.
    settings.interstitialWatchSeconds = 0.25;
    journal.notes.clear();
    StartInitialised(settings);
    for (int i = 0; i < 30; ++i) {
      LoadInterstitial();
      network->ShowInterstitial(kInterstitialUnit);
      RunSeconds(0.5);
    }
    std::vector<double> revenues;
    for (const auto& n : journal.notes)
      if (n.what == "interstitial.revenue") revenues.push_back(n.info.revenue);
    ASSERT_EQ(revenues.size(), 30u);
    for (double r : revenues) {
      if (missing > 0) {
        EXPECT_EQ(r, sdk::kRevenueUnknown);
      } else {
        EXPECT_GE(r, 0.004);
        EXPECT_LE(r, 0.012);
      }
    }
    if (missing == 0) {
      // std::unique removes only neighbouring duplicates, so the values must be sorted first. More
      // than 20 of 30 leaves room for a few chance repeats.
      std::sort(revenues.begin(), revenues.end());
      EXPECT_GT(std::unique(revenues.begin(), revenues.end()) - revenues.begin(), 20)
          << "each impression draws its own revenue";
    }
    network.reset();
  }
}

TEST_F(AdsWorld, ARewardedAdGrantsItsRewardAfterTheWatchTimeAndClosingEarlierCancelsIt) {
  // The reward falls due at 15 seconds. The cases close the ad at 10, at 14.75, which is a quarter
  // second too early, and at 20; in the first one the ad closes itself.
  struct Case {
    const char* name;
    AdClosing closing;
    double closeAfter;  // < 0: the player never closes it
    Names notes;
    double hiddenAt;  // seconds after the show
  };
  const Case cases[] = {
      {"closes itself",
       AdClosing::BySelf,
       -1,
       {"rewarded.displayed", "rewarded.revenue", "rewarded.reward", "rewarded.hidden"},
       15},
      {"closed early",
       AdClosing::ByPlayer,
       10,
       {"rewarded.displayed", "rewarded.revenue", "rewarded.hidden"},
       10},
      {"closed a moment early",
       AdClosing::ByPlayer,
       14.75,
       {"rewarded.displayed", "rewarded.revenue", "rewarded.hidden"},
       14.75},
      {"closed after the reward",
       AdClosing::ByPlayer,
       20,
       {"rewarded.displayed", "rewarded.revenue", "rewarded.reward", "rewarded.hidden"},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.notes.clear();
    StartInitialised(TestSettings(), c.closing);
    LoadRewarded();
    const size_t before = journal.notes.size();
    network->ShowRewardedAd(kRewardedUnit);
    const double shownAt = Now();
    if (c.closeAfter >= 0) {
      RunSeconds(c.closeAfter);
      ASSERT_TRUE(network->IsShowingFullscreenAd());
      // The ad on screen counts as watched from 15 seconds on, so this is false at 14.75 and true
      // at 20.
      EXPECT_EQ(network->CurrentShownAd()->watched, c.closeAfter >= 15);
      network->CloseShownAd();
    }
    // Runs well past the 15 seconds, so a reward timer that survived an early close would show up
    // as an extra note.
    RunSeconds(40);
    EXPECT_EQ(journal.NamesFrom(before), c.notes);
    ASSERT_NE(journal.Last("rewarded.hidden"), nullptr);
    // The notification of a close is queued and comes with a later frame, so the time may be up to
    // a quarter second after the call.
    EXPECT_NEAR(journal.Last("rewarded.hidden")->at - shownAt, c.hiddenAt, 0.26);
    // Present only in the cases that grant a reward. The journal was cleared for this case, so it
    // cannot be the note of an earlier one.
    if (const sdktest::Note* reward = journal.Last("rewarded.reward")) {
      EXPECT_DOUBLE_EQ(reward->at - shownAt, 15.0);
    }
    network.reset();
  }
}

TEST_F(AdsWorld, EveryClickIsReportedAndAClickThenACloseArriveInThatOrder) {
  StartInitialised(TestSettings(), AdClosing::ByPlayer);
  LoadInterstitial();
  const size_t before = journal.notes.size();
  network->ShowInterstitial(kInterstitialUnit);
  RunSeconds(1);
  // Four calls in a row without a frame between them: the order of the notes comes from the queue
  // alone.
  network->TapShownAd();
  network->TapShownAd();
  network->CloseShownAd();
  network->TapShownAd();  // gone: nothing
  RunSeconds(1);
  EXPECT_EQ(journal.NamesFrom(before),
            (Names{"interstitial.displayed", "interstitial.revenue", "interstitial.clicked",
                   "interstitial.clicked", "interstitial.hidden"}));
}

TEST_F(AdsWorld, ShowingWhileAnotherAdIsOnScreenFailsAndLeavesTheSecondAdReady) {
  StartInitialised();
  LoadInterstitial();
  LoadRewarded();
  network->ShowInterstitial(kInterstitialUnit);
  // No frame has run since the first show, so the refusal rests on state that the show call sets
  // at once.
  network->ShowRewardedAd(kRewardedUnit);
  Frames(1);
  ASSERT_NE(journal.Last("rewarded.displayFailed"), nullptr);
  EXPECT_EQ(journal.Last("rewarded.displayFailed")->code, AdErrorCode::AlreadyShowing);
  EXPECT_EQ(network->CurrentShownAd()->info.format, sdk::AdFormat::Interstitial);
  // A refused show does not use up the loaded ad, unlike a display that fails after it was
  // accepted.
  EXPECT_TRUE(network->IsRewardedAdReady(kRewardedUnit));
}

TEST_F(AdsWorld, AFailedDisplaySpendsTheAdAndTheUnitCanLoadAgain) {
  auto settings = TestSettings();
  // A rate of 1 makes every display fail.
  settings.displayFailRate = 1.0;
  StartInitialised(settings);
  LoadRewarded();
  const size_t before = journal.notes.size();
  network->ShowRewardedAd(kRewardedUnit);
  EXPECT_FALSE(network->IsShowingFullscreenAd());
  EXPECT_FALSE(network->IsRewardedAdReady(kRewardedUnit));
  // Longer than the 15 seconds of a rewarded ad, so a revenue or a reward for the failed display
  // would have had time to appear.
  RunSeconds(20);
  EXPECT_EQ(journal.NamesFrom(before), Names{"rewarded.displayFailed"});
  EXPECT_EQ(journal.notes.back().code, AdErrorCode::DisplayFailed);
  LoadRewarded();
}

// [SECTION] Banner
TEST_F(AdsWorld, ABannerLoadsOnCreationPaysOnceShownAndRefreshesOnItsInterval) {
  StartInitialised();
  const double created = Now();
  network->CreateBanner(kBannerUnit);
  // Setting the colour before the banner has loaded is accepted and adds no notification of its
  // own.
  network->SetBannerBackgroundColor(kBannerUnit, engine::Color::Black());
  RunSeconds(0.5);
  // The note at index 0 is the one of the initialisation, so the banner's notes start at 1.
  EXPECT_EQ(journal.NamesFrom(1), Names{"banner.loaded"});
  EXPECT_FALSE(network->IsBannerVisible(kBannerUnit)) << "created, not yet shown";
  network->ShowBanner(kBannerUnit);
  EXPECT_TRUE(network->IsBannerVisible(kBannerUnit));
  network->ShowBanner(kBannerUnit);  // the same impression is paid once
  // The first load came at 0.5 seconds and the refresh follows 30 later, at 30.5. This run ends at
  // 30.75, just after it. The refreshed ad is a new impression and pays again.
  RunSeconds(30.25);
  EXPECT_EQ(journal.NamesFrom(1),
            (Names{"banner.loaded", "banner.revenue", "banner.loaded", "banner.revenue"}));
  EXPECT_DOUBLE_EQ(journal.Last("banner.loaded")->at - created, 30.5);
  network->HideBanner(kBannerUnit);
  // Hiding does not stop the refresh: the third load comes at 60.5 seconds, only without revenue.
  RunSeconds(30.25);
  EXPECT_EQ(journal.Count("banner.loaded"), 3);
  EXPECT_EQ(journal.Count("banner.revenue"), 2) << "a hidden banner earns nothing";
  network->DestroyBanner(kBannerUnit);
  EXPECT_FALSE(network->BannerExists(kBannerUnit));
  const size_t destroyed = journal.notes.size();
  // Three refresh intervals, in which a timer left over from the destroyed banner would make
  // itself heard.
  RunSeconds(90);
  EXPECT_EQ(journal.notes.size(), destroyed);
}

TEST_F(AdsWorld, ABannerWithoutFillRetriesOnItsInterval) {
  auto settings = TestSettings();
  settings.fillRate = 0;
  StartInitialised(settings);
  const double created = Now();
  network->CreateBanner(kBannerUnit);
  network->ShowBanner(kBannerUnit);
  // The attempts fail at 0.5, 30.5 and 60.5 seconds after the creation, so 61 seconds hold exactly
  // three.
  RunSeconds(61);
  ASSERT_EQ(journal.NamesFrom(1),
            (Names{"banner.loadFailed", "banner.loadFailed", "banner.loadFailed"}));
  EXPECT_DOUBLE_EQ(journal.notes.back().at - created, 60.5);
  EXPECT_FALSE(network->IsBannerVisible(kBannerUnit));
}

TEST_F(AdsWorld, ABannerCreatedAgainDoesNotInheritTheTimersOfTheDestroyedOne) {
  StartInitialised();
  network->CreateBanner(kBannerUnit);
  network->CreateBanner(kBannerUnit);  // exists: nothing
  // Halfway through the load of 0.5 seconds, so the first banner is destroyed with its load still
  // pending.
  RunSeconds(0.25);
  network->DestroyBanner(kBannerUnit);
  network->CreateBanner(kBannerUnit);
  const double recreated = Now();
  RunSeconds(2);
  ASSERT_EQ(journal.NamesFrom(1), Names{"banner.loaded"});
  // The pending load of the first banner would have finished 0.25 seconds after the second was
  // created. A time of 0.5 shows that the second waited for its own load.
  EXPECT_DOUBLE_EQ(journal.notes.back().at - recreated, 0.5);
}

TEST_F(AdsWorld, ABannerTapIsReportedOnlyWhileItIsVisible) {
  StartInitialised();
  network->CreateBanner(kBannerUnit);
  network->TapBanner(kBannerUnit);  // nothing loaded yet
  RunSeconds(0.5);
  network->TapBanner(kBannerUnit);  // loaded, not shown
  network->ShowBanner(kBannerUnit);
  // The one tap of the three that counts: the banner is now both loaded and shown.
  network->TapBanner(kBannerUnit);
  Frames(1);
  EXPECT_EQ(journal.Count("banner.clicked"), 1);
}

// [SECTION] Lifetime
TEST(AdNetworkLifetime, InstallingPublishesTheNetworkAndDestroyingItUninstalls) {
  engine::Runtime runtime;
  auto network = std::make_unique<sdk::AdNetwork>(TestSettings());
  // Creating a network does not publish it; only Install does.
  EXPECT_EQ(sdk::AdNetwork::Current(), nullptr);
  sdk::AdNetwork::Install(network.get());
  EXPECT_EQ(sdk::AdNetwork::Current(), network.get());
  // Destroying the installed network also clears the published pointer, so Current() does not
  // return a destroyed object.
  network.reset();
  EXPECT_EQ(sdk::AdNetwork::Current(), nullptr);
}

TEST(AdNetworkLifetime, ANetworkOutlivingItsRuntimeStaysSafeToCall) {
  auto runtime = std::make_unique<engine::Runtime>();
  auto network = std::make_unique<sdk::AdNetwork>(TestSettings());
  network->SetSdkKey(sdktest::TestSdkKey());
  network->Initialize();
  // Two seconds of frames, enough for the one-second initialisation.
  runtime->AdvanceFrames(8, 0.25);
  ASSERT_TRUE(network->IsInitialized());
  // Leaves a load pending, so the runtime goes away with work of the network still outstanding.
  network->LoadInterstitial(kInterstitialUnit);
  runtime.reset();
  network->LoadRewardedAd(kRewardedUnit);
  network->CreateBanner(kBannerUnit);
  // The pending load needed frames to finish and there are none any more, so the unit stays not
  // ready. The calls above must merely return.
  EXPECT_FALSE(network->IsInterstitialReady(kInterstitialUnit));
  // The network is destroyed after its runtime here, so its destructor must not depend on the
  // runtime still being there.
  network.reset();
  engine::Runtime next;  // a new runtime runs without the old network's systems
  // One second, longer than the load that was pending, so anything left of the old network would
  // be due within these frames.
  next.AdvanceFrames(4, 0.25);
}

}  // namespace
