// Fonts (stb_truetype atlases) and the batched 2D layer.
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"
#include "engine/time/time.h"

namespace engine {

// [SECTION] Font
namespace {
// Glyphs beyond Latin-1 that the game's text uses.
constexpr int kExtraCodepoints[] = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D,
                                    0x2022, 0x2026, 0x20AC, 0x2122, 0x2190, 0x2191,
                                    0x2192, 0x2193, 0x2605, 0x2713, 0x00D7};
}  // namespace

// The parsed font, its glyph tables and its atlas. info points into ttf, so those bytes must stay
// alive and unmoved as long as the font is used. Two units meet here: ascent, descent, lineGap and
// kerning are in font units and need Scale(), while the packed glyphs are in pixels at bakePx.
struct Font::Impl {
  std::vector<unsigned char> ttf;
  stbtt_fontinfo info{};
  float bakePx = 48;
  int ascent = 0, descent = 0, lineGap = 0;
  std::vector<stbtt_packedchar> ascii, latin1, extras;  // 32..126, 160..255, kExtraCodepoints
  // Runs parallel to extras and marks the code points that the font really contains.
  std::vector<bool> extraPresent;
  int atlasW = 0, atlasH = 0;
  std::shared_ptr<Texture2D> atlas;

  // Maps a code point to its baked glyph by offset, so 'A' (65) is ascii[33]; the extras are
  // searched one by one. Null means no glyph is available, as for control characters and 127 to
  // 159.
  const stbtt_packedchar* Find(char32_t c) const {
    if (c >= 32 && c <= 126) return &ascii[c - 32];
    if (c >= 160 && c <= 255) return &latin1[c - 160];
    for (size_t i = 0; i < std::size(kExtraCodepoints); ++i)
      if (static_cast<char32_t>(kExtraCodepoints[i]) == c)
        return extraPresent[i] ? &extras[i] : nullptr;
    return nullptr;
  }
  // The glyph drawn for c: unknown ones draw as '?'.
  const stbtt_packedchar& Glyph(char32_t c) const {
    const stbtt_packedchar* g = Find(c);
    return g ? *g : ascii['?' - 32];
  }
  // The code point counterpart of Glyph(). Kerning is looked up by code point, so it must use the
  // character that is really drawn.
  char32_t Drawn(char32_t c) const { return Find(c) ? c : U'?'; }
  float Scale(float px) const { return stbtt_ScaleForPixelHeight(&info, px); }
};

Font::Font() : impl_(std::make_unique<Impl>()) {}
// Defined here because deleting the unique_ptr needs the full Impl type.
Font::~Font() = default;

// Reads the file, checks it, then bakes every supported glyph into one atlas. Each failure is
// logged and returns null, so a font that is returned has its tables and atlas filled.
std::shared_ptr<Font> Font::Load(const std::filesystem::path& ttf, float bakePixelHeight) {
  std::ifstream in(ttf, std::ios::binary);
  if (!in) {
    Log("RENDER: font not found: " + ttf.string());
    return nullptr;
  }
  std::shared_ptr<Font> font(new Font());
  Impl& f = *font->impl_;
  f.ttf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // stb_truetype isn't told the buffer size, so a file too short for the 12-byte header is
  // rejected before it is parsed.
  const int offset = f.ttf.size() >= 12 ? stbtt_GetFontOffsetForIndex(f.ttf.data(), 0) : -1;
  if (offset < 0 || !stbtt_InitFont(&f.info, f.ttf.data(), offset)) {
    Log("RENDER: not a TrueType font: " + ttf.string());
    return nullptr;
  }
  // NaN becomes 48, then the size is held between 8 and 128, so 200 bakes at 128.
  f.bakePx = std::clamp(bakePixelHeight == bakePixelHeight ? bakePixelHeight : 48.0f, 8.0f, 128.0f);
  stbtt_GetFontVMetrics(&f.info, &f.ascent, &f.descent, &f.lineGap);
  // Descent is normally negative, so this difference is the full glyph height. Scale() divides by
  // it, hence it must be positive.
  if (f.ascent - f.descent <= 0) {
    Log("RENDER: font without usable metrics: " + ttf.string());
    return nullptr;
  }
  f.ascii.resize(95);
  f.latin1.resize(96);
  f.extras.resize(std::size(kExtraCodepoints));
  // Glyph 0 is the font's missing-glyph shape; recording it as absent makes Find return null and
  // the text show '?' instead.
  for (int cp : kExtraCodepoints) f.extraPresent.push_back(stbtt_FindGlyphIndex(&f.info, cp) != 0);
  // The pack range takes a pointer to non-const ints, so the constant table is copied.
  int extras[std::size(kExtraCodepoints)];
  std::copy(std::begin(kExtraCodepoints), std::end(kExtraCodepoints), extras);

  bool packed = false;
  std::vector<unsigned char> alpha;
  // Tries 512, 1024, 2048 and 4096 until all three ranges fit. The bitmap is cleared for each try,
  // so a failed attempt leaves no pixels behind.
  for (int size = 512; size <= 4096 && !packed; size *= 2) {
    f.atlasW = f.atlasH = size;
    alpha.assign(static_cast<size_t>(size) * size, 0);
    stbtt_pack_context pc;
    // The padding of 1 leaves a pixel between glyphs, so that filtering doesn't pick up a
    // neighbour's edge.
    if (!stbtt_PackBegin(&pc, alpha.data(), size, size, 0, 1, nullptr)) break;
    stbtt_PackSetOversampling(&pc, 1, 1);
    stbtt_pack_range ranges[3] = {};
    // A positive font_size is a pixel height from ascent to descent, the same measure Scale()
    // uses. That is why text at px can scale baked glyphs by px / bakePx.
    ranges[0].font_size = f.bakePx;
    ranges[0].first_unicode_codepoint_in_range = 32;
    ranges[0].num_chars = 95;
    ranges[0].chardata_for_range = f.ascii.data();
    ranges[1].font_size = f.bakePx;
    ranges[1].first_unicode_codepoint_in_range = 160;
    ranges[1].num_chars = 96;
    ranges[1].chardata_for_range = f.latin1.data();
    ranges[2].font_size = f.bakePx;
    ranges[2].array_of_unicode_codepoints = extras;
    ranges[2].num_chars = static_cast<int>(std::size(kExtraCodepoints));
    ranges[2].chardata_for_range = f.extras.data();
    packed = stbtt_PackFontRanges(&pc, f.ttf.data(), 0, ranges, 3) != 0;
    stbtt_PackEnd(&pc);
  }
  if (!packed) {
    Log("RENDER: could not bake the font atlas for " + ttf.string());
    return nullptr;
  }
  // White with coverage as alpha, rows flipped to run bottom to top.
  Image img(f.atlasW, f.atlasH, {255, 255, 255, 0});
  // In a 512 atlas, bitmap row 0 lands in image row 511. DrawText flips its texture coordinates to
  // match, so the two must change together.
  for (int y = 0; y < f.atlasH; ++y)
    for (int x = 0; x < f.atlasW; ++x)
      img.rgba[(static_cast<size_t>(f.atlasH - 1 - y) * f.atlasW + x) * 4 + 3] =
          alpha[static_cast<size_t>(y) * f.atlasW + x];
  f.atlas = std::make_shared<Texture2D>(std::move(img));
  f.atlas->name = "FontAtlas " + ttf.filename().string();
  f.atlas->wrapMode = WrapMode::Clamp;
  f.atlas->mipmaps = false;
  return font;
}

// TIPTOE_FONT wins if it names a regular file; otherwise it is passed over and the fixed paths are
// tried in order. The error code form keeps file system errors from throwing, and an empty path
// means nothing was found.
std::filesystem::path Font::FindDefaultFontPath() {
  std::error_code ec;
  if (const char* env = std::getenv("TIPTOE_FONT");
      env && *env && std::filesystem::is_regular_file(env, ec)) {
    return env;
  }
  for (const char* p :
       {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf", "/usr/local/share/fonts/DejaVuSans.ttf"}) {
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

// Only a loaded font is cached. After a failure the search runs again on the next call, so a font
// that turns up later is still found, while the missing-font message is logged once.
std::shared_ptr<Font> Font::Default() {
  static std::shared_ptr<Font> cached;
  static bool reported = false;
  if (cached) return cached;
  const auto path = FindDefaultFontPath();
  if (path.empty()) {
    if (!reported) {
      reported = true;
      Log("RENDER: the default font DejaVu Sans is missing (/usr/share/fonts/truetype/dejavu/"
          "DejaVuSans.ttf); install the Debian package fonts-dejavu-core or set TIPTOE_FONT");
    }
    return nullptr;
  }
  cached = Load(path);
  return cached;
}

float Font::Ascent(float px) const {
  return impl_->ascent * impl_->Scale(px);
}
// Usually negative, as it lies below the baseline. With ascent 1900 and descent -500 in font
// units, px = 24 gives a scale of 0.01, so 19 above and -5 below, together exactly px.
float Font::Descent(float px) const {
  return impl_->descent * impl_->Scale(px);
}
// Subtracting the negative descent adds it. With the font's line gap this is the distance between
// baselines, which can be more than px.
float Font::LineHeight(float px) const {
  return (impl_->ascent - impl_->descent + impl_->lineGap) * impl_->Scale(px);
}
const std::shared_ptr<Texture2D>& Font::atlas() const {
  return impl_->atlas;
}

namespace {
// Width of each line of text at px.
std::vector<float> LineWidths(const Font::Impl& f, const std::u32string& text, float px) {
  // Baked advances are pixels at bakePx and kerning is in font units, so each has its own factor.
  const float k = px / f.bakePx, kern = f.Scale(px);
  // One entry exists from the start, so empty text counts as one line and n newlines give n + 1
  // widths. DrawText indexes this list by line and must step through the text in the same way.
  std::vector<float> widths{0.0f};
  char32_t prev = 0;
  for (char32_t c : text) {
    if (c == U'\n') {
      widths.push_back(0.0f);
      prev = 0;
      continue;
    }
    const char32_t d = f.Drawn(c);
    // Kerning applies between two characters of one line; prev is 0 at a line start, so nothing is
    // added there.
    if (prev)
      widths.back() +=
          stbtt_GetCodepointKernAdvance(&f.info, static_cast<int>(prev), static_cast<int>(d)) *
          kern;
    widths.back() += f.Glyph(d).xadvance * k;
    prev = d;
  }
  return widths;
}
}  // namespace

Vec2 Font::Measure(std::string_view utf8, float px) const {
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(px > 0)) return Vec2(0.0f);
  const auto widths = LineWidths(*impl_, DecodeUtf8(utf8), px);
  return {*std::max_element(widths.begin(), widths.end()), widths.size() * LineHeight(px)};
}

// [SECTION] Ui2D
namespace {
// The queue for the current frame. Each quad has four consecutive vertices, and batches refer to
// quads by index. Each clip is already cut to the one below it, so only the top one needs testing.
struct UiState {
  std::vector<UiVertex> vertices;
  std::vector<UiBatch> batches;
  std::vector<Rect> clips;
  int64_t frame = -1;
};
UiState& Ui() {
  static UiState s;
  return s;
}
// What was submitted in an earlier frame and never drawn is dropped.
void SyncFrame() {
  UiState& s = Ui();
  // Without a current Time the frame number is kept, so nothing is dropped and submissions pile up
  // until Clear().
  const int64_t f = Time::Current() ? Time::FrameCount() : s.frame;
  if (f == s.frame) return;
  s.frame = f;
  s.vertices.clear();
  s.batches.clear();
  // A clip left over from a previous frame would go on hiding quads in this one.
  if (!s.clips.empty()) {
    Log("RENDER: 2D layer: " + std::to_string(s.clips.size()) + " clip rectangle(s) never popped");
    s.clips.clear();
  }
}

// All quads pass through here. Corners must run bottom left, bottom right, top right, top left to
// match the texture coordinates below. Invisible quads are dropped before they use any vertices.
void Submit(const std::array<Vec2, 4>& corners, const Color& color,
            const std::shared_ptr<Texture>& texture, const Rect& uv) {
  SyncFrame();
  UiState& s = Ui();
  if (!(color.a > 0)) return;
  Vec2 mn = corners[0], mx = corners[0];
  for (const Vec2& c : corners) {
    // A single NaN corner discards the quad, since NaN would slip past the comparisons in the clip
    // test.
    if (!(c.x == c.x) || !(c.y == c.y)) return;
    mn = glm::min(mn, c);
    mx = glm::max(mx, c);
  }
  std::optional<Rect> clip;
  if (!s.clips.empty()) {
    const Rect& c = s.clips.back();
    // Clips that don't overlap leave an empty rectangle, which hides everything drawn under it.
    if (c.width <= 0 || c.height <= 0) return;
    if (mx.x <= c.x || mn.x >= c.xMax() || mx.y <= c.y || mn.y >= c.yMax()) return;  // all outside
    // Wholly inside needs no scissor, which keeps it batchable with its neighbours.
    if (mn.x < c.x || mx.x > c.xMax() || mn.y < c.y || mx.y > c.yMax()) clip = c;
  }
  // The flag is stored per vertex, so plain and textured quads can share one batch.
  const float textured = texture ? 1.0f : 0.0f;
  const Vec2 uvs[4] = {{uv.x, uv.y}, {uv.xMax(), uv.y}, {uv.xMax(), uv.yMax()}, {uv.x, uv.yMax()}};
  for (int i = 0; i < 4; ++i)
    s.vertices.push_back({corners[static_cast<size_t>(i)], uvs[i], color, textured});
  // The index of the quad just added: 12 vertices give 12 / 4 - 1 = 2.
  const int quad = static_cast<int>(s.vertices.size() / 4) - 1;
  // Only the last batch is considered, because joining an earlier one would change the drawing
  // order of overlapping quads.
  if (!s.batches.empty()) {
    UiBatch& last = s.batches.back();
    const bool sameClip =
        last.clip.has_value() == clip.has_value() && (!clip || *last.clip == *clip);
    const bool texOk = !texture || !last.texture || last.texture == texture;
    if (sameClip && texOk && last.quadCount < 16384) {
      // A batch that began with plain quads takes on the first texture that joins it; from then on
      // only that texture or plain quads fit.
      if (texture) last.texture = texture;
      ++last.quadCount;
      return;
    }
  }
  s.batches.push_back({texture, clip, quad, 1});
}
}  // namespace

void Ui2D::DrawQuad(const Rect& r, const Color& color, const std::shared_ptr<Texture>& texture,
                    const Rect& uv) {
  if (!(r.width > 0) || !(r.height > 0)) return;
  Submit({Vec2{r.x, r.y}, Vec2{r.xMax(), r.y}, Vec2{r.xMax(), r.yMax()}, Vec2{r.x, r.yMax()}},
         color, texture, uv);
}

void Ui2D::DrawQuad(const std::array<Vec2, 4>& corners, const Color& color,
                    const std::shared_ptr<Texture>& texture, const Rect& uv) {
  Submit(corners, color, texture, uv);
}

void Ui2D::PushClipRect(const Rect& rect) {
  SyncFrame();
  auto& clips = Ui().clips;
  // A nested clip can only shrink the area: 50 to 150 inside 0 to 100 leaves 50 to 100.
  clips.push_back(clips.empty() ? rect : rect.Intersect(clips.back()));
}

void Ui2D::PopClipRect() {
  SyncFrame();
  auto& clips = Ui().clips;
  if (clips.empty()) {
    Log("RENDER: 2D layer: PopClipRect without a PushClipRect");
    return;
  }
  clips.pop_back();
}

// The origin is on the first line's baseline, with y pointing up, and align places each line
// relative to origin.x. Returns the same size as Measure.
Vec2 Ui2D::DrawText(const Font& font, std::string_view utf8, Vec2 origin, float px,
                    const Color& color, TextAlign align) {
  if (!(px > 0)) return Vec2(0.0f);
  const Font::Impl& f = *font.impl_;
  const auto text = DecodeUtf8(utf8);
  const auto widths = LineWidths(f, text, px);
  const float k = px / f.bakePx, kern = f.Scale(px), lineH = font.LineHeight(px);
  const auto& atlas = f.atlas;
  const float aw = static_cast<float>(f.atlasW), ah = static_cast<float>(f.atlasH);
  size_t line = 0;
  auto lineStart = [&](size_t l) {
    const float w = widths[l];
    return origin.x - (align == TextAlign::Center  ? w * 0.5f
                       : align == TextAlign::Right ? w
                                                   : 0.0f);
  };
  float penX = lineStart(0), baseY = origin.y;
  char32_t prev = 0;
  for (char32_t c : text) {
    if (c == U'\n') {
      ++line;
      penX = lineStart(line);
      baseY -= lineH;
      prev = 0;
      continue;
    }
    const char32_t d = f.Drawn(c);
    if (prev)
      penX += stbtt_GetCodepointKernAdvance(&f.info, static_cast<int>(prev), static_cast<int>(d)) *
              kern;
    const stbtt_packedchar& g = f.Glyph(d);
    // Glyphs without pixels, such as a space, add no quad but still move the pen.
    if (g.x1 > g.x0 && g.y1 > g.y0) {
      const float x0 = penX + g.xoff * k, x1 = penX + g.xoff2 * k;
      // Baked offsets count downwards from the baseline, hence the subtraction: a yoff of -10 at k
      // = 1 puts the top 10 above it.
      const float yTop = baseY - g.yoff * k, yBottom = baseY - g.yoff2 * k;
      // The atlas rows were flipped, so v starts at the glyph's lower edge. Rows 0 to 64 of 512
      // give v = 0.875 and height 0.125, ending at 1.
      const Rect uv{g.x0 / aw, 1.0f - g.y1 / ah, (g.x1 - g.x0) / aw, (g.y1 - g.y0) / ah};
      Submit({Vec2{x0, yBottom}, Vec2{x1, yBottom}, Vec2{x1, yTop}, Vec2{x0, yTop}}, color, atlas,
             uv);
    }
    penX += g.xadvance * k;
    prev = d;
  }
  return {*std::max_element(widths.begin(), widths.end()), widths.size() * lineH};
}

void Ui2D::DrawTextInRect(const Font& font, std::string_view utf8, const Rect& rect, float px,
                          const Color& color, TextAlign align, TextVAlign valign) {
  if (!(px > 0)) return;
  // The size serves only to find the top of the text block; lines are neither wrapped nor clipped
  // to the rectangle.
  const Vec2 size = font.Measure(utf8, px);
  float top = rect.yMax();
  if (valign == TextVAlign::Middle) top = rect.center().y + size.y * 0.5f;
  if (valign == TextVAlign::Bottom) top = rect.y + size.y;
  const float x = align == TextAlign::Left     ? rect.x
                  : align == TextAlign::Center ? rect.center().x
                                               : rect.xMax();
  // The line box is ascent + descent + gap; centre the glyphs in it.
  const float gap = font.LineHeight(px) - (font.Ascent(px) - font.Descent(px));
  // DrawText wants a baseline, so half the gap and the ascent are taken off the top: with ascent
  // 19 and gap 2.4 it lies 20.2 below.
  DrawText(font, utf8, {x, top - gap * 0.5f - font.Ascent(px)}, px, color, align);
}

// Syncing first keeps an earlier frame's quads from being returned. The span looks straight into
// the queue, so it holds only until the next draw call or Clear().
std::span<const UiBatch> Ui2D::batches() {
  SyncFrame();
  return Ui().batches;
}
std::span<const UiVertex> Ui2D::vertices() {
  SyncFrame();
  return Ui().vertices;
}
int Ui2D::quadCount() {
  SyncFrame();
  return static_cast<int>(Ui().vertices.size() / 4);
}
// Also drops open clips, without the warning SyncFrame gives. The frame number stays, so quads
// submitted later in the same frame start a new queue.
void Ui2D::Clear() {
  UiState& s = Ui();
  s.vertices.clear();
  s.batches.clear();
  s.clips.clear();
}

}  // namespace engine
