// What the player sees of the result screens and hints, read from the quads the screens submit:
// ribbon titles on their ribbons, the loss look of a race lost to the bot, the start hint's
// backing, and the perfect button's shine on its button.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/render/render.h"
#include "game/ui/ui_internal.h"
#include "ui_test_support.h"

namespace {

namespace eu = engine::ui;
namespace ui = tiptoe::ui_internal;
using engine::Rect;
using engine::Vec2;

// One submitted quad in screen pixels, with the scissor it was drawn under.
struct Quad {
  std::array<Vec2, 4> at;  // counter-clockwise from bottom-left
  std::array<Vec2, 4> uv;
  std::shared_ptr<engine::Texture> texture;
  std::optional<Rect> clip;

  Rect Bounds() const {
    Vec2 lo = at[0], hi = at[0];
    for (const Vec2& p : at) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
  }
  // What shows: the quad's bounds inside its scissor.
  Rect Drawn() const { return clip ? Bounds().Intersect(*clip) : Bounds(); }
};

std::vector<Quad> Submitted() {
  std::vector<Quad> out;
  const auto vertices = engine::Ui2D::vertices();
  for (const engine::UiBatch& b : engine::Ui2D::batches()) {
    for (int q = b.firstQuad; q < b.firstQuad + b.quadCount; ++q) {
      Quad quad;
      for (size_t i = 0; i < 4; ++i) {
        quad.at[i] = vertices[static_cast<size_t>(q) * 4 + i].position;
        quad.uv[i] = vertices[static_cast<size_t>(q) * 4 + i].uv;
      }
      quad.texture = b.texture;
      quad.clip = b.clip;
      out.push_back(quad);
    }
  }
  return out;
}

// The quads of one graphic alone, fully opaque, as its element sits now.
std::vector<Quad> DrawnBy(const eu::Graphic& g) {
  eu::UpdateLayout();
  engine::Ui2D::Clear();
  const eu::RectTransform* rt = g.rectTransform();
  if (!rt) return {};
  eu::DrawContext ctx;
  ctx.rect = rt->rect();
  ctx.color = engine::Color(1, 1, 1, 1);
  ctx.localToWorld = rt->transform().localToWorldMatrix();
  g.Populate(ctx);
  std::vector<Quad> out = Submitted();
  engine::Ui2D::Clear();
  return out;
}

// The coverage a graphic's picture has at a screen point (0 off it).
float CoverageAt(const std::vector<Quad>& quads, Vec2 p) {
  for (const Quad& q : quads) {
    const Rect r = q.Bounds();
    if (p.x < r.x || p.x > r.xMax() || p.y < r.y || p.y > r.yMax()) continue;
    const Vec2 t((p.x - r.x) / std::max(r.width, 1e-6f), (p.y - r.y) / std::max(r.height, 1e-6f));
    const Vec2 uv = q.uv[0] + (q.uv[2] - q.uv[0]) * t;
    const auto picture = std::dynamic_pointer_cast<engine::Texture2D>(q.texture);
    return picture ? picture->Sample(uv).a : 1.0f;
  }
  return 0.0f;
}

std::array<Vec2, 4> Corners(const Rect& r, float inset) {
  return {Vec2(r.x + inset, r.y + inset), Vec2(r.xMax() - inset, r.y + inset),
          Vec2(r.xMax() - inset, r.yMax() - inset), Vec2(r.x + inset, r.yMax() - inset)};
}

// Every glyph's box (less its one-pixel padding) lies where `under` is drawn at least half
// covered. Returns the first glyph that does not, or -1.
int FirstGlyphOff(const eu::Text& text, const eu::Graphic& under) {
  const std::vector<Quad> glyphs = DrawnBy(text);
  const std::vector<Quad> face = DrawnBy(under);
  for (size_t i = 0; i < glyphs.size(); ++i)
    for (const Vec2& p : Corners(glyphs[i].Bounds(), 1.0f))
      if (CoverageAt(face, p) < 0.5f) return static_cast<int>(i);
  return glyphs.empty() ? 0 : -1;
}

class LookTest : public uitest::ScreensTest {
 protected:
  static eu::Image& FaceOf(const eu::Text& title) {
    engine::Transform* face = title.transform().parent()->Find("Face");
    EXPECT_NE(face, nullptr) << title.text();
    return *face->gameObject().GetComponent<eu::Image>();
  }
  // The title on its ribbon, and big enough to read for what it says.
  static void ExpectOnRibbon(const eu::Text& title) {
    SCOPED_TRACE(title.text());
    EXPECT_EQ(FirstGlyphOff(title, FaceOf(title)), -1);
    const float full = title.rectTransform()->rect().height * 0.5f;
    EXPECT_GE(title.fontSize, full * 0.4f);
    EXPECT_LE(title.fontSize, full + 1e-3f);
  }
  void Frame() { runtime().AdvanceFrames(1, uitest::kFrame); }
};

// [SECTION] Ribbons
TEST_F(LookTest, EveryRibbonTitleStaysOnItsRibbonForTheLongestTitlesTheGameShows) {
  engine::Prefs::SetInt("Stage", HC::Core::StageManager::kMaxStageId);
  tiptoe::Hooks().internetReachable = [] { return true; };
  StartGame();
  Frame();
  auto& start = Module<tiptoe::UIStart>();
  ASSERT_EQ(start.progressBarLevelText->text(), "LEVEL 100000");
  ExpectOnRibbon(*start.progressBarLevelText);

  auto& settings = Module<tiptoe::UISettings>();
  settings.Show();
  Seconds(0.5);
  for (eu::Text* t : settings.canvas->gameObject().GetComponentsInChildren<eu::Text>())
    if (t->gameObject().name() == "Title") ExpectOnRibbon(*t);
  settings.Close();
  Seconds(0.5);

  Session().RunGame();
  Session().Fail();
  auto& revive = Module<tiptoe::UIReviveScreen>();
  Seconds(1.5);
  ASSERT_TRUE(revive.offerOpen());
  ASSERT_EQ(revive.header->text(), "LEVEL 100000 FAILED");
  ExpectOnRibbon(*revive.header);
  auto& failed = Module<tiptoe::UIFailed>();
  failed.Show();
  Frame();
  ExpectOnRibbon(*failed.headerText);

  // The finish ribbon, then the red ribbon it turns into when the bot wins, and a configured
  // title that is only fitted again when the ribbon changes under it.
  auto& finish = Module<tiptoe::UIFinish>();
  tiptoe::Stage::actualStage->stageType = tiptoe::StageType::Tutorial;
  finish.Show();
  Frame();
  ASSERT_EQ(finish.headerText->text(), "TUTORIAL COMPLETED!");
  ExpectOnRibbon(*finish.headerText);
  tiptoe::GameManager::instance->botWinned = true;
  tiptoe::Stage::actualStage->stageType = tiptoe::StageType::Boss;
  finish.Show();
  Frame();
  ASSERT_EQ(finish.headerImage->sprite()->name(), tiptoe::UIFinish::kFailedHeader);
  ASSERT_EQ(finish.headerText->text(), "TUTORIAL COMPLETED!");
  ExpectOnRibbon(*finish.headerText);
  tiptoe::Stage::actualStage->stageType = tiptoe::StageType::Tutorial;
  finish.Show();
  Frame();
  ExpectOnRibbon(*finish.headerText);

  auto& home = Module<tiptoe::UIHome>();
  home.Show();
  Frame();
  for (eu::Text* t : home.canvas->gameObject().GetComponentsInChildren<eu::Text>())
    if (t->gameObject().name() == "Title") ExpectOnRibbon(*t);
}

// [SECTION] Result look
TEST_F(LookTest, ARaceLostToTheBotShowsItsResultAndStarsAsALossAndTheNextWinAsASuccess) {
  struct Case {
    bool botWon;
    engine::Color result;
    bool starsFaded;
  };
  const Case cases[] = {{true, ui::palette::kRed, true}, {false, ui::palette::kPlay, false}};
  StartGame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.botWon ? "bot won" : "player won");
    Session().RunGame();
    tiptoe::GameManager::instance->botWinned = c.botWon;
    Session().Win();
    Seconds(2.6);
    auto& finish = Module<tiptoe::UIFinish>();
    ASSERT_TRUE(finish.isShown());
    EXPECT_EQ(finish.resultText->color(), c.result);
    ASSERT_EQ(finish.stars.size(), 3u);
    for (const auto& star : finish.stars) EXPECT_EQ(star->alpha() < 0.5f, c.starsFaded);
    // The next level is a new scene with new screens.
    Session().Restart();
    runtime().AdvanceFrames(2, uitest::kFrame);
  }
}

// [SECTION] Start hint
// WCAG's contrast ratio of two opaque colours.
float Contrast(const engine::Color& a, const engine::Color& b) {
  auto lum = [](const engine::Color& c) {
    auto ch = [](float v) {
      return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * ch(c.r) + 0.7152f * ch(c.g) + 0.0722f * ch(c.b);
  };
  const float la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

TEST_F(LookTest, TheStartHintSitsOnABackingDarkEnoughToReadOverTheWhiteHandWhilePulsing) {
  StartGame();
  tiptoe::Hooks().showTutorial();
  auto& tutorial = Module<tiptoe::UITutorial>();
  eu::Text& text = *tutorial.tutorialText;
  ASSERT_EQ(text.text(), "HOLD TO WALK\nRELEASE TO TIPTOE");
  // The backing: the picture drawn under the text by its hint, not the text's own copies.
  engine::Transform* hint = tutorial.tutorialGroup->transform().Find("Backing");
  ASSERT_NE(hint, nullptr);
  const eu::Image& backing = *hint->gameObject().GetComponent<eu::Image>();
  // Over the brightest world there is: pure white.
  const engine::Color b = backing.color();
  const engine::Color seen(b.r * b.a + (1 - b.a), b.g * b.a + (1 - b.a), b.b * b.a + (1 - b.a), 1);
  EXPECT_GE(Contrast(text.color(), seen), 4.5f);
  for (int step = 0; step < 8; ++step) {  // the text's pulse is 0.6 s each way
    SCOPED_TRACE(step);
    EXPECT_EQ(FirstGlyphOff(text, backing), -1);
    Seconds(0.15);
  }
}

// [SECTION] Perfect button
TEST_F(LookTest, ThePerfectButtonsShineOnlyEverDrawsOnItsButtonsRoundedFace) {
  tiptoe::Hooks().internetReachable = [] { return true; };
  StartGame();
  Session().RunGame();
  Session().Fail();
  Seconds(2.3);  // the offer, and its button scaled in and animating
  tiptoe::UIPerfectButton& button = *Module<tiptoe::UIReviveScreen>().reviveButton;
  ASSERT_TRUE(button.isPlaying());
  const auto* faceImage = dynamic_cast<const eu::Image*>(button.button->targetGraphic.Get());
  ASSERT_NE(faceImage, nullptr);
  const eu::Image& face = *faceImage;
  const auto flare = ui::Flare()->texture();
  float leftmost = 1e9f, rightmost = -1e9f;
  int frames = 0;
  for (int frame = 0; frame < 150; ++frame) {  // more than a whole cycle, bounce included
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Ui2D::Clear();
    eu::DrawCanvases();
    std::vector<Quad> shine;
    for (const Quad& q : Submitted())
      if (q.texture == flare) shine.push_back(q);
    const std::vector<Quad> faceQuads = DrawnBy(face);
    const Rect box = face.rectTransform()->ScreenRect();
    for (const Quad& q : shine) {
      const Rect drawn = q.Drawn();
      if (!(drawn.width > 0) || !(drawn.height > 0)) continue;
      SCOPED_TRACE("frame " + std::to_string(frame));
      for (const Vec2& p : Corners(drawn, 0.0f)) {
        EXPECT_TRUE(p.x >= box.x - 1e-3f && p.x <= box.xMax() + 1e-3f && p.y >= box.y - 1e-3f &&
                    p.y <= box.yMax() + 1e-3f)
            << p.x << "," << p.y << " outside the button " << box.x << "," << box.y << " "
            << box.width << "x" << box.height;
        EXPECT_GE(CoverageAt(faceQuads, p), 0.5f) << p.x << "," << p.y << " off the rounded face";
      }
      leftmost = std::min(leftmost, (drawn.x - box.x) / box.width);
      rightmost = std::max(rightmost, (drawn.xMax() - box.x) / box.width);
    }
    frames += !shine.empty();
    if (HasFailure()) break;
  }
  // It still sweeps across, into both round ends.
  EXPECT_GT(frames, 10);
  EXPECT_LT(leftmost, 0.1f);
  EXPECT_GT(rightmost, 0.9f);
}

}  // namespace
