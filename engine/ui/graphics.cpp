// Graphics: the Graphic base, sprites, images (simple, sliced, filled), raw images and text.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_internal.h"

namespace engine::ui {

// [SECTION] Sprite
Sprite::Sprite(std::shared_ptr<Texture2D> texture, Rect rect, Vec4 border, std::string name)
    : texture_(texture ? std::move(texture) : Texture2D::White()), name_(std::move(name)) {
  const Rect whole{0, 0, static_cast<float>(texture_->width()), static_cast<float>(texture_->height())};
  // An empty rectangle, such as the Rect{} that Load passes, stands for the whole texture.
  rect_ = rect.width > 0 && rect.height > 0 ? rect.Intersect(whole) : whole;
  // A rectangle that lies fully outside the texture leaves nothing after the intersection, so the
  // whole texture is used here too.
  if (!(rect_.width > 0) || !(rect_.height > 0)) rect_ = whole;
  auto clean = [](float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; };
  // The order is left, bottom, right, top in texture pixels, as Image::Populate reads it.
  border_ = {clean(border.x), clean(border.y), clean(border.z), clean(border.w)};
}

Rect Sprite::uv() const {
  // At least 1, so the divisions below are defined. On a texture 64 wide, a rectangle at x 16 with
  // width 32 gives u 0.25 and width 0.5.
  const float w = static_cast<float>(std::max(texture_->width(), 1));
  const float h = static_cast<float>(std::max(texture_->height(), 1));
  return {rect_.x / w, rect_.y / h, rect_.width / w, rect_.height / h};
}

namespace {

// Resource names come from content: relative, '/'-separated, no "." or ".." parts.
bool ValidResourceName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  // Runs with start equal to the size as well, so that a trailing '/' is noticed: in "a/" the
  // second part is empty and the name is refused.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::shared_ptr<Texture2D> MakeTexture(engine::Image img, std::string name) {
  auto t = std::make_shared<Texture2D>(std::move(img));
  t->name = std::move(name);
  // Clamping keeps filtering at one edge from mixing in pixels of the opposite edge.
  t->wrapMode = WrapMode::Clamp;
  t->mipmaps = false;
  return t;
}

// Coverage of a pixel by a rounded rectangle, from its signed distance (1-pixel soft edge).
float Coverage(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

float RoundedRectDistance(Vec2 p, Vec2 half, float radius) {
  // Negative inside, positive outside. For half size 32 and radius 8, the point (31.5, 0) gives q
  // = (7.5, -24) and a distance of 7.5 + 0 - 8 = -0.5, which Coverage turns into 1: the outermost
  // pixel of a straight side is fully covered.
  const Vec2 q = glm::abs(p) - (half - Vec2(radius));
  return glm::length(glm::max(q, Vec2(0.0f))) + std::min(std::max(q.x, q.y), 0.0f) - radius;
}

engine::Image RoundedRectImage(int size, float radius, Color32 fill, float outline, Color32 outlineColor) {
  // Starts as transparent white, not black, so filtering at the soft edge doesn't darken it.
  engine::Image img(size, size, {255, 255, 255, 0});
  const Vec2 half(size * 0.5f);
  const Color f = fill.ToColor(), o = outlineColor.ToColor();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Takes the pixel's centre, relative to the middle of the image.
      const Vec2 p = Vec2(x + 0.5f, y + 0.5f) - half;
      const float d = RoundedRectDistance(p, half, radius);
      const float outer = Coverage(d);
      if (outer <= 0) continue;
      // Adding the outline width to the distance gives the same shape moved inwards. With an
      // outline of 2, a pixel at -0.5 gets 0 and shows the outline colour, one at -3 gets 1 and
      // shows the fill.
      const float inner = outline > 0 ? Coverage(d + outline) : 1.0f;
      // The fill's share of the covered part; the division can't be by zero, because uncovered
      // pixels were skipped above.
      const float k = std::clamp(inner / outer, 0.0f, 1.0f);
      const Color c{o.r + (f.r - o.r) * k, o.g + (f.g - o.g) * k, o.b + (f.b - o.b) * k,
                    outer * (o.a + (f.a - o.a) * k)};
      img.SetPixel(x, y, Color32::From(c));
    }
  }
  return img;
}

}  // namespace

std::shared_ptr<Sprite> Sprite::Load(std::string_view name, Vec4 border) {
  // Holds weak references, so the cache doesn't keep a sprite alive; it shares those still in use.
  static std::map<std::string, std::weak_ptr<Sprite>, std::less<>> cache;
  if (!ValidResourceName(name)) {
    Log("UI: bad sprite name '" + std::string(name) + "'");
    return nullptr;
  }
  std::string key(name);
  // The border is part of the key because it is stored in the sprite: one picture with two borders
  // makes two sprites.
  key += '|' + std::to_string(border.x) + ',' + std::to_string(border.y) + ',' + std::to_string(border.z) + ',' +
         std::to_string(border.w);
  if (auto it = cache.find(key); it != cache.end()) {
    // An expired entry falls through, and the sprite loaded below replaces it.
    if (auto s = it->second.lock()) return s;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = Resources::ContentDir() / "Resources";
  const fs::path file = root / (std::string(name) + ".png");
  // Resolves symbolic links, which the check of the name's text can't see. The weak form also
  // accepts a path that doesn't exist, so a missing file gets its own message further down.
  const fs::path canonRoot = fs::weakly_canonical(root, ec);
  const fs::path canonFile = fs::weakly_canonical(file, ec);
  // A file outside the root yields a path that starts with "..": from /c/Resources to /x/a.png it
  // is ../../x/a.png.
  const auto rel = canonFile.lexically_relative(canonRoot);
  if (ec || rel.empty() || *rel.begin() == "..") {
    Log("UI: sprite '" + std::string(name) + "' resolves outside the content folder");
    return nullptr;
  }
  if (!fs::is_regular_file(canonFile, ec)) {
    Log("UI: sprite not found: " + file.string());
    return nullptr;
  }
  auto tex = Texture2D::LoadPng(canonFile);
  if (!tex) return nullptr;  // logged by the loader
  tex->wrapMode = WrapMode::Clamp;
  tex->mipmaps = false;
  auto sprite = std::make_shared<Sprite>(std::move(tex), Rect{}, border, std::string(name));
  cache[key] = sprite;
  return sprite;
}

std::shared_ptr<Sprite> Sprite::Find(std::string_view name) {
  if (name == "builtin:White") return White();
  if (name == "builtin:RoundedRect") {
    // Shared while someone holds it, and built again on the next request after the last holder
    // lets go.
    static std::weak_ptr<Sprite> rounded;
    if (auto s = rounded.lock()) return s;
    auto s = RoundedRect();
    rounded = s;
    return s;
  }
  if (name == "builtin:Circle") {
    static std::weak_ptr<Sprite> circle;
    if (auto s = circle.lock()) return s;
    auto s = Circle();
    circle = s;
    return s;
  }
  return Load(name);
}

const std::shared_ptr<Sprite>& Sprite::White() {
  // Held strongly until the program ends, which also keeps the returned reference valid.
  static const std::shared_ptr<Sprite> white =
      std::make_shared<Sprite>(MakeTexture(engine::Image(4, 4), "UI White"), Rect{}, Vec4(0.0f), "builtin:White");
  return white;
}

std::shared_ptr<Sprite> Sprite::RoundedRect(int size, float radius, Color32 fill, float outlineWidth,
                                            Color32 outlineColor) {
  size = std::clamp(size, 4, 1024);
  // A radius above half the size would make the corners overlap, so it stops there, where the
  // shape is a circle.
  radius = std::isfinite(radius) ? std::clamp(radius, 0.0f, size * 0.5f) : 0.0f;
  outlineWidth = std::isfinite(outlineWidth) ? std::clamp(outlineWidth, 0.0f, size * 0.5f) : 0.0f;
  // The corners (and the outline) must fit inside the borders, with a pixel to spare.
  const float b = std::min(std::ceil(std::max(radius, outlineWidth)) + 1.0f, std::floor((size - 1) * 0.5f));
  // Size 64, radius 8 and outline 2 give a border of 9. The upper bound, 31 at this size, leaves
  // at least one pixel between opposite borders to stretch.
  return std::make_shared<Sprite>(
      MakeTexture(RoundedRectImage(size, radius, fill, outlineWidth, outlineColor), "UI RoundedRect"), Rect{},
      Vec4(b), "builtin:RoundedRect");
}

std::shared_ptr<Sprite> Sprite::Circle(int diameter, Color32 fill) {
  diameter = std::clamp(diameter, 2, 1024);
  // A rounded square whose radius is half its side is a circle. It has no border, so a sliced
  // Image draws it as one plain quad.
  return std::make_shared<Sprite>(
      MakeTexture(RoundedRectImage(diameter, diameter * 0.5f, fill, 0, {}), "UI Circle"), Rect{}, Vec4(0.0f),
      "builtin:Circle");
}

// [SECTION] Graphic
void Graphic::VisitFields(FieldVisitor& v) {
  v.Field("color", color_);
  v.Field("raycastTarget", raycastTarget);
}

RectTransform* Graphic::rectTransform() const {
  return HasGameObject() ? internal::FindExact<RectTransform>(gameObject()) : nullptr;
}

Canvas* Graphic::canvas() const {
  const RectTransform* rt = rectTransform();
  return rt ? rt->canvas() : nullptr;
}

void Graphic::SetNativeSize() {
  RectTransform* rt = rectTransform();
  if (!rt) return;
  const Vec2 s = preferredSize();
  rt->SetSizeWithCurrentAnchors(Axis::Horizontal, s.x);
  rt->SetSizeWithCurrentAnchors(Axis::Vertical, s.y);
}

bool Graphic::IsRaycastLocationValid(Vec2 /*localPoint*/) const { return true; }

// [SECTION] Image
namespace {

// The largest rectangle of the sprite's aspect inside r, placed by the pivot.
Rect FitAspect(const Rect& r, Vec2 spriteSize) {
  // With no usable size on either side the rectangle is returned as it is, which also keeps the
  // divisions below from dividing by zero.
  if (!(spriteSize.x > 0) || !(spriteSize.y > 0) || !(r.width > 0) || !(r.height > 0)) return r;
  const float aspect = spriteSize.x / spriteSize.y;
  Rect out = r;
  // The rectangle is wider than the sprite's shape, so the height is the limit; otherwise the
  // width is.
  if (r.width / r.height > aspect) {
    out.width = r.height * aspect;
  } else {
    out.height = r.width / aspect;
  }
  // rect.x = -pivot * width, so the pivot is recovered from the rectangle itself.
  const float px = -r.x / r.width, py = -r.y / r.height;
  // Spreads the spare room by the pivot. A square sprite in a 200 x 100 rectangle at x -100 has
  // pivot 0.5 and width 100, so x becomes -100 + 100 * 0.5 = -50.
  out.x = r.x + (r.width - out.width) * std::clamp(px, 0.0f, 1.0f);
  out.y = r.y + (r.height - out.height) * std::clamp(py, 0.0f, 1.0f);
  return out;
}

// Maps own-space points of a rectangle to the texture's UV range drawn over it.
struct UvMap {
  Rect r, uv;
  // An empty rectangle maps to the start of the range and avoids a division by zero.
  float U(float x) const { return uv.x + (r.width != 0 ? (x - r.x) / r.width : 0.0f) * uv.width; }
  float V(float y) const { return uv.y + (r.height != 0 ? (y - r.y) / r.height : 0.0f) * uv.height; }
  Rect Of(const Rect& part) const { return {U(part.x), V(part.y), U(part.xMax()) - U(part.x), V(part.yMax()) - V(part.y)}; }
};

void AddMappedRect(const DrawContext& ctx, const UvMap& map, Vec2 a, Vec2 b, const std::shared_ptr<Texture>& tex) {
  // The corners may come in either order, because the radial fill also extends to the left and
  // down.
  const Rect part{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
  ctx.AddQuad(part, ctx.color, tex, map.Of(part));
}

// A right triangle with its legs along the axes: `a` to the right-angle corner `r` runs along
// one axis, `r` to `s` along the other. Drawn as a quad whose second triangle is empty: the
// first triangle's corners take uv (x, y), (xMax, y), (xMax, yMax), so its first two points
// must share a y and its last two an x, which the right angle provides exactly.
void AddRightTriangle(const DrawContext& ctx, const UvMap& map, Vec2 a, Vec2 r, Vec2 s, bool aToRHorizontal,
                      const std::shared_ptr<Texture>& tex) {
  // When the first leg is vertical the triangle is taken from its other end, so that p0 to p1 is
  // horizontal in both cases. The last point is passed twice, which makes the second triangle
  // empty.
  const Vec2 p0 = aToRHorizontal ? a : s, p1 = r, p2 = aToRHorizontal ? s : a;
  const Rect uv{map.U(p0.x), map.V(p0.y), map.U(p1.x) - map.U(p0.x), map.V(p2.y) - map.V(p0.y)};
  ctx.AddCorners({p0, p1, p2, p2}, ctx.color, tex, uv);
}

// With y pointing up, clockwise turns (0, 1), the top, into (1, 0), the right.
Vec2 Rotate90(Vec2 v, bool clockwise) { return clockwise ? Vec2(v.y, -v.x) : Vec2(-v.y, v.x); }

// Fills `amount` of a turn around the rectangle's centre, from `origin`. Angles are measured
// with the rectangle normalised to a square, so an eighth always reaches a corner.
void AddRadial(const DrawContext& ctx, const UvMap& map, const Rect& r, float amount, FillOrigin origin,
               bool clockwise, const std::shared_ptr<Texture>& tex) {
  // Also returns for NaN, which fails the comparison.
  if (!(amount > 0)) return;
  const Vec2 c = r.center();
  const Vec2 half(r.width * 0.5f, r.height * 0.5f);
  Vec2 u{0, -1};  // the start direction
  switch (origin) {
    case FillOrigin::Bottom: u = {0, -1}; break;
    case FillOrigin::Top: u = {0, 1}; break;
    case FillOrigin::Left: u = {-1, 0}; break;
    case FillOrigin::Right: u = {1, 0}; break;
  }
  for (int q = 0; q < 4; ++q) {
    // The filled share of quarter q. An amount of 0.375 is 1.5 quarters: the first gets 1, the
    // second 0.5, and the third gets 0 and ends the loop.
    const float covered = std::clamp(amount * 4.0f - static_cast<float>(q), 0.0f, 1.0f);
    if (covered <= 0) break;
    const Vec2 w = Rotate90(u, clockwise);
    const bool uHorizontal = u.x != 0;
    // u and w swap axes with each quarter turn, so each takes the half extent of the axis it lies
    // on.
    const float hu = uHorizontal ? half.x : half.y, hw = uHorizontal ? half.y : half.x;
    const Vec2 U = u * hu, W = w * hw;  // the quadrant's extents along u and w
    if (covered >= 1) {
      AddMappedRect(ctx, map, c, c + U + W, tex);
    } else {
      // The height at which the edge meets the far side, in the quadrant seen as a unit square.
      // Half a quarter gives tan(45 degrees) = 1, exactly the corner.
      const float t = std::tan(covered * kPi * 0.5f);
      if (t <= 1.0f) {
        // The edge leaves through the far side across u.
        AddRightTriangle(ctx, map, c, c + U, c + U + W * t, uHorizontal, tex);
      } else {
        // The edge leaves through the far side across w: a triangle, then a rectangle.
        const float k = 1.0f / t;
        // At 0.75 of a quarter t is 2.414 and k 0.414: the triangle covers the first 0.414 along
        // u, and the rectangle after it the rest up to the side.
        AddRightTriangle(ctx, map, c, c + U * k, c + U * k + W, uHorizontal, tex);
        AddMappedRect(ctx, map, c + U * k, c + U + W, tex);
      }
    }
    // The next quarter starts in the direction where this one ended.
    u = w;
  }
}

}  // namespace

std::shared_ptr<Sprite> Image::sprite() const {
  if (!sprite_ && !spriteName_.empty() && loadedName_ != spriteName_) {
    // Set before the lookup, so a name that fails is not looked up again for each draw.
    // SetSpriteName clears it and allows another try.
    loadedName_ = spriteName_;  // tried once per name
    sprite_ = Sprite::Find(spriteName_);
  }
  return sprite_;
}

void Image::SetSprite(std::shared_ptr<Sprite> s) {
  sprite_ = std::move(s);
  spriteName_ = sprite_ ? sprite_->name() : std::string();
  // Marks the name as dealt with, so sprite() doesn't look it up after an explicit assignment.
  loadedName_ = spriteName_;
}

void Image::SetSpriteName(std::string name) {
  // The same name without a sprite goes on, which lets a caller retry a failed lookup.
  if (name == spriteName_ && sprite_) return;
  spriteName_ = std::move(name);
  sprite_.reset();
  loadedName_.clear();
}

// v == v is false for NaN, which becomes 0 here because std::clamp would pass it through.
void Image::SetFillAmount(float v) { fillAmount_ = v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

void Image::VisitFields(FieldVisitor& v) {
  Graphic::VisitFields(v);
  // The sprite goes through the visitor by name; sprite() turns it into an object on first use.
  v.Field("sprite", spriteName_);
  v.Field("type", type);
  v.Field("fillMethod", fillMethod);
  v.Field("fillOrigin", fillOrigin);
  v.Field("fillClockwise", fillClockwise);
  v.Field("fillAmount", fillAmount_);
  v.Field("preserveAspect", preserveAspect);
  v.Field("fillCenter", fillCenter);
  v.Field("pixelsPerUnitMultiplier", pixelsPerUnitMultiplier);
  v.Field("alphaHitTestMinimumThreshold", alphaHitTestMinimumThreshold);
}

Vec2 Image::preferredSize() const {
  const auto s = sprite();
  if (!s) return Vec2(0.0f);
  // Zero, negative and NaN multipliers count as 1. A multiplier of 2 halves the size.
  const float k = pixelsPerUnitMultiplier > 0 ? pixelsPerUnitMultiplier : 1.0f;
  return s->size() / k;
}

bool Image::IsRaycastLocationValid(Vec2 local) const {
  // Without a threshold the whole rectangle takes the hit and no texture is read.
  if (!(alphaHitTestMinimumThreshold > 0)) return true;
  const auto s = sprite();
  const RectTransform* rt = rectTransform();
  if (!s || !rt) return true;
  Rect r = rt->rect();
  // Applies the same fitting as Populate, so the empty strips beside a fitted picture are not hit.
  if (preserveAspect && type != ImageType::Sliced) r = FitAspect(r, s->size());
  if (!internal::RectContains(r, local)) return false;
  const UvMap map{r, s->uv()};
  return s->texture()->Sample({map.U(local.x), map.V(local.y)}).a >= alphaHitTestMinimumThreshold;
}

void Image::Populate(const DrawContext& ctx) const {
  const auto s = sprite();
  const std::shared_ptr<Texture> tex = s ? std::shared_ptr<Texture>(s->texture()) : nullptr;
  const Rect uv = s ? s->uv() : Rect{0, 0, 1, 1};
  Rect r = ctx.rect;
  if (!(r.width > 0) || !(r.height > 0)) return;

  // A sliced image without a border has nothing to keep unstretched and is drawn as a plain quad
  // further down.
  if (type == ImageType::Sliced && s && s->border() != Vec4(0.0f)) {
    const float ppu = pixelsPerUnitMultiplier > 0 ? pixelsPerUnitMultiplier : 1.0f;
    const Vec4 bp = s->border();
    float l = bp.x / ppu, b = bp.y / ppu, rr = bp.z / ppu, t = bp.w / ppu;
    // Borders wider than the rectangle shrink together so the corners still meet.
    if (l + rr > r.width) {
      // Both borders shrink by the same factor: 30 and 10 in a width of 20 give k = 0.5, so 15 and
      // 5, which meet.
      const float k = r.width / (l + rr);
      l *= k;
      rr *= k;
    }
    if (b + t > r.height) {
      const float k = r.height / (b + t);
      b *= k;
      t *= k;
    }
    const float tw = static_cast<float>(s->texture()->width()), th = static_cast<float>(s->texture()->height());
    const float xs[4] = {r.x, r.x + l, r.xMax() - rr, r.xMax()};
    const float ys[4] = {r.y, r.y + b, r.yMax() - t, r.yMax()};
    // The cuts in the texture stay at the full border widths even when the drawn borders were
    // scaled, so a corner is squeezed as a whole and not cropped.
    const float us[4] = {uv.x, uv.x + bp.x / tw, uv.xMax() - bp.z / tw, uv.xMax()};
    const float vs[4] = {uv.y, uv.y + bp.y / th, uv.yMax() - bp.w / th, uv.yMax()};
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        // Leaves out the middle cell, so that just the frame is drawn.
        if (i == 1 && j == 1 && !fillCenter) continue;
        const Rect part{xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]};
        const Rect puv{us[i], vs[j], us[i + 1] - us[i], vs[j + 1] - vs[j]};
        ctx.AddQuad(part, ctx.color, tex, puv);
      }
    }
    return;
  }

  if (preserveAspect && s) r = FitAspect(r, s->size());
  if (type != ImageType::Filled) {
    ctx.AddQuad(r, ctx.color, tex, uv);
    return;
  }
  const float a = fillAmount_;
  if (!(a > 0)) return;
  const UvMap map{r, uv};
  switch (fillMethod) {
    case FillMethod::Horizontal: {
      Rect part = r;
      // The UVs come from the same part, so the picture is cropped and not squeezed: at 0.25 from
      // the left its left quarter shows.
      part.width = r.width * a;
      // Origins other than Right fill from the left; in the vertical case below, those other than
      // Top fill from the bottom.
      if (fillOrigin == FillOrigin::Right) part.x = r.xMax() - part.width;
      ctx.AddQuad(part, ctx.color, tex, map.Of(part));
      break;
    }
    case FillMethod::Vertical: {
      Rect part = r;
      part.height = r.height * a;
      if (fillOrigin == FillOrigin::Top) part.y = r.yMax() - part.height;
      ctx.AddQuad(part, ctx.color, tex, map.Of(part));
      break;
    }
    case FillMethod::Radial360:
      AddRadial(ctx, map, r, a, fillOrigin, fillClockwise, tex);
      break;
  }
}

// [SECTION] RawImage
void RawImage::VisitFields(FieldVisitor& v) {
  Graphic::VisitFields(v);
  Vec4 r(uvRect.x, uvRect.y, uvRect.width, uvRect.height);
  v.Field("uvRect", r);
  // Written back after the visit, so the one method serves visitors that read the value and those
  // that change it.
  uvRect = {r.x, r.y, r.z, r.w};
}

Vec2 RawImage::preferredSize() const {
  if (!texture) return Vec2(0.0f);
  // Counts the part shown: a uvRect width of 2 doubles the width. A negative size mirrors the
  // picture, hence the absolute value.
  return {texture->width() * std::abs(uvRect.width), texture->height() * std::abs(uvRect.height)};
}

void RawImage::Populate(const DrawContext& ctx) const { ctx.AddQuad(ctx.rect, ctx.color, texture, uvRect); }

// [SECTION] Text
namespace {

// Greedy word wrap in canvas units; words longer than the line stay whole.
std::string Wrap(const Font& font, const std::string& text, float size, float width) {
  std::string out;
  size_t start = 0;
  while (true) {
    // Each paragraph is wrapped on its own, and the line breaks in the text are kept.
    const size_t nl = text.find('\n', start);
    const std::string_view para = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::string line;
    size_t i = 0;
    // Runs with i equal to the size too, so a trailing space yields an empty last word and stays
    // in the line.
    while (i <= para.size()) {
      const size_t sp = std::min(para.find(' ', i), para.size());
      const std::string_view word = para.substr(i, sp - i);
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      // A word on an empty line is taken without measuring, so the loop moves on even when the
      // word is too long. With room for five equal letters, "aa bb cc" becomes "aa bb" and "cc";
      // the space at the break is dropped.
      if (!line.empty() && font.Measure(candidate, size).x > width) {
        out += line;
        out += '\n';
        line = std::string(word);
      } else {
        line = std::move(candidate);
      }
      i = sp + 1;
    }
    out += line;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

void Text::VisitFields(FieldVisitor& v) {
  Graphic::VisitFields(v);
  v.Field("text", text_);
  v.Field("fontSize", fontSize);
  v.Field("alignment", alignment);
  v.Field("wrap", wrap);
}

// May return null when there is no default font either, so callers check the result.
const Font* Text::activeFont() const {
  if (font) return font.get();
  const auto& d = Font::Default();
  return d ? d.get() : nullptr;
}

std::string Text::LaidOutText(float width) const {
  const Font* f = activeFont();
  if (!wrap || !f || !(width > 0) || !(fontSize > 0)) return text_;
  WrapCache& c = wrapCache_;
  // One entry, compared by everything Wrap reads. A new input to Wrap must be added here, or stale
  // lines come back.
  if (c.font != f || c.size != fontSize || c.width != width || c.source != text_) {
    c.font = f;
    c.size = fontSize;
    c.width = width;
    c.source = text_;
    c.result = Wrap(*f, text_, fontSize, width);
  }
  return c.result;
}

std::string Text::LaidOutText() const {
  const RectTransform* rt = rectTransform();
  // Without a RectTransform the width is 0 and the text comes back unwrapped.
  return LaidOutText(rt ? rt->rect().width : 0.0f);
}

Vec2 Text::preferredSize() const {
  const Font* f = activeFont();
  if (!f || text_.empty() || !(fontSize > 0)) return Vec2(0.0f);
  MeasureCache& c = measureCache_;
  // Measures the text as written, without wrapping, so the width is not part of this key.
  if (c.font != f || c.size != fontSize || c.source != text_) {
    c.font = f;
    c.size = fontSize;
    c.source = text_;
    c.result = f->Measure(text_, fontSize);
  }
  return c.result;
}

float Text::CaretX(size_t index) const {
  const RectTransform* rt = rectTransform();
  const Rect r = rt ? rt->rect() : Rect{};
  const Font* f = activeFont();
  const Vec2 a = AlignmentFactors(alignment);
  // With nothing to measure, the caret stands at the alignment point of the rectangle.
  if (!f || !(fontSize > 0)) return r.x + r.width * a.x;
  const std::u32string cps = internal::DecodeUtf8(text_);
  // `index` counts code points, not bytes, so the text is decoded before it is cut and a
  // multi-byte character is not split. An index past the end means the end.
  const std::string prefix = internal::EncodeUtf8(std::u32string_view(cps).substr(0, std::min(index, cps.size())));
  const float total = f->Measure(text_, fontSize).x;
  // Treats the text as one unwrapped line. Centred text 80 wide in a rectangle 200 wide at x -100
  // starts at -100 + 120 * 0.5 = -40.
  const float start = r.x + (r.width - total) * a.x;
  return start + f->Measure(prefix, fontSize).x;
}

void Text::Populate(const DrawContext& ctx) const {
  if (text_.empty()) return;
  const Font* f = activeFont();
  if (!f) return;
  // Wraps to the width being drawn into, taken from the context and not from the RectTransform.
  ctx.AddText(*f, LaidOutText(ctx.rect.width), ctx.rect, fontSize, alignment, ctx.color);
}

}  // namespace engine::ui
