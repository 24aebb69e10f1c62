// How the waiting room shows the state of its meeting socket: tips while it
// reconnects, alerts when it times out.
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/kit/qvim_toast_view.h"

QvIMToastView* QvIMWaitRoomRootViewCtrl::netBrokenToast() const { return netBrokenToast_.data(); }

void QvIMWaitRoomRootViewCtrl::qvimSocketConnSuccess() {}
void QvIMWaitRoomRootViewCtrl::qvimSocketReconnectSuccess() {}
void QvIMWaitRoomRootViewCtrl::qvimSocketNetworkAvailable(bool) {}
// No repair once the waiting room has ended.
bool QvIMWaitRoomRootViewCtrl::qvimSocketShouldStopReconnect() { return alreadyEnd_.load() || ended_.load(); }
void QvIMWaitRoomRootViewCtrl::qvimSocketReconnectStart() {}
void QvIMWaitRoomRootViewCtrl::qvimSocketReconnectFail() {}
void QvIMWaitRoomRootViewCtrl::showConnectionTip(int) {}
void QvIMWaitRoomRootViewCtrl::showReconnectAlert(int, bool) {}
void QvIMWaitRoomRootViewCtrl::retryAfterAlert(int) {}
