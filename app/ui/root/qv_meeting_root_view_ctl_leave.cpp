#include "app/ui/root/qv_meeting_root_view_ctl.h"

void QvMeetingRootViewCtl::endMeeting() {}

void QvMeetingRootViewCtl::leaveMeetingForce(bool) {}

void QvMeetingRootViewCtl::cleanSubModule() {}

void QvMeetingRootViewCtl::dismissOtherAlert() {}
