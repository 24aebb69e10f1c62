#include "platform/net/wifi_reading.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace platform::net {
namespace wifi_reading {
namespace {

// Calls visit(type, payload, payloadSize) for each attribute; the nesting
// and byte-order bits of the type are dropped.
template <class Visit>
void forEachAttr(const uint8_t* data, size_t size, Visit visit) {
  while (size >= NLA_HDRLEN) {
    nlattr attr;
    std::memcpy(&attr, data, sizeof(attr));
    if (attr.nla_len < NLA_HDRLEN || attr.nla_len > size) return;
    visit(unsigned(attr.nla_type & NLA_TYPE_MASK), data + NLA_HDRLEN, size_t(attr.nla_len - NLA_HDRLEN));
    const size_t step = NLA_ALIGN(attr.nla_len);
    if (step >= size) return;
    data += step;
    size -= step;
  }
}

template <class T>
std::optional<T> readValue(const uint8_t* data, size_t size) {
  if (size < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

std::optional<double> parseRate(const uint8_t* data, size_t size) {
  std::optional<double> rate;
  forEachAttr(data, size, [&](unsigned type, const uint8_t* payload, size_t length) {
    // Both in units of 100 kbit/s; the 32-bit one wins when present.
    if (type == NL80211_RATE_INFO_BITRATE32) {
      if (auto v = readValue<uint32_t>(payload, length)) rate = *v / 10.0;
    } else if (type == NL80211_RATE_INFO_BITRATE && !rate) {
      if (auto v = readValue<uint16_t>(payload, length)) rate = *v / 10.0;
    }
  });
  return rate;
}

void parseStation(const uint8_t* data, size_t size, Nl80211Reading& reading) {
  std::optional<std::string> mac;
  std::optional<int64_t> signal;
  std::optional<double> rate;
  forEachAttr(data, size, [&](unsigned type, const uint8_t* payload, size_t length) {
    if (type == NL80211_ATTR_MAC && length >= 6) mac = formatMacAddress(payload);
    if (type != NL80211_ATTR_STA_INFO) return;
    forEachAttr(payload, length, [&](unsigned info, const uint8_t* value, size_t valueLength) {
      if (info == NL80211_STA_INFO_SIGNAL) {
        if (auto v = readValue<int8_t>(value, valueLength)) signal = *v;
      } else if (info == NL80211_STA_INFO_TX_BITRATE) {
        rate = parseRate(value, valueLength);
      }
    });
  });
  // A managed link has one station, its access point; the first one counts.
  if (reading.bssid) return;
  reading.bssid = mac;
  if (signal) reading.signal = signal;
  if (rate) reading.txRateMbps = rate;
}

void parseSurvey(const uint8_t* data, size_t size, Nl80211Reading& reading) {
  forEachAttr(data, size, [&](unsigned type, const uint8_t* payload, size_t length) {
    if (type != NL80211_ATTR_SURVEY_INFO) return;
    bool inUse = false;
    std::optional<int64_t> noise;
    forEachAttr(payload, length, [&](unsigned info, const uint8_t* value, size_t valueLength) {
      if (info == NL80211_SURVEY_INFO_IN_USE) inUse = true;
      if (info == NL80211_SURVEY_INFO_NOISE) {
        if (auto v = readValue<int8_t>(value, valueLength)) noise = *v;
      }
    });
    if (inUse && noise) reading.noise = noise;
  });
}

void parseInterface(const uint8_t* data, size_t size, Nl80211Reading& reading) {
  forEachAttr(data, size, [&](unsigned type, const uint8_t* payload, size_t length) {
    if (type == NL80211_ATTR_SSID) reading.ssid = std::string(reinterpret_cast<const char*>(payload), length);
  });
}

// Calls visit(header, payload, payloadSize) for each netlink message.
template <class Visit>
void forEachMessage(const uint8_t* data, size_t size, Visit visit) {
  while (size >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, data, sizeof(header));
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size) return;
    if (!visit(header, data + NLMSG_HDRLEN, size_t(header.nlmsg_len - NLMSG_HDRLEN))) return;
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= size) return;
    data += step;
    size -= step;
  }
}

}  // namespace
}  // namespace wifi_reading

std::optional<ProcWirelessLevels> parseProcNetWireless(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ');
    if (start >= colon || line.compare(start, colon - start, name) != 0) continue;
    // status, link quality, level, noise; updated figures end in ".".
    std::istringstream fields(line.substr(colon + 1));
    std::string status, quality, level, noise;
    if (!(fields >> status >> quality >> level >> noise)) return ProcWirelessLevels{};
    const auto dbm = [](std::string field) -> std::optional<int64_t> {
      if (!field.empty() && field.back() == '.') field.pop_back();
      long long value = 0;
      char rest = 0;
      if (std::sscanf(field.c_str(), "%lld%c", &value, &rest) != 1) return std::nullopt;
      // -256 is what the kernel prints for "not reported"; dBm lie below 0.
      if (value <= -256 || value >= 0) return std::nullopt;
      return value;
    };
    return ProcWirelessLevels{dbm(level), dbm(noise)};
  }
  return std::nullopt;
}

void parseNl80211Messages(const uint8_t* data, size_t size, uint16_t familyId, Nl80211Reading& reading) {
  wifi_reading::forEachMessage(data, size, [&](const nlmsghdr& header, const uint8_t* payload, size_t length) {
    if (header.nlmsg_type == NLMSG_DONE) {
      reading.done = true;
      return false;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      if (auto error = wifi_reading::readValue<nlmsgerr>(payload, length); error && error->error != 0)
        reading.error = -error->error;
      reading.done = true;
      return false;
    }
    if (header.nlmsg_type != familyId || length < GENL_HDRLEN) return true;
    genlmsghdr genl;
    std::memcpy(&genl, payload, sizeof(genl));
    const uint8_t* attrs = payload + GENL_HDRLEN;
    const size_t attrsSize = length - GENL_HDRLEN;
    switch (genl.cmd) {
      case NL80211_CMD_NEW_INTERFACE:
        wifi_reading::parseInterface(attrs, attrsSize, reading);
        break;
      case NL80211_CMD_NEW_STATION:
        wifi_reading::parseStation(attrs, attrsSize, reading);
        break;
      case NL80211_CMD_NEW_SURVEY_RESULTS:
        wifi_reading::parseSurvey(attrs, attrsSize, reading);
        break;
      default:
        break;
    }
    return true;
  });
}

uint16_t parseGenlFamilyId(const uint8_t* data, size_t size) {
  uint16_t id = 0;
  wifi_reading::forEachMessage(data, size, [&](const nlmsghdr& header, const uint8_t* payload, size_t length) {
    if (header.nlmsg_type != GENL_ID_CTRL || length < GENL_HDRLEN) return false;
    wifi_reading::forEachAttr(payload + GENL_HDRLEN, length - GENL_HDRLEN,
                              [&](unsigned type, const uint8_t* value, size_t valueLength) {
                                if (type == CTRL_ATTR_FAMILY_ID)
                                  id = wifi_reading::readValue<uint16_t>(value, valueLength).value_or(0);
                              });
    return id == 0;
  });
  return id;
}

std::string formatMacAddress(const uint8_t* mac) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace platform::net
