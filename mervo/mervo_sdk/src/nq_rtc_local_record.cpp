/*
 * Feeds camera, screen and audio frames of local and remote users into one brisko recorder. The
 * recorder sits in a shared slot, and the slot's mutex covers both control calls and frame pushes.
 * Bound sources reach it through consumers that hold the slot weakly, mixed sound through a sink
 * that calls onAudioFrame. Local sources bind only after createLocalConsumers, remote ones only
 * after addRemoteUser. Recorder events go the other way: RecordCallback passes them to a worker
 * thread, or holds them while a RecordEventDeferral is open on the raising thread.
 */
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"

#include "brisko/brisko.h"
#include "brisko/record/av_record.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/multi_audio_sink.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

namespace mervo {

namespace {

const std::string kNoUser;
constexpr char kRecordConsumerName[] = "local_record";

// Creation and destruction travel as a pair, so a recorder goes back to the library that made it.
NqRTCLocalRecord::RecorderFactory libraryRecorder() {
  return {[] { return brisko::CreateAVRecordMix(); }, [](brisko::AVRecordMix* recorder) {
            brisko::DestroyAVRecordMix(recorder);
          }};
}

// Keeps the order of the members. start and update both build the layout here, before they take
// the slot's lock.
brisko::AVRecordLayoutParam layoutOf(const NqRTCLocalRecord::RecordStartInfo& info) {
  brisko::AVRecordLayoutParam param;
  param.type = info.layout;
  param.align = info.align;
  for (const NqRTCLocalRecord::RecordMember& member : info.members)
    param.video_mixer_users.push_back({member.userId, member.name, member.isScreen});
  return param;
}

// The depth counts the open scopes of this thread, and the list exists only while at least one is
// open. Being per thread, neither needs a lock.
thread_local int t_deferralDepth = 0;
thread_local std::vector<std::function<void()>>* t_deferred = nullptr;

}  // namespace

// Only the outermost scope makes the list; an inner one raises the depth and shares it.
RecordEventDeferral::RecordEventDeferral() {
  if (t_deferralDepth++ == 0) t_deferred = new std::vector<std::function<void()>>();
}

// With two nested scopes the inner one takes the depth from 2 to 1 and returns; the outer one
// reaches 0 and runs the held events in the order they were raised.
RecordEventDeferral::~RecordEventDeferral() {
  if (--t_deferralDepth != 0) return;
  std::unique_ptr<std::vector<std::function<void()>>> held(t_deferred);
  // Cleared before the events run, so an event raised by a handler goes to the queue or to a new
  // scope's list. Appending to the list being walked would invalidate the iteration.
  t_deferred = nullptr;
  // A handler calling a slot opens a deferral of its own.
  for (const std::function<void()>& event : *held) event();
}

// Returns false when this thread has no open scope; the caller must then deliver the event another
// way.
bool RecordEventDeferral::defer(std::function<void()> event) {
  if (t_deferralDepth == 0 || t_deferred == nullptr) return false;
  t_deferred->push_back(std::move(event));
  return true;
}

// State shared by a RecordCallback and its worker thread, kept alive by whichever lasts longer.
// The mutex guards events, worker and busy; open is atomic because run reads it without the lock.
struct RecordCallback::Delivery {
  explicit Delivery(NqRTCLocalRecordCallback* callback) : app(callback) {}

  // The queue's thread; it holds the delivery, which may outlive the holder.
  static void serve(const std::shared_ptr<Delivery>& self) {
    std::unique_lock<std::mutex> lock(self->mutex);
    for (;;) {
      // Closing is tested first after a wake-up, so events still waiting at that time are not run.
      self->changed.wait(lock, [&] { return !self->open.load() || !self->events.empty(); });
      if (!self->open.load()) break;
      // The event is taken out and the lock released before it runs, so a handler that causes
      // another event can enter raise without blocking on this mutex.
      Event event = std::move(self->events.front());
      self->events.pop_front();
      self->busy = true;
      lock.unlock();
      self->run(event);
      // Frees what the event captured while the lock is still released, and before waitIdle can
      // see the worker as idle.
      event = nullptr;
      lock.lock();
      self->busy = false;
      self->changed.notify_all();
    }
    self->worker = false;
    self->changed.notify_all();
  }
  // Tested again here because close may have come after the event left the queue, or while it was
  // held by a deferral.
  void run(const Event& event) {
    if (open.load()) event(app);
  }

  // Null means that nobody listens; raise then drops events before it starts a thread.
  NqRTCLocalRecordCallback* const app;
  std::atomic<bool> open{true};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  bool worker = false;
  // Set while an event runs. An empty queue alone would let waitIdle return in the middle of a
  // handler.
  bool busy = false;
};

RecordCallback::RecordCallback(NqRTCLocalRecordCallback* callback)
    : delivery_(std::make_shared<Delivery>(callback)) {}

RecordCallback::~RecordCallback() { close(); }

void RecordCallback::OnRecordError(int32_t code, const std::string& message) {
  // The message is captured by value, since the handler runs later; the pointer from c_str holds
  // for the length of that call.
  raise([code, message](NqRTCLocalRecordCallback* app) { app->onLocalRecordError(code, message.c_str()); });
}

void RecordCallback::OnRecordStart(const std::string& filePath) {
  raise([filePath](NqRTCLocalRecordCallback* app) { app->onLocalRecordStarted(filePath.c_str()); });
}

// Tries three ways in turn: drop without a listener, hold in this thread's open deferral, else
// queue for the worker. Deferred events run on the raising thread and bypass the queue.
void RecordCallback::raise(Event event) {
  const std::shared_ptr<Delivery> delivery = delivery_;
  if (delivery->app == nullptr) return;
  // The event is copied into the closure, not moved, because the queue below still needs it when
  // no scope is open.
  if (RecordEventDeferral::defer([delivery, event] { delivery->run(event); })) return;
  std::lock_guard<std::mutex> lock(delivery->mutex);
  if (!delivery->open.load()) return;
  // The worker starts with the first queued event. The check and the start share one lock, so two
  // raising threads cannot start two workers. The new thread waits for that lock and then finds
  // the event already queued.
  if (!delivery->worker) {
    try {
      std::thread([delivery] { Delivery::serve(delivery); }).detach();
    } catch (const std::system_error&) {
      MERVO_LOG_ERROR("record event dropped, no thread to deliver it");
      return;
    }
    // Set only once the thread exists, so after a failed start the next event tries again.
    delivery->worker = true;
  }
  delivery->events.push_back(std::move(event));
  delivery->changed.notify_all();
}

// Drops waiting events and tells the worker to end. It does not wait for a handler already
// running; waitIdle does.
void RecordCallback::close() {
  // Declared outside the block, so the dropped events are destroyed after the lock is released.
  std::deque<Event> dropped;
  {
    std::lock_guard<std::mutex> lock(delivery_->mutex);
    // open is atomic, yet it is changed under the mutex: otherwise the worker could test it, miss
    // the change and the notification, and go on sleeping.
    delivery_->open.store(false);
    dropped.swap(delivery_->events);
  }
  delivery_->changed.notify_all();
}

// Covers queued events, not those held by a deferral. It must not be called from a queued handler,
// whose own run keeps busy set.
void RecordCallback::waitIdle() {
  std::unique_lock<std::mutex> lock(delivery_->mutex);
  delivery_->changed.wait(lock, [&] { return delivery_->events.empty() && !delivery_->busy; });
}

// Translates the library's levels to this SDK's. A level outside the four is dropped, and a null
// text is logged as empty.
void localRecordLogCallback(int32_t level, const char* text) {
  int sdkLevel = 0;
  switch (level) {
    case brisko::kLogError:
      sdkLevel = kLogError;
      break;
    case brisko::kLogWarning:
      sdkLevel = kLogWarn;
      break;
    case brisko::kLogInfo:
      sdkLevel = kLogInfo;
      break;
    case brisko::kLogDebug:
      sdkLevel = kLogDebug;
      break;
    default:
      return;
  }
  MERVO_LOG(sdkLevel, "[BRISKO] %s", text != nullptr ? text : "");
}

NqRTCLocalRecord::NqRTCLocalRecord(const std::string& userId) : NqRTCLocalRecord(userId, libraryRecorder()) {}

NqRTCLocalRecord::NqRTCLocalRecord(const std::string& userId, RecorderFactory factory)
    : recorder_(std::make_shared<RecorderSlot>()), factory_(std::move(factory)) {
  remoteUsers_.max_load_factor(1.0f);
  {
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    // Without a create function the slot stays empty, and control calls and frames then do
    // nothing.
    if (!recorder_->recorder && factory_.create) recorder_->recorder = factory_.create();
  }
  brisko::SetLogCallback(&localRecordLogCallback);
  userId_ = userId;
}

NqRTCLocalRecord::~NqRTCLocalRecord() {
  {
    // Frames that still arrive find no recorder and are dropped.
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    // Taking the slot's lock lets a push that is under way finish before the recorder goes. The
    // null set next is what later pushes test.
    if (recorder_->recorder && factory_.destroy) factory_.destroy(recorder_->recorder);
    recorder_->recorder = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mixSinkMutex_);
    mixSink_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(remoteUsersMutex_);
    remoteUsers_.clear();
  }
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  localConsumers_.reset();
}

// Runs body with the slot locked, or not at all without a recorder. The mutex is not recursive, so
// body must not come back to withRecorder or to the slot's push methods.
template <typename F>
void NqRTCLocalRecord::withRecorder(F&& body) {
  std::lock_guard<std::mutex> lock(recorder_->mutex);
  if (recorder_->recorder) body(*recorder_->recorder);
}

void NqRTCLocalRecord::setConfig(const RecordMixConfig& config) {
  brisko::AVRecordMixConfig mix;
  mix.room = config.room;
  mix.record_path = config.recordPath;
  mix.width = config.width;
  mix.height = config.height;
  mix.bitrate = config.bitrate;
  mix.encode_type = config.encodeType;
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.InitMix(mix); });
}

void NqRTCLocalRecord::setFilterOptions(const std::map<std::string, std::string>& options) {
  withRecorder([&](brisko::AVRecordMix& recorder) {
    // One call per pair: a refused pair leaves the others in place.
    for (const auto& [key, value] : options) recorder.SetFilterOption(key, value);
  });
}

void NqRTCLocalRecord::start(const int32_t* type, const RecordStartInfo& info) {
  const brisko::AVRecordLayoutParam param = layoutOf(info);
  // No type given means sound and pictures together.
  const int32_t recordType = type != nullptr ? *type : kRecordAudioVideo;
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.Start(recordType, param); });
}

// Sends the complete layout again, not a difference, so info has to list the members that stay as
// well.
void NqRTCLocalRecord::update(const RecordStartInfo& info) {
  const brisko::AVRecordLayoutParam param = layoutOf(info);
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.Update(param); });
}

void NqRTCLocalRecord::pause() {
  withRecorder([](brisko::AVRecordMix& recorder) { recorder.Pause(); });
}

void NqRTCLocalRecord::resume() {
  withRecorder([](brisko::AVRecordMix& recorder) { recorder.Resume(); });
}

void NqRTCLocalRecord::stop() {
  withRecorder([](brisko::AVRecordMix& recorder) { recorder.Stop(); });
}

// The pointer goes straight to the recorder, and no copy of it is kept here.
void NqRTCLocalRecord::setEventCallback(brisko::AVRecordCallback* callback) {
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.SetEventCallback(callback); });
}

// A null kind makes the call do nothing; addAudioUser and removeAudioUser keep the same rule.
void NqRTCLocalRecord::enablePlaceHolder(const std::string& userId, const int32_t* kind) {
  if (kind == nullptr) return;
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.EnablePlaceHold(userId, *kind); });
}

void NqRTCLocalRecord::setPlaceHolder(const std::string& userId, const std::string& path) {
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.SetPlaceHoldPath(userId, path); });
}

void NqRTCLocalRecord::addAudioUser(const std::string& userId, const int32_t* kind) {
  if (kind == nullptr) return;
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.AddAudioUser(userId, *kind); });
}

void NqRTCLocalRecord::removeAudioUser(const std::string& userId, const int32_t* kind) {
  if (kind == nullptr) return;
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.RemoveAudioUser(userId, *kind); });
}

// ---- Binding

void NqRTCLocalRecord::createLocalConsumers() {
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  // A repeated call keeps the existing consumers and their bindings.
  if (!localConsumers_) localConsumers_ = std::make_shared<LocalUserSourceConsumer>();
}

void NqRTCLocalRecord::releaseLocalConsumers() {
  // Moved out under the lock and released after it, so the consumers are torn down without
  // blocking the setters.
  std::shared_ptr<LocalUserSourceConsumer> released;
  {
    std::lock_guard<std::mutex> lock(localConsumersMutex_);
    released = std::move(localConsumers_);
  }
}

// A null source unbinds, and an occupied slot keeps its source. To change from one source to
// another, pass null first and then the new one. The caller holds the mutex that guards the slot.
void NqRTCLocalRecord::bindVideo(std::shared_ptr<MERVOVideoConsumer>& slot, const std::string& userId,
                                 const std::shared_ptr<VideoSource>& source, int32_t kind) {
  if (!source) {
    slot.reset();
    return;
  }
  if (slot) return;
  auto consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source), false);
  consumer->ConnectSource();
  // Weakly bound: a frame in flight while the recording goes is dropped.
  WeakCallback<RecorderSlot, const std::string&, int32_t, const VideoFrame*> call(recorder_,
                                                                                 &RecorderSlot::pushVideo);
  // The closure has its own copy of userId, because frames arrive long after this call has
  // returned.
  consumer->AddCallback([call, userId, kind](const VideoFrame* frame) { call(userId, kind, frame); },
                        kRecordConsumerName);
  slot = std::move(consumer);
}

// Follows the slot rules of bindVideo: null unbinds, and a second source is ignored until then.
void NqRTCLocalRecord::bindAudio(std::shared_ptr<MERVOAudioConsumer>& slot, const std::string& userId,
                                 const std::shared_ptr<AudioSource>& source, int32_t kind) {
  if (!source) {
    slot.reset();
    return;
  }
  if (slot) return;
  auto consumer = std::make_shared<MERVOAudioConsumer>(source);
  consumer->ConnectSource();
  // Bound to the slot and not to this object, so a late frame cannot reach a destroyed
  // NqRTCLocalRecord.
  WeakCallback<RecorderSlot, const std::string&, int32_t, const AudioFrame*> call(recorder_,
                                                                                 &RecorderSlot::pushAudio);
  consumer->SetCallback([call, userId, kind](const AudioFrame* frame) { call(userId, kind, frame); });
  slot = std::move(consumer);
}

void NqRTCLocalRecord::setLocalVideoSource(const std::string& userId, const std::shared_ptr<VideoSource>& source) {
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  // Without createLocalConsumers the source is not remembered; it has to be set again afterwards.
  // The other local setters do the same.
  if (localConsumers_)
    bindVideo(localConsumers_->videoConsumer, userId, source, kVideoCamera);
}

void NqRTCLocalRecord::setLocalScreenSource(const std::string& userId, const std::shared_ptr<VideoSource>& source) {
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  if (localConsumers_)
    bindVideo(localConsumers_->screenConsumer, userId, source, kVideoScreen);
}

void NqRTCLocalRecord::setLocalMicAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source) {
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  if (localConsumers_)
    bindAudio(localConsumers_->micAudioConsumer, userId, source, kAudioMic);
}

void NqRTCLocalRecord::setLocalMusicAudioSource(const std::string& userId,
                                                const std::shared_ptr<AudioSource>& source) {
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  if (localConsumers_)
    bindAudio(localConsumers_->musicAudioConsumer, userId, source, kAudioMusic);
}

void NqRTCLocalRecord::setLocalScreenAudioSource(const std::string& userId,
                                                 const std::shared_ptr<AudioSource>& source) {
  std::lock_guard<std::mutex> lock(localConsumersMutex_);
  if (localConsumers_)
    bindAudio(localConsumers_->screenAudioConsumer, userId, source, kAudioScreen);
}

void NqRTCLocalRecord::addRemoteUser(const std::string& userId) {
  std::lock_guard<std::mutex> lock(remoteUsersMutex_);
  // Adding a known user again leaves the bound sources as they are.
  if (remoteUsers_.count(userId)) return;
  auto entry = std::make_shared<RemoteUserSourceConsumer>();
  entry->userId = userId;
  remoteUsers_.emplace(userId, std::move(entry));
}

void NqRTCLocalRecord::clearRemoteUsers() {
  // Swapped out under the lock, so the consumers are destroyed after it is released.
  std::unordered_map<std::string, std::shared_ptr<RemoteUserSourceConsumer>> released;
  {
    std::lock_guard<std::mutex> lock(remoteUsersMutex_);
    released.swap(remoteUsers_);
  }
}

void NqRTCLocalRecord::setRemoteVideoSource(const std::string& userId, const std::shared_ptr<VideoSource>& source) {
  std::lock_guard<std::mutex> lock(remoteUsersMutex_);
  auto found = remoteUsers_.find(userId);
  // A source for a user not yet added, or already cleared, is ignored and not kept for later.
  if (found == remoteUsers_.end()) return;
  bindVideo(found->second->videoConsumer, userId, source, kVideoCamera);
}

void NqRTCLocalRecord::setRemoteScreenSource(const std::string& userId, const std::shared_ptr<VideoSource>& source) {
  std::lock_guard<std::mutex> lock(remoteUsersMutex_);
  auto found = remoteUsers_.find(userId);
  if (found == remoteUsers_.end()) return;
  bindVideo(found->second->screenConsumer, userId, source, kVideoScreen);
}

// A sink starts the pulling of mixed sound, null ends it. A second sink is ignored until null has
// been passed. The raw pointer is captured for reading, so the sink must stay alive while the
// pulling goes on.
void NqRTCLocalRecord::setMultiAudioSink(MultiAudioSink* sink) {
  std::lock_guard<std::mutex> lock(mixSinkMutex_);
  if (sink != nullptr) {
    if (mixSink_) return;
    // Registered first, since the reader set below asks for frames under this name.
    sink->registerSink(MultiAudioSink::kRecordCallbackName);
    mixSink_ = std::make_shared<NqRTCAudioFrameCallbackSink>();
    mixSink_->SetRemoteMixAudioDataCb(
        [sink](AudioFrame* frame) { sink->readFrame(MultiAudioSink::kRecordCallbackName, frame); });
    MERVOAudioFrameParam param;
    param.audio_format = 1;
    // 16-bit stereo takes 4 bytes per sample pair, so 10 ms at 48000 Hz are 480 pairs or 1920
    // bytes.
    param.sample_rate = 48000;
    param.channel = 2;
    param.bit_depth = 16;
    // Mixed frames come back to this object through onAudioFrame, which checks their shape before
    // pushing.
    mixSink_->SetMixAudioFrameDataPushDataCb(this, param);
    // Started last, when the reader, the receiver and the format are in place.
    mixSink_->Start(REMOTE_MIX_AUDIOFRAME_CALLBACK, kNoUser);
    return;
  }
  if (!mixSink_) return;
  // The reader is removed before the stop, and the stop comes before the release.
  mixSink_->SetRemoteMixAudioDataCb(nullptr);
  mixSink_->Stop();
  mixSink_.reset();
}

bool NqRTCLocalRecord::hasMixSink() {
  std::lock_guard<std::mutex> lock(mixSinkMutex_);
  return mixSink_ != nullptr;
}

bool NqRTCLocalRecord::hasRemoteUser(const std::string& userId) {
  std::lock_guard<std::mutex> lock(remoteUsersMutex_);
  return remoteUsers_.count(userId) != 0;
}

// ---- Frames

void NqRTCLocalRecord::RecorderSlot::pushVideo(const std::string& userId, int32_t kind, const VideoFrame* frame) {
  if (frame == nullptr) return;
  brisko::AVVideoFrameData record;
  // The pointer is borrowed from the frame; no picture data is copied here.
  record.data = frame->data_;
  record.size = frame->length_;
  record.width = frame->width_;
  record.height = frame->height_;
  record.type = frame->format_ == kVideoFormatI420 ? kPixelI420 : kPixelOther;
  // The frame's own rate: a fixed one would mistime a slower camera.
  record.fps = frame->frame_rate_ > 0 ? frame->frame_rate_ : kDefaultFrameRate;
  // The record is filled before locking, which keeps the time under the shared mutex to the push
  // itself. An empty slot drops the frame.
  std::lock_guard<std::mutex> lock(mutex);
  if (recorder) recorder->PushVideoFrame(userId, kind, record);
}

// Nothing is resampled or remixed, so a frame must already have the recorder's shape. A rate or
// channel count of 0 means not stated and is taken as matching. The length must be whole samples;
// 0 passes as an empty frame.
bool NqRTCLocalRecord::RecorderSlot::takesAudio(int64_t rate, int64_t channels, int64_t length) {
  const bool taken = (rate == 0 || rate == kRecordSampleRate) && (channels == 0 || channels == kRecordChannels) &&
                     length >= 0 && length % kRecordSampleBytes == 0;
  // The exchange lets only the first refusal of this slot reach the log, where a steady stream of
  // them would flood it. Accepted frames do not touch the flag.
  if (!taken && !audioRefusalLogged.exchange(true))
    MERVO_LOG_ERROR("record audio of %lld Hz, %lld channels, %lld bytes dropped: the recorder takes %d Hz stereo",
                    static_cast<long long>(rate), static_cast<long long>(channels), static_cast<long long>(length),
                    kRecordSampleRate);
  return taken;
}

void NqRTCLocalRecord::RecorderSlot::pushAudio(const std::string& userId, int32_t kind, const AudioFrame* frame) {
  if (frame == nullptr || !takesAudio(frame->sample_rate_, frame->channels_, frame->length_)) return;
  brisko::AVAudioFrameData record;
  record.data = frame->data_;
  record.size = frame->length_;
  // The recorder's constants stand in for the frame's fields, which may be 0 here.
  record.sample_rate = kRecordSampleRate;
  record.channels = kRecordChannels;
  // Divides without remainder, as takesAudio has refused other lengths.
  record.samples = frame->length_ / kRecordSampleBytes;
  record.type = frame->format_ == 1 ? kPixelI420 : kPixelOther;
  std::lock_guard<std::mutex> lock(mutex);
  if (recorder) recorder->PushAudioFrame(userId, kind, record);
}

void NqRTCLocalRecord::onLocalVideoFrame(const std::string& userId, const VideoFrame* frame) {
  recorder_->pushVideo(userId, kVideoCamera, frame);
}

void NqRTCLocalRecord::onLocalScreenFrame(const std::string& userId, const VideoFrame* frame) {
  recorder_->pushVideo(userId, kVideoScreen, frame);
}

// Same kind as a local camera frame; the recorder tells the two apart by userId alone.
void NqRTCLocalRecord::onRemoteVideoFrame(const std::string& userId, const VideoFrame* frame) {
  recorder_->pushVideo(userId, kVideoCamera, frame);
}

void NqRTCLocalRecord::onRemoteScreenFrame(const std::string& userId, const VideoFrame* frame) {
  recorder_->pushVideo(userId, kVideoScreen, frame);
}

void NqRTCLocalRecord::onLocalMicAudioFrame(const std::string& userId, const AudioFrame* frame) {
  recorder_->pushAudio(userId, kAudioMic, frame);
}

void NqRTCLocalRecord::onLocalMusicAudioFrame(const std::string& userId, const AudioFrame* frame) {
  recorder_->pushAudio(userId, kAudioMusic, frame);
}

void NqRTCLocalRecord::onLocalScreenAudioFrame(const std::string& userId, const AudioFrame* frame) {
  recorder_->pushAudio(userId, kAudioScreen, frame);
}

void NqRTCLocalRecord::onAudioFrame(int32_t /*kind*/, MERVOAudioFrame* frame, const char* userId) {
  // The length is unsigned here and int32_t in the record. 2147483648 would turn negative in the
  // cast, so it is refused before takesAudio and the narrowing.
  if (frame == nullptr || frame->length > static_cast<uint32_t>(INT32_MAX) ||
      !recorder_->takesAudio(frame->sample_rate, frame->channel, frame->length))
    return;
  brisko::AVAudioFrameData record;
  // The record's pointer is not const, hence the cast; this method does not write through it.
  record.data = const_cast<uint8_t*>(frame->data);
  record.size = static_cast<int32_t>(frame->length);
  record.sample_rate = kRecordSampleRate;
  record.channels = kRecordChannels;
  record.samples = record.size / kRecordSampleBytes;
  record.type = frame->audio_format == 1 ? kPixelI420 : kPixelOther;
  // Mixed sound without a user is booked under the local user given at construction.
  const std::string user = userId != nullptr ? std::string(userId) : userId_;
  withRecorder([&](brisko::AVRecordMix& recorder) { recorder.PushAudioFrame(user, kAudioMix, record); });
}

}  // namespace mervo
