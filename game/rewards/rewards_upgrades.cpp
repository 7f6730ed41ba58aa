// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallUpgrades() {}
void ResetUpgradesStatics() {}

}  // namespace tiptoe::rewards_internal
