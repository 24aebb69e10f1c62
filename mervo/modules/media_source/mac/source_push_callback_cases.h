#pragma once

// Test support: the push-callback table cases every audio source on
// `SourcePushCallbacks` must pass through its own deliveries. A source's test
// instantiates them over its fixture, which gives `Source`, a device the
// source captures from (`addSourceDevice()`), `stepIo(n)` and `deliveries_`
// (`callback(name)`, `count(name)`, as on a `DeliveryLog`).

#include "mervo/modules/media_source/media_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo {

// What every source's frames are checked for, under the name of the
// callback that saw them.
struct DeliveredFrame {
  std::string name;
  int32_t length = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  bool volumeFeedback = false;

  void read(const std::string& callbackName, const AudioFrame& frame) {
    name = callbackName;
    length = frame.length_;
    sampleRate = frame.sample_rate_;
    channels = frame.channels_;
    volumeFeedback = static_cast<bool>(frame.callback_);
  }
};

// The frames a source's test callbacks saw, each a `Delivered` with its
// callback's `name`; written on the delivering thread.
template <typename Delivered>
class DeliveryLog {
 public:
  std::vector<Delivered> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const Delivered& d : all()) n += d.name == name ? 1 : 0;
    return n;
  }

 protected:
  void add(Delivered d) {
    std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back(std::move(d));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Delivered> all_;
};

// The source with its callback lock and count in reach.
template <typename Source>
struct PushCallbackProbe : Source {
  std::recursive_mutex& callbackLock() { return this->push_cb_mutex_; }
  int32_t count() const { return this->callback_count_.load(); }
};

template <typename Fixture>
class SourcePushCallbackCases : public Fixture {
 protected:
  using Probe = PushCallbackProbe<typename Fixture::Source>;

  // On the heap: ThreadSanitizer would pair the locks of a reused stack frame
  // with the previous test's source.
  std::unique_ptr<Probe> startedSource() {
    this->addSourceDevice();
    return std::make_unique<Probe>();
  }
};

TYPED_TEST_SUITE_P(SourcePushCallbackCases);

TYPED_TEST_P(SourcePushCallbackCases, CallbackRemovingItselfIsNotCalledAgainAndLeavesTheCount) {
  const auto owner = this->startedSource();
  auto& source = *owner;
  AudioFrameCallback self = this->deliveries_.callback("self");
  source.SetPushMediaDataCb(this->deliveries_.callback("keep"), "keep");
  source.SetPushMediaDataCb(
      [&source, self](const AudioFrame* frame) {
        self(frame);
        source.RemovePushMediaDataCb("self");
      },
      "self");
  ASSERT_TRUE(source.Start().ok());

  this->stepIo(3);

  EXPECT_EQ(this->deliveries_.count("self"), 1u);
  EXPECT_EQ(this->deliveries_.count("keep"), 3u);
  EXPECT_EQ(source.count(), 1);
  EXPECT_EQ(source.getState(), MediaState::Started);
}

TYPED_TEST_P(SourcePushCallbackCases, CallbackRemovingALaterOneSkipsItInTheSameDelivery) {
  const auto owner = this->startedSource();
  auto& source = *owner;
  source.SetPushMediaDataCb([&source](const AudioFrame*) { source.RemovePushMediaDataCb("b-later"); }, "a-remover");
  source.SetPushMediaDataCb(this->deliveries_.callback("b-later"), "b-later");
  ASSERT_TRUE(source.Start().ok());

  this->stepIo(2);

  EXPECT_EQ(this->deliveries_.count("b-later"), 0u);
  EXPECT_EQ(source.count(), 1);
}

// A consumer that swaps its callback from inside one: the removal waits for
// the delivery's end, the registration after it must survive that.
TYPED_TEST_P(SourcePushCallbackCases, CallbackReplacedFromInsideADeliveryKeepsTheNewOne) {
  const auto owner = this->startedSource();
  auto& source = *owner;
  AudioFrameCallback second = this->deliveries_.callback("second");
  source.SetPushMediaDataCb(this->deliveries_.callback("keep"), "keep");
  source.SetPushMediaDataCb(
      [&source, second, first = this->deliveries_.callback("first")](const AudioFrame* frame) {
        first(frame);
        source.RemovePushMediaDataCb("swap");
        source.SetPushMediaDataCb(second, "swap");
      },
      "swap");
  ASSERT_TRUE(source.Start().ok());

  this->stepIo(3);

  EXPECT_EQ(this->deliveries_.count("first"), 1u);
  EXPECT_EQ(this->deliveries_.count("second"), 2u);
  EXPECT_EQ(source.count(), 2);
  source.RemovePushMediaDataCb("swap");
  source.RemovePushMediaDataCb("keep");
  EXPECT_EQ(source.getState(), MediaState::Stopped);
}

// A removal from a control thread never waits for a delivery; the delivery
// applies it when it ends, so the next buffer skips the entry.
TYPED_TEST_P(SourcePushCallbackCases, RemovalDuringADeliveryOnAnotherThreadIsAppliedWhenItEnds) {
  const auto owner = this->startedSource();
  auto& source = *owner;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool removed = false;
  size_t holdCalls = 0;
  source.SetPushMediaDataCb(
      [&](const AudioFrame*) {
        std::unique_lock<std::mutex> lock(mutex);
        if (holdCalls++ > 0) return;
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return removed; });
      },
      "hold");
  source.SetPushMediaDataCb(this->deliveries_.callback("removed"), "removed");
  ASSERT_TRUE(source.Start().ok());

  std::thread io([this] { this->stepIo(1); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  source.RemovePushMediaDataCb("removed");
  EXPECT_EQ(source.count(), 2);
  {
    std::lock_guard<std::mutex> lock(mutex);
    removed = true;
  }
  changed.notify_all();
  io.join();
  EXPECT_EQ(source.count(), 1);
  this->stepIo(2);

  EXPECT_EQ(this->deliveries_.count("removed"), 0u);
  EXPECT_EQ(holdCalls, 3u);
  EXPECT_EQ(source.getState(), MediaState::Started);
}

// A removal that found the callback lock busy waits in the pending list; a
// registration of the same name made after it must not be taken away by it.
TYPED_TEST_P(SourcePushCallbackCases, RegistrationAfterADeferredRemovalOfTheSameNameStays) {
  const auto owner = this->startedSource();
  auto& source = *owner;
  source.SetPushMediaDataCb(this->deliveries_.callback("old"), "cb");
  {
    // Another thread holds the callback lock while the removal comes.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool removed = false;
    std::thread holder([&] {
      std::lock_guard<std::recursive_mutex> callbacks(source.callbackLock());
      std::unique_lock<std::mutex> lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return removed; });
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return held; });
    }
    source.RemovePushMediaDataCb("cb");
    {
      std::lock_guard<std::mutex> lock(mutex);
      removed = true;
    }
    changed.notify_all();
    holder.join();
  }
  source.SetPushMediaDataCb(this->deliveries_.callback("new"), "cb");
  ASSERT_TRUE(source.Start().ok());

  this->stepIo(2);

  EXPECT_EQ(this->deliveries_.count("old"), 0u);
  EXPECT_EQ(this->deliveries_.count("new"), 2u);
}

REGISTER_TYPED_TEST_SUITE_P(SourcePushCallbackCases, CallbackRemovingItselfIsNotCalledAgainAndLeavesTheCount,
                            CallbackRemovingALaterOneSkipsItInTheSameDelivery,
                            CallbackReplacedFromInsideADeliveryKeepsTheNewOne,
                            RemovalDuringADeliveryOnAnotherThreadIsAppliedWhenItEnds,
                            RegistrationAfterADeferredRemovalOfTheSameNameStays);

}  // namespace mervo
