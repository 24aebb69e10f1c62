#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/crovik/stack/stream/remote_stream.h"

#include <cstdint>
#include <string>

namespace mervo {

// Why a remote user left, exactly as the signalling notification carries it.
enum class ParticipantLeaveReason : int32_t {
  kLeave = 0,
  kTimeout = 1,
  kKicked = 2,
  kRepeatLogin = 3,
  kDissolved = 4,
};

// The reasons onExitRoom gives (ExitRoomReason is the signalling stack's integer).
inline constexpr ExitRoomReason kExitRoomByUser = 0;  // also a failed exit, or destroyed while exiting
inline constexpr ExitRoomReason kExitRoomKicked = 1;  // "kicked" and any unnamed drop cause
inline constexpr ExitRoomReason kExitRoomDisbanded = 2;
inline constexpr ExitRoomReason kExitRoomRepeatLogin = 3;

enum class SimulcastType : int32_t { kBig = 1, kMiddle = 2, kSmall = 3 };

// The publication whose media transport connected.
enum class SourceType : int32_t {
  kMicAudio = 0,
  kCameraVideo = 1,
  kScreenAudio = 2,  // an audio publication of source type 1
  kScreen = 3,
};

// The codec kind of the engine adapter's audio table.
using AudioCodecType = int32_t;
// Defined with the engine adapter's video codec table.
enum class VideoCodecMainType : int32_t;

// A remote stream's simulcast layers and live status, as signalling reports them.
using Simulcast = crovik::SimulcastLayerList;
using LiveStatus = crovik::LiveStatus;

// The room core's reports to the layer above. Producers hold it weakly and
// call it only from the room's "core_cb" pool (see ReportTask).
class RoomCallback {
 public:
  virtual ~RoomCallback() = default;

  // extra is always null from the room core.
  virtual void onError(int32_t code, const std::string& message, void* extra) = 0;
  virtual void onWarning(int32_t code, const std::string& message, void* extra) = 0;
  // roomUniqueId is empty on failure.
  virtual void onEnterRoom(const Status& result, const std::string& roomUniqueId, int32_t elapsedMs) = 0;
  virtual void onRoomUniqueId(const std::string& roomUniqueId) = 0;
  virtual void onExitRoom(ExitRoomReason reason) = 0;
  virtual void onPublish(const Status& result, int64_t publishId) = 0;
  virtual void onSubscribe(const Status& result, int64_t subscribeId) = 0;
  virtual void onRemoteUserEnterRoom(const std::string& userId, const Participant& participant) = 0;
  virtual void onRemoteUserExitRoom(const std::string& userId, ParticipantLeaveReason reason) = 0;
  virtual void onRemoteStreamAvailable(const std::string& userId, const Stream& stream) = 0;
  virtual void onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId) = 0;
  virtual void onRemoteStreamSimulcastUpdate(const std::string& userId, const std::string& streamId,
                                             const Simulcast& layers) = 0;
  virtual void onRemoteStreamLiveStatusUpdate(const std::string& userId, const std::string& streamId,
                                              const LiveStatus& status) = 0;
  virtual void onFirstRemoteVideoFrame(int64_t subscribeId, SimulcastType layer, int32_t width, int32_t height) = 0;
  virtual void onFirstRemoteScreenFrame(int64_t subscribeId, int32_t width, int32_t height) = 0;
  virtual void onFirstRemoteAudioFrame(int64_t subscribeId) = 0;
  virtual void onFirstMixedAudioFrame() = 0;
  virtual void onSendFirstLocalVideoFrame(SimulcastType layer) = 0;
  virtual void onSendFirstLocalScreenFrame() = 0;
  virtual void onSendFirstLocalAudioFrame() = 0;
  virtual void onSendFirstLocalScreenAudioFrame() = 0;
  virtual void onConnectionLost() = 0;
  virtual void onConnectionRetry() = 0;
  virtual void onConnectionRecovery() = 0;
  virtual void onMediaConnectionLost() = 0;
  virtual void onMediaConnectionRetry() = 0;
  virtual void onMediaConnectionRecovery() = 0;
  virtual void onPubMediaFirstConnected(SourceType kind) = 0;
  virtual void onSwitchPermission(const Status& result) = 0;
  virtual void onUserPermissionUpdate(std::string userId, const Permission& permission) = 0;
  virtual void onRemoteUserAudioStreamEncoder(const std::string& userId, AudioSourceType source,
                                              AudioCodecType codec) = 0;
  virtual void onRemoteUserVideoStreamEncoder(const std::string& userId, VideoSourceType source,
                                              VideoCodecMainType codec) = 0;
};

}  // namespace mervo
