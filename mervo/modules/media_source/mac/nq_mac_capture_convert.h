#pragma once

// Float samples to signed 16-bit by the capture's rule:
// s > 1 -> 32767; 0 < s <= 1 -> trunc(s * 32767 + 0.5);
// -1 <= s <= 0 -> trunc(s * 32768 - 0.5); s < -1 (and NaN) -> -32768.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#define NQ_CAPTURE_X86 1
#endif

namespace mervo {
namespace capture_convert {

// The widest path this CPU has.
void convert(const float* in, int16_t* out, size_t samples);

// One sample at a time, in double.
void scalar(const float* in, int16_t* out, size_t samples);

#if defined(NQ_CAPTURE_X86)
// The vector paths convert a multiple of their width and return how many
// samples they did; the caller finishes the rest with scalar().
size_t sse2(const float* in, int16_t* out, size_t samples);
size_t avx2(const float* in, int16_t* out, size_t samples);  // only where hasAvx2()
bool hasAvx2();  // AVX2 and FMA
#endif

}  // namespace capture_convert
}  // namespace mervo
