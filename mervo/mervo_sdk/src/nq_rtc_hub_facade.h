#pragma once

// What the event hub reaches through the facade that made it. The facade
// implements it; the hub's tests give a stand-in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo {

class MsgLoop;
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

 protected:
  ~NqRTCHubFacade() = default;
};

}  // namespace mervo
