/*
 * Calls the recording manager directly and reads the log back, checking ids, argument forms,
 * scripted levels and the recorded thread.
 */
#include "mervo/modules/core/testing/recording_room_manager.h"

#include <gtest/gtest.h>

#include <thread>

namespace mervo::testing {
namespace {

TEST(RecordingRoomManagerTest, SubscribeIdsComeFromTheRoomManagersOwnCounter) {
  RecordingRoomManager manager;
  const int64_t first = manager.subscribeVideo("r1", "u1", "s1", SimulcastType::kMiddle, 1);
  // Drawn straight from RoomManager between the two calls, which shows that the fake shares its
  // counter. The consecutive ids hold only while nothing else in the process takes a subscribe id.
  const int64_t between = RoomManager::newSubscribeId();
  const int64_t second = manager.subscribeAudio("r1", "u1", "a1", AudioSourceType::kScreen);
  EXPECT_EQ(between, first + 1);
  EXPECT_EQ(second, between + 1);

  const std::vector<RoomManagerCall> calls = manager.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].describe(), "subscribeVideo(\"r1\", \"u1\", \"s1\", 2, 1)");
  EXPECT_EQ(calls[0].result, first);
  EXPECT_EQ(calls[1].texts, (std::vector<std::string>{"r1", "u1", "a1"}));
  EXPECT_EQ(calls[1].numbers, (std::vector<int64_t>{1}));
  // The cast names the exact tuple type; any other type would throw std::bad_any_cast.
  const auto& copies = std::any_cast<const std::tuple<std::string, std::string, std::string, AudioSourceType>&>(
      calls[1].tuple);
  EXPECT_EQ(std::get<3>(copies), AudioSourceType::kScreen);
}

TEST(RecordingRoomManagerTest, LevelsAreScriptedPerSubscriptionAndTheCallingThreadIsKept) {
  RecordingRoomManager manager;
  manager.scriptRemoteAudioLevel(7, 3);
  manager.scriptLocalMixedAudioLevel(2);
  uint32_t level = 0;
  std::thread::id caller;
  std::thread other([&] {
    caller = std::this_thread::get_id();
    level = manager.getRemoteAudioLevel("r1", 7);
  });
  // `caller` and `level` are written by the other thread, so they are read only after the join.
  other.join();
  EXPECT_EQ(level, 3u);
  // Id 8 was never scripted.
  EXPECT_EQ(manager.getRemoteAudioLevel("r1", 8), 0u);
  EXPECT_EQ(manager.getLocalMixedAudioLevel("r1"), 2u);
  // front() is the other thread's call, because this thread asked for id 8 only after the join.
  EXPECT_EQ(manager.calls("getRemoteAudioLevel").front().thread, caller);
  EXPECT_EQ(manager.calls("getLocalMixedAudioLevel").front().thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace mervo::testing
