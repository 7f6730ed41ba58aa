// Stage ids, numbers, packs, the loop queue and building the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core_test_support.h"

using HC::Core::StageManager;
using HC::Core::User;
using tiptoe::OutType;
using tiptoe::StageData;
using tiptoe::StagesPackData;

namespace {

using coretest::kFrame;
using coretest::Pack;

// [SECTION] The id arithmetic, step by step as the rules are written, to check the closed forms.
int WalkedExcludedCount(const std::vector<StageData>& flat, int s) {
  // The first n ids need no skipping. After them, t is the loop position to land on, and every
  // excluded entry passed on the way pushes it one further. With ten entries, the first one
  // excluded and s = 11: t starts at 1, k = 1 meets the excluded entry so t becomes 2, and k = 2
  // lands with one skipped.
  const int n = static_cast<int>(flat.size());
  if (n == 0 || s <= n) return 0;
  int t = s - n, skipped = 0;
  for (int k = 1;; ++k) {
    // The target moves before it is compared, so the walk can't land on an excluded entry. If
    // every entry were excluded, t would grow as fast as k and the loop would never end; callers
    // must rule that out.
    if (flat[static_cast<size_t>((k - 1) % n)].exludeFromLoop) {
      ++t;
      ++skipped;
    }
    if (k == t) return skipped;
  }
}

int WalkedStageNumber(const std::vector<StageData>& flat, int s) {
  const int n = static_cast<int>(flat.size());
  if (n == 0) return 0;
  // Ids count played stages, while positions also count the skipped ones; adding the skipped count
  // turns an id into its position in the endlessly repeated list.
  const int last = s + WalkedExcludedCount(flat, s);
  if (last < 1) return 0;
  int count = 0;
  for (int pos = 1; pos <= last; ++pos) {
    const StageData& e = flat[static_cast<size_t>((pos - 1) % n)];
    // A loop-excluded entry is still played in the first pass, so it counts there and drops out
    // only from the second pass on.
    const bool loopPass = (pos - 1) / n > 0;
    if (!e.exludeFromCount && !(loopPass && e.exludeFromLoop)) ++count;
  }
  return count;
}

// The id arithmetic needs nothing but the packs, so these tests work on a bare manager without a
// runtime or a scene.
StageManager Manager(std::vector<StagesPackData> packs) {
  StageManager sm;
  sm.stagesPacks = std::move(packs);
  return sm;
}

}  // namespace

TEST(StageIds, LoopExcludedStagesAreSkippedAfterTheFirstPassAndCountExcludedOnesInTheNumber) {
  std::vector<StagesPackData> packs = {Pack("P", 10, 1)};
  packs[0].stageData[0].exludeFromLoop = true;
  packs[0].stageData[2].exludeFromCount = true;
  const StageManager sm = Manager(packs);
  // Id 12 lies at position 13 of the repeated list. The first pass gives 9, position 11 is
  // skipped, position 12 makes 10, and position 13 is F[2], which isn't counted; so id 12 shows
  // the same number as id 11.
  struct Case {
    int id, excluded, number;
  } cases[] = {
      {1, 0, 1},   {2, 0, 2},   {3, 0, 2},  {4, 0, 3},  {10, 0, 9},   // first pass: F[2] not counted
      {11, 1, 10}, {12, 1, 10}, {13, 1, 11}, {19, 1, 17},  // loop: F[0] skipped, F[2] still not counted
      {20, 2, 18}, {21, 2, 18}, {0, 0, 0},  {-5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sm.GetExludedStagesCount(c.id), c.excluded) << "id " << c.id;
    EXPECT_EQ(sm.CalculateStageNumber(c.id), c.number) << "id " << c.id;
  }
}

TEST(StageIds, TheClosedFormsAgreeWithTheStepByStepWalkOnRandomPackLayouts) {
  // The seed is fixed and mt19937 is fully specified by the standard, so a failing layout comes
  // back on every run.
  std::mt19937 rng(1234);
  for (int layout = 0; layout < 200; ++layout) {
    std::vector<StagesPackData> packs;
    const int packCount = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < packCount; ++p) {
      // Lengths run from 0 to 5, so empty packs between filled ones are covered too.
      packs.push_back(Pack("P" + std::to_string(p), static_cast<int>(rng() % 6), 1));
      for (StageData& e : packs.back().stageData) {
        e.exludeFromLoop = rng() % 3 == 0;
        e.exludeFromCount = rng() % 4 == 0;
      }
    }
    const StageManager sm = Manager(packs);
    const std::vector<StageData> flat = sm.GetAllStagesData();
    // Without a loopable stage the reference walk would never end; that case has its own test
    // below.
    if (sm.GetAllStagesData(true).empty()) continue;  // refused by the content loader
    // A layout has at most 15 stages, so this range covers ids below 1, the whole first pass and
    // at least seven passes of the loop.
    for (int id = -3; id <= 120; ++id) {
      ASSERT_EQ(sm.GetExludedStagesCount(id), WalkedExcludedCount(flat, id))
          << "layout " << layout << " id " << id;
      ASSERT_EQ(sm.CalculateStageNumber(id), WalkedStageNumber(flat, id))
          << "layout " << layout << " id " << id;
    }
  }
}

TEST(StageIds, ALayoutWithNoLoopableStageAndNoStagesAnswersWithoutLooping) {
  std::vector<StagesPackData> packs = {Pack("P", 2, 1)};
  for (StageData& e : packs[0].stageData) e.exludeFromLoop = true;
  // The answer must be 0 rather than an endless search for a stage that can be played in the loop.
  EXPECT_EQ(Manager(packs).GetExludedStagesCount(1000), 0);
  const StageManager none = Manager({});
  EXPECT_EQ(none.GetExludedStagesCount(5), 0);
  EXPECT_EQ(none.CalculateStageNumber(5), 0);
  EXPECT_EQ(none.CalculateStagePack(5), -1);
  EXPECT_EQ(none.allStagesCount(), 0);
}

TEST(StagePacks, APositionNamesThePackOfItsEntryInTheRepeatedFlatList) {
  const StageManager sm = Manager({Pack("A", 7, 1), Pack("Empty", 0, 0), Pack("B", 5, 8)});
  // The flat list has 12 entries: 0 to 6 belong to A, 7 to 11 to B, and the empty pack owns none
  // but still takes index 1. Positions wrap both ways: 19 becomes 7 and so B, -5 becomes 7 and so
  // B, -6 becomes 6 and so A.
  const std::map<int, int> expected = {{0, 0}, {6, 0}, {7, 2}, {11, 2}, {12, 0},
                                       {19, 2}, {-1, 2}, {-5, 2}, {-6, 0}};
  for (auto [position, pack] : expected)
    EXPECT_EQ(sm.CalculateStagePack(position), pack) << "position " << position;
  EXPECT_EQ(sm.allStagesCount(), 12);
  EXPECT_EQ(sm.GetAllStagesData().size(), 12u);
}

// [SECTION] Playing level after level through the game scene
namespace {

// A snapshot in plain values, because the stage manager it is read from goes away with its scene
// at the next restart.
struct Played {
  int id = 0;
  int eventsNumber = 0;
  int pack = -1;
  int indexInPack = -1;
  int number = 0;
  int loops = 0;
  std::vector<std::string> lines;  // log lines of building the stage
};

class ProgressionTest : public coretest::CoreTest {
 protected:
  // Plays `levels` levels from the saved progress on, winning each; returns what was built.
  std::vector<Played> Play(const std::shared_ptr<tiptoe::GameContent>& content, int levels) {
    std::vector<Played> out;
    StartGame(content);
    for (int i = 0; i < levels; ++i) {
      // The snapshot is taken before the level is won, because a win resets the index in the pack
      // to -1.
      out.push_back(Current());
      // Cleared after the snapshot, so that the next one holds just what the coming restart logs.
      // The first snapshot of a call also holds whatever was logged before it.
      logs.lines.clear();
      User::instance->RunGame();
      User::instance->Win();
      // The last restart builds one more level that is not in the result. Calling Play again
      // continues from the saved progress, and Current then describes the level already waiting.
      RestartGame();
    }
    return out;
  }

  Played Current() {
    const StageManager& sm = *StageManager::instance;
    Played p;
    p.id = sm.currentStageID();
    p.eventsNumber = sm.currentStageData().eventsNumber;
    p.pack = sm.currentPackID();
    p.indexInPack = StageManager::currentStageNumberInPack;
    p.number = sm.currentStageNumber();
    p.loops = sm.loopsCount();
    // The layouts built in code have no hand template; that line is not about the stage.
    for (const std::string& l : logs.lines)
      if (l.rfind("RESOURCES", 0) != 0 && l.find("no object template") == std::string::npos)
        p.lines.push_back(l);
    return p;
  }

  // Both ends are included, and the order of play is kept.
  static std::vector<int> Events(const std::vector<Played>& played, int fromId, int toId) {
    std::vector<int> out;
    for (const Played& p : played)
      if (p.id >= fromId && p.id <= toId) out.push_back(p.eventsNumber);
    return out;
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
  }

  // Comparing a sorted copy with a range shows that a pass holds each stage exactly once, whatever
  // order the shuffle chose.
  static std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

}  // namespace

TEST_F(ProgressionTest, TheFirstStartPlaysTheFirstStageOfTheFirstPackAndLogsWhatItBuilds) {
  StartGame(ContentOf({Pack("A", 3, 1), Pack("B", 2, 4)}));
  const Played p = Current();
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(p.pack, 0);
  EXPECT_EQ(p.indexInPack, 0);
  EXPECT_EQ(p.number, 1);
  // The first line is the position, counted from 0, so one less than the id here. The second is
  // the stage path without its Resources folder and its extension.
  EXPECT_EQ(p.lines, (std::vector<std::string>{"0", "Stages/Tiny"}));
  EXPECT_EQ(StageManager::instance->stageNumberInList(), 0);
  EXPECT_EQ(StageManager::instance->currentStage()->gameObject().name(), "Tiny");
}

TEST_F(ProgressionTest, OnePackOfTenInMixPlaysInOrderThenAFreshPermutationPerPass) {
  // Index i holds id i + 1, so played[10] is id 11, the first of the loop, and played[20] is id
  // 21, the first of the second loop pass.
  const std::vector<Played> played = Play(ContentOf({Pack("P", 10, 1)}), 21);
  EXPECT_EQ(Events(played, 1, 10), Range(1, 10));
  EXPECT_EQ(Sorted(Events(played, 11, 20)), Range(1, 10));
  // The line with the plus sign appears only on a level that has to extend the queue. Id 12 finds
  // its entry already there and logs just its position and path.
  EXPECT_EQ(played[10].lines, (std::vector<std::string>{"10", "10 + 10", "Stages/Tiny"}));
  EXPECT_EQ(played[11].lines, (std::vector<std::string>{"11", "Stages/Tiny"}));
  EXPECT_EQ(played[20].lines, (std::vector<std::string>{"20", "20 + 20", "Stages/Tiny"}));
  EXPECT_EQ(played[10].loops, 1);
  EXPECT_EQ(played[20].loops, 2);
  EXPECT_EQ(played[20].number, 21);
}

TEST_F(ProgressionTest, ALoopExcludedFirstStageLeavesNineStagesPerLoopPass) {
  auto content = ContentOf({Pack("P", 10, 1)});
  content->stagesPacks[0].stageData[0].exludeFromLoop = true;
  const std::vector<Played> played = Play(content, 21);
  EXPECT_EQ(Events(played, 1, 10), Range(1, 10));
  // Id 11 would fall on position 10, which is the excluded first stage again, so it moves on to
  // position 11.
  EXPECT_EQ(played[10].lines, (std::vector<std::string>{"11", "10 + 11", "Stages/Tiny"}));
  EXPECT_EQ(played[10].number, 11);
  // Nine ids fill positions 11 to 19, which together hold every stage but the first.
  EXPECT_EQ(Sorted(Events(played, 11, 19)), Range(2, 10));
  EXPECT_EQ(played[19].lines.front(), "21");  // id 20 skips position 20
  EXPECT_EQ(Sorted(Events(played, 20, 21)).size(), 2u);
  for (const Played& p : played)
    if (p.id > 10) {
      EXPECT_NE(p.eventsNumber, 1) << "id " << p.id;
    }
}

// The index inside the second pack comes from the position in the whole list, not from the
// distance to the start of the pack: id 8 is position 7, and 7 % 5 = 2, so the pack opens with its
// third stage.
TEST_F(ProgressionTest, TwoPacksOfSevenAndFivePlayTheSecondPackByPositionModuloItsLength) {
  const std::vector<Played> played = Play(ContentOf({Pack("A", 7, 1), Pack("B", 5, 8)}), 12);
  EXPECT_EQ(Events(played, 1, 7), Range(1, 7));
  std::vector<int> second;
  for (int id = 8; id <= 12; ++id) {
    EXPECT_EQ(played[static_cast<size_t>(id - 1)].pack, 1);
    second.push_back(played[static_cast<size_t>(id - 1)].indexInPack);
  }
  EXPECT_EQ(second, (std::vector<int>{2, 3, 4, 0, 1}));
}

TEST_F(ProgressionTest, RepeatPlaysTheFirstStageOfThePackThePositionFallsIn) {
  // Id 13 is position 12, the start of the second pass over the 12 stages, so the 14 levels cover
  // that whole pass and the start of the next.
  engine::Prefs::SetInt("Stage", 13);
  const std::vector<Played> played =
      Play(ContentOf({Pack("A", 7, 1), Pack("B", 5, 8)}, OutType::Repeat), 14);
  for (const Played& p : played) {
    const int position = p.id - 1;
    const bool inA = position % 12 < 7;
    EXPECT_EQ(p.pack, inA ? 0 : 1) << "id " << p.id;
    EXPECT_EQ(p.eventsNumber, inA ? 1 : 8) << "id " << p.id;
  }
  // Repeat has no shuffled order to remember, so nothing is stored even deep in the loop.
  EXPECT_EQ(StoredString("MixedStagesQueue"), "<absent>");
}

TEST_F(ProgressionTest, ShuffleExcludedStagesKeepTheirPlaceInEveryLoopPass) {
  auto content = ContentOf({Pack("P", 5, 1)});
  content->stagesPacks[0].stageData[2].exludeFromShuffle = true;
  const std::vector<Played> played = Play(content, 20);
  for (const Played& p : played) {
    // Nothing is excluded from the loop here, so a pass is exactly five ids long and the third
    // stage falls on ids 3, 8, 13 and 18. The other branch checks that it turns up nowhere else.
    if ((p.id - 1) % 5 == 2) {
      EXPECT_EQ(p.eventsNumber, 3) << "id " << p.id;
    } else {
      EXPECT_NE(p.eventsNumber, 3) << "id " << p.id;
    }
  }
}

// The two flags work together: the shuffle exclusion keeps the stage at the first place of each
// pass, and the loop exclusion makes the ids step over that place. If the shuffle could move it,
// another stage would be lost instead.
TEST_F(ProgressionTest, AStageExcludedFromLoopAndShuffleNeverPlaysInTheLoop) {
  auto content = ContentOf({Pack("P", 4, 1)});
  content->stagesPacks[0].stageData[0].exludeFromLoop = true;
  content->stagesPacks[0].stageData[0].exludeFromShuffle = true;
  const std::vector<Played> played = Play(content, 16);
  for (const Played& p : played)
    if (p.id > 4) {
      EXPECT_NE(p.eventsNumber, 1) << "id " << p.id;
    }
  // Each loop pass holds the other three, each once.
  EXPECT_EQ(Sorted(Events(played, 5, 7)), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Sorted(Events(played, 8, 10)), (std::vector<int>{2, 3, 4}));
}

TEST_F(ProgressionTest, TheLoopQueueIsSavedOnlyOnceTheLoopIsReachedAndIsReadBack) {
  auto content = ContentOf({Pack("P", 3, 1)});
  Play(content, 3);
  // The last restart in Play has already built id 4, yet the file holds no queue; it is written
  // only by a later save.
  EXPECT_EQ(StoredString("MixedStagesQueue"), "<absent>");
  Play(content, 1);  // id 4: the first loop pass
  const std::optional<std::vector<int>> queue =
      HC::Core::Utilities::ImportNumbersFromString(StoredString("MixedStagesQueue"));
  ASSERT_TRUE(queue.has_value());
  // Six entries are the first pass in its fixed order followed by one shuffled pass of three.
  ASSERT_EQ(queue->size(), 6u);
  EXPECT_EQ(std::vector<int>(queue->begin(), queue->begin() + 3), (std::vector<int>{0, 1, 2}));
  // The next level plays the saved entry and does not extend the queue again.
  const Played next = Current();
  EXPECT_EQ(next.id, 5);
  // Id 5 is position 4, which is the index into the queue; the entry is reduced modulo the pack
  // length to get the stage in the pack.
  EXPECT_EQ(next.indexInPack, (*queue)[4] % 3);
  EXPECT_EQ(next.lines, (std::vector<std::string>{"4", "Stages/Tiny"}));
}

TEST_F(ProgressionTest, ACorruptSavedQueueIsDroppedAndLoggedOnceThenRebuiltWhenNeeded) {
  engine::Prefs::SetString("MixedStagesQueue", "0,1,x");
  // Stage 3 is still in the first pass, so the broken queue is noticed one level before a queue is
  // needed. One bad field makes the whole list invalid.
  engine::Prefs::SetInt("Stage", 3);
  const std::vector<Played> played = Play(ContentOf({Pack("P", 3, 1)}), 2);
  EXPECT_EQ(played[0].lines.front(),
            "CORE: the saved \"MixedStagesQueue\" is not a list of integers; it is dropped and "
            "rebuilt when the loop needs it");
  EXPECT_EQ(played[1].id, 4);
  // The exact list also shows that the warning isn't logged a second time.
  EXPECT_EQ(played[1].lines, (std::vector<std::string>{"3", "3 + 3", "Stages/Tiny"}));
  EXPECT_EQ(HC::Core::Utilities::ImportNumbersFromString(StoredString("MixedStagesQueue"))->size(),
            6u);
}

TEST_F(ProgressionTest, ADamagedSavedStageIdIsBroughtIntoRange) {
  struct Case {
    int saved, played;
  } cases[] = {{0, 1}, {-40, 1}, {StageManager::kMaxStageId + 1, StageManager::kMaxStageId},
               {2000000000, StageManager::kMaxStageId}};
  for (const Case& c : cases) {
    engine::Prefs::SetInt("Stage", c.saved);
    // Each case starts without a queue that the case before may have left.
    engine::Prefs::DeleteKey("MixedStagesQueue");
    StartGame(ContentOf({Pack("P", 3, 1)}));
    EXPECT_EQ(StageManager::instance->currentStageID(), c.played) << c.saved;
    // The message contains the saved value, so it can be counted per case although the log isn't
    // cleared in between.
    EXPECT_EQ(logs.Count("CORE: the saved \"Stage\" " + std::to_string(c.saved) + " is out of range"),
              1);
  }
}

TEST_F(ProgressionTest, StartedAndPassedLevelsAreCountedAndStartedOnesSaved) {
  engine::Prefs::SetInt("LastLevelStarted", 40);
  StartGame(ContentOf({Pack("P", 3, 1)}));
  User::instance->RunGame();
  User::instance->Fail();
  RestartGame();
  User::instance->RunGame();
  User::instance->Win();
  // 40 from the store plus two runs: a failed level counts as started, but not as passed.
  EXPECT_EQ(StageManager::totalLevelsStarted, 42);
  EXPECT_EQ(StageManager::sessionLevelsStarted, 2);
  EXPECT_EQ(StageManager::sessionLevelsPassedCount, 1);
  EXPECT_EQ(StageManager::currentStageNumberInPack, -1);
  // The restart brings the values to the file, where the checks below read them.
  RestartGame();
  EXPECT_EQ(StoredInt("LastLevelStarted", 0), 42);
  // The fallback is 0, so -1 shows that the key really was written.
  EXPECT_EQ(StoredInt("LastLevelPassed", 0), -1);
  EXPECT_EQ(StoredInt("Stage", 0), 2);
}

TEST_F(ProgressionTest, TheStartedLevelCountStopsAtTheIntegerMaximumInsteadOfWrapping) {
  constexpr int kMax = std::numeric_limits<int>::max();
  for (const int saved : {kMax - 1, kMax}) {
    SCOPED_TRACE(saved);
    engine::Prefs::SetInt("LastLevelStarted", saved);
    StartGame(ContentOf({Pack("P", 3, 1)}));
    for (int level = 0; level < 3; ++level) {
      User::instance->RunGame();
      User::instance->Fail();
      RestartGame();
    }
    EXPECT_EQ(StageManager::totalLevelsStarted, kMax);
    EXPECT_EQ(StoredInt("LastLevelStarted", 0), kMax);
  }
}

TEST_F(ProgressionTest, SteppingBackGoesOneStageBackButNeverBelowTheFirst) {
  for (int id : {3, 1}) {
    engine::Prefs::SetInt("Stage", id);
    StartGame(ContentOf({Pack("P", 3, 1)}));
    StageManager::instance->SetPreviousStage();
    // From 3 it goes to 2; from 1 the step would give 0 and is held at 1.
    EXPECT_EQ(StageManager::instance->temporalCurrentStageID(), std::max(1, id - 1));
  }
}

TEST_F(ProgressionTest, StageNumbersShownOnTheFinishScreenSkipCountExcludedStages) {
  auto content = ContentOf({Pack("P", 5, 1)});
  content->stagesPacks[0].stageData[1].exludeFromCount = true;
  const std::vector<Played> played = Play(content, 5);
  std::vector<int> numbers;
  for (const Played& p : played) numbers.push_back(p.number);
  // Id 2 is the uncounted stage and shows the number of the one before it, so each later number is
  // one behind its id.
  EXPECT_EQ(numbers, (std::vector<int>{1, 1, 2, 3, 4}));
}

TEST_F(ProgressionTest, NoConfiguredStagesBuildsNothingAndTheSessionStillRuns) {
  StartGame(ContentOf({}));
  EXPECT_EQ(StageManager::instance->currentStage(), nullptr);
  EXPECT_EQ(StageManager::instance->stageNumberInList(), -1);
  EXPECT_EQ(logs.Count("CORE: no stages are configured; no stage is built"), 1);
  User::instance->RunGame();
  User::instance->Win();
  RestartGame();
  // Progress counts wins, not built stages, so the id still advances from 1 to 2.
  EXPECT_EQ(StageManager::instance->currentStageID(), 2);
}

// [SECTION] The stage itself
namespace {

// These tests use the layout loaded from its files because the content built in code has no hand
// template and so makes no hands.
class StageTest : public coretest::CoreTest {
 protected:
  std::shared_ptr<tiptoe::GameContent> Tiny(bool bot) {
    auto content = std::make_shared<tiptoe::GameContent>();
    EXPECT_TRUE(tiptoe::LoadContent(coretest::LayoutDir("Tiny"), *content)) << logs.All();
    content->settings.enableBot = bot;
    return content;
  }
};

// Rounding to thousandths removes the float noise of the transform chain, so positions can be
// compared exactly.
engine::Vec3 Round(engine::Vec3 v) { return glm::round(v * 1000.0f) / 1000.0f; }

}  // namespace

TEST_F(StageTest, TheMainStageGetsTheBotsCopyBesideItAndEachTrackItsOwnHandAndFinish) {
  std::vector<std::pair<bool, engine::Ref<engine::GameObject>>> hands;
  tiptoe::Hooks().initializeHand = [&](engine::GameObject& hand, bool player) {
    hands.emplace_back(player, &hand);
  };
  StartGame(Tiny(true));
  tiptoe::Stage* main = StageManager::instance->currentStage();
  ASSERT_NE(main, nullptr);
  engine::Transform* copyT = main->transform().Find("Tiny (Clone)");
  ASSERT_NE(copyT, nullptr);
  tiptoe::Stage* bot = copyT->gameObject().GetComponent<tiptoe::Stage>();
  ASSERT_NE(bot, nullptr);
  // The copy is a child of the main stage, so this is its offset from it: 15 to the side and 10
  // back.
  EXPECT_EQ(Round(copyT->localPosition()), engine::Vec3(15, 0, -10));

  ASSERT_EQ(hands.size(), 2u);
  ASSERT_FALSE(hands[0].first);  // the bot's copy is built first
  ASSERT_TRUE(hands[1].first);
  engine::GameObject& botHand = *hands[0].second;
  engine::GameObject& playerHand = *hands[1].second;
  EXPECT_EQ(Round(playerHand.transform().position()), engine::Vec3(0, 0, 2));
  EXPECT_EQ(playerHand.transform().parent(), &main->transform());
  // The bot's hand has the start at z = 2 moved by the copy's -10 and a further -1.5, which gives
  // -9.5.
  EXPECT_EQ(Round(botHand.transform().position()), engine::Vec3(15, 0, 2 - 10 - 1.5f));
  EXPECT_EQ(botHand.transform().parent(), copyT);

  ASSERT_TRUE(main->currentFinish);
  ASSERT_TRUE(bot->currentFinish);
  // The copy hangs under the main stage, so its finish is a descendant of the main stage as well.
  // Only the exact number of levels up tells the two finishes apart.
  EXPECT_EQ(main->currentFinish->transform().parent()->parent(), &main->transform());
  EXPECT_TRUE(bot->currentFinish->transform().IsChildOf(copyT));
  EXPECT_EQ(tiptoe::Stage::actualStage.Get(), main);
}

TEST_F(StageTest, WithoutTheBotThereIsNoCopyAndOneHand) {
  int hands = 0;
  // A bot hand adds 100, so a total of 1 means exactly one hand, and that it is the player's.
  tiptoe::Hooks().initializeHand = [&](engine::GameObject&, bool player) { hands += player ? 1 : 100; };
  StartGame(Tiny(false));
  tiptoe::Stage* main = StageManager::instance->currentStage();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->transform().Find("Tiny (Clone)"), nullptr);
  EXPECT_EQ(hands, 1);
}

TEST_F(StageTest, TheSkyShownIsTheStoredOneAndAnIndexWithoutASkyShowsTheFirst) {
  struct Case {
    int stored, shown;
  } cases[] = {{0, 0}, {2, 2}, {3, 0}, {-1, 0}};
  const auto content = Tiny(false);
  for (const Case& c : cases) {
    std::vector<int> shown;
    // Set again in every round because it captures that round's list. Comparing the whole list
    // also checks that the sky is set just once.
    tiptoe::Hooks().setSky = [&](int index, const std::string&) { shown.push_back(index); };
    engine::Prefs::SetInt("Sky ID", c.stored);
    StartGame(content);
    EXPECT_EQ(shown, std::vector<int>{c.shown}) << "stored " << c.stored;
  }
}

TEST_F(StageTest, StageLoadedIsRaisedWithTheBuiltStage) {
  std::vector<engine::Ref<tiptoe::Stage>> loaded;
  struct Listener : engine::ComponentT<Listener> {
    std::vector<engine::Ref<tiptoe::Stage>>* out = nullptr;
    void Awake() override {
      // The subscription is made as the scene is set up, before the stage is built. The output
      // pointer is filled in after the component is added, which is early enough because it is
      // read only when the event fires.
      StageManager::instance->onStageLoaded.Add(
          engine::Callback<tiptoe::Stage&>(this, [this](tiptoe::Stage& s) { out->push_back(&s); }));
    }
  };
  tiptoe::Hooks().addToGameScene = [&](engine::Scene&) {
    engine::GameObject::Create("Listener").AddComponent<Listener>().out = &loaded;
  };
  StartGame(Tiny(false));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].Get(), StageManager::instance->currentStage());
}

TEST_F(StageTest, InstantiatingFromAChosenListPlaysOnlyTheListedStages) {
  StartGame(Tiny(false));
  StageManager& sm = *StageManager::instance;
  // Of the listed indices only 1 exists in the pack, so the choice is certain even where a stage
  // would be drawn from several.
  sm.InstantiateStage(1, 1, sm.allStagesCount(), std::vector<int>{1, 9, -2});
  ASSERT_EQ(sm.currentStagesPaths().size(), 1u);  // indices outside the pack are left out
  EXPECT_EQ(sm.currentStageData().eventsNumber, 5);
  EXPECT_EQ(sm.currentPackID(), 1);
  // The index in the whole list is the three stages of the first pack plus index 1 in the second.
  EXPECT_EQ(sm.stageNumberInList(), 3 + 1);
}
