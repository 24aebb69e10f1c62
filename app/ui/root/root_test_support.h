#pragma once

// Pieces the root controller's fixtures share: a fresh meeting state to
// start from, and a panel whose chat page records what it is handed.

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"

#include <memory>
#include <vector>

namespace roottest {

// The session log running, and no configuration, sharing or room left over
// from an earlier test.
inline void resetMeetingState() {
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  QvMeetingSdkConfig::shared().resetForTesting();
  QvMeetingScreenShareState::resetForTesting();
  QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
}

// The chat page records what it is handed.
class RecordingChat final : public QvIMChatViewController {
 public:
  std::vector<std::shared_ptr<QvIMRightChatModel>> handed;
  void setPrivateChatModel(const std::shared_ptr<QvIMRightChatModel>& model) override { handed.push_back(model); }
};

// The column's panel with the recording chat page, its delegate the root, as
// the root sets its own.
class ChatRecordingPanel final : public QvIMRightCommunityViewController {
 public:
  static std::shared_ptr<ChatRecordingPanel> makeFor(QvMeetingRootViewCtl& root) {
    std::shared_ptr<ChatRecordingPanel> panel(new ChatRecordingPanel);
    panel->setCommunityDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(root.shared_from_this()));
    return panel;
  }
  std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>();

 protected:
  std::shared_ptr<QvIMChatViewController> makeChatCtrl() override { return chat; }
};

}  // namespace roottest
