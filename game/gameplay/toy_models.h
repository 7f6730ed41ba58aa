// The stage's procedural models: toys, traps, pickups, the finish and the track, built in code at
// load like the hand, so that the content stays a set of small templates.
//
// [SECTION] Index
//   Shapes ........ ToyShape and the blend shapes each shape carries
//   ToyModel ...... builds its object's mesh and materials when it awakes
//   ToyAnimator ... drives a blend shape from an animator state (a jack-in-the-box popping)
//
// A shape faces -z, towards the hand that comes along +z and the camera behind it, and stands
// on the floor at its origin (y = 0 is the floor's top); what flies, turns or is attached (caps,
// lids, blocks, cream, spikes, the key and its glow, the saw's disc) is centred on it instead.
// Sub-mesh 0 is the body, 1 the accent (caps, lids, ribbons, handles, pots), 2 the details
// (spines, rivets, rings), 3 white, showing vertex tints (eyes, faces, checkers); material i of a
// renderer colours sub-mesh i.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"

namespace tiptoe {

// [SECTION] Shapes
// Blend shapes by shape, in index order (each named as below):
//   Tube, Jar, Bottle, Box, Candy, Duck, Gum ... 0 "Squash", 1 "Stretch"
//   JackBox ..................................... 0 "Squash", 1 "Pop" (the lid opens, the head
//                                                 springs out)
//   Cactus ...................................... 0 "Squash", 1 "Wobble"
//   Poop ........................................ 0 "Wobble", 1 "Press" (pushed from the front),
//                                                 2 "Flatten"
//   Splat ....................................... 0 "SpreadRight", 1 "SpreadLeft",
//                                                 2 "SpreadFront", 3 "SpreadBack"
// The others have none. Knife and Saw lay their UVs out without overlap (decals are painted in
// texture space); the toys wrap UV 0..1 once around their body, where preset textures go.
enum class ToyShape : int32_t {
  Tube,     // a squeeze tube lying across the track, nozzle to +x
  TubeCap,  // its screw cap (a separate body when it is launched)
  Jar,      // a jam jar
  JarLid,
  Bottle,  // an upright squeeze bottle
  BottleCap,
  Box,  // a gift box with a ribbon
  BoxLid,
  JackBox,  // a box with a head on a spring inside
  Cactus,   // in its pot
  Poop,
  Splat,    // the flat mess under a poop
  Knife,    // a cleaver stuck in the floor, its blade facing the hand
  Saw,      // a toothed disc in the xy plane, spun about z
  SawBase,  // the slot the saw turns in
  Burner,   // a stove ring; the fire is a particle effect over it
  Key,
  KeyGlow,     // a flat star behind the key
  FinishArch,  // two posts and a checkered banner, size.x wide
  FinishLine,  // a checkered strip across the floor, size.x wide and size.z deep
  Track,       // the floor: size.x wide, size.y thick, size.z long, top at y = 0, banded
  Spike,       // a cactus spike along +z
  Footstep,    // a flat print in the xy plane, facing +z
  Candy,
  Duck,
  Gum,
  Block,  // a toy building block
  Cream,  // one dollop of a cream strand
};
std::span<const std::string_view> EnumNames(ToyShape);

// [SECTION] ToyModel
// On a SkinnedMeshRenderer's object (toys, poop, splat: anything with blend shapes) or beside a
// MeshFilter and MeshRenderer. A mesh or materials already set are kept, so a copied stage
// shares what the first copy built.
class ToyModel : public engine::ComponentT<ToyModel> {
 public:
  ToyShape shape = ToyShape::Box;
  engine::Color color{1, 1, 1, 1};
  engine::Color accentColor{0.95f, 0.3f, 0.35f, 1};
  engine::Color detailColor{0.15f, 0.15f, 0.18f, 1};
  float smoothness = 0.35f;
  // The accent glows (a burner's ring): emission of the accent colour times this.
  float glow = 0;
  // Tube, Jar, Bottle, Box: the cap or lid is part of the body's mesh. Off when the cap is its
  // own object, to be launched.
  bool withCap = true;
  // Sized shapes (Track, FinishLine, FinishArch); the others ignore it.
  engine::Vec3 size{4, 0.3f, 10};
  // Declares "_DecalColorMap" on the materials, so decals can be painted into them.
  bool decalable = false;
  // Unlit materials (a glow that should not darken away from the light).
  bool unlit = false;

  static std::shared_ptr<engine::Mesh> BuildMesh(ToyShape shape,
                                                 const engine::Vec3& size = {4, 0.3f, 10},
                                                 bool withCap = true);
  // One lit material per sub-mesh: color, accentColor, detailColor, then white for the tints.
  std::vector<std::shared_ptr<engine::Material>> MakeMaterials(int subMeshes) const;

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
};

// [SECTION] ToyAnimator
// While the animator plays `state` (a one-shot state), blend shape `blendShape` of `target`
// follows the state's time with an overshoot, up to `weight`; in any other state it rests at 0.
class ToyAnimator : public engine::ComponentT<ToyAnimator> {
 public:
  engine::Ref<engine::Animator> animator;
  engine::Ref<engine::SkinnedMeshRenderer> target;
  std::string state = "Pop";
  int blendShape = 1;
  // Below 100, so the overshoot shows before the weight is clamped.
  float weight = 90;

  // The weight at normalised time t of the state: 0 at 0, past `weight` a little, `weight` at 1.
  static float Curve(float t);
  void VisitFields(engine::FieldVisitor& v) override;
  void LateUpdate() override;
};

// Makes ToyModel and ToyAnimator loadable by templates; idempotent.
void RegisterToyModelComponents();

}  // namespace tiptoe
