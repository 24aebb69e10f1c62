// What an audio stream gives back for input it cannot use: a null record, a
// frame it cannot fill, a channel id it does not know, an operation that
// needs a send channel it does not have, a codec its codec table does not
// take, a volume out of range. The SDK relies on these results,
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

inline AudioCodecConfig AudioCodec(const char* name, int32_t freq, uint64_t channels, int32_t rate, int32_t pactime,
                                   int8_t payloadType = 111) {
  return AudioCodecConfig{0, freq, channels, rate, pactime, payloadType, name, false, false, -1};
}

// A codec every engine takes as send and as receive codec.
inline AudioCodecConfig UsableAudioCodec() { return AudioCodec("opus", 48000, 2, 32000, 20); }

inline const AudioProcessConfig& UsableAudioProcess() {
  static const AudioProcessConfig process{true, true, true, false, false, "", ""};
  return process;
}

inline std::vector<AudioInputCase> AudioStreamInputCases() {
  static const uint8_t kRtp[12] = {0x80, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  auto renderInto = [](int16_t* data, int32_t length) {
    return [data, length](IMediaEngineAudioStream* stream) {
      AudioRenderFrame frame{data, length, 0, 0, 0, {0, 0, 0}, 0};
      return stream->GetChannelRenderData(kUnknownChannelId, &frame, 0);
    };
  };
  static int16_t buffer[1920];
  // Configures the stream, tries the codec and answers whether a send
  // channel is there afterwards (0) or not (-1); leaves none behind.
  auto sendChannelWith = [](AudioCodecConfig codec) {
    return [codec](IMediaEngineAudioStream* s) {
      s->ConfigAudioProcess(&UsableAudioProcess());
      s->CreateSendChannel(&codec, "mic");
      float scaling = 0;
      const int32_t result = s->GetChannelInputVolumeScaling(scaling);
      s->DeleteSendChannel();
      return result;
    };
  };
  // Runs the call on a live receive channel of the usable codec.
  auto onRecvChannel = [](std::function<int32_t(IMediaEngineAudioStream*, int32_t)> call) {
    return [call](IMediaEngineAudioStream* s) {
      const AudioCodecConfig codec = UsableAudioCodec();
      const int32_t channel = s->CreateRecvChannel(&codec, "remote");
      const int32_t result = call(s, channel);
      s->DeleteRecvChannel(channel);
      return result;
    };
  };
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

      // Send channels need the processing configuration, and a codec the
      // codec table takes at the bitrate the codec is held to.
      {"a send channel before the processing configuration is refused",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig codec = UsableAudioCodec();
         return s->CreateSendChannel(&codec, "mic");
       },
       -1},
      {"a send channel after the last one went needs a new configuration",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig codec = UsableAudioCodec();
         s->ConfigAudioProcess(&UsableAudioProcess());
         s->CreateSendChannel(&codec, "mic");
         s->DeleteSendChannel();
         return s->CreateSendChannel(&codec, "mic");
       },
       -1},
      {"a send codec the codec table does not know creates no send channel",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig codec = AudioCodec("g722", 16000, 1, 64000, 20, 9);
         s->ConfigAudioProcess(&UsableAudioProcess());
         return s->CreateSendChannel(&codec, "mic");
       },
       -1},
      {"a usable send codec gets a send channel", sendChannelWith(UsableAudioCodec()), 0},
      {"g722 leaves no send channel", sendChannelWith(AudioCodec("g722", 16000, 1, 64000, 20, 9)), -1},
      {"a packet size opus does not take leaves no send channel",
       sendChannelWith(AudioCodec("opus", 48000, 2, 32000, 15)), -1},
      {"three channels leave no send channel", sendChannelWith(AudioCodec("opus", 48000, 3, 32000, 20)), -1},
      {"opus at 5000 bit/s is raised into its range and sends",
       sendChannelWith(AudioCodec("opus", 48000, 2, 5000, 20)), 0},
      {"upper-case opus is not held to the range, so 5000 bit/s leaves no send channel",
       sendChannelWith(AudioCodec("OPUS", 48000, 2, 5000, 20)), -1},
      {"amr-wb is held to its one bitrate and sends", sendChannelWith(AudioCodec("amr-wb", 16000, 1, 12650, 20, 98)),
       0},
      {"a refused send codec leaves no send channel, not even the one it replaced",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig usable = UsableAudioCodec();
         const AudioCodecConfig refused = AudioCodec("g722", 16000, 1, 64000, 20, 9);
         s->ConfigAudioProcess(&UsableAudioProcess());
         s->CreateSendChannel(&usable, "mic");
         s->CreateSendChannel(&refused, "mic");
         float scaling = 0;
         return s->GetChannelInputVolumeScaling(scaling);
       },
       -1},
      {"a receive codec the codec table does not know creates no channel",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig codec = AudioCodec("g722", 16000, 1, 64000, 20, 9);
         return s->CreateRecvChannel(&codec, "remote");
       },
       -1},
      {"three channels are more than a receive codec takes",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig codec = AudioCodec("opus", 48000, 3, 32000, 20);
         return s->CreateRecvChannel(&codec, "remote");
       },
       -1},
      {"a receive codec is taken at any bitrate",
       [](IMediaEngineAudioStream* s) {
         const AudioCodecConfig codec = AudioCodec("opus", 48000, 2, 5000, 20);
         const int32_t channel = s->CreateRecvChannel(&codec, "remote");
         int32_t level = 0;
         const int32_t result = s->GetRecvAudioLevel(channel, level);
         s->DeleteRecvChannel(channel);
         return result;
       },
       0},

      // Without a send channel.
      {"send statistics without a send channel are refused",
       [](IMediaEngineAudioStream* s) {
         AudioQOSStatistics statistics{};
         return s->GetAudioSendQOSStatistics(&statistics);
       },
       -1},
      {"howling suppression without a send channel is refused",
       [](IMediaEngineAudioStream* s) { return s->SetSendHowlingSuppressionConfig(true); }, -1},
      {"the input volume without a send channel is refused",
       [](IMediaEngineAudioStream* s) {
         float scaling = 0;
         return s->GetChannelInputVolumeScaling(scaling);
       },
       -1},
      {"the auxiliary input volume without a send channel is refused",
       [](IMediaEngineAudioStream* s) {
         float scaling = 0;
         return s->GetChannelAuxiliaryInputVolumeScaling(scaling);
       },
       -1},
      {"the auxiliary mix ratio without a send channel is refused",
       [](IMediaEngineAudioStream* s) {
         float ratio = 0;
         return s->GetChannelAuxiliaryMixVolumeRatio(ratio);
       },
       -1},
      {"an input volume without a send channel is kept, no failure",
       [](IMediaEngineAudioStream* s) { return s->SetChannelInputVolumeScaling(1.2f); }, 0},

      // Volume ranges.
      {"an input volume of 1.5 is taken",
       [](IMediaEngineAudioStream* s) { return s->SetChannelInputVolumeScaling(1.5f); }, 0},
      {"an input volume above 1.5 is refused",
       [](IMediaEngineAudioStream* s) { return s->SetChannelInputVolumeScaling(1.6f); }, -1},
      {"a negative input volume is refused",
       [](IMediaEngineAudioStream* s) { return s->SetChannelInputVolumeScaling(-0.1f); }, -1},
      {"an auxiliary input volume above 1.5 is refused",
       [](IMediaEngineAudioStream* s) { return s->SetChannelAuxiliaryInputVolumeScaling(1.6f); }, -1},
      {"an auxiliary mix ratio of 1 is taken",
       [](IMediaEngineAudioStream* s) { return s->SetChannelAuxiliaryMixVolumeRatio(1.0f); }, 0},
      {"an auxiliary mix ratio above 1 is refused",
       [](IMediaEngineAudioStream* s) { return s->SetChannelAuxiliaryMixVolumeRatio(1.1f); }, -1},
      {"a mixed output volume above 1.5 is refused",
       [](IMediaEngineAudioStream* s) { return s->SetMixedOutputVolumeScaling(1.6f); }, -1},
      {"a negative mixed output volume is refused",
       [](IMediaEngineAudioStream* s) { return s->SetMixedOutputVolumeScaling(-0.5f); }, -1},
      {"an output volume above 1.5 is refused on a live channel",
       onRecvChannel(
           [](IMediaEngineAudioStream* s, int32_t channel) { return s->SetOutputVolumeScaling(channel, 1.6f); }),
       -1},
      {"an output volume of 1.5 is taken on a live channel",
       onRecvChannel(
           [](IMediaEngineAudioStream* s, int32_t channel) { return s->SetOutputVolumeScaling(channel, 1.5f); }),
       0},

      // Send header extensions and the CNAME.
      {"disabling the audio level extension reports -1",
       [](IMediaEngineAudioStream* s) { return s->SetSendRtpHeaderExtension(false, 2, 1); }, -1},
      {"the retransmission type switches on even when asked to disable",
       [](IMediaEngineAudioStream* s) { return s->SetSendRtpHeaderExtension(false, 240, 240); }, 0},
      {"a CNAME of 255 characters is taken",
       [](IMediaEngineAudioStream* s) { return s->SetSendRTCPCNAME(std::string(255, 'c').c_str()); }, 0},
      {"a CNAME of 256 characters is refused",
       [](IMediaEngineAudioStream* s) { return s->SetSendRTCPCNAME(std::string(256, 'c').c_str()); }, -1},
  };
}

}  // namespace interface_cases
}  // namespace ime

#endif  // VESMO_ENGINE_API_TESTING_AUDIO_STREAM_INPUT_CASES_H_
