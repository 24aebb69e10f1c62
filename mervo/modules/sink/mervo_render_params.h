#pragma once

// MERVORenderParams and MERVOColorSpace belong to the SDK's public headers.
#include "mervo/mervo_sdk/include/nq_rtc_types.h"
