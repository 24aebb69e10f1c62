/*
 * Turns one round of network statistics into JSON records for the log report.
 * buildSystemInfoRecords starts with the machine's own figures, then walks the local streams and
 * the remote users, and adds a record only where the stream's present flag is set. The small
 * helpers pick the fields for each direction and media type, and streamRecord puts them into the
 * common envelope. collectSystemInfo then hands the records to the report one at a time.
 */
#include "mervo/mervo_sdk/src/system_info.h"

#include "mervo/common/foundation/platform/apple_util.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"

#include <cstdint>
#include <string>

namespace mervo {
namespace {

using json = nlohmann::json;

// Indexes of StreamStatistics::levels that the record reports.
constexpr int kLevelCurrent = 0;
constexpr int kLevelPeak = 1;
// Not consecutive with the others: slot 2 holds the quietest level, which no record carries.
constexpr int kLevelAverage = 3;

// Counts, rates and round trips are never negative in a record.
uint32_t figure(int32_t value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

// The figures always go into a "streams" array of one element, and "pub" is true for local streams
// and false for received ones.
json streamRecord(bool published, const std::string& userId, const char* mediaType, json figures) {
  // Filled with push_back because json{figures} may copy the object instead of wrapping it in an
  // array, depending on the compiler.
  json streams = json::array();
  streams.push_back(std::move(figures));
  return json{{"pub", published}, {"uid", userId}, {"forward", false}, {"med_type", mediaType},
              {"streams", std::move(streams)}};
}

// The bitrate is a parameter because it depends on the direction: sent for local streams, received
// for remote ones. The frame rate is outRate in both directions.
json videoFigures(const StreamStatistics& s, uint32_t rate, const char* rid) {
  return json{{"fps", figure(s.outRate)}, {"rate", rate},          {"lost", static_cast<double>(s.loss)},
              {"rtt", figure(s.rtt)},     {"width", s.width},      {"height", s.height},
              {"rid", rid}};
}

json localVideo(const std::string& userId, const char* mediaType, const StreamStatistics& s, const char* rid) {
  return streamRecord(true, userId, mediaType, videoFigures(s, figure(s.outBitrate), rid));
}

json remoteVideo(const std::string& userId, const char* mediaType, const StreamStatistics& s, const char* rid) {
  return streamRecord(false, userId, mediaType, videoFigures(s, figure(s.inBitrate), rid));
}

// Unlike video, "fps" comes from inRate here, while "rate" is the outgoing bitrate. With inRate
// 501 and outRate 503 the record says 501.
json localAudio(const std::string& userId, const char* mediaType, const StreamStatistics& s) {
  json figures{{"fps", figure(s.inRate)},
               {"rate", figure(s.outBitrate)},
               {"lost", static_cast<double>(s.loss)},
               {"rtt", figure(s.rtt)},
               {"vol", {{"cur", s.levels[kLevelCurrent]}, {"max", s.levels[kLevelPeak]}, {"avg", s.levels[kLevelAverage]}}}};
  return streamRecord(true, userId, mediaType, std::move(figures));
}

// Mirrors localAudio with the directions exchanged, so "fps" is outRate and "rate" is inBitrate.
// It has no "vol" part.
json remoteAudio(const std::string& userId, const char* mediaType, const StreamStatistics& s) {
  json figures{{"fps", figure(s.outRate)},
               {"rate", figure(s.inBitrate)},
               {"lost", static_cast<double>(s.loss)},
               {"rtt", figure(s.rtt)}};
  return streamRecord(false, userId, mediaType, std::move(figures));
}

const char* receivedLayerRid(SimulcastType layer) {
  switch (layer) {
    case SimulcastType::kSmall:
      return "l";
    case SimulcastType::kMiddle:
      return "m";
    // Also catches values that match no enumerator, such as a 0 cast to the type, so the result is
    // never null.
    default:
      return "h";
  }
}

json systemRecord(const std::string& userId) {
  // Read in this order: the processor figures measure since the previous call.
  const double systemCpu = GetCurrentSystemCpuUsage();
  const double appCpu = GetCurrentProcessCpuUsage();
  const double appMemory = GetAppMemoryUsage();
  const double totalMemory = getTotalMemoryMB();
  const double availableMemory = getAvailableMemoryMB();
  json record{{"med_type", "sys"},
              {"uid", userId},
              {"cpu", {{"sys", systemCpu}, {"app", appCpu}}},
              {"mem", {{"app", appMemory}, {"total", totalMemory}, {"avail", availableMemory}}}};
  record["net"] = json{{"sig", getNetworkType()}};
  return record;
}

}  // namespace

// The "sys" record is always there, even without a single stream, so the result is never empty.
std::vector<json> buildSystemInfoRecords(const NetQualityInfo& local, const std::vector<NetQualityInfo>& remotes) {
  std::vector<json> records;
  records.push_back(systemRecord(local.userId));
  const std::string& me = local.userId;
  if (local.hasBigVideo) records.push_back(localVideo(me, "camera", local.bigVideo, "h"));
  if (local.hasMiddleVideo) records.push_back(localVideo(me, "camera", local.middleVideo, "m"));
  if (local.hasSmallVideo) records.push_back(localVideo(me, "camera", local.smallVideo, "l"));
  if (local.hasScreen) records.push_back(localVideo(me, "screen", local.screen, "h"));
  if (local.hasMainAudio) records.push_back(localAudio(me, "mic", local.mainAudio));
  if (local.hasSubAudio) records.push_back(localAudio(me, "screen_audio", local.subAudio));
  for (const NetQualityInfo& remote : remotes) {
    const std::string& user = remote.userId;
    if (remote.hasBigVideo) {
      // A remote user's camera is read from bigVideo alone, whichever layer is received;
      // simulcastType supplies the label. A received middle layer thus has the figures of bigVideo
      // and the rid "m".
      records.push_back(remoteVideo(user, "camera", remote.bigVideo, receivedLayerRid(remote.simulcastType)));
    }
    if (remote.hasScreen) records.push_back(remoteVideo(user, "screen", remote.screen, "h"));
    if (remote.hasMainAudio) records.push_back(remoteAudio(user, "mic", remote.mainAudio));
    if (remote.hasSubAudio) records.push_back(remoteAudio(user, "screen_audio", remote.subAudio));
  }
  return records;
}

void NqRTCLogReport::collectSystemInfo(const NetQualityInfo& local, const std::vector<NetQualityInfo>& remotes) {
  // The vector is a temporary that the range-for keeps alive until the loop ends, so its records
  // can be moved out.
  for (json& record : buildSystemInfoRecords(local, remotes)) {
    json array = json::array();
    array.push_back(std::move(record));
    // One call per record, so two records reach the report as two arrays of one and not as one
    // array of two.
    pushPointEvent(std::move(array));
  }
}

}  // namespace mervo
