// The RTMP pusher's audio path (the PCM buffer, swresample and FFmpeg's AAC
// encoder on 48 kHz stereo) beside the same libswresample and libavcodec
// calls made directly, in alternating batches of one run; and the CPU time
// of the pusher's writer thread per second of a 720p30 relay with audio
// (to nginx when it is here, else to an FLV file).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "bench/mervo_bench_table.h"
#include "brisko/base/av_buffers.h"
#include "brisko/rtmp/av_rtmp_pusher_impl.h"
#include "brisko/rtmp/rtmp_audio_encoder.h"
#include "brisko/rtmp/rtmp_test_media.h"
#include "tests/support/nginx_rtmp_server.h"

namespace {

constexpr int kRate = 48000;
// The frame length of FFmpeg's AAC encoder in samples per channel, so one Feed() on either side is
// one encoder frame, about 21.3 ms of sound at 48 kHz.
constexpr int kFrameSamples = 1024;
// Two channels of two-byte interleaved samples: 1024 * 2 * 2 = 4096 bytes a block.
constexpr int kFrameBytes = kFrameSamples * 2 * 2;
constexpr int kBlocks = 64;  // distinct PCM blocks, cycled
constexpr int kRatioBatch = 50;
constexpr int kRatioRounds = 20;
constexpr double kNsPerSecond = 1e9;
constexpr double kRelaySeconds = 8.0;

constexpr char kAudioPath[] = "rtmp audio 48k stereo (frames/s)";

// The initializer runs while globals are set up, before main, so the row is defined before a
// benchmark adds figures to it.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(70, kAudioPath, "libav*", ">= 0.95");
  return true;
}();

const std::vector<std::vector<uint8_t>>& Blocks() {
  static const std::vector<std::vector<uint8_t>> blocks = [] {
    std::vector<std::vector<uint8_t>> made;
    for (int i = 0; i < kBlocks; ++i) {
      // Block i starts at sample i * 1024 and has its own pitch, from 440 Hz for block 0 to 881 Hz
      // for block 63, so the encoder doesn't see the same input over and over.
      made.push_back(brisko::rtmptest::TonePcm(kRate, 2, int64_t{i} * kFrameSamples, kFrameSamples, 440.0 + 7 * i));
    }
    return made;
  }();
  return blocks;
}

// What the writer does for one block: the buffer's write and read, the
// resampler and the encoder.
class PusherSide {
 public:
  // The encoder reads the pusher clock once a frame and drops a frame that
  // runs more than 50 ms ahead of it: here the clock moves one frame on at
  // every reading, as it would in real time.
  PusherSide()
      : buffer_(kRate, 2, 100, "bench"),
        encoder_("bench", [this] { return av_rescale(clock_frames_++ * kFrameSamples, 1000, kRate); }) {
    // The order matters: Alloc, then Open, then the size check. Feed() hands Convert exactly one
    // 4096-byte block, so an encoder that wants another read size makes this side unusable.
    ok_ = encoder_.Alloc(kRate, 2, true) == 0 && encoder_.Open() == 0 && encoder_.ReadBytes() == kFrameBytes;
    packet_ = av_packet_alloc();
    area_.resize(kFrameBytes);
  }
  ~PusherSide() { av_packet_free(&packet_); }
  // The clock lambda holds this and packet_ is owned, so a copy would free the packet twice.
  PusherSide(const PusherSide&) = delete;
  PusherSide& operator=(const PusherSide&) = delete;

  bool ok() const { return ok_; }
  void Feed() {
    // Frame 64 takes block 0 again. The direct side picks its block by the same rule, so equal
    // frame counts mean identical PCM on both sides.
    const std::vector<uint8_t>& block = Blocks()[frames_ % kBlocks];
    buffer_.Write(block.data(), kFrameBytes);
    if (buffer_.Read(area_.data(), kFrameBytes) == kFrameBytes && encoder_.Convert(area_.data())) {
      const int size = encoder_.Encode(packet_);
      // Only a positive size counts as a packet; a frame that yields none still advances frames_
      // below.
      if (size > 0) {
        bytes_ += size;
        ++packets_;
      }
      // packet_ is reused for each frame, so its data is released here whether or not the encoder
      // filled it.
      av_packet_unref(packet_);
    }
    ++frames_;
  }
  int64_t bytes() const { return bytes_; }
  int64_t packets() const { return packets_; }

 private:
  // Declared ahead of encoder_ so that it is initialized before the encoder receives the lambda
  // that reads it. Successive readings give 0, 21, 43 and 64 ms.
  int64_t clock_frames_ = 0;
  brisko::AVAudioBuffer buffer_;
  brisko::RtmpAudioEncoder encoder_;
  std::vector<uint8_t> area_;
  AVPacket* packet_ = nullptr;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
  int64_t packets_ = 0;
  bool ok_ = false;
};

// The same conversion and encoding through libswresample and libavcodec.
class DirectSide {
 public:
  // Each early return leaves ok_ false. The destructor still runs and copes with a half-built
  // object, because the libav free functions accept pointers that are still null.
  DirectSide() {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec == nullptr || context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // FFmpeg's AAC encoder takes planar float, which is why the 16-bit input needs the resampler
    // even though the rate stays the same.
    context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context_->sample_rate = kRate;
    av_channel_layout_copy(&context_->ch_layout, &stereo);
    // The bit rate bears directly on the byte total that the benchmark compares with the pusher's.
    context_->bit_rate = 64000;
    // With a tick of one sample, pts is a plain sample count: frame 3 gets 3 * 1024 = 3072.
    context_->time_base = AVRational{1, kRate};
    // One thread keeps the encoding work on the calling thread.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context_, codec, nullptr) < 0) return;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&frame_->ch_layout, &stereo);
    frame_->sample_rate = kRate;
    frame_->nb_samples = kFrameSamples;
    // The buffer is sized from the format, layout and sample count, so those must be set first.
    if (av_frame_get_buffer(frame_, 0) < 0) return;
    // Layout and rate are equal at both ends, so only the sample format changes and 1024 samples
    // in give 1024 out, as Feed() requires.
    if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLTP, kRate, &stereo, AV_SAMPLE_FMT_S16, kRate, 0,
                            nullptr) < 0 ||
        swr_init(swr_) < 0) {
      return;
    }
    ok_ = true;
  }
  ~DirectSide() {
    swr_free(&swr_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  DirectSide(const DirectSide&) = delete;
  DirectSide& operator=(const DirectSide&) = delete;

  bool ok() const { return ok_; }
  void Feed() {
    const uint8_t* in[1] = {Blocks()[frames_ % kBlocks].data()};
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // buffer of its own before swr_convert overwrites it.
    av_frame_make_writable(frame_);
    if (swr_convert(swr_, frame_->data, kFrameSamples, in, kFrameSamples) == kFrameSamples) {
      frame_->pts = frames_ * kFrameSamples;
      // The encoder may take a frame and have no packet ready yet, as at the start of a stream.
      // Such a frame counts nothing and isn't an error.
      if (avcodec_send_frame(context_, frame_) == 0 && avcodec_receive_packet(context_, packet_) == 0) {
        bytes_ += packet_->size;
        ++packets_;
        av_packet_unref(packet_);
      }
    }
    ++frames_;
  }
  int64_t bytes() const { return bytes_; }
  int64_t packets() const { return packets_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* swr_ = nullptr;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
  int64_t packets_ = 0;
  bool ok_ = false;
};

void QuietLog() { av_log_set_level(AV_LOG_ERROR); }

void BM_RtmpAudioPathOverDirectRatio(benchmark::State& state) {
  QuietLog();
  // Builds the tone blocks now, so that their synthesis doesn't fall into a timed batch.
  Blocks();
  PusherSide ours;
  DirectSide reference;
  if (!ours.ok() || !reference.ok()) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  // Stays in force to the end of the function, so the warm-up and both sides' batches run under
  // the same pinning.
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  // Both sides past the encoder's first frames before timing.
  for (int i = 0; i < 8; ++i) {
    ours.Feed();
    reference.Feed();
  }
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch,
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) reference.Feed();
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) ours.Feed();
      });
  // The same encoder at the same rate on the same tone: within a packet of
  // each other, and of about the same size.
  if (!mervo_bench::SameWork(state, kAudioPath,
                             {{"AAC packets", double(ours.packets()), double(reference.packets()), 0.01},
                              {"AAC bytes", double(ours.bytes()), double(reference.bytes()), 0.05}})) {
    // Nothing has been recorded yet, so a run whose work differs leaves no counters and no table
    // figures.
    return;
  }
  state.counters["direct_us_per_frame"] = times.reference_ns / 1e3;
  state.counters["pusher_us_per_frame"] = times.ours_ns / 1e3;
  // Direct time over pusher time, so higher is better for the pusher: 40 us against 42 us gives
  // 0.952, just above the 0.95 target.
  state.counters["ratio"] = times.reference_ns / times.ours_ns;
  std::fprintf(stdout,
               "\nrtmp audio path 48k stereo: direct %.2f us, pusher %.2f us a frame, ratio %.3f (bytes %lld vs %lld, "
               "packets %lld vs %lld)\n",
               times.reference_ns / 1e3, times.ours_ns / 1e3, times.reference_ns / times.ours_ns,
               static_cast<long long>(reference.bytes()), static_cast<long long>(ours.bytes()),
               static_cast<long long>(reference.packets()), static_cast<long long>(ours.packets()));
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // Nanoseconds per frame become frames per second: 50 000 ns is 20 000 frames/s.
  table.addOurs(kAudioPath, kNsPerSecond / times.ours_ns);
  table.addReference(kAudioPath, kNsPerSecond / times.reference_ns);
}
BENCHMARK(BM_RtmpAudioPathOverDirectRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

// Takes a clock id so that one thread can read another's CPU time; 2 s and 500 000 000 ns give
// 2500 ms.
double ThreadCpuMs(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// 720p30 H.264 at 2 Mbit/s and 48 kHz stereo PCM pushed in real time; the
// writer thread's CPU time over the relay's wall time.
void BM_RtmpWriterCpu720p30(benchmark::State& state) {
  QuietLog();
  // Static, so the clip is encoded once and shared by the repetitions.
  static std::vector<std::vector<uint8_t>> clip = brisko::rtmptest::X264Clip(1280, 720, 30, 30, 90);
  if (clip.empty()) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  std::unique_ptr<testsupport::NginxRtmpServer> nginx;
  // The pointer also stays null if Start() gives no server, and the null test below then selects
  // the FLV file.
  if (testsupport::NginxRtmpServer::MissingPrerequisites().empty()) nginx = testsupport::NginxRtmpServer::Start();
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "brisko_rtmp_bench.flv";
  for (auto _ : state) {
    brisko::AVRtmpPusherImpl pusher;
    brisko::AVRtmpPusherConfig config;
    if (nginx != nullptr) {
      config.url = nginx->Url("bench");
    } else {
      config.url = file.string();
      config.protocol_whitelist = "file";
    }
    if (pusher.Start(config) != 0) {
      state.SkipWithError("the pusher did not start");
      return;
    }
    clockid_t writer{};
    // Asked for only after Start() has succeeded, since the clock belongs to a running writer
    // thread.
    if (!pusher.WriterCpuClock(&writer)) {
      state.SkipWithError("no writer clock");
      return;
    }
    // The window covers the feeding alone; start-up and Stop() lie outside it.
    const double cpu_start = ThreadCpuMs(writer);
    const auto wall_start = std::chrono::steady_clock::now();
    brisko::rtmptest::FeedRealTime(pusher, clip, 30, kRelaySeconds);
    // Read before Stop(), because a thread's CPU clock can be used only while that thread exists.
    const double cpu_ms = ThreadCpuMs(writer) - cpu_start;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    pusher.Stop();
    // For example, 40 ms of CPU over 8 s of wall time is 5 ms per second, or 0.5 % of one core.
    state.counters["writer_cpu_ms_per_s"] = cpu_ms / wall_s;
    state.counters["video_packets"] = static_cast<double>(pusher.VideoPacketsWritten());
    state.counters["audio_packets"] = static_cast<double>(pusher.AudioPacketsWritten());
    std::fprintf(stdout, "\nrtmp writer, 720p30 + 48k stereo to %s: %.2f ms CPU per second (%lld video, %lld audio packets)\n",
                 nginx != nullptr ? "nginx" : "an FLV file", cpu_ms / wall_s,
                 static_cast<long long>(pusher.VideoPacketsWritten()),
                 static_cast<long long>(pusher.AudioPacketsWritten()));
  }
  // After a relay to nginx there may be no such file; remove() then just returns false.
  std::filesystem::remove(file);
}
// One iteration already lasts about kRelaySeconds of real time, so the count is fixed rather than
// left to the library to raise.
BENCHMARK(BM_RtmpWriterCpu720p30)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
