// What is built in code from a few values (a sky's scenery, the hand's mesh) is built again for
// every level and every restart, mostly from the same values. These keep the last few builds
// under a key of every value they were built from, bit for bit: a build found is the very one
// that would have been made.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/fields/fields.h"
#include "engine/scene/scene.h"

namespace tiptoe::recent_builds {

// The bytes of values, and of every value field a component declares (references are skipped:
// what is built from fields is built from values).
class Key final : public engine::FieldVisitor {
 public:
  template <class T>
  Key& Bytes(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>, "the key takes plain values' bytes");
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  Key& Text(std::string_view s) {
    Bytes(s.size());
    bytes_.append(s);
    return *this;
  }
  Key& Fields(engine::Component& c) {
    c.VisitFields(*this);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

  void Visit(std::string_view, bool& v) override { Bytes(v); }
  void Visit(std::string_view, int& v) override { Bytes(v); }
  void Visit(std::string_view, float& v) override { Bytes(v); }
  void Visit(std::string_view, double& v) override { Bytes(v); }
  void Visit(std::string_view, std::string& v) override { Text(v); }
  void Visit(std::string_view, engine::Vec2& v) override { Bytes(v); }
  void Visit(std::string_view, engine::Vec3& v) override { Bytes(v); }
  void Visit(std::string_view, engine::Vec4& v) override { Bytes(v); }
  void Visit(std::string_view, engine::Quat& v) override { Bytes(v); }
  void Visit(std::string_view, engine::Color& v) override { Bytes(v); }
  void VisitEnum(std::string_view, int& v, std::span<const std::string_view>) override { Bytes(v); }
  void VisitRef(std::string_view, engine::RefAccess&) override {}
  void VisitList(std::string_view name, engine::ListAccess& list) override {
    Bytes(list.Size());
    for (size_t i = 0; i < list.Size(); ++i) list.VisitElement(i, *this, name);
  }

 private:
  std::string bytes_;
};

// The last `capacity` builds by key; finding one makes it the most recent.
template <class V>
class Recent {
 public:
  explicit Recent(size_t capacity) : capacity_(capacity) {}

  const V* Find(const std::string& key) {
    for (size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i].first != key) continue;
      if (i + 1 != entries_.size()) {
        auto found = std::move(entries_[i]);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        entries_.push_back(std::move(found));
      }
      return &entries_.back().second;
    }
    return nullptr;
  }
  const V& Keep(std::string key, V value) {
    if (entries_.size() >= capacity_ && !entries_.empty()) entries_.erase(entries_.begin());
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
  }
  size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  size_t capacity_;
  std::vector<std::pair<std::string, V>> entries_;  // the least recent first
};

}  // namespace tiptoe::recent_builds
