// The OpenGL 3.3 core backend: GPU copies of meshes and textures, three programs (surfaces, sky,
// 2D), an offscreen game-view framebuffer that is blitted into the window.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"

namespace engine::render_internal {
namespace {

// [SECTION] Shaders
constexpr const char* kSurfaceVS = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColor;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform mat3 uNormalMatrix;
uniform vec4 uMainST;
out vec3 vNormal;
out vec2 vUv;
out vec2 vUvRaw;
out vec4 vColor;
out vec3 vWorld;
void main() {
  vec4 world = uModel * vec4(aPos, 1.0);
  vWorld = world.xyz;
  vNormal = uNormalMatrix * aNormal;
  vUvRaw = aUv;
  vUv = aUv * uMainST.xy + uMainST.zw;
  vColor = aColor;
  gl_Position = uViewProj * world;
}
)";

constexpr const char* kSurfaceFS = R"(#version 330 core
in vec3 vNormal;
in vec2 vUv;
in vec2 vUvRaw;
in vec4 vColor;
in vec3 vWorld;
uniform vec4 uColor;
uniform vec3 uEmission;
uniform sampler2D uMainTex;
uniform sampler2D uAlphaTex;
uniform sampler2D uDecalTex;
uniform int uHasAlphaTex;
uniform int uHasDecal;
uniform int uLit;
uniform int uCutout;
uniform float uCutoff;
uniform int uCovers;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
uniform float uSmoothness;
uniform vec3 uCameraPos;
out vec4 fragColor;
void main() {
  vec4 c = texture(uMainTex, vUv) * uColor * vColor;
  if (uHasAlphaTex != 0) { vec4 m = texture(uAlphaTex, vUv); c.a *= m.r * m.a; }
  if (uHasDecal != 0) { vec4 d = texture(uDecalTex, vUvRaw); c.rgb = mix(c.rgb, d.rgb, d.a); }
  if (uCutout != 0 && c.a < uCutoff) discard;
  if (uLit != 0) {
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    float ndl = max(dot(n, uLightDir), 0.0);
    vec3 rgb = c.rgb * (uAmbient + uLightColor * ndl);
    if (uSmoothness > 0.0 && ndl > 0.0) {
      vec3 h = normalize(uLightDir + normalize(uCameraPos - vWorld));
      rgb += uLightColor * pow(max(dot(n, h), 0.0), mix(8.0, 128.0, uSmoothness)) * uSmoothness;
    }
    c.rgb = rgb;
  }
  c.rgb += uEmission;
  // What is opaque covers: a render texture cleared to transparent shows it solid.
  if (uCovers != 0) c.a = 1.0;
  fragColor = c;
}
)";

constexpr const char* kSkyVS = R"(#version 330 core
out vec2 vNdc;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
  vNdc = p;
  // On the far plane: drawn after the opaque pass, it fills only what they left uncovered.
  gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Must match render_internal::EvaluateSky() in material.cpp.
constexpr const char* kSkyFS = R"(#version 330 core
in vec2 vNdc;
uniform mat4 uInvViewProj;
uniform vec4 uTop;
uniform vec4 uHorizon;
uniform vec4 uBottom;
uniform float uExponent;
uniform vec4 uBand;
uniform float uBandWidth;
uniform vec4 uStarColor;
uniform float uStarDensity;
uniform float uStarCells;
uniform float uStarRadius;
uniform vec3 uSunDir;
uniform vec4 uSunColor;
uniform float uSunSize;
uniform float uCrescent;
uniform vec3 uCrescentDir;
uniform vec4 uGlowColor;
uniform float uGlowSize;
uniform float uDiscEdge;
out vec4 fragColor;
// engine::math::Hash3, in GLSL.
uint StarHash(uvec3 q) {
  uint h = (q.x * 0x8da6b343u) ^ (q.y * 0xd8163841u) ^ (q.z * 0xcb1ab31fu);
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
float Byte(uint h, int index) { return float((h >> uint(8 * index)) & 255u) / 255.0; }
float AngleDegrees(vec3 a, vec3 b) { return degrees(acos(clamp(dot(a, b), -1.0, 1.0))); }
void main() {
  vec4 a = uInvViewProj * vec4(vNdc, -1.0, 1.0);
  vec4 b = uInvViewProj * vec4(vNdc, 1.0, 1.0);
  vec3 d = normalize(b.xyz / b.w - a.xyz / a.w);
  float y = clamp(d.y, -1.0, 1.0);
  float t = pow(abs(y), 1.0 / uExponent);
  vec4 c = mix(uHorizon, y >= 0.0 ? uTop : uBottom, t);
  if (uBand.a > 0.0) c.rgb = mix(c.rgb, uBand.rgb, uBand.a * exp(-abs(y) / uBandWidth));
  if (uStarColor.a > 0.0 && uStarDensity > 0.0 && y > 0.0) {
    vec3 p = d * uStarCells;
    vec3 cell = floor(p);
    uint h = StarHash(uvec3(ivec3(cell) + 64));
    if (float(h & 0xFFFFu) / 65536.0 < uStarDensity) {
      uint h2 = StarHash(uvec3(h, 7u, 11u));
      vec3 centre = cell + 0.25 + 0.5 * vec3(Byte(h2, 0), Byte(h2, 1), Byte(h2, 2));
      float k = clamp(1.0 - length(p - centre) / uStarRadius, 0.0, 1.0);
      k *= k * (0.45 + 0.55 * Byte(h2, 3)) * smoothstep(0.0, 0.25, y);
      c.rgb = mix(c.rgb, uStarColor.rgb, k * uStarColor.a);
    }
  }
  if (uGlowColor.a > 0.0 || uSunColor.a > 0.0) {
    float angle = AngleDegrees(d, uSunDir);
    if (uGlowColor.a > 0.0) {
      float g = clamp(1.0 - angle / uGlowSize, 0.0, 1.0);
      c.rgb = mix(c.rgb, uGlowColor.rgb, uGlowColor.a * g * g);
    }
    if (uSunColor.a > 0.0) {
      float disc = clamp((uSunSize - angle) / uDiscEdge + 0.5, 0.0, 1.0);
      if (uCrescent > 0.0) {
        float shadow = AngleDegrees(d, uCrescentDir);
        disc *= 1.0 - clamp((uSunSize - shadow) / uDiscEdge + 0.5, 0.0, 1.0);
      }
      c.rgb = mix(c.rgb, uSunColor.rgb, disc * uSunColor.a);
    }
  }
  fragColor = c;
}
)";

// Positions are in pixels with the origin at the bottom left, since y is not flipped. In an 800 by
// 600 view, (400, 300) lands at the centre, (0, 0) in clip space.
constexpr const char* kUiVS = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
layout(location = 3) in float aTextured;
uniform vec2 uViewSize;
out vec2 vUv;
out vec4 vColor;
out float vTextured;
void main() {
  vUv = aUv;
  vColor = aColor;
  vTextured = aTextured;
  gl_Position = vec4(aPos / uViewSize * 2.0 - 1.0, 0.0, 1.0);
}
)";

// vTextured picks between plain vertex colour (0) and vertex colour times texture (1), so both
// kinds of quad can share one draw call.
constexpr const char* kUiFS = R"(#version 330 core
in vec2 vUv;
in vec4 vColor;
in float vTextured;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
  fragColor = vColor * mix(vec4(1.0), texture(uTex, vUv), vTextured);
}
)";

// Returns a shader the caller must delete, or 0 with the driver's log in `error`. The log is cut
// to fit the buffer.
GLuint Compile(GLenum type, const char* src, std::string& error) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error = log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// A linked program with its uniform locations cached by name, so the driver is asked once per
// name. The cached values belong to this `id` only.
struct Program {
  GLuint id = 0;
  std::unordered_map<std::string, GLint> locations;
  GLint Loc(const char* name) {
    auto it = locations.find(name);
    if (it != locations.end()) return it->second;
    // A name the linker dropped gives -1, which is cached as well. glUniform calls ignore location
    // -1, so callers need no check.
    const GLint l = glGetUniformLocation(id, name);
    locations.emplace(name, l);
    return l;
  }
};

// Builds `p` from two sources; `what` only labels the log message. `p.id` stays 0 unless linking
// succeeds, which is what the destructor tests before deleting.
bool Link(Program& p, const char* vs, const char* fs, const char* what) {
  std::string error;
  GLuint v = Compile(GL_VERTEX_SHADER, vs, error);
  // The fragment shader is skipped when the vertex shader failed, so `error` keeps the first
  // failure's log.
  GLuint f = v ? Compile(GL_FRAGMENT_SHADER, fs, error) : 0;
  if (!v || !f) {
    Log(std::string("RENDER: the ") + what + " shader does not compile: " + error);
    if (v) glDeleteShader(v);
    return false;
  }
  p.id = glCreateProgram();
  glAttachShader(p.id, v);
  glAttachShader(p.id, f);
  glLinkProgram(p.id);
  // An attached shader is only marked for deletion here; GL frees it together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
    Log(std::string("RENDER: the ") + what + " shader does not link: " + log);
    glDeleteProgram(p.id);
    p.id = 0;
    return false;
  }
  return true;
}

// [SECTION] GPU resources
struct GpuMesh {
  // A `vao` of 0 means that nothing has been created yet; Upload() makes all three objects
  // together.
  GLuint vao = 0, vbo = 0, ebo = 0;
  // The mesh's version at the last upload. A difference makes Upload() send the data again.
  uint64_t version = 0;
  std::vector<std::pair<size_t, GLsizei>> subMeshes;  // byte offset, index count
};

// The GPU copy of a Texture2D. The filter, wrap and mipmap fields record what the GL object was
// last given, so BindTexture() can tell when it must be updated.
struct GpuTexture {
  GLuint id = 0;
  uint64_t version = 0;
  FilterMode filter = FilterMode::Bilinear;
  WrapMode wrap = WrapMode::Repeat;
  bool mipmapped = false;
};

// An offscreen framebuffer and its attachments. An `fbo` of 0 means not created, and `depth` stays
// 0 for a colour-only target.
struct GpuTarget {
  GLuint fbo = 0, color = 0, depth = 0;
  int width = 0, height = 0;
  FilterMode filter = FilterMode::Bilinear;
  WrapMode wrap = WrapMode::Clamp;
};

constexpr size_t kVertexFloats = 12;  // position 3, normal 3, uv 2, colour 4

// Leaves `tex` bound on the active texture unit, which callers must allow for.
void ApplySampler(GLuint tex, FilterMode filter, WrapMode wrap, bool mipmapped) {
  glBindTexture(GL_TEXTURE_2D, tex);
  const GLint mag = filter == FilterMode::Point ? GL_NEAREST : GL_LINEAR;
  // A mipmap filter on a texture with only level 0 makes it incomplete, and it then samples as
  // black. The mipmap variants are therefore chosen only when the chain exists.
  const GLint min = filter == FilterMode::Point
                        ? (mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                        : (mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  const GLint w = wrap == WrapMode::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, w);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, w);
}

// Creates a target of w by h with the filter and wrap already stored in `t`, and leaves its
// framebuffer bound. On an incomplete framebuffer it returns false but keeps the names and size,
// so FreeTarget() can still release them.
bool MakeTarget(GpuTarget& t, int w, int h, bool depth) {
  glGenFramebuffers(1, &t.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glGenTextures(1, &t.color);
  glBindTexture(GL_TEXTURE_2D, t.color);
  // The null pointer allocates storage without filling it; the contents are undefined until the
  // clear below.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  ApplySampler(t.color, t.filter, t.wrap, false);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
  if (depth) {
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    // Depth and stencil share one packed buffer, attached to both points at once.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              t.depth);
  }
  t.width = w;
  t.height = h;
  const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // A fresh target reads as transparent black, as the null backend's do.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0));
  return ok;
}

// Resetting the struct returns names and size to 0 and the sampler fields to their defaults, so a
// second call does nothing and the target can be built again.
void FreeTarget(GpuTarget& t) {
  if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
  if (t.color) glDeleteTextures(1, &t.color);
  if (t.depth) glDeleteRenderbuffers(1, &t.depth);
  t = {};
}

// Copies the colour of `fbo` back to the CPU, waiting for the GPU to finish drawing it. An empty
// size returns before any GL call. The read framebuffer binding is left changed, so the callers
// reset it.
Image ReadTarget(GLuint fbo, int w, int h) {
  Image img(w, h, {0, 0, 0, 0});
  if (w <= 0 || h <= 0) return img;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  return img;  // GL rows run bottom to top, as ours do
}

// [SECTION] Backend
class GLBackend final : public Backend {
 public:
  // Creates no GL objects. Init() does that, and must succeed before any other call.
  GLBackend() = default;

  ~GLBackend() override {
    for (auto& [k, m] : meshes_) FreeMesh(m);
    for (auto& [k, t] : textures_) glDeleteTextures(1, &t.id);
    for (auto& [k, t] : targets_) FreeTarget(t);
    FreeTarget(view_);
    FreeTarget(scene_);
    if (white_) glDeleteTextures(1, &white_);
    if (emptyVao_) glDeleteVertexArrays(1, &emptyVao_);
    if (uiVao_) glDeleteVertexArrays(1, &uiVao_);
    if (uiVbo_) glDeleteBuffers(1, &uiVbo_);
    if (uiEbo_) glDeleteBuffers(1, &uiEbo_);
    for (Program* p : {&surface_, &sky_, &ui_})
      if (p->id) glDeleteProgram(p->id);
  }

  // Builds what lasts as long as the backend: programs, the white texture, the vertex layout for
  // 2D and the sampler units. The GL error queue must be empty on entry, because the final
  // glGetError would otherwise report an older error as a failure here.
  bool Init() {
    if (!Link(surface_, kSurfaceVS, kSurfaceFS, "surface") || !Link(sky_, kSkyVS, kSkyFS, "sky") ||
        !Link(ui_, kUiVS, kUiFS, "2D")) {
      return false;
    }
    // A single white texel stands in for a missing texture: multiplying by it changes nothing, so
    // the shaders need no separate path.
    glGenTextures(1, &white_);
    glBindTexture(GL_TEXTURE_2D, white_);
    const uint8_t px[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    ApplySampler(white_, FilterMode::Point, WrapMode::Repeat, false);
    // The core profile refuses to draw without a vertex array bound, even when the shader reads no
    // attributes, as in the sky pass.
    glGenVertexArrays(1, &emptyVao_);
    glFrontFace(GL_CW);  // our triangles are clockwise from the front

    glGenVertexArrays(1, &uiVao_);
    glBindVertexArray(uiVao_);
    glGenBuffers(1, &uiVbo_);
    glGenBuffers(1, &uiEbo_);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
    // The vertex array records this element buffer binding, so binding uiVao_ later brings the
    // indices back. The GL_ARRAY_BUFFER binding is not recorded; each attribute pointer captures
    // the buffer bound when it is set.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiEbo_);
    const GLsizei stride = sizeof(UiVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(UiVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(UiVertex, uv)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(UiVertex, color)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(UiVertex, textured)));
    glBindVertexArray(0);

    // Sampler units are stored in the program, so setting them once is enough. They must match the
    // units DrawMesh() and DrawUi() pass to BindTexture().
    glUseProgram(surface_.id);
    glUniform1i(surface_.Loc("uMainTex"), 0);
    glUniform1i(surface_.Loc("uAlphaTex"), 1);
    glUniform1i(surface_.Loc("uDecalTex"), 2);
    glUseProgram(ui_.id);
    glUniform1i(ui_.Loc("uTex"), 0);
    // Leaves program 0 bound, in step with the initial currentProgram_, since the calls above
    // bypass UseProgram().
    glUseProgram(0);

    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    name_ = std::string(renderer ? renderer : "OpenGL") + " (" + (version ? version : "?") + ")";
    return glGetError() == GL_NO_ERROR;
  }

  bool isNull() const override { return false; }
  std::string name() const override { return name_; }

  void BeginFrame(int w, int h) override {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (view_.width != w || view_.height != h) {
      FreeTarget(view_);
      if (!MakeTarget(view_, w, h, true)) Log("RENDER: the game-view framebuffer is incomplete");
    }
    // Below full scale the cameras draw into a smaller target, stretched into the view before
    // the 2D layer goes on top at full size.
    const int sw = std::max(1, static_cast<int>(std::lround(w * scale_)));
    const int sh = std::max(1, static_cast<int>(std::lround(h * scale_)));
    if (scale_ >= 1.0f) {
      FreeTarget(scene_);
    } else if (scene_.width != sw || scene_.height != sh) {
      FreeTarget(scene_);
      if (!MakeTarget(scene_, sw, sh, true)) {
        Log("RENDER: the scaled scene framebuffer is incomplete; drawing at full size");
        FreeTarget(scene_);
        scale_ = 1.0f;
      }
    }
    sceneDrawn_ = false;
    glFrontFace(GL_CW);  // our triangles are clockwise from the front
    glDisable(GL_SCISSOR_TEST);
  }

  void SetRenderScale(float scale) override { scale_ = std::clamp(scale, 0.25f, 1.0f); }

  void SetTarget(const RenderTexture* rt, const CameraData& cd) override {
    const bool scaled = !rt && scene_.fbo;
    const GpuTarget* t = rt ? &Target(*rt) : scaled ? &scene_ : &view_;
    sceneDrawn_ = sceneDrawn_ || scaled;
    glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
    Rect pixels = cd.pixelRect;
    if (scaled) {
      const float kx = static_cast<float>(scene_.width) / static_cast<float>(view_.width);
      const float ky = static_cast<float>(scene_.height) / static_cast<float>(view_.height);
      pixels = {pixels.x * kx, pixels.y * ky, pixels.width * kx, pixels.height * ky};
    }
    const Rect r =
        pixels.Intersect({0, 0, static_cast<float>(t->width), static_cast<float>(t->height)});
    vx_ = static_cast<GLint>(std::lround(r.x));
    vy_ = static_cast<GLint>(std::lround(r.y));
    vw_ = std::max(1, static_cast<GLsizei>(std::lround(r.width)));
    vh_ = std::max(1, static_cast<GLsizei>(std::lround(r.height)));
    glViewport(vx_, vy_, vw_, vh_);
  }

  void Clear(const ClearRequest& req, const CameraData& cd) override {
    if (!req.color && !req.depth) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(vx_, vy_, vw_, vh_);
    GLbitfield mask = 0;
    if (req.color) {
      const Color& c = req.background;
      glClearColor(c.r, c.g, c.b, c.a);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (req.depth) {
      glDepthMask(GL_TRUE);
      glClearDepth(1.0);
      mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    glClear(mask);
    glDisable(GL_SCISSOR_TEST);
    // A software rasteriser spends most of a frame shading pixels: the sky waits for the
    // opaque draws, which cover most of the view (only where depth was cleared does it pass).
    pendingSky_.reset();
    skyDepthTested_ = req.depth;
    if (req.color && req.sky) pendingSky_ = ReadSky(*req.sky);
    if (pendingSky_ && !req.depth) AfterOpaque(cd);  // old depths: drawn under everything now
  }

  void AfterOpaque(const CameraData& cd) override {
    if (!pendingSky_) return;
    const SkyShape s = *pendingSky_;
    pendingSky_.reset();
    {
      UseProgram(sky_);
      if (skyDepthTested_) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
      } else {
        glDisable(GL_DEPTH_TEST);
      }
      glDisable(GL_BLEND);
      glDisable(GL_CULL_FACE);
      glDepthMask(GL_FALSE);
      SetMat4(sky_, "uInvViewProj", glm::inverse(cd.viewProjection));
      SetColor(sky_, "uTop", s.top);
      SetColor(sky_, "uHorizon", s.horizon);
      SetColor(sky_, "uBottom", s.bottom);
      glUniform1f(sky_.Loc("uExponent"), s.exponent);
      SetColor(sky_, "uBand", s.band);
      glUniform1f(sky_.Loc("uBandWidth"), s.bandWidth);
      SetColor(sky_, "uStarColor", s.starColor);
      glUniform1f(sky_.Loc("uStarDensity"), s.starDensity);
      glUniform1f(sky_.Loc("uStarCells"), kStarCells);
      glUniform1f(sky_.Loc("uStarRadius"), kStarRadius);
      SetVec3(sky_, "uSunDir", s.sunDirection);
      SetColor(sky_, "uSunColor", s.sunColor);
      glUniform1f(sky_.Loc("uSunSize"), s.sunSize);
      glUniform1f(sky_.Loc("uCrescent"), s.crescent);
      SetVec3(sky_, "uCrescentDir", s.crescentDirection);
      SetColor(sky_, "uGlowColor", s.glowColor);
      glUniform1f(sky_.Loc("uGlowSize"), s.glowSize);
      glUniform1f(sky_.Loc("uDiscEdge"), kDiscEdge);
      glBindVertexArray(emptyVao_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(0);
    }
  }

  void DrawMesh(const Mesh& mesh, int subMesh, const Material& m, const Mat4& model,
                const CameraData& cd, const LightData& ld) override {
    GpuMesh& g = Upload(mesh);
    if (subMesh < 0 || static_cast<size_t>(subMesh) >= g.subMeshes.size()) return;
    const auto [offset, count] = g.subMeshes[static_cast<size_t>(subMesh)];
    if (count == 0) return;
    UseProgram(surface_);
    ApplyState(m);
    SetMat4(surface_, "uModel", model);
    SetMat4(surface_, "uViewProj", cd.viewProjection);
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(model)));
    glUniformMatrix3fv(surface_.Loc("uNormalMatrix"), 1, GL_FALSE, &normalMatrix[0][0]);
    const Vec2 scale = m.GetTextureScale("_MainTex"), off = m.GetTextureOffset("_MainTex");
    glUniform4f(surface_.Loc("uMainST"), scale.x, scale.y, off.x, off.y);
    SetColor(surface_, "uColor", MainColor(m));
    const Color e = m.GetColor("_EmissionColor");
    glUniform3f(surface_.Loc("uEmission"), e.r, e.g, e.b);
    const bool lit = m.shader == ShaderType::Lit;
    glUniform1i(surface_.Loc("uLit"), lit ? 1 : 0);
    glUniform1i(surface_.Loc("uCutout"), m.renderMode == RenderMode::Cutout ? 1 : 0);
    glUniform1i(surface_.Loc("uCovers"),
                m.renderMode == RenderMode::Opaque || m.renderMode == RenderMode::Cutout ? 1 : 0);
    glUniform1f(surface_.Loc("uCutoff"), m.HasProperty("_Cutoff") ? m.GetFloat("_Cutoff") : 0.5f);
    if (lit) {
      glUniform3f(surface_.Loc("uLightDir"), ld.towardsLight.x, ld.towardsLight.y,
                  ld.towardsLight.z);
      glUniform3f(surface_.Loc("uLightColor"), ld.color.r, ld.color.g, ld.color.b);
      glUniform3f(surface_.Loc("uAmbient"), ld.ambient.r, ld.ambient.g, ld.ambient.b);
      glUniform1f(surface_.Loc("uSmoothness"), math::Clamp01(m.GetFloat("_Smoothness")));
      glUniform3f(surface_.Loc("uCameraPos"), cd.position.x, cd.position.y, cd.position.z);
    }
    BindTexture(0, m.GetTexture("_MainTex").get());
    const Texture* alpha = m.GetTexture("_AlphaTex").get();
    const Texture* decal = m.GetTexture("_DecalColorMap").get();
    glUniform1i(surface_.Loc("uHasAlphaTex"), alpha ? 1 : 0);
    glUniform1i(surface_.Loc("uHasDecal"), decal ? 1 : 0);
    if (alpha) BindTexture(1, alpha);
    if (decal) BindTexture(2, decal);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(g.vao);
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, reinterpret_cast<void*>(offset));
    glBindVertexArray(0);
  }

  void DrawUi(std::span<const UiBatch> batches, std::span<const UiVertex> vertices, int w,
              int h) override {
    if (batches.empty() || vertices.empty()) return;
    if (scene_.fbo) {
      ResolveScene();
      glBindFramebuffer(GL_FRAMEBUFFER, view_.fbo);
      glViewport(0, 0, view_.width, view_.height);
    }
    const size_t quads = vertices.size() / 4;
    UseProgram(ui_);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUniform2f(ui_.Loc("uViewSize"), static_cast<float>(std::max(w, 1)),
                static_cast<float>(std::max(h, 1)));
    glBindVertexArray(uiVao_);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(),
                 GL_STREAM_DRAW);
    if (uiQuadCapacity_ < quads) {
      uiQuadCapacity_ = std::max(quads, uiQuadCapacity_ * 2);
      std::vector<uint32_t> idx;
      idx.reserve(uiQuadCapacity_ * 6);
      for (uint32_t q = 0; q < uiQuadCapacity_; ++q) {
        const uint32_t b = q * 4;
        idx.insert(idx.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
      }
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)),
                   idx.data(), GL_STATIC_DRAW);
    }
    glActiveTexture(GL_TEXTURE0);
    for (const UiBatch& b : batches) {
      if (b.clip) {
        const Rect& c = *b.clip;
        const GLint x0 = static_cast<GLint>(std::floor(c.x)),
                    y0 = static_cast<GLint>(std::floor(c.y));
        const GLint x1 = static_cast<GLint>(std::ceil(c.xMax())),
                    y1 = static_cast<GLint>(std::ceil(c.yMax()));
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
      } else {
        glDisable(GL_SCISSOR_TEST);
      }
      BindTexture(0, b.texture.get());
      glDrawElements(
          GL_TRIANGLES, b.quadCount * 6, GL_UNSIGNED_INT,
          reinterpret_cast<void*>(static_cast<size_t>(b.firstQuad) * 6 * sizeof(uint32_t)));
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
  }

  // The scaled scene stretched over the whole game view, once a frame.
  void ResolveScene() {
    if (!sceneDrawn_ || !scene_.fbo) return;
    sceneDrawn_ = false;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, view_.fbo);
    glBlitFramebuffer(0, 0, scene_.width, scene_.height, 0, 0, view_.width, view_.height,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  void EndFrame(const ViewRect& view, int dw, int dh) override {
    ResolveScene();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, std::max(dw, 1), std::max(dh, 1));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, view_.fbo);
    glBlitFramebuffer(
        0, 0, view_.width, view_.height, view.x, view.y, view.x + view.width, view.y + view.height,
        GL_COLOR_BUFFER_BIT,
        view.width == view_.width && view.height == view_.height ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (const GLenum err = glGetError(); err != GL_NO_ERROR && !reportedError_) {
      reportedError_ = true;
      Log("RENDER: OpenGL error " + std::to_string(err) + " during a frame");
    }
  }

  // Reads the game view rather than the window, so the bars and the window's scaling are not in
  // the image. Before the first BeginFrame() the image is empty. The default framebuffer is bound
  // afterwards, so SetTarget() must run before drawing goes on.
  Image ReadScreen() override {
    if (!view_.fbo) return {};
    Image img = ReadTarget(view_.fbo, view_.width, view_.height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return img;
  }

  // Looks the target up without creating it. One that has no GPU copy yet gives transparent black
  // at its own size, just what a fresh target holds.
  Image ReadRenderTexture(const RenderTexture& rt) override {
    auto it = targets_.find(&rt);
    if (it == targets_.end()) return Image(rt.width(), rt.height(), {0, 0, 0, 0});
    Image img = ReadTarget(it->second.fbo, it->second.width, it->second.height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return img;
  }

  void Finish() override { glFinish(); }

  // Drops the GPU copies of an engine object; an unknown address does nothing. The maps are keyed
  // by address, so an object that goes away must be forgotten, or a new one at the same address
  // would find the old entry.
  void Forget(const void* resource) override {
    if (auto it = meshes_.find(resource); it != meshes_.end()) {
      FreeMesh(it->second);
      meshes_.erase(it);
    }
    if (auto it = textures_.find(resource); it != textures_.end()) {
      glDeleteTextures(1, &it->second.id);
      textures_.erase(it);
    }
    if (auto it = targets_.find(resource); it != targets_.end()) {
      FreeTarget(it->second);
      targets_.erase(it);
    }
  }

 private:
  void UseProgram(Program& p) {
    if (currentProgram_ != p.id) glUseProgram(p.id);
    currentProgram_ = p.id;
  }
  static void SetMat4(Program& p, const char* name, const Mat4& m) {
    glUniformMatrix4fv(p.Loc(name), 1, GL_FALSE, &m[0][0]);
  }
  static void SetColor(Program& p, const char* name, const Color& c) {
    glUniform4f(p.Loc(name), c.r, c.g, c.b, c.a);
  }
  static void SetVec3(Program& p, const char* name, const Vec3& v) {
    glUniform3f(p.Loc(name), v.x, v.y, v.z);
  }

  // Sets depth, blending and culling in full for each draw, so no draw depends on the state left
  // by the previous one.
  static void ApplyState(const Material& m) {
    glEnable(GL_DEPTH_TEST);
    // Accepting equal depth lets the same geometry be drawn again on top of itself.
    glDepthFunc(GL_LEQUAL);
    switch (m.renderMode) {
      case RenderMode::Opaque:
      case RenderMode::Cutout:
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        break;
      case RenderMode::Transparent:
        // Transparent surfaces are still hidden by nearer opaque ones, but write no depth, so they
        // do not block what is drawn after them. The result depends on draw order.
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        break;
      case RenderMode::Additive:
        glEnable(GL_BLEND);
        // Colour is scaled by its alpha and added, while the target's alpha is left as it was:
        // glow brightens without adding coverage.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
        glDepthMask(GL_FALSE);
        break;
    }
    // Which side counts as back follows from the clockwise front face set in BeginFrame().
    switch (m.cull) {
      case CullMode::Back:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
      case CullMode::Front:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
      case CullMode::Off:
        glDisable(GL_CULL_FACE);
        break;
    }
  }

  // Returns the GPU copy of `mesh`, sending its data only on first use or after its version
  // changed. The reference stays valid while other meshes are added, because unordered_map does
  // not move its elements; Forget() ends it.
  GpuMesh& Upload(const Mesh& mesh) {
    GpuMesh& g = meshes_[&mesh];
    if (g.vao && g.version == mesh.version()) return g;
    if (!g.vao) {
      glGenVertexArrays(1, &g.vao);
      glGenBuffers(1, &g.vbo);
      glGenBuffers(1, &g.ebo);
      glBindVertexArray(g.vao);
      glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ebo);
      // Vertices are interleaved at 48 bytes each, with position, normal, UV and colour starting
      // at bytes 0, 12, 24 and 32. The order of `sizes` must match both the shader locations and
      // the packing below.
      const GLsizei stride = kVertexFloats * sizeof(float);
      const GLint sizes[4] = {3, 3, 2, 4};
      size_t offset = 0;
      for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offset * sizeof(float)));
        offset += static_cast<size_t>(sizes[a]);
      }
    } else {
      // The vertex array brings its element buffer along, but the array buffer has to be bound by
      // hand before new vertices are sent.
      glBindVertexArray(g.vao);
      glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    }
    const auto& v = mesh.vertices();
    const auto& n = mesh.normals();
    const auto& uv = mesh.uv();
    const auto& c = mesh.colors();
    std::vector<float> data(v.size() * kVertexFloats);
    for (size_t i = 0; i < v.size(); ++i) {
      float* d = &data[i * kVertexFloats];
      // Attribute arrays may be missing or shorter than the positions. The gaps get an upward
      // normal, UV zero and white, which leaves the material's colour unchanged.
      const Vec3 nn = i < n.size() ? n[i] : Vec3(0, 1, 0);
      const Vec2 t = i < uv.size() ? uv[i] : Vec2(0.0f);
      const Color cc = i < c.size() ? c[i] : Color::White();
      const float vals[kVertexFloats] = {v[i].x, v[i].y, v[i].z, nn.x, nn.y, nn.z,
                                         t.x,    t.y,    cc.r,   cc.g, cc.b, cc.a};
      std::memcpy(d, vals, sizeof vals);
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(),
                 GL_STATIC_DRAW);
    std::vector<uint32_t> indices;
    g.subMeshes.clear();
    for (int s = 0; s < mesh.subMeshCount(); ++s) {
      const auto& t = mesh.GetTriangles(s);
      // All sub-meshes share one index buffer, one after another. If the first has 36 indices, the
      // second starts at byte 144. Indices are copied unchanged because all sub-meshes share the
      // same vertices.
      g.subMeshes.push_back({indices.size() * sizeof(uint32_t), static_cast<GLsizei>(t.size())});
      indices.insert(indices.end(), t.begin(), t.end());
    }
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    // Unbinding keeps a later element buffer binding from replacing the one stored in this mesh's
    // vertex array.
    glBindVertexArray(0);
    g.version = mesh.version();
    return g;
  }

  static void FreeMesh(GpuMesh& g) {
    if (g.vao) glDeleteVertexArrays(1, &g.vao);
    if (g.vbo) glDeleteBuffers(1, &g.vbo);
    if (g.ebo) glDeleteBuffers(1, &g.ebo);
    g = {};
  }

  // Creates the framebuffer on first use, whether that is drawing or sampling. An incomplete one
  // is logged once, since its name is then no longer 0.
  GpuTarget& Target(const RenderTexture& rt) {
    GpuTarget& t = targets_[&rt];
    if (!t.fbo) {
      t.filter = rt.filterMode;
      t.wrap = rt.wrapMode;
      if (!MakeTarget(t, rt.width(), rt.height(), rt.hasDepth())) {
        Log("RENDER: render texture '" + rt.name + "' is incomplete");
      }
    }
    return t;
  }

  // Binds `tex` to a unit and leaves that unit active. Null binds the white texel. A changed image
  // or sampler setting reaches the GPU here, when the texture is next used.
  void BindTexture(int unit, const Texture* tex) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    if (!tex) {
      glBindTexture(GL_TEXTURE_2D, white_);
      return;
    }
    // This test must come first: whatever is not a render texture is cast to Texture2D below
    // without a check.
    if (const auto* rt = dynamic_cast<const RenderTexture*>(tex)) {
      GpuTarget& t = Target(*rt);
      // A render texture's filter and wrap can change after it was created, so they are compared
      // at each use.
      if (t.filter != rt->filterMode || t.wrap != rt->wrapMode) {
        t.filter = rt->filterMode;
        t.wrap = rt->wrapMode;
        ApplySampler(t.color, t.filter, t.wrap, false);
      }
      glBindTexture(GL_TEXTURE_2D, t.color);
      return;
    }
    const auto* t2 = static_cast<const Texture2D*>(tex);
    GpuTexture& g = textures_[tex];
    const bool wantMips = t2->mipmaps && t2->filterMode == FilterMode::Bilinear;
    if (!g.id || g.version != t2->version()) {
      if (!g.id) glGenTextures(1, &g.id);
      glBindTexture(GL_TEXTURE_2D, g.id);
      const Image& img = t2->pixels();
      // Rows are read without padding between them, as the image stores them.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   img.rgba.data());
      // The smaller levels are computed from level 0, so they must be rebuilt after each upload.
      if (wantMips) glGenerateMipmap(GL_TEXTURE_2D);
      g.version = t2->version();
      g.mipmapped = wantMips;
      g.filter = t2->filterMode;
      g.wrap = t2->wrapMode;
      ApplySampler(g.id, g.filter, g.wrap, g.mipmapped);
    } else if (g.filter != t2->filterMode || g.wrap != t2->wrapMode) {
      // Changing only the sampler settings does not send the pixels again. `mipmapped` keeps its
      // value because it describes the levels built at the last upload.
      g.filter = t2->filterMode;
      g.wrap = t2->wrapMode;
      ApplySampler(g.id, g.filter, g.wrap, g.mipmapped);
    }
    glBindTexture(GL_TEXTURE_2D, g.id);
  }

  std::string name_;
  Program surface_, sky_, ui_;
  GLuint currentProgram_ = 0;
  GLuint white_ = 0, emptyVao_ = 0, uiVao_ = 0, uiVbo_ = 0, uiEbo_ = 0;
  size_t uiQuadCapacity_ = 0;
  GpuTarget view_;
  GLint vx_ = 0, vy_ = 0;
  GLsizei vw_ = 1, vh_ = 1;
  GpuTarget scene_;  // the cameras' target below full scale
  float scale_ = 1.0f;
  bool sceneDrawn_ = false;
  bool reportedError_ = false;
  std::optional<SkyShape> pendingSky_;  // the last Clear's, until AfterOpaque
  bool skyDepthTested_ = true;
  // Keys are addresses of engine objects, which the backend does not own. Entries appear on first
  // use and leave through Forget() or the destructor.
  std::unordered_map<const void*, GpuMesh> meshes_;
  std::unordered_map<const void*, GpuTexture> textures_;
  std::unordered_map<const void*, GpuTarget> targets_;
};

}  // namespace

// Returns null if any step fails, with a log line except when the platform has no GL context. That
// context must be current on the calling thread.
std::unique_ptr<Backend> CreateGLBackend(Platform& platform) {
  if (!platform.hasGLContext()) return nullptr;
  // Makes GLEW look up every entry point instead of trusting the extension string, which core
  // profiles do not provide in the old form.
  glewExperimental = GL_TRUE;
  const GLenum err = glewInit();
  // GLEW is built for GLX; under EGL it reports a missing GLX display after loading the core
  // functions, which is all we need.
  if (err != GLEW_OK && err != GLEW_ERROR_NO_GLX_DISPLAY) {
    Log(std::string("RENDER: GLEW could not load OpenGL: ") +
        reinterpret_cast<const char*>(glewGetErrorString(err)));
    return nullptr;
  }
  // glewInit can itself leave a GL error behind in a core context. Emptying the queue keeps it
  // from failing the check at the end of Init().
  while (glGetError() != GL_NO_ERROR) {
  }
  // These are function pointers; calling one that was not loaded would crash, so a few that the
  // backend relies on are tested first.
  if (!glCreateShader || !glGenVertexArrays || !glBlitFramebuffer) {
    Log("RENDER: OpenGL 3.3 functions are missing");
    return nullptr;
  }
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 3.2 is refused, while 3.3 and 4.0 pass: the minor number counts only when the major is
  // 3.
  if (major < 3 || (major == 3 && minor < 3)) {
    Log("RENDER: OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
        " is older than 3.3");
    return nullptr;
  }
  auto backend = std::make_unique<GLBackend>();
  // On failure `backend` goes out of scope, and its destructor frees whatever Init() had created.
  if (!backend->Init()) {
    Log("RENDER: the OpenGL backend did not initialise");
    return nullptr;
  }
  return backend;
}

}  // namespace engine::render_internal
