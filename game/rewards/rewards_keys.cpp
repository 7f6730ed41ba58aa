// Placeholder until this part lands.
#include "game/rewards/rewards_internal.h"

namespace tiptoe::rewards_internal {

void InstallKeys() {}
void ResetKeysStatics() {}

}  // namespace tiptoe::rewards_internal
