// The paused frame behind the pause screen, as the game builds it: headless nothing is read or
// blurred; a frame handed over is blurred off the main thread and shown under the shade while
// the pause is open, and dropped when it closes.
#include <gtest/gtest.h>

#include <memory>

#include "engine/render/render.h"
#include "game/core/graphic_functions.h"
#include "game/ui/ui_internal.h"
#include "ui_test_support.h"

namespace {

using tiptoe::ui_internal::PausedFrameBackdrop;

class PauseBackdropTest : public uitest::ScreensTest {
 protected:
  PausedFrameBackdrop& Backdrop() {
    PausedFrameBackdrop* b = Module<tiptoe::UIHome>().GetComponent<PausedFrameBackdrop>();
    EXPECT_NE(b, nullptr) << "the pause screen has no backdrop";
    return *b;
  }
  void Pause() {
    Session().RunGame();
    runtime().ApplicationPause(true);
    runtime().ApplicationPause(false);
    ASSERT_TRUE(Module<tiptoe::UIHome>().isShown());
  }
  // Frames until the blur has landed (it runs on its own thread).
  void UntilBlurred(PausedFrameBackdrop& b) {
    for (int i = 0; i < 600 && b.blurPending(); ++i) Seconds(uitest::kFrame);
  }
};

engine::Image Stripes(int w, int h) {
  engine::Image image(w, h, {20, 40, 60, 255});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 8) image.SetPixel(x, y, {250, 240, 10, 255});
  return image;
}

TEST_F(PauseBackdropTest, HeadlessOpeningThePauseReadsAndBlursNothing) {
  StartGame();
  PausedFrameBackdrop& b = Backdrop();
  ASSERT_NE(b.backdrop.Get(), nullptr);
  ASSERT_EQ(b.screen.Get(), &Module<tiptoe::UIHome>());
  Pause();
  Seconds(0.2);
  EXPECT_FALSE(b.blurPending());
  EXPECT_FALSE(b.backdrop->gameObject().activeSelf());
  EXPECT_EQ(b.backdrop->texture, nullptr);
}

TEST_F(PauseBackdropTest, AFrameIsShownBlurredUnderTheShadeUntilThePauseCloses) {
  StartGame();
  PausedFrameBackdrop& b = Backdrop();
  Pause();
  const engine::Image frame = Stripes(540, 96);
  b.Capture(frame);
  UntilBlurred(b);
  Seconds(uitest::kFrame);
  ASSERT_TRUE(b.backdrop->gameObject().activeSelf());
  auto* texture = dynamic_cast<engine::Texture2D*>(b.backdrop->texture.get());
  ASSERT_NE(texture, nullptr);
  engine::Image expected = frame;
  HC::Core::ParallelGaussianBlur::GaussianBlur(expected, PausedFrameBackdrop::kBlurRadius);
  EXPECT_EQ(texture->pixels().rgba, expected.rgba);
  // Drawn before the shade, so the shade dims it.
  const engine::Transform& content = b.backdrop->transform();
  const engine::Transform* shade = content.parent()->Find("Shade");
  ASSERT_NE(shade, nullptr);
  EXPECT_LT(content.GetSiblingIndex(), shade->GetSiblingIndex());

  Module<tiptoe::UIHome>().ClickResume();
  Seconds(0.5);
  EXPECT_FALSE(b.backdrop->gameObject().activeSelf());
  EXPECT_EQ(b.backdrop->texture, nullptr);
}

TEST_F(PauseBackdropTest, ABlurThatLandsAfterThePauseClosedIsNotShown) {
  StartGame();
  PausedFrameBackdrop& b = Backdrop();
  Pause();
  b.Capture(Stripes(1080, 1920));
  Module<tiptoe::UIHome>().ClickResume();
  Seconds(0.5);
  UntilBlurred(b);
  Seconds(uitest::kFrame);
  EXPECT_FALSE(b.backdrop->gameObject().activeSelf());
  EXPECT_EQ(b.backdrop->texture, nullptr);
}

}  // namespace
