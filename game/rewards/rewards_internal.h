// Internals of the rewards module: the builders of its screens, which InstallRewards
// (rewards_setup.cpp) puts into every game scene.
#pragma once

#include "game/rewards/rewards.h"
#include "game/shop/shop_internal.h"
#include "game/ui/ui_internal.h"

namespace tiptoe::rewards_internal {

// Each part puts its screens into every game scene (chaining Hooks().addToGameScene, joining the
// screens' registry with UIManager::AddModule) and, where it follows a level, adds its
// AfterLevelStep. InstallRewards calls them in this order, which is the order of the steps.
void InstallKeys();       // rewards_keys.cpp
void InstallChestRoom();  // rewards_chest_room.cpp
void InstallGift();       // rewards_gift.cpp
void InstallLottery();    // rewards_lottery.cpp
void InstallRoulette();   // rewards_roulette.cpp
void InstallWheel();      // rewards_wheel.cpp
void InstallUpgrades();   // rewards_upgrades.cpp
void InstallOffline();    // rewards_offline.cpp
void InstallProgress();   // rewards_progress.cpp
// Shared with the shop's screens: all run on real time (a rewarded video stops the game's clock).
using shop_internal::FadeGraphic;
using shop_internal::FadeGroup;
using shop_internal::Later;
using shop_internal::Real;
using ui_internal::Play;
using ui_internal::ShowRewarded;

// Each part's process-lifetime state back to its start.
void ResetKeysStatics();
void ResetChestRoomStatics();
void ResetGiftStatics();
void ResetLotteryStatics();

// The gold key picture of the key bar and the chest room (rewards_keys.cpp).
std::shared_ptr<engine::ui::Sprite> KeyIcon();
void ResetRouletteStatics();
void ResetWheelStatics();
void ResetUpgradesStatics();
void ResetOfflineStatics();
void ResetProgressStatics();

}  // namespace tiptoe::rewards_internal
