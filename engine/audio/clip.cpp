// AudioClip: generated PCM and WAV decoding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "engine/audio/audio_internal.h"
#include "engine/base/base.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"

namespace engine {

namespace {

// Turns sample data into clips, either from floats already in memory or from WAV bytes, and reads
// those clips back. The WAV path narrows step by step: loading by path or by resource name fetches
// the bytes, FromWav walks the chunks and decodes to floats, and FromSamples does the last checks
// and builds the storage. A failure on the way is logged and yields an empty clip, which the
// accessors report as zeros. Clips loaded by resource name are kept in a cache while a runtime
// exists.
constexpr int kMaxSampleRate = 768000;

// The finite test has to come first, since std::clamp would pass a NaN through.
float CleanSample(float s) { return std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f; }

AudioClip Fail(const std::string& name, const std::string& why) {
  Log("AUDIO: " + name + ": " + why);
  return {};
}

// [SECTION] WAV
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Widened before shifting: a top byte of 0x80 or more shifted by 24 would overflow a signed int.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }
// The four bytes come straight from the file, so unprintable ones become '?' to keep the log line
// readable.
std::string TagText(const uint8_t* p) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '?';
  return s;
}

struct WavFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Relies on FromWav having checked tag and bits: any float that isn't 32-bit is read as 64-bit,
// and the default case is 32-bit PCM. `p` needs bits / 8 readable bytes.
float DecodeSample(const uint8_t* p, const WavFormat& f) {
  if (f.tag == kFormatFloat) {
    if (f.bits == 32) {
      uint32_t u = U32(p);
      float v;
      std::memcpy(&v, &u, sizeof v);
      return v;
    }
    uint64_t u = static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return static_cast<float>(v);
  }
  switch (f.bits) {
    // 8-bit WAV is unsigned with silence at 128, so 0 gives -1 and 255 gives 127/128.
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<int16_t>(U16(p)) / 32768.0f;
    case 24: {
      int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
      // Sign-extends from bit 23: 0xFFFFFF is 16777215, minus 16777216 gives -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    // Divides in double so the value is rounded to float only once.
    default: return static_cast<float>(static_cast<int32_t>(U32(p)) / 2147483648.0);
  }
}

}  // namespace

// [SECTION] Construction
AudioClip AudioClip::FromSamples(std::vector<float> interleaved, int channels, int sampleRate,
                                 std::string name) {
  if (channels != 1 && channels != 2)
    return Fail(name, std::to_string(channels) + " channels (mono and stereo only)");
  if (sampleRate <= 0 || sampleRate > kMaxSampleRate)
    return Fail(name, "bad sample rate " + std::to_string(sampleRate));
  if (interleaved.empty()) return Fail(name, "no samples");
  if (interleaved.size() % static_cast<size_t>(channels) != 0)
    return Fail(name, "sample count is not a whole number of frames");
  for (float& s : interleaved) s = CleanSample(s);
  auto data = std::make_shared<AudioClipData>();
  data->name = std::move(name);
  data->channels = channels;
  data->frequency = sampleRate;
  // Must be counted before the vector is moved away below; 96000 stereo floats make 48000 frames.
  data->frames = static_cast<int64_t>(interleaved.size() / static_cast<size_t>(channels));
  data->samples = std::move(interleaved);
  return AudioClip(std::move(data));
}

AudioClip AudioClip::FromWav(std::span<const uint8_t> bytes, std::string name) {
  const uint8_t* b = bytes.data();
  const size_t size = bytes.size();
  if (size < 12) return Fail(name, "too short for a WAV file");
  if (Tag(b, "RIFX")) return Fail(name, "big-endian WAV is not supported");
  if (!Tag(b, "RIFF") || !Tag(b + 8, "WAVE")) return Fail(name, "not a RIFF/WAVE file");

  std::optional<WavFormat> format;
  std::span<const uint8_t> data;
  bool haveData = false;
  size_t at = 12;
  // Fewer than 8 bytes left can't hold a chunk header and are ignored.
  while (at + 8 <= size) {
    const uint8_t* chunk = b + at;
    const uint32_t chunkSize = U32(chunk + 4);
    const size_t bodyAt = at + 8;
    // The loop condition keeps `bodyAt` within `size`, so this subtraction can't wrap, whereas
    // adding an untrusted chunkSize could where size_t is 32 bits.
    if (chunkSize > size - bodyAt)
      return Fail(name, "chunk '" + TagText(chunk) + "' runs past the end of the file");
    const uint8_t* body = b + bodyAt;
    if (Tag(chunk, "fmt ")) {
      if (chunkSize < 16) return Fail(name, "fmt chunk too short");
      WavFormat f;
      f.tag = U16(body);
      f.channels = U16(body + 2);
      f.rate = U32(body + 4);
      f.blockAlign = U16(body + 12);
      f.bits = U16(body + 14);
      if (f.tag == kFormatExtensible) {
        if (chunkSize < 26) return Fail(name, "extensible fmt chunk too short");
        f.tag = U16(body + 24);  // the sub-format GUID starts with the plain format tag
      }
      // A later fmt chunk replaces an earlier one, while only the first data chunk counts.
      // Decoding waits until after the loop, so their order doesn't matter.
      format = f;
    } else if (Tag(chunk, "data") && !haveData) {
      data = bytes.subspan(bodyAt, chunkSize);
      haveData = true;
    }
    // A 5-byte body advances by 6. If the final pad byte is absent, `at` lands one past `size` and
    // the loop simply ends.
    at = bodyAt + chunkSize + (chunkSize & 1u);  // chunks are padded to even sizes
  }
  if (!format) return Fail(name, "no fmt chunk");
  if (!haveData) return Fail(name, "no data chunk");

  const WavFormat& f = *format;
  if (f.tag != kFormatPcm && f.tag != kFormatFloat)
    return Fail(name, "unsupported format " + std::to_string(f.tag) + " (PCM and float only)");
  if (f.channels != 1 && f.channels != 2)
    return Fail(name, std::to_string(f.channels) + " channels (mono and stereo only)");
  if (f.rate == 0 || f.rate > kMaxSampleRate)
    return Fail(name, "bad sample rate " + std::to_string(f.rate));
  const bool bitsOk = f.tag == kFormatPcm
                          ? (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)
                          : (f.bits == 32 || f.bits == 64);
  if (!bitsOk) return Fail(name, std::to_string(f.bits) + "-bit samples are not supported");
  const size_t bytesPerSample = f.bits / 8u;
  // Guarantees tightly packed samples, which the decode loop's fixed stride needs, and a nonzero
  // divisor below. 16-bit stereo must give 4.
  if (f.blockAlign != bytesPerSample * f.channels)
    return Fail(name, "block align " + std::to_string(f.blockAlign) + " does not match the format");
  const size_t frames = data.size() / f.blockAlign;  // a trailing partial frame is dropped
  if (frames == 0) return Fail(name, "no samples");

  std::vector<float> samples(frames * f.channels);
  const uint8_t* p = data.data();
  for (float& s : samples) {
    s = DecodeSample(p, f);
    p += bytesPerSample;
  }
  // Float files can hold NaN or values beyond 1, which FromSamples cleans. The rate limit checked
  // above makes the cast to int lossless.
  return FromSamples(std::move(samples), f.channels, static_cast<int>(f.rate), std::move(name));
}

AudioClip AudioClip::LoadWav(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(name, "cannot open");
  // The extra parentheses stop this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(name, "cannot read");
  return FromWav(bytes, name);
}

namespace {
std::unordered_map<std::string, AudioClip>& ClipCache() {
  static std::unordered_map<std::string, AudioClip> cache;
  return cache;
}
}  // namespace

void audio_detail::ClearClipCache() { ClipCache().clear(); }

// Caches only while a runtime exists, because the runtime's teardown is what empties the cache;
// otherwise each call loads again.
AudioClip AudioClip::Load(std::string_view name) {
  const bool cached = Runtime::Exists();
  if (cached) {
    audio_detail::EnsureRuntimeHooks();
    auto it = ClipCache().find(std::string(name));
    if (it != ClipCache().end()) return it->second;
  }
  AudioClip clip;
  if (std::optional<std::string> bytes = Resources::LoadText(name, ".wav")) {
    clip = FromWav({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                   std::string(name));
  } else {
    Log("AUDIO: " + std::string(name) + ": no clip");
  }
  // Missing and undecodable clips are stored too, as empty ones, so a repeated request neither
  // searches nor logs again until teardown.
  if (cached) ClipCache().emplace(std::string(name), clip);
  return clip;
}

// [SECTION] Accessors
namespace {
// name() returns a reference, so an empty clip needs a string that outlives the call.
const std::string& EmptyName() {
  static const std::string empty;
  return empty;
}
}  // namespace

const std::string& AudioClip::name() const { return data_ ? data_->name : EmptyName(); }
int AudioClip::channels() const { return data_ ? data_->channels : 0; }
int AudioClip::frequency() const { return data_ ? data_->frequency : 0; }
// Counts frames, not floats: for stereo, data() is twice this long.
int64_t AudioClip::samples() const { return data_ ? data_->frames : 0; }
double AudioClip::length() const {
  return data_ ? static_cast<double>(data_->frames) / data_->frequency : 0.0;
}
// The span views the clip's shared storage without owning it, so some holder of that storage must
// outlive it.
std::span<const float> AudioClip::data() const {
  return data_ ? std::span<const float>(data_->samples) : std::span<const float>();
}

}  // namespace engine
