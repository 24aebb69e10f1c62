// What a video stream gives back for input it cannot use: a null record or
// frame, a channel id it does not know, an operation that needs a send
// channel it does not have. The SDK relies on these results, so the fake
// engine and the real one must agree on every row; each engine's tests run
// the same table on a fresh stream of its own (no channel yet).
#ifndef VESMO_ENGINE_API_TESTING_VIDEO_STREAM_INPUT_CASES_H_
#define VESMO_ENGINE_API_TESTING_VIDEO_STREAM_INPUT_CASES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {
namespace interface_cases {

// Not a channel of any video stream.
constexpr int32_t kUnknownVideoChannelId = 876543;

struct VideoInputCase {
  std::string name;  // what the row proves
  std::function<int32_t(IMediaEngineVideoStream*)> call;
  int32_t expected;
};

// A record every engine accepts: H.264, the software decoder.
inline VideoCodecConfig UsableVideoCodec() {
  return VideoCodecConfig{2, 320, 180, 800, 1500, 300, 20, 0, 0, nullptr, 0, 0, 98, "H264", 1, 0, 127, 125, 0};
}

inline std::vector<VideoInputCase> VideoStreamInputCases() {
  static const uint8_t kRtp[12] = {0x80, 98, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kPicture[16 * 16 * 3 / 2] = {};
  return {
      {"a null send codec record creates no channel",
       [](IMediaEngineVideoStream* s) { return s->CreateSendChannel(nullptr, "camera video"); }, -1},
      {"a null receive codec record creates no channel",
       [](IMediaEngineVideoStream* s) { return s->CreateRecvChannel(nullptr, "remote video"); }, -1},
      {"a null update record is refused",
       [](IMediaEngineVideoStream* s) { return s->UpdateSendChannel(nullptr); }, -1},
      {"an update without a send channel is refused",
       [](IMediaEngineVideoStream* s) {
         const VideoCodecConfig codec = UsableVideoCodec();
         return s->UpdateSendChannel(&codec);
       },
       -1},
      {"a null capture frame is refused",
       [](IMediaEngineVideoStream* s) { return s->IncomingCaptureData(nullptr); }, -1},
      {"capture without a send channel is refused",
       [](IMediaEngineVideoStream* s) {
         const VideoCaptureFrame frame{kPicture, static_cast<int32_t>(sizeof(kPicture)), 16, 16, 0, 90000, 0, 0, 0,
                                       0.0};
         return s->IncomingCaptureData(&frame);
       },
       -1},
      {"send statistics without a send channel are refused",
       [](IMediaEngineVideoStream* s) {
         VideoQOSStatistics statistics{};
         return s->GetVideoQOSStatistics(&statistics);
       },
       -1},
      {"deleting a missing send channel is no failure",
       [](IMediaEngineVideoStream* s) { return s->DeleteSendChannel(); }, 0},
      {"start send without a send channel is no failure", [](IMediaEngineVideoStream* s) { return s->StartSend(); },
       0},
      {"stop send without a send channel is no failure", [](IMediaEngineVideoStream* s) { return s->StopSend(); }, 0},
      {"mute without a send channel is no failure", [](IMediaEngineVideoStream* s) { return s->SetMute(true); }, 0},
      {"send RTX settings without a send channel are no failure",
       [](IMediaEngineVideoStream* s) { return s->SetSendRtxConfigure(true, 98, 0x1234, 99); }, 0},
      {"deleting an unknown receive channel is no failure",
       [](IMediaEngineVideoStream* s) { return s->DeleteRecvChannel(kUnknownVideoChannelId); }, 0},
      {"a header extension for an unknown channel is refused",
       [](IMediaEngineVideoStream* s) {
         return s->EnableRecvRtpHeaderExtension(kUnknownVideoChannelId, "urn:ietf:params:rtp-hdrext:toffset", 2);
       },
       -1},
      {"receive RTX settings of an unknown channel are no failure",
       [](IMediaEngineVideoStream* s) {
         return s->SetRecvRTXConfigure(kUnknownVideoChannelId, true, 98, 0x1235, 99);
       },
       0},
      {"RTP for an unknown channel is refused",
       [](IMediaEngineVideoStream* s) { return s->IncomingRTP(kUnknownVideoChannelId, kRtp, sizeof(kRtp), 0); }, -1},
      {"a render callback for an unknown channel is refused",
       [](IMediaEngineVideoStream* s) {
         return s->RegisterRenderFrameCallbak(kUnknownVideoChannelId, [](void*, const VideoRenderFrame*) {}, nullptr);
       },
       -1},
      {"statistics of an unknown channel are refused",
       [](IMediaEngineVideoStream* s) {
         VideoQOSStatistics statistics{};
         return s->GetVideoRecvQOSStatistics(kUnknownVideoChannelId, &statistics);
       },
       -1},
      {"start receive of an unknown channel is no failure",
       [](IMediaEngineVideoStream* s) { return s->StartRecv(kUnknownVideoChannelId); }, 0},
      {"stop receive of an unknown channel is no failure",
       [](IMediaEngineVideoStream* s) { return s->StopRecv(kUnknownVideoChannelId); }, 0},
      {"a receive codec for an unknown channel is refused",
       [](IMediaEngineVideoStream* s) {
         const VideoCodecConfig codec = UsableVideoCodec();
         return s->SetRecvCodecPayload(kUnknownVideoChannelId, &codec);
       },
       -1},
      {"a null receive codec record is refused",
       [](IMediaEngineVideoStream* s) { return s->SetRecvCodecPayload(kUnknownVideoChannelId, nullptr); }, -1},
      {"the reserved slot does nothing", [](IMediaEngineVideoStream* s) { return s->Reserved(); }, 0},
  };
}

}  // namespace interface_cases
}  // namespace ime

#endif  // VESMO_ENGINE_API_TESTING_VIDEO_STREAM_INPUT_CASES_H_
