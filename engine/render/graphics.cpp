// The frame: cameras in depth order, what each one sees sorted and drawn, fake shadows, then the
// 2D layer. Also the null backend, which keeps clears and skies as CPU images.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/base/base.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"
#include "engine/runtime/runtime.h"

// The particle module is built beside this one; without it only ParticleRenderers draw particles.
#if defined(TIPTOE_RENDER_HAS_PARTICLES) && __has_include("engine/particles/particles.h")
#include "engine/particles/particles.h"
#define TIPTOE_DRAW_PARTICLE_EFFECTS 1
#endif

namespace engine {

using namespace render_internal;

namespace {
Graphics* g_graphics = nullptr;

// Packs the generation into the high 32 bits and the index into the low 32, so generation 2, index
// 5 gives 0x0000000200000005. An object that reuses an index under a new generation gets a
// different key.
uint64_t Key(ObjectId id) {
  return (static_cast<uint64_t>(id.generation) << 32) | id.index;
}
}  // namespace

// [SECTION] Impl
struct Graphics::Impl {
  Platform* platform = nullptr;
  std::unique_ptr<Backend> backend;
  ParticleSource particleSource;
  // Shared with the Teardown system set up in Create, which turns it false. The destructor reads
  // it to tell whether its system ids still mean anything.
  std::shared_ptr<bool> runtimeAlive;
  std::vector<SystemId> systems;

  std::shared_ptr<Material> defaultSky = CreateSkyMaterial({});
  std::shared_ptr<Mesh> shadowQuad = primitives::Plane(1, 1, 1);
  std::shared_ptr<Material> particleMaterial = DefaultParticleMaterial();
  // Per-frame storage: posed skinned meshes (by renderer), line and particle strips, materials.
  std::unordered_map<uint64_t, std::pair<ObjectId, std::unique_ptr<Mesh>>> skinned;
  // Held by pointer so that growing the vector moves no mesh: items keep raw pointers to meshes
  // handed out earlier in the frame.
  std::vector<std::unique_ptr<Mesh>> scratch;
  size_t scratchUsed = 0;
  // Owns materials that items and clear requests hold only by raw pointer, so they outlive the
  // draw calls. Prune drops them.
  std::deque<std::shared_ptr<Material>> frameMaterials;
  std::vector<ParticleQuad> particles;
  // Validation results by mesh, so a broken mesh is logged once per change.
  std::unordered_map<const Mesh*, std::pair<uint64_t, bool>> validated;

  // One sub-mesh to draw for the current camera. The mesh and material are borrowed, so an item is
  // good only until Prune runs.
  struct Item {
    const Mesh* mesh;
    int subMesh;
    const Material* material;
    Mat4 model;
    float distance;
    int queue;
    int order;
  };
  std::vector<Item> items;
  // World bounds of everything casting a shadow, including casters outside the view, since their
  // spots may still fall inside it.
  std::vector<Bounds> casters;

  // Hands out the next pooled mesh and grows the pool when all are taken. Each mesh is given out
  // once until Prune resets the count; it may still hold old geometry, so the caller has to refill
  // it.
  Mesh& Scratch() {
    if (scratchUsed == scratch.size()) scratch.push_back(std::make_unique<Mesh>("Scratch"));
    return *scratch[scratchUsed++];
  }

  // Runs Validate only when the mesh's version differs from the one stored, and otherwise returns
  // the remembered result.
  bool Valid(const Mesh& mesh) {
    auto& entry = validated[&mesh];
    if (entry.first != mesh.version()) {
      const std::string problem = mesh.Validate();
      if (!problem.empty()) Log("RENDER: mesh '" + mesh.name + "' not drawn: " + problem);
      entry = {mesh.version(), problem.empty()};
    }
    return entry.second;
  }

  // The address serves only as a lookup key and is not dereferenced, so any resource type may be
  // passed. Dropping the entry keeps a later mesh at the same address from inheriting the old
  // result. The backend pointer is already null while the destructor's reset destroys the backend.
  void Forget(const void* resource) {
    validated.erase(static_cast<const Mesh*>(resource));
    if (backend) backend->Forget(resource);
  }

  static CameraData MakeCameraData(const Camera& cam) {
    CameraData cd;
    cd.view = cam.worldToCameraMatrix();
    cd.projection = cam.projectionMatrix();
    // Matrices apply right to left: world to camera first, then camera to clip space.
    cd.viewProjection = cd.projection * cd.view;
    const Transform& t = cam.transform();
    cd.position = t.position();
    cd.forward = t.forward();
    cd.right = t.right();
    cd.up = t.up();
    cd.orthographic = cam.orthographic;
    cd.pixelRect = cam.pixelRect();
    cd.targetWidth = cam.targetTexture ? cam.targetTexture->width() : Screen::width();
    cd.targetHeight = cam.targetTexture ? cam.targetTexture->height() : Screen::height();
    return cd;
  }

  // Covers the whole view and leaves the camera matrices and axes at their defaults. It serves the
  // layers drawn without a camera: the 2D layer and the plain clear when no camera exists.
  CameraData ViewData() const {
    CameraData cd;
    const ViewRect v = platform->viewRect();
    cd.targetWidth = v.width;
    cd.targetHeight = v.height;
    cd.pixelRect = {0, 0, static_cast<float>(v.width), static_cast<float>(v.height)};
    return cd;
  }

  // A renderer with no materials gets a default one, parked in frameMaterials because the item
  // stores only a raw pointer.
  void AddItems(const Mesh& mesh, const Mat4& model, Renderer& r, const CameraData& cd) {
    const auto& mats = r.sharedMaterials();
    const Material* fallback = nullptr;
    if (mats.empty()) {
      frameMaterials.push_back(r.MakeDefaultMaterial());
      fallback = frameMaterials.back().get();
    }
    AddItems(mesh, model, mats, fallback, r.sortingOrder, cd);
  }

  // Sub-mesh i draws with material i (the last one for the rest), or all with `fallback`.
  void AddItems(const Mesh& mesh, const Mat4& model,
                std::span<const std::shared_ptr<Material>> mats, const Material* fallback,
                int sortingOrder, const CameraData& cd) {
    // Sorting distance is taken at the centre of the bounds. An orthographic camera measures depth
    // along its forward axis, where sideways offset must not count; a perspective one measures the
    // straight line to the centre.
    const Vec3 centre = Vec3(model * Vec4(mesh.bounds().center, 1.0f));
    const float dist = cd.orthographic ? glm::dot(centre - cd.position, cd.forward)
                                       : glm::length(centre - cd.position);
    for (int s = 0; s < mesh.subMeshCount(); ++s) {
      if (mesh.GetTriangles(s).empty()) continue;
      // With three sub-meshes and two materials, the picks are 0, 1, 1. An empty list must come
      // with a fallback, because size() - 1 would wrap around.
      const Material* m =
          fallback ? fallback : mats[std::min(static_cast<size_t>(s), mats.size() - 1)].get();
      if (m->shader == ShaderType::Sky) continue;  // skies are backgrounds, not surfaces
      items.push_back({&mesh, s, m, model, dist, m->effectiveRenderQueue(), sortingOrder});
    }
  }

  // Turns each particle into a camera-facing square of four vertices and two triangles in world
  // space. If every particle is skipped the mesh ends up empty, which callers check before adding
  // it.
  void BuildParticles(const std::vector<ParticleQuad>& quads, const CameraData& cd, Mesh& out) {
    std::vector<Vec3> v, n;
    std::vector<Vec2> uv;
    std::vector<Color> col;
    std::vector<uint32_t> tris;
    v.reserve(quads.size() * 4);
    for (const ParticleQuad& q : quads) {
      // Written as a negated test so that a NaN size is dropped along with zero and negative ones.
      // NaN differs from itself, so the second test drops positions with a NaN component.
      if (!(q.size > 0) || q.position != q.position) continue;
      const float a = glm::radians(q.rotation == q.rotation ? q.rotation : 0.0f);
      // Half-edge vectors, turned within the camera plane. For size 2 and rotation 0, r is the
      // camera's right and u its up; at 90 degrees r becomes up and u becomes minus right.
      const Vec3 r = (cd.right * std::cos(a) + cd.up * std::sin(a)) * (q.size * 0.5f);
      const Vec3 u = (cd.up * std::cos(a) - cd.right * std::sin(a)) * (q.size * 0.5f);
      // Taken from the vertex count rather than the particle number, since skipped particles add
      // no vertices.
      const uint32_t first = static_cast<uint32_t>(v.size());
      // Clockwise as the camera sees it: bottom-left, top-left, top-right, bottom-right.
      v.insert(v.end(),
               {q.position - r - u, q.position - r + u, q.position + r + u, q.position + r - u});
      uv.insert(uv.end(), {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)});
      for (int i = 0; i < 4; ++i) {
        n.push_back(-cd.forward);
        col.push_back(q.color);
      }
      // The second square kept starts at vertex 4 and gets 4, 5, 6 and 4, 6, 7.
      tris.insert(tris.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    out.Clear();
    out.name = "Particles";
    out.SetVertices(std::move(v));
    out.SetNormals(std::move(n));
    out.SetUV(std::move(uv));
    out.SetColors(std::move(col));
    out.SetTriangles(std::move(tris));
  }

  // Rebuilds items and casters for one camera. Lines and particles are shaped to face the camera,
  // so they take fresh scratch meshes for every camera in the frame.
  void Collect(const Camera& cam, const CameraData& cd) {
    items.clear();
    casters.clear();
    for (Renderer* r : Renderers().Live()) {
      if (!r->isActiveAndEnabled()) continue;
      const int layer = r->gameObject().layer();
      // The range test has to come before the shift, which is undefined for a negative or too
      // large count. Layer 3 tests mask bit 8.
      if (layer < 0 || layer >= Layers::kCount || !(cam.cullingMask & (1u << layer))) continue;
      if (auto* mr = dynamic_cast<MeshRenderer*>(r)) {
        MeshFilter* f = mr->GetComponent<MeshFilter>();
        const Mesh* mesh = f ? f->mesh().get() : nullptr;
        if (!mesh || !Valid(*mesh)) continue;
        const Mat4 model = mr->transform().localToWorldMatrix();
        const Bounds wb = mesh->bounds().Transformed(model);
        // Recorded before the visibility test so that an object just out of view still drops its
        // shadow into view.
        if (mr->castShadows) casters.push_back(wb);
        if (!cam.IsVisible(wb)) continue;
        AddItems(*mesh, model, *mr, cd);
      } else if (auto* sr = dynamic_cast<SkinnedMeshRenderer*>(r)) {
        if (!sr->sharedMesh || !Valid(*sr->sharedMesh)) continue;
        // Each renderer keeps its own posed mesh between frames. The map entry owns it by pointer,
        // so a rehash leaves the pointers in items valid.
        auto& slot = skinned[Key(sr->Id())];
        if (!slot.second) slot = {sr->Id(), std::make_unique<Mesh>("Skinned")};
        sr->BakeMesh(*slot.second);
        const Mat4 model = sr->transform().localToWorldMatrix();
        // Uses the bounds of the pose just baked, as the shared mesh's bounds need not enclose the
        // limbs once they move.
        const Bounds wb = slot.second->bounds().Transformed(model);
        if (sr->castShadows) casters.push_back(wb);
        if (!cam.IsVisible(wb)) continue;
        AddItems(*slot.second, model, *sr, cd);
      } else if (auto* lr = dynamic_cast<LineRenderer*>(r)) {
        Mesh& strip = Scratch();
        lr->BakeMesh(strip, cam);
        if (strip.vertices().empty()) continue;
        // World-space lines already have final positions, so they take the identity matrix instead
        // of the object's transform.
        AddItems(strip, lr->useWorldSpace ? Mat4(1.0f) : lr->transform().localToWorldMatrix(), *lr,
                 cd);
      } else if (auto* pr = dynamic_cast<ParticleRenderer*>(r)) {
        if (!particleSource) continue;
        // Emptied before each use because one buffer serves all particle renderers and effects.
        particles.clear();
        particleSource(pr->gameObject(), particles);
        if (particles.empty()) continue;
        Mesh& quads = Scratch();
        BuildParticles(particles, cd, quads);
        if (quads.vertices().empty()) continue;
        // BuildParticles has already placed the corners in the world, so the object's transform
        // must not be applied again.
        AddItems(quads, Mat4(1.0f), *pr, cd);
      }
    }
#ifdef TIPTOE_DRAW_PARTICLE_EFFECTS
    // Every live effect is drawn; a ParticleRenderer on its object gives the material.
    for (ParticleEffect* fx : ParticleEffect::All()) {
      if (!fx || !fx->isActiveAndEnabled() || fx->particles().empty()) continue;
      const int layer = fx->gameObject().layer();
      if (layer < 0 || layer >= Layers::kCount || !(cam.cullingMask & (1u << layer))) continue;
      particles.clear();
      for (const Particle& p : fx->particles())
        particles.push_back({p.position, p.size, p.color, p.rotation});
      Mesh& quads = Scratch();
      BuildParticles(particles, cd, quads);
      if (quads.vertices().empty()) continue;
      ParticleRenderer* look = fx->GetComponent<ParticleRenderer>();
      // A disabled ParticleRenderer does not hide the effect; it falls back to the shared particle
      // material and sorting order 0.
      if (look && look->isActiveAndEnabled()) {
        AddItems(quads, Mat4(1.0f), *look, cd);
      } else {
        AddItems(quads, Mat4(1.0f), {}, particleMaterial.get(), 0, cd);
      }
    }
#endif
  }

  void Draw(const Item& it, const CameraData& cd, const LightData& ld, FrameStats& stats) {
    backend->DrawMesh(*it.mesh, it.subMesh, *it.material, it.model, cd, ld);
    ++stats.drawCalls;
    stats.triangles += static_cast<int>(it.mesh->GetTriangles(it.subMesh).size() / 3);
  }

  // Soft round spots on the ground under shadow casters, fading with height.
  void DrawShadows(const Camera& cam, const CameraData& cd, const LightData& ld,
                   FrameStats& stats) {
    if (!RenderSettings::fakeShadows()) return;
    const float strength = RenderSettings::shadowStrength();
    if (strength <= 0) return;
    for (const Bounds& b : casters) {
      const float spread = std::max(b.extents.x, b.extents.z);
      // A slab with extents 5, 0.5, 5 has spread 5, above the limit of 2, and is skipped. Testing
      // the height first also drops bounds that are practically flat.
      if (b.extents.y < 1e-3f || spread > 4 * b.extents.y) continue;  // ground pieces cast none
      const Vec3 bottom(b.center.x, b.min().y, b.center.z);
      const std::optional<float> ground = RenderSettings::GroundBelow(bottom);
      // Ground up to 0.05 above the caster's underside still counts, so objects sunk slightly into
      // the floor keep their shadow. The height is then clamped to zero.
      if (!ground || *ground > bottom.y + 0.05f) continue;
      const float height = std::max(bottom.y - *ground, 0.0f);
      // The spot vanishes at a height of six spreads plus one. With spread 0.5 that is 4, so a
      // caster 1 above ground has fade 0.75, and strength 0.4 gives alpha 0.3.
      const float fade = math::Clamp01(1 - height / (spread * 6 + 1));
      const float alpha = strength * fade;
      if (alpha < 0.01f) continue;
      // The lift of 0.01 keeps the spot from sharing the ground's depth, which would make the two
      // flicker. Extents are half sizes, so a factor of 2.6 is 1.3 times the caster's full width.
      const Mat4 model =
          glm::scale(glm::translate(Mat4(1.0f), Vec3(b.center.x, *ground + 0.01f, b.center.z)),
                     Vec3(b.extents.x * 2.6f, 1, b.extents.z * 2.6f));
      if (!cam.IsVisible(shadowQuad->bounds().Transformed(model))) continue;
      // Every spot needs its own material because the alpha differs from caster to caster.
      auto m = std::make_shared<Material>(ShaderType::Unlit, "Shadow");
      m->renderMode = RenderMode::Transparent;
      m->cull = CullMode::Off;
      m->SetColor("_Color", {0, 0, 0, alpha});
      m->SetTexture("_MainTex", SoftDiscTexture());
      frameMaterials.push_back(m);
      // Passed straight to Draw, which ignores distance, queue and order; the place of shadows in
      // the frame comes from where RenderCamera calls DrawShadows.
      Draw({shadowQuad.get(), 0, m.get(), model, 0, 2900, 0}, cd, ld, stats);
    }
  }

  void RenderCamera(const Camera& cam, FrameStats& stats) {
    const CameraData cd = MakeCameraData(cam);
    backend->SetTarget(cam.targetTexture.get(), cd);
    ClearRequest req;
    switch (cam.clearFlags) {
      case CameraClearFlags::Skybox: {
        req.color = req.depth = true;
        auto sky = RenderSettings::skybox();
        if (!sky) sky = defaultSky;
        frameMaterials.push_back(sky);
        req.sky = sky.get();
        break;
      }
      case CameraClearFlags::SolidColor:
        req.color = req.depth = true;
        break;
      case CameraClearFlags::Depth:
        req.depth = true;
        break;
      case CameraClearFlags::Nothing:
        break;
    }
    req.background = cam.backgroundColor;
    backend->Clear(req, cd);
    if (req.sky) ++stats.drawCalls;
    ++stats.cameras;

    LightData ld;
    ld.ambient = RenderSettings::ambientLight();
    if (Light* l = Light::main()) {
      const Vec3 d = l->direction();
      ld.towardsLight = glm::length(d) > 0 ? -glm::normalize(d) : Vec3(0, 1, 0);
      ld.color = {l->color.r * l->intensity, l->color.g * l->intensity, l->color.b * l->intensity,
                  1};
    }
    Collect(cam, cd);
    // Opaque first (state-sorted), then shadows, then transparent back to front.
    auto split =
        std::partition(items.begin(), items.end(), [](const Item& i) { return i.queue < 2500; });
    std::sort(items.begin(), split, [](const Item& a, const Item& b) {
      return std::tie(a.queue, a.order, a.material, a.mesh) <
             std::tie(b.queue, b.order, b.material, b.mesh);
    });
    std::stable_sort(split, items.end(), [](const Item& a, const Item& b) {
      if (a.queue != b.queue) return a.queue < b.queue;
      if (a.order != b.order) return a.order < b.order;
      return a.distance > b.distance;
    });
    auto it = items.begin();
    for (; it != split; ++it) Draw(*it, cd, ld, stats);
    backend->AfterOpaque(cd);
    DrawShadows(cam, cd, ld, stats);
    for (; it != items.end(); ++it) Draw(*it, cd, ld, stats);
  }

  // Call only after drawing is done. Old entries stay in items with dangling pointers until
  // Collect clears them, so nothing may read items in between. Scratch meshes are kept for reuse.
  void Prune() {
    std::erase_if(skinned, [](const auto& kv) { return !IsAlive(kv.second.first); });
    frameMaterials.clear();
    scratchUsed = 0;
  }
};

// [SECTION] Graphics
std::unique_ptr<Graphics> Graphics::Create(Platform& platform, const GraphicsDef& def) {
  TT_ASSERT(!g_graphics, "only one Graphics may exist at a time");
  std::unique_ptr<Graphics> g(new Graphics());
  g->impl_ = std::make_unique<Impl>();
  Impl& impl = *g->impl_;
  impl.platform = &platform;
  if (!def.forceNull && platform.hasGLContext()) {
    impl.backend = CreateGLBackend(platform);
    if (!impl.backend) Log("RENDER: OpenGL is not usable, drawing with the null renderer");
  }
  // Reached when the null backend was forced, when there is no GL context and when creating the GL
  // backend failed, so a backend exists from here on.
  if (!impl.backend) impl.backend = CreateNullBackend();
  g_graphics = g.get();
  if (Runtime::Exists()) {
    Runtime& rt = Runtime::Current();
    impl.runtimeAlive = std::make_shared<bool>(true);
    // The render system keeps a plain pointer, which is why the destructor has to remove the
    // system while the runtime still lives.
    Graphics* self = g.get();
    impl.systems.push_back(
        rt.AddSystem(SystemPhase::Render, kRenderOrder, [self] { self->RenderFrame(); }));
    // After the scenes are gone: the runtime's systems die with it, and so do its settings.
    impl.systems.push_back(rt.AddSystem(SystemPhase::Teardown, 0, [alive = impl.runtimeAlive] {
      *alive = false;
      RenderSettings::Reset();
    }));
  }
  Log("RENDER: drawing with " + g->deviceName());
  return g;
}

Graphics* Graphics::Current() {
  return g_graphics;
}

Graphics::~Graphics() {
  // The flag guards against a newer runtime: Exists() may be true for one that never issued these
  // ids. After teardown the flag is false and nothing is removed.
  if (impl_->runtimeAlive && *impl_->runtimeAlive && Runtime::Exists()) {
    for (SystemId id : impl_->systems) Runtime::Current().RemoveSystem(id);
  }
  // Meshes go before the backend, so that it is still there if their destruction is reported
  // through ResourceDestroyed. For the same reason g_graphics is cleared last.
  impl_->skinned.clear();
  impl_->scratch.clear();
  impl_->backend.reset();
  if (g_graphics == this) g_graphics = nullptr;
}

bool Graphics::isNull() const {
  return impl_->backend->isNull();
}
std::string Graphics::deviceName() const {
  return impl_->backend->name();
}

// Cameras draw in the order allCameras gives, the 2D layer goes on top, and Prune comes last
// because the draws rely on what it releases.
void Graphics::RenderFrame() {
  stats_ = {};
  Impl& impl = *impl_;
  const ViewRect view = impl.platform->viewRect();
  impl.backend->BeginFrame(view.width, view.height);
  const auto cams = Camera::allCameras();
  if (cams.empty()) {
    // Without a camera nothing else would clear the screen, and the previous picture would remain.
    ClearRequest req;
    req.color = req.depth = true;
    const CameraData cd = impl.ViewData();
    impl.backend->SetTarget(nullptr, cd);
    impl.backend->Clear(req, cd);
  }
  for (Camera* c : cams) impl.RenderCamera(*c, stats_);
  const auto batches = Ui2D::batches();
  if (!batches.empty()) {
    const CameraData cd = impl.ViewData();
    // The last camera may have been drawing into a texture, so the screen has to be selected
    // again.
    impl.backend->SetTarget(nullptr, cd);
    impl.backend->DrawUi(batches, Ui2D::vertices(), view.width, view.height);
    stats_.uiQuads = Ui2D::quadCount();
    stats_.uiDrawCalls = static_cast<int>(batches.size());
  }
  // Runs after the vertices and counts have been read, and empties the 2D layer so that quads do
  // not pile up from frame to frame.
  Ui2D::Clear();
  impl.backend->EndFrame(view, impl.platform->drawableWidth(), impl.platform->drawableHeight());
  impl.Prune();
}

Image Graphics::ReadScreen() {
  return impl_->backend->ReadScreen();
}

bool Graphics::Screenshot(const std::filesystem::path& path) {
  const Image img = ReadScreen();
  if (img.empty()) {
    Log("RENDER: no frame drawn yet, no screenshot for " + path.string());
    return false;
  }
  return WritePng(img, path);
}

void Graphics::Finish() {
  impl_->backend->Finish();
}

void Graphics::SetRenderScale(float scale) {
  if (!(scale == scale)) scale = 1.0f;
  scale = std::clamp(scale, 0.25f, 1.0f);
  if (scale == renderScale_) return;
  char line[96];
  std::snprintf(line, sizeof line, "RENDER: the scene now draws at %d%% of the view's size",
                static_cast<int>(std::lround(scale * 100)));
  Log(line);
  renderScale_ = scale;
  impl_->backend->SetRenderScale(scale);
}

// [SECTION] Render scale
RenderScaleController::RenderScaleController(Def def) : def_(def), scale_(def.max) {
  def_.window = std::max(def_.window, 1);
  window_.reserve(static_cast<size_t>(def_.window));
}

float RenderScaleController::Update(double frameMs) {
  if (!(frameMs >= 0)) return scale_;
  window_.push_back(frameMs);
  if (static_cast<int>(window_.size()) < def_.window) return scale_;
  const size_t at = window_.size() * 9 / 10;
  std::nth_element(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(at),
                   window_.end());
  const double slow = window_[at];
  window_.clear();
  if (slow > def_.downAboveMs) {
    scale_ = std::max(def_.min, scale_ - def_.step);
    calm_ = 0;
  } else if (slow < def_.upBelowMs) {
    if (++calm_ >= def_.calmWindowsToRise) {
      scale_ = std::min(def_.max, scale_ + def_.step);
      calm_ = 0;
    }
  } else {
    calm_ = 0;
  }
  return scale_;
}

void Graphics::SetParticleSource(ParticleSource source) {
  impl_->particleSource = std::move(source);
}

// [SECTION] Internal access
namespace render_internal {

// Gives the free functions below a way to the private members of Graphics.
struct GraphicsAccess {
  static Graphics::Impl& Of(Graphics& g) { return *g.impl_; }
  static FrameStats& Stats(Graphics& g) { return g.stats_; }
};

// Does nothing when no Graphics exists, so resources may be destroyed before it is created or
// after it is gone.
void ResourceDestroyed(const void* resource) {
  if (g_graphics) GraphicsAccess::Of(*g_graphics).Forget(resource);
}

// Draws one camera outside the normal frame sequence, without BeginFrame or EndFrame. The local
// stats keep it from changing the frame's own counts.
void RenderCameraNow(Graphics& g, Camera& camera) {
  Graphics::Impl& impl = GraphicsAccess::Of(g);
  FrameStats stats;
  impl.RenderCamera(camera, stats);
  impl.Prune();
}

Image ReadRenderTextureThrough(Graphics& g, const RenderTexture& texture) {
  return GraphicsAccess::Of(g).backend->ReadRenderTexture(texture);
}

// [SECTION] Null backend
namespace {

class NullBackend final : public Backend {
 public:
  bool isNull() const override { return true; }
  std::string name() const override { return "null"; }

  void BeginFrame(int w, int h) override {
    screen_.width = w;
    screen_.height = h;
    screen_.opaque = true;
  }

  void SetTarget(const RenderTexture* target, const CameraData&) override {
    if (!target) {
      current_ = &screen_;
      return;
    }
    // Creates the entry on first use. References into an unordered_map survive rehashing, so
    // current_ stays valid until the entry itself is erased.
    Target& t = textures_[target];
    t.width = target->width();
    t.height = target->height();
    current_ = &t;
  }

  void Clear(const ClearRequest& req, const CameraData& camera) override {
    // A depth-only clear changes no pixels, so there is nothing to record.
    if (!req.color || !current_) return;
    const Rect whole{0, 0, static_cast<float>(current_->width),
                     static_cast<float>(current_->height)};
    const Rect r = camera.pixelRect.Intersect(whole);
    // On a 640 by 360 target, a clear of the full area discards the earlier list, while one of the
    // left 320 columns is added on top of it. This keeps the list short when frames begin with a
    // full clear.
    if (r == whole) current_->ops.clear();  // covers what came before
    Op op;
    op.request = req;
    op.rect = r;
    // Stored now because the camera may have moved by the time the image is read.
    op.inverseViewProjection = glm::inverse(camera.viewProjection);
    if (req.sky) {
      // A private copy, since the original material may be changed or destroyed before the read.
      // The request is pointed at the copy, and that pointer stays good when the operation is
      // moved.
      op.sky = std::make_shared<Material>(*req.sky);
      op.request.sky = op.sky.get();
    }
    current_->ops.push_back(std::move(op));
  }

  void DrawMesh(const Mesh&, int, const Material&, const Mat4&, const CameraData&,
                const LightData&) override {}
  void DrawUi(std::span<const UiBatch>, std::span<const UiVertex>, int, int) override {}
  void EndFrame(const ViewRect&, int, int) override { current_ = nullptr; }

  Image ReadScreen() override { return Materialise(screen_); }
  Image ReadRenderTexture(const RenderTexture& rt) override {
    auto it = textures_.find(&rt);
    // A texture that was never a target reads as transparent black at its own size.
    if (it == textures_.end()) return Image(rt.width(), rt.height(), {0, 0, 0, 0});
    return Materialise(it->second);
  }
  void Finish() override {}
  void Forget(const void* resource) override {
    auto it = textures_.find(static_cast<const RenderTexture*>(resource));
    if (it == textures_.end()) return;
    // current_ points into the map entry, so it must be dropped before the erase leaves it
    // dangling.
    if (current_ == &it->second) current_ = nullptr;
    textures_.erase(it);
  }

 private:
  struct Op {
    ClearRequest request;
    Rect rect;
    Mat4 inverseViewProjection{1.0f};
    std::shared_ptr<Material> sky;
  };
  struct Target {
    int width = 0, height = 0;
    bool opaque = false;
    std::vector<Op> ops;
  };

  // Pixels are computed when read, so headless frames cost nothing.
  static Image Materialise(const Target& t) {
    Image img(t.width, t.height, t.opaque ? Color32{0, 0, 0, 255} : Color32{0, 0, 0, 0});
    for (const Op& op : t.ops) {
      const int x0 = static_cast<int>(std::floor(op.rect.x)),
                y0 = static_cast<int>(std::floor(op.rect.y));
      const int x1 = static_cast<int>(std::ceil(op.rect.xMax())),
                y1 = static_cast<int>(std::ceil(op.rect.yMax()));
      const Color32 solid = Color32::From(op.request.background);
      const std::optional<SkyShape> sky =
          op.request.sky ? std::optional(ReadSky(*op.request.sky)) : std::nullopt;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          img.SetPixel(x, y,
                       sky ? Color32::From(ClearColorAt(*sky, op.inverseViewProjection, op.rect,
                                                        x + 0.5f, y + 0.5f))
                           : solid);
        }
    }
    return img;
  }

  Target screen_;
  std::unordered_map<const RenderTexture*, Target> textures_;
  // Null outside a frame and after the current texture is forgotten; Clear then records nothing
  // until SetTarget is called.
  Target* current_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> CreateNullBackend() {
  return std::make_unique<NullBackend>();
}

}  // namespace render_internal
}  // namespace engine
