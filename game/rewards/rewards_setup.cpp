// The rewards' place in the program: each part's screens in every game scene, and the steps
// after a won level in the game's order.
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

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
