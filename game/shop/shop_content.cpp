// Loading and checking the shop's catalogue: Shop/Catalogue.json and one Shop/Items/<item>.json
// per skin. Every problem is one "SHOP: <file>: <field>: <what>" line (content_internal.h); any
// problem refuses the whole catalogue.
//
// [SECTION] Index
//   Names ....... what an item name may be (it is stored in comma lists) and resource files
//   Assets ...... sprites, templates and textures by resource name, checked now
//   Items ....... Shop/Items/<item>.json
//   Catalogue ... Shop/Catalogue.json: categories, pages, prices, item names
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/resources/resources.h"
#include "engine/ui/ui.h"
#include "game/core/content_internal.h"
#include "game/shop/shop.h"

namespace tiptoe {

namespace {

using json = nlohmann::json;
using namespace content_internal;

constexpr const char* kPrefix = "SHOP";
constexpr const char* kCatalogueName = "Shop/Catalogue";
constexpr const char* kItemsFolder = "Shop/Items/";

constexpr std::array<std::string_view, 3> kButtonsTypeNames = {"FreeSkinAD", "FreeMoneysAD",
                                                                "Hidden"};

// [SECTION] Names
// An item name is a file name under Shop/Items and a piece of the saved lists, which are joined
// with "," and "&": neither may appear in it.
std::string ItemNameProblem(std::string_view name) {
  if (name.empty()) return "an item name cannot be empty";
  if (name == "." || name == "..") return "\"" + std::string(name) + "\" is not a file name";
  for (char c : name) {
    if (c == ',' || c == '&')
      return "\"" + std::string(name) + "\" cannot be saved: item names hold no ',' or '&'";
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
      return "\"" + std::string(name) + "\" is not a file name";
  }
  return {};
}

// <content>/Resources/<name><ext>, when `name` is a resource name that stays inside Resources.
std::optional<std::filesystem::path> ResourceFile(std::string_view name, std::string_view ext) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos)
    return std::nullopt;
  size_t at = 0;
  while (at <= name.size()) {
    const size_t end = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    at = end + 1;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(engine::Resources::ContentDir() / "Resources", ec);
  const fs::path file =
      fs::weakly_canonical(root / (std::string(name) + std::string(ext)), ec);
  const fs::path rel = file.lexically_relative(root);
  if (ec || rel.empty() || *rel.begin() == "..") return std::nullopt;
  return file;
}

// [SECTION] Assets
bool ReadSprite(const json& v, const std::string& path, Problems& p,
                std::shared_ptr<engine::ui::Sprite>& out) {
  std::string name;
  if (!ReadString(v, path, p, name)) return false;
  std::shared_ptr<engine::ui::Sprite> sprite = engine::ui::Sprite::Find(name);
  if (!sprite) {
    p.Add(path, "the sprite \"" + name + "\" does not load");
    return false;
  }
  out = std::move(sprite);
  return true;
}

// Loaded now, so that a bad template is found at start and not when the skin is first worn.
bool ReadTemplate(const json& v, const std::string& path, Problems& p, std::string& out) {
  std::string name;
  if (!ReadString(v, path, p, name)) return false;
  if (name.empty() || !engine::Resources::Load(name)) {
    p.Add(path, "the template \"" + name + "\" does not load");
    return false;
  }
  out = std::move(name);
  return true;
}

bool ReadTexture(const json& v, const std::string& path, Problems& p,
                 std::shared_ptr<engine::Texture>& out) {
  std::string name;
  if (!ReadString(v, path, p, name)) return false;
  std::shared_ptr<engine::Texture2D> tex;
  std::error_code ec;
  if (std::optional<std::filesystem::path> file = ResourceFile(name, ".png");
      file && std::filesystem::is_regular_file(*file, ec))
    tex = engine::Texture2D::LoadPng(*file);
  if (!tex) {
    p.Add(path, "the texture \"" + name + "\" does not load (Resources/<name>.png)");
    return false;
  }
  tex->name = name;
  tex->wrapMode = engine::WrapMode::Clamp;
  out = std::move(tex);
  return true;
}

// [SECTION] Items
bool LoadItem(const std::string& name, std::shared_ptr<const UIShopItem>& out) {
  const std::string resource = kItemsFolder + name;
  Problems p(kPrefix, resource + ".json");
  std::optional<json> doc = LoadFile(resource, p);
  if (!doc) return false;
  auto item = std::make_shared<UIShopItem>();
  item->name = name;
  auto flag = [&](bool& field) {
    return [&p, &field](const json& v, const std::string& path) { ReadBool(v, path, p, field); };
  };
  auto sprite = [&](std::shared_ptr<engine::ui::Sprite>& field) {
    return [&p, &field](const json& v, const std::string& path) { ReadSprite(v, path, p, field); };
  };
  auto count = [&](int& field) {
    return [&p, &field](const json& v, const std::string& path) {
      int n = 0;
      if (!ReadInt(v, path, p, n)) return;
      if (n < 0) p.Add(path, Got("a whole number of at least 0", v));
      else field = n;
    };
  };
  auto scale = [&](float& field) {
    return [&p, &field](const json& v, const std::string& path) {
      float f = 0;
      if (!ReadFloat(v, path, p, f)) return;
      if (f <= 0) p.Add(path, Got("a number above 0", v));
      else field = f;
    };
  };
  ReadObject(
      *doc, "", p,
      {
          {"skinType",
           [&](const json& v, const std::string& path) {
             if (v == "wear") item->skinType = ISkinType::wear;
             else if (v == "item") item->skinType = ISkinType::item;
             else p.Add(path, Got("\"wear\" or \"item\"", v));
           },
           true},
          {"unlocked", flag(item->unlocked)},
          {"selectedByDefault", flag(item->selectedByDefault)},
          {"unlockedIcon", sprite(item->unlockedIcon)},
          {"lockedIcon", sprite(item->lockedIcon)},
          {"skinProgressIcon", sprite(item->skinProgressIcon)},
          {"skinTemplate",
           [&](const json& v, const std::string& path) {
             ReadTemplate(v, path, p, item->skinTemplateName);
           }},
          {"skinPreview",
           [&](const json& v, const std::string& path) {
             ReadTemplate(v, path, p, item->skinPreviewName);
           }},
          {"alphaMask",
           [&](const json& v, const std::string& path) {
             ReadTexture(v, path, p, item->alphaMask);
           }},
          {"onlyForVideo", flag(item->onlyForVideo)},
          {"requiredWatchedVideos", count(item->requiredWatchedVideos)},
          {"onlyForPassedLevel", flag(item->onlyForPassedLevel)},
          {"requiredLevelToPass", count(item->requiredLevelToPass)},
          {"iconRotation",
           [&](const json& v, const std::string& path) {
             ReadVec3(v, path, p, item->iconRotation);
           }},
          {"iconScale", scale(item->iconScale)},
          {"previewScale", scale(item->previewScale)},
          {"weight",
           [&](const json& v, const std::string& path) { ReadFloat(v, path, p, item->weight); }},
          {"additionalData",
           [&](const json& v, const std::string& path) {
             if (!v.is_array()) return p.Add(path, Got("an array", v));
             item->additionalData = v;
           }},
      });
  // A skin earned one way only: the counters and the level bar each assume theirs.
  if (item->onlyForVideo && item->onlyForPassedLevel)
    p.Add("onlyForPassedLevel", "a skin is either for videos (onlyForVideo) or for a level");
  // Videos are counted up to the requirement exactly; none required would never unlock.
  if (item->onlyForVideo && item->requiredWatchedVideos < 1)
    p.Add("requiredWatchedVideos", "a video skin needs at least 1 video");
  if (item->onlyForPassedLevel && item->requiredLevelToPass < 1)
    p.Add("requiredLevelToPass", "a level skin needs a level of at least 1");
  if (p.Any()) return false;
  out = std::move(item);
  return true;
}

// [SECTION] Catalogue
bool ReadPage(const json& v, const std::string& at, Problems& p, ShopPageContent& page,
              std::vector<std::pair<std::string, std::string>>& itemNames) {
  return ReadObject(
      v, at, p,
      {
          {"pageName",
           [&](const json& x, const std::string& f) { ReadString(x, f, p, page.pageName); }},
          {"pageFlag",
           [&](const json& x, const std::string& f) { ReadSprite(x, f, p, page.pageFlag); }},
          {"pageColor",
           [&](const json& x, const std::string& f) { ReadColor(x, f, p, page.pageColor); }},
          {"buttonsType",
           [&](const json& x, const std::string& f) {
             for (size_t i = 0; i < kButtonsTypeNames.size(); ++i)
               if (x.is_string() && x.get<std::string>() == kButtonsTypeNames[i]) {
                 page.buttonsType = static_cast<ButtonsType>(i);
                 return;
               }
             p.Add(f, Got("\"FreeSkinAD\", \"FreeMoneysAD\" or \"Hidden\"", x));
           }},
          {"price",
           [&](const json& x, const std::string& f) {
             if (!x.is_array() || x.empty()) return p.Add(f, Got("a list of at least one price", x));
             for (size_t i = 0; i < x.size(); ++i) {
               int price = 0;
               if (!ReadInt(x[i], Indexed(f, i), p, price)) continue;
               if (price < 0) p.Add(Indexed(f, i), Got("a price of at least 0", x[i]));
               else page.price.push_back(price);
             }
           },
           true},
          {"items",
           [&](const json& x, const std::string& f) {
             if (!x.is_array()) return p.Add(f, Got("a list of item names", x));
             for (size_t i = 0; i < x.size(); ++i) {
               std::string name;
               const std::string here = Indexed(f, i);
               if (!ReadString(x[i], here, p, name)) continue;
               if (std::string why = ItemNameProblem(name); !why.empty()) {
                 p.Add(here, why);
                 continue;
               }
               page.items.push_back(name);
               itemNames.emplace_back(std::move(name), here);
             }
           },
           true},
      });
}

bool LoadCatalogue(ShopContent& out) {
  const std::string file = std::string(kCatalogueName) + ".json";
  Problems p(kPrefix, file);
  std::optional<json> doc = LoadFile(kCatalogueName, p);
  if (!doc) return false;
  ShopContent shop;
  // Every item name with the place that names it, in catalogue order.
  std::vector<std::pair<std::string, std::string>> itemNames;
  ReadObject(
      *doc, "", p,
      {
          {"shareCategoriesSelectedItem",
           [&](const json& v, const std::string& path) {
             ReadBool(v, path, p, shop.shareCategoriesSelectedItem);
           }},
          {"categories",
           [&](const json& v, const std::string& path) {
             if (!v.is_array()) return p.Add(path, Got("a list of categories", v));
             for (size_t i = 0; i < v.size(); ++i) {
               ShopCategoryContent category;
               const std::string at = Indexed(path, i);
               ReadObject(
                   v[i], at, p,
                   {
                       {"categoryName",
                        [&](const json& x, const std::string& f) {
                          if (!ReadString(x, f, p, category.categoryName)) return;
                          if (category.categoryName.empty())
                            p.Add(f, "a category name cannot be empty (its saved keys end with it)");
                        },
                        true},
                       {"disabled",
                        [&](const json& x, const std::string& f) {
                          ReadBool(x, f, p, category.disabled);
                        }},
                       {"pages",
                        [&](const json& x, const std::string& f) {
                          if (!x.is_array()) return p.Add(f, Got("a list of pages", x));
                          for (size_t j = 0; j < x.size(); ++j) {
                            ShopPageContent page;
                            ReadPage(x[j], Indexed(f, j), p, page, itemNames);
                            category.pages.push_back(std::move(page));
                          }
                        },
                        true},
                   });
               shop.categories.push_back(std::move(category));
             }
           },
           true},
      });
  // Two categories of one name would share their saved keys and overwrite each other.
  std::map<std::string, size_t, std::less<>> categoryAt;
  for (size_t i = 0; i < shop.categories.size(); ++i) {
    const std::string& name = shop.categories[i].categoryName;
    if (name.empty()) continue;
    auto [it, fresh] = categoryAt.emplace(name, i);
    if (!fresh)
      p.Add(Indexed("categories", i) + ".categoryName",
            "\"" + name + "\" is named twice: here and at " + Indexed("categories", it->second));
  }
  // A skin is known by its name alone: a second place naming it is refused, naming both.
  std::map<std::string, std::string, std::less<>> firstPlace;
  for (const auto& [name, place] : itemNames) {
    auto [it, fresh] = firstPlace.emplace(name, place);
    if (!fresh) p.Add(place, "\"" + name + "\" is named twice: here and at " + it->second);
  }
  bool itemsOk = true;
  for (const auto& [name, place] : firstPlace) {
    std::shared_ptr<const UIShopItem> item;
    if (LoadItem(name, item)) shop.items.emplace(name, std::move(item));
    else itemsOk = false;
  }
  if (!itemsOk) p.Add("categories", "an item was refused (see above)");
  if (p.Any()) return false;
  out = std::move(shop);
  return true;
}

}  // namespace

std::span<const std::string_view> EnumNames(ButtonsType) { return kButtonsTypeNames; }

bool LoadShopContent(const std::filesystem::path& dir, ShopContent& out) {
  out = ShopContent{};
  // The skins' templates are made of the hand's and the toys' components.
  RegisterCoreComponents();
  RegisterGameplayComponents();
  if (engine::Resources::ContentDir() != dir) engine::Resources::SetContentDir(dir);
  ShopContent loaded;
  if (!LoadCatalogue(loaded)) {
    engine::Log("SHOP: the catalogue was refused; there is no shop");
    return false;
  }
  out = std::move(loaded);
  return true;
}

}  // namespace tiptoe
