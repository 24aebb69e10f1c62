/*
 * Holds the out-of-line virtual destructor through which derived consumers are destroyed.
 */
#include "mervo/modules/media_consumer/consumer.h"

namespace mervo {

Consumer::~Consumer() = default;

}  // namespace mervo
