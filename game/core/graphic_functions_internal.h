// Internals of the blur that tests reach: the instruction sets it can run on.
#pragma once

namespace HC::Core::BlurInternal {

// Every path gives the same bytes. Automatic takes the widest one this CPU runs; Portable is
// the plain row-at-a-time code, which every path uses for boxes wider than 255.
enum class BlurPath { Automatic, Portable, Sse2, Avx2, Avx512 };

bool PathSupported(BlurPath path);
// The widest path this CPU runs.
BlurPath WidestPath();
// The path the last blur took (never Automatic).
BlurPath LastBlurPath();

// The path every later blur takes (Automatic to undo). A path the CPU lacks is Automatic.
void SetBlurPathForTesting(BlurPath path);

}  // namespace HC::Core::BlurInternal
