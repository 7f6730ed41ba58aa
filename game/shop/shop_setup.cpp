// The shop's place in the program: built into every game scene after the screens, reached from
// the start screen's SHOP button, preloaded when the level starts.
#include <memory>
#include <string>

#include "engine/base/base.h"
#include "game/shop/shop_internal.h"

namespace tiptoe {

namespace {

namespace eu = engine::ui;
using namespace shop_internal;  // NOLINT: the set-up reads best unqualified

// The SHOP button on the start screen, with the marker that says something can be bought.
void AddShopButton(UIStart& start, UIShop& shop) {
  eu::Button& button =
      start.AddMenuButton(UIShop::kShopButton, "SHOP", ui_internal::palette::kOrange);
  button.onClick.Add([] {
    if (auto* s = UIManager::GetModule<UIShop>()) s->Show();
  });
  eu::Image& marker = ui_internal::ImageAt("Marker", &button.transform(), engine::Vec2(1, 1),
                                           engine::Vec2(-18, -14), engine::Vec2(60),
                                           ui_internal::Disc(), ui_internal::palette::kRed);
  marker.raycastTarget = false;
  ui_internal::Label("Mark", &marker.transform(), "!", engine::Vec2(0.5f), engine::Vec2(0, 2),
                     engine::Vec2(60), 44, ui_internal::palette::kWhite);
  marker.gameObject().SetActive(false);
  shop.shopButtonMarker = marker.rectTransform();
}

void AddShop(engine::Scene& scene) {
  if (scene.Find("UIShop")) return;  // installed twice
  // The registry's Awake has not run yet (the scene is still being built): find it by name.
  engine::GameObject* screens = scene.Find("Screens");
  UIManager* manager = screens ? screens->GetComponent<UIManager>() : nullptr;
  eu::Canvas* canvas = manager ? manager->mainCanvas.Get() : nullptr;
  if (!canvas) {
    engine::Log("SHOP: the game scene has no screens; it has no shop");
    return;
  }
  UIMoneys* moneys = manager->GetModuleDirect<UIMoneys>();
  UIShop& shop = BuildShopScreen(&canvas->transform());
  manager->AddModule(shop, moneys);  // the currency counters stay visible over the shop
  UIGiveSkin& gift = BuildGiveSkin(&canvas->transform());
  manager->AddModule(gift, moneys);
  if (UIStart* start = manager->GetModuleDirect<UIStart>()) AddShopButton(*start, shop);
}

}  // namespace

void InstallShop(std::shared_ptr<const ShopContent> content) {
  if (!content) content = std::make_shared<const ShopContent>();
  CoreHooks& hooks = Hooks();
  hooks.addToGameScene = [previous = hooks.addToGameScene](engine::Scene& scene) {
    if (previous) previous(scene);
    AddShop(scene);
  };
  hooks.preloadShop = [previous = hooks.preloadShop, content](int stageNumber) {
    if (previous) previous(stageNumber);
    UIShop* shop = UIManager::GetModule<UIShop>();
    if (!shop) return;
    shop->Configure(*content);
    shop->PreloadAllCategories(stageNumber);
  };
  WireGiftServices();
}

void ResetShopStatics() { SkinIcons::Clear(); }

}  // namespace tiptoe
