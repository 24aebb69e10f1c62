#pragma once

#include "app/ui/kit/qv_table_view.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/tracking_area.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QvIMAISubtitleModel;
class QvMeetingRootViewCtl;
class QStandardItemModel;
class QvIMAISubtitleRowView;

// The header bar of the subtitle window: tool tips of its buttons are set
// again whenever it is shown or hidden, so they work after it reappears.
class QvIMAISubtitleHeadView : public QWidget {
 public:
  explicit QvIMAISubtitleHeadView(QWidget* parent = nullptr);
  void setHidden(bool hidden);
};

// The floating live-subtitle window: one row per speaker, at most two at a
// time, sized from the font size, the number of speakers and the bilingual
// setting, attached to the meeting window while it lies inside it.
// Main thread only.
class QvIMAISubtitleController : public platform::ui::ViewController, public platform::ui::WindowDelegate {
 public:
  using CloseCallback = std::function<void()>;
  using StringCallback = std::function<void(const std::string&)>;

  static constexpr double kWindowWidth = 560;
  static constexpr double kHeaderHeight = 28;
  // Distance of the window's bottom from the meeting window's (or screen's) bottom.
  static constexpr double kBottomOffset = 64;
  static constexpr double kRightPanelWidth = 360;
  static constexpr int kWindowLevel = 21;
  // Style: resizable and unified title-and-toolbar, no title bar.
  static constexpr unsigned kStyleMask = 0x1008;
  static constexpr int64_t kDefaultFontSize = 14;
  // A speaker is dropped once the counter is this far above its last stamp.
  static constexpr int64_t kSpeakerTimeoutTicks = 4;
  static constexpr int64_t kTipTimeoutTick = 5;
  static constexpr int64_t kRotationTicks = 3;
  static constexpr const char* kBackgroundColor = "131314";
  static constexpr double kBackgroundAlpha = 0.88;
  static constexpr const char* kMoveBorderColor = "3B78FF";
  static constexpr const char* kInfoText = "您已开启字幕，AI识别翻译仅供参考...";
  static constexpr const char* kNoOneSpeakText = "当前无人说话";
  static constexpr const char* kCloseTip = "关闭字幕";
  static constexpr const char* kMoreTip = "更多设置";
  static constexpr const char* kLanguageTip = "语种设置";
  static constexpr const char* kCloseImage = "qvim_ai_subtitle_close";
  static constexpr const char* kMoreImage = "qvim_ai_subtitle_more";
  static constexpr const char* kLanguageImage = "qvim_ai_subtitle_language";
  static constexpr const char* kMoveCursorImage = "qvim_ai_subtitle_move";

  static constexpr const char* kLogCreated = "[mac-rtc] 字幕控制器-创建";
  static constexpr const char* kLogReleased = "[mac-rtc] 字幕控制器-释放";
  static constexpr const char* kLogDefaultFont = "[mac-rtc][mac-mervo] 设置默认字体 14";
  static constexpr const char* kLogAlreadyShown = "[mac-rtc][mac-mervo] 字幕窗口已创建-return";
  static constexpr const char* kLogWindowHeight = "[mac-rtc][mac-mervo] 字幕窗口高度:%.0lf";
  static constexpr const char* kLogDataBeforeView = "[mac-rtc] 字幕控制器 创建视图时 已经有字幕数据";
  static constexpr const char* kLogManySpeakers = "[mac-rtc][mac-mervo] 多人情况";
  static constexpr const char* kLogSpeakerRemoved = "[mac-rtc][mac-mervo] 5s未更新，成员：%@ ---- 移除";
  static constexpr const char* kLogRotate = "[mac-rtc][mac-mervo] 字幕触发多人刷新逻辑";
  static constexpr const char* kLogSpeakerAdded = "[mac-rtc][mac-mervo] 字幕成员新增";
  static constexpr const char* kLogSpeakerLess = "[mac-rtc][mac-mervo] 字幕成员减少";
  static constexpr const char* kLogHidden = "[mac-rtc][mac-mervo] 字幕窗口隐藏";
  static constexpr const char* kLogMoving = "[mac-rtc][mac-mervo] 字幕窗口正在移动";
  static constexpr const char* kLogSharingReturn = "[mac-rtc][mac-mervo] 当前正在共享-return";
  static constexpr const char* kLogHiddenOrMiniaturized = "[mac-rtc][mac-mervo] 字幕窗口隐藏或视频窗口最小化-return";
  static constexpr const char* kLogResizeEnded = "[mac-rtc][mac-mervo] 字幕窗口尺寸停止变动";

  QvIMAISubtitleController();
  ~QvIMAISubtitleController() override;

  // --- What the root controller calls ---
  void showSubtitleWindow();
  void hideSubtitleWindow();
  // A fragment with its aid set; the first one of a speaker becomes its record.
  void dealWithSubtitleModel(const std::shared_ptr<QvIMAISubtitleModel>& model);
  // Once per second.
  void timeCountAction();
  void refreshWhenConfigChange();
  void refreshWhenNameChange(const std::string& aid);
  bool isWindowHide() const { return isWindowHide_; }
  std::shared_ptr<platform::ui::Window> subtitleWindow() const { return subtitleWindow_; }

  void setCloseCallback(CloseCallback callback) { closeCallback_ = std::move(callback); }
  const CloseCallback& closeCallback() const { return closeCallback_; }
  void setSpeakCallback(StringCallback callback) { speakCallback_ = std::move(callback); }
  const StringCallback& speakCallback() const { return speakCallback_; }
  void setTranslateCallback(StringCallback callback) { translateCallback_ = std::move(callback); }
  const StringCallback& translateCallback() const { return translateCallback_; }
  void setAttendeeCallback(StringCallback callback) { attendeeCallback_ = std::move(callback); }
  const StringCallback& attendeeCallback() const { return attendeeCallback_; }

  // --- Sizes ---
  // Content height without the header.
  double returnWindowHeight();
  int returnHeightOfRow();
  // Added to the window's bottom keeps its top edge for every speaker count
  // and display mode of one font size.
  int returnOriginY();

  // --- State ---
  const std::vector<std::shared_ptr<QvIMAISubtitleModel>>& allArray() const { return allArray_; }
  const std::vector<std::shared_ptr<QvIMAISubtitleModel>>& showArray() const { return showArray_; }
  std::shared_ptr<QvIMAISubtitleModel> modelWithAid(const std::string& aid) const;
  int64_t timeCount() const { return timeCount_; }
  int64_t showOriginIndex() const { return showOriginIndex_; }
  bool mouseIn() const { return mouseIn_; }
  void setMouseIn(bool in) { mouseIn_ = in; }
  bool infoFinish() const { return infoFinish_; }
  bool fromFontChange() const { return fromFontChange_; }
  QString borderColor() const { return borderColor_; }
  void setFromFontChange(bool value) { fromFontChange_ = value; }
  std::shared_ptr<QvMeetingRootViewCtl> rootCtrl() const;

  // --- Views (made when the view loads) ---
  QvIMAISubtitleHeadView* headView() const { return headView_; }
  QAbstractButton* closeBtn() const { return closeBtn_; }
  QAbstractButton* moreBtn() const { return moreBtn_; }
  QAbstractButton* languageBtn() const { return languageBtn_; }
  QWidget* mainView() const { return mainView_; }
  QvTableView* mainTableview() const { return mainTableview_; }
  QLabel* infoText() const { return infoText_; }
  QLabel* noOneSpeakText() const { return noOneSpeakText_; }
  // The cell widget of a displayed row; none past the displayed rows.
  QWidget* cellForRow(int row) const;

  // --- Pointer ---
  void mouseEntered();
  void mouseExited();
  void mouseMoved(const QPointF& pointInView);
  void mouseUp();
  void changeActiveAction();
  void refreshInfoFont(double size);
  void refreshViewSize();
  void reloadTrackArea();
  void setMoveCursor();

  // --- Window delegate ---
  void windowWillMove();
  void windowDidMove() override;
  void windowDidEndLiveResize() override;

  // === MENUS (qvim_ai_subtitle_menus.cpp) ===
  // The header's buttons: close ends subtitles, more and language pop up
  // their menus above the window, centred on the button.
  void headerClosedAction();
  void moreSetAction(QAbstractButton* button);
  void languageSetAction(QAbstractButton* button);
  void menuDidClose(QvIMPopMenuView* menu);
  QvIMPopMenuView* morePopMenu() const { return morePopMenu_; }
  QvIMPopMenuView* languagePopMenu() const { return languagePopMenu_; }
  // === END MENUS ===

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void increaseSpeakCount();
  void discountSpeakCount();
  void judgeArrayWhenCountAction();
  void dealWithShowArray();
  void hideSubtitleInfo();
  void refreshWnenSubtitleUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model);
  void reloadTable();
  void applyContainmentRule();
  bool meetingWindowMiniaturized() const;
  bool sharing() const;
  void setBorderColor(const QString& color, double alpha);
  void setBorderColor(const QString& color, double alpha, QWidget* view);
  void afterMoveOrResize();
  void placeCells();
  void setWindowHeightKeepingOrigin(double height);
  void applySizeBounds(double height);
  void orderOutWindow();
  void buildSubviews(QWidget* view);
  void layoutSubviews();
  bool oneLanguage() const;

  std::shared_ptr<platform::ui::Window> subtitleWindow_;
  std::weak_ptr<QvMeetingRootViewCtl> rootCtrl_;
  std::vector<std::shared_ptr<QvIMAISubtitleModel>> allArray_;
  std::vector<std::shared_ptr<QvIMAISubtitleModel>> showArray_;
  int64_t showOriginIndex_ = 0;
  int64_t timeCount_ = 0;
  bool isWindowHide_ = false;
  bool mouseIn_ = false;
  bool infoFinish_ = false;
  bool fromFontChange_ = false;
  CloseCallback closeCallback_;
  StringCallback speakCallback_;
  StringCallback translateCallback_;
  StringCallback attendeeCallback_;

  QPointer<QvIMAISubtitleHeadView> headView_;
  QPointer<QAbstractButton> closeBtn_;
  QPointer<QAbstractButton> moreBtn_;
  QPointer<QAbstractButton> languageBtn_;
  QPointer<QWidget> mainView_;
  QPointer<QScrollArea> mainScrollview_;
  QPointer<QvTableView> mainTableview_;
  QStandardItemModel* tableModel_ = nullptr;
  QPointer<QLabel> infoText_;
  QPointer<QLabel> noOneSpeakText_;
  QPointer<QWidget> leftView_;
  QPointer<QWidget> rightView_;
  QPointer<platform::ui::TrackingArea> trackarea_;
  QPointer<platform::ui::TrackingArea> leftArea_;
  QPointer<platform::ui::TrackingArea> rightArea_;
  QPointer<QvIMPopMenuView> morePopMenu_;
  QPointer<QvIMPopMenuView> languagePopMenu_;
  // The cells the table shows now, by kind; reused across reloads.
  std::vector<QPointer<QWidget>> singleCells_;
  std::vector<QPointer<QWidget>> coupleCells_;
  std::vector<QPointer<QWidget>> shownCells_;
  std::vector<QPointer<QvIMAISubtitleRowView>> rowViews_;
  bool observingSpaces_ = false;
  platform::foundation::ObserverToken spaceObserver_;
  // The border's colour now: white, or blue while being dragged.
  QString borderColor_;
};
