// Audio internals shared by the module's sources: clip storage and the device interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.h"

namespace engine {

struct AudioClipData {
  std::string name;
  int channels = 1;
  int frequency = 48000;
  int64_t frames = 0;
  std::vector<float> samples;  // frames * channels, interleaved
};

namespace audio_detail {

// Owns a mixer and feeds it: the SDL device from its callback thread, the null device on the
// main thread through Advance.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual AudioMixer& mixer() = 0;
  virtual std::string Name() const = 0;
  virtual bool IsNull() const = 0;
  // The frame's real time passed; only the null device mixes here.
  virtual void Advance(double /*seconds*/) {}
};

std::unique_ptr<AudioDevice> MakeNullDevice(int sampleRate);
// nullptr with `error` set when SDL cannot open a device.
std::unique_ptr<AudioDevice> OpenSdlDevice(const AudioDef& def, std::string* error);

// The open device's mixer, or nullptr; never opens one.
AudioMixer* CurrentMixer();
// Registers the runtime teardown (device, clip cache, listener volume) once per runtime.
void EnsureRuntimeHooks();
// Forgets cached resource clips (at teardown).
void ClearClipCache();

}  // namespace audio_detail
}  // namespace engine
