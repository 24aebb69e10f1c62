/*
 * Turns the SDK's raw events into direct calls on the receiver behind target_, storing nothing
 * between events. A typical method prints its arguments through cloudLine first and then makes one
 * call on target_, with null texts already replaced by empty ones. Some events end at the printed
 * line, while volume, network quality and first local audio frame events are forwarded without
 * one. Network quality and user volumes need more work: the first fills in ids and limits the
 * range, the second builds a JSON array. The calls are synchronous, so a slow receiver holds up
 * the thread that delivers the event.
 */
#include "app/rtc_bridge/qvm_cloud_callback.h"

#include "app/rtc_bridge/qv_meeting_manager.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace mervo {

namespace {

// Both ends belong to the accepted range; onNetQuality reports a value outside it as 0.
constexpr uint32_t kBestQuality = 1;
constexpr uint32_t kWorstQuality = 6;

// The attribute lets the compiler check the arguments against the format text. It needs this
// separate declaration because GCC does not accept it after the parameter list of a definition.
void cloudLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

void cloudLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Stdout is block-buffered when it goes to a pipe or file; the flush gets the line out before
  // the event is forwarded, even if the receiver then hangs or crashes.
  std::fflush(stdout);
}

// A null text from the SDK prints and forwards as the empty text.
const char* text(const char* value) { return value ? value : ""; }
const char* yesNo(bool value) { return value ? "true" : "false"; }

}  // namespace

// Only the address is kept, so the receiver is not owned here and must outlive this object.
QvMCloudCallback::QvMCloudCallback() : target_(&QvMeetingManager::shared()) {}

void QvMCloudCallback::onError(MERVOAVError errCode, const char* errMsg, void* extraInfo) {
  cloudLine("onError - errCode:%d, errMsg:%s, extraInfo:%p\n", errCode, text(errMsg), extraInfo);
  // The code travels as decimal text, so -3320 arrives as "-3320". The extraInfo pointer is
  // printed but not passed on.
  target_->onErrorMsg(std::to_string(errCode), text(errMsg));
}

// Warnings end at the console; the receiver hears of errors only.
void QvMCloudCallback::onWarning(int32_t warningCode, const char* warningMsg, void* extraInfo) {
  cloudLine("QvMCloudCallback->onWarning - warningCode:%d, warningMsg:%s, extraInfo:%p\n", warningCode, text(warningMsg),
            extraInfo);
}

void QvMCloudCallback::onEnterRoom(int32_t result) {
  cloudLine("QvMCloudCallback->onEnterRoom - result:%d\n", result);
  target_->onEnterRoom(result);
}

void QvMCloudCallback::onExitRoom(int32_t reason) {
  // The printed legend reads: 0 left by calling exitRoom, 1 removed by the server, 2 room
  // dissolved, 3 pushed out by a newer login. The number itself is forwarded unchanged.
  cloudLine(
      "QvMCloudCallback->onExitRoom - reason:%d (0：主动调用 exitRoom 退房；1：被服务器踢出当前房间；2：当前房间整个被解散; "
      "3:重复登录，被其它新登录的客户端挤出)\n",
      reason);
  target_->onExitRoom(reason);
}

void QvMCloudCallback::onSwitchRole(MERVOAVError errCode, const char* errMsg) {
  cloudLine("QvMCloudCallback->onSwitchRole - errCode:%d, errMsg:%s\n", errCode, text(errMsg));
}

void QvMCloudCallback::onConnectOtherRoom(const char* /*userId*/, MERVOAVError errCode, const char* errMsg) {
  cloudLine("QvMCloudCallback->onConnectOtherRoom - errCode:%d, errMsg:%s\n", errCode, text(errMsg));
}

void QvMCloudCallback::onDisconnectOtherRoom(MERVOAVError errCode, const char* errMsg) {
  cloudLine("QvMCloudCallback->onDisconnectOtherRoom - errCode:%d, errMsg:%s\n", errCode, text(errMsg));
}

void QvMCloudCallback::onSwitchRoom(MERVOAVError errCode, const char* errMsg) {
  cloudLine("QvMCloudCallback->onSwitchRoom - errCode:%d, errMsg:%s\n", errCode, text(errMsg));
}

void QvMCloudCallback::onRoomUniqueId(const char* uniqueId) {
  cloudLine("QvMCloudCallback->onRoomUniqueId - uniqueId:%s\n", text(uniqueId));
}

void QvMCloudCallback::onRemoteUserEnterRoom(const char* userId, const char* userData) {
  cloudLine("QvMCloudCallback->onRemoteUserEnterRoom - userId:%s, userData:%s\n", text(userId), text(userData));
  // The user data goes on as the raw text received; no JSON is parsed or checked at this point.
  target_->addUser(text(userId), text(userData));
}

void QvMCloudCallback::onRemoteUserLeaveRoom(const char* userId, int32_t reason) {
  // This legend differs from the one in onExitRoom: 0 left, 1 timed out, 2 removed, 3 pushed out
  // by a repeated login, 4 room dissolved. The reason reaches only the console, so the receiver
  // cannot tell these cases apart.
  cloudLine("QvMCloudCallback->onRemoteUserLeaveRoom - userId:%s, reason:%d (0主动退1超时退2被踢3重复登录被挤出4房间解散)\n",
            text(userId), reason);
  target_->removeUser(text(userId));
}

void QvMCloudCallback::onUserVideoAvailable(const char* userId, bool available) {
  cloudLine("QvMCloudCallback->onUserVideoAvailable - userId:%s, available:%s\n", text(userId), yesNo(available));
  target_->userVideoAvailable(text(userId), available);
}

void QvMCloudCallback::onUserSubStreamAvailable(const char* userId, bool available) {
  cloudLine("QvMCloudCallback->onUserSubStreamAvailable - userId:%s, available:%s\n", text(userId), yesNo(available));
  target_->userSubstreamAvailable(text(userId), available);
}

void QvMCloudCallback::onUserAudioAvailable(const char* userId, MERVOAudioStreamType type, bool available) {
  cloudLine("QvMCloudCallback->onUserAudioAvailable - userId:%s, type:%d, available:%s\n", text(userId),
            static_cast<int>(type), yesNo(available));
  // Audio of a type other than MAIN is printed but dropped; forwarding it would let a shared
  // screen's sound change the user's microphone state.
  if (type == MERVOAudioStreamType_MAIN) target_->userAudioAvailable(text(userId), available);
}

void QvMCloudCallback::onFirstVideoFrame(const char* userId, MERVOVideoStreamType streamType, int32_t width,
                                         int32_t height) {
  cloudLine("QvMCloudCallback->onFirstVideoFrame - userId:%s, streamType:%d, width:%d, height:%d\n", text(userId),
            static_cast<int>(streamType), width, height);
  // A null id stays the empty text here and is not replaced by the local id, unlike in
  // onNetQuality. The receiver has to treat an empty id as its own case.
  target_->userVideoFirstFrameType(text(userId), streamType, width, height);
}

void QvMCloudCallback::onFirstAudioFrame(const char* userId, MERVOAudioStreamType type) {
  cloudLine("QvMCloudCallback->onFirstAudioFrame - userId:%s, type:%d\n", text(userId), static_cast<int>(type));
  // The same MAIN filter as in onUserAudioAvailable, so both audio events speak of the same
  // stream.
  if (type == MERVOAudioStreamType_MAIN) target_->userAudioFirstFrame(text(userId));
}

void QvMCloudCallback::onSendFirstLocalVideoFrame(MERVOVideoStreamType streamType) {
  cloudLine("QvMCloudCallback->onSendFirstLocalVideoFrame - streamType:%d\n", static_cast<int>(streamType));
  target_->onSendFirstLocalVideoFrame(streamType);
}

void QvMCloudCallback::onSendFirstLocalAudioFrame() { target_->onSendFirstLocalAudioFrame(); }

void QvMCloudCallback::onNetQuality(MERVOQualityInfo localQuality, const MERVOQualityInfo* remoteQuality,
                                    uint32_t remoteQualityCount) {
  // Shared by the local and the remote entries so that both follow the same id and range rules.
  const auto forward = [this](const MERVOQualityInfo& info) {
    // An entry without an id counts as the local user, whose id is asked from the receiver at that
    // moment.
    const std::string userId = info.userId ? info.userId : target_->localUserId();
    const bool known = info.quality >= kBestQuality && info.quality <= kWorstQuality;
    // Qualities 1 to 6 pass unchanged, while 0 or 9 arrives as 0, so the receiver needs to handle
    // only 0 to 6.
    target_->userIdNetQualityType(userId, known ? info.quality : 0);
  };
  // The local entry goes first and is sent even when there are no remote entries.
  forward(localQuality);
  // The pointer is tested along with the count, so a null array with a nonzero count is not read.
  for (uint32_t i = 0; remoteQuality && i < remoteQualityCount; ++i) forward(remoteQuality[i]);
}

void QvMCloudCallback::onConnectionLost() {
  cloudLine("QvMCloudCallback->onConnectionLost\n");
  target_->mervoConnectLost();
}

void QvMCloudCallback::onTryToReconnect() {
  cloudLine("QvMCloudCallback->onTryToReconnect\n");
  target_->mervoReconnectStart();
}

void QvMCloudCallback::onConnectionRecovery() {
  cloudLine("QvMCloudCallback->onConnectionRecovery\n");
  target_->mervoReconnectSuccess();
}

void QvMCloudCallback::onSpeedTest() { cloudLine("QvMCloudCallback->onSpeedTest\n"); }
void QvMCloudCallback::onCameraDidReady() { cloudLine("QvMCloudCallback->onCameraDidReady\n"); }
void QvMCloudCallback::onMicDidReady() { cloudLine("QvMCloudCallback->onMicDidReady\n"); }

void QvMCloudCallback::onUserVolumes(const MERVOVolumeInfoExt* userVolumes, uint32_t userVolumesCount,
                                     uint32_t /*totalVolume*/) {
  // Starting from an explicit array makes an empty report arrive as [] instead of null.
  nlohmann::json volumes = nlohmann::json::array();
  for (uint32_t i = 0; userVolumes && i < userVolumesCount; ++i) {
    // The nested braces become an object with two members. An entry with a null id is kept, with
    // "" as its userId, so the order and number of entries match the input.
    volumes.push_back({{"userId", text(userVolumes[i].userId)}, {"volume", userVolumes[i].volume}});
  }
  target_->userVolumes(volumes);
}

void QvMCloudCallback::onDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) {
  cloudLine("QvMCloudCallback->onDeviceChange\n");
  // The type is passed in the SDK's own numbering, where a microphone is 0, not in that of
  // QvMDeviceModel, where it is 1.
  switch (state) {
    case MERVODeviceStateAdd:
      target_->avDeviceAddedTypePid(type, text(deviceId));
      break;
    case MERVODeviceStateRemove:
      target_->avDeviceRemovedTypePid(type, text(deviceId));
      break;
    case MERVODeviceStateActive:
      target_->avDeviceActivatedTypePid(type, text(deviceId));
      break;
    // A state outside the three above leaves only the console line.
    default:
      break;
  }
}

void QvMCloudCallback::onTestMicVolume(uint32_t volume) { target_->onTestMicrophoneVolume(volume); }
void QvMCloudCallback::onTestSpeakerVolume(uint32_t volume) { target_->onTestSpeakerVolume(volume); }

void QvMCloudCallback::onRecvCustomCmdMsg() { cloudLine("QvMCloudCallback->onRecvCustomCmdMsg\n"); }
void QvMCloudCallback::onMissCustomCmdMsg() { cloudLine("QvMCloudCallback->onMissCustomCmdMsg\n"); }
void QvMCloudCallback::onRecvSEIMsg() { cloudLine("QvMCloudCallback->onRecvSEIMsg\n"); }
void QvMCloudCallback::onStartPublishing() { cloudLine("QvMCloudCallback->onStartPublishing\n"); }
void QvMCloudCallback::onStopPublishing() { cloudLine("QvMCloudCallback->onStopPublishing\n"); }
void QvMCloudCallback::onStartPublishCDNStream() { cloudLine("QvMCloudCallback->onStartPublishCDNStream\n"); }
void QvMCloudCallback::onStopPublishCDNStream() { cloudLine("QvMCloudCallback->onStopPublishCDNStream\n"); }
void QvMCloudCallback::onSetMixTranscodingConfig() { cloudLine("QvMCloudCallback->onSetMixTranscodingConfig\n"); }

void QvMCloudCallback::onScreenCaptureStarted() {
  cloudLine("QvMCloudCallback->onScreenCaptureStarted\n");
  target_->onMyScreenShareStarted();
}

// Pausing and resuming drop the reason; only the stop event below hands it on.
void QvMCloudCallback::onScreenCapturePaused(int32_t /*reason*/) {
  cloudLine("QvMCloudCallback->onScreenCapturePaused\n");
  target_->onMyScreenSharePaused();
}

void QvMCloudCallback::onScreenCaptureResumed(int32_t /*reason*/) {
  cloudLine("QvMCloudCallback->onScreenCaptureResumed\n");
  target_->onMyScreenShareResumed();
}

void QvMCloudCallback::onScreenCaptureStoped(int32_t reason) {
  cloudLine("QvMCloudCallback->onScreenCaptureStoped\n");
  target_->onMyScreenShareStopped(reason);
}

// The id is neither printed nor forwarded, so the receiver learns that a remote share paused but
// not whose.
void QvMCloudCallback::onRemoteScreenCapturePaused(const char* /*userId*/) {
  cloudLine("QvMCloudCallback->onRemoteScreenCapturePaused\n");
  target_->onOtherScreenSharePaused();
}

void QvMCloudCallback::onRemoteScreenCaptureResumed(const char* /*userId*/) {
  cloudLine("QvMCloudCallback->onRemoteScreenCaptureResumed\n");
  target_->onOtherScreenShareResumed();
}

void QvMCloudCallback::onSnapshotComplete() { cloudLine("QvMCloudCallback->onSnapshotComplete\n"); }

}  // namespace mervo
