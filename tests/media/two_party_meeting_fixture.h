#pragma once

// What the two-party meetings share: one SDK client per side (a room
// manager of its own, entered into one room of the reference RTC service in
// videoroom mode), the actions they take through the manager, the sinks that
// read the test pattern's numbers out of each decoded picture, and the match
// of a side's mixed remote audio against the other side's speech.

#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_manager.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/remote_audio_playout.h"
#include "mervo/modules/core/testing/speech_match.h"
#include "mervo/modules/core/testing/test_camera_video_consumer.h"
#include "mervo/modules/core/testing/test_screen_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/core/testing/wav_file_audio_consumer.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "tests/support/audio_match.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing::meeting {

inline constexpr int kRate = 48000;
inline constexpr int kCameraResolution = 108;  // 640x360
inline constexpr int kMiddleResolution = 106;  // 480x270
inline constexpr int kSmallResolution = 104;   // 320x180
inline constexpr int kScreenResolution = 112;  // 1280x720
inline constexpr int kLargeCameraResolution = 112;  // 1280x720
inline constexpr int kOpusKind = 0;
inline constexpr int kOpusBitrate = 32000;

// ---- The actions of a side, each through its room manager's operations.
class MeetingActions {
 public:
  MeetingActions(std::shared_ptr<RoomManager> manager, std::string roomId)
      : manager_(std::move(manager)), roomId_(std::move(roomId)) {}

  int64_t publishAudio(std::shared_ptr<AudioConsumer> consumer, const AudioEncParam& encodeParam) {
    return manager_->publishAudio(roomId_, consumer, AudioSourceType::kMic, encodeParam, false, AudioProcessConfig{});
  }
  int64_t publishVideo(std::shared_ptr<VideoConsumer> consumer, const VideoEncodeParam& encodeParam) {
    return manager_->publishVideo(roomId_, consumer, encodeParam, false);
  }
  int64_t publishScreen(std::shared_ptr<VideoConsumer> consumer, const VideoEncodeParam& encodeParam) {
    return manager_->publishScreen(roomId_, consumer, encodeParam, false);
  }
  void enableMiddleVideo(int64_t publishId, const VideoEncodeParam& param) {
    manager_->enableMiddleVideo(roomId_, publishId, param, nullptr);
  }
  void enableSmallVideo(int64_t publishId, const VideoEncodeParam& param) {
    manager_->enableSmallVideo(roomId_, publishId, param, nullptr);
  }
  // The three subscriptions return once the room has made them.
  int64_t subscribeAudio(const std::string& userId, const std::string& streamId, AudioSourceType source) {
    return manager_->subscribeAudio(roomId_, userId, streamId, source);
  }
  int64_t subscribeVideo(const std::string& userId, const std::string& streamId, SimulcastType layer) {
    return manager_->subscribeVideo(roomId_, userId, streamId, layer, 0);
  }
  int64_t subscribeScreen(const std::string& userId, const std::string& streamId) {
    return manager_->subscribeScreen(roomId_, userId, streamId, 0);
  }
  void switchSimulcast(int64_t subscribeId, SimulcastType layer) {
    manager_->switchSimulcast(roomId_, subscribeId, layer);
  }
  void RefreashRemoteKeyFrame(int64_t subscribeId) { manager_->RefreashRemoteKeyFrame(roomId_, subscribeId); }

  // Tests only: the room itself, on the manager's loop.
  template <typename Body>
  void onRoom(Body body) {
    net::loop_test::callOnLoop(manager_->loop(), [&] {
      const std::shared_ptr<Room> room = manager_->roomInLoopForTesting(roomId_);
      if (room) body(*room);
    });
  }

 private:
  std::shared_ptr<RoomManager> manager_;
  std::string roomId_;
};

// ---- A sink reading each decoded picture's number and its PSNR against
// the source picture that number names. The engine's decoding thread only
// copies the picture; a thread of the sink's own measures it, so that
// drawing the sources again never holds up the real-time threads.
class NumberedFrameSink {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    int64_t number = -1;  // -1: the code did not read
    double psnr = NAN;
    std::chrono::steady_clock::time_point arrival;
  };
  struct Reception {
    size_t pictures = 0;
    size_t unreadable = 0;
    int64_t first = -1;
    int64_t last = -1;
    size_t distinct = 0;
    double meanPsnr = 0;
    // Distinct numbers read over the numbers their span covers.
    double share() const {
      return first >= 0 && last >= first ? static_cast<double>(distinct) / static_cast<double>(last - first + 1) : 0;
    }
  };
  // Every size the pictures came in, not only the asked one: a sender that
  // starts small or steps down shows here instead of vanishing from the
  // figures.
  struct Sizes {
    std::map<std::pair<int, int>, size_t> counts;  // by (width, height)
    size_t pictures = 0;
    size_t otherSize = 0;   // pictures of any size but the asked one
    bool reached = false;   // a picture of the asked size came
    // From the first picture to the first of the asked size, or to the
    // last picture when none of that size came.
    double secondsBelow = 0;
    std::string text() const {
      std::string out;
      for (const auto& [size, count] : counts)
        out += (out.empty() ? "" : ", ") + std::to_string(size.first) + "x" + std::to_string(size.second) + " " +
               std::to_string(count);
      return out.empty() ? "none" : out;
    }
  };
  // `measure` gives the PSNR of a picture and, when it has one, its number.
  using Measure = std::function<double(const uint8_t* i420, int width, int height, int64_t* number)>;
  static constexpr int kMeasureNice = 19;

  static Measure testPattern(TestPicture kind) {
    return [kind](const uint8_t* i420, int width, int height, int64_t* number) {
      uint32_t read = 0;
      const std::optional<double> psnr = psnrAgainstSource(i420, width, height, &read, kind);
      if (!psnr) return static_cast<double>(NAN);
      *number = read;
      return *psnr;
    };
  }

  NumberedFrameSink(std::string id, Measure measure)
      : id_(std::move(id)), seen_(std::make_shared<Seen>(std::move(measure))) {
    worker_ = std::thread([seen = seen_] { seen->run(); });
  }
  ~NumberedFrameSink() {
    detach();
    {
      std::lock_guard<std::mutex> lock(seen_->mutex);
      seen_->stopping = true;
    }
    seen_->changed.notify_all();
    worker_.join();
  }
  NumberedFrameSink(const NumberedFrameSink&) = delete;
  NumberedFrameSink& operator=(const NumberedFrameSink&) = delete;

  void attach(std::shared_ptr<RemoteVideoSource> source) {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source_ = std::move(source);
    source_->SetPushMediaDataCb([seen = seen_](const VideoFrame* frame) { seen->add(*frame); }, id_, false);
  }
  void detach() {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (!source_) return;
    source_->RemovePushMediaDataCb(id_);
    source_.reset();
  }
  // Every picture that had come by the call, measured.
  std::vector<Picture> pictures() const {
    std::unique_lock<std::mutex> lock(seen_->mutex);
    const size_t arrived = seen_->arrived;
    seen_->changed.wait(lock, [&] { return seen_->pictures.size() >= arrived; });
    return seen_->pictures;
  }
  size_t countOf(int width, int height) const {
    const std::vector<Picture> all = pictures();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const Picture& p) { return p.width == width && p.height == height; }));
  }
  // Over the pictures from index `from` on, the asked size `width` x `height`.
  Sizes sizes(int width, int height, size_t from = 0) const {
    const std::vector<Picture> all = pictures();
    Sizes s;
    std::optional<std::chrono::steady_clock::time_point> start;
    for (size_t i = from; i < all.size(); ++i) {
      const Picture& p = all[i];
      ++s.pictures;
      ++s.counts[{p.width, p.height}];
      if (!start) start = p.arrival;
      const bool asked = p.width == width && p.height == height;
      if (!asked) ++s.otherSize;
      if (!s.reached) s.secondsBelow = std::chrono::duration<double>(p.arrival - *start).count();
      if (asked) s.reached = true;
    }
    return s;
  }
  // Over the pictures of that size from index `from` on.
  Reception reception(int width, int height, size_t from = 0) const {
    const std::vector<Picture> all = pictures();
    Reception r;
    std::set<int64_t> numbers;
    double sum = 0;
    size_t measured = 0;
    for (size_t i = from; i < all.size(); ++i) {
      const Picture& p = all[i];
      if (p.width != width || p.height != height) continue;
      ++r.pictures;
      if (std::isnan(p.psnr)) {
        ++r.unreadable;
        continue;
      }
      sum += std::min(p.psnr, 99.0);
      ++measured;
      if (p.number >= 0) {
        numbers.insert(p.number);
        if (r.first < 0) r.first = p.number;
        r.last = p.number;
      }
    }
    r.distinct = numbers.size();
    if (measured > 0) r.meanPsnr = sum / static_cast<double>(measured);
    return r;
  }

 private:
  struct Pending {
    Picture picture;
    std::vector<uint8_t> i420;  // empty: not an I420 picture
  };
  struct Seen {
    explicit Seen(Measure m) : measure(std::move(m)) {}
    void add(const VideoFrame& frame) {
      Pending p{{frame.width_, frame.height_, -1, NAN, std::chrono::steady_clock::now()}, {}};
      const size_t bytes = static_cast<size_t>(frame.width_) * frame.height_ * 3 / 2;
      if (frame.format_ == kVideoFormatI420 && frame.data_ && static_cast<size_t>(frame.length_) >= bytes)
        p.i420.assign(frame.data_, frame.data_ + bytes);
      {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(std::move(p));
        ++arrived;
      }
      changed.notify_all();
    }
    void run() {
      // Below the meeting's own threads: a late audio pull there shows as a
      // jump of the receiver's delay.
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kMeasureNice);
      std::unique_lock<std::mutex> lock(mutex);
      while (true) {
        changed.wait(lock, [&] { return stopping || !pending.empty(); });
        if (pending.empty()) return;
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        lock.unlock();
        if (!p.i420.empty())
          p.picture.psnr = measure(p.i420.data(), p.picture.width, p.picture.height, &p.picture.number);
        lock.lock();
        pictures.push_back(p.picture);
        changed.notify_all();
      }
    }
    const Measure measure;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Pending> pending;
    size_t arrived = 0;
    bool stopping = false;
    std::vector<Picture> pictures;
  };
  const std::string id_;
  const std::shared_ptr<Seen> seen_;
  std::thread worker_;
  std::mutex sourceMutex_;
  std::shared_ptr<RemoteVideoSource> source_;
};

using speech_match::lastWindowMatch;
using speech_match::SegmentedMatch;

}  // namespace mervo::testing::meeting
