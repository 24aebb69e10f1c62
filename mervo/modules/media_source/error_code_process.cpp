/*
 * Passes device errors on to an observer it does not keep alive.
 */
#include "mervo/modules/media_source/error_code_process.h"

namespace mervo {

ErrorCodeProcess::~ErrorCodeProcess() = default;

void ErrorCodeProcess::SetErrorCallback(const std::shared_ptr<SourceCallBack>& observer) {
  std::lock_guard<std::mutex> lock(error_observer_mutex_);
  error_observer_ = observer;
}

void ErrorCodeProcess::ReportError(int32_t code, const std::string& message) {
  std::shared_ptr<SourceCallBack> observer;
  {
    std::lock_guard<std::mutex> lock(error_observer_mutex_);
    // Taking a shared_ptr here keeps the observer alive during the call below, which runs unlocked
    // so that it may itself call SetErrorCallback without deadlocking.
    observer = error_observer_.lock();
  }
  if (observer) observer->OnDeviceError(code, message.c_str());
}

}  // namespace mervo
