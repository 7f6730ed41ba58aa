#include "engine/prefs/prefs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/base.h"

namespace engine {

namespace {

// [SECTION] Values in memory

using Value = std::variant<int32_t, float, std::string>;

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ValueMap = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;
using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

// The kinds as written in the `kind` column.
constexpr const char* kKindNames[] = {"int", "float", "string"};

std::string KindWithArticle(size_t index) {
  return index == 0 ? "an int" : index == 1 ? "a float" : "a string";
}

bool SameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  // Floats compare by bits: 0.0f and -0.0f are different values to store.
  if (const float* fa = std::get_if<float>(&a))
    return std::bit_cast<uint32_t>(*fa) == std::bit_cast<uint32_t>(std::get<float>(b));
  return a == b;
}

// A key as it appears in log lines: quoted, control bytes escaped, long keys shortened.
std::string LogKey(std::string_view key) {
  constexpr size_t kMax = 64;
  std::string out = "\"";
  for (size_t i = 0; i < key.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (key.size() > kMax) out += "...";
  out += "\"";
  return out;
}

// [SECTION] SQLite helpers

// Keys and values only ever reach SQL as bound parameters of these statements.
constexpr const char* kCreateSchemaSql =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS prefs("
    "key TEXT PRIMARY KEY, "
    "kind TEXT NOT NULL CHECK (kind IN ('int','float','string')), "
    "value NOT NULL);"
    "PRAGMA user_version = 1;"
    "COMMIT;";
constexpr const char* kLoadSql = "SELECT key, kind, value FROM prefs";
// The common case, a key keeping its kind, updates `value` only: SQLite then skips the CHECK on
// `kind`, whose IN list it evaluates through a temporary index per row (upserting every key made
// BM_PrefsFlush50ChangedKeys about six times slower).
constexpr const char* kUpdateValueSql = "UPDATE prefs SET value = ?3 WHERE key = ?1 AND kind = ?2";
// New keys and keys that changed kind.
constexpr const char* kUpsertSql =
    "INSERT INTO prefs(key, kind, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value";
constexpr const char* kDeleteSql = "DELETE FROM prefs WHERE key = ?1";
constexpr const char* kClearSql = "DELETE FROM prefs";
constexpr const char* kBeginSql = "BEGIN IMMEDIATE";
constexpr const char* kCommitSql = "COMMIT";
constexpr const char* kRollbackSql = "ROLLBACK";

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

std::string ErrorText(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  if (db) {
    const char* msg = sqlite3_errmsg(db);
    if (msg && text != msg) text += std::string(": ") + msg;
  }
  return text;
}

// The file itself is damaged or is not ours; anything else (I/O, locks, permissions, memory) is
// a condition of the machine, and the file must be left where it is.
bool IsCorruption(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Why the file could not be used: kept aside (kCorrupt) or left alone (kUnusable).
enum class OpenStatus { kCorrupt, kUnusable };

struct OpenFailure {
  OpenStatus status;
  std::string why;
};

// [SECTION] File permissions

// umask is process-wide; 077 while SQLite creates its files makes anything it creates
// owner-only. SQLite also gives -wal/-shm the mode of the database file, which we create 0600
// ourselves, so this is a second line of defence. Restored on scope exit.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal"};

std::filesystem::path WithSuffix(const std::filesystem::path& p, std::string_view suffix) {
  std::filesystem::path out = p;
  out += std::string(suffix);
  return out;
}

// Why `path` can never be a save, or empty (a missing path is ours to create). A link in the
// data directory may point anywhere, so saves never follow one; a FIFO would block a reader.
std::string NotAFileOfOurs(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link, and saves never follow links";
  if (S_ISDIR(st.st_mode)) return "it is a directory, not a file";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  return {};
}

// Creates the file 0600 when missing; tightens an existing file (and its side files) to 0600.
bool EnsureOwnerOnlyFile(const std::filesystem::path& path, std::string* why) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *why = errno == ELOOP ? "it is a symbolic link, and saves never follow links"
                          : std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    ::close(fd);
    return false;
  }
  if ((st.st_mode & 0777) != (S_IRUSR | S_IWUSR)) ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  for (const char* suffix : kSideSuffixes) {
    std::filesystem::path side = WithSuffix(path, suffix);
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 0777) != (S_IRUSR | S_IWUSR))
      ::chmod(side.c_str(), S_IRUSR | S_IWUSR);
  }
  return true;
}

// [SECTION] Keeping a bad file aside

std::string UtcStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

bool PathExists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Moves `file` (and its side files) to `<file>.corrupt-<UTC time>[-n]`, a name not used before.
// Returns the new name, or nullopt (with `why`) when the file could not be moved.
std::optional<std::filesystem::path> MoveAside(const std::filesystem::path& file,
                                               std::string* why) {
  const std::string stamp = UtcStamp();
  for (int n = 1; n <= 1000; ++n) {
    std::string suffix = ".corrupt-";
    suffix += stamp;
    if (n > 1) {
      suffix += '-';
      suffix += std::to_string(n);
    }
    std::filesystem::path aside = WithSuffix(file, suffix);
    bool free = !PathExists(aside);
    for (const char* suffix : kSideSuffixes) free = free && !PathExists(WithSuffix(aside, suffix));
    if (!free) continue;
    // link() fails when the name exists, so even a racing process cannot make us replace an
    // earlier kept-aside file. Filesystems without hard links fall back to rename.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      if (::unlink(file.c_str()) != 0) {
        *why = std::string("cannot remove the original: ") + std::strerror(errno);
        return std::nullopt;
      }
    } else if (errno == EEXIST) {
      continue;
    } else if (::rename(file.c_str(), aside.c_str()) != 0) {
      *why = std::strerror(errno);
      return std::nullopt;
    }
    // The side files belong to the bad file: a stale -wal must never meet the fresh database.
    for (const char* suffix : kSideSuffixes) {
      std::filesystem::path side = WithSuffix(file, suffix);
      if (PathExists(side) && ::rename(side.c_str(), WithSuffix(aside, suffix).c_str()) != 0)
        ::unlink(side.c_str());
    }
    return aside;
  }
  *why = "no free name to keep it aside";
  return std::nullopt;
}

}  // namespace

// [SECTION] State

struct PrefsStore::State {
  ValueMap values;
  KeySet dirty;           // set or deleted since the last successful flush
  KeySet skipped;         // rows left in the file because their value had the wrong type
  bool clearAll = false;  // DeleteAll since the last successful flush
  bool opened = false;
  int busyTimeoutMs = 100;
  uint64_t failedInARow = 0;  // flushes failed since the last one that reached the file
  bool replacingDamagedFile = false;
  std::string saveProblem;
  mutable KeySet kindMismatchLogged;

  sqlite3* db = nullptr;
  Stmt updateValue, upsert, erase, clear, begin, commit, rollback;

  ~State() { CloseDb(); }

  void CloseDb() {
    updateValue.reset();
    upsert.reset();
    erase.reset();
    clear.reset();
    begin.reset();
    commit.reset();
    rollback.reset();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }

  bool PrepareStatements(const std::string& where);  // false (logged) closes the file

  void MarkDirty(std::string_view key) {
    if (dirty.find(key) == dirty.end()) dirty.emplace(key);
  }

  void Set(std::string_view key, Value value) {
    auto it = values.find(key);
    if (it != values.end()) {
      if (SameValue(it->second, value)) return;
      it->second = std::move(value);
    } else {
      values.emplace(std::string(key), std::move(value));
      if (auto sk = skipped.find(key); sk != skipped.end()) skipped.erase(sk);
    }
    MarkDirty(key);
  }

  template <class T>
  const T* Find(std::string_view key) const {
    auto it = values.find(key);
    if (it == values.end()) return nullptr;
    const T* v = std::get_if<T>(&it->second);
    // A coin balance saved as text would otherwise turn into 0 without a trace.
    if (!v && kindMismatchLogged.find(key) == kindMismatchLogged.end()) {
      kindMismatchLogged.emplace(key);
      constexpr size_t kWanted = std::is_same_v<T, int32_t> ? 0 : std::is_same_v<T, float> ? 1 : 2;
      Log("PREFS: key " + LogKey(key) + " holds " + KindWithArticle(it->second.index()) + ", not " +
          KindWithArticle(kWanted) + "; the caller's default is used instead");
    }
    return v;
  }
};

namespace {

// Runs a statement that returns no rows of interest.
int StepOnce(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

// Binds (key, kind, value) to ?1..?3 and runs the statement.
int WriteRow(sqlite3_stmt* st, const std::string& key, const Value& value) {
  sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(st, 2, kKindNames[value.index()], -1, SQLITE_STATIC);
  if (const int32_t* i = std::get_if<int32_t>(&value)) {
    sqlite3_bind_int(st, 3, *i);
  } else if (const float* f = std::get_if<float>(&value)) {
    sqlite3_bind_double(st, 3, static_cast<double>(*f));
  } else {
    const std::string& str = std::get<std::string>(value);
    sqlite3_bind_text(st, 3, str.data(), static_cast<int>(str.size()), SQLITE_STATIC);
  }
  int rc = StepOnce(st);
  sqlite3_clear_bindings(st);
  return rc;
}

Stmt Prepare(sqlite3* db, const char* sql, int* rc) {
  sqlite3_stmt* raw = nullptr;
  *rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  return Stmt(raw);
}

// Reads a single-text-column PRAGMA (quick_check, journal_mode).
int PragmaText(sqlite3* db, const char* sql, std::string* out) {
  int rc = 0;
  Stmt stmt = Prepare(db, sql, &rc);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    *out = text ? reinterpret_cast<const char*>(text) : "";
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The full integrity check, which also compares every index with its table: a flipped byte
// in a leaf or an index page passes the quick check and then loses or breaks saves for ever.
// A row that breaks the table's CHECK or NOT NULL is a bad row, not a damaged file: the load
// skips it alone. Fills *problems with the rest (empty when the file is sound).
int IntegrityProblems(sqlite3* db, std::vector<std::string>* problems) {
  int rc = 0;
  Stmt stmt = Prepare(db, "PRAGMA integrity_check(100)", &rc);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const unsigned char* raw = sqlite3_column_text(stmt.get(), 0);
    std::string_view line = raw ? reinterpret_cast<const char*>(raw) : "";
    if (line == "ok" || line.starts_with("CHECK constraint failed in prefs") ||
        line.starts_with("NULL value in prefs."))
      continue;
    problems->emplace_back(line);
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A failure as the player reads it: what is wrong in plain words, then SQLite's own text.
std::string PlainReason(sqlite3* db, int rc) {
  const char* plain = nullptr;
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      plain = "another program holds it locked";
      break;
    case SQLITE_FULL:
      plain = "the disk is full";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      plain = "it or its folder is read-only";
      break;
    case SQLITE_IOERR:
      plain = "the disk reported an error";
      break;
    default:
      break;
  }
  return plain ? std::string(plain) + " (" + ErrorText(db, rc) + ")" : ErrorText(db, rc);
}

OpenFailure Fail(sqlite3* db, int rc, std::string_view doing) {
  return {IsCorruption(rc) ? OpenStatus::kCorrupt : OpenStatus::kUnusable,
          std::string(doing) + ": " + PlainReason(db, rc)};
}

// Checks that an existing `prefs` table has our columns. Extra tables and triggers are left
// alone (a later version may add some).
std::optional<OpenFailure> CheckSchema(sqlite3* db, bool* hasTable) {
  int rc = 0;
  Stmt objects = Prepare(db, "SELECT type, name FROM sqlite_master", &rc);
  if (rc != SQLITE_OK) return Fail(db, rc, "reading the schema");
  int others = 0;
  *hasTable = false;
  while ((rc = sqlite3_step(objects.get())) == SQLITE_ROW) {
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(objects.get(), 0));
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(objects.get(), 1));
    if (type && name && std::strcmp(type, "table") == 0 && std::strcmp(name, "prefs") == 0)
      *hasTable = true;
    else
      ++others;
  }
  if (rc != SQLITE_DONE) return Fail(db, rc, "reading the schema");
  if (!*hasTable) {
    if (others == 0) return std::nullopt;  // an empty database: ours to set up
    return OpenFailure{OpenStatus::kCorrupt, "a database without a prefs table"};
  }

  Stmt info = Prepare(db, "PRAGMA table_info(prefs)", &rc);
  if (rc != SQLITE_OK) return Fail(db, rc, "reading the schema");
  bool key = false, kind = false, value = false;
  int columns = 0;
  while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
    ++columns;
    auto text = [&](int col) {
      const unsigned char* t = sqlite3_column_text(info.get(), col);
      return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    std::string name = text(1), type = text(2);
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool notNull = sqlite3_column_int(info.get(), 3) != 0;
    int pk = sqlite3_column_int(info.get(), 5);
    if (name == "key") key = type == "TEXT" && pk == 1;
    if (name == "kind") kind = type == "TEXT" && notNull;
    if (name == "value") value = notNull;
  }
  if (rc != SQLITE_DONE) return Fail(db, rc, "reading the schema");
  if (columns != 3 || !key || !kind || !value)
    return OpenFailure{OpenStatus::kCorrupt, "a prefs table with another schema"};
  return std::nullopt;
}

struct Loaded {
  ValueMap values;
  KeySet skipped;  // keys of skipped rows, so DeleteKey still reaches them
  uint64_t skippedRows = 0;
  std::string writeProblem;  // the file was read but a test write to it failed (why)
};

// Reads every row; rows of an unknown kind or whose value has the wrong SQLite type for their
// kind are skipped.
std::optional<OpenFailure> LoadRows(sqlite3* db, const std::filesystem::path& path, Loaded* out) {
  int rc = 0;
  Stmt stmt = Prepare(db, kLoadSql, &rc);
  if (rc != SQLITE_OK) return Fail(db, rc, "loading");
  constexpr int kLoggedSkips = 5;
  int skips = 0;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = stmt.get();
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) {
      if (++skips <= kLoggedSkips)
        Log("PREFS: skipped a row of " + path.string() + " whose key is not text");
      continue;
    }
    const char* keyText = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    std::string key(keyText ? keyText : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    const unsigned char* kindText = sqlite3_column_text(s, 1);
    std::string_view kind = kindText ? reinterpret_cast<const char*>(kindText) : "";
    int type = sqlite3_column_type(s, 2);
    std::optional<Value> value;
    if (kind == "int" && type == SQLITE_INTEGER) {
      int64_t v = sqlite3_column_int64(s, 2);
      if (v >= INT32_MIN && v <= INT32_MAX) value = static_cast<int32_t>(v);
    } else if (kind == "float" && type == SQLITE_FLOAT) {
      double v = sqlite3_column_double(s, 2);
      if (std::isinf(v) || std::fabs(v) <= FLT_MAX) value = static_cast<float>(v);
    } else if (kind == "string" && type == SQLITE_TEXT) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
      value = std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, 2)));
    }
    if (!value) {
      static constexpr const char* kTypeNames[] = {"?", "integer", "real", "text", "blob", "null"};
      if (++skips <= kLoggedSkips)
        Log("PREFS: skipped key " + LogKey(key) + " in " + path.string() + ": kind \"" +
            std::string(kind) + "\" with a" + (type == SQLITE_INTEGER ? "n " : " ") +
            kTypeNames[type >= 1 && type <= 5 ? type : 0] +
            " value out of range or of the "
            "wrong type");
      out->skipped.insert(std::move(key));
      continue;
    }
    out->values.insert_or_assign(std::move(key), std::move(*value));
  }
  if (rc != SQLITE_DONE) return Fail(db, rc, "loading");
  out->skippedRows = static_cast<uint64_t>(skips);
  if (skips > kLoggedSkips)
    Log("PREFS: skipped " + std::to_string(skips) + " rows of " + path.string() + " in all");
  return std::nullopt;
}

// "file:" URI of a path, for the read-only open's parameters.
std::string FileUri(const std::filesystem::path& path, std::string_view query) {
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

// Opens the file, checks it, sets it up when new and loads it. On success *dbOut owns the
// connection. `readOnly` only reads it (*dbOut stays null): for a save that cannot be written,
// whose progress must still be played on; a missing file then loads as empty.
std::optional<OpenFailure> OpenAndLoad(const std::filesystem::path& path, int busyTimeoutMs,
                                       bool readOnly, sqlite3** dbOut, Loaded* loaded) {
  ScopedUmask umaskGuard(077);
  if (std::string why = NotAFileOfOurs(path); !why.empty())
    return OpenFailure{OpenStatus::kUnusable, why};
  for (const char* suffix : kSideSuffixes) {
    if (std::string why = NotAFileOfOurs(WithSuffix(path, suffix)); !why.empty())
      return OpenFailure{
          OpenStatus::kUnusable,
          "its side file " + WithSuffix(path, suffix).filename().string() + ": " + why};
  }
  std::string why;
  if (!readOnly) {
    if (!EnsureOwnerOnlyFile(path, &why))
      return OpenFailure{OpenStatus::kUnusable, "cannot create or open it: " + why};
  } else if (!PathExists(path)) {
    return std::nullopt;
  }

  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  if (!readOnly) {
    rc = sqlite3_open_v2(path.c_str(), &db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                         nullptr);
  } else {
    const int flags =
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    rc = sqlite3_open_v2(FileUri(path, "mode=ro").c_str(), &db, flags, nullptr);
    std::string probe;
    if (rc == SQLITE_OK) rc = PragmaText(db, "PRAGMA schema_version", &probe);
    // A WAL file in a folder we cannot write: its shared memory cannot be made. With no -wal or
    // -journal beside it, the file alone is the whole save and can be read as immutable.
    const bool alone =
        !PathExists(WithSuffix(path, "-wal")) && !PathExists(WithSuffix(path, "-journal"));
    if ((rc & 0xff) != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && alone) {
      sqlite3_close_v2(db);
      db = nullptr;
      rc = sqlite3_open_v2(FileUri(path, "immutable=1").c_str(), &db, flags, nullptr);
    }
  }
  auto closeDb = [&] {
    sqlite3_close_v2(db);
    db = nullptr;
  };
  if (rc != SQLITE_OK) {
    OpenFailure f = Fail(db, rc, "opening");
    closeDb();
    return f;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Until the file is known good, closing must not checkpoint a WAL into it: a file we keep
  // aside keeps its bytes.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  std::vector<std::string> problems;
  rc = IntegrityProblems(db, &problems);
  if (rc != SQLITE_OK) {
    OpenFailure f = Fail(db, rc, "checking");
    closeDb();
    return f;
  }
  if (!problems.empty()) {
    closeDb();
    std::string joined = problems.front();
    if (problems.size() > 1) joined += " (and " + std::to_string(problems.size() - 1) + " more)";
    return OpenFailure{OpenStatus::kCorrupt, "integrity check failed: " + joined};
  }
  bool hasTable = false;
  if (auto f = CheckSchema(db, &hasTable)) {
    closeDb();
    return f;
  }
  if (readOnly) {
    std::optional<OpenFailure> f;
    if (hasTable) f = LoadRows(db, path, loaded);
    closeDb();
    return f;
  }

  // Journal: WAL with synchronous=NORMAL. A commit is one append to the -wal file and the
  // database changes only at checkpoints, so a process killed at any instruction leaves the last
  // committed flush whole (atomic), and even a power loss cannot corrupt the file: it can only
  // lose the latest flushes. NORMAL skips the fsync per commit (measured on this machine, 50
  // rows: ~0.18 ms instead of ~0.57 ms with FULL). Where WAL is unavailable (no shared memory on
  // the filesystem) the rollback journal needs FULL for the same guarantee.
  std::string mode;
  rc = PragmaText(db, "PRAGMA journal_mode = WAL", &mode);
  if (rc != SQLITE_OK) {
    OpenFailure f = Fail(db, rc, "setting the journal mode");
    closeDb();
    return f;
  }
  bool wal = mode == "wal";
  if (!wal)
    Log("PREFS: " + path.string() + " cannot use WAL (journal mode \"" + mode +
        "\"); saving with synchronous=FULL");
  rc = sqlite3_exec(db, wal ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL", nullptr,
                    nullptr, nullptr);
  if (rc == SQLITE_OK && !hasTable)
    rc = sqlite3_exec(db, kCreateSchemaSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    OpenFailure f = Fail(db, rc, "setting up");
    closeDb();
    return f;
  }
  if (auto f = LoadRows(db, path, loaded)) {
    closeDb();
    return f;
  }
  // A test write, so that a save that cannot be written (a lock or a write transaction held by
  // another program, a full disk) is known now rather than at the first level's end. The header
  // write appends one frame to the WAL; it keeps the version as it is.
  std::string version;
  rc = PragmaText(db, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK) {
    const std::string probe =
        "BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(std::atoi(version.c_str())) +
        "; COMMIT;";
    rc = sqlite3_exec(db, probe.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db))
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (IsCorruption(rc)) {
    OpenFailure f = Fail(db, rc, "writing");
    closeDb();
    return f;
  }
  if (rc != SQLITE_OK) loaded->writeProblem = PlainReason(db, rc);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  *dbOut = db;
  return std::nullopt;
}

}  // namespace

// [SECTION] PrefsStore

PrefsStore::PrefsStore() : state_(std::make_unique<State>()) {}

PrefsStore::~PrefsStore() {
  const State& s = *state_;
  if (s.db && (!s.dirty.empty() || s.clearAll))
    Log("PREFS: closing " + filePath_.string() + " with " +
        std::to_string(s.dirty.size() + (s.clearAll ? 1 : 0)) +
        " unsaved changes (no Flush since they were made)");
}

bool PrefsStore::Open(const PrefsDef& def) {
  State& s = *state_;
  TT_ASSERT(!s.opened && s.values.empty() && s.dirty.empty() && !s.clearAll,
            "PrefsStore::Open is called once, on a store not used yet");
  s.opened = true;
  if (def.dataDir.empty()) {
    s.saveProblem = "no data directory";
    Log("PREFS: no data directory; prefs are kept in memory and never saved");
    return false;
  }
  filePath_ = def.dataDir / kFileName;
  const std::string where = filePath_.string();
  if (!EnsureDirectory(def.dataDir)) {
    s.saveProblem = "cannot create the folder " + def.dataDir.string();
    Log("PREFS: cannot use " + def.dataDir.string() + "; prefs are kept in memory and never saved");
    return false;
  }

  s.busyTimeoutMs = def.busyTimeoutMs;
  for (int attempt = 0;; ++attempt) {
    sqlite3* db = nullptr;
    Loaded loaded;
    std::optional<OpenFailure> failure =
        OpenAndLoad(filePath_, def.busyTimeoutMs, false, &db, &loaded);
    if (!failure) {
      s.db = db;
      s.values = std::move(loaded.values);
      s.skipped = std::move(loaded.skipped);
      stats_.rowsSkippedOnLoad = loaded.skippedRows;
      if (!loaded.writeProblem.empty()) {
        s.saveProblem = loaded.writeProblem;
        Log("PREFS: loaded " + where + " but cannot write to it (" + loaded.writeProblem +
            "); each save tries again");
      }
      break;
    }
    // A file we just created cannot be corrupt; if it looks so, something else is wrong.
    if (failure->status == OpenStatus::kUnusable || attempt > 0) {
      s.saveProblem = failure->why;
      // A save that cannot be written may still be read: the player keeps their progress.
      Loaded readBack;
      sqlite3* none = nullptr;
      if (failure->status == OpenStatus::kUnusable && PathExists(filePath_) &&
          NotAFileOfOurs(filePath_).empty() &&
          !OpenAndLoad(filePath_, def.busyTimeoutMs, true, &none, &readBack)) {
        s.values = std::move(readBack.values);
        s.skipped = std::move(readBack.skipped);
        stats_.rowsSkippedOnLoad = readBack.skippedRows;
        Log("PREFS: cannot write " + where + " (" + failure->why + "); loaded its " +
            std::to_string(s.values.size()) + " keys, kept in memory and never saved");
        return false;
      }
      Log("PREFS: cannot open " + where + " (" + failure->why +
          "); prefs are kept in memory and never saved");
      return false;
    }
    std::string why;
    std::optional<std::filesystem::path> aside = MoveAside(filePath_, &why);
    if (!aside) {
      s.saveProblem = failure->why + ", and it cannot be moved aside (" + why + ")";
      Log("PREFS: " + where + " is unusable (" + failure->why + ") and cannot be moved aside (" +
          why + "); prefs are kept in memory and never saved");
      return false;
    }
    Log("PREFS: " + where + " is unusable (" + failure->why + "); kept it aside as " +
        aside->string() + " and started from defaults");
  }
  return s.PrepareStatements(where);
}

bool PrefsStore::State::PrepareStatements(const std::string& where) {
  int rc = SQLITE_OK;
  auto prepare = [&](Stmt& stmt, const char* sql) {
    if (rc == SQLITE_OK) stmt = Prepare(db, sql, &rc);
  };
  prepare(updateValue, kUpdateValueSql);
  prepare(upsert, kUpsertSql);
  prepare(erase, kDeleteSql);
  prepare(clear, kClearSql);
  prepare(begin, kBeginSql);
  prepare(commit, kCommitSql);
  prepare(rollback, kRollbackSql);
  if (rc != SQLITE_OK) {
    saveProblem = ErrorText(db, rc);
    Log("PREFS: cannot prepare statements for " + where + " (" + saveProblem +
        "); prefs are kept in memory and never saved");
    CloseDb();
    return false;
  }
  return true;
}

const std::string& PrefsStore::saveProblem() const {
  return state_->saveProblem;
}

bool PrefsStore::isPersistent() const {
  return state_->db != nullptr;
}

int32_t PrefsStore::GetInt(std::string_view key, int32_t defaultValue) const {
  const int32_t* v = state_->Find<int32_t>(key);
  return v ? *v : defaultValue;
}

float PrefsStore::GetFloat(std::string_view key, float defaultValue) const {
  const float* v = state_->Find<float>(key);
  return v ? *v : defaultValue;
}

std::string PrefsStore::GetString(std::string_view key, std::string_view defaultValue) const {
  const std::string* v = state_->Find<std::string>(key);
  return v ? *v : std::string(defaultValue);
}

namespace {

// Refuses (with a log line) what could never be saved: it would fail every later flush.
bool Acceptable(std::string_view key, size_t valueBytes, bool isNaN) {
  if (key.size() > PrefsStore::kMaxBytes || valueBytes > PrefsStore::kMaxBytes) {
    Log("PREFS: refused key " + LogKey(key) + ": key or value longer than " +
        std::to_string(PrefsStore::kMaxBytes) + " bytes; the key keeps its value");
    return false;
  }
  if (isNaN) {
    Log("PREFS: refused NaN for key " + LogKey(key) + "; the key keeps its value");
    return false;
  }
  return true;
}

}  // namespace

void PrefsStore::SetInt(std::string_view key, int32_t value) {
  if (Acceptable(key, 0, false)) state_->Set(key, value);
}

void PrefsStore::SetFloat(std::string_view key, float value) {
  if (Acceptable(key, 0, std::isnan(value))) state_->Set(key, value);
}

void PrefsStore::SetString(std::string_view key, std::string_view value) {
  if (Acceptable(key, value.size(), false)) state_->Set(key, std::string(value));
}

bool PrefsStore::HasKey(std::string_view key) const {
  return state_->values.find(key) != state_->values.end();
}

void PrefsStore::DeleteKey(std::string_view key) {
  State& s = *state_;
  auto it = s.values.find(key);
  if (it != s.values.end()) {
    s.values.erase(it);
  } else if (auto sk = s.skipped.find(key); sk != s.skipped.end()) {
    s.skipped.erase(sk);  // its row is still in the file
  } else {
    return;
  }
  s.MarkDirty(key);
}

void PrefsStore::DeleteAll() {
  State& s = *state_;
  if (s.values.empty() && s.skipped.empty() && s.dirty.empty()) return;
  s.values.clear();
  s.skipped.clear();
  s.dirty.clear();
  s.clearAll = true;
}

bool PrefsStore::HasUnsavedChanges() const {
  return !state_->dirty.empty() || state_->clearAll;
}

size_t PrefsStore::KeyCount() const {
  return state_->values.size();
}

bool PrefsStore::Flush() {
  State& s = *state_;
  if (!s.db) return false;
  if (s.dirty.empty() && !s.clearAll) return true;

  uint64_t written = 0, deleted = 0;
  int rc = StepOnce(s.begin.get());
  if (rc == SQLITE_DONE && s.clearAll) rc = StepOnce(s.clear.get());
  for (auto key = s.dirty.begin(); rc == SQLITE_DONE && key != s.dirty.end(); ++key) {
    auto it = s.values.find(*key);
    if (it == s.values.end()) {
      if (s.clearAll) continue;  // the clear already removed it
      sqlite3_stmt* st = s.erase.get();
      sqlite3_bind_text(st, 1, key->data(), static_cast<int>(key->size()), SQLITE_STATIC);
      rc = StepOnce(st);
      sqlite3_clear_bindings(st);
      ++deleted;
      continue;
    }
    // After a clear there is no row to update.
    bool updated = false;
    if (!s.clearAll) {
      rc = WriteRow(s.updateValue.get(), *key, it->second);
      updated = rc == SQLITE_DONE && sqlite3_changes(s.db) > 0;
    }
    if (rc == SQLITE_DONE && !updated) rc = WriteRow(s.upsert.get(), *key, it->second);
    ++written;
  }
  if (rc == SQLITE_DONE) rc = StepOnce(s.commit.get());

  if (rc != SQLITE_DONE) {
    std::string why = ErrorText(s.db, rc);
    if (!sqlite3_get_autocommit(s.db)) StepOnce(s.rollback.get());
    // A damaged file fails every save alike: keep it aside and write the session to a new one.
    if (IsCorruption(rc) && !s.replacingDamagedFile && ReplaceDamagedFile(why)) {
      s.replacingDamagedFile = true;
      const bool saved = Flush();
      s.replacingDamagedFile = false;
      return saved;
    }
    ++stats_.flushesFailed;
    // Once per run of failures: a full disk would otherwise log at every save point.
    if (s.failedInARow++ == 0)
      Log("PREFS: could not save " + std::to_string(s.dirty.size() + (s.clearAll ? 1 : 0)) +
          " changes to " + filePath_.string() + " (" + why +
          "); keeping them and trying again at each save");
    if (s.db) s.saveProblem = PlainReason(s.db, rc);
    return false;
  }
  if (s.failedInARow > 0)
    Log("PREFS: saved to " + filePath_.string() + " again after " + std::to_string(s.failedInARow) +
        " failed attempts");
  s.failedInARow = 0;
  s.saveProblem.clear();
  ++stats_.flushesCommitted;
  stats_.rowsWritten += written;
  stats_.rowsDeleted += deleted;
  if (s.clearAll) ++stats_.clearsWritten;
  s.dirty.clear();
  s.clearAll = false;
  return true;
}

bool PrefsStore::ReplaceDamagedFile(const std::string& why) {
  State& s = *state_;
  const std::string where = filePath_.string();
  // The damaged bytes go aside as they are: no checkpoint of the WAL into them on close.
  sqlite3_db_config(s.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  s.CloseDb();
  std::string moveWhy;
  std::optional<std::filesystem::path> aside = MoveAside(filePath_, &moveWhy);
  if (!aside) {
    s.saveProblem = "it is damaged (" + why + ") and cannot be moved aside (" + moveWhy + ")";
    Log("PREFS: " + where + " is damaged (" + why + ") and cannot be moved aside (" + moveWhy +
        "); prefs are kept in memory and never saved");
    return false;
  }
  sqlite3* db = nullptr;
  Loaded fresh;
  if (std::optional<OpenFailure> f = OpenAndLoad(filePath_, s.busyTimeoutMs, false, &db, &fresh)) {
    s.saveProblem = f->why;
    Log("PREFS: " + where + " is damaged (" + why + "); kept it aside as " + aside->string() +
        " but cannot start a new file (" + f->why + "); prefs are kept in memory and never saved");
    return false;
  }
  s.db = db;
  if (!s.PrepareStatements(where)) return false;
  // The new file is empty, so every key of this session is a change to write; the rows skipped
  // at load stayed in the damaged file.
  s.dirty.clear();
  s.skipped.clear();
  s.clearAll = false;
  for (const auto& [key, value] : s.values) s.dirty.insert(key);
  Log("PREFS: " + where + " is damaged (" + why + "); kept it aside as " + aside->string() +
      " and saving this session's " + std::to_string(s.values.size()) + " keys into a new file");
  return true;
}

// [SECTION] Prefs facade

namespace {

PrefsStore* g_current = nullptr;
bool g_warnedNoStore = false;

std::unique_ptr<PrefsStore>& FallbackSlot() {
  static std::unique_ptr<PrefsStore> fallback;
  return fallback;
}

PrefsStore& Target() {
  if (g_current) return *g_current;
  if (!g_warnedNoStore) {
    g_warnedNoStore = true;
    Log("PREFS: no store installed; prefs are kept in memory and never saved");
  }
  std::unique_ptr<PrefsStore>& fallback = FallbackSlot();
  if (!fallback) fallback = std::make_unique<PrefsStore>();
  return *fallback;
}

}  // namespace

void Prefs::Install(PrefsStore* store) {
  g_current = store;
  g_warnedNoStore = false;
  FallbackSlot().reset();
}

PrefsStore* Prefs::Current() {
  return g_current;
}

int32_t Prefs::GetInt(std::string_view key, int32_t defaultValue) {
  return Target().GetInt(key, defaultValue);
}
float Prefs::GetFloat(std::string_view key, float defaultValue) {
  return Target().GetFloat(key, defaultValue);
}
std::string Prefs::GetString(std::string_view key, std::string_view defaultValue) {
  return Target().GetString(key, defaultValue);
}
void Prefs::SetInt(std::string_view key, int32_t value) {
  Target().SetInt(key, value);
}
void Prefs::SetFloat(std::string_view key, float value) {
  Target().SetFloat(key, value);
}
void Prefs::SetString(std::string_view key, std::string_view value) {
  Target().SetString(key, value);
}
bool Prefs::HasKey(std::string_view key) {
  return Target().HasKey(key);
}
void Prefs::DeleteKey(std::string_view key) {
  Target().DeleteKey(key);
}
void Prefs::DeleteAll() {
  Target().DeleteAll();
}
bool Prefs::Flush() {
  return Target().Flush();
}

}  // namespace engine
