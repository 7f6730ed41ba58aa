// Random numbers.
//
// Random is the engine's generator: one process-wide stream, seedable (tests seed it for
// repeatable runs). SystemRandom is a separate general-purpose generator, seeded from the clock
// unless a seed is given, for the places that must not disturb the engine's stream. A run that
// must repeat (a seeded headless run) seeds the unseeded ones too, with SeedUnseeded.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/math/math.h"

namespace engine {

// xoshiro128** state; small, fast and of good quality for games.
class RandomStream {
 public:
  explicit RandomStream(uint32_t seed = 0x5eed1234u) { Seed(seed); }
  void Seed(uint32_t seed);
  uint32_t NextU32();
  // [0, 1)
  float NextFloat01() { return (NextU32() >> 8) * (1.0f / 16777216.0f); }
  // [0, 1]
  float NextFloatInclusive() { return (NextU32() >> 8) * (1.0f / 16777215.0f); }

 private:
  uint32_t s_[4];
};

class Random {
 public:
  static void InitState(uint32_t seed);
  // Integers: min inclusive, max exclusive; min when max <= min.
  static int Range(int min, int max);
  // Floats: both ends inclusive.
  static float Range(float min, float max);
  // [0, 1]
  static float Value();
  static Vec3 InsideUnitSphere();
  static Vec2 InsideUnitCircle();
  static Vec3 OnUnitSphere();
  static Quat Rotation();
  static RandomStream& Stream();
};

class SystemRandom {
 public:
  SystemRandom();  // seeded from the clock, or from the stream SeedUnseeded set up
  explicit SystemRandom(int seed);
  // From now on, generators made without a seed take theirs in turn from a stream started at
  // `seed`, so the same calls draw the same numbers in every run; nullopt goes back to the clock.
  // The engine's own stream is not touched.
  static void SeedUnseeded(std::optional<uint32_t> seed);
  // [0, max)
  int Next(int maxExclusive);
  // [min, max)
  int Next(int minInclusive, int maxExclusive);
  // [0, 1)
  double NextDouble();

 private:
  RandomStream stream_;
};

}  // namespace engine
