// Tests of what engine/base does in the data directory: the log file's mode, links never
// followed, and the mode of a directory the game creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/base/base.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "data_dir_test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log goes to the file only when no sink is set; each test closes it again.
class LogFile : public ::testing::Test {
 protected:
  ~LogFile() override { engine::CloseLogFile(); }
  TempDir dir;
};

TEST_F(LogFile, IsCreatedOwnerOnlyWhateverTheUmaskAndALooseOneIsTightened) {
  const mode_t previous = ::umask(0);
  const fs::path log = dir.path() / "tiptoe.log";
  ASSERT_TRUE(engine::OpenLogFile(log));
  EXPECT_EQ(ModeOf(log), 0600u);
  engine::CloseLogFile();
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
  ASSERT_TRUE(engine::OpenLogFile(log));
  EXPECT_EQ(ModeOf(log), 0600u);
  ::umask(previous);
}

TEST_F(LogFile, ALinkInItsPlaceIsRefusedWithItsNameAndItsTargetIsLeftAlone) {
  TempDir elsewhere;
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    const fs::path target = elsewhere.path() / (dangling ? "missing" : "target");
    if (!dangling) {
      std::ofstream(target) << "not yours\n";
      ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    }
    const fs::path log = dir.path() / (dangling ? "dangling.log" : "tiptoe.log");
    fs::create_symlink(target, log);
    testsupport::LogCapture capture;
    EXPECT_FALSE(engine::OpenLogFile(log));
    EXPECT_EQ(capture.Count("LOG: cannot open " + log.string() + ": it is a symbolic link"), 1)
        << capture.All();
    engine::SetLogSink({});
    engine::Log("a line that must not reach the target");
    if (dangling) {
      EXPECT_FALSE(fs::exists(target)) << "a file was created outside the data directory";
    } else {
      EXPECT_EQ(ReadBytes(target), "not yours\n");
      EXPECT_EQ(ModeOf(target), 0644u);
    }
  }
}

TEST_F(LogFile, SomethingOtherThanAFileInItsPlaceIsRefused) {
  const fs::path log = dir.path() / "tiptoe.log";
  fs::create_directory(log);
  testsupport::LogCapture capture;
  EXPECT_FALSE(engine::OpenLogFile(log));
  EXPECT_EQ(capture.Count("LOG: cannot open " + log.string()), 1) << capture.All();
}

TEST(DataDirectory, OneTheGameCreatesIsOwnerOnlyAndAnExistingOneKeepsItsMode) {
  TempDir dir;
  const mode_t previous = ::umask(0);
  const fs::path created = dir.path() / "a" / "tiptoe";
  ASSERT_TRUE(engine::EnsureDirectory(created));
  EXPECT_EQ(ModeOf(created), 0700u);
  const fs::path existing = dir.path() / "mine";
  fs::create_directory(existing);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
  ASSERT_TRUE(engine::EnsureDirectory(existing));
  EXPECT_EQ(ModeOf(existing), 0755u) << "a folder the player made is theirs";
  ::umask(previous);
}

}  // namespace
