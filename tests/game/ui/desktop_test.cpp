// Desktop conventions on the built screens: Escape as the way back, from dialogs down to a
// running level, and settings rows that answer a click anywhere on them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "game/consent/consent.h"
#include "ui_test_support.h"

namespace {

namespace eu = engine::ui;
using engine::Key;
using engine::Vec2;

class DesktopTest : public uitest::ScreensTest {
 protected:
  // One press as the platform's pump delivers it: down in one frame, up in the next.
  void Press(Key key) {
    engine::Input::BeginFrame();
    engine::Input::FeedKey(key, true);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
    engine::Input::FeedKey(key, false);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
  }
  // A click of the left button at a screen point (origin bottom-left).
  void Click(Vec2 at) {
    const Vec2 window(at.x, static_cast<float>(engine::Input::ScreenHeight()) - at.y);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerDown(window);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerUp(window);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
  }
  void Escape() { Press(Key::Escape); }
  static bool Paused() { return Session().gameIsPaused(); }
};

// [SECTION] Escape
TEST_F(DesktopTest, EscapePausesARunningLevelAndOnThePauseScreenResumesIt) {
  StartGame();
  auto& home = Module<tiptoe::UIHome>();
  Escape();  // the start screen has no way back
  EXPECT_FALSE(home.isShown());
  EXPECT_FALSE(Paused());

  Session().RunGame();
  Seconds(0.2);
  Escape();
  EXPECT_TRUE(home.isShown());
  EXPECT_TRUE(Paused());
  Seconds(0.5);
  Escape();
  Seconds(0.5);
  EXPECT_FALSE(home.isShown());
  EXPECT_FALSE(Paused());
  EXPECT_TRUE(Session().gameIsRunning());

  // An ad on screen keeps the key.
  bool adPlaying = true;
  tiptoe::Services().isAdPlaying = [&] { return adPlaying; };
  Escape();
  EXPECT_FALSE(home.isShown());
  adPlaying = false;
  Escape();
  EXPECT_TRUE(home.isShown());
}

TEST_F(DesktopTest, EscapeClosesTheSettingsWindowSavingItsSwitchesAndGoesNoFurther) {
  StartGame();
  auto& settings = Module<tiptoe::UISettings>();
  settings.Show();
  Seconds(0.5);
  settings.musicToggle->SetIsOn(false);
  Escape();
  Escape();  // while it fades out: still the window's
  Seconds(0.5);
  EXPECT_FALSE(settings.isShown());
  EXPECT_EQ(engine::Prefs::GetInt("music", -1), 0);
  EXPECT_TRUE(Module<tiptoe::UIStart>().isShown());
  EXPECT_FALSE(Paused());
}

TEST_F(DesktopTest, EscapeDeclinesTheReviveOfferOnlyOnceItsNoThanksCanBePressed) {
  tiptoe::Hooks().internetReachable = [] { return true; };
  StartGame();
  Session().RunGame();
  Session().Fail();
  Seconds(1.2);
  auto& revive = Module<tiptoe::UIReviveScreen>();
  ASSERT_TRUE(revive.offerOpen());
  Escape();  // "NO THANKS" wakes three seconds into the offer
  EXPECT_TRUE(revive.offerOpen());
  Seconds(3.0);
  ASSERT_TRUE(revive.noThanksButton->IsInteractable());
  Escape();
  EXPECT_FALSE(revive.offerOpen());
  EXPECT_FALSE(revive.reviveSucceded);
  Seconds(2.5);
  auto& failed = Module<tiptoe::UIFailed>();
  ASSERT_TRUE(failed.isShown());
  const engine::ObjectId session = HC::Core::User::instance.Id();
  Escape();  // the fail screen only goes on
  Seconds(1.0);
  EXPECT_TRUE(failed.isShown());
  EXPECT_EQ(HC::Core::User::instance.Id(), session);
}

TEST_F(DesktopTest, EscapeClosesThePrivacyDialogOverTheSettingsButNeverAnswersTheConsentQuestion) {
  StartGame();
  // The window the loading scene has in the program, and the program's wiring to it.
  engine::GameObject::Create("ConsentWindow").AddComponent<tiptoe::ConsentWindow>();
  tiptoe::InstallScreens();
  tiptoe::ConsentWindow& window = *tiptoe::ConsentWindow::instance;

  Session().RunGame();
  bool confirmed = false;
  tiptoe::ConsentWindow::ShowConsentIfRequired([&] { confirmed = true; });
  ASSERT_TRUE(window.isAsking());
  Escape();
  EXPECT_TRUE(window.isAsking());
  EXPECT_FALSE(confirmed);
  EXPECT_FALSE(tiptoe::ConsentWindow::IsAnswered());
  EXPECT_FALSE(Paused());  // the question took the key from the level behind it
  window.Accept();
  ASSERT_TRUE(confirmed);

  auto& settings = Module<tiptoe::UISettings>();
  settings.Show();
  Seconds(0.5);
  settings.Policy();
  ASSERT_TRUE(window.isDialogOpen());
  ASSERT_FALSE(window.isAsking());
  Escape();
  EXPECT_FALSE(window.isDialogOpen());
  EXPECT_TRUE(tiptoe::ConsentWindow::HasUserConsent());
  EXPECT_TRUE(settings.isShown());
  EXPECT_FALSE(Paused());
  Escape();
  Seconds(0.5);
  EXPECT_FALSE(settings.isShown());
  EXPECT_FALSE(Paused());
  Escape();
  EXPECT_TRUE(Paused());
}

// [SECTION] Settings rows
TEST_F(DesktopTest, AClickAnywhereOnASettingsRowFlipsItsSwitchOnceTheSwitchItselfIncluded) {
  StartGame();
  auto& settings = Module<tiptoe::UISettings>();
  settings.Show();
  Seconds(0.6);
  struct Row {
    eu::Toggle* toggle;
    std::function<bool()> applied;  // the switch's effect, on
  };
  const Row rows[] = {
      {settings.musicToggle.Get(),
       [] { return tiptoe::AudioHandler::instance->musicSource->isPlaying(); }},
      {settings.soundToggle.Get(), [] { return tiptoe::AudioHandler::soundsOn; }},
      {settings.hapticToggle.Get(), [] { return sdk::Haptics::IsEnabled(); }},
  };
  for (const Row& row : rows) {
    ASSERT_NE(row.toggle, nullptr);
    engine::Transform* rowT = row.toggle->transform().parent();
    SCOPED_TRACE(rowT->gameObject().name());
    const engine::Rect label =
        rowT->Find("Label")->gameObject().GetComponent<eu::RectTransform>()->ScreenRect();
    const engine::Rect whole = rowT->gameObject().GetComponent<eu::RectTransform>()->ScreenRect();
    const engine::Rect knob = row.toggle->GetComponent<eu::RectTransform>()->ScreenRect();
    ASSERT_TRUE(row.toggle->isOn());
    ASSERT_TRUE(row.applied());
    Click(label.center());
    EXPECT_FALSE(row.toggle->isOn());
    EXPECT_FALSE(row.applied());
    Click(Vec2(whole.x + 6, whole.center().y));  // the row's edge, beside the label
    EXPECT_TRUE(row.toggle->isOn());
    EXPECT_TRUE(row.applied());
    Click(knob.center());
    EXPECT_FALSE(row.toggle->isOn());
    Click(knob.center());
    EXPECT_TRUE(row.toggle->isOn());
  }
}

}  // namespace
