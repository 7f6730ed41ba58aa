// Audio devices (SDL and null) and the Audio facade that ties the open one to the runtime.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_internal.h"
#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/time/time.h"

namespace engine {
namespace audio_detail {

namespace {

// [SECTION] Null device
class NullDevice final : public AudioDevice {
 public:
  explicit NullDevice(int sampleRate) : mixer_(sampleRate) {}
  AudioMixer& mixer() override { return mixer_; }
  std::string Name() const override { return "null"; }
  bool IsNull() const override { return true; }

  // Advances the voices by exactly as many frames as the time that passed, so they run and end
  // as they would on a sound card; the samples nobody hears are not made.
  void Advance(double seconds) override {
    if (!(seconds > 0)) return;
    owed_ += seconds * mixer_.sampleRate();
    // The epsilon keeps 1/60 s at 48 kHz from alternating between 799 and 801 frames.
    auto frames = static_cast<int64_t>(std::floor(owed_ + 1e-6));
    owed_ -= static_cast<double>(frames);
    while (frames > 0) {
      const int n = static_cast<int>(std::min<int64_t>(frames, kChunk));
      mixer_.Discard(n);
      frames -= n;
    }
  }

 private:
  static constexpr int kChunk = 1024;
  AudioMixer mixer_;
  double owed_ = 0;
};

// [SECTION] SDL device
class SdlDevice final : public AudioDevice {
 public:
  ~SdlDevice() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    mixer_.reset();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  static std::unique_ptr<AudioDevice> Open(const AudioDef& def, std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *error = SDL_GetError();
      return nullptr;
    }
    std::unique_ptr<SdlDevice> self(new SdlDevice());
    SDL_AudioSpec want{};
    want.freq = def.sampleRate > 0 ? def.sampleRate : 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(std::clamp(def.bufferFrames, 64, 8192));
    want.callback = &SdlDevice::Callback;
    want.userdata = self.get();
    SDL_AudioSpec have{};
    // SDL converts format and channels for us; only the rate may differ, and the mixer adopts
    // it. The device starts paused, so the callback cannot run before the mixer exists.
    self->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (self->device_ == 0) {
      *error = SDL_GetError();
      return nullptr;  // the destructor quits the subsystem
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    self->driver_ = driver ? driver : "?";
    self->mixer_ = std::make_unique<AudioMixer>(have.freq > 0 ? have.freq : want.freq);
    SDL_PauseAudioDevice(self->device_, 0);
    return self;
  }

  AudioMixer& mixer() override { return *mixer_; }
  std::string Name() const override { return "sdl:" + driver_; }
  bool IsNull() const override { return false; }

 private:
  SdlDevice() = default;

  static void SDLCALL Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlDevice*>(user);
    self->mixer_->Mix(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)));
  }

  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<AudioMixer> mixer_;
  std::string driver_;
};

}  // namespace

std::unique_ptr<AudioDevice> MakeNullDevice(int sampleRate) {
  return std::make_unique<NullDevice>(sampleRate > 0 ? sampleRate : 48000);
}

std::unique_ptr<AudioDevice> OpenSdlDevice(const AudioDef& def, std::string* error) {
  return SdlDevice::Open(def, error);
}

// [SECTION] Runtime state
namespace {

struct AudioState {
  std::unique_ptr<AudioDevice> device;
  SystemId updateSystem;
  double lastRealtime = 0;
  bool hooked = false;  // the teardown system of the live runtime is registered
  float listenerVolume = 1;
};

AudioState& State() {
  static AudioState state;
  return state;
}

void AdvanceFrame() {
  AudioState& s = State();
  if (!s.device) return;
  const double now = Time::RealtimeSinceStartup();
  const double delta = now - s.lastRealtime;
  s.lastRealtime = now;
  s.device->Advance(delta);
  s.device->mixer().Collect();
}

}  // namespace

AudioMixer* CurrentMixer() {
  AudioState& s = State();
  return s.device ? &s.device->mixer() : nullptr;
}

void EnsureRuntimeHooks() {
  AudioState& s = State();
  if (s.hooked) return;
  s.hooked = true;
  Runtime::Current().AddSystem(SystemPhase::Teardown, 0, [] {
    Audio::Close();
    ClearClipCache();
    AudioState& st = State();
    st.listenerVolume = 1;
    st.hooked = false;
  });
}

}  // namespace audio_detail

// [SECTION] Audio facade
using audio_detail::State;

bool Audio::Open(const AudioDef& def) {
  TT_ASSERT(Runtime::Exists(), "Audio::Open needs a runtime");
  Close();
  audio_detail::EnsureRuntimeHooks();
  auto& s = State();
  bool asked = true;
  if (def.device == AudioDeviceKind::Sdl) {
    std::string error;
    s.device = audio_detail::OpenSdlDevice(def, &error);
    if (!s.device) {
      Log("AUDIO: no sound device (" + error + "), playing silently on the null device");
      asked = false;
    }
  }
  if (!s.device) s.device = audio_detail::MakeNullDevice(def.sampleRate);
  s.device->mixer().SetMasterVolume(s.listenerVolume);
  s.lastRealtime = Time::RealtimeSinceStartup();
  // Late in the update phase, so sounds started by this frame's updates are advanced with it.
  s.updateSystem = Runtime::Current().AddSystem(SystemPhase::Update, 1000, &audio_detail::AdvanceFrame);
  return asked;
}

void Audio::Close() {
  auto& s = State();
  if (!s.device) return;
  if (Runtime::Exists()) Runtime::Current().RemoveSystem(s.updateSystem);
  s.device.reset();
}

bool Audio::IsOpen() { return State().device != nullptr; }
bool Audio::IsNullDevice() { return State().device && State().device->IsNull(); }
std::string Audio::DeviceName() { return State().device ? State().device->Name() : std::string(); }

AudioMixer& Audio::Mixer() {
  if (!State().device) Open({.device = AudioDeviceKind::Null});
  return State().device->mixer();
}

void Audio::SetListenerVolume(float volume) {
  auto& s = State();
  s.listenerVolume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
  if (s.device) s.device->mixer().SetMasterVolume(s.listenerVolume);
}

float Audio::ListenerVolume() { return State().listenerVolume; }

}  // namespace engine
