// Internals of the content loaders: one log line per problem, and typed readers of JSON values
// and objects. The core's loader (content.cpp) and the shop's catalogue share them, each with
// its own log prefix.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/math/math.h"

namespace tiptoe::content_internal {

using json = nlohmann::json;

// [SECTION] Problems
// Collects the problems of one file; each becomes one log line "<prefix>: <file>: <field>: <what>".
// Past twenty lines the rest are counted, not shown, so a broken file cannot flood the log.
class Problems {
 public:
  Problems(std::string prefix, std::string file)
      : prefix_(std::move(prefix)), file_(std::move(file)) {}
  void Add(std::string_view path, std::string_view what);
  bool Any() const { return count_ > 0; }
  int count() const { return count_; }
  const std::string& file() const { return file_; }

 private:
  static constexpr int kMaxLogged = 20;
  std::string prefix_;
  std::string file_;
  int count_ = 0;
};

std::string Join(std::string_view path, std::string_view key);
std::string Indexed(std::string_view path, size_t index);
// A JSON value as it appears in a log line: one line, shortened, no control bytes.
std::string Describe(const json& v);
std::string Got(std::string_view expected, const json& v);

// [SECTION] Values
// Each reads `v` into `out` or adds a problem at `path` and leaves `out` alone.
bool ReadBool(const json& v, const std::string& path, Problems& p, bool& out);
// A finite number that a float holds.
bool ReadFloat(const json& v, const std::string& path, Problems& p, float& out);
// A whole number in the int range.
bool ReadInt(const json& v, const std::string& path, Problems& p, int& out);
bool ReadString(const json& v, const std::string& path, Problems& p, std::string& out);
// [r, g, b(, a)] in 0..1 or "#RRGGBB(AA)".
bool ReadColor(const json& v, const std::string& path, Problems& p, engine::Color& out);
// Three finite numbers of at most 1e6 each.
bool ReadVec3(const json& v, const std::string& path, Problems& p, engine::Vec3& out);

// Walks the keys of an object: each known key goes to its reader, any other key is a problem.
struct Key {
  std::string_view name;
  std::function<void(const json&, const std::string&)> read;
  bool required = false;
};
bool ReadObject(const json& v, const std::string& path, Problems& p,
                std::initializer_list<Key> keys);

// A JSON file under <content>/Resources by resource name, or nullopt (the resources module logs
// why, and the file gets a "cannot be read" problem).
std::optional<json> LoadFile(std::string_view name, Problems& p);
// Whether <content>/Resources/<name>.json is a file.
bool FileExists(std::string_view name);

}  // namespace tiptoe::content_internal
