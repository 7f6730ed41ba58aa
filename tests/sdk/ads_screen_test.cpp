// The ad on screen: the card's and the banner's controls through the engine's pointer, their
// layout, who closes an ad, the drawing on the renderer's 2D layer, and the ads above the
// game's UI: drawn after it and taking the touches there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "sdk/ads/ads.h"
#include "sdk_test_support.h"

namespace {

using sdk::AdClosing;
using sdktest::kBannerUnit;
using sdktest::kInterstitialUnit;
using sdktest::kRewardedUnit;
using Names = std::vector<std::string>;
using engine::Vec2;

class AdScreen : public sdktest::AdsWorld {
 protected:
  void StartByPlayer() { StartInitialised(sdktest::TestSettings(), AdClosing::ByPlayer); }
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

// [SECTION] Above the game's UI
// The game's touch input asks the event system whether a press is on UI, in its Update.
class TouchFilter : public engine::ComponentT<TouchFilter> {
 public:
  std::vector<bool> overUi;
  void Update() override {
    if (engine::Input::GetPointerDown())
      overUi.push_back(engine::ui::EventSystem::IsPointerOverUI());
  }
};

struct DrawnQuad {
  engine::Rect rect;  // around the corners
  engine::Color color;
  bool textured = false;
};

bool SameColor(const engine::Color& a, const engine::Color& b) {
  return std::abs(a.r - b.r) < 1e-3f && std::abs(a.g - b.g) < 1e-3f &&
         std::abs(a.b - b.b) < 1e-3f && std::abs(a.a - b.a) < 1e-3f;
}

// A result screen as the game builds one: a topmost canvas whose panel is a full-screen button
// (every tap on the screen is the button's while no ad is up), and what the renderer is handed
// each frame, caught just before it draws.
class AdsOverUi : public AdDrawing {
 protected:
  static constexpr engine::Color kPanel{0.2f, 0.9f, 0.3f, 1};
  static constexpr engine::Color kBanner{0.9f, 0.1f, 0.6f, 1};
  static constexpr engine::Color kBackdrop{0, 0, 0, 0.78f};

  void SetUp() override {
    AdDrawing::SetUp();
    runtime.AddSystem(engine::SystemPhase::Render, engine::Graphics::kRenderOrder - 1,
                      [this] { Capture(); });
    engine::ui::Canvas& canvas = engine::ui::CreateCanvas("Screens");
    canvas.sortingOrder = 1000;
    engine::GameObject& panel = engine::ui::CreateElement("Panel", &canvas.transform());
    panel.GetComponent<engine::ui::RectTransform>()->StretchToParent();
    panel.AddComponent<engine::ui::Image>().SetColor(kPanel);
    panel.AddComponent<engine::ui::Button>().onClick += [this] { ++clicks; };
    touch = &engine::GameObject::Create("Touch").AddComponent<TouchFilter>();
  }

  void Capture() {
    quads.clear();
    const auto v = engine::Ui2D::vertices();
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
      Vec2 lo = v[i].position, hi = v[i].position;
      for (size_t k = i + 1; k < i + 4; ++k) {
        lo = glm::min(lo, v[k].position);
        hi = glm::max(hi, v[k].position);
      }
      quads.push_back({{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y}, v[i].color, v[i].textured > 0});
    }
  }
  // Index of the first (last) quad drawn in this colour this frame; -1 when none.
  int FirstQuad(const engine::Color& c) const {
    for (size_t i = 0; i < quads.size(); ++i)
      if (SameColor(quads[i].color, c)) return static_cast<int>(i);
    return -1;
  }
  int LastQuad(const engine::Color& c) const {
    for (size_t i = quads.size(); i-- > 0;)
      if (SameColor(quads[i].color, c)) return static_cast<int>(i);
    return -1;
  }

  Vec2 ScreenCentre() const {
    return {engine::Input::ScreenWidth() * 0.5f, engine::Input::ScreenHeight() * 0.5f};
  }

  int clicks = 0;
  TouchFilter* touch = nullptr;
  std::vector<DrawnQuad> quads;
};

TEST_F(AdsOverUi, AFullScreenAdTakesEveryTouchFromTheScreensUnderItUntilItCloses) {
  StartInitialised(sdktest::TestSettings(), AdClosing::ByPlayer);
  LoadInterstitial();
  LoadRewarded();
  Tap(ScreenCentre());
  ASSERT_EQ(clicks, 1) << "without an ad the panel takes the tap";

  const struct {
    const char* name;
    std::function<void()> show;
  } formats[] = {
      {"interstitial", [&] { network->ShowInterstitial(kInterstitialUnit); }},
      {"rewarded", [&] { network->ShowRewardedAd(kRewardedUnit); }},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    clicks = 0;
    touch->overUi.clear();
    f.show();
    Frames(1);
    ASSERT_TRUE(network->IsShowingFullscreenAd());
    const sdk::AdLayout l = network->Layout();
    Tap(l.card.center());
    EXPECT_EQ(journal.Count(std::string(f.name) + ".clicked"), 1) << "the card takes the tap";
    Tap({l.card.x * 0.5f, l.card.y * 0.5f});  // the backdrop
    Tap(l.banner.center());
    EXPECT_EQ(clicks, 0) << "no tap reaches the panel under the ad";
    EXPECT_TRUE(network->IsShowingFullscreenAd());
    Tap(l.closeControl.center());
    EXPECT_FALSE(network->IsShowingFullscreenAd()) << "the close control closes it";
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(touch->overUi, std::vector<bool>(4, true)) << "the touch input ignores them all";
    Tap(ScreenCentre());
    EXPECT_EQ(clicks, 1) << "the panel works again";
  }
}

TEST_F(AdsOverUi, TheBannerAndTheCardAreDrawnAfterEveryCanvas) {
  StartInitialised(sdktest::TestSettings(), AdClosing::ByPlayer);
  network->CreateBanner(kBannerUnit);
  network->SetBannerBackgroundColor(kBannerUnit, kBanner);
  network->ShowBanner(kBannerUnit);
  RunSeconds(0.5);
  ASSERT_TRUE(network->IsBannerVisible(kBannerUnit));
  Frames(1);
  ASSERT_GE(LastQuad(kPanel), 0);
  ASSERT_GE(FirstQuad(kBanner), 0);
  EXPECT_LT(LastQuad(kPanel), FirstQuad(kBanner)) << "no screen dims the banner";

  LoadInterstitial();
  network->ShowInterstitial(kInterstitialUnit);
  Frames(1);
  const int backdrop = FirstQuad(kBackdrop);
  ASSERT_GE(backdrop, 0);
  EXPECT_LT(LastQuad(kPanel), backdrop) << "the card is not hidden behind the panel";
  EXPECT_EQ(quads[static_cast<size_t>(backdrop)].rect.width,
            static_cast<float>(engine::Input::ScreenWidth()));
  EXPECT_EQ(quads[static_cast<size_t>(backdrop)].rect.height,
            static_cast<float>(engine::Input::ScreenHeight()));
}

TEST_F(AdsOverUi, ATapOnTheVisibleBannerIsTheBannersNotTheControlUnderIt) {
  StartInitialised(sdktest::TestSettings(), AdClosing::ByPlayer);
  network->CreateBanner(kBannerUnit);
  network->ShowBanner(kBannerUnit);
  RunSeconds(0.5);
  const sdk::AdRect strip = network->Layout().banner;
  Tap(strip.center());
  EXPECT_EQ(journal.Count("banner.clicked"), 1);
  EXPECT_EQ(clicks, 0);
  Tap({strip.center().x, strip.y + strip.height + 2});
  EXPECT_EQ(clicks, 1) << "just above the strip is the screen's";
  EXPECT_EQ(touch->overUi, (std::vector<bool>{true, true}));

  network->HideBanner(kBannerUnit);
  Tap(strip.center());
  EXPECT_EQ(clicks, 2) << "a hidden banner gives its strip back";
  EXPECT_EQ(journal.Count("banner.clicked"), 1);
  network->ShowBanner(kBannerUnit);
  network.reset();
  Tap(strip.center());
  EXPECT_EQ(clicks, 3) << "so does a network that is gone";
}

TEST_F(AdsOverUi, TheBannerTextStaysClearOfItsBadgeAtEveryWindowSize) {
  sdk::AdNetworkSettings settings = sdktest::TestSettings();
  settings.creatives = {"Marble Run 3D: The Extraordinarily Long Championship Edition"};
  settings.networks = {"Lantern Bidder International Exchange"};
  StartInitialised(settings, AdClosing::ByPlayer);
  network->CreateBanner(kBannerUnit);
  network->ShowBanner(kBannerUnit);
  RunSeconds(0.5);
  const bool hasFont = engine::Font::Default() != nullptr;
  const struct {
    int w, h;
    float dpi;
  } screens[] = {{540, 960, 160},  {1280, 720, 160}, {1280, 720, 320}, {1920, 1080, 96},
                 {720, 1280, 480}, {320, 480, 120},  {2560, 600, 400}, {120, 200, 160}};
  for (const auto& s : screens) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " at " +
                 std::to_string(static_cast<int>(s.dpi)) + " dpi");
    engine::Input::SetScreen(s.w, s.h, s.dpi);
    Frames(1);
    const sdk::AdLayout l = network->Layout();
    const sdk::AdRect& badge = l.bannerBadge;
    const sdk::AdRect& text = l.bannerText;
    auto inside = [](const engine::Rect& in, const sdk::AdRect& out) {
      constexpr float e = 0.5f;
      return in.x >= out.x - e && in.y >= out.y - e && in.xMax() <= out.x + out.width + e &&
             in.yMax() <= out.y + out.height + e;
    };
    EXPECT_TRUE(inside({badge.x, badge.y, badge.width, badge.height}, l.banner));
    EXPECT_TRUE(inside({text.x, text.y, text.width, text.height}, l.banner));
    EXPECT_GE(text.x, badge.x + badge.width) << "the text's room starts right of the badge";
    EXPECT_GT(badge.width, 0.0f);
    if (!hasFont) continue;
    int glyphsInText = 0;
    for (const DrawnQuad& q : quads) {
      if (!q.textured || !l.banner.Contains(q.rect.center())) continue;
      const bool inBadge = inside(q.rect, badge);
      EXPECT_TRUE(inBadge || inside(q.rect, text))
          << "a glyph at x " << q.rect.x << ".." << q.rect.xMax() << " leaves its place";
      glyphsInText += !inBadge;
    }
    if (text.width >= 80) {
      EXPECT_GT(glyphsInText, 3) << "the text is shown, shortened if need be";
    }
  }
}

}  // namespace
