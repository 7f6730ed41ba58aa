#include "engine/base/base.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

namespace engine {

namespace {

struct LogState {
  std::mutex mutex;
  LogSink sink;
  std::ofstream file;
  std::filesystem::path path;
  LogFileLimits limits;
  uintmax_t bytes = 0;  // in the open file
  std::string openError;  // why the last open failed
};

// Creates the log owner-only (tightening an existing one) and refuses what is not a regular file
// of ours: through a link in the data directory the log would land anywhere.
bool PrepareLogFile(const std::filesystem::path& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                                          O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *why = errno == ELOOP ? "it is a symbolic link, and the log never follows links"
                          : std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  if (!regular) *why = "it is not a regular file";
  return regular;
}

// tiptoe.log -> tiptoe.log.1 -> ... -> tiptoe.log.<keptFiles>; the oldest goes. Called with the
// log's mutex held, so it cannot log; a rename that fails leaves the file to grow a little more.
void RotateLogFiles(const std::filesystem::path& path, int keptFiles) {
  std::error_code ec;
  const auto numbered = [&](int n) {
    return n == 0 ? path : std::filesystem::path(path.string() + "." + std::to_string(n));
  };
  if (keptFiles <= 0) {
    std::filesystem::remove(path, ec);
    return;
  }
  std::filesystem::remove(numbered(keptFiles), ec);
  for (int n = keptFiles - 1; n >= 0; --n) std::filesystem::rename(numbered(n), numbered(n + 1), ec);
}

uintmax_t FileBytes(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

void OpenFileLocked(LogState& s) {
  if (FileBytes(s.path) >= s.limits.maxBytes) RotateLogFiles(s.path, s.limits.keptFiles);
  s.openError.clear();
  if (PrepareLogFile(s.path, &s.openError)) s.file.open(s.path, std::ios::app);
  s.bytes = FileBytes(s.path);
}

// Built on first use, so logging from another file's static initialiser finds it ready.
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
    s.bytes += line.size() + 1;
    if (s.bytes >= s.limits.maxBytes) {
      s.file.close();
      OpenFileLocked(s);
    }
  }
}

void SetLogSink(LogSink sink) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

bool OpenLogFile(const std::filesystem::path& path, const LogFileLimits& limits) {
  LogState& s = State();
  std::string why;
  {
    std::lock_guard lock(s.mutex);
    if (s.file.is_open()) s.file.close();
    s.path = path;
    s.limits = limits;
    s.limits.maxBytes = std::max<uintmax_t>(limits.maxBytes, 1);
    OpenFileLocked(s);
    if (s.file.is_open()) return true;
    why = s.openError;
  }
  Log("LOG: cannot open " + path.string() + (why.empty() ? "" : ": " + why));
  return false;
}

void CloseLogFile() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file.is_open()) s.file.close();
}

void SetAssertHandler(AssertHandler handler) { Handler() = std::move(handler); }

void AssertFailed(const char* condition, const char* message, const char* file, int line) {
  // A handler may leave by throwing; if it returns, the lines below still log and abort, which
  // keeps the [[noreturn]] promise.
  if (Handler()) Handler()(condition, message, file, line);
  Log(std::string("ASSERT: ") + message + " (" + condition + ") at " + file + ":" +
      std::to_string(line));
  std::abort();
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  // Each step consumes at least one byte and yields one code point, so the byte count is an upper
  // bound.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
      out.push_back(U'?');
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc >> 6) != 0x2) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by length; C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(U'?');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte carries the high bits and the length: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::filesystem::path ResolveDataDir(const std::filesystem::path& override_dir) {
  if (!override_dir.empty()) return override_dir;
  // A variable set to an empty string counts as unset, here and in the two lookups below.
  if (const char* env = std::getenv("TIPTOE_DATA_DIR"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "tiptoe";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "tiptoe";
  return std::filesystem::current_path() / "tiptoe-data";
}

bool EnsureDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  // An existing directory returns here with its permissions untouched.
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
