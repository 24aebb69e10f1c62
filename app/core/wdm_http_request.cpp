/*
 * Sends JSON requests by POST or GET and uploads files as multipart forms, giving the reply body
 * to a callback, or an empty body on failure. Address, headers and body are put together on the
 * caller's thread; the network work then moves to the main thread, where startTask() or
 * startUpload() arms a timer and the matching finish method stops it, reads the reply and
 * delivers. A request's callback travels with its closures, while an upload's is stored in the
 * object. The mutex guards that stored callback and the cancel flag.
 */
#include "app/core/wdm_http_request.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_format.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/core/wdsdk_safe_value.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"

#include <atomic>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

using platform::dispatch::mainQueue;

// The address delimiters ':', '/', '?', '&' and '=' are not in this set, so a full address keeps
// its structure. Query keys and values need the stricter encodedQueryComponent().
constexpr std::string_view kRequestUrlEscaped = "`#%^{}\"[]|\\<> +";
constexpr const char* kSessionBizId = "wdzs";
constexpr int kHttpNotFound = 404;
constexpr const char* kHttpTimedOutDescription = "The request timed out.";
constexpr const char* kCancelledDescription = "Operation canceled";

void httpConsole(const QString& text) { qInfo().noquote() << text; }

void httpConsole(const std::string& text) { httpConsole(QString::fromStdString(text)); }

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter because tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Query values as the platform prints them: texts as they are, numbers in
// decimal, booleans 1/0, containers as JSON.
std::string plainText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean() || value.is_number()) return wdsdk_stringValue(value);
  // Null is handled before dump(), which would print the word null; a null value under key a is
  // sent as "a=".
  if (value.is_null()) return {};
  return value.dump();
}

// wdsdk_URLEncodedString encodes every character of the request-URL set and
// the pair delimiters besides; applied once per key and per value.
std::string encodedQueryComponent(std::string_view text) { return wdsdk_URLEncodedString(text); }

QUrl requestUrl(const std::string& text) { return QUrl(QString::fromStdString(text), QUrl::TolerantMode); }

void applyHeaders(QNetworkRequest& request, const WdMHttpRequest::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
}

// The shared session of POST and GET; made on the main thread.
QNetworkAccessManager* sharedSession() {
  // The manager is a child of the application object and is destroyed with it. QPointer then turns
  // null, so a later application gets a new manager instead of a dangling pointer.
  static QPointer<QNetworkAccessManager> session;
  if (!session) session = new QNetworkAccessManager(QCoreApplication::instance());
  return session;
}

// A timeout ends in abort(), which leaves the same error on the reply as a cancel; the flag tells
// the two apart.
std::string errorDescription(const QNetworkReply& reply, bool timedOut) {
  return timedOut ? std::string(kHttpTimedOutDescription) : reply.errorString().toStdString();
}

}  // namespace

namespace {
// Counts living requests: create() adds one and the destructor takes one away. It is atomic
// because requests may be made and released on different threads.
std::atomic<int> liveRequests{0};
}  // namespace

std::shared_ptr<WdMHttpRequest> WdMHttpRequest::create() {
  liveRequests.fetch_add(1);
  return std::shared_ptr<WdMHttpRequest>(new WdMHttpRequest());
}

int WdMHttpRequest::liveCount() { return liveRequests.load(); }

WdMHttpRequest::~WdMHttpRequest() {
  stopTimeout();
  liveRequests.fetch_sub(1);
}

// Copies the callback under the lock so that it is run with the mutex free.
WdMHttpRequest::ReturnData WdMHttpRequest::returnData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return returnData_;
}

void WdMHttpRequest::setReturnData(ReturnData returnData) {
  std::lock_guard<std::mutex> lock(mutex_);
  returnData_ = std::move(returnData);
}

QNetworkReply* WdMHttpRequest::task() const { return task_.data(); }

QNetworkReply* WdMHttpRequest::fileUploadTask() const { return fileUploadTask_.data(); }

// Handles both methods, chosen by requestMethod. When there is no network or the method is
// unknown, the callback runs at once on the caller's thread, before this method returns; all later
// outcomes arrive through deliver() on the main queue.
void WdMHttpRequest::sendPOSTRequest(const std::string& url, int requestMethod, const nlohmann::json& parameter,
                                     const nlohmann::json& header, ReturnData returnData) {
  if (!NetworkAbility::sharedAbility().isNetworkConnected() ||
      (requestMethod != kMethodPost && requestMethod != kMethodGet)) {
    if (returnData) returnData(QByteArray());
    return;
  }
  const bool isGet = requestMethod == kMethodGet;
  std::string urlText = percentEncodedURLString(url);
  QByteArray body;
  if (isGet) {
    const std::string query = queryStringFromParameter(parameter);
    // The query is added after the address was escaped, because its parts are already encoded and
    // must not be escaped again. The parameters {"a":1,"b":"x"} add "?a=1&b=x".
    if (!query.empty()) urlText += "?" + query;
  } else {
    std::string bodyText;
    if (parameter.is_object() || parameter.is_array()) bodyText = wdsdk_toJSONString(parameter).value_or("");
    // A POST always carries a JSON text: a null or plain parameter, or one that gives no text, is
    // sent as an empty object.
    if (bodyText.empty()) bodyText = "{}";
    body = QByteArray::fromStdString(bodyText);
  }

  QNetworkRequest request(requestUrl(urlText));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // The headers are fixed here, so a token or session id changed before the main thread starts the
  // task does not affect this request.
  applyHeaders(request, serviceHeaders(header));
  httpConsole(maskedURLForLog(urlText));

  auto self = shared_from_this();
  platform::dispatch::performOnMain(
      [self, request, isGet, body, returnData = std::move(returnData)]() mutable {
        self->startTask(std::move(request), isGet, std::move(body), std::move(returnData));
      });
}

// Runs on the main thread. A cancel() that came before this point found no task to abort, so the
// flag is checked before anything is sent; the callback still gets its empty body. Nothing here
// clears the flag, so a cancelled instance starts no further request.
void WdMHttpRequest::startTask(QNetworkRequest request, bool isGet, QByteArray body, ReturnData returnData) {
  const std::string loggedUrl = maskedURLForLog(request.url().toString(QUrl::FullyEncoded).toStdString());
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled = cancelled_;
  }
  if (cancelled) {
    httpConsole(std::string("******") + kCancelledDescription);
    deliver(std::move(returnData), QByteArray());
    return;
  }
  QNetworkAccessManager* session = sharedSession();
  QNetworkReply* reply = isGet ? session->get(request) : session->post(request, body);
  task_ = reply;
  timedOut_ = false;
  // The timer is owned by this object; a strong capture in its handler would keep both alive in a
  // cycle.
  std::weak_ptr<WdMHttpRequest> weak = weak_from_this();
  timeout_ = abortOnTimeout(reply, kTimeout, [weak] {
    if (auto self = weak.lock()) self->timedOut_ = true;
  });
  auto self = shared_from_this();
  // The captured self keeps the request alive without any outside owner until the reply, and this
  // connection with it, is deleted. abort() also emits finished, so success, timeout and cancel
  // all end in taskFinished().
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [self, reply, loggedUrl, returnData = std::move(returnData)] {
                     self->taskFinished(reply, loggedUrl, returnData);
                   });
}

void WdMHttpRequest::taskFinished(QNetworkReply* reply, const std::string& loggedUrl,
                                  const ReturnData& returnData) {
  stopTimeout();
  const bool failed = isTransferError(*reply);
  if (failed) httpConsole("******" + errorDescription(*reply, timedOut_));
  // A 404 with a normal reply is not a transfer error: its address is logged here and its body is
  // still delivered below.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == kHttpNotFound) {
    httpConsole("***********" + loggedUrl);
  }
  QByteArray body = failed ? QByteArray() : reply->readAll();
  // Once cleared, a late cancel() finds no task to abort.
  task_.clear();
  // The reply is still emitting its signal, so it may only be deleted after control is back in the
  // event loop.
  reply->deleteLater();
  deliver(returnData, std::move(body));
}

void WdMHttpRequest::uploadFileRequestUrl(const std::string& url, const std::string& filePath,
                                          const std::string& fileName, const nlohmann::json& parma,
                                          Progress /*progress*/, ReturnData returnData) {
  // The callback is kept in the object and read again when the upload ends, so setReturnData() can
  // still replace it while the upload runs.
  setReturnData(returnData);
  if (!NetworkAbility::sharedAbility().isNetworkConnected()) {
    if (returnData) returnData(QByteArray());
    return;
  }
  const bool absolute = url.starts_with("https://") || url.starts_with("http://");
  // A url without a scheme, such as "file/upload", is joined to the configured base address with a
  // slash.
  const std::string urlText = absolute ? url : QvMeetingSdkConfig::shared().baseUrl() + "/" + url;

  QFile file(QString::fromStdString(filePath));
  QByteArray data;
  if (file.open(QIODevice::ReadOnly)) data = file.readAll();
  // The extension comes from the path, not from fileName: path "/tmp/Photo.JPG" with the name
  // "cover" is sent as "cover.jpg". Only the part after the last dot counts.
  const std::string extension = QFileInfo(QString::fromStdString(filePath)).suffix().toLower().toStdString();
  const std::string sentName = fileName + "." + extension;

  QNetworkRequest request(requestUrl(urlText));
  applyHeaders(request, uploadHeaders(sentName));
  QByteArray body = getBodyDataWithData(data, sentName, parma);

  auto self = shared_from_this();
  platform::dispatch::performOnMain([self, request, body = std::move(body), urlText]() mutable {
    self->startUpload(std::move(request), std::move(body), maskedURLForLog(urlText));
  });
}

// Runs on the main thread. The timer is armed only after the reply exists, and the strong capture
// below keeps this object alive until the upload ends.
void WdMHttpRequest::startUpload(QNetworkRequest request, QByteArray body, std::string loggedUrl) {
  // A session of its own, gone with the upload.
  uploadSession_ = new QNetworkAccessManager();
  QNetworkReply* reply = uploadSession_->post(request, body);
  fileUploadTask_ = reply;
  timedOut_ = false;
  std::weak_ptr<WdMHttpRequest> weak = weak_from_this();
  timeout_ = abortOnTimeout(reply, kTimeout, [weak] {
    if (auto self = weak.lock()) self->timedOut_ = true;
  });
  auto self = shared_from_this();
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [self, reply, loggedUrl] { self->uploadFinished(reply, loggedUrl); });
}

void WdMHttpRequest::uploadFinished(QNetworkReply* reply, const std::string& loggedUrl) {
  stopTimeout();
  const ReturnData returnData = this->returnData();
  QByteArray body;
  if (isTransferError(*reply)) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection can break after the status line has arrived, so a status may be present even
    // though the transfer failed.
    const std::string response = status.isValid() ? "HTTP " + status.toString().toStdString() : "(null)";
    httpConsole("请求失败ERROR: " + errorDescription(*reply, timedOut_) + " " + response + " POST " + loggedUrl);
  } else {
    body = reply->readAll();
    // Parsing only decides what is logged; the body is delivered as received, whether or not it is
    // JSON.
    const std::optional<nlohmann::json> dic = wdsdk_objectFromJSONString(body.toStdString());
    httpConsole("上传返回Dic = " + (dic ? WdSDKLogMasker::maskedText(body.toStdString()) : std::string("(null)")));
  }
  fileUploadTask_.clear();
  reply->deleteLater();
  if (uploadSession_) uploadSession_->deleteLater();
  deliver(returnData, std::move(body));
}

// Writes the file part first, then one form field for each entry of parma. kBoundary must also be
// the boundary in uploadHeaders(), or the parts cannot be told apart.
QByteArray WdMHttpRequest::getBodyDataWithData(const QByteArray& data, const std::string& fileName,
                                               const nlohmann::json& parma) {
  const QByteArray boundary(kBoundary);
  const QByteArray crlf("\r\n");
  QByteArray body;
  body += "--" + boundary + crlf;
  body += "Content-Disposition: form-data; name=\"file\"; filename=" + QByteArray::fromStdString(fileName) + crlf;
  body += "Content-Type: multipart/form-data; boundary=" + boundary + crlf + crlf;
  body += data + crlf;
  if (parma.is_object()) {
    for (const auto& [key, value] : parma.items()) {
      // Texts and numbers are written out. A boolean, null or container keeps its key but is sent
      // with an empty text.
      std::string text;
      if (value.is_string()) {
        text = value.get<std::string>();
      } else if (value.is_number()) {
        text = wdsdk_stringValue(value);
      }
      body += "--" + boundary + crlf;
      body += "Content-Disposition: form-data; name=\"" + QByteArray::fromStdString(key) + "\"" + crlf + crlf;
      body += QByteArray::fromStdString(text) + crlf;
    }
  }
  body += "--" + boundary + "--";
  return body;
}

// Needs an owning shared_ptr. The flag is set before the hop to the main thread: a request not yet
// started is stopped by the check in startTask(), and a running one by abort() here. In both cases
// the callback receives an empty body.
void WdMHttpRequest::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  auto self = shared_from_this();
  platform::dispatch::performOnMain([self] {
    if (self->task_ && self->task_->isRunning()) self->task_->abort();
  });
}

// Can be called repeatedly, as the finish methods and then the destructor do, because the pointer
// is empty after the first call.
void WdMHttpRequest::stopTimeout() {
  if (timeout_) timeout_->cancel();
  timeout_.reset();
}

// The callback is queued, never run inside the caller, so it starts after the finish method has
// cleaned up the reply. An empty callback is dropped.
void WdMHttpRequest::deliver(ReturnData returnData, QByteArray body) {
  if (!returnData) return;
  mainQueue()->async([returnData = std::move(returnData), body = std::move(body)] { returnData(body); });
}

std::string WdMHttpRequest::percentEncodedURLString(std::string_view url) {
  return percentEscapeCharacters(url, kRequestUrlEscaped);
}

std::string WdMHttpRequest::queryStringFromParameter(const nlohmann::json& parameter) {
  // An array or plain value gives no query at all, and sendPOSTRequest() then adds no question
  // mark.
  if (!parameter.is_object()) return {};
  std::string query;
  for (const auto& [key, value] : parameter.items()) {
    if (!query.empty()) query += "&";
    query += encodedQueryComponent(key) + "=" + encodedQueryComponent(plainText(value));
  }
  return query;
}

std::string WdMHttpRequest::maskedURLForLog(std::string_view url) { return WdSDKLogMasker::maskedURL(url); }

// Uses only the first preferred language, in lower case: "zh-Hans-CN" becomes "zh-hans-cn". An
// empty list or the locale "C" gives the default.
std::string WdMHttpRequest::clientLanguage(const QStringList& preferredLanguages) {
  const QString first = preferredLanguages.isEmpty() ? QString() : preferredLanguages.first();
  // The POSIX locale names no language at all.
  const bool none = first.isEmpty() || first.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0 ||
                    first.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0;
  return none ? std::string(kDefaultClientLang) : first.toLower().toStdString();
}

std::string WdMHttpRequest::clientLanguage() { return clientLanguage(QLocale::system().uiLanguages()); }

std::string WdMHttpRequest::clientVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? std::string(kDefaultClientVersion) : version.toStdString();
}

// Names match without regard to case, so a name is never listed twice. A match keeps its place and
// first spelling and takes the new value: setting "content-type" after "Content-Type" changes only
// the value.
void WdMHttpRequest::setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
  for (auto& [existing, existingValue] : headers) {
    if (equalsIgnoringCase(existing, name)) {
      existingValue = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

WdMHttpRequest::HeaderList WdMHttpRequest::serviceHeaders(const nlohmann::json& header) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  const std::string bizId = config.bizId();
  HeaderList headers;
  // A request carries either the session id or the bearer token, chosen by the biz id alone.
  if (bizId == kSessionBizId) {
    setHeader(headers, "X-Session-Id", config.sessionId());
  } else {
    setHeader(headers, "Authorization", "Bearer " + config.jwtToken());
  }
  setHeader(headers, "X-Client-Version", clientVersion());
  setHeader(headers, "X-Platform", "macos");
  setHeader(headers, "X-Biz-Id", bizId);
  setHeader(headers, "XBizId", bizId);
  setHeader(headers, "Accept", "application/json");
  setHeader(headers, "Content-Type", "application/json");
  const std::string agent = "macos;" + config.XClientAgent() + ";";
  setHeader(headers, "X-CLIENT-AGENT", agent);
  setHeader(headers, "XClientAgent", agent);
  setHeader(headers, "user-agent", "mac os");
  setHeader(headers, "X-Client-Lang", clientLanguage());
  setHeader(headers, "X-BIZ-VER", config.xBizVer());
  // The caller's fields come last, so through setHeader() they override the defaults above,
  // including the credential. Values that are neither text nor number are skipped.
  if (header.is_object()) {
    for (const auto& [name, value] : header.items()) {
      // Header fields take texts; numbers go as their decimal text.
      if (value.is_string()) {
        setHeader(headers, name, value.get<std::string>());
      } else if (value.is_number()) {
        setHeader(headers, name, wdsdk_stringValue(value));
      }
    }
  }
  return headers;
}

// Unlike serviceHeaders(), this sends the session id for every biz id, adds no Authorization field
// and takes no extra fields from the caller.
WdMHttpRequest::HeaderList WdMHttpRequest::uploadHeaders(const std::string& sentFileName) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  const std::string bizId = config.bizId();
  HeaderList headers;
  setHeader(headers, "X-Client-Version", clientVersion());
  setHeader(headers, "X-Platform", "iOS");
  setHeader(headers, "X-Biz-Id", bizId);
  setHeader(headers, "XBizId", bizId);
  setHeader(headers, "Accept", "application/json");
  setHeader(headers, "Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
  setHeader(headers, "File-Name", sentFileName);
  setHeader(headers, "X-BIZ-VER", config.xBizVer());
  setHeader(headers, "X-Client-Lang", clientLanguage());
  setHeader(headers, "X-Session-Id", config.sessionId());
  return headers;
}

// Decides whether a reply body can be used. No status means that no HTTP answer came. With a
// status, a 404 gives a content error and returns false, so its body is read, while a connection
// closed midway or an abort gives a lower code and returns true.
bool WdMHttpRequest::isTransferError(const QNetworkReply& reply) {
  if (reply.error() == QNetworkReply::NoError) return false;
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return true;
  // Connection and proxy errors sit below the content errors; the rest are HTTP statuses.
  return reply.error() < QNetworkReply::ContentAccessDenied;
}

// The caller must keep the returned timer and cancel it when the reply finishes. The guarded
// pointer covers a reply deleted before the timer fires, and the running check covers one that has
// already finished.
std::shared_ptr<platform::dispatch::TimerSource> WdMHttpRequest::abortOnTimeout(
    QNetworkReply* reply, platform::dispatch::Duration timeout, std::function<void()> onTimeout) {
  auto timer = platform::dispatch::createTimerSource(mainQueue());
  QPointer<QNetworkReply> guarded(reply);
  timer->setEventHandler([guarded, onTimeout = std::move(onTimeout)] {
    if (!guarded || !guarded->isRunning()) return;
    // This must come before abort(), which emits finished: the finish handler reads the flag set
    // here to choose the timeout text.
    if (onTimeout) onTimeout();
    guarded->abort();
  });
  // An endless repeat interval makes the timer fire only once.
  timer->setTimer(timeout, platform::dispatch::kForever, platform::dispatch::Duration::zero());
  timer->resume();
  return timer;
}
