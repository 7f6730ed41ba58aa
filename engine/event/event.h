// Events: lists of callbacks invoked in subscription order.
//
// A Callback has an identity, so removing takes the same callback that was added:
//   - Callback::Bind(obj, &T::Method) compares equal to any other Bind of the same object and
//     method (like a bound method), and is skipped once obj (an engine Object) is destroyed;
//   - a callback made from a lambda is equal only to its own copies;
//   - Callback(owner, lambda) is skipped once owner (an engine Object) is destroyed.
//
// Raising walks a snapshot of the list: callbacks added during a raise run from the next raise
// on, callbacks removed during a raise still run in that raise. Raising with no subscriber does
// nothing. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/object/object.h"

namespace engine {

template <class... Args>
class Callback {
 public:
  Callback() = default;

  template <class F>
    requires std::is_invocable_v<F&, Args...> && (!std::is_same_v<std::decay_t<F>, Callback>)
  Callback(F&& fn)  // NOLINT: implicit so that lambdas can be passed where a Callback is taken
      : fn_(std::forward<F>(fn)), key_{NextId(), {}, {}} {}

  template <class F>
    requires std::is_invocable_v<F&, Args...>
  Callback(const Object* owner, F&& fn) : Callback(std::forward<F>(fn)) {
    if (owner) owner_ = owner->Id();
  }

  template <class T, class M>
  static Callback Bind(T* obj, M method) {
    Callback cb;
    cb.fn_ = [obj, method](Args... args) { (obj->*method)(std::forward<Args>(args)...); };
    cb.key_.object = obj;
    static_assert(sizeof(M) <= sizeof(cb.key_.method), "member pointer too large");
    std::memcpy(cb.key_.method, &method, sizeof(M));
    if constexpr (std::is_base_of_v<Object, T>) cb.owner_ = obj->Id();
    return cb;
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }

  // False once the owner is gone; such a callback is skipped, never called.
  bool IsLive() const { return fn_ && (owner_.IsNull() || IsAlive(owner_)); }

  void operator()(Args... args) const {
    if (IsLive()) fn_(std::forward<Args>(args)...);
  }

  friend bool operator==(const Callback& a, const Callback& b) {
    return a.key_.lambdaId == b.key_.lambdaId && a.key_.object == b.key_.object &&
           std::memcmp(a.key_.method, b.key_.method, sizeof(a.key_.method)) == 0;
  }

 private:
  static uint64_t NextId() {
    static uint64_t next = 0;
    return ++next;
  }

  struct Key {
    uint64_t lambdaId = 0;
    const void* object = nullptr;
    alignas(void*) unsigned char method[2 * sizeof(void*)] = {};
  };

  std::function<void(Args...)> fn_;
  Key key_;
  ObjectId owner_;
};

template <class... Args>
class Event {
 public:
  using CallbackType = Callback<Args...>;

  void Add(CallbackType cb) {
    if (!cb) return;
    auto next = std::make_shared<List>(list_ ? *list_ : List{});
    next->push_back(std::move(cb));
    list_ = std::move(next);
  }

  // Removes the last subscription equal to cb; nothing when there is none.
  void Remove(const CallbackType& cb) {
    if (!list_) return;
    for (auto it = list_->rbegin(); it != list_->rend(); ++it) {
      if (*it == cb) {
        auto next = std::make_shared<List>(*list_);
        next->erase(next->begin() + (std::distance(it, list_->rend()) - 1));
        list_ = next->empty() ? nullptr : std::move(next);
        return;
      }
    }
  }

  void Clear() { list_.reset(); }
  size_t Count() const { return list_ ? list_->size() : 0; }
  bool Empty() const { return Count() == 0; }

  void Raise(Args... args) const {
    if (!list_) return;
    std::shared_ptr<const List> snapshot = list_;
    for (const CallbackType& cb : *snapshot) cb(args...);
  }
  void operator()(Args... args) const { Raise(std::forward<Args>(args)...); }

  Event& operator+=(CallbackType cb) {
    Add(std::move(cb));
    return *this;
  }
  Event& operator-=(const CallbackType& cb) {
    Remove(cb);
    return *this;
  }

 private:
  using List = std::vector<CallbackType>;
  std::shared_ptr<const List> list_;
};

}  // namespace engine
