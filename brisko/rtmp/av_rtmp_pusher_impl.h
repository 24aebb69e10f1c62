// The RTMP pusher behind brisko::AVRtmpPusher: an FLV output, the video
// ring and the PCM buffer between the callers and one writer thread.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brisko/base/av_buffers.h"
#include "brisko/rtmp/av_rtmp_pusher.h"
#include "brisko/rtmp/rtmp_audio_encoder.h"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
}

namespace brisko {

class AVRtmpPusherImpl : public AVRtmpPusher {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  enum State : int32_t { kStarting = 0, kRunning = 1, kIdle = 2 };

  static constexpr int32_t kVideoSlots = 10;
  static constexpr int32_t kAudioBufferMs = 100;
  static constexpr int64_t kVideoBitRate = 2000000;
  // PCM missing for this long is replaced by silence at the real-time rate.
  static constexpr std::chrono::milliseconds kSilenceAfter{100};
  static constexpr std::chrono::milliseconds kIdleSleep{3};
  static constexpr std::chrono::seconds kSeriesPeriod{1};
  static constexpr size_t kSeriesLength = 5;
  static constexpr uint32_t kVideoDropLogEvery = 30;
  static constexpr uint32_t kAudioDropLogEvery = 100;
  static constexpr int32_t kVideoAreaBytes = 2 * 1024 * 1024;
  static constexpr int32_t kAudioAreaBytes = 1024 * 1024;
  static constexpr int32_t kMaxSampleRate = 384000;
  static constexpr int32_t kMaxChannels = 2;
  // A write (or the connect) that makes no progress for this long fails.
  static constexpr char kWriteTimeoutUs[] = "5000000";
  // What Stop gives the trailer and the closing of a healthy connection.
  static constexpr std::chrono::seconds kGoodbyeTimeout{1};

  // clock: the pusher clock, the silence timing and the 1 s series; empty
  // means the steady clock.
  explicit AVRtmpPusherImpl(Clock clock = {});
  ~AVRtmpPusherImpl() override;

  int32_t Start(const AVRtmpPusherConfig& config) override;
  int32_t Stop() override;
  int32_t PushVideoFrame(const AVVideoFrameData* frame) override;
  int32_t PushAudioFrame(const AVAudioFrameData* frame) override;

  // The URL as logs show it: user information and query masked.
  static std::string MaskedUrl(const std::string& url);
  // The parts MaskedUrl hides (user information, query), for FFmpeg's own
  // lines to hide as well.
  static std::vector<std::string> UrlSecrets(const std::string& url);
  // What FFmpeg's lines are masked for: the secrets, a short one (under
  // kBareSecretMin characters) only with the URL's mark next to it ("@"
  // after user information, "?" or "#" before a query), since bare it would
  // mask that text in every line of the process.
  static constexpr size_t kBareSecretMin = 4;
  static std::vector<std::string> LogRedactions(const std::string& url);
  // The access unit starts with an IDR, SPS or PPS NAL unit.
  static bool IsKeyUnit(const uint8_t* data, int32_t size);

  // For tests and benchmarks.
  int32_t state();
  // Passes of the writer's loop so far (a pass that begins after a clock
  // step sees the new time).
  int64_t WriterPasses() const { return writer_passes_.load(); }
  int64_t AudioPacketsWritten() const { return audio_packets_written_.load(); }
  int64_t VideoPacketsWritten() const { return video_packets_written_.load(); }
  // PCM waiting in the buffer, in ms; -1 without a buffer.
  int32_t AudioBufferedMs();
  // The writer thread's CPU clock; false while no writer runs.
  bool WriterCpuClock(clockid_t* id);
  // Runs in Stop once the stop is requested, before the lock is taken.
  void SetBeforeStopLockHook(std::function<void()> hook) { before_stop_lock_ = std::move(hook); }
  // Runs in Stop once it has released the output and left the lock.
  void SetStopReleasedHook(std::function<void()> hook) { stop_released_ = std::move(hook); }

  AVRtmpPusherImpl(const AVRtmpPusherImpl&) = delete;
  AVRtmpPusherImpl& operator=(const AVRtmpPusherImpl&) = delete;

 private:
  struct Series;

  bool CheckConfig(const AVRtmpPusherConfig& config, const std::string& logged_url);
  bool AddVideoStream();
  bool InitVideoCodec();
  bool AddAudioStream();
  bool InitAudioCodec();
  bool OpenOutput();
  void Release();

  void WriterThread();
  int EncodeAudio(AVPacket* packet, uint8_t* area);
  int FetchVideoPacket(AVPacket* packet, uint8_t* area);
  bool WritePacket(AVPacket* packet, bool audio);
  void LogSeries(Series& series);

  std::chrono::steady_clock::time_point Now() const;
  int64_t NowTicks() const { return Now().time_since_epoch().count(); }
  // ms since the first reading; the first reading is 0.
  int64_t PusherClockMs();
  static int Interrupt(void* opaque);

  AVFormatContext* output_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVCodecContext* video_codec_ = nullptr;
  std::unique_ptr<RtmpAudioEncoder> audio_encoder_;

  std::string url_;
  std::string logged_url_;
  std::string protocol_whitelist_;
  bool video_enable_ = true;
  int32_t width_ = 1280;
  int32_t height_ = 720;
  int32_t frametype_ = kAVFrameH264;
  int32_t fps_ = 30;
  bool audio_enable_ = true;
  int32_t sample_rate_ = 48000;
  int32_t channel_cnt_ = 2;
  int32_t reserved_ = 0;
  AVRtmpPusherCallback* callback_ = nullptr;
  // The URL's secrets, hidden from every log line while the output is open.
  std::vector<int64_t> redactions_;

  int32_t state_ = kIdle;
  // Serialises Start, Stop and the pushes; the writer never takes it.
  std::mutex mutex_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
  // Makes FFmpeg's blocking I/O give up (the interrupt callback).
  std::atomic<bool> abort_io_{false};
  // Stops that set the two flags above and have not yet released: a Start
  // that takes the lock meanwhile keeps the flags set.
  std::atomic<int32_t> stops_waiting_{0};
  std::function<void()> before_stop_lock_;
  std::function<void()> stop_released_;
  std::atomic<bool> write_failed_{false};
  // steady_clock ticks after which FFmpeg's I/O gives up; 0: no deadline.
  std::atomic<int64_t> io_deadline_ns_{0};

  Clock clock_;
  // Writer-only.
  bool clock_origin_taken_ = false;
  std::chrono::steady_clock::time_point clock_origin_;
  bool video_stamped_ = false;
  int64_t last_video_ms_ = 0;

  std::unique_ptr<AVVideoCircleBuffer> video_buffer_;
  std::unique_ptr<AVAudioBuffer> audio_buffer_;
  uint32_t dropped_video_ = 0;
  uint32_t dropped_audio_ = 0;
  // steady_clock ticks of the last accepted PCM push; the writer reads it.
  std::atomic<int64_t> last_pcm_push_;
  std::atomic<int32_t> pcm_pushes_{0};

  std::atomic<int64_t> writer_passes_{0};
  std::atomic<int64_t> audio_packets_written_{0};
  std::atomic<int64_t> video_packets_written_{0};
};

}  // namespace brisko
