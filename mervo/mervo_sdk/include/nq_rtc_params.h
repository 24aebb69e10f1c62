#pragma once

// Records the application hands to room entry and to the encoder and audio
// settings. The SDK copies each record, and every text it points to, before
// the call returns; a null text counts as empty.

#include <cstdint>

#include "mervo/mervo_sdk/include/nq_rtc_types.h"

namespace mervo {

class MERVOCustomeSignatureCallback;

// Switches of the microphone processing.
struct MERVOAudioProcessConfigExt {
  bool enableANS = true;       // classic noise suppression
  bool enableAGC = false;      // automatic gain control
  bool enableAEC = true;       // classic echo cancellation
  bool enableAIANS = false;    // AI noise suppression
  bool enableAIAECNS = false;  // AI echo cancellation and noise suppression
  const char* modelPath = nullptr;  // model file of the AI echo cancellation
};

// Room entry.
struct MERVOParamsExt {
  uint32_t sdkAppId = 0;              // used when strSdkAppId is empty
  const char* strSdkAppId = nullptr;  // application id
  const char* serverAddress = nullptr;  // "http://" or "https://", host, optional port
  const char* userId = nullptr;
  const char* userSig = nullptr;  // the bearer authorisation of the room's requests
  uint32_t roomId = 0;            // used when strRoomId is empty
  const char* strRoomId = nullptr;  // letters, digits, "-" and "_" only
  MERVORoleType role = MERVORoleType_ANCHOR;
  const char* reserved1 = nullptr;  // carried, not read
  const char* reserved2 = nullptr;  // carried, not read
  const char* privateKey = nullptr;
  const char* reserved3 = nullptr;  // carried, not read
  // 0 turns all five microphone processing switches off at entry; any
  // other value makes apmConfig the microphone processing.
  int32_t enableApmConfig = 1;
  MERVOAudioProcessConfigExt apmConfig;
  // Further service addresses, tried after serverAddress; null entries are skipped.
  const char** backupServers = nullptr;
  uint32_t backupServerCount = 0;
  const char* extraJson = nullptr;  // a JSON object of further options
  MERVOCustomeSignatureCallback* signatureCallback = nullptr;  // for this entry; not owned
  int32_t enableAutoPlayer = 1;  // not 0: remote audio plays by itself
};

// Encoder parameters of a camera or screen stream; a default record holds
// the SDK's own starting values. Values that fail the SDK's checks are
// logged and leave the SDK's value in place.
struct MERVOVideoEncParamExt {
  int32_t resolution = 112;  // a resolution code; 112 is 1280 x 720
  int32_t resMode = 0;       // 0 or 1
  int32_t fps = 15;
  int32_t maxBitrate = 1000;  // kbit/s
  int32_t minBitrate = 500;   // kbit/s
  bool reservedFlag = false;     // carried, not read
  bool keepPixelFormat = false;  // pictures of formats 3, 8 and 10 stay as they are
  int32_t mainType = 2;  // codec main type 0 to 3
  int32_t subType = 98;  // codec sub-type 0 to 6 or 98
  int32_t gopSize = 300;  // frames between key frames
  const char* fmtp = nullptr;  // codec format parameters
};

struct MERVONetworkQosParam {
  int32_t preference = 0;  // 1 or 2; other values are ignored
  int32_t reserved = 0;    // not read
};

// Audio encoder parameters; a default record holds the SDK's own starting
// values.
struct MERVOAudioEncParamExt {
  int32_t codecType = 0;    // 0 to 4
  int32_t bitrate = 32000;  // bit/s, held to 16000..64000
  const char* codecParam = nullptr;
};

}  // namespace mervo
