#pragma once

#include "platform/dispatch/queue.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QWebSocket;

// The WebSocket client of the host link: keep-alive, reconnection and the
// watch on the host process. All link work runs on the serial queue
// "local_ws"; the Qt socket itself lives on the main thread.
class QvPreSocketObj : public std::enable_shared_from_this<QvPreSocketObj> {
 public:
  using ConnectBlock = std::function<void(bool opened)>;
  using MsgBlock = std::function<void(const nlohmann::json& message)>;
  using ProcessList = std::vector<std::pair<int, std::string>>;  // pid, executable path

  static constexpr const char* kQueueLabel = "local_ws";
  static constexpr const char* kSubProtocol = "lan_communication";
  static constexpr const char* kFallbackUrl = "ws://127.0.0.1:4673";
  // Distinct from the meeting socket's timers, so neither keep-alive touches the other.
  static constexpr const char* kPingTimerName = "PreModuleLinkPing";
  static constexpr double kPingIntervalSeconds = 8.0;
  static constexpr int64_t kMaxMissedPongs = 9;
  static constexpr int64_t kQuickRetryLimit = 2;
  static constexpr double kReconnectDelaySeconds = 8.0;
  // Where the client lies inside the host application's installation.
  static constexpr const char* kClientPathInHost = "Resources/corandel/Meeting/linux/bin/Corandel";
  static constexpr const char* kConnectionLostNotification = "QvIMPreModuleConnectionLost";
  static constexpr int kReadyConnecting = 0;
  static constexpr int kReadyOpen = 1;
  static constexpr int kReadyClosing = 2;
  static constexpr int kReadyClosed = 3;

  static std::shared_ptr<QvPreSocketObj> create();
  ~QvPreSocketObj();
  QvPreSocketObj(const QvPreSocketObj&) = delete;
  QvPreSocketObj& operator=(const QvPreSocketObj&) = delete;

  void connectWithUrl(const std::string& url, ConnectBlock result);
  // `sent`, when given, runs on the main queue once the frame has been handed
  // to the socket and flushed (or found no socket), e.g. before the process ends.
  void sendData(const nlohmann::json& dic, std::function<void()> sent = {});
  void sendPing();
  // Stops everything now; a pending reconnection is dropped.
  void disconnect();
  // The same on the link queue, when a connection exists and is not closed.
  void disconnectWebSocket();
  void reconnectWS();
  void startTimer();
  void stopTimer();
  int connectionState() const { return readyState_.load(); }
  void storePreModuleProcessPid();
  void checkPreModuleExist();
  int tryGetpreModuleProcessid();

  void setMsgBlock(MsgBlock block);
  std::string currentUrl() const;
  int64_t pingCount() const;
  int64_t pongCount() const;
  int64_t connectionFailCount() const { return connectionFailCount_.load(); }
  bool isReconnecting() const { return isReconnecting_.load(); }
  int preModuleProcessId() const { return preModuleProcessId_.load(); }
  const std::shared_ptr<platform::dispatch::Queue>& serialQueue() const { return serialQueue_; }

  // The first other process whose executable path begins with the host's
  // prefix (this executable's path without kClientPathInHost); -1 for none.
  static int findHostProcess(const std::string& ownExecutable, const ProcessList& processes);
  // Running processes from /proc, in pid order.
  static ProcessList runningProcesses();
  // Tests: replace the process list (empty function: the real one).
  static void setProcessListForTesting(std::function<ProcessList()> list);
  static void setOwnExecutableForTesting(std::string path);

 private:
  QvPreSocketObj();
  void openOnMain(const std::string& url, uint64_t generation);
  void dropSocketOnMain();
  // Stops the keep-alive and lets the socket go without a close report.
  void dropLink();
  void onOpened(uint64_t generation);
  void onFailed(uint64_t generation, const std::string& error);
  void onClosed(uint64_t generation, int code, const std::string& reason);
  void onText(uint64_t generation, const std::string& text);
  void onPong(uint64_t generation);
  bool isCurrent(uint64_t generation) const { return generation == generation_.load(); }
  void sendFrameOnMain(const std::string& text, bool alsoPingFrame, bool flush = false);

  const std::shared_ptr<platform::dispatch::Queue> serialQueue_;

  mutable std::mutex mutex_;  // guards the members below it up to the atomics
  std::string currentUrl_;
  ConnectBlock connectBlock_;
  MsgBlock msgBlock_;
  int64_t pingCount_ = 0;
  int64_t pongCount_ = 0;

  std::atomic<bool> isReconnecting_{false};
  std::atomic<bool> stopped_{false};  // the owner disconnected: no reconnection outlives it
  std::atomic<int64_t> connectionFailCount_{0};
  std::atomic<int> preModuleProcessId_{-1};
  std::atomic<int> readyState_{kReadyClosed};
  std::atomic<bool> hasSocket_{false};
  std::atomic<uint64_t> generation_{0};

  QWebSocket* webSocket_ = nullptr;  // main thread only
};

// The host-link commands over one QvPreSocketObj. Handlers run on the link
// queue; owners move to the main thread themselves.
class QvPreMeetingSocketMgr {
 public:
  static constexpr const char* kHostUrl = "ws://localhost:4673";
  // Test and deployment setting: the host link's address instead of the
  // host's fixed local port, read once at the first open.
  static constexpr const char* kHostUrlEnvironmentVariable = "CORANDEL_HOST_LINK_URL";
  // Test setting of the binary: entries "<width>x<height>:<path>" of raw
  // NV12 frames, joined by kVirtualCameraSeparator, one looped camera each
  // that the process then has instead of the machine's. The separator is
  // ';' because it never occurs in the test folders' paths (':' may).
  static constexpr const char* kVirtualCameraEnvironmentVariable = "CORANDEL_VIRTUAL_CAMERA_NV12";
  static constexpr char kVirtualCameraSeparator = ';';
  struct VirtualCameraEntry {
    int width = 0;
    int height = 0;
    std::string path;
  };
  // The setting's well-formed entries in order; every other entry (empty
  // ones aside) is skipped and quoted in *rejected.
  static std::vector<VirtualCameraEntry> virtualCamerasOf(const std::string& setting,
                                                          std::vector<std::string>* rejected = nullptr);

  QvPreMeetingSocketMgr();
  ~QvPreMeetingSocketMgr();
  QvPreMeetingSocketMgr(const QvPreMeetingSocketMgr&) = delete;
  QvPreMeetingSocketMgr& operator=(const QvPreMeetingSocketMgr&) = delete;

  void open(std::function<void(bool)> result);
  void close();
  void notifyPreModuleRoomEnteredErrCodeMsg(bool success, int64_t errCode, const std::string& msg);
  // `sent` as for QvPreSocketObj::sendData.
  void notifyPreModuleQuitMeetingErrCodeMsg(bool isOver, int64_t errCode, const std::string& msg,
                                            std::function<void()> sent = {});
  void notifyPreModuleOpenFeedback();

  void setOnNotifyQuitMeeting(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(handlers_->mutex);
    handlers_->onNotifyQuitMeeting = std::move(handler);
  }
  void setOnNotifyActiveMeeting(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(handlers_->mutex);
    handlers_->onNotifyActiveMeeting = std::move(handler);
  }

  const std::shared_ptr<QvPreSocketObj>& wsObj() const { return wsObj_; }

  // Tests: the host's address instead of kHostUrl (its fallback follows the port).
  static void setHostUrlForTesting(std::string url);

 private:
  static void applyHostUrlFromEnvironment();

  struct Handlers {
    std::mutex mutex;
    std::function<void()> onNotifyQuitMeeting;
    std::function<void()> onNotifyActiveMeeting;
  };

  std::shared_ptr<QvPreSocketObj> wsObj_;
  std::shared_ptr<Handlers> handlers_;
};
