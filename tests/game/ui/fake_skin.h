// A skin of the screens tests: a name, a kind and a progress icon, nothing to wear or preview.
#pragma once

#include <memory>
#include <string>

#include "engine/ui/ui.h"
#include "game/gameplay/gameplay.h"

namespace uitest {

class FakeSkin : public tiptoe::ISkin {
 public:
  explicit FakeSkin(std::string name, tiptoe::ISkinType type = tiptoe::ISkinType::wear)
      : name_(std::move(name)), type_(type), icon_(engine::ui::Sprite::Circle(32)) {}
  tiptoe::ISkinType GetSkinType() const override { return type_; }
  void UnlockSkin(bool unlock) override { unlocked = unlock; }
  std::string GetName() const override { return name_; }
  std::shared_ptr<engine::ui::Sprite> GetIcon() const override { return icon_; }
  std::shared_ptr<engine::ui::Sprite> GetProgressIcon() const override { return icon_; }
  std::shared_ptr<engine::Texture> GetWearAlphaMask() const override { return nullptr; }
  engine::GameObject* InstantiatePreview() const override { return nullptr; }
  const engine::GameObject* GetPreview() const override { return nullptr; }
  const engine::GameObject* GetTemplate() const override { return nullptr; }
  nlohmann::json GetAdditionalData(int) const override { return nullptr; }

  bool unlocked = false;

 private:
  std::string name_;
  tiptoe::ISkinType type_;
  std::shared_ptr<engine::ui::Sprite> icon_;
};

inline std::shared_ptr<tiptoe::ISkin> Skin(std::string name) {
  return std::make_shared<FakeSkin>(std::move(name));
}

// The names of `skins`, in order.
inline std::vector<std::string> Names(const std::vector<std::shared_ptr<tiptoe::ISkin>>& skins) {
  std::vector<std::string> names;
  for (const auto& skin : skins) names.push_back(skin ? skin->GetName() : "<null>");
  return names;
}

}  // namespace uitest
