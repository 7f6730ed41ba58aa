#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"

namespace tiptoe {

CoreHooks& Hooks() {
  // Built on first use, so it does not depend on the order in which files initialize their
  // statics.
  static CoreHooks hooks;
  return hooks;
}

}  // namespace tiptoe

namespace HC::Core {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be the number; from_chars alone stops at the first foreign character.
std::optional<double> ParseDouble(std::string_view text) {
  text = Trim(text);
  // from_chars does not accept a leading plus, so one is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  // from_chars also reads "inf" and "nan", hence the check for a finite value.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // A number too large for int is refused as well, not cut to the limit.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

double Utilities::GetTimestamp() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string Utilities::GetTimestampText() { return FormatTimestamp(GetTimestamp()); }

std::string Utilities::FormatTimestamp(double timestamp) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), timestamp);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

float Utilities::SecondsPassedFromTimestamp(std::string_view timestamp) {
  std::optional<double> value = ParseDouble(timestamp);
  if (!value) {
    // Written where the decimal separator is a comma.
    std::string swapped(timestamp);
    for (char& ch : swapped)
      if (ch == ',') ch = '.';
    value = ParseDouble(swapped);
  }
  if (!value) return -1.0f;
  const double passed = GetTimestamp() - *value;
  // Beyond a float's range the cast would give an infinity (or worse): as bad as no number.
  if (!std::isfinite(passed) || std::fabs(passed) > std::numeric_limits<float>::max()) return -1.0f;
  return static_cast<float>(passed);
}

std::optional<std::vector<int>> Utilities::ImportNumbersFromString(std::string_view data) {
  if (data.empty()) return std::nullopt;
  std::vector<int> out;
  size_t start = 0;
  while (true) {
    const size_t comma = data.find(',', start);
    const std::string_view piece =
        data.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // An empty piece does not parse, so "3,,5" and "3," are rejected, while "3, -1" gives 3 and
    // -1.
    std::optional<int> value = ParseInt(piece);
    if (!value) return std::nullopt;
    out.push_back(*value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// An empty list becomes an empty text, which the import reads as no list.
std::string Utilities::ExportNumbersToString(std::span<const int> numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(numbers[i]);
  }
  return out;
}

namespace {

// `worldPos` in `rect`'s own space, through the screen point `worldCam` puts it at.
std::optional<engine::Vec2> WorldToRectPoint(const engine::ui::RectTransform& rect,
                                             const engine::Vec3& worldPos,
                                             const engine::Camera& worldCam,
                                             const engine::Camera* uiCam) {
  const engine::Vec3 screen = worldCam.WorldToScreenPoint(worldPos);
  if (!(screen.z > 0)) return std::nullopt;
  engine::Vec2 local(0.0f);
  if (!engine::ui::ScreenPointToLocalPointInRectangle(rect, {screen.x, screen.y}, uiCam, local))
    return std::nullopt;
  return local;
}

}  // namespace

bool Utilities::AllignRectToWorldPoint(engine::ui::RectTransform& rectToAlign,
                                       const engine::Vec3& worldPos,
                                       const engine::Camera& worldCam,
                                       const engine::Camera* uiCam) {
  engine::Transform* parent = rectToAlign.transform().parent();
  const auto* parentRect = parent ? parent->gameObject().GetComponent<engine::ui::RectTransform>()
                                  : nullptr;
  if (!parentRect) return false;
  const std::optional<engine::Vec2> p = WorldToRectPoint(*parentRect, worldPos, worldCam, uiCam);
  if (!p) return false;
  rectToAlign.transform().SetLocalPosition({p->x, p->y, 0.0f});
  return true;
}

std::optional<engine::Vec2> Utilities::WorldToCanvasPoint(const engine::ui::Canvas& canvas,
                                                          const engine::Vec3& worldPos,
                                                          const engine::Camera& worldCam,
                                                          const engine::Camera* uiCam) {
  const auto* rect = canvas.gameObject().GetComponent<engine::ui::RectTransform>();
  if (!rect) return std::nullopt;
  return WorldToRectPoint(*rect, worldPos, worldCam, uiCam);
}

}  // namespace HC::Core
