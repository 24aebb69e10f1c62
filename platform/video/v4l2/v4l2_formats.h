#pragma once

// What a V4L2 camera tells about itself, in the capture layer's terms: its
// formats and frame-rate ranges from the ENUM_FMT / ENUM_FRAMESIZES /
// ENUM_FRAMEINTERVALS answers, its unique id and its device type.

#include <linux/videodev2.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/video/capture/capture_types.h"
#include "platform/video/v4l2/v4l2_io.h"

namespace platform::video::v4l2 {

// The native pixel formats a V4L2 format is listed with: packed 4:2:2
// ('yuvs') and Motion-JPEG ('dmb1'). Frames reach outputs as '420f' either way.
inline constexpr OSType kNativePixelFormatYuyv = fourCharCode("yuvs");
inline constexpr OSType kNativePixelFormatMjpeg = fourCharCode("dmb1");

// The native code of a V4L2 pixel format the backend converts, or none.
std::optional<OSType> nativePixelFormatOf(uint32_t v4l2PixelFormat);
// And back: V4L2_PIX_FMT_YUYV / _MJPEG, or 0.
uint32_t v4l2PixelFormatOf(OSType nativePixelFormat);

// A frame interval (seconds per frame) as a duration in lowest terms; none
// for a zero or unrepresentable interval.
std::optional<MediaTime> durationOfInterval(const v4l2_fract& interval);
// A duration as the frame interval S_PARM takes.
v4l2_fract intervalOfDuration(const MediaTime& duration);

// The rate ranges of one ENUM_FRAMEINTERVALS answer: a discrete interval is
// a range of its own (minimum = maximum); a stepwise or continuous one is a
// single range from its shortest to its longest interval.
std::optional<FrameRateRange> rangeOfFrameInterval(const v4l2_frmivalenum& interval);

// The sizes listed for one ENUM_FRAMESIZES answer: a discrete size itself;
// for a stepwise or continuous one, the preset sizes the steps reach, with
// the smallest and the largest size.
std::vector<VideoDimensions> sizesOfFrameSize(const v4l2_frmsizeenum& size);

// Every YUYV and MJPEG format of the node with its ranges, smallest size
// first; for one size the format with the faster top rate first (YUYV on a
// tie, it needs no decoding). Other pixel formats are left out.
std::vector<CaptureDeviceFormat> enumerateFormats(V4l2Io& io, int fd);

// Index in `formats` of the node's current format (G_FMT), 0 when none matches.
size_t activeFormatIndex(V4l2Io& io, int fd, const std::vector<CaptureDeviceFormat>& formats);

// The unique id, stable across runs and plugs: the node's /dev/v4l/by-id
// name when it has one (the first in name order), else "<card>@<bus info>",
// else the node's path.
std::string cameraUniqueID(std::vector<std::string> byIdNames, const std::string& card, const std::string& busInfo,
                           const std::string& devnode);

// Internal cameras (a USB port the firmware marks "fixed", or an on-chip
// "platform:" camera) are built-in wide angle; everything else is
// external unknown. usbRemovable is the port's "removable" attribute, empty
// without a USB parent.
std::string cameraDeviceType(const std::string& usbRemovable, const std::string& busInfo);

}  // namespace platform::video::v4l2
