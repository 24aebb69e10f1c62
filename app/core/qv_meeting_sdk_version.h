#pragma once

// The client's version text (QvMeetingSDK::sdkVersion()), as the flow log and
// the service headers print it.
#include "app/core/qv_meeting_sdk.h"
