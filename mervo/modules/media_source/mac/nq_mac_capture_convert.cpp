#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"

#if defined(NQ_CAPTURE_X86)
#include <immintrin.h>
#endif

namespace mervo {
namespace capture_convert {

// The rule in double, where s * 32767 + 0.5 is exact or, for tiny s, lands
// in [0.5, 1) whatever the rounding mode.
void scalar(const float* in, int16_t* out, size_t samples) {
  for (size_t i = 0; i < samples; ++i) {
    const double s = in[i];
    double v = s > 0.0 ? s * 32767.0 + 0.5 : s * 32768.0 - 0.5;
    v = v > 32767.0 ? 32767.0 : v;
    v = v >= -32768.0 ? v : -32768.0;  // also catches NaN
    out[i] = static_cast<int16_t>(static_cast<int32_t>(v));
  }
}

#if defined(NQ_CAPTURE_X86)
// The vector paths evaluate v = s * k + o in float, with k = 32767, o = 0.5
// when s is positive and k = 32768, o = -0.5 when it is negative (the sign
// bit picks, so -0 and +0 both give 0), rounding toward zero, and truncate.
// That is exact: above zero the exact v lies in [n, n + 1) for the wanted
// n, and every rounded step (the product, the sum, or the one fused
// multiply-add) stays in [n, exact] because n is a float and rounding
// toward zero is monotone; below zero likewise in [exact, n]. Rounding to
// nearest would not do: a product just below a half step can round onto it.
// Only s > 1 needs a clamp; NaN passes it (min returns its second operand)
// and, like anything below -1, truncates to INT32_MIN, which the pack
// saturates to -32768 as it saturates everything else. Both widths were
// checked against scalar() over every 32-bit pattern.
namespace {

constexpr unsigned kRoundingBits = 0x6000;   // MXCSR rounding control
constexpr unsigned kTowardZero = 0x6000;
constexpr unsigned kExceptionMasks = 0x1f80;  // NaN and overflow raise nothing

// Rounds toward zero, with every exception masked, for one vector run and
// then puts the caller's MXCSR back, flags included. The memory clobbers
// keep the run's loads and stores, and so all its arithmetic, in between.
class TowardZero {
 public:
  TowardZero() {
    asm volatile("stmxcsr %0" : "=m"(saved_) : : "memory");
    unsigned mode = (saved_ & ~kRoundingBits) | kTowardZero | kExceptionMasks;
    asm volatile("ldmxcsr %0" : : "m"(mode) : "memory");
  }
  ~TowardZero() { asm volatile("ldmxcsr %0" : : "m"(saved_) : "memory"); }
  TowardZero(const TowardZero&) = delete;
  TowardZero& operator=(const TowardZero&) = delete;

 private:
  unsigned saved_ = 0;
};

inline __m128i convertFour(__m128 s) {
  s = _mm_min_ps(_mm_set1_ps(1.0f), s);
  const __m128 o = _mm_or_ps(_mm_and_ps(s, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));
  const __m128 k = _mm_sub_ps(_mm_set1_ps(32767.5f), o);
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(s, k), o));
}

__attribute__((target("avx2,fma"))) inline __m256i convertEight(__m256 s) {
  s = _mm256_min_ps(_mm256_set1_ps(1.0f), s);
  const __m256 o = _mm256_or_ps(_mm256_and_ps(s, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
  const __m256 k = _mm256_sub_ps(_mm256_set1_ps(32767.5f), o);
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(s, k, o));
}

}  // namespace

size_t sse2(const float* in, int16_t* out, size_t samples) {
  if (samples < 8) return 0;
  TowardZero mode;
  size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m128i low = convertFour(_mm_loadu_ps(in + i));
    const __m128i high = convertFour(_mm_loadu_ps(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
  }
  return i;
}

__attribute__((target("avx2,fma"))) size_t avx2(const float* in, int16_t* out, size_t samples) {
  if (samples < 16) return 0;
  TowardZero mode;
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    // The pack works per 128-bit lane; the permute puts the halves in order.
    const __m256i packed =
        _mm256_packs_epi32(convertEight(_mm256_loadu_ps(in + i)), convertEight(_mm256_loadu_ps(in + i + 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#endif

void convert(const float* in, int16_t* out, size_t samples) {
  size_t done = 0;
#if defined(NQ_CAPTURE_X86)
  done = hasAvx2() ? avx2(in, out, samples) : sse2(in, out, samples);
#endif
  scalar(in + done, out + done, samples - done);
}

}  // namespace capture_convert
}  // namespace mervo
