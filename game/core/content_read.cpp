// The content loaders' shared readers (content_internal.h).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "game/core/content_internal.h"

namespace tiptoe::content_internal {

// [SECTION] Problems
void Problems::Add(std::string_view path, std::string_view what) {
  ++count_;
  if (count_ > kMaxLogged) {
    if (count_ == kMaxLogged + 1) engine::Log(prefix_ + ": " + file_ + ": more problems not shown");
    return;
  }
  std::string line = prefix_ + ": " + file_ + ": ";
  if (!path.empty()) line += std::string(path) + ": ";
  line += what;
  engine::Log(line);
}

std::string Join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

std::string Indexed(std::string_view path, size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

std::string Describe(const json& v) { return engine::DescribeJson(v); }

std::string Got(std::string_view expected, const json& v) {
  return "expected " + std::string(expected) + ", got " + Describe(v);
}

// [SECTION] Values
bool ReadBool(const json& v, const std::string& path, Problems& p, bool& out) {
  if (!v.is_boolean()) {
    p.Add(path, Got("true or false", v));
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool ReadFloat(const json& v, const std::string& path, Problems& p, float& out) {
  if (!v.is_number() || !std::isfinite(v.get<double>()) ||
      std::fabs(v.get<double>()) > 3.0e38) {
    p.Add(path, Got("a number", v));
    return false;
  }
  out = static_cast<float>(v.get<double>());
  return true;
}

bool ReadInt(const json& v, const std::string& path, Problems& p, int& out) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() ? v.get<uint64_t>() > uint64_t(INT32_MAX)
                               : (v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)) {
      p.Add(path, Got("a whole number in the int range", v));
      return false;
    }
    out = static_cast<int>(v.get<int64_t>());
    return true;
  }
  p.Add(path, Got("a whole number", v));
  return false;
}

bool ReadString(const json& v, const std::string& path, Problems& p, std::string& out) {
  if (!v.is_string()) {
    p.Add(path, Got("a string", v));
    return false;
  }
  out = v.get<std::string>();
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadColor(const json& v, const std::string& path, Problems& p, engine::Color& out) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      float channels[4] = {1, 1, 1, 1};
      bool ok = true;
      for (size_t i = 0; i < (s.size() - 1) / 2; ++i) {
        const int hi = HexDigit(s[1 + 2 * i]), lo = HexDigit(s[2 + 2 * i]);
        if (hi < 0 || lo < 0) ok = false;
        channels[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
      }
      if (ok) {
        out = {channels[0], channels[1], channels[2], channels[3]};
        return true;
      }
    }
  } else if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    float channels[4] = {1, 1, 1, 1};
    bool ok = true;
    for (size_t i = 0; i < v.size(); ++i) {
      const json& c = v[i];
      if (!c.is_number() || !(c.get<double>() >= 0.0 && c.get<double>() <= 1.0)) ok = false;
      else channels[i] = static_cast<float>(c.get<double>());
    }
    if (ok) {
      out = {channels[0], channels[1], channels[2], channels[3]};
      return true;
    }
  }
  p.Add(path, Got("a colour: [r, g, b(, a)] in 0..1 or \"#RRGGBB(AA)\"", v));
  return false;
}

bool ReadVec3(const json& v, const std::string& path, Problems& p, engine::Vec3& out) {
  engine::Vec3 r(0.0f);
  bool ok = v.is_array() && v.size() == 3;
  for (size_t i = 0; ok && i < 3; ++i) {
    const json& c = v[i];
    ok = c.is_number() && std::isfinite(c.get<double>()) && std::fabs(c.get<double>()) <= 1.0e6;
    if (ok) r[static_cast<int>(i)] = static_cast<float>(c.get<double>());
  }
  if (!ok) {
    p.Add(path, Got("three numbers [x, y, z]", v));
    return false;
  }
  out = r;
  return true;
}

bool ReadObject(const json& v, const std::string& path, Problems& p,
                std::initializer_list<Key> keys) {
  if (!v.is_object()) {
    p.Add(path, Got("an object", v));
    return false;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Key* key = nullptr;
    for (const Key& k : keys)
      if (k.name == it.key()) key = &k;
    if (!key) {
      p.Add(Join(path, it.key()), "unknown key");
      continue;
    }
    key->read(it.value(), Join(path, it.key()));
  }
  for (const Key& k : keys)
    if (k.required && !v.contains(std::string(k.name))) p.Add(Join(path, k.name), "missing");
  return true;
}

std::optional<json> LoadFile(std::string_view name, Problems& p) {
  std::optional<json> doc = engine::Resources::LoadJson(name);
  if (!doc) p.Add("", "cannot be read");
  return doc;
}

bool FileExists(std::string_view name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(
      engine::Resources::ContentDir() / "Resources" / (std::string(name) + ".json"), ec);
}

}  // namespace tiptoe::content_internal
