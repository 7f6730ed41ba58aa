// The saved timestamp's reader on any text: it never crashes and gives -1 or a finite number of
// seconds; a timestamp it writes reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "game/core/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using HC::Core::Utilities;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const float passed = Utilities::SecondsPassedFromTimestamp(text);
  if (!std::isfinite(passed)) __builtin_trap();
  // Eight bytes are also a timestamp to write: one of the last few years' must read back.
  if (size == sizeof(double)) {
    double stamp = 0;
    std::memcpy(&stamp, data, sizeof stamp);
    if (std::isfinite(stamp)) {
      stamp = 1.6e9 + std::fmod(std::fabs(stamp), 2e8);
      const float back = Utilities::SecondsPassedFromTimestamp(Utilities::FormatTimestamp(stamp));
      if (back == -1.0f) __builtin_trap();
    }
  }
  return 0;
}
