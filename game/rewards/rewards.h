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
// A lucky box under a pulsing "TAP TO OPEN": a tap shakes it, a flash fills the screen and a
// strip of prize icons scrolls past a window like a slot machine, stopping on the prize drawn
// when the roulette was set up; a card shows it and its button grants it through onDrop. Opened
// by the after-level chain after a won stage whose id is a multiple of 10; prizes whose skin is
// already owned are banned before the draw, and with nothing left to draw it does not start.
enum class RouletteWindow : int32_t { Ready = 0, LuckyBox = 1, Roulette = 2, Treasure = 3 };

// A configured prize. A prize named after a skin of the shop unlocks that skin.
struct Treasure {
  std::string name;  // "Gold Coins", "Gems" or a skin's asset name
  std::string description;
  std::shared_ptr<engine::ui::Sprite> icon, backgroundImage;
  engine::Color raysColor{1, 1, 1, 1};
  float chance = 1;
  engine::Vec2 count{0, 0};  // whole amounts, x inclusive to y exclusive
};

// The roulette's prizes from their content file ("Rewards/Roulette"); the shipped ones when the
// file is missing or refused (each problem logged "REWARDS: <file>: <field>: <what>").
std::vector<Treasure> LoadRouletteTreasures();

class UIRoulette : public engine::ComponentT<UIRoulette, UIScreen> {
 public:
  static constexpr const char* kCoinsPrize = "Gold Coins";
  static constexpr const char* kGemsPrize = "Gems";
  static constexpr const char* kWinSlot = "Win Slot";
  static constexpr const char* kUnlockType = "roulette";
  static constexpr int kStageEvery = 10;
  static constexpr float kSlotStep = 140.0f;
  static constexpr float kStripWidth = 240.0f;

  RouletteWindow window = RouletteWindow::Ready;
  std::vector<Treasure> treasures;                       // strip order
  std::vector<engine::Ref<engine::ui::Image>> slots;     // top to bottom; child 0: the icon
  std::array<engine::Ref<engine::ui::RectTransform>, 4> treasureElements;
  engine::Ref<engine::ui::RectTransform> Roulette;       // the strip
  engine::Ref<engine::ui::CanvasGroup> Wheel;            // the strip's window
  engine::Ref<engine::ui::Image> treasureIcon, treasureBackground;
  engine::Ref<engine::ui::CanvasGroup> treasureFrame;
  engine::Ref<engine::ui::Image> treasureEffect;
  engine::Ref<engine::ui::Text> treasureName, treasureDescription, treasureAmount;
  engine::Ref<engine::ui::Image> amountCoin, amountGem;
  engine::Ref<engine::GameObject> rouleteGroup, luckyBoxGroup;
  engine::Ref<engine::Transform> luckyBox3D;
  engine::Ref<engine::ui::Image> flash;
  engine::Ref<engine::ui::RectTransform> tapToOpen;
  engine::Ref<engine::ui::Button> tapButton;
  engine::Ref<engine::ui::Text> tapText;
  engine::Ref<engine::ui::Button> claimButton;  // treasureElements[3]'s button
  // Closes without a prize before the tap (shown after 2 s); the prize is free, so it may be
  // passed over.
  engine::Ref<engine::ui::Text> declineText;
  engine::Ref<engine::ui::Button> declineButton;
  float stripHeight = 420;  // the strip's height before a scroll
  tween::Curve spinCurve{{0, 0, 0, 2.6f}, {1, 1, 0, 0}};
  std::string bannedTreasures;
  float spinTime = 7.0f;
  int spinElements = 50;
  engine::Event<std::string> onDrop;
  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance

  float lastSpin = 0;
  int lastItem = 0;
  std::optional<Treasure> treasureWin;
  int treasureValue = 0;
  std::vector<Treasure> treasuresForLoot;

  // The candidates for `treasures`, each once per whole number below its chance, unless banned.
  static std::vector<Treasure> Candidates(const std::vector<Treasure>& treasures,
                                          std::string_view banned);
  // The names of prizes that must not be drawn now: skins already owned or not in the shop.
  static std::string BannedNow(const std::vector<Treasure>& treasures);

  // Fills the strip and draws the prize; false (logged) when nothing can be drawn.
  bool Initialize();
  bool SetRandom();
  void Spin(float time, int elements);          // arms the tap
  void SpinRoulete(float time, int elements);   // the tap
  void ElementsMovement();
  // The strip has grown a slot past the last step.
  bool StepDue() const;
  void ShowTreasure();
  // The card's button: onDrop with the prize's name, then the roulette closes.
  void GiveTreasure();
  // What the scene grants for a prize name (wired on onDrop by the program).
  void Grant(const std::string& prizeName);
  void ActivateWindow();
  // Opens: set-up and arming; with nothing to draw, raises onRouletteClose at once instead.
  void Show() override;
  void Hide() override;
  bool Back() override;

  engine::ui::Listeners<> onRouletteClose;
  bool started() const { return started_; }
  bool spinning() const { return spinning_; }
  bool cardShown() const { return cardShown_; }
  int winSlotIndex() const { return winSlot_; }
  // What the last grant paid: coins, gems or a skin's name.
  int paidCoins() const { return paidCoins_; }
  int paidGems() const { return paidGems_; }
  const std::string& paidSkin() const { return paidSkin_; }

  void Update() override;
  void OnDestroy() override;

 private:
  void Layout();
  std::shared_ptr<engine::ui::Sprite> IconOf(const Treasure& t) const;
  ICurrency* Currency() const;
  std::vector<engine::Vec2> slotHome_;
  bool started_ = false, spinning_ = false, cardShown_ = false, granted_ = false;
  bool closing_ = false;
  int winSlot_ = 1;
  int paidCoins_ = 0, paidGems_ = 0;
  std::string paidSkin_;
  bool configuredBans_ = false;
  std::string configuredBanned_;
};

// [SECTION] Fortune wheel
// A wheel of prize sectors spinning under a flapping pointer; it slows along a curve and stops
// on the prize drawn before the spin, then a prize card pops up. Up to two spins per opening:
// after the first prize the spin button comes back with a decline, after the second the wheel
// closes by itself. The WHEEL button of the start screen opens it: the first spin of each UTC
// calendar day is free, any other costs a rewarded video. Prizes are paid as the card says:
// "Gold" coins, "Ruby" gems, "Character" a locked skin of the shop's first category, "Board"
// one of its second, unlocked and worn through the shop.
struct WheelTreasure {
  std::string treasureName;  // "Gold", "Ruby", "Character", "Board"
  float chance = 1;
  engine::Vec2 angle{0, 0};  // wheel angles (degrees about z) that stop on this sector
  std::shared_ptr<engine::ui::Sprite> icon, treasureBackground;
  engine::Color color{1, 1, 1, 1};  // the sector's colour
  int count = 0;
};

// The wheel's prizes from their content file ("Rewards/Wheel"); the shipped ones when the file
// is missing or refused (each problem logged "REWARDS: <file>: <field>: <what>").
std::vector<WheelTreasure> LoadWheelTreasures();

class UIFortuneWheel : public engine::ComponentT<UIFortuneWheel, UIScreen> {
 public:
  static constexpr const char* kPlacement = "wheel";
  static constexpr const char* kUnlockType = "wheel";
  static constexpr const char* kWheelButton = "Wheel";
  static constexpr const char* kCounterName = "wheel";
  // The UTC day number (days since 1970-01-01) of the last free spin.
  static constexpr const char* kFreeDayKey = "FortuneWheelFreeDay";
  static constexpr float kGoldCardSeconds = 4.5f;
  static constexpr float kOtherCardSeconds = 3.5f;
  static constexpr int kSpinsPerOpening = 2;

  // Seconds since 1970 UTC (none: the system clock). For tests and seeded runs.
  inline static std::function<double()> clock;

  std::vector<WheelTreasure> treasures;
  engine::Ref<engine::ui::RectTransform> wheelRect, wheelText, wheel, rays, arrow;
  std::vector<engine::Ref<engine::Transform>> arrowTargets;
  engine::Ref<UIPerfectButton> spinButton, freeSpinButton;
  engine::Ref<engine::ui::Text> spinButtonText;
  tween::Curve spinWheelCurve{{0, 0, 0, 3.2f}, {1, 1, 0, 0}};
  engine::Ref<engine::ui::Text> noThanksButton;
  engine::Ref<engine::ui::Button> noThanks;  // on noThanksButton's object
  int spinsCount = 5;
  float spinDuration = 5.0f;
  engine::Ref<engine::ui::CanvasGroup> treasureGroup;
  engine::Ref<engine::ui::RectTransform> treasureRect, treasureInfo, treasureRays;
  std::string banned;
  engine::Ref<engine::ui::Image> treasureIcon, treasureBackground;
  engine::Ref<engine::ui::Text> treasureText;  // child 0: the gold icon, child 1: the ruby icon
  // How near (canvas units) a peg must pass the pointer's tip to push it.
  float arrowReach = 16.0f;
  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  int spinsComplete = 0;
  float rotationDamp = 0;

  // The UTC day number of a timestamp, and the seconds from it to the next UTC midnight.
  static int64_t UtcDay(double timestamp);
  static double SecondsToNextDay(double timestamp);
  static double Now();
  // Whether today's free spin is still to be taken (a saved day in the future is damaged: due).
  static bool FreeSpinDue();
  // The index in `treasures` the draw picks (shuffled candidates, the first wins); -1 with none.
  static int DrawTreasure(const std::vector<WheelTreasure>& treasures, std::string_view banned);
  // A random stop angle within the prize's range.
  static float StopAngle(const WheelTreasure& t);
  // The prizes that cannot be paid now (no locked skin left in their category), comma-separated.
  static std::string BannedNow();

  // Opens and spins after 0.7 s, or spins at once when already open.
  void OpenWheel();
  // Opens with the free-spin button, without spinning.
  void OpenWheelNotInstant();
  // The start screen's button: opens with the free spin when due, otherwise with the video spin.
  void OpenFromMenu();
  void SpinWheel();
  // The spin button: the free spin when due, otherwise a rewarded video first.
  void PressSpin();
  void GiveTreasure(int winTreasure);
  void CloseTreasure();
  void CloseWheel();
  bool Back() override;

  // What the card says and the payout gives for a prize (a skin's name for skins).
  std::string CardText(const WheelTreasure& t) const;
  bool isOpen() const { return open_; }
  bool spinning() const { return spinning_; }
  bool cardShown() const { return cardShown_; }
  bool waitingForSpin() const { return open_ && !spinning_ && !cardShown_ && !closing_ && !adAsked_; }
  int lastTreasure() const { return lastTreasure_; }
  float lastStopAngle() const { return stopAngle_; }
  int paidCoins() const { return paidCoins_; }
  int paidGems() const { return paidGems_; }
  const std::string& paidSkin() const { return paidSkin_; }
  float arrowAngle() const { return arrowCurrent_; }
  int hapticPulses() const { return hapticPulses_; }

  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void OpenAnimations();
  void Pay(const WheelTreasure& t);
  void StartCounter();
  ICurrency* Currency() const;
  bool open_ = false, spinning_ = false, cardShown_ = false, closing_ = false, adAsked_ = false;
  bool freeSpinNow_ = false;
  int lastTreasure_ = -1;
  float stopAngle_ = 0;
  float spinTime_ = -1;
  float wheelAngle_ = 0;
  float hapticAngle_ = 0, arrowTarget_ = 0, arrowCurrent_ = 0, previousAngle_ = 0;
  int hapticPulses_ = 0;
  int paidCoins_ = 0, paidGems_ = 0;
  std::string paidSkin_;
  std::string pendingSkin_;
};

// [SECTION] Upgrades
// Three permanent upgrades with levels, in this order: "Income" (each level adds 10 % to a won
// level's coin reward), "Head start" (each level starts the hand one speed level higher) and
// "Offline" (each level is baseValue coins a minute away). A level costs coins, or for up to two
// upgrades a level (drawn anew with every level) a rewarded video. The content is the resource
// "Game/Upgrades"; the levels are saved with the session's save under the name + " grade".
struct Grade {
  float value = 0;  // shown nowhere
  float price = 0;  // of the level after this one
};

struct Upgrade {
  std::string name;  // the asset name, and the key of its saved level
  std::string description;
  int currentLevel = 0;
  float baseValue = 0;
  bool autoPrice = false;  // prices and limit from gradePrice and maxLevel, not the grades
  float gradePrice = 0;
  int maxLevel = 0;
  std::vector<Grade> grades;

  float GetAutoUpgradeValue() const { return baseValue * static_cast<float>(currentLevel); }
  // The last level: maxLevel with autoPrice, otherwise one level per grade.
  int LevelLimit() const;
  bool IsMaxed() const { return currentLevel >= LevelLimit(); }
  // What the next level costs, shown and charged alike: gradePrice x (level + 1) with autoPrice,
  // otherwise the price of the current level's grade; 0 at the limit.
  float Price() const;
  std::string SaveKey() const { return name + " grade"; }
};

// One upgrade's row on the panel.
class UIUpgradeSlot : public engine::ComponentT<UIUpgradeSlot> {
 public:
  engine::Ref<engine::ui::RectTransform> notifications;  // the badge, pulsing all the time
  engine::Ref<UIPerfectButton> perfectButton;            // the purchase button
  engine::Ref<engine::ui::RectTransform> normalGroup;    // the coin look of the button
  engine::Ref<engine::ui::RectTransform> adGroup;        // the video look of the button
  engine::Ref<engine::ui::Text> upgradeValue;            // the price, or "MAX"
  engine::Ref<engine::ui::Text> levelText;
  engine::Ref<engine::ui::Text> nameText;
};

class UpgradesUI : public engine::ComponentT<UpgradesUI, UIScreen> {
 public:
  static constexpr const char* kPlacement = "Upgrades";
  static constexpr const char* kButtonName = "Upgrades";  // on the start screen's menu
  static constexpr const char* kContentName = "Game/Upgrades";
  static constexpr const char* kMaxText = "MAX";
  static constexpr int kUpgrades = 3;
  static constexpr int kIncome = 0;
  static constexpr int kHeadStart = 1;
  static constexpr int kOffline = 2;
  static constexpr int kVideoPicks = 2;
  static constexpr int kIncomePercentPerLevel = 10;
  static constexpr float kBadgeScale = 1.2f;
  static constexpr float kBadgeSeconds = 1.0f;
  static constexpr float kPulseStagger = 1.0f;
  static constexpr float kRemoveCounterSeconds = 0.5f;

  std::vector<Upgrade> upgrades;             // exactly kUpgrades
  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  std::vector<engine::Ref<UIUpgradeSlot>> slots;  // one per upgrade
  std::vector<int> randomVideoUpgrades;
  // After a level was bought: the upgrade, its index, whether by video.
  engine::Event<const Upgrade&, int, bool> onUpgradePurchase;
  float runButtonDelay = 0;
  std::array<tween::Tween, kUpgrades> runButtonDelayTween;
  int WatchADUpgradeIndex = -1;
  engine::Ref<engine::ui::Button> closeButton;

  // The content's upgrades, levels 0, read once per process; the game's own three when the
  // resource is missing or damaged (logged).
  static const std::vector<Upgrade>& DefaultUpgrades();
  // The saved level of `upgrade`, brought into 0..its limit (logged when it had to be).
  static int LoadLevel(const Upgrade& upgrade);
  // Upgrade `index` as it stands now: the scene's panel's (a level just bought included), or the
  // content's with its saved level when there is no panel.
  static Upgrade CurrentUpgrade(int index);

  // A won level's reward with `incomeLevel` levels of "Income": +10 % a level, to the nearest
  // coin (a half rounds up).
  static int IncomeReward(int reward, int incomeLevel);
  // The speed level a hand starts at with `headStartLevel` levels of "Head start": one higher a
  // level, never above maxSpeedLevel (at most maxSpeedLevel - 1 levels of head start).
  static int StartSpeedLevel(int headStartLevel, int maxSpeedLevel);

  float GetUpgradePrice(int upgradeIndex) const;
  bool isUpgradeAvailable(int upgradeIndex) const;
  int GetAvailableUpgradesCount() const;
  void AddRandomVideoUpgrade();
  void UpdateUpgradesAvailability();
  void UpdateUpgradeAvailability(int i);
  virtual void PurchaseUpgrade(int i);
  void GetUpgradeAD(int upgradeIndex);
  virtual void GetUpgradeADCallback(bool success);
  // The video offers of this level: two independent draws of an upgrade index (they may agree).
  void PickVideoUpgrades();
  bool IsVideoUpgrade(int i) const;
  void SaveLevels() const;

  void Show() override;  // with the buttons up to date with the wallet
  bool Back() override;  // closes
  // A video for an upgrade is playing.
  bool watching() const { return adAsked_; }
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  ICurrency* Currency() const;
  int Balance() const;
  bool subscribed_ = false;
  bool adAsked_ = false;
};

// [SECTION] Offline earnings
// On the first game scene of a process: coins for the time away since "previous_time" (seconds
// since 1970 UTC as text, written on pause and quit), three hours at most, at the "Offline"
// upgrade's value a minute. Worth 11 coins or more, a window offers them, or three times as many
// for a rewarded video; the coins fly into the counter.
class UIOfflineEarnings : public engine::ComponentT<UIOfflineEarnings, UIScreen> {
 public:
  static constexpr const char* kSaveKey = "previous_time";
  static constexpr const char* kPlacement = "offline";
  static constexpr double kMaxSecondsAway = 10800.0;
  static constexpr int kMinOffer = 11;
  static constexpr int kVideoMultiplier = 3;
  static constexpr float kRaysTurnSeconds = 3.0f;
  static constexpr float kCloseDelay = 2.0f;

  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  engine::Ref<engine::ui::Text> earningsText;
  engine::Ref<engine::ui::Text> earningsForVideoText;
  engine::Ref<engine::ui::RectTransform> rays;
  engine::Ref<UIFlyCoin> flyCoin;
  engine::Ref<UIPerfectButton> videoButton;
  engine::Ref<engine::ui::Button> claimButton;
  int offlineEaringsCoins = 0;

  // The stored leaving time, or none when it is missing, empty or not a sane time (not a finite
  // number, or negative; logged).
  static std::optional<double> ReadPreviousTime();
  // Writes the leaving time (now, or `timestamp`).
  static void SavePreviousTime();
  static void SavePreviousTime(double timestamp);
  // Coins for leaving at `previousTime` with `now` as the time: the seconds between, in
  // 0..kMaxSecondsAway, a minute at `perMinute` coins, to the nearest coin (a half to even).
  static int Amount(double previousTime, double now, float perMinute);
  static int VideoAmount(int coins) { return coins * kVideoMultiplier; }

  // Computes the amount from the save and the "Offline" upgrade and offers it when worth it.
  void Initialize();
  void OfflineEarnings(int coins);
  // Pays the plain or the video amount and closes; once an offer.
  void Give(bool video);
  // The video button: the rewarded video, then Give(true) when it was watched.
  void WatchAD();

  bool offerOpen() const { return offerOpen_; }
  bool paying() const { return paying_; }
  int paidCoins() const { return paidCoins_; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  ICurrency* Currency() const;
  void Subscribe();
  bool subscribed_ = false;
  bool offerOpen_ = false;
  bool paying_ = false;
  bool adAsked_ = false;
  int paidCoins_ = 0;
  tween::Tween raysTween_;
};

// [SECTION] Level progress
// The pack's stages on the start screen (UIProgress), the rank with its XP bar (UIXP, fed from the
// saved "XP" and "Rank") and the league track on the finish screen (UILeaguesProgress, fed with
// the number of won levels). The ranks' XP and the leagues come from "Game/Leagues.json".
struct LeagueContent {
  std::string name;
  engine::Color color{1, 1, 1, 1};   // the badge's face
  engine::Color accent{1, 1, 1, 1};  // its rim and marks
};

struct ProgressContent {
  static constexpr const char* kResource = "Game/Leagues";
  static constexpr int kMaxLeagueSize = 20;  // the track's points
  // Levels in league 0, 1, ...; the last repeats for every later league.
  std::vector<int> stagesInLeague{5, 8, 10, 12, 15};
  // One picture per league, repeating in a cycle.
  std::vector<LeagueContent> leagues;
  // The XP needed to leave rank r: min(rankStepXP * r + rankBaseXP, rankMaxXP).
  int rankBaseXP = 500;
  int rankStepXP = 300;
  int rankMaxXP = 5000;

  int XPToLeave(int rank) const;
  // The rank reached with `totalXP` in all, and the XP into it.
  int RankOf(int64_t totalXP) const;
  int64_t XPBefore(int rank) const;  // total XP at the start of a rank
};

// Reads `resource` ("REWARDS: <file>: <field>: <what>" per problem); a refused file or field
// keeps the defaults (five leagues). False when anything was refused.
bool LoadProgressContent(std::string_view resource, ProgressContent& out);
// The content the screens use, loaded on first use (ResetRewardsStatics forgets it).
const ProgressContent& LevelProgressContent();
// The badge of a league, drawn from its colours and its place in the cycle.
std::shared_ptr<engine::ui::Sprite> LeaguePicture(const LeagueContent& league, int index);

struct ProgressPoint {
  engine::Ref<engine::ui::Image> progressPoint;      // its parent is the point's container
  engine::Ref<engine::ui::Image> progressPointIcon;  // optional
};

// A row of points (the current pack's stages), the current one pulsing, and an optional
// percentage bar.
class UIProgress : public engine::ComponentT<UIProgress> {
 public:
  std::vector<ProgressPoint> points;
  std::shared_ptr<engine::ui::Sprite> currentSprite, completeSprite, completeIcon;
  float completeScale = 1.0f;
  bool currentPointFadeAnimation = true;
  engine::Ref<engine::ui::Slider> progressSlider;
  engine::Ref<engine::ui::Text> progressText;
  std::optional<ProgressPoint> currentPoint;  // the last completed point
  int currentProgress = 0;
  int maxPoints = 0;

  float CurrentProgress() const;
  void Initialize(int progress, int totalPoints,
                  const std::vector<std::shared_ptr<engine::ui::Sprite>>* icons = nullptr);
  void ProgressToNext(bool withSlider);
  void MoveProgress(float progress);
  void OnDestroy() override;

 private:
  void StopPoint(const ProgressPoint& point);
  void RefreshText(float value);
};

// Configured record of a rank's XP; nothing reads it.
struct RanksData {
  float RankXP = 0;
  float RankXPBonus = 0;
};

// The rank bar: the XP into the rank over the XP needed, filling over kFillSeconds.
class UIXP : public engine::ComponentT<UIXP> {
 public:
  static constexpr float kFillSeconds = 1.2f;
  static constexpr float kHapticEvery = 0.1f;

  int currentRank = 0;
  // When a fill ends: the rank and the bar's value.
  engine::Event<int, float> onLevelUP;
  // Once for every rank the bar reaches while filling.
  engine::Event<int> onRankUp;
  engine::Ref<engine::ui::Slider> slider;
  engine::Ref<engine::ui::Text> currentLevelText, nextLevelText, rankXPText;

  void Initialize(float myXP, int myRank);
  // Adds XP over kFillSeconds of game time after `delay` seconds.
  void SetXP(float XP, float delay);
  bool filling() const { return filling_; }
  float value() const;
  float maximum() const;

  void Update() override;

 private:
  void SetMaximum(int rank);
  void RefreshTexts();
  bool filling_ = false;
  float wait_ = 0;
  float remaining_ = 0;
  float speed_ = 0;
  float sinceHaptic_ = 0;
};

// The saved XP: "XP" is all the XP earned, "Rank" the rank it reaches by the content.
struct SavedXP {
  static constexpr const char* kXPKey = "XP";
  static constexpr const char* kRankKey = "Rank";
  static constexpr int kWinXP = 100;
  static constexpr int kBotWinXP = 30;  // finished, but after the bot
  static constexpr int kFailXP = 0;
  static constexpr int kMaxXP = 1000000000;

  int xp = 0;
  int rank = 0;

  // The saved values, damaged ones brought into range (logged "REWARDS: ...").
  static SavedXP Load();
  void Save() const;
  void Add(int amount);
  // What a level's end pays: a win, a win after the bot, or a fail.
  static int ForResult(bool won, bool botWon);
};

// The league track: the current league's levels as points, key markers after its 5th, 10th and
// 14th levels, its picture and the next league's.
class UILeaguesProgress : public engine::ComponentT<UILeaguesProgress, UIScreen> {
 public:
  static constexpr std::array<int, 3> kKeyLevels{5, 10, 14};

  std::vector<engine::Ref<engine::ui::Image>> levelsPointsFill;
  std::vector<engine::Ref<engine::ui::Image>> keysDone;  // 3
  std::vector<engine::Ref<engine::ui::RectTransform>> labels;
  engine::Ref<engine::ui::Text> levelText;
  engine::Ref<engine::ui::HorizontalLayoutGroup> layout;
  std::vector<int> stagesInLeague{5, 8, 10, 12, 15};
  std::shared_ptr<engine::ui::Sprite> currentSprite, completeSprite;
  engine::Ref<engine::ui::Image> currentSkin, nextSkin;
  engine::Ref<engine::ui::Text> leagueText;  // the league's name
  std::vector<std::shared_ptr<engine::ui::Sprite>> stageSkins;
  std::vector<std::string> stageSkinNames;  // beside stageSkins
  int loops = 0;
  int league = 0;
  int level = 0;
  std::vector<int> LevelNumbersInCurrentLeague;
  engine::Ref<engine::ui::Image> currentLevelImage;

  // The 1-based position of a 0-based level in its league; `leagueOut` gets the league number.
  int GetLevelInLeague(int level, int* leagueOut = nullptr) const;
  void InitializeUI(int currentLevel);
  void ProgressTo();
  // A clone of label `labelID` over point `level` (1-based); nullptr (logged) when there is none.
  engine::ui::RectTransform* ShowLabelAt(int labelID, int level);

  void OnDestroy() override;

 private:
  void StopPoint(engine::ui::Image& point);
  std::vector<engine::Ref<engine::GameObject>> shownLabels_;
};

// The players of the league beside the track: the player in playerColor, the others named from
// the bots' nickname lists, each with a league picture.
class UIPlayersList : public engine::ComponentT<UIPlayersList> {
 public:
  engine::Color playerColor{1, 1, 1, 1};
  engine::Ref<engine::ui::RectTransform> listContainer;
  std::vector<std::shared_ptr<engine::ui::Sprite>> pictures;
};

// [SECTION] Set-up
// Builds the reward screens into every game scene (joining the screens' registry), accepts the
// level's keys on a win, and adds the after-level steps in the game's order: the chest room after
// a win that brings the keys to three, the gift box after a won bonus stage, the lottery after a
// won stage whose id is a multiple of 8 while a skin is left to draw, the roulette after a won
// stage whose id is a multiple of 10; the fortune wheel joins the start screen's menu.
void InstallRewards();
// Process-lifetime state back to its start. For tests.
void ResetRewardsStatics();

}  // namespace tiptoe
