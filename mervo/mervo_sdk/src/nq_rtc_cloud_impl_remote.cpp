// The facade's handling of what the room core reports about publications,
// subscriptions, remote users and streams, and the state of the signalling
// link, with the replay of the requests held back while it was down. The
// hub calls every handler on "MsgFuncThread" and waits for it.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"
#include "mervo/modules/core/room/room_manager_interface.h"

#include <utility>

namespace mervo {

using Self = NqRTCCloudImpl;

namespace {

// Shared by the handlers below that find no conference set. They log it and carry on to their
// normal end instead of stopping, so a null conference is an expected state here.
constexpr const char* kNoConference = "m_conferenceInstance is null.";

}  // namespace

// ---- State.

std::shared_ptr<NqRTCConference> Self::conferenceInstance() {
  // The lock covers the copy of the pointer and nothing after it. The caller's copy keeps the
  // conference alive even if setConferenceInstance replaces it a moment later.
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  return m_conferenceInstance;
}

// A null argument is allowed and leaves the handlers without a conference. The assignment releases
// the previous conference while the mutex is held, so if this was its last owner, its destructor
// runs under m_conferenceMutex and must not come back for that lock.
void Self::setConferenceInstance(std::shared_ptr<NqRTCConference> conference) {
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  m_conferenceInstance = std::move(conference);
}

// An unknown kind is not refused: it lands on the screen audio record through the default case. A
// caller holding a kind from elsewhere has to check it first, as the replay in
// onConnectStatusChange does.
Self::LocalPublication& Self::localPublication(int32_t kind) {
  switch (kind) {
    case kRequestVideo: return m_videoPublication;
    case kRequestMicAudio: return m_micAudioPublication;
    case kRequestScreen: return m_screenPublication;
    default: return m_screenAudioPublication;
  }
}

// Gives a reference to the live atomic, not a copy of the id, so a caller can both read and reset
// it. The value -1 means there is no publication of that kind. As in localPublication, an unknown
// kind yields the screen audio entry.
std::atomic<int64_t>& Self::publicationIdOf(int32_t kind) {
  switch (kind) {
    case kRequestVideo: return m_localVideoPublicationId;
    case kRequestMicAudio: return m_localAudioPublicationId;
    case kRequestScreen: return m_localScreenPublicationId;
    default: return m_localScreenAudioPublicationId;
  }
}

// ---- Requests held back while the link is down.

void Self::holdPublish(int32_t kind, std::function<int64_t()> publish, std::function<void(int64_t)> afterPublish) {
  // The lookup creates an empty entry when the kind has none. The replay tests each stored
  // function before calling it, so an entry with nothing in it is harmless.
  PendingPublishRequest& request = m_pendingPublishRequests[kind];
  if (request.unpublish) {
    // The publication still exists: nothing to send for either.
    request.unpublish = nullptr;
    // The new publish and its follow-up are dropped. With id 5 live, a stop and then a start while
    // the link is down leave nothing to replay, and publication 5 simply goes on.
    return;
  }
  // A second publish of the same kind replaces the first, so at most one is sent per kind at
  // recovery.
  request.publish = std::move(publish);
  request.afterPublish = std::move(afterPublish);
}

// The mirror of holdPublish. Two cases are told apart by the id: a publish that was held and never
// went out cancels against this request, while a publication with an id has to be withdrawn by a
// real call once the link is back.
void Self::holdUnpublish(int32_t kind, std::function<void()> unpublish) {
  PendingPublishRequest& request = m_pendingPublishRequests[kind];
  if (request.publish && publicationIdOf(kind) == -1) {
    // Never sent: dropping it is the whole unpublish.
    request.publish = nullptr;
    // The follow-up goes with its publish, since it expects the id which that publish would have
    // returned.
    request.afterPublish = nullptr;
    return;
  }
  // The stored call carries its own arguments, so the id to withdraw must be bound by the caller
  // at this point.
  request.unpublish = std::move(unpublish);
}

// Unlike an unpublish, a held mute gets its id at replay time, because the publication may be
// created only then. A later mute of the same kind replaces the earlier one: mute then unmute
// while down sends just the unmute.
void Self::holdMute(int32_t kind, std::function<void(int64_t)> mute) { m_pendingMuteRequests[kind].mute = std::move(mute); }

// ---- The common frame: the remote-stream lock, then the room state.

#define MERVO_REMOTE_HANDLER_FRAME(qualifiedName)                                  \
  MERVO_LOG_INFO(qualifiedName " In");                                             \
  std::unique_lock<std::recursive_mutex> remoteStreamLock(m_remoteStreamMutex);    \
  if (!isRoomState(kRoomStateInRoom)) {                                            \
    MERVO_LOG_INFO("enter " qualifiedName " state error ");                        \
    return;                                                                        \
  }

// ---- Publications and subscriptions.

void Self::onPublish(int32_t result, int64_t publicationId) {
  // The frame declares remoteStreamLock in this scope, so the lock is held to the end of the
  // handler. Outside the room the frame returns after its state line, and the closing "Out" line
  // is not written.
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onPublish");
  // One row per kind holds all that differs between the four publications: the log lines and the
  // mute slot. The common logic below then runs once for the row whose id matches.
  struct Row {
    int32_t kind;
    const char* success;
    const char* muteAgain;
    // A pointer to the member function, called below as (this->*row.mute)(true).
    void (Self::*mute)(bool);
    const char* unpublishLine;
    const char* failed;
  };
  // Compared in this order; the first equal id decides.
  static const Row kRows[] = {
      {kRequestVideo, "mervo_sdk: publish video success", "mervo_sdk: publish video success video consumer is  mute ",
       &Self::muteLocalVideo, "call unpublishVideo func when pub failed", "mervo_sdk: unpublish video failed"},
      {kRequestScreen, "mervo_sdk: publish screen success",
       "mervo_sdk: publish screen success video consumer is  mute ", &Self::muteScreenCapture,
       "call unpublishScreen func when pub failed", "mervo_sdk: unpublish screen failed"},
      {kRequestMicAudio, "mervo_sdk: publish audio success", "mervo_sdk: publish audio success audio consumer is mute ",
       &Self::muteLocalAudio, "call unpublishAudio func with mic audio when pub failed",
       "mervo_sdk: unpublish audio failed"},
      {kRequestScreenAudio, "mervo_sdk: publish screen audio success",
       "mervo_sdk: publish screen audio success audio consumer is mute ", &Self::muteLocalScreenAudio,
       "call unpublishAudio func with screen audio when pub failed", "mervo_sdk: unpublish screen audio failed"},
  };
  for (const Row& row : kRows) {
    std::atomic<int64_t>& id = publicationIdOf(row.kind);
    // A result for an id that no kind holds falls through all rows and changes nothing. With the
    // microphone at 7, a result for 8 just writes the closing line.
    if (id != publicationId) continue;
    LocalPublication& publication = localPublication(row.kind);
    // The two picture kinds are judged by their video consumer, the two sound kinds by their audio
    // consumer.
    const bool video = row.kind == kRequestVideo || row.kind == kRequestScreen;
    if (result == 0) {
      publication.published = kPublishConfirmed;
      MERVO_LOG_INFO("%s", row.success);
      const bool hasConsumer = video ? publication.videoConsumer != nullptr : publication.audioConsumer != nullptr;
      // A mute chosen while the publication was being set up reaches it now;
      // the slot runs at once on this thread.
      if (hasConsumer && publication.userMuted) {
        MERVO_LOG_INFO("%s", row.muteAgain);
        (this->*row.mute)(true);
      }
    } else {
      // An empty unique_lock owns no mutex, so the audio kinds go on without an extra lock. For
      // camera and screen the guard lives to the end of this branch and covers both the unpublish
      // and the reset of id and flag.
      std::unique_lock<std::mutex> guard;
      if (row.kind == kRequestVideo) guard = std::unique_lock<std::mutex>(m_videoPublicationMutex);
      if (row.kind == kRequestScreen) guard = std::unique_lock<std::mutex>(m_videoSourceMutex);
      const std::shared_ptr<IRoomManager> room = currentRoomInstance();
      const bool consumerNeeded = video;
      const bool hasConsumer = publication.videoConsumer != nullptr;
      // A publication whose flag is still kPublishNone gets no unpublish, and neither does a
      // picture kind without a consumer. The sound kinds need no consumer: failed screen audio
      // with flag 1 is withdrawn even when it has none.
      if (room && publication.published > kPublishNone && (!consumerNeeded || hasConsumer)) {
        MERVO_LOG_INFO("%s", row.unpublishLine);
        const std::string roomId = getRoomId();
        if (row.kind == kRequestVideo) {
          // id refers to the live atomic, so the unpublish has to read it before it is set to -1
          // below. In the other order the call would carry -1.
          room->unpublishVideo(roomId, id);
        } else if (row.kind == kRequestScreen) {
          room->unpublishScreen(roomId, id);
        } else {
          room->unpublishAudio(roomId, id);
        }
      }
      // Forgotten whether or not the unpublish went out.
      id = -1;
      publication.published = kPublishNone;
      MERVO_LOG_INFO("%s", row.failed);
    }
    // One result settles at most one publication.
    break;
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onPublish Out");
}

void Self::onSubscribe(int32_t result, const std::string& userId, const std::string& streamId, int32_t mediaType) {
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onSubscribe");
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    // m_conferenceMutex is not recursive. Code run under it, here and in the handlers below, must
    // not call conferenceInstance() or setConferenceInstance(), or the thread would block on
    // itself.
    if (m_conferenceInstance) {
      m_conferenceInstance->onSubscribeResult(result, userId, streamId, mediaType);
    } else {
      MERVO_LOG_ERROR("%s", kNoConference);
    }
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onSubscribe Out");
}

void Self::onStreamUpdate(const std::string& userId, const std::string& streamId, const Simulcast& layers) {
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onStreamUpdate");
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->updateStream(userId, streamId, layers);
    } else {
      MERVO_LOG_ERROR("%s", kNoConference);
    }
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onStreamUpdate Out");
}

// ---- Remote users and streams.

void Self::onRemoteUserEnterRoom(const std::string& /*userId*/, const Participant& /*participant*/) {}

void Self::onRemoteUserExitRoom(const std::string& userId, int32_t /*reason*/) {
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onRemoteUserExitRoom");
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // The streams go together by user id, without waiting for a separate report that each stream
      // became unavailable.
      m_conferenceInstance->removeAllStreamByUserId(userId);
    } else {
      MERVO_LOG_ERROR("%s", kNoConference);
    }
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onRemoteUserExitRoom Out");
}

void Self::onRemoteStreamAvailable(const std::string& userId, const Stream& stream) {
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onRemoteStreamAvailable");
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (!m_conferenceInstance) {
      MERVO_LOG_ERROR("%s", kNoConference);
    } else {
      NqRTCConference& conference = *m_conferenceInstance;
      // Recorded before any filter, so the conference also knows the streams that are not
      // subscribed here: mixed ones, those without media information, and video from other
      // sources.
      conference.addOrUpdateParticipantStream(stream);
      // Mixed streams are never subscribed automatically.
      if (stream.type != StreamType::kForward || !stream.hasMediaInfo) {
        MERVO_LOG_INFO("enter mervo::NqRTCCloudImpl::onRemoteStreamAvailable stream type is mixed.");
        // Leaves without the closing "Out" line; both locks are released by their destructors.
        return;
      }
      // Audio and video are decided separately. With automatic audio but no automatic video, a
      // camera stream with sound yields just subscribeAudio.
      if (stream.hasAudio && m_autoRecvAudio) conference.subscribeAudio(userId, stream.streamId);
      if (stream.hasVideo && m_autoRecvVideo) {
        // Camera and screen go through different subscribe calls. A video from another source,
        // such as a file, matches neither branch and stays recorded without a subscription.
        if (stream.videoSource == VideoSourceType::kCamera) {
          conference.subscribeVideo(userId, "h");
        } else if (stream.videoSource == VideoSourceType::kScreen) {
          conference.subscribeScreen(userId);
        }
      }
    }
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onRemoteStreamAvailable Out");
}

void Self::onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId, uint32_t mediaMask) {
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onRemoteStreamUnavailable");
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    // The conference's own work needs only its lock.
    remoteStreamLock.unlock();
    // The conference lock was taken before the remote-stream lock was let go, so another thread
    // coming through the frame cannot reach the conference between the two. The emptied
    // unique_lock does nothing when it is destroyed.
    if (m_conferenceInstance) {
      m_conferenceInstance->streamUnavailable(userId, streamId, mediaMask);
    } else {
      MERVO_LOG_ERROR("%s", kNoConference);
    }
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onRemoteStreamUnavailable Out");
}

// Works without the frame: no room state is checked and the remote-stream lock is not taken. The 0
// returned without a conference looks the same as a mask with no media, and the log line is what
// tells them apart.
uint32_t Self::getRemoteStreamMediaMask(const std::string& userId, const std::string& streamId) {
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (!m_conferenceInstance) {
    MERVO_LOG_ERROR("%s", kNoConference);
    return 0;
  }
  return m_conferenceInstance->getStreamMediaTypes(userId, streamId);
}

void Self::onRemoteUserStatusChanged(const std::string& userId, const std::string& streamId,
                                     const LiveStatus& status, uint8_t& changed) {
  MERVO_REMOTE_HANDLER_FRAME("mervo::NqRTCCloudImpl::onRemoteUserStatusChanged");
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (!m_conferenceInstance) {
      MERVO_LOG_ERROR("%s", kNoConference);
    } else {
      // The steps that stop early still end with the closing line.
      [&] {
        NqRTCConference& conference = *m_conferenceInstance;
        conference.userStatusUpdate(userId, streamId, status, changed);
        // Read after userStatusUpdate, so the comparison below uses what the conference holds once
        // this status has been applied.
        const std::optional<NqRTCConference::ParticipantStreamInfo> info = conference.participantStreamInfo(userId);
        if (streamId.empty() || !info) return;
        // Only the user's own audio streams follow the user's mute, and only a
        // status with an audio part says anything about it: a share's pause
        // must not take its muted audio back.
        const bool micAudio = !info->micAudio.streamId.empty() && info->micAudio.streamId == streamId;
        // If both entries carried the same stream id, the microphone would win, so exactly one
        // type is looked up further down.
        const bool screenAudio = !micAudio && !info->screenAudio.streamId.empty() && info->screenAudio.streamId == streamId;
        if (!status.hasAudio || (!micAudio && !screenAudio)) return;
        // The remote user's mute is applied before the application's choices are looked at. Those
        // matter just for the way back.
        if (status.audioMuted) {
          conference.muteRemoteStream(userId, NqRTCConference::kMediaAudio, true, streamId);
          return;
        }
        // The application's choices for this stream's own type decide: its mute
        // of one stream holds whatever the user does, and its unmute of one
        // stream does not bring the other without automatic receive.
        const int32_t type = micAudio ? NqRCTParticipantManager::kMicAudio : NqRCTParticipantManager::kScreenAudio;
        // Without automatic receive the application must have unmuted this very type. If it
        // unmuted the user's screen audio alone, a microphone status stops here and the microphone
        // stays off.
        if (!m_autoRecvAudio && !m_participantManager->isAudioUnmuted(userId, type)) return;
        // An explicit mute by the application wins even with automatic receive. Both tests come
        // before the mix, so a stream that stays muted does not create it.
        if (m_participantManager->isAudioMuted(userId, type)) return;
        // The mixed remote audio sink is subscribed once per room.
        if (!m_mixedAudioSubscribed.load()) {
          MERVO_LOG_INFO("mervo_sdk: SubcribeMixAudio, userid(%s), mute(%d)", userId.c_str(), 0);
          conference.doMultiAudioSink();
          // Set after the sink is made, so the next unmuted stream skips this block and just has
          // its own stream unmuted.
          m_mixedAudioSubscribed.store(true);
        }
        conference.muteRemoteStream(userId, NqRTCConference::kMediaAudio, false, streamId);
      }();
    }
  }
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onRemoteUserStatusChanged Out");
}

void Self::onPubMediaFirstConnected(int32_t mediaType) {
  // Logged in any room state, with no lock taken and no state changed.
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onPubMediaFirstConnected In:%d", mediaType);
}

#undef MERVO_REMOTE_HANDLER_FRAME

// ---- The signalling link.

void Self::onConnectStatusChange(int32_t status) {
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onConnectStatusChange In");
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("enter mervo::NqRTCCloudImpl::onConnectStatusChange state error ");
    // Outside the room the link flag and the held requests stay as they were: nothing is replayed
    // and nothing is dropped.
    return;
  }
  // Just the low byte counts: 0x101 gives 1 and means connected, while 0x100 gives 0 and means
  // lost.
  const bool connected = (status & 0xff) != 0;
  LogController::getInstance().onConnectionChanged(getUserId(), getRoomId(), connected);
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // Told on a loss as well as on a recovery, and before the facade's own replay starts.
      m_conferenceInstance->doCacheSubscribeRequests(connected);
    } else {
      MERVO_LOG_ERROR("%s", kNoConference);
    }
  }
  if (connected) {
    // Ascending kind; each entry's publish before its unpublish, every
    // publish before the mutes, so a mute acts on the publication that
    // exists after the replay.
    for (auto& [kind, request] : m_pendingPublishRequests) {
      switch (kind) {
        case kRequestVideo:
          // Sent if either sign says there is no publication. With flag kPublishConfirmed and id 4
          // the held publish is skipped, and a second publication is not made.
          if (request.publish &&
              (m_videoPublication.published == kPublishNone || m_localVideoPublicationId == -1)) {
            m_localVideoPublicationId = request.publish();
            MERVO_LOG_INFO("publish cache video,pubid %lld", static_cast<long long>(m_localVideoPublicationId));
          }
          if (request.unpublish) {
            request.unpublish();
            MERVO_LOG_INFO("unpublish cache video,pubid %lld", static_cast<long long>(m_localVideoPublicationId));
            // Reset after the log line, which still needs the old id. The reset also makes a held
            // mute of this kind drop out below, since its publication is gone.
            m_localVideoPublicationId = -1;
          }
          break;
        case kRequestMicAudio:
          if (request.publish) {
            if (m_micAudioPublication.published == kPublishNone || m_localAudioPublicationId == -1) {
              m_localAudioPublicationId = request.publish();
              MERVO_LOG_INFO("publish cache mic audio,pubid %lld", static_cast<long long>(m_localAudioPublicationId));
              // Runs just for a publish sent here, because it needs the id that publish returned.
              if (request.afterPublish) request.afterPublish(m_localAudioPublicationId);
            }
            // The frame source follows the (possibly new) publication.
            if (m_preProcessedMicCallback.callback != nullptr) {
              // Registered again even when the publish above was skipped. The setter gets the
              // callback and format that the facade stored earlier.
              setLocalPreProcessedMicAudioFrameCallback(m_preProcessedMicCallback.callback,
                                                        &m_preProcessedMicCallback.format);
            }
          }
          if (request.unpublish) {
            request.unpublish();
            MERVO_LOG_INFO("unpublish cache mic audio,pubid %lld", static_cast<long long>(m_localAudioPublicationId));
            m_localAudioPublicationId = -1;
          }
          break;
        case kRequestScreenAudio:
          if (request.publish) {
            // The same steps as for the microphone, on the screen audio's own record, id and
            // callback.
            if (m_screenAudioPublication.published == kPublishNone || m_localScreenAudioPublicationId == -1) {
              m_localScreenAudioPublicationId = request.publish();
              MERVO_LOG_INFO("publish cache screen audio,pubid %lld",
                             static_cast<long long>(m_localScreenAudioPublicationId));
              if (request.afterPublish) request.afterPublish(m_localScreenAudioPublicationId);
            }
            if (m_preProcessedScreenAudioCallback.callback != nullptr) {
              setLocalPreProcessedScreenAudioFrameCallback(m_preProcessedScreenAudioCallback.callback,
                                                           &m_preProcessedScreenAudioCallback.format);
            }
          }
          if (request.unpublish) {
            request.unpublish();
            MERVO_LOG_INFO("unpublish cache screen audio,pubid %lld",
                           static_cast<long long>(m_localScreenAudioPublicationId));
            m_localScreenAudioPublicationId = -1;
          }
          break;
        default:
          // Skipped, not the end of the replay: every later request would
          // otherwise stay held for good.
          MERVO_LOG_WARN("onConnectStatusChange invalid media type %d", kind);
          break;
      }
    }
    // The two strings are used as formats, so each must contain exactly one %lld for the id passed
    // to it.
    struct MuteRow {
      int32_t kind;
      const char* invalid;
      const char* replayed;
    };
    static const MuteRow kMuteRows[] = {
        {kRequestVideo, "invalid video pubid %lld", "mute cache video,pubid %lld"},
        {kRequestMicAudio, "invalid audio pubid %lld", "mute cache audio,pubid %lld"},
        {kRequestScreen, "invalid screen pubid %lld", "mute cache screen,pubid %lld"},
        {kRequestScreenAudio, "invalid screen audio pubid %lld", "mute cache screen audio,pubid %lld"},
    };
    for (auto& [kind, request] : m_pendingMuteRequests) {
      if (!request.mute) continue;
      const MuteRow* row = nullptr;
      for (const MuteRow& candidate : kMuteRows)
        if (candidate.kind == kind) row = &candidate;
      // Checked before publicationIdOf is asked, which would answer an unknown kind with the id of
      // the screen audio.
      if (row == nullptr) {
        MERVO_LOG_WARN("onConnectStatusChange invalid media type %d", kind);
        continue;
      }
      // Read now and not when the mute was held, so a publication made a few lines earlier
      // receives the mute under its new id.
      const int64_t id = publicationIdOf(kind);
      // No publication exists, so there is nothing to mute. The request is dropped for good, as
      // the map is cleared after the loop.
      if (id == -1) {
        MERVO_LOG_INFO(row->invalid, static_cast<long long>(id));
        continue;
      }
      request.mute(id);
      MERVO_LOG_INFO(row->replayed, static_cast<long long>(id));
    }
    // Cleared on recovery alone. A second loss in a row leaves the held requests in place for the
    // next recovery.
    m_pendingPublishRequests.clear();
    m_pendingMuteRequests.clear();
  }
  // Stored last, so the flag keeps its earlier value during the whole replay and turns true once
  // the held requests are gone.
  m_signallingConnected.exchange(connected);
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onConnectStatusChange Out");
}

}  // namespace mervo
