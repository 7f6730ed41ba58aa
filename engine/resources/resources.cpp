#include "engine/resources/resources.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/base/base.h"
#include "engine/runtime/runtime.h"

// [SECTION] Index
//   Registry ...... component types by name and by type
//   Names ......... checking resource names, reading files
//   Values ........ JSON values to field values, with problems reported by path
//   FieldLoader ... the FieldVisitor that fills a component from its "fields"
//   Builder ....... a template tree from a JSON document
//   Resources

namespace engine {

using nlohmann::json;
namespace fs = std::filesystem;

// [SECTION] Registry
namespace {

// The type is kept beside the factory so that a name can be compared with a live component's
// typeid without creating an instance.
struct TypeEntry {
  std::type_index type;
  detail::ComponentFactory make;
};

// Both maps describe the same set of types, so an entry goes into the two of them together.
// std::less<> lets byName be searched with a string_view without building a string first.
struct TypeRegistry {
  std::map<std::string, TypeEntry, std::less<>> byName;
  std::unordered_map<std::type_index, std::string> byType;  // nodes are stable: TypeName views them
};

// The registry is created on first use, so registering from another file's static initializer
// works whatever the initialization order. Transform is present from the start so that refs can
// name it, although BuildComponent refuses to add one.
TypeRegistry& Types() {
  static TypeRegistry registry = [] {
    TypeRegistry r;
    r.byName.emplace("Transform", TypeEntry{typeid(Transform), []() -> std::unique_ptr<Component> {
                                              return std::make_unique<Transform>();
                                            }});
    r.byType.emplace(typeid(Transform), "Transform");
    return r;
  }();
  return registry;
}

// The pointer stays valid after later registrations, because map nodes do not move and nothing
// here erases them.
const TypeEntry* FindType(std::string_view name) {
  auto& byName = Types().byName;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &it->second;
}

}  // namespace

void detail::RegisterComponentType(std::string_view typeName, std::type_index type,
                                   ComponentFactory make) {
  TT_ASSERT(!typeName.empty(), "a component type needs a name");
  TT_ASSERT(make, "a component type needs a factory");
  TypeRegistry& r = Types();
  // Registering the same name and type again is harmless and keeps the first factory. The same
  // name for a different type is a programming error.
  if (auto it = r.byName.find(typeName); it != r.byName.end()) {
    TT_ASSERT(it->second.type == type, "component type name already registered for another type");
    return;
  }
  // One type has one name; otherwise TypeName would have two possible answers.
  TT_ASSERT(!r.byType.count(type), "component type already registered under another name");
  r.byName.emplace(std::string(typeName), TypeEntry{type, make});
  r.byType.emplace(type, std::string(typeName));
}

// typeid(*this) gives the dynamic type, so this works through a base reference. A type that was
// not registered yields an empty view, not an error.
std::string_view Component::TypeName() const {
  auto& byType = Types().byType;
  auto it = byType.find(typeid(*this));
  return it == byType.end() ? std::string_view{} : std::string_view(it->second);
}

// [SECTION] Names
namespace {

// Content files are small; this only keeps a stray huge file from exhausting memory.
constexpr uintmax_t kMaxFileBytes = 64u << 20;

// A template's file as last parsed; kept past the template itself (see ParsedTemplate).
struct ParsedFile {
  std::string text;
  std::shared_ptr<const json> doc;
};

struct ResourcesState {
  fs::path contentDir;
  std::map<std::string, Ref<GameObject>, std::less<>> cache;
  std::vector<ParsedFile> parsed;     // the least recently used first
  std::vector<std::string> building;  // templates being built, outermost first
  fs::path realRoot;                  // <contentDir>/Resources with its links resolved, once
};

ResourcesState& State() {
  static ResourcesState state;
  return state;
}

// Names come from content: keep control bytes out of the log.
std::string Printable(std::string_view s) {
  // Bytes from 0x80 up pass through unchanged, which keeps UTF-8 names readable. A newline, 0x0a,
  // comes out as the four characters \x0a, so a name cannot start a new log line.
  std::string out;
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

struct ResolvedName {
  fs::path file;
  std::string display;  // the file relative to the Resources folder, for log lines
};

// Checks the text of the name first, then where the file really lies. "ui/menu" with ".json"
// becomes Resources/ui/menu.json. Each refusal writes one log line and returns nullopt; whether
// the file exists is left to ReadFile.
std::optional<ResolvedName> ResolveName(std::string_view name, std::string_view ext) {
  auto refuse = [&](std::string_view why) -> std::optional<ResolvedName> {
    Log("RESOURCES: refused the name \"" + Printable(name) + "\": " + std::string(why));
    return std::nullopt;
  };
  if (name.empty()) return refuse("it is empty");
  for (unsigned char ch : name) {
    if (ch == 0) return refuse("it contains a NUL byte");
    if (ch < 0x20 || ch == 0x7f) return refuse("it contains a control character");
    if (ch == '\\') return refuse("it contains a backslash");
  }
  if (name.front() == '/') return refuse("it is an absolute path");
  // The condition is <= so that a trailing slash is caught: for "a/" the second pass has start 2
  // and size 2, the part is empty, and the name is refused. A name without a slash leaves through
  // the break.
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? name.size() - start : slash - start);
    if (part.empty()) return refuse("it has an empty part");
    if (part == "." || part == "..") return refuse("it has a \".\" or \"..\" part");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // An empty extension is allowed, for names that already carry one. The length 3 is given
  // explicitly because a string_view made from the literal alone would stop before the NUL.
  const bool extOk =
      ext.empty() || (ext.size() > 1 && ext.front() == '.' &&
                      ext.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos);
  if (!extOk) return refuse("the extension \"" + Printable(ext) + "\" is not like \".txt\"");

  const fs::path& content = State().contentDir;
  if (content.empty()) {
    Log("RESOURCES: no content directory set; cannot load \"" + Printable(name) + "\"");
    return std::nullopt;
  }
  const fs::path root = content / "Resources";
  ResolvedName out;
  out.display = std::string(name) + std::string(ext);
  out.file = root / out.display;
  // Symlinks count: what matters is where the file really is.
  std::error_code ec1, ec2;
  fs::path& realRoot = State().realRoot;
  // weakly_canonical accepts a path whose last parts do not exist, so a missing file gets past
  // this step and is reported later as missing. The root is resolved once and reused until
  // SetContentDir clears it.
  if (realRoot.empty()) realRoot = fs::weakly_canonical(root, ec1);
  const fs::path realFile = fs::weakly_canonical(out.file, ec2);
  if (ec1 || ec2) {
    // Drops the cached root so that the next call resolves it afresh instead of reusing the result
    // of a failed attempt.
    realRoot.clear();
    return refuse("it cannot be resolved");
  }
  // Compares whole path parts, not characters: with a root of /c/Resources, the file
  // /c/Resources2/a differs at the second name and is refused, though its text starts the same
  // way. The root must be used up entirely, and the file must have at least one part beyond it.
  auto [rootEnd, fileAt] =
      std::mismatch(realRoot.begin(), realRoot.end(), realFile.begin(), realFile.end());
  if (rootEnd != realRoot.end() || fileAt == realFile.end())
    return refuse("it resolves outside the Resources folder");
  return out;
}

// The checks run from cheap to costly, and each failure logs its own reason and returns nullopt.
// An empty file is a success and gives an empty string.
std::optional<std::string> ReadFile(const ResolvedName& name) {
  std::error_code ec;
  const fs::file_status status = fs::status(name.file, ec);
  if (ec || !fs::exists(status)) {
    Log("RESOURCES: " + name.display + ": no such file");
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    Log("RESOURCES: " + name.display + ": not a regular file");
    return std::nullopt;
  }
  // The size is tested before any content is read, so an oversized file is turned away without
  // allocating memory for it.
  const uintmax_t size = fs::file_size(name.file, ec);
  if (ec || size > kMaxFileBytes) {
    Log("RESOURCES: " + name.display + ": " + (ec ? "cannot read its size" : "too large"));
    return std::nullopt;
  }
  // Binary mode keeps the bytes as they are on disk; on Windows, text mode would translate line
  // endings.
  std::ifstream in(name.file, std::ios::binary);
  if (!in) {
    Log("RESOURCES: " + name.display + ": cannot open");
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Inserting an empty stream buffer sets failbit on text, not on in. Testing in rather than text
  // is what lets an empty file through.
  if (in.bad()) {
    Log("RESOURCES: " + name.display + ": read error");
    return std::nullopt;
  }
  return std::move(text).str();
}

// Deep enough for any real file (a template's objects nest 64 deep, two JSON levels each); keeps
// a hostile file from exhausting the stack of everything that walks the value afterwards.
constexpr size_t kMaxJsonDepth = 256;

// Builds the value as the library's own parser would, but refuses nesting past kMaxJsonDepth
// and knows where it is, so that a refusal names the field.
class BoundedJsonReader {
 public:
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  json root;
  std::string failure;  // empty while the parse goes well

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(json::number_integer_t v) { return Put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(v); }
  bool number_float(json::number_float_t v, const string_t&) { return Put(v); }
  bool string(string_t& v) { return Put(std::move(v)); }
  bool binary(binary_t& v) { return Put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool key(string_t& k) {
    frames_.back().key = k;
    slot_ = &(*frames_.back().value)[k];
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    const std::string at = Path();
    if (e.id == 406) {  // a number no double holds: the library's out_of_range
      std::string shown = token.size() > 24 ? token.substr(0, 21) + "..." : token;
      failure = (at.empty() ? "" : at + ": ") + "the number " + Printable(shown) +
                " is out of range";
      return false;
    }
    // what() starts with the library's own error id; the rest is worth keeping.
    std::string what = e.what();
    if (size_t cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    if (what.size() > 160) what = what.substr(0, 157) + "...";
    failure = "not valid JSON at byte " + std::to_string(position) + ": " + Printable(what);
    if (!at.empty()) failure += " (in " + at + ")";
    return false;
  }

 private:
  struct Frame {
    json* value;
    std::string key;  // objects: the key being read
  };

  json* Slot() {
    if (frames_.empty()) return &root;
    json& top = *frames_.back().value;
    if (top.is_array()) {
      top.push_back(nullptr);
      return &top.back();
    }
    return slot_;
  }
  template <class T>
  bool Put(T&& v) {
    *Slot() = json(std::forward<T>(v));
    return true;
  }
  bool Open(json&& empty) {
    if (frames_.size() >= kMaxJsonDepth) {
      const std::string at = Path();
      failure = (at.empty() ? "" : at + ": ") + "nested more than " +
                std::to_string(kMaxJsonDepth) + " deep";
      return false;
    }
    json* slot = Slot();
    *slot = std::move(empty);
    frames_.push_back({slot, {}});
    return true;
  }
  bool Close() {
    frames_.pop_back();
    return true;
  }
  // The field being read, as the loaders print paths: "a.b[2].c", shortened at both ends.
  std::string Path() const {
    constexpr size_t kHead = 12, kTail = 4;
    std::string out;
    bool elided = false;
    for (size_t i = 0; i < frames_.size(); ++i) {
      if (i == kHead && frames_.size() > kHead + kTail + 1) {
        out += "...";
        i = frames_.size() - kTail;
        elided = true;
      }
      const json& v = *frames_[i].value;
      if (v.is_array()) {
        // Inner frames already hold their element; the innermost is still reading its next.
        const size_t index = i + 1 < frames_.size() ? v.size() - 1 : v.size();
        out += "[" + std::to_string(index) + "]";
      } else {
        const std::string& k = frames_[i].key;
        out += (i && !elided ? "." : "") + (k.size() > 32 ? k.substr(0, 29) + "..." : k);
      }
      elided = false;
    }
    return Printable(out);
  }

  std::vector<Frame> frames_;
  json* slot_ = nullptr;
};

std::optional<json> ParseJson(const std::string& text, const std::string& display) {
  BoundedJsonReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &reader);
  } catch (const std::exception& e) {
    reader.failure = std::string("cannot be parsed: ") + e.what();
  }
  if (!ok) {
    if (reader.failure.empty()) reader.failure = "not valid JSON";
    Log("RESOURCES: " + display + ": " + reader.failure);
    return std::nullopt;
  }
  return std::move(reader.root);
}

// Every level loads its templates again (UnloadUnused releases them between levels) from files
// that have not changed: the documents of the last few are kept by their text, and a file is
// parsed again only when its text is new. Bad text is never kept, so it is logged every time.
std::shared_ptr<const json> ParsedTemplate(std::string text, const std::string& display) {
  constexpr size_t kKeptFiles = 64;
  constexpr size_t kMaxKeptBytes = 1u << 20;
  std::vector<ParsedFile>& parsed = State().parsed;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (it->text != text) continue;
    std::rotate(it, it + 1, parsed.end());
    return parsed.back().doc;
  }
  std::optional<json> doc = ParseJson(text, display);
  if (!doc) return nullptr;
  auto shared = std::make_shared<const json>(std::move(*doc));
  if (text.size() <= kMaxKeptBytes) {
    if (parsed.size() >= kKeptFiles) parsed.erase(parsed.begin());
    parsed.push_back({std::move(text), shared});
  }
  return shared;
}

// Gives the default name of a template's root object: "ui/menu" yields "menu", and a name without
// a slash is returned whole.
std::string_view LastPart(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// [SECTION] Values
namespace {

// Collects the problems of one file; each becomes one log line.
class Problems {
 public:
  explicit Problems(std::string file) : file_(std::move(file)) {}
  // Problems 1 to 20 are logged, number 21 logs the closing notice, and later ones are only
  // counted. Counting goes on because Any decides whether the tree is kept. An empty path means
  // the document as a whole.
  void Add(std::string_view path, std::string_view what) {
    ++count_;
    if (count_ > kMaxLogged) {
      if (count_ == kMaxLogged + 1) Log("RESOURCES: " + file_ + ": more problems not shown");
      return;
    }
    std::string line = "RESOURCES: " + file_ + ": ";
    if (!path.empty()) line += std::string(path) + ": ";
    line += what;
    Log(line);
  }
  bool Any() const { return count_ > 0; }

 private:
  static constexpr int kMaxLogged = 20;
  std::string file_;
  int count_ = 0;
};

// The document root has an empty path, so its keys appear without a leading dot: "" and "name"
// give "name", while "children[0]" and "name" give "children[0].name".
std::string Join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

std::string Indexed(std::string_view path, std::string_view key, size_t index) {
  return Join(path, key) + "[" + std::to_string(index) + "]";
}

constexpr size_t kDescribeChars = 48;

// Bounded in depth and length: a hostile value may be nested far too deep to print whole.
void DescribeInto(const json& v, std::string& out, int depth) {
  // The length is checked before each value, not within one, so the text can overshoot by a long
  // scalar; Describe does the exact cut. Stopping early keeps a huge array from being walked to
  // its end.
  if (out.size() > kDescribeChars) return;
  if (!v.is_structured()) {
    // By default dump throws on invalid UTF-8; the replace handler keeps the writing of an error
    // message from failing itself.
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  const bool array = v.is_array();
  // Three levels are opened and the fourth is abbreviated: [[[[1]]]] prints as [[[[...]]]]. Empty
  // arrays and objects are printed in full at this level, as they need no further recursion.
  if (depth >= 3 && !v.empty()) {
    out += array ? "[...]" : "{...}";
    return;
  }
  out += array ? '[' : '{';
  bool first = true;
  for (auto it = v.begin(); it != v.end() && out.size() <= kDescribeChars; ++it) {
    if (!first) out += ',';
    first = false;
    if (!array) out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace) + ':';
    DescribeInto(*it, out, depth + 1);
  }
  out += array ? ']' : '}';
}

// A JSON value as it appears in a log line, shortened.
std::string Describe(const json& v) {
  std::string s;
  DescribeInto(v, s, 0);
  // Keeps 45 characters and adds three dots, 48 in all. Printable runs after the cut, so an escape
  // it inserts is never split.
  if (s.size() > kDescribeChars) s = s.substr(0, kDescribeChars - 3) + "...";
  return Printable(s);
}

std::string Got(std::string_view expected, const json& v) {
  return "expected " + std::string(expected) + ", got " + Describe(v);
}

// The Read functions that take a Problems share one contract: on success they write out and return
// true; on failure they add one problem and leave out untouched, so a field keeps its default.
bool ReadBool(const json& v, std::string_view path, Problems& p, bool& out) {
  if (!v.is_boolean()) {
    p.Add(path, Got("true or false", v));
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool ReadDouble(const json& v, std::string_view path, Problems& p, double& out) {
  if (!v.is_number()) {
    p.Add(path, Got("a number", v));
    return false;
  }
  out = v.get<double>();
  return true;
}

bool ReadFloat(const json& v, std::string_view path, Problems& p, float& out) {
  double d = 0;
  if (!ReadDouble(v, path, p, d)) return false;
  // Written as a negated <= so that a NaN, for which comparisons are false, is refused too. A
  // value such as 1e39 fits a double but not a float and is reported here, before the cast.
  if (!(std::fabs(d) <= FLT_MAX)) {
    p.Add(path, Got("a number in the range of a float", v));
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

bool ReadInt(const json& v, std::string_view path, Problems& p, int& out) {
  constexpr int64_t kMin = std::numeric_limits<int>::min();
  constexpr int64_t kMax = std::numeric_limits<int>::max();
  bool ok = false;
  int64_t value = 0;
  // This case comes first because the library's is_number_integer is also true for unsigned
  // values. Comparing as uint64_t before converting stops a value above the int64_t range from
  // wrapping to a negative one that looks acceptable.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    ok = u <= static_cast<uint64_t>(kMax);
    value = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    value = v.get<int64_t>();
    ok = value >= kMin && value <= kMax;
  } else if (v.is_number_float()) {
    // Some tools write every number with a fraction; 3.0 is still a whole number.
    double d = v.get<double>();
    // The range is tested before the cast, since converting an out-of-range double to an integer
    // is undefined. Both int limits are exact in a double. 3.0 is accepted as 3, while 3.5 fails
    // the trunc test.
    ok = std::trunc(d) == d && d >= static_cast<double>(kMin) && d <= static_cast<double>(kMax);
    if (ok) value = static_cast<int64_t>(d);
  }
  if (!ok) {
    p.Add(path, Got("a whole number", v));
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

bool ReadString(const json& v, std::string_view path, Problems& p, std::string& out) {
  if (!v.is_string()) {
    p.Add(path, Got("a string", v));
    return false;
  }
  out = v.get<std::string>();
  return true;
}

// An array of exactly `count` numbers (any of `counts` when there are several forms).
bool ReadFloats(const json& v, std::initializer_list<size_t> counts, float* out, size_t& count) {
  if (!v.is_array() || std::find(counts.begin(), counts.end(), v.size()) == counts.end())
    return false;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number()) return false;
    double d = v[i].get<double>();
    if (!(std::fabs(d) <= FLT_MAX)) return false;
    out[i] = static_cast<float>(d);
  }
  count = v.size();
  return true;
}

template <int N>
bool ReadVec(const json& v, std::string_view path, Problems& p, glm::vec<N, float>& out) {
  // Filled through a temporary, so a bad third number cannot leave out half changed. Its size
  // limits N to 4.
  float f[4] = {0, 0, 0, 0};
  size_t n = 0;
  if (!ReadFloats(v, {size_t(N)}, f, n)) {
    p.Add(path, Got("an array of " + std::to_string(N) + " numbers", v));
    return false;
  }
  for (int i = 0; i < N; ++i) out[i] = f[i];
  return true;
}

bool ReadQuat(const json& v, std::string_view path, Problems& p, Quat& out) {
  float f[4] = {0, 0, 0, 0};
  size_t n = 0;
  bool ok = ReadFloats(v, {3, 4}, f, n);
  // The number of elements picks the form: three numbers are Euler degrees, four are a quaternion.
  if (ok && n == 3) {
    out = math::Euler(Vec3(f[0], f[1], f[2]));
    return true;
  }
  // The JSON order is x, y, z, w, while this constructor takes w first. ok is tested before q is
  // used, because f may be incomplete after a failed read.
  Quat q(f[3], f[0], f[1], f[2]);
  // A quaternion of nearly zero length has no direction and cannot be normalized. Other lengths
  // are accepted and scaled: [0, 0, 0, 2] becomes [0, 0, 0, 1].
  if (ok && glm::length(q) > 1e-6f) {
    out = glm::normalize(q);
    return true;
  }
  p.Add(path, Got("Euler degrees [x, y, z] or a quaternion [x, y, z, w]", v));
  return false;
}

// "#ff8000" has three pairs and gives 1, 128/255 (about 0.502), 0, with alpha left at 1. out is
// written only after every digit has been accepted.
bool ParseHexColor(std::string_view s, Color& out) {
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
  float c[4] = {1, 1, 1, 1};
  // i counts characters after the '#', two per channel: 0, 2, 4 for the short form and also 6 for
  // the long one, so i / 2 is the channel index.
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int byte = 0;
    for (char ch : s.substr(i + 1, 2)) {
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      byte = byte * 16 + d;
    }
    c[i / 2] = static_cast<float>(byte) / 255.0f;
  }
  out = {c[0], c[1], c[2], c[3]};
  return true;
}

bool ReadColor(const json& v, std::string_view path, Problems& p, Color& out) {
  if (v.is_string()) {
    if (ParseHexColor(v.get_ref<const std::string&>(), out)) return true;
  } else {
    // Alpha starts at 1, so [r, g, b] gives an opaque colour, and the range test can cover all
    // four entries in either form.
    float f[4] = {1, 1, 1, 1};
    size_t n = 0;
    if (ReadFloats(v, {3, 4}, f, n) &&
        std::all_of(f, f + 4, [](float x) { return x >= 0.0f && x <= 1.0f; })) {
      out = {f[0], f[1], f[2], f[3]};
      return true;
    }
  }
  p.Add(path, Got("[r, g, b], [r, g, b, a] in 0..1, \"#RRGGBB\" or \"#RRGGBBAA\"", v));
  return false;
}

std::string ListNames(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) {
    // Empty entries are gaps in the numbering and cannot be chosen, so they are left out of the
    // message.
    if (n.empty()) continue;
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

bool ReadEnum(const json& v, std::string_view path, Problems& p, int& out,
              std::span<const std::string_view> names) {
  // An enum without names can only be given as a number, and then any int is accepted.
  if (names.empty()) return ReadInt(v, path, p, out);
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // The position in the list is the value, and gaps count: with names "A", "" and "C", the
    // string "C" gives 2. The match is case-sensitive.
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty() && names[i] == s) {
        out = static_cast<int>(i);
        return true;
      }
    }
  }
  p.Add(path, Got("one of " + ListNames(names), v));
  return false;
}

// Checks that an object has only known keys; reports each other one.
void CheckKeys(const json& object, std::string_view path,
               std::initializer_list<std::string_view> known, Problems& p) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
    std::string list;
    for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
    p.Add(Join(path, Printable(it.key())), "unknown key (expected one of " + list + ")");
  }
}

// An empty path or "." means the root itself; other paths are searched from the root's transform.
// Null means that no such object was found.
GameObject* FindByPath(GameObject& root, std::string_view path) {
  if (path.empty() || path == ".") return &root;
  Transform* t = root.transform().Find(path);
  return t ? &t->gameObject() : nullptr;
}

}  // namespace

// [SECTION] FieldLoader
namespace {

// Serves one component. Its VisitFields calls back once per field, and each call looks for the key
// of that name and converts the value. CheckUnknownFields has to come afterwards, because the list
// of declared names is built up by those calls. The JSON, the root object and the problem list are
// held by reference and must outlive the loader.
class FieldLoader final : public FieldVisitor {
 public:
  FieldLoader(const json& fields, std::string path, GameObject& root, Problems& problems)
      : fields_(fields), path_(std::move(path)), root_(root), problems_(problems) {}

  void Visit(std::string_view name, bool& v) override { Read(name, v, ReadBool); }
  void Visit(std::string_view name, int& v) override { Read(name, v, ReadInt); }
  void Visit(std::string_view name, float& v) override { Read(name, v, ReadFloat); }
  void Visit(std::string_view name, double& v) override { Read(name, v, ReadDouble); }
  void Visit(std::string_view name, std::string& v) override { Read(name, v, ReadString); }
  void Visit(std::string_view name, Vec2& v) override { Read(name, v, ReadVec<2>); }
  void Visit(std::string_view name, Vec3& v) override { Read(name, v, ReadVec<3>); }
  void Visit(std::string_view name, Vec4& v) override { Read(name, v, ReadVec<4>); }
  void Visit(std::string_view name, Quat& v) override { Read(name, v, ReadQuat); }
  void Visit(std::string_view name, Color& v) override { Read(name, v, ReadColor); }

  void VisitEnum(std::string_view name, int& v, std::span<const std::string_view> names) override {
    At at = Take(name);
    if (at.value) ReadEnum(*at.value, at.path, problems_, v, names);
  }

  void VisitRef(std::string_view name, RefAccess& ref) override {
    At at = Take(name);
    if (at.value) ResolveRef(*at.value, at.path, ref);
  }

  void VisitList(std::string_view name, ListAccess& list) override {
    At at = Take(name);
    if (!at.value) return;
    if (!at.value->is_array()) {
      problems_.Add(at.path, Got("an array", *at.value));
      return;
    }
    // The list takes the size of the array, so an empty array empties it, while an absent key
    // leaves it alone. The resize must precede the loop so that each element exists when it is
    // visited.
    list.Resize(at.value->size());
    for (size_t i = 0; i < at.value->size(); ++i) {
      // Hands the element to the next Take, so the ordinary Visit functions can read list elements
      // without knowing about lists. at is a local copy, so a list nested in an element does not
      // disturb this one.
      element_ = &(*at.value)[i];
      elementPath_ = at.path + "[" + std::to_string(i) + "]";
      list.VisitElement(i, *this, name);
      // Clears an element that VisitElement did not take; otherwise the next field would read it
      // in place of its own key.
      element_ = nullptr;
    }
  }

  // A key the component does not declare is a typo or a stale file: refuse it.
  void CheckUnknownFields(std::string_view typeName) {
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
      if (std::find(declared_.begin(), declared_.end(), it.key()) != declared_.end()) continue;
      std::string known;
      for (const std::string& d : declared_) known += (known.empty() ? "" : ", ") + d;
      problems_.Add(Join(path_, Printable(it.key())),
                    "unknown field of " + std::string(typeName) +
                        (known.empty() ? " (it has no fields)" : " (its fields: " + known + ")"));
    }
  }

 private:
  // A null value means the key is absent; that is not a problem, and the field keeps what the
  // component gave it.
  struct At {
    const json* value = nullptr;
    std::string path;
  };

  // The value for the field being visited: a list element, or the named key if present.
  At Take(std::string_view name) {
    if (element_) {
      At at{element_, elementPath_};
      // An element is used once. A further Take during the same element would look up its name in
      // the fields object.
      element_ = nullptr;
      return at;
    }
    std::string key(name);
    // Recorded even when the key is absent, so that the unknown-field message lists every field
    // the component has. List elements return earlier and do not reach this.
    if (std::find(declared_.begin(), declared_.end(), key) == declared_.end())
      declared_.push_back(key);
    auto it = fields_.find(key);
    if (it == fields_.end()) return {};
    return {&*it, Join(path_, key)};
  }

  template <class T, class F>
  void Read(std::string_view name, T& v, F read) {
    At at = Take(name);
    if (at.value) read(*at.value, at.path, problems_, v);
  }

  // null clears the ref. Otherwise the object is found by its path from the template root, and Set
  // decides, by returning true or false, whether the target suits the field's type. An example is
  // {"ref": "Body/Arm", "component": "Transform"}.
  void ResolveRef(const json& v, const std::string& path, RefAccess& ref) {
    if (v.is_null()) {
      ref.Set(nullptr);
      return;
    }
    if (!v.is_object()) {
      problems_.Add(path, Got("null or {\"ref\": path}", v));
      return;
    }
    CheckKeys(v, path, {"ref", "component"}, problems_);
    auto r = v.find("ref");
    if (r == v.end()) {
      problems_.Add(Join(path, "ref"), "missing");
      return;
    }
    if (!r->is_string()) {
      problems_.Add(Join(path, "ref"), Got("a path string", *r));
      return;
    }
    const std::string& target = r->get_ref<const std::string&>();
    const std::string shown = "\"" + Printable(target.empty() ? "." : target) + "\"";
    GameObject* go = FindByPath(root_, target);
    if (!go) {
      problems_.Add(Join(path, "ref"), "no object " + shown + " in the template");
      return;
    }
    if (auto c = v.find("component"); c != v.end()) {
      if (!c->is_string()) {
        problems_.Add(Join(path, "component"), Got("a component type name", *c));
        return;
      }
      const std::string& typeName = c->get_ref<const std::string&>();
      const TypeEntry* type = FindType(typeName);
      if (!type) {
        problems_.Add(Join(path, "component"),
                      "unknown component type \"" + Printable(typeName) + "\"");
        return;
      }
      // Takes the first live component whose type is exactly the named one; a class derived from
      // it does not match. If that one does not fit the field, the search ends with a problem.
      for (const auto& comp : go->components()) {
        if (comp->IsDestroying() || std::type_index(typeid(*comp)) != type->type) continue;
        if (!ref.Set(comp.get()))
          problems_.Add(path, "the " + typeName + " of " + shown + " does not fit this field");
        return;
      }
      problems_.Add(Join(path, "component"), shown + " has no " + typeName);
      return;
    }
    // Without "component", the first fit wins: the object itself, then its transform, then its
    // components in order. When several could fit, "component" is the way to choose another.
    if (ref.Set(go) || ref.Set(&go->transform())) return;
    for (const auto& comp : go->components())
      if (!comp->IsDestroying() && ref.Set(comp.get())) return;
    problems_.Add(path, shown + " has no object or component that fits this field");
  }

  const json& fields_;
  std::string path_;
  GameObject& root_;
  Problems& problems_;
  std::vector<std::string> declared_;
  // Non-null only between VisitList setting it and the Take that uses it up.
  const json* element_ = nullptr;
  std::string elementPath_;
};

}  // namespace

// [SECTION] Builder
namespace {

// Deep enough for any real template; keeps hostile files from exhausting the stack.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxCopyChain = 32;

// Builds one template and is used for one Build call. Objects and components are created while the
// JSON is walked, and their fields wait in pending_ until the tree is complete. A problem does not
// stop the walk, so one attempt reports as many mistakes as it can.
class Builder {
 public:
  Builder(const std::string& file, std::string rootName, Scene& scene)
      : problems_(file), rootName_(std::move(rootName)), scene_(scene) {}

  // Objects first, then fields, so that a ref can name any object of the tree.
  GameObject* Build(const json& doc) {
    // Component factories and VisitFields run in here and may throw. Catching the exception lets
    // the code below destroy the half-built tree and lets Load take this name off its building
    // stack.
    try {
      BuildObject(doc, nullptr, "", 0);
      // There is no root when the document is not an object or asks for a copy at the top level;
      // the problem has been recorded by then.
      if (GameObject* root = root_.Get()) {
        for (const Pending& p : pending_) {
          Component* c = p.component.Get();
          if (!c) continue;
          FieldLoader loader(*p.fields, p.path, *root, problems_);
          c->VisitFields(loader);
          loader.CheckUnknownFields(c->TypeName());
        }
      }
    } catch (const std::exception& e) {
      problems_.Add("", std::string("cannot be loaded: ") + e.what());
    }
    // Read again after the try block, since an exception may have left a partial tree. Even one
    // unknown key discards the tree, so callers never receive a template that ignored part of its
    // file.
    GameObject* root = root_.Get();
    if (problems_.Any()) {
      DestroyImmediate(root);
      return nullptr;
    }
    return root;
  }

 private:
  // fields points into the JSON document, which therefore has to live, unchanged, until Build
  // returns.
  struct Pending {
    Ref<Component> component;
    const json* fields;
    std::string path;
  };

  void BuildObject(const json& j, Transform* parent, const std::string& path, int depth) {
    if (!j.is_object()) {
      problems_.Add(path, Got("an object", j));
      return;
    }
    // The root has depth 0, so depth 64 is still built and 65 is refused.
    if (depth > kMaxDepth) {
      problems_.Add(path, "objects are nested more than " + std::to_string(kMaxDepth) + " deep");
      return;
    }
    // Decided before CheckKeys because a copy accepts a different set of keys from an ordinary
    // object.
    if (auto it = j.find("template"); it != j.end()) return BuildCopy(j, *it, parent, path);
    CheckKeys(j, path,
              {"name", "active", "layer", "tag", "position", "rotation", "scale", "components",
               "children"},
              problems_);
    GameObjectDef def;
    // Used when the JSON gives no name: the root takes the last part of the resource name, a child
    // the generic one.
    def.name = parent ? "GameObject" : rootName_;
    def.parent = parent;
    def.scene = &scene_;
    if (auto it = j.find("name"); it != j.end()) {
      if (ReadString(*it, Join(path, "name"), problems_, def.name) &&
          def.name.find('/') != std::string::npos)
        problems_.Add(Join(path, "name"), "a name cannot contain '/' (refs use it as a separator)");
    }
    if (auto it = j.find("active"); it != j.end())
      ReadBool(*it, Join(path, "active"), problems_, def.active);
    if (auto it = j.find("layer"); it != j.end()) {
      std::string layer;
      if (ReadString(*it, Join(path, "layer"), problems_, layer)) {
        int index = Layers::NameToLayer(layer);
        if (index < 0)
          problems_.Add(Join(path, "layer"), "unknown layer \"" + Printable(layer) + "\"");
        else
          def.layer = index;
      }
    }
    if (auto it = j.find("tag"); it != j.end())
      ReadString(*it, Join(path, "tag"), problems_, def.tag);
    if (auto it = j.find("position"); it != j.end())
      ReadVec<3>(*it, Join(path, "position"), problems_, def.localPosition);
    if (auto it = j.find("rotation"); it != j.end())
      ReadQuat(*it, Join(path, "rotation"), problems_, def.localRotation);
    if (auto it = j.find("scale"); it != j.end())
      ReadVec<3>(*it, Join(path, "scale"), problems_, def.localScale);

    // Everything in def is read before the object exists. A value that failed to read leaves its
    // default there, and the object is still created so that its components and children are
    // checked as well.
    GameObject& go = GameObject::Create(def);
    // Set before the components and children are built, so that Build can find and destroy the
    // tree if one of them throws.
    if (!parent) root_ = &go;

    if (auto it = j.find("components"); it != j.end()) {
      if (!it->is_array()) {
        problems_.Add(Join(path, "components"), Got("an array", *it));
      } else {
        for (size_t i = 0; i < it->size(); ++i)
          BuildComponent((*it)[i], go, Indexed(path, "components", i));
      }
    }
    if (auto it = j.find("children"); it != j.end()) {
      if (!it->is_array()) {
        problems_.Add(Join(path, "children"), Got("an array", *it));
      } else {
        for (size_t i = 0; i < it->size(); ++i)
          BuildObject((*it)[i], &go.transform(), Indexed(path, "children", i), depth + 1);
      }
    }
  }

  // A child that is a copy of another template, named and placed here: the template's own refs
  // point into the copy, and refs of this template can name objects inside it.
  void BuildCopy(const json& j, const json& nameValue, Transform* parent, const std::string& path) {
    // A copy can change only its name, active state and placement; components, children, layer and
    // tag come from the other template.
    CheckKeys(j, path, {"template", "name", "active", "position", "rotation", "scale"}, problems_);
    const std::string field = Join(path, "template");
    if (!parent) {
      problems_.Add(field, "the root cannot be a copy of another template");
      return;
    }
    std::string name;
    if (!ReadString(nameValue, field, problems_, name)) return;
    const std::vector<std::string>& building = State().building;
    // If A contains B and B contains A, the stack is [A, B] when B's child names A, and the copy
    // is refused. Without this test Load would recurse endlessly, because a template enters the
    // cache only after it is built.
    if (std::find(building.begin(), building.end(), name) != building.end()) {
      problems_.Add(field, "\"" + Printable(name) + "\" contains itself");
      return;
    }
    // This may start a nested Load with its own Builder, which logs its problems under its own
    // file. The line added here tells which object of the outer template needed it.
    GameObject* source = Resources::Load(name);
    if (!source) {
      problems_.Add(field, "the template \"" + Printable(name) + "\" does not load");
      return;
    }
    std::string objectName = source->name();
    if (auto it = j.find("name"); it != j.end()) {
      if (ReadString(*it, Join(path, "name"), problems_, objectName) &&
          objectName.find('/') != std::string::npos)
        problems_.Add(Join(path, "name"), "a name cannot contain '/' (refs use it as a separator)");
    }
    // The copy is placed under its parent at once, so it is discarded with the rest of the tree if
    // the template turns out to have problems.
    GameObject* copy = Instantiate(*source, parent);
    if (!copy) {
      problems_.Add(field, "the template \"" + Printable(name) + "\" cannot be copied");
      return;
    }
    // Set whether or not the JSON gives a name, so that ref paths can rely on the source's name
    // when there is no other.
    copy->SetName(objectName);
    Transform& t = copy->transform();
    // Each value starts from the copy's own and is written back only when its key is present and
    // valid, so the template's placement holds for whatever is not overridden.
    Vec3 v = t.localPosition();
    if (auto it = j.find("position"); it != j.end())
      if (ReadVec<3>(*it, Join(path, "position"), problems_, v)) t.SetLocalPosition(v);
    Quat q = t.localRotation();
    if (auto it = j.find("rotation"); it != j.end())
      if (ReadQuat(*it, Join(path, "rotation"), problems_, q)) t.SetLocalRotation(q);
    v = t.localScale();
    if (auto it = j.find("scale"); it != j.end())
      if (ReadVec<3>(*it, Join(path, "scale"), problems_, v)) t.SetLocalScale(v);
    if (auto it = j.find("active"); it != j.end()) {
      bool active = copy->activeSelf();
      if (ReadBool(*it, Join(path, "active"), problems_, active)) copy->SetActive(active);
    }
  }

  void BuildComponent(const json& j, GameObject& go, const std::string& path) {
    if (!j.is_object()) {
      problems_.Add(path, Got("an object", j));
      return;
    }
    CheckKeys(j, path, {"type", "enabled", "fields"}, problems_);
    auto type = j.find("type");
    if (type == j.end()) {
      problems_.Add(Join(path, "type"), "missing");
      return;
    }
    std::string typeName;
    if (!ReadString(*type, Join(path, "type"), problems_, typeName)) return;
    const TypeEntry* entry = FindType(typeName);
    if (!entry) {
      problems_.Add(Join(path, "type"), "unknown component type \"" + Printable(typeName) + "\"");
      return;
    }
    // A second Transform on an object is ruled out here, since the registry does know the type and
    // would otherwise create one.
    if (entry->type == std::type_index(typeid(Transform))) {
      problems_.Add(Join(path, "type"),
                    "every object has its Transform; set position, rotation and scale instead");
      return;
    }
    std::unique_ptr<Component> made = entry->make();
    if (auto it = j.find("enabled"); it != j.end()) {
      bool enabled = true;
      // Applied before AddComponent, so the component already has its enabled state when it joins
      // the object.
      if (ReadBool(*it, Join(path, "enabled"), problems_, enabled)) made->SetEnabled(enabled);
    }
    // Ownership passes to the object; from here on the component is reached through the returned
    // reference.
    Component& c = go.AddComponent(std::move(made));
    if (auto it = j.find("fields"); it != j.end()) {
      if (!it->is_object()) {
        problems_.Add(Join(path, "fields"), Got("an object", *it));
        return;
      }
      // Kept for later because a field may refer to an object that has not been built yet. A
      // component without "fields" is not queued and keeps its defaults.
      pending_.push_back({&c, &*it, Join(path, "fields")});
    }
  }

  Problems problems_;
  std::string rootName_;
  Scene& scene_;
  Ref<GameObject> root_;
  std::vector<Pending> pending_;
};

// Collects every ref a component declares.
class RefCollector final : public RefVisitor {
 public:
  explicit RefCollector(std::set<ObjectId>& ids) : ids_(ids) {}
  void VisitRef(std::string_view, RefAccess& ref) override {
    if (!ref.Id().IsNull()) ids_.insert(ref.Id());
  }

 private:
  std::set<ObjectId>& ids_;
};

// Visits a parent before its children. f must not add, remove or reorder children, because the
// loop goes by index.
template <class F>
void ForEachInTree(GameObject& go, const F& f) {
  f(go);
  Transform& t = go.transform();
  for (int i = 0; i < t.childCount(); ++i) ForEachInTree(t.GetChild(i)->gameObject(), f);
}

// One ref to any object or component inside the tree is enough to count, as the tree is kept or
// dropped as a whole.
bool TreeIsReferenced(GameObject& root, const std::set<ObjectId>& ids) {
  bool found = false;
  ForEachInTree(root, [&](GameObject& go) {
    if (ids.count(go.Id())) found = true;
    for (const auto& c : go.components())
      if (ids.count(c->Id())) found = true;
  });
  return found;
}

}  // namespace

// [SECTION] Resources
void Resources::SetContentDir(fs::path dir) {
  State().contentDir = std::move(dir);
  State().realRoot.clear();
  State().cache.clear();
  State().parsed.clear();
}

const fs::path& Resources::ContentDir() {
  return State().contentDir;
}

GameObject* Resources::Load(std::string_view name) {
  Scene* templates = SceneManager::TemplateScene();
  TT_ASSERT(templates, "templates need a runtime");
  auto& cache = State().cache;
  if (auto it = cache.find(name); it != cache.end()) {
    if (GameObject* root = it->second.Get()) return root;
    cache.erase(it);  // its runtime is gone, or someone destroyed it
  }
  std::optional<ResolvedName> resolved = ResolveName(name, ".json");
  if (!resolved) return nullptr;
  std::optional<std::string> text = ReadFile(*resolved);
  if (!text) return nullptr;
  // Held while building: copies inside it load other templates, which may push it out.
  const std::shared_ptr<const json> doc = ParsedTemplate(std::move(*text), resolved->display);
  if (!doc) return nullptr;
  std::vector<std::string>& building = State().building;
  // Copies of copies nest one Load in another; a chain this long is a hostile or broken set.
  if (building.size() >= kMaxCopyChain) {
    Log("RESOURCES: " + resolved->display + ": copies of templates nest more than " +
        std::to_string(kMaxCopyChain) + " deep");
    return nullptr;
  }
  Builder builder(resolved->display, std::string(LastPart(name)), *templates);
  building.emplace_back(name);
  GameObject* root = builder.Build(*doc);
  building.pop_back();
  if (root) cache[std::string(name)] = root;
  return root;
}

// Gathers the ids that live components refer to, then destroys each cached template that none of
// them points into. Only refs declared through VisitFields in the active and persistent scenes
// count; a plain pointer kept from Load does not hold a template.
void Resources::UnloadUnused() {
  auto& cache = State().cache;
  std::set<ObjectId> referenced;
  RefCollector collector(referenced);
  for (Scene* scene : {SceneManager::GetActiveScene(), SceneManager::PersistentScene()}) {
    if (!scene) continue;
    for (GameObject* root : scene->GetRootGameObjects()) {
      ForEachInTree(*root, [&](GameObject& go) {
        for (const auto& c : go.components())
          if (!c->IsDestroying()) c->VisitFields(collector);
      });
    }
  }
  // The step is taken inside the loop, because erase invalidates the iterator and returns the next
  // one.
  for (auto it = cache.begin(); it != cache.end();) {
    GameObject* root = it->second.Get();
    if (root && TreeIsReferenced(*root, referenced)) {
      ++it;
      continue;
    }
    // An entry whose object is already gone has nothing to destroy and is just removed.
    if (root) Destroy(root);
    it = cache.erase(it);
  }
}

// Reads the file on each call, with no cache. nullopt means failure, while an empty file gives an
// empty string, so callers should test the optional and not the text.
std::optional<std::string> Resources::LoadText(std::string_view name, std::string_view ext) {
  std::optional<ResolvedName> resolved = ResolveName(name, ext);
  if (!resolved) return std::nullopt;
  return ReadFile(*resolved);
}

std::string DescribeJson(const json& v) { return Describe(v); }

// Uses the same names and ".json" extension as Load, but returns the parsed document without
// building objects or caching it. The top-level value can be of any JSON type, so its shape is for
// the caller to check.
std::optional<json> Resources::LoadJson(std::string_view name) {
  std::optional<ResolvedName> resolved = ResolveName(name, ".json");
  if (!resolved) return std::nullopt;
  std::optional<std::string> text = ReadFile(*resolved);
  if (!text) return std::nullopt;
  return ParseJson(*text, resolved->display);
}

}  // namespace engine
