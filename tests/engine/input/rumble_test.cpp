// Rumble devices: the recording null twin and the SDL backend with no controller present.
#include <gtest/gtest.h>

#include <limits>

#include "engine/input/input.h"

namespace {

TEST(Rumble, TheNullDeviceRecordsCallsAsTheDeviceWouldTakeThem) {
  engine::NullRumbleDevice device;
  engine::RumbleDevice& rumble = device;
  // An unavailable device answers false but still records the call, so this one becomes calls[0].
  EXPECT_FALSE(rumble.Rumble(0.5f, 0.25f, 200));
  device.available = true;
  EXPECT_TRUE(rumble.Rumble(2.0f, -1.0f, 50));
  EXPECT_TRUE(rumble.Rumble(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0));
  rumble.Stop();
  // Three rumbles and one stop make four entries. Strengths are recorded as limited to 0 to 1: 2.0
  // becomes 1.0, while -1.0 and NaN become 0.0.
  ASSERT_EQ(device.calls.size(), 4u);
  EXPECT_EQ(device.calls[0].lowFrequency, 0.5f);
  EXPECT_EQ(device.calls[0].highFrequency, 0.25f);
  EXPECT_EQ(device.calls[0].durationMs, 200u);
  EXPECT_EQ(device.calls[1].lowFrequency, 1.0f);
  EXPECT_EQ(device.calls[1].highFrequency, 0.0f);
  EXPECT_EQ(device.calls[2].lowFrequency, 0.0f);
  EXPECT_TRUE(device.calls[3].stop);
  EXPECT_TRUE(rumble.Available());
}

TEST(Rumble, TheGamepadBackendWithNoControllerIsSilentAndSafe) {
  engine::GamepadRumble rumble;
  // These answers depend on the machine: with a controller connected the test does not hold.
  EXPECT_FALSE(rumble.Available());
  EXPECT_FALSE(rumble.Rumble(1, 1, 100));
  rumble.Stop();
  engine::GamepadRumble second;  // the subsystem is shared and counted
  EXPECT_FALSE(second.Rumble(0.5f, 0.5f, 10));
}

}  // namespace
