#include "mervo/modules/core/publish/audio_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/room/room_callback.h"

#include <cinttypes>

namespace mervo {

void AudioPublisher::onIceConnectInLoop(IceClient::ConnectResult) {}

void AudioPublisher::onIceCompletedInLoop() {}

void AudioPublisher::onIceDisconnectedInLoop(IceClient::DisconnectedCause) {}

void AudioPublisher::checkMediaConnectionStatusNeedToReport(bool) {}

void AudioPublisher::onStatisticsTimer() {}

void AudioPublisher::sendRtp(AudioSourceType, const uint8_t*, size_t) {}

void AudioPublisher::sendRtcpPacket(const uint8_t*, size_t) {}

void AudioPublisher::onNetworkRecovery(bool) {}

void AudioPublisher::startMedia() {}

void AudioPublisher::postPublishFailedReport(const Status& status) {
  const int64_t publishId = publishId_;
  postReport(callbackPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on pub[%" PRId64 "] error in threadloop", publishId),
             [status, publishId](RoomCallback& callback) { callback.onPublish(status, publishId); });
}

void AudioPublisher::postPublishReport(const Status& status) {
  const int64_t publishId = publishId_;
  std::string line = status.ok() ? reportLine("on pub[%" PRId64 "] success in threadloop", publishId)
                                 : reportLine("on pub[%" PRId64 "] error: %d in threadloop", publishId, status.code());
  postReport(callbackPool_, roomCallback_, MERVO_LOG_LINE_SENDER, std::move(line),
             [status, publishId](RoomCallback& callback) { callback.onPublish(status, publishId); });
}

}  // namespace mervo
