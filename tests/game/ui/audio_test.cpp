// The sound player, its switches and session subscriptions, the clip bank and the settings
// screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/prefs/prefs.h"
#include "ui_test_support.h"

namespace {

using tiptoe::AudioHandler;

// The accessors look the handler up through its static instance at each call, so they need a
// started game and follow the instance across reloads. A reference kept from them is good only as
// long as that handler lives.
class AudioTest : public uitest::ScreensTest {
 protected:
  AudioHandler& Audio() { return *AudioHandler::instance; }
  engine::AudioSource& Music() { return *Audio().musicSource; }
  engine::AudioSource& Loop() { return *Audio().soundLoopSource; }
};

TEST_F(AudioTest, AFirstLaunchHasMusicSoundsAndVibrationOnAndTheMusicLoopPlaying) {
  StartGame();
  EXPECT_TRUE(AudioHandler::musicOn());
  EXPECT_TRUE(AudioHandler::soundsOn);
  auto& settings = Module<tiptoe::UISettings>();
  EXPECT_TRUE(settings.hapticOn);
  EXPECT_TRUE(settings.musicToggle->isOn());
  EXPECT_TRUE(settings.soundToggle->isOn());
  EXPECT_TRUE(settings.hapticToggle->isOn());
  EXPECT_TRUE(sdk::Haptics::IsEnabled());
  EXPECT_TRUE(Music().isPlaying());
  EXPECT_TRUE(Music().loop());
}

TEST_F(AudioTest, OnlyAStoredOneReadsAsOn) {
  struct Case {
    int stored;
    bool on;
  };
  // The switch is on only for an exact 1. The values 2 and -1 would pass a plain non-zero test, so
  // they tell the two readings apart.
  for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{-1, false}}) {
    engine::Prefs::SetInt("music", c.stored);
    engine::Prefs::SetInt("sounds", c.stored);
    engine::Prefs::SetInt("haptic", c.stored);
    // The stored values are written first and the game is started afterwards, because the switches
    // take their state from the preferences during the start. Resetting the statics and services
    // gives each value a fresh start.
    tiptoe::ResetScreensStatics();
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    StartGame();
    EXPECT_EQ(AudioHandler::musicOn(), c.on) << c.stored;
    EXPECT_EQ(AudioHandler::soundsOn, c.on) << c.stored;
    EXPECT_EQ(Module<tiptoe::UISettings>().hapticOn, c.on) << c.stored;
    EXPECT_EQ(sdk::Haptics::IsEnabled(), c.on) << c.stored;
    EXPECT_EQ(Music().isPlaying(), c.on) << c.stored;
    // The handler survives reloads, so each round removes its own before the next one starts a
    // game.
    engine::DestroyImmediate(&Audio().gameObject());
  }
}

TEST_F(AudioTest, MusicOffStopsAtOnceOnRestartsTheSameClipFromTheStartAndLoadWhileOffKeepsTheClip) {
  StartGame();
  // After a second of play the position is beyond 0.5 s, so the final check for less than 0.05 s
  // passes only if playback really began again.
  Seconds(1.0);
  const engine::AudioClip clip = Music().clip();
  ASSERT_GT(Music().time(), 0.5);
  AudioHandler::SetMusicOn(false);
  EXPECT_FALSE(Music().isPlaying());

  // A second track is registered under a new key, borrowing a sound effect's clip, so that
  // LoadMusic has something different it could switch to.
  Audio().music["other"] = Audio().clips.at("moneyGet");
  Audio().LoadMusic("other");  // music is off: the clip stays
  EXPECT_EQ(Music().clip(), clip);
  EXPECT_FALSE(Music().isPlaying());

  AudioHandler::SetMusicOn(true);
  EXPECT_TRUE(Music().isPlaying());
  EXPECT_EQ(Music().clip(), clip);
  EXPECT_LT(Music().time(), 0.05);
}

TEST_F(AudioTest, MusicSwitchedOnInTheSettingsOfALevelThatStartedWithItOffPlaysTheTrackAtOnce) {
  engine::Prefs::SetInt("music", 0);
  StartGame();
  Seconds(0.5);
  ASSERT_FALSE(Music().isPlaying());
  auto& settings = Module<tiptoe::UISettings>();
  settings.Show();
  Seconds(0.5);
  settings.musicToggle->SetIsOn(true);
  EXPECT_TRUE(Music().isPlaying());
  EXPECT_EQ(Music().clip(), Audio().music.at(Audio().startMusic));
  // Sound comes out of the mixer, not only a playing flag.
  std::vector<float> out(2 * 4410);
  engine::Audio::Mixer().Mix(out.data(), 4410);
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.01f);
  // Off and on again is the plain restart of the loaded track.
  settings.musicToggle->SetIsOn(false);
  settings.musicToggle->SetIsOn(true);
  EXPECT_TRUE(Music().isPlaying());
}

TEST_F(AudioTest, PlayRapidTwiceLeavesOneRepeatingRoutineThatOutlivesTheSoundsSwitch) {
  StartGame();
  auto& audio = Audio();
  // The running game may have routines of its own, so the test compares with this count instead of
  // expecting a total of one.
  const size_t before = runtime().routines().Count();
  audio.PlayRapid("giftJump", AudioHandler::kGiftJumpRepeat);
  audio.PlayRapid("giftJump", AudioHandler::kGiftJumpRepeat);
  EXPECT_TRUE(audio.isRapidPlaying());
  EXPECT_EQ(runtime().routines().Count(), before + 1);
  AudioHandler::soundsOn = false;
  Seconds(2.0);
  EXPECT_TRUE(audio.isRapidPlaying());  // only a stop ends it
  audio.StopRapidPlay();
  EXPECT_FALSE(audio.isRapidPlaying());
  // The switch is checked when a routine is started, not while it runs: the earlier one went on
  // for two seconds with sounds off, yet this call starts nothing.
  audio.PlayRapid("giftJump", 0.5f);  // sounds off: no new routine
  EXPECT_FALSE(audio.isRapidPlaying());
}

TEST_F(AudioTest, PausingTheSessionReachesTheSourcesOnlyInTheFirstLevelOfTheProcess) {
  StartGame();
  // The loop source is silent until a clip is played on it, so it needs one before its pause can
  // be observed.
  Audio().PlayClipLoop("Fire");
  Session().RunGame();
  Session().PauseGame();
  EXPECT_TRUE(Music().isPaused());
  EXPECT_TRUE(Loop().isPaused());
  Session().ResumeGame();
  EXPECT_TRUE(Music().isPlaying());
  EXPECT_TRUE(Loop().isPlaying());

  // Music off: a pause holds only the loop.
  AudioHandler::SetMusicOn(false);
  // Music that was switched off is stopped, not paused, so isPaused stays false for it while the
  // loop is held.
  Session().PauseGame();
  EXPECT_TRUE(Loop().isPaused());
  EXPECT_FALSE(Music().isPaused());
  Session().ResumeGame();
  AudioHandler::SetMusicOn(true);

  // The restart stops both; the next level starts the music again, and its session is not
  // subscribed.
  Session().Restart();
  // The restart takes effect over the following frames, so the new level is looked at only after
  // two of them.
  runtime().AdvanceFrames(2, uitest::kFrame);
  EXPECT_FALSE(Loop().isPlaying());
  ASSERT_TRUE(AudioHandler::instance);
  EXPECT_TRUE(Music().isPlaying());
  // The restart stopped the loop, so it is started again here. Without that the last check could
  // not tell a missing pause from a silent source.
  Audio().PlayClipLoop("Fire");
  Session().RunGame();
  Session().PauseGame();
  EXPECT_TRUE(Music().isPlaying());
  EXPECT_TRUE(Loop().isPlaying());
}

TEST_F(AudioTest, OneHandlerSurvivesTheReloadsAndLaterOnesStayInert) {
  StartGame();
  // The address is kept to prove that two reloads leave the very same handler in place.
  AudioHandler* first = AudioHandler::instance.Get();
  Session().Restart();
  runtime().AdvanceFrames(2, uitest::kFrame);
  Session().Restart();
  runtime().AdvanceFrames(2, uitest::kFrame);
  EXPECT_EQ(AudioHandler::instance.Get(), first);
  // If the handler of each reloaded level subscribed too, two restarts would bring this count to
  // three.
  EXPECT_EQ(HC::Core::User::onRestartGlobal.Count(), 1u);
}

TEST_F(AudioTest, EveryClipKeyTheGamePlaysIsInTheBankShortAndBelowFullScale) {
  const char* keys[] = {"chest_open", "key_pickUp", "key_UIReveal", "count_money", "giftJump",
                        "giftOpen", "UI_Exposed_gift_open", "UI_exposed_gift_get",
                        "UI_shop_select_slot", "UI_shop_category", "UI_skin_progress",
                        "chestRoom_open", "chestRoom_showKeys", "moneyGet", "Poop", "Cactus"};
  const auto& clips = tiptoe::SoundBank::Clips();
  for (const char* key : keys) {
    auto it = clips.find(key);
    ASSERT_NE(it, clips.end()) << key;
    const engine::AudioClip& clip = it->second;
    EXPECT_GT(clip.length(), 0.05) << key;
    EXPECT_LT(clip.length(), 1.5) << key;
    float peak = 0;
    // The peak is the largest sample by magnitude, so a negative swing counts as much as a
    // positive one. It has to lie within 0.001 of the bank's common peak.
    for (float s : clip.data()) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, tiptoe::SoundBank::kPeak, 1e-3f) << key;
    // Ends in silence: no click when a one-shot stops.
    EXPECT_LT(std::abs(clip.data().back()), 0.01f) << key;
  }
  const engine::AudioClip& music = tiptoe::SoundBank::Music().at("main");
  EXPECT_GT(music.length(), 4.0);
  // The loop's seam: the last and the first sample are close.
  EXPECT_LT(std::abs(music.data().back() - music.data().front()), 0.1f);
}

TEST_F(AudioTest, TheSettingsTogglesApplyAtOnceAndCloseStoresThem) {
  StartGame();
  auto& settings = Module<tiptoe::UISettings>();
  settings.Show();
  Seconds(0.5);
  EXPECT_FLOAT_EQ(settings.panel->transform().localScale().x, 1.0f);
  settings.musicToggle->SetIsOn(false);
  settings.soundToggle->SetIsOn(false);
  settings.hapticToggle->SetIsOn(false);
  EXPECT_FALSE(Music().isPlaying());
  EXPECT_FALSE(AudioHandler::soundsOn);
  EXPECT_FALSE(sdk::Haptics::IsEnabled());
  EXPECT_FALSE(engine::Prefs::HasKey("music"));  // not before the close
  settings.Close();
  // The fallback of -1 separates a stored 0 from a key that was never written.
  EXPECT_EQ(engine::Prefs::GetInt("music", -1), 0);
  EXPECT_EQ(engine::Prefs::GetInt("sounds", -1), 0);
  EXPECT_EQ(engine::Prefs::GetInt("haptic", -1), 0);
  Seconds(0.5);
  EXPECT_FALSE(settings.isShown());
  int privacy = 0;
  // The hook is installed only now, after the screen has closed, and Policy still reaches it.
  tiptoe::Services().showPrivacyDialog = [&] { ++privacy; };
  settings.Policy();
  EXPECT_EQ(privacy, 1);
}

}  // namespace
