/*
 * Keeps a table of what each remote participant publishes and turns requests to subscribe, show,
 * mute or record those streams into room manager calls. A subscribe checks that table, gets a
 * subscription id, notes it in one map by user and one by id, then connects the stream's
 * registered source to consumers that feed a view, a render callback or the recording. While the
 * connection is down, requests wait in cacheRequests_ by stream id until doCacheSubscribeRequests
 * replays them. conferenceMutex_ guards the participant tables; the id maps, callback cache,
 * recording, watermark filters and volume buffers have their own locks, and conferenceMutex_ comes
 * first where it nests with one of them.
 */
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/modules/filter/video_ffmpeg_filter.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/multi_audio_sink.h"

#include <chrono>
#include <cstring>
#include <set>
#include <utility>

namespace mervo {

namespace {

// Passed where a call takes a stream id or a layer and none is meant. For audio an empty stream id
// stands for the user's microphone and screen audio together.
const std::string kEmpty;

// Turns a layer type into the rid kept in the camera entry: 1, 2 and 3 give h, m and l. Another
// number gives the empty rid, which is also what an entry holds when its camera was subscribed
// without layers.
std::string ridOfLayer(int32_t type) {
  switch (type) {
    case 1:
      return "h";
    case 2:
      return "m";
    case 3:
      return "l";
    default:
      return "";
  }
}

// A new subscription without a layer asks for none (0); a switch to no
// layer asks for the big one.
int32_t newSubscriptionType(const std::string& rid) {
  if (rid == "h") return 1;
  if (rid == "m") return 2;
  if (rid == "l") return 3;
  return 0;
}

// Reuses the mapping above but turns its 0 into 1: switchType("l") is 3, while switchType("") is 1
// although newSubscriptionType("") is 0.
int32_t switchType(const std::string& rid) {
  const int32_t type = newSubscriptionType(rid);
  return type == 0 ? 1 : type;
}

// The stream type reported with render-callback frames of a camera layer.
int32_t streamTypeOfRid(const std::string& rid) {
  if (rid == "m") return MERVOVideoStreamType_MIDDLE;
  if (rid == "l") return MERVOVideoStreamType_SMALL;
  return MERVOVideoStreamType_BIG;
}

// The same answer as streamTypeOfRid, but from the numeric layer kept in the subscription maps. 0
// (no layer) and 1 both come out as BIG.
int32_t streamTypeOfStype(int32_t stype) {
  if (stype == 3) return MERVOVideoStreamType_SMALL;
  if (stype == 2) return MERVOVideoStreamType_MIDDLE;
  return MERVOVideoStreamType_BIG;
}

// A consumer made over an earlier subscription's source delivers nothing
// more: each subscription of the room core registers a source of its own.
bool onOtherSource(const std::shared_ptr<MERVOVideoConsumer>& consumer, const std::shared_ptr<VideoSource>& source) {
  // A missing consumer answers false here, so callers that must create one test for null
  // separately.
  return consumer && consumer->source() != source;
}

// Camera and screen sources are found the same way, under a key built from the local user's id and
// the stream id. The result is null until the source is registered, so callers have to check it.
std::shared_ptr<VideoSource> remoteVideoSource(const std::string& localUserId, const std::string& streamId) {
  return MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey(localUserId, streamId));
}

// The pull function of one remote audio stream, holding the source.
AudioPullCallback pullFrom(const std::shared_ptr<RemoteAudioSource>& source) {
  // The capture by value shares ownership: whoever stores this callback keeps the source alive
  // until the callback is replaced or cleared. That is why the destructor clears it on the mixing
  // sink.
  return [source](AudioFrame* frame) { source->GetAudioData(frame); };
}

// The mix for one consumer; silence once the conference has let the mixer go.
AudioPullCallback pullMix(const std::shared_ptr<MultiAudioSink>& sink, const char* name) {
  // The mixer is captured weakly because the speaker and the application's callback sink may hold
  // this callback longer than the conference lives. The name is copied into a string, so the
  // callback does not depend on the caller's pointer.
  return [weak = std::weak_ptr<MultiAudioSink>(sink), consumer = std::string(name)](AudioFrame* frame) {
    if (const std::shared_ptr<MultiAudioSink> mixer = weak.lock()) {
      mixer->readFrame(consumer, frame);
    } else if (frame && frame->data_ && frame->length_ > 0) {
      // Without the wipe the reader would get whatever its buffer held before.
      std::memset(frame->data_, 0, static_cast<size_t>(frame->length_));
    }
  };
}

// A view sink made on first use gets the default render parameters; an
// update of a running one stops it before it moves to the view.
void startViewSink(std::shared_ptr<VideoSink>& sink, void* view, bool update,
                   const std::function<std::shared_ptr<VideoSink>()>& factory) {
  // Remembered before the factory runs, because afterwards the sink is set in either case and the
  // two could not be told apart.
  const bool created = !sink;
  if (created) sink = factory();
  if (update && !created) {
    sink->Stop();
  } else if (created) {
    // Reached for a sink made just now, with or without update. A sink that existed before keeps
    // the parameters given through setRemoteVideoSinkParams, also when it moves to another view.
    sink->SetRenderParams({MERVOVideoRotation_0, 1, 2, MERVOColorSpace_BT709_LIMITED});
  }
  sink->SetRenderWindow(view);
  sink->Start();
}

}  // namespace

// The room manager is shared with the caller and is let go in the destructor. The watermark text
// may be empty; getWatermarkFilter then draws the local user's id instead.
NqRTCConference::NqRTCConference(std::shared_ptr<IRoomManager> roomManager, const std::string& userId,
                                 const std::string& watermarkText)
    : roomManager_(std::move(roomManager)), userId_(userId), watermarkText_(watermarkText) {
  // The default maker of view sinks. setViewSinkFactory can replace it, which affects sinks
  // created after that.
  viewSinkFactory_ = [] { return std::make_shared<MacRenderSink>(); };
  MERVO_LOG_INFO("mervo_sdk: Create NqRTCConference Instance: %p", static_cast<void*>(this));
}

NqRTCConference::~NqRTCConference() {
  // The recording pulls from the mixing sink through a plain pointer: it goes
  // before the sink does.
  destroyLocalRecord();
  // Needs roomManager_ and currentRoomId_, which is why both are let go further down: with no room
  // manager, unsubscribeStream would send nothing.
  removeAllStream();
  // Drops the pull function that shares ownership of the room's mixed audio source.
  if (multiAudioSink_) multiAudioSink_->SetPullDataCb(nullptr);
  currentRoomId_.clear();
  // The speaker sink comes from the registry and may outlive this object, so its pull function is
  // taken away before it is stopped and released.
  if (speakerSink_) {
    speakerSink_->SetPullDataCb(nullptr);
    speakerSink_->Stop();
    speakerSink_.reset();
  }
  if (multiAudioSink_) multiAudioSink_->unregisterSink(MultiAudioSink::kPlayerName);
  roomManager_.reset();
  // The names are unregistered before the mixer stops. Pull functions handed out earlier hold the
  // mixer weakly and write silence once the last reference is gone.
  if (multiAudioSink_) {
    multiAudioSink_->unregisterSink(MultiAudioSink::kUserCallbackName);
    multiAudioSink_->unregisterSink(MultiAudioSink::kRecordCallbackName);
    multiAudioSink_->Stop();
    multiAudioSink_.reset();
  }
  MERVO_LOG_DEBUG("mervo_sdk: Destroy NqRTCConference Instance: %p", static_cast<void*>(this));
}

// The room id goes out with the room manager calls made here and is also the registry key of the
// room's mixed audio. While it is empty doMultiAudioSink returns -1, so it has to be set before
// that call.
void NqRTCConference::setCurrentRoomId(const std::string& roomId) {
  // The volume thread reads the room id under the conference lock.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  currentRoomId_ = roomId;
  MERVO_LOG_INFO("mervo_sdk: Set currentRoomId(%s)", currentRoomId_.c_str());
}

// The factory runs when a user's first view is started. Sinks that exist already are kept, so a
// replacement has to be set before the views it is meant for.
void NqRTCConference::setViewSinkFactory(ViewSinkFactory factory) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  viewSinkFactory_ = std::move(factory);
}

// ---------------------------------------------------------------------------
// Participant streams

void NqRTCConference::removeAllStream() {
  // Unsubscribes screens, then cameras, then audio, and empties the participant table last,
  // because unsubscribeStream finds streams and their state there. The camera and screen entries
  // stay in their maps, with their sinks and consumers released.
  MERVO_LOG_INFO("mervo_sdk: RemoveAllStream");
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  std::set<std::string> screenUsers;
  // The loop walks a copy, so nothing called from its body can invalidate the iteration.
  for (const auto& [user, entry] : std::map<std::string, RemoteScreenStream>(participantScreenStreams_)) {
    if (user.empty()) continue;
    screenUsers.insert(user);
    unsubscribeStream(user, kEmpty, kMediaScreen);
  }
  // Sinks and consumers go after the unsubscribes, in one pass over the names gathered above.
  resetRemoteScreenSinks(std::vector<std::string>(screenUsers.begin(), screenUsers.end()));
  std::set<std::string> videoUsers;
  for (const auto& [user, entry] : std::map<std::string, RemoteVideoStream>(participantVideoStreams_)) {
    if (user.empty()) continue;
    videoUsers.insert(user);
    unsubscribeStream(user, kEmpty, kMediaVideo);
  }
  resetRemoteVideoSinks(std::vector<std::string>(videoUsers.begin(), videoUsers.end()));
  std::vector<std::string> users;
  for (const auto& [user, info] : participantStreamsInfo_) users.push_back(user);
  // The empty stream id makes this drop both the microphone and the screen audio of the user.
  for (const std::string& user : users) unsubscribeStream(user, kEmpty, kMediaAudio);
  participantStreamsInfo_.clear();
}

void NqRTCConference::removeAllStreamByUserId(const std::string& userId) {
  MERVO_LOG_INFO("mervo_sdk: RemoveAllStreamByUserId, userid(%s)", userId.c_str());
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  // The three bits are handled in one call. It has to come before the erase below, since
  // unsubscribeStream does nothing for a user missing from the table.
  unsubscribeStream(userId, kEmpty, kMediaVideo | kMediaAudio | kMediaScreen);
  // If the connection is down, the unsubscribes parked above outlive this row. The replay then
  // finds the subscriptions through the id maps, see unsubscribeBySubIds.
  participantStreamsInfo_.erase(userId);
  // The leaving user's consumers would otherwise keep its remote sources
  // alive until the next reset.
  if (participantVideoStreams_.count(userId)) resetRemoteVideoSinks({userId});
  if (participantScreenStreams_.count(userId)) resetRemoteScreenSinks({userId});
}

// Files one published stream into the user's slots: microphone, screen audio, camera or screen.
// Slots of media the stream does not carry keep their values, so several streams of one user add
// up to one row. subscribeState is left alone, so a repeated notice does not make a running
// subscription look new.
void NqRTCConference::addOrUpdateParticipantStream(const Stream& stream) {
  if (stream.userId.empty()) {
    MERVO_LOG_WARN("mervo_sdk: stream userid is empty");
    return;
  }
  // Also turns away a forwarded stream that came without media information, under the same log
  // text.
  if (stream.type != StreamType::kForward || !stream.hasMediaInfo) {
    MERVO_LOG_WARN("mervo_sdk: stream type is mixed.");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: AddOrUpdateParticipantStream, userid(%s), has_audio(%d), has_video(%d)",
                 stream.userId.c_str(), stream.hasAudio ? 1 : 0, stream.hasVideo ? 1 : 0);
  // Creates the row when the user is seen for the first time.
  ParticipantStreamInfo& info = participantStreamsInfo_[stream.userId];
  info.userId = stream.userId;
  if (stream.hasAudio) {
    // Audio from a source other than the screen is filed as microphone audio.
    MediaStreamSlot& slot = stream.audioSource == AudioSourceType::kScreen ? info.screenAudio : info.micAudio;
    slot.streamId = stream.streamId;
    // Mute is stored inverted: a muted stream is known but not available, and subscribing to it by
    // name is refused.
    slot.available = !stream.audioMuted;
  }
  if (stream.hasVideo) {
    if (stream.videoSource == VideoSourceType::kCamera) {
      info.video.streamId = stream.streamId;
      info.video.available = !stream.videoMuted;
      // The layer list is replaced, not merged. Without simulcast it stays empty, and a later
      // camera subscribe then asks for no layer at all.
      info.videoSimulcast.clear();
      if (stream.hasSimulcast) {
        for (const crovik::SimulcastLayer& layer : stream.simulcastLayers)
          info.videoSimulcast.push_back({static_cast<int32_t>(layer.rid), layer.maxWidth, layer.maxHeight});
      }
    } else if (stream.videoSource == VideoSourceType::kScreen) {
      info.screen.streamId = stream.streamId;
      info.screen.available = !stream.videoMuted;
      info.screenPaused = stream.videoPaused;
    }
  }
}

// Replaces the camera's layer list and, if the camera has an entry, moves its subscription to a
// layer that is still offered. Notices for an unknown user, an empty id or a stream other than the
// user's current camera are ignored.
void NqRTCConference::updateStream(const std::string& userId, const std::string& streamId,
                                   const Simulcast& simulcast) {
  // A unique_lock, because the branch without layers gives the lock back before it resets the
  // sinks.
  std::unique_lock<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: UpdateStream, userid(%s), streamid(%s)", userId.c_str(), streamId.c_str());
  if (streamId.empty()) return;
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return;
  ParticipantStreamInfo& info = found->second;
  if (info.video.streamId.empty() || info.video.streamId != streamId) return;
  info.videoSimulcast.clear();
  for (const crovik::SimulcastLayer& layer : simulcast)
    info.videoSimulcast.push_back({static_cast<int32_t>(layer.rid), layer.maxWidth, layer.maxHeight});
  auto shown = participantVideoStreams_.find(userId);
  if (shown == participantVideoStreams_.end()) return;
  if (info.videoSimulcast.empty()) {
    MERVO_LOG_INFO("userid (%s) video VideoSimulcast is empty UnSubscribe video ", userId.c_str());
    unsubscribeStream(userId, streamId, kMediaVideo);
    lock.unlock();
    // Takes the conference lock again by itself, once per user.
    resetRemoteVideoSinks({userId});
    return;
  }
  const std::string rid = shown->second.rid;
  bool hasMiddle = false;
  bool hasSmall = false;
  for (const SimulcastLayer& layer : info.videoSimulcast) {
    // The layer in use is still on offer, so there is nothing to switch.
    if (ridOfLayer(layer.type) == rid) return;
    hasMiddle = hasMiddle || layer.type == 2;
    hasSmall = hasSmall || layer.type == 3;
  }
  // A middle stream falls to small and a small one rises to middle if that layer exists; otherwise
  // the first listed layer is taken. With m in use, layers 1 and 3 give 3, while layer 1 alone
  // gives 1. With h in use, layers 2 and 3 in that order give 2.
  int32_t target = info.videoSimulcast.front().type;
  // Goes into the warning below and has no other use.
  int32_t caseNumber = 8;
  if (rid == "m" && hasSmall) {
    target = 3;
    caseNumber = 6;
  } else if (rid == "l" && hasMiddle) {
    target = 2;
    caseNumber = 7;
  }
  const std::string targetRid = ridOfLayer(target);
  MERVO_LOG_INFO("userid (%s) video VideoSimulcast change current is (%s)", userId.c_str(), targetRid.c_str());
  int64_t subId = 0;
  if (getSubId(userId, streamId, subId)) {
    if (roomManager_) roomManager_->switchSimulcast(currentRoomId_, subId, static_cast<SimulcastType>(target));
    // The stored layer moves when a subscription id was found. Without one it keeps the old value,
    // so the next layer list or subscribe still sees a difference to act on.
    shown->second.rid = targetRid;
  } else {
    MERVO_LOG_WARN("can not find the subid of streamid %s userid %s [%d]", streamId.c_str(), userId.c_str(),
                   caseNumber);
  }
}

// Applies mute changes of one stream and reports in changed which media flipped. Bits are added
// with or, so the caller has to start from a defined value. A notice that repeats the known state
// adds no bit, though the video consumers are told the mute state again.
void NqRTCConference::userStatusUpdate(const std::string& userId, const std::string& streamId,
                                       const LiveStatus& status, uint8_t& changed) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: UserStatusUpdate, userid(%s), streamid(%s)", userId.c_str(), streamId.c_str());
  if (streamId.empty()) return;
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return;
  ParticipantStreamInfo& info = found->second;
  if (status.hasAudio) {
    // Both audio slots are compared with the stream id, so one loop serves microphone and screen
    // audio.
    for (MediaStreamSlot* slot : {&info.micAudio, &info.screenAudio}) {
      if (slot->streamId.empty() || slot->streamId != streamId) continue;
      const bool available = !status.audioMuted;
      if (available != slot->available) changed |= kMediaAudio;
      slot->available = available;
      MERVO_LOG_DEBUG("mervo_sdk: UserStatusUpdate, userid(%s), audio_muted(%d)", userId.c_str(),
                      status.audioMuted ? 1 : 0);
    }
  }
  if (!info.video.streamId.empty() && info.video.streamId == streamId && status.hasVideo) {
    const bool available = !status.videoMuted;
    if (available != info.video.available) changed |= kMediaVideo;
    info.video.available = available;
    MERVO_LOG_DEBUG("mervo_sdk: UserStatusUpdate, userid(%s), video_muted(%d)", userId.c_str(),
                    status.videoMuted ? 1 : 0);
    auto shown = participantVideoStreams_.find(userId);
    if (shown != participantVideoStreams_.end()) {
      // The view and the render callback have a consumer each, and each may be missing, for
      // example before the source was registered.
      if (shown->second.viewConsumer) shown->second.viewConsumer->SetMute(status.videoMuted);
      if (shown->second.callbackConsumer) shown->second.callbackConsumer->SetMute(status.videoMuted);
    }
  }
  if (!info.screen.streamId.empty() && info.screen.streamId == streamId) {
    const bool available = !status.videoMuted;
    if (available != info.screen.available) changed |= kMediaScreen;
    info.screen.available = available;
    MERVO_LOG_DEBUG("mervo_sdk: UserStatusUpdate, userid(%s), screen_muted(%d)", userId.c_str(),
                    status.videoMuted ? 1 : 0);
    auto shown = participantScreenStreams_.find(userId);
    if (shown != participantScreenStreams_.end()) {
      if (shown->second.viewConsumer) shown->second.viewConsumer->SetMute(status.videoMuted);
      if (shown->second.callbackConsumer) shown->second.callbackConsumer->SetMute(status.videoMuted);
    }
  }
}

// Unsubscribes first and empties the slots afterwards, because the unsubscribe reads the stream id
// and state from them. For audio the stream id picks the slot and an empty id clears both; the
// camera and screen slots are cleared by the mask alone. The user's row stays.
void NqRTCConference::streamUnavailable(const std::string& userId, const std::string& streamId,
                                        uint32_t mediaTypes) {
  MERVO_LOG_INFO("mervo_sdk: StreamUnavailable, userid(%s),streamid(%s), mediaType(%d)", userId.c_str(),
                 streamId.c_str(), static_cast<int32_t>(mediaTypes));
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!participantStreamsInfo_.count(userId)) return;
  // Must come before the slots are emptied: with the stream id gone, getSubId could no longer find
  // the subscription.
  unsubscribeStream(userId, streamId, static_cast<MediaType>(mediaTypes));
  // The unsubscribe may not have removed the entry, but look it up anew.
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return;
  ParticipantStreamInfo& info = found->second;
  if (mediaTypes & kMediaAudio) {
    for (MediaStreamSlot* slot : {&info.micAudio, &info.screenAudio})
      if (streamId.empty() || streamId == slot->streamId) *slot = MediaStreamSlot{};
  }
  if (mediaTypes & kMediaVideo) {
    info.video = MediaStreamSlot{};
    info.videoSimulcast.clear();
  }
  if (mediaTypes & kMediaScreen) {
    info.screen = MediaStreamSlot{};
    info.screenPaused = false;
  }
}

// Tells which media a stream id stands for, as a mask. One id may match several slots, for example
// a stream that carries microphone and camera gives kMediaAudio | kMediaVideo. An unknown user or
// stream gives 0.
uint8_t NqRTCConference::getStreamMediaTypes(const std::string& userId, const std::string& streamId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  // Unused slots hold an empty id, so an empty argument would match each of them and report media
  // that does not exist.
  if (streamId.empty()) return 0;
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return 0;
  const ParticipantStreamInfo& info = found->second;
  uint8_t types = 0;
  if (streamId == info.micAudio.streamId || streamId == info.screenAudio.streamId) types = kMediaAudio;
  if (streamId == info.video.streamId) types |= kMediaVideo;
  if (streamId == info.screen.streamId) types |= kMediaScreen;
  return types;
}

// Stores the new paused flag and hands back the old one under one lock, so a caller can tell a
// real change from a repeated notice. When it returns false, previous has not been written and
// must not be read.
bool NqRTCConference::exchangeScreenPaused(const std::string& userId, const std::string& streamId, bool paused,
                                          bool& previous) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return false;
  ParticipantStreamInfo& info = found->second;
  if (info.screen.streamId.empty() || info.screen.streamId != streamId) return false;
  previous = info.screenPaused;
  info.screenPaused = paused;
  return true;
}

// Shared by the camera and screen resets. It empties the four pointers but leaves the map entry,
// so a camera's rid survives. A later subscribe builds new consumers; the view has to be started
// again by its own call.
void NqRTCConference::resetVideoEntry(std::shared_ptr<MERVOVideoConsumer>& viewConsumer,
                                      std::shared_ptr<VideoSink>& viewSink,
                                      std::shared_ptr<MERVOVideoConsumer>& callbackConsumer,
                                      std::shared_ptr<NqRTCVideoRenderCallbackSink>& callbackSink) {
  if (viewSink) {
    viewSink->Stop();
    viewSink.reset();
  }
  // The consumers are detached before the callback sink is stopped, so frames are no longer
  // directed at a sink that is going away.
  if (viewConsumer) viewConsumer->SetCallback(nullptr);
  if (callbackConsumer) callbackConsumer->SetCallback(nullptr);
  if (callbackSink) {
    callbackSink->Stop();
    callbackSink.reset();
  }
  viewConsumer.reset();
  callbackConsumer.reset();
}

// Releases the camera sinks and consumers of the given users without unsubscribing them. The lock
// is taken per user, so other threads can get in between two users unless the caller holds it
// already.
void NqRTCConference::resetRemoteVideoSinks(const std::vector<std::string>& userIds) {
  for (const std::string& user : userIds) {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    auto found = participantVideoStreams_.find(user);
    if (found == participantVideoStreams_.end()) {
      MERVO_LOG_INFO("can not find userid(%s) from participant video streams.", user.c_str());
    } else {
      RemoteVideoStream& entry = found->second;
      resetVideoEntry(entry.viewConsumer, entry.viewSink, entry.callbackConsumer, entry.callbackSink);
      MERVO_LOG_INFO("reset userid(%s) video sink and callback.", user.c_str());
    }
    if (participantStreamsInfo_.count(user))
      MERVO_LOG_INFO("find userid(%s) from participant streams info.", user.c_str());
  }
}

// The screen counterpart, with the same locking per user. Users without an entry are logged and
// skipped.
void NqRTCConference::resetRemoteScreenSinks(const std::vector<std::string>& userIds) {
  for (const std::string& user : userIds) {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    auto found = participantScreenStreams_.find(user);
    if (found == participantScreenStreams_.end()) {
      MERVO_LOG_INFO("can not find userid(%s) from participant screen streams.", user.c_str());
    } else {
      RemoteScreenStream& entry = found->second;
      resetVideoEntry(entry.viewConsumer, entry.viewSink, entry.callbackConsumer, entry.callbackSink);
      MERVO_LOG_INFO("reset userid(%s) screen sink and callback.", user.c_str());
    }
    if (participantStreamsInfo_.count(user))
      MERVO_LOG_INFO("find userid(%s) from participant streams info.", user.c_str());
  }
}

// Hands out a copy, so the caller can walk it without the lock. A user who was asked for but has
// no live subscription gives true with an empty list, because subscribeStream adds the key first.
bool NqRTCConference::getStreamsOfUser(const std::string& userId, std::vector<SubscriptionEntry>& streams) {
  streams.clear();
  std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
  auto found = userIdKeyMap_.find(userId);
  if (found == userIdKeyMap_.end()) {
    MERVO_LOG_INFO("invalid user id %s", userId.c_str());
    return false;
  }
  streams = found->second;
  return true;
}

// The looked-up entry is copied out. On false the output still holds what the caller put there.
bool NqRTCConference::getUserIdBySubId(int64_t subId, SubscriptionInfo& info) {
  std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
  auto found = subIdKeyMap_.find(subId);
  if (found == subIdKeyMap_.end()) {
    MERVO_LOG_INFO("invalid subId %lld", static_cast<long long>(subId));
    return false;
  }
  info = found->second;
  return true;
}

// Removes one subscription from both maps. An id missing in the first map ends the call with false
// and leaves the second alone; once the first erase worked the result is true, even if no user's
// list had the id.
bool NqRTCConference::eraseSubId(int64_t subId) {
  {
    // The two map locks are taken one after the other, not together, so for a moment the id can be
    // gone from one map and still be in the other.
    std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
    if (!subIdKeyMap_.erase(subId)) {
      MERVO_LOG_INFO("erase from SubIdKeyMap error,subId %lld", static_cast<long long>(subId));
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
  for (auto& [user, entries] : userIdKeyMap_) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->subId != subId) continue;
      // The iterator is dead after the erase, and the return right below keeps the loop from using
      // it. The user's key stays, possibly with an empty list.
      entries.erase(it);
      MERVO_LOG_INFO("erase from UserIdKeyMap suss,subId %lld", static_cast<long long>(subId));
      return true;
    }
  }
  return true;
}

// Removes a user from both maps, starting with the map by user. It forgets the ids without telling
// the room manager, so it does not end the subscriptions themselves.
bool NqRTCConference::eraseUserId(const std::string& userId) {
  {
    std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
    if (!userIdKeyMap_.erase(userId)) {
      MERVO_LOG_INFO("erase from UserIdKeyMap error,userId %s", userId.c_str());
      return false;
    }
    MERVO_LOG_INFO("erase from UserIdKeyMap suss,userId %s", userId.c_str());
  }
  std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
  for (auto it = subIdKeyMap_.begin(); it != subIdKeyMap_.end();) {
    if (it->second.userId == userId) {
      // erase returns the next position, which is why the loop header has no increment.
      it = subIdKeyMap_.erase(it);
      MERVO_LOG_INFO("erase from SubIdKeyMap suss,userId %s", userId.c_str());
    } else {
      ++it;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Subscribing

int32_t NqRTCConference::subscribeAudio(const std::string& userId, const std::string& streamId) {
  // An empty stream id asks for the user's microphone and screen audio together. Returns 0, or -1
  // when the request could not be carried out.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: SubcribeAudio - userid(%s), streamid(%s)", userId.c_str(), streamId.c_str());
  return subscribeStream(userId, streamId, kMediaAudio, kEmpty);
}

// The rid has to be h, m or l. The stream id is left empty because the camera path takes it from
// the participant table, and a user has one camera slot.
int32_t NqRTCConference::subscribeVideo(const std::string& userId, const std::string& rid) {
  MERVO_LOG_INFO("mervo_sdk: SubcribeVideo - userid(%s), rid(%s)", userId.c_str(), rid.c_str());
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  return subscribeStream(userId, kEmpty, kMediaVideo, rid);
}

// A screen has no layers here, so neither a rid nor a stream id is passed on.
int32_t NqRTCConference::subscribeScreen(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: SubcribeScreen - userid(%s)", userId.c_str());
  return subscribeStream(userId, kEmpty, kMediaScreen, kEmpty);
}

// The common entry for new requests, repeated ones and replays from the cache. mediaType has to be
// a single kind, not a mask as in unsubscribeStream: a combination ends in the default case and
// returns 0 without subscribing.
int32_t NqRTCConference::subscribeStream(const std::string& userId, const std::string& streamId, MediaType mediaType,
                                         const std::string& rid) {
  // A replayed request runs without the caller's lock.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("userId:%s,streamId:%s,mediaType:%d,rid:%s", userId.c_str(), streamId.c_str(), mediaType,
                 rid.c_str());
  if (!roomManager_) {
    MERVO_LOG_ERROR("mervo_sdk: RoomInstance is null");
    return -1;
  }
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) {
    MERVO_LOG_WARN("mervo_sdk: StreamInfo is not exist, userid(%s), mediaType(%d)", userId.c_str(), mediaType);
    return -1;
  }
  {
    std::lock_guard<std::mutex> mapLock(userIdKeyMapMutex_);
    // The key must exist before a subscription is made, because addToUserIdKeyMap refuses users it
    // does not find and the new id would then be missing from the user's list.
    if (!userIdKeyMap_.count(userId)) {
      userIdKeyMap_[userId];
      MERVO_LOG_INFO("insert into UserIdKeyMap,new userid %s", userId.c_str());
    }
  }
  switch (mediaType) {
    case kMediaVideo:
      return subscribeCameraLocked(userId, found->second, rid);
    case kMediaScreen:
      return subscribeScreenLocked(userId, found->second, rid);
    case kMediaAudio:
      return subscribeAudioLocked(userId, streamId, found->second, rid);
    default:
      return 0;
  }
}

// Picks the layer, then starts a subscription, switches a running one or parks the request, and
// wires the source at the end. The caller holds conferenceMutex_. A source that is not registered
// yet gives -1 although the subscription was made; calling again once it is there completes the
// wiring.
int32_t NqRTCConference::subscribeCameraLocked(const std::string& userId, ParticipantStreamInfo& info,
                                               const std::string& rid) {
  if (rid != "h" && rid != "m" && rid != "l") {
    MERVO_LOG_WARN("mervo_sdk: Params is error, rid(%s)", rid.c_str());
    return -1;
  }
  const std::string videoStreamId = info.video.streamId;
  if (!info.video.available || videoStreamId.empty()) {
    MERVO_LOG_WARN("mervo_sdk: VideoStream is not exist, userid(%s)", userId.c_str());
    return -1;
  }
  bool hasBig = false;
  bool hasMiddle = false;
  bool hasSmall = false;
  for (const SimulcastLayer& layer : info.videoSimulcast) {
    hasBig = hasBig || layer.type == 1;
    hasMiddle = hasMiddle || layer.type == 2;
    hasSmall = hasSmall || layer.type == 3;
  }
  // A missing middle or small layer is replaced by the nearest one on offer. Asking m with layers
  // 1 and 3 gives l, asking l with layer 1 alone gives h. A request for h is passed on as asked.
  std::string chosen = rid;
  if (rid == "m" && !hasMiddle) {
    chosen = hasSmall ? "l" : (hasBig ? "h" : "");
    MERVO_LOG_INFO("mervo_sdk: MiddleVideoStream is not exist, userid(%s),type(%s)", userId.c_str(), chosen.c_str());
  } else if (rid == "l" && !hasSmall) {
    chosen = hasMiddle ? "m" : (hasBig ? "h" : "");
    MERVO_LOG_INFO("mervo_sdk: SmallVideoStream is not exist, userid(%s),type(%s)", userId.c_str(), chosen.c_str());
  }
  if (info.videoSimulcast.empty()) {
    // Without layers the empty rid makes a new subscription ask for type 0.
    chosen.clear();
    MERVO_LOG_INFO("mervo_sdk: not exist big/middle/small stream, userid(%s)", userId.c_str());
  }
  auto shown = participantVideoStreams_.find(userId);
  MERVO_LOG_INFO("participantVideoStreams count is: %d , current status is: %d ",
                 shown != participantVideoStreams_.end() ? 1 : 0, info.video.subscribeState);
  RequestKind kind = RequestKind::kNew;
  // Both conditions are needed: an entry can exist without a subscription, for instance when the
  // application set the view first.
  if (shown != participantVideoStreams_.end() && info.video.subscribeState != 0) {
    kind = RequestKind::kRepeated;
    // With the same layer nothing is sent. The call still goes on to the wiring, so a view or
    // callback set in the meantime gets connected.
    if (chosen != shown->second.rid) {
      int64_t subId = 0;
      auto parked = cacheRequests_.find(videoStreamId);
      // An id in the map means the room core has the subscription, so its layer can be switched in
      // place.
      if (getSubId(userId, videoStreamId, subId)) {
        roomManager_->switchSimulcast(currentRoomId_, subId, static_cast<SimulcastType>(switchType(chosen)));
      } else if (!connected_.load() && parked != cacheRequests_.end() && parked->second.pendingSubscribeVideo) {
        // Only parked so far: recovery subscribes the layer asked last.
        parked->second.subscribeVideoTask = [this, userId, videoStreamId, rid] {
          subscribeStream(userId, videoStreamId, kMediaVideo, rid);
        };
      } else {
        MERVO_LOG_WARN("invalid stream id %s", videoStreamId.c_str());
        // Leaves before the stored rid is changed, so a later request for the same layer is not
        // mistaken for one already done.
        return -1;
      }
      MERVO_LOG_INFO("mervo_sdk: UpdateSubscribe remoteVideoStream, userid(%s), rid(%s)", userId.c_str(),
                     chosen.c_str());
      shown->second.rid = chosen;
    }
  } else {
    const int32_t type = newSubscriptionType(chosen);
    if (connected_.load()) {
      MERVO_LOG_INFO("SubscribeVideoExt has started,stype(%d)!", type);
      subscribeVideoExt(currentRoomId_, userId, videoStreamId, type);
    } else {
      // Read before anything below changes it: this is the layer the room core still sends if an
      // unsubscribe is waiting in the cache.
      const std::string liveRid = shown != participantVideoStreams_.end() ? shown->second.rid : kEmpty;
      const bool cancelled = parkSubscribe(
          kMediaVideo, userId, videoStreamId,
          [this, userId, videoStreamId, rid] { subscribeStream(userId, videoStreamId, kMediaVideo, rid); },
          "cache subscribe video request,stream id:%s", "erase cache subscribe video request,stream id:%s");
      // The subscription whose unsubscribe was cancelled lives on with the
      // layer it had: switch it to the one asked now.
      int64_t subId = 0;
      // Example: a camera runs on h, the connection drops, the application unsubscribes and then
      // subscribes with l. The parked unsubscribe is dropped, the old subscription id is still in
      // the map, and the running subscription is switched to type 3.
      if (cancelled && liveRid != chosen && getSubId(userId, videoStreamId, subId)) {
        roomManager_->switchSimulcast(currentRoomId_, subId, static_cast<SimulcastType>(switchType(chosen)));
        MERVO_LOG_INFO("mervo_sdk: UpdateSubscribe remoteVideoStream, userid(%s), rid(%s)", userId.c_str(),
                       chosen.c_str());
      }
    }
    // subscribeState goes from 0 (not requested) to 1 (requested), and onSubscribeResult makes it
    // 2 (confirmed). It is set to 1 for a parked request too, so that a repeat is recognised.
    info.video.subscribeState = 1;
    MERVO_LOG_INFO("mervo_sdk: Start subscribe remoteVideoStream, userid(%s), rid(%s)", userId.c_str(),
                   chosen.c_str());
    participantVideoStreams_[userId].rid = chosen;
  }
  MERVO_LOG_INFO("subscribe video , stream is %s ", videoStreamId.c_str());
  // Runs for repeated requests as well, which is how a view sink started after the first subscribe
  // gets its frames.
  return wireCameraLocked(userId, videoStreamId, chosen, kind);
}

// Like the camera path but without layers, so a repeated request has nothing to switch and goes
// straight to the wiring. The rid is merely carried into the replayed call. The caller holds
// conferenceMutex_.
int32_t NqRTCConference::subscribeScreenLocked(const std::string& userId, ParticipantStreamInfo& info,
                                               const std::string& rid) {
  const std::string screenStreamId = info.screen.streamId;
  if (!info.screen.available || screenStreamId.empty()) {
    MERVO_LOG_WARN("mervo_sdk: ScreenStream is not exist, userid(%s)", userId.c_str());
    return -1;
  }
  RequestKind kind = RequestKind::kNew;
  if (participantScreenStreams_.count(userId) && info.screen.subscribeState != 0) {
    kind = RequestKind::kRepeated;
  } else {
    if (connected_.load()) {
      subscribeScreenExt(currentRoomId_, userId, screenStreamId);
    } else {
      // The result is ignored: if a parked unsubscribe was cancelled, the old subscription simply
      // continues and there is no layer to bring in line.
      parkSubscribe(
          kMediaScreen, userId, screenStreamId,
          [this, userId, screenStreamId, rid] { subscribeStream(userId, screenStreamId, kMediaScreen, rid); },
          "cache subscribe screen request,stream id:%s", "erase cache subscribe screen request,stream id:%s");
    }
    info.screen.subscribeState = 1;
    MERVO_LOG_INFO("mervo_sdk: Start subscribe screenStream, userid(%s)", userId.c_str());
    // The entry marks the screen as requested even while its remote source
    // is not registered yet: a repeat must not subscribe it again, and the
    // unsubscribe paths look for it.
    participantScreenStreams_[userId];
  }
  return wireScreenLocked(userId, screenStreamId, kind);
}

// With a stream id it serves that one stream and refuses an unknown or unavailable one with -1.
// Without an id it goes over microphone and screen audio and skips a slot that has no stream or is
// requested already. Either way the per-user audio callbacks are wired at the end.
int32_t NqRTCConference::subscribeAudioLocked(const std::string& userId, const std::string& streamId,
                                              ParticipantStreamInfo& info, const std::string& rid) {
  if (!streamId.empty()) {
    MediaStreamSlot* target = nullptr;
    bool screenAudio = false;
    if (streamId == info.micAudio.streamId) {
      target = &info.micAudio;
    } else if (streamId == info.screenAudio.streamId) {
      target = &info.screenAudio;
      screenAudio = true;
    } else {
      MERVO_LOG_WARN("mervo_sdk: AudioStream is not exist, userid(%s) streamid (%s)", userId.c_str(),
                     streamId.c_str());
      return -1;
    }
    if (!target->available) {
      MERVO_LOG_WARN("mervo_sdk: AudioStream is not exist, userid(%s)", userId.c_str());
      return -1;
    }
    // A stream that is requested already is not subscribed again; the call then goes on to attach
    // the callbacks.
    if (target->subscribeState == 0) {
      if (connected_.load()) {
        subscribeAudioExt(currentRoomId_, userId, streamId, screenAudio);
      } else {
        parkSubscribe(kMediaAudio, userId, streamId,
                      [this, userId, streamId, rid] { subscribeStream(userId, streamId, kMediaAudio, rid); },
                      "cache subscribe audio request,stream id:%s", "erase cache subscribe audio request,stream id:%s");
      }
      target->subscribeState = 1;
      MERVO_LOG_INFO("mervo_sdk: Start subscribe audioStream, userid(%s)", userId.c_str());
    }
  } else {
    // Pairs each audio slot with its source flag and log texts, so one loop can serve both.
    struct Kind {
      MediaStreamSlot* slot;
      bool screenAudio;
      const char* cacheText;
      const char* eraseText;
    };
    const Kind kinds[] = {
        {&info.micAudio, false, "cache subscribe mic audio request,stream id:%s",
         "erase cache subscribe mic audio request,stream id:%s"},
        {&info.screenAudio, true, "cache subscribe screen audio request,stream id:%s",
         "erase cache subscribe screen audio request,stream id:%s"},
    };
    for (const Kind& kind : kinds) {
      if (kind.slot->subscribeState != 0 || kind.slot->streamId.empty()) continue;
      // Copied, because the parked task runs later and must not refer to the slot, which may have
      // been cleared by then.
      const std::string slotStreamId = kind.slot->streamId;
      if (connected_.load()) {
        subscribeAudioExt(currentRoomId_, userId, slotStreamId, kind.screenAudio);
      } else {
        // The replay names the stream, so it goes through the branch above, including its test
        // whether the stream is available at that time.
        parkSubscribe(kMediaAudio, userId, slotStreamId,
                      [this, userId, slotStreamId, rid] { subscribeStream(userId, slotStreamId, kMediaAudio, rid); },
                      kind.cacheText, kind.eraseText);
      }
      kind.slot->subscribeState = 1;
      MERVO_LOG_INFO("mervo_sdk: Start subscribe audioStream, userid(%s) streamid (%s)", userId.c_str(),
                     slotStreamId.c_str());
    }
  }
  return wireAudioLocked(userId, streamId, info);
}

// Keeps at most one record per stream id. Returns true when the record was a parked unsubscribe:
// that one is dropped and nothing is parked, as the subscription still exists. If a subscribe is
// waiting already, the first one stays and the result is false. Both texts are log formats that
// take the stream id.
bool NqRTCConference::parkSubscribe(MediaType kind, const std::string& userId, const std::string& streamId,
                                    std::function<void()> task, const char* cacheText, const char* eraseText) {
  auto found = cacheRequests_.find(streamId);
  if (found == cacheRequests_.end()) {
    CachedRequest request;
    request.userId = userId;
    request.streamId = streamId;
    if (kind == kMediaAudio) {
      request.pendingSubscribeAudio = true;
      request.subscribeAudioTask = std::move(task);
    } else if (kind == kMediaVideo) {
      request.pendingSubscribeVideo = true;
      request.subscribeVideoTask = std::move(task);
    } else {
      request.pendingSubscribeScreen = true;
      request.subscribeScreenTask = std::move(task);
    }
    cacheRequests_.emplace(streamId, std::move(request));
    MERVO_LOG_INFO(cacheText, streamId.c_str());
  } else if (found->second.pendingUnsubscribe) {
    // Unsubscribe followed by subscribe during an outage cancels out, so recovery has nothing to
    // send for this stream.
    cacheRequests_.erase(found);
    MERVO_LOG_INFO(eraseText, streamId.c_str());
    return true;
  }
  return false;
}

// The caller holds renderCallbackCacheMutex_. The result tells whether a callback applies, found
// whether there is an entry at all. If the user's entry has no callback but "all" has one, the
// settings of "all" are returned as a whole, pixel format included. With no entry the settings are
// left as given.
bool NqRTCConference::renderCallbackFor(const std::string& userId, RenderCallbackSettings& settings, bool& found) {
  // One precedence everywhere: the user's own entry while it holds a
  // callback, then "all"; without any callback the user's entry, then "all",
  // still decide the pixel format.
  const auto own = renderCallbackCache_.find(userId);
  const auto all = renderCallbackCache_.find(kAllUsers);
  const bool ownUsable = own != renderCallbackCache_.end();
  const bool allUsable = all != renderCallbackCache_.end();
  found = ownUsable || allUsable;
  if (ownUsable && own->second.callback) {
    settings = own->second;
    return true;
  }
  if (allUsable && all->second.callback) {
    settings = all->second;
    return true;
  }
  if (ownUsable)
    settings = own->second;
  else if (allUsable)
    settings = all->second;
  return false;
}

// Adds a subscription to the user's list. A user without a key is logged and refused, which is why
// subscribeStream creates the key first. kind is used for the log text.
void NqRTCConference::addToUserIdKeyMap(const std::string& userId, const SubscriptionEntry& entry, const char* kind) {
  std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
  auto found = userIdKeyMap_.find(userId);
  const long long id = static_cast<long long>(entry.subId);
  if (found == userIdKeyMap_.end()) {
    if (entry.mediaType == kMediaVideo)
      MERVO_LOG_INFO("invalid remote user id %s frome subscribe video,subid %lld,stype(%d)", userId.c_str(), id,
                     entry.stype);
    else
      MERVO_LOG_INFO("invalid remote user id %s frome subscribe %s,subid %lld", userId.c_str(), kind, id);
    return;
  }
  found->second.push_back(entry);
  if (entry.mediaType == kMediaVideo)
    MERVO_LOG_INFO("remote user id %s ,streamid %s frome subscribe video add into UserIdKeyMap,subid %lld,stype(%d)",
                   userId.c_str(), entry.streamId.c_str(), id, entry.stype);
  else
    MERVO_LOG_INFO("remote user id %s ,streamid %s frome subscribe %s add into UserIdKeyMap,subid %lld",
                   userId.c_str(), entry.streamId.c_str(), kind, id);
}

// Subscribes one audio stream and notes its id in both maps. Like its video and screen
// counterparts it uses roomManager_ unchecked; subscribeStream has tested it.
void NqRTCConference::subscribeAudioExt(const std::string& roomId, const std::string& userId,
                                        const std::string& streamId, bool screenAudio) {
  // The maps tell screen audio apart by a type of its own, although requests for both come in as
  // kMediaAudio. setRemoteUserAudioFrameCallback filters on this stored type.
  const int32_t mediaType = screenAudio ? kMediaScreenAudio : kMediaAudio;
  const int64_t id = roomManager_->subscribeAudio(roomId, userId, streamId,
                                                  screenAudio ? AudioSourceType::kScreen : AudioSourceType::kMic);
  addToUserIdKeyMap(userId, {id, streamId, mediaType, 0}, "audio");
  std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
  subIdKeyMap_.emplace(id, SubscriptionInfo{userId, streamId, mediaType, 0});
  MERVO_LOG_INFO("remote userid %s streamid %s insert into SubIdKeyMap from subscribe audio,subid %lld",
                 userId.c_str(), streamId.c_str(), static_cast<long long>(id));
}

// Subscribes the camera with the decode type that suits the render callback in force, then notes
// the id. stype is the layer number, 0 for none.
void NqRTCConference::subscribeVideoExt(const std::string& roomId, const std::string& userId,
                                        const std::string& streamId, int32_t stype) {
  int64_t id = 0;
  {
    // Held across the subscribe call, so other threads cannot read the id map before the new id is
    // in it. The callback cache lock is nested inside; code that holds the cache lock must
    // therefore not take this one.
    std::lock_guard<std::mutex> subLock(subIdKeyMapMutex_);
    {
      std::lock_guard<std::mutex> cacheLock(renderCallbackCacheMutex_);
      RenderCallbackSettings settings;
      bool found = false;
      renderCallbackFor(userId, settings, found);
      // With no cached settings the decode type is 0, the same as for a pixel format outside the
      // range in decodeTypeOf.
      const VideoDecodeType decodeType = found ? decodeTypeOf(settings.pixelFormat) : 0;
      id = roomManager_->subscribeVideo(roomId, userId, streamId, static_cast<SimulcastType>(stype), decodeType);
      if (found)
        MERVO_LOG_INFO("subscribe video with custom pixel format,userid(%s),streamid(%s),type(%d)", userId.c_str(),
                       streamId.c_str(), stype);
      else
        MERVO_LOG_INFO("subscribe video with default pixel format,userid(%s),streamid(%s),type(%d)", userId.c_str(),
                       streamId.c_str(), stype);
    }
    subIdKeyMap_.emplace(id, SubscriptionInfo{userId, streamId, kMediaVideo, stype});
    MERVO_LOG_INFO("remote userid %s streamid %s insert into SubIdKeyMap from subscribe video,subid %lld,stype(%d)",
                   userId.c_str(), streamId.c_str(), static_cast<long long>(id), stype);
  }
  addToUserIdKeyMap(userId, {id, streamId, kMediaVideo, stype}, "video");
}

// Subscribes a screen, choosing the decode type as for a camera. The cache lock is released before
// the id is entered, first into the user's list and then into the map by id.
void NqRTCConference::subscribeScreenExt(const std::string& roomId, const std::string& userId,
                                         const std::string& streamId) {
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> cacheLock(renderCallbackCacheMutex_);
    RenderCallbackSettings settings;
    bool found = false;
    renderCallbackFor(userId, settings, found);
    id = roomManager_->subscribeScreen(roomId, userId, streamId, found ? decodeTypeOf(settings.pixelFormat) : 0);
    if (found)
      MERVO_LOG_INFO("subscribe Screen with custom pixel format,userid(%s),streamid(%s)", userId.c_str(),
                     streamId.c_str());
    else
      MERVO_LOG_INFO("subscribe Screen with default pixel format,userid(%s),streamid(%s)", userId.c_str(),
                     streamId.c_str());
  }
  addToUserIdKeyMap(userId, {id, streamId, kMediaScreen, 0}, "screen");
  std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
  subIdKeyMap_.emplace(id, SubscriptionInfo{userId, streamId, kMediaScreen, 0});
  MERVO_LOG_INFO("remote userid %s streamid %s insert into SubIdKeyMap from subscribe screen,subid %lld",
                 userId.c_str(), streamId.c_str(), static_cast<long long>(id));
}

// ---------------------------------------------------------------------------
// Wiring of a subscribed stream

std::shared_ptr<MERVOVideoConsumer> NqRTCConference::makeConsumer(const std::shared_ptr<VideoSource>& source) {
  // The consumer is connected to its source before it is returned, so callers just add a filter
  // and a callback. It is told about the source through a weak pointer.
  auto consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
  consumer->ConnectSource();
  return consumer;
}

// Connects the registered source to whatever wants the camera: the view, the render callback and
// the recording. The caller holds conferenceMutex_. It may run many times for one subscription,
// and each run connects what has been added since.
int32_t NqRTCConference::wireCameraLocked(const std::string& userId, const std::string& streamId,
                                          const std::string& rid, RequestKind kind) {
  const std::shared_ptr<VideoSource> source = remoteVideoSource(userId_, streamId);
  if (!source) {
    MERVO_LOG_WARN("mervo_sdk: Get remoteVideoSource failed, userid(%s)", userId.c_str());
    return -1;
  }
  RemoteVideoStream& entry = participantVideoStreams_[userId];
  entry.userId = userId;
  if (!entry.viewConsumer) {
    entry.viewConsumer = makeConsumer(source);
    // The consumer is made even when no view is set yet. It stays without a callback until a later
    // call finds a view sink.
    MERVO_LOG_INFO("create sub video consumer and register source.");
  } else if (kind == RequestKind::kNew || onOtherSource(entry.viewConsumer, source)) {
    // The old consumer is released before the new one is made, so the two are not connected side
    // by side through this entry.
    entry.viewConsumer.reset();
    entry.viewConsumer = makeConsumer(source);
    MERVO_LOG_INFO("reset sub video consumer and create sub video consumer and register source.");
  }
  if (entry.viewSink) {
    // The callback holds the sink weakly, so a consumer does not keep a sink alive after
    // resetVideoEntry has dropped it.
    entry.viewConsumer->SetCallback(makeWeakCallback(entry.viewSink, &VideoSink::OnFrame));
    MERVO_LOG_INFO("set sub video sink into video consumer.");
  }
  {
    std::lock_guard<std::mutex> cacheLock(renderCallbackCacheMutex_);
    RenderCallbackSettings settings;
    bool found = false;
    // Entered when a callback applies. Otherwise a callback sink from an earlier call is left as
    // it is.
    if (renderCallbackFor(userId, settings, found)) {
      MERVO_LOG_INFO("mervo_sdk: Do videoRenderCallback, userid(%s)", userId.c_str());
      if (!entry.callbackConsumer || onOtherSource(entry.callbackConsumer, source)) {
        entry.callbackConsumer = makeConsumer(source);
        MERVO_LOG_INFO("create callback video consumer and register source.");
      }
      const int32_t streamType = streamTypeOfRid(rid);
      // An existing sink is updated rather than replaced. The stream type is set again because the
      // layer may have changed since the sink was made.
      if (entry.callbackSink) {
        entry.callbackSink->setPixelFormat(settings.pixelFormat);
        entry.callbackSink->setBufferType(settings.bufferType);
        entry.callbackSink->setRenderCallback(settings.callback);
        entry.callbackSink->setStreamType(streamType);
        MERVO_LOG_INFO("video render callback sink is exist,stream type(%d)", streamType);
      } else {
        entry.callbackSink = std::make_shared<NqRTCVideoRenderCallbackSink>(userId, streamType, settings.callback,
                                                                            settings.pixelFormat, settings.bufferType);
        MERVO_LOG_INFO("create video render callback sink,stream type(%d)", streamType);
      }
      entry.callbackConsumer->SetCallback(makeWeakCallback(entry.callbackSink, &NqRTCVideoRenderCallbackSink::OnFrame));
      entry.callbackSink->setFps(settings.fps);
      // Started after the format, callback and frame rate are set, so it does not begin with older
      // settings.
      entry.callbackSink->Start();
      MERVO_LOG_INFO("set video render callback sink into callback video consumer.");
    }
  }
  bool bind = false;
  {
    // The member lock covers the search alone. The bind below takes the recording lock, which has
    // to come before the member lock, so calling it in here would turn the order round.
    std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
    for (const RecordMember& member : recordMembers_) {
      if (member.userId == userId && !member.isScreen) {
        bind = true;
        break;
      }
    }
  }
  if (bind) {
    MERVO_LOG_INFO("sub record remote camera source");
    recordBindRemoteVideoSource(userId);
  }
  return 0;
}

// Works like the camera wiring, with two differences: the consumers get the user's watermark
// filter, and the frames are reported with the fixed type MERVOVideoStreamType_SUB.
int32_t NqRTCConference::wireScreenLocked(const std::string& userId, const std::string& streamId, RequestKind kind) {
  const std::shared_ptr<VideoSource> source = remoteVideoSource(userId_, streamId);
  if (!source) {
    MERVO_LOG_WARN("mervo_sdk: Get remoteScreenSource failed, userid(%s) streamid(%s)", userId.c_str(),
                   streamId.c_str());
    return -1;
  }
  RemoteScreenStream& entry = participantScreenStreams_[userId];
  entry.userId = userId;
  const bool fresh = !entry.viewConsumer;
  if (fresh || kind == RequestKind::kNew || onOtherSource(entry.viewConsumer, source)) {
    entry.viewConsumer.reset();
    entry.viewConsumer = makeConsumer(source);
    // Filters belong to a consumer, so a newly made one has to get the watermark again. While the
    // watermark is off there is no filter to add.
    if (auto filter = getWatermarkFilter(userId)) entry.viewConsumer->AddFilter(filter);
    if (fresh)
      MERVO_LOG_INFO("create sub screen consumer and register source.");
    else
      MERVO_LOG_INFO("reset sub screen consumer and create sub screen consumer and register source.");
  }
  if (entry.viewSink) {
    entry.viewConsumer->SetCallback(makeWeakCallback(entry.viewSink, &VideoSink::OnFrame));
    MERVO_LOG_INFO("set sub screen sink into screen consumer.");
  }
  {
    std::lock_guard<std::mutex> cacheLock(renderCallbackCacheMutex_);
    RenderCallbackSettings settings;
    bool found = false;
    if (renderCallbackFor(userId, settings, found)) {
      MERVO_LOG_INFO("mervo_sdk: Do screenRenderCallback, userid(%s)", userId.c_str());
      if (!entry.callbackConsumer || onOtherSource(entry.callbackConsumer, source)) {
        entry.callbackConsumer = makeConsumer(source);
        // This is the same filter object the view consumer has, as one is kept per user.
        if (auto filter = getWatermarkFilter(userId)) entry.callbackConsumer->AddFilter(filter);
        MERVO_LOG_INFO("create callback screen consumer and register source.");
      }
      if (entry.callbackSink) {
        entry.callbackSink->setPixelFormat(settings.pixelFormat);
        entry.callbackSink->setBufferType(settings.bufferType);
        entry.callbackSink->setRenderCallback(settings.callback);
        MERVO_LOG_INFO("screen render callback sink is exist.");
      } else {
        entry.callbackSink = std::make_shared<NqRTCVideoRenderCallbackSink>(
            userId, MERVOVideoStreamType_SUB, settings.callback, settings.pixelFormat, settings.bufferType);
        MERVO_LOG_INFO("create screen render callback sink.");
      }
      entry.callbackConsumer->SetCallback(makeWeakCallback(entry.callbackSink, &NqRTCVideoRenderCallbackSink::OnFrame));
      entry.callbackSink->setFps(settings.fps);
      entry.callbackSink->Start();
      MERVO_LOG_INFO("set screen render callback sink into callback screen consumer.");
    }
  }
  bool bind = false;
  {
    // As for the camera, the search ends and its lock is released before the recording is bound.
    std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
    for (const RecordMember& member : recordMembers_) {
      if (member.userId == userId && member.isScreen) {
        bind = true;
        break;
      }
    }
  }
  if (bind) {
    MERVO_LOG_INFO("sub record remote screen source");
    recordBindRemoteScreenSource(userId);
  }
  return 0;
}

// Connects the per-user audio callbacks. Playback does not depend on it: that goes through the
// mixer set up in doMultiAudioSink. Without a callback sink there is nothing to do, and that
// counts as success.
int32_t NqRTCConference::wireAudioLocked(const std::string& userId, const std::string& streamId,
                                         const ParticipantStreamInfo& info) {
  const std::shared_ptr<NqRTCAudioFrameCallbackSink> sink = audioFrameCallbackSink_.lock();
  if (!sink) return 0;
  struct Kind {
    const MediaStreamSlot& slot;
    int32_t type;
    const char* missing;
  };
  const Kind kinds[] = {
      {info.micAudio, kMicAudioCallbackType, "mervo_sdk: Get remoteAudioSource failed, userid(%s)"},
      {info.screenAudio, kScreenAudioCallbackType, "mervo_sdk: Get remote screen AudioSource failed, userid(%s)"},
  };
  for (const Kind& kind : kinds) {
    // An empty stream id accepts both slots, a given one accepts its own slot.
    if (kind.slot.streamId.empty() || (!streamId.empty() && streamId != kind.slot.streamId)) continue;
    if (kind.type == kMicAudioCallbackType) MERVO_LOG_INFO("mervo_sdk: Do audioFrameCallback, userid(%s)", userId.c_str());
    const std::shared_ptr<RemoteAudioSource> source =
        MediaRegistry::GetInstance().getRemoteAudioSource(makeRemoteSourceKey(userId_, kind.slot.streamId));
    if (!source) {
      MERVO_LOG_WARN(kind.missing, userId.c_str());
      // Ends the loop, so a missing microphone source also leaves the screen audio callback
      // unconnected in this call.
      return -1;
    }
    sink->SetRemoteUserAudioDataCb(userId, kind.type, pullFrom(source));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Unsubscribing, results and the request cache

void NqRTCConference::unsubscribeAudio(const std::string& userId, const std::string& streamId) {
  // An empty stream id ends both the microphone and the screen audio of the user.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: UnSubcribeAudio - userid(%s), streamid(%s)", userId.c_str(), streamId.c_str());
  unsubscribeStream(userId, streamId, kMediaAudio);
}

// Ends the camera subscription but keeps the entry with its view sink and consumers.
// resetRemoteVideoSinks is the call that releases those.
void NqRTCConference::unsubscribeVideo(const std::string& userId) {
  MERVO_LOG_INFO("mervo_sdk: UnSubcribeVideo - userid(%s)", userId.c_str());
  unsubscribeStream(userId, kEmpty, kMediaVideo);
}

void NqRTCConference::unsubscribeScreen(const std::string& userId) {
  MERVO_LOG_INFO("mervo_sdk: UnSubcribeScreen - userid(%s)", userId.c_str());
  unsubscribeStream(userId, kEmpty, kMediaScreen);
}

// Ends one slot's subscription in one of three ways: with an id and a connection it is sent at
// once, with an id and no connection it is parked, and without an id any subscribe still waiting
// is dropped. caseNumber runs from 1 to 5: 1 to 3 are audio, 4 is the camera, 5 the screen.
void NqRTCConference::unsubscribeSlot(const std::string& userId, MediaStreamSlot& slot, int32_t caseNumber,
                                      MediaType mediaType) {
  // Both tables are read at caseNumber - 1, so their order must follow the case numbers: 4 reads
  // index 3, the video text.
  static const char* const kCacheTexts[] = {
      "cache unsubscribe audio request,stream id:%s", "cache unsubscribe mic audio request,stream id:%s",
      "cache unsubscribe screen audio request,stream id:%s", "cache unsubscribe video request,stream id:%s",
      "cache unsubscribe screen request,stream id:%s"};
  static const char* const kEraseTexts[] = {
      "erase cache unsubscribe audio request,stream id:%s", "erase cache unsubscribe mic audio request,stream id:%s",
      "erase unsubscribe screen audio request,stream id:%s", "erase cache unsubscribe video request,stream id:%s",
      "erase cache unsubscribe screen request,stream id:%s"};
  const std::string streamId = slot.streamId;
  const char* const cacheText = kCacheTexts[caseNumber - 1];
  const char* const eraseText = kEraseTexts[caseNumber - 1];
  // Whether a record holds a parked subscribe of this slot's kind.
  auto parkedSubscribe = [caseNumber](const CachedRequest& request) {
    if (caseNumber <= 3) return request.pendingSubscribeAudio;
    if (caseNumber == 4) return request.pendingSubscribeVideo;
    return request.pendingSubscribeScreen;
  };
  int64_t subId = 0;
  if (!getSubId(userId, streamId, subId)) {
    if (caseNumber == 1)
      MERVO_LOG_WARN("can not find the subid of streamid %s  userid %s [1]", streamId.c_str(), userId.c_str());
    else
      MERVO_LOG_WARN("can not find the subid of streamid %s userid %s [%d]", streamId.c_str(), userId.c_str(),
                     caseNumber);
    // A subscribe that was only parked is dropped with it, so recovery does
    // not subscribe a stream the application stopped.
    if (!connected_.load()) {
      // Stream and user may have no id simply because the subscribe was parked and not sent.
      auto found = cacheRequests_.find(streamId);
      if (found != cacheRequests_.end() && parkedSubscribe(found->second)) {
        cacheRequests_.erase(found);
        MERVO_LOG_INFO(eraseText, streamId.c_str());
      }
    }
  } else if (connected_.load()) {
    if (caseNumber <= 3)
      unsubscribeAudioBySubId(currentRoomId_, subId);
    else if (caseNumber == 4)
      unsubscribeVideoBySubId(currentRoomId_, subId);
    else
      unsubscribeScreenBySubId(currentRoomId_, subId);
  } else {
    auto found = cacheRequests_.find(streamId);
    if (found == cacheRequests_.end()) {
      CachedRequest request;
      request.userId = userId;
      request.streamId = streamId;
      // The subscription stays in the id maps while this waits. That lets a subscribe made during
      // the outage drop this record and carry on with the old subscription.
      request.pendingUnsubscribe = true;
      request.unsubscribeTask = [this, userId, streamId, mediaType] { unsubscribeStream(userId, streamId, mediaType); };
      cacheRequests_.emplace(streamId, std::move(request));
      MERVO_LOG_INFO(cacheText, streamId.c_str());
    } else if (parkedSubscribe(found->second)) {
      // Reached when a parked subscribe is waiting for the same stream. A parked unsubscribe is
      // left in place, so asking twice parks it once.
      cacheRequests_.erase(found);
      MERVO_LOG_INFO(eraseText, streamId.c_str());
    }
  }
  // Cleared in all of these cases, also when the request is merely parked. The next subscribe then
  // takes the path for new requests, where parkSubscribe can cancel the parked unsubscribe.
  slot.subscribeState = 0;
  if (caseNumber <= 3)
    MERVO_LOG_INFO("mervo_sdk: UnSubscribe audioStream, userid(%s)", userId.c_str());
  else if (caseNumber == 4)
    MERVO_LOG_INFO("mervo_sdk: UnSubscribe videoStream, userid(%s)", userId.c_str());
  else
    MERVO_LOG_INFO("mervo_sdk: UnSubscribe screenStream, userid(%s)", userId.c_str());
}

// Takes a mask and ends each kind of media in it. The user has to be in the participant table,
// otherwise nothing happens. The stream id matters for audio, where empty means both slots; the
// camera and screen parts go by the user alone.
void NqRTCConference::unsubscribeStream(const std::string& userId, const std::string& streamId,
                                        MediaType mediaType) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  ParticipantStreamInfo* info = found == participantStreamsInfo_.end() ? nullptr : &found->second;
  if ((mediaType & kMediaAudio) && info) {
    const std::shared_ptr<NqRTCAudioFrameCallbackSink> sink = audioFrameCallbackSink_.lock();
    // The callbacks are removed before the subscriptions end and do not depend on the room
    // manager. These callbacks share ownership of the audio source.
    if (sink && (streamId.empty() || streamId == info->micAudio.streamId))
      sink->RemoveRemoteUserAudioDataCb(userId, kMicAudioCallbackType);
    if (sink && (streamId.empty() || streamId == info->screenAudio.streamId))
      sink->RemoveRemoteUserAudioDataCb(userId, kScreenAudioCallbackType);
    if (!streamId.empty()) {
      MediaStreamSlot* target = nullptr;
      if (streamId == info->screenAudio.streamId)
        target = &info->screenAudio;
      else if (streamId == info->micAudio.streamId)
        target = &info->micAudio;
      // State 1 counts too: a request not yet confirmed, or one still parked, must be withdrawn as
      // well.
      if (target && roomManager_ && target->subscribeState >= 1) unsubscribeSlot(userId, *target, 1, mediaType);
    } else if (roomManager_) {
      if (!info->micAudio.streamId.empty() && info->micAudio.subscribeState > 0)
        unsubscribeSlot(userId, info->micAudio, 2, mediaType);
      if (roomManager_ && !info->screenAudio.streamId.empty() && info->screenAudio.subscribeState > 0)
        unsubscribeSlot(userId, info->screenAudio, 3, mediaType);
    }
  }
  // Needs an entry and a request in progress, so a second unsubscribe in a row does nothing.
  if ((mediaType & kMediaVideo) && participantVideoStreams_.count(userId) && roomManager_ && info &&
      info->video.subscribeState > 0) {
    unsubscribeSlot(userId, info->video, 4, mediaType);
    // Lets the recording show its placeholder for this user. The kind is 0 for the camera here and
    // 1 for the screen below.
    recordRemoveVideoUser(userId, 0);
    bool unbind = false;
    {
      // Just the search runs under the member lock. The unbind takes the recording lock, which
      // comes earlier in the lock order.
      std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
      for (const RecordMember& member : recordMembers_)
        if (member.userId == userId && !member.isScreen) {
          unbind = true;
          break;
        }
    }
    if (unbind) {
      MERVO_LOG_INFO("unsub record remote camera source");
      recordUnbindRemoteVideoSource(userId);
    }
  }
  if ((mediaType & kMediaScreen) && participantScreenStreams_.count(userId) && roomManager_ && info &&
      info->screen.subscribeState > 0) {
    // Mirrors the camera part above: end the subscription, switch on the placeholder, then unbind
    // the source from the recording.
    unsubscribeSlot(userId, info->screen, 5, mediaType);
    recordRemoveVideoUser(userId, 1);
    bool unbind = false;
    {
      std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
      for (const RecordMember& member : recordMembers_)
        if (member.userId == userId && member.isScreen) {
          unbind = true;
          break;
        }
    }
    if (unbind) {
      MERVO_LOG_INFO("unsub record remote screen source");
      recordUnbindRemoteScreenSource(userId);
    }
  }
}

// Ends the subscriptions of a stream whose user has left the participant table, where
// unsubscribeStream could no longer find them. It goes by the id map instead and is used by the
// replay.
void NqRTCConference::unsubscribeBySubIds(const std::string& userId, const std::string& streamId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!roomManager_) return;
  // The ids are collected first: each of the calls below takes subIdKeyMapMutex_, which is not
  // recursive, and erases from the map walked here.
  std::vector<std::pair<int64_t, int32_t>> ids;
  {
    std::lock_guard<std::mutex> mapLock(subIdKeyMapMutex_);
    for (const auto& [subId, info] : subIdKeyMap_)
      if (info.userId == userId && info.streamId == streamId) ids.emplace_back(subId, info.mediaType);
  }
  for (const auto& [subId, mediaType] : ids) {
    if (mediaType == kMediaVideo)
      unsubscribeVideoBySubId(currentRoomId_, subId);
    else if (mediaType == kMediaScreen)
      unsubscribeScreenBySubId(currentRoomId_, subId);
    else
      unsubscribeAudioBySubId(currentRoomId_, subId);
  }
}

// Tells the room manager first and then forgets the id in both maps. The callers have checked
// roomManager_. The video and screen versions below keep the same order.
void NqRTCConference::unsubscribeAudioBySubId(const std::string& roomId, int64_t subId) {
  roomManager_->unsubscribeAudio(roomId, subId);
  if (eraseSubId(subId))
    MERVO_LOG_INFO("update cache maps by audio subid success,subid %lld", static_cast<long long>(subId));
  else
    MERVO_LOG_INFO("update cache maps by audio subid error,subid %lld", static_cast<long long>(subId));
}

void NqRTCConference::unsubscribeVideoBySubId(const std::string& roomId, int64_t subId) {
  roomManager_->unsubscribeVideo(roomId, subId);
  if (eraseSubId(subId))
    MERVO_LOG_INFO("update cache maps by video subid success,subid %lld", static_cast<long long>(subId));
  else
    MERVO_LOG_INFO("update cache maps by video subid error,subid %lld", static_cast<long long>(subId));
}

void NqRTCConference::unsubscribeScreenBySubId(const std::string& roomId, int64_t subId) {
  roomManager_->unsubscribeScreen(roomId, subId);
  if (eraseSubId(subId))
    MERVO_LOG_INFO("update cache maps by screen subid success,subid %lld", static_cast<long long>(subId));
  else
    MERVO_LOG_INFO("update cache maps by screen subid error,subid %lld", static_cast<long long>(subId));
}

// Finds the id of a user's stream, which also answers whether the room core was asked for it: a
// parked subscribe has no entry yet. On false subId is not written.
bool NqRTCConference::getSubId(const std::string& userId, const std::string& streamId, int64_t& subId) {
  std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
  auto found = userIdKeyMap_.find(userId);
  if (found == userIdKeyMap_.end()) {
    MERVO_LOG_INFO("invalid user id %s,stream id %s", userId.c_str(), streamId.c_str());
    return false;
  }
  for (const SubscriptionEntry& entry : found->second) {
    if (entry.streamId == streamId) {
      subId = entry.subId;
      return true;
    }
  }
  return false;
}

// Moves a request from state 1 to 2. A late result for a stream that was unsubscribed meanwhile
// finds 0 and changes nothing. State 2 matters to collectAudioVolumes, which leaves out
// unconfirmed audio.
void NqRTCConference::onSubscribeResult(int32_t code, const std::string& userId, const std::string& streamId,
                                        MediaType mediaType) {
  if (code != 0) {
    MERVO_LOG_ERROR("mervo_sdk: OnSubscribeResult - Failed(%d), userid(%s),mediaType(%d)", code, userId.c_str(),
                    mediaType);
    return;
  }
  MERVO_LOG_INFO("mervo_sdk: OnSubscribeResult - Success, userid(%s), mediaType(%d)", userId.c_str(), mediaType);
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) {
    MERVO_LOG_INFO("mervo_sdk: OnSubscribeResult - Failed, userid(%s), not exit ", userId.c_str());
    return;
  }
  ParticipantStreamInfo& info = found->second;
  if (mediaType & kMediaAudio) {
    // Audio is matched by stream id because a user has two audio slots. Camera and screen have one
    // each and go by the media type.
    for (MediaStreamSlot* slot : {&info.micAudio, &info.screenAudio})
      if (slot->streamId == streamId && slot->subscribeState == 1) slot->subscribeState = 2;
  }
  if ((mediaType & kMediaVideo) && info.video.subscribeState == 1) info.video.subscribeState = 2;
  if ((mediaType & kMediaScreen) && info.screen.subscribeState == 1) info.screen.subscribeState = 2;
}

// The caller names the users whose cameras and screens end, while audio ends for the whole
// participant table. Empty names are skipped.
void NqRTCConference::unsubscribeAll(MediaType mediaType, const std::vector<std::string>& videoUsers,
                                     const std::vector<std::string>& screenUsers) {
  MERVO_LOG_INFO("mervo_sdk: UnSubscribeAll, mediaType(%d)", mediaType);
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (mediaType & kMediaScreen)
    for (const std::string& user : screenUsers)
      if (!user.empty()) unsubscribeStream(user, kEmpty, kMediaScreen);
  if (mediaType & kMediaVideo)
    for (const std::string& user : videoUsers)
      if (!user.empty()) unsubscribeStream(user, kEmpty, kMediaVideo);
  if (mediaType & kMediaAudio) {
    // The pairs are collected before the first unsubscribe, so the table is not being walked while
    // those calls work on its rows.
    std::vector<std::pair<std::string, std::string>> streams;
    for (const auto& [user, info] : participantStreamsInfo_) {
      if (!info.micAudio.streamId.empty()) streams.emplace_back(user, info.micAudio.streamId);
      if (!info.screenAudio.streamId.empty()) streams.emplace_back(user, info.screenAudio.streamId);
    }
    for (const auto& [user, stream] : streams) unsubscribeStream(user, stream, kMediaAudio);
  }
}

// Tells this class that the connection was lost or is back. After a loss, requests are parked; on
// recovery the parked ones are replayed in the order of their stream ids.
void NqRTCConference::doCacheSubscribeRequests(bool connected) {
  // The flag changes before the replay starts, so the replayed calls go to the room manager
  // instead of being parked again.
  const bool was = connected_.exchange(connected);
  // A repeated loss notice keeps what was parked during the outage.
  if (!connected && !was) return;
  if (connected) {
    std::map<std::string, CachedRequest> requests;
    {
      std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
      // The cache is emptied by the swap, so the tasks run against an empty cache and the records
      // can be walked without the lock.
      requests.swap(cacheRequests_);
    }
    for (auto& [streamId, request] : requests) {
      ParticipantStreamInfo* info = nullptr;
      bool known = false;
      {
        std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
        auto found = participantStreamsInfo_.find(request.userId);
        if (found != participantStreamsInfo_.end()) info = &found->second;
        known = info != nullptr;
        // Parking had set the state to 1. It goes back to 0, or the replayed subscribe would be
        // taken for a repeat and send nothing.
        if (request.pendingSubscribeAudio && info) {
          if (info->micAudio.streamId == streamId) info->micAudio.subscribeState = 0;
          if (info->screenAudio.streamId == streamId) info->screenAudio.subscribeState = 0;
        }
        if (request.pendingSubscribeVideo && info) info->video.subscribeState = 0;
        if (request.pendingSubscribeScreen && info) info->screen.subscribeState = 0;
        // The opposite case: parking an unsubscribe had set the state to 0, and unsubscribeStream
        // acts on states above 0. It is put back to 2 so the replay gets through.
        if (request.pendingUnsubscribe && info) {
          for (MediaStreamSlot* slot : {&info->micAudio, &info->screenAudio, &info->video, &info->screen})
            if (slot->streamId == streamId) slot->subscribeState = 2;
        }
      }
      if (request.pendingSubscribeAudio) {
        MERVO_LOG_INFO("do cache subscribe audio request,user id:%s,stream id:%s", request.userId.c_str(),
                       streamId.c_str());
        // Runs without the lock held here; subscribeStream takes it by itself.
        if (request.subscribeAudioTask) request.subscribeAudioTask();
      }
      if (request.pendingSubscribeVideo) {
        MERVO_LOG_INFO("do cache subscribe video request,user id:%s,stream id:%s", request.userId.c_str(),
                       streamId.c_str());
        if (request.subscribeVideoTask) request.subscribeVideoTask();
      }
      if (request.pendingSubscribeScreen) {
        MERVO_LOG_INFO("do cache subscribe screen request,user id:%s,stream id:%s", request.userId.c_str(),
                       streamId.c_str());
        if (request.subscribeScreenTask) request.subscribeScreenTask();
      }
      if (request.pendingUnsubscribe) {
        MERVO_LOG_INFO("do cache unsubscribe request,user id:%s,stream id:%s", request.userId.c_str(),
                       streamId.c_str());
        // The user may have left during the outage. The subscription is then still in the id maps
        // and is ended from there. known is used here rather than info, which was looked up under
        // a lock that has since been released.
        if (known) {
          if (request.unsubscribeTask) request.unsubscribeTask();
        } else {
          unsubscribeBySubIds(request.userId, streamId);
        }
      }
    }
  }
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  // On a loss this makes the outage start with an empty cache.
  cacheRequests_.clear();
}

// ---------------------------------------------------------------------------
// Remote views and render callbacks

void NqRTCConference::startRemoteVideoSink(const std::string& userId, void* view, bool update) {
  // Makes or moves the user's camera view. It does not connect the view to a source:
  // wireCameraLocked does that on the next subscribe call. If the sink was connected before, it
  // keeps its place behind the consumer.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!view) {
    MERVO_LOG_WARN("mervo_sdk: Vidoe rendView is null, userid(%s)", userId.c_str());
    return;
  }
  // Creates the entry if there is none, so a view can be set before the camera is subscribed.
  startViewSink(participantVideoStreams_[userId].viewSink, view, update, viewSinkFactory_);
  MERVO_LOG_INFO("mervo_sdk: RemoteVideoSink started, userid(%s)", userId.c_str());
}

// The same for the user's screen, with the sink kept in the screen entry. A null view is logged
// and leaves a running sink untouched.
void NqRTCConference::startRemoteScreenSink(const std::string& userId, void* view, bool update) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!view) {
    MERVO_LOG_WARN("mervo_sdk: Screen rendView is null, userid(%s)", userId.c_str());
    return;
  }
  startViewSink(participantScreenStreams_[userId].viewSink, view, update, viewSinkFactory_);
  MERVO_LOG_INFO("mervo_sdk: ScreenSink started, userid(%s)", userId.c_str());
}

// Releases the views and render callbacks of all users for the media in the mask, and appends the
// users' names to the output lists without clearing them. The subscriptions themselves go on;
// unsubscribeAll takes such lists to end them.
void NqRTCConference::stopAllRemoteViews(int32_t mask, std::vector<std::string>& videoUsers,
                                         std::vector<std::string>& screenUsers) {
  if (mask & kMediaScreen) {
    std::vector<std::string> users;
    {
      // The lock is let go before the reset, which takes it again for each user.
      std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
      for (const auto& [user, entry] : participantScreenStreams_)
        if (!user.empty()) users.push_back(user);
    }
    screenUsers.insert(screenUsers.end(), users.begin(), users.end());
    resetRemoteScreenSinks(users);
  }
  if (mask & kMediaVideo) {
    std::vector<std::string> users;
    {
      std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
      for (const auto& [user, entry] : participantVideoStreams_)
        if (!user.empty()) users.push_back(user);
    }
    videoUsers.insert(videoUsers.end(), users.begin(), users.end());
    resetRemoteVideoSinks(users);
  }
}

// The SUB type addresses the user's screen, any other type the camera. The parameters go straight
// to an existing view sink and are not stored, so a sink made later starts with the defaults of
// startViewSink.
void NqRTCConference::setRemoteVideoSinkParams(const std::string& userId, int32_t streamType,
                                               const MERVORenderParams& params) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO(
      "mervo_sdk: SetRemoteVideoSinkParams, userid(%s), streamType(%d), rotation(%d), fillMode(%d), mirrorType(%d)",
      userId.c_str(), streamType, static_cast<int32_t>(params.rotation), params.fillMode, params.mirrorType);
  if (streamType == MERVOVideoStreamType_SUB) {
    auto found = participantScreenStreams_.find(userId);
    if (found != participantScreenStreams_.end() && found->second.viewSink)
      found->second.viewSink->SetRenderParams(params);
  } else {
    auto found = participantVideoStreams_.find(userId);
    if (found != participantVideoStreams_.end() && found->second.viewSink)
      found->second.viewSink->SetRenderParams(params);
  }
}

// Registers a render callback for one user or for "all": first into the cache that later
// subscriptions read, then into the sinks of the live ones. The callback pointer is kept as it is,
// without ownership, so it has to stay valid until it is replaced or removed.
void NqRTCConference::setRemoteVideoRenderCallback(const std::string& userId, int32_t pixelFormat,
                                                   int32_t bufferType, int32_t fps,
                                                   NqRTCVideoRenderCallback* callback) {
  // Turns layer 0 (none) into 1. Both end up as the BIG stream type.
  auto stypeOf = [](const std::string& who, int32_t stype) {
    if (stype == 0) {
      MERVO_LOG_INFO("deal with userid equal %s with default stype(%d)", who.c_str(), 1);
      return 1;
    }
    MERVO_LOG_INFO("deal with userid equal %s with stype(%d)", who.c_str(), stype);
    return stype;
  };
  // The cache is written before the live streams are walked, so a
  // subscription the loop wires meanwhile reads what was asked here. A later
  // registration replaces every field: later subscriptions decode and
  // convert with what was asked last.
  if (userId != kAllUsers) {
    MERVO_LOG_INFO("deal with userid equal %s callback(%p),pixelformat(%d)", userId.c_str(),
                   static_cast<void*>(callback), pixelFormat);
    // Live streams get what a new subscription of the user would: without a
    // callback of its own, the user is served by "all" again.
    RenderCallbackSettings applied{pixelFormat, bufferType, callback, fps};
    {
      std::lock_guard<std::mutex> lock(renderCallbackCacheMutex_);
      renderCallbackCache_[userId] = applied;
      bool found = false;
      renderCallbackFor(userId, applied, found);
    }
    // The list is copied so that the map lock is free before applyRenderCallbackSink takes
    // conferenceMutex_. The subscribe path takes those two the other way round, and holding both
    // here could deadlock.
    std::vector<SubscriptionEntry> entries;
    {
      std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
      auto found = userIdKeyMap_.find(userId);
      if (found != userIdKeyMap_.end()) entries = found->second;
    }
    for (const SubscriptionEntry& entry : entries)
      applyRenderCallbackSink(userId, entry.mediaType, stypeOf(userId, entry.stype), applied.callback,
                              applied.pixelFormat, applied.bufferType, applied.fps);
  } else {
    {
      std::lock_guard<std::mutex> lock(renderCallbackCacheMutex_);
      if (callback) {
        // A callback for "all" takes over from the users' own: their entries stay but lose the
        // callback, so renderCallbackFor falls through to "all".
        for (auto& [key, settings] : renderCallbackCache_) settings.callback = nullptr;
      } else {
        // Removing the callback of "all" also forgets each user's own entry. The line below then
        // adds the "all" entry back with a null callback and the given pixel format.
        renderCallbackCache_.clear();
      }
      renderCallbackCache_[userId] = RenderCallbackSettings{pixelFormat, bufferType, callback, fps};
    }
    MERVO_LOG_INFO("deal with userid equal all callback(%p),pixelformat(%d)", static_cast<void*>(callback),
                   pixelFormat);
    // Copied for the same reason as the user's list above.
    std::map<int64_t, SubscriptionInfo> entries;
    {
      std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
      entries = subIdKeyMap_;
    }
    for (const auto& [subId, entry] : entries)
      applyRenderCallbackSink(entry.userId, entry.mediaType, stypeOf(userId, entry.stype), callback, pixelFormat,
                              bufferType, fps);
  }
}

// Updates or creates the callback sink of one live stream. It leaves the consumer alone, so a sink
// made here gets frames once prepareCallbackConsumer or a later subscribe connects it. Audio types
// are ignored.
void NqRTCConference::applyRenderCallbackSink(const std::string& userId, int32_t mediaType, int32_t stype,
                                              NqRTCVideoRenderCallback* callback, int32_t pixelFormat,
                                              int32_t bufferType, int32_t fps) {
  if (mediaType == kMediaScreen) {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    RemoteScreenStream& entry = participantScreenStreams_[userId];
    if (entry.callbackSink) {
      // A null callback is passed on to an existing sink, which stays in place. Without a sink,
      // null creates none.
      entry.callbackSink->setRenderCallback(callback);
      entry.callbackSink->setPixelFormat(pixelFormat);
      entry.callbackSink->setBufferType(bufferType);
      MERVO_LOG_INFO("screen render callback sink is exist.");
    } else if (callback) {
      entry.callbackSink = std::make_shared<NqRTCVideoRenderCallbackSink>(userId, MERVOVideoStreamType_SUB, callback,
                                                                          pixelFormat, bufferType);
      MERVO_LOG_INFO("create screen render callback sink.");
    }
    if (entry.callbackSink) {
      entry.callbackSink->setFps(fps);
      entry.callbackSink->Start();
      MERVO_LOG_INFO("set video render callback sink fps.");
    }
  } else if (mediaType == kMediaVideo) {
    // The layer from the subscription map decides the stream type reported with the frames.
    const int32_t streamType = streamTypeOfStype(stype);
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    RemoteVideoStream& entry = participantVideoStreams_[userId];
    if (entry.callbackSink) {
      entry.callbackSink->setRenderCallback(callback);
      entry.callbackSink->setPixelFormat(pixelFormat);
      entry.callbackSink->setBufferType(bufferType);
      entry.callbackSink->setStreamType(streamType);
      MERVO_LOG_INFO("video render callback sink is exist,video stream type(%d)", streamType);
    } else if (callback) {
      entry.callbackSink =
          std::make_shared<NqRTCVideoRenderCallbackSink>(userId, streamType, callback, pixelFormat, bufferType);
      MERVO_LOG_INFO("create video render callback sink,video stream type(%d)", streamType);
    }
    if (entry.callbackSink) {
      entry.callbackSink->setFps(fps);
      entry.callbackSink->Start();
      MERVO_LOG_INFO("set video render callback sink fps.");
    }
  }
}

// Both ends of the range count: 99 and 102 give 1, while 98 and 103 give 0.
VideoDecodeType NqRTCConference::decodeTypeOf(int32_t pixelFormat) {
  return pixelFormat >= 99 && pixelFormat <= 102 ? 1 : 0;
}

// Brings the decode type of live camera and screen subscriptions in line with a pixel format, for
// one user or for "all", and connects their callback sinks. It uses the cache and the sinks that
// setRemoteVideoRenderCallback writes, so it has to run after that call to pick up a new callback.
void NqRTCConference::updateDecodePixelFormatForAll(const std::string& userId, int32_t pixelFormat) {
  VideoDecodeType decodeType = decodeTypeOf(pixelFormat);
  // Collected under the map lock and used after its release, since the calls below take
  // conferenceMutex_.
  std::vector<std::pair<int64_t, SubscriptionInfo>> entries;
  const bool all = userId == kAllUsers;
  if (!all) {
    // A user whose own callback was removed is served by "all": decode for
    // the callback that applies, as a new subscription would.
    std::lock_guard<std::mutex> lock(renderCallbackCacheMutex_);
    RenderCallbackSettings settings;
    bool found = false;
    if (renderCallbackFor(userId, settings, found)) decodeType = decodeTypeOf(settings.pixelFormat);
  }
  if (all) {
    MERVO_LOG_INFO("deal with userid equal all,pixelformat(%d)", pixelFormat);
    std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
    for (const auto& [subId, info] : subIdKeyMap_) entries.emplace_back(subId, info);
  } else {
    MERVO_LOG_INFO("deal with userid equal %s, pixelformat(%d)", userId.c_str(), pixelFormat);
    std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
    auto found = userIdKeyMap_.find(userId);
    if (found != userIdKeyMap_.end())
      for (const SubscriptionEntry& entry : found->second)
        entries.emplace_back(entry.subId, SubscriptionInfo{userId, entry.streamId, entry.mediaType, entry.stype});
  }
  // The shared copy keeps the room manager alive for the loop, so its calls can be made without
  // the conference lock.
  std::shared_ptr<IRoomManager> manager;
  std::string roomId;
  {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    manager = roomManager_;
    roomId = currentRoomId_;
  }
  for (const auto& [subId, info] : entries) {
    if (info.mediaType != kMediaVideo && info.mediaType != kMediaScreen) continue;
    // Done before the test for a room manager, because connecting the sink does not need one.
    prepareCallbackConsumer(info.userId, info.streamId, info.mediaType);
    if (!manager) continue;
    const long long id = static_cast<long long>(subId);
    if (info.mediaType == kMediaVideo) {
      manager->updateVideoDecodeType(roomId, subId, decodeType);
      if (all)
        MERVO_LOG_INFO("######updateVideoDecodeType subid(%lld),userid(%s), decode type: %d", id, info.userId.c_str(),
                       decodeType);
      else
        MERVO_LOG_INFO("######updateVideoDecodeType subid(%lld), userid(%s), decode type: %d", id, info.userId.c_str(),
                       decodeType);
    } else {
      manager->updateScreenDecodeType(roomId, subId, decodeType);
      if (all)
        MERVO_LOG_INFO("######updateScreenDecodeType subid(%lld),userid(%s), decode type: %d", id, info.userId.c_str(),
                       decodeType);
      else
        MERVO_LOG_INFO("######updateScreenDecodeType subid(%lld), userid(%s), decode type: %d", id,
                       info.userId.c_str(), decodeType);
    }
  }
}

// Makes sure a live stream has a consumer for its render callback and joins it to the callback
// sink if one exists. A stream whose source is not registered is logged and skipped.
void NqRTCConference::prepareCallbackConsumer(const std::string& userId, const std::string& streamId,
                                              int32_t mediaType) {
  if (mediaType != kMediaVideo && mediaType != kMediaScreen) return;
  const std::shared_ptr<VideoSource> source = remoteVideoSource(userId_, streamId);
  if (!source) {
    if (mediaType == kMediaVideo)
      MERVO_LOG_ERROR("mervo_sdk: Get remoteVideoSource failed, streamid(%s)", streamId.c_str());
    else
      MERVO_LOG_WARN("mervo_sdk: Get remoteScreenSource failed,streamid(%s)", streamId.c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  // Pointers to the entry's own members, so camera and screen share the code below. They are valid
  // while the lock above is held.
  std::shared_ptr<MERVOVideoConsumer>* consumer = nullptr;
  std::shared_ptr<NqRTCVideoRenderCallbackSink>* sink = nullptr;
  if (mediaType == kMediaVideo) {
    RemoteVideoStream& entry = participantVideoStreams_[userId];
    consumer = &entry.callbackConsumer;
    sink = &entry.callbackSink;
  } else {
    RemoteScreenStream& entry = participantScreenStreams_[userId];
    consumer = &entry.callbackConsumer;
    sink = &entry.callbackSink;
  }
  // A consumer on the present source is kept. After a resubscribe the stream has another source,
  // and the old consumer would deliver nothing.
  if (!*consumer || onOtherSource(*consumer, source)) {
    *consumer = makeConsumer(source);
    if (mediaType == kMediaVideo) {
      MERVO_LOG_INFO("create callback video consumer and register source.");
    } else if (auto filter = getWatermarkFilter(userId)) {
      (*consumer)->AddFilter(filter);
    }
  }
  if (*consumer && *sink) {
    (*consumer)->SetCallback(makeWeakCallback(*sink, &NqRTCVideoRenderCallbackSink::OnFrame));
    if (mediaType == kMediaVideo) MERVO_LOG_INFO("set callback sink into callback video consumer.");
  }
}

// Screen and camera are muted at their consumers and stay subscribed, while audio is muted by
// ending the subscription and unmuted by subscribing again. Without a connection the audio part is
// therefore parked like any other request.
void NqRTCConference::muteRemoteStream(const std::string& userId, int32_t mask, bool mute,
                                       const std::string& streamId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: MuteRemoteStream, userid(%s), mediaType(%d), mute(%d) ,streamid (%s)", userId.c_str(),
                 mask, mute ? 1 : 0, streamId.c_str());
  if (mask & kMediaScreen) {
    auto found = participantScreenStreams_.find(userId);
    if (found != participantScreenStreams_.end()) {
      if (found->second.viewConsumer) found->second.viewConsumer->SetMute(mute);
      if (found->second.callbackConsumer) found->second.callbackConsumer->SetMute(mute);
    }
  }
  if (mask & kMediaVideo) {
    auto found = participantVideoStreams_.find(userId);
    if (found != participantVideoStreams_.end()) {
      if (found->second.viewConsumer) found->second.viewConsumer->SetMute(mute);
      if (found->second.callbackConsumer) found->second.callbackConsumer->SetMute(mute);
    }
  }
  if (mask & kMediaAudio) {
    if (mute)
      unsubscribeStream(userId, streamId, kMediaAudio);
    else
      subscribeStream(userId, streamId, kMediaAudio, kEmpty);
  }
}

// Does for each user what muteRemoteStream does for one, under a single hold of the conference
// lock.
void NqRTCConference::muteAllRemoteStream(int32_t mask, bool mute) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  MERVO_LOG_INFO("mervo_sdk: MuteAllRemoteStream, mediaType(%d), mute(%d)", mask, mute ? 1 : 0);
  if (mask & kMediaScreen) {
    for (auto& [user, entry] : participantScreenStreams_) {
      if (entry.viewConsumer) entry.viewConsumer->SetMute(mute);
      if (entry.callbackConsumer) entry.callbackConsumer->SetMute(mute);
    }
  }
  if (mask & kMediaVideo) {
    for (auto& [user, entry] : participantVideoStreams_) {
      if (entry.viewConsumer) entry.viewConsumer->SetMute(mute);
      if (entry.callbackConsumer) entry.callbackConsumer->SetMute(mute);
    }
  }
  if (mask & kMediaAudio) {
    // The names are copied first, so the table is not being walked while the subscribe and
    // unsubscribe calls work on it.
    std::vector<std::string> users;
    for (const auto& [user, info] : participantStreamsInfo_) users.push_back(user);
    for (const std::string& user : users) {
      if (mute)
        unsubscribeStream(user, kEmpty, kMediaAudio);
      else
        subscribeStream(user, kEmpty, kMediaAudio, kEmpty);
    }
  }
}

// Switches the watermark on remote screens on or off; cameras have none. An empty text keeps the
// one set before. The text is read when a user's filter is made.
void NqRTCConference::enableWatermark(bool enable, const std::string& text) {
  {
    // The application's text is drawn as written: it goes to the filter as
    // the text value, never into its settings.
    std::lock_guard<std::mutex> lock(watermarkFiltersMutex_);
    // Set before the consumers are visited, because getWatermarkFilter returns null while the flag
    // is off.
    watermarkEnabled_ = enable;
    if (!text.empty()) watermarkText_ = text;
  }
  MERVO_LOG_WARN("MERVOVideoConsumer::EnableWatermark enable:%d ext:%s", enable ? 1 : 0, text.c_str());
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  for (auto& [key, entry] : participantScreenStreams_) {
    if (enable) {
      for (const auto& consumer : {entry.callbackConsumer, entry.viewConsumer}) {
        if (!consumer) continue;
        // getWatermarkFilter takes the filter lock itself. That lock is not recursive, so it must
        // not be held around this call, unlike in the branch below.
        if (auto filter = getWatermarkFilter(entry.userId)) consumer->AddFilter(filter);
      }
    } else {
      // Removal needs the very filter object that was added, so it is looked up here and erased
      // after both consumers have let it go.
      std::lock_guard<std::mutex> filtersLock(watermarkFiltersMutex_);
      auto found = watermarkFilters_.find(entry.userId);
      if (found == watermarkFilters_.end()) continue;
      if (entry.callbackConsumer) entry.callbackConsumer->RemoveFilter(found->second);
      if (entry.viewConsumer) entry.viewConsumer->RemoveFilter(found->second);
      watermarkFilters_.erase(found);
    }
  }
}

// Returns the user's filter, making it on first use, or null while the watermark is off. One
// filter per user is shared by the view and the callback consumer.
std::shared_ptr<VideoFFmpegFilter> NqRTCConference::getWatermarkFilter(const std::string& userId) {
  std::lock_guard<std::mutex> lock(watermarkFiltersMutex_);
  if (!watermarkEnabled_) return nullptr;
  auto found = watermarkFilters_.find(userId);
  if (found != watermarkFilters_.end()) return found->second;
  auto filter = std::make_shared<VideoFFmpegFilter>();
  VideoFFmpegFilterParam param;
  param.enable = true;
  // The fallback is the local user's id, not that of the user whose screen is shown.
  param.text = watermarkText_.empty() ? userId_ : watermarkText_;
  filter->SetParam(&param);
  watermarkFilters_.emplace(userId, filter);
  return filter;
}

// ---------------------------------------------------------------------------
// Remote audio

int32_t NqRTCConference::doMultiAudioSink() {
  // Sets up the path for remote audio: the room's mixed source feeds one mixer, and the
  // application's callback, the recording and the speaker read from it. Returns -1 without a room
  // manager, a room id or a registered source, so it can be tried again later.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!roomManager_ || currentRoomId_.empty()) return -1;
  // The mix is registered under the room id itself, unlike single streams, whose key is built from
  // user and stream.
  const std::shared_ptr<RemoteAudioSource> source = MediaRegistry::GetInstance().getRemoteAudioSource(currentRoomId_);
  if (!source) {
    MERVO_LOG_WARN("mervo_sdk: Get remoteMixAudioSource failed");
    return -1;
  }
  // Kept across calls: a second call swaps the source underneath while existing readers stay with
  // the same mixer.
  if (!multiAudioSink_) multiAudioSink_ = std::make_shared<MultiAudioSink>();
  MERVO_LOG_INFO("mervo_sdk: Do multi Audio sink");
  multiAudioSink_->SetPullDataCb(pullFrom(source));
  const std::shared_ptr<NqRTCAudioFrameCallbackSink> callbackSink = audioFrameCallbackSink_.lock();
  if (callbackSink && callbackSink->HasMixCallback()) {
    MERVO_LOG_INFO("mervo_sdk: Do mixAudioFrameCallback");
    multiAudioSink_->registerSink(MultiAudioSink::kUserCallbackName);
    callbackSink->SetRemoteMixAudioDataCb(pullMix(multiAudioSink_, MultiAudioSink::kUserCallbackName));
    callbackSink->Start(REMOTE_MIX_AUDIOFRAME_CALLBACK, kEmpty);
  }
  // The recording gets a plain pointer, which destroyLocalRecord takes back before the mixer is
  // released.
  recordSetMultiAudioSink(multiAudioSink_.get());
  // Read at this moment, so enableAutoPlayer has to be called earlier to have an effect on this
  // setup.
  if (autoPlayer_) {
    MERVO_LOG_INFO("mervo_sdk: Do mixAudioSpeaker");
    if (!speakerSink_) speakerSink_ = MediaRegistry::GetInstance().getSpeakerSink();
    if (!speakerSink_) {
      MERVO_LOG_WARN("mervo_sdk: Get speakerSink failed");
    } else {
      // Each reader has a name in the mixer and pulls under it. The name is registered before the
      // pull function that uses it is handed out.
      multiAudioSink_->registerSink(MultiAudioSink::kPlayerName);
      speakerSink_->SetPullDataCb(pullMix(multiAudioSink_, MultiAudioSink::kPlayerName));
      speakerSink_->Start();
      MERVO_LOG_INFO("mervo_sdk: MixAudioSpeakerSink started");
    }
  }
  // Called after the readers have been registered, so the mixer decides with the final set.
  multiAudioSink_->refreshRunState();
  return 0;
}

// The recording lock is taken inside the conference lock here, in the order the recording section
// gives.
void NqRTCConference::recordSetMultiAudioSink(MultiAudioSink* sink) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setMultiAudioSink(sink);
}

// Replaces the application's audio sink: the old mix reader is unregistered, the streams already
// subscribed are attached to the new sink, and the mix reader is registered again if the sink
// wants it. The sink is held weakly, so the caller has to keep it alive.
void NqRTCConference::setRemoteAudioSinkCallback(const std::shared_ptr<NqRTCAudioFrameCallbackSink>& sink) {
  bool alive = false;
  {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    if (multiAudioSink_) multiAudioSink_->unregisterSink(MultiAudioSink::kUserCallbackName);
    audioFrameCallbackSink_ = sink;
    alive = audioFrameCallbackSink_.lock() != nullptr;
  }
  if (alive) {
    // Copied, because attaching a stream takes conferenceMutex_, which has to come before the map
    // lock.
    std::map<int64_t, SubscriptionInfo> entries;
    {
      std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
      entries = subIdKeyMap_;
    }
    for (const auto& [subId, info] : entries)
      if (info.mediaType == kMediaAudio || info.mediaType == kMediaScreenAudio)
        doAudioFrameCallbackCache(info.userId, info.streamId);
  }
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (sink) {
    // Without a mixer there is no mix to connect yet. doMultiAudioSink looks at the stored sink
    // when it creates one.
    if (!multiAudioSink_) return;
    if (sink->HasMixCallback()) {
      multiAudioSink_->registerSink(MultiAudioSink::kUserCallbackName);
      sink->SetRemoteMixAudioDataCb(pullMix(multiAudioSink_, MultiAudioSink::kUserCallbackName));
    }
    sink->Start();
  }
  if (multiAudioSink_) multiAudioSink_->refreshRunState();
}

// Connects or removes the callback for the mixed audio and leaves the per-user callbacks alone.
// Passing null just unregisters the mix reader.
void NqRTCConference::setRemoteMixAudioFrameCallback(const std::shared_ptr<NqRTCAudioFrameCallbackSink>& sink) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (multiAudioSink_) multiAudioSink_->unregisterSink(MultiAudioSink::kUserCallbackName);
  // An earlier sink that is still alive is kept for the per-user callbacks; the new one is stored
  // when there is none.
  if (!audioFrameCallbackSink_.lock()) audioFrameCallbackSink_ = sink;
  if (sink) {
    if (!multiAudioSink_) return;
    if (sink->HasMixCallback()) {
      multiAudioSink_->registerSink(MultiAudioSink::kUserCallbackName);
      sink->SetRemoteMixAudioDataCb(pullMix(multiAudioSink_, MultiAudioSink::kUserCallbackName));
      sink->Start(REMOTE_MIX_AUDIOFRAME_CALLBACK, kEmpty);
    }
  }
  if (multiAudioSink_) multiAudioSink_->refreshRunState();
}

// Attaches the per-user callback to streams that are already subscribed. Later subscriptions are
// handled by wireAudioLocked. mediaType is compared with the type stored in the maps, where screen
// audio has its own value.
void NqRTCConference::setRemoteUserAudioFrameCallback(const std::string& userId, int32_t mediaType,
                                                      const std::shared_ptr<NqRTCAudioFrameCallbackSink>& sink) {
  {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    if (!audioFrameCallbackSink_.lock()) audioFrameCallbackSink_ = sink;
  }
  // Gathered under a map lock and used after it is released, because the calls at the end take
  // conferenceMutex_.
  std::vector<std::pair<std::string, std::string>> streams;
  if (userId == kAllUsers) {
    std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
    for (const auto& [subId, info] : subIdKeyMap_)
      if (info.mediaType == mediaType) streams.emplace_back(info.userId, info.streamId);
  } else {
    std::lock_guard<std::mutex> lock(userIdKeyMapMutex_);
    auto found = userIdKeyMap_.find(userId);
    if (found != userIdKeyMap_.end())
      for (const SubscriptionEntry& entry : found->second)
        if (entry.mediaType == mediaType) streams.emplace_back(userId, entry.streamId);
  }
  for (const auto& [user, stream] : streams) doAudioFrameCallbackCache(user, stream);
}

// Connects one subscribed audio stream to the callback sink. The conference lock is taken twice,
// with the source lookup in between, so the user is looked up after that and may be gone, in which
// case nothing is attached.
void NqRTCConference::doAudioFrameCallbackCache(const std::string& userId, const std::string& streamId) {
  MERVO_LOG_INFO("mervo_sdk: Do audioFrameCallback cache, userid(%s),streamid(%s)", userId.c_str(),
                 streamId.c_str());
  std::shared_ptr<NqRTCAudioFrameCallbackSink> sink;
  {
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    sink = audioFrameCallbackSink_.lock();
  }
  if (!sink) {
    MERVO_LOG_ERROR("audioFrameCbSink is nullptr.");
    return;
  }
  const std::shared_ptr<RemoteAudioSource> source =
      MediaRegistry::GetInstance().getRemoteAudioSource(makeRemoteSourceKey(userId_, streamId));
  if (!source) {
    MERVO_LOG_WARN("mervo_sdk: Get remoteAudioSource failed, streamid(%s)", streamId.c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return;
  // The slot that holds the stream id decides whether the audio is reported as microphone or
  // screen audio.
  if (!found->second.micAudio.streamId.empty() && found->second.micAudio.streamId == streamId)
    sink->SetRemoteUserAudioDataCb(userId, kMicAudioCallbackType, pullFrom(source));
  if (!found->second.screenAudio.streamId.empty() && found->second.screenAudio.streamId == streamId)
    sink->SetRemoteUserAudioDataCb(userId, kScreenAudioCallbackType, pullFrom(source));
}

// Reports the level of each confirmed remote audio user, then the local level. The result points
// into volumeInfos_ and stays valid until the next call, so the caller has to copy what it wants
// to keep. Without a room manager it returns null, with count and average 0.
const MERVOVolumeInfoExt* NqRTCConference::collectAudioVolumes(int32_t* average, int32_t* count) {
  struct Wanted {
    std::string userId;
    int64_t subId;
  };
  std::vector<Wanted> wanted;
  std::shared_ptr<IRoomManager> manager;
  std::string roomId;
  {
    // Only copies under the conference lock: the level getters wait for the
    // room core's loop, which must not hold up the SDK's loop.
    const auto lockStart = std::chrono::steady_clock::now();
    std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
    manager = roomManager_;
    roomId = currentRoomId_;
    for (const auto& [user, info] : participantStreamsInfo_) {
      std::string streamId;
      int32_t caseNumber = 0;
      // One entry per user: the microphone is preferred, and screen audio counts when there is no
      // available, confirmed microphone.
      if (info.micAudio.available && info.micAudio.subscribeState == 2) {
        streamId = info.micAudio.streamId;
        caseNumber = 7;
      } else if (info.screenAudio.available && info.screenAudio.subscribeState == 2) {
        streamId = info.screenAudio.streamId;
        caseNumber = 8;
      } else {
        continue;
      }
      int64_t subId = 0;
      if (!getSubId(user, streamId, subId)) {
        MERVO_LOG_WARN("can not find the subid of streamid %s userid %s [%d]", streamId.c_str(), user.c_str(),
                       caseNumber);
        continue;
      }
      wanted.push_back({user, subId});
    }
    // The clock was started before the lock was requested, so the value includes the time spent
    // waiting for it.
    lastVolumeLockHoldNs_.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - lockStart).count());
  }
  std::lock_guard<std::mutex> volumeLock(volumeMutex_);
  volumeInfos_.clear();
  // The entries in volumeInfos_ point at the text of these strings, so both are cleared together.
  // This container must not move its elements when it grows, or the earlier pointers would dangle.
  volumeUserIds_.clear();
  int64_t total = 0;
  if (manager) {
    for (const Wanted& one : wanted) {
      const int32_t volume = static_cast<int32_t>(manager->getRemoteAudioLevel(roomId, one.subId)) * kVolumeScale;
      volumeUserIds_.push_back(one.userId);
      volumeInfos_.push_back({volumeUserIds_.back().c_str(), static_cast<uint32_t>(volume)});
      total += volume;
    }
    const int32_t local = static_cast<int32_t>(manager->getLocalMixedAudioLevel(roomId)) * kVolumeScale;
    // The local entry comes last and is marked by a null user id.
    volumeInfos_.push_back({nullptr, static_cast<uint32_t>(local)});
    total += local;
  }
  const int32_t entries = static_cast<int32_t>(volumeInfos_.size());
  if (count) *count = entries;
  // The local level is part of the average, and the division drops the fraction: remote volumes of
  // 40 and 65 with a local 20 make 125 over 3 entries, so 41.
  if (average) *average = entries == 0 ? 0 : static_cast<int32_t>(total / entries);
  return volumeInfos_.empty() ? nullptr : volumeInfos_.data();
}

// Sets the flag and nothing more: a speaker that is already running goes on, and the new value
// counts at the next doMultiAudioSink.
void NqRTCConference::enableAutoPlayer(bool enable) {
  MERVO_LOG_INFO("NqRTCConference::enableAutoPlayer %d", enable ? 1 : 0);
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  autoPlayer_ = enable;
}

// ---------------------------------------------------------------------------
// Local recording. Lock order: conferenceMutex_ (where taken), recordMutex_,
// recordMembersMutex_, then the adapter's own locks.

namespace {

// A std::string must not be built from a null pointer, so null becomes the empty string.
std::string recordText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// Used by the next initLocalRecord that finds no recording; an existing one is not replaced.
void NqRTCConference::setLocalRecordFactory(LocalRecordFactory factory) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  localRecordFactory_ = std::move(factory);
}

// Returns shared ownership, so the caller's recording object stays alive even if
// destroyLocalRecord runs meanwhile.
std::shared_ptr<NqRTCLocalRecord> NqRTCConference::localRecord() {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  return localRecord_;
}

std::vector<NqRTCConference::RecordMember> NqRTCConference::recordMembers() {
  std::lock_guard<std::mutex> lock(recordMembersMutex_);
  return {recordMembers_.begin(), recordMembers_.end()};
}

// Creates the recording, or reuses the present one, and adds the mixed audio under the given user.
// Types other than kMixedRecordType are refused. Most calls in this section do nothing until this
// one has run.
void NqRTCConference::initLocalRecord(int32_t recordType, const std::string& userId) {
  if (recordType != kMixedRecordType) {
    MERVO_LOG_ERROR("not support record type %d", recordType);
    return;
  }
  // The mixing sink is read under the conference lock, taken first.
  std::lock_guard<std::recursive_mutex> conferenceLock(conferenceMutex_);
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (!localRecord_) {
    localRecord_ = localRecordFactory_ ? localRecordFactory_(userId) : std::make_shared<NqRTCLocalRecord>(userId);
    // A factory may return null; the conference then stays without a recording.
    if (!localRecord_) return;
    localRecord_->createLocalConsumers();
  }
  const int32_t mix = NqRTCLocalRecord::kAudioMix;
  localRecord_->addAudioUser(userId, &mix);
  // If the mixer does not exist yet, doMultiAudioSink passes it to the recording when it is made.
  if (multiAudioSink_) {
    localRecord_->setMultiAudioSink(multiAudioSink_.get());
    multiAudioSink_->refreshRunState();
  }
}

// Takes the recording apart in a fixed order: audio user, mixer pointer, local consumers, remote
// users, then the object itself. A second call finds no recording and returns.
void NqRTCConference::destroyLocalRecord() {
  // Declared outside the locked block: the last reference held here ends after recordMutex_ is
  // free, so the recording's destructor does not run under it.
  std::shared_ptr<NqRTCLocalRecord> released;
  {
    std::lock_guard<std::recursive_mutex> lock(recordMutex_);
    if (!localRecord_) return;
    // The mix was added under the recording's own id, not the local user's.
    const int32_t mix = NqRTCLocalRecord::kAudioMix;
    localRecord_->removeAudioUser(localRecord_->userId(), &mix);
    localRecord_->setMultiAudioSink(nullptr);
    // Consumers go first, so no delivery still reaches the adapter when it
    // is destroyed.
    localRecord_->releaseLocalConsumers();
    localRecord_->clearRemoteUsers();
    released = std::move(localRecord_);
  }
}

// Copies the settings into a configuration with strings of its own. A missing path becomes the
// current directory, a missing room name the empty string.
void NqRTCConference::setLocalRecordConfig(const MERVOLocalRecordConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (!localRecord_) return;
  NqRTCLocalRecord::RecordMixConfig mix;
  mix.room = recordText(config.room);
  mix.recordPath = config.record_path != nullptr ? std::string(config.record_path) : std::string("./");
  mix.width = config.width;
  mix.height = config.height;
  mix.bitrate = config.bitrate;
  mix.encodeType = config.encode_type;
  localRecord_->setConfig(mix);
  // Without options the ones set earlier are left alone, not cleared.
  if (config.filterOptions == nullptr || config.filterOptionCount == 0) return;
  std::map<std::string, std::string> options;
  for (uint32_t i = 0; i < config.filterOptionCount; ++i) {
    const MERVOLocalRecordFilterOption& option = config.filterOptions[i];
    // A pair lacking its key or value is skipped and the rest still counts.
    if (option.key == nullptr || option.value == nullptr) continue;
    options.emplace(option.key, option.value);  // the first of a key wins
  }
  localRecord_->setFilterOptions(options);
}

// Turns the application's member list into strings of its own, binds the remote members' sources
// and adds each member to recordMembers_. The caller holds conferenceMutex_ and recordMutex_ and
// has checked localRecord_. A null list gives no members.
std::vector<NqRTCConference::RecordMember> NqRTCConference::takeRecordMembersLocked(
    const MERVOLocalRecordParams& params) {
  std::vector<RecordMember> members;
  if (params.members == nullptr) return members;
  for (uint32_t i = 0; i < params.memberCount; ++i) {
    const MERVOLocalRecordMember& given = params.members[i];
    RecordMember member{recordText(given.userId), recordText(given.name), given.is_screen != 0};
    // The local user's sources come in through the record setters further down, so that member
    // needs no binding. With an empty local id no member is treated as remote.
    if (!userId_.empty() && member.userId != userId_) {
      // A remote member: its subscribed camera or screen is bound now.
      localRecord_->addRemoteUser(member.userId);
      if (member.isScreen)
        recordBindRemoteScreenSource(member.userId);
      else
        recordBindRemoteVideoSource(member.userId);
    }
    {
      std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
      // From here on a later subscribe of this member binds its source by itself, since the wiring
      // functions search this list. That covers members whose stream is not subscribed yet.
      recordMembers_.push_back(member);
    }
    members.push_back(std::move(member));
  }
  return members;
}

// Starts recording with a new member list. The remote sources are bound while the list is taken
// over, before the recording starts. Without a recording object the old list is still cleared and
// nothing else happens.
void NqRTCConference::startLocalRecord(const MERVOLocalRecordParams& params) {
  {
    std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
    recordMembers_.clear();
  }
  // The binds below take the conference lock: it comes first, as on the
  // subscription path.
  std::lock_guard<std::recursive_mutex> conferenceLock(conferenceMutex_);
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (!localRecord_) return;
  NqRTCLocalRecord::RecordStartInfo info;
  info.layout = params.layout;
  info.align = params.align;
  for (const RecordMember& member : takeRecordMembersLocked(params))
    info.members.push_back({member.userId, member.name, member.isScreen});
  // The record type is passed by address, hence the named variable.
  const int32_t type = NqRTCLocalRecord::kRecordAudioVideo;
  localRecord_->start(&type, info);
}

// Applies a new layout and member list to the running recording, in the same lock order as the
// start.
void NqRTCConference::updateLocalRecord(const MERVOLocalRecordParams& params) {
  {
    std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
    recordMembers_.clear();
  }
  std::lock_guard<std::recursive_mutex> conferenceLock(conferenceMutex_);
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (!localRecord_) return;
  // Members no longer listed lose their video.
  localRecord_->clearRemoteUsers();
  NqRTCLocalRecord::RecordStartInfo info;
  info.layout = params.layout;
  info.align = params.align;
  for (const RecordMember& member : takeRecordMembersLocked(params))
    info.members.push_back({member.userId, member.name, member.isScreen});
  localRecord_->update(info);
}

void NqRTCConference::pauseLocalRecord() {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->pause();
}

void NqRTCConference::resumeLocalRecord() {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->resume();
}

// Ends the recording but keeps the object, so it can be started again. With the list empty, later
// subscribes no longer bind to it.
void NqRTCConference::stopLocalRecord() {
  {
    std::lock_guard<std::mutex> membersLock(recordMembersMutex_);
    recordMembers_.clear();
  }
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (!localRecord_) return;
  localRecord_->stop();
  localRecord_->clearRemoteUsers();
}

// Sets, replaces or, with null, removes the event callback. Without a recording the call is
// ignored and the callback is not remembered, so initLocalRecord has to come first.
void NqRTCConference::setLocalRecordCallback(NqRTCLocalRecordCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (!localRecord_) return;
  if (callback != nullptr) {
    // The recording gets a plain pointer to the wrapper. It is taken back before the assignment
    // below destroys the old wrapper.
    if (recordCallback_) localRecord_->setEventCallback(nullptr);
    recordCallback_ = std::make_shared<RecordCallback>(callback);
    localRecord_->setEventCallback(recordCallback_.get());
    return;
  }
  if (!recordCallback_) return;
  localRecord_->setEventCallback(nullptr);
  recordCallback_.reset();
}

void NqRTCConference::setLocalRecordPlaceHolder(const std::string& userId, const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setPlaceHolder(userId, path);
}

bool NqRTCConference::hasLocalRecord() {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  return localRecord_ != nullptr;
}

// Gives the recording the local camera source. As with the setters below, the source is dropped
// when there is no recording, so it has to be passed again after initLocalRecord.
void NqRTCConference::recordAddVideoUser(const std::string& userId, const std::shared_ptr<VideoSource>& source) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setLocalVideoSource(userId, source);
}

void NqRTCConference::recordSetScreenSource(const std::string& userId, const std::shared_ptr<VideoSource>& source) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setLocalScreenSource(userId, source);
}

void NqRTCConference::recordSetMicAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setLocalMicAudioSource(userId, source);
}

void NqRTCConference::recordSetScreenAudioSource(const std::string& userId,
                                                 const std::shared_ptr<AudioSource>& source) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setLocalScreenAudioSource(userId, source);
}

void NqRTCConference::recordSetMusicAudioSource(const std::string& userId,
                                                const std::shared_ptr<AudioSource>& source) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->setLocalMusicAudioSource(userId, source);
}

// Takes nobody off the recording, it switches on the placeholder for the user. unsubscribeStream
// passes 0 for the camera and 1 for the screen.
void NqRTCConference::recordRemoveVideoUser(const std::string& userId, int32_t kind) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->enablePlaceHolder(userId, &kind);
}

// kind is passed on by address, like the mix in initLocalRecord.
void NqRTCConference::recordAddAudioUser(const std::string& userId, int32_t kind) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->addAudioUser(userId, &kind);
}

void NqRTCConference::recordRemoveAudioUser(const std::string& userId, int32_t kind) {
  std::lock_guard<std::recursive_mutex> lock(recordMutex_);
  if (localRecord_) localRecord_->removeAudioUser(userId, &kind);
}

// Gives the recording the user's camera source if one is registered. If not, the recording is left
// unchanged and wireCameraLocked tries again once the camera is subscribed and its source is
// there.
void NqRTCConference::recordBindRemoteVideoSource(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) {
    MERVO_LOG_WARN("can not find video userid(%s)", userId.c_str());
    return;
  }
  const std::shared_ptr<VideoSource> source = remoteVideoSource(userId_, found->second.video.streamId);
  if (!source) {
    MERVO_LOG_WARN("mervo_sdk: Get remoteVideoSource failed, userid(%s) streamid(%s)", userId.c_str(),
                   found->second.video.streamId.c_str());
    return;
  }
  // Taken after the conference lock, as the lock order asks. The start and update paths hold both
  // already, which works because both are recursive.
  std::lock_guard<std::recursive_mutex> recordLock(recordMutex_);
  if (localRecord_) localRecord_->setRemoteVideoSource(userId, source);
}

// The same for the user's screen, looked up by the stream id in the screen slot.
void NqRTCConference::recordBindRemoteScreenSource(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) {
    MERVO_LOG_WARN("can not find screen userid(%s)", userId.c_str());
    return;
  }
  const std::shared_ptr<VideoSource> source = remoteVideoSource(userId_, found->second.screen.streamId);
  if (!source) {
    MERVO_LOG_WARN("mervo_sdk: Get remoteScreenSource failed, userid(%s) streamid(%s)", userId.c_str(),
                   found->second.screen.streamId.c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> recordLock(recordMutex_);
  if (localRecord_) localRecord_->setRemoteScreenSource(userId, source);
}

// A null source takes the camera off the recording. The user must still be in the participant
// table, so this has to run before the row is erased, as it does in removeAllStreamByUserId.
void NqRTCConference::recordUnbindRemoteVideoSource(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!participantStreamsInfo_.count(userId)) {
    MERVO_LOG_WARN("can not find video userid(%s)", userId.c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> recordLock(recordMutex_);
  if (localRecord_) localRecord_->setRemoteVideoSource(userId, nullptr);
}

// The screen counterpart, with the same need for the user's row.
void NqRTCConference::recordUnbindRemoteScreenSource(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  if (!participantStreamsInfo_.count(userId)) {
    MERVO_LOG_WARN("can not find screen userid(%s)", userId.c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> recordLock(recordMutex_);
  if (localRecord_) localRecord_->setRemoteScreenSource(userId, nullptr);
}

// ---------------------------------------------------------------------------
// Inspection

std::optional<NqRTCConference::ParticipantStreamInfo> NqRTCConference::participantStreamInfo(
    const std::string& userId) {
  // Returns a copy of the row, which does not follow later changes.
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantStreamsInfo_.find(userId);
  if (found == participantStreamsInfo_.end()) return std::nullopt;
  return found->second;
}

// The copy shares the consumers and sinks with the live entry. Holding on to it keeps them alive
// after a reset, so it should be short-lived.
std::optional<NqRTCConference::RemoteVideoStream> NqRTCConference::remoteVideoStream(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantVideoStreams_.find(userId);
  if (found == participantVideoStreams_.end()) return std::nullopt;
  return found->second;
}

std::optional<NqRTCConference::RemoteScreenStream> NqRTCConference::remoteScreenStream(const std::string& userId) {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  auto found = participantScreenStreams_.find(userId);
  if (found == participantScreenStreams_.end()) return std::nullopt;
  return found->second;
}

// Shows what is parked at this moment. The tasks in the copy are callable and still refer to this
// object.
std::map<std::string, NqRTCConference::CachedRequest> NqRTCConference::cachedRequests() {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  return cacheRequests_;
}

std::map<int64_t, NqRTCConference::SubscriptionInfo> NqRTCConference::subscriptions() {
  std::lock_guard<std::mutex> lock(subIdKeyMapMutex_);
  return subIdKeyMap_;
}

// Returns the entry stored under exactly this key, with no fallback to "all". What a user is
// really served with comes from renderCallbackFor.
std::optional<NqRTCConference::RenderCallbackSettings> NqRTCConference::renderCallbackSettings(
    const std::string& key) {
  std::lock_guard<std::mutex> lock(renderCallbackCacheMutex_);
  auto found = renderCallbackCache_.find(key);
  if (found == renderCallbackCache_.end()) return std::nullopt;
  return found->second;
}

// A plain pointer without ownership, null until doMultiAudioSink has succeeded in making the
// mixer. It must not be used after the conference is destroyed.
MultiAudioSink* NqRTCConference::multiAudioSink() {
  std::lock_guard<std::recursive_mutex> lock(conferenceMutex_);
  return multiAudioSink_.get();
}

}  // namespace mervo
