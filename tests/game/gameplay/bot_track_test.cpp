// The bot's copy of a shipped stage, as the game builds it: only the player's track makes sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "game/gameplay/interactives.h"
#include "gameplay_test_support.h"

using HC::Core::User;
using tiptoe::Poop;
using tiptoe::Stage;

namespace {

using coretest::kFrame;

class BotTrackTest : public gameplaytest::GameplayTest {
 protected:
  // Keeps the poop under the hand for a few physics steps, as a walk through it would (the hand
  // steers its own body, the poop follows its transform).
  void StepInto(const engine::Transform& hand, Poop& poop) {
    for (int i = 0; i < 8; ++i) {
      poop.transform().SetPosition(hand.position());
      runtime().AdvanceFrames(1, kFrame);
    }
  }
};

TEST_F(BotTrackTest, ThePoopOnTheBotsTrackMakesNoSoundWhenTheBotStepsInIt) {
  auto content = std::make_shared<tiptoe::GameContent>();
  ASSERT_TRUE(tiptoe::LoadContent(coretest::DefaultContentDir(), *content)) << logs.All();
  tiptoe::InstallGameplay();
  // The screens' sound bank stands behind these in the game.
  const engine::AudioClip squelch =
      engine::AudioClip::FromSamples(std::vector<float>(48000, 0.2f), 1, 48000, "squelch");
  tiptoe::GameplayHooksRef().soundClip = [&](const std::string&) { return &squelch; };
  std::vector<std::string> clips;
  tiptoe::GameplayHooksRef().playClip = [&](const std::string& key, float, float) {
    clips.push_back(key);
  };
  tiptoe::RegisterScenes(content);
  ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kLoadingSceneIndex));
  runtime().AdvanceSeconds(3.6, kFrame);

  Stage* stage = Stage::actualStage.Get();
  ASSERT_NE(stage, nullptr);
  Stage* copy = nullptr;
  for (Stage* s : stage->gameObject().GetComponentsInChildren<Stage>())
    if (s != stage) copy = s;
  ASSERT_NE(copy, nullptr);
  Poop* botPoop = nullptr;
  Poop* playerPoop = nullptr;
  for (Poop* p : stage->gameObject().GetComponentsInChildren<Poop>()) {
    if (p->gameObject().GetComponentInParent<Stage>() == copy)
      botPoop = p;
    else
      playerPoop = p;
  }
  ASSERT_NE(botPoop, nullptr);
  ASSERT_NE(playerPoop, nullptr);
  ASSERT_NE(botPoop->poopSoundSource.Get(), nullptr);
  const auto copySources = copy->gameObject().GetComponentsInChildren<engine::AudioSource>(true);
  ASSERT_FALSE(copySources.empty());
  for (const engine::AudioSource* source : copySources) EXPECT_FALSE(source->enabled());
  EXPECT_TRUE(playerPoop->poopSoundSource->enabled());

  User::instance->RunGame();
  tiptoe::PlayerHand* bot = tiptoe::PlayerHand::bot.Get();
  ASSERT_NE(bot, nullptr);
  StepInto(bot->transform(), *botPoop);
  EXPECT_GT(botPoop->progressValue, 0.0f) << "the bot stood in its poop";
  EXPECT_FALSE(botPoop->poopSoundSource->isPlaying());
  EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 0u);
  EXPECT_TRUE(clips.empty());

  // The same on the player's track is heard.
  HC::Core::Player* player = HC::Core::Player::user.Get();
  ASSERT_NE(player, nullptr);
  StepInto(player->transform(), *playerPoop);
  EXPECT_GT(playerPoop->progressValue, 0.0f);
  EXPECT_TRUE(playerPoop->poopSoundSource->isPlaying());
  EXPECT_EQ(engine::Audio::Mixer().ActiveVoices(), 1u);
}

}  // namespace
