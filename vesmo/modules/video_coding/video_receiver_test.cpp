/*
 * Drives a video receiver through its public calls on a simulated clock and checks what comes out
 * at its callbacks, its return codes and its log lines. Packets built by the insert helpers go in
 * through IncomingPacket, Decode hands the resulting frames to a scripted decoder, and Process
 * runs whatever timers the clock has made due. State that cannot be read directly, such as a
 * scheduled key-frame request or the NACK mode, is inferred from later behaviour: a request that
 * appears after advancing the clock, or the wait until the next Process. The table tests build a
 * new receiver per case while the clock and the fakes live on, so times are taken relative to the
 * case's start and recorded data is cleared between cases.
 */
#include "vesmo/modules/video_coding/video_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/codec_database.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/simulated_clock_events.h"

namespace vesmo {
namespace vcm {
namespace {

// The clock starts long after the (never sent) last key-frame request at 0.
constexpr int64_t kStartMs = 100000;
// The external decoder is registered under this type and every inserted packet carries it; the two
// have to agree for a frame to reach the fake decoder.
constexpr uint8_t kPayloadType = 100;
// The fake decoder reports this id as the last decoded picture. A slice-loss request asks for the
// picture after it, so the tests expect 42.
constexpr uint64_t kReportedPictureId = 41;
// The log texts are matched literally, and two of them are compared with whole messages, so
// rewording the receiver's log lines breaks these tests.
constexpr char kSuccessLine[] = "VideoReceiver::RequestKeyFrame() Success";
constexpr char kTimeErrorLine[] = "VideoReceiver::RequestKeyFrame() Time error";
constexpr char kFlushLine[] =
    "VideoReceiver::IncomingPacket, InsertPacket return VCM_FLUSH_INDICATOR, should request key frame";

const std::vector<uint8_t>& Payload() {
  // Large enough for a packet that no frame may hold.
  static const std::vector<uint8_t> payload(4000001, 0x5A);
  // One static buffer serves all packets. Callers choose how many of its bytes to pass: 100 by
  // default, or the full size to provoke a rejection.
  return payload;
}

// Records a request before giving its scripted answer, so refused requests are in the lists too.
// The tests for failing callbacks count on that to tell "asked and refused" from "not asked".
class FakeFrameTypeCallback : public VCMFrameTypeCallback {
 public:
  explicit FakeFrameTypeCallback(Clock* clock) : clock_(clock) {}
  int32_t RequestKeyFrame() override {
    // Stored relative to kStartMs, which lets the expected lists start at 0 instead of 100000.
    key_requests_ms.push_back(clock_->TimeInMilliseconds() - kStartMs);
    return key_result;
  }
  int32_t SliceLossIndicationRequest(const uint64_t picture_id) override {
    slice_loss_ids.push_back(picture_id);
    return slice_loss_result;
  }

  int32_t key_result = 0;
  int32_t slice_loss_result = 0;
  std::vector<int64_t> key_requests_ms;  // since the start
  std::vector<uint64_t> slice_loss_ids;

 private:
  Clock* const clock_;
};

// An external decoder that answers what the test says and records what it
// was given.
class FakeDecoder : public VideoDecoder {
 public:
  struct Input {
    uint32_t timestamp;
    FrameType type;
    bool complete;
    bool missing_frames;
  };

  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool missing_frames, const RTPFragmentationHeader*,
                 const CodecSpecificInfo*, int64_t) override {
    inputs.push_back({image.timestamp, image.frameType, image.completeFrame, missing_frames});
    // The picture id is reported whatever the scripted result is, so a decode answering -12 or 2
    // still leaves a last picture id from which the slice-loss request can be derived.
    if (callback_ != nullptr) callback_->ReceivedDecodedFrame(kReportedPictureId);
    return result;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  const char* ImplementationName() const override { return "FakeDecoder"; }

  std::vector<uint32_t> Timestamps() const {
    std::vector<uint32_t> timestamps;
    for (const Input& input : inputs) timestamps.push_back(input.timestamp);
    return timestamps;
  }

  // Stays in force for all later decodes until a test changes it; a test that scripts a failure
  // for one frame has to set it back to 0 or set it just before that frame.
  int32_t result = 0;
  std::vector<Input> inputs;

 private:
  DecodedImageCallback* callback_ = nullptr;
};

class PreDecodeRecorder : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* codec_specific_info,
                  const RTPFragmentationHeader*) override {
    timestamps.push_back(image.timestamp);
    // The callback is expected to receive codec-specific information with every frame, even one
    // for which no codec is registered.
    EXPECT_NE(codec_specific_info, nullptr);
    return 0;
  }
  std::vector<uint32_t> timestamps;
};

class RecordingPacketRequest : public VCMPacketRequestCallback {
 public:
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    lists.emplace_back(sequence_numbers, sequence_numbers + length);
    return 0;
  }
  std::vector<std::vector<uint16_t>> lists;
};

// Makes the protected RequestKeyFrame public, so tests can ask for a key frame directly as well as
// through packets and Process. The inherited constructors keep the NACK and key-frame senders
// optional.
class TestVideoReceiver : public VideoReceiver {
 public:
  using VideoReceiver::RequestKeyFrame;
  using VideoReceiver::VideoReceiver;
};

class VideoReceiverTest : public ::testing::Test {
 protected:
  // The stream mode the client's video streams run with.
  void SetUp() override { SetVideoStreamMode(1); }
  // Puts the mode back to 0, so that what SetUp chose does not carry over into tests that run
  // later in the same process.
  void TearDown() override { SetVideoStreamMode(0); }

  // The codec is registered first, then the external decoder for the payload type. A failing
  // ASSERT here returns from this helper and not from the calling test, which would carry on
  // without a decoder.
  void RegisterDecoder() {
    VideoCodec codec;
    VCMCodecDataBase::Codec(kVideoCodecH264, &codec);
    ASSERT_EQ(receiver_->RegisterReceiveCodec(&codec, 1, true), VCM_OK);
    ASSERT_EQ(receiver_->RegisterExternalDecoder(&decoder_, kPayloadType), VCM_OK);
  }

  // The defaults make a whole frame out of one packet. With marker false the frame stays open,
  // with first false the packet continues or ends a frame; splitting a frame over two calls needs
  // the same timestamp and consecutive sequence numbers.
  int32_t Insert(uint16_t seq, uint32_t timestamp, FrameType type, bool first = true, bool marker = true,
                 size_t size = 100) {
    return receiver_->IncomingPacket(Payload().data(), size,
                                     test::PlainHeader(seq, timestamp, kPayloadType, type, first, marker));
  }
  int32_t InsertKey(uint16_t seq, uint32_t timestamp) { return Insert(seq, timestamp, kVideoFrameKey); }
  int32_t InsertDelta(uint16_t seq, uint32_t timestamp) { return Insert(seq, timestamp, kVideoFrameDelta); }

  // A key frame that decodes and a failing decode of the next one: the
  // decoder's error schedules a key-frame request.
  void ScheduleKeyRequestByFailedDecode(uint16_t seq, uint32_t timestamp) {
    // A single key frame is inserted and its decode fails with -1. Nothing is sent at this point:
    // the request goes out from a later Process, once the key-request timer is due and the wait
    // since the previous request is over.
    decoder_.result = -1;
    ASSERT_EQ(InsertKey(seq, timestamp), VCM_OK);
    ASSERT_EQ(receiver_->Decode(0), -1);
    decoder_.result = 0;
  }

  // A receiver of its own for a case of a table: the decoder and the
  // frame-type callback registered, the requests of the case before gone.
  void NewReceiverWithDecoder() {
    // The new receiver starts with fresh timers, request count and last-request time, but the
    // clock is not reset. Decoder inputs and slice-loss ids also survive; a test that checks them
    // per case clears them itself.
    receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_);
    frame_type_.key_requests_ms.clear();
    RegisterDecoder();
    receiver_->RegisterFrameTypeCallback(&frame_type_);
  }

  void AdvanceToMs(int64_t since_start_ms) {
    // The argument is a point in time and not a step. The difference may be negative, which is how
    // a test moves the clock back: from 0 to -1000 advances by -1000 ms.
    clock_.AdvanceTimeMilliseconds(kStartMs + since_start_ms - clock_.TimeInMilliseconds());
  }

  // The simulated clock takes microseconds, hence the factor 1000. The receiver's last-request
  // time starts at 0, so at 100000 ms the first key-frame request is past even the longest
  // interval.
  SimulatedClock clock_{kStartMs * 1000};
  test::SimulatedClockEventFactory events_{&clock_};
  FakeFrameTypeCallback frame_type_{&clock_};
  FakeDecoder decoder_;
  PreDecodeRecorder pre_decode_;
  // Declared last and therefore destroyed first, while the clock, events, decoder and callbacks it
  // points to still exist. New members that the receiver uses belong above it.
  std::unique_ptr<TestVideoReceiver> receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_);
};

TEST_F(VideoReceiverTest, FlushIndicationsEvery100MsGetKeyFrameRequestsThrottledByTheirCount) {
  test::LogCapture logs;
  receiver_->RegisterFrameTypeCallback(&frame_type_);
  // Delta frames before any key frame: every packet is a flush indication.
  uint16_t seq = 0;
  // Gives 151 packets, fewer than the 200 after which the flush line would be logged again, so one
  // line is expected below.
  for (int64_t t = 0; t <= 15000; t += 100, ++seq) {
    AdvanceToMs(t);
    // 90 ticks per millisecond is the 90 kHz RTP video clock, which keeps the timestamps in step
    // with the simulated time.
    ASSERT_EQ(InsertDelta(seq, static_cast<uint32_t>(90 * t)), VCM_OK);
  }
  // The interval must be exceeded, not just reached. After the request at 0, the packet at 300 is
  // too early and the one at 400 goes through. From the third request on more than 500 ms are
  // needed (800 to 1400), from the fifth on more than 3000 ms (2000 to 5100). Neither Decode nor
  // Process runs here, so the requests come straight from IncomingPacket.
  EXPECT_EQ(frame_type_.key_requests_ms, (std::vector<int64_t>{0, 400, 800, 1400, 2000, 5100, 8200, 11300, 14400}));
  EXPECT_EQ(logs.Count(kSuccessLine), frame_type_.key_requests_ms.size());
  for (const test::CapturedLine& line : logs.lines()) {
    if (line.message == kSuccessLine || line.message == kFlushLine) {
      EXPECT_EQ(line.severity, LS_INFO);
    }
  }
  EXPECT_EQ(logs.Count(kFlushLine), 1u);
}

TEST_F(VideoReceiverTest, AClockGoneBackSendsNothingAndClearsTheScheduledRequest) {
  struct Case {
    std::string name;
    bool clock_back;
    size_t requests_after_process;
  };
  const std::vector<Case> cases = {
      {"clock gone back: time error, the scheduled request is gone", true, 1},
      {"clock steady: the scheduled request goes out", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewReceiverWithDecoder();
    // The clock keeps running from one case to the next: the second case starts where the first
    // left it, at 4000 ms, so its times are offsets from here.
    const int64_t start_ms = clock_.TimeInMilliseconds() - kStartMs;
    test::LogCapture logs;

    ASSERT_EQ(receiver_->RequestKeyFrame(), VCM_OK);
    ASSERT_EQ(frame_type_.key_requests_ms.size(), 1u);
    ScheduleKeyRequestByFailedDecode(0, 3000);
    if (c.clock_back) {
      AdvanceToMs(start_ms - 1000);
      // The last request now lies 1000 ms in the future. The call still answers VCM_OK, so the
      // error shows in the log and in the unchanged number of requests.
      EXPECT_EQ(receiver_->RequestKeyFrame(), VCM_OK);
      EXPECT_EQ(logs.Count(kTimeErrorLine), 1u);
      EXPECT_EQ(frame_type_.key_requests_ms.size(), 1u);
    }
    // 4000 ms after the first request both the timer and the 3000 ms wait would let a scheduled
    // request out. A missing second request therefore means the schedule was cleared, not that it
    // was too early.
    AdvanceToMs(start_ms + 4000);
    receiver_->Process();
    EXPECT_EQ(frame_type_.key_requests_ms.size(), c.requests_after_process);
    EXPECT_EQ(logs.Count(kSuccessLine), c.requests_after_process);
  }
}

TEST_F(VideoReceiverTest, AScheduledRequestNeedsMoreThanTheIntervalAfterFiveRequests) {
  struct Case {
    std::string name;
    int64_t process_at_ms;  // after the fifth request
    size_t sent_at_process;
  };
  const std::vector<Case> cases = {
      {"exactly 3000 ms: asked, not sent, the schedule cleared", 3000, 0},
      {"3100 ms: sent", 3100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewReceiverWithDecoder();
    const int64_t start_ms = clock_.TimeInMilliseconds() - kStartMs;
    // The gaps of 400, 400, 600 and 600 ms just exceed the 300 and 500 ms intervals, so all five
    // calls are sent and the next request falls under the 3000 ms interval.
    for (int64_t at : {0, 400, 800, 1400, 2000}) {
      AdvanceToMs(start_ms + at);
      ASSERT_EQ(receiver_->RequestKeyFrame(), VCM_OK);
    }
    ASSERT_EQ(frame_type_.key_requests_ms.size(), 5u);
    ScheduleKeyRequestByFailedDecode(0, 3000);

    // Two limits meet here. The wait for a scheduled request is satisfied at exactly 3000 ms,
    // while the throttle wants more than 3000 ms. At 3000 the request is made and swallowed with
    // VCM_OK, which clears the schedule; at 3100 it passes both.
    AdvanceToMs(start_ms + 2000 + c.process_at_ms);
    receiver_->Process();
    EXPECT_EQ(frame_type_.key_requests_ms.size(), 5 + c.sent_at_process);
    // Whatever happened, the request is no longer scheduled.
    AdvanceToMs(start_ms + 2000 + c.process_at_ms + 600);
    // In the first case 3600 ms have now passed since the fifth request, enough for both limits,
    // so a request still scheduled would be sent here and fail the check.
    receiver_->Process();
    EXPECT_EQ(frame_type_.key_requests_ms.size(), 5 + c.sent_at_process);
  }
}

TEST_F(VideoReceiverTest, AScheduledRequestWaits3000MsAfterThePreviousOne) {
  RegisterDecoder();
  receiver_->RegisterFrameTypeCallback(&frame_type_);
  ASSERT_EQ(receiver_->RequestKeyFrame(), VCM_OK);
  ScheduleKeyRequestByFailedDecode(0, 3000);
  // The key-request timer is due every 500 ms; the request's own interval
  // (300 ms after one request) does not let it out earlier.
  for (int64_t t = 500; t < 3000; t += 500) {
    // Each step makes the timer due, so Process looks at the scheduled request at 500, 1000 and so
    // on up to 2500 ms and holds it back every time.
    AdvanceToMs(t);
    receiver_->Process();
  }
  EXPECT_EQ(frame_type_.key_requests_ms, (std::vector<int64_t>{0}));
  // Exactly 3000 ms is enough for the scheduled wait, and with one request sent so far the
  // throttle needs only more than 300 ms.
  AdvanceToMs(3000);
  receiver_->Process();
  EXPECT_EQ(frame_type_.key_requests_ms, (std::vector<int64_t>{0, 3000}));
}

TEST_F(VideoReceiverTest, AFailedKeyFrameRequestStaysScheduled) {
  RegisterDecoder();
  // Asked before the frame-type callback is registered; the registration has to stay below this
  // check.
  EXPECT_EQ(receiver_->RequestKeyFrame(), VCM_MISSING_CALLBACK);
  receiver_->RegisterFrameTypeCallback(&frame_type_);
  ScheduleKeyRequestByFailedDecode(0, 3000);
  test::LogCapture logs;
  frame_type_.key_result = -5;

  // Steps the clock 500 ms on from where it stands, enough for the key-request timer. No request
  // has succeeded yet, so the 3000 ms wait does not apply.
  AdvanceToMs(clock_.TimeInMilliseconds() - kStartMs + 500);
  receiver_->Process();
  ASSERT_EQ(frame_type_.key_requests_ms.size(), 1u);
  // A second attempt at the same instant reaches the callback again, because a refused request
  // does not start the throttle. The callback's negative answer comes back unchanged.
  EXPECT_EQ(receiver_->RequestKeyFrame(), -5);
  ASSERT_EQ(frame_type_.key_requests_ms.size(), 2u);
  EXPECT_FALSE(logs.Contains(kSuccessLine));

  // Nothing was counted as sent, so the next due timer tries again at once.
  frame_type_.key_result = 0;
  AdvanceToMs(clock_.TimeInMilliseconds() - kStartMs + 500);
  receiver_->Process();
  EXPECT_EQ(frame_type_.key_requests_ms.size(), 3u);
  EXPECT_EQ(logs.Count(kSuccessLine), 1u);
  // Only 500 ms after the successful request, so the count stays at 3.
  AdvanceToMs(clock_.TimeInMilliseconds() - kStartMs + 500);
  receiver_->Process();
  EXPECT_EQ(frame_type_.key_requests_ms.size(), 3u);
}

TEST_F(VideoReceiverTest, FlushIndicationIsLoggedOnThe1st201st401stInARow) {
  enum Step { kFlush, kAccepted, kRejected };
  struct Case {
    std::string name;
    std::vector<std::pair<Step, int>> steps;
    size_t lines;
  };
  // A line is written for flush indications 1, 201, 401 and so on. With 150 flushes, an accepted
  // packet and 50 more, the count restarts and the 151st flush is logged as a new first one. With
  // a rejected packet in between, the 50 more only reach 200, and it takes 51 to get the second
  // line.
  const std::vector<Case> cases = {
      {"the 1st", {{kFlush, 1}}, 1},
      {"200 in a row: only the 1st", {{kFlush, 200}}, 1},
      {"the 201st", {{kFlush, 201}}, 2},
      {"the 401st", {{kFlush, 401}}, 3},
      {"an accepted packet restarts the count", {{kFlush, 150}, {kAccepted, 1}, {kFlush, 50}}, 2},
      {"a rejected packet does not", {{kFlush, 150}, {kRejected, 1}, {kFlush, 50}}, 1},
      {"the 201st across a rejected packet", {{kFlush, 150}, {kRejected, 1}, {kFlush, 51}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_);
    test::LogCapture logs;
    uint16_t seq = 0;
    bool key_accepted = false;
    for (const auto& [step, count] : c.steps) {
      // The sequence number runs on through all steps of a case, so no packet is a duplicate of an
      // earlier one.
      for (int i = 0; i < count; ++i, ++seq) {
        switch (step) {
          case kFlush:
            // How a flush is provoked depends on the history. Before a key frame is in the buffer
            // any delta frame does it. Afterwards the packet has to be far ahead: 300000 - 3000 =
            // 297000 ticks, or 3.3 s at 90 kHz.
            if (!key_accepted) {
              // Waiting for a key frame.
              ASSERT_EQ(InsertDelta(seq, 3000u * seq), VCM_OK);
            } else {
              // A frame more than 1.5 s ahead of the incomplete key frame.
              ASSERT_EQ(Insert(seq, 300000, kVideoFrameDelta, false, false), VCM_OK);
            }
            break;
          case kAccepted:
            // Without the marker the key frame stays incomplete in the buffer, which the far-ahead
            // packets of the later flush steps depend on.
            ASSERT_EQ(Insert(seq, 3000, kVideoFrameKey, true, false), VCM_OK);
            key_accepted = true;
            break;
          case kRejected:
            // The whole 4000001-byte buffer is passed, so the packet is refused with an error and
            // is neither a flush indication nor an accepted packet.
            ASSERT_EQ(Insert(seq, 3000u * seq, kVideoFrameDelta, true, true, Payload().size()),
                      VCM_JITTER_BUFFER_ERROR);
            break;
        }
      }
    }
    EXPECT_EQ(logs.Count(kFlushLine), c.lines);
  }
}

TEST_F(VideoReceiverTest, DeltaFramesAreDroppedUntilAKeyFrameAfterAFlushIndication) {
  RegisterDecoder();
  receiver_->RegisterFrameTypeCallback(&frame_type_);
  // With no errors allowed, the half-received key frame inserted below is held back until its
  // second packet arrives, so Decode sees the two delta frames first.
  ASSERT_EQ(receiver_->SetReceiverRobustnessMode(VideoCodingModule::kNone, kNoErrors), VCM_OK);
  ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
  ASSERT_EQ(receiver_->Decode(0), VCM_OK);
  test::LogCapture logs;

  ASSERT_EQ(InsertDelta(1, 6000), VCM_OK);
  ASSERT_EQ(InsertDelta(2, 9000), VCM_OK);
  // The first packet of a key frame more than 1.5 s ahead: a flush
  // indication that leaves the two delta frames in the buffer.
  const uint32_t key_ts = 9000 + 135001;
  // 1.5 s are 135000 ticks at 90 kHz; the extra tick puts the packet just over the limit. The
  // flush indication sends the first key-frame request right away and starts the dropping of delta
  // frames.
  ASSERT_EQ(Insert(3, key_ts, kVideoFrameKey, true, false), VCM_OK);
  ASSERT_EQ(frame_type_.key_requests_ms.size(), 1u);

  // A dropped delta frame is reported like an empty buffer. The log lines and, at the end, the
  // discard count tell the two apart.
  EXPECT_EQ(receiver_->Decode(0), VCM_NO_FRAME_DECODED);
  EXPECT_EQ(receiver_->Decode(0), VCM_NO_FRAME_DECODED);
  EXPECT_EQ(logs.Count("VideoReceiver::Decode() drop_frames_until_keyframe,ts:6000"), 1u);
  EXPECT_EQ(logs.Count("VideoReceiver::Decode() drop_frames_until_keyframe,ts:9000"), 1u);

  // Completes the key frame. Decoding it ends the dropping, which the following delta frame shows
  // by reaching the decoder.
  ASSERT_EQ(Insert(4, key_ts, kVideoFrameKey, false, true), VCM_OK);
  EXPECT_EQ(receiver_->Decode(0), VCM_OK);
  ASSERT_EQ(InsertDelta(5, key_ts + 3000), VCM_OK);
  EXPECT_EQ(receiver_->Decode(0), VCM_OK);

  EXPECT_EQ(decoder_.Timestamps(), (std::vector<uint32_t>{3000, key_ts, key_ts + 3000}));
  // Dropped frames never reach the pre-decode callback either.
  EXPECT_EQ(pre_decode_.timestamps, decoder_.Timestamps());
  EXPECT_EQ(logs.Count("drop_frames_until_keyframe"), 2u);

  // The dropped frames scheduled a key-frame request.
  AdvanceToMs(clock_.TimeInMilliseconds() - kStartMs + 3000);
  // The request on the flush was the first, so the scheduled one has to wait 3000 ms after it; any
  // earlier and Process would still hold it back.
  receiver_->Process();
  EXPECT_EQ(frame_type_.key_requests_ms.size(), 2u);

  // The destructor writes the counters, so the receiver is destroyed while the log capture is
  // alive. The six packets are sequence numbers 0 to 5, the two discards are the frames at 6000
  // and 9000, and those do not count as null frames.
  receiver_.reset();
  EXPECT_TRUE(logs.Contains(
      "~VideoReceiver dtor, get_null_frame_cnt:0, discard_cnt:2, incoming_packet_cnt:6, not decode cnt:0"));
}

TEST_F(VideoReceiverTest, DecodeResultsAndTheRequestsTheyCause) {
  enum Frame { kComplete, kIncomplete, kAfterLostFrame };
  struct Case {
    std::string name;
    Frame frame;
    int32_t decoder_result;
    int32_t slice_loss_answer;
    int32_t expected;
    std::vector<uint64_t> slice_loss_ids;
    bool key_request_scheduled;
  };
  // The decoder answers -12 and 2 lead to a slice-loss request, whose result becomes the result of
  // Decode. Other failures ask for a key frame. A failure of a complete frame is returned as it
  // is, but for an incomplete frame, or one after a loss, Decode answers 0 and the trouble shows
  // only in the scheduled request.
  const std::vector<Case> cases = {
      {"decoded", kComplete, 0, 0, VCM_OK, {}, false},
      {"no output", kComplete, 1, 0, 1, {}, false},
      {"a failure: returned, a key frame scheduled", kComplete, -1, 0, -1, {}, true},
      {"-12: slice loss for the last picture id + 1", kComplete, -12, 0, VCM_OK, {kReportedPictureId + 1}, false},
      {"-12, the request refused: its answer", kComplete, -12, -3, -3, {kReportedPictureId + 1}, false},
      {"2: the slice-loss request's result", kComplete, 2, 0, VCM_OK, {kReportedPictureId + 1}, false},
      {"a failing incomplete frame: 0, a key frame scheduled", kIncomplete, -1, 0, VCM_OK, {}, true},
      {"an incomplete frame decoded: a key frame scheduled", kIncomplete, 0, 0, VCM_OK, {}, true},
      {"a failing frame after a lost one: 0, scheduled", kAfterLostFrame, -1, 0, VCM_OK, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_.inputs.clear();
    decoder_.result = 0;
    frame_type_.slice_loss_ids.clear();
    frame_type_.slice_loss_result = c.slice_loss_answer;
    NewReceiverWithDecoder();
    // Switching protection to none lets frames be decoded with errors; otherwise the incomplete
    // frame would not get to the decoder.
    receiver_->SetVideoProtection(VideoCodingModule::kProtectionNone, true);

    uint32_t target = 3000;
    if (c.frame == kComplete) {
      decoder_.result = c.decoder_result;
      ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
    } else {
      ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
      ASSERT_EQ(receiver_->Decode(0), VCM_OK);
      // Set after the key frame has been decoded, so that the scripted result applies to the frame
      // under test alone.
      decoder_.result = c.decoder_result;
      target = 6000;
      if (c.frame == kIncomplete) {
        // Its last packet is lost.
        ASSERT_EQ(Insert(1, 6000, kVideoFrameDelta, true, false), VCM_OK);
      } else {
        // Packets 1 and 2 are lost.
        ASSERT_EQ(InsertDelta(3, 6000), VCM_OK);
      }
      // A later frame, so that the frame is not the last one in the buffer.
      ASSERT_EQ(Insert(8, 9000, kVideoFrameDelta, true, false), VCM_OK);
    }
    EXPECT_EQ(receiver_->Decode(0), c.expected);
    ASSERT_FALSE(decoder_.inputs.empty());
    const FakeDecoder::Input& input = decoder_.inputs.back();
    EXPECT_EQ(input.timestamp, target);
    EXPECT_EQ(input.complete, c.frame != kIncomplete);
    // The two flags are independent. Packet 1 directly follows the key frame, so the incomplete
    // frame has no lost frame before it. Packet 3 is a complete frame by itself, but the gap left
    // by 1 and 2 marks it as following a loss.
    EXPECT_EQ(input.missing_frames, c.frame == kAfterLostFrame);
    EXPECT_EQ(frame_type_.slice_loss_ids, c.slice_loss_ids);

    // No key-frame request has been sent in this case, so 500 ms for the timer is enough to bring
    // out a scheduled one.
    AdvanceToMs(clock_.TimeInMilliseconds() - kStartMs + 500);
    receiver_->Process();
    EXPECT_EQ(frame_type_.key_requests_ms.size(), c.key_request_scheduled ? 1u : 0u);
  }
}

TEST_F(VideoReceiverTest, DecodeWithoutAFrameOrWithDecodingOffAndWithoutACodec) {
  test::LogCapture logs;
  // Two calls without a frame, one without waiting and one with a wait, make up the null-frame
  // count of 2 in the destructor's line.
  EXPECT_EQ(receiver_->Decode(0), VCM_NO_FRAME_DECODED);
  EXPECT_EQ(receiver_->Decode(50), VCM_NO_FRAME_DECODED);

  // No receive codec for the payload type.
  ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
  EXPECT_EQ(receiver_->Decode(0), VCM_NO_CODEC_REGISTERED);

  RegisterDecoder();
  EXPECT_EQ(receiver_->DisableDecoding(), VCM_OK);
  ASSERT_EQ(InsertDelta(1, 6000), VCM_OK);
  // With decoding off the frame is still taken out of the buffer and VCM_OK returned. It counts as
  // not decoded and reaches neither the decoder nor the pre-decode callback.
  EXPECT_EQ(receiver_->Decode(0), VCM_OK);
  EXPECT_TRUE(decoder_.inputs.empty());
  // Only the frame without a codec was handed on before decoding.
  EXPECT_EQ(pre_decode_.timestamps, (std::vector<uint32_t>{3000}));

  // The frame went back to the buffer's free frames: the next one follows it.
  EXPECT_EQ(receiver_->EnableDecoding(), VCM_OK);
  ASSERT_EQ(InsertDelta(2, 9000), VCM_OK);
  EXPECT_EQ(receiver_->Decode(0), VCM_OK);
  EXPECT_EQ(decoder_.Timestamps(), (std::vector<uint32_t>{9000}));
  ASSERT_EQ(InsertDelta(3, 12000), VCM_OK);
  EXPECT_EQ(receiver_->Decode(0), VCM_OK);
  // Two frames were decoded, but the line belongs to the first of them.
  EXPECT_EQ(logs.Count("Received first complete decodable video frame"), 1u);

  receiver_.reset();
  EXPECT_TRUE(logs.Contains(
      "~VideoReceiver dtor, get_null_frame_cnt:2, discard_cnt:0, incoming_packet_cnt:4, not decode cnt:1"));
}

TEST_F(VideoReceiverTest, NackListsGoToThePacketRequestCallbackEvery10Ms) {
  RecordingPacketRequest packet_request;
  receiver_->RegisterPacketRequestCallback(&packet_request);
  receiver_->SetVideoProtection(VideoCodingModule::kProtectionNack, true);
  receiver_->SetNackSettings(250, 450, 0);
  // Packets 0 and 3 leave 1 and 2 missing, which is the list expected further down.
  ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
  ASSERT_EQ(InsertDelta(3, 9000), VCM_OK);

  AdvanceToMs(9);
  receiver_->Process();
  EXPECT_TRUE(packet_request.lists.empty());
  AdvanceToMs(10);
  receiver_->Process();
  EXPECT_EQ(packet_request.lists, (std::vector<std::vector<uint16_t>>{{1, 2}}));
}

TEST_F(VideoReceiverTest, TheNackModuleResendsRequestsWhenTheReceiverProcesses) {
  test::RecordingNackSender nack_sender;
  test::CountingKeyFrameRequestSender key_sender;
  // With a NACK sender passed in, the requests for missing packets go out through it, and the test
  // needs no packet-request callback.
  receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_, &nack_sender, &key_sender);
  receiver_->SetVideoProtection(VideoCodingModule::kProtectionNack, true);
  receiver_->SetNackSettings(250, 450, 0);
  receiver_->SetReceiveChannelParameters(60);
  ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
  ASSERT_EQ(InsertDelta(3, 9000), VCM_OK);
  const size_t sent_on_arrival = nack_sender.sent.size();

  // Due to run: whenever the time until processing is 0.
  const int64_t end_ms = clock_.TimeInMilliseconds() + 1000;
  // Plays the module process thread: ask for the wait, run Process when it is 0, then move the
  // clock by the wait. At least 1 ms is added per round, so the loop ends even if the wait stays
  // at 0.
  while (clock_.TimeInMilliseconds() < end_ms) {
    const int64_t wait_ms = receiver_->TimeUntilNextProcess();
    ASSERT_GE(wait_ms, 0);
    ASSERT_LE(wait_ms, VideoReceiver::kRetransmissionPeriodMs);
    if (wait_ms == 0) receiver_->Process();
    clock_.AdvanceTimeMilliseconds(std::max<int64_t>(wait_ms, 1));
  }
  // Growth after the arrival of the packets shows that processing repeats the requests. The loop
  // after it checks that packets already received, 0 and 3, are not asked for.
  EXPECT_GT(nack_sender.sent.size(), sent_on_arrival);
  for (uint16_t seq : nack_sender.sent) EXPECT_TRUE(seq == 1 || seq == 2) << seq;
}

TEST_F(VideoReceiverTest, NackListsAreNotAskedForWhileTheirSizeIsZero) {
  struct Case {
    std::string name;
    size_t max_nack_list_size;
    size_t key_requests;
  };
  const std::vector<Case> cases = {
      {"size 0: the list and its key-frame request are not asked for", 0, 0},
      {"size 250: the list asks for a key frame", 250, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_);
    frame_type_.key_requests_ms.clear();
    RecordingPacketRequest packet_request;
    receiver_->RegisterPacketRequestCallback(&packet_request);
    receiver_->RegisterFrameTypeCallback(&frame_type_);
    receiver_->SetVideoProtection(VideoCodingModule::kProtectionNack, true);
    // Leaving the call out keeps the list size at its initial 0; passing 0 explicitly is not what
    // this case exercises.
    if (c.max_nack_list_size > 0) receiver_->SetNackSettings(c.max_nack_list_size, 450, 0);
    // A key frame without its first packet cannot start the stream.
    ASSERT_EQ(Insert(5, 3000, kVideoFrameKey, false, true), VCM_OK);

    // 10 ms make the retransmission timer due but not the 500 ms key-request timer, so a key-frame
    // request seen here comes from the NACK list.
    AdvanceToMs(clock_.TimeInMilliseconds() - kStartMs + 10);
    receiver_->Process();
    EXPECT_EQ(frame_type_.key_requests_ms.size(), c.key_requests);
    EXPECT_TRUE(packet_request.lists.empty());
  }
}

TEST_F(VideoReceiverTest, ProcessIsDueWithTheRetransmissionTimerOnlyWhileNackIsOn) {
  struct Case {
    std::string name;
    VideoCodingModule::VCMVideoProtection protection;
    int64_t due_in_ms;
  };
  const std::vector<Case> cases = {
      {"none: the key-request timer", VideoCodingModule::kProtectionNone, 499},
      {"FEC: the key-request timer", VideoCodingModule::kProtectionFEC, 499},
      {"NACK: the retransmission timer", VideoCodingModule::kProtectionNack, 9},
      {"NACK and FEC: the retransmission timer", VideoCodingModule::kProtectionNackFEC, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_);
    receiver_->SetVideoProtection(c.protection, true);
    // One millisecond is taken off the nearest timer: 10 - 1 = 9 with NACK, else 500 - 1 = 499.
    // The statistics timer, with a period of 1000 ms, does not come first in any case.
    clock_.AdvanceTimeMilliseconds(1);
    EXPECT_EQ(receiver_->TimeUntilNextProcess(), c.due_in_ms);
  }
}

// Whether NACK is on shows in the time until processing; whether frames are
// decoded with errors in whether an incomplete frame reaches the decoder.
class ReceiverModeTest : public VideoReceiverTest {
 protected:
  struct Modes {
    bool nack;
    bool with_errors;
  };

  // Starts from a fresh receiver, because Observe relies on newly started timers, an empty buffer
  // and empty decoder inputs. Call it before every Observe.
  void ResetTo(Modes modes) {
    receiver_ = std::make_unique<TestVideoReceiver>(&clock_, &events_, &pre_decode_);
    decoder_.inputs.clear();
    RegisterDecoder();
    receiver_->SetNackSettings(250, 450, 0);
    ASSERT_EQ(receiver_->SetReceiverRobustnessMode(modes.nack ? VideoCodingModule::kHardNack : VideoCodingModule::kNone,
                                                   modes.with_errors ? kWithErrors : kNoErrors),
              VCM_OK);
  }

  Modes Observe() {
    Modes modes;
    clock_.AdvanceTimeMilliseconds(1);
    // Any bound between 9 and 499 would separate the retransmission timer from the key-request
    // timer.
    modes.nack = receiver_->TimeUntilNextProcess() < 100;
    EXPECT_EQ(InsertKey(0, 3000), VCM_OK);
    EXPECT_EQ(receiver_->Decode(0), VCM_OK);
    // Packet 2, the rest of this frame, is left out, and the packet at 9000 makes sure the
    // incomplete frame is not the last in the buffer. Decode then hands the frame at 6000 to the
    // decoder only if errors are allowed. Its result depends on the mode and is ignored.
    EXPECT_EQ(Insert(1, 6000, kVideoFrameDelta, true, false), VCM_OK);
    EXPECT_EQ(Insert(3, 9000, kVideoFrameDelta, true, false), VCM_OK);
    receiver_->Decode(0);
    modes.with_errors = decoder_.Timestamps() == std::vector<uint32_t>{3000, 6000};
    return modes;
  }
};

// Checks the measuring itself in all four combinations; the two tests below draw conclusions from
// Observe and mean little if this one fails.
TEST_F(ReceiverModeTest, ModesObservedAreTheModesSet) {
  for (Modes set : {Modes{false, false}, Modes{false, true}, Modes{true, false}, Modes{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "nack " << set.nack << ", with errors " << set.with_errors);
    ResetTo(set);
    const Modes seen = Observe();
    EXPECT_EQ(seen.nack, set.nack);
    EXPECT_EQ(seen.with_errors, set.with_errors);
  }
}

TEST_F(ReceiverModeTest, VideoProtectionSetsNackAndDecodeErrorMode) {
  struct Case {
    std::string name;
    Modes before;
    int protection;
    Modes after;
  };
  // In the first four rows both modes start as the opposite of what is expected, so a call that
  // did nothing would fail. The value 4 lies outside the named protections: NACK keeps its state,
  // tried from both sides, while decoding with errors is still switched off.
  const std::vector<Case> cases = {
      {"1 NACK: on, no errors", {false, true}, 1, {true, false}},
      {"3 NACK and FEC: on, no errors", {false, true}, 3, {true, false}},
      {"0 none: off, with errors", {true, false}, 0, {false, true}},
      {"2 FEC: off, with errors", {true, false}, 2, {false, true}},
      {"above 3, NACK on: unchanged, no errors", {true, true}, 4, {true, false}},
      {"above 3, NACK off: unchanged, no errors", {false, true}, 4, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTo(c.before);
    EXPECT_EQ(receiver_->SetVideoProtection(static_cast<VideoCodingModule::VCMVideoProtection>(c.protection), true),
              VCM_OK);
    const Modes seen = Observe();
    EXPECT_EQ(seen.nack, c.after.nack);
    EXPECT_EQ(seen.with_errors, c.after.with_errors);
  }
}

TEST_F(ReceiverModeTest, RobustnessModeSetsNackAndDecodeErrorMode) {
  struct Case {
    std::string name;
    Modes before;
    int robustness;
    VCMDecodeErrorMode error_mode;
    int expected;
    Modes after;
  };
  // In the two rows that are not implemented, the error mode passed differs from the one in force,
  // so the unchanged result shows that the call leaves both modes alone. For the unnamed mode 7
  // the error mode is applied although NACK stays as it was.
  const std::vector<Case> cases = {
      {"0: NACK off, the error mode set", {true, false}, 0, kWithErrors, VCM_OK, {false, true}},
      {"1: NACK on, the error mode set", {false, true}, 1, kNoErrors, VCM_OK, {true, false}},
      {"2: not implemented, nothing changes", {false, true}, 2, kNoErrors, VCM_NOT_IMPLEMENTED, {false, true}},
      {"3: not implemented, nothing changes", {true, false}, 3, kWithErrors, VCM_NOT_IMPLEMENTED, {true, false}},
      {"another mode, NACK on: unchanged, the error mode set", {true, false}, 7, kWithErrors, VCM_OK, {true, true}},
      {"another mode, NACK off: unchanged, the error mode set", {false, true}, 7, kNoErrors, VCM_OK, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTo(c.before);
    EXPECT_EQ(receiver_->SetReceiverRobustnessMode(static_cast<VideoCodingModule::ReceiverRobustness>(c.robustness),
                                                   c.error_mode),
              c.expected);
    const Modes seen = Observe();
    EXPECT_EQ(seen.nack, c.after.nack);
    EXPECT_EQ(seen.with_errors, c.after.with_errors);
  }
}

// One object stands in for all three callbacks and counts the calls each of them gets; the values
// are ignored except for the render delay.
class FakeStatistics : public VCMReceiveStatisticsCallback,
                       public VCMDecoderTimingCallback,
                       public VCMRenderBufferSizeCallback {
 public:
  void OnReceiveRatesUpdated(uint32_t, uint32_t) override { ++rates; }
  void OnDiscardedPacketsUpdated(int) override {}
  void OnFrameCountsUpdated(const FrameCounts&) override {}
  void OnDecoderTiming(int, int, int, int, int, int, int render_delay_ms) override {
    ++timings;
    last_render_delay_ms = render_delay_ms;
  }
  void RenderBufferSizeMs(int) override { ++buffer_sizes; }
  int rates = 0;
  int timings = 0;
  int buffer_sizes = 0;
  // Starts at -1, a value the test does not set as a delay, so that a timing callback that was not
  // called cannot pass for one that reported a delay.
  int last_render_delay_ms = -1;
};

TEST_F(VideoReceiverTest, StatisticsGoToTheirCallbacksOnceASecond) {
  FakeStatistics statistics;
  receiver_->RegisterReceiveStatisticsCallback(&statistics);
  receiver_->RegisterDecoderTimingCallback(&statistics);
  receiver_->RegisterRenderBufferSizeCallback(&statistics);
  receiver_->SetRenderDelay(10);
  // Process runs 20 times, but the statistics timer is due only at 1000 and 2000 ms, which gives
  // the two reports per callback expected below.
  for (int64_t t = 100; t <= 2000; t += 100) {
    AdvanceToMs(t);
    receiver_->Process();
  }
  EXPECT_EQ(statistics.rates, 2);
  EXPECT_EQ(statistics.timings, 2);
  EXPECT_EQ(statistics.buffer_sizes, 2);
  // The value given to SetRenderDelay comes back in the decoder timing report.
  EXPECT_EQ(statistics.last_render_delay_ms, 10);
}

}  // namespace
}  // namespace vcm
}  // namespace vesmo
