#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_test_support.h"
#include "tests/support/rtmp_dispatch_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::StreamPublishers;

// The loop thread that asks for a sink never waits for the dispatch
// service: the held request is answered only after the call returned, and
// that first answer is the one the pusher publishes to.
TEST(RtmpSinkManagerDispatchTest, GettingASinkReturnsBeforeTheDispatchReply) {
  MediaLogCapture log(kLogInfo);
  testsupport::RtmpDispatchService::Settings settings;
  settings.rtmpPort = 1935;  // the stand-in publishers never connect
  const auto service = testsupport::RtmpDispatchService::Start(settings);
  service->Hold(1);

  RtmpSinkConfig config;
  config.dispatch_url = service->DispatchUrl();
  config.token = settings.token;
  config.app_key = settings.appKey;
  config.room_id = "R";
  config.local_user_id = "me";
  StreamPublishers publishers;
  RtmpSinkManager manager(config, publishers.hooks());

  NqRTCVideoRenderCallback* sink = manager.GetRtmpVideoSinkCallBack("U", 0);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(service->WaitForRequests(1));
  EXPECT_EQ(service->HeldCount(), 1) << "the request is still unanswered";
  EXPECT_EQ(publishers.startCalls(), 0);
  // Frames meanwhile do not wait for it either.
  MERVOVideoFrame frame;
  uint8_t unit[] = {0, 0, 0, 1, 0x41, 0x9a};
  frame.pixelFormat = 99;
  frame.data = unit;
  frame.length = sizeof(unit);
  sink->onRenderVideoFrame("U", 0, &frame);

  EXPECT_EQ(service->Release(), 1);
  ASSERT_TRUE(publishers.waitLive("U"));
  EXPECT_EQ(publishers.startCalls(), 1) << "published to the released answer, not to a retry";
  const auto requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["violations"].empty()) << requests[0].dump();
}

}  // namespace
}  // namespace mervo
