#include "mervo/modules/core/subscribe/audio_subscriber.h"

#include "mervo/modules/core/room/room_callback.h"

namespace mervo {

void AudioSubscriber::onIceConnectInLoop(IceClient::ConnectResult) {}

void AudioSubscriber::onIceCompletedInLoop() {}

void AudioSubscriber::onIceDisconnectedInLoop(IceClient::DisconnectedCause) {}

void AudioSubscriber::checkMediaConnectionStatusNeedToReport(bool) {}

void AudioSubscriber::onStatisticsTimer() {}

void AudioSubscriber::onNetworkRecovery(bool) {}

void AudioSubscriber::resetIceInfo() {}

void AudioSubscriber::onDtlsTransportConnected() {}

void AudioSubscriber::onDtlsTransportFailed() {}

void AudioSubscriber::onDtlsTransportClosed() {}

bool AudioSubscriber::startMedia(const char*) { return false; }

void AudioSubscriber::postMediaReport(std::string, void (RoomCallback::*)()) {}

}  // namespace mervo
