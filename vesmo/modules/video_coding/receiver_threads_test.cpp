// The receiver on the threads of a receive channel, on the real clock:
// packets from the network thread, frames taken on "VideoDecodingThread",
// the NACK module's process step and the NACK list on the module process
// thread. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receiver.h"
#include "vesmo/modules/video_coding/test_packets.h"
#include "vesmo/modules/video_coding/timing.h"

namespace vesmo {
namespace {

using test::Bytes;

// Bounds against a hang, never measured durations.
constexpr auto kShutdownBound = std::chrono::seconds(2);
constexpr auto kDrainBound = std::chrono::seconds(20);

// Real events that tell when someone waits on them.
class ObservedEventFactory : public EventFactory {
 public:
  std::unique_ptr<EventWrapper> CreateEvent() override { return std::make_unique<Event>(this); }

  // Blocks until a Wait() with at least this time-out has begun.
  void AwaitWaitOfAtLeast(unsigned long min_time_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return longest_pending_ >= min_time_ms; });
  }

 private:
  class Event : public EventWrapper {
   public:
    explicit Event(ObservedEventFactory* owner) : owner_(owner), event_(EventWrapper::Create()) {}
    bool Set() override { return event_->Set(); }
    EventTypeWrapper Wait(unsigned long max_time_ms) override {
      {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->longest_pending_ = std::max(owner_->longest_pending_, max_time_ms);
      }
      owner_->changed_.notify_all();
      return event_->Wait(max_time_ms);
    }

   private:
    ObservedEventFactory* const owner_;
    const std::unique_ptr<EventWrapper> event_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned long longest_pending_ = 0;
};

TEST(ReceiverThreadsTest, TriggerDecoderShutdownEndsALongWaitForAFrame) {
  Clock* clock = Clock::GetRealTimeClock();
  ObservedEventFactory events;
  VCMTiming timing(clock);
  VCMReceiver receiver(&timing, clock, &events);
  constexpr uint16_t kMaxWaitMs = 10000;

  std::promise<VCMEncodedFrame*> taken;
  std::future<VCMEncodedFrame*> result = taken.get_future();
  PlatformThread decoding(
      [&] {
        int64_t render_time_ms = 0;
        taken.set_value(receiver.FrameForDecoding(kMaxWaitMs, &render_time_ms, false));
        return false;
      },
      "VideoDecodingThread");
  decoding.Start();
  events.AwaitWaitOfAtLeast(kMaxWaitMs);
  receiver.TriggerDecoderShutdown();

  ASSERT_EQ(result.wait_for(kShutdownBound), std::future_status::ready);
  EXPECT_EQ(result.get(), nullptr);
  decoding.Stop();
}

// A stream of 30 frames/s for kFrames frames: a key frame (STAP-A with the
// parameter sets, the IDR in three FU-A fragments) every kKeyInterval
// frames, delta frames of one slice in two fragments between.
constexpr int kFrames = 60;
constexpr int kKeyInterval = 30;
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
constexpr uint32_t kFrameTicks = 3000;
constexpr uint16_t kFirstSeq = 65500;  // sequence numbers wrap inside the stream

struct StreamPacket {
  Bytes payload;
  uint16_t seq;
  uint32_t timestamp;
  bool marker;
};

std::vector<std::vector<StreamPacket>> MakeStream() {
  std::vector<std::vector<StreamPacket>> frames;
  uint16_t seq = kFirstSeq;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<Bytes> payloads;
    if (f % kKeyInterval == 0) {
      payloads.push_back(test::StapA({test::kSps, test::kPps}));
      Bytes idr = test::kIdr;
      idr.resize(600, static_cast<uint8_t>(f));
      for (Bytes& fragment : test::FuA(idr, 3)) payloads.push_back(fragment);
    } else {
      Bytes slice = test::kSlice;
      slice.resize(300, static_cast<uint8_t>(f));
      for (Bytes& fragment : test::FuA(slice, 2)) payloads.push_back(fragment);
    }
    std::vector<StreamPacket> packets;
    const uint32_t timestamp = 90000 + static_cast<uint32_t>(f) * kFrameTicks;
    for (size_t i = 0; i < payloads.size(); ++i) {
      packets.push_back(StreamPacket{payloads[i], seq++, timestamp, i + 1 == payloads.size()});
    }
    frames.push_back(std::move(packets));
  }
  return frames;
}

// Lost on the way: the last fragment of every third delta frame, never of
// the frame before a key frame (a key frame whole before that resend would
// go first and leave the frame behind).
bool Lost(int frame, size_t packet, size_t packets) {
  return frame % kKeyInterval != 0 && (frame + 1) % kKeyInterval != 0 && frame % 3 == 1 && packet + 1 == packets;
}

// The receive channel's NACK sender: requested packets are resent by the
// network thread.
class ResendQueue : public NackSender, public KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.insert(requested_.end(), sequence_numbers.begin(), sequence_numbers.end());
  }
  void RequestKeyFrame() override { key_frame_requests_.fetch_add(1); }

  std::deque<uint16_t> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<uint16_t> taken;
    taken.swap(requested_);
    return taken;
  }
  int key_frame_requests() const { return key_frame_requests_.load(); }

 private:
  std::mutex mutex_;
  std::deque<uint16_t> requested_;
  std::atomic<int> key_frame_requests_{0};
};

// The video receiver's process step as the module process thread runs it.
class ReceiverModule : public Module {
 public:
  explicit ReceiverModule(VCMReceiver* receiver) : receiver_(receiver) {}
  int64_t TimeUntilNextProcess() override { return receiver_->TimeUntilNextProcess(); }
  void Process() override {
    receiver_->Process();
    bool request_key_frame = false;
    receiver_->NackList(&request_key_frame);
    uint32_t bitrate = 0;
    uint32_t framerate = 0;
    receiver_->ReceiveStatistics(&bitrate, &framerate);
    receiver_->GetNackRatio();
  }

 private:
  VCMReceiver* const receiver_;
};

TEST(ReceiverThreadsTest, PacketsDecodingAndNackProcessOnTheirOwnThreads) {
  Clock* clock = Clock::GetRealTimeClock();
  EventFactoryImpl events;
  ResendQueue resends;
  SetVideoStreamMode(1);
  VCMTiming timing(clock);
  VCMReceiver receiver(&timing, clock, &events, &resends, &resends);
  receiver.SetNackMode(kNack, -1, -1);
  receiver.SetNackSettings(250, 450, 0);
  receiver.SetDecodeErrorMode(kNoErrors);
  const std::vector<std::vector<StreamPacket>> stream = MakeStream();

  std::mutex taken_mutex;
  std::vector<uint32_t> taken;
  std::atomic<int> taken_count{0};
  PlatformThread decoding(
      [&] {
        int64_t render_time_ms = 0;
        VCMEncodedFrame* frame = receiver.FrameForDecoding(80, &render_time_ms, false);
        if (frame != nullptr) {
          {
            std::lock_guard<std::mutex> lock(taken_mutex);
            taken.push_back(frame->TimeStamp());
          }
          taken_count.fetch_add(1);
          receiver.ReleaseFrame(frame);
        }
        receiver.RenderBufferSizeMs();
        return true;
      },
      "VideoDecodingThread");
  std::unique_ptr<ProcessThread> process_thread = ProcessThread::Create("VideoModuleProcessThread");
  ReceiverModule module(&receiver);
  process_thread->RegisterModule(&module);
  process_thread->Start();
  decoding.Start();

  // The network thread: one frame every 33 ms, then the resends it was asked for.
  int lost = 0;
  int resent = 0;
  std::thread network([&] {
    test::TestPackets packets;
    std::vector<const StreamPacket*> by_seq(65536, nullptr);
    const auto send = [&](const StreamPacket& p) {
      receiver.InsertPacket(packets.H264(p.payload, p.seq, p.marker, p.timestamp), 0, 0);
    };
    const auto serve_resends = [&] {
      for (uint16_t seq : resends.Take()) {
        if (by_seq[seq] == nullptr) continue;
        send(*by_seq[seq]);
        ++resent;
      }
    };
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      for (size_t i = 0; i < stream[f].size(); ++i) {
        by_seq[stream[f][i].seq] = &stream[f][i];
        if (Lost(f, i, stream[f].size())) {
          ++lost;
        } else {
          send(stream[f][i]);
        }
      }
      serve_resends();
      next += kFrameInterval;
      std::this_thread::sleep_until(next);
    }
    const auto deadline = std::chrono::steady_clock::now() + kDrainBound;
    while (taken_count.load() < kFrames && std::chrono::steady_clock::now() < deadline) {
      serve_resends();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  network.join();
  receiver.TriggerDecoderShutdown();
  decoding.Stop();
  process_thread->DeRegisterModule(&module);
  process_thread->Stop();

  std::vector<uint32_t> expected;
  for (const auto& frame : stream) expected.push_back(frame.front().timestamp);
  std::lock_guard<std::mutex> lock(taken_mutex);
  EXPECT_EQ(taken, expected);
  EXPECT_GT(lost, 0);
  EXPECT_GE(resent, lost);
  EXPECT_EQ(resends.key_frame_requests(), 0);
}

}  // namespace
}  // namespace vesmo
