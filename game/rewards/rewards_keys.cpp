// The key bar and the key count: keys picked up in a level, accepted on a win, flown into the bar
// and saved; the bar beside the currency counters.
//
// [SECTION] Index
//   Helpers ........ real-time tweens, sound, the key picture
//   UIKeys ......... the saved count, the icons, temporal keys, the flight
//   Building ....... the bar's widgets
//   InstallKeys .... the bar in every game scene, the pick-up hook, the win and the fail
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "engine/resources/resources.h"
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;
using HC::Core::User;

constexpr float kRevealStart = 0.3f;
constexpr float kRevealStep = 0.15f;
constexpr float kFlightSeconds = 1.0f;
constexpr float kFlightLands = 0.975f;

using rewards_internal::Real;

using rewards_internal::Play;

}  // namespace

namespace rewards_internal {

std::shared_ptr<engine::ui::Sprite> KeyIcon() {
  using namespace ui_internal;  // NOLINT: the raster helpers read best unqualified
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(
      128, 128,
      [](float x, float y) {
        // A gold key lying across the picture: a ring bow at the left, the shaft, two teeth.
        const float bow = std::abs(SdCircle(x, y, 36, 64, 22)) - 9;
        const float shaft = SdBox(x, y, 80, 64, 34, 7, 3);
        const float tooth1 = SdBox(x, y, 100, 50, 6, 10, 2);
        const float tooth2 = SdBox(x, y, 84, 52, 5, 7, 2);
        const float d = std::min({bow, shaft, tooth1, tooth2});
        const float rim = Smooth(d);
        const float face = Smooth(d + 3.0f);
        Color c = WithCoverage(Hex(0xB7791F), rim);
        const Color light = y > 64 ? Hex(0xFFE27A) : Hex(0xFFC531);
        return Over(c, WithCoverage(light, face));
      },
      "KeyIcon");
  return sprite;
}

}  // namespace rewards_internal

// [SECTION] UIKeys
int UIKeys::LoadKeys() {
  const std::string_view key = kSaveKey;
  if (!engine::Prefs::HasKey(key)) return 0;
  // Only an int is a count; a float or a text under the key is damage.
  const int32_t low = engine::Prefs::GetInt(key, INT32_MIN);
  const int32_t high = engine::Prefs::GetInt(key, INT32_MAX);
  int count = 0;
  if (low != high) {
    const float f = engine::Prefs::GetFloat(key, NAN);
    count = std::isfinite(f) ? static_cast<int>(std::clamp(std::floor(f), 0.0f, 3.0f)) : 0;
    engine::Log("REWARDS: the saved \"Keys\" is not an integer; read as " + std::to_string(count));
    return count;
  }
  count = low;
  if (count < 0 || count > kMaxKeys) {
    const int fixed = std::clamp(count, 0, kMaxKeys);
    engine::Log("REWARDS: the saved \"Keys\" " + std::to_string(count) + " is outside 0.." +
                std::to_string(kMaxKeys) + "; read as " + std::to_string(fixed));
    return fixed;
  }
  return count;
}

void UIKeys::SaveKeys() const {
  engine::Prefs::SetInt(kSaveKey, std::clamp(collectedKeys, 0, kMaxKeys));
}

void UIKeys::Awake() {
  collectedKeys = LoadKeys();
  lastCollectedKeys = collectedKeys;
}

void UIKeys::Start() {
  // The icons as saved, without effects.
  for (size_t i = 0; i < unlockedKeysIcons.size(); ++i)
    if (eu::Image* icon = unlockedKeysIcons[i].Get())
      icon->transform().SetLocalScale(Vec3(static_cast<int>(i) < collectedKeys ? 1.0f : 0.0f));
  lastCollectedKeys = collectedKeys;
  if (User* user = User::instance.Get(); user && !subscribed_) {
    subscribed_ = true;
    user->onApplicationSaved.Add(engine::Callback<>(this, [this] { SaveKeys(); }));
    user->onGameFinished.Add(engine::Callback<>(this, [this] { OnFinished(); }));
    user->onGameFailed.Add(engine::Callback<>(this, [this] { LoseTemporalKeys(); }));
  }
}

void UIKeys::OnDestroy() {
  for (const engine::Ref<eu::Image>& icon : unlockedKeysIcons)
    if (eu::Image* i = icon.Get()) tween::Kill(&i->transform());
}

void UIKeys::OnFinished() {
  const GameManager* game = GameManager::instance.Get();
  if (game && game->botWinned) {
    LoseTemporalKeys();
    return;
  }
  const int first = collectedKeys;
  std::vector<Vec3> from = pickups_;
  const int accepted = AcceptTemporalKey();
  for (int i = 0; i < accepted; ++i)
    flights_.emplace_back(first + i, i < static_cast<int>(from.size()) ? from[static_cast<size_t>(i)]
                                                                        : Vec3(0.0f));
  // The accepted keys are the player's now, whenever the store is flushed next.
  if (accepted > 0) SaveKeys();
}

void UIKeys::AddTemporalKey() {
  ++temporalKeys;
  const HC::Core::Player* hand = HC::Core::Player::user.Get();
  pickups_.push_back(hand ? hand->transform().position() + Vec3(0, 1, 0) : Vec3(0.0f));
}

int UIKeys::AcceptTemporalKey() {
  const int room = std::max(0, kMaxKeys - collectedKeys);
  const int accepted = std::clamp(temporalKeys, 0, room);
  if (temporalKeys > accepted)
    engine::Log("REWARDS: the key bar is full; " + std::to_string(temporalKeys - accepted) +
                " key(s) not accepted");
  collectedKeys += accepted;
  temporalKeys = 0;
  pickups_.clear();
  return accepted;
}

void UIKeys::LoseTemporalKeys() {
  temporalKeys = 0;
  pickups_.clear();
}

void UIKeys::Show() {
  UIScreen::Show();
  // Keys that fly in fill their own icons when they land.
  std::vector<std::pair<int, Vec3>> flights = std::move(flights_);
  flights_.clear();
  for (size_t i = 0; i < flights.size(); ++i)
    Fly(flights[i].first, flights[i].second, kRevealStep * static_cast<float>(i));
  if (!flights.empty()) lastCollectedKeys = std::max(lastCollectedKeys, collectedKeys);
  engine::Ref<UIKeys> self(this);
  tween::DelayedCall(kRevealStart, tween::Action(this, [self] {
                       if (UIKeys* keys = self.Get()) keys->UpdateKeys(true);
                     }),
                     false);
}

void UIKeys::UpdateKeys(bool sfx) {
  const int icons = static_cast<int>(unlockedKeysIcons.size());
  collectedKeys = std::clamp(collectedKeys, 0, kMaxKeys);
  for (int i = collectedKeys; i < icons; ++i)
    if (eu::Image* icon = unlockedKeysIcons[static_cast<size_t>(i)].Get()) {
      tween::Kill(&icon->transform());
      icon->transform().SetLocalScale(Vec3(0.0f));
    }
  for (int i = std::max(lastCollectedKeys, 0); i < std::min(collectedKeys, icons); ++i)
    RevealIcon(i, kRevealStart + kRevealStep * static_cast<float>(i), sfx);
  // Fewer keys than shown (the room spent them) need no effect; more are revealed above.
  if (!sfx)
    for (int i = 0; i < std::min(collectedKeys, icons); ++i)
      if (eu::Image* icon = unlockedKeysIcons[static_cast<size_t>(i)].Get())
        icon->transform().SetLocalScale(Vec3(1.0f));
  lastCollectedKeys = collectedKeys;
}

void UIKeys::RevealIcon(int index, float delay, bool sfx) {
  eu::Image* icon = unlockedKeysIcons[static_cast<size_t>(index)].Get();
  if (!icon) return;
  engine::Transform& t = icon->transform();
  if (!sfx) {
    t.SetLocalScale(Vec3(1.0f));
    return;
  }
  engine::Ref<UIKeys> self(this);
  engine::Ref<eu::Image> ref(icon);
  tween::DelayedCall(delay, tween::Action(this, [self, ref] {
                       eu::Image* i = ref.Get();
                       UIKeys* keys = self.Get();
                       if (!i || !keys) return;
                       Real(tween::Scale(i->transform(), Vec3(1.0f), 0.2f).SetTarget(&i->transform()));
                       if (GameObject* sfxTemplate = keys->addKeySfx.Get())
                         if (GameObject* fx = engine::Instantiate(*sfxTemplate, &i->transform())) {
                           fx->SetActive(true);
                           if (auto* p = fx->GetComponent<engine::ParticleEffect>()) p->Play();
                           engine::Ref<GameObject> gone(fx);
                           tween::DelayedCall(2.0f, tween::Action(i, [gone] {
                                                if (GameObject* g = gone.Get()) engine::Destroy(g);
                                              }),
                                              true);
                         }
                       Play(kRevealSound);
                     }),
                     true);
}

void UIKeys::FlyKey(const Vec3& worldKeyPoint) {
  if (collectedKeys >= kMaxKeys) {
    engine::Log("REWARDS: the key bar is full; the key does not fly");
    return;
  }
  const int icon = collectedKeys++;
  lastCollectedKeys = std::max(lastCollectedKeys, collectedKeys);
  Fly(icon, worldKeyPoint, 0);
}

void UIKeys::Fly(int index, const Vec3& from, float delay) {
  if (index < 0 || index >= static_cast<int>(unlockedKeysIcons.size())) return;
  eu::Image* icon = unlockedKeysIcons[static_cast<size_t>(index)].Get();
  if (!icon) return;
  // Where the key lay, on the canvas; the middle of the screen when the level's camera cannot
  // see it (or there is none).
  Vec2 start(0.0f);
  const UIManager* manager = UIManager::instance.Get();
  const eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  const CameraManager* cameras = CameraManager::instance.Get();
  const engine::Camera* world = cameras && cameras->mainCamera ? cameras->mainCamera.Get()
                                                               : engine::Camera::main();
  if (canvas && world) {
    const engine::Camera* ui =
        canvas->renderMode == eu::RenderMode::ScreenSpaceOverlay || !cameras
            ? nullptr
            : cameras->uiCamera.Get();
    if (std::optional<Vec2> p = HC::Core::Utilities::WorldToCanvasPoint(*canvas, from, *world, ui))
      start = *p;
  }
  engine::Ref<UIKeys> self(this);
  engine::Ref<eu::Image> ref(icon);
  icon->transform().SetLocalScale(Vec3(0.0f));
  tween::DelayedCall(delay, tween::Action(this, [self, ref, start] {
                       eu::Image* i = ref.Get();
                       UIKeys* keys = self.Get();
                       if (!i || !keys) return;
                       if (UIEffects* fx = UIEffects::instance.Get())
                         if (eu::RectTransform* end = i->rectTransform())
                           fx->FlyObject(*end, kFlightSeconds, keys->keySprite, start, 720);
                       tween::DelayedCall(kFlightLands, tween::Action(i, [ref] {
                                            eu::Image* landed = ref.Get();
                                            if (!landed) return;
                                            Real(tween::Scale(landed->transform(), Vec3(1.0f), 0.1f)
                                                     .SetTarget(&landed->transform()));
                                            if (engine::Transform* up = landed->transform().parent())
                                              Real(tween::PunchScale(*up, Vec3(0.4f), 1.0f, 2, 1.0f)
                                                       .SetTarget(up));
                                          }),
                                          true);
                     }),
                     true);
}

GameObject* UIKeys::SpawnKey(const engine::Transform& spawnPoint) {
  GameObject* tpl = keyTemplate.Get();
  if (!tpl) {
    const Database* db = Database::GetDatabase();
    tpl = db ? db->GetObjectTemplate("Key") : nullptr;
  }
  if (!tpl) {
    engine::Log("REWARDS: no key template to place");
    return nullptr;
  }
  GameObject* key = engine::Instantiate(*tpl, nullptr);
  if (!key) return nullptr;
  key->transform().SetPosition(spawnPoint.position());
  key->transform().SetRotation(spawnPoint.rotation());
  key->SetActive(true);
  return key;
}

namespace rewards_internal {

namespace {

using namespace ui_internal;  // NOLINT: the builders read best unqualified

// [SECTION] Building
UIKeys& BuildKeys(engine::Transform* canvas) {
  auto& keys = MakeScreen<UIKeys>("UIKeys", canvas);
  keys.canvas->blocksRaycasts = false;
  engine::Transform* c = ContentOf(keys);
  // In the row of the coin and gem counters, between them and the settings button.
  GameObject& bar = Element("KeyBar", c, Vec2(0, 1), Vec2(796, -110), Vec2(236, 96));
  AddImage(bar, Pill(), Hex(0x140F26, 0.45f)).raycastTarget = false;
  keys.keySprite = KeyIcon();
  for (int i = 0; i < UIKeys::kMaxKeys; ++i) {
    const Vec2 at(-70.0f + 70.0f * static_cast<float>(i), 0);
    ImageAt("Empty" + std::to_string(i), &bar.transform(), Vec2(0.5f), at, Vec2(68),
            KeyIcon(), Hex(0xFFFFFF, 0.22f))
        .raycastTarget = false;
    eu::Image& icon = ImageAt("Key" + std::to_string(i), &bar.transform(), Vec2(0.5f), at,
                              Vec2(68), KeyIcon(), palette::kWhite);
    icon.raycastTarget = false;
    icon.transform().SetLocalScale(Vec3(0.0f));
    keys.unlockedKeysIcons.emplace_back(&icon);
  }
  // The sparkle on a revealed icon.
  GameObject& sparkle = Element("AddKeySfx", c, Vec2(0.5f), Vec2(0), Vec2(130));
  AddImage(sparkle, SoftRing(), Hex(0xFFE27A, 0.9f)).raycastTarget = false;
  sparkle.SetActive(false);
  keys.addKeySfx = &sparkle;
  return keys;
}

void AddKeys(engine::Scene& scene) {
  if (scene.Find("UIKeys")) return;  // installed twice
  engine::GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no key bar");
    return;
  }
  UIKeys& keys = BuildKeys(&canvas->transform());
  // Under the shop, which covers the whole screen.
  const UIScreen* below = manager->GetModuleDirect<UIShop>();
  if (!below) below = manager->GetModuleDirect<UIMoneys>();
  manager->AddModule(keys, below);
}

}  // namespace

void InstallKeys() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddKeys(scene);
  };
  // The bar goes wherever the currency counters go.
  hooks.initializeScreens = [previous = hooks.initializeScreens] {
    if (previous) previous();
    if (UIKeys* keys = UIManager::GetModule<UIKeys>()) keys->Show();
  };
  hooks.setCurrencyCountersVisible = [previous = hooks.setCurrencyCountersVisible](bool visible) {
    if (previous) previous(visible);
    if (UIKeys* keys = UIManager::GetModule<UIKeys>()) visible ? keys->Show() : keys->Hide();
  };
  GameplayHooks& play = GameplayHooksRef();
  play.addTemporalKey = [previous = play.addTemporalKey] {
    if (previous) previous();
    if (UIKeys* keys = UIManager::GetModule<UIKeys>()) keys->AddTemporalKey();
  };
}

void ResetKeysStatics() {}

}  // namespace rewards_internal

}  // namespace tiptoe
