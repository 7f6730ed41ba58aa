// The decal maps of painted renderers, their memory budget, and the development decal shooter.
#include "game/gameplay/decals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/render/decal_paint.h"
#include "engine/time/time.h"
#include "game/gameplay/gameplay.h"

namespace tiptoe {

namespace {

constexpr const char* kDecalMap = "_DecalColorMap";

float Now() {
  return static_cast<float>(engine::Time::ElapsedTime());
}

// Unbinding keeps the empty slot: the material stays paintable and gets a fresh map later.
void Unbind(engine::Material& m) {
  m.SetTexture(kDecalMap, nullptr);
  // IsDecalable looks for this entry, so it has to be present after the texture is cleared.
  m.DeclareTexture(kDecalMap);
}

// The entry's materials that its renderer still draws with. A renderer that was destroyed, or
// that was given other materials since, no longer owns the old instances: they may be gone.
std::vector<engine::Material*> LiveMaterials(const engine::Ref<engine::Renderer>& ref,
                                             const DecalsManager::PackedRenderer& packed) {
  std::vector<engine::Material*> out;
  const engine::Renderer* r = ref.Get();
  if (!r) return out;
  for (engine::Material* m : packed.decalableMaterials)
    for (const auto& current : r->sharedMaterials())
      if (current.get() == m) {
        out.push_back(m);
        break;
      }
  return out;
}

}  // namespace

// [SECTION] PackedRenderer
DecalsManager::PackedRenderer::PackedRenderer(engine::Renderer& r,
                                              std::vector<engine::Material*> mats,
                                              int texelsPerMeter) {
  // Halves go to the even integer (the default rounding mode). Broken bounds (NaN, infinite)
  // must not reach the int conversion.
  float n = std::nearbyint(glm::length(r.bounds().extents) * static_cast<float>(texelsPerMeter));
  // Written as a negation because a comparison with NaN is false, so this catches NaN as well as
  // negative values.
  if (!(n >= 0)) n = 0;
  // Brings an infinite or huge size into the range of int before the conversion.
  n = std::min(n, 1.0e9f);
  // An extent of 1.5 at 100 texels per metre gives 150 and so a side of 256. A size of 0 comes
  // back from the rounding as 0 and is raised to 16.
  const int side = std::clamp(CeilPowerOfTwo(static_cast<int>(n)), 16, 4096);
  texture = std::make_shared<engine::Texture2D>(side, side, engine::Color32{0, 0, 0, 0});
  texture->name = "DecalMap " + r.gameObject().name();
  // Mip levels would bleed the charts of the layout into each other.
  texture->mipmaps = false;
  texture->wrapMode = engine::WrapMode::Clamp;
  ClearRenderTexture(*texture);
  decalableMaterials = std::move(mats);
  lastUse = Now();
}

int DecalsManager::PackedRenderer::CeilPowerOfTwo(int v) {
  // On 32-bit patterns: the or-cascade fills the same bits whether shifts are arithmetic or
  // logical, and unsigned wrap-around keeps 2^31 and up defined.
  uint32_t x = static_cast<uint32_t>(v) - 1u;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return static_cast<int>(x + 1u);
}

float DecalsManager::PackedRenderer::memory() const {
  // In millions of bytes at four bytes per texel: a side of 1024 gives about 4.19. It drops to 0
  // once the texture is released, so callers must read it before that.
  if (!texture) return 0;
  return static_cast<float>(texture->width()) * static_cast<float>(texture->height()) * 4.0f /
         1000000.0f;
}

// [SECTION] Lifecycle
void DecalsManager::VisitFields(engine::FieldVisitor& v) {
  v.Field("memoryBudget", memoryBudget);
  v.Field("texelsPerMeter", texelsPerMeter);
}

void DecalsManager::Awake() {
  // The first manager stays in charge, and a second one removes its own game object.
  if (instance && instance.Get() != this) {
    engine::Destroy(&gameObject());
    return;
  }
  instance = this;
}

void DecalsManager::Start() {
  StartRoutine(CleanUpOccasionally());
}

void DecalsManager::Update() {
  PaintPending();
}

void DecalsManager::OnDestroy() {
  if (instance.Get() == this) instance = nullptr;
}

engine::Material& DecalsManager::Projector(bool subtract) {
  // A reference to the member, so the material made on first use is stored there and reused. Each
  // kind has a single material, whose texture and colour are overwritten by each RenderDecal call.
  std::shared_ptr<engine::Material>& m = subtract ? subtractiveProjector : decalProjector;
  if (!m) {
    m = std::make_shared<engine::Material>(
        engine::ShaderType::Unlit, subtract ? "SubtractiveDecalProjector" : "DecalProjector");
    if (subtract) m->EnableKeyword(engine::kDecalEraseKeyword);
  }
  return *m;
}

// [SECTION] Painting
bool DecalsManager::IsDecalable(const engine::Material& m) {
  // Only the presence of the slot counts; it may well be empty.
  return m.textures().contains(kDecalMap);
}

std::vector<engine::Material*> DecalsManager::GetDecalableMaterials(engine::Renderer& r) {
  std::vector<engine::Material*> out;
  for (engine::Material* m : r.materials())
    if (IsDecalable(*m)) out.push_back(m);
  return out;
}

// Finds or creates the map of a renderer. A hit renews lastUse, which protects the map from the
// next clean-up. The returned pointer refers into the cache and must not be kept, because adding
// or removing entries can invalidate it.
DecalsManager::PackedRenderer* DecalsManager::GetPackedRenderer(engine::Renderer* r) {
  if (!r) return nullptr;
  const engine::Ref<engine::Renderer> key(r);
  for (auto& [renderer, packed] : rendererCache)
    if (renderer == key) {
      packed.lastUse = Now();
      return &packed;
    }
  std::vector<engine::Material*> mats = GetDecalableMaterials(*r);
  const std::string object = r->gameObject().name();
  if (mats.empty()) {
    engine::Log("Tried to paint decal on object " + object +
                " which doesn't have any decalable materials applied!");
    return nullptr;
  }
  // Maps are CPU textures here; any texture already in the slot is someone's map (the ragdoll
  // gets the hand's at death).
  if (mats.front()->GetTexture(kDecalMap)) {
    engine::Log("Tried to paint decal on object " + object + ", but the decalable material " +
                mats.front()->name +
                " appears to be misconfigured. (Leave the _DecalColorMap null!).");
    return nullptr;
  }
  rendererCache.emplace_back(key, PackedRenderer(*r, std::move(mats), texelsPerMeter));
  PackedRenderer& packed = rendererCache.back().second;
  // The counter must match the sum of the cached maps: what is added here is taken off in
  // RemoveOldest and Validate, and ClearDecalMaps resets it to zero.
  memoryInUsage += packed.memory();
  // All decalable materials of the renderer share this one map, so they must also share its
  // texture layout.
  for (engine::Material* m : packed.decalableMaterials) m->SetTexture(kDecalMap, packed.texture);
  return &packed;
}

std::shared_ptr<engine::Texture2D> DecalsManager::RenderDecal(
    engine::Renderer* r, std::shared_ptr<engine::Texture> decal, const engine::Vec3& position,
    const engine::Quat& rotation, const engine::Color& color, engine::Vec2 size, float depth,
    bool addPadding, bool cullBack, bool subtract) {
  PackedRenderer* packed = GetPackedRenderer(r);
  if (!packed) return nullptr;
  engine::Material& projector = Projector(subtract);
  projector.SetTexture(engine::kDecalTextureProperty, std::move(decal));
  // The padded decal is drawn four times.
  const float alpha = addPadding && color.a != 1 ? color.a * 0.25f : color.a;
  // With padding, an alpha of 0.8 becomes 0.2 for each draw. An alpha of exactly 1 is kept, since
  // repeating an opaque draw does not change it.
  projector.SetColor(engine::kDecalColorProperty, {color.r, color.g, color.b, alpha});
  // The projector keeps its state between calls, so the keyword has to be switched off explicitly
  // as well as on.
  if (cullBack) {
    projector.EnableKeyword(engine::kDecalBackfaceCullingKeyword);
  } else {
    projector.DisableKeyword(engine::kDecalBackfaceCullingKeyword);
  }

  engine::Texture2D& map = *packed->texture;
  engine::DecalPainter painter(map);
  painter.SetViewProjection(engine::DecalView(position, rotation),
                            engine::DecalProjection(size, depth));
  const float w = static_cast<float>(map.width()), h = static_cast<float>(map.height());

  // A renderer without a mesh filter counts as one part. A skinned one takes its count from its
  // own mesh instead, and 0 when it has none, so nothing is drawn.
  int subMeshes = 1;
  if (engine::MeshFilter* filter = r->GetComponent<engine::MeshFilter>(); filter && filter->mesh())
    subMeshes = filter->mesh()->subMeshCount();
  if (const auto* skinned = dynamic_cast<const engine::SkinnedMeshRenderer*>(r))
    subMeshes = skinned->sharedMesh ? skinned->sharedMesh->subMeshCount() : 0;

  painter.SetViewport({0, 0, w, h});
  const auto& mats = r->sharedMaterials();
  for (int k = 0; k < subMeshes; ++k) {
    // Part k is drawn with material k; parts beyond the material list or without a decal slot are
    // left out.
    if (mats.empty() || static_cast<size_t>(k) >= mats.size() ||
        !IsDecalable(*mats[static_cast<size_t>(k)]))
      continue;
    if (addPadding) {
      // Spreads the decal one texel over the seams of the texture layout.
      const std::array<engine::Rect, 4> offsets = {
          engine::Rect{1, 1, w + 1, h + 1}, engine::Rect{-1, -1, w - 1, h - 1},
          engine::Rect{-1, 1, w - 1, h + 1}, engine::Rect{1, -1, w + 1, h - 1}};
      for (const engine::Rect& vp : offsets) {
        painter.SetViewport(vp);
        painter.DrawRenderer(*r, k, projector);
      }
    } else {
      painter.SetViewport({0, 0, w, h});
      painter.DrawRenderer(*r, k, projector);
    }
  }
  painter.Execute();
  return packed->texture;
}

bool DecalsManager::RoomThisFrame() {
  const int64_t frame = engine::Time::FrameCount();
  if (frame != paintedFrame_) {
    paintedFrame_ = frame;
    paintedThisFrame_ = 0;
  }
  return paintedThisFrame_ < kMarksPerFrame;
}

void DecalsManager::Paint(engine::Renderer* r, std::shared_ptr<engine::Texture> decal,
                          const engine::Vec3& position, const engine::Quat& rotation,
                          const engine::Color& color, engine::Vec2 size, float depth,
                          bool addPadding, bool cullBack, bool subtract) {
  if (!r) return;
  // Behind the waiting ones, or overlapping marks would blend in another order.
  if (pending.empty() && RoomThisFrame()) {
    ++paintedThisFrame_;
    RenderDecal(r, std::move(decal), position, rotation, color, size, depth, addPadding,
                cullBack, subtract);
    return;
  }
  const engine::Transform& t = r->transform();
  pending.push_back({.target = engine::Ref<engine::Renderer>(r),
                     .decal = std::move(decal),
                     .localPosition = t.InverseTransformPoint(position),
                     .localRotation = glm::inverse(t.rotation()) * rotation,
                     .color = color,
                     .size = size,
                     .depth = depth,
                     .addPadding = addPadding,
                     .cullBack = cullBack,
                     .subtract = subtract});
}

void DecalsManager::PaintPending() {
  while (!pending.empty() && RoomThisFrame()) {
    PendingMark mark = std::move(pending.front());
    pending.pop_front();
    engine::Renderer* r = mark.target.Get();
    if (!r) continue;
    ++paintedThisFrame_;
    const engine::Transform& t = r->transform();
    RenderDecal(r, std::move(mark.decal), t.TransformPoint(mark.localPosition),
                t.rotation() * mark.localRotation, mark.color, mark.size, mark.depth,
                mark.addPadding, mark.cullBack, mark.subtract);
  }
}

void DecalsManager::ClearRenderTexture(engine::Texture2D& target) {
  target.pixels().Fill({0, 0, 0, 0});
  target.Apply();
}

// [SECTION] Memory
void DecalsManager::ClearDecalMaps() {
  pending.clear();
  for (auto& [renderer, packed] : rendererCache) {
    for (engine::Material* m : LiveMaterials(renderer, packed)) Unbind(*m);
    packed.texture.reset();
  }
  rendererCache.clear();
  memoryInUsage = 0;
}

engine::Routine DecalsManager::CleanUpOccasionally() {
  while (true) {
    // Waiting comes first, so usage may exceed the budget between two checks.
    co_await engine::WaitSeconds(kCleanUpSeconds);
    // Entries of destroyed renderers go first, so that visible decals are given up only if that
    // does not free enough.
    Validate();
    // The extra conditions end the loop even if the budget is negative or rounding in the float
    // sum leaves a small remainder after the last map is gone.
    while (memoryInUsage > 0 && memoryInUsage > memoryBudget && !rendererCache.empty())
      RemoveOldest();
  }
}

void DecalsManager::RemoveOldest() {
  if (rendererCache.empty()) return;
  size_t candidate = 0;
  float smallest = std::numeric_limits<float>::max();
  // On equal times the strict comparison keeps the entry found first.
  for (size_t i = 0; i < rendererCache.size(); ++i)
    if (rendererCache[i].second.lastUse < smallest) {
      smallest = rendererCache[i].second.lastUse;
      candidate = i;
    }
  auto& [renderer, packed] = rendererCache[candidate];
  for (engine::Material* m : LiveMaterials(renderer, packed)) Unbind(*m);
  // Has to come before the reset, because memory() returns 0 without a texture.
  memoryInUsage -= packed.memory();
  packed.texture.reset();
  rendererCache.erase(rendererCache.begin() + static_cast<std::ptrdiff_t>(candidate));
}

// Drops the maps of destroyed renderers. The first pass corrects the counter while the textures
// still exist, and the second removes the entries. Nothing is unbound, because the materials may
// have gone with their renderer.
void DecalsManager::Validate() {
  for (auto& [renderer, packed] : rendererCache)
    if (!renderer) {
      memoryInUsage -= packed.memory();
      packed.texture.reset();
    }
  std::erase_if(rendererCache, [](const auto& entry) { return !entry.first; });
}

// [SECTION] DecalShooter
void DecalShooter::VisitFields(engine::FieldVisitor& v) {
  // The mask passes through an int and back, so a value that the visitor loads reaches hitMask.
  // The bits survive the trip: all layers set appears as -1.
  int mask = static_cast<int>(hitMask);
  v.Field("hitMask", mask);
  hitMask = static_cast<uint32_t>(mask);
  v.Field("color", color);
  v.Field("size", size);
}

void DecalShooter::Update() {
  if (!engine::Input::GetPointerDown()) return;
  const CameraManager* cams = CameraManager::instance.Get();
  const engine::Camera* cam = cams ? cams->mainCamera.Get() : nullptr;
  if (!cam) return;
  const engine::Ray ray = cam->ScreenPointToRay(engine::Input::PointerPosition());
  engine::RaycastHit hit;
  if (!engine::Physics::Raycast(ray.origin, ray.direction, &hit, engine::Physics::kUnlimited,
                                hitMask))
    return;
  engine::Collider* collider = hit.collider.Get();
  if (!collider) return;
  // The collider may belong to a part deep inside the hand, so the component is looked up on the
  // root object.
  const PlayerHand* hand = collider->transform().root()->GetComponent<PlayerHand>();
  engine::SkinnedMeshRenderer* renderer = hand ? hand->handRenderer.Get() : nullptr;
  if (!renderer) return;
  engine::Log("yes");
  // The decal is projected along the world's up axis whatever the slope of the surface that was
  // hit. The flags at the end turn padding on and leave back-face culling and erasing off.
  if (DecalsManager* decals = DecalsManager::instance.Get())
    decals->RenderDecal(renderer, decal, hit.point, engine::math::LookRotation(engine::math::Up()),
                        color, {size, size}, kDepth, true, false, false);
}

}  // namespace tiptoe
