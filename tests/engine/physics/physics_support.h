// Helpers shared by the physics tests: objects with colliders, and listeners that keep a journal.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/physics/physics.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"

namespace physicstest {

using engine::BoxCollider;
using engine::Collider;
using engine::GameObject;
using engine::Rigidbody;
using engine::SphereCollider;
using engine::Vec3;

// The fixed step given to the Runtime by Def. Tests also use it as the frame length and in their
// expected values, so changing it shifts step counts and sums.
constexpr float kStep = 0.02f;
inline engine::RuntimeDef Def() {
  return {.time = {.fixedDeltaTime = kStep}};
}

// The position is local to the parent, and is a world position only when there is none.
inline GameObject& Make(const std::string& name, const Vec3& pos, const char* layer = "Default",
                        engine::Transform* parent = nullptr) {
  engine::GameObjectDef def;
  def.name = name;
  def.layer = engine::Layers::NameToLayer(layer);
  def.localPosition = pos;
  def.parent = parent;
  return GameObject::Create(def);
}

inline BoxCollider& AddBox(GameObject& go, const Vec3& size, bool trigger = false) {
  auto& box = go.AddComponent<BoxCollider>();
  box.SetSize(size);
  box.SetTrigger(trigger);
  return box;
}

inline SphereCollider& AddSphere(GameObject& go, float radius, bool trigger = false) {
  auto& s = go.AddComponent<SphereCollider>();
  s.SetRadius(radius);
  s.SetTrigger(trigger);
  return s;
}

// The height is the full length including both rounded ends: height 1 reaches 0.5 from the centre.
inline engine::CapsuleCollider& AddCapsule(GameObject& go, float radius, float height,
                                           bool trigger = false) {
  auto& c = go.AddComponent<engine::CapsuleCollider>();
  c.SetRadius(radius);
  c.SetHeight(height);
  c.SetTrigger(trigger);
  return c;
}

// y is the height of the top surface; the box is 1 thick and hangs below it. The default size
// covers -10 to 10 in x and z.
inline GameObject& MakeFloor(float y = 0.0f, float size = 20.0f) {
  GameObject& floor = Make("Floor", {0, y - 0.5f, 0}, "Floor");
  AddBox(floor, {size, 1.0f, size});
  return floor;
}

// Every trigger callback as "<tag>.<Enter|Stay|Exit>:<other object>".
class TriggerJournal : public engine::ComponentT<TriggerJournal>, public engine::TriggerListener {
 public:
  // The journal is borrowed and must outlive this component. Null is allowed and leaves only the
  // counts.
  explicit TriggerJournal(std::vector<std::string>* j = nullptr, std::string t = {})
      : journal(j), tag(std::move(t)) {}
  void OnTriggerEnter(Collider& other) override { Note("Enter", other, enters); }
  void OnTriggerStay(Collider& other) override { Note("Stay", other, stays); }
  void OnTriggerExit(Collider& other) override { Note("Exit", other, exits); }

  std::vector<std::string>* journal;
  std::string tag;
  std::map<std::string, int> enters, stays, exits;  // by the other collider's object

 private:
  // Counts go by object name, so objects with equal names share one entry. An entry tagged "A"
  // reads like "A.Enter:Ball".
  void Note(const char* what, Collider& other, std::map<std::string, int>& counts) {
    ++counts[other.gameObject().name()];
    if (journal) journal->push_back(tag + "." + what + ":" + other.gameObject().name());
  }
};

// Counts collision callbacks and keeps a copy of the latest enter and stay, so a test can inspect
// them after the step. Exits are only counted.
class CollisionJournal : public engine::ComponentT<CollisionJournal>,
                         public engine::CollisionListener {
 public:
  void OnCollisionEnter(const engine::Collision& c) override {
    ++enters;
    lastEnter = c;
  }
  void OnCollisionStay(const engine::Collision& c) override {
    ++stays;
    lastStay = c;
  }
  void OnCollisionExit(const engine::Collision&) override { ++exits; }
  int enters = 0, stays = 0, exits = 0;
  engine::Collision lastEnter, lastStay;
};

// A content folder of its own for one test, removed afterwards.
class TempContent {
 public:
  TempContent() {
    // The process id keeps test processes running side by side apart, and the counter separates
    // several folders within one process.
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("tiptoe_physics_test_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::filesystem::create_directories(dir_ / "Resources");
  }
  ~TempContent() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor; a
    // folder that cannot be removed is left behind.
    std::filesystem::remove_all(dir_, ec);
  }
  // The name may contain folders: "Templates/Crate" becomes Resources/Templates/Crate.json. The
  // stream is a temporary, so the file is closed and complete when this returns.
  void Write(const std::string& name, const std::string& text) const {
    const auto file = dir_ / "Resources" / (name + ".json");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Adds up the counts over all objects, giving 0 for an empty map.
inline int Sum(const std::map<std::string, int>& m) {
  int n = 0;
  for (const auto& [k, v] : m) n += v;
  return n;
}

}  // namespace physicstest
