// Renders of the transcript page: entries of three speakers with an interim
// text and a translation; a search with its hits and the counter; the
// back-to-bottom button; the empty states of a host and of an attendee.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QLineEdit>

#include <memory>
#include <string>

namespace transcript_panel_snapshots {

constexpr int kPanelWidth = 360;
constexpr int kPanelHeight = 600;
// A fixed base, not the current time, keeps the timestamps the same from run to run. The messages
// of a conversation lie up to 17'000 after it.
constexpr int64_t kStart = 1'700'000'000'000;

void idle() {
  QCoreApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
}

// Replaces the whole shared meeting info with a new model in which only this flag is set. It stays
// in force until the next call or until the group clears it.
void allowTranscribe(bool allow) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setAllowTranscribe(allow);
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
}

// Wraps one piece of recognised text in the envelope that dealWithNewDic takes. The time is passed
// as a string, and the name field repeats the aid, while the display names are set on the users in
// the group below.
nlohmann::json message(const std::string& aid, const std::string& text, int nextSegment, const char* type,
                       int64_t at, const std::string& translation = "") {
  nlohmann::json record = {{"original", text}, {"nextSegment", nextSegment}, {"type", type}};
  // The key is left out when there is no translation. Otherwise it holds a list with one object,
  // whose content field is the text.
  if (!translation.empty()) record["translation"] = nlohmann::json::array({{{"content", translation}}});
  return {{"command", "MESSAGE"},
          {"body", {{"aid", aid}, {"trans_result", record}}},
          {"timestamp", std::to_string(at)},
          {"name", aid}};
}

// One transcript page in a host widget of its own. The constructor changes the shared role and
// meeting info, so two panels must not be alive together; the blocks in the group below see to
// that.
struct Panel {
  Panel(uint64_t localRole, bool allow) {
    // Role and permission are set before the page is created, so it starts out in the right state
    // for them.
    QvMeetingManager::shared().myself()->setRole(localRole);
    allowTranscribe(allow);
    host.resize(kPanelWidth, kPanelHeight);
    page = std::make_shared<QvIMSubtitleViewController>();
    page->view()->setParent(&host);
    page->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    host.show();
    page->view()->show();
    idle();
  }
  ~Panel() { page->view()->hide(); }
  void take(const nlohmann::json& message) { page->dealWithNewDic(message); }
  // A small meeting: three speakers, the last still speaking.
  void conversation() {
    // A text with nextSegment 1 opens a speaker's passage. The follow-ups pass 0 and begin with a
    // space or a comma, as they continue the text before them.
    take(message("snap-bob", "Good morning, everyone. Shall we start with the release plan?", 1, "0", kStart));
    take(message("snap-bob", " The build is ready for testing.", 0, "0", kStart + 4'000));
    take(message("snap-carla", "早上好，我们先看一下测试结果。", 1, "0", kStart + 9'000,
                 "Good morning, let us look at the test results first."));
    take(message("snap-dev", "The release plan looks good to me", 1, "0", kStart + 15'000));
    // Type 1 marks the interim text; the finished ones have type 0.
    take(message("snap-dev", ", but the release notes", 0, "1", kStart + 17'000));
  }
  // Declared before page, so it is destroyed after it and the page's view still has its parent
  // while the controller goes.
  QWidget host;
  std::shared_ptr<QvIMSubtitleViewController> page;
};

}  // namespace transcript_panel_snapshots

CORANDEL_SNAPSHOT_GROUP(transcriptPanel) {
  namespace s = transcript_panel_snapshots;
  auto& shots = context.shots;
  const snapshots::MeetingStage stage;
  auto& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  for (const auto& [id, name] : {std::pair<const char*, const char*>{"snap-bob", "Bob Marchetti"},
                                 {"snap-carla", "陈佳"},
                                 {"snap-dev", "Devika Rao"}}) {
    manager.addUser(id, "{}");
    // Drained before the user is looked up. The user data is an empty object, so the name is set
    // on the user directly.
    s::idle();
    auto user = manager.userForId(id);
    user->setAccountId(id);
    user->setName(name);
  }
  manager.userForId("snap-carla")->setRole(QvMUserModel::kRoleCoHost);
  s::idle();

  {
    s::Panel panel(QvMUserModel::kRoleHost, true);
    panel.conversation();
    s::idle();
    shots.save(&panel.host, "transcript_entries");

    panel.page->searchText()->setText(QStringLiteral("release"));
    // Called by hand after setText, so the search runs on the new text. The word release occurs
    // three times in the conversation: once from snap-bob and twice from snap-dev, the last time
    // in the interim text.
    panel.page->controlTextDidChange();
    // Steps on from the first hit.
    panel.page->downBtn()->performClick();
    s::idle();
    shots.save(&panel.host, "transcript_search_hits");

    // The button is not pressed this time, so the new search stays on its first hit.
    panel.page->searchText()->setText(QStringLiteral("plan"));
    panel.page->controlTextDidChange();
    s::idle();
    shots.save(&panel.host, "transcript_search_first_hit");
  }
  {
    s::Panel panel(QvMUserModel::kRoleHost, true);
    // Eight rounds of five messages make 40, enough to outgrow the 600 high panel.
    for (int i = 0; i < 8; ++i) panel.conversation();
    auto* scroll = panel.page->mainScroll();
    // List height less visible height is the bottom position, and 300 less stops short of it. A
    // list of 2000 in a view of 500 has its bottom at 1500 and is scrolled to 1200.
    scroll->scrollToPoint(QPointF(0, panel.page->listTable()->height() - scroll->height() - 300));
    s::idle();
    shots.save(&panel.host, "transcript_back_to_bottom");
  }
  {
    s::Panel panel(QvMUserModel::kRoleHost, false);
    // The panel's constructor has already drained the queue, so the page can be saved at once.
    shots.save(&panel.host, "transcript_empty_host");
  }
  {
    s::Panel panel(QvMUserModel::kRoleAttendee, false);
    shots.save(&panel.host, "transcript_empty_attendee");
  }
  manager.myself()->setRole(QvMUserModel::kRoleAttendee);
  manager.resetUsersForRoomEntry();
  // Drops the info left by the last panel, so later groups do not inherit its transcribe flag.
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
  s::idle();
}
