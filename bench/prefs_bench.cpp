// Benchmarks of engine/prefs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"

namespace {

// What a checkpoint save costs: 50 keys that already exist get new values, then one Flush
// (one WAL transaction) in a fresh temp directory.
void BM_PrefsFlush50ChangedKeys(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "prefs_bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  {
    engine::PrefsStore store;
    if (!store.Open(dir)) {
      state.SkipWithError("the store is not backed by a file");
      return;
    }
    std::vector<std::string> keys;
    for (int i = 0; i < 50; ++i) {
      keys.push_back("progress.level");
      keys.back() += std::to_string(i);
    }
    int32_t n = 0;
    for (const std::string& key : keys) store.SetInt(key, n);
    store.Flush();
    for (auto _ : state) {
      ++n;
      for (const std::string& key : keys) store.SetInt(key, n);
      if (!store.Flush()) state.SkipWithError("Flush failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_PrefsFlush50ChangedKeys)->Unit(benchmark::kMicrosecond);

// [SECTION] Opening a long-played save
// A save as it stands after 300 levels with the shop played: the session's keys, every skin of
// each shop category owned and its prices, the rate-us keys and a loop queue grown past the
// first pass (22 stages, so 300 levels hold about 300 queue entries).
struct PlayedSave {
  std::filesystem::path dir;
  bool ok = false;
  PlayedSave() {
    std::string pattern = (std::filesystem::temp_directory_path() / "prefs_bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir = pattern;
    engine::PrefsStore store;
    if (!store.Open(dir)) return;
    store.SetInt("Stage", 301);
    store.SetInt("LastLevelStarted", 312);
    store.SetInt("LastLevelPassed", -1);
    store.SetInt("moneys", 27450);
    store.SetInt("seconodryMoneys", 0);
    store.SetInt("Keys", 2);
    store.SetInt("Sky ID", 3);
    store.SetInt("cons", 1);
    store.SetInt("RateUs_Attempts", 3);
    store.SetInt("RateUs_DaysPassed", 0);
    store.SetString("RateUs_TimeStamp", "1798878405.1450553");
    store.SetString("nickname", "Player");
    store.SetFloat("UISkinProgress", 0.142857149f);
    store.SetFloat("analytics_userRevenue", 6.25768f);
    std::string queue;
    for (int i = 0; i < 308; ++i) {
      if (i) queue += ',';
      queue += std::to_string((i * 7) % 22);
    }
    store.SetString("MixedStagesQueue", queue);
    for (const char* category : {"GLOVES", "JEWELS", "RIDERS"}) {
      std::string owned;
      for (int i = 0; i < 24; ++i) owned += "skin_" + std::to_string(i) + ",";
      const std::string c = category;
      store.SetString("ShopData_" + c, owned);
      store.SetString("ShopDataPrices_" + c, "5,5,4,");
      store.SetString("ShopDataVideosWatched_" + c, "skin_3&1,skin_9&2,");
      store.SetString("SelectedShopSkin_" + c, "skin_7");
    }
    ok = store.Flush();
  }
  ~PlayedSave() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The whole open, as the game does it at start: the full integrity check, the schema, the test
// write and the load of every key.
void BM_PrefsOpenAfter300Levels(benchmark::State& state) {
  PlayedSave save;
  if (!save.ok) {
    state.SkipWithError("could not make the save");
    return;
  }
  for (auto _ : state) {
    engine::PrefsStore store;
    if (!store.Open(save.dir) || store.KeyCount() != 27) state.SkipWithError("Open failed");
  }
}
BENCHMARK(BM_PrefsOpenAfter300Levels)->Unit(benchmark::kMicrosecond);

// The check alone on the same file, against the quick check it replaced (Arg 0 quick, 1 full).
void BM_PrefsCheckAfter300Levels(benchmark::State& state) {
  PlayedSave save;
  sqlite3* db = nullptr;
  const std::string file = (save.dir / engine::PrefsStore::kFileName).string();
  if (!save.ok || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    state.SkipWithError("could not make the save");
    return;
  }
  const char* sql = state.range(0) ? "PRAGMA integrity_check" : "PRAGMA quick_check";
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    sqlite3_db_release_memory(db);  // every start reads the pages from the file
  }
  sqlite3_close_v2(db);
}
BENCHMARK(BM_PrefsCheckAfter300Levels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
