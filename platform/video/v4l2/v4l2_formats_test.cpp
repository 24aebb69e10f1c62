/*
 * Checks how V4L2 answers turn into formats, ids and device types. Most tests are tables: each row
 * carries an input and its exact expected result, and its name is traced so that a failure tells
 * which row broke. The converters get kernel structs filled in by hand, while the enumeration runs
 * through a fake node opened by path, as a real one would be. Expected lists are compared in
 * order, so a change to the sorting rules shows up here too.
 */
#include "platform/video/v4l2/v4l2_formats.h"

#include <gtest/gtest.h>

#include "platform/video/v4l2/fake_v4l2_io.h"
#include "platform/video/v4l2/video_nodes.h"

namespace platform::video::v4l2 {
namespace {

using testing::discreteSize;
using testing::FakeFormat;
using testing::FakeNode;
using testing::FakeSize;
using testing::FakeV4l2Io;

v4l2_frmivalenum discreteInterval(uint32_t numerator, uint32_t denominator) {
  v4l2_frmivalenum interval{};
  interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
  interval.discrete = {numerator, denominator};
  return interval;
}

// The step is filler: rangeOfFrameInterval reads only the minimum and maximum.
v4l2_frmivalenum steppedInterval(uint32_t type, v4l2_fract min, v4l2_fract max) {
  v4l2_frmivalenum interval{};
  interval.type = type;
  interval.stepwise.min = min;
  interval.stepwise.max = max;
  interval.stepwise.step = {1, 1000};
  return interval;
}

TEST(V4l2FormatsTest, FrameIntervalsBecomeRateRanges) {
  struct Row {
    const char* name;
    v4l2_frmivalenum interval;
    std::optional<FrameRateRange> expected;
  };
  // Covers both reduction outcomes: 2/60 shrinks to 1/30, while 333333/10000000 shares no factor
  // and must stay exact. The rows expecting nothing cover zero terms, a denominator past INT32_MAX
  // and reversed limits.
  const Row rows[] = {
      {"a discrete interval is a range of its own", discreteInterval(1, 30),
       FrameRateRange(MediaTime::make(1, 30), MediaTime::make(1, 30))},
      {"a discrete interval in lowest terms", discreteInterval(2, 60),
       FrameRateRange(MediaTime::make(1, 30), MediaTime::make(1, 30))},
      {"a UVC interval in 100 ns keeps its value", discreteInterval(333333, 10000000),
       FrameRateRange(MediaTime::make(333333, 10000000), MediaTime::make(333333, 10000000))},
      {"stepwise runs from its shortest to its longest interval",
       steppedInterval(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 30}, {1, 5}),
       FrameRateRange(MediaTime::make(1, 30), MediaTime::make(1, 5))},
      {"continuous as stepwise", steppedInterval(V4L2_FRMIVAL_TYPE_CONTINUOUS, {1, 60}, {1, 1}),
       FrameRateRange(MediaTime::make(1, 60), MediaTime::make(1, 1))},
      {"a zero interval is none", discreteInterval(0, 30), std::nullopt},
      {"a zero denominator is none", discreteInterval(1, 0), std::nullopt},
      {"a timescale past int32 is none", discreteInterval(1, 0x80000001u), std::nullopt},
      {"a stepwise minimum longer than its maximum is none",
       steppedInterval(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 5}, {1, 30}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto range = rangeOfFrameInterval(row.interval);
    // Fatal on purpose: past this point both sides hold a value or neither does, so dereferencing
    // the expected range below is valid.
    ASSERT_EQ(range.has_value(), row.expected.has_value());
    if (range) {
      EXPECT_EQ(*range, *row.expected);
    }
  }
  // The limits swap when intervals turn into rates: the longest interval, 1/5 s, gives the minimum
  // of 5 fps, and the shortest, 1/30 s, the maximum of 30.
  EXPECT_DOUBLE_EQ(rangeOfFrameInterval(steppedInterval(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 30}, {1, 5}))->minFrameRate(), 5);
  EXPECT_DOUBLE_EQ(rangeOfFrameInterval(steppedInterval(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 30}, {1, 5}))->maxFrameRate(), 30);
}

TEST(V4l2FormatsTest, FrameSizesBecomeFormatSizes) {
  // The parameters follow the field order of v4l2_frmsize_stepwise, width limits and step first,
  // then height, because the struct is filled by position.
  auto stepwise = [](uint32_t type, uint32_t minW, uint32_t maxW, uint32_t stepW, uint32_t minH, uint32_t maxH,
                     uint32_t stepH) {
    v4l2_frmsizeenum size{};
    size.type = type;
    size.stepwise = {minW, maxW, stepW, minH, maxH, stepH};
    return size;
  };
  struct Row {
    const char* name;
    v4l2_frmsizeenum size;
    std::vector<VideoDimensions> expected;
  };
  // In the stepwise row 960 x 540 is missing because 540 - 120 = 420 is not a multiple of 8, and
  // 3840 x 2160 because it exceeds the maximum. 1920 x 1080 is both preset and maximum, yet is
  // expected once. In the continuous row 4096 x 2160 is no preset and appears only as the largest
  // size.
  const Row rows[] = {
      {"a discrete size itself", discreteSize(1280, 720, {}).size, {{1280, 720}}},
      {"stepwise lists the presets on its steps, its smallest and largest",
       stepwise(V4L2_FRMSIZE_TYPE_STEPWISE, 160, 1920, 16, 120, 1080, 8),
       {{160, 120}, {640, 480}, {1280, 720}, {1920, 1080}}},
      {"continuous reaches every preset inside",
       stepwise(V4L2_FRMSIZE_TYPE_CONTINUOUS, 1, 4096, 1, 1, 2160, 1),
       {{1, 1}, {640, 480}, {960, 540}, {1280, 720}, {1920, 1080}, {3840, 2160}, {4096, 2160}}},
      {"a zero discrete size is none", discreteSize(0, 720, {}).size, {}},
      {"a stepwise range upside down is none", stepwise(V4L2_FRMSIZE_TYPE_STEPWISE, 640, 320, 16, 480, 240, 8), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sizesOfFrameSize(row.size), row.expected);
  }
}

// A typical USB 2 camera: MJPEG fast at every size, YUYV slow at 720p, and
// formats we do not convert.
FakeNode usbCamera() {
  FakeNode node;
  // Listed out of order on purpose for the sort: MJPEG has its larger size first, and an
  // unconverted format sits between the two that are kept, so stopping at it instead of skipping
  // it would lose MJPEG.
  node.formats = {
      {V4L2_PIX_FMT_YUYV,
       {discreteSize(640, 480, {{1, 30}, {1, 15}}), discreteSize(1280, 720, {{1, 10}})}},
      {V4L2_PIX_FMT_H264, {discreteSize(1920, 1080, {{1, 30}})}},
      {V4L2_PIX_FMT_MJPEG,
       {discreteSize(1280, 720, {{1, 30}, {1, 15}}), discreteSize(640, 480, {{1, 30}})}},
  };
  // The current format matches the third entry of the sorted list, not the first, so a successful
  // lookup differs from the fallback of 0.
  node.current.pixelformat = V4L2_PIX_FMT_MJPEG;
  node.current.width = 1280;
  node.current.height = 720;
  return node;
}

TEST(V4l2FormatsTest, EnumeratesConvertibleFormatsSmallestFirst) {
  FakeV4l2Io io;
  io.addNode("/dev/video0", usbCamera());
  const int fd = io.open("/dev/video0");
  const std::vector<CaptureDeviceFormat> formats = enumerateFormats(io, fd);
  // A discrete interval has equal limits, so one rate is enough to describe it.
  const auto range = [](uint32_t rate) { return FrameRateRange(MediaTime::make(1, rate), MediaTime::make(1, rate)); };
  // No 1920 x 1080 entry is expected, since only the H264 format offers that size. Within a format
  // the ranges keep the driver's order, 30 before 15.
  const std::vector<CaptureDeviceFormat> expected = {
      // Equal top rates: YUYV first.
      CaptureDeviceFormat({640, 480}, {range(30), range(15)}, kNativePixelFormatYuyv),
      CaptureDeviceFormat({640, 480}, {range(30)}, kNativePixelFormatMjpeg),
      // MJPEG's 30 beats YUYV's 10 at the same size.
      CaptureDeviceFormat({1280, 720}, {range(30), range(15)}, kNativePixelFormatMjpeg),
      CaptureDeviceFormat({1280, 720}, {range(10)}, kNativePixelFormatYuyv),
  };
  EXPECT_EQ(formats, expected);
  // Index 2 is MJPEG at 1280 x 720. The YUYV entry of the same size follows it, so the lookup has
  // to compare the pixel format as well as the size.
  EXPECT_EQ(activeFormatIndex(io, fd, formats), 2u);
}

TEST(V4l2FormatsTest, PixelFormatsMapBothWays) {
  EXPECT_EQ(nativePixelFormatOf(V4L2_PIX_FMT_YUYV), kNativePixelFormatYuyv);
  EXPECT_EQ(nativePixelFormatOf(V4L2_PIX_FMT_MJPEG), kNativePixelFormatMjpeg);
  EXPECT_EQ(nativePixelFormatOf(V4L2_PIX_FMT_H264), std::nullopt);
  EXPECT_EQ(v4l2PixelFormatOf(kNativePixelFormatYuyv), V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(v4l2PixelFormatOf(kNativePixelFormatMjpeg), V4L2_PIX_FMT_MJPEG);
  // The biplanar format is not one a camera is listed with, so it has no V4L2 counterpart here and
  // maps to 0.
  EXPECT_EQ(v4l2PixelFormatOf(kPixelFormatType_420YpCbCr8BiPlanarFullRange), 0u);
  const v4l2_fract interval = intervalOfDuration(MediaTime::make(1, 15));
  EXPECT_EQ(interval.numerator, 1u);
  EXPECT_EQ(interval.denominator, 15u);
  // An invalid duration yields 0/0, which a caller can tell from any real interval by its zero
  // denominator.
  EXPECT_EQ(intervalOfDuration(MediaTime::invalid()).denominator, 0u);
}

TEST(V4l2FormatsTest, UniqueIdRules) {
  struct Row {
    const char* name;
    std::vector<std::string> byId;
    const char* card;
    const char* busInfo;
    const char* expected;
  };
  // The rows go down the order of preference: by-id name, then card and bus, then node path. The
  // two-name row gives the later name first, so taking the first element would fail. The row with
  // an empty name must fall through to card and bus as if there were none.
  const Row rows[] = {
      {"the by-id name wins over card and bus",
       {"usb-Acme_HD_Webcam_0001-video-index0"}, "HD Webcam", "usb-0000:00:14.0-1",
       "usb-Acme_HD_Webcam_0001-video-index0"},
      {"of several by-id names the first by name", {"usb-B-video-index0", "usb-A-video-index0"}, "HD Webcam",
       "usb-0000:00:14.0-1", "usb-A-video-index0"},
      {"without by-id: card at bus", {}, "HD Webcam", "usb-0000:00:14.0-1", "HD Webcam@usb-0000:00:14.0-1"},
      {"an empty by-id name does not count", {""}, "Integrated", "platform:ipu", "Integrated@platform:ipu"},
      {"without bus info: the node", {}, "HD Webcam", "", "/dev/video4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row passes the same node path, but only the row with neither a by-id name nor bus info
    // may return it.
    EXPECT_EQ(cameraUniqueID(row.byId, row.card, row.busInfo, "/dev/video4"), row.expected);
  }
}

TEST(V4l2FormatsTest, DeviceTypeRules) {
  struct Row {
    const char* name;
    const char* removable;
    const char* busInfo;
    const char* expected;
  };
  // The last two rows both lack a removable attribute and differ only in the bus, which shows that
  // the "platform:" prefix decides there and an empty attribute alone does not make a camera built
  // in.
  const Row rows[] = {
      {"a USB camera on a fixed port is built in", "fixed", "usb-0000:00:14.0-5",
       kCaptureDeviceTypeBuiltInWideAngleCamera},
      {"a USB camera on a removable port is external", "removable", "usb-0000:00:14.0-1",
       kCaptureDeviceTypeExternalUnknown},
      {"a USB port of unknown kind is external", "unknown", "usb-0000:00:14.0-1", kCaptureDeviceTypeExternalUnknown},
      {"an on-chip camera is built in", "", "platform:intel-ipu6", kCaptureDeviceTypeBuiltInWideAngleCamera},
      {"a PCI capture card is external", "", "PCI:0000:03:00.0", kCaptureDeviceTypeExternalUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cameraDeviceType(row.removable, row.busInfo), row.expected);
  }
}

TEST(V4l2FormatsTest, NodesSortByTheirNumber) {
  // Plain string order would put video10 before video2, since '1' sorts before '2'. Both
  // directions are checked, so a comparison that always answers true would fail.
  EXPECT_TRUE(videoNodeBefore("/dev/video2", "/dev/video10"));
  EXPECT_FALSE(videoNodeBefore("/dev/video10", "/dev/video2"));
  EXPECT_TRUE(videoNodeBefore("/dev/video0", "/dev/video1"));
}

}  // namespace
}  // namespace platform::video::v4l2
