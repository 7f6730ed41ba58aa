// The registry of screens, the show and hide rules, the home screen, the overlay restart, the
// throttled haptic tick and the loading routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/time/time.h"
#include "game/ui/ui_internal.h"
#include "ui_test_support.h"

namespace {

using tiptoe::UIManager;
using tiptoe::UIScreen;
namespace eu = engine::ui;

class PlainScreen : public engine::ComponentT<PlainScreen, UIScreen> {};
class OtherScreen : public engine::ComponentT<OtherScreen, UIScreen> {};
// Derived from another registered screen's class.
class DerivedScreen : public engine::ComponentT<DerivedScreen, PlainScreen> {};

class RegistryTest : public uitest::ScreensTest {
 protected:
  RegistryTest() {
    canvas = &eu::CreateCanvas("Screens");
    manager = &canvas->gameObject().AddComponent<UIManager>();
  }
  template <class T>
  T& Add(const std::string& name) {
    T& screen = tiptoe::ui_internal::MakeScreen<T>(name, &canvas->transform());
    manager->modules.push_back(&screen);
    return screen;
  }
  eu::Canvas* canvas = nullptr;
  UIManager* manager = nullptr;
};

TEST_F(RegistryTest, GetModuleReturnsTheFirstMatchInArrayOrderDerivedClassesIncluded) {
  OtherScreen& other = Add<OtherScreen>("Other");
  DerivedScreen& derived = Add<DerivedScreen>("Derived");
  PlainScreen& plain = Add<PlainScreen>("Plain");
  PlainScreen& second = Add<PlainScreen>("Second");
  EXPECT_EQ(UIManager::GetModule<OtherScreen>(), &other);
  // The derived screen comes first, so it answers for its base class.
  EXPECT_EQ(UIManager::GetModule<PlainScreen>(), &derived);
  EXPECT_EQ(UIManager::GetModule<DerivedScreen>(), &derived);
  EXPECT_EQ(UIManager::GetModule<UIScreen>(), &other);
  EXPECT_EQ(UIManager::GetModule<PlainScreen>("Second"), &second);
  EXPECT_EQ(UIManager::GetModule<PlainScreen>("Plain"), &plain);
  EXPECT_EQ(UIManager::GetModule<OtherScreen>("Plain"), nullptr);  // name and class must match
  EXPECT_EQ(UIManager::GetModule<tiptoe::UIFinish>(), nullptr);
  // Asked again (the answer is remembered), and once the first match is gone.
  EXPECT_EQ(UIManager::GetModule<UIScreen>(), &other);
  engine::DestroyImmediate(&other.gameObject());
  EXPECT_EQ(UIManager::GetModule<UIScreen>(), &derived);
  EXPECT_EQ(UIManager::GetModule<OtherScreen>(), nullptr);
  engine::DestroyImmediate(&canvas->gameObject());
  EXPECT_EQ(UIManager::GetModule<OtherScreen>(), nullptr);  // no registry
}

TEST_F(RegistryTest, ShowAndHideAreIdempotentAndOnScreenCloseRunsOnceBeforeDeactivation) {
  PlainScreen& screen = Add<PlainScreen>("Plain");
  std::vector<bool> activeWhenClosed;
  screen.onScreenClose.Add([&] { activeWhenClosed.push_back(screen.canvas->gameObject().activeSelf()); });

  screen.Hide();  // hidden already: nothing, no close
  Seconds(0.5);
  EXPECT_TRUE(activeWhenClosed.empty());

  screen.Show();
  EXPECT_TRUE(screen.isShown());
  EXPECT_TRUE(screen.canvas->interactable);
  Seconds(0.15);
  const float midFade = screen.canvas->alpha();
  EXPECT_GT(midFade, 0.0f);
  EXPECT_LT(midFade, 1.0f);
  screen.Show();  // visible: the fade is not restarted
  runtime().AdvanceFrames(1, uitest::kFrame);
  EXPECT_GE(screen.canvas->alpha(), midFade);

  // A hide during the show's fade starts from full alpha and blocks input at once.
  screen.Hide();
  EXPECT_FLOAT_EQ(screen.canvas->alpha(), 1.0f);
  EXPECT_FALSE(screen.canvas->interactable);
  screen.Show();  // still active while it fades out: nothing
  screen.Hide();  // nor a second hide
  Seconds(0.5);
  EXPECT_FALSE(screen.isShown());
  EXPECT_EQ(activeWhenClosed, std::vector<bool>{true});

  // Fades run on real time: at time scale 0 a show completes.
  engine::Time::SetTimeScale(0);
  screen.Show();
  Seconds(0.4);
  EXPECT_FLOAT_EQ(screen.canvas->alpha(), 1.0f);
}

TEST_F(RegistryTest, ContinuousTapticTicksOnEveryNthCallWhateverTheFrameRate) {
  struct Case {
    float delay;
    double frame;
    int calls;
    int ticks;
  };
  // The fixed step is 0.02 s: a delay of 0.05 needs 3 steps, 0.11 needs 6.
  const Case cases[] = {{0.0f, 1.0 / 60, 5, 5},  {0.05f, 1.0 / 60, 9, 3},
                        {0.05f, 1.0 / 20, 9, 3}, {0.11f, 1.0 / 144, 12, 2},
                        {0.11f, 1.0 / 30, 11, 1}};
  for (const Case& c : cases) {
    UIManager::tapticCurrentTime = 0;
    haptics.pulses.clear();
    int callbacks = 0;
    for (int i = 0; i < c.calls; ++i) {
      runtime().AdvanceFrames(1, c.frame);
      UIManager::ContinuousTaptic(c.delay, [&] { ++callbacks; });
    }
    EXPECT_EQ(callbacks, c.ticks) << "delay " << c.delay << " frame " << c.frame;
    EXPECT_EQ(Pulses(sdk::HapticPulse::Light), c.ticks);
  }
}

// [SECTION] The game scene's screens
class GameScreensTest : public uitest::ScreensTest {};

TEST_F(GameScreensTest, TheSessionShowsTheStartScreenThenSwapsItForTheHudOnRun) {
  engine::Prefs::SetString("nickname", "Tess");
  StartGame();
  auto& start = Module<tiptoe::UIStart>();
  EXPECT_TRUE(start.isShown());
  EXPECT_EQ(start.progressBarLevelText->text(), "LEVEL 1");
  EXPECT_TRUE(Module<tiptoe::UIMoneys>().isShown());
  EXPECT_TRUE(Module<tiptoe::UITutorial>().running);
  start.playButton->Press();
  Seconds(0.5);
  EXPECT_TRUE(Session().gameIsRunning());
  EXPECT_FALSE(start.isShown());
  EXPECT_EQ(start.nameField->text(), "Tess");
  EXPECT_TRUE(Module<tiptoe::UIGame>().isShown());
  EXPECT_FALSE(Module<tiptoe::UIMoneys>().isShown());
  EXPECT_FALSE(Module<tiptoe::UITutorial>().running);
}

TEST_F(GameScreensTest, TheHomeScreenShowsOnlyForARunningLevelWithoutAnAdAndWaitsForResume) {
  bool adPlaying = false;
  tiptoe::Services().isAdPlaying = [&] { return adPlaying; };
  StartGame();
  auto& home = Module<tiptoe::UIHome>();

  runtime().ApplicationPause(true);  // on the start screen
  EXPECT_FALSE(home.isShown());
  runtime().ApplicationPause(false);

  Session().RunGame();
  adPlaying = true;
  runtime().ApplicationPause(true);  // an ad is on screen
  EXPECT_FALSE(home.isShown());
  runtime().ApplicationPause(false);
  adPlaying = false;

  runtime().ApplicationPause(true);
  EXPECT_TRUE(home.isShown());
  EXPECT_TRUE(Session().gameIsPaused());
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 0.0f);
  runtime().ApplicationPause(false);
  Seconds(1.0);
  EXPECT_TRUE(home.isShown());  // back from the background, still paused
  EXPECT_TRUE(Session().gameIsPaused());

  home.ClickResume();
  EXPECT_FALSE(home.canvas->interactable);
  Seconds(0.5);
  EXPECT_FALSE(home.isShown());
  EXPECT_TRUE(Session().gameIsRunning());
  EXPECT_FLOAT_EQ(engine::Time::TimeScale(), 1.0f);
}

TEST_F(GameScreensTest, ClickHomeFadesToBlackFromPointThreeSecondsForPointTwoThenReloads) {
  StartGame();
  Seconds(1.0);  // the opening fade (scaled time) is over
  Session().RunGame();
  runtime().ApplicationPause(true);
  runtime().ApplicationPause(false);
  auto& home = Module<tiptoe::UIHome>();
  ASSERT_TRUE(home.isShown());
  const engine::ObjectId firstSession = HC::Core::User::instance.Id();
  eu::Image& overlay = *UIManager::instance->cameraBlackFade;
  ASSERT_FLOAT_EQ(overlay.alpha(), 0.0f);

  home.ClickHome();
  EXPECT_FALSE(home.canvas->interactable);
  Seconds(0.28);
  EXPECT_FLOAT_EQ(overlay.alpha(), 0.0f);  // the time scale is 0: real time drives it
  Seconds(0.1);
  EXPECT_GT(overlay.alpha(), 0.0f);
  EXPECT_LT(overlay.alpha(), 1.0f);
  EXPECT_EQ(HC::Core::User::instance.Id(), firstSession);
  Seconds(0.2);
  // The level was abandoned, not completed: the same stage again in a new scene.
  ASSERT_TRUE(HC::Core::User::instance);
  EXPECT_NE(HC::Core::User::instance.Id(), firstSession);
  EXPECT_FALSE(HC::Core::StageManager::instance->currentStageComplete());
  EXPECT_EQ(HC::Core::StageManager::instance->currentStageID(), 1);
}

// [SECTION] Loading
class LoadingTest : public uitest::ScreensTest {
 protected:
  // Runs the loading scene until the game scene is active (or `maxSeconds` pass), recording
  // the bar once per frame.
  void RunLoading(double maxSeconds = 20) {
    tiptoe::RegisterScenes(Content());
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
    loading = engine::Ref<tiptoe::Loading>(
        engine::SceneManager::GetActiveScene()->Find("LoadingScreen")->GetComponent<tiptoe::Loading>());
    ASSERT_TRUE(loading);
    slider = loading->loadingSlider;
    double t = 0;
    while (t < maxSeconds && engine::SceneManager::GetActiveScene()->buildIndex() == 0) {
      runtime().AdvanceFrames(1, uitest::kFrame);
      t += uitest::kFrame;
      if (loading) {
        bar.push_back(loading->loadingSlider->value());
        timeOut = loading->timeOut;
        gdpr.push_back(loading->waitForGdpr);
      }
    }
    seconds = t;
  }
  // Frames the bar stood still before the first phase ended.
  int StalledFrames() const {
    int n = 0;
    for (size_t i = 1; i < bar.size(); ++i)
      if (bar[i] == bar[i - 1] && bar[i] > 0 && bar[i] < 0.7f) ++n;
    return n;
  }
  engine::Ref<tiptoe::Loading> loading;
  engine::Ref<eu::Slider> slider;
  std::vector<float> bar;
  std::vector<bool> gdpr;
  float timeOut = 0;
  double seconds = 0;
};

TEST_F(LoadingTest, WithTheAdSdkReadyTheBarNeverStallsAndTheGameArrivesAfterThreeAndAHalfSeconds) {
  tiptoe::Services().isAdSdkInitialized = [] { return true; };
  RunLoading();
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "Game");
  EXPECT_EQ(StalledFrames(), 0);
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  EXPECT_FLOAT_EQ(bar.back(), 1.0f);
  EXPECT_FLOAT_EQ(timeOut, 3.0f);
  EXPECT_GE(seconds, 3.5);
  EXPECT_LT(seconds, 3.8);
  // The placeholder of the core gave way: only one routine let the scene in.
  EXPECT_EQ(logs.Count("cannot be loaded"), 0);
}

TEST_F(LoadingTest, WithTheAdSdkNeverReadyTheBarStallsBelowPointFourTwoUntilTheTimeOutIsUsedUp) {
  tiptoe::Services().isAdSdkInitialized = [] { return false; };
  RunLoading();
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "Game");
  // About three seconds of frames at one value, and that value is at most 0.7 x 0.6.
  const int stalled = StalledFrames();
  EXPECT_GE(stalled, 178);
  EXPECT_LE(stalled, 182);
  float stallValue = 0;
  for (size_t i = 1; i < bar.size(); ++i)
    if (bar[i] == bar[i - 1] && bar[i] > 0 && bar[i] < 0.7f) stallValue = bar[i];
  EXPECT_LE(stallValue, 0.42f);
  EXPECT_GT(stallValue, 0.38f);
  EXPECT_LE(timeOut, 0.0f);  // used up, and not restored
  EXPECT_GE(seconds, 6.5);
}

TEST_F(LoadingTest, TheGameWaitsForTheConsentAnswerAndPassesItToTheAds) {
  std::function<void()> answer;
  std::vector<bool> consentSet;
  tiptoe::Services().showConsentIfRequired = [&](std::function<void()> done) { answer = done; };
  tiptoe::Services().hasUserConsent = [] { return true; };
  tiptoe::Services().setConsent = [&](bool given) { consentSet.push_back(given); };
  RunLoading(/*maxSeconds=*/8);
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->buildIndex(), 0);  // still waiting
  ASSERT_TRUE(answer);
  EXPECT_TRUE(gdpr.back());
  EXPECT_NEAR(bar.back(), 0.7f, 1e-5f);  // the second phase waits for the answer
  answer();
  EXPECT_EQ(consentSet, std::vector<bool>{true});
  double more = 0;
  while (engine::SceneManager::GetActiveScene()->buildIndex() == 0 && more < 5) {
    runtime().AdvanceFrames(1, uitest::kFrame);
    more += uitest::kFrame;
  }
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "Game");
  EXPECT_GE(more, 2.0);  // 0.5 s, the second phase and 0.5 s
  EXPECT_LT(more, 2.3);
}

}  // namespace

namespace {

// A later module's screen, as the shop adds its own.
class LaterScreen : public engine::ComponentT<LaterScreen, UIScreen> {};

class LaterModuleTest : public uitest::ScreensTest {};

TEST_F(LaterModuleTest, ALaterModulesScreenJoinsTheRegistryDrawnUnderTheOnesItNamesAndTheFade) {
  StartGame();
  UIManager& manager = *UIManager::instance;
  eu::Canvas& canvas = *manager.mainCanvas;
  LaterScreen& later = tiptoe::ui_internal::MakeScreen<LaterScreen>("Later", &canvas.transform());
  manager.AddModule(later, UIManager::GetModule<tiptoe::UIMoneys>());
  EXPECT_EQ(UIManager::GetModule<LaterScreen>(), &later);
  const auto index = [](const UIScreen& s) { return s.transform().GetSiblingIndex(); };
  EXPECT_EQ(index(later) + 1, index(*UIManager::GetModule<tiptoe::UIMoneys>()));
  EXPECT_GT(index(later), index(*UIManager::GetModule<tiptoe::UIStart>()));
  // Without a screen to sit under, it goes just under the overlay, which stays on top.
  LaterScreen& last = tiptoe::ui_internal::MakeScreen<LaterScreen>("Last", &canvas.transform());
  manager.AddModule(last);
  EXPECT_EQ(last.transform().GetSiblingIndex() + 1,
            manager.cameraBlackFade->transform().GetSiblingIndex());
  EXPECT_EQ(manager.cameraBlackFade->transform().GetSiblingIndex(),
            canvas.transform().childCount() - 1);
  EXPECT_EQ(UIManager::GetModule<LaterScreen>("Last"), &last);
}

TEST_F(LaterModuleTest, MenuButtonsOfLaterModulesStandInAColumnClearOfTheHintAndPlay) {
  StartGame();
  auto& start = Module<tiptoe::UIStart>();
  eu::Button& shop = start.AddMenuButton("Shop", "SHOP", tiptoe::ui_internal::palette::kOrange);
  eu::Button& wheel = start.AddMenuButton("Wheel", "WHEEL", tiptoe::ui_internal::palette::kSky);
  int clicks = 0;
  shop.onClick.Add([&] { ++clicks; });
  start.Show();
  Seconds(0.5);
  eu::UpdateLayout();
  const engine::Rect a = shop.GetComponent<eu::RectTransform>()->ScreenRect();
  const engine::Rect b = wheel.GetComponent<eu::RectTransform>()->ScreenRect();
  const engine::Rect play = start.playButton->GetComponent<eu::RectTransform>()->ScreenRect();
  EXPECT_GT(a.y, b.yMax()) << "one under the other, in order";
  EXPECT_NEAR(a.center().x, b.center().x, 1.0f);
  const auto apart = [](const engine::Rect& p, const engine::Rect& q) {
    return p.xMax() <= q.x || q.xMax() <= p.x || p.yMax() <= q.y || q.yMax() <= p.y;
  };
  auto& tutorial = Module<tiptoe::UITutorial>();
  tutorial.ClickAnimatation();
  tutorial.ShowTutorialText();
  Seconds(0.5);
  eu::UpdateLayout();
  for (const engine::Rect& button : {a, b}) {
    EXPECT_TRUE(apart(button, play));
    EXPECT_TRUE(apart(button, tutorial.cursorClick->ScreenRect())) << "the tap hint";
    EXPECT_TRUE(apart(button, tutorial.tutorialText->rectTransform()->ScreenRect()));
    const std::optional<eu::RaycastResult> top = engine::ui::EventSystem::Raycast(button.center());
    ASSERT_TRUE(top.has_value());
  }
  EXPECT_TRUE(engine::ui::EventSystem::Raycast(a.center())->gameObject->transform().IsChildOf(
      &shop.transform()));
  shop.onClick.Raise();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
