// The room's subscriptions and its controls over local publications: mute,
// the shared screen's pause and resume, audio processing, the permission.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_maps.h"
#include "mervo/modules/core/room/transport_policy.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"

#include <memory>
#include <utility>

namespace mervo {

using room_maps::findOne;
using room_maps::takeOne;

namespace {

// What onSwitchPermission carries for a refused switch. The signalling client's result gives only
// a success flag, so the service's own error code does not reach the application.
constexpr int32_t kSwitchPermissionFailed = -110001;
constexpr double kMixedAudioStatsIntervalSeconds = 1.0;

// Has to compare all five flags. A flag left out here would make a real change look like a repeat,
// and switchPermission would then report success without asking the service.
bool samePermission(const Permission& a, const Permission& b) {
  return a.publishAudio == b.publishAudio && a.publishVideo == b.publishVideo &&
         a.subscribeAudio == b.subscribeAudio && a.subscribeVideo == b.subscribeVideo && a.control == b.control;
}

// What every subscriber record takes from the room.
struct SubscriberShared {
  // The members are references into the room, so this is meant for the length of one
  // fillSubscriberConfig call, which copies from it. Storing one would tie its use to the room's
  // lifetime.
  const std::string& roomId;
  const std::string& localUserId;
  bool mediaSecurity;
  const std::weak_ptr<RoomCallback>& callback;
  const std::shared_ptr<crovik::CrovikStackClient>& signallingClient;
  const std::shared_ptr<MediaEngine>& mediaEngine;
  const std::shared_ptr<ThreadPool>& callbackPool;
  const std::vector<std::string>& serverUrls;
  int32_t secureMode;
  const std::string& transportPolicy;
};

// Fills the fields the audio, video and screen configs have in common; the caller adds what is
// particular to its kind, such as the source type or the decode type. Works for any Config with
// members of these names.
template <typename Config>
void fillSubscriberConfig(Config* config, const SubscriberShared& room, const std::string& remoteUserId,
                          const std::string& streamId, int64_t subscribeId) {
  config->roomId = room.roomId;
  config->localUserId = room.localUserId;
  config->remoteUserId = remoteUserId;
  config->streamId = streamId;
  config->subscribeId = subscribeId;
  config->mediaSecurity = room.mediaSecurity;
  config->roomCallback = room.callback;
  config->signallingClient = room.signallingClient;
  config->mediaEngine = room.mediaEngine;
  config->callbackPool = room.callbackPool;
  // Only the first server address decides this. With an empty list the config keeps its own
  // default, since front() on an empty vector is undefined.
  if (!room.serverUrls.empty()) config->serverAddressIsIpv4 = isIpv4ServerUrl(room.serverUrls.front());
  config->secureType = room.secureMode;
  config->transportPolicy = transportPolicyFromString(room.transportPolicy);
}

// A subscription that ended on its own leaves its map as after an
// unsubscribe, with nothing more said to the service or the application.
template <typename Map>
StreamSubscriber::EndedCallback forgetSubscriberWhenEnded(const std::weak_ptr<Room>& weak, std::mutex Room::*mutex,
                                                Map Room::*map, std::function<void(Room&)> after = {}) {
  // The callback ends up stored in a subscriber that the room itself holds, so it captures the
  // room weakly; a shared_ptr would close a cycle and neither would be freed. The member pointers
  // let one template serve three maps, each with its own mutex.
  return [weak, mutex, map, after = std::move(after)](int64_t subscribeId) {
    const std::shared_ptr<Room> room = weak.lock();
    if (!room) return;
    // Holds the subscriber that was in the map until the callback returns. Being declared after
    // room, it is released before the room reference is, so the subscriber never goes after the
    // room it was taken from.
    auto taken = takeOne((*room).*mutex, (*room).*map, subscribeId);
    if (after) after(*room);
  };
}

}  // namespace

// ---- Subscribing.

void Room::subscribeAudio(int64_t subscribeId, const std::string& userId, const std::string& streamId,
                          AudioSourceType sourceType) {
  // Checked before anything is made: a refused subscription creates no subscriber, starts no timer
  // and leaves the map as it was. The caller still gets an answer through refuseSubscribe.
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not subscribe audio[%lld] now!", roomId_.c_str(),
                   static_cast<long long>(subscribeId));
    refuseSubscribe(subscribeId);
    return;
  }
  MERVO_LOG_INFO("subscribe audio[%lld]  type: %d in room: %s", static_cast<long long>(subscribeId),
                 static_cast<int>(sourceType), roomId_.c_str());
  // The timer is made by the first audio subscription and shared by the later ones; video and
  // screen subscriptions do not start it. If the room has no loop at this moment nothing is
  // stored, so the next audio subscription tries again.
  if (!mixedAudioStatsTimer_) {
    net::EventLoop* roomLoop = loop();
    if (roomLoop != nullptr) {
      // The timer is a member of the room, so its task must not own the room. A tick that comes
      // after the room has gone finds a null pointer and does nothing.
      const std::weak_ptr<Room> weak = weak_from_this();
      mixedAudioStatsTimer_ = roomLoop->runEvery(kMixedAudioStatsIntervalSeconds, [weak] {
        if (const std::shared_ptr<Room> self = weak.lock()) self->onMixedAudioStatsTimer();
      });
    }
  }
  AudioSubscriberConfig config;
  // The braces fill SubscriberShared by position. Neighbours of one type, such as roomId_ and
  // userId_, can be swapped without a compile error, so the order must follow the struct's
  // declaration.
  fillSubscriberConfig(&config,
                       {roomId_, userId_, mediaSecure_, callback_, stackClient_, mediaEngine_, callbackPool_,
                        serverUrls_, secureMode_, mediaTransport_},
                       userId, streamId, subscribeId);
  config.sourceType = sourceType;
  net::EventLoop* iceLoop = nextIceLoop();
  auto subscriber = std::make_shared<AudioSubscriber>(loop(), iceLoop, config);
  // Set before the subscriber is started, so that a subscription ending early already has its way
  // out of the map. Audio passes an extra step because the map's size is mirrored in
  // audioSubscriptionCount_, which has to follow the removal.
  subscriber->setEndedCallback(
      forgetSubscriberWhenEnded(weak_from_this(), &Room::audioSubscribersMutex_, &Room::audioSubscribers_, [](Room& room) {
        room.audioSubscriptionCount_.store(static_cast<int32_t>(room.audioSubscribers_.size()),
                                           std::memory_order_relaxed);
      }));
  {
    // The record goes into the map before subscribe(), so an end set off by starting it finds an
    // entry to take. The scope closes first because the ended callback uses the same std::mutex,
    // which a thread must not lock twice.
    std::lock_guard<std::mutex> lock(audioSubscribersMutex_);
    // The id must not be in use already: a second record under it would take the first one's place
    // without unsubscribe() being called on the first.
    audioSubscribers_[subscribeId] = subscriber;
    // A plain number for readers that do not want to take the map's mutex. Relaxed order is enough
    // as long as the value stands for itself and nobody infers from it that other data is ready.
    audioSubscriptionCount_.store(static_cast<int32_t>(audioSubscribers_.size()), std::memory_order_relaxed);
  }
  subscriber->subscribe();
}

// Follows the same steps as subscribeAudio, in the same order and for the same reasons, but with
// its own map and mutex. It keeps no count and touches no timer, so its ended callback only
// removes the record.
void Room::subscribeVideo(int64_t subscribeId, const std::string& userId, const std::string& streamId,
                          SimulcastType simulcastType, VideoDecodeType decodeType) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not subscribe video[%lld] now!", roomId_.c_str(),
                   static_cast<long long>(subscribeId));
    refuseSubscribe(subscribeId);
    return;
  }
  MERVO_LOG_INFO("subscribe video[%lld] in room: %s", static_cast<long long>(subscribeId), roomId_.c_str());
  VideoSubscriberConfig config;
  fillSubscriberConfig(&config,
                       {roomId_, userId_, mediaSecure_, callback_, stackClient_, mediaEngine_, callbackPool_,
                        serverUrls_, secureMode_, mediaTransport_},
                       userId, streamId, subscribeId);
  // The layer and the decode type given here are only the starting values; switchSimulcast and
  // updateVideoDecodeType change them later on the running subscriber.
  config.simulcastType = simulcastType;
  config.decodeType = decodeType;
  net::EventLoop* iceLoop = nextIceLoop();
  auto subscriber = std::make_shared<VideoSubscriber>(loop(), iceLoop, config);
  subscriber->setEndedCallback(
      forgetSubscriberWhenEnded(weak_from_this(), &Room::videoSubscribersMutex_, &Room::videoSubscribers_));
  {
    std::lock_guard<std::mutex> lock(videoSubscribersMutex_);
    videoSubscribers_[subscribeId] = subscriber;
  }
  subscriber->subscribe();
}

// The screen has a map of its own, apart from video. A screen's id is therefore unknown to the
// video calls: updateVideoDecodeType on it logs that no subscription was found, and
// updateScreenDecodeType is the one to use.
void Room::subscribeScreen(int64_t subscribeId, const std::string& userId, const std::string& streamId,
                           VideoDecodeType decodeType) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not subscribe screen[%lld] now!", roomId_.c_str(),
                   static_cast<long long>(subscribeId));
    refuseSubscribe(subscribeId);
    return;
  }
  MERVO_LOG_INFO("subscribe screen[%lld] in room: %s", static_cast<long long>(subscribeId), roomId_.c_str());
  ScreenSubscriberConfig config;
  fillSubscriberConfig(&config,
                       {roomId_, userId_, mediaSecure_, callback_, stackClient_, mediaEngine_, callbackPool_,
                        serverUrls_, secureMode_, mediaTransport_},
                       userId, streamId, subscribeId);
  config.decodeType = decodeType;
  net::EventLoop* iceLoop = nextIceLoop();
  auto subscriber = std::make_shared<ScreenSubscriber>(loop(), iceLoop, config);
  subscriber->setEndedCallback(
      forgetSubscriberWhenEnded(weak_from_this(), &Room::screenSubscribersMutex_, &Room::screenSubscribers_));
  {
    std::lock_guard<std::mutex> lock(screenSubscribersMutex_);
    screenSubscribers_[subscribeId] = subscriber;
  }
  subscriber->subscribe();
}

// The manager has handed the id out and its caller waits for the outcome.
void Room::refuseSubscribe(int64_t subscribeId) {
  // Goes through report() instead of calling the application directly, so the answer arrives on
  // the callback pool. The id is captured by value because the lambda runs after this method may
  // have returned.
  report(MERVO_LOG_LINE_SENDER,
         reportLine("room(%s) subscribe[%lld] refused, room not entered in threadloop", roomId_.c_str(),
                    static_cast<long long>(subscribeId)),
         [subscribeId](RoomCallback& callback) {
           callback.onSubscribe(Status(kStatusRoomNotEntered, kStatusRoomNotEnteredText), subscribeId);
         });
}

// An unsubscribe has no answer of its own here: before entering, or for an id that is not in the
// map, it only logs. A second call with the same id falls under the latter, since the first one
// took the record out.
void Room::unsubscribeAudio(int64_t subscribeId) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not unsubscribe audio!", roomId_.c_str());
    return;
  }
  // takeOne removes the record and hands it over, so this local pointer keeps the subscriber alive
  // while unsubscribe() runs, with the map already without it.
  const std::shared_ptr<AudioSubscriber> subscriber = takeOne(audioSubscribersMutex_, audioSubscribers_, subscribeId);
  // Stored before the check for a missing subscriber; for an unknown id the size has not changed
  // and the same number is written again.
  audioSubscriptionCount_.store(static_cast<int32_t>(audioSubscribers_.size()), std::memory_order_relaxed);
  if (!subscriber) {
    MERVO_LOG_WARN("room(%s) unsub %s failed, not found subscription", roomId_.c_str(), "audio");
    return;
  }
  subscriber->unsubscribe(false);
}

void Room::unsubscribeVideo(int64_t subscribeId) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not unsubscribe video!", roomId_.c_str());
    return;
  }
  const std::shared_ptr<VideoSubscriber> subscriber = takeOne(videoSubscribersMutex_, videoSubscribers_, subscribeId);
  if (!subscriber) {
    MERVO_LOG_WARN("room(%s) unsub %s failed, not found subscription", roomId_.c_str(), "video");
    return;
  }
  subscriber->unsubscribe(false);
}

void Room::unsubscribeScreen(int64_t subscribeId) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not unsubscribe screen!", roomId_.c_str());
    return;
  }
  const std::shared_ptr<ScreenSubscriber> subscriber =
      takeOne(screenSubscribersMutex_, screenSubscribers_, subscribeId);
  if (!subscriber) {
    MERVO_LOG_WARN("room(%s) unsub %s failed, not found subscription", roomId_.c_str(), "screen");
    return;
  }
  subscriber->unsubscribe(false);
}

// ---- Decode type and layer of a subscription.

void Room::updateVideoDecodeType(int64_t subscribeId, VideoDecodeType decodeType) {
  // Changes to a running subscription need an entered room, and unlike a refused subscribe they
  // send no report to the application when they are turned down.
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not switch updateVideoDecodeType!", roomId_.c_str());
    return;
  }
  if (const auto subscriber = findOne(videoSubscribers_, subscribeId)) {
    subscriber->updateVideoDecodeType(decodeType);
    return;
  }
  MERVO_LOG_WARN("room(%s) update decode type failed, not found subscription", roomId_.c_str());
}

void Room::updateScreenDecodeType(int64_t subscribeId, VideoDecodeType decodeType) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not switch updateScreenDecodeType!", roomId_.c_str());
    return;
  }
  if (const auto subscriber = findOne(screenSubscribers_, subscribeId)) {
    // The screen subscriber names this method like the video one does; only the map searched above
    // tells the two calls apart.
    subscriber->updateVideoDecodeType(decodeType);
    return;
  }
  MERVO_LOG_WARN("room(%s) update screen decode type(%d) failed, not found subscription", roomId_.c_str(),
                 static_cast<int>(decodeType));
}

// Looks in the video map alone, as only video subscriptions were given a simulcast type. The
// subscriber itself compares with the type it has and does nothing further if they are equal.
void Room::switchSimulcast(int64_t subscribeId, SimulcastType simulcastType) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not switch simulcast!", roomId_.c_str());
    return;
  }
  if (const auto subscriber = findOne(videoSubscribers_, subscribeId)) {
    subscriber->updateSimulcastType(simulcastType);
    return;
  }
  MERVO_LOG_WARN("room(%s) switch simulcast failed, not found subscription", roomId_.c_str());
}

// ---- Controls over local publications.

void Room::changeApmConfig(int64_t publishId, const AudioProcessConfig& config) {
  // There is no check for an entered room here, unlike in the mute calls: audio processing is
  // local to the publisher and may be set before entering. The line is logged as a warning on
  // success as well.
  MERVO_LOG_WARN("room: %s changeApmConfig for audio[%lld]!", roomId_.c_str(), static_cast<long long>(publishId));
  if (const auto publisher = findOne(audioPublishers_, publishId)) {
    publisher->changeApmConfig(config);
    return;
  }
  MERVO_LOG_ERROR("room(%s) changeApmConfig failed, not found local publication", roomId_.c_str());
}

// The room only finds the publisher; the publisher compares with its present state, so muting
// twice sends one command to the service.
void Room::muteLocalAudio(int64_t publishId, bool mute) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not mute local audio!", roomId_.c_str());
    return;
  }
  if (const auto publisher = findOne(audioPublishers_, publishId)) {
    publisher->mute(mute);
    return;
  }
  MERVO_LOG_ERROR("room(%s) muteLocalAudio failed, not found local publication", roomId_.c_str());
}

void Room::muteLocalVideo(int64_t publishId, bool mute) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not mute local video!", roomId_.c_str());
    return;
  }
  if (const auto publisher = findOne(videoPublishers_, publishId)) {
    publisher->mute(mute);
    return;
  }
  MERVO_LOG_ERROR("room(%s) muteLocalVideo failed, not found local publication", roomId_.c_str());
}

void Room::muteLocalScreen(int64_t publishId, bool mute) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not mute local screen!", roomId_.c_str());
    return;
  }
  if (const auto publisher = findOne(screenPublishers_, publishId)) {
    publisher->mute(mute);
    return;
  }
  MERVO_LOG_ERROR("room(%s) muteLocalScreen failed, not found local publication", roomId_.c_str());
}

// Unlike a mute, a pause does not pass through the publisher, which is asked only for its stream
// id. The room keeps no paused state, so a repeated pause is sent to the service again.
void Room::pauseScreen(int64_t publishId) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not pause screen!", roomId_.c_str());
    return;
  }
  const auto publisher = findOne(screenPublishers_, publishId);
  if (!publisher) {
    MERVO_LOG_ERROR("room(%s) pauseScreen failed, can not found screen pub", roomId_.c_str());
    return;
  }
  crovik::ControlCommandPauseVideoParams params;
  params.streamId = publisher->streamId();
  params.member = userId_;
  // publishId is the application's number for the publication, while streamId is the service's
  // name for the stream; the command carries both.
  params.publicationId = publishId;
  if (stackClient_) stackClient_->controlCommand(roomId_, crovik::ControlCommandType::kVpause, params);
}

// The counterpart of pauseScreen, built the same way but with its own parameter type and command.
// It does not check that a pause went before it.
void Room::resumeScreen(int64_t publishId) {
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not resume screen!", roomId_.c_str());
    return;
  }
  const auto publisher = findOne(screenPublishers_, publishId);
  if (!publisher) {
    MERVO_LOG_ERROR("room(%s) resumeScreen failed, can not found screen pub", roomId_.c_str());
    return;
  }
  crovik::ControlCommandResumeVideoParams params;
  params.streamId = publisher->streamId();
  params.member = userId_;
  params.publicationId = publishId;
  if (stackClient_) stackClient_->controlCommand(roomId_, crovik::ControlCommandType::kVresume, params);
}

// ---- The local user's permission.

void Room::switchPermission(const Permission& permission) {
  // The new permission is put in force first and sent second, and is taken back if the service
  // refuses. It reads and writes permission_ and permissionSwitches_ without a lock, so those
  // belong to the room loop.
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not switch permission!", roomId_.c_str());
    return;
  }
  if (samePermission(permission, permission_)) {
    MERVO_LOG_WARN("two times permission are same , please check !!");
    // Through "core_cb" like every other report, so it keeps their order.
    report(MERVO_LOG_LINE_SENDER, reportLine("room(%s) SwitchPermission unchanged in threadloop", roomId_.c_str()),
           [](RoomCallback& callback) { callback.onSwitchPermission(Status::OK()); });
    return;
  }
  // Later publish checks use it at once; a refusal puts the previous back.
  const Permission previous = permission_;
  // The previous value has to be copied before this line, as it is what a refusal brings back.
  permission_ = permission;
  // Numbers this switch so that its late answer can be told from a newer one. If this is switch 4
  // and another follows, the counter stands at 5 when the refusal of 4 arrives, and
  // restorePermission leaves everything alone.
  const uint64_t switchNumber = ++permissionSwitches_;
  if (!stackClient_) return;
  // The client may hold the result callback for as long as the request is open. Weak pointers keep
  // an unanswered request from holding up the end of the room, its callback or its pool.
  const std::weak_ptr<Room> weakRoom = weak_from_this();
  const std::weak_ptr<RoomCallback> weakCallback = callback_;
  const std::weak_ptr<ThreadPool> weakPool = callbackPool_;
  stackClient_->switchPermission(
      roomId_, permission,
      [weakRoom, weakCallback, weakPool, previous, switchNumber](const std::string& userId, bool success) {
        const std::shared_ptr<ThreadPool> pool = weakPool.lock();
        if (!pool) return;
        // Holds copies only, since it runs later on another thread. The application's callback is
        // locked at that moment, and if it has gone in the meantime only the log line remains.
        auto reportTask = [weakCallback, success, userId] {
          if (success) {
            MERVO_LOG_INFO("SwitchPermission success");
            if (const auto callback = weakCallback.lock()) callback->onSwitchPermission(Status::OK());
          } else {
            MERVO_LOG_WARN("SwitchPermission failed");
            if (const auto callback = weakCallback.lock())
              callback->onSwitchPermission(Status(kSwitchPermissionFailed, ""));
          }
        };
        // Both outcomes go through the room loop while it is there, so a
        // refusal's restore comes first and the reports keep their order.
        const std::shared_ptr<Room> room = weakRoom.lock();
        if (room && room->loop() != nullptr) {
          // The queued task captures the weak pointer, not the room locked above, so a task still
          // waiting in the loop does not prolong the room's life.
          room->postToLoop([weakRoom, weakPool, success, previous, switchNumber, reportTask] {
            if (!success) {
              // Runs before the report is handed to the pool. An application that asks for a new
              // publication on hearing of the refusal is then checked against the restored
              // permission.
              if (const std::shared_ptr<Room> self = weakRoom.lock()) self->restorePermission(previous, switchNumber);
            }
            // Locked anew, because the pool found above was held only until the client's callback
            // returned and may be gone when the loop gets here.
            if (const std::shared_ptr<ThreadPool> loopPool = weakPool.lock()) loopPool->run(reportTask);
          });
          return;
        }
        // A room without its loop is being torn down: the report alone.
        pool->run(std::move(reportTask));
      });
}

// Meant for the room loop, where the numbers are given out, so no switch can slip in between the
// comparison and the assignment. Comparing permissions by value would not do, as two different
// switches can ask for the same one.
void Room::restorePermission(const Permission& previous, uint64_t switchNumber) {
  // A switch made since stands, even one back to the refused permission.
  if (switchNumber != permissionSwitches_) return;
  MERVO_LOG_WARN("room(%s) permission switch refused, the previous permission is restored", roomId_.c_str());
  permission_ = previous;
}

// Gives null for an id that is not in the map. These three lookups take no lock, so the tests call
// them from the room loop.
std::shared_ptr<AudioSubscriber> Room::audioSubscriptionForTesting(int64_t subscribeId) const {
  return findOne(audioSubscribers_, subscribeId);
}

std::shared_ptr<VideoSubscriber> Room::videoSubscriptionForTesting(int64_t subscribeId) const {
  return findOne(videoSubscribers_, subscribeId);
}

std::shared_ptr<ScreenSubscriber> Room::screenSubscriptionForTesting(int64_t subscribeId) const {
  return findOne(screenSubscribers_, subscribeId);
}

}  // namespace mervo
