// Shared helpers of the program tests: the built tiptoe run as a child process in a fresh data
// directory, its level summaries, its saves and its analytics outbox read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/prefs/prefs.h"

namespace programtest {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // the outbox keeps the keys in the order reported

inline fs::path MakeTempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  return pattern;
}

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with stdout and stderr in files.
class Child {
 public:
  // `prefix` goes before the program (xvfb-run and its options); `env` is added to ours.
  Child(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
        const std::vector<std::string>& prefix = {},
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = prefix;
    argv.emplace_back(TIPTOE_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0) ::_exit(126);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
    }
    return !reaped_;
  }
  // The exit status once the child ended (killed after `timeout`, which fails the test).
  int Wait(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the program ran longer than " << timeout.count() << " s; killed";
        Kill();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  void Kill() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

struct RunResult {
  int exitCode = -1;  // -1: ended by a signal
  std::string out, err;
};

// Runs the program to its end in `dir` (its stdout and stderr land there too).
inline RunResult RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& prefix = {},
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            std::chrono::seconds timeout = std::chrono::seconds(600)) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  int status = 0;
  {
    Child child(args, out, err, prefix, env);
    status = child.Wait(timeout);
  }
  RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// [SECTION] Level summaries
struct Level {
  int stage = 0;
  std::string result;
  int coins = 0;
  long long frames = 0;
  int gems = 0;
  int keys = 0;
};

// Every summary line of a run's stdout; anything else there fails the test.
inline std::vector<Level> ParseLevels(const std::string& out) {
  static const std::regex line(
      R"(level stage=(\d+) result=(win|bot-win|fail|leave) coins=(-?\d+) gems=(-?\d+) keys=([0-3]) frames=(\d+))");
  std::vector<Level> levels;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) {
      ADD_FAILURE() << "not a summary line on stdout: \"" << l << "\"";
      continue;
    }
    levels.push_back({std::stoi(m[1]), m[2], std::stoi(m[3]), std::stoll(m[6]), std::stoi(m[4]),
                      std::stoi(m[5])});
  }
  return levels;
}

// What a level pays: the finish screen's reward, half of it when the bot was faster.
inline int RewardOf(const std::string& result) {
  if (result == "win") return 100;
  if (result == "bot-win") return 50;
  return 0;
}

// The stage after a level: only a win not lost to the bot advances.
inline int NextStage(const Level& level) {
  return level.stage + (level.result == "win" ? 1 : 0);
}

// [SECTION] Saves and outbox
inline int SavedInt(const fs::path& dir, const std::string& key, int fallback) {
  engine::PrefsStore reader;
  reader.Open(dir);
  return reader.GetInt(key, fallback);
}

struct Record {
  std::string service, event;
  json params;
};

inline std::vector<Record> ReadOutbox(const fs::path& dir) {
  std::vector<Record> out;
  std::istringstream in(ReadFile(dir / "analytics.jsonl"));
  for (std::string l; std::getline(in, l);) {
    if (l.empty()) continue;
    const json j = json::parse(l, nullptr, false);
    if (j.is_discarded()) {
      ADD_FAILURE() << "not JSON in the outbox: " << l;
      continue;
    }
    out.push_back(
        {j.value("service", ""), j.value("event", ""), j.value("params", json::object())});
  }
  return out;
}

// A copy of the game's content in `dir`/content that asks for no consent.
inline fs::path ContentWithoutConsent(const fs::path& dir) {
  const fs::path content = dir / "content";
  fs::copy(TIPTOE_CONTENT_DIR, content, fs::copy_options::recursive);
  std::ofstream(content / "Resources" / "Sdk" / "Consent.json") << R"({"consentRequired": false})";
  return content;
}

}  // namespace programtest
