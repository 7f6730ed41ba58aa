// Interactive objects, their add-ons, and the module's texture and decal helpers.
//
// [SECTION] Index
//   Contract and base ... InteractableNotImplemented, PlayerOf, Interactive, BrushWobble
//   Add-ons ............. InteractiveHelper and the four small ones, ExplodeParts
//   Helpers ............. GameplayTexture, PaintDecal
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/resources/resources.h"
#include "engine/time/time.h"
#include "game/gameplay/decals.h"
#include "game/gameplay/interactives.h"

namespace HC::Core {

// Its noreturn declaration is what lets the bool members of Interactive below end without a return
// statement.
void InteractableNotImplemented(const char* member) {
  const std::string message = std::string(member) + ": not implemented";
  engine::AssertFailed("false", message.c_str(), __FILE__, __LINE__);
}

}  // namespace HC::Core

namespace tiptoe {

namespace {

constexpr std::array<std::string_view, 2> kInteractiveTypeNames = {"Good", "Bad"};

// tween::Ease in declaration order, for templates.
constexpr std::array<std::string_view, 31> kEaseNames = {
    "Linear",    "InSine",     "OutSine",    "InOutSine", "InQuad",    "OutQuad",    "InOutQuad",
    "InCubic",   "OutCubic",   "InOutCubic", "InQuart",   "OutQuart",  "InOutQuart", "InQuint",
    "OutQuint",  "InOutQuint", "InExpo",     "OutExpo",   "InOutExpo", "InCirc",     "OutCirc",
    "InOutCirc", "InBack",     "OutBack",    "InOutBack", "InElastic", "OutElastic", "InOutElastic",
    "InBounce",  "OutBounce",  "InOutBounce"};
// Checks the count only. Reordered names would still compile but load the wrong ease, because the
// index is cast straight to the enum.
static_assert(static_cast<size_t>(tween::Ease::InOutBounce) + 1 == kEaseNames.size());

}  // namespace

std::span<const std::string_view> EnumNames(InteractiveType) {
  return kInteractiveTypeNames;
}

// Starts at the collider's own object and climbs to the root, so a collider deep inside a hand
// finds its owner; the nearest Player wins.
Player* PlayerOf(const engine::Collider& collider) {
  for (const engine::Transform* t = &collider.transform(); t; t = t->parent())
    if (Player* p = t->gameObject().GetComponent<Player>()) return p;
  return nullptr;
}

// [SECTION] Interactive
bool Interactive::isDone() const {
  HC::Core::InteractableNotImplemented("Interactive.isDone");
}
void Interactive::SetIsDone(bool) {
  HC::Core::InteractableNotImplemented("Interactive.isDone");
}
bool Interactive::Interact() {
  HC::Core::InteractableNotImplemented("Interactive.Interact()");
}

// True means only that a host was given: a Player that is not a PlayerHand gets no reaction yet
// still returns true.
bool Interactive::Interact(Player* host) {
  if (!host) return false;
  if (auto* hand = dynamic_cast<PlayerHand*>(host)) hand->UseInteractive(*this);
  return true;
}

// Colliders with no Player on their object or above it, such as scenery, are ignored.
void Interactive::OnTriggerEnter(engine::Collider& other) {
  if (Player* p = PlayerOf(other)) Interact(p);
}

void Interactive::VisitFields(engine::FieldVisitor& v) {
  v.Field("interactiveName", interactiveName);
  v.Field("interativeType", interativeType);
}

void BrushWobble::OnTriggerEnter(engine::Collider& other) {
  Player* player = PlayerOf(other);
  if (!player) return;
  std::vector<engine::ObjectId>& inside = inside_.value;
  const bool first = inside.empty();
  inside.push_back(other.Id());
  if (!first) return;
  if (engine::SkinnedMeshRenderer* r = target.Get()) {
    wobble_.value.Kill(false);
    engine::Ref<engine::SkinnedMeshRenderer> ref(r);
    const int shape = blendShape;
    const float from = startValue;
    wobble_.value = tween::To([from] { return from; },
                              [ref, shape](const float& value) {
                                if (engine::SkinnedMeshRenderer* m = ref.Get())
                                  m->SetBlendShapeWeight(shape, value);
                              },
                              endValue, seconds)
                        .SetEase(tween::Ease::InOutSine)
                        .SetDelay(delay)
                        .SetTarget(r);
  }
  if (InteractiveSound* sound = GetComponent<InteractiveSound>()) sound->OnInteract(*player);
}

void BrushWobble::OnTriggerExit(engine::Collider& other) {
  std::vector<engine::ObjectId>& inside = inside_.value;
  if (auto it = std::find(inside.begin(), inside.end(), other.Id()); it != inside.end())
    inside.erase(it);
}

void BrushWobble::VisitFields(engine::FieldVisitor& v) {
  v.Field("target", target);
  v.Field("blendShape", blendShape);
  v.Field("startValue", startValue);
  v.Field("endValue", endValue);
  v.Field("delay", delay);
  v.Field("seconds", seconds);
}

// [SECTION] Add-ons
void InteractiveHelper::Start() {
  interactive = GetComponentInParent<Interactive>(true);
  if (Interactive* i = interactive.Get()) {
    // Both events are heard, since an add-on may override either form of OnInteract.
    i->onInteract().Add(engine::Callback<>::Bind(this, &InteractiveHelper::Heard));
    i->onInteractWithPlayer().Add(
        engine::Callback<Player&>::Bind(this, &InteractiveHelper::HeardPlayer));
  }
}

// Binding the same object and method again gives Remove the callback that Start added. Without
// this the Interactive could call a destroyed helper. The Interactive may be gone first, hence the
// check.
void InteractiveHelper::OnDestroy() {
  if (Interactive* i = interactive.Get()) {
    i->onInteract().Remove(engine::Callback<>::Bind(this, &InteractiveHelper::Heard));
    i->onInteractWithPlayer().Remove(
        engine::Callback<Player&>::Bind(this, &InteractiveHelper::HeardPlayer));
  }
}

void InteractiveAnimationPlay::OnInteract(Player&) {
  if (engine::Animator* a = animator.Get()) a->SetTrigger(triggerName);
}

void InteractiveAnimationPlay::VisitFields(engine::FieldVisitor& v) {
  v.Field("triggerName", triggerName);
  v.Field("animator", animator);
}

void InteractiveMover::OnInteract(Player&) {
  engine::Transform* t = target.Get();
  if (!t) return;
  // A relative move is measured from where the target stands at the hit, so repeated hits carry it
  // further; an absolute one has a fixed goal. From x = 2 with a vector of 3, the goals are 5 and
  // 3.
  const engine::Vec3 to = isRelative ? t->position() + targetVector : targetVector;
  tween::Move(*t, to, time).SetEase(ease);
}

void InteractiveMover::VisitFields(engine::FieldVisitor& v) {
  v.Field("target", target);
  v.Field("targetVector", targetVector);
  v.Field("isRelative", isRelative);
  v.Field("time", time);
  int e = static_cast<int>(ease);
  v.VisitEnum("ease", e, kEaseNames);
  // Keeps a bad index from the data within the 31 named eases, 0 to 30.
  ease = static_cast<tween::Ease>(std::clamp(e, 0, static_cast<int>(kEaseNames.size()) - 1));
}

void InteractiveSlowdown::OnInteract(Player& player) {
  if (auto* hand = dynamic_cast<PlayerHand*>(&player)) hand->Slowdown(endTime, speed);
}

void InteractiveSlowdown::VisitFields(engine::FieldVisitor& v) {
  v.Field("endTime", endTime);
  v.Field("speed", speed);
}

float InteractiveSound::NextPitch(float now) {
  Interactive* mine = interactive.Get();
  if (raisePitch) {
    // The count wraps to 0 on reaching the limit: with raiseLimit 3 it runs 1, 2, 0, 1. A limit of
    // 0 or 1 holds it at 0.
    if (++raisePitchCount >= raiseLimit) raisePitchCount = 0;
    const Interactive* last = lastUsedinteractive.Get();
    const float since = now - lastTimePitchChanged;
    // Runs are told apart by name, not by object: hitting two objects of the same name continues
    // the run, while a different name within two seconds restarts it.
    if (last && mine && last->interactiveName != mine->interactiveName &&
        since < kPitchWindowSeconds)
      raisePitchCount = 0;
    // A pause of more than two seconds also ends the run. A stored time of 0 stands for no hit so
    // far, so the first hit is not taken for a pause.
    if (lastTimePitchChanged != 0 && since > kPitchWindowSeconds) raisePitchCount = 0;
    lastUsedinteractive = mine;
    lastTimePitchChanged = now;
  }
  // A random pitch replaces the raised one, though the shared count above has still advanced for
  // other instances.
  if (randomPitch) return engine::Random::Range(pitchRange.x, pitchRange.y);
  // One step of 0.1 per count, centred on count 1: counts 1, 2 and 3 give 1.0, 1.1 and 1.2.
  return 1.0f + kPitchPerHit * static_cast<float>(raisePitchCount - 1);
}

void InteractiveSound::OnInteract(Player&) {
  // Leaving before NextPitch keeps muted objects from advancing or breaking the run that all
  // instances share.
  if (mute) return;
  const float pitch = NextPitch(static_cast<float>(engine::Time::ElapsedTime()));
  const Interactive* i = interactive.Get();
  if (!i) return;
  if (const auto& play = GameplayHooksRef().playClip) play(i->interactiveName, 1.0f, pitch);
}

void InteractiveSound::VisitFields(engine::FieldVisitor& v) {
  v.Field("mute", mute);
  v.Field("raisePitch", raisePitch);
  v.Field("raiseLimit", raiseLimit);
  v.Field("randomPitch", randomPitch);
  v.Field("pitchRange", pitchRange);
}

// Statics outlive the scene, so this puts the run back to its state before the first hit.
void InteractiveSound::ResetShared() {
  raisePitchCount = 0;
  lastTimePitchChanged = 0;
  lastUsedinteractive = nullptr;
}

void ExplodeParts::OnInteract(Player&) {
  // Without an explodeCenter the blast starts from this object's own position.
  const engine::Vec3 center = explodeCenter ? explodeCenter->position() : transform().position();
  for (size_t i = 0; i < parts.size(); ++i) {
    engine::Rigidbody* part = parts[i].Get();
    if (!part) continue;
    // Must come before the force, as a kinematic body does not respond to forces.
    part->SetKinematic(false);
    part->AddExplosionForce(explosionForce, center, explosionRadius, 0.0f,
                            engine::ForceMode::Impulse);
    // The delayed call holds a Ref and looks it up again, because the part may be destroyed before
    // its time is up.
    engine::Ref<engine::GameObject> go(&part->gameObject());
    // Parts vanish one second apart, at 20, 21, 22 seconds and so on. An empty slot still uses up
    // its index, leaving a gap.
    tween::DelayedCall(kPartLifetimeBase + static_cast<float>(i), tween::Action([go] {
                         if (engine::GameObject* g = go.Get()) engine::Destroy(g);
                       }),
                       true);
  }
}

void ExplodeParts::VisitFields(engine::FieldVisitor& v) {
  v.Field("explosionForce", explosionForce);
  v.Field("explosionRadius", explosionRadius);
  v.Field("explodeCenter", explodeCenter);
  v.Field("parts", parts);
}

// [SECTION] Helpers
namespace {

struct TextureCache {
  std::filesystem::path contentDir;
  // The transparent comparison lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<engine::Texture>, std::less<>> byName;
};

TextureCache& Cache() {
  static TextureCache cache;
  return cache;
}

// A white spot whose alpha falls off towards the rim, for marks when the content has none.
std::shared_ptr<engine::Texture> BuiltInDecal() {
  constexpr int kSide = 64;
  engine::Image image(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Maps pixel centres to -1..1, so the spot is symmetric: x = 0 gives about -0.984 and x = 63
      // about 0.984.
      const float dx = (static_cast<float>(x) + 0.5f) / kSide * 2 - 1;
      const float dy = (static_cast<float>(y) + 0.5f) / kSide * 2 - 1;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Opaque out to 0.75 of the radius, then a linear fade to nothing at the rim: a distance of
      // 0.9 gives 0.4, stored as 102. The clamp covers the centre and the corners.
      const float a = std::clamp((1.0f - d) / 0.25f, 0.0f, 1.0f);
      image.SetPixel(x, y, {255, 255, 255, static_cast<uint8_t>(std::lround(a * 255))});
    }
  }
  auto tex = std::make_shared<engine::Texture2D>(std::move(image));
  tex->name = "default_decal (built-in)";
  tex->wrapMode = engine::WrapMode::Clamp;
  return tex;
}

}  // namespace

std::shared_ptr<engine::Texture> GameplayTexture(std::string_view name) {
  TextureCache& cache = Cache();
  // Cached names hold for one content directory only, so a change of directory drops them all.
  // Callers holding a texture keep it alive through their shared_ptr.
  if (cache.contentDir != engine::Resources::ContentDir()) {
    cache.byName.clear();
    cache.contentDir = engine::Resources::ContentDir();
  }
  if (auto it = cache.byName.find(name); it != cache.byName.end()) return it->second;
  std::string resource(name);
  if (const Database* db = Database::GetDatabase()) {
    if (auto it = db->content.textures.find(resource); it != db->content.textures.end())
      resource = it->second;
  }
  std::shared_ptr<engine::Texture> tex;
  const std::filesystem::path file =
      engine::Resources::ContentDir() / "Resources" / (resource + ".png");
  std::error_code ec;
  // The error_code form reports a missing or unreadable path as false instead of throwing.
  if (std::filesystem::is_regular_file(file, ec)) tex = engine::Texture2D::LoadPng(file);
  if (!tex) {
    // Tests the requested name, not the resource it was mapped to, so the fallback also works when
    // the Database names a missing file.
    if (name == "default_decal") {
      tex = BuiltInDecal();
    } else {
      engine::Log("GAMEPLAY: no texture \"" + std::string(name) + "\" (looked for " +
                  file.string() + ")");
    }
  }
  // A null result is cached too, which limits the log to once per name. A file or Database entry
  // added later is noticed only after the cache is cleared.
  cache.byName.emplace(std::string(name), tex);
  return tex;
}

void ClearGameplayTextureCache() {
  Cache() = {};
}

namespace {
DecalSink& Sink() {
  static DecalSink sink;
  return sink;
}
}  // namespace

void SetDecalSink(DecalSink sink) {
  Sink() = std::move(sink);
}

namespace {
bool& Unseen() {
  static bool unseen = false;
  return unseen;
}
}  // namespace

void SetDecalsUnseen(bool unseen) {
  Unseen() = unseen;
}

bool DecalsUnseen() {
  return Unseen();
}

void PaintDecal(const DecalRequest& q) {
  if (const DecalSink& sink = Sink()) {
    sink(q);
    return;
  }
  if (Unseen()) return;
  DecalsManager* decals = DecalsManager::instance.Get();
  if (!decals || !q.target) return;
  decals->Paint(q.target, q.decal, q.position, q.rotation, q.color, q.size, q.depth, q.addPadding,
                q.cullBack, q.subtract);
}

}  // namespace tiptoe
