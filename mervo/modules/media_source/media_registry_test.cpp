/*
 * Tests the registry's keys, maps and lazily made objects, including first calls that race. All
 * tests work on the one process-wide registry, and pre-processed sources are never removed from
 * it, so each test uses keys of its own and compares thread counts with a count taken at its
 * start. Races run through raceFirstCalls, and countingFactory shows how often a device object was
 * made. Installed factories and made device objects also stay for the rest of the process.
 */
#include "mervo/modules/media_source/media_registry.h"

#include "mervo/modules/media_source/inert_audio_source.h"
#include "mervo/modules/sink/inert_audio_sink.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "mervo/modules/media_source/thread_count_test_support.h"
#include "mervo/modules/sink/sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

constexpr int kFirstCallers = 8;
// Spins in the factory so that racing first callers overlap in it.
constexpr int kFactoryYields = 2000;

// Counts live threads by name over the whole process. Sources made by earlier tests keep their
// loop threads, so only the difference between two counts says anything.
size_t preProcessedLoopThreads() { return testing::threadsNamed("pre_proc_aud_th"); }

// Runs `call` on kFirstCallers threads released together; returns what each got.
template <typename T>
std::vector<std::shared_ptr<T>> raceFirstCalls(const std::function<std::shared_ptr<T>()>& call) {
  std::promise<void> go;
  // A shared future lets all the threads wait on one promise; a plain future can be waited for and
  // read by one owner only.
  std::shared_future<void> gate = go.get_future().share();
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own slot without a lock.
  std::vector<std::shared_ptr<T>> got(kFirstCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFirstCallers; ++i) {
    // The index is captured by value because the loop changes it while threads start. The rest is
    // captured by reference, which holds because every thread is joined before this function
    // returns.
    threads.emplace_back([&, i] {
      gate.wait();
      got[i] = call();
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();
  return got;
}

using StandInAudioSource = testing::InertAudioSource;

class StandInVideoSource : public VideoSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPushMediaDataCb(VideoFrameCallback, const std::string&, bool) override {}
  void RemovePushMediaDataCb(const std::string&) override {}
};

using StandInAudioSink = testing::InertAudioSink;

// A factory that counts its runs and lingers, so overlapping first calls show.
template <typename Base, typename Made>
std::function<std::shared_ptr<Base>()> countingFactory(std::atomic<int>* runs) {
  // The factory keeps a plain pointer to the counter, so the counter must outlive the last run of
  // the factory.
  return [runs] {
    ++*runs;
    // LazySharedObject holds its mutex during this loop, so the other callers pile up behind it
    // and must then find the object already made.
    for (int i = 0; i < kFactoryYields; ++i) std::this_thread::yield();
    return std::make_shared<Made>();
  };
}

TEST(MediaRegistryTest, KeysAreBuiltFromTheirIds) {
  struct Case {
    const char* name;
    std::string key;
    const char* expected;
  };
  const Case cases[] = {
      {"remote stream of local user 7", makeRemoteSourceKey("7", "s1"), "s1(local_user:7)"},
      {"microphone audio of user 42", makeMicAudioKey("42"), "(local_user_micaudio:42)"},
      {"screen audio of user 42", makeShareAudioKey("42"), "(local_user_shareaudio:42)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key, c.expected);
  }
}

TEST(MediaRegistryTest, OneKeyGivesOnePreProcessedSourceWithOneLoopThread) {
  MediaRegistry& registry = MediaRegistry::GetInstance();
  const std::string key = makeMicAudioKey("same-key");
  const size_t before = preProcessedLoopThreads();
  const std::shared_ptr<AudioSource> first = registry.getPreProcessedMicAudioSource(key);
  const std::shared_ptr<AudioSource> second = registry.getPreProcessedMicAudioSource(key);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Two requests add one thread: the second call found the entry and started nothing.
  EXPECT_EQ(preProcessedLoopThreads(), before + 1);
  const auto source = std::dynamic_pointer_cast<PreProcessedAudioSource>(first);
  ASSERT_NE(source, nullptr);
  // The registry passes the whole key, brackets included, to the source as its user.
  EXPECT_EQ(source->user(), key);
}

TEST(MediaRegistryTest, RacingFirstRequestsOfAKeyGetOneSource) {
  MediaRegistry& registry = MediaRegistry::GetInstance();
  const std::string key = makeShareAudioKey("raced");
  const size_t before = preProcessedLoopThreads();
  const auto got = raceFirstCalls<AudioSource>([&] { return registry.getPreProcessedScreenAudioSource(key); });
  // Eight equal pointers collapse to one element. Eight empty pointers would do so as well, which
  // is why the first result is also checked against null.
  const std::set<std::shared_ptr<AudioSource>> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(preProcessedLoopThreads(), before + 1);
}

TEST(MediaRegistryTest, MicrophoneAndScreenAudioSourcesLiveInSeparateMaps) {
  MediaRegistry& registry = MediaRegistry::GetInstance();
  // One text serves both getters, although it has the form of a microphone key. The registry does
  // not inspect the text, so only the map chosen by the getter separates the two sources.
  const std::string text = "(local_user_micaudio:both)";
  const size_t before = preProcessedLoopThreads();
  const auto mic = registry.getPreProcessedMicAudioSource(text);
  const auto screen = registry.getPreProcessedScreenAudioSource(text);
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_NE(mic, screen);
  EXPECT_EQ(registry.getPreProcessedMicAudioSource(text), mic);
  EXPECT_EQ(registry.getPreProcessedScreenAudioSource(text), screen);
  EXPECT_EQ(preProcessedLoopThreads(), before + 2);
}

TEST(MediaRegistryTest, RemoteSourcesAreFoundUnderTheirKeysAndOutliveTheirEntriesThroughCopies) {
  MediaRegistry& registry = MediaRegistry::GetInstance();
  const std::string key = makeRemoteSourceKey("7", "remote-s1");

  auto video = std::make_shared<RemoteVideoSource>("u1", key);
  registry.addRemoteVideoSource(key, video);
  EXPECT_EQ(registry.getRemoteVideoSource(key), video);
  EXPECT_EQ(registry.getRemoteAudioSource(key), nullptr) << "audio and video have separate maps";
  std::shared_ptr<RemoteVideoSource> copy = registry.getRemoteVideoSource(key);
  // Watches the lifetime without extending it. After the reset and the removal below, the copy is
  // the only strong reference left.
  const std::weak_ptr<RemoteVideoSource> watch = video;
  video.reset();
  registry.removeRemoteVideoSource(key);
  EXPECT_EQ(registry.getRemoteVideoSource(key), nullptr);
  ASSERT_FALSE(watch.expired());
  int frames = 0;
  // The callback ignores its argument and only counts, so a null data pointer is enough for the
  // call below.
  copy->SetPushMediaDataCb([&](const VideoFrame*) { ++frames; }, "render", false);
  copy->onFrame(nullptr, 0, 2, 2, 0);
  EXPECT_EQ(frames, 1) << "the earlier copy is still a working source";
  copy.reset();
  EXPECT_TRUE(watch.expired());
  registry.removeRemoteVideoSource(key);  // absent: nothing happens

  auto audio = std::make_shared<RemoteAudioSource>("u1", key);
  registry.addRemoteAudioSource(key, audio);
  std::shared_ptr<RemoteAudioSource> audioCopy = registry.getRemoteAudioSource(key);
  EXPECT_EQ(audioCopy, audio);
  registry.removeRemoteAudioSource(key);
  EXPECT_EQ(registry.getRemoteAudioSource(key), nullptr);
  // The last byte starts as 4, so finding 0 afterwards shows that a source nobody fed still wrote
  // to the end of the 4-byte buffer.
  uint8_t bytes[4] = {1, 2, 3, 4};
  AudioFrame frame;
  frame.data_ = bytes;
  frame.length_ = 4;
  audioCopy->GetAudioData(&frame);
  EXPECT_EQ(bytes[3], 0);
}

TEST(MediaRegistryTest, AddingUnderAPresentKeyReplacesAndReleasesTheEarlierEntry) {
  MediaRegistry& registry = MediaRegistry::GetInstance();
  const std::string key = makeRemoteSourceKey("7", "replaced");
  auto first = std::make_shared<RemoteAudioSource>("u1", key);
  const std::weak_ptr<RemoteAudioSource> watchFirst = first;
  // Moved in, so the registry holds the only strong reference. The weak pointer can then expire as
  // soon as the second add returns.
  registry.addRemoteAudioSource(key, std::move(first));
  auto second = std::make_shared<RemoteAudioSource>("u2", key);
  registry.addRemoteAudioSource(key, second);
  EXPECT_TRUE(watchFirst.expired());
  EXPECT_EQ(registry.getRemoteAudioSource(key), second);
  registry.removeRemoteAudioSource(key);
}

TEST(MediaRegistryTest, RacingFirstCallsOfEachLocalGetterGetOneObject) {
  MediaRegistry& registry = MediaRegistry::GetInstance();
  std::atomic<int> microphoneRuns{0};
  std::atomic<int> cameraRuns{0};
  std::atomic<int> speakerRuns{0};
  // Empty until the code of the class installs its factory.
  EXPECT_EQ(registry.getMicrophoneSource(), nullptr);
  // The empty answer above stored nothing, so a factory installed now still gets its run. That
  // check also needs a process in which no earlier code has installed a microphone factory.
  registry.setMicrophoneSourceFactory(countingFactory<AudioSource, StandInAudioSource>(&microphoneRuns));
  registry.setCameraSourceFactory(countingFactory<VideoSource, StandInVideoSource>(&cameraRuns));
  registry.setSpeakerSinkFactory(countingFactory<AudioSink, StandInAudioSink>(&speakerRuns));

  const auto microphones = raceFirstCalls<AudioSource>([&] { return registry.getMicrophoneSource(); });
  const auto cameras = raceFirstCalls<VideoSource>([&] { return registry.getCameraSource(); });
  const auto speakers = raceFirstCalls<AudioSink>([&] { return registry.getSpeakerSink(); });
  EXPECT_EQ(std::set<std::shared_ptr<AudioSource>>(microphones.begin(), microphones.end()).size(), 1u);
  EXPECT_EQ(std::set<std::shared_ptr<VideoSource>>(cameras.begin(), cameras.end()).size(), 1u);
  EXPECT_EQ(std::set<std::shared_ptr<AudioSink>>(speakers.begin(), speakers.end()).size(), 1u);
  // Eight callers, one run: the first made the object under the lock and the other seven read the
  // stored pointer.
  EXPECT_EQ(microphoneRuns, 1);
  EXPECT_EQ(cameraRuns, 1);
  EXPECT_EQ(speakerRuns, 1);
  ASSERT_NE(microphones[0], nullptr);
  ASSERT_NE(cameras[0], nullptr);
  ASSERT_NE(speakers[0], nullptr);

  // Made once, never replaced: a later factory is not used.
  registry.setMicrophoneSourceFactory(countingFactory<AudioSource, StandInAudioSource>(&microphoneRuns));
  // A stored object is returned without looking at the factory. The new factory shares the
  // counter, so a run of it would raise the count to 2.
  EXPECT_EQ(registry.getMicrophoneSource(), microphones[0]);
  EXPECT_EQ(microphoneRuns, 1);
}

}  // namespace
}  // namespace mervo
