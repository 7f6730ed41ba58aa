// The autopilot: what it looks at, what it presses, and how the perfect policy sees traps.
//
// [SECTION] Index
//   Policies ...... names, the trap probe, the reach
//   Summaries ..... result names and the summary line
//   Autopilot ..... following a level, choosing a control, holding and lifting, the pointer
#include "app/autoplay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/base/base.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/prefs/prefs.h"
#include "engine/runtime/runtime.h"
#include "engine/scene/scene.h"
#include "engine/time/time.h"
#include "engine/ui/ui.h"
#include "game/consent/consent.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/rewards/rewards.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "sdk/ads/ads.h"

namespace app {

namespace {

using engine::Vec2;
using engine::Vec3;
using HC::Core::User;

// Two spheres, one low and one high, together cover the hand from the floor to the palm and
// across its outer fingers; a single sphere would pass over a low blade beside the hand.
struct Probe {
  float height;
  float radius;
};
constexpr std::array<Probe, 2> kProbes{{{0.3f, 0.95f}, {1.4f, 0.95f}}};

// The fingertips reach this far past the hand's origin, plus the width of a trap's trigger edge.
constexpr float kFingersAhead = 0.6f;
// The raise of the hand, and the frames a pointer event takes to reach it.
constexpr float kLeadSeconds = tiptoe::PlayerHand::kRaiseSeconds + 4.0f / 60.0f;

bool IsTrap(engine::Collider& collider, const tiptoe::Stage* stage) {
  const tiptoe::IBotPerceivable* seen = tiptoe::AI::PerceivableOf(collider, nullptr);
  if (!seen || !(seen->isCutTrap() || seen->isFireTrap())) return false;
  // The bot's stage is a copy nested under the player's: only the nearest stage counts.
  return !stage || collider.GetComponentInParent<tiptoe::Stage>(true) == stage;
}

uint64_t KeyOf(engine::ObjectId id) {
  return (static_cast<uint64_t>(id.index) << 32) | id.generation;
}
constexpr uint64_t kAdCloseKey = ~uint64_t{0};

// A selectable a tap at its centre would reach now, or nullptr.
engine::ui::Selectable* Pressable(engine::ui::Selectable* control) {
  if (!control || !control->isActiveAndEnabled() || !control->IsInteractable()) return nullptr;
  const auto* rect = control->GetComponent<engine::ui::RectTransform>();
  if (!rect) return nullptr;
  const engine::Rect r = rect->ScreenRect();
  if (r.width < 1 || r.height < 1) return nullptr;
  const std::optional<engine::ui::RaycastResult> hit = engine::ui::EventSystem::Raycast(r.center());
  const engine::GameObject* top = hit ? hit->gameObject.Get() : nullptr;
  if (!top || !top->transform().IsChildOf(&control->transform())) return nullptr;
  return control;
}

engine::ui::Button* ButtonNamed(const engine::Component& screen, std::string_view name) {
  for (engine::ui::Button* b :
       screen.gameObject().GetComponentsInChildren<engine::ui::Button>(true))
    if (b->gameObject().name() == name) return b;
  return nullptr;
}

void Script(int64_t frame, engine::ScriptedInputEvent::Kind kind, Vec2 at) {
  engine::ScriptedInputEvent e;
  e.kind = kind;
  e.position = at;
  engine::Input::ScriptAtFrame(frame, e);
}

}  // namespace

// [SECTION] Policies
std::optional<Policy> ParsePolicy(std::string_view name) {
  if (name == "perfect") return Policy::Perfect;
  if (name == "run") return Policy::Run;
  if (name == "idle") return Policy::Idle;
  return std::nullopt;
}

std::string_view PolicyName(Policy policy) {
  switch (policy) {
    case Policy::Perfect:
      return "perfect";
    case Policy::Run:
      return "run";
    case Policy::Idle:
      return "idle";
  }
  return "perfect";
}

bool TrapWithinReach(const tiptoe::PlayerHand& hand, float reach) {
  static const uint32_t mask = engine::Layers::GetMask({"Interactables"});
  const engine::Transform& t = hand.transform();
  Vec3 forward = t.forward();
  forward.y = 0;
  if (glm::dot(forward, forward) < 1e-6f) forward = engine::math::Forward();
  forward = glm::normalize(forward);
  const tiptoe::Stage* stage = hand.currentStage.Get();
  // Most frames there is no trap anywhere near: the broad phase alone says so, far cheaper than
  // the exact sweeps, and whatever they could report lies inside this box.
  engine::WorldBounds around{Vec3(std::numeric_limits<float>::max()),
                             Vec3(std::numeric_limits<float>::lowest())};
  for (const Probe& probe : kProbes) {
    const Vec3 origin = t.position() + engine::math::Up() * probe.height;
    const Vec3 end = origin + forward * std::max(reach, 0.0f);
    around.min = glm::min(around.min, glm::min(origin, end) - Vec3(probe.radius));
    around.max = glm::max(around.max, glm::max(origin, end) + Vec3(probe.radius));
  }
  // The exact queries below only report what the broad phase found here.
  std::vector<const engine::Collider*> traps;
  for (const engine::Ref<engine::Collider>& c :
       engine::Physics::OverlapBounds(around, mask, engine::QueryTriggers::Collide))
    if (engine::Collider* collider = c.Get(); collider && IsTrap(*collider, stage))
      traps.push_back(collider);
  if (traps.empty()) return false;
  auto isTrap = [&traps](const engine::Collider* c) {
    return c && std::find(traps.begin(), traps.end(), c) != traps.end();
  };
  for (const Probe& probe : kProbes) {
    const Vec3 origin = t.position() + engine::math::Up() * probe.height;
    // A sweep misses what it starts inside: a trap already under the hand.
    for (const engine::Ref<engine::Collider>& c :
         engine::Physics::OverlapSphere(origin, probe.radius, mask, engine::QueryTriggers::Collide))
      if (isTrap(c.Get())) return true;
    if (reach <= 0) continue;
    for (const engine::RaycastHit& hit : engine::Physics::SphereCastAll(
             origin, probe.radius, forward, reach, mask, engine::QueryTriggers::Collide))
      if (isTrap(hit.collider.Get())) return true;
  }
  return false;
}

float ReachAt(float unitsPerSecond) {
  return kFingersAhead + std::max(unitsPerSecond, 0.0f) * kLeadSeconds;
}

std::optional<Offers> ParseOffers(std::string_view name) {
  if (name == "decline") return Offers::Decline;
  if (name == "accept") return Offers::Accept;
  return std::nullopt;
}

std::string_view OffersName(Offers offers) {
  return offers == Offers::Accept ? "accept" : "decline";
}

// [SECTION] Summaries
std::string_view LevelResultName(LevelResult result) {
  switch (result) {
    case LevelResult::Win:
      return "win";
    case LevelResult::BotWin:
      return "bot-win";
    case LevelResult::Fail:
      return "fail";
    case LevelResult::Leave:
      return "leave";
  }
  return "leave";
}

std::string FormatSummary(const LevelSummary& s) {
  std::string line = "level stage=" + std::to_string(s.stageId);
  line += " result=";
  line += LevelResultName(s.result);
  line += " coins=" + std::to_string(s.coins) + " gems=" + std::to_string(s.gems) +
          " keys=" + std::to_string(s.keys) + " frames=" + std::to_string(s.frames);
  return line;
}

// [SECTION] Autopilot
Autopilot::Autopilot(engine::Runtime& runtime, AutopilotDef def, Reporter report)
    : runtime_(runtime), def_(def), report_(std::move(report)) {
  system_ = runtime_.AddSystem(engine::SystemPhase::EndOfFrame, 0, [this] { Tick(); }).id;
}

Autopilot::~Autopilot() {
  runtime_.RemoveSystem({system_});
}

void Autopilot::Tick() {
  if (finished() || !failure_.empty()) return;
  FollowLevel();
  if (finished() || !failure_.empty()) return;
  Act();
}

void Autopilot::FollowLevel() {
  User* user = User::instance.Get();
  const engine::ObjectId id = user ? user->Id() : engine::ObjectId{};
  const int64_t frame = engine::Input::FrameIndex();
  if (id != session_) {
    // The level's scene went away (the restart after continue): it is over.
    if (!session_.IsNull() && seen_.started) {
      LevelSummary summary;
      summary.stageId = seen_.stageId;
      summary.result = seen_.won      ? (seen_.botWon ? LevelResult::BotWin : LevelResult::Win)
                       : seen_.failed ? LevelResult::Fail
                                      : LevelResult::Leave;
      summary.coins = seen_.coins;
      summary.gems = seen_.gems;
      // The bar's count as saved when the level's scene went: what the next level starts with.
      summary.keys = std::clamp(engine::Prefs::GetInt(tiptoe::UIKeys::kSaveKey, 0), 0,
                                tiptoe::UIKeys::kMaxKeys);
      if (summary.result == LevelResult::Win) shopDue_ = upgradesDue_ = true;
      summary.frames = runFrame_ >= 0 && endFrame_ >= runFrame_ ? endFrame_ - runFrame_ : 0;
      ++levelsDone_;
      if (report_) report_(summary);
    }
    session_ = id;
    seen_ = {};
    levelFrames_ = 0;
    runFrame_ = endFrame_ = -1;
    lastHandPosition_.reset();
    handSpeed_ = walked_ = walkTime_ = 0;
    tapped_.clear();
    upgradeBought_ = false;
    if (finished()) return;
  }
  if (++levelFrames_ > def_.levelFrameLimit) {
    failure_ = "autoplay: level " + std::to_string(levelsDone_ + 1) + " (stage " +
               std::to_string(seen_.stageId) + ") did not end within " +
               std::to_string(def_.levelFrameLimit) + " frames";
    return;
  }
  if (!user) return;
  Observation now;
  const HC::Core::StageManager* stages = HC::Core::StageManager::instance.Get();
  now.stageId = stages ? stages->currentStageID() : seen_.stageId;
  now.started = user->gameStarted();
  now.won = user->gameWinned();
  now.failed = user->gameFailed();
  const tiptoe::GameManager* game = tiptoe::GameManager::instance.Get();
  now.botWon = game && game->botWinned;
  const tiptoe::UserData* wallet = tiptoe::UserData::instance.Get();
  now.coins = wallet ? wallet->moneys : seen_.coins;
  now.gems = wallet ? wallet->secondoryMoneys : seen_.gems;
  if (now.started && runFrame_ < 0) runFrame_ = frame;
  if ((now.won || now.failed) && endFrame_ < 0) endFrame_ = frame;
  if (!now.won && !now.failed) endFrame_ = -1;  // a revive takes the death back
  seen_ = now;

  // The walking speed over the last few frames: physics steps and frames do not line up one to
  // one, so a single frame may move the hand by none, one or two steps.
  if (const HC::Core::Player* hand = HC::Core::Player::user.Get()) {
    const Vec3 p = hand->transform().position();
    const float dt = engine::Time::DeltaTime();
    if (lastHandPosition_ && dt > 0) {
      Vec3 d = p - *lastHandPosition_;
      d.y = 0;
      float walked = glm::length(d);
      // A lifted hand walks slower; the reach is for the speed it runs at again.
      if (hand->movementState() == HC::Core::MovementState::idle)
        walked /= tiptoe::PlayerHand::kIdleSpeedFactor;
      walked_ = walked_ * 0.9f + walked;
      walkTime_ = walkTime_ * 0.9f + dt;
      handSpeed_ = walked_ / walkTime_;
    }
    lastHandPosition_ = p;
  }
}

engine::ui::Selectable* Autopilot::ControlToPress() const {
  using namespace tiptoe;  // NOLINT: the screens read best unqualified
  if (const ConsentWindow* consent = ConsentWindow::instance.Get();
      consent && consent->isDialogOpen())
    return Pressable(consent->acceptButton());
  const User* user = User::instance.Get();
  if (!user) return nullptr;
  if (const auto* home = UIManager::GetModule<UIHome>(); home && home->isShown())
    return Pressable(ButtonNamed(*home, "Resume"));
  if (const auto* resume = UIManager::GetModule<UIResume>(); resume && resume->isShown())
    return Pressable(resume->continueButton.Get());
  const bool accept = def_.offers == Offers::Accept;
  // An offer is taken once: should its video fail, the decline follows.
  auto untaken = [this](const UIPerfectButton* offer) -> engine::ui::Button* {
    engine::ui::Button* b = offer ? offer->button.Get() : nullptr;
    if (!b || std::find(tapped_.begin(), tapped_.end(), KeyOf(b->Id())) != tapped_.end())
      return nullptr;
    return b;
  };
  if (const auto* revive = UIManager::GetModule<UIReviveScreen>(); revive && revive->offerOpen()) {
    if (engine::ui::Button* take = accept ? untaken(revive->reviveButton.Get()) : nullptr)
      return Pressable(take);
    return Pressable(revive->noThanksButton.Get());
  }
  if (const auto* gift = UIManager::GetModule<UIGiveSkin>(); gift && gift->isShown()) {
    // Once the video is watched, or the gift declined, the screen goes on by itself.
    if (gift->granted() || gift->closing()) return nullptr;
    if (engine::ui::Button* take = accept ? untaken(gift->adButton.Get()) : nullptr)
      return Pressable(take);
    return Pressable(gift->noThanksButton.Get());  // it can be pressed 3 s after the gift opens
  }
  if (const auto* room = UIManager::GetModule<UIChestRoom>(); room && room->isShown()) {
    // Every key goes on a chest, as a player would spend them, whatever the offers.
    if (room->closing()) return nullptr;
    if (const engine::ui::CanvasGroup* card = room->treasurePopupGroup.Get();
        card && card->gameObject().activeSelf())
      return Pressable(ButtonNamed(*card, "Claim"));
    if (room->ready && room->collectedKeys > 0) {
      for (const engine::Ref<UIChest>& chest : room->chests)
        if (const UIChest* c = chest.Get(); c && !c->isDone) return Pressable(c->button.Get());
      return nullptr;
    }
    if (!room->optionsShown()) return nullptr;
    // More keys once a visit (the offer is taken once a level, and a level has one visit).
    if (engine::ui::Button* take = accept ? untaken(room->GetKeyAD.Get()) : nullptr)
      if (engine::ui::Selectable* more = Pressable(take)) return more;
    return Pressable(room->noThanksButton.Get());  // it can be pressed 3 s after the keys ran out
  }
  if (const auto* box = UIManager::GetModule<UIGift>(); box && box->isShown()) {
    // Once the video is watched, or the gift declined, it goes on by itself.
    if (box->opening() || box->closing()) return nullptr;
    if (engine::ui::Button* take = accept ? untaken(box->adButton.Get()) : nullptr)
      return Pressable(take);
    return Pressable(box->noThanksButton.Get());  // it can be pressed 3 s after it opens
  }
  if (const auto* lottery = UIManager::GetModule<UILottery>(); lottery && lottery->isShown()) {
    // Once a ball is drawn, or the lottery declined, it goes on by itself.
    if (lottery->drawing() || lottery->closing()) return nullptr;
    if (engine::ui::Button* take = accept ? untaken(lottery->adButton.Get()) : nullptr)
      return Pressable(take);
    return Pressable(lottery->noThanksButton.Get());  // it can be pressed 4 s after it opens
  }
  // The wheel spins while a free spin is due (then once more for a video); a declining player
  // never opens it, and takes the decline should it be open.
  if (const auto* wheel = UIManager::GetModule<UIFortuneWheel>(); wheel && wheel->isShown()) {
    if (!wheel->waitingForSpin()) return nullptr;
    if (accept) {
      if (engine::ui::Button* free = untaken(wheel->freeSpinButton.Get()))
        if (engine::ui::Selectable* spin = Pressable(free)) return spin;
      if (engine::ui::Button* video = untaken(wheel->spinButton.Get()))
        if (engine::ui::Selectable* spin = Pressable(video)) return spin;
    }
    return Pressable(wheel->noThanks.Get());  // it can be pressed 2 s after the first prize
  }
  // The roulette's box is opened when accepting; otherwise it is passed over (its decline shows
  // 2 s after it opens). The card's claim is pressed either way once the box is open.
  if (const auto* roulette = UIManager::GetModule<UIRoulette>(); roulette && roulette->isShown()) {
    if (roulette->cardShown()) return Pressable(roulette->claimButton.Get());
    if (roulette->spinning()) return nullptr;
    if (accept) return Pressable(roulette->tapButton.Get());
    return Pressable(roulette->declineButton.Get());
  }
  // The rate-us prompt opens over the finish screen after its continue.
  if (const auto* rateUs = UIManager::GetModule<UIRateUs>(); rateUs && rateUs->isShown()) {
    if (!rateUs->isOpen()) return nullptr;  // answered: it fades out by itself
    if (!accept) return Pressable(rateUs->closeButton.Get());
    if (rateUs->rating < UIRateUs::kStars && !rateUs->starButtons.empty())
      return Pressable(rateUs->starButtons.back().Get());
    return Pressable(rateUs->rateUsButton.Get());
  }
  if (const auto* finish = UIManager::GetModule<UIFinish>(); finish && finish->isShown()) {
    // After a watched bonus the screen goes on by itself.
    if (finish->bonusTaken()) return nullptr;
    const UIPerfectButton* bonus = finish->bonusMultiplierButton.Get();
    if (engine::ui::Button* take = accept && bonus && bonus->gameObject().activeSelf()
                                       ? untaken(bonus)
                                       : nullptr)
      return Pressable(take);  // it pulses in after the reward: a player who wants it waits
    return Pressable(finish->doneButton.Get());
  }
  if (const auto* failed = UIManager::GetModule<UIFailed>(); failed && failed->isShown())
    return Pressable(failed->doneButton.Get());
  if (const auto* shop = UIManager::GetModule<UIShop>(); shop && shop->isShown())
    return ShopControl(*shop);
  if (const auto* upgrades = UIManager::GetModule<UpgradesUI>(); upgrades && upgrades->isShown())
    return UpgradesControl(*upgrades);
  // The welcome back cannot be refused: the video when accepting, otherwise the plain coins.
  if (const auto* offline = UIManager::GetModule<UIOfflineEarnings>();
      offline && offline->isShown()) {
    if (!offline->offerOpen() || offline->paying()) return nullptr;
    if (engine::ui::Button* take = accept ? untaken(offline->videoButton.Get()) : nullptr)
      return Pressable(take);
    return Pressable(offline->claimButton.Get());
  }
  if (const auto* start = UIManager::GetModule<UIStart>();
      start && start->isShown() && !user->gameStarted()) {
    // The free spin of the day first, once a level (a wheel with nothing to draw closes at once).
    if (accept && UIManager::GetModule<UIFortuneWheel>() && UIFortuneWheel::FreeSpinDue())
      if (engine::ui::Button* wheel = ButtonNamed(*start, UIFortuneWheel::kWheelButton);
          wheel && std::find(tapped_.begin(), tapped_.end(), KeyOf(wheel->Id())) == tapped_.end())
        if (engine::ui::Selectable* open = Pressable(wheel)) return open;
    // After a win an accepting player looks in the shop, then at the upgrades, before playing on.
    if (accept && shopDue_)
      if (engine::ui::Selectable* shop = Pressable(ButtonNamed(*start, UIShop::kShopButton)))
        return shop;
    if (accept && upgradesDue_)
      if (engine::ui::Selectable* open = Pressable(ButtonNamed(*start, UpgradesUI::kButtonName)))
        return open;
    return Pressable(start->playButton.Get());
  }
  return nullptr;
}

engine::ui::Selectable* Autopilot::ShopControl(const tiptoe::UIShop& shop) const {
  // A purchase sweeps and wears its skin by itself; the player waits for it.
  if (shop.isRunning || !shop.isInteractable) return nullptr;
  // The page's random skin whenever the coins reach its price (the purchase wears it).
  if (const tiptoe::UIPerfectButton* buy = shop.buyButton.Get())
    if (engine::ui::Selectable* control = Pressable(buy->button.Get())) return control;
  return Pressable(shop.exitButton.Get());
}

engine::ui::Selectable* Autopilot::UpgradesControl(const tiptoe::UpgradesUI& upgrades) const {
  if (upgrades.watching()) return nullptr;
  auto buttonOf = [&upgrades](int i) -> engine::ui::Button* {
    const size_t at = static_cast<size_t>(i);
    const tiptoe::UIUpgradeSlot* slot =
        at < upgrades.slots.size() ? upgrades.slots[at].Get() : nullptr;
    const tiptoe::UIPerfectButton* perfect = slot ? slot->perfectButton.Get() : nullptr;
    return perfect ? perfect->button.Get() : nullptr;
  };
  // Every video offer once a visit, as every offered video is watched.
  for (int i : upgrades.randomVideoUpgrades)
    if (engine::ui::Button* b = buttonOf(i);
        b && std::find(tapped_.begin(), tapped_.end(), KeyOf(b->Id())) == tapped_.end())
      if (engine::ui::Selectable* control = Pressable(b)) return control;
  // Then the cheapest upgrade the coins reach.
  if (upgradeBought_) return Pressable(upgrades.closeButton.Get());
  int cheapest = -1;
  for (int i = 0; i < static_cast<int>(upgrades.upgrades.size()); ++i)
    if (upgrades.isUpgradeAvailable(i) &&
        (cheapest < 0 || upgrades.GetUpgradePrice(i) < upgrades.GetUpgradePrice(cheapest)))
      cheapest = i;
  if (cheapest >= 0)
    if (engine::ui::Selectable* control = Pressable(buttonOf(cheapest))) return control;
  return Pressable(upgrades.closeButton.Get());
}

bool Autopilot::WantsHold() {
  const User* user = User::instance.Get();
  if (!user || !user->gameIsRunning()) return false;
  const auto* hand = dynamic_cast<const tiptoe::PlayerHand*>(HC::Core::Player::user.Get());
  if (!hand || hand->isDead() || hand->finishReached) return false;
  switch (def_.policy) {
    case Policy::Idle:
      return false;
    case Policy::Run:
      return true;
    case Policy::Perfect:
      return !TrapWithinReach(*hand, ReachAt(handSpeed_));
  }
  return false;
}

void Autopilot::Act() {
  const int64_t frame = engine::Input::FrameIndex();
  if (frame < busyUntil_) return;

  // What a player would press now: the ad's close control, or a control of a screen.
  uint64_t key = 0;
  bool pressing = false;  // a control of the game, not the ad
  Vec2 at{0.0f};
  if (const sdk::AdNetwork* ads = sdk::AdNetwork::Current(); ads && ads->IsShowingFullscreenAd()) {
    // The ad covers the game; a press anywhere but its close control would be a click on it.
    const std::optional<sdk::ShownAd> shown = ads->CurrentShownAd();
    if (!shown || !shown->watched || ads->ClosesBySelf()) {
      candidateFrames_ = 0;
      return;
    }
    key = kAdCloseKey;
    at = ads->Layout().closeControl.center();
  } else if (engine::ui::Selectable* control = ControlToPress()) {
    key = KeyOf(control->Id());
    pressing = true;
    at = control->GetComponent<engine::ui::RectTransform>()->ScreenRect().center();
  }
  if (key != 0) {
    if (key != candidate_) {
      candidate_ = key;
      candidateFrames_ = 0;
    }
    if (++candidateFrames_ < def_.reactionFrames) return;
    if (held_) {
      Release();
      return;
    }
    candidate_ = 0;
    candidateFrames_ = 0;
    if (pressing) tapped_.push_back(key);
    if (const auto* shop = tiptoe::UIManager::GetModule<tiptoe::UIShop>();
        shop && shop->exitButton && key == KeyOf(shop->exitButton->Id()))
      shopDue_ = false;
    if (const auto* upgrades = tiptoe::UIManager::GetModule<tiptoe::UpgradesUI>();
        upgrades && upgrades->isShown()) {
      if (upgrades->closeButton && key == KeyOf(upgrades->closeButton->Id())) upgradesDue_ = false;
      for (size_t i = 0; i < upgrades->slots.size(); ++i) {
        const tiptoe::UIUpgradeSlot* slot = upgrades->slots[i].Get();
        const tiptoe::UIPerfectButton* buy = slot ? slot->perfectButton.Get() : nullptr;
        if (buy && buy->button && key == KeyOf(buy->button->Id()) &&
            !upgrades->IsVideoUpgrade(static_cast<int>(i)))
          upgradeBought_ = true;
      }
    }
    Tap(at);
    return;
  }
  candidate_ = 0;
  candidateFrames_ = 0;
  const bool hold = WantsHold();
  if (hold && !held_) Hold();
  if (!hold && held_) Release();
}

void Autopilot::Tap(Vec2 at) {
  const int64_t frame = engine::Input::FrameIndex();
  Script(frame + 1, engine::ScriptedInputEvent::Kind::PointerDown, at);
  Script(frame + 2, engine::ScriptedInputEvent::Kind::PointerUp, at);
  busyUntil_ = frame + 2;
}

void Autopilot::Hold() {
  const std::optional<Vec2> at = FreePoint();
  if (!at) return;  // everything is covered by UI for now; a later frame tries again
  const int64_t frame = engine::Input::FrameIndex();
  Script(frame + 1, engine::ScriptedInputEvent::Kind::PointerDown, *at);
  held_ = true;
  holdPoint_ = *at;
  busyUntil_ = frame + 1;
}

void Autopilot::Release() {
  const int64_t frame = engine::Input::FrameIndex();
  Script(frame + 1, engine::ScriptedInputEvent::Kind::PointerUp, holdPoint_);
  held_ = false;
  busyUntil_ = frame + 1;
}

std::optional<Vec2> Autopilot::FreePoint() const {
  // The middle of the screen first, where a thumb rests; the touch input ignores presses on UI,
  // and the ad network takes presses on its banner as clicks.
  static constexpr std::array<Vec2, 7> kSpots{{{0.5f, 0.5f},
                                               {0.5f, 0.42f},
                                               {0.5f, 0.58f},
                                               {0.3f, 0.5f},
                                               {0.7f, 0.5f},
                                               {0.5f, 0.3f},
                                               {0.5f, 0.7f}}};
  const Vec2 screen(static_cast<float>(engine::Input::ScreenWidth()),
                    static_cast<float>(engine::Input::ScreenHeight()));
  const sdk::AdNetwork* ads = sdk::AdNetwork::Current();
  const std::optional<sdk::AdRect> banner =
      ads ? std::optional<sdk::AdRect>(ads->Layout().banner) : std::nullopt;
  for (const Vec2& spot : kSpots) {
    const Vec2 p = spot * screen;
    if (banner && banner->Contains(p)) continue;
    if (!engine::ui::EventSystem::IsPointerOverUI(p)) return p;
  }
  return std::nullopt;
}

}  // namespace app
