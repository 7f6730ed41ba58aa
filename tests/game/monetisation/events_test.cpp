// The analytics sender: normalisation, the debug lines and labels, the revenue event, and the
// level events that the listener derives from the session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "monetisation_test_support.h"

namespace {

namespace fs = std::filesystem;
using monettest::Reports;
using tiptoe::EventsHandler;
using tiptoe::EventsManager;
using tiptoe::SendEventADType;
using tiptoe::SendEventType;

// [SECTION] Sender
TEST(EventsManagerTest, PlacementsAndUnlockTypesReachTheServiceNormalised) {
  coretest::LogCapture log;
  // Each row carries its own call, because the senders differ in their parameters, and names the
  // one parameter it checks.
  struct Case {
    std::function<void()> send;
    const char* event;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {[] { EventsManager::SendEvent_ads(SendEventType::video_ads_watch, SendEventADType::banner,
                                         "main screen", "watched"); },
       "video_ads_watch", "placement", "main_screen"},
      {[] { EventsManager::SendEvent_ads(SendEventType::video_ads_available,
                                         SendEventADType::interstitial, "Finish", "success"); },
       "video_ads_available", "placement", "finish"},
      {[] { EventsManager::SendEvent_ads(SendEventType::video_ads_started,
                                         SendEventADType::rewarded, "Shop_Epic_Category",
                                         "start"); },
       "video_ads_started", "placement", "shop_epic_category"},
      {[] { EventsManager::SendEvent_unlockSkin("weapon_skin", "Red Glove", "Epic",
                                                "levelPassed_ads"); },
       "skin_unlock", "unlock_type", "levelpassed_ads"},
      {[] { EventsManager::SendEvent_unlockSkin("weapon_skin", "Red Glove", "Epic",
                                                "random_ads"); },
       "skin_unlock", "skin_name", "red_glove"},
  };
  for (const Case& c : cases) {
    // A recorder for each row, so the count of one speaks for this call alone.
    Reports reports;
    c.send();
    ASSERT_EQ(reports.records.size(), 1u) << c.event;
    const sdk::AnalyticsRecord& r = reports.records[0];
    EXPECT_EQ(r.service, sdk::AnalyticsService::Events);
    EXPECT_EQ(r.event, c.event);
    // Text values are put in lower case and their spaces become underscores, so "Red Glove"
    // arrives as "red_glove".
    EXPECT_EQ(Reports::Text(r.params, c.key), c.expected) << c.event;
  }
}

TEST(EventsManagerTest, NormalisingKeepsKeysOrderAndEveryValueThatIsNotText) {
  sdk::EventParams in;
  // Holds one value of each kind, and a key with a space and capitals, to show that only text
  // values are rewritten and keys are left as they are.
  in.Set("Zeta Key", "Two Words UP")
      .Set("count", 3)
      .Set("ratio", 0.5f)
      .Set("flag", true)
      .Set("big", 2.25)
      .SetNull("none")
      .Set("utf8", "\xC3\x84rger Ä");  // only ASCII letters change case
  const sdk::EventParams out = EventsManager::RemoveSpaceAndUppers(in);
  // Compares the whole list of keys, which covers their spelling, their number and their order.
  EXPECT_EQ(Reports::Keys(out), Reports::Keys(in));
  EXPECT_EQ(Reports::Text(out, "Zeta Key"), "two_words_up");
  // std::get throws when the variant holds another type, so these lines check that the type
  // survived as well as the value.
  EXPECT_EQ(std::get<int32_t>(*out.Find("count")), 3);
  EXPECT_EQ(std::get<float>(*out.Find("ratio")), 0.5f);
  EXPECT_EQ(std::get<bool>(*out.Find("flag")), true);
  EXPECT_EQ(std::get<double>(*out.Find("big")), 2.25);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*out.Find("none")));
  // The letters outside ASCII must come through byte for byte, while the space next to them still
  // becomes an underscore.
  EXPECT_EQ(Reports::Text(out, "utf8"), "\xC3\x84rger_Ä");
}

TEST(EventsManagerTest, TheDebugLineListsEveryParameterInOrderWithItsTextForm) {
  sdk::EventParams p;
  // The same 0.1 goes in as a float and as a double. Both have to print as 0.1, so the float must
  // be formatted in its own precision; widened first, it would read 0.10000000149011612.
  p.Set("placement", "finish").Set("n", -7).Set("f", 0.1f).Set("d", 0.1).Set("on", true)
      .Set("off", false).SetNull("gap");
  // Every entry brings its own separator, the last one included, which is why the list closes with
  // a comma before the brace. Truth values are written with a capital and an empty value as null.
  EXPECT_EQ(EventsManager::DebugLine("Label", p),
            "Event Sended: Label = { [<color=yellow>placement: finish</color>] , "
            " [<color=yellow>n: -7</color>] ,  [<color=yellow>f: 0.1</color>] , "
            " [<color=yellow>d: 0.1</color>] ,  [<color=yellow>on: True</color>] , "
            " [<color=yellow>off: False</color>] ,  [<color=yellow>gap: null</color>] , }");
  // With no parameters the braces close directly, without the inner space.
  EXPECT_EQ(EventsManager::DebugLine("Empty", {}), "Event Sended: Empty = {}");
}

TEST(EventsManagerTest, EachEventIsLoggedUnderItsLabelAfterNormalisation) {
  struct Case {
    std::function<void()> send;
    const char* event;
    const char* label;
  };
  // The label in the log is a separate text from the event name. The ads event uses its own name
  // as the label, while level_start is logged as "Level Start".
  const Case cases[] = {
      {[] { EventsManager::SendEvent_ads(SendEventType::video_ads_watch,
                                         SendEventADType::rewarded, "Gift", "canceled"); },
       "video_ads_watch", "video_ads_watch"},
      {[] { EventsManager::SendEvent_LevelStart(3, "stage_3", 5, "default", 0, false, "normal",
                                                "classic"); },
       "level_start", "Level Start"},
      {[] { EventsManager::SendEvent_LevelFinish(3, "stage_3", 5, "default", 0, false, "normal",
                                                 "win", 100, 12, 0, "classic"); },
       "level_finish", "Level Finish"},
      {[] { EventsManager::SendEvent_unlockSkin("weapon_skin", "A", "B", "C"); }, "skin_unlock",
       "unlock skin event"},
      {[] { EventsManager::SendEvent_gift("chestRoom", "money", 0); }, "gift_opened",
       "gift event"},
      {[] { EventsManager::SendEvent_unlockUpgrade("Speed", 2, "coins"); }, "upgrade_unlock",
       "Unlock upgrade event"},
      {[] { EventsManager::SendEvent_rateUs("new_version", 4); }, "rate_us", "Rate us event"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row keeps a line from an earlier row from satisfying the check.
    coretest::LogCapture log;
    Reports reports;
    c.send();
    ASSERT_EQ(reports.records.size(), 1u) << c.event;
    EXPECT_EQ(reports.records[0].event, c.event);
    // Built from the recorded parameters, which are already normalised. A line written from the
    // raw values would show "Gift" where this one has "gift", and would not match.
    const std::string expected = EventsManager::DebugLine(c.label, reports.records[0].params);
    EXPECT_TRUE(log.Has(expected)) << c.event << "\n" << log.All();
  }
}

TEST(EventsManagerTest, AGiftWritesItsPreLineBeforeNormalisingThenTheDebugLine) {
  coretest::LogCapture log;
  Reports reports;
  // The reward has a space and capitals, so the raw and the normalised form can be told apart in
  // the checks below.
  EventsManager::SendEvent_gift("chestRoom", "Golden Hand", 0);
  ASSERT_EQ(reports.records.size(), 1u);
  EXPECT_EQ(Reports::Keys(reports.records[0].params),
            (std::vector<std::string>{"gift_type", "reward", "level"}));
  EXPECT_EQ(Reports::Text(reports.records[0].params, "reward"), "golden_hand");
  std::vector<std::string> lines;  // without the services' own lines
  for (const std::string& l : log.lines)
    if (l.rfind("ANALYTICS: ", 0) != 0) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << log.All();
  // The first line still shows the arguments as they were passed, while the record already holds
  // "golden_hand".
  EXPECT_EQ(lines[0], "Events sended:giftOpened & chestRoom & Golden Hand");
  // rfind with position 0 tests only the start of the line; a result of 0 means that the line
  // begins with this text.
  EXPECT_EQ(lines[1].rfind("Event Sended: gift event = {", 0), 0u);
}

TEST(EventsManagerTest, TheConnectionFlagIsFalseOnlyWhenTheDeviceReportsNoReachability) {
  struct Case {
    std::function<bool()> hook;
    bool expected;
  };
  // A hook that is not set counts as connected, so only an explicit false turns the flag off.
  const Case cases[] = {{nullptr, true}, {[] { return true; }, true}, {[] { return false; }, false}};
  for (const Case& c : cases) {
    tiptoe::Hooks().internetReachable = c.hook;
    Reports reports;
    EventsManager::SendEvent_ads(SendEventType::video_ads_available, SendEventADType::banner,
                                 "x", "y");
    ASSERT_EQ(reports.records.size(), 1u);
    // The flag is added after the three values that come from the caller.
    EXPECT_EQ(Reports::Keys(reports.records[0].params),
              (std::vector<std::string>{"ad_type", "placement", "result", "connection"}));
    EXPECT_EQ(std::get<bool>(*reports.records[0].params.Find("connection")), c.expected);
  }
  // The hooks are global and the last row left them reporting no connection, so they are cleared
  // for the tests that follow.
  tiptoe::Hooks() = {};
}

TEST(EventsManagerTest, TheRevenueEventGoesOutUnnormalisedWithTheTotalAsLocaleFreeText) {
  coretest::LogCapture log;
  Reports reports;
  // Added in float and only then widened, like the controller's running total, so the rounding
  // error of the float becomes visible in the double.
  const double total = static_cast<double>(0.1f + 0.2f);
  EventsManager::SendRevenuePaidEvent(total, "DE", "Meadow Exchange", "Unit A", "", "meadow_x");
  ASSERT_EQ(reports.records.size(), 1u);
  const sdk::AnalyticsRecord& r = reports.records[0];
  // Revenue goes to a service of its own and not to the one that takes the other events.
  EXPECT_EQ(r.service, sdk::AnalyticsService::Revenue);
  EXPECT_EQ(r.event, "purchase");
  // Five parameters go out, in this order. The last two arguments of the call get no key of their
  // own.
  EXPECT_EQ(Reports::Keys(r.params), (std::vector<std::string>{"adUnitIdentifier", "currency",
                                                                "networkName", "value",
                                                                "location"}));
  // The space and the capitals are still there, which shows that this event skips the normalising
  // step.
  EXPECT_EQ(Reports::Text(r.params, "networkName"), "Meadow Exchange");
  EXPECT_EQ(Reports::Text(r.params, "currency"), "USD");
  EXPECT_EQ(Reports::Text(r.params, "location"), "DE");
  // The float sum widened: not "0.3".
  EXPECT_EQ(Reports::Text(r.params, "value"), "0.30000001192092896");
  // The text has to read back as exactly the same double, so no digit may be lost on the way.
  EXPECT_EQ(std::stod(Reports::Text(r.params, "value")), total);
  // Counted without the label first, so a second debug line under any label would be noticed.
  ASSERT_EQ(log.Count("Event Sended: "), 1) << log.All();
  EXPECT_EQ(log.Count("Event Sended: " + std::string(EventsManager::kRevenueLabel) + " = {"), 1);
  EXPECT_EQ(log.Count("[<color=yellow>value: 0.30000001192092896</color>]"), 1);
}

TEST(EventsHandlerTest, TimeRoundsAHalfToTheEvenSecond) {
  struct Case {
    double seconds;
    int expected;
  };
  // Halves go to the even neighbour: 12.5 falls to 12, but 13.5 rises to 14. NaN gives 0, and a
  // value too large for an int is held at the maximum, because converting it directly would be
  // undefined in C++.
  const Case cases[] = {{12.5, 12},  {13.5, 14}, {12.49, 12}, {12.51, 13}, {0.5, 0},
                        {-0.5, 0},   {2.5, 2},   {std::nan(""), 0},
                        {1e300, std::numeric_limits<int>::max()}};
  for (const Case& c : cases)
    EXPECT_EQ(EventsHandler::RoundHalfToEven(c.seconds), c.expected) << c.seconds;
}

TEST(EventsHandlerTest, LevelTypesAreBonusBossOrNormal) {
  using tiptoe::StageType;
  struct Case {
    StageType type;
    const char* text;
  };
  const Case cases[] = {{StageType::Default, "normal"}, {StageType::Bonus, "bonus"},
                        {StageType::Boss, "boss"},      {StageType::Tutorial, "normal"},
                        {StageType::Creative, "normal"}};
  // The stage type is handed over as a plain int. Only the bonus and boss values have a text of
  // their own; the others fall back to normal.
  for (const Case& c : cases)
    EXPECT_EQ(EventsHandler::LevelTypeText(static_cast<int>(c.type)), c.text);
}

// [SECTION] Level events
class LevelEventsTest : public monettest::MonetisationTest {
 protected:
  // Installed in the constructor, so the listener is in place before a test starts its first
  // session.
  LevelEventsTest() { tiptoe::InstallMonetisation(); }

  // The stages are numbered from 10, so a level number of 10 cannot be confused with a level count
  // of 1.
  void Start(int stages = 3) { StartGame(ContentOf({coretest::Pack("P", stages, 10)})); }
  HC::Core::User& user() { return *HC::Core::User::instance; }
  std::vector<sdk::AnalyticsRecord> Finishes() const { return reports.Named("level_finish"); }
};

TEST_F(LevelEventsTest, ARunSendsLevelStartWithTheStageValuesInOrder) {
  Start();
  // Loading the game is not yet a start; the event belongs to RunGame.
  EXPECT_TRUE(reports.Named("level_start").empty());
  user().RunGame();
  const auto starts = reports.Named("level_start");
  ASSERT_EQ(starts.size(), 1u);
  const sdk::EventParams& p = starts[0].params;
  EXPECT_EQ(Reports::Keys(p),
            (std::vector<std::string>{"level_number", "level_name", "level_count", "level_diff",
                                      "level_loop", "level_random", "level_type", "game_mode"}));
  EXPECT_EQ(Reports::Int(p, "level_number"), 10);
  EXPECT_EQ(Reports::Text(p, "level_name"), "stage_10");
  EXPECT_EQ(Reports::Int(p, "level_count"), HC::Core::StageManager::totalLevelsStarted);
  // Checked against the number as well as the static counter, since the event and the counter
  // could otherwise be wrong together.
  EXPECT_EQ(Reports::Int(p, "level_count"), 1);
  EXPECT_EQ(Reports::Text(p, "level_diff"), "default");
  EXPECT_EQ(Reports::Int(p, "level_loop"), 0);
  EXPECT_EQ(std::get<bool>(*p.Find("level_random")), false);
  EXPECT_EQ(Reports::Text(p, "level_type"), "normal");
  EXPECT_EQ(Reports::Text(p, "game_mode"), "classic");
}

TEST_F(LevelEventsTest, TheFinishTableGivesResultAndProgressForEachEnding) {
  struct Case {
    const char* name;
    std::function<void(HC::Core::User&)> end;
    // Empty stands for having no player to ask, which has to report 0 and not fail.
    std::optional<float> progress;
    const char* result;  // nullptr: no level_finish
    int expectedProgress;
  };
  auto win = [](HC::Core::User& u) { u.Win(); };
  auto fail = [](HC::Core::User& u) { u.Fail(); };
  // Progress is sent in percent. A win reports 100 whatever the hook says, and so does a race won
  // by the bot, although its result is fail. The other endings use the hook: 0.374 gives 37 and
  // 0.625 gives 62, while a NaN or no answer gives 0.
  const Case cases[] = {
      {"win", win, 0.3f, "win", 100},
      {"bot won the race", [](HC::Core::User& u) {
         tiptoe::GameManager::instance->botWinned = true;
         u.Win();
       }, 0.3f, "fail", 100},
      {"fail", fail, 0.374f, "fail", 37},
      {"fail without a player", fail, std::nullopt, "fail", 0},
      {"fail with a bad progress", fail, std::nanf(""), "fail", 0},
      {"restart while running", [](HC::Core::User& u) { u.Restart(); }, 0.625f, "leave", 62},
      {"restart while paused", [](HC::Core::User& u) {
         u.PauseGame();
         u.Restart();
       }, 0.5f, "leave", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.records.clear();
    // The hook keeps its own copy of the progress and does not refer to the table row.
    tiptoe::MonetisationHooksRef().playerProgress = [p = c.progress] { return p; };
    Start();
    user().RunGame();
    c.end(user());
    const auto finishes = Finishes();
    // Each ending must send exactly one event, even the restart from a pause, which passes through
    // two state changes.
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(Reports::Text(finishes[0].params, "result"), c.result);
    EXPECT_EQ(Reports::Int(finishes[0].params, "progress"), c.expectedProgress);
    // Gives a restart requested by this row frames to run before the next row starts a game.
    Frames(2);
  }
}

TEST_F(LevelEventsTest, RestartingAfterAWinOrAFailOrBeforeTheRunSendsNoLeave) {
  struct Case {
    const char* name;
    std::function<void(HC::Core::User&)> before;
    size_t finishes;
  };
  // A win or a fail has already sent its finish, so the restart must not add another. From the
  // start screen no run was open, and there is nothing to leave.
  const Case cases[] = {
      {"after a win", [](HC::Core::User& u) { u.RunGame(); u.Win(); }, 1},
      {"after a fail", [](HC::Core::User& u) { u.RunGame(); u.Fail(); }, 1},
      {"from the start screen", [](HC::Core::User&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.records.clear();
    Start();
    c.before(user());
    RestartGame();
    EXPECT_EQ(Finishes().size(), c.finishes);
    // The count alone would not notice a leave sent in place of the proper result.
    for (const auto& f : Finishes()) EXPECT_NE(Reports::Text(f.params, "result"), "leave");
  }
}

TEST_F(LevelEventsTest, FinishRepeatsTheStartValuesThenResultTimeProgressAndContinues) {
  // This number is expected back as the "continue" parameter.
  tiptoe::MonetisationHooksRef().revivesCount = [] { return 2; };
  Start();
  user().RunGame();
  // Taken before the run goes on, to compare it with the finish field by field.
  const auto start = reports.Named("level_start").at(0);
  RunSeconds(12.5);
  user().Fail();
  const auto finishes = Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  const sdk::EventParams& p = finishes[0].params;
  EXPECT_EQ(Reports::Keys(p),
            (std::vector<std::string>{"level_number", "level_name", "level_count", "level_diff",
                                      "level_loop", "level_random", "level_type", "game_mode",
                                      "result", "time", "progress", "continue"}));
  // The eight start parameters must open the finish event with equal keys and values at the same
  // positions; the four new ones come after them.
  for (size_t i = 0; i < start.params.size(); ++i) EXPECT_TRUE(p[i] == start.params[i]) << p[i].first;
  // The run lasted 12.5 s, and the half goes to the even number.
  EXPECT_EQ(Reports::Int(p, "time"), 12);
  EXPECT_EQ(Reports::Int(p, "continue"), 2);
}

TEST_F(LevelEventsTest, TimeIsUnscaledAndAHalfSecondRoundsToEven) {
  struct Case {
    double seconds;
    int expected;
  };
  // Two halves with different even neighbours are needed: always rounding down would pass the
  // first and fail the second, and always rounding up the reverse.
  for (const Case c : {Case{12.5, 12}, Case{13.5, 14}}) {
    reports.records.clear();
    Start();
    user().RunGame();
    engine::Time::SetTimeScale(0.0f);  // a frozen game keeps counting
    RunSeconds(c.seconds);
    // Put back before the win, so the next round does not begin with a frozen clock.
    engine::Time::SetTimeScale(1.0f);
    user().Win();
    ASSERT_EQ(Finishes().size(), 1u);
    EXPECT_EQ(Reports::Int(Finishes()[0].params, "time"), c.expected);
  }
}

TEST_F(LevelEventsTest, RandomnessAndTypeAreCapturedWhenTheLevelStarts) {
  Start(1);
  // The only authored stage: not random. Changing the stage's type later changes nothing.
  HC::Core::StageManager::instance->currentStage()->stageType = tiptoe::StageType::Boss;
  user().RunGame();
  user().Win();
  // A copy, because the records are cleared before the second run is read into the same variable.
  auto p = reports.Named("level_start").at(0).params;
  EXPECT_EQ(std::get<bool>(*p.Find("level_random")), false);
  EXPECT_EQ(Reports::Text(p, "level_type"), "normal");

  // The pack has a single stage, so going on after the win leaves the authored list.
  RestartGame();  // stage 2 of 1 authored: a random one
  reports.records.clear();
  user().RunGame();
  p = reports.Named("level_start").at(0).params;
  EXPECT_EQ(std::get<bool>(*p.Find("level_random")), true);
  // The count of started levels goes on across the restart, from 1 to 2.
  EXPECT_EQ(Reports::Int(p, "level_count"), 2);
}

TEST_F(LevelEventsTest, InstallingTwiceStillSendsEachLevelEventOnce) {
  // The fixture's constructor has already installed it once, so this is the second call.
  tiptoe::InstallMonetisation();
  Start();
  user().RunGame();
  user().Win();
  EXPECT_EQ(reports.Named("level_start").size(), 1u);
  EXPECT_EQ(Finishes().size(), 1u);
}

TEST_F(LevelEventsTest, LevelEventsReachTheOutboxFileAtOnce) {
  // The process id keeps test processes that run side by side out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("monet-outbox-" + std::to_string(::getpid()));
  // Removes leftovers, so the first line read below was written by this run.
  fs::remove_all(dir);
  sdk::AnalyticsOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir));
  // The sender keeps a pointer to this local object, so it has to be taken out again before the
  // object is destroyed.
  sdk::AnalyticsOutbox::Install(&outbox);
  Start();
  user().RunGame();
  // Read while the outbox is still open: the line must already be in the file without waiting for
  // Close.
  std::ifstream in(dir / "analytics.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Only the beginning is compared, which fixes the order of service, event and parameters but
  // leaves the remaining values to the other tests.
  EXPECT_EQ(line.rfind(R"({"service":"events","event":"level_start","params":{"level_number":10,)",
                       0),
            0u)
      << line;
  // Taken out before it is closed, so no later event is sent to a closed outbox.
  sdk::AnalyticsOutbox::Install(nullptr);
  outbox.Close();
  fs::remove_all(dir);
}

}  // namespace
