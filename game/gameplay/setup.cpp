// Registration of the module's components and its plug-in points into the session.
#include <filesystem>
#include <string>

#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/base/base.h"
#include "engine/particles/particles.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "game/gameplay/decals.h"
#include "game/gameplay/gameplay.h"
#include "game/gameplay/interactives.h"
#include "game/gameplay/lines.h"
#include "game/gameplay/sky.h"
#include "game/gameplay/toy_models.h"

namespace tiptoe {

namespace {
// Plugs the gameplay module into the session. InstallGameplay is the entry point: it registers the
// component types at once, then wraps the core hooks so that the rest happens when the session
// calls them. The scene hook builds the input, camera, light and decal objects, and the others
// reach live objects through static instances or the object passed in. ResetGameplayStatics drops
// those shared references and caches, but leaves the wrapped core hooks in place.
constexpr const char* kTextureManagerTemplate = "Game/InteractivesTextureManager";
}  // namespace

// Created on first use and shared by all callers. The reset assigns a fresh value into the same
// object, so references taken earlier stay valid.
GameplayHooks& GameplayHooksRef() {
  static GameplayHooks hooks;
  return hooks;
}

void RegisterGameplayComponents() {
  engine::RegisterPhysicsComponents();
  engine::RegisterAnimComponents();
  engine::RegisterParticleComponents();
  engine::RegisterRenderComponents();
  engine::RegisterComponent<HC::Core::UserInput>("UserInput");
  engine::RegisterComponent<HC::Core::TransformFollower>("TransformFollower");
  engine::RegisterComponent<CameraManager>("CameraManager");
  engine::RegisterComponent<HC::Core::Ragdoll>("Ragdoll");
  engine::RegisterComponent<HC::Core::ProceduralRagdoll>("ProceduralRagdoll");
  engine::RegisterComponent<HC::Core::Player>("Player");
  engine::RegisterComponent<PlayerHand>("PlayerHand");
  engine::RegisterComponent<Finger>("Finger");
  engine::RegisterComponent<Equipmentizer>("Equipmentizer");
  engine::RegisterComponent<AI>("AI");
  engine::RegisterComponent<HC::Core::Names>("Names");
  engine::RegisterComponent<HandModel>("HandModel");
  engine::RegisterComponent<HandPoser>("HandPoser");
  engine::RegisterComponent<DecalsManager>("DecalsManager");
  engine::RegisterComponent<DecalShooter>("DecalShooter");
  engine::RegisterAudioComponents();
  engine::RegisterComponent<Interactive>("Interactive");
  engine::RegisterComponent<BrushWobble>("BrushWobble");
  engine::RegisterComponent<InteractiveAnimationPlay>("InteractiveAnimationPlay");
  engine::RegisterComponent<InteractiveMover>("InteractiveMover");
  engine::RegisterComponent<InteractiveSlowdown>("InteractiveSlowdown");
  engine::RegisterComponent<InteractiveSound>("InteractiveSound");
  engine::RegisterComponent<ExplodeParts>("ExplodeParts");
  engine::RegisterComponent<CutTrap>("CutTrap");
  engine::RegisterComponent<FireTrap>("FireTrap");
  engine::RegisterComponent<Poop>("Poop");
  engine::RegisterComponent<CreamHandler>("CreamHandler");
  engine::RegisterComponent<Finish>("Finish");
  engine::RegisterComponent<Key>("Key");
  engine::RegisterComponent<InteractiveBuilder>("InteractiveBuilder");
  engine::RegisterComponent<TexturesPresets>("TexturesPresets");
  engine::RegisterComponent<InteractivesTextureManager>("InteractivesTextureManager");
  RegisterToyModelComponents();
  engine::RegisterComponent<WearModel>("WearModel");
  engine::RegisterComponent<RiderModel>("RiderModel");
  engine::RegisterComponent<RiderMotion>("RiderMotion");
  engine::RegisterComponent<RideOnHand>("RideOnHand");
  engine::RegisterComponent<SkyPreset>("SkyPreset");
  engine::RegisterComponent<SkyScenery>("SkyScenery");
  engine::RegisterComponent<RealtimeCapture>("RealtimeCapture");
  engine::RegisterComponent<CaptureTool>("CaptureTool");
  engine::RegisterComponent<SimplePlay>("SimplePlay");
  RegisterLineComponents();
  engine::RegisterComponent<VoxelMeshGenerator>("VoxelMeshGenerator");
  engine::RegisterComponent<VoxelSkinnedReader>("VoxelSkinnedReader");
  engine::RegisterComponent<VoxelCharacter>("VoxelCharacter");
  engine::RegisterComponent<TestShot>("TestShot");
  engine::RegisterComponent<VoxelBatch>("VoxelBatch");
  engine::RegisterComponent<VoxelShotScript>("VoxelShotScript");
}

void AddGameplayObjects(engine::Scene& scene) {
  if (scene.Find("CameraManager")) return;  // installed twice, the scene would get two rigs
  engine::GameObject::Create("UserInput").AddComponent<HC::Core::UserInput>();
  engine::GameObject::Create("Names").AddComponent<HC::Core::Names>();

  const CameraPreset& preset = Settings::GetSettings().presets.front();
  engine::GameObject& rig = engine::GameObject::Create("UserCamera");
  rig.SetTag("MainCamera");
  engine::Camera& main = rig.AddComponent<engine::Camera>();
  main.fieldOfView = 55.0f;
  main.farClipPlane = 300.0f;
  auto& follower = rig.AddComponent<HC::Core::TransformFollower>();
  follower.positionMode = HC::Core::TransformFollower::PositionMode::worldMode;
  follower.rotationMode = HC::Core::TransformFollower::RotationMode::manualMode;
  follower.positionSmoothDamp = 0.12f;
  follower.rotationSmoothDamp = 0.2f;
  follower.positionOffset = preset.offset;
  follower.eulerOffset = preset.eulerOffset;
  follower.positionLock = HC::Core::TransformFollower::X;  // the camera stays on the track's axis
  rig.transform().SetPosition(preset.offset);
  rig.transform().SetEulerAngles(preset.eulerOffset);

  // A sun from behind the camera's left shoulder: the back of the hand and the toys' tops read
  // bright, their sides fall off.
  engine::GameObject& sun = engine::GameObject::Create("Sun");
  sun.AddComponent<engine::Light>().intensity = 0.85f;
  sun.transform().SetEulerAngles({55.0f, 25.0f, 0.0f});
  engine::RenderSettings::SetAmbientLight({0.52f, 0.54f, 0.6f, 1});

  engine::GameObject& ui = engine::GameObject::Create("UICamera");
  engine::Camera& uiCamera = ui.AddComponent<engine::Camera>();
  uiCamera.clearFlags = engine::CameraClearFlags::Depth;
  uiCamera.cullingMask = 1u << engine::Layers::kUI;
  uiCamera.depth = 10;

  CameraManager& cams = engine::GameObject::Create("CameraManager").AddComponent<CameraManager>();
  cams.userCamera = &follower;
  cams.mainCamera = &main;
  cams.uiCamera = &uiCamera;

  // 128 texels per unit gives the hand a 256² map: marks stay crisp from the game camera and a
  // cut's twenty marks are painted within a frame.
  engine::GameObject::Create("DecalsManager").AddComponent<DecalsManager>().texelsPerMeter = 128;
  engine::GameObject::Create("LevelWatch").AddComponent<LevelWatch>();

  // The toys' texture presets are content: the scene has a manager only when they ship.
  std::error_code ec;
  const std::filesystem::path textures = engine::Resources::ContentDir() / "Resources" /
                                         (std::string(kTextureManagerTemplate) + ".json");
  if (std::filesystem::is_regular_file(textures, ec))
    if (const engine::GameObject* tpl = engine::Resources::Load(kTextureManagerTemplate))
      engine::Instantiate(*tpl);
}

void InstallGameplay() {
  RegisterGameplayComponents();
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddGameplayObjects(scene);
  };
  hooks.initializeHand = [previous = hooks.initializeHand](engine::GameObject& hand, bool player) {
    if (previous) previous(hand, player);
    if (PlayerHand* h = hand.GetComponent<PlayerHand>()) h->Initialize(player);
    else engine::Log("GAMEPLAY: hand \"" + hand.name() + "\" has no PlayerHand");
  };
  hooks.enableUserCameraFollower = [previous = hooks.enableUserCameraFollower] {
    if (previous) previous();
    if (CameraManager* cams = CameraManager::instance.Get())
      if (HC::Core::TransformFollower* f = cams->userCamera.Get()) f->SetEnabled(true);
  };
  hooks.muteStageCopy = [previous = hooks.muteStageCopy](engine::GameObject& botStage) {
    if (previous) previous(botStage);
    for (InteractiveSound* sound : botStage.GetComponentsInChildren<InteractiveSound>(true))
      sound->mute = true;
    // Sources that objects play themselves (a poop's squelch) go quiet with their component.
    for (engine::AudioSource* source : botStage.GetComponentsInChildren<engine::AudioSource>(true))
      source->SetEnabled(false);
  };
  hooks.setSky = [previous = hooks.setSky](int index, const std::string& skybox) {
    if (previous) previous(index, skybox);
    ShowSky(skybox);
  };
  hooks.setPlayerNickname = [previous = hooks.setPlayerNickname](const std::string& nickname) {
    if (previous) previous(nickname);
    if (HC::Core::Player* p = HC::Core::Player::user.Get()) p->nickname = nickname;
  };
}

void ResetGameplayStatics() {
  HC::Core::Player::user = nullptr;
  PlayerHand::bot = nullptr;
  HC::Core::UserInput::instance = nullptr;
  HC::Core::UserInput::pointerOverUi = {};
  HC::Core::Names::instance = nullptr;
  CameraManager::instance = nullptr;
  DecalsManager::instance = nullptr;
  SkyPreset::current = nullptr;
  RealtimeCapture::instance = nullptr;
  GameplayHooksRef() = {};
  InteractiveSound::ResetShared();
  ClearGameplayTextureCache();
  ClearWearModelCache();
  SetDecalSink({});
  SetDecalsUnseen(false);
  SetSkinCatalogue(nullptr);
}

}  // namespace tiptoe
