/*
 * Keeps one meeting's signalling WebSocket alive: it connects, sends and receives JSON commands,
 * checks the link by ping and pong, and reconnects with a fresh token when the link fails. The
 * socket itself is created, used and dropped on the main thread, while JSON work runs on two
 * serial queues, one for sending and one for receiving. A generation number, raised by each
 * connect, reconnect and disconnect, marks events and pending opens of an earlier socket as stale.
 * Failures, closes, missed pongs and network recovery all lead to reconnect(), which asks for a
 * token and comes back to connectWithUrl(). The delegate hears about the outcomes, and mutex_
 * guards the URL, the ping counts, the message block and the delegate.
 */
#include "app/signalling/qvim_socket_connection_object.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_gcd_timer_manager.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdm_http_request.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/core/wdsdk_web_socket_reports.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <algorithm>
#include <cctype>

namespace {

namespace dispatch = platform::dispatch;

constexpr const char* kKeepAliveCommand = "PING";
// Lower case on purpose: incoming commands are lowered before they are compared with it.
constexpr const char* kPongCommand = "pong";
// Both suffixes start with "&", so they extend an address that already has a query.
constexpr const char* kReconnectionSuffix = "&reconnection=true";
constexpr const char* kWaitingRoomSuffix = "&joinWaitingRoom=true";
// Must remain a part of kWaitingRoomSuffix: tokenReplied() looks for it in the previous URL to
// decide whether to add the suffix again.
constexpr const char* kWaitingRoomMarker = "joinWaitingRoom";
constexpr const char* kMask = "***";

std::atomic<uint64_t> gNextInstance{1};

// The socket reports hand over their state numbers unconverted into readyState_, so both sets of
// constants have to agree.
static_assert(QvIMSocketConnectionObject::kReadyConnecting == kWdSDKWebSocketConnecting &&
              QvIMSocketConnectionObject::kReadyOpen == kWdSDKWebSocketOpen &&
              QvIMSocketConnectionObject::kReadyClosing == kWdSDKWebSocketClosing &&
              QvIMSocketConnectionObject::kReadyClosed == kWdSDKWebSocketClosed);

// One number per object, taken once, so two objects made at the same time
// never share a timer name.
std::string timerName(const char* base, uint64_t instance) { return std::string(base) + "#" + std::to_string(instance); }

// Guards the TLS override, which is shared by all connections and not a member of one.
std::mutex& sslMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<QSslConfiguration>& sslOverride() {
  static std::optional<QSslConfiguration> configuration;
  return configuration;
}

std::string lower(std::string text) {
  // Taking unsigned char matters: tolower on a negative char, as in the bytes of UTF-8 Chinese
  // text, is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void connectionFlowLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// A missing command and one that is not a text both give "", so callers can compare without
// checking the type.
std::string commandOf(const nlohmann::json& dic) {
  if (!dic.is_object()) return {};
  auto it = dic.find("command");
  return it != dic.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Chat text is private: lines about chat commands name the command only.
bool carriesChatText(const std::string& lowerCommand) { return lowerCommand.find("message") != std::string::npos; }

// Compact, as the serializer writes it; a text that is no UTF-8 gets a
// replacement character instead of throwing on the queue.
std::string compactJsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Chat commands are rebuilt from scratch instead of masked: "sendMessage" contains "message" once
// lowered, so its line reads {"command":"sendMessage","data":"***"}. Other commands go through the
// general masking.
std::string loggableMessage(const nlohmann::json& dic) {
  const std::string command = commandOf(dic);
  if (carriesChatText(lower(command))) return compactJsonText(nlohmann::json{{"command", command}, {"data", kMask}});
  return compactJsonText(WdSDKUserAuthentication::maskedForLog(dic));
}

}  // namespace

// The object has to live in a shared_ptr from the start, because nearly every asynchronous step
// calls shared_from_this() or weak_from_this().
std::shared_ptr<QvIMSocketConnectionObject> QvIMSocketConnectionObject::create() {
  return std::shared_ptr<QvIMSocketConnectionObject>(new QvIMSocketConnectionObject());
}

// Takes the number once and passes it on, so both timer names of an object carry the same one.
QvIMSocketConnectionObject::QvIMSocketConnectionObject() : QvIMSocketConnectionObject(gNextInstance.fetch_add(1)) {}

// Per object, so a late step of a released connection (the waiting room's)
// never stops or replaces the timers of the next one.
QvIMSocketConnectionObject::QvIMSocketConnectionObject(uint64_t instance)
    : serialQueue_(dispatch::createSerialQueue(kSendQueueLabel)),
      serialQueueReceive_(dispatch::createSerialQueue(kReceiveQueueLabel)),
      pinPonTimerName_(timerName(kPinPonTimerName, instance)),
      timeoverTimerName_(timerName(kTimeoverTimerName, instance)) {}

// Timers and the network observer are registered in shared managers under this object's names, so
// they have to be removed here. Their callbacks hold weak pointers and do not keep the object
// alive.
QvIMSocketConnectionObject::~QvIMSocketConnectionObject() {
  QvMeetingGCDTimerManager::sharedInstance().cancelTimerWithName(pinPonTimerName_);
  QvMeetingGCDTimerManager::sharedInstance().cancelTimerWithName(timeoverTimerName_);
  if (reach_.valid()) NetworkAbility::sharedAbility().removeNetworkStatusChangedObserver(reach_);
  // Only the raw socket pointer is captured: by the time the main thread runs the block, this
  // object may be gone. The signals are disconnected before abort() so that closing reports
  // nothing.
  if (QWebSocket* socket = webSocket_) {
    webSocket_ = nullptr;
    // The socket belongs to the main thread; it goes there.
    dispatch::performOnMain([socket] {
      socket->disconnect();
      socket->abort();
      socket->deleteLater();
    });
  }
  qInfo("QvIMSocketConnectionObject released: %s", pinPonTimerName_.c_str());
}

// Applies to sockets opened afterwards, in every connection object; an empty optional goes back to
// the default configuration.
void QvIMSocketConnectionObject::setSslConfigurationForTesting(std::optional<QSslConfiguration> configuration) {
  std::lock_guard<std::mutex> lock(sslMutex());
  sslOverride() = std::move(configuration);
}

// --- A. Connect ---

void QvIMSocketConnectionObject::connectWithUrl(const std::string& url) {
  // An unusable address returns before any state changes, so a running connection and its URL stay
  // as they were.
  if (url.empty() || (url.find("ws://") == std::string::npos && url.find("wss://") == std::string::npos)) return;
  stopped_ = false;
  isConnecting_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentUrl_ = url;
  }
  connectionFlowLog("[mac-websocket] 开始连接 - " + WdMHttpRequest::maskedURLForLog(url));
  // fetch_add returns the old value, hence the + 1: from 4 the new generation is 5, and events
  // still carrying 4 are ignored.
  const uint64_t generation = generation_.fetch_add(1) + 1;
  // Set before the socket exists, so connectionState() already follows readyState_ while the open
  // waits for the main thread.
  hasSocket_ = true;
  readyState_ = kReadyConnecting;
  auto self = shared_from_this();
  dispatch::performOnMain([self, url, generation] { self->openSocketOnMain(url, generation); });
  setupNetworkWatcher();
}

void QvIMSocketConnectionObject::openSocketOnMain(const std::string& url, uint64_t generation) {
  // A disconnect() or a newer connect may have come in before this block ran; its socket must not
  // be opened any more.
  if (!isCurrent(generation)) return;
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  // The address is already percent-encoded. fromEncoded takes it that way, so token characters are
  // not encoded a second time.
  QNetworkRequest request(QUrl::fromEncoded(QByteArray::fromStdString(url)));
  const QByteArray agent = QByteArray("macos;") + QByteArray::fromStdString(config.XClientAgent()) + ";";
  request.setRawHeader("X-BIZ-VER", QByteArray::fromStdString(config.xBizVer()));
  request.setRawHeader("X-CLIENT-AGENT", agent);
  request.setRawHeader("XClientAgent", agent);
  // The two subtitle headers are left out when no language is chosen, instead of being sent empty.
  if (auto lang = QvIMSubtitleManager::shared().getSubtitleSpeakLanguage())
    request.setRawHeader("lang", QByteArray::fromStdString(*lang));
  if (auto translate = QvIMSubtitleManager::shared().getSubtitleTransportLanguage())
    request.setRawHeader("subtitlesTranslateLang", QByteArray::fromStdString(*translate));
  request.setRawHeader("X-Client-Lang", QByteArray::fromStdString(WdMHttpRequest::clientLanguage()));

  auto* socket = new QWebSocket();
  {
    std::lock_guard<std::mutex> lock(sslMutex());
    if (sslOverride()) socket->setSslConfiguration(*sslOverride());
  }
  webSocket_ = socket;
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  // Each report carries the generation it was made for and only a weak pointer, so a socket
  // neither keeps this object alive nor changes the state of its successor. The first lambda
  // touches the captured this only after weak.lock() has succeeded.
  wdsdk_connectWebSocketReports(
      socket, {.readyStateChanged =
                   [this, weak, generation](int state) {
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
               }});
  // The socket is also the context object, so the connection ends together with it.
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak, generation](const QString& text) {
    if (auto self = weak.lock()) self->onText(generation, text);
  });
  QWebSocketHandshakeOptions options;
  options.setSubprotocols({QString::fromLatin1(kSubProtocol)});
  socket->open(request, options);
}

// Main thread only. deleteLater() instead of delete, because the drop may happen while one of the
// socket's own signals is still being delivered.
void QvIMSocketConnectionObject::dropSocketOnMain() {
  if (QWebSocket* socket = webSocket_) {
    webSocket_ = nullptr;
    socket->disconnect();  // detach from its events first: no close report
    socket->abort();
    socket->deleteLater();
  }
}

// --- B. Send ---

void QvIMSocketConnectionObject::sendData(const nlohmann::json& dic, bool isBuffer, const QByteArray& bufferData) {
  if (connectionState() != kReadyOpen) return;
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  // Two steps: the text is built on the send queue, then handed to the main thread that owns the
  // socket. Both queues run in order, so messages leave in the order of the calls.
  serialQueue_->async([weak, dic, isBuffer, bufferData] {
    auto self = weak.lock();
    if (!self) return;
    if (isBuffer) {
      if (bufferData.isEmpty()) return;
      dispatch::mainQueue()->async([weak, bufferData] {
        auto self = weak.lock();
        // Checked again because the link may have closed or the socket may have been replaced
        // since the first check.
        if (self && self->webSocket_ && self->connectionState() == kReadyOpen)
          self->webSocket_->sendBinaryMessage(bufferData);
      });
      return;
    }
    // Compact output of the serializer: blanks inside texts stay as typed.
    const std::string text = compactJsonText(dic);
    const std::string command = lower(commandOf(dic));
    // Keep-alive and quality messages would flood the log. The whole text is lowered for the
    // search, since the command is sent as "PING".
    if (lower(text).find("ping") == std::string::npos && command != "network_quality")
      connectionFlowLog("[mac-websocket] 发送 - " + loggableMessage(dic));
    dispatch::mainQueue()->async([weak, text] {
      auto self = weak.lock();
      if (self && self->webSocket_ && self->connectionState() == kReadyOpen)
        self->webSocket_->sendTextMessage(QString::fromStdString(text));
    });
  });
}

// --- C. Receive ---

void QvIMSocketConnectionObject::onText(uint64_t generation, const QString& text) {
  if (!isCurrent(generation)) return;
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  serialQueueReceive_->async([weak, raw = text.toStdString()] {
    auto self = weak.lock();
    if (!self) return;
    // The depth check has to come before the parse, which is the step that deep nesting would
    // burden.
    if (wdsdk_refuseDeepJson(raw, "[mac-websocket] 收到消息")) return;
    const auto parsed = wdsdk_objectFromJSONString(raw);
    if (!parsed || !parsed->is_object()) {
      connectionFlowLog("[mac-websocket] 收到消息 - non json object");
      return;
    }
    const std::string command = lower(commandOf(*parsed));
    if (command.find("pong") == std::string::npos && command != "message" && command != "network_quality")
      connectionFlowLog("[mac-websocket] 收到消息 - " + loggableMessage(*parsed));
    // From here on numbers, flags and nulls are texts, which is the form the message block
    // receives. The command used for the comparisons was read from the unfiltered object.
    const nlohmann::json filtered = WdSDKCommonTool::exceptionalDataFilter(*parsed);
    if (!filtered.contains("command")) return;
    if (command == kPongCommand) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // One pong settles all earlier pings: with 3 pings and 1 pong counted, the count becomes 3
      // and the gap 0. A pong stops here and does not reach the message block.
      self->pongCount_ = self->pingCount_;
      return;
    }
    self->responseHandle(filtered);
  });
}

// The block is copied under the lock but called outside it, so it may call setWsMsgBlk() or other
// locking members without deadlocking. For socket messages it runs on the receive queue, not on
// the main thread.
void QvIMSocketConnectionObject::responseHandle(const nlohmann::json& dic) {
  if (!dic.is_object() || !dic.contains("command")) return;
  WsMsgBlk block = wsMsgBlk();
  if (block) block(dic);
}

// --- D. Keep-alive ---

void QvIMSocketConnectionObject::startPinPonTimer() {
  connectionFlowLog("[mac-websocket] 开始 pinpon 计时器");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pingCount_ = 0;
    pongCount_ = 0;
  }
  auto& timers = QvMeetingGCDTimerManager::sharedInstance();
  timers.cancelTimerWithName(pinPonTimerName_);
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  timers.scheduledDispatchTimerWithName(pinPonTimerName_, kPinPonIntervalSeconds, nullptr, true, false, [weak] {
    if (auto self = weak.lock()) self->pinPonTimerAction();
  });
}

void QvIMSocketConnectionObject::stopPinPonTimer() {
  connectionFlowLog("[mac-websocket] 停止 pinpon 计时器");
  QvMeetingGCDTimerManager::sharedInstance().cancelTimerWithName(pinPonTimerName_);
}

void QvIMSocketConnectionObject::pinPonTimerAction() { sendPing(); }

// Each tick sends a JSON ping and then compares the counts. From 4 pings and 4 pongs the next tick
// gives 5 against 4, a gap of 1; without answers it grows by one per tick until it reaches
// kMaxMissedPongs. Only the JSON "pong" closes the gap, not the protocol's own pong frame.
void QvIMSocketConnectionObject::sendPing() {
  if (connectionState() != kReadyOpen) return;
  sendData(nlohmann::json{{"command", kKeepAliveCommand}});
  int64_t pings = 0;
  int64_t pongs = 0;
  bool missed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pingCount_;
    // Copied before the reset below, so the reason text still shows the real counts.
    pings = pingCount_;
    pongs = pongCount_;
    if (pingCount_ - pongCount_ >= kMaxMissedPongs) {
      missed = true;
      pingCount_ = 0;
      pongCount_ = 0;
    }
  }
  if (!missed) {
    std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
    // Goes through the send queue first, like sendData(), so the protocol ping follows the JSON
    // ping queued above.
    serialQueue_->async([weak] {
      dispatch::mainQueue()->async([weak] {
        auto self = weak.lock();
        if (self && self->webSocket_ && self->connectionState() == kReadyOpen) self->webSocket_->ping();
      });
    });
    return;
  }
  forceReconnectHalfOpen("ping:" + std::to_string(pings) + ", pong:" + std::to_string(pongs));
}

// The transport still says open but the service no longer answers: the link
// is half-open, so it is dropped before asking for the reconnect.
void QvIMSocketConnectionObject::forceReconnectHalfOpen(const std::string& reason) {
  auto self = shared_from_this();
  // Taken before the hop to the main thread: if another connect or disconnect comes in between,
  // the newer socket is left alone.
  const uint64_t generation = generation_.load();
  dispatch::mainQueue()->async([self, reason, generation] {
    if (self->isCurrent(generation) && self->webSocket_) {
      self->dropSocketOnMain();
      // Without this the state would still read open and reconnect() would give up at its "already
      // open" check.
      self->hasSocket_ = false;
      self->readyState_ = kReadyClosed;
    }
    self->reconnect(reason, false);
  });
}

// --- E. Events ---

void QvIMSocketConnectionObject::onOpened(uint64_t generation) {
  if (!isCurrent(generation)) return;
  readyState_ = kReadyOpen;
  auto owner = delegate();
  // The first open that an owner accepts is announced as the connection, and later ones of the
  // same object as reconnections. With no owner the flag stays unset, so the first announcement is
  // still to come.
  if (!connSuccessCalled_ && owner && owner->respondsToQvimSocketConnSuccess()) {
    connSuccessCalled_ = true;
    connectionFlowLog("[mac-websocket] 入会后第一次连接成功");
    owner->qvimSocketConnSuccess();
  } else if (owner) {
    owner->qvimSocketReconnectSuccess();
  }
  isConnecting_ = false;
  // A successful open gives the next outage its full set of quick retries, and stopping the
  // time-over ends the countdown of this one.
  reconnectFailCount_ = 0;
  stopTimeoverTimer();
  startPinPonTimer();
}

void QvIMSocketConnectionObject::onFailed(uint64_t generation, const std::string& error) {
  if (!isCurrent(generation)) return;
  readyState_ = kReadyClosed;
  // Cleared before the retry is planned; otherwise reconnect() would take the failed attempt for a
  // running one and stop.
  isConnecting_ = false;
  const bool reachable = netAvailable();
  connectionFlowLog("[mac-websocket] 连接失败 - " + error + " - is net reachable:" + (reachable ? "1" : "0"));
  if (auto owner = delegate()) owner->qvimSocketConnectionFail(error, reachable);
  auto self = shared_from_this();
  dispatch::mainQueue()->after(kRetryDelay, [self] { self->retryAfterFailure(); });
}

// Up to kQuickRetryLimit failures in a row retry at once, after the single delay from onFailed().
// Later ones wait kRetryDelay a second time, so attempts come at a slower pace but do not end by
// themselves.
void QvIMSocketConnectionObject::retryAfterFailure() {
  if (stopped_) return;
  // Called on every failure, but only the first one starts the countdown, so it measures the whole
  // outage.
  startTimeoverTimer();
  if (reconnectFailCount_ < kQuickRetryLimit) {
    const int64_t count = ++reconnectFailCount_;
    reconnect("重连失败, 次数:" + std::to_string(count), false);
    return;
  }
  auto self = shared_from_this();
  dispatch::mainQueue()->after(kRetryDelay, [self] {
    if (!self->stopped_) self->reconnect("重连失败, 次数大于3次", false);
  });
}

void QvIMSocketConnectionObject::onClosed(uint64_t generation, int code, const std::string& reason) {
  if (!isCurrent(generation)) return;
  readyState_ = kReadyClosed;
  connectionFlowLog("[mac-websocket] 收到连接关闭回调 - code " + std::to_string(code) + " - reason " + reason);
  auto self = shared_from_this();
  // stopped_ is read after the delay, not before, because the owner may disconnect in the
  // meantime.
  dispatch::mainQueue()->after(kCloseRetryDelay, [self] {
    if (!self->stopped_) self->reconnect("收到连接关闭回调", false);
  });
}

// --- F. Reconnect ---

void QvIMSocketConnectionObject::reconnectWS(const std::string& reason) { reconnect(reason, true); }

// The checks run on the main thread, so that triggers arriving together, such as a close and a
// network recovery, are handled one by one and the second finds isConnecting_ set.
void QvIMSocketConnectionObject::reconnect(const std::string& reason, bool askedByOwner) {
  auto self = shared_from_this();
  dispatch::performOnMain([self, reason, askedByOwner] {
    connectionFlowLog("[mac-websocket] ws 试图重连 - 原因:" + reason);
    // Disconnecting and then asking for a reconnect is how the owner
    // resynchronises the meeting; nothing else restarts a stopped object.
    if (self->stopped_ && !askedByOwner) return;
    if (self->connectionState() == kReadyOpen) {
      connectionFlowLog("[mac-websocket] ws 试图重连 - 发现连接已打开,中止尝试");
      return;
    }
    // Before the watcher starts netAvailable() answers false without knowing, so only a started
    // watcher may block the attempt.
    if (!self->netAvailable() && self->watcherStarted_) {
      connectionFlowLog("[mac-websocket] ws 试图重连 - 访问不到服务地址,中止尝试");
      return;
    }
    if (self->isConnecting_) {
      connectionFlowLog("[mac-websocket] ws 试图重连 - 发现已经开始重连,中止尝试");
      return;
    }
    self->isConnecting_ = true;
    // Has to be cleared before the token request, because tokenReplied() gives up on a stopped
    // object.
    self->stopped_ = false;
    self->stopPinPonTimer();
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->pingCount_ = 0;
      self->pongCount_ = 0;
    }
    // Raised before the socket is dropped, so nothing the old socket still reports can count as an
    // event of the new attempt.
    self->generation_.fetch_add(1);
    self->dropSocketOnMain();
    self->hasSocket_ = false;
    auto owner = self->delegate();
    if (owner && owner->qvimSocketShouldStopReconnect()) {
      // The owner has ended the meeting. Releasing the flag leaves the object able to take a later
      // attempt.
      self->isConnecting_ = false;
      connectionFlowLog("[mac-websocket] ws 试图重连 - 已触发结束流程,不再重连");
      return;
    }
    if (owner && owner->respondsToQvimSocketReconnectStart()) {
      connectionFlowLog("[mac-rtc][mac-websocket] 开始重新连接");
      owner->qvimSocketReconnectStart();
    }
    self->getCurrentToken();
  });
}

// --- G. Fresh token ---

void QvIMSocketConnectionObject::getCurrentToken() {
  // Outside the stand-alone app the embedding application owns the token;
  // the attempt then stays "connecting" until disconnect.
  if (QvMeetingSdkConfig::shared().isQvMeetingApp()) qvmeetingGetCurrentToken();
}

void QvIMSocketConnectionObject::qvmeetingGetCurrentToken() {
  // Created on first use and kept in a member, so the later token requests reuse it.
  if (!reqMgr_) reqMgr_ = WdSDKUserAuthentication::create();
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  const std::string meetingId = QvMeetingCrtRoomInfoMgr::shared().meetingId().value_or("");
  reqMgr_->getTokenWithMeetingId(meetingId, [weak](const nlohmann::json& reply) {
    if (auto self = weak.lock()) self->tokenReplied(reply);
  });
}

void QvIMSocketConnectionObject::tokenReplied(const nlohmann::json& reply) {
  // The owner disconnected while the request was under way; a late token must not open a socket
  // again.
  if (stopped_) {
    isConnecting_ = false;
    return;
  }
  const nlohmann::json codeValue = WdSDKCommonTool::returnCode(reply);
  const std::string code = codeValue.is_string() ? codeValue.get<std::string>() : std::string();
  if (code == kTokenSuccessCode) {
    const nlohmann::json biz = reply.is_object() && reply.contains("biz") ? reply["biz"] : nlohmann::json();
    if (biz.is_object() && biz.contains("token")) {
      // A token that is no text is written out as JSON, so a number 42 becomes "42".
      const std::string token = biz["token"].is_string() ? biz["token"].get<std::string>() : biz["token"].dump();
      auto& room = QvMeetingCrtRoomInfoMgr::shared();
      // Stored first, so the room already holds the fresh token when wsUrl() is read next.
      room.setInMeetingToken(token);
      // Built from the room's address and not from the previous URL, so the suffixes do not pile
      // up over several reconnects. The waiting-room suffix is carried on through its marker,
      // giving "...&reconnection=true&joinWaitingRoom=true" each time.
      std::string url = room.wsUrl().value_or("") + kReconnectionSuffix;
      const std::string previous = currentUrl();
      if (previous.find(kWaitingRoomMarker) != std::string::npos) url += kWaitingRoomSuffix;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        currentUrl_ = url;
      }
      connectionFlowLog("[mac-websocket] ws 获取token 成功");
    } else {
      connectionFlowLog("[mac-websocket] ws 获取token 失败 - biz 无 token 字段");
    }
    // Also reached when the reply has no token; the attempt then goes on with the URL used before.
    connectWithUrl(currentUrl());
    return;
  }
  connectionFlowLog("[mac-websocket] ws 获取token 失败 - code:" + code);
  auto owner = delegate();
  // An ended meeting and a login elsewhere are final: the owner is told and no socket is opened.
  // Any other code, including a reply without a usable one, falls through to another try with the
  // present URL.
  if (code == kTokenMeetingEndedCode) {
    if (owner) owner->qvimSocketDidReceiveMeetingEnd();
    isConnecting_ = false;
    return;
  }
  if (code == kTokenRemoteLoginCode) {
    if (owner) owner->qvimSocketDidReceiveMeetingRemoteLogin();
    isConnecting_ = false;
    return;
  }
  connectWithUrl(currentUrl());
}

// --- H. Time-over ---

void QvIMSocketConnectionObject::startTimeoverTimer() {
  // exchange() lets one caller start the timer; failures and network losses may ask for it
  // repeatedly without pushing the deadline back.
  if (timeoverTimerStarted_.exchange(true)) {
    connectionFlowLog("[mac-websocket] 试图开始 timeover 计时器 - 发现已经开始");
    return;
  }
  connectionFlowLog("[mac-websocket] 开始 timeover 计时器");
  auto& timers = QvMeetingGCDTimerManager::sharedInstance();
  timers.cancelTimerWithName(timeoverTimerName_);
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  timers.scheduledDispatchTimerWithName(timeoverTimerName_, kTimeoverSeconds, nullptr, false, false, [weak] {
    if (auto self = weak.lock()) self->timeoverAction();
  });
}

void QvIMSocketConnectionObject::stopTimeoverTimer() {
  connectionFlowLog("[mac-websocket] 停止 timeover 计时器");
  QvMeetingGCDTimerManager::sharedInstance().cancelTimerWithName(timeoverTimerName_);
  // Without the reset, the next outage would find the flag set and get no countdown.
  timeoverTimerStarted_ = false;
}

// Only informs the owner. The retries go on until the owner calls disconnect() or an open
// succeeds.
void QvIMSocketConnectionObject::timeoverAction() {
  stopTimeoverTimer();
  connectionFlowLog("[mac-websocket] 1分钟没连上-qvimSocketReconnectFail");
  if (connectionState() == kReadyOpen) {
    connectionFlowLog("[mac-websocket] 1分钟没连上 - 发现连接已打开");
    return;
  }
  if (auto owner = delegate()) owner->qvimSocketReconnectFail();
}

// --- I. Network ---

void QvIMSocketConnectionObject::setupNetworkWatcher() {
  // One observer per object, however often it reconnects; it stays registered until the destructor
  // removes it.
  if (watcherStarted_.exchange(true)) return;
  std::weak_ptr<QvIMSocketConnectionObject> weak = weak_from_this();
  reach_ = NetworkAbility::sharedAbility().addNetworkStatusChangedObserver(
      [weak](const platform::foundation::Notification& note) {
        auto self = weak.lock();
        if (!self) return;
        // A notification without a text counts as not reachable.
        const bool reachable = note.userInfo.is_string() &&
                               note.userInfo.get<std::string>() != NetworkAbility::kNetworkStatusNotReachable;
        if (auto owner = self->delegate()) owner->qvimSocketNetworkAvailable(reachable);
        if (reachable) {
          self->reconnect("网络恢复可用", false);
        } else {
          self->startTimeoverTimer();
        }
      });
}

// False until the watcher has been started, whatever the real network is.
bool QvIMSocketConnectionObject::netAvailable() const {
  return watcherStarted_ && NetworkAbility::sharedAbility().isNetworkConnected();
}

// "WiFi" is also the answer when the kind is not known, so it does not prove a Wi-Fi link.
std::string QvIMSocketConnectionObject::netType() const {
  if (!watcherStarted_) return "WiFi";
  auto& ability = NetworkAbility::sharedAbility();
  if (ability.isNetworkWiFi()) return "WiFi";
  if (ability.isNetworkWWAN()) return "WWAN";
  return "WiFi";
}

// --- J. Disconnect ---

void QvIMSocketConnectionObject::disconnect() {
  connectionFlowLog("[mac-websocket] 主动断开");
  stopped_ = true;
  stopPinPonTimer();
  generation_.fetch_add(1);
  hasSocket_ = false;
  readyState_ = kReadyConnecting;
  auto self = shared_from_this();
  dispatch::performOnMain([self] { self->dropSocketOnMain(); });
  // Lets the owner call reconnectWS() right afterwards; an attempt left "connecting" would block
  // it.
  isConnecting_ = false;
}

// --- State ---

int QvIMSocketConnectionObject::connectionState() const { return hasSocket_ ? readyState_.load() : kReadyConnecting; }

QvIMSocketConnectionObject::WsMsgBlk QvIMSocketConnectionObject::wsMsgBlk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wsMsgBlk_;
}

void QvIMSocketConnectionObject::setWsMsgBlk(WsMsgBlk block) {
  std::lock_guard<std::mutex> lock(mutex_);
  wsMsgBlk_ = std::move(block);
}

// Held weakly, so the connection does not keep its owner alive; the result is null once the owner
// is gone and has to be checked on each use.
std::shared_ptr<QvIMSocketConnectionObjectDelegate> QvIMSocketConnectionObject::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

void QvIMSocketConnectionObject::setDelegate(const std::shared_ptr<QvIMSocketConnectionObjectDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}

std::string QvIMSocketConnectionObject::currentUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentUrl_;
}

int64_t QvIMSocketConnectionObject::pingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pingCount_;
}

int64_t QvIMSocketConnectionObject::pongCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pongCount_;
}
