// Upgrades and offline earnings in the built program, run as a player would start it: accepting,
// the autopilot buys upgrades from the start screen and the levels reach the save and the
// analytics; started again after hours away, the program pays the offline coins, three times as
// many for the video when accepting, the plain amount when declining.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/program_support.h"
#include "engine/prefs/prefs.h"

namespace {

namespace fs = programtest::fs;
using programtest::ParseLevels;
using programtest::ReadOutbox;
using programtest::Record;
using programtest::RunProgram;
using programtest::RunResult;

constexpr std::chrono::seconds kTimeout(600);

class UpgradesProgram : public ::testing::Test {
 protected:
  UpgradesProgram() : dir(programtest::MakeTempDir("tiptoe-upgrades")) {}
  ~UpgradesProgram() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }
  RunResult Run(int levels, const std::string& offers) {
    return RunProgram(dir,
                      {"--headless", "--seed", "7", "--data-dir", dir.string(), "--autoplay",
                       std::to_string(levels), "--offers", offers},
                      {}, {}, kTimeout);
  }
  // Away `hours` with `offlineLevel` levels of "Offline" (a coin a minute each).
  void Leave(double hours, int offlineLevel) {
    engine::PrefsStore store;
    ASSERT_TRUE(store.Open(dir));
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    store.SetString("previous_time", std::to_string(static_cast<long long>(now - hours * 3600)));
    store.SetInt("Offline grade", offlineLevel);
    ASSERT_TRUE(store.Flush());
  }
  int Saved(const std::string& key) const { return programtest::SavedInt(dir, key, -1); }
  std::vector<std::string> LogLines(const std::string& needle) const {
    std::vector<std::string> found;
    std::istringstream in(programtest::ReadFile(dir / "tiptoe.log"));
    for (std::string l; std::getline(in, l);)
      if (l.find(needle) != std::string::npos) found.push_back(l);
    return found;
  }

  fs::path dir;
};

TEST_F(UpgradesProgram, AcceptingBuysUpgradesThatAreSavedAndAnOldLeavingTimePaysOfflineCoins) {
  // Accepting: upgrades bought on the start screen after each win.
  const RunResult first = Run(3, "accept");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(ParseLevels(first.out).size(), 3u) << first.out;
  std::map<std::string, int> reported;  // the highest level reported of each upgrade
  int byCoins = 0;
  for (const Record& r : ReadOutbox(dir)) {
    if (r.event != "upgrade_unlock") continue;
    const std::string name = r.params.value("upgrade_name", "");
    const int level = r.params.value("upgrade_level", 0);
    EXPECT_EQ(level, reported[name] + 1) << name << ": one level at a time";
    reported[name] = level;
    const std::string how = r.params.value("unlock_type", "");
    EXPECT_TRUE(how == "coins" || how == "video") << how;
    byCoins += how == "coins";
  }
  ASSERT_FALSE(reported.empty()) << "no upgrade was bought";
  EXPECT_GE(byCoins, 1) << "the cheapest affordable upgrade is bought with coins";
  EXPECT_EQ(Saved("Income grade"), reported["income"]);
  EXPECT_EQ(Saved("Head start grade"), reported["head_start"]);
  EXPECT_EQ(Saved("Offline grade"), reported["offline"]);

  // Back after two hours with three levels of "Offline": 360 coins, 1,080 for the video.
  struct Case {
    std::string offers;
    int paid;
  } cases[] = {{"accept", 3 * 360}, {"decline", 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offers);
    Leave(2.0, 3);
    const int before = Saved("moneys");
    const RunResult again = Run(1, c.offers);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::vector<std::string> paid = LogLines("REWARDS: offline earnings pay ");
    ASSERT_FALSE(paid.empty()) << "no offline earnings were paid";
    const std::string expected = "REWARDS: offline earnings pay " + std::to_string(c.paid) +
                                 " coins" + (c.offers == "accept" ? " for a video" : "");
    EXPECT_EQ(paid.back(), expected);
    const std::vector<programtest::Level> levels = ParseLevels(again.out);
    ASSERT_EQ(levels.size(), 1u);
    // The offline coins came before the level, whose reward and screens only add.
    EXPECT_GE(levels[0].coins, before + c.paid);
    int offlineVideos = 0;
    for (const Record& r : ReadOutbox(dir))
      if (r.event == "video_ads_watch" && r.params.value("placement", "") == "offline")
        ++offlineVideos;
    EXPECT_EQ(offlineVideos, 1) << "the accepting run watched one, the declining none";
    // Quitting wrote the leaving time anew: no second offer without time away.
    engine::PrefsStore store;
    ASSERT_TRUE(store.Open(dir));
    const std::string left = store.GetString("previous_time");
    ASSERT_FALSE(left.empty());
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(std::abs(now - std::stod(left)), 600.0) << left;
  }
}

}  // namespace
