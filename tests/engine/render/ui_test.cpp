/*
 * Checks the 2D drawing layer by what it queues, without opening a window: tests submit quads or
 * text through Ui2D and then look at its batches, vertices and quad count. That queue is global,
 * so the fixtures clear it around each test, and loops over cases clear it between cases. The text
 * tests add the default font to the same fixture and skip when it is missing. The last test needs
 * no fixture, as it only loads bad font files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/render/render_internal.h"
#include "engine/test_support.h"
#include "render_test_support.h"

using engine::Color;
using engine::Font;
using engine::Rect;
using engine::Ui2D;
using engine::Vec2;

// [SECTION] Batching
namespace {

class TwoD : public ::testing::Test {
 protected:
  void SetUp() override { Ui2D::Clear(); }
  void TearDown() override { Ui2D::Clear(); }
  // The two textures have the same size and differ only as objects, so a split between them shows
  // that batches go by texture identity.
  std::shared_ptr<engine::Texture> a = std::make_shared<engine::Texture2D>(4, 4);
  std::shared_ptr<engine::Texture> b = std::make_shared<engine::Texture2D>(4, 4);
  const Color white = Color::White();
};

}  // namespace

TEST_F(TwoD, NeighboursThatShareATextureAndClipShareADrawCall) {
  struct Op {
    char texture;  // 'a', 'b' or '-' (none)
  };
  struct Case {
    const char* ops;
    std::vector<int> batchSizes;
  };
  // Traced for "-b-a": the plain quad opens a batch, b gives that batch its texture, the next
  // plain quad joins it, and a needs a new one, hence 3 and 1.
  const Case cases[] = {
      {"aaaa", {4}},          {"a-a-", {4}},  // untextured quads join any batch
      {"--a", {3}},           {"aab", {2, 1}},
      {"abab", {1, 1, 1, 1}},  // order is kept, so alternating textures cannot merge
      {"-b-a", {3, 1}},
  };
  for (const Case& c : cases) {
    Ui2D::Clear();
    for (const char* p = c.ops; *p; ++p) {
      Ui2D::DrawQuad(Rect{0, 0, 10, 10}, white, *p == 'a' ? a : *p == 'b' ? b : nullptr);
    }
    std::vector<int> sizes;
    for (const auto& batch : Ui2D::batches()) sizes.push_back(batch.quadCount);
    EXPECT_EQ(sizes, c.batchSizes) << c.ops;
    // Merging changes the number of batches but never the number of quads.
    EXPECT_EQ(Ui2D::quadCount(), static_cast<int>(std::strlen(c.ops)));
  }
}

TEST_F(TwoD, ClipRectanglesDropHiddenQuadsAndScissorOnlyTheCutOnes) {
  // Rectangles are x, y, width, height, so this clip spans 100 to 200 on both axes. The quad from
  // 150 to 250 is the one that crosses its edge.
  Ui2D::PushClipRect({100, 100, 100, 100});
  Ui2D::DrawQuad(Rect{0, 0, 50, 50}, white);       // outside: dropped
  Ui2D::DrawQuad(Rect{120, 120, 10, 10}, white);   // inside: needs no scissor
  Ui2D::DrawQuad(Rect{150, 150, 100, 10}, white);  // cut by the right edge
  // 0 to 160 intersected with 100 to 200 leaves 100 to 160, hence the expected {100, 100, 60, 60}.
  // The next quad spans 150 to 170 and is cut at 160.
  Ui2D::PushClipRect({0, 0, 160, 160});            // nested: intersected
  Ui2D::DrawQuad(Rect{150, 150, 20, 5}, white);
  Ui2D::PopClipRect();
  Ui2D::PopClipRect();
  Ui2D::DrawQuad(Rect{0, 0, 5, 5}, white);
  const auto batches = Ui2D::batches();
  // All four quads are untextured, so only their differing clips keep them in separate batches.
  // The assert guards the indexing below.
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_FALSE(batches[0].clip);
  EXPECT_EQ(batches[1].clip, (Rect{100, 100, 100, 100}));
  EXPECT_EQ(batches[2].clip, (Rect{100, 100, 60, 60}));
  EXPECT_FALSE(batches[3].clip);
  EXPECT_EQ(Ui2D::quadCount(), 4);
}

TEST_F(TwoD, InvisibleAndDegenerateQuadsAreNotSubmitted) {
  // Each call gives another reason to drop a quad: zero alpha, zero width, negative width, a
  // corner that is not a number, and a clip without area. One count at the end covers them all, so
  // a failure does not tell which one got through.
  Ui2D::DrawQuad(Rect{0, 0, 10, 10}, {1, 1, 1, 0});
  Ui2D::DrawQuad(Rect{0, 0, 0, 10}, white);
  Ui2D::DrawQuad(Rect{0, 0, -5, 10}, white);
  Ui2D::DrawQuad(std::array<Vec2, 4>{Vec2(0, 0), Vec2(std::nanf(""), 0), Vec2(1, 1), Vec2(0, 1)},
                 white);
  Ui2D::PushClipRect({10, 10, 0, 0});
  Ui2D::DrawQuad(Rect{0, 0, 100, 100}, white);
  Ui2D::PopClipRect();
  EXPECT_EQ(Ui2D::quadCount(), 0);
}

TEST_F(TwoD, UnbalancedClipsAreLoggedNotFatal) {
  testsupport::LogCapture log;
  Ui2D::PopClipRect();
  EXPECT_TRUE(log.Contains("PopClipRect without a PushClipRect"));
}

TEST_F(TwoD, WhatAnEarlierFrameSubmittedIsDropped) {
  engine::Runtime rt;
  // This frame comes first, so that the quad and the open clip are submitted between two frames.
  // The second frame then drops the quad and logs the clip that was left open.
  rt.Frame(1.0 / 60);
  Ui2D::DrawQuad(Rect{0, 0, 10, 10}, white);
  Ui2D::PushClipRect({0, 0, 1, 1});
  EXPECT_EQ(Ui2D::quadCount(), 1);
  testsupport::LogCapture log;
  rt.Frame(1.0 / 60);
  EXPECT_EQ(Ui2D::quadCount(), 0);
  EXPECT_TRUE(log.Contains("never popped"));
}

// [SECTION] Text
namespace {

class Text : public TwoD {
 protected:
  void SetUp() override {
    TwoD::SetUp();
    font = Font::Default();
    // A skip in SetUp keeps the test body from running, so the tests can dereference font without
    // a check.
    if (!font) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
  }
  // The box around the submitted glyph quads.
  Rect Extent() const {
    // Starts from an inverted box so that the first vertex sets both corners. With no vertices the
    // size comes out as about -2e9, so a test must draw something before it asks.
    Vec2 mn(1e9f), mx(-1e9f);
    for (const auto& v : Ui2D::vertices()) {
      mn = glm::min(mn, v.position);
      mx = glm::max(mx, v.position);
    }
    return {mn.x, mn.y, mx.x - mn.x, mx.y - mn.y};
  }
  std::shared_ptr<Font> font;
};

}  // namespace

TEST_F(Text, EachVisibleGlyphIsOneTexturedQuadInOneBatch) {
  Ui2D::DrawText(*font, "Hi there!", {10, 100}, 32, white);
  EXPECT_EQ(Ui2D::quadCount(), 8);  // the space draws nothing
  ASSERT_EQ(Ui2D::batches().size(), 1u);
  // All glyphs come from the font's one atlas, which is what lets the whole string share a batch.
  EXPECT_EQ(Ui2D::batches()[0].texture, font->atlas());
  for (const auto& v : Ui2D::vertices()) EXPECT_EQ(v.textured, 1.0f);
  // Glyphs sit on the baseline: "H" goes up from it, nothing hangs far below.
  const Rect e = Extent();
  // The y axis grows upwards, so e.y is the lowest edge and lies on the baseline at 100. The
  // capital's height is estimated as three quarters of the ascent.
  EXPECT_NEAR(e.y, 100, 2);
  EXPECT_NEAR(e.yMax(), 100 + font->Ascent(32) * 0.75f, 6);
}

TEST_F(Text, MeasureMatchesWhatIsDrawnAndLinesStackDownwards) {
  const Vec2 one = font->Measure("Tiptoe", 40);
  const Vec2 two = font->Measure("Tiptoe\nTiptoe", 40);
  EXPECT_GT(one.x, 60);
  // The width is that of the widest line, not the sum of the lines, while the height grows by one
  // line height per line.
  EXPECT_FLOAT_EQ(two.x, one.x);
  EXPECT_FLOAT_EQ(two.y, 2 * font->LineHeight(40));
  // Twice the size should give about twice the width; 1.9 tolerates widths that do not scale
  // exactly.
  EXPECT_GT(font->Measure("Tiptoe", 80).x, 1.9f * one.x);
  const Vec2 drawn = Ui2D::DrawText(*font, "Tiptoe\nTiptoe", {0, 500}, 40, white);
  EXPECT_EQ(drawn, two);
  const Rect e = Extent();
  EXPECT_NEAR(e.y, 500 - font->LineHeight(40), 12) << "the second line is one line lower";
  EXPECT_LE(e.width, one.x + 1);
}

TEST_F(Text, AlignmentPlacesTheLineAroundTheOrigin) {
  struct Case {
    engine::TextAlign align;
    // With a width of 200, Left starts at the origin and has its centre 100 to the right, so 0.5;
    // Right ends at the origin, so -0.5.
    float expectedCentre;  // of the glyph box, relative to the origin, in widths
  };
  const float width = font->Measure("Wide words", 30).x;
  for (const Case c : {Case{engine::TextAlign::Left, 0.5f}, Case{engine::TextAlign::Center, 0.0f},
                       Case{engine::TextAlign::Right, -0.5f}}) {
    Ui2D::Clear();
    Ui2D::DrawText(*font, "Wide words", {270, 480}, 30, white, c.align);
    EXPECT_NEAR(Extent().center().x - 270, c.expectedCentre * width, 4);
  }
  Ui2D::Clear();
  // No alignment is passed, and the text lands in the middle both ways: 100 + 200 / 2 = 200 and
  // 100 + 60 / 2 = 130.
  Ui2D::DrawTextInRect(*font, "Mid", {100, 100, 200, 60}, 30, white);
  EXPECT_NEAR(Extent().center().x, 200, 3);
  EXPECT_NEAR(Extent().center().y, 130, 6);
}

TEST_F(Text, BrokenUtf8AndUnknownCharactersDrawAsQuestionMarks) {
  // Every byte that belongs to no valid sequence gives one question mark: FF one, the overlong C0
  // AF two, the encoded surrogate ED A0 80 three, which makes the six in the middle. The cut off
  // E2 82 gives the two at the end.
  const auto decoded = engine::DecodeUtf8(
      "a\xC3\xA9\xFF\xC0\xAF\xED\xA0\x80\xF0\x9F\x98\x80\xE2\x82");
  const std::u32string expected = U"a\u00E9??????\U0001F600??";
  EXPECT_EQ(std::u32string(decoded.begin(), decoded.end()), expected);
  // The emoji decodes correctly, but the font has no glyph for it, so it is replaced when drawn
  // rather than when decoded.
  Ui2D::DrawText(*font, "\xFF\xF0\x9F\x98\x80", {0, 0}, 20, white);  // bad byte, emoji
  EXPECT_EQ(Ui2D::quadCount(), 2);
  EXPECT_EQ(font->Measure("\xFF", 20), font->Measure("?", 20));
  EXPECT_EQ(font->Measure("", 20).x, 0);
  // A size below zero measures as nothing in both directions instead of giving negative lengths.
  EXPECT_EQ(font->Measure("abc", -3), Vec2(0.0f));
}

TEST(Font, AMissingOrBrokenFontFileIsAClearErrorNotACrash) {
  testsupport::LogCapture log;
  EXPECT_EQ(Font::Load("/nonexistent/font.ttf"), nullptr);
  EXPECT_TRUE(log.Contains("RENDER: font not found: /nonexistent/font.ttf"));
  // The process id keeps test processes that run at the same time from sharing the file.
  const auto junk = std::filesystem::temp_directory_path() /
                    ("tiptoe_junk_" + std::to_string(::getpid()) + ".ttf");
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before Load opens it.
  std::ofstream(junk) << "this is not a font at all, just some text";
  EXPECT_EQ(Font::Load(junk), nullptr);
  EXPECT_TRUE(log.Contains("RENDER: not a TrueType font"));
  std::filesystem::remove(junk);
}
