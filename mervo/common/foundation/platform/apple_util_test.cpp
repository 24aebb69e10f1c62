/*
 * Checks the platform queries of apple_util.h against fabricated /proc and /sys trees, and its
 * pure conversion functions against worked figures. The fixture tests write kernel-style text into
 * a temporary tree, call a query that reads it, and compare the result with a figure worked out by
 * hand. Small builders produce single rows of the kernel tables, so a case states just what
 * differs. The usage queries remember their previous sample, so the order of writes and calls
 * inside that test matters. The last test leaves the fixture out and reads the running machine, so
 * it can check ranges but no exact values.
 */
#include "mervo/common/foundation/platform/apple_util.h"
#include "mervo/common/foundation/platform/platform_files_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace mervo {
namespace {

namespace fs = std::filesystem;

const char* const kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const char* const kWirelessHeader =
    "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
    " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n";

// A zero destination with a zero mask makes the row a default route. Addresses are hex in
// little-endian byte order: 0101A8C0 is 192.168.1.1. Flags 0003 combine up (1) and gateway (2), so
// passing "0002" gives a route that is not up.
std::string defaultRoute(const std::string& iface, int metric, const char* flags = "0003") {
  return iface + "\t00000000\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0\n";
}
std::string subnetRoute(const std::string& iface) { return iface + "\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"; }
// Destination and prefix length are zero, which is what marks an IPv6 default route. The interface
// comes last in this table, not first as in the IPv4 one.
std::string defaultRouteV6(const std::string& iface, const char* flags = "00000003") {
  return std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 fe800000000000000000000000000001 00000400 " +
         "00000001 00000000 " + flags + " " + iface + "\n";
}
// The dot after the level is part of the kernel's format, so the reader has to accept "-60." as
// -60.
std::string wirelessLine(const std::string& iface, const std::string& level) {
  return " " + iface + ": 0000   70.  " + level + ".  -256        0      0      0      0      0        0\n";
}

using PlatformFixture = mervo::testing::PlatformFilesTest;

TEST_F(PlatformFixture, PrimaryInterfaceFromDefaultRoute) {
  struct Case {
    const char* name;
    std::string route;
    std::string ipv6Route;
    std::string expected;
  };
  // In the metric case the winner, usb0 at 50, stands last, so taking the first default row would
  // wrongly give eth0.
  const Case cases[] = {
      {"default route names the interface", subnetRoute("eth0") + defaultRoute("eth0", 0), "", "eth0"},
      {"lowest metric wins", defaultRoute("eth0", 100) + defaultRoute("wlan0", 600) + defaultRoute("usb0", 50), "",
       "usb0"},
      {"a default route that is not up is skipped", defaultRoute("eth0", 0, "0002") + defaultRoute("wlan0", 5), "",
       "wlan0"},
      {"no IPv4 default falls back to IPv6", subnetRoute("eth0"), defaultRouteV6("eth1"), "eth1"},
      {"IPv6 reject route on loopback is not a default", "",
       defaultRouteV6("lo", "00200200") + defaultRouteV6("wlp2s0"), "wlp2s0"},
      {"no default route at all gives empty", subnetRoute("eth0"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    write("proc/net/route", kRouteHeader + c.route);
    write("proc/net/ipv6_route", c.ipv6Route);
    EXPECT_EQ(getPrimaryInterfaceName(), c.expected);
  }
}

TEST_F(PlatformFixture, WifiTestAndNetworkType) {
  struct Case {
    const char* name;
    std::string primary;   // interface of the default route; empty: none
    bool deviceExists;     // /sys/class/net/<primary>
    bool wirelessDir;      // /sys/class/net/<primary>/wireless
    std::string wireless;  // /proc/net/wireless body
    int wifi;
    int type;
  };
  // Worked levels: -55 gives 10 + round(4.5) = 15, and the unsigned byte 196 stands for 196 - 256
  // = -60, hence 14.
  const Case cases[] = {
      {"wired interface reports 9", "eth0", true, false, "", 0, 9},
      {"no primary interface reports 90", "", false, false, "", -1, 90},
      {"primary interface missing from the system reports 90", "eth9", false, false, "", -1, 90},
      {"wifi at -60 dBm gives 14", "wlan0", true, true, wirelessLine("wlan0", "-60"), 1, 14},
      {"wifi at -55 dBm rounds up to 15", "wlan0", true, true, wirelessLine("wlan0", "-55"), 1, 15},
      {"wifi at level 0 gives 19", "wlan0", true, true, wirelessLine("wlan0", "0"), 1, 19},
      {"wifi without a signal table gives 10", "wlan0", true, true, "", 1, 10},
      {"a level as unsigned byte is read as dBm", "wlan0", true, true, wirelessLine("wlan0", "196"), 1, 14},
      {"listed only in the signal table still counts as wifi", "wlp3s0", true, false,
       wirelessLine("wlp3s0", "-45"), 1, 16},
      {"primary missing from the table uses the first entry", "wlan1", true, true, wirelessLine("wlan0", "-90"), 1,
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Directories made for one row would otherwise still exist in the next and could change its
    // Wi-Fi answer.
    reset();
    // With no primary, the table holds its title row alone, and the IPv6 table does not exist, so
    // neither lookup finds a default route.
    write("proc/net/route", kRouteHeader + (c.primary.empty() ? std::string() : defaultRoute(c.primary, 0)));
    write("proc/net/wireless", kWirelessHeader + c.wireless);
    if (c.deviceExists) makeDir("sys/class/net/" + c.primary);
    if (c.wirelessDir) makeDir("sys/class/net/" + c.primary + "/wireless");
    EXPECT_EQ(isPrimaryInterfaceWifi(), c.wifi);
    EXPECT_EQ(getNetworkType(), c.type);
  }
}

TEST(PlatformTest, NetworkTypeFromRssi) {
  struct Case {
    const char* name;
    int rssi;
    int type;
  };
  // Halves must round away from zero: -95 gives 10 + round(0.5) = 11, where rounding to even would
  // give 10. At the ends, -99 gives round(0.1) = 0 and -1 gives round(9.9) = 10.
  const Case cases[] = {
      {"weakest reading", -99, 10}, {"-95 is a half and rounds up", -95, 11}, {"-60", -60, 14},
      {"-55 rounds up", -55, 15},   {"strongest reading", -1, 20},           {"zero is its own code", 0, 19},
      {"below range", -100, 10},    {"positive is not a reading", 1, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(networkTypeFromRssi(c.rssi), c.type) << c.name;
}

TEST_F(PlatformFixture, MemoryFigures) {
  struct Case {
    const char* name;
    std::string meminfo;
    std::string status;
    double available;
    double app;
  };
  // The files count in kB, so 2048000 / 1024 = 2000 MiB. The first row's small MemFree shows that
  // it is ignored when MemAvailable is present; without that, (1024 + 3072) / 1024 = 4.
  const Case cases[] = {
      {"available and resident figures in MiB", "MemTotal: 8192000 kB\nMemFree: 100 kB\nMemAvailable: 2048000 kB\n",
       "Name:\tx\nVmRSS:\t   51200 kB\n", 2000.0, 50.0},
      {"old kernels: free plus cached", "MemFree: 1024 kB\nCached: 3072 kB\n", "VmRSS: 1536 kB\n", 4.0, 1.5},
      {"missing files give 0", "", "", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last row writes neither file, so without this it would read the previous row's 4.0 and
    // 1.5.
    reset();
    if (!c.meminfo.empty()) write("proc/meminfo", c.meminfo);
    if (!c.status.empty()) write("proc/self/status", c.status);
    EXPECT_DOUBLE_EQ(getAvailableMemoryMB(), c.available);
    EXPECT_DOUBLE_EQ(GetAppMemoryUsage(), c.app);
  }
}

TEST(PlatformTest, SystemCpuUsageBetweenSamples) {
  struct Case {
    const char* name;
    CpuTicks previous;
    CpuTicks now;
    int cpus;
    double usage;
  };
  // Braces fill user, system, idle, nice in that order. The nice case gains 50 user, 50 idle and
  // 100 nice ticks: 150 of 200 is 75 percent. In the wrapping case, 0x10 - 0xFFFFFFF0 is 32 in
  // unsigned arithmetic for both user and idle, hence 50.
  const Case cases[] = {
      {"first sample compares with boot", {}, {100, 100, 800, 0}, 1, 20.0},
      {"nice counts as busy", {100, 100, 800, 0}, {150, 100, 850, 100}, 1, 75.0},
      {"divided by the processor count", {}, {100, 100, 800, 0}, 4, 5.0},
      {"no ticks passed gives 0", {1, 2, 3, 4}, {1, 2, 3, 4}, 1, 0.0},
      {"counters wrapping 32 bits still subtract", {0xFFFFFFF0u, 0, 0xFFFFFFF0u, 0}, {0x10, 0, 0x10, 0}, 1, 50.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(systemCpuUsageBetween(c.previous, c.now, c.cpus), c.usage) << c.name;
}

TEST(PlatformTest, ProcessCpuUsageBetweenSamples) {
  // Four threads at half a processor each for 10 s on an 8-processor machine.
  EXPECT_DOUBLE_EQ(processCpuUsageBetween(0, 0, 4 * 0.5 * 10, 10, 8), 25.0);
  EXPECT_DOUBLE_EQ(processCpuUsageBetween(5, 100, 5, 100, 8), 0.0) << "no wall time passed";
}

TEST_F(PlatformFixture, CpuUsageCallsMeasureSinceThePreviousCall) {
  // Expected figures are divided by this count, so they hold whatever number of processors the
  // test runs on.
  const int cpus = getCpuCount();
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Builds a /proc/self/stat line whose times are in clock ticks. The space inside the process
  // name shifts every later field for a reader that merely splits at spaces.
  const auto selfStat = [&](double cpuSeconds, double startSeconds) {
    std::string line = "4242 (my proc) S";
    for (int field = 4; field <= 52; ++field) {
      long value = 0;
      if (field == 14) value = static_cast<long>(cpuSeconds * hz);  // utime; stime stays 0
      if (field == 22) value = static_cast<long>(startSeconds * hz);
      line += " " + std::to_string(value);
    }
    return line + "\n";
  };

  // Here the order is user, nice, system, idle, unlike CpuTicks: 200 busy ticks of 1000 give 20
  // percent.
  write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\n");
  write("proc/self/stat", selfStat(2, 100));
  // Uptime 110 s less the start at 100 s leaves 10 s of wall time; 2 s of processor time is 20
  // percent of one processor.
  write("proc/uptime", "110.00 900.00\n");
  EXPECT_DOUBLE_EQ(GetCurrentSystemCpuUsage(), 20.0 / cpus) << "first call: since boot";
  EXPECT_DOUBLE_EQ(GetCurrentProcessCpuUsage(), 20.0 / cpus) << "first call: since the process started";

  // Against the stored sample, user grows by 300 and idle by 100, so 75 percent. The process gains
  // 4 s of processor time in 10 s, so 40 percent.
  write("proc/stat", "cpu  400 0 100 900 0 0 0 0 0 0\n");
  write("proc/self/stat", selfStat(6, 100));
  write("proc/uptime", "120.00 900.00\n");
  EXPECT_DOUBLE_EQ(GetCurrentSystemCpuUsage(), 75.0 / cpus);
  EXPECT_DOUBLE_EQ(GetCurrentProcessCpuUsage(), 40.0 / cpus);

  EXPECT_DOUBLE_EQ(GetCurrentSystemCpuUsage(), 0.0) << "no ticks since the previous call";

  // Removes the files but, unlike setPlatformFiles, does not restart the samples, so the queries
  // fail with an earlier sample still held.
  reset();
  EXPECT_DOUBLE_EQ(GetCurrentSystemCpuUsage(), 0.0) << "unreadable statistics";
  EXPECT_DOUBLE_EQ(GetCurrentProcessCpuUsage(), 0.0) << "unreadable statistics";
}

TEST(PlatformTest, ColorConversion) {
  struct Case {
    const char* name;
    const char* text;
    float red;
    float green;
    float blue;
  };
  // Lies outside 0.0-1.0, so an output that was written cannot pass for an untouched one.
  constexpr float kUntouched = -1.0f;
  const Case cases[] = {
      {"orange", "#FF8000", 1.0f, 128.0f / 255.0f, 0.0f},
      {"lower case digits", "#00ff7f", 0.0f, 1.0f, 127.0f / 255.0f},
      {"any first character is skipped", "x0000FF", 0.0f, 0.0f, 1.0f},
      {"one character leaves the outputs", "#", kUntouched, kUntouched, kUntouched},
      {"empty text leaves the outputs", "", kUntouched, kUntouched, kUntouched},
      {"no text leaves the outputs", nullptr, kUntouched, kUntouched, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float r = kUntouched, g = kUntouched, b = kUntouched;
    hexColorToRgb(c.text, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, c.red);
    EXPECT_FLOAT_EQ(g, c.green);
    EXPECT_FLOAT_EQ(b, c.blue);
  }
  float r = 0, g = 0, b = 0;
  colorFromRgb(0xFF8000, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 1.0f);
  EXPECT_NEAR(g, 0.502f, 0.001f);
  EXPECT_FLOAT_EQ(b, 0.0f);
}

// The real files of this machine parse into plausible figures.
TEST(PlatformTest, ThisMachineAnswers) {
  // No fixture here, so the default roots apply; the fixture's TearDown puts them back after each
  // of its tests.
  EXPECT_GE(getCpuCount(), 1);
  EXPECT_EQ(getHwInfo(kHwNcpu), static_cast<uint32_t>(getCpuCount()));
  EXPECT_GT(getHwInfo(kHwPageSize), 0u);
  EXPECT_GT(getTotalMemoryMB(), 0.0);
  EXPECT_GT(getAvailableMemoryMB(), 0.0);
  // The two figures come from separate calls, so a little slack is allowed.
  EXPECT_LE(getAvailableMemoryMB(), getTotalMemoryMB() * 1.01);
  EXPECT_GT(GetAppMemoryUsage(), 0.0);
  const int type = getNetworkType();
  EXPECT_TRUE(type == kNetworkWired || type == kNetworkUnknown || (type >= 10 && type <= 20)) << type;
}

}  // namespace
}  // namespace mervo
