// The visual language of the screens: palette, the bold font, sprites rasterised from distance
// functions at first use, and the widget builders.
//
// [SECTION] Index
//   Palette ..... colours
//   Raster ...... distance-function shapes into textures
//   Sprites ..... the icons and panels
//   Builders .... elements, labels, panels, buttons, bars, switches
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/base/base.h"
#include "game/ui/ui_internal.h"

namespace tiptoe::ui_internal {

// [SECTION] Palette
Color Hex(uint32_t rgb, float alpha) {
  // Takes the colour as 0xRRGGBB. Each shift brings one byte down to the low 8 bits, so 0xFFC531
  // gives 1.0, 197/255 = 0.773 and 49/255 = 0.192. Bits above the lowest 24 are masked off, so
  // opacity comes from alpha alone.
  return Color(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
               static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
               static_cast<float>(rgb & 0xFF) / 255.0f, alpha);
}

// Scales r, g and b and keeps alpha. Nothing clamps the result, so a factor above 1 can push a
// channel past 1.
Color Darker(const Color& c, float factor) {
  return Color(c.r * factor, c.g * factor, c.b * factor, c.a);
}

// The lambda runs on the first call only, and the static keeps its result for the rest of the run,
// the fallback included. A bold file that appears later is not picked up.
const std::shared_ptr<engine::Font>& BoldFont() {
  static const std::shared_ptr<engine::Font> font = [] {
    const std::filesystem::path regular = engine::Font::FindDefaultFontPath();
    // With the error_code overload a failed lookup counts as a missing file instead of throwing.
    std::error_code ec;
    if (!regular.empty()) {
      const std::filesystem::path bold = regular.parent_path() / "DejaVuSans-Bold.ttf";
      if (std::filesystem::exists(bold, ec))
        if (auto f = engine::Font::Load(bold, 96)) return f;
    }
    engine::Log("SCREENS: no bold font beside the default one; headers use the default font");
    return engine::Font::Default();
  }();
  return font;
}

// [SECTION] Raster
float Smooth(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

float SdCircle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}

// hx and hy are half extents with the rounding included, so r must not exceed the smaller one. The
// box is shrunk by r to a core and the distance to that core is reduced by r again. With half
// extents 63 and r = 40, a point 63 right of the centre has qx = 40 and qy = -23, giving 40 + 0 -
// 40 = 0, exactly on the edge.
float SdBox(float x, float y, float cx, float cy, float hx, float hy, float r) {
  const float qx = std::abs(x - cx) - hx + r;
  const float qy = std::abs(y - cy) - hy + r;
  // The hypot term measures points beyond the core. The min term is non-zero only inside it, where
  // it keeps the distance negative and growing towards the middle.
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
         r;
}

// h is the nearest point along the segment as a fraction, and clamping it to 0..1 produces the
// round ends. The two end points must differ, because the squared length is the divisor.
float SdCapsule(float x, float y, float ax, float ay, float bx, float by, float r) {
  const float pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
  const float h = std::clamp((pax * bax + pay * bay) / (bax * bax + bay * bay), 0.0f, 1.0f);
  return std::hypot(pax - bax * h, pay - bay * h) - r;
}

// Signed distance to a convex polygon given counter-clockwise.
float SdPolygon(float x, float y, const std::vector<Vec2>& p) {
  float d = 1e9f;
  bool inside = true;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec2 a = p[i], b = p[(i + 1) % p.size()];
    const Vec2 e = b - a, w = Vec2(x, y) - a;
    const float h = std::clamp((w.x * e.x + w.y * e.y) / (e.x * e.x + e.y * e.y), 0.0f, 1.0f);
    // Takes the distance to the edge as a segment, not as an endless line, so points beyond a
    // corner measure to the corner itself.
    d = std::min(d, std::hypot(w.x - e.x * h, w.y - e.y * h));
    // A negative cross product puts the point to the right of this edge. For a counter-clockwise
    // convex outline, one such edge is enough to place it outside.
    if (e.x * w.y - e.y * w.x < 0) inside = false;
  }
  return inside ? -d : d;
}

// Over-composites `top` onto `base` (straight alpha).
Color Over(const Color& base, const Color& top) {
  // The base only shows through what the top leaves open. Two layers of alpha 0.5 give 0.5 + 0.25
  // = 0.75, and mix then weighs the top colour by 0.5 / 0.75 = 2/3 and the base by 1/3.
  const float a = top.a + base.a * (1 - top.a);
  // Both layers are fully transparent here, and mix would divide by zero.
  if (a <= 0) return Color(0, 0, 0, 0);
  auto mix = [&](float t, float b) { return (t * top.a + b * base.a * (1 - top.a)) / a; };
  return Color(mix(top.r, base.r), mix(top.g, base.g), mix(top.b, base.b), a);
}

// Multiplies instead of replacing, so a translucent colour stays translucent: alpha 0.55 at an
// edge with coverage 0.5 becomes 0.275. The colour is passed by value, so the caller's copy is
// untouched.
Color WithCoverage(Color c, float coverage) {
  c.a *= coverage;
  return c;
}

std::shared_ptr<eu::Sprite> Rasterise(int w, int h, const Shade& shade, const std::string& name,
                                      Vec4 border) {
  engine::Image img(w, h, engine::Color32{0, 0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.SetPixel(x, y, engine::Color32::From(shade(static_cast<float>(x) + 0.5f,
                                                     static_cast<float>(y) + 0.5f)));
  auto tex = std::make_shared<engine::Texture2D>(std::move(img));
  tex->name = name;
  tex->wrapMode = engine::WrapMode::Clamp;
  return std::make_shared<eu::Sprite>(tex, engine::Rect{}, border, name);
}

namespace {

// slot is the caller's function-level static, so each sprite is built once and then shared by
// everyone who asks for it; a change made to it shows everywhere. If make returns null, the next
// call tries again. The test and the fill take no lock, so the calls have to come from one thread.
template <class Make>
std::shared_ptr<eu::Sprite> Cached(std::shared_ptr<eu::Sprite>& slot, Make make) {
  if (!slot) slot = make();
  return slot;
}

}  // namespace

// [SECTION] Sprites
std::shared_ptr<eu::Sprite> Rounded() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    // The box reaches 63 px from the centre, leaving a 1 px margin for the soft edge. Its corners
    // end 1 + 40 = 41 px in, so the border of 44 holds the whole curve and only straight parts get
    // stretched. Change the radius and the border together.
    return Rasterise(128, 128, [](float x, float y) {
      return WithCoverage(palette::kWhite, Smooth(SdBox(x, y, 64, 64, 63, 63, 40)));
    }, "ui_rounded", Vec4(44));
  });
}

std::shared_ptr<eu::Sprite> Pill() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    // With the radius equal to the half extent the box becomes a circle. A border of 63 on each
    // side leaves 2 px in the middle to stretch, which turns the circle into a pill of any length.
    return Rasterise(128, 128, [](float x, float y) {
      return WithCoverage(palette::kWhite, Smooth(SdBox(x, y, 64, 64, 63, 63, 63)));
    }, "ui_pill", Vec4(63));
  });
}

std::shared_ptr<eu::Sprite> Disc() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    return Rasterise(128, 128, [](float x, float y) {
      return WithCoverage(palette::kWhite, Smooth(SdCircle(x, y, 64, 64, 63)));
    }, "ui_disc");
  });
}

std::shared_ptr<eu::Sprite> Ring() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    return Rasterise(256, 256, [](float x, float y) {
      // The absolute value measures the distance from the circle line on both sides, and
      // subtracting 14 thickens it to a band from radius 98 to 126, just inside the 128 px half
      // width.
      const float d = std::abs(SdCircle(x, y, 128, 128, 112)) - 14;
      return WithCoverage(palette::kWhite, Smooth(d));
    }, "ui_ring");
  });
}

std::shared_ptr<eu::Sprite> SoftRing() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    return Rasterise(256, 256, [](float x, float y) {
      // A bell curve around radius 110 instead of a hard band. At the nearest texture edge d is
      // 18, where exp(-324 / 60) is about 0.005, so the glow fades out before it would be cut.
      const float d = std::abs(SdCircle(x, y, 128, 128, 110));
      return WithCoverage(palette::kWhite, std::exp(-d * d / 60.0f));
    }, "ui_soft_ring");
  });
}

std::shared_ptr<eu::Sprite> CoinIcon() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    // An embossed star in the middle. It is concave: the union of its five points (each with
    // the centre) and the five triangles between them. Made once, not per pixel.
    std::vector<Vec2> star;
    for (int i = 0; i < 10; ++i) {
      // Starts at 90 degrees and steps by 36, so the first point is straight up at (64, 93). Even
      // points are the tips at radius 26, odd ones the inner corners at radius 11.
      const float a = 1.5708f + static_cast<float>(i) * 0.6283f;
      const float r = (i % 2 == 0) ? 26.0f : 11.0f;
      star.emplace_back(64 + r * std::cos(a), 67 + r * std::sin(a));
    }
    std::vector<std::vector<Vec2>> parts;
    for (int i = 0; i < 10; i += 2) {
      parts.push_back({star[static_cast<size_t>((i + 9) % 10)], Vec2(64, 67),
                       star[static_cast<size_t>((i + 1) % 10)], star[static_cast<size_t>(i)]});
      parts.push_back({Vec2(64, 67), star[static_cast<size_t>((i + 1) % 10)],
                       star[static_cast<size_t>((i + 2) % 10)]});
    }
    return Rasterise(128, 128, [parts](float x, float y) {
      Color c(0, 0, 0, 0);
      // Painted from back to front. This darker disc reaches down to y = 1 and the face above it
      // only to y = 11, so the difference shows as a thick lower rim.
      c = Over(c, WithCoverage(Hex(0xD9861A), Smooth(SdCircle(x, y, 64, 61, 60))));
      c = Over(c, WithCoverage(Hex(0xFFC531), Smooth(SdCircle(x, y, 64, 67, 56))));
      // A groove 8 px wide, from radius 36 to 44, made from the circle line as in Ring.
      c = Over(c, WithCoverage(Hex(0xF2A51F), Smooth(std::abs(SdCircle(x, y, 64, 67, 40)) - 4)));
      float d = 1e9f;
      for (const std::vector<Vec2>& part : parts) d = std::min(d, SdPolygon(x, y, part));
      c = Over(c, WithCoverage(Hex(0xFFE38A), Smooth(d)));
      c = Over(c, WithCoverage(Hex(0xFFFFFF, 0.55f),
                               Smooth(SdCapsule(x, y, 34, 92, 48, 104, 5))));
      return c;
    }, "ui_coin");
  });
}

std::shared_ptr<eu::Sprite> GemIcon() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    const std::vector<Vec2> outline = {{64, 8}, {122, 78}, {98, 112}, {30, 112}, {6, 78}};
    const std::vector<Vec2> crown = {{6, 78}, {122, 78}, {98, 112}, {30, 112}};
    const std::vector<Vec2> facet = {{64, 8}, {88, 78}, {40, 78}};
    return Rasterise(128, 128, [outline, crown, facet](float x, float y) {
      Color c(0, 0, 0, 0);
      // The full outline comes first as the darkest tone; crown and facet lie on top of it, so
      // swapping the order would hide them. All three lists run counter-clockwise, as SdPolygon
      // needs.
      c = Over(c, WithCoverage(Hex(0x1E9BD7), Smooth(SdPolygon(x, y, outline))));
      c = Over(c, WithCoverage(Hex(0x67D8FF), Smooth(SdPolygon(x, y, crown))));
      c = Over(c, WithCoverage(Hex(0x4BC4F5), Smooth(SdPolygon(x, y, facet))));
      c = Over(c, WithCoverage(Hex(0xFFFFFF, 0.6f), Smooth(SdCapsule(x, y, 36, 96, 52, 104, 4))));
      return c;
    }, "ui_gem");
  });
}

std::shared_ptr<eu::Sprite> HandIcon() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    return Rasterise(160, 200, [](float x, float y) {
      // Index finger up, three folded fingers, a thumb at the side, a cuff below.
      float d = SdCapsule(x, y, 70, 110, 70, 178, 15);
      // The minimum of two distances is the union of their shapes, so the parts join into one
      // silhouette.
      d = std::min(d, SdBox(x, y, 86, 82, 40, 40, 22));
      d = std::min(d, SdCapsule(x, y, 102, 108, 102, 124, 14));
      d = std::min(d, SdCapsule(x, y, 126, 100, 126, 114, 13));
      d = std::min(d, SdCapsule(x, y, 46, 88, 28, 112, 13));
      Color c(0, 0, 0, 0);
      // Subtracting 6 grows the joined silhouette by 6 px, and the white fill then covers all but
      // that rim. Because d is already the union, no outline appears between the fingers. The
      // fingertip plus rim reaches 178 + 15 + 6 = 199 of the 200 px height, so a longer finger
      // needs a taller image.
      c = Over(c, WithCoverage(Hex(0x2B2540), Smooth(d - 6)));
      c = Over(c, WithCoverage(Hex(0xFFFFFF), Smooth(d)));
      c = Over(c, WithCoverage(Hex(0x2B2540), Smooth(SdBox(x, y, 86, 28, 40, 14, 6))));
      return c;
    }, "ui_hand");
  });
}

std::shared_ptr<eu::Sprite> VideoIcon() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    const std::vector<Vec2> tri = {{50, 40}, {88, 64}, {50, 88}};
    return Rasterise(128, 128, [tri](float x, float y) {
      Color c(0, 0, 0, 0);
      c = Over(c, WithCoverage(Hex(0xFFFFFF), Smooth(SdBox(x, y, 64, 64, 58, 44, 16))));
      // Subtracting 3 grows the triangle by 3 px and rounds its corners.
      c = Over(c, WithCoverage(Hex(0xFF8A2B), Smooth(SdPolygon(x, y, tri) - 3)));
      return c;
    }, "ui_video");
  });
}

std::shared_ptr<eu::Sprite> GearIcon() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    return Rasterise(128, 128, [](float x, float y) {
      const float dx = x - 64, dy = y - 64;
      const float a = std::atan2(dy, dx);
      // cos(8a) peaks eight times per turn, which gives eight teeth of radius 54 with gaps at
      // radius 42. Raising the 0.2 threshold narrows the teeth.
      const float tooth = std::cos(a * 8) > 0.2f ? 54.0f : 42.0f;
      // The maximum of two distances is the intersection: inside the toothed rim and outside the
      // hub hole of radius 17. At 10 px from the centre the second term is 7, so the pixel stays
      // empty.
      const float d = std::max(std::hypot(dx, dy) - tooth, 17 - std::hypot(dx, dy));
      return WithCoverage(palette::kWhite, Smooth(d));
    }, "ui_gear");
  });
}

std::shared_ptr<eu::Sprite> Flare() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    return Rasterise(64, 128, [](float x, float y) {
      // The middle of the streak moves 0.35 px sideways for each pixel of height, from x = 9.6 at
      // the bottom to 54.4 at the top. Opacity peaks at 0.75 and drops to about 0.28 at 14 px from
      // the middle.
      const float u = (x - 32 - (y - 64) * 0.35f) / 14.0f;
      return WithCoverage(palette::kWhite, 0.75f * std::exp(-u * u));
    }, "ui_flare");
  });
}

// Not cached, since the colours differ between callers: each call makes a new texture, so keep the
// result. The alpha of both colours is ignored and the sprite is opaque. The shade doesn't depend
// on x, so 4 px of width are enough.
std::shared_ptr<eu::Sprite> Gradient(const Color& top, const Color& bottom) {
  return Rasterise(4, 256, [top, bottom](float, float y) {
    const float t = y / 256.0f;
    return Color(bottom.r + (top.r - bottom.r) * t, bottom.g + (top.g - bottom.g) * t,
                 bottom.b + (top.b - bottom.b) * t, 1.0f);
  }, "ui_gradient");
}

namespace {

// The failed header's picture and its band, the part a title sits on (pixels, y up).
constexpr int kFailedW = 512, kFailedH = 160;
constexpr float kBandX = 256, kBandY = 88, kBandHalfW = 190, kBandHalfH = 64, kBandCorner = 26;

}  // namespace

engine::Image FailedHeaderImage() {
  constexpr int kW = kFailedW, kH = kFailedH;
  engine::Image img(kW, kH, engine::Color32{0, 0, 0, 0});
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
      // A ribbon: a rounded band with notched tails.
      const float tails = std::min(SdPolygon(fx, fy, {{4, 24}, {90, 24}, {90, 112}, {4, 112},
                                                      {40, 68}}),
                                   SdPolygon(fx, fy, {{422, 24}, {508, 24}, {472, 68},
                                                      {508, 112}, {422, 112}}));
      Color c(0, 0, 0, 0);
      c = Over(c, WithCoverage(Hex(0xA3223A), Smooth(tails)));
      const float band = SdBox(fx, fy, kBandX, kBandY, kBandHalfW, kBandHalfH, kBandCorner);
      c = Over(c, WithCoverage(Hex(0xF0475B), Smooth(band)));
      c = Over(c, WithCoverage(Hex(0xFF7F8E), Smooth(SdBox(fx, fy, 256, 128, 170, 10, 10))));
      img.SetPixel(x, y, engine::Color32::From(c));
    }
  }
  return img;
}

std::shared_ptr<eu::Sprite> FailedHeader() {
  static std::shared_ptr<eu::Sprite> s;
  return Cached(s, [] {
    auto tex = std::make_shared<engine::Texture2D>(FailedHeaderImage());
    tex->wrapMode = engine::WrapMode::Clamp;
    // The name comes from a shared constant, unlike the literals of the other sprites, so code
    // that looks for this name should use the constant too.
    return std::make_shared<eu::Sprite>(tex, engine::Rect{}, Vec4(0.0f), UIFinish::kFailedHeader);
  });
}

// [SECTION] Builders
eu::RectTransform& RectOf(GameObject& go) {
  auto* rt = go.GetComponent<eu::RectTransform>();
  TT_ASSERT(rt != nullptr, "a UI element without a RectTransform");
  return *rt;
}

GameObject& Element(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos,
                    Vec2 size) {
  GameObject& go = eu::CreateElement(name, parent);
  eu::RectTransform& rt = RectOf(go);
  // Both anchors on one point make the element keep its own size when the parent is resized. With
  // the pivot in the middle, pos is the offset of the element's centre from that anchor.
  rt.SetAnchors(anchor, anchor);
  rt.SetPivot(Vec2(0.5f));
  rt.SetSizeDelta(size);
  rt.SetAnchoredPosition(pos);
  return go;
}

// The element follows its parent's size. Negative insets push an edge out beyond the parent, which
// the shadows and button bases below use.
GameObject& Stretched(const std::string& name, Transform* parent, Vec4 insets) {
  GameObject& go = eu::CreateElement(name, parent);
  RectOf(go).StretchToParent(insets);
  return go;
}

eu::Image& AddImage(GameObject& go, std::shared_ptr<eu::Sprite> sprite, const Color& color) {
  auto& image = go.AddComponent<eu::Image>();
  // Has to be read before the move on the next line, which leaves sprite empty; the later border
  // lookup goes through the image for the same reason.
  const bool sliced = sprite && sprite->border() != Vec4(0.0f);
  image.SetSprite(std::move(sprite));
  image.type = sliced ? eu::ImageType::Sliced : eu::ImageType::Simple;
  image.SetColor(color);
  if (sliced) {
    // Corners wider than half the rectangle would overlap: shrink them to fit.
    const engine::Rect r = RectOf(go).rect();
    const Vec4 b = image.sprite()->border();
    const float corner = std::max(std::max(b.x, b.y), std::max(b.z, b.w));
    const float half = 0.5f * std::min(r.width, r.height);
    // A Pill on a 170 x 92 element has corner 63 and half 46, giving 63 / 46 = 1.37. An element
    // without a size yet has half = 0 and keeps the default, which also avoids dividing by zero.
    if (half > 0 && corner > half) image.pixelsPerUnitMultiplier = corner / half;
  }
  return image;
}

eu::Image& ImageAt(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                   std::shared_ptr<eu::Sprite> sprite, const Color& color) {
  return AddImage(Element(name, parent, anchor, pos, size), std::move(sprite), color);
}

eu::Text& Label(const std::string& name, Transform* parent, const std::string& text, Vec2 anchor,
                Vec2 pos, Vec2 size, float fontSize, const Color& color, bool bold,
                eu::Alignment alignment) {
  GameObject& go = Element(name, parent, anchor, pos, size);
  auto& t = go.AddComponent<eu::Text>();
  t.SetText(text);
  t.fontSize = fontSize;
  t.SetColor(color);
  t.alignment = alignment;
  // Text must not catch the taps meant for the control under it.
  t.raycastTarget = false;
  if (bold) t.font = BoldFont();
  return t;
}

eu::Text& ShadowLabel(const std::string& name, Transform* parent, const std::string& text,
                      Vec2 anchor, Vec2 pos, Vec2 size, float fontSize, const Color& color) {
  // Created first so that it lies behind the real label, and shifted down by 6% of the font size,
  // 3 px at size 50. Only the front label is returned, so whoever changes its text later must also
  // change the sibling with the "Shadow" suffix.
  Label(name + "Shadow", parent, text, anchor, pos + Vec2(0, -fontSize * 0.06f), size, fontSize,
        Hex(0x140F26, 0.35f));
  return Label(name, parent, text, anchor, pos, size, fontSize, color);
}

// The returned image sits on the Face child. To move or hide the panel together with its shadow,
// use the parent of that object.
eu::Image& Panel(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                 const Color& color) {
  GameObject& go = Element(name, parent, anchor, pos, size);
  GameObject& shadow = Stretched("Shadow", &go.transform(), Vec4(-6, -20, -6, 6));
  AddImage(shadow, Rounded(), Hex(0x140F26, 0.28f)).raycastTarget = false;
  GameObject& face = Stretched("Face", &go.transform());
  eu::Image& image = AddImage(face, Rounded(), color);
  return image;
}

// Siblings draw in creation order, so Base must come before Face, and Gloss before Label. Label
// and Gloss are children of Face and move with it. The pointers in the result don't own anything
// and are valid only while the objects exist.
ButtonParts MakeButton(const std::string& name, Transform* parent, const std::string& label,
                       Vec2 anchor, Vec2 pos, Vec2 size, const Color& face, float fontSize) {
  ButtonParts parts;
  GameObject& root = Element(name, parent, anchor, pos, size);
  parts.root = &root;
  GameObject& base = Stretched("Base", &root.transform(), Vec4(0, -14, 0, 0));
  AddImage(base, Pill(), Darker(face, 0.68f));
  GameObject& faceGo = Stretched("Face", &root.transform());
  parts.face = &AddImage(faceGo, Pill(), face);
  // The insets follow the height: on a 140 px button, 72.8 and 10 leave a highlight 57.2 px tall.
  GameObject& gloss = Stretched("Gloss", &faceGo.transform(), Vec4(24, size.y * 0.52f, 24, 10));
  AddImage(gloss, Pill(), Hex(0xFFFFFF, 0.22f)).raycastTarget = false;
  parts.label = &Label("Label", &faceGo.transform(), label, Vec2(0.5f), Vec2(0, 2),
                       Vec2(size.x - 40, size.y), fontSize, palette::kWhite);
  parts.button = &root.AddComponent<eu::Button>();
  parts.button->targetGraphic = parts.face;
  return parts;
}

namespace {

// The perfect button's shine: the flare picture, drawn only where it lies on its parent, the
// button's rounded face. A rectangle mask would still let it show in the corners around the
// round ends, so the picture goes out in horizontal strips whose ends follow the corners.
class Shine final : public engine::ComponentT<Shine, eu::Graphic> {
 public:
  std::shared_ptr<eu::Sprite> sprite;
  float cornerRadius = 0;  // of the face, in its units
  // Kept off the face's outline, whose last pixel is its antialiased edge.
  static constexpr float kEdge = 1.5f;
  static constexpr int kCornerStrips = 24;

  void Populate(const eu::DrawContext& ctx) const override {
    const Transform* parent = transform().parent();
    const auto* face = parent ? parent->gameObject().GetComponent<eu::RectTransform>() : nullptr;
    const engine::Rect own = ctx.rect;
    if (!sprite || !face || !(own.width > 0) || !(own.height > 0)) return;
    // The face in own space: the shine only ever slides, it is never turned or scaled.
    const Vec3 at = transform().localPosition();
    engine::Rect f = face->rect();
    f = {f.x - at.x + kEdge, f.y - at.y + kEdge, f.width - 2 * kEdge, f.height - 2 * kEdge};
    if (!(f.width > 0) || !(f.height > 0)) return;
    const float r = std::clamp(cornerRadius - kEdge, 0.0f, 0.5f * std::min(f.width, f.height));
    const std::shared_ptr<engine::Texture> texture = sprite->texture();
    const engine::Rect uv = sprite->uv();
    auto strip = [&](float y0, float y1) {
      y0 = std::max({y0, own.y, f.y});
      y1 = std::min({y1, own.yMax(), f.yMax()});
      if (!(y1 > y0)) return;
      // The corner bites most at the strip's end nearest the face's top or bottom.
      const float d = std::min(y0 - f.y, f.yMax() - y1);
      const float inset = d < r ? r - std::sqrt(std::max(r * r - (r - d) * (r - d), 0.0f)) : 0.0f;
      const float x0 = std::max(own.x, f.x + inset), x1 = std::min(own.xMax(), f.xMax() - inset);
      if (!(x1 > x0)) return;
      const engine::Rect part{x0, y0, x1 - x0, y1 - y0};
      const engine::Rect partUv{uv.x + (x0 - own.x) / own.width * uv.width,
                                uv.y + (y0 - own.y) / own.height * uv.height,
                                part.width / own.width * uv.width,
                                part.height / own.height * uv.height};
      ctx.AddQuad(part, ctx.color, texture, partUv);
    };
    // Strips in even steps of the corner's angle, so each one's end is as close to the curve as
    // the next: the steps never stand out where the corner turns flat.
    if (r > 0) {
      for (int i = 0; i < kCornerStrips; ++i) {
        const float turn = 1.5707964f / static_cast<float>(kCornerStrips);
        const float a = r * (1 - std::cos(turn * static_cast<float>(i)));
        const float b = r * (1 - std::cos(turn * static_cast<float>(i + 1)));
        strip(f.y + a, f.y + b);
        strip(f.yMax() - b, f.yMax() - a);
      }
    }
    strip(f.y + r, f.yMax() - r);
  }
};

}  // namespace

UIPerfectButton& AddPerfectButton(ButtonParts& parts) {
  Transform* face = &parts.face->gameObject().transform();
  const engine::Rect faceRect = RectOf(face->gameObject()).rect();
  const Vec2 size = faceRect.width > 0 ? Vec2(faceRect.width, faceRect.height) : Vec2(400, 140);
  GameObject& flareGo = eu::CreateElement("Flare", face);
  eu::RectTransform& flareRt = RectOf(flareGo);
  flareRt.SetAnchors(Vec2(0, 0.5f), Vec2(0, 0.5f));
  flareRt.SetSizeDelta(Vec2(90, size.y * 1.4f));
  flareRt.SetAnchoredPosition(Vec2(-50, 0));
  auto& flare = flareGo.AddComponent<Shine>();
  flare.sprite = Flare();
  flare.SetColor(palette::kWhite);
  flare.raycastTarget = false;
  // The face's corners as its sliced picture draws them.
  if (const auto faceSprite = parts.face->sprite()) {
    const float multiplier = parts.face->pixelsPerUnitMultiplier;
    const float ppu = multiplier > 0 ? multiplier : 1.0f;
    flare.cornerRadius = std::min(faceSprite->border().x / ppu, 0.5f * std::min(size.x, size.y));
  }
  GameObject& flashGo = Stretched("Flash", face);
  eu::Image& flash = AddImage(flashGo, Pill(), Color(1, 1, 1, 0));
  flash.raycastTarget = false;
  // The label above the shine and flash.
  parts.label->transform().SetAsLastSibling();
  auto& perfect = parts.root->AddComponent<UIPerfectButton>();
  perfect.playOnAwake = false;
  perfect.flare = &flare;
  perfect.flash = &flash;
  perfect.buttonText = parts.label;
  perfect.button = parts.button;
  return perfect;
}

BarParts MakeBar(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos, Vec2 size,
                 const Color& track, const Color& fill) {
  BarParts parts;
  GameObject& root = Element(name, parent, anchor, pos, size);
  parts.track = &AddImage(root, Pill(), track);
  GameObject& area = Stretched("FillArea", &root.transform(), Vec4(8, 8, 8, 8));
  GameObject& fillGo = Stretched("Fill", &area.transform());
  // The image is added while Fill still covers the whole area, so AddImage can fit the corners.
  // With the slider already at 0 there would be no width to measure.
  parts.fill = &AddImage(fillGo, Pill(), fill);
  parts.fill->raycastTarget = false;
  parts.slider = &root.AddComponent<eu::Slider>();
  parts.slider->fillRect = &RectOf(fillGo);
  // The bar only displays a value: it takes no input and has no state transition that could
  // recolour it.
  parts.slider->interactable = false;
  parts.slider->transition = eu::Transition::None;
  parts.slider->SetValueWithoutNotify(0);
  return parts;
}

namespace {

// Keeps a switch's look in step with its toggle.
class SwitchLook : public engine::ComponentT<SwitchLook> {
 public:
  engine::Ref<eu::Toggle> toggle;
  engine::Ref<eu::Image> track;
  engine::Ref<eu::RectTransform> knob;
  void LateUpdate() override {
    eu::Toggle* t = toggle.Get();
    if (!t) return;
    if (eu::Image* i = track.Get()) i->SetColor(t->isOn() ? palette::kPlay : palette::kGrey);
    // The 76 px knob at 38 from the centre of the 170 px track leaves 85 - 38 - 38 = 9 px at the
    // end. These offsets depend on the sizes in MakeSwitch.
    if (eu::RectTransform* k = knob.Get()) k->SetAnchoredPosition(Vec2(t->isOn() ? 38 : -38, 0));
  }
};

}  // namespace

eu::Toggle& MakeSwitch(const std::string& name, Transform* parent, Vec2 anchor, Vec2 pos) {
  GameObject& root = Element(name, parent, anchor, pos, Vec2(170, 92));
  eu::Image& track = AddImage(root, Pill(), palette::kPlay);
  eu::Image& knob = ImageAt("Knob", &root.transform(), Vec2(0.5f), Vec2(38, 0), Vec2(76, 76),
                            Disc(), palette::kWhite);
  knob.raycastTarget = false;
  auto& toggle = root.AddComponent<eu::Toggle>();
  toggle.targetGraphic = &track;
  // SwitchLook sets the track colour, and a transition on the same graphic would compete with it.
  toggle.transition = eu::Transition::None;
  auto& look = root.AddComponent<SwitchLook>();
  look.toggle = &toggle;
  look.track = &track;
  look.knob = &RectOf(knob.gameObject());
  // Applied once by hand so that the first frame already matches the toggle, as the parts above
  // are built in the "on" pose.
  look.LateUpdate();
  return toggle;
}

namespace {

// How wide a one-line title may be on a ribbon's face. A sliced face is a pill: the title keeps
// clear of its round ends. A picture is drawn as the failed header is: the title stays on its
// band, off the tails.
float TitleRoom(const eu::Image& face) {
  const eu::RectTransform* rt = face.rectTransform();
  if (!rt) return 0;
  const engine::Rect r = rt->rect();
  if (face.type == eu::ImageType::Sliced) return r.width - r.height * 0.5f;
  return r.width * (2 * kBandHalfW) / static_cast<float>(kFailedW) - r.height * 0.25f;
}

}  // namespace

void SetRibbonTitle(eu::Text& title, std::string text) {
  title.wrap = false;
  title.SetText(std::move(text));
  const auto* rect = title.GetComponent<eu::RectTransform>();
  if (!rect) return;
  const Vec2 box = rect->size();
  float room = box.x;
  if (const Transform* ribbon = title.transform().parent())
    if (const Transform* face = ribbon->Find("Face"))
      if (const auto* image = face->gameObject().GetComponent<eu::Image>())
        room = std::min(room, TitleRoom(*image));
  title.fontSize = box.y * 0.5f;
  const float natural = title.preferredSize().x;  // 0 without a font
  if (natural > room && natural > 0 && room > 0) title.fontSize *= room / natural;
}

}  // namespace tiptoe::ui_internal
