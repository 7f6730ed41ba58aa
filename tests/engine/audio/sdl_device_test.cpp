// The SDL device under SDL's dummy driver (no sound card here), and the fallback when SDL fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/audio/audio.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "audio_test_support.h"
#include "engine/test_support.h"

namespace {

class SdlAudioDevice : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(SdlAudioDevice, TheDummyDriverOpensAndItsCallbackConsumesSamples) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  engine::Runtime runtime;
  testsupport::LogCapture log;
  ASSERT_TRUE(engine::Audio::Open());
  EXPECT_FALSE(engine::Audio::IsNullDevice());
  EXPECT_EQ(engine::Audio::DeviceName(), "sdl:dummy");
  EXPECT_TRUE(log.lines.empty());

  engine::GameObject& go = engine::GameObject::Create("Speaker");
  auto& source = go.AddComponent<engine::AudioSource>();
  source.SetClip(audiotest::Dc(0.25f, 0.5));
  source.SetLoop(true);
  source.Play();
  engine::AudioMixer& mixer = engine::Audio::Mixer();
  // The callback runs on SDL's thread at the device's pace; wait for a tenth of a second of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mixer.framesMixed() < mixer.sampleRate() / 10 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(mixer.framesMixed(), mixer.sampleRate() / 10);
  EXPECT_GT(source.time(), 0.0);
  EXPECT_TRUE(source.isPlaying());
  runtime.AdvanceFrames(3, 1.0 / 60.0);  // frames run beside the callback thread
  engine::Audio::Close();
  EXPECT_FALSE(engine::Audio::IsOpen());
  EXPECT_FALSE(source.isPlaying());  // the voices went with the device
}

TEST_F(SdlAudioDevice, AnUnusableDriverFallsBackToTheNullDeviceWithOneLogLine) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  engine::Runtime runtime;
  testsupport::LogCapture log;
  EXPECT_FALSE(engine::Audio::Open());
  EXPECT_TRUE(engine::Audio::IsNullDevice());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("AUDIO: ", 0), 0u) << log.lines[0];

  engine::GameObject& go = engine::GameObject::Create("Speaker");
  auto& source = go.AddComponent<engine::AudioSource>();
  source.SetClip(audiotest::Dc(0.25f, 0.5));
  source.Play();
  runtime.AdvanceFrames(29, 1.0 / 60.0);
  EXPECT_TRUE(source.isPlaying());
  runtime.AdvanceFrames(1, 1.0 / 60.0);
  EXPECT_FALSE(source.isPlaying());
}

}  // namespace
