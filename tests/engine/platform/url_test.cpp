// Web addresses for the desktop's opener: which are refused, the exact argument list the opener
// gets, and that a headless run (or one with no platform) starts nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/platform.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace {

TEST(UrlOpener, AWebAddressGoesToTheOpenerAsOneUnchangedArgument) {
  // Shell syntax in an address must reach the opener as text: there is no shell to read it.
  const char* urls[] = {
      "https://store.example.com/apps/tiptoe",
      "http://example.com",
      "HTTPS://Example.COM/Path?q=1#top",
      "https://example.com/a;rm%20-rf?x=$(touch%20/tmp/x)&y=`id`|cat>'f'\"",
      "https://user@example.com:8443/",
  };
  for (const char* url : urls) {
    const auto command = engine::UrlOpenerCommand(url);
    ASSERT_TRUE(command.has_value()) << url;
    EXPECT_EQ(*command, (std::vector<std::string>{"xdg-open", url})) << url;
  }
}

TEST(UrlOpener, AnythingButAnHttpOrHttpsAddressWithAHostIsRefusedAndLogged) {
  struct Case {
    std::string url;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"file:///etc/passwd", "not an http"},
      {"javascript:alert(1)", "not an http"},
      {"ftp://example.com/file", "not an http"},
      {"mailto:someone@example.com", "not an http"},
      {"-https://example.com", "not an http"},  // would read as an option of the opener
      {" https://example.com", "not an http"},
      {"httpsx://example.com", "not an http"},
      {"https:example.com", "not an http"},
      {"http://", "no host"},
      {"https:///etc/passwd", "no host"},
      {"https://?q", "no host"},
      {"https://example.com/a b", "space or control"},
      {"https://example.com/\nrm -rf ~", "space or control"},
      {"https://example.com/\t", "space or control"},
      {std::string("https://example.com/\0x", 21), "space or control"},
      {"https://example.com/\x7f", "space or control"},
      {"https://example.com/" + std::string(5000, 'a'), "longer than"},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture logs;
    EXPECT_FALSE(engine::UrlOpenerCommand(c.url).has_value()) << c.url;
    EXPECT_TRUE(logs.Contains("PLATFORM: refusing to open")) << c.url;
    EXPECT_TRUE(logs.Contains(c.why)) << c.url << "\n" << logs.All();
    EXPECT_FALSE(engine::OpenUrl(c.url)) << c.url;
  }
}

TEST(UrlOpener, TheLogShowsARefusedAddressWithoutItsControlCharacters) {
  testsupport::LogCapture logs;
  engine::UrlOpenerCommand("ftp://a\nFAKE LINE");
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_EQ(logs.lines[0].find('\n'), std::string::npos);
}

// An opener of our own first on PATH: it leaves a mark when anything runs it.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tiptoe-url-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    mark_ = dir_ / "opened";
    const fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << mark_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  bool Opened() const {
    // A started opener would need a moment to write its mark.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return fs::exists(mark_);
  }

  fs::path dir_, mark_;
  std::string oldPath_;
};

TEST_F(FakeOpener, WithoutAPlatformTheAddressIsOnlyLogged) {
  ASSERT_EQ(engine::Platform::Current(), nullptr);
  testsupport::LogCapture logs;
  EXPECT_TRUE(engine::OpenUrl("https://store.example.com/apps/tiptoe"));
  EXPECT_TRUE(logs.Contains("https://store.example.com/apps/tiptoe")) << logs.All();
  EXPECT_TRUE(logs.Contains("headless")) << logs.All();
  EXPECT_FALSE(Opened());
}

TEST_F(FakeOpener, AHeadlessPlatformOnlyLogsTheAddress) {
  auto platform = engine::Platform::CreateHeadless();
  ASSERT_TRUE(platform->isHeadless());
  testsupport::LogCapture logs;
  EXPECT_TRUE(engine::OpenUrl("http://example.com/"));
  EXPECT_TRUE(logs.Contains("http://example.com/")) << logs.All();
  EXPECT_FALSE(Opened());
}

}  // namespace
