// Ragdoll and ProceduralRagdoll.
#include <algorithm>
#include <cctype>
#include <map>

#include "engine/base/base.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

namespace HC::Core {

namespace {

// Swaps an animated character for a physics ragdoll and back, in two variants. Ragdoll pairs bones
// by list position and guards its swaps with a flag, so a repeated enable or disable does nothing.
// ProceduralRagdoll pairs bones by name and also applies balancing forces on fixed steps. Both
// enable paths make the player's body kinematic and copy the pose, then detach the ragdoll, hide
// the character and show the ragdoll. Disabling gives the body back to physics, reattaches the
// ragdoll and shows the character again.
bool IsBallHand(const engine::Transform& bone) {
  std::string lower = bone.gameObject().name();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "ballhand";
}

// Copies world position and rotation; scale stays as the target has it.
void CopyPose(const engine::Transform& from, engine::Transform& to) {
  to.SetPosition(from.position());
  to.SetRotation(from.rotation());
}

// Every transform under root (root included), by name; the first of a name wins.
std::map<std::string, engine::Transform*> BonesByName(engine::Transform& root) {
  std::map<std::string, engine::Transform*> out;
  std::vector<engine::Transform*> stack{&root};
  while (!stack.empty()) {
    engine::Transform* t = stack.back();
    stack.pop_back();
    out.emplace(t->gameObject().name(), t);
    // Pushed last to first, so the first child is popped first. With children A and B, all of A's
    // subtree is visited before B, and a name found in both resolves to the one under A.
    for (int i = t->childCount() - 1; i >= 0; --i) stack.push_back(t->GetChild(i));
  }
  return out;
}

void SetColorOn(engine::Renderer* r, const engine::Color& c, std::initializer_list<size_t> slots) {
  if (!r) return;
  std::vector<engine::Material*> mats = r->materials();
  // Slots beyond the material list or holding null are skipped: {0, 2} on a renderer with two
  // materials colours slot 0 alone.
  for (size_t slot : slots)
    if (slot < mats.size() && mats[slot]) mats[slot]->SetColor("_Color", c);
}

}  // namespace

engine::SkinnedMeshRenderer* Ragdoll::ragdollRenderer() const {
  engine::GameObject* r = ragdoll.Get();
  return r ? r->GetComponentInChildren<engine::SkinnedMeshRenderer>(true) : nullptr;
}

void Ragdoll::EpicRagdoll(Player* player, bool epic, std::optional<engine::Vec3> additionalForce) {
  // Has to be tested before EnableRagdoll, which sets the flag itself; a ragdoll that is already
  // active gets no second kick.
  if (ragdollEnabled) return;
  EnableRagdoll(player);
  if (epic) {
    if (engine::Rigidbody* hip = ragdollHip.Get()) {
      const engine::Transform& t = hip->transform();
      // One unit behind the hip and half a unit below it, so the blast throws the body forwards
      // and up. A hip at (0, 1, 0) facing +z gives a centre of (0, 0.5, -1).
      const engine::Vec3 center = t.position() - t.forward() - engine::math::Up() * 0.5f;
      hip->AddExplosionForce(kEpicForce, center, kEpicRadius, kEpicUpwards,
                             engine::ForceMode::VelocityChange);
    }
  }
  if (additionalForce) {
    // Each body gets the same change of velocity whatever its mass, so the limbs leave together
    // instead of the light ones racing ahead.
    if (engine::GameObject* r = ragdoll.Get())
      for (engine::Rigidbody* body : r->GetComponentsInChildren<engine::Rigidbody>(true))
        body->AddForce(*additionalForce, engine::ForceMode::VelocityChange);
  }
}

void Ragdoll::EnableRagdoll(Player* player) {
  if (ragdollEnabled) return;
  ragdollEnabled = true;
  if (player)
    if (engine::Rigidbody* body = player->rg.Get()) body->SetKinematic(true);
  size_t i = 0;
  for (const engine::Ref<engine::Transform>& bone : originalBones) {
    const engine::Transform* b = bone.Get();
    // The ragdoll list has no entry for a ball hand, so skipping one must not advance i. Originals
    // hip, BallHand, arm pair hip with ragdoll bone 0 and arm with 1.
    if (!b || IsBallHand(*b)) continue;
    if (i < ragdollBones.size())
      if (engine::Transform* r = ragdollBones[i].Get()) CopyPose(*b, *r);
    // Advances even when the ragdoll bone is missing, which keeps later pairs aligned.
    ++i;
  }
  // Detached before the character is switched off; a ragdoll still parented beneath it would be
  // hidden too.
  if (engine::GameObject* r = ragdoll.Get()) r->transform().SetParent(nullptr, true);
  if (engine::GameObject* c = character.Get()) c->SetActive(false);
  if (engine::GameObject* r = ragdoll.Get()) r->SetActive(true);
}

void Ragdoll::DisableRagdoll(Player* player) {
  if (!ragdollEnabled) return;
  // Bots leave the user camera alone. For the user it returns to the ground point, or to the
  // player's own transform if there is none.
  if (player && !player->isBot) {
    if (tiptoe::CameraManager* cams = tiptoe::CameraManager::instance.Get())
      if (TransformFollower* follower = cams->userCamera.Get())
        follower->SetTarget(player->groundPoint ? player->groundPoint.Get() : &player->transform(),
                            TransformFollower::InitialUpdateType::UpdateSmoothly);
  }
  if (player) {
    if (engine::Rigidbody* body = player->rg.Get()) {
      body->SetKinematic(false);
      if (engine::Rigidbody* hip = ragdollHip.Get()) {
        // The player resumes where the ragdoll's hip ended up. Only position is carried over;
        // rotation is left as it was.
        body->transform().SetPosition(hip->transform().position());
        body->MovePosition(hip->transform().position());
      }
    }
  }
  if (engine::GameObject* r = ragdoll.Get()) {
    r->SetActive(false);
    // The ragdoll goes back under the player's graphic, else beside the character under its
    // parent, else to the scene root.
    engine::Transform* parent = player && player->graphic ? player->graphic.Get() : nullptr;
    if (!parent && character) parent = character->transform().parent();
    r->transform().SetParent(parent, true);
  }
  if (engine::GameObject* c = character.Get()) c->SetActive(true);
  ragdollEnabled = false;
}

// Colours the character and the ragdoll alike, so the swap between them doesn't show. This one
// reaches slots 0 and 2, while ColorPlayer touches slot 0 alone.
void Ragdoll::ColorMesh(const engine::Color& color) {
  SetColorOn(graphicRender.Get(), color, {0, 2});
  SetColorOn(ragdollRenderer(), color, {0, 2});
}

void Ragdoll::ColorPlayer(const engine::Color& color) {
  SetColorOn(graphicRender.Get(), color, {0});
  SetColorOn(ragdollRenderer(), color, {0});
}

void Ragdoll::VisitFields(engine::FieldVisitor& v) {
  v.Field("graphicRender", graphicRender);
  v.Field("character", character);
  v.Field("ragdoll", ragdoll);
  v.Field("originalHip", originalHip);
  v.Field("ragdollHip", ragdollHip);
  v.Field("hands", hands);
  v.Field("originalBones", originalBones);
  v.Field("ragdollBones", ragdollBones);
}

// [SECTION] ProceduralRagdoll
void ProceduralRagdoll::EnableRagdoll() {
  Player* logic = characterLogic.Get();
  engine::Rigidbody* body = logic ? logic->rg.Get() : nullptr;
  if (body) body->SetKinematic(true);
  const engine::Vec3 velocity = body ? body->velocity() : engine::Vec3(0.0f);
  for (const BodyPart& part : partsForBalance)
    if (engine::Rigidbody* rb = part.rg.Get()) rb->SetVelocity(velocity);
  // Matching by name needs no parallel lists: the two hierarchies may differ in order or size, and
  // a bone without a namesake keeps its pose.
  if (originalHip && ragdollHip) {
    auto ragdollBones = BonesByName(*ragdollHip);
    for (auto& [name, bone] : BonesByName(*originalHip))
      if (auto it = ragdollBones.find(name); it != ragdollBones.end()) CopyPose(*bone, *it->second);
  }
  if (engine::GameObject* r = ragdoll.Get()) r->transform().SetParent(nullptr, true);
  if (engine::GameObject* c = character.Get()) c->SetActive(false);
  if (engine::GameObject* r = ragdoll.Get()) r->SetActive(true);
}

void ProceduralRagdoll::DisableRagdoll() {
  Player* logic = characterLogic.Get();
  if (logic)
    if (engine::Rigidbody* body = logic->rg.Get()) body->SetKinematic(false);
  // The reverse copy: the model takes the pose physics left the ragdoll in, while the ragdoll is
  // still active.
  if (originalHip && ragdollHip) {
    auto modelBones = BonesByName(*originalHip);
    for (auto& [name, bone] : BonesByName(*ragdollHip))
      if (auto it = modelBones.find(name); it != modelBones.end()) CopyPose(*bone, *it->second);
  }
  if (engine::GameObject* r = ragdoll.Get()) {
    engine::Transform* parent = logic && logic->graphic ? logic->graphic.Get() : nullptr;
    if (!parent && character) parent = character->transform().parent();
    r->transform().SetParent(parent, true);
  }
  if (engine::GameObject* c = character.Get()) c->SetActive(true);
  if (engine::GameObject* r = ragdoll.Get()) r->SetActive(false);
}

// Launches a copy of the testHit body from the prototype's own position and rotation, along its
// forward axis. As a velocity change, force acts as a speed and mass has no effect.
void ProceduralRagdoll::DebugHit() {
  engine::Rigidbody* proto = testHit.Get();
  if (!proto) return;
  const engine::Transform& t = proto->transform();
  engine::GameObject* copy = engine::Instantiate(proto->gameObject(), t.position(), t.rotation());
  if (!copy) return;
  if (engine::Rigidbody* rb = copy->GetComponent<engine::Rigidbody>())
    rb->AddForce(t.forward() * force, engine::ForceMode::VelocityChange);
}

void ProceduralRagdoll::Balance(float step) {
  if (balance)
    for (const BodyPart& part : partsForBalance)
      if (engine::Rigidbody* rb = part.rg.Get()) rb->AddForce(engine::math::Up() * part.force);
  // The legs are pushed down whether or not balance holds; only the upward lift above is switched
  // off.
  for (const BodyPart& part : legs)
    if (engine::Rigidbody* rb = part.rg.Get()) rb->AddForce(-engine::math::Up() * part.force);
  if (engine::Rigidbody* h = hip.Get()) {
    // Checked after the forces, so a loss of balance stops the lift from the next step. The timer
    // is refilled on each step the hip is too fast, so recovery is counted from the last such
    // step.
    if (glm::length(h->velocity()) > breakBalanceMagnitude) {
      balance = false;
      resetBalanceTime = kResetBalanceSeconds;
    }
  }
  // Balance returns only when a running timer reaches zero. If balance is false while the timer is
  // already at zero, nothing here restores it.
  if (resetBalanceTime > 0) {
    resetBalanceTime -= step;
    if (resetBalanceTime <= 0) balance = true;
  }
}

void ProceduralRagdoll::VisitFields(engine::FieldVisitor& v) {
  v.Field("characterLogic", characterLogic);
  v.Field("character", character);
  v.Field("ragdoll", ragdoll);
  v.Field("originalHip", originalHip);
  v.Field("ragdollHip", ragdollHip);
  v.Field("hip", hip);
  v.Field("breakBalanceMagnitude", breakBalanceMagnitude);
  v.Field("balance", balance);
  v.Field("testHit", testHit);
  v.Field("force", force);
}

void ProceduralRagdoll::FixedUpdate() { Balance(engine::Time::FixedDeltaTime()); }

}  // namespace HC::Core
