#pragma once

// The device list interface belongs to the SDK's public headers.
#include "mervo/mervo_sdk/include/nq_device_collection.h"
