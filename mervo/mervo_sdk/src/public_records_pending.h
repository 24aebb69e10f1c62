#pragma once

// The public API records the conversions read, with the least the SDK's
// service layer needs of them. They belong to the public header set; until it
// carries them they are declared here, and this header then gives way to it.

#include <cstdint>
#include <string>

namespace mervo {

// Encoder parameters of a camera or screen stream, as the facade keeps them
// (its format text owned).
struct MERVOVideoEncParamExt {
  int32_t resolution = 112;
  int32_t resMode = 0;
  int32_t fps = 15;
  int32_t maxBitrate = 1000;  // kbit/s
  int32_t minBitrate = 500;   // kbit/s
  bool reservedFlag = false;
  bool keepPixelFormat = false;
  int32_t mainType = 2;
  int32_t subType = 98;
  int32_t gopSize = 300;
  std::string fmtp;
};

// Audio encoder parameters, as the facade keeps them.
struct MERVOAudioEncParamExt {
  int32_t codecType = 0;
  int32_t bitrate = 32000;  // bit/s
  std::string codecParam;
};

// One audio stream's figures handed to the application.
struct MERVOAudioStatisticsEntry {
  const char* userId = nullptr;
  int32_t rtt = 0;   // ms
  int32_t loss = 0;  // percent
  int32_t reserved = 0;
  int32_t bitrate = 0;
};

// One video stream's figures handed to the application.
struct MERVOVideoStatisticsEntry {
  const char* userId = nullptr;
  int32_t rtt = 0;   // ms
  int32_t loss = 0;  // percent
  int32_t frameRate = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitrate = 0;
};

// A view into the facade's statistics record: six single entries, then four
// lists as (first element, count). Nothing is owned.
struct MERVOStreamStatistics {
  const MERVOAudioStatisticsEntry* localMicAudio = nullptr;
  const MERVOAudioStatisticsEntry* localScreenAudio = nullptr;
  const MERVOVideoStatisticsEntry* localBigVideo = nullptr;
  const MERVOVideoStatisticsEntry* localMiddleVideo = nullptr;
  const MERVOVideoStatisticsEntry* localSmallVideo = nullptr;
  const MERVOVideoStatisticsEntry* localScreenVideo = nullptr;
  const MERVOAudioStatisticsEntry* remoteMicAudio = nullptr;
  uint32_t remoteMicAudioCount = 0;
  const MERVOAudioStatisticsEntry* remoteScreenAudio = nullptr;
  uint32_t remoteScreenAudioCount = 0;
  const MERVOVideoStatisticsEntry* remoteBigVideo = nullptr;
  uint32_t remoteBigVideoCount = 0;
  const MERVOVideoStatisticsEntry* remoteScreenVideo = nullptr;
  uint32_t remoteScreenVideoCount = 0;
};

}  // namespace mervo
