// The lottery: a transparent drum of balls, one per still-locked skin of the shop's first
// category, tumbling as real bodies in a scene of its own far from the level. For a rewarded
// video one ball is drawn, the drum bursts in slow motion, the drawn ball flies to the front and
// its skin is unlocked and worn through the shop.
//
// [SECTION] Index
//   Helpers ....... real-time tweens, ads, the drum's spin and the balls' weight
//   UILottery ..... opening, transitions, the draw, the burst, closing, set-up of the balls
//   Pictures ...... the balls' faces, the drum's pieces
//   Build ......... the preview stage with the drum, the balls' template, effects, buttons
//   Install ....... the screen in every game scene, the after-level step
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/physics/physics.h"
#include "engine/random/random.h"
#include "engine/time/time.h"
#include "game/rewards/rewards_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::Color;
using engine::GameObject;
using engine::Quat;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;
using HC::Core::StageManager;
using HC::Core::TimeManager;
using HC::Core::User;

constexpr const char* kStepName = "lottery";
constexpr const char* kBurstSound = "confetti";
constexpr const char* kOpenSound = "UI_Exposed_gift_open";
constexpr float kGroupFadeIn = 0.25f;
constexpr float kForegroundDelay = 0.25f;
constexpr float kForegroundFade = 0.3f;
constexpr float kHideFade = 0.25f;
constexpr float kCloseFadeDelay = 0.25f;
constexpr float kCloseFade = 0.55f;
constexpr float kDeclineAlpha = 0.5f;
constexpr float kBurstSeconds = 2.0f;
constexpr float kWonBallDelay = 0.6f;
constexpr float kWonBallGrowSeconds = 0.5f;
constexpr float kWonBallToFront = 0.5f;

// The lottery's stage, in metres: far from the level and from every other preview stage.
const Vec3 kStagePosition{-40000.0f, 10000.0f, 0.0f};
constexpr float kDrumRadius = 1.3f;
constexpr float kWallThickness = 0.3f;
constexpr float kBallRadius = 0.2f;
constexpr int kPaddles = 4;
constexpr float kPaddleHeight = 0.26f;
constexpr float kPaddleLength = 1.1f;
constexpr float kPaddleThickness = 0.06f;
// The six first spawn offsets from the drum's centre.
constexpr float kSpawnOffset = 0.48f;
// The drawn ball grows as from 80 to 130 and comes to rest this close to the camera.
constexpr float kWonBallGrow = 130.0f / 80.0f;
const Vec3 kFrontPosition{0.0f, 0.12f, -5.0f};
// How far the other balls and the drum's pieces fly at the burst.
constexpr float kBallsFlight = 18.0f;
constexpr float kPieceFlight = 3.0f;
// A drum a few metres wide turning once a second would pin its balls to the wall: they weigh
// more than the world's gravity makes them, as they would in a drum of the size it looks.
constexpr float kExtraGravity = 40.0f;

// Skins the lottery never offers, whatever the catalogue holds.
const std::vector<std::string>& FirstBans() {
  static const std::vector<std::string> bans = {
      "Ball_0",  "Ball_1",  "Ball_2",  "Ball_3",  "Ball_4",  "Ball_6",
      "Ball_9",  "Ball_10", "Ball_11", "Ball_12", "Ball_13", "Ball_14",
      "Ball_15", "Ball_16", "Ball_17", "Ball_18", "Ball_19", "Ball_20"};
  return bans;
}

// [SECTION] Helpers
using rewards_internal::Real;

using rewards_internal::FadeGroup;
using rewards_internal::FadeGraphic;
using rewards_internal::Play;
using rewards_internal::ShowRewarded;

// Turns the drum's kinematic body about its own x axis, in the physics step.
class DrumSpin : public engine::ComponentT<DrumSpin> {
 public:
  float degreesPerSecond = UILottery::kSpinDegreesPerSecond;
  bool spinning = false;
  void FixedUpdate() override {
    engine::Rigidbody* body = spinning ? GetComponent<engine::Rigidbody>() : nullptr;
    if (!body) return;
    body->MoveRotation(body->rotation() *
                       engine::math::AngleAxis(degreesPerSecond * engine::Time::DeltaTime(),
                                               engine::math::Right()));
  }
};

// The weight of a ball while physics moves it (see kExtraGravity).
class BallWeight : public engine::ComponentT<BallWeight> {
 public:
  void FixedUpdate() override {
    engine::Rigidbody* body = GetComponent<engine::Rigidbody>();
    if (body && !body->isKinematic())
      body->AddForce(Vec3(0, -kExtraGravity, 0), engine::ForceMode::Acceleration);
  }
};

// Where the balls start: the drum's centre, then one step off it along +-x, +-y and +z, then
// further points of a lattice inside the drum, nearest first.
std::vector<Vec3> SpawnPositions(int count) {
  std::vector<Vec3> out = {Vec3(0.0f),
                           Vec3(kSpawnOffset, 0, 0),
                           Vec3(-kSpawnOffset, 0, 0),
                           Vec3(0, kSpawnOffset, 0),
                           Vec3(0, -kSpawnOffset, 0),
                           Vec3(0, 0, kSpawnOffset)};
  const float step = kSpawnOffset;
  const float room = kDrumRadius - kBallRadius * 1.6f;
  std::vector<Vec3> more;
  for (int x = -2; x <= 2; ++x)
    for (int y = -2; y <= 2; ++y)
      for (int z = -2; z <= 2; ++z) {
        const Vec3 p(static_cast<float>(x) * step, static_cast<float>(y) * step,
                     static_cast<float>(z) * step);
        if (glm::length(p) > room) continue;
        if (std::find(out.begin(), out.end(), p) != out.end()) continue;
        more.push_back(p);
      }
  std::stable_sort(more.begin(), more.end(),
                   [](const Vec3& a, const Vec3& b) { return glm::length(a) < glm::length(b); });
  out.insert(out.end(), more.begin(), more.end());
  if (static_cast<int>(out.size()) > count) out.resize(static_cast<size_t>(std::max(count, 0)));
  return out;
}

Vec3 Direction(const Vec3& from, const Vec3& to) {
  const Vec3 d = to - from;
  const float length = glm::length(d);
  return length > 1e-5f ? d / length : Vec3(0, 1, 0);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

float RandomTurn() {
  return static_cast<float>(engine::Random::Range(-720, 720));
}

// [SECTION] Pictures
// A ball's face: the skin's own glove pattern wrapped around it, or a colour of its name with a
// white band when the skin has no glove to take it from. Made once per skin for the process.
std::map<std::string, std::shared_ptr<engine::Texture2D>>& FaceCache() {
  static std::map<std::string, std::shared_ptr<engine::Texture2D>> cache;
  return cache;
}

std::shared_ptr<engine::Texture2D> BallFace(const std::string& name, const ISkin* skin) {
  auto& cache = FaceCache();
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  constexpr int kW = 64, kH = 32;
  engine::Image img(kW, kH, engine::Color32{255, 255, 255, 255});
  const GameObject* tpl = skin ? skin->GetTemplate() : nullptr;
  const WearModel* wear = tpl ? tpl->GetComponentInChildren<WearModel>(true) : nullptr;
  if (wear && wear->glove) {
    const Vec2 size(1.4f, 0.7f);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Vec2 at((static_cast<float>(x) + 0.5f) / kW * size.x,
                      (static_cast<float>(y) + 0.5f) / kH * size.y);
        Color c = wear->PatternAt(at, size, true, 0);
        c.a = 1;
        img.SetPixel(x, y, engine::Color32::From(c));
      }
  } else {
    static const Color kColours[] = {ui_internal::palette::kSky,    ui_internal::palette::kOrange,
                                     ui_internal::palette::kPurple, ui_internal::palette::kRed,
                                     ui_internal::palette::kPlay,   ui_internal::palette::kGold};
    uint32_t h = 2166136261u;
    for (char ch : name) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
    const Color base = kColours[h % std::size(kColours)];
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool band = std::abs(y - kH / 2) < 4;
        img.SetPixel(x, y, engine::Color32::From(band ? ui_internal::palette::kWhite : base));
      }
  }
  auto texture = std::make_shared<engine::Texture2D>(std::move(img));
  texture->name = "LotteryBall_" + name;
  cache[name] = texture;
  return texture;
}

std::shared_ptr<engine::Material> GlassMaterial(const std::string& name, float alpha) {
  auto glass = std::make_shared<engine::Material>(engine::ShaderType::Lit, name);
  glass->renderMode = engine::RenderMode::Transparent;
  glass->cull = engine::CullMode::Off;
  glass->SetMainColor(Color(0.78f, 0.9f, 1.0f, alpha));
  glass->SetFloat("_Smoothness", 0.95f);
  return glass;
}

// One piece of the drum's shell: the patch of the sphere between two latitudes and two
// longitudes, centred on its own middle (so its local position is where it sits).
std::shared_ptr<engine::Mesh> ShellPiece(float lat0, float lat1, float lon0, float lon1,
                                         Vec3& centre) {
  constexpr int kSteps = 4;
  auto at = [](float lat, float lon) {
    return Vec3(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon)) *
           kDrumRadius;
  };
  centre = at((lat0 + lat1) * 0.5f, (lon0 + lon1) * 0.5f);
  std::vector<Vec3> vertices, normals;
  std::vector<Vec2> uv;
  for (int i = 0; i <= kSteps; ++i)
    for (int j = 0; j <= kSteps; ++j) {
      const float lat = lat0 + (lat1 - lat0) * static_cast<float>(i) / kSteps;
      const float lon = lon0 + (lon1 - lon0) * static_cast<float>(j) / kSteps;
      const Vec3 p = at(lat, lon);
      vertices.push_back(p - centre);
      normals.push_back(glm::normalize(p));
      uv.emplace_back(static_cast<float>(j) / kSteps, static_cast<float>(i) / kSteps);
    }
  std::vector<uint32_t> triangles;
  for (int i = 0; i < kSteps; ++i)
    for (int j = 0; j < kSteps; ++j) {
      const auto a = static_cast<uint32_t>(i * (kSteps + 1) + j);
      const uint32_t b = a + 1, c = a + kSteps + 1, d = c + 1;
      triangles.insert(triangles.end(), {a, c, b, b, c, d});
    }
  auto mesh = std::make_shared<engine::Mesh>("LotteryPiece");
  mesh->SetVertices(std::move(vertices));
  mesh->SetNormals(std::move(normals));
  mesh->SetUV(std::move(uv));
  mesh->SetTriangles(std::move(triangles));
  mesh->RecalculateBounds();
  return mesh;
}

}  // namespace

// [SECTION] UILottery
void UILottery::Show() {
  RunLottery();
}

void UILottery::Hide() {
  Close();
}

void UILottery::RunLottery() {
  eu::CanvasGroup* screen = canvas.Get();
  UIShop* shop = UIManager::GetModule<UIShop>();
  if (!screen || !shop || !shop->GetRandomSlot(0)) {
    if (!screen) engine::Log("REWARDS: the lottery has no screen to show");
    if (screen) screen->gameObject().SetActive(false);
    onLotteryClose.Raise();
    return;
  }
  fade_.Kill();
  tween::Kill(screen);
  adAsked_ = drawing_ = closing_ = slowmotion_ = false;
  drawnSkin_.clear();
  rolledBall = nullptr;
  treasureBall = nullptr;
  screen->gameObject().SetActive(true);
  screen->interactable = true;
  screen->SetAlpha(0);

  // A ball for every skin still to win, up to what the drum holds.
  const std::vector<std::shared_ptr<const ISkin>> skins = shop->GetCategorySkins(0, true);
  const int count = std::clamp(static_cast<int>(skins.size()), 1, kMaxBalls);
  if (const GameObject* ball = ballTemplate.Get()) LoadBalls(count, *ball);
  FillBalls(static_cast<int>(balls.size()), skins);

  if (GameObject* intact = lotteryStatic.Get()) intact->SetActive(true);
  if (GameObject* parts = lotteryPartsGroup.Get()) parts->SetActive(false);
  if (eu::Image* cover = foreground.Get()) cover->raycastTarget = true;
  if (engine::ParticleEffect* ambient = fx.Get()) ambient->Play();
  if (engine::ParticleEffect* opening = openFx.Get()) opening->Play();

  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) {
    tween::Kill(buttons);
    buttons->gameObject().SetActive(true);
    buttons->interactable = true;
    buttons->SetAlpha(1);
  }
  if (UIPerfectButton* button = adButton.Get()) button->PlayAnimation(true);
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (eu::Text* label = noThanks.Get()) {
    tween::Kill(&label->gameObject());
    label->SetColor(Color(1, 1, 1, 0));
  }
  engine::Ref<UILottery> self(this);
  tween::DelayedCall(kDeclineDelay,
                     tween::Action(this,
                                   [self] {
                                     UILottery* l = self.Get();
                                     if (!l || l->closing_ || l->drawing_) return;
                                     if (eu::Button* decline = l->noThanksButton.Get())
                                       decline->interactable = true;
                                     if (eu::Text* label = l->noThanks.Get())
                                       FadeGraphic(*label, kDeclineAlpha, 1.0f);
                                   }),
                     true);
  FadeGroup(*screen, 1.0f, kGroupFadeIn);
  FadeLottery(true);
  Play(kOpenSound);
}

void UILottery::FadeLottery(bool show) {
  std::vector<engine::Ref<GameObject>> shown;
  for (GameObject* ball : ShownBalls()) shown.emplace_back(ball);
  eu::Image* cover = foreground.Get();
  engine::Ref<UILottery> self(this);
  if (show) {
    if (GameObject* drum = lottery.Get()) drum->SetActive(false);
    if (cover) {
      tween::Kill(&cover->gameObject());
      cover->SetColor(Color(1, 1, 1, 1));
      cover->raycastTarget = true;
    }
    for (const auto& ball : shown) ball->SetActive(false);
    tween::DelayedCall(kForegroundDelay,
                       tween::Action(this,
                                     [self, shown] {
                                       UILottery* l = self.Get();
                                       if (!l || l->closing_) return;
                                       for (const auto& ball : shown)
                                         if (GameObject* b = ball.Get()) b->SetActive(true);
                                       if (GameObject* drum = l->lottery.Get())
                                         drum->SetActive(true);
                                       if (engine::Rigidbody* body = l->sphere.Get())
                                         if (auto* spin = body->GetComponent<DrumSpin>())
                                           spin->spinning = true;
                                     }),
                       true);
    if (cover) {
      engine::Ref<eu::Image> ref(cover);
      FadeGraphic(*cover, 0.0f, kForegroundFade).SetDelay(kForegroundDelay).OnComplete([ref] {
        if (eu::Image* c = ref.Get()) c->raycastTarget = false;
      });
    }
    return;
  }
  if (!cover) {
    for (const auto& ball : shown) ball->SetActive(false);
    if (GameObject* drum = lottery.Get()) drum->SetActive(false);
    return;
  }
  tween::Kill(&cover->gameObject());
  cover->raycastTarget = true;
  FadeGraphic(*cover, 1.0f, kHideFade).OnComplete([self, shown] {
    for (const auto& ball : shown)
      if (GameObject* b = ball.Get()) b->SetActive(false);
    if (UILottery* l = self.Get())
      if (GameObject* drum = l->lottery.Get()) drum->SetActive(false);
  });
}

void UILottery::WatchAD() {
  if (adAsked_ || drawing_ || closing_ || !isShown()) return;
  adAsked_ = true;
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = false;
  if (UIPerfectButton* button = adButton.Get()) button->StopAnimation(true);
  engine::Ref<UILottery> self(this);
  ShowRewarded(kPlacement, [self](bool success) {
    if (UILottery* l = self.Get()) l->GiveBall(success);
  });
}

void UILottery::GiveBall(bool success) {
  adAsked_ = false;
  if (drawing_ || closing_) return;
  if (!success) {
    // Nothing is paid; the offer stands again (and the decline, once its time has come).
    engine::Log("REWARDS: the lottery's video was not completed; nothing drawn");
    if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = true;
    if (UIPerfectButton* button = adButton.Get()) button->PlayAnimation(true);
    return;
  }
  const std::vector<GameObject*> shown = ShownBalls();
  if (shown.empty()) {
    engine::Log("REWARDS: the lottery has no ball to draw");
    Close();
    return;
  }
  drawing_ = true;
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->gameObject().SetActive(false);
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  GameObject* drawn =
      shown[static_cast<size_t>(engine::Random::Range(0, static_cast<int>(shown.size())))];
  rolledBall = drawn->GetComponent<engine::Rigidbody>();
  drawnSkin_ = drawn->name();
  for (size_t i = 0; i < lotteryParts.size(); ++i) {
    GameObject* piece = lotteryParts[i].Get();
    if (!piece) continue;
    tween::Kill(&piece->transform());
    if (i < partsPositions.size()) piece->transform().SetLocalPosition(partsPositions[i]);
    if (i < partsRotations.size()) piece->transform().SetLocalEulerAngles(partsRotations[i]);
  }
  if (GameObject* graphic = lotteryGraphic.Get())
    Real(tween::ShakePosition(graphic->transform(), kShakeSeconds, 0.1f, 20, 90.0f, true));
  engine::Ref<UILottery> self(this);
  tween::DelayedCall(kShakeSeconds,
                     tween::Action(this,
                                   [self] {
                                     if (UILottery* l = self.Get()) l->GetTreasure();
                                   }),
                     true);
}

void UILottery::GetTreasure() {
  if (closing_ || !drawing_ || treasureBall) return;
  engine::Rigidbody* won = rolledBall.Get();
  treasureBall = won;
  rolledBall = nullptr;
  const Vec3 centre =
      lotteryPartsGroup ? lotteryPartsGroup->transform().localPosition() : Vec3(0.0f);
  for (GameObject* ball : ShownBalls()) {
    auto* body = ball->GetComponent<engine::Rigidbody>();
    if (body) body->SetKinematic(true);
    if (body == won) continue;
    Transform& t = ball->transform();
    const Vec3 d = Direction(centre, t.localPosition());
    tween::LocalMove(t, d * kBallsFlight, kBurstSeconds).SetRelative().SetEase(tween::Ease::InSine);
    const float r = RandomTurn();
    tween::RotateBy(t, Vec3(r), kBurstSeconds);
  }
  if (won) {
    Transform& t = won->transform();
    tween::Scale(t, t.localScale() * kWonBallGrow, kWonBallGrowSeconds)
        .SetDelay(kWonBallDelay)
        .SetEase(tween::Ease::OutBack, 4.0f);
    tween::RotateBy(t, Vec3(0, 0, 90), 1.0f)
        .SetEase(tween::Ease::Linear)
        .SetLoops(-1, tween::LoopType::Incremental);
    Real(tween::LocalMove(t, kFrontPosition, kWonBallToFront));
  }
  if (GameObject* intact = lotteryStatic.Get()) intact->SetActive(false);
  if (GameObject* parts = lotteryPartsGroup.Get()) {
    parts->SetActive(true);
    for (const engine::Ref<GameObject>& ref : lotteryParts) {
      GameObject* piece = ref.Get();
      if (!piece) continue;
      Transform& t = piece->transform();
      const Vec3 d = Direction(Vec3(0.0f), t.localPosition());
      const Vec3 by(std::clamp(d.x, -0.2f, 0.2f) * kPieceFlight, d.y * kPieceFlight,
                    d.z * kPieceFlight);
      tween::LocalMove(t, by, kBurstSeconds).SetRelative().SetEase(tween::Ease::InSine);
      tween::RotateBy(t, Vec3(RandomTurn()), kBurstSeconds).SetEase(tween::Ease::InSine);
    }
  }
  slowmotion_ = true;
  TimeManager::PlaySlowmotion(kSlowmotionScale, kSlowmotionSeconds, SlowmotionCurve);
  if (engine::ParticleEffect* boom = boomFX.Get()) boom->Play();
  Play(kBurstSound);
  PlayHaptic(HapticPulse::Light);
  if (UIShop* shop = UIManager::GetModule<UIShop>()) {
    shop->BuyInstant(drawnSkin_, true, kUnlockType);
  } else {
    engine::Log("REWARDS: the lottery has no shop to unlock \"" + drawnSkin_ + "\" in");
  }
  engine::Ref<UILottery> self(this);
  tween::DelayedCall(kCloseAfterBurst,
                     tween::Action(this,
                                   [self] {
                                     if (UILottery* l = self.Get()) l->Close();
                                   }),
                     true);
}

void UILottery::Close() {
  eu::CanvasGroup* screen = canvas.Get();
  if (closing_ || !screen || !screen->gameObject().activeSelf()) return;
  closing_ = true;
  // A slow motion of this opening that is still running ends here: the next screen and the
  // next level run at the normal time scale and physics step.
  if (slowmotion_ && TimeManager::SlowmotionTween) TimeManager::SetTimescale(1.0f);
  onLotteryClose.Raise();
  FadeLottery(false);
  if (eu::CanvasGroup* buttons = buttonCanvas.Get()) buttons->interactable = false;
  if (eu::Button* decline = noThanksButton.Get()) decline->interactable = false;
  if (engine::ParticleEffect* ambient = fx.Get()) ambient->Stop(true, true);
  engine::Ref<UILottery> self(this);
  FadeGroup(*screen, 0.0f, kCloseFade).SetDelay(kCloseFadeDelay).OnComplete([self] {
    UILottery* l = self.Get();
    if (!l) return;
    if (eu::CanvasGroup* g = l->canvas.Get()) g->gameObject().SetActive(false);
    if (engine::Rigidbody* body = l->sphere.Get()) {
      if (auto* spin = body->GetComponent<DrumSpin>()) spin->spinning = false;
      tween::Kill(&body->transform());
    }
    for (const engine::Ref<GameObject>& ball : l->balls)
      if (GameObject* b = ball.Get()) tween::Kill(&b->transform());
    for (const engine::Ref<GameObject>& piece : l->lotteryParts)
      if (GameObject* p = piece.Get()) tween::Kill(&p->transform());
    if (UIPerfectButton* button = l->adButton.Get()) button->StopAnimation(true);
  });
}

bool UILottery::Back() {
  if (!isShown()) return false;
  if (eu::Button* decline = noThanksButton.Get(); decline && decline->IsInteractable())
    decline->Press();
  return true;
}

std::vector<GameObject*> UILottery::ShownBalls() const {
  std::vector<GameObject*> out;
  for (const engine::Ref<GameObject>& ref : balls)
    if (GameObject* ball = ref.Get(); ball && ball->activeSelf()) out.push_back(ball);
  return out;
}

void UILottery::LoadBalls(int count, const GameObject& refTemplate) {
  GameObject* parent = lottery.Get();
  if (!parent) return;
  count = std::min(count, kMaxBalls);
  spawnPositions = SpawnPositions(kMaxBalls);
  if (partsPositions.size() != lotteryParts.size()) {
    partsPositions.clear();
    partsRotations.clear();
    for (const engine::Ref<GameObject>& ref : lotteryParts) {
      const GameObject* piece = ref.Get();
      partsPositions.push_back(piece ? piece->transform().localPosition() : Vec3(0.0f));
      partsRotations.push_back(piece ? piece->transform().localEulerAngles() : Vec3(0.0f));
    }
  }
  while (static_cast<int>(balls.size()) < count) {
    GameObject* ball = engine::Instantiate(refTemplate, &parent->transform());
    if (!ball) return;
    ball->SetActive(false);
    const size_t i = balls.size();
    ball->transform().SetLocalPosition(spawnPositions[i]);
    ball->transform().SetLocalScale(Vec3(kBallRadius * 2.0f));
    shop_internal::SetLayerRecursively(*ball, engine::Layers::kUI);
    auto& body = ball->AddComponent<engine::Rigidbody>();
    body.SetMass(engine::Random::Range(0.3f, 1.0f));
    body.SetContinuousCollision(true);
    body.SetAngularDrag(0.2f);
    auto& collider = ball->AddComponent<engine::SphereCollider>();
    collider.SetRadius(0.5f);
    collider.SetFriction(0.25f);
    collider.SetBounciness(0.35f);
    ball->AddComponent<BallWeight>();
    balls.emplace_back(ball);
  }
}

void UILottery::FillBalls(int count, const std::vector<std::shared_ptr<const ISkin>>& skins) {
  for (const engine::Ref<GameObject>& ref : balls)
    if (GameObject* ball = ref.Get()) {
      tween::Kill(&ball->transform());
      ball->SetActive(true);
    }
  std::vector<std::string> bans = FirstBans();
  const UIShop* shop = UIManager::GetModule<UIShop>();
  int i = 0;
  for (; i < count && i < static_cast<int>(balls.size()); ++i) {
    const UIShopSlot* slot = shop ? shop->GetRandomSlot(0, &bans) : nullptr;
    if (!slot || !slot->item) break;
    const std::string& name = slot->item->name;
    bans.push_back(name);
    GameObject* ball = balls[static_cast<size_t>(i)].Get();
    if (!ball) continue;
    Transform& t = ball->transform();
    t.SetLocalPosition(i < static_cast<int>(spawnPositions.size())
                           ? spawnPositions[static_cast<size_t>(i)]
                           : Vec3(0.0f));
    t.SetLocalRotation(engine::math::Identity());
    t.SetLocalScale(Vec3(kBallRadius * 2.0f));
    if (auto* body = ball->GetComponent<engine::Rigidbody>()) {
      body->SetKinematic(false);
      body->SetVelocity(Vec3(0.0f));
      body->SetAngularVelocity(Vec3(0.0f));
    }
    const ISkin* skin = nullptr;
    for (const auto& s : skins)
      if (s && SameName(s->GetName(), name)) skin = s.get();
    if (auto* look = ball->GetComponent<engine::MeshRenderer>())
      look->material().SetTexture("_MainTex", BallFace(name, skin));
    ball->SetName(name);
  }
  for (; i < static_cast<int>(balls.size()); ++i)
    if (GameObject* ball = balls[static_cast<size_t>(i)].Get()) ball->SetActive(false);
  if (engine::Rigidbody* body = sphere.Get())
    body->transform().SetLocalRotation(engine::math::Identity());
}

}  // namespace tiptoe

namespace tiptoe::rewards_internal {

namespace {

namespace eu = engine::ui;
using namespace ui_internal;  // NOLINT: the builders read best unqualified
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;
using HC::Core::StageManager;
using HC::Core::User;

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);

// [SECTION] Build
// A particle effect of the lottery's stage with its own soft spot.
engine::ParticleEffect& Effect(const std::string& name, Transform* parent, const Color& color,
                               bool realTime) {
  GameObject& go = GameObject::Create(name, parent);
  auto& fx = go.AddComponent<engine::ParticleEffect>();
  fx.playOnAwake = false;
  fx.useUnscaledTime = realTime;
  fx.rateOverTime = 0;
  fx.startSpeed = Vec2(0.0f);
  fx.SetStartColor(color);
  auto& look = go.AddComponent<engine::ParticleRenderer>();
  look.castShadows = false;
  return fx;
}

GameObject& MeshObject(const std::string& name, Transform* parent,
                       std::shared_ptr<engine::Mesh> mesh,
                       std::shared_ptr<engine::Material> material) {
  GameObject& go = GameObject::Create(name, parent);
  go.AddComponent<engine::MeshFilter>().sharedMesh = std::move(mesh);
  auto& look = go.AddComponent<engine::MeshRenderer>();
  look.castShadows = false;
  look.SetSharedMaterial(std::move(material));
  return go;
}

// The drum's walls: bands of boxes around its x axis (it turns about x) and a lid at each end,
// just outside the glass, on child objects of its kinematic body.
void DrumWalls(Transform* body) {
  constexpr int kSegments = 14;
  constexpr float kBands[] = {-0.7f, 0.0f, 0.7f};
  constexpr float kBandHalfWidth = 0.36f;
  const float wall = kWallThickness;
  for (float xc : kBands) {
    const float r = std::sqrt(kDrumRadius * kDrumRadius - xc * xc) + wall * 0.5f;
    const float length = 2.0f * engine::kPi * r / kSegments * 1.15f;
    for (int i = 0; i < kSegments; ++i) {
      const float angle = 360.0f * static_cast<float>(i) / kSegments;
      GameObject& piece = GameObject::Create("Wall", body);
      const Quat turn = engine::math::AngleAxis(angle, engine::math::Right());
      piece.transform().SetLocalPosition(Vec3(xc, 0, 0) + turn * Vec3(0, r, 0));
      piece.transform().SetLocalRotation(turn);
      auto& box = piece.AddComponent<engine::BoxCollider>();
      box.SetSize(Vec3(kBandHalfWidth * 2.0f + 0.02f, wall, length));
      box.SetFriction(0.3f);
    }
  }
  // Paddles along the axis lift the balls as the drum turns and let them fall near the top.
  for (int i = 0; i < kPaddles; ++i) {
    GameObject& paddle = GameObject::Create("Paddle", body);
    const Quat turn =
        engine::math::AngleAxis(360.0f * static_cast<float>(i) / kPaddles, engine::math::Right());
    paddle.transform().SetLocalPosition(turn * Vec3(0, kDrumRadius - kPaddleHeight * 0.5f, 0));
    paddle.transform().SetLocalRotation(turn);
    paddle.AddComponent<engine::BoxCollider>().SetSize(
        Vec3(kPaddleLength, kPaddleHeight, kPaddleThickness));
  }
  const float lidAt = kBands[2] + kBandHalfWidth + wall * 0.5f;
  for (float side : {-1.0f, 1.0f}) {
    GameObject& lid = GameObject::Create("Lid", body);
    lid.transform().SetLocalPosition(Vec3(side * lidAt, 0, 0));
    lid.AddComponent<engine::BoxCollider>().SetSize(
        Vec3(wall, kDrumRadius * 2.2f, kDrumRadius * 2.2f));
  }
}

// The drum's glass in pieces (hidden until the burst): 4 rows of 6 patches of the sphere.
void DrumPieces(UILottery& l, Transform* parent) {
  GameObject& group = GameObject::Create("LotteryParts", parent);
  l.lotteryPartsGroup = &group;
  auto glass = GlassMaterial("LotteryPiece", 0.32f);
  constexpr int kRows = 4, kColumns = 6;
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kColumns; ++j) {
      const float lat0 = -engine::kPi / 2 + engine::kPi * static_cast<float>(i) / kRows;
      const float lat1 = -engine::kPi / 2 + engine::kPi * static_cast<float>(i + 1) / kRows;
      const float lon0 = 2 * engine::kPi * static_cast<float>(j) / kColumns;
      const float lon1 = 2 * engine::kPi * static_cast<float>(j + 1) / kColumns;
      Vec3 centre;
      std::shared_ptr<engine::Mesh> mesh = ShellPiece(lat0, lat1, lon0, lon1, centre);
      GameObject& piece = MeshObject("Piece", &group.transform(), mesh, glass);
      piece.transform().SetLocalPosition(centre);
      l.lotteryParts.emplace_back(&piece);
    }
  group.SetActive(false);
}

// The intact drum: the glass, two rings that show it turning, a glint.
void DrumLook(UILottery& l, Transform* body) {
  GameObject& graphic = GameObject::Create("LotteryGraphic", body);
  l.lotteryGraphic = &graphic;
  GameObject& intact = GameObject::Create("LotteryStatic", &graphic.transform());
  l.lotteryStatic = &intact;
  MeshObject("Glass", &intact.transform(), engine::primitives::Sphere(kDrumRadius, 32, 20),
             GlassMaterial("LotteryGlass", 0.22f));
  auto rim = std::make_shared<engine::Material>(engine::ShaderType::Lit, "LotteryRim");
  rim->SetMainColor(palette::kGold);
  rim->SetFloat("_Smoothness", 0.8f);
  // A ring about z lies in the xy plane and one about y in xz: both tumble as the drum turns.
  GameObject& ringA = MeshObject("RingA", &intact.transform(),
                                 engine::primitives::Torus(kDrumRadius + 0.02f, 0.05f, 40, 8), rim);
  ringA.transform().SetLocalEulerAngles(Vec3(90, 0, 0));
  MeshObject("RingB", &intact.transform(),
             engine::primitives::Torus(kDrumRadius + 0.02f, 0.05f, 40, 8), rim);
  auto paddleLook = GlassMaterial("LotteryPaddle", 0.5f);
  paddleLook->SetMainColor(Hex(0xFFE07A, 0.55f));
  for (int i = 0; i < kPaddles; ++i) {
    const Quat turn =
        engine::math::AngleAxis(360.0f * static_cast<float>(i) / kPaddles, engine::math::Right());
    GameObject& paddle = MeshObject(
        "Paddle", &intact.transform(),
        engine::primitives::Box(Vec3(kPaddleLength, kPaddleHeight, kPaddleThickness)), paddleLook);
    paddle.transform().SetLocalPosition(turn * Vec3(0, kDrumRadius - kPaddleHeight * 0.5f, 0));
    paddle.transform().SetLocalRotation(turn);
  }
}

void Effects(UILottery& l, Transform* parent) {
  engine::ParticleEffect& ambient = Effect("LotteryFX", parent, Hex(0xFFF2B8, 0.8f), true);
  ambient.shape = engine::EmitShape::Sphere;
  ambient.shapeRadius = kDrumRadius * 1.3f;
  ambient.rateOverTime = 12;
  ambient.startLifetime = Vec2(1.0f, 2.0f);
  ambient.startSpeed = Vec2(0.05f, 0.25f);
  ambient.startSize = Vec2(0.05f, 0.14f);
  ambient.colorOverLifetime = true;
  ambient.endColor = Color(1, 1, 1, 0);
  ambient.maxParticles = 40;
  l.fx = &ambient;

  engine::ParticleEffect& opening = Effect("OpenFX", parent, palette::kWhite, true);
  opening.SetStartColorRange(palette::kSky, palette::kWhite);
  opening.looping = false;
  opening.duration = 0.8f;
  opening.shape = engine::EmitShape::Sphere;
  opening.shapeRadius = kDrumRadius;
  opening.startSpeed = Vec2(0.3f, 1.0f);
  opening.startLifetime = Vec2(0.5f, 0.9f);
  opening.startSize = Vec2(0.1f, 0.25f);
  opening.colorOverLifetime = true;
  opening.endColor = Color(1, 1, 1, 0);
  opening.maxParticles = 40;
  opening.AddBurst({.time = 0, .count = 36});
  l.openFx = &opening;

  // On the game's time: the slow motion slows the burst down too.
  engine::ParticleEffect& boom = Effect("BoomFX", parent, palette::kGold, false);
  boom.transform().SetLocalPosition(Vec3(0, 0, -0.3f));
  boom.SetStartColorRange(palette::kGold, palette::kSky);
  boom.looping = false;
  boom.duration = 1.0f;
  boom.shape = engine::EmitShape::Sphere;
  boom.shapeRadius = 0.4f;
  boom.startSpeed = Vec2(4.0f, 9.0f);
  boom.startLifetime = Vec2(0.8f, 1.4f);
  boom.startSize = Vec2(0.12f, 0.35f);
  boom.colorOverLifetime = true;
  boom.endColor = Color(1, 1, 1, 0);
  boom.maxParticles = 120;
  boom.AddBurst({.time = 0, .count = 110});
  l.boomFX = &boom;
}

// A ribbon with the title on its face.
void Header(Transform* parent, const std::string& text) {
  const Vec2 size(640, 150);
  GameObject& root = Element("Header", parent, kTop, Vec2(0, -250), size);
  AddImage(Stretched("Shadow", &root.transform(), engine::Vec4(0, -12, 0, 0)), Pill(),
           Darker(palette::kPurple, 0.62f))
      .raycastTarget = false;
  AddImage(Stretched("Face", &root.transform()), Pill(), palette::kPurple).raycastTarget = false;
  eu::Text& title = Label("Title", &root.transform(), text, kCenter, Vec2(0, 4), size - Vec2(40, 0),
                          size.y * 0.5f, palette::kWhite);
  SetRibbonTitle(title, text);
}

UILottery& BuildLottery(Transform* canvas) {
  auto& l = MakeScreen<UILottery>("UILottery", canvas);
  l.group = l.canvas;
  // Down to nothing and back: the time scale dips to the slow motion and is 1 again at the end.
  l.SlowmotionCurve = tween::Curve({{0.0f, 0.0f, 0.0f, 8.0f},
                                    {0.18f, 1.0f, 0.0f, 0.0f},
                                    {0.7f, 1.0f, 0.0f, 0.0f},
                                    {1.0f, 0.0f, 0.0f, 0.0f}});
  Transform* c = ContentOf(l);
  engine::Ref<UILottery> self(&l);
  // Opaque enough that the finish screen under it does not show through the glass.
  AddImage(Stretched("Shade", c), Gradient(Hex(0x3A2A7E), Hex(0x120C26)), Hex(0xFFFFFF, 0.97f));
  Header(c, "LOTTERY");
  Label("Caption", c, "ONE BALL, ONE SKIN", kTop, Vec2(0, -385), Vec2(900, 80), 46,
        Hex(0xFFFFFF, 0.85f));

  shop_internal::PreviewStageDef def;
  def.name = "LotteryStage";
  def.position = kStagePosition;
  def.textureSize = 768;
  def.cameraDistance = 7.5f;
  def.cameraHeight = 0.9f;
  def.owner = &l.gameObject();
  shop_internal::PreviewStage stage =
      shop_internal::BuildPreviewStage(def, c, kCenter, Vec2(0, 60), Vec2(1000));
  l.previewCamera = stage.camera;
  l.previewImage = stage.image;

  GameObject& drum = GameObject::Create("Lottery", stage.holder);
  l.lottery = &drum;
  GameObject& sphere = GameObject::Create("Sphere", &drum.transform());
  auto& body = sphere.AddComponent<engine::Rigidbody>();
  body.SetKinematic(true);
  body.SetUseGravity(false);
  sphere.AddComponent<DrumSpin>();
  l.sphere = &body;
  DrumWalls(&sphere.transform());
  DrumLook(l, &sphere.transform());
  DrumPieces(l, &drum.transform());

  engine::GameObjectDef ballDef;
  ballDef.name = "BallTemplate";
  ballDef.parent = stage.holder;
  ballDef.active = false;
  GameObject& ball = GameObject::Create(ballDef);
  ball.AddComponent<engine::MeshFilter>().sharedMesh = engine::primitives::Sphere(0.5f, 20, 14);
  auto& look = ball.AddComponent<engine::MeshRenderer>();
  look.castShadows = false;
  auto face = std::make_shared<engine::Material>(engine::ShaderType::Lit, "LotteryBall");
  face->SetFloat("_Smoothness", 0.7f);
  look.SetSharedMaterial(face);
  l.ballTemplate = &ball;

  Effects(l, stage.holder);
  shop_internal::SetLayerRecursively(*stage.root, engine::Layers::kUI);

  // The video offer and, a little later, the decline.
  GameObject& buttons = Element("Buttons", c, kBottom, Vec2(0, 420), Vec2(640, 180));
  l.buttonCanvas = &buttons.AddComponent<eu::CanvasGroup>();
  ButtonParts draw = MakeButton("Draw", &buttons.transform(), "DRAW", kCenter, Vec2(0),
                                Vec2(600, 170), palette::kOrange, 72);
  ImageAt("Video", &draw.face->transform(), Vec2(0, 0.5f), Vec2(95, 2), Vec2(96), VideoIcon(),
          palette::kWhite)
      .raycastTarget = false;
  draw.label->rectTransform()->SetAnchoredPosition(Vec2(45, 2));
  draw.button->onClick.Add(engine::Callback<>(&l, [self] {
    if (UILottery* lottery = self.Get()) lottery->WatchAD();
  }));
  l.adButton = &AddPerfectButton(draw);
  l.adButton->playOnAwake = false;
  eu::Text& decline = Label("NoThanks", c, "NO THANKS", kBottom, Vec2(0, 240), Vec2(480, 100), 50,
                            Color(1, 1, 1, 0));
  decline.raycastTarget = true;
  auto& declineButton = decline.gameObject().AddComponent<eu::Button>();
  declineButton.transition = eu::Transition::None;
  declineButton.interactable = false;
  declineButton.onClick.Add(engine::Callback<>(&l, [self] {
    if (UILottery* lottery = self.Get()) lottery->Close();
  }));
  l.noThanks = &decline;
  l.noThanksButton = &declineButton;

  // Over everything of the screen: white while the drum comes and goes, blocking touches.
  eu::Image& cover = AddImage(Stretched("Foreground", c), nullptr, Color(1, 1, 1, 1));
  l.foreground = &cover;
  return l;
}

// [SECTION] Install
// The lottery's bodies are on the "UI" layer, which meets nothing of the level.
void KeepApartFromTheLevel() {
  for (int layer = 0; layer < engine::Layers::kCount; ++layer)
    if (layer != engine::Layers::kUI)
      engine::Physics::IgnoreLayerCollision(engine::Layers::kUI, layer, true);
}

void AddLottery(engine::Scene& scene) {
  if (scene.Find("UILottery")) return;  // installed twice
  engine::GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("REWARDS: the game scene has no screens; it has no lottery");
    return;
  }
  KeepApartFromTheLevel();
  UILottery& lottery = BuildLottery(&canvas->transform());
  manager->AddModule(lottery);
}

// A won race (not the bot's) of a stage whose id is a multiple of 8, while a skin is left.
bool LotteryDue() {
  const User* user = User::instance.Get();
  if (!user || !user->gameWinned()) return false;
  if (const GameManager* game = GameManager::instance.Get(); game && game->botWinned) return false;
  const StageManager* stages = StageManager::instance.Get();
  const int id = stages ? stages->currentStageID() : 0;
  if (id <= 0 || id % UILottery::kStageEvery != 0) return false;
  const UIShop* shop = UIManager::GetModule<UIShop>();
  return shop && shop->GetRandomSlot(0);
}

void OpenLottery(std::function<void()> onClosed) {
  UILottery* lottery = UIManager::GetModule<UILottery>();
  if (!lottery) {
    engine::Log("REWARDS: no lottery in this scene");
    if (onClosed) onClosed();
    return;
  }
  if (onClosed) {
    auto pending = std::make_shared<std::function<void()>>(std::move(onClosed));
    lottery->onLotteryClose.Add(engine::Callback<>(lottery, [pending] {
      if (!*pending) return;
      std::function<void()> close = std::move(*pending);
      *pending = nullptr;
      close();
    }));
  }
  lottery->Show();
}

}  // namespace

void InstallLottery() {
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddLottery(scene);
  };
  std::vector<AfterLevelStep>& steps = AfterLevelSteps();
  std::erase_if(steps, [](const AfterLevelStep& s) { return s.name == kStepName; });
  steps.push_back({kStepName, LotteryDue, OpenLottery});
}

void ResetLotteryStatics() {
  FaceCache().clear();
}

}  // namespace tiptoe::rewards_internal
