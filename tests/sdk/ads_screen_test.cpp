// The ad on screen: the card's and the banner's controls through the engine's pointer, their
// layout, who closes an ad, and the drawing on the renderer's 2D layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "sdk/ads/ads.h"
#include "sdk_test_support.h"

namespace {

using sdk::AdClosing;
using sdktest::kBannerUnit;
using sdktest::kInterstitialUnit;
using sdktest::kRewardedUnit;
using Names = std::vector<std::string>;
using engine::Vec2;

// Taps go through the engine's scripted pointer rather than the network's own tap and close calls.
// A test starts the network with the player closing ads, brings an ad up, reads the control
// rectangles from network->Layout() and presses at their centres. The journal then tells which
// control took the tap.
class AdScreen : public sdktest::AdsWorld {
 protected:
  using ScriptedKind = engine::ScriptedInputEvent::Kind;

  void StartByPlayer() { StartInitialised(sdktest::TestSettings(), AdClosing::ByPlayer); }

  void Script(ScriptedKind kind, Vec2 p) {
    // The event is booked for the frame after the current one, so nothing reaches the ad until the
    // caller advances with Frames(1).
    engine::Input::ScriptAtFrame(engine::Input::FrameIndex() + 1, {kind, p, engine::Key::Unknown});
  }
  // A press in one frame and its release in the next.
  void Drag(Vec2 from, Vec2 to) {
    Script(ScriptedKind::PointerDown, from);
    Frames(1);
    Script(ScriptedKind::PointerUp, to);
    Frames(1);
  }
  void Tap(Vec2 p) { Drag(p, p); }
};

TEST_F(AdScreen, TappingTheCardReportsAClickAndTappingItsCloseControlHidesTheAd) {
  StartByPlayer();
  LoadRewarded();
  network->ShowRewardedAd(kRewardedUnit);
  Frames(1);
  // Taken after the ad's first frame, so the notes of the load and of the display stay out of the
  // comparisons below.
  const size_t before = journal.notes.size();
  const sdk::AdLayout layout = network->Layout();
  Tap(layout.card.center());
  EXPECT_EQ(journal.NamesFrom(before), Names{"rewarded.clicked"});
  EXPECT_TRUE(network->IsShowingFullscreenAd()) << "a click opens the advertiser, the ad stays";
  Tap(layout.closeControl.center());
  EXPECT_EQ(journal.NamesFrom(before), (Names{"rewarded.clicked", "rewarded.hidden"}));
  // Five frames pass between the show and this check, too few for the watch time, so closing here
  // must end the ad without a reward.
  EXPECT_EQ(journal.Count("rewarded.reward"), 0);
}

TEST_F(AdScreen, APressMovedOffItsControlBeforeTheReleaseDoesNothing) {
  StartByPlayer();
  LoadInterstitial();
  network->ShowInterstitial(kInterstitialUnit);
  Frames(1);
  const sdk::AdLayout l = network->Layout();
  // Half of the card's own offset lies outside it on both axes: a card starting at (40, 200) gives
  // the point (20, 100).
  const Vec2 outside{l.card.x * 0.5f, l.card.y * 0.5f};  // on the backdrop
  // The close control lies inside the card, so the first two drags never leave the card's
  // rectangle and still must do nothing. The press and the release have to fall on the same
  // control, not merely on the same ad.
  const struct {
    const char* name;
    Vec2 from, to;
  } cases[] = {
      {"card to close control", l.card.center(), l.closeControl.center()},
      {"close control to card", l.closeControl.center(), l.card.center()},
      {"close control to backdrop", l.closeControl.center(), outside},
      {"backdrop to close control", outside, l.closeControl.center()},
      {"backdrop tap", outside, outside},
  };
  const size_t before = journal.notes.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drag(c.from, c.to);
    EXPECT_EQ(journal.notes.size(), before);
    EXPECT_TRUE(network->IsShowingFullscreenAd());
  }
}

// Asks for a rewarded ad when the pointer goes down, as an offer button does.
class OfferButton : public engine::ComponentT<OfferButton> {
 public:
  // Update uses this pointer without a null check, so it has to be set before the scene's first
  // frame.
  sdk::AdNetwork* network = nullptr;
  void Update() override {
    // Without the check for a showing ad, the tap that later closes the ad would also ask for
    // another one on its press.
    if (engine::Input::GetPointerDown() && !network->IsShowingFullscreenAd())
      network->ShowRewardedAd(kRewardedUnit);
  }
};

TEST_F(AdScreen, TheTapThatAskedForTheAdNeverLandsOnIt) {
  StartByPlayer();
  LoadRewarded();
  engine::SceneManager::Register(0, "Offer", [this](engine::Scene&) {
    engine::GameObject::Create("Button").AddComponent<OfferButton>().network = network.get();
  });
  engine::SceneManager::LoadSceneImmediate(0);
  // Read before any ad is up: the rectangles do not wait for a show.
  const sdk::AdLayout l = network->Layout();
  // The button sits where the close control will be: its press and release must not close.
  Tap(l.closeControl.center());
  ASSERT_TRUE(network->IsShowingFullscreenAd());
  Frames(2);
  EXPECT_TRUE(network->IsShowingFullscreenAd());
  // This tap begins and ends with the ad on screen, so it closes it. That also proves the first
  // tap was aimed at a working control and was not simply a miss.
  Tap(l.closeControl.center());
  EXPECT_FALSE(network->IsShowingFullscreenAd());
}

TEST_F(AdScreen, TappingTheBannerStripReportsAClickButNotAboveItOrUnderAnAd) {
  StartByPlayer();
  network->CreateBanner(kBannerUnit);
  network->ShowBanner(kBannerUnit);
  // The banner needs its load to finish before it is visible and can be tapped.
  RunSeconds(0.5);
  const sdk::AdLayout l = network->Layout();
  Tap(l.banner.center());
  EXPECT_EQ(journal.Count("banner.clicked"), 1);
  Tap({l.banner.center().x, l.banner.y + l.banner.height + 5});
  EXPECT_EQ(journal.Count("banner.clicked"), 1);
  LoadInterstitial();
  network->ShowInterstitial(kInterstitialUnit);
  Frames(1);
  // The same point counted as a click a moment ago. Now neither the banner nor the interstitial
  // may report one.
  Tap(l.banner.center());
  EXPECT_EQ(journal.Count("banner.clicked"), 1) << "the ad's backdrop covers the banner";
  EXPECT_EQ(journal.Count("interstitial.clicked"), 0);
}

TEST_F(AdScreen, TheLayoutKeepsTheControlsOnScreenAndApartAtEverySize) {
  StartByPlayer();
  const struct {
    int w, h;
    float dpi;
  } screens[] = {
      {540, 960, 160}, {1080, 1920, 420}, {320, 480, 120}, {1920, 1080, 96}, {200, 200, 160}};
  for (const auto& s : screens) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // The layout follows the screen size at the time of the call, so no frame has to run between
    // the two.
    engine::Input::SetScreen(s.w, s.h, s.dpi);
    const sdk::AdLayout l = network->Layout();
    // Shared edges count as inside, so a card exactly as wide as the screen would pass.
    auto inside = [](const sdk::AdRect& in, const sdk::AdRect& out) {
      return in.x >= out.x && in.y >= out.y && in.x + in.width <= out.x + out.width &&
             in.y + in.height <= out.y + out.height;
    };
    EXPECT_TRUE(inside(l.card, l.screen));
    EXPECT_TRUE(inside(l.closeControl, l.card));
    EXPECT_TRUE(inside(l.banner, l.screen));
    EXPECT_EQ(l.banner.y, 0.0f);
    EXPECT_EQ(l.banner.width, static_cast<float>(s.w));
    EXPECT_GT(l.banner.height, 0.0f);
    EXPECT_GE(l.closeControl.width, 24.0f) << "big enough to hit";
    EXPECT_LE(l.banner.y + l.banner.height, l.card.y) << "the card leaves the banner free";
  }
}

TEST_F(AdScreen, WithoutARendererNothingIsSubmittedToThe2DLayer) {
  StartByPlayer();
  network->CreateBanner(kBannerUnit);
  network->ShowBanner(kBannerUnit);
  LoadInterstitial();
  network->ShowInterstitial(kInterstitialUnit);
  // The 2D layer is shared, so quads left by an earlier test would spoil the count.
  engine::Ui2D::Clear();
  Frames(3);
  EXPECT_EQ(engine::Ui2D::quadCount(), 0) << "nobody would ever clear them";
}

// A headless platform with the null renderer, as a headless run of the game has.
class AdDrawing : public sdktest::AdsWorld {
 protected:
  void SetUp() override {
    AdsWorld::SetUp();
    engine::Ui2D::Clear();
    platform = engine::Platform::CreateHeadless({});
    graphics = engine::Graphics::Create(*platform);
  }
  void TearDown() override {
    AdsWorld::TearDown();
    graphics.reset();
    platform.reset();
  }
  // Runs a frame before reading its count, so each call also moves the ad timeline on by one
  // frame.
  int DrawnQuads() {
    Frames(1);
    return graphics->lastFrameStats().uiQuads;
  }

  // Declared before graphics, which is created from it, so that it is destroyed after it.
  std::unique_ptr<engine::Platform> platform;
  std::unique_ptr<engine::Graphics> graphics;
};

TEST_F(AdDrawing, TheBannerAndTheCardAreDrawnOnlyWhileTheyAreUp) {
  StartInitialised(sdktest::TestSettings(), AdClosing::Auto);
  EXPECT_EQ(DrawnQuads(), 0);
  network->CreateBanner(kBannerUnit);
  RunSeconds(0.5);
  EXPECT_EQ(DrawnQuads(), 0) << "loaded but not shown";
  network->ShowBanner(kBannerUnit);
  const int banner = DrawnQuads();
  EXPECT_GT(banner, 0);
  LoadInterstitial();
  network->ShowInterstitial(kInterstitialUnit);
  EXPECT_GT(DrawnQuads(), banner);
  // The banner goes while the interstitial is still up; the five seconds then cover the
  // interstitial's watch time, and the last count must fall to zero.
  network->DestroyBanner(kBannerUnit);
  RunSeconds(5);
  EXPECT_FALSE(network->IsShowingFullscreenAd()) << "the null renderer is no one's screen";
  EXPECT_EQ(DrawnQuads(), 0);
}

TEST_F(AdDrawing, WhoClosesAnAdFollowsTheDisplayUnlessTold) {
  const struct {
    AdClosing closing;
    bool bySelf;
  } cases[] = {{AdClosing::Auto, true}, {AdClosing::BySelf, true}, {AdClosing::ByPlayer, false}};
  for (const auto& c : cases) {
    Start(sdktest::TestSettings(), c.closing);
    EXPECT_EQ(network->ClosesBySelf(), c.bySelf);
  }
  // The Auto case above had a null renderer, this one has none. TearDown resets the pointer again,
  // which does nothing on an empty one.
  graphics.reset();
  Start(sdktest::TestSettings(), AdClosing::Auto);
  EXPECT_TRUE(network->ClosesBySelf()) << "no renderer at all";
}

}  // namespace
