/*
 * Builds the software H.264 encoder and returns it as a VideoEncoder pointer the caller must
 * delete.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264.h"

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"

namespace vesmo {

VideoEncoder* createH264EncoderImpl() {
  RTC_LOG(LS_INFO) << "Creating H264EncoderImpl";
  return new H264EncoderImpl();
}

}  // namespace vesmo
