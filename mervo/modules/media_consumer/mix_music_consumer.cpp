/*
 * Pulls audio pushed by several sources into one stream delivered at a steady pace, in two stages
 * on different threads. A source's delivery thread buffers its input, cuts and filters it, and
 * writes the result to that source's mixing buffer. The worker takes one frame per source each
 * cycle, runs the mixing chain over them and calls the output callback. The worker starts only in
 * the constructor, and whether it did decides where the sources added later send their chunks. One
 * mutex guards the source map and another the callback; the worker takes them in turn, never
 * together.
 */
#include "mervo/modules/media_consumer/mix_music_consumer.h"

#include <pthread.h>

#include <utility>

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"

namespace mervo {

// The epoch of a steady clock is unspecified, so only differences between two readings mean
// anything. Changes to the wall clock do not disturb the pacing.
std::chrono::microseconds SteadyMixPacingClock::now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyMixPacingClock::sleepFor(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

SteadyMixPacingClock& SteadyMixPacingClock::instance() {
  static SteadyMixPacingClock clock;
  return clock;
}

// ---------------------------------------------------------------------------

std::shared_ptr<SourceWithMemory> SourceWithMemory::Create(const std::shared_ptr<AudioSource>& source,
                                                           AudioFilterList filters, bool has_mixer) {
  std::shared_ptr<SourceWithMemory> self =
      std::make_shared<SourceWithMemory>(ConstructionTag(), source, std::move(filters), has_mixer);
  if (source) {
    // The weak reference needs an object that a shared pointer already owns, so registration
    // happens here and not in the constructor.
    WeakCallback<SourceWithMemory, const AudioFrame*> input =
        makeWeakCallback(self, &SourceWithMemory::OnAudioFrame);
    source->SetPushMediaDataCb(AudioFrameCallback(std::move(input)), self->id_);
  }
  return self;
}

SourceWithMemory::SourceWithMemory(ConstructionTag, const std::shared_ptr<AudioSource>& source,
                                   AudioFilterList filters, bool has_mixer)
    : has_mixer_(has_mixer),
      source_(source),
      filters_(std::move(filters)),
      id_(createUniqueString()),
      input_buffer_(kBufferSize),
      mixing_buffer_(kBufferSize) {
  // The list never gets more than one pointer here and clear() keeps its capacity, so delivery
  // does not allocate for it.
  chain_inputs_.reserve(1);
}

SourceWithMemory::~SourceWithMemory() {
  // id_ is the key used at registration. A source that has already gone needs no unregistering.
  if (std::shared_ptr<AudioSource> source = source_.lock()) source->RemovePushMediaDataCb(id_);
}

void SourceWithMemory::OnAudioFrame(const AudioFrame* frame) {
  if (frame == nullptr || mute_.load()) return;
  if (chunk_buffer_.empty()) chunk_buffer_.resize(kFrameLength);
  if (frame->data_ != nullptr && frame->length_ > 0) {
    input_buffer_.Write(frame->data_, static_cast<uint32_t>(frame->length_));
  }

  // Bytes in 10 ms of 16-bit samples: rate / 100 samples times 2 bytes times channels. 48000 Hz
  // stereo gives 1920, 44100 Hz mono gives 882. The product is taken in 64 bits so that large
  // values cannot overflow.
  const int64_t chunk64 = static_cast<int64_t>(frame->channels_) * frame->sample_rate_ / 50;
  // Without a rate or channels there is nothing to cut (and a zero chunk
  // would never leave the loop); the ring holds less than its capacity.
  if (chunk64 <= 0 || chunk64 >= kBufferSize) return;
  const uint32_t chunk = static_cast<uint32_t>(chunk64);

  // The comparison is strict: with a chunk of 1920, exactly 1920 buffered bytes wait for the next
  // push, while 4000 bytes yield two chunks and leave 160.
  while (input_buffer_.BufferedBytes() > chunk) {
    if (chunk_buffer_.size() < chunk) chunk_buffer_.resize(chunk);
    AudioFrame chunkFrame;
    chunkFrame.format_ = 0;
    chunkFrame.data_ = chunk_buffer_.data();
    chunkFrame.length_ = static_cast<int32_t>(chunk);
    chunkFrame.sample_rate_ = frame->sample_rate_;
    chunkFrame.channels_ = frame->channels_;
    chunkFrame.timestamp_ = 0;
    chunkFrame.extra_ = 0;
    input_buffer_.Read(chunk_buffer_.data(), chunk);

    chain_inputs_.clear();
    chain_inputs_.push_back(&chunkFrame);
    AudioFrame output;
    output.format_ = 0;
    output.data_ = nullptr;
    output.length_ = 0;
    output.sample_rate_ = kAudioUnitSampleRate;
    output.channels_ = 1;
    int32_t position = 0;
    for (const std::shared_ptr<AudioFilter>& filter : filters_) {
      ++position;
      const int32_t result = filter->Process(&chain_inputs_, &output);
      if (result == 0) {
        // From the second filter on, the same frame is both input and output, so those filters
        // work in place.
        chain_inputs_.clear();
        chain_inputs_.push_back(&output);
        continue;
      }
      MERVO_LOG_ERROR("sendToCallbackOrCircleBuffer the %d filter run failed, error code: %d", position, result);
      // If the first filter fails, the list still holds the raw chunk, which is passed on
      // unfiltered. After a later failure output is itself the list's entry and goes on as it
      // stands.
      if (chain_inputs_.front() != &output) output = *chain_inputs_.front();
      break;
    }
    sendToCallbackOrCircleBuffer(&output);
  }
}

void SourceWithMemory::sendToCallbackOrCircleBuffer(const AudioFrame* output) {
  if (has_mixer_) {
    WriteMixed(output);
    return;
  }
  // The callback runs under this non-recursive lock, so it must not call SetCallback on the same
  // object.
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (callback_) callback_(output);
}

bool SourceWithMemory::ReadFrame(AudioFrame* frame) {
  frame->format_ = kAudioFormatPcm16;
  frame->channels_ = kAudioUnitChannels;
  frame->length_ = kFrameLength;
  frame->sample_rate_ = kAudioUnitSampleRate;
  // Each source has its own read buffer, so frames read from different sources in one cycle do not
  // overwrite each other.
  if (!read_buffer_) read_buffer_.reset(new uint8_t[kFrameLength]);
  if (!mixing_buffer_.Read(read_buffer_.get(), kFrameLength)) return false;
  frame->data_ = read_buffer_.get();
  return true;
}

void SourceWithMemory::SetCallback(AudioFrameCallback callback) {
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_.swap(callback);
  }
  // The previous callback is destroyed here, outside the lock.
}

void SourceWithMemory::SetMute(bool mute) { mute_.store(mute); }

bool SourceWithMemory::IsMute() const { return mute_.load(); }

void SourceWithMemory::WriteMixed(const AudioFrame* frame) {
  // A chain that produced no data leaves a null pointer or zero length, and nothing is written.
  if (frame->data_ == nullptr || frame->length_ <= 0) return;
  mixing_buffer_.Write(frame->data_, static_cast<uint32_t>(frame->length_));
}

// ---------------------------------------------------------------------------

MixMusicConsumer::MixMusicConsumer(AudioFilterList filters, MixPacingClock& clock)
    : filters_(std::move(filters)), clock_(clock) {
  // The thread starts in the body, once every member is initialised. started_ does not change
  // afterwards, so other methods read it without a lock.
  if (!filters_.empty()) {
    started_ = true;
    worker_ = std::thread([this] { MixWorker(); });
  }
}

MixMusicConsumer::~MixMusicConsumer() {
  MERVO_LOG_DEBUG("~MixMusicConsumer!");
  running_.store(false);
  // The worker must end before the sources and callback are released. The join can wait out an
  // idle sleep of 500 ms, and the destructor must not run on the worker itself, since a thread
  // cannot join itself.
  if (worker_.joinable()) worker_.join();
  // Swapping the map out lets the entries unregister from their sources without sources_mutex_
  // held.
  std::map<std::string, std::shared_ptr<SourceWithMemory>> sources;
  {
    std::lock_guard<std::mutex> lock(sources_mutex_);
    sources.swap(sources_);
  }
  sources.clear();
  std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  callback_.reset();
}

void MixMusicConsumer::SetCallback(AudioFrameCallback callback) {
  if (!started_) return;
  std::shared_ptr<AudioFrameCallback> next;
  // An empty function leaves next null, which clears the callback.
  if (callback) next = std::make_shared<AudioFrameCallback>(std::move(callback));
  {
    // The worker holds this lock while the callback runs, so a call from another thread waits for
    // that run to finish.
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    callback_.swap(next);
  }
  // `next` holds the previous callback; a run of it still holds its own
  // reference.
}

void MixMusicConsumer::OnAudioFrame(const AudioFrame*) {}

void MixMusicConsumer::ConnectSource() {}

void MixMusicConsumer::SetMute(bool mute) {
  std::lock_guard<std::mutex> lock(sources_mutex_);
  for (auto& entry : sources_) entry.second->SetMute(mute);
  mute_.store(mute);
}

bool MixMusicConsumer::IsMute() { return mute_.load(); }

void MixMusicConsumer::AddSource(const std::shared_ptr<AudioSource>& source, AudioFilterList filters) {
  // The key is new for each call, so adding one source twice makes two entries, and each
  // RemoveSource call takes away one.
  const std::string key = createUniqueString();
  // Passing started_ keeps a source from filling a mixing buffer that no worker drains.
  std::shared_ptr<SourceWithMemory> memory = SourceWithMemory::Create(source, std::move(filters), started_);
  std::lock_guard<std::mutex> lock(sources_mutex_);
  auto found = sources_.find(key);
  if (found != sources_.end()) {
    MERVO_LOG_ERROR("the source is exist, replace it");
    // The old one goes when the lock is released.
    memory.swap(found->second);
    return;
  }
  sources_.emplace(key, std::move(memory));
}

void MixMusicConsumer::RemoveSource(const std::shared_ptr<AudioSource>& source) {
  std::shared_ptr<SourceWithMemory> removed;
  {
    std::lock_guard<std::mutex> lock(sources_mutex_);
    for (auto it = sources_.begin(); it != sources_.end(); ++it) {
      // source() is null once the source has gone, so a null argument removes the first entry
      // whose source no longer exists.
      if (it->second->source() == source) {
        removed = std::move(it->second);
        sources_.erase(it);
        break;
      }
    }
  }
  // Destroyed (and unregistered) outside the lock, unless a delivery or the
  // worker still holds it.
}

size_t MixMusicConsumer::sourceCount() {
  std::lock_guard<std::mutex> lock(sources_mutex_);
  return sources_.size();
}

void MixMusicConsumer::MixWorker() {
  pthread_setname_np(pthread_self(), kWorkerName);
  using std::chrono::microseconds;
  microseconds scheduleStart = clock_.now();
  int64_t n = 0;
  microseconds lastEmptyReport = scheduleStart;
  microseconds lastOutputReport = scheduleStart;
  int64_t outputBytes = 0;

  // Reused every cycle; they grow only when more sources are added.
  std::vector<AudioFrame> frames;
  std::vector<AudioFrame*> inputs;
  // The sources read this cycle stay alive until it ends: the frames point
  // into their read buffers.
  std::vector<std::shared_ptr<SourceWithMemory>> readers;

  while (running_.load()) {
    // Dropping last cycle's references before the sleep lets a source removed meanwhile be
    // destroyed now, on this thread, if this was the last reference.
    readers.clear();
    inputs.clear();
    // Drift-free pacing: each cycle's target is counted from the schedule
    // start, not from the previous wake.
    const microseconds target = scheduleStart + n * kCycle;
    const microseconds now = clock_.now();
    // For n = 3 the target is 30 ms after the start: at 22 ms the worker sleeps 7.5 ms and wakes
    // at 29.5 ms. Within 0.5 ms of the target, or past it, it does not sleep, so late cycles catch
    // up.
    if (target - now > kWakeEarly) clock_.sleepFor(target - kWakeEarly - now);
    if (n >= kCyclesPerSchedule) {
      // The current cycle counts as number zero of the new schedule, so the next target lies one
      // cycle after the new start. Starting at 0 would run two cycles back to back.
      n = 1;
      scheduleStart = clock_.now();
    } else {
      ++n;
    }

    // The flag moves the idle sleep out of the locked block, so AddSource is not held up for 500
    // ms.
    bool idle = false;
    {
      std::lock_guard<std::mutex> lock(sources_mutex_);
      if (sources_.empty()) {
        idle = true;
      } else {
        if (frames.size() < sources_.size()) frames.resize(sources_.size());
        size_t count = 0;
        for (auto& entry : sources_) {
          // A failed read does not advance count, so the next source reuses the slot. If the
          // second of three sources is short, frames 0 and 1 hold the first and third.
          if (entry.second->ReadFrame(&frames[count])) {
            readers.push_back(entry.second);
            ++count;
          }
        }
        for (size_t i = 0; i < count; ++i) inputs.push_back(&frames[i]);
      }
    }
    if (idle) {
      clock_.sleepFor(kIdleSleep);
      continue;
    }
    // The check follows the reads, so audio already buffered is used up while muted and does not
    // play late after unmuting.
    if (mute_.load()) continue;

    AudioFrame output;
    if (inputs.empty()) {
      const microseconds at = clock_.now();
      if (at - lastEmptyReport >= kEmptyReportInterval) {
        MERVO_LOG_WARN("get audio frames is empty");
        lastEmptyReport = at;
      }
      continue;
    }
    // A single frame bypasses the mixing chain, so those filters have no effect while only one
    // source delivers. output then points into that source's read buffer.
    if (inputs.size() == 1) {
      const AudioFrame* only = inputs.front();
      output.format_ = kAudioFormatPcm16;
      output.data_ = only->data_;
      output.length_ = only->length_;
      output.sample_rate_ = only->sample_rate_;
      output.channels_ = only->channels_;
    } else {
      output.format_ = kAudioFormatPcm16;
      output.channels_ = kAudioUnitChannels;
      output.length_ = kAudioUnitLength;
      output.sample_rate_ = kAudioUnitSampleRate;
      int32_t position = 0;
      for (const std::shared_ptr<AudioFilter>& filter : filters_) {
        ++position;
        const int32_t result = filter->Process(&inputs, &output);
        if (result == 0) {
          inputs.clear();
          inputs.push_back(&output);
          continue;
        }
        MERVO_LOG_ERROR("MixWorker the %d filter run failed, error code: %d", position, result);
        // When the first filter fails, only the first source's frame is output for this cycle,
        // without the others.
        if (inputs.front() != &output) output = *inputs.front();
        break;
      }
    }

    {
      std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
      const std::shared_ptr<AudioFrameCallback> running = callback_;
      // The frame and its data are reused in later cycles, so a callback must copy what it wants
      // to keep.
      if (running) (*running)(&output);
    }
    outputBytes += output.length_;

    const microseconds at = clock_.now();
    if (at - lastOutputReport >= kOutputReportInterval) {
      // The 5 is kOutputReportInterval in seconds and must change with it, which makes the figure
      // a rate per second. A full 5 s of 1920-byte frames is 960000 bytes, logged as 187.5.
      const float kilobytes = static_cast<float>(outputBytes) * (1.0f / 1024.0f) / 5.0f;
      MERVO_LOG_INFO("music mix consumer output %f KB", static_cast<double>(kilobytes));
      lastOutputReport = at;
      outputBytes = 0;
    }
  }
  readers.clear();
}

}  // namespace mervo
