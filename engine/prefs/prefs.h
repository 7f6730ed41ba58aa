// Engine preferences: a small key-value store of the player's progress and settings.
//
// [SECTION] Index
//   PrefsDef ..... where the store lives and how long it waits for a busy file
//   PrefsStore ... one store on one directory: typed values in memory, saved by Flush
//   Prefs ........ static facade over the installed store (a service locator)
//
// [SECTION] Model
// Values are int32, float or string, one per key; keys are arbitrary text (any bytes). Reads come
// from memory (everything is loaded at Open). Reading a key that holds another kind of value
// returns the caller's default. Set* and Delete* change memory only and mark the key changed;
// Flush writes every changed key (and nothing else) to `prefs.sqlite` in one transaction, so a
// crash or a kill leaves either all or none of a flush on disk. Nothing is written between
// flushes, nor by the destructor: whoever owns the store flushes at checkpoints and on quit.
// A failed flush keeps its changes; the next flush writes them again.
//
// Bad files are not the player's fault: a file that is not a database, has another schema or
// fails the full integrity check at Open is moved aside (prefs.sqlite.corrupt-<UTC time>, never
// replacing an earlier one) and the store starts from defaults; a file that a Flush finds damaged
// is moved aside the same way and a new one gets every key in memory. A bad row (unknown kind,
// value of the wrong type) is skipped alone, and reading a key as another kind is logged once.
// When the file cannot be written (read-only, a directory or FIFO, a symbolic link, which is
// never followed, another process keeping it locked), a readable save is still loaded and the
// store runs in memory: the game keeps working, Flush returns false and saveProblem() says why.
// Each of these is logged as a "PREFS: ..." line; failing flushes once per run of failures.
//
// Main-thread only, like the rest of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

struct PrefsDef {
  std::filesystem::path dataDir;  // created (owner-only) when missing; holds prefs.sqlite
  // How long Open and Flush wait for a file that another connection holds locked before giving
  // up (Open then runs in memory, Flush fails and keeps its changes).
  int busyTimeoutMs = 100;
};

// Counters since the store was constructed; for tests and diagnostics.
struct PrefsStats {
  uint64_t flushesCommitted = 0;  // transactions that reached the file
  uint64_t flushesFailed = 0;
  uint64_t rowsWritten = 0;  // inserted or updated rows
  uint64_t rowsDeleted = 0;  // DeleteKey rows; a DeleteAll counts once as clearsWritten
  uint64_t clearsWritten = 0;
  uint64_t rowsSkippedOnLoad = 0;  // rows whose value had the wrong type for their kind
};

class PrefsStore {
 public:
  static constexpr const char* kFileName = "prefs.sqlite";
  // Longest key or string value accepted (bytes); a longer one is refused like NaN.
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  // A store that was never opened is an empty in-memory store (Flush returns false).
  PrefsStore();
  ~PrefsStore();  // closes the file; changes not flushed are dropped (and logged)
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  // Opens (creating when missing, mode 0600) <dataDir>/prefs.sqlite and loads every key.
  // Call once, on a store not used yet. Returns true when the store is backed by the file
  // (also after a corrupt file was moved aside, and when its test write failed: then
  // saveProblem() says why and each Flush tries again); false when it runs in memory.
  bool Open(const PrefsDef& def);
  bool Open(const std::filesystem::path& dataDir) { return Open(PrefsDef{dataDir}); }

  bool isPersistent() const;
  // Why the progress cannot be saved, in words for the player (the file is filePath()); empty
  // while saving works. Set by an Open that runs in memory, or whose test write failed (the file
  // is kept and each Flush tries again), and by a failed Flush; a Flush that succeeds clears it.
  const std::string& saveProblem() const;
  const std::filesystem::path& filePath() const { return filePath_; }  // empty before Open

  int32_t GetInt(std::string_view key, int32_t defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;

  // Setting a key to the value and kind it already holds changes nothing. A key may change kind.
  // Values that could never be saved are refused with a log line and leave the key unchanged:
  // NaN (SQLite would store it as NULL) and keys or strings longer than kMaxBytes.
  void SetInt(std::string_view key, int32_t value);
  void SetFloat(std::string_view key, float value);
  void SetString(std::string_view key, std::string_view value);

  bool HasKey(std::string_view key) const;  // whatever the kind
  void DeleteKey(std::string_view key);
  void DeleteAll();

  // Writes the changes since the last successful flush in one transaction. Returns true when
  // the file holds them (also when nothing changed: then nothing is written); false when the
  // store runs in memory or the write failed (logged; the changes stay and are retried).
  bool Flush();

  bool HasUnsavedChanges() const;
  size_t KeyCount() const;
  const PrefsStats& stats() const { return stats_; }

 private:
  struct State;
  // Keeps a file that a flush found damaged aside and starts a new one holding every key in
  // memory; false when that is impossible (the store then runs in memory).
  bool ReplaceDamagedFile(const std::string& why);

  std::unique_ptr<State> state_;
  std::filesystem::path filePath_;
  PrefsStats stats_;
};

// Static facade over the installed store, for game code. With no store installed every call
// goes to an empty in-memory store that is never saved (logged once each time that starts).
class Prefs {
 public:
  // The application installs its store here; nullptr uninstalls. The store must outlive its
  // installation. Each installation starts the no-store fallback empty again.
  static void Install(PrefsStore* store);
  static PrefsStore* Current();  // nullptr when none is installed

  static int32_t GetInt(std::string_view key, int32_t defaultValue = 0);
  static float GetFloat(std::string_view key, float defaultValue = 0.0f);
  static std::string GetString(std::string_view key, std::string_view defaultValue = {});
  static void SetInt(std::string_view key, int32_t value);
  static void SetFloat(std::string_view key, float value);
  static void SetString(std::string_view key, std::string_view value);
  static bool HasKey(std::string_view key);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  static bool Flush();
};

}  // namespace engine
