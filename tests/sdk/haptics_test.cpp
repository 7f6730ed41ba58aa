// Haptics: the named pulses, the switch, and the rumble and recording backends.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "engine/input/input.h"
#include "sdk/haptics/haptics.h"

namespace {

using sdk::HapticPulse;
using sdk::Haptics;
using sdk::RumbleHaptics;

// Checks the path of a haptic pulse from a named static call, past the on/off switch, to the
// installed backend, where a recorder or a fake rumble device shows what arrived. Backend and
// switch are process-wide, so a test must uninstall its backend before that object dies and leave
// the switch on. The fixture does this for its own tests; those without it uninstall by hand.
class HapticsTest : public ::testing::Test {
 protected:
  void SetUp() override { Haptics::Install(&recorder); }
  void TearDown() override {
    Haptics::Install(nullptr);
    Haptics::SetEnabled(true);
  }
  sdk::HapticsRecorder recorder;
};

// Pairs a named call with the pulse it must produce, so the tests can loop over one table.
struct Named {
  void (*play)();
  HapticPulse pulse;
};
const Named kNamed[] = {
    {&Haptics::Light, HapticPulse::Light},         {&Haptics::Medium, HapticPulse::Medium},
    {&Haptics::Heavy, HapticPulse::Heavy},         {&Haptics::Failure, HapticPulse::Failure},
    {&Haptics::Success, HapticPulse::Success},     {&Haptics::Warning, HapticPulse::Warning},
    {&Haptics::Selection, HapticPulse::Selection}, {&Haptics::Default, HapticPulse::Default},
    {&Haptics::Vibrate, HapticPulse::Vibrate},
};

TEST_F(HapticsTest, EachNamedOperationPlaysItsOwnPulse) {
  std::vector<HapticPulse> expected;
  for (const Named& n : kNamed) {
    n.play();
    expected.push_back(n.pulse);
  }
  EXPECT_EQ(recorder.pulses, expected);
}

TEST_F(HapticsTest, TheSwitchDropsEveryPulseWhileOffAndStartsOn) {
  EXPECT_TRUE(Haptics::IsEnabled());
  Haptics::SetEnabled(false);
  for (const Named& n : kNamed) n.play();
  EXPECT_TRUE(recorder.pulses.empty());
  Haptics::SetEnabled(true);
  // One recorded pulse also shows that those dropped while off are not kept and played later.
  Haptics::Failure();
  EXPECT_EQ(recorder.pulses, std::vector<HapticPulse>{HapticPulse::Failure});
}

TEST_F(HapticsTest, WithoutABackendPulsesAreHarmless) {
  Haptics::Install(nullptr);
  for (const Named& n : kNamed) n.play();
  // The recorder still exists but is no longer installed, so it must hear nothing.
  EXPECT_TRUE(recorder.pulses.empty());
}

TEST(RumbleHapticsTest, EveryPulseHasItsOwnStrengthAndLengthAndTheTapsGrowInBoth) {
  // Equal patterns collapse in the set, so its size reaches the pulse count only if no two pulses
  // share strengths and length.
  std::set<std::tuple<float, float, uint32_t>> seen;
  for (int i = 0; i < sdk::kHapticPulseCount; ++i) {
    // The cast relies on the enumerators running from zero without gaps.
    const auto p = RumbleHaptics::PatternFor(static_cast<HapticPulse>(i));
    EXPECT_GT(p.durationMs, 0u);
    EXPECT_GE(p.lowFrequency, 0.0f);
    EXPECT_LE(p.highFrequency, 1.0f);
    seen.insert({p.lowFrequency, p.highFrequency, p.durationMs});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(sdk::kHapticPulseCount));
  // Ordered from weakest to strongest; the loop compares neighbours.
  const HapticPulse taps[] = {HapticPulse::Selection, HapticPulse::Light, HapticPulse::Medium,
                              HapticPulse::Heavy};
  for (int i = 1; i < 4; ++i) {
    const auto weaker = RumbleHaptics::PatternFor(taps[i - 1]);
    const auto stronger = RumbleHaptics::PatternFor(taps[i]);
    // The sum of both motors has to grow, so one motor may stay level if the other makes up for
    // it.
    EXPECT_LT(weaker.lowFrequency + weaker.highFrequency,
              stronger.lowFrequency + stronger.highFrequency);
    EXPECT_LT(weaker.durationMs, stronger.durationMs);
  }
}

TEST(RumbleHapticsTest, APulseBecomesOneRumbleOfItsPatternOnTheDevice) {
  engine::NullRumbleDevice device;
  RumbleHaptics backend(device);
  Haptics::Install(&backend);
  Haptics::Heavy();
  Haptics::Selection();
  // The backend is a local, so it is uninstalled first; the calls it made stay in the device.
  Haptics::Install(nullptr);
  ASSERT_EQ(device.calls.size(), 2u);
  const auto heavy = RumbleHaptics::PatternFor(HapticPulse::Heavy);
  // Exact float comparison works because the pattern is passed on without arithmetic.
  EXPECT_EQ(device.calls[0].lowFrequency, heavy.lowFrequency);
  EXPECT_EQ(device.calls[0].highFrequency, heavy.highFrequency);
  EXPECT_EQ(device.calls[0].durationMs, heavy.durationMs);
  EXPECT_EQ(device.calls[1].durationMs,
            RumbleHaptics::PatternFor(HapticPulse::Selection).durationMs);
}

TEST(RumbleHapticsTest, TheGamepadBackendWithNoControllerIsSilent) {
  auto backend = sdk::CreateGamepadHaptics();
  // Install borrows the pointer while the unique_ptr keeps ownership.
  Haptics::Install(backend.get());
  // Nothing is asserted: the test passes if no call crashes.
  for (const Named& n : kNamed) n.play();
  Haptics::Install(nullptr);
}

TEST(HapticNames, NamesFollowTheEnumeration) {
  // The argument's value does not matter; its type lets the unqualified call find the function.
  const auto names = EnumNames(HapticPulse{});
  ASSERT_EQ(names.size(), static_cast<size_t>(sdk::kHapticPulseCount));
  EXPECT_EQ(sdk::HapticPulseName(HapticPulse::Failure), "Failure");
  EXPECT_EQ(names.back(), "Vibrate");
}

}  // namespace
