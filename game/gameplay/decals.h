// Marks painted into meshes: one square decal map per painted renderer, bound to its materials
// as "_DecalColorMap", painted on the CPU in texture space and kept under a memory budget.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/render.h"
#include "engine/routine/routine.h"
#include "engine/scene/scene.h"

namespace tiptoe {

class DecalsManager : public engine::ComponentT<DecalsManager> {
 public:
  struct PackedRenderer {
    std::shared_ptr<engine::Texture2D> texture;
    // The renderer's own material instances that have a "_DecalColorMap" slot.
    std::vector<engine::Material*> decalableMaterials;
    float lastUse = 0;

    PackedRenderer(engine::Renderer& r, std::vector<engine::Material*> mats, int texelsPerMeter);
    static int CeilPowerOfTwo(int v);
    // Megabytes of 10^6 bytes.
    float memory() const;
  };

  inline static engine::Ref<DecalsManager> instance;
  static constexpr float kCleanUpSeconds = 8.0f;

  std::shared_ptr<engine::Material> decalProjector;
  std::shared_ptr<engine::Material> subtractiveProjector;
  float memoryBudget = 512;
  float memoryInUsage = 0;
  int texelsPerMeter = 256;
  // In insertion order, which is the order eviction ties are broken in.
  std::vector<std::pair<engine::Ref<engine::Renderer>, PackedRenderer>> rendererCache;

  // Paints one decal at once; the renderer's decal map, or nullptr when nothing was painted.
  std::shared_ptr<engine::Texture2D> RenderDecal(engine::Renderer* r,
                                                 std::shared_ptr<engine::Texture> decal,
                                                 const engine::Vec3& position,
                                                 const engine::Quat& rotation,
                                                 const engine::Color& color, engine::Vec2 size,
                                                 float depth, bool addPadding, bool cullBack,
                                                 bool subtract);
  // The renderer's entry (created with its map on first use), or nullptr (logged) when it
  // cannot be painted. The pointer is good until the cache changes.
  PackedRenderer* GetPackedRenderer(engine::Renderer* r);

  // Painting costs about half a millisecond a mark: a burst of them (the cut trap's 20) would
  // drop a frame. A frame paints at most kMarksPerFrame; the rest wait, in order, for the next
  // frames, held in their renderer's own space so that they land where they were aimed even if
  // it moves meanwhile. A renderer gone before its turn loses its marks.
  static constexpr int kMarksPerFrame = 4;
  struct PendingMark {
    engine::Ref<engine::Renderer> target;
    std::shared_ptr<engine::Texture> decal;
    engine::Vec3 localPosition{0.0f};
    engine::Quat localRotation{1, 0, 0, 0};
    engine::Color color;
    engine::Vec2 size{1.0f, 1.0f};
    float depth = 1;
    bool addPadding = false, cullBack = false, subtract = false;
  };
  std::deque<PendingMark> pending;
  // RenderDecal now while this frame has room and nothing waits, else queued.
  void Paint(engine::Renderer* r, std::shared_ptr<engine::Texture> decal,
             const engine::Vec3& position, const engine::Quat& rotation,
             const engine::Color& color, engine::Vec2 size, float depth, bool addPadding,
             bool cullBack, bool subtract);
  // The waiting marks this frame has room for.
  void PaintPending();
  static bool IsDecalable(const engine::Material& m);
  static std::vector<engine::Material*> GetDecalableMaterials(engine::Renderer& r);
  static void ClearRenderTexture(engine::Texture2D& target);
  void ClearDecalMaps();
  engine::Routine CleanUpOccasionally();
  void RemoveOldest();
  void Validate();

  void VisitFields(engine::FieldVisitor& v) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  engine::Material& Projector(bool subtract);
  // Counts this frame's marks (a new frame starts from none).
  bool RoomThisFrame();
  int64_t paintedFrame_ = -1;
  int paintedThisFrame_ = 0;
};

// Development tool: a click on the hand paints `decal` there.
class DecalShooter : public engine::ComponentT<DecalShooter> {
 public:
  std::shared_ptr<engine::Texture> decal;
  uint32_t hitMask = engine::Layers::kEverything;
  engine::Color color = engine::Color::White();
  float size = 0.5f;
  static constexpr float kDepth = 4.0f;

  void VisitFields(engine::FieldVisitor& v) override;
  void Update() override;
};

}  // namespace tiptoe
