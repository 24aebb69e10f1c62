#pragma once

#include "mervo/mervo_sdk/src/public_records_pending.h"

#include <vector>

namespace mervo {

// The statistics the facade assembles for the application on each report:
// six local entries, then the remote users' entries per kind of stream. The
// application reads them in place through MERVOStreamStatistics.
struct CoreStatistics {
  MERVOAudioStatisticsEntry localMicAudio;
  MERVOAudioStatisticsEntry localScreenAudio;
  MERVOVideoStatisticsEntry localBigVideo;
  MERVOVideoStatisticsEntry localMiddleVideo;
  MERVOVideoStatisticsEntry localSmallVideo;
  MERVOVideoStatisticsEntry localScreenVideo;
  std::vector<MERVOAudioStatisticsEntry> remoteMicAudio;
  std::vector<MERVOAudioStatisticsEntry> remoteScreenAudio;
  std::vector<MERVOVideoStatisticsEntry> remoteBigVideo;
  std::vector<MERVOVideoStatisticsEntry> remoteScreenVideo;
};

}  // namespace mervo
