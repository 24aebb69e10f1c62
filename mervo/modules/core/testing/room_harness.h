#pragma once

// Test support: the room's side of its publications, until the room itself
// publishes. It owns what the room owns for them: the room loop
// ("room_mgr"), the two-loop "ice" pool, the one-worker "core_cb" report
// pool, the media engine adapter with its audio send functions routed to the
// publications, a recording room callback, and a signalling client entered
// into a room of the reference RTC signalling service.
//
// Everything it starts it also stops and joins, in an order that lets no
// thread outlive what it uses: publications first, then the signalling
// client, the engine adapter, the "ice" loops, the room loop, the report
// pool and the service.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/testing/audio_send_routes.h"
#include "mervo/modules/core/testing/screen_send_routes.h"
#include "mervo/modules/core/testing/video_send_routes.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace crovik {
class CrovikStackClient;
struct RoomCallback;
}

namespace testsupport {
class ReferenceServer;
}

namespace mervo {

class MediaEngine;
class ThreadPool;

namespace net {
class EventLoop;
class EventLoopThread;
class EventLoopThreadPool;
}  // namespace net

namespace testing {

struct RoomHarnessOptions {
  std::string roomId = "harness-room";
  std::string userId = "harness-user";
  // The room loop's timers read it; it must outlive the harness. Null: the
  // monotonic clock. The "ice" loops always run on the monotonic clock.
  const Clock* roomClock = nullptr;
  // A service of the test's own, which must outlive the harness; when null
  // the harness starts one with serverArgs.
  testsupport::ReferenceServer* server = nullptr;
  std::vector<std::string> serverArgs;
  // What the room would take from the service configuration.
  bool mediaSecurity = true;
  int32_t secureType = 1;       // 1 "openssl", 2 "gmssl"
  int32_t transportPolicy = 2;  // 0 udp_only, 1 tcp_only, 2 udp_tcp, 3 tcp_udp
};

class RoomHarness {
 public:
  static constexpr const char* kRoomLoopName = "room_mgr";
  static constexpr const char* kIcePoolName = "ice";
  static constexpr int kIceLoopCount = 2;
  static constexpr const char* kCallbackPoolName = "core_cb";
  static constexpr const char* kAppId = "app-harness";
  // Bounds against a hang, never measured durations.
  static constexpr int kEnterTimeoutMs = 20000;
  static constexpr int kShutdownTimeoutMs = 20000;

  explicit RoomHarness(RoomHarnessOptions options = {});
  // Shuts down when the test has not.
  ~RoomHarness();
  RoomHarness(const RoomHarness&) = delete;
  RoomHarness& operator=(const RoomHarness&) = delete;

  // Starts the service (unless given), DTLS and SRTP with media security,
  // the threads, the adapter and the signalling client, and enters the room. False with error() when any of
  // it fails; shutdown still cleans up what did start.
  bool start();
  // Idempotent. False with error() when something did not end in time (a
  // publication still referenced, the signalling client still shared).
  bool shutdown();
  const std::string& error() const { return error_; }

  const RoomHarnessOptions& options() const { return options_; }
  testsupport::ReferenceServer& server() const { return *server_; }
  net::EventLoop* roomLoop() const { return roomLoop_; }
  const std::vector<net::EventLoop*>& iceLoops() const { return iceLoops_; }
  const std::shared_ptr<ThreadPool>& callbackPool() const { return callbackPool_; }
  const std::shared_ptr<RecordingRoomCallback>& callback() const { return callback_; }
  const std::shared_ptr<crovik::CrovikStackClient>& signallingClient() const { return signalling_; }
  const std::shared_ptr<MediaEngine>& mediaEngine() const { return mediaEngine_; }
  // The first signalling address is not an IPv6 literal.
  bool serverAddressIsIpv4() const { return true; }

  // Runs the task on the room loop and waits for it (bounded); false when
  // it did not run.
  bool runOnRoomLoop(std::function<void()> task) const;
  // Every loop of the harness has run whatever was queued before the call.
  bool drainLoops() const;
  bool drainCallbackPool() const;

  // What the signalling client told the room: "enter:<code>",
  // "exit:<code>:<reason>", "lost", "retry", "recovery:<0|1>", and for
  // notifications "join:<user>", "leave:<user>", "add:<stream>",
  // "remove:<stream>", "update:<stream>", "drop:<cause>", "permission".
  std::vector<std::string> signallingEvents() const;
  bool waitForSignallingEvent(const std::string& event, int timeoutMs = kEnterTimeoutMs) const;

  // ---- Audio publications, as the room makes and drops them.
  using AudioRoutes = AudioSendRoutes<AudioPublisher, AudioSubscriber>;

  // From a process-wide counter, as the room manager's.
  static int64_t nextPublishId();
  // The record as the room fills it; a fresh publish id when none is given.
  AudioPublisherConfig audioPublisherConfig(std::shared_ptr<AudioConsumer> consumer,
                                            AudioSourceType sourceType = AudioSourceType::kMic,
                                            int64_t publishId = 0) const;
  // On the room loop: created with the next "ice" loop and kept in the
  // table. The publish id, or 0 when it is taken already.
  int64_t createAudioPublication(const AudioPublisherConfig& config,
                                 AudioPublisher::IceTransportFactory iceTransportFactory = {});
  // Created and published in one room-loop step, as the room does.
  int64_t publishAudio(const AudioPublisherConfig& config,
                       AudioPublisher::IceTransportFactory iceTransportFactory = {});
  // These run on the room loop and are false for an unknown publish id.
  bool publish(int64_t publishId);
  // unpublish, then out of the table; the room's reference goes on the
  // room loop. roomExiting: no unpublish request to the service.
  bool unpublishAudio(int64_t publishId, bool roomExiting = false);
  // Runs the task on the room loop with the publication.
  bool onAudioPublication(int64_t publishId, std::function<void(AudioPublisher&)> task);
  // Weak: the room's table is the owner; hold it only briefly.
  std::weak_ptr<AudioPublisher> audioPublication(int64_t publishId) const;
  std::vector<int64_t> audioPublicationIds() const;
  const std::shared_ptr<AudioRoutes>& audioRoutes() const { return audioRoutes_; }
  // Every publication this harness made has been destroyed.
  bool waitForPublicationsDestroyed(int timeoutMs = kShutdownTimeoutMs) const;

  // ---- Audio subscriptions, as the room makes and drops them. Their
  // subscribe ids come from the same counter as publish ids.
  AudioSubscriberConfig audioSubscriberConfig(const std::string& remoteUserId, const std::string& streamId,
                                              AudioSourceType sourceType = AudioSourceType::kMic,
                                              int64_t subscribeId = 0) const;
  // Created on the room loop with the next "ice" loop, kept in the table
  // and subscribed in the same step. The subscribe id, or 0 when it is
  // taken already.
  int64_t subscribeAudio(const AudioSubscriberConfig& config,
                         AudioSubscriber::IceTransportFactory iceTransportFactory = {});
  // unsubscribe, then out of the table, on the room loop. roomExiting: no
  // unsubscribe request to the service.
  bool unsubscribeAudio(int64_t subscribeId, bool roomExiting = false);
  // Out of the table without unsubscribing: the room's reference dropped.
  bool dropAudioSubscription(int64_t subscribeId);
  bool onAudioSubscription(int64_t subscribeId, std::function<void(AudioSubscriber&)> task);
  std::weak_ptr<AudioSubscriber> audioSubscription(int64_t subscribeId) const;
  bool waitForSubscriptionsDestroyed(int timeoutMs = kShutdownTimeoutMs) const;

  // ---- Camera publications and video subscriptions; the held video
  // stream's RTP goes to the first camera's big layer, its RTCP to every
  // camera and every video subscription.
  using VideoRoutes = VideoSendRoutes<VideoPublisher, VideoSubscriber>;
  VideoPublisherConfig videoPublisherConfig(std::shared_ptr<VideoConsumer> consumer, int64_t publishId = 0) const;
  // Created and published in one room-loop step. The publish id, or 0 when
  // it is taken already.
  int64_t publishVideo(const VideoPublisherConfig& config,
                       VideoPublisher::IceTransportFactory iceTransportFactory = {});
  // Created and kept without publishing (layers may be enabled first).
  int64_t createVideoPublication(const VideoPublisherConfig& config,
                                 VideoPublisher::IceTransportFactory iceTransportFactory = {});
  bool unpublishVideo(int64_t publishId, bool roomExiting = false);
  bool onVideoPublication(int64_t publishId, std::function<void(VideoPublisher&)> task);
  std::weak_ptr<VideoPublisher> videoPublication(int64_t publishId) const;
  VideoSubscriberConfig videoSubscriberConfig(const std::string& remoteUserId, const std::string& streamId,
                                              SimulcastType layer = SimulcastType::kBig,
                                              int64_t subscribeId = 0) const;
  int64_t subscribeVideo(const VideoSubscriberConfig& config,
                         VideoSubscriber::IceTransportFactory iceTransportFactory = {});
  bool unsubscribeVideo(int64_t subscribeId, bool roomExiting = false);
  bool onVideoSubscription(int64_t subscribeId, std::function<void(VideoSubscriber&)> task);
  std::weak_ptr<VideoSubscriber> videoSubscription(int64_t subscribeId) const;
  const std::shared_ptr<VideoRoutes>& videoRoutes() const { return videoRoutes_; }

  // ---- Screen publications (each sending its own stream) and screen
  // subscriptions (given the held video stream's RTCP).
  using ScreenRoutes = ScreenSendRoutes<ScreenPublisher, ScreenSubscriber>;
  VideoPublisherConfig screenPublisherConfig(std::shared_ptr<VideoConsumer> consumer, int64_t publishId = 0) const;
  int64_t createScreenPublication(const VideoPublisherConfig& config,
                                  ScreenPublisher::IceTransportFactory iceTransportFactory = {});
  int64_t publishScreen(const VideoPublisherConfig& config,
                        ScreenPublisher::IceTransportFactory iceTransportFactory = {});
  bool unpublishScreen(int64_t publishId, bool roomExiting = false);
  bool onScreenPublication(int64_t publishId, std::function<void(ScreenPublisher&)> task);
  std::weak_ptr<ScreenPublisher> screenPublication(int64_t publishId) const;
  ScreenSubscriberConfig screenSubscriberConfig(const std::string& remoteUserId, const std::string& streamId,
                                                int64_t subscribeId = 0) const;
  int64_t subscribeScreen(const ScreenSubscriberConfig& config,
                          ScreenSubscriber::IceTransportFactory iceTransportFactory = {});
  bool unsubscribeScreen(int64_t subscribeId, bool roomExiting = false);
  bool onScreenSubscription(int64_t subscribeId, std::function<void(ScreenSubscriber&)> task);
  std::weak_ptr<ScreenSubscriber> screenSubscription(int64_t subscribeId) const;
  const std::shared_ptr<ScreenRoutes>& screenRoutes() const { return screenRoutes_; }

 private:
  struct SignallingSink;

  bool fail(std::string error);
  crovik::RoomCallback signallingCallbacks();
  void attachMediaEngine();
  // Runs on the room loop when the signalling link has recovered.
  std::function<void(bool)> recoveryHandler();
  bool releasePublications();
  bool releaseSubscriptions();
  bool releaseSignalling();
  bool releaseMediaEngine();
  void stopThreads();

  RoomHarnessOptions options_;
  std::string error_;
  bool started_ = false;
  bool entered_ = false;
  bool shutDown_ = false;

  std::unique_ptr<testsupport::ReferenceServer> ownServer_;
  testsupport::ReferenceServer* server_ = nullptr;
  const std::shared_ptr<RecordingRoomCallback> callback_ = std::make_shared<RecordingRoomCallback>();

  std::shared_ptr<ThreadPool> callbackPool_;
  std::unique_ptr<net::EventLoopThread> roomThread_;
  net::EventLoop* roomLoop_ = nullptr;
  // Made, used and destroyed on the room loop.
  std::unique_ptr<net::EventLoopThreadPool> icePool_;
  std::vector<net::EventLoop*> iceLoops_;
  std::shared_ptr<MediaEngine> mediaEngine_;
  std::shared_ptr<AudioRoutes> audioRoutes_;
  std::shared_ptr<VideoRoutes> videoRoutes_;
  std::shared_ptr<ScreenRoutes> screenRoutes_;
  mutable std::mutex madeMutex_;
  std::vector<std::weak_ptr<StreamPublisher>> made_;
  std::vector<std::weak_ptr<StreamSubscriber>> madeSubscriptions_;
  std::shared_ptr<crovik::CrovikStackClient> signalling_;
  const std::shared_ptr<SignallingSink> sink_;
};

}  // namespace testing
}  // namespace mervo
