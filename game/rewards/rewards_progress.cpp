// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallProgress() {}
void ResetProgressStatics() {}

}  // namespace tiptoe::rewards_internal
