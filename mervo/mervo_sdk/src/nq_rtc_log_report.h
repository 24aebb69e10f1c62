#pragma once

#include "mervo/mervo_sdk/include/nq_rtc_audio_effect_manager.h"
#include "mervo/mervo_sdk/include/nq_rtc_params.h"
#include "mervo/mervo_sdk/include/nq_rtc_types.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {

class LogIntake;
class NqRTCCoreLogCallback;
struct NetQualityInfo;

// Records what the SDK is asked to do and what happens in the room as small
// coded event records ([{"c": code, "v": detail}, ...]). Until the room's
// unique id is known ("not entered") records wait in two queues; once it is
// ("entered") they go straight to the log callback provider with the room's
// user id and room id.
class NqRTCLogReport {
 public:
  // Oldest records beyond these are dropped while not entered.
  static constexpr size_t kMaxQueuedEvents = 1500;
  static constexpr size_t kMaxQueuedPointEvents = 1500;
  // Records with these codes start a room entry and report its failure.
  static constexpr int32_t kEnterStartCode = 8001;
  static constexpr int32_t kEnterErrorCode = 8801;

  using RoomUniqueIdHandler =
      std::function<void(const std::string& userId, const std::string& roomId, const std::string& roomUniqueId)>;

  // Error records and identity updates go to the process's log controller.
  NqRTCLogReport();
  virtual ~NqRTCLogReport();
  NqRTCLogReport(const NqRTCLogReport&) = delete;
  NqRTCLogReport& operator=(const NqRTCLogReport&) = delete;

  // The process-wide provider, or none.
  static void bindLogCallBackProvider(NqRTCLogReport* report);
  static void unbindLogCallBackProvider(NqRTCLogReport* report);
  void setLogCallBackProvider(NqRTCCoreLogCallback* provider);
  // Receiver of error records handed over before entry (not owned), and of
  // the identity of an entered room.
  void setLogIntake(LogIntake* intake);
  void setRoomUniqueIdHandler(RoomUniqueIdHandler handler);

  void setRoomInfo(const std::string& roomId, const std::string& userId);

  void pushEvent(nlohmann::json&& event);
  // Media statistics records: stamped with "ruid" when handed over.
  void pushPointEvent(nlohmann::json&& records);
  void flushEvents();
  void flushPointEvents();
  void clearEvents();
  // To the provider at once, entered or not.
  void forwardPointEvent(nlohmann::json&& event);
  void forwardMediaEvent(nlohmann::json&& records);

  bool isEntered() const { return entered_.load(std::memory_order_acquire); }
  std::vector<nlohmann::json> queuedEvents() const;
  std::vector<nlohmann::json> queuedPointEvents() const;
  nlohmann::json enterEvent() const;
  std::string roomUniqueId() const;

  // One "sys" record, then one per published local stream and one per
  // received remote stream, each handed over by itself.
  void collectSystemInfo(const NetQualityInfo& local, const std::vector<NetQualityInfo>& remotes);

  // ---- Event operations.
  virtual void enterRoom(const MERVOParamsExt& params);
  virtual void exitRoom();
  virtual void switchRole(MERVORoleType role);
  virtual void startLocalPreview();
  virtual void updateLocalView();
  virtual void stopLocalPreview();
  virtual void muteLocalVideo(bool mute);
  virtual void startRemoteView(const char* userId, MERVOVideoStreamType streamType);
  virtual void updateRemoteView(const char* userId, MERVOVideoStreamType streamType);
  virtual void stopRemoteView(const char* userId, MERVOVideoStreamType streamType);
  virtual void stopAllRemoteView();
  virtual void muteRemoteVideoStream(const char* userId, bool mute);
  virtual void muteAllRemoteVideoStreams(bool mute);
  virtual void setVideoEncoderParam(const MERVOVideoEncParamExt& param);
  virtual void setNetworkQosParam(const MERVONetworkQosParam& param);
  virtual void setLocalRenderParams(const MERVORenderParams& params);
  virtual void setVideoEncoderRotation(uint32_t rotation);
  virtual void setVideoEncoderMirror(bool mirror);
  virtual void setRemoteRenderParams(const char* userId, MERVOVideoStreamType streamType,
                                     const MERVORenderParams& params);
  virtual void enableSmallVideoStream(bool enable, const MERVOVideoEncParamExt& param);
  virtual void setRemoteVideoStreamType(const char* userId, MERVOVideoStreamType streamType);
  virtual void startLocalAudio();
  virtual void stopLocalAudio();
  virtual void muteLocalAudio(bool mute);
  virtual void muteRemoteAudio(const char* userId, bool mute);
  virtual void muteAllRemoteAudio(bool mute);
  virtual void setRemoteAudioVolume(const char* userId, int32_t volume);
  virtual void setAudioCaptureVolume(int32_t volume);
  virtual int32_t getAudioCaptureVolume();
  virtual void setAudioPlayoutVolume(int32_t volume);
  virtual int32_t getAudioPlayoutVolume();
  virtual void enableAudioVolumeEvaluation(uint32_t interval);
  virtual void startScreenCapture();
  virtual void stopScreenCapture();
  virtual void pauseScreenCapture();
  virtual void resumeScreenCapture();
  virtual void setSubStreamEncoderParam();
  virtual void enableCustomVideoCapture(bool enable);
  virtual void enableCustomAudioCapture(bool enable);
  virtual int32_t setLocalVideoRenderCallback();
  virtual int32_t setRemoteVideoRenderCallback();
  // 0 with no extra information starts a room entry; listed error codes
  // record the entry's failure; any other code records nothing.
  virtual void onError(int32_t code, const char* message, void* extra);
  // result: the elapsed time when 0 or more, an error code when negative.
  virtual void onEnterRoom(int32_t result, const char* roomUniqueId, const char* roomId);
  virtual void onExitRoom(int32_t reason);
  virtual void onSwitchRole(int32_t code);
  virtual void onRemoteUserEnterRoom(const char* userId);
  virtual void onRemoteUserLeaveRoom(const char* userId, int32_t reason);
  virtual void onUserVideoAvailable(const char* userId, int32_t available);
  virtual void onUserSubStreamAvailable(const char* userId, int32_t available);
  virtual void onUserAudioAvailable(const char* userId, int32_t available);
  virtual void onFirstVideoFrame(const char* userId, MERVOVideoStreamType streamType, int32_t width, int32_t height);
  virtual void onFirstAudioFrame(const char* userId);
  virtual void onSendFirstLocalVideoFrame(MERVOVideoStreamType streamType);
  virtual void onSendFirstLocalAudioFrame();
  virtual void onConnectionLost();
  virtual void onConnectionRetry();
  virtual void onConnectionRecovery();
  virtual void onScreenCaptureStarted();
  virtual void onScreenCapturePaused(int32_t reason);
  virtual void onScreenCaptureResumed(int32_t reason);
  virtual void onScreenCaptureStoped(int32_t reason);
  // The audio effect manager's operations, in its order, and its music
  // playback callback's.
  virtual void audioEffectHook(int32_t value);
  virtual void setVoiceCaptureVolume(int32_t volume);
  virtual void reportMusicEvent1132(int32_t id);
  virtual void startPlayMusic(MERVOAudioMusicParam music);
  virtual void stopPlayMusic(int32_t id);
  virtual void reportMusicEvent1136(int32_t id);
  virtual void reportMusicEvent1137(int32_t id);
  virtual void reportMusicVolume1139(int32_t id, int32_t volume);
  virtual void reportMusicVolume1140(int32_t id, int32_t volume);
  virtual void reportAllMusicVolume(int32_t volume);
  virtual void audioEffectHook2(int32_t value);
  virtual void audioEffectHook3(int32_t value);
  virtual void reportMusicEvent1141(int32_t id);
  virtual void reportMusicPosition(int32_t id, int32_t position);
  virtual void reportMusicSwitch(int64_t flag);
  virtual void onMusicResult1145(int32_t id, int32_t code);
  virtual void onMusicProgress(int32_t id, int64_t position, int64_t duration);
  virtual void onMusicResult1147(int32_t id, int32_t code);
  virtual void onRoomUniqueId(const char* roomUniqueId, const char* roomId);

 private:
  struct RoomInfo {
    std::string userId;
    std::string roomId;
  };
  RoomInfo roomInfo() const;
  void handToProvider(nlohmann::json&& value, int32_t category);
  bool handedOverAfterAll(nlohmann::json& event);
  void stampRoomUniqueId(nlohmann::json& records) const;
  // Under the queue's lock: the count of records the bound dropped, logged
  // once when the queue is emptied.
  void reportDroppedEvents();
  void reportDroppedPointEvents();

  std::atomic<bool> entered_{false};
  mutable std::recursive_mutex eventMutex_;
  std::deque<nlohmann::json> events_;  // under eventMutex_
  nlohmann::json enterEvent_;          // under eventMutex_
  size_t droppedEvents_ = 0;           // under eventMutex_
  mutable std::recursive_mutex pointMutex_;
  std::deque<nlohmann::json> pointEvents_;  // under pointMutex_
  size_t droppedPointEvents_ = 0;           // under pointMutex_
  // The texts change only around a room entry, but records are handed over
  // from several threads meanwhile.
  mutable std::mutex infoMutex_;
  std::string roomUniqueId_;
  std::string roomId_;
  std::string userId_;
  std::atomic<NqRTCCoreLogCallback*> provider_{nullptr};
  std::atomic<LogIntake*> intake_{nullptr};
  RoomUniqueIdHandler roomUniqueIdHandler_;  // set before use, read on the loop
};

}  // namespace mervo
