/*
 * Starts each tracker at most once, on its first enable, logging its environment and adding to a
 * process-wide count.
 */
#include "sdk/attribution/attribution.h"

#include "engine/base/base.h"
#include "engine/resources/resources.h"

namespace sdk {

namespace {
int g_starts = 0;
}

void AttributionTracker::VisitFields(engine::FieldVisitor& v) {
  v.Field("environment", environment);
}

void AttributionTracker::OnEnable() {
  // Switching off leaves tracking_ set, so a second enable neither logs nor counts again.
  if (tracking_) return;
  tracking_ = true;
  ++g_starts;
  engine::Log("ATTRIBUTION: started tracking (" + environment + ")");
}

int AttributionTracker::StartCount() {
  return g_starts;
}

void RegisterSdkComponents() {
  engine::RegisterComponent<AttributionTracker>("AttributionTracker");
}

}  // namespace sdk
