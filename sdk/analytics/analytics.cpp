/*
 * Collects named events with typed parameters and stores them as JSON lines in a file. Both
 * services go through Report, which appends the record to the installed outbox and then raises
 * AnalyticsReported. The outbox queues lines in memory, writes them once enough have gathered, and
 * syncs the file on Flush; after a failure the unwritten bytes stay queued for a retry. Reports
 * made before an outbox is installed reach only the event's listeners.
 */
#include "sdk/analytics/analytics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/base/base.h"

namespace sdk {

// [SECTION] Parameters
EventParams& EventParams::SetValue(std::string_view key, ParamValue value) {
  // Keys stay unique: setting one again replaces its value but keeps its original position, which
  // is also its place in the JSON line.
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return *this;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
  return *this;
}

EventParams& EventParams::Set(std::string_view key, std::string_view value) {
  return SetValue(key, ParamValue(std::in_place_type<std::string>, value));
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and beats the one to string_view. Null is stored as empty text.
EventParams& EventParams::Set(std::string_view key, const char* value) {
  return Set(key, std::string_view(value ? value : ""));
}
EventParams& EventParams::Set(std::string_view key, int32_t value) {
  return SetValue(key, ParamValue(std::in_place_type<int32_t>, value));
}
EventParams& EventParams::Set(std::string_view key, float value) {
  return SetValue(key, ParamValue(std::in_place_type<float>, value));
}
EventParams& EventParams::Set(std::string_view key, bool value) {
  return SetValue(key, ParamValue(std::in_place_type<bool>, value));
}
EventParams& EventParams::Set(std::string_view key, double value) {
  return SetValue(key, ParamValue(std::in_place_type<double>, value));
}

// The pointer refers into the entries, so do not keep it across a Set, which may move them or
// change the value.
const ParamValue* EventParams::Find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

// [SECTION] Records
std::string_view ServiceName(AnalyticsService service) {
  return service == AnalyticsService::Revenue ? "revenue" : "events";
}

namespace {

using Json = nlohmann::ordered_json;

// The double nearest to the float's shortest decimal form, so the file shows what the game
// meant rather than the float's binary expansion.
double WidenShortest(float f) {
  // For 0.1f a plain cast gives 0.10000000149011612; going through the text "0.1" gives the double
  // 0.1. If formatting fails, the plain cast is used.
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  if (written.ec == std::errc()) std::from_chars(buf, written.ptr, d);
  return d;
}

Json ToJson(const ParamValue& value) {
  struct Visitor {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(const std::string& s) const { return s; }
    Json operator()(int32_t i) const { return i; }
    Json operator()(float f) const {
      // JSON has no NaN or infinity, so they are written as null.
      if (!std::isfinite(f)) return nullptr;
      return WidenShortest(f);
    }
    Json operator()(bool b) const { return b; }
    Json operator()(double d) const {
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

std::string ToJsonLine(const AnalyticsRecord& record) {
  Json params = Json::object();
  for (const auto& [key, value] : record.params) params[key] = ToJson(value);
  Json line = Json::object();
  line["service"] = ServiceName(record.service);
  line["event"] = record.event;
  line["params"] = std::move(params);
  // Indent -1 keeps the record on one line, and line breaks inside texts are escaped, so a newline
  // can end each record. The replace handler substitutes invalid UTF-8, where the default one
  // would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// [SECTION] Outbox
namespace {
// Not owned: the outbox's destructor clears this pointer if it still refers to that outbox.
AnalyticsOutbox* g_outbox = nullptr;
bool g_missingLogged = false;

std::string ErrnoText(int err) {
  return std::error_code(err, std::generic_category()).message();
}
}  // namespace

AnalyticsOutbox::AnalyticsOutbox() = default;

AnalyticsOutbox::~AnalyticsOutbox() {
  Close();
  if (g_outbox == this) Install(nullptr);
}

bool AnalyticsOutbox::Open(const std::filesystem::path& dir) {
  if (isOpen()) Close();
  const std::filesystem::path resolved = engine::ResolveDataDir(dir);
  // The path is set before anything can fail, so that a later Flush can try to open the file
  // again.
  filePath_ = resolved / kFileName;
  if (!engine::EnsureDirectory(resolved)) {
    ReportFailure("cannot create the directory " + resolved.string());
    return false;
  }
  return OpenFile();
}

bool AnalyticsOutbox::OpenFile() {
  // O_APPEND puts each write at the end, O_NOFOLLOW refuses a symbolic link as the file, and read
  // access is needed for the pread below. The mode 0600 applies only when the file is created.
  const int fd =
      ::open(filePath_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ReportFailure("cannot open " + filePath_.string() + ": " + ErrnoText(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ReportFailure("cannot use " + filePath_.string() + ": not a regular file");
    return false;
  }
  // An existing file may have been created with looser permissions.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    ReportFailure("cannot make " + filePath_.string() + " owner-only: " + ErrnoText(errno));
    return false;
  }
  // A line torn by a crash must not swallow the next report.
  if (st.st_size > 0) {
    char last = '\n';
    // The newline goes in front because reports may already be queued: after a torn tail, a queued
    // "A\n" becomes "\nA\n" and A starts its own line.
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') pending_.insert(0, "\n");
  }
  // Set only after every check has passed, so a negative fd_ means there is no usable file.
  fd_ = fd;
  return true;
}

void AnalyticsOutbox::Close() {
  if (fd_ < 0) return;
  Flush();
  ::close(fd_);
  fd_ = -1;
}

void AnalyticsOutbox::Append(const AnalyticsRecord& record) {
  std::string line = ToJsonLine(record);
  line.push_back('\n');
  // A record is queued whole or dropped whole, never cut. Records can be queued before the file is
  // open, and the limit bounds memory while nothing can be written.
  if (pending_.size() + line.size() > kMaxPendingBytes) {
    ++stats_.recordsDropped;
    if (!droppingLogged_) {
      droppingLogged_ = true;
      engine::Log("ANALYTICS: the unwritten reports fill " + std::to_string(kMaxPendingBytes) +
                  " bytes; new reports are dropped until " + filePath_.string() +
                  " can be written");
    }
    return;
  }
  pending_ += line;
  ++stats_.recordsAppended;
  // This writes without syncing. After a failed write the queue stays above the threshold, so each
  // further append tries again.
  if (fd_ >= 0 && pending_.size() >= kWriteThresholdBytes) WritePending();
}

bool AnalyticsOutbox::WritePending() {
  size_t done = 0;
  bool ok = true;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero result counts as failure too, since retrying it could loop forever. If 60 of 100
    // bytes were written before an error, those 60 are erased and the next call goes on from byte
    // 61.
    if (n <= 0) {
      ReportFailure("cannot write " + filePath_.string() + ": " +
                    (n < 0 ? ErrnoText(errno) : std::string("nothing was written")));
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // What reached the file is never written twice; a partial line is finished by the retry.
  pending_.erase(0, done);
  stats_.bytesWritten += done;
  return ok;
}

bool AnalyticsOutbox::Flush() {
  // Opens the file again after a failed Open or a Close; without a path there is nothing to open
  // and the result is false. True means both the write and the sync succeeded, and only then is a
  // recovery reported.
  if (fd_ < 0 && !filePath_.empty()) OpenFile();
  if (fd_ < 0) return false;
  if (!WritePending()) return false;
  if (::fsync(fd_) != 0) {
    ReportFailure("cannot sync " + filePath_.string() + ": " + ErrnoText(errno));
    return false;
  }
  ++stats_.syncs;
  ReportRecovery();
  return true;
}

void AnalyticsOutbox::ReportFailure(const std::string& what) {
  // Every failure is counted, but only the first is logged until ReportRecovery clears the flag,
  // so repeated retries do not flood the log.
  ++stats_.writeFailures;
  if (failing_) return;
  failing_ = true;
  engine::Log("ANALYTICS: " + what + "; reports are kept in memory and written later");
}

void AnalyticsOutbox::ReportRecovery() {
  if (!failing_) return;
  failing_ = false;
  droppingLogged_ = false;
  engine::Log("ANALYTICS: writing " + filePath_.string() + " works again");
}

void AnalyticsOutbox::Install(AnalyticsOutbox* outbox) {
  g_outbox = outbox;
  // Allows one new warning about a missing outbox after each change.
  g_missingLogged = false;
}

AnalyticsOutbox* AnalyticsOutbox::Current() {
  return g_outbox;
}

// [SECTION] Services
engine::Event<const AnalyticsRecord&>& AnalyticsReported() {
  // Created on the first call, so it can be used whatever the order in which other files' globals
  // are initialised.
  static engine::Event<const AnalyticsRecord&> event;
  return event;
}

namespace {
void Report(AnalyticsService service, std::string_view name, EventParams params) {
  if (name.empty()) {
    engine::Log("ANALYTICS: an event without a name was dropped");
    return;
  }
  // Listeners get this local by reference, so they must copy what they want to keep. They are
  // called even if the outbox dropped the record.
  AnalyticsRecord record{service, std::string(name), std::move(params)};
  if (g_outbox) {
    g_outbox->Append(record);
  } else if (!g_missingLogged) {
    g_missingLogged = true;
    engine::Log("ANALYTICS: no outbox is installed; reports are not kept");
  }
  AnalyticsReported().Raise(record);
}
}  // namespace

void EventAnalytics::ReportEvent(std::string_view name, EventParams params) {
  Report(AnalyticsService::Events, name, std::move(params));
}

void EventAnalytics::SendBufferedEvents() {
  // The result is ignored because a failed flush leaves the unwritten reports queued for the next
  // attempt.
  if (g_outbox) g_outbox->Flush();
}

void RevenueAnalytics::LogPurchase(EventParams params) {
  // A purchase shares the queue with ordinary events and is not flushed at once; only its service
  // name tells it apart in the file.
  Report(AnalyticsService::Revenue, kPurchaseEvent, std::move(params));
}

}  // namespace sdk
