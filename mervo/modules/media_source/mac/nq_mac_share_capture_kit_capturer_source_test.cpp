// A window shared through the share video source with high performance on:
// the process-wide adapter takes the stream capturer (method 3) from its
// factory, and the stream's BGRA frames leave the source as I420.

#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"
#include "mervo/modules/media_source/mac/share_events_recorder.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/shareable_content/virtual_shareable_content.h"
#include "platform/screen/virtual_backend.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
using testing::ShareEventsRecorder;

// What the sink saw: how many frames came, and the size, format and bytes of the last one. The
// mutex lets the callback write while the test polls the count.
struct Frames {
  std::mutex mutex;
  int count = 0;
  int width = 0;
  int height = 0;
  int format = 0;
  // Copied inside the callback, so the checks after it do not depend on how long the frame's own
  // buffer lives.
  std::vector<uint8_t> bytes;
};

TEST(CaptureKitShareSourceTest, HighPerformanceWindowShareStreamsI420FramesThroughMethod3) {
  // The test runs as system version 13.0.0, whatever the host has.
  platform::foundation::ScopedOperatingSystemVersion version({13, 0, 0});
  auto screens = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scopedScreens(screens);
  auto content = ps::VirtualShareableContentBackend::create();
  ps::ScopedShareableContentBackend scopedContent(content);
  screens->addScreen({0, ps::CGRectMake(0, 0, 1920, 1080), 1, "main", 0xFF000000});
  screens->setScreenCaptureAccess(true);
  ps::VirtualWindowSpec spec;
  spec.ownerPID = 4321;
  spec.ownerName = "Editor";
  spec.name = "Notes";
  spec.bounds = ps::CGRectMake(64, 64, 640, 480);
  const ps::CGWindowID window = screens->addWindow(spec);

  const auto adapter = NqMacShareAdapter::sharedInstance();
  // The adapter is shared by the whole process, so the sharing flag is cleared before the test and
  // again at its end.
  adapter->setBSharing(false);
  auto events = std::make_shared<ShareEventsRecorder>();
  Frames frames;
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(events);
  source->SetErrorCallback(events);
  // The sink captures frames by reference; frames is declared before source and so outlives it.
  source->SetPushMediaDataCb(
      [&](const VideoFrame* frame) {
        std::lock_guard<std::mutex> lock(frames.mutex);
        ++frames.count;
        frames.width = frame->width_;
        frames.height = frame->height_;
        frames.format = frame->format_;
        frames.bytes.assign(frame->data_, frame->data_ + frame->length_);
      },
      "sink", false);
  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  property.enableHighPerformance = true;
  ASSERT_TRUE(source->SelectCaptureTarget(MacThumbnails::sourceIdHandle(window), 0, RECT{}, property).ok());
  EXPECT_EQ(adapter->apiTag(), kNqMacShareApiScreenKit);
  // The cast gives null if the adapter picked another kind of capturer; the test needs this type
  // to reach its stream.
  const auto capturer = std::dynamic_pointer_cast<NqMacShareCaptureKitCapturer>(adapter->getCapturer());
  ASSERT_TRUE(capturer);
  EXPECT_EQ(capturer->tag(), kNqMacShareApiScreenKit);
  ASSERT_TRUE(source->Start().ok());
  // Start is reported when it completes, so the test waits for the first event before it reads the
  // stream.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !events->events().empty(); }));
  const auto stream = capturer->stream();
  ASSERT_TRUE(stream);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(content->deliverFrame(stream, 0xFF808080));
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(frames.mutex);
    return frames.count;
  };
  ASSERT_TRUE(testsupport::waitUntil([&] { return seen() >= 3; }));
  {
    // The lock covers this block alone and is released before Stop, so a late callback is not held
    // up by the checks.
    std::lock_guard<std::mutex> lock(frames.mutex);
    EXPECT_EQ(frames.width, 640);
    EXPECT_EQ(frames.height, 480);
    EXPECT_EQ(frames.format, kVideoFormatI420);
    // The luma plane has 640 * 480 = 307200 bytes and the two 320 x 240 chroma planes 76800 each,
    // 460800 in all.
    ASSERT_EQ(frames.bytes.size(), 640u * 480u * 3u / 2u);
    // Grey 128 is 128 in every plane of full-range I420.
    EXPECT_EQ(frames.bytes.front(), 128);
    // The first byte after the luma plane, where the first chroma plane begins; the last byte of
    // the buffer belongs to the second.
    EXPECT_EQ(frames.bytes[640 * 480], 128);
    EXPECT_EQ(frames.bytes.back(), 128);
  }
  ASSERT_TRUE(source->Stop().ok());
  ASSERT_TRUE(testsupport::waitUntil([&] { return events->events().size() >= 2; }));
  EXPECT_EQ(events->events(), (std::vector<std::string>{"started", "stoped 0"}));
  // The window steps of the last frames end before the screens go, so they
  // log nothing into the next test.
  ASSERT_TRUE(testsupport::waitUntil([&] { return stream->pendingCallbacks() == 0 && content->pendingAnswers() == 0; }));
  source.reset();
  // The shared adapter would otherwise still hold this test's capturer when the next test runs.
  adapter->setScreenKitCapturer(nullptr);
  adapter->setBSharing(false);
}

}  // namespace
}  // namespace mervo
