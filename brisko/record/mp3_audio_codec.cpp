#include "brisko/record/mp3_audio_codec.h"

#include <lame/lame.h>

#include <cstring>
#include <vector>

#include "brisko/brisko.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace brisko {

namespace {

// A buffer the packet can own: FFmpeg wants its padding behind the data.
uint8_t* AllocPacketBuffer() {
  return static_cast<uint8_t*>(av_mallocz(MP3AudioCodec::kOutputBytes + AV_INPUT_BUFFER_PADDING_SIZE));
}

int32_t HandOver(uint8_t* buffer, int size, AVPacket* packet) {
  av_packet_unref(packet);
  if (av_packet_from_data(packet, buffer, size) < 0) {
    av_free(buffer);
    return -1;
  }
  return 0;
}

}  // namespace

MP3AudioCodec::~MP3AudioCodec() { Close(); }

int32_t MP3AudioCodec::InitAudio(const AVRecordAudioConfig& /*config*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  lame_ = lame_init();
  if (lame_ == nullptr) return -1;
  lame_set_in_samplerate(lame_, kSampleRate);
  lame_set_brate(lame_, kBitrateKbps);
  lame_set_num_channels(lame_, kChannels);
  lame_set_mode(lame_, JOINT_STEREO);
  lame_set_quality(lame_, kQuality);
  lame_set_VBR(lame_, vbr_default);
  // The file is appended to, never rewritten, so LAME's VBR tag would stay
  // its empty placeholder: a frame that decoders play as silence.
  lame_set_bWriteVbrTag(lame_, 0);
  const int result = lame_init_params(lame_);
  if (result < 0) {
    lame_close(lame_);
    lame_ = nullptr;
    return result;
  }
  flushed_ = false;
  return 0;
}

int32_t MP3AudioCodec::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  return 0;
}

void MP3AudioCodec::CloseLocked() {
  if (lame_ != nullptr) {
    if (!flushed_) {
      std::vector<unsigned char> scratch(kOutputBytes);
      lame_encode_flush(lame_, scratch.data(), kOutputBytes);
    }
    lame_close(lame_);
    lame_ = nullptr;
  }
  flushed_ = false;
}

int32_t MP3AudioCodec::EncodeAudio(const uint8_t* pcm, int32_t size, AVPacket* packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  constexpr int32_t kInputBytes = kSamplesPerCall * kChannels * 2;
  if (lame_ == nullptr || flushed_ || pcm == nullptr || packet == nullptr || size < kInputBytes) return -1;
  // The bytes may sit at any address; LAME reads shorts.
  short samples[kSamplesPerCall * kChannels];
  std::memcpy(samples, pcm, kInputBytes);
  uint8_t* buffer = AllocPacketBuffer();
  if (buffer == nullptr) return -1;
  const int written = lame_encode_buffer_interleaved(lame_, samples, kSamplesPerCall, buffer, kOutputBytes);
  if (written < 0) {
    av_free(buffer);
    return -1;
  }
  return HandOver(buffer, written, packet);
}

int32_t MP3AudioCodec::Drain(AVPacket* packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lame_ == nullptr || flushed_ || packet == nullptr) return kDrained;
  flushed_ = true;
  uint8_t* buffer = AllocPacketBuffer();
  if (buffer == nullptr) return -1;
  const int written = lame_encode_flush(lame_, buffer, kOutputBytes);
  if (written <= 0) {
    av_free(buffer);
    return written < 0 ? -1 : kDrained;
  }
  return HandOver(buffer, written, packet);
}

}  // namespace brisko
