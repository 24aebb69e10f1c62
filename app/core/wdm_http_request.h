#pragma once

#include "platform/dispatch/clock.h"

#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace platform::dispatch {
class TimerSource;
}

// One HTTP exchange with the meeting service: a JSON request by POST or GET
// carrying the service headers, or a multipart file upload. One instance
// serves one request and keeps itself alive until its callback has run.
// Transfers run on the main thread (Qt Network); their time-outs run on the
// dispatch clock.
class WdMHttpRequest : public std::enable_shared_from_this<WdMHttpRequest> {
 public:
  using ReturnData = std::function<void(const QByteArray& body)>;  // empty body = no reply / failure
  using Progress = std::function<void(double)>;
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  static constexpr int kMethodPost = 0, kMethodGet = 1;
  static constexpr std::chrono::seconds kTimeout{30};
  static constexpr const char* kBoundary = "----WebKitFormBoundaryjv0UfA04ED44AhWx";
  // Used when the application sets no version of its own.
  static constexpr const char* kDefaultClientVersion = "1.0.0";
  static constexpr const char* kDefaultClientLang = "zh-cn";

  static std::shared_ptr<WdMHttpRequest> create();
  ~WdMHttpRequest();
  WdMHttpRequest(const WdMHttpRequest&) = delete;
  WdMHttpRequest& operator=(const WdMHttpRequest&) = delete;

  // requestMethod kMethodPost sends the parameter as a JSON body ("{}" when it
  // is neither a dictionary nor an array), kMethodGet as the query. Offline or
  // with another method code, returnData gets an empty buffer before this
  // returns; otherwise it gets the reply body (of any HTTP status) on the
  // main queue, or an empty buffer when the transfer failed.
  void sendPOSTRequest(const std::string& url, int requestMethod, const nlohmann::json& parameter,
                       const nlohmann::json& header, ReturnData returnData);
  // url: absolute when it starts with "https://" or "http://", else a path
  // under the configured base URL. The file goes as "<fileName>.<ext>" with
  // the path's extension in lower case. progress is accepted and never called.
  void uploadFileRequestUrl(const std::string& url, const std::string& filePath, const std::string& fileName,
                            const nlohmann::json& parma, Progress progress, ReturnData returnData);
  static QByteArray getBodyDataWithData(const QByteArray& data, const std::string& fileName,
                                        const nlohmann::json& parma);
  // Ends the running POST/GET like a transfer error. Safe from any thread.
  void cancel();
  // Requests alive now, running or waiting for their callback; any thread.
  static int liveCount();

  ReturnData returnData() const;
  void setReturnData(ReturnData returnData);
  // The running POST/GET and file upload; main thread only.
  QNetworkReply* task() const;
  QNetworkReply* fileUploadTask() const;

  // --- Shared by the request classes ---

  // Percent-encodes exactly ` # % ^ { } " [ ] | \ < > space + (upper-case hex).
  static std::string percentEncodedURLString(std::string_view url);
  // "k=v&k=v" of a dictionary in key order, each key and value encoded once
  // on its own, so no value can split or add pairs; "" for anything else.
  static std::string queryStringFromParameter(const nlohmann::json& parameter);
  // The URL with the values of its "token", "password" and "sid" query keys
  // replaced by "***", for the console.
  static std::string maskedURLForLog(std::string_view url);
  // The first preferred language, lower-cased; "zh-cn" when there is none
  // (the POSIX locale "C" counts as none).
  static std::string clientLanguage(const QStringList& preferredLanguages);
  static std::string clientLanguage();
  static std::string clientVersion();
  // The service headers of POST and GET in order, then the caller's; a later
  // field replaces an earlier one of the same name (any case).
  static HeaderList serviceHeaders(const nlohmann::json& header);
  // The headers of the file upload, in order.
  static HeaderList uploadHeaders(const std::string& sentFileName);
  static void setHeader(HeaderList& headers, const std::string& name, const std::string& value);

  // Qt reports HTTP error statuses as errors; a reply that came is no transfer error.
  static bool isTransferError(const QNetworkReply& reply);
  // Aborts the reply once `timeout` has passed on the dispatch clock and
  // calls onTimeout just before. Cancel the returned timer when the reply ends.
  static std::shared_ptr<platform::dispatch::TimerSource> abortOnTimeout(QNetworkReply* reply,
                                                                         platform::dispatch::Duration timeout,
                                                                         std::function<void()> onTimeout);

 private:
  WdMHttpRequest() = default;

  void startTask(QNetworkRequest request, bool isGet, QByteArray body, ReturnData returnData);
  void taskFinished(QNetworkReply* reply, const std::string& loggedUrl, const ReturnData& returnData);
  void startUpload(QNetworkRequest request, QByteArray body, std::string loggedUrl);
  void uploadFinished(QNetworkReply* reply, const std::string& loggedUrl);
  void stopTimeout();
  void deliver(ReturnData returnData, QByteArray body);

  mutable std::mutex mutex_;
  ReturnData returnData_;
  bool cancelled_ = false;

  // Main thread only.
  QPointer<QNetworkReply> task_;
  QPointer<QNetworkReply> fileUploadTask_;
  QPointer<QNetworkAccessManager> uploadSession_;
  std::shared_ptr<platform::dispatch::TimerSource> timeout_;
  bool timedOut_ = false;
};
