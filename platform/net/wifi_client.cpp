#include "platform/net/wifi_client.h"

#include "platform/net/wifi_reading.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::net {
namespace wifi_client {
namespace {

// A dead driver must not hold the caller (the UI thread asks every 10 s).
constexpr int kReceiveTimeoutMs = 200;
constexpr const char* kSysClassNet = "/sys/class/net";
constexpr const char* kProcNetWireless = "/proc/net/wireless";

// Wi-Fi links in name order: those with a wireless or phy80211 entry.
std::vector<std::string> wifiLinks() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kSysClassNet, ec)) {
    std::error_code e1, e2;
    if (std::filesystem::exists(entry.path() / "wireless", e1) ||
        std::filesystem::exists(entry.path() / "phy80211", e2)) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A request: netlink header, genetlink header, then u32 / string attributes.
class Request {
 public:
  Request(uint16_t type, uint16_t flags, uint8_t cmd, uint32_t seq) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = seq;
    append(&header, sizeof(header));
    genlmsghdr genl{};
    genl.cmd = cmd;
    genl.version = 1;
    append(&genl, sizeof(genl));
  }
  void addU32(uint16_t type, uint32_t value) { addAttr(type, &value, sizeof(value)); }
  void addString(uint16_t type, const std::string& value) { addAttr(type, value.c_str(), value.size() + 1); }
  const std::vector<uint8_t>& bytes() {
    const auto length = uint32_t(buffer_.size());
    std::memcpy(buffer_.data(), &length, sizeof(length));
    return buffer_;
  }

 private:
  void addAttr(uint16_t type, const void* data, size_t size) {
    nlattr attr{};
    attr.nla_len = uint16_t(NLA_HDRLEN + size);
    attr.nla_type = type;
    append(&attr, sizeof(attr));
    append(data, size);
    buffer_.resize(NLA_ALIGN(buffer_.size()), 0);
  }
  void append(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
  std::vector<uint8_t> buffer_;
};

class GenlSocket {
 public:
  GenlSocket() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd_ < 0) return;
    timeval timeout{0, kReceiveTimeoutMs * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~GenlSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  GenlSocket(const GenlSocket&) = delete;
  GenlSocket& operator=(const GenlSocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint32_t nextSeq() { return ++seq_; }

  bool send(Request& request) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto& bytes = request.bytes();
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           ssize_t(bytes.size());
  }
  // Reads answers until `handle` says the exchange is over; false on a
  // timeout or a read error.
  template <class Handle>
  bool receive(Handle handle) {
    std::array<uint8_t, 32768> buffer;
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (handle(buffer.data(), size_t(got))) return true;
    }
  }

 private:
  int fd_ = -1;
  uint32_t seq_ = 0;
};

uint16_t familyId(GenlSocket& socket, const std::string& name) {
  Request request(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, socket.nextSeq());
  request.addString(CTRL_ATTR_FAMILY_NAME, name);
  if (!socket.send(request)) return 0;
  uint16_t id = 0;
  socket.receive([&](const uint8_t* data, size_t size) {
    id = parseGenlFamilyId(data, size);
    Nl80211Reading end;
    parseNl80211Messages(data, size, 0, end);
    return id != 0 || end.done;
  });
  return id;
}

// One request about the interface; dumps end with NLMSG_DONE, single
// answers after their first batch.
// False when the kernel did not answer in time, which leaves the socket unusable.
bool ask(GenlSocket& socket, uint16_t family, uint8_t cmd, bool dump, uint32_t ifindex, Nl80211Reading& reading) {
  Request request(family, uint16_t(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0)), cmd, socket.nextSeq());
  request.addU32(NL80211_ATTR_IFINDEX, ifindex);
  if (!socket.send(request)) return false;
  return socket.receive([&](const uint8_t* data, size_t size) {
    Nl80211Reading batch;
    parseNl80211Messages(data, size, family, batch);
    if (batch.ssid) reading.ssid = batch.ssid;
    if (batch.bssid && !reading.bssid) {
      reading.bssid = batch.bssid;
      reading.signal = batch.signal;
      reading.txRateMbps = batch.txRateMbps;
    }
    if (batch.noise) reading.noise = batch.noise;
    return batch.done || !dump;
  });
}

class SystemWifiClient final : public WifiClient {
 public:
  std::optional<WifiInterface> defaultInterface() override {
    const auto links = wifiLinks();
    if (links.empty()) return std::nullopt;
    WifiInterface wifi;
    wifi.name = links.front();
    if (const auto levels = parseProcNetWireless(readFile(kProcNetWireless), wifi.name)) {
      wifi.rssiValue = levels->level.value_or(0);
      wifi.noiseMeasurement = levels->noise.value_or(0);
    }
    const unsigned ifindex = ::if_nametoindex(wifi.name.c_str());
    GenlSocket socket;
    const uint16_t family = ifindex && socket.ok() ? familyId(socket, NL80211_GENL_NAME) : 0;
    if (family == 0) return wifi;
    Nl80211Reading reading;
    (void)(ask(socket, family, NL80211_CMD_GET_INTERFACE, false, ifindex, reading) &&
           ask(socket, family, NL80211_CMD_GET_STATION, true, ifindex, reading) &&
           ask(socket, family, NL80211_CMD_GET_SURVEY, true, ifindex, reading));
    // An unassociated link reports no network.
    if (reading.bssid) {
      wifi.ssid = reading.ssid;
      wifi.bssid = reading.bssid;
    }
    if (reading.signal) wifi.rssiValue = *reading.signal;
    if (reading.txRateMbps) wifi.transmitRate = *reading.txRateMbps;
    if (reading.noise) wifi.noiseMeasurement = *reading.noise;
    return wifi;
  }
};

// For the life of the process, never destroyed: a report still queued when
// the process ends may ask for the client after the statics are gone.
std::mutex& sharedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<WifiClient>& installed() {
  static auto* client = new std::shared_ptr<WifiClient>;
  return *client;
}

std::shared_ptr<WifiClient> systemClient() {
  static const auto* client = new std::shared_ptr<WifiClient>(createSystemWifiClient());
  return *client;
}

}  // namespace
}  // namespace wifi_client

uint16_t resolveGenlFamily(const std::string& name) {
  wifi_client::GenlSocket socket;
  return socket.ok() ? wifi_client::familyId(socket, name) : 0;
}

std::shared_ptr<WifiClient> createSystemWifiClient() { return std::make_shared<wifi_client::SystemWifiClient>(); }

std::shared_ptr<WifiClient> WifiClient::shared() {
  std::lock_guard<std::mutex> lock(wifi_client::sharedMutex());
  if (!wifi_client::installed()) wifi_client::installed() = wifi_client::systemClient();
  return wifi_client::installed();
}

std::shared_ptr<WifiClient> WifiClient::setShared(std::shared_ptr<WifiClient> client) {
  std::lock_guard<std::mutex> lock(wifi_client::sharedMutex());
  auto previous = wifi_client::installed() ? wifi_client::installed() : wifi_client::systemClient();
  wifi_client::installed() = client ? std::move(client) : wifi_client::systemClient();
  return previous;
}

std::optional<WifiInterface> VirtualWifiClient::defaultInterface() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  return interface_;
}

void VirtualWifiClient::setInterface(std::optional<WifiInterface> interface) {
  std::lock_guard<std::mutex> lock(mutex_);
  interface_ = std::move(interface);
}

int VirtualWifiClient::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace platform::net
