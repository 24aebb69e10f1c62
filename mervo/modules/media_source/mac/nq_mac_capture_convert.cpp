#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"

#if defined(NQ_CAPTURE_X86)
#include <immintrin.h>
#endif

namespace mervo {
namespace capture_convert {

// The rule in double, where s * 32767 + 0.5 is exact.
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
// The same rule with float operations that are all exact: x = s * 32768 is
// exact, t = trunc(x) and d = x - t too. For s > 0,
// trunc(s * 32767 + 0.5) = t + floor(d + 0.5 - s), and d + 0.5 - s lies in
// (-1, 1.5), so two exact comparisons give it. For s <= 0 the result is
// t - 1 when d <= -0.5, else t. Clamping s to [-2, 2] first (NaN to -2)
// keeps x in range; the final pack saturates to 16 bits. Both widths were
// checked against scalar() over every 32-bit pattern.
namespace {

inline __m128i convertFour(__m128 s) {
  s = _mm_min_ps(_mm_max_ps(s, _mm_set1_ps(-2.0f)), _mm_set1_ps(2.0f));
  const __m128 x = _mm_mul_ps(s, _mm_set1_ps(32768.0f));
  const __m128i t = _mm_cvttps_epi32(x);
  const __m128 d = _mm_sub_ps(x, _mm_cvtepi32_ps(t));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(d, half), s));
  const __m128i down = _mm_castps_si128(_mm_cmplt_ps(_mm_add_ps(d, half), s));
  const __m128i away = _mm_castps_si128(_mm_cmple_ps(d, _mm_set1_ps(-0.5f)));
  const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(s, _mm_setzero_ps()));
  // Comparison masks are -1: "up" adds one, "down" and "away" take one.
  const __m128i step =
      _mm_or_si128(_mm_and_si128(positive, _mm_sub_epi32(down, up)), _mm_andnot_si128(positive, away));
  return _mm_add_epi32(t, step);
}

}  // namespace

size_t sse2(const float* in, int16_t* out, size_t samples) {
  size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m128i low = convertFour(_mm_loadu_ps(in + i));
    const __m128i high = convertFour(_mm_loadu_ps(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
  }
  return i;
}

namespace {

__attribute__((target("avx2"))) inline __m256i convertEight(__m256 s) {
  s = _mm256_min_ps(_mm256_max_ps(s, _mm256_set1_ps(-2.0f)), _mm256_set1_ps(2.0f));
  const __m256 x = _mm256_mul_ps(s, _mm256_set1_ps(32768.0f));
  const __m256i t = _mm256_cvttps_epi32(x);
  const __m256 d = _mm256_sub_ps(x, _mm256_cvtepi32_ps(t));
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(d, half), s, _CMP_GE_OQ));
  const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(_mm256_add_ps(d, half), s, _CMP_LT_OQ));
  const __m256i away = _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
  const __m256i positive = _mm256_castps_si256(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ));
  const __m256i step = _mm256_or_si256(_mm256_and_si256(positive, _mm256_sub_epi32(down, up)),
                                       _mm256_andnot_si256(positive, away));
  return _mm256_add_epi32(t, step);
}

}  // namespace

__attribute__((target("avx2"))) size_t avx2(const float* in, int16_t* out, size_t samples) {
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
  static const bool has = __builtin_cpu_supports("avx2");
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
