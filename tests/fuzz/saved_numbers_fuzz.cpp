// The saved loop queue's reader on any text: it never crashes, and a list it accepts writes back
// to text that reads as the same list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/core/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using HC::Core::Utilities;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<int>> numbers = Utilities::ImportNumbersFromString(text);
  if (!numbers) return 0;
  if (numbers->empty()) __builtin_trap();  // only "" means no list, and that gives none
  const std::string written = Utilities::ExportNumbersToString(*numbers);
  const std::optional<std::vector<int>> again = Utilities::ImportNumbersFromString(written);
  if (!again || *again != *numbers) __builtin_trap();
  return 0;
}
