// Internals shared by the hand's model and the wears built on the same skeleton: what a hand
// skeleton describes (the palm and the finger segments, each a bone), rigid parts skinned to one
// bone each, and the blend shapes that fold a walking finger into its knuckle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/decal_paint.h"
#include "engine/render/render.h"

namespace tiptoe::skinned_parts {

// The fingers the hand walks on; their fold shapes are "Hide_" + the name, in this order.
inline constexpr std::array<const char*, 2> kWalkingFingers = {"LeftLow", "RightLow"};

// One bone of a hand skeleton, in the renderer's (mesh) space at the current pose.
struct Part {
  int bone = -1;  // index into the renderer's bones
  std::string name;
  bool palm = false;
  engine::Mat4 boneToMesh{1.0f};
  // A finger segment runs from its bone (a) to its "_End" point or the next segment (b).
  engine::Vec3 a{0.0f}, b{0.0f};
  engine::Vec3 dir{0, 1, 0};  // a to b, unit
  float length = 0;           // at least 1 mm
  engine::Vec3 back{0, 0, -1};  // the back of the finger, where the nail sits
  bool tip = false;             // a "_Tip" segment
  bool last = false;            // the finger's last segment: it ends in the finger tip
  std::string finger;           // "LeftLow_Tip" -> "LeftLow"
};

// The palm and segments among `renderer`'s bones, in bone order (missing bones are skipped).
std::vector<Part> ReadSkeleton(const engine::SkinnedMeshRenderer& renderer);
// The part of that name, or nullptr.
const Part* FindPart(const std::vector<Part>& parts, std::string_view name);

// Where the hand puts a segment's capsule of radius r (height length + r, along +y before).
engine::Mat4 SegmentPlace(const Part& segment, float r);
// Where the hand puts a segment's nail (a unit sphere before): on the back, near the tip.
engine::Mat4 NailPlace(const Part& segment, float r);

// Rigid parts, each skinned to one bone, into sub-meshes; charts remember which vertex runs fill
// UV 0..1 on their own, for LayOutUvCharts.
class PartsBuilder {
 public:
  explicit PartsBuilder(int subMeshes) : triangles_(static_cast<size_t>(subMeshes)) {}

  // Vertex colour of what Add adds next; the mesh gets colours only when one was not white.
  engine::Color tint = engine::Color::White();

  // Adds `part` placed by `toMesh`, skinned to `bone`, into sub-mesh `sub`. Its vertices come in
  // `chartCount` equal runs whose UVs each fill 0..1 (a box's six faces); 0 adds no chart.
  void Add(const engine::Mesh& part, const engine::Mat4& toMesh, int bone, int sub,
           uint32_t chartCount = 1);
  // One fold shape per walking finger: the vertices skinned to that finger's bones go to its
  // knuckle. `parts` tells which bone belongs to which finger.
  std::vector<engine::BlendShape> FoldShapes(const std::vector<Part>& parts) const;

  // The mesh: vertices, normals, UVs (laid out when `margin` >= 0), sub-meshes, weights, shapes.
  std::shared_ptr<engine::Mesh> Build(const std::string& name, const std::vector<Part>& parts,
                                      float layoutMargin);

  const std::vector<engine::UvChart>& charts() const { return charts_; }
  size_t vertexCount() const { return vertices_.size(); }

 private:
  std::vector<engine::Vec3> vertices_, normals_;
  std::vector<engine::Vec2> uv_;
  std::vector<engine::Color> colors_;
  bool tinted_ = false;
  std::vector<engine::BoneWeight> weights_;
  std::vector<int> owner_;  // bone index per vertex
  std::vector<std::vector<uint32_t>> triangles_;
  std::vector<engine::UvChart> charts_;
};

}  // namespace tiptoe::skinned_parts
