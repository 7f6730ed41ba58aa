// The log file stays bounded however long the game runs: full files move aside, the oldest go.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/base.h"

namespace {

namespace fs = std::filesystem;

class LogRotation : public ::testing::Test {
 protected:
  LogRotation() {
    std::string pattern = (fs::temp_directory_path() / "tiptoe-log-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~LogRotation() override {
    engine::CloseLogFile();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path File(int n = 0) const {
    return n == 0 ? dir / "tiptoe.log" : dir / ("tiptoe.log." + std::to_string(n));
  }
  static std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  static std::string Numbered(int i) {
    std::string line = "LINE " + std::to_string(i) + " ";
    line.resize(99, '.');  // 100 bytes with the newline
    return line;
  }

  fs::path dir;
};

TEST_F(LogRotation, FullFilesMoveAsideAndOnlyTheNewestFewAreKept) {
  struct Case {
    int keptFiles;
    int lines;
  } cases[] = {{3, 95}, {1, 95}, {0, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE("kept files " + std::to_string(c.keptFiles));
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    ASSERT_TRUE(engine::OpenLogFile(File(), {.maxBytes = 1000, .keptFiles = c.keptFiles}));
    for (int i = 0; i < c.lines; ++i) engine::Log(Numbered(i));
    engine::CloseLogFile();

    // Newest last: the lines still on disk are the tail of what was logged, in order.
    std::vector<std::string> kept;
    for (int n = c.keptFiles; n >= 0; --n) {
      EXPECT_LE(fs::exists(File(n)) ? fs::file_size(File(n)) : 0, 1000u) << n;
      for (const std::string& l : Lines(File(n))) kept.push_back(l);
    }
    EXPECT_FALSE(fs::exists(File(c.keptFiles + 1)));
    ASSERT_FALSE(kept.empty());
    const int first = c.lines - static_cast<int>(kept.size());
    for (size_t k = 0; k < kept.size(); ++k)
      EXPECT_EQ(kept[k], Numbered(first + static_cast<int>(k)));
    EXPECT_LE(kept.size(), static_cast<size_t>(10 * (c.keptFiles + 1)));
    EXPECT_EQ(Lines(File()).size(), static_cast<size_t>(c.lines % 10)) << "the newest file";
  }
}

TEST_F(LogRotation, AFileAlreadyFullWhenTheGameStartsIsMovedAsideFirst) {
  { std::ofstream(File()) << std::string(2000, 'x') << '\n'; }
  { std::ofstream(File(1)) << "older\n"; }
  ASSERT_TRUE(engine::OpenLogFile(File(), {.maxBytes = 1000, .keptFiles = 2}));
  engine::Log("fresh");
  engine::CloseLogFile();
  EXPECT_EQ(Lines(File()), std::vector<std::string>{"fresh"});
  EXPECT_EQ(fs::file_size(File(1)), 2001u);
  EXPECT_EQ(Lines(File(2)), std::vector<std::string>{"older"});
}

TEST_F(LogRotation, AFileWithRoomLeftIsAppendedTo) {
  { std::ofstream(File()) << "earlier run\n"; }
  ASSERT_TRUE(engine::OpenLogFile(File()));
  engine::Log("this run");
  engine::CloseLogFile();
  EXPECT_EQ(Lines(File()), (std::vector<std::string>{"earlier run", "this run"}));
  EXPECT_FALSE(fs::exists(File(1)));
}

}  // namespace
