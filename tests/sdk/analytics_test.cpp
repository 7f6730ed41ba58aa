// The analytics services and their outbox: the JSON lines, their order, the file's durability,
// permissions and failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/analytics/analytics.h"
#include "sdk_test_support.h"

namespace {

namespace fs = std::filesystem;
using sdk::AnalyticsOutbox;
using sdk::AnalyticsRecord;
using sdk::AnalyticsService;
using sdk::EventAnalytics;
using sdk::EventParams;
using sdk::RevenueAnalytics;

// Drives the event parameters, the JSON line format and the outbox through real files in a
// temporary directory. A report becomes one JSON line held in memory, reaches the file on a flush,
// a send or the outbox's end, and is read back here as text. The outbox tests differ in what they
// do to that file: found too open, torn, replaced by a directory or a link, or cut short by a size
// limit. The reporting services find their outbox through a process-wide installed pointer, so a
// test installs one before it reports and the fixture clears it.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Masking with perms::all keeps the nine read, write and execute bits, so set-ID and sticky bits
// cannot upset a comparison.
fs::perms Mode(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

// [SECTION] Parameters and lines
TEST(EventParamsTest, KeysKeepTheirInsertionOrderAndSettingAgainReplacesInPlace) {
  EventParams p;
  // Four calls leave three entries: the second "alpha" overwrites the value at index 1 instead of
  // moving the key to the end.
  p.Set("zeta", 1).Set("alpha", "a").Set("mid", true).Set("alpha", "b");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].first, "zeta");
  EXPECT_EQ(p[1].first, "alpha");
  EXPECT_EQ(std::get<std::string>(p[1].second), "b");
  EXPECT_EQ(p[2].first, "mid");
  EXPECT_EQ(p.Find("nope"), nullptr);
}

TEST(EventParamsTest, ATextLiteralStaysTextAndEachNumberKeepsItsType) {
  EventParams p;
  // A string literal converts to bool by a built-in conversion, which C++ prefers over building a
  // std::string, so a careless overload set would store "yes" as true.
  p.Set("text", "yes").Set("int", 3).Set("float", 2.5f).Set("double", 2.5).Set("bool", false);
  EXPECT_TRUE(std::holds_alternative<std::string>(*p.Find("text")));
  EXPECT_TRUE(std::holds_alternative<int32_t>(*p.Find("int")));
  EXPECT_TRUE(std::holds_alternative<float>(*p.Find("float")));
  EXPECT_TRUE(std::holds_alternative<double>(*p.Find("double")));
  EXPECT_TRUE(std::holds_alternative<bool>(*p.Find("bool")));
}

TEST(AnalyticsLine, EachValueTypeIsWrittenAsItsJsonKind) {
  // JSON has no way to write NaN or infinity, so both become null.
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Floats are expected in the shortest text that reads back as the same float: 0.1f widened to
  // double would print as 0.10000000149011612. The double sum keeps its full digits for the same
  // reason. The lone byte 0xFF is not UTF-8 and turns into U+FFFD, the bytes EF BF BD.
  const struct {
    const char* name;
    EventParams params;
    const char* json;
  } cases[] = {
      {"text", EventParams().Set("k", "main_screen"), R"({"k":"main_screen"})"},
      {"int", EventParams().Set("k", -42), R"({"k":-42})"},
      {"int extremes",
       EventParams()
           .Set("lo", std::numeric_limits<int32_t>::min())
           .Set("hi", std::numeric_limits<int32_t>::max()),
       R"({"lo":-2147483648,"hi":2147483647})"},
      {"float shortest", EventParams().Set("k", 0.1f), R"({"k":0.1})"},
      {"float sum", EventParams().Set("k", 0.1f + 0.2f), R"({"k":0.3})"},
      {"float whole", EventParams().Set("k", 12.0f), R"({"k":12.0})"},
      {"double", EventParams().Set("k", 0.1 + 0.2), R"({"k":0.30000000000000004})"},
      {"booleans", EventParams().Set("t", true).Set("f", false), R"({"t":true,"f":false})"},
      {"no value", EventParams().SetNull("k"), R"({"k":null})"},
      {"not finite", EventParams().Set("f", kNaN).Set("d", HUGE_VAL), R"({"f":null,"d":null})"},
      {"escapes", EventParams().Set("k", "a\"b\\c\n"), R"({"k":"a\"b\\c\n"})"},
      {"bad UTF-8", EventParams().Set("k", "ok\xff"), "{\"k\":\"ok\xEF\xBF\xBD\"}"},
      {"empty", EventParams(), "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AnalyticsRecord r{AnalyticsService::Events, "e", c.params};
    // The whole line is compared as text, which pins the order service, event, params and the
    // absence of spaces, not just the parameter values.
    EXPECT_EQ(sdk::ToJsonLine(r),
              std::string(R"({"service":"events","event":"e","params":)") + c.json + "}");
  }
}

TEST(AnalyticsLine, TheRevenueServiceIsNamedInTheLine) {
  const AnalyticsRecord r{AnalyticsService::Revenue, "purchase",
                          EventParams().Set("currency", "USD").Set("value", "0.0123")};
  // ordered_json keeps the keys in file order, where plain json would sort them and hide a change
  // of order.
  const auto j = nlohmann::ordered_json::parse(sdk::ToJsonLine(r));
  EXPECT_EQ(j["service"], "revenue");
  EXPECT_EQ(j["event"], "purchase");
  EXPECT_EQ(j["params"].dump(), R"({"currency":"USD","value":"0.0123"})");
}

// [SECTION] Outbox
class Outbox : public ::testing::Test {
 protected:
  // The installed outbox and the observer list outlast a test, while the tests hand them local
  // objects. Clearing both keeps the next test from reporting into something that is gone.
  void TearDown() override {
    AnalyticsOutbox::Install(nullptr);
    sdk::AnalyticsReported().Clear();
  }
  fs::path File() const { return dir.path() / AnalyticsOutbox::kFileName; }

  // The fixture outlives the locals of a test body, so an outbox closes before its directory is
  // deleted.
  sdktest::TempDir dir;
};

TEST_F(Outbox, BothServicesReportIntoOneFileInReportOrderOnceSent) {
  AnalyticsOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir.path()));
  AnalyticsOutbox::Install(&outbox);
  EventAnalytics::ReportEvent("level_start", EventParams().Set("level_number", 3));
  RevenueAnalytics::LogPurchase(EventParams().Set("currency", "USD").Set("value", "0.01"));
  EventAnalytics::ReportEvent("video_ads_watch", EventParams().Set("connection", true));
  // One send through the event service covers the revenue line as well, since both services share
  // the outbox.
  EventAnalytics::SendBufferedEvents();
  // Read while the outbox is still open: sending is what makes them durable.
  const auto lines = ReadLines(File());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"service":"events","event":"level_start","params":{"level_number":3}})");
  EXPECT_EQ(
      lines[1],
      R"({"service":"revenue","event":"purchase","params":{"currency":"USD","value":"0.01"}})");
  EXPECT_EQ(lines[2],
            R"({"service":"events","event":"video_ads_watch","params":{"connection":true}})");
  // Syncing belongs to the send, not to the single report: three reports, one sync.
  EXPECT_EQ(outbox.stats().syncs, 1u);
}

TEST_F(Outbox, TheFileIsOwnerOnlyWhetherNewOrFoundLooser) {
  {
    // The inner scope closes the first outbox, so the second one meets an existing file.
    AnalyticsOutbox outbox;
    ASSERT_TRUE(outbox.Open(dir.path()));
    EXPECT_EQ(Mode(File()), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Loosens the mode from 0600 to 0644; opening again has to bring it back.
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  AnalyticsOutbox again;
  ASSERT_TRUE(again.Open(dir.path()));
  EXPECT_EQ(Mode(File()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Outbox, ReopeningAppendsAndALineTornByACrashDoesNotSwallowTheNext) {
  {
    std::ofstream seed(File());
    seed << R"({"service":"events","event":"old","params":{}})"
         << "\n"
         << R"({"service":"events","event":"torn","par)";
  }
  sdktest::LogCapture log;
  AnalyticsOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir.path()));
  outbox.Append({AnalyticsService::Events, "new", {}});
  ASSERT_TRUE(outbox.Flush());
  // The torn line never reached the services whole: it is cut off, not left between two reports.
  const auto lines = ReadLines(File());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"service":"events","event":"old","params":{}})");
  EXPECT_EQ(lines[1], R"({"service":"events","event":"new","params":{}})");
  EXPECT_EQ(log.Count("dropped a torn last line of 39 bytes"), 1);
}

TEST_F(Outbox, ATornLineIsCutWhereverTheLastWholeLineEnds) {
  const std::string whole = R"({"service":"events","event":"old","params":{}})";
  struct Case {
    const char* name;
    std::string seed;
    std::vector<std::string> kept;
    int logged;
  } cases[] = {
      {"only a torn line", R"({"service":"ev)", {}, 1},
      {"a torn line longer than a read block", whole + "\n" + std::string(10000, 'x'), {whole}, 1},
      {"whole lines only", whole + "\n", {whole}, 0},
      {"an empty file", "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(File(), std::ios::trunc) << c.seed; }
    sdktest::LogCapture log;
    {
      AnalyticsOutbox outbox;
      ASSERT_TRUE(outbox.Open(dir.path()));
      outbox.Append({AnalyticsService::Events, "new", {}});
    }
    std::vector<std::string> expected = c.kept;
    expected.push_back(R"({"service":"events","event":"new","params":{}})");
    EXPECT_EQ(ReadLines(File()), expected);
    EXPECT_EQ(log.Count("torn"), c.logged);
  }
}

TEST_F(Outbox, AFullFileIsRotatedSoTheOutboxKeepsTheNewestReportsWithinTwiceItsBound) {
  constexpr size_t kBound = 4096;
  const AnalyticsRecord record{AnalyticsService::Events, "level_start",
                               EventParams().Set("level_number", 12345)};
  const size_t lineBytes = sdk::ToJsonLine(record).size() + 1;
  const fs::path previous = File().string() + ".1";
  size_t total = 0;
  for (int run = 0; run < 3; ++run) {  // across reopenings, as across game starts
    AnalyticsOutbox outbox(kBound);
    ASSERT_TRUE(outbox.Open(dir.path()));
    for (int i = 0; i < 100; ++i) {
      outbox.Append(record);
      ASSERT_TRUE(outbox.Flush());
      ++total;
      ASSERT_LT(fs::file_size(File()), kBound + lineBytes);
    }
  }
  ASSERT_TRUE(fs::exists(previous));
  EXPECT_GE(fs::file_size(previous), kBound) << "rotated only once full";
  EXPECT_LT(fs::file_size(previous), kBound + lineBytes);
  // Nothing is lost but what fell off the oldest end, and every line is whole.
  const size_t kept = ReadLines(previous).size() + ReadLines(File()).size();
  EXPECT_EQ(kept, (fs::file_size(previous) + fs::file_size(File())) / lineBytes);
  EXPECT_LT(kept, total);
  for (const fs::path& f : {previous, File()})
    for (const std::string& line : ReadLines(f)) EXPECT_EQ(line, sdk::ToJsonLine(record));
}

TEST_F(Outbox, ReportsBufferedAtCloseAreWrittenWithoutASend) {
  {
    AnalyticsOutbox outbox;
    ASSERT_TRUE(outbox.Open(dir.path()));
    // There is no flush here: the destructor at the end of the scope has to write the line.
    outbox.Append({AnalyticsService::Events, "quit", {}});
  }
  EXPECT_EQ(ReadLines(File()).size(), 1u);
}

TEST_F(Outbox, AFileThatCannotBeOpenedIsLoggedOnceAndItsReportsWaitForIt) {
  // A directory where the file should be: no open can succeed until it goes away.
  fs::create_directories(File());
  sdktest::LogCapture log;
  AnalyticsOutbox outbox;
  EXPECT_FALSE(outbox.Open(dir.path()));
  // The outbox is installed although Open failed, since it still has to accept reports and keep
  // them.
  AnalyticsOutbox::Install(&outbox);
  for (int i = 0; i < 5; ++i) {
    EventAnalytics::ReportEvent("e" + std::to_string(i), {});
    EventAnalytics::SendBufferedEvents();
  }
  // The failed Open and the five failed sends together give one log line.
  EXPECT_EQ(log.Count("ANALYTICS: "), 1);
  EXPECT_EQ(outbox.stats().recordsAppended, 5u);
  fs::remove(File());
  // No second call to Open: the send itself retries the file, then writes the five waiting lines
  // in order.
  EventAnalytics::SendBufferedEvents();
  EXPECT_TRUE(log.Contains("works again"));
  const auto lines = ReadLines(File());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], R"({"service":"events","event":"e4","params":{}})");
}

TEST_F(Outbox, ASymlinkInPlaceOfTheFileIsRefusedAndItsTargetLeftAlone) {
  const fs::path target = dir.path() / "elsewhere.txt";
  { std::ofstream(target) << "keep\n"; }
  // The read bit for others is a marker. Had the outbox followed the link and tightened the mode,
  // the bit would be gone at the end.
  fs::permissions(target, fs::perms::owner_all | fs::perms::others_read);
  fs::create_symlink(target, File());
  sdktest::LogCapture log;
  AnalyticsOutbox outbox;
  EXPECT_FALSE(outbox.Open(dir.path()));
  outbox.Append({AnalyticsService::Events, "e", {}});
  // A flush tries the file again, so the refusal has to hold on this path too.
  EXPECT_FALSE(outbox.Flush());
  EXPECT_EQ(ReadLines(target), std::vector<std::string>{"keep"});
  EXPECT_TRUE((fs::status(target).permissions() & fs::perms::others_read) != fs::perms::none);
}

// A file size limit makes writes fail part-way, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the outbox can handle.
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Starting from the saved values leaves the hard limit alone; lowering just the soft one means
    // it can be raised again without privileges.
    rlimit tight = saved_;
    tight.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &tight);
  }
  // The limit goes back before the signal handler, so the default action is not restored while the
  // tight limit still holds.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }
  // A copy would restore the process-wide limit a second time, at the wrong moment.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST_F(Outbox, AFailingWriteIsLoggedOnceKeepsTheReportsAndFinishesThemLater) {
  AnalyticsOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir.path()));
  sdktest::LogCapture log;
  {
    // A line here is 76 bytes with its newline, so 24 bytes of the second one still get in.
    FileSizeLimit limit(100);  // the first line fits, the second is cut
    for (int i = 0; i < 4; ++i) {
      outbox.Append({AnalyticsService::Events, "event_" + std::to_string(i),
                     EventParams().Set("placement", "main_screen")});
      EXPECT_EQ(outbox.Flush(), i == 0);
    }
  }
  EXPECT_EQ(log.Count("ANALYTICS: "), 1);
  // Failures are counted one by one even though the log mentions them once.
  EXPECT_GT(outbox.stats().writeFailures, 1u);
  // The limit ended with the scope above, so this flush can write the rest.
  EXPECT_TRUE(outbox.Flush());
  const auto lines = ReadLines(File());
  // Resending the second line from its start would leave the 24 bytes already written in front of
  // it, and the parse below would throw.
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto j = nlohmann::json::parse(lines[i]);  // a cut line was finished, not repeated
    EXPECT_EQ(j["event"], "event_" + std::to_string(i));
  }
}

TEST_F(Outbox, ReportsBeyondTheMemoryCapAreDroppedAndCounted) {
  sdktest::LogCapture log;
  AnalyticsOutbox outbox;  // never opened: everything stays in memory
  const EventParams params = EventParams().Set("padding", std::string(1000, 'x'));
  const AnalyticsRecord record{AnalyticsService::Events, "big", params};
  // The added byte is the newline; with 1000 characters of padding a line comes to 1059 bytes.
  const size_t lineBytes = sdk::ToJsonLine(record).size() + 1;
  // Integer division gives the number of whole lines under the cap, so exactly the ten extra
  // appends must be dropped.
  const size_t fit = AnalyticsOutbox::kMaxPendingBytes / lineBytes;
  for (size_t i = 0; i < fit + 10; ++i) outbox.Append(record);
  // A dropped record does not count as appended.
  EXPECT_EQ(outbox.stats().recordsAppended, fit);
  EXPECT_EQ(outbox.stats().recordsDropped, 10u);
  EXPECT_LE(outbox.pendingBytes(), AnalyticsOutbox::kMaxPendingBytes);
  EXPECT_EQ(log.Count("dropped"), 1);
}

TEST_F(Outbox, ObserversHearEveryReportAndNamelessEventsAreDropped) {
  std::vector<std::string> heard;
  // Observers are independent of the outbox: this one hears reports while none is installed.
  sdk::AnalyticsReported() += [&](const AnalyticsRecord& r) {
    heard.push_back(std::string(sdk::ServiceName(r.service)) + ":" + r.event);
  };
  sdktest::LogCapture log;
  EventAnalytics::ReportEvent("rate_us", EventParams().Set("rate_result", 4));  // no outbox
  EventAnalytics::ReportEvent("", {});
  RevenueAnalytics::LogPurchase({});
  EventAnalytics::SendBufferedEvents();  // nothing to send to: harmless
  // The nameless event reaches no observer, while a purchase with empty parameters does, since the
  // service supplies its name.
  EXPECT_EQ(heard, (std::vector<std::string>{"events:rate_us", "revenue:purchase"}));
  EXPECT_EQ(log.Count("no outbox"), 1) << "said once, not per report";
  EXPECT_EQ(log.Count("without a name"), 1);
}

TEST_F(Outbox, ALargeBurstIsWrittenBeforeItIsSent) {
  AnalyticsOutbox outbox;
  ASSERT_TRUE(outbox.Open(dir.path()));
  const AnalyticsRecord record{AnalyticsService::Events, "burst",
                               EventParams().Set("padding", std::string(500, 'y'))};
  // These lines are 561 bytes long, 112,200 in all, and nothing flushes them. Append has to write
  // by itself once enough is pending.
  for (int i = 0; i < 200; ++i) outbox.Append(record);
  EXPECT_LT(outbox.pendingBytes(), AnalyticsOutbox::kWriteThresholdBytes);
  EXPECT_GT(outbox.stats().bytesWritten, 0u) << "memory stays bounded between sends";
}

}  // namespace
