// UIShop's catalogue state: the categories and pages of a level, the four saved keys per
// category, unlocks, selection and the queries other modules ask. The screen side of the same
// class (tabs, pages, slots, previews, purchases) is shop_screen.cpp; this file calls into it.
//
// [SECTION] Index
//   Saved lists .. splitting the saved strings, and one log line per damaged key
//   Set-up ....... Configure, Awake/OnDestroy (the hands' skin catalogue)
//   Loading ...... PreloadAllCategories, LoadCategory
//   Saving ....... SaveData
//   Selection .... SelectItem
//   Unlocks ...... BuyInstant, BuyInstantRandom, PassWatchedVideo, UnlockAll
//   Queries ...... slots, categories, pages, prices, the level bar
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/base/base.h"
#include "engine/prefs/prefs.h"
#include "game/monetisation/monetisation.h"
#include "game/shop/shop.h"

namespace tiptoe {

namespace {

constexpr std::string_view kSkinTypeEvent = "weapon_skin";
constexpr std::string_view kVideoUnlockType = "specific_ads";
// More purchases than anyone makes on a page; a saved index above it is damage, and counting on
// from it could run past the int range.
constexpr int kMaxPriceId = 1000000;

// [SECTION] Saved lists
// Calls `piece` with every part of `list` between `separator`s, the empty ones included, until
// it returns false. No copies: a damaged value of megabytes costs one pass.
template <class F>
void ForEachPiece(std::string_view list, char separator, F&& piece) {
  size_t at = 0;
  while (true) {
    const size_t end = list.find(separator, at);
    if (!piece(list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)))
      return;
    if (end == std::string_view::npos) return;
    at = end + 1;
  }
}

// A decimal integer and nothing else, in the int range.
std::optional<int> ParseInt(std::string_view s) {
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::string Shortened(std::string_view s) {
  std::string out(s.substr(0, 40));
  if (s.size() > 40) out += "...";
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return out;
}

// Collects what a saved key held that could not be used; one log line per key, at the end.
class KeyReport {
 public:
  explicit KeyReport(std::string key) : key_(std::move(key)) {}
  KeyReport(const KeyReport&) = delete;
  KeyReport& operator=(const KeyReport&) = delete;
  ~KeyReport() {
    if (count_ == 0) return;
    std::string line = "SHOP: " + key_ + ": " + first_;
    if (count_ > 1) line += " (and " + std::to_string(count_ - 1) + " more)";
    engine::Log(line + "; " + fallback_);
  }
  // `describe` makes the text of the first problem only: a value of megabytes of bad pieces
  // costs no more than one pass.
  template <class F>
  void Bad(F&& describe, std::string_view fallback) {
    if (count_++ == 0) {
      first_ = describe();
      fallback_ = fallback;
    }
  }

 private:
  std::string key_;
  std::string first_, fallback_;
  int count_ = 0;
};

std::string Key(const char* prefix, const std::string& categoryName) {
  return prefix + categoryName;
}

}  // namespace

// [SECTION] Set-up
void UIShop::Configure(const ShopContent& content) {
  for (const ShopCategory& category : categories)
    if (category.categoryLoaded) {
      engine::Log("SHOP: Configure: the catalogue is loaded already; kept as it is");
      return;
    }
  shareCategoriesSelectedItem = content.shareCategoriesSelectedItem;
  categories.clear();
  sharedSelectedItem = nullptr;
  shopFullyLoaded = false;
  categories.reserve(content.categories.size());
  for (const ShopCategoryContent& categoryContent : content.categories) {
    ShopCategory category;
    category.content = &categoryContent;
    category.pages.reserve(categoryContent.pages.size());
    for (const ShopPageContent& pageContent : categoryContent.pages) {
      ShopPage page;
      page.content = &pageContent;
      for (const std::string& name : pageContent.items) {
        if (auto it = content.items.find(name); it != content.items.end() && it->second)
          page.items.push_back(it->second);
        else
          engine::Log("SHOP: Configure: the catalogue names \"" + name + "\" but has no such item");
      }
      category.pages.push_back(std::move(page));
    }
    categories.push_back(std::move(category));
  }
}

void UIShop::Awake() { SetSkinCatalogue(this); }

void UIShop::OnDestroy() {
  if (SkinCatalogue() == static_cast<ISkinCatalogue*>(this)) SetSkinCatalogue(nullptr);
}

ICurrency* UIShop::Currency() const {
  if (ICurrency* wallet = currencyInterface.Get()) return wallet;
  return UserData::instance.Get();
}

// [SECTION] Loading
void UIShop::PreloadAllCategories(int currentStageID) {
  if (shopFullyLoaded) return;
  CreateCategoryTabs();
  // Last to first: while it runs, selections and saves see only the categories loaded so far,
  // so a category not read yet keeps its saved keys.
  for (int c = static_cast<int>(categories.size()) - 1; c >= 0; --c) {
    ShopCategory& category = categories[static_cast<size_t>(c)];
    std::string defaultSkin;
    for (const ShopPage& page : category.pages) {
      for (const auto& item : page.items)
        if (item->selectedByDefault) {
          defaultSkin = item->name;
          break;
        }
      if (!defaultSkin.empty()) break;
    }
    const std::string unlocked =
        engine::Prefs::GetString(Key(kShopDataKey, category.categoryName()), defaultSkin);
    LoadCategory(c, unlocked, currentStageID);

    const std::string key = Key(kSelectedKey, category.categoryName());
    std::string selected = engine::Prefs::GetString(key, defaultSkin);
    // A damaged save must not dress the hand in a skin the player does not own: the default
    // instead, or else the first owned skin of the category.
    if (const UIShopSlot* slot = GetItemSlot(selected); slot && !slot->item->unlocked) {
      std::string fallback;
      if (const UIShopSlot* d = GetItemSlot(defaultSkin); d && d->item->unlocked) {
        fallback = defaultSkin;
      } else {
        for (const UIShopSlot* owned : GetCategorySlots(c, false))
          if (owned->item->unlocked) {
            fallback = owned->item->name;
            break;
          }
      }
      engine::Log("SHOP: " + key + ": \"" + Shortened(selected) + "\" is not unlocked; " +
                  (fallback.empty() ? std::string("nothing is selected")
                                    : "\"" + fallback + "\" is selected instead"));
      selected = fallback;
    }
    SelectItem(selected);
  }
  RunPreviewAnimation();
  if (GetAvailablePages() > 0) EnableShopButtonMarker(true);
  SetInteractive(true);
  for (int c = 0; c < static_cast<int>(categories.size()); ++c) UpdateWearPreviews(c);
  shopFullyLoaded = true;
}

void UIShop::LoadCategory(int categoryIndex, std::string_view unlockedItems, int currentLevel) {
  if (categoryIndex < 0 || categoryIndex >= static_cast<int>(categories.size())) return;
  ShopCategory& category = categories[static_cast<size_t>(categoryIndex)];
  if (category.categoryLoaded) return;
  category.categoryLoaded = true;
  CreatePages(categoryIndex);

  const std::vector<UIShopSlot*> slots = GetCategorySlots(categoryIndex, false);
  std::unordered_map<std::string_view, size_t> byName;
  byName.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i]->item->shop = this;
    if (!slots[i]->shop) slots[i]->shop = this;
    byName.emplace(slots[i]->item->name, i);
  }
  auto find = [&](std::string_view name) -> std::optional<size_t> {
    auto it = byName.find(name);
    return it == byName.end() ? std::nullopt : std::optional<size_t>(it->second);
  };

  // Owned skins: the saved ones, and those the content makes owned (their slots show it too).
  // Each slot is refreshed once, however often a damaged list names it.
  {
    std::vector<bool> owned(slots.size(), false);
    KeyReport report(Key(kShopDataKey, category.categoryName()));
    ForEachPiece(unlockedItems, ',', [&](std::string_view name) {
      if (name.empty()) return true;
      if (std::optional<size_t> at = find(name)) owned[*at] = true;
      else report.Bad([&] { return "no skin \"" + Shortened(name) + "\" in the category"; }, "ignored");
      return true;
    });
    for (size_t i = 0; i < slots.size(); ++i)
      if (owned[i] || slots[i]->item->unlocked) slots[i]->item->UnlockSkin(true);
  }

  // Level skins whose level went by while they were still locked: one video gets them now.
  for (UIShopSlot* slot : slots) {
    UIShopItem& skin = *slot->item;
    if (skin.unlocked || !skin.onlyForPassedLevel || skin.requiredLevelToPass >= currentLevel)
      continue;
    skin.onlyForPassedLevel = false;
    skin.switchedFromLevelToVideo = true;
    skin.onlyForVideo = true;
    skin.requiredWatchedVideos = 1;
    slot->EnableVideoFlag();
    slot->EnableLevelFlag(false);
  }

  // Page prices.
  int owned = 0;
  for (const UIShopSlot* slot : slots) owned += slot->item->unlocked ? 1 : 0;
  {
    const std::string key = Key(kPricesKey, category.categoryName());
    const std::string prices = engine::Prefs::GetString(key, std::to_string(owned));
    KeyReport report(key);
    size_t page = 0;
    ForEachPiece(prices, ',', [&](std::string_view piece) {
      if (page >= category.pages.size()) return false;
      // An empty piece (the trailing one) leaves its page as it is.
      if (!piece.empty()) {
        std::optional<int> id = ParseInt(piece);
        if (id && *id >= 0 && *id <= kMaxPriceId) category.pages[page].currentPriceID = *id;
        else
          report.Bad([&] { return "\"" + Shortened(piece) + "\" is not a price index"; },
                     "that page keeps its price");
      }
      ++page;
      return true;
    });
  }

  // Videos watched towards video skins.
  {
    const std::string key = Key(kVideosKey, category.categoryName());
    const std::string watched = engine::Prefs::GetString(key, "");
    KeyReport report(key);
    // The last readable count of each skin, shown once at the end.
    std::vector<std::optional<int>> counts(slots.size());
    ForEachPiece(watched, ',', [&](std::string_view part) {
      if (part.empty()) return true;
      const size_t amp = part.find('&');
      if (amp == std::string_view::npos) {
        report.Bad([&] { return "\"" + Shortened(part) + "\" has no count"; }, "ignored");
        return true;
      }
      const std::string_view name = part.substr(0, amp);
      std::string_view countText = part.substr(amp + 1);
      countText = countText.substr(0, countText.find('&'));
      const std::optional<size_t> at = find(name);
      if (!at) {
        report.Bad([&] { return "no skin \"" + Shortened(name) + "\" in the category"; }, "ignored");
        return true;
      }
      const UIShopItem& skin = *slots[*at]->item;
      const std::optional<int> count = ParseInt(countText);
      // A count at or past the requirement would never be reached again by counting up.
      if (!skin.onlyForVideo || !count || *count < 0 || *count >= skin.requiredWatchedVideos) {
        report.Bad([&] { return "\"" + Shortened(part) + "\" is not a count for this skin"; },
                   "ignored");
        return true;
      }
      counts[*at] = count;
      return true;
    });
    for (size_t i = 0; i < slots.size(); ++i)
      if (counts[i]) {
        slots[i]->item->videosWatched = *counts[i];
        slots[i]->SetWatchedVideosCount(*counts[i]);
      }
  }
}

// [SECTION] Saving
void UIShop::SaveData() {
  for (const ShopCategory& category : categories) {
    if (!category.categoryLoaded) continue;
    const int index = static_cast<int>(&category - categories.data());
    std::string owned, prices, watched;
    for (const UIShopSlot* slot : GetCategorySlots(index, false)) {
      const UIShopItem& skin = *slot->item;
      if (skin.unlocked) owned += skin.name + ",";
      if (skin.onlyForVideo && skin.videosWatched != 0 &&
          skin.videosWatched != skin.requiredWatchedVideos)
        watched += skin.name + "&" + std::to_string(skin.videosWatched) + ",";
    }
    for (const ShopPage& page : category.pages) prices += std::to_string(page.currentPriceID) + ",";
    const std::string& selected =
        shareCategoriesSelectedItem
            ? (sharedSelectedItem ? sharedSelectedItem->name : std::string())
            : category.selectedItem;
    engine::Prefs::SetString(Key(kShopDataKey, category.categoryName()), owned);
    engine::Prefs::SetString(Key(kSelectedKey, category.categoryName()), selected);
    engine::Prefs::SetString(Key(kPricesKey, category.categoryName()), prices);
    engine::Prefs::SetString(Key(kVideosKey, category.categoryName()), watched);
  }
  engine::Prefs::Flush();
}

// [SECTION] Selection
void UIShop::SelectItem(std::string_view item) {
  if (item.empty()) return;
  SelectItem(GetItemSlot(item));
}

void UIShop::SelectItem(UIShopSlot* slotToSelect) {
  if (!slotToSelect || !slotToSelect->item) return;
  const std::shared_ptr<UIShopItem> skin = slotToSelect->item;
  // Every caller passes an owned skin; one that is not would be worn for free.
  if (!skin->unlocked) {
    engine::Log("SHOP: SelectItem: \"" + skin->name + "\" is not unlocked; not selected");
    return;
  }
  const int index = GetItemCategoryIndex(skin->name);
  if (!shareCategoriesSelectedItem) {
    if (index < 0) return;
    for (UIShopSlot* other : GetCategorySlots(index, false))
      if (other != slotToSelect && other->item->unlocked) other->Unselect();
    ShopCategory& category = categories[static_cast<size_t>(index)];
    if (category.selectedItem == skin->name) {
      slotToSelect->Select(true);
      return;
    }
    onItemSelectedEvent.Raise(skin, index);
    category.selectedItem = skin->name;
  } else {
    for (UIShopSlot* other : GetAllSlots(false))
      if (other != slotToSelect && other->item->unlocked) other->Unselect();
    if (sharedSelectedItem && sharedSelectedItem->name == skin->name) {
      slotToSelect->Select(true);
      return;
    }
    onItemSelectedEvent.Raise(skin, index);
    sharedSelectedItem = skin;
  }
  SaveData();
  Previews(slotToSelect);
  slotToSelect->Select(true);
}

// [SECTION] Unlocks
void UIShop::BuyInstant(UIShopSlot* slot, bool select, std::string_view eventType) {
  if (!slot || !slot->item) return;
  const std::shared_ptr<UIShopItem> skin = slot->item;
  skin->UnlockSkin(true);
  if (select) SelectItem(slot);
  const ShopCategory* category = GetItemCategory(skin->name);
  EventsManager::SendEvent_unlockSkin(kSkinTypeEvent, skin->name,
                                      category ? category->categoryName() : std::string(),
                                      eventType);
}

void UIShop::BuyInstant(std::string_view itemName, bool select, std::string_view eventType) {
  for (UIShopSlot* slot : GetAllSlots(false))
    if (!slot->item->unlocked && slot->item->name == itemName) return BuyInstant(slot, select, eventType);
}

void UIShop::BuyInstantRandom(bool select, int category, std::string_view eventType) {
  std::vector<UIShopSlot*> locked;
  for (UIShopSlot* slot : GetCategorySlots(category, false))
    if (!slot->item->unlocked) locked.push_back(slot);
  if (locked.empty()) return;
  HC::Core::Extensions::Shuffle(locked, true);
  BuyInstant(GetSlotByWeightPriority(locked), select, eventType);
}

void UIShop::PassWatchedVideo(UIShopSlot* slot) {
  if (!slot || !slot->item) return;
  UIShopItem& skin = *slot->item;
  const int count = skin.videosWatched + 1;
  skin.videosWatched = count;
  slot->SetWatchedVideosCount(count);
  if (skin.requiredWatchedVideos == count) {
    BuyInstant(slot, true, kVideoUnlockType);
    PlayBuyEffect(slot);
  }
  SaveData();
}

void UIShop::UnlockAll() {
  for (UIShopSlot* slot : GetAllSlots(false)) slot->item->UnlockSkin(true);
}

// [SECTION] Queries
int UIShop::ShopPage::GetActualPrice() const {
  if (!content || content->price.empty()) return 0;
  const std::vector<int>& price = content->price;
  if (currentPriceID < 0) return price.front();
  return static_cast<size_t>(currentPriceID) < price.size()
             ? price[static_cast<size_t>(currentPriceID)]
             : price.back();
}

std::vector<UIShopSlot*> UIShop::GetAllSlots(bool inactiveSlots) const {
  std::vector<UIShopSlot*> out;
  for (size_t c = 0; c < categories.size(); ++c) {
    if (!categories[c].categoryLoaded) continue;
    std::vector<UIShopSlot*> slots = GetCategorySlots(static_cast<int>(c), inactiveSlots);
    out.insert(out.end(), slots.begin(), slots.end());
  }
  return out;
}

std::vector<UIShopSlot*> UIShop::GetCategorySlots(int category, bool inactiveSlots) const {
  std::vector<UIShopSlot*> out;
  if (category < 0 || category >= static_cast<int>(categories.size())) return out;
  for (const ShopPage& page : categories[static_cast<size_t>(category)].pages) {
    const UIShopPage* built = page.pageUI.Get();
    if (!built) continue;
    // A slot is active once it holds a skin; the unfilled ones only on request.
    for (const engine::Ref<UIShopSlot>& ref : built->slots)
      if (UIShopSlot* slot = ref.Get();
          slot && (inactiveSlots || (slot->item && slot->gameObject().activeSelf())))
        out.push_back(slot);
  }
  return out;
}

std::vector<UIShopSlot*> UIShop::GetPageSlots(int category, int page) const {
  std::vector<UIShopSlot*> out;
  if (category < 0 || category >= static_cast<int>(categories.size())) return out;
  const ShopCategory& c = categories[static_cast<size_t>(category)];
  if (page < 0 || page >= static_cast<int>(c.pages.size())) return out;
  const UIShopPage* built = c.pages[static_cast<size_t>(page)].pageUI.Get();
  if (!built) return out;
  for (const engine::Ref<UIShopSlot>& ref : built->slots)
    if (UIShopSlot* slot = ref.Get(); slot && slot->item && slot->gameObject().activeSelf())
      out.push_back(slot);
  return out;
}

std::vector<std::shared_ptr<const ISkin>> UIShop::GetCategorySkins(int category,
                                                                   bool inactiveSlots) {
  std::vector<std::shared_ptr<const ISkin>> skins;
  for (const UIShopSlot* slot : GetCategorySlots(category, inactiveSlots))
    if (slot->item) skins.push_back(slot->item);
  return skins;
}

UIShopSlot* UIShop::GetItemSlot(std::string_view itemName) const {
  if (itemName.empty()) return nullptr;
  for (UIShopSlot* slot : GetAllSlots(false))
    if (slot->item->name == itemName) return slot;
  return nullptr;
}

UIShopSlot* UIShop::GetRandomSlot(int category, const std::vector<std::string>* bans) const {
  std::vector<UIShopSlot*> candidates;
  for (UIShopSlot* slot : GetCategorySlots(category, false)) {
    if (slot->item->unlocked) continue;
    if (bans && std::find(bans->begin(), bans->end(), slot->item->name) != bans->end()) continue;
    candidates.push_back(slot);
  }
  if (candidates.empty()) return nullptr;
  HC::Core::Extensions::Shuffle(candidates, true);
  return candidates.front();
}

UIShop::ShopCategory* UIShop::GetItemCategory(std::string_view item) {
  const int index = GetItemCategoryIndex(item);
  return index < 0 ? nullptr : &categories[static_cast<size_t>(index)];
}

int UIShop::GetItemCategoryIndex(std::string_view item) const {
  for (size_t c = 0; c < categories.size(); ++c)
    for (const ShopPage& page : categories[c].pages)
      for (const auto& asset : page.items)
        if (asset->name == item) return static_cast<int>(c);
  return -1;
}

UIShop::ShopCategory* UIShop::GetActualCategory() {
  if (currentCategory < 0 || currentCategory >= static_cast<int>(categories.size())) return nullptr;
  return &categories[static_cast<size_t>(currentCategory)];
}

UIShop::ShopPage* UIShop::GetActualPage() {
  ShopCategory* category = GetActualCategory();
  if (!category || currentPage < 0 || currentPage >= static_cast<int>(category->pages.size()))
    return nullptr;
  return &category->pages[static_cast<size_t>(currentPage)];
}

bool UIShop::IsPageComplete(int category, int page, bool countVideoSlots) const {
  const std::vector<UIShopSlot*> slots = GetPageSlots(category, page);
  size_t done = 0;
  for (const UIShopSlot* slot : slots) {
    const UIShopItem& skin = *slot->item;
    if (skin.unlocked || (!countVideoSlots && (skin.onlyForVideo || skin.onlyForPassedLevel))) ++done;
  }
  return done == slots.size();
}

int UIShop::GetAvailablePages() const {
  const ICurrency* wallet = Currency();
  const int balance = wallet ? wallet->GetMoneys(false, MoneyType::MainCurrency) : 0;
  int available = 0;
  for (size_t c = 0; c < categories.size(); ++c) {
    const ShopCategory& category = categories[c];
    // A "Soon" tab cannot be opened: nothing there can be bought.
    if (!category.categoryLoaded || category.disabled()) continue;
    for (size_t p = 0; p < category.pages.size(); ++p) {
      const ShopPage& page = category.pages[p];
      if (page.content && page.content->buttonsType == ButtonsType::Hidden) continue;
      if (page.GetActualPrice() < balance &&
          !IsPageComplete(static_cast<int>(c), static_cast<int>(p), false))
        ++available;
    }
  }
  return available;
}

UIShopSlot* UIShop::GetFirstLockedLevelItem() const {
  std::vector<UIShopSlot*> level;
  for (UIShopSlot* slot : GetAllSlots(false))
    if (slot->item->IsLevelSkin()) level.push_back(slot);
  std::stable_sort(level.begin(), level.end(), [](const UIShopSlot* a, const UIShopSlot* b) {
    return a->item->requiredLevelToPass < b->item->requiredLevelToPass;
  });
  for (UIShopSlot* slot : level)
    if (!slot->item->unlocked && !slot->item->switchedFromLevelToVideo) return slot;
  return nullptr;
}

std::optional<UIShop::LevelItemProgressInfo> UIShop::GetProgressInfoForCurrentLockedItem(
    int currentStageID) const {
  std::vector<const UIShopSlot*> level;
  for (size_t c = 0; c < categories.size(); ++c) {
    if (!categories[c].categoryLoaded || categories[c].disabled()) continue;
    for (const UIShopSlot* slot : GetCategorySlots(static_cast<int>(c), false))
      if (slot->item->IsLevelSkin()) level.push_back(slot);
  }
  std::stable_sort(level.begin(), level.end(), [](const UIShopSlot* a, const UIShopSlot* b) {
    return a->item->requiredLevelToPass < b->item->requiredLevelToPass;
  });
  auto done = [](const UIShopSlot* slot) {
    return slot->item->unlocked || slot->item->switchedFromLevelToVideo;
  };
  auto firstPending = std::find_if_not(level.begin(), level.end(), done);
  if (firstPending == level.end()) return std::nullopt;
  const int target = (*firstPending)->item->requiredLevelToPass;
  // The bar runs from the last level skin got so far. One got early (a lottery prize of a later
  // level) is not where the bar starts: it would run backwards.
  int previous = 0;
  for (const UIShopSlot* slot : level)
    if (done(slot) && slot->item->requiredLevelToPass <= target)
      previous = std::max(previous, slot->item->requiredLevelToPass);

  LevelItemProgressInfo info;
  if (target != previous) {
    const float t = static_cast<float>(currentStageID - 1 - previous) /
                    static_cast<float>(target - previous);
    info.currentProgress = std::clamp(t, 0.0f, 1.0f);
    info.progressToAddPerStage = 1.0f / static_cast<float>(target - previous);
  } else {
    // A skin of the target level is got already: the next step completes the bar.
    info.currentProgress = 0;
    info.progressToAddPerStage = std::numeric_limits<float>::infinity();
  }
  for (auto it = firstPending; it != level.end(); ++it)
    if (!done(*it) && (*it)->item->requiredLevelToPass == target)
      info.levelItems.push_back((*it)->item);
  return info;
}

UIShopSlot* UIShop::GetSlotByWeightPriority(const std::vector<UIShopSlot*>& slots) {
  UIShopSlot* best = nullptr;
  float lowest = std::numeric_limits<float>::infinity();
  for (UIShopSlot* slot : slots) {
    if (!slot || !slot->item) continue;
    if (!best || slot->item->weight < lowest) {
      best = slot;
      lowest = slot->item->weight;
    }
  }
  return best;
}

}  // namespace tiptoe
