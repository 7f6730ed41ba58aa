// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallLottery() {}
void ResetLotteryStatics() {}

}  // namespace tiptoe::rewards_internal
