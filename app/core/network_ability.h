#pragma once

#include "platform/foundation/notification_center.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::net {
class DefaultRouteMonitor;
}

// Whether a route to the internet exists right now, and one notification
// per change of it. The route monitor is made with the singleton and kept
// for the life of the process. Queries are safe from any thread.
class NetworkAbility {
 public:
  static constexpr int kNetworkStatusNotReachableValue = 0;
  static constexpr int kNetworkStatusReachableViaWWANValue = 1;
  static constexpr int kNetworkStatusReachableViaWiFiValue = 2;

  static constexpr const char* kNetworkStatusChangedNotification = "kNetworkStatusChangedNotification";
  static constexpr const char* kNetworkStatusNotReachable = "kNetworkStatusNotReachable";
  static constexpr const char* kNetworkStatusReachableViaWWAN = "kNetworkStatusReachableViaWWAN";
  static constexpr const char* kNetworkStatusReachableViaWiFi = "kNetworkStatusReachableViaWiFi";

  // CORANDEL_ASSUME_NETWORK=1 in the environment makes the client take the
  // network as reachable over Wi-Fi whatever the routing table says: for
  // demos on machines that only talk to loopback servers.
  static constexpr const char* kAssumeNetworkVariable = "CORANDEL_ASSUME_NETWORK";

  static NetworkAbility& sharedAbility();

  NetworkAbility(const NetworkAbility&) = delete;
  NetworkAbility& operator=(const NetworkAbility&) = delete;

  bool isNetworkConnected();
  bool isNetworkWiFi();
  bool isNetworkWWAN();

  // Observers of kNetworkStatusChangedNotification on the default centre;
  // the notification's userInfo is the state name (a text). Observers run
  // on the thread that saw the change.
  platform::foundation::ObserverToken addNetworkStatusChangedObserver(
      std::function<void(const platform::foundation::Notification&)> observer);
  void removeNetworkStatusChangedObserver(platform::foundation::ObserverToken token);

  // Tests: force a state (0 not reachable, 1 WWAN, 2 WiFi) and the default
  // route's interface index, or std::nullopt to follow the system again. A
  // change of either is notified as usual.
  void setForcedStatusForTesting(std::optional<int> status, int interfaceIndex = 0);

  // 2 -> the Wi-Fi name, 1 -> the WWAN name, anything else -> not reachable.
  static std::string statusName(int status);

 private:
  NetworkAbility();
  ~NetworkAbility();

  int currentStatus();
  int currentStatusLocked();
  int currentInterfaceLocked();
  // Publishes when the answer or the default route's interface differs from
  // the one published last: a move from Wi-Fi to wired keeps the answer, but
  // connections over the old link have to be made again.
  void reachabilityChanged();

  std::unique_ptr<platform::net::DefaultRouteMonitor> monitor_;
  std::mutex mutex_;
  std::optional<int> forced_;
  int forcedInterface_ = 0;
  bool assumeNetwork_ = false;
  int published_ = kNetworkStatusNotReachableValue;
  int publishedInterface_ = 0;
};
