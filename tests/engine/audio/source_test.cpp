// AudioSource in a runtime on the null device: timing, controls and the component lifecycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "engine/audio/audio.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "audio_test_support.h"
#include "engine/test_support.h"

namespace {

using audiotest::Dc;
constexpr double kFrame = 1.0 / 60.0;

// A runtime with the null device open, so playback moves on with AdvanceFrames and MixOne instead
// of a sound card's clock, and positions can be checked against exact times.
class AudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(engine::Audio::Open({.device = engine::AudioDeviceKind::Null})); }

  // AddComponent enables the source at once with playOnAwake on, but it has no clip yet and stays
  // silent. Turning playOnAwake off before the clip is set keeps a later enable from starting it,
  // so tests decide when it plays.
  engine::AudioSource& NewSource(engine::AudioClip clip = {}, const char* name = "Speaker") {
    engine::GameObject& go = engine::GameObject::Create(name);
    auto& source = go.AddComponent<engine::AudioSource>();
    source.SetPlayOnAwake(false);
    source.SetClip(std::move(clip));
    return source;
  }
  // One output frame straight from the mixer (it also advances the voices by one frame).
  float MixOne() {
    float out[2];
    engine::Audio::Mixer().Mix(out, 1);
    return out[0];
  }

  // Constructed before SetUp opens the device, and its destruction closes the device again, so the
  // fixture needs no TearDown.
  engine::Runtime runtime_;
};

TEST_F(AudioSourceTest, AGeneratedClipPlaysForItsLengthOnTheNullDevice) {
  auto& source = NewSource(Dc(0.1f, 0.5));
  source.Play();
  EXPECT_TRUE(source.isPlaying());
  runtime_.AdvanceFrames(27, kFrame);  // 0.45 s
  EXPECT_TRUE(source.isPlaying());
  EXPECT_NEAR(source.time(), 0.45, 1e-6);
  runtime_.AdvanceFrames(3, kFrame);  // exactly 0.5 s
  EXPECT_FALSE(source.isPlaying());
  // A voice that has ended reports 0, not the clip's length.
  EXPECT_EQ(source.time(), 0.0);
  EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 0u);
}

TEST_F(AudioSourceTest, TheNullDeviceFollowsRealTimeNotTheTimeScale) {
  auto& source = NewSource(Dc(0.1f, 0.5));
  engine::Time::SetTimeScale(0);
  source.Play();
  // Six steps of 0.05 s are 0.3 s of real time; on scaled time the position would still be 0.
  runtime_.AdvanceFrames(6, 0.05);
  EXPECT_NEAR(source.time(), 0.3, 1e-6);
}

TEST_F(AudioSourceTest, LoopKeepsPlayingPastTheClipEnd) {
  auto& source = NewSource(Dc(0.1f, 0.5));
  source.SetLoop(true);
  source.Play();
  runtime_.AdvanceFrames(69, kFrame);  // 1.15 s
  EXPECT_TRUE(source.isPlaying());
  EXPECT_NEAR(source.time(), 0.15, 1e-6);
  source.SetLoop(false);  // ends at the next clip end instead
  // 1.15 s less two passes of 0.5 s left the position at 0.15 s, so 0.35 s or 21 steps remain: the
  // clip still sounds after 20 and ends on the next.
  runtime_.AdvanceFrames(20, kFrame);
  EXPECT_TRUE(source.isPlaying());
  runtime_.AdvanceFrames(1, kFrame);
  EXPECT_FALSE(source.isPlaying());
}

TEST_F(AudioSourceTest, PitchTwoHalvesTheDuration) {
  auto& source = NewSource(Dc(0.1f, 0.5));
  source.SetPitch(2);
  source.Play();
  runtime_.AdvanceFrames(14, kFrame);
  EXPECT_TRUE(source.isPlaying());
  // time() is the position in the clip, not the time elapsed: 14 steps are 0.233 s on the clock
  // and 0.467 s into the clip at pitch 2.
  EXPECT_NEAR(source.time(), 14 * kFrame * 2, 1e-6);
  runtime_.AdvanceFrames(1, kFrame);  // 0.25 s
  EXPECT_FALSE(source.isPlaying());
}

TEST_F(AudioSourceTest, PauseAndUnPauseKeepThePosition) {
  auto& source = NewSource(Dc(0.1f, 1.0));
  source.Play();
  runtime_.AdvanceFrames(12, kFrame);  // 0.2 s
  source.Pause();
  EXPECT_FALSE(source.isPlaying());
  EXPECT_TRUE(source.isPaused());
  // Two seconds, twice the clip's length: a voice that ran on while paused would have ended.
  runtime_.AdvanceFrames(120, kFrame);
  EXPECT_NEAR(source.time(), 0.2, 1e-6);
  EXPECT_EQ(MixOne(), 0.0f);
  source.UnPause();
  EXPECT_TRUE(source.isPlaying());
  runtime_.AdvanceFrames(12, kFrame);
  EXPECT_NEAR(source.time(), 0.4, 1e-4);
}

TEST_F(AudioSourceTest, PlayRestartsStopRewindsAndATimeSetWhileStoppedIsWhereTheNextPlayStarts) {
  auto& source = NewSource(Dc(0.1f, 1.0));
  source.Play();
  runtime_.AdvanceFrames(30, kFrame);
  // Play on a source that is already sounding starts over at 0 instead of going on from 0.5 s.
  source.Play();
  EXPECT_EQ(source.time(), 0.0);
  runtime_.AdvanceFrames(6, kFrame);
  source.SetTime(0.75);
  EXPECT_NEAR(source.time(), 0.75, 1e-9);
  source.Stop();
  EXPECT_FALSE(source.isPlaying());
  EXPECT_EQ(source.time(), 0.0);
  source.SetTime(5.0);  // past the end: clamped to the clip
  EXPECT_EQ(source.time(), 1.0);
  // Replaces the clamped 1.0, so Play starts with 0.1 s left. That is 6 steps; the 7th below
  // leaves room for rounding.
  source.SetTime(0.9);
  source.Play();
  EXPECT_NEAR(source.time(), 0.9, 1e-9);
  runtime_.AdvanceFrames(7, kFrame);
  EXPECT_FALSE(source.isPlaying());
}

TEST_F(AudioSourceTest, PlayOneShotOverlapsTheClipAndOtherOneShots) {
  auto& source = NewSource(Dc(0.5f, 1.0));
  source.SetVolume(0.5f);
  source.Play();                             // 0.25
  source.PlayOneShot(Dc(0.25f, 0.1), 1.0f);  // 0.125
  source.PlayOneShot(Dc(0.25f, 0.3), 0.5f);  // 0.0625
  // The source's volume applies on top of each one-shot's own scale: the last gives 0.25 * 0.5 *
  // 0.5 = 0.0625. The sum stays below 1, so clipping cannot hide a wrong gain.
  EXPECT_FLOAT_EQ(MixOne(), 0.4375f);
  EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 3u);
  source.Stop();  // the clip and the one-shots
  EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 0u);

  source.PlayOneShot(Dc(0.25f, 0.1));
  EXPECT_TRUE(source.isPlaying());  // one-shots alone count as playing
  runtime_.AdvanceFrames(7, kFrame);
  EXPECT_FALSE(source.isPlaying());
}

TEST_F(AudioSourceTest, VolumeAndMuteReachSoundsAlreadyPlaying) {
  auto& source = NewSource(Dc(0.5f, 1.0));
  source.Play();
  source.PlayOneShot(Dc(0.5f, 1.0), 0.5f);
  // 0.5 from the clip plus 0.5 * 0.5 from the one-shot. Halving the source's volume must then
  // halve both, so the one-shot's own scale has to survive the change.
  EXPECT_FLOAT_EQ(MixOne(), 0.75f);
  source.SetVolume(0.5f);
  EXPECT_FLOAT_EQ(MixOne(), 0.375f);
  source.SetMute(true);
  EXPECT_EQ(MixOne(), 0.0f);
  EXPECT_TRUE(source.isPlaying());  // muted sounds keep playing
  source.SetMute(false);
  engine::Audio::SetListenerVolume(0.5f);
  // The listener volume multiplies the source's: 0.75 * 0.5 * 0.5.
  EXPECT_FLOAT_EQ(MixOne(), 0.1875f);
}

TEST_F(AudioSourceTest, PausedSourcesHoldNewOneShotsUntilUnPause) {
  auto& source = NewSource(Dc(0.5f, 1.0));
  source.Play();
  source.Pause();
  source.PlayOneShot(Dc(0.5f, 1.0));
  EXPECT_EQ(MixOne(), 0.0f);
  source.UnPause();
  // Two voices at 0.5 each; had UnPause released just one, this would be 0.5.
  EXPECT_FLOAT_EQ(MixOne(), 1.0f);
}

// Every way a source stops sounding in the object model stops its voices.
TEST_F(AudioSourceTest, DisablingDeactivatingOrDestroyingStopsEverything) {
  struct Case {
    const char* what;
    void (*act)(engine::AudioSource&);
  } cases[] = {
      {"disable the component", [](engine::AudioSource& s) { s.SetEnabled(false); }},
      {"deactivate the object", [](engine::AudioSource& s) { s.gameObject().SetActive(false); }},
      {"deactivate the parent",
       [](engine::AudioSource& s) { s.transform().parent()->gameObject().SetActive(false); }},
      {"destroy the object", [](engine::AudioSource& s) { engine::Destroy(&s.gameObject()); }},
      {"destroy the component", [](engine::AudioSource& s) { engine::Destroy(&s); }},
      {"destroy the object now",
       [](engine::AudioSource& s) { engine::DestroyImmediate(&s.gameObject()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new parent for each row, because one case deactivates it and a source placed under it
    // afterwards could not play.
    engine::GameObject& parent = engine::GameObject::Create("Parent");
    auto& source = NewSource(Dc(0.5f, 1.0));
    source.transform().SetParent(&parent.transform());
    // The loop and the one-shot's full second ensure that no voice ends by itself within the
    // single frame that follows.
    source.SetLoop(true);
    source.Play();
    source.PlayOneShot(Dc(0.5f, 1.0));
    // After act the plain reference may point to a destroyed component. The Ref tests false in
    // that case, so isPlaying is asked only of a source that still exists.
    engine::Ref<engine::AudioSource> ref(&source);
    c.act(source);
    // The check comes a frame later, so a case need not take full effect inside its own call.
    runtime_.AdvanceFrames(1, kFrame);
    EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 0u);
    if (ref) {
      EXPECT_FALSE(ref->isPlaying());
    }
    // Takes along a child that the case left alive, so the next row starts without leftovers.
    engine::DestroyImmediate(&parent);
    runtime_.AdvanceFrames(1, kFrame);
  }
}

TEST_F(AudioSourceTest, PlayOnADisabledSourceIsIgnoredWithALogLine) {
  auto& source = NewSource(Dc(0.5f, 1.0));
  source.SetEnabled(false);
  testsupport::LogCapture log;
  source.Play();
  source.PlayOneShot(Dc(0.5f, 1.0));
  EXPECT_FALSE(source.isPlaying());
  EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 0u);
  // One line for Play and one for PlayOneShot.
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_TRUE(log.Contains("AUDIO: Play on the disabled source of 'Speaker'"));
}

TEST_F(AudioSourceTest, PlayOnAwakePlaysEachTimeTheSourceIsEnabled) {
  engine::GameObject& go = engine::GameObject::Create("Music");
  auto& source = go.AddComponent<engine::AudioSource>();  // playOnAwake is on by default
  source.SetClip(Dc(0.5f, 1.0));
  EXPECT_FALSE(source.isPlaying());  // it was enabled before it had a clip
  go.SetActive(false);
  go.SetActive(true);
  EXPECT_TRUE(source.isPlaying());
  // Moves the position to 0.1 s, so that the 0 below shows a restart and not a resume.
  runtime_.AdvanceFrames(6, kFrame);
  source.SetEnabled(false);
  source.SetEnabled(true);
  EXPECT_TRUE(source.isPlaying());
  EXPECT_EQ(source.time(), 0.0);  // from the start again
}

TEST_F(AudioSourceTest, ACopyTakesTheSettingsButNotThePlayback) {
  auto& source = NewSource(Dc(0.5f, 1.0));
  source.SetVolume(0.3f);
  source.SetLoop(true);
  source.Play();
  // NewSource turned playOnAwake off and the copy inherits that, so it stays silent although it
  // has a clip and is enabled.
  engine::GameObject* copy = engine::Instantiate(source.gameObject());
  ASSERT_NE(copy, nullptr);
  auto* other = copy->GetComponent<engine::AudioSource>();
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->isPlaying());
  EXPECT_EQ(other->clip(), source.clip());
  EXPECT_FLOAT_EQ(other->volume(), 0.3f);
  EXPECT_TRUE(other->loop());
  other->Stop();  // must not touch the original's voice
  EXPECT_TRUE(source.isPlaying());
}

TEST_F(AudioSourceTest, SettersClampToTheirRanges) {
  auto& source = NewSource();
  source.SetVolume(3);
  EXPECT_EQ(source.volume(), 1.0f);
  source.SetVolume(-1);
  EXPECT_EQ(source.volume(), 0.0f);
  // Pitch is capped at 8. NaN has no nearest limit to clamp to, so it falls back to the normal
  // pitch of 1.
  source.SetPitch(100);
  EXPECT_EQ(source.pitch(), 8.0f);
  source.SetPitch(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(source.pitch(), 1.0f);
  source.Play();  // no clip: nothing, quietly
  EXPECT_FALSE(source.isPlaying());
}

// A plain TEST, because the fixture would already have opened a device. Play opens the null one on
// demand; the end of the runtime closes it and puts the static listener volume back to 1, so
// neither leaks into the next test.
TEST(AudioRuntime, PlayingWithNothingOpenOpensTheNullDeviceAndTeardownClosesIt) {
  {
    engine::Runtime runtime;
    EXPECT_FALSE(engine::Audio::IsOpen());
    engine::GameObject& go = engine::GameObject::Create("Speaker");
    auto& source = go.AddComponent<engine::AudioSource>();
    source.SetClip(Dc(0.5f, 0.2));
    source.SetLoop(true);
    source.Play();
    EXPECT_TRUE(engine::Audio::IsNullDevice());
    EXPECT_EQ(engine::Audio::DeviceName(), "null");
    engine::Audio::SetListenerVolume(0.25f);
    runtime.AdvanceFrames(3, kFrame);
  }
  EXPECT_FALSE(engine::Audio::IsOpen());
  EXPECT_EQ(engine::Audio::ListenerVolume(), 1.0f);
}

TEST(AudioRuntime, ListenerVolumeSetBeforeOpeningApplies) {
  engine::Runtime runtime;
  // There is no open device to take the volume yet, so it is kept and handed to the mixer that
  // Open sets up.
  engine::Audio::SetListenerVolume(0.5f);
  engine::Audio::Open({.device = engine::AudioDeviceKind::Null});
  EXPECT_EQ(engine::Audio::Mixer().masterVolume(), 0.5f);
}

// [SECTION] Templates
TEST(AudioRuntime, ATemplateConfiguresASourceThatPlaysItsClipOnAwake) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "tiptoe_audio_source_template";
  fs::remove_all(dir);
  fs::create_directories(dir / "Resources" / "Audio");
  fs::create_directories(dir / "Resources" / "Things");
  {
    // 4000 samples at 8000 Hz last 0.5 s, and 8192 / 32768 is a level of 0.25.
    const auto wav = audiotest::Wav({.rate = 8000}, audiotest::Pcm16(std::vector<int16_t>(4000, 8192)));
    // The temporary stream is destroyed at the end of the statement, so the file is closed and
    // complete before anything loads it.
    std::ofstream(dir / "Resources" / "Audio" / "Hum.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    std::ofstream(dir / "Resources" / "Things" / "Speaker.json")
        << R"({"components": [{"type": "AudioSource", "fields": {
               "clip": "Audio/Hum", "volume": 0.5, "pitch": 2, "loop": true, "mute": false,
               "playOnAwake": true}}]})";
  }
  // The JSON names its component by the string "AudioSource", so the type is registered before the
  // template is loaded.
  engine::RegisterAudioComponents();
  engine::Resources::SetContentDir(dir);
  {
    engine::Runtime runtime;
    engine::GameObject* speakerTemplate = engine::Resources::Load("Things/Speaker");
    ASSERT_NE(speakerTemplate, nullptr);
    engine::GameObject* speaker = engine::Instantiate(*speakerTemplate);
    ASSERT_NE(speaker, nullptr);
    auto* source = speaker->GetComponent<engine::AudioSource>();
    ASSERT_NE(source, nullptr);
    // Nothing called Play: the clip and playOnAwake were in place when the copy was enabled,
    // unlike after AddComponent, where the clip arrives too late.
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(source->clip().name(), "Audio/Hum");
    EXPECT_DOUBLE_EQ(source->clip().length(), 0.5);
    float out[2];
    engine::Audio::Mixer().Mix(out, 1);
    // The level of 0.25 times the volume of 0.5. The samples are constant, so pitch and resampling
    // do not change it.
    EXPECT_FLOAT_EQ(out[0], 0.125f);
    // One second at pitch 2 covers 2 s of clip, four passes of 0.5 s.
    runtime.AdvanceFrames(60, kFrame);  // looping at pitch 2: still going
    EXPECT_TRUE(source->isPlaying());
  }
  // Runs after the runtime's scope has closed, and clears the static content dir before its folder
  // is deleted.
  engine::Resources::SetContentDir({});
  fs::remove_all(dir);
}

}  // namespace
