#include "engine/base/base.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

namespace engine {

namespace {

struct LogState {
  std::mutex mutex;
  LogSink sink;
  std::ofstream file;
};

LogState& State() {
  static LogState state;
  return state;
}

AssertHandler& Handler() {
  static AssertHandler handler;
  return handler;
}

}  // namespace

void Log(std::string_view line) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.sink) {
    s.sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  if (s.file.is_open()) {
    s.file << line << '\n';
    s.file.flush();
  }
}

void SetLogSink(LogSink sink) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

bool OpenLogFile(const std::filesystem::path& path) {
  LogState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.file.is_open()) s.file.close();
    s.file.open(path, std::ios::app);
    if (s.file.is_open()) return true;
  }
  Log("LOG: cannot open " + path.string());
  return false;
}

void CloseLogFile() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file.is_open()) s.file.close();
}

void SetAssertHandler(AssertHandler handler) { Handler() = std::move(handler); }

void AssertFailed(const char* condition, const char* message, const char* file, int line) {
  if (Handler()) Handler()(condition, message, file, line);
  Log(std::string("ASSERT: ") + message + " (" + condition + ") at " + file + ":" +
      std::to_string(line));
  std::abort();
}

std::filesystem::path ResolveDataDir(const std::filesystem::path& override_dir) {
  if (!override_dir.empty()) return override_dir;
  if (const char* env = std::getenv("TIPTOE_DATA_DIR"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "tiptoe";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "tiptoe";
  return std::filesystem::current_path() / "tiptoe-data";
}

bool EnsureDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    Log("DATA: cannot create " + dir.string() + ": " + ec.message());
    return false;
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  return true;
}

}  // namespace engine
