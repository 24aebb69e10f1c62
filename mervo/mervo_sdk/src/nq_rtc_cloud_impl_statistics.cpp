// The statistics step the hub's statistics thread runs about every two
// seconds: the room core's network quality of every user, kept in the
// facade's store that the application's records point into, and a copy for
// the log report on "MsgFuncThread".

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/core_statistics.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/type_convert.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_manager_interface.h"

#include <deque>

namespace mervo {

using Self = NqRTCCloudImpl;

// Scratch space that collectStatistics empties and refills on each round in a room. The user id
// pointers in records lead into userIds, so they hold only until the next reset. No lock guards it
// here, so rounds must not overlap.
struct Self::StatisticsStore {
  NetQualityInfo local;
  std::vector<NetQualityInfo> remotes;
  CoreStatistics records;
  // The user-id copies the records point at; a deque keeps them in place.
  std::deque<std::string> userIds;
  // Adds a new copy on each call, even for an id already present. In a vector, growth could move
  // short strings and leave earlier pointers dangling.
  const char* copyOf(const std::string& userId) { return userIds.emplace_back(userId).c_str(); }
};

namespace {

// Turns a fraction into whole percent, cutting off the rest: 0.257 gives 25, and 1.0 gives 100.
int32_t lossPercent(const StreamStatistics& block) { return static_cast<int32_t>(block.loss * 100.0f); }

void fillAudio(MERVOAudioStatistics& entry, const char* userId, const StreamStatistics& block, bool local) {
  entry.userId = userId;
  entry.rtt = block.rtt;
  entry.loss = lossPercent(block);
  entry.reserved = 0;
  // The direction decides the figure: one's own stream reports what goes out, a remote one what
  // comes in.
  entry.value = local ? block.outBitrate : block.inBitrate;
}

void fillVideo(MERVOVideoStatistics& entry, const char* userId, const StreamStatistics& block, bool local) {
  entry.userId = userId;
  entry.rtt = block.rtt;
  entry.loss = lossPercent(block);
  entry.value1 = block.outRate;
  entry.value2 = block.levels[2];
  entry.value3 = block.levels[3];
  entry.value = local ? block.outBitrate : block.inBitrate;
}

}  // namespace

// Needs m_statistics to be set. The records go before the strings, so no entry is left pointing at
// a freed id; pointers kept from the round before end here.
void Self::resetStatisticsStore() {
  StatisticsStore& store = *m_statistics;
  CoreStatistics& records = store.records;
  records.localMicAudio = {};
  records.localScreenAudio = {};
  records.localCameraVideo = {};
  records.localCameraSecondVideo = {};
  records.localCameraThirdVideo = {};
  records.localScreenVideo = {};
  records.remoteMicAudio.clear();
  records.remoteScreenAudio.clear();
  records.remoteCameraVideo.clear();
  records.remoteScreenVideo.clear();
  store.userIds.clear();
}

// Returns -1 with the outputs untouched when not in a room, otherwise 0. Entries are appended to
// remote, so the caller should pass it empty.
int Self::collectStatistics(MERVOQualityInfo& local, std::vector<std::pair<std::string, uint32_t>>& remote,
                            MERVOStatistics& statistics, MERVOStreamStatistics& streams) {
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  if (!isRoomState(kRoomStateInRoom) || !room) return -1;
  if (!m_statistics) m_statistics = std::make_shared<StatisticsStore>();
  StatisticsStore& store = *m_statistics;
  store.remotes.clear();
  resetStatisticsStore();
  store.local.quality = 0;
  store.local.userId.clear();
  room->getNetworkQuality(getRoomId(), &store.local, &store.remotes);

  const NetQualityInfo& mine = store.local;
  // The first present block among camera, screen, microphone, screen audio.
  const StreamStatistics* headline = mine.hasBigVideo  ? &mine.bigVideo
                                     : mine.hasScreen  ? &mine.screen
                                     : mine.hasMainAudio ? &mine.mainAudio
                                     : mine.hasSubAudio  ? &mine.subAudio
                                                         : nullptr;
  // Overall loss and round trip come from one block, not from an average. With no camera but a
  // screen at loss 0.25, the result is 25 even if the microphone differs; with no block both are
  // 0.
  statistics.loss = headline ? static_cast<uint32_t>(lossPercent(*headline)) : 0;
  statistics.rtt = headline ? static_cast<uint32_t>(headline->rtt) : 0;

  CoreStatistics& records = store.records;
  const std::string userId = getUserId();
  if (mine.hasMainAudio) fillAudio(records.localMicAudio, store.copyOf(userId), mine.mainAudio, true);
  if (mine.hasSubAudio) fillAudio(records.localScreenAudio, store.copyOf(userId), mine.subAudio, true);
  if (mine.hasBigVideo) fillVideo(records.localCameraVideo, store.copyOf(userId), mine.bigVideo, true);
  if (mine.hasMiddleVideo) fillVideo(records.localCameraSecondVideo, store.copyOf(userId), mine.middleVideo, true);
  if (mine.hasSmallVideo) fillVideo(records.localCameraThirdVideo, store.copyOf(userId), mine.smallVideo, true);
  if (mine.hasScreen) fillVideo(records.localScreenVideo, store.copyOf(userId), mine.screen, true);
  // An entry is added only for a block that is present, so the lists do not line up by index. If A
  // sends audio alone and B audio and camera, B is second in remoteMicAudio but first in
  // remoteCameraVideo.
  for (const NetQualityInfo& other : store.remotes) {
    if (other.hasMainAudio) fillAudio(records.remoteMicAudio.emplace_back(), store.copyOf(other.userId), other.mainAudio, false);
    if (other.hasSubAudio) fillAudio(records.remoteScreenAudio.emplace_back(), store.copyOf(other.userId), other.subAudio, false);
    if (other.hasBigVideo) fillVideo(records.remoteCameraVideo.emplace_back(), store.copyOf(other.userId), other.bigVideo, false);
    if (other.hasScreen) fillVideo(records.remoteScreenVideo.emplace_back(), store.copyOf(other.userId), other.screen, false);
  }

  std::shared_ptr<MsgLoop> loop = msgLoop();
  if (!loop) {
    MERVO_LOG_ERROR("m_msgLoop is null.");
    return 0;
  }
  if (loop->getThreadId() == std::this_thread::get_id()) {
    reportNetworkQualityInLoop(store.local, store.remotes);
  } else {
    // The task takes its own copies because the next round may refill the store before the loop
    // gets to it.
    loop->postTask([this, localCopy = store.local, remoteCopy = store.remotes] {
      reportNetworkQualityInLoop(localCopy, remoteCopy);
    });
  }

  int32_t level = 0;
  TypeConvert::convertNetworkQuality(static_cast<uint32_t>(mine.quality), level);
  local.userId = nullptr;
  local.quality = static_cast<uint32_t>(level);
  // Each remote user gets a level, even without any stream block, and the id is copied into the
  // pair, independent of the store.
  for (const NetQualityInfo& other : store.remotes) {
    int32_t otherLevel = 0;
    TypeConvert::convertNetworkQuality(static_cast<uint32_t>(other.quality), otherLevel);
    remote.emplace_back(other.userId, static_cast<uint32_t>(otherLevel));
  }
  // Runs last, once all records are filled.
  TypeConvert::convertStatistics(records, streams);
  return 0;
}

// Reached directly or through the posted task, in both cases on the loop's thread; without a log
// report the figures are dropped.
void Self::reportNetworkQualityInLoop(const NetQualityInfo& local, const std::vector<NetQualityInfo>& remotes) {
  if (m_logReport) m_logReport->collectSystemInfo(local, remotes);
}

}  // namespace mervo
