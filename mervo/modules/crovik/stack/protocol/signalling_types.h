#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo {

enum class StreamType : int32_t { kForward = 0, kMixed = 1 };

// Not on the wire; tells which parts a publish description carries.
enum class StreamKind : int32_t { kAudio = 1, kVideo = 2, kAudioVideo = 3 };

enum class AudioSourceType : int32_t { kMic = 0, kScreen = 1, kMicScreenMix = 2, kFile = 3, kCustom = 4, kUnknown = 5 };

// kCustom has no wire text: it is written empty and never read back.
enum class VideoSourceType : int32_t { kCamera = 0, kScreen = 1, kFile = 2, kCustom = 3, kUnknown = 4 };

using UserType = int32_t;
// Why a room was left, as reported to the room core; 0 is the user's own exit.
using ExitRoomReason = int32_t;
// One JSON value as text; empty means an empty object.
using UserData = std::string;

struct Permission {
  bool publishAudio = false;
  bool publishVideo = false;
  bool subscribeAudio = false;
  bool subscribeVideo = false;
  bool control = false;
};

struct UserAgent {
  std::string sdkType;
  std::string sdkVersion;
  std::string osName;
  std::string osVersion;
  std::string netType;
  std::string isp;
  std::string location;
  bool trickleIce = false;
  bool secure = false;
  std::string secureType;
};

}  // namespace mervo

namespace crovik {

enum class SimulcastRid : int32_t { kNone = 0, kHigh = 1, kMiddle = 2, kLow = 3 };

enum class ControlCommandType : int32_t {
  kKick = 0,
  kFloor = 1,
  kMute = 2,
  kUnmute = 3,
  kVmute = 4,
  kUnvmute = 5,
  kPause = 6,
  kResume = 7,
  kVpause = 8,
  kVresume = 9,
};

enum class PublishControlType : int32_t { kSimulcast = 0 };
enum class SubscribeControlType : int32_t { kSimulcast = 0 };

struct SimulcastLayer {
  SimulcastRid rid = SimulcastRid::kNone;
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;

  bool operator==(const SimulcastLayer&) const = default;
};

using SimulcastLayerList = std::vector<SimulcastLayer>;

// Wire texts. Values outside an enumeration get the fallback text the
// protocol fixes ("mixed", "", "invalid", "unknown").
const char* wireText(mervo::StreamType type);
const char* wireText(mervo::AudioSourceType source);
const char* wireText(mervo::VideoSourceType source);
const char* wireText(SimulcastRid rid);
const char* wireText(ControlCommandType type);
const char* wireText(PublishControlType type);
const char* wireText(SubscribeControlType type);

// Readers of the texts; unknown texts give the enumeration's fallback.
mervo::StreamType streamTypeFromText(const std::string& text);
mervo::AudioSourceType audioSourceFromText(const std::string& text);
mervo::VideoSourceType videoSourceFromText(const std::string& text);
SimulcastRid simulcastRidFromText(const std::string& text);

}  // namespace crovik

namespace mervo {

// A published or remote stream; shared by its holders, written only on the
// signalling thread.
struct Stream {
  std::string userId;
  std::string streamId;
  StreamType type = StreamType::kForward;
  bool hasMediaInfo = false;
  bool hasAudio = false;
  AudioSourceType audioSource = AudioSourceType::kMic;
  bool audioMuted = false;
  bool audioFloor = false;
  bool audioPaused = false;
  bool hasVideo = false;
  VideoSourceType videoSource = VideoSourceType::kCamera;
  bool videoMuted = false;
  bool videoFloor = false;
  bool videoPaused = false;
  bool hasSimulcast = false;
  crovik::SimulcastLayerList simulcastLayers;
};

struct Participant {
  std::string userId;
  std::string previousRoomId;
  // Compact JSON text; empty when the server sent none.
  std::string userData;
};

using StreamPtr = std::shared_ptr<Stream>;
using ParticipantPtr = std::shared_ptr<Participant>;

}  // namespace mervo
