/*
 * Measures how long the mixer takes to produce one second of sound with many voices playing at
 * once. Sine clips are synthesised in memory, so no file is read, and are started as looping
 * voices before timing begins. The mixer lives across iterations, so each one carries on from
 * where the last left the voices.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/audio/audio.h"

namespace {

// Writes the same sine to each channel, interleaved: 2 s of stereo at 44100 Hz is 88200 frames and
// 176400 floats.
engine::AudioClip Tone(int channels, int rate, double seconds, double hz) {
  const int frames = static_cast<int>(rate * seconds);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(f * channels + c)] =
          0.2f * static_cast<float>(std::sin(6.283185307 * hz * f / rate));
  return engine::AudioClip::FromSamples(std::move(samples), channels, rate, "tone");
}

// One second of 48 kHz stereo output, in 1024-frame device buffers, from 16 looping voices:
// mono and stereo clips at 44.1 and 48 kHz with different pitches, so every voice resamples.
void BM_Mix16VoicesOneSecond(benchmark::State& state) {
  constexpr int kRate = 48000;
  constexpr int kBuffer = 1024;
  engine::AudioMixer mixer(kRate);
  const engine::AudioClip clips[] = {Tone(1, 44100, 0.7, 220), Tone(2, 48000, 1.3, 330),
                                     Tone(1, 22050, 0.4, 440), Tone(2, 44100, 2.0, 110)};
  // Each clip serves four voices, with pitches rising from 0.75 to 1.5. Without looping, the 0.4 s
  // clip would soon fall silent and later iterations would mix fewer voices.
  for (int i = 0; i < 16; ++i) {
    mixer.Play(clips[i % 4],
               {.volume = 0.5f, .pitch = 0.75f + 0.05f * static_cast<float>(i), .loop = true});
  }
  std::vector<float> out(2 * kBuffer);
  for (auto _ : state) {
    // 48000 is no multiple of 1024: 46 full buffers make 47104 frames and the last call mixes the
    // remaining 896.
    for (int done = 0; done < kRate; done += kBuffer) {
      mixer.Mix(out.data(), std::min(kBuffer, kRate - done));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_Mix16VoicesOneSecond)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
