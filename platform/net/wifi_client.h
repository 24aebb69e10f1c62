#pragma once

// The machine's Wi-Fi interface as the client reads it: whether there is
// one, and what it currently reports (rate, signal, noise, network names).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::net {

// One reading of a Wi-Fi interface. Values the interface does not report
// (not associated, driver without the figure) stay empty or 0.
struct WifiInterface {
  std::string name;                  // "wlan0"
  std::optional<std::string> ssid;   // the network's name
  std::optional<std::string> bssid;  // the access point, "aa:bb:cc:dd:ee:ff"
  double transmitRate = 0;           // Mbit/s
  int64_t rssiValue = 0;             // received signal strength, dBm
  int64_t noiseMeasurement = 0;      // dBm
};

// The Wi-Fi client of the process. Calls are quick reads of the kernel's
// state; any thread.
class WifiClient {
 public:
  virtual ~WifiClient() = default;

  // The first Wi-Fi interface with its current reading; none on a machine
  // without Wi-Fi.
  virtual std::optional<WifiInterface> defaultInterface() = 0;

  // The process-wide client: the system's unless a test installed another.
  static std::shared_ptr<WifiClient> shared();
  // Installs a client process-wide and returns the one it replaces; nullptr
  // puts the system's back.
  static std::shared_ptr<WifiClient> setShared(std::shared_ptr<WifiClient> client);
};

// Reads the kernel: Wi-Fi links from /sys/class/net, signal and noise from
// /proc/net/wireless, rate, signal, network and access point over nl80211.
std::shared_ptr<WifiClient> createSystemWifiClient();

// A Wi-Fi client whose interface a test sets; none until then.
class VirtualWifiClient final : public WifiClient {
 public:
  std::optional<WifiInterface> defaultInterface() override;
  void setInterface(std::optional<WifiInterface> interface);
  // How often defaultInterface() was asked.
  int reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<WifiInterface> interface_;
  int reads_ = 0;
};

// Installs a client for a scope and puts the previous one back.
class ScopedWifiClient {
 public:
  explicit ScopedWifiClient(std::shared_ptr<WifiClient> client) : previous_(WifiClient::setShared(std::move(client))) {}
  ~ScopedWifiClient() { WifiClient::setShared(std::move(previous_)); }
  ScopedWifiClient(const ScopedWifiClient&) = delete;
  ScopedWifiClient& operator=(const ScopedWifiClient&) = delete;

 private:
  std::shared_ptr<WifiClient> previous_;
};

}  // namespace platform::net
