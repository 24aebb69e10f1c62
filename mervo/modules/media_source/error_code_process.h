#pragma once

#include "mervo/modules/media_source/source_callback.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

// Root of every source and sink: reports device errors to the error observer
// while it is alive.
class ErrorCodeProcess {
 public:
  ErrorCodeProcess() = default;
  virtual ~ErrorCodeProcess();
  ErrorCodeProcess(const ErrorCodeProcess&) = delete;
  ErrorCodeProcess& operator=(const ErrorCodeProcess&) = delete;

  // Keeps only a weak reference, replacing the previous observer.
  virtual void SetErrorCallback(const std::shared_ptr<SourceCallBack>& observer);
  // Calls the observer's OnDeviceError on this thread; dropped when it is gone.
  virtual void ReportError(int32_t code, const std::string& message);

 protected:
  // Device threads report while the owner may replace the observer.
  std::mutex error_observer_mutex_;
  std::weak_ptr<SourceCallBack> error_observer_;
};

}  // namespace mervo
