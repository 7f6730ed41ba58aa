// Test-only helpers shared by the engine tests.
#pragma once

#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "support/log_capture.h"

namespace testsupport {

// Appends "<name>.<Callback>" to a shared journal for every lifecycle call.
class Probe : public engine::ComponentT<Probe> {
 public:
  // A null journal turns the probe into a plain counter, and an empty tag means the object's own
  // name is used. The probe doesn't own the journal, which must outlive every callback, OnDestroy
  // included.
  explicit Probe(std::vector<std::string>* j = nullptr, std::string t = {})
      : journal(j), tag(std::move(t)) {}
  std::vector<std::string>* journal = nullptr;
  std::string tag;
  int awakes = 0, starts = 0, updates = 0, fixedUpdates = 0, lateUpdates = 0, enables = 0,
      disables = 0, destroys = 0;

  void Awake() override { Note("Awake", awakes); }
  void OnEnable() override { Note("OnEnable", enables); }
  void Start() override { Note("Start", starts); }
  void FixedUpdate() override { Note("FixedUpdate", fixedUpdates); }
  void Update() override { Note("Update", updates); }
  void LateUpdate() override { Note("LateUpdate", lateUpdates); }
  void OnDisable() override { Note("OnDisable", disables); }
  void OnDestroy() override { Note("OnDestroy", destroys); }

 private:
  // The count goes up before the journal check, so it holds with no journal too. The name is read
  // at each call: with no tag, an object renamed from A to B writes A.Start and later B.OnDestroy.
  void Note(const char* what, int& counter) {
    ++counter;
    if (journal) journal->push_back((tag.empty() ? gameObject().name() : tag) + "." + what);
  }
};


}  // namespace testsupport
