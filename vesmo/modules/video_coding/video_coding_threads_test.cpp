// A send-side and a receive-side coding module on the threads of a video
// call, on the real clock, with our H.264 encoder and the platform decoder:
// frames added on an encoder thread, both modules' processing on a process
// thread, bandwidth updates and key-frame requests from two more threads,
// RTP and RTCP handed in on a network thread, and decoding on
// "VideoDecodingThread". Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receive_test_support.h"

namespace vesmo {
namespace video_coding_threads_test {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrameRate = 30;
constexpr uint32_t kBitrateKbps = 500;
constexpr uint8_t kPayloadType = 100;
// The two modules mirror each other: each one's local SSRC is set as the other's remote SSRC, and
// the receive channel addresses its NACKs and key-frame requests to this one.
constexpr uint32_t kMediaSsrc = 0x7EAD0001;
constexpr uint32_t kReceiverSsrc = 0x7EAD0002;
// How long the threads run together; the test only checks that they end.
constexpr auto kRunTime = std::chrono::seconds(10);
// Integer division gives 33 ms, so frames are added slightly faster than the 30 per second that
// their timestamps claim.
constexpr auto kFrameInterval = std::chrono::milliseconds(1000 / kFrameRate);
constexpr auto kChannelUpdateInterval = std::chrono::milliseconds(7);
constexpr auto kIntraRequestInterval = std::chrono::milliseconds(150);
// Bounds each wait in Link::Take, so the network thread gets back to its stop flag. It polls two
// links in turn, so an idle round takes about 20 ms.
constexpr auto kNetworkPoll = std::chrono::milliseconds(10);
// The network loses the first send of every so many RTP packets.
constexpr uint16_t kLossPeriod = 37;

// One direction of the network: packets wait here for the network thread.
class Link : public Transport {
 public:
  // Owns a copy of the bytes, because the sender's buffer is only passed as a pointer. The flag is
  // needed since RTP and RTCP share one queue per direction.
  struct Packet {
    std::vector<uint8_t> data;
    bool rtcp;
  };

  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&, int64_t) override {
    Push(packet, length, false);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    Push(packet, length, true);
    return true;
  }

  // Everything queued, waiting at most the poll time for something.
  std::deque<Packet> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first wait, so a packet pushed earlier is not missed.
    // After a timeout the queue is still empty and the caller gets an empty deque.
    changed_.wait_for(lock, kNetworkPoll, [&] { return !queue_.empty(); });
    std::deque<Packet> taken;
    // Swapping empties the queue in one step, so packets are handled after the lock is gone and
    // senders can push meanwhile.
    taken.swap(queue_);
    return taken;
  }

 private:
  void Push(const uint8_t* packet, size_t length, bool rtcp) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(Packet{std::vector<uint8_t>(packet, packet + length), rtcp});
    }
    // Notified after the lock is released, so the woken thread does not block on it at once. One
    // wake-up is enough because only the network thread calls Take.
    changed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Packet> queue_;
};

// The send channel: encoded pictures into the RTP module, key-frame
// requests from RTCP into the coding module.
class SendChannel : public VCMPacketizationCallback, public RtcpIntraFrameObserver {
 public:
  // Separate from construction because the RTP module's configuration already needs this object's
  // address. Neither pointer is owned, and both must be set before any thread starts.
  void Attach(RtpRtcp* rtp, VideoCodingModule* vcm) {
    rtp_ = rtp;
    vcm_ = vcm;
  }
  int32_t SendData(uint8_t payloadType, const EncodedImage& image, const RTPFragmentationHeader& fragmentation,
                   const RTPVideoHeader* header) override {
    // Counted before the send is tried, so the total covers encoded pictures whether or not the
    // RTP module accepts them.
    encoded_.fetch_add(1);
    return rtp_->SendOutgoingData(image.frameType, static_cast<int8_t>(payloadType), image.timestamp,
                                  image.captureTimeMs, image.buffer, image.length, &fragmentation, header);
  }
  // The SSRC is ignored: there is a single send stream, index 0.
  void OnReceivedIntraFrameRequest(uint32_t) override { vcm_->IntraFrameRequest(0); }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}

  int encoded() const { return encoded_.load(); }

 private:
  RtpRtcp* rtp_ = nullptr;
  VideoCodingModule* vcm_ = nullptr;
  std::atomic<int> encoded_{0};
};

// The receive channel: RTP through the receive path into the coding
// module; NACK lists and key-frame requests out through its RTP module.
class ReceiveChannel : public RtpData,
                       public NackSender,
                       public KeyFrameRequestSender,
                       public VCMPacketRequestCallback,
                       public VCMReceiveCallback {
 public:
  explicit ReceiveChannel(Clock* clock)
      : registry_(RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/false)),
        rtp_receiver_(RtpReceiver::CreateVideoReceiver(clock, this, nullptr, &registry_)),
        statistics_(ReceiveStatistics::Create(clock)) {
    // The payload type has to match the one the send side registers, since Deliver looks it up in
    // the same registry.
    rtp_receiver_->RegisterReceivePayload("H264", kPayloadType, 90000, 1, 0);
  }
  void Attach(RtpRtcp* rtp, VideoCodingModule* vcm) {
    rtp_ = rtp;
    vcm_ = vcm;
  }
  ReceiveStatistics* statistics() { return statistics_.get(); }

  // On the network thread.
  void Deliver(const uint8_t* data, size_t length) {
    RTPHeader header;
    // Bytes that do not parse as an RTP header are dropped before they reach the statistics or the
    // receiver.
    if (!RtpUtility::RtpHeaderParser(data, length).Parse(&header)) return;
    // An RTP header does not carry its clock rate, so the 90 kHz video clock is filled in by hand
    // before the header is passed on.
    header.payload_type_frequency = 90000;
    PayloadUnion specifics;
    registry_.FindPayload(header.payloadType, &specifics);
    statistics_->IncomingPacket(header, length, false);
    // Only the payload goes on: a 1000-byte packet with a 12-byte header is passed as 988 bytes
    // starting at offset 12. This object is the receiver's data callback, so the payload returns
    // through OnReceivedPayloadData.
    rtp_receiver_->IncomingRtpPacket(header, data + header.headerLength, length - header.headerLength, specifics,
                                     true);
  }

  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const WebRtcRTPHeader* rtp_header) override {
    // Any non-zero result of the coding module, positive or negative, becomes -1 for the RTP
    // receiver.
    return vcm_->IncomingPacket(payload_data, payload_size, *rtp_header) == 0 ? 0 : -1;
  }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }

  void SendNack(const std::vector<uint16_t>& sequence_numbers) override { rtp_->SendNack(kMediaSsrc, sequence_numbers); }
  void RequestKeyFrame() override { rtp_->RequestKeyFrame(kMediaSsrc); }
  // The second way out for NACK lists: this one serves the packet request callback, SendNack the
  // NackSender interface. Both address the media SSRC.
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    return rtp_->SendNACK(kMediaSsrc, sequence_numbers, length);
  }

  int32_t FrameToRender(VideoFrame&) override {
    // Atomic because pictures arrive on a decoder thread while the test thread reads the total.
    decoded_.fetch_add(1);
    return 0;
  }

  int decoded() const { return decoded_.load(); }

 private:
  // Must stay declared before rtp_receiver_, which is constructed with its address; members are
  // built in this order and destroyed in reverse.
  RTPPayloadRegistry registry_;
  const std::unique_ptr<RtpReceiver> rtp_receiver_;
  const std::unique_ptr<ReceiveStatistics> statistics_;
  RtpRtcp* rtp_ = nullptr;
  VideoCodingModule* vcm_ = nullptr;
  std::atomic<int> decoded_{0};
};

// Forwards key-frame requests to the channel. It has to be a class of its own: this
// RequestKeyFrame returns int32_t, while the one ReceiveChannel already overrides returns void,
// and one class cannot override both.
class FrameTypeRequests : public VCMFrameTypeCallback {
 public:
  explicit FrameTypeRequests(ReceiveChannel* channel) : channel_(channel) {}
  int32_t RequestKeyFrame() override {
    channel_->RequestKeyFrame();
    return 0;
  }

 private:
  ReceiveChannel* const channel_;
};

// A picture that moves from frame to frame.
VideoFrame MakeFrame(int index) {
  auto buffer = I420Buffer::Create(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A diagonal ramp that shifts by 4 levels a frame and wraps in the cast to 8 bits: x 319, y
      // 179, index 0 gives 498, stored as 242.
      buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y + 4 * index);
    }
  }
  // 128 is neutral chroma, so the picture is grey. Sizing by stride fills any row padding as well.
  std::memset(buffer->MutableDataU(), 128, static_cast<size_t>(buffer->StrideU()) * (kHeight / 2));
  std::memset(buffer->MutableDataV(), 128, static_cast<size_t>(buffer->StrideV()) * (kHeight / 2));
  // Widened before multiplying so that a large index cannot overflow int. Index 31 gives 31000 /
  // 30 = 1033 ms.
  const int64_t time_ms = int64_t{index} * 1000 / kFrameRate;
  // The RTP timestamp advances 90000 / 30 = 3000 ticks a frame, so index 2 gets 6000. It follows
  // the index, not the time at which the frame is added.
  VideoFrame frame(buffer, static_cast<uint32_t>(index) * (90000 / kFrameRate), time_ms, kVideoRotation_0);
  frame.set_ntp_time_ms(time_ms);
  return frame;
}

TEST(VideoCodingThreadsTest, SendAndReceiveModulesOnTheThreadsOfACall) {
  Clock* clock = Clock::GetRealTimeClock();
  SetVideoStreamMode(test::kVideoStreamMode);
  // Each link is named after the end that reads from it, and is declared before the modules that
  // keep its address as their transport.
  Link to_receiver;
  Link to_sender;

  SendChannel send_channel;
  RtpRtcp::Configuration send_config;
  send_config.clock = clock;
  send_config.intra_frame_callback = &send_channel;
  std::unique_ptr<RtpRtcp> send_rtp = RtpRtcp::CreateRtpRtcp(send_config);
  send_rtp->SetTransport(&to_receiver);
  send_rtp->SetRTCPStatus(kRtcpCompound);
  send_rtp->SetSSRC(kMediaSsrc);
  // Sent packets are kept so that those the receiver reports missing can be sent again.
  send_rtp->SetStorePacketsStatus(true, 600);
  ASSERT_EQ(0, send_rtp->SetMaxTransferUnit(1200));
  ASSERT_EQ(0, send_rtp->RegisterVideoSendPayload(kPayloadType, "H264"));
  send_rtp->SetTargetSendBitrate(kBitrateKbps * 1000);
  send_rtp->SetRemoteSSRC(kReceiverSsrc);
  ASSERT_EQ(0, send_rtp->SetSendingStatus(true));
  send_rtp->SetSendingMediaStatus(true);

  // Declared before the coding module that is handed its address, so it outlives that module.
  H264EncoderImpl encoder(clock);
  std::unique_ptr<VideoCodingModule> send_vcm(VideoCodingModule::Create(clock, nullptr, nullptr));
  send_channel.Attach(send_rtp.get(), send_vcm.get());
  ASSERT_EQ(0, send_vcm->RegisterExternalEncoder(&encoder, kPayloadType));
  VideoCodec send_codec;
  // Fills in the H.264 defaults first; the assignments below then override single fields, so this
  // call has to precede them.
  VideoCodingModule::Codec(kVideoCodecH264, &send_codec);
  send_codec.payloadType = kPayloadType;
  send_codec.width = kWidth;
  send_codec.height = kHeight;
  send_codec.startBitrate = kBitrateKbps;
  send_codec.maxBitrate = 2 * kBitrateKbps;
  send_codec.maxFramerate = kFrameRate;
  // The 1100-byte payload limit stays 100 bytes under the 1200-byte transfer unit set on the RTP
  // module, which leaves room for headers.
  ASSERT_EQ(0, send_vcm->RegisterSendCodec(&send_codec, 1, 1100));
  ASSERT_EQ(0, send_vcm->RegisterTransportCallback(&send_channel));
  ASSERT_EQ(0, send_vcm->SetVideoProtection(VideoCodingModule::kProtectionNack, true));

  ReceiveChannel receive_channel(clock);
  FrameTypeRequests frame_type_requests(&receive_channel);
  RtpRtcp::Configuration receive_config;
  receive_config.clock = clock;
  receive_config.receiver_only = true;
  // The receiver's RTCP module reads the same statistics that Deliver feeds, so the channel must
  // exist before this configuration is used.
  receive_config.receive_statistics = receive_channel.statistics();
  std::unique_ptr<RtpRtcp> receive_rtp = RtpRtcp::CreateRtpRtcp(receive_config);
  receive_rtp->SetTransport(&to_sender);
  receive_rtp->SetRTCPStatus(kRtcpCompound);
  receive_rtp->SetSSRC(kReceiverSsrc);
  receive_rtp->SetRemoteSSRC(kMediaSsrc);
  receive_rtp->SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);

  std::unique_ptr<VideoCodingModule> receive_vcm(
      VideoCodingModule::Create(clock, nullptr, nullptr, &receive_channel, &receive_channel, nullptr));
  receive_channel.Attach(receive_rtp.get(), receive_vcm.get());
  VideoCodec receive_codec;
  VideoCodingModule::Codec(kVideoCodecH264, &receive_codec);
  receive_codec.payloadType = kPayloadType;
  receive_codec.width = kWidth;
  receive_codec.height = kHeight;
  // The platform decoder: its pictures come back on a thread of its own.
  receive_codec.codecSelected = 3;
  ASSERT_EQ(test::SetUpReceiveChannel(receive_vcm.get(), receive_codec, &receive_channel, &frame_type_requests,
                                      &receive_channel),
            "");

  std::unique_ptr<ProcessThread> process_thread = ProcessThread::Create("VideoModuleProcessThread");
  // All four modules are registered before the thread starts, and the same four are deregistered
  // after it has stopped.
  for (Module* module : std::vector<Module*>{send_rtp.get(), receive_rtp.get(), send_vcm.get(), receive_vcm.get()}) {
    process_thread->RegisterModule(module);
  }
  process_thread->Start();

  std::atomic<int> decode_calls{0};
  PlatformThread decoding(
      [&] {
        // The wait is bounded, so the thread function returns regularly even without frames and
        // the thread can be stopped. Calls that found no frame are counted too.
        receive_vcm->Decode(test::kReceiveDecodeWaitMs);
        decode_calls.fetch_add(1);
        return true;
      },
      "VideoDecodingThread");
  decoding.Start();

  std::atomic<bool> stop{false};
  std::atomic<int> lost{0};
  std::thread network([&] {
    uint16_t count = 0;
    while (!stop.load()) {
      // The loop keeps the returned deque alive until its last packet is handled, so the
      // references into it stay valid.
      for (const Link::Packet& packet : to_sender.Take()) send_rtp->IncomingRtcpPacket(packet.data.data(), packet.data.size());
      for (const Link::Packet& packet : to_receiver.Take()) {
        if (packet.rtcp) {
          receive_rtp->IncomingRtcpPacket(packet.data.data(), packet.data.size());
          continue;
        }
        // Only first sends are lost: a resend is let through.
        if (++count % kLossPeriod == 0) {
          // Dropped are the 37th, 74th, 111th RTP packet taken from this link, and so on. RTCP has
          // left the loop body above and does not advance the count.
          lost.fetch_add(1);
          continue;
        }
        receive_channel.Deliver(packet.data.data(), packet.data.size());
      }
    }
  });
  std::atomic<int> added{0};
  std::thread encoding([&] {
    auto next = std::chrono::steady_clock::now();
    for (int index = 0; !stop.load(); ++index) {
      if (send_vcm->AddVideoFrame(MakeFrame(index)) == 0) added.fetch_add(1);
      // The deadline moves by a fixed step, so time spent in AddVideoFrame does not add to the
      // interval. After a slow frame sleep_until returns at once until the schedule is caught up.
      next += kFrameInterval;
      std::this_thread::sleep_until(next);
    }
  });
  std::thread channel_parameters([&] {
    for (uint32_t step = 0; !stop.load(); ++step) {
      // Sweeps rate, loss and round-trip time with different periods so that the combinations
      // vary. Step 9 gives 400000 bit/s, loss 9 and 29 ms; the highest rate, 1000000, equals the
      // codec's maximum of 2 * 500 kbit/s.
      send_vcm->SetChannelParameters(300000 + (step % 8) * 100000, static_cast<uint8_t>(step % 30), 20 + step % 200);
      std::this_thread::sleep_for(kChannelUpdateInterval);
    }
  });
  std::thread intra_requests([&] {
    // Even steps ask for stream 0, so a request for the real stream goes out about every 300 ms.
    for (int step = 0; !stop.load(); ++step) {
      // Stream 1 does not exist: refused.
      send_vcm->IntraFrameRequest(step % 2);
      std::this_thread::sleep_for(kIntraRequestInterval);
    }
  });

  std::this_thread::sleep_for(kRunTime);
  stop.store(true);
  // The threads that call into the modules end first, so nothing adds frames or delivers packets
  // during the teardown below.
  encoding.join();
  channel_parameters.join();
  intra_requests.join();
  network.join();
  // Called before Stop so that a Decode still waiting for a frame is released and the decoding
  // thread can finish.
  receive_vcm->TriggerDecoderShutdown();
  decoding.Stop();
  process_thread->Stop();
  for (Module* module : std::vector<Module*>{send_rtp.get(), receive_rtp.get(), send_vcm.get(), receive_vcm.get()}) {
    process_thread->DeRegisterModule(module);
  }
  // Both modules are destroyed while the encoder, the channels and the callbacks they point to
  // still exist, and before the totals are read.
  receive_vcm.reset();
  send_vcm.reset();

  std::printf("%d frames added, %d encoded, %d packets lost, %d decode calls, %d pictures decoded\n", added.load(),
              send_channel.encoded(), lost.load(), decode_calls.load(), receive_channel.decoded());
  // The totals depend on the speed of the machine, so each is only required to be above zero. A
  // loss needs at least 37 RTP packets on the link.
  EXPECT_GT(added.load(), 0);
  EXPECT_GT(send_channel.encoded(), 0);
  EXPECT_GT(lost.load(), 0);
  EXPECT_GT(decode_calls.load(), 0);
  EXPECT_GT(receive_channel.decoded(), 0);
}

}  // namespace video_coding_threads_test
}  // namespace vesmo
