// Materials, skies and the scene-wide render settings.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"

namespace engine {

// [SECTION] Enum names
std::span<const std::string_view> EnumNames(ShaderType) {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::string_view names[] = {"Lit", "Unlit", "Sky", "Particle"};
  return names;
}

std::span<const std::string_view> EnumNames(RenderMode) {
  static constexpr std::string_view names[] = {"Opaque", "Cutout", "Transparent", "Additive"};
  return names;
}

// [SECTION] Material
namespace {
// "_BaseColor" and "_Color" are one property, stored under "_Color".
std::string_view Canonical(std::string_view name) {
  // Applied by HasProperty, SetColor and GetColor; the float, vector and texture accessors use
  // names as given.
  return name == "_BaseColor" ? "_Color" : name;
}

// Returns a copy, so a temporary fallback is fine and the result does not depend on later changes
// to the map.
template <class M, class V>
V Find(const M& map, std::string_view name, V fallback) {
  auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}
}  // namespace

Material::Material(ShaderType s, std::string n) : name(std::move(n)), shader(s) {}

int Material::effectiveRenderQueue() const {
  // Zero means that the render mode decides: Cutout then gives 2450, while a renderQueue of 1 is
  // returned as it is.
  if (renderQueue != 0) return renderQueue;
  switch (renderMode) {
    case RenderMode::Opaque:
      return 2000;
    case RenderMode::Cutout:
      return 2450;
    case RenderMode::Transparent:
    case RenderMode::Additive:
      return 3000;
  }
  return 2000;
}

// A texture slot declared with a null texture counts as present too.
bool Material::HasProperty(std::string_view n) const {
  n = Canonical(n);
  return colors_.contains(n) || floats_.contains(n) || vectors_.contains(n) ||
         textures_.contains(n);
}

void Material::SetColor(std::string_view n, const Color& c) {
  colors_.insert_or_assign(std::string(Canonical(n)), c);
}

Color Material::GetColor(std::string_view n) const {
  n = Canonical(n);
  // An unset colour is white, which leaves a product unchanged, as MainColor relies on. Emission
  // defaults to black instead.
  return Find(colors_, n, n == "_EmissionColor" ? Color::Black() : Color::White());
}

void Material::SetFloat(std::string_view n, float v) {
  floats_.insert_or_assign(std::string(n), v);
}
float Material::GetFloat(std::string_view n) const {
  // An unset float reads as 0; HasProperty tells that apart from a stored 0.
  return Find(floats_, n, 0.0f);
}
void Material::SetVector(std::string_view n, const Vec4& v) {
  vectors_.insert_or_assign(std::string(n), v);
}
Vec4 Material::GetVector(std::string_view n) const {
  return Find(vectors_, n, Vec4(0.0f));
}

// A null texture removes the entry, even one made by DeclareTexture, so HasProperty no longer
// finds it there.
void Material::SetTexture(std::string_view n, std::shared_ptr<Texture> texture) {
  if (texture) {
    textures_.insert_or_assign(std::string(n), std::move(texture));
  } else {
    auto it = textures_.find(n);
    if (it != textures_.end()) textures_.erase(it);
  }
}

void Material::DeclareTexture(std::string_view n) {
  // Keeps a texture that is already set. A new slot holds null, so HasProperty sees it while
  // GetTexture still returns null.
  if (!textures_.contains(n)) textures_.emplace(std::string(n), nullptr);
}

void Material::EnableKeyword(std::string_view k) {
  // Keeps the list free of duplicates, so enabling twice needs only one disable.
  if (!IsKeywordEnabled(k)) keywords_.emplace_back(k);
}
void Material::DisableKeyword(std::string_view k) {
  std::erase(keywords_, k);
}
bool Material::IsKeywordEnabled(std::string_view k) const {
  return std::find(keywords_.begin(), keywords_.end(), k) != keywords_.end();
}

std::shared_ptr<Texture> Material::GetTexture(std::string_view n) const {
  return Find(textures_, n, std::shared_ptr<Texture>());
}

void Material::SetTextureOffset(std::string_view n, Vec2 offset) {
  // One Vec4 holds the scale in x, y and the offset in z, w. The old value is read first to keep
  // the other half: scale (2,2) and then offset (0.5,0) store (2,2,0.5,0).
  Vec4 st = Find(textureST_, n, Vec4(1, 1, 0, 0));
  textureST_.insert_or_assign(std::string(n), Vec4(st.x, st.y, offset.x, offset.y));
}
Vec2 Material::GetTextureOffset(std::string_view n) const {
  const Vec4 st = Find(textureST_, n, Vec4(1, 1, 0, 0));
  return {st.z, st.w};
}
void Material::SetTextureScale(std::string_view n, Vec2 scale) {
  Vec4 st = Find(textureST_, n, Vec4(1, 1, 0, 0));
  textureST_.insert_or_assign(std::string(n), Vec4(scale.x, scale.y, st.z, st.w));
}
Vec2 Material::GetTextureScale(std::string_view n) const {
  const Vec4 st = Find(textureST_, n, Vec4(1, 1, 0, 0));
  return {st.x, st.y};
}

// [SECTION] Sky
std::shared_ptr<Material> CreateSkyMaterial(const SkyDef& sky) {
  auto m = std::make_shared<Material>(ShaderType::Sky, sky.name);
  m->SetColor("_TopColor", sky.top);
  m->SetColor("_HorizonColor", sky.horizon);
  m->SetColor("_BottomColor", sky.bottom);
  m->SetFloat("_Exponent", sky.exponent);
  m->SetColor("_BandColor", sky.band);
  m->SetFloat("_BandWidth", sky.bandWidth);
  m->SetColor("_StarColor", sky.starColor);
  m->SetFloat("_StarDensity", sky.starDensity);
  m->SetVector("_SunDirection", Vec4(sky.sunDirection, 0));
  m->SetColor("_SunColor", sky.sunColor);
  m->SetFloat("_SunSize", sky.sunSize);
  m->SetFloat("_Crescent", sky.crescent);
  m->SetColor("_GlowColor", sky.glowColor);
  m->SetFloat("_GlowSize", sky.glowSize);
  return m;
}

// Keeps the order, so result i belongs to skies[i].
std::vector<std::shared_ptr<Material>> CreateSkyMaterials(std::span<const SkyDef> skies) {
  std::vector<std::shared_ptr<Material>> out;
  out.reserve(skies.size());
  for (const SkyDef& s : skies) out.push_back(CreateSkyMaterial(s));
  return out;
}

Color EvaluateSky(const Material& sky, const Vec3& direction) {
  return render_internal::EvaluateSky(render_internal::ReadSky(sky), direction);
}

namespace render_internal {

namespace {

// A material made by hand may lack any of these; what it lacks is not drawn.
Color ColorOr(const Material& m, std::string_view name, Color fallback) {
  return m.HasProperty(name) ? m.GetColor(name) : fallback;
}

float FloatOr(const Material& m, std::string_view name, float fallback) {
  const float v = m.HasProperty(name) ? m.GetFloat(name) : fallback;
  return std::isfinite(v) ? v : fallback;
}

Vec3 UnitOr(Vec3 v, Vec3 fallback) {
  const float len = glm::length(v);
  return len > 1e-6f && std::isfinite(len) ? v / len : fallback;
}


float Byte(uint32_t h, int index) {
  return static_cast<float>((h >> (8 * index)) & 255u) / 255.0f;
}

float SmoothStep(float edge0, float edge1, float x) {
  const float t = math::Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

float AngleDegrees(const Vec3& a, const Vec3& b) {
  return glm::degrees(std::acos(std::clamp(glm::dot(a, b), -1.0f, 1.0f)));
}

void Blend(Color& c, const Color& over, float k) {
  c.r += (over.r - c.r) * k;
  c.g += (over.g - c.g) * k;
  c.b += (over.b - c.b) * k;
}

}  // namespace

SkyShape ReadSky(const Material& m) {
  const Color none{1, 1, 1, 0};
  SkyShape s;
  s.top = m.GetColor("_TopColor");
  s.horizon = m.GetColor("_HorizonColor");
  s.bottom = m.GetColor("_BottomColor");
  s.exponent = std::max(FloatOr(m, "_Exponent", 1), 0.01f);
  s.band = ColorOr(m, "_BandColor", none);
  s.bandWidth = std::max(FloatOr(m, "_BandWidth", 0.08f), 0.001f);
  s.starColor = ColorOr(m, "_StarColor", none);
  s.starDensity = math::Clamp01(FloatOr(m, "_StarDensity", 0));
  const Vec4 sun = m.HasProperty("_SunDirection") ? m.GetVector("_SunDirection") : Vec4(0, 0, 1, 0);
  s.sunDirection = UnitOr(Vec3(sun), {0, 0, 1});
  s.sunColor = ColorOr(m, "_SunColor", none);
  s.sunSize = std::clamp(FloatOr(m, "_SunSize", 2.5f), 0.0f, 90.0f);
  s.crescent = math::Clamp01(FloatOr(m, "_Crescent", 0));
  // The shadow's centre sits beside the disc, to its right as seen from below it; the closer it
  // is, the thinner the crescent.
  const Vec3 side = UnitOr(glm::cross(Vec3(0, 1, 0), s.sunDirection), {1, 0, 0});
  const float offset = glm::radians((1 - s.crescent) * 2 * s.sunSize);
  s.crescentDirection =
      UnitOr(s.sunDirection * std::cos(offset) + side * std::sin(offset), s.sunDirection);
  s.glowColor = ColorOr(m, "_GlowColor", none);
  s.glowSize = std::max(FloatOr(m, "_GlowSize", 25), 0.01f);
  return s;
}

Color EvaluateSky(const SkyShape& s, const Vec3& direction) {
  const float len = glm::length(direction);
  const bool valid = len > 0 && std::isfinite(len);
  const Vec3 d = valid ? direction / len : Vec3(0, 0, 1);
  const float y = valid ? std::clamp(d.y, -1.0f, 1.0f) : 0.0f;
  const float t = std::pow(std::abs(y), 1.0f / s.exponent);
  Color c = math::Lerp(s.horizon, y >= 0 ? s.top : s.bottom, t);
  if (s.band.a > 0) Blend(c, s.band, s.band.a * std::exp(-std::abs(y) / s.bandWidth));
  if (!valid) return c;
  if (s.starColor.a > 0 && s.starDensity > 0 && y > 0) {
    // Cells are offset into positive numbers, so the hash never sees a sign.
    const Vec3 p = d * kStarCells;
    const Vec3 cell = glm::floor(p);
    const uint32_t h = math::Hash3(static_cast<uint32_t>(static_cast<int32_t>(cell.x) + 64),
                                static_cast<uint32_t>(static_cast<int32_t>(cell.y) + 64),
                                static_cast<uint32_t>(static_cast<int32_t>(cell.z) + 64));
    if (static_cast<float>(h & 0xFFFFu) / 65536.0f < s.starDensity) {
      const uint32_t h2 = math::Hash3(h, 7u, 11u);
      // Within the middle half of its cell, so a star never meets a cell's edge.
      const Vec3 centre = cell + 0.25f + 0.5f * Vec3(Byte(h2, 0), Byte(h2, 1), Byte(h2, 2));
      float k = math::Clamp01(1 - glm::length(p - centre) / kStarRadius);
      k *= k * (0.45f + 0.55f * Byte(h2, 3)) * SmoothStep(0.0f, 0.25f, y);
      Blend(c, s.starColor, k * s.starColor.a);
    }
  }
  if (s.glowColor.a > 0 || s.sunColor.a > 0) {
    const float angle = AngleDegrees(d, s.sunDirection);
    if (s.glowColor.a > 0) {
      const float g = math::Clamp01(1 - angle / s.glowSize);
      Blend(c, s.glowColor, s.glowColor.a * g * g);
    }
    if (s.sunColor.a > 0) {
      float disc = math::Clamp01((s.sunSize - angle) / kDiscEdge + 0.5f);
      if (s.crescent > 0) {
        const float shadow = AngleDegrees(d, s.crescentDirection);
        disc *= 1 - math::Clamp01((s.sunSize - shadow) / kDiscEdge + 0.5f);
      }
      Blend(c, s.sunColor, disc * s.sunColor.a);
    }
  }
  return c;
}

}  // namespace render_internal

// [SECTION] RenderSettings
namespace {
// All settings and their defaults live here, so Reset can restore them with one assignment. A new
// setting added here is reset too.
struct SettingsState {
  Color ambient{0.42f, 0.44f, 0.5f, 1};
  std::shared_ptr<Material> skybox;
  bool fakeShadows = true;
  float shadowStrength = 0.45f;
  RenderSettings::GroundQuery ground;
};
SettingsState& Settings() {
  // Built on first use, so it is ready even when called while other statics are being initialised.
  static SettingsState s;
  return s;
}
}  // namespace

Color RenderSettings::ambientLight() {
  return Settings().ambient;
}
void RenderSettings::SetAmbientLight(const Color& c) {
  Settings().ambient = c;
}
std::shared_ptr<Material> RenderSettings::skybox() {
  return Settings().skybox;
}
void RenderSettings::SetSkybox(std::shared_ptr<Material> sky) {
  // Null passes and clears the skybox; a material with another shader leaves the current one in
  // place.
  if (sky && sky->shader != ShaderType::Sky) {
    Log("RENDER: skybox material '" + sky->name + "' does not use the sky shader; ignored");
    return;
  }
  Settings().skybox = std::move(sky);
}
bool RenderSettings::fakeShadows() {
  return Settings().fakeShadows;
}
void RenderSettings::SetFakeShadows(bool on) {
  Settings().fakeShadows = on;
}
float RenderSettings::shadowStrength() {
  return Settings().shadowStrength;
}
void RenderSettings::SetShadowStrength(float s) {
  // NaN becomes 0 before clamping, since a plain clamp could let it through.
  Settings().shadowStrength = math::Clamp01(s == s ? s : 0);
}
void RenderSettings::SetShadowGround(GroundQuery query) {
  Settings().ground = std::move(query);
}
// Without a query the ground is the plane at height 0. A query may also return no value, which
// callers must handle.
std::optional<float> RenderSettings::GroundBelow(const Vec3& point) {
  if (Settings().ground) return Settings().ground(point);
  return 0.0f;
}
void RenderSettings::Reset() {
  // Also releases the skybox reference and drops the ground query.
  Settings() = SettingsState();
}

// [SECTION] Shared helpers
namespace render_internal {

Color MainColor(const Material& m) {
  // Either colour reads as white when unset, so the other then passes unchanged; 0.5 times 0.5
  // gives 0.25.
  const Color c = m.GetColor("_Color");
  const Color t = m.GetColor("_TintColor");
  return {c.r * t.r, c.g * t.g, c.b * t.b, c.a * t.a};
}

Color ClearColorAt(const SkyShape& sky, const Mat4& inv, const Rect& r, float px, float py) {
  const float nx = r.width > 0 ? (px - r.x) / r.width * 2 - 1 : 0;
  const float ny = r.height > 0 ? (py - r.y) / r.height * 2 - 1 : 0;
  Vec4 nearP = inv * Vec4(nx, ny, -1, 1), farP = inv * Vec4(nx, ny, 1, 1);
  const Vec3 dir = Vec3(farP) / farP.w - Vec3(nearP) / nearP.w;
  return EvaluateSky(sky, dir);
}

const std::shared_ptr<Texture2D>& SoftDiscTexture() {
  static const std::shared_ptr<Texture2D> tex = [] {
    constexpr int n = 64;
    // The colour is white even where alpha is 0, so filtering brings no dark fringe into the edge.
    Image img(n, n, {255, 255, 255, 0});
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Uses pixel centres, so the disc is symmetric: x = 31 and x = 32 give -1/64 and +1/64.
        const float dx = (x + 0.5f) / n * 2 - 1, dy = (y + 0.5f) / n * 2 - 1;
        const float d = std::sqrt(dx * dx + dy * dy);
        // 1 at the centre and 0 from the rim outwards, corners included. The cubic below eases
        // both ends: a = 0.5 stays 0.5 and is stored as 128.
        const float a = math::Clamp01(1 - d);
        img.SetPixel(x, y,
                     {255, 255, 255, static_cast<uint8_t>(std::lround(a * a * (3 - 2 * a) * 255))});
      }
    auto t = std::make_shared<Texture2D>(std::move(img));
    t->name = "SoftDisc";
    // Stops filtering at one edge from blending in texels of the opposite edge.
    t->wrapMode = WrapMode::Clamp;
    return t;
  }();
  return tex;
}

}  // namespace render_internal
}  // namespace engine
