// The rewards between levels: the keys and the chest room, the gift box and the lottery. Each is
// a screen of the game scene that the after-level chain (game/ui AfterLevelSteps) opens in the
// order of the game's flow, pays through the wallet and unlocks skins through the shop.
//
//   tiptoe::InstallRewards();   // after InstallShop, before RegisterScenes
//
// [SECTION] Index
//   Keys ........... UIKeys: the key bar, the saved key count, temporal keys
//   Chest room ..... ChestTreasure, UIChest, UIChestRoom
//   Gift box ....... UIGift
//   Lottery ........ UILottery
//   Roulette ....... UIRoulette
//   Fortune wheel .. UIFortuneWheel
//   Upgrades ....... Upgrade, UIUpgradeSlot, UpgradesUI
//   Offline earnings UIOfflineEarnings
//   Level progress . UIProgress, UIXP, UILeaguesProgress, UIPlayersList
//   Set-up ......... InstallRewards, ResetRewardsStatics
//
// Every screen lives in the game scene and is rebuilt with every level; the saved state (the key
// count) lives in the preference store. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/particles/particles.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/shop/shop.h"
#include "game/ui/ui.h"
#include "tween/tween.h"

namespace tiptoe {

// [SECTION] Keys
// The key bar: three key icons beside the currency counters, on the start and finish screens.
// Keys picked up in a level are temporal until the level is won (not by the bot); then they are
// accepted, up to the bar's three, and fly into it. A fail or a race lost to the bot loses them.
class UIKeys : public engine::ComponentT<UIKeys, UIScreen> {
 public:
  static constexpr const char* kSaveKey = "Keys";
  static constexpr int kMaxKeys = 3;
  static constexpr const char* kPickupSound = "key_pickUp";
  static constexpr const char* kRevealSound = "key_UIReveal";

  std::vector<engine::Ref<engine::ui::Image>> unlockedKeysIcons;  // left to right
  std::shared_ptr<engine::ui::Sprite> keySprite;                  // what flies into the bar
  engine::Ref<engine::GameObject> keyTemplate;  // inactive; none: the database's "Key"
  engine::Ref<engine::GameObject> addKeySfx;    // inactive; cloned on an icon when revealed
  int collectedKeys = 0;
  int temporalKeys = 0;
  int lastCollectedKeys = 0;

  // The saved count, brought into 0..3 (logged when it had to be).
  static int LoadKeys();
  void SaveKeys() const;

  // Shows the bar; the keys accepted this level fly in, others are revealed after 0.3 s.
  void Show() override;
  void UpdateKeys(bool sfx);
  // One more key picked up in this level (where the hand stands now is where it flies from).
  void AddTemporalKey();
  // The level's keys join the bar, as many as it has room for; returns how many did.
  int AcceptTemporalKey();
  // Keys picked up in this level are gone.
  void LoseTemporalKeys();
  // Flies a key picture from a world point into the next free icon, which it fills.
  void FlyKey(const engine::Vec3& worldKeyPoint);
  engine::GameObject* SpawnKey(const engine::Transform& spawnPoint);
  // Keys are placed by the stages' content, never at run time.
  bool RequestKey(int /*level*/) const { return false; }

  // The keys accepted at this level's win, still to fly in when the bar shows.
  int pendingFlights() const { return static_cast<int>(flights_.size()); }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  void Fly(int icon, const engine::Vec3& from, float delay);
  void RevealIcon(int icon, float delay, bool sfx);
  void OnFinished();
  std::vector<engine::Vec3> pickups_;  // where each temporal key was taken
  std::vector<std::pair<int, engine::Vec3>> flights_;
  bool subscribed_ = false;
};

// [SECTION] Chest room
// Nine chests and three keys: each touch on a chest spends a key and opens it; it pays coins or,
// once per visit, the visit's best prize (a locked skin, or 1,000 coins when none is left). Two
// more batches of three keys can be had for rewarded videos. The room opens after a win that
// fills the key bar; when it closes, its remaining keys go back to the bar.
struct ChestTreasure {
  std::string treasureName;
  std::shared_ptr<engine::ui::Sprite> icon;
  int count = 0;  // coins
};

class UIChestRoom;

// One chest: a 3D model on the room's preview stage and, over it, the touch and the prize.
class UIChest : public engine::ComponentT<UIChest> {
 public:
  std::optional<ChestTreasure> chestTreasure;  // what it paid (none: the best prize, or closed)
  engine::Ref<engine::ParticleEffect> openEffect;
  engine::Ref<engine::Transform> chestPivot;  // the model's pivot
  engine::Ref<engine::Transform> chestLid;    // the lid's hinge: "open" swings it up
  engine::Ref<UIChestRoom> chestRoom;
  bool isDone = false;
  tween::Ease spinCurve = tween::Ease::OutCubic;
  engine::Ref<engine::ui::Image> hightlight;
  engine::Ref<engine::ui::CanvasGroup> itemUI;
  engine::Ref<engine::ui::Image> goldIcon;
  engine::Ref<engine::ui::Text> goldText;
  engine::Ref<engine::ui::Button> button;  // the touch

  void OpenChest();
  void ShowChest(float delay);
  void ResetChest();
  // count 0: the best prize (no amount, a bigger picture).
  void FillTreasure(std::shared_ptr<engine::ui::Sprite> itemIcon, int count);
  void HideChest();
  void OnDestroy() override;
};

class UIChestRoom : public engine::ComponentT<UIChestRoom, UIScreen> {
 public:
  static constexpr const char* kPlacement = "chest_keys";
  static constexpr const char* kGiftType = "chestRoom";
  static constexpr const char* kUnlockType = "chestRoom";
  static constexpr int kChests = 9;
  static constexpr int kKeysPerBatch = 3;
  static constexpr int kVideoBatches = 2;
  static constexpr int kBestCoins = 1000;  // the best prize when no skin is left to win
  static constexpr float kReadyDelay = 1.5f;

  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  engine::Ref<engine::ui::CanvasGroup> chestRoomGroup;
  engine::Ref<engine::ui::CanvasGroup> choseChestGroup;
  engine::Ref<engine::ui::Text> noThanksText;
  engine::Ref<engine::ui::Button> noThanksButton;
  engine::Ref<engine::ui::RectTransform> chestsGrid;
  std::vector<engine::Ref<engine::ui::RectTransform>> keysIcons;  // child 0: the key picture
  engine::Ref<engine::ui::Image> bestTreasureIcon, bestRubies;
  engine::Ref<UIPerfectButton> GetKeyAD;
  engine::Ref<engine::ui::CanvasGroup> treasurePopupGroup;
  engine::Ref<engine::ui::RectTransform> treasurePopup;
  engine::Ref<engine::ui::Image> treasurePopupIcon;
  engine::Ref<engine::ui::Text> treasurePopupText;
  engine::Ref<engine::ParticleEffect> popupRays;
  std::vector<ChestTreasure> chestTreasures;
  // The 3D chests: a camera drawing the room's preview stage into the image.
  engine::Ref<engine::Camera> previewCamera;
  engine::Ref<engine::ui::RawImage> previewImage;

  bool ready = false;
  int attempt = 0;
  int collectedKeys = 0;
  bool bestRewardDone = false;
  std::vector<engine::Ref<UIChest>> chests;
  std::shared_ptr<ISkin> bestTreasure;
  int bestCoins = 0;  // the best prize in coins (no skin left); 0 with a skin
  engine::ui::Listeners<> onChestRoomClose;
  tween::Tween noThanksTween;

  // The visit's best prize: a random locked skin of category 0 that is neither video-only nor
  // level-locked, from the scene's shop; none when no such skin is left.
  static std::shared_ptr<ISkin> PickBestTreasure();

  // Opens the room with its best prize (none: kBestCoins coins) and `keys` keys.
  void OpenChestRoom(std::shared_ptr<ISkin> winSkin, int keys = kKeysPerBatch);
  // Whether a roll r of 0..99 wins the best prize now (batch, keys left, stage).
  bool RollWins(int r) const;
  // Pays a chest that was opened; true when it paid the best prize.
  bool GiveTreasure(UIChest& chest, float delay);
  void ShowOptions();
  void AddKeys_Watch();
  void AddKeys_Callback(bool success);
  void CloseChestRoom();
  void ClosePopup();
  void Reset() override;
  // Escape is the decline once it can be pressed; the room keeps the key while it is shown.
  bool Back() override;

  bool isOpen() const { return open_; }
  bool optionsShown() const { return optionsShown_; }
  bool closing() const { return closing_; }

 private:
  void ShowKeys(float delay);
  void SpendKey();
  void PayBest(UIChest& chest);
  ICurrency* Currency() const;
  bool open_ = false;
  bool closing_ = false;
  bool optionsShown_ = false;
  bool adAsked_ = false;
};

// [SECTION] Gift box
// A wrapped box bouncing and turning over a burst of light; for a rewarded video it falls apart
// and shows what it held: coins ("+" and the amount, 300 to 449), or a skin with its name and a
// turning preview (unlocked and worn through the shop). "NO THANKS" comes after 3 s. Opened by
// the after-level chain after every won bonus stage; raises onGiftClose once per showing. The
// operations are virtual so that a variant of the gift can change its availability, title,
// content and payout.
class UIGift : public engine::ComponentT<UIGift, UIScreen> {
 public:
  static constexpr const char* kPlacement = "gift";
  static constexpr const char* kUnlockType = "random_ads";
  static constexpr const char* kJumpSound = "giftJump";
  static constexpr const char* kOpenSound = "giftOpen";
  static constexpr const char* kMoneySound = "moneyGet";
  static constexpr const char* kOpenTrigger = "open";
  static constexpr int kMinCoins = 300;
  static constexpr int kMaxCoins = 449;  // inclusive
  static constexpr float kFadeSeconds = 0.35f;
  static constexpr float kDeclineDelay = 3.0f;
  static constexpr float kDeclineAlpha = 0.5f;
  static constexpr float kBoxScale = 2.0f;
  static constexpr float kTurnSeconds = 3.0f;
  static constexpr float kPiecesShrinkDelay = 0.75f;
  static constexpr float kPiecesShrinkSeconds = 1.0f;
  static constexpr float kBoxGone = 1.65f;
  static constexpr float kCounterSeconds = 1.0f;
  static constexpr float kHideAfterReveal = 3.0f;
  static constexpr float kHideFade = 0.55f;

  // The whole screen is the UIScreen's canvas group.
  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  engine::Ref<engine::ui::Text> header;
  engine::Ref<engine::ui::CanvasGroup> buttonCanvas;  // the video button and the decline
  engine::Ref<UIPerfectButton> adButton;
  engine::Ref<engine::ui::Text> noThanks;
  engine::Ref<engine::ui::Button> noThanksButton;  // on noThanks' object
  // The box on the screen's preview stage: its child 0's child 0 holds the pieces.
  engine::Ref<engine::GameObject> gift;
  engine::Ref<engine::Animator> giftAnimator;  // "Idle" (the hop), trigger "open"
  engine::Ref<engine::ParticleEffect> openGiftFX, itemFX;
  engine::Ref<engine::ui::CanvasGroup> treasureCanvas;
  engine::Ref<engine::ui::Image> treasureIcon;
  engine::Ref<engine::ui::Image> RubiesIcon;
  engine::Ref<engine::ui::CanvasGroup> rubiesCountGroup;
  engine::Ref<engine::ui::RectTransform> rays;
  engine::Ref<engine::ui::Text> rubiesText;
  engine::Ref<engine::ui::Text> treasureNameText;
  engine::Ref<engine::ui::CanvasGroup> treasureTextCanvas;  // optional
  bool treasurePreview = true;
  engine::Ref<engine::Transform> treasurePreviewHolder;
  std::shared_ptr<ISkin> bestTreasure;  // the content when it is a skin
  int moneysCount = 0;                  // the content when it is coins
  float showDelay = 0.6f;
  engine::Ref<engine::GameObject> temporalTreasurePreview;
  engine::ui::Listeners<> onGiftClose;
  engine::Ref<engine::Camera> previewCamera;
  engine::Ref<engine::ui::RawImage> previewImage;

  // The show handler: with the gift available, fades the currency counters and the key bar out
  // and opens with coins; otherwise closes at once.
  void Show() override;
  virtual bool IsAvailable() const { return true; }
  virtual std::string GetScreenName() const { return {}; }
  void Reset() override;
  // Opens the gift; a non-empty title replaces the header, a skin is the content (none: coins).
  virtual void InitializeGift(const std::string& headerText, std::shared_ptr<ISkin> giftSkin);
  // Decides the content: the skin's icon, or 300..449 coins shown as "+" and the number.
  virtual void TreasureLogic();
  // The video's answer: watched, the box bursts, pays and reveals its content after showDelay;
  // not watched, nothing is paid and the offer stands.
  virtual void OpenGift(bool success);
  // The payout, once per showing, the moment the video is watched (a game closed during the
  // show keeps it): the coins into the wallet (not as level money; the counter counts them up
  // when the card shows), or the skin unlocked and worn through the shop.
  virtual void OpenGiftTreasure();
  // Closes (also the decline); nothing when the screen is not open.
  void Hide() override;
  virtual void WatchAD();
  // Escape is the decline once it can be pressed; the gift keeps the key while it is shown.
  bool Back() override;

  // From the show until the hide.
  bool isOpen() const { return open_; }
  // A video was watched: the box opens and pays by itself.
  bool opening() const { return opening_; }
  bool closing() const { return closing_; }
  // What this showing paid: coins added to the wallet, or the skin unlocked ("" for none).
  int paidCoins() const { return paidCoins_; }
  const std::string& paidSkin() const { return paidSkin_; }

  void LateUpdate() override;
  void OnDestroy() override;

 private:
  void Reveal();
  void ShowCard();
  ICurrency* Currency() const;
  bool open_ = false;
  bool adAsked_ = false;
  bool opening_ = false;
  bool closing_ = false;
  bool paid_ = false;
  int paidCoins_ = 0;
  std::string paidSkin_;
  // The pieces' shrink, run in the late update after the box's pose (seconds since the reveal;
  // negative: not running).
  float shrinkTime_ = -1.0f;
  std::vector<engine::Vec3> pieceScales_;
};

// [SECTION] Lottery
// A transparent drum of balls tumbling in a 3D scene of its own (far from the level, on the "UI"
// layer, colliding with nothing of the level), one ball per still-locked skin of the shop's first
// category. For a rewarded video one ball is drawn, the drum bursts in slow motion and the drawn
// ball's skin is unlocked and worn through the shop; the decline comes after 4 s. Opened by the
// after-level chain after a won stage whose id is a multiple of 8; raises onLotteryClose once per
// opening.
class UILottery : public engine::ComponentT<UILottery, UIScreen> {
 public:
  static constexpr const char* kPlacement = "lottery";
  static constexpr const char* kUnlockType = "random_ads";
  static constexpr int kStageEvery = 8;
  // The drum holds at most this many balls (one per locked skin up to it).
  static constexpr int kMaxBalls = 24;
  static constexpr float kDeclineDelay = 4.0f;
  static constexpr float kShakeSeconds = 1.0f;
  static constexpr float kCloseAfterBurst = 3.5f;
  static constexpr float kSlowmotionScale = 0.15f;
  static constexpr float kSlowmotionSeconds = 2.0f;
  static constexpr float kSpinDegreesPerSecond = 360.0f;

  // Shapes the burst's slow motion; it ends at 0, so the time scale is back at 1 when it ends.
  tween::Curve SlowmotionCurve;
  engine::Ref<engine::ui::CanvasGroup> group;  // the screen's canvas group
  engine::Ref<engine::Rigidbody> sphere;       // the drum, kinematic, spinning about x
  engine::Ref<engine::ui::Image> foreground;
  engine::Ref<engine::GameObject> lottery, lotteryGraphic, lotteryPartsGroup, lotteryStatic;
  std::vector<engine::Ref<engine::GameObject>> lotteryParts;
  engine::Ref<engine::ParticleEffect> fx, openFx, boomFX;
  engine::Ref<engine::ui::CanvasGroup> buttonCanvas;
  engine::Ref<UIPerfectButton> adButton;
  engine::Ref<engine::ui::Text> noThanks;
  engine::Ref<engine::ui::Button> noThanksButton;
  // Each ball is named after the skin it shows.
  std::vector<engine::Ref<engine::GameObject>> balls;
  engine::Ref<engine::Rigidbody> rolledBall, treasureBall;
  std::vector<engine::Vec3> partsPositions, partsRotations, spawnPositions;
  engine::Event<> onLotteryClose;
  engine::Ref<engine::Camera> previewCamera;
  engine::Ref<engine::ui::RawImage> previewImage;
  // What LoadBalls clones (inactive).
  engine::Ref<engine::GameObject> ballTemplate;

  // Opening: fills the drum and offers the draw; with nothing left to win, closes at once.
  void Show() override;
  void Hide() override;  // closes
  void RunLottery();
  void WatchAD();
  void GiveBall(bool success);
  void GetTreasure();
  void Close();
  void FadeLottery(bool show);
  // Set-up: `count` balls cloned from `refTemplate` at the spawn positions (after the drum's
  // pieces are recorded); FillBalls gives the first ones the locked skins, hiding the rest.
  void LoadBalls(int count, const engine::GameObject& refTemplate);
  void FillBalls(int count, const std::vector<std::shared_ptr<const ISkin>>& skins);
  // Escape is the decline once it can be pressed; the lottery keeps the key while shown.
  bool Back() override;

  // The balls shown now.
  std::vector<engine::GameObject*> ShownBalls() const;
  // The skin drawn at this opening ("" before a draw).
  const std::string& drawnSkin() const { return drawnSkin_; }
  bool drawing() const { return drawing_; }
  bool closing() const { return closing_; }

 private:
  bool adAsked_ = false;
  bool drawing_ = false;
  bool closing_ = false;
  bool slowmotion_ = false;  // this opening started the time manager's slow motion
  std::string drawnSkin_;
};

// [SECTION] Roulette

// [SECTION] Fortune wheel

// [SECTION] Upgrades

// [SECTION] Offline earnings

// [SECTION] Level progress

// [SECTION] Set-up
// Builds the reward screens into every game scene (joining the screens' registry), accepts the
// level's keys on a win, and adds the after-level steps in the game's order: the chest room after
// a win that brings the keys to three, the gift box after a won bonus stage, the lottery after a
// won stage whose id is a multiple of 8 while a skin is left to draw.
void InstallRewards();
// Process-lifetime state back to its start. For tests.
void ResetRewardsStatics();

}  // namespace tiptoe
