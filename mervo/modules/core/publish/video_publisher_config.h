#pragma once

// What the room hands to a new camera or screen publication.

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/audio_publisher.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mervo {

class VideoConsumer;

// The encoder settings of one video layer or screen publication.
struct VideoEncodeParam {
  int resolution = 112;      // a resolution code (resolutionWidth/Height)
  int resolutionMode = 0;    // 0 landscape
  int frameRate = 15;
  int bitrate = 1000;        // kbit/s
  int minBitrate = 500;      // kbit/s
  bool alpha = false;        // sent with an alpha channel
  int mainType = static_cast<int>(VideoCodecMainType::kH264);
  int subType = kVideoCodecSubTypeDefault;
  int gopSize = 300;
  std::string fmtp;          // empty: the matched codec's own
};

// The room's send quality settings; the publications read the preference.
struct NetworkQosParam {
  int32_t preference = 1;
};

struct VideoPublisherConfig {
  std::shared_ptr<VideoConsumer> consumer;
  VideoEncodeParam encodeParam;
  NetworkQosParam qosParam;
  std::string roomId;
  std::string userId;
  int64_t publishId = 0;
  bool mediaSecurity = false;
  std::weak_ptr<RoomCallback> roomCallback;
  std::shared_ptr<crovik::CrovikStackClient> signallingClient;
  std::shared_ptr<MediaEngine> mediaEngine;
  // The room's one-worker "core_cb" pool.
  std::shared_ptr<ThreadPool> callbackPool;
  bool serverAddressIsIpv4 = true;
  int32_t secureType = kSecureTypeOpenssl;
  int32_t transportPolicy = udp_tcp;
  bool startMuted = false;
};

}  // namespace mervo
