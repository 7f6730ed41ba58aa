// The rewards' place in the program: each part's screens in every game scene, and the steps
// after a won level in the game's order.
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace rewards_internal {

namespace {
tween::Tween Real(tween::Tween t) { return t.SetUpdate(tween::UpdateType::Normal, true); }
namespace eu = engine::ui;
}  // namespace

tween::Tween FadeGroup(eu::CanvasGroup& group, float to, float duration) {
  engine::Ref<eu::CanvasGroup> ref(&group);
  return Real(tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                        [ref](const float& a) {
                          if (ref) ref->SetAlpha(a);
                        },
                        to, duration)
                  .SetTarget(&group));
}

tween::Tween FadeGraphic(eu::Graphic& graphic, float to, float duration) {
  engine::Ref<eu::Graphic> ref(&graphic);
  return Real(tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                        [ref](const float& a) {
                          if (ref) ref->SetAlpha(a);
                        },
                        to, duration)
                  .SetTarget(&graphic.gameObject()));
}

void Play(const std::string& clip) {
  if (AudioHandler* audio = AudioHandler::instance.Get()) audio->PlayClip(clip);
}

void ShowRewarded(std::string_view placement, std::function<void(bool)> callback) {
  if (const auto& show = Services().showRewardedAd) {
    show(std::move(callback), placement);
  } else {
    callback(false);
  }
}

}  // namespace rewards_internal

void InstallRewards() {
  rewards_internal::InstallKeys();
  rewards_internal::InstallChestRoom();
  rewards_internal::InstallGift();
  rewards_internal::InstallLottery();
  rewards_internal::InstallRoulette();
  rewards_internal::InstallWheel();
  rewards_internal::InstallUpgrades();
  rewards_internal::InstallOffline();
  rewards_internal::InstallProgress();
}

void ResetRewardsStatics() {
  rewards_internal::ResetKeysStatics();
  rewards_internal::ResetChestRoomStatics();
  rewards_internal::ResetGiftStatics();
  rewards_internal::ResetLotteryStatics();
  rewards_internal::ResetRouletteStatics();
  rewards_internal::ResetWheelStatics();
  rewards_internal::ResetUpgradesStatics();
  rewards_internal::ResetOfflineStatics();
  rewards_internal::ResetProgressStatics();
}

}  // namespace tiptoe
