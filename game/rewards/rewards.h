// The rewards between levels: the keys and the chest room, the gift box and the lottery. Each is
// a screen of the game scene that the after-level chain (game/ui AfterLevelSteps) opens in the
// order of the game's flow, pays through the wallet and unlocks skins through the shop.
//
//   tiptoe::InstallRewards();   // after InstallShop, before RegisterScenes
//
// [SECTION] Index
//   Keys ........... UIKeys: the key bar, the saved key count, temporal keys
//   Chest room ..... ChestTreasure, UIChest, UIChestRoom
//   Gift box ....... UIGift
//   Lottery ........ UILottery
//   Roulette ....... UIRoulette
//   Fortune wheel .. UIFortuneWheel
//   Upgrades ....... Upgrade, UIUpgradeSlot, UpgradesUI
//   Offline earnings UIOfflineEarnings
//   Level progress . UIProgress, UIXP, UILeaguesProgress, UIPlayersList
//   Set-up ......... InstallRewards, ResetRewardsStatics
//
// Every screen lives in the game scene and is rebuilt with every level; the saved state (the key
// count) lives in the preference store. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/particles/particles.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "tween/tween.h"

namespace tiptoe {

// [SECTION] Keys

// [SECTION] Chest room

// [SECTION] Gift box

// [SECTION] Lottery

// [SECTION] Roulette

// [SECTION] Fortune wheel

// [SECTION] Upgrades

// [SECTION] Offline earnings

// [SECTION] Level progress

// [SECTION] Set-up
// Builds the reward screens into every game scene (joining the screens' registry), accepts the
// level's keys on a win, and adds the after-level steps in the game's order: the chest room after
// a win that brings the keys to three, the gift box after a won bonus stage, the lottery after a
// won stage whose id is a multiple of 8 while a skin is left to draw.
void InstallRewards();
// Process-lifetime state back to its start. For tests.
void ResetRewardsStatics();

}  // namespace tiptoe
