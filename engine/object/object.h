// Engine objects and safe references.
//
// Every engine object (game objects, components) owns a slot in one registry. A Ref<T> holds the
// slot index and its generation; once the object is destroyed the generation moves on and every
// Ref to it reads as null. Hold Refs between subsystems, never raw pointers (a raw pointer is
// fine for the duration of a call).
//
// The registry is main-thread only, like the rest of the object model.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

struct ObjectId {
  uint32_t index = 0;  // 0 is never a live slot
  uint32_t generation = 0;

  bool IsNull() const { return index == 0; }
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

class Object {
 public:
  Object();
  // A copy is a new object: it gets its own slot and id; only the name is copied.
  Object(const Object& other);
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  ObjectId Id() const { return id_; }
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // True once destruction has begun (callbacks may still be running) or been requested.
  bool IsDestroying() const { return destroying_; }

 protected:
  // Called by the owner when destruction starts: Refs read null from here on.
  void ReleaseId();
  void MarkDestroying() { destroying_ = true; }

 private:
  friend class ObjectRegistryAccess;
  ObjectId id_;
  std::string name_;
  bool destroying_ = false;
};

namespace object_detail {
struct Slot {
  Object* object = nullptr;
  uint32_t generation = 1;
  uint32_t nextFree = 0;
};
// The registry's slots as they are now; FindObject reads them inline (every Ref read does).
struct SlotView {
  const Slot* slots = nullptr;
  uint32_t count = 0;
};
extern SlotView g_slots;
}  // namespace object_detail

// Null when the id names no live object.
inline Object* FindObject(ObjectId id) {
  const object_detail::SlotView& v = object_detail::g_slots;
  if (id.index == 0 || id.index >= v.count) return nullptr;
  const object_detail::Slot& s = v.slots[id.index];
  return s.generation == id.generation ? s.object : nullptr;
}
inline bool IsAlive(ObjectId id) { return FindObject(id) != nullptr; }
// Number of live objects; for tests and leak checks.
size_t LiveObjectCount();

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // T may be an interface: the object behind it must still be an engine Object.
  Ref(T* ptr) {  // NOLINT: implicit like a pointer
    if (!ptr) return;
    const Object* obj;
    if constexpr (std::is_base_of_v<Object, T>) {
      obj = ptr;
    } else {
      obj = dynamic_cast<const Object*>(ptr);
    }
    if (!obj) return;
    id_ = obj->Id();
    ptr_ = ptr;
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.Get())) {}

  T* Get() const { return (ptr_ && FindObject(id_)) ? ptr_ : nullptr; }
  T* operator->() const;
  T& operator*() const { return *operator->(); }
  explicit operator bool() const { return Get() != nullptr; }
  ObjectId Id() const { return id_; }
  void Reset() { *this = Ref(); }

  // Two Refs are equal when they name the same object (dead Refs to it included).
  friend bool operator==(const Ref& a, const Ref& b) { return a.id_ == b.id_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.Get() == nullptr; }

 private:
  ObjectId id_;
  T* ptr_ = nullptr;
};

[[noreturn]] void NullRefAccess();

template <class T>
T* Ref<T>::operator->() const {
  T* p = Get();
  if (!p) NullRefAccess();
  return p;
}

// A list of live objects in the order they were added, for modules that keep track of their
// enabled components (add in OnEnable, remove in OnDisable); entries that died without being
// removed drop out by themselves.
template <class T>
class RefList {
 public:
  void Add(T* c) {
    Remove(c);
    items_.push_back(Ref<T>(c));
  }
  void Remove(T* c) {
    const Ref<T> r(c);
    std::erase_if(items_, [&](const Ref<T>& x) { return x == r || !x; });
  }
  // Live entries in the order they were added.
  std::vector<T*> Live() {
    std::erase_if(items_, [](const Ref<T>& x) { return !x; });
    std::vector<T*> out;
    out.reserve(items_.size());
    for (auto& r : items_) out.push_back(r.Get());
    return out;
  }

 private:
  std::vector<Ref<T>> items_;
};

}  // namespace engine
