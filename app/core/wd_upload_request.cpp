/*
 * Posts one file as a multipart form and hands back the reply body, or an empty body after a
 * transfer error. The body is built on the caller's thread; start() then runs on the main thread,
 * where the reply's signals and the timer also work. The progress callback can be replaced during
 * the upload, so it alone sits behind the mutex.
 */
#include "app/core/wd_upload_request.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdm_http_request.h"
#include "app/core/wdsdk_safe_value.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr const char* kTimedOutDescription = "The request timed out.";

std::string headerText(const nlohmann::json& header, const char* key) {
  return wdsdk_safe_StringFroKey(header, key);
}

}  // namespace

// The constructor is private, so this is the way to get an instance; shared ownership is required
// because sending calls shared_from_this().
std::shared_ptr<WdUploadRequest> WdUploadRequest::create() {
  return std::shared_ptr<WdUploadRequest>(new WdUploadRequest());
}

WdUploadRequest::~WdUploadRequest() {
  if (timeout_) timeout_->cancel();
}

// Returns a copy taken under the lock, so reportProgress() can run the callback after the mutex is
// released and the callback may itself call setUploadProgress().
WdUploadRequest::UploadProgress WdUploadRequest::uploadProgress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploadProgress_;
}

void WdUploadRequest::setUploadProgress(UploadProgress uploadProgress) {
  std::lock_guard<std::mutex> lock(mutex_);
  uploadProgress_ = std::move(uploadProgress);
}

void WdUploadRequest::sendPOSTRequestForUpload(const std::string& url, const QByteArray& data,
                                               const nlohmann::json& header, UploadProgress uploadProgress,
                                               ReturnData returnData) {
  setUploadProgress(std::move(uploadProgress));
  const std::string fileName = headerText(header, "filename");
  const std::string mimeType = headerText(header, "mimeType");
  QByteArray body = bodyWithData(data, fileName, mimeType);
  auto self = shared_from_this();
  // The closure owns the encoded address, the body and the callback, so the caller's references
  // need not outlive this call.
  platform::dispatch::performOnMain(
      [self, urlText = WdMHttpRequest::percentEncodedURLString(url), body = std::move(body),
       returnData = std::move(returnData)]() mutable {
        self->start(std::move(urlText), std::move(body), std::move(returnData));
      });
}

QByteArray WdUploadRequest::bodyWithData(const QByteArray& data, const std::string& fileName,
                                         const std::string& mimeType) {
  const QByteArray boundary(kBoundary);
  QByteArray body;
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=file; filename=" + QByteArray::fromStdString(fileName) + "\r\n";
  body += "Content-Type:" + QByteArray::fromStdString(mimeType) + "\r\n";
  // The empty line ends the part's headers; what follows is file data until the next boundary. The
  // closing boundary differs from the opening one by its two trailing dashes.
  body += "\r\n";
  body += data;
  body += "\r\n";
  body += "--" + boundary + "--\r\n";
  return body;
}

void WdUploadRequest::start(std::string urlText, QByteArray body, ReturnData returnData) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  const std::string bizId = config.bizId();
  WdMHttpRequest::HeaderList headers;
  // The boundary named here must be the one bodyWithData() writes, or the server cannot split the
  // body.
  WdMHttpRequest::setHeader(headers, "Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
  WdMHttpRequest::setHeader(headers, "Charset", "utf-8");
  WdMHttpRequest::setHeader(headers, "Accept-Encoding", "gzip");
  WdMHttpRequest::setHeader(headers, "X-Client-Version", WdMHttpRequest::clientVersion());
  WdMHttpRequest::setHeader(headers, "X-Platform", "macos");
  WdMHttpRequest::setHeader(headers, "X-Biz-Id", bizId);
  WdMHttpRequest::setHeader(headers, "XBizId", bizId);

  QNetworkRequest request(QUrl(QString::fromStdString(urlText), QUrl::TolerantMode));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  for (const auto& [name, value] : headers) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }

  // A session of its own, gone with the upload.
  auto* session = new QNetworkAccessManager();
  QNetworkReply* reply = session->post(request, body);
  timedOut_ = false;
  // The timer belongs to this object, so a strong capture in its handler would make a cycle of
  // object, timer and handler.
  std::weak_ptr<WdUploadRequest> weak = weak_from_this();
  timeout_ = WdMHttpRequest::abortOnTimeout(reply, kTimeout, [weak] {
    if (auto self = weak.lock()) self->timedOut_ = true;
  });
  // The connections hold the strong reference that keeps this object alive; they go when the reply
  // is deleted.
  auto self = shared_from_this();
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                   [self](qint64 sent, qint64 total) { self->reportProgress(sent, total); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, session, returnData] {
    if (self->timeout_) self->timeout_->cancel();
    self->timeout_.reset();
    QByteArray replyBody;
    // An HTTP error status with a body is not a transfer error, so such a body is still read and
    // returned.
    if (WdMHttpRequest::isTransferError(*reply)) {
      const QString description =
          self->timedOut_ ? QString::fromLatin1(kTimedOutDescription) : reply->errorString();
      qInfo().noquote() << QStringLiteral("******%1").arg(description);
    } else {
      replyBody = reply->readAll();
    }
    // Deletion is deferred because this code runs inside a signal of the reply.
    reply->deleteLater();
    session->deleteLater();
    if (returnData) {
      platform::dispatch::mainQueue()->async([returnData, replyBody] { returnData(replyBody); });
    }
  });
}

void WdUploadRequest::reportProgress(qint64 sent, qint64 total) {
  // Qt reports -1 for an unknown total, and a total of 0 would divide by zero. With 512 of 2048
  // bytes sent the callback gets 0.25.
  if (total <= 0) return;
  const UploadProgress progress = uploadProgress();
  if (!progress) return;
  const float fraction = static_cast<float>(sent) / static_cast<float>(total);
  progress(fraction);
}
