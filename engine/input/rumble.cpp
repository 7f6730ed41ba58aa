// Gamepad rumble: the SDL game controller backend and the recording null twin.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "engine/base/base.h"
#include "engine/input/input.h"

namespace engine {

namespace {
// Non-finite input becomes 0 before the clamp, because std::clamp passes NaN through and the
// integer conversion in Motor() needs a real number.
float Strength(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
// Scales 0..1 to the full 16-bit motor range with rounding: 0.5 gives 32767.5, which becomes
// 32768, and 1 gives 65535, so the cast can't overflow.
Uint16 Motor(float v) { return static_cast<Uint16>(std::lround(Strength(v) * 0xFFFF)); }
}  // namespace

// [SECTION] NullRumbleDevice
bool NullRumbleDevice::Rumble(float lowFrequency, float highFrequency, uint32_t durationMs) {
  // The call is recorded even when `available` is false, with strengths as clamped: 1.5 is stored
  // as 1.
  calls.push_back({Strength(lowFrequency), Strength(highFrequency), durationMs, false});
  return available;
}

void NullRumbleDevice::Stop() { calls.push_back({0, 0, 0, true}); }

// [SECTION] GamepadRumble
struct GamepadRumble::Impl {
  bool initialised = false;
  SDL_GameController* controller = nullptr;

  // Keeps `controller` on an attached pad: drops an unplugged one, opens the first present one.
  bool Ensure() {
    if (!initialised) return false;
    if (controller && !SDL_GameControllerGetAttached(controller)) {
      SDL_GameControllerClose(controller);
      controller = nullptr;
    }
    // The loop ends at the first successful open; a failed open leaves null, so the next index is
    // tried.
    for (int i = 0; !controller && i < SDL_NumJoysticks(); ++i)
      if (SDL_IsGameController(i)) controller = SDL_GameControllerOpen(i);
    return controller != nullptr;
  }
};

GamepadRumble::GamepadRumble() : impl_(std::make_unique<Impl>()) {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    Log(std::string("INPUT: no game controller support (") + SDL_GetError() + "), rumble is off");
    return;
  }
  // Set before Ensure(), which refuses to work without it; the destructor also uses it to balance
  // the subsystem init.
  impl_->initialised = true;
  impl_->Ensure();
}

GamepadRumble::~GamepadRumble() {
  // The pad must be closed while its subsystem is still running.
  if (impl_->controller) SDL_GameControllerClose(impl_->controller);
  if (impl_->initialised) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool GamepadRumble::Rumble(float lowFrequency, float highFrequency, uint32_t durationMs) {
  // Looking again on each call picks up a pad connected after construction.
  if (!impl_->Ensure()) return false;
  return SDL_GameControllerRumble(impl_->controller, Motor(lowFrequency), Motor(highFrequency),
                                  durationMs) == 0;
}

void GamepadRumble::Stop() {
  // Skips Ensure(), so stopping never opens a pad.
  if (impl_->controller) SDL_GameControllerRumble(impl_->controller, 0, 0, 0);
}

bool GamepadRumble::Available() const { return impl_->controller != nullptr; }

}  // namespace engine
