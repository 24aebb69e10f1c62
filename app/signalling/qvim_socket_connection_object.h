#pragma once

#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QSslConfiguration>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QWebSocket;
class WdSDKUserAuthentication;

// Connection events for the owner of a meeting socket. Calls come from
// several threads (the socket's event thread, the main queue, the timer
// queue); implementations move their own work to the main queue.
class QvIMSocketConnectionObjectDelegate {
 public:
  virtual ~QvIMSocketConnectionObjectDelegate() = default;
  // Whether the optional methods below that change the flow are implemented.
  virtual bool respondsToQvimSocketConnSuccess() const { return false; }
  virtual bool respondsToQvimSocketReconnectStart() const { return false; }

  virtual void qvimSocketConnSuccess() {}
  virtual void qvimSocketReconnectSuccess() {}
  virtual void qvimSocketConnectionFail(const std::string& /*error*/, bool /*netAvailable*/) {}
  virtual bool qvimSocketShouldStopReconnect() { return false; }
  virtual void qvimSocketReconnectStart() {}
  virtual void qvimSocketReconnectFail() {}
  virtual void qvimSocketDidReceiveMeetingEnd() {}
  virtual void qvimSocketDidReceiveMeetingRemoteLogin() {}
  virtual void qvimSocketNetworkAvailable(bool /*available*/) {}
};

// The client's link to the meeting service's per-meeting WebSocket: JSON
// commands and binary audio out, commands in, keep-alive and self-repair
// with a fresh token. The Qt socket lives on the main thread; frames are
// built on "qvim_ws_send" and parsed on "qvim_ws_receive".
class QvIMSocketConnectionObject : public std::enable_shared_from_this<QvIMSocketConnectionObject> {
 public:
  using WsMsgBlk = std::function<void(const nlohmann::json& dic)>;

  static constexpr const char* kSendQueueLabel = "qvim_ws_send";
  static constexpr const char* kReceiveQueueLabel = "qvim_ws_receive";
  static constexpr const char* kSubProtocol = "lan_communication";
  static constexpr const char* kPinPonTimerName = "PingAndPong";
  static constexpr const char* kTimeoverTimerName = "reconnTimeOver";
  static constexpr double kPinPonIntervalSeconds = 8.0;
  static constexpr double kTimeoverSeconds = 60.0;
  static constexpr int64_t kMaxMissedPongs = 9;
  static constexpr int64_t kQuickRetryLimit = 4;
  static constexpr std::chrono::seconds kRetryDelay{5};
  static constexpr std::chrono::seconds kCloseRetryDelay{1};
  static constexpr const char* kTokenSuccessCode = "000000";
  static constexpr const char* kTokenMeetingEndedCode = "100258";
  static constexpr const char* kTokenRemoteLoginCode = "100257";
  static constexpr int kReadyConnecting = 0;
  static constexpr int kReadyOpen = 1;
  static constexpr int kReadyClosing = 2;
  static constexpr int kReadyClosed = 3;

  static std::shared_ptr<QvIMSocketConnectionObject> create();
  ~QvIMSocketConnectionObject();
  QvIMSocketConnectionObject(const QvIMSocketConnectionObject&) = delete;
  QvIMSocketConnectionObject& operator=(const QvIMSocketConnectionObject&) = delete;

  void connectWithUrl(const std::string& url);
  // Drops the call unless the socket is open now; binary sends a non-empty buffer only.
  void sendData(const nlohmann::json& dic, bool isBuffer = false, const QByteArray& bufferData = {});
  void disconnect();
  void reconnectWS(const std::string& reason);

  void startTimeoverTimer();
  void stopTimeoverTimer();
  void startPinPonTimer();
  void stopPinPonTimer();
  void pinPonTimerAction();
  void sendPing();
  void timeoverAction();

  int connectionState() const;
  bool netAvailable() const;
  std::string netType() const;
  void responseHandle(const nlohmann::json& dic);
  void getCurrentToken();
  void setupNetworkWatcher();

  WsMsgBlk wsMsgBlk() const;
  void setWsMsgBlk(WsMsgBlk block);
  std::shared_ptr<QvIMSocketConnectionObjectDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<QvIMSocketConnectionObjectDelegate>& delegate);
  std::string currentUrl() const;
  bool connSuccessCalled() const { return connSuccessCalled_.load(); }
  bool timeoverTimerStarted() const { return timeoverTimerStarted_.load(); }
  int64_t pingCount() const;
  int64_t pongCount() const;
  bool isConnecting() const { return isConnecting_.load(); }
  int64_t reconnectFailCount() const { return reconnectFailCount_.load(); }
  // Registry names of this object's keep-alive and time-over timers.
  const std::string& pinPonTimerName() const { return pinPonTimerName_; }
  const std::string& timeoverTimerName() const { return timeoverTimerName_; }
  const std::shared_ptr<platform::dispatch::Queue>& serialQueue() const { return serialQueue_; }
  const std::shared_ptr<platform::dispatch::Queue>& serialQueueReceive() const { return serialQueueReceive_; }

  // Tests only: the TLS settings of new sockets (a test CA); none: the system's.
  static void setSslConfigurationForTesting(std::optional<QSslConfiguration> configuration);

 private:
  QvIMSocketConnectionObject();
  explicit QvIMSocketConnectionObject(uint64_t instance);
  void openSocketOnMain(const std::string& url, uint64_t generation);
  void dropSocketOnMain();
  void onOpened(uint64_t generation);
  void onFailed(uint64_t generation, const std::string& error);
  void onClosed(uint64_t generation, int code, const std::string& reason);
  void onText(uint64_t generation, const QString& text);
  void retryAfterFailure();
  void forceReconnectHalfOpen(const std::string& reason);
  // The reconnect step. The owner's own request (reconnectWS) also runs
  // after its disconnect; the object's retries, keep-alive and network
  // watcher end there.
  void reconnect(const std::string& reason, bool askedByOwner);
  void qvmeetingGetCurrentToken();
  void tokenReplied(const nlohmann::json& reply);
  bool isCurrent(uint64_t generation) const { return generation == generation_.load(); }

  const std::shared_ptr<platform::dispatch::Queue> serialQueue_;
  const std::shared_ptr<platform::dispatch::Queue> serialQueueReceive_;
  const std::string pinPonTimerName_;
  const std::string timeoverTimerName_;

  mutable std::mutex mutex_;  // guards the members below it up to the atomics
  WsMsgBlk wsMsgBlk_;
  std::weak_ptr<QvIMSocketConnectionObjectDelegate> delegate_;
  std::string currentUrl_;
  int64_t pingCount_ = 0;
  int64_t pongCount_ = 0;

  std::atomic<bool> connSuccessCalled_{false};
  std::atomic<bool> timeoverTimerStarted_{false};
  std::atomic<bool> isConnecting_{false};
  std::atomic<bool> stopped_{false};  // the owner disconnected: pending retry steps end
  std::atomic<int64_t> reconnectFailCount_{0};
  std::atomic<int> readyState_{kReadyConnecting};
  std::atomic<bool> hasSocket_{false};
  std::atomic<uint64_t> generation_{0};  // of the current socket; events of older ones are ignored
  std::atomic<bool> watcherStarted_{false};
  platform::foundation::ObserverToken reach_;

  // Main thread only.
  QWebSocket* webSocket_ = nullptr;
  std::shared_ptr<WdSDKUserAuthentication> reqMgr_;
};
