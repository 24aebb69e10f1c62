/*
 * Checks the statistics records against a machine whose figures come from files the fixture
 * writes. The first two tests call buildSystemInfoRecords directly and compare the JSON, and the
 * last sends the records through NqRTCLogReport to see when they are queued and when delivered.
 * Each stream gets figures from its own base number, so a value in a record tells both the stream
 * and the field it came from.
 */
#include "mervo/mervo_sdk/src/system_info.h"

#include "mervo/common/foundation/platform/apple_util.h"
#include "mervo/common/foundation/platform/platform_files_test.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"
#include "mervo/modules/core/room/room.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A machine of fixed figures: /proc and /sys of a temporary tree.
class SystemInfoTest : public mervo::testing::PlatformFilesTest {
 protected:
  // The numbers are chosen for round results. 100 user and 100 system ticks out of 1000 make 20
  // percent, 51200 kB resident is 50 MB and 2048000 kB available is 2000 MB. The route table has a
  // heading but no route, which is why the network type is expected to be unknown.
  void SetUp() override {
    PlatformFilesTest::SetUp();
    write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    write("proc/meminfo", "MemTotal: 8192000 kB\nMemFree: 100 kB\nMemAvailable: 2048000 kB\n");
    write("proc/self/status", "Name:\tx\nVmRSS:\t   51200 kB\n");
    write("proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
  }
};

// Every field has its own offset from base, so a swapped field shows up as a wrong number: with
// base 700, inBitrate is 702 and outBitrate 704. Bases must lie more than 10 apart to keep the
// streams distinct. The loss of 0.25 is exact in binary, so it is still equal after widening from
// float to double.
StreamStatistics figures(int32_t base) {
  StreamStatistics s;
  s.inRate = base + 1;
  s.inBitrate = base + 2;
  s.outRate = base + 3;
  s.outBitrate = base + 4;
  s.rtt = base + 5;
  s.loss = 0.25f;
  s.width = base + 6;
  s.height = base + 7;
  s.levels[0] = base + 8;
  s.levels[1] = base + 9;
  s.levels[2] = -1;  // the quietest level is not reported
  s.levels[3] = base + 10;
  return s;
}

// Covers the order of the records, the fields each kind takes and the blocks that must be passed
// over. Two traps are set: middleVideo is filled with its flag clear, and the remote small video
// has its flag set although it yields no record.
TEST_F(SystemInfoTest, RecordsFollowTheStreamsInTheirOrder) {
  NetQualityInfo local;
  local.userId = "me";
  local.hasBigVideo = true;
  local.bigVideo = figures(100);
  local.hasSmallVideo = true;
  local.smallVideo = figures(300);
  local.hasMainAudio = true;
  local.mainAudio = figures(500);
  local.hasSubAudio = true;
  local.subAudio = figures(600);
  local.middleVideo = figures(200);  // present flag clear: no record
  NetQualityInfo remote;
  remote.userId = "peer";
  remote.hasBigVideo = true;
  remote.bigVideo = figures(700);
  remote.simulcastType = SimulcastType::kMiddle;
  remote.hasMainAudio = true;
  remote.mainAudio = figures(800);
  remote.hasSmallVideo = true;  // a remote user's small and middle blocks are not read
  NetQualityInfo screenOnly;
  screenOnly.userId = "sharer";
  screenOnly.hasScreen = true;
  screenOnly.screen = figures(900);
  // Zero stands for a layer that is not named, and the expected camera record shows it reported as
  // "h".
  screenOnly.simulcastType = static_cast<SimulcastType>(0);
  screenOnly.hasBigVideo = true;
  screenOnly.bigVideo = figures(950);

  const std::vector<json> records = buildSystemInfoRecords(local, {remote, screenOnly});
  const int cpus = getCpuCount();
  // The process's processor share and the total memory depend on the machine running the test, so
  // they are copied from the record itself and cannot fail the comparison. The checks after the
  // loop cover them loosely instead.
  const json expected[] = {
      json{{"med_type", "sys"},
           {"uid", "me"},
           {"cpu", {{"sys", 20.0 / cpus}, {"app", records[0]["cpu"]["app"]}}},
           {"mem", {{"app", 50.0}, {"total", records[0]["mem"]["total"]}, {"avail", 2000.0}}},
           {"net", {{"sig", kNetworkUnknown}}}},
      json::parse(R"({"pub":true,"uid":"me","forward":false,"med_type":"camera","streams":[
          {"fps":103,"rate":104,"lost":0.25,"rtt":105,"width":106,"height":107,"rid":"h"}]})"),
      json::parse(R"({"pub":true,"uid":"me","forward":false,"med_type":"camera","streams":[
          {"fps":303,"rate":304,"lost":0.25,"rtt":305,"width":306,"height":307,"rid":"l"}]})"),
      json::parse(R"({"pub":true,"uid":"me","forward":false,"med_type":"mic","streams":[
          {"fps":501,"rate":504,"lost":0.25,"rtt":505,"vol":{"cur":508,"max":509,"avg":510}}]})"),
      json::parse(R"({"pub":true,"uid":"me","forward":false,"med_type":"screen_audio","streams":[
          {"fps":601,"rate":604,"lost":0.25,"rtt":605,"vol":{"cur":608,"max":609,"avg":610}}]})"),
      json::parse(R"({"pub":false,"uid":"peer","forward":false,"med_type":"camera","streams":[
          {"fps":703,"rate":702,"lost":0.25,"rtt":705,"width":706,"height":707,"rid":"m"}]})"),
      json::parse(R"({"pub":false,"uid":"peer","forward":false,"med_type":"mic","streams":[
          {"fps":803,"rate":802,"lost":0.25,"rtt":805}]})"),
      json::parse(R"({"pub":false,"uid":"sharer","forward":false,"med_type":"camera","streams":[
          {"fps":953,"rate":952,"lost":0.25,"rtt":955,"width":956,"height":957,"rid":"h"}]})"),
      json::parse(R"({"pub":false,"uid":"sharer","forward":false,"med_type":"screen","streams":[
          {"fps":903,"rate":902,"lost":0.25,"rtt":905,"width":906,"height":907,"rid":"h"}]})"),
  };
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected[i]) << i << ": " << records[i].dump();
  EXPECT_TRUE(records[0]["cpu"]["app"].is_number());
  EXPECT_GT(records[0]["mem"]["total"].get<double>(), 0.0) << "this machine's memory";
}

// The middle layer must work without the big one. bigVideo is filled but its flag is clear, so an
// fps of 103 instead of 203 would show that the wrong block was read.
TEST_F(SystemInfoTest, MiddleStreamAloneUsesItsOwnFigures) {
  NetQualityInfo local;
  local.userId = "me";
  local.hasMiddleVideo = true;
  local.middleVideo = figures(200);
  local.bigVideo = figures(100);
  const std::vector<json> records = buildSystemInfoRecords(local, {});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["streams"][0]["rid"], "m");
  EXPECT_EQ(records[1]["streams"][0]["fps"], 203);
  NetQualityInfo nobody;
  EXPECT_EQ(buildSystemInfoRecords(nobody, {}).size(), 1u) << "no stream: the system record alone";
}

// Records collected before the room is entered have no "ruid" yet. They wait in the queue and are
// stamped when entry supplies the id, while records collected afterwards go straight to the
// provider.
TEST_F(SystemInfoTest, ReportQueuesEachRecordUntilEntryAndStampsItThen) {
  NetQualityInfo local;
  local.userId = "me";
  local.hasMainAudio = true;
  NqRTCLogReport report;
  testing::RecordingCoreLogCallback provider;
  report.setLogCallBackProvider(&provider);
  report.setRoomUniqueIdHandler(nullptr);
  report.setRoomInfo("room-1", "me");
  report.collectSystemInfo(local, {});
  // Two records are expected: the system one, which is always made, and the microphone one.
  const auto queued = report.queuedPointEvents();
  ASSERT_EQ(queued.size(), 2u) << "one hand-over per record";
  EXPECT_EQ(queued[0].size(), 1u);
  EXPECT_EQ(queued[0][0]["med_type"], "sys");
  EXPECT_FALSE(queued[0][0].contains("ruid"));
  EXPECT_EQ(queued[1][0]["med_type"], "mic");

  // Entry supplies the id, sends its own record and then flushes the queue, so the earlier records
  // come out before those of the next round.
  report.onEnterRoom(10, "ruid-1", "room-1");
  report.collectSystemInfo(local, {});
  const auto events = provider.events();
  ASSERT_EQ(events.size(), 1u + 4u);  // the entry record, two flushed, two new
  // Starts at 1 to pass over the entry record, which has a different content.
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].category, "1");
    ASSERT_EQ(events[i].message.size(), 1u);
    EXPECT_EQ(events[i].message[0]["ruid"], "ruid-1") << i;
  }
  // Indexes 1 and 2 are the flushed pair, so 3 is the first record of the second round and must be
  // the system one again.
  EXPECT_EQ(events[3].message[0]["med_type"], "sys");
}

}  // namespace
}  // namespace mervo
