// The mixer: a voice table shared with the device thread, and the mixing loop.
//
// Lifetime of clip samples across threads: a mix copies raw pointers to the clips it reads
// under the lock and mixes without it. Voices removed on the main thread keep their clip alive
// in `retired` until every mix that may have copied the pointer has finished (mix epochs), so
// the device thread never frees or allocates clip memory.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "engine/audio/audio_internal.h"
#include "engine/base/base.h"

namespace engine {

namespace {

std::atomic<VoiceId> g_nextVoice{0};

VoiceSettings Clean(VoiceSettings s) {
  s.volume = std::isfinite(s.volume) ? std::clamp(s.volume, 0.0f, 4.0f) : 1.0f;
  s.pitch = std::isfinite(s.pitch) ? std::clamp(s.pitch, 0.0f, 8.0f) : 1.0f;
  return s;
}

}  // namespace

struct AudioMixer::Impl {
  struct Voice {
    VoiceId id = 0;  // 0: a free slot
    std::shared_ptr<const AudioClipData> clip;
    VoiceSettings settings;
    double position = 0;  // clip frames
    uint32_t seekGeneration = 0;
    bool ended = false;
  };
  // A voice as one mix sees it (device thread only).
  struct MixVoice {
    uint32_t slot;
    VoiceId id;
    uint32_t seekGeneration;
    const AudioClipData* clip;
    double position;
    double step;
    float gain;
    bool loop;
    bool ended;
  };
  struct Retired {
    std::shared_ptr<const AudioClipData> clip;
    uint64_t epoch;
  };

  mutable std::mutex mutex;
  // [guarded by mutex]
  std::vector<Voice> voices;
  std::vector<uint32_t> freeSlots;
  float master = 1;
  uint64_t epoch = 0;      // mixes started
  uint64_t completed = 0;  // the last mix that finished
  // [main thread, under mutex]
  std::unordered_map<VoiceId, uint32_t> slotOf;
  std::vector<Retired> retired;
  // [device thread]
  std::vector<MixVoice> mixList;
  std::atomic<int64_t> framesMixed{0};

  Voice* Find(VoiceId id) {
    auto it = slotOf.find(id);
    return it == slotOf.end() ? nullptr : &voices[it->second];
  }
  const Voice* Find(VoiceId id) const { return const_cast<Impl*>(this)->Find(id); }

  // Frees the slot; the clip waits in `retired` while a mix may still read it.
  void RemoveLocked(VoiceId id) {
    auto it = slotOf.find(id);
    if (it == slotOf.end()) return;
    Voice& v = voices[it->second];
    retired.push_back({std::move(v.clip), epoch});
    v = Voice{};
    freeSlots.push_back(it->second);
    slotOf.erase(it);
  }
  // Hands back the clips no mix can still read, to be released outside the lock.
  void TakeReleasableLocked(std::vector<std::shared_ptr<const AudioClipData>>& out) {
    std::erase_if(retired, [&](Retired& r) {
      if (r.epoch > completed) return false;
      out.push_back(std::move(r.clip));
      return true;
    });
  }
};

AudioMixer::AudioMixer(int sampleRate)
    : sampleRate_(sampleRate > 0 ? sampleRate : 48000), impl_(std::make_unique<Impl>()) {
  TT_ASSERT(sampleRate > 0, "the mixer needs a positive sample rate");
}

AudioMixer::~AudioMixer() = default;

// [SECTION] Control
VoiceId AudioMixer::Play(const AudioClip& clip, const VoiceSettings& settings, double startSeconds) {
  if (clip.empty()) return 0;
  const VoiceId id = ++g_nextVoice;
  std::lock_guard lock(impl_->mutex);
  uint32_t slot;
  if (!impl_->freeSlots.empty()) {
    slot = impl_->freeSlots.back();
    impl_->freeSlots.pop_back();
  } else {
    slot = static_cast<uint32_t>(impl_->voices.size());
    impl_->voices.emplace_back();
  }
  Impl::Voice& v = impl_->voices[slot];
  v.id = id;
  v.clip = clip.data_;
  v.settings = Clean(settings);
  const double frames = static_cast<double>(v.clip->frames);
  const double start = std::isfinite(startSeconds) ? startSeconds * v.clip->frequency : 0.0;
  v.position = std::clamp(start, 0.0, frames);
  impl_->slotOf[id] = slot;
  return id;
}

void AudioMixer::Stop(VoiceId id) {
  std::vector<std::shared_ptr<const AudioClipData>> release;  // freed after the lock
  std::lock_guard lock(impl_->mutex);
  impl_->RemoveLocked(id);
  impl_->TakeReleasableLocked(release);
}

void AudioMixer::Set(VoiceId id, const VoiceSettings& settings) {
  std::lock_guard lock(impl_->mutex);
  if (Impl::Voice* v = impl_->Find(id)) v->settings = Clean(settings);
}

void AudioMixer::Seek(VoiceId id, double seconds) {
  std::lock_guard lock(impl_->mutex);
  Impl::Voice* v = impl_->Find(id);
  if (!v) return;
  const double frames = static_cast<double>(v->clip->frames);
  const double to = std::isfinite(seconds) ? seconds * v->clip->frequency : 0.0;
  v->position = std::clamp(to, 0.0, frames);
  v->ended = false;
  ++v->seekGeneration;  // a mix in flight must not overwrite this position
}

bool AudioMixer::IsActive(VoiceId id) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Voice* v = impl_->Find(id);
  return v && !v->ended;
}

bool AudioMixer::IsPlaying(VoiceId id) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Voice* v = impl_->Find(id);
  return v && !v->ended && !v->settings.paused;
}

double AudioMixer::Time(VoiceId id) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Voice* v = impl_->Find(id);
  if (!v || v->ended) return 0;
  return v->position / v->clip->frequency;
}

size_t AudioMixer::ActiveVoices() const {
  std::lock_guard lock(impl_->mutex);
  size_t n = 0;
  for (const auto& v : impl_->voices) n += (v.id != 0 && !v.ended) ? 1 : 0;
  return n;
}

void AudioMixer::SetMasterVolume(float volume) {
  std::lock_guard lock(impl_->mutex);
  impl_->master = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
}

float AudioMixer::masterVolume() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->master;
}

void AudioMixer::Collect() {
  std::vector<std::shared_ptr<const AudioClipData>> release;
  std::lock_guard lock(impl_->mutex);
  std::vector<VoiceId> ended;
  for (const auto& v : impl_->voices)
    if (v.id != 0 && v.ended) ended.push_back(v.id);
  for (VoiceId id : ended) impl_->RemoveLocked(id);
  impl_->TakeReleasableLocked(release);
}

int64_t AudioMixer::framesMixed() const { return impl_->framesMixed.load(); }

// [SECTION] Mixing
namespace {

// Adds `frames` output frames of one voice into `out`; returns false once a non-looping clip
// ends.
bool MixVoiceInto(float* out, int frames, const AudioClipData& clip, double& position,
                  double step, float gain, bool loop) {
  const int64_t n = clip.frames;
  const double length = static_cast<double>(n);
  const float* s = clip.samples.data();
  if (gain == 0.0f) {  // muted: time runs on, nothing to add
    position += step * frames;
    if (position < length) return true;
    if (!loop) return false;
    position = std::fmod(position, length);
    return true;
  }
  const bool stereo = clip.channels == 2;
  for (int f = 0; f < frames; ++f) {
    if (position >= length) {
      if (!loop) return false;
      position = std::fmod(position, length);
    }
    const int64_t i = static_cast<int64_t>(position);
    const float t = static_cast<float>(position - static_cast<double>(i));
    const int64_t j = i + 1 < n ? i + 1 : (loop ? 0 : i);
    if (stereo) {
      const float l = s[2 * i] + (s[2 * j] - s[2 * i]) * t;
      const float r = s[2 * i + 1] + (s[2 * j + 1] - s[2 * i + 1]) * t;
      out[2 * f] += l * gain;
      out[2 * f + 1] += r * gain;
    } else {
      const float m = (s[i] + (s[j] - s[i]) * t) * gain;
      out[2 * f] += m;
      out[2 * f + 1] += m;
    }
    position += step;
  }
  if (position < length) return true;
  if (!loop) return false;
  position = std::fmod(position, length);
  return true;
}

}  // namespace

void AudioMixer::Mix(float* out, int frames) { Run(out, frames); }

void AudioMixer::Discard(int frames) { Run(nullptr, frames); }

// Without `out`, every voice takes the muted path: its time runs on, nothing is read.
void AudioMixer::Run(float* out, int frames) {
  if (frames <= 0) return;
  Impl& m = *impl_;
  float master;
  uint64_t epoch;
  {
    std::lock_guard lock(m.mutex);
    epoch = ++m.epoch;
    master = m.master;
    m.mixList.clear();
    for (uint32_t slot = 0; slot < m.voices.size(); ++slot) {
      const Impl::Voice& v = m.voices[slot];
      if (v.id == 0 || v.ended || v.settings.paused) continue;
      const VoiceSettings& s = v.settings;
      const double step = static_cast<double>(s.pitch) * v.clip->frequency / sampleRate_;
      m.mixList.push_back({slot, v.id, v.seekGeneration, v.clip.get(), v.position, step,
                           s.mute ? 0.0f : s.volume, s.loop, false});
    }
  }

  if (out) std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
  for (Impl::MixVoice& v : m.mixList)
    v.ended = !MixVoiceInto(out, frames, *v.clip, v.position, v.step, out ? v.gain : 0.0f, v.loop);
  if (out)
    for (size_t k = 0; k < 2 * static_cast<size_t>(frames); ++k)
      out[k] = std::clamp(out[k] * master, -1.0f, 1.0f);

  {
    std::lock_guard lock(m.mutex);
    for (const Impl::MixVoice& mv : m.mixList) {
      Impl::Voice& v = m.voices[mv.slot];
      if (v.id != mv.id || v.seekGeneration != mv.seekGeneration) continue;
      v.position = mv.position;
      v.ended = v.ended || mv.ended;
    }
    m.completed = epoch;
  }
  m.framesMixed += frames;
}

}  // namespace engine
