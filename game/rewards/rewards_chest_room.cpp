// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallChestRoom() {}
void ResetChestRoomStatics() {}

}  // namespace tiptoe::rewards_internal
