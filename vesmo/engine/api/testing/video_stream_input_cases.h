// What a video stream gives back for input it cannot use: a null record or
// frame, a channel id it does not know, an operation that needs a send
// channel it does not have, a bitrate of zero, an implementation choice the
// codec type cannot have. The SDK relies on these results, so the fake
// engine and the real one must agree on every row; each engine's tests run
// the same table on a fresh stream of its own (no channel yet), and a row
// leaves no channel behind.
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

// One row of the table. The call gets a stream with no channels and must remove what it creates
// before it returns, since the runner destroys the stream right after comparing the result.
struct VideoInputCase {
  std::string name;  // what the row proves
  // Borrows the stream and must not delete it. Runs after VideoStreamInputCases has returned, so a
  // lambda may hold copies or name statics, but not refer to that function's locals.
  std::function<int32_t(IMediaEngineVideoStream*)> call;
  // Either 0 or -1 in this table. It is compared for equality, so a different negative code from
  // an engine fails the row.
  int32_t expected;
};

// A record every engine accepts: H.264, the software decoder.
inline VideoCodecConfig UsableVideoCodec() {
  // The values are positional and follow the member order of VideoCodecConfig, so a member added
  // or moved there shifts what the later values set. Rows needing a different record change named
  // members of a copy instead.
  return VideoCodecConfig{2, 320, 180, 800, 1500, 300, 20, 0, 0, nullptr, 0, 0, 98, "H264", 1, 0, 127, 125, 0};
}

constexpr int32_t kH264CodecType = 2;
constexpr int32_t kH265CodecType = 3;

// Leaves the rest of the usable record alone, so the pair of type and selection is what decides
// the row. The "H264" string therefore stays in the record even when codecType is kH265CodecType.
inline VideoCodecConfig VideoCodecWithSelection(int32_t codecType, int32_t codecSelected) {
  VideoCodecConfig codec = UsableVideoCodec();
  codec.codecType = codecType;
  codec.codecSelected = codecSelected;
  return codec;
}

// kbps
inline VideoCodecConfig VideoCodecWithBitrates(uint32_t minBitrate, uint32_t startBitrate, uint32_t maxBitrate) {
  // Starts from the usable record so that a zero bitrate is the one thing wrong with it: (300, 0,
  // 1500) spoils just the start value. The bandwidth rows further down use bps instead, where 300
  // here would be 300000.
  VideoCodecConfig codec = UsableVideoCodec();
  codec.minBitrate = minBitrate;
  codec.startBitrate = startBitrate;
  codec.maxBitrate = maxBitrate;
  return codec;
}

// Builds a new vector on each call. Rows don't depend on their order, as each runs on its own
// stream. For a missing channel the results fall into two groups: deleting, starting, stopping,
// muting and RTX settings give 0, while updates, statistics, callbacks and incoming media give -1.
inline std::vector<VideoInputCase> VideoStreamInputCases() {
  // Static, so it outlives this function and the lambdas can name it without capturing it.
  static const uint8_t kRtp[12] = {0x80, 98, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  // 16 * 16 * 3 / 2 is 384 bytes, matching the 16 by 16 size given in the capture frames below.
  static const uint8_t kPicture[16 * 16 * 3 / 2] = {};
  // Tries to create the send channel and answers whether one is there
  // afterwards (0) or not (-1); leaves none behind.
  auto sendChannelWith = [](VideoCodecConfig codec) {
    // Captured by value because the record passed in is gone by the time the row runs.
    return [codec](IMediaEngineVideoStream* s) {
      // The return value is ignored on purpose: these rows settle whether a channel exists
      // afterwards, not what creation reports. Rows that do pin the return value call
      // CreateSendChannel themselves.
      s->CreateSendChannel(&codec, "camera video");
      // Setting a CNAME serves as the probe, since it gives -1 without a send channel. The name is
      // short because one of 256 characters is refused even on a live channel.
      const int32_t result = s->SetSendRTCPCNAME("cname");
      // Must follow the probe, which would otherwise find no channel. It also runs when creation
      // was refused; deleting a missing send channel is no failure.
      s->DeleteSendChannel();
      return result;
    };
  };
  // Runs the call on a live send channel of the usable codec.
  auto onSendChannel = [](std::function<int32_t(IMediaEngineVideoStream*)> call) {
    return [call](IMediaEngineVideoStream* s) {
      const VideoCodecConfig codec = UsableVideoCodec();
      // The result is not looked at here; the row "a usable send codec gets a send channel" is
      // what shows that this record yields one.
      s->CreateSendChannel(&codec, "camera video");
      const int32_t result = call(s);
      // Runs even if the call has already lost the channel, as in the row where a refused codec
      // replaces it.
      s->DeleteSendChannel();
      return result;
    };
  };
  // Tries to create a receive channel and answers whether it is there
  // afterwards (0) or not (-1); leaves none behind.
  auto recvChannelWith = [](VideoCodecConfig codec) {
    return [codec](IMediaEngineVideoStream* s) {
      // If creation is refused, the value it returned is still used as the channel id below, and
      // the probe then reports that no such channel exists.
      const int32_t channel = s->CreateRecvChannel(&codec, "remote video");
      // The probe for receive channels: registering a callback gives -1 for an unknown id. The
      // callback is a real, empty one, so the channel is what the answer depends on.
      const int32_t result = s->RegisterRenderFrameCallbak(channel, [](void*, const VideoRenderFrame*) {}, nullptr);
      s->DeleteRecvChannel(channel);
      return result;
    };
  };
  return {
      {"a null send codec record creates no channel",
       [](IMediaEngineVideoStream* s) { return s->CreateSendChannel(nullptr, "camera video"); }, -1},
      {"a null receive codec record creates no channel",
       [](IMediaEngineVideoStream* s) { return s->CreateRecvChannel(nullptr, "remote video"); }, -1},
      {"a null update record is refused",
       [](IMediaEngineVideoStream* s) { return s->UpdateSendChannel(nullptr); }, -1},
      {"an update without a send channel is refused",
       [](IMediaEngineVideoStream* s) {
         // A usable record, so the missing channel is the reason for the refusal.
         const VideoCodecConfig codec = UsableVideoCodec();
         return s->UpdateSendChannel(&codec);
       },
       -1},
      {"a null capture frame is refused",
       [](IMediaEngineVideoStream* s) { return s->IncomingCaptureData(nullptr); }, -1},
      {"capture without a send channel is refused",
       [](IMediaEngineVideoStream* s) {
         // A complete frame on an unmuted stream. Muting first turns the same call into a success,
         // as a later row shows.
         const VideoCaptureFrame frame{kPicture, static_cast<int32_t>(sizeof(kPicture)), 16, 16, 0, 90000, 0, 0, 0,
                                       0.0};
         return s->IncomingCaptureData(&frame);
       },
       -1},
      {"send statistics without a send channel are refused",
       [](IMediaEngineVideoStream* s) {
         // A real record to fill, so the refusal comes from the missing channel and not from a
         // null pointer.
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

      // Send channels: three bitrates and an implementation the codec type
      // can have.
      {"a usable send codec gets a send channel", sendChannelWith(UsableVideoCodec()), 0},
      {"a zero minimum bitrate creates no send channel",
       [](IMediaEngineVideoStream* s) {
         // Checks what CreateSendChannel itself returns. The next two rows, with a zero start or
         // maximum, check just that no channel is left and say nothing about that return value.
         const VideoCodecConfig codec = VideoCodecWithBitrates(0, 800, 1500);
         return s->CreateSendChannel(&codec, "camera video");
       },
       -1},
      {"a zero start bitrate leaves no send channel", sendChannelWith(VideoCodecWithBitrates(300, 0, 1500)), -1},
      {"a zero maximum bitrate leaves no send channel", sendChannelWith(VideoCodecWithBitrates(300, 800, 0)), -1},
      {"H.265 without an implementation choice creates no send channel",
       [](IMediaEngineVideoStream* s) {
         // The same selection, 99, is accepted for H.264 a few rows below, so the codec type makes
         // the difference here.
         const VideoCodecConfig codec = VideoCodecWithSelection(kH265CodecType, 99);
         return s->CreateSendChannel(&codec, "camera video");
       },
       -1},
      {"H.265 with an H.264 implementation leaves no send channel",
       sendChannelWith(VideoCodecWithSelection(kH265CodecType, 3)), -1},
      {"H.264 with an H.265 implementation leaves no send channel",
       sendChannelWith(VideoCodecWithSelection(kH264CodecType, 5)), -1},
      {"H.264 without an implementation choice gets a send channel",
       sendChannelWith(VideoCodecWithSelection(kH264CodecType, 99)), 0},
      {"a refused send codec leaves no send channel, not even the one it replaced",
       onSendChannel([](IMediaEngineVideoStream* s) {
         // The wrapper has already made a usable channel. Creating again with a start bitrate of 0
         // must drop that one too, so the CNAME probe after it gives -1; had the old channel
         // survived, it would give 0.
         const VideoCodecConfig refused = VideoCodecWithBitrates(300, 0, 1500);
         s->CreateSendChannel(&refused, "camera video");
         return s->SetSendRTCPCNAME("cname");
       }),
       -1},
      {"an update with a zero bitrate is refused",
       onSendChannel([](IMediaEngineVideoStream* s) {
         // Run on a live channel, so -1 comes from the zero maximum; without a channel, even a
         // usable record would be refused.
         const VideoCodecConfig codec = VideoCodecWithBitrates(300, 800, 0);
         return s->UpdateSendChannel(&codec);
       }),
       -1},
      {"an update to an H.265 implementation for H.264 is refused",
       onSendChannel([](IMediaEngineVideoStream* s) {
         const VideoCodecConfig codec = VideoCodecWithSelection(kH264CodecType, 4);
         return s->UpdateSendChannel(&codec);
       }),
       -1},
      {"a usable update is taken",
       onSendChannel([](IMediaEngineVideoStream* s) {
         // The counterpart of the refused update above: same type and channel, with 99 instead of
         // 4, gives 0.
         const VideoCodecConfig codec = VideoCodecWithSelection(kH264CodecType, 99);
         return s->UpdateSendChannel(&codec);
       }),
       0},
      {"a CNAME of 256 characters is refused",
       onSendChannel([](IMediaEngineVideoStream* s) { return s->SetSendRTCPCNAME(std::string(256, 'c').c_str()); }),
       -1},

      // Bandwidth updates in bps: all three above zero.
      {"bandwidth with a zero minimum is refused",
       [](IMediaEngineVideoStream* s) { return s->UpdateSendBiratebps(0, 300000, 1000000); }, -1},
      {"bandwidth with a zero start is refused",
       [](IMediaEngineVideoStream* s) { return s->UpdateSendBiratebps(300000, 0, 1000000); }, -1},
      {"bandwidth with a negative maximum is refused",
       [](IMediaEngineVideoStream* s) { return s->UpdateSendBiratebps(300000, 500000, -1); }, -1},
      {"bandwidth without a send channel is taken",
       [](IMediaEngineVideoStream* s) { return s->UpdateSendBiratebps(300000, 500000, 1000000); }, 0},

      // Without a send channel.
      {"a RID without a send channel is refused", [](IMediaEngineVideoStream* s) { return s->SetVideoRID('h'); }, -1},
      {"a send header extension without a send channel is refused",
       [](IMediaEngineVideoStream* s) { return s->SetSendRtpHeaderExtension(true, 6, 5); }, -1},
      {"a CNAME without a send channel is refused",
       [](IMediaEngineVideoStream* s) { return s->SetSendRTCPCNAME("cname"); }, -1},
      {"capture while muted is no failure, even without a send channel",
       [](IMediaEngineVideoStream* s) {
         const VideoCaptureFrame frame{kPicture, static_cast<int32_t>(sizeof(kPicture)), 16, 16, 0, 90000, 0, 0, 0,
                                       0.0};
         // Has to come before the frame: unmuted, the same frame on a stream without a send
         // channel gives -1. The mute needs no undoing, as the stream is not used by another row.
         s->SetMute(true);
         return s->IncomingCaptureData(&frame);
       },
       0},

      // Receive channels.
      {"a key frame request for an unknown channel is no failure",
       [](IMediaEngineVideoStream* s) { return s->RequestRemoteKeyFrame(kUnknownVideoChannelId); }, 0},
      {"H.265 without an implementation choice creates no receive channel",
       [](IMediaEngineVideoStream* s) {
         // Checks the return value of creation directly, unlike the two recvChannelWith rows after
         // it, so there is no channel to delete.
         const VideoCodecConfig codec = VideoCodecWithSelection(kH265CodecType, 99);
         return s->CreateRecvChannel(&codec, "remote video");
       },
       -1},
      {"H.264 with an H.265 implementation leaves no receive channel",
       recvChannelWith(VideoCodecWithSelection(kH264CodecType, 6)), -1},
      {"H.264 without an implementation choice gets a receive channel",
       recvChannelWith(VideoCodecWithSelection(kH264CodecType, 99)), 0},
      {"a receive codec with an implementation its type cannot have is refused on a live channel",
       [](IMediaEngineVideoStream* s) {
         const VideoCodecConfig usable = UsableVideoCodec();
         const VideoCodecConfig refused = VideoCodecWithSelection(kH265CodecType, 2);
         // A live channel is needed first, because an unknown id would give -1 whatever the codec.
         const int32_t channel = s->CreateRecvChannel(&usable, "remote video");
         const int32_t result = s->SetRecvCodecPayload(channel, &refused);
         // This row doesn't go through a wrapper, so it removes its own channel, after the result
         // has been taken.
         s->DeleteRecvChannel(channel);
         return result;
       },
       -1},
  };
}

}  // namespace interface_cases
}  // namespace ime

#endif  // VESMO_ENGINE_API_TESTING_VIDEO_STREAM_INPUT_CASES_H_
