#include "app/ui/root/qv_meeting_root_view_ctl.h"

void QvMeetingRootViewCtl::showTipInfo() {}

void QvMeetingRootViewCtl::showReEnterAlert() {}
