#include "mervo/modules/media_source/remote_video_source.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

TEST(RemoteVideoSourceTest, EachEntryHandsOnOneFrameWithItsFormatCodeAndTheRemoteDefaults) {
  using Entry = std::function<void(RemoteVideoSource&, uint8_t*, int32_t, int32_t, int32_t, int64_t)>;
  struct Case {
    const char* name;
    Entry entry;
    int32_t expectedFormat;
  };
  const Case cases[] = {
      {"the I420 entry gives 1",
       [](RemoteVideoSource& s, uint8_t* d, int32_t l, int32_t w, int32_t h, int64_t t) { s.onFrame(d, l, w, h, t); },
       1},
      {"the explicit entry gives the caller's code",
       [](RemoteVideoSource& s, uint8_t* d, int32_t l, int32_t w, int32_t h, int64_t t) {
         s.onFrame(d, l, w, h, t, 101);
       },
       101},
      {"the format-10 entry gives 10",
       [](RemoteVideoSource& s, uint8_t* d, int32_t l, int32_t w, int32_t h, int64_t t) {
         s.onFrameFormat10(d, l, w, h, t);
       },
       10},
      {"the format-3 entry gives 3",
       [](RemoteVideoSource& s, uint8_t* d, int32_t l, int32_t w, int32_t h, int64_t t) {
         s.onFrameFormat3(d, l, w, h, t);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteVideoSource source("u1", "s1");
    std::vector<VideoFrame> seen;
    source.SetPushMediaDataCb([&](const VideoFrame* frame) { seen.push_back(*frame); }, "render", true);
    std::vector<uint8_t> picture(320 * 180 * 3 / 2, 0x40);
    c.entry(source, picture.data(), static_cast<int32_t>(picture.size()), 320, 180, 1234);
    ASSERT_EQ(seen.size(), 1u);
    const VideoFrame& frame = seen[0];
    EXPECT_EQ(frame.format_, c.expectedFormat);
    EXPECT_EQ(frame.buffer_type_, 1);
    EXPECT_EQ(frame.data_, picture.data()) << "the subscription's buffer is passed straight through";
    EXPECT_EQ(frame.length_, static_cast<int32_t>(picture.size()));
    EXPECT_EQ(frame.width_, 320);
    EXPECT_EQ(frame.height_, 180);
    EXPECT_EQ(frame.timestamp_, 1234);
    EXPECT_EQ(frame.texture_id_, -1);
    EXPECT_EQ(frame.rotation_, 0);
    EXPECT_EQ(frame.frame_rate_, 20);
    EXPECT_EQ(frame.user_frame_rate_, 20);
    EXPECT_EQ(frame.opaque_, 0);
    EXPECT_EQ(frame.extra_, 0);
  }
}

TEST(RemoteVideoSourceTest, LifeCycleCallsAreNotSupportedAndChangeNothing) {
  using Call = Status (RemoteVideoSource::*)();
  struct Case {
    const char* name;
    Call call;
    const char* text;
  };
  const Case cases[] = {
      {"Start", &RemoteVideoSource::Start, "RemoteVideoSource  not support Start"},
      {"Pause", &RemoteVideoSource::Pause, "RemoteVideoSource  not support Pause"},
      {"Resume", &RemoteVideoSource::Resume, "RemoteVideoSource  not support Resume"},
      {"Stop", &RemoteVideoSource::Stop, "RemoteVideoSource  not support Stop"},
  };
  RemoteVideoSource source("u1", "s1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = (source.*c.call)();
    EXPECT_EQ(status.code(), -2);
    EXPECT_EQ(status.message(), c.text);
    EXPECT_EQ(source.getState(), MediaState::Created);
  }
}

TEST(RemoteVideoSourceTest, CallbacksRunInKeyOrderAndASecondInstallUnderAnIdReplacesTheFirst) {
  RemoteVideoSource source("u1", "s1");
  std::vector<std::string> order;
  source.SetPushMediaDataCb([&](const VideoFrame*) { order.push_back("b-old"); }, "b", false);
  source.SetPushMediaDataCb([&](const VideoFrame*) { order.push_back("c"); }, "c", false);
  source.SetPushMediaDataCb([&](const VideoFrame*) { order.push_back("a"); }, "a", false);
  source.SetPushMediaDataCb([&](const VideoFrame*) { order.push_back("b"); }, "b", false);
  source.onFrame(nullptr, 0, 2, 2, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  source.RemovePushMediaDataCb("not-installed");
  source.RemovePushMediaDataCb("b");
  order.clear();
  source.onFrame(nullptr, 0, 2, 2, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
}

TEST(RemoteVideoSourceTest, ACallbackThatRemovesItselfGetsNoLaterFrame) {
  RemoteVideoSource source("u1", "s1");
  int selfCalls = 0;
  int otherCalls = 0;
  source.SetPushMediaDataCb(
      [&](const VideoFrame*) {
        ++selfCalls;
        source.RemovePushMediaDataCb("self");
      },
      "self", false);
  source.SetPushMediaDataCb([&](const VideoFrame*) { ++otherCalls; }, "z-other", false);
  for (int i = 0; i < 3; ++i) source.onFrame(nullptr, 0, 2, 2, 0);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 3);
}

TEST(RemoteVideoSourceTest, ARemovalFromAnotherThreadDuringADeliveryReturnsAtOnceAndTakesEffectAfterIt) {
  RemoteVideoSource source("u1", "s1");
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  source.SetPushMediaDataCb(
      [&](const VideoFrame*) {
        if (++calls == 1) {
          entered.set_value();
          released.wait();
        }
      },
      "render", false);
  std::thread engine([&] { source.onFrame(nullptr, 0, 2, 2, 0); });
  entered.get_future().wait();
  // Would hang if the removal waited for the running delivery.
  source.RemovePushMediaDataCb("render");
  release.set_value();
  engine.join();
  source.onFrame(nullptr, 0, 2, 2, 0);
  EXPECT_EQ(calls, 1);
}

TEST(RemoteVideoSourceTest, LogsItsLifeAndItsCallbackChangesWithUserAndStream) {
  MediaLogCapture log(kLogDebug);
  {
    RemoteVideoSource source("u9", "cam(local_user:7)");
    source.SetPushMediaDataCb([](const VideoFrame*) {}, "cb", false);
    source.RemovePushMediaDataCb("cb");
  }
  const auto added = MediaLogCapture::matching("add new cb to remote video source(userid:u9,streamid:cam(local_user:7))");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].level, kLogDebug);
  EXPECT_EQ(MediaLogCapture::matching("remove cb from remote video source(userid:u9,streamid:cam(local_user:7))").size(),
            1u);
  EXPECT_EQ(MediaLogCapture::matching("RemoteVideoSource::RemoteVideoSource").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("RemoteVideoSource::~RemoteVideoSource").size(), 1u);
}

}  // namespace
}  // namespace mervo
