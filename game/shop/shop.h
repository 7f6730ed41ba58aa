// The skin shop: the catalogue of skins with its saved state (what is owned, worn, paid and
// watched), the shop screen that sells it, and the skin gift that a completed level bar offers.
//
//   auto shop = std::make_shared<tiptoe::ShopContent>();
//   tiptoe::LoadShopContent(contentDir, *shop);    // Resources/Shop/Catalogue.json, checked
//   tiptoe::InstallShop(shop);                      // after InstallScreens, before RegisterScenes
//   tiptoe::UIManager::GetModule<tiptoe::UIShop>()->Show();
//
// [SECTION] Index
//   Content ......... the catalogue's file formats, ShopContent, LoadShopContent
//   Items ........... UIShopItem (a skin: its asset and its per-level clone)
//   Slots ........... UISelectableItem, UIShopSlot, UIShopTab, UIShopPage
//   Shop ............ UIShop: the catalogue's state (the saved keys, unlocks, selection, queries)
//                     and the screen (tabs, pages, purchases, previews)
//   Gift ............ UIGiveSkin
//   Icons ........... SkinIcons (icons drawn from each skin's own preview)
//   Set-up .......... InstallShop, ResetShopStatics
//
// Ownership: the content (ShopContent) lives for the process and is never changed. Every level
// builds the shop anew: each page's items are cloned for the level, and all run-time state
// (owned, watched, missed level skins) lives on the clones. A skin is known by its asset name,
// unique across the catalogue. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/event/event.h"
#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/particles/particles.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/core/core.h"
#include "game/gameplay/gameplay.h"
#include "game/ui/ui.h"
#include "tween/tween.h"

namespace tiptoe {

class UIShop;
class UIShopItem;
class UIShopSlot;
class UIShopPage;

// [SECTION] Content
// Resources/Shop/Catalogue.json:
//   {"shareCategoriesSelectedItem": false,
//    "categories": [{"categoryName": "Gloves", "disabled": false,
//                    "pages": [{"pageName": "Classics", "pageFlag": "<sprite>", "pageColor": "#RRGGBB",
//                               "buttonsType": "FreeSkinAD" | "FreeMoneysAD" | "Hidden",
//                               "price": [300, 450, 600], "items": ["<item>", ...]}, ...]}, ...]}
// Resources/Shop/Items/<item>.json, one per skin, every key optional but "skinType":
//   {"skinType": "wear" | "item", "unlocked": false, "selectedByDefault": false,
//    "unlockedIcon": "<sprite>", "lockedIcon": "<sprite>", "skinProgressIcon": "<sprite>",
//    "skinTemplate": "<object template>", "skinPreview": "<object template>",
//    "alphaMask": "<texture>", "onlyForVideo": false, "requiredWatchedVideos": 0,
//    "onlyForPassedLevel": false, "requiredLevelToPass": 0, "iconRotation": [x, y, z],
//    "iconScale": 1, "previewScale": 1, "weight": 1, "additionalData": [...]}
// Names are resource names under Resources/ (no extension). Icons left out are drawn from the
// skin's preview (SkinIcons). Every problem is logged as "SHOP: <file>: <field>: <what>"; an item
// named twice in the catalogue is refused naming both places; a refused catalogue leaves no shop.
enum class ButtonsType : int32_t { FreeSkinAD = 0, FreeMoneysAD = 1, Hidden = 2 };
std::span<const std::string_view> EnumNames(ButtonsType);

struct ShopPageContent {
  std::string pageName;
  std::shared_ptr<engine::ui::Sprite> pageFlag;  // may be null
  engine::Color pageColor = engine::Color::White();
  ButtonsType buttonsType = ButtonsType::FreeSkinAD;
  std::vector<int> price;                     // at least one entry
  std::vector<std::string> items;             // item names, in slot order
};

struct ShopCategoryContent {
  std::string categoryName;
  bool disabled = false;
  std::vector<ShopPageContent> pages;
};

struct ShopContent {
  bool shareCategoriesSelectedItem = false;
  std::vector<ShopCategoryContent> categories;
  // Every item asset the catalogue names, by name.
  std::map<std::string, std::shared_ptr<const UIShopItem>, std::less<>> items;
};

// Loads and checks the catalogue under `dir`/Resources (the engine's content directory must be
// `dir`; templates are loaded to check them, so register the component types first). False when
// anything was refused; `out` is then empty (no categories).
bool LoadShopContent(const std::filesystem::path& dir, ShopContent& out);

// [SECTION] Items
// One skin. The loaded asset is shared and never changed; a level's pages hold clones made with
// Clone(), which carry the run-time state.
class UIShopItem : public ISkin {
 public:
  std::string name;  // the asset name: the skin's identity
  ISkinType skinType = ISkinType::wear;
  bool unlocked = false;
  bool selectedByDefault = false;
  std::shared_ptr<engine::ui::Sprite> unlockedIcon, lockedIcon, skinProgressIcon;
  std::string skinTemplateName, skinPreviewName;  // resource names (Resources::Load)
  std::shared_ptr<engine::Texture> alphaMask;
  bool onlyForVideo = false;
  int requiredWatchedVideos = 0;
  bool onlyForPassedLevel = false;
  int requiredLevelToPass = 0;
  engine::Vec3 iconRotation{0.0f};
  float iconScale = 1.0f;
  float previewScale = 1.0f;
  float weight = 1.0f;
  nlohmann::json additionalData = nlohmann::json::array();

  // Run time, on clones only.
  engine::Ref<UIShopSlot> usedSlot;
  int videosWatched = 0;
  bool switchedFromLevelToVideo = false;
  // The shop that cloned it (for GetAdditionalData(-1) and UnlockSkin's slot refresh).
  engine::Ref<UIShop> shop;

  std::shared_ptr<UIShopItem> Clone() const;

  // Neither owned nor earned otherwise: what a random purchase may pick.
  bool IsCoinSkin() const { return !unlocked && !onlyForVideo && !onlyForPassedLevel; }
  bool IsLevelSkin() const { return onlyForPassedLevel || switchedFromLevelToVideo; }

  // ISkin
  ISkinType GetSkinType() const override { return skinType; }
  void UnlockSkin(bool unlock) override;
  std::string GetName() const override { return name; }
  std::shared_ptr<engine::ui::Sprite> GetIcon() const override;
  std::shared_ptr<engine::ui::Sprite> GetProgressIcon() const override;
  std::shared_ptr<engine::Texture> GetWearAlphaMask() const override { return alphaMask; }
  engine::GameObject* InstantiatePreview() const override;
  const engine::GameObject* GetPreview() const override;
  const engine::GameObject* GetTemplate() const override;
  nlohmann::json GetAdditionalData(int dataIndex) const override;
  // The locked look of the slot icon.
  std::shared_ptr<engine::ui::Sprite> GetLockedIcon() const;
};

// [SECTION] Icons
// Icons a skin's content leaves out, drawn once per process from the skin's own preview with a
// capture camera when a renderer draws (RealtimeCapture); headless, a plain placeholder. The
// locked icon is the drawn icon as a dark silhouette.
class SkinIcons {
 public:
  enum class Kind : uint8_t { Unlocked, Locked, Progress };
  // Never null. With a renderer the sprite is transparent until its icon is drawn a few frames
  // later (a few icons a frame, in the order asked); the same sprite then shows it.
  static std::shared_ptr<engine::ui::Sprite> For(const UIShopItem& item, Kind kind);
  // Icons still waiting to be drawn.
  static int Pending();
  static void Clear();  // for tests and a new content directory
};

// [SECTION] Slots
class UISelectableItem : public engine::Component, public engine::ui::IPointerDownHandler {
 public:
  bool selected = false;
  std::string clickSound;
  engine::Ref<engine::ui::Image> icon;
  engine::Ref<engine::ui::Image> background;
  engine::Ref<engine::ui::Image> highlight;
  engine::Ref<engine::ui::Image> selectedBack;
  engine::Ref<engine::ui::Image> lockedImage;
  engine::Ref<engine::ui::Text> itemNameText;

  virtual void HighlightSlot();
  virtual void HighlightSlot(bool sound);
  virtual void Select();
  virtual void Unselect();
  void OnPointerDown(engine::ui::PointerEventData& /*eventData*/) override {}
  // Declares the widgets, so a copy of a template points at its own.
  void VisitFields(engine::FieldVisitor& v) override;

 protected:
  UISelectableItem() = default;
};

class UIShopSlot : public engine::ComponentT<UIShopSlot, UISelectableItem> {
 public:
  std::shared_ptr<UIShopItem> item;
  engine::Ref<UIShopPage> page;
  engine::Ref<UIShop> shop;
  engine::Ref<engine::ui::CanvasGroup> videoFlagGroup;
  engine::Ref<engine::ui::Text> videosText;
  engine::Ref<engine::ui::CanvasGroup> levelRequiredGroup;
  engine::Ref<engine::ui::Text> levelRequiredText;
  bool isInteractive = true;
  tween::Tween exitShopTween;

  void InitalizeSlot(std::shared_ptr<UIShopItem> fill);
  void EnableVideoFlag();
  void EnableLevelFlag(bool show);
  void SetWatchedVideosCount(int count);
  void VizualizeUnlock();
  bool IsAvailableToBuy() const;
  bool isAvailableToSelect() const { return true; }
  // Selecting the already selected slot with exitOnDoubleSelect closes the shop.
  void Select(bool exitOnDoubleSelect);
  using UISelectableItem::Select;
  void HighlightSlot() override;
  void OnPointerDown(engine::ui::PointerEventData& eventData) override;
  void VisitFields(engine::FieldVisitor& v) override;
};

class UIShopTab : public engine::ComponentT<UIShopTab> {
 public:
  engine::Ref<engine::GameObject> activeTab;
  engine::Ref<engine::ui::Button> button;
  std::array<engine::Ref<engine::ui::Text>, 2> tabTitles;

  void LoadTab(const std::string& title, std::function<void()> buttonEvent);
  void SetTab(bool enabled);
  void VisitFields(engine::FieldVisitor& v) override;
};

class UIShopPage : public engine::ComponentT<UIShopPage> {
 public:
  float pagePosition = 0;
  engine::Ref<engine::ui::Text> pageName;
  engine::Ref<engine::ui::Image> pageImage;
  engine::Color pageColor = engine::Color::White();
  std::vector<engine::Ref<UIShopSlot>> slots;  // all start inactive

  void OnEnable() override;  // the slots pop in one after another
  void VisitFields(engine::FieldVisitor& v) override;
};

// [SECTION] Shop
class UIShop : public engine::ComponentT<UIShop, UIScreen>, public ISkinCatalogue {
 public:
  static constexpr const char* kShopDataKey = "ShopData_";
  static constexpr const char* kSelectedKey = "SelectedShopSkin_";
  static constexpr const char* kPricesKey = "ShopDataPrices_";
  static constexpr const char* kVideosKey = "ShopDataVideosWatched_";
  static constexpr const char* kSkinPlacement = "shop";
  static constexpr const char* kVideoSkinPlacement = "Shop_Epic_Category";
  static constexpr int kMoneysForVideo = 200;
  // The start screen's menu button that opens the shop.
  static constexpr const char* kShopButton = "Shop";

  // A page of the catalogue as the level holds it.
  struct ShopPage {
    const ShopPageContent* content = nullptr;
    std::vector<std::shared_ptr<const UIShopItem>> items;  // the assets, in slot order
    int currentPriceID = 0;
    engine::Ref<UIShopPage> pageUI;
    int GetActualPrice() const;
  };
  struct ShopCategory {
    const ShopCategoryContent* content = nullptr;
    std::vector<ShopPage> pages;
    std::string selectedItem;
    bool categoryLoaded = false;
    const std::string& categoryName() const { return content->categoryName; }
    bool disabled() const { return content->disabled; }
  };
  struct LevelItemProgressInfo {
    std::vector<std::shared_ptr<UIShopItem>> levelItems;
    float currentProgress = 0;
    float progressToAddPerStage = 0;
  };

  // [SECTION] State (the catalogue)
  bool shareCategoriesSelectedItem = false;
  engine::Ref<ICurrency> currencyInterface;  // none: the wallet's instance
  std::vector<ShopCategory> categories;
  std::shared_ptr<UIShopItem> sharedSelectedItem;
  engine::Event<std::shared_ptr<const ISkin>, int> onItemSelectedEvent;
  int currentCategory = 0;
  int currentPage = 0;
  bool isRunning = false;
  bool isItemBoughtBeforeExit = false;
  bool shopFullyLoaded = false;

  // Builds the categories from `content` (the screen's widgets must exist); no loading yet.
  void Configure(const ShopContent& content);

  // Once per level. A damaged saved key is logged once and read for what it still holds; a saved
  // selection that is not owned gives the default skin (else the category's first owned one).
  void PreloadAllCategories(int currentStageID);
  void LoadCategory(int categoryIndex, std::string_view unlockedItems, int currentLevel);
  void SaveData();
  void SelectItem(std::string_view item);
  // Owned skins only: a locked one is refused (logged), so nothing wears a skin for free.
  void SelectItem(UIShopSlot* slotToSelect);
  void BuyInstant(UIShopSlot* slot, bool select, std::string_view eventType);
  void BuyInstant(std::string_view itemName, bool select, std::string_view eventType);
  void BuyInstantRandom(bool select, int category, std::string_view eventType);
  void PassWatchedVideo(UIShopSlot* slot);
  void UnlockAll();

  UIShopSlot* GetItemSlot(std::string_view itemName) const;
  UIShopSlot* GetRandomSlot(int category, const std::vector<std::string>* bans = nullptr) const;
  ShopCategory* GetItemCategory(std::string_view item);
  int GetItemCategoryIndex(std::string_view item) const;
  std::vector<UIShopSlot*> GetAllSlots(bool inactiveSlots = false) const;
  std::vector<UIShopSlot*> GetCategorySlots(int category, bool inactiveSlots) const;
  std::vector<UIShopSlot*> GetPageSlots(int category, int page) const;
  ShopCategory* GetActualCategory();
  ShopPage* GetActualPage();
  bool IsPageComplete(int category, int page, bool countVideoSlots) const;
  // Pages with buttons and something left to buy whose price is strictly below the coins, in
  // categories that can be opened (a "Soon" tab counts none).
  int GetAvailablePages() const;
  UIShopSlot* GetFirstLockedLevelItem() const;
  // The bar towards the nearest pending level skins, from the highest level skin got at or below
  // their level (one got early, a later level's, does not move the start).
  std::optional<LevelItemProgressInfo> GetProgressInfoForCurrentLockedItem(int currentStageID) const;
  // The lowest weight among `slots`, the first of equal ones (so shuffle first for a random tie).
  static UIShopSlot* GetSlotByWeightPriority(const std::vector<UIShopSlot*>& slots);

  // ISkinCatalogue (the hands).
  std::vector<std::shared_ptr<const ISkin>> GetCategorySkins(int category,
                                                            bool inactiveSlots) override;
  engine::Event<std::shared_ptr<const ISkin>, int>& onItemSelected() override {
    return onItemSelectedEvent;
  }

  // [SECTION] Screen
  engine::Ref<engine::SkinnedMeshRenderer> previewWearTarget;
  engine::Ref<engine::ui::RectTransform> previewHolder;
  engine::Ref<engine::ui::Text> lockedText;
  engine::Ref<engine::ui::Text> priceText;
  engine::Ref<engine::ui::RectTransform> shopButtonMarker;
  engine::Ref<engine::ParticleEffect> selectEffect;
  engine::Ref<engine::ui::RectTransform> rays;
  engine::Ref<engine::GameObject> shopTabTemplate;  // inactive, carries a UIShopTab
  engine::Ref<engine::ui::HorizontalLayoutGroup> shopTabHolder;
  engine::Ref<engine::GameObject> pageTemplate;     // inactive, carries a UIShopPage
  engine::Ref<engine::ui::RectTransform> pagesRect;
  engine::Ref<engine::ui::ScrollRect> scroll;
  std::vector<engine::Ref<engine::ui::Toggle>> toggles;
  engine::Ref<engine::ui::CanvasGroup> buttonGroup;
  engine::Ref<UIPerfectButton> buyButton, watchADButton, videoSkinButton;
  engine::Ref<UIPerfectButton> customEventButton;
  engine::Ref<engine::ui::Button> exitButton;
  engine::Ref<engine::ui::Button> leftPageArrow, rightPageArrow;
  // The 3D preview: a camera drawing the preview stage into a texture the raw image shows.
  engine::Ref<engine::Camera> previewCamera;
  engine::Ref<engine::ui::RawImage> previewImage;
  std::vector<engine::Ref<UIShopTab>> tabs;
  bool isInteractable = false;
  engine::Ref<engine::GameObject> activePreview;
  std::vector<engine::Ref<engine::GameObject>> activeWears;
  engine::Ref<UIShopSlot> currentPreviewSlot;
  engine::Ref<UIShopSlot> currentVideoPreviewSlot;
  engine::Ref<UIShopSlot> lastPreviewItem;
  int swipe = 0;
  float xTemp = 0;

  void Show() override;
  void ExitShop();
  void CreateCategoryTabs();
  void CreatePages(int categoryIndex);
  void ChangeCategory(int categoryIndex, bool firstOpen);
  void UpdateButtons();
  void HideButtons(bool hide);
  void SetInteractive(bool interactive);
  void Buy();
  void Buy(bool getMoneys, bool changePrice);
  void GetSkinForADVideo();
  void GetMoneysForADVideo();
  void AddMoneys(bool success);
  void WatchItemVideo(UIShopSlot* slot);
  void VideoPreviewSelect(UIShopSlot* slotToPreview);
  void UnselectCurrentVideoPreview();
  void RequestCustomButton(std::function<void()> onClick);
  void HideCustomButton();
  void Previews(UIShopSlot* slot);
  void UpdateWearPreviews(int category);
  void RunPreviewAnimation();
  void EnableShopButtonMarker(bool active);
  void PlayBuyEffect(UIShopSlot* slot);
  void NextPage();
  void PreviousPage();
  void OnFingerStartDrag();
  void OnFingerDrag();
  void OnFingerRelease();
  void SwipePage(int pageID);
  void UpdatePageArrows();
  void HidePageArrows();
  void ShowPageArrows();

  // Escape: closes the shop (taken but ignored while a purchase or video runs).
  bool Back() override;

  void Awake() override;  // installs itself as the hands' skin catalogue
  // Also called by the screen's group each time it is shown (the shop's "object" is the group).
  void OnEnable() override;
  void OnDestroy() override;

 private:
  ICurrency* Currency() const;
  // The custom button's pop-in and fade-out, so that one cuts the other short.
  tween::Tween customShow_, customHide_;
};

// [SECTION] Gift
// The skin gift after a completed level bar: the skins shown on a hand model (wear) or alone
// (item), granted for a rewarded video.
class UIGiveSkin : public engine::ComponentT<UIGiveSkin, UIScreen> {
 public:
  static constexpr const char* kPlacement = "skin_gift";

  float showDelay = 0.4f;
  engine::Ref<engine::ui::RectTransform> wearTargetCanvas;
  engine::Ref<engine::SkinnedMeshRenderer> wearTarget;
  engine::Ref<engine::ui::Text> header;
  engine::Ref<engine::ui::CanvasGroup> buttonCanvas;
  engine::Ref<UIPerfectButton> adButton;
  engine::Ref<engine::ui::Text> noThanks;
  engine::Ref<engine::ParticleEffect> openGiftFX, itemFX;
  engine::Ref<engine::ui::RectTransform> rays;
  engine::Ref<engine::Transform> treasurePreviewHolder;
  std::vector<std::shared_ptr<ISkin>> treasure;
  engine::Ref<engine::GameObject> temporalTreasurePreview;
  bool opened = false;
  // The decline's button (on `noThanks`) and the 3D preview's camera and image.
  engine::Ref<engine::ui::Button> noThanksButton;
  engine::Ref<engine::Camera> previewCamera;
  engine::Ref<engine::ui::RawImage> previewImage;
  // The wear previews fitted on the hand model now (run time).
  std::vector<engine::Ref<engine::GameObject>> wearPreviews;

  virtual bool IsAvailable() const { return true; }
  virtual std::string GetScreenName() const { return {}; }
  void EnableGift(std::vector<std::shared_ptr<ISkin>> skins);
  void WatchAD();
  void OpenGift(bool success);
  void InitializeGift(const std::string& headerText);
  bool InstantiatePreview();
  void GiveSkinLogic();
  void FadeRaysAndWaves();
  void Hide() override;
  void Reset() override;
  // Escape is the decline once it can be pressed; the gift keeps the key while it is shown.
  bool Back() override;

  // A video was watched for this gift: its skins are the player's from that moment on.
  bool granted() const { return granted_; }
  // The screen is on its way out (declined, or the gift opened): onScreenClose was raised.
  bool closing() const { return closing_; }

 private:
  void GrantSkins();
  bool adAsked_ = false;
  bool granted_ = false;
  bool closing_ = false;
};

// [SECTION] Set-up
// Builds the shop and the gift screen into every game scene (joining the screens' registry),
// installs the shop as the hands' catalogue and the finish screen's skin services, puts a SHOP
// button on the start screen, and preloads the catalogue when the level starts. `content` must
// outlive the scenes; an empty catalogue gives a shop without categories.
void InstallShop(std::shared_ptr<const ShopContent> content);
// Process-lifetime state back to its start (icon cache). For tests.
void ResetShopStatics();

}  // namespace tiptoe
