/*
 * Reports network, memory, CPU and color values on Linux by parsing files under /proc and /sys and
 * by asking sysconf. Both roots come from gFiles, which setPlatformFiles can replace, so the
 * parsers can be pointed at another directory tree. The file readers yield empty results on
 * failure, and the public functions turn those into 0, -1 or an unknown type. CPU usage is a
 * difference between two calls: the previous samples are kept in globals under gSampleMutex, so
 * each call also sets the starting point of the next.
 */
#include "mervo/common/foundation/platform/apple_util.h"

#include "mervo/common/foundation/log/xlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace mervo {

namespace {

constexpr float kBytesPerMiB = 1024.0f * 1024.0f;
constexpr float kKiBPerMiB = 1024.0f;
constexpr int kRtfUp = 0x0001;
constexpr int kRtfReject = 0x0200;
constexpr int kWirelessHeaderLines = 2;
// Old wireless drivers report the level as an unsigned byte.
constexpr int kMaxPositiveDbm = 63;
constexpr int kUnsignedLevelOffset = 256;
constexpr double kHzPerKHz = 1000.0;
constexpr double kHzPerMHz = 1000000.0;
constexpr float kColorMax = 255.0f;

// Fields of /proc/<pid>/stat after the command name, counted from 0 at the
// state field (field 3).
constexpr size_t kStatUtimeIndex = 11;
constexpr size_t kStatStimeIndex = 12;
constexpr size_t kStatStartTimeIndex = 19;

std::mutex gFilesMutex;
// Guarded by gFilesMutex; platformFiles hands out a copy, so no reference outlives the lock.
PlatformFiles gFiles;

struct ProcessSample {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  bool taken = false;
};

// The one real caller is the periodic report, but a mutex keeps tests and
// stray callers from tearing a sample, at no real cost.
std::mutex gSampleMutex;
// All zero until the first call, whose result therefore covers the time since the counters began
// at boot.
CpuTicks gPreviousTicks;
ProcessSample gPreviousProcess;

std::string procPath(const std::string& relative) { return platformFiles().procRoot + "/" + relative; }
std::string sysPath(const std::string& relative) { return platformFiles().sysRoot + "/" + relative; }

// A file that cannot be opened gives no lines, so callers cannot tell it from an empty one.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Text after the number is accepted, which callers rely on: "-40." gives -40 and " 123 kB" gives
// 123. No digits at all or a value out of range gives nullopt.
std::optional<long> parseLong(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it, so an old error would
  // otherwise be taken for a new one.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str()) return std::nullopt;
  return value;
}

// "Key:   123 kB" from /proc/meminfo or /proc/self/status.
std::optional<long> readKiBField(const std::string& path, const std::string& key) {
  for (const auto& line : readLines(path)) {
    // The key must start the line and be followed by the colon, so "Cached" does not match
    // "SwapCached:".
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    return parseLong(line.substr(key.size() + 1), 10);
  }
  return std::nullopt;
}

std::string defaultRouteInterfaceV4() {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  std::string best;
  // Starts at the maximum so that a real metric beats it. The comparison below is strict, so among
  // equal metrics the first route listed wins.
  long bestMetric = std::numeric_limits<long>::max();
  const auto lines = readLines(procPath("net/route"));
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto f = splitWords(lines[i]);
    if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
    const auto flags = parseLong(f[3], 16);
    const auto metric = parseLong(f[6], 10);
    if (!flags || !(*flags & kRtfUp) || !metric) continue;
    if (*metric < bestMetric) {
      bestMetric = *metric;
      best = f[0];
    }
  }
  return best;
}

std::string defaultRouteInterfaceV6() {
  // dest prefix src src-prefix next-hop metric refcnt use flags iface
  static const std::string kAnyAddress(32, '0');
  std::string best;
  long bestMetric = std::numeric_limits<long>::max();
  for (const auto& line : readLines(procPath("net/ipv6_route"))) {
    const auto f = splitWords(line);
    // Unlike the IPv4 table, this one has no title line and writes the metric in hexadecimal.
    // Routes on "lo" and those flagged as reject lead nowhere and are passed over.
    if (f.size() < 10 || f[0] != kAnyAddress || f[1] != "00" || f[9] == "lo") continue;
    const auto flags = parseLong(f[8], 16);
    const auto metric = parseLong(f[5], 16);
    if (!flags || !(*flags & kRtfUp) || (*flags & kRtfReject) || !metric) continue;
    if (*metric < bestMetric) {
      bestMetric = *metric;
      best = f[9];
    }
  }
  return best;
}

struct WirelessEntry {
  std::string name;
  int level = 0;
};

std::vector<WirelessEntry> readWireless() {
  // " wlan0: 0000   70.  -40.  -256 ..." after two header lines.
  std::vector<WirelessEntry> entries;
  const auto lines = readLines(procPath("net/wireless"));
  for (size_t i = kWirelessHeaderLines; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    const auto name = splitWords(lines[i].substr(0, colon));
    const auto f = splitWords(lines[i].substr(colon + 1));
    if (name.size() != 1 || f.size() < 3) continue;
    const auto level = parseLong(f[2], 10);  // the trailing '.' ends the number
    if (!level) continue;
    int dbm = static_cast<int>(*level);
    // A level of 216 stands for 216 - 256 = -40 dBm.
    if (dbm > kMaxPositiveDbm) dbm -= kUnsignedLevelOffset;
    entries.push_back({name[0], dbm});
  }
  return entries;
}

std::optional<CpuTicks> readSystemTicks() {
  for (const auto& line : readLines(procPath("stat"))) {
    const auto f = splitWords(line);
    if (f.empty() || f[0] != "cpu") continue;
    if (f.size() < 5) return std::nullopt;
    // Counters are cut to 32 bits and may wrap. The usage code subtracts them as unsigned values,
    // which still gives the right difference across one wrap.
    auto tick = [&](size_t i) { return i < f.size() ? static_cast<uint32_t>(std::strtoull(f[i].c_str(), nullptr, 10)) : 0u; };
    // user nice system idle iowait irq softirq: waiting counts as idle,
    // interrupt work as system.
    CpuTicks ticks;
    ticks.user = tick(1);
    ticks.nice = tick(2);
    ticks.system = tick(3) + tick(6) + tick(7);
    ticks.idle = tick(4) + tick(5);
    return ticks;
  }
  return std::nullopt;
}

// Fields of /proc/self/stat after the command name, which may hold spaces.
std::vector<std::string> readSelfStatFields() {
  const auto lines = readLines(procPath("self/stat"));
  if (lines.empty()) return {};
  // The name is in parentheses and may itself contain ")", so the last one on the line is the end
  // of it.
  const auto close = lines[0].rfind(')');
  if (close == std::string::npos) return {};
  return splitWords(lines[0].substr(close + 1));
}

std::optional<double> readUptimeSeconds() {
  const auto lines = readLines(procPath("uptime"));
  if (lines.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(lines[0].c_str(), &end);
  if (end == lines[0].c_str()) return std::nullopt;
  return value;
}

double ticksPerSecond() {
  // Read once; the initialization of a function-local static is thread-safe.
  static const double kTicks = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? static_cast<double>(hz) : 100.0;
  }();
  return kTicks;
}

// Clamps before the cast, because converting a double outside the range of uint32_t is undefined.
uint32_t saturate32(double value) {
  if (value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// Bits above the low 24 are ignored. 0xFF8000 gives 1.0, 128 / 255 or about 0.502, and 0.
void splitRgb(uint32_t value, float* red, float* green, float* blue) {
  *red = static_cast<float>((value >> 16) & 0xFF) / kColorMax;
  *green = static_cast<float>((value >> 8) & 0xFF) / kColorMax;
  *blue = static_cast<float>(value & 0xFF) / kColorMax;
}

}  // namespace

void setPlatformFiles(const PlatformFiles& files) {
  {
    std::lock_guard<std::mutex> lock(gFilesMutex);
    gFiles = files;
  }
  // The old samples belong to the previous files, and a difference against them would mean
  // nothing. The first lock is released before this one is taken, so the two mutexes are never
  // held together here.
  std::lock_guard<std::mutex> lock(gSampleMutex);
  gPreviousTicks = {};
  gPreviousProcess = {};
}

PlatformFiles platformFiles() {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  return gFiles;
}

// IPv6 is asked only when no IPv4 default route is up. The name is empty if neither table has one.
std::string getPrimaryInterfaceName() {
  std::string name = defaultRouteInterfaceV4();
  if (name.empty()) name = defaultRouteInterfaceV6();
  return name;
}

// Returns 1 for wireless, 0 for another interface and -1 when there is no default route or its
// device is not under /sys. The list in /proc is a fallback for devices without either sysfs
// entry.
int isPrimaryInterfaceWifi() {
  const std::string name = getPrimaryInterfaceName();
  if (name.empty()) return -1;
  const std::string device = "class/net/" + name;
  if (!pathExists(sysPath(device))) return -1;
  if (pathExists(sysPath(device + "/wireless")) || pathExists(sysPath(device + "/phy80211"))) return 1;
  const auto entries = readWireless();
  const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
  return listed ? 1 : 0;
}

int getNetworkType() {
  const int wifi = isPrimaryInterfaceWifi();
  if (wifi == 0) return kNetworkWired;
  if (wifi < 0) return kNetworkUnknown;
  const auto entries = readWireless();
  if (entries.empty()) return kNetworkWifiNoSignal;
  const std::string primary = getPrimaryInterfaceName();
  auto picked = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == primary; });
  // The primary interface may be known as wireless from /sys and yet be absent from the list; the
  // first entry then stands in for it.
  if (picked == entries.end()) picked = entries.begin();
  return networkTypeFromRssi(picked->level);
}

// Turns a signal level from -99 to -1 into steps of ten above kNetworkWifiNoSignal. For -40 that
// is (-40 + 100 + 5) / 10 = 6 steps, for -99 it is 0 and for -1 it is 10. Zero has a result of its
// own and must be tested before the range check, which would catch it too.
int networkTypeFromRssi(int rssi) {
  static constexpr int kWeakest = -99;
  static constexpr int kFloor = 100;
  static constexpr int kStep = 10;
  if (rssi == 0) return kNetworkWifiZeroRssi;
  if (rssi < kWeakest || rssi > -1) return kNetworkWifiNoSignal;
  // rssi + 100 is positive here, so adding half a step rounds halves up.
  return kNetworkWifiNoSignal + (rssi + kFloor + kStep / 2) / kStep;
}

double getTotalMemoryMB() {
  // Computed once, so a failed sysconf leaves 0 for the rest of the run.
  static const double kTotal = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0.0;
    return static_cast<double>(static_cast<float>(pages) * static_cast<float>(pageSize) / kBytesPerMiB);
  }();
  return kTotal;
}

double getAvailableMemoryMB() {
  const std::string meminfo = procPath("meminfo");
  if (const auto available = readKiBField(meminfo, "MemAvailable")) {
    return static_cast<double>(static_cast<float>(*available) / kKiBPerMiB);
  }
  // Kernels before 3.14: free plus file-backed pages, as close as it gets.
  const auto freeKiB = readKiBField(meminfo, "MemFree");
  const auto cachedKiB = readKiBField(meminfo, "Cached");
  // Free memory is required, while a missing cache figure counts as zero.
  if (!freeKiB) return 0;
  return static_cast<double>(static_cast<float>(*freeKiB + cachedKiB.value_or(0)) / kKiBPerMiB);
}

int getCpuCount() {
  // The count is kept from the first call, so processors brought online later are not noticed. The
  // minimum of 1 makes it usable as a divisor.
  static const int kCount = [] {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
  }();
  return kCount;
}

uint32_t getHwInfo(int name) {
  switch (name) {
    case kHwNcpu:
      return static_cast<uint32_t>(getCpuCount());
    case kHwByteOrder:
      return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1234u : 4321u;
    case kHwPhysMem:
      // The product is formed in double and then clamped, so 4 GiB or more is reported as the
      // largest uint32_t.
      return saturate32(static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE)));
    case kHwPageSize:
      return static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
    case kHwCpuFreq:
      return getCpuFrequency();
    default:
      return 0;
  }
}

// The result is in Hz, and 0 if neither source has a number. The sysfs value is in kHz, so 2400000
// becomes 2400000000; anything beyond about 4.29 GHz is clamped by saturate32.
uint32_t getCpuFrequency() {
  const auto maxKHz = readLines(sysPath("devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
  if (!maxKHz.empty()) {
    if (const auto khz = parseLong(maxKHz[0], 10)) return saturate32(static_cast<double>(*khz) * kHzPerKHz);
  }
  for (const auto& line : readLines(procPath("cpuinfo"))) {
    // Only the first processor listed is used. A match at position 0 is required, which rfind with
    // start 0 tests without searching the line.
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    return saturate32(std::strtod(line.c_str() + colon + 1, nullptr) * kHzPerMHz);
  }
  return 0;
}

void hexColorToRgb(const char* text, float* red, float* green, float* blue) {
  const std::string color = text ? text : "";
  // Null, empty or one-character text leaves the three outputs untouched, so the caller must have
  // set them beforehand.
  if (color.size() <= 1) return;
  // Scanned as far as it reads as hexadecimal; too large saturates.
  const unsigned long long value = std::strtoull(color.c_str() + 1, nullptr, 16);
  // Clamping before the narrowing matters: a plain cast would keep the low bits of an overlong
  // number, while the clamp gives 0xFFFFFFFF and so 1.0 in all three channels.
  splitRgb(static_cast<uint32_t>(std::min<unsigned long long>(value, std::numeric_limits<uint32_t>::max())), red,
           green, blue);
}

void colorFromRgb(uint32_t value, float* red, float* green, float* blue) { splitRgb(value, red, green, blue); }

double systemCpuUsageBetween(const CpuTicks& previous, const CpuTicks& now, int cpuCount) {
  // Unsigned arithmetic makes the difference come out right even if a sum has wrapped since the
  // previous sample.
  const uint32_t busy = (now.user + now.nice + now.system) - (previous.user + previous.nice + previous.system);
  const uint32_t total = busy + (now.idle - previous.idle);
  // Two samples within the same tick have no difference to divide by.
  if (total == 0) return 0;
  return static_cast<double>(busy) * 100.0 / total / std::max(cpuCount, 1);
}

// Seconds of CPU time per second of wall time, as a percentage shared over the processors. With 20
// s of CPU in 100 s on 4 processors the result is 20 / 100 * 100 / 4 = 5.
double processCpuUsageBetween(double previousCpuSeconds, double previousWallSeconds, double cpuSeconds,
                              double wallSeconds, int cpuCount) {
  const double wall = wallSeconds - previousWallSeconds;
  if (wall <= 0) return 0;
  return (cpuSeconds - previousCpuSeconds) / wall * 100.0 / std::max(cpuCount, 1);
}

}  // namespace mervo

double GetAppMemoryUsage() {
  const auto residentKiB = mervo::readKiBField(mervo::procPath("self/status"), "VmRSS");
  if (!residentKiB) {
    const int error = errno;
    MERVO_LOG_ERROR("[sys] %s get kern_return_t not success: %d ", "GetAppMemoryUsage", error);
    return 0;
  }
  return static_cast<double>(static_cast<float>(*residentKiB) / mervo::kKiBPerMiB);
}

double GetCurrentProcessCpuUsage() {
  using namespace mervo;
  const auto fields = readSelfStatFields();
  const auto uptime = readUptimeSeconds();
  // The start time is the last field needed, so this one size test covers all three indexes.
  if (fields.size() <= kStatStartTimeIndex || !uptime) {
    const int error = errno;
    MERVO_LOG_ERROR("[sys] %s task_threads: not success %d ", "GetCurrentProcessCpuUsage", error);
    return 0;
  }
  const double hz = ticksPerSecond();
  const double cpuSeconds =
      (std::strtod(fields[kStatUtimeIndex].c_str(), nullptr) + std::strtod(fields[kStatStimeIndex].c_str(), nullptr)) /
      hz;
  // Held through the calculation and the store, so that two callers cannot both measure from the
  // same earlier sample.
  std::lock_guard<std::mutex> lock(gSampleMutex);
  if (!gPreviousProcess.taken) {
    // The first call measures from the process's start.
    gPreviousProcess.wallSeconds = std::strtod(fields[kStatStartTimeIndex].c_str(), nullptr) / hz;
    gPreviousProcess.cpuSeconds = 0;
  }
  const double usage = processCpuUsageBetween(gPreviousProcess.cpuSeconds, gPreviousProcess.wallSeconds, cpuSeconds,
                                              *uptime, getCpuCount());
  // Start time and uptime both count from boot, which is why either can serve as the earlier wall
  // time.
  gPreviousProcess = {cpuSeconds, *uptime, true};
  return usage;
}

double GetCurrentSystemCpuUsage() {
  using namespace mervo;
  const auto ticks = readSystemTicks();
  if (!ticks) {
    const int error = errno;
    MERVO_LOG_ERROR("[sys] %s host_statistics not success: %d", "GetCurrentSystemCpuUsage", error);
    return 0;
  }
  CpuTicks previous;
  {
    // The lock covers only the exchange of samples; the calculation works on local copies.
    std::lock_guard<std::mutex> lock(gSampleMutex);
    previous = gPreviousTicks;
    gPreviousTicks = *ticks;
  }
  const uint32_t busy = (ticks->user + ticks->nice + ticks->system) - (previous.user + previous.nice + previous.system);
  // systemCpuUsageBetween returns 0 for this case as well; testing it here lets the log tell an
  // empty interval from an idle system.
  if (busy + (ticks->idle - previous.idle) == 0) {
    MERVO_LOG_ERROR("[sys] %s total == 0 ", "GetCurrentSystemCpuUsage");
    return 0;
  }
  return systemCpuUsageBetween(previous, *ticks, getCpuCount());
}
