// Sound: the synthesised clip bank, the sound player and the settings screen.
//
// [SECTION] Index
//   Synth ......... oscillators, envelopes, noise, mixing and normalising
//   SoundBank ..... one recipe per clip key, and the music loop
//   AudioHandler .. sources, clip tables, switches, session subscriptions
//   UISettings .... the three toggles and the privacy button
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "game/ui/ui.h"
#include "sdk/haptics/haptics.h"

namespace tiptoe {

using HC::Core::User;

// [SECTION] Synth
namespace {

constexpr float kRate = static_cast<float>(SoundBank::kSampleRate);
constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

enum class Wave { Sine, Triangle, Square, Saw };

// Recipes fill this with designated initialisers, which C++ requires in declaration order, so
// reordering the fields breaks the calls below. A note that sets nothing but its pitch is a 0.2 s
// sine with a 4 ms attack.
struct Note {
  float start = 0;      // seconds
  float duration = 0.2f;
  float freq = 440;
  float freqEnd = 0;    // 0: no glide
  float volume = 0.5f;
  float attack = 0.004f;
  // At the default of 8 the level falls to about 37% (1/e) after 0.125 s and to about 2% after
  // half a second.
  float decay = 8.0f;   // exponential decay rate per second after the attack
  Wave wave = Wave::Sine;
  float vibrato = 0;    // depth in semitones
};

// sin(2 pi p) for p in [0, 1): range reduction by symmetry and an odd Taylor polynomial to the
// 11th power, error below 1e-7 (far under what 16 bits hold) at a fraction of std::sin's cost.
float SinTurns(float p) {
  // The polynomial is accurate near zero, so the angle is folded into a quarter turn either side
  // of it. For p = 0.4, y is 0.8 and folds to 0.2, which has the same sine; for p = 0.75, y is
  // -0.5 and the result is -1.
  float y = 2.0f * (p >= 0.5f ? p - 1.0f : p);  // sin(2 pi p) = sin(pi y), y in [-1, 1)
  if (y > 0.5f) y = 1.0f - y;                   // sin(pi y) = sin(pi (1 - y))
  if (y < -0.5f) y = -1.0f - y;
  const float u = std::numbers::pi_v<float> * y, u2 = u * u;
  return u * (1.0f + u2 * (-1.0f / 6 + u2 * (1.0f / 120 + u2 * (-1.0f / 5040 +
             u2 * (1.0f / 362880 + u2 * (-1.0f / 39916800))))));
}

// One cycle per unit of p, p in [0, 1).
float Osc(Wave wave, float p) {
  // Sine, triangle and saw span -1 to 1, while the square is held to 0.6 because its constant
  // level sounds louder at equal peak. The triangle starts at its top (p = 0 gives 1, p = 0.5
  // gives -1), so it relies on the note's attack ramp for a quiet start.
  switch (wave) {
    case Wave::Sine: return SinTurns(p);
    case Wave::Triangle: return 4.0f * std::abs(p - 0.5f) - 1.0f;
    case Wave::Square: return p < 0.5f ? 0.6f : -0.6f;
    case Wave::Saw: return 2.0f * p - 1.0f;
  }
  return 0;
}

// Phases are kept in [0, 1) as they advance (a step is under one cycle), so no sample floors.
inline void Advance(double& phase, double step) {
  // One subtraction is enough only while step stays below 1, that is, while the frequency is below
  // the sample rate. SinTurns and Osc depend on the phase staying in range.
  phase += step;
  if (phase >= 1.0) phase -= 1.0;
}

// A mono mix that recipes build up with Add and Noise. Contributions are summed, so layers may
// overlap freely and go past full scale until Finish rescales them. Finish moves the samples out,
// so it must be the last call on a buffer.
class Buffer {
 public:
  explicit Buffer(float seconds, bool wrap = false)
      : samples_(static_cast<size_t>(seconds * kRate), 0.0f), wrap_(wrap) {}

  // The glide and the decay are exponentials in time: stepped by a constant factor per sample
  // (in double, so that a few seconds of steps do not drift) rather than evaluated; the whole
  // bank is made at start-up.
  void Add(const Note& n) {
    // Times become sample indexes by truncation. Reach then trims the count, so the loop spends no
    // work on samples that Put would drop.
    const int first = static_cast<int>(n.start * kRate);
    const int count = Reach(first, static_cast<int>(n.duration * kRate));
    // The factor, multiplied once per sample over the whole duration, turns freq into freqEnd.
    // Pitch therefore moves evenly in musical intervals: 180 to 520 Hz passes about 306 Hz
    // halfway, not 350. The duration test also keeps the exponent from dividing by zero.
    const double glide = n.freqEnd > 0 && n.duration > 0
                             ? std::pow(static_cast<double>(n.freqEnd) / n.freq,
                                        1.0 / (static_cast<double>(n.duration) * kRate))
                             : 1.0;
    const double fade = std::exp(-static_cast<double>(n.decay) / kRate);
    // An exponential is never negative, so -1 can mark that the attack is still running.
    double f = n.freq, decay = -1;  // decay: the envelope after the attack, once reached
    double phase = 0, wobble = 0;    // the tone's and the vibrato's
    for (int i = 0; i < count; ++i, f *= glide) {
      const float t = static_cast<float>(i) * (1.0f / kRate);
      float freq = static_cast<float>(f);
      if (n.vibrato > 0) {
        // Dividing by 12 turns semitones into octaves for exp2. A depth of 3 swings the frequency
        // between about 0.84 and 1.19 times its value, six times a second.
        freq *= std::exp2(n.vibrato * SinTurns(static_cast<float>(wobble)) / 12.0f);
        Advance(wobble, 6.0 / kRate);
      }
      // The phase accumulates the current frequency instead of being computed as frequency times
      // t. With a glide or vibrato the product would jump between samples and give the wrong
      // pitch.
      Advance(phase, static_cast<double>(freq) / kRate);
      float env;
      if (t < n.attack) {
        env = t / n.attack;
      } else {
        // The attack rarely ends exactly on a sample, so the first sample after it evaluates the
        // exponential at its true time, and later ones multiply by the constant factor. An attack
        // of 0 comes straight here, which avoids dividing by it.
        decay = decay < 0 ? std::exp(-static_cast<double>(t - n.attack) * n.decay) : decay * fade;
        env = static_cast<float>(decay);
      }
      env *= std::min(1.0f, (n.duration - t) * 200.0f);  // 5 ms release: no click
      Put(first + i, n.volume * env * Osc(n.wave, static_cast<float>(phase)));
    }
  }

  // Noise through a one-pole low-pass with a cutoff gliding from `from` to `to` Hz.
  void Noise(float start, float duration, float volume, float from, float to, float decay,
             uint32_t seed) {
    // The duration and both cutoffs must be above zero: the glide divides by the duration and by
    // the starting cutoff, and a ratio of zero would close the filter at once.
    const int first = static_cast<int>(start * kRate);
    const int count = Reach(first, static_cast<int>(duration * kRate));
    const double glide =
        std::pow(static_cast<double>(to) / from, 1.0 / (static_cast<double>(duration) * kRate));
    const double fade = std::exp(-static_cast<double>(decay) / kRate);
    double cutoff = from, env = 1;
    // The multiplication spreads small neighbouring seeds far apart. The same seed gives the same
    // noise on each run, and unsigned wrap-around is part of how the generator works, so the type
    // must stay 32-bit unsigned.
    uint32_t state = seed * 2654435761u + 1u;
    float low = 0;
    for (int i = 0; i < count; ++i, cutoff *= glide, env *= fade) {
      state = state * 1664525u + 1013904223u;
      // The low bits of such a generator repeat quickly, so the upper 24 are used; they also fit a
      // float exactly. Dividing by 2^23 and subtracting 1 maps them to the range from -1 up to
      // just below 1.
      const float white = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
      const float t = static_cast<float>(i) * (1.0f / kRate);
      // For a positive cutoff this coefficient lies between 0 and 1, so the filter stays stable
      // even at the highest cutoffs used below. It is recomputed per sample because the cutoff
      // glides.
      const float a = 1.0f - std::exp(-kTau * static_cast<float>(cutoff) / kRate);
      low += a * (white - low);
      // Three factors shape the burst: a 2.5 ms rise, the exponential decay and a 5 ms release.
      // Both ramps prevent clicks, since noise can start or stop at a high level.
      const float shape = std::min(1.0f, t * 400.0f) * static_cast<float>(env) *
                          std::min(1.0f, (duration - t) * 200.0f);
      Put(first + i, volume * shape * low);
    }
  }

  // Scaled so that the loudest sample sits at SoundBank::kPeak.
  engine::AudioClip Finish(const std::string& name) {
    // Tails that run past the end fade out over the last 20 ms instead of being cut.
    if (!wrap_) {
      // The min keeps a clip shorter than 20 ms within its own samples. The last sample is
      // multiplied by 0 and earlier ones by steadily more.
      const size_t fade = std::min(samples_.size(), static_cast<size_t>(0.02f * kRate));
      for (size_t i = 0; i < fade; ++i)
        samples_[samples_.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
    }
    // The peak is measured after the fade, so it reflects what is left to hear. Because of this
    // scaling, volumes in a recipe matter only relative to each other: a lone note at 0.5 comes
    // out as loud as one at 0.25. A silent buffer is left alone to avoid dividing by zero.
    float peak = 0;
    for (float s : samples_) peak = std::max(peak, std::abs(s));
    if (peak > 0)
      for (float& s : samples_) s *= SoundBank::kPeak / peak;
    return engine::AudioClip::FromSamples(std::move(samples_), 1, SoundBank::kSampleRate, name);
  }

 private:
  // How many of `count` samples from `first` on land in the buffer: a tail past the end of a
  // one-shot is never heard (a loop wraps it round instead).
  int Reach(int first, int count) const {
    // In a loop the full count is kept, because Put brings the excess back to the beginning.
    if (wrap_) return count;
    // With 100 samples, a start at 80 and a count of 50, 20 remain. A start beyond the end gives a
    // negative difference, which clamps to 0; count itself must not be negative, as clamp needs
    // ordered bounds.
    return std::clamp(static_cast<int>(samples_.size()) - first, 0, count);
  }
  // Adds rather than assigns, which is what lets notes overlap. In a loop the index is brought
  // back by whole lengths, so even a tail longer than the loop lands correctly.
  void Put(int index, float value) {
    const int size = static_cast<int>(samples_.size());
    if (wrap_) {
      while (index >= size) index -= size;
      while (index < 0) index += size;
    }
    if (index >= 0 && index < size) samples_[static_cast<size_t>(index)] += value;
  }
  std::vector<float> samples_;
  bool wrap_;
};

// Note 69 is 440 Hz and 12 notes up doubles the frequency, so 81 gives 880 Hz.
float Midi(float note) { return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f); }

// A bright bell: a sine with two quieter partials.
void Bell(Buffer& b, float start, float freq, float volume, float decay = 7.0f) {
  // The higher partials are shorter and decay faster, so the strike is bright and the ring mellows
  // into the fundamental. The third sits slightly off a whole multiple (3.01), which gives a slow
  // beating, as in metal, instead of a plain organ-like tone.
  b.Add({.start = start, .duration = 0.9f, .freq = freq, .volume = volume, .decay = decay});
  b.Add({.start = start, .duration = 0.6f, .freq = freq * 2.0f, .volume = volume * 0.35f,
         .decay = decay * 1.6f});
  b.Add({.start = start, .duration = 0.4f, .freq = freq * 3.01f, .volume = volume * 0.15f,
         .decay = decay * 2.4f});
}

// Each bell rings for up to 0.9 s while the next ones begin, so notes overlap. In chest_open they
// start at 0.18, 0.25, 0.32 and 0.39 s; the last would ring until 1.29 s, so Reach trims it at the
// clip's 0.9 s and Finish fades the end.
void Arpeggio(Buffer& b, float start, std::initializer_list<float> notes, float step,
              float volume) {
  float t = start;
  for (float n : notes) {
    Bell(b, t, Midi(n), volume);
    t += step;
  }
}

std::map<std::string, engine::AudioClip> MakeClips() {
  std::map<std::string, engine::AudioClip> out;
  // Each recipe gets its own buffer, so clips are normalised separately. The key serves as both
  // the map key and the clip's name, and callers look it up by exact text; a repeated key would
  // replace the earlier clip.
  auto make = [&](const std::string& key, float seconds, auto&& recipe) {
    Buffer b(seconds);
    recipe(b);
    out[key] = b.Finish(key);
  };
  make("chest_open", 0.9f, [](Buffer& b) {
    b.Add({.duration = 0.25f, .freq = 150, .freqEnd = 230, .volume = 0.5f, .decay = 6,
           .wave = Wave::Saw});
    b.Noise(0, 0.2f, 0.5f, 900, 300, 12, 1);
    Arpeggio(b, 0.18f, {84, 88, 91, 96}, 0.07f, 0.35f);
  });
  make("key_pickUp", 0.6f, [](Buffer& b) {
    Bell(b, 0, Midi(88), 0.5f, 9);
    Bell(b, 0.08f, Midi(95), 0.45f, 8);
  });
  make("key_UIReveal", 0.9f, [](Buffer& b) {
    b.Noise(0, 0.35f, 0.25f, 500, 6000, 5, 2);
    Arpeggio(b, 0.1f, {79, 83, 86, 91}, 0.08f, 0.4f);
  });
  make("count_money", 0.5f, [](Buffer& b) {
    // Notes 93 and 96 alternate every 0.06 s while each lasts 0.09 s, so the ticks overlap
    // slightly. The last ends at 0.39 s, within the 0.5 s clip.
    for (int i = 0; i < 6; ++i)
      b.Add({.start = 0.06f * static_cast<float>(i), .duration = 0.09f,
             .freq = Midi(93.0f + static_cast<float>(i % 2) * 3.0f), .volume = 0.4f,
             .decay = 30, .wave = Wave::Square});
  });
  make("giftJump", 0.45f, [](Buffer& b) {
    b.Add({.duration = 0.32f, .freq = 180, .freqEnd = 520, .volume = 0.55f, .decay = 5,
           .wave = Wave::Triangle, .vibrato = 0.6f});
    // The low thump starts 20 ms before the rising glide ends, so no gap is heard between leap and
    // landing.
    b.Add({.start = 0.3f, .duration = 0.12f, .freq = 90, .freqEnd = 60, .volume = 0.5f,
           .decay = 20});
  });
  make("giftOpen", 0.9f, [](Buffer& b) {
    b.Noise(0, 0.12f, 0.7f, 3000, 600, 25, 3);
    b.Add({.duration = 0.15f, .freq = 320, .freqEnd = 120, .volume = 0.5f, .decay = 15});
    Arpeggio(b, 0.1f, {86, 90, 93, 98}, 0.06f, 0.3f);
  });
  make("UI_Exposed_gift_open", 1.1f, [](Buffer& b) {
    b.Noise(0, 0.5f, 0.3f, 300, 5000, 4, 4);
    // The three bells start together as a chord while the noise is still sweeping up. Their slow
    // decay outlasts the clip, so the closing fade in Finish is what ends them.
    Bell(b, 0.35f, Midi(72), 0.35f, 3);
    Bell(b, 0.35f, Midi(76), 0.3f, 3);
    Bell(b, 0.35f, Midi(79), 0.3f, 3);
  });
  make("UI_exposed_gift_get", 1.2f, [](Buffer& b) {
    const float notes[] = {72, 76, 79, 84};
    // The first three notes are short and overlap by 40 ms; the fourth is held with light vibrato
    // and ends at 1.1 s, inside the 1.2 s clip.
    for (int i = 0; i < 4; ++i)
      b.Add({.start = 0.1f * static_cast<float>(i), .duration = i == 3 ? 0.8f : 0.14f,
             .freq = Midi(notes[i]), .volume = 0.35f, .decay = i == 3 ? 3.0f : 10.0f,
             .wave = Wave::Square, .vibrato = i == 3 ? 0.15f : 0.0f});
    Bell(b, 0.3f, Midi(96), 0.25f, 4);
  });
  make("UI_shop_select_slot", 0.2f, [](Buffer& b) {
    b.Add({.duration = 0.12f, .freq = 1200, .freqEnd = 1700, .volume = 0.5f, .decay = 30,
           .wave = Wave::Triangle});
  });
  make("UI_shop_category", 0.15f, [](Buffer& b) {
    b.Add({.duration = 0.08f, .freq = 800, .volume = 0.5f, .decay = 40, .wave = Wave::Triangle});
    b.Noise(0, 0.03f, 0.3f, 4000, 2000, 60, 5);
  });
  make("UI_skin_progress", 0.7f, [](Buffer& b) {
    // The glide runs from note 67 to 79, exactly one octave.
    b.Add({.duration = 0.6f, .freq = Midi(67), .freqEnd = Midi(79), .volume = 0.45f,
           .decay = 2.5f, .wave = Wave::Triangle, .vibrato = 0.1f});
  });
  make("chestRoom_open", 1.1f, [](Buffer& b) {
    b.Add({.duration = 0.35f, .freq = 110, .freqEnd = 55, .volume = 0.7f, .decay = 8});
    b.Noise(0, 0.3f, 0.5f, 1200, 200, 10, 6);
    Arpeggio(b, 0.25f, {76, 79, 84, 88}, 0.09f, 0.3f);
  });
  make("chestRoom_showKeys", 0.8f, [](Buffer& b) {
    Bell(b, 0, Midi(91), 0.4f, 8);
    Bell(b, 0.12f, Midi(91), 0.35f, 8);
    Bell(b, 0.24f, Midi(96), 0.45f, 6);
  });
  make("moneyGet", 0.6f, [](Buffer& b) {
    Bell(b, 0, Midi(95), 0.45f, 9);
    Bell(b, 0.07f, Midi(100), 0.5f, 7);
  });
  make("confetti", 0.8f, [](Buffer& b) {
    b.Noise(0, 0.18f, 0.6f, 5000, 900, 18, 7);
    Arpeggio(b, 0.05f, {84, 88, 91}, 0.05f, 0.3f);
  });
  make("smiles", 0.6f, [](Buffer& b) {
    b.Add({.duration = 0.2f, .freq = 500, .freqEnd = 900, .volume = 0.45f, .decay = 6,
           .wave = Wave::Triangle});
    b.Add({.start = 0.2f, .duration = 0.3f, .freq = 700, .freqEnd = 1100, .volume = 0.4f,
           .decay = 6, .wave = Wave::Triangle});
  });
  // The interactive objects, by name.
  make("Poop", 0.5f, [](Buffer& b) {
    b.Noise(0, 0.4f, 0.8f, 500, 120, 6, 8);
    b.Add({.duration = 0.35f, .freq = 160, .freqEnd = 70, .volume = 0.45f, .decay = 6,
           .wave = Wave::Square, .vibrato = 1.5f});
  });
  make("Cactus", 0.35f, [](Buffer& b) {
    b.Noise(0, 0.05f, 0.7f, 9000, 5000, 60, 9);
    b.Add({.start = 0.03f, .duration = 0.25f, .freq = 1400, .freqEnd = 700, .volume = 0.4f,
           .decay = 10, .wave = Wave::Triangle});
  });
  make("Toy", 0.4f, [](Buffer& b) {
    b.Add({.duration = 0.3f, .freq = 900, .freqEnd = 1500, .volume = 0.5f, .decay = 5,
           .wave = Wave::Square, .vibrato = 0.8f});
  });
  make("Fire", 0.7f, [](Buffer& b) { b.Noise(0, 0.65f, 0.8f, 400, 2500, 3, 10); });
  make("Cut", 0.3f, [](Buffer& b) {
    b.Noise(0, 0.22f, 0.6f, 2000, 9000, 12, 11);
    b.Add({.start = 0.02f, .duration = 0.18f, .freq = 2600, .freqEnd = 1800, .volume = 0.25f,
           .decay = 14});
  });
  make("Good", 0.4f, [](Buffer& b) { Arpeggio(b, 0, {79, 84}, 0.07f, 0.45f); });
  make("Bad", 0.4f, [](Buffer& b) {
    b.Add({.duration = 0.3f, .freq = 330, .freqEnd = 180, .volume = 0.5f, .decay = 5,
           .wave = Wave::Saw});
  });
  // The stage's toys and traps (tools/gen_stages.py names them): squishes, pops and squeaks for
  // the good ones, thuds and rasps for the bad ones.
  make("Tube", 0.4f, [](Buffer& b) {
    b.Noise(0, 0.18f, 0.5f, 1800, 400, 14, 12);
    b.Add({.start = 0.05f, .duration = 0.25f, .freq = 700, .freqEnd = 1300, .volume = 0.4f,
           .decay = 7, .wave = Wave::Triangle, .vibrato = 0.5f});
  });
  make("Jar", 0.35f, [](Buffer& b) {
    b.Add({.duration = 0.12f, .freq = 1100, .freqEnd = 700, .volume = 0.45f, .decay = 18});
    b.Add({.start = 0.08f, .duration = 0.2f, .freq = Midi(84), .volume = 0.35f, .decay = 12,
           .wave = Wave::Triangle});
  });
  make("Bottle", 0.45f, [](Buffer& b) {
    b.Add({.duration = 0.2f, .freq = 220, .freqEnd = 900, .volume = 0.5f, .decay = 6});
    b.Noise(0.12f, 0.22f, 0.35f, 3000, 800, 10, 13);
  });
  make("Box", 0.35f, [](Buffer& b) {
    b.Add({.duration = 0.15f, .freq = 180, .freqEnd = 120, .volume = 0.55f, .decay = 16});
    Bell(b, 0.06f, Midi(81), 0.3f, 10);
  });
  make("JackBox", 0.7f, [](Buffer& b) {
    b.Add({.duration = 0.25f, .freq = 300, .freqEnd = 1400, .volume = 0.45f, .decay = 4,
           .wave = Wave::Square, .vibrato = 2.0f});
    Arpeggio(b, 0.22f, {84, 88, 91}, 0.06f, 0.35f);
  });
  make("Candy", 0.3f, [](Buffer& b) { Arpeggio(b, 0, {88, 93}, 0.05f, 0.45f); });
  make("Duck", 0.4f, [](Buffer& b) {
    b.Add({.duration = 0.28f, .freq = 900, .freqEnd = 650, .volume = 0.5f, .decay = 5,
           .wave = Wave::Square, .vibrato = 1.2f});
  });
  make("Gum", 0.45f, [](Buffer& b) {
    b.Add({.duration = 0.35f, .freq = 140, .freqEnd = 90, .volume = 0.5f, .decay = 5,
           .wave = Wave::Triangle, .vibrato = 3.0f});
    b.Noise(0, 0.3f, 0.25f, 600, 200, 8, 14);
  });
  make("Blocks", 0.5f, [](Buffer& b) {
    // Four knocks fall in pitch, 420, 370, 320 and 270 Hz, one every 0.07 s.
    for (int i = 0; i < 4; ++i)
      b.Add({.start = 0.07f * static_cast<float>(i), .duration = 0.1f,
             .freq = 420.0f - 50.0f * static_cast<float>(i), .volume = 0.45f, .decay = 25,
             .wave = Wave::Triangle});
  });
  make("Knife", 0.35f, [](Buffer& b) {
    b.Noise(0, 0.25f, 0.55f, 6000, 11000, 10, 15);
    b.Add({.duration = 0.3f, .freq = 3200, .freqEnd = 2400, .volume = 0.2f, .decay = 9});
  });
  make("Saw", 0.6f, [](Buffer& b) {
    b.Add({.duration = 0.55f, .freq = 160, .freqEnd = 210, .volume = 0.45f, .decay = 3,
           .wave = Wave::Saw, .vibrato = 0.8f});
    b.Noise(0, 0.5f, 0.35f, 2500, 5000, 4, 16);
  });
  return out;
}

// 4 bars of 120 bpm, C - Am - F - G: bass, plucked arpeggio, soft kick and hat; tails wrap, so
// the loop has no seam.
engine::AudioClip MakeMusic() {
  constexpr float kBeat = 0.5f;
  // 16 beats of 0.5 s make 8 s. Wrapping matters at the end: the last plucked note starts at 7.75
  // s and lasts 0.4 s, so its final 0.15 s is mixed into the start of the loop.
  Buffer b(16 * kBeat, true);
  // Each root lies an octave below the lowest note of its bar's chord, so the two tables must be
  // changed together.
  const float roots[] = {48, 45, 41, 43};
  const float chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  for (int bar = 0; bar < 4; ++bar) {
    const float t0 = static_cast<float>(bar) * 4 * kBeat;
    for (int beat = 0; beat < 4; ++beat) {
      const float t = t0 + static_cast<float>(beat) * kBeat;
      b.Add({.start = t, .duration = 0.42f, .freq = Midi(roots[bar]), .volume = 0.32f,
             .attack = 0.01f, .decay = 3, .wave = Wave::Triangle});
      b.Add({.start = t, .duration = 0.18f, .freq = 120, .freqEnd = 45, .volume = 0.45f,
             .attack = 0.002f, .decay = 18});
      // The hat falls between beats, 0.25 s after each kick. The seed runs from 0 to 15, so no two
      // hats in the loop are identical.
      b.Noise(t + kBeat * 0.5f, 0.05f, 0.08f, 7000, 9000, 60, static_cast<uint32_t>(bar * 4 + beat));
      for (int i = 0; i < 2; ++i) {
        const int step = beat * 2 + i;
        // Eight steps per bar cycle through three chord notes, and every fourth step is raised an
        // octave, so the pattern doesn't simply repeat. The first bar gives 60, 64, 67, 72, 64,
        // 67, 60, 76, all played 12 higher by the call below.
        const float note = chords[bar][step % 3] + (step % 4 == 3 ? 12.0f : 0.0f);
        b.Add({.start = t + static_cast<float>(i) * kBeat * 0.5f, .duration = 0.4f,
               .freq = Midi(note + 12), .volume = 0.16f, .attack = 0.003f, .decay = 6});
      }
    }
  }
  return b.Finish("main");
}

}  // namespace

// [SECTION] SoundBank
const std::map<std::string, engine::AudioClip>& SoundBank::Clips() {
  // The clips are synthesised on the first call and kept for the rest of the program, so that call
  // bears the whole cost and the returned reference stays valid.
  static const std::map<std::string, engine::AudioClip> clips = MakeClips();
  return clips;
}

const std::map<std::string, engine::AudioClip>& SoundBank::Music() {
  static const std::map<std::string, engine::AudioClip> music = {{"main", MakeMusic()}};
  return music;
}

// [SECTION] AudioHandler
void AudioHandler::Awake() {
  // Returning here leaves live_ false, so Start adds no subscriptions for this handler and events
  // aren't handled twice.
  if (instance) return;  // a later scene's handler stays inert
  instance = this;
  live_ = true;
  // Only a root object is marked to survive scene loads; a handler under a parent depends on that
  // parent's lifetime.
  if (!transform().parent()) engine::DontDestroyOnLoad(&gameObject());
  // Tables filled before Awake are kept; the built-in bank is only the fallback.
  if (clips.empty()) clips = SoundBank::Clips();
  if (music.empty()) music = SoundBank::Music();
  // Sources are created as children of the handler, so they travel with it across scenes. One that
  // was already assigned is used as it is.
  auto makeSource = [this](const char* name, bool loop) {
    engine::GameObject& go = engine::GameObject::Create(name, &transform());
    auto& source = go.AddComponent<engine::AudioSource>();
    source.SetPlayOnAwake(false);
    source.SetLoop(loop);
    return &source;
  };
  if (!musicSource) musicSource = makeSource("Music", true);
  if (!soundSource) soundSource = makeSource("Sounds", false);
  if (!soundLoopSource) soundLoopSource = makeSource("SoundLoop", true);
  // The bank brings music and effects to the same peak, so the balance between them has to be set
  // on the source.
  if (engine::AudioSource* m = musicSource.Get()) m->SetVolume(0.55f);
  // This comes last because it goes through SetMusicOn, which reaches the music source by way of
  // instance; both must be in place by now.
  LoadAudioSettings();
}

void AudioHandler::Start() {
  if (!live_) return;
  // The static event reaches the handler after every level; the instance events only reach it
  // from the session of the first game scene, the one alive when it started.
  User::onRestartGlobal.Add(engine::Callback<>::Bind(this, &AudioHandler::OnRestart));
  if (User* user = User::instance.Get()) {
    user->onGamePaused.Add(engine::Callback<>::Bind(this, &AudioHandler::OnPaused));
    user->onGameResume.Add(engine::Callback<>::Bind(this, &AudioHandler::OnResumed));
  }
}

void AudioHandler::OnDestroy() {
  // An inert handler can be destroyed while the live one carries on, so the shared reference is
  // cleared only by its owner.
  if (instance.Get() == this) instance = nullptr;
}

void AudioHandler::SetMusicOn(bool on) {
  musicOn_ = on;
  AudioHandler* handler = instance.Get();
  engine::AudioSource* source = handler ? handler->musicSource.Get() : nullptr;
  if (!source) return;
  if (on && !source->isPlaying()) {
    // Music that was off when the level started never loaded its track: load it now.
    if (source->clip().empty() && !handler->startMusic.empty()) {
      handler->LoadMusic(handler->startMusic);
    } else {
      source->Play();
    }
  }
  if (!on && source->isPlaying()) source->Stop();
}

// With sounds off, an unknown key or no source, the call does nothing and reports nothing, so a
// mistyped key shows up only as silence.
void AudioHandler::PlayClip(const std::string& clipKey) {
  if (!soundsOn) return;
  auto it = clips.find(clipKey);
  if (it == clips.end()) return;
  if (engine::AudioSource* s = soundSource.Get()) s->PlayOneShot(it->second);
}

void AudioHandler::PlayClip(const std::string& clipKey, float volume, float pitch) {
  if (!soundsOn) return;
  auto it = clips.find(clipKey);
  if (it == clips.end()) return;
  if (engine::AudioSource* s = soundSource.Get()) {
    s->SetPitch(pitch);
    s->PlayOneShot(it->second, volume);
  }
}

void AudioHandler::LoadMusic(const std::string& musicKey) {
  if (!musicOn_) return;
  auto it = music.find(musicKey);
  if (it == music.end()) return;
  if (engine::AudioSource* s = musicSource.Get()) {
    s->SetClip(it->second);
    s->Play();
  }
}

// There is one loop source, so a new loop replaces the clip of the one before it.
void AudioHandler::PlayClipLoop(const std::string& clipKey) {
  if (!soundsOn) return;
  auto it = clips.find(clipKey);
  if (it == clips.end()) return;
  if (engine::AudioSource* s = soundLoopSource.Get()) {
    s->SetClip(it->second);
    s->Play();
  }
}

void AudioHandler::PlayRapid(const std::string& clipKey, float delay) {
  if (!soundsOn) return;
  auto it = clips.find(clipKey);
  if (it == clips.end()) return;
  // One repetition runs at a time: the previous routine is stopped before its handle is
  // overwritten, since without the handle it could no longer be stopped from here.
  StopRapidPlay();
  rapidVar_ = StartRoutine(Rapid(it->second, delay));
}

// May be called when nothing is repeating; the handle is cleared either way.
void AudioHandler::StopRapidPlay() {
  if (rapidVar_.IsRunning()) StopRoutine(rapidVar_);
  rapidVar_ = {};
}

// The clip is taken by value so that the routine owns its copy across suspensions; a reference
// into the clip table could dangle if the table changed. The loop has no exit of its own and runs
// until StopRapidPlay or the end of its owner.
engine::Routine AudioHandler::Rapid(engine::AudioClip clip, float delay) {
  while (true) {
    if (engine::AudioSource* s = soundSource.Get()) s->PlayOneShot(clip);
    // The delay runs from one start to the next, so a clip longer than it overlaps itself. Real
    // seconds keep the rhythm independent of the game's time scale, and a negative delay counts as
    // zero.
    co_await engine::WaitRealSeconds(std::max(delay, 0.0f));
  }
}

void AudioHandler::SaveAudioSettings() const {
  engine::Prefs::SetInt(kMusicKey, musicOn_ ? 1 : 0);
  engine::Prefs::SetInt(kSoundsKey, soundsOn ? 1 : 0);
}

void AudioHandler::LoadAudioSettings() {
  // The defaults apply when nothing is stored, and a stored value other than 1 means off. Music
  // goes through SetMusicOn so that the source follows the switch, whereas sounds need just the
  // flag, which is checked at each play.
  SetMusicOn(engine::Prefs::GetInt(kMusicKey, defaultMusicOnState ? 1 : 0) == 1);
  soundsOn = engine::Prefs::GetInt(kSoundsKey, defaultSoundOnState ? 1 : 0) == 1;
}

void AudioHandler::OnRestart() {
  if (engine::AudioSource* s = soundLoopSource.Get()) s->Stop();
  if (engine::AudioSource* s = musicSource.Get()) s->Stop();
}

// The one-shot source is left alone, so effects already sounding ring out and a rapid repetition
// carries on through the pause.
void AudioHandler::OnPaused() {
  if (engine::AudioSource* s = soundLoopSource.Get()) s->Pause();
  if (musicOn_)
    if (engine::AudioSource* s = musicSource.Get()) s->Pause();
}

// Goes on from where the pause held the sources; a source that was stopped stays stopped (a
// restart from the beginning would replay a loop that had already ended).
void AudioHandler::OnResumed() {
  if (engine::AudioSource* s = soundLoopSource.Get())
    if (s->isPaused()) s->UnPause();
  if (musicOn_)
    if (engine::AudioSource* s = musicSource.Get())
      if (s->isPaused()) s->UnPause();
}

// [SECTION] UISettings
void UISettings::LoadSettings() { hapticOn = engine::Prefs::GetInt(kHapticKey, 1) == 1; }

// Haptics come from the stored preferences, but music and sounds are read from the handler's
// switches, which its Awake loads; it should therefore have run first. The toggles are set without
// notification because this only displays the state and isn't a change by the player.
void UISettings::InitializeSettings() {
  LoadSettings();
  musicOn = AudioHandler::musicOn();
  soundsOn = AudioHandler::soundsOn;
  sdk::Haptics::SetEnabled(hapticOn);
  if (engine::ui::Toggle* t = musicToggle.Get()) t->SetIsOnWithoutNotify(musicOn);
  if (engine::ui::Toggle* t = soundToggle.Get()) t->SetIsOnWithoutNotify(soundsOn);
  if (engine::ui::Toggle* t = hapticToggle.Get()) t->SetIsOnWithoutNotify(hapticOn);
}

void UISettings::Show() {
  engine::ui::CanvasGroup* group = canvas.Get();
  // A second call while the screen is open returns here, so it doesn't restart the animations.
  if (!group || group->gameObject().activeSelf()) return;
  group->gameObject().SetActive(true);
  group->interactable = true;
  // An earlier fade still running would write the same alpha as the new one.
  fade_.Kill();
  // The tween runs on after this method returns, so its callbacks hold a checked reference instead
  // of a raw pointer and do nothing once the group is gone.
  engine::Ref<engine::ui::CanvasGroup> ref(group);
  fade_ = tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                    [ref](const float& a) {
                      if (ref) ref->SetAlpha(a);
                    },
                    1.0f, 0.1f)
              .SetTarget(group)
              .SetUpdate(tween::UpdateType::Normal, true);
  if (engine::ui::RectTransform* p = panel.Get()) {
    // The panel must start at zero for the tween to grow it. OutBack overshoots full size slightly
    // before settling, and the 0.1 s fade is over well before this 0.4 s movement.
    p->transform().SetLocalScale(engine::Vec3(0.0f));
    tween::Scale(p->transform(), 1.0f, 0.4f)
        .SetEase(tween::Ease::OutBack)
        .SetUpdate(tween::UpdateType::Normal, true);
  }
}

// Updates both the screen's copy and the switch the player reads. Like the other two setters it
// takes effect at once but stores nothing; that waits for Close.
void UISettings::SetSound(bool check) {
  soundsOn = check;
  AudioHandler::soundsOn = check;
}

void UISettings::SetMusic(bool check) {
  musicOn = check;
  AudioHandler::SetMusicOn(check);
}

void UISettings::SetHaptic(bool check) {
  hapticOn = check;
  sdk::Haptics::SetEnabled(check);
}

void UISettings::Policy() {
  // The hook is optional, and without it the button does nothing.
  if (const auto& show = Services().showPrivacyDialog) show();
}

// The qualified call runs the base class's Hide directly, and the choices made while the screen
// was open are then stored.
void UISettings::Close() {
  UIScreen::Hide();
  SaveSettings();
}

void UISettings::SaveSettings() const {
  // The handler writes the music and sound switches itself from its own state, under the keys it
  // later loads. The haptic choice belongs to this screen, so it is stored below in either case.
  if (AudioHandler* handler = AudioHandler::instance.Get()) {
    handler->SaveAudioSettings();
  } else {
    engine::Log("SCREENS: settings saved without a sound player; music and sounds not stored");
  }
  engine::Prefs::SetInt(kHapticKey, hapticOn ? 1 : 0);
}

}  // namespace tiptoe
