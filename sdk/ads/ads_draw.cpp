// The screen side of the ads: the card and the banner drawn on the renderer's 2D layer above
// every UI canvas, and the network's claim on the screen in the UI's event system; the only file
// of the ads module that sees the renderer and the UI.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "sdk/ads/ads_internal.h"

namespace sdk::internal {

static_assert(engine::ui::kDrawOrder < AdNetwork::kDrawOrder,
              "the ads draw above every UI canvas, so no screen dims or hides them");
static_assert(AdNetwork::kDrawOrder < engine::Graphics::kRenderOrder,
              "the ads draw before the renderer flushes the 2D layer");

namespace {

engine::Rect ToRect(const AdRect& r) {
  return {r.x, r.y, r.width, r.height};
}

// A stable colour per creative, so the same ad looks the same every time.
engine::Color CreativeColor(const std::string& creative) {
  // Each byte is XORed in and the product wraps at 32 bits, so the colour depends only on the
  // text; an empty name also gets a fixed one. A channel maps byte 0 to 0.35 and byte 255 to 0.85,
  // which avoids both extremes.
  uint32_t h = 2166136261u;
  for (unsigned char c : creative) h = (h ^ c) * 16777619u;
  auto channel = [&](int shift) {
    return 0.35f + 0.5f * static_cast<float>((h >> shift) & 0xFF) / 255.0f;
  };
  return {channel(0), channel(8), channel(16), 1};
}

void DropLastCodePoint(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

struct FittedText {
  std::string text;
  float px = 0;
};

// The text at `px`, or smaller down to `minPx` so that it fits `width`; at `minPx` it is cut
// short with "..." (or dropped when not even that fits). Names of creatives and networks come
// from content, and the strip's width from the window.
FittedText FitText(const engine::Font& font, const std::string& text, float width, float px,
                   float minPx) {
  if (!(width > 0) || !(px > 0)) return {};
  const float full = font.Measure(text, px).x;
  if (full <= width) return {text, px};
  minPx = std::min(minPx, px);
  const float size = std::max(minPx, px * width / full);
  if (font.Measure(text, size).x <= width) return {text, size};
  std::string cut = text;
  while (!cut.empty()) {
    DropLastCodePoint(cut);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    std::string shortened = cut + "...";
    if (font.Measure(shortened, minPx).x <= width) return {std::move(shortened), minPx};
  }
  return {{}, minPx};
}

// Centred in `rect`, never wider than it.
void DrawText(const engine::Font* font, const std::string& text, const engine::Rect& rect, float px,
              const engine::Color& color) {
  if (!font || text.empty()) return;
  const FittedText fitted = FitText(*font, text, rect.width, px, std::max(9.0f, px * 0.6f));
  if (!fitted.text.empty())
    engine::Ui2D::DrawTextInRect(*font, fitted.text, rect, fitted.px, color);
}

void DrawBanner(const BannerDraw& banner, const engine::Font* font) {
  const engine::Rect r = ToRect(banner.rect);
  engine::Ui2D::DrawQuad(r, banner.background);
  engine::Ui2D::DrawQuad({r.x, r.yMax() - 2, r.width, 2}, {1, 1, 1, 0.25f});
  const engine::Rect badge = ToRect(banner.badge);
  engine::Ui2D::DrawQuad(badge, {0.98f, 0.78f, 0.18f, 1});
  DrawText(font, "AD", badge, badge.height * 0.5f, {0.1f, 0.1f, 0.1f, 1});
  DrawText(font, banner.text, ToRect(banner.textRect), r.height * 0.36f, {1, 1, 1, 1});
}

void DrawCard(const CardDraw& card, const engine::Font* font) {
  const engine::Rect screen = ToRect(card.layout.screen);
  const engine::Rect c = ToRect(card.layout.card);
  const engine::Rect close = ToRect(card.layout.closeControl);
  engine::Ui2D::DrawQuad(screen, {0, 0, 0, 0.78f});
  engine::Ui2D::DrawQuad(c, {0.97f, 0.97f, 0.98f, 1});

  const float header = c.height * 0.13f;
  const engine::Rect headerRect{c.x, c.yMax() - header, c.width, header};
  engine::Ui2D::DrawQuad(headerRect, {0.18f, 0.42f, 0.86f, 1});
  DrawText(font, "Advertisement", {c.x, headerRect.y, close.x - c.x, header}, header * 0.42f,
           {1, 1, 1, 1});

  // The smaller side, so a wide card in a landscape window keeps room for the network line.
  const float pad = std::min(c.width, c.height) * 0.08f;
  const float pictureH = c.height * 0.5f;
  const engine::Rect picture{c.x + pad, headerRect.y - pad - pictureH, c.width - 2 * pad, pictureH};
  engine::Ui2D::DrawQuad(picture, CreativeColor(card.creative));
  DrawText(font, card.creative, picture, c.width * 0.09f, {1, 1, 1, 1});

  const float line = c.height * 0.07f;
  DrawText(font, "by " + card.network, {c.x, picture.y - line * 1.3f, c.width, line}, line * 0.5f,
           {0.35f, 0.35f, 0.4f, 1});
  const engine::Rect footer{c.x, c.y, c.width, c.height * 0.14f};
  engine::Ui2D::DrawQuad(footer, {0.9f, 0.91f, 0.94f, 1});
  DrawText(font, card.countdown, footer, footer.height * 0.36f, {0.1f, 0.1f, 0.15f, 1});

  engine::Ui2D::DrawQuad(close, {0.08f, 0.08f, 0.1f, 0.9f});
  DrawText(font, "X", close, close.height * 0.55f, {1, 1, 1, 1});
}

}  // namespace

bool HasInteractiveDisplay() {
  const engine::Graphics* graphics = engine::Graphics::Current();
  const engine::Platform* platform = engine::Platform::Current();
  return graphics && !graphics->isNull() && platform && !platform->isHeadless();
}

bool CanDraw() {
  return engine::Graphics::Current() != nullptr;
}

uint64_t ClaimScreen(std::function<bool(engine::Vec2)> claims) {
  return engine::ui::EventSystem::AddScreenOverlay(std::move(claims)).id;
}

void ReleaseScreen(uint64_t claim) {
  if (claim != 0) engine::ui::EventSystem::RemoveScreenOverlay({claim});
}

void DrawAds(const DrawModel& model) {
  const std::shared_ptr<engine::Font> font = engine::Font::Default();
  // The card goes last so that its screen-wide dimming covers the banners too. The local shared
  // pointer keeps the font alive while the helpers use the raw one.
  for (const BannerDraw& banner : model.banners) DrawBanner(banner, font.get());
  if (model.card) DrawCard(*model.card, font.get());
}

}  // namespace sdk::internal
