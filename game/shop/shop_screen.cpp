// The shop screen's behaviour: opening and closing, tabs and pages, the purchase area and its
// flows (random skin for coins or a video, coins for a video, videos towards one skin), the slots'
// looks, the 3D previews and the page navigation. The catalogue state is shop_state.cpp.
//
// [SECTION] Index
//   Helpers ........ wallet, sound, fades
//   Slots .......... UISelectableItem, UIShopSlot, UIShopTab, UIShopPage
//   Opening ........ Show, OnEnable, ExitShop, Back
//   Tabs and pages . CreateCategoryTabs, CreatePages, ChangeCategory
//   Purchase area .. UpdateButtons, HideButtons, SetInteractive
//   Purchases ...... Buy, GetSkinForADVideo, GetMoneysForADVideo, AddMoneys
//   Video skins .... VideoPreviewSelect, UnselectCurrentVideoPreview, RequestCustomButton,
//                    HideCustomButton, WatchItemVideo
//   Previews ....... Previews, UpdateWearPreviews, RunPreviewAnimation, EnableShopButtonMarker,
//                    PlayBuyEffect
//   Navigation ..... NextPage, PreviousPage, drags, SwipePage, arrows
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/base.h"
#include "game/shop/shop_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using engine::Vec2;
using engine::Vec3;

constexpr float kFade = 0.35f;
constexpr float kArrowFade = 0.25f;
constexpr float kPageTween = 0.2f;
constexpr float kPageGap = 50;
constexpr float kDragStep = 10;
// An item preview next to the hand-sized preview stage (the hand is about two units tall).
constexpr float kItemPreviewScale = 1.6f;
constexpr const char* kSelectSlotSound = "UI_shop_select_slot";
constexpr const char* kCategorySound = "UI_shop_category";

// [SECTION] Helpers
ICurrency* Wallet(const UIShop& shop) {
  if (ICurrency* wallet = shop.currencyInterface.Get()) return wallet;
  return UserData::instance.Get();
}

int Balance(const UIShop& shop) {
  const ICurrency* wallet = Wallet(shop);
  return wallet ? wallet->GetMoneys(false, MoneyType::MainCurrency) : 0;
}

using ui_internal::Play;
using ui_internal::ShowRewarded;

tween::Tween FadeGraphic(eu::Graphic& graphic, float to, float duration) {
  engine::Ref<eu::Graphic> ref(&graphic);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&graphic);
}

tween::Tween FadeGroup(eu::CanvasGroup& group, float to, float duration) {
  engine::Ref<eu::CanvasGroup> ref(&group);
  return tween::To([ref] { return ref ? ref->alpha() : 0.0f; },
                   [ref](const float& a) {
                     if (ref) ref->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&group);
}

void SetGroupAlpha(const engine::Ref<eu::CanvasGroup>& group, float alpha) {
  if (eu::CanvasGroup* g = group.Get()) {
    tween::Kill(g);
    g->SetAlpha(alpha);
  }
}

void SetImageAlpha(const engine::Ref<eu::Image>& image, float alpha) {
  if (eu::Image* i = image.Get()) {
    tween::Kill(i);
    i->SetAlpha(alpha);
  }
}

void SetText(const engine::Ref<eu::Text>& text, std::string value) {
  if (eu::Text* t = text.Get()) t->SetText(std::move(value));
}

void SetButtonInteractable(eu::Button* button, bool interactable) {
  if (button) button->interactable = interactable;
}

// The page's built position in the scrolled rectangle: pages side by side, a gap between them.
void PlacePage(UIShopPage& page, int index) {
  auto* rt = page.GetComponent<eu::RectTransform>();
  if (!rt) return;
  const float width = rt->rect().width;
  page.pagePosition = -(width * static_cast<float>(index)) - kPageGap * static_cast<float>(index);
  rt->SetAnchors(Vec2(0, 0.5f), Vec2(0, 0.5f));
  rt->SetAnchoredPosition(Vec2((width + kPageGap) * static_cast<float>(index) + width * 0.5f, 0));
}

// In-sine as the pick sweep's ramp: 1 - cos(t pi/2), keyed with its slopes.
tween::Curve InSine() {
  std::vector<tween::Keyframe> keys;
  constexpr int kKeys = 8;
  constexpr float kHalfPi = 1.5707964f;
  for (int i = 0; i <= kKeys; ++i) {
    const float t = static_cast<float>(i) / kKeys;
    const float slope = kHalfPi * std::sin(t * kHalfPi);
    keys.push_back({t, 1.0f - std::cos(t * kHalfPi), slope, slope});
  }
  return tween::Curve(std::move(keys));
}

}  // namespace

// [SECTION] Slots
void UISelectableItem::HighlightSlot() { HighlightSlot(true); }

void UISelectableItem::HighlightSlot(bool sound) {
  if (sound) Play(kSelectSlotSound);
  eu::Image* flash = highlight.Get();
  if (!flash) return;
  tween::Kill(flash);
  tween::Sequence::Create()
      .Append(FadeGraphic(*flash, 1.0f, 0.1f))
      .Append(FadeGraphic(*flash, 0.0f, 0.4f))
      .SetTarget(flash);
}

void UISelectableItem::Select() {
  if (eu::Image* back = selectedBack.Get()) back->gameObject().SetActive(true);
  selected = true;
  if (eu::Image* flash = highlight.Get()) {
    tween::Kill(flash);
    flash->SetColor(engine::Color(1, 1, 1, 1));
  }
}

void UISelectableItem::Unselect() {
  if (eu::Image* flash = highlight.Get()) {
    tween::Kill(flash);
    flash->SetColor(engine::Color(1, 1, 1, 0));
  }
  if (eu::Image* back = selectedBack.Get()) back->gameObject().SetActive(false);
  selected = false;
}

void UISelectableItem::VisitFields(engine::FieldVisitor& v) {
  v.Field("selected", selected);
  v.Field("clickSound", clickSound);
  v.Field("icon", icon);
  v.Field("background", background);
  v.Field("highlight", highlight);
  v.Field("selectedBack", selectedBack);
  v.Field("lockedImage", lockedImage);
  v.Field("itemNameText", itemNameText);
}

void UIShopSlot::VisitFields(engine::FieldVisitor& v) {
  UISelectableItem::VisitFields(v);
  v.Field("page", page);
  v.Field("shop", shop);
  v.Field("videoFlagGroup", videoFlagGroup);
  v.Field("videosText", videosText);
  v.Field("levelRequiredGroup", levelRequiredGroup);
  v.Field("levelRequiredText", levelRequiredText);
  v.Field("isInteractive", isInteractive);
}

void UIShopSlot::InitalizeSlot(std::shared_ptr<UIShopItem> fill) {
  gameObject().SetActive(true);
  item = std::move(fill);
  if (!item) return;
  item->usedSlot = this;
  // The locked look, whatever the slot showed before.
  SetImageAlpha(lockedImage, 1);
  SetGroupAlpha(videoFlagGroup, 0);
  SetGroupAlpha(levelRequiredGroup, 0);
  if (eu::Image* image = icon.Get()) {
    tween::Kill(image);
    image->transform().SetLocalScale(Vec3(item->iconScale));
    image->transform().SetLocalEulerAngles(item->iconRotation);
    image->SetColor(engine::Color(1, 1, 1, 1));
    image->SetSprite(item->GetLockedIcon());
  }
  if (item->onlyForVideo) EnableVideoFlag();
  if (item->onlyForPassedLevel) EnableLevelFlag(true);
}

void UIShopSlot::EnableVideoFlag() {
  if (!item || !item->onlyForVideo) return;
  // A video skin shows what it is, under the lock.
  if (eu::Image* image = icon.Get()) image->SetSprite(item->GetIcon());
  SetImageAlpha(lockedImage, 1);
  SetGroupAlpha(videoFlagGroup, 1);
  SetText(videosText, "0/" + std::to_string(item->requiredWatchedVideos));
}

void UIShopSlot::EnableLevelFlag(bool show) {
  if (!show) {
    SetGroupAlpha(levelRequiredGroup, 0);
    return;
  }
  if (!item || !item->onlyForPassedLevel) return;
  SetGroupAlpha(levelRequiredGroup, 1);
  SetText(levelRequiredText, "LVL" + std::to_string(item->requiredLevelToPass));
}

void UIShopSlot::SetWatchedVideosCount(int count) {
  if (!item) return;
  item->videosWatched = count;
  SetText(videosText, std::to_string(count) + "/" + std::to_string(item->requiredWatchedVideos));
}

void UIShopSlot::VizualizeUnlock() {
  if (!item) return;
  if (eu::Image* image = icon.Get()) {
    image->SetSprite(item->GetIcon());
    tween::Kill(image);
    FadeGraphic(*image, 1.0f, 0.25f);
  }
  if (eu::Image* lock = lockedImage.Get()) {
    tween::Kill(lock);
    FadeGraphic(*lock, 0.0f, 0.25f);
  }
  if (item->IsLevelSkin()) SetGroupAlpha(levelRequiredGroup, 0);
  if (item->onlyForVideo) SetGroupAlpha(videoFlagGroup, 0);
}

bool UIShopSlot::IsAvailableToBuy() const { return item && item->IsCoinSkin(); }

void UIShopSlot::Select(bool exitOnDoubleSelect) {
  if (selected && exitOnDoubleSelect)
    if (UIShop* s = shop.Get()) s->ExitShop();
  UISelectableItem::Select();
}

void UIShopSlot::HighlightSlot() { UISelectableItem::HighlightSlot(true); }

void UIShopSlot::OnPointerDown(eu::PointerEventData& /*eventData*/) {
  UIShop* s = shop.Get();
  if (!isInteractive || !item || !s) return;
  if (item->unlocked) {
    s->SelectItem(std::string_view(item->name));
  } else if (item->onlyForVideo) {
    s->VideoPreviewSelect(this);
  }
}

void UIShopTab::LoadTab(const std::string& title, std::function<void()> buttonEvent) {
  for (const engine::Ref<eu::Text>& text : tabTitles) SetText(text, title);
  eu::Button* b = button.Get();
  if (!b) return;
  b->onClick.Clear();
  if (buttonEvent) b->onClick.Add(engine::Callback<>(this, std::move(buttonEvent)));
}

void UIShopTab::SetTab(bool enabled) {
  if (engine::GameObject* active = activeTab.Get()) active->SetActive(enabled);
  if (eu::Button* b = button.Get()) b->gameObject().SetActive(!enabled);
}

void UIShopTab::VisitFields(engine::FieldVisitor& v) {
  v.Field("activeTab", activeTab);
  v.Field("button", button);
  v.Field("tabTitle0", tabTitles[0]);
  v.Field("tabTitle1", tabTitles[1]);
}

void UIShopPage::OnEnable() {
  for (size_t i = 0; i < slots.size(); ++i) {
    UIShopSlot* slot = slots[i].Get();
    if (!slot) continue;
    engine::Transform& t = slot->transform();
    tween::Kill(&t);
    t.SetLocalScale(Vec3(0.0f));
    tween::Scale(t, 1.0f, 0.45f).SetDelay(0.05f * static_cast<float>(i)).SetEase(tween::Ease::OutBack);
  }
}

void UIShopPage::VisitFields(engine::FieldVisitor& v) {
  v.Field("pagePosition", pagePosition);
  v.Field("pageName", pageName);
  v.Field("pageImage", pageImage);
  v.Field("pageColor", pageColor);
  v.Field("slots", slots);
}

// [SECTION] Opening
void UIShop::Show() {
  UIScreen::Show();
  tween::DelayedCall(0.1f, tween::Action(this, [] {
    if (auto* settings = UIManager::GetModule<UISettings>(); settings && settings->isShown())
      settings->Close();
  }));
}

void UIShop::OnEnable() {
  // The engine calls this for the shop's own object too, at the scene's start: only the shown
  // group opens a category.
  if (!isShown()) return;
  PlayHaptic(HapticPulse::Medium);
  // A category that cannot be opened is never the one on screen.
  if (currentCategory >= 0 && currentCategory < static_cast<int>(categories.size()) &&
      categories[static_cast<size_t>(currentCategory)].disabled())
    for (size_t c = 0; c < categories.size(); ++c)
      if (!categories[c].disabled()) {
        currentCategory = static_cast<int>(c);
        break;
      }
  ChangeCategory(currentCategory, true);
}

void UIShop::ExitShop() {
  PlayHaptic(HapticPulse::Light);
  if (eu::CanvasGroup* group = canvas.Get()) {
    fade_.Kill();
    onScreenClose.Raise();
    group->gameObject().SetActive(false);
  }
  isItemBoughtBeforeExit = false;
}

bool UIShop::Back() {
  if (!isShown()) return false;
  // A purchase or a video on its way finishes first, as the exit button waits for it.
  if (isInteractable && !isRunning) ExitShop();
  return true;
}

// [SECTION] Tabs and pages
void UIShop::CreateCategoryTabs() {
  tabs.clear();
  eu::HorizontalLayoutGroup* holder = shopTabHolder.Get();
  const engine::GameObject* tpl = shopTabTemplate.Get();
  if (!holder || !tpl) {
    engine::Log("SHOP: the screen has no tab template or tab row; no tabs");
    return;
  }
  engine::Transform& row = holder->transform();
  for (int i = row.childCount() - 1; i >= 0; --i) engine::Destroy(&row.GetChild(i)->gameObject());
  engine::Ref<UIShop> self(this);
  for (size_t c = 0; c < categories.size(); ++c) {
    engine::GameObject* copy = engine::Instantiate(*tpl, &row);
    if (!copy) continue;
    copy->SetActive(true);
    UIShopTab* tab = copy->GetComponent<UIShopTab>();
    if (!tab) continue;
    const ShopCategory& category = categories[c];
    if (category.disabled()) {
      copy->SetName("Tab_Soon");
      tab->LoadTab("Soon", {});
      SetButtonInteractable(tab->button.Get(), false);
      tab->SetTab(false);
      continue;
    }
    copy->SetName("Tab_" + category.categoryName());
    const int index = static_cast<int>(c);
    tab->LoadTab(category.categoryName(), [self, index] {
      if (UIShop* s = self.Get()) s->ChangeCategory(index, false);
    });
    tab->SetTab(false);
    tabs.emplace_back(tab);
  }
  holder->ForceRebuild();
}

void UIShop::CreatePages(int categoryIndex) {
  if (categoryIndex < 0 || categoryIndex >= static_cast<int>(categories.size())) return;
  eu::RectTransform* parent = pagesRect.Get();
  const engine::GameObject* tpl = pageTemplate.Get();
  if (!parent || !tpl) {
    engine::Log("SHOP: the screen has no page template or page area; no pages");
    return;
  }
  ShopCategory& category = categories[static_cast<size_t>(categoryIndex)];
  for (size_t i = 0; i < category.pages.size(); ++i) {
    ShopPage& page = category.pages[i];
    if (page.pageUI) continue;
    engine::GameObject* copy = engine::Instantiate(*tpl, &parent->transform());
    UIShopPage* built = copy ? copy->GetComponent<UIShopPage>() : nullptr;
    if (!built) continue;
    copy->SetName("Page_" + category.categoryName() + "_" + std::to_string(i));
    PlacePage(*built, static_cast<int>(i));
    const ShopPageContent* content = page.content;
    if (content) {
      SetText(built->pageName, content->pageName);
      if (eu::Image* image = built->pageImage.Get()) {
        image->SetSprite(content->pageFlag);
        image->SetEnabled(content->pageFlag != nullptr);  // no flag: no blank square
      }
      built->pageColor = content->pageColor;
    }
    if (page.items.size() > built->slots.size())
      engine::Log("SHOP: page \"" + (content ? content->pageName : std::string()) + "\" of \"" +
                  category.categoryName() + "\" has " + std::to_string(page.items.size()) +
                  " skins for " + std::to_string(built->slots.size()) +
                  " slots; the rest are left out");
    for (size_t j = 0; j < page.items.size() && j < built->slots.size(); ++j) {
      UIShopSlot* slot = built->slots[j].Get();
      const std::shared_ptr<const UIShopItem>& asset = page.items[j];
      if (!slot || !asset) continue;
      slot->page = built;
      std::shared_ptr<UIShopItem> clone = asset->Clone();
      clone->name = asset->name;
      clone->shop = this;
      slot->InitalizeSlot(std::move(clone));
      slot->shop = this;
    }
    page.pageUI = built;
  }
}

void UIShop::ChangeCategory(int categoryIndex, bool firstOpen) {
  if (isRunning) return;
  if (categoryIndex < 0 || categoryIndex >= static_cast<int>(categories.size())) return;
  currentCategory = categoryIndex;
  ShopCategory& category = categories[static_cast<size_t>(categoryIndex)];
  const int pages = static_cast<int>(category.pages.size());

  // Page dots.
  for (size_t i = 0; i < toggles.size(); ++i) {
    eu::Toggle* dot = toggles[i].Get();
    if (!dot) continue;
    dot->gameObject().SetActive(pages >= 2 && static_cast<int>(i) < pages);
    dot->SetIsOnWithoutNotify(i == 0);
  }

  // Tabs: those of the enabled categories, in category order.
  size_t t = 0;
  for (size_t c = 0; c < categories.size() && t < tabs.size(); ++c) {
    if (categories[c].disabled()) continue;
    if (UIShopTab* tab = tabs[t].Get()) tab->SetTab(static_cast<int>(c) == categoryIndex);
    ++t;
  }
  if (!firstOpen) Play(kCategorySound);
  PlayHaptic(HapticPulse::Light);

  // Pages: only this category's, from the first.
  if (eu::RectTransform* area = pagesRect.Get()) {
    engine::Transform& at = area->transform();
    for (int i = 0; i < at.childCount(); ++i) at.GetChild(i)->gameObject().SetActive(false);
    for (ShopPage& page : category.pages)
      if (UIShopPage* built = page.pageUI.Get()) built->gameObject().SetActive(true);
    // The scrolled rectangle spans the category's pages, so the view's edges rest on its first
    // and last page.
    float pageWidth = area->sizeDelta().x;
    if (!category.pages.empty())
      if (const UIShopPage* first = category.pages.front().pageUI.Get())
        if (const auto* rt = first->GetComponent<eu::RectTransform>()) pageWidth = rt->rect().width;
    const float span = std::max(1, pages) * pageWidth + std::max(0, pages - 1) * kPageGap;
    tween::Kill(area);
    area->SetSizeDelta(Vec2(span, area->sizeDelta().y));
    area->SetPivot(Vec2(span > 0 ? 0.5f * pageWidth / span : 0.0f, 0.5f));
    area->SetAnchoredPosition(Vec2(0, area->anchoredPosition().y));
  }
  if (eu::ScrollRect* s = scroll.Get()) s->StopMovement();
  currentPage = 0;
  swipe = -1;

  UpdateButtons();
  UpdatePageArrows();
  if (!shareCategoriesSelectedItem)
    for (UIShopSlot* slot : GetCategorySlots(categoryIndex, false))
      if (slot->item && slot->item->name == category.selectedItem) {
        Previews(slot);
        break;
      }
  if (eu::RectTransform* marker = shopButtonMarker.Get(); marker && marker->gameObject().activeSelf())
    EnableShopButtonMarker(false);
}

// [SECTION] Purchase area
void UIShop::UpdateButtons() {
  const ShopCategory* category = GetActualCategory();
  if (!category || category->pages.empty()) return;
  ShopPage* page = GetActualPage();
  if (!page) return;
  HideCustomButton();
  UnselectCurrentVideoPreview();
  const ButtonsType type = page->content ? page->content->buttonsType : ButtonsType::FreeSkinAD;
  UIPerfectButton* buy = buyButton.Get();
  UIPerfectButton* moneys = watchADButton.Get();
  UIPerfectButton* skin = videoSkinButton.Get();
  eu::Text* locked = lockedText.Get();
  if (type == ButtonsType::Hidden) {
    if (buy) buy->StopAnimation(true);
    HideButtons(true);
    if (locked && locked->alpha() < 1) {
      tween::Kill(locked);
      FadeGraphic(*locked, 1.0f, kFade);
    }
    return;
  }
  if (moneys) moneys->gameObject().SetActive(type == ButtonsType::FreeMoneysAD);
  if (skin) skin->gameObject().SetActive(type == ButtonsType::FreeSkinAD);
  if (locked && locked->alpha() > 0) {
    tween::Kill(locked);
    FadeGraphic(*locked, 0.0f, kFade);
  }
  bool anyCoinSkin = false;
  for (const UIShopSlot* slot : GetPageSlots(currentCategory, currentPage))
    anyCoinSkin = anyCoinSkin || slot->IsAvailableToBuy();
  const int price = page->GetActualPrice();
  if (anyCoinSkin) {
    SetText(priceText, std::to_string(price));
    HideButtons(false);
  } else {
    HideButtons(true);
  }
  if (!isInteractable) {
    // A purchase or a video runs: everything waits for SetInteractive.
    for (UIPerfectButton* b : {buy, moneys, skin})
      if (b) b->StopAnimation(true);
    return;
  }
  if (Balance(*this) < price) {
    if (buy) buy->StopAnimation(true);
    if (moneys) moneys->PlayAnimation(true);
    if (skin) skin->PlayAnimation(true);
  } else {
    if (buy) buy->PlayAnimation(true);
    for (UIPerfectButton* b : {moneys, skin})
      if (b) {
        b->StopAnimation(false);
        SetButtonInteractable(b->button.Get(), true);
      }
  }
}

void UIShop::HideButtons(bool hide) {
  eu::CanvasGroup* group = buttonGroup.Get();
  if (!group) return;
  if (hide) {
    if (group->alpha() > 0) {
      tween::Kill(group);
      FadeGroup(*group, 0.0f, 0.3f);
    }
    group->interactable = false;
    group->blocksRaycasts = false;
    return;
  }
  const ShopPage* page = GetActualPage();
  if (!page || (page->content && page->content->buttonsType == ButtonsType::Hidden)) return;
  if (group->alpha() < 1) {
    tween::Kill(group);
    FadeGroup(*group, 1.0f, kFade);
  }
  group->interactable = true;
  group->blocksRaycasts = true;
}

void UIShop::SetInteractive(bool interactive) {
  isInteractable = interactive;
  UIPerfectButton* custom = customEventButton.Get();
  if (!interactive) {
    for (const engine::Ref<UIPerfectButton>& b : {buyButton, watchADButton, videoSkinButton})
      if (UIPerfectButton* button = b.Get()) button->StopAnimation(true);
    SetButtonInteractable(exitButton.Get(), false);
    if (eu::ScrollRect* s = scroll.Get()) s->horizontal = false;
    if (custom) SetButtonInteractable(custom->button.Get(), false);
    for (UIShopSlot* slot : GetAllSlots()) slot->isInteractive = false;
    for (const engine::Ref<UIShopTab>& tab : tabs)
      if (const UIShopTab* t = tab.Get()) SetButtonInteractable(t->button.Get(), false);
    return;
  }
  for (const engine::Ref<UIShopTab>& tab : tabs)
    if (const UIShopTab* t = tab.Get()) SetButtonInteractable(t->button.Get(), true);
  for (UIShopSlot* slot : GetAllSlots()) slot->isInteractive = true;
  if (custom) SetButtonInteractable(custom->button.Get(), true);
  UpdateButtons();
  SetButtonInteractable(exitButton.Get(), true);
  if (eu::ScrollRect* s = scroll.Get()) s->horizontal = true;
}

// [SECTION] Purchases
void UIShop::Buy() { Buy(true, true); }

void UIShop::Buy(bool getMoneys, bool changePrice) {
  if (isRunning) return;
  ShopPage* page = GetActualPage();
  if (!page) return;
  std::vector<UIShopSlot*> available;
  for (UIShopSlot* slot : GetPageSlots(currentCategory, currentPage))
    if (slot->IsAvailableToBuy()) available.push_back(slot);
  if (available.empty()) return;
  const int price = page->GetActualPrice();
  ICurrency* wallet = Wallet(*this);
  if (getMoneys && (!wallet || Balance(*this) < price)) {
    // Short of coins: the buy button stops and the video offers call for attention.
    engine::Log("SHOP: " + std::to_string(price) + " coins needed, " +
                std::to_string(Balance(*this)) + " owned; nothing is bought");
    UpdateButtons();
    return;
  }
  HC::Core::Extensions::Shuffle(available, true);
  isRunning = true;
  isItemBoughtBeforeExit = true;
  if (getMoneys) wallet->RemoveMoneys(price, false, MoneyType::MainCurrency, 1.0f);
  if (changePrice) ++page->currentPriceID;
  SetInteractive(false);

  std::vector<engine::Ref<UIShopSlot>> candidates(available.begin(), available.end());
  std::vector<std::function<void()>> highlights;
  for (UIShopSlot* slot : available)
    highlights.emplace_back([ref = engine::Ref<UIShopSlot>(slot)] {
      if (UIShopSlot* s = ref.Get()) s->HighlightSlot();
    });
  engine::Ref<UIShop> self(this);
  auto bought = [self, candidates, getMoneys] {
    UIShop* shop = self.Get();
    if (!shop) return;
    std::vector<UIShopSlot*> live;
    for (const engine::Ref<UIShopSlot>& ref : candidates)
      if (UIShopSlot* slot = ref.Get()) live.push_back(slot);
    // The weight rule decides; the sweep's last highlight plays no part.
    UIShopSlot* chosen = GetSlotByWeightPriority(live);
    PlayHaptic(HapticPulse::Medium);
    if (chosen) {
      shop->BuyInstant(chosen, true, getMoneys ? "random_currency" : "random_ads");
      shop->PlayBuyEffect(chosen);
    }
    engine::Log("bought");
    shop->SetInteractive(true);
    shop->isRunning = false;
  };
  UIEffects* effects = UIEffects::instance.Get();
  if (!effects) {
    bought();
    return;
  }
  effects->PlayRandomItemsPickAnimation(std::move(highlights), bought, 0.5f, 0.5f, 2.0f, InSine());
}

void UIShop::GetSkinForADVideo() {
  SetInteractive(false);
  engine::Ref<UIShop> self(this);
  ShowRewarded(kSkinPlacement, [self](bool success) {
    UIShop* shop = self.Get();
    if (!shop) return;
    if (success) shop->Buy(false, true);
    // Nothing left to buy (or a failed video): the screen takes input again.
    if (!shop->isRunning) shop->SetInteractive(true);
  });
}

void UIShop::GetMoneysForADVideo() {
  SetInteractive(false);
  engine::Ref<UIShop> self(this);
  ShowRewarded(kSkinPlacement, [self](bool success) {
    if (UIShop* shop = self.Get()) shop->AddMoneys(success);
  });
}

void UIShop::AddMoneys(bool success) {
  if (success)
    if (ICurrency* wallet = Wallet(*this))
      wallet->AddMoneys(kMoneysForVideo, false, MoneyType::MainCurrency, 1.0f);
  SetInteractive(true);
  UpdateButtons();
}

// [SECTION] Video skins
void UIShop::VideoPreviewSelect(UIShopSlot* slotToPreview) {
  if (!slotToPreview) return;
  const bool wasSelected = slotToPreview->selected;
  UnselectCurrentVideoPreview();
  if (wasSelected) {
    HideCustomButton();
    return;
  }
  currentVideoPreviewSlot = slotToPreview;
  slotToPreview->Select(false);
  engine::Ref<UIShop> self(this);
  engine::Ref<UIShopSlot> slot(slotToPreview);
  RequestCustomButton([self, slot] {
    if (UIShop* shop = self.Get())
      if (UIShopSlot* s = slot.Get()) shop->WatchItemVideo(s);
  });
  lastPreviewItem = currentPreviewSlot;
  Previews(slotToPreview);
}

void UIShop::UnselectCurrentVideoPreview() {
  UIShopSlot* offered = currentVideoPreviewSlot.Get();
  if (!offered) return;
  offered->Unselect();
  currentVideoPreviewSlot = nullptr;
  Previews(lastPreviewItem.Get());
}

void UIShop::RequestCustomButton(std::function<void()> onClick) {
  UIPerfectButton* custom = customEventButton.Get();
  if (!custom) return;
  engine::GameObject& go = custom->gameObject();
  eu::CanvasGroup* group = go.GetComponent<eu::CanvasGroup>();
  if (customHide_.IsActive()) {
    // Asked again while fading out: it stays.
    customHide_.Kill();
    if (group) group->SetAlpha(1);
  }
  if (!go.activeSelf()) {
    go.SetActive(true);
    if (group) group->SetAlpha(1);
    go.transform().SetLocalScale(Vec3(0.0f));
    engine::Ref<UIPerfectButton> ref(custom);
    customShow_ = tween::Scale(go.transform(), 1.0f, kFade)
                      .SetEase(tween::Ease::OutBack)
                      .OnComplete([ref] {
                        if (UIPerfectButton* b = ref.Get()) b->PlayAnimation(true);
                      });
  }
  if (eu::Button* b = custom->button.Get()) {
    b->onClick.Clear();
    if (onClick) b->onClick.Add(engine::Callback<>(this, std::move(onClick)));
  }
  HideButtons(true);
  if (eu::Text* locked = lockedText.Get()) {
    tween::Kill(locked);
    FadeGraphic(*locked, 0.0f, kFade);
  }
}

void UIShop::HideCustomButton() {
  UIPerfectButton* custom = customEventButton.Get();
  if (!custom || !custom->gameObject().activeSelf() || customHide_.IsActive()) return;
  eu::CanvasGroup* group = custom->GetComponent<eu::CanvasGroup>();
  engine::Ref<UIShop> self(this);
  engine::Ref<UIPerfectButton> ref(custom);
  auto hidden = [self, ref] {
    UIShop* shop = self.Get();
    UIPerfectButton* b = ref.Get();
    if (!shop || !b) return;
    shop->customShow_.Kill();
    b->gameObject().SetActive(false);
    b->transform().SetLocalScale(Vec3(1.0f));
    b->StopAnimation(true);
    if (eu::Button* button = b->button.Get()) button->onClick.Clear();
    const ShopPage* page = shop->GetActualPage();
    if (eu::Text* locked = shop->lockedText.Get();
        locked && page && page->content && page->content->buttonsType == ButtonsType::Hidden) {
      tween::Kill(locked);
      FadeGraphic(*locked, 1.0f, kFade);
    }
    shop->UpdateButtons();
  };
  if (!group) {
    hidden();
    return;
  }
  customHide_ = FadeGroup(*group, 0.0f, kFade).OnComplete(hidden);
}

void UIShop::WatchItemVideo(UIShopSlot* slot) {
  SetInteractive(false);
  engine::Ref<UIShop> self(this);
  engine::Ref<UIShopSlot> ref(slot);
  ShowRewarded(kVideoSkinPlacement, [self, ref](bool success) {
    UIShop* shop = self.Get();
    if (!shop) return;
    shop->UnselectCurrentVideoPreview();
    shop->HideCustomButton();
    shop->SetInteractive(true);
    if (UIShopSlot* s = ref.Get(); success && s) shop->PassWatchedVideo(s);
  });
}

// [SECTION] Previews
void UIShop::Previews(UIShopSlot* slot) {
  if (!slot || !slot->item || !slot->item->GetPreview()) return;
  if (engine::GameObject* old = activePreview.Get()) engine::Destroy(old);
  activePreview = nullptr;
  currentPreviewSlot = slot;
  const UIShopItem& item = *slot->item;
  engine::SkinnedMeshRenderer* hand = previewWearTarget.Get();
  if (item.GetSkinType() == ISkinType::wear) {
    if (!hand) {
      engine::Log("Set Preview Wear Target");
      return;
    }
    engine::GameObject* wear = item.InstantiatePreview();
    if (!wear) return;
    wear->transform().SetParent(&hand->transform(), false);
    if (activeWears.size() < categories.size()) activeWears.resize(categories.size());
    const int category = GetItemCategoryIndex(item.name);
    if (category >= 0 && category < static_cast<int>(activeWears.size())) {
      if (engine::GameObject* old = activeWears[static_cast<size_t>(category)].Get())
        engine::Destroy(old);
      activeWears[static_cast<size_t>(category)] = wear;
    } else {
      activePreview = wear;  // not in any category: gone with the next preview
    }
    if (std::shared_ptr<engine::Texture> mask = item.GetWearAlphaMask())
      for (engine::Material* material : hand->materials()) material->SetTexture("_AlphaTex", mask);
    wear->transform().SetLocalPosition(Vec3(0.0f));
    wear->transform().SetLocalRotation(engine::math::Identity());
    hand->gameObject().SetActive(true);
    if (Equipmentizer* fit = wear->GetComponentInChildren<Equipmentizer>(true)) fit->Equip(hand);
    shop_internal::SetLayerRecursively(*wear, engine::Layers::kUI);
    return;
  }
  engine::GameObject* preview = item.InstantiatePreview();
  if (!preview) return;
  activePreview = preview;
  if (eu::RectTransform* holder = previewHolder.Get())
    preview->transform().SetParent(&holder->transform(), false);
  if (hand && hand->gameObject().activeSelf()) hand->gameObject().SetActive(false);
  preview->transform().SetLocalPosition(Vec3(0.0f));
  preview->transform().SetLocalEulerAngles(Vec3(0, 0, 20));
  preview->transform().SetLocalScale(Vec3(kItemPreviewScale));
  shop_internal::SetLayerRecursively(*preview, engine::Layers::kUI);
}

void UIShop::UpdateWearPreviews(int category) {
  if (category < 0 || category >= static_cast<int>(categories.size())) return;
  const std::string& selected = categories[static_cast<size_t>(category)].selectedItem;
  UIShopSlot* slot = nullptr;
  for (UIShopSlot* s : GetCategorySlots(category, false))
    if (s->item && s->item->name == selected) {
      slot = s;
      break;
    }
  if (!slot || !slot->item->GetPreview() || slot->item->GetSkinType() != ISkinType::wear) return;
  engine::SkinnedMeshRenderer* hand = previewWearTarget.Get();
  if (!hand) {
    engine::Log("Set Preview Wear Target");
    return;
  }
  engine::GameObject* wear = slot->item->InstantiatePreview();
  if (!wear) return;
  // On the hand model, so that the item preview's hiding of the hand hides its wears too.
  wear->transform().SetParent(&hand->transform(), false);
  if (activeWears.size() < categories.size()) activeWears.resize(categories.size());
  if (engine::GameObject* old = activeWears[static_cast<size_t>(category)].Get())
    engine::Destroy(old);
  activeWears[static_cast<size_t>(category)] = wear;
  wear->transform().SetLocalPosition(Vec3(0.0f));
  wear->transform().SetLocalRotation(engine::math::Identity());
  hand->gameObject().SetActive(true);
  if (Equipmentizer* fit = wear->GetComponentInChildren<Equipmentizer>(true)) fit->Equip(hand);
  shop_internal::SetLayerRecursively(*wear, engine::Layers::kUI);
}

void UIShop::RunPreviewAnimation() {
  if (eu::RectTransform* holder = previewHolder.Get()) {
    engine::Transform& t = holder->transform();
    tween::Kill(&t);
    t.SetLocalEulerAngles(Vec3(-20, 0, -20));
    // Relative: the start is read back as Euler angles that may be written differently.
    tween::LocalRotate(t, Vec3(0, 0, -10), 2.0f, tween::RotateMode::Unbounded)
        .SetRelative()
        .SetEase(tween::Ease::InOutSine)
        .SetLoops(-1, tween::LoopType::Yoyo);
    tween::LocalMoveY(t, t.localPosition().y + 0.15f, 1.0f)
        .SetEase(tween::Ease::InOutSine)
        .SetLoops(-1, tween::LoopType::Yoyo);
  }
  if (eu::RectTransform* r = rays.Get()) {
    engine::Transform& t = r->transform();
    tween::Kill(&t);
    tween::LocalRotate(t, Vec3(0, 0, -360), 10.0f, tween::RotateMode::Unbounded)
        .SetRelative()
        .SetEase(tween::Ease::Linear)
        .SetLoops(-1, tween::LoopType::Incremental);
  }
}

void UIShop::EnableShopButtonMarker(bool active) {
  eu::RectTransform* marker = shopButtonMarker.Get();
  if (!marker) return;
  engine::Transform& t = marker->transform();
  tween::Kill(&t);
  t.SetLocalScale(Vec3(1.0f));
  marker->gameObject().SetActive(active);
  if (active)
    tween::Scale(t, 1.2f, 0.4f).SetEase(tween::Ease::InOutSine).SetLoops(-1, tween::LoopType::Yoyo);
}

void UIShop::PlayBuyEffect(UIShopSlot* slot) {
  engine::ParticleEffect* effect = selectEffect.Get();
  if (!effect || !slot) return;
  const auto* at = slot->GetComponent<eu::RectTransform>();
  effect->transform().SetPosition(at ? at->WorldCenter() : slot->transform().position());
  shop_internal::FitBurst(*effect);
  effect->Play();
}

// [SECTION] Navigation
namespace {

void SwitchDot(const std::vector<engine::Ref<eu::Toggle>>& toggles, int on) {
  for (size_t i = 0; i < toggles.size(); ++i)
    if (eu::Toggle* dot = toggles[i].Get()) dot->SetIsOnWithoutNotify(static_cast<int>(i) == on);
}

void FadeArrow(eu::Button* arrow, bool show) {
  if (!arrow) return;
  if (eu::Graphic* image = arrow->activeTargetGraphic()) {
    tween::Kill(image);
    FadeGraphic(*image, show ? 1.0f : 0.0f, kArrowFade);
  }
  arrow->interactable = show;
}

}  // namespace

void UIShop::SwipePage(int pageID) {
  const ShopCategory* category = GetActualCategory();
  eu::RectTransform* area = pagesRect.Get();
  if (!category || !area || pageID < 0 || pageID >= static_cast<int>(category->pages.size()))
    return;
  const UIShopPage* target = category->pages[static_cast<size_t>(pageID)].pageUI.Get();
  if (!target) return;
  SwitchDot(toggles, pageID);
  // The scroll view's own glide would carry the pages on past the one chosen.
  if (eu::ScrollRect* s = scroll.Get()) s->StopMovement();
  engine::Ref<UIShop> self(this);
  tween::Kill(area);
  tween::AnchorMove(*area, Vec2(target->pagePosition, area->anchoredPosition().y), kPageTween)
      .OnComplete([self] {
        if (UIShop* shop = self.Get()) shop->UpdatePageArrows();
      });
  currentPage = pageID;
  UpdateButtons();
  HidePageArrows();
  swipe = -1;
}

void UIShop::NextPage() {
  const ShopCategory* category = GetActualCategory();
  if (!isInteractable || !category || currentPage >= static_cast<int>(category->pages.size()) - 1)
    return;
  SwipePage(currentPage + 1);
}

void UIShop::PreviousPage() {
  if (!isInteractable || !GetActualCategory() || currentPage <= 0) return;
  SwipePage(currentPage - 1);
}

void UIShop::OnFingerStartDrag() {
  if (!isInteractable) return;
  if (const eu::RectTransform* area = pagesRect.Get()) xTemp = area->anchoredPosition().x;
}

void UIShop::OnFingerDrag() {
  const eu::RectTransform* area = pagesRect.Get();
  const ShopCategory* category = GetActualCategory();
  if (isRunning || !isInteractable || !area || !category || tween::IsTweening(area)) return;
  const float x = area->anchoredPosition().x;
  const float d = xTemp - x;
  const int last = static_cast<int>(category->pages.size()) - 1;
  swipe = -1;
  if (d > kDragStep && currentPage < last) {
    swipe = currentPage + 1;
  } else if (d < -kDragStep && currentPage > 0) {
    swipe = currentPage - 1;
  }
  xTemp = x;
}

void UIShop::OnFingerRelease() {
  const eu::RectTransform* area = pagesRect.Get();
  const ShopCategory* category = GetActualCategory();
  if (isRunning || !isInteractable || !area || !category || tween::IsTweening(area)) return;
  int target = swipe;
  if (target == -1) {
    if (eu::ScrollRect* s = scroll.Get()) s->StopMovement();
    const float x = area->anchoredPosition().x;
    float nearest = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < category->pages.size(); ++i)
      if (const UIShopPage* page = category->pages[i].pageUI.Get())
        if (const float d = std::abs(page->pagePosition - x); d < nearest) {
          nearest = d;
          target = static_cast<int>(i);
        }
  }
  if (target >= 0) SwipePage(target);
}

void UIShop::UpdatePageArrows() {
  const ShopCategory* category = GetActualCategory();
  const int pages = category ? static_cast<int>(category->pages.size()) : 0;
  auto update = [](eu::Button* arrow, bool atEnd) {
    if (!arrow) return;
    if (eu::Graphic* image = arrow->activeTargetGraphic()) tween::Kill(image);
    if (atEnd) {
      FadeArrow(arrow, false);
    } else if (!arrow->interactable) {
      FadeArrow(arrow, true);
    }
  };
  update(leftPageArrow.Get(), currentPage <= 0);
  update(rightPageArrow.Get(), currentPage >= pages - 1);
}

void UIShop::HidePageArrows() {
  FadeArrow(leftPageArrow.Get(), false);
  FadeArrow(rightPageArrow.Get(), false);
}

void UIShop::ShowPageArrows() {
  FadeArrow(leftPageArrow.Get(), true);
  FadeArrow(rightPageArrow.Get(), true);
}

}  // namespace tiptoe
