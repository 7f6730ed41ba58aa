// The key bar and the chest room through the program's wiring: InstallScreens, InstallShop and
// InstallRewards in a game scene on the shop tests' catalogue, levels won and lost through the
// session, chests opened with the pointer, videos answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/prefs/prefs.h"
#include "engine/random/random.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/shop/shop_test_support.h"
#include "game/ui/ui.h"
#include "sdk/analytics/analytics.h"

namespace {

namespace eu = engine::ui;
using HC::Core::User;
using shoptest::kFrame;
using tiptoe::UIChest;
using tiptoe::UIChestRoom;
using tiptoe::UIKeys;
using tiptoe::UIManager;

class KeysAndChestsTest : public ::testing::Test {
 protected:
  KeysAndChestsTest() : dir_("game_rewards_keys_test") {
    sdk::AnalyticsReported() += reported_;
    store_ = std::make_unique<engine::PrefsStore>();
    store_->Open(dir_.path());
    engine::Prefs::Install(store_.get());
    runtime_ = std::make_unique<engine::Runtime>();
    engine::Input::Reset();
    ResetStatics();
    tiptoe::RegisterCoreComponents();
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(shoptest::CatalogueDir());
  }
  ~KeysAndChestsTest() override {
    sdk::AnalyticsReported() -= reported_;
    runtime_.reset();
    ResetStatics();
    engine::Prefs::Install(nullptr);
    store_.reset();
  }

  // The game scene at `stage` with every module the program wires, started.
  void StartGame(int stage = 7) {
    // As a new process would: nothing of an earlier installation is left.
    tiptoe::Hooks() = {};
    tiptoe::GameplayHooksRef() = {};
    tiptoe::AfterLevelSteps().clear();
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(shoptest::CatalogueDir(), *content)) << logs.All();
    content->settings.enableBot = false;
    auto shop = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(shoptest::CatalogueDir(), *shop)) << logs.All();
    engine::Prefs::SetInt("Stage", stage);
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(shop);
    tiptoe::InstallRewards();
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    Frames(1);
    ASSERT_NE(Keys(), nullptr);
    ASSERT_NE(Room(), nullptr);
  }

  void Frames(int n) { runtime_->AdvanceFrames(n, kFrame); }
  void Seconds(double s) { runtime_->AdvanceSeconds(s, kFrame); }

  static UIKeys* Keys() { return UIManager::GetModule<UIKeys>(); }
  static UIChestRoom* Room() { return UIManager::GetModule<UIChestRoom>(); }
  static int Coins() {
    return tiptoe::UserData::instance->GetMoneys(false, tiptoe::MoneyType::MainCurrency);
  }

  // The level runs, `keys` keys are picked up (through the pick-up's hook), and it ends.
  enum class End { Win, BotWin, Fail };
  void PlayLevel(int keys, End end) {
    User::instance->RunGame();
    Frames(1);
    for (int i = 0; i < keys; ++i) tiptoe::GameplayHooksRef().addTemporalKey();
    if (end == End::BotWin) tiptoe::GameManager::instance->botWinned = true;
    if (end == End::Fail) {
      User::instance->Fail();
    } else {
      User::instance->Win();
    }
    Frames(1);
  }
  // The finish screen shows and its continue is pressed.
  void Continue() {
    Seconds(3.0);
    auto* finish = UIManager::GetModule<tiptoe::UIFinish>();
    ASSERT_NE(finish, nullptr);
    ASSERT_TRUE(finish->isShown());
    Seconds(2.0);
    finish->Complete();
    Frames(2);
  }

  // A tap of the pointer at the middle of a rectangle, through the event system.
  void Tap(const eu::RectTransform& rect) {
    const engine::Vec2 at = rect.ScreenRect().center();
    const engine::Vec2 window(at.x, static_cast<float>(engine::Input::ScreenHeight()) - at.y);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerDown(window);
    Frames(1);
    engine::Input::BeginFrame();
    engine::Input::FeedPointerUp(window);
    Frames(1);
    engine::Input::BeginFrame();
  }
  void TapChest(int i) { Tap(*Room()->chests[static_cast<size_t>(i)]->button->GetComponent<eu::RectTransform>()); }
  // Opens the next closed chest by touch and waits for its pay.
  // A won skin's card covers the room until it is closed.
  void CloseWonSkinCard() {
    if (Room()->treasurePopupGroup->gameObject().activeSelf()) {
      Room()->ClosePopup();
      Seconds(0.5);
    }
  }

  void OpenNextChest() {
    CloseWonSkinCard();
    for (int i = 0; i < UIChestRoom::kChests; ++i)
      if (!Room()->chests[static_cast<size_t>(i)]->isDone) {
        TapChest(i);
        Seconds(2.5);
        return;
      }
    ADD_FAILURE() << "every chest is open";
  }
  int BestPrizesPaid() const {
    int n = 0;
    for (const auto& c : Room()->chests) n += c->isDone && !c->chestTreasure ? 1 : 0;
    return n;
  }

  void AnswerVideos() {
    tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> done,
                                               std::string_view placement) {
      videos.push_back({std::move(done), std::string(placement)});
    };
  }
  void Answer(bool success) {
    ASSERT_FALSE(videos.empty());
    auto done = std::move(videos.front().done);
    videos.erase(videos.begin());
    done(success);
    Seconds(1.0);
  }
  struct Video {
    std::function<void(bool)> done;
    std::string placement;
  };
  std::vector<Video> videos;

  static std::string Text(const sdk::EventParams& p, std::string_view key) {
    const sdk::ParamValue* v = p.Find(key);
    if (!v) return "<absent>";
    if (const auto* text = std::get_if<std::string>(v)) return *text;
    return "<not text>";
  }
  // Every "gift_opened" report as "gift_type/reward".
  // (The sender writes the gift type in lower case.)
  std::vector<std::string> Gifts() const {
    std::vector<std::string> out;
    for (const sdk::AnalyticsRecord& r : reports_)
      if (r.event == "gift_opened")
        out.push_back(Text(r.params, "gift_type") + "/" + Text(r.params, "reward"));
    return out;
  }

  testsupport::LogCapture logs;

 private:
  static void ResetStatics() {
    tiptoe::ResetCoreStatics();
    tiptoe::ResetGameplayStatics();
    tiptoe::ResetScreensStatics();
    tiptoe::ResetShopStatics();
    tiptoe::ResetRewardsStatics();
    tiptoe::Hooks() = {};
    tiptoe::GameplayHooksRef() = {};
  }
  shoptest::TempDir dir_;
  std::vector<sdk::AnalyticsRecord> reports_;
  engine::Callback<const sdk::AnalyticsRecord&> reported_{
      [this](const sdk::AnalyticsRecord& r) { reports_.push_back(r); }};
  std::unique_ptr<engine::PrefsStore> store_;
  std::unique_ptr<engine::Runtime> runtime_;
};

// [SECTION] The wiring
TEST_F(KeysAndChestsTest, InstallRewardsPutsTheKeyBarAndTheChestRoomInEveryGameScene) {
  StartGame();
  EXPECT_TRUE(tiptoe::GameplayHooksRef().addTemporalKey);
  const auto& steps = tiptoe::AfterLevelSteps();
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const tiptoe::AfterLevelStep& s) { return s.name == "chestRoom"; }),
            1);
  EXPECT_TRUE(Keys()->isShown());  // on the start screen, beside the counters
  EXPECT_EQ(Room()->chests.size(), 9u);
  EXPECT_FALSE(Room()->isShown());
  // The room draws over the shop and under the currency counters.
  auto* moneys = UIManager::GetModule<tiptoe::UIMoneys>();
  auto* shop = UIManager::GetModule<tiptoe::UIShop>();
  EXPECT_LT(Room()->transform().GetSiblingIndex(), moneys->transform().GetSiblingIndex());
  EXPECT_GT(Room()->transform().GetSiblingIndex(), shop->transform().GetSiblingIndex());
  // The bar hides with the counters while the level runs.
  User::instance->RunGame();
  Seconds(0.5);
  EXPECT_FALSE(Keys()->isShown());
  // The next level's scene has its own.
  User::instance->Restart();
  Frames(2);
  ASSERT_NE(Keys(), nullptr);
  EXPECT_EQ(Room()->attempt, 0);
}

// [SECTION] Keys
TEST_F(KeysAndChestsTest, TheLevelsKeysAreAcceptedOnAWinOnlyAndTheBarHoldsThree) {
  struct Case {
    const char* what;
    int saved;
    int picked;
    End end;
    int after;
  };
  const Case cases[] = {
      {"a win accepts the key", 0, 1, End::Win, 1},
      {"a win accepts every key", 0, 2, End::Win, 2},
      {"a fail loses them", 1, 2, End::Fail, 1},
      {"a race lost to the bot loses them", 1, 1, End::BotWin, 1},
      {"the fourth key is not accepted", 2, 2, End::Win, 3},
      {"a full bar takes none", 3, 1, End::Win, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Prefs::DeleteAll();
    engine::Prefs::SetInt("Keys", c.saved);
    StartGame();
    EXPECT_EQ(Keys()->collectedKeys, c.saved);
    PlayLevel(c.picked, c.end);
    EXPECT_EQ(Keys()->temporalKeys, 0);
    EXPECT_EQ(Keys()->collectedKeys, c.after);
    // Saved: the next level's scene reads it back.
    User::instance->Restart();
    Frames(2);
    EXPECT_EQ(engine::Prefs::GetInt("Keys", -1), c.after);
    EXPECT_EQ(Keys()->collectedKeys, c.after);
  }
}

TEST_F(KeysAndChestsTest, AcceptedKeysFlyIntoTheBarWhenTheFinishScreenShows) {
  engine::Prefs::SetInt("Keys", 1);
  StartGame();
  auto icon = [](int i) { return Keys()->unlockedKeysIcons[static_cast<size_t>(i)]->transform().localScale().x; };
  EXPECT_FLOAT_EQ(icon(0), 1.0f);
  EXPECT_FLOAT_EQ(icon(1), 0.0f);
  PlayLevel(1, End::Win);
  EXPECT_EQ(Keys()->pendingFlights(), 1);
  Seconds(2.7);  // the finish screen and the counters show
  EXPECT_TRUE(Keys()->isShown());
  EXPECT_EQ(Keys()->pendingFlights(), 0);
  EXPECT_FLOAT_EQ(icon(1), 0.0f);  // still in the air
  Seconds(1.5);
  EXPECT_NEAR(icon(1), 1.0f, 0.05f);
  EXPECT_FLOAT_EQ(icon(2), 0.0f);
}

TEST_F(KeysAndChestsTest, ASavedCountIsRestoredAndADamagedOneIsBroughtIntoRange) {
  struct Case {
    const char* what;
    std::function<void()> save;
    int restored;
    bool logged;
  };
  const Case cases[] = {
      {"two", [] { engine::Prefs::SetInt("Keys", 2); }, 2, false},
      {"none saved", [] {}, 0, false},
      {"above three", [] { engine::Prefs::SetInt("Keys", 7); }, 3, true},
      {"negative", [] { engine::Prefs::SetInt("Keys", -4); }, 0, true},
      {"a float", [] { engine::Prefs::SetFloat("Keys", 2.5f); }, 2, true},
      {"a text", [] { engine::Prefs::SetString("Keys", "three"); }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Prefs::DeleteAll();
    c.save();
    logs.lines.clear();
    StartGame();
    EXPECT_EQ(Keys()->collectedKeys, c.restored);
    EXPECT_EQ(logs.Count("REWARDS: the saved \"Keys\"") > 0, c.logged) << logs.All();
    // As many icons filled as keys, the rest empty.
    for (int i = 0; i < UIKeys::kMaxKeys; ++i)
      EXPECT_FLOAT_EQ(Keys()->unlockedKeysIcons[static_cast<size_t>(i)]->transform().localScale().x,
                      i < c.restored ? 1.0f : 0.0f)
          << i;
    // Written back as a plain count.
    User::instance->Restart();
    Frames(2);
    EXPECT_EQ(engine::Prefs::GetInt("Keys", -1), c.restored);
  }
}

// [SECTION] The chest room after a level
TEST_F(KeysAndChestsTest, AWinThatFillsTheBarOpensTheRoomWhichSpendsTheKeysAndGoesOnToTheNextLevel) {
  engine::Prefs::SetInt("Keys", 2);
  StartGame();
  const engine::ObjectId level = User::instance->Id();
  PlayLevel(1, End::Win);
  Continue();
  const int before = Coins();
  ASSERT_TRUE(Room()->isOpen());
  EXPECT_EQ(Room()->collectedKeys, 3);
  // Touches before the room is ready are ignored.
  TapChest(4);
  EXPECT_FALSE(Room()->chests[4]->isDone);
  Seconds(1.6);
  EXPECT_TRUE(Room()->ready);
  for (int i = 0; i < 3; ++i) OpenNextChest();
  EXPECT_EQ(Room()->collectedKeys, 0);
  EXPECT_EQ(Keys()->collectedKeys, 0);  // the bar's keys are spent as they go
  EXPECT_EQ(engine::Prefs::GetInt("Keys", -1), 0);
  int paid = 0;
  for (const auto& c : Room()->chests)
    if (c->chestTreasure) paid += c->chestTreasure->count;
  EXPECT_GT(Coins() - before, 0);
  EXPECT_EQ(Coins() - before - paid, Room()->bestRewardDone && !Room()->bestTreasure ? 1000 : 0);
  // An open chest is not opened again.
  TapChest(0);
  EXPECT_EQ(Room()->collectedKeys, 0);
  // The options: the decline can be pressed three seconds later.
  EXPECT_TRUE(Room()->optionsShown());
  EXPECT_FALSE(Room()->noThanksButton->IsInteractable());
  Seconds(3.2);
  ASSERT_TRUE(Room()->noThanksButton->IsInteractable());
  CloseWonSkinCard();  // the best prize may have come with the last key
  Tap(*Room()->noThanksButton->GetComponent<eu::RectTransform>());
  EXPECT_TRUE(Room()->closing());
  EXPECT_EQ(Gifts().size(), 1u);
  Seconds(1.5);
  EXPECT_NE(User::instance->Id(), level);  // on to the next level
  EXPECT_EQ(engine::Prefs::GetInt("Keys", -1), 0);
}

TEST_F(KeysAndChestsTest, TheRoomOpensOnlyAfterAWinThatLeavesTheBarFull) {
  struct Case {
    const char* what;
    int saved;
    int picked;
    End end;
    bool opens;
  };
  const Case cases[] = {
      {"the third key", 2, 1, End::Win, true},
      {"two keys short", 0, 1, End::Win, false},
      {"a full bar lost to the bot", 3, 0, End::BotWin, false},
      {"a full bar from a visit cut short", 3, 0, End::Win, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Prefs::DeleteAll();
    engine::Prefs::SetInt("Keys", c.saved);
    StartGame();
    PlayLevel(c.picked, c.end);
    Continue();
    EXPECT_EQ(Room()->isOpen(), c.opens);
  }
}

TEST_F(KeysAndChestsTest, AGameClosedInTheRoomKeepsTheBarsKeysNotYetSpentButNotTheVideosKeys) {
  engine::Prefs::SetInt("Keys", 2);
  StartGame();
  AnswerVideos();
  PlayLevel(1, End::Win);
  Continue();
  ASSERT_TRUE(Room()->isOpen());
  Seconds(1.6);
  OpenNextChest();
  User::instance->SaveData();  // what a pause or a quit writes
  EXPECT_EQ(engine::Prefs::GetInt("Keys", -1), 2);
  OpenNextChest();
  OpenNextChest();
  Seconds(1.0);
  Room()->AddKeys_Watch();
  Answer(true);
  OpenNextChest();
  User::instance->SaveData();
  EXPECT_EQ(engine::Prefs::GetInt("Keys", -1), 0);  // a video's keys belong to the visit
  EXPECT_EQ(Room()->collectedKeys, 2);
}

// [SECTION] The draw
TEST_F(KeysAndChestsTest, TheRollFollowsTheBatchAndEarlyStagesGiveTheBestPrizeOnTheLastKey) {
  struct Case {
    int stage;
    int attempt;
    int keysLeft;
    int r;
    bool wins;
  };
  const Case cases[] = {
      {7, 0, 3, 10, true},  {7, 0, 3, 11, false}, {7, 1, 2, 50, true},  {7, 1, 2, 51, false},
      {7, 2, 3, 99, true},  {7, 3, 3, 0, false},  {7, 0, 1, 99, false}, {4, 0, 1, 99, true},
      {4, 0, 2, 99, false}, {4, 1, 1, 99, true},  {5, 0, 1, 99, false},
  };
  int stage = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("stage " + std::to_string(c.stage) + " batch " + std::to_string(c.attempt) +
                 " keys " + std::to_string(c.keysLeft) + " r " + std::to_string(c.r));
    if (stage != c.stage) {
      engine::Prefs::DeleteAll();
      StartGame(c.stage);
      stage = c.stage;
    }
    Room()->attempt = c.attempt;
    Room()->collectedKeys = c.keysLeft;
    EXPECT_EQ(Room()->RollWins(c.r), c.wins);
  }
}

TEST_F(KeysAndChestsTest, AStageBelowFiveGivesTheBestPrizeByTheThirdKey) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    engine::Prefs::DeleteAll();
    StartGame(3);
    engine::Random::InitState(seed);
    std::shared_ptr<HC::Core::ISkin> skin = UIChestRoom::PickBestTreasure();
    ASSERT_NE(skin, nullptr);
    Room()->OpenChestRoom(skin);
    Seconds(1.6);
    for (int i = 0; i < 3; ++i) OpenNextChest();
    EXPECT_TRUE(Room()->bestRewardDone);
    EXPECT_EQ(BestPrizesPaid(), 1);
  }
}

TEST_F(KeysAndChestsTest, TheBestPrizeIsPaidAtMostOnceAVisitAndInTheLastBatchBeforeAnyCoins) {
  AnswerVideos();
  for (uint32_t seed : {11u, 12u, 13u, 14u, 15u}) {
    SCOPED_TRACE(seed);
    engine::Prefs::DeleteAll();
    StartGame(9);
    AnswerVideos();
    engine::Random::InitState(seed);
    std::shared_ptr<HC::Core::ISkin> skin = UIChestRoom::PickBestTreasure();
    ASSERT_NE(skin, nullptr);
    Room()->OpenChestRoom(skin);
    Seconds(1.6);
    std::vector<bool> bestAt;  // per key, in order
    for (int batch = 0; batch < 3; ++batch) {
      for (int i = 0; i < 3; ++i) {
        const bool before = Room()->bestRewardDone;
        OpenNextChest();
        bestAt.push_back(!before && Room()->bestRewardDone);
        EXPECT_LE(BestPrizesPaid(), 1);
      }
      if (batch < 2) {
        Seconds(1.0);
        Room()->AddKeys_Watch();
        ASSERT_EQ(videos.size(), 1u);
        EXPECT_EQ(videos[0].placement, "chest_keys");
        Answer(true);
      }
    }
    EXPECT_EQ(BestPrizesPaid(), 1);
    // Batch 2 opens with the best prize if it is still to be won.
    const auto first = std::find(bestAt.begin(), bestAt.end(), true);
    ASSERT_NE(first, bestAt.end());
    EXPECT_LE(first - bestAt.begin(), 6);
    // The won skin is the player's and worn, unlocked through the shop.
    const tiptoe::UIShopSlot* slot = UIManager::GetModule<tiptoe::UIShop>()->GetItemSlot(skin->GetName());
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->item->unlocked);
    EXPECT_EQ(UIManager::GetModule<tiptoe::UIShop>()->categories[0].selectedItem, skin->GetName());
    // After the last batch the room closes by itself.
    Seconds(2.5);
    EXPECT_TRUE(Room()->closing());
  }
}

TEST_F(KeysAndChestsTest, ExtraKeysComeForAVideoAtMostTwiceAndAFailedVideoPaysNothing) {
  StartGame();
  AnswerVideos();
  Room()->OpenChestRoom(nullptr);
  Seconds(1.6);
  for (int i = 0; i < 3; ++i) OpenNextChest();
  Seconds(1.0);
  ASSERT_TRUE(Room()->optionsShown());
  // Failed or closed early: nothing changes and the screen stays usable.
  Tap(*Room()->GetKeyAD->button->GetComponent<eu::RectTransform>());
  ASSERT_EQ(videos.size(), 1u);
  Answer(false);
  EXPECT_EQ(Room()->attempt, 0);
  EXPECT_EQ(Room()->collectedKeys, 0);
  EXPECT_TRUE(Room()->optionsShown());
  for (int batch = 1; batch <= 2; ++batch) {
    Room()->AddKeys_Watch();
    Answer(true);
    EXPECT_EQ(Room()->attempt, batch);
    EXPECT_EQ(Room()->collectedKeys, 3);
    // A late second answer of the same kind gives nothing more.
    Room()->AddKeys_Callback(true);
    EXPECT_EQ(Room()->attempt, batch);
    for (int i = 0; i < 3; ++i) OpenNextChest();
  }
  Room()->AddKeys_Watch();
  EXPECT_TRUE(videos.empty());  // no third batch
  int open = 0;
  for (const auto& c : Room()->chests) open += c->isDone ? 1 : 0;
  EXPECT_EQ(open, 9);
}

TEST_F(KeysAndChestsTest, TheClosingReportsTheWonSkinsNameOrMoney) {
  struct Case {
    const char* what;
    bool skinsLeft;
    std::string reward;
  };
  const Case cases[] = {
      {"a skin won", true, "skin"},
      {"no skin left: the best prize is coins", false, "money"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Prefs::DeleteAll();
    StartGame(2);
    if (!c.skinsLeft) UIManager::GetModule<tiptoe::UIShop>()->UnlockAll();
    std::shared_ptr<HC::Core::ISkin> skin = UIChestRoom::PickBestTreasure();
    EXPECT_EQ(skin != nullptr, c.skinsLeft);
    const int before = Coins();
    Room()->OpenChestRoom(skin);
    Seconds(1.6);
    for (int i = 0; i < 3; ++i) OpenNextChest();  // stage 2: the best prize by the third key
    ASSERT_TRUE(Room()->bestRewardDone);
    int paid = 0;
    for (const auto& ch : Room()->chests)
      if (ch->chestTreasure) paid += ch->chestTreasure->count;
    EXPECT_EQ(Coins() - before, paid + (c.skinsLeft ? 0 : UIChestRoom::kBestCoins));
    const size_t reported = Gifts().size();
    Room()->CloseChestRoom();
    ASSERT_EQ(Gifts().size(), reported + 1);
    EXPECT_EQ(Gifts().back(), "chestroom/" + (c.skinsLeft ? skin->GetName() : c.reward));
  }
}

TEST_F(KeysAndChestsTest, ARoomWithNoKeysAndNoVideoClosesCleanlyAndHandsNoKeysBack) {
  StartGame();
  bool closed = false;
  Room()->onChestRoomClose.Add(engine::Callback<>(Room(), [&closed] { closed = true; }));
  Room()->OpenChestRoom(nullptr, 0);
  Seconds(1.6);
  ASSERT_TRUE(Room()->optionsShown());
  TapChest(0);
  EXPECT_FALSE(Room()->chests[0]->isDone);
  // No ads service: the video fails at once.
  Room()->AddKeys_Watch();
  EXPECT_EQ(Room()->attempt, 0);
  Seconds(3.5);
  Tap(*Room()->noThanksButton->GetComponent<eu::RectTransform>());
  EXPECT_TRUE(closed);
  Seconds(1.0);
  EXPECT_FALSE(Room()->isShown());
  EXPECT_EQ(Keys()->collectedKeys, 0);
  EXPECT_EQ(Gifts(), std::vector<std::string>{"chestroom/money"});
}

}  // namespace
