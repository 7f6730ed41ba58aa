// Level progress, XP and leagues: the rank thresholds and the league arithmetic as tables, the
// content file's problems, and the start screen's row and bar and the finish screen's track
// through the program's wiring (InstallScreens, InstallShop, InstallRewards in a game scene).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/shop/shop_test_support.h"
#include "game/ui/ui.h"

namespace {

namespace eu = engine::ui;
namespace fs = std::filesystem;
using HC::Core::User;
using shoptest::kFrame;
using tiptoe::ProgressContent;
using tiptoe::SavedXP;
using tiptoe::UILeaguesProgress;
using tiptoe::UIManager;
using tiptoe::UIProgress;
using tiptoe::UIXP;

// [SECTION] Ranks and leagues without a scene
struct NeedCase {
  int rank;
  int need;
};

TEST(RankThresholds, TheXPToLeaveARankGrowsBy300UpTo5000) {
  const ProgressContent content;
  for (const NeedCase& c : std::vector<NeedCase>{
           {0, 500}, {1, 800}, {2, 1100}, {14, 4700}, {15, 5000}, {16, 5000}, {100000, 5000}})
    EXPECT_EQ(content.XPToLeave(c.rank), c.need) << "rank " << c.rank;
}

struct RankCase {
  int64_t xp;
  int rank;
  int64_t before;  // XP at the start of that rank
};

TEST(RankThresholds, TheRankOfAnXPTotalIsWhereItsThresholdsEnd) {
  const ProgressContent content;
  // 500 + 800 + ... + 4700 = 39000 XP reach rank 15; from there every rank is 5000.
  for (const RankCase& c : std::vector<RankCase>{{0, 0, 0},
                                                 {-40, 0, 0},
                                                 {499, 0, 0},
                                                 {500, 1, 500},
                                                 {1299, 1, 500},
                                                 {1300, 2, 1300},
                                                 {38999, 14, 34300},
                                                 {39000, 15, 39000},
                                                 {44000, 16, 44000},
                                                 {1000000000, 15 + (1000000000 - 39000) / 5000,
                                                  39000 + int64_t(5000) * ((1000000000 - 39000) / 5000)}}) {
    EXPECT_EQ(content.RankOf(c.xp), c.rank) << c.xp << " XP";
    EXPECT_EQ(content.XPBefore(c.rank), c.before) << "rank " << c.rank;
  }
}

TEST(SavedXPResults, AWinPays100AFinishAfterTheBot30AndAFailNothing) {
  EXPECT_EQ(SavedXP::ForResult(true, false), 100);
  EXPECT_EQ(SavedXP::ForResult(true, true), 30);
  EXPECT_EQ(SavedXP::ForResult(false, false), 0);
  EXPECT_EQ(SavedXP::ForResult(false, true), 0);
}

struct LeagueCase {
  int level;     // 0-based
  int position;  // 1-based in its league
  int league;
};

TEST(LeagueOfALevel, TheLastLeagueSizeRepeatsForEveryLaterLeague) {
  UILeaguesProgress track;
  track.stagesInLeague = {5, 10, 15};
  for (const LeagueCase& c : std::vector<LeagueCase>{{0, 1, 0},
                                                     {4, 5, 0},
                                                     {5, 1, 1},
                                                     {14, 10, 1},
                                                     {15, 1, 2},
                                                     {29, 15, 2},
                                                     {30, 1, 3},
                                                     {40, 11, 3},
                                                     {30 + 15 * 1000, 1, 1003},
                                                     {-3, 1, 0}}) {
    int league = -1;
    EXPECT_EQ(track.GetLevelInLeague(c.level, &league), c.position) << "level " << c.level;
    EXPECT_EQ(league, c.league) << "level " << c.level;
  }
}

TEST(LeagueOfALevel, AZeroSizeCannotHangTheCount) {
  UILeaguesProgress track;
  track.stagesInLeague = {0, 2};
  int league = -1;
  EXPECT_EQ(track.GetLevelInLeague(3, &league), 1);
  EXPECT_EQ(league, 2);
}

// [SECTION] The content file
class ProgressContentTest : public ::testing::Test {
 protected:
  ProgressContentTest() : dir_("game_rewards_progress_content") {
    fs::create_directories(dir_.path() / "Resources" / "Game");
    engine::Resources::SetContentDir(dir_.path());
  }
  void Write(const std::string& text) {
    std::ofstream(dir_.path() / "Resources" / "Game" / "Leagues.json") << text;
  }
  testsupport::LogCapture logs;

 private:
  shoptest::TempDir dir_;
};

TEST_F(ProgressContentTest, AGoodFileSetsTheRanksTheSizesAndTheLeagues) {
  Write(R"({"rankBaseXP": 100, "rankStepXP": 50, "rankMaxXP": 300,
            "stagesInLeague": [2, 3],
            "leagues": [{"name": "A", "color": "#FF0000"}, {"name": "B", "color": [0, 1, 0],
                         "accent": "#000000"}]})");
  ProgressContent c;
  EXPECT_TRUE(tiptoe::LoadProgressContent("Game/Leagues", c)) << logs.All();
  EXPECT_EQ(c.XPToLeave(0), 100);
  EXPECT_EQ(c.XPToLeave(3), 250);
  EXPECT_EQ(c.XPToLeave(9), 300);
  EXPECT_EQ(c.stagesInLeague, (std::vector<int>{2, 3}));
  ASSERT_EQ(c.leagues.size(), 2u);
  EXPECT_EQ(c.leagues[1].name, "B");
}

struct BadContentCase {
  std::string text;
  std::string problem;  // a part of the log line
};

TEST_F(ProgressContentTest, ABadFieldIsLoggedWithTheFileAndTheFieldAndKeepsTheDefaults) {
  for (const BadContentCase& c : std::vector<BadContentCase>{
           {R"({"stagesInLeague": [5, 0], "leagues": [{"name": "A", "color": "#FFFFFF"}]})",
            "REWARDS: Game/Leagues.json: stagesInLeague[1]: a league has 1 to 20 levels, got 0"},
           {R"({"stagesInLeague": [5, 21], "leagues": [{"name": "A", "color": "#FFFFFF"}]})",
            "REWARDS: Game/Leagues.json: stagesInLeague[1]:"},
           {R"({"stagesInLeague": [], "leagues": [{"name": "A", "color": "#FFFFFF"}]})",
            "REWARDS: Game/Leagues.json: stagesInLeague:"},
           {R"({"stagesInLeague": [5], "leagues": [{"name": "A"}]})",
            "REWARDS: Game/Leagues.json: leagues[0]"},
           {R"({"stagesInLeague": [5], "leagues": []})", "REWARDS: Game/Leagues.json: leagues:"},
           {R"({"stagesInLeague": [5], "leagues": [{"name": "A", "color": "#FFFFFF"}],
                "rankBaseXP": -1})",
            "REWARDS: Game/Leagues.json: rankBaseXP:"},
           {R"({"stagesInLeague": [5], "leagues": [{"name": "A", "color": "#FFFFFF"}],
                "rankBaseXP": 600, "rankMaxXP": 100})",
            "REWARDS: Game/Leagues.json: rankMaxXP:"},
           {R"({"stagesInLeague": [5], "leagues": [{"name": "A", "color": "#FFFFFF"}],
                "bonus": 1})",
            "REWARDS: Game/Leagues.json: bonus:"},
           {"{ not json", "REWARDS: Game/Leagues.json"},
       }) {
    logs.lines.clear();
    Write(c.text);
    ProgressContent out;
    EXPECT_FALSE(tiptoe::LoadProgressContent("Game/Leagues", out)) << c.text;
    EXPECT_TRUE(logs.Contains(c.problem)) << c.text << "\n" << logs.All();
    // Whatever was refused, the track has leagues to show and sizes that end.
    EXPECT_GE(out.leagues.size(), 1u) << c.text;
    ASSERT_FALSE(out.stagesInLeague.empty()) << c.text;
    for (int size : out.stagesInLeague) EXPECT_GE(size, 1) << c.text;
    EXPECT_GE(out.XPToLeave(0), 1) << c.text;
  }
}

TEST_F(ProgressContentTest, TheShippedFileHasAtLeastFiveLeaguesAndLoadsCleanly) {
  engine::Resources::SetContentDir(fs::path(TIPTOE_TEST_CONTENT_DIR) / ".." / ".." / "content");
  ProgressContent c;
  EXPECT_TRUE(tiptoe::LoadProgressContent(ProgressContent::kResource, c)) << logs.All();
  EXPECT_GE(c.leagues.size(), 5u);
  EXPECT_GE(c.stagesInLeague.size(), 5u);
  EXPECT_EQ(c.XPToLeave(0), 500);
  EXPECT_EQ(c.XPToLeave(15), 5000);
}

// [SECTION] Through the game scene
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() : dir_("game_rewards_progress_test") {
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(dir_.path());
    engine::Prefs::Install(store_.get());
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(shoptest::CatalogueDir());
  }
  ~ProgressTest() override {
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
    store_.reset();
  }

  void StartGame(int stage = 7) {
    tiptoe::Hooks() = {};
    tiptoe::GameplayHooksRef() = {};
    tiptoe::AfterLevelSteps().clear();
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(shoptest::CatalogueDir(), *content)) << logs.All();
    content->settings.enableBot = false;
    auto shop = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(shoptest::CatalogueDir(), *shop)) << logs.All();
    engine::Prefs::SetInt("Stage", stage);
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(shop);
    tiptoe::InstallRewards();
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    Frames(1);
    ASSERT_NE(Bar(), nullptr);
    ASSERT_NE(Row(), nullptr);
    ASSERT_NE(Track(), nullptr);
  }

  void Frames(int n) { runtime_->AdvanceFrames(n, kFrame); }
  void Seconds(double s) { runtime_->AdvanceSeconds(s, kFrame); }

  static engine::GameObject& StartContent() {
    return UIManager::GetModule<tiptoe::UIStart>()->canvas->gameObject();
  }
  static UIXP* Bar() {
    auto* start = UIManager::GetModule<tiptoe::UIStart>();
    return start ? start->canvas->gameObject().GetComponentInChildren<UIXP>(true) : nullptr;
  }
  static UIProgress* Row() {
    auto* start = UIManager::GetModule<tiptoe::UIStart>();
    return start ? start->canvas->gameObject().GetComponentInChildren<UIProgress>(true) : nullptr;
  }
  static UILeaguesProgress* Track() { return UIManager::GetModule<UILeaguesProgress>(); }

  enum class End { Win, BotWin, Fail };
  void PlayLevel(End end) {
    User::instance->RunGame();
    Frames(1);
    if (end == End::BotWin) tiptoe::GameManager::instance->botWinned = true;
    if (end == End::Fail) {
      User::instance->Fail();
    } else {
      User::instance->Win();
    }
    Frames(1);
  }

  testsupport::LogCapture logs;

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
    tiptoe::GameplayHooksRef() = {};
  }
  shoptest::TempDir dir_;
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

TEST_F(ProgressTest, InstallRewardsPutsThePackRowAndTheRankBarOnTheStartScreen) {
  StartGame();
  EXPECT_TRUE(tiptoe::Hooks().preloadShop);
  EXPECT_TRUE(tiptoe::Hooks().showFinishScreen);
  const auto* stages = HC::Core::StageManager::instance.Get();
  ASSERT_NE(stages, nullptr);
  const int pack = stages->currentPackID();
  ASSERT_GE(pack, 0);
  // One point per stage of the pack, the stage being played current.
  EXPECT_EQ(Row()->maxPoints,
            static_cast<int>(stages->stagesPacks[static_cast<size_t>(pack)].stageData.size()));
  EXPECT_EQ(Row()->currentProgress, HC::Core::StageManager::currentStageNumberInPack);
  int shown = 0;
  for (const tiptoe::ProgressPoint& p : Row()->points)
    shown += p.progressPoint->transform().parent()->gameObject().activeSelf();
  EXPECT_EQ(shown, Row()->maxPoints);
  // A new player: rank 0, nothing of 500.
  EXPECT_EQ(Bar()->currentRank, 0);
  EXPECT_FLOAT_EQ(Bar()->value(), 0);
  EXPECT_FLOAT_EQ(Bar()->maximum(), 500);
  EXPECT_EQ(Bar()->rankXPText->text(), "0/500");
  EXPECT_FALSE(Track()->isShown());
}

struct ResultCase {
  const char* name;
  int end;  // ProgressTest::End
  int xp;
};

TEST_F(ProgressTest, ALevelsEndSavesItsXPAndTheRankItReaches) {
  for (const ResultCase& c : std::vector<ResultCase>{{"win", 0, 100}, {"bot win", 1, 30}, {"fail", 2, 0}}) {
    engine::Prefs::SetInt(SavedXP::kXPKey, 480);
    engine::Prefs::SetInt(SavedXP::kRankKey, 0);
    StartGame();
    PlayLevel(static_cast<End>(c.end));
    EXPECT_EQ(engine::Prefs::GetInt(SavedXP::kXPKey, -1), 480 + c.xp) << c.name;
    EXPECT_EQ(engine::Prefs::GetInt(SavedXP::kRankKey, -1), 480 + c.xp >= 500 ? 1 : 0) << c.name;
    // A second finish in the same level pays nothing more.
    if (c.end != 2) {
      User::instance->onGameFinished.Raise();
      EXPECT_EQ(engine::Prefs::GetInt(SavedXP::kXPKey, -1), 480 + c.xp) << c.name;
    }
  }
}

TEST_F(ProgressTest, ARevivedFailThatWinsPaysTheWin) {
  StartGame();
  User::instance->RunGame();
  Frames(1);
  User::instance->Fail();
  Frames(1);
  EXPECT_EQ(engine::Prefs::GetInt(SavedXP::kXPKey, 0), 0);
  User::instance->Revive();
  Seconds(1.0);
  User::instance->ResumeGame();
  Frames(1);
  User::instance->Win();
  Frames(1);
  ASSERT_TRUE(User::instance->gameWinned());
  EXPECT_EQ(engine::Prefs::GetInt(SavedXP::kXPKey, -1), SavedXP::kWinXP);
}

TEST_F(ProgressTest, TheNextStartScreenFillsTheBarWithTheLastLevelsXP) {
  engine::Prefs::SetInt(SavedXP::kXPKey, 450);
  StartGame();
  EXPECT_FLOAT_EQ(Bar()->value(), 450);  // the first start shows the saved XP as it is
  EXPECT_FALSE(Bar()->filling());
  PlayLevel(End::Win);
  User::instance->Restart();
  Frames(3);
  ASSERT_NE(Bar(), nullptr);
  EXPECT_TRUE(Bar()->filling());
  EXPECT_EQ(Bar()->currentRank, 0);
  Seconds(3.0);
  EXPECT_FALSE(Bar()->filling());
  EXPECT_EQ(Bar()->currentRank, 1);
  EXPECT_NEAR(Bar()->value(), 50, 2.0);
  EXPECT_FLOAT_EQ(Bar()->maximum(), 800);
}

TEST_F(ProgressTest, AFillRanksUpOnceAndCarriesTheRestIntoTheNextRank) {
  StartGame();
  UIXP& bar = *Bar();
  std::vector<int> rankUps;
  std::vector<std::pair<int, float>> ends;
  bar.onRankUp.Add(engine::Callback<int>([&](int r) { rankUps.push_back(r); }));
  bar.onLevelUP.Add(engine::Callback<int, float>([&](int r, float v) { ends.emplace_back(r, v); }));
  bar.Initialize(300, 0);
  bar.SetXP(500, 0);
  Seconds(0.6);
  EXPECT_TRUE(bar.filling());
  EXPECT_TRUE(ends.empty());
  Seconds(1.0);
  EXPECT_FALSE(bar.filling());
  EXPECT_EQ(rankUps, std::vector<int>{1});
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].first, 1);
  EXPECT_NEAR(ends[0].second, 300, 10);
  EXPECT_EQ(bar.currentLevelText->text(), "1");
  EXPECT_EQ(bar.nextLevelText->text(), "2");
  EXPECT_FLOAT_EQ(bar.maximum(), 800);
}

TEST_F(ProgressTest, AFillAcrossTwoRanksRaisesEachRankOnceAndTheEndOnce) {
  StartGame();
  UIXP& bar = *Bar();
  std::vector<int> rankUps;
  int ends = 0;
  bar.onRankUp.Add(engine::Callback<int>([&](int r) { rankUps.push_back(r); }));
  bar.onLevelUP.Add(engine::Callback<int, float>([&](int, float) { ++ends; }));
  bar.Initialize(0, 0);
  bar.SetXP(1500, 0.5f);  // 500 + 800 and 200 into rank 2
  Seconds(0.4);
  EXPECT_FLOAT_EQ(bar.value(), 0);  // still waiting
  Seconds(2.0);
  EXPECT_EQ(rankUps, (std::vector<int>{1, 2}));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(bar.currentRank, 2);
  EXPECT_NEAR(bar.value(), 200, 40);
  EXPECT_FLOAT_EQ(bar.maximum(), 1100);
}

struct DamagedCase {
  const char* name;
  std::function<void()> write;
  int xp;
  int rank;
};

TEST_F(ProgressTest, DamagedSavedXPAndRankAreBroughtIntoRangeAndLogged) {
  for (const DamagedCase& c : std::vector<DamagedCase>{
           {"negative XP", [] { engine::Prefs::SetInt("XP", -70); }, 0, 0},
           {"XP as a float", [] { engine::Prefs::SetFloat("XP", 700.5f); }, 0, 0},
           {"XP as text", [] { engine::Prefs::SetString("XP", "lots"); }, 0, 0},
           {"absurd XP", [] { engine::Prefs::SetInt("XP", 2147483647); }, SavedXP::kMaxXP,
            ProgressContent().RankOf(SavedXP::kMaxXP)},
           {"rank too high",
            [] {
              engine::Prefs::SetInt("XP", 600);
              engine::Prefs::SetInt("Rank", 40);
            },
            600, 1},
           {"rank as text",
            [] {
              engine::Prefs::SetInt("XP", 1300);
              engine::Prefs::SetString("Rank", "x");
            },
            1300, 2},
       }) {
    logs.lines.clear();
    engine::Prefs::DeleteAll();
    c.write();
    const SavedXP saved = SavedXP::Load();
    EXPECT_EQ(saved.xp, c.xp) << c.name;
    EXPECT_EQ(saved.rank, c.rank) << c.name;
    EXPECT_TRUE(logs.Contains("REWARDS: the saved")) << c.name << "\n" << logs.All();
    saved.Save();
    EXPECT_EQ(engine::Prefs::GetInt("XP", -1), c.xp) << c.name;
    EXPECT_EQ(engine::Prefs::GetInt("Rank", -1), c.rank) << c.name;
  }
  // The game starts on them and the bar shows the brought-in values.
  engine::Prefs::SetInt("XP", -5);
  engine::Prefs::SetInt("Rank", 9);
  StartGame();
  EXPECT_EQ(Bar()->currentRank, 0);
  EXPECT_FLOAT_EQ(Bar()->value(), 0);
}

TEST_F(ProgressTest, AnXPTotalNearTheTopCannotOverflow) {
  SavedXP saved;
  saved.xp = SavedXP::kMaxXP - 10;
  saved.Add(100);
  EXPECT_EQ(saved.xp, SavedXP::kMaxXP);
  saved.Add(-500);  // nothing is taken away
  EXPECT_EQ(saved.xp, SavedXP::kMaxXP);
}

struct TrackCase {
  int stage;  // 1-based id; the levels won before it are stage - 1
  bool win;  // else the bot was first
  int leaguePosition;  // after the finish screen
  int league;
  int markersShown;  // key markers at full size once the step settles
};

TEST_F(ProgressTest, TheFinishScreensLeagueTrackStandsAtTheLevelsWonAndAWinCompletesIt) {
  // Default leagues 5, 8, 10, 12, 15; markers after a league's 5th, 10th and 14th levels.
  for (const TrackCase& c : std::vector<TrackCase>{{1, true, 2, 0, 0},
                                                   {5, true, 6, 0, 1},
                                                   {7, true, 3, 1, 0},
                                                   {7, false, 2, 1, 0},
                                                   {10, true, 6, 1, 1},
                                                   {50, true, 16, 4, 3}}) {
    StartGame(c.stage);
    PlayLevel(c.win ? End::Win : End::BotWin);
    Seconds(3.0);
    UILeaguesProgress& track = *Track();
    ASSERT_TRUE(track.isShown()) << "stage " << c.stage;
    Seconds(2.0);
    EXPECT_EQ(track.level, c.leaguePosition) << "stage " << c.stage;
    EXPECT_EQ(track.league, c.league) << "stage " << c.stage;
    EXPECT_EQ(track.levelText->text(), "LEVEL " + std::to_string(c.stage)) << "stage " << c.stage;
    int shown = 0;
    for (const auto& m : track.keysDone) shown += m->transform().localScale().x > 0.99f;
    EXPECT_EQ(shown, c.markersShown) << "stage " << c.stage;
    // The league's points are shown, no more.
    int containers = 0;
    for (const auto& p : track.levelsPointsFill)
      containers += p->transform().parent()->gameObject().activeSelf();
    EXPECT_EQ(containers, static_cast<int>(track.LevelNumbersInCurrentLeague.size()))
        << "stage " << c.stage;
    EXPECT_EQ(track.LevelNumbersInCurrentLeague.front(),
              c.stage - 1 - (c.leaguePosition - 1 - (c.win ? 1 : 0)))
        << "stage " << c.stage;
  }
}

TEST_F(ProgressTest, TheTrackShowsTheLeaguesPicturesInACycle) {
  StartGame();
  UILeaguesProgress& track = *Track();
  ASSERT_GE(track.stageSkins.size(), 3u);
  track.stagesInLeague = {5, 10, 15};
  track.stageSkins.resize(3);
  // Level 45 is the first of league 4 (5 + 10 + 15 + 15): picture 1, one loop behind.
  track.InitializeUI(45);
  EXPECT_EQ(track.league, 1);
  EXPECT_EQ(track.loops, 1);
  EXPECT_EQ(track.currentSkin->sprite(), track.stageSkins[1]);
  EXPECT_EQ(track.nextSkin->sprite(), track.stageSkins[2]);
  track.InitializeUI(30 + 15 * 2);  // league 5: the last picture, the next one is the first
  EXPECT_EQ(track.league, 2);
  EXPECT_EQ(track.nextSkin->sprite(), track.stageSkins[0]);
}

TEST_F(ProgressTest, TheTrackListsThePlayerAndThreeBotsNamed) {
  StartGame();
  PlayLevel(End::Win);
  Seconds(3.0);
  auto* players = Track()->canvas->gameObject().GetComponentInChildren<tiptoe::UIPlayersList>(true);
  ASSERT_NE(players, nullptr);
  ASSERT_EQ(players->listContainer->transform().childCount(), 4);
  // The player first, in the player's colour, then three different bots.
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i)
    names.push_back(players->listContainer->transform().GetChild(i)->Find("Name")->gameObject()
                        .GetComponent<eu::Text>()->text());
  EXPECT_EQ(names[0], tiptoe::UserData::instance->nickname);
  for (int i = 1; i < 4; ++i) {
    EXPECT_FALSE(names[static_cast<size_t>(i)].empty());
    EXPECT_NE(names[static_cast<size_t>(i)], names[0]);
  }
  EXPECT_FALSE(players->pictures.empty());
}

TEST_F(ProgressTest, TheYouLabelStandsOverTheLevelBeingPlayedAndIsNotDuplicated) {
  StartGame(8);  // league 1 (after 5 levels), its 3rd level
  PlayLevel(End::BotWin);
  Seconds(3.0);
  UILeaguesProgress& track = *Track();
  ASSERT_EQ(track.level, 3);
  Frames(2);
  eu::RectTransform* label = track.ShowLabelAt(0, track.level);
  ASSERT_NE(label, nullptr);
  Frames(2);
  const auto* point = track.levelsPointsFill[2]->transform().parent()->gameObject()
                          .GetComponent<eu::RectTransform>();
  EXPECT_NEAR(label->ScreenRect().center().x, point->ScreenRect().center().x, 1.0f);
  EXPECT_GT(label->ScreenRect().center().y, point->ScreenRect().center().y);
  // A second placement of the track takes its labels away first.
  track.InitializeUI(7);
  Frames(1);
  int labels = 0;
  const engine::Transform& row = *point->transform().parent();
  for (int i = 0; i < row.childCount(); ++i) {
    const engine::GameObject& child = row.GetChild(i)->gameObject();
    labels += child.activeSelf() && child.name().rfind("YouLabel", 0) == 0;
  }
  EXPECT_EQ(labels, 0);
  EXPECT_EQ(track.ShowLabelAt(5, 1), nullptr);  // no such label: logged, nothing placed
  EXPECT_TRUE(logs.Contains("REWARDS: no label 5"));
}

TEST_F(ProgressTest, AProgressRowAtPointTwoOfFiveShowsFortyThenSixtyPercent) {
  StartGame();
  UIProgress& row = *Row();
  // A slider of its own on the row, as a screen that shows a percentage would have.
  eu::Slider& slider = row.gameObject().AddComponent<eu::Slider>();
  eu::Text& text = row.gameObject().AddComponent<eu::Text>();
  row.progressSlider = &slider;
  row.progressText = &text;
  row.Initialize(2, 5);
  EXPECT_FLOAT_EQ(row.CurrentProgress(), 0.4f);
  EXPECT_EQ(text.text(), "40%");
  row.ProgressToNext(true);
  Seconds(1.0);
  EXPECT_NEAR(slider.value(), 0.6f, 1e-4);
  EXPECT_EQ(text.text(), "60%");
  EXPECT_EQ(row.currentProgress, 3);
}

TEST_F(ProgressTest, ARowAskedForMorePointsThanItHasShowsWhatItHasAndLogs) {
  StartGame();
  UIProgress& row = *Row();
  const int have = static_cast<int>(row.points.size());
  row.Initialize(have + 3, have + 5);
  EXPECT_EQ(row.maxPoints, have);
  EXPECT_EQ(row.currentProgress, have - 1);
  EXPECT_TRUE(logs.Contains("REWARDS: a progress row"));
  row.Initialize(0, 0);
  EXPECT_FLOAT_EQ(row.CurrentProgress(), 0);
}

}  // namespace
