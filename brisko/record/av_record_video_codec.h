// I420 pictures encoded with libx264 for local recordings, stamped with the
// recording clock in 1/90000.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "brisko/record/record_codec.h"

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
}

namespace brisko {

class AVRecordVideoCodec : public AVRecordCodec {
 public:
  static constexpr int kLevel = 41;
  static constexpr int kMinKeyInterval = 1000;
  static constexpr int64_t kPtsPerMs = 90;

  AVRecordVideoCodec() = default;
  ~AVRecordVideoCodec() override;

  int32_t InitVideo(const AVRecordVideoConfig& config, AVRecordClock clock) override;
  // Releases the encoder and its frame, stores the configuration and opens
  // again; clock and pts state stay.
  int32_t Reinit(const AVRecordVideoConfig& config);
  int32_t Close() override;
  // Re-creates the encoder first when the picture's size differs from it.
  int32_t EncodeVideo(const I420Picture& picture, AVPacket* packet, bool key_frame) override;
  int32_t Drain(AVPacket* packet) override;

  AVRecordVideoCodec(const AVRecordVideoCodec&) = delete;
  AVRecordVideoCodec& operator=(const AVRecordVideoCodec&) = delete;

 private:
  int32_t OpenLocked(const AVRecordVideoConfig& config);
  void ReleaseLocked(bool drain);
  int64_t NextPts();

  const AVCodec* encoder_ = nullptr;
  AVCodecContext* encoder_ctx_ = nullptr;
  AVFrame* encoder_avframe_ = nullptr;
  // Guards the encoder and the stored configuration: Init and Close may
  // come from another thread than the pictures.
  std::mutex mutex_;
  std::optional<std::pair<std::string, AVRecordVideoConfig>> config_;
  AVRecordClock clock_;
  int64_t current_pts_ = 0;
  int64_t last_pts_ = 0;
  std::atomic<bool> first_frame{true};
  bool draining_ = false;
};

}  // namespace brisko
