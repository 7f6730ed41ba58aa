// AudioClip: generated PCM, WAV decoding, broken files and resource loading.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "engine/audio/audio.h"
#include "engine/resources/resources.h"
#include "engine/runtime/runtime.h"
#include "audio_test_support.h"
#include "engine/test_support.h"

namespace {

using namespace audiotest;
namespace fs = std::filesystem;

// One file to decode: Wav builds it from header and pcm, and expected is what FromWav must return.
// expected must hold whole frames, since its size is divided by the channel count.
struct DecodeCase {
  const char* what;
  WavHeader header;
  std::vector<uint8_t> pcm;
  std::vector<float> expected;  // interleaved
};

TEST(AudioClip, WavFilesDecodeEverySupportedSampleFormat) {
  // One step of 24-bit PCM, 1 / 2^23. The bytes FF FF FF are -1 in little-endian order and give
  // -i24, while 00 00 40 is 4194304 and gives 0.5.
  const float i24 = 1.0f / 8388608.0f;
  // Integer samples are divided by the size of their negative half, so the lowest is exactly -1
  // and the highest falls just short of 1: 8-bit 255 gives (255 - 128) / 128 = 127/128, and 16-bit
  // -8192 gives -8192 / 32768 = -0.25.
  const DecodeCase cases[] = {
      {"8-bit mono is unsigned around 128", {.channels = 1, .bits = 8}, {0, 128, 255, 192},
       {-1.0f, 0.0f, 127 / 128.0f, 0.5f}},
      {"16-bit stereo keeps left before right", {.channels = 2, .bits = 16},
       Pcm16({-32768, 16384, 0, -8192}), {-1.0f, 0.5f, 0.0f, -0.25f}},
      {"24-bit mono sign-extends", {.channels = 1, .bits = 24}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40},
       {-i24, 0.5f}},
      {"32-bit float stereo", {.format = 3, .channels = 2, .bits = 32},
       Float32({0.25f, -0.75f, 1.0f, 0.0f}), {0.25f, -0.75f, 1.0f, 0.0f}},
      {"float beyond full scale is clamped", {.format = 3, .channels = 1, .bits = 32},
       Float32({2.0f, -3.0f}), {1.0f, -1.0f}},
      {"extensible header with a PCM sub-format", {.format = 0xFFFE, .channels = 1, .bits = 16},
       Pcm16({16384}), {0.5f}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::AudioClip clip = engine::AudioClip::FromWav(Wav(c.header, c.pcm), c.what);
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(clip.channels(), c.header.channels);
    EXPECT_EQ(clip.frequency(), static_cast<int>(c.header.rate));
    // samples() counts frames, not floats: four floats in two channels are 2.
    EXPECT_EQ(clip.samples(), static_cast<int64_t>(c.expected.size() / c.header.channels));
    ASSERT_EQ(clip.data().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(clip.data()[i], c.expected[i]);
  }
}

TEST(AudioClip, ChunksBeforeTheDataAreSkippedIncludingTheirPadByte) {
  std::vector<uint8_t> list;
  PutTag(list, "LIST");
  Put32(list, 3);  // odd: one pad byte follows
  // The size counts the three letters but not the zero after them. A reader that moved on by 3
  // would take that zero as the first byte of the next tag and miss the fmt chunk.
  list.insert(list.end(), {'a', 'b', 'c', 0});
  const WavHeader header{.rate = 22050};
  const engine::AudioClip clip =
      engine::AudioClip::FromWav(Riff({list, FmtChunk(header), DataChunk(Pcm16({1, 2, 3, 4}))}), "x");
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(clip.samples(), 4);
  EXPECT_DOUBLE_EQ(clip.length(), 4.0 / 22050.0);
}

struct BrokenCase {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* logged;
};

TEST(AudioClip, BrokenWavHeadersGiveAnEmptyClipAndOneLogLine) {
  const auto pcm = Pcm16({100, 200});
  auto truncatedData = Wav({}, pcm);
  // The data chunk still claims 4 bytes, but only 3 remain.
  truncatedData.resize(truncatedData.size() - 1);
  auto notWave = Wav({}, pcm);
  // Bytes 8 to 11 hold the form type, after the RIFF tag and the 32-bit size.
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  auto rifx = Wav({}, pcm);
  std::memcpy(rifx.data(), "RIFX", 4);
  std::vector<uint8_t> shortFmt;
  PutTag(shortFmt, "fmt ");
  // The declared size and the content agree at 8 bytes, so the chunk can be walked over; it just
  // lacks the 16 bytes a format description needs.
  Put32(shortFmt, 8);
  shortFmt.resize(shortFmt.size() + 8, 1);
  std::vector<uint8_t> hugeChunk;
  PutTag(hugeChunk, "junk");
  // This chunk's body would begin at byte 44: 12 for the RIFF header, 24 for fmt and 8 for its own
  // header. In 32 bits 44 + 0xFFFFFFF0 wraps to 28, which lies inside the file, so a bounds check
  // that added them that way would let it through.
  Put32(hugeChunk, 0xFFFFFFF0u);

  // The six-channel row brings its own six samples, so a whole frame is present and the channel
  // count alone is refused. The last row has 2 bytes where a 16-bit stereo frame takes 4.
  const BrokenCase cases[] = {
      {"empty file", {}, "too short"},
      {"text file", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "not a RIFF"},
      {"RIFF but not WAVE", notWave, "not a RIFF"},
      {"big-endian", rifx, "big-endian"},
      {"no fmt chunk", Riff({DataChunk(pcm)}), "no fmt chunk"},
      {"no data chunk", Riff({FmtChunk({})}), "no data chunk"},
      {"fmt chunk too short", Riff({shortFmt, DataChunk(pcm)}), "fmt chunk too short"},
      {"ADPCM", Wav({.format = 2}, pcm), "unsupported format 2"},
      {"zero channels", Wav({.channels = 0}, pcm), "0 channels"},
      {"six channels", Wav({.channels = 6}, Pcm16({1, 2, 3, 4, 5, 6})), "6 channels"},
      {"zero sample rate", Wav({.rate = 0}, pcm), "bad sample rate"},
      {"12-bit PCM", Wav({.bits = 12}, pcm), "12-bit"},
      {"16-bit float", Wav({.format = 3, .bits = 16}, pcm), "16-bit"},
      {"block align lies", Wav({.blockAlignDelta = 2}, pcm), "block align"},
      {"data runs past the end", truncatedData, "runs past the end"},
      {"chunk size near 4 GiB", Riff({FmtChunk({}), hugeChunk}), "runs past the end"},
      {"data shorter than one frame", Wav({.channels = 2}, {1, 2}), "no samples"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogCapture log;
    const engine::AudioClip clip = engine::AudioClip::FromWav(c.bytes, "Sounds/Broken");
    EXPECT_TRUE(clip.empty());
    EXPECT_EQ(clip.length(), 0.0);
    // Stops here on a wrong count, because the messages below read lines[0].
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.Contains("AUDIO: Sounds/Broken: ")) << log.lines[0];
    EXPECT_TRUE(log.Contains(c.logged)) << log.lines[0];
  }
}

TEST(AudioClip, GeneratedSamplesAreCheckedAndCleaned) {
  struct Bad {
    std::vector<float> samples;
    int channels, rate;
  };
  // In turn: three channels, a zero rate, no samples, and three samples that do not divide into
  // stereo frames.
  const Bad bad[] = {{{0.1f, 0.2f, 0.3f}, 3, 48000},
                     {{0.1f}, 1, 0},
                     {{}, 1, 48000},
                     {{0.1f, 0.2f, 0.3f}, 2, 48000}};
  for (const Bad& b : bad) {
    testsupport::LogCapture log;
    EXPECT_TRUE(engine::AudioClip::FromSamples(b.samples, b.channels, b.rate).empty());
    EXPECT_TRUE(log.Contains("AUDIO: generated: "));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const engine::AudioClip clip =
      engine::AudioClip::FromSamples({nan, 5.0f, -0.5f, -INFINITY}, 2, 8000, "tone");
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(clip.name(), "tone");
  EXPECT_EQ(clip.samples(), 2);
  EXPECT_DOUBLE_EQ(clip.length(), 2.0 / 8000.0);
  const std::vector<float> got(clip.data().begin(), clip.data().end());
  // Finite values are clamped to -1..1, so 5 becomes 1, but NaN and infinity become 0: -INFINITY
  // does not turn into -1.
  EXPECT_EQ(got, (std::vector<float>{0.0f, 1.0f, -0.5f, 0.0f}));
}

// [SECTION] Files and resources
class AudioClipFiles : public ::testing::Test {
 protected:
  // The test's name in the path keeps the tests of this fixture apart when they run as separate
  // processes at once. Removing the folder first clears what an interrupted run left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tiptoe_audio_clip_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Resources" / "Audio");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream closes on return, so the file is complete before a test loads it. Binary mode keeps
  // newline translation from altering sample bytes.
  void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path dir_;
};

TEST_F(AudioClipFiles, LoadWavReadsAFileAndAMissingOneIsALoggedEmptyClip) {
  Write(dir_ / "beep.wav", Wav({.channels = 2, .rate = 44100}, Pcm16({16384, -16384})));
  const engine::AudioClip clip = engine::AudioClip::LoadWav(dir_ / "beep.wav");
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(clip.frequency(), 44100);
  EXPECT_FLOAT_EQ(clip.data()[1], -0.5f);

  testsupport::LogCapture log;
  EXPECT_TRUE(engine::AudioClip::LoadWav(dir_ / "nope.wav").empty());
  EXPECT_TRUE(log.Contains("AUDIO: ") && log.Contains("nope.wav"));
}

TEST_F(AudioClipFiles, ResourceClipsAreCachedPerRuntimeFailuresIncluded) {
  Write(dir_ / "Resources" / "Audio" / "Beep.wav", Wav({}, Pcm16({1000, 2000})));
  engine::Resources::SetContentDir(dir_);
  {
    engine::Runtime runtime;
    const engine::AudioClip a = engine::AudioClip::Load("Audio/Beep");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.name(), "Audio/Beep");
    EXPECT_EQ(engine::AudioClip::Load("Audio/Beep"), a);  // same samples, not a second read

    testsupport::LogCapture log;
    EXPECT_TRUE(engine::AudioClip::Load("Audio/Missing").empty());
    EXPECT_TRUE(engine::AudioClip::Load("Audio/Missing").empty());
    // A path that climbs out of the resources gives an empty clip too. It does not contain
    // "Audio/Missing", so it stays out of the count below.
    EXPECT_TRUE(engine::AudioClip::Load("../escape").empty());
    // Two failed loads must log two lines in all, not four: the second is answered from the cached
    // failure.
    size_t missing = 0;
    for (const auto& l : log.lines) missing += l.find("Audio/Missing") != std::string::npos;
    EXPECT_EQ(missing, 2u);  // the resource line and ours, once
  }
  engine::Runtime next;
  const engine::AudioClip fresh = engine::AudioClip::Load("Audio/Beep");
  EXPECT_FALSE(fresh.empty());
  // The content dir is static and outlives both runtimes, so it is cleared before TearDown deletes
  // the folder it names.
  engine::Resources::SetContentDir({});
}

}  // namespace
