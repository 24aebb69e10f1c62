// The facade's local microphone (start, stop, mute), the remote audio
// mutes, the volumes with their evaluation thread, the audio encoder
// parameters and the microphone's processing configuration. Bodies run on
// "MsgFuncThread" unless said otherwise.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_entry.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_source/error_code_process.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/source_callback.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace mervo {

using Self = NqRTCCloudImpl;

namespace {

constexpr const char* kAudioNoConference = "m_conferenceInstance is null.";
// The start registers the capture callback under this name, and both a repeated start and the stop
// remove it by the same name, so the three uses must stay equal.
constexpr const char* kFrameCallbackName = "AudioFrameCallback";
// The microphone source's code for a capture that did not start.
constexpr int32_t kMicStartFailed = -120030;
// Passed when the start records the user in the conference and, through micAudioStream, when the
// stop removes that record. The two must match or the record would outlive the microphone.
constexpr int32_t kRecordMicUser = 0;
constexpr uint32_t kSinkLocalMic = 2;
// The evaluation thread sleeps in steps of at most this length, so a stop request is noticed
// within about one step instead of a whole reporting interval.
constexpr uint32_t kVolumeStepMs = 100;
// Poll period of the evaluation thread while the facade is not in a room. It also bounds how long
// joining that thread usually takes in this state.
constexpr uint32_t kVolumeIdleMs = 500;
constexpr uint32_t kMinAudioBitrate = 16000;
constexpr uint32_t kMaxAudioBitrate = 64000;

// The 0-150 volume scale to the room's gain.
float gainOf(int32_t volume) { return static_cast<float>(std::clamp(volume, 0, 150)) / 100.0f; }
// Inverse of gainOf for values read back from the room: 1.5 becomes 150. The cast drops the
// fraction, and nothing is clamped here, so a gain above 1.5 yields more than 150.
int32_t volumeOf(float gain) { return static_cast<int32_t>(gain * 100.0f); }

// Builds the value handed to the room from the facade's configuration. The model path is copied
// into the result, and a null path becomes an empty string.
AudioProcessConfig coreApmConfig(const MERVOAudioProcessConfigExt& config) {
  AudioProcessConfig out;
  out.ans = config.enableANS;
  out.agc = config.enableAGC;
  out.aec = config.enableAEC;
  out.aiAns = config.enableAIANS;
  out.aiAecAns = config.enableAIAECNS;
  out.modelPath = config.modelPath ? config.modelPath : "";
  return out;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char holding a non-ASCII byte can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Hands the microphone's notices to the hub and remembers whether a start
// failure came this way, so the facade reports a failed start only once.
class Self::MicErrorRelay final : public SourceCallBack {
 public:
  // The hub is held weakly, so the relay, which is handed to the microphone source, does not
  // extend the hub's life. Once the hub is gone, notices are dropped.
  explicit MicErrorRelay(std::weak_ptr<SourceCallBack> hub) : hub_(std::move(hub)) {}
  void OnScreenCaptureStarted() override {}
  void OnScreenCapturePaused(int32_t) override {}
  void OnScreenCaptureResumed(int32_t) override {}
  void OnScreenCaptureStoped(int32_t) override {}
  void OnFirstLocalVideoFrame(int32_t, int32_t) override {}
  void OnFirstLocalScreenFrame(int32_t, int32_t) override {}
  void OnDeviceError(int32_t code, const char* message) override {
    // Counted before forwarding and whether or not the hub still exists. Other error codes are
    // forwarded but leave the count alone, so startLocalAudioInLoop doesn't take them for the
    // notice of a failed start.
    if (code == kMicStartFailed) startFailures_.fetch_add(1);
    if (std::shared_ptr<SourceCallBack> hub = hub_.lock()) hub->OnDeviceError(code, message);
  }
  uint64_t startFailures() const { return startFailures_.load(); }

 private:
  std::weak_ptr<SourceCallBack> hub_;
  std::atomic<uint64_t> startFailures_{0};
};

// ---- Operations whose facade does more than the dispatch rule.

void Self::UpdataAudioAPMConfig(MERVOAudioType type) {
  // Other types are refused here, before anything is queued, which is why the dispatched body
  // takes no type and works on the microphone alone.
  if (type != MERVOAudioType_MIC) {
    MERVO_LOG_WARN("Now not support non-mic apm config");
    return;
  }
  dispatch("UpdataAudioAPMConfig", &Self::UpdataAudioAPMConfigInLoop);
}

// Returns a shared copy, so the caller can use the source after the lock is released even if a
// stop resets the member meanwhile. It locks m_audioSourceMutex, which is not recursive: don't
// call it with that mutex held, nor with m_micAudioMutex held, since the start takes the source
// mutex first.
std::shared_ptr<AudioSource> Self::micSource() {
  std::lock_guard<std::mutex> lock(m_audioSourceMutex);
  return m_micSource;
}

void Self::setMicModelPath(const std::string& path) {
  // The configuration holds a bare pointer, so the text needs an owner that outlives the call. The
  // pointer is taken again after each assignment because assigning to the string may move its
  // buffer. An empty path is kept as null, which coreApmConfig turns back into an empty string.
  entryServices().micModelPath = path;
  m_micApmConfig.modelPath = path.empty() ? nullptr : entryServices().micModelPath.c_str();
}

// ---- Local microphone.

void Self::startLocalAudioInLoop(MERVOAudioQuality /*quality*/) {
  // Gets a source, starts it, makes a consumer for it and, when in a room, publishes or parks the
  // publish. Outside a room the consumer is left with state kPublishNone, and publishMicOnEntry
  // picks it up later. A repeated start reuses the existing source and consumer and doesn't
  // publish again.
  MERVO_LOG_INFO("startLocalAudioInLoop In");
  if (m_logReport) m_logReport->startLocalAudio();
  // Held to the end of the body, so the source can't be replaced or reset under it.
  // m_micAudioMutex is taken inside it further down; this nesting order is the one other code has
  // to respect to avoid a deadlock.
  std::lock_guard<std::mutex> sourceLock(m_audioSourceMutex);
  // Only a stop resets the source, so this runs on the first start and on the first one after a
  // stop. The relay is created together with the source and belongs to it.
  if (!m_micSource) {
    m_micSource = m_micSourceFactory ? m_micSourceFactory() : MediaRegistry::GetInstance().getMicrophoneSource();
    if (!m_micSource) {
      MERVO_LOG_ERROR("mervo_sdk: can not get source");
      return;
    }
    std::weak_ptr<SourceCallBack> target = m_deviceErrorTarget;
    // The configured target is preferred; when it was not set or has already been destroyed, the
    // notices go to the core callback.
    if (target.expired()) target = coreCallback();
    m_micErrorRelay = std::make_shared<MicErrorRelay>(target);
    m_micSource->SetErrorCallback(m_micErrorRelay);
  }
  // Snapshot for the comparison below. If the count is 2 here and 3 after Start, the capture has
  // already delivered its notice; if it is still 2 and the status is a failure, this body delivers
  // one. Comparing with a snapshot rather than zero keeps earlier failed starts from hiding a new
  // one.
  const uint64_t failuresBefore = m_micErrorRelay ? m_micErrorRelay->startFailures() : 0;
  const Status started = m_micSource->Start();
  // A failed start reaches the hub once: through the capture's own notice
  // when it sent one, else here.
  if (!started.ok() && m_micErrorRelay && m_micErrorRelay->startFailures() == failuresBefore) {
    m_micErrorRelay->OnDeviceError(started.code(), started.message().c_str());
  }
  // Applied at every start because the source may be new, while the setting lives in the facade
  // and may have been changed when there was no source.
  m_micSource->EnableAutoAdjustVolume(m_autoCaptureVolumeChange);

  const std::string userId = getUserId();
  const std::string roomId = getRoomId();
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) m_conferenceInstance->recordAddAudioUser(userId, kRecordMicUser);
  }
  {
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    std::shared_ptr<AudioConsumer>& consumer = m_micAudioPublication.audioConsumer;
    // The consumer is bound to the source it was built from. endAudioPublication drops it at a
    // stop, so the next start builds one for the new source.
    if (!consumer) {
      consumer = std::make_shared<MERVOAudioConsumer>(m_micSource);
      consumer->ConnectSource();
    }
    std::shared_ptr<IRoomManager> room = currentRoomInstance();
    // The check on kPublishNone keeps a second start from publishing the same microphone twice; a
    // publish that is merely parked counts as requested too.
    if (isRoomState(kRoomStateInRoom) && m_micAudioPublication.published == kPublishNone && room) {
      MERVO_LOG_INFO("mervo_sdk: start publish audio");
      AudioEncParam codec;
      TypeConvert::convertAudioCodecType(m_audioEncParam, codec);
      const AudioProcessConfig apm = coreApmConfig(m_micApmConfig);
      const bool startMuted = m_audioStartMuted;
      std::shared_ptr<AudioConsumer> music = m_musicConsumer;
      // With the signalling link up the publish goes out now and its id is known at once. With it
      // down there is no id yet, so the steps that need one, acquisition for the recording and the
      // music mix, are left to parkLocalAudioPublish.
      if (m_signallingConnected.load()) {
        MERVO_LOG_INFO("[request] call publishAudio func in startLocalAudioInLoop");
        m_localAudioPublicationId = room->publishAudio(roomId, consumer, AudioSourceType::kMic, codec, startMuted, apm);
        // The exchange both tests and sets the flag, so acquisition is switched on once per
        // publication however many paths get here. endAudioPublication clears it again.
        if (m_localRecording && !m_recordMicAcquisition.exchange(true)) {
          room->enableAudioProcessedFrameAcquisition(roomId, m_localAudioPublicationId, true);
          MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with true of mic audio for startLocalAudioInLoop");
        }
        if (m_preProcessedMicCallback.callback != nullptr) {
          setLocalPreProcessedMicAudioFrameCallback(m_preProcessedMicCallback.callback, &m_preProcessedMicCallback.format);
        }
        if (music) {
          MERVO_LOG_INFO("[request] call mixSubAudio func of music audio in startLocalAudioInLoop");
          room->mixSubAudio(roomId, m_localAudioPublicationId, SubAudioSource::kMusic, music);
        }
      } else {
        parkLocalAudioPublish("startLocalAudioInLoop", room, roomId, consumer,
                              [room, roomId, consumer, codec, startMuted, apm] {
                                return room->publishAudio(roomId, consumer, AudioSourceType::kMic, codec, startMuted,
                                                          apm);
                              },
                              music);
      }
      // Set for the parked case as well, so that neither another start nor publishMicOnEntry
      // issues a second publish, and so that a stop knows there is something to withdraw.
      m_micAudioPublication.published = kPublishRequested;
      m_micAudioPublished = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    if (m_audioFrameCallbackSink) {
      // The earlier registration under this name is removed before the current sink's is added,
      // which covers a repeated start on a source that already carries one.
      m_micSource->RemovePushMediaDataCb(kFrameCallbackName);
      auto weakPush = makeWeakCallback(m_audioFrameCallbackSink, &NqRTCAudioFrameCallbackSink::PushMediaDataOfMicAudio);
      m_micSource->SetPushMediaDataCb([weakPush](const AudioFrame* frame) { weakPush(frame); }, kFrameCallbackName);
      (void)m_audioFrameCallbackSink->Start(kSinkLocalMic, std::string());
    }
  }
  MERVO_LOG_INFO("startLocalAudioInLoop Out");
}

void Self::parkLocalAudioPublish(const char* bodyName, const std::shared_ptr<IRoomManager>& room,
                                 const std::string& roomId, const std::shared_ptr<AudioConsumer>& consumer,
                                 std::function<int64_t()> publish, std::shared_ptr<AudioConsumer> music) {
  // There is one slot per request key, so the microphone has at most one parked publish, and a
  // newer one replaces it.
  PendingPublishRequest& pending = m_pendingPublishRequests[kRequestMicAudio];
  if (pending.unpublish) {
    // The publication the parked unpublish would remove stays, fed by the
    // new consumer.
    pending.unpublish = nullptr;
    MERVO_LOG_INFO("[request] call updateAudioConsumer func in %s", bodyName);
    // Happens on stop and start while the link is down. Say the publication has id 7: the stop
    // parked an unpublish of 7 and left m_localAudioPublicationId at 7, as the request was not
    // sent. The start cancels it and gives publication 7 the new consumer, since the old one was
    // dropped by the stop.
    room->updateAudioConsumer(roomId, m_localAudioPublicationId, consumer);
    // The stop released the recording's acquisition on it.
    if (m_localRecording && !m_recordMicAcquisition.exchange(true)) {
      room->enableAudioProcessedFrameAcquisition(roomId, m_localAudioPublicationId, true);
      MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with true of mic audio for %s", bodyName);
    }
    // Nothing is parked on this path: the publication still exists, and a publish at the replay
    // would add a second one.
    return;
  }
  pending.publish = std::move(publish);
  // The local recording as it stands at the replay hears the new publication,
  // as it would have after a publish with the link up.
  pending.afterPublish = [this, room, roomId, music](int64_t publicationId) {
    // m_localRecording is read when this runs, not when it was parked, so a recording begun or
    // ended in between is respected. The music consumer, by contrast, is the one captured at
    // parking. The id comes in as an argument because none existed then.
    if (m_localRecording && !m_recordMicAcquisition.exchange(true)) {
      room->enableAudioProcessedFrameAcquisition(roomId, publicationId, true);
      MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with true of mic audio for startLocalAudioInLoop");
    }
    if (music) room->mixSubAudio(roomId, publicationId, SubAudioSource::kMusic, music);
  };
}

// Counterpart of a start made before the room was entered: such a start leaves a consumer whose
// state is still kPublishNone. Without a consumer, without a room or with a publication already
// requested, nothing happens. The encoder, mute and processing settings are read now, so changes
// made since the start are included.
void Self::publishMicOnEntry() {
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  std::shared_ptr<AudioConsumer> consumer = m_micAudioPublication.audioConsumer;
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (!consumer || !room || m_micAudioPublication.published != kPublishNone) return;
  const std::string roomId = getRoomId();
  AudioEncParam codec;
  TypeConvert::convertAudioCodecType(m_audioEncParam, codec);
  MERVO_LOG_INFO("[request] call publishAudio func in onEnterRoom");
  m_localAudioPublicationId =
      room->publishAudio(roomId, consumer, AudioSourceType::kMic, codec, m_audioStartMuted, coreApmConfig(m_micApmConfig));
  m_micAudioPublication.published = kPublishRequested;
  m_micAudioPublished = true;
  // The same follow-up steps as after a publish in startLocalAudioInLoop. They come after the
  // publish because both need the new publication id.
  if (m_localRecording && !m_recordMicAcquisition.exchange(true))
    room->enableAudioProcessedFrameAcquisition(roomId, m_localAudioPublicationId, true);
  if (m_musicConsumer) room->mixSubAudio(roomId, m_localAudioPublicationId, SubAudioSource::kMusic, m_musicConsumer);
}

// The role switch's microphone step: a captured microphone without a
// publication goes out.
void Self::publishMicAfterSwitchRole() {
  // Unlike publishMicOnEntry this leaves the music out; mixMusicAfterSwitchRole does that as a
  // separate, later step.
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  const std::shared_ptr<AudioConsumer> consumer = m_micAudioPublication.audioConsumer;
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  // Here the publication id decides, not the published state: -1 stands for no publication, the
  // value withdrawAudioPublication leaves after an unpublish was sent.
  if (!consumer || !room || m_localAudioPublicationId != -1) return;
  MERVO_LOG_INFO("[request] call publishAudio func with local audio in switchRoleInLoop");
  AudioEncParam codec;
  TypeConvert::convertAudioCodecType(m_audioEncParam, codec);
  m_localAudioPublicationId = room->publishAudio(getRoomId(), consumer, AudioSourceType::kMic, codec,
                                                 m_audioStartMuted, coreApmConfig(m_micApmConfig));
  m_micAudioPublication.published = kPublishRequested;
  m_micAudioPublished = true;
  if (m_localRecording && !m_recordMicAcquisition.exchange(true))
    room->enableAudioProcessedFrameAcquisition(getRoomId(), m_localAudioPublicationId, true);
}

// The role switch's last step: the music joins the microphone's publication.
void Self::mixMusicAfterSwitchRole() {
  // Reads m_localAudioPublicationId, so it has to run after publishMicAfterSwitchRole has had the
  // chance to set it. Without a music consumer or a room it does nothing.
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (!m_musicConsumer || !room) return;
  MERVO_LOG_INFO("[request] call mixSubAudio func with music audio in switchRoleInLoop");
  room->mixSubAudio(getRoomId(), m_localAudioPublicationId, SubAudioSource::kMusic, m_musicConsumer);
}

Self::LocalAudioStream Self::micAudioStream() {
  // The result refers to the facade's own members rather than copying them, so what
  // endAudioPublication writes through it, such as the published state, changes the microphone's
  // state directly.
  return {m_micAudioPublication, m_micAudioPublished, m_localAudioPublicationId, m_recordMicAcquisition,
          kRequestMicAudio, kRecordMicUser, "mic audio"};
}

void Self::endAudioPublication(const LocalAudioStream& stream, const std::shared_ptr<IRoomManager>& room,
                               const std::string& roomId, const char* caller) {
  // This local reference keeps the consumer alive after the member is reset. As it is declared
  // before the locks, it is released after them, so a consumer whose last owner is this method
  // isn't destroyed under m_micAudioMutex.
  std::shared_ptr<AudioConsumer> consumer;
  {
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    consumer = stream.publication.audioConsumer;
  }
  if (consumer) {
    // A consumer that was never published, as after a start outside a room, skips the withdrawal
    // and is just dropped. The state returns to kPublishNone so that a later start may publish
    // again.
    if (room && stream.publication.published > kPublishNone) {
      withdrawAudioPublication(room, roomId, stream.requestKey, stream.publicationId, caller);
      stream.publication.published = kPublishNone;
      stream.published = false;
    }
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    stream.publication.audioConsumer.reset();
  }
  {
    // Runs even when there was no consumer, so the user's record is removed on every stop while a
    // conference exists.
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) m_conferenceInstance->recordRemoveAudioUser(getUserId(), stream.recordUser);
  }
  // The recording's hold on the publication goes with it; one withdrawn at
  // once (id -1) took its acquisition along.
  if (stream.recordAcquisition.exchange(false) && stream.publicationId != -1 && room) {
    room->enableAudioProcessedFrameAcquisition(roomId, stream.publicationId, false);
    MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with false of %s for %s", stream.name, caller);
  }
}

void Self::withdrawAudioPublication(const std::shared_ptr<IRoomManager>& room, const std::string& roomId,
                                    int32_t requestKey, std::atomic<int64_t>& publicationId, const char* caller) {
  // Three cases follow. Link up: unpublish now and set the id to -1. Link down with a publish
  // still parked: cancel that publish together with its follow-up. Link down with nothing parked
  // to publish: park an unpublish for the replay.
  if (m_signallingConnected.load()) {
    MERVO_LOG_INFO("[request] call unpublishAudio func in %s", caller);
    room->unpublishAudio(roomId, publicationId);
    publicationId = -1;
    return;
  }
  auto found = m_pendingPublishRequests.find(requestKey);
  if (found != m_pendingPublishRequests.end() && found->second.publish) {
    // Never sent: nothing to withdraw.
    found->second.publish = nullptr;
    found->second.afterPublish = nullptr;
  } else {
    // The id is copied by value, since the atomic passed in may have changed by the time the
    // request runs. The atomic itself is left as it is: a start before the replay needs that id to
    // take the publication over.
    m_pendingPublishRequests[requestKey].unpublish = [room, roomId, id = publicationId.load()] {
      room->unpublishAudio(roomId, id);
    };
  }
}

void Self::muteAudioPublication(const std::shared_ptr<IRoomManager>& room, int32_t requestKey, int64_t publicationId,
                                bool mute, const char* caller) {
  const std::string roomId = getRoomId();
  // Only the direct call uses the publicationId parameter. A held request receives its id as an
  // argument when it runs, so it doesn't depend on the id known now.
  if (m_signallingConnected.load()) {
    MERVO_LOG_INFO("[request] call muteLocalAudio func in %s", caller);
    room->muteLocalAudio(roomId, publicationId, mute);
    return;
  }
  // The last request while down wins.
  holdMute(requestKey, [room, roomId, mute](int64_t id) { room->muteLocalAudio(roomId, id, mute); });
}

// Undoes the start from the consumer back to the source: silence the consumer, end the
// publication, then stop and release the source. m_audioStartMuted is not touched here.
void Self::stopLocalAudioInLoop() {
  MERVO_LOG_INFO("stopLocalAudioInLoop In");
  m_audioMuteRequested = false;
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  const std::string roomId = getRoomId();
  {
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    // Clears the consumer's frame callback before the publication is withdrawn, so frames captured
    // during the teardown are no longer passed through it.
    if (m_micAudioPublication.audioConsumer) m_micAudioPublication.audioConsumer->SetCallback(AudioFrameCallback());
  }
  endAudioPublication(micAudioStream(), room, roomId, "stopLocalAudioInLoop");
  // Taken only now, when endAudioPublication has let go of m_micAudioMutex. Holding that one while
  // waiting for the source mutex would reverse the order of the start and could deadlock.
  std::lock_guard<std::mutex> sourceLock(m_audioSourceMutex);
  if (m_micSource) {
    if (m_logReport) m_logReport->stopLocalAudio();
    m_micSource->RemovePushMediaDataCb(kFrameCallbackName);
    (void)m_micSource->Stop();
    // Releasing the source makes the next start fetch a new one and attach a new error relay to
    // it.
    m_micSource.reset();
  }
  MERVO_LOG_INFO("stopLocalAudioInLoop Out");
}

void Self::muteLocalAudioInLoop(bool mute) {
  MERVO_LOG_INFO("muteLocalAudioInLoop In");
  MERVO_LOG_INFO("mervo_sdk: user mute local audio: %d", mute ? 1 : 0);
  {
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    // Both are recorded before any check, so the user's wish is kept even when there is no room or
    // no user id.
    m_audioMuteRequested = mute;
    m_micAudioPublication.userMuted = mute;
  }
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (room) {
    if (m_logReport) m_logReport->muteLocalAudio(mute);
    if (getUserId().empty()) {
      MERVO_LOG_INFO("mervo_sdk:user id is empty, mute failed");
      return;
    }
    // Stored before the id is checked: with no publication yet there is nothing to mute, but a
    // publish that reads this member afterwards starts in the requested state.
    m_audioStartMuted = mute;
    if (m_localAudioPublicationId == -1) {
      MERVO_LOG_INFO("mervo_sdk:audio pub id is invalid, mute:%d", mute ? 1 : 0);
      return;
    }
    muteAudioPublication(room, kRequestMicAudio, m_localAudioPublicationId, mute, "muteLocalAudioInLoop");
  }
  MERVO_LOG_INFO("muteLocalAudioInLoop Out");
}

// ---- Remote audio.

void Self::muteRemoteAudioInLoop(const char* userIdText, MERVOAudioStreamType streamType, bool mute) {
  // A null id is treated as an empty one. The wish is written to the participant table before the
  // room check below, so it is recorded even when the call is made outside a room.
  const std::string userId = userIdText ? userIdText : "";
  const int32_t type = static_cast<int32_t>(streamType);
  MERVO_LOG_INFO("muteRemoteAudioInLoop In");
  if (m_logReport) m_logReport->muteRemoteAudio(userId.c_str(), mute);
  MERVO_LOG_INFO("mervo_sdk: muteRemoteAudio, userid(%s), mute(%d)", userId.c_str(), mute ? 1 : 0);
  // The table refuses other types with its own line.
  m_participantManager->setAudioMuted(userId, type, mute);
  if (!mute) m_participantManager->setAudioUnmuted(userId, type);
  // m_roomMutex is taken before m_conferenceMutex here, in muteAllRemoteAudioInLoop and in
  // setRemoteAudioVolumeInLoop. It stays held to the end, so the room state tested next is covered
  // by it for the whole body.
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: muteRemoteAudio, not in room");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // The mixed audio is subscribed at the first unmute and not again while the flag is set; a
      // mute never triggers it. muteAllRemoteAudioInLoop shares the flag, so whichever unmute
      // comes first does the work.
      if (!mute && !m_mixedAudioSubscribed.load()) {
        MERVO_LOG_INFO("mervo_sdk: SubcribeMixAudio, userid(%s), mute(%d)", userId.c_str(), 0);
        m_conferenceInstance->doMultiAudioSink();
        m_mixedAudioSubscribed.store(true);
      }
      std::string streamId;
      if (type == NqRCTParticipantManager::kScreenAudio) {
        streamId = m_participantManager->getScreenAudioStreamId(userId);
      } else if (type == NqRCTParticipantManager::kMicAudio) {
        streamId = m_participantManager->getMicAudioStreamId(userId);
      } else {
        MERVO_LOG_ERROR("invalid type:%d", type);
        // An unknown type ends the call here, before the RTMP step, where the type is cast to
        // MERVOAudioType and anything but screen audio would count as microphone audio.
        return;
      }
      m_conferenceInstance->muteRemoteStream(userId, NqRTCConference::kMediaAudio, mute, streamId);
    } else {
      MERVO_LOG_ERROR("%s", kAudioNoConference);
    }
  }
  if (m_rtmpSinkManager) {
    const bool screenAudio = type == NqRCTParticipantManager::kScreenAudio;
    if (mute) {
      MERVO_LOG_INFO("stop rtmp audio for userid:%s ", userId.c_str());
      // The registration is cleared before the manager frees its callback; in the reverse order a
      // freed callback would still be registered for a moment.
      setRemoteUserAudioFrameCallback(userId.c_str(), static_cast<MERVOAudioType>(type), nullptr, nullptr);
      m_rtmpSinkManager->FreeRtmpAudioSinkCallBack(userId, screenAudio);
    } else {
      MERVO_LOG_INFO("start rtmp audio for userid:%s ", userId.c_str());
      NqRTCAudioFramePlayCallback* callback = m_rtmpSinkManager->GetRtmpAudioSinkCallBack(userId, screenAudio);
      MERVOAudioFrameFormat format;
      // Format requested for the RTMP callback: 48000 Hz, two channels, 16 bits per sample, or
      // 192000 bytes for each second of audio.
      format.audio_format = 1;
      format.sample_rate = 48000;
      format.channel = 2;
      format.bit_depth = 16;
      setRemoteUserAudioFrameCallback(userId.c_str(), static_cast<MERVOAudioType>(type), callback, &format);
    }
  }
  MERVO_LOG_INFO("muteRemoteAudioInLoop Out");
}

// Acts on the conference as a whole: unlike muteRemoteAudioInLoop it writes nothing to the
// participant table and leaves the RTMP callbacks alone. Outside a room the request is logged and
// dropped.
void Self::muteAllRemoteAudioInLoop(bool mute) {
  MERVO_LOG_INFO("muteAllRemoteAudioInLoop In");
  if (m_logReport) m_logReport->muteAllRemoteAudio(mute);
  MERVO_LOG_INFO("mervo_sdk: muteAllRemoteAudio, mute(%d)", mute ? 1 : 0);
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: muteAllRemoteAudio, not in room");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      if (!mute && !m_mixedAudioSubscribed.load()) {
        m_conferenceInstance->doMultiAudioSink();
        m_mixedAudioSubscribed.store(true);
      }
      m_conferenceInstance->muteAllRemoteStream(NqRTCConference::kMediaAudio, mute);
    } else {
      MERVO_LOG_ERROR("%s", kAudioNoConference);
    }
  }
  MERVO_LOG_INFO("muteAllRemoteAudioInLoop Out");
}

// ---- Volumes.

void Self::setRemoteAudioVolumeInLoop(const char* userIdText, int32_t volume) {
  const std::string userId = userIdText ? userIdText : "";
  MERVO_LOG_INFO("setRemoteAudioVolumeInLoop In, userid(%s), volume(%d)", userId.c_str(), volume);
  if (m_logReport) m_logReport->setRemoteAudioVolume(userId.c_str(), volume);
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: setRemoteAudioVolume, not in room");
    return;
  }
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    // Out-of-range volumes are clamped, not refused: 200 gives 1.5, -5 gives 0, and 100 gives 1.0.
    const float gain = gainOf(volume);
    // The subscriptions are copied out under m_conferenceMutex and the room is called after it is
    // released. Without a conference the list stays empty and the loop below does nothing; an
    // unknown user ends the call.
    std::vector<NqRTCConference::SubscriptionEntry> streams;
    {
      std::lock_guard<std::mutex> lock(m_conferenceMutex);
      if (m_conferenceInstance) {
        if (!m_conferenceInstance->getStreamsOfUser(userId, streams)) {
          MERVO_LOG_ERROR("invalid userid %s", userId.c_str());
          return;
        }
      } else {
        MERVO_LOG_ERROR("%s", kAudioNoConference);
      }
    }
    const std::string roomId = getRoomId();
    for (const auto& stream : streams) {
      // A user's list can also hold other media. Each audio subscription gets the same gain, so a
      // user with several audio streams has them all changed.
      if (stream.mediaType != NqRTCConference::kMediaAudio) continue;
      MERVO_LOG_INFO("[request] call setRemoteAudioVolume func in setRemoteAudioVolumeInLoop");
      room->setRemoteAudioVolume(roomId, stream.subId, gain);
    }
  }
  MERVO_LOG_INFO("setRemoteAudioVolumeInLoop Out, userid(%s), volume(%d)", userId.c_str(), volume);
}

void Self::setAudioCaptureVolumeInLoop(int32_t volume) {
  MERVO_LOG_INFO("setAudioCaptureVolumeInLoop In");
  if (m_logReport) m_logReport->setAudioCaptureVolume(volume);
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    MERVO_LOG_INFO("[request] call setLocalMainAudioVolume func in setAudioCaptureVolumeInLoop");
    room->setLocalMainAudioVolume(getRoomId(), m_localAudioPublicationId, gainOf(volume));
  }
  MERVO_LOG_INFO("setAudioCaptureVolumeInLoop Out");
}

// Asks the room rather than returning the last value set, and keeps the answer in m_captureVolume.
// Without a room the result is 0, and that 0 replaces the stored value too.
int32_t Self::getAudioCaptureVolumeInLoop() {
  MERVO_LOG_DEBUG("getAudioCaptureVolumeInLoop In");
  int32_t value = 0;
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    MERVO_LOG_DEBUG("[request] call getLocalMainAudioVolume func in getAudioCaptureVolumeInLoop");
    float gain = 0.0f;
    room->getLocalMainAudioVolume(getRoomId(), m_localAudioPublicationId, &gain);
    value = volumeOf(gain);
  }
  m_captureVolume.store(value);
  MERVO_LOG_DEBUG("getAudioCaptureVolumeInLoop Out");
  return value;
}

void Self::setAudioPlayoutVolumeInLoop(int32_t volume) {
  MERVO_LOG_INFO("setAudioPlayoutVolumeInLoop In");
  if (m_logReport) m_logReport->setAudioPlayoutVolume(volume);
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    MERVO_LOG_INFO("[request] call setRemoteAudioMixedVolume func in setAudioPlayoutVolumeInLoop");
    room->setRemoteAudioMixedVolume(getRoomId(), gainOf(volume));
  }
  MERVO_LOG_INFO("setAudioPlayoutVolumeInLoop Out");
}

// Works like getAudioCaptureVolumeInLoop, but for the mixed remote audio: 0 without a room, and
// m_playoutVolume is overwritten either way.
int32_t Self::getAudioPlayoutVolumeInLoop() {
  MERVO_LOG_DEBUG("getAudioPlayoutVolumeInLoop In");
  int32_t value = 0;
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    MERVO_LOG_DEBUG("[request] call getRemoteAudioMixedVolume func in getAudioPlayoutVolumeInLoop");
    float gain = 0.0f;
    room->getRemoteAudioMixedVolume(getRoomId(), &gain);
    value = volumeOf(gain);
  }
  m_playoutVolume.store(value);
  MERVO_LOG_DEBUG("getAudioPlayoutVolumeInLoop Out");
  return value;
}

// ---- Volume evaluation.

void Self::stopVolumeLoop() {
  // Clearing the flag ends the loop once its current sleep is over, and the join waits for that.
  // The thread takes m_conferenceMutex for each report, so the caller must not hold it here, or
  // both would wait forever. Joining a thread whose flag is already 0 matters as well: a
  // std::thread that is still joinable must not be assigned to or destroyed.
  if (m_volumeEvalRunning.exchange(0) == 1 || m_volumeEvalThread.joinable()) {
    if (m_volumeEvalThread.joinable()) m_volumeEvalThread.join();
  }
}

void Self::enableAudioVolumeEvaluationInLoop(uint32_t intervalMs) {
  MERVO_LOG_INFO("enableAudioVolumeEvaluationInLoop In");
  if (m_logReport) m_logReport->enableAudioVolumeEvaluation(intervalMs);
  // The old thread must be joined before a new one is assigned to m_volumeEvalThread, since
  // assigning over a joinable std::thread terminates the process. A new interval therefore always
  // means a new thread.
  stopVolumeLoop();
  // Zero means off. Starting a thread with it would also give the loop a step of 0 ms and make it
  // spin.
  if (intervalMs == 0) return;
  // Set before the thread exists, because volumeLoop returns at once when it finds the flag not
  // set.
  m_volumeEvalRunning.store(1);
  // The wait is taken here, on the loop, not by the thread when it runs.
  VolumeSleep sleep = m_volumeSleep ? m_volumeSleep : VolumeSleep([](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  m_volumeEvalThread = std::thread([this, intervalMs, sleep = std::move(sleep)] { volumeLoop(intervalMs, sleep); });
  MERVO_LOG_INFO("enableAudioVolumeEvaluationInLoop Out");
}

void Self::volumeLoop(uint32_t intervalMs, const VolumeSleep& sleep) {
  if (m_volumeEvalRunning.load() != 1) return;
  m_volumeLoops.fetch_add(1);
  // With an interval of 50 the step is 50 ms, and the 100 added after one sleep already reaches
  // the interval, so reports come about every 50 ms. With 300 it takes three sleeps of 100 ms.
  // With 250 it also takes three, so the interval is in effect rounded up to 300.
  const uint32_t step = std::min(intervalMs, kVolumeStepMs);
  uint64_t elapsed = 0;
  while (m_volumeEvalRunning.load() == 1) {
    // No volumes are collected outside a room. The elapsed time is kept, not reset, so counting
    // resumes where it stood when the room is entered.
    if (!isRoomState(kRoomStateInRoom)) {
      sleep(kVolumeIdleMs);
      continue;
    }
    if (elapsed >= intervalMs) {
      // Held until the hub has been given the volumes, because the pointer comes from the
      // conference instance, which this mutex guards.
      std::lock_guard<std::mutex> lock(m_conferenceMutex);
      std::shared_ptr<NqRTCCoreCallback> hub = coreCallback();
      if (hub && m_conferenceInstance) {
        int32_t total = 0;
        int32_t count = 0;
        const MERVOVolumeInfoExt* volumes = m_conferenceInstance->collectAudioVolumes(&total, &count);
        // A negative count is raised to 0 first; cast directly to unsigned it would become a huge
        // length.
        hub->postUserVolumes(volumes, static_cast<uint32_t>(std::max(count, 0)), static_cast<uint32_t>(total));
        m_volumeReports.fetch_add(1);
      }
      // Reset even when the hub or the conference was missing, so the next attempt comes a full
      // interval later rather than at every step.
      elapsed = 0;
    }
    sleep(step);
    elapsed += kVolumeStepMs;
  }
  m_volumeLoops.fetch_sub(1);
}

// Stores the parameters for later publishes, which read m_audioEncParam when they are made. A
// running publication is not changed here.
void Self::setAudioEncoderParamInLoop(const MERVOAudioEncParamExt& params) {
  MERVO_LOG_INFO("setAudioEncoderParamInLoop In");
  m_audioEncParam.codecType = params.codecType;
  // Compared unsigned, so a negative bitrate is taken as the largest.
  const auto bitrate = static_cast<uint32_t>(params.bitrate);
  // The result lies between 16000 and 64000: 8000 becomes 16000, 128000 becomes 64000, and -1,
  // read as 4294967295, becomes 64000 too.
  m_audioEncParam.bitrate = static_cast<int32_t>(std::clamp(bitrate, kMinAudioBitrate, kMaxAudioBitrate));
  // The text is copied so that the stored parameter doesn't point into the caller's memory. The
  // pointer below must be taken again after each copy, as the string may have moved its buffer.
  m_audioCodecParam = params.codecParam ? params.codecParam : "";
  m_audioEncParam.codecParam = m_audioCodecParam.c_str();
  MERVO_LOG_INFO("setAudioEncoderParamInLoop Out");
}

// ---- Processing configuration.

void Self::applyMicApmConfig(const char* bodyName) {
  // Without a publication there is nothing to change yet, but m_micApmConfig already holds the new
  // values and the next publish that reads it sends them. Callers hold m_micAudioMutex, so this
  // method must not lock it again.
  if (m_localAudioPublicationId == -1) {
    MERVO_LOG_INFO("Not pub mic audio, can not change apm config, cache operation!!!");
    return;
  }
  MERVO_LOG_INFO("[request] call  changeApmConfig func in %s", bodyName);
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    room->changeApmConfig(getRoomId(), m_localAudioPublicationId, coreApmConfig(m_micApmConfig));
  }
}

void Self::changeApmConfigInLoop(MERVOAudioType /*type*/, const MERVOAudioProcessConfigExt& config) {
  MERVO_LOG_INFO("changeApmConfigInLoop In");
  if (!currentRoomInstance()) {
    MERVO_LOG_ERROR("Not in room, can not change apm config!!!");
  } else {
    // Fetched before m_micAudioMutex is locked, because micSource locks m_audioSourceMutex and the
    // start takes the two in that order.
    std::shared_ptr<AudioSource> source = micSource();
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    m_autoCaptureVolumeChange = config.enableAGC;
    if (source) source->EnableAutoAdjustVolume(config.enableAGC);
    m_micApmConfig.enableANS = config.enableANS;
    m_micApmConfig.enableAGC = config.enableAGC;
    m_micApmConfig.enableAEC = config.enableAEC;
    m_micApmConfig.enableAIANS = config.enableAIANS;
    m_micApmConfig.enableAIAECNS = config.enableAIAECNS;
    setMicModelPath(config.modelPath ? config.modelPath : "");
    // In this mode the AI settings come from m_serverAiValue, not from the caller. A caller that
    // asked for AI processing gets the classic ANS and AEC switched on. For example, with
    // enableAIAECNS requested and m_serverAiValue false, the result is ANS and AEC on and both AI
    // flags off.
    if (m_serverAiOff) {
      if (m_micApmConfig.enableAIANS || m_micApmConfig.enableAIAECNS) {
        m_micApmConfig.enableANS = true;
        m_micApmConfig.enableAEC = true;
      }
      m_micApmConfig.enableAIANS = m_serverAiValue;
      m_micApmConfig.enableAIAECNS = m_serverAiValue;
    }
    // Remembers the outcome after the server's setting was applied. UpdataAudioAPMConfigInLoop
    // needs it separately, because it turns enableAIAECNS itself off and on as the device changes.
    m_aiProcessingEnabled = m_micApmConfig.enableAIAECNS;
    applyMicApmConfig("changeApmConfigInLoop");
  }
  MERVO_LOG_INFO("changeApmConfigInLoop Out");
}

void Self::enableAudioCaptureVolumeAutoChangeInLoop(bool enable) {
  MERVO_LOG_INFO("enableAudioCaptureVolumeAutoChangeInLoop In");
  {
    std::shared_ptr<AudioSource> source = micSource();
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    m_autoCaptureVolumeChange = enable;
    // The AGC flag and m_autoCaptureVolumeChange are kept equal here, as in changeApmConfigInLoop:
    // the first travels with the publication's processing configuration, the second is applied to
    // the source at each start.
    m_micApmConfig.enableAGC = enable;
    if (source) source->EnableAutoAdjustVolume(enable);
    applyMicApmConfig("enableAudioCaptureVolumeAutoChangeInLoop");
  }
  MERVO_LOG_INFO("enableAudioCaptureVolumeAutoChangeInLoop Out");
}

// Picks between AI and classic processing according to the current capture device. Devices
// matching m_classicApmDevices get classic AEC and ANS, others get enableAIAECNS, provided the
// last configuration had it on.
void Self::UpdataAudioAPMConfigInLoop() {
  MERVO_LOG_INFO("UpdataAudioAPMConfigInLoop In");
  if (!currentRoomInstance()) {
    MERVO_LOG_ERROR("Not in room, can not change apm config!!!");
    MERVO_LOG_INFO("UpdataAudioAPMConfigInLoop Out");
    return;
  }
  bool changed = false;
  {
    // Taken before the microphone state lock, the order the start keeps.
    std::shared_ptr<AudioSource> source = micSource();
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    const std::string device = source ? upper(source->GetCurrentDeviceName()) : std::string();
    // An empty name or entry would be "a part of" everything: neither matches.
    bool listed = false;
    if (!device.empty()) {
      for (const std::string& entry : m_classicApmDevices) {
        if (entry.empty()) continue;
        // Either name may contain the other: device "USB HEADSET 2" matches entry "HEADSET", and
        // so does device "HEAD". The device name is in upper case by now, while the entries are
        // compared as stored.
        if (device.find(entry) != std::string::npos || entry.find(device) != std::string::npos) {
          listed = true;
          break;
        }
      }
    }
    // m_aiProcessingEnabled is left on when the device forces the classic processing. This is what
    // lets the other branch restore the AI setting once an unlisted device is in use.
    if (listed && m_aiProcessingEnabled && m_micApmConfig.enableAIAECNS) {
      m_micApmConfig.enableAIAECNS = false;
      m_micApmConfig.enableAEC = true;
      m_micApmConfig.enableANS = true;
      changed = true;
    } else if (!listed && !m_micApmConfig.enableAIAECNS && m_aiProcessingEnabled) {
      // The AI path replaces the classic pair, so AEC and ANS go off as it comes on. With no
      // source or an empty device name, listed is false and this branch can be taken too.
      m_micApmConfig.enableAIAECNS = true;
      m_micApmConfig.enableAEC = false;
      m_micApmConfig.enableANS = false;
      changed = true;
    }
    // The room is called only after a real switch, so repeated calls with the same device send
    // nothing. It is done with m_micAudioMutex still held, as applyMicApmConfig reads the
    // configuration just changed.
    if (changed) applyMicApmConfig("UpdataAudioAPMConfigInLoop");
  }
  if (changed) MERVO_LOG_INFO("UpdataAudioAPMConfigInLoop Out");
}

}  // namespace mervo
