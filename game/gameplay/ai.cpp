// The bot's driver (AI) and the names database (Names).
#include <algorithm>

#include "engine/base/base.h"
#include "engine/random/random.h"
#include "engine/resources/resources.h"
#include "game/gameplay/gameplay.h"

namespace tiptoe {

// [SECTION] AI
void AI::InitializeAI() {
  // DetectObstacle and Update return early until this is set, so a driver that was not initialised
  // does nothing.
  AIRunned = true;
  const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get();
  // Without a stage manager the bot is set up as for stage 1, with an avoid chance of 10 and the
  // reduced speed.
  const int id = stages ? stages->currentStageID() : 1;
  avoidChance = 10;
  // The later test overrides the earlier one: stage 5 keeps 10, stage 7 gets 30, and stage 12
  // passes both and ends at 50.
  if (id > 5) avoidChance = 30;
  if (id > 10) avoidChance = 50;
  if (id <= 3)
    if (PlayerHand* h = host.Get()) h->SetSpeedFactor(0.9f);
  if (HC::Core::User* u = HC::Core::User::instance.Get())
    u->onGameRunned.Add(engine::Callback<>::Bind(this, &AI::OnGameRunned));
}

// Leaves the hand idle at the start of the run; Update then chooses between running and idle while
// the game is running.
void AI::OnGameRunned() {
  PlayerHand* h = host.Get();
  if (!h) return;
  if (engine::Animator* a = h->anim.Get()) a->SetBool("Idle", false);
  h->SetMovementState(MovementState::idle);
}

// Climbs from the collider towards the root, so a collider on a child object still finds the
// component on its parent. The owner is written only on a match and can be null if the component
// is not an engine object, so callers must check it.
IBotPerceivable* AI::PerceivableOf(engine::Collider& collider, engine::Object** owner) {
  for (engine::Transform* t = &collider.transform(); t; t = t->parent()) {
    if (auto* p = t->gameObject().GetComponent<IBotPerceivable>()) {
      if (owner) *owner = dynamic_cast<engine::Object*>(p);
      return p;
    }
  }
  return nullptr;
}

void AI::SeeInteractive(engine::Object& owner, const IBotPerceivable& interactive) {
  // One decision per object: the cast can report the same object many times while the hand
  // approaches, and rolling again on each report would turn a chance of 10 in 100 into a near
  // certainty.
  if (interactiveTarget.Get() == &owner) return;
  interactiveTarget = &owner;
  if (interactive.isCutTrap()) {
    obstacleFounded = true;
    engine::Log("avoid kill");
  } else if (interactive.perceivedType() == InteractiveType::Bad) {
    // The draw gives 0 to 99, so a chance of 30 succeeds for 0 to 29, which is 30 cases out of
    // 100. Cut traps skip this roll and are always treated as obstacles.
    const int r = engine::Random::Range(0, 100);
    if (avoidChance > static_cast<float>(r)) {
      obstacleFounded = true;
      engine::Log("avoid");
    } else {
      obstacleFounded = false;
    }
  } else {
    obstacleFounded = false;
  }
}

void AI::DetectObstacle() {
  PlayerHand* h = host.Get();
  // The player's hand carries the same template: its driver stays asleep.
  if (!AIRunned || !h) return;
  // Built on the first call and kept for later ones. Limiting the cast to this layer keeps floors
  // and hands on other layers from hiding a toy.
  static const uint32_t mask = engine::Layers::GetMask({"Interactables"});
  const engine::Transform& t = h->transform();
  engine::RaycastHit hit;
  if (!engine::Physics::SphereCast(t.position() + engine::math::Up() * kCastLift, kCastRadius,
                                   t.forward(), &hit, kCastDistance, mask))
    return;
  engine::Collider* collider = hit.collider.Get();
  if (!collider) return;
  engine::Object* owner = nullptr;
  IBotPerceivable* interactive = PerceivableOf(*collider, &owner);
  // Both are needed: the interface says how to react, and the owner is what SeeInteractive
  // compares to recognise a repeated sighting.
  if (!interactive || !owner) return;
  SeeInteractive(*owner, *interactive);
}

void AI::Update() {
  if (!AIRunned) return;
  const HC::Core::User* u = HC::Core::User::instance.Get();
  PlayerHand* h = host.Get();
  // Once the finish is reached this stops writing the movement state, so it does not overwrite
  // what the finish has set.
  if (!u || !u->gameIsRunning() || !h || h->finishReached) return;
  h->SetMovementState(obstacleFounded ? MovementState::idle : MovementState::running);
}

void AI::VisitFields(engine::FieldVisitor& v) {
  v.Field("host", host);
  v.Field("avoidChance", avoidChance);
}

}  // namespace tiptoe

namespace HC::Core {

namespace {

// Code points, so that a name with accents counts as it reads.
size_t CharCount(std::string_view s) {
  // In UTF-8 every byte after the first of a character has the form 10xxxxxx; counting the other
  // bytes gives 3 for "Zoë", which takes 4 bytes.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The result is a view into the argument, so it must not outlive that string. The carriage return
// is stripped at the end only, where SplitLines leaves it in files with Windows line ends.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Draws without replacement: the chosen entry leaves the list, so it cannot come up again until
// Load refills it. An exhausted list gives an empty string and a log line.
std::string DrawFrom(std::vector<std::string>& list, const char* what) {
  if (list.empty()) {
    engine::Log(std::string("GAMEPLAY: no ") + what + " left to draw");
    return {};
  }
  const size_t i = static_cast<size_t>(engine::Random::Range(0, static_cast<int>(list.size())));
  std::string out = std::move(list[i]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  return out;
}

}  // namespace

// Blank lines are kept, but a final line end adds no entry: "a\n\nb\n" gives "a", "" and "b".
// Carriage returns stay in the entries.
std::vector<std::string> Names::SplitLines(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void Names::Load() {
  // An unset asset name and a text that cannot be loaded both give an empty list, which the draw
  // methods handle.
  auto read = [](const std::string& asset) {
    if (asset.empty()) return std::vector<std::string>{};
    std::optional<std::string> text = engine::Resources::LoadText(asset);
    return text ? SplitLines(*text) : std::vector<std::string>{};
  };
  femaleNames = read(femaleNamesAsset);
  maleNames = read(maleNamesAsset);
  lastNames = read(lastNamesAsset);
  hobbiesStrings = read(hobbies);
}

// Returns what is left after earlier draws, because those remove entries from the same lists.
std::vector<std::string> Names::GetAllNames() const {
  std::vector<std::string> out = femaleNames;
  out.insert(out.end(), maleNames.begin(), maleNames.end());
  return out;
}

std::string Names::GetFemaleName() { return DrawFrom(femaleNames, "female name"); }
std::string Names::GetMaleName() { return DrawFrom(maleNames, "male name"); }
std::string Names::GetLastName() { return DrawFrom(lastNames, "last name"); }

// Unlike the name draws this leaves the list intact, so two characters may share a hobby.
std::string Names::GetHobby() const {
  if (hobbiesStrings.empty()) return {};
  return hobbiesStrings[static_cast<size_t>(
      engine::Random::Range(0, static_cast<int>(hobbiesStrings.size())))];
}

std::string Names::GetCountries() const {
  if (countries.empty()) return {};
  return countries[static_cast<size_t>(
      engine::Random::Range(0, static_cast<int>(countries.size())))];
}

void Names::RemoveOversize() {
  // The limit counts characters, not bytes: a name of 10 stays and one of 11 goes.
  std::erase_if(femaleNames, [](const std::string& n) { return CharCount(n) > 10; });
}

std::string Names::PickBotNickname(const std::vector<std::string>& names,
                                   std::string_view fallback) {
  std::vector<std::string> shortNames;
  for (const std::string& n : names) {
    // A blank line or a line end would otherwise pass as a short name and show as no name.
    const std::string_view t = Trimmed(n);
    // At most four characters after trimming: "Anna\r" passes as "Anna", while "Maria" does not.
    if (!t.empty() && CharCount(t) < 5) shortNames.emplace_back(t);
  }
  if (shortNames.empty()) return std::string(fallback);
  // Shuffling a local copy and taking its front makes the pick random without using up any of the
  // caller's names.
  Extensions::Shuffle(shortNames, true);
  return shortNames.front();
}

void Names::VisitFields(engine::FieldVisitor& v) {
  v.Field("femaleNamesAsset", femaleNamesAsset);
  v.Field("maleNamesAsset", maleNamesAsset);
  v.Field("lastNamesAsset", lastNamesAsset);
  v.Field("hobbies", hobbies);
  v.Field("countries", countries);
}

void Names::Awake() {
  instance = this;
  Load();
}

void Names::OnDestroy() {
  // Cleared only if it still points here, so destroying an older object does not unregister a
  // newer one.
  if (instance.Get() == this) instance = nullptr;
}

}  // namespace HC::Core
