#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"

class QvDownTitleModel;
class QvMUserModel;
class QvMeetingFocusCell;
class QvMeetingFocusCellDelegate;
class QvMeetingManager;

namespace platform::dispatch {
class TimerSource;
}
namespace platform::ui {
class Box;
class Button;
class TrackingArea;
}  // namespace platform::ui

// The column's scroll view: the wheel and the trackpad neither move it nor
// pass on, so the column moves only by its paging buttons.
class QvMeetingScrollView : public platform::ui::ScrollView {
 public:
  explicit QvMeetingScrollView(QWidget* parent = nullptr);
};

// The speaker layout: participant 0 of the meeting manager's users in the
// big view, the others in a column paged five rows at a time. It decides
// whose remote video runs: the big view and the rows in sight, nobody else.
// Main thread.
class QvMeetingFocusView : public QWidget,
                           private platform::ui::TableViewDataSource,
                           private platform::ui::TableViewDelegate {
 public:
  // Row model, participant, the layout's video type.
  using FocusViewDidClick =
      std::function<void(const std::shared_ptr<QvDownTitleModel>&, const std::shared_ptr<QvMUserModel>&, int64_t)>;
  using MeetFocusViewDidClick = std::function<void()>;
  using UserPtr = std::shared_ptr<QvMUserModel>;

  static constexpr int64_t kPageSize = 5;
  static constexpr double kRowHeight = 98;
  static constexpr int kColumnWidth = 176;
  static constexpr int kRowWidth = 160;
  static constexpr int kTileInset = 4;
  // The column's right offset: shown, and pushed out of the layout.
  static constexpr double kColumnShown = 0;
  static constexpr double kColumnHidden = 180;
  static constexpr int kScrollCentreAbove = 7;
  static constexpr int kPageButtonWidth = 48;
  static constexpr int kPageButtonHeight = 20;
  static constexpr int kPageButtonGap = 3;
  static constexpr int kPageButtonRadius = 4;
  static constexpr int kBigViewTop = 32;
  static constexpr int kBigViewBottom = 56;
  // The video type the tile menu's commands carry from this layout.
  static constexpr int64_t kVideoType = 2;
  static constexpr std::chrono::seconds kCheckInterval{30};
  static constexpr const char* kBackgroundColor = "000000";
  static constexpr const char* kColumnColor = "2D3033";
  static constexpr const char* kPageButtonHoverColor = "141414";
  static constexpr const char* kColumnIdentifier = "QvMeetingFocusCell";
  static constexpr const char* kColumnTitle = "视图";

  // The manager whose users it shows and whose video calls it makes.
  explicit QvMeetingFocusView(const QRect& frame, QWidget* parent = nullptr);
  QvMeetingFocusView(const QRect& frame, QvMeetingManager& manager, QWidget* parent = nullptr);
  ~QvMeetingFocusView() override;

  // --- Participant events (forwarded by the root controller) ---
  void onRtcUserAdded(const UserPtr& user);
  // `index` is where the participant stood in users before it went.
  void onRtcUserRemoved(const UserPtr& user, int64_t index);
  void onRtcUserAudioChanged(const UserPtr& user);
  void onRtcUserSubstreamChanged(const UserPtr& subUser);

  // --- Commands of the root controller ---
  void reloadFocusView(const std::string& reason);
  // Brings the participant into the big view; the flag does not change what happens.
  void setFocusViewWithRightModel(const UserPtr& user, bool isSet);
  // The same swap without starting the participant's video.
  void reloadFocusViewWithRightSelectModel(const UserPtr& user);
  void updateSubviewsLayout();
  // Pushes the column out of view.
  void setFullScreen();
  void onMainWindowFullScreen(bool fullScreen);
  void showVideoPageButton(bool show);
  void refreshWhenShow();
  void updateCellUiForUser(const std::string& userId);
  void reloadFocusViewWhenRoleChange();
  // Pulls video for the big view and the rows in sight; stops everybody else.
  void refreshVideoInVisibleRect();
  void refreshPageBtnState();
  void setCallbackWithFocusViewDidClick(FocusViewDidClick callback) {
    callbackWithFocusViewDidClick_ = std::move(callback);
  }
  const FocusViewDidClick& callbackWithFocusViewDidClick() const { return callbackWithFocusViewDidClick_; }
  void setCallbackWithMeetFocusViewDidClick(MeetFocusViewDidClick callback) {
    callbackWithMeetFocusViewDidClick_ = std::move(callback);
  }
  const MeetFocusViewDidClick& callbackWithMeetFocusViewDidClick() const { return callbackWithMeetFocusViewDidClick_; }

  // --- Paging buttons' actions ---
  void pageUpAction();
  void pageDownAction();

  // --- The tiles' delegate ---
  // A participant no longer in users is gone: its command is dropped.
  void qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row, QvMUserModel* user);
  void qvmFocusCellDidCommandFullScreen();

  // The 30-second check: repairs the video state, hides this process's
  // stray meeting windows and logs the other running instances of the
  // program (it never ends them).
  void uiCheck();

  // --- State ---
  QWidget* rightView();
  QvMeetingScrollView* mainScroll();
  platform::ui::TableView* tableView();
  platform::ui::Button* pageUp();
  platform::ui::Button* pageDown();
  QWidget* bigScreenView();
  bool hidePageUp() const { return hidePageUp_; }
  bool hidePageDown() const { return hidePageDown_; }
  int64_t pageSize() const { return pageSize_; }
  int64_t page() const { return page_; }
  double pageHeight() const { return pageHeight_; }
  double rightViewConstraint_right() const { return rightViewConstraint_right_; }
  void setRightViewConstraint_right(double value);
  // The tiles that column rows were built for since the process began.
  static int64_t createdRowTileCount();

 private:
  // Table data source and delegate.
  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  double tableViewHeightOfRow(platform::ui::TableView& table, int64_t row) override;
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;
  void tableViewDidRemoveRowView(platform::ui::TableView& table, QWidget* rowView, int64_t row) override;

  void resizeEvent(QResizeEvent* event) override;
  void buildViews();
  void layoutViews();
  void swapIntoBigView(const UserPtr& user, bool startVideo, const char* reason, const char* beginLog,
                       const char* endLog, bool evenWhenFirst);
  void placeTile(QvMeetingFocusCell* tile, QWidget* container, int inset);
  int64_t pageCount() const;
  int64_t userCount() const;
  std::vector<UserPtr> users() const;
  bool windowIsFull() const;
  void hideStrayWindows();
  void checkRunningInstances();

  QvMeetingManager& manager_;
  QPointer<platform::ui::Box> rightView_;
  QPointer<QvMeetingScrollView> mainScroll_;
  QPointer<platform::ui::TableView> tableView_;
  QPointer<platform::ui::Button> pageUp_;
  QPointer<platform::ui::Button> pageDown_;
  QPointer<platform::ui::TrackingArea> upArea_;
  QPointer<platform::ui::TrackingArea> downArea_;
  QPointer<QWidget> bigScreenView_;
  bool hidePageUp_ = false;
  bool hidePageDown_ = false;
  int64_t pageSize_ = kPageSize;
  int64_t page_ = 0;
  double pageHeight_ = kPageSize * kRowHeight;
  // The column's right offset as laid out, and as last stored.
  double columnOffset_ = kColumnHidden;
  double rightViewConstraint_right_ = kColumnHidden;
  int scrollHeight_ = static_cast<int>(kRowHeight);
  int bigViewTop_ = kBigViewTop;
  int bigViewBottom_ = kBigViewBottom;
  std::shared_ptr<platform::dispatch::TimerSource> uiCheckTimer_;
  // The tiles hold their delegate weakly: this forwards to the layout while it lives.
  std::shared_ptr<QvMeetingFocusCellDelegate> cellDelegate_;
  FocusViewDidClick callbackWithFocusViewDidClick_;
  MeetFocusViewDidClick callbackWithMeetFocusViewDidClick_;
};
