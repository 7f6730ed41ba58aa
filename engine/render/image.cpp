// Colours, rectangles, bounds, images, PNG files and textures.
#include <stb_image.h>
#include <stb_image_write.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "engine/base/base.h"
#include "engine/render/render.h"
#include "engine/render/render_internal.h"

namespace engine {

// [SECTION] Basic types
namespace {
// Clamps first, then rounds to the nearest step, so 0.5 becomes 127.5 and then 128. NaN is caught
// before that because std::clamp would pass it through and lround has no defined result for it.
uint8_t ToByte(float v) {
  if (!(v == v)) return 0;  // NaN
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
}  // namespace

Color32 Color32::From(const Color& c) {
  return {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
}

// A byte survives the trip to Color and back: 128 / 255 is about 0.502, which From rounds to 128
// again.
Color Color32::ToColor() const {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Rectangles that only touch count as not overlapping: spans 0..10 and 10..20 give x0 = x1 = 10.
// The empty result has zero size, never a negative one.
Rect Rect::Intersect(const Rect& o) const {
  const float x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const float x1 = std::min(xMax(), o.xMax()), y1 = std::min(yMax(), o.yMax());
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Corners (0,0,0) and (4,2,2) give centre (2,1,1) and half size (2,1,1). Each part of mn must not
// exceed mx, or the extents turn negative and Contains rejects every point.
Bounds Bounds::FromMinMax(const Vec3& mn, const Vec3& mx) {
  return {(mn + mx) * 0.5f, (mx - mn) * 0.5f};
}

// The current box always takes part, so start a point cloud from its first point.
void Bounds::Encapsulate(const Vec3& p) {
  *this = FromMinMax(glm::min(min(), p), glm::max(max(), p));
}

bool Bounds::Contains(const Vec3& p) const {
  const Vec3 d = glm::abs(p - center);
  return d.x <= extents.x && d.y <= extents.y && d.z <= extents.z;
}

Bounds Bounds::Transformed(const Mat4& m) const {
  // w = 1 applies the translation. The result is not divided by w, so the matrix must be affine.
  const Vec3 c = Vec3(m * Vec4(center, 1.0f));
  // Extents of a rotated box: |M| applied to the half size.
  Vec3 e(0.0f);
  // glm indexes by column first. A quarter turn about y takes extents (2,1,1) to (1,1,2); an
  // eighth turn takes (1,1,1) to about (1.41,1,1.41).
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) e[row] += std::abs(m[col][row]) * extents[col];
  return {c, e};
}

// [SECTION] Image
Image::Image(int w, int h, Color32 fill) : width(std::max(w, 0)), height(std::max(h, 0)) {
  // Widening before multiplying keeps large sizes from overflowing int.
  rgba.resize(static_cast<size_t>(width) * height * 4);
  Fill(fill);
}

Color32 Image::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
  // Four bytes per pixel, row by row: in an image 4 wide, pixel (1,2) is number 9 and starts at
  // byte 36.
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Image::SetPixel(int x, int y, Color32 c) {
  // Writes outside the image are dropped, so callers may draw across its edges.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

void Image::Fill(Color32 c) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgba[i] = c.r;
    rgba[i + 1] = c.g;
    rgba[i + 2] = c.b;
    rgba[i + 3] = c.a;
  }
}

namespace {
// Swaps rows from both ends through one spare row; with h = 5 it swaps 0-4 and 1-3 and leaves row
// 2. Flipping twice restores the image, so reading and writing share it.
void FlipRows(std::vector<uint8_t>& px, int w, int h) {
  const size_t row = static_cast<size_t>(w) * 4;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = &px[y * row];
    uint8_t* b = &px[(h - 1 - y) * row];
    std::copy(a, a + row, tmp.begin());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
}
}  // namespace

bool WritePng(const Image& image, const std::filesystem::path& path) {
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    Log("RENDER: no image to write to " + path.string());
    return false;
  }
  std::vector<uint8_t> top = image.rgba;  // PNG rows run top to bottom
  FlipRows(top, image.width, image.height);
  // Encoded in memory and written here: stb's own file writer ignores failed writes and a
  // failed close, so a full disk would pass for a written picture.
  std::string png;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &png, image.width, image.height, 4, top.data(),
                              image.width * 4)) {
    Log("RENDER: could not encode the picture for " + path.string());
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Log("RENDER: could not write " + path.string() + ": " + std::strerror(errno));
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < png.size()) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    Log("RENDER: could not write " + path.string() + ": " + std::strerror(err));
    return false;
  }
  return true;
}

std::optional<Image> DecodePng(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  int w = 0, h = 0, n = 0;
  // The final 4 asks for RGBA whatever the file holds; n receives the file's own channel count.
  stbi_uc* data =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!data) return std::nullopt;
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(data, data + static_cast<size_t>(w) * h * 4);
  // stb owns the buffer, so it is released only after assign has copied it.
  stbi_image_free(data);
  // Images in memory keep the bottom row first, the reverse of the PNG order.
  FlipRows(img.rgba, w, h);
  return img;
}

std::optional<Image> ReadPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Log("RENDER: image not found: " + path.string());
    return std::nullopt;
  }
  // The extra parentheses stop this from being parsed as a function declaration. An empty file
  // gives an empty vector, which DecodePng refuses.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  auto img = DecodePng(bytes);
  if (!img) Log("RENDER: not a readable PNG: " + path.string());
  return img;
}

// [SECTION] Textures
Texture::~Texture() {
  // The derived part is already destroyed here, so the callee may use the pointer only as a
  // Texture.
  render_internal::ResourceDestroyed(this);
}

// A size of at least 1x1 keeps the modulo in Sample from dividing by zero.
Texture2D::Texture2D(int width, int height, Color32 fill)
    : image_(std::max(width, 1), std::max(height, 1), fill) {}

Texture2D::Texture2D(Image image) {
  SetImage(std::move(image));
}

void Texture2D::SetImage(Image image) {
  // An empty or inconsistent image is replaced by a single pixel, so later reads stay within the
  // buffer.
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    image = Image(1, 1);
  }
  image_ = std::move(image);
  Apply();
}

std::shared_ptr<Texture2D> Texture2D::LoadPng(const std::filesystem::path& path) {
  auto img = ReadPng(path);
  if (!img) return nullptr;
  auto tex = std::make_shared<Texture2D>(std::move(*img));
  tex->name = path.stem().string();
  return tex;
}

// Built on the first call and shared, so a change to it shows for every user.
const std::shared_ptr<Texture2D>& Texture2D::White() {
  static const std::shared_ptr<Texture2D> white = [] {
    auto t = std::make_shared<Texture2D>(1, 1);
    t->name = "White";
    return t;
  }();
  return white;
}

Color Texture2D::Sample(Vec2 uv) const {
  const int w = image_.width, h = image_.height;
  auto wrap = [&](int i, int n) {
    if (wrapMode == WrapMode::Clamp) return std::clamp(i, 0, n - 1);
    // % keeps the sign in C++: -1 % 4 is -1, and adding 4 gives texel 3.
    const int m = i % n;
    return m < 0 ? m + n : m;
  };
  if (!(uv.x == uv.x) || !(uv.y == uv.y)) uv = Vec2(0.0f);
  // Texel centres lie at half steps: with w = 4, u = 0.375 gives fx = 1, exactly on texel 1.
  const float fx = uv.x * w - 0.5f, fy = uv.y * h - 0.5f;
  if (filterMode == FilterMode::Point) {
    return image_
        .GetPixel(wrap(static_cast<int>(std::floor(fx + 0.5f)), w),
                  wrap(static_cast<int>(std::floor(fy + 0.5f)), h))
        .ToColor();
  }
  // The lower-left of the four texels to blend. With w = 4, u = 0.5 gives fx = 1.5, so texels 1
  // and 2 count half each.
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float tx = fx - x0, ty = fy - y0;
  auto at = [&](int x, int y) { return image_.GetPixel(wrap(x, w), wrap(y, h)).ToColor(); };
  const Color a = math::LerpUnclamped(at(x0, y0), at(x0 + 1, y0), tx);
  const Color b = math::LerpUnclamped(at(x0, y0 + 1), at(x0 + 1, y0 + 1), tx);
  return math::LerpUnclamped(a, b, ty);
}

RenderTexture::RenderTexture(int width, int height, bool depth)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), depth_(depth) {}

RenderTexture::~RenderTexture() = default;

Image RenderTexture::ReadPixels() const {
  // Reading back goes through the current Graphics; without one the caller gets a default Image.
  Graphics* g = Graphics::Current();
  if (!g) {
    Log("RENDER: RenderTexture::ReadPixels needs a Graphics");
    return {};
  }
  return render_internal::ReadRenderTextureThrough(*g, *this);
}

}  // namespace engine
