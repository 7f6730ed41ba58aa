// The session core of the game: the session controller and its wiring, the wallet, stage
// progression, the time manager, shared helpers, the game's content and its two scenes.
//
// [SECTION] Index
//   Hooks ........... calls into screens, shop, camera, hands and haptics (empty until they land)
//   Utilities ....... Extensions (shuffle, for-each, skin sets) and Utilities (timestamps, lists)
//   Wallet .......... MoneyType, ICurrency, UserData
//   Settings ........ the tuning asset, the stage entries and packs, GameContent and LoadContent
//   Stages .......... Stage, StageManager, Database, DifficultyManager
//   Time ............ TimeManager
//   Session ......... User, GameManager
//   Scenes .......... the loading and game scene builders, RegisterScenes
//   Process state ... ResetCoreStatics
//
// Ownership: the game scene is rebuilt for every level, so per-level state lives in its
// components; what must survive a level lives in the statics below and in the preference store.
// Every static reference to a component is an engine::Ref and reads null once it is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/random/random.h"
#include "engine/scene/scene.h"
#include "tween/tween.h"

namespace tiptoe {

enum class MoneyType : int32_t;
class Stage;

// [SECTION] Hooks
// What the session flow asks of modules that are built later. Each module fills in its own
// entries when it is set up; an empty entry does nothing, so the flow runs headless without them.
enum class HapticPulse : uint8_t { Light, Medium, Heavy, Failure };

struct CoreHooks {
  // Screens.
  std::function<void()> initializeScreens;  // settings screen, rate-us prompt, home screen
  std::function<void(int coins)> setCoinCounter;  // shows the value without counting up to it
  std::function<void(MoneyType type, int balance, float seconds)> countCurrency;
  std::function<void()> playOpeningFade;  // overlay opaque, fades out in 0.2 s after 0.5 s
  std::function<void()> playReviveFade;   // overlay in over 0.4 s, out over 0.4 s after 0.9 s
  std::function<void(bool visible)> setStartScreenVisible;
  std::function<void(const std::string& nickname)> setStartScreenName;
  std::function<void()> showTutorial;  // tap animation and tutorial text
  std::function<void()> hideTutorialHints;
  std::function<void(bool active)> setDebugPanelActive;
  std::function<void(bool visible)> setCurrencyCountersVisible;
  std::function<void(bool visible)> setHudVisible;
  std::function<void()> hideSettingsScreen;
  std::function<void()> showFinishScreen;
  std::function<void()> showFailScreen;
  // Shop, camera, hands and stage dressing.
  std::function<void(int stageNumber)> preloadShop;
  std::function<void()> enableUserCameraFollower;
  std::function<void(const std::string& nickname)> setPlayerNickname;  // when a player hand exists
  std::function<void(engine::GameObject& hand, bool player)> initializeHand;
  std::function<void(engine::GameObject& botStage)> muteStageCopy;
  std::function<void(int index, const std::string& skybox)> setSky;
  // Platform.
  std::function<void(HapticPulse pulse)> playHaptic;
  std::function<bool()> internetReachable;  // none: no reachability known, reads as false
  // Scenes: objects of later modules, created after the core objects in the same batch.
  std::function<void(engine::Scene& scene)> addToGameScene;
  std::function<void(engine::Scene& scene)> addToLoadingScene;
};

// The process-wide hooks. Tests replace them with fakes; `Hooks() = {}` clears them.
CoreHooks& Hooks();

}  // namespace tiptoe

namespace engine {
class Camera;
namespace ui {
class Canvas;
class RectTransform;
}  // namespace ui
}  // namespace engine

namespace HC::Core {

// [SECTION] Utilities
class Extensions {
 public:
  // Fisher-Yates from the end. engineRandom draws from the engine's seedable stream; otherwise
  // from a fresh general-purpose generator, so the engine's stream is left alone.
  template <class T>
  static void Shuffle(std::span<T> list, bool engineRandom);
  template <class T, class A>
  static void Shuffle(std::vector<T, A>& list, bool engineRandom) {
    Shuffle(std::span<T>(list), engineRandom);
  }

  // The chain smoothed into short steps of about segmentsSize (LineSmoother::SmoothLine in
  // game/core/graphic_functions.h).
  static std::vector<engine::Vec3> GetCurvedPath(std::span<const engine::Vec3> points,
                                                 float segmentsSize);

  template <class Range, class F>
  static void ForEach(Range&& sequence, F&& action) {
    for (auto&& element : sequence) action(element);
  }

  // Completes a skin set: when `currentSkins` holds `skinToFind`, appends the shop item of every
  // name in `skinsInSet` that is still locked. `shopItems` are the items of all shop slots;
  // names missing from the shop are skipped.
  template <class Item, class NameOf, class IsUnlocked>
  static std::vector<Item> GetSkinSet(const std::vector<Item>& currentSkins,
                                      std::string_view skinToFind,
                                      const std::vector<std::string>& skinsInSet,
                                      const std::vector<Item>& shopItems, NameOf nameOf,
                                      IsUnlocked isUnlocked);
};

class Utilities {
 public:
  // Seconds since 1970-01-01 00:00:00 UTC.
  static double GetTimestamp();
  // The timestamp as stored text: shortest round-trip form with a decimal point, whatever the
  // locale.
  static std::string GetTimestampText();
  static std::string FormatTimestamp(double timestamp);
  // Now minus a stored timestamp; the text may use a decimal point or a decimal comma. -1 when
  // the text is not a finite number.
  static float SecondsPassedFromTimestamp(std::string_view timestamp);

  // UI over a point of the 3D world (a "+1" over a toy, a key flying from where it lay):
  // `worldPos` as `worldCam` sees it, in the rectangle of `rectToAlign`'s parent as `uiCam` sees
  // that (nullptr for an overlay canvas); the rectangle's local position becomes that point.
  // False, and nothing moves, when the point is behind `worldCam` or off the parent's plane.
  static bool AllignRectToWorldPoint(engine::ui::RectTransform& rectToAlign,
                                     const engine::Vec3& worldPos, const engine::Camera& worldCam,
                                     const engine::Camera* uiCam);
  // The same point in `canvas`'s own rectangle; none when it is behind `worldCam`.
  static std::optional<engine::Vec2> WorldToCanvasPoint(const engine::ui::Canvas& canvas,
                                                        const engine::Vec3& worldPos,
                                                        const engine::Camera& worldCam,
                                                        const engine::Camera* uiCam);

  // "" gives none; any piece that is not a decimal int makes the whole text unreadable (none).
  static std::optional<std::vector<int>> ImportNumbersFromString(std::string_view data);
  // Decimal forms joined by ",", no spaces; an empty list gives "".
  static std::string ExportNumbersToString(std::span<const int> numbers);
};

}  // namespace HC::Core

namespace tiptoe {

// [SECTION] Wallet
enum class MoneyType : int32_t { MainCurrency = 0, SecondoryCurrency = 1 };

class ICurrency {
 public:
  virtual ~ICurrency() = default;
  virtual int GetMoneys(bool sessionMoneys, MoneyType type) const = 0;
  virtual void AddMoneys(int value, bool countStageMoneys, MoneyType type, float animateTime) = 0;
  virtual void RemoveMoneys(int value, bool countStageMoneys, MoneyType type,
                            float animateTime) = 0;
};

// Keys "moneys", "seconodryMoneys", "nickname"; written on every session save. Balances do not
// check affordability (callers do) and saturate at the int range instead of wrapping.
class UserData : public engine::ComponentT<UserData>, public ICurrency {
 public:
  inline static engine::Ref<UserData> instance;

  int moneys = 0;
  int secondoryMoneys = 0;
  int currentStageMoneys = 0;
  int currentStageSecondoryMoneys = 0;
  std::string nickname = "Player";

  int GetMoneys(bool sessionMoneys, MoneyType type) const override;
  void AddMoneys(int value, bool countStageMoneys, MoneyType type, float animateTime) override;
  void RemoveMoneys(int value, bool countStageMoneys, MoneyType type, float animateTime) override;

  // The save handler; subscribed to the session's onApplicationSaved.
  void SaveData();

  void Awake() override;
  void OnDestroy() override;

 private:
  void Change(int64_t delta, bool countStageMoneys, MoneyType type, float animateTime);
};

// [SECTION] Settings
// Where the game camera sits behind the hand; the first of Settings::presets is the one a level
// starts with.
struct CameraPreset {
  engine::Vec3 offset{0.0f, 7.5f, -7.0f};
  engine::Vec3 eulerOffset{38.0f, 0.0f, 0.0f};
  bool swapItems = false;
};

struct Settings {
  bool isDebug = false;
  std::string gameURL;
  float speed = 1.3f;
  float animationBaseSpeed = 1.0f;
  bool enableBot = true;
  bool flipToysSide = false;
  float speedForEverySpeedLevel = 0.25f;
  float itemCountForSpeedLevelUP = 3.0f;
  float speedLevelDecreaseTime = 5.0f;
  int maxSpeedLevel = 3;
  bool enableUpgrades = true;  // the UPGRADES button on the start screen
  std::vector<engine::Color> speedLevelProgressColors;
  std::vector<std::string> skyboxes;  // sky material names, indexed by "Sky ID"
  std::vector<CameraPreset> presets{CameraPreset{}};  // never empty

  // The running session's settings; defaults when no session exists.
  static const Settings& GetSettings();
};

struct StageData {
  int eventsNumber = 0;
  bool exludeFromLoop = false;
  bool exludeFromCount = false;
  bool exludeFromShuffle = false;
  std::string path;  // "…Resources/<name>.json"
};

struct StagesPackData {
  std::string name;
  std::vector<StageData> stageData;
};

enum class OutType : int32_t { Mix = 0, Repeat = 1 };

// Name-keyed resources of the Database, as resource names under <content>/Resources.
struct DatabaseContent {
  std::map<std::string, std::string> objectTemplates, effects, sprites, textures, materials;
};

struct GameContent {
  std::filesystem::path dir;
  Settings settings;
  OutType outType = OutType::Mix;
  std::vector<StagesPackData> stagesPacks;
  DatabaseContent database;
};

// Loads the content under `dir` (making it the engine's content directory):
//   Resources/Game/Settings.json ... the Settings fields, each optional; "presets" is a non-empty
//                                    list of {"offset": [x, y, z], "eulerOffset": [x, y, z],
//                                    "swapItems": false}, each key optional
//   Resources/Game/Stages.json ..... {"outType": "Mix"|"Repeat", "packs": ["Game/Packs/Pack1", ...]}
//   <each pack>.json ............... {"name": "...", "stageData": [{"eventsNumber": 1,
//                                    "exludeFromLoop": false, "exludeFromCount": false,
//                                    "exludeFromShuffle": false,
//                                    "path": "Resources/Stages/Pack1/Stage_01.json"}, ...]}
//   Resources/Game/Database.json ... optional: {"objectTemplates": {"player_hand": "<name>"}, ...}
// Every problem is logged as "CORE: <file>: <field>: <what>". A refused settings or database
// file leaves its defaults; a refused stage configuration (any bad pack or entry, a stage whose
// template does not load or has no Stage at its root, no stage left for the loop) leaves no stages
// at all, so the ids of a half-loaded list never reach the saved progress. Needs a runtime
// (templates are checked by loading them); register every component type used by the stage
// templates first. Returns false when anything was refused.
bool LoadContent(const std::filesystem::path& dir, GameContent& out);

// The template name of a stage path: after the first "Resources/", without the ".json" ending.
std::optional<std::string> StageResourceName(std::string_view path);

// Makes the module's components loadable by templates ("Stage"); idempotent.
void RegisterCoreComponents();

// [SECTION] Stages
enum class StageType : int32_t { Default = 0, Bonus = 1, Boss = 2, Tutorial = 3, Creative = 4 };
std::span<const std::string_view> EnumNames(StageType);

// The root component of every stage template.
class Stage : public engine::ComponentT<Stage> {
 public:
  inline static engine::Ref<Stage> actualStage;

  StageType stageType = StageType::Default;
  engine::Ref<engine::Transform> playerStartPoint;
  // The first object named "Finish" among the children (the finish component lands later).
  engine::Ref<engine::GameObject> currentFinish;

  void InitilizeMainStage();
  void InitializeBotStage();
  // Returns the spawned hand, or nullptr when the database has no "player_hand" template.
  engine::GameObject* SpawnHand(bool player);
  void SpawnBotTrace();
  static void SetSkyID(int skyID);
  void UpdateSky();

  void VisitFields(engine::FieldVisitor& v) override;
  void OnDestroy() override;

 private:
  engine::GameObject* FindFinish() const;
};

class Database : public engine::ComponentT<Database> {
 public:
  inline static engine::Ref<Database> instance;
  DatabaseContent content;

  // The instance, or the first Database of the active scene when none is registered.
  static Database* GetDatabase();
  // The template of objectTemplates[name], loaded on demand; nullptr (logged) when missing.
  engine::GameObject* GetObjectTemplate(std::string_view name) const;

  void Awake() override;
  void OnDestroy() override;
};

struct Difficulty {};

class DifficultyManager : public engine::ComponentT<DifficultyManager> {
 public:
  inline static engine::Ref<DifficultyManager> instance;
  Difficulty difficultySettings;
  void Awake() override;
  void OnDestroy() override;
};

}  // namespace tiptoe

namespace HC::Core {

using tiptoe::OutType;
using tiptoe::StageData;
using tiptoe::StagesPackData;

// Stage ids are 1-based; the play sequence is the flat list F of every pack's stages, then F
// again for ever, where the loop skips the stages flagged exludeFromLoop. Keys "Stage",
// "LastLevelStarted", "LastLevelPassed", "MixedStagesQueue"; written on every session save.
class StageManager : public engine::ComponentT<StageManager> {
 public:
  // Saved ids above this are treated as damaged: the loop queue grows with the id and is saved
  // as text, so an absurd id must not make it absurd too.
  static constexpr int kMaxStageId = 100000;

  inline static engine::Ref<StageManager> instance;
  inline static int currentStageNumberInPack = -1;
  inline static int totalLevelsStarted = 0;
  inline static int sessionLevelsStarted = 0;
  inline static int sessionLevelsPassedCount = 0;

  OutType outType = OutType::Mix;
  std::vector<StagesPackData> stagesPacks;
  engine::Event<tiptoe::Stage&> onStageLoaded;
  std::optional<std::vector<int>> mixStagesQueue;

  tiptoe::Stage* currentStage() const { return currentStage_.Get(); }
  int currentStageID() const { return currentStageID_; }
  int temporalCurrentStageID() const { return temporalCurrentStageID_; }
  bool currentStageComplete() const { return currentStageComplete_; }
  int currentPackID() const { return currentPackID_; }
  const StageData& currentStageData() const { return currentStageData_; }
  const std::vector<StageData>& currentStagesPaths() const { return currentStagesPaths_; }

  int allStagesCount() const;
  int currentStageNumber() const { return CalculateStageNumber(currentStageID_); }
  int loopsCount() const;
  int stageNumberInList() const;

  void CompleteStage();
  void SetPreviousStage();
  void InstantiateStageAuto();
  void InstantiateStage(int number, int packID, int maxLevel,
                        const std::optional<std::vector<int>>& availableStages = std::nullopt);

  int GetExludedStagesCount(int stageId) const;
  int CalculateStageNumber(int stageId) const;
  int CalculateStagePack(int position) const;
  std::vector<StageData> GetAllStagesData() const;
  std::vector<StageData> GetAllStagesData(bool exludeNotLooped) const;

  // The save handler and the start counter, subscribed to the session's events.
  void SaveData();
  void CountStartedLevel();

  void Awake() override;
  void OnDestroy() override;

 private:
  int GetLoopedStageID(int position);
  void ExtendMixQueue(int position);
  bool HasLoopableStage() const;

  engine::Ref<tiptoe::Stage> currentStage_;
  int currentStageID_ = 1;
  int temporalCurrentStageID_ = 1;
  bool currentStageComplete_ = false;
  int currentPackID_ = -1;
  int currentIndexInPack_ = -1;  // of currentStageData_ in its pack's full list
  StageData currentStageData_;
  std::vector<StageData> currentStagesPaths_;
};

// [SECTION] Time
// The one place game code changes the time scale. Slow motion tweens the time scale on real time
// with a finer physics step; the normal step is kNormalFixedStep.
class TimeManager : public engine::ComponentT<TimeManager> {
 public:
  static constexpr float kNormalFixedStep = 0.02f;
  static constexpr float kSlowmotionFixedStep = 0.015f;

  inline static engine::Ref<TimeManager> instance;
  inline static bool isTimeScaleChanged = false;
  inline static float previousTimeScale = 1.0f;
  inline static std::optional<tween::Tween> SlowmotionTween;

  engine::Event<float> onTimeScaleChanged;

  static void SetTimescale(float timeScale);
  static void PlaySlowmotion(float endValue, float duration, tween::Ease ease,
                             tween::Action onComplete = {});
  static void PlaySlowmotion(float endValue, float duration, const tween::Curve& ease,
                             tween::Action onComplete = {});

  void Awake() override;
  void OnDestroy() override;

 private:
  template <class E>
  static void Slowmotion(float endValue, float duration, const E& ease, tween::Action onComplete);
  static void Notify(float timeScale);
};

// [SECTION] Session
// The session controller: the state of one play-through of one stage and its events. Created
// before every other component of the game scene. Operations called at the wrong time do nothing.
class User : public engine::ComponentT<User> {
 public:
  inline static engine::Ref<User> instance;
  inline static bool gameLoaded = false;
  // Raised on every restart; its subscribers outlive the scene (subscribe with Callback::Bind).
  inline static engine::Event<> onRestartGlobal;

  std::shared_ptr<const tiptoe::Settings> settings;
  engine::Ref<StageManager> stageManager;

  engine::Event<> onApplicationSaved;
  engine::Event<> onApplicationLoaded;
  engine::Event<> onGamePreInit;
  engine::Event<> onFirstGameRun;
  engine::Event<> onGameInit;
  engine::Event<> onGameRunned;
  engine::Event<> onGameFinished;
  engine::Event<> onGameFailed;
  engine::Event<> onRevive;
  engine::Event<> onGamePaused;
  engine::Event<> onGameResume;
  engine::Event<> onRestart;
  engine::Event<bool> onApplicationPaused;
  engine::Event<> onApplicationQuit;

  bool gameStarted() const { return gameStarted_; }
  bool gameIsRunning() const { return gameIsRunning_; }
  bool gameIsPaused() const { return gameIsPaused_; }
  bool gameWinned() const { return gameWinned_; }
  bool gameFailed() const { return gameFailed_; }

  void InitGame();
  void LateInit();
  void RunGame();
  void Win();
  void Fail();
  void PauseGame();
  void ResumeGame();
  void Revive();
  // Reloads the game scene at the end of the frame. A second call while that reload is pending
  // does nothing: the scene is already on its way out.
  void Restart();
  void SaveData();
  void LoadData();
  bool InternetConnection() const;

  void Awake() override { InitGame(); }
  void Start() override { LateInit(); }
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;
  void OnDestroy() override;

 private:
  bool gameStarted_ = false;
  bool gameIsRunning_ = false;
  bool gameIsPaused_ = false;
  bool gameWinned_ = false;
  bool gameFailed_ = false;
  bool restartRequested_ = false;
};

}  // namespace HC::Core

namespace tiptoe {

// Turns the session's events into the visible flow of one level.
class GameManager : public engine::ComponentT<GameManager> {
 public:
  static constexpr float kFinishScreenDelay = 2.5f;
  static constexpr float kFailScreenDelay = 2.0f;
  static constexpr float kRevivePauseDelay = 0.35f;

  inline static engine::Ref<GameManager> instance;
  bool botWinned = false;

  void Awake() override;
  void OnDestroy() override;

 private:
  void OnGameInitialize();
  void OnGameRun();
  void OnGameWin();
  void OnGameLose();
  void OnGameRestart();
  void OnPlayerRevive();
};

// [SECTION] Scenes
inline constexpr int kLoadingSceneIndex = 0;
inline constexpr int kGameSceneIndex = 1;
inline constexpr const char* kGameSceneName = "Game";

// Waits `minimumSeconds` of real time, then lets the game scene (already loading) activate.
// Stands in for the loading screen until it lands.
class LoadingSceneStarter : public engine::ComponentT<LoadingSceneStarter> {
 public:
  float minimumSeconds = 3.5f;
  void Start() override;
  void Update() override;

 private:
  std::shared_ptr<engine::AsyncLoad> load_;
  double elapsed_ = 0;
};

void BuildLoadingScene(engine::Scene& scene);
// Creates, in this order: User (created first), UserData, StageManager, GameManager, Database,
// DifficultyManager, TimeManager, then whatever Hooks().addToGameScene adds.
void BuildGameScene(engine::Scene& scene, std::shared_ptr<const GameContent> content);
// Registers "Loading" (index 0) and "Game" (index 1) with the scene manager of the running
// runtime; the game scene is built from `content` on every load.
void RegisterScenes(std::shared_ptr<const GameContent> content);

// [SECTION] Process state
// Puts every process-lifetime static of the module back to its process-start value (instances,
// gameLoaded, onRestartGlobal, the time manager's state, the session counters). Hooks stay.
void ResetCoreStatics();

}  // namespace tiptoe

// [SECTION] Template implementations
namespace HC::Core {

template <class T>
void Extensions::Shuffle(std::span<T> list, bool engineRandom) {
  std::optional<engine::SystemRandom> system;
  if (!engineRandom) system.emplace();
  size_t n = list.size();
  while (n > 1) {
    const int bound = static_cast<int>(n);
    const size_t k =
        static_cast<size_t>(engineRandom ? engine::Random::Range(0, bound) : system->Next(bound));
    --n;
    using std::swap;
    swap(list[k], list[n]);
  }
}

template <class Item, class NameOf, class IsUnlocked>
std::vector<Item> Extensions::GetSkinSet(const std::vector<Item>& currentSkins,
                                         std::string_view skinToFind,
                                         const std::vector<std::string>& skinsInSet,
                                         const std::vector<Item>& shopItems, NameOf nameOf,
                                         IsUnlocked isUnlocked) {
  bool found = false;
  for (const Item& item : currentSkins) {
    if (nameOf(item) == skinToFind) {
      found = true;
      break;
    }
  }
  if (!found) return currentSkins;
  std::vector<Item> out = currentSkins;
  for (const std::string& name : skinsInSet) {
    for (const Item& item : shopItems) {
      if (nameOf(item) != name) continue;
      if (!isUnlocked(item)) out.push_back(item);
      break;
    }
  }
  return out;
}

}  // namespace HC::Core
