// The session controller's flags, events and saves, and the level flow wired on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "engine/time/time.h"

using HC::Core::StageManager;
using HC::Core::TimeManager;
using HC::Core::User;
using tiptoe::GameManager;

namespace {

using coretest::kFrame;

// Subscribes, when created, to every event of the scene's session and writes them down.
class EventJournal : public engine::ComponentT<EventJournal> {
 public:
  // The scene hook that creates this component is a plain callback, so the component reaches the
  // test's list through a static pointer. Null means that events are dropped.
  inline static std::vector<std::string>* journal = nullptr;
  void Awake() override {
    // The session must already exist when this component wakes. Subscribing here, before the
    // controller raises its first events, is what lets the journal include onGamePreInit.
    User& u = *User::instance;
    auto note = [](const char* name) {
      return engine::Callback<>([name] {
        if (journal) journal->push_back(name);
      });
    };
    u.onApplicationSaved.Add(note("onApplicationSaved"));
    u.onApplicationLoaded.Add(note("onApplicationLoaded"));
    u.onGamePreInit.Add(note("onGamePreInit"));
    u.onFirstGameRun.Add(note("onFirstGameRun"));
    u.onGameInit.Add(note("onGameInit"));
    u.onGameRunned.Add(note("onGameRunned"));
    u.onGameFinished.Add(note("onGameFinished"));
    u.onGameFailed.Add(note("onGameFailed"));
    u.onRevive.Add(note("onRevive"));
    u.onGamePaused.Add(note("onGamePaused"));
    u.onGameResume.Add(note("onGameResume"));
    u.onRestart.Add(note("onRestart"));
    u.onApplicationQuit.Add(note("onApplicationQuit"));
    // This event carries a bool, so it can't use the shared lambda; the argument goes into the
    // recorded text, which lets one string comparison check both the event and its value.
    u.onApplicationPaused.Add(engine::Callback<bool>([](bool paused) {
      if (journal) journal->push_back(paused ? "onApplicationPaused(true)" : "onApplicationPaused(false)");
    }));
  }
};

// The hook adds a new journal object to each game scene that is loaded, while the list belongs to
// the test. Events of the old scene and of its successor therefore land in one sequence, which is
// how the order across a restart can be checked.
class SessionTest : public coretest::CoreTest {
 protected:
  SessionTest() {
    EventJournal::journal = &journal;
    tiptoe::Hooks().addToGameScene = [](engine::Scene&) {
      engine::GameObject::Create("Journal").AddComponent<EventJournal>();
    };
  }
  // This runs before the base destructor takes the runtime down, and the list itself is gone by
  // then. With the pointer cleared, an event raised during that teardown has nowhere to write.
  ~SessionTest() override { EventJournal::journal = nullptr; }

  // Three stages with event numbers 1 to 3 and no bot. The first frame has run on return, so the
  // init events are already in the journal and tests clear it when they care only about what
  // follows.
  void Start() { StartGame(ContentOf({coretest::Pack("P", 3, 1)})); }

  std::vector<std::string> journal;
};

// All five flags are compared as one value, so a case also fails when an operation changes a flag
// that it should have left alone.
struct Flags {
  bool started, running, paused, won, failed;
  friend bool operator==(const Flags&, const Flags&) = default;
};

Flags FlagsOf(const User& u) {
  return {u.gameStarted(), u.gameIsRunning(), u.gameIsPaused(), u.gameWinned(), u.gameFailed()};
}

// gtest finds this by argument-dependent lookup and prints the flags by name when a comparison
// fails; it has to stay in the namespace of Flags.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
  return os << "started " << f.started << " running " << f.running << " paused " << f.paused
            << " won " << f.won << " failed " << f.failed;
}

}  // namespace

// Each case is a sequence of operations on a freshly started session, checked against the full
// event list and the final flags. For example Run, Fail, Win must end as failed with a single
// save: the one made by Fail, with no second one from the ignored Win.
TEST_F(SessionTest, OperationsChangeTheFlagsAndRaiseTheirEventsOnlyWhenTheirGuardAllows) {
  using Op = void (User::*)();
  // The flags are listed in the order started, running, paused, won, failed.
  struct Case {
    const char* what;
    std::vector<Op> ops;
    std::vector<std::string> events;
    Flags flags;
  } cases[] = {
      {"run twice raises once", {&User::RunGame, &User::RunGame}, {"onGameRunned"},
       {true, true, false, false, false}},
      {"win saves before it finishes", {&User::RunGame, &User::Win},
       {"onGameRunned", "onApplicationSaved", "onGameFinished"}, {true, false, false, true, false}},
      {"win after fail changes and saves nothing", {&User::RunGame, &User::Fail, &User::Win},
       {"onGameRunned", "onApplicationSaved", "onGameFailed"}, {true, false, false, false, true}},
      {"fail after win is ignored", {&User::RunGame, &User::Win, &User::Fail},
       {"onGameRunned", "onApplicationSaved", "onGameFinished"}, {true, false, false, true, false}},
      {"win before the run is ignored", {&User::Win}, {}, {false, false, false, false, false}},
      {"resume without pause does nothing", {&User::ResumeGame}, {},
       {false, false, false, false, false}},
      {"pause from the start screen, then resume: running though never run",
       {&User::PauseGame, &User::ResumeGame}, {"onGamePaused", "onGameResume"},
       {false, true, false, false, false}},
      {"pause twice raises once", {&User::RunGame, &User::PauseGame, &User::PauseGame},
       {"onGameRunned", "onGamePaused"}, {true, false, true, false, false}},
      {"revive after a fail runs again", {&User::RunGame, &User::Fail, &User::Revive},
       {"onGameRunned", "onApplicationSaved", "onGameFailed", "onRevive"},
       {true, true, false, false, false}},
      {"revive has no guard", {&User::Revive}, {"onRevive"}, {false, true, false, false, false}},
  };
  // Start is repeated so that no flag carries over from the case before. The session is looked up
  // only afterwards, because every load builds a new scene.
  for (const Case& c : cases) {
    Start();
    journal.clear();
    User& user = *User::instance;
    for (Op op : c.ops) (user.*op)();
    EXPECT_EQ(journal, c.events) << c.what;
    EXPECT_EQ(FlagsOf(user), c.flags) << c.what;
  }
}

// The process-wide statics decide whether a run is the first, and the fixture resets them before
// each test, so the first Start here counts as the first scene of the process whichever tests ran
// earlier.
TEST_F(SessionTest, StartRaisesTheInitEventsAndFirstGameRunOnlyInTheFirstSceneOfTheProcess) {
  // This event is static, so it can be subscribed to before any scene exists, and the subscription
  // outlives the reloads.
  User::onRestartGlobal.Add(engine::Callback<>([this] { journal.push_back("onRestartGlobal"); }));
  Start();
  EXPECT_EQ(journal, (std::vector<std::string>{"onGamePreInit", "onApplicationLoaded",
                                               "onFirstGameRun", "onGameInit"}));
  journal.clear();
  RestartGame();
  // The save sits between the restart events and the new scene's onGamePreInit: the old scene
  // writes its progress before the new one loads it.
  EXPECT_EQ(journal, (std::vector<std::string>{"onRestart", "onRestartGlobal",
                                               "onApplicationSaved", "onGamePreInit",
                                               "onApplicationLoaded", "onGameInit"}));
  journal.clear();
  RestartGame();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "onFirstGameRun"), 0);
  // One call after the second restart shows that the static subscription is neither lost nor
  // doubled by a reload.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "onRestartGlobal"), 1);
}

// Money is the probe: it changes in memory first, and StoredInt opens a second store on the same
// directory, so it sees a change only once a save has reached the file.
TEST_F(SessionTest, ApplicationPauseSavesOnlyWhenPausingAndQuitSavesAfterItsEvent) {
  Start();
  journal.clear();
  tiptoe::UserData::instance->AddMoneys(30, false, tiptoe::MoneyType::MainCurrency, 0);

  runtime().ApplicationPause(false);
  EXPECT_EQ(journal, std::vector<std::string>{"onApplicationPaused(false)"});
  // The directory is fresh, so the key is absent and the fallback -1 comes back: leaving the pause
  // has written nothing.
  EXPECT_EQ(StoredInt("moneys", -1), -1);

  journal.clear();
  runtime().ApplicationPause(true);
  EXPECT_EQ(journal, (std::vector<std::string>{"onApplicationPaused(true)", "onApplicationSaved"}));
  EXPECT_EQ(StoredInt("moneys", -1), 30);

  journal.clear();
  tiptoe::UserData::instance->AddMoneys(5, false, tiptoe::MoneyType::MainCurrency, 0);
  runtime().ApplicationQuit();
  // On quitting the event comes first and the save second, so changes made by listeners can still
  // be saved. The stored sum is 30 + 5 = 35.
  EXPECT_EQ(journal, (std::vector<std::string>{"onApplicationQuit", "onApplicationSaved"}));
  EXPECT_EQ(StoredInt("moneys", -1), 35);
}

// Time scale, physics step and tweens are global and would outlive the scene, so a restart has to
// undo them itself.
TEST_F(SessionTest, RestartDuringSlowMotionRestoresTimeAndPhysicsStepAndNoTweenSurvives) {
  Start();
  int slowmotionDone = 0;
  int delayedCalls = 0;
  TimeManager::PlaySlowmotion(0.2f, 1.0f, tween::Ease::Linear,
                              tween::Action([&] { ++slowmotionDone; }));
  tween::DelayedCall(1.0f, tween::Action([&] { ++delayedCalls; }));
  runtime().AdvanceSeconds(0.3, kFrame);
  // These two checks prove that slow motion is in force before the restart; without them the
  // checks below could pass with nothing to restore.
  ASSERT_LT(engine::Time::TimeScale(), 0.9f);
  ASSERT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kSlowmotionFixedStep);

  User::instance->Restart();
  // The scale is back to normal as soon as Restart returns, before any frame has run and the scene
  // has been reloaded.
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f);
  EXPECT_FALSE(TimeManager::isTimeScaleChanged);
  // Two seconds is longer than both the slow motion and the delayed call would need, so a tween
  // that survived would have fired by now.
  runtime().AdvanceSeconds(2.0, kFrame);
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f);
  EXPECT_FLOAT_EQ(engine::Time::FixedDeltaTime(), TimeManager::kNormalFixedStep);
  EXPECT_EQ(slowmotionDone, 0);  // killed, not completed
  EXPECT_EQ(delayedCalls, 0);
  EXPECT_EQ(tween::Manager::LiveTweenCount(), 0);
}

TEST_F(SessionTest, ASecondRestartWhileTheReloadIsPendingDoesNothing) {
  Start();
  journal.clear();
  User::instance->Restart();
  User::instance->Restart();
  // No frame runs between the two calls, so the first reload is still pending at the second. Four
  // frames are twice what one restart needs, enough for a second reload to show up as another
  // onGameInit.
  runtime().AdvanceFrames(4, kFrame);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "onRestart"), 1);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "onGameInit"), 1);
}

// [SECTION] The level flow
namespace {

// Every hook set here writes a line into one list, so the tests can check the order of calls
// across screens, hands, sky and haptics without any real UI.
class FlowTest : public SessionTest {
 protected:
  FlowTest() {
    tiptoe::CoreHooks& h = tiptoe::Hooks();
    // This removes the event journal that the base class installs; these tests look at hook calls,
    // not session events.
    h.addToGameScene = nullptr;
    auto note = [this](std::string s) { flow.push_back(std::move(s)); };
    h.initializeScreens = [note] { note("initializeScreens"); };
    h.setCoinCounter = [note](int c) { note("setCoinCounter " + std::to_string(c)); };
    h.playOpeningFade = [note] { note("playOpeningFade"); };
    h.playReviveFade = [note] { note("playReviveFade"); };
    h.setStartScreenVisible = [note](bool v) { note(v ? "showStartScreen" : "hideStartScreen"); };
    h.setStartScreenName = [note](const std::string& n) { note("startScreenName " + n); };
    h.showTutorial = [note] { note("showTutorial"); };
    h.hideTutorialHints = [note] { note("hideTutorialHints"); };
    h.setDebugPanelActive = [note](bool a) { note(a ? "showDebugPanel" : "hideDebugPanel"); };
    h.setCurrencyCountersVisible = [note](bool v) { note(v ? "showCounters" : "hideCounters"); };
    h.setHudVisible = [note](bool v) { note(v ? "showHud" : "hideHud"); };
    h.hideSettingsScreen = [note] { note("hideSettingsScreen"); };
    h.showFinishScreen = [note] { note("showFinishScreen"); };
    h.showFailScreen = [note] { note("showFailScreen"); };
    h.preloadShop = [note](int n) { note("preloadShop " + std::to_string(n)); };
    h.enableUserCameraFollower = [note] { note("enableUserCameraFollower"); };
    h.setPlayerNickname = [note](const std::string& n) { note("playerNickname " + n); };
    h.initializeHand = [note](engine::GameObject&, bool player) {
      note(player ? "initializePlayerHand" : "initializeBotHand");
    };
    h.muteStageCopy = [note](engine::GameObject&) { note("muteStageCopy"); };
    h.setSky = [note](int i, const std::string& name) {
      note("setSky " + std::to_string(i) + " " + name);
    };
    h.playHaptic = [note](tiptoe::HapticPulse p) {
      note(p == tiptoe::HapticPulse::Medium ? "hapticMedium"
           : p == tiptoe::HapticPulse::Heavy ? "hapticHeavy"
                                              : "hapticOther");
    };
  }

  // The Tiny layout as loaded from its files: bot on, three skies, a hand in the database.
  std::shared_ptr<tiptoe::GameContent> TinyContent(bool debug = false) {
    auto content = std::make_shared<tiptoe::GameContent>();
    // EXPECT is used because ASSERT returns without a value and so can't appear in a function that
    // returns one. The captured log is printed to show why loading failed.
    EXPECT_TRUE(tiptoe::LoadContent(coretest::LayoutDir("Tiny"), *content)) << logs.All();
    content->settings.isDebug = debug;
    return content;
  }

  std::vector<std::string> flow;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(FlowTest, InitializingTheLevelShowsTheStartScreenAndBuildsTheStageWithBothHands) {
  // Preferences are set before the scene starts, since the saved values are read while it loads.
  engine::Prefs::SetInt("moneys", 240);
  StartGame(TinyContent(/*debug=*/true));
  EXPECT_EQ(flow, (std::vector<std::string>{
                      "initializeScreens", "setCoinCounter 240", "playOpeningFade",
                      "showStartScreen", "showTutorial", "showDebugPanel", "initializeBotHand",
                      "muteStageCopy", "setSky 0 Sky_A", "initializePlayerHand", "preloadShop 1"}));
  ASSERT_NE(StageManager::instance->currentStage(), nullptr);
  // The bot's copy is a stage too, so this checks that the shared reference ends up on the main
  // one.
  EXPECT_EQ(tiptoe::Stage::actualStage.Get(), StageManager::instance->currentStage());
}

TEST_F(FlowTest, RunningTheLevelSwapsTheStartScreenForTheHudAndNamesThePlayer) {
  engine::Prefs::SetString("nickname", "Tess");
  StartGame(TinyContent());
  flow.clear();
  User::instance->RunGame();
  EXPECT_EQ(flow, (std::vector<std::string>{"playerNickname Tess", "hideStartScreen",
                                            "startScreenName Tess", "hideTutorialHints",
                                            "hideDebugPanel", "hideCounters", "showHud",
                                            "hideSettingsScreen", "hapticMedium"}));
}

TEST_F(FlowTest, ResultScreensWaitOnRealTimeSoTheyShowWhileTheGameIsStopped) {
  struct Case {
    void (User::*end)();
    double delay;
    std::vector<std::string> immediately;
    std::vector<std::string> afterDelay;
  } cases[] = {
      {&User::Win, GameManager::kFinishScreenDelay, {"hapticMedium", "hideHud"},
       {"showFinishScreen", "showCounters"}},
      {&User::Fail, GameManager::kFailScreenDelay, {"hapticHeavy", "hideHud"}, {"showFailScreen"}},
  };
  for (const Case& c : cases) {
    StartGame(TinyContent());
    User::instance->RunGame();
    // Cleared after the run, so that the haptic and HUD calls of RunGame don't mix with those of
    // the ending.
    flow.clear();
    (User::instance.Get()->*c.end)();
    EXPECT_EQ(flow, c.immediately);
    // With the scale at zero game time stands still, so only a timer on real time can bring up the
    // result screen.
    TimeManager::SetTimescale(0.0f);
    flow.clear();
    // The screen must appear within a window from 0.1 s before to 0.1 s after the delay. The
    // streamed front() is evaluated only if the check fails, when the list isn't empty.
    runtime().AdvanceSeconds(c.delay - 0.1, kFrame);
    EXPECT_TRUE(flow.empty()) << flow.front();
    runtime().AdvanceSeconds(0.2, kFrame);
    EXPECT_EQ(flow, c.afterDelay);
    // The time scale is global, so it is put back before the next case starts its game.
    TimeManager::SetTimescale(1.0f);
  }
}

TEST_F(FlowTest, AReviveFadesThenPausesTheSessionAndStopsTimeAThirdOfASecondLater) {
  StartGame(TinyContent());
  User& user = *User::instance;
  user.RunGame();
  user.Fail();
  flow.clear();
  user.Revive();
  EXPECT_EQ(flow, std::vector<std::string>{"playReviveFade"});
  EXPECT_TRUE(user.gameIsRunning());
  // The session runs at once after the revive and the pause follows later: at 0.3 s it must not
  // have happened, at 0.4 s it must.
  runtime().AdvanceSeconds(0.3, kFrame);
  EXPECT_FALSE(user.gameIsPaused());
  runtime().AdvanceSeconds(0.1, kFrame);
  EXPECT_TRUE(Contains(flow, "enableUserCameraFollower"));
  EXPECT_TRUE(user.gameIsPaused());
  EXPECT_FALSE(user.gameIsRunning());
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.0f);
  user.ResumeGame();
  EXPECT_TRUE(user.gameIsRunning());
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f);
}

TEST_F(FlowTest, AWinAfterTheBotFinishedFirstDoesNotAdvanceTheStage) {
  for (bool botFirst : {true, false}) {
    // Written again in each round, because the round before may have saved an advanced stage.
    engine::Prefs::SetInt("Stage", 2);
    StartGame(TinyContent());
    // Set before the win, which still counts as won for the session. Only the stage's completion
    // depends on the flag: from stage 2 the restart stays on 2 if the bot was first and goes to 3
    // otherwise.
    GameManager::instance->botWinned = botFirst;
    User::instance->RunGame();
    User::instance->Win();
    EXPECT_TRUE(User::instance->gameWinned());
    EXPECT_EQ(StageManager::instance->currentStageComplete(), !botFirst);
    RestartGame();
    EXPECT_EQ(StageManager::instance->currentStageID(), botFirst ? 2 : 3) << "botFirst " << botFirst;
  }
}

TEST_F(FlowTest, TheSkyChangesOnlyAfterACompletedStageWhoseNextIdIsAMultipleOfThree) {
  // Completing 2 or 5 leads to 3 or 6, so the sky changes; completing 3 or 4 leads to 4 or 5 and
  // it stays. An uncompleted stage never changes it, even id 3, itself a multiple of three. A
  // stored 7 matches none of the three skies, so all three may be drawn.
  struct Case {
    int stageId;
    bool complete;
    int storedSky;
    bool changes;
  } cases[] = {
      {2, true, 0, true},   {2, true, 1, true},  {5, true, 2, true}, {2, true, 7, true},
      {3, true, 0, false},  {4, true, 1, false}, {3, false, 0, false}, {2, false, 1, false},
  };
  // Loaded once and shared by all 172 rounds, since the game takes it as const.
  const auto content = TinyContent();
  for (const Case& c : cases) {
    std::set<int> newSkies;
    // Enough draws that each of the other skies comes up (a miss is about 1 in 3 million).
    for (int rep = 0; rep < (c.changes ? 40 : 3); ++rep) {
      // Both keys are rewritten before each draw, because the restart of the previous draw may
      // have moved them on.
      engine::Prefs::SetInt("Stage", c.stageId);
      engine::Prefs::SetInt("Sky ID", c.storedSky);
      StartGame(content);
      User::instance->RunGame();
      if (c.complete) User::instance->Win();
      RestartGame();
      newSkies.insert(engine::Prefs::GetInt("Sky ID", -1));
    }
    const std::string what = "stage " + std::to_string(c.stageId) + " complete " +
                             std::to_string(c.complete) + " sky " + std::to_string(c.storedSky);
    if (!c.changes) {
      EXPECT_EQ(newSkies, std::set<int>{c.storedSky}) << what;
      continue;
    }
    std::set<int> expected;
    for (int i = 0; i < 3; ++i)
      if (i != c.storedSky) expected.insert(i);
    EXPECT_EQ(newSkies, expected) << what;  // never the old one, and each other one comes up
  }
}
