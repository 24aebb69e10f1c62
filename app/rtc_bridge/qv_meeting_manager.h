#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/rtc_bridge/qv_meeting_manager_sdk_events.h"
#include "nq_rtc_params.h"

class QvLocalAudioCallback;

namespace mervo {
struct MERVOAudioFrameFormat;
class NqDeviceManager;
class NqRTCCloud;
class QvMCloudCallback;
class QvMCloudLogCallback;
class QvMSignatureCallback;
}
namespace platform::dispatch {
class Queue;
}

class QvMDeviceModel;
class QvMScreenShareModel;
class QvMUserModel;
class QvMeetingSocketCommandMgr;

// How the root controller and the video layouts learn of participant
// changes. Every call comes on the main queue; a method left alone does nothing.
class QvMeetingManager_user_state_delegete {
 public:
  virtual ~QvMeetingManager_user_state_delegete() = default;
  // A remote participant was added.
  virtual void onRtcUserAdded(const std::shared_ptr<QvMUserModel>& /*user*/) {}
  // A remote participant was removed; `index` is where it stood in users before.
  virtual void onRtcUserRemoved(const std::shared_ptr<QvMUserModel>& /*user*/, int64_t /*index*/) {}
  virtual void onRtcUserVideoChanged(const std::shared_ptr<QvMUserModel>& /*user*/) {}
  virtual void onRtcUserAudioChanged(const std::shared_ptr<QvMUserModel>& /*user*/) {}
  // A screen-share entry was added or removed.
  virtual void onRtcUserSubstreamChanged(const std::shared_ptr<QvMUserModel>& /*subUser*/) {}
};

// How the root controller learns of room events, volumes, network quality
// and SDK errors. A method left alone does nothing.
class QvMeetingManager_meeting_state_delegete {
 public:
  virtual ~QvMeetingManager_meeting_state_delegete() = default;
  // The entry result: elapsed milliseconds, or a negative SDK error code. Main queue.
  virtual void onRtcEnterRoom(int32_t /*result*/) {}
  // An exit that is neither a retry nor a re-entry: 0 own exit, 1 removed by
  // the server, 2 room dissolved, 3 logged in elsewhere. Main queue.
  virtual void onRtcExitRoom(int32_t /*reason*/) {}
  // The clean-up runs; the delegates are cleared right after. Main queue.
  virtual void onRtcCleaningStateComplete() {}
  // The speaking participant (none when the loudest id is not a participant). Main queue.
  virtual void onRtcUserVolume(const std::shared_ptr<QvMUserModel>& /*user*/) {}
  // The local microphone's level, 0 when the report has none. Main queue.
  virtual void onRtcLocalMicVolume(int64_t /*volume*/) {}
  // Device-test levels, on the SDK's thread: the delegate moves to the main queue itself.
  virtual void onRtcTestMicVolume(uint32_t /*volume*/) {}
  virtual void onRtcTestSpeakerVolume(uint32_t /*volume*/) {}
  // The reported participants with their current volumes, each screen-share
  // entry right before its owner. Main queue.
  virtual void onRtcUserInputVolume(const std::vector<std::shared_ptr<QvMUserModel>>& /*users*/) {}
  // On the SDK's thread: the delegate moves to the main queue itself.
  virtual void onNetworkQualityWithUserId(const std::string& /*userId*/, uint64_t /*netQualityType*/) {}
  // The message trimmed. Main queue.
  virtual void onRtcError(const std::string& /*code*/, const std::string& /*msg*/) {}
  // The RTC link: main queue.
  virtual void onRtcReconnectSuccess() {}
  virtual void onRtcReconnectStart() {}
  virtual void onRtcConnectLost() {}
  // On the SDK's thread.
  virtual void onRtcSendFirstLocalAudioFrame() {}

  // --- Screen sharing (main queue) ---
  virtual void onRtcMyScreenShareStarted() {}
  virtual void onRtcMyScreenSharePaused() {}
  virtual void onRtcMyScreenShareResumed() {}
  // 0 the user stopped, 1 the shared window closed.
  virtual void onRtcMyScreenShareStopped(int32_t /*reason*/) {}
  virtual void onRtcOtherScreenSharePaused() {}
  virtual void onRtcOtherScreenShareResumed() {}
};

// The process-wide RTC session object of the meeting client. Main thread,
// except where an operation says otherwise.
class QvMeetingManager : public QvMeetingManagerSdkEvents {
 public:
  using UserList = std::vector<std::shared_ptr<QvMUserModel>>;

  // After the clean-up the process ends this long later, so the last log
  // lines and reports can leave.
  static constexpr int kKillDelaySeconds = 3;
  // A screen-share entry's user id is its owner's followed by this.
  static constexpr const char* kSubStreamSuffix = "+sub";
  // A screen-share entry leaves the list this long after its share stops,
  // so its view has stopped first; its first view starts as late.
  static constexpr std::chrono::milliseconds kSubStreamDelay{100};
  // The first entries of the list start visible (their tiles are made at once).
  static constexpr size_t kInitiallyVisibleUsers = 6;
  static constexpr int64_t kVideoStreamTypeSub = 2;

  static QvMeetingManager& shared();

  ~QvMeetingManager() override;
  QvMeetingManager(const QvMeetingManager&) = delete;
  QvMeetingManager& operator=(const QvMeetingManager&) = delete;

  // The local participant, made on first use from the session configuration
  // and kept for the process; never none.
  std::shared_ptr<QvMUserModel> myself();
  // Whether this is the local participant; makes none when there is none yet.
  bool isMyself(const QvMUserModel* user) const {
    std::lock_guard<std::mutex> lock(myselfMutex_);
    return user != nullptr && user == myself_.get();
  }
  std::string localUserId() override;

  // Ends the meeting and, shortly after, the process: once per process, on
  // the main queue, whichever thread asks.
  void cleanState();
  // kKillDelaySeconds later, on the main queue, ends the process.
  void killAppIfNeeded();

  // --- Participants ---

  // Display order: myself (or the newest screen share) first, remote
  // participants in arrival order. Any thread (a copy).
  UserList users() const;
  // The attendee order, screen-share entry left out. Any thread (a copy).
  UserList userSet() const;
  // Starts the list of a room entry with myself alone.
  void resetUsersForRoomEntry();
  // The first entry with this user id, or none. Any thread.
  std::shared_ptr<QvMUserModel> userForId(const std::string& userId) const;
  // Gives the participant with this account id the new role (its creator
  // bit kept); a new host takes the host bit from every other participant,
  // and a participant left with no role becomes an ordinary attendee.
  void changeRole(uint64_t role, const std::string& accountId);
  // Rebuilds userSet from users by the ordering keys, larger first.
  void sortUsersSet();
  // Exchanges two entries of users (the speaker layout's big-view swap);
  // false, and nothing changes, when either index is outside the list.
  bool exchangeUsers(size_t first, size_t second);

  // SDK events (any thread); their work runs on the main queue and is
  // dropped while ignoreCmds is set.
  void addUser(const std::string& userId, const std::string& userData) override;
  void removeUser(const std::string& userId) override;
  void userAudioFirstFrame(const std::string& userId) override;
  // An empty user id is a local stream.
  void userVideoFirstFrameType(const std::string& userId, int64_t streamType, int32_t width, int32_t height) override;
  void onSendFirstLocalVideoFrame(int32_t streamType) override;
  void userVideoAvailable(const std::string& userId, bool available) override;
  void userAudioAvailable(const std::string& userId, bool available) override;
  void userSubstreamAvailable(const std::string& userId, bool available) override;
  // Stops a screen-share entry and removes it (with its departed owner, if
  // given) kSubStreamDelay later; a second call for the same entry does nothing.
  void stopAndRemoveSubStreamForSub(const std::shared_ptr<QvMUserModel>& subUser,
                                    const std::shared_ptr<QvMUserModel>& owner);

  // Set while leaving; never cleared. Any thread.
  bool ignoreCmds() const { return ignoreCmds_.load(); }
  void setIgnoreCmds();
  // For programs that run one meeting window after another in one process.
  void resetIgnoreCmdsForTesting() { ignoreCmds_ = false; }

  // Held weakly; main thread.
  void setUserStateDelegate(const std::shared_ptr<QvMeetingManager_user_state_delegete>& delegate);
  std::shared_ptr<QvMeetingManager_user_state_delegete> userStateDelegate() const { return userStateDelegate_.lock(); }

  // 1 while a remote participant's screen share is shown, else 0.
  int64_t otherScreenShareState() const { return otherScreenShareState_; }

  // --- Remote video and paging ---

  // Every remote view draws unrotated, letterboxed, with the SDK's mirror
  // choice 2 and BT.709 limited range.
  static constexpr mervo::MERVORenderParams kRemoteRenderParams{mervo::MERVOVideoRotation_0, 1, 2,
                                                                mervo::MERVOColorSpace_BT709_LIMITED};

  // Starts the view of a visible participant whose stream is there and not
  // yet shown: a remote view, or the local preview for myself. Main thread.
  void startVideoForUser(const std::shared_ptr<QvMUserModel>& user);
  // With recheck (a start after a delay) the model is looked up again by its
  // id first. The model worked on, or none when it has gone.
  std::shared_ptr<QvMUserModel> startVideoForUserRecheck(const std::shared_ptr<QvMUserModel>& user, bool recheck);
  // Selects the current camera again on the device queue, then runs the
  // completion on the main queue.
  void reCheckCamera(std::function<void()> completion);
  void stopVideoForUser(const std::shared_ptr<QvMUserModel>& user);
  // A remote camera's big or small stream; a running view switches without a restart.
  void trySwitchBigRemoteStream(bool big, const std::shared_ptr<QvMUserModel>& user);
  // The entries of users whose tiles count as visible.
  UserList visibleUsers() const;
  // Stops the visible entries whose ids are not given, but myself, share
  // entries and the big view (entry 0).
  void tryStopVideoGoneInvisible(const std::vector<std::string>& visibleUserIds);
  // Before a layout change: the same, for every visible entry.
  void stopVideoInvisibleWhenSwitch();
  // The focus layout's strip pages over the entries from 1 on; its last page is always full.
  void tryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize);
  // The gallery pages over every entry.
  void galleryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize);

  // --- Set-up ---

  static constexpr uint32_t kVolumeEvaluationMs = 1000;
  static constexpr int32_t kSetUpLogLevel = 1;
  static constexpr int32_t kLogLevel = 2;
  static constexpr const char* kSdkLogFolder = "/mervo-logs/";

  // Takes the SDK and sets it up once: log levels and sink, volume reports
  // every second, the SDK's log folder under the flow log's (at once, or
  // once the flow log has made its folder), the signature source and then
  // the event callback. The binary that links the SDK hands over its handle.
  void initRtc(mervo::NqRTCCloud* cloud);
  // Where the process's SDK comes from: registered by the executable that
  // links the RTC stack; none elsewhere (unit tests hand in their own cloud).
  using RtcCloudSource = mervo::NqRTCCloud* (*)();
  static void setRtcCloudSource(RtcCloudSource source);
  // initRtc with the registered SDK, the first time only and only when no
  // set-up ran before; true when this call did it. Main thread.
  bool initRtcOnce();
  const std::shared_ptr<platform::dispatch::Queue>& deviceQueue() const { return deviceQueue_; }

  // --- Screen sharing ---

  using ScreenShareSources = std::vector<std::shared_ptr<QvMScreenShareModel>>;
  // The picker's images.
  static constexpr int64_t kShareThumbWidth = 300;
  static constexpr int64_t kShareThumbHeight = 260;
  static constexpr int64_t kShareIconSide = 44;
  // The share's encoder: 1920 x 1080 at 15 fps, 1500 kbit/s and no less
  // than 1000, a key frame every 300 frames.
  static constexpr int32_t kShareResolution = 114;
  static constexpr int32_t kShareFps = 15;
  static constexpr int32_t kShareBitrate = 1500;
  static constexpr int32_t kShareMinBitrate = 1000;
  static constexpr int32_t kShareCodecMainType = 2;
  static constexpr int32_t kShareCodecSubType = 98;
  static constexpr int32_t kShareGopSize = 300;
  // Sources the picker leaves out (compared without case): this client's
  // own windows and the system's screenshot tools.
  static constexpr const char* kShareExcludedNames[] = {"Dunmere", "Dunmere_demo", "截屏", "ocular", "screenshot"};

  static mervo::MERVOVideoEncParamExt screenShareEncParam();
  // Whether every on-screen window can be read: one with neither a name nor
  // a sharing state means the capture is not permitted. Caller's thread.
  bool ScreeningRecordPermissionCheck();
  // Takes (and drops) one image of the first display, which makes the
  // system ask for the permission when it has not been decided.
  void requestScreenRecordingPermit();
  // The picker's list with images, screens first, built on the global
  // queue; the completion runs on the main queue.
  void screenShareSources(std::function<void(const ScreenShareSources&)> completion);
  // Every source, without images and unfiltered: whether a chosen one still exists.
  ScreenShareSources screenShareSourceForCheck();
  // Selects the source; the first call of a share also starts the capture.
  // Main thread, as the three below.
  void startScreenShare(const QvMScreenShareModel& source);
  void stopScreenShare();
  void pauseScreenShare();
  void resumeScreenShare();
  // 0 none, 1 sharing, 2 paused. Main thread.
  uint64_t myScreenShareState() const { return myScreenShareState_; }
  // SDK events (the SDK's callback thread); the state and the delegate change on the main queue.
  void onMyScreenShareStarted() override;
  void onMyScreenSharePaused() override;
  void onMyScreenShareResumed() override;
  void onMyScreenShareStopped(int32_t reason) override;
  void onOtherScreenSharePaused() override;
  void onOtherScreenShareResumed() override;

  // --- Room entry ---

  // Enters the room named by the session configuration, on the main queue.
  void enterRoom();
  // {"userData":{"userName":...,"clientType":"11"}}
  std::string extraJson() const;
  // Milliseconds since 1970 of the last entry request.
  int64_t enterTime() const { return enterTime_.load(); }
  // SDK events (the SDK's callback thread).
  void onEnterRoom(int32_t result) override;
  void onExitRoom(int32_t reason) override;

  // Set by the root controller before a retry or a re-entry; the next exit
  // event belongs to it.
  bool markExitForEnterFailed() const { return markExitForEnterFailed_; }
  void setMarkExitForEnterFailed(bool value) { markExitForEnterFailed_ = value; }
  bool markExitForReconnect() const { return markExitForReconnect_; }
  void setMarkExitForReconnect(bool value) { markExitForReconnect_ = value; }
  // Whether the clean-up has run. Main thread.
  bool isCleaningState() const { return cleaned_; }

  // The user sig of the entry record: the room is authorised through the
  // signature callback, so this only fills the field.
  static constexpr const char* kUserSigPlaceholder = "corandel-signature-callback";
  static constexpr const char* kClientType = "11";
  static constexpr int32_t kLocalAudioSampleRate = 16000;
  static constexpr int32_t kLocalAudioChannels = 1;
  static constexpr int32_t kLocalAudioBitDepth = 16;

  // Whether screen capture was permitted at the last entry; written on the
  // SDK's callback thread.
  bool canScreenShare() const { return canScreenShare_.load(); }
  // Where the permission comes from; by default the window test of
  // ScreeningRecordPermissionCheck.
  void setScreenRecordPermissionCheck(std::function<bool()> check) { screenRecordPermissionCheck_ = std::move(check); }

  // --- Leaving and the microphone (any thread; the SDK calls run on the main queue) ---

  // Leaving: from now on participant events are ignored.
  void exitRoom();
  // Leaves for a retry after an error; participant events still count.
  void exitRoomWhenError();
  // Nothing once leaving has begun.
  void startMyAudio();
  void stopMyAudio();

  // --- Connection events (SDK thread; the delegate hears them on the main queue) ---

  void mervoConnectLost() override;
  void mervoReconnectStart() override;
  void mervoReconnectSuccess() override;
  // Heard on the calling thread.
  void onSendFirstLocalAudioFrame() override;

  // --- Audio options and reports ---

  // A volume report is taken when at least this long has passed since the
  // last one was: the SDK reports every 1000 ms, and a strict second would
  // drop every other report to jitter.
  static constexpr std::chrono::milliseconds kVolumeReportSpacing{900};
  static constexpr const char* kAecModelSuffix = "/AECModel/model.xml";

  // The microphone processing from the user's audio switches (model path null).
  mervo::MERVOAudioProcessConfigExt returnConfig() const;
  // Hands the options, with the echo model's path, to the SDK.
  void MervoChangeAudioApmConfig();
  // True silences the playout of all received audio.
  void MervoRefuseReceiveAudio(bool refuse);
  void userVolumes(const nlohmann::json& volumes) override;
  // Passed on on the calling thread.
  void userIdNetQualityType(const std::string& userId, int64_t quality) override;
  void onErrorMsg(const std::string& code, const std::string& msg) override;
  // SDK lines reach the flow log only while a room is being entered. The
  // SDK's log sink keeps its lines, so nothing calls this today.
  void onLog(const std::string& log, const std::string& moodule);
  bool omitVolumeCallback() const { return omitVolumeCallback_->load(); }
  bool isEnteringRoom() const { return isEnteringRoom_.load(); }
  void setIsEnteringRoom(bool value) { isEnteringRoom_ = value; }

  // For tests: the queue of the volume throttle and first pass (the global queue).
  void setReportQueueForTesting(std::shared_ptr<platform::dispatch::Queue> queue) { reportQueue_ = std::move(queue); }

  // --- Devices and device tests ---

  using DeviceList = std::vector<std::shared_ptr<QvMDeviceModel>>;
  using DeviceCompletion = std::function<void(bool)>;
  using ResolutionCallback = std::function<void(uint64_t)>;
  static constexpr const char* kMediaDeviceChangeNotification = "kQvmeetingNoti_rtcOnMediaDeviceChange";
  // A burst of device events gives one notification this long after its first.
  static constexpr std::chrono::milliseconds kDeviceChangeNotiDelay{1250};
  static constexpr const char* kSpeakerTestFileName = "test.mp3";
  // Local video resolution levels: 1 480 lines, 2 720, 3 1080.
  static constexpr uint64_t kDefaultLocalRes = 2;

  // The SDK's devices of each kind in its order; audio ids that name the
  // other direction are left out. Any thread.
  DeviceList cameraList();
  DeviceList microphoneList();
  DeviceList speakerList();
  // The device in use, with empty texts when the SDK has none.
  std::shared_ptr<QvMDeviceModel> crtCamera();
  std::shared_ptr<QvMDeviceModel> crtMicrophone();
  std::shared_ptr<QvMDeviceModel> crtSpeaker();
  // Return at once; the switch runs on the device queue. The camera's
  // completion runs there too, the microphone's and speaker's on the main queue.
  void setCamera(const std::string& pid, DeviceCompletion complete = {});
  void setMicrophone(const std::string& pid, DeviceCompletion complete = {});
  void setSpeaker(const std::string& pid, DeviceCompletion complete = {});
  // A microphone id containing "output" or a speaker id containing "input"
  // (any case) is refused; every other kind is accepted.
  static bool isValidAvDevice(const std::string& pid, uint64_t type);
  // Hot-plug (SDK kinds: -1 unknown, 0 microphone, 1 speaker, 2 camera); the
  // SDK's callback thread.
  void avDeviceActivatedTypePid(int32_t type, const std::string& pid) override;
  void avDeviceAddedTypePid(int32_t type, const std::string& pid) override;
  void avDeviceRemovedTypePid(int32_t type, const std::string& pid) override;

  void startCameraTestOnView(void* view);
  void stopCameraTest();
  void startMicrophoneTest();
  void stopMicrophoneTest();
  // Plays a fresh copy of the app's test sound from a folder of this user
  // alone (the XDG cache folder's "corandel", mode 0700).
  void startSpeakerTest();
  void stopSpeakerTest();
  bool cameraTestStarted() const { return cameraTestStarted_; }
  bool micTestStarted() const { return micTestStarted_; }
  bool speakerTestStarted() const { return speakerTestStarted_; }
  // The installed test sound, none when it is missing.
  std::optional<std::string> speakerTestFilePath();
  // Where the played copy goes: "<XDG cache>/corandel/test.mp3".
  static std::string speakerTestCopyPath();
  // For tests: the resource looked up instead of the installed one.
  void setSpeakerTestResourceForTesting(std::string path) { speakerTestResource_ = std::move(path); }
  // On the SDK's thread, passed on unchanged.
  void onTestMicrophoneVolume(uint32_t volume) override;
  void onTestSpeakerVolume(uint32_t volume) override;

  uint32_t getCurrentDeviceVolume();
  void setCurrentDeviceVolume(uint32_t volume);
  uint32_t getCurrentDeviceSpeakerVolume();
  void setCurrentDeviceSpeakerVolume(uint32_t volume);

  // Devices that failed. Marks change on the device queue; reads take a
  // snapshot. Any thread.
  bool isErrorCam(const std::string& pid) const;
  bool isErrorMic(const std::string& pid) const;
  bool isErrorSpeaker(const std::string& pid) const;
  void markCamError(bool error, const std::string& pid);
  void markMicError(bool error, const std::string& pid);
  void markSpeakerError(bool error, const std::string& pid);

  // Names of the devices last chosen, kept for the root controller and the settings window.
  const std::string& lastCamName() const { return lastCamName_; }
  void setLastCamName(const std::string& value) { lastCamName_ = value; }
  const std::string& lastMicName() const { return lastMicName_; }
  void setLastMicName(const std::string& value) { lastMicName_ = value; }
  const std::string& lastSpeakerName() const { return lastSpeakerName_; }
  void setLastSpeakerName(const std::string& value) { lastSpeakerName_ = value; }
  // The current device ids as last recorded; only the removal line reads them.
  void setCrtCameraPid(const std::string& value);
  void setCrtMicPid(const std::string& value);
  void setCrtSpeakerPid(const std::string& value);

  void setLocalMirrorRenderParams(bool mirror);
  // Hides my video view, mutes and stops the local video.
  void stopLocalPreview();
  // Set by stopLocalPreview: the next preview start unmutes the local video first.
  bool isMyVideoMute() const { return isMyVideoMute_; }
  uint64_t crtLocalRes() const { return localRes_ != 0 ? localRes_ : kDefaultLocalRes; }
  void setLocalVideoRes(uint64_t level, const ResolutionCallback& notSet, const ResolutionCallback& willSet,
                        const ResolutionCallback& didSet);

  // The video layout's part: hide my own video view, and refresh a
  // participant's focus tile (its name label follows isShowing). Main queue.
  void setOnHideMyVideoView(std::function<void()> handler) { onHideMyVideoView_ = std::move(handler); }
  void setOnRefreshFocusTile(std::function<void(const std::shared_ptr<QvMUserModel>&)> handler) {
    onRefreshFocusTile_ = std::move(handler);
  }

  // The SDK, taken once at set-up; none before.
  void setRtcCloud(mervo::NqRTCCloud* cloud) { rtcCloud_ = cloud; }

  // Held weakly; read from the SDK's threads too.
  void setMeetingStateDelegate(const std::shared_ptr<QvMeetingManager_meeting_state_delegete>& delegate) {
    std::lock_guard<std::mutex> lock(meetingStateDelegateMutex_);
    meetingStateDelegate_ = delegate;
  }
  std::shared_ptr<QvMeetingManager_meeting_state_delegete> meetingStateDelegate() const {
    std::lock_guard<std::mutex> lock(meetingStateDelegateMutex_);
    return meetingStateDelegate_.lock();
  }

  // The command layer reads and updates these participants (never a list of its own).
  void connectSocketCommandMgr(QvMeetingSocketCommandMgr& commands);

  // For tests: a manager of their own with an empty list and its own local
  // participant (isSelf names only the process-wide one).
  static std::unique_ptr<QvMeetingManager> createForTesting();

 private:
  QvMeetingManager();
  void cleanStateOnMain();
  void enterRoomOnMain();
  void exitRoomDecision(int32_t reason);
  void checkScreenSharePermit();

  void addUserOnMain(const std::string& userId, const std::string& userData);
  void removeUserOnMain(const std::string& userId);
  void userVideoAvailableOnMain(const std::string& userId, bool available);
  void userAudioAvailableOnMain(const std::string& userId, bool available);
  void userSubstreamAvailableOnMain(const std::string& userId, bool available);
  void stopAndRemoveSubStream(const std::shared_ptr<QvMUserModel>& subUser, const std::shared_ptr<QvMUserModel>& owner,
                              int64_t ownerIndex);
  void removeSubStreamOnMain(const std::shared_ptr<QvMUserModel>& subUser, const std::shared_ptr<QvMUserModel>& owner,
                             int64_t ownerIndex);
  // Runs on the main queue unless the manager is ignoring events.
  void onMain(std::function<void()> body);

  mutable std::mutex myselfMutex_;  // myself is replaced on main and read from the SDK's threads
  std::shared_ptr<QvMUserModel> myself_;
  bool cleaned_ = false;  // main thread
  mutable std::mutex usersMutex_;  // guards the two lists for copies on other threads
  UserList users_;
  UserList userSet_;
  std::atomic<bool> ignoreCmds_{false};
  std::weak_ptr<QvMeetingManager_user_state_delegete> userStateDelegate_;
  int64_t otherScreenShareState_ = 0;
  // Reports on the SDK's threads read it while the main queue sets or clears it.
  mutable std::mutex meetingStateDelegateMutex_;
  std::weak_ptr<QvMeetingManager_meeting_state_delegete> meetingStateDelegate_;
  // Shared with the timer that clears it, which may outlive a test's manager.
  std::shared_ptr<std::atomic<bool>> omitVolumeCallback_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> isEnteringRoom_{false};
  std::atomic<int64_t> enterTime_{0};
  bool markExitForEnterFailed_ = false;  // main thread
  bool markExitForReconnect_ = false;    // main thread
  mervo::NqRTCCloud* rtcCloud_ = nullptr;
  bool rtcSetUp_ = false;  // main thread
  std::shared_ptr<platform::dispatch::Queue> reportQueue_;
  std::shared_ptr<platform::dispatch::Queue> deviceQueue_;
  // The SDK keeps plain pointers to these; they live as long as the manager.
  std::unique_ptr<mervo::QvMCloudLogCallback> logCallback_;
  std::unique_ptr<mervo::QvMSignatureCallback> signatureCallback_;
  std::unique_ptr<mervo::QvMCloudCallback> cloudCallback_;
  std::string apmModelPath_;  // the SDK reads the path after the call returns
  // Made at the first entry result and kept: the SDK keeps plain pointers to both.
  std::once_flag localAudioOnce_;
  std::unique_ptr<mervo::MERVOAudioFrameFormat> localAudioParams_;
  std::unique_ptr<QvLocalAudioCallback> localAudioCallback_;
  std::atomic<bool> canScreenShare_{false};
  std::function<bool()> screenRecordPermissionCheck_;

  // --- Screen sharing ---
  using MeetingStateCall = std::function<void(QvMeetingManager_meeting_state_delegete&)>;
  void setMyScreenShareState(uint64_t state, MeetingStateCall call);
  void setOtherScreenShareState(int64_t state, MeetingStateCall call);
  bool screenSharing_ = false;       // main thread: set by a share's first start, cleared by its stop
  uint64_t myScreenShareState_ = 0;  // main thread

  // --- Remote video and paging ---
  bool isMyVideoMute_ = false;  // main thread
  // Dies with the manager: a preview start that comes back later does nothing then.
  std::shared_ptr<int> videoAlive_ = std::make_shared<int>(0);
  // Counts the local preview's starts and stops: a start whose camera
  // selection ends after a later stop or start does nothing.
  uint64_t localPreviewRequest_ = 0;  // main thread
  // Stops the entries of users in [first, last], skipping myself, sharers and share entries.
  void stopPageRange(int64_t first, int64_t last);
  // Starts the entries of users in [first, last], skipping myself and share entries.
  void startPageRange(int64_t first, int64_t last);

  // --- Devices and device tests ---
  mervo::NqDeviceManager* deviceManager() const;
  // On the device queue (inline when the SDK was never set up).
  void onDeviceQueue(std::function<void()> block);
  DeviceList getDeviceList(uint64_t type);
  std::shared_ptr<QvMDeviceModel> crtDevice(uint64_t type);
  void setDevice(uint64_t type, const std::string& pid, DeviceCompletion complete);
  void markError(uint64_t type, bool error, const std::string& pid);
  bool isError(uint64_t type, const std::string& pid) const;
  void reactToRemovedCamera();
  void postNotiMediaDeviceChanged();
  bool cameraTestStarted_ = false;   // main thread
  bool micTestStarted_ = false;      // main thread
  bool speakerTestStarted_ = false;  // main thread
  bool deviceChangeNotiScheduled_ = false;  // main thread
  uint64_t localRes_ = 0;  // 0 until set
  std::string lastCamName_;
  std::string lastMicName_;
  std::string lastSpeakerName_;
  std::string speakerTestResource_;
  // The error sets (none until the first mark) and the recorded current ids,
  // written on one thread and read on others.
  mutable std::mutex deviceMutex_;
  std::unique_ptr<std::set<std::string>> errCamDevices_;
  std::unique_ptr<std::set<std::string>> errMicDevices_;
  std::unique_ptr<std::set<std::string>> errSpeakerDevices_;
  std::optional<std::string> crtCameraPid_;
  std::optional<std::string> crtMicPid_;
  std::optional<std::string> crtSpeakerPid_;
  std::function<void()> onHideMyVideoView_;
  std::function<void(const std::shared_ptr<QvMUserModel>&)> onRefreshFocusTile_;
  // Delayed main-queue blocks do nothing once the manager is gone.
  std::shared_ptr<bool> deviceAlive_ = std::make_shared<bool>(true);
};
