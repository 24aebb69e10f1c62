#include "vesmo/branch/system_wrappers/init_signal_processing.h"

namespace vesmo {

void InitSignalProcessing() {}

}  // namespace vesmo
