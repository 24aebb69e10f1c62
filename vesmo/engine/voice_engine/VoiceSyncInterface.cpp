/*
 * Turns calls by audio channel id into calls on the receive channel. Each forwarding method passes
 * a lambda to the registry, which runs it under its lock, so the channel cannot leave the table
 * during the call. A result of -1 can mean an unknown id or a failure reported by the channel
 * itself.
 */
#include "vesmo/engine/voice_engine/VoiceSyncInterface.h"

#include <mutex>

#include "vesmo/engine/voice_engine/RecvChannelRegistry.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"

namespace ime {
namespace {

std::mutex g_instance_lock;
VoiceSyncInterface* g_instance = nullptr;

// The base class has a protected constructor, so Instance needs a derived type to create.
class VoiceSyncInterfaceImpl : public VoiceSyncInterface {};

}  // namespace

VoiceSyncInterface* VoiceSyncInterface::Instance() {
  std::lock_guard<std::mutex> guard(g_instance_lock);
  // Creation happens under the lock, so threads racing on the first call all get the same object.
  if (g_instance == nullptr) g_instance = new VoiceSyncInterfaceImpl();
  return g_instance;
}

int32_t VoiceSyncInterface::Release() { return 0; }

int32_t VoiceSyncInterface::GetPlayoutBufferSize(int* buffer_ms) {
  // The output is written even though the call fails, so the caller never reads an unset value.
  if (buffer_ms != nullptr) *buffer_ms = 0;
  return -1;
}

int32_t VoiceSyncInterface::SetMinimumPlayoutDelay(int32_t channel_id, int32_t delay_ms) {
  return RecvChannelRegistry::WithChannel(
      channel_id, [delay_ms](WebRTCAudioRecvChannel& channel) { return channel.SetMinimumPlayoutDelay(delay_ms); });
}

int32_t VoiceSyncInterface::GetDelayEstimate(int32_t channel_id) {
  return RecvChannelRegistry::WithChannel(channel_id,
                                          [](WebRTCAudioRecvChannel& channel) { return channel.GetDelayEstimate(); });
}

int32_t VoiceSyncInterface::GetLeastRequiredDelayMs(int32_t channel_id) {
  return RecvChannelRegistry::WithChannel(
      channel_id, [](WebRTCAudioRecvChannel& channel) { return channel.GetLeastRequiredDelay(); });
}

int32_t VoiceSyncInterface::GetPlayoutTimestamp(int32_t channel_id, uint32_t* timestamp) {
  return RecvChannelRegistry::WithChannel(
      channel_id, [timestamp](WebRTCAudioRecvChannel& channel) { return channel.GetPlayoutTimestamp(timestamp); });
}

int32_t VoiceSyncInterface::GetRtpRtcp(int32_t channel_id, vesmo::RtpRtcp** rtp_rtcp,
                                       vesmo::RtpReceiver** rtp_receiver) {
  return RecvChannelRegistry::WithChannel(channel_id, [rtp_rtcp, rtp_receiver](WebRTCAudioRecvChannel& channel) {
    return channel.GetRtpRtcp(rtp_rtcp, rtp_receiver);
  });
}

}  // namespace ime
