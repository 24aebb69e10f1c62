/*
 * Holds a WebSocket link to the host application on this machine, watches whether that process
 * still runs, and turns meeting events into JSON commands and back. Socket signals arrive on the
 * main thread and carry the generation number of their connection; the work then hops to the
 * link's serial queue, where a report with an outdated number is dropped. An open link starts the
 * ping timer, while a failure, a close or too many unanswered pings leads to a delayed
 * reconnection or, when the remembered host process is gone, to a notification. The manager class
 * at the end picks the address, routes incoming commands to the owner's handlers and builds
 * outgoing ones. It must install its message block before connecting.
 */
#include "app/core/qv_pre_meeting_socket_mgr.h"

#include "app/core/guarded.h"
#include "app/core/qv_meeting_gcd_timer_manager.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_web_socket_reports.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"

#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace dispatch = platform::dispatch;

// The state numbers reported by the socket helper are written into readyState_ unconverted, so
// both sets of constants have to agree; a mismatch would make checks against kReadyOpen and
// kReadyClosed test the wrong state.
static_assert(QvPreSocketObj::kReadyConnecting == kWdSDKWebSocketConnecting &&
              QvPreSocketObj::kReadyOpen == kWdSDKWebSocketOpen && QvPreSocketObj::kReadyClosing == kWdSDKWebSocketClosing &&
              QvPreSocketObj::kReadyClosed == kWdSDKWebSocketClosed);

namespace {

constexpr int64_t kChatForbiddenRange = 4;

void flowLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// One override for the whole process, built on first use. An empty function means that the real
// process list is read.
Guarded<std::function<QvPreSocketObj::ProcessList()>>& processListOverride() {
  static Guarded<std::function<QvPreSocketObj::ProcessList()>> fn;
  return fn;
}

Guarded<std::string>& ownExecutableOverride() {
  static Guarded<std::string> path;
  return path;
}

// The primary address is used by each open(); the fallback replaces it after a failure other than
// a refused connection. The default fallback names the loopback address directly, so it needs no
// lookup of "localhost".
struct HostUrls {
  std::string primary = QvPreMeetingSocketMgr::kHostUrl;
  std::string fallback = QvPreSocketObj::kFallbackUrl;
};

Guarded<HostUrls>& hostUrls() {
  static Guarded<HostUrls> urls;
  return urls;
}

std::string ownExecutable() {
  std::string path = ownExecutableOverride().get();
  if (!path.empty()) return path;
  std::error_code error;
  // The error_code overload makes a failed read give an empty string instead of throwing.
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// Compact text from the serializer; spaces inside texts stay as they are.
std::string compactJson(const nlohmann::json& value) {
  // Indent -1 keeps the text on one line. The replace handler puts a substitute character in place
  // of invalid UTF-8, where the default handler would throw out of a queue block.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// --- QvPreSocketObj ---

std::shared_ptr<QvPreSocketObj> QvPreSocketObj::create() { return std::shared_ptr<QvPreSocketObj>(new QvPreSocketObj()); }

QvPreSocketObj::QvPreSocketObj() : serialQueue_(dispatch::createSerialQueue(kQueueLabel)) {}

QvPreSocketObj::~QvPreSocketObj() {
  // shared_from_this() can't be used during destruction, so dropLink() is no option here; the raw
  // socket pointer alone is handed over, and the block doesn't touch this object.
  if (QWebSocket* socket = webSocket_) {
    webSocket_ = nullptr;
    // The socket belongs to the main thread: let it go there.
    dispatch::mainQueue()->async([socket] {
      socket->disconnect();
      socket->abort();
      socket->deleteLater();
    });
  }
}

void QvPreSocketObj::setMsgBlock(MsgBlock block) {
  std::lock_guard<std::mutex> lock(mutex_);
  msgBlock_ = std::move(block);
}

std::string QvPreSocketObj::currentUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentUrl_;
}

int64_t QvPreSocketObj::pingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pingCount_;
}

int64_t QvPreSocketObj::pongCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pongCount_;
}

// The outcome arrives later through onOpened() or onFailed(), which move `result` out, so it runs
// at most once. It must not be empty: onOpened() starts the keep-alive only after calling a block.
void QvPreSocketObj::connectWithUrl(const std::string& url, ConnectBlock result) {
  stopped_ = false;
  auto self = shared_from_this();
  serialQueue_->async([self, url, result = std::move(result)]() mutable {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->currentUrl_ = url;
      self->connectBlock_ = std::move(result);
    }
    // Raising the number makes reports of the previous connection stale before the new socket
    // exists. The same number travels with the new socket's callbacks.
    const uint64_t generation = ++self->generation_;
    self->hasSocket_ = true;
    self->readyState_ = kReadyConnecting;
    flowLog("[mac-rtc][local ws] socket open - " + url);
    dispatch::mainQueue()->async([self, url, generation] { self->openOnMain(url, generation); });
  });
}

void QvPreSocketObj::openOnMain(const std::string& url, uint64_t generation) {
  // The old socket goes first, even when this request is itself outdated. If two connects are
  // queued, say generations 4 and 5, the call for 4 sees 5 as current and creates nothing, so only
  // one socket remains.
  dropSocketOnMain();
  if (!isCurrent(generation)) return;
  auto* socket = new QWebSocket();
  webSocket_ = socket;
  // The callbacks hold the link weakly: a socket that is still open must not keep the object alive
  // after its owners let go.
  std::weak_ptr<QvPreSocketObj> weak = weak_from_this();
  wdsdk_connectWebSocketReports(
      socket, {.readyStateChanged =
                   [this, weak, generation](int state) {
                     // The state is stored straight from the main thread, unlike the other
                     // reports, which go through the serial queue. Using `this` is fine here
                     // because the locked `self` keeps the object alive during the call.
                     if (auto self = weak.lock(); self && isCurrent(generation)) readyState_ = state;
                   },
               .opened = [weak, generation] {
                 if (auto self = weak.lock()) self->onOpened(generation);
               },
               .failed = [weak, generation](const std::string& error) {
                 if (auto self = weak.lock()) self->onFailed(generation, error);
               },
               .closed = [weak, generation](int code, const std::string& reason) {
                 if (auto self = weak.lock()) self->onClosed(generation, code, reason);
               },
               // The host going away mid-link is a close: the host check follows at once.
               .errorAfterOpenIsClose = true});
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak, generation](const QString& text) {
    if (auto self = weak.lock()) self->onText(generation, text.toStdString());
  });
  QObject::connect(socket, &QWebSocket::pong, socket, [weak, generation](quint64, const QByteArray&) {
    if (auto self = weak.lock()) self->onPong(generation);
  });
  QWebSocketHandshakeOptions options;
  options.setSubprotocols({QString::fromLatin1(kSubProtocol)});
  socket->open(QUrl(QString::fromStdString(url)), options);
}

void QvPreSocketObj::dropSocketOnMain() {
  if (QWebSocket* socket = webSocket_) {
    webSocket_ = nullptr;
    socket->disconnect();  // detached first: an owner's disconnect gives no close report
    socket->abort();
    socket->deleteLater();
  }
}

void QvPreSocketObj::onOpened(uint64_t generation) {
  auto self = shared_from_this();
  // The lookup reads every process's entry under /proc: never on the GUI thread.
  serialQueue_->async([self, generation] {
    // The host is looked up while the link has just opened, which is when it can be expected to
    // run. checkPreModuleExist() later compares against this pid.
    self->storePreModuleProcessPid();
    // The lookup takes time, and the link may have been dropped or replaced meanwhile; without
    // this second check an old connection could be marked open.
    if (!self->isCurrent(generation)) return;
    self->readyState_ = kReadyOpen;
    ConnectBlock block;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Taken out under the lock but called after it, since mutex_ isn't recursive and the block
      // may call back into this object.
      block = std::move(self->connectBlock_);
      self->connectBlock_ = nullptr;
    }
    if (!block) return;
    block(true);
    // Reconnections also get here, because reconnectWS() passes a block that does nothing rather
    // than an empty one.
    self->startTimer();
  });
}

void QvPreSocketObj::onFailed(uint64_t generation, const std::string& error) {
  auto self = shared_from_this();
  serialQueue_->async([self, generation, error] {
    if (!self->isCurrent(generation)) return;
    self->readyState_ = kReadyClosed;
    ConnectBlock block;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      block = std::move(self->connectBlock_);
      self->connectBlock_ = nullptr;
    }
    if (block) block(false);
    flowLog("[mac-rtc][local ws] fail - " + error);
    // A refused connection means nothing listens at the address, so the quick retries are skipped
    // and the host process is checked at once.
    if (error.find("Connection refused") != std::string::npos) {
      self->checkPreModuleExist();
      // Cleared so that the next run of other failures gets its full number of quick retries.
      self->connectionFailCount_ = 0;
    } else if (self->connectionFailCount_ <= kQuickRetryLimit) {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Later reconnections read currentUrl_, so they stay on the fallback until open() passes
        // the primary address again.
        self->currentUrl_ = hostUrls().get().fallback;
      }
      // With a limit of 2, failures that find the count at 0, 1 and 2 each retry. The fourth finds
      // 3, checks the host process and starts again from 0.
      ++self->connectionFailCount_;
      self->reconnectWS();
    } else {
      self->checkPreModuleExist();
      self->connectionFailCount_ = 0;
    }
  });
}

void QvPreSocketObj::onClosed(uint64_t generation, int code, const std::string& reason) {
  auto self = shared_from_this();
  serialQueue_->async([self, generation, code, reason] {
    if (!self->isCurrent(generation)) return;
    self->readyState_ = kReadyClosed;
    flowLog("[mac-rtc][local ws] closed - " + std::to_string(code) + ":" + reason);
    // A link that had been open gets no quick retries: whether to reconnect depends on the host
    // process alone.
    self->checkPreModuleExist();
  });
}

void QvPreSocketObj::onPong(uint64_t generation) {
  auto self = shared_from_this();
  serialQueue_->async([self, generation] {
    if (!self->isCurrent(generation)) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    // One answer settles the whole backlog: with 5 pings sent and 2 counted as answered, the count
    // jumps to 5. What matters is that the host still reads, not which ping it answered.
    self->pongCount_ = self->pingCount_;
  });
}

void QvPreSocketObj::onText(uint64_t generation, const std::string& text) {
  auto self = shared_from_this();
  serialQueue_->async([self, generation, text] {
    if (!self->isCurrent(generation)) return;
    // Must come before the parsing, so that text refused for its nesting never becomes a JSON
    // value that the masking, filtering and dumping below would have to walk.
    if (wdsdk_refuseDeepJson(text, "[mac-rtc][local ws] receive")) return;
    // With exceptions switched off, bad input gives a discarded value, which is tested next. Valid
    // JSON that is no object, such as a bare number, is logged but goes no further.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      flowLog("[mac-rtc][local ws] receive - non json obj");
      return;
    }
    flowLog("[mac-rtc][local ws] receive - " + compactJson(WdSDKLogMasker::masked(parsed)));
    if (!parsed.is_object()) return;
    const nlohmann::json message = WdSDKCommonTool::exceptionalDataFilter(parsed);
    const auto command = message.find("command");
    if (command == message.end()) return;
    // The host may answer with this text command or with a WebSocket pong frame; both settle the
    // ping count. The text form ends here and doesn't reach the message block.
    if (command->is_string() && *command == "PONG") {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->pongCount_ = self->pingCount_;
      return;
    }
    MsgBlock block;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Copied, not moved, since it serves each later message too. Calling the copy outside the
      // lock lets a block replace itself through setMsgBlock().
      block = self->msgBlock_;
    }
    if (block) block(message);
  });
}

// The JSON becomes text on the link queue and is sent on the main thread, where the socket lives.
// Nothing is kept for later: if no socket exists by then, the command is logged and dropped, and
// `sent` still runs.
void QvPreSocketObj::sendData(const nlohmann::json& dic, std::function<void()> sent) {
  auto self = shared_from_this();
  serialQueue_->async([self, dic, sent = std::move(sent)]() mutable {
    const std::string text = compactJson(dic);
    dispatch::mainQueue()->async([self, text, sent = std::move(sent)] {
      // Flushing is asked for only when a caller waits on `sent`, who may end the process right
      // after it.
      self->sendFrameOnMain(text, false, static_cast<bool>(sent));
      if (sent) sent();
    });
  });
}

void QvPreSocketObj::sendFrameOnMain(const std::string& text, bool alsoPingFrame, bool flush) {
  QWebSocket* socket = webSocket_;
  if (!socket) {
    flowLog("[mac-rtc][local ws] send cmd - " + text + ", no connection");
    return;
  }
  const qint64 sent = socket->sendTextMessage(QString::fromStdString(text));
  // The log line has a fixed shape, so "(null)" stands where there is no error to print. The
  // socket's error text is read only if the send failed or the socket isn't connected.
  const std::string error = sent < 0 || socket->state() != QAbstractSocket::ConnectedState
                                ? socket->errorString().toStdString()
                                : std::string("(null)");
  flowLog("[mac-rtc][local ws] send cmd - " + text + ", " + error);
  if (alsoPingFrame) socket->ping();
  if (flush) socket->flush();
}

// The timer calls this every kPingIntervalSeconds. Against a silent host, nine calls each send a
// ping and raise the gap by one; the tenth finds a gap of 9, drops the link and asks for a
// reconnection.
void QvPreSocketObj::sendPing() {
  auto self = shared_from_this();
  serialQueue_->async([self] {
    if (!self->hasSocket_ || self->connectionState() != kReadyOpen) return;
    bool pingFrame = false;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->pingCount_ - self->pongCount_ < kMaxMissedPongs) {
        ++self->pingCount_;
        pingFrame = true;
      }
    }
    if (!pingFrame) {
      // Nine pings unanswered: the host no longer reads, though the socket
      // still says open. Drop it, so the reconnection finds it closed.
      self->dropLink();
      self->reconnectWS();
      return;
    }
    const std::string text = compactJson({{"command", "PING"}});
    // The text command and a ping frame go out together but count as a single ping, so either kind
    // of answer is enough.
    dispatch::mainQueue()->async([self, text] { self->sendFrameOnMain(text, true); });
  });
}

void QvPreSocketObj::startTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both counts restart with each opened link; otherwise pings left unanswered on the previous
    // one would count against the new one.
    pingCount_ = 0;
    pongCount_ = 0;
  }
  QvMeetingGCDTimerManager& timers = QvMeetingGCDTimerManager::sharedInstance();
  // Cancelling by name first keeps a reopened link from having two timers, which would double the
  // rate at which pings are counted.
  timers.cancelTimerWithName(kPingTimerName);
  std::weak_ptr<QvPreSocketObj> weak = weak_from_this();
  timers.scheduledDispatchTimerWithName(kPingTimerName, kPingIntervalSeconds, nullptr, true, false, [weak] {
    if (auto self = weak.lock()) self->sendPing();
  });
}

void QvPreSocketObj::stopTimer() { QvMeetingGCDTimerManager::sharedInstance().cancelTimerWithName(kPingTimerName); }

void QvPreSocketObj::reconnectWS() {
  // The exchange lets only one reconnection wait at a time: of several failures during the delay,
  // the first schedules it and the others return here.
  if (stopped_ || isReconnecting_.exchange(true)) return;
  std::weak_ptr<QvPreSocketObj> weak = weak_from_this();
  const auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(kReconnectDelaySeconds));
  serialQueue_->after(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // State is read again after the delay, as the owner may have disconnected or another connect
    // may have succeeded. The block is deliberately not empty, since onOpened() would otherwise
    // skip the keep-alive.
    if (!self->stopped_ && self->connectionState() != kReadyOpen) self->connectWithUrl(self->currentUrl(), [](bool) {});
    // Cleared once the attempt is queued, not once it succeeds. Its failure is handled later on
    // this same queue and must find the flag down to schedule the next attempt.
    self->isReconnecting_ = false;
  });
}

void QvPreSocketObj::disconnect() {
  // Set before the link is dropped, so that a reconnection already waiting finds it and gives up.
  // sendPing() calls dropLink() without it precisely because it wants to reconnect.
  stopped_ = true;
  dropLink();
}

void QvPreSocketObj::dropLink() {
  stopTimer();
  // This has to happen before the socket is let go on the main thread: reports already waiting in
  // the serial queue are then dropped instead of starting a host check.
  ++generation_;  // reports of the old socket are ignored from now on
  hasSocket_ = false;
  readyState_ = kReadyClosed;
  auto self = shared_from_this();
  dispatch::performOnMain([self] { self->dropSocketOnMain(); });
}

void QvPreSocketObj::disconnectWebSocket() {
  auto self = shared_from_this();
  serialQueue_->async([self] {
    if (self->hasSocket_ && self->connectionState() != kReadyClosed) self->disconnect();
  });
}

void QvPreSocketObj::storePreModuleProcessPid() {
  preModuleProcessId_ = tryGetpreModuleProcessid();
  flowLog("[mac-rtc] 入会存储会前应用 pid : " + std::to_string(preModuleProcessId_.load()));
}

void QvPreSocketObj::checkPreModuleExist() {
  const int now = tryGetpreModuleProcessid();
  const int stored = preModuleProcessId_.load();
  flowLog("[mac-rtc] 收到会前 ws close，检查会前应用 pid : " + std::to_string(now) + "， 入会时记录的会前 pid : " +
          std::to_string(stored));
  // With no pid on record (-1) nothing can be said about the host, so the link just retries. With
  // 812 stored, finding 812 again retries, while finding -1 or 950 counts as gone: a restarted
  // host is not the one the meeting was joined from.
  if (stored == -1 || now == stored) {
    flowLog("[mac-rtc] 收到会前 ws close，但能找到会前进程 - 不触发杀进程操作，尝试重连 ws");
    reconnectWS();
    return;
  }
  flowLog("[mac-rtc] 收到会前 ws close, 找不到会前应用 - 杀进程");
  // Only announces the loss and schedules no reconnection; what follows is up to whoever observes
  // the notification.
  platform::foundation::NotificationCenter::defaultCenter().post(kConnectionLostNotification);
}

namespace {
// The host's installation: this executable's path without the client's place in it.
std::string hostPrefix(const std::string& ownExecutable) {
  // For example, "/opt/Host/Resources/corandel/Meeting/linux/bin/Corandel" gives "/opt/Host/". A
  // path without the client's part stays whole, so outside a host installation a search will
  // normally find nothing.
  std::string prefix = ownExecutable;
  const std::string inHost = QvPreSocketObj::kClientPathInHost;
  if (const size_t at = prefix.find(inHost); at != std::string::npos) prefix.erase(at, inHost.size());
  return prefix;
}
}  // namespace

int QvPreSocketObj::tryGetpreModuleProcessid() {
  const std::string own = ownExecutable();
  flowLog("[mac-rtc] application excutable path: " + own + " - prefix: " + hostPrefix(own));
  auto list = processListOverride().get();
  return findHostProcess(own, list ? list() : runningProcesses());
}

int QvPreSocketObj::findHostProcess(const std::string& ownExecutable, const ProcessList& processes) {
  const std::string prefix = hostPrefix(ownExecutable);
  for (const auto& [pid, path] : processes) {
    // rfind() with position 0 is a test for "starts with". Comparing whole paths also leaves out
    // other running instances of this client, which lie under the same prefix.
    if (path != ownExecutable && path.rfind(prefix, 0) == 0) return pid;
  }
  return -1;
}

QvPreSocketObj::ProcessList QvPreSocketObj::runningProcesses() {
  ProcessList list;
  std::error_code error;
  // An unreadable directory sets the error and gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process directories are named by their pid; other entries such as "self" or "meminfo" are
    // skipped, which also keeps std::stoi() away from text that is no number.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
    // A link that can't be read, as for kernel threads, processes of other users or ones that have
    // just ended, leaves that process out.
    if (!linkError && !exe.empty()) list.emplace_back(std::stoi(name), exe);
  }
  // Directory order isn't fixed, and findHostProcess() takes the first match. With several host
  // processes, say 812 and 840, sorting makes both lookups pick 812, so the later comparison
  // holds.
  std::sort(list.begin(), list.end());
  return list;
}

void QvPreSocketObj::setProcessListForTesting(std::function<ProcessList()> list) { processListOverride().set(std::move(list)); }

void QvPreSocketObj::setOwnExecutableForTesting(std::string path) { ownExecutableOverride().set(std::move(path)); }

// --- QvPreMeetingSocketMgr ---

std::vector<QvPreMeetingSocketMgr::VirtualCameraEntry> QvPreMeetingSocketMgr::virtualCamerasOf(
    const std::string& setting, std::vector<std::string>* rejected) {
  // A positive decimal size without sign or blanks, as "1280".
  const auto size = [](std::string_view text, int* value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, *value);
    // The whole text must be used up: "1280p" fails because parsing stops early, and a number too
    // large for int fails with an error.
    return error == std::errc() && at == end && !text.empty() && text.front() != '-' && *value > 0;
  };
  std::vector<VirtualCameraEntry> entries;
  size_t from = 0;
  while (from <= setting.size()) {
    // Without a further separator find() gives npos, which is cut to the text's length; the step
    // to to + 1 then passes the end and finishes the loop.
    const size_t to = std::min(setting.find(kVirtualCameraSeparator, from), setting.size());
    const std::string_view entry(setting.data() + from, to - from);
    from = to + 1;
    if (entry.empty()) continue;
    const size_t x = entry.find('x');
    const size_t colon = entry.find(':');
    VirtualCameraEntry camera;
    // Only the first 'x' and the first ':' count, so the path may contain both. "1280x720:/a:b"
    // gives 1280, 720 and "/a:b", while "1280:/x" is rejected because its 'x' comes after the
    // colon.
    if (x != std::string_view::npos && colon != std::string_view::npos && x < colon &&
        size(entry.substr(0, x), &camera.width) && size(entry.substr(x + 1, colon - x - 1), &camera.height) &&
        colon + 1 < entry.size()) {
      camera.path = std::string(entry.substr(colon + 1));
      entries.push_back(std::move(camera));
    } else if (rejected) {
      rejected->emplace_back(entry);
    }
  }
  return entries;
}

QvPreMeetingSocketMgr::QvPreMeetingSocketMgr()
    : wsObj_(QvPreSocketObj::create()), handlers_(std::make_shared<Handlers>()) {}

// Queued blocks may keep the link object alive a little longer, so it is told to stop here rather
// than left to its own destructor.
QvPreMeetingSocketMgr::~QvPreMeetingSocketMgr() { wsObj_->disconnect(); }

void QvPreMeetingSocketMgr::setHostUrlForTesting(std::string url) {
  HostUrls urls;
  if (!url.empty()) {
    urls.primary = url;
    QUrl fallback(QString::fromStdString(url));
    fallback.setHost("127.0.0.1");
    urls.fallback = fallback.toString().toStdString();
  }
  hostUrls().set(std::move(urls));
}

void QvPreMeetingSocketMgr::applyHostUrlFromEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An unset or empty variable leaves the current addresses alone. A value replaces even an
    // address set before the first open(), while one set afterwards stays, as this runs once.
    if (const char* url = std::getenv(kHostUrlEnvironmentVariable); url && *url) setHostUrlForTesting(url);
  });
}

void QvPreMeetingSocketMgr::open(std::function<void(bool)> result) {
  applyHostUrlFromEnvironment();
  // The handlers are read when a message comes, so an owner may set them late;
  // they are shared with the link so a late message never reaches a gone owner.
  std::shared_ptr<Handlers> handlers = handlers_;
  wsObj_->setMsgBlock([handlers](const nlohmann::json& message) {
    flowLog("[mac-rtc][local ws] receive - " + compactJson(WdSDKLogMasker::masked(message)));
    // Any local process can reach the port: a command that is no text is no
    // command, dropped here, and the link takes the next message.
    const std::optional<std::string> command = qvimStrForKey(message, "command");
    if (!command) return;
    std::function<void()> handler;
    {
      // The handler is copied under the lock and called after it, so it may itself set handlers.
      // An unknown command leaves it empty and is ignored.
      std::lock_guard<std::mutex> lock(handlers->mutex);
      if (*command == "Quit_Meeting") handler = handlers->onNotifyQuitMeeting;
      if (*command == "Active_Meeting") handler = handlers->onNotifyActiveMeeting;
    }
    if (handler) handler();
  });
  wsObj_->connectWithUrl(hostUrls().get().primary, std::move(result));
}

void QvPreMeetingSocketMgr::close() { wsObj_->disconnectWebSocket(); }

void QvPreMeetingSocketMgr::notifyPreModuleRoomEnteredErrCodeMsg(bool success, int64_t errCode, const std::string& msg) {
  // Either object may be missing, for instance when entering failed; role and chatRange then fall
  // back to 0 and both switches to "off".
  auto me = QvMeetingManager::shared().myself();
  auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  const uint64_t chatRange = info ? info->chatRange() : 0;
  nlohmann::json data = {
      {"result", success ? "success" : "fail"},
      {"role", me ? me->role() : 0},
      {"transSwitchStatus", info && info->allowTranscribe() ? "on" : "off"},
      {"chatForbiddenStatus", chatRange == kChatForbiddenRange ? "on" : "off"},
      {"chatRange", chatRange},
      {"errorCode", success ? 0 : (errCode > 0 ? errCode : -1)},
      {"errorDesc", success ? std::string("成功") : (msg.empty() ? std::string("失败") : msg)},
  };
  wsObj_->sendData({{"command", "Notify_Enter_Meeting"}, {"data", std::move(data)}});
}

void QvPreMeetingSocketMgr::notifyPreModuleQuitMeetingErrCodeMsg(bool isOver, int64_t errCode, const std::string& msg,
                                                                 std::function<void()> sent) {
  wsObj_->sendData({{"command", "Notify_Quit_Meeting"},
                    {"data", {{"isOver", isOver}, {"errorCode", errCode}, {"errorDesc", msg}}}},
                   std::move(sent));
}

void QvPreMeetingSocketMgr::notifyPreModuleOpenFeedback() { wsObj_->sendData({{"command", "Notify_Show_Client_Service"}}); }
