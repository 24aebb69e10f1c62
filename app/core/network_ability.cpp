/*
 * Answers whether the network is reachable and posts a notification when the state or the default
 * route's interface changes. Monitor reports and forced test states meet in reachabilityChanged(),
 * which compares the present state with the one published last. A forced state outranks the
 * assumed network, which outranks the monitor. The methods ending in Locked expect mutex_ to be
 * held already.
 */
#include "app/core/network_ability.h"

#include "platform/net/default_route_monitor.h"

#include <QDebug>
#include <QString>

#include <cstdlib>
#include <cstring>

using platform::foundation::NotificationCenter;

NetworkAbility& NetworkAbility::sharedAbility() {
  // Never destroyed: the monitor thread may still report while statics go away.
  static NetworkAbility* instance = new NetworkAbility();
  return *instance;
}

NetworkAbility::NetworkAbility() : monitor_(std::make_unique<platform::net::DefaultRouteMonitor>()) {
  // Read once, so a later change of the variable has no effect, and only exactly "1" turns it on.
  // Set before start() because the callback may read it on another thread.
  const char* assume = std::getenv(kAssumeNetworkVariable);
  assumeNetwork_ = assume != nullptr && std::strcmp(assume, "1") == 0;
  monitor_->start([this](platform::net::RouteReachability) { reachabilityChanged(); });
  std::lock_guard<std::mutex> lock(mutex_);
  // The starting state is recorded here without a post; an observer that needs it has to query.
  published_ = currentStatusLocked();
  publishedInterface_ = currentInterfaceLocked();
}

// Defined here because unique_ptr needs the complete DefaultRouteMonitor to delete it, and the
// header only declares it.
NetworkAbility::~NetworkAbility() = default;

bool NetworkAbility::isNetworkConnected() { return currentStatus() != kNetworkStatusNotReachableValue; }

bool NetworkAbility::isNetworkWiFi() { return currentStatus() == kNetworkStatusReachableViaWiFiValue; }

bool NetworkAbility::isNetworkWWAN() { return currentStatus() == kNetworkStatusReachableViaWWANValue; }

platform::foundation::ObserverToken NetworkAbility::addNetworkStatusChangedObserver(
    std::function<void(const platform::foundation::Notification&)> observer) {
  return NotificationCenter::defaultCenter().addObserver(kNetworkStatusChangedNotification, std::move(observer));
}

void NetworkAbility::removeNetworkStatusChangedObserver(platform::foundation::ObserverToken token) {
  NotificationCenter::defaultCenter().removeObserver(token);
}

void NetworkAbility::setForcedStatusForTesting(std::optional<int> status, int interfaceIndex) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forced_ = status;
    forcedInterface_ = interfaceIndex;
  }
  // Called after the block has released mutex_: reachabilityChanged() locks it again, and
  // std::mutex is not recursive.
  reachabilityChanged();
}

std::string NetworkAbility::statusName(int status) {
  switch (status) {
    case kNetworkStatusReachableViaWiFiValue:
      return kNetworkStatusReachableViaWiFi;
    case kNetworkStatusReachableViaWWANValue:
      return kNetworkStatusReachableViaWWAN;
    default:
      return kNetworkStatusNotReachable;
  }
}

int NetworkAbility::currentStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentStatusLocked();
}

int NetworkAbility::currentStatusLocked() {
  if (forced_) return *forced_;
  if (assumeNetwork_) return kNetworkStatusReachableViaWiFiValue;
  // The cast relies on the monitor using the same numbers as the kNetworkStatus...Value constants.
  return static_cast<int>(monitor_->currentStatus());
}

int NetworkAbility::currentInterfaceLocked() {
  if (forced_) return forcedInterface_;
  if (assumeNetwork_) return 0;
  return monitor_->currentInterface();
}

void NetworkAbility::reachabilityChanged() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = currentStatusLocked();
    const int interfaceIndex = currentInterfaceLocked();
    // With Wi-Fi published on interface 3, Wi-Fi on interface 2 gets past this line; a second
    // report of interface 2 returns here.
    if (statusName(status) == statusName(published_) && interfaceIndex == publishedInterface_) return;
    published_ = status;
    publishedInterface_ = interfaceIndex;
    name = statusName(status);
  }
  qInfo().noquote() << QStringLiteral("Network status changed %1").arg(QString::fromStdString(name));
  // Posted with mutex_ released, so that an observer can call isNetworkConnected() without a
  // deadlock.
  NotificationCenter::defaultCenter().post(kNetworkStatusChangedNotification, name);
}
