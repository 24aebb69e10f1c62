#pragma once

#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"

#include <vector>

namespace mervo {

// The statistics the facade assembles for the application on each report:
// six local entries, then the remote users' entries per kind of stream. The
// entries are the public records, so the application reads them in place
// through MERVOStreamStatistics.
struct CoreStatistics {
  MERVOAudioStatistics localMicAudio;
  MERVOAudioStatistics localScreenAudio;
  MERVOVideoStatistics localCameraVideo;
  MERVOVideoStatistics localCameraSecondVideo;
  MERVOVideoStatistics localCameraThirdVideo;
  MERVOVideoStatistics localScreenVideo;
  std::vector<MERVOAudioStatistics> remoteMicAudio;
  std::vector<MERVOAudioStatistics> remoteScreenAudio;
  std::vector<MERVOVideoStatistics> remoteCameraVideo;
  std::vector<MERVOVideoStatistics> remoteScreenVideo;
};

}  // namespace mervo
