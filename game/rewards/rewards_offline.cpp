// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallOffline() {}
void ResetOfflineStatics() {}

}  // namespace tiptoe::rewards_internal
