// Haptics: named feedback pulses behind one on/off switch, played by an installed backend.
//
//   auto haptics = sdk::CreateGamepadHaptics();   // rumbles the first game controller, if any
//   sdk::Haptics::Install(haptics.get());
//   sdk::Haptics::SetEnabled(prefsSaysOn);
//   sdk::Haptics::Medium();                       // nothing while switched off or uninstalled
//
// Backends: RumbleHaptics turns each pulse into one rumble of its own strength and length on an
// engine::RumbleDevice (the gamepad through the platform, or engine::NullRumbleDevice in
// tests); HapticsRecorder keeps the pulses for tests. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/input/input.h"

namespace sdk {

enum class HapticPulse : uint8_t {
  Light,
  Medium,
  Heavy,
  Failure,
  Success,
  Warning,
  Selection,
  Default,
  Vibrate,
};
std::span<const std::string_view> EnumNames(HapticPulse);
std::string_view HapticPulseName(HapticPulse pulse);
inline constexpr int kHapticPulseCount = 9;

class HapticsBackend {
 public:
  virtual ~HapticsBackend() = default;
  virtual void Play(HapticPulse pulse) = 0;
};

// One rumble per pulse: strengths 0..1 for the low- and high-frequency motors, and a length.
struct RumblePattern {
  float lowFrequency = 0;
  float highFrequency = 0;
  uint32_t durationMs = 0;
  friend bool operator==(const RumblePattern&, const RumblePattern&) = default;
};

class RumbleHaptics final : public HapticsBackend {
 public:
  // The device must outlive this backend.
  explicit RumbleHaptics(engine::RumbleDevice& device) : device_(&device) {}
  // Owns its device.
  explicit RumbleHaptics(std::unique_ptr<engine::RumbleDevice> device);
  ~RumbleHaptics() override;

  void Play(HapticPulse pulse) override;
  static RumblePattern PatternFor(HapticPulse pulse);

 private:
  std::unique_ptr<engine::RumbleDevice> owned_;
  engine::RumbleDevice* device_;
};

// Rumble on the first game controller (none plugged in is fine and silent).
std::unique_ptr<HapticsBackend> CreateGamepadHaptics();

class HapticsRecorder final : public HapticsBackend {
 public:
  void Play(HapticPulse pulse) override { pulses.push_back(pulse); }
  std::vector<HapticPulse> pulses;
};

class Haptics {
 public:
  // nullptr uninstalls; the backend must outlive its installation.
  static void Install(HapticsBackend* backend);
  static HapticsBackend* Current();

  // The player's switch; on at start. While off every pulse is dropped.
  static void SetEnabled(bool enabled);
  static bool IsEnabled();

  static void Play(HapticPulse pulse);
  static void Light() { Play(HapticPulse::Light); }
  static void Medium() { Play(HapticPulse::Medium); }
  static void Heavy() { Play(HapticPulse::Heavy); }
  static void Failure() { Play(HapticPulse::Failure); }
  static void Success() { Play(HapticPulse::Success); }
  static void Warning() { Play(HapticPulse::Warning); }
  static void Selection() { Play(HapticPulse::Selection); }
  static void Default() { Play(HapticPulse::Default); }
  static void Vibrate() { Play(HapticPulse::Vibrate); }
};

}  // namespace sdk
