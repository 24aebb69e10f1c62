/*
 * Checks the adapter from both sides at once: what it prints and what it hands to its receiver. A
 * recording receiver turns each forwarded call into one line of text, and a table pairs an event
 * with the exact console output and the exact list of calls expected from it. The loop gives each
 * row its own receiver and adapter, so no row sees the calls of another. A second, smaller test
 * checks that the log sink prints nothing.
 */
#include "app/rtc_bridge/qvm_cloud_callback.h"

#include "app/rtc_bridge/qv_meeting_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace mervo;

// Writes down every call the adapter hands on.
struct RecordingSdkEvents : QvMeetingManagerSdkEvents {
  // Kept in order of arrival, so a comparison checks the order and number of calls as well as
  // their contents.
  std::vector<std::string> calls;
  void note(const std::string& call) { calls.push_back(call); }
  // A fixed id makes the replacement of a null id visible. This query is not noted, so the
  // expected lists leave it out.
  std::string localUserId() override { return "local-id"; }
  void onErrorMsg(const std::string& code, const std::string& msg) override { note("onError " + code + " " + msg); }
  void onEnterRoom(int32_t result) override { note("onEnterRoom " + std::to_string(result)); }
  void onExitRoom(int32_t reason) override { note("onExitRoom " + std::to_string(reason)); }
  void addUser(const std::string& id, const std::string& data) override { note("addUser " + id + " " + data); }
  void removeUser(const std::string& id) override { note("removeUser " + id); }
  // std::to_string turns the flag into 1 or 0, which is why the expected calls read "video u1 1"
  // while the console line reads "available:true".
  void userVideoAvailable(const std::string& id, bool on) override { note("video " + id + " " + std::to_string(on)); }
  void userSubstreamAvailable(const std::string& id, bool on) override { note("sub " + id + " " + std::to_string(on)); }
  void userAudioAvailable(const std::string& id, bool on) override { note("audio " + id + " " + std::to_string(on)); }
  // The brackets make an empty id visible: a local frame of 1280 by 720 on stream 2 is noted as
  // "firstVideo [] 2 1280x720".
  void userVideoFirstFrameType(const std::string& id, int64_t type, int32_t w, int32_t h) override {
    note("firstVideo [" + id + "] " + std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void userAudioFirstFrame(const std::string& id) override { note("firstAudio " + id); }
  void onSendFirstLocalVideoFrame(int32_t type) override { note("sentVideo " + std::to_string(type)); }
  void onSendFirstLocalAudioFrame() override { note("sentAudio"); }
  void userIdNetQualityType(const std::string& id, int64_t q) override { note("quality " + id + " " + std::to_string(q)); }
  void mervoConnectLost() override { note("lost"); }
  void mervoReconnectStart() override { note("reconnecting"); }
  void mervoReconnectSuccess() override { note("recovered"); }
  // dump() writes compact JSON with the keys sorted, so the expected text can be compared exactly.
  void userVolumes(const nlohmann::json& volumes) override { note("volumes " + volumes.dump()); }
  void avDeviceAddedTypePid(int32_t type, const std::string& pid) override { note("added " + std::to_string(type) + " " + pid); }
  void avDeviceRemovedTypePid(int32_t type, const std::string& pid) override { note("removed " + std::to_string(type) + " " + pid); }
  void avDeviceActivatedTypePid(int32_t type, const std::string& pid) override { note("active " + std::to_string(type) + " " + pid); }
  void onTestMicrophoneVolume(uint32_t v) override { note("testMic " + std::to_string(v)); }
  void onTestSpeakerVolume(uint32_t v) override { note("testSpeaker " + std::to_string(v)); }
  void onMyScreenShareStarted() override { note("myShareStarted"); }
  void onMyScreenSharePaused() override { note("mySharePaused"); }
  void onMyScreenShareResumed() override { note("myShareResumed"); }
  void onMyScreenShareStopped(int32_t reason) override { note("myShareStopped " + std::to_string(reason)); }
  void onOtherScreenSharePaused() override { note("otherSharePaused"); }
  void onOtherScreenShareResumed() override { note("otherShareResumed"); }
};

// Rows cover forwarded events, printed but dropped events, and events without a line. To add one,
// give the event, its full console text with the newline, and its calls; an empty list asserts
// that nothing was forwarded.
TEST(QvMCloudCallback, ForwardsEachEventAsItsRowSays) {
  // Must equal what RecordingSdkEvents::localUserId returns, or the quality row fails.
  const std::string me = "local-id";
  // The null id in the second entry checks that the entry survives with an empty id instead of
  // being skipped.
  const MERVOVolumeInfoExt volumes[] = {{"a", 30}, {nullptr, 7}};
  // One value on the upper edge and one beyond it: 6 must pass unchanged and 9 must become 0.
  const MERVOQualityInfo remote[] = {{"b", 6}, {"c", 9}};
  struct Row {
    const char* name;
    // Some of these lambdas capture the arrays above by reference, which holds because they run
    // before this test function returns.
    std::function<void(QvMCloudCallback&)> event;
    // The expected "(nil)" is how glibc prints a null pointer for %p, so those rows depend on that
    // C library.
    std::string line;  // "" for none
    std::vector<std::string> calls;
  } rows[] = {
      {"error with decimal code", [](QvMCloudCallback& c) { c.onError(-3320, "bad sig", nullptr); },
       "onError - errCode:-3320, errMsg:bad sig, extraInfo:(nil)\n", {"onError -3320 bad sig"}},
      {"warning dropped", [](QvMCloudCallback& c) { c.onWarning(5, "w", nullptr); },
       "QvMCloudCallback->onWarning - warningCode:5, warningMsg:w, extraInfo:(nil)\n", {}},
      {"enter result", [](QvMCloudCallback& c) { c.onEnterRoom(120); }, "QvMCloudCallback->onEnterRoom - result:120\n",
       {"onEnterRoom 120"}},
      {"remote user enters", [](QvMCloudCallback& c) { c.onRemoteUserEnterRoom("u1", R"({"userName":"A"})"); },
       "QvMCloudCallback->onRemoteUserEnterRoom - userId:u1, userData:{\"userName\":\"A\"}\n",
       {R"(addUser u1 {"userName":"A"})"}},
      {"remote user leaves, reason not passed", [](QvMCloudCallback& c) { c.onRemoteUserLeaveRoom("u1", 2); },
       "QvMCloudCallback->onRemoteUserLeaveRoom - userId:u1, reason:2 (0主动退1超时退2被踢3重复登录被挤出4房间解散)\n",
       {"removeUser u1"}},
      {"video available", [](QvMCloudCallback& c) { c.onUserVideoAvailable("u1", true); },
       "QvMCloudCallback->onUserVideoAvailable - userId:u1, available:true\n", {"video u1 1"}},
      {"share unavailable", [](QvMCloudCallback& c) { c.onUserSubStreamAvailable("u1", false); },
       "QvMCloudCallback->onUserSubStreamAvailable - userId:u1, available:false\n", {"sub u1 0"}},
      {"microphone audio forwarded", [](QvMCloudCallback& c) { c.onUserAudioAvailable("u1", MERVOAudioStreamType_MAIN, true); },
       "QvMCloudCallback->onUserAudioAvailable - userId:u1, type:1, available:true\n", {"audio u1 1"}},
      {"share audio dropped", [](QvMCloudCallback& c) { c.onUserAudioAvailable("u1", MERVOAudioStreamType_SUB, true); },
       "QvMCloudCallback->onUserAudioAvailable - userId:u1, type:3, available:true\n", {}},
      {"local first frame has the empty id",
       [](QvMCloudCallback& c) { c.onFirstVideoFrame(nullptr, MERVOVideoStreamType_SUB, 1280, 720); },
       "QvMCloudCallback->onFirstVideoFrame - userId:, streamType:2, width:1280, height:720\n", {"firstVideo [] 2 1280x720"}},
      {"first microphone frame", [](QvMCloudCallback& c) { c.onFirstAudioFrame("u1", MERVOAudioStreamType_MAIN); },
       "QvMCloudCallback->onFirstAudioFrame - userId:u1, type:1\n", {"firstAudio u1"}},
      {"first share audio frame dropped", [](QvMCloudCallback& c) { c.onFirstAudioFrame("u1", MERVOAudioStreamType_SUB); },
       "QvMCloudCallback->onFirstAudioFrame - userId:u1, type:3\n", {}},
      {"first local audio frame, no line", [](QvMCloudCallback& c) { c.onSendFirstLocalAudioFrame(); }, "", {"sentAudio"}},
      {"screen audio frame dropped", [](QvMCloudCallback& c) { c.onSendFirstLocalScreenAudioFrame(); }, "", {}},
      {"quality: local id filled, out of range is 0",
       [&](QvMCloudCallback& c) { c.onNetQuality({nullptr, 3}, remote, 2); }, "",
       {"quality " + me + " 3", "quality b 6", "quality c 0"}},
      {"connection lost", [](QvMCloudCallback& c) { c.onConnectionLost(); }, "QvMCloudCallback->onConnectionLost\n", {"lost"}},
      {"speed test dropped", [](QvMCloudCallback& c) { c.onSpeedTest(); }, "QvMCloudCallback->onSpeedTest\n", {}},
      {"volumes in order, absent id empty", [&](QvMCloudCallback& c) { c.onUserVolumes(volumes, 2, 99); }, "",
       {R"(volumes [{"userId":"a","volume":30},{"userId":"","volume":7}])"}},
      {"device activated", [](QvMCloudCallback& c) { c.onDeviceChange("mic-1", 0, MERVODeviceStateActive); },
       "QvMCloudCallback->onDeviceChange\n", {"active 0 mic-1"}},
      {"device of another state dropped",
       [](QvMCloudCallback& c) { c.onDeviceChange("mic-1", 0, static_cast<MERVODeviceState>(7)); },
       "QvMCloudCallback->onDeviceChange\n", {}},
      {"custom message dropped", [](QvMCloudCallback& c) { c.onRecvCustomCmdMsg(); },
       "QvMCloudCallback->onRecvCustomCmdMsg\n", {}},
      {"own share stopped with its reason", [](QvMCloudCallback& c) { c.onScreenCaptureStoped(4); },
       "QvMCloudCallback->onScreenCaptureStoped\n", {"myShareStopped 4"}},
      {"remote share paused, id not passed", [](QvMCloudCallback& c) { c.onRemoteScreenCapturePaused("u1"); },
       "QvMCloudCallback->onRemoteScreenCapturePaused\n", {"otherSharePaused"}},
      {"statistics dropped", [](QvMCloudCallback& c) { c.onStatistics(MERVOStatistics{}); }, "", {}},
  };
  for (const Row& row : rows) {
    // Adds the row's name to a failure message, since the failing line number is the same for
    // every row.
    SCOPED_TRACE(row.name);
    RecordingSdkEvents events;
    // Declared after the receiver it points to, so it is destroyed first and its pointer stays
    // valid throughout.
    QvMCloudCallback callback(events);
    // Started after construction, so only output from the event itself is captured.
    testing::internal::CaptureStdout();
    row.event(callback);
    // Fetching the text also ends the capture. GoogleTest allows one stdout capture at a time, so
    // this must happen before the next row starts its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(events.calls, row.calls);
  }
}

// A nonempty line and category are passed, so the empty output shows that they were ignored rather
// than absent.
TEST(QvMCloudLogCallback, KeepsNothing) {
  QvMCloudLogCallback log;
  testing::internal::CaptureStdout();
  log.onLog("secret line", 2, "cat");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
