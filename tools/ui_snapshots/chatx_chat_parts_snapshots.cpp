// Renders of the chat's parts outside the panel: the message rows at two
// chat widths (others' and own, public and private, a "null" target, the
// separators), the recipient bar, the input empty and at its 200-unit limit,
// the permission popover at three ranges and the recipient chooser for a
// host and for an attendee under each range that shows it.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/chat/qvim_chat_input_text_view.h"
#include "app/ui/chat/qvim_chat_send_view.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_cells.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/chat/qvim_right_chat_popover.h"
#include "app/ui/chat/qvim_right_private_chat_popover.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/popover.h"
#include "platform/ui/scroll_view.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace chatx_snapshots {
namespace {

// Draws the chat's widgets one by one outside the panel and prints measured sizes beside most
// pictures, so that a change in layout shows in numbers too. The group goes from message rows to
// recipient bars, the input, the permission popovers and the recipient choosers. The choosers
// depend on role, chat range and participants in shared objects, so those are set before a chooser
// is created. Chat width and meeting info are overwritten on the way; the group keeps the values
// it found and puts them back at its end.
const QColor kPanelColor("#F3F3F3");

// Qt events come first and the main queue second, so what the events dispatch is also finished
// when this returns.
void idle() {
  QCoreApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
}

// A plain backdrop in the panel's colour.
class Backdrop final : public QWidget {
 public:
  Backdrop(int width, int height) {
    resize(width, height);
    // Qt paints the palette's Window colour behind a widget only when this is on.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kPanelColor);
    setPalette(palette);
  }
};

// Fields a row does not use are empty strings and not null pointers, because they are handed on as
// text.
struct Row {
  uint64_t type;
  const char* from;
  const char* fromName;
  const char* target;
  const char* targetName;
  const char* text;
  const char* avatarColor;
  const char* avatarLetter;
};

// Built on the first call and kept, so the pictures at both widths lay out exactly the same rows.
const std::vector<Row>& conversation() {
  static const std::vector<Row> rows = {
      {QvIMRightChatModel::kTypeTime, "", "", "", "", "", "", ""},
      {QvIMRightChatModel::kTypeReceived, "u1", "Tom Baker", "", "", "hello everyone", "1e64ff", "TB"},
      {QvIMRightChatModel::kTypeReceived, "u2", "一个名字特别特别长的参会人员二十个字", "me", "", "只给你看的消息，稍后电话细说", "ff7700",
       "参会"},
      {QvIMRightChatModel::kTypeOwn, "me", "王小明", "", "", "好的，我马上看一下 👍", "", ""},
      {QvIMRightChatModel::kTypeOwn, "me", "王小明", "u2", "一个名字特别特别长的参会人员二十个字", "收到", "", ""},
      {QvIMRightChatModel::kTypeNewMessageMarker, "", "", "", "", "", "", ""},
      {QvIMRightChatModel::kTypeReceived, "u3", "Li Na", "null", "", "A public message whose target is the text null: no private mark.",
       "22aa66", "LN"},
      {QvIMRightChatModel::kTypeReceived, "u1", "Tom Baker", "", "",
       "The numbers for March look fine to me,\nbut April still needs a second pass before the review on Friday.", "1e64ff",
       "TB"},
      {QvIMRightChatModel::kTypeOwn, "me", "王小明", "", "", "下午三点的评审改到四点，会议室不变，请大家相互转告一下，谢谢", "", ""},
  };
  return rows;
}

// The rows stacked as the list shows them, each in its row view, at the
// given chat width.
class Conversation final : public QWidget {
 public:
  explicit Conversation(int width) {
    // Must come before any row is built: cellHeight() takes no width, so the shared chat width has
    // to match the width given to the cells here.
    QvMeetingCrtRoomInfoMgr::shared().setChatWidth(width);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kPanelColor);
    setPalette(palette);
    int y = 0;
    for (const Row& row : conversation()) {
      auto* rowView = new QvIMChatRowView(this);
      int height = 0;
      if (row.type == QvIMRightChatModel::kTypeTime) {
        auto* cell = new QvIMChatTimeCell(rowView);
        cell->setTimeString(QStringLiteral("14:05"));
        // Separators have fixed heights and are not recorded. Of the nine rows in the table two
        // are separators, so seven heights are kept for printing.
        height = static_cast<int>(QvIMRightChatModel::kTimeRowHeight);
        cell->setGeometry(0, 0, width, height);
      } else if (row.type == QvIMRightChatModel::kTypeNewMessageMarker) {
        auto* cell = new QvIMChatNewMessageCell(rowView);
        height = static_cast<int>(QvIMRightChatModel::kNewMessageRowHeight);
        cell->setGeometry(0, 0, width, height);
      } else {
        auto model = std::make_shared<QvIMRightChatModel>();
        model->setType(row.type);
        model->setFromAccountId(row.from);
        model->setFromAccountName(row.fromName);
        model->setTargetAccountId(row.target);
        model->setTargetAccountName(row.targetName);
        model->setMsg(row.text);
        model->setAvatarColorStr(row.avatarColor);
        model->setAvatarLetter(row.avatarLetter);
        // Asked for only after all fields are filled, as the height belongs to the finished
        // message. The cast drops the fraction, so 63.6 would become 63.
        height = static_cast<int>(model->cellHeight());
        heights_.push_back(height);
        if (row.type == QvIMRightChatModel::kTypeOwn) {
          auto* cell = new QvIMRightChatRightCell(rowView);
          // The cell has its size before the model goes in; the left cell below follows the same
          // order.
          cell->setGeometry(0, 0, width, height);
          cell->setModel(model);
        } else {
          auto* cell = new QvIMRightChatLeftCell(rowView);
          cell->setGeometry(0, 0, width, height);
          cell->setModel(model);
        }
      }
      // The row view can be placed only now that its height is known. With heights of 30 and 60
      // the third row starts at y = 90.
      rowView->setGeometry(0, y, width, height);
      y += height;
    }
    // The sum of all the row heights, separators included, becomes the height of the picture.
    resize(width, y);
  }
  const std::vector<int>& heights() const { return heights_; }

 private:
  std::vector<int> heights_;
};

void printHeights(const char* name, const Conversation& view) {
  std::printf("%s: message rows", name);
  for (int height : view.heights()) std::printf(" %d", height);
  std::printf("\n");
}

struct Person {
  const char* id;
  const char* name;
  uint64_t role;
};

// Adds everybody, drains the main queue and only then sets role and name on the users it finds; an
// id that is not found is passed over. The order is sorted once, at the end, when roles and names
// are final.
void seatParticipants() {
  QvMeetingManager& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  manager.myself()->setName("王小明");
  // Three names hold the letters an: Banana, Planner and, in capitals, ANNEX. The chooser's search
  // further down relies on them, and on no name holding zz.
  const std::vector<Person> people = {
      {"snap-c1", "Banana", QvMUserModel::kRoleAttendee},  {"snap-c2", "李四", QvMUserModel::kRoleCoHost},
      {"snap-c3", "Planner", QvMUserModel::kRoleAttendee}, {"snap-c4", "ANNEX", QvMUserModel::kRoleAttendee},
      {"snap-c5", "张主持", QvMUserModel::kRoleHost},       {"snap-c6", "一个名字特别特别长的参会人员二十个字", QvMUserModel::kRoleAttendee},
  };
  for (const auto& person : people) {
    manager.addUser(person.id, std::string(R"({"userName":")") + person.name + R"("})");
  }
  platform::dispatch::runMainQueueUntilIdle();
  for (const auto& person : people) {
    if (const auto user = manager.userForId(person.id)) {
      user->setRole(person.role);
      user->setName(person.name);
    }
  }
  manager.sortUsersSet();
}

// Installs a new meeting info with only the range set. The group holds a pointer to the one it
// found, which is how that can come back later.
void setRange(uint64_t range) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setChatRange(range);
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
}

// The popover's frame, shown against an anchor in a window of its own.
template <typename Popover>
void savePopover(snapshots::Snapshots& shots, Popover& popover, QWidget* anchor, const char* name) {
  // Works for any popover type that offers showWithView, frameView and close. The queues are
  // drained after showing, before the frame is asked for.
  popover.showWithView(anchor);
  idle();
  if (popover.frameView()) {
    shots.save(popover.frameView(), name);
  } else {
    // A missing frame is reported by name and the run goes on to the next popover.
    std::printf("not shown: %s\n", name);
  }
  popover.close();
  // Lets the closing finish, so the next popover opens with none left on screen.
  idle();
}

}  // namespace
}  // namespace chatx_snapshots

CORANDEL_SNAPSHOT_GROUP(chatxChatParts) {
  using namespace chatx_snapshots;
  auto& shots = context.shots;
  const snapshots::MeetingStage stage;
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // Taken before the first Conversation is built, because its constructor already changes the
  // shared chat width.
  const double chatWidth = room.chatWidth();
  const auto meetingInfo = room.meetingInfoModel();

  {
    Conversation wide(360);
    shots.save(&wide, "chat_rows_360");
    printHeights("chat_rows_360", wide);
    // Building this one sets the shared width to 560, so the narrower conversation is saved and
    // printed before it.
    Conversation window(560);
    shots.save(&window, "chat_rows_560_window");
    printHeights("chat_rows_560_window", window);
  }

  {
    Backdrop bar(200, 100);
    auto* everyone = new QvIMChatSendView(&bar);
    everyone->setContent(QString::fromUtf8(QvChatSendModel::kEveryoneName));
    // The bar's width follows its content, so the content, and for the next two bars their status,
    // must be set before currentWidth() is read.
    everyone->setGeometry(8, 10, static_cast<int>(everyone->currentWidth()), 20);
    auto* person = new QvIMChatSendView(&bar);
    person->setContent(QStringLiteral("一个名字特别特别长的..."));
    person->setShowStatu(true);
    // Each bar is 20 high and starts 30 below the one before, at 10, 40 and 70, which fits the
    // backdrop's 100.
    person->setGeometry(8, 40, static_cast<int>(person->currentWidth()), 20);
    auto* none = new QvIMChatSendView(&bar);
    none->setContent(QStringLiteral("请选择"));
    none->setLeaveStatu(true);
    none->setGeometry(8, 70, static_cast<int>(none->currentWidth()), 20);
    shots.save(&bar, "chat_recipient_bars");
    std::printf("chat_recipient_bars: widths %.0f %.0f %.0f\n", everyone->currentWidth(), person->currentWidth(),
                none->currentWidth());
  }

  {
    // The block above left the shared width at 560, so it is set again before the page is created.
    room.setChatWidth(360);
    auto page = std::make_shared<QvIMChatViewController>();
    Backdrop area(360, 71 + 32);
    platform::ui::ScrollView* scroll = page->inputScroll();
    scroll->setParent(&area);
    // The scroll area is taken out of the page and set into the backdrop with a margin of 16 on
    // every side: 360 - 32 = 328 wide, and 71 high in a backdrop of 71 + 32 = 103.
    scroll->setGeometry(16, 16, 360 - 32, 71);
    scroll->show();

    idle();
    shots.save(&area, "chat_input_empty");
    // A long paste fills the input up to its limit, cut between whole characters.
    QString text;
    while (text.size() < 260) text += QStringLiteral("输入到上限的文字 typing up to the limit 😀 ");
    // The text has at least 260 units, more than the 200 the input accepts. It goes through the
    // clipboard because paste() reads from there, and it replaces whatever the clipboard held.
    QGuiApplication::clipboard()->setText(text);
    page->inputTextField()->setFocus();
    page->inputTextField()->paste();
    idle();
    shots.save(&area, "chat_input_at_limit");
    // The size counts UTF-16 units, so the emoji takes two of them. The printed height can be
    // compared with the scroll area's to see how far the text runs past it.
    std::printf("chat_input_at_limit: %lld units, input %.0f high in a %d-point scroll area\n",
                static_cast<long long>(page->inputTextField()->string().size()), page->inputTextField()->lastHeight(),
                scroll->height());
    // The area above shows only the part scrolled into view; this picture takes the input itself
    // at full height.
    shots.save(page->inputTextField(), "chat_input_at_limit_whole");
    // Stands for the state after sending by clearing the text; no message is sent.
    page->inputTextField()->setString(QString());
    idle();
    shots.save(&area, "chat_input_after_send");
    // Handed back before the backdrop goes: the page deletes an input it still owns.
    scroll->setParent(nullptr);
    idle();
  }

  seatParticipants();
  // One small window with a visible anchor serves all the popovers below. The anchor is created
  // before the window is shown, so it appears together with it.
  QWidget anchorWindow;
  anchorWindow.setGeometry(300, 300, 200, 60);
  auto* anchor = new QWidget(&anchorWindow);
  anchor->setGeometry(20, 20, 60, 20);
  anchorWindow.show();
  idle();

  for (const auto& [range, name] : std::vector<std::pair<uint64_t, const char*>>{
           {0, "chat_permission_popover_range0"}, {2, "chat_permission_popover_range2"},
           {4, "chat_permission_popover_range4"}}) {
    auto popover = QvIMRightChatPopover::create();
    QvIMChatPermissionEntries entries;
    // The popover takes a list of shared models, so each entry is copied into one of its own. The
    // range goes straight into permissionEntries here and does not pass through the room info.
    for (const auto& entry : QvIMChatRange::permissionEntries(range))
      entries.push_back(std::make_shared<QvIMRightChatDownTitleModel>(entry));
    popover->setDataArr(entries);
    savePopover(shots, *popover, anchor, name);
  }

  struct Chooser {
    uint64_t role;
    uint64_t range;
    const char* search;
    const char* name;
  };
  // An empty search leaves the list unfiltered. The host cases stay at range 1 and vary the
  // search; the attendee cases vary the range.
  const std::vector<Chooser> choosers = {
      {QvMUserModel::kRoleHost, 1, "", "chat_chooser_host"},
      {QvMUserModel::kRoleHost, 1, "an", "chat_chooser_host_search_an"},
      {QvMUserModel::kRoleHost, 1, "zz", "chat_chooser_host_search_none"},
      {QvMUserModel::kRoleAttendee, 0, "", "chat_chooser_attendee_range0"},
      {QvMUserModel::kRoleAttendee, 2, "", "chat_chooser_attendee_range2"},
      {QvMUserModel::kRoleAttendee, 3, "", "chat_chooser_attendee_range3"},
  };
  for (const Chooser& chooser : choosers) {
    // Role and range go into the shared objects before the chooser is created, so that it is built
    // for this case and not for the one before.
    QvMeetingManager::shared().myself()->setRole(chooser.role);
    setRange(chooser.range);
    auto popover = QvIMRightPrivateChatPopover::create();
    // Every chooser starts with everyone as the current recipient.
    popover->setCurrentModel(QvChatSendModel::everyone());
    popover->showWithView(anchor);
    idle();
    // True when the string has a first character. The text goes in after the popover is shown, and
    // the handler is called by hand to run the search.
    if (*chooser.search) {
      popover->searchTextField()->setText(QString::fromUtf8(chooser.search));
      popover->controlTextDidChange();
      idle();
    }
    // savePopover is not used here, because the search has to happen between showing and saving,
    // and the row count and height are read while the popover is still open.
    if (popover->frameView()) {
      shots.save(popover->frameView(), chooser.name);
      std::printf("%s: %zu rows, content %.0f high\n", chooser.name, popover->tableArray().size(),
                  popover->currentHeight());
    } else {
      std::printf("not shown: %s\n", chooser.name);
    }
    popover->close();
    idle();
  }

  // Puts back the very object found at the start, together with the width below. Role and name get
  // fixed neutral values, and the users seated for the choosers are removed.
  room.setMeetingInfoModel(meetingInfo);
  room.setChatWidth(chatWidth);
  QvMeetingManager::shared().myself()->setRole(0);
  QvMeetingManager::shared().myself()->setName("");
  QvMeetingManager::shared().resetUsersForRoomEntry();
  idle();
}
