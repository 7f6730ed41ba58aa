// Decals painted into a mesh's own texture layout, on the CPU: every triangle of a sub-mesh is
// rasterised at its UVs into the target texture and each texel takes the part of the decal
// image that a box-shaped orthographic projector puts over that point of the surface.
//
//   engine::DecalPainter painter(*map);
//   painter.SetViewProjection(engine::DecalView(point, rotation),
//                             engine::DecalProjection({0.3f, 0.3f}, 0.5f));
//   painter.DrawRenderer(renderer, 0, projector);   // projector: "_Decal", "_BaseColor"
//   painter.Execute();                               // paints and Apply()s the map
//
// The map keeps non-premultiplied colour with coverage in alpha, which is what the lit shader's
// "_DecalColorMap" composite expects. Meshes need UVs that do not overlap (LayOutUvCharts), or
// one mark lands everywhere the layout repeats.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/render.h"

namespace engine {

// [SECTION] Projector material interface
inline constexpr std::string_view kDecalTextureProperty = "_Decal";    // the image; null: white
inline constexpr std::string_view kDecalColorProperty = "_BaseColor";  // tint and opacity
// Keyword: faces turned away from the projector are not painted.
inline constexpr std::string_view kDecalBackfaceCullingKeyword = "_BACKFACECULLING";
// Keyword: the decal erases (takes its coverage out of the map's alpha) instead of painting.
inline constexpr std::string_view kDecalEraseKeyword = "_DECAL_ERASE";

// [SECTION] Projection
// The inverse of the transform at `position` with `rotation` and scale (1, 1, -1): projector
// space looks down its -z like a GL camera, along the rotation's forward in the world.
Mat4 DecalView(const Vec3& position, const Quat& rotation);
// Orthographic: left -size.x, right size.x, bottom -size.y, top size.y, near 0, far `depth`.
Mat4 DecalProjection(Vec2 size, float depth);

// [SECTION] Painter
// One batch of decal draws into one texture (what a command list would be). Draws are recorded
// with a snapshot of the projector's properties and run by Execute(); a renderer drawn several
// times in a batch (the padded variant draws four times) is posed once, and a skinned pose is
// reused by later batches while the mesh, bones and blend weights stay as they were. Renderers
// and meshes must outlive the batch.
//
// Consecutive draws that differ only in their viewports (the padded variant) are one decal
// spread over them: a texel several of them reach is painted once, by the first that paints it,
// with their opacities added up (at most 1), so that the image's soft alpha reaches the map as
// it is.
class DecalPainter {
 public:
  explicit DecalPainter(Texture2D& target);
  DecalPainter(const DecalPainter&) = delete;
  DecalPainter& operator=(const DecalPainter&) = delete;
  ~DecalPainter();

  void SetViewProjection(const Mat4& view, const Mat4& projection);
  // Pixels of the target that UV 0..1 maps to, as a GL viewport: texel = x + u * width. Texels
  // outside the viewport or the target are not touched. Default: the whole target.
  void SetViewport(const Rect& viewport);

  // Sub-mesh `subMesh` of a MeshRenderer's mesh, or of a SkinnedMeshRenderer posed as it is
  // drawn (bones and blend shapes); other renderers draw nothing.
  void DrawRenderer(const Renderer& renderer, int subMesh, const Material& projector);
  // Sub-mesh `subMesh` of `mesh` with its vertices at `worldPositions` (one per vertex).
  void DrawMesh(const Mesh& mesh, std::span<const Vec3> worldPositions, int subMesh,
                const Material& projector);
  // A mesh placed by a local-to-world matrix.
  void DrawMesh(const Mesh& mesh, const Mat4& localToWorld, int subMesh, const Material& projector);

  // Runs the recorded draws in order and applies the target when a texel changed. Returns the
  // number of texels written.
  int Execute();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// World positions of a skinned renderer's vertices as they are drawn (what BakeMesh then the
// renderer's transform give, without normals).
void PoseSkinnedVertices(const SkinnedMeshRenderer& renderer, std::vector<Vec3>& out);

// [SECTION] UV layout
// A run of vertices whose UVs fill 0..1 on their own: one primitive, or one face of a box.
struct UvChart {
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0;
};

// Moves every chart's UVs into its own rectangle of the unit square, so that no two charts
// share texels. Rectangles are sized by the chart's surface along u and v (even texel density
// across the mesh) and kept `margin` (UV units) from each other and from the border; a decal's
// one-texel padding must not reach the next chart. Charts are packed in the given order, so
// meshes built alike get the same layout. Vertices outside every chart keep their UVs.
void LayOutUvCharts(Mesh& mesh, std::span<const UvChart> charts, float margin);

}  // namespace engine
