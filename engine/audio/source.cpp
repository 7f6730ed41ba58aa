// AudioSource: a component's sounds as mixer voices.
#include <algorithm>
#include <cmath>

#include "engine/audio/audio_internal.h"
#include "engine/base/base.h"
#include "engine/resources/resources.h"

namespace engine {

namespace {
// std::clamp would hand NaN straight back, so non-finite values take the fallback first: with
// range 0 to 1 and fallback 1, NaN gives 1 and -3 gives 0.
float Clamped(float v, float lo, float hi, float fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}
}  // namespace

void RegisterAudioComponents() { RegisterComponent<AudioSource>("AudioSource"); }

// Copies the configuration only. The voice id, one-shots, paused flag and start time are left out,
// because with shared ids stopping or destroying one source would end the other's sounds.
AudioSource::AudioSource(const AudioSource& other)
    : ComponentT<AudioSource>(other),
      clip_(other.clip_),
      clipName_(other.clipName_),
      volume_(other.volume_),
      pitch_(other.pitch_),
      loop_(other.loop_),
      mute_(other.mute_),
      playOnAwake_(other.playOnAwake_) {}

AudioSource::~AudioSource() {
  // OnDisable already stopped everything in the usual paths; this covers a detached source.
  if (AudioMixer* mixer = audio_detail::CurrentMixer()) {
    mixer->Stop(voice_);
    for (const OneShot& o : oneShots_) mixer->Stop(o.id);
  }
}

void AudioSource::VisitFields(FieldVisitor& v) {
  v.Field("clip", clipName_);
  v.Field("volume", volume_);
  v.Field("pitch", pitch_);
  v.Field("loop", loop_);
  v.Field("mute", mute_);
  v.Field("playOnAwake", playOnAwake_);
}

// [SECTION] Lifecycle
void AudioSource::Awake() {
  volume_ = Clamped(volume_, 0, 1, 1);  // templates write the fields directly
  pitch_ = Clamped(pitch_, 0, 8, 1);
  // A clip that is already set, by code or by copying, wins over the name; the name is loaded only
  // when there is none.
  if (clip_.empty() && !clipName_.empty()) clip_ = AudioClip::Load(clipName_);
}

void AudioSource::OnEnable() {
  if (playOnAwake_ && !clip_.empty()) Play();
}

void AudioSource::OnDisable() { Stop(); }

// [SECTION] Settings
VoiceSettings AudioSource::Settings(float volumeScale) const {
  // Looping is off here because one-shots use these settings as they are; Play and PushSettings
  // turn it on for the main voice alone.
  return {.volume = volume_ * volumeScale, .pitch = pitch_, .loop = false, .mute = mute_,
          .paused = paused_};
}

void AudioSource::PushSettings() {
  AudioMixer* mixer = audio_detail::CurrentMixer();
  if (!mixer) return;
  // Id 0 means there is no main voice.
  if (voice_ != 0) {
    VoiceSettings s = Settings(1);
    s.loop = loop_;
    mixer->Set(voice_, s);
  }
  // Each one-shot keeps its own scale, so a change to the source volume stays relative: volume 0.5
  // with scale 2 sends 1.0.
  for (const OneShot& o : oneShots_) mixer->Set(o.id, Settings(o.volumeScale));
}

void AudioSource::SetClip(AudioClip clip) {
  if (clip == clip_) return;
  // Only the main voice ends; one-shots hold their own ids and play on.
  if (AudioMixer* mixer = audio_detail::CurrentMixer()) mixer->Stop(voice_);
  voice_ = 0;
  startTime_ = 0;
  clip_ = std::move(clip);
}

void AudioSource::SetVolume(float volume) {
  volume_ = Clamped(volume, 0, 1, 1);
  PushSettings();
}

void AudioSource::SetPitch(float pitch) {
  pitch_ = Clamped(pitch, 0, 8, 1);
  PushSettings();
}

void AudioSource::SetLoop(bool loop) {
  loop_ = loop;
  PushSettings();
}

void AudioSource::SetMute(bool mute) {
  mute_ = mute;
  PushSettings();
}

// [SECTION] Playback
bool AudioSource::CanPlay(std::string_view what) const {
  if (HasGameObject() && isActiveAndEnabled()) return true;
  Log("AUDIO: " + std::string(what) + " on " +
      (HasGameObject() ? "the disabled source of '" + gameObject().name() + "'"
                       : std::string("a source with no object")) +
      " is ignored");
  return false;
}

void AudioSource::Play() {
  // CanPlay runs first, so a disabled source is logged even when its clip is empty. An empty clip
  // returns silently and leaves the current voice alone.
  if (!CanPlay("Play") || clip_.empty()) return;
  AudioMixer& mixer = Audio::Mixer();
  // Stop the old voice before its id is overwritten, or nothing here could reach it again.
  mixer.Stop(voice_);
  // Must precede Settings, which would otherwise start the new voice paused.
  paused_ = false;
  VoiceSettings s = Settings(1);
  s.loop = loop_;
  voice_ = mixer.Play(clip_, s, startTime_);
  // The start time serves one Play: after SetTime(2) on an idle source, the first Play starts at 2
  // seconds and the next at 0.
  startTime_ = 0;
  PushSettings();  // un-pauses the one-shots
}

void AudioSource::PlayOneShot(const AudioClip& clip, float volumeScale) {
  if (!CanPlay("PlayOneShot") || clip.empty()) return;
  const float scale = Clamped(volumeScale, 0, 4, 1);
  // Drops finished ids before adding one, so the list doesn't grow with every sound ever played.
  PruneOneShots();
  // On a paused source the one-shot also gets paused = true, until UnPause or Play pushes false.
  const VoiceId id = Audio::Mixer().Play(clip, Settings(scale));
  oneShots_.push_back({id, scale});
}

void AudioSource::Stop() {
  if (AudioMixer* mixer = audio_detail::CurrentMixer()) {
    mixer->Stop(voice_);
    for (const OneShot& o : oneShots_) mixer->Stop(o.id);
  }
  // The state is reset even when no mixer exists, so no stale id survives.
  voice_ = 0;
  oneShots_.clear();
  paused_ = false;
  startTime_ = 0;
}

void AudioSource::Pause() {
  paused_ = true;
  PushSettings();
}

void AudioSource::UnPause() {
  paused_ = false;
  PushSettings();
}

void AudioSource::PruneOneShots() {
  AudioMixer* mixer = audio_detail::CurrentMixer();
  std::erase_if(oneShots_, [&](const OneShot& o) { return !mixer || !mixer->IsActive(o.id); });
}

bool AudioSource::isPlaying() const {
  AudioMixer* mixer = audio_detail::CurrentMixer();
  if (paused_ || !mixer) return false;
  if (mixer->IsPlaying(voice_)) return true;
  return std::any_of(oneShots_.begin(), oneShots_.end(),
                     [&](const OneShot& o) { return mixer->IsPlaying(o.id); });
}

double AudioSource::time() const {
  AudioMixer* mixer = audio_detail::CurrentMixer();
  // Without an active voice, the answer is where the next Play would begin.
  if (mixer && mixer->IsActive(voice_)) return mixer->Time(voice_);
  return startTime_;
}

void AudioSource::SetTime(double seconds) {
  const double t = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
  AudioMixer* mixer = audio_detail::CurrentMixer();
  if (mixer && mixer->IsActive(voice_)) {
    mixer->Seek(voice_, t);
  } else {
    voice_ = 0;
    // Limits the stored start to the clip: 10 seconds on a 4-second clip becomes 4. An empty clip
    // gives no length to limit by.
    startTime_ = clip_.empty() ? t : std::min(t, clip_.length());
  }
}

}  // namespace engine
