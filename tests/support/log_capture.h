// Captures the engine log for the lifetime of the object (tests share this one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/base.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    engine::SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { engine::SetLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines containing `needle`.
  int Count(std::string_view needle) const {
    int n = 0;
    for (const std::string& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
  bool Contains(std::string_view needle) const { return Count(needle) > 0; }
  // A line that is exactly `line`.
  bool Has(std::string_view line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::string All() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  std::vector<std::string> lines;
};

}  // namespace testsupport
