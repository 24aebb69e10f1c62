// The application callback interface through the recording stand-in: an
// object that overrides nothing takes every event without effect, and one
// that overrides a few gets exactly those, with the values raised, on
// "api_cb", in the order raised.
#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"

#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace mervo;
using testsupport::RecordingRtcCloud;

// Pairs a slot's name with a call of that slot. A raise function receives its target as an
// argument and not by capture, so the same entry can be run on every registered object.
struct Event {
  const char* name;
  std::function<void(NqRTCCloudCallback&)> raise;
};

// These two arrays are at namespace scope because the lambdas below pass on pointers to them and
// run on the callback thread, possibly after everyEvent() has returned. An array local to that
// function could be gone by then.
const MERVOVolumeInfoExt kVolumes[] = {{"alice", 40}, {"bob", 75}};
const MERVOQualityInfo kRemoteQuality[] = {{"alice", 2}};

// One call of every event slot, in slot order.
std::vector<Event> everyEvent() {
  // No lambda captures anything, and the texts passed are literals, so no call depends on a local
  // of this function. The position of an entry matters: the events are raised in list order, and
  // the expected texts in the second test follow that order.
  return {
      {"onError", [](NqRTCCloudCallback& c) { c.onError(-3401, "publish failed", nullptr); }},
      {"onWarning", [](NqRTCCloudCallback& c) { c.onWarning(5101, "network is off", nullptr); }},
      {"onEnterRoom", [](NqRTCCloudCallback& c) { c.onEnterRoom(0); }},
      {"onExitRoom", [](NqRTCCloudCallback& c) { c.onExitRoom(3); }},
      {"onSwitchRole", [](NqRTCCloudCallback& c) { c.onSwitchRole(0, "switch role success"); }},
      {"onConnectOtherRoom", [](NqRTCCloudCallback& c) { c.onConnectOtherRoom("alice", 0, ""); }},
      {"onDisconnectOtherRoom", [](NqRTCCloudCallback& c) { c.onDisconnectOtherRoom(0, ""); }},
      {"onSwitchRoom", [](NqRTCCloudCallback& c) { c.onSwitchRoom(0, ""); }},
      {"onRoomUniqueId", [](NqRTCCloudCallback& c) { c.onRoomUniqueId("ruid-7"); }},
      {"onRemoteUserEnterRoom",
       [](NqRTCCloudCallback& c) { c.onRemoteUserEnterRoom("alice", R"({"userName":"Alice","clientType":"11"})"); }},
      {"onRemoteUserLeaveRoom", [](NqRTCCloudCallback& c) { c.onRemoteUserLeaveRoom("alice", 1); }},
      {"onUserVideoAvailable", [](NqRTCCloudCallback& c) { c.onUserVideoAvailable("alice", true); }},
      {"onUserSubStreamAvailable", [](NqRTCCloudCallback& c) { c.onUserSubStreamAvailable("alice", false); }},
      {"onUserAudioAvailable",
       [](NqRTCCloudCallback& c) { c.onUserAudioAvailable("alice", MERVOAudioStreamType_SUB, true); }},
      {"onFirstVideoFrame",
       [](NqRTCCloudCallback& c) { c.onFirstVideoFrame(nullptr, MERVOVideoStreamType_SUB, 1280, 720); }},
      {"onFirstAudioFrame", [](NqRTCCloudCallback& c) { c.onFirstAudioFrame("", MERVOAudioStreamType_MAIN); }},
      {"onSendFirstLocalVideoFrame",
       [](NqRTCCloudCallback& c) { c.onSendFirstLocalVideoFrame(MERVOVideoStreamType_BIG); }},
      {"onSendFirstLocalAudioFrame", [](NqRTCCloudCallback& c) { c.onSendFirstLocalAudioFrame(); }},
      {"onSendFirstLocalScreenAudioFrame", [](NqRTCCloudCallback& c) { c.onSendFirstLocalScreenAudioFrame(); }},
      {"onNetQuality", [](NqRTCCloudCallback& c) { c.onNetQuality({nullptr, 1}, kRemoteQuality, 1); }},
      {"onStatistics", [](NqRTCCloudCallback& c) { c.onStatistics(MERVOStatistics{}); }},
      {"onStreamStatistics", [](NqRTCCloudCallback& c) { c.onStreamStatistics(MERVOStreamStatistics{}); }},
      {"onConnectionLost", [](NqRTCCloudCallback& c) { c.onConnectionLost(); }},
      {"onTryToReconnect", [](NqRTCCloudCallback& c) { c.onTryToReconnect(); }},
      {"onConnectionRecovery", [](NqRTCCloudCallback& c) { c.onConnectionRecovery(); }},
      {"onSpeedTest", [](NqRTCCloudCallback& c) { c.onSpeedTest(); }},
      {"onMediaConnectionLost", [](NqRTCCloudCallback& c) { c.onMediaConnectionLost(); }},
      {"onMediaTryToReconnect", [](NqRTCCloudCallback& c) { c.onMediaTryToReconnect(); }},
      {"onMediaConnectionRecovery", [](NqRTCCloudCallback& c) { c.onMediaConnectionRecovery(); }},
      {"onPubVideoMediaFirstConnected", [](NqRTCCloudCallback& c) { c.onPubVideoMediaFirstConnected(3); }},
      {"onPubAudioMediaFirstConnected", [](NqRTCCloudCallback& c) { c.onPubAudioMediaFirstConnected(); }},
      {"onPubScreenAudioMediaFirstConnected", [](NqRTCCloudCallback& c) { c.onPubScreenAudioMediaFirstConnected(); }},
      {"onRemoteUserAudioStreamEncoder", [](NqRTCCloudCallback& c) { c.onRemoteUserAudioStreamEncoder("alice", 1, 4); }},
      {"onRemoteUserVideoStreamEncoder", [](NqRTCCloudCallback& c) { c.onRemoteUserVideoStreamEncoder("alice", 2, 3); }},
      {"onCameraDidReady", [](NqRTCCloudCallback& c) { c.onCameraDidReady(); }},
      {"onMicDidReady", [](NqRTCCloudCallback& c) { c.onMicDidReady(); }},
      {"onUserVolumes", [](NqRTCCloudCallback& c) { c.onUserVolumes(kVolumes, 2, 57); }},
      {"onDeviceChange",
       [](NqRTCCloudCallback& c) { c.onDeviceChange("mic-2", kMervoDeviceTypeMicrophone, MERVODeviceStateRemove); }},
      {"onDefaultDeviceChange",
       [](NqRTCCloudCallback& c) { c.onDefaultDeviceChange("spk-1", "spk-2", kMervoDeviceTypeSpeaker); }},
      {"onTestMicVolume", [](NqRTCCloudCallback& c) { c.onTestMicVolume(33); }},
      {"onTestSpeakerVolume", [](NqRTCCloudCallback& c) { c.onTestSpeakerVolume(44); }},
      {"onAudioDeviceCaptureVolumeChanged", [](NqRTCCloudCallback& c) { c.onAudioDeviceCaptureVolumeChanged(80, true); }},
      {"onReservedEvent", [](NqRTCCloudCallback& c) { c.onReservedEvent(); }},
      {"onRecvCustomCmdMsg", [](NqRTCCloudCallback& c) { c.onRecvCustomCmdMsg(); }},
      {"onMissCustomCmdMsg", [](NqRTCCloudCallback& c) { c.onMissCustomCmdMsg(); }},
      {"onRecvSEIMsg", [](NqRTCCloudCallback& c) { c.onRecvSEIMsg(); }},
      {"onStartPublishing", [](NqRTCCloudCallback& c) { c.onStartPublishing(); }},
      {"onStopPublishing", [](NqRTCCloudCallback& c) { c.onStopPublishing(); }},
      {"onStartPublishCDNStream", [](NqRTCCloudCallback& c) { c.onStartPublishCDNStream(); }},
      {"onStopPublishCDNStream", [](NqRTCCloudCallback& c) { c.onStopPublishCDNStream(); }},
      {"onSetMixTranscodingConfig", [](NqRTCCloudCallback& c) { c.onSetMixTranscodingConfig(); }},
      {"onScreenCaptureStarted", [](NqRTCCloudCallback& c) { c.onScreenCaptureStarted(); }},
      {"onScreenCapturePaused", [](NqRTCCloudCallback& c) { c.onScreenCapturePaused(2); }},
      {"onScreenCaptureResumed", [](NqRTCCloudCallback& c) { c.onScreenCaptureResumed(2); }},
      {"onScreenCaptureStoped", [](NqRTCCloudCallback& c) { c.onScreenCaptureStoped(4); }},
      {"onRemoteScreenCapturePaused", [](NqRTCCloudCallback& c) { c.onRemoteScreenCapturePaused("alice"); }},
      {"onRemoteScreenCaptureResumed", [](NqRTCCloudCallback& c) { c.onRemoteScreenCaptureResumed("alice"); }},
      {"onSnapshotComplete", [](NqRTCCloudCallback& c) { c.onSnapshotComplete(); }},
  };
}

// The zeroed buffer gives an empty string should the lookup fail without writing. "api_cb" takes 7
// of the 16 bytes with its closing zero, so the name compared below is not cut short.
std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Overrides nothing.
class Bystander : public NqRTCCloudCallback {};

// Overrides five events and notes each call as text, with its thread.
class FewEvents : public NqRTCCloudCallback {
 public:
  void onEnterRoom(int32_t result) override { note("onEnterRoom " + std::to_string(result)); }
  // Builds a std::string at once, since both pointers are valid only during the call.
  void onRemoteUserEnterRoom(const char* userId, const char* userData) override {
    note(std::string("onRemoteUserEnterRoom ") + userId + " " + userData);
  }
  // This is the event that passes an empty user id as null. Appending a null pointer to a
  // std::string is undefined, so null is written out as the word "null", which also keeps it
  // distinct from "".
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType streamType, int32_t width, int32_t height) override {
    note(std::string("onFirstVideoFrame ") + (userId == nullptr ? "null" : userId) + " " +
         std::to_string(streamType) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  // Reads exactly count entries. The total is a value of its own and not the sum: kVolumes holds
  // 40 and 75, yet the event is raised with 57 and must arrive as "total=57".
  void onUserVolumes(const MERVOVolumeInfoExt* volumes, uint32_t count, uint32_t total) override {
    std::string text = "onUserVolumes";
    for (uint32_t i = 0; i < count; ++i) text += std::string(" ") + volumes[i].userId + "=" + std::to_string(volumes[i].volume);
    note(text + " total=" + std::to_string(total));
  }
  void onDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override {
    note(std::string("onDeviceChange ") + deviceId + " " + std::to_string(type) + " " + std::to_string(state));
  }

  // The two vectors run in parallel: threads[i] is the thread that delivered calls[i]. They are
  // filled on the callback thread without a lock, so a test may read them only after
  // waitForEvents().
  std::vector<std::string> calls;
  std::vector<std::string> threads;

 private:
  // Runs inside the overridden event, so threadName() names the delivering thread and not the one
  // that raised the event. Going through here is what keeps both vectors the same length.
  void note(std::string text) {
    calls.push_back(std::move(text));
    threads.push_back(threadName());
  }
};

TEST(NqRTCCloudCallbackTest, AnObjectThatOverridesNothingTakesEveryEventWithoutEffect) {
  RecordingRtcCloud cloud;
  Bystander bystander;
  FewEvents witness;  // registered after it: sees that every event went past it
  cloud.addCallback(&bystander);
  cloud.addCallback(&witness);
  const std::vector<Event> events = everyEvent();
  // The number has to grow with the interface: a new slot needs an entry in everyEvent() and a
  // higher count here. Only the length of the list is compared, so a repeated entry in place of
  // another slot would still pass.
  ASSERT_EQ(events.size(), 58u) << "one call of every named slot";
  for (const Event& event : events) cloud.raise(event.raise);
  // Delivery happens on another thread, so without this wait the count below could be read while
  // events are still arriving.
  cloud.waitForEvents();
  // Of the 58 events, the five that FewEvents overrides occur once each in the list; the other 53
  // end in the empty default bodies.
  EXPECT_EQ(witness.calls.size(), 5u);
}

TEST(NqRTCCloudCallbackTest, OverriddenEventsArriveWithTheirValuesOnTheCallbackThreadInOrder) {
  RecordingRtcCloud cloud;
  FewEvents first;
  FewEvents second;
  cloud.addCallback(&first);
  cloud.addCallback(&second);
  cloud.addCallback(&first);  // once only
  for (const Event& event : everyEvent()) cloud.raise(event.raise);
  // A second onEnterRoom after the whole list checks two things: a negative result arrives
  // unchanged, and it comes last although the same slot was already raised near the start.
  cloud.raise([](NqRTCCloudCallback& c) { c.onEnterRoom(-3308); });
  cloud.waitForEvents();

  // Five texts from the list and one from the extra raise, six in all. Enum values appear as
  // numbers: the video stream type SUB is 2, the microphone device type 0 and the state Remove 1.
  // Had the repeated addCallback counted, first would hold each text twice.
  const std::vector<std::string> expected = {
      "onEnterRoom 0",
      R"(onRemoteUserEnterRoom alice {"userName":"Alice","clientType":"11"})",
      "onFirstVideoFrame null 2 1280x720",
      "onUserVolumes alice=40 bob=75 total=57",
      "onDeviceChange mic-2 0 1",
      "onEnterRoom -3308",
  };
  EXPECT_EQ(first.calls, expected);
  EXPECT_EQ(second.calls, expected);
  // Expects six copies of "api_cb", one per noted call, so a single delivery on another thread
  // fails the comparison.
  EXPECT_EQ(first.threads, std::vector<std::string>(expected.size(), "api_cb"));

  // A removed object hears nothing more; the stand-in kept both calls.
  cloud.removeCallback(&first);
  // The object second is still registered and shows that this event was really delivered. Without
  // that check, the unchanged count of first could also mean that nothing had been sent.
  cloud.raise([](NqRTCCloudCallback& c) { c.onEnterRoom(1); });
  cloud.waitForEvents();
  EXPECT_EQ(first.calls.size(), expected.size());
  EXPECT_EQ(second.calls.back(), "onEnterRoom 1");
  // The log counts calls and not registrations, so the repeated addCallback of first is the third
  // entry.
  EXPECT_EQ(cloud.calls("addCallback").size(), 3u);
  EXPECT_EQ(cloud.calls("removeCallback").at(0).pointer(0), &first);
}

TEST(NqRTCCloudCallbackTest, TheStandInKeepsCopiesOfWhatItWasCalledWith) {
  RecordingRtcCloud cloud;
  std::string room = "room-1";
  std::string user = "u-9";
  std::string extra = R"({"userData":{"userName":"Ann","clientType":"11"}})";
  // The record holds bare pointers into the three strings above, so they must stay unchanged until
  // enterRoom has returned.
  MERVOParamsExt params;
  params.strRoomId = room.c_str();
  params.userId = user.c_str();
  params.extraJson = extra.c_str();
  cloud.enterRoom(params, MERVOAppScene_DEFAULT);
  MERVOAudioFrameFormat format;
  format.sample_rate = 16000;
  format.channel = 1;
  // The result is chosen by method name and has to be set before the call that is to return it.
  cloud.setResult("setLocalPreProcessedMicAudioFrameCallback", -1);
  EXPECT_EQ(cloud.setLocalPreProcessedMicAudioFrameCallback(nullptr, &format), -1);
  cloud.setLocalMicAudioFrameCallback(nullptr, nullptr);
  cloud.muteRemoteAudio(nullptr, MERVOAudioStreamType_SUB, true);
  // Overwrites all three strings, so the pointers in params no longer lead to the original texts.
  // The checks below can then pass only if enterRoom's texts were copied during the call.
  room = user = extra = "changed after the call";

  const std::vector<testsupport::RecordedCall> calls = cloud.calls();
  // Four interface calls are logged; setResult is not one of them. The assertion stops the test
  // here on a different count, because the lines below index entries 0 to 3.
  ASSERT_EQ(calls.size(), 4u);
  const auto& entered = calls[0].arg<testsupport::ParamsExtCopy>(0);
  EXPECT_EQ(entered.strRoomId, "room-1");
  EXPECT_EQ(entered.userId, "u-9");
  EXPECT_EQ(entered.extraJson, R"({"userData":{"userName":"Ann","clientType":"11"}})");
  // The test never sets this text; it is kept as absent, not as an empty string. The role in the
  // next check is likewise the record's default.
  EXPECT_EQ(entered.serverAddress, std::nullopt);
  EXPECT_EQ(entered.record.role, MERVORoleType_ANCHOR);
  EXPECT_EQ(calls[0].number(1), MERVOAppScene_DEFAULT);
  const auto& asked = calls[1].arg<std::optional<MERVOAudioFrameFormat>>(1);
  // Must stop the test when the format is absent, since the next lines dereference the optional.
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->sample_rate, 16000);
  EXPECT_EQ(asked->channel, 1);
  // The null format of the microphone call is kept as an empty optional, so it can be told from a
  // default record that was passed explicitly.
  EXPECT_FALSE(calls[2].arg<std::optional<MERVOAudioFrameFormat>>(1).has_value());
  EXPECT_EQ(calls[3].text(0), std::nullopt);
  // The audio stream type SUB has the value 3, unlike the video stream type SUB, which is 2 in the
  // texts of the test above.
  EXPECT_EQ(calls[3].number(1), 3);
  EXPECT_TRUE(calls[3].flag(2));
}

}  // namespace
