// Helper of PrefsKillTest (tests/engine/prefs_test.cpp): flushes in a loop until it is killed.
//
// Usage: prefs_kill_child <dataDir>
// Writes raw int32 values to stdout (a pipe; each write is atomic): first the iteration the
// store held when opened, then each iteration n once Flush returned true for "k0".."k49" = n.
// Exits by itself (code 0) after 30 s, or when the reader is gone (SIGPIPE).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"

namespace {

bool Report(int32_t n) {
  return ::write(STDOUT_FILENO, &n, sizeof n) == sizeof n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: prefs_kill_child <dataDir>\n");
    return 2;
  }
  engine::PrefsStore store;
  if (!store.Open(std::filesystem::path(argv[1]))) return 3;
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    keys.push_back("k");
    keys.back() += std::to_string(i);
  }

  int32_t n = store.GetInt(keys[0], 0);
  if (!Report(n)) return 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    ++n;
    for (const std::string& key : keys) store.SetInt(key, n);
    if (!store.Flush()) return 5;
    if (!Report(n)) return 4;
  }
  return 0;
}
