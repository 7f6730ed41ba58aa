// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallGift() {}
void ResetGiftStatics() {}

}  // namespace tiptoe::rewards_internal
