// The video coding module's receive side against GStreamer and ffmpeg.
// GStreamer encodes a test picture with x264, sends it as RTP with payload
// type 98 into a socket of ours and writes the very stream it sends into a
// file. The packets go, on a SimulatedClock, through the RTP receive path
// into a receive-side module set up as a receive channel sets it up, whose
// decoder is chosen by the receive codec's selection; every picture it
// delivers is hashed as ffmpeg hashes a decoded frame, and ffmpeg's framemd5
// of the file is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_replay_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/simulated_clock_events.h"

namespace corandel::engine_test {
namespace {

constexpr size_t kFrames = 600;
constexpr int kPayloadType = 98;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kAccessUnitDelimiter = 9;
constexpr int64_t kFrameIntervalMs = 33;
constexpr int64_t kStartUs = 100 * 1000 * 1000;
constexpr int64_t kFirstArrivalUs = 200 * 1000 * 1000;
constexpr uint64_t kSeed = 33;
// Simulated time the decoding loop goes on after the last arrival: far more
// than a frame needs to be due.
constexpr int64_t kDrainMs = 2000;

// Made once per run of the binary: the capture, ffmpeg's MD5 of every frame
// of the reference file.
struct Capture : TestsrcCapture {
  std::vector<std::string> reference_md5s;
};

void MakeCapture(Capture* capture) {
  if (!capture->MakeFolder("corandel-vcm") || !capture->Record(kPayloadType)) return;
  capture->reference_md5s = FrameMd5s(capture->dir / TestsrcCapture::kReferenceFile, &capture->setup_error);
}

Capture& SharedCapture() {
  static Capture capture;
  static std::once_flag made;
  std::call_once(made, [] { MakeCapture(&capture); });
  return capture;
}

struct DecodedPicture {
  uint32_t timestamp;
  std::string md5;
};

// The receive channel's side of the module: decoded pictures in, key-frame
// and packet requests out.
class Channel : public vesmo::VCMReceiveCallback,
                public vesmo::VCMFrameTypeCallback,
                public vesmo::VCMPacketRequestCallback {
 public:
  // The platform decoder delivers from a thread of its own.
  int32_t FrameToRender(vesmo::VideoFrame& frame) override {
    const std::string md5 = vesmo::test::Md5Hex(vesmo::test::PackI420(*frame.video_frame_buffer()));
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(DecodedPicture{frame.timestamp(), md5});
    delivered_.notify_all();
    return 0;
  }
  // Until the decoder has delivered that many pictures; the bound is only
  // against a hang.
  void WaitForPictures(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    delivered_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return pictures_.size() >= count; });
  }
  void OnDecoderImplementationName(const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    implementations_.insert(name);
  }

  int32_t RequestKeyFrame() override {
    ++key_frame_requests;
    return 0;
  }
  int32_t ResendPackets(const uint16_t*, uint16_t length) override {
    resend_requests += length;
    return 0;
  }

  std::vector<DecodedPicture> pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  std::set<std::string> implementations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return implementations_;
  }

  int key_frame_requests = 0;
  size_t resend_requests = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::vector<DecodedPicture> pictures_;
  std::set<std::string> implementations_;
};

// The channel as the NACK module's sender of batches and key-frame requests.
class NackModuleSenders : public vesmo::NackSender, public vesmo::KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override { nacked += sequence_numbers.size(); }
  void RequestKeyFrame() override { ++key_frame_requests; }

  size_t nacked = 0;
  int key_frame_requests = 0;
};

struct ModuleOutcome {
  std::vector<DecodedPicture> pictures;
  std::set<std::string> implementations;
  std::map<int32_t, int> decode_results;
  int key_frame_requests = 0;
  size_t resend_requests = 0;
  std::string warnings;
};

// The capture, without loss, in order and at 30 frames/s, through the RTP
// receive path into a module registered for H.264 with the selection; the
// decoding loop runs on this thread, the module's processing as timed tasks.
ModuleOutcome DecodeThroughModule(const CapturedStream& stream, int codec_selected) {
  ModuleOutcome outcome;
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  vesmo::SimulatedClock clock(kStartUs);
  vesmo::test::SimulatedClockEventFactory events(&clock);
  Channel channel;
  NackModuleSenders senders;
  vesmo::SetVideoStreamMode(vesmo::test::kVideoStreamMode);
  {
    const std::unique_ptr<vesmo::VideoCodingModule> module(
        vesmo::VideoCodingModule::Create(&clock, &events, &senders, &senders));
    EXPECT_EQ(vesmo::test::SetUpReceiveChannel(
                  module.get(), vesmo::test::H264ReceiveCodec(kPayloadType, kWidth, kHeight, codec_selected),
                  &channel, &channel, &channel),
              "");

    RtpReceivePath rtp(&clock, kPayloadType,
                       [&](const uint8_t* payload, size_t length, const vesmo::WebRtcRTPHeader& header) {
                         return module->IncomingPacket(payload, length, header);
                       });
    const ArrivalSchedule schedule =
        ScheduleArrivals(stream, vesmo::test::NetworkRule{}, kSeed, kFirstArrivalUs, kFrameIntervalMs);
    EXPECT_TRUE(schedule.dropped.empty());
    int64_t last_us = kFirstArrivalUs;
    for (const Arrival& arrival : schedule.arrivals) {
      last_us = std::max(last_us, arrival.at_us);
      events.PostAt(arrival.at_us, [&, packet = arrival.packet] { rtp.Deliver(stream.packets[packet].data); });
    }
    bool processing = true;
    std::function<void()> process = [&] {
      if (!processing) return;
      module->Process();
      events.PostDelayed(std::max<int64_t>(module->TimeUntilNextProcess(), 1), process);
    };
    events.PostAt(kFirstArrivalUs, process);
    events.RunUntil(kFirstArrivalUs);

    const int64_t end_us = last_us + kDrainMs * 1000;
    size_t decoded = 0;
    while (clock.TimeInMicroseconds() < end_us) {
      const int64_t before_us = clock.TimeInMicroseconds();
      const int32_t result = module->Decode(vesmo::test::kReceiveDecodeWaitMs);
      ++outcome.decode_results[result];
      // Simulated time runs far faster than the platform decoder's thread:
      // let it finish each frame, as it does within a frame interval in real
      // time, or more than the 40 frames the timing map holds pile up in it.
      if (result == vesmo::VCM_OK) channel.WaitForPictures(++decoded);
      // A call that returned without waiting must not spin.
      if (clock.TimeInMicroseconds() == before_us) events.RunUntil(before_us + 1000);
    }
    processing = false;
    // The module goes first: releasing the decoder waits for pictures in flight.
  }
  outcome.pictures = channel.pictures();
  outcome.implementations = channel.implementations();
  outcome.key_frame_requests = channel.key_frame_requests + senders.key_frame_requests;
  outcome.resend_requests = channel.resend_requests + senders.nacked;
  std::map<std::string, int> warnings;
  for (const std::string& message : log.messages()) ++warnings[message];
  for (const auto& [message, count] : warnings) outcome.warnings += std::to_string(count) + " x " + message + "\n";
  return outcome;
}

std::string Results(const std::map<int32_t, int>& results) {
  std::string text;
  for (const auto& [result, count] : results) text += " " + std::to_string(result) + ":" + std::to_string(count);
  return text;
}

class VideoCodingPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SharedCapture(); }

  void SetUp() override {
    const Capture& capture = SharedCapture();
    if (!capture.skip_reason.empty()) GTEST_SKIP() << capture.skip_reason;
    ASSERT_TRUE(capture.setup_error.empty()) << capture.setup_error;
    ASSERT_EQ(capture.stream.frames.size(), kFrames);
    ASSERT_EQ(capture.reference_md5s.size(), kFrames);
  }

  void TearDown() override {
    SharedCapture().KeepAfterFailure(HasFailure(), "[ vcm peer ] capture and reference kept in ");
  }
};

struct SelectionCase {
  const char* name;
  int codec_selected;
  const char* implementation;
};

// One test for the table: every test of this binary runs in a process of its
// own, and each would capture the stream again.
TEST_F(VideoCodingPeerTest, EveryFrameOfGStreamersStreamDecodesAsFfmpegDecodesIt) {
  const SelectionCase cases[] = {
      {"SelectionZeroDecodesWithOpenH264", 0, "unknown"},
      {"SelectionThreeDecodesWithThePlatformDecoder", 3, "VideoToolbox"},
  };
  const Capture& capture = SharedCapture();
  // x264 begins every picture with an access unit delimiter, in a packet of its own.
  const std::optional<RtpPacketView> first = ParseRtpPacket(capture.stream.packets.front().data);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(capture.stream.packets.front().data[first->payload_offset] & 0x1F, kAccessUnitDelimiter);
  std::vector<uint32_t> timestamps;
  for (const CapturedFrame& frame : capture.stream.frames) timestamps.push_back(frame.timestamp);
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ModuleOutcome outcome = DecodeThroughModule(capture.stream, c.codec_selected);

    EXPECT_EQ(outcome.implementations, std::set<std::string>{c.implementation});
    std::vector<uint32_t> decoded_timestamps;
    std::vector<std::string> md5s;
    for (const DecodedPicture& picture : outcome.pictures) {
      decoded_timestamps.push_back(picture.timestamp);
      md5s.push_back(picture.md5);
    }
    EXPECT_EQ(decoded_timestamps, timestamps) << outcome.warnings;
    ASSERT_EQ(md5s.size(), capture.reference_md5s.size()) << outcome.warnings;
    for (size_t k = 0; k < md5s.size(); ++k) EXPECT_EQ(md5s[k], capture.reference_md5s[k]) << "frame " << k;
    // Nothing was lost: no packet to ask for, and a key frame only for the
    // very first packet, which to the jitter buffer is not of a key frame.
    EXPECT_EQ(outcome.resend_requests, 0u);
    EXPECT_EQ(outcome.key_frame_requests, 1);
    EXPECT_EQ(outcome.decode_results.count(0) ? outcome.decode_results.at(0) : 0, static_cast<int>(kFrames))
        << "decode results" << Results(outcome.decode_results);
    std::cout << "[ vcm peer ] selection " << c.codec_selected << ": " << capture.stream.packets.size()
              << " packets, " << outcome.pictures.size() << " pictures by "
              << (outcome.implementations.empty() ? "no decoder" : *outcome.implementations.begin())
              << "; decode results" << Results(outcome.decode_results) << "\n";
  }
}

}  // namespace
}  // namespace corandel::engine_test
