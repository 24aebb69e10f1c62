#include "mervo/modules/media_source/source_state_callback.h"

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/push_callback_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

// A camera-like source delivering through the shared table.
class TableVideoSource : public VideoSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool) override {
    table_.Install(id, std::move(callback));
  }
  void RemovePushMediaDataCb(const std::string& id) override {
    removed.push_back(id);
    table_.Remove(id);
  }
  void deliver(const VideoFrame* frame) { table_.Deliver(frame); }
  bool has(const std::string& id) const { return table_.contains(id); }

  std::vector<std::string> removed;

 private:
  PushCallbackTable<const VideoFrame*> table_;
};

struct Events {
  int video = 0;
  int screen = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class CountingObserver : public SourceCallBack {
 public:
  explicit CountingObserver(Events& events) : events_(events) {}
  void OnScreenCaptureStarted() override {}
  void OnScreenCapturePaused(int32_t) override {}
  void OnScreenCaptureResumed(int32_t) override {}
  void OnScreenCaptureStoped(int32_t) override {}
  void OnFirstLocalVideoFrame(int32_t width, int32_t height) override {
    ++events_.video;
    events_.width = width;
    events_.height = height;
  }
  void OnFirstLocalScreenFrame(int32_t width, int32_t height) override {
    ++events_.screen;
    events_.width = width;
    events_.height = height;
  }
  void OnDeviceError(int32_t, const char*) override {}

 private:
  Events& events_;
};

class SourceStateCallbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<SourceStateCallback> watch(bool screen) {
    auto watcher = std::make_shared<SourceStateCallback>(source_, observer_);
    source_->SetPushMediaDataCb(screen ? SourceStateCallback::screenFrameCallback(watcher)
                                       : SourceStateCallback::videoFrameCallback(watcher),
                                watcher->getId(), false);
    return watcher;
  }
  static VideoFrame frameOf(int32_t width, int32_t height) {
    VideoFrame frame;
    frame.width_ = width;
    frame.height_ = height;
    return frame;
  }

  MediaLogCapture capture_{kLogInfo};
  Events events_;
  std::shared_ptr<TableVideoSource> source_ = std::make_shared<TableVideoSource>();
  std::shared_ptr<CountingObserver> observer_ = std::make_shared<CountingObserver>(events_);
};

struct FirstFrameCase {
  const char* name;
  bool screen;
};

constexpr FirstFrameCase kFirstFrameCases[] = {
    {"CameraReportsFirstFrameOnce", false},
    {"ScreenReportsFirstFrameOnce", true},
};

TEST_F(SourceStateCallbackTest, TwoFramesReportOnlyTheFirst) {
  for (const FirstFrameCase& c : kFirstFrameCases) {
    SCOPED_TRACE(c.name);
    events_ = Events();
    auto watcher = watch(c.screen);
    const VideoFrame first = frameOf(1280, 720);
    const VideoFrame second = frameOf(640, 360);
    source_->deliver(&first);
    source_->deliver(&second);
    EXPECT_EQ(c.screen ? events_.screen : events_.video, 1);
    EXPECT_EQ(c.screen ? events_.video : events_.screen, 0);
    EXPECT_EQ(events_.width, 1280);
    EXPECT_EQ(events_.height, 720);
    EXPECT_FALSE(watcher->armed());
  }
}

TEST_F(SourceStateCallbackTest, NullFrameReportsNothingAndStaysArmed) {
  auto watcher = watch(false);
  source_->deliver(nullptr);
  EXPECT_EQ(events_.video, 0);
  EXPECT_TRUE(watcher->armed());
  const VideoFrame frame = frameOf(320, 240);
  source_->deliver(&frame);
  EXPECT_EQ(events_.video, 1);
  EXPECT_EQ(events_.width, 320);
}

TEST_F(SourceStateCallbackTest, GoneObserverClearsTheFlagWithoutACall) {
  auto watcher = watch(false);
  observer_.reset();
  const VideoFrame frame = frameOf(1280, 720);
  source_->deliver(&frame);
  EXPECT_EQ(events_.video, 0);
  EXPECT_FALSE(watcher->armed());
}

TEST_F(SourceStateCallbackTest, DestructionRemovesItFromALiveSource) {
  auto watcher = watch(false);
  const std::string id = watcher->getId();
  ASSERT_TRUE(source_->has(id));
  watcher.reset();
  EXPECT_EQ(source_->removed, std::vector<std::string>{id});
  EXPECT_FALSE(source_->has(id));
  const VideoFrame frame = frameOf(1280, 720);
  source_->deliver(&frame);
  EXPECT_EQ(events_.video, 0);
}

// The owner lets go while the capture thread is inside the watcher's call:
// the destructor then runs on that thread within the walk, and its removal
// must be deferred instead of waiting on the walk it is part of.
TEST_F(SourceStateCallbackTest, OwnerDroppingItDuringTheFirstFrameDoesNotDeadlock) {
  class DroppingObserver : public CountingObserver {
   public:
    DroppingObserver(Events& events, std::shared_ptr<SourceStateCallback>& held)
        : CountingObserver(events), held_(held) {}
    void OnFirstLocalVideoFrame(int32_t width, int32_t height) override {
      CountingObserver::OnFirstLocalVideoFrame(width, height);
      held_.reset();
    }

   private:
    std::shared_ptr<SourceStateCallback>& held_;
  };
  std::shared_ptr<SourceStateCallback> held;
  auto dropping = std::make_shared<DroppingObserver>(events_, held);
  held = std::make_shared<SourceStateCallback>(source_, dropping);
  const std::string id = held->getId();
  std::weak_ptr<SourceStateCallback> weak = held;
  source_->SetPushMediaDataCb(SourceStateCallback::videoFrameCallback(held), id, false);
  const VideoFrame frame = frameOf(1280, 720);
  source_->deliver(&frame);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(source_->removed, std::vector<std::string>{id});
  EXPECT_FALSE(source_->has(id));
  source_->deliver(&frame);
  EXPECT_EQ(events_.video, 1);
}

TEST_F(SourceStateCallbackTest, DestructionWithTheSourceGoneDoesNothingElse) {
  auto watcher = std::make_shared<SourceStateCallback>(source_, observer_);
  source_.reset();
  watcher.reset();
  EXPECT_EQ(MediaLogCapture::matching("SourceStateCallback delete function out").size(), 1u);
}

// The installed callable holds the watcher weakly: once its owner drops it, a
// delivery that still reaches the entry does nothing.
TEST_F(SourceStateCallbackTest, CallableDoesNotKeepTheWatcherAlive) {
  std::weak_ptr<SourceStateCallback> weak;
  VideoFrameCallback callable;
  {
    auto watcher = std::make_shared<SourceStateCallback>(source_, observer_);
    weak = watcher;
    callable = SourceStateCallback::videoFrameCallback(watcher);
  }
  EXPECT_TRUE(weak.expired());
  const VideoFrame frame = frameOf(1280, 720);
  callable(&frame);
  EXPECT_EQ(events_.video, 0);
}

TEST_F(SourceStateCallbackTest, IdIsAUniqueTextOfTheGeneratorsLength) {
  SourceStateCallback a(source_, observer_);
  SourceStateCallback b(source_, observer_);
  EXPECT_EQ(a.getId().size(), static_cast<size_t>(kUniqueStringLength));
  EXPECT_NE(a.getId(), b.getId());
}

TEST_F(SourceStateCallbackTest, LinesOfTheLifeAndTheFirstFrame) {
  auto watcher = watch(false);
  char self[32];
  std::snprintf(self, sizeof self, "%p", static_cast<const void*>(watcher.get()));
  const VideoFrame frame = frameOf(1280, 720);
  source_->deliver(&frame);
  watcher.reset();
  std::vector<std::string> messages;
  for (const auto& line : MediaLogCapture::lines()) {
    if (line.message.rfind("SourceStateCallback", 0) == 0) messages.push_back(line.message);
  }
  const std::string p(self);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "SourceStateCallback construct function " + p,
                          "SourceStateCallback LocalVideoFirstFrame function in " + p,
                          "SourceStateCallback LocalVideoFirstFrame function out " + p,
                          "SourceStateCallback delete function in " + p,
                          "SourceStateCallback delete function out " + p,
                      }));
}

TEST_F(SourceStateCallbackTest, ScreenFrameLogsOnlyTheEntryLine) {
  auto watcher = watch(true);
  const VideoFrame frame = frameOf(1920, 1080);
  source_->deliver(&frame);
  EXPECT_EQ(MediaLogCapture::matching("LocalScreenFirstFrame function in").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("LocalScreenFirstFrame function out").size(), 0u);
}

}  // namespace
}  // namespace mervo
