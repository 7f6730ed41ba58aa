// Attribution: the install-attribution tracker, a component that starts tracking the first time
// it is switched on. It is created switched off; the ads controller switches it on once the
// player's consent is known.
//
//   auto& tracker = adsObject.AddComponent<sdk::AttributionTracker>();   // off
//   ... 5 s after consent:  tracker.SetEnabled(true);   // logs "ATTRIBUTION: started ..."
#pragma once

#include <string>

#include "engine/scene/scene.h"

namespace sdk {

class AttributionTracker final : public engine::ComponentT<AttributionTracker> {
 public:
  AttributionTracker() { SetEnabled(false); }
  // A copy has not tracked anything yet.
  AttributionTracker(const AttributionTracker& other)
      : ComponentT(other), environment(other.environment) {}

  // "production" or "sandbox"; only reported.
  std::string environment = "production";

  void VisitFields(engine::FieldVisitor& v) override;
  void OnEnable() override;

  // Tracking started on this component (it stays started when switched off again).
  bool tracking() const { return tracking_; }
  // Starts of any tracker in this process, for the controller's tests.
  static int StartCount();

 private:
  bool tracking_ = false;
};

// Registers the sdk's components for templates ("AttributionTracker").
void RegisterSdkComponents();

}  // namespace sdk
