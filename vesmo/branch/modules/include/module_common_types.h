// Records shared by the RTP modules, the video coding module and the audio
// path.
#ifndef VESMO_BRANCH_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
#define VESMO_BRANCH_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vesmo/branch/common_video/include/video_rotation.h"
#include "vesmo/modules/include/video_codec.h"

namespace vesmo {

// Where each NAL unit (or audio fragment) lies in an encoded payload. The
// four lists are kept the same length by Resize.
struct RTPFragmentationHeader {
  void Resize(size_t fragments) {
    fragmentationOffset.resize(fragments, 0);
    fragmentationLength.resize(fragments, 0);
    fragmentationTimeDiff.resize(fragments, 0);
    fragmentationPlType.resize(fragments, 0);
  }
  size_t size() const { return fragmentationOffset.size(); }

  std::vector<size_t> fragmentationOffset;    // byte offset of each fragment
  std::vector<size_t> fragmentationLength;    // byte length of each fragment
  std::vector<uint16_t> fragmentationTimeDiff;  // audio: timestamp difference to the first
  std::vector<uint8_t> fragmentationPlType;   // audio: payload type of each fragment
};

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;     // -1 when absent
  int16_t tl0PicIdx;     // -1 when absent
  uint8_t temporalIdx;
  bool layerSync;
  int keyIdx;            // -1 when absent
  int partitionId;
  bool beginningOfPartition;
};

struct RTPVideoHeaderVP9 {
  bool interPicPredicted;
  bool flexibleMode;
  int16_t pictureId;
  int16_t tl0PicIdx;
  uint8_t temporalIdx;
  uint8_t spatialIdx;
  bool temporalUpSwitch;
  bool interLayerPredicted;
  bool beginningOfFrame;
  bool endOfFrame;
};

enum H264PacketizationTypes : int32_t {
  kH264SingleNalu = 0,
  kH264StapA = 1,
  kH264FuA = 2,
};

struct RTPVideoHeaderH264 {
  uint8_t nalType;  // type of the first NAL unit in the packet
  H264PacketizationTypes packetizationType;
  H264PacketizationMode packetizationMode;
  // For a first packet, the header byte of the NAL unit its payload begins;
  // rebuilt from the FU indicator and header for a fragment, 0 otherwise.
  uint8_t nalHeaderByte;
};

// The largest member comes first, so a value-initialised union is all zero.
union RTPVideoTypeHeader {
  RTPVideoHeaderVP8 vp8;
  RTPVideoHeaderVP9 vp9;
  RTPVideoHeaderH264 h264;
};
static_assert(sizeof(RTPVideoTypeHeader) == sizeof(RTPVideoHeaderVP8));

struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  VideoRotation rotation = kVideoRotation_0;
  bool isFirstPacket = false;  // first packet of its frame
  uint8_t simulcastIdx = 0;
  VideoCodecType codec = kVideoCodecVP8;
  RTPVideoTypeHeader codecHeader{};
};

// 10 ms (or any short span) of interleaved 16-bit audio with its timing. A
// muted frame reads as silence whatever its buffer holds: data() then gives
// zeros, and the first mutable_data() clears the buffer and the mark.
class AudioFrame {
 public:
  // 60 ms of stereo at 32 kHz, 30 ms at 48 kHz.
  static constexpr size_t kMaxDataSizeSamples = 3840;

  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };

  AudioFrame() { Reset(); }
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Everything back to the empty state; the frame is muted.
  void Reset() {
    id_ = -1;
    timestamp_ = 0;
    elapsed_time_ms_ = -1;
    ntp_time_ms_ = -1;
    samples_per_channel_ = 0;
    sample_rate_hz_ = 0;
    num_channels_ = 0;
    speech_type_ = kUndefined;
    vad_activity_ = kVadUnknown;
    muted_ = true;
  }

  // Sets the format and copies samples_per_channel x num_channels samples
  // (a null data mutes the frame instead). False, and nothing changed, when
  // they do not fit.
  bool UpdateFrame(int id, uint32_t timestamp, const int16_t* data, size_t samples_per_channel,
                   int sample_rate_hz, SpeechType speech_type, VADActivity vad_activity,
                   size_t num_channels = 1) {
    const size_t length = samples_per_channel * num_channels;
    if (num_channels == 0 || length > kMaxDataSizeSamples) return false;
    id_ = id;
    timestamp_ = timestamp;
    samples_per_channel_ = samples_per_channel;
    sample_rate_hz_ = sample_rate_hz;
    speech_type_ = speech_type;
    vad_activity_ = vad_activity;
    num_channels_ = num_channels;
    if (data != nullptr) {
      std::memcpy(data_, data, length * sizeof(int16_t));
      muted_ = false;
    } else {
      muted_ = true;
    }
    return true;
  }

  void CopyFrom(const AudioFrame& src) {
    if (this == &src) return;
    id_ = src.id_;
    timestamp_ = src.timestamp_;
    elapsed_time_ms_ = src.elapsed_time_ms_;
    ntp_time_ms_ = src.ntp_time_ms_;
    samples_per_channel_ = src.samples_per_channel_;
    sample_rate_hz_ = src.sample_rate_hz_;
    num_channels_ = src.num_channels_;
    speech_type_ = src.speech_type_;
    vad_activity_ = src.vad_activity_;
    muted_ = src.muted_;
    if (!muted_) std::memcpy(data_, src.data_, samples_per_channel_ * num_channels_ * sizeof(int16_t));
  }

  // The samples, zeros when muted.
  const int16_t* data() const { return muted_ ? ZeroData() : data_; }
  // Writable samples; a muted frame is cleared and unmuted first.
  int16_t* mutable_data() {
    if (muted_) {
      std::memset(data_, 0, sizeof(data_));
      muted_ = false;
    }
    return data_;
  }

  void Mute() { muted_ = true; }
  bool muted() const { return muted_; }

  int id_;
  uint32_t timestamp_;       // RTP timestamp of the first sample
  int64_t elapsed_time_ms_;  // since the first frame of the stream, -1 unknown
  int64_t ntp_time_ms_;      // capture or render time, -1 unknown
  size_t samples_per_channel_;
  int sample_rate_hz_;
  size_t num_channels_;
  SpeechType speech_type_;
  VADActivity vad_activity_;

 private:
  static const int16_t* ZeroData() {
    static const int16_t zeros[kMaxDataSizeSamples] = {};
    return zeros;
  }

  int16_t data_[kMaxDataSizeSamples];
  bool muted_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
