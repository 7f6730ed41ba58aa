// The skin gift after a won level fills the bar towards the next level-locked skins, through the
// program's wiring (InstallScreens, then InstallShop) on a small catalogue whose level skins are
// one wear at level 2, two wears at 3, a wear and an object at 6, and "harley" at 8 (whose set
// adds the coin skin "shark").
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/particles/particles.h"
#include "engine/render/render.h"
#include "game/shop/shop_internal.h"
#include "game/shop/shop_test_support.h"

namespace shoptest {
namespace {

using tiptoe::UIGiveSkin;

inline fs::path GiftDir() {
  return LayoutDir("Gift");
}

class GiftTest : public ShopTest {
 protected:
  GiftTest() {
    tiptoe::RegisterGameplayComponents();
    engine::Resources::SetContentDir(GiftDir());
  }

  // The game scene at `stage` as the program builds it, with a rewarded video that waits for
  // the test's answer.
  void StartGift(int stage) {
    auto content = std::make_shared<tiptoe::GameContent>();
    ASSERT_TRUE(tiptoe::LoadContent(GiftDir(), *content)) << logs.All();
    catalogue_ = std::make_shared<tiptoe::ShopContent>();
    ASSERT_TRUE(tiptoe::LoadShopContent(GiftDir(), *catalogue_)) << logs.All();
    engine::Prefs::SetInt("Stage", stage);
    tiptoe::InstallScreens();
    tiptoe::Services() = {};
    tiptoe::InstallShop(catalogue_);
    tiptoe::Services().showRewardedAd = [this](std::function<void(bool)> done,
                                               std::string_view placement) {
      placements.emplace_back(placement);
      video = std::move(done);
    };
    tiptoe::RegisterScenes(content);
    ASSERT_TRUE(engine::SceneManager::LoadSceneImmediate(tiptoe::kGameSceneIndex));
    runtime().AdvanceFrames(1, kFrame);
    ASSERT_NE(tiptoe::UIManager::GetModule<UIGiveSkin>(), nullptr)
        << "the program's wiring builds no gift screen";
  }

  // The level is won; the finish screen comes 2.5 s later and its bar fills 0.3 + 0.5 s into it.
  void WinLevel() {
    HC::Core::User::instance->RunGame();
    HC::Core::User::instance->Win();
    Seconds(2.5 + 0.8 + 0.1);
  }

  void Seconds(double s) { runtime().AdvanceSeconds(s, kFrame); }
  void Answer(bool watched) {
    ASSERT_TRUE(video) << "no video was asked for";
    std::function<void(bool)> done = std::move(video);
    video = nullptr;
    done(watched);
  }
  static UIGiveSkin& Gift() { return *tiptoe::UIManager::GetModule<UIGiveSkin>(); }
  static std::vector<std::string> Treasure() {
    std::vector<std::string> names;
    for (const auto& skin : Gift().treasure) names.push_back(skin->GetName());
    return names;
  }
  static int StageId() { return HC::Core::StageManager::instance->currentStageID(); }

  std::vector<std::string> placements;
  std::function<void(bool)> video;
};

TEST_F(GiftTest, TheProgramsWiringBuildsTheGiftAboveTheFinishScreenAndFillsTheSkinServices) {
  StartGift(2);
  const tiptoe::UiServices& services = tiptoe::Services();
  EXPECT_TRUE(services.skinProgress);
  EXPECT_TRUE(services.shopSkin);
  EXPECT_TRUE(services.isSkinLocked);
  EXPECT_TRUE(services.giveSkins);
  auto* finish = tiptoe::UIManager::GetModule<tiptoe::UIFinish>();
  ASSERT_NE(finish, nullptr);
  EXPECT_EQ(Gift().transform().parent(), finish->transform().parent());
  EXPECT_GT(Gift().transform().GetSiblingIndex(), finish->transform().GetSiblingIndex());
  EXPECT_FALSE(Gift().isShown());
  // The services answer from the scene's shop.
  EXPECT_TRUE(services.isSkinLocked("glove2"));
  EXPECT_FALSE(services.isSkinLocked("plain"));
  EXPECT_FALSE(services.isSkinLocked("nosuch"));
  EXPECT_EQ(services.shopSkin("nosuch"), nullptr);
  ASSERT_NE(services.shopSkin("shark"), nullptr);
  EXPECT_EQ(services.shopSkin("shark")->GetName(), "shark");
}

TEST_F(GiftTest, TheLevelOfALevelSkinFillsTheBarAndTheGiftOffersItForAVideo) {
  StartGift(2);
  auto& bar = *tiptoe::UIManager::GetModule<tiptoe::UISkinProgress>();
  WinLevel();
  EXPECT_EQ(bar.itemProgress->text(), "100%");
  ASSERT_TRUE(Gift().isShown());
  EXPECT_EQ(Treasure(), std::vector<std::string>{"glove2"});
  Seconds(0.5);
  EXPECT_FALSE(tiptoe::UIManager::GetModule<tiptoe::UIMoneys>()->isShown());
  EXPECT_FALSE(tiptoe::UIManager::GetModule<tiptoe::UIFinish>()->isShown());
  EXPECT_TRUE(Gift().adButton->isPlaying());
  EXPECT_TRUE(Gift().previewCamera->enabled());
  Gift().adButton->button->Press();
  EXPECT_EQ(placements, std::vector<std::string>{"skin_gift"});
}

TEST_F(GiftTest, TwoWearSkinsOfOneLevelAreBothFittedOnTheHandModel) {
  StartGift(3);
  WinLevel();
  ASSERT_TRUE(Gift().isShown());
  EXPECT_EQ(Treasure(), (std::vector<std::string>{"glove3", "mitt3"}));
  EXPECT_TRUE(Gift().wearTargetCanvas->gameObject().activeSelf());
  EXPECT_EQ(Gift().temporalTreasurePreview.Get(), nullptr);
  ASSERT_EQ(Gift().wearPreviews.size(), 2u);
  const engine::SkinnedMeshRenderer& hand = *Gift().wearTarget;
  for (const auto& preview : Gift().wearPreviews) {
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->layer(), engine::Layers::kUI);
    const auto* wear = preview->GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
    ASSERT_NE(wear, nullptr);
    ASSERT_FALSE(wear->bones.empty());
    for (const auto& bone : wear->bones) {
      ASSERT_TRUE(bone) << preview->name();
      EXPECT_NE(hand.FindBone(bone->gameObject().name()), nullptr);
      EXPECT_EQ(hand.FindBone(bone->gameObject().name()), bone.Get()) << bone->gameObject().name();
    }
  }
  Seconds(0.8);
  EXPECT_FLOAT_EQ(Gift().wearTargetCanvas->transform().localScale().x, 1.0f);
}

TEST_F(GiftTest, AWearAndAnObjectSkinOfOneLevelShowOnlyTheObjectSpinningUp) {
  StartGift(6);
  WinLevel();
  ASSERT_TRUE(Gift().isShown());
  EXPECT_EQ(Treasure(), (std::vector<std::string>{"glove6", "duck6"}));
  EXPECT_FALSE(Gift().wearTargetCanvas->gameObject().activeSelf());
  EXPECT_TRUE(Gift().wearPreviews.empty());
  ASSERT_NE(Gift().temporalTreasurePreview.Get(), nullptr);
  engine::GameObject& preview = *Gift().temporalTreasurePreview;
  EXPECT_EQ(preview.transform().parent(), Gift().treasurePreviewHolder.Get());
  EXPECT_EQ(preview.transform().GetChild(0)->gameObject().layer(), engine::Layers::kUI);
  // Nothing of the wear is left drawing beside the object.
  EXPECT_EQ(Gift().treasurePreviewHolder->childCount(), 1);
  Seconds(1.2);
  EXPECT_FLOAT_EQ(preview.transform().localScale().x, 200.0f);
  EXPECT_EQ(preview.transform().localPosition(), engine::Vec3(0.0f));
}

TEST_F(GiftTest, AWatchedVideoUnlocksAndWearsTheSkinsAndTheNextLevelStartsWhenTheScreenHides) {
  StartGift(3);
  WinLevel();
  Gift().WatchAD();
  Answer(true);
  // At once: owned, the last one worn, reported as level skins got for a video.
  EXPECT_TRUE(Skin("glove3").unlocked);
  EXPECT_TRUE(Skin("mitt3").unlocked);
  EXPECT_EQ(Shop().categories[0].selectedItem, "mitt3");
  EXPECT_EQ(Unlocks(), (std::vector<std::string>{"weapon_skin/glove3/gloves/levelpassed_ads",
                                                 "weapon_skin/mitt3/gloves/levelpassed_ads"}));
  EXPECT_FALSE(Gift().buttonCanvas->interactable);
  EXPECT_FALSE(logs.Has("gifty"));
  Seconds(Gift().showDelay + 0.05);
  EXPECT_TRUE(logs.Has("gifty"));
  EXPECT_TRUE(logs.Has("yes"));
  EXPECT_TRUE(Gift().opened);
  EXPECT_TRUE(Gift().openGiftFX->isPlaying());
  EXPECT_EQ(Unlocks().size(), 2u);  // opening does not unlock them twice
  const int stage = StageId();
  Seconds(2.1);
  EXPECT_TRUE(Gift().isShown());
  Seconds(0.2);  // hidden at 2.2 s: the restart's fade starts at once
  EXPECT_TRUE(Gift().closing());
  Seconds(0.5);
  EXPECT_EQ(StageId(), stage + 1);
  EXPECT_TRUE(Skin("glove3").unlocked);
  EXPECT_TRUE(Skin("mitt3").unlocked);
  EXPECT_EQ(Shop().categories[0].selectedItem, "mitt3");
}

TEST_F(GiftTest, AfterAWatchedVideoTheSkinsAreSavedEvenIfTheGameQuitsBeforeTheScreenHides) {
  StartGift(3);
  WinLevel();
  Gift().WatchAD();
  Answer(true);
  // What a second process would read now, before any of the show.
  EXPECT_EQ(Stored("ShopData_GLOVES"), "plain,glove3,mitt3,");
  EXPECT_EQ(Stored("SelectedShopSkin_GLOVES"), "mitt3");
}

TEST_F(GiftTest, AFailedVideoLeavesTheOfferOpenToTryAgainOrDecline) {
  StartGift(2);
  WinLevel();
  Gift().WatchAD();
  EXPECT_FALSE(Gift().buttonCanvas->interactable);
  Gift().WatchAD();  // while one is asked for, no second
  EXPECT_EQ(placements.size(), 1u);
  Answer(false);
  EXPECT_TRUE(Gift().buttonCanvas->interactable);
  EXPECT_TRUE(Gift().isShown());
  EXPECT_FALSE(Gift().granted());
  EXPECT_FALSE(Skin("glove2").unlocked);
  Seconds(3.0);
  EXPECT_TRUE(Gift().isShown());
  EXPECT_TRUE(Gift().noThanksButton->IsInteractable());
  Gift().adButton->button->Press();
  EXPECT_EQ(placements, (std::vector<std::string>{"skin_gift", "skin_gift"}));
  Answer(true);
  EXPECT_TRUE(Skin("glove2").unlocked);
}

TEST_F(GiftTest, WithoutAnAdsServiceTheVideoFailsAndTheOfferStays) {
  StartGift(2);
  tiptoe::Services().showRewardedAd = {};
  WinLevel();
  Gift().WatchAD();
  EXPECT_TRUE(Gift().buttonCanvas->interactable);
  EXPECT_TRUE(Gift().isShown());
  EXPECT_FALSE(Skin("glove2").unlocked);
}

TEST_F(GiftTest, DecliningRestartsTheLevelAndTheSkinBecomesAOneVideoSkinOnTheNextLoad) {
  StartGift(2);
  WinLevel();
  // The decline wakes 3 s after the gift opens, fading in to half white.
  EXPECT_FALSE(Gift().noThanksButton->IsInteractable());
  EXPECT_FALSE(Gift().noThanksButton->Press());
  EXPECT_FLOAT_EQ(Gift().noThanks->alpha(), 0.0f);
  Seconds(3.0);
  ASSERT_TRUE(Gift().noThanksButton->IsInteractable());
  Seconds(1.0);
  EXPECT_NEAR(Gift().noThanks->alpha(), 0.5f, 0.02f);
  EXPECT_TRUE(Gift().noThanksButton->Press());
  EXPECT_TRUE(Gift().closing());
  EXPECT_TRUE(placements.empty());
  Seconds(0.4);
  EXPECT_EQ(StageId(), 3);
  const tiptoe::UIShopItem& declined = Skin("glove2");
  EXPECT_FALSE(declined.unlocked);
  EXPECT_TRUE(declined.switchedFromLevelToVideo);
  EXPECT_TRUE(declined.onlyForVideo);
  EXPECT_FALSE(declined.onlyForPassedLevel);
  EXPECT_EQ(declined.requiredWatchedVideos, 1);
  EXPECT_TRUE(Unlocks().empty());
}

TEST_F(GiftTest, EscapeDeclinesOnlyOnceTheDeclineCanBePressed) {
  StartGift(2);
  WinLevel();
  EXPECT_TRUE(tiptoe::BackKey::GoBack());  // the gift keeps the key
  EXPECT_TRUE(Gift().isShown());
  EXPECT_FALSE(Gift().closing());
  Seconds(3.1);
  EXPECT_TRUE(tiptoe::BackKey::GoBack());
  EXPECT_TRUE(Gift().closing());
}

TEST_F(GiftTest, ASecondHideClosesNothingMoreAndTheLevelRestartsOnce) {
  StartGift(2);
  WinLevel();
  int closes = 0;
  Gift().onScreenClose.Add([&] { ++closes; });
  Gift().Hide();
  Gift().Hide();
  EXPECT_EQ(closes, 1);
  Seconds(0.3);
  EXPECT_EQ(StageId(), 3);
  Seconds(1.0);
  EXPECT_EQ(StageId(), 3);
}

TEST_F(GiftTest, AVideoAnsweredAfterTheDeclineStillGivesTheSkins) {
  // The player watched it: the skins are theirs even though the screen is on its way out.
  StartGift(2);
  WinLevel();
  Gift().WatchAD();
  Gift().Hide();
  Answer(true);
  EXPECT_TRUE(Skin("glove2").unlocked);
  EXPECT_EQ(Stored("ShopData_GLOVES"), "plain,glove2,");
  EXPECT_FALSE(Gift().opened);
}

TEST_F(GiftTest, OpeningTheGiftFadesItsGlowAndRaysAndClosingStopsTheShow) {
  StartGift(6);
  WinLevel();
  Gift().WatchAD();
  Answer(true);
  Seconds(Gift().showDelay + 0.4);
  for (const char* name : {"CircleL", "Glow", "Bokeh"}) {
    EXPECT_TRUE(logs.Has(std::string("Gift") + name + " (Instance)")) << name;
    const engine::Transform* wave = Gift().itemFX->transform().Find(name);
    ASSERT_NE(wave, nullptr) << name;
    auto* look = wave->gameObject().GetComponent<engine::ParticleRenderer>();
    ASSERT_NE(look, nullptr) << name;
    EXPECT_FLOAT_EQ(look->material().GetColor("_TintColor").a, 0.0f) << name;
  }
  EXPECT_FLOAT_EQ(Gift().rays->GetComponent<engine::ui::Image>()->alpha(), 0.0f);
  Seconds(1.75);
  EXPECT_TRUE(Gift().itemFX->gameObject().activeSelf());
  Seconds(0.1);  // hidden 2.2 s after the opening
  EXPECT_TRUE(Gift().closing());
  EXPECT_FALSE(Gift().itemFX->gameObject().activeSelf());
  EXPECT_FALSE(Gift().opened);
}

TEST_F(GiftTest, TheSetOfHarleyBringsTheStillLockedSharkAndTheVideoUnlocksBoth) {
  StartGift(8);
  WinLevel();
  ASSERT_TRUE(Gift().isShown());
  EXPECT_EQ(Treasure(), (std::vector<std::string>{"harley", "shark"}));
  Gift().WatchAD();
  Answer(true);
  EXPECT_TRUE(Skin("harley").unlocked);
  EXPECT_TRUE(Skin("shark").unlocked);
  EXPECT_EQ(Shop().categories[0].selectedItem, "shark");
}

}  // namespace
}  // namespace shoptest
