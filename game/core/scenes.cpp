// The loading and game scenes, and the process-lifetime state of the module.
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "game/core/core.h"

namespace tiptoe {

using HC::Core::StageManager;
using HC::Core::TimeManager;
using HC::Core::User;

void LoadingSceneStarter::Start() {
  // Loading runs while the minimum time passes; activation waits for it.
  load_ = engine::SceneManager::LoadSceneAsync(kGameSceneIndex);
  // The flag is cleared right after the request, so the game scene stays inactive until Update
  // sets it again. Without a load handle, Update returns at once.
  if (load_) load_->allowSceneActivation = false;
}

void LoadingSceneStarter::Update() {
  // Once activation is allowed, later frames stop here and the elapsed time no longer grows.
  if (!load_ || load_->allowSceneActivation) return;
  // Unscaled time keeps the wait independent of the time scale. With the default 3.5 s and frames
  // of 0.5 s, the seventh update reaches the limit.
  elapsed_ += engine::Time::UnscaledDeltaTime();
  if (elapsed_ >= minimumSeconds) load_->allowSceneActivation = true;
}

void BuildLoadingScene(engine::Scene& scene) {
  engine::GameObject::Create("Loading").AddComponent<LoadingSceneStarter>();
  if (const auto& add = Hooks().addToLoadingScene) add(scene);
}

void BuildGameScene(engine::Scene& scene, std::shared_ptr<const GameContent> content) {
  // Null content becomes a default GameContent: default settings, Mix order and no stage packs.
  if (!content) content = std::make_shared<const GameContent>();

  User& user = engine::GameObject::Create("User").AddComponent<User>();
  // This pointer targets the settings member but shares ownership of the whole content, so the
  // settings stay valid for as long as the session holds them.
  user.settings = std::shared_ptr<const Settings>(content, &content->settings);
  scene.SetCreatedFirst(user);

  engine::GameObject::Create("UserData").AddComponent<UserData>();

  StageManager& stages = engine::GameObject::Create("StageManager").AddComponent<StageManager>();
  stages.outType = content->outType;
  // The packs are copied, so changes made through the component never reach the content shared by
  // later loads.
  stages.stagesPacks = content->stagesPacks;
  user.stageManager = &stages;

  engine::GameObject::Create("GameManager").AddComponent<GameManager>();
  engine::GameObject::Create("Database").AddComponent<Database>().content = content->database;
  engine::GameObject::Create("DifficultyManager").AddComponent<DifficultyManager>();
  engine::GameObject::Create("TimeManager").AddComponent<TimeManager>();

  if (const auto& add = Hooks().addToGameScene) add(scene);
}

void RegisterScenes(std::shared_ptr<const GameContent> content) {
  RegisterCoreComponents();
  engine::SceneManager::Register(kLoadingSceneIndex, "Loading", BuildLoadingScene);
  engine::SceneManager::Register(kGameSceneIndex, kGameSceneName,
                                 [content = std::move(content)](engine::Scene& scene) {
                                   // The closure owns a reference to the content and passes on a
                                   // copy at each load, so every rebuild starts from the same
                                   // data.
                                   BuildGameScene(scene, content);
                                 });
}

// These values repeat the initializers in core.h; a static added or changed there needs the same
// change here.
void ResetCoreStatics() {
  User::instance = nullptr;
  User::gameLoaded = false;
  User::onRestartGlobal.Clear();
  UserData::instance = nullptr;
  GameManager::instance = nullptr;
  StageManager::instance = nullptr;
  StageManager::currentStageNumberInPack = -1;
  StageManager::totalLevelsStarted = 0;
  StageManager::sessionLevelsStarted = 0;
  StageManager::sessionLevelsPassedCount = 0;
  Stage::actualStage = nullptr;
  Database::instance = nullptr;
  DifficultyManager::instance = nullptr;
  TimeManager::instance = nullptr;
  TimeManager::isTimeScaleChanged = false;
  TimeManager::previousTimeScale = 1.0f;
  TimeManager::SlowmotionTween.reset();
}

}  // namespace tiptoe
