// The program end to end: the built tiptoe plays levels headless from an empty data directory
// through its own screens, and what a player's saves and the analytics outbox show afterwards is
// what those levels earned. Runs are kept to a few levels: the suite runs under sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "app/program_support.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

constexpr auto kTimeout = std::chrono::seconds(600);

class Program : public ::testing::Test {
 protected:
  Program() : dir(MakeTempDir("tiptoe-program")) {}
  ~Program() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  RunResult Autoplay(const fs::path& data, int levels, const std::string& policy) {
    return RunProgram(data,
                      {"--headless", "--seed", "7", "--data-dir", data.string(), "--autoplay",
                       std::to_string(levels), "--policy", policy},
                      {}, {}, kTimeout);
  }

  fs::path dir;
};

// Each level starts where the last one left the saves: the stage advances only by a win not lost
// to the bot, and the coins grow by that level's reward.
// Whether the chest room opened after each finished level of the outbox, in order. Its keys
// cannot be refused, so even a declining run spends them and the chests pay.
std::vector<bool> ChestRoomAfterEachLevel(const std::vector<Record>& records) {
  std::vector<bool> rooms;
  for (const Record& r : records) {
    std::string gift = r.params.value("gift_type", "");
    std::transform(gift.begin(), gift.end(), gift.begin(), ::tolower);
    if (r.event == "level_finish")
      rooms.push_back(false);
    else if (r.event == "gift_opened" && gift == "chestroom" && !rooms.empty())
      rooms.back() = true;
  }
  return rooms;
}

// `records`: the outbox; the levels are its last finished ones.
void ExpectLevelsFollowOn(const std::vector<Level>& levels, int stage, int coins,
                          const std::vector<Record>& records) {
  const std::vector<bool> rooms = ChestRoomAfterEachLevel(records);
  ASSERT_GE(rooms.size(), levels.size());
  const size_t first = rooms.size() - levels.size();
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i + 1));
    EXPECT_EQ(levels[i].stage, stage);
    coins += RewardOf(levels[i].result);
    if (rooms[first + i]) {
      // Three keys, the best prize at most once: at least two chests pay coins, nine at most.
      EXPECT_GE(levels[i].coins, coins + 2 * 50);
      EXPECT_LE(levels[i].coins, coins + 9 * 250 + 1000);
      coins = levels[i].coins;
    }
    EXPECT_EQ(levels[i].coins, coins);
    EXPECT_GT(levels[i].frames, 0);
    stage = NextStage(levels[i]);
  }
}

std::string FinishResultOf(const Level& level) {
  return level.result == "win" ? "win" : "fail";  // a race lost to the bot reports "fail"
}

std::string PlacementOf(const Level& level) {
  return level.result == "fail" ? "failed" : "finish";
}

// One level_start and one level_finish per level, in order and with that level's values, and
// after each continue the interstitial's events: none while the ad cools down (never after a
// run's first level), "not_available", or available, started and (unless the run ended while it
// played) watched. The autopilot never clicks an ad. `runStarts` are the indices of the levels
// that began a run.
void ExpectOutboxOf(const std::vector<Record>& records, const std::vector<Level>& levels,
                    const std::set<size_t>& runStarts = {0}) {
  std::vector<const Record*> events;
  for (const Record& r : records) {
    if (r.service != "events") continue;
    EXPECT_NE(r.params.value("result", ""), "clicked") << r.event << " " << r.params.dump();
    events.push_back(&r);
  }
  size_t at = 0;
  // The next level event, which must be `name`; its index goes to `index`.
  auto next = [&](std::string_view name, size_t* index = nullptr) -> const Record* {
    while (at < events.size() && events[at]->event != "level_start" &&
           events[at]->event != "level_finish")
      ++at;
    if (at >= events.size()) return nullptr;
    const Record* r = events[at];
    EXPECT_EQ(r->event, name) << r->params.dump();
    if (index) *index = at;
    ++at;
    return r;
  };
  static const std::vector<std::string> kLevelKeys = {"level_number", "level_name", "level_count",
                                                      "level_diff",   "level_loop", "level_random",
                                                      "level_type",   "game_mode"};
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i + 1));
    const Record* start = next("level_start");
    size_t finishAt = 0;
    const Record* finish = next("level_finish", &finishAt);
    if (!start || !finish) {
      ADD_FAILURE() << "the outbox lacks this level's events";
      return;
    }
    const json& s = start->params;
    const json& f = finish->params;
    std::vector<std::string> startKeys, finishKeys;
    for (const auto& [key, value] : s.items()) startKeys.push_back(key);
    for (const auto& [key, value] : f.items()) finishKeys.push_back(key);
    EXPECT_EQ(startKeys, kLevelKeys);
    std::vector<std::string> expectedFinishKeys = kLevelKeys;
    for (const char* k : {"result", "time", "progress", "continue"})
      expectedFinishKeys.push_back(k);
    EXPECT_EQ(finishKeys, expectedFinishKeys);
    for (const std::string& key : kLevelKeys) EXPECT_EQ(s[key], f[key]) << key;
    // The first stages are numbered as they come; their event number is their stage id.
    if (levels[i].stage <= 10) {
      EXPECT_EQ(s.value("level_number", 0), levels[i].stage);
    }
    EXPECT_EQ(s.value("level_name", ""), "stage_" + std::to_string(s.value("level_number", 0)));
    EXPECT_EQ(s.value("level_count", 0), static_cast<int>(i) + 1);
    EXPECT_EQ(s.value("level_diff", ""), "default");
    EXPECT_EQ(s.value("game_mode", ""), "classic");
    EXPECT_EQ(f.value("result", ""), FinishResultOf(levels[i]));
    if (levels[i].result != "fail") {
      EXPECT_EQ(f.value("progress", -1), 100);
    } else {
      // A death on the way: how far the hand came, neither the start nor the finish.
      EXPECT_GT(f.value("progress", -1), 0);
      EXPECT_LT(f.value("progress", -1), 100);
    }
    EXPECT_EQ(f.value("continue", -1), 0);
    EXPECT_NEAR(f.value("time", -1), static_cast<double>(levels[i].frames) / 60.0, 1.01);

    // The continue's interstitial, up to the next level's start.
    std::vector<std::pair<std::string, std::string>> ads;
    for (size_t k = finishAt + 1; k < events.size() && events[k]->event != "level_start"; ++k) {
      const json& p = events[k]->params;
      if (p.value("ad_type", "") != "interstitial") continue;
      EXPECT_EQ(p.value("placement", ""), PlacementOf(levels[i])) << events[k]->event;
      ads.emplace_back(events[k]->event, p.value("result", ""));
    }
    using Ad = std::vector<std::pair<std::string, std::string>>;
    const Ad shown = {{"video_ads_available", "success"},
                      {"video_ads_started", "start"},
                      {"video_ads_watch", "watched"}};
    const Ad endedWhileShown(shown.begin(), shown.begin() + 2);
    const Ad missing = {{"video_ads_available", "not_available"}};
    const bool firstOfRun = runStarts.count(i) > 0;
    const bool lastOfRun = i + 1 == levels.size() || runStarts.count(i + 1) > 0;
    EXPECT_TRUE(ads == shown || ads == missing || (!firstOfRun && ads.empty()) ||
                (lastOfRun && ads == endedWhileShown))
        << "interstitial events after continue: " << ads.size();
  }
  EXPECT_EQ(next("level_start"), nullptr) << "more levels in the outbox than were played";
}

TEST_F(Program, EachPolicyFromAnEmptyDataDirectorySavesWhatItsLevelsEarned) {
  for (const std::string policy : {"perfect", "run", "idle"}) {
    SCOPED_TRACE(policy);
    const fs::path data = dir / policy;
    fs::create_directories(data);
    const RunResult run = Autoplay(data, 3, policy);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Level> levels = ParseLevels(run.out);
    ASSERT_EQ(levels.size(), 3u) << run.out;
    ExpectLevelsFollowOn(levels, 1, 0, ReadOutbox(data));
    // Cut and fire traps harm only a running hand: lifting for them, or never touching, survives.
    if (policy != "run") {
      for (const Level& l : levels) EXPECT_NE(l.result, "fail");
    }

    EXPECT_EQ(SavedInt(data, "Stage", -1), NextStage(levels.back()));
    EXPECT_EQ(SavedInt(data, "moneys", -1), levels.back().coins);
    EXPECT_EQ(SavedInt(data, "LastLevelStarted", -1), 3);
    EXPECT_EQ(SavedInt(data, "cons", -1), 1) << "the autopilot accepts the consent dialog";
    ExpectOutboxOf(ReadOutbox(data), levels);
  }
}

TEST_F(Program, ASecondRunReadsTheSavesBackAndCarriesOn) {
  const RunResult first = Autoplay(dir, 2, "perfect");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::vector<Level> before = ParseLevels(first.out);
  ASSERT_EQ(before.size(), 2u);
  const RunResult second = Autoplay(dir, 2, "perfect");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const std::vector<Level> after = ParseLevels(second.out);
  ASSERT_EQ(after.size(), 2u);
  ExpectLevelsFollowOn(after, NextStage(before.back()), before.back().coins, ReadOutbox(dir));
  std::vector<Level> all = before;
  all.insert(all.end(), after.begin(), after.end());
  // The outbox is appended to: both runs' levels, counted on from the first run's.
  ExpectOutboxOf(ReadOutbox(dir), all, {0, before.size()});
  EXPECT_EQ(SavedInt(dir, "LastLevelStarted", -1), 4);
}

TEST_F(Program, ARunKilledInTheMiddleOfALevelContinuesFromTheLastSave) {
  std::vector<Level> played;
  {
    Child child({"--headless", "--seed", "7", "--data-dir", dir.string(), "--autoplay", "40"},
                dir / "stdout.txt", dir / "stderr.txt");
    // Two levels played, then the third one running: its start is in the outbox.
    const auto end = std::chrono::steady_clock::now() + kTimeout;
    auto levelEvents = [&] {
      int starts = 0, finishes = 0;
      for (const Record& r : ReadOutbox(dir)) {
        starts += r.event == "level_start";
        finishes += r.event == "level_finish";
      }
      return std::pair(starts, finishes);
    };
    while (child.Running() && std::chrono::steady_clock::now() < end) {
      if (ParseLevels(ReadFile(dir / "stdout.txt")).size() >= 2) {
        const auto [starts, finishes] = levelEvents();
        if (starts > finishes) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // At once: an optimised build walks a whole level in well under a tenth of a second.
    ASSERT_TRUE(child.Running()) << ReadFile(dir / "stderr.txt");
    child.Kill();
    played = ParseLevels(ReadFile(dir / "stdout.txt"));
    ASSERT_GE(played.size(), 2u);
    const auto [starts, finishes] = levelEvents();
    EXPECT_EQ(starts, finishes + 1) << "the kill came between levels";
  }
  const int savedStage = SavedInt(dir, "Stage", -1);
  const int savedCoins = SavedInt(dir, "moneys", -1);
  const int savedStarted = SavedInt(dir, "LastLevelStarted", -1);
  // Nothing a finished level earned is lost; the level that was running earned nothing yet.
  EXPECT_EQ(savedStage, NextStage(played.back()));
  EXPECT_EQ(savedCoins, played.back().coins);
  EXPECT_EQ(savedStarted, static_cast<int>(played.size()));
  EXPECT_TRUE(fs::exists(dir / "prefs.sqlite"));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos)
        << "the killed run left a damaged prefs file";

  const RunResult again = Autoplay(dir, 1, "perfect");
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const std::vector<Level> next = ParseLevels(again.out);
  ASSERT_EQ(next.size(), 1u);
  ExpectLevelsFollowOn(next, savedStage, savedCoins, ReadOutbox(dir));
  // The killed level's start was reported, so this one is counted after it.
  int lastCount = 0;
  for (const Record& r : ReadOutbox(dir))
    if (r.event == "level_start") lastCount = r.params.value("level_count", 0);
  EXPECT_EQ(lastCount, savedStarted + 1);
}

// SDL turns SIGINT and SIGTERM into a window's quit event, which a headless run never reads: the
// program takes them itself, so a run stopped from the terminal still saves. A closed terminal
// (SIGHUP) stops it the same way.
TEST_F(Program, StopSignalsEndAHeadlessRunWhichSavesOnTheWayOut) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path data = dir / std::to_string(signal);
    fs::create_directories(data);
    Child child({"--headless", "--seed", "7", "--data-dir", data.string(), "--autoplay", "40"},
                data / "stdout.txt", data / "stderr.txt");
    const auto end = std::chrono::steady_clock::now() + kTimeout;
    while (child.Running() && std::chrono::steady_clock::now() < end &&
           ParseLevels(ReadFile(data / "stdout.txt")).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(child.Running());
    ::kill(child.pid(), signal);
    const int status = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, without saving";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_NE(ReadFile(data / "stderr.txt").find("stopped by signal"), std::string::npos);
    const std::vector<Level> played = ParseLevels(ReadFile(data / "stdout.txt"));
    ASSERT_FALSE(played.empty());
    // A level won but not yet left is saved as won, so the stage may be one further.
    const int stage = SavedInt(data, "Stage", -1);
    EXPECT_GE(stage, NextStage(played.back()));
    EXPECT_LE(stage, NextStage(played.back()) + 1);
    EXPECT_GE(SavedInt(data, "moneys", -1), played.back().coins);
    EXPECT_GE(SavedInt(data, "LastLevelStarted", -1), static_cast<int>(played.size()));
  }
}

TEST_F(Program, ACorruptPrefsFileIsSetAsideAndTheGameStarts) {
  const std::string garbage(8192, 'x');
  std::ofstream(dir / "prefs.sqlite", std::ios::binary) << garbage;
  const RunResult run = Autoplay(dir, 1, "perfect");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Level> levels = ParseLevels(run.out);
  ASSERT_EQ(levels.size(), 1u);
  ExpectLevelsFollowOn(levels, 1, 0, ReadOutbox(dir));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("prefs.sqlite.corrupt-", 0) != 0) continue;
    ++aside;
    EXPECT_EQ(ReadFile(entry.path()), garbage);
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(SavedInt(dir, "moneys", -1), levels.back().coins);
}

TEST_F(Program, BadArgumentsAndUnusableInputsAreRefusedWithAMessage) {
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  const fs::path broken = dir / "broken";
  fs::copy(TIPTOE_CONTENT_DIR, broken, fs::copy_options::recursive);
  std::ofstream(broken / "Resources" / "Game" / "Stages.json") << "{ not json";
  const fs::path file = dir / "a-file";
  std::ofstream(file) << "not a directory";
  const std::string data = (dir / "data").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--autoplay", "0"}, "--autoplay"},
      {{"--autoplay", "three"}, "--autoplay"},
      {{"--policy", "run"}, "--policy requires --autoplay"},
      {{"--autoplay", "1", "--policy", "fly"}, "fly"},
      {{"--headless", "--autoplay", "1", "--data-dir", data, "--content", empty.string()},
       "no content in"},
      {{"--headless", "--autoplay", "1", "--data-dir", data, "--content", broken.string()},
       "is not usable"},
      {{"--headless", "--autoplay", "1", "--data-dir", file.string()}, "data directory"},
      {{"--headless", "--autoplay", "1", "--data-dir", "/proc/tiptoe"}, "data directory"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult run = RunProgram(dir, c.args, {}, {}, kTimeout);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(ParseLevels(run.out).empty());
  }
}

}  // namespace
