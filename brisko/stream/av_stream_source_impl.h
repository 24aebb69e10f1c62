// The stream source behind brisko::AVStreamSource: one input, its read
// thread, the video bit-stream filter and the decoders made on request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brisko/base/av_log.h"
#include "brisko/stream/av_stream_decoder.h"
#include "brisko/stream/av_stream_source.h"

extern "C" {
struct AVBSFContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
}

namespace brisko {

class AVStreamSourceImpl : public AVStreamSource, public AVLogErrorListener {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr char kOptionMarker[] = "#mervoExt=";
  static constexpr char kRateEmulationKey[] = "enable_rate_emu";
  static constexpr int32_t kAdtsHeaderBytes = 7;
  static constexpr size_t kAdtsAreaBytes = 2000;
  static constexpr int32_t kDefaultFps = 30;
  // A key-frame interval that moves by more than this asks for a restart.
  static constexpr int32_t kIntervalTolerance = 2;
  // Decoding timestamps below this are unset.
  static constexpr int64_t kUnsetTimestampBelow = -65535;
  static constexpr std::chrono::milliseconds kTryAgainSleep{10};
  static constexpr std::chrono::milliseconds kRateEmulationStep{1};
  static constexpr std::chrono::milliseconds kVideoPacing{5};
  static constexpr std::chrono::milliseconds kPacingSleep{2};
  static constexpr std::chrono::milliseconds kSlowOutput{20};
  static constexpr std::chrono::seconds kRatePeriod{1};
  // Not waiting for the clock (RateWaitStampMs).
  static constexpr int64_t kNotWaiting = INT64_MIN;

  // The three fields of an ADTS header that describe the stream.
  struct AdtsConfig {
    int32_t profile = 1;         // object type - 1 (1: AAC LC)
    int32_t sampling_index = 3;  // 3: 48000 Hz
    int32_t channel_config = 2;
  };

  // clock: what rate emulation, pacing and the rate line read; empty means
  // the steady clock.
  explicit AVStreamSourceImpl(Clock clock = {});
  ~AVStreamSourceImpl() override;

  int32_t Start(const AVStreamSourceConfig& config) override;
  int32_t Stop() override;
  int32_t EnableVideoDecode(bool enable) override;
  int32_t EnableAudioDecode(bool enable) override;

  // From any thread that logs an FFmpeg error line (through the router).
  void CheckDecoderError(const char* text) override;

  // The stream's own profile, sampling-frequency index and channel
  // configuration, from its AudioSpecificConfig where it has one.
  static AdtsConfig AdtsConfigOf(const AVCodecParameters* parameters);
  // The 7-byte header (no CRC) of an ADTS frame with this payload size.
  static void WriteAdtsHeader(const AdtsConfig& config, int32_t payload, uint8_t* out);

  // For tests and the fuzz target. Before Start: the next starts read this
  // I/O context (owned by the caller) with the named demuxer instead of
  // opening the URL.
  void UseCustomIo(AVIOContext* io, const char* format_name);
  // The options the last open was given, in order, and those it left unused.
  std::vector<std::pair<std::string, std::string>> LastOpenOptions();
  std::vector<std::pair<std::string, std::string>> LastUnusedOptions();
  // The URL the last start opened (the option tail removed).
  std::string OpenedUrl();
  bool RateEmulation();
  // The timestamp (ms) of the packet held back by rate emulation, or
  // kNotWaiting.
  int64_t RateWaitStampMs() const { return rate_wait_stamp_.load(); }
  // Packets read so far by the running (or last) read loop.
  int64_t PacketsRead() const { return packets_read_.load(); }
  bool ReadLoopEnded() const { return read_loop_ended_.load(); }
  // FFmpeg error lines the router has handed to this source.
  int64_t ErrorLinesChecked() const { return error_lines_.load(); }
  // Benchmarks: off, video output is not paced (before Start).
  void SetVideoPacing(bool on) { video_pacing_.store(on); }
  // CPU time the last read loop used, set as it ends (for benchmarks).
  int64_t ReadLoopCpuNs() const { return read_cpu_ns_.load(); }

  AVStreamSourceImpl(const AVStreamSourceImpl&) = delete;
  AVStreamSourceImpl& operator=(const AVStreamSourceImpl&) = delete;

 private:
  struct ReadState;

  void ParseUrlExtension(std::string& url);
  void FailStart();
  void CloseInput();
  void ReadThread();
  // An event that ends the loop (sent once the decoder lock is released),
  // or 0.
  int32_t HandleVideoPacket(ReadState& state, AVPacket* packet);
  // Copies the chosen streams for the decoders, which must never read the
  // input while the read thread is inside av_read_frame.
  bool CopyDecoderStreams();
  // At the end of the input: the decoders deliver what they still hold.
  void DrainDecoders();
  void HandleAudioPacket(ReadState& state, AVPacket* packet);
  void OutputVideoEncodedFrame(ReadState& state, AVPacket* packet);
  // Waits in 1 ms steps until the clock reaches the stamp; false when stopped.
  bool WaitForStamp(int64_t stamp_ms, std::chrono::steady_clock::time_point start);
  void SendEvent(int32_t code);
  std::chrono::steady_clock::time_point Now() const;
  static int Interrupt(void* opaque);

  AVFormatContext* input_ = nullptr;
  std::string url_;
  std::string logged_url_;
  bool enable_video_decode_ = true;  // guarded by decoder_mutex_
  bool enable_audio_decode_ = true;  // guarded by decoder_mutex_
  std::string name_;
  std::atomic<bool> stop_{false};
  int video_index_ = -1;
  int audio_index_ = -1;
  std::mutex start_mutex_;
  std::mutex decoder_mutex_;
  AVBSFContext* bsf_ = nullptr;
  std::thread read_thread_;
  std::unique_ptr<AVStreamAudioDecoder> audio_decoder_;  // guarded by decoder_mutex_
  std::unique_ptr<AVStreamVideoDecoder> video_decoder_;  // guarded by decoder_mutex_
  AVStreamSourceCallback* callback_ = nullptr;
  bool audio_is_aac_ = true;
  bool rate_emulation_ = false;  // guarded by start_mutex_ (read by the thread it starts)
  uint32_t stream_count_ = 0;
  std::atomic<int32_t> restart_{0};
  std::map<std::string, std::string> options_;  // guarded by start_mutex_
  int32_t video_type_ = kAVFrameNone;

  // The video and audio streams' parameters and time bases as Start found
  // them; the decoders are made from these (guarded by decoder_mutex_ once
  // the read thread runs).
  AVFormatContext* decoder_streams_ = nullptr;
  int decoder_video_index_ = -1;
  int decoder_audio_index_ = -1;
  // Decoders may be made while this is set: the input is open and its
  // streams are known (guarded by decoder_mutex_).
  bool decodable_ = false;
  bool registered_ = false;
  AdtsConfig adts_;
  std::vector<int64_t> redactions_;
  AVIOContext* custom_io_ = nullptr;
  std::string custom_format_;
  std::vector<std::pair<std::string, std::string>> last_options_;  // guarded by start_mutex_
  std::vector<std::pair<std::string, std::string>> last_unused_;   // guarded by start_mutex_
  Clock clock_;
  std::atomic<int64_t> rate_wait_stamp_{kNotWaiting};
  std::atomic<int64_t> packets_read_{0};
  std::atomic<bool> read_loop_ended_{false};
  std::atomic<int64_t> read_cpu_ns_{0};
  std::atomic<int64_t> error_lines_{0};
  std::atomic<bool> video_pacing_{true};
};

}  // namespace brisko
