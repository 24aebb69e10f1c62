/*
 * Translates a V4L2 driver's enumeration answers into the capture layer's formats, and derives a
 * camera's id and device type from strings the caller has gathered. enumerateFormats drives the
 * ioctls in three nested steps, pixel format, then size, then frame interval, and hands each
 * answer to a converter that makes no system calls. activeFormatIndex then looks up the node's
 * current format in such a list. No state is kept between calls; the caller supplies an open
 * descriptor and keeps it open throughout.
 */
#include "platform/video/v4l2/v4l2_formats.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <tuple>

namespace platform::video::v4l2 {

namespace {

// Bounds on what a driver's enumeration is followed for.
constexpr uint32_t kMaxPixelFormats = 64;
constexpr uint32_t kMaxFrameSizes = 256;
constexpr uint32_t kMaxFrameIntervals = 64;

// Offered only where a driver describes a span of sizes instead of listing them. sizesOfFrameSize
// sorts its result, so the order here doesn't matter.
constexpr VideoDimensions kStepwiseCandidates[] = {
    {640, 480}, {960, 540}, {1280, 720}, {1920, 1080}, {3840, 2160},
};

// Steps count from min, not from zero: with min 120 and step 8, 720 is reached (600 / 8 = 75) but
// 540 is not (420 leaves 4). A step of 0 or 1 accepts the whole span, and testing it first keeps
// the modulo from dividing by zero.
bool onStep(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
  if (value < min || value > max) return false;
  return step <= 1 || (value - min) % step == 0;
}

// Collects the rate ranges of one pixel format at one size. If the driver refuses the first query
// the list is empty, and enumerateFormats still lists the format.
std::vector<FrameRateRange> rangesOf(V4l2Io& io, int fd, uint32_t pixelFormat, VideoDimensions size) {
  std::vector<FrameRateRange> ranges;
  for (uint32_t index = 0; index < kMaxFrameIntervals; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = pixelFormat;
    interval.width = static_cast<uint32_t>(size.width);
    interval.height = static_cast<uint32_t>(size.height);
    if (io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
    // An interval that can't be represented is skipped; later ones are still read.
    if (const auto range = rangeOfFrameInterval(interval)) ranges.push_back(*range);
    // A stepwise or continuous answer describes the whole span at index 0, so there is nothing
    // further to ask for.
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  return ranges;
}

}  // namespace

std::optional<OSType> nativePixelFormatOf(uint32_t v4l2PixelFormat) {
  if (v4l2PixelFormat == V4L2_PIX_FMT_YUYV) return kNativePixelFormatYuyv;
  if (v4l2PixelFormat == V4L2_PIX_FMT_MJPEG) return kNativePixelFormatMjpeg;
  return std::nullopt;
}

uint32_t v4l2PixelFormatOf(OSType nativePixelFormat) {
  if (nativePixelFormat == kNativePixelFormatYuyv) return V4L2_PIX_FMT_YUYV;
  if (nativePixelFormat == kNativePixelFormatMjpeg) return V4L2_PIX_FMT_MJPEG;
  return 0;
}

std::optional<MediaTime> durationOfInterval(const v4l2_fract& interval) {
  // Checked before the gcd, which is 0 for 0/0 and would make the divisions below divide by zero.
  if (interval.numerator == 0 || interval.denominator == 0) return std::nullopt;
  const uint32_t divisor = std::gcd(interval.numerator, interval.denominator);
  const uint32_t value = interval.numerator / divisor;
  const uint32_t timescale = interval.denominator / divisor;
  // Tested after reduction, so 2/4294967294 still passes as 1/2147483647, while 1/2147483649 does
  // not.
  if (timescale > static_cast<uint32_t>(INT32_MAX)) return std::nullopt;
  return MediaTime::make(value, static_cast<int32_t>(timescale));
}

v4l2_fract intervalOfDuration(const MediaTime& duration) {
  // The upper bound keeps the cast below from truncating the value. 0/0 stands for no interval.
  if (!duration.isValid() || duration.value <= 0 || duration.value > UINT32_MAX) return v4l2_fract{0, 0};
  return v4l2_fract{static_cast<uint32_t>(duration.value), static_cast<uint32_t>(duration.timescale)};
}

std::optional<FrameRateRange> rangeOfFrameInterval(const v4l2_frmivalenum& interval) {
  if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
    const auto duration = durationOfInterval(interval.discrete);
    if (!duration) return std::nullopt;
    return FrameRateRange(*duration, *duration);
  }
  // Intervals are seconds per frame, so the shortest one gives the highest rate: 1/30 to 1/5
  // becomes 5 to 30 fps. The step between them is not carried over.
  if (interval.type == V4L2_FRMIVAL_TYPE_STEPWISE || interval.type == V4L2_FRMIVAL_TYPE_CONTINUOUS) {
    const auto shortest = durationOfInterval(interval.stepwise.min);
    const auto longest = durationOfInterval(interval.stepwise.max);
    if (!shortest || !longest) return std::nullopt;
    if (shortest->seconds() > longest->seconds()) return std::nullopt;
    return FrameRateRange(*shortest, *longest);
  }
  return std::nullopt;
}

std::vector<VideoDimensions> sizesOfFrameSize(const v4l2_frmsizeenum& size) {
  // Zero sizes are refused, and so are those past INT32_MAX, which the casts to int32_t could not
  // hold.
  auto fits = [](uint32_t w, uint32_t h) { return w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX; };
  if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
    if (!fits(size.discrete.width, size.discrete.height)) return {};
    return {VideoDimensions{static_cast<int32_t>(size.discrete.width), static_cast<int32_t>(size.discrete.height)}};
  }
  if (size.type != V4L2_FRMSIZE_TYPE_STEPWISE && size.type != V4L2_FRMSIZE_TYPE_CONTINUOUS) return {};
  const v4l2_frmsize_stepwise& s = size.stepwise;
  if (!fits(s.min_width, s.min_height) || !fits(s.max_width, s.max_height)) return {};
  if (s.min_width > s.max_width || s.min_height > s.max_height) return {};
  // The smallest and largest sizes are listed whether or not a preset falls between them.
  std::vector<VideoDimensions> sizes = {{static_cast<int32_t>(s.min_width), static_cast<int32_t>(s.min_height)}};
  for (const VideoDimensions& candidate : kStepwiseCandidates) {
    if (onStep(candidate.width, s.min_width, s.max_width, s.step_width) &&
        onStep(candidate.height, s.min_height, s.max_height, s.step_height)) {
      sizes.push_back(candidate);
    }
  }
  sizes.push_back({static_cast<int32_t>(s.max_width), static_cast<int32_t>(s.max_height)});
  // Orders by area, then width; the 64-bit product avoids overflow. Sizes equal in both are
  // identical, so duplicates end up adjacent, as std::unique needs. A maximum of 1920 x 1080, for
  // example, is also a preset and would otherwise appear twice.
  std::sort(sizes.begin(), sizes.end(), [](const VideoDimensions& a, const VideoDimensions& b) {
    return std::make_tuple(int64_t(a.width) * a.height, a.width) < std::make_tuple(int64_t(b.width) * b.height, b.width);
  });
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

std::vector<CaptureDeviceFormat> enumerateFormats(V4l2Io& io, int fd) {
  std::vector<CaptureDeviceFormat> formats;
  for (uint32_t index = 0; index < kMaxPixelFormats; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Any error ends the list; the driver reports one for the index after its last format.
    if (io.ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
    const auto native = nativePixelFormatOf(description.pixelformat);
    if (!native) continue;
    std::vector<VideoDimensions> sizes;
    for (uint32_t sizeIndex = 0; sizeIndex < kMaxFrameSizes; ++sizeIndex) {
      v4l2_frmsizeenum size{};
      size.index = sizeIndex;
      size.pixel_format = description.pixelformat;
      if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      for (const VideoDimensions& found : sizesOfFrameSize(size)) {
        // Keeps one entry per size even if the driver repeats it.
        if (std::find(sizes.begin(), sizes.end(), found) == sizes.end()) sizes.push_back(found);
      }
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
    for (const VideoDimensions& size : sizes) {
      formats.emplace_back(size, rangesOf(io, fd, description.pixelformat, size), *native);
    }
  }
  // A format without ranges has a top rate of 0 and so sorts after the others of its size.
  auto topRate = [](const CaptureDeviceFormat& format) {
    double top = 0;
    for (const FrameRateRange& range : format.videoSupportedFrameRateRanges()) top = std::max(top, range.maxFrameRate());
    return top;
  };
  // Each key is consulted only when those before it are equal. Formats that tie on all of them
  // keep the driver's order, because the sort is stable.
  std::stable_sort(formats.begin(), formats.end(), [&](const CaptureDeviceFormat& a, const CaptureDeviceFormat& b) {
    const VideoDimensions da = a.dimensions();
    const VideoDimensions db = b.dimensions();
    const int64_t areaA = int64_t(da.width) * da.height;
    const int64_t areaB = int64_t(db.width) * db.height;
    if (areaA != areaB) return areaA < areaB;
    if (da.width != db.width) return da.width < db.width;
    const double rateA = topRate(a);
    const double rateB = topRate(b);
    if (rateA != rateB) return rateA > rateB;
    return a.nativePixelFormat() == kNativePixelFormatYuyv && b.nativePixelFormat() != kNativePixelFormatYuyv;
  });
  return formats;
}

// 0 means the first format matches, none does, or the query failed, and it is also returned for an
// empty list. Check that the list has entries before indexing with the result.
size_t activeFormatIndex(V4l2Io& io, int fd, const std::vector<CaptureDeviceFormat>& formats) {
  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (io.ioctl(fd, VIDIOC_G_FMT, &current) != 0) return 0;
  const auto native = nativePixelFormatOf(current.fmt.pix.pixelformat);
  for (size_t i = 0; i < formats.size(); ++i) {
    const VideoDimensions size = formats[i].dimensions();
    if (native && formats[i].nativePixelFormat() == *native && uint32_t(size.width) == current.fmt.pix.width &&
        uint32_t(size.height) == current.fmt.pix.height) {
      return i;
    }
  }
  return 0;
}

std::string cameraUniqueID(std::vector<std::string> byIdNames, const std::string& card, const std::string& busInfo,
                           const std::string& devnode) {
  // An empty name sorts before every other, so it would win the minimum below if it were left in.
  byIdNames.erase(std::remove(byIdNames.begin(), byIdNames.end(), std::string()), byIdNames.end());
  if (!byIdNames.empty()) return *std::min_element(byIdNames.begin(), byIdNames.end());
  if (!busInfo.empty()) return card + "@" + busInfo;
  return devnode;
}

std::string cameraDeviceType(const std::string& usbRemovable, const std::string& busInfo) {
  // The bus counts only when the removable attribute is empty. A port marked "removable" or
  // "unknown" is external whatever its bus.
  const bool internal = usbRemovable == "fixed" || (usbRemovable.empty() && busInfo.rfind("platform:", 0) == 0);
  return internal ? kCaptureDeviceTypeBuiltInWideAngleCamera : kCaptureDeviceTypeExternalUnknown;
}

}  // namespace platform::video::v4l2
