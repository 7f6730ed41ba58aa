// Engine audio: clips, our own mixer, the AudioSource component and the device.
//
//   engine::Audio::Open();                        // SDL device, or the null device (logged)
//   auto& music = go.AddComponent<engine::AudioSource>();
//   music.SetClip(engine::AudioClip::Load("Audio/Theme"));  // <content>/Resources/Audio/Theme.wav
//   music.SetLoop(true);
//   music.Play();
//   source.PlayOneShot(hitClip, 0.5f);            // overlaps whatever else the source plays
//
// [SECTION] Devices
// The SDL device mixes on SDL's audio thread through its callback. When no device can be opened
// (no sound card, no driver) the null device takes over with one "AUDIO: ..." log line: it runs
// the same mixer on the main thread, by the frame's real delta, so playback time, is-playing and
// clip ends behave the same with or without sound. Nothing opened when a source first plays: the
// null device opens by itself (headless runs and tests need no set-up). The device closes when
// the runtime is torn down.
//
// [SECTION] Threads
// Clips, sources, the mixer's control calls and the Audio facade are main-thread only. The
// mixer's Mix runs on the device thread; the two share the voice table under one mutex that is
// held only to copy voice state in and positions out, never while mixing.
//
// [SECTION] Resampling
// Clips keep their own rate and channel count (mono or stereo); the mixer resamples every voice
// to the device rate on the fly (linear interpolation), with pitch folded into the same step.
// Pitch therefore changes speed and duration together: pitch 2 plays an octave up in half the
// time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/scene.h"

namespace engine {

// [SECTION] AudioClip
struct AudioClipData;

// Immutable PCM as interleaved float samples in -1..1. A cheap, shared handle: copies share the
// samples. An empty clip (the default, and what every failed load returns) plays nothing.
class AudioClip {
 public:
  AudioClip() = default;

  // Generated PCM: `interleaved` holds frames of `channels` (1 or 2) samples. Bad arguments
  // (logged) give an empty clip; samples are clamped to -1..1, non-finite ones read as 0.
  static AudioClip FromSamples(std::vector<float> interleaved, int channels, int sampleRate,
                               std::string name = "generated");
  // A WAV file's bytes: PCM 8-bit (unsigned), 16/24/32-bit (signed) or IEEE float 32/64-bit,
  // mono or stereo, any rate. Anything else is logged as "AUDIO: <name>: <why>" and empty.
  static AudioClip FromWav(std::span<const uint8_t> bytes, std::string name);
  static AudioClip LoadWav(const std::filesystem::path& file);
  // <content>/Resources/<name>.wav (see engine/resources/resources.h for names). Cached per
  // runtime by name, failures included (logged once).
  static AudioClip Load(std::string_view name);

  bool empty() const { return data_ == nullptr; }
  explicit operator bool() const { return !empty(); }
  const std::string& name() const;
  int channels() const;
  int frequency() const;
  int64_t samples() const;  // frames (samples per channel)
  double length() const;    // seconds
  std::span<const float> data() const;

  friend bool operator==(const AudioClip& a, const AudioClip& b) { return a.data_ == b.data_; }

 private:
  friend class AudioMixer;
  explicit AudioClip(std::shared_ptr<const AudioClipData> data) : data_(std::move(data)) {}
  std::shared_ptr<const AudioClipData> data_;
};

// [SECTION] AudioMixer
using VoiceId = uint64_t;  // 0 is never a voice

struct VoiceSettings {
  float volume = 1;  // 0..4 (1: as recorded; one-shots may scale above 1)
  float pitch = 1;   // speed factor, 0..8 (0 holds the position)
  bool loop = false;
  bool mute = false;    // silent, but time runs on
  bool paused = false;  // time stands still
};

// Any number of voices summed into a stereo float stream at one rate. A voice ends (and stops
// being active) when a non-looping clip reaches its end.
class AudioMixer {
 public:
  explicit AudioMixer(int sampleRate = 48000);
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  int sampleRate() const { return sampleRate_; }

  // [SECTION] Control (main thread)
  // Starts `clip` at `startSeconds`; returns 0 (and plays nothing) for an empty clip.
  VoiceId Play(const AudioClip& clip, const VoiceSettings& settings = {}, double startSeconds = 0);
  void Stop(VoiceId id);
  void Set(VoiceId id, const VoiceSettings& settings);
  // Moves the voice to `seconds` into its clip (clamped to the clip).
  void Seek(VoiceId id, double seconds);
  // Active: started and not yet ended or stopped (a paused voice is active).
  bool IsActive(VoiceId id) const;
  bool IsPlaying(VoiceId id) const;  // active and not paused
  // Seconds into the clip; 0 once the voice is gone.
  double Time(VoiceId id) const;
  size_t ActiveVoices() const;
  // The listener's volume (0..1), applied to the sum.
  void SetMasterVolume(float volume);
  float masterVolume() const;
  // Releases the voices that ended. Clip samples are only ever released here, on the main
  // thread, once no mix still reads them.
  void Collect();

  // [SECTION] Device side (one thread at a time)
  // Overwrites `frames` stereo frames of `out` with the mix and advances the voices.
  void Mix(float* out, int frames);
  // Advances the voices by `frames` as a mix would, for a device that would throw the samples
  // away: they run on and end as if muted.
  void Discard(int frames);
  int64_t framesMixed() const;

 private:
  void Run(float* out, int frames);
  struct Impl;
  int sampleRate_;
  std::unique_ptr<Impl> impl_;
};

// [SECTION] Audio (device and listener)
enum class AudioDeviceKind : uint8_t {
  Sdl,   // the SDL device, else (logged) the null device
  Null,  // no sound, same timing
};

struct AudioDef {
  AudioDeviceKind device = AudioDeviceKind::Sdl;
  int sampleRate = 48000;  // asked for; the device may pick another
  int bufferFrames = 1024;
};

class Audio {
 public:
  // Opens the device for the live runtime (closing one already open). Returns false when an
  // SDL device was asked for and the null device had to take its place.
  static bool Open(const AudioDef& def = {});
  static void Close();
  static bool IsOpen();
  static bool IsNullDevice();
  // "null" or "sdl:<driver>" ("sdl:dummy", "sdl:pulseaudio"...); "" when closed.
  static std::string DeviceName();
  // The mixer of the open device; opens the null device when none is open. Needs a runtime.
  static AudioMixer& Mixer();

  // The global listener volume, 0..1; kept across Open/Close, back to 1 at runtime teardown.
  static void SetListenerVolume(float volume);
  static float ListenerVolume();
};

// Makes AudioSource loadable by templates under the name "AudioSource".
void RegisterAudioComponents();

// [SECTION] AudioSource
// Plays one clip (Play) plus any number of overlapping one-shots (PlayOneShot). A source only
// sounds while it is enabled and its object active: disabling, deactivating or destroying it
// stops everything it plays, and Play on such a source is ignored (logged). With playOnAwake it
// plays its clip each time it becomes enabled.
//
// Template fields: "clip" (a resource name for AudioClip::Load), "volume", "pitch", "loop",
// "mute", "playOnAwake".
class AudioSource final : public ComponentT<AudioSource> {
 public:
  AudioSource() = default;
  // A copy takes the clip and settings, not the playback.
  AudioSource(const AudioSource& other);
  ~AudioSource() override;

  const AudioClip& clip() const { return clip_; }
  void SetClip(AudioClip clip);  // stops the current clip when it changes

  float volume() const { return volume_; }
  void SetVolume(float volume);  // clamped to 0..1
  float pitch() const { return pitch_; }
  void SetPitch(float pitch);    // clamped to 0..8
  bool loop() const { return loop_; }
  void SetLoop(bool loop);       // the clip only; one-shots never loop
  bool mute() const { return mute_; }
  void SetMute(bool mute);
  bool playOnAwake() const { return playOnAwake_; }
  void SetPlayOnAwake(bool play) { playOnAwake_ = play; }

  // Restarts the clip from the start (or from a time set while stopped); un-pauses.
  void Play();
  // Plays `clip` once at volume() * volumeScale (volumeScale 0..4), beside everything else.
  void PlayOneShot(const AudioClip& clip, float volumeScale = 1.0f);
  // Stops the clip and every one-shot.
  void Stop();
  // Pause holds the clip and the one-shots where they are (one-shots started while paused wait
  // too); UnPause goes on from there.
  void Pause();
  void UnPause();
  // True while the clip or any one-shot plays (and the source is not paused).
  bool isPlaying() const;
  bool isPaused() const { return paused_; }
  // Seconds into the clip. While the clip is not playing: where the next Play starts (0 unless
  // set while stopped).
  double time() const;
  void SetTime(double seconds);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void VisitFields(FieldVisitor& v) override;

 private:
  VoiceSettings Settings(float volumeScale) const;
  void PushSettings();
  void PruneOneShots();
  bool CanPlay(std::string_view what) const;

  AudioClip clip_;
  std::string clipName_;  // the "clip" field
  float volume_ = 1, pitch_ = 1;
  bool loop_ = false, mute_ = false, playOnAwake_ = true;
  // Playback: never copied.
  bool paused_ = false;
  double startTime_ = 0;
  VoiceId voice_ = 0;
  struct OneShot {
    VoiceId id;
    float volumeScale;
  };
  std::vector<OneShot> oneShots_;
};

}  // namespace engine
