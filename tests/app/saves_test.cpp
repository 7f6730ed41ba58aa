// The program when its saves cannot be used: a headless run stops at start and names the file
// and why, and a stop by signal says the progress is saved only when it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "app/app.h"
#include "app/program_support.h"
#include "engine/ui/ui.h"
#include "game/ui/ui.h"
#include "support/log_capture.h"

namespace {

using namespace programtest;  // NOLINT: the helpers read best unqualified

constexpr auto kTimeout = std::chrono::seconds(300);

class Saves : public ::testing::Test {
 protected:
  Saves() : dir(MakeTempDir("tiptoe-saves")) {}
  ~Saves() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }
  RunResult Autoplay(const fs::path& data, int levels) {
    return RunProgram(data.parent_path(),
                      {"--headless", "--seed", "7", "--data-dir", data.string(), "--autoplay",
                       std::to_string(levels)},
                      {}, {}, kTimeout);
  }
  fs::path dir;
};

// Another program's write transaction on the save, for the lifetime of the object.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~WriteLock() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(Saves, AHeadlessRunThatCannotSaveStopsAtStartNamingTheFileAndWhy) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "target") << "not yours\n";
  struct Case {
    const char* name;
    const char* file;  // in the data directory
    std::function<void(const fs::path& path)> make;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"directory",
       "prefs.sqlite",
       [](const fs::path& p) { fs::create_directory(p); },
       {"cannot save the progress in", "it is a directory"}},
      {"fifo",
       "prefs.sqlite",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       {"cannot save the progress in", "it is a FIFO"}},
      {"link",
       "prefs.sqlite",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "target", p); },
       {"cannot save the progress in", "it is a symbolic link"}},
      {"dangling-link",
       "prefs.sqlite",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "missing", p); },
       {"cannot save the progress in", "it is a symbolic link"}},
      {"log-link",
       "tiptoe.log",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "target", p); },
       {"cannot write the log in", "it is a symbolic link"}},
      {"dangling-log-link",
       "tiptoe.log",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "missing-log", p); },
       {"cannot write the log in", "it is a symbolic link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir / c.name;
    fs::create_directories(data);
    c.make(data / c.file);
    const RunResult run = Autoplay(data, 1);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find((data / c.file).string()), std::string::npos) << run.err;
    for (const std::string& m : c.messages)
      EXPECT_NE(run.err.find(m), std::string::npos) << run.err;
    EXPECT_TRUE(ParseLevels(run.out).empty());
  }
  EXPECT_EQ(ReadFile(elsewhere / "target"), "not yours\n");
  EXPECT_FALSE(fs::exists(elsewhere / "missing"));
  EXPECT_FALSE(fs::exists(elsewhere / "missing-log"));
}

TEST_F(Saves, ASaveAnotherProgramIsWritingStopsAHeadlessRunUntilItLetsGo) {
  const fs::path data = dir / "data";
  fs::create_directories(data);
  ASSERT_EQ(Autoplay(data, 1).exitCode, 0);
  const int stage = SavedInt(data, "Stage", -1);
  {
    WriteLock lock(data / "prefs.sqlite");
    const RunResult run = Autoplay(data, 1);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot save the progress in " + (data / "prefs.sqlite").string()),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
    EXPECT_TRUE(ParseLevels(run.out).empty());
  }
  const RunResult run = Autoplay(data, 1);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Level> levels = ParseLevels(run.out);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].stage, stage);
}

TEST_F(Saves, AStopBySignalWhileTheSaveIsLockedSaysTheProgressIsNotSaved) {
  const fs::path data = dir / "data";
  fs::create_directories(data);
  Child child({"--headless", "--seed", "7", "--data-dir", data.string(), "--autoplay", "40"},
              data / "stdout.txt", data / "stderr.txt");
  const auto end = std::chrono::steady_clock::now() + kTimeout;
  while (child.Running() && std::chrono::steady_clock::now() < end &&
         ParseLevels(ReadFile(data / "stdout.txt")).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(child.Running());
  int status = 0;
  {
    WriteLock lock(data / "prefs.sqlite");
    // Past at least one save point of the level being played.
    const size_t played = ParseLevels(ReadFile(data / "stdout.txt")).size();
    while (child.Running() && std::chrono::steady_clock::now() < end &&
           ParseLevels(ReadFile(data / "stdout.txt")).size() < played + 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(child.Running());
    ::kill(child.pid(), SIGTERM);
    status = child.Wait(std::chrono::seconds(60));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  const std::string err = ReadFile(data / "stderr.txt");
  EXPECT_EQ(err.find("the progress is saved"), std::string::npos) << err;
  EXPECT_NE(err.find("the progress could NOT be saved"), std::string::npos) << err;
  // The failures of every save point since the lock are one line.
  const std::string log = ReadFile(data / "tiptoe.log");
  size_t failures = 0;
  for (size_t at = log.find("PREFS: could not save"); at != std::string::npos;
       at = log.find("PREFS: could not save", at + 1))
    ++failures;
  EXPECT_EQ(failures, 1u) << log;
}

// The banner of the start screen as a player sees it: empty while hidden.
std::string StartScreenBanner() {
  const tiptoe::UIStart* start = tiptoe::UIManager::GetModule<tiptoe::UIStart>();
  const engine::ui::Text* text = start ? start->saveProblemText.Get() : nullptr;
  if (!text || !text->gameObject().activeInHierarchy()) return {};
  return text->text();
}

TEST_F(Saves, TheStartScreenSaysWhileSavingFailsAndWhyAndStopsOnceASaveWorks) {
  testsupport::LogCapture logs;
  const fs::path data = dir / "data";
  app::Options o;
  o.headless = true;
  o.dataDir = data;
  o.contentDir = TIPTOE_CONTENT_DIR;
  o.seed = 7;
  o.autoplayLevels = 4;
  std::vector<std::string> lines;
  o.summaryOut = [&](const std::string& line) { lines.push_back(line); };
  app::Game game(o);
  ASSERT_TRUE(game.error().empty()) << game.error();
  ASSERT_TRUE(tiptoe::Services().saveProblem) << "the program's wiring installs the service";
  EXPECT_EQ(tiptoe::Services().saveProblem(), "");

  // Locked through level 2, whose saves fail, until level 3's start screen has shown the banner;
  // level 3's saves work, so level 4's start screen has none.
  std::optional<WriteLock> lock;
  std::string duringLock, afterLock = "never seen";
  for (int frames = 0; game.Frame() && frames < 60 * 60 * 8; ++frames) {
    if (lines.size() == 1 && !lock) lock.emplace(data / "prefs.sqlite");
    const std::string banner = StartScreenBanner();
    if (lines.size() == 2 && !banner.empty() && lock) {
      duringLock = banner;
      lock.reset();
    }
    const tiptoe::UIStart* start = tiptoe::UIManager::GetModule<tiptoe::UIStart>();
    if (lines.size() == 3 && start && start->gameObject().activeInHierarchy()) afterLock = banner;
  }
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_NE(duringLock.find("PROGRESS CANNOT BE SAVED"), std::string::npos) << duringLock;
  EXPECT_NE(duringLock.find((data / "prefs.sqlite").string()), std::string::npos) << duringLock;
  EXPECT_NE(duringLock.find("locked"), std::string::npos) << duringLock;
  EXPECT_EQ(afterLock, "");
}

}  // namespace
