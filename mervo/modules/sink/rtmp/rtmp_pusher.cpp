#include "mervo/modules/sink/rtmp/rtmp_pusher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace mervo {

namespace {

constexpr char kConnectThreadName[] = "rtmp_connect";
constexpr char kReconnectThreadName[] = "rtmp_reconnect";
// The retry sleep looks at the clock at least this often, so an injected
// clock that moves is noticed.
constexpr int64_t kSleepPollMs = 20;
// How often Stop looks whether the connection thread ended, and the dispatch
// wait whether Stop came.
constexpr int64_t kStopPollMs = 20;
constexpr char kDispatchThreadName[] = "rtmp_dispatch";

// One dispatch request, run on a thread of its own that owns it: a pusher
// that stops leaves the request behind instead of waiting up to the HTTP
// time-outs for it.
struct DispatchCall {
  std::shared_ptr<NqRTCHttplib> client;
  std::string target;
  std::mutex mutex;
  std::condition_variable done_wake;
  bool done = false;
  bool result = false;
  std::string body;
  std::string error;
};

}  // namespace

RtmpPusher::RtmpPusher(const RtmpSinkConfig& config, const std::string& user_id, int32_t video_type)
    : RtmpPusher(config, user_id, video_type, Hooks{}) {}

RtmpPusher::RtmpPusher(const RtmpSinkConfig& config, const std::string& user_id, int32_t video_type, Hooks hooks)
    : user_id_(user_id),
      config_(config),
      video_type_(video_type),
      hooks_(std::move(hooks)),
      clock_(hooks_.clock != nullptr ? *hooks_.clock : MonotonicClock::instance()) {
  if (!hooks_.create_publisher) hooks_.create_publisher = [] { return brisko::CreateAVRtmpPusher(); };
  if (!hooks_.destroy_publisher) hooks_.destroy_publisher = [](brisko::AVRtmpPusher* p) { brisko::DestroyAVRtmpPusher(p); };
  MERVO_LOG_INFO("<RTMPLOG>RtmpPusher ctor, roomid:%s userid:%s videoType:%d this:%p", config_.room_id.c_str(),
                 user_id_.c_str(), video_type_, static_cast<void*>(this));
  Start();
}

RtmpPusher::~RtmpPusher() {
  MERVO_LOG_INFO("<RTMPLOG>RtmpPusher dtor, roomid:%s userid:%s this:%p", config_.room_id.c_str(), user_id_.c_str(),
                 static_cast<void*>(this));
  {
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    destroying_ = true;
  }
  // No new reconnect thread can start now; the last one finishes its round.
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  Stop();
}

std::string RtmpPusher::streamNameFor(const std::string& user_id, int32_t video_type) {
  switch (video_type) {
    case kVideoTypeCameraSmall:
      return "small_" + user_id;
    case kVideoTypeScreenShare:
      return "share_" + user_id;
    default:
      return user_id;
  }
}

std::string RtmpPusher::streamName() const { return streamNameFor(user_id_, video_type_); }

std::string RtmpPusher::url() const {
  std::lock_guard<std::mutex> lock(url_mutex_);
  return url_;
}

void RtmpPusher::setUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(url_mutex_);
  url_ = url;
}

int32_t RtmpPusher::Start() {
  std::lock_guard<std::mutex> control(control_mutex_);
  owner_stopped_ = false;
  startLocked();
  return 0;
}

int32_t RtmpPusher::Stop() {
  std::lock_guard<std::mutex> control(control_mutex_);
  owner_stopped_ = true;
  stopLocked();
  return 0;
}

void RtmpPusher::startLocked() {
  MERVO_LOG_INFO("<RTMPLOG>RtmpPusher::Start");
  if (pusher_ != nullptr) return;  // started already; Stop comes first
  if (connect_thread_.joinable()) connect_thread_.join();
  brisko::AVRtmpPusher* publisher = hooks_.create_publisher();
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    stop_.store(false, std::memory_order_release);
    connect_done_ = false;
  }
  publishing_.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pusher_ = publisher;
  }
  connect_thread_ = std::thread([this, publisher] { connectionThread(publisher); });
}

void RtmpPusher::stopLocked() {
  {
    std::lock_guard<std::mutex> sleepLock(sleep_mutex_);
    stop_.store(true, std::memory_order_release);
  }
  sleep_wake_.notify_all();
  // The dispatch request in flight ends on its socket. Its thread is not
  // waited for: it may still be inside a connect, which only its time-out
  // ends; it holds nothing of the pusher and goes once the call returns.
  std::shared_ptr<NqRTCHttplib> dispatch;
  {
    std::lock_guard<std::mutex> lock(dispatch_mutex_);
    dispatch = std::move(dispatch_client_);
  }
  if (dispatch != nullptr) dispatch->cancel();
  // Logged once the stop is set: a dispatch answer that comes after the line
  // is never published to.
  MERVO_LOG_INFO("<RTMPLOG>RtmpPusher::Stop");
  // Pushes from here on return at once; none is inside the publisher when
  // it is stopped or released below.
  brisko::AVRtmpPusher* publisher = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publishing_.store(false, std::memory_order_release);
    publisher = pusher_;
    pusher_ = nullptr;
    held_video_.clear();
    held_bytes_ = 0;
  }
  if (connect_thread_.joinable()) {
    // The dispatch wait and the retry sleep see stop_ within a poll; a
    // connect in progress is cut short by the publisher's Stop, asked again
    // while the thread runs, as an attempt may begin just after one call.
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    while (!sleep_wake_.wait_for(lock, std::chrono::milliseconds(kStopPollMs), [this] { return connect_done_; })) {
      lock.unlock();
      if (publisher != nullptr) publisher->Stop();
      lock.lock();
    }
    lock.unlock();
    connect_thread_.join();
  }
  if (publisher != nullptr) {
    publisher->Stop();
    hooks_.destroy_publisher(publisher);
  }
}

namespace {

// The unit starts with an IDR, SPS or PPS NAL unit after its start code.
bool isKeyUnit(const uint8_t* data, int32_t size) {
  if (data == nullptr || size < 5) return false;
  const int offset = data[2] == 1 ? 3 : 4;
  const int nal_type = data[offset] & 0x1f;
  return nal_type == 5 || nal_type == 7 || nal_type == 8;
}

}  // namespace

int32_t RtmpPusher::pushVideo(const brisko::AVVideoFrameData* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame == nullptr || pusher_ == nullptr) return 0;
  if (!publishing_.load(std::memory_order_acquire)) {
    holdVideoLocked(*frame);
    return 0;
  }
  for (const HeldUnit& unit : held_video_) pusher_->PushVideoFrame(&unit.record);
  held_video_.clear();
  held_bytes_ = 0;
  pusher_->PushVideoFrame(frame);
  return 0;
}

void RtmpPusher::holdVideoLocked(const brisko::AVVideoFrameData& frame) {
  if (frame.data == nullptr || frame.size <= 0) return;
  const size_t size = static_cast<size_t>(frame.size);
  if (isKeyUnit(frame.data, frame.size)) {
    // A key unit after pictures starts the kept run over; one after key
    // units (parameter sets sent apart) joins them.
    if (!held_video_.empty() && !held_video_.back().key) {
      held_video_.clear();
      held_bytes_ = 0;
    }
  } else if (held_video_.empty()) {
    return;  // nothing decodable to follow
  }
  if (held_video_.size() >= kMaxHeldUnits || held_bytes_ + size > kMaxHeldBytes) {
    // Too long a wait: the publisher starts from the sender's next key frame.
    held_video_.clear();
    held_bytes_ = 0;
    return;
  }
  HeldUnit unit;
  unit.bytes.assign(frame.data, frame.data + size);
  unit.record = frame;
  unit.record.data = unit.bytes.data();
  unit.key = isKeyUnit(frame.data, frame.size);
  held_bytes_ += size;
  held_video_.push_back(std::move(unit));
}

int32_t RtmpPusher::pushAudio(const brisko::AVAudioFrameData* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pusher_ != nullptr && publishing_.load(std::memory_order_acquire)) pusher_->PushAudioFrame(frame);
  return 0;
}

brisko::AVRtmpPusherConfig RtmpPusher::startRecord(const std::string& url) {
  brisko::AVRtmpPusherConfig record;
  record.url = url;
  record.video_enable = true;
  record.width = kPublishWidth;
  record.height = kPublishHeight;
  record.frametype = brisko::kAVFrameH264;
  record.fps = kPublishFps;
  record.audio_enable = true;
  record.sample_rate = kPublishSampleRate;
  record.channel_cnt = kPublishChannels;
  record.reserved = 0;
  record.callback = this;
  // The URL comes from a server: nothing but RTMP may be opened with it.
  record.protocol_whitelist = brisko::kRtmpProtocolWhitelist;
  return record;
}

bool RtmpPusher::sleepUnlessStopped(int64_t ms) {
  const int64_t until = clock_.nowMs() + ms;
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  while (!stop_.load(std::memory_order_acquire)) {
    const int64_t left = until - clock_.nowMs();
    if (left <= 0) return true;
    sleep_wake_.wait_for(lock, std::chrono::milliseconds(std::min(left, kSleepPollMs)));
  }
  return false;
}

void RtmpPusher::connectionThread(brisko::AVRtmpPusher* publisher) {
  pthread_setname_np(pthread_self(), kConnectThreadName);
  std::string url = resolveUrl();
  setUrl(url);
  MERVO_LOG_INFO("<RTMPLOG>enter rtmp connection thread... url:%s", rtmp::maskRtmpUrl(url).c_str());
  while (!stop_.load(std::memory_order_acquire)) {
    if (publisher->Start(startRecord(url)) == 0) {
      publishing_.store(true, std::memory_order_release);
      MERVO_LOG_INFO("<RTMPLOG>rtmp connect success... url:%s", rtmp::maskRtmpUrl(url).c_str());
      break;
    }
    MERVO_LOG_WARN("<RTMPLOG>connect to rtmp server failed! url:%s", rtmp::maskRtmpUrl(url).c_str());
    if (stop_.load(std::memory_order_acquire)) break;
    url = resolveUrl();
    setUrl(url);
    if (!sleepUnlessStopped(kRetryDelayMs)) break;
  }
  MERVO_LOG_INFO("<RTMPLOG>leave rtmp connection thread... url:%s", rtmp::maskRtmpUrl(url).c_str());
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    connect_done_ = true;
  }
  sleep_wake_.notify_all();
}

void RtmpPusher::OnError(int32_t code) {
  if (code != kDisconnected) return;
  MERVO_LOG_WARN("<RTMPLOG>===========RtmpPusher::OnError kDisconnected to url = %s , try reconnect this= %p "
                 "===========",
                 rtmp::maskRtmpUrl(url()).c_str(), static_cast<void*>(this));
  std::lock_guard<std::mutex> lock(reconnect_mutex_);
  if (destroying_) return;
  if (reconnect_running_) {
    reconnect_again_ = true;
    return;
  }
  // A thread that is not running has finished its round: joining it is quick.
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  reconnect_running_ = true;
  reconnect_thread_ = std::thread([this] { reconnectThread(); });
}

void RtmpPusher::reconnectThread() {
  pthread_setname_np(pthread_self(), kReconnectThreadName);
  // The owner's Stop wins: a pusher it stopped is neither stopped again nor started.
  auto finish = [this] {
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    reconnect_running_ = false;
    reconnect_again_ = false;
  };
  while (true) {
    {
      std::lock_guard<std::mutex> control(control_mutex_);
      if (owner_stopped_) return finish();
      stopLocked();
    }
    {
      std::lock_guard<std::mutex> lock(reconnect_mutex_);
      if (destroying_) {
        reconnect_running_ = false;
        return;
      }
    }
    {
      std::lock_guard<std::mutex> control(control_mutex_);
      if (owner_stopped_) return finish();
      startLocked();
    }
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    // A report that came meanwhile is from the publisher just started.
    if (!reconnect_again_ || destroying_) {
      reconnect_running_ = false;
      reconnect_again_ = false;
      return;
    }
    reconnect_again_ = false;
  }
}

std::string RtmpPusher::dispatchUrl() const {
  return config_.dispatch_url + "?roomId=" + percentEncode(config_.room_id) +
         "&userId=" + percentEncode(streamName());
}

std::string RtmpPusher::resolveUrl() {
  const std::string name = streamName();
  if (!config_.debug_server_ip.empty()) {
    const std::string url = "rtmp://" + config_.debug_server_ip + ":" + std::to_string(config_.debug_server_port) +
                            "/live/" + percentEncode(config_.room_id) + "-" + percentEncode(name);
    MERVO_LOG_INFO("<RTMPLOG>Use Debug RTMP server: %s, not use RTMP dispatch", rtmp::maskRtmpUrl(url).c_str());
    return url;
  }

  const std::string request = dispatchUrl();
  auto call = std::make_shared<DispatchCall>();
  call->client = std::make_shared<NqRTCHttplib>(request, "", config_.room_id, kDispatchTimeoutSeconds);
  NqRTCHttplib& client = *call->client;
  client.SetAuthentication(config_.token, config_.app_key);
  client.setHeader("x-room-id", config_.room_id);
  client.setHeader("x-user-id", name);

  std::map<std::string, std::string> signature;
  int32_t kind = -1;
  NqRTCHttplib::getCustomSignature(config_.room_id, config_.local_user_id, signature, kind);
  std::string target = request;
  if (kind == MERVOCustomSignAuthType_QUERY) {
    client.storeFlag(true);
    for (const auto& [key, value] : signature) target += "&" + percentEncode(key) + "=" + percentEncode(value);
  } else if (kind == MERVOCustomSignAuthType_HEADER) {
    client.storeFlag(true);
    for (const auto& [key, value] : signature) client.setHeader(key, value);
  } else {
    client.storeFlag(false);
  }

  MERVO_LOG_INFO("<RTMPLOG>Send RTMP dispatch requeset to %s", rtmp::maskDispatchRequestUrl(request).c_str());
  call->target = std::move(target);
  {
    // Published before the thread starts, so Stop can cancel it; a Stop that
    // came first leaves no request to make.
    std::lock_guard<std::mutex> lock(dispatch_mutex_);
    if (stop_.load(std::memory_order_acquire)) return {};
    dispatch_client_ = call->client;
  }
  std::thread([call] {
    pthread_setname_np(pthread_self(), kDispatchThreadName);
    std::string body;
    std::string error;
    const bool result = call->client->get(call->target, "", body, error);
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      call->result = result;
      call->body = std::move(body);
      call->error = std::move(error);
      call->done = true;
    }
    call->done_wake.notify_all();
  }).detach();
  {
    std::unique_lock<std::mutex> lock(call->mutex);
    while (!call->done) {
      if (stop_.load(std::memory_order_acquire)) {
        lock.unlock();
        MERVO_LOG_INFO("<RTMPLOG>RTMP dispatch request left unanswered: the pusher stops");
        return {};
      }
      call->done_wake.wait_for(lock, std::chrono::milliseconds(kStopPollMs));
    }
  }
  {
    std::lock_guard<std::mutex> lock(dispatch_mutex_);
    dispatch_client_.reset();
  }
  const bool result = call->result;
  const std::string& body = call->body;
  const std::string& error = call->error;
  MERVO_LOG_INFO("<RTMPLOG>Get  RTMP dispatch response: %s", rtmp::maskDispatchBody(body).c_str());
  if (body.empty()) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! request server is %s result:%d errmsg:%s",
                    rtmp::maskDispatchRequestUrl(request).c_str(), result ? 1 : 0, error.c_str());
    return {};
  }
  return rtmp::checkDispatchReply(body, request);
}

}  // namespace mervo
