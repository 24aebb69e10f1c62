#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"

#include "platform/foundation/system_version.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
    const int64_t v = it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                               : it->get<int64_t>();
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

// RGBA rows (R, G, B, A in memory) into the planes of an NV12 buffer.
void rgbaToNv12(const uint8_t* rgba, size_t rgbaStride, size_t width, size_t height, uint8_t* yPlane,
                size_t yStride, uint8_t* uvPlane, size_t uvStride) {
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* p = rgba + row * rgbaStride;
    uint8_t* y = yPlane + row * yStride;
    for (size_t x = 0; x < width; ++x, p += 4) {
      const int r = p[0], g = p[1], b = p[2];
      y[x] = truncateAndClamp(0.257 * r + 0.504 * g + 0.098 * b + 16);
    }
  }
  for (size_t row = 0; row < height; row += 2) {
    const uint8_t* p = rgba + row * rgbaStride;
    uint8_t* uv = uvPlane + (row / 2) * uvStride;
    for (size_t x = 0; x < width; x += 2, p += 8) {
      const int r = p[0], g = p[1], b = p[2];
      uv[x] = truncateAndClamp(-0.148 * r - 0.291 * g + 0.439 * b + 128);
      uv[x + 1] = truncateAndClamp(0.439 * r - 0.368 * g - 0.071 * b + 128);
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
  if (pv::PixelBuffer::createWithBytes(width, height, pv::kPixelFormatType_32BGRA, bytes->data(), bytesPerRow,
                                       [bytes] { delete bytes; }, &wrapper) != pv::kCVReturnSuccess) {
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
    nlohmann::json record = screens[i].deviceDescription().is_object() ? screens[i].deviceDescription()
                                                                       : nlohmann::json::object();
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
  const nlohmann::json windows = ps::CGWindowListCopyWindowInfo(ps::kCGWindowListExcludeDesktopElements,
                                                                ps::kCGNullWindowID);
  if (!windows.is_array()) return kept;
  for (const nlohmann::json& window : windows) {
    if (!window.is_object()) continue;
    auto bounds = window.find(ps::kCGWindowBounds);
    const nlohmann::json none;
    const nlohmann::json& rect = bounds == window.end() ? none : *bounds;
    if (intValueOf(rect, "Height") <= kMinWindowSide || intValueOf(rect, "Width") <= kMinWindowSide) continue;
    const std::string owner = ownerNameOf(window);
    if (std::find(std::begin(kDockOwnerNames), std::end(kDockOwnerNames), owner) != std::end(kDockOwnerNames))
      continue;
    kept.push_back(window);
  }
  return kept;
}

ps::CGImageRef NqMacScreenGrabUtil::getWindowScreenShotsWithWindowID(ps::CGWindowID windowID) {
  return ps::CGWindowListCreateImage(ps::CGRectNull, ps::kCGWindowListOptionIncludingWindow, windowID,
                                     ps::kCGWindowImageBoundsIgnoreFraming | ps::kCGWindowImageNominalResolution);
}

ps::NSImageRef NqMacScreenGrabUtil::getRuninngAPPIconWithProcessId(pid_t processId) {
  ps::NSRunningApplicationRef application = ps::NSRunningApplication::runningApplicationWithProcessIdentifier(processId);
  return application ? application->icon() : nullptr;
}

}  // namespace mervo
