// Scenes, game objects, components and transforms.
//
// [SECTION] Index
//   Lifecycle ..... the order of every component callback, written down once
//   Layers ........ layer names and masks
//   Component ..... base class of everything attached to a game object
//   Transform ..... position, rotation, scale and the hierarchy
//   GameObject .... name, active flag, layer, tag, components
//   Scene ......... a set of root objects, built by a function
//   SceneManager .. registry by build index and name, loading, kept-alive objects
//
// [SECTION] Lifecycle
// Creation (Awake) runs once per component, when its object is first active in the hierarchy:
//   - inside a creation batch (a scene being built, an object being instantiated) every Awake is
//     held back until the batch is complete, then runs in creation order; a scene may name one
//     component that is created before all others (Scene::SetCreatedFirst);
//   - outside a batch, AddComponent on an active object runs Awake at once.
// OnEnable follows Awake when the component is enabled and its object active, and runs again each
// time that becomes true; OnDisable each time it stops being true (and before OnDestroy).
// Start runs once, before the component's first FixedUpdate/Update/LateUpdate, at the first phase
// boundary after it was awakened and enabled; so all creation of a scene runs before any Start.
// A frame (Runtime::Frame) runs, in order:
//   1. fixed steps (0..n, from the time accumulator): pending Starts, FixedUpdate of every
//      component, fixed-phase systems (physics, fixed tweens), routines waiting for a fixed step;
//   2. pending Starts, Update, routines waiting for a frame or for time, update-phase systems;
//   3. pending Starts, LateUpdate, late-phase systems;
//   4. render-phase systems;
//   5. routines waiting for the end of the frame, deferred destroys, then a requested scene load.
// Components are walked in scene order (kept-alive objects first, then the active scene), each
// object's components in the order they were added. Objects created during a walk are not
// visited by it; destruction during a walk is deferred to its end (the world is locked).
// Destroy (deferred) and DestroyImmediate both call OnDisable (if enabled) and OnDestroy (if
// awakened), children before parents; from that moment every Ref to the object reads null.
// Application pause and quit are delivered to every awakened component (OnApplicationPause,
// OnApplicationQuit).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/event/event.h"
#include "engine/fields/fields.h"
#include "engine/math/math.h"
#include "engine/object/object.h"

namespace engine {

class GameObject;
class Transform;
class Scene;
class SceneManager;
class Runtime;
struct RoutineHandle;
class Routine;

// [SECTION] Layers
// Fixed slots: 0 "Default", 1 "TransparentFX", 2 "Ignore Raycast", 4 "Water", 5 "UI";
// game layers: 6 "Floor", 7 "Interactables", 8 "Player", 9 "Bot", 10 "Ragdoll", 11 "Decal".
class Layers {
 public:
  static constexpr int kCount = 32;
  static constexpr int kDefault = 0;
  static constexpr int kUI = 5;
  // -1 for an unknown name.
  static int NameToLayer(std::string_view name);
  static std::string_view LayerToName(int layer);
  // Mask of the named layers; unknown names are ignored (and logged).
  static uint32_t GetMask(std::initializer_list<std::string_view> names);
  static constexpr uint32_t kEverything = 0xFFFFFFFFu;
};

// [SECTION] Component
class Component : public Object {
 public:
  Component() = default;
  Component(const Component& other);  // a copy is detached: no object, not awakened
  ~Component() override;

  GameObject& gameObject() const;
  Transform& transform() const;
  bool HasGameObject() const { return owner_ != nullptr; }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool isActiveAndEnabled() const;
  bool IsAwake() const { return awake_; }
  bool IsStarted() const { return started_; }

  // Lifecycle callbacks; see the Lifecycle section.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  // The empty defaults record that the type has none, so later walks pass it by.
  virtual void FixedUpdate() { idlePhases_ |= kIdleFixedUpdate; }
  virtual void Update() { idlePhases_ |= kIdleUpdate; }
  virtual void LateUpdate() { idlePhases_ |= kIdleLateUpdate; }
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}

  // Copy of this component with the same field values, not attached to any object.
  // Components that cannot be copied return nullptr (their objects cannot be instantiated).
  virtual std::unique_ptr<Component> Clone() const = 0;
  // The name the type was registered under for templates; "" when unregistered.
  std::string_view TypeName() const;
  // Declares the fields that templates load and Instantiate remaps (engine/fields/fields.h).
  virtual void VisitFields(FieldVisitor& /*visitor*/) {}

  // Routines: see engine/routine/routine.h. They run while the object is active and stop when it
  // is deactivated or this component is destroyed.
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(const RoutineHandle& handle);
  void StopAllRoutines();

  // Finders, forwarded to the object.
  template <class T> T* GetComponent() const;
  template <class T> T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T> T* GetComponentInParent(bool includeInactive = false) const;

 private:
  friend class GameObject;
  friend class SceneManager;
  friend class Runtime;
  friend struct LifecycleAccess;
  friend struct ComponentState;
  static constexpr uint8_t kIdleFixedUpdate = 1, kIdleUpdate = 2, kIdleLateUpdate = 4;
  GameObject* owner_ = nullptr;
  uint8_t idlePhases_ = 0;  // per-frame callbacks this component is known not to have
  bool enabled_ = true;
  bool awake_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable ran and OnDisable has not
  bool destroyed_ = false;
};

// Implements Clone for a component type. Use as the base of concrete components:
//   class Spinner : public engine::ComponentT<Spinner> { ... };
// Register the type for templates with RegisterComponent<T>("Spinner")
// (engine/resources/resources.h).
template <class Derived, class Base = Component>
class ComponentT : public Base {
 public:
  using Base::Base;
  std::unique_ptr<Component> Clone() const override {
    if constexpr (std::is_copy_constructible_v<Derived>) {
      return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    } else {
      return nullptr;
    }
  }
};

// [SECTION] Transform
enum class Space { World, Self };

class Transform final : public ComponentT<Transform> {
 public:
  Transform() = default;
  Transform(const Transform& other);  // copies the local pose only, no hierarchy

  Vec3 position() const;
  void SetPosition(const Vec3& p);
  Vec3 localPosition() const { return localPosition_; }
  void SetLocalPosition(const Vec3& p) {
    localPosition_ = p;
    Moved();
  }
  Quat rotation() const;
  void SetRotation(const Quat& q);
  Quat localRotation() const { return localRotation_; }
  void SetLocalRotation(const Quat& q) {
    localRotation_ = glm::normalize(q);
    Moved();
  }
  Vec3 eulerAngles() const { return math::ToEuler(rotation()); }
  void SetEulerAngles(const Vec3& degrees) { SetRotation(math::Euler(degrees)); }
  Vec3 localEulerAngles() const { return math::ToEuler(localRotation_); }
  void SetLocalEulerAngles(const Vec3& degrees) {
    localRotation_ = math::Euler(degrees);
    Moved();
  }
  Vec3 localScale() const { return localScale_; }
  void SetLocalScale(const Vec3& s) {
    localScale_ = s;
    Moved();
  }
  // World scale, ignoring shear.
  Vec3 lossyScale() const;
  // The same value read twice means that neither this transform nor any above it moved, was
  // rescaled or reparented in between; a value is never handed out twice, by any transform.
  uint64_t worldVersion() const { return (known_ & kWatched) ? worldVersion_ : Watch(); }

  Vec3 forward() const { return rotation() * math::Forward(); }
  Vec3 up() const { return rotation() * math::Up(); }
  Vec3 right() const { return rotation() * math::Right(); }

  Mat4 localToWorldMatrix() const;
  Mat4 worldToLocalMatrix() const;
  Vec3 TransformPoint(const Vec3& p) const;
  Vec3 InverseTransformPoint(const Vec3& p) const;
  // Directions are rotated only; vectors are rotated and scaled.
  Vec3 TransformDirection(const Vec3& d) const { return rotation() * d; }
  Vec3 InverseTransformDirection(const Vec3& d) const;
  Vec3 TransformVector(const Vec3& v) const;
  Vec3 InverseTransformVector(const Vec3& v) const;

  void Translate(const Vec3& delta, Space space = Space::Self);
  void Rotate(const Vec3& eulerDegrees, Space space = Space::Self);
  void LookAt(const Vec3& worldPoint, const Vec3& worldUp = math::Up());

  // Hierarchy. A parent in another scene moves the object into that scene.
  Transform* parent() const { return parent_; }
  // worldPositionStays keeps the world pose; otherwise the local pose is kept.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  // Finds a descendant by a path of names separated by '/' ("Arm/Hand"); nullptr if none.
  Transform* Find(std::string_view path) const;
  Transform* root();
  bool IsChildOf(const Transform* other) const;  // true for itself too

 private:
  friend class GameObject;
  friend class Scene;
  friend class SceneManager;
  friend struct GameObjectState;
  // The local pose or the parent changed: what was worked out from them is stale, here and in
  // every descendant.
  void Moved() {
    if (known_) ForgetWorld();
  }
  void ForgetWorld();
  uint64_t Watch() const;

  Vec3 localPosition_{0.0f};
  Quat localRotation_{1, 0, 0, 0};
  Vec3 localScale_{1.0f};
  Transform* parent_ = nullptr;         // owned by the object model; cleared before destruction
  std::vector<Transform*> children_;
  // World pose worked out from the hierarchy, computed as without it (the same operations in the
  // same order), kept until something above or here moves. A bit set here is set in the
  // parent too (kWatched: some bit), so a transform with none has descendants with none.
  // kWatched keeps no pose: it only makes a move above reach here and drop the version.
  static constexpr uint8_t kKnowsMatrix = 1, kKnowsRotation = 2, kKnowsPosition = 4,
                           kKnowsScale = 8, kWatched = 16;
  mutable uint8_t known_ = 0;
  mutable Quat worldRotation_{1, 0, 0, 0};
  mutable Vec3 worldPosition_{0.0f};
  mutable Vec3 worldScale_{1.0f};
  mutable uint64_t worldVersion_ = 0;  // valid while kWatched is set
  mutable Mat4 worldMatrix_{1.0f};
};

// [SECTION] GameObject
// Description of a new object; defaults make an active root object in the active scene.
struct GameObjectDef {
  std::string name = "GameObject";
  bool active = true;
  int layer = Layers::kDefault;
  std::string tag = "Untagged";
  Transform* parent = nullptr;
  Scene* scene = nullptr;  // for a root object; nullptr: the active scene
  Vec3 localPosition{0.0f};
  Quat localRotation{1, 0, 0, 0};
  Vec3 localScale{1.0f};
};

class GameObject final : public Object {
 public:
  // Creates an object in the active scene (or under def.parent). The object model owns it.
  static GameObject& Create(const GameObjectDef& def = {});
  static GameObject& Create(std::string name, Transform* parent = nullptr);
  ~GameObject() override;

  Transform& transform() { return *transform_; }
  const Transform& transform() const { return *transform_; }
  Scene* scene() const { return scene_; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  int layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }

  template <class T, class... A>
  T& AddComponent(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *c;
    Attach(std::move(c));
    return ref;
  }
  // Attaches an already built component (templates and Clone use it).
  Component& AddComponent(std::unique_ptr<Component> component) { return Attach(std::move(component)); }

  template <class T> T* GetComponent() const;
  template <class T> std::vector<T*> GetComponents() const;
  template <class T> T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T> std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T> T* GetComponentInParent(bool includeInactive = false) const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class Scene;
  friend class SceneManager;
  friend class Transform;
  friend class Runtime;
  friend struct LifecycleAccess;
  friend struct GameObjectState;
  GameObject() = default;
  Component& Attach(std::unique_ptr<Component> component);

  std::vector<std::unique_ptr<Component>> components_;  // components_[0] is the Transform
  Transform* transform_ = nullptr;
  Scene* scene_ = nullptr;
  int layer_ = Layers::kDefault;
  std::string tag_ = "Untagged";
  bool activeSelf_ = true;
  bool everActive_ = false;
  // activeInHierarchy as of a hierarchy epoch: any activation or re-parenting starts a new one.
  mutable uint64_t activeEpoch_ = 0;
  mutable bool activeInHierarchy_ = false;
  // Per-frame callbacks none of the components has; cleared when a component comes.
  uint8_t idlePhases_ = 0;
  bool componentsDirty_ = false;  // a destroyed component is still in components_
};

// Components reach their object and transform all the time: inline.
[[noreturn]] void DetachedComponentAccess();
inline GameObject& Component::gameObject() const {
  if (!owner_) DetachedComponentAccess();
  return *owner_;
}
inline Transform& Component::transform() const { return gameObject().transform(); }

// Instantiates a copy of `original` (a live object or a loaded template's root) with its
// children and components; Refs between objects inside the copied tree point into the copy.
// The copy's root is named like the original plus " (Clone)". Awake runs after the whole copy
// exists. Returns nullptr (and logs) when a component cannot be copied.
GameObject* Instantiate(const GameObject& original, Transform* parent = nullptr);
GameObject* Instantiate(const GameObject& original, const Vec3& position, const Quat& rotation,
                        Transform* parent = nullptr);
template <class T>
  requires std::is_base_of_v<Component, T>
T* Instantiate(const T& original, Transform* parent = nullptr) {
  GameObject* copy = Instantiate(original.gameObject(), parent);
  return copy ? copy->template GetComponent<T>() : nullptr;
}

// Destroys at the end of the frame. Destroying a component never destroys its object; the
// Transform cannot be destroyed on its own.
void Destroy(GameObject* object);
void Destroy(Component* component);
// Destroys now: callbacks run and Refs read null at once; memory is released after the
// current walk, if one is running.
void DestroyImmediate(GameObject* object);
void DestroyImmediate(Component* component);
// Moves a root object (and its children) into the kept-alive scene, so it survives scene loads.
void DontDestroyOnLoad(GameObject* object);

// [SECTION] Scene
class Scene {
 public:
  const std::string& name() const { return name_; }
  int buildIndex() const { return buildIndex_; }
  bool isLoaded() const { return loaded_; }
  // Root objects in order.
  std::vector<GameObject*> GetRootGameObjects() const;
  // First object with this name anywhere in the scene (active or not).
  GameObject* Find(std::string_view name) const;
  size_t objectCount() const { return objects_.size(); }
  // Within the build of this scene, Awake of `component` runs before every other one.
  void SetCreatedFirst(Component& component);
  // A live scene runs its components; the template scene does not.
  bool isLive() const { return live_; }

 private:
  friend class SceneManager;
  friend class GameObject;
  friend class Transform;
  friend class Runtime;
  friend struct LifecycleAccess;
  friend struct GameObjectState;
  friend struct SceneFactory;
  Scene(std::string name, int buildIndex) : name_(std::move(name)), buildIndex_(buildIndex) {}

  std::string name_;
  int buildIndex_;
  bool loaded_ = false;
  bool live_ = true;
  // Every object of the scene, in creation order (roots and children).
  std::vector<std::unique_ptr<GameObject>> objects_;
  // Per walk phase: the objects it visits, and the walk epoch they were listed at.
  std::array<std::vector<GameObject*>, 3> walkLists_;
  std::array<uint64_t, 3> walkListEpochs_{};
  Ref<Component> createdFirst_;
  bool needsCompact_ = false;  // holds a destroyed object, an empty slot or a dirty object
};

// [SECTION] SceneManager
using SceneBuilder = std::function<void(Scene&)>;

struct AsyncLoad {
  // Activation waits until this is set to true.
  bool allowSceneActivation = true;
  bool isDone = false;
  float progress = 0;  // 0.9 while waiting for activation, 1 when done
};

class SceneManager {
 public:
  // Registers a scene: build runs in the new scene, creating its objects in order.
  static void Register(int buildIndex, std::string name, SceneBuilder build);
  static int sceneCountInBuildSettings();

  // Loads at the end of the current frame, replacing the current scene (kept-alive objects stay).
  // Unknown scenes are refused with a log line and false.
  static bool LoadScene(int buildIndex);
  static bool LoadScene(std::string_view name);
  // Loads now; for start-up and tests, never from inside a frame.
  static bool LoadSceneImmediate(int buildIndex);
  // Starts loading; the scene activates at the end of a later frame once allowed.
  static std::shared_ptr<AsyncLoad> LoadSceneAsync(int buildIndex);
  static std::shared_ptr<AsyncLoad> LoadSceneAsync(std::string_view name);

  static Scene* GetActiveScene();
  // The scene of kept-alive objects.
  static Scene* PersistentScene();
  // Holds loaded templates: never run, never unloaded by scene loads.
  static Scene* TemplateScene();

  // Raised after a scene was loaded and became active: (previous, new). The previous scene is
  // already unloaded; only its name and build index are meaningful.
  static Event<const Scene*, const Scene*>& activeSceneChanged();
};

// [SECTION] Template implementations
namespace detail {
template <class T>
T* CastComponent(Component* c) {
  if constexpr (std::is_polymorphic_v<T>) {
    return dynamic_cast<T*>(c);
  } else {
    return nullptr;
  }
}
}  // namespace detail

template <class T>
T* GameObject::GetComponent() const {
  for (const auto& c : components_) {
    if (c->IsDestroying()) continue;
    if (T* t = detail::CastComponent<T>(c.get())) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponents() const {
  std::vector<T*> out;
  for (const auto& c : components_) {
    if (c->IsDestroying()) continue;
    if (T* t = detail::CastComponent<T>(c.get())) out.push_back(t);
  }
  return out;
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy()) return nullptr;
  if (T* t = GetComponent<T>()) return t;
  for (Transform* child : transform_->children_) {
    if (T* t = child->gameObject().GetComponentInChildren<T>(includeInactive)) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  if (!includeInactive && !activeInHierarchy()) return out;
  for (T* t : GetComponents<T>()) out.push_back(t);
  for (Transform* child : transform_->children_) {
    for (T* t : child->gameObject().GetComponentsInChildren<T>(includeInactive)) out.push_back(t);
  }
  return out;
}

template <class T>
T* GameObject::GetComponentInParent(bool includeInactive) const {
  for (const Transform* t = transform_; t; t = t->parent()) {
    const GameObject& go = t->gameObject();
    if (!includeInactive && !go.activeInHierarchy()) continue;
    if (T* c = go.GetComponent<T>()) return c;
  }
  return nullptr;
}

template <class T>
T* Component::GetComponent() const { return gameObject().GetComponent<T>(); }
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return gameObject().GetComponentInChildren<T>(includeInactive);
}
template <class T>
T* Component::GetComponentInParent(bool includeInactive) const {
  return gameObject().GetComponentInParent<T>(includeInactive);
}

}  // namespace engine
