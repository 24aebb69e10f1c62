#pragma once

// What the event hub reaches through the facade that made it. The facade
// implements it; the hub's tests give a stand-in.

#include "mervo/modules/core/room/room_callback.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo {

class MsgLoop;
class NqRCTParticipantManager;
class NqRTCConference;
class ThreadPool;
struct MERVOQualityInfo;
struct MERVOStatistics;
struct MERVOStreamStatistics;

class NqRTCHubFacade {
 public:
  // One remote user's quality as the statistics step reports it; the hub
  // keeps the text, the application sees a pointer into it.
  struct RemoteQuality {
    std::string userId;
    uint32_t quality = 0;
  };

  // The loop of the second hop ("MsgFuncThread"); null once released.
  virtual MsgLoop* hubMsgLoop() = 0;
  // The one-worker "api_cb" pool of the third hop; null once released.
  virtual std::shared_ptr<ThreadPool> hubCallbackPool() = 0;
  // Texts of the current entry; empty when none.
  virtual std::string hubUserId() = 0;
  virtual std::string hubRoomId() = 0;
  // The facade's handling of the enter result and of the exit, on
  // "MsgFuncThread" before the application's call is queued.
  virtual void hubEnterRoomResult(int32_t /*result*/) {}
  virtual void hubExitRoomReason(int32_t /*reason*/) {}
  // The periodic statistics step: 0 when the outputs were produced, -1 when
  // there is nothing to report (no room entered).
  virtual int collectStatistics(MERVOQualityInfo& local, std::vector<RemoteQuality>& remote,
                                MERVOStatistics& statistics, MERVOStreamStatistics& streams) = 0;

  // ---- Remote users and streams, publication and subscription results and
  // the link's state: the facade's own handling, on "MsgFuncThread" unless
  // said otherwise. The hub waits for each; a facade without the handling
  // keeps the empty bodies.
  struct PublicationIds {
    int64_t micAudio = -1;
    int64_t video = -1;
    int64_t screen = -1;
    int64_t screenAudio = -1;
  };
  virtual PublicationIds hubPublicationIds() { return {}; }
  virtual std::shared_ptr<NqRTCConference> hubConference() { return nullptr; }
  virtual std::shared_ptr<NqRCTParticipantManager> hubParticipantManager() { return nullptr; }
  // result 0 success, -1 failure.
  virtual void hubOnPublish(int32_t /*result*/, int64_t /*publicationId*/) {}
  virtual void hubOnSubscribe(int32_t /*result*/, const std::string& /*userId*/, const std::string& /*streamId*/,
                              int32_t /*mediaType*/) {}
  virtual void hubOnStreamUpdate(const std::string& /*userId*/, const std::string& /*streamId*/,
                                 const Simulcast& /*layers*/) {}
  virtual void hubOnRemoteUserStatusChanged(const std::string& /*userId*/, const std::string& /*streamId*/,
                                            const LiveStatus& /*status*/, uint8_t& /*changed*/) {}
  virtual void hubOnRemoteUserEnterRoom(const std::string& /*userId*/, const Participant& /*participant*/) {}
  virtual void hubOnRemoteUserExitRoom(const std::string& /*userId*/, int32_t /*reason*/) {}
  virtual void hubOnRemoteStreamAvailable(const std::string& /*userId*/, const Stream& /*stream*/) {}
  virtual void hubOnRemoteStreamUnavailable(const std::string& /*userId*/, const std::string& /*streamId*/,
                                            uint32_t /*mediaMask*/) {}
  // 1 camera video, 2 audio, 4 screen video; 0 when unknown.
  virtual uint32_t hubRemoteStreamMediaMask(const std::string& /*userId*/, const std::string& /*streamId*/) {
    return 0;
  }
  // On the producer's thread: 0 microphone, 1 camera, 2 screen audio, 3 screen.
  virtual void hubOnPubMediaFirstConnected(int32_t /*mediaType*/) {}
  // 0 the signalling link is lost, 1 it is back.
  virtual void hubOnConnectStatusChange(int32_t /*status*/) {}
  // A granted role switch: the prepared local streams not yet published
  // go out; retry is whether the last publication failed.
  virtual void hubPublishAfterSwitchRole(bool /*retry*/) {}
  // A device added, removed or made the default, before the application
  // hears of it.
  virtual void hubOnDeviceChange(const char* /*deviceId*/, int32_t /*type*/, int32_t /*state*/) {}
  virtual void hubOnDefaultDeviceChange(const char* /*previousId*/, const char* /*newId*/, int32_t /*type*/) {}
  // The screen publication paused or resumed in the room for a capture that
  // paused or resumed by itself; on "MsgFuncThread".
  virtual void hubPauseScreenPublication() {}
  virtual void hubResumeScreenPublication() {}
  // The microphone now capturing on a device: its audio processing is looked
  // at again. On "api_cb".
  virtual void hubUpdateMicApmConfig() {}

 protected:
  ~NqRTCHubFacade() = default;
};

}  // namespace mervo
