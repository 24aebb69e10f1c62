#pragma once

// How the system Wi-Fi client reads the kernel's answers. Pure functions
// over text and netlink buffers, so they can be fed recorded or synthetic
// answers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::net {

// A line of /proc/net/wireless: signal level and noise in dBm, each none
// when the driver leaves it out.
struct ProcWirelessLevels {
  std::optional<int64_t> level;
  std::optional<int64_t> noise;
};

// The line of interface `name` in the text of /proc/net/wireless; none
// when the interface is not listed.
std::optional<ProcWirelessLevels> parseProcNetWireless(const std::string& text, const std::string& name);

// What nl80211 answered about one interface.
struct Nl80211Reading {
  std::optional<std::string> ssid;   // GET_INTERFACE
  std::optional<std::string> bssid;  // GET_STATION: the station of a managed link is its access point
  std::optional<int64_t> signal;     // dBm
  std::optional<double> txRateMbps;
  std::optional<int64_t> noise;  // GET_SURVEY: the channel in use
  bool done = false;             // NLMSG_DONE
  int error = 0;                 // errno of an NLMSG_ERROR, 0 when none
};

// Parses every nl80211 message of the family `familyId` in the buffer and
// adds what it says to `reading`. Malformed messages end the parse quietly.
void parseNl80211Messages(const uint8_t* data, size_t size, uint16_t familyId, Nl80211Reading& reading);

// The family id of a generic-netlink CTRL_CMD_GETFAMILY answer; 0 when the
// buffer holds none.
uint16_t parseGenlFamilyId(const uint8_t* data, size_t size);

// The id of a generic-netlink family, asked of the kernel; 0 when the
// kernel does not know it or netlink cannot be opened.
uint16_t resolveGenlFamily(const std::string& name);

// "aa:bb:cc:dd:ee:ff".
std::string formatMacAddress(const uint8_t* mac);

}  // namespace platform::net
