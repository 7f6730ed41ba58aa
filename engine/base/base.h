// Engine base: the application log, asserts, and where the game keeps its data.
//
// Two tiers of errors: TT_ASSERT for programmer mistakes (aborts through a replaceable handler);
// bad content, saves or devices are logged with the module's prefix and the caller carries on
// with a safe value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

// [SECTION] Log
// Plain lines, no levels. Every line goes to stderr and, once OpenLogFile ran, to the log file.
void Log(std::string_view line);

// Replaces where lines go (tests capture them). An empty function restores the default sink.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);

// The log file stays bounded: once it holds maxBytes it is renamed <path>.1 (older ones move up
// to <path>.<keptFiles>, and the oldest is deleted) and a new file starts. So at most
// (keptFiles + 1) * maxBytes of log stay on disk, however long the game runs.
struct LogFileLimits {
  uintmax_t maxBytes = uintmax_t{1} << 20;
  int keptFiles = 3;
};

// Opens (appends to) the log file, rotating it first when it is already full; lines written
// before it reach stderr only. Returns false and logs why when the file cannot be opened.
bool OpenLogFile(const std::filesystem::path& path, const LogFileLimits& limits = {});
void CloseLogFile();

// [SECTION] Assert
using AssertHandler = std::function<void(const char* condition, const char* message,
                                         const char* file, int line)>;
// The default handler logs the failure and aborts. Tests may install one that throws.
void SetAssertHandler(AssertHandler handler);
[[noreturn]] void AssertFailed(const char* condition, const char* message, const char* file,
                               int line);

#define TT_ASSERT(cond, msg)                                          \
  do {                                                                \
    if (!(cond)) ::engine::AssertFailed(#cond, msg, __FILE__, __LINE__); \
  } while (false)

// [SECTION] UTF-8
// Code points of UTF-8 text; bad bytes, overlong forms and surrogates read as '?'.
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view codePoints);

// [SECTION] Data directory
// Resolution order: the explicit override (from --data-dir), $TIPTOE_DATA_DIR,
// $XDG_DATA_HOME/tiptoe, ~/.local/share/tiptoe.
std::filesystem::path ResolveDataDir(const std::filesystem::path& override_dir = {});

// Creates the directory (owner-only permissions) when missing. Returns false and logs on failure.
bool EnsureDirectory(const std::filesystem::path& dir);

}  // namespace engine
