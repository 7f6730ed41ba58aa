// The attribution tracker: off when created, started once by its switch.
#include <gtest/gtest.h>

#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "sdk/attribution/attribution.h"
#include "sdk_test_support.h"

namespace {

using sdk::AttributionTracker;

// Runs the tracker as a component inside a live runtime and checks its start through its state,
// the log and a process-wide start count. That count is compared with its value before the test,
// as earlier tests may have raised it. Once started, neither the component's switch nor the
// object's activity may start it again.
TEST(Attribution, ATrackerStartsOnlyWhenSwitchedOnAndOnlyOnce) {
  engine::Runtime runtime;
  sdktest::LogCapture log;
  const int startsBefore = AttributionTracker::StartCount();
  auto& tracker = engine::GameObject::Create("Ads").AddComponent<AttributionTracker>();
  runtime.AdvanceFrames(3, 0.25);
  EXPECT_FALSE(tracker.enabled());
  EXPECT_FALSE(tracker.tracking());
  EXPECT_FALSE(log.Contains("ATTRIBUTION"));

  tracker.SetEnabled(true);
  EXPECT_TRUE(tracker.tracking());
  tracker.SetEnabled(false);
  tracker.SetEnabled(true);
  tracker.gameObject().SetActive(false);
  tracker.gameObject().SetActive(true);
  EXPECT_EQ(log.Count("ATTRIBUTION: started"), 1);
  EXPECT_EQ(AttributionTracker::StartCount(), startsBefore + 1);
}

TEST(Attribution, ACopyOfAStartedTrackerHasNotStarted) {
  engine::Runtime runtime;
  auto& tracker = engine::GameObject::Create("Ads").AddComponent<AttributionTracker>();
  tracker.environment = "sandbox";
  tracker.SetEnabled(true);
  // A copy takes the settings, such as the environment, but not the started state.
  const AttributionTracker copy(tracker);
  EXPECT_FALSE(copy.tracking());
  EXPECT_EQ(copy.environment, "sandbox");
}

TEST(Attribution, TheTrackerIsRegisteredForTemplates) {
  engine::Runtime runtime;
  sdk::RegisterSdkComponents();
  // Registration must tolerate repeats, since several tests or callers may ask for it in one
  // process.
  sdk::RegisterSdkComponents();  // again is fine
  auto& tracker = engine::GameObject::Create("Ads").AddComponent<AttributionTracker>();
  EXPECT_EQ(tracker.TypeName(), "AttributionTracker");
}

}  // namespace
