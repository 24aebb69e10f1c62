// Process-wide table of the live voice receive channels by channel id, so
// that parts outside the owning audio stream can reach a channel safely.
#ifndef VESMO_ENGINE_VOICE_ENGINE_RECVCHANNELREGISTRY_H_
#define VESMO_ENGINE_VOICE_ENGINE_RECVCHANNELREGISTRY_H_

#include <cstdint>
#include <functional>

namespace ime {

class WebRTCAudioRecvChannel;

class RecvChannelRegistry {
 public:
  // An existing entry under the same id is kept.
  static void Insert(int32_t channel_id, WebRTCAudioRecvChannel* channel);
  // Removes the entry only when it is this channel's.
  static void Erase(int32_t channel_id, WebRTCAudioRecvChannel* channel);
  static bool Contains(int32_t channel_id);

  // Looks the id up and runs fn on the channel while the registry lock is
  // held, so a channel being destroyed on another thread is never used.
  // -1 when the id is unknown, otherwise fn's result. fn must not reach the
  // registry again.
  static int32_t WithChannel(int32_t channel_id, const std::function<int32_t(WebRTCAudioRecvChannel&)>& fn);
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_RECVCHANNELREGISTRY_H_
