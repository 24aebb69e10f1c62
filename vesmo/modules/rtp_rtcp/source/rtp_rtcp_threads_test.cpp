// The module on the threads the engine drives it from, for ThreadSanitizer:
// an encoder thread sends frames, a pacer thread sends what the pacer
// queued (video), a network thread carries RTP to a receiving module and takes its
// RTCP (NACKs, receiver reports) back in, an SDK thread reads the
// statistics, and a ProcessThread runs both modules' periodic work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {
namespace rtp_rtcp_threads_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMediaSsrc = 0x7E570001;
constexpr uint32_t kRtxSsrc = kMediaSsrc + 1;
constexpr uint32_t kReceiverSsrc = 0x7E570003;
constexpr int kVideoPayloadType = 96;
constexpr int kVideoRtxPayloadType = 97;
constexpr int kPcmuPayloadType = 0;
constexpr int kPcmuRtxPayloadType = 98;
constexpr uint8_t kAudioLevelId = 1;
// The loss follows a counter instead of a random draw, so gaps are certain to appear in a run of
// hundreds of packets.
constexpr int kLossEvery = 10;     // every tenth new packet is lost
constexpr uint16_t kNackWindow = 200;  // losses further back are given up
// The run ends once every path was taken (a first regular report is due
// 2.5 s after RTCP is switched on) and this many frames went out; the bound
// is against a hang only.
constexpr int kMinFrames = 300;
// At this pace 300 frames take at least 1.5 s, less than the 2.5 s until the first report, so it
// is usually the report that decides when the run ends.
constexpr auto kFramePause = std::chrono::milliseconds(5);
constexpr auto kBound = std::chrono::seconds(60);
// This also bounds how long an idle thread takes to notice the stop flag.
constexpr auto kPoll = std::chrono::milliseconds(5);
// Loss reports the audio run hands the redundancy, in turn.
constexpr uint32_t kFractionsLost[] = {0, 26, 60, 130};

// Datagrams between the threads.
class DatagramQueue {
 public:
  struct Datagram {
    Bytes data;
    bool rtcp;
  };

  void Push(const uint8_t* data, size_t length, bool rtcp) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are copied because the caller's buffer need not outlive the send call, while
    // another thread reads the datagram later.
    queue_.push_back({Bytes(data, data + length), rtcp});
  }

  // Never blocks: an empty queue gives nullopt, which lets the network thread serve two queues in
  // turn.
  std::optional<Datagram> Pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    // The datagram is moved out before pop_front destroys the element it came from.
    Datagram datagram = std::move(queue_.front());
    queue_.pop_front();
    return datagram;
  }

 private:
  std::mutex mutex_;
  std::deque<Datagram> queue_;
};

class QueueTransport : public Transport {
 public:
  explicit QueueTransport(DatagramQueue* queue) : queue_(queue) {}
  // May be called from several threads at once; the queue's own lock is what makes that work. It
  // reports success in all cases, since loss is simulated on the receiving side.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&, int64_t) override {
    queue_->Push(packet, length, false);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    ++rtcp_sent;
    queue_->Push(packet, length, true);
    return true;
  }
  std::atomic<int> rtcp_sent{0};

 private:
  DatagramQueue* const queue_;
};

// The pacer: what the module inserts waits here until the pacer thread
// hands it back through TimeToSendPacket.
class ThreadPacer : public RtpPacketSender {
 public:
  // Runs on whichever thread called into the module. Priority and size are ignored, so packets
  // leave in the order they were inserted.
  void InsertPacket(Priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms, size_t,
                    bool retransmission) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({ssrc, sequence_number, capture_time_ms, retransmission});
    }
    // Notifying after the lock is released keeps the woken pacer thread from blocking on the mutex
    // straight away.
    ready_.notify_one();
  }

  void Run(RtpRtcp* module, const std::atomic<bool>* stop) {
    while (!*stop) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The timeout matters because setting the stop flag does not notify this condition; without
      // it an idle pacer would never see the flag and the join would hang.
      ready_.wait_for(lock, kPoll, [&] { return !queue_.empty(); });
      while (!queue_.empty()) {
        const Entry entry = queue_.front();
        queue_.pop_front();
        // The lock is dropped around the call into the module. Other threads can go on inserting
        // meanwhile, and an InsertPacket from inside the call would not deadlock on this mutex.
        lock.unlock();
        module->TimeToSendPacket(entry.ssrc, entry.sequence_number, entry.capture_time_ms, entry.retransmission);
        // Counts the packets handed back to the module, whatever TimeToSendPacket returned.
        ++sent;
        lock.lock();
      }
    }
  }

  std::atomic<int> sent{0};

 private:
  struct Entry {
    uint32_t ssrc;
    uint16_t sequence_number;
    int64_t capture_time_ms;
    bool retransmission;
  };
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> queue_;
};

struct Kind {
  bool audio;
  bool paced;
  int payload_type;
  int rtx_payload_type;
};

// A failed ASSERT leaves this function only, so the caller has to test HasFatalFailure afterwards.
void Configure(const Kind& kind, RtpRtcp* sender) {
  if (kind.audio) {
    CodecInst pcmu;
    pcmu.pltype = kPcmuPayloadType;
    // strncpy fills the rest of the range with zeros, so the short name ends up terminated.
    std::strncpy(pcmu.plname, "PCMU", sizeof pcmu.plname - 1);
    pcmu.plfreq = 8000;
    // 160 samples at 8000 Hz are 20 ms, and one byte per sample gives the 64000 bit/s below.
    pcmu.pacsize = 160;
    pcmu.channels = 1;
    pcmu.rate = 64000;
    ASSERT_EQ(sender->RegisterSendPayload(pcmu), 0);
    ASSERT_EQ(sender->RegisterSendRtpHeaderExtension(kRtpExtensionAudioLevel, kAudioLevelId), 0);
    ASSERT_EQ(sender->EnableAudioRetraRedPack(true), 0);
  } else {
    ASSERT_EQ(sender->RegisterVideoSendPayload(kVideoPayloadType, "H264"), 0);
    ASSERT_EQ(sender->RegisterSendRtpHeaderExtension(kRtpExtensionRtpStreamId, 5), 0);
    ASSERT_EQ(sender->SetVideoRID('m'), 0);
  }
  sender->SetSSRC(kMediaSsrc);
  sender->SetRtxSsrc(kRtxSsrc);
  sender->SetRtxSendPayloadType(kind.rtx_payload_type, kind.payload_type);
  sender->SetRtxSendStatus(kRtxRetransmitted);
  sender->SetStorePacketsStatus(true, 600);
  sender->SetRTCPStatus(kRtcpCompound);
  ASSERT_EQ(sender->SetCNAME("threads-sender"), 0);
  sender->SetRemoteSSRC(kReceiverSsrc);
  ASSERT_EQ(sender->SetSendingStatus(true), 0);
  sender->SetSendingMediaStatus(true);
}

// Frame k of the encoder: H.264 (a key frame every 30, sizes that need one
// to four packets) or 20 ms of mu-law.
int32_t SendFrame(const Kind& kind, RtpRtcp* sender, Clock* clock, int k) {
  if (kind.audio) {
    Bytes frame(160, static_cast<uint8_t>(k));
    // The audio level extension has seven bits for the level, hence the range 0 to 127.
    sender->SetAudioLevel(static_cast<uint8_t>(k % 128));
    // The timestamp advances 20 ms per frame although frames are sent about every 5 ms, so media
    // time runs faster than the clock.
    return sender->SendOutgoingData(kAudioFrameSpeech, static_cast<int8_t>(kind.payload_type),
                                    static_cast<uint32_t>(k * 160), clock->TimeInMilliseconds(), frame.data(),
                                    frame.size());
  }
  const bool key = k % 30 == 0;
  // The sizes cycle through 500, 1700, 2900 and 4100 bytes. The first byte is then overwritten
  // with the NAL header, whose low five bits are 5 for an IDR slice and 1 for another slice.
  Bytes unit(500 + static_cast<size_t>(k % 4) * 1200, static_cast<uint8_t>(k));
  unit[0] = key ? 0x65 : 0x41;
  RTPFragmentationHeader fragmentation;
  fragmentation.Resize(1);
  fragmentation.fragmentationOffset[0] = 0;
  fragmentation.fragmentationLength[0] = unit.size();
  RTPVideoHeader header;
  header.codec = kVideoCodecH264;
  return sender->SendOutgoingData(key ? kVideoFrameKey : kVideoFrameDelta, static_cast<int8_t>(kind.payload_type),
                                  static_cast<uint32_t>(k * 3000), clock->TimeInMilliseconds(), unit.data(),
                                  unit.size(), &fragmentation, &header);
}

TEST(RtpRtcpThreadsTest, EncoderPacerNetworkAndProcessThreadsShareTheModule) {
  struct Row {
    const char* name;
    Kind kind;
  };
  const Row rows[] = {
      {"paced video with RTX and a RID", {false, true, kVideoPayloadType, kVideoRtxPayloadType}},
      {"audio with redundancy over RTX", {true, false, kPcmuPayloadType, kPcmuRtxPayloadType}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Kind& kind = row.kind;
    Clock* clock = Clock::GetRealTimeClock();
    // The queues, transports and pacer are declared before the modules that hold pointers to them,
    // so they are destroyed after those modules. The statistics precede the receiver for the same
    // reason.
    DatagramQueue to_receiver;
    DatagramQueue to_sender;
    QueueTransport sender_transport(&to_receiver);
    QueueTransport receiver_transport(&to_sender);
    ThreadPacer pacer;

    RtpRtcp::Configuration sender_configuration;
    sender_configuration.audio = kind.audio;
    sender_configuration.clock = clock;
    sender_configuration.outgoing_transport = &sender_transport;
    // The engine paces video only.
    if (kind.paced) sender_configuration.paced_sender = &pacer;
    std::unique_ptr<RtpRtcp> sender = RtpRtcp::CreateRtpRtcp(sender_configuration);
    Configure(kind, sender.get());
    if (HasFatalFailure()) return;

    std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(clock);
    RtpRtcp::Configuration receiver_configuration;
    receiver_configuration.audio = kind.audio;
    receiver_configuration.receiver_only = true;
    receiver_configuration.clock = clock;
    receiver_configuration.receive_statistics = statistics.get();
    receiver_configuration.outgoing_transport = &receiver_transport;
    std::unique_ptr<RtpRtcp> receiver = RtpRtcp::CreateRtpRtcp(receiver_configuration);
    receiver->SetSSRC(kReceiverSsrc);
    receiver->SetRemoteSSRC(kMediaSsrc);
    receiver->SetRTCPStatus(kRtcpCompound);
    ASSERT_EQ(receiver->SetCNAME("threads-receiver"), 0);

    std::unique_ptr<ProcessThread> process_thread = ProcessThread::Create("rtp_rtcp_threads_test");
    process_thread->RegisterModule(sender.get());
    process_thread->RegisterModule(receiver.get());
    process_thread->Start();

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> answered{0};  // NACKed packets that came again
    std::atomic<int> rtcp_into_sender{0};
    std::atomic<int> refused{0};
    std::thread pacer_thread([&] { pacer.Run(sender.get(), &stop); });
    // Plays both directions of the network. The loss bookkeeping is local to this thread and needs
    // no lock; only the atomics and the queues are shared.
    std::thread network_thread([&] {
      // The receiver's view by media sequence number (a retransmission's is
      // its first two payload bytes; so is that of an audio packet carrying
      // redundancy, which goes out on the RTX SSRC).
      std::set<uint16_t> missing;
      std::optional<uint16_t> highest;
      int arrivals = 0;
      size_t report = 0;
      while (!stop) {
        bool idle = true;
        while (auto datagram = to_receiver.Pop()) {
          idle = false;
          const Bytes& data = datagram->data;
          if (datagram->rtcp) {
            if (receiver->IncomingRtcpPacket(data.data(), data.size()) != 0) ++refused;
            continue;
          }
          RTPHeader header;
          if (!RtpUtility::RtpHeaderParser(data.data(), data.size()).Parse(&header)) continue;
          const bool rtx = header.ssrc == kRtxSsrc;
          if (rtx && data.size() < header.headerLength + 2) continue;
          const uint16_t sequence_number =
              rtx ? static_cast<uint16_t>(data[header.headerLength] << 8 | data[header.headerLength + 1])
                  : header.sequenceNumber;
          // An answer is recognised before the loss counter is reached, so the simulated loss
          // never drops a packet that fills a gap.
          if (missing.erase(sequence_number) > 0) {
            ++answered;
            continue;
          }
          // The signed 16-bit difference tells newer from older across a wrap: with 65535 as the
          // highest, 2 gives 3 and is new; with 2 as the highest, 65530 gives -8 and is skipped.
          if (highest && static_cast<int16_t>(sequence_number - *highest) <= 0) continue;  // a copy
          // The dropped packet leaves highest and missing untouched, so the next arrival exposes
          // it: if 10 is dropped after 9, packet 11 adds 10 to the missing numbers.
          if (++arrivals % kLossEvery == 0) continue;                                      // lost
          // Packets on the RTX SSRC carry that stream's own sequence numbers and would distort the
          // media statistics.
          if (!rtx) statistics->IncomingPacket(header, data.size(), false);
          if (highest) {
            // The test is for inequality because s wraps: going from 65534 to 1 it inserts 65535
            // and 0, where a less-than test would insert nothing.
            for (uint16_t s = static_cast<uint16_t>(*highest + 1); s != sequence_number; ++s) missing.insert(s);
          }
          highest = sequence_number;
          // Too old to wait for.
          for (auto it = missing.begin(); it != missing.end();) {
            // The unsigned 16-bit distance also holds across a wrap: 65500 is 41 behind 5 and
            // stays. At most 200 numbers survive, so the list size below fits its cast.
            it = static_cast<uint16_t>(*highest - *it) > kNackWindow ? missing.erase(it) : std::next(it);
          }
          if (!missing.empty()) {
            const std::vector<uint16_t> list(missing.begin(), missing.end());
            receiver->SendNACK(kMediaSsrc, list.data(), static_cast<uint16_t>(list.size()));
          }
        }
        while (auto datagram = to_sender.Pop()) {
          idle = false;
          ++rtcp_into_sender;
          if (sender->IncomingRtcpPacket(datagram->data.data(), datagram->data.size()) != 0) ++refused;
          if (kind.audio) {
            // The voice send channel's loss reports come with the RTCP.
            uint32_t target_bps = 32000;
            // The index cycles through the four loss values, so the redundancy setting keeps
            // changing while the encoder thread is sending.
            sender->SetRedFractionLost(kFractionsLost[report++ % std::size(kFractionsLost)], &target_bps);
          }
        }
        if (idle) std::this_thread::sleep_for(kPoll);
      }
    });
    std::atomic<int> reads{0};
    std::thread sdk_thread([&] {
      while (!stop) {
        uint32_t total = 0, video = 0, fec = 0, nack = 0;
        // The values read here are not checked; the calls are made so that the getters run
        // alongside the threads that change the state behind them.
        sender->BitrateSent(&total, &video, &fec, &nack);
        std::vector<RTCPReportBlock> blocks;
        sender->RemoteRTCPStat(&blocks);
        int64_t rtt = 0;
        sender->RTT(kReceiverSsrc, &rtt, nullptr, nullptr, nullptr);
        sender->SequenceNumber();
        ++reads;
        std::this_thread::sleep_for(kPoll);
      }
    });

    // The encoder: this thread, until every path has run.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // A non-empty block list shows that a receiver report crossed the queue and was taken in by
    // the sender, and rtcp_sent shows that the sender produced RTCP of its own.
    const auto done = [&] {
      std::vector<RTCPReportBlock> blocks;
      sender->RemoteRTCPStat(&blocks);
      return frames >= kMinFrames && answered > 0 && !blocks.empty() && sender_transport.rtcp_sent > 0;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // EXPECT rather than ASSERT: an early return here would destroy threads that are still
      // joinable, which terminates the program.
      EXPECT_EQ(SendFrame(kind, sender.get(), clock, frames), 0) << "frame " << frames;
      ++frames;
      std::this_thread::sleep_for(kFramePause);
    }
    stop = true;
    // The threads use this scope's locals by reference, so they are joined before anything they
    // touch goes away.
    pacer_thread.join();
    network_thread.join();
    sdk_thread.join();
    process_thread->Stop();
    // Both modules leave the process thread while they still exist; their owners destroy them at
    // the end of this pass.
    process_thread->DeRegisterModule(sender.get());
    process_thread->DeRegisterModule(receiver.get());

    // Each thread's part happened while the others ran.
    EXPECT_GE(frames, kMinFrames);
    if (kind.paced) { EXPECT_GT(pacer.sent, 0); }
    EXPECT_GT(answered, 0) << "no NACK was answered";
    EXPECT_GT(rtcp_into_sender, 0);
    EXPECT_GT(sender_transport.rtcp_sent, 0) << "the process thread sent no report";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(refused, 0);
  }
}

}  // namespace rtp_rtcp_threads_test
}  // namespace vesmo
