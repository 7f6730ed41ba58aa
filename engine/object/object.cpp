/*
 * Gives each engine object a numbered slot and recycles slots through a free list. Constructors
 * acquire a slot, and ReleaseId or the destructor gives it back with a new generation, which makes
 * older ids stale. The slot array is also published as g_slots for inline lookup, so it must be
 * republished whenever the vector may have moved.
 */
#include "engine/object/object.h"

#include <vector>

#include "engine/base/base.h"

namespace engine {

namespace object_detail {
SlotView g_slots;
}  // namespace object_detail

namespace {

using object_detail::Slot;

struct Registry {
  std::vector<Slot> slots = std::vector<Slot>(1);  // slot 0 stays empty: ObjectId{} is null
  uint32_t freeHead = 0;
  size_t live = 0;

  Registry() { Publish(); }
  // Emptying the view first makes later lookups return null instead of reading freed slots.
  ~Registry() { object_detail::g_slots = {}; }

  void Publish() {
    object_detail::g_slots = {slots.data(), static_cast<uint32_t>(slots.size())};
  }

  ObjectId Acquire(Object* obj) {
    uint32_t index;
    if (freeHead != 0) {
      index = freeHead;
      freeHead = slots[index].nextFree;
    } else {
      index = static_cast<uint32_t>(slots.size());
      slots.emplace_back();
      Publish();
    }
    slots[index].object = obj;
    ++live;
    return {index, slots[index].generation};
  }

  void Release(ObjectId id) {
    if (id.IsNull() || id.index >= slots.size()) return;
    Slot& s = slots[id.index];
    // Makes a second release harmless: after an early ReleaseId() the destructor's call finds a
    // newer generation and stops here.
    if (s.generation != id.generation || !s.object) return;
    s.object = nullptr;
    ++s.generation;
    s.nextFree = freeHead;
    freeHead = id.index;
    --live;
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

Object::Object() : id_(TheRegistry().Acquire(this)) {}

Object::Object(const Object& other) : id_(TheRegistry().Acquire(this)), name_(other.name_) {}

Object::~Object() { ReleaseId(); }

void Object::ReleaseId() {
  destroying_ = true;
  TheRegistry().Release(id_);
}

size_t LiveObjectCount() { return TheRegistry().live; }

void NullRefAccess() {
  AssertFailed("ref", "dereferenced a null or destroyed engine object", __FILE__, __LINE__);
}

}  // namespace engine
