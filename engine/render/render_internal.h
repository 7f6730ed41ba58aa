// Renderer internals: component registries and the backend interface (OpenGL and null).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/render/render.h"

namespace engine::render_internal {

// [SECTION] Registries
// Enabled components register in OnEnable and leave in OnDisable (which always runs before
// destruction); Refs guard against anything that slips through.
template <class T>
using Registry = RefList<T>;

Registry<Camera>& Cameras();
Registry<Light>& Lights();
Registry<Renderer>& Renderers();

// Called from the destructors of meshes and textures so the backend drops their GPU copies.
void ResourceDestroyed(const void* resource);

// [SECTION] Frame data
struct CameraData {
  Mat4 view{1.0f}, projection{1.0f}, viewProjection{1.0f};
  Vec3 position{0.0f}, forward{0, 0, 1}, right{1, 0, 0}, up{0, 1, 0};
  bool orthographic = false;
  Rect pixelRect;  // within the target
  int targetWidth = 0, targetHeight = 0;
};

struct LightData {
  Vec3 towardsLight{0, 1, 0};  // unit, from the surface to the light
  Color color = Color::Black();
  Color ambient{0.4f, 0.4f, 0.45f, 1};
};

struct ClearRequest {
  bool color = false;
  bool depth = false;
  Color background = Color::Black();
  const Material* sky = nullptr;  // set: the colour clear draws this sky
};

// [SECTION] Backend
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool isNull() const = 0;
  virtual std::string name() const = 0;

  // A frame into a game view of w x h pixels.
  virtual void BeginFrame(int viewWidth, int viewHeight) = 0;
  // From the next frame, the screen's cameras draw at this share of the view's size.
  virtual void SetRenderScale(float) {}
  // nullptr: the game view.
  virtual void SetTarget(const RenderTexture* target, const CameraData& camera) = 0;
  virtual void Clear(const ClearRequest& request, const CameraData& camera) = 0;
  virtual void DrawMesh(const Mesh& mesh, int subMesh, const Material& material, const Mat4& model,
                        const CameraData& camera, const LightData& light) = 0;
  // Between a camera's opaque and transparent draws. A backend may draw the sky of the last
  // Clear here instead, behind what is already drawn, so only the pixels it shows are shaded.
  virtual void AfterOpaque(const CameraData&) {}
  virtual void DrawUi(std::span<const UiBatch> batches, std::span<const UiVertex> vertices,
                      int viewWidth, int viewHeight) = 0;
  // Shows the game view inside the platform's drawable.
  virtual void EndFrame(const ViewRect& view, int drawableWidth, int drawableHeight) = 0;

  virtual Image ReadScreen() = 0;
  virtual Image ReadRenderTexture(const RenderTexture& texture) = 0;
  virtual void Finish() = 0;
  virtual void Forget(const void* resource) = 0;
};

std::unique_ptr<Backend> CreateNullBackend();
// nullptr (logged) when the context cannot be used.
std::unique_ptr<Backend> CreateGLBackend(Platform& platform);

// [SECTION] Sky
// A sky material's properties, read once and made safe to draw (the GL sky shader takes these as
// its uniforms; EvaluateSky computes the same on the CPU).
struct SkyShape {
  Color top, horizon, bottom;
  float exponent = 1;  // > 0.01
  Color band;
  float bandWidth = 0.08f;  // > 0.001
  Color starColor;
  float starDensity = 0;       // 0..1
  Vec3 sunDirection{0, 0, 1};  // unit
  Color sunColor;
  float sunSize = 2.5f;             // degrees, >= 0
  float crescent = 0;               // 0..1
  Vec3 crescentDirection{0, 0, 1};  // unit: the centre of the shadow that eats the disc
  Color glowColor;
  float glowSize = 25;  // degrees, > 0.01
};
SkyShape ReadSky(const Material& sky);
Color EvaluateSky(const SkyShape& sky, const Vec3& direction);
// Star cells per unit of direction, a star's radius in cells, and a disc's soft edge in degrees.
inline constexpr float kStarCells = 48.0f;
inline constexpr float kStarRadius = 0.16f;
inline constexpr float kDiscEdge = 0.3f;

// [SECTION] Shared helpers
// The colour of a sky (read once with ReadSky) at one pixel of the camera's rect;
// inverseViewProjection is the inverse of camera.viewProjection.
Color ClearColorAt(const SkyShape& sky, const Mat4& inverseViewProjection, const Rect& pixelRect,
                   float px, float py);
// The main colour with its tint and the main texture's scale/offset, as every shader reads them.
Color MainColor(const Material& m);
// What particles draw with when nothing else is set: the soft spot, alpha-blended.
std::shared_ptr<Material> DefaultParticleMaterial();
// Soft round spot (white, alpha falling to 0 at the rim), shared.
const std::shared_ptr<Texture2D>& SoftDiscTexture();
void RenderCameraNow(Graphics& graphics, Camera& camera);
Image ReadRenderTextureThrough(Graphics& graphics, const RenderTexture& texture);

}  // namespace engine::render_internal
