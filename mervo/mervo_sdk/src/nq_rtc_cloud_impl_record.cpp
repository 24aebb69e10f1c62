// The local recording slots: each runs on the caller's thread, under the
// conference lock, and forwards to the room's conference.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/modules/media_source/media_registry.h"

#include <string>

namespace mervo {

namespace {

// Video and audio kinds go to separate conference calls, so kRecordCamera and kRecordMic can share
// the value 0. The screen is kind 1 as video, but its sound is kind 2 as audio.
constexpr int32_t kRecordCamera = 0;
constexpr int32_t kRecordScreen = 1;
constexpr int32_t kRecordMic = 0;
constexpr int32_t kRecordScreenAudio = 2;

// The null test must come first, since text[0] reads through the pointer.
bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// The media registry's key of a local user's pre-processed audio.
std::string preProcessedKey(const char* prefix, const std::string& userId) {
  // The prefix brings the opening parenthesis and the push_back below closes it:
  // "(local_user_micaudio:" with user "me" becomes "(local_user_micaudio:me)".
  std::string key(prefix);
  key.append(userId);
  key.push_back(')');
  return key;
}

}  // namespace

using Self = NqRTCCloudImpl;

void Self::initLocalRecord(int32_t recordType, const char* userId) {
  MERVO_LOG_INFO("record init.");
  // Declared before the conference lock, here and in the other slots, so that it is destroyed
  // after the lock is released. A record event raised by the call can then reach a handler that
  // calls a slot again without meeting a held, non-recursive mutex.
  const RecordEventDeferral deferral;
  if (emptyText(userId)) {
    MERVO_LOG_ERROR("userId is null.");
    return;
  }
  const std::string localUser = getUserId();
  const std::shared_ptr<VideoSource> camera = localVideoSource();
  std::shared_ptr<VideoSource> screen;
  {
    // The inner scope lets go of the video source mutex before the conference mutex is taken, so
    // this slot does not hold both at once.
    std::lock_guard<std::mutex> lock(m_videoSourceMutex);
    screen = m_screenSource;
  }
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) return;
  // Comes before the additions below, which need the recording to exist. The recording goes by the
  // caller's userId, while the sources are filed under the room's own user id, so the two may
  // differ.
  m_conferenceInstance->initLocalRecord(recordType, userId);
  if (camera) m_conferenceInstance->recordAddVideoUser(localUser, camera);
  if (screen) m_conferenceInstance->recordSetScreenSource(localUser, screen);
  // Both audio kinds are added even when nothing is published yet; their sources are attached in
  // startLocalRecord.
  m_conferenceInstance->recordAddAudioUser(localUser, kRecordMic);
  m_conferenceInstance->recordAddAudioUser(localUser, kRecordScreenAudio);
}

void Self::destroyLocalRecord() {
  MERVO_LOG_INFO("record destroy.");
  const RecordEventDeferral deferral;
  const std::string localUser = getUserId();
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) return;
  // Undoes initLocalRecord: each video source is replaced by null before its user is removed, and
  // the recording itself goes last because the removals still address it.
  m_conferenceInstance->recordAddVideoUser(localUser, nullptr);
  m_conferenceInstance->recordRemoveVideoUser(localUser, kRecordCamera);
  m_conferenceInstance->recordSetScreenSource(localUser, nullptr);
  m_conferenceInstance->recordRemoveVideoUser(localUser, kRecordScreen);
  m_conferenceInstance->recordRemoveAudioUser(localUser, kRecordMic);
  m_conferenceInstance->recordRemoveAudioUser(localUser, kRecordScreenAudio);
  m_conferenceInstance->destroyLocalRecord();
}

void Self::setLocalRecordConfig(const MERVOLocalRecordConfig* config) {
  MERVO_LOG_INFO("record set config.");
  const RecordEventDeferral deferral;
  if (config == nullptr) return;
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (m_conferenceInstance) m_conferenceInstance->setLocalRecordConfig(*config);
}

void Self::startLocalRecord(const MERVOLocalRecordParams* params) {
  MERVO_LOG_INFO("record start.");
  const RecordEventDeferral deferral;
  const std::string localUser = getUserId();
  const std::string roomId = getRoomId();
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // Stays null when there is no room; the sources are then still attached, but no acquisition
      // is switched.
      const std::shared_ptr<IRoomManager> room = currentRoomInstance();
      MediaRegistry& registry = MediaRegistry::GetInstance();
      m_conferenceInstance->recordSetMicAudioSource(
          localUser, registry.getPreProcessedMicAudioSource(preProcessedKey("(local_user_micaudio:", localUser)));
      // The exchange stands last so that the flag is raised only when there is a publication and a
      // room to switch. A second start finds it already true and sends nothing: with publication
      // 7, two starts give one switch-on.
      if (m_localAudioPublicationId != -1 && room && !m_recordMicAcquisition.exchange(true)) {
        room->enableAudioProcessedFrameAcquisition(roomId, m_localAudioPublicationId, true);
        MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with true of mic audio for recordStart");
      }
      m_conferenceInstance->recordSetScreenAudioSource(
          localUser, registry.getPreProcessedScreenAudioSource(preProcessedKey("(local_user_shareaudio:", localUser)));
      if (m_localScreenAudioPublicationId != -1 && room && !m_recordScreenAudioAcquisition.exchange(true)) {
        room->enableAudioProcessedFrameAcquisition(roomId, m_localScreenAudioPublicationId, true);
        MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with true of screen audio for recordStart");
      }
      // Null params skip only the recorder's start; the sources, the acquisitions and the active
      // flag are handled all the same.
      if (params != nullptr) m_conferenceInstance->startLocalRecord(*params);
    }
  }
  // Set even without a conference, so that the facade counts as recording before a room exists. It
  // is also set before the deferral ends, so a handler that stops the recording then has the last
  // word on the flag.
  m_localRecording = true;
}

void Self::updateLocalRecord(const MERVOLocalRecordParams* params) {
  MERVO_LOG_INFO("record update.");
  const RecordEventDeferral deferral;
  if (params == nullptr) return;
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (m_conferenceInstance) m_conferenceInstance->updateLocalRecord(*params);
}

void Self::pauseLocalRecord() {
  MERVO_LOG_INFO("record pause.");
  const RecordEventDeferral deferral;
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (m_conferenceInstance) m_conferenceInstance->pauseLocalRecord();
}

void Self::resumeLocalRecord() {
  MERVO_LOG_INFO("record resume.");
  const RecordEventDeferral deferral;
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (m_conferenceInstance) m_conferenceInstance->resumeLocalRecord();
}

void Self::stopLocalRecord() {
  MERVO_LOG_INFO("record stop.");
  const RecordEventDeferral deferral;
  const std::string localUser = getUserId();
  const std::string roomId = getRoomId();
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  // Only what the recording holds is switched off; a publication withdrawn
  // meanwhile took its acquisition with it, and the flag goes all the same.
  if (m_recordMicAcquisition.exchange(false) && m_localAudioPublicationId != -1 && room) {
    room->enableAudioProcessedFrameAcquisition(roomId, m_localAudioPublicationId, false);
    MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with false of mic audio for recordStop");
  }
  // Here the exchange stands first, the reverse of startLocalRecord: the flag is cleared whatever
  // the later tests say, and the next start can switch a new publication on.
  if (m_recordScreenAudioAcquisition.exchange(false) && m_localScreenAudioPublicationId != -1 && room) {
    room->enableAudioProcessedFrameAcquisition(roomId, m_localScreenAudioPublicationId, false);
    MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with false of screen audio for recordStop");
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // The recorder is stopped before its two audio sources are taken away.
      m_conferenceInstance->stopLocalRecord();
      m_conferenceInstance->recordSetMicAudioSource(localUser, nullptr);
      m_conferenceInstance->recordSetScreenAudioSource(localUser, nullptr);
    }
  }
  m_localRecording = false;
}

void Self::setLocalRecordCallback(NqRTCLocalRecordCallback* callback) {
  MERVO_LOG_INFO("set record event callback.");
  const RecordEventDeferral deferral;
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  // A null callback is passed on too, which is how an application withdraws its handler. Without a
  // conference the call has no effect, as the pointer is not kept here.
  if (m_conferenceInstance) m_conferenceInstance->setLocalRecordCallback(callback);
}

void Self::setLocalRecordPlaceHolder(const char* imagePath, const char* userId) {
  MERVO_LOG_INFO("set record place hold.");
  const RecordEventDeferral deferral;
  if (emptyText(userId)) {
    MERVO_LOG_ERROR("user id is null.");
    return;
  }
  if (emptyText(imagePath)) {
    MERVO_LOG_ERROR("path is null.");
    return;
  }
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  // The conference takes the user first and the path second, the reverse of this slot. Both are
  // texts, so a swap would still compile.
  if (m_conferenceInstance) m_conferenceInstance->setLocalRecordPlaceHolder(userId, imagePath);
}

// The caller holds a RecordEventDeferral from before its conference lock.
void Self::endLocalRecordLocked() {
  // Runs with m_conferenceMutex already held; locking it here again would deadlock. It leaves the
  // acquisitions and the recording flags alone, which forgetLocalRecording clears.
  if (!m_conferenceInstance) return;
  m_conferenceInstance->stopLocalRecord();
  m_conferenceInstance->destroyLocalRecord();
}

// Clears the flags without switching anything at the room. An acquisition flag left true would
// make the next startLocalRecord believe its publication was already switched on and skip it.
void Self::forgetLocalRecording() {
  m_recordMicAcquisition = false;
  m_recordScreenAudioAcquisition = false;
  m_localRecording = false;
}

}  // namespace mervo
