// The finger half of the hand: item spawns, the reaction to interactive objects, cutting, fire,
// marks, footprints and death.
//
// [SECTION] Index
//   Finger spawns ... FillSpawn, RemoveFromSpawn
//   Reactions ....... UseInteractive, Smiles, items on fingers
//   Damage .......... cutting, fire, decals
//   Footprints
//   Death ........... Dead, CopyDecalsToRagdoll, MoveSpikesToRagdoll
#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/interactives.h"

namespace tiptoe {

namespace {

constexpr const char* kCactusName = "Cactus";
constexpr const char* kPoopName = "Poop";
constexpr const char* kSpikeTemplate = "cactus_spike";
constexpr const char* kFootstepTemplate = "poop_footstep";
constexpr const char* kDecalTexture = "default_decal";
constexpr const char* kDecalMap = "_DecalColorMap";
constexpr engine::Color kRed{1, 0, 0, 1};

// Weight 100 folds the finger away completely. A finger without a blend shape keeps the index -1
// and is left as it is, as is a null renderer.
void HideFinger(engine::SkinnedMeshRenderer* r, int blendShape) {
  if (r && blendShape >= 0) r->SetBlendShapeWeight(blendShape, 100.0f);
}

void ShowFinger(engine::SkinnedMeshRenderer* r, int blendShape) {
  if (r && blendShape >= 0) r->SetBlendShapeWeight(blendShape, 0.0f);
}

// The mesh the hand becomes at death: the ragdoll's own, else its graphicRender when that is not
// the hand's mesh itself.
engine::SkinnedMeshRenderer* RagdollMesh(const HC::Core::Ragdoll* ragdoll,
                                         const engine::SkinnedMeshRenderer* hand) {
  if (!ragdoll) return nullptr;
  if (engine::SkinnedMeshRenderer* own = ragdoll->ragdollRenderer()) return own;
  // graphicRender may be the living hand itself. Returning nullptr then keeps callers from
  // treating the hand as its own ragdoll and copying its marks back onto it.
  engine::SkinnedMeshRenderer* g = ragdoll->graphicRender.Get();
  return g != hand ? g : nullptr;
}

// The map is handed over by shared pointer, so the hand and its ragdoll parts refer to one
// texture. Null renderers and missing slots are skipped, which lets callers pass their targets
// unchecked.
void SetDecalMap(engine::Renderer* r, size_t slot, const std::shared_ptr<engine::Texture>& map) {
  if (!r) return;
  std::vector<engine::Material*> mats = r->materials();
  if (slot < mats.size() && mats[slot]) mats[slot]->SetTexture(kDecalMap, map);
}

}  // namespace

// [SECTION] Finger spawns
engine::GameObject* Finger::SpawnedObject(size_t index) const {
  // spawnedObjects can be shorter than spawns until FillSpawn or CreateItemsOnFinger resizes it,
  // so an index past its end counts as an empty spawn.
  return index < spawnedObjects.size() ? spawnedObjects[index].Get() : nullptr;
}

int Finger::SpawnIndexOf(const engine::GameObject* item) const {
  // Empty spawns hold null too, so without this test a destroyed item would match the first empty
  // spawn.
  if (!item) return -1;
  for (size_t i = 0; i < spawnedObjects.size(); ++i)
    if (spawnedObjects[i].Get() == item) return static_cast<int>(i);
  return -1;
}

// The item is attached to its spawn and grown from nothing, and a timer is set for its removal.
// The timer remembers the item instead of the index, because CreateItemsOnFinger may shuffle the
// spawns before it fires.
void Finger::FillSpawn(size_t index, engine::GameObject* go, float destroyTime) {
  if (!go || index >= spawns.size()) return;
  if (spawnedObjects.size() < spawns.size()) spawnedObjects.resize(spawns.size());
  // On this return the object is neither attached nor destroyed, so the caller should test the
  // spawn before making a copy.
  if (SpawnedObject(index)) return;
  spawnedObjects[index] = go;
  engine::Transform& t = go->transform();
  t.SetParent(spawns[index].Get(), false);
  t.SetLocalPosition(engine::Vec3(0.0f));
  t.SetLocalRotation(engine::math::Identity());
  t.SetLocalScale(engine::Vec3(0.0f));
  tween::Scale(t, 1.0f, kItemScaleSeconds);
  // The finger or the item may be gone when the timer fires. The weak references then give null,
  // and the callback does nothing.
  engine::Ref<Finger> self(this);
  engine::Ref<engine::GameObject> item(go);
  tween::DelayedCall(destroyTime, tween::Action([self, item] {
                       Finger* f = self.Get();
                       const int at = f ? f->SpawnIndexOf(item.Get()) : -1;
                       if (at >= 0) f->RemoveFromSpawn(static_cast<size_t>(at));
                     }),
                     true);
}

// The spawn stays occupied while the item shrinks, so FillSpawn refuses it for another
// kItemScaleSeconds. The entry is cleared only when the tween completes.
void Finger::RemoveFromSpawn(size_t index) {
  engine::GameObject* go = SpawnedObject(index);
  if (!go) return;
  engine::Ref<Finger> self(this);
  engine::Ref<engine::GameObject> item(go);
  tween::Scale(go->transform(), 0.0f, kItemScaleSeconds).OnComplete(tween::Action([self, item] {
    if (Finger* f = self.Get()) {
      // Looked up again because a shuffle during the shrinking may have moved the item to another
      // index.
      const int at = f->SpawnIndexOf(item.Get());
      if (at >= 0) f->spawnedObjects[static_cast<size_t>(at)] = nullptr;
    }
    // Outside the finger's test, so the item is destroyed even when its finger no longer exists.
    if (engine::GameObject* g = item.Get()) engine::Destroy(g);
  }));
}

// [SECTION] Reactions
void PlayerHand::UseInteractive(const Interactive& interactive) {
  // A good object raises the speed and smiles; a bad one costs a speed level first and then picks
  // its reaction by name or type. Values outside the enum change nothing.
  switch (interactive.interativeType) {
    case InteractiveType::Good:
      AddSpeedStack();
      Smiles("smiles_good");
      return;
    case InteractiveType::Bad:
      break;
    default:
      return;
  }
  RemoveSpeedLevel();
  // Names first: a fire trap named "Cactus" sprouts spikes.
  if (interactive.interactiveName == kCactusName) {
    Smiles("smiles_bad");
    Database* db = Database::GetDatabase();
    // Without a database or a spike template the hand still loses its speed level and plays the
    // smile, but no spikes grow.
    if (const engine::GameObject* spike = db ? db->GetObjectTemplate(kSpikeTemplate) : nullptr) {
      CreateItemsOnFinger(*spike, kCactusSpikes, FingerType::LeftLow);
      CreateItemsOnFinger(*spike, kCactusSpikes, FingerType::RightLow);
    }
  } else if (interactive.interactiveName == kPoopName) {
    Smiles("smiles_poop");
    CreateFootsteps();
  } else if (dynamic_cast<const FireTrap*>(&interactive)) {
    Smiles("smiles_fire");
  } else {
    Smiles("smiles_bad");
  }
}

void PlayerHand::Smiles(std::string_view key) {
  if (engine::ParticleEffect* fx = HandFx(key)) fx->Play();
}

// Shuffles the finger's spawns and fills the first itemsCount of them, so the items land on random
// places. Spawns already holding an item are passed over, not replaced by others: with 8 spawns, 6
// items asked for and 2 of the first 6 occupied, 4 new ones appear.
void PlayerHand::CreateItemsOnFinger(const engine::GameObject& item, int itemsCount,
                                     FingerType fingerType) {
  Finger* finger = GetFinger(fingerType);
  if (!finger) return;
  std::vector<engine::Ref<engine::Transform>>& spawns = finger->spawns;
  std::vector<engine::Ref<engine::GameObject>>& held = finger->spawnedObjects;
  // Makes the lists equally long, so that held[i] exists for every index in the shuffled order.
  held.resize(spawns.size());
  // The two lists are one list of records: shuffle them together.
  std::vector<size_t> order(spawns.size());
  std::iota(order.begin(), order.end(), size_t{0});
  HC::Core::Extensions::Shuffle(order, true);
  std::vector<engine::Ref<engine::Transform>> newSpawns;
  std::vector<engine::Ref<engine::GameObject>> newHeld;
  for (size_t i : order) {
    newSpawns.push_back(spawns[i]);
    newHeld.push_back(held[i]);
  }
  spawns = std::move(newSpawns);
  held = std::move(newHeld);
  // The negative count is raised to 0 before the cast; cast directly, -1 would become a huge
  // size_t and fill every spawn.
  const size_t count = std::min(static_cast<size_t>(std::max(itemsCount, 0)), spawns.size());
  for (size_t i = 0; i < count; ++i) {
    if (finger->SpawnedObject(i)) continue;
    // Lifetimes are staggered by a second: spawn 0 lasts 4 seconds, spawn 5 lasts 9, so the spikes
    // drop off one by one.
    if (engine::GameObject* copy = engine::Instantiate(item))
      finger->FillSpawn(i, copy, kSpikeLifetimeBase + static_cast<float>(i));
  }
}

// [SECTION] Damage
void PlayerHand::CutFinger(FingerType fingerType) {
  Finger* finger = GetFinger(fingerType);
  if (!finger || finger->cutted || !finger->isCutable()) return;
  finger->cutted = true;
  if (engine::Rigidbody* separate = finger->fingerRG.Get()) {
    engine::GameObject& go = separate->gameObject();
    finger->cutHome = go.transform().parent();
    finger->cutHomePosition = go.transform().localPosition();
    finger->cutHomeRotation = go.transform().localRotation();
    go.transform().SetParent(nullptr, true);
    go.SetActive(true);
  }
  engine::SkinnedMeshRenderer* hand = handRenderer.Get();
  HideFinger(hand, finger->blendshapeID);
  if (const HC::Core::Ragdoll* r = ragdoll.Get()) {
    if (r->graphicRender.Get() != hand) HideFinger(r->graphicRender.Get(), finger->blendshapeID);
    // The ragdoll's own model is built when it first wakes; until then Dead hides the cut
    // fingers on it after the swap.
    engine::SkinnedMeshRenderer* own = RagdollMesh(r, hand);
    if (own && own->sharedMesh) HideFinger(own, finger->blendshapeID);
  }
}

// Paints 12 marks, three on each of the four remaining fingers. Dead must come last, because it
// hands the hand's decal maps and hidden fingers over to the ragdoll.
void PlayerHand::CutFingers() {
  CutFinger(FingerType::LeftLow);
  CutFinger(FingerType::RightLow);
  for (int round = 0; round < 3; ++round) {
    for (FingerType f : {FingerType::LeftUpper, FingerType::RightMiddle, FingerType::RightUpper,
                         FingerType::LeftMiddle})
      CreateDecalOnFinger(f, kRed, kCutDecalSize);
  }
  Dead();
}

void PlayerHand::FireFinger(FingerType finger) {
  Finger* f = GetFinger(finger);
  if (!f || !f->isCutable()) return;
  if (engine::ParticleEffect* fx = f->fireParticles.Get()) fx->Play();
}

void PlayerHand::StopFire(FingerType finger) {
  Finger* f = GetFinger(finger);
  if (!f || !f->isCutable()) return;
  if (engine::ParticleEffect* fx = f->fireParticles.Get()) fx->Stop();
}

void PlayerHand::FireFingers() {
  FireFinger(FingerType::LeftLow);
  FireFinger(FingerType::RightLow);
}

void PlayerHand::StopFireOnFingers() {
  StopFire(FingerType::LeftLow);
  StopFire(FingerType::RightLow);
}

void PlayerHand::CreateDecalOnFinger(FingerType finger, const engine::Color& decalColor,
                                     float decalSize) {
  const Finger* f = GetFinger(finger);
  const engine::Collider* collider = f ? f->fingerCollider.Get() : nullptr;
  if (!collider) return;
  // A random point around the collider is pulled onto it by ClosestPoint, so repeated marks on one
  // finger spread out instead of stacking.
  const engine::Vec3 around = collider->transform().position() + engine::Random::InsideUnitSphere();
  CreateDecal(collider->ClosestPoint(around), decalColor, decalSize);
}

void PlayerHand::CreateDecal(const engine::Vec3& position, const engine::Color& color, float size) {
  engine::Vec3 look = engine::math::Forward();
  if (const CameraManager* cams = CameraManager::instance.Get())
    if (const engine::Camera* main = cams->mainCamera.Get()) look = main->transform().forward();
  DecalRequest request{.target = handRenderer.Get(),
                       .decal = GameplayTexture(kDecalTexture),
                       .position = position,
                       .rotation = engine::math::LookRotation(look),
                       .color = color,
                       .size = {size, size},
                       .depth = kHandDecalDepth,
                       .addPadding = true,
                       .cullBack = false,
                       .subtract = false};
  PaintDecal(request);
  // A glove covers the hand's skin, so the mark goes on the glove as well.
  for (const engine::Ref<engine::GameObject>& worn : currentWear) {
    const engine::GameObject* wear = worn.Get();
    engine::SkinnedMeshRenderer* r =
        wear ? wear->GetComponentInChildren<engine::SkinnedMeshRenderer>(true) : nullptr;
    if (!r || r == handRenderer.Get()) continue;
    const auto& mats = r->sharedMaterials();
    if (std::none_of(mats.begin(), mats.end(),
                     [](const auto& m) { return m && m->HasProperty(kDecalMap); }))
      continue;
    request.target = r;
    PaintDecal(request);
  }
}

// [SECTION] Footprints
void PlayerHand::CreateFootsteps() {
  // Footsteps has no end of its own, so a valid handle means prints are already being made. A
  // second routine would double them and flip the shared side flag out of turn.
  if (footstepsRoutine.IsValid()) return;
  footstepsRoutine = StartRoutine(Footsteps());
}

engine::Routine PlayerHand::Footsteps() {
  while (true) {
    const Finger* finger =
        GetFinger(changeFootstepSide ? FingerType::RightLow : FingerType::LeftLow);
    const engine::Transform* tip = finger ? finger->footstepSpawn.Get() : nullptr;
    // A print is made only when the fingertip is within kFootstepRadius of a floor collider. Until
    // then the same side is tried again each fixed step, so prints wait for the finger to touch
    // down.
    if (tip) {
      const engine::Vec3 at = tip->position();
      std::vector<engine::Ref<engine::Collider>> floor =
          engine::Physics::OverlapSphere(at, kFootstepRadius, FloorMask());
      const engine::Collider* first = floor.empty() ? nullptr : floor.front().Get();
      if (first) {
        // Lifted by 0.01 so the flat print does not coincide with the floor's surface and flicker.
        const engine::Vec3 point = first->ClosestPoint(at) + engine::math::Up() * kFootstepLift;
        Database* db = Database::GetDatabase();
        if (const engine::GameObject* tpl = db ? db->GetObjectTemplate(kFootstepTemplate) : nullptr)
          engine::Instantiate(*tpl, point, engine::math::Euler(-90, 0, 0));
        // The side changes only after a touchdown, which makes the prints alternate left and
        // right.
        changeFootstepSide = !changeFootstepSide;
        co_await engine::WaitSeconds(kFootstepSeconds);
      }
    }
    // Reached on every pass, with or without a print; without it the loop would spin forever while
    // no finger touches the floor.
    co_await engine::WaitFixedStep();
  }
}

// [SECTION] Death
void PlayerHand::Dead() {
  // A dead hand does not die twice; a stopped one (before the run, after the finish) cannot die.
  if (!isActiveAndNotDead(false)) return;
  isDead_ = true;
  deathPosition_ = transform().position();
  deathRotation_ = transform().rotation();
  // The ragdoll's model is built when the ragdoll first wakes, so it takes the swap first and
  // the hand's marks and hidden fingers after.
  HC::Core::Ragdoll* r = ragdoll.Get();
  if (r) r->EpicRagdoll(this, true, engine::math::Forward() * kDeathForwardPush);
  // The worn skins go down with the ragdoll instead of vanishing with the hand.
  if (r)
    if (engine::SkinnedMeshRenderer* fallen = RagdollMesh(r, handRenderer.Get()))
      if (engine::GameObject* body = r->ragdoll.Get()) RefitWear(fallen, &body->transform());
  CopyDecalsToRagdoll();
  MoveSpikesToRagdoll();
  if (r) {
    for (const engine::Ref<Finger>& f : fingers)
      if (const Finger* finger = f.Get(); finger && finger->cutted)
        HideFinger(RagdollMesh(r, handRenderer.Get()), finger->blendshapeID);
  }
  onDead.Raise();
  gameObject().SetActive(false);
}

void PlayerHand::CopyDecalsToRagdoll() {
  engine::SkinnedMeshRenderer* hand = handRenderer.Get();
  if (!hand) return;
  // Entries may be null, as with no ragdoll or no separate finger; SetDecalMap skips them.
  engine::Renderer* targets[] = {RagdollMesh(ragdoll.Get(), hand), nullptr, nullptr};
  if (const Finger* right = GetFinger(FingerType::RightLow)) targets[1] = right->render.Get();
  if (const Finger* left = GetFinger(FingerType::LeftLow)) targets[2] = left->render.Get();
  std::vector<engine::Material*> mats = hand->materials();
  // Slots 0 and 1 are the skin and the nails in HandModel's sub-mesh order. The targets must use
  // the same order for the marks to fit.
  for (size_t slot = 0; slot < 2 && slot < mats.size(); ++slot) {
    if (!mats[slot]) continue;
    // An unpainted hand has no map to hand on; the targets keep their empty slots.
    const std::shared_ptr<engine::Texture> map = mats[slot]->GetTexture(kDecalMap);
    if (!map) continue;
    for (engine::Renderer* r : targets) SetDecalMap(r, slot, map);
  }
}

// Hangs the spikes on the separate fingers, since those left on the hand would vanish when Dead
// deactivates it. They stay listed in spawnedObjects, where FillSpawn's timer looks for them.
void PlayerHand::MoveSpikesToRagdoll() {
  for (FingerType type : {FingerType::LeftLow, FingerType::RightLow}) {
    const Finger* finger = GetFinger(type);
    engine::Rigidbody* separate = finger ? finger->fingerRG.Get() : nullptr;
    if (!separate) continue;
    for (size_t i = 0; i < finger->spawnedObjects.size(); ++i)
      if (engine::GameObject* item = finger->SpawnedObject(i))
        item->transform().SetParent(&separate->transform(), true);
  }
}

// [SECTION] Revive
void PlayerHand::OnRevive() {
  // The fade is nearly opaque when the session pauses; the hand comes back under it.
  engine::Ref<PlayerHand> self(this);
  tween::DelayedCall(kReviveRestoreDelay, tween::Action(this, [self] {
                       if (PlayerHand* hand = self.Get()) hand->Revive();
                     }),
                     true);
}

void PlayerHand::Revive() {
  if (!isDead_) return;
  gameObject().SetActive(true);
  HC::Core::Ragdoll* r = ragdoll.Get();
  if (r) r->DisableRagdoll(this);
  RefitWear(handRenderer.Get(), graphic ? graphic.Get() : &transform());
  isDead_ = false;
  engine::SkinnedMeshRenderer* hand = handRenderer.Get();
  for (const engine::Ref<Finger>& f : fingers) {
    Finger* finger = f.Get();
    if (!finger || !finger->isCutable()) continue;
    StopFire(finger->fingerType);
    engine::Rigidbody* separate = finger->fingerRG.Get();
    if (finger->cutted) {
      finger->cutted = false;
      ShowFinger(hand, finger->blendshapeID);
      if (r) {
        ShowFinger(r->graphicRender.Get(), finger->blendshapeID);
        ShowFinger(RagdollMesh(r, hand), finger->blendshapeID);
      }
      if (separate) {
        engine::GameObject& go = separate->gameObject();
        go.SetActive(false);
        separate->SetVelocity(engine::Vec3(0.0f));
        separate->SetAngularVelocity(engine::Vec3(0.0f));
        go.transform().SetParent(finger->cutHome ? finger->cutHome.Get() : &transform(), false);
        go.transform().SetLocalPosition(finger->cutHomePosition);
        go.transform().SetLocalRotation(finger->cutHomeRotation);
      }
    }
    // Spikes that rode away on the separate finger go back to their spawns; their timers run on.
    for (size_t i = 0; i < finger->spawns.size(); ++i) {
      engine::GameObject* item = finger->SpawnedObject(i);
      engine::Transform* spawn = finger->spawns[i].Get();
      if (!item || !spawn) continue;
      item->transform().SetParent(spawn, false);
      item->transform().SetLocalPosition(engine::Vec3(0.0f));
      item->transform().SetLocalRotation(engine::math::Identity());
    }
  }
  const engine::Vec3 at = RevivePoint(deathPosition_);
  transform().SetPosition(at);
  transform().SetRotation(deathRotation_);
  if (engine::Rigidbody* body = rg.Get()) {
    body->SetKinematic(false);
    body->MovePosition(at);
    body->SetVelocity(engine::Vec3(0.0f));
  }
  // Lifted: a player who has not pressed yet must not walk into what lies ahead.
  if (movementState_ == MovementState::idle) RaiseHand(false);
  else SetMovementState(MovementState::idle);
  if (CameraManager* cams = CameraManager::instance.Get())
    if (HC::Core::TransformFollower* follower = cams->userCamera.Get())
      follower->SetTarget(groundPoint ? groundPoint.Get() : &transform(),
                          HC::Core::TransformFollower::InitialUpdateType::UpdateInstantly);
}

engine::Vec3 PlayerHand::RevivePoint(const engine::Vec3& position) const {
  static const uint32_t mask = engine::Layers::GetMask({"Interactables"});
  const Stage* stage = currentStage.Get();
  auto trapAt = [&](const engine::Vec3& p) {
    // The hand from the floor to the lifted palm, and its fingertips ahead of it.
    for (const engine::Vec3& centre : {p + engine::math::Up() * 0.3f, p + engine::math::Up() * 1.4f,
                                       p + engine::math::Up() * 0.3f + engine::math::Forward() * 0.6f}) {
      for (const engine::Ref<engine::Collider>& c :
           engine::Physics::OverlapSphere(centre, 1.0f, mask, engine::QueryTriggers::Collide)) {
        engine::Collider* collider = c.Get();
        const IBotPerceivable* seen = collider ? AI::PerceivableOf(*collider, nullptr) : nullptr;
        if (!seen || !(seen->isCutTrap() || seen->isFireTrap())) continue;
        if (!stage || collider->GetComponentInParent<Stage>(true) == stage) return true;
      }
    }
    return false;
  };
  const float startZ = stage && stage->playerStartPoint ? stage->playerStartPoint->position().z
                                                        : std::numeric_limits<float>::lowest();
  engine::Vec3 p = position;
  for (float back = 0; back <= kReviveMaxStepBack; back += kReviveStepBack) {
    p = position - engine::math::Forward() * back;
    if (p.z <= startZ) return {p.x, p.y, startZ};
    if (!trapAt(p)) return p;
  }
  return p;
}

}  // namespace tiptoe
