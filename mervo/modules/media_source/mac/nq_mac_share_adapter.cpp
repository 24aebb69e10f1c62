#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"

#include <mutex>

namespace mervo {

std::shared_ptr<NqMacShareAdapter> NqMacShareAdapter::sharedInstance() {
  static std::once_flag once;
  // Never destroyed: capture threads may still ask for it at exit.
  static std::shared_ptr<NqMacShareAdapter>* instance = nullptr;
  std::call_once(once, [] { instance = new std::shared_ptr<NqMacShareAdapter>(new NqMacShareAdapter()); });
  return *instance;
}

}  // namespace mervo
