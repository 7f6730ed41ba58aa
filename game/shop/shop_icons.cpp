// SkinIcons: the icons a skin's content leaves out, drawn from the skin's own preview.
//
// [SECTION] Index
//   Settings .... sizes, the stage's place and layer, the view, the time a frame may spend
//   Pixels ...... filtering down, edge colours, the silhouette, the placeholders
//   Stage ....... the preview (a wear fitted onto the shop's preview hand), far away and on a
//                 layer no game camera draws, photographed and destroyed within one call
//   Drawing ..... a few icons a frame (a late-update system), in the order asked
//   SkinIcons ... one entry per skin name for the process: the unlocked and the locked sprite
//
// The sprites are handed out at once and keep their texture: a drawn icon replaces the pixels of
// the texture the slot already shows, so nothing has to ask again.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/shop/shop_internal.h"

namespace tiptoe {

namespace {

using engine::Color32;
using engine::Image;
using engine::Vec3;

// [SECTION] Settings
constexpr int kIconSize = 256;   // slots and the level bar show them at up to this size
constexpr int kSupersample = 2;  // drawn at twice the size and filtered down: smooth edges
constexpr int kPlaceholderSize = 64;
// No camera of the game draws this layer, and the stage stands far from the stages (beyond every
// level camera's far plane) and from the shop's preview stages and instantiated previews.
constexpr int kStageLayer = 31;
const Vec3 kStageOrigin{-10000.0f, 10000.0f, -10000.0f};
// A three-quarter view from behind and to the left, as the game's sun lights the hand.
const Vec3 kViewEuler{28.0f, 35.0f, 0.0f};
const Vec3 kSunEuler{55.0f, 25.0f, 0.0f};  // when the scene has no light of its own
constexpr float kMargin = 1.08f;           // room around the model
// Drawing time per frame; at least one icon a frame is drawn whatever it costs, and all of them in
// loading frames.
constexpr double kFrameBudgetSeconds = 0.004;
constexpr int kPumpOrder = 900;
const Color32 kSilhouette{43, 37, 64, 255};  // the palette's ink
const Color32 kEmptySign{140, 132, 166, 255};

struct Entry {
  std::shared_ptr<engine::ui::Sprite> unlocked, locked;
  // A copy of the skin while its icon waits (the level's clone may be gone by then).
  std::shared_ptr<const UIShopItem> item;
};

struct State {
  std::map<std::string, Entry, std::less<>> icons;
  std::deque<std::string> queue;
  // The pump runs on one runtime; its teardown flag tells when that runtime has gone.
  engine::Runtime* runtime = nullptr;
  std::shared_ptr<bool> runtimeAlive;
  engine::SystemId pump, teardown;
  bool pumpInstalled = false;
};

State& Icons() {
  static State state;
  return state;
}

bool RendererDraws() {
  const engine::Graphics* g = engine::Graphics::Current();
  return g && !g->isNull() && engine::Runtime::Exists();
}

// [SECTION] Pixels
uint32_t NameHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

Color32 HueColor(float hue, float saturation, float value) {
  auto channel = [&](float n) {
    const float k = std::fmod(n + hue * 6.0f, 6.0f);
    return value - value * saturation * std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
  };
  return Color32::From({channel(5), channel(3), channel(1), 1});
}

// A disc with a soft rim, tinted per skin, so placeholders tell skins apart.
Image PlaceholderDisc(std::string_view name, int size, bool locked) {
  Image img(size, size, {0, 0, 0, 0});
  const uint32_t h = NameHash(name);
  const float hue = static_cast<float>(h % 360u) / 360.0f;
  const Color32 body = locked ? kSilhouette : HueColor(hue, 0.55f, 0.92f);
  const Color32 core = locked ? kSilhouette : HueColor(hue, 0.35f, 1.0f);
  const float r = size * 0.42f, c = size * 0.5f;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float d = std::hypot(x + 0.5f - c, y + 0.5f - c);
      const float a = std::clamp(r - d + 0.5f, 0.0f, 1.0f);
      if (a <= 0) continue;
      Color32 p = d < r * 0.55f ? core : body;
      p.a = static_cast<uint8_t>(std::lround(a * 255));
      img.SetPixel(x, y, p);
    }
  return img;
}

// A ring with a bar across: what a skin of nothing (no rider, say) shows.
Image EmptySign(int size) {
  Image img(size, size, {0, 0, 0, 0});
  const float c = size * 0.5f, r = size * 0.36f, half = size * 0.045f;
  const float k = std::sqrt(0.5f);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float px = x + 0.5f - c, py = y + 0.5f - c;
      const float d = std::hypot(px, py);
      const float ring = std::abs(d - r) - half;
      // The bar from top left to bottom right, inside the ring.
      const float bar = d < r ? std::abs((px + py) * k) - half : 1e9f;
      const float a = std::clamp(0.5f - std::min(ring, bar), 0.0f, 1.0f);
      if (a <= 0) continue;
      Color32 p = kEmptySign;
      p.a = static_cast<uint8_t>(std::lround(a * 255));
      img.SetPixel(x, y, p);
    }
  return img;
}

// The capture holds colour already multiplied by coverage (it was cleared to transparent black):
// averaging a block and dividing by its alpha gives the straight colour of what covers it.
Image FilterDown(const Image& big, int factor) {
  const int w = big.width / factor, h = big.height / factor;
  Image out(w, h, {0, 0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < factor; ++sy) {
        const uint8_t* row = &big.rgba[(static_cast<size_t>(y * factor + sy) * big.width +
                                        static_cast<size_t>(x * factor)) *
                                       4];
        for (int sx = 0; sx < factor; ++sx, row += 4) {
          r += row[0];
          g += row[1];
          b += row[2];
          a += row[3];
        }
      }
      if (a == 0) continue;
      uint8_t* px = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (r * 255 + a / 2) / a));
      px[1] = static_cast<uint8_t>(std::min<uint32_t>(255, (g * 255 + a / 2) / a));
      px[2] = static_cast<uint8_t>(std::min<uint32_t>(255, (b * 255 + a / 2) / a));
      px[3] = static_cast<uint8_t>((a + factor * factor / 2) / (factor * factor));
    }
  return out;
}

// Transparent pixels next to the model take its colour (alpha stays 0), so that filtering and
// mipmaps blend the rim towards the model's colour instead of towards black.
void BleedEdges(Image& img, int passes) {
  const int w = img.width, h = img.height;
  std::vector<uint8_t> known(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < known.size(); ++i) known[i] = img.rgba[i * 4 + 3] > 0;
  std::vector<std::pair<size_t, Color32>> grown;
  for (int pass = 0; pass < passes; ++pass) {
    grown.clear();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (known[i]) continue;
        int r = 0, g = 0, b = 0, n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t j = static_cast<size_t>(ny) * w + nx;
            if (!known[j]) continue;
            r += img.rgba[j * 4];
            g += img.rgba[j * 4 + 1];
            b += img.rgba[j * 4 + 2];
            ++n;
          }
        if (n) {
          grown.push_back({i, Color32{static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n),
                                      static_cast<uint8_t>(b / n), 0}});
        }
      }
    if (grown.empty()) return;
    for (const auto& [i, c] : grown) {
      img.rgba[i * 4] = c.r;
      img.rgba[i * 4 + 1] = c.g;
      img.rgba[i * 4 + 2] = c.b;
      known[i] = 1;
    }
  }
}

Image Silhouette(const Image& icon) {
  Image out = icon;
  for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    out.rgba[i] = kSilhouette.r;
    out.rgba[i + 1] = kSilhouette.g;
    out.rgba[i + 2] = kSilhouette.b;
  }
  return out;
}

std::shared_ptr<engine::ui::Sprite> SpriteOf(Image image, const std::string& name) {
  auto texture = std::make_shared<engine::Texture2D>(std::move(image));
  texture->name = name;
  texture->wrapMode = engine::WrapMode::Clamp;
  return std::make_shared<engine::ui::Sprite>(texture, engine::Rect{}, engine::Vec4(0.0f), name);
}

// [SECTION] Stage
// Every drawn point of the stage's renderers, in world space.
std::vector<Vec3> DrawnPoints(engine::GameObject& root) {
  std::vector<Vec3> points;
  engine::Mesh baked;
  for (engine::Renderer* r : root.GetComponentsInChildren<engine::Renderer>()) {
    if (!r->isActiveAndEnabled()) continue;
    const engine::Mesh* mesh = nullptr;
    if (auto* sr = dynamic_cast<engine::SkinnedMeshRenderer*>(r)) {
      if (!sr->sharedMesh) continue;
      sr->BakeMesh(baked);
      mesh = &baked;
    } else if (auto* mr = dynamic_cast<engine::MeshRenderer*>(r)) {
      engine::MeshFilter* f = mr->GetComponent<engine::MeshFilter>();
      mesh = f ? f->mesh().get() : nullptr;
    }
    if (!mesh) continue;
    const engine::Mat4 m = r->transform().localToWorldMatrix();
    for (const Vec3& v : mesh->vertices()) points.push_back(Vec3(m * engine::Vec4(v, 1.0f)));
  }
  return points;
}

class IconStage {
 public:
  explicit IconStage(const UIShopItem& item) : item_(item) {
    engine::GameObjectDef def;
    def.name = "SkinIconStage";
    def.active = false;  // nothing wakes until the stage is complete
    def.layer = kStageLayer;
    def.localPosition = kStageOrigin;
    root_ = &engine::GameObject::Create(def);
    previousCapture_ = RealtimeCapture::instance;
  }
  ~IconStage() {
    if (engine::GameObject* root = root_.Get()) {
      root->SetActive(false);
      engine::DestroyImmediate(root);
    }
    RealtimeCapture::instance = previousCapture_;
  }
  IconStage(const IconStage&) = delete;
  IconStage& operator=(const IconStage&) = delete;

  // False (logged) when there is nothing to photograph.
  bool Build() {
    engine::GameObject& root = *root_;
    engine::SkinnedMeshRenderer* hand = nullptr;
    // The shop's own preview hand: the shipped hand's skeleton, meshed as the player's.
    if (item_.GetSkinType() == ISkinType::wear)
      hand = &shop_internal::BuildPreviewHand(&root.transform());
    engine::GameObject* preview = item_.InstantiatePreview();
    if (!preview) {
      engine::Log("SHOP: " + item_.name + ": no preview to draw an icon from");
      return false;
    }
    engine::Transform& holder = hand ? hand->transform() : root.transform();
    preview->transform().SetParent(&holder, false);
    preview->transform().SetLocalPosition(Vec3(0.0f));
    preview->transform().SetLocalRotation(engine::math::Identity());
    if (!engine::Light::main()) {
      engine::GameObject& sun = engine::GameObject::Create("SkinIconSun", &root.transform());
      sun.transform().SetEulerAngles(kSunEuler);
      sun.AddComponent<engine::Light>().intensity = 0.85f;
    }
    root.SetActive(true);  // the hand's model is meshed now
    if (hand) {
      if (std::shared_ptr<engine::Texture> mask = item_.GetWearAlphaMask())
        for (engine::Material* m : hand->materials()) m->SetTexture("_AlphaTex", mask);
      if (Equipmentizer* eq = preview->GetComponentInChildren<Equipmentizer>(true)) eq->Equip(hand);
    }
    shop_internal::SetLayerRecursively(root, kStageLayer);
    for (engine::Renderer* r : root.GetComponentsInChildren<engine::Renderer>(true))
      r->castShadows = false;
    return true;
  }

  // The stage photographed from kViewEuler, framed tightly; the empty sign (logged) when it
  // draws nothing, nullopt when the capture failed.
  std::optional<Image> Photograph() {
    const std::vector<Vec3> points = DrawnPoints(*root_);
    if (points.empty()) {
      engine::Log("SHOP: " + item_.name +
                  ": the preview draws nothing, its icon is the empty sign");
      return EmptySign(kIconSize);
    }
    const engine::Quat rotation = engine::math::Euler(kViewEuler);
    const Vec3 right = rotation * engine::math::Right(), up = rotation * engine::math::Up(),
               forward = rotation * engine::math::Forward();
    Vec3 lo(1e30f), hi(-1e30f);
    for (const Vec3& p : points) {
      const Vec3 q(glm::dot(p, right), glm::dot(p, up), glm::dot(p, forward));
      lo = glm::min(lo, q);
      hi = glm::max(hi, q);
    }
    const Vec3 size = hi - lo;
    const float depth = size.z + 2.0f;
    const Vec3 centre =
        right * ((lo.x + hi.x) * 0.5f) + up * ((lo.y + hi.y) * 0.5f) + forward * (lo.z - 1.0f);

    engine::GameObject& rig = engine::GameObject::Create("SkinIconRig", &root_->transform());
    rig.SetActive(false);
    engine::GameObject& eye = engine::GameObject::Create("SkinIconCamera", &rig.transform());
    engine::Camera& camera = eye.AddComponent<engine::Camera>();
    camera.orthographic = true;
    camera.orthographicSize = std::max({size.x, size.y, 1e-3f}) * 0.5f * kMargin;
    camera.nearClipPlane = 0.05f;
    camera.farClipPlane = depth + 1.0f;
    camera.clearFlags = engine::CameraClearFlags::SolidColor;
    camera.backgroundColor = {0, 0, 0, 0};
    camera.cullingMask = 1u << kStageLayer;
    RealtimeCapture& capture = rig.AddComponent<RealtimeCapture>();
    capture.captureCamera = &camera;
    rig.SetActive(true);
    constexpr int kDrawn = kIconSize * kSupersample;
    const std::shared_ptr<engine::Texture2D> picture =
        capture.CaptureTexture(centre, rotation, kDrawn, kDrawn);
    if (!picture || picture->width() != kDrawn || picture->height() != kDrawn) return std::nullopt;
    return FilterDown(picture->pixels(), kSupersample);
  }

 private:
  const UIShopItem& item_;
  engine::Ref<engine::GameObject> root_;
  engine::Ref<RealtimeCapture> previousCapture_;
};

// [SECTION] Drawing
// The drawn icon, or the placeholder when it cannot be drawn.
Image DrawIcon(const UIShopItem& item) {
  std::optional<Image> icon;
  if (RendererDraws()) {
    IconStage stage(item);
    if (stage.Build()) icon = stage.Photograph();
  }
  if (!icon) return PlaceholderDisc(item.name, kIconSize, false);
  BleedEdges(*icon, 2);
  return *icon;
}

void Fill(Entry& entry, Image icon) {
  entry.locked->texture()->SetImage(Silhouette(icon));
  entry.unlocked->texture()->SetImage(std::move(icon));
  entry.item.reset();
}

void RemovePump(State& s) {
  if (s.pumpInstalled && s.runtimeAlive && *s.runtimeAlive && engine::Runtime::Exists() &&
      &engine::Runtime::Current() == s.runtime) {
    s.runtime->RemoveSystem(s.pump);
    s.runtime->RemoveSystem(s.teardown);
  }
  s.pumpInstalled = false;
  s.runtime = nullptr;
  s.runtimeAlive.reset();
}

// The frame that loaded the scene and its first, where the scene's objects start: a scene's build
// asks for every icon at once, and drawing them all there keeps the frames after it, already on
// screen, within their time.
bool LoadingFrame() {
  return engine::Time::Current() && engine::Time::FramesSinceLevelLoad() <= 1;
}

void Pump() {
  State& s = Icons();
  const auto start = std::chrono::steady_clock::now();
  bool first = true;
  while (!s.queue.empty()) {
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!first && spent >= kFrameBudgetSeconds && !LoadingFrame()) return;
    first = false;
    const std::string name = std::move(s.queue.front());
    s.queue.pop_front();
    auto it = s.icons.find(name);
    if (it == s.icons.end() || !it->second.item) continue;
    const std::shared_ptr<const UIShopItem> item = it->second.item;
    Image icon = DrawIcon(*item);
    // Drawing may have cleared the cache (a preview's component asking for icons is not ours
    // to stop); look the entry up again.
    it = s.icons.find(name);
    if (it != s.icons.end()) Fill(it->second, std::move(icon));
  }
  RemovePump(s);
}

void EnsurePump(State& s) {
  if (s.queue.empty()) return;
  const bool live = s.pumpInstalled && s.runtimeAlive && *s.runtimeAlive &&
                    engine::Runtime::Exists() && &engine::Runtime::Current() == s.runtime;
  if (live || !engine::Runtime::Exists()) return;
  engine::Runtime& rt = engine::Runtime::Current();
  s.runtime = &rt;
  s.runtimeAlive = std::make_shared<bool>(true);
  s.pump = rt.AddSystem(engine::SystemPhase::LateUpdate, kPumpOrder, Pump);
  s.teardown =
      rt.AddSystem(engine::SystemPhase::Teardown, 0, [alive = s.runtimeAlive] { *alive = false; });
  s.pumpInstalled = true;
}

}  // namespace

// [SECTION] SkinIcons
std::shared_ptr<engine::ui::Sprite> SkinIcons::For(const UIShopItem& item, Kind kind) {
  State& s = Icons();
  auto it = s.icons.find(item.name);
  if (it == s.icons.end()) {
    Entry entry;
    if (RendererDraws()) {
      // Transparent until drawn; the slot shows the same sprite once it is.
      entry.unlocked = SpriteOf(Image(kIconSize, kIconSize, {0, 0, 0, 0}), item.name + " icon");
      entry.locked = SpriteOf(Image(kIconSize, kIconSize, {0, 0, 0, 0}), item.name + " locked");
      entry.item = std::make_shared<UIShopItem>(item);
      s.queue.push_back(item.name);
    } else {
      entry.unlocked =
          SpriteOf(PlaceholderDisc(item.name, kPlaceholderSize, false), item.name + " icon");
      entry.locked =
          SpriteOf(PlaceholderDisc(item.name, kPlaceholderSize, true), item.name + " locked");
    }
    it = s.icons.emplace(item.name, std::move(entry)).first;
  }
  EnsurePump(s);
  return kind == Kind::Locked ? it->second.locked : it->second.unlocked;
}

int SkinIcons::Pending() {
  return static_cast<int>(Icons().queue.size());
}

void SkinIcons::Clear() {
  State& s = Icons();
  RemovePump(s);
  s.icons.clear();
  s.queue.clear();
}

}  // namespace tiptoe
