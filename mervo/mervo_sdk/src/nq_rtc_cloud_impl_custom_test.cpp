// Application-fed video, image and audio, the process callback and the
// render callbacks of the facade, on a recording room manager.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame_process_callback.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_custom_audio_source.h"
#include "mervo/mervo_sdk/src/nq_rtc_custom_video_source.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecordingLogIntake;
using testing::RecordingRoomManager;
using Texts = std::vector<std::string>;

constexpr const char* kRoom = "r1";
// Upper bound for a wait on errors. A wait ends as soon as its condition holds, so the full 20
// seconds pass just when an expected error does not arrive.
constexpr auto kSafetyLimit = std::chrono::seconds(20);

// Tests make it on the heap: a stack slot reused by another test would look
// to ThreadSanitizer like the same mutexes taken in another order.
class CustomFacade : public testing::LoopFacade {
 public:
  // inRoom: entered with a conference; otherwise idle before any entry.
  explicit CustomFacade(bool inRoom,
                        std::shared_ptr<RecordingRoomManager> room = std::make_shared<RecordingRoomManager>())
      : LoopFacade([room] { return room; }), room_(std::move(room)) {
    // The instance is asked for before any conference or room state is set, and whatever this
    // setup records is wiped by the clear() at the end of the constructor.
    roomInstance();
    if (inRoom) {
      setEntryIds("me", kRoom);
      // The conference gets the same recording manager as the facade, so calls made through either
      // of them end up in one list and their relative order can be compared.
      auto conference = std::make_shared<NqRTCConference>(room_, "me", "");
      conference->setCurrentRoomId(kRoom);
      setConferenceInstance(conference);
      setRoomState(kRoomStateInRoom);
    } else {
      setEntryIds("me", "");
      setRoomState(kRoomStateIdle);
    }
    // Drops what the setup itself recorded. Tests compare operations() with exact lists, and a
    // leftover call from here would shift them all.
    room_->clear();
    logReport()->setLogIntake(&intake_);
  }
  ~CustomFacade() override {
    // intake_ is a member of this class and is destroyed before the base part, which holds the
    // report. Detaching it here keeps the report from writing into a dead intake while the base
    // shuts down. The pointer is tested because a facade can reach this point after release().
    if (std::shared_ptr<NqRTCLogReport> report = logReport()) report->setLogIntake(nullptr);
  }

  using NqRTCCloudImpl::applyPendingRemoteRenderCallbacks;
  using NqRTCCloudImpl::conferenceInstance;
  using NqRTCCloudImpl::customAudioCapture;
  using NqRTCCloudImpl::customVideoCapture;
  using NqRTCCloudImpl::imageSource;
  using NqRTCCloudImpl::localRenderCallbackSink;
  using NqRTCCloudImpl::localVideoSource;
  using NqRTCCloudImpl::localPublication;
  using NqRTCCloudImpl::logReport;
  using NqRTCCloudImpl::micSource;
  using NqRTCCloudImpl::pendingMuteRequests;
  using NqRTCCloudImpl::pendingRemoteRenderCallbacks;
  using NqRTCCloudImpl::publicationIdOf;
  using NqRTCCloudImpl::publishAfterSwitchRole;
  using NqRTCCloudImpl::setAnchor;
  using NqRTCCloudImpl::release;
  using NqRTCCloudImpl::setAudioFrameCallbackSink;
  using NqRTCCloudImpl::screenRenderSink;
  using NqRTCCloudImpl::setCameraConsumer;
  using NqRTCCloudImpl::setConferenceInstance;
  using NqRTCCloudImpl::setEntryIds;
  using NqRTCCloudImpl::setKeepPixelFormat;
  using NqRTCCloudImpl::setMicSourceFactory;

  RecordingRoomManager& room() { return *room_; }


  // Names of the recorded calls in the order they were made since the last clear(). Comparing the
  // whole list also catches extra calls, not just absent or misplaced ones.
  std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (const auto& call : room_->calls()) out.push_back(call.operation);
    return out;
  }
  // Returns copies, so a result stays usable after room().clear(). The link-down audio test relies
  // on this when it keeps the swaps and then clears the room. With no match the list is empty, so
  // callers that index [0] need to know a call was made.
  std::vector<testing::RoomManagerCall> callsOf(const std::string& operation) {
    std::vector<testing::RoomManagerCall> out;
    for (const auto& call : room_->calls())
      if (call.operation == operation) out.push_back(call);
    return out;
  }
  // Report records with event code 8801 and the code.
  int refusedReports(int32_t code) {
    int count = 0;
    for (const auto& record : intake_.events()) {
      const std::string text = record.message.dump();
      // Both numbers are looked for as plain text in the dumped record, wherever they stand in it.
      // The minus sign is part of the sought text, for example "-1337", and a record adds at most
      // one to the count.
      if (text.find("8801") != std::string::npos && text.find(std::to_string(code)) != std::string::npos) ++count;
    }
    return count;
  }

 private:
  // Shared with the factory given to the base class. The lambda there captured its own copy of the
  // pointer, so moving the parameter into this member leaves the factory with a valid manager.
  std::shared_ptr<RecordingRoomManager> room_;
  RecordingLogIntake intake_;
};

// Collects errors as "code:message" texts in order of arrival. The mutex and the condition
// variable let the test thread wait for errors that are raised on another thread.
class Errors : public NqRTCCloudCallback {
 public:
  void onError(MERVOAVError code, const char* message, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::to_string(code) + ":" + (message ? message : ""));
    cond_.notify_all();
  }
  // Waits for at least count errors and returns false on a timeout. A count of 0 returns at once.
  // Surplus errors do not fail the wait, so callers compare seen() afterwards to check the exact
  // list.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kSafetyLimit, [&] { return seen_.size() >= count; });
  }
  Texts seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  Texts seen_;
};

// Records what a source hands to its consumers.
struct FrameProbe {
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  // The callback keeps a plain pointer to this probe, so the probe has to exist for as long as the
  // source may still push frames.
  void attach(const std::shared_ptr<VideoSource>& source, const std::string& name) {
    source->SetPushMediaDataCb(
        [this](const VideoFrame* frame) {
          std::lock_guard<std::mutex> lock(mutex);
          // Copies the frame structure under the lock. The tests read back its format, rotation
          // and buffer type and leave the picture bytes alone, since the sender owns the buffer.
          frames.push_back(*frame);
        },
        name, false);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

struct RenderProbe : NqRTCVideoRenderCallback {
  std::mutex mutex;
  std::vector<MERVOVideoFrame> frames;
  std::vector<std::string> users;
  void onRenderVideoFrame(const char* userId, int32_t, MERVOVideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Stores the frame's description. Tests look at format, buffer type, width and length later,
    // when the pixel memory the frame points to may no longer hold this picture.
    frames.push_back(*frame);
    users.push_back(userId ? userId : "");
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

// True if some captured line contains the text. The tests that use it open a MediaLogCapture
// before the calls they want to observe, and a substring is enough, so a match may be part of a
// longer line.
bool logged(const std::string& text) {
  for (const auto& line : MediaLogCapture::lines())
    if (line.message.find(text) != std::string::npos) return true;
  return false;
}

MERVOVideoFrame i420Frame(std::vector<uint8_t>& picture, int32_t w, int32_t h) {
  // One full luma plane plus two chroma planes of half width and half height, both rounded up so
  // that odd sizes fit. 32 x 16 gives 512 + 2 * 16 * 8 = 768 bytes, and 64 x 32 gives 2048 + 2 *
  // 32 * 16 = 3072.
  picture.assign(static_cast<size_t>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)), 0x80);
  MERVOVideoFrame frame;
  frame.pixelFormat = MERVOVideoPixelFormat_I420;
  frame.bufferType = MERVOVideoBufferType_MEMORY;
  // The frame borrows the caller's vector. The vector has to outlive the frame and must not be
  // resized while the frame is in use, which is why it is passed in rather than created here.
  frame.data = picture.data();
  frame.length = static_cast<int32_t>(picture.size());
  frame.width = w;
  frame.height = h;
  return frame;
}

class NqRTCCloudImplCustomTest : public testing::FacadeDevicesTest {};

// ---- sendCustomVideoData.

TEST_F(NqRTCCloudImplCustomTest, CustomVideoFramesAreDeliveredOrRefusedByTheirFormatTypeRotationAndSize) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  Errors errors;
  facade.addCallback(&errors);
  facade.enableCustomVideoCapture(true);
  // Enabling is carried out in the loop. The flag and the source are read after this call, once
  // the loop has done that work.
  facade.onLoop();
  ASSERT_TRUE(facade.customVideoCapture());
  FrameProbe probe;
  probe.attach(facade.localVideoSource(), "probe");

  struct Row {
    const char* name;
    int32_t pixelFormat;
    int32_t bufferType;
    int32_t rotation;
    int32_t width;
    int32_t height;
    int64_t lengthDelta;  // bytes beyond (or short of) the picture
    int32_t bytesPerPixelX4;  // 6 for I420, 16 for 32-bit
    int32_t coreFormat;  // -1: not delivered
    const char* error;  // null: none
  };
  // The order of the rows matters: refusals append their error texts to expectedErrors as they
  // run, and the list is later compared element by element with what the callback received.
  const Row rows[] = {
      {"I420 passes as core 1", 1, 1, 0, 64, 48, 0, 6, 1, nullptr},
      {"pixel format 11 is accepted as core 0", 11, 1, 0, 64, 48, 0, 16, 0, nullptr},
      {"BGRA with the pixel-format flag clear is core 13", 3, 1, 1, 64, 48, 0, 16, 13, nullptr},
      {"rotation 3 is the last one taken", 1, 1, 3, 64, 48, 0, 6, 1, nullptr},
      {"rotation 4 is dropped without an error", 1, 1, 4, 64, 48, 0, 6, -1, nullptr},
      {"rotation -1 is dropped without an error", 1, 1, -1, 64, 48, 0, 6, -1, nullptr},
      {"buffer type 3 is refused with -1338", 1, 3, 0, 64, 48, 0, 6, -1, "-1338:video frame buffer type not support"},
      {"pixel format 0 is refused with -1337", 0, 1, 0, 64, 48, 0, 6, -1, "-1337:video frame pixel format not support"},
      {"pixel format 2 is refused with -1337", 2, 1, 0, 64, 48, 0, 6, -1, "-1337:video frame pixel format not support"},
      {"pixel format 5 is refused with -1337", 5, 1, 0, 64, 48, 0, 6, -1, "-1337:video frame pixel format not support"},
      {"an I420 frame one byte short is refused", 1, 1, 0, 64, 48, -1, 6, -1,
       "-1337:video frame pixel format not support"},
      {"a BGRA frame of half its picture is refused", 3, 1, 0, 64, 48, -64 * 48 * 2, 16, -1,
       "-1337:video frame pixel format not support"},
      {"0 x 0 is refused", 1, 1, 0, 0, 0, 16, 6, -1, "-1337:video frame pixel format not support"},
      {"8000 x 8000 is refused before its buffer is read", 1, 1, 0, 8000, 8000, 0, 6, -1,
       "-1337:video frame pixel format not support"},
  };
  // Holds the largest genuine picture of the table, 64 x 48 at 4 bytes a pixel, which is 12288
  // bytes, plus 64 spare ones. One buffer therefore serves all rows that may be read.
  std::vector<uint8_t> buffer(64 * 48 * 4 + 64, 0x40);
  Texts expectedErrors;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The probe accumulates over all rows, so a row is judged by the growth of the count and not
    // by its absolute value.
    const size_t before = probe.count();
    MERVOVideoFrame frame;
    frame.pixelFormat = row.pixelFormat;
    frame.bufferType = row.bufferType;
    frame.rotation = row.rotation;
    frame.width = row.width;
    frame.height = row.height;
    frame.data = buffer.data();  // the large frame claims far more than the buffer holds
    // The factor is in quarter bytes so that I420's 1.5 bytes a pixel stay an integer: 64 * 48 * 6
    // / 4 = 4608, and 64 * 48 * 16 / 4 = 12288 for 32-bit formats. The delta then makes the length
    // wrong on purpose: 4607 for the short I420 frame, 6144 for the half BGRA one. The 0 x 0 row
    // gets 16, so its length is not zero and the size alone is at fault.
    frame.length = static_cast<int32_t>(static_cast<int64_t>(row.width) * row.height * row.bytesPerPixelX4 / 4 +
                                        row.lengthDelta);
    // The probe is read right after this call without a pass through the loop, so the test demands
    // delivery before the call returns. Errors are collected separately and awaited after the
    // table.
    facade.sendCustomVideoData(&frame);
    if (row.coreFormat < 0) {
      EXPECT_EQ(probe.count(), before);
    } else {
      ASSERT_EQ(probe.count(), before + 1);
      EXPECT_EQ(probe.frames.back().format_, row.coreFormat);
      EXPECT_EQ(probe.frames.back().rotation_, row.rotation);
      EXPECT_EQ(probe.frames.back().buffer_type_, 1);
    }
    if (row.error) expectedErrors.push_back(row.error);
  }
  // A null frame adds nothing to expectedErrors, so the exact comparison below also proves that it
  // is dropped without an error.
  facade.sendCustomVideoData(nullptr);
  // First wait until the expected number has arrived, then let the loop finish its queue. A
  // surplus error would show up in that second step and break the equality.
  ASSERT_TRUE(errors.waitFor(expectedErrors.size()));
  facade.onLoop();
  EXPECT_EQ(errors.seen(), expectedErrors);
  EXPECT_EQ(facade.refusedReports(-1338), 1);
  // Seven rows end in -1337: pixel formats 0, 2 and 5, the two short buffers, the empty size and
  // the oversized picture. The two dropped rotations leave no report.
  EXPECT_EQ(facade.refusedReports(-1337), 7);
}

TEST_F(NqRTCCloudImplCustomTest, FramesWaitForTheFlagAndReachTheCustomThenTheImageSource) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  std::vector<uint8_t> picture;
  MERVOVideoFrame frame = i420Frame(picture, 32, 16);
  // Neither capture flag is set, so there is no source to push to. The call has to return quietly,
  // and it must not create a source as a side effect.
  facade.sendCustomVideoData(&frame);  // nothing to deliver to yet
  EXPECT_FALSE(facade.localVideoSource());

  facade.enableCustomVideoCapture(true);
  facade.enableCustomImageCapture(true);
  facade.onLoop();
  std::mutex mutex;
  Texts order;
  // name is captured by value because the attached callback runs long after this helper has
  // returned and its argument, a temporary string, is gone. The mutex and the list belong to the
  // test body and can be captured by reference.
  auto attach = [&](const std::shared_ptr<VideoSource>& source, const std::string& name) {
    source->SetPushMediaDataCb(
        [&, name](const VideoFrame*) {
          std::lock_guard<std::mutex> lock(mutex);
          order.push_back(name);
        },
        "probe", false);
  };
  attach(facade.localVideoSource(), "custom");
  attach(facade.imageSource(), "image");
  facade.sendCustomVideoData(&frame);
  // One call feeds both sources, the custom one first. The whole list is compared, so a second
  // delivery to either source would fail here.
  EXPECT_EQ(order, (Texts{"custom", "image"}));

  facade.enableCustomVideoCapture(false);
  facade.onLoop();
  EXPECT_FALSE(facade.customVideoCapture());
  EXPECT_FALSE(facade.localVideoSource());
  facade.sendCustomVideoData(&frame);
  // Just one "image" is added. Turning the custom video off removes that source but leaves image
  // capture on, and the same send function keeps feeding it.
  EXPECT_EQ(order, (Texts{"custom", "image", "image"}));
}

// ---- enableCustomVideoCapture.

TEST_F(NqRTCCloudImplCustomTest, CustomVideoBeforeEntryPublishesNothingAndRendersItsFrames) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  RenderProbe render;
  facade.setLocalVideoRenderCallback(nullptr, &render);  // no source yet: the sinks wait
  facade.onLoop();
  // A single call to set the callback prepares two sinks, one for the local video and one for the
  // screen, although there is no source to connect them to.
  EXPECT_TRUE(facade.localRenderCallbackSink());
  EXPECT_TRUE(facade.screenRenderSink());
  facade.enableCustomVideoCapture(true);
  facade.onLoop();
  // The facade is idle and in no room, so capture starts without a publication. Local rendering
  // must work regardless, as the frames below show.
  EXPECT_TRUE(facade.callsOf("publishVideo").empty());
  std::vector<uint8_t> picture;
  MERVOVideoFrame frame = i420Frame(picture, 64, 32);
  for (int i = 0; i < 3; ++i) facade.sendCustomVideoData(&frame);
  // Three frames sent give three rendered. The null format sets no rate limit, so frames sent back
  // to back are not thinned out.
  ASSERT_EQ(render.count(), 3u);
  EXPECT_EQ(render.frames[0].pixelFormat, MERVOVideoPixelFormat_I420);
  EXPECT_EQ(render.frames[0].bufferType, MERVOVideoBufferType_MEMORY);
  EXPECT_EQ(render.frames[0].width, 64);
  // The user id comes from setEntryIds("me", "") in the facade's idle setup, so it is known before
  // any room has been entered.
  EXPECT_EQ(render.users[0], "me");
}

TEST_F(NqRTCCloudImplCustomTest, CustomVideoTwiceInTheRoomWithdrawsThenPublishesWithANewId) {
  auto ownedFacade = std::make_unique<CustomFacade>(true);
  CustomFacade& facade = *ownedFacade;
  MediaLogCapture capture(kLogInfo);
  facade.enableCustomVideoCapture(true);
  facade.onLoop();
  const int64_t first = facade.getVideoPublicationId();
  // -1 means that nothing is published. Without this check the later comparison of two ids could
  // pass although the first publish never took place.
  ASSERT_NE(first, -1);
  // Enabled again with no disable in between. The facade has to replace the running publication by
  // itself rather than ignore the call or publish a second one beside the first.
  facade.enableCustomVideoCapture(true);
  facade.onLoop();
  const int64_t second = facade.getVideoPublicationId();
  EXPECT_NE(second, -1);
  EXPECT_NE(second, first);
  EXPECT_EQ(facade.operations(), (Texts{"publishVideo", "unpublishVideo", "publishVideo"}));
  // The first id is the one withdrawn. Together with the exact order above, this shows that the
  // old publication is gone before the new one is made.
  EXPECT_EQ(facade.callsOf("unpublishVideo")[0].numbers.at(0), first);
  EXPECT_TRUE(logged("mervo_sdk: start publish customer video"));
  EXPECT_TRUE(logged("enableCustomVideoCaptureInLoop Out"));
  EXPECT_EQ(facade.callsOf("publishVideo").back().result, second);
}

// ---- enableCustomImageCapture.

TEST_F(NqRTCCloudImplCustomTest, ImageCaptureSwitchesAnExistingPublicationAndUnmutesItOrCachesTheUnmute) {
  struct Row {
    const char* name;
    bool publication;
    bool linkUp;
    Texts calls;         // after enabling
    bool cachedMute;     // a mute request waits for the link
    Texts afterRecovery; // calls added once the link is back (link-down rows)
  };
  const Row rows[] = {
      {"link up: switched and unmuted at once", true, true, {"updateVideoConsumer", "muteLocalVideo"}, false, {}},
      {"link down: switched at once, unmute sent at recovery", true, false, {"updateVideoConsumer"}, true,
       {"muteLocalVideo"}},
      {"no publication: neither switch nor unmute", false, true, {}, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ownedFacade = std::make_unique<CustomFacade>(true);
    CustomFacade& facade = *ownedFacade;
    // The accessor returns a reference, so an id can be planted directly. The facade then believes
    // it has a publication numbered 7 without a publish call being recorded.
    if (row.publication) facade.publicationIdOf(NqRTCCloudImpl::kRequestVideo) = 7;
    // 0 reports the link as down and 1 as up. The notification is run in the loop, and the clear()
    // that follows removes any room call it may have caused.
    if (!row.linkUp) facade.onLoop([&] { facade.onConnectStatusChange(0); });
    facade.room().clear();
    facade.enableCustomImageCapture(true);
    facade.onLoop();
    EXPECT_TRUE(facade.imageSource());
    Texts calls;
    // Enabling image capture may cause other room calls as well. This test is about the consumer
    // switch and the mute state, so it filters for those two and compares just their order.
    for (const std::string& op : facade.operations())
      if (op == "updateVideoConsumer" || op == "muteLocalVideo") calls.push_back(op);
    EXPECT_EQ(calls, row.calls);
    if (!row.calls.empty()) {
      EXPECT_EQ(facade.callsOf("updateVideoConsumer")[0].numbers.at(0), 7);
    }
    if (row.linkUp && row.publication) {
      EXPECT_EQ(facade.callsOf("muteLocalVideo")[0].numbers.back(), 0);
    }
    // The count is checked first, and && stops there when no entry exists, so operator[] does not
    // insert one into the map. The cast asks whether a mute value is stored, not which: the
    // waiting request here is an unmute, sent as 0 after recovery.
    EXPECT_EQ(facade.pendingMuteRequests().count(NqRTCCloudImpl::kRequestVideo) > 0 &&
                  static_cast<bool>(facade.pendingMuteRequests()[NqRTCCloudImpl::kRequestVideo].mute),
              row.cachedMute);
    if (!row.linkUp) {
      // Empties the list so that what follows is the replay alone. The consumer switch was already
      // made while the link was down and is not part of it.
      facade.room().clear();
      facade.onLoop([&] { facade.onConnectStatusChange(1); });
      Texts replayed;
      for (const std::string& op : facade.operations())
        if (op == "muteLocalVideo") replayed.push_back(op);
      EXPECT_EQ(replayed, row.afterRecovery);
      // The next line indexes the first element. Stopping here turns a replay that did not happen
      // into a plain failure rather than an access to an empty list.
      ASSERT_FALSE(facade.callsOf("muteLocalVideo").empty());
      EXPECT_EQ(facade.callsOf("muteLocalVideo")[0].numbers.back(), 0);  // unmute
    }
  }
}

// With both captures on, the image feeds the publication the video has made. Switching the image
// off has to restore the video consumer under the same id and mute it, with no new publish.
TEST_F(NqRTCCloudImplCustomTest, DisablingImageCaptureHandsThePublicationBackAndMutesIt) {
  auto ownedFacade = std::make_unique<CustomFacade>(true);
  CustomFacade& facade = *ownedFacade;
  facade.enableCustomVideoCapture(true);
  facade.enableCustomImageCapture(true);
  facade.onLoop();
  const int64_t id = facade.getVideoPublicationId();
  facade.room().clear();
  facade.enableCustomImageCapture(false);
  facade.onLoop();
  EXPECT_EQ(facade.operations(), (Texts{"updateVideoConsumer", "muteLocalVideo"}));
  // The numbers are the publication id and the mute flag. The flag is 1 here, whereas enabling the
  // image sends 0.
  EXPECT_EQ(facade.callsOf("muteLocalVideo")[0].numbers, (std::vector<int64_t>{id, 1}));
  EXPECT_FALSE(facade.imageSource());
}

TEST_F(NqRTCCloudImplCustomTest, TheSwitchToThePublishingRolePublishesTheImageInsteadOfTheLocalVideoAndUnmutesIt) {
  using PublishTuple = std::tuple<std::string, std::shared_ptr<VideoConsumer>, VideoEncodeParam, bool>;
  struct Row {
    const char* name;
    bool image;
    Texts calls;        // after the first switch; a second one adds nothing
    bool imagePublished;  // the publication is fed by the image, not the local video
  };
  const Row rows[] = {
      {"with an image: the image is published and unmuted", true, {"publishVideo", "muteLocalVideo"}, true},
      {"without one: the local video is published as it is", false, {"publishVideo"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ownedFacade = std::make_unique<CustomFacade>(false);  // outside a room: nothing is published yet
    CustomFacade& facade = *ownedFacade;
    // The room id is set but no conference is installed, so enabling the captures leaves the call
    // list empty. The publish then comes from the role switch alone.
    facade.setEntryIds("me", kRoom);
    // The video is muted beforehand, which gives the unmute a meaning: with an image the publish
    // is followed by a mute call with 0, without one no mute call is made at all.
    facade.muteLocalVideo(true);
    facade.enableCustomVideoCapture(true);
    if (row.image) facade.enableCustomImageCapture(true);
    facade.onLoop();
    ASSERT_TRUE(facade.operations().empty());
    facade.setAnchor(true);
    facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
    // Repeats the switch. The operations must stay as after the first one, so a role change that
    // is reported twice does not publish twice.
    facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
    EXPECT_EQ(facade.operations(), row.calls);
    const auto published = facade.callsOf("publishVideo");
    ASSERT_EQ(published.size(), 1u);
    // any_cast needs the exact stored type and throws otherwise, so PublishTuple has to match the
    // recorded arguments of publishVideo type by type, in the same order.
    const auto& args = std::any_cast<const PublishTuple&>(published[0].tuple);
    ASSERT_TRUE(std::get<1>(args));
    // The local publication keeps the consumer of the local video. A different consumer in the
    // publish call means that the image feeds it. The null check above is needed because an empty
    // pointer would count as different too.
    EXPECT_EQ(std::get<1>(args) != facade.localPublication(NqRTCCloudImpl::kRequestVideo).videoConsumer,
              row.imagePublished);
    EXPECT_EQ(facade.getVideoPublicationId(), published[0].result);
    if (row.image) {
      EXPECT_EQ(facade.callsOf("muteLocalVideo")[0].numbers, (std::vector<int64_t>{published[0].result, 0}));
    }
  }
}

// ---- The process callback.

struct Whitener : NqRTCVideoFrameProcessCallback {
  std::atomic<int> calls{0};
  MERVOVideoFrame lastSource;
  void onProcessVideoFrame(MERVOVideoFrame* source, MERVOVideoFrame* destination) override {
    lastSource = *source;
    // All bytes 0xff make an opaque white BGRA picture. The black input of the test thus comes
    // back visibly changed if, and only if, this output is used.
    std::fill(destination->data, destination->data + destination->length, 0xff);
    ++calls;
  }
};

TEST_F(NqRTCCloudImplCustomTest, TheProcessCallbackTakesOnlyBgraInMemoryAndRunsOnlyWithThePixelFormatFlag) {
  struct Row {
    const char* name;
    bool keepPixelFormat;
    int32_t pixelFormat;
    int32_t bufferType;
    int32_t result;
    bool called;  // camera frames reach the callback
    const char* line;
  };
  const Row rows[] = {
      {"BGRA in memory with the flag set is processed", true, 3, 1, 0, true, nullptr},
      {"with the flag clear the frames pass unprocessed", false, 3, 1, 0, false, nullptr},
      {"I420 is refused and the earlier callback stays", true, 1, 1, -1337, true, "unsupport format 1"},
      {"buffer type 3 is refused and the earlier callback stays", true, 3, 3, -1338, true,
       "unsupport video buffer type 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ownedFacade = std::make_unique<CustomFacade>(false);
    CustomFacade& facade = *ownedFacade;
    MediaLogCapture capture(kLogInfo);
    facade.setKeepPixelFormat(row.keepPixelFormat);
    // A custom source plays the camera, so the test can push a frame by hand. The consumer is
    // given just a weak pointer, and this local variable keeps the source alive.
    auto camera = std::make_shared<NqRTCCustomVideoSource>();
    camera->Start();
    auto consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(camera), false);
    consumer->ConnectSource();
    std::vector<uint8_t> out;
    // The probe keeps the bytes of the last frame, which is what remains after the process
    // callback has had its turn. The copy is needed because the frame's buffer belongs to the
    // sender.
    consumer->AddCallback([&out](const VideoFrame* f) { out.assign(f->data_, f->data_ + f->length_); }, "probe");
    facade.setCameraConsumer(consumer);

    Whitener earlier;
    Whitener later;
    // An accepted format comes first in all rows, so a refused second call has an earlier callback
    // that it must leave in place.
    ASSERT_EQ(facade.setCustomVideoCaptureFormat(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, &earlier),
              0);
    EXPECT_EQ(facade.setCustomVideoCaptureFormat(static_cast<MERVOVideoPixelFormat>(row.pixelFormat),
                                                 static_cast<MERVOVideoBufferType>(row.bufferType), &later),
              row.result);
    facade.onLoop();
    if (row.line) {
      EXPECT_TRUE(logged(row.line));
    }

    // An I420 picture of 32 x 16 takes 512 luma and 256 chroma bytes, 768 in all. Luma 16 with
    // chroma 128 is black in limited range, far from the white the callback writes.
    std::vector<uint8_t> picture(32 * 16 * 3 / 2, 16);  // black
    std::fill(picture.begin() + 32 * 16, picture.end(), 128);
    VideoFrame frame;
    frame.format_ = kVideoFormatI420;
    frame.buffer_type_ = kBufferTypeBytes;
    frame.data_ = picture.data();
    frame.length_ = static_cast<int32_t>(picture.size());
    frame.width_ = 32;
    frame.height_ = 16;
    camera->PushVideoFrame(&frame);
    // The callback expected to be in force: the later one if its format was accepted, otherwise
    // the earlier one. The other of the two must show no calls.
    Whitener& current = row.result == 0 ? later : earlier;
    EXPECT_EQ(current.calls.load() > 0, row.called);
    EXPECT_EQ(row.result == 0 ? earlier.calls.load() : later.calls.load(), 0);
    // The callback works on 32 * 16 * 4 = 2048 bytes of BGRA, yet 768 bytes leave the consumer, so
    // the result has been converted back before it goes on. Unprocessed frames have that size
    // anyway.
    ASSERT_EQ(out.size(), picture.size());
    if (row.called) {
      EXPECT_EQ(current.lastSource.pixelFormat, MERVOVideoPixelFormat_BGRA32);
      EXPECT_EQ(current.lastSource.length, 32 * 16 * 4);
      EXPECT_EQ(current.lastSource.handle, -1);
      // White has a luma of about 235 in limited range. The loose bound leaves room for rounding
      // in the conversion and is still far above the 16 that went in.
      EXPECT_GT(out[0], 200);  // the white picture came back as I420
    } else {
      EXPECT_EQ(out[0], 16);
    }
  }
}

// ---- Custom audio.

TEST_F(NqRTCCloudImplCustomTest, CustomAudioFramesAreDeliveredOrRefusedByTheirFormat) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  Errors errors;
  facade.addCallback(&errors);
  // Covers the longest accepted row, 1920 bytes. A refused row may claim a length beyond this
  // buffer, so it has to be turned away before its samples are read.
  std::vector<uint8_t> pcm(4000, 0);
  MERVOAudioFrame early;
  early.data = pcm.data();
  early.length = 1920;
  // The missing error is verified later: this call adds nothing to expectedErrors, and the
  // received list is compared exactly.
  facade.sendCustomAudioData(&early);  // before enabling: dropped silently

  facade.enableCustomAudioCapture(true);
  facade.onLoop();
  ASSERT_TRUE(facade.customAudioCapture());
  std::mutex mutex;
  int delivered = 0;
  facade.micSource()->SetPushMediaDataCb(
      [&](const AudioFrame*) {
        std::lock_guard<std::mutex> lock(mutex);
        ++delivered;
      },
      "probe");

  // Shared by all refused rows, since format, rate, channel and length problems are reported with
  // the same code and text. The comparison is literal, character by character.
  constexpr const char* kRefused = "-1337:audio frame buffer typepixel format not support";
  struct Row {
    const char* name;
    int32_t format;
    uint32_t rate;
    uint32_t channels;
    uint32_t length;
    bool delivered;
  };
  // Samples are 16 bits wide. 10 ms of 48 kHz stereo are 480 * 2 * 2 = 1920 bytes, 10 ms of 44.1
  // kHz mono 441 * 2 = 882, and 5 ms of 16 kHz mono 80 * 2 = 160. A stereo sample takes 4 bytes,
  // so 1918 leaves 2 over, and 1921 splits a mono sample.
  const Row rows[] = {
      {"10 ms of 48 kHz stereo", 1, 48000, 2, 1920, true},
      {"10 ms of 44.1 kHz mono", 1, 44100, 1, 882, true},
      {"any whole number of samples: 5 ms of 16 kHz mono", 1, 16000, 1, 160, true},
      {"format 0 is refused", 0, 48000, 2, 1920, false},
      {"rate 0 is refused", 1, 0, 2, 1920, false},
      {"rate 22050 is refused", 1, 22050, 2, 1920, false},
      {"0 channels are refused", 1, 48000, 0, 1920, false},
      {"3 channels are refused", 1, 48000, 3, 1920, false},
      {"a length of half a stereo sample is refused", 1, 48000, 2, 1918, false},
      {"an odd mono length is refused", 1, 48000, 1, 1921, false},
      {"more than the consumer's ring holds is refused", 1, 48000, 2,
       static_cast<uint32_t>(MERVOAudioConsumer::kInputBufferSize) + 4, false},
  };
  Texts expectedErrors;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int before = 0;
    {
      // The lock is held in a block of its own and released before the frame is sent. The probe
      // callback takes the same mutex while the send is running, so holding it here would
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex);
      before = delivered;
    }
    MERVOAudioFrame frame;
    frame.audio_format = row.format;
    frame.sample_rate = row.rate;
    frame.channel = row.channels;
    frame.length = row.length;
    frame.data = pcm.data();
    facade.sendCustomAudioData(&frame);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(delivered, before + (row.delivered ? 1 : 0));
    if (!row.delivered) expectedErrors.push_back(kRefused);
  }
  ASSERT_TRUE(errors.waitFor(expectedErrors.size()));
  facade.onLoop();
  EXPECT_EQ(errors.seen(), expectedErrors);
  // Eight rows are refused, and each leaves one report beside its error.
  EXPECT_EQ(facade.refusedReports(-1337), static_cast<int>(expectedErrors.size()));

  facade.enableCustomAudioCapture(false);
  facade.onLoop();
  EXPECT_FALSE(facade.customAudioCapture());
  // Disabling removes the source as well as the flag. The frame sent next has nowhere to go and is
  // dropped as quietly as the one sent before enabling.
  EXPECT_FALSE(facade.micSource());
  facade.sendCustomAudioData(&early);
  facade.onLoop();
  EXPECT_EQ(errors.seen().size(), expectedErrors.size());
}

// Counts local microphone frames and keeps the last sample rate. The other callbacks are empty, so
// screen or remote audio cannot enter the counts. The members are atomic because frames may come
// from a thread other than the test's.
struct LocalAudioCallback : NqRTCAudioFrameCallback {
  std::atomic<int> frames{0};
  std::atomic<uint32_t> rate{0};
  void onLocalAudioFrame(MERVOAudioFrame* frame) override {
    rate.store(frame->sample_rate);
    ++frames;
  }
  void onLocalScreenAudioFrame(MERVOAudioFrame*) override {}
  void onRemoteUserAudioFrame(MERVOAudioFrame*, const char*) override {}
  void onRemoteUserScreenAudioFrame(MERVOAudioFrame*, const char*) override {}
  void onRemoteMixedAudioFrame(MERVOAudioFrame*) override {}
};

TEST_F(NqRTCCloudImplCustomTest, CustomAudioBeforeEntryReachesTheLocalMicrophoneFrameCallback) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  LocalAudioCallback application;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>(&application);
  facade.setAudioFrameCallbackSink(sink);
  facade.enableCustomAudioCapture(true);
  facade.onLoop();
  EXPECT_TRUE(facade.callsOf("publishAudio").empty());
  std::vector<uint8_t> pcm(1920 * 3, 0);
  MERVOAudioFrame frame;
  frame.data = pcm.data();
  frame.length = static_cast<uint32_t>(pcm.size());  // 30 ms, cut into 10 ms by the sink
  facade.sendCustomAudioData(&frame);
  // The length is 1920 * 3 = 5760 bytes and the frame's other fields keep their defaults. At 48
  // kHz stereo that is 30 ms, so three 10 ms pieces must have arrived by the time the send
  // returns.
  EXPECT_EQ(application.frames.load(), 3);
  EXPECT_EQ(application.rate.load(), 48000u);
  // The sink holds a plain pointer to application, which is declared after the facade and so
  // destroyed before it. Taking the sink out first leaves the facade nothing to call during its
  // own teardown.
  facade.setAudioFrameCallbackSink(nullptr);
}

TEST_F(NqRTCCloudImplCustomTest, CustomAudioInTheRoomReplacesTheMicrophonePublication) {
  auto ownedFacade = std::make_unique<CustomFacade>(true);
  CustomFacade& facade = *ownedFacade;
  // A fed source stands in for the device: the publication is what counts.
  facade.setMicSourceFactory([] { return std::make_shared<NqRTCCustomAudioSource>(); });
  facade.startLocalAudio(MERVOAudioQuality(1));
  facade.onLoop();
  const int64_t micId = facade.getMicAudioPublicationId();
  ASSERT_NE(micId, -1);
  // Holding the old source keeps its memory occupied, so the custom source cannot be created at
  // the same address. The pointer comparison below depends on that.
  const std::shared_ptr<AudioSource> microphone = facade.micSource();
  facade.room().clear();
  MediaLogCapture capture(kLogInfo);
  facade.enableCustomAudioCapture(true);
  facade.onLoop();
  // The microphone is withdrawn before the custom audio is published, so the two do not exist side
  // by side. Its id is not reused either.
  EXPECT_EQ(facade.operations(), (Texts{"unpublishAudio", "publishAudio"}));
  EXPECT_EQ(facade.callsOf("unpublishAudio")[0].numbers.at(0), micId);
  const int64_t id = facade.getMicAudioPublicationId();
  EXPECT_EQ(facade.callsOf("publishAudio")[0].result, id);
  EXPECT_NE(id, micId);
  EXPECT_NE(facade.micSource(), microphone) << "the custom source takes the microphone's place";
  EXPECT_TRUE(logged("mervo_sdk: start publish customer audio"));
  facade.room().clear();
  facade.enableCustomAudioCapture(false);
  facade.onLoop();
  // Switching custom audio off withdraws the publication and stops there. The microphone that ran
  // earlier is not published again, and the id returns to -1.
  EXPECT_EQ(facade.operations(), (Texts{"unpublishAudio"}));
  EXPECT_EQ(facade.getMicAudioPublicationId(), -1);
}

using PublishArguments = std::tuple<std::string, std::shared_ptr<AudioConsumer>, AudioSourceType, AudioEncParam, bool,
                                    AudioProcessConfig>;
using SwapArguments = std::tuple<std::string, int64_t, std::shared_ptr<AudioConsumer>>;

// With the link up, custom audio replaces the publication. With the link down, an existing one is
// kept and just its consumer is swapped, while a first publish is held back until the link
// returns. The same custom consumer has to turn up on both paths.
TEST_F(NqRTCCloudImplCustomTest, CustomAudioWhileTheLinkIsDownTakesTheMicrophonesPlaceInTheParkedRequests) {
  struct Row {
    const char* name;
    bool microphoneFirst;
    Texts whileDown;  // room calls from the link loss to its return
    Texts onReturn;
  };
  const Row rows[] = {
      {"a microphone publication stays, fed at once by the custom consumer", true, {"updateAudioConsumer"}, {}},
      {"no publication yet: the custom publish waits for the link", false, {}, {"publishAudio"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owner = std::make_unique<CustomFacade>(true);
    CustomFacade& facade = *owner;
    // A fed source stands in for the device: the publication is what counts.
    facade.setMicSourceFactory([] { return std::make_shared<NqRTCCustomAudioSource>(); });
    int64_t micId = -1;
    std::shared_ptr<AudioConsumer> microphone;
    if (row.microphoneFirst) {
      facade.startLocalAudio(MERVOAudioQuality(1));
      facade.onLoop();
      micId = facade.getMicAudioPublicationId();
      ASSERT_NE(micId, -1);
      microphone = facade.localPublication(NqRTCCloudImpl::kRequestMicAudio).audioConsumer;
    }
    facade.onLoop([&] { facade.onConnectStatusChange(0); });
    facade.room().clear();
    facade.enableCustomAudioCapture(true);
    facade.onLoop();
    EXPECT_EQ(facade.operations(), row.whileDown);
    // Taken before the next clear(), which empties the room's own list. These copies are examined
    // after the link has returned.
    const auto swaps = facade.callsOf("updateAudioConsumer");
    facade.room().clear();
    facade.onLoop([&] { facade.onConnectStatusChange(1); });
    EXPECT_EQ(facade.operations(), row.onReturn);

    const std::shared_ptr<AudioConsumer> custom = facade.localPublication(NqRTCCloudImpl::kRequestMicAudio).audioConsumer;
    ASSERT_TRUE(custom);
    // In the row without a microphone the right side is null, and the check above has already
    // established that the left side is not. The comparison is meaningful in the row that started
    // one.
    EXPECT_NE(custom, microphone);
    // One of the two loops below has nothing to do in either row: the microphone row records a
    // swap and no publish, the other row a publish and no swap. The operation lists checked
    // earlier make sure that the right one runs.
    for (const auto& swap : swaps) {
      EXPECT_EQ(swap.numbers.at(0), micId);
      EXPECT_EQ(std::get<2>(std::any_cast<SwapArguments>(swap.tuple)), custom);
    }
    const auto publishes = facade.callsOf("publishAudio");
    for (const auto& publish : publishes)
      EXPECT_EQ(std::get<1>(std::any_cast<PublishArguments>(publish.tuple)), custom);
    // After a swap the microphone's id stays valid. After a delayed publish the id is the result
    // of that call, which replaces the -1 from before.
    EXPECT_EQ(facade.getMicAudioPublicationId(), publishes.empty() ? micId : publishes.back().result);
  }
}

TEST_F(NqRTCCloudImplCustomTest, TheMicrophoneFeedsTheOneFrameSinkAndAStartDuringCustomAudioKeepsTheCustomSource) {
  auto owner = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *owner;
  facade.setMicSourceFactory([] { return std::make_shared<NqRTCCustomAudioSource>(); });
  LocalAudioCallback application;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>(&application);
  facade.setAudioFrameCallbackSink(sink);
  std::vector<uint8_t> pcm(1920, 0);
  // A frame in the core's own type, 10 ms of 48 kHz stereo in 1920 bytes. It is pushed straight
  // into the source, bypassing sendCustomAudioData, as a device would do.
  AudioFrame core;
  core.format_ = 1;
  core.data_ = pcm.data();
  core.length_ = static_cast<int32_t>(pcm.size());
  core.sample_rate_ = 48000;
  core.channels_ = 2;

  facade.startLocalAudio(MERVOAudioQuality(1));
  facade.onLoop();
  ASSERT_TRUE(facade.micSource());
  facade.micSource()->PushAudioFrame(&core);
  EXPECT_EQ(application.frames.load(), 1) << "the microphone reaches the local frame callback";

  facade.enableCustomAudioCapture(true);
  facade.onLoop();
  // Remembered so that the second startLocalAudio can be shown to keep this source rather than
  // build another through the factory.
  const std::shared_ptr<AudioSource> custom = facade.micSource();
  facade.startLocalAudio(MERVOAudioQuality(1));
  facade.onLoop();
  EXPECT_EQ(facade.micSource(), custom) << "the start works with the custom source";
  MERVOAudioFrame frame;
  frame.data = pcm.data();
  frame.length = static_cast<uint32_t>(pcm.size());
  facade.sendCustomAudioData(&frame);
  // Exactly one more than before. A sink still fed by two sources, or connected twice to the
  // custom one, would have counted higher.
  EXPECT_EQ(application.frames.load(), 2);
  facade.setAudioFrameCallbackSink(nullptr);
}

// ---- Render callbacks.

TEST_F(NqRTCCloudImplCustomTest, LocalRenderCallbacksTakeTheFormatAndRateLimitOrTheDefaults) {
  struct Row {
    const char* name;
    bool nullFormat;
    int32_t pixelFormat;
    int32_t fps;
    int32_t deliveredFormat;
  };
  const Row rows[] = {
      {"null format: I420 at the full rate", true, 0, 0, MERVOVideoPixelFormat_I420},
      {"limit 15", false, MERVOVideoPixelFormat_I420, 15, MERVOVideoPixelFormat_I420},
      {"limit 1000", false, MERVOVideoPixelFormat_I420, 1000, MERVOVideoPixelFormat_I420},
      {"limit 2000", false, MERVOVideoPixelFormat_I420, 2000, MERVOVideoPixelFormat_I420},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ownedFacade = std::make_unique<CustomFacade>(false);
    CustomFacade& facade = *ownedFacade;
    RenderProbe render;
    MERVOVideoRenderFormat format;
    format.pixelFormat = static_cast<MERVOVideoPixelFormat>(row.pixelFormat);
    format.maxFps = row.fps;
    EXPECT_EQ(facade.setLocalVideoRenderCallback(row.nullFormat ? nullptr : &format, &render), 0);
    facade.onLoop();
    ASSERT_TRUE(facade.localRenderCallbackSink());
    // The limit is stored as asked for: even 2000 is kept and not cut to a maximum. A null format
    // gives 0, which stands for the full rate.
    EXPECT_EQ(facade.localRenderCallbackSink()->fps(), row.fps);
    EXPECT_EQ(facade.screenRenderSink()->fps(), row.fps);
  }
}

TEST_F(NqRTCCloudImplCustomTest, LocalRenderOverloadRepacksAndConvertsToTheAskedFormat) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  // The source exists before the callback is set here, the reverse of the order in the test for
  // custom video before entry. Both orders have to end in a connected sink.
  facade.enableCustomVideoCapture(true);
  facade.onLoop();
  RenderProbe render;
  facade.setLocalVideoRenderCallback(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, &render);
  facade.onLoop();
  std::vector<uint8_t> picture;
  MERVOVideoFrame frame = i420Frame(picture, 64, 32);
  facade.sendCustomVideoData(&frame);
  ASSERT_EQ(render.count(), 1u);
  EXPECT_EQ(render.frames[0].pixelFormat, MERVOVideoPixelFormat_BGRA32);
  // 64 * 32 * 4 = 8192 bytes, where the I420 input has 3072. The length shows that the pixels were
  // really converted and not just relabelled.
  EXPECT_EQ(render.frames[0].length, 64 * 32 * 4);
  EXPECT_EQ(facade.localRenderCallbackSink()->fps(), 0);
}

TEST_F(NqRTCCloudImplCustomTest, RemoteRenderRequestsBeforeEntryWaitFirstOneKeptAndReachTheConferenceOnEntry) {
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  MediaLogCapture capture(kLogInfo);
  RenderProbe first;
  RenderProbe second;
  MERVOVideoRenderFormat argb;
  argb.pixelFormat = MERVOVideoPixelFormat_BGRA32;
  argb.maxFps = 15;
  // Four requests become two entries. The second one for "u1" loses to the first, and both the
  // null and the empty user id are stored under "all", where again the earlier request, with the
  // callback second, is kept.
  facade.setRemoteVideoRenderCallback("u1", &argb, &first);
  facade.setRemoteVideoRenderCallback("u1", nullptr, &second);
  facade.setRemoteVideoRenderCallback(nullptr, nullptr, &second);
  facade.setRemoteVideoRenderCallback("", MERVOVideoPixelFormat_I420, MERVOVideoBufferType_MEMORY, &first);
  facade.onLoop();
  // A copy, so the operator[] lookups below cannot add entries to the facade's own map, which is
  // still to be applied on entry.
  auto pending = facade.pendingRemoteRenderCallbacks();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending["u1"].callback, &first);
  EXPECT_EQ(pending["u1"].fps, 15);
  EXPECT_EQ(pending["u1"].pixelFormat, MERVOVideoPixelFormat_BGRA32);
  EXPECT_EQ(pending["all"].callback, &second);
  EXPECT_TRUE(logged("m_conferenceInstance is null."));

  facade.setEntryIds("me", kRoom);
  facade.setRoomState(NqRTCCloudImpl::kRoomStateEntering);
  // A result of 0 is a successful entry. It creates the conference, and the waiting requests are
  // handed to it in the same pass through the loop.
  facade.onLoop([&] { facade.onEnterRoom(0); });
  std::shared_ptr<NqRTCConference> conference = facade.conferenceInstance();
  ASSERT_TRUE(conference);
  auto u1 = conference->renderCallbackSettings("u1");
  ASSERT_TRUE(u1);
  EXPECT_EQ(u1->callback, &first);
  EXPECT_EQ(u1->fps, 15);
  EXPECT_EQ(u1->pixelFormat, 13);  // BGRA with the flag clear
  auto all = conference->renderCallbackSettings("all");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->callback, &second);
  EXPECT_EQ(all->pixelFormat, 1);
  // The list is emptied once it has been applied, so old requests cannot overwrite newer settings
  // at a later entry.
  EXPECT_TRUE(facade.pendingRemoteRenderCallbacks().empty());
}

TEST_F(NqRTCCloudImplCustomTest, ANullRemoteCallbackReachesTheConferenceWithoutTheDecodeSwitch) {
  auto ownedFacade = std::make_unique<CustomFacade>(true);
  CustomFacade& facade = *ownedFacade;
  MediaLogCapture capture(kLogInfo);
  EXPECT_EQ(facade.setRemoteVideoRenderCallback("u2", nullptr, nullptr), 0);
  facade.onLoop();
  auto settings = facade.conferenceInstance()->renderCallbackSettings("u2");
  // Settings do exist for "u2" and hold a null callback. The request was passed on as a removal
  // and not simply ignored.
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->callback, nullptr);
  EXPECT_TRUE(logged("callback is null."));
  // Checked before the second request, because that one goes through the body and the same capture
  // would then contain its lines.
  EXPECT_FALSE(logged("setRemoteVideoRenderCallbackInLoop In"));

  RenderProbe render;
  facade.setRemoteVideoRenderCallback("u2", nullptr, &render);
  facade.onLoop();
  EXPECT_TRUE(logged("mervo_sdk: setRemoteVideoRenderCallback"));
  EXPECT_TRUE(logged("setRemoteVideoRenderCallbackInLoop Out"));
}

TEST_F(NqRTCCloudImplCustomTest, CallbackSlotsWorkOnTheCallersThreadWithoutInLinesAndAfterReleaseOnlyLogTheLoop) {
  struct Row {
    const char* name;
    std::function<int32_t(NqRTCCloudImpl&)> call;
  };
  // Static, so the lambdas in the table can use both objects without capturing them, and so that
  // they outlive the facades made in the loop, which may still hold the pointers.
  static RenderProbe render;
  static Whitener process;
  const Row rows[] = {
      {"setLocalVideoRenderCallback",
       [](NqRTCCloudImpl& c) { return c.setLocalVideoRenderCallback(nullptr, &render); }},
      {"setRemoteVideoRenderCallback",
       [](NqRTCCloudImpl& c) { return c.setRemoteVideoRenderCallback("u1", nullptr, &render); }},
      {"setCustomVideoCaptureFormat",
       [](NqRTCCloudImpl& c) {
         return c.setCustomVideoCaptureFormat(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, &process);
       }},
  };
  for (bool released : {false, true}) {
    auto ownedFacade = std::make_unique<CustomFacade>(false);
    CustomFacade& facade = *ownedFacade;
    // The object itself lives on after release(), but its message loop is gone. The calls must
    // still return 0 and leave a line about the null loop, and onLoop() is skipped in this case.
    if (released) facade.release();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (released ? " after release" : " with a loop"));
      MediaLogCapture capture(kLogInfo);
      EXPECT_EQ(row.call(facade), 0);
      if (!released) facade.onLoop();
      // The space before "In" matters. The line written in the loop reads "...InLoop In", where
      // the name is followed directly by "InLoop", so this search does not match it.
      EXPECT_FALSE(logged(std::string(row.name) + " In"));
      EXPECT_FALSE(logged(std::string(row.name) + " Out"));
      EXPECT_EQ(logged("m_msgLoop is null."), released);
      // The body of the process slot writes no lines of its own.
      const bool bodyLines = std::string(row.name) != "setCustomVideoCaptureFormat";
      // This line marks the body that runs in the loop. It is expected when a loop exists and the
      // slot logs at all, so after release no row may show it.
      EXPECT_EQ(logged(std::string(row.name) + "InLoop In"), !released && bodyLines);
    }
  }
}

// ---- Replacing a render callback while frames flow.

// Writes into itself on every call, so a call after its deletion is a use
// after free that the address sanitizer reports.
struct OwnedRender : NqRTCVideoRenderCallback {
  static constexpr uint64_t kAlive = 0x600dcafe;
  // Set for the object's lifetime and zeroed by the destructor. A call that arrives late fails the
  // comparison even in a build without the sanitizer, as long as the memory has not been reused.
  uint64_t magic = kAlive;
  std::atomic<int64_t> calls{0};
  uint64_t sum = 0;
  void onRenderVideoFrame(const char*, int32_t, MERVOVideoFrame* frame) override {
    // Counted on entry, before the long sum. A count above zero therefore tells the replacing
    // thread that a delivery has begun and may still be inside this object.
    calls.fetch_add(1);
    // Long enough to be caught inside by a replacement.
    for (int32_t i = 0; i < frame->length; ++i) sum += frame->data[i];
    EXPECT_EQ(magic, kAlive);
  }
  ~OwnedRender() override { magic = 0; }
};

// The rule under test: once setLocalVideoRenderCallback returns, the replaced callback is no
// longer in use and its owner may free it at once. The loop is not drained between the call and
// the delete, so the setter itself has to wait for a running delivery.
TEST_F(NqRTCCloudImplCustomTest, ReplacingTheLocalRenderCallbackLeavesNoCallInFlightIntoTheFreedOne) {
  constexpr int kReplacements = 1000;
  auto ownedFacade = std::make_unique<CustomFacade>(false);
  CustomFacade& facade = *ownedFacade;
  facade.enableCustomVideoCapture(true);
  facade.onLoop();
  // Plain new and delete mirror an application that owns its callbacks. The facade receives a bare
  // pointer and takes no ownership.
  auto* current = new OwnedRender;
  facade.setLocalVideoRenderCallback(nullptr, current);
  facade.onLoop();

  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0};
  // Feeds frames without pause while the test thread replaces callbacks. The picture lives inside
  // the thread, and the captured locals stay valid because the thread is joined before the test
  // ends.
  std::thread feeder([&] {
    std::vector<uint8_t> picture;
    MERVOVideoFrame frame = i420Frame(picture, 320, 180);
    while (!stop.load()) {
      facade.sendCustomVideoData(&frame);
      sent.fetch_add(1);
      // Lets the loop take the source lock to wire the next sink.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int64_t delivered = 0;
  for (int i = 0; i < kReplacements; ++i) {
    auto* next = new OwnedRender;
    facade.setLocalVideoRenderCallback(nullptr, next);
    // The count has to be read before the delete. No further call can raise it, because the
    // callback has already been replaced.
    delivered += current->calls.load();
    delete current;  // the application frees the callback it replaced
    current = next;
    // Frames reach the new callback once the loop has wired its sink: wait
    // for one, so the next replacement meets a delivery in progress.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (current->calls.load() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  }
  // Lets the last sink be connected while frames are still being sent. The feeder is stopped
  // afterwards, so nothing is in flight when the final callback is removed.
  facade.onLoop();
  stop.store(true);
  feeder.join();
  // The last callback is detached before it is freed as well, following the same order as in the
  // loop: replace, read the count, delete.
  facade.setLocalVideoRenderCallback(nullptr, nullptr);
  delivered += current->calls.load();
  delete current;
  EXPECT_GT(sent.load(), 0);
  // Guards against an empty success: if no frame had reached a callback, no replacement could have
  // met a running one. The counts are not compared with each other, since frames sent before a new
  // sink is connected may reach no callback.
  EXPECT_GT(delivered, 0);
}

}  // namespace
}  // namespace mervo
