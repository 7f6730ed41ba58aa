// Cameras and lights: projection maths and the registries the frame walks.
#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"

namespace engine {

namespace render_internal {
// Built on first use, so a camera can register however early it is enabled.
Registry<Camera>& Cameras() {
  static Registry<Camera> r;
  return r;
}
Registry<Light>& Lights() {
  static Registry<Light> r;
  return r;
}
Registry<Renderer>& Renderers() {
  static Registry<Renderer> r;
  return r;
}
}  // namespace render_internal

using render_internal::Cameras;
using render_internal::Lights;

std::span<const std::string_view> EnumNames(CameraClearFlags) {
  static constexpr std::string_view names[] = {"Skybox", "SolidColor", "Depth", "Nothing"};
  return names;
}

// [SECTION] Camera
void Camera::VisitFields(FieldVisitor& v) {
  v.Field("fieldOfView", fieldOfView);
  v.Field("nearClipPlane", nearClipPlane);
  v.Field("farClipPlane", farClipPlane);
  v.Field("orthographic", orthographic);
  v.Field("orthographicSize", orthographicSize);
  v.Field("clearFlags", clearFlags);
  v.Field("backgroundColor", backgroundColor);
  // The mask passes through the visitor as an int and is copied back, so a visitor may read or
  // write it. The bits survive the trip: 0xFFFFFFFF is visited as -1.
  int mask = static_cast<int>(cullingMask);
  v.Field("cullingMask", mask);
  cullingMask = static_cast<uint32_t>(mask);
  v.Field("depth", depth);
  Vec4 r(rect.x, rect.y, rect.width, rect.height);
  v.Field("rect", r);
  rect = {r.x, r.y, r.z, r.w};
}

void Camera::OnEnable() {
  Cameras().Add(this);
}
void Camera::OnDisable() {
  Cameras().Remove(this);
}

// The first enabled camera tagged MainCamera wins; without one, the first enabled camera in
// registry order is used, and null means none is enabled.
Camera* Camera::main() {
  Camera* first = nullptr;
  for (Camera* c : Cameras().Live()) {
    if (!c->isActiveAndEnabled()) continue;
    if (c->gameObject().CompareTag("MainCamera")) return c;
    if (!first) first = c;
  }
  return first;
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> out;
  for (Camera* c : Cameras().Live())
    if (c->isActiveAndEnabled()) out.push_back(c);
  // The stable sort keeps cameras of equal depth in registry order, so their order does not change
  // between calls.
  std::stable_sort(out.begin(), out.end(),
                   [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return out;
}

int Camera::targetWidth() const {
  return targetTexture ? targetTexture->width() : std::max(Screen::width(), 1);
}
int Camera::targetHeight() const {
  return targetTexture ? targetTexture->height() : std::max(Screen::height(), 1);
}

Rect Camera::pixelRect() const {
  const float w = static_cast<float>(targetWidth()), h = static_cast<float>(targetHeight());
  // Only the part of rect inside the target counts: x = 0.5 with width = 1 on an 800-pixel target
  // gives x = 400 and width = 400.
  const Rect unit = Rect{rect.x, rect.y, rect.width, rect.height}.Intersect({0, 0, 1, 1});
  return {unit.x * w, unit.y * h, unit.width * w, unit.height * h};
}

int Camera::pixelWidth() const {
  return std::max(1, static_cast<int>(std::lround(pixelRect().width)));
}
int Camera::pixelHeight() const {
  return std::max(1, static_cast<int>(std::lround(pixelRect().height)));
}

float Camera::aspect() const {
  const Rect r = pixelRect();
  // An empty rectangle gives 1, so the projection never divides by a zero height or gets a zero
  // aspect.
  return r.height > 0 && r.width > 0 ? r.width / r.height : 1.0f;
}

Mat4 Camera::cameraToWorldMatrix() const {
  const Transform& t = transform();
  // Built from position and rotation only; a scaled transform must not stretch the view.
  return glm::translate(Mat4(1.0f), t.position()) * glm::mat4_cast(t.rotation());
}

Mat4 Camera::worldToCameraMatrix() const {
  return glm::inverse(cameraToWorldMatrix());
}

namespace {
struct Clip {
  float nearZ, farZ;
};
Clip SaneClip(const Camera& c) {
  // A NaN differs from itself, so this comparison replaces it with a default.
  float n = c.nearClipPlane == c.nearClipPlane ? c.nearClipPlane : 0.3f;
  // A perspective projection needs a near plane in front of the eye; an orthographic one may start
  // at zero or behind it.
  if (!c.orthographic) n = std::max(n, 1e-4f);
  float f = c.farClipPlane == c.farClipPlane ? c.farClipPlane : 1000.0f;
  // Keeps the depth range from being empty or reversed: near 5 with far 2 becomes far 5.0001.
  if (f <= n + 1e-4f) f = n + 1e-4f;
  return {n, f};
}
float SaneFov(const Camera& c) {
  const float fov = c.fieldOfView == c.fieldOfView ? c.fieldOfView : 60.0f;
  // At 0 degrees the view has no extent and at 180 the tangent of the half angle is unbounded, so
  // both ends are kept away.
  return std::clamp(fov, 0.01f, 179.0f);
}
float SaneOrtho(const Camera& c) {
  return c.orthographicSize == c.orthographicSize && c.orthographicSize != 0 ? c.orthographicSize
                                                                             : 1e-4f;
}
}  // namespace

Mat4 Camera::projectionMatrix() const {
  const Clip clip = SaneClip(*this);
  const float a = aspect();
  if (orthographic) {
    const float s = SaneOrtho(*this);
    // The size is half the view's height: size 5 at aspect 2 spans -10..10 across and -5..5 up.
    return glm::orthoLH_NO(-s * a, s * a, -s, s, clip.nearZ, clip.farZ);
  }
  return glm::perspectiveLH_NO(glm::radians(SaneFov(*this)), a, clip.nearZ, clip.farZ);
}

Vec3 Camera::WorldToViewportPoint(const Vec3& world) const {
  const Vec3 cam = Vec3(worldToCameraMatrix() * Vec4(world, 1.0f));
  const Vec4 clip = projectionMatrix() * Vec4(cam, 1.0f);
  float w = clip.w;
  // In perspective, w is the distance along the view axis and reaches zero in the camera's own
  // plane. The nudge keeps the division finite and preserves a negative sign.
  if (std::abs(w) < 1e-12f) w = w < 0 ? -1e-12f : 1e-12f;
  // z is the camera-space distance, not a depth-buffer value, which is what ViewportToWorldPoint
  // expects back. It is negative for points behind the camera.
  return {clip.x / w * 0.5f + 0.5f, clip.y / w * 0.5f + 0.5f, cam.z};
}

Vec3 Camera::ViewportToWorldPoint(const Vec3& vp) const {
  const float nx = vp.x * 2 - 1, ny = vp.y * 2 - 1;
  Vec3 cam;
  if (orthographic) {
    const float s = SaneOrtho(*this);
    cam = {nx * s * aspect(), ny * s, vp.z};
  } else {
    const float t = std::tan(glm::radians(SaneFov(*this)) * 0.5f);
    // Undoes the perspective divide, so it must use the same field of view and aspect as
    // projectionMatrix. With 90 degrees, aspect 2 and z = 10, the viewport corner (1, 1) lies at
    // (20, 10, 10) in camera space.
    cam = {nx * vp.z * t * aspect(), ny * vp.z * t, vp.z};
  }
  return Vec3(cameraToWorldMatrix() * Vec4(cam, 1.0f));
}

Vec3 Camera::ViewportToScreenPoint(const Vec3& vp) const {
  const Rect r = pixelRect();
  return {r.x + vp.x * r.width, r.y + vp.y * r.height, vp.z};
}

Vec3 Camera::ScreenToViewportPoint(const Vec3& s) const {
  const Rect r = pixelRect();
  return {r.width > 0 ? (s.x - r.x) / r.width : 0, r.height > 0 ? (s.y - r.y) / r.height : 0, s.z};
}

Vec3 Camera::WorldToScreenPoint(const Vec3& world) const {
  return ViewportToScreenPoint(WorldToViewportPoint(world));
}

Vec3 Camera::ScreenToWorldPoint(const Vec3& screen) const {
  return ViewportToWorldPoint(ScreenToViewportPoint(screen));
}

Ray Camera::ViewportPointToRay(Vec2 vp) const {
  const Clip clip = SaneClip(*this);
  const Vec3 origin = ViewportToWorldPoint({vp, clip.nearZ});
  // Orthographic rays are all parallel; perspective rays fan out from the camera position through
  // the point at distance 1. The origin lies on the near plane in both cases.
  Vec3 dir = orthographic ? transform().forward()
                          : ViewportToWorldPoint({vp, 1.0f}) - transform().position();
  const float len = glm::length(dir);
  dir = len > 0 ? dir / len : transform().forward();
  return {origin, dir};
}

Ray Camera::ScreenPointToRay(Vec2 screen) const {
  const Vec3 vp = ScreenToViewportPoint({screen, 0});
  return ViewportPointToRay({vp.x, vp.y});
}

// Reports false only when all eight corners lie beyond the same clip plane. The test is
// conservative: a box outside the view near a frustum corner can still count as visible, but one
// that reaches into the view is not dropped.
bool Camera::IsVisible(const Bounds& b) const {
  const Mat4 vp = viewProjectionMatrix();
  const Vec3 mn = b.min(), mx = b.max();
  int outside[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose min or max per axis: i = 5 takes max x, min y and max z.
    const Vec3 p(i & 1 ? mx.x : mn.x, i & 2 ? mx.y : mn.y, i & 4 ? mx.z : mn.z);
    const Vec4 c = vp * Vec4(p, 1.0f);
    // Comparing with w instead of dividing by it keeps the test valid for corners behind the
    // camera.
    outside[0] += c.x < -c.w;
    outside[1] += c.x > c.w;
    outside[2] += c.y < -c.w;
    outside[3] += c.y > c.w;
    outside[4] += c.z < -c.w;
    outside[5] += c.z > c.w;
  }
  for (int n : outside)
    if (n == 8) return false;
  return true;
}

void Camera::Render() {
  Graphics* g = Graphics::Current();
  if (!g) {
    Log("RENDER: Camera::Render needs a Graphics");
    return;
  }
  render_internal::RenderCameraNow(*g, *this);
}

// [SECTION] Light
void Light::VisitFields(FieldVisitor& v) {
  v.Field("color", color);
  v.Field("intensity", intensity);
}

void Light::OnEnable() {
  Lights().Add(this);
}
void Light::OnDisable() {
  Lights().Remove(this);
}

// Takes the first enabled light in registry order, whatever its intensity; null when there is
// none.
Light* Light::main() {
  for (Light* l : Lights().Live())
    if (l->isActiveAndEnabled()) return l;
  return nullptr;
}

}  // namespace engine
