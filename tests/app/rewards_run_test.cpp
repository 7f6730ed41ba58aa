// One run of the built program from an empty data directory, taking every offer: within the
// first stages a player meets the chest room (three keys collected), the gift box (after the
// bonus stage 5) and the lottery (after stage 8), and what they gave is in the outbox and saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>

#include "app/program_support.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

TEST(RewardsRun, AnAcceptingPlayerMeetsTheChestRoomTheGiftBoxAndTheLotteryOnTheFirstStages) {
  const fs::path dir = MakeTempDir("tiptoe-rewards");
  const RunResult run = RunProgram(dir, {"--headless", "--seed", "7", "--data-dir", dir.string(),
                                         "--autoplay", "10", "--offers", "accept"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Level> levels = ParseLevels(run.out);
  ASSERT_EQ(levels.size(), 10u);
  const bool wonEight = std::any_of(levels.begin(), levels.end(), [](const Level& l) {
    return l.stage == 8 && l.result == "win";
  });
  ASSERT_TRUE(wonEight) << run.out;

  int rooms = 0, giftVideos = 0, lotteryVideos = 0, lotterySkins = 0, roomSkins = 0;
  for (const Record& r : ReadOutbox(dir)) {
    const json& p = r.params;
    if (r.event == "gift_opened" && Lower(p.value("gift_type", "")) == "chestroom") ++rooms;
    if (r.event == "video_ads_watch" && p.value("result", "") == "watched") {
      giftVideos += p.value("placement", "") == "gift";
      lotteryVideos += p.value("placement", "") == "lottery";
    }
    if (r.event == "skin_unlock") {
      lotterySkins += Lower(p.value("unlock_type", "")) == "random_ads";
      roomSkins += Lower(p.value("unlock_type", "")) == "chestroom";
    }
  }
  EXPECT_GE(rooms, 1) << "no chest room visit";
  EXPECT_GE(giftVideos, 1) << "the bonus stage's gift box was not opened";
  EXPECT_GE(lotteryVideos, 1) << "the lottery after stage 8 was not played";
  EXPECT_EQ(lotterySkins, lotteryVideos) << "each watched lottery unlocks its ball's skin";
  EXPECT_LE(roomSkins, rooms) << "the best prize at most once a visit";
  // The key bar: what is left after the last room, never more than three.
  const int keys = SavedInt(dir, "Keys", -1);
  EXPECT_GE(keys, 0);
  EXPECT_LE(keys, 3);
  EXPECT_EQ(SavedInt(dir, "moneys", -1), levels.back().coins);
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

// The same player on the start screen: the wheel's free spin, an upgrade bought after a win, the
// offline coins of two hours away (the "Offline" upgrade already at 3), and the roulette after
// stage 10.
TEST(RewardsRun, AnAcceptingPlayerSpinsTheWheelBuysAnUpgradeIsPaidForTimeAwayAndOpensTheRoulette) {
  const fs::path dir = MakeTempDir("tiptoe-rewards2");
  const long long now = static_cast<long long>(std::time(nullptr));
  {
    engine::PrefsStore store;
    ASSERT_TRUE(store.Open(dir));
    store.SetString("previous_time", std::to_string(now - 2 * 3600));
    store.SetInt("Offline grade", 3);
    ASSERT_TRUE(store.Flush());
  }
  const RunResult run = RunProgram(dir, {"--headless", "--seed", "7", "--data-dir", dir.string(),
                                         "--autoplay", "11", "--offers", "accept"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Level> levels = ParseLevels(run.out);
  ASSERT_EQ(levels.size(), 11u);
  ASSERT_TRUE(std::any_of(levels.begin(), levels.end(),
                          [](const Level& l) { return l.stage == 10 && l.result == "win"; }))
      << run.out;

  int upgrades = 0, offlineVideos = 0;
  for (const Record& r : ReadOutbox(dir)) {
    upgrades += r.event == "upgrade_unlock";
    offlineVideos += r.event == "video_ads_watch" && r.params.value("result", "") == "watched" &&
                     r.params.value("placement", "") == "offline";
  }
  EXPECT_GE(upgrades, 1) << "no upgrade bought";
  EXPECT_EQ(offlineVideos, 1) << "the offline coins are taken once, with the video";
  const std::string log = ReadFile(dir / "tiptoe.log");
  // Three times two hours at three coins a minute.
  EXPECT_NE(log.find("offline earnings pay 1080 coins"), std::string::npos);
  EXPECT_NE(log.find("after the level: roulette"), std::string::npos);
  EXPECT_EQ(log.find("the roulette has no prize to draw"), std::string::npos);
  // The free spin of today is used.
  const long long today = now / 86400;
  EXPECT_GE(SavedInt(dir, "FortuneWheelFreeDay", -1), today);
  EXPECT_LE(SavedInt(dir, "FortuneWheelFreeDay", -1), today + 1);
  std::error_code ec;
  if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
