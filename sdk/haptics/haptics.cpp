#include "sdk/haptics/haptics.h"

#include <array>

#include "engine/input/input.h"

namespace sdk {

namespace {

constexpr std::array<std::string_view, kHapticPulseCount> kNames = {
    "Light", "Medium", "Heavy", "Failure", "Success", "Warning", "Selection", "Default", "Vibrate",
};

// Strength and length rise from Selection to Heavy so the taps read apart by feel; the outcome
// pulses lean on one motor each (Success the sharp one, Warning and Failure the deep one) and
// last longer, and Vibrate is the long buzz.
constexpr std::array<RumblePattern, kHapticPulseCount> kPatterns = {{
    {0.15f, 0.35f, 25},   // Light
    {0.40f, 0.60f, 40},   // Medium
    {0.80f, 1.00f, 60},   // Heavy
    {1.00f, 0.50f, 160},  // Failure
    {0.25f, 0.80f, 90},   // Success
    {0.65f, 0.35f, 120},  // Warning
    {0.00f, 0.25f, 15},   // Selection
    {0.50f, 0.50f, 50},   // Default
    {1.00f, 1.00f, 400},  // Vibrate
}};

HapticsBackend* g_backend = nullptr;
bool g_enabled = true;

size_t Index(HapticPulse pulse) {
  const auto i = static_cast<size_t>(pulse);
  return i < kHapticPulseCount ? i : static_cast<size_t>(HapticPulse::Default);
}

}  // namespace

std::span<const std::string_view> EnumNames(HapticPulse) {
  return kNames;
}
std::string_view HapticPulseName(HapticPulse pulse) {
  return kNames[Index(pulse)];
}

// [SECTION] RumbleHaptics
RumbleHaptics::RumbleHaptics(std::unique_ptr<engine::RumbleDevice> device)
    : owned_(std::move(device)), device_(owned_.get()) {}

RumbleHaptics::~RumbleHaptics() = default;

void RumbleHaptics::Play(HapticPulse pulse) {
  if (!device_) return;
  const RumblePattern p = PatternFor(pulse);
  device_->Rumble(p.lowFrequency, p.highFrequency, p.durationMs);
}

RumblePattern RumbleHaptics::PatternFor(HapticPulse pulse) {
  return kPatterns[Index(pulse)];
}

std::unique_ptr<HapticsBackend> CreateGamepadHaptics() {
  return std::make_unique<RumbleHaptics>(std::make_unique<engine::GamepadRumble>());
}

// [SECTION] Haptics
void Haptics::Install(HapticsBackend* backend) {
  g_backend = backend;
}
HapticsBackend* Haptics::Current() {
  return g_backend;
}
void Haptics::SetEnabled(bool enabled) {
  g_enabled = enabled;
}
bool Haptics::IsEnabled() {
  return g_enabled;
}

void Haptics::Play(HapticPulse pulse) {
  if (g_enabled && g_backend) g_backend->Play(pulse);
}

}  // namespace sdk
