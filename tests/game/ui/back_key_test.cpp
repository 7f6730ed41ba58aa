// Escape and the screens of later modules: a shown module with a way back takes the key, the one
// drawn on top first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input/input.h"
#include "game/ui/ui_internal.h"
#include "ui_test_support.h"

namespace {

// Takes Escape while `takes` is set, and counts the presses it saw.
class BackScreen : public engine::ComponentT<BackScreen, tiptoe::UIScreen> {
 public:
  bool takes = true;
  int presses = 0;
  bool Back() override {
    ++presses;
    return takes;
  }
};

class BackKeyTest : public uitest::ScreensTest {
 protected:
  BackScreen& Add(const std::string& name, const tiptoe::UIScreen* drawnBelow) {
    tiptoe::UIManager& manager = *tiptoe::UIManager::instance;
    auto& screen =
        tiptoe::ui_internal::MakeScreen<BackScreen>(name, &manager.mainCanvas->transform());
    manager.AddModule(screen, drawnBelow);
    return screen;
  }
  void Escape() {
    engine::Input::BeginFrame();
    engine::Input::FeedKey(engine::Key::Escape, true);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
    engine::Input::FeedKey(engine::Key::Escape, false);
    runtime().AdvanceFrames(1, uitest::kFrame);
    engine::Input::BeginFrame();
  }
};

TEST_F(BackKeyTest, TheTopmostShownModuleWithAWayBackTakesEscapeBeforeTheOnesUnderIt) {
  StartGame();
  auto* moneys = tiptoe::UIManager::GetModule<tiptoe::UIMoneys>();
  // Registered in this order, but the second is drawn under the first.
  BackScreen& top = Add("Top", nullptr);
  BackScreen& under = Add("Under", moneys);
  ASSERT_GT(top.transform().GetSiblingIndex(), under.transform().GetSiblingIndex());

  Escape();  // neither is shown: they are not asked
  EXPECT_EQ(top.presses + under.presses, 0);

  top.Show();
  under.Show();
  Escape();
  EXPECT_EQ(top.presses, 1);
  EXPECT_EQ(under.presses, 0);

  top.takes = false;  // no way back on top: the key goes on down
  Escape();
  EXPECT_EQ(top.presses, 2);
  EXPECT_EQ(under.presses, 1);

  // A screen that takes it keeps the running level from pausing.
  under.takes = true;
  Session().RunGame();
  Seconds(0.2);
  Escape();
  EXPECT_FALSE(Module<tiptoe::UIHome>().isShown());
  under.takes = false;
  Escape();
  EXPECT_TRUE(Module<tiptoe::UIHome>().isShown());
}

}  // namespace
