// A level always ends: the game scene's watch loses a hand that fell off its stage or cannot get
// any further, as a death would, and leaves a hand that walks on (or a paused level) alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gameplay_test_support.h"

namespace {

using coretest::kFrame;

class LevelWatchTest : public gameplaytest::GameplayTest {
 protected:
  // The scene as the program builds it (InstallGameplay adds the watch), a floor, the player's
  // hand, and the level running.
  tiptoe::PlayerHand& Play() {
    tiptoe::InstallGameplay();
    StartSession();
    MakeFloor();
    tiptoe::PlayerHand& hand = MakeHand({0, 0, 0});
    hand.Initialize(true);
    user->RunGame();
    runtime().AdvanceFrames(30, kFrame);
    return hand;
  }
  void Seconds(double s) { runtime().AdvanceFrames(static_cast<int>(s / kFrame), kFrame); }
};

TEST_F(LevelWatchTest, TheGameSceneHasOneWatch) {
  tiptoe::InstallGameplay();
  StartSession();
  int watches = 0;
  for (engine::GameObject* root : engine::SceneManager::GetActiveScene()->GetRootGameObjects())
    watches += static_cast<int>(root->GetComponentsInChildren<tiptoe::LevelWatch>(true).size());
  EXPECT_EQ(watches, 1);
}

TEST_F(LevelWatchTest, AHandThatCannotEndItsLevelIsLostAndOneThatWalksOnIsNot) {
  struct Case {
    const char* name;
    std::function<void(tiptoe::PlayerHand&, HC::Core::User&)> act;
    double seconds;
    bool lost;
    const char* line;
  } cases[] = {
      {"walking on", [](tiptoe::PlayerHand&, HC::Core::User&) {}, 10, false, nullptr},
      {"fell off the stage",
       [](tiptoe::PlayerHand& h, HC::Core::User&) {
         h.canMove = false;
         h.rg->SetKinematic(true);
         h.rg->MovePosition({0, -8, 3});
       },
       1, true, "fell off its stage"},
      {"wedged, not yet given up",
       [](tiptoe::PlayerHand& h, HC::Core::User&) { h.canMove = false; },
       tiptoe::LevelWatch::kStuckSeconds - 0.5, false, nullptr},
      {"wedged", [](tiptoe::PlayerHand& h, HC::Core::User&) { h.canMove = false; },
       tiptoe::LevelWatch::kStuckSeconds + 0.5, true, "has not got anywhere"},
      {"wedged while paused",
       [](tiptoe::PlayerHand& h, HC::Core::User& u) {
         h.canMove = false;
         u.PauseGame();
       },
       3 * tiptoe::LevelWatch::kStuckSeconds, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tiptoe::PlayerHand& hand = Play();
    logs.lines.clear();
    c.act(hand, *user);
    Seconds(c.seconds);
    EXPECT_EQ(user->gameFailed(), c.lost) << logs.All();
    EXPECT_EQ(hand.isDead(), c.lost);
    EXPECT_EQ(logs.Count(c.line ? c.line : "the level is lost"), c.line ? 1 : 0) << logs.All();
    engine::Destroy(&hand.gameObject());
    tiptoe::Hooks() = {};
  }
}

}  // namespace
