// The developer's panel: level skipping, sky and camera cycling, the ads and HUD switches, the
// voxel test scene, and its column of buttons on the start screen.
//
// [SECTION] Index
//   Operations ... DisableUI, ChangeSky, ChangeCameraPreset, ChangeLevel, ChangeToPreviousLevel,
//                  DisableAds, OpenVoxelTest
//   Screen ....... BuildDebugPanel
#include <string>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/scene/scene.h"
#include "game/ui/ui.h"
#include "game/ui/ui_internal.h"

#if defined(TIPTOE_UI_WITH_GAMEPLAY) && __has_include("game/gameplay/gameplay.h")
#include "game/gameplay/gameplay.h"
#define TIPTOE_DEBUG_VOXEL_SCENE 1
#endif

namespace tiptoe {

namespace eu = engine::ui;
using HC::Core::StageManager;
using HC::Core::User;

namespace {

// The voxel test scene's slot when the scene list is built without the hands' module.
#ifdef TIPTOE_DEBUG_VOXEL_SCENE
constexpr int kVoxelScene = kVoxelTestSceneIndex;
#else
constexpr int kVoxelScene = 2;
#endif

// Steps the index on, back to 0 at `count` (or when the list is empty).
int Advance(int index, size_t count) {
  const int n = static_cast<int>(count);
  return n <= 0 || index + 1 >= n ? 0 : index + 1;
}

}  // namespace

// [SECTION] Operations
void UIDebug::Update() {
  // Players never get the switch: a stray Q would hide their HUD.
  if (!Settings::GetSettings().isDebug) return;
  if (engine::Input::GetKeyDown(engine::Key::Q)) DisableUI(disableUIText.Get());
}

void UIDebug::DisableUI(eu::Text* text) {
  UIDisabled = !UIDisabled;
  if (text) text->SetText(UIDisabled ? kEnableUIText : kDisableUIText);
  UIGame* hud = UIManager::GetModule<UIGame>();
  if (!hud) return;
  // Locked, the HUD stays hidden at the next run too.
  hud->lockUI = UIDisabled;
  const User* user = User::instance.Get();
  if (!user || !user->gameIsRunning()) return;
  if (UIDisabled) {
    if (eu::CanvasGroup* group = hud->canvas.Get()) group->gameObject().SetActive(false);
  } else {
    hud->Show();
  }
}

void UIDebug::ChangeSky() {
  const size_t skies = Settings::GetSettings().skyboxes.size();
  if (currentSky < 0 || currentSky >= static_cast<int>(skies)) currentSky = 0;
  Stage::SetSkyID(currentSky);
  const StageManager* stages = StageManager::instance.Get();
  if (Stage* stage = stages ? stages->currentStage() : Stage::actualStage.Get()) stage->UpdateSky();
  currentSky = Advance(currentSky, skies);
}

void UIDebug::ChangeCameraPreset() {
  const std::vector<CameraPreset>& presets = Settings::GetSettings().presets;
  if (presets.empty()) return;
  if (currentCameraPreset < 0 || currentCameraPreset >= static_cast<int>(presets.size()))
    currentCameraPreset = 0;
  const CameraPreset& preset = presets[static_cast<size_t>(currentCameraPreset)];
  if (const auto& turn = Services().turnLevelObjects) turn(preset.swapItems);
  ChangeCameraPreset(currentCameraPreset);
}

void UIDebug::ChangeCameraPreset(int presetID) {
  const std::vector<CameraPreset>& presets = Settings::GetSettings().presets;
  if (presetID < 0 || presetID >= static_cast<int>(presets.size())) {
    engine::Log("SCREENS: debug: no camera preset " + std::to_string(presetID) + " (" +
                std::to_string(presets.size()) + " configured)");
    return;
  }
  const auto& apply = Services().applyCameraPreset;
  if (!apply || !apply(presets[static_cast<size_t>(presetID)]))
    engine::Log("SCREENS: debug: no user camera to put at preset " + std::to_string(presetID));
  currentCameraPreset = Advance(presetID, presets.size());
}

void UIDebug::ChangeLevel() {
  StageManager* stages = StageManager::instance.Get();
  User* user = User::instance.Get();
  if (!stages || !user) return;
  stages->CompleteStage();
  user->Restart();
}

void UIDebug::ChangeToPreviousLevel() {
  StageManager* stages = StageManager::instance.Get();
  User* user = User::instance.Get();
  if (!stages || !user || stages->currentStageID() == 1) return;
  stages->SetPreviousStage();
  user->Restart();
}

void UIDebug::DisableAds() {
  const auto& enabled = Services().adsEnabled;
  const auto& set = Services().setAdsEnabled;
  const std::optional<bool> on = enabled ? enabled() : std::nullopt;
  if (!on || !set) {
    engine::Log("SCREENS: debug: no ads controller to switch");
    RefreshAdsText();
    return;
  }
  set(!*on);
  RefreshAdsText();
}

void UIDebug::Show() {
  RefreshAdsText();
  UIScreen::Show();
}

void UIDebug::RefreshAdsText() {
  eu::Text* text = adsText.Get();
  if (!text) return;
  const auto& enabled = Services().adsEnabled;
  const std::optional<bool> on = enabled ? enabled() : std::nullopt;
  text->SetText(!on ? "NO ADS" : *on ? "ADS: ON" : "ADS: OFF");
}

void UIDebug::OpenVoxelTest() {
  if (!engine::SceneManager::LoadScene(kVoxelScene))
    engine::Log("SCREENS: debug: the voxel test scene (" + std::to_string(kVoxelScene) +
                ") is not in this build");
}

eu::Button* UIDebug::ButtonNamed(std::string_view name) const {
  eu::RectTransform* column = buttons.Get();
  if (!column) return nullptr;
  engine::Transform* found = column->transform().Find(std::string(name));
  return found ? found->gameObject().GetComponent<eu::Button>() : nullptr;
}

// [SECTION] Screen
namespace ui_internal {

UIDebug& BuildDebugPanel(Transform* canvasRoot) {
  auto& screen = MakeScreen<UIDebug>("UIDebug", canvasRoot);
  Transform* c = ContentOf(screen);
  // A column at the right edge, clear of the title, the settings gear and PLAY.
  GameObject& column = Element("Buttons", c, Vec2(1, 0.5f), Vec2(-160, -280), Vec2(290, 580));
  AddImage(column, Rounded(), Hex(0x140F26, 0.45f));
  auto& layout = column.AddComponent<eu::VerticalLayoutGroup>();
  layout.spacing = 10;
  layout.padding = Vec4(14, 14, 14, 14);
  layout.childAlignment = eu::Alignment::Top;
  layout.childForceExpandWidth = false;
  layout.childForceExpandHeight = false;
  screen.buttons = &RectOf(column);
  Transform* col = &column.transform();
  auto add = [&](const std::string& name, const std::string& label, const Color& color,
                 void (*action)(UIDebug&)) {
    ButtonParts b = MakeButton(name, col, label, Vec2(0.5f, 1.0f), Vec2(0), Vec2(262, 70), color, 30);
    b.button->onClick.Add([action] {
      if (auto* d = UIManager::GetModule<UIDebug>()) action(*d);
    });
    return b;
  };
  add("NextLevel", "NEXT LEVEL", palette::kPlay, [](UIDebug& d) { d.ChangeLevel(); });
  add("PreviousLevel", "PREV LEVEL", palette::kPlay, [](UIDebug& d) { d.ChangeToPreviousLevel(); });
  add("Sky", "SKY", palette::kSky, [](UIDebug& d) { d.ChangeSky(); });
  add("Camera", "CAMERA", palette::kSky, [](UIDebug& d) { d.ChangeCameraPreset(); });
  screen.adsText = add("Ads", "ADS: ON", palette::kOrange, [](UIDebug& d) { d.DisableAds(); }).label;
  screen.disableUIText =
      add("UI", UIDebug::kDisableUIText, palette::kPurple, [](UIDebug& d) { d.DisableUI(); }).label;
  add("VoxelTest", "VOXEL TEST", palette::kRed, [](UIDebug& d) { d.OpenVoxelTest(); });
  return screen;
}

}  // namespace ui_internal

}  // namespace tiptoe
