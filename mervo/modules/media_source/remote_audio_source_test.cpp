/*
 * Checks what a caller finds in its frame after a pull: silence, the installed function's bytes,
 * and the configured rate and channels instead of the reported ones. Buffers start with a known
 * stale byte, so untouched, silenced and pulled bytes can be told apart. Two tests change the
 * function during a pull, from another thread and from the function itself, and compare the
 * running pull with the next one. The rest cover the life cycle calls and the captured log lines.
 */
#include "mervo/modules/media_source/remote_audio_source.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

// Differs from zero and from the bytes the pull functions write, so a byte nobody wrote is
// recognisable.
constexpr uint8_t kStale = 0xAB;
constexpr uint8_t kPulled = 0x5C;

// A pull function that writes its mark into the buffer and reports a pair.
RemoteAudioSource::PullDataCallback marking(uint8_t mark, int32_t reportedRate, int32_t reportedChannels,
                                            std::atomic<int>* calls) {
  // Captures by copy, because the returned function outlives the parameters. The counter is copied
  // as a pointer only, so the caller's atomic must outlive the function.
  return [=](uint8_t* data, int32_t length, int32_t* rate, int32_t* channels) {
    std::fill(data, data + length, mark);
    *rate = reportedRate;
    *channels = reportedChannels;
    if (calls != nullptr) ++*calls;
  };
}

TEST(RemoteAudioSourceTest, WithoutAPullFunctionTheFrameGetsSilenceOfItsLengthAndKeepsItsOtherFields) {
  RemoteAudioSource source("u1", "s1(local_user:7)");
  // The buffer is longer than the frame's length_: 40 bytes must turn to zero and the remaining 24
  // must stay stale, which shows that the fill stops at length_.
  std::vector<uint8_t> buffer(64, kStale);
  AudioFrame frame;
  frame.format_ = 7;
  frame.data_ = buffer.data();
  frame.length_ = 40;
  frame.sample_rate_ = 12345;
  frame.channels_ = 3;
  frame.timestamp_ = 99;
  frame.extra_ = 5;
  source.GetAudioData(&frame);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 40, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(buffer.begin() + 40, buffer.end(), [](uint8_t b) { return b == kStale; }));
  EXPECT_EQ(frame.format_, 7);
  EXPECT_EQ(frame.length_, 40);
  EXPECT_EQ(frame.sample_rate_, 12345);
  EXPECT_EQ(frame.channels_, 3);
  EXPECT_EQ(frame.timestamp_, 99);
  EXPECT_EQ(frame.extra_, 5);
}

// A zero in the configured columns skips the setter, so the source keeps its defaults of 48000 and
// 2. In the second row only the rate is set, so the result is 16000 with the default 2 channels,
// although the function reports 48000.
TEST(RemoteAudioSourceTest, APulledFrameCarriesTheConfiguredRateAndChannelsWhateverThePullFunctionSays) {
  struct Case {
    const char* name;
    int32_t configuredRate;  // 0: left at the default
    int32_t configuredChannels;
    int32_t reportedRate;
    int32_t reportedChannels;
    int32_t expectedRate;
    int32_t expectedChannels;
  };
  const Case cases[] = {
      {"defaults win over a reported 16 kHz mono", 0, 0, 16000, 1, 48000, 2},
      {"a source set to 16 kHz says 16 kHz though 48 kHz is reported", 16000, 0, 48000, 2, 16000, 2},
      {"a source set to mono says mono though stereo is reported", 0, 1, 48000, 2, 48000, 1},
      {"nothing reported at all", 32000, 1, 0, 0, 32000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteAudioSource source("u1", "s1");
    if (c.configuredRate != 0) {
      ASSERT_TRUE(source.SetSampleRate(c.configuredRate).ok());
    }
    if (c.configuredChannels != 0) {
      ASSERT_TRUE(source.SetChannels(c.configuredChannels).ok());
    }
    source.SetPullDataCb(marking(kPulled, c.reportedRate, c.reportedChannels, nullptr));
    std::vector<uint8_t> buffer(1920, kStale);
    AudioFrame frame;
    frame.data_ = buffer.data();
    frame.length_ = 1920;
    source.GetAudioData(&frame);
    EXPECT_EQ(frame.format_, 1);
    EXPECT_EQ(frame.length_, 1920);
    EXPECT_EQ(frame.sample_rate_, c.expectedRate);
    EXPECT_EQ(frame.channels_, c.expectedChannels);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kPulled; }));
  }
}

// The old function is held inside its first call while this thread swaps it, so the change is
// deferred and applied when that pull ends. The first buffer therefore gets 0x11, and the next
// pull gives 0x22 from the new function or 0 from the silent path.
TEST(RemoteAudioSourceTest, APullFunctionChangedDuringARunningPullTakesEffectOnTheNextPull) {
  struct Case {
    const char* name;
    bool installNew;  // false: the empty function
    uint8_t expectedNext;
  };
  const Case cases[] = {
      {"a new function serves the following pull", true, 0x22},
      {"an empty function uninstalls after the running pull", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteAudioSource source("u1", "s1");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> oldCalls{0};
    source.SetPullDataCb([&](uint8_t* data, int32_t length, int32_t*, int32_t*) {
      // Only the first call signals and waits. Setting the promise again would throw, where a
      // wrongly kept function should show up as a count of 2.
      if (++oldCalls == 1) {
        entered.set_value();
        released.wait();
      }
      std::fill(data, data + length, 0x11);
    });
    std::vector<uint8_t> first(16, kStale);
    std::thread puller([&] {
      AudioFrame frame;
      frame.data_ = first.data();
      frame.length_ = 16;
      source.GetAudioData(&frame);
    });
    // Without this wait the change could come before the pull begins and be applied at once,
    // leaving the deferred path untested.
    entered.get_future().wait();
    // Returns while the pull is still running (it would hang otherwise).
    source.SetPullDataCb(c.installNew ? marking(0x22, 0, 0, nullptr) : RemoteAudioSource::PullDataCallback());
    // Must come after the change: the pull cannot end before this release, so a change that waited
    // for the pull would never get here.
    release.set_value();
    puller.join();
    EXPECT_EQ(first[0], 0x11) << "the running pull finishes with the function it began with";

    std::vector<uint8_t> next(16, kStale);
    AudioFrame frame;
    frame.data_ = next.data();
    frame.length_ = 16;
    source.GetAudioData(&frame);
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(next[0], c.expectedNext);
  }
}

// Replacing the function at once would destroy the callable that is still executing. The slot
// recognises its own pulling thread and keeps the change, so the first pull yields 0x11 with no
// call of the new function, and the second yields 0x22 with one.
TEST(RemoteAudioSourceTest, AChangeMadeByThePullFunctionItselfIsKeptForTheNextPull) {
  RemoteAudioSource source("u1", "s1");
  std::atomic<int> newCalls{0};
  source.SetPullDataCb([&](uint8_t* data, int32_t length, int32_t*, int32_t*) {
    std::fill(data, data + length, 0x11);
    source.SetPullDataCb(marking(0x22, 0, 0, &newCalls));
  });
  std::vector<uint8_t> buffer(8, kStale);
  AudioFrame frame;
  frame.data_ = buffer.data();
  frame.length_ = 8;
  source.GetAudioData(&frame);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(newCalls, 0);
  source.GetAudioData(&frame);
  EXPECT_EQ(buffer[0], 0x22);
  EXPECT_EQ(newCalls, 1);
}

TEST(RemoteAudioSourceTest, LifeCycleCallsSucceedAndLeaveTheStateCreated) {
  RemoteAudioSource source("u1", "s1");
  EXPECT_TRUE(source.Start().ok());
  EXPECT_TRUE(source.Pause().ok());
  EXPECT_TRUE(source.Resume().ok());
  EXPECT_TRUE(source.Stop().ok());
  EXPECT_EQ(source.getState(), MediaState::Created);
}

TEST(RemoteAudioSourceTest, LogsItsLifeAndItsCallbackChangesWithUserAndStream) {
  // Declared outside the inner block so that it outlives the source; the destructor's line is
  // written when that block ends, before the checks below.
  MediaLogCapture log(kLogDebug);
  {
    RemoteAudioSource source("u9", "s1(local_user:7)");
    source.SetPushMediaDataCb([](const AudioFrame*) {}, "cb");
    source.RemovePushMediaDataCb("cb");
  }
  const auto added = MediaLogCapture::matching("add new cb to remote audio source(userid:u9,streamid:s1(local_user:7))");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].level, kLogDebug);
  EXPECT_EQ(MediaLogCapture::matching("remove cb from remote audio source(userid:u9,streamid:s1(local_user:7))").size(),
            1u);
  // Matches the start of the printed pointer, so it relies on the platform's %p giving a 0x
  // prefix.
  EXPECT_EQ(MediaLogCapture::matching("RemoteAudioSource::RemoteAudioSource 0x").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("RemoteAudioSource::~RemoteAudioSource 0x").size(), 1u);
}

}  // namespace
}  // namespace mervo
