#pragma once

#include "brisko/rtmp/av_rtmp_pusher.h"
#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_config.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

class NqRTCHttplib;

// Relays one remote user's stream (camera video with microphone audio, or
// screen share with its audio) to an RTMP server: finds the URL (a fixed
// debug server or the dispatch service), drives one library publisher per
// connection and starts over when the publisher reports a dropped
// connection. Connecting, dispatch included, runs on a thread of its own,
// so neither the constructor nor the pushes wait for the network.
class RtmpPusher : public brisko::AVRtmpPusherCallback, Noncopyable {
 public:
  enum VideoType : int32_t {
    kVideoTypeCameraBig = 0,
    kVideoTypeCameraSmall = 1,
    kVideoTypeScreenShare = 2,
  };
  static constexpr int64_t kRetryDelayMs = 1000;
  static constexpr int32_t kDispatchTimeoutSeconds = 5;
  // The fixed start record of every publisher.
  static constexpr int32_t kPublishWidth = 1280;
  static constexpr int32_t kPublishHeight = 720;
  static constexpr int32_t kPublishFps = 30;
  static constexpr int32_t kPublishSampleRate = 48000;
  static constexpr int32_t kPublishChannels = 2;

  // What tests replace: the clock of the retry sleep and the publisher's
  // make and release. Empty members keep the real ones.
  struct Hooks {
    const Clock* clock = nullptr;
    std::function<brisko::AVRtmpPusher*()> create_publisher;
    std::function<void(brisko::AVRtmpPusher*)> destroy_publisher;
  };

  // Starts connecting at once.
  RtmpPusher(const RtmpSinkConfig& config, const std::string& user_id, int32_t video_type);
  RtmpPusher(const RtmpSinkConfig& config, const std::string& user_id, int32_t video_type, Hooks hooks);
  // Waits for a running reconnect, then stops.
  ~RtmpPusher() override;

  // A new publisher and a new connection thread; 0.
  int32_t Start();
  // Ends the connection thread and releases the publisher; 0. A dispatch
  // request in flight is abandoned and a connect in progress is cut short,
  // so this returns within a fraction of a second; pushes meanwhile return
  // at once. A reconnect that runs does not start the pusher again. A second
  // call does nothing.
  int32_t Stop();

  // Hand a record to the publisher once it publishes (the gates are the
  // sink's business); 0. A publisher that is still connecting would only
  // refuse it, and holds its lock while it connects: the caller's frame
  // thread is not made to wait for the network. Meanwhile the last key unit
  // and the units after it (up to kMaxHeldUnits) are kept and go first once
  // it publishes: the relay starts from the key frame asked when the view
  // started, not from the sender's next one a whole GOP later.
  int32_t pushVideo(const brisko::AVVideoFrameData* frame);
  // Below the library's ten-unit buffer, which a burst past it empties.
  static constexpr size_t kMaxHeldUnits = 8;
  static constexpr size_t kMaxHeldBytes = 4 * 1024 * 1024;
  int32_t pushAudio(const brisko::AVAudioFrameData* frame);

  // From the publisher's writer thread: kDisconnected starts a reconnect on
  // a thread of its own; other codes are ignored.
  void OnError(int32_t code) override;

  // The media gates, set and tested by the owning sink under its lock.
  bool audioOn() const { return audio_on_.load(std::memory_order_relaxed); }
  void setAudioOn(bool on) { audio_on_.store(on, std::memory_order_relaxed); }
  bool videoOn() const { return video_on_.load(std::memory_order_relaxed); }
  void setVideoOn(bool on) { video_on_.store(on, std::memory_order_relaxed); }

  int32_t videoType() const { return video_type_; }
  const std::string& userId() const { return user_id_; }
  // The name of the relayed stream at the dispatch service and the server.
  std::string streamName() const;
  // The URL of the current attempt; empty when none was found.
  std::string url() const;

  static std::string streamNameFor(const std::string& user_id, int32_t video_type);

 private:
  void connectionThread(brisko::AVRtmpPusher* publisher);
  void reconnectThread();
  // Start and Stop with control_mutex_ held.
  void startLocked();
  void stopLocked();
  // Empty when none was found or Stop came meanwhile.
  std::string resolveUrl();
  std::string dispatchUrl() const;
  brisko::AVRtmpPusherConfig startRecord(const std::string& url);
  // The retry sleep on the clock; false when Stop ended it.
  bool sleepUnlessStopped(int64_t ms);
  void setUrl(const std::string& url);

  // An H.264 unit kept while the publisher connects (under mutex_).
  struct HeldUnit {
    brisko::AVVideoFrameData record;
    std::vector<uint8_t> bytes;
    bool key = false;
  };
  void holdVideoLocked(const brisko::AVVideoFrameData& frame);

  brisko::AVRtmpPusher* pusher_ = nullptr;
  std::vector<HeldUnit> held_video_;
  size_t held_bytes_ = 0;
  std::atomic<bool> publishing_{false};  // pusher_ has started
  std::thread connect_thread_;
  std::thread reconnect_thread_;
  std::atomic<bool> stop_{false};
  const std::string user_id_;
  const RtmpSinkConfig config_;
  std::mutex control_mutex_;  // Start and Stop
  bool owner_stopped_ = false;  // by the public Stop: a reconnect leaves it stopped
  std::mutex mutex_;  // pusher_ for the pushes
  // The connection thread has ended (under sleep_mutex_).
  bool connect_done_ = true;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::atomic<bool> audio_on_{false};
  std::atomic<bool> video_on_{false};
  const int32_t video_type_;

  Hooks hooks_;
  const Clock& clock_;
  // Wakes the retry sleep when Stop comes.
  std::mutex sleep_mutex_;
  std::condition_variable sleep_wake_;
  // The one reconnect thread: a report while it runs is merged into it, and
  // none starts once destruction has begun.
  // The dispatch request in flight, for Stop to cancel.
  std::mutex dispatch_mutex_;
  std::shared_ptr<NqRTCHttplib> dispatch_client_;
  std::mutex reconnect_mutex_;
  bool reconnect_running_ = false;
  bool reconnect_again_ = false;
  bool destroying_ = false;
};

}  // namespace mervo
