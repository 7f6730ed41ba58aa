// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallRoulette() {}
void ResetRouletteStatics() {}

}  // namespace tiptoe::rewards_internal
