#pragma once

#include <cstdint>
#include <string>

namespace mervo {

// Where the Linux queries read the machine's state; tests point these at
// fixture trees. Setting them also restarts the processor-load samples.
struct PlatformFiles {
  std::string procRoot = "/proc";
  std::string sysRoot = "/sys";
};
void setPlatformFiles(const PlatformFiles& files);
PlatformFiles platformFiles();

// Interface of the default route (IPv4 first, then IPv6), or empty.
std::string getPrimaryInterfaceName();
// 1 Wi-Fi, 0 not Wi-Fi, -1 unknown (no primary interface, or it is gone).
int isPrimaryInterfaceWifi();

inline constexpr int kNetworkWired = 9;
inline constexpr int kNetworkUnknown = 90;
inline constexpr int kNetworkWifiNoSignal = 10;
inline constexpr int kNetworkWifiZeroRssi = 19;
// 9 wired, 90 unknown, 10-20 Wi-Fi by signal strength.
int getNetworkType();
// Wi-Fi code of a signal level in dBm: 0 gives 19, -99..-1 give
// 10 + round((rssi + 100) / 10), anything else 10.
int networkTypeFromRssi(int rssi);

// MiB (2^20 bytes).
double getTotalMemoryMB();
double getAvailableMemoryMB();

int getCpuCount();
// BSD CTL_HW names answered on Linux; others give 0.
inline constexpr int kHwNcpu = 3;
inline constexpr int kHwByteOrder = 4;
inline constexpr int kHwPhysMem = 5;
inline constexpr int kHwPageSize = 7;
inline constexpr int kHwCpuFreq = 15;
uint32_t getHwInfo(int name);
// Hz, saturated to 32 bits; 0 when the machine does not tell.
uint32_t getCpuFrequency();

// "#RRGGBB" to 0.0-1.0 components; text of at most one character leaves
// the outputs untouched.
void hexColorToRgb(const char* text, float* red, float* green, float* blue);
void colorFromRgb(uint32_t value, float* red, float* green, float* blue);

// Cumulative processor ticks of the machine, summed over all processors.
struct CpuTicks {
  uint32_t user = 0;
  uint32_t system = 0;
  uint32_t idle = 0;
  uint32_t nice = 0;
};
// Busy percent between two samples, divided by the processor count; 0 when
// no tick passed.
double systemCpuUsageBetween(const CpuTicks& previous, const CpuTicks& now, int cpuCount);
// Process processor time over wall time between two samples (seconds), as
// percent of the whole machine.
double processCpuUsageBetween(double previousCpuSeconds, double previousWallSeconds, double cpuSeconds,
                              double wallSeconds, int cpuCount);

}  // namespace mervo

// Resident memory of the process, MiB.
double GetAppMemoryUsage();
// The process's processor load since the previous call (the first call:
// since the process started), percent of the whole machine.
double GetCurrentProcessCpuUsage();
// The machine's load since the previous call (the first call: since boot).
double GetCurrentSystemCpuUsage();
