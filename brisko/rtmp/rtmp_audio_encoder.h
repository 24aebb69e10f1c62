// The pusher's audio: 16-bit PCM of the configured rate and channel count,
// brought by swresample to what FFmpeg's own AAC encoder takes (planar float,
// 48 kHz stereo) and encoded in whole encoder frames. Time stamps count
// samples from the pusher clock's value at the first frame, kept within
// kMaxBehindMs / kMaxAheadMs of that clock, so audio and video share one
// millisecond time line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
}

namespace brisko {

class RtmpAudioEncoder {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int64_t kBitRate = 64000;
  static constexpr char kEncoderName[] = "aac";
  // How far a frame's stamp may trail or lead the pusher clock before the
  // track skips ahead or drops the frame. The encoder's packets trail their
  // frames by two frames (43 ms), and the tracks are to stay within 100 ms.
  static constexpr int64_t kMaxBehindMs = 40;
  static constexpr int64_t kMaxAheadMs = 50;

  // logged_url: for the log lines. clock_ms: the pusher clock, read at
  // every encoded frame.
  RtmpAudioEncoder(std::string logged_url, std::function<int64_t()> clock_ms);
  ~RtmpAudioEncoder();

  // Finds the encoder and sets up its context for PCM of this rate and
  // channel count; logs why it fails. 0 or a negative code.
  int Alloc(int32_t sample_rate, int32_t channels, bool global_header);
  // Opens the encoder; logs why it fails. 0 or a negative AVERROR.
  int Open();
  AVCodecContext* context() const { return context_; }

  // PCM one read takes: an encoder frame's duration at the input rate,
  // taken up to the next whole sample.
  int32_t ReadSamples() const { return read_samples_; }
  int32_t ReadBytes() const { return read_samples_ * channels_ * 2; }
  // A whole encoder frame is waiting: no PCM needs reading for the next one.
  bool HasFrame() const;
  // The next frame would end at or before the clock: it is owed already.
  bool Owed() const;
  // Converts ReadBytes() bytes of PCM; false when nothing could be converted
  // (a resampler that cannot be made is tried again on the next call).
  bool Convert(const uint8_t* pcm);
  // Sends one waiting frame to the encoder and takes one packet out, its
  // stamps in the encoder's time base. The packet's size, 0 for none.
  int Encode(AVPacket* packet);

  RtmpAudioEncoder(const RtmpAudioEncoder&) = delete;
  RtmpAudioEncoder& operator=(const RtmpAudioEncoder&) = delete;

 private:
  bool MakeResampler();
  bool MakeFrame();

  std::string url_;
  std::function<int64_t()> clock_ms_;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* frame_ = nullptr;   // the encoder's frame
  AVAudioFifo* fifo_ = nullptr;  // converted samples short of a frame
  uint8_t* scratch_[kChannels] = {nullptr, nullptr};
  int scratch_samples_ = 0;
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int32_t read_samples_ = 0;
  int frame_samples_ = 0;
  bool frame_ready_ = false;  // frame_ holds a whole converted frame
  bool convert_logged_ = false;
  bool origin_taken_ = false;
  int64_t origin_ = 0;   // in samples at kRate
  int64_t samples_ = 0;  // sent to the encoder
};

}  // namespace brisko
