// Analytics services: the event analytics service (named events with named parameters) and the
// revenue analytics service (its predefined purchase event), both kept in one durable local
// outbox.
//
//   sdk::AnalyticsOutbox outbox;
//   outbox.Open(dataDir);                   // <data dir>/analytics.jsonl, owner-only
//   sdk::AnalyticsOutbox::Install(&outbox);
//   sdk::EventAnalytics::ReportEvent("level_start", sdk::EventParams().Set("level_number", 3));
//   sdk::EventAnalytics::SendBufferedEvents();  // written and synced to disk
//
// [SECTION] Index
//   Parameters ... EventParams: an insertion-ordered dictionary of text, int, float, bool, double
//   Records ...... what one report is, and its JSON line
//   Outbox ....... the file every report is appended to, in report order
//   Services ..... EventAnalytics, RevenueAnalytics, and the observers of every report
//
// [SECTION] Outbox format
// One JSON object per line, in the order reported, across both services:
//   {"service":"events","event":"level_start","params":{"level_number":3,"level_random":false}}
//   {"service":"revenue","event":"purchase","params":{"currency":"USD","value":"0.0123"}}
// Keys keep their insertion order; ints and doubles are JSON numbers, a float is written as the
// shortest decimal that reads back as the same float (0.1f is 0.1, not 0.10000000149011612),
// booleans are JSON booleans, a parameter without a value is null, non-finite numbers are null.
// Text that is not valid UTF-8 has the bad bytes replaced with U+FFFD.
//
// [SECTION] Bounds
// The file is rotated at kMaxFileBytes (analytics.jsonl.1 holds the previous one). A line left
// unfinished by a crash or a kill is cut off when the file is next opened (logged): it never
// reached the services whole, and it must not sit in the middle of the file.
//
// [SECTION] Failures
// Reports are buffered in memory and written when the buffer grows large, on
// SendBufferedEvents (then also synced to disk) and when the outbox closes. A file that cannot
// be opened or written is logged once ("ANALYTICS: ..."), never stops the game, and is tried
// again on the next flush; unwritten reports are kept up to kMaxPendingBytes, later ones are
// dropped (counted in stats()). The reports still reach the observers.
//
// Main thread only, like the rest of the engine.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/event/event.h"

namespace sdk {

// [SECTION] Parameters
// std::monostate is a parameter without a value.
using ParamValue = std::variant<std::monostate, std::string, int32_t, float, bool, double>;

class EventParams {
 public:
  using Entry = std::pair<std::string, ParamValue>;

  // Setting a key that is already there replaces its value and keeps its place.
  EventParams& Set(std::string_view key, std::string_view value);
  EventParams& Set(std::string_view key, const std::string& value) {
    return Set(key, std::string_view(value));
  }
  // Without this overload a string literal would pick the bool one.
  EventParams& Set(std::string_view key, const char* value);
  EventParams& Set(std::string_view key, int32_t value);
  EventParams& Set(std::string_view key, float value);
  EventParams& Set(std::string_view key, bool value);
  EventParams& Set(std::string_view key, double value);
  // Any value, copied from another dictionary (a normalising pass, say).
  EventParams& SetValue(std::string_view key, ParamValue value);
  EventParams& SetNull(std::string_view key) { return SetValue(key, ParamValue{}); }

  // nullptr when the key is not there.
  const ParamValue* Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const Entry& operator[](size_t index) const { return entries_[index]; }

  friend bool operator==(const EventParams&, const EventParams&) = default;

 private:
  std::vector<Entry> entries_;
};

// [SECTION] Records
enum class AnalyticsService : uint8_t { Events, Revenue };
// "events" or "revenue", as written in the outbox.
std::string_view ServiceName(AnalyticsService service);

struct AnalyticsRecord {
  AnalyticsService service = AnalyticsService::Events;
  std::string event;
  EventParams params;
};

// The record's outbox line, without the newline.
std::string ToJsonLine(const AnalyticsRecord& record);

// [SECTION] Outbox
struct OutboxStats {
  uint64_t recordsAppended = 0;  // accepted into the buffer
  uint64_t recordsDropped = 0;   // refused because the buffer was full
  uint64_t bytesWritten = 0;     // reached the file
  uint64_t syncs = 0;            // completed flushes to disk
  uint64_t writeFailures = 0;    // failed opens, writes and syncs
};

class AnalyticsOutbox {
 public:
  static constexpr const char* kFileName = "analytics.jsonl";
  // The buffer is written without a sync once it holds this much.
  static constexpr size_t kWriteThresholdBytes = size_t{64} << 10;
  // Reports that could not be written are kept up to this much; later ones are dropped.
  static constexpr size_t kMaxPendingBytes = size_t{4} << 20;
  // Once the file holds this much it becomes analytics.jsonl.1 (replacing the one before) and a
  // new file starts: the outbox keeps the newest reports, at most twice this on disk.
  static constexpr size_t kMaxFileBytes = size_t{1} << 20;

  explicit AnalyticsOutbox(size_t maxFileBytes = kMaxFileBytes);
  ~AnalyticsOutbox();  // flushes, then closes
  AnalyticsOutbox(const AnalyticsOutbox&) = delete;
  AnalyticsOutbox& operator=(const AnalyticsOutbox&) = delete;

  // Opens (appends to) <ResolveDataDir(dir)>/analytics.jsonl, creating the directory and the
  // owner-only file when missing. A symlink or anything but a regular file is refused. False
  // (logged) when it cannot be opened: reports are then kept in memory and the open is tried
  // again on the next flush.
  bool Open(const std::filesystem::path& dir = {});
  // Flushes, then closes; later reports are kept in memory until the next Open.
  void Close();
  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& filePath() const { return filePath_; }

  void Append(const AnalyticsRecord& record);
  // Writes the buffer and syncs the file to disk. False when something could not be written
  // (it stays buffered) or no file was ever opened.
  bool Flush();
  size_t pendingBytes() const { return pending_.size(); }
  const OutboxStats& stats() const { return stats_; }

  // The services write to the installed outbox; nullptr uninstalls. It must outlive its
  // installation.
  static void Install(AnalyticsOutbox* outbox);
  static AnalyticsOutbox* Current();

 private:
  bool OpenFile();
  void DropTornLine(int fd, off_t size);
  void RotateIfFull();
  bool WritePending();
  void ReportFailure(const std::string& what);
  void ReportRecovery();

  int fd_ = -1;
  size_t maxFileBytes_;
  std::filesystem::path filePath_;
  std::string pending_;
  bool failing_ = false;  // a failure was logged and nothing has worked since
  bool droppingLogged_ = false;
  OutboxStats stats_;
};

// [SECTION] Services
// Every report of both services, as it goes to the outbox (installed or not).
engine::Event<const AnalyticsRecord&>& AnalyticsReported();

class EventAnalytics {
 public:
  // An event without a name is dropped (logged).
  static void ReportEvent(std::string_view name, EventParams params);
  // Writes every buffered report of both services to disk.
  static void SendBufferedEvents();
};

class RevenueAnalytics {
 public:
  static constexpr std::string_view kPurchaseEvent = "purchase";
  // The predefined purchase event with its text parameters.
  static void LogPurchase(EventParams params);
};

}  // namespace sdk
