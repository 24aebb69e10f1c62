#pragma once

// The conference of one entered room: the remote participants and their
// streams, the subscriptions in two cross-indexed maps, the requests parked
// while the signalling link is down, the remote views and render callbacks,
// the remote audio mix and the volume collection.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/include/nq_rtc_types.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervo {

class AudioSink;
class AudioSource;
class MERVOVideoConsumer;
class MultiAudioSink;
class NqRTCAudioFrameCallbackSink;
class NqRTCLocalRecord;
class RecordCallback;
class NqRTCVideoRenderCallbackSink;
class VideoFFmpegFilter;
class VideoSink;
class VideoSource;

// 1 camera video, 2 audio, 4 screen video; 7 all three. The id maps record a
// screen-audio subscription as 8.
using MediaType = int32_t;

class NqRTCConference {
 public:
  static constexpr MediaType kMediaVideo = 1;
  static constexpr MediaType kMediaAudio = 2;
  static constexpr MediaType kMediaScreen = 4;
  static constexpr MediaType kMediaScreenAudio = 8;
  static constexpr const char* kAllUsers = "all";
  // Types of the per-user remote audio callbacks.
  static constexpr int32_t kMicAudioCallbackType = 1;
  static constexpr int32_t kScreenAudioCallbackType = 3;
  static constexpr int32_t kVolumeScale = 10;

  struct SubscriptionEntry {
    int64_t subId = 0;
    std::string streamId;
    int32_t mediaType = 0;
    int32_t stype = 0;
    bool operator==(const SubscriptionEntry&) const = default;
  };
  struct SubscriptionInfo {
    std::string userId;
    std::string streamId;
    int32_t mediaType = 0;
    int32_t stype = 0;
  };
  struct MediaStreamSlot {
    bool available = false;
    std::string streamId;
    int32_t subscribeState = 0;  // 0 not subscribed, 1 requested or parked, 2 subscribed
  };
  struct SimulcastLayer {
    int32_t type = 0;  // 1 big "h", 2 middle "m", 3 small "l"
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
  };
  struct ParticipantStreamInfo {
    std::string userId;
    MediaStreamSlot micAudio;
    MediaStreamSlot screenAudio;
    MediaStreamSlot video;
    MediaStreamSlot screen;
    // The screen stream's last paused state, from its record and live status.
    bool screenPaused = false;
    std::vector<SimulcastLayer> videoSimulcast;
  };
  struct RemoteVideoStream {
    std::string userId;
    std::string rid;
    std::shared_ptr<MERVOVideoConsumer> viewConsumer;
    std::shared_ptr<VideoSink> viewSink;
    std::shared_ptr<MERVOVideoConsumer> callbackConsumer;
    std::shared_ptr<NqRTCVideoRenderCallbackSink> callbackSink;
  };
  struct RemoteScreenStream {
    std::string userId;
    std::shared_ptr<MERVOVideoConsumer> viewConsumer;
    std::shared_ptr<VideoSink> viewSink;
    std::shared_ptr<MERVOVideoConsumer> callbackConsumer;
    std::shared_ptr<NqRTCVideoRenderCallbackSink> callbackSink;
  };
  struct RenderCallbackSettings {
    int32_t pixelFormat = 0;
    int32_t bufferType = 0;
    NqRTCVideoRenderCallback* callback = nullptr;  // not owned
    int32_t fps = 0;
  };
  // One request parked while the signalling link is down.
  struct CachedRequest {
    std::string userId;
    std::string streamId;
    bool pendingSubscribeAudio = false;
    std::function<void()> subscribeAudioTask;
    bool pendingSubscribeVideo = false;
    std::function<void()> subscribeVideoTask;
    bool pendingSubscribeScreen = false;
    std::function<void()> subscribeScreenTask;
    bool pendingUnsubscribe = false;
    std::function<void()> unsubscribeTask;
  };
  struct RecordMember {
    std::string userId;
    std::string name;
    bool isScreen = false;
  };

  // Makes the sink a remote view draws into; the platform render sink by
  // default.
  using ViewSinkFactory = std::function<std::shared_ptr<VideoSink>()>;

  NqRTCConference(std::shared_ptr<IRoomManager> roomManager, const std::string& userId,
                  const std::string& watermarkText);
  ~NqRTCConference();
  NqRTCConference(const NqRTCConference&) = delete;
  NqRTCConference& operator=(const NqRTCConference&) = delete;

  void setCurrentRoomId(const std::string& roomId);
  void setViewSinkFactory(ViewSinkFactory factory);

  // ---- Participant streams.
  void removeAllStream();
  void removeAllStreamByUserId(const std::string& userId);
  void addOrUpdateParticipantStream(const Stream& stream);
  void updateStream(const std::string& userId, const std::string& streamId, const Simulcast& simulcast);
  // Adds 1 (camera), 2 (audio) or 4 (screen) to `changed` for each
  // availability that changed.
  void userStatusUpdate(const std::string& userId, const std::string& streamId, const LiveStatus& status,
                        uint8_t& changed);
  void streamUnavailable(const std::string& userId, const std::string& streamId, uint32_t mediaTypes);
  uint8_t getStreamMediaTypes(const std::string& userId, const std::string& streamId);
  // Stores the paused state of the user's screen stream when streamId is
  // that stream, and gives the previous one; false when it is not.
  bool exchangeScreenPaused(const std::string& userId, const std::string& streamId, bool paused, bool& previous);
  void resetRemoteVideoSinks(const std::vector<std::string>& userIds);
  void resetRemoteScreenSinks(const std::vector<std::string>& userIds);
  bool getStreamsOfUser(const std::string& userId, std::vector<SubscriptionEntry>& streams);
  bool getUserIdBySubId(int64_t subId, SubscriptionInfo& info);
  bool eraseSubId(int64_t subId);
  bool eraseUserId(const std::string& userId);

  // ---- Subscribing: 0 success, -1 failure.
  int32_t subscribeAudio(const std::string& userId, const std::string& streamId);
  int32_t subscribeVideo(const std::string& userId, const std::string& rid);
  int32_t subscribeScreen(const std::string& userId);
  int32_t subscribeStream(const std::string& userId, const std::string& streamId, MediaType mediaType,
                          const std::string& rid);

  // ---- Unsubscribing, results and the request cache.
  void unsubscribeAudio(const std::string& userId, const std::string& streamId);
  void unsubscribeVideo(const std::string& userId);
  void unsubscribeScreen(const std::string& userId);
  void unsubscribeStream(const std::string& userId, const std::string& streamId, MediaType mediaType);
  void unsubscribeAll(MediaType mediaType, const std::vector<std::string>& videoUsers,
                      const std::vector<std::string>& screenUsers);
  bool getSubId(const std::string& userId, const std::string& streamId, int64_t& subId);
  void onSubscribeResult(int32_t code, const std::string& userId, const std::string& streamId, MediaType mediaType);
  void doCacheSubscribeRequests(bool connected);

  // ---- Remote views and render callbacks.
  void startRemoteVideoSink(const std::string& userId, void* view, bool update);
  void startRemoteScreenSink(const std::string& userId, void* view, bool update);
  void stopAllRemoteViews(int32_t mask, std::vector<std::string>& videoUsers, std::vector<std::string>& screenUsers);
  void setRemoteVideoSinkParams(const std::string& userId, int32_t streamType, const MERVORenderParams& params);
  void setRemoteVideoRenderCallback(const std::string& userId, int32_t pixelFormat, int32_t bufferType, int32_t fps,
                                    NqRTCVideoRenderCallback* callback);
  void applyRenderCallbackSink(const std::string& userId, int32_t mediaType, int32_t stype,
                               NqRTCVideoRenderCallback* callback, int32_t pixelFormat, int32_t bufferType,
                               int32_t fps);
  void updateDecodePixelFormatForAll(const std::string& userId, int32_t pixelFormat);
  void prepareCallbackConsumer(const std::string& userId, const std::string& streamId, int32_t mediaType);
  void muteRemoteStream(const std::string& userId, int32_t mask, bool mute, const std::string& streamId);
  void muteAllRemoteStream(int32_t mask, bool mute);
  // The text is drawn as written; an empty one keeps the current text.
  void enableWatermark(bool enable, const std::string& text);
  std::shared_ptr<VideoFFmpegFilter> getWatermarkFilter(const std::string& userId);
  // 1 for the pixel formats that are decoded into the packed layouts (99 to
  // 102), else 0.
  static VideoDecodeType decodeTypeOf(int32_t pixelFormat);

  // ---- Remote audio.
  int32_t doMultiAudioSink();
  void recordSetMultiAudioSink(MultiAudioSink* sink);
  void setRemoteAudioSinkCallback(const std::shared_ptr<NqRTCAudioFrameCallbackSink>& sink);
  void setRemoteMixAudioFrameCallback(const std::shared_ptr<NqRTCAudioFrameCallbackSink>& sink);
  void setRemoteUserAudioFrameCallback(const std::string& userId, int32_t mediaType,
                                       const std::shared_ptr<NqRTCAudioFrameCallbackSink>& sink);
  void doAudioFrameCallbackCache(const std::string& userId, const std::string& streamId);
  // Any thread. The entries and their user id texts stay valid until the
  // next collection.
  const MERVOVolumeInfoExt* collectAudioVolumes(int32_t* average, int32_t* count);
  void enableAutoPlayer(bool enable);

  // ---- Local recording: one mixed recording (type 4) per conference. Every
  // operation but init acts only while the recording exists.
  static constexpr int32_t kMixedRecordType = 4;
  using LocalRecordFactory = std::function<std::shared_ptr<NqRTCLocalRecord>(const std::string& userId)>;
  void initLocalRecord(int32_t recordType, const std::string& userId);
  void destroyLocalRecord();
  void setLocalRecordConfig(const MERVOLocalRecordConfig& config);
  void startLocalRecord(const MERVOLocalRecordParams& params);
  void updateLocalRecord(const MERVOLocalRecordParams& params);
  void pauseLocalRecord();
  void resumeLocalRecord();
  void stopLocalRecord();
  // Not remembered while no recording exists.
  void setLocalRecordCallback(NqRTCLocalRecordCallback* callback);
  void setLocalRecordPlaceHolder(const std::string& userId, const std::string& path);
  // Tests: how the recording is made.
  void setLocalRecordFactory(LocalRecordFactory factory);
  std::shared_ptr<NqRTCLocalRecord> localRecord();
  std::vector<RecordMember> recordMembers();

  // ---- Local recording entry points of the capture paths.
  void recordAddVideoUser(const std::string& userId, const std::shared_ptr<VideoSource>& source);
  void recordSetScreenSource(const std::string& userId, const std::shared_ptr<VideoSource>& source);
  void recordSetMicAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source);
  void recordSetScreenAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source);
  void recordSetMusicAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source);
  // kind 0 camera, 1 screen: the user's tile shows its place-holder.
  void recordRemoveVideoUser(const std::string& userId, int32_t kind);
  // kind 0 microphone, 1 music, 2 screen audio, 3 mix.
  void recordAddAudioUser(const std::string& userId, int32_t kind);
  void recordRemoveAudioUser(const std::string& userId, int32_t kind);
  void recordBindRemoteVideoSource(const std::string& userId);
  void recordBindRemoteScreenSource(const std::string& userId);
  void recordUnbindRemoteVideoSource(const std::string& userId);
  void recordUnbindRemoteScreenSource(const std::string& userId);
  bool hasLocalRecord();

  // ---- Inspection, copies taken under the locks.
  std::optional<ParticipantStreamInfo> participantStreamInfo(const std::string& userId);
  std::optional<RemoteVideoStream> remoteVideoStream(const std::string& userId);
  std::optional<RemoteScreenStream> remoteScreenStream(const std::string& userId);
  std::map<std::string, CachedRequest> cachedRequests();
  std::map<int64_t, SubscriptionInfo> subscriptions();
  std::optional<RenderCallbackSettings> renderCallbackSettings(const std::string& key);
  bool connected() const { return connected_.load(); }
  MultiAudioSink* multiAudioSink();
  // Tests: how long the last collectAudioVolumes held conferenceMutex_.
  int64_t lastVolumeLockHoldNs() const { return lastVolumeLockHoldNs_.load(); }

 private:
  enum class RequestKind { kNew, kRepeated };

  // Under recordMutex_ with a recording: the new member list, also kept in
  // recordMembers_, its remote members bound.
  std::vector<RecordMember> takeRecordMembersLocked(const MERVOLocalRecordParams& params);

  // The subscribe core's three media, then the wiring of each.
  int32_t subscribeCameraLocked(const std::string& userId, ParticipantStreamInfo& info, const std::string& rid);
  int32_t subscribeScreenLocked(const std::string& userId, ParticipantStreamInfo& info, const std::string& rid);
  int32_t subscribeAudioLocked(const std::string& userId, const std::string& streamId, ParticipantStreamInfo& info,
                               const std::string& rid);
  int32_t wireCameraLocked(const std::string& userId, const std::string& streamId, const std::string& rid,
                           RequestKind kind);
  int32_t wireScreenLocked(const std::string& userId, const std::string& streamId, RequestKind kind);
  int32_t wireAudioLocked(const std::string& userId, const std::string& streamId, const ParticipantStreamInfo& info);
  // Under renderCallbackCacheMutex_: the settings that apply to a user, its
  // own entry before "all". True when they hold a callback; `found` tells
  // whether any entry applied (it then also decides the decode type).
  bool renderCallbackFor(const std::string& userId, RenderCallbackSettings& settings, bool& found);

  void subscribeAudioExt(const std::string& roomId, const std::string& userId, const std::string& streamId,
                         bool screenAudio);
  void subscribeVideoExt(const std::string& roomId, const std::string& userId, const std::string& streamId,
                         int32_t stype);
  void subscribeScreenExt(const std::string& roomId, const std::string& userId, const std::string& streamId);
  void addToUserIdKeyMap(const std::string& userId, const SubscriptionEntry& entry, const char* kind);

  // Parks one subscribe of `kind` (kMediaAudio, kMediaVideo, kMediaScreen)
  // under `streamId` by the cancel rule; true when it cancelled a parked
  // unsubscribe instead.
  bool parkSubscribe(MediaType kind, const std::string& userId, const std::string& streamId, std::function<void()> task,
                     const char* cacheText, const char* eraseText);
  // The common step of an unsubscribe; `caseNumber` 1 to 5.
  void unsubscribeSlot(const std::string& userId, MediaStreamSlot& slot, int32_t caseNumber, MediaType mediaType);
  // A parked unsubscribe of a user who left meanwhile: no slot is left to
  // go by, so the stream's subscriptions go by their ids.
  void unsubscribeBySubIds(const std::string& userId, const std::string& streamId);
  void unsubscribeAudioBySubId(const std::string& roomId, int64_t subId);
  void unsubscribeVideoBySubId(const std::string& roomId, int64_t subId);
  void unsubscribeScreenBySubId(const std::string& roomId, int64_t subId);

  static void resetVideoEntry(std::shared_ptr<MERVOVideoConsumer>& viewConsumer, std::shared_ptr<VideoSink>& viewSink,
                              std::shared_ptr<MERVOVideoConsumer>& callbackConsumer,
                              std::shared_ptr<NqRTCVideoRenderCallbackSink>& callbackSink);
  std::shared_ptr<MERVOVideoConsumer> makeConsumer(const std::shared_ptr<VideoSource>& source);

  std::mutex userIdKeyMapMutex_;
  std::map<std::string, std::vector<SubscriptionEntry>> userIdKeyMap_;
  std::mutex subIdKeyMapMutex_;
  std::map<int64_t, SubscriptionInfo> subIdKeyMap_;
  std::map<std::string, CachedRequest> cacheRequests_;
  std::map<std::string, ParticipantStreamInfo> participantStreamsInfo_;
  // The recorder keeps a plain pointer to it.
  std::shared_ptr<RecordCallback> recordCallback_;
  LocalRecordFactory localRecordFactory_;
  std::recursive_mutex recordMutex_;
  // Declared after the callback holder, so it goes first.
  std::shared_ptr<NqRTCLocalRecord> localRecord_;
  std::mutex recordMembersMutex_;
  std::list<RecordMember> recordMembers_;
  std::recursive_mutex conferenceMutex_;
  std::string currentRoomId_;
  std::shared_ptr<IRoomManager> roomManager_;
  std::map<std::string, RemoteVideoStream> participantVideoStreams_;
  std::map<std::string, RemoteScreenStream> participantScreenStreams_;
  std::shared_ptr<AudioSink> speakerSink_;
  // The only owner; shared so that the pull functions handed to the speaker
  // and the callback sink hold it weakly.
  std::shared_ptr<MultiAudioSink> multiAudioSink_;
  std::map<std::string, RenderCallbackSettings> renderCallbackCache_;
  std::mutex renderCallbackCacheMutex_;
  std::weak_ptr<NqRTCAudioFrameCallbackSink> audioFrameCallbackSink_;
  // Guards the two below; taken before, never inside, conferenceMutex_.
  std::mutex volumeMutex_;
  std::vector<MERVOVolumeInfoExt> volumeInfos_;
  // The texts volumeInfos_ points into, kept until the next collection.
  std::list<std::string> volumeUserIds_;
  std::atomic<bool> connected_{true};
  bool autoPlayer_ = true;
  bool watermarkEnabled_ = false;
  const std::string userId_;
  std::string watermarkText_;  // under watermarkFiltersMutex_
  std::mutex watermarkFiltersMutex_;
  std::unordered_map<std::string, std::shared_ptr<VideoFFmpegFilter>> watermarkFilters_;
  ViewSinkFactory viewSinkFactory_;
  std::atomic<int64_t> lastVolumeLockHoldNs_{0};
};

}  // namespace mervo
