// The send half of the video coding module: the registered send codec and its
// encoder wrapper, media optimisation deciding which frames are dropped
// before encoding, key-frame requests per stream, and the sent rates once a
// second.
#ifndef VESMO_MODULES_VIDEO_CODING_VIDEO_SENDER_H_
#define VESMO_MODULES_VIDEO_CODING_VIDEO_SENDER_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/include/codec_frame_info.h"
#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/video_coding/media_optimization.h"
#include "vesmo/branch/modules/video_coding/process_timer.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/video_coding/codec_database.h"
#include "vesmo/modules/video_coding/generic_encoder.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {
namespace vcm {

// AddVideoFrame runs on the encoder thread, Process and
// TimeUntilNextProcess on the module process thread, SetChannelParameters on
// the bandwidth path and IntraFrameRequest on the RTCP path. Locks are taken
// in the order encoder lock, parameters lock, media optimisation's lock;
// SetChannelParameters and IntraFrameRequest never wait for an encode;
// SetClearMode does, since the encoder takes no lock of its own.
class VideoSender {
 public:
  VideoSender(Clock* clock, EncodedImageCallback* post_encode_callback,
              VideoEncoderRateObserver* encoder_rate_observer, VCMQMSettingsCallback* qm_settings_callback);
  ~VideoSender();
  VideoSender(const VideoSender&) = delete;
  VideoSender& operator=(const VideoSender&) = delete;

  // 0, -4 without a codec, -6 when the codec database refused it.
  int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores, uint32_t maxPayloadSize);
  // A null encoder deregisters the one of that payload type.
  void RegisterExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType);

  // The encoder's current target (bit/s) and input frame rate; -7 without an
  // encoder.
  int Bitrate(unsigned int* bitrate) const;
  int FrameRate(unsigned int* framerate) const;

  // Applied to the encoder with the next frame.
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t lossRate, int64_t rtt);

  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport);
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats);
  int32_t RegisterProtectionCallback(VCMProtectionCallback* protection);
  void SetVideoProtection(VideoCodingModule::VCMVideoProtection videoProtection);

  // 0 also for a dropped frame; -4 for a raw frame of another size than the
  // codec's or one that cannot be converted to I420; -7 without an encoder;
  // otherwise the encoder's negative result.
  int32_t AddVideoFrame(const VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics,
                        const CodecSpecificInfo* codecSpecificInfo);

  // Asks for a key frame on that stream with the next frame; -1 for an index
  // out of range.
  int32_t IntraFrameRequest(int stream_index);
  int32_t EnableFrameDropper(bool enable);

  // Suspends the video below the codec's minimum bit rate.
  void SuspendBelowMinBitrate();
  bool VideoSuspended() const;

  // The encoder's answer, -7 without an encoder.
  int32_t SetClearMode(bool enable);

  int64_t TimeUntilNextProcess();
  void Process();

  static constexpr int64_t kSendStatisticsPeriodMs = 1000;
  static constexpr int kDropLogInterval = 50;

 private:
  void SetEncoderParameters(EncoderParameters params);  // encoder lock held

  Clock* const clock_;

  CriticalSection encoder_crit_;
  CriticalSection process_crit_;
  CriticalSection params_crit_;

  std::atomic<VCMGenericEncoder*> encoder_{nullptr};  // encoder lock
  VCMEncodedFrameCallback encoded_frame_callback_;
  media_optimization::MediaOptimization media_opt_;
  VCMSendStatisticsCallback* send_stats_callback_ = nullptr;  // process lock
  VCMCodecDataBase codec_database_;                           // encoder lock
  bool frame_dropper_enabled_ = true;                         // encoder lock
  VCMProcessTimer send_stats_timer_;
  VideoCodec current_codec_;                                  // encoder lock
  VCMQMSettingsCallback* const qm_settings_callback_;
  std::atomic<VCMProtectionCallback*> protection_callback_{nullptr};

  // The last bandwidth update, handed to the encoder with the next frame.
  EncoderParameters encoder_params_;                          // parameters lock
  std::vector<FrameType> next_frame_types_;                   // parameters lock
  int drop_count_ = 0;                                        // encoder lock
};

}  // namespace vcm
}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_VIDEO_SENDER_H_
