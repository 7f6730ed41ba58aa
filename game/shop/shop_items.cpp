// UIShopItem: one skin, as the content loads it (the shared asset) and as a level's page holds
// it (a clone carrying the run-time state).
#include <string>

#include "engine/resources/resources.h"
#include "engine/scene/scene.h"
#include "game/shop/shop.h"

namespace tiptoe {

namespace {

// Far from every stage, so that a preview is never seen by the level's camera.
constexpr float kPreviewFarAway = 10000.0f;
const engine::Vec3 kPreviewEuler{145.0f, 90.0f, 0.0f};

}  // namespace

std::shared_ptr<UIShopItem> UIShopItem::Clone() const {
  auto copy = std::make_shared<UIShopItem>(*this);
  // A clone starts its level unattached and uncounted; the shop that fills a slot with it links it.
  copy->usedSlot = nullptr;
  copy->videosWatched = 0;
  copy->switchedFromLevelToVideo = false;
  copy->shop = nullptr;
  return copy;
}

void UIShopItem::UnlockSkin(bool unlock) {
  unlocked = unlock;
  UIShopSlot* slot = usedSlot.Get();
  if (!slot || slot->item.get() != this) return;
  if (unlock) slot->VizualizeUnlock();
  else slot->InitalizeSlot(slot->item);  // back to the locked look
}

std::shared_ptr<engine::ui::Sprite> UIShopItem::GetIcon() const {
  return unlockedIcon ? unlockedIcon : SkinIcons::For(*this, SkinIcons::Kind::Unlocked);
}

std::shared_ptr<engine::ui::Sprite> UIShopItem::GetProgressIcon() const {
  return skinProgressIcon ? skinProgressIcon : SkinIcons::For(*this, SkinIcons::Kind::Progress);
}

std::shared_ptr<engine::ui::Sprite> UIShopItem::GetLockedIcon() const {
  return lockedIcon ? lockedIcon : SkinIcons::For(*this, SkinIcons::Kind::Locked);
}

const engine::GameObject* UIShopItem::GetPreview() const {
  return skinPreviewName.empty() ? nullptr : engine::Resources::Load(skinPreviewName);
}

const engine::GameObject* UIShopItem::GetTemplate() const {
  return skinTemplateName.empty() ? nullptr : engine::Resources::Load(skinTemplateName);
}

engine::GameObject* UIShopItem::InstantiatePreview() const {
  const engine::GameObject* preview = GetPreview();
  if (!preview) return nullptr;
  engine::GameObject* copy = engine::Instantiate(*preview, engine::Vec3(kPreviewFarAway),
                                                 engine::math::Identity());
  if (!copy) return nullptr;
  engine::Transform& root = copy->transform();
  if (root.childCount() > 0) {
    engine::Transform& model = *root.GetChild(0);
    model.SetLocalPosition(engine::Vec3(0.0f));
    model.SetLocalEulerAngles(kPreviewEuler);
    model.SetLocalScale(model.localScale() * previewScale);
  }
  return copy;
}

nlohmann::json UIShopItem::GetAdditionalData(int dataIndex) const {
  if (dataIndex == -1) {
    // Assets are not in any level's shop: they ask the scene's.
    const UIShop* owner = shop.Get();
    if (!owner)
      if (const UIShopSlot* slot = usedSlot.Get()) owner = slot->shop.Get();
    if (!owner) owner = UIManager::GetModule<UIShop>();
    return owner ? owner->GetItemCategoryIndex(name) : -1;
  }
  if (dataIndex < 0 || !additionalData.is_array() ||
      static_cast<size_t>(dataIndex) >= additionalData.size())
    return nullptr;
  return additionalData[static_cast<size_t>(dataIndex)];
}

}  // namespace tiptoe
