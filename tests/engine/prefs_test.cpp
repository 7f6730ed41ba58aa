// Tests of engine/prefs: round trips, what a flush writes, file mode, kills and bad files.
#include "engine/prefs/prefs.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/base/base.h"
#include "support/log_capture.h"

// Handed to posix_spawn so that the child runs with the environment of this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using engine::Prefs;
using engine::PrefsDef;
using engine::PrefsStore;
using namespace std::string_literals;

// [SECTION] Helpers

class TempDir {
 public:
  // A private directory for one test. mkdtemp replaces the X's in place, so it needs a writable
  // buffer, and the finished name is then read back from the same string.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "prefs_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. Declare the
  // directory before the stores and connections that use it, so that they close before their files
  // are removed.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path file() const { return path_ / PrefsStore::kFileName; }

 private:
  fs::path path_;
};

using LogCapture = ::testsupport::LogCapture;

// prefix + i (built by appending: GCC 12 at -O3 warns falsely about "literal" + std::string).
std::string Numbered(std::string_view prefix, int64_t i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

// A file that cannot be read gives an empty string, not a failure, so callers that depend on the
// content check for empty themselves.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  // 0xffff lies outside the range of the mask 07777, so a missing file can never pass a comparison
  // with a real mode.
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

// Files in `dir` whose name starts with "prefs.sqlite.corrupt-" (the main files kept aside).
std::vector<fs::path> KeptAside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // A database may be moved together with its side files. Leaving those out makes each
    // kept-aside database count once.
    if (name.starts_with("prefs.sqlite.corrupt-") && !name.ends_with("-wal") &&
        !name.ends_with("-shm") && !name.ends_with("-journal"))
      out.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting by path makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// A direct SQLite connection to look at (or damage) the file behind a store.
class Sql {
 public:
  // May create the file, which the makers of foreign databases below depend on. The busy timeout
  // makes this connection wait up to 2 s for a lock held by a store instead of failing at once.
  explicit Sql(const fs::path& p) {
    int rc = sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 2000);
  }
  ~Sql() { sqlite3_close_v2(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  // Runs several statements split by semicolons. A BEGIN stays open after the call, since the
  // connection is the same, which is how the tests below hold a lock until a later COMMIT.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }
  // Each row as its columns joined with '|' (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    // If the prepare failed, stmt is null and the step returns an error code, so the loop ends and
    // the check after it fails as well. Finalizing a null statement does nothing.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) row += "|";
        // The length comes from sqlite3_column_bytes, asked for after the text so that it counts
        // UTF-8 bytes. Building the string from the pointer alone would cut a value at an embedded
        // zero byte.
        const unsigned char* t = sqlite3_column_text(stmt, c);
        row += t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, c)))
                 : "NULL";
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return rows;
  }
  // Gives -1 when there is no row, which no count can be. A NULL in the first column becomes the
  // text "NULL" and makes stoll throw.
  int64_t Int(const std::string& sql) {
    std::vector<std::string> rows = Rows(sql);
    return rows.empty() ? -1 : std::stoll(rows[0]);
  }

 private:
  sqlite3* db_ = nullptr;
};

using Value = std::variant<int32_t, float, std::string>;

struct Case {
  std::string key;
  Value value;
};

// The variant holds one alternative at a time, so one of the three setters runs and the kind
// stored is the kind of the case.
void Set(PrefsStore& store, const Case& c) {
  if (auto* i = std::get_if<int32_t>(&c.value)) store.SetInt(c.key, *i);
  if (auto* f = std::get_if<float>(&c.value)) store.SetFloat(c.key, *f);
  if (auto* s = std::get_if<std::string>(&c.value)) store.SetString(c.key, *s);
}

// The key reads back its value through its own getter and the default through the others.
void ExpectHolds(const PrefsStore& store, const Case& c) {
  // The defaults 12345, 99.5 and "default" appear in none of the cases, so getting one back proves
  // the getter refused the key rather than found an equal value.
  SCOPED_TRACE("key \"" + c.key + "\"");
  EXPECT_TRUE(store.HasKey(c.key));
  if (auto* i = std::get_if<int32_t>(&c.value)) {
    EXPECT_EQ(store.GetInt(c.key, 12345), *i);
  } else {
    EXPECT_EQ(store.GetInt(c.key, 12345), 12345);
  }
  if (auto* f = std::get_if<float>(&c.value)) {
    // Compared by bits because -0.0f == 0.0f is true; an ordinary comparison would not notice a
    // lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(store.GetFloat(c.key, 99.5f)), std::bit_cast<uint32_t>(*f))
        << store.GetFloat(c.key, 99.5f) << " vs " << *f;
  } else {
    EXPECT_EQ(store.GetFloat(c.key, 99.5f), 99.5f);
  }
  if (auto* s = std::get_if<std::string>(&c.value)) {
    EXPECT_EQ(store.GetString(c.key, "default"), *s);
  } else {
    EXPECT_EQ(store.GetString(c.key, "default"), "default");
  }
}

// The keys must be unique, since the reopened store is expected to hold as many keys as there are
// cases. Texts with a zero byte need the s suffix: without it "a\0b" would end after the a.
std::vector<Case> RoundTripCases() {
  return {
      {"int.zero", int32_t{0}},
      {"int.negative", int32_t{-1}},
      {"int.min", std::numeric_limits<int32_t>::min()},
      {"int.max", std::numeric_limits<int32_t>::max()},
      {"float.tenth", 0.1f},
      {"float.third", 1.0f / 3.0f},
      {"float.integral", 3.0f},  // stays a float, does not become an int
      {"float.negative_zero", -0.0f},
      {"float.denormal", std::numeric_limits<float>::denorm_min()},
      {"float.max", std::numeric_limits<float>::max()},
      {"float.lowest", std::numeric_limits<float>::lowest()},
      {"float.infinity", std::numeric_limits<float>::infinity()},
      {"float.minus_infinity", -std::numeric_limits<float>::infinity()},
      {"string.plain", "hello"s},
      {"string.empty", ""s},
      {"string.quotes", "it's \"quoted\" `twice` and 'again'"s},
      {"string.unicode", "h\u00e9llo w\u00f6rld \u2713 \u65e5\u672c\u8a9e \U0001F3AE"s},
      {"string.nul", "a\0b"s},
      {"string.sql", "x'); DROP TABLE prefs; --"s},
      {"string.long", std::string(100000, 'x')},
      // Keys are arbitrary text.
      {"'; DROP TABLE prefs; --", int32_t{7}},
      {"\" OR 1=1 --", "injected?"s},
      {"key with \"quotes\" and 'apostrophes'", "v"s},
      {"\u043a\u043b\u044e\u0447 \U0001F511", 2.5f},
      {"", int32_t{42}},
      {"nul\0key"s, int32_t{9}},
      {"a%_*?[]\\", int32_t{10}},
  };
}

// [SECTION] Round trips

TEST(PrefsStoreTest, EveryKindRoundTripsThroughFlushAndReopen) {
  TempDir dir;
  const std::vector<Case> cases = RoundTripCases();
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    EXPECT_TRUE(store.isPersistent());
    EXPECT_EQ(store.filePath(), dir.file());
    for (const Case& c : cases) Set(store, c);
    for (const Case& c : cases) ExpectHolds(store, c);  // before any flush: from memory
    EXPECT_TRUE(store.HasUnsavedChanges());
    ASSERT_TRUE(store.Flush());
    EXPECT_FALSE(store.HasUnsavedChanges());
  }
  PrefsStore reopened;
  // The first store was closed at the end of its block, so everything checked from here on was
  // read from the file.
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.KeyCount(), cases.size());
  for (const Case& c : cases) ExpectHolds(reopened, c);
  EXPECT_FALSE(reopened.HasKey("never.set"));
  EXPECT_EQ(reopened.GetInt("never.set"), 0);
  EXPECT_EQ(reopened.GetFloat("never.set"), 0.0f);
  EXPECT_EQ(reopened.GetString("never.set"), "");

  // Each kind is stored with its own SQLite type.
  Sql sql(dir.file());
  for (const std::string& row : sql.Rows("SELECT DISTINCT kind, typeof(value) FROM prefs"))
    EXPECT_TRUE(row == "int|integer" || row == "float|real" || row == "string|text") << row;
  EXPECT_EQ(sql.Int("SELECT count(*) FROM prefs"), static_cast<int64_t>(cases.size()));
}

TEST(PrefsStoreTest, ReadingAnotherKindReturnsTheDefault) {
  TempDir dir;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  store.SetInt("i", 5);
  store.SetFloat("f", 1.25f);
  store.SetString("s", "5");
  // No getter converts: an int does not read as a float, nor the text "5" as a number. The caller
  // gets its own default, as if the key were absent.
  EXPECT_EQ(store.GetFloat("i", -1.0f), -1.0f);
  EXPECT_EQ(store.GetString("i", "d"), "d");
  EXPECT_EQ(store.GetInt("f", -1), -1);
  EXPECT_EQ(store.GetString("f", "d"), "d");
  EXPECT_EQ(store.GetInt("s", -1), -1);  // "5" is a string, not an int
  EXPECT_EQ(store.GetFloat("s", -1.0f), -1.0f);

  // A key may change kind; the new kind is what is saved.
  store.SetString("i", "now a string");
  ASSERT_TRUE(store.Flush());
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.GetInt("i", -1), -1);
  EXPECT_EQ(reopened.GetString("i"), "now a string");
}

TEST(PrefsStoreTest, DeletesReachStorage) {
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    store.SetInt("keep", 1);
    store.SetInt("gone", 2);
    store.SetString("gone.too", "x");
    ASSERT_TRUE(store.Flush());
    store.DeleteKey("gone");
    store.DeleteKey("gone.too");
    store.DeleteKey("never.existed");  // nothing to do
    EXPECT_FALSE(store.HasKey("gone"));
    EXPECT_EQ(store.GetInt("gone", -1), -1);
    ASSERT_TRUE(store.Flush());
    // Two, not three: deleting a key that never existed counts for nothing.
    EXPECT_EQ(store.stats().rowsDeleted, 2u);
  }
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_TRUE(reopened.HasKey("keep"));
  EXPECT_FALSE(reopened.HasKey("gone"));
  EXPECT_FALSE(reopened.HasKey("gone.too"));
  EXPECT_EQ(reopened.KeyCount(), 1u);
}

// The set and the delete fall between two flushes, so the file must end up as if neither had
// happened.
TEST(PrefsStoreTest, SetThenDeleteBeforeAFlushLeavesNoRow) {
  TempDir dir;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  store.SetInt("brief", 1);
  store.DeleteKey("brief");
  ASSERT_TRUE(store.Flush());
  Sql sql(dir.file());
  EXPECT_EQ(sql.Int("SELECT count(*) FROM prefs"), 0);
}

TEST(PrefsStoreTest, DeleteAllThenSetWorks) {
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    for (int i = 0; i < 10; ++i) store.SetInt(Numbered("old", i), i);
    ASSERT_TRUE(store.Flush());
    store.DeleteAll();
    EXPECT_EQ(store.KeyCount(), 0u);
    EXPECT_FALSE(store.HasKey("old3"));
    // The clear has to reach the file before the new sets do. In the other order, old3 = 33 and
    // "new" would be wiped along with the ten old rows.
    store.SetInt("old3", 33);  // set again after DeleteAll, before the flush
    store.SetString("new", "fresh");
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(store.stats().clearsWritten, 1u);
  }
  {
    PrefsStore reopened;
    ASSERT_TRUE(reopened.Open(dir.path()));
    EXPECT_EQ(reopened.KeyCount(), 2u);
    EXPECT_EQ(reopened.GetInt("old3"), 33);
    EXPECT_EQ(reopened.GetString("new"), "fresh");
    EXPECT_FALSE(reopened.HasKey("old4"));
    // DeleteAll flushed on its own, then Set after that flush.
    reopened.DeleteAll();
    // Here the clear is flushed alone. If it stayed pending after that flush, the next one would
    // repeat it; the single key checked below shows the final state.
    ASSERT_TRUE(reopened.Flush());
    reopened.SetFloat("after", 0.5f);
    ASSERT_TRUE(reopened.Flush());
  }
  PrefsStore last;
  ASSERT_TRUE(last.Open(dir.path()));
  EXPECT_EQ(last.KeyCount(), 1u);
  EXPECT_EQ(last.GetFloat("after"), 0.5f);
}

// [SECTION] What a flush writes

// Triggers in the file record every row operation the store performs.
void InstallAudit(Sql& sql) {
  // Triggers belong to the database file, so they fire for the store's connection too. Separate
  // insert and update records show whether an existing row was changed in place: an INSERT OR
  // REPLACE would be recorded as an insert.
  sql.Exec(
      "CREATE TABLE audit(op TEXT, key TEXT);"
      "CREATE TRIGGER audit_insert AFTER INSERT ON prefs "
      "BEGIN INSERT INTO audit VALUES ('insert', NEW.key); END;"
      "CREATE TRIGGER audit_update AFTER UPDATE ON prefs "
      "BEGIN INSERT INTO audit VALUES ('update', NEW.key); END;"
      "CREATE TRIGGER audit_delete AFTER DELETE ON prefs "
      "BEGIN INSERT INTO audit VALUES ('delete', OLD.key); END;");
}

TEST(PrefsStoreTest, FlushWritesOnlyChangedKeys) {
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    for (int i = 0; i < 20; ++i) store.SetInt(Numbered("k", i), i);
    store.SetString("name", "Ada");
    ASSERT_TRUE(store.Flush());
    // Twenty ints and one string. The counters belong to one store object, so the store opened
    // below starts again from zero.
    EXPECT_EQ(store.stats().rowsWritten, 21u);
  }
  Sql sql(dir.file());
  InstallAudit(sql);

  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));  // extra tables and triggers are not a wrong schema
  EXPECT_EQ(store.KeyCount(), 21u);
  store.SetInt("k3", 300);         // changed
  store.SetInt("k4", 4);           // same value: not a change
  store.SetString("name", "Ada");  // same value: not a change
  store.SetInt("k5", 500);         // changed, then changed back: written once, harmlessly
  store.SetInt("k5", 5);
  store.DeleteKey("k7");
  store.SetFloat("new", 1.5f);
  ASSERT_TRUE(store.Flush());

  // Sorted by operation and then key, because the order in which the store writes its rows is not
  // part of what is tested. k4 and name are absent: setting an equal value is no change.
  std::vector<std::string> ops = sql.Rows("SELECT op || ' ' || key FROM audit ORDER BY op, key");
  EXPECT_EQ(ops, (std::vector<std::string>{"delete k7", "insert new", "update k3", "update k5"}));
  EXPECT_EQ(store.stats().flushesCommitted, 1u);
  // k3, k5 and new. k5 went to 500 and back to 5 but is still written, since the store compares
  // with its value in memory at each set, not with the file at the flush.
  EXPECT_EQ(store.stats().rowsWritten, 3u);
  EXPECT_EQ(store.stats().rowsDeleted, 1u);
  EXPECT_EQ(sql.Int("SELECT value FROM prefs WHERE key = 'k3'"), 300);

  // Nothing changed: no transaction at all (another connection sees no new commit).
  sql.Exec("DELETE FROM audit");
  // data_version changes when some other connection commits, so both readings must come from this
  // one. It is read after the connection's own DELETE, leaving the store as the one possible cause
  // of a difference.
  int64_t version = sql.Int("PRAGMA data_version");
  store.SetInt("k3", 300);
  EXPECT_FALSE(store.HasUnsavedChanges());
  EXPECT_TRUE(store.Flush());
  EXPECT_EQ(sql.Int("PRAGMA data_version"), version);
  EXPECT_EQ(store.stats().flushesCommitted, 1u);
  EXPECT_TRUE(sql.Rows("SELECT * FROM audit").empty());

  // DeleteAll is one statement, and keys set after it are written after it.
  store.DeleteAll();
  store.SetInt("k1", 1);
  ASSERT_TRUE(store.Flush());
  // The first flush removed k7 and added new, so the table still held 21 rows. The trigger runs
  // per row, which is why one DELETE statement leaves 21 records.
  EXPECT_EQ(sql.Int("SELECT count(*) FROM audit WHERE op = 'delete'"), 21);
  EXPECT_EQ(sql.Rows("SELECT key FROM prefs"), std::vector<std::string>{"k1"});
}

TEST(PrefsStoreTest, AFailedFlushKeepsItsChangesForTheNextFlush) {
  TempDir dir;
  PrefsStore store;
  PrefsDef def;
  def.dataDir = dir.path();
  // A short wait lets the flush against the locked file fail after about 10 ms instead of holding
  // up the test.
  def.busyTimeoutMs = 10;
  ASSERT_TRUE(store.Open(def));
  store.SetInt("a", 1);
  ASSERT_TRUE(store.Flush());

  store.SetInt("a", 2);
  store.SetString("b", "two");
  // The key is not in the store, so this adds no pending change; the log message below therefore
  // counts 2, for a and b.
  store.DeleteKey("missing");
  {
    Sql other(dir.file());
    // Takes the write lock straight away, without waiting for a first write, so the store's flush
    // finds the file busy.
    other.Exec("BEGIN IMMEDIATE");  // another writer holds the file
    LogCapture log;
    EXPECT_FALSE(store.Flush());
    EXPECT_EQ(log.Count("PREFS: could not save 2 changes"), 1) << log.All();
    EXPECT_TRUE(store.HasUnsavedChanges());
    EXPECT_EQ(store.stats().flushesFailed, 1u);
    EXPECT_EQ(store.GetInt("a"), 2);  // memory keeps the new values
    // The lock must be released before the retry below, or that flush would fail in the same way.
    other.Exec("COMMIT");
  }
  ASSERT_TRUE(store.Flush());  // retried
  EXPECT_FALSE(store.HasUnsavedChanges());
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.GetInt("a"), 2);
  EXPECT_EQ(reopened.GetString("b"), "two");
}

TEST(PrefsStoreTest, AFlushFailingHalfwayWritesNothing) {
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    store.SetInt("before", 1);
    ASSERT_TRUE(store.Flush());
  }
  Sql sql(dir.file());
  // Lets every row through but the one with this key, so a flush fails in the middle of its work
  // and not at its start.
  sql.Exec(
      "CREATE TRIGGER poison BEFORE INSERT ON prefs WHEN NEW.key = 'poison' "
      "BEGIN SELECT RAISE(ABORT, 'poisoned'); END;");

  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  store.DeleteKey("before");
  for (int i = 0; i < 50; ++i) store.SetInt(Numbered("k", i), i);
  store.SetInt("poison", 1);
  for (int i = 50; i < 100; ++i) store.SetInt(Numbered("k", i), i);
  {
    LogCapture log;
    EXPECT_FALSE(store.Flush());
    EXPECT_EQ(log.Count("poisoned"), 1) << log.All();
  }
  // Neither the delete nor any of the hundred good rows may remain: the flush is a single
  // transaction and the failure rolls it back whole.
  EXPECT_EQ(sql.Rows("SELECT key FROM prefs"), std::vector<std::string>{"before"});

  sql.Exec("DROP TRIGGER poison");
  ASSERT_TRUE(store.Flush());
  // The hundred numbered keys and poison itself. The failed flush kept all its changes pending,
  // including the delete of "before".
  EXPECT_EQ(sql.Int("SELECT count(*) FROM prefs"), 101);
  EXPECT_EQ(sql.Int("SELECT count(*) FROM prefs WHERE key = 'before'"), 0);
}

// Both stores loaded the file while it was empty, so b knows nothing of from.a. A flush that
// rewrote the whole table from memory would erase it.
TEST(PrefsStoreTest, TwoStoresOnOneFileKeepEachOthersKeys) {
  TempDir dir;
  PrefsStore a, b;
  ASSERT_TRUE(a.Open(dir.path()));
  ASSERT_TRUE(b.Open(dir.path()));
  a.SetInt("from.a", 1);
  b.SetInt("from.b", 2);
  ASSERT_TRUE(a.Flush());
  ASSERT_TRUE(b.Flush());  // writes only its own change, so a's key survives
  PrefsStore c;
  ASSERT_TRUE(c.Open(dir.path()));
  EXPECT_EQ(c.GetInt("from.a"), 1);
  EXPECT_EQ(c.GetInt("from.b"), 2);
}

TEST(PrefsStoreTest, UnsavedChangesAreDroppedOnCloseAndLogged) {
  TempDir dir;
  {
    LogCapture log;
    // The optional lets the store be destroyed in the middle of the block, while the log capture
    // is still there to see the message.
    std::optional<PrefsStore> store(std::in_place);
    ASSERT_TRUE(store->Open(dir.path()));
    store->SetInt("saved", 1);
    ASSERT_TRUE(store->Flush());
    store->SetInt("unsaved", 2);
    store->DeleteKey("saved");
    store.reset();  // closed without a flush
    EXPECT_EQ(log.Count("PREFS: closing"), 1) << log.All();
    // One pending set and one pending delete. Neither reaches the file, so on reopening the
    // deleted key is back and the new one is missing.
    EXPECT_EQ(log.Count("with 2 unsaved changes"), 1) << log.All();
  }
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_TRUE(reopened.HasKey("saved"));
  EXPECT_FALSE(reopened.HasKey("unsaved"));
}

TEST(PrefsStoreTest, ValuesThatCouldNeverBeSavedAreRefused) {
  TempDir dir;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  store.SetFloat("f", 2.0f);
  store.SetString("s", "short");
  LogCapture log;
  // SQLite turns a NaN into NULL, which a NOT NULL value column rejects. Accepting it in memory
  // would make the flush fail, and keep failing as long as the value stayed pending.
  store.SetFloat("f", std::numeric_limits<float>::quiet_NaN());
  store.SetFloat("g", std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(log.Count("PREFS: refused NaN"), 2) << log.All();
  // One byte over the limit, tried both as a value and as a key. A refused set leaves the earlier
  // value in place, so s is still "short" and the count stays 2.
  const std::string huge(PrefsStore::kMaxBytes + 1, 'h');
  store.SetString("s", huge);
  store.SetInt(huge, 1);
  EXPECT_EQ(log.Count("longer than"), 2) << log.All();
  EXPECT_EQ(store.GetFloat("f"), 2.0f);
  EXPECT_FALSE(store.HasKey("g"));
  EXPECT_EQ(store.GetString("s"), "short");
  EXPECT_EQ(store.KeyCount(), 2u);
  EXPECT_TRUE(store.Flush());
  EXPECT_FALSE(store.HasUnsavedChanges());
}

// [SECTION] File mode

TEST(PrefsStoreTest, FilesAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With an empty umask the system takes no permission bits away, so the modes checked below are
  // the store's own doing.
  mode_t previous = ::umask(0);
  {
    PrefsStore store;
    // A subdirectory that does not exist yet, so Open has to create it; the temporary directory
    // itself is already private thanks to mkdtemp and would prove nothing.
    ASSERT_TRUE(store.Open(dir.path() / "data"));
    // umask can be read only by setting it. Setting 0 again returns the current value, which shows
    // whether Open left a different one behind.
    EXPECT_EQ(::umask(0), 0u) << "Open restores the umask";
    store.SetString("secret", "s");
    ASSERT_TRUE(store.Flush());
    const fs::path file = dir.path() / "data" / PrefsStore::kFileName;
    EXPECT_EQ(ModeOf(dir.path() / "data"), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    // Checked while the store is open, because SQLite removes both side files when the last
    // connection closes cleanly.
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    ASSERT_TRUE(fs::exists(file.string() + "-shm"));
    EXPECT_EQ(ModeOf(file.string() + "-wal"), 0600u);
    EXPECT_EQ(ModeOf(file.string() + "-shm"), 0600u);
  }
  ::umask(previous);
}

TEST(PrefsStoreTest, AnExistingLooseFileIsTightened) {
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    store.SetInt("a", 1);
    ASSERT_TRUE(store.Flush());
  }
  // Makes the file readable by everyone, so the mode found after the next Open shows that Open
  // also corrects files it did not create.
  ASSERT_EQ(::chmod(dir.file().c_str(), 0644), 0);
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  EXPECT_EQ(store.GetInt("a"), 1);
  EXPECT_EQ(ModeOf(dir.file()), 0600u);
}

// [SECTION] Bad files

struct BadFile {
  // One way to spoil the file: make receives the path of the database, writes it there, and leaves
  // it closed for the test to open.
  const char* name;
  void (*make)(const fs::path& file);
};
// GoogleTest finds this by argument-dependent lookup and prints the name; without it the parameter
// would show up as raw bytes.
void PrintTo(const BadFile& bad, std::ostream* os) {
  *os << bad.name;
}

void MakeGarbage(const fs::path& file) {
  // The fixed seed gives the same bytes on every run. The text at the front stands where SQLite
  // expects its own header.
  std::mt19937 rng(7);
  std::string bytes = "this is not a database, just bytes\n";
  while (bytes.size() < 8192) bytes += static_cast<char>(rng() & 0xff);
  WriteBytes(file, bytes);
}

// A sound SQLite database without a prefs table, so it is the schema check and not the file format
// that must reject it.
void MakeOtherSchema(const fs::path& file) {
  Sql sql(file);
  sql.Exec(
      "CREATE TABLE scores(player TEXT, points INTEGER);"
      "INSERT INTO scores VALUES ('ada', 10), ('bob', 7);");
}

// The table has the right name but lacks the kind column. Its volume = 3 must not leak through:
// the test expects the default for that key.
void MakePrefsWithOtherColumns(const fs::path& file) {
  Sql sql(file);
  sql.Exec(
      "CREATE TABLE prefs(key TEXT PRIMARY KEY, value);"
      "INSERT INTO prefs VALUES ('volume', 3);");
}

void MakeTruncated(const fs::path& file) {
  {
    PrefsStore store;
    // An assertion in a helper returns from the helper alone, which is why the test asks
    // HasFatalFailure after calling it.
    ASSERT_TRUE(store.Open(file.parent_path()));
    for (int i = 0; i < 300; ++i)
      store.SetString(Numbered("key", i), std::string(100, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(store.Flush());
  }
  ASSERT_FALSE(fs::exists(file.string() + "-wal"));  // the close checkpointed everything
  // Half of the file keeps a valid header but loses pages it refers to. The wal file had to be
  // gone first, as the missing pages could otherwise still be read from it.
  auto size = fs::file_size(file);
  ASSERT_GT(size, 8u * 4096u);
  fs::resize_file(file, size / 2);
}

class PrefsBadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(PrefsBadFileTest, IsKeptAsideAndTheStoreStartsFresh) {
  TempDir dir;
  GetParam().make(dir.file());
  ASSERT_FALSE(HasFatalFailure());
  // Taken before Open touches anything, so it can be compared byte by byte with the copy that was
  // moved aside.
  const std::string original = ReadBytes(dir.file());
  ASSERT_FALSE(original.empty());
  {
    LogCapture log;
    PrefsStore store;
    EXPECT_TRUE(store.Open(dir.path()));
    EXPECT_TRUE(store.isPersistent());
    std::vector<fs::path> aside = KeptAside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadBytes(aside[0]), original) << "the kept-aside file keeps the original bytes";
    // One message for the whole incident, and it names the new path so that the user can find the
    // old data.
    ASSERT_EQ(log.Count("PREFS: "), 1) << log.All();
    EXPECT_EQ(log.Count("kept it aside as " + aside[0].string()), 1) << log.All();

    EXPECT_EQ(store.KeyCount(), 0u);
    // volume, points and key1 occur in the files the makers write. Getting the defaults shows that
    // nothing was salvaged from them.
    EXPECT_EQ(store.GetInt("volume", 8), 8);
    EXPECT_EQ(store.GetInt("points", -1), -1);
    EXPECT_EQ(store.GetString("key1", "default"), "default");
    store.SetInt("volume", 5);
    ASSERT_TRUE(store.Flush());
  }
  // The second opening must be silent and must not move anything again: the replacement written by
  // the first is a proper store.
  LogCapture log;
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.GetInt("volume"), 5);
  EXPECT_TRUE(log.lines.empty()) << log.All();
  EXPECT_EQ(KeptAside(dir.path()).size(), 1u);
  EXPECT_EQ(ModeOf(dir.file()), 0600u);
}

// The last argument turns the case name into part of the test name, so it must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Prefs, PrefsBadFileTest,
    ::testing::Values(BadFile{"Garbage", MakeGarbage}, BadFile{"OtherSchema", MakeOtherSchema},
                      BadFile{"PrefsWithOtherColumns", MakePrefsWithOtherColumns},
                      BadFile{"Truncated", MakeTruncated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrefsStoreTest, ASecondBadFileNeverReplacesTheFirstKeptAside) {
  TempDir dir;
  std::vector<std::string> originals;
  for (int round = 0; round < 3; ++round) {
    std::string bytes = Numbered("garbage number ", round) + std::string(5000, 'g');
    originals.push_back(bytes);
    // Overwrites the fresh database that the round before left under the same name; that round's
    // store was closed when its iteration ended.
    WriteBytes(dir.file(), bytes);
    LogCapture log;
    PrefsStore store;
    EXPECT_TRUE(store.Open(dir.path()));
    EXPECT_EQ(log.Count("kept it aside"), 1) << log.All();
  }
  std::vector<std::string> kept;
  for (const fs::path& p : KeptAside(dir.path())) kept.push_back(ReadBytes(p));
  // File names need not sort in the order of creation, so the contents are sorted instead. The
  // originals are already in order, as they differ first in the digit 0, 1 or 2.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, originals);
}

TEST(PrefsStoreTest, AnEmptyFileIsAFreshStore) {
  TempDir dir;
  // SQLite treats a file of zero bytes as a new database, so this is not damage: no message and
  // nothing moved aside.
  WriteBytes(dir.file(), "");
  LogCapture log;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  EXPECT_TRUE(log.lines.empty()) << log.All();
  EXPECT_TRUE(KeptAside(dir.path()).empty());
  store.SetInt("a", 1);
  EXPECT_TRUE(store.Flush());
}

TEST(PrefsStoreTest, RowsOfTheWrongTypeAreSkipped) {
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    store.SetInt("good.int", 5);
    store.SetString("good.string", "s");
    ASSERT_TRUE(store.Flush());
  }
  {
    Sql sql(dir.file());
    // The kinds are all valid and the values are not. 1099511627776 is 2^40, beyond int32, and
    // 1e300 is beyond the float maximum of about 3.4e38. The 3 is refused as well, because a float
    // must be stored as a real.
    sql.Exec(
        "INSERT INTO prefs VALUES ('int.as.text', 'int', 'abc');"
        "INSERT INTO prefs VALUES ('int.as.real', 'int', 1.5);"
        "INSERT INTO prefs VALUES ('int.too.big', 'int', 1099511627776);"
        "INSERT INTO prefs VALUES ('float.as.int', 'float', 3);"
        "INSERT INTO prefs VALUES ('float.too.big', 'float', 1e300);"
        "INSERT INTO prefs VALUES ('string.as.int', 'string', 5);"
        "INSERT INTO prefs VALUES ('string.as.blob', 'string', x'0001');");
  }
  LogCapture log;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  // Bad rows do not condemn the file. They are skipped one by one while the good ones load.
  EXPECT_TRUE(KeptAside(dir.path()).empty());
  EXPECT_EQ(store.KeyCount(), 2u);
  EXPECT_EQ(store.GetInt("good.int"), 5);
  EXPECT_EQ(store.GetString("good.string"), "s");
  EXPECT_EQ(store.stats().rowsSkippedOnLoad, 7u);
  EXPECT_FALSE(store.HasKey("int.as.text"));
  EXPECT_EQ(store.GetInt("int.as.text", -1), -1);
  EXPECT_EQ(log.Count("PREFS: skipped key"), 5) << log.All();  // at most five logged one by one
  EXPECT_EQ(log.Count("PREFS: skipped 7 rows"), 1) << log.All();

  // The rows stay in the file until the game replaces or deletes them.
  store.SetInt("int.as.text", 1);
  store.DeleteKey("string.as.blob");
  ASSERT_TRUE(store.Flush());
  Sql sql(dir.file());
  EXPECT_EQ(sql.Int("SELECT value FROM prefs WHERE key = 'int.as.text'"), 1);
  EXPECT_EQ(sql.Int("SELECT count(*) FROM prefs WHERE key = 'string.as.blob'"), 0);
  // Of nine rows one was deleted. The set of int.as.text replaced its bad row instead of adding
  // another, although the store had never loaded that key.
  EXPECT_EQ(sql.Int("SELECT count(*) FROM prefs"), 8);  // 2 good + 6 skipped
}

// [SECTION] Running in memory

TEST(PrefsStoreTest, AnUncreatableDirectoryRunsInMemory) {
  TempDir dir;
  // A regular file where a parent directory is needed makes creation fail for any user. Removing
  // write permission would not stop a test run as root.
  WriteBytes(dir.path() / "file", "a regular file");
  LogCapture log;
  PrefsStore store;
  EXPECT_FALSE(store.Open(dir.path() / "file" / "data"));
  EXPECT_FALSE(store.isPersistent());
  EXPECT_EQ(log.Count("PREFS: cannot use"), 1) << log.All();
  store.SetInt("a", 1);
  store.SetString("b", "bee");
  EXPECT_EQ(store.GetInt("a"), 1);
  EXPECT_EQ(store.GetString("b"), "bee");
  // In memory a flush cannot succeed. It says so and keeps the changes marked as unsaved instead
  // of pretending they were stored.
  EXPECT_FALSE(store.Flush());
  EXPECT_TRUE(store.HasUnsavedChanges());
}

TEST(PrefsStoreTest, AFileThatCannotBeOpenedIsLeftAloneAndTheStoreRunsInMemory) {
  TempDir dir;
  fs::create_directory(dir.file());  // prefs.sqlite is a directory
  LogCapture log;
  PrefsStore store;
  EXPECT_FALSE(store.Open(dir.path()));
  EXPECT_EQ(log.Count("PREFS: cannot open"), 1) << log.All();
  // Failing to open is not the same as bad content: the store must not rename what it could not
  // read, and falls back to memory.
  EXPECT_TRUE(fs::is_directory(dir.file()));
  EXPECT_TRUE(KeptAside(dir.path()).empty());
  store.SetInt("a", 1);
  EXPECT_EQ(store.GetInt("a"), 1);
  EXPECT_FALSE(store.Flush());
}

TEST(PrefsStoreTest, AFileLockedByAnotherConnectionIsLeftAlone) {
  TempDir dir;
  Sql other(dir.file());
  // In rollback journal mode an exclusive transaction shuts out readers too; in WAL mode they
  // could still read and Open would get further. The table must have the schema the store accepts,
  // or the later Open would move the file aside.
  other.Exec(
      "PRAGMA journal_mode = DELETE;"
      "CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN "
      "('int','float','string')), value NOT NULL);"
      "INSERT INTO prefs VALUES ('level', 'int', 4);"
      "BEGIN EXCLUSIVE;");
  {
    LogCapture log;
    PrefsStore store;
    PrefsDef def;
    def.dataDir = dir.path();
    def.busyTimeoutMs = 10;
    EXPECT_FALSE(store.Open(def));
    EXPECT_EQ(log.Count("PREFS: cannot open"), 1) << log.All();
    // Busy does not mean damaged. Moving the file aside here would take it away from the
    // connection that is using it.
    EXPECT_TRUE(KeptAside(dir.path()).empty());
  }
  other.Exec("COMMIT");
  // A new store after the lock is released reads the row, so the failed attempt changed nothing in
  // the file.
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  EXPECT_EQ(store.GetInt("level"), 4);
}

TEST(PrefsStoreTest, ANeverOpenedStoreIsInMemory) {
  PrefsStore store;
  EXPECT_FALSE(store.isPersistent());
  // False even with nothing to save, so the result tells a caller about missing storage and not
  // just about lost changes.
  EXPECT_FALSE(store.Flush());
  store.SetFloat("f", 0.25f);
  EXPECT_EQ(store.GetFloat("f"), 0.25f);
  EXPECT_FALSE(store.Flush());
}

// [SECTION] Facade

TEST(PrefsFacadeTest, WithoutAStoreCallsGoToAnUnsavedMemoryStoreAndLogOnce) {
  // Starts from an empty fallback store and a message not yet logged, whatever earlier tests did
  // with this process-wide state.
  Prefs::Install(nullptr);
  LogCapture log;
  EXPECT_EQ(Prefs::Current(), nullptr);
  EXPECT_FALSE(Prefs::HasKey("a"));
  Prefs::SetInt("a", 1);
  Prefs::SetFloat("f", 0.5f);
  Prefs::SetString("s", "x");
  EXPECT_EQ(Prefs::GetInt("a"), 1);
  EXPECT_EQ(Prefs::GetFloat("f"), 0.5f);
  EXPECT_EQ(Prefs::GetString("s"), "x");
  EXPECT_FALSE(Prefs::Flush());
  EXPECT_EQ(log.Count("PREFS: no store installed"), 1) << log.All();
  Prefs::Install(nullptr);  // starts the fallback empty again
  EXPECT_FALSE(Prefs::HasKey("a"));
  // Installing null again also resets the once-only message, so the HasKey just above logged it a
  // second time.
  EXPECT_EQ(log.Count("PREFS: no store installed"), 2) << log.All();
}

TEST(PrefsFacadeTest, CallsGoToTheInstalledStore) {
  TempDir dir;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  Prefs::Install(&store);
  LogCapture log;
  EXPECT_EQ(Prefs::Current(), &store);
  Prefs::SetInt("level", 3);
  Prefs::SetFloat("volume", 0.75f);
  Prefs::SetString("name", "Ada");
  Prefs::SetInt("temp", 1);
  Prefs::DeleteKey("temp");
  EXPECT_TRUE(Prefs::HasKey("level"));
  EXPECT_FALSE(Prefs::HasKey("temp"));
  EXPECT_EQ(store.GetInt("level"), 3);
  EXPECT_EQ(Prefs::GetFloat("volume"), 0.75f);
  EXPECT_EQ(Prefs::GetString("name"), "Ada");
  EXPECT_EQ(Prefs::GetString("level", "d"), "d");
  EXPECT_TRUE(Prefs::Flush());
  Prefs::DeleteAll();
  EXPECT_EQ(store.KeyCount(), 0u);
  EXPECT_TRUE(Prefs::Flush());
  // The one line: "level" read as a string.
  ASSERT_EQ(log.lines.size(), 1u) << log.All();
  EXPECT_EQ(log.Count("PREFS: key \"level\" holds an int, not a string"), 1) << log.All();
  Prefs::Install(nullptr);
  EXPECT_EQ(Prefs::Current(), nullptr);
}

// [SECTION] Damage the quick check misses, bad rows, readers of another kind

// A save with a key that is easy to find in its pages, closed so that the WAL is folded in.
void MakeSave(const fs::path& dir) {
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir));
  store.SetInt("moneys", 1234);
  store.SetInt("Stage", 42);
  store.SetString("flip.me.key", "value");
  for (int i = 0; i < 20; ++i) store.SetString(Numbered("filler", i), "x");
  ASSERT_TRUE(store.Flush());
}

struct PageOf {
  int64_t number = 0;  // 1-based
  size_t size = 0;
};

PageOf RootPageOf(const fs::path& file, const std::string& name) {
  Sql sql(file);
  return {sql.Int("SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'"),
          static_cast<size_t>(sql.Int("PRAGMA page_size"))};
}

// Flips the lowest bit of the first byte of `needle` inside `page`.
void FlipInPage(const fs::path& file, PageOf page, std::string_view needle) {
  std::string bytes = ReadBytes(file);
  const size_t start = static_cast<size_t>(page.number - 1) * page.size;
  ASSERT_LE(start + page.size, bytes.size());
  const size_t hit = bytes.find(needle, start);
  ASSERT_TRUE(hit != std::string::npos && hit < start + page.size)
      << "\"" << needle << "\" is not in page " << page.number;
  bytes[hit] = static_cast<char>(bytes[hit] ^ 0x01);
  WriteBytes(file, bytes);
}

struct DamagedPage {
  const char* name;
  const char* object;  // whose root page is damaged ("" for the schema page)
  const char* needle;
  bool quickCheckMisses;
};
void PrintTo(const DamagedPage& d, std::ostream* os) {
  *os << d.name;
}

class PrefsDamagedPageTest : public ::testing::TestWithParam<DamagedPage> {};

TEST_P(PrefsDamagedPageTest, IsFoundAtOpenAndKeptAsideAndTheStoreStartsFresh) {
  const DamagedPage& d = GetParam();
  TempDir dir;
  MakeSave(dir.path());
  ASSERT_FALSE(HasFatalFailure());
  const PageOf page = *d.object ? RootPageOf(dir.file(), d.object) : PageOf{1, 4096};
  FlipInPage(dir.file(), page, d.needle);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(fs::exists(dir.file().string() + "-wal"));
  if (d.quickCheckMisses) {
    // The damage is of the kind that matters: the quick check alone would keep this file.
    Sql sql(dir.file());
    ASSERT_EQ(sql.Rows("PRAGMA quick_check"), std::vector<std::string>{"ok"});
  }
  const std::string damaged = ReadBytes(dir.file());
  {
    LogCapture log;
    PrefsStore store;
    EXPECT_TRUE(store.Open(dir.path()));
    const std::vector<fs::path> aside = KeptAside(dir.path());
    ASSERT_EQ(aside.size(), 1u) << log.All();
    EXPECT_EQ(ReadBytes(aside[0]), damaged);
    EXPECT_EQ(log.Count("kept it aside as"), 1) << log.All();
    EXPECT_EQ(store.KeyCount(), 0u);
    EXPECT_TRUE(store.saveProblem().empty()) << store.saveProblem();
    store.SetInt("moneys", 5);
    ASSERT_TRUE(store.Flush());
  }
  LogCapture log;
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.GetInt("moneys"), 5);
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

INSTANTIATE_TEST_SUITE_P(Prefs, PrefsDamagedPageTest,
                         ::testing::Values(DamagedPage{"Schema", "", "CHECK (kind", false},
                                           DamagedPage{"TableLeaf", "prefs", "flip.me.key", true},
                                           DamagedPage{"Index", "sqlite_autoindex_prefs_1",
                                                       "flip.me.key", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrefsStoreTest, AFlushThatFindsTheFileDamagedKeepsItAsideAndSavesTheSessionToANewFile) {
  TempDir dir;
  MakeSave(dir.path());
  ASSERT_FALSE(HasFatalFailure());
  const PageOf index = RootPageOf(dir.file(), "sqlite_autoindex_prefs_1");
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  {
    // Behind the store's back: the index page's type byte; then a write by another connection,
    // so that the store reads its pages afresh.
    std::string bytes = ReadBytes(dir.file());
    bytes[static_cast<size_t>(index.number - 1) * index.size] = 0;
    WriteBytes(dir.file(), bytes);
    Sql other(dir.file());
    other.Exec("PRAGMA user_version = 1");
  }
  store.SetInt("moneys", 999);  // updating an existing key reads the index
  store.SetString("new.key", "n");
  {
    LogCapture log;
    EXPECT_TRUE(store.Flush());
    EXPECT_EQ(log.Count("is damaged"), 1) << log.All();
    EXPECT_EQ(log.Count("into a new file"), 1) << log.All();
    EXPECT_EQ(KeptAside(dir.path()).size(), 1u);
    EXPECT_FALSE(store.HasUnsavedChanges());
    EXPECT_TRUE(store.saveProblem().empty()) << store.saveProblem();
  }
  store.SetInt("Stage", 43);
  ASSERT_TRUE(store.Flush());  // the new file takes later flushes as usual

  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.GetInt("moneys"), 999);
  EXPECT_EQ(reopened.GetInt("Stage"), 43);
  EXPECT_EQ(reopened.GetString("new.key"), "n");
  EXPECT_EQ(reopened.GetString("flip.me.key"), "value");  // loaded before the damage
  EXPECT_EQ(reopened.KeyCount(), 24u);
  EXPECT_EQ(KeptAside(dir.path()).size(), 1u);
}

TEST(PrefsStoreTest, RowsOfAnUnknownKindAreSkippedAloneAndLogged) {
  struct Odd {
    const char* key;
    const char* kind;
    const char* value;  // SQL
  };
  const Odd odd[] = {{"odd.bool", "bool", "1"},
                     {"odd.upper", "INT", "5"},
                     {"odd.empty", "", "'x'"},
                     {"odd.space", "string ", "'s'"}};
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    store.SetInt("moneys", 700);
    store.SetString("nickname", "Ada");
    ASSERT_TRUE(store.Flush());
  }
  {
    // Only a writer that ignores the table's CHECK can put these rows there.
    Sql sql(dir.file());
    sql.Exec("PRAGMA ignore_check_constraints = ON");
    for (const Odd& o : odd)
      sql.Exec(std::string("INSERT INTO prefs VALUES ('") + o.key + "', '" + o.kind + "', " +
               o.value + ")");
  }
  LogCapture log;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  EXPECT_TRUE(KeptAside(dir.path()).empty()) << log.All();
  EXPECT_EQ(store.GetInt("moneys"), 700);
  EXPECT_EQ(store.GetString("nickname"), "Ada");
  EXPECT_EQ(store.KeyCount(), 2u);
  EXPECT_EQ(store.stats().rowsSkippedOnLoad, std::size(odd));
  for (const Odd& o : odd) {
    EXPECT_FALSE(store.HasKey(o.key)) << o.key;
    EXPECT_EQ(log.Count(std::string("PREFS: skipped key \"") + o.key + "\""), 1) << log.All();
  }
  // A skipped row is replaced by the game's next value for it, with a kind the table accepts.
  store.SetInt("odd.bool", 1);
  ASSERT_TRUE(store.Flush());
  Sql sql(dir.file());
  EXPECT_EQ(sql.Rows("SELECT kind, value FROM prefs WHERE key = 'odd.bool'"),
            std::vector<std::string>{"int|1"});
}

TEST(PrefsStoreTest, ReadingAKeyAsAnotherKindGivesTheDefaultAndIsLoggedOncePerKey) {
  struct Case {
    Value stored;
    int readAs;  // 0 int, 1 float, 2 string
    const char* line;
  };
  const std::vector<Case> cases = {
      {"100"s, 0, "PREFS: key \"k0\" holds a string, not an int"},
      {int32_t{3}, 1, "PREFS: key \"k1\" holds an int, not a float"},
      {0.5f, 2, "PREFS: key \"k2\" holds a float, not a string"},
      {"x"s, 1, "PREFS: key \"k3\" holds a string, not a float"},
  };
  TempDir dir;
  {
    PrefsStore store;
    ASSERT_TRUE(store.Open(dir.path()));
    for (size_t i = 0; i < cases.size(); ++i)
      Set(store, {Numbered("k", static_cast<int64_t>(i)), cases[i].stored});
    ASSERT_TRUE(store.Flush());
  }
  LogCapture log;
  PrefsStore store;
  ASSERT_TRUE(store.Open(dir.path()));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string key = Numbered("k", static_cast<int64_t>(i));
      switch (cases[i].readAs) {
        case 0:
          EXPECT_EQ(store.GetInt(key, -7), -7);
          break;
        case 1:
          EXPECT_EQ(store.GetFloat(key, -7.0f), -7.0f);
          break;
        default:
          EXPECT_EQ(store.GetString(key, "d"), "d");
          break;
      }
    }
  }
  for (const Case& c : cases) EXPECT_EQ(log.Count(c.line), 1) << log.All();
  EXPECT_EQ(log.lines.size(), cases.size()) << log.All();
  EXPECT_EQ(store.GetString("k0"), "100");  // its own kind reads as saved
}

// [SECTION] Saves that cannot be written

TEST(PrefsStoreTest, ASaveAnotherProgramIsWritingIsLoadedReportedOnceAndSavedWhenItLetsGo) {
  TempDir dir;
  MakeSave(dir.path());
  ASSERT_FALSE(HasFatalFailure());
  Sql other(dir.file());
  other.Exec("BEGIN IMMEDIATE");
  PrefsDef def;
  def.dataDir = dir.path();
  def.busyTimeoutMs = 10;
  PrefsStore store;
  {
    LogCapture log;
    EXPECT_TRUE(store.Open(def));
    EXPECT_EQ(store.GetInt("moneys"), 1234);
    EXPECT_NE(store.saveProblem().find("locked"), std::string::npos) << store.saveProblem();
    EXPECT_EQ(log.Count("but cannot write to it"), 1) << log.All();
  }
  {
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
      store.SetInt("moneys", 2000 + i);
      EXPECT_FALSE(store.Flush());
    }
    EXPECT_EQ(log.Count("PREFS: could not save"), 1) << log.All();
    EXPECT_EQ(log.lines.size(), 1u) << log.All();
    EXPECT_EQ(store.stats().flushesFailed, 3u);
  }
  other.Exec("COMMIT");
  {
    LogCapture log;
    EXPECT_TRUE(store.Flush());
    EXPECT_EQ(log.Count("again after 3 failed attempts"), 1) << log.All();
    EXPECT_TRUE(store.saveProblem().empty()) << store.saveProblem();
  }
  PrefsStore reopened;
  ASSERT_TRUE(reopened.Open(dir.path()));
  EXPECT_EQ(reopened.GetInt("moneys"), 2002);
}

TEST(PrefsStoreTest, ADirectoryOrFifoInPlaceOfTheSaveIsNamedAsTheProblem) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
    const char* problem;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& f) { fs::create_directory(f); }, "a directory"},
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.file());
    LogCapture log;
    PrefsStore store;
    EXPECT_FALSE(store.Open(dir.path()));
    EXPECT_NE(store.saveProblem().find(c.problem), std::string::npos) << store.saveProblem();
    EXPECT_EQ(log.Count(dir.file().string()), 1) << log.All();
    EXPECT_TRUE(KeptAside(dir.path()).empty());
    store.SetInt("a", 1);
    EXPECT_FALSE(store.Flush());
  }
}

// Runs `body` in a child process (for process-wide limits); returns its report, empty when its
// checks held.
std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe: " + std::string(std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = body();
    if (report.empty()) report = "ok";
    [[maybe_unused]] ssize_t n = ::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died: " + report;
  return report == "ok" ? "" : report;
}

TEST(PrefsStoreTest, ASaveThatRunsOutOfDiskIsRetriedAtEachFlushReportedOnceAndLaterWritten) {
  TempDir dir;
  const std::string report = RunInChild([&]() -> std::string {
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures += what + "; ";
    };
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing us
    PrefsStore store;
    if (!store.Open(dir.path())) return "no store";
    store.SetInt("moneys", 10);
    if (!store.Flush()) return "no first flush";
    // The disk is full: no file may grow past 64 KiB, and the next value needs more.
    struct rlimit full {};
    ::getrlimit(RLIMIT_FSIZE, &full);
    const rlim_t unlimited = full.rlim_cur;
    full.rlim_cur = 64 << 10;
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) return "setrlimit failed";
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
      store.SetString("big", std::string(256 << 10, static_cast<char>('a' + i)));
      store.SetInt("moneys", 20 + i);
      check(!store.Flush(), "a flush past the limit claimed to save");
    }
    check(log.Count("PREFS: could not save") == 1, "not reported once: " + log.All());
    check(!store.saveProblem().empty(), "no problem named");
    check(store.HasUnsavedChanges(), "the changes were dropped");
    full.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &full);
    check(store.Flush(), "the flush after space came back failed: " + log.All());
    check(log.Count("again after 3 failed attempts") == 1, "no recovery line: " + log.All());
    check(store.saveProblem().empty(), "the problem outlived the save");
    PrefsStore reopened;
    check(reopened.Open(dir.path()), "cannot reopen");
    check(reopened.GetInt("moneys") == 22, "moneys not saved");
    check(reopened.GetString("big").size() == (256u << 10) && reopened.GetString("big")[0] == 'c',
          "the big value not saved");
    return failures;
  });
  EXPECT_EQ(report, "");
}

// [SECTION] Symbolic links

TEST(PrefsStoreTest, ASymbolicLinkInPlaceOfTheSaveOrASideFileIsNeverFollowed) {
  struct Case {
    const char* link;  // in the data directory
    bool dangling;
  };
  const Case cases[] = {{"prefs.sqlite", false},
                        {"prefs.sqlite", true},
                        {"prefs.sqlite-wal", false},
                        {"prefs.sqlite-shm", true},
                        {"prefs.sqlite-journal", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.dangling ? " (dangling)" : ""));
    TempDir dir, elsewhere;
    fs::create_directory(dir.path() / "data");
    const fs::path data = dir.path() / "data";
    if (std::string_view(c.link) != "prefs.sqlite") {
      MakeSave(data);
      ASSERT_FALSE(HasFatalFailure());
    }
    const fs::path target = elsewhere.path() / "target";
    if (!c.dangling) {
      WriteBytes(target, "not yours");
      ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    }
    const fs::path link = data / c.link;
    fs::create_symlink(target, link);
    const std::string before =
        fs::exists(data / "prefs.sqlite") && !fs::is_symlink(data / "prefs.sqlite")
            ? ReadBytes(data / "prefs.sqlite")
            : "";
    LogCapture log;
    {
      PrefsStore store;
      EXPECT_FALSE(store.Open(data));
      EXPECT_NE(store.saveProblem().find("symbolic link"), std::string::npos)
          << store.saveProblem();
      EXPECT_EQ(log.Count("symbolic link"), 1) << log.All();
      EXPECT_EQ(log.Count(c.link), 1) << log.All();
      store.SetInt("moneys", 1);
      EXPECT_FALSE(store.Flush());
    }
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(target)) << "a dangling link made a file outside the data directory";
    } else {
      EXPECT_EQ(ReadBytes(target), "not yours");
      EXPECT_EQ(ModeOf(target), 0644u);
    }
    if (!before.empty()) {
      EXPECT_EQ(ReadBytes(data / "prefs.sqlite"), before);
    }
    EXPECT_TRUE(KeptAside(data).empty());
  }
}

// [SECTION] Permissions, as a user they apply to

// Runs `body` in a child process that file modes apply to: as root (which ignores them) the
// child becomes "nobody" and owns `dir` first. Returns what the body reported (empty when its
// checks held), or nullopt when no such user can be had.
std::optional<std::string> RunUnprivileged(const fs::path& dir,
                                           const std::function<std::string()>& body) {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (uid == 0) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  return RunInChild([&]() -> std::string {
    if (::getuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (::lchown(entry.path().c_str(), uid, gid) != 0) return "lchown failed";
      if (::chown(dir.c_str(), uid, gid) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return "cannot become nobody: " + std::string(std::strerror(errno));
    }
    return body();
  });
}

struct Unwritable {
  const char* name;
  unsigned fileMode, dirMode;
  bool readable;  // the saved progress can still be read
};
void PrintTo(const Unwritable& u, std::ostream* os) {
  *os << u.name;
}

class PrefsUnwritableTest : public ::testing::TestWithParam<Unwritable> {};

TEST_P(PrefsUnwritableTest, AReadableSaveIsLoadedAndTheProblemIsNamed) {
  const Unwritable& u = GetParam();
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::optional<std::string> report = RunUnprivileged(dir.path(), [&]() -> std::string {
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures += what + "; ";
    };
    {
      PrefsStore store;
      if (!store.Open(data)) return "could not make the save";
      store.SetInt("moneys", 1234);
      store.SetInt("Stage", 42);
      if (!store.Flush()) return "could not make the save";
    }
    const fs::path file = data / PrefsStore::kFileName;
    const std::string before = ReadBytes(file);
    ::chmod(file.c_str(), u.fileMode);
    ::chmod(data.c_str(), u.dirMode);
    {
      LogCapture log;
      PrefsStore store;
      check(!store.Open(data), "Open claimed the file");
      check(!store.saveProblem().empty(), "no problem named");
      check(log.Count(file.string()) == 1, "the log does not name the file once: " + log.All());
      if (u.readable) {
        check(store.GetInt("moneys") == 1234, "moneys not loaded");
        check(store.GetInt("Stage") == 42, "Stage not loaded");
      } else {
        check(store.KeyCount() == 0, "loaded an unreadable file");
      }
      store.SetInt("moneys", 1);
      check(!store.Flush(), "a flush claimed to save");
    }
    ::chmod(data.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
    check(ReadBytes(file) == before, "the save changed");
    check(KeptAside(data).empty(), "the save was kept aside");
    return failures;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (file modes do not bind root)";
  EXPECT_EQ(*report, "");
}

INSTANTIATE_TEST_SUITE_P(Prefs, PrefsUnwritableTest,
                         ::testing::Values(Unwritable{"ReadOnlyFile", 0400, 0700, true},
                                           Unwritable{"ReadOnlyDirectory", 0600, 0500, true},
                                           Unwritable{"ReadOnlyFileAndDirectory", 0400, 0500, true},
                                           Unwritable{"UnreadableFile", 0200, 0700, false},
                                           Unwritable{"InaccessibleDirectory", 0600, 0000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// [SECTION] Kill test

#ifdef TIPTOE_PREFS_KILL_CHILD

// Reads the child's stdout: raw int32 values.
class ChildPipe {
 public:
  // Takes over the descriptor and closes it when destroyed. If the child is still running then,
  // its next write fails with SIGPIPE and ends it.
  explicit ChildPipe(int fd) : fd_(fd) {}
  ~ChildPipe() { ::close(fd_); }
  // Waits up to `timeout` for one value.
  bool ReadOne(int32_t* out, std::chrono::milliseconds timeout) {
    // One deadline covers the whole value. The time left is worked out again before every poll, so
    // bytes arriving in pieces cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < 4) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      if (!Fill()) return false;
    }
    std::memcpy(out, buffer_.data(), 4);
    // One read may bring several reports. The first four bytes are taken and the rest stay for the
    // next call or for ReadRest.
    buffer_.erase(0, 4);
    return true;
  }
  // After the child is gone: everything it wrote.
  std::vector<int32_t> ReadRest() {
    // Reads until end of file, which comes once no process holds the write end. The child must
    // therefore be dead first, or this would go on as long as it writes.
    while (Fill()) {
    }
    EXPECT_EQ(buffer_.size() % 4, 0u) << "a report was split";
    std::vector<int32_t> out(buffer_.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), buffer_.data(), out.size() * 4);
    buffer_.clear();
    return out;
  }

 private:
  bool Fill() {
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // End of file and a read error are treated alike: there is nothing more to collect.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
};

// Starts the child with its stdout connected to a new pipe and returns its pid, or -1. On success
// the caller owns the read end. The parent closes its copy of the write end either way, since with
// it open the reader would never see end of file.
pid_t SpawnChild(const fs::path& dataDir, int* readFd) {
  int fds[2];
  // Close-on-exec keeps both original ends out of the child. dup2 does not pass the flag on, so
  // the copy on stdout stays open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string program = TIPTOE_PREFS_KILL_CHILD;
  // argv wants writable char pointers, so both texts live in local strings that last until
  // posix_spawn has returned.
  std::string dir = dataDir.string();
  char* argv[] = {program.data(), dir.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  *readFd = fds[0];
  return pid;
}

// A child sets k0..k49 = n and flushes, for n = 1, 2, ...; it is killed at random moments. After
// each kill every key holds the same n, and that n is the last one the child reported flushed or
// the one it was flushing (committed before the report could be written).
TEST(PrefsKillTest, AKillNeverLeavesAMixOfIterations) {
  TempDir dir;
  // A new seed for every run explores different kill times; the trace prints it with any failure.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(Numbered("seed ", seed));
  std::mt19937 rng(seed);
  LogCapture log;  // the checks below open the file; none of them may find it damaged

  constexpr int kRounds = 100;
  constexpr int kKeys = 50;
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(Numbered("k", i));

  // Carried from round to round: each child continues from the file its predecessor left, so n
  // keeps growing over all hundred rounds.
  int32_t held = 0;  // the iteration the file holds (0: none flushed yet)
  int64_t flushes = 0;
  int committedBeforeReport = 0, killedBeforeReady = 0;
  // The 5 ms is a starting value that measurements can only raise. It bounds the early kills
  // below: at 5 ms they fall between 0 and 7.5 ms, so some land after the store has opened.
  std::chrono::microseconds startup(5000);  // longest start-to-ready time seen
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(Numbered("round ", round));
    int fd = -1;
    const auto spawned = std::chrono::steady_clock::now();
    pid_t pid = SpawnChild(dir.path(), &fd);
    ASSERT_GT(pid, 0) << "cannot start " << TIPTOE_PREFS_KILL_CHILD;
    ChildPipe pipe(fd);
    std::vector<int32_t> values;

    // Most kills land while the child flushes; every tenth round kills it somewhere between its
    // start and its first flush (opening, checking, loading the file); every tenth lets it run
    // longer (in an optimized build, past WAL checkpoints).
    std::chrono::microseconds delay;
    // True in rounds 3, 13 and so on up to 93. Nothing is read before the kill here, because
    // waiting for a report would mean the opening is already over.
    if (round % 10 == 3) {
      delay = std::chrono::microseconds(
          std::uniform_int_distribution<int64_t>(0, startup.count() * 3 / 2)(rng));
    } else {
      int32_t ready = 0;
      ASSERT_TRUE(pipe.ReadOne(&ready, std::chrono::seconds(20))) << "the child never opened";
      values.push_back(ready);
      startup = std::max(startup, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - spawned));
      // Wait for one flush, so that a slow (sanitized, loaded) machine still tests many flushes;
      // the random delay below then lands inside later ones.
      int32_t first = 0;
      ASSERT_TRUE(pipe.ReadOne(&first, std::chrono::seconds(20))) << "the child never flushed";
      values.push_back(first);
      delay =
          round % 10 == 7
              ? std::chrono::microseconds(std::uniform_int_distribution<int>(20000, 150000)(rng))
              : std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(rng));
    }
    std::this_thread::sleep_for(delay);
    // SIGKILL cannot be caught, so the child gets no chance to close the database or finish a
    // transaction; the next opening has to recover from whatever is there.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Waiting until the child is gone guarantees that its file locks are released and its end of
    // the pipe is closed before the pipe is drained and the file checked.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own, status " << status;
    for (int32_t v : pipe.ReadRest()) values.push_back(v);
    if (values.empty()) ++killedBeforeReady;

    // What the child saw and reported: it opened on `held`, then flushed held+1, held+2, ...
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(values[i], held + static_cast<int32_t>(i)) << "report " << i;
    // With no report at all the child may not have got as far as opening, so the last known state
    // is the one held before the round.
    const int32_t reported = values.empty() ? held : values.back();

    PrefsStore check;
    ASSERT_TRUE(check.Open(dir.path()));
    // k0 is the reference for the other keys. The default 0 covers a file in which nothing was
    // ever flushed, matching the child's own starting value.
    const int32_t now = check.GetInt(keys[0], 0);
    for (const std::string& key : keys)
      ASSERT_EQ(check.GetInt(key, 0), now) << key << " differs from k0: a torn flush";
    // Guards against lost rows: a missing key reads as 0, and a file at iteration 0 must hold no
    // keys at all.
    ASSERT_EQ(check.KeyCount(), now == 0 ? 0u : static_cast<size_t>(kKeys));
    // If the child opened on 12 and reported 13 and 14, the file may hold 14 or 15. Anything lower
    // means a confirmed flush was lost; 15 means the kill came after the commit and before the
    // report.
    ASSERT_TRUE(now == reported || now == reported + 1)
        << "file holds " << now << ", last reported " << reported;
    if (now == reported + 1) ++committedBeforeReport;
    // Counted from the file and not from the reports, so a flush that was committed but never
    // reported is included.
    flushes += now - held;
    held = now;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The capture has been active since before the first round, so this covers all hundred openings
  // by the checking store: no file was moved aside and no row skipped.
  EXPECT_TRUE(log.lines.empty()) << log.All();
  // Nine rounds in ten wait for a flush before the kill.
  EXPECT_GE(flushes, kRounds * 9 / 10) << "the children hardly flushed: the test proved little";
  std::cout << "[ prefs  ] " << kRounds << " kills in " << seconds << " s: " << flushes
            << " flushes, " << committedBeforeReport << " kills between commit and report, "
            << killedBeforeReady << " before the child reported ready\n";
}

#endif  // TIPTOE_PREFS_KILL_CHILD

}  // namespace
