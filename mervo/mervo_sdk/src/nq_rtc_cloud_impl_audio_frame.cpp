// The facade's audio frame callbacks (the combined one and the per-source
// ones), the system-audio loopback with its volume and mute, the audio effect
// manager's getter and music hooks, and the device-change hooks.
//
// The frame callback slots change the one frame sink on the caller's thread
// under the frame sink lock; only the registration on the capture sources and
// the hand-over to the conference run on "MsgFuncThread". The pre-processed
// slots read the publication ids, which the loop owns, so their work runs
// there too.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_audio_effect_manager.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_consumer/mix_music_consumer.h"
#include "mervo/modules/media_source/mac/share_audio_source.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/source_callback.h"

namespace mervo {

using Self = NqRTCCloudImpl;
using Sink = NqRTCAudioFrameCallbackSink;

namespace {

// These names key the registrations on the capture sources. registerFrameEntry removes by name
// before it sets, and the loopback start and stop use the same kFrameScreenEntry, so a source
// carries one entry per name. Registering and removing under different names would leave the old
// entry in place.
constexpr const char* kFrameMicEntry = "AudioFrameCallback";
constexpr const char* kFrameScreenEntry = "ScreenAudioFrameCallback";
constexpr const char* kFramePreProcessedMicEntry = "PreProcessedAudioFrameCallback";
constexpr const char* kFramePreProcessedScreenEntry = "PreProcessedScreenAudioFrameCallback";
constexpr const char* kFrameNoConference = "m_conferenceInstance is null.";
constexpr const char* kFrameNoSink = "m_audioFrameCallbackSink is null.";
// Stands in for the user id when setRemoteUserAudioFrameCallback gets a null or empty one.
constexpr const char* kFrameAllUsers = "all";
// The conference's stream kinds of remote audio.
constexpr int32_t kFrameStreamMicAudio = 2;
constexpr int32_t kFrameStreamScreenAudio = 8;
// The sink's audio types of remote audio.
constexpr int32_t kFrameRemoteMicAudio = 1;
constexpr int32_t kFrameRemoteScreenAudio = 3;
// The local recording's audio kind of the screen audio.
constexpr int32_t kFrameRecordScreenAudioUser = 2;
constexpr uint32_t kFrameLoopbackVolumeCap = 150;

// A null format means the default-constructed one. The result is a copy, so the caller's struct is
// read only during the call and never from the loop.
MERVOAudioFrameFormat frame_effectiveFormat(const MERVOAudioFrameFormat* format) {
  return format ? *format : MERVOAudioFrameFormat{};
}

void frame_logFormat(const char* name, const MERVOAudioFrameFormat& format) {
  MERVO_LOG_INFO("%s, param sample rate: %u, channel: %u, bitdepth: %d", name,
                 static_cast<unsigned>(format.sample_rate), static_cast<unsigned>(format.channel), format.bit_depth);
}

// Maps the public processing settings onto the room's type for the publishing of screen audio. A
// null model path is handed on as an empty string, so no null pointer goes further.
AudioProcessConfig frame_screenApm(const MERVOAudioProcessConfigExt& config) {
  AudioProcessConfig out;
  out.ans = config.enableANS;
  out.agc = config.enableAGC;
  out.aec = config.enableAEC;
  out.aiAns = config.enableAIANS;
  out.aiAecAns = config.enableAIAECNS;
  out.modelPath = config.modelPath ? config.modelPath : "";
  return out;
}

void frame_logCallback(const char* name, const void* callback) {
  if (callback) {
    MERVO_LOG_INFO("%s In, callback %p", name, callback);
  } else {
    MERVO_LOG_INFO("%s In, callback null", name);
  }
}

}  // namespace

// ---- Shared steps.

bool Self::refusedInsideFrameCallback(const char* name) {
  // The check is static on the sink class, so it needs no sink and takes no lock of this class.
  // Every public setter makes it first and returns -1 on a refusal, before any state has changed.
  if (!Sink::callingFromCallback()) return false;
  MERVO_LOG_ERROR("%s called from inside an audio frame callback, refused", name);
  return true;
}

// Runs the body at once when the caller is already on the loop, and posts it otherwise. In the
// first case the body has finished when this returns, so a caller must not hold a mutex the body
// takes: m_frameSinkMutex, m_conferenceMutex and m_audioSourceMutex are not recursive. Without a
// loop the body is dropped and the result is false.
bool Self::runFrameBody(std::function<void()> body) {
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return false;
  if (onLoopThread(*loop)) {
    body();
  } else {
    loop->postTask(std::move(body));
  }
  return true;
}

void Self::registerFrameEntry(const std::shared_ptr<AudioSource>& source, const char* name,
                              void (Sink::*entry)(const AudioFrame*)) {
  // The removal comes first and does not depend on a sink. After setAudioFrameCallback(nullptr)
  // there is no sink, so this call alone takes the old entry off the source and the method then
  // returns.
  source->RemovePushMediaDataCb(name);
  // Callers for the microphone and the loopback already hold m_audioSourceMutex here, which fixes
  // the order: audio source lock first, frame sink lock second. Code that holds the frame sink
  // lock must not ask for the audio source lock.
  std::lock_guard<std::mutex> lock(m_frameSinkMutex);
  if (!m_audioFrameCallbackSink) return;
  // Weak: a replaced sink is never called.
  auto weak = makeWeakCallback(m_audioFrameCallbackSink, entry);
  source->SetPushMediaDataCb([weak](const AudioFrame* frame) { weak(frame); }, name);
}

// The common step of the per-kind setters. It refuses with -1 and changes nothing if the current
// sink cannot take the kind; otherwise it stops that kind on the existing sink, or makes a sink if
// there is none, applies set and starts the kind if asked. One sink serves several kinds: a local
// microphone callback followed by a remote mix callback ends with both on the same object.
int32_t Self::changeFrameSinkKind(uint32_t kind, const char* refusal,
                                  const std::function<void(Sink&)>& set, bool start,
                                  const std::string& stopUser, int32_t stopAudioType) {
  // Held over the whole change, so no other setter sees a kind stopped but not yet set again. The
  // set function runs under this lock and must not call anything that takes it.
  std::lock_guard<std::mutex> lock(m_frameSinkMutex);
  if (m_audioFrameCallbackSink && !m_audioFrameCallbackSink->IsCallbackTypeCompatible(kind)) {
    MERVO_LOG_ERROR("%s", refusal);
    return -1;
  }
  if (m_audioFrameCallbackSink) {
    (void)m_audioFrameCallbackSink->Stop(kind, stopAudioType, stopUser);
  } else {
    m_audioFrameCallbackSink = std::make_shared<Sink>();
  }
  set(*m_audioFrameCallbackSink);
  // The local and pre-processed kinds are started here. The remote ones pass false and leave the
  // start to the conference.
  if (start) (void)m_audioFrameCallbackSink->Start(kind, std::string());
  return 0;
}

// ---- The combined callback.

int32_t Self::setAudioFrameCallback(NqRTCAudioFrameCallback* callback) {
  // Unlike the per-kind setters, this one throws the old sink away and builds a new one around the
  // callback. A null callback leaves no sink at all. An existing sink is asked first whether it
  // can take the combined kind, and a refusal leaves it running and m_audioFrameCallback
  // unchanged.
  if (refusedInsideFrameCallback("setAudioFrameCallback")) return -1;
  MERVO_LOG_INFO("mervo_sdk: setAudioFrameCallback");
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    if (m_audioFrameCallbackSink) {
      if (!m_audioFrameCallbackSink->IsCallbackTypeCompatible(ORIGIN_AUDIOFRAME_CALLBACK)) {
        MERVO_LOG_ERROR(
            "setAudioFrameCallback is not support, this is not incompatible with "
            "setLocalAudioFrameCallback/setRemoteUserAudioFrameCallback/setRemoteMixAudioFrameCallback");
        return -1;
      }
      (void)m_audioFrameCallbackSink->Stop(ORIGIN_AUDIOFRAME_CALLBACK, 0, std::string());
      m_audioFrameCallbackSink.reset();
    }
    m_audioFrameCallback = callback;
    if (callback) {
      m_audioFrameCallbackSink = std::make_shared<Sink>(callback);
      (void)m_audioFrameCallbackSink->Start(ORIGIN_AUDIOFRAME_CALLBACK, std::string());
    }
  }
  runFrameBody([this] { setAudioFrameCallbackInLoop(); });
  // 0 says that the sink was replaced. When the caller is not on the loop, the entries on the
  // sources and the hand-over to the conference may still be waiting there.
  return 0;
}

void Self::setAudioFrameCallbackInLoop() {
  MERVO_LOG_INFO("setAudioFrameCallbackInLoop In");
  {
    // Keeps both sources in place while their entries are exchanged. With the sink gone,
    // registerFrameEntry only removes, so this same body serves for setting and for clearing.
    std::lock_guard<std::mutex> lock(m_audioSourceMutex);
    if (m_micSource) registerFrameEntry(m_micSource, kFrameMicEntry, &Sink::PushMediaDataOfMicAudio);
    if (m_loopbackSource) registerFrameEntry(m_loopbackSource, kFrameScreenEntry, &Sink::PushMediaDataOfScreenAudio);
  }
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    // The body takes whatever sink is current when it runs, not the one its own call made. After
    // two quick calls both bodies register the second sink, so the last call wins.
    sink = m_audioFrameCallbackSink;
  }
  if (sink) {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->setRemoteAudioSinkCallback(sink);
    } else {
      MERVO_LOG_ERROR("%s", kFrameNoConference);
    }
  }
  MERVO_LOG_INFO("setAudioFrameCallbackInLoop Out");
}

// ---- The local, mix and per-user callbacks.

int32_t Self::setLocalMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                            const MERVOAudioFrameFormat* format) {
  constexpr const char* kName = "setLocalMicAudioFrameCallback";
  // The sink is changed before this returns, and only the entry on the microphone source waits for
  // the loop. A null callback takes the same path: it is handed to the sink in place of the old
  // one, so the kind's callback is gone by the time the slot returns.
  if (refusedInsideFrameCallback(kName)) return -1;
  const MERVOAudioFrameFormat effective = frame_effectiveFormat(format);
  frame_logFormat(kName, effective);
  frame_logCallback(kName, callback);
  const int32_t result = changeFrameSinkKind(
      LOCAL_MIC_AUDIOFRAME_CALLBACK,
      "setLocalMicAudioFrameCallback is not support, this is not incompatible with setAudioFrameCallback",
      [&](Sink& sink) { sink.SetLocalAudioFrameDataPushDataCbOfMicAudio(callback, effective); }, true, std::string(),
      0);
  if (result != 0) return result;
  runFrameBody([this] { setLocalMicAudioFrameCallbackInLoop(); });
  return 0;
}

void Self::setLocalMicAudioFrameCallbackInLoop() {
  {
    std::lock_guard<std::mutex> lock(m_audioSourceMutex);
    // Without a microphone source there is nothing to register on yet, and the callback simply
    // stays in the sink.
    if (m_micSource) registerFrameEntry(m_micSource, kFrameMicEntry, &Sink::PushMediaDataOfMicAudio);
  }
  MERVO_LOG_INFO("setLocalMicAudioFrameCallbackInLoop Out");
}

int32_t Self::setLocalScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                               const MERVOAudioFrameFormat* format) {
  constexpr const char* kName = "setLocalScreenAudioFrameCallback";
  // Follows the microphone's path for the loopback's audio. The loopback need not be running: the
  // callback then waits in the sink, and startSystemAudioLoopbackInLoop adds the entry under the
  // same name and starts the kind.
  if (refusedInsideFrameCallback(kName)) return -1;
  const MERVOAudioFrameFormat effective = frame_effectiveFormat(format);
  frame_logFormat(kName, effective);
  frame_logCallback(kName, callback);
  const int32_t result = changeFrameSinkKind(
      LOCAL_SCREEN_AUDIOFRAME_CALLBACK,
      "setLocalScreenAudioFrameCallback is not support, this is not incompatible with setAudioFrameCallback",
      [&](Sink& sink) { sink.SetLocalAudioFrameDataPushDataCbOfScreenAudio(callback, effective); }, true,
      std::string(), 0);
  if (result != 0) return result;
  runFrameBody([this] { setLocalScreenAudioFrameCallbackInLoop(); });
  return 0;
}

void Self::setLocalScreenAudioFrameCallbackInLoop() {
  {
    std::lock_guard<std::mutex> lock(m_audioSourceMutex);
    if (m_loopbackSource) registerFrameEntry(m_loopbackSource, kFrameScreenEntry, &Sink::PushMediaDataOfScreenAudio);
  }
  MERVO_LOG_INFO("setLocalScreenAudioFrameCallback Out");
}

int32_t Self::setRemoteMixAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                             const MERVOAudioFrameFormat* format) {
  constexpr const char* kName = "setRemoteMixAudioFrameCallback";
  // The mix comes from the conference, so the loop part hands over the sink instead of registering
  // on a capture source. A null callback hands the sink over as well, now with an empty mix
  // callback in it.
  if (refusedInsideFrameCallback(kName)) return -1;
  const MERVOAudioFrameFormat effective = frame_effectiveFormat(format);
  if (callback) {
    MERVO_LOG_INFO("setRemoteMixAudioFrameCallback, callback %p", static_cast<void*>(callback));
  } else {
    MERVO_LOG_INFO("setRemoteMixAudioFrameCallback, callback null");
  }
  frame_logFormat(kName, effective);
  // The conference starts the kind when it connects the mix.
  const int32_t result = changeFrameSinkKind(
      REMOTE_MIX_AUDIOFRAME_CALLBACK,
      "setRemoteMixAudioFrameCallback this interface is not support, this is not incompatible with "
      "setAudioFrameCallback",
      [&](Sink& sink) { sink.SetMixAudioFrameDataPushDataCb(callback, effective); }, false, std::string(), 0);
  if (result != 0) return result;
  runFrameBody([this] { setRemoteMixAudioFrameCallbackInLoop(); });
  return 0;
}

void Self::setRemoteMixAudioFrameCallbackInLoop() {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    // Looked up again at run time, so a sink replaced between the call and this body is the one
    // the conference receives. The shared copy keeps it alive once the lock is released.
    sink = m_audioFrameCallbackSink;
  }
  if (!sink) {
    MERVO_LOG_INFO("%s", kFrameNoSink);
    return;
  }
  // Taken one after the other: the per-user body takes the conference lock
  // first, so nesting them here would invert the order.
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  if (m_conferenceInstance) {
    m_conferenceInstance->setRemoteMixAudioFrameCallback(sink);
  } else {
    MERVO_LOG_ERROR("%s", kFrameNoConference);
  }
}

int32_t Self::setRemoteUserAudioFrameCallback(const char* userIdText, MERVOAudioType audioType,
                                              NqRTCAudioFramePlayCallback* callback,
                                              const MERVOAudioFrameFormat* format) {
  constexpr const char* kName = "setRemoteUserAudioFrameCallback";
  if (refusedInsideFrameCallback(kName)) return -1;
  // Null and empty ids both become "all", and that text is the key used for the stop, for the
  // sink's entry and for the conference. A null id with audio type 1 is therefore stored as user
  // "all", type 1.
  const std::string userId = userIdText == nullptr || *userIdText == '\0' ? kFrameAllUsers : userIdText;
  // Only 1 means the microphone; every other value counts as screen audio and becomes 3. The loop
  // body makes the same split from the raw audioType, so both sides agree on the stream even for
  // an unexpected value.
  const int32_t type = static_cast<int32_t>(audioType) == kFrameRemoteMicAudio ? kFrameRemoteMicAudio : kFrameRemoteScreenAudio;
  const MERVOAudioFrameFormat effective = frame_effectiveFormat(format);
  frame_logFormat(kName, effective);
  if (callback) {
    MERVO_LOG_INFO("setRemoteUserAudioFrameCallback In, user id: %s, callback: %p", userId.c_str(),
                   static_cast<void*>(callback));
  } else {
    MERVO_LOG_INFO("setRemoteUserAudioFrameCallback In, user id: %s, callback: nullptr", userId.c_str());
  }
  // The user id and the type go into the stop too, so replacing one user's callback names just
  // that entry to the sink and not the whole kind.
  const int32_t result = changeFrameSinkKind(
      REMOTE_USER_AUDIOFRAME_CALLBACK,
      "setRemoteUserAudioFrameCallback is not support, this is not incompatible with setAudioFrameCallback",
      [&](Sink& sink) { sink.SetRemoteAudioFrameDataPushDataCb(userId, type, callback, effective); }, false, userId,
      type);
  if (result != 0) return result;
  runFrameBody([this, userId, audioType] { setRemoteUserAudioFrameCallbackInLoop(userId, audioType); });
  return 0;
}

void Self::setRemoteUserAudioFrameCallbackInLoop(const std::string& userId, MERVOAudioType audioType) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    sink = m_audioFrameCallbackSink;
  }
  {
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    // Without a conference the callback is not lost: it stays in the sink, and
    // applyAudioFrameSinkOnEntry hands that sink to the conference on entry.
    if (!m_conferenceInstance) {
      MERVO_LOG_ERROR("%s", kFrameNoConference);
    } else if (!sink) {
      MERVO_LOG_ERROR("%s", kFrameNoSink);
      return;
    } else {
      // The conference numbers the streams differently from the sink: audio type 1 becomes stream
      // kind 2, anything else becomes 8. Passing the sink's 3 here would name the wrong kind.
      const int32_t streamKind =
          static_cast<int32_t>(audioType) == kFrameRemoteMicAudio ? kFrameStreamMicAudio : kFrameStreamScreenAudio;
      m_conferenceInstance->setRemoteUserAudioFrameCallback(userId, streamKind, sink);
    }
  }
  MERVO_LOG_INFO("setRemoteUserAudioFrameCallbackInLoop Out");
}

// ---- The pre-processed audio.

int32_t Self::setLocalPreProcessedMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                        const MERVOAudioFrameFormat* format) {
  if (refusedInsideFrameCallback("setLocalPreProcessedMicAudioFrameCallback")) return -1;
  // The format is copied now because the body may run after the caller's struct is gone. The
  // optional stays empty for a null pointer, so the loop can tell "no format given" from one that
  // happens to equal the default.
  std::optional<MERVOAudioFrameFormat> given;
  if (format) given = *format;
  // Only a removal needs this immediate step. A new callback reaches the sink when the body runs,
  // so it may hear its first frame some time after the slot has returned.
  if (!callback) clearPreProcessedCallbackNow(false);
  runFrameBody([this, callback, given] { applyPreProcessedCallback(false, callback, given); });
  // 0 means accepted, not applied. The kind is checked on the loop, so a clash with
  // setAudioFrameCallback shows up only in the log, while the other setters return -1 for it.
  return 0;
}

int32_t Self::setLocalPreProcessedScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                           const MERVOAudioFrameFormat* format) {
  if (refusedInsideFrameCallback("setLocalPreProcessedScreenAudioFrameCallback")) return -1;
  std::optional<MERVOAudioFrameFormat> given;
  if (format) given = *format;
  if (!callback) clearPreProcessedCallbackNow(true);
  runFrameBody([this, callback, given] { applyPreProcessedCallback(true, callback, given); });
  return 0;
}

// The rest of a removal runs on the loop, but the application may destroy its
// callback as soon as the slot returns: the sink forgets it here, under its
// lock, so no frame in flight reaches it afterwards.
void Self::clearPreProcessedCallbackNow(bool screen) {
  std::lock_guard<std::mutex> lock(m_frameSinkMutex);
  // Without a sink no frame can reach the callback, so there is nothing to forget. A sink that
  // cannot take this kind does not hold the callback either and is left untouched. The stored
  // callback and the source are cleared later, in applyPreProcessedCallback.
  if (!m_audioFrameCallbackSink) return;
  const MERVOAudioFrameFormat none{};
  if (screen) {
    if (!m_audioFrameCallbackSink->IsCallbackTypeCompatible(LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK)) return;
    m_audioFrameCallbackSink->SetLocalPreProcessedAudioFrameDataPushDataCbOfScreenAudio(nullptr, none);
  } else {
    if (!m_audioFrameCallbackSink->IsCallbackTypeCompatible(LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK)) return;
    m_audioFrameCallbackSink->SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio(nullptr, none);
  }
}

// Does the loop part for both pre-processed kinds, with screen choosing the members. It remembers
// the callback, fetches or lets go of the processed source, switches the room's delivery of
// processed frames, changes the sink and at last registers the entry. The order matters: the entry
// is bound to the sink, so the sink must exist before the registration.
void Self::applyPreProcessedCallback(bool screen, NqRTCAudioFramePlayCallback* callback,
                                     std::optional<MERVOAudioFrameFormat> given) {
  const char* name = screen ? "setLocalPreProcessedScreenAudioFrameCallback" : "setLocalPreProcessedMicAudioFrameCallback";
  const char* media = screen ? "screen audio" : "mic audio";
  const char* entryName = screen ? kFramePreProcessedScreenEntry : kFramePreProcessedMicEntry;
  const MERVOAudioFrameFormat effective = given.value_or(MERVOAudioFrameFormat{});
  frame_logFormat(name, effective);
  // The ids and the room are read before the frame sink lock is taken, so none of these calls runs
  // under it.
  const std::string userId = getUserId();
  const std::string roomId = getRoomId();
  const int64_t publicationId = screen ? m_localScreenAudioPublicationId : m_localAudioPublicationId;
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  std::shared_ptr<AudioSource> released;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    PreProcessedCallback& stored = screen ? m_preProcessedScreenAudioCallback : m_preProcessedMicCallback;
    std::shared_ptr<AudioSource>& source = screen ? m_preProcessedScreenAudioSource : m_preProcessedMicSource;
    // Stored before the checks below, so a callback set too early is remembered. The reapply
    // methods read it back.
    stored.callback = callback;
    if (callback) {
      if (given) stored.format = *given;
      if (userId.empty() || publicationId == -1) {
        MERVO_LOG_INFO("invalid current userid %s or local %s publication id %d", userId.c_str(), media,
                       static_cast<int>(publicationId));
        // Not an error. With a callback set before entry the publication id is still -1: the
        // callback stays stored, the sink is not touched, and a reapply after the publication
        // comes through here again with a valid id.
        return;
      }
      // Fetched only if none is held, so setting a second callback keeps using the same source
      // until a removal lets it go.
      if (!source) {
        MediaRegistry& registry = MediaRegistry::GetInstance();
        source = screen ? registry.getPreProcessedScreenAudioSource(makeShareAudioKey(userId))
                        : registry.getPreProcessedMicAudioSource(makeMicAudioKey(userId));
      }
    } else {
      // Moved out so that its entry can be removed after the lock is released, and so that the
      // member is already empty when the register step below looks at it.
      released = std::move(source);
      source.reset();
    }
  }
  if (callback) {
    if (room) room->enableAudioProcessedFrameAcquisition(roomId, publicationId, true);
    MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with true of %s for %s", media, name);
  } else {
    // The registry keeps the source for the process: it must not keep
    // feeding this sink.
    if (released) released->RemovePushMediaDataCb(entryName);
    // At -1 nothing is published, so there is no delivery to switch off.
    if (publicationId != -1) {
      if (room) room->enableAudioProcessedFrameAcquisition(roomId, publicationId, false);
      MERVO_LOG_INFO("enableAudioProcessedFrameAcquisition with false of %s for %s", media, name);
    }
  }
  frame_logCallback(name, callback);
  const std::string refusal = std::string(name) + " is not support, this is not incompatible with setAudioFrameCallback";
  const uint32_t kind =
      screen ? LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK : LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK;
  const int32_t result = changeFrameSinkKind(
      kind, refusal.c_str(),
      [&](Sink& sink) {
        if (screen) {
          sink.SetLocalPreProcessedAudioFrameDataPushDataCbOfScreenAudio(callback, effective);
        } else {
          sink.SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio(callback, effective);
        }
      },
      true, std::string(), 0);
  if (result != 0) return;
  // On a removal the source member is empty by now, so these bodies register nothing. The entry
  // itself went with the released source above.
  if (screen) {
    setLocalPreProcessedScreenAudioFrameCallbackInLoop();
  } else {
    setLocalPreProcessedMicAudioFrameCallbackInLoop();
  }
}

void Self::setLocalPreProcessedMicAudioFrameCallbackInLoop() {
  std::shared_ptr<AudioSource> source;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    // Copied out because registerFrameEntry takes the same mutex. Calling it inside this block
    // would deadlock.
    source = m_preProcessedMicSource;
  }
  if (source) registerFrameEntry(source, kFramePreProcessedMicEntry, &Sink::PreProcessedPushMediaDataOfMicAudio);
  MERVO_LOG_INFO("setLocalPreProcessedMicAudioFrameCallbackInLoop Out");
}

void Self::setLocalPreProcessedScreenAudioFrameCallbackInLoop() {
  std::shared_ptr<AudioSource> source;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    source = m_preProcessedScreenAudioSource;
  }
  if (source) registerFrameEntry(source, kFramePreProcessedScreenEntry, &Sink::PreProcessedPushMediaDataOfScreenAudio);
  MERVO_LOG_INFO("setLocalPreProcessedScreenAudioFrameCallbackInLoop Out");
}

// Sends the stored callback through the public setter again, so that it is bound to the
// publication id valid now. Without a stored callback it does nothing.
void Self::reapplyPreProcessedMicCallback() {
  PreProcessedCallback stored;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    // The copy lets the lock go before the setter runs. On the loop the setter does its work
    // inline and takes this lock itself. The pointer to the local format is good enough, as the
    // setter copies the format before it returns.
    stored = m_preProcessedMicCallback;
  }
  if (stored.callback) setLocalPreProcessedMicAudioFrameCallback(stored.callback, &stored.format);
}

// Besides the entry, a loopback start that publishes in the room calls this too, because it
// produces a new screen audio publication id.
void Self::reapplyPreProcessedScreenAudioCallback() {
  PreProcessedCallback stored;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    stored = m_preProcessedScreenAudioCallback;
  }
  if (stored.callback) setLocalPreProcessedScreenAudioFrameCallback(stored.callback, &stored.format);
}

void Self::applyAudioFrameSinkOnEntry() {
  // The sink is copied rather than held: the frame sink lock is never taken
  // around the conference lock.
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> sinkLock(m_frameSinkMutex);
    sink = m_audioFrameCallbackSink;
  }
  if (sink) {
    MERVO_LOG_INFO("mervo_sdk: onEnterRoom_SetAudioFrameCallbackSink");
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) m_conferenceInstance->setRemoteAudioSinkCallback(sink);
  } else {
    MERVO_LOG_INFO("mervo_sdk: onEnterRoom_SetAudioFrameCallbackSink m_audioFrameCallback is null");
  }
  // Runs even when there was no sink above. A callback set before the publication existed was only
  // stored, and applying it now creates the sink.
  reapplyPreProcessedMicCallback();
  reapplyPreProcessedScreenAudioCallback();
}

// ---- System-audio loopback.

std::shared_ptr<AudioSource> Self::loopbackSource() {
  // Hands out shared ownership, so a caller can go on using the source after a stop has reset the
  // member.
  std::lock_guard<std::mutex> lock(m_audioSourceMutex);
  return m_loopbackSource;
}

std::shared_ptr<Sink> Self::audioFrameCallbackSink() {
  std::lock_guard<std::mutex> lock(m_frameSinkMutex);
  return m_audioFrameCallbackSink;
}

bool Self::screenAudioStartMuted() {
  std::lock_guard<std::mutex> lock(m_micAudioMutex);
  return m_screenAudioStartMuted;
}

void Self::startSystemAudioLoopback() {
  // This slot and the three below return nothing and leave the work to their InLoop bodies. A
  // failed start therefore reaches the application through OnDeviceError and not through a result.
  dispatch("startSystemAudioLoopback", &Self::startSystemAudioLoopbackInLoop);
}
void Self::stopSystemAudioLoopback() { dispatch("stopSystemAudioLoopback", &Self::stopSystemAudioLoopbackInLoop); }
void Self::setSystemAudioLoopbackVolume(uint32_t volume) {
  dispatch("setSystemAudioLoopbackVolume", &Self::setSystemAudioLoopbackVolumeInLoop, volume);
}
void Self::muteLocalScreenAudio(bool mute) {
  dispatch("muteLocalScreenAudio", &Self::muteLocalScreenAudioInLoop, mute);
}

// Starts the capture, makes the consumer, publishes or parks the publication if in a room, and
// connects the frame sink. The audio source lock is held throughout; the conference, mic and frame
// sink locks are taken inside it one at a time and never within each other.
void Self::startSystemAudioLoopbackInLoop() {
  MERVO_LOG_INFO("startSystemAudioLoopbackInLoop In");
  // Set when a publication was made, and acted on only after the locks are released: the reapply
  // runs inline on the loop and takes the frame sink lock again.
  bool reapply = false;
  {
    std::lock_guard<std::mutex> sourceLock(m_audioSourceMutex);
    if (!m_loopbackSource) {
      m_loopbackSource = m_loopbackSourceFactory ? m_loopbackSourceFactory() : std::make_shared<ShareAudioSource>();
    }
    const Status started = m_loopbackSource->Start();
    if (!started.ok()) {
      // The capture did not start (no virtual device): nothing is captured,
      // so nothing is published. The source stays "started" after such a
      // failure and would ignore the next start, so it goes.
      MERVO_LOG_ERROR("mervo_sdk: system audio loopback start failed %d", started.code());
      (void)m_loopbackSource->Stop();
      m_loopbackSource.reset();
      // The error goes to the registered target if it is still alive, otherwise to the core
      // callback. If neither exists, the log line is the only trace.
      std::shared_ptr<SourceCallBack> target = m_deviceErrorTarget.lock();
      if (!target) target = coreCallback();
      if (target) target->OnDeviceError(started.code(), started.message().c_str());
      MERVO_LOG_INFO("startSystemAudioLoopbackInLoop Out");
      return;
    }
    const std::string userId = getUserId();
    const std::string roomId = getRoomId();
    {
      std::lock_guard<std::mutex> lock(m_conferenceMutex);
      if (m_conferenceInstance) m_conferenceInstance->recordAddAudioUser(userId, kFrameRecordScreenAudioUser);
    }
    {
      std::lock_guard<std::mutex> micLock(m_micAudioMutex);
      std::shared_ptr<AudioConsumer>& consumer = m_screenAudioPublication.audioConsumer;
      // Made outside a room as well, so that publishScreenAudioOnEntry finds a consumer waiting. A
      // second start keeps the existing one.
      if (!consumer) {
        consumer = std::make_shared<MERVOAudioConsumer>(m_loopbackSource);
        consumer->ConnectSource();
      }
      const std::shared_ptr<IRoomManager> room = currentRoomInstance();
      // The published state keeps a repeated start from publishing twice. Outside a room only the
      // consumer is prepared, and the entry does the publishing.
      if (isRoomState(kRoomStateInRoom) && m_screenAudioPublication.published == kPublishNone && room) {
        AudioEncParam codec;
        TypeConvert::convertAudioCodecType(m_audioEncParam, codec);
        const AudioProcessConfig apm = frame_screenApm(m_screenAudioApmConfig);
        const bool startMuted = m_screenAudioStartMuted;
        if (m_signallingConnected.load()) {
          MERVO_LOG_INFO("[request] call publishAudio func with screen audio in startSystemAudioLoopbackInLoop");
          m_localScreenAudioPublicationId =
              room->publishAudio(roomId, consumer, AudioSourceType::kScreen, codec, startMuted, apm);
          // The exchange makes the first caller win: the replay below and publishScreenAudioLocked
          // test the same flag, so the acquisition is asked for once. It comes second in the
          // condition so that the flag stays false while no recording runs.
          if (m_localRecording && !m_recordScreenAudioAcquisition.exchange(true)) {
            room->enableAudioProcessedFrameAcquisition(roomId, m_localScreenAudioPublicationId, true);
            MERVO_LOG_INFO(
                "enableAudioProcessedFrameAcquisition with true of screen audio for startSystemAudioLoopbackInLoop");
          }
          reapply = true;
        } else {
          // With the signalling down nothing new is published now. If an unpublish is parked for,
          // say, publication 42, it is dropped and 42 goes on with the new consumer. Otherwise the
          // publish is parked with copies of the room, consumer, codec, mute and processing
          // settings as they are at this moment.
          PendingPublishRequest& pending = m_pendingPublishRequests[kRequestScreenAudio];
          if (pending.unpublish) {
            // The publication the parked unpublish would remove stays, fed
            // by the new consumer.
            pending.unpublish = nullptr;
            room->updateAudioConsumer(roomId, m_localScreenAudioPublicationId, consumer);
            // The stop released the recording's acquisition on it.
            if (m_localRecording && !m_recordScreenAudioAcquisition.exchange(true))
              room->enableAudioProcessedFrameAcquisition(roomId, m_localScreenAudioPublicationId, true);
          } else {
            pending.publish = [room, roomId, consumer = consumer, codec, startMuted, apm] {
              return room->publishAudio(roomId, consumer, AudioSourceType::kScreen, codec, startMuted, apm);
            };
            // The recording as it stands at the replay hears the publication.
            pending.afterPublish = [this, room, roomId](int64_t publicationId) {
              if (m_localRecording && !m_recordScreenAudioAcquisition.exchange(true)) {
                room->enableAudioProcessedFrameAcquisition(roomId, publicationId, true);
                MERVO_LOG_INFO(
                    "enableAudioProcessedFrameAcquisition with true of screen audio for startSystemAudioLoopbackInLoop");
              }
            };
          }
        }
        // Set for the parked publish too, so neither a second start nor the entry asks for another
        // one while it waits.
        m_screenAudioPublication.published = kPublishRequested;
        m_screenAudioPublished = true;
      }
    }
    // Taken whether or not the user is in a room, since local frames do not depend on a
    // publication. The removal before the set keeps a restarted source from holding two entries.
    std::lock_guard<std::mutex> sinkLock(m_frameSinkMutex);
    if (m_audioFrameCallbackSink) {
      m_loopbackSource->RemovePushMediaDataCb(kFrameScreenEntry);
      auto weak = makeWeakCallback(m_audioFrameCallbackSink, &Sink::PushMediaDataOfScreenAudio);
      m_loopbackSource->SetPushMediaDataCb([weak](const AudioFrame* frame) { weak(frame); }, kFrameScreenEntry);
      (void)m_audioFrameCallbackSink->Start(LOCAL_SCREEN_AUDIOFRAME_CALLBACK, std::string());
    }
  }
  if (reapply) reapplyPreProcessedScreenAudioCallback();
  MERVO_LOG_INFO("startSystemAudioLoopbackInLoop Out");
}

// The loopback started before the entry goes out with it.
void Self::publishScreenAudioOnEntry() {
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  // Leaves alone a publication that the loopback start has already made or parked.
  if (m_screenAudioPublication.published != kPublishNone) return;
  publishScreenAudioLocked("[request] call publish screen Audio func with screen audio  in onEnterRoom");
}

// The anchor sends the loopback the audience withdrew.
void Self::publishScreenAudioAfterSwitchRole() {
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  // Judges by the publication id and not by the published state: -1 means that no screen audio is
  // out, and any other id is kept.
  if (m_localScreenAudioPublicationId != -1) return;
  publishScreenAudioLocked("[request] call publishAudio func with screen audio in switchRoleInLoop");
}

// The caller must hold m_micAudioMutex, which covers the consumer and the published state. Returns
// quietly when there is no consumer, meaning no loopback was started, or when there is no room.
void Self::publishScreenAudioLocked(const char* line) {
  std::shared_ptr<AudioConsumer> consumer = m_screenAudioPublication.audioConsumer;
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (!consumer || !room) return;
  AudioEncParam codec;
  TypeConvert::convertAudioCodecType(m_audioEncParam, codec);
  const AudioProcessConfig apm = frame_screenApm(m_screenAudioApmConfig);
  MERVO_LOG_INFO("%s", line);
  const std::string roomId = getRoomId();
  m_localScreenAudioPublicationId =
      room->publishAudio(roomId, consumer, AudioSourceType::kScreen, codec, m_screenAudioStartMuted, apm);
  m_screenAudioPublication.published = kPublishRequested;
  m_screenAudioPublished = true;
  // A running recording hears the new publication, as the microphone's.
  if (m_localRecording && !m_recordScreenAudioAcquisition.exchange(true))
    room->enableAudioProcessedFrameAcquisition(roomId, m_localScreenAudioPublicationId, true);
}

// Bundles the screen audio's state in the order its type declares, so that endAudioPublication can
// work on it without naming the members. A changed order here would mix up the fields.
Self::LocalAudioStream Self::screenAudioStream() {
  return {m_screenAudioPublication, m_screenAudioPublished, m_localScreenAudioPublicationId,
          m_recordScreenAudioAcquisition, kRequestScreenAudio, kFrameRecordScreenAudioUser,
          "screen audio"};
}

void Self::stopSystemAudioLoopbackInLoop() {
  MERVO_LOG_INFO("stopSystemAudioLoopbackInLoop In");
  // Held to the end, so a stop cannot interleave with a start or with a registration on the
  // source. The publication is ended first, then the entry is removed, and only then is the
  // capture stopped and released. Without a loopback the second half is skipped.
  std::lock_guard<std::mutex> sourceLock(m_audioSourceMutex);
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  const std::string roomId = getRoomId();
  endAudioPublication(screenAudioStream(), room, roomId, "stopSystemAudioLoopbackInLoop");
  if (m_loopbackSource) {
    m_loopbackSource->RemovePushMediaDataCb(kFrameScreenEntry);
    (void)m_loopbackSource->Stop();
    m_loopbackSource.reset();
  }
  MERVO_LOG_INFO("stopSystemAudioLoopbackInLoop Out");
}

void Self::setSystemAudioLoopbackVolumeInLoop(uint32_t volume) {
  MERVO_LOG_INFO("setSystemAudioLoopbackVolumeInLoop In");
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    // Percent becomes a gain, capped at 1.5: 80 gives 0.8, 150 gives 1.5 and 400 also gives 1.5.
    // The parameter is unsigned, so no lower bound is needed.
    const float ratio = static_cast<float>(std::min(volume, kFrameLoopbackVolumeCap)) / 100.0f;
    MERVO_LOG_INFO("[request] call setLocalSubAudioVolume func in setSystemAudioLoopbackVolumeInLoop");
    room->setLocalSubAudioVolume(getRoomId(), m_localScreenAudioPublicationId, ratio);
  }
  MERVO_LOG_INFO("setSystemAudioLoopbackVolumeInLoop Out");
}

void Self::muteLocalScreenAudioInLoop(bool mute) {
  MERVO_LOG_INFO("muteLocalScreenAudioInLoop In");
  MERVO_LOG_INFO("mervo_sdk: user mute local screen audio: %d", mute ? 1 : 0);
  {
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    m_screenAudioPublication.userMuted = mute;
  }
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    // The screen audio's mute shares the microphone's event codes.
    if (m_logReport) m_logReport->muteLocalAudio(mute);
    if (getUserId().empty()) {
      MERVO_LOG_INFO("mervo_sdk:user id is empty, mute failed");
      return;
    }
    {
      std::lock_guard<std::mutex> micLock(m_micAudioMutex);
      // Recorded before the publication id is tested, so a mute given while nothing is published
      // still counts: the next publish passes it on as its start-muted value.
      m_screenAudioStartMuted = mute;
    }
    if (m_localScreenAudioPublicationId == -1) {
      MERVO_LOG_INFO("mervo_sdk:screen audio pub id is invalid, mute:%d", mute ? 1 : 0);
      return;
    }
    muteAudioPublication(room, kRequestScreenAudio, m_localScreenAudioPublicationId, mute,
                         "muteLocalScreenAudioInLoop");
  }
  MERVO_LOG_INFO("muteLocalScreenAudioInLoop Out");
}

// ---- The audio effect manager and music.

NqRTCAudioEffectManager* Self::getAudioEffectManager() {
  // Two first calls at once would make two managers.
  std::call_once(m_audioEffectManagerOnce,
                 [this] { m_audioEffectManager = std::make_unique<NqRTCAudioEffectManagerImpl>(this, m_logReport); });
  // The facade owns the manager, so callers must not delete it. Every call returns the same
  // pointer.
  return m_audioEffectManager.get();
}

std::shared_ptr<AudioConsumer> Self::musicConsumer() {
  std::lock_guard<std::mutex> lock(m_micAudioMutex);
  return m_musicConsumer;
}

void Self::StartMusicPlay(std::shared_ptr<AudioSource> music) {
  MERVO_LOG_INFO("StartMusicPlay");
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_WARN("StartMusicPlay error user has enter room");
    return;
  }
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  // A held m_musicConsumer marks music as already mixed in. A second start therefore only logs,
  // and neither mixes again nor replaces m_currentMusic. The manager exists only once
  // getAudioEffectManager has been called.
  if (room && m_audioEffectManager && !m_musicConsumer) {
    m_musicConsumer = m_audioEffectManager->getMusicConsumer();
    MERVO_LOG_INFO("[request] call mixSubAudio func in StartMusicPlay");
    // The music is mixed into the microphone's publication, not published by itself. What is mixed
    // is the manager's consumer; the source passed in is only kept in m_currentMusic.
    room->mixSubAudio(getRoomId(), m_localAudioPublicationId, SubAudioSource::kMusic, m_musicConsumer);
    m_currentMusic = std::move(music);
    return;
  }
  if (m_musicConsumer) {
    MERVO_LOG_WARN("StartMusicPlay repeat ");
  } else {
    MERVO_LOG_WARN("StartMusicPlay error unknown ");
  }
}

void Self::StopMusicPlay() {
  MERVO_LOG_INFO("StopMusicPlay");
  const std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (!room) {
    MERVO_LOG_INFO("StopMusicPlay error m_roomInstance is null");
    return;
  }
  std::lock_guard<std::mutex> micLock(m_micAudioMutex);
  MERVO_LOG_INFO("[request] call unmixSubAudio func in StopMusicPlay");
  room->unmixSubAudio(getRoomId(), m_localAudioPublicationId, SubAudioSource::kMusic);
  // Clearing the consumer is what lets the next StartMusicPlay mix again.
  m_musicConsumer.reset();
}

void Self::stopAllMusicOnExit() {
  // No manager means getAudioEffectManager was never called, so there is nothing to stop. The test
  // also avoids creating one just for the exit.
  if (m_audioEffectManager) m_audioEffectManager->stopAllMusic();
}

// This hook and the next only log that they were called. Their arguments are unused, and no device
// is switched here.
void Self::OnDeviceChange(const char* /*deviceId*/, int32_t /*type*/, int32_t /*state*/) {
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::OnDeviceChange In");
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::OnDeviceChange Out");
}

void Self::onDefaultDeviceChange(const char* /*previousDeviceId*/, const char* /*newDeviceId*/, int32_t /*type*/) {
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onDefaultDeviceChange In");
  MERVO_LOG_INFO("mervo::NqRTCCloudImpl::onDefaultDeviceChange Out");
}

}  // namespace mervo
