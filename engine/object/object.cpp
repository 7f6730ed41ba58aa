#include "engine/object/object.h"

#include <vector>

#include "engine/base/base.h"

namespace engine {

namespace {

struct Slot {
  Object* object = nullptr;
  uint32_t generation = 1;
  uint32_t nextFree = 0;
};

struct Registry {
  std::vector<Slot> slots = std::vector<Slot>(1);  // slot 0 stays empty: ObjectId{} is null
  uint32_t freeHead = 0;
  size_t live = 0;

  ObjectId Acquire(Object* obj) {
    uint32_t index;
    if (freeHead != 0) {
      index = freeHead;
      freeHead = slots[index].nextFree;
    } else {
      index = static_cast<uint32_t>(slots.size());
      slots.emplace_back();
    }
    slots[index].object = obj;
    ++live;
    return {index, slots[index].generation};
  }

  void Release(ObjectId id) {
    if (id.IsNull() || id.index >= slots.size()) return;
    Slot& s = slots[id.index];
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

Object* FindObject(ObjectId id) {
  Registry& r = TheRegistry();
  if (id.index == 0 || id.index >= r.slots.size()) return nullptr;
  const Slot& s = r.slots[id.index];
  return s.generation == id.generation ? s.object : nullptr;
}

size_t LiveObjectCount() { return TheRegistry().live; }

void NullRefAccess() {
  AssertFailed("ref", "dereferenced a null or destroyed engine object", __FILE__, __LINE__);
}

}  // namespace engine
