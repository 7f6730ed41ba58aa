// The renderer: cameras, meshes, materials, textures, lights, sky, renderers, lines, particles,
// the 2D layer for the UI, and screenshots.
//
//   auto platform = engine::Platform::Create({}, headless);
//   auto graphics = engine::Graphics::Create(*platform);   // OpenGL, or the null backend
//   auto& cube = engine::CreatePrimitive(engine::PrimitiveType::Box);
//   cube.GetComponent<engine::MeshRenderer>()->material().SetColor("_Color", {1, 0, 0, 1});
//
// Graphics registers a render-phase system (order Graphics::kRenderOrder) that draws every
// enabled camera in depth order, then the 2D layer on top of the game view. The null backend
// keeps the same state (cameras, materials, render textures as CPU images, draw statistics) and
// "draws" clears and skies into CPU images, so headless code and tests see the same API.
//
// [SECTION] Conventions
// - World: left-handed, +x right, +y up, +z forward; a camera looks along its +z.
// - Triangles are clockwise seen from their front face; back faces are culled.
// - Screen space: pixels of the camera's target (the game view, or its render texture), origin
//   at the BOTTOM-left, y up; z of a screen point is the distance in front of the camera.
//   Viewport space is the same normalised to 0..1.
// - Image and texture rows run bottom to top: pixel (x, y) with y = 0 at the bottom, matching UV
//   v = 0 and screen y = 0. PNG files are flipped on load and save.
// - UV (0, 0) is the bottom-left of a texture.
// - Colours are linear floats 0..1; textures are RGBA8.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/scene/scene.h"

namespace engine {

class Platform;
class Camera;
class Graphics;
namespace render_internal {
struct GraphicsAccess;
}

// [SECTION] Basic types
struct Color32 {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(const Color32&, const Color32&) = default;
  static Color32 From(const Color& c);
  Color ToColor() const;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  float xMax() const { return x + width; }
  float yMax() const { return y + height; }
  Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  bool Contains(Vec2 p) const { return p.x >= x && p.x < xMax() && p.y >= y && p.y < yMax(); }
  // The overlap (empty, width/height 0, when there is none).
  Rect Intersect(const Rect& other) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Ray {
  Vec3 origin{0.0f};
  Vec3 direction{0, 0, 1};  // unit length
  Vec3 GetPoint(float distance) const { return origin + direction * distance; }
};

// Axis-aligned box.
struct Bounds {
  Vec3 center{0.0f};
  Vec3 extents{0.0f};  // half the size
  Vec3 min() const { return center - extents; }
  Vec3 max() const { return center + extents; }
  Vec3 size() const { return extents * 2.0f; }
  static Bounds FromMinMax(const Vec3& min, const Vec3& max);
  void Encapsulate(const Vec3& p);
  bool Contains(const Vec3& p) const;
  // The box around this one transformed by m.
  Bounds Transformed(const Mat4& m) const;
};

// RGBA8 pixels, rows bottom to top.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4

  Image() = default;
  Image(int w, int h, Color32 fill = {});
  bool empty() const { return width <= 0 || height <= 0; }
  // Out-of-range coordinates read transparent black.
  Color32 GetPixel(int x, int y) const;
  // Out-of-range coordinates are ignored.
  void SetPixel(int x, int y, Color32 c);
  void Fill(Color32 c);
};

// Writes an image as PNG; false (logged) when it cannot.
bool WritePng(const Image& image, const std::filesystem::path& path);
// nullopt (logged) when the file is missing or not an image.
std::optional<Image> ReadPng(const std::filesystem::path& path);
std::optional<Image> DecodePng(std::span<const uint8_t> bytes);

// [SECTION] Textures
enum class FilterMode : uint8_t { Point, Bilinear };
enum class WrapMode : uint8_t { Repeat, Clamp };

class Texture {
 public:
  virtual ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  virtual int width() const = 0;
  virtual int height() const = 0;
  FilterMode filterMode = FilterMode::Bilinear;
  WrapMode wrapMode = WrapMode::Repeat;
  std::string name;

 protected:
  Texture() = default;
};

// A texture with its pixels on the CPU; changes reach the GPU after Apply().
class Texture2D final : public Texture {
 public:
  Texture2D(int width, int height, Color32 fill = {});
  explicit Texture2D(Image image);
  // nullptr (logged) when the file is missing or broken.
  static std::shared_ptr<Texture2D> LoadPng(const std::filesystem::path& path);
  // 1x1 white, shared.
  static const std::shared_ptr<Texture2D>& White();

  int width() const override { return image_.width; }
  int height() const override { return image_.height; }
  Color32 GetPixel(int x, int y) const { return image_.GetPixel(x, y); }
  // Bilinear (or point) sample at UV, honouring the wrap mode.
  Color Sample(Vec2 uv) const;
  void SetPixel(int x, int y, Color32 c) { image_.SetPixel(x, y, c); }
  // Direct access for bulk writes (a decal painter); call Apply() afterwards.
  Image& pixels() { return image_; }
  const Image& pixels() const { return image_; }
  // Replaces the pixels (any size, an empty image becomes 1x1 white) and applies.
  void SetImage(Image image);
  void Apply() { ++version_; }
  uint64_t version() const { return version_; }
  bool mipmaps = true;

 private:
  Image image_;
  uint64_t version_ = 1;
};

// A texture cameras render into, with or without a depth buffer.
class RenderTexture final : public Texture {
 public:
  RenderTexture(int width, int height, bool depth = true);
  ~RenderTexture() override;
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool hasDepth() const { return depth_; }
  // What was last drawn into it; needs a Graphics (empty image, logged, without one).
  Image ReadPixels() const;

 private:
  int width_, height_;
  bool depth_;
};

// [SECTION] Meshes
struct BoneWeight {
  std::array<int, 4> bone{0, 0, 0, 0};
  std::array<float, 4> weight{0, 0, 0, 0};  // sums to 1 for a skinned vertex
};

// One blend shape: per-vertex offsets at full weight (100).
struct BlendShape {
  std::string name;
  std::vector<Vec3> deltaVertices;
  std::vector<Vec3> deltaNormals;  // empty: normals unchanged
};

// Geometry on the CPU (the decal painter reads it back): vertices with normals, UVs and colours,
// triangle lists per sub-mesh, skinning data and blend shapes. Setters bump version(), which is
// what the GPU copy follows.
class Mesh {
 public:
  Mesh() = default;
  explicit Mesh(std::string name) : name(std::move(name)) {}
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh& other);
  ~Mesh();

  std::string name;

  const std::vector<Vec3>& vertices() const { return vertices_; }
  const std::vector<Vec3>& normals() const { return normals_; }
  const std::vector<Vec2>& uv() const { return uv_; }
  const std::vector<Color>& colors() const { return colors_; }
  void SetVertices(std::vector<Vec3> v);
  void SetNormals(std::vector<Vec3> n);
  void SetUV(std::vector<Vec2> uv);
  void SetColors(std::vector<Color> c);

  int subMeshCount() const { return static_cast<int>(subMeshes_.size()); }
  void SetSubMeshCount(int count);
  // Triangles (3 indices each, clockwise from the front) of one sub-mesh.
  const std::vector<uint32_t>& GetTriangles(int subMesh = 0) const;
  void SetTriangles(std::vector<uint32_t> triangles, int subMesh = 0);
  int triangleCount() const;
  void Clear();

  // Skinning: one weight per vertex, one bind pose (mesh space to bone space) per bone.
  const std::vector<BoneWeight>& boneWeights() const { return boneWeights_; }
  const std::vector<Mat4>& bindposes() const { return bindposes_; }
  void SetBoneWeights(std::vector<BoneWeight> w);
  void SetBindposes(std::vector<Mat4> b);

  const std::vector<BlendShape>& blendShapes() const { return blendShapes_; }
  int blendShapeCount() const { return static_cast<int>(blendShapes_.size()); }
  // -1 when there is none of that name.
  int GetBlendShapeIndex(std::string_view name) const;
  void AddBlendShape(BlendShape shape);
  void ClearBlendShapes();

  void RecalculateNormals();
  void RecalculateBounds();
  const Bounds& bounds() const { return bounds_; }

  // Empty when the mesh can be drawn; otherwise what is wrong (mismatched arrays, indices out of
  // range). The renderer skips broken meshes with one log line.
  std::string Validate() const;
  uint64_t version() const { return version_; }

 private:
  void Touch() { ++version_; }
  std::vector<Vec3> vertices_, normals_;
  std::vector<Vec2> uv_;
  std::vector<Color> colors_;
  std::vector<std::vector<uint32_t>> subMeshes_{1};
  std::vector<BoneWeight> boneWeights_;
  std::vector<Mat4> bindposes_;
  std::vector<BlendShape> blendShapes_;
  Bounds bounds_;
  uint64_t version_ = 1;
};

// Procedural meshes centred on the origin, with normals and UVs.
namespace primitives {
std::shared_ptr<Mesh> Box(const Vec3& size = Vec3(1.0f));
std::shared_ptr<Mesh> RoundedBox(const Vec3& size = Vec3(1.0f), float radius = 0.1f,
                                 int segments = 4);
std::shared_ptr<Mesh> Sphere(float radius = 0.5f, int segments = 24, int rings = 16);
// Along y; height includes the caps.
std::shared_ptr<Mesh> Capsule(float radius = 0.5f, float height = 2.0f, int segments = 24,
                              int rings = 8);
std::shared_ptr<Mesh> Cylinder(float radius = 0.5f, float height = 2.0f, int segments = 24);
std::shared_ptr<Mesh> Cone(float radius = 0.5f, float height = 1.0f, int segments = 24);
// In the xz plane, facing +y.
std::shared_ptr<Mesh> Plane(float width = 10.0f, float depth = 10.0f, int subdivisions = 1);
// In the xy plane, facing -z (towards a default camera).
std::shared_ptr<Mesh> Quad(float width = 1.0f, float height = 1.0f);
// Around y.
std::shared_ptr<Mesh> Torus(float radius = 0.5f, float tube = 0.2f, int segments = 32,
                            int sides = 12);
}  // namespace primitives

// [SECTION] Materials
enum class ShaderType : uint8_t {
  Lit,       // one directional light, ambient, optional specular
  Unlit,     // colour x texture
  Sky,       // vertical gradient (a camera's background)
  Particle,  // vertex colour x texture, for camera-facing quads
};
std::span<const std::string_view> EnumNames(ShaderType);

enum class RenderMode : uint8_t { Opaque, Cutout, Transparent, Additive };
std::span<const std::string_view> EnumNames(RenderMode);

enum class CullMode : uint8_t { Back, Front, Off };

// A shader and named properties. Colour names "_Color" and "_BaseColor" are the same property
// (the main colour); "_TintColor" multiplies it; "_EmissionColor" is added. Textures:
// "_MainTex" (with offset and scale), "_AlphaTex" (alpha mask: its red x alpha), and
// "_DecalColorMap" (painted over the main colour by its alpha, in UV space). Floats:
// "_Smoothness" (0..1 specular), "_Cutoff" (Cutout alpha threshold). The sky reads the
// properties CreateSkyMaterial sets (see SkyDef). Unknown names are kept for game code.
class Material {
 public:
  explicit Material(ShaderType shader = ShaderType::Lit, std::string name = "Material");
  Material(const Material&) = default;
  Material& operator=(const Material&) = default;

  std::string name;
  ShaderType shader;
  RenderMode renderMode = RenderMode::Opaque;
  CullMode cull = CullMode::Back;
  // Lower draws first; 0 means the mode's default (opaque 2000, cutout 2450, others 3000).
  int renderQueue = 0;
  int effectiveRenderQueue() const;

  // Unset properties read their defaults: colours white (black for "_EmissionColor"),
  // floats 0, textures null (white).
  bool HasProperty(std::string_view name) const;
  void SetColor(std::string_view name, const Color& c);
  Color GetColor(std::string_view name) const;
  void SetFloat(std::string_view name, float v);
  float GetFloat(std::string_view name) const;
  void SetVector(std::string_view name, const Vec4& v);
  Vec4 GetVector(std::string_view name) const;
  // A null texture removes the property.
  void SetTexture(std::string_view name, std::shared_ptr<Texture> texture);
  // Declares a texture property that holds no texture yet (a slot code fills later, such as
  // "_DecalColorMap"): HasProperty sees it, GetTexture reads null. A texture set stays.
  void DeclareTexture(std::string_view name);
  std::shared_ptr<Texture> GetTexture(std::string_view name) const;
  void SetTextureOffset(std::string_view name, Vec2 offset);
  Vec2 GetTextureOffset(std::string_view name) const;
  void SetTextureScale(std::string_view name, Vec2 scale);
  Vec2 GetTextureScale(std::string_view name) const;

  // Named shader variants (a decal projector's "_BACKFACECULLING"); off until enabled.
  void EnableKeyword(std::string_view keyword);
  void DisableKeyword(std::string_view keyword);
  bool IsKeywordEnabled(std::string_view keyword) const;

  // Shorthands for "_Color" and "_MainTex".
  Color color() const { return GetColor("_Color"); }
  void SetMainColor(const Color& c) { SetColor("_Color", c); }

  const std::map<std::string, Color, std::less<>>& colors() const { return colors_; }
  const std::map<std::string, float, std::less<>>& floats() const { return floats_; }
  const std::map<std::string, std::shared_ptr<Texture>, std::less<>>& textures() const {
    return textures_;
  }

 private:
  std::map<std::string, Color, std::less<>> colors_;
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, Vec4, std::less<>> vectors_;
  std::map<std::string, std::shared_ptr<Texture>, std::less<>> textures_;
  std::map<std::string, Vec4, std::less<>> textureST_;  // scale xy, offset zw
  std::vector<std::string> keywords_;
};

// [SECTION] Sky
// One entry of a sky list (the game's settings name several): a vertical gradient, a haze band
// along the horizon, stars, and a sun or moon with a glow around it. The parts whose colour has
// alpha 0 are not drawn; the defaults are the plain gradient. Material properties, in order:
// "_TopColor", "_HorizonColor", "_BottomColor", "_Exponent", "_BandColor", "_BandWidth",
// "_StarColor", "_StarDensity", "_SunDirection" (a vector), "_SunColor", "_SunSize",
// "_Crescent", "_GlowColor", "_GlowSize".
struct SkyDef {
  std::string name = "Sky";
  Color top{0.35f, 0.6f, 0.95f, 1};
  Color horizon{0.85f, 0.92f, 1.0f, 1};
  Color bottom{0.55f, 0.6f, 0.65f, 1};
  float exponent = 1.0f;  // > 1 keeps the top colour further down
  // Blended over the gradient by alpha, fading with the sine of the elevation over bandWidth.
  Color band{1, 1, 1, 0};
  float bandWidth = 0.08f;
  // Points above the horizon: the share of sky cells (about a degree each) holding one, 0..1.
  Color starColor{1, 1, 1, 0};
  float starDensity = 0;
  // Towards the sun (or moon); sizes are angular radii in degrees. crescent 0..1 eats the disc
  // from one side, as the moon's shadow does.
  Vec3 sunDirection{0, 0.25f, 1};
  Color sunColor{1, 1, 1, 0};
  float sunSize = 2.5f;
  float crescent = 0;
  Color glowColor{1, 1, 1, 0};
  float glowSize = 25;
};
std::shared_ptr<Material> CreateSkyMaterial(const SkyDef& sky);
std::vector<std::shared_ptr<Material>> CreateSkyMaterials(std::span<const SkyDef> skies);
// The sky colour seen looking along `direction` (what the sky shader computes).
Color EvaluateSky(const Material& sky, const Vec3& direction);

// Scene-wide lighting and sky, reset with Reset() (Graphics does so when it is created).
class RenderSettings {
 public:
  static Color ambientLight();
  static void SetAmbientLight(const Color& c);
  static std::shared_ptr<Material> skybox();
  static void SetSkybox(std::shared_ptr<Material> sky);

  // Soft round shadows under renderers that cast shadows, on the ground below them.
  static bool fakeShadows();
  static void SetFakeShadows(bool on);
  static float shadowStrength();  // 0..1
  static void SetShadowStrength(float s);
  // Height of the ground below a world point; default: the plane y = 0. Return nullopt where
  // there is no ground (no shadow).
  using GroundQuery = std::function<std::optional<float>(const Vec3& point)>;
  static void SetShadowGround(GroundQuery query);
  static std::optional<float> GroundBelow(const Vec3& point);

  static void Reset();
};

// [SECTION] Camera
enum class CameraClearFlags : uint8_t { Skybox, SolidColor, Depth, Nothing };
std::span<const std::string_view> EnumNames(CameraClearFlags);

class Camera final : public ComponentT<Camera> {
 public:
  float fieldOfView = 60.0f;  // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  bool orthographic = false;
  float orthographicSize = 5.0f;  // half the view height in world units
  CameraClearFlags clearFlags = CameraClearFlags::Skybox;
  Color backgroundColor{0.19f, 0.30f, 0.47f, 1};
  uint32_t cullingMask = Layers::kEverything;
  float depth = 0;        // cameras draw in increasing depth
  Rect rect{0, 0, 1, 1};  // normalised part of the target it draws into
  std::shared_ptr<RenderTexture> targetTexture;

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;

  // The enabled camera tagged "MainCamera", else the first enabled one; nullptr if none.
  static Camera* main();
  // Enabled cameras, in drawing order.
  static std::vector<Camera*> allCameras();

  // The pixel rectangle within the target.
  Rect pixelRect() const;
  int pixelWidth() const;
  int pixelHeight() const;
  float aspect() const;

  // Camera space is left-handed too: +z looks forward.
  Mat4 worldToCameraMatrix() const;
  Mat4 cameraToWorldMatrix() const;
  // Clip space as OpenGL's (-1..1 depth).
  Mat4 projectionMatrix() const;
  Mat4 viewProjectionMatrix() const { return projectionMatrix() * worldToCameraMatrix(); }

  // Screen: pixels, origin bottom-left of the target; z = distance along the view direction.
  Vec3 WorldToScreenPoint(const Vec3& world) const;
  Vec3 ScreenToWorldPoint(const Vec3& screen) const;
  Vec3 WorldToViewportPoint(const Vec3& world) const;
  Vec3 ViewportToWorldPoint(const Vec3& viewport) const;
  Vec3 ScreenToViewportPoint(const Vec3& screen) const;
  Vec3 ViewportToScreenPoint(const Vec3& viewport) const;
  Ray ScreenPointToRay(Vec2 screen) const;
  Ray ViewportPointToRay(Vec2 viewport) const;
  // Whether a world box is at least partly inside the view.
  bool IsVisible(const Bounds& worldBounds) const;
  // Draws this camera now into its target (outside the frame, e.g. to fill a render texture).
  void Render();

 private:
  int targetWidth() const;
  int targetHeight() const;
};

// [SECTION] Light
class Light final : public ComponentT<Light> {
 public:
  Color color{1, 0.96f, 0.9f, 1};
  float intensity = 1.0f;

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;
  // The light that lights the scene (the one directional light): the first enabled one.
  static Light* main();
  // Its direction of travel: the transform's forward.
  Vec3 direction() const { return transform().forward(); }
};

// [SECTION] Renderers
// Base of everything that draws a mesh-like thing. The materials are shared until material()
// or materials() is asked for: from then on this renderer draws its own copies.
class Renderer : public Component {
 public:
  bool castShadows = true;
  int sortingOrder = 0;  // ties within a render queue, lower first

  void VisitFields(FieldVisitor& v) override;
  void OnEnable() override;
  void OnDisable() override;

  const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return materials_; }
  void SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials);
  std::shared_ptr<Material> sharedMaterial() const;
  void SetSharedMaterial(std::shared_ptr<Material> material);
  // This renderer's own copy of the first material (made on first use).
  Material& material();
  std::vector<Material*> materials();
  bool hasInstancedMaterials() const { return instanced_; }

  // World-space bounds of what is drawn.
  virtual Bounds bounds() const = 0;
  // What is drawn (and what material() copies) when no material was set.
  virtual std::shared_ptr<Material> MakeDefaultMaterial() const;

 protected:
  Renderer() = default;
  Renderer(const Renderer& other);
  std::vector<std::shared_ptr<Material>> materials_;
  bool instanced_ = false;
};

enum class PrimitiveType : uint8_t {
  None,
  Box,
  RoundedBox,
  Sphere,
  Capsule,
  Cylinder,
  Cone,
  Plane,
  Quad,
  Torus
};
std::span<const std::string_view> EnumNames(PrimitiveType);
std::shared_ptr<Mesh> MakePrimitive(PrimitiveType type);

// Holds the mesh a MeshRenderer draws. With no mesh set, `primitive` (from templates) makes one.
class MeshFilter final : public ComponentT<MeshFilter> {
 public:
  MeshFilter() = default;
  MeshFilter(const MeshFilter& other);  // a filter with its own mesh copies it
  std::shared_ptr<Mesh> sharedMesh;
  PrimitiveType primitive = PrimitiveType::None;
  void VisitFields(FieldVisitor& v) override;
  // The mesh to draw (sharedMesh, or the primitive's, made on first use); may be null.
  const std::shared_ptr<Mesh>& mesh();
  // This filter's own copy of the mesh (made on first use) to edit freely.
  Mesh& EditableMesh();

 private:
  bool ownCopy_ = false;
};

// Draws the MeshFilter's mesh: sub-mesh i with material i (the last material for the rest).
// Without any material it draws `shader` in `color` (so templates can colour objects).
class MeshRenderer final : public ComponentT<MeshRenderer, Renderer> {
 public:
  ShaderType shader = ShaderType::Lit;
  Color color = Color::White();
  void VisitFields(FieldVisitor& v) override;
  Bounds bounds() const override;
  std::shared_ptr<Material> MakeDefaultMaterial() const override;
};

// A mesh posed by bones and blend shapes. Bone i of the mesh's bind poses is bones[i].
class SkinnedMeshRenderer final : public ComponentT<SkinnedMeshRenderer, Renderer> {
 public:
  std::shared_ptr<Mesh> sharedMesh;
  std::vector<Ref<Transform>> bones;
  Ref<Transform> rootBone;
  void VisitFields(FieldVisitor& v) override;

  // Weights 0..100 (clamped; NaN reads as 0). Out-of-range indices and unknown names are
  // ignored (logged once).
  void SetBlendShapeWeight(int index, float weight);
  bool SetBlendShapeWeight(std::string_view name, float weight);
  float GetBlendShapeWeight(int index) const;
  // The bone with this name (searched among bones, then under rootBone); nullptr if none.
  Transform* FindBone(std::string_view name) const;
  // Sets bind poses from the bones' current poses: the mesh as it is now is the rest pose.
  void BindToCurrentPose();
  // The posed mesh in this renderer's local space (what is drawn).
  void BakeMesh(Mesh& out) const;
  Bounds bounds() const override;

 private:
  std::vector<float> weights_;
  bool warned_ = false;
};

// A strip through points, facing the camera, with a width from start to end.
class LineRenderer final : public ComponentT<LineRenderer, Renderer> {
 public:
  std::vector<Vec3> positions;
  float startWidth = 0.1f;
  float endWidth = 0.1f;
  Color startColor = Color::White();
  Color endColor = Color::White();
  bool useWorldSpace = true;  // false: positions are in this object's local space
  bool loop = false;
  void VisitFields(FieldVisitor& v) override;

  // The strip as `camera` sees it, in world space (or local space when !useWorldSpace), with
  // vertex colours and u running 0..1 along the line.
  void BakeMesh(Mesh& out, const Camera& camera) const;
  Bounds bounds() const override;
  std::shared_ptr<Material> MakeDefaultMaterial() const override;
};

// Every live particle effect (engine/particles) is drawn as camera-facing quads; a
// ParticleRenderer on the effect's object gives them its materials (default: a soft round spot,
// alpha-blended). A ParticleRenderer also draws whatever Graphics::SetParticleSource supplies for
// its object (particles that do not come from an effect).
class ParticleRenderer final : public ComponentT<ParticleRenderer, Renderer> {
 public:
  void VisitFields(FieldVisitor& v) override;
  Bounds bounds() const override;
  std::shared_ptr<Material> MakeDefaultMaterial() const override;
};

// One live particle as the renderer draws it.
struct ParticleQuad {
  Vec3 position{0.0f};  // world
  float size = 1.0f;    // full width
  Color color = Color::White();
  float rotation = 0;  // degrees, around the view direction
};

// Creates a root object with a MeshFilter and a MeshRenderer (lit, white) for the primitive.
GameObject& CreatePrimitive(PrimitiveType type, std::string name = {});
// Registers Camera, Light, MeshFilter, MeshRenderer, SkinnedMeshRenderer, LineRenderer and
// ParticleRenderer for templates.
void RegisterRenderComponents();

// [SECTION] Fonts and text
enum class TextAlign : uint8_t { Left, Center, Right };
enum class TextVAlign : uint8_t { Top, Middle, Bottom };

// A TrueType font baked into an atlas (Latin-1 and common punctuation; others draw as '?').
class Font {
 public:
  ~Font();
  // nullptr (logged) when the file is missing or not a font.
  static std::shared_ptr<Font> Load(const std::filesystem::path& ttf, float bakePixelHeight = 48);
  // DejaVu Sans, found at run time; nullptr with a clear log line (once) when it is missing.
  static std::shared_ptr<Font> Default();
  // Where Default() looks first: $TIPTOE_FONT, then the system's DejaVu Sans; empty if none.
  static std::filesystem::path FindDefaultFontPath();

  // Metrics at a pixel height (the height of a line from ascent to descent).
  float Ascent(float pixelHeight) const;
  float Descent(float pixelHeight) const;  // negative
  float LineHeight(float pixelHeight) const;
  // Size of UTF-8 text ("\n" breaks lines); bad UTF-8 reads as '?'.
  Vec2 Measure(std::string_view utf8, float pixelHeight) const;
  const std::shared_ptr<Texture2D>& atlas() const;

  struct Impl;

 private:
  friend class Ui2D;
  Font();
  std::unique_ptr<Impl> impl_;
};

// [SECTION] 2D layer
// Batched textured quads with colour and alpha, clipping rectangles and text, drawn over the
// game view after every camera, in submission order. Coordinates are game-view pixels with the
// origin at the BOTTOM-left (Screen::width() x Screen::height()). Consecutive quads that share a
// texture and clip rectangle go into one draw call; untextured quads join any batch. What is
// submitted in a frame is drawn at that frame's render phase and then dropped.
struct UiBatch {
  std::shared_ptr<Texture> texture;  // null: untextured only
  std::optional<Rect> clip;
  int firstQuad = 0;
  int quadCount = 0;
};

struct UiVertex {
  Vec2 position{0.0f};
  Vec2 uv{0.0f};
  Color color = Color::White();
  float textured = 0;  // 0: ignore the texture
};

class Ui2D {
 public:
  // uv: the part of the texture (bottom-left origin); a null texture draws the colour alone.
  static void DrawQuad(const Rect& rect, const Color& color,
                       const std::shared_ptr<Texture>& texture = nullptr,
                       const Rect& uv = {0, 0, 1, 1});
  // Corners counter-clockwise from bottom-left (rotated or skewed quads).
  static void DrawQuad(const std::array<Vec2, 4>& corners, const Color& color,
                       const std::shared_ptr<Texture>& texture = nullptr,
                       const Rect& uv = {0, 0, 1, 1});
  // Clipping rectangles nest (each is intersected with the one outside it).
  static void PushClipRect(const Rect& rect);
  static void PopClipRect();
  // Text from its baseline origin; returns the advance (width, height of the lines).
  static Vec2 DrawText(const Font& font, std::string_view utf8, Vec2 baselineLeft,
                       float pixelHeight, const Color& color, TextAlign align = TextAlign::Left);
  static void DrawTextInRect(const Font& font, std::string_view utf8, const Rect& rect,
                             float pixelHeight, const Color& color,
                             TextAlign align = TextAlign::Center,
                             TextVAlign valign = TextVAlign::Middle);

  // The pending frame, for the backend and tests.
  static std::span<const UiBatch> batches();
  static std::span<const UiVertex> vertices();  // 4 per quad
  static int quadCount();
  static void Clear();
};

// [SECTION] Graphics
struct GraphicsDef {
  bool forceNull = false;  // the null backend even when a GL context is there
};

struct FrameStats {
  int cameras = 0;
  int drawCalls = 0;  // 3D draws (meshes, skies, lines, particles, shadows)
  int triangles = 0;
  int uiQuads = 0;
  int uiDrawCalls = 0;
};

class Graphics {
 public:
  static constexpr int kRenderOrder = 1000;  // its render-phase system; UI submits before it

  // OpenGL when the platform has a GL context (and it initialises), otherwise the null backend.
  static std::unique_ptr<Graphics> Create(Platform& platform, const GraphicsDef& def = {});
  // The live instance, or nullptr.
  static Graphics* Current();
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  bool isNull() const;
  // "null", or the GL renderer string.
  std::string deviceName() const;

  // Draws a frame now (the render-phase system calls this).
  void RenderFrame();
  const FrameStats& lastFrameStats() const { return stats_; }

  // The game view as last drawn (bottom row first).
  Image ReadScreen();
  // Writes the last drawn frame as PNG; false (logged) on failure.
  bool Screenshot(const std::filesystem::path& path);
  // Waits until the device has finished drawing (for timing).
  void Finish();

  // The share of the game view's width and height the screen's cameras draw at, from the next
  // frame (0.25 to 1; the 2D layer stays at full size). A device that cannot keep up draws the
  // scene smaller rather than late. 1 unless set; the null backend ignores it.
  void SetRenderScale(float scale);
  float renderScale() const { return renderScale_; }

  // Where ParticleRenderers get their particles from (the particle module installs it):
  // fills `out` with the live particles of `object`.
  using ParticleSource =
      std::function<void(const GameObject& object, std::vector<ParticleQuad>& out)>;
  void SetParticleSource(ParticleSource source);

  struct Impl;

 private:
  friend struct render_internal::GraphicsAccess;
  Graphics() = default;
  std::unique_ptr<Impl> impl_;
  FrameStats stats_;
  float renderScale_ = 1.0f;
};

// Chooses the render scale from frame times. Over each window of frames it looks at the slow
// end (the 90th percentile): past `downAboveMs` the scale steps down at once, and only after
// `calmWindowsToRise` windows in a row under `upBelowMs` does it step back up, so a passing
// spike costs little sharpness and the scale does not flicker.
class RenderScaleController {
 public:
  struct Def {
    double downAboveMs = 13.5;
    double upBelowMs = 9.0;
    int window = 30;
    int calmWindowsToRise = 4;
    float step = 0.125f, min = 0.5f, max = 1.0f;
  };
  RenderScaleController() : RenderScaleController(Def{}) {}
  explicit RenderScaleController(Def def);
  // One frame's work; returns the scale to draw at from now on.
  float Update(double frameMs);
  float scale() const { return scale_; }

 private:
  Def def_;
  std::vector<double> window_;
  int calm_ = 0;
  float scale_;
};

}  // namespace engine
