#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"

#include <libyuv/convert.h>

#include "platform/foundation/system_version.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mervo {

namespace ps = platform::screen;
namespace pv = platform::video;

namespace {

// Scratch rows start on this boundary.
constexpr size_t kScratchRowAlignment = 256;
// Windows owned by the Dock (its owner name on English and Chinese systems).
constexpr const char* kDockOwnerNames[] = {"Dock", "程序坞"};

// A value of a bounds dictionary as an integer, truncated like intValue:
// 0 when missing or not a number.
int intValueOf(const nlohmann::json& dict, const char* key) {
  if (!dict.is_object()) return 0;
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) {
    const int64_t v =
        it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX)) : it->get<int64_t>();
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  const double v = it->get<double>();
  if (std::isnan(v)) return 0;
  return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

std::string ownerNameOf(const nlohmann::json& window) {
  auto it = window.find(ps::kCGWindowOwnerName);
  if (it == window.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The values are defined by double arithmetic, truncated (see the header).
// That equals the exact integer quotient n / 1000 of
//   Y:  n = 257 R + 504 G +  98 B +  16000
//   Cb: n = 439 B - 148 R - 291 G + 128000
//   Cr: n = 439 R - 368 G -  71 B + 128000
// (n lies in 16000..239945, so no clamp applies) except at a few colours
// where n is a multiple of 1000 and the rounded double sum lands just below
// it: there the defined value is one less. For each (R, G) at most one B
// makes n a multiple of 1000, so a table over (R, G) holding that B where
// the double lands below lists every exception; it is made once from the
// defining arithmetic itself. No grey is an exception (every grey is such
// a multiple for Cb and Cr). The conversion test checks all 2^24 colours.
struct Channel {
  int r, g, b, offset;  // thousandths
  double dr, dg, db, doffset;
};
constexpr Channel kLuma{257, 504, 98, 16000, 0.257, 0.504, 0.098, 16};
constexpr Channel kCb{-148, -291, 439, 128000, -0.148, -0.291, 0.439, 128};
constexpr Channel kCr{439, -368, -71, 128000, 0.439, -0.368, -0.071, 128};
constexpr int kScale = 1000;

inline uint8_t truncateAndClamp(double value) {
  const double truncated = std::trunc(value);
  if (truncated <= 0) return 0;
  if (truncated >= 255) return 255;
  return uint8_t(truncated);
}

// The defining arithmetic, in its order (a negative coefficient is
// subtracted as its magnitude, as the formulas are written).
inline uint8_t definedValue(const Channel& c, int r, int g, int b) {
  double v = c.dr * r;
  v = c.dg < 0 ? v - (-c.dg) * g : v + c.dg * g;
  v = c.db < 0 ? v - (-c.db) * b : v + c.db * b;
  return truncateAndClamp(v + c.doffset);
}

// Indexed by R << 8 | G. The bits are few enough to stay in the nearest
// cache while a frame streams through it; the B is read only past a bit.
struct Exceptions {
  uint64_t has[65536 / 64];
  uint8_t blue[65536];

  bool at(int r, int g, int b) const {
    const int i = (r << 8) | g;
    return ((has[i >> 6] >> (i & 63)) & 1) != 0 && blue[i] == b;
  }
};

// Made on the heap: 128 KB is too much for the stack of a capture thread.
const Exceptions* makeExceptions(const Channel& c) {
  auto* e = new Exceptions;
  std::fill(std::begin(e->has), std::end(e->has), 0);
  std::fill(std::begin(e->blue), std::end(e->blue), 0);
  // The B (if any) whose term has each residue modulo 1000.
  std::vector<int> blueOfResidue(kScale, -1);
  for (int b = 0; b < 256; ++b) blueOfResidue[size_t(((c.b * b) % kScale + kScale) % kScale)] = b;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      const int partial = c.r * r + c.g * g + c.offset;
      const int b = blueOfResidue[size_t(((-partial) % kScale + kScale) % kScale)];
      if (b < 0) continue;
      const int n = partial + c.b * b;
      if (definedValue(c, r, g, b) != n / kScale) {
        const int i = (r << 8) | g;
        e->has[i >> 6] |= uint64_t(1) << (i & 63);
        e->blue[i] = uint8_t(b);
      }
    }
  }
  return e;
}

const Exceptions& exceptionsOf(const Channel& c) {
  static const Exceptions* const luma = makeExceptions(kLuma);
  static const Exceptions* const cb = makeExceptions(kCb);
  static const Exceptions* const cr = makeExceptions(kCr);
  return &c == &kLuma ? *luma : &c == &kCb ? *cb : *cr;
}

inline uint8_t exactValue(const Channel& c, const Exceptions& e, int r, int g, int b) {
  const int n = c.r * r + c.g * g + c.b * b + c.offset;
  const int q = n / kScale;
  return uint8_t(q * kScale == n && e.at(r, g, b) ? q - 1 : q);
}

// Where R, G and B sit in a 4-byte pixel.
template <int R, int G, int B>
struct Order {
  static constexpr int r = R, g = G, b = B;
};
using RgbaOrder = Order<0, 1, 2>;
using BgraOrder = Order<2, 1, 0>;

template <typename O>
inline void lumaScalar(const uint8_t* p, uint8_t* y, size_t from, size_t to, const Exceptions& e) {
  for (size_t x = from; x < to; ++x) y[x] = exactValue(kLuma, e, p[x * 4 + O::r], p[x * 4 + O::g], p[x * 4 + O::b]);
}

template <typename O>
inline void chromaScalar(const uint8_t* p, uint8_t* uv, size_t from, size_t to, const Exceptions& ecb,
                         const Exceptions& ecr) {
  for (size_t x = from; x < to; x += 2) {
    const int r = p[x * 4 + O::r], g = p[x * 4 + O::g], b = p[x * 4 + O::b];
    uv[x] = exactValue(kCb, ecb, r, g, b);
    uv[x + 1] = exactValue(kCr, ecr, r, g, b);
  }
}

#if defined(__x86_64__)
#define NQ_SCREEN_GRAB_AVX2 1
// n without its offset, exactly, in 32-bit lanes from one byte and one
// word multiply-add per 8 pixels (the word one is the slow one, so
// nothing else here multiplies but the divide):
//   Y:  pixels as B G R A, (7 B + 36 G, R) weighted (14, 257);
//   Cb: each even pixel as B G B R, (29 B - 97 G, 88 B - 37 R) by (3, 4);
//   Cr: the same bytes, (46 B - 46 G, R - B) by (8, 439).
// Chroma puts the even pixel's Cb in one lane and its Cr in the next, so
// the lanes come out already interleaved as NV12 stores them. n / 4 fits
// 16 bits (Y: at most 54761 without its offset; Cb, Cr: at most 59986).
// The high multiply by 33555 and a shift of 7 divide by 250 exactly below
// 59075, and every even value below 65536 (chroma drops the low bit):
// that is n / 1000. The low 7 bits of that product are 0 exactly when n / 4
// is 250 q or (luma only) 250 q + 1; with n's low 3 bits 0 as well, n is a
// multiple of 1000. Only those lanes can be exceptions.
template <typename O>
__attribute__((target("avx2"))) inline __m256i asBgra(__m256i v) {
  if constexpr (O::b == 0 && O::g == 1 && O::r == 2) {
    return v;
  } else {
    return _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(O::b, O::g, O::r, 3, 4 + O::b, 4 + O::g, 4 + O::r, 7, 8 + O::b, 8 + O::g, 8 + O::r, 11,
                            12 + O::b, 12 + O::g, 12 + O::r, 15, O::b, O::g, O::r, 3, 4 + O::b, 4 + O::g, 4 + O::r, 7,
                            8 + O::b, 8 + O::g, 8 + O::r, 11, 12 + O::b, 12 + O::g, 12 + O::r, 15));
  }
}

template <typename O>
__attribute__((target("avx2"))) inline __m256i lumaSums(__m256i pixels) {
  const __m256i bytes = _mm256_set1_epi32(int32_t(0x00012407));  // B 7, G 36, R 1, A 0
  const __m256i words = _mm256_set1_epi32(int32_t((257u << 16) | 14u));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(asBgra<O>(pixels), bytes), words);
}

template <typename O>
__attribute__((target("avx2"))) inline __m256i chromaSums(__m256i pixels) {
  const __m256i twice = _mm256_setr_epi8(
      O::b, O::g, O::b, O::r, O::b, O::g, O::b, O::r, 8 + O::b, 8 + O::g, 8 + O::b, 8 + O::r, 8 + O::b, 8 + O::g,
      8 + O::b, 8 + O::r, O::b, O::g, O::b, O::r, O::b, O::g, O::b, O::r, 8 + O::b, 8 + O::g, 8 + O::b, 8 + O::r,
      8 + O::b, 8 + O::g, 8 + O::b, 8 + O::r);
  // Cb 29, -97, 88, -37 | Cr 46, -46, -1, 1; weights Cb 3, 4 | Cr 8, 439.
  const __m256i bytes = _mm256_set1_epi64x(int64_t(0x01FFD22EDB589F1DULL));
  const __m256i words = _mm256_set1_epi64x(int64_t(0x01B7000800040003ULL));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, twice), bytes), words);
}

// Per lane, the low 7 bits of the quotient product with n's low 3 bits:
// 0 exactly where n is a multiple of 1000. For two blocks of 8 sums packed
// like their quotients.
__attribute__((target("avx2"))) inline __m256i residuesOf(__m256i product, __m256i first, __m256i second) {
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i low = _mm256_packus_epi32(_mm256_and_si256(first, seven), _mm256_and_si256(second, seven));
  return _mm256_and_si256(_mm256_or_si256(product, low), _mm256_set1_epi16(127));
}

// Bytes of two quotient vectors in the packed lane order as 32 bytes in
// order.
__attribute__((target("avx2"))) inline void storeOrdered(__m256i bytes, uint8_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// A bit of the byte mask of packs_epi16(first, second) (16-bit lanes of
// packus_epi32(x, y) over blocks x, y of 8 sums) -> the sum's index among
// the 32 of x, y (first) and then the next two blocks (second).
inline size_t sumOfBit(int bit) {
  const int lane = (bit >> 4) * 8 + (bit & 7);  // 16-bit lane: x 0-3, y 0-3 | x 4-7, y 4-7
  const int block = ((bit >> 3) & 1) * 2 + ((lane >> 2) & 1);
  return size_t(block * 8 + (lane >> 3) * 4 + (lane & 3));
}

// 32 pixels: their luma stored, with what the exception check needs.
struct LumaBlock {
  __m256i q0, q1;  // quotients without the offset
  __m256i r0, r1;  // residuesOf
};
template <typename O>
__attribute__((target("avx2"))) inline LumaBlock lumaBlock(const __m256i* v, uint8_t* y) {
  const __m256i multiplier = _mm256_set1_epi16(int16_t(33555));
  const __m256i s0 = lumaSums<O>(v[0]), s1 = lumaSums<O>(v[1]), s2 = lumaSums<O>(v[2]), s3 = lumaSums<O>(v[3]);
  const __m256i t0 =
      _mm256_mulhi_epu16(_mm256_packus_epi32(_mm256_srli_epi32(s0, 2), _mm256_srli_epi32(s1, 2)), multiplier);
  const __m256i t1 =
      _mm256_mulhi_epu16(_mm256_packus_epi32(_mm256_srli_epi32(s2, 2), _mm256_srli_epi32(s3, 2)), multiplier);
  const __m256i q0 = _mm256_srli_epi16(t0, 7), q1 = _mm256_srli_epi16(t1, 7);
  // The offset, 16 times 1000, is added to the quotients' bytes.
  storeOrdered(_mm256_add_epi8(_mm256_packus_epi16(q0, q1), _mm256_set1_epi8(int8_t(kLuma.offset / kScale))), y);
  return {q0, q1, residuesOf(t0, s0, s1), residuesOf(t1, s2, s3)};
}

// 32 pixels: the chroma pairs of their even pixels stored, with what the
// exception check needs.
struct ChromaBlock {
  __m256i n0, n1;  // n / 4
  __m256i r0, r1;  // residuesOf
};
template <typename O>
__attribute__((target("avx2"))) inline ChromaBlock chromaBlock(const __m256i* v, uint8_t* uv) {
  const __m256i multiplier = _mm256_set1_epi16(int16_t(33555));
  const __m256i even = _mm256_set1_epi16(int16_t(0xFFFE));
  const __m256i offset = _mm256_set1_epi16(int16_t(kCb.offset / 4));  // Cb and Cr alike
  const __m256i s0 = chromaSums<O>(v[0]), s1 = chromaSums<O>(v[1]), s2 = chromaSums<O>(v[2]), s3 = chromaSums<O>(v[3]);
  // The sums lie within +-27987 once divided by 4: a signed pack.
  const __m256i n0 = _mm256_add_epi16(_mm256_packs_epi32(_mm256_srai_epi32(s0, 2), _mm256_srai_epi32(s1, 2)), offset);
  const __m256i n1 = _mm256_add_epi16(_mm256_packs_epi32(_mm256_srai_epi32(s2, 2), _mm256_srai_epi32(s3, 2)), offset);
  const __m256i t0 = _mm256_mulhi_epu16(_mm256_and_si256(n0, even), multiplier);
  const __m256i t1 = _mm256_mulhi_epu16(_mm256_and_si256(n1, even), multiplier);
  storeOrdered(_mm256_packus_epi16(_mm256_srli_epi16(t0, 7), _mm256_srli_epi16(t1, 7)), uv);
  return {n0, n1, residuesOf(t0, s0, s1), residuesOf(t1, s2, s3)};
}

// The 32 pixels at x, as loaded.
__attribute__((target("avx2"))) inline void load32(const uint8_t* p, size_t x, __m256i* v) {
  const auto* in = reinterpret_cast<const __m256i*>(p + x * 4);
  v[0] = _mm256_loadu_si256(in);
  v[1] = _mm256_loadu_si256(in + 1);
  v[2] = _mm256_loadu_si256(in + 2);
  v[3] = _mm256_loadu_si256(in + 3);
}

// One bit per lane (see sumOfBit) where a luma block has a multiple of
// 1000 that may be an exception. Black is n = 16000 exactly, and none.
__attribute__((target("avx2"))) inline uint32_t lumaCandidates(const LumaBlock& block) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c0 = _mm256_andnot_si256(_mm256_cmpeq_epi16(block.q0, zero), _mm256_cmpeq_epi16(block.r0, zero));
  const __m256i c1 = _mm256_andnot_si256(_mm256_cmpeq_epi16(block.q1, zero), _mm256_cmpeq_epi16(block.r1, zero));
  return uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(c0, c1)));
}

// The same for a chroma block. Both sums 0: a grey, a multiple that is no
// exception.
__attribute__((target("avx2"))) inline uint32_t chromaCandidates(const ChromaBlock& block) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i grey = _mm256_set1_epi32(int32_t(uint32_t(kCb.offset / 4) * 0x10001u));
  const __m256i c0 = _mm256_andnot_si256(_mm256_cmpeq_epi32(block.n0, grey), _mm256_cmpeq_epi16(block.r0, zero));
  const __m256i c1 = _mm256_andnot_si256(_mm256_cmpeq_epi32(block.n1, grey), _mm256_cmpeq_epi16(block.r1, zero));
  return uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(c0, c1)));
}

// The candidates of the block at x through the exact arithmetic: rare,
// kept out of the loops.
template <typename O>
__attribute__((noinline, cold)) void fixLuma(const uint8_t* p, uint8_t* y, size_t x, uint32_t candidates,
                                             const Exceptions& e) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const size_t at = x + sumOfBit(__builtin_ctz(candidates));
    lumaScalar<O>(p, y, at, at + 1, e);
  }
}
template <typename O>
__attribute__((noinline, cold)) void fixChroma(const uint8_t* p, uint8_t* uv, size_t x, uint32_t candidates,
                                               const Exceptions& ecb, const Exceptions& ecr) {
  for (; candidates != 0; candidates &= candidates - 1) {
    // Sum j of a block of 8: Cb (j even) or Cr of its pixel 2 (j / 2).
    const size_t sum = sumOfBit(__builtin_ctz(candidates));
    const size_t at = x + sum / 8 * 8 + (sum % 8) / 2 * 2;
    chromaScalar<O>(p, uv, at, at + 2, ecb, ecr);
  }
}

// Any lane 0 in any of the residue vectors.
__attribute__((target("avx2"))) inline bool anyZero(__m256i a, __m256i b) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(a, b), _mm256_setzero_si256())) != 0;
}

// Luma of a row, 32 pixels at a time; returns how many it did.
template <typename O>
__attribute__((target("avx2"))) size_t lumaRowAvx2(const uint8_t* p, uint8_t* y, size_t width, const Exceptions& e) {
  size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i v[4];
    load32(p, x, v);
    const LumaBlock luma = lumaBlock<O>(v, y + x);
    if (!anyZero(luma.r0, luma.r1)) continue;
    if (const uint32_t c = lumaCandidates(luma)) fixLuma<O>(p, y, x, c, e);
  }
  return x;
}

// Luma and the chroma pairs of a row with chroma, from the same loads,
// 32 pixels at a time; returns how many pixels it covered.
template <typename O>
__attribute__((target("avx2"))) size_t lumaAndChromaRowAvx2(const uint8_t* p, uint8_t* y, uint8_t* uv, size_t width,
                                                            const Exceptions& e, const Exceptions& ecb,
                                                            const Exceptions& ecr) {
  size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i v[4];
    load32(p, x, v);
    const LumaBlock luma = lumaBlock<O>(v, y + x);
    const ChromaBlock chroma = chromaBlock<O>(v, uv + x);
    if (!anyZero(_mm256_min_epu16(luma.r0, luma.r1), _mm256_min_epu16(chroma.r0, chroma.r1))) continue;
    if (const uint32_t c = lumaCandidates(luma)) fixLuma<O>(p, y, x, c, e);
    if (const uint32_t c = chromaCandidates(chroma)) fixChroma<O>(p, uv, x, c, ecb, ecr);
  }
  return x;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Rows of 4-byte pixels in the order O into the planes of an NV12 buffer.
template <typename O>
void toNv12(const uint8_t* pixels, size_t stride, size_t width, size_t height, uint8_t* yPlane, size_t yStride,
            uint8_t* uvPlane, size_t uvStride) {
  const Exceptions& ey = exceptionsOf(kLuma);
  const Exceptions& ecb = exceptionsOf(kCb);
  const Exceptions& ecr = exceptionsOf(kCr);
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* p = pixels + row * stride;
    uint8_t* y = yPlane + row * yStride;
    uint8_t* uv = row % 2 == 0 ? uvPlane + (row / 2) * uvStride : nullptr;
    size_t x = 0;
#if defined(NQ_SCREEN_GRAB_AVX2)
    if (hasAvx2()) x = uv ? lumaAndChromaRowAvx2<O>(p, y, uv, width, ey, ecb, ecr) : lumaRowAvx2<O>(p, y, width, ey);
#endif
    lumaScalar<O>(p, y, x, width, ey);
    if (uv) chromaScalar<O>(p, uv, x, width, ecb, ecr);
  }
}

// A new NV12 buffer of that size. Made from a pool of the last size asked
// for, so a capture at 15 frames a second does not allocate and zero a
// buffer a frame: the conversion writes every sample of a buffer and never
// its row padding, which stays as zeroed, so a buffer from the pool holds
// what a fresh one would.
pv::PixelBufferRef outputBufferOf(size_t width, size_t height) {
  static std::mutex mutex;
  static std::shared_ptr<pv::PixelBufferPool> pool;
  std::shared_ptr<pv::PixelBufferPool> current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!pool || pool->width() != width || pool->height() != height) {
      pool = pv::PixelBufferPool::create(width, height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
    }
    current = pool;
  }
  pv::PixelBufferRef buffer;
  if (!current || current->createPixelBuffer(&buffer) != pv::kCVReturnSuccess) return nullptr;
  return buffer;
}

// The image's own bytes stand for the rendering when drawing it into the
// zeroed RGBA context would only reorder them: premultiplied or opaque
// pixels, which source-over onto transparent black leaves as they are.
// Straight alpha (and any other layout) goes through the drawing.
enum class DirectOrder { kNone, kBgra, kRgba };
DirectOrder directOrderOf(ps::CGBitmapInfo info) {
  const ps::CGBitmapInfo alpha = info & ps::kCGBitmapAlphaInfoMask;
  const ps::CGBitmapInfo order = info & ps::kCGBitmapByteOrderMask;
  if ((info & ~(ps::kCGBitmapAlphaInfoMask | ps::kCGBitmapByteOrderMask)) != 0) return DirectOrder::kNone;
  const bool first = alpha == ps::kCGImageAlphaPremultipliedFirst || alpha == ps::kCGImageAlphaNoneSkipFirst;
  const bool last = alpha == ps::kCGImageAlphaPremultipliedLast || alpha == ps::kCGImageAlphaNoneSkipLast;
  if (first && order == ps::kCGBitmapByteOrder32Little) return DirectOrder::kBgra;
  if (last && (order == ps::kCGBitmapByteOrder32Big || order == ps::kCGBitmapByteOrderDefault)) {
    return DirectOrder::kRgba;
  }
  return DirectOrder::kNone;
}

}  // namespace

pv::PixelBufferRef NqMacScreenGrabUtil::i420CVPixelBufferFromCGImageRef(const ps::CGImageRef& imageRef) {
  if (!imageRef) throw std::invalid_argument("Invalid parameter not satisfying: NULL != imageRef");
  const size_t width = ps::CGImageGetWidth(imageRef);
  const size_t height = ps::CGImageGetHeight(imageRef);
  const size_t bytesPerRow = ps::CGImageGetBytesPerRow(imageRef);
  if (width == 0 || height == 0) return nullptr;

  // The one copy: the wrapper takes these bytes over and frees them with
  // its last reference.
  auto* bytes = new std::vector<uint8_t>(ps::CGImageCopyData(imageRef));
  pv::PixelBufferRef wrapper;
  if (pv::PixelBuffer::createWithBytes(
          width, height, pv::kPixelFormatType_32BGRA, bytes->data(), bytesPerRow, [bytes] { delete bytes; },
          &wrapper) != pv::kCVReturnSuccess) {
    delete bytes;
    return nullptr;
  }
  wrapper->lockBaseAddress(0);
  pv::PixelBufferRef output;
  if (pv::PixelBuffer::create(width, height & ~size_t(1), pv::kPixelFormatType_420YpCbCr8Planar, &output) !=
      pv::kCVReturnSuccess) {
    wrapper->unlockBaseAddress(0);
    return nullptr;
  }
  output->lockBaseAddress(0);
  libyuv::ARGBToI420(static_cast<const uint8_t*>(wrapper->baseAddress()), int(wrapper->bytesPerRow()),
                     static_cast<uint8_t*>(output->baseAddressOfPlane(0)), int(output->bytesPerRowOfPlane(0)),
                     static_cast<uint8_t*>(output->baseAddressOfPlane(1)), int(output->bytesPerRowOfPlane(1)),
                     static_cast<uint8_t*>(output->baseAddressOfPlane(2)), int(output->bytesPerRowOfPlane(2)),
                     int(width), int(output->height()));
  output->unlockBaseAddress(0);
  wrapper->unlockBaseAddress(0);
  return output;
}

pv::PixelBufferRef NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(const ps::CGImageRef& imageRef) {
  const size_t width = ps::CGImageGetWidth(imageRef) / 4 * 4;
  const size_t height = ps::CGImageGetHeight(imageRef) / 4 * 4;
  ps::CGImageRef cropped =
      ps::CGImageCreateWithImageInRect(imageRef, ps::CGRectMake(0, 0, double(width), double(height)));
  if (!cropped) return nullptr;

  const DirectOrder direct = directOrderOf(ps::CGImageGetBitmapInfo(cropped));
  // Zeroed, so that what the image leaves transparent reads as black.
  uint8_t* scratch = nullptr;
  const uint8_t* pixels = cropped->bytes();
  size_t stride = cropped->bytesPerRow();
  if (direct == DirectOrder::kNone) {
    stride = (width * 4 + kScratchRowAlignment - 1) / kScratchRowAlignment * kScratchRowAlignment;
    scratch = static_cast<uint8_t*>(std::calloc(stride * height, 1));
    if (!scratch) return nullptr;
    ps::CGContextRef context = ps::CGBitmapContextCreate(
        scratch, width, height, 8, stride, ps::kCGImageAlphaPremultipliedLast | ps::kCGBitmapByteOrder32Big);
    ps::CGContextDrawImage(context, ps::CGRectMake(0, 0, double(width), double(height)), cropped);
    pixels = scratch;
  }

  pv::PixelBufferRef output = outputBufferOf(width, height);
  if (!output) {
    std::free(scratch);
    return nullptr;
  }
  output->lockBaseAddress(0);
  auto* yPlane = static_cast<uint8_t*>(output->baseAddressOfPlane(0));
  auto* uvPlane = static_cast<uint8_t*>(output->baseAddressOfPlane(1));
  const size_t yStride = output->bytesPerRowOfPlane(0), uvStride = output->bytesPerRowOfPlane(1);
  if (direct == DirectOrder::kBgra) {
    toNv12<BgraOrder>(pixels, stride, width, height, yPlane, yStride, uvPlane, uvStride);
  } else {
    toNv12<RgbaOrder>(pixels, stride, width, height, yPlane, yStride, uvPlane, uvStride);
  }
  std::free(scratch);
  output->unlockBaseAddress(0);
  return output;
}

nlohmann::json NqMacScreenGrabUtil::getScreenNumberList() {
  nlohmann::json list = nlohmann::json::array();
  const bool namedByTheSystem = platform::foundation::isOperatingSystemAtLeastVersion({10, 15, 0});
  const std::vector<ps::NSScreen> screens = ps::NSScreen::screens();
  for (size_t i = 0; i < screens.size(); ++i) {
    nlohmann::json record =
        screens[i].deviceDescription().is_object() ? screens[i].deviceDescription() : nlohmann::json::object();
    std::string name = "Screen " + std::to_string(i + 1);
    if (namedByTheSystem && !screens[i].localizedName().empty()) name = screens[i].localizedName();
    record[kMERVOScreenName] = std::move(name);
    list.push_back(std::move(record));
  }
  return list;
}

ps::NSImageRef NqMacScreenGrabUtil::getScreenImageWithDisplayID(ps::CGDirectDisplayID displayID) {
  return ps::NSImage::imageWithCGImage(ps::CGDisplayCreateImage(displayID));
}

nlohmann::json NqMacScreenGrabUtil::getOnScreenWindowList() {
  nlohmann::json kept = nlohmann::json::array();
  const nlohmann::json windows =
      ps::CGWindowListCopyWindowInfo(ps::kCGWindowListExcludeDesktopElements, ps::kCGNullWindowID);
  if (!windows.is_array()) return kept;
  for (const nlohmann::json& window : windows) {
    if (!window.is_object()) continue;
    auto bounds = window.find(ps::kCGWindowBounds);
    const nlohmann::json none;
    const nlohmann::json& rect = bounds == window.end() ? none : *bounds;
    if (intValueOf(rect, "Height") <= kMinWindowSide || intValueOf(rect, "Width") <= kMinWindowSide) continue;
    const std::string owner = ownerNameOf(window);
    if (std::find(std::begin(kDockOwnerNames), std::end(kDockOwnerNames), owner) != std::end(kDockOwnerNames)) continue;
    kept.push_back(window);
  }
  return kept;
}

ps::CGImageRef NqMacScreenGrabUtil::getWindowScreenShotsWithWindowID(ps::CGWindowID windowID) {
  return ps::CGWindowListCreateImage(ps::CGRectNull, ps::kCGWindowListOptionIncludingWindow, windowID,
                                     ps::kCGWindowImageBoundsIgnoreFraming | ps::kCGWindowImageNominalResolution);
}

ps::NSImageRef NqMacScreenGrabUtil::getRuninngAPPIconWithProcessId(pid_t processId) {
  ps::NSRunningApplicationRef application =
      ps::NSRunningApplication::runningApplicationWithProcessIdentifier(processId);
  return application ? application->icon() : nullptr;
}

}  // namespace mervo
