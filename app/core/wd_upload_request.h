#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dispatch {
class TimerSource;
}

// Sends one in-memory file as multipart form data with upload progress.
// There is no network check and no credential header. One instance serves
// one upload and keeps itself alive until its callback has run.
class WdUploadRequest : public std::enable_shared_from_this<WdUploadRequest> {
 public:
  using ReturnData = std::function<void(const QByteArray& body)>;  // empty after an error
  using UploadProgress = std::function<void(double fraction)>;

  static constexpr std::chrono::seconds kTimeout{60};
  static constexpr const char* kBoundary = "UploadBoundary";

  static std::shared_ptr<WdUploadRequest> create();
  ~WdUploadRequest();
  WdUploadRequest(const WdUploadRequest&) = delete;
  WdUploadRequest& operator=(const WdUploadRequest&) = delete;

  // header: "filename" and "mimeType" of the file. uploadProgress gets the
  // fraction sent (0.0 to 1.0) on the main thread; returnData gets the reply
  // body on the main queue.
  void sendPOSTRequestForUpload(const std::string& url, const QByteArray& data, const nlohmann::json& header,
                                UploadProgress uploadProgress, ReturnData returnData);

  UploadProgress uploadProgress() const;
  void setUploadProgress(UploadProgress uploadProgress);

  static QByteArray bodyWithData(const QByteArray& data, const std::string& fileName, const std::string& mimeType);

 private:
  WdUploadRequest() = default;

  void start(std::string urlText, QByteArray body, ReturnData returnData);
  void reportProgress(qint64 sent, qint64 total);

  mutable std::mutex mutex_;
  UploadProgress uploadProgress_;
  // Main thread only.
  std::shared_ptr<platform::dispatch::TimerSource> timeout_;
  bool timedOut_ = false;
};
