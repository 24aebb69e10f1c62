// The configuration of one video send stream: encoder choice, the RTP side
// (SSRCs, RTCP mode, packet size, extensions, NACK, FEC, RTX, CNAME) and
// the channel's name. A default record is the empty configuration.
#ifndef VESMO_BRANCH_VIDEO_VIDEO_SEND_STREAM_CONFIG_H_
#define VESMO_BRANCH_VIDEO_VIDEO_SEND_STREAM_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class VideoRenderer;

// An IP packet of 1500 bytes less 40 for the IP and UDP headers.
constexpr size_t kDefaultMaxPacketSize = 1500 - 40;

struct VideoSendStreamConfig {
  struct EncoderSettings {
    std::string payload_name;
    int payload_type = -1;
    // The encoder produces its own frames (no capture input).
    bool internal_source = false;
    // Overuse is measured over the whole encode time.
    bool full_overuse_time = false;
  };

  struct Rtp {
    std::vector<uint32_t> ssrcs;
    RTCPMethod rtcp_mode = kRtcpCompound;
    size_t max_packet_size = kDefaultMaxPacketSize;
    std::vector<RtpExtension> extensions;

    struct Nack {
      int rtp_history_ms = 0;  // 0: NACK off
    } nack;

    struct Fec {
      int ulpfec_payload_type = -1;
      int red_payload_type = -1;
      int red_rtx_payload_type = -1;
    } fec;

    struct Rtx {
      std::vector<uint32_t> ssrcs;
      int payload_type = -1;
    } rtx;

    std::string c_name;
  };

  EncoderSettings encoder_settings;
  Rtp rtp;
  std::string channel_name;
  // Shows every captured frame locally; null: none. Not owned.
  VideoRenderer* local_renderer = nullptr;
  int render_delay_ms = 0;
  int target_delay_ms = 0;
  bool suspend_below_min_bitrate = false;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_VIDEO_SEND_STREAM_CONFIG_H_
