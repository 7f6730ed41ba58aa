// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallWheel() {}
void ResetWheelStatics() {}

}  // namespace tiptoe::rewards_internal
