// AudioMixer driven directly: known input in, mixed samples out.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "audio_test_support.h"

namespace {

using audiotest::Dc;
using audiotest::DcStereo;
constexpr int kRate = 48000;

std::vector<float> MixFrames(engine::AudioMixer& mixer, int frames) {
  std::vector<float> out(2 * static_cast<size_t>(frames), 123.0f);  // Mix must overwrite
  mixer.Mix(out.data(), frames);
  return out;
}

TEST(AudioMixer, MixingTwoSourcesSumsThemPerChannel) {
  engine::AudioMixer mixer(kRate);
  mixer.Play(Dc(0.25f, 1.0));               // mono reaches both channels
  mixer.Play(DcStereo(0.5f, -0.125f, 1.0));
  const auto out = MixFrames(mixer, 64);
  for (int f = 0; f < 64; ++f) {
    EXPECT_FLOAT_EQ(out[2 * f], 0.75f);
    EXPECT_FLOAT_EQ(out[2 * f + 1], 0.125f);
  }
}

TEST(AudioMixer, NothingPlayingMixesSilence) {
  engine::AudioMixer mixer(kRate);
  for (float s : MixFrames(mixer, 32)) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(mixer.framesMixed(), 32);
}

TEST(AudioMixer, VolumeMuteAndListenerVolumeScaleTheMix) {
  struct Case {
    const char* what;
    float volume;
    bool mute;
    float master;
    float expected;
  } cases[] = {
      {"as recorded", 1, false, 1, 0.5f},
      {"half volume", 0.5f, false, 1, 0.25f},
      {"muted", 1, true, 1, 0.0f},
      {"half listener volume", 1, false, 0.5f, 0.25f},
      {"both halves multiply", 0.5f, false, 0.5f, 0.125f},
      {"volume above one amplifies", 1.5f, false, 1, 0.75f},
      {"negative volume is silence", -1, false, 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::AudioMixer mixer(kRate);
    mixer.SetMasterVolume(c.master);
    mixer.Play(Dc(0.5f, 1.0), {.volume = c.volume, .mute = c.mute});
    const auto out = MixFrames(mixer, 8);
    EXPECT_FLOAT_EQ(out[0], c.expected);
    EXPECT_FLOAT_EQ(out[15], c.expected);
  }
}

TEST(AudioMixer, TheSumIsClippedToFullScale) {
  engine::AudioMixer mixer(kRate);
  mixer.Play(Dc(0.8f, 1.0));
  mixer.Play(Dc(0.8f, 1.0));
  mixer.Play(DcStereo(-1.0f, -1.0f, 1.0));
  mixer.Play(DcStereo(-1.0f, -1.0f, 1.0));
  mixer.Play(DcStereo(-1.0f, -1.0f, 1.0));
  const auto out = MixFrames(mixer, 4);
  EXPECT_FLOAT_EQ(out[0], -1.0f);
  mixer.Play(Dc(1.0f, 1.0), {.volume = 4});
  EXPECT_FLOAT_EQ(MixFrames(mixer, 4)[0], 1.0f);
}

// Mixes in small buffers and returns the frame count after which the voice stopped.
int FramesUntilEnd(engine::AudioMixer& mixer, engine::VoiceId id, int step, int limit) {
  std::vector<float> out(2 * static_cast<size_t>(step));
  int mixed = 0;
  while (mixer.IsActive(id) && mixed < limit) {
    mixer.Mix(out.data(), step);
    mixed += step;
  }
  return mixed;
}

TEST(AudioMixer, PitchAndClipRateSetHowLongAClipLasts) {
  struct Case {
    const char* what;
    int clipRate;
    float pitch;
    int expectedFrames;  // at 48 kHz, for 4800 clip frames
  } cases[] = {
      {"same rate", kRate, 1, 4800},
      {"pitch 2 halves the duration", kRate, 2, 2400},
      {"pitch 0.5 doubles it", kRate, 0.5f, 9600},
      {"a 24 kHz clip lasts its length in seconds", 24000, 1, 9600},
      {"a 96 kHz clip too", 96000, 1, 2400},
      {"rate and pitch combine", 24000, 2, 4800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::AudioMixer mixer(kRate);
    const auto clip = engine::AudioClip::FromSamples(std::vector<float>(4800, 0.1f), 1, c.clipRate);
    const engine::VoiceId id = mixer.Play(clip, {.pitch = c.pitch});
    EXPECT_EQ(FramesUntilEnd(mixer, id, 16, 100000), c.expectedFrames);
    EXPECT_EQ(mixer.Time(id), 0.0);
  }
}

TEST(AudioMixer, ResamplingInterpolatesBetweenClipSamples) {
  engine::AudioMixer mixer(kRate);
  // A 24 kHz ramp: every other output sample falls halfway between two clip samples.
  mixer.Play(engine::AudioClip::FromSamples({0.0f, 0.5f, 1.0f, 0.5f}, 1, 24000));
  const auto out = MixFrames(mixer, 8);
  const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.5f};
  for (int f = 0; f < 8; ++f) EXPECT_FLOAT_EQ(out[2 * f], expected[f]) << "frame " << f;
}

TEST(AudioMixer, ALoopingVoiceWrapsAndNeverEnds) {
  engine::AudioMixer mixer(kRate);
  const auto clip = Dc(0.3f, 100.0 / kRate);
  const engine::VoiceId id = mixer.Play(clip, {.loop = true});
  const auto out = MixFrames(mixer, 250);
  EXPECT_TRUE(mixer.IsPlaying(id));
  EXPECT_DOUBLE_EQ(mixer.Time(id), 50.0 / kRate);
  EXPECT_FLOAT_EQ(out[2 * 249], 0.3f);  // no gap at the seams

  engine::VoiceSettings once;  // turning the loop off lets it end at the next clip end
  mixer.Set(id, once);
  MixFrames(mixer, 50);
  EXPECT_FALSE(mixer.IsActive(id));
}

TEST(AudioMixer, PausedVoicesHoldTheirPositionAndAreSilent) {
  engine::AudioMixer mixer(kRate);
  const engine::VoiceId id = mixer.Play(Dc(0.5f, 1.0));
  MixFrames(mixer, 480);
  mixer.Set(id, {.paused = true});
  const auto out = MixFrames(mixer, 4800);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(mixer.IsActive(id));
  EXPECT_FALSE(mixer.IsPlaying(id));
  EXPECT_DOUBLE_EQ(mixer.Time(id), 0.01);
  mixer.Set(id, {});
  MixFrames(mixer, 480);
  EXPECT_DOUBLE_EQ(mixer.Time(id), 0.02);
}

TEST(AudioMixer, MutedVoicesKeepTime) {
  engine::AudioMixer mixer(kRate);
  const engine::VoiceId id = mixer.Play(Dc(0.5f, 0.01), {.mute = true});
  MixFrames(mixer, 240);
  EXPECT_DOUBLE_EQ(mixer.Time(id), 0.005);
  MixFrames(mixer, 240);
  EXPECT_FALSE(mixer.IsActive(id));
}

// A device that throws the samples away advances voices as one that plays them.
TEST(AudioMixer, DiscardingAdvancesVoicesAndEndsThemAsMixingDoes) {
  struct Case {
    const char* what;
    engine::VoiceSettings settings;
  } cases[] = {
      {"one-shot", {}},
      {"pitched", {.pitch = 1.5f}},
      {"looping", {.loop = true}},
      {"paused", {.paused = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::AudioMixer played(kRate), discarded(kRate);
    const auto clip = Dc(0.5f, 0.01);  // 480 frames
    const engine::VoiceId a = played.Play(clip, c.settings), b = discarded.Play(clip, c.settings);
    for (int chunk : {100, 200, 100, 400}) {
      MixFrames(played, chunk);
      discarded.Discard(chunk);
      EXPECT_NEAR(discarded.Time(b), played.Time(a), 1e-9);
      EXPECT_EQ(discarded.IsActive(b), played.IsActive(a));
    }
    EXPECT_EQ(discarded.framesMixed(), played.framesMixed());
  }
}

TEST(AudioMixer, SeekStopAndCollect) {
  engine::AudioMixer mixer(kRate);
  const engine::VoiceId a = mixer.Play(Dc(0.5f, 1.0), {}, 0.25);
  EXPECT_DOUBLE_EQ(mixer.Time(a), 0.25);
  mixer.Seek(a, 99);  // clamped to the end: the next mix ends it
  MixFrames(mixer, 1);
  EXPECT_FALSE(mixer.IsActive(a));
  EXPECT_EQ(mixer.ActiveVoices(), 0u);
  const engine::VoiceId b = mixer.Play(Dc(0.5f, 1.0));
  mixer.Stop(b);
  mixer.Stop(b);           // twice is fine
  mixer.Stop(0);           // so is nothing
  mixer.Stop(123456789);   // and an id this mixer never gave
  mixer.Collect();
  EXPECT_EQ(mixer.ActiveVoices(), 0u);
  EXPECT_EQ(mixer.Play(engine::AudioClip(), {}), 0u);
  EXPECT_EQ(MixFrames(mixer, 4)[0], 0.0f);
}

TEST(AudioMixer, NonFiniteSettingsFallBackToSafeValues) {
  engine::AudioMixer mixer(kRate);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const engine::VoiceId id = mixer.Play(Dc(0.5f, 1.0), {.volume = nan, .pitch = nan}, nan);
  const auto out = MixFrames(mixer, 480);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_DOUBLE_EQ(mixer.Time(id), 0.01);
}

// The device thread mixes while the main thread starts and stops voices and drops its clips:
// under the sanitizers this catches a mix reading samples the main thread released.
TEST(AudioMixer, ControlCallsRaceSafelyWithADeviceThread) {
  engine::AudioMixer mixer(kRate);
  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<float> out(2 * 256);
    while (!done) mixer.Mix(out.data(), 256);
  });
  // The calls below take a few milliseconds: started before the device's first mix, they could
  // all be over before it, and nothing would race.
  while (mixer.framesMixed() == 0) std::this_thread::yield();
  std::vector<engine::VoiceId> live;
  for (int i = 0; i < 2000; ++i) {
    live.push_back(mixer.Play(Dc(0.01f, 0.002 + 0.001 * (i % 7)), {.loop = i % 3 == 0}));
    if (live.size() > 8) {
      mixer.Stop(live.front());
      live.erase(live.begin());
    }
    if (i % 50 == 0) mixer.Collect();
    (void)mixer.Time(live.back());
  }
  done = true;
  device.join();
  for (auto id : live) mixer.Stop(id);
  mixer.Collect();
  EXPECT_EQ(mixer.ActiveVoices(), 0u);
  EXPECT_GT(mixer.framesMixed(), 0);
}

}  // namespace
