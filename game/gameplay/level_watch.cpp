// LevelWatch: a level that cannot end is lost rather than left waiting. Content is checked for
// what makes a level impossible at load (CheckContentPlayable); this catches what only shows in
// play, such as a hand pushed off the track or wedged against something it cannot pass.
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

namespace tiptoe {

void LevelWatch::Update() {
  HC::Core::Player* hand = HC::Core::Player::user.Get();
  const HC::Core::User* session = HC::Core::User::instance.Get();
  const bool walking = hand && session && session->gameIsRunning() && !hand->isDead() &&
                       hand->movementState() != MovementState::stopped;
  if (!walking) {
    // Each try (a new hand, a revive) is judged from where it starts.
    watched_ = {};
    return;
  }
  const engine::Vec3 at = hand->transform().position();
  if (watched_ != hand->Id()) {
    watched_ = hand->Id();
    startY_ = at.y;
    anchor_ = at;
    still_ = 0;
    return;
  }
  const char* why = nullptr;
  if (at.y < startY_ - kFallMetres) {
    why = "fell off its stage";
  } else if (std::hypot(at.x - anchor_.x, at.z - anchor_.z) >= kProgressMetres) {
    anchor_ = at;
    still_ = 0;
  } else if ((still_ += engine::Time::DeltaTime()) >= kStuckSeconds) {
    why = "has not got anywhere for a while";
  }
  if (!why) return;
  engine::Log(std::string("GAMEPLAY: the player's hand ") + why + "; the level is lost");
  watched_ = {};
  hand->Dead();
}

}  // namespace tiptoe
