/*
 * Tests the facade NqRTCCloudImpl by calling it and then reading the traces it leaves: captured
 * log lines, calls recorded by a substitute room manager, room state and events delivered to
 * application callbacks. Most cases go through TestFacade, which opens protected steps and can
 * hold or drain the message loop, so that thread order is set by signals rather than by sleeps.
 * The process-wide instance has its own cases, which use getInstance and destroyInstance and must
 * leave no instance behind. Log levels, decode switches, the log provider and signature
 * registrations are shared across the process too, so a case that changes one puts it back before
 * it ends.
 */
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/vtable_slot.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecordingRoomManager;

// Only against a hang, never a measured duration.
constexpr std::chrono::seconds kSafetyLimit{20};

// A one-way signal between threads.
class Signal {
 public:
  // Notifies under the lock: the waiter may destroy the signal once it wakes.
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cond_.notify_all();
  }
  // Returns false when the limit passes without a raise. Since raised_ is not reset, a wait that
  // begins after the raise returns at once, and one raise lets through several waiters.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kSafetyLimit, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool raised_ = false;
};

// The facade with its room manager replaced and the protected steps reachable.
class TestFacade : public NqRTCCloudImpl {
 public:
  // The base is constructed before room_, so the factory lambda has copied the shared pointer by
  // the time the parameter is moved from. The facade and the test therefore look at the same
  // recording manager.
  explicit TestFacade(std::shared_ptr<RecordingRoomManager> room = std::make_shared<RecordingRoomManager>())
      : NqRTCCloudImpl([room] { return room; }), room_(std::move(room)) {}
  ~TestFacade() override = default;

  using NqRTCCloudImpl::coreCallback;
  using NqRTCCloudImpl::msgLoop;
  using NqRTCCloudImpl::pendingSignatureCallback;
  using NqRTCCloudImpl::release;
  using NqRTCCloudImpl::roomInstance;
  using NqRTCCloudImpl::setEntryIds;

  // The test holds its own share of the manager, so the recorded calls can still be read after
  // release() has dropped the facade's.
  RecordingRoomManager& room() { return *room_; }

  // A body of the test's own through the facade's rule, recording where it
  // ran and what it was given.
  struct ProbeRun {
    std::thread::id thread;
    std::string text;
    // Tells a null text from an empty one, as both are stored as "" in text.
    bool textWasNull = false;
    std::string fmtp;
    bool hadOptional = false;
  };
  void probe(const char* text, const MERVOVideoEncParamExt& params, const MERVOVideoEncParamExt* optional) {
    // dispatch is given a member pointer of the base class, while the body belongs to the derived
    // one. The cast is valid because the object it is called on really is a TestFacade.
    dispatch("probe", static_cast<void (NqRTCCloudImpl::*)(const char*, const MERVOVideoEncParamExt&,
                                                           const MERVOVideoEncParamExt*)>(&TestFacade::probeInLoop),
             text, params, optional);
  }
  // Hands out a copy under the lock, because the loop thread may be adding a run while the test
  // thread reads.
  std::vector<ProbeRun> probeRuns() {
    std::lock_guard<std::mutex> lock(probeMutex_);
    return probeRuns_;
  }
  // Runs on the loop and waits there until released: later posts queue up.
  void holdLoop(Signal& held, Signal& release) {
    // The task keeps references to both signals, so they must live until it has finished: raise
    // release, then drain the loop before they leave scope. Without a raise the loop stays blocked
    // until the safety limit.
    msgLoop()->postTask([&held, &release] {
      held.raise();
      release.wait();
    });
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(held.wait());
  }
  // Everything posted so far has run.
  void drainLoop() {
    // Relies on the loop running tasks in posting order, so this task comes after those already
    // queued. Call it from another thread than the loop's: there it would wait for a task that
    // cannot start until the wait itself ends.
    Signal done;
    msgLoop()->postTask([&done] { done.raise(); });
    ASSERT_TRUE(done.wait());
  }

 private:
  void probeInLoop(const char* text, const MERVOVideoEncParamExt& params, const MERVOVideoEncParamExt* optional) {
    std::lock_guard<std::mutex> lock(probeMutex_);
    // A std::string must not be built from a null pointer, hence the fallbacks. The texts are
    // copied here so that the test can compare them after the arguments of this call are gone.
    probeRuns_.push_back({std::this_thread::get_id(), text ? text : "", text == nullptr,
                          params.fmtp ? params.fmtp : "", optional != nullptr});
  }

  std::shared_ptr<RecordingRoomManager> room_;
  std::mutex probeMutex_;
  std::vector<ProbeRun> probeRuns_;
};

// The messages of the captured lines, in order.
std::vector<std::string> messages() {
  // A snapshot: lines written after this call are not in the result, so call it again after each
  // step under test.
  std::vector<std::string> out;
  for (const auto& line : MediaLogCapture::lines()) out.push_back(line.message);
  return out;
}

// Index of the first message at or after `from` that contains text; -1 if none.
long find(const std::vector<std::string>& lines, const std::string& text, long from = 0) {
  // Matches part of a message, so a prefix such as "exitRoom In" is enough. Signed indexes leave
  // -1 free to mean none, which lets callers compare positions directly.
  for (long i = std::max(from, 0L); i < static_cast<long>(lines.size()); ++i) {
    if (lines[static_cast<size_t>(i)].find(text) != std::string::npos) return i;
  }
  return -1;
}

// Every line of the texts, in this order; fails with the first one missing.
void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  // Other lines may stand in between, and one line cannot serve two texts. With lines B, A, B and
  // texts A, B, A is found at 1, the search goes on from 2, and B is found there.
  long at = 0;
  for (const std::string& text : texts) {
    const long found = find(lines, text, at);
    ASSERT_GE(found, 0) << "missing, or out of order: " << text;
    at = found + 1;
  }
}

// Prints with %p so that the result can be matched against the addresses in log lines. 32 bytes
// hold a 64-bit address in hexadecimal with its prefix and terminator.
std::string pointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

// The facade's device manager watches virtual devices, not the machine's.
class NqRTCCloudImplTest : public testing::FacadeDevicesTest {};

// ---- Slot table.

TEST(NqRTCCloudImplSlotsTest, TheFacadeKeepsTheInterfaceSlotsAndEndsWithTheResolverCallback) {
  using testsupport::SlotOf;
  using testsupport::SlotRow;
  // Code built against the interface calls a virtual method by its position in the table. Adding,
  // removing or reordering a virtual method ahead of a listed one shifts its number and fails the
  // row, even though everything still compiles.
  testsupport::ExpectSlots({
      SlotRow{"addCallback", 2, SlotOf(&NqRTCCloudImpl::addCallback)},
      SlotRow{"enterRoom", 4, SlotOf(&NqRTCCloudImpl::enterRoom)},
      SlotRow{"getSDKVersion", 95, SlotOf(&NqRTCCloudImpl::getSDKVersion)},
      SlotRow{"SetMediaEngineAudioRenderMute", 102, SlotOf(&NqRTCCloudImpl::SetMediaEngineAudioRenderMute)},
      SlotRow{"onDnsResolved", 103, SlotOf(&NqRTCCloudImpl::onDnsResolved)},
  });
}

// ---- The dispatch rule.

// Every operation that follows the rule, called with plain arguments. The
// local preview's start and stop and the remote views have their own lines and test
// the room first (nq_rtc_cloud_impl_video_test.cpp); the render-callback and
// process-callback slots work on the caller's thread first and are checked
// with the custom capture; the audio-frame-callback slots write their own
// lines and are checked with the frame callbacks.
struct SlotCall {
  // Must be the name the operation writes to the log, since the test searches for this text
  // followed by " In" and " Out".
  const char* name;
  std::function<void(NqRTCCloud&)> call;
};

const std::vector<SlotCall>& dispatchedSlots() {
  // The arguments are static so that the lambdas can use them without capturing, and so that they
  // outlive the calls, whose bodies may run on the loop after the call has returned.
  static const MERVOParamsExt params;
  static const MERVOVideoEncParamExt enc;
  static const MERVORenderParams render{};
  static const MERVOAudioEncParamExt audioEnc;
  static const MERVOAudioProcessConfigExt apm;
  static const MERVOScreenCaptureSourceInfo source;
  // An operation newly put under the dispatch rule needs a row here, or neither its logging nor
  // its behaviour after release is checked.
  static const std::vector<SlotCall> rows = {
      {"enterRoom", [](NqRTCCloud& c) { c.enterRoom(params, MERVOAppScene{}); }},
      {"exitRoom", [](NqRTCCloud& c) { c.exitRoom(); }},
      {"switchRole", [](NqRTCCloud& c) { c.switchRole(MERVORoleType_ANCHOR); }},
      {"setDefaultStreamRecvMode", [](NqRTCCloud& c) { c.setDefaultStreamRecvMode(true, false); }},
      {"updateLocalView", [](NqRTCCloud& c) { c.updateLocalView(nullptr); }},
      {"muteLocalVideo", [](NqRTCCloud& c) { c.muteLocalVideo(true); }},
      {"muteRemoteVideoStream", [](NqRTCCloud& c) { c.muteRemoteVideoStream(nullptr, true); }},
      {"muteAllRemoteVideoStreams", [](NqRTCCloud& c) { c.muteAllRemoteVideoStreams(true); }},
      {"setVideoEncoderParam", [](NqRTCCloud& c) { c.setVideoEncoderParam(enc); }},
      {"setNetworkQosParam", [](NqRTCCloud& c) { c.setNetworkQosParam(MERVONetworkQosParam{}); }},
      {"setLocalRenderParams", [](NqRTCCloud& c) { c.setLocalRenderParams(render); }},
      {"setVideoEncoderRotation", [](NqRTCCloud& c) { c.setVideoEncoderRotation(MERVOVideoRotation{}); }},
      {"setVideoEncoderMirror", [](NqRTCCloud& c) { c.setVideoEncoderMirror(true); }},
      {"setRemoteRenderParams", [](NqRTCCloud& c) { c.setRemoteRenderParams("u1", MERVOVideoStreamType{}, render); }},
      {"enableSmallVideoStream", [](NqRTCCloud& c) { c.enableSmallVideoStream(true, enc); }},
      {"enableMiddleVideoStream", [](NqRTCCloud& c) { c.enableMiddleVideoStream(true, enc); }},
      {"setRemoteVideoStreamType", [](NqRTCCloud& c) { c.setRemoteVideoStreamType("u1", MERVOVideoStreamType{}); }},
      {"startLocalAudio", [](NqRTCCloud& c) { c.startLocalAudio(MERVOAudioQuality{}); }},
      {"stopLocalAudio", [](NqRTCCloud& c) { c.stopLocalAudio(); }},
      {"muteLocalAudio", [](NqRTCCloud& c) { c.muteLocalAudio(true); }},
      {"muteRemoteAudio", [](NqRTCCloud& c) { c.muteRemoteAudio("u1", MERVOAudioStreamType{}, true); }},
      {"muteAllRemoteAudio", [](NqRTCCloud& c) { c.muteAllRemoteAudio(true); }},
      {"setRemoteAudioVolume", [](NqRTCCloud& c) { c.setRemoteAudioVolume("u1", 50); }},
      {"setAudioCaptureVolume", [](NqRTCCloud& c) { c.setAudioCaptureVolume(50); }},
      {"getAudioCaptureVolume", [](NqRTCCloud& c) { c.getAudioCaptureVolume(); }},
      {"setAudioPlayoutVolume", [](NqRTCCloud& c) { c.setAudioPlayoutVolume(50); }},
      {"getAudioPlayoutVolume", [](NqRTCCloud& c) { c.getAudioPlayoutVolume(); }},
      {"enableAudioVolumeEvaluation", [](NqRTCCloud& c) { c.enableAudioVolumeEvaluation(300); }},
      {"setAudioEncoderParam", [](NqRTCCloud& c) { c.setAudioEncoderParam(audioEnc); }},
      {"enableAudioCaptureVolumeAutoChange", [](NqRTCCloud& c) { c.enableAudioCaptureVolumeAutoChange(true); }},
      {"changeApmConfig", [](NqRTCCloud& c) { c.changeApmConfig(MERVOAudioType_MIC, apm); }},
      {"startSystemAudioLoopback", [](NqRTCCloud& c) { c.startSystemAudioLoopback(); }},
      {"stopSystemAudioLoopback", [](NqRTCCloud& c) { c.stopSystemAudioLoopback(); }},
      {"setSystemAudioLoopbackVolume", [](NqRTCCloud& c) { c.setSystemAudioLoopbackVolume(50); }},
      {"muteLocalScreenAudio", [](NqRTCCloud& c) { c.muteLocalScreenAudio(true); }},
      {"startScreenCapture", [](NqRTCCloud& c) { c.startScreenCapture(nullptr, MERVOVideoStreamType{}, nullptr); }},
      {"stopScreenCapture", [](NqRTCCloud& c) { c.stopScreenCapture(); }},
      {"pauseScreenCapture", [](NqRTCCloud& c) { c.pauseScreenCapture(); }},
      {"muteScreenCapture", [](NqRTCCloud& c) { c.muteScreenCapture(true); }},
      {"resumeScreenCapture", [](NqRTCCloud& c) { c.resumeScreenCapture(); }},
      {"selectScreenCaptureTarget",
       [](NqRTCCloud& c) { c.selectScreenCaptureTarget(source, RECT{}, MERVOScreenCaptureProperty{}); }},
      {"setSubStreamEncoderParam", [](NqRTCCloud& c) { c.setSubStreamEncoderParam(enc); }},
      {"setSubStreamMixVolume", [](NqRTCCloud& c) { c.setSubStreamMixVolume(50); }},
      {"enableCustomVideoCapture", [](NqRTCCloud& c) { c.enableCustomVideoCapture(true); }},
      {"enableCustomAudioCapture", [](NqRTCCloud& c) { c.enableCustomAudioCapture(true); }},
      {"enableCustomImageCapture", [](NqRTCCloud& c) { c.enableCustomImageCapture(true); }},
  };
  return rows;
}

TEST_F(NqRTCCloudImplTest, EveryDispatchedSlotLogsInAndOutWhileItHasALoopAndOnlyTheNullLineAfterRelease) {
  TestFacade facade;
  MediaLogCapture capture(kLogInfo);
  auto expectEverySlot = [&facade](bool released) {
    for (const SlotCall& row : dispatchedSlots()) {
      SCOPED_TRACE(std::string(row.name) + (released ? " after release" : " with a loop"));
      // The second pass repeats the names of the first, so a leftover line could otherwise satisfy
      // the search for this row.
      MediaLogCapture::clear();
      row.call(facade);
      const std::vector<std::string> lines = messages();
      const long in = find(lines, std::string(row.name) + " In");
      const long out = find(lines, std::string(row.name) + " Out");
      EXPECT_GE(in, 0);
      // One comparison covers both passes. With a loop the null line is missing, so -1 > 0 is
      // false, equal to released. After release In is at 0 and the null line must follow, say at
      // 1, so 1 > 0 is true.
      EXPECT_EQ(find(lines, "m_msgLoop is null.") > in, released);
      if (released) {
        EXPECT_LT(out, 0);
      } else {
        // The lines were read as soon as the call returned, so Out has to be written by then,
        // whether or not the posted body has run.
        EXPECT_GT(out, in);
      }
    }
  };
  // This pass has to come first, because release() takes the loop away for good in this facade.
  expectEverySlot(false);
  facade.release();
  expectEverySlot(true);
}

TEST_F(NqRTCCloudImplTest, FromAnotherThreadABodyIsPostedWithCopiesOfTextsAndRecords) {
  TestFacade facade;
  Signal held;
  Signal go;
  facade.holdLoop(held, go);

  // Writable arrays rather than literals, because the test overwrites them later to show that the
  // queued body does not read the caller's memory.
  char text[] = "user-1";
  char fmtp[] = "profile=1";
  MERVOVideoEncParamExt params;
  params.fmtp = fmtp;
  facade.probe(text, params, &params);
  // The temporary record is destroyed at the end of this statement, while the body is still queued
  // behind the held task. The reference parameter must therefore have been copied when it was
  // posted, and the null text must arrive as null, not as empty.
  facade.probe(nullptr, MERVOVideoEncParamExt{}, nullptr);
  // The call has returned with the loop held: the body waits in the queue,
  // and the caller may reuse its buffers.
  EXPECT_TRUE(facade.probeRuns().empty());
  // The replacements are exactly as long as the originals, 6 and 9 characters, so with the
  // terminator they fit the arrays.
  std::strcpy(text, "XXXXXX");
  std::strcpy(fmtp, "XXXXXXXXX");
  // Has to precede the drain, whose own task is queued behind the one that is holding the loop.
  go.raise();
  facade.drainLoop();

  const auto runs = facade.probeRuns();
  ASSERT_EQ(runs.size(), 2u);
  // The body must have run on the loop's thread and not on the one that called probe.
  EXPECT_EQ(runs[0].thread, facade.msgLoop()->getThreadId());
  EXPECT_EQ(runs[0].text, "user-1");
  EXPECT_EQ(runs[0].fmtp, "profile=1");
  EXPECT_TRUE(runs[0].hadOptional);
  EXPECT_TRUE(runs[1].textWasNull);
  EXPECT_FALSE(runs[1].hadOptional);
}

TEST_F(NqRTCCloudImplTest, OnTheLoopThreadABodyRunsBeforeTheCallReturns) {
  TestFacade facade;
  std::vector<std::string> order;
  Signal done;
  // order is written on the loop thread and read here after the wait. The signal's mutex makes the
  // entry visible, so the vector needs no lock.
  facade.msgLoop()->postTask([&] {
    facade.probe("inline", MERVOVideoEncParamExt{}, nullptr);
    // Had probe posted its body, the body would be queued behind this very task and probeRuns()
    // would still be empty at this point.
    order.push_back(facade.probeRuns().empty() ? "returned before the body" : "body, then return");
    done.raise();
  });
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(order, std::vector<std::string>{"body, then return"});
}

TEST_F(NqRTCCloudImplTest, VolumeGettersWaitForTheirBodyOnTheLoop) {
  TestFacade facade;
  // The pointers name the interface's methods, so the calls go through virtual dispatch as an
  // application's would.
  for (auto getter : {&NqRTCCloud::getAudioCaptureVolume, &NqRTCCloud::getAudioPlayoutVolume}) {
    // The loop runs in posting order: once the getter's body has run, so
    // has the task posted before it.
    std::atomic<bool> earlierTaskRan{false};
    // The yield gives the test thread a chance to run ahead, which makes a getter that returns
    // without waiting more likely to be caught with the flag still false.
    facade.msgLoop()->postTask([&earlierTaskRan] {
      std::this_thread::yield();
      earlierTaskRan = true;
    });
    EXPECT_EQ((facade.*getter)(), 0);
    EXPECT_TRUE(earlierTaskRan);
  }
}

TEST_F(NqRTCCloudImplTest, VolumeGettersAfterReleaseReturnWithoutWaiting) {
  TestFacade facade;
  // With the loop gone no body can run to wake the caller, so a getter that still waited would
  // hang here. Both must fall back to 0.
  facade.release();
  EXPECT_EQ(facade.getAudioCaptureVolume(), 0);
  EXPECT_EQ(facade.getAudioPlayoutVolume(), 0);
}

// ---- Construction and release.

TEST_F(NqRTCCloudImplTest, ConstructionAndReleaseWriteTheirLinesInOrder) {
  testing::ProviderScope provider;
  // Level 0 keeps verbose lines, so that the construction and release lines pass the threshold.
  applySdkLogLevel(0);
  std::string at;  // the facade's address as its lines print it
  {
    TestFacade facade;
    // Saved as text while the facade exists, because the lines are compared after it has been
    // destroyed.
    at = "(" + pointerText(&facade) + ")";
    EXPECT_EQ(facade.getRoomState(), NqRTCCloudImpl::kRoomStateCreated);
    // A default-constructed id stands for no thread, so a different one shows that the constructor
    // has already started the loop.
    EXPECT_NE(facade.msgLoop()->getThreadId(), std::thread::id());
  }
  // The facade's release of the provider delivered every line queued.
  std::vector<std::string> lines;
  // Read after the block on purpose: the facade's destructor performs the release, and its closing
  // lines are part of what is expected.
  for (const auto& line : provider.callback.lines()) lines.push_back(line.text);
  applySdkLogLevel(kInitialSdkLogLevel);
  expectInOrder(lines, {"NqRTCCloudImpl Init begin!" + at, "NqRTCCloudImpl Init end!" + at,
                        "NqRTCCloudImpl release begin!" + at, "exitRoom In", "exitRoom Out",
                        "NqRTCCloudImpl release end!" + at});
}

// What the application callbacks saw, in order.
class Seen {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    cond_.notify_all();
  }
  // Waits for at least count entries and returns false at the safety limit. Deliveries come from
  // other threads, so a test that reads entries() without waiting or releasing first may see too
  // few.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kSafetyLimit, [&] { return entries_.size() >= count; });
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> entries_;
};

class RecordingCloudCallback : public NqRTCCloudCallback {
 public:
  RecordingCloudCallback(std::string name, Seen& seen) : name_(std::move(name)), seen_(seen) {}
  // One entry per event in the form name:code:message, for instance "a:-7:first". A null message
  // is recorded as empty text.
  void onError(MERVOAVError code, const char* message, void*) override {
    seen_.add(name_ + ":" + std::to_string(code) + ":" + (message ? message : ""));
  }

 private:
  std::string name_;
  // Not owned: the Seen object must outlive the callback, so tests declare it first.
  Seen& seen_;
};

TEST_F(NqRTCCloudImplTest, ReleasingWhileInTheRoomLeavesItThenStopsTheHubThenTheServices) {
  TestFacade facade;
  Seen seen;
  RecordingCloudCallback callback("a", seen);
  facade.addCallback(&callback);
  // The manager is made on the first request. Without this call the release would have none to
  // shut down, and the deinit expected at the end would not be recorded.
  ASSERT_TRUE(facade.roomInstance());
  // Sets the state directly instead of entering a room, so the release starts from the in-room
  // state without an enterRoom call.
  facade.setRoomState(NqRTCCloudImpl::kRoomStateInRoom);

  MediaLogCapture capture(kLogInfo);
  facade.release();
  const std::vector<std::string> lines = messages();
  // The order matters: leaving the room needs the loop and comes first, and the hub's worker stops
  // after that, before the release ends.
  expectInOrder(lines, {"NqRTCCloudImpl release begin!", "exitRoom In", "exitRoom Out", "StopWorkThread In",
                        "StopWorkThread Out", "NqRTCCloudImpl release end!"});
  EXPECT_EQ(facade.getRoomState(), NqRTCCloudImpl::kRoomStateReleased);
  EXPECT_FALSE(facade.msgLoop());
  EXPECT_FALSE(facade.coreCallback());
  // Shutting the manager down must be the last thing asked of it. An operation recorded after
  // deinit would fail here.
  EXPECT_EQ(facade.room().calls().back().operation, "deinit");
}

// The hub takes the loop as a plain pointer on a producer thread and posts
// to it afterwards; a release in between must leave that post harmless.
TEST_F(NqRTCCloudImplTest, ALoopPointerTakenBeforeTheReleaseRefusesLaterPosts) {
  TestFacade facade;
  // Imitates a producer that has read the pointer but has not posted yet. The loop object has to
  // stay in existence after the facade gives up its own pointer, or the post below would touch
  // freed memory.
  MsgLoop* taken = facade.msgLoop().get();
  ASSERT_NE(taken, nullptr);
  facade.release();
  EXPECT_FALSE(facade.msgLoop());
  MediaLogCapture capture(kLogInfo);
  bool ran = false;
  taken->postTask([&ran] { ran = true; });
  // Can be checked at once with a plain bool, because a refused task is neither queued nor run
  // later.
  EXPECT_FALSE(ran);
  EXPECT_GE(find(messages(), "post a task to the released mervo msg loop, refused."), 0);
}

TEST_F(NqRTCCloudImplTest, ASecondReleaseStopsNothingTwice) {
  // Held by pointer so that the destructor, which releases again, can run in the middle of the
  // test while its lines are being captured.
  auto facade = std::make_unique<TestFacade>();
  Seen seen;
  RecordingCloudCallback callback("a", seen);
  facade->addCallback(&callback);
  facade->release();
  MediaLogCapture capture(kLogInfo);
  facade.reset();
  const std::vector<std::string> lines = messages();
  // The second release goes through the same steps, but exitRoom now finds no loop and writes the
  // null line instead of running its body.
  expectInOrder(lines, {"NqRTCCloudImpl release begin!", "exitRoom In", "m_msgLoop is null.",
                        "NqRTCCloudImpl release end!"});
  EXPECT_LT(find(lines, "ThreadPool stop exception"), 0);
  // The hub was stopped and dropped by the first release, so its worker must not be stopped again.
  EXPECT_LT(find(lines, "StopWorkThread In"), 0);
}

// ---- Callback registration.

TEST_F(NqRTCCloudImplTest, TheFirstCallbackMakesTheHubAndTheRoomIdleAndEventsReachCallbacksInOrder) {
  TestFacade facade;
  // A null callback is ignored altogether: it neither makes the hub nor moves the room state on
  // from created.
  facade.addCallback(nullptr);
  EXPECT_FALSE(facade.coreCallback());
  EXPECT_EQ(facade.getRoomState(), NqRTCCloudImpl::kRoomStateCreated);

  Seen seen;
  RecordingCloudCallback first("a", seen);
  RecordingCloudCallback second("b", seen);
  facade.addCallback(&first);
  const std::shared_ptr<NqRTCCoreCallback> hub = facade.coreCallback();
  ASSERT_TRUE(hub);
  EXPECT_EQ(facade.getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
  // Moves the state away from idle, so that a second addCallback which set it again would show up
  // below.
  facade.setRoomState(NqRTCCloudImpl::kRoomStateEntering);
  facade.addCallback(&second);
  EXPECT_EQ(facade.coreCallback(), hub);
  // Only the first callback sets the state.
  EXPECT_EQ(facade.getRoomState(), NqRTCCloudImpl::kRoomStateEntering);

  hub->onError(-7, "first", nullptr);
  // Both deliveries of the first event have to arrive before a callback is removed. Otherwise the
  // removal could overtake the delivery to "a" and the expected list would vary from run to run.
  ASSERT_TRUE(seen.waitFor(2));
  facade.removeCallback(&first);
  hub->onError(-8, "second", nullptr);
  // The release drains the loop and the callback pool.
  facade.release();
  // Within one event the callbacks are reached in the order they were added, and the removed one
  // misses the second event.
  EXPECT_EQ(seen.entries(), (std::vector<std::string>{"a:-7:first", "b:-7:first", "b:-8:second"}));
}

// ---- Process-wide instance.

TEST_F(NqRTCCloudImplTest, SixteenFirstCallsOfTheGetterBuildOneInstance) {
  constexpr int kThreads = 16;
  std::vector<NqRTCCloud*> got(kThreads, nullptr);
  {
    std::vector<std::thread> threads;
    Signal start;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Holds the threads back until they have been created, so that their first calls fall as
        // close together as possible.
        start.wait();
        // Each thread writes its own element and the vector is not resized, so no lock is needed.
        // The joins below make the results visible to the test thread.
        got[static_cast<size_t>(i)] = NqRTCCloudImpl::getInstance();
      });
    }
    start.raise();
    for (auto& thread : threads) thread.join();
  }
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(std::set<NqRTCCloud*>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(NqRTCCloudImpl::getInstance(), got[0]);
  // The instance outlives the test unless it is destroyed here, and a later case would then start
  // with a used one.
  NqRTCCloudImpl::destroyInstance();
}

TEST_F(NqRTCCloudImplTest, DestroyInstanceStopsTheHubsDeliveriesBeforeTheRelease) {
  NqRTCCloud* instance = NqRTCCloudImpl::getInstance();
  ASSERT_NE(instance, nullptr);
  Seen seen;
  RecordingCloudCallback callback("a", seen);
  instance->addCallback(&callback);
  MediaLogCapture capture(kLogInfo);
  NqRTCCloudImpl::destroyInstance();
  // Deliveries stop before the release begins, while the hub's worker is stopped inside it. The
  // callback is a local that was not removed, so it relies on this order.
  expectInOrder(messages(), {"StopCoreCallback In", "StopCoreCallback Out", "NqRTCCloudImpl release begin!",
                             "StopWorkThread In", "NqRTCCloudImpl release end!"});
  NqRTCCloudImpl::destroyInstance();  // none left: nothing happens
}

// An application callback that asks for the instance while destroyInstance
// waits for the callback thread to finish.
class GetterDuringTeardownCallback : public NqRTCCloudCallback {
 public:
  void onError(MERVOAVError, const char*, void*) override {
    entered.raise();
    const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
    // Holds the callback until the log shows that the release has begun, so the getter is asked in
    // the middle of the teardown. The loop reads the captured lines, so the test must start its
    // capture before it sends the event.
    while (find(messages(), "NqRTCCloudImpl release begin!") < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks from a separate thread so that a getter that blocks costs this callback no more than
    // the safety limit, instead of locking it and the teardown together.
    asker = std::thread([this] {
      got.store(NqRTCCloudImpl::getInstance());
      answered.raise();
    });
    // False means that no answer came within the limit.
    returned = answered.wait();
  }

  Signal entered;
  Signal answered;
  std::thread asker;
  std::atomic<NqRTCCloud*> got{nullptr};
  bool returned = false;
};

TEST_F(NqRTCCloudImplTest, TheGetterAnswersACallbackThatRunsWhileTheInstanceIsDestroyed) {
  // Exists to name a protected method. The member pointer taken through it has the base class as
  // its type, so it can be applied to the real instance, which is not an Access.
  struct Access : NqRTCCloudImpl {
    using NqRTCCloudImpl::coreCallback;
  };
  NqRTCCloud* instance = NqRTCCloudImpl::getInstance();
  ASSERT_NE(instance, nullptr);
  GetterDuringTeardownCallback callback;
  instance->addCallback(&callback);
  const std::shared_ptr<NqRTCCoreCallback> hub = (static_cast<NqRTCCloudImpl*>(instance)->*&Access::coreCallback)();
  ASSERT_TRUE(hub);
  MediaLogCapture capture(kLogInfo);
  hub->onError(-1, "teardown", nullptr);
  // The callback must already be running when the teardown starts, or the teardown could stop
  // deliveries first and the callback would not be reached.
  ASSERT_TRUE(callback.entered.wait());
  std::thread destroyer([] { NqRTCCloudImpl::destroyInstance(); });
  // Joined before the asker: asker is assigned on the callback thread, and only when the teardown
  // has finished waiting for that callback is it certain to be set and fit to join.
  destroyer.join();
  callback.asker.join();
  // The callback is answered, with the instance still being released,
  // instead of waiting on the teardown that waits for the callback.
  EXPECT_TRUE(callback.returned);
  // Compares addresses only, because the instance itself has been destroyed by now.
  EXPECT_EQ(callback.got.load(), instance);
  // What a late answer built once the teardown let it through.
  NqRTCCloudImpl::destroyInstance();
}

// ---- Version, log and parameter settings.

TEST_F(NqRTCCloudImplTest, TheVersionIsBuiltOnceWithTheEngineVersion) {
  TestFacade facade;
  const char* first = facade.getSDKVersion();
  // Compares pointers, not texts: the second call must return the same stored string instead of
  // building a new one.
  EXPECT_EQ(first, facade.getSDKVersion());
  // The text is the SDK's own version, a dash and the engine's version. The SDK part is repeated
  // in the log line checks further down, so a new version has to be entered there as well.
  EXPECT_EQ(std::string(first), std::string("5.2024.6.0_00_hotfix3-") + ime::fake::Instance().GetVersion());
}

TEST_F(NqRTCCloudImplTest, LogLevelsSetTheLoggerThreshold) {
  struct Row {
    const char* proves;
    int32_t level;
    int before;
    int threshold;
  };
  // From -1 to 5 the threshold is 5 minus the level: level 2 gives 3 and level 5 gives 0. Level 6
  // would give -1, so the threshold is left alone. The starting value differs from the result in
  // the other rows, so a call without effect fails there.
  const Row rows[] = {
      {"below zero lets everything through", -1, 3, 6}, {"zero keeps verbose lines", 0, 3, 5},
      {"two keeps information lines", 2, 5, 3},         {"four keeps only errors", 4, 3, 1},
      {"five silences the logger", 5, 3, 0},            {"six is stored, the threshold stays", 6, 2, 2},
  };
  TestFacade facade;
  const int saved = xlogGetLevel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    xlogSetLevel(row.before);
    facade.setLogLevel(row.level);
    EXPECT_EQ(xlogGetLevel(), row.threshold);
    // The level is stored as given even where the threshold does not follow it, as with 6.
    EXPECT_EQ(getSdkLogLevel(), row.level);
  }
  xlogSetLevel(saved);
  applySdkLogLevel(kInitialSdkLogLevel);
}

TEST_F(NqRTCCloudImplTest, TheLogCallbackReceivesTheVersionLineAndTheEngineLogsThroughTheBridge) {
  testing::ProviderScope provider;
  {
    TestFacade facade;
    applySdkLogLevel(0);
    // The fake engine is shared by the process and may hold calls from earlier cases, so the test
    // counts from here.
    const size_t engineCalls = ime::fake::Instance().InitLogCalls().size();
    testing::RecordingLogCallback callback;
    facade.setLogCallback(&callback);
    const auto calls = ime::fake::Instance().InitLogCalls();
    ASSERT_EQ(calls.size(), engineCalls + 1);
    EXPECT_NE(calls.back().callback, nullptr);
    // The two scales run in opposite directions: a threshold of 5 becomes engine level 0, and a
    // threshold of 3 becomes 2.
    EXPECT_EQ(calls.back().level, 5 - xlogGetLevel());
    const std::string version = facade.getSDKVersion();
    // The release flushes queued lines to the callback. Reading them earlier could miss the
    // version line.
    facade.release();
    std::string found;
    for (const auto& line : callback.lines()) {
      if (line.text.find("mervo-version:") != std::string::npos) found = line.text;
    }
    // Hash and build time differ from build to build, so only their shape is checked: 40
    // hexadecimal digits, then 8 digits, an underscore and 6 more.
    EXPECT_TRUE(std::regex_search(found, std::regex("mervo-version:5\\.2024\\.6\\.0_00_hotfix3;git-hash:[0-9a-f]{40} "
                                                    "compile-time:[0-9]{8}_[0-9]{6} full-version:")))
        << found;
    EXPECT_NE(found.find("full-version:" + version + " max-tag:5.2024.6.0_00_hotfix3 branch:"), std::string::npos)
        << found;
    // The callback is declared after the facade and so is destroyed before it. The facade's
    // destructor still writes release lines, which would go to a dead object if the provider kept
    // the pointer.
    NqRTCLogCallBackProvider::getInstance().setCallback(nullptr);
  }
  applySdkLogLevel(kInitialSdkLogLevel);
}

TEST_F(NqRTCCloudImplTest, DecodeSwitchesByKind) {
  struct Row {
    const char* proves;
    int32_t kind;
    bool audioAfter;
    bool videoAfter;
    const char* line;  // null: none
  };
  const Row rows[] = {
      {"kind 1 is remote audio", 1, false, true, "mervo_sdk: set audioDecodeEnable(0)"},
      {"kind 0 is remote video", 0, true, false, "mervo_sdk: set videoDecodeEnable(0)"},
      {"any other kind does nothing", 2, true, true, nullptr},
  };
  TestFacade facade;
  MediaLogCapture capture(kLogInfo);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Both switches are turned on again before each row, so that what is off afterwards is the
    // work of this row alone.
    facade.setDecodeEnable(1, true);
    facade.setDecodeEnable(0, true);
    MediaLogCapture::clear();
    facade.setDecodeEnable(row.kind, false);
    EXPECT_EQ(isAudioDecodeEnabled(), row.audioAfter);
    EXPECT_EQ(isVideoDecodeEnabled(), row.videoAfter);
    const auto lines = messages();
    if (row.line) {
      // Compares the whole list, so a second line, or one for the other switch, fails as well.
      EXPECT_EQ(lines, std::vector<std::string>{row.line});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // The switches belong to the process and not to the facade, so they are left on for later cases.
  facade.setDecodeEnable(1, true);
  facade.setDecodeEnable(0, true);
}

TEST_F(NqRTCCloudImplTest, ParametersHandTheEngineMemberOnInOneLineAndIgnoreEverythingElse) {
  struct Row {
    const char* proves;
    const char* input;
    // No value means that nothing is handed to the engine, which differs from handing over an
    // empty text.
    std::optional<std::string> engine;
  };
  const Row rows[] = {
      {"null text", nullptr, std::nullopt},
      {"empty text", "", std::nullopt},
      {"text that is not JSON", "not json", std::nullopt},
      {"cut-off JSON", "{\"iRTCEngine\":", std::nullopt},
      {"an array", "[1,2]", std::nullopt},
      {"an object without the member", "{\"other\":1}", std::nullopt},
      {"the member serialised without spaces", "{ \"iRTCEngine\" : { \"a\" : 1 }, \"b\": 2 }", "{\"a\":1}"},
      {"UTF-8 kept as it is", "{\"iRTCEngine\":\"\u00e9\"}", "\"\xc3\xa9\""},
      {"a settings tree a hundred levels deep kept", nullptr, std::string(100, '[') + std::string(100, ']')},
      {"a member nested a million levels deep dropped", nullptr, std::nullopt},
  };
  // Built here: too long for a literal.
  const std::string hundredDeep = "{\"iRTCEngine\":" + std::string(100, '[') + std::string(100, ']') + "}";
  // Tests the depth limit: code that recursed once for each of a million levels would run out of
  // stack, so the member has to be dropped rather than followed.
  const std::string millionDeep = "{\"iRTCEngine\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  const char* const builtInputs[] = {hundredDeep.c_str(), millionDeep.c_str()};
  // The last rows take their input from builtInputs in the same order. With 10 rows and 2 built
  // inputs this is 8, so row 8 gets the hundred levels and row 9 the million, while row 0 keeps
  // its real null. New rows go before these two.
  const size_t firstBuilt = std::size(rows) - std::size(builtInputs);
  TestFacade facade;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.proves);
    const char* input = i >= firstBuilt ? builtInputs[i - firstBuilt] : row.input;
    EXPECT_EQ(NqRTCCloudImpl::engineParameters(input), row.engine);
    // The result is checked through engineParameters above. This call only shows that malformed
    // input does not throw out of the public method.
    EXPECT_NO_THROW(facade.setParameters(input));
  }
}

TEST_F(NqRTCCloudImplTest, EngineAudioMuteReachesTheRoomOnlyWithARoom) {
  TestFacade facade;
  facade.SetMediaEngineAudioRenderMute(true);  // no room manager yet
  ASSERT_TRUE(facade.roomInstance());
  facade.SetMediaEngineAudioRenderMute(true);  // no room id yet
  // Neither call may be recorded: the first had no manager to reach, the second had a manager but
  // no room id to pass on.
  EXPECT_TRUE(facade.room().calls().empty());
  facade.setEntryIds("u1", "r1");
  MediaLogCapture capture(kLogInfo);
  facade.SetMediaEngineAudioRenderMute(true);
  // Index 0, not merely present: the operation must write this line before any other.
  EXPECT_EQ(find(messages(), "======SetMediaEngineAudioRenderMute 1"), 0);
  ASSERT_EQ(facade.room().calls().size(), 1u);
  EXPECT_EQ(facade.room().calls()[0].operation, "SetMediaEngineAudioRenderMute");
  EXPECT_EQ(facade.room().calls()[0].texts, std::vector<std::string>{"r1"});
}

// Reports a length of zero and fills in nothing, since the test is only concerned with which
// object is registered.
class StubSignature : public MERVOCustomeSignatureCallback {
 public:
  void GetCustomSignatureConfigLength(uint32_t* length) override { *length = 0; }
  void GetCustomSignatureConfigContent(MERVOCustomSignatureConfig*) override {}
};

TEST_F(NqRTCCloudImplTest, ASignatureCallbackWaitsForTheEntryOrIsRegisteredForTheCurrentOne) {
  TestFacade facade;
  StubSignature before;
  StubSignature during;
  facade.setCustomeSignatureCallback(&before);
  // Without a room and user there is nothing to register the callback under, so it is kept until
  // an entry.
  EXPECT_EQ(facade.pendingSignatureCallback(), &before);
  facade.setEntryIds("u1", "r1");
  MediaLogCapture capture(kLogInfo);
  facade.setCustomeSignatureCallback(&during);
  // Once the ids are known the new callback is registered for them directly, and the pending one
  // is not replaced.
  EXPECT_EQ(facade.pendingSignatureCallback(), &before);
  EXPECT_GE(find(messages(), "set signature callback roomId(r1),userId(u1),cb(" + pointerText(&during) + ")"), 0);
  // The registration lies outside the facade and points to a local of this test, so it is cleared
  // before that goes out of scope. The room comes first here, whereas setEntryIds takes the user
  // first.
  NqRTCHttplib::setSignatureCallback("r1", "u1", nullptr);
}

// ---- Support routines.

TEST(NqRTCCloudImplSupportTest, EnterParamsAreCopiedWithoutNullTexts) {
  char user[] = "u1";
  // The null in the middle is counted by backupServerCount but must be skipped, so three entries
  // become two and the one after the gap is kept.
  const char* backups[] = {"https://a:1", nullptr, "https://c:3"};
  MERVOParamsExt params;
  params.userId = user;
  params.strRoomId = "r1";
  params.sdkAppId = 7;
  params.backupServers = backups;
  params.backupServerCount = 3;
  params.enableAutoPlayer = 0;
  NqRTCCloudImpl::EnterRoomParams copy;
  // A target that has been used before must not keep old values: params sets no server address, so
  // this text has to be replaced by an empty one.
  copy.serverAddress = "left over";
  NqRTCCloudImpl::copyEnterRoomParams(copy, params);
  // Changes the source after the copy, so a target that had merely kept the pointer would now read
  // "X1".
  user[0] = 'X';
  EXPECT_EQ(copy.userId, "u1");
  EXPECT_EQ(copy.strRoomId, "r1");
  EXPECT_EQ(copy.serverAddress, "");
  EXPECT_EQ(copy.sdkAppId, 7u);
  EXPECT_EQ(copy.enableAutoPlayer, 0);
  EXPECT_EQ(copy.backupServers, (std::vector<std::string>{"https://a:1", "https://c:3"}));
  EXPECT_EQ(copy.signatureCallback, nullptr);
}

TEST(NqRTCCloudImplSupportTest, AddressesMoveOnceEachInAnOrderThatVariesFromCallToCall) {
  struct Row {
    const char* proves;
    std::vector<std::string> input;
  };
  const Row rows[] = {{"empty input appends nothing", {}},
                      {"one entry moves", {"a"}},
                      {"every entry moves once", {"a", "b", "c", "d", "e"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    std::vector<std::string> input = row.input;
    // Starts with an entry of its own to show that addresses are appended behind existing ones,
    // which keep their place.
    std::vector<std::string> output{"kept"};
    NqRTCCloudImpl::randomizeAddressOrder(input, output);
    EXPECT_TRUE(input.empty());
    ASSERT_EQ(output.size(), row.input.size() + 1);
    EXPECT_EQ(output[0], "kept");
    std::vector<std::string> moved(output.begin() + 1, output.end());
    // Sorting takes the random order out of the comparison. The inputs in the rows have to be
    // sorted themselves for this to match.
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, row.input);
  }
  // Calls within the same second still differ.
  std::set<std::vector<std::string>> orders;
  // Five addresses have 120 possible orders, so twenty equal results in a row practically mean
  // that the order does not change between calls.
  for (int i = 0; i < 20; ++i) {
    std::vector<std::string> input{"a", "b", "c", "d", "e"};
    std::vector<std::string> output;
    NqRTCCloudImpl::randomizeAddressOrder(input, output);
    orders.insert(output);
  }
  EXPECT_GT(orders.size(), 1u);
}

TEST_F(NqRTCCloudImplTest, PublicationIdsStartAsNone) {
  TestFacade facade;
  // Before anything is published the ids are -1, which leaves 0 free as a real id, and the user
  // and room texts are empty rather than null.
  EXPECT_EQ(facade.getMicAudioPublicationId(), -1);
  EXPECT_EQ(facade.getVideoPublicationId(), -1);
  EXPECT_EQ(facade.getScreenPublicationId(), -1);
  EXPECT_EQ(facade.getScreenAudioPublicationId(), -1);
  EXPECT_EQ(facade.getUserId(), "");
  EXPECT_EQ(facade.getRoomId(), "");
}

}  // namespace
}  // namespace mervo
