// What the recorder's FFmpeg encoders share inside their implementations.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace brisko {

// Ends the open encoder's stream and drops the packets it still held.
inline void DiscardEncoderPackets(AVCodecContext* context) {
  if (context == nullptr || !avcodec_is_open(context)) return;
  AVPacket* scrap = av_packet_alloc();
  if (scrap != nullptr && avcodec_send_frame(context, nullptr) >= 0) {
    while (avcodec_receive_packet(context, scrap) >= 0) av_packet_unref(scrap);
  }
  av_packet_free(&scrap);
}

}  // namespace brisko
