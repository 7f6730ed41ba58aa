// Benchmarks of engine/prefs.
#include <benchmark/benchmark.h>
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

}  // namespace
