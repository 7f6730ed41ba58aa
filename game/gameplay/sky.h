// The stage's sky: the renderer's gradient sky with its horizon band, stars and sun or moon, the
// light it casts on the stage, and far scenery (terrain falling away from the tracks to distant
// peaks, clouds) built around the stage's tracks when the sky is shown.
//
// [SECTION] Index
//   SkyPreset ..... root of a sky template: the sky, the stage's light, the scenery's haze
//   SkyScenery .... one piece of far scenery, built in code from a few numbers
//   Showing ....... ShowSky (the session's setSky hook), the sky shown now
//
// Each sky is a template, Resources/Skies/<name>.json, named by Settings.skyboxes:
//   {"components": [{"type": "SkyPreset", "fields": {"top": "#3C8DE6", ...}}],
//    "children": [{"name": "Terrain", "components": [{"type": "SkyScenery", "fields": {...}}]}]}
// The template loader checks the form; the first time a sky is shown in a content directory its
// values are checked too, every problem logged as "GAMEPLAY: Skies/<name>: <field>: <what>" and
// replaced by a safe value.
//
// Scenery is unlit: its light and haze are baked into vertex colours when it is built, and it
// casts no shadow.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"

namespace tiptoe {

class SkyProblems;

// [SECTION] SkyScenery
enum class SceneryKind : int32_t {
  // A height field around the tracks: `profile` gives the height at each distance outside the
  // tracks' box, joined smoothly, roughened by noise as the profile's third number says.
  Terrain,
  // `count` clouds of a few puffs each, beside the tracks.
  Clouds,
};
std::span<const std::string_view> EnumNames(SceneryKind);

// What a piece of scenery is built around.
struct SceneryFrame {
  engine::Bounds tracks;  // world box of the stage with the bot's copy
  float axisX = 0;        // the player's track, which the camera rides along
  float viewHeight = 7.5f;
  engine::Vec3 towardsLight{0, 1, 0};
  std::shared_ptr<const engine::Material> sky;  // the haze takes its colour
  float hazeDistance = 250;
};

class SkyScenery : public engine::ComponentT<SkyScenery> {
 public:
  static constexpr int kMaxColumns = 24;
  static constexpr int kMaxClouds = 32;
  static constexpr int kMaxProfilePoints = 16;

  SceneryKind kind = SceneryKind::Terrain;
  int seed = 1;
  // Faces turned from the light are this much darker (0..1).
  float shade = 0.35f;
  // Colours by height: lowColor up to colorHeights.x, highColor from colorHeights.y; faces
  // above peakHeight take peakColor (snow).
  engine::Color lowColor{0.3f, 0.55f, 0.3f, 1};
  engine::Color highColor{0.5f, 0.7f, 0.4f, 1};
  engine::Vec2 colorHeights{-30, 10};
  engine::Color peakColor{1, 1, 1, 1};
  float peakHeight = 1e6f;

  // Terrain: (distance outside the tracks' box, height, roughness) in metres, distances rising.
  std::vector<engine::Vec3> profile;
  int columns = 8;            // grid lines on each side of the tracks, denser near them
  float roughnessScale = 40;  // metres across one bump of the noise

  // Clouds: how many, their distance beside the tracks' box, their height and length.
  int count = 8;
  engine::Vec2 distance{10, 60};
  engine::Vec2 height{-12, 4};
  engine::Vec2 size{8, 16};

  // The meshes of this piece around `frame`, in world space: a few chunks, so that the camera
  // culls what it does not see. Empty when there is nothing to build.
  std::vector<std::shared_ptr<engine::Mesh>> Build(const SceneryFrame& frame) const;
  // Puts every value in its range; with `problems`, each change is logged.
  void Check(SkyProblems* problems);

  void VisitFields(engine::FieldVisitor& v) override;
};

// [SECTION] SkyPreset
class SkyPreset : public engine::ComponentT<SkyPreset> {
 public:
  // The sky shown in the running scene.
  inline static engine::Ref<SkyPreset> current;

  engine::SkyDef sky;  // its name is the template's
  // The light on the stage and the ambient light under this sky.
  engine::Color lightColor{1, 0.96f, 0.9f, 1};
  float lightIntensity = 0.85f;
  engine::Color ambient{0.52f, 0.54f, 0.6f, 1};
  // Scenery this far away has taken two thirds of the sky's colour.
  float hazeDistance = 250;

  // The sky material, the stage's light, and this sky's scenery built around `frame` (its
  // light and sky are filled in here).
  void Show(SceneryFrame frame);
  void Check(SkyProblems* problems);
  std::shared_ptr<engine::Material> material() const { return material_; }

  void VisitFields(engine::FieldVisitor& v) override;
  void OnDestroy() override;

 private:
  std::shared_ptr<engine::Material> material_;
};

// [SECTION] Showing
// Shows sky `name` (Resources/Skies/<name>) in the running scene, around the current stage
// (Stage::actualStage), in place of the sky shown before. An unknown or broken sky is logged and
// the first of Settings.skyboxes is shown instead; with none to show, the plain built-in sky.
void ShowSky(const std::string& name);
// Where the scenery of a sky goes for the running scene's stage.
SceneryFrame CurrentSceneryFrame();

}  // namespace tiptoe
