// The shop screen built in code for the 9:16 canvas (reference 1080x1920): title, exit, the
// rotating 3D preview over spinning rays, the category tabs, the swiped pages of slots with their
// dots and arrows, and the purchase area (random skin for coins, for a video, coins for a video,
// the watch button of a video skin). The templates (tab, page with its six slots) are inactive
// children that the screen copies.
//
// [SECTION] Index
//   Pictures ...... sprites drawn once: rays, lock badge, arrow
//   Parts ......... the group's activation, the purchase burst drawn as UI
//   Templates ..... tab, slot, page
//   BuildShopScreen
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/base.h"
#include "engine/particles/particles.h"
#include "game/shop/shop_internal.h"

namespace tiptoe::shop_internal {

namespace {

namespace eu = engine::ui;
using namespace ui_internal;  // NOLINT: the builders read best unqualified

constexpr Vec2 kTop(0.5f, 1.0f);
constexpr Vec2 kBottom(0.5f, 0.0f);
constexpr Vec2 kCenter(0.5f, 0.5f);

// The page area: one page fills the scrolled view exactly (the elastic edges rest on a page).
constexpr float kPageWidth = 880;
constexpr float kPageHeight = 580;
constexpr float kSlotSize = 230;
constexpr float kSlotStep = 252;
constexpr int kSlotsPerPage = 6;
constexpr int kDots = 10;
// Rows from the top of the canvas, and the purchase area from its bottom, clear of the banner ad
// that the start screen keeps under everything.
constexpr float kTitleY = -245;
constexpr float kPreviewY = -570;
constexpr float kPreviewSize = 560;
constexpr float kTabsY = -920;
constexpr float kPagesY = -1285;
constexpr float kDotsY = -1610;
constexpr float kPurchaseY = 205;
// Where the shop's preview stage stands: far from the level and from every other preview stage.
constexpr Vec3 kPreviewStagePosition{-20000.0f, 10000.0f, 0.0f};

// [SECTION] Pictures
// Twelve soft beams from the middle, fading out towards the rim.
std::shared_ptr<eu::Sprite> RaysSprite() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(256, 256, [](float x, float y) {
    const float dx = x - 128, dy = y - 128;
    const float r = std::hypot(dx, dy) / 128.0f;
    const float beam = std::clamp(std::cos(std::atan2(dy, dx) * 12.0f) * 2.2f - 0.6f, 0.0f, 1.0f);
    const float fade = std::clamp(1.0f - r, 0.0f, 1.0f);
    const float core = std::clamp(1.0f - r * 2.2f, 0.0f, 1.0f);
    return Color(1, 1, 1, std::clamp(beam * fade * fade + core * core * 0.6f, 0.0f, 1.0f));
  }, "ShopRays");
  return sprite;
}

// A white padlock on a dark disc.
std::shared_ptr<eu::Sprite> LockSprite() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(96, 96, [](float x, float y) {
    const float disc = std::hypot(x - 48, y - 48) - 46;
    const float body = SdBox(x, y, 48, 38, 20, 16, 5);
    // The shackle: the upper half of a ring over the body.
    const float ring = std::abs(std::hypot(x - 48, y - 54) - 13) - 4.5f;
    const float shackle = std::max(ring, 50.0f - y);
    const float lock = std::min(body, shackle);
    const Color back(0.08f, 0.06f, 0.15f, 0.72f * Smooth(disc));
    const float white = Smooth(lock);
    return Color(back.r + (1 - back.r) * white, back.g + (1 - back.g) * white,
                 back.b + (1 - back.b) * white, std::max(back.a, white));
  }, "ShopLock");
  return sprite;
}

// A bold chevron pointing right; the left arrow is it turned round.
std::shared_ptr<eu::Sprite> ArrowSprite() {
  static const std::shared_ptr<eu::Sprite> sprite = Rasterise(96, 96, [](float x, float y) {
    const float d = std::min(SdCapsule(x, y, 34, 18, 64, 48, 9), SdCapsule(x, y, 64, 48, 34, 78, 9));
    return Color(1, 1, 1, Smooth(d));
  }, "ShopArrow");
  return sprite;
}

// The outline a slot flashes when highlighted; every slot of every page shares it.
std::shared_ptr<eu::Sprite> HighlightSprite() {
  static const std::shared_ptr<eu::Sprite> sprite = eu::Sprite::RoundedRect(
      128, 40, engine::Color32{0, 0, 0, 0}, 10, engine::Color32{255, 255, 255, 255});
  return sprite;
}

// [SECTION] Parts
// The shop's group: each time it is shown, the shop opens its category (UIShop::OnEnable).
class ShopGroupEvents : public engine::ComponentT<ShopGroupEvents> {
 public:
  engine::Ref<UIShop> shop;
  void OnEnable() override {
    if (UIShop* s = shop.Get()) s->OnEnable();
  }
};

// Draws the particles of the effect on its object as UI quads, so a purchase burst shows over
// the screen (the renderer's particles are drawn under the canvases). Speeds and sizes are in
// canvas units: Fit turns them into the world units the effect moves in.
class UIParticles : public engine::ComponentT<UIParticles, eu::Graphic> {
 public:
  Vec2 speed{650, 1250};
  Vec2 size{22, 44};

  void Fit() {
    engine::ParticleEffect* fx = GetComponent<engine::ParticleEffect>();
    if (!fx) return;
    const float scale = std::max(transform().lossyScale().x, 1e-4f);
    fx->startSpeed = speed * scale;
    fx->startSize = size * scale;
  }
  void Populate(const eu::DrawContext& ctx) const override {
    const engine::ParticleEffect* fx = GetComponent<engine::ParticleEffect>();
    if (!fx) return;
    const engine::Mat4 toLocal = transform().worldToLocalMatrix();
    const float scale = std::max(transform().lossyScale().x, 1e-4f);
    for (const engine::Particle& p : fx->particles()) {
      const Vec3 at = Vec3(toLocal * engine::Vec4(p.position, 1.0f));
      const float half = 0.5f * p.size / scale;
      Color c = p.color;
      c.a *= ctx.color.a;
      ctx.AddQuad({at.x - half, at.y - half, 2 * half, 2 * half}, c, Disc()->texture(),
                  Disc()->uv());
    }
  }
};

// A ribbon like the screens' headers: a pill over a darker base, the title fitted to its face.
eu::Text& Ribbon(Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size, const Color& color,
                 const std::string& text) {
  GameObject& root = Element("Header", parent, anchor, pos, size);
  GameObject& shadow = Stretched("Shadow", &root.transform(), Vec4(0, -12, 0, 0));
  AddImage(shadow, Pill(), Darker(color, 0.62f)).raycastTarget = false;
  GameObject& face = Stretched("Face", &root.transform());
  AddImage(face, Pill(), color).raycastTarget = false;
  eu::Text& title = Label("Title", &root.transform(), text, kCenter, Vec2(0, 4),
                          size - Vec2(40, 0), size.y * 0.5f, palette::kWhite);
  SetRibbonTitle(title, text);
  return title;
}

// A round red button with a white cross.
eu::Button& CloseButton(Transform* parent, Vec2 anchor, Vec2 pos, float size) {
  GameObject& root = Element("Exit", parent, anchor, pos, Vec2(size));
  ImageAt("Base", &root.transform(), kCenter, Vec2(0, -8), Vec2(size), Disc(),
          Darker(palette::kRed, 0.65f));
  eu::Image& face = ImageAt("Face", &root.transform(), kCenter, Vec2(0), Vec2(size), Disc(),
                            palette::kRed);
  for (float a : {45.0f, -45.0f}) {
    eu::Image& bar = ImageAt("Cross", &face.transform(), kCenter, Vec2(0),
                             Vec2(size * 0.58f, size * 0.15f), Pill(), palette::kWhite);
    bar.raycastTarget = false;
    bar.transform().SetLocalEulerAngles(Vec3(0, 0, a));
  }
  auto& button = root.AddComponent<eu::Button>();
  button.targetGraphic = &face;
  return button;
}

// A video sign at the left end of a built button, the label moved over to make room.
void VideoSign(ButtonParts& parts, float size) {
  ImageAt("Video", &parts.face->transform(), Vec2(0, 0.5f), Vec2(size * 0.5f + 34, 2),
          Vec2(size), VideoIcon(), palette::kWhite)
      .raycastTarget = false;
  parts.label->rectTransform()->SetAnchoredPosition(Vec2(size * 0.5f, 2));
}

// [SECTION] Templates
GameObject& TabTemplate(Transform* parent) {
  GameObject& root = Element("TabTemplate", parent, kCenter, Vec2(0), Vec2(300, 104));
  auto& tab = root.AddComponent<UIShopTab>();
  // The look of a tab that can be opened: a soft pill.
  GameObject& buttonGo = Stretched("Button", &root.transform());
  eu::Image& face = AddImage(buttonGo, Pill(), Hex(0xFFFFFF, 0.22f));
  auto& button = buttonGo.AddComponent<eu::Button>();
  button.targetGraphic = &face;
  tab.tabTitles[1] = &Label("Title", &buttonGo.transform(), "", kCenter, Vec2(0, 2),
                            Vec2(260, 104), 42, palette::kWhite);
  tab.button = &button;
  // The current tab: a raised gold pill.
  GameObject& active = Stretched("Active", &root.transform());
  AddImage(Stretched("Base", &active.transform(), Vec4(0, -10, 0, 0)), Pill(),
           Darker(palette::kGold, 0.7f));
  AddImage(Stretched("Face", &active.transform()), Pill(), palette::kGold);
  tab.tabTitles[0] = &Label("Title", &active.transform(), "", kCenter, Vec2(0, 2),
                            Vec2(260, 104), 44, palette::kInk);
  active.SetActive(false);
  tab.activeTab = &active;
  root.SetActive(false);
  return root;
}

UIShopSlot& SlotTemplate(Transform* page, int index) {
  const Vec2 at(static_cast<float>(index % 3 - 1) * kSlotStep,
                index < 3 ? 111.0f : 111.0f - kSlotStep);
  GameObject& root = Element("Slot" + std::to_string(index), page, kCenter, at, Vec2(kSlotSize));
  auto& slot = root.AddComponent<UIShopSlot>();
  // The frame that takes the taps.
  slot.background = &AddImage(Stretched("Background", &root.transform()), Rounded(),
                              Hex(0xFFFFFF, 0.92f));
  eu::Image& selectedBack = AddImage(Stretched("SelectedBack", &root.transform(), Vec4(8)),
                                     Rounded(), Hex(0xFFE08A));
  selectedBack.raycastTarget = false;
  selectedBack.gameObject().SetActive(false);
  slot.selectedBack = &selectedBack;
  eu::Image& icon = ImageAt("Icon", &root.transform(), kCenter, Vec2(0, 6), Vec2(170), nullptr,
                            palette::kWhite);
  icon.preserveAspect = true;
  icon.raycastTarget = false;
  slot.icon = &icon;
  eu::Image& lock = ImageAt("Lock", &root.transform(), Vec2(1, 1), Vec2(-38, -38), Vec2(56),
                            LockSprite(), palette::kWhite);
  lock.raycastTarget = false;
  slot.lockedImage = &lock;
  // The flash of a highlight; opaque while the slot is selected.
  eu::Image& highlight = AddImage(Stretched("Highlight", &root.transform(), Vec4(-10)),
                                  HighlightSprite(), Color(1, 1, 1, 0));
  highlight.raycastTarget = false;
  slot.highlight = &highlight;
  // Badges along the bottom: the videos watched, the level that unlocks.
  GameObject& video = Element("VideoFlag", &root.transform(), kBottom, Vec2(0, 30), Vec2(160, 52));
  auto& videoGroup = video.AddComponent<eu::CanvasGroup>();
  videoGroup.SetAlpha(0);
  videoGroup.blocksRaycasts = false;
  AddImage(video, Pill(), palette::kOrange);
  ImageAt("Icon", &video.transform(), Vec2(0, 0.5f), Vec2(32, 0), Vec2(40), VideoIcon(),
          palette::kWhite);
  slot.videosText = &Label("Count", &video.transform(), "0/1", kCenter, Vec2(18, 1),
                           Vec2(110, 52), 34, palette::kWhite);
  slot.videoFlagGroup = &videoGroup;
  GameObject& level = Element("LevelFlag", &root.transform(), kBottom, Vec2(0, 30), Vec2(160, 52));
  auto& levelGroup = level.AddComponent<eu::CanvasGroup>();
  levelGroup.SetAlpha(0);
  levelGroup.blocksRaycasts = false;
  AddImage(level, Pill(), palette::kPurple);
  slot.levelRequiredText = &Label("Level", &level.transform(), "LVL1", kCenter, Vec2(0, 1),
                                  Vec2(150, 52), 34, palette::kWhite);
  slot.levelRequiredGroup = &levelGroup;
  root.SetActive(false);
  return slot;
}

GameObject& PageTemplate(Transform* parent) {
  GameObject& root =
      Element("PageTemplate", parent, Vec2(0, 0.5f), Vec2(0), Vec2(kPageWidth, kPageHeight));
  auto& page = root.AddComponent<UIShopPage>();
  AddImage(root, Rounded(), Hex(0x140F26, 0.22f)).raycastTarget = false;
  eu::Image& flag = ImageAt("Flag", &root.transform(), Vec2(0, 1), Vec2(62, -40), Vec2(56),
                            nullptr, palette::kWhite);
  flag.preserveAspect = true;
  flag.raycastTarget = false;
  page.pageImage = &flag;
  page.pageName = &Label("Name", &root.transform(), "", kTop, Vec2(0, -34), Vec2(640, 56), 40,
                         palette::kWhite);
  for (int i = 0; i < kSlotsPerPage; ++i)
    page.slots.emplace_back(&SlotTemplate(&root.transform(), i));
  root.SetActive(false);
  return root;
}

}  // namespace

// [SECTION] BuildShopScreen
UIShop& BuildShopScreen(Transform* canvas) {
  auto& shop = MakeScreen<UIShop>("UIShop", canvas);
  Transform* c = ContentOf(shop);
  shop.canvas->gameObject().AddComponent<ShopGroupEvents>().shop = &shop;
  engine::Ref<UIShop> self(&shop);

  AddImage(Stretched("Background", c), Gradient(Hex(0x8A6CFF), Hex(0x3B2A8C)), palette::kWhite);
  Ribbon(c, kTop, Vec2(0, kTitleY), Vec2(420, 112), palette::kOrange, "SHOP");
  eu::Button& exit = CloseButton(c, Vec2(1, 1), Vec2(-100, -110), 112);
  exit.onClick.Add(engine::Callback<>(&shop, [self] {
    if (UIShop* s = self.Get()) s->ExitShop();
  }));
  shop.exitButton = &exit;

  // The preview: the 3D stage far away, seen through a texture over the spinning rays.
  eu::Image& rays = ImageAt("Rays", c, kTop, Vec2(0, kPreviewY), Vec2(kPreviewSize * 1.55f), RaysSprite(),
                            Hex(0xFFFFFF, 0.32f));
  rays.raycastTarget = false;
  shop.rays = rays.rectTransform();
  PreviewStageDef def;
  def.name = "ShopPreview";
  def.position = kPreviewStagePosition;
  def.owner = &shop.gameObject();
  PreviewStage stage = BuildPreviewStage(def, c, kTop, Vec2(0, kPreviewY), Vec2(kPreviewSize));
  shop.previewCamera = stage.camera;
  shop.previewImage = stage.image;
  GameObject& holder = eu::CreateElement("PreviewHolder", stage.holder);
  shop.previewHolder = &RectOf(holder);
  engine::SkinnedMeshRenderer& hand = BuildPreviewHand(&holder.transform());
  hand.gameObject().SetActive(false);
  shop.previewWearTarget = &hand;

  // The category tabs.
  GameObject& tabRow = Element("Tabs", c, kTop, Vec2(0, kTabsY), Vec2(1040, 104));
  auto& row = tabRow.AddComponent<eu::HorizontalLayoutGroup>();
  row.spacing = 18;
  row.childAlignment = eu::Alignment::Center;
  row.childForceExpandWidth = false;
  row.childForceExpandHeight = false;
  shop.shopTabHolder = &row;
  shop.shopTabTemplate = &TabTemplate(c);

  // The pages: dragged sideways in a view one page wide.
  GameObject& view = Element("PageView", c, kTop, Vec2(0, kPagesY), Vec2(kPageWidth, kPageHeight));
  AddImage(view, nullptr, Color(1, 1, 1, 0));  // takes the drags between the slots
  // Anchored x 0 shows the first page; the pivot follows it as the category's pages are laid out.
  GameObject& pages = Element("Pages", &view.transform(), kCenter, Vec2(0),
                              Vec2(kPageWidth, kPageHeight));
  shop.pagesRect = &RectOf(pages);
  auto& scroll = view.AddComponent<eu::ScrollRect>();
  scroll.content = &RectOf(pages);
  scroll.horizontal = true;
  scroll.vertical = false;
  scroll.movementType = eu::MovementType::Elastic;
  scroll.onBeginDrag.Add(engine::Callback<const eu::PointerEventData&>(
      &shop, [self](const eu::PointerEventData&) {
        if (UIShop* s = self.Get()) s->OnFingerStartDrag();
      }));
  scroll.onDrag.Add(engine::Callback<const eu::PointerEventData&>(
      &shop, [self](const eu::PointerEventData&) {
        if (UIShop* s = self.Get()) s->OnFingerDrag();
      }));
  scroll.onEndDrag.Add(engine::Callback<const eu::PointerEventData&>(
      &shop, [self](const eu::PointerEventData&) {
        if (UIShop* s = self.Get()) s->OnFingerRelease();
      }));
  shop.scroll = &scroll;
  shop.pageTemplate = &PageTemplate(c);

  auto arrow = [&](const std::string& name, float x, float turn, void (UIShop::*go)()) {
    eu::Image& image = ImageAt(name, c, kTop, Vec2(x, kPagesY), Vec2(80, 130), ArrowSprite(),
                               palette::kWhite);
    image.transform().SetLocalEulerAngles(Vec3(0, 0, turn));
    auto& button = image.gameObject().AddComponent<eu::Button>();
    button.targetGraphic = &image;
    button.onClick.Add(engine::Callback<>(&shop, [self, go] {
      if (UIShop* s = self.Get()) (s->*go)();
    }));
    return &button;
  };
  shop.leftPageArrow = arrow("LeftArrow", -494, 180, &UIShop::PreviousPage);
  shop.rightPageArrow = arrow("RightArrow", 494, 0, &UIShop::NextPage);

  // The page dots.
  GameObject& dots = Element("Dots", c, kTop, Vec2(0, kDotsY), Vec2(700, 40));
  auto& dotRow = dots.AddComponent<eu::HorizontalLayoutGroup>();
  dotRow.spacing = 22;
  dotRow.childAlignment = eu::Alignment::Center;
  dotRow.childForceExpandWidth = false;
  dotRow.childForceExpandHeight = false;
  for (int i = 0; i < kDots; ++i) {
    eu::Image& dot = ImageAt("Dot" + std::to_string(i), &dots.transform(), kCenter, Vec2(0),
                             Vec2(30), Disc(), Hex(0xFFFFFF, 0.3f));
    dot.raycastTarget = false;
    eu::Image& on = ImageAt("On", &dot.transform(), kCenter, Vec2(0), Vec2(30), Disc(),
                            palette::kWhite);
    on.raycastTarget = false;
    auto& toggle = dot.gameObject().AddComponent<eu::Toggle>();
    toggle.graphic = &on;
    toggle.interactable = false;
    toggle.transition = eu::Transition::None;
    toggle.SetIsOnWithoutNotify(i == 0);
    shop.toggles.emplace_back(&toggle);
  }

  // The purchase area: a random skin for coins, and the page's video offer beside it.
  GameObject& purchase = Element("Purchase", c, kBottom, Vec2(0, kPurchaseY), Vec2(1000, 180));
  auto& group = purchase.AddComponent<eu::CanvasGroup>();
  shop.buttonGroup = &group;
  ButtonParts buy = MakeButton("Buy", &purchase.transform(), "0", kCenter, Vec2(-240, 0),
                               Vec2(460, 156), palette::kPlay, 64);
  ImageAt("Coin", &buy.face->transform(), Vec2(0, 0.5f), Vec2(92, 2), Vec2(92), CoinIcon(),
          palette::kWhite)
      .raycastTarget = false;
  Label("Caption", &buy.face->transform(), "RANDOM", kTop, Vec2(44, -26), Vec2(300, 40), 30,
        Hex(0xFFFFFF, 0.85f));
  buy.label->rectTransform()->SetAnchoredPosition(Vec2(44, -12));
  buy.button->onClick.Add(engine::Callback<>(&shop, [self] {
    if (UIShop* s = self.Get()) s->Buy();
  }));
  shop.priceText = buy.label;
  shop.buyButton = &AddPerfectButton(buy);

  ButtonParts coins = MakeButton("MoneysVideo", &purchase.transform(),
                                 "+" + std::to_string(UIShop::kMoneysForVideo), kCenter,
                                 Vec2(240, 0), Vec2(460, 156), palette::kOrange, 60);
  VideoSign(coins, 84);
  ImageAt("Coin", &coins.face->transform(), Vec2(1, 0.5f), Vec2(-70, 2), Vec2(76), CoinIcon(),
          palette::kWhite)
      .raycastTarget = false;
  coins.button->onClick.Add(engine::Callback<>(&shop, [self] {
    if (UIShop* s = self.Get()) s->GetMoneysForADVideo();
  }));
  shop.watchADButton = &AddPerfectButton(coins);

  ButtonParts skin = MakeButton("SkinVideo", &purchase.transform(), "FREE", kCenter,
                                Vec2(240, 0), Vec2(460, 156), palette::kSky, 60);
  VideoSign(skin, 84);
  skin.button->onClick.Add(engine::Callback<>(&shop, [self] {
    if (UIShop* s = self.Get()) s->GetSkinForADVideo();
  }));
  shop.videoSkinButton = &AddPerfectButton(skin);
  skin.root->SetActive(false);

  // The watch button of a video skin, in the purchase area's place while offered.
  ButtonParts watch = MakeButton("WatchVideo", c, "WATCH", kBottom, Vec2(0, kPurchaseY), Vec2(560, 156),
                                 palette::kOrange, 64);
  VideoSign(watch, 84);
  watch.root->AddComponent<eu::CanvasGroup>();
  shop.customEventButton = &AddPerfectButton(watch);
  watch.root->SetActive(false);

  eu::Text& locked = Label("LockedText", c, "WATCH VIDEOS AND PASS LEVELS TO GET THESE",
                           kBottom, Vec2(0, kPurchaseY), Vec2(900, 150), 44, palette::kWhite);
  locked.SetAlpha(0);
  shop.lockedText = &locked;

  // The purchase burst, over everything.
  GameObject& burst = Element("SelectEffect", c, kCenter, Vec2(0), Vec2(10));
  auto& fx = burst.AddComponent<engine::ParticleEffect>();
  fx.looping = false;
  fx.duration = 0.8f;
  fx.playOnAwake = false;
  fx.useUnscaledTime = true;
  fx.rateOverTime = 0;
  fx.shape = engine::EmitShape::Sphere;
  fx.shapeRadius = 0.01f;
  fx.startLifetime = Vec2(0.45f, 0.8f);
  fx.SetStartColorRange(palette::kGold, palette::kWhite);
  fx.colorOverLifetime = true;
  fx.endColor = Color(1, 1, 1, 0);
  fx.sizeOverLifetime = true;
  fx.sizeMultiplier = Vec2(1.0f, 0.3f);
  fx.maxParticles = 64;
  fx.AddBurst({.time = 0, .count = 36});
  auto& look = burst.AddComponent<UIParticles>();
  look.raycastTarget = false;
  look.Fit();
  shop.selectEffect = &fx;
  return shop;
}

void FitBurst(engine::ParticleEffect& effect) {
  if (auto* look = effect.GetComponent<UIParticles>()) look->Fit();
}

}  // namespace tiptoe::shop_internal
