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
constexpr uint16_t kNoException = 0xFFFF;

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

struct Exceptions {
  uint16_t blue[65536];  // index R << 8 | G
};

// Made on the heap: 128 KB is too much for the stack of a capture thread.
const Exceptions* makeExceptions(const Channel& c) {
  auto* e = new Exceptions;
  std::fill(std::begin(e->blue), std::end(e->blue), kNoException);
  // The B (if any) whose term has each residue modulo 1000.
  std::vector<int> blueOfResidue(kScale, -1);
  for (int b = 0; b < 256; ++b) blueOfResidue[size_t(((c.b * b) % kScale + kScale) % kScale)] = b;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      const int partial = c.r * r + c.g * g + c.offset;
      const int b = blueOfResidue[size_t(((-partial) % kScale + kScale) % kScale)];
      if (b < 0) continue;
      const int n = partial + c.b * b;
      if (definedValue(c, r, g, b) != n / kScale) e->blue[(r << 8) | g] = uint16_t(b);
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
  return uint8_t(q * kScale == n && e.blue[(r << 8) | g] == b ? q - 1 : q);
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
// Sixteen values in 16-bit lanes. With n = 8 A + D, where A and D take
// byte-sized coefficients (Y: A = 32 R + 63 G + 12 B, D = R + 2 B; Cb:
// A = -18 R - 36 G + 54 B, D = -4 R - 3 G + 7 B; Cr: A = 54 R - 46 G - 9 B,
// D = 7 R + B), the byte multiply-adds give A and D exactly, n / 8 rounded
// down is A + (D >> 3) + offset / 8 (at most 29993), and n / 1000 is that
// divided by 125, which the high multiply by 33555 and a shift of 6 give
// exactly for every value below 32768 (here of twice the value, and 7). n is a multiple of 1000 when D is a
// multiple of 8 and n / 8 one of 125: only those lanes can be exceptions.
struct Coefficients {
  __m256i a, d;
  int16_t offset8;
};

template <typename O>
__attribute__((target("avx2"))) __m256i bytesFor(int r, int g, int b) {
  int8_t k[4] = {0, 0, 0, 0};
  k[O::r] = int8_t(r), k[O::g] = int8_t(g), k[O::b] = int8_t(b);
  int32_t word;
  std::memcpy(&word, k, 4);
  return _mm256_set1_epi32(word);
}

template <typename O>
__attribute__((target("avx2"))) Coefficients lumaCoefficients() {
  return {bytesFor<O>(32, 63, 12), bytesFor<O>(1, 0, 2), int16_t(kLuma.offset / 8)};
}
template <typename O>
__attribute__((target("avx2"))) Coefficients cbCoefficients() {
  return {bytesFor<O>(-18, -36, 54), bytesFor<O>(-4, -3, 7), int16_t(kCb.offset / 8)};
}
template <typename O>
__attribute__((target("avx2"))) Coefficients crCoefficients() {
  return {bytesFor<O>(54, -46, -9), bytesFor<O>(7, 0, 1), int16_t(kCr.offset / 8)};
}

// Of 16 pixels (x: the first 8, y: the next 8), lanes in the order
// 0-3, 8-11 | 4-7, 12-15.
struct Parts {
  __m256i a, d;
};
__attribute__((target("avx2"))) inline Parts partsOf(__m256i x, __m256i y, const Coefficients& k) {
  return {_mm256_hadd_epi16(_mm256_maddubs_epi16(x, k.a), _mm256_maddubs_epi16(y, k.a)),
          _mm256_hadd_epi16(_mm256_maddubs_epi16(x, k.d), _mm256_maddubs_epi16(y, k.d))};
}

// The quotients, and in `candidates` the lanes where n is a multiple of
// 1000 (all ones) outside `excluded`.
__attribute__((target("avx2"))) inline __m256i quotientsOf(const Parts& p, int16_t offset8, __m256i excluded,
                                                            __m256i* candidates) {
  const __m256i n8 = _mm256_add_epi16(_mm256_add_epi16(p.a, _mm256_srai_epi16(p.d, 3)), _mm256_set1_epi16(offset8));
  // t = 2 n8 * 33555 / 65536: its top bits are the quotient and its low 7
  // bits are 0 exactly when n8 is a multiple of 125 (for n8 = 125 q + r,
  // they hold (142 q + 67110 r) / 65536, at most 127).
  const __m256i t = _mm256_mulhi_epu16(_mm256_add_epi16(n8, n8), _mm256_set1_epi16(int16_t(33555)));
  const __m256i residue =
      _mm256_or_si256(_mm256_and_si256(t, _mm256_set1_epi16(127)), _mm256_and_si256(p.d, _mm256_set1_epi16(7)));
  *candidates = _mm256_andnot_si256(excluded, _mm256_cmpeq_epi16(residue, _mm256_setzero_si256()));
  return _mm256_srli_epi16(t, 7);
}

// Bytes of two quotient vectors in the lane order above as 32 bytes in
// order.
__attribute__((target("avx2"))) inline void storeOrdered(__m256i first, __m256i second, __m256i add, uint8_t* out) {
  const __m256i bytes = _mm256_add_epi8(_mm256_packus_epi16(first, second), add);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// Pixel of each 16-bit lane of partsOf's order.
constexpr uint8_t kLaneToPixel[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

// Luma of a row, 32 pixels at a time; returns how many it did.
template <typename O>
__attribute__((target("avx2"))) size_t lumaRowAvx2(const uint8_t* p, uint8_t* y, size_t width, const Exceptions& e) {
  const Coefficients k = lumaCoefficients<O>();
  const __m256i zero = _mm256_setzero_si256();
  size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const auto* v = reinterpret_cast<const __m256i*>(p + x * 4);
    const Parts first = partsOf(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1), k);
    const Parts second = partsOf(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3), k);
    // Black is n = 16000 exactly, and no exception. The offset, 16 times
    // 125, is added to the quotients' bytes.
    __m256i c0, c1;
    const __m256i q0 = quotientsOf(first, 0, _mm256_cmpeq_epi16(first.a, zero), &c0);
    const __m256i q1 = quotientsOf(second, 0, _mm256_cmpeq_epi16(second.a, zero), &c1);
    storeOrdered(q0, q1, _mm256_set1_epi8(int8_t(k.offset8 / 125)), y + x);
    // One bit a lane: the low byte of each 16-bit lane; the second block
    // in the high half.
    const __m256i both = _mm256_packs_epi16(c0, c1);  // lanes 0-7 of c0, of c1 | 8-15 of c0, of c1
    uint32_t m = uint32_t(_mm256_movemask_epi8(both));
    while (m != 0) {
      const int bit = __builtin_ctz(m);
      m &= m - 1;
      // Bit -> (block, lane): bits 0-7 c0 lanes 0-7, 8-15 c1 lanes 0-7,
      // 16-23 c0 lanes 8-15, 24-31 c1 lanes 8-15.
      const size_t block = size_t((bit >> 3) & 1) * 16;
      const int lane = (bit & 7) + (bit >= 16 ? 8 : 0);
      const size_t at = x + block + kLaneToPixel[lane];
      lumaScalar<O>(p, y, at, at + 1, e);
    }
  }
  return x;
}

// Chroma pairs of a row from its even pixels, 32 pixels at a time; returns
// how many pixels it covered.
template <typename O>
__attribute__((target("avx2"))) size_t chromaRowAvx2(const uint8_t* p, uint8_t* uv, size_t width,
                                                     const Exceptions& ecb, const Exceptions& ecr) {
  const Coefficients kb = cbCoefficients<O>();
  const Coefficients kr = crCoefficients<O>();
  const __m256i zero = _mm256_setzero_si256();
  size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const auto* v = reinterpret_cast<const float*>(p + x * 4);
    // Even pixels (e = pixel / 2): e 0, 1, 4, 5 | 2, 3, 6, 7 and 8 more.
    const __m256i even0 = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_loadu_ps(v), _mm256_loadu_ps(v + 8), 0x88));
    const __m256i even1 =
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_loadu_ps(v + 16), _mm256_loadu_ps(v + 24), 0x88));
    // Lanes e 0, 1, 4, 5, 8, 9, 12, 13 | 2, 3, 6, 7, 10, 11, 14, 15.
    const Parts pb = partsOf(even0, even1, kb);
    const Parts pr = partsOf(even0, even1, kr);
    // Both parts of Cb are 0 for greys alone; no grey is an exception.
    const __m256i grey = _mm256_cmpeq_epi16(_mm256_or_si256(pb.a, pb.d), zero);
    __m256i cb, cr;
    const __m256i qb = quotientsOf(pb, kb.offset8, grey, &cb);
    const __m256i qr = quotientsOf(pr, kr.offset8, grey, &cr);
    storeOrdered(_mm256_unpacklo_epi16(qb, qr), _mm256_unpackhi_epi16(qb, qr), zero, uv + x);
    const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(cb, cr)));
    if (m == 0) continue;
    for (int lane = 0; lane < 16; ++lane) {
      if ((m & (3u << (2 * lane))) == 0) continue;
      // Lane -> even pixel: 0, 1, 4, 5, 8, 9, 12, 13, then 2, 3, 6, 7, ...
      const size_t e = lane < 8 ? size_t(lane / 2 * 4 + lane % 2) : size_t((lane - 8) / 2 * 4 + 2 + lane % 2);
      chromaScalar<O>(p, uv, x + 2 * e, x + 2 * e + 2, ecb, ecr);
    }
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
    size_t x = 0;
#if defined(NQ_SCREEN_GRAB_AVX2)
    if (hasAvx2()) x = lumaRowAvx2<O>(p, y, width, ey);
#endif
    lumaScalar<O>(p, y, x, width, ey);
    if (row % 2 != 0) continue;
    uint8_t* uv = uvPlane + (row / 2) * uvStride;
    x = 0;
#if defined(NQ_SCREEN_GRAB_AVX2)
    if (hasAvx2()) x = chromaRowAvx2<O>(p, uv, width, ecb, ecr);
#endif
    chromaScalar<O>(p, uv, x, width, ecb, ecr);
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
