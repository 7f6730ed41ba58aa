// Internals of the screens module: the visual language (palette, fonts, generated sprites) and
// the helpers that build widgets in code.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "game/ui/ui.h"

namespace tiptoe::ui_internal {

namespace eu = engine::ui;
using engine::Color;
using engine::GameObject;
using engine::Transform;
using engine::Vec2;
using engine::Vec3;
using engine::Vec4;

// [SECTION] Palette
Color Hex(uint32_t rgb, float alpha = 1.0f);
Color Darker(const Color& c, float factor = 0.72f);

namespace palette {
inline const Color kInk = Hex(0x2B2540);         // dark text
inline const Color kWhite = Hex(0xFFFFFF);
inline const Color kPanel = Hex(0xFFFFFF);
inline const Color kPanelSoft = Hex(0xF3EEFF);
inline const Color kPlay = Hex(0x39C96B);        // go / continue
inline const Color kOrange = Hex(0xFF8A2B);      // offers
inline const Color kPurple = Hex(0x7257F2);      // headers
inline const Color kRed = Hex(0xF0475B);         // failure
inline const Color kSky = Hex(0x38B6FF);         // player
inline const Color kGold = Hex(0xFFC531);
inline const Color kGrey = Hex(0xB9B3C9);
inline const Color kShade = Hex(0x140F26, 0.62f);
}  // namespace palette

// [SECTION] Raster
// Sprites drawn in code from signed distances (pixels, y up; negative inside).
using Shade = std::function<Color(float x, float y)>;  // x, y in 0..size pixels
float Smooth(float d);  // coverage: 1 inside, a one-pixel edge
float SdCircle(float x, float y, float cx, float cy, float r);
float SdBox(float x, float y, float cx, float cy, float hx, float hy, float r);  // r: corners
float SdCapsule(float x, float y, float ax, float ay, float bx, float by, float r);
float SdPolygon(float x, float y, const std::vector<Vec2>& counterClockwise);  // convex
Color Over(const Color& base, const Color& top);  // straight alpha
Color WithCoverage(Color c, float coverage);
// A w x h sprite of `shade` at each pixel centre, clamped at its edges.
std::shared_ptr<eu::Sprite> Rasterise(int w, int h, const Shade& shade, const std::string& name,
                                      Vec4 border = Vec4(0.0f));

// [SECTION] Fonts and sprites
// DejaVu Sans Bold beside the default font, baked large; the default font when it is missing.
const std::shared_ptr<engine::Font>& BoldFont();
std::shared_ptr<eu::Sprite> Rounded();   // nine-sliced, corner 40 px
std::shared_ptr<eu::Sprite> Pill();      // nine-sliced, fully rounded ends
std::shared_ptr<eu::Sprite> Disc();
std::shared_ptr<eu::Sprite> Ring();      // a thick annulus
std::shared_ptr<eu::Sprite> SoftRing();  // a thin glowing annulus (tap waves)
std::shared_ptr<eu::Sprite> CoinIcon();
std::shared_ptr<eu::Sprite> GemIcon();
std::shared_ptr<eu::Sprite> HandIcon();   // a pointing hand
std::shared_ptr<eu::Sprite> VideoIcon();  // a play triangle in a rounded frame
std::shared_ptr<eu::Sprite> GearIcon();
std::shared_ptr<eu::Sprite> Flare();      // a soft slanted shine
std::shared_ptr<eu::Sprite> Gradient(const Color& top, const Color& bottom);
std::shared_ptr<eu::Sprite> FailedHeader();  // a red ribbon (what content ships as the sprite)
// Rasterises the failed header ribbon (for the content generator and tests).
engine::Image FailedHeaderImage();

// A ribbon's title stays on one line and on the ribbon's face (its sibling "Face"): a long one
// shrinks to fit instead of wrapping or running off the ends. The full size is half the title's
// height, as the ribbon builds it. Call it again after the face changes.
void SetRibbonTitle(eu::Text& title, std::string text);

// [SECTION] Building
eu::RectTransform& RectOf(GameObject& go);
// An element pinned at `anchor` of its parent (pivot in the middle), at `pos` from it.
GameObject& Element(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos,
                    Vec2 size);
GameObject& Stretched(const std::string& name, Transform* parent, Vec4 insets = Vec4(0.0f));
eu::Image& AddImage(GameObject& go, std::shared_ptr<eu::Sprite> sprite, const Color& color);
eu::Image& ImageAt(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   std::shared_ptr<eu::Sprite> sprite, const Color& color);
eu::Text& Label(const std::string& name, Transform* parent, const std::string& text,
                Vec2 anchor, Vec2 pos, Vec2 size, float fontSize, const Color& color,
                bool bold = true, eu::Alignment alignment = eu::Alignment::Center);
// A label over a soft dark copy of itself, readable on the bright world.
eu::Text& ShadowLabel(const std::string& name, Transform* parent, const std::string& text,
                      Vec2 anchor, Vec2 pos, Vec2 size, float fontSize, const Color& color);
// A rounded panel over a soft drop shadow.
eu::Image& Panel(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                 const Color& color);

struct ButtonParts {
  GameObject* root = nullptr;
  eu::Button* button = nullptr;
  eu::Image* face = nullptr;
  eu::Text* label = nullptr;
};
// A raised pill button: darker base under a face, bold label; the press tints the face.
ButtonParts MakeButton(const std::string& name, Transform* parent, const std::string& label,
                       Vec2 anchor, Vec2 pos, Vec2 size, const Color& face,
                       float fontSize = 64.0f);
// Adds the shine and flash of the attention animation to a button made by MakeButton.
UIPerfectButton& AddPerfectButton(ButtonParts& parts);

struct BarParts {
  eu::Slider* slider = nullptr;
  eu::Image* fill = nullptr;
  eu::Image* track = nullptr;
};
BarParts MakeBar(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                 const Color& track, const Color& fill);

// A switch: the toggle, its track colour and the knob's side follow isOn every frame.
eu::Toggle& MakeSwitch(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos);

// A screen: a stretched root with the component, and its stretched canvas group (inactive).
template <class T>
T& MakeScreen(const std::string& name, Transform* canvasRoot) {
  GameObject& root = Stretched(name, canvasRoot);
  T& screen = root.AddComponent<T>();
  GameObject& group = Stretched("Group", &root.transform());
  auto& canvasGroup = group.AddComponent<eu::CanvasGroup>();
  group.SetActive(false);
  screen.canvas = &canvasGroup;
  return screen;
}

// Content root of a screen made by MakeScreen.
inline Transform* ContentOf(UIScreen& screen) { return &screen.canvas->transform(); }

// [SECTION] The paused frame behind the pause screen (pause_backdrop.cpp)
// The game view as it was when the pause opened, blurred off the main thread and shown under the
// pause screen's shade once it is ready. Read once per opening; nothing runs without a GPU view.
class PausedFrameBackdrop : public engine::ComponentT<PausedFrameBackdrop> {
 public:
  static constexpr int kBlurRadius = 8;  // pixels of a 540-pixel-wide view
  engine::Ref<UIScreen> screen;
  engine::Ref<eu::RawImage> backdrop;

  // Blurs `frame` (rows bottom-up, the game view) on a thread of its own; the backdrop shows it
  // once done, if the screen is still open.
  void Capture(engine::Image frame);
  bool blurPending() const { return pending_.valid(); }

  void Update() override;
  void OnDestroy() override;

 private:
  void Drop();
  std::future<engine::Image> pending_;
  bool wasShown_ = false;
};

// [SECTION] Sound and videos, for every screen
void Play(const std::string& clip);
// Without an ads service the video fails at once, as one that could not be shown.
void ShowRewarded(std::string_view placement, std::function<void(bool)> callback);

// [SECTION] Screens built in their own files
UIRateUs& BuildRateUs(Transform* canvasRoot);
UIDebug& BuildDebugPanel(Transform* canvasRoot);

}  // namespace tiptoe::ui_internal
