// Stage progression: the play sequence, the loop queue, building stages; Stage, Database and
// DifficultyManager.
//
// [SECTION] Index
//   Stage ............. the stage component: bot track, hands, sky, finish
//   Database .......... name-keyed templates
//   DifficultyManager
//   StageManager ...... progress keys, id arithmetic, the Mix queue, instantiation
#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "game/core/core.h"

namespace tiptoe {

namespace {

constexpr const char* kSkyIdKey = "Sky ID";
constexpr const char* kPlayerHandTemplate = "player_hand";
constexpr const char* kFinishName = "Finish";
// Where the bot's copy of the stage runs, beside the player's.
constexpr engine::Vec3 kBotStageOffset{15.0f, 0.0f, -10.0f};
constexpr float kBotStartBehind = 1.5f;

constexpr std::array<std::string_view, 5> kStageTypeNames = {"Default", "Bonus", "Boss",
                                                             "Tutorial", "Creative"};

// Depth first: a child is tested before its own descendants, and its whole subtree before the next
// sibling. The starting transform itself is not tested. An object being destroyed is skipped
// together with everything below it.
engine::GameObject* FindNamed(engine::Transform& t, std::string_view name) {
  for (int i = 0; i < t.childCount(); ++i) {
    engine::Transform* child = t.GetChild(i);
    if (child->gameObject().IsDestroying()) continue;
    if (child->gameObject().name() == name) return &child->gameObject();
    if (engine::GameObject* found = FindNamed(*child, name)) return found;
  }
  return nullptr;
}

}  // namespace

// The argument only selects the overload; its value is not used.
std::span<const std::string_view> EnumNames(StageType) { return kStageTypeNames; }

void RegisterCoreComponents() { engine::RegisterComponent<Stage>("Stage"); }

// [SECTION] Stage
void Stage::VisitFields(engine::FieldVisitor& v) {
  v.Field("stageType", stageType);
  v.Field("playerStartPoint", playerStartPoint);
}

// The bot's copy does not register itself as actualStage, so destroying it leaves the player's
// stage in place.
void Stage::OnDestroy() {
  if (actualStage.Get() == this) actualStage = nullptr;
}

// The bot's copy must be made before the player's hand is spawned. The hand becomes a child of
// this stage, so a later copy would contain a player hand as well.
void Stage::InitilizeMainStage() {
  actualStage = this;
  if (Settings::GetSettings().enableBot) SpawnBotTrace();
  UpdateSky();
  SpawnHand(true);
  currentFinish = FindFinish();
}

// A reduced setup for the copy: it leaves actualStage and the sky alone and spawns no bot trace,
// since a copy that copied itself would go on without end.
void Stage::InitializeBotStage() {
  SpawnHand(false);
  currentFinish = FindFinish();
}

engine::GameObject* Stage::FindFinish() const { return FindNamed(transform(), kFinishName); }

// Returns null when there is no database or no hand template. Otherwise the hand is parented to
// the stage and handed to the hook with the player flag, which tells the two kinds apart.
engine::GameObject* Stage::SpawnHand(bool player) {
  Database* db = Database::GetDatabase();
  engine::GameObject* tpl = db ? db->GetObjectTemplate(kPlayerHandTemplate) : nullptr;
  if (!tpl) return nullptr;
  engine::Transform* start = playerStartPoint.Get();
  if (!start) {
    engine::Log("CORE: stage \"" + gameObject().name() +
                "\" has no playerStartPoint; the hand starts at the stage's origin");
    start = &transform();
  }
  engine::Vec3 position = start->position();
  // The bot starts 1.5 units back along the fixed Forward() axis, not along the direction in which
  // the start point is turned.
  if (!player) position -= engine::math::Forward() * kBotStartBehind;
  engine::GameObject* hand = engine::Instantiate(*tpl, position, start->rotation(), &transform());
  if (hand) {
    if (const auto& init = Hooks().initializeHand) init(*hand, player);
  }
  return hand;
}

void Stage::SpawnBotTrace() {
  engine::GameObject* copy = engine::Instantiate(gameObject(), &transform());
  if (!copy) return;
  // The offset is added to the local position the copy already has: a copy at (1, 0, 2) moves to
  // (16, 0, -8).
  copy->transform().SetLocalPosition(copy->transform().localPosition() + kBotStageOffset);
  if (Stage* bot = copy->GetComponent<Stage>()) bot->InitializeBotStage();
  // Only the player's track makes sound.
  if (const auto& mute = Hooks().muteStageCopy) mute(*copy);
}

// Only stores the choice. The visible sky changes when the next main stage calls UpdateSky.
void Stage::SetSkyID(int skyID) { engine::Prefs::SetInt(kSkyIdKey, skyID); }

void Stage::UpdateSky() {
  const std::vector<std::string>& skies = Settings::GetSettings().skyboxes;
  if (skies.empty()) return;
  int id = engine::Prefs::GetInt(kSkyIdKey, 0);
  // An id with no matching entry, such as 3 with three skies, is replaced for display only. The
  // stored value stays as it is, so the message returns with each stage until a valid id is
  // written.
  if (id < 0 || id >= static_cast<int>(skies.size())) {
    engine::Log("CORE: \"Sky ID\" " + std::to_string(id) + " names no sky (" +
                std::to_string(skies.size()) + " configured); showing sky 0");
    id = 0;
  }
  if (const auto& set = Hooks().setSky) set(id, skies[static_cast<size_t>(id)]);
}

// [SECTION] Database
void Database::Awake() { instance = this; }

void Database::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// The search through the scene's roots covers calls made before the database's Awake has set
// instance. Its result is not kept, so each such call searches again.
Database* Database::GetDatabase() {
  if (Database* db = instance.Get()) return db;
  if (engine::Scene* scene = engine::SceneManager::GetActiveScene()) {
    for (engine::GameObject* root : scene->GetRootGameObjects())
      if (Database* db = root->GetComponentInChildren<Database>(true)) return db;
  }
  return nullptr;
}

// Two steps: the name gives a resource path, and the path gives the template. An unknown name
// returns null, which callers have to check.
engine::GameObject* Database::GetObjectTemplate(std::string_view name) const {
  auto it = content.objectTemplates.find(std::string(name));
  if (it == content.objectTemplates.end()) {
    // Once per scene: the lookup repeats for every hand.
    static engine::ObjectId reportedFor;
    if (reportedFor != Id()) {
      reportedFor = Id();
      engine::Log("CORE: the database has no object template \"" + std::string(name) + "\"");
    }
    return nullptr;
  }
  return engine::Resources::Load(it->second);
}

// [SECTION] DifficultyManager
void DifficultyManager::Awake() { instance = this; }

void DifficultyManager::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

}  // namespace tiptoe

namespace HC::Core {

namespace {

// Saved progress is found by these exact texts. After changing one, Awake would read its default
// instead of the player's value.
constexpr const char* kStageKey = "Stage";
constexpr const char* kLastLevelStartedKey = "LastLevelStarted";
constexpr const char* kLastLevelPassedKey = "LastLevelPassed";
constexpr const char* kMixedStagesQueueKey = "MixedStagesQueue";

// Id arithmetic is done in 64 bits and cut to the int range at the end, so a huge id stops at the
// limit instead of overflowing.
int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// Always in 0..length-1, negative positions included.
int64_t Repeat(int64_t position, int64_t length) {
  // The remainder takes the sign of the position: -1 % 5 is -1, which becomes 4 on the next line.
  // The length must not be 0, so callers check for an empty list first.
  const int64_t r = position % length;
  return r < 0 ? r + length : r;
}

}  // namespace

// [SECTION] StageManager: lifecycle and saved progress
void StageManager::Awake() {
  instance = this;
  // The session controller must exist by now. Without it the stage can still be built, but neither
  // the save nor the count of started levels is connected.
  if (User* user = User::instance.Get()) {
    user->onApplicationSaved.Add(engine::Callback<>::Bind(this, &StageManager::SaveData));
    user->onGameRunned.Add(engine::Callback<>::Bind(this, &StageManager::CountStartedLevel));
  } else {
    engine::Log("CORE: the stage manager found no session controller; progress will not be saved");
  }
  int stage = engine::Prefs::GetInt(kStageKey, 1);
  if (stage < 1 || stage > kMaxStageId) {
    const int fixed = std::clamp(stage, 1, kMaxStageId);
    engine::Log("CORE: the saved \"Stage\" " + std::to_string(stage) + " is out of range; playing " +
                std::to_string(fixed));
    stage = fixed;
  }
  // Both ids start equal. CompleteStage and SetPreviousStage move only the temporal one, which is
  // saved and becomes the current id in the next scene's Awake; the current id keeps describing
  // the stage being played.
  currentStageID_ = temporalCurrentStageID_ = stage;
  totalLevelsStarted = engine::Prefs::GetInt(kLastLevelStartedKey, 0);
  currentStageNumberInPack = engine::Prefs::GetInt(kLastLevelPassedKey, -1);

  const std::string queue = engine::Prefs::GetString(kMixedStagesQueueKey, "");
  mixStagesQueue = Utilities::ImportNumbersFromString(queue);
  // The import gives no value for an empty text as well as for an unreadable one. The check on the
  // text separates a queue that was never saved from a damaged one.
  if (!queue.empty() && !mixStagesQueue) {
    // Dropped from the store too, so it is reported once and rebuilt when the loop needs it.
    engine::Log("CORE: the saved \"MixedStagesQueue\" is not a list of integers; it is dropped "
                "and rebuilt when the loop needs it");
    engine::Prefs::DeleteKey(kMixedStagesQueueKey);
  }
}

void StageManager::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

// Runs on onApplicationSaved, before the session controller flushes Prefs. The temporal id is
// written, so leaving during stage 4 stores 4, while leaving after completing it stores 5. Without
// a queue its key is not touched.
void StageManager::SaveData() {
  engine::Prefs::SetInt(kStageKey, temporalCurrentStageID_);
  engine::Prefs::SetInt(kLastLevelStartedKey, totalLevelsStarted);
  engine::Prefs::SetInt(kLastLevelPassedKey, currentStageNumberInPack);
  if (mixStagesQueue)
    engine::Prefs::SetString(kMixedStagesQueueKey, Utilities::ExportNumbersToString(*mixStagesQueue));
}

void StageManager::CountStartedLevel() {
  // Saturates like the coins: a wrapped count would report negative level counts for ever.
  constexpr int kMax = std::numeric_limits<int>::max();
  if (totalLevelsStarted < kMax) ++totalLevelsStarted;
  if (sessionLevelsStarted < kMax) ++sessionLevelsStarted;
}

void StageManager::CompleteStage() {
  // Repeated calls stop here, so one stage adds a single pass to the session count.
  if (currentStageComplete_) return;
  currentStageNumberInPack = -1;
  ++sessionLevelsPassedCount;
  currentStageComplete_ = true;
  temporalCurrentStageID_ = currentStageID_ + 1;
}

void StageManager::SetPreviousStage() {
  currentStageNumberInPack = -1;
  // Id 0 names no stage; the first stage is as far back as it goes.
  temporalCurrentStageID_ = std::max(1, currentStageID_ - 1);
}

// [SECTION] StageManager: the play sequence
int StageManager::allStagesCount() const {
  int64_t n = 0;
  for (const StagesPackData& pack : stagesPacks) n += static_cast<int64_t>(pack.stageData.size());
  return ClampToInt(n);
}

// This is the flat list the arithmetic below calls F: the packs in configured order, each with its
// stages in order.
std::vector<StageData> StageManager::GetAllStagesData() const {
  std::vector<StageData> out;
  for (const StagesPackData& pack : stagesPacks)
    out.insert(out.end(), pack.stageData.begin(), pack.stageData.end());
  return out;
}

std::vector<StageData> StageManager::GetAllStagesData(bool exludeNotLooped) const {
  std::vector<StageData> out = GetAllStagesData();
  if (exludeNotLooped)
    std::erase_if(out, [](const StageData& e) { return e.exludeFromLoop; });
  return out;
}

bool StageManager::HasLoopableStage() const {
  for (const StagesPackData& pack : stagesPacks)
    for (const StageData& e : pack.stageData)
      if (!e.exludeFromLoop) return true;
  return false;
}

// The walk over F that skips loop-excluded stages, in closed form: the loop part of the sequence
// reaches id s at the (s - N)-th loopable entry of the cyclic walk, and the answer is how many
// excluded entries the walk passed on the way. A literal walk would take O(s) steps.
int StageManager::GetExludedStagesCount(int stageId) const {
  const std::vector<StageData> flat = GetAllStagesData();
  const int64_t n = static_cast<int64_t>(flat.size());
  // The first pass plays every stage, loop-excluded ones included, so nothing has been skipped up
  // to id n.
  if (n == 0 || stageId <= n) return 0;
  std::vector<int64_t> loopablePositions;  // 1-based positions in F
  for (int64_t i = 0; i < n; ++i)
    if (!flat[static_cast<size_t>(i)].exludeFromLoop) loopablePositions.push_back(i + 1);
  // Refused by LoadContent; a hand-made configuration has nothing to skip to.
  if (loopablePositions.empty()) return 0;
  const int64_t loopable = static_cast<int64_t>(loopablePositions.size());
  // Take five stages with the second and fourth excluded: the loopable positions are 1, 3, 5. For
  // id 7 the target is 2, passes is 0 and step is 3, so one entry was skipped. For id 9 the target
  // is 4, passes is 1 and step is 5 + 1 = 6, so two were skipped.
  const int64_t target = int64_t(stageId) - n;
  const int64_t passes = (target - 1) / loopable;
  const int64_t step = passes * n + loopablePositions[static_cast<size_t>((target - 1) % loopable)];
  return ClampToInt(step - target);
}

// Counts the stages walked up to and including stageId that are not excluded from the count.
// Loop-excluded stages count in the first pass only, because later passes skip them.
int StageManager::CalculateStageNumber(int stageId) const {
  const std::vector<StageData> flat = GetAllStagesData();
  const int64_t n = static_cast<int64_t>(flat.size());
  if (n == 0) return 0;
  const int64_t last = int64_t(stageId) + GetExludedStagesCount(stageId);
  if (last < 1) return 0;
  auto countsFirst = [](const StageData& e) { return !e.exludeFromCount; };
  auto countsInLoop = [](const StageData& e) { return !e.exludeFromCount && !e.exludeFromLoop; };
  int64_t firstPass = 0, loopPass = 0;
  for (const StageData& e : flat) {
    firstPass += countsFirst(e);
    loopPass += countsInLoop(e);
  }
  const int64_t fullPasses = last / n;
  const int64_t rest = last % n;
  int64_t count = 0;
  if (fullPasses == 0) {
    for (int64_t i = 0; i < rest; ++i) count += countsFirst(flat[static_cast<size_t>(i)]);
  } else {
    // With five stages, the second and fourth loop-excluded and the first count-excluded, id 7
    // gives last 8: one full pass and a rest of 3. The first pass counts 4 stages, and the rest
    // adds only the third, so the number is 5.
    count = firstPass + (fullPasses - 1) * loopPass;
    for (int64_t i = 0; i < rest; ++i) count += countsInLoop(flat[static_cast<size_t>(i)]);
  }
  return ClampToInt(count);
}

// The position is 0-based and wraps around the whole list. With packs of 3 and 2 stages, position
// 4 leaves 1 after the first pack and lands in pack 1; position 6 wraps to 1 and lands in pack 0.
// Empty packs are passed over.
int StageManager::CalculateStagePack(int position) const {
  const int64_t n = allStagesCount();
  if (n == 0) return -1;
  int64_t r = Repeat(position, n);
  for (size_t i = 0; i < stagesPacks.size(); ++i) {
    const int64_t len = static_cast<int64_t>(stagesPacks[i].stageData.size());
    if (r < len) return static_cast<int>(i);
    r -= len;
  }
  return -1;
}

// The number of full passes before the current stage. With five stages and none excluded, id 5
// gives 4 / 5 = 0 and id 6 gives 5 / 5 = 1.
int StageManager::loopsCount() const {
  const int64_t n = allStagesCount();
  if (n == 0) return 0;
  return ClampToInt((int64_t(currentStageID_) + GetExludedStagesCount(currentStageID_) - 1) / n);
}

// The 0-based place of the built stage in the flat list, or -1 while none exists. In packs of 3
// and 2 stages, index 1 of pack 1 gives 3 + 1 = 4.
int StageManager::stageNumberInList() const {
  if (!currentStage_ || currentPackID_ < 0) return -1;
  int64_t before = 0;
  for (int i = 0; i < currentPackID_ && i < static_cast<int>(stagesPacks.size()); ++i)
    before += static_cast<int64_t>(stagesPacks[static_cast<size_t>(i)].stageData.size());
  return ClampToInt(before + currentIndexInPack_);
}

// [SECTION] StageManager: building the stage
void StageManager::InstantiateStageAuto() {
  // Ids start at 1 and positions at 0, hence the - 1. The position is passed on unwrapped, because
  // InstantiateStage compares it with the stage count to tell the first pass from the loop.
  const int64_t position = int64_t(currentStageID_) + GetExludedStagesCount(currentStageID_) - 1;
  engine::Log(std::to_string(position));
  const int p = ClampToInt(position);
  InstantiateStage(p, CalculateStagePack(p), allStagesCount());
}

void StageManager::InstantiateStage(int number, int packID, int maxLevel,
                                    const std::optional<std::vector<int>>& availableStages) {
  if (allStagesCount() == 0) {
    engine::Log("CORE: no stages are configured; no stage is built");
    return;
  }
  engine::Resources::UnloadUnused();
  if (packID < 0 || packID >= static_cast<int>(stagesPacks.size())) {
    engine::Log("CORE: there is no stage pack " + std::to_string(packID) + "; no stage is built");
    return;
  }
  currentPackID_ = packID;
  const std::vector<StageData>& pack = stagesPacks[static_cast<size_t>(packID)].stageData;
  std::vector<int> indices;
  // Indices outside the pack are dropped, while order and duplicates are kept. indices stays
  // parallel to currentStagesPaths_, so the stage's real place in the pack is still known after
  // filtering: with {4, 1}, entry 1 is stage 1 of the pack.
  if (availableStages) {
    for (int i : *availableStages)
      if (i >= 0 && i < static_cast<int>(pack.size())) indices.push_back(i);
  } else {
    for (int i = 0; i < static_cast<int>(pack.size()); ++i) indices.push_back(i);
  }
  currentStagesPaths_.clear();
  for (int i : indices) currentStagesPaths_.push_back(pack[static_cast<size_t>(i)]);
  if (currentStagesPaths_.empty()) {
    engine::Log("CORE: stage pack " + std::to_string(packID) + " has no stage to play");
    return;
  }

  // Numbers below maxLevel belong to the first pass. With maxLevel 5, number 4 is used as it is
  // and 5 is the first to go through GetLoopedStageID.
  if (number >= maxLevel) number = GetLoopedStageID(number);
  const int index =
      static_cast<int>(Repeat(number, static_cast<int64_t>(currentStagesPaths_.size())));
  currentStageNumberInPack = index;
  // Refers into currentStagesPaths_, so that list must stay unchanged until the entry is copied
  // into currentStageData_.
  const StageData& entry = currentStagesPaths_[static_cast<size_t>(index)];

  std::optional<std::string> name = tiptoe::StageResourceName(entry.path);
  if (!name) {
    engine::Log("CORE: the stage path \"" + entry.path + "\" is not like \"Resources/<name>.json\"");
    return;
  }
  engine::Log(*name);
  engine::GameObject* tpl = engine::Resources::Load(*name);
  if (!tpl) {
    engine::Log("CORE: the stage template \"" + *name + "\" did not load; no stage is built");
    return;
  }
  engine::GameObject* stage = engine::Instantiate(*tpl, tpl->transform().localPosition(),
                                                  tpl->transform().localRotation());
  if (!stage) return;
  stage->SetName(tpl->name());
  // The stage, its data and its index are set before onStageLoaded is raised, so listeners can
  // already ask this manager about the new stage. The earlier returns leave these fields as they
  // were.
  currentStage_ = stage->GetComponent<tiptoe::Stage>();
  currentStageData_ = entry;
  currentIndexInPack_ = indices[static_cast<size_t>(index)];
  if (tiptoe::Stage* s = currentStage_.Get()) {
    onStageLoaded.Raise(*s);
  } else {
    engine::Log("CORE: the stage template \"" + *name + "\" has no Stage component");
  }
}

// [SECTION] StageManager: the Mix loop queue
int StageManager::GetLoopedStageID(int position) {
  if (outType == OutType::Repeat) return 0;
  // Starting with the identity keeps queue index and sequence position equal, so the lookup below
  // needs no offset. With five stages the queue begins as 0 to 4, and position 5 is the first that
  // needs a new block.
  if (!mixStagesQueue) {
    // The first pass: entry k belongs to sequence position k.
    std::vector<int> first(static_cast<size_t>(allStagesCount()));
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<int>(i);
    mixStagesQueue = std::move(first);
  }
  if (position >= static_cast<int64_t>(mixStagesQueue->size())) {
    engine::Log(std::to_string(mixStagesQueue->size()) + " + " + std::to_string(position));
    ExtendMixQueue(position);
  }
  currentStageNumberInPack = (*mixStagesQueue)[static_cast<size_t>(position)];
  return currentStageNumberInPack;
}

// Grows the queue by one block per pack until it reaches `position`. A block holds the pack's
// loopable stages shuffled, shuffle-excluded stages at their own place and -1 at the places of
// loop-excluded stages, so the queue stays aligned with the play sequence.
void StageManager::ExtendMixQueue(int position) {
  // The queue must already exist; GetLoopedStageID creates it before calling. The walk restarts at
  // the first pack each time, so offset is the sequence position of the current pack's first
  // stage.
  std::vector<int>& queue = *mixStagesQueue;
  int64_t offset = 0;
  size_t packIndex = 0;
  while (true) {
    if (packIndex >= stagesPacks.size()) packIndex = 0;
    const std::vector<StageData>& stages = stagesPacks[packIndex].stageData;
    std::vector<int> block;
    std::vector<std::pair<size_t, int>> fixed;
    size_t skipped = 0;
    for (size_t j = 0; j < stages.size(); ++j) {
      const int64_t g = offset + static_cast<int64_t>(j);
      // Entries already in the queue are kept, so the order a player has been given does not
      // change. With a saved queue of 7 and one pack of 5, the second round skips positions 5 and
      // 6, and stage 2 gets place 0 of the new block.
      if (g < static_cast<int64_t>(queue.size())) {
        ++skipped;
        continue;
      }
      const StageData& e = stages[j];
      // Places are relative to the first stage not yet in the queue (the same as j unless a
      // saved queue ends inside a pack).
      const size_t place = j - skipped;
      if (e.exludeFromLoop) {
        // One entry per stage: a stage flagged both ways is simply not in the loop.
        fixed.emplace_back(place, -1);
      } else if (e.exludeFromShuffle) {
        fixed.emplace_back(place, ClampToInt(g));
      } else {
        // The sequence position is stored, not the index in the pack. With a single pack of five,
        // InstantiateStage later turns 8 into 8 % 5 = 3.
        block.push_back(ClampToInt(g));
      }
    }
    // Only the movable stages are shuffled; the fixed ones join afterwards, in rising order of
    // place, so no insertion shifts an earlier one. Block {7, 4, 6} with 5 fixed at place 1
    // becomes {7, 5, 4, 6}.
    Extensions::Shuffle(block, false);
    for (const auto& [place, value] : fixed)
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(std::min(place, block.size())), value);
    queue.insert(queue.end(), block.begin(), block.end());
    // Each stage has exactly one queue entry, so once offset is past the position, the queue
    // covers it too. The loop ends only if some pack has a stage, which InstantiateStage checks
    // before it starts.
    offset += static_cast<int64_t>(stages.size());
    if (position < offset) return;
    ++packIndex;
  }
}

}  // namespace HC::Core
