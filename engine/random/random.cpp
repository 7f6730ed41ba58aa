#include "engine/random/random.h"

#include <chrono>
#include <cmath>

namespace engine {

namespace {
uint32_t Rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

uint32_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

// Uniform in [0, n) without modulo bias.
uint32_t Below(RandomStream& s, uint32_t n) {
  if (n <= 1) return 0;
  // This is 2^32 mod n, and dropping the values below it leaves a multiple of n. For n = 10 it is
  // 6: 0..5 are redrawn and the other 4294967290 values split evenly.
  uint32_t threshold = (0u - n) % n;
  while (true) {
    uint32_t r = s.NextU32();
    if (r >= threshold) return r % n;
  }
}
}  // namespace

void RandomStream::Seed(uint32_t seed) {
  uint64_t x = seed;
  for (uint32_t& v : s_) v = SplitMix(x);
  // An all-zero state maps to itself, so the generator would return 0 forever.
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
}

uint32_t RandomStream::NextU32() {
  const uint32_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint32_t t = s_[1] << 9;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 11);
  return result;
}

RandomStream& Random::Stream() {
  static RandomStream stream(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  return stream;
}

void Random::InitState(uint32_t seed) { Stream().Seed(seed); }

int Random::Range(int min, int max) {
  if (max <= min) return min;
  return min + static_cast<int>(Below(Stream(), static_cast<uint32_t>(int64_t(max) - min)));
}

float Random::Range(float min, float max) {
  return min + (max - min) * Stream().NextFloatInclusive();
}

float Random::Value() { return Stream().NextFloatInclusive(); }

Vec3 Random::InsideUnitSphere() {
  while (true) {
    Vec3 p(Range(-1.0f, 1.0f), Range(-1.0f, 1.0f), Range(-1.0f, 1.0f));
    if (glm::dot(p, p) <= 1.0f) return p;
  }
}

Vec2 Random::InsideUnitCircle() {
  while (true) {
    Vec2 p(Range(-1.0f, 1.0f), Range(-1.0f, 1.0f));
    if (glm::dot(p, p) <= 1.0f) return p;
  }
}

Vec3 Random::OnUnitSphere() {
  while (true) {
    Vec3 p = InsideUnitSphere();
    float len = glm::length(p);
    // Points too close to the centre are redrawn, since dividing by a tiny or zero length gives an
    // unreliable direction.
    if (len > 1e-4f) return p / len;
  }
}

Quat Random::Rotation() {
  // Uniform over rotations (Shoemake).
  float u1 = Stream().NextFloat01(), u2 = Stream().NextFloat01(), u3 = Stream().NextFloat01();
  // u1 stays below 1, so both roots are real, and a² + b² = 1 gives the quaternion unit length.
  float a = std::sqrt(1 - u1), b = std::sqrt(u1);
  return Quat(b * std::cos(2 * kPi * u3), a * std::sin(2 * kPi * u2), a * std::cos(2 * kPi * u2),
              b * std::sin(2 * kPi * u3));
}

namespace {
std::optional<RandomStream>& UnseededSource() {
  static std::optional<RandomStream> source;
  return source;
}

uint32_t NextUnseededSeed() {
  if (std::optional<RandomStream>& source = UnseededSource()) return source->NextU32();
  return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() ^
                               0x9E3779B9u);
}
}  // namespace

SystemRandom::SystemRandom() : stream_(NextUnseededSeed()) {}

void SystemRandom::SeedUnseeded(std::optional<uint32_t> seed) {
  std::optional<RandomStream>& source = UnseededSource();
  if (seed) source.emplace(*seed ^ 0xA5A5F00Du);
  else source.reset();
}

SystemRandom::SystemRandom(int seed) : stream_(static_cast<uint32_t>(seed)) {}

int SystemRandom::Next(int maxExclusive) { return Next(0, maxExclusive); }

int SystemRandom::Next(int minInclusive, int maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  return minInclusive +
         static_cast<int>(Below(stream_, static_cast<uint32_t>(int64_t(maxExclusive) - minInclusive)));
}

// Keeps the top 27 bits and divides by 2^27, so the largest result is 1 - 2^-27.
double SystemRandom::NextDouble() { return (stream_.NextU32() >> 5) * (1.0 / 134217728.0); }

}  // namespace engine
