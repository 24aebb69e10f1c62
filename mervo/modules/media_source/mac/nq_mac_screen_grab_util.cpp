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

inline uint8_t truncateAndClamp(double value) {
  // Truncation towards zero first, then the clamp, as the values are
  // defined.
  const double truncated = std::trunc(value);
  if (truncated <= 0) return 0;
  if (truncated >= 255) return 255;
  return uint8_t(truncated);
}

// The values as defined, one pixel at a time. The vector rows below do the
// same double operations in the same order, so they give the same bits.
inline uint8_t lumaOf(int r, int g, int b) { return truncateAndClamp(0.257 * r + 0.504 * g + 0.098 * b + 16); }
inline uint8_t cbOf(int r, int g, int b) { return truncateAndClamp(-0.148 * r - 0.291 * g + 0.439 * b + 128); }
inline uint8_t crOf(int r, int g, int b) { return truncateAndClamp(0.439 * r - 0.368 * g - 0.071 * b + 128); }

#if defined(__SSE2__)
// Truncated lanes of two double pairs, clamped to 0..255 by the saturating
// packs, as four bytes.
inline uint32_t packFour(__m128d lo, __m128d hi) {
  const __m128i t = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(t, t), t)));
}

// Components of the pixels in the four 32-bit lanes (R in the low byte)
// as two double pairs each.
struct Components {
  __m128d rLo, rHi, gLo, gHi, bLo, bHi;
};
inline Components componentsOf(__m128i px) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128i r = _mm_and_si128(px, mask);
  const __m128i g = _mm_and_si128(_mm_srli_epi32(px, 8), mask);
  const __m128i b = _mm_and_si128(_mm_srli_epi32(px, 16), mask);
  return {_mm_cvtepi32_pd(r), _mm_cvtepi32_pd(_mm_shuffle_epi32(r, 0xEE)),
          _mm_cvtepi32_pd(g), _mm_cvtepi32_pd(_mm_shuffle_epi32(g, 0xEE)),
          _mm_cvtepi32_pd(b), _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0xEE))};
}

// (cr * r + cg * g + cb * b) + offset, left to right as in the scalar form;
// a negative coefficient is subtracted as its magnitude, as written there.
inline __m128d weighted(__m128d r, __m128d g, __m128d b, double cr, double cg, double cb, double offset) {
  __m128d v = _mm_mul_pd(_mm_set1_pd(cr), r);
  v = cg < 0 ? _mm_sub_pd(v, _mm_mul_pd(_mm_set1_pd(-cg), g)) : _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(cg), g));
  v = cb < 0 ? _mm_sub_pd(v, _mm_mul_pd(_mm_set1_pd(-cb), b)) : _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(cb), b));
  return _mm_add_pd(v, _mm_set1_pd(offset));
}

#if defined(__x86_64__)
#define NQ_SCREEN_GRAB_AVX 1
// Eight pixels at a time in four-lane doubles: the same operations in the
// same order as above (no fused multiply-adds: AVX alone has none).
__attribute__((target("avx"))) inline __m256d weighted4(__m128i r, __m128i g, __m128i b, double cr, double cg,
                                                        double cb, double offset) {
  __m256d v = _mm256_mul_pd(_mm256_set1_pd(cr), _mm256_cvtepi32_pd(r));
  const __m256d gd = _mm256_cvtepi32_pd(g), bd = _mm256_cvtepi32_pd(b);
  v = cg < 0 ? _mm256_sub_pd(v, _mm256_mul_pd(_mm256_set1_pd(-cg), gd))
             : _mm256_add_pd(v, _mm256_mul_pd(_mm256_set1_pd(cg), gd));
  v = cb < 0 ? _mm256_sub_pd(v, _mm256_mul_pd(_mm256_set1_pd(-cb), bd))
             : _mm256_add_pd(v, _mm256_mul_pd(_mm256_set1_pd(cb), bd));
  return _mm256_add_pd(v, _mm256_set1_pd(offset));
}

__attribute__((target("avx"))) inline void split(__m128i px, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  *r = _mm_and_si128(px, mask);
  *g = _mm_and_si128(_mm_srli_epi32(px, 8), mask);
  *b = _mm_and_si128(_mm_srli_epi32(px, 16), mask);
}

// Luma of a row's first pixels, eight at a time; returns how many it did.
__attribute__((target("avx"))) size_t lumaRowAvx(const uint8_t* p, uint8_t* y, size_t width) {
  size_t x = 0;
  for (; x + 8 <= width; x += 8, p += 32) {
    __m128i r, g, b;
    split(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), &r, &g, &b);
    const __m128i lo = _mm256_cvttpd_epi32(weighted4(r, g, b, 0.257, 0.504, 0.098, 16));
    split(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), &r, &g, &b);
    const __m128i hi = _mm256_cvttpd_epi32(weighted4(r, g, b, 0.257, 0.504, 0.098, 16));
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(words, words));
  }
  return x;
}

// Chroma pairs of a row's first pixels, from eight pixels at a time (pixels
// 0, 2, 4 and 6); returns how many pixels it covered.
__attribute__((target("avx"))) size_t chromaRowAvx(const uint8_t* p, uint8_t* uv, size_t width) {
  size_t x = 0;
  for (; x + 8 <= width; x += 8, p += 32) {
    const __m128i first = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0x88);
    const __m128i second = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), 0x88);
    __m128i r, g, b;
    split(_mm_unpacklo_epi64(first, second), &r, &g, &b);
    const __m128i cb = _mm256_cvttpd_epi32(weighted4(r, g, b, -0.148, -0.291, 0.439, 128));
    const __m128i cr = _mm256_cvttpd_epi32(weighted4(r, g, b, 0.439, -0.368, -0.071, 128));
    // Cb0 Cr0 Cb1 Cr1 Cb2 Cr2 Cb3 Cr3.
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + x), _mm_packus_epi16(words, words));
  }
  return x;
}

bool hasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif
#endif

// RGBA rows (R, G, B, A in memory) into the planes of an NV12 buffer.
void rgbaToNv12(const uint8_t* rgba, size_t rgbaStride, size_t width, size_t height, uint8_t* yPlane, size_t yStride,
                uint8_t* uvPlane, size_t uvStride) {
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* p = rgba + row * rgbaStride;
    uint8_t* y = yPlane + row * yStride;
    size_t x = 0;
#if defined(NQ_SCREEN_GRAB_AVX)
    if (hasAvx()) {
      x = lumaRowAvx(p, y, width);
      p += x * 4;
    }
#endif
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4, p += 16) {
      const Components c = componentsOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const uint32_t four = packFour(weighted(c.rLo, c.gLo, c.bLo, 0.257, 0.504, 0.098, 16),
                                     weighted(c.rHi, c.gHi, c.bHi, 0.257, 0.504, 0.098, 16));
      std::memcpy(y + x, &four, 4);
    }
#endif
    for (; x < width; ++x, p += 4) y[x] = lumaOf(p[0], p[1], p[2]);
  }
  for (size_t row = 0; row < height; row += 2) {
    const uint8_t* p = rgba + row * rgbaStride;
    uint8_t* uv = uvPlane + (row / 2) * uvStride;
    size_t x = 0;
#if defined(NQ_SCREEN_GRAB_AVX)
    if (hasAvx()) {
      x = chromaRowAvx(p, uv, width);
      p += x * 4;
    }
#endif
#if defined(__SSE2__)
    // Four pixels give two chroma pairs: pixels 0 and 2 in the low lanes.
    for (; x + 4 <= width; x += 4, p += 16) {
      const __m128i even = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0x88);
      const Components c = componentsOf(even);
      const __m128d cb = weighted(c.rLo, c.gLo, c.bLo, -0.148, -0.291, 0.439, 128);
      const __m128d cr = weighted(c.rLo, c.gLo, c.bLo, 0.439, -0.368, -0.071, 128);
      // Cb0 Cr0 Cb1 Cr1.
      const uint32_t four = packFour(_mm_unpacklo_pd(cb, cr), _mm_unpackhi_pd(cb, cr));
      std::memcpy(uv + x, &four, 4);
    }
#endif
    for (; x < width; x += 2, p += 8) {
      uv[x] = cbOf(p[0], p[1], p[2]);
      uv[x + 1] = crOf(p[0], p[1], p[2]);
    }
  }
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

  // Zeroed, so that what the image leaves transparent reads as black.
  const size_t scratchStride = (width * 4 + kScratchRowAlignment - 1) / kScratchRowAlignment * kScratchRowAlignment;
  uint8_t* scratch = static_cast<uint8_t*>(std::calloc(scratchStride * height, 1));
  if (!scratch) return nullptr;
  {
    ps::CGContextRef context = ps::CGBitmapContextCreate(
        scratch, width, height, 8, scratchStride, ps::kCGImageAlphaPremultipliedLast | ps::kCGBitmapByteOrder32Big);
    ps::CGContextDrawImage(context, ps::CGRectMake(0, 0, double(width), double(height)), cropped);
  }

  pv::PixelBufferRef output;
  if (pv::PixelBuffer::create(width, height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &output) !=
      pv::kCVReturnSuccess) {
    std::free(scratch);
    return nullptr;
  }
  output->lockBaseAddress(0);
  rgbaToNv12(scratch, scratchStride, width, height, static_cast<uint8_t*>(output->baseAddressOfPlane(0)),
             output->bytesPerRowOfPlane(0), static_cast<uint8_t*>(output->baseAddressOfPlane(1)),
             output->bytesPerRowOfPlane(1));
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
