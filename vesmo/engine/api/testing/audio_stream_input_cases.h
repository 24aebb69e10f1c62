// What an audio stream gives back for input it cannot use: a null record, a
// frame it cannot fill, a channel id it does not know, an operation that
// needs a send channel it does not have. The SDK relies on these results,
// so the fake engine and the real one must agree on every row; each engine's
// tests run the same table on a fresh stream of its own (no channel yet, no
// processing configured).
#ifndef VESMO_ENGINE_API_TESTING_AUDIO_STREAM_INPUT_CASES_H_
#define VESMO_ENGINE_API_TESTING_AUDIO_STREAM_INPUT_CASES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {
namespace interface_cases {

// Not a channel of any stream.
constexpr int32_t kUnknownChannelId = 987654;

struct AudioInputCase {
  std::string name;  // what the row proves
  std::function<int32_t(IMediaEngineAudioStream*)> call;
  int32_t expected;
};

inline std::vector<AudioInputCase> AudioStreamInputCases() {
  static const uint8_t kRtp[12] = {0x80, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  auto renderInto = [](int16_t* data, int32_t length) {
    return [data, length](IMediaEngineAudioStream* stream) {
      AudioRenderFrame frame{data, length, 0, 0, 0, {0, 0, 0}, 0};
      return stream->GetChannelRenderData(kUnknownChannelId, &frame, 0);
    };
  };
  static int16_t buffer[1920];
  return {
      {"a null send codec record creates no channel",
       [](IMediaEngineAudioStream* s) { return s->CreateSendChannel(nullptr, "mic"); }, -1},
      {"a null receive codec record creates no channel",
       [](IMediaEngineAudioStream* s) { return s->CreateRecvChannel(nullptr, "remote"); }, -1},
      {"a null capture frame is refused",
       [](IMediaEngineAudioStream* s) { return s->IncomingCaptureData(nullptr); }, -1},
      {"capture without a send channel is refused",
       [](IMediaEngineAudioStream* s) {
         static const int16_t samples[960] = {};
         AudioCaptureFrame frame{samples, 1920, 480, 48000, 2, 0, 0, 100, 0, 0};
         return s->IncomingCaptureData(&frame);
       },
       -1},
      {"local record data without a send channel is refused",
       [](IMediaEngineAudioStream* s) {
         uint32_t length = sizeof(buffer);
         int32_t more = 0;
         return s->GetLocalRecordData(buffer, 16000, 1, length, more);
       },
       -1},
      {"send mute without a send channel is no failure", [](IMediaEngineAudioStream* s) { return s->SetSendMute(true); },
       0},
      {"start send without a send channel is no failure", [](IMediaEngineAudioStream* s) { return s->StartSend(); }, 0},
      {"stop send without a send channel is no failure", [](IMediaEngineAudioStream* s) { return s->StopSend(); }, 0},
      {"deleting a missing send channel is no failure",
       [](IMediaEngineAudioStream* s) { return s->DeleteSendChannel(); }, 0},
      {"the speech level without a send channel is no failure",
       [](IMediaEngineAudioStream* s) {
         int32_t level = 0;
         return s->GetSpeechInputLevel(level);
       },
       0},
      {"RTP for an unknown channel is refused",
       [](IMediaEngineAudioStream* s) { return s->IncomingRTP(kUnknownChannelId, kRtp, sizeof(kRtp), nullptr); }, -1},
      {"statistics of an unknown channel are refused",
       [](IMediaEngineAudioStream* s) {
         AudioQOSStatistics statistics{};
         return s->GetAudioRecvQOSStatistics(kUnknownChannelId, &statistics);
       },
       -1},
      {"a header extension for an unknown channel is refused",
       [](IMediaEngineAudioStream* s) {
         return s->EnableReceiveRtpHeaderExtension(kUnknownChannelId, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
       },
       -1},
      {"the output volume of an unknown channel is refused",
       [](IMediaEngineAudioStream* s) { return s->SetOutputVolumeScaling(kUnknownChannelId, 1.0f); }, -1},
      {"the audio level of an unknown channel is refused",
       [](IMediaEngineAudioStream* s) {
         int32_t level = 0;
         return s->GetRecvAudioLevel(kUnknownChannelId, level);
       },
       -1},
      {"deleting an unknown receive channel is no failure",
       [](IMediaEngineAudioStream* s) { return s->DeleteRecvChannel(kUnknownChannelId); }, 0},
      {"RTX for an unknown channel is no failure",
       [](IMediaEngineAudioStream* s) { return s->SetRecvRTXConfigure(kUnknownChannelId, true, 112, 0x1235, 111); },
       0},
      {"starting the playout of an unknown channel is no failure",
       [](IMediaEngineAudioStream* s) { return s->StartPlayout(kUnknownChannelId); }, 0},
      {"stopping the playout of an unknown channel is no failure",
       [](IMediaEngineAudioStream* s) { return s->StopPlayout(kUnknownChannelId); }, 0},
      {"a null render frame is refused",
       [](IMediaEngineAudioStream* s) { return s->GetChannelRenderData(kUnknownChannelId, nullptr, 0); }, -1},
      {"a render frame without data is refused", renderInto(nullptr, 960), -1},
      {"a render length of 0 bytes is refused", renderInto(buffer, 0), -1},
      {"a render length of 3840 bytes is refused", renderInto(buffer, 3840), -1},
      {"a render length of 3839 bytes is taken, even for an unknown channel", renderInto(buffer, 3839), 0},
      {"a render length of 1 byte is taken", renderInto(buffer, 1), 0},
  };
}

}  // namespace interface_cases
}  // namespace ime

#endif  // VESMO_ENGINE_API_TESTING_AUDIO_STREAM_INPUT_CASES_H_
