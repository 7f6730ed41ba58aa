// Helpers for the audio tests: clips with known samples and WAV files built byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/audio.h"

namespace audiotest {

// A constant ("DC") clip: every output sample of a voice playing it is `value` * gain.
inline engine::AudioClip Dc(float value, double seconds, int rate = 48000, int channels = 1) {
  const auto frames = static_cast<size_t>(seconds * rate);
  return engine::AudioClip::FromSamples(std::vector<float>(frames * channels, value), channels,
                                        rate, "dc");
}

inline engine::AudioClip DcStereo(float left, float right, double seconds, int rate = 48000) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<float> s(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    s[2 * f] = left;
    s[2 * f + 1] = right;
  }
  return engine::AudioClip::FromSamples(std::move(s), 2, rate, "dc-stereo");
}

// [SECTION] WAV writer
struct WavHeader {
  uint16_t format = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  int blockAlignDelta = 0;  // to break the header
};

inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

inline std::vector<uint8_t> FmtChunk(const WavHeader& s) {
  std::vector<uint8_t> b;
  const bool ext = s.format == 0xFFFE;
  PutTag(b, "fmt ");
  Put32(b, ext ? 40 : 16);
  Put16(b, s.format);
  Put16(b, s.channels);
  Put32(b, s.rate);
  const uint16_t align = static_cast<uint16_t>(s.channels * s.bits / 8 + s.blockAlignDelta);
  Put32(b, s.rate * align);
  Put16(b, align);
  Put16(b, s.bits);
  if (ext) {
    Put16(b, 22);          // extension size
    Put16(b, s.bits);      // valid bits
    Put32(b, 0);           // channel mask
    Put16(b, 1);           // sub-format: PCM, then the rest of the GUID
    const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guidTail, guidTail + 14);
  }
  return b;
}

inline std::vector<uint8_t> DataChunk(const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> b;
  PutTag(b, "data");
  Put32(b, static_cast<uint32_t>(pcm.size()));
  b.insert(b.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1u) b.push_back(0);
  return b;
}

// RIFF/WAVE around the given chunks, in order.
inline std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> body;
  PutTag(body, "WAVE");
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> b;
  PutTag(b, "RIFF");
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline std::vector<uint8_t> Wav(const WavHeader& s, const std::vector<uint8_t>& pcm) {
  return Riff({FmtChunk(s), DataChunk(pcm)});
}

inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& v) {
  std::vector<uint8_t> b;
  for (int16_t x : v) Put16(b, static_cast<uint16_t>(x));
  return b;
}
inline std::vector<uint8_t> Float32(const std::vector<float>& v) {
  std::vector<uint8_t> b;
  for (float x : v) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    Put32(b, u);
  }
  return b;
}

}  // namespace audiotest
