// The ad network's settings file, and the SDK key helpers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "sdk/ads/ads.h"

namespace sdk {

// Turns a JSON settings object into AdNetworkSettings, logging what it cannot use instead of
// failing. LoadAdNetworkSettings fetches the JSON and ParseAdNetworkSettings starts from the
// defaults, replacing a field when its value passes the checks. The Reader does the lookups, range
// checks and log lines, and remembers which top-level keys were asked for, so the report of
// unknown keys has to come after the last lookup. The key helpers check the SDK key's form and
// shorten it for the log.
bool IsValidSdkKey(std::string_view key) {
  if (key.size() != 86) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

std::string MaskSdkKey(std::string_view key) {
  if (key.empty()) return "<none>";
  // Short strings are shown as their length only: four and four would be most of them.
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on operator+ chains here.
  std::string out;
  // A 23-character key gives "<23 characters>"; from 24 on, the first and last four characters are
  // shown, so at least 16 stay hidden. The length check also keeps size() - 4 from wrapping below
  // zero.
  if (key.size() < 24) {
    out.append("<").append(std::to_string(key.size())).append(" characters>");
    return out;
  }
  out.append(key.substr(0, 4)).append("...").append(key.substr(key.size() - 4));
  return out;
}

namespace {

using nlohmann::json;

// Holds a reference to the JSON root, which must outlive the reader, but its own copy of the
// source name. The reading methods leave their output untouched when a value is rejected, so the
// caller's default survives.
class Reader {
 public:
  Reader(const json& root, std::string_view source) : root_(root), source_(source) {}

  void Bad(std::string_view key, std::string_view what) const {
    engine::Log("ADS: " + source_ + ": " + std::string(key) + ": " + std::string(what));
  }

  const json* Get(std::string_view key) {
    // The key is recorded even when it is absent or its value turns out bad, so a bad value is not
    // also reported as unknown. A setting read without Get would be. A JSON null comes back as a
    // valid pointer, distinct from a missing key.
    seen_.insert(std::string(key));
    auto it = root_.find(key);
    return it == root_.end() ? nullptr : &*it;
  }

  void String(std::string_view key, std::string& out) {
    if (const json* v = Get(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        Bad(key, "must be text; kept the default");
      }
    }
  }

  // A number within [min, max]; `what` describes the range for the log.
  bool Number(const json& v, double min, double max, double& out) const {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    // The finite check is needed because NaN compares false with both bounds and would otherwise
    // pass. Both bounds are inclusive.
    if (!std::isfinite(d) || d < min || d > max) return false;
    out = d;
    return true;
  }

  void Number(std::string_view key, double min, double max, std::string_view what, double& out) {
    if (const json* v = Get(key)) {
      if (!Number(*v, min, max, out))
        Bad(key, std::string("must be ") + std::string(what) + "; kept the default");
    }
  }

  void Range(const json& v, std::string_view key, RevenueRange& out) const {
    // Both ends go into a local first, so a pair such as [1, "x"] cannot change only the minimum.
    // The size check must precede the indexing, which is unchecked on constant JSON.
    RevenueRange r;
    if (v.is_array() && v.size() == 2 && Number(v[0], 0, 1e6, r.min) &&
        Number(v[1], 0, 1e6, r.max) && r.min <= r.max) {
      out = r;
    } else {
      Bad(key, "must be [min, max] with 0 <= min <= max; kept the default");
    }
  }

  void StringList(std::string_view key, std::vector<std::string>& out) {
    const json* v = Get(key);
    if (!v) return;
    std::vector<std::string> list;
    if (v->is_array()) {
      for (const json& e : *v) {
        if (!e.is_string() || e.get<std::string>().empty()) {
          // One bad entry rejects the whole list: ["a", ""] keeps the default rather than becoming
          // ["a"]. Clearing the list sends this case, an empty array and a non-array to the same
          // message below.
          list.clear();
          break;
        }
        list.push_back(e.get<std::string>());
      }
    }
    if (list.empty()) {
      Bad(key, "must be a non-empty list of non-empty texts; kept the default");
    } else {
      out = std::move(list);
    }
  }

  void Units(const json& v, std::string_view key, AdUnitIds& out) const {
    if (!v.is_object()) {
      Bad(key, "must be an object of interstitial, rewarded and banner ids");
      return;
    }
    // Each id is judged alone, so a bad one does not undo the others. Unknown names are reported
    // here because ReportUnknownKeys looks only at the top level.
    for (const auto& [name, id] : v.items()) {
      std::string* slot = name == "interstitial" ? &out.interstitial
                          : name == "rewarded"   ? &out.rewarded
                          : name == "banner"     ? &out.banner
                                                 : nullptr;
      const std::string path = std::string(key) + "." + name;
      if (!slot) {
        Bad(path, "unknown format; ignored");
      } else if (!id.is_string()) {
        Bad(path, "must be text; kept the default");
      } else {
        *slot = id.get<std::string>();
      }
    }
  }

  void ReportUnknownKeys() const {
    for (const auto& [key, value] : root_.items())
      if (!seen_.contains(key)) Bad(key, "unknown setting; ignored");
  }

 private:
  const json& root_;
  std::string source_;
  std::set<std::string, std::less<>> seen_;
};

// One day, 86400 seconds, is the upper limit for the time settings.
constexpr double kMaxSeconds = 24 * 3600.0;

}  // namespace

AdNetworkSettings ParseAdNetworkSettings(const nlohmann::json& root, std::string_view source) {
  AdNetworkSettings s;
  if (!root.is_object()) {
    engine::Log("ADS: " + std::string(source) +
                ": the settings must be a JSON object; using defaults");
    return s;
  }
  Reader r(root, source);

  r.String("sdkKey", s.sdkKey);
  // A malformed key is logged in masked form but stays in the settings, unlike other rejected
  // values. An empty key is not reported here.
  if (!s.sdkKey.empty() && !IsValidSdkKey(s.sdkKey))
    r.Bad("sdkKey", "is not 86 URL-safe base64 characters (" + MaskSdkKey(s.sdkKey) +
                        "); initialisation will not complete");

  if (const json* v = r.Get("countryCode")) {
    // A value that is not text becomes an empty string and fails the length check. "us" is stored
    // as "US". The casts to unsigned char matter because the character functions are undefined for
    // negative values.
    std::string code = v->is_string() ? v->get<std::string>() : std::string();
    const bool ok = code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) {
                      return std::isalpha(static_cast<unsigned char>(c));
                    });
    if (ok) {
      for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      s.countryCode = code;
    } else {
      r.Bad("countryCode", "must be two letters; kept the default");
    }
  }

  if (const json* v = r.Get("seed")) {
    // The JSON library keeps unsigned and signed integers apart, so a non-negative value held as
    // signed needs the second branch. 4294967295 passes and 4294967296 fails both tests; 1.0 is
    // refused because it is a floating-point value.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
      s.seed = v->get<uint32_t>();
    } else if (v->is_number_integer() && v->get<int64_t>() >= 0 &&
               v->get<int64_t>() <= std::numeric_limits<uint32_t>::max()) {
      s.seed = static_cast<uint32_t>(v->get<int64_t>());
    } else {
      r.Bad("seed", "must be a whole number from 0 to 4294967295; kept the default");
    }
  }

  if (const json* v = r.Get("initDelay")) {
    double d = 0;
    // Null must be tested before the number check, which would reject it. It clears the delay,
    // meaning never, whereas leaving the key out keeps the default.
    if (v->is_null()) {
      s.initDelay.reset();
    } else if (r.Number(*v, 0, kMaxSeconds, d)) {
      s.initDelay = d;
    } else {
      r.Bad("initDelay", "must be seconds (0 or more) or null for never; kept the default");
    }
  }

  if (const json* v = r.Get("loadDelay")) {
    // A single number sets both ends, so 2 means exactly 2 seconds, while [1, 3] sets a range. [3,
    // 1] is refused, and since a and b are locals, a half-valid pair changes nothing.
    double a = 0, b = 0;
    if (r.Number(*v, 0, kMaxSeconds, a)) {
      s.loadDelayMin = s.loadDelayMax = a;
    } else if (v->is_array() && v->size() == 2 && r.Number((*v)[0], 0, kMaxSeconds, a) &&
               r.Number((*v)[1], 0, kMaxSeconds, b) && a <= b) {
      s.loadDelayMin = a;
      s.loadDelayMax = b;
    } else {
      r.Bad("loadDelay", "must be seconds or [min, max] seconds; kept the default");
    }
  }

  r.Number("fillRate", 0, 1, "a number from 0 to 1", s.fillRate);
  r.Number("displayFailRate", 0, 1, "a number from 0 to 1", s.displayFailRate);
  r.Number("missingRevenueRate", 0, 1, "a number from 0 to 1", s.missingRevenueRate);
  // The description is placed after "must be" in the log, so it has to state the same limits as
  // the numbers passed.
  r.Number("bannerRefresh", 1, kMaxSeconds, "seconds, at least 1", s.bannerRefreshSeconds);

  if (const json* v = r.Get("watchTime")) {
    if (!v->is_object()) {
      r.Bad("watchTime", "must be an object of interstitial and rewarded seconds");
    } else {
      // Entries are independent: {"rewarded": 30, "interstitial": 0} sets the first and keeps the
      // default for the second, as 0 is below 0.1.
      for (const auto& [name, value] : v->items()) {
        double* slot = name == "interstitial" ? &s.interstitialWatchSeconds
                       : name == "rewarded"   ? &s.rewardedWatchSeconds
                                              : nullptr;
        double d = 0;
        if (!slot) {
          r.Bad("watchTime." + name, "unknown format; ignored");
        } else if (r.Number(value, 0.1, kMaxSeconds, d)) {
          *slot = d;
        } else {
          r.Bad("watchTime." + name, "must be seconds, at least 0.1; kept the default");
        }
      }
    }
  }

  if (const json* v = r.Get("revenue")) {
    if (!v->is_object()) {
      r.Bad("revenue", "must be an object of [min, max] ranges per format");
    } else {
      for (const auto& [name, value] : v->items()) {
        // The name selects which range is overwritten; Range does the checking and the logging, so
        // only an unknown name is handled here.
        RevenueRange* slot = name == "interstitial" ? &s.interstitialRevenue
                             : name == "rewarded"   ? &s.rewardedRevenue
                             : name == "banner"     ? &s.bannerRevenue
                                                    : nullptr;
        if (slot) {
          r.Range(value, "revenue." + name, *slot);
        } else {
          r.Bad("revenue." + name, "unknown format; ignored");
        }
      }
    }
  }

  r.StringList("networks", s.networks);
  r.StringList("creatives", s.creatives);

  if (const json* v = r.Get("adUnits")) {
    if (!v->is_object()) {
      r.Bad("adUnits", "must be an object with android and ios unit ids");
    } else {
      for (const auto& [platform, units] : v->items()) {
        if (platform == "android") {
          r.Units(units, "adUnits.android", s.androidUnits);
        } else if (platform == "ios") {
          r.Units(units, "adUnits.ios", s.iosUnits);
        } else {
          r.Bad("adUnits." + platform, "unknown platform; ignored");
        }
      }
    }
  }

  if (const json* v = r.Get("reward")) {
    // Label and amount are accepted together or not at all. The contains calls must come first
    // because indexing constant JSON with a missing key is not allowed. The amount is compared as
    // 64-bit before being read as 32-bit, so 2147483648 is refused instead of wrapping.
    const bool ok = v->is_object() && v->contains("label") && (*v)["label"].is_string() &&
                    v->contains("amount") && (*v)["amount"].is_number_integer() &&
                    (*v)["amount"].get<int64_t>() > 0 &&
                    (*v)["amount"].get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (ok) {
      s.reward.label = (*v)["label"].get<std::string>();
      s.reward.amount = (*v)["amount"].get<int32_t>();
    } else {
      r.Bad("reward",
            "must be {\"label\": text, \"amount\": a positive whole number}; kept the default");
    }
  }

  r.ReportUnknownKeys();
  return s;
}

AdNetworkSettings LoadAdNetworkSettings(std::string_view name) {
  // Without a result the defaults are returned, so callers get usable settings either way. The
  // name also serves as the source in the parser's log lines.
  auto json = engine::Resources::LoadJson(name);
  if (!json) {
    engine::Log("ADS: no settings in " + std::string(name) +
                "; using defaults, without an SDK key");
    return {};
  }
  return ParseAdNetworkSettings(*json, name);
}

}  // namespace sdk
