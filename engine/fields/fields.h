// Field reflection: a component declares its fields once, and the template loader and
// Instantiate's reference remapping both walk that declaration.
//
//   void VisitFields(engine::FieldVisitor& v) override {
//     v.Field("speed", speed);
//     v.Field("finish", finish);      // engine::Ref<Finish>
//     v.Field("waypoints", points);   // std::vector<engine::Vec3>
//   }
//
// Enumerations are fields too: give the enum an ADL function `EnumNames(E)` returning the
// value names in order (std::span<const std::string_view>) and it loads from those names;
// otherwise it loads from its integer value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"

namespace engine {

class FieldVisitor;

// Type-erased access to one Ref<T> field.
class RefAccess {
 public:
  virtual ~RefAccess() = default;
  virtual Object* Get() const = 0;
  virtual ObjectId Id() const = 0;
  // False (and the field unchanged) when the object is not of the field's type.
  virtual bool Set(Object* object) = 0;
};

template <class T>
class RefAccessT final : public RefAccess {
 public:
  explicit RefAccessT(Ref<T>& ref) : ref_(ref) {}
  Object* Get() const override {
    T* p = ref_.Get();
    if constexpr (std::is_base_of_v<Object, T>) {
      return p;
    } else {
      return dynamic_cast<Object*>(p);
    }
  }
  ObjectId Id() const override { return ref_.Id(); }
  bool Set(Object* object) override {
    if (!object) {
      ref_ = nullptr;
      return true;
    }
    T* t = dynamic_cast<T*>(object);
    if (!t) return false;
    ref_ = t;
    return true;
  }

 private:
  Ref<T>& ref_;
};

// Type-erased access to one std::vector<E> field.
class ListAccess {
 public:
  virtual ~ListAccess() = default;
  virtual size_t Size() const = 0;
  virtual void Resize(size_t n) = 0;
  virtual void VisitElement(size_t index, FieldVisitor& visitor, std::string_view name) = 0;
};

class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;

  virtual void Visit(std::string_view name, bool& v) = 0;
  virtual void Visit(std::string_view name, int& v) = 0;
  virtual void Visit(std::string_view name, float& v) = 0;
  virtual void Visit(std::string_view name, double& v) = 0;
  virtual void Visit(std::string_view name, std::string& v) = 0;
  virtual void Visit(std::string_view name, Vec2& v) = 0;
  virtual void Visit(std::string_view name, Vec3& v) = 0;
  virtual void Visit(std::string_view name, Vec4& v) = 0;
  virtual void Visit(std::string_view name, Quat& v) = 0;
  virtual void Visit(std::string_view name, Color& v) = 0;
  virtual void VisitEnum(std::string_view name, int& v, std::span<const std::string_view> names) = 0;
  virtual void VisitRef(std::string_view name, RefAccess& ref) = 0;
  virtual void VisitList(std::string_view name, ListAccess& list) = 0;

  template <class T>
  void Field(std::string_view name, T& member);
};

// Visits only the references a component declares (lists included); the value fields are
// skipped. Reference remapping and reference scans derive from it.
class RefVisitor : public FieldVisitor {
 public:
  void Visit(std::string_view, bool&) override {}
  void Visit(std::string_view, int&) override {}
  void Visit(std::string_view, float&) override {}
  void Visit(std::string_view, double&) override {}
  void Visit(std::string_view, std::string&) override {}
  void Visit(std::string_view, Vec2&) override {}
  void Visit(std::string_view, Vec3&) override {}
  void Visit(std::string_view, Vec4&) override {}
  void Visit(std::string_view, Quat&) override {}
  void Visit(std::string_view, Color&) override {}
  void VisitEnum(std::string_view, int&, std::span<const std::string_view>) override {}
  void VisitList(std::string_view name, ListAccess& list) override {
    for (size_t i = 0; i < list.Size(); ++i) list.VisitElement(i, *this, name);
  }
};

namespace detail {

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
  { EnumNames(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <class V>
class ListAccessT final : public ListAccess {
 public:
  explicit ListAccessT(V& v) : v_(v) {}
  size_t Size() const override { return v_.size(); }
  void Resize(size_t n) override { v_.resize(n); }
  void VisitElement(size_t index, FieldVisitor& visitor, std::string_view name) override {
    if constexpr (std::is_same_v<typename V::value_type, bool>) {
      bool b = v_[index];
      visitor.Field(name, b);
      v_[index] = b;
    } else {
      visitor.Field(name, v_[index]);
    }
  }

 private:
  V& v_;
};

}  // namespace detail

template <class T>
void FieldVisitor::Field(std::string_view name, T& member) {
  if constexpr (detail::IsRef<T>::value) {
    RefAccessT access(member);
    VisitRef(name, access);
  } else if constexpr (detail::IsVector<T>::value) {
    detail::ListAccessT<T> access(member);
    VisitList(name, access);
  } else if constexpr (std::is_enum_v<T>) {
    int v = static_cast<int>(member);
    if constexpr (detail::NamedEnum<T>) {
      VisitEnum(name, v, EnumNames(member));
    } else {
      VisitEnum(name, v, {});
    }
    member = static_cast<T>(v);
  } else {
    Visit(name, member);
  }
}

}  // namespace engine
