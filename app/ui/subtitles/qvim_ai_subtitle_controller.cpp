/*
 * Runs the floating caption window of a meeting: it merges incoming text by speaker, picks the one
 * or two speakers to display and fits the window around them. Fragments enter through
 * dealWithSubtitleModel into allArray_, the speakers being tracked, while showArray_ holds those
 * on display and reloadTable binds them to cells. Calls to timeCountAction advance the clock in
 * timeCount_, which drops silent speakers and rotates the displayed pair when three or more are
 * tracked. Window height follows the font size, the language mode and the size of allArray_, plus
 * the header while the pointer is inside, so a change to one of these needs a resize as well as a
 * table reload.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"

#include "app/ui/kit/qvim_pop_menu_view.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/screen/app_kit.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/split_view_controller.h"

#include <QCursor>
#include <QDebug>
#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolTip>

#include <cmath>

namespace qvim_subtitle_window {

void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// The format must consume exactly one double, since nothing checks it against the argument. A
// result longer than 159 characters is cut to fit the buffer.
std::string withNumber(const char* format, double value) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Only the first "%@" is replaced, and a format without one comes back unchanged.
std::string withObject(std::string format, const std::string& value) {
  const auto at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, value);
  return format;
}

// Style sheets need the colour as text. The three channels are written as 0 to 255 and alpha as a
// fraction from 0 to 1.
QString colourSheet(const char* hex, double alpha) {
  const QColor colour = WdSDKCommonTool::colorFromString(hex, alpha);
  return QString("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF());
}

// The button glyphs ship as images; without them a drawn glyph keeps the
// header usable.
class HeadButton final : public QPushButton {
 public:
  HeadButton(const char* image, QString glyph, QWidget* parent) : QPushButton(parent), glyph_(std::move(glyph)) {
    const QPixmap pixmap = platform::ui::imageNamed(image);
    if (!pixmap.isNull()) {
      setIcon(QIcon(pixmap));
      setIconSize(QSize(24, 24));
    }
    hasImage_ = !pixmap.isNull();
    setFlat(true);
    setFixedSize(24, 24);
    setHighlighted(false);
  }
  // The whole sheet is replaced on each call, so the border and radius have to be repeated here or
  // they would be lost when the highlight changes.
  void setHighlighted(bool on) {
    setStyleSheet(QString("QPushButton{border:none;border-radius:4px;background:%1;}")
                      .arg(on ? "rgba(255,255,255,0.12)" : "transparent"));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    // The base class has painted the background by now, highlight included, so the glyph is drawn
    // on top of it.
    if (hasImage_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(255, 255, 255, 220));
    painter.setFont(platform::ui::systemFont(14, QFont::Medium));
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
  }

 private:
  QString glyph_;
  bool hasImage_ = false;
};

QLabel* makeText(const char* text, double fontSize, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(platform::ui::systemFont(fontSize));
  label->setStyleSheet("color: rgba(255,255,255,0.86); background: transparent;");
  return label;
}

// Largest content height of a font size: keeps the top edge across modes.
double largestContentHeight(int64_t fontSize) {
  switch (fontSize) {
    case 18: return 160;
    case 24: return 192;
    case 32: return 240;
    case 40: return 288;
    // Size 14 lands here too. Each value equals the height returnWindowHeight gives for two
    // languages and two speakers at that size, so the two tables have to change together.
    default: return 136;
  }
}

// Drags of the background move the window; presses and releases reach the
// controller. Resizes lay the subviews out.
class ViewWatcher final : public QObject {
 public:
  ViewWatcher(QvIMAISubtitleController* owner, std::function<void()> relayout)
      : owner_(owner), relayout_(std::move(relayout)) {}

 protected:
  // Returning true keeps the event from the view. That happens only for a left press and for the
  // moves and the release that follow it; a resize is passed on after the layout has run.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast is unchecked, so this filter may be installed on widgets only.
    auto* view = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::Resize:
        relayout_();
        break;
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        qDebug() << "鼠标点击";
        pressGlobal_ = mouse->globalPosition().toPoint();
        // The window position is kept from the moment of the press, and each move adds the full
        // distance from there. Small steps therefore can't add up to a drift.
        windowOrigin_ = view->window()->pos();
        pressed_ = true;
        moving_ = false;
        return true;
      }
      case QEvent::MouseMove: {
        // The view has mouse tracking on, so moves also arrive with no button held; those are left
        // alone.
        if (!pressed_) break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint delta = mouse->globalPosition().toPoint() - pressGlobal_;
        if (!moving_) {
          // A tiny jitter during a click is swallowed without starting a drag: an offset of (1,0)
          // has length 1 and is ignored, while (1,1) has length 2 and starts the move.
          // windowWillMove then runs once per drag.
          if (delta.manhattanLength() < 2) return true;
          moving_ = true;
          owner_->windowWillMove();
        }
        view->window()->move(windowOrigin_ + delta);
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (!pressed_) break;
        pressed_ = false;
        moving_ = false;
        owner_->mouseUp();
        return true;
      default:
        break;
    }
    return false;
  }

 private:
  QvIMAISubtitleController* owner_;
  std::function<void()> relayout_;
  bool pressed_ = false;
  bool moving_ = false;
  QPoint pressGlobal_;
  QPoint windowOrigin_;
};

}  // namespace qvim_subtitle_window

namespace sw = qvim_subtitle_window;

// --- Header bar ---

QvIMAISubtitleHeadView::QvIMAISubtitleHeadView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// Each direct child with a tooltip has it cleared and set again, ending with the same text.
// QWidget::setHidden is not virtual, so a call through a plain QWidget pointer, or show() and
// hide(), would skip this pass.
void QvIMAISubtitleHeadView::setHidden(bool hidden) {
  QWidget::setHidden(hidden);
  for (QObject* child : children()) {
    auto* subview = qobject_cast<QWidget*>(child);
    if (!subview || subview->toolTip().isEmpty()) continue;
    // The text is copied first because the next call erases it from the widget.
    const QString tip = subview->toolTip();
    subview->setToolTip(QString());
    subview->setToolTip(tip);
  }
}

// --- Life ---

QvIMAISubtitleController::QvIMAISubtitleController() = default;

QvIMAISubtitleController::~QvIMAISubtitleController() {
  if (isViewLoaded()) sw::log(kLogReleased);
  // The flag is set in viewDidLoad once the observer exists, so a controller whose view was never
  // loaded has nothing to remove.
  if (observingSpaces_)
    platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().removeObserver(spaceObserver_);
  for (const auto& model : allArray_) model->stopTimer();
  // An open menu lives on with its parent view; its handlers point here.
  for (QvIMPopMenuView* menu : {morePopMenu_.data(), languagePopMenu_.data()}) {
    if (!menu) continue;
    // Hiding a menu emits aboutToHide. The handlers are cut off first so that none of them runs on
    // a controller that is being destroyed.
    QObject::disconnect(menu, &QMenu::aboutToHide, nullptr, nullptr);
    menu->hide();
    menu->deleteLater();
  }
  if (subtitleWindow_) {
    // The delegate is cleared before the window is ordered out, so no window callback can reach
    // this object during its destruction.
    subtitleWindow_->setDelegate(nullptr);
    subtitleWindow_->orderOut();
  }
}

// The root controller is held weakly, so the result can be null and callers have to test it.
std::shared_ptr<QvMeetingRootViewCtl> QvIMAISubtitleController::rootCtrl() const { return rootCtrl_.lock(); }

bool QvIMAISubtitleController::sharing() const { return QvMeetingScreenShareState::amiScreenSharing(); }

// Without a root controller or a main window the answer is false, so callers treat that case like
// a window that isn't miniaturized.
bool QvIMAISubtitleController::meetingWindowMiniaturized() const {
  const auto root = rootCtrl();
  const auto window = root ? root->mainWindow() : nullptr;
  return window && window->isMiniaturized();
}

// One line per speaker is enough when the second language is hidden or no translation is chosen.
// If the manager has no transport language at all, the result is false and the larger two-language
// sizes apply.
bool QvIMAISubtitleController::oneLanguage() const {
  auto& manager = QvIMSubtitleManager::shared();
  if (manager.getSubtitleHideDoubleLanguage()) return true;
  const auto transport = manager.getSubtitleTransportLanguage();
  return transport && *transport == QvIMSubtitleManager::kNoTranslation;
}

// --- Sizes ---

double QvIMAISubtitleController::returnWindowHeight() {
  auto& manager = QvIMSubtitleManager::shared();
  // A size of 9 or less counts as not set. The default is written back to the manager, so calling
  // this for a height can also change the stored setting.
  int64_t fontSize = manager.getSubtitleFontSize();
  if (fontSize <= 9) {
    sw::log(kLogDefaultFont);
    manager.setSubtitleFontSize(kDefaultFontSize);
    fontSize = kDefaultFontSize;
  }
  const bool single = oneLanguage();
  const bool many = allArray_.size() >= 2;
  // Every height here is 32 more than the rows returnHeightOfRow yields for the same case. At size
  // 14 with two languages, two speakers give 136 = 2 * 52 + 32 and one speaker gives 106 = 74 +
  // 32. Changing one table alone breaks that match.
  switch (fontSize) {
    case 14: return single ? 92 : (many ? 136 : 106);
    case 18: return single ? 104 : (many ? 160 : 124);
    case 24: return single ? 120 : (many ? 192 : 148);
    case 32: return single ? 144 : (many ? 240 : 184);
    case 40: return single ? 168 : (many ? 288 : 220);
    default: return 92;
  }
}

int QvIMAISubtitleController::returnHeightOfRow() {
  auto& manager = QvIMSubtitleManager::shared();
  int64_t fontSize = manager.getSubtitleFontSize();
  if (fontSize <= 9) {
    sw::log(kLogDefaultFont);
    manager.setSubtitleFontSize(kDefaultFontSize);
    fontSize = kDefaultFontSize;
  }
  // These two conditions must stay the same as in returnWindowHeight, or window and rows would be
  // sized for different cases.
  const bool single = oneLanguage();
  const bool many = allArray_.size() >= 2;
  switch (fontSize) {
    case 14: return single ? (many ? 30 : 60) : (many ? 52 : 74);
    case 18: return single ? (many ? 36 : 72) : (many ? 64 : 92);
    case 24: return single ? (many ? 44 : 88) : (many ? 80 : 116);
    case 32: return single ? (many ? 56 : 112) : (many ? 104 : 152);
    case 40: return single ? (many ? 68 : 136) : (many ? 128 : 188);
    default: return 60;
  }
}

int QvIMAISubtitleController::returnOriginY() {
  // The height comes first because computing it may store a default font size, and the size is
  // read from the manager again on the next line. At size 18 with two languages and one speaker
  // the result is 160 - 124 = 36, which lifts the shorter window so that its top edge still sits
  // at 160.
  const double height = returnWindowHeight();
  return static_cast<int>(sw::largestContentHeight(QvIMSubtitleManager::shared().getSubtitleFontSize()) - height);
}

// --- The view ---

QWidget* QvIMAISubtitleController::loadView() {
  auto* view = new QWidget;
  view->setAttribute(Qt::WA_StyledBackground);
  view->setObjectName("QvIMAISubtitleView");
  view->resize(static_cast<int>(kWindowWidth), static_cast<int>(returnWindowHeight() + kHeaderHeight));
  // The new widget is passed in directly because the controller doesn't have it as its view until
  // this method returns.
  setBorderColor("FFFFFF", 0.08, view);
  return view;
}

void QvIMAISubtitleController::setBorderColor(const QString& color, double alpha) { setBorderColor(color, alpha, view()); }

void QvIMAISubtitleController::setBorderColor(const QString& color, double alpha, QWidget* view) {
  const std::string hex = color.toStdString();
  // The selector has to match the object name given in loadView, or no style applies. Selecting by
  // name also keeps the border and background off the child widgets.
  view->setStyleSheet(QString("#QvIMAISubtitleView{background:%1;border:1px solid %2;border-radius:16px;}")
                          .arg(sw::colourSheet(kBackgroundColor, kBackgroundAlpha), sw::colourSheet(hex.c_str(), alpha)));
  borderColor_ = color;
}

void QvIMAISubtitleController::viewDidLoad() {
  sw::log(kLogCreated);
  // The observer gets a weak pointer, so it doesn't keep the controller alive, and a notification
  // that arrives after release does nothing. The work is handed to the main thread because it
  // touches the window.
  std::weak_ptr<QvIMAISubtitleController> weak =
      std::static_pointer_cast<QvIMAISubtitleController>(shared_from_this());
  spaceObserver_ = platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().addObserver(
      platform::screen::NSWorkspaceActiveSpaceDidChangeNotification, [weak](const auto&) {
        WdSDKCommonTool::performOnMainThread([weak] {
          if (auto self = weak.lock()) self->changeActiveAction();
        });
      });
  observingSpaces_ = true;
  QWidget* root = view();
  // The subviews must exist before reloadTable, which returns early without a table, and before
  // infoText_ is hidden below.
  buildSubviews(root);
  timeCount_ = 0;
  // Fragments may have arrived before the view was loaded. They were stored while the widgets were
  // still missing, so the first one or two speakers are put on display now.
  if (!allArray_.empty()) {
    sw::log(kLogDataBeforeView);
    if (allArray_.size() < 3)
      showArray_ = allArray_;
    else
      showArray_ = {allArray_[0], allArray_[1]};
    reloadTable();
    infoText_->hide();
  }
}

void QvIMAISubtitleController::buildSubviews(QWidget* view) {
  const double fontSize = static_cast<double>(QvIMSubtitleManager::shared().getSubtitleFontSize());
  headView_ = new QvIMAISubtitleHeadView(view);
  closeBtn_ = new sw::HeadButton(kCloseImage, QString::fromUtf8("✕"), headView_);
  closeBtn_->setToolTip(QString::fromUtf8(kCloseTip));
  moreBtn_ = new sw::HeadButton(kMoreImage, QString::fromUtf8("⋯"), headView_);
  moreBtn_->setToolTip(QString::fromUtf8(kMoreTip));
  languageBtn_ = new sw::HeadButton(kLanguageImage, QString::fromUtf8("文"), headView_);
  languageBtn_->setToolTip(QString::fromUtf8(kLanguageTip));
  QObject::connect(closeBtn_, &QAbstractButton::clicked, [this] { headerClosedAction(); });
  QObject::connect(moreBtn_, &QAbstractButton::clicked, [this] { moreSetAction(moreBtn_); });
  QObject::connect(languageBtn_, &QAbstractButton::clicked, [this] { languageSetAction(languageBtn_); });
  for (QAbstractButton* button : {closeBtn_.data(), moreBtn_.data(), languageBtn_.data()}) {
    auto* area = new platform::ui::TrackingArea(button);
    // The callbacks hold a guarded pointer, which turns null if the button is deleted before its
    // tracking area reports again.
    QPointer<QAbstractButton> weak = button;
    area->setOnEnter([weak] {
      if (!weak) return;
      weak->setCursor(Qt::PointingHandCursor);
      // The cast holds because all three buttons in this loop were created as HeadButton.
      static_cast<sw::HeadButton*>(weak.data())->setHighlighted(true);
    });
    area->setOnExit([weak] {
      if (!weak) return;
      weak->setCursor(Qt::ArrowCursor);
      static_cast<sw::HeadButton*>(weak.data())->setHighlighted(false);
    });
  }
  // The header starts hidden. layoutSubviews then gives it no height, and mouseEntered uses the
  // hidden state to tell that the window still has to grow.
  headView_->setHidden(true);

  mainView_ = new QWidget(view);
  mainView_->setAttribute(Qt::WA_TranslucentBackground);
  mainScrollview_ = new QScrollArea(mainView_);
  mainScrollview_->setFrameShape(QFrame::NoFrame);
  mainScrollview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mainScrollview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area stretches the table to its own width, while the height stays at the fixed
  // value set by reloadTable.
  mainScrollview_->setWidgetResizable(true);
  mainScrollview_->setStyleSheet("background: transparent;");
  mainTableview_ = new QvTableView;
  tableModel_ = new QStandardItemModel(0, 1, mainTableview_);
  mainTableview_->setModel(tableModel_);
  mainTableview_->horizontalHeader()->hide();
  mainTableview_->verticalHeader()->hide();
  mainTableview_->horizontalHeader()->setStretchLastSection(true);
  mainTableview_->setShowGrid(false);
  mainTableview_->setFrameShape(QFrame::NoFrame);
  mainTableview_->setSelectionMode(QAbstractItemView::NoSelection);
  mainTableview_->setFocusPolicy(Qt::NoFocus);
  mainTableview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mainTableview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mainTableview_->setStyleSheet("QTableView{background: transparent; border: none;}");
  mainTableview_->viewport()->setAutoFillBackground(false);
  // The table reports its own mouse releases, so the normal border is restored here in the same
  // way as in mouseUp.
  mainTableview_->setMouseUpAction([this] {
    qDebug() << "table view 鼠标释放回调";
    setBorderColor("FFFFFF", 0.08);
  });
  // The table was created without a parent; the scroll area takes ownership of it here.
  mainScrollview_->setWidget(mainTableview_);

  noOneSpeakText_ = sw::makeText(kNoOneSpeakText, fontSize, view);
  noOneSpeakText_->hide();
  infoText_ = sw::makeText(kInfoText, fontSize, view);

  leftView_ = new QWidget(view);
  rightView_ = new QWidget(view);
  leftView_->setCursor(Qt::ArrowCursor);
  rightView_->setCursor(Qt::ArrowCursor);

  view->setMouseTracking(true);
  // A child of the view, so it goes with the window that holds it.
  auto* watcher = new sw::ViewWatcher(this, [this] { layoutSubviews(); });
  watcher->setParent(view);
  view->installEventFilter(watcher);
  // Tracking areas need the side strips created above. The explicit layout call gives the subviews
  // their first geometry without waiting for a resize event.
  reloadTrackArea();
  layoutSubviews();
}

void QvIMAISubtitleController::layoutSubviews() {
  // A resize can arrive before buildSubviews has run. headView_ is the first widget made there, so
  // its absence means there is nothing to lay out.
  if (!isViewLoaded() || !headView_) return;
  QWidget* root = view();
  const int width = root->width();
  const int height = root->height();
  const int headHeight = headView_->isHidden() ? 0 : static_cast<int>(kHeaderHeight);
  headView_->setGeometry(0, 10, width, headHeight);
  // Buttons are placed from the right edge inwards, each 24 wide with a gap of 8. In a window 560
  // wide they start at x = 524, 492 and 460, in the order close, more, language.
  int right = width - 12;
  for (QAbstractButton* button : {closeBtn_.data(), moreBtn_.data(), languageBtn_.data()}) {
    button->move(right - 24, (static_cast<int>(kHeaderHeight) - 24) / 2);
    right -= 24 + 8;
  }
  // With the header hidden, a window of height 136 has mainTop = 18 and leaves 136 - 16 - 18 = 102
  // for the rows. With the 28 point header the window is 164 high and mainTop is 46, which leaves
  // 102 again, so hovering doesn't change the room for text.
  const int mainTop = 10 + headHeight + 8;
  mainView_->setGeometry(5, mainTop, width - 10, std::max(0, height - 16 - mainTop));
  mainScrollview_->setGeometry(0, 0, mainView_->width(), mainView_->height());
  const int textHeight = std::max(noOneSpeakText_->sizeHint().height(), 0);
  noOneSpeakText_->setGeometry(20, (height - textHeight) / 2, width - 40, textHeight);
  // The hint keeps its natural width up to 20 points from either side. Once it wraps, its height
  // depends on that width, so the width is settled first; sizeHint is the fallback when
  // heightForWidth gives nothing usable.
  const int infoWidth = std::min(infoText_->sizeHint().width(), width - 40);
  const int infoHeight = infoText_->heightForWidth(infoWidth) > 0 ? infoText_->heightForWidth(infoWidth)
                                                                   : infoText_->sizeHint().height();
  infoText_->setGeometry((width - infoWidth) / 2, (height - infoHeight) / 2, infoWidth, infoHeight);
  leftView_->setGeometry(0, 0, 4, height);
  rightView_->setGeometry(width - 4, 0, 4, height);
  // Cells take their width from the table viewport, so they are placed after the scroll area has
  // its new geometry.
  placeCells();
}

// --- Showing and hiding ---

void QvIMAISubtitleController::showSubtitleWindow() {
  // A second call while the window exists only logs. hideSubtitleWindow clears the pointer, after
  // which a new window can be created.
  if (subtitleWindow_) {
    sw::log(kLogAlreadyShown);
    return;
  }
  auto window = platform::ui::Window::create(kStyleMask);
  window->widget()->setAttribute(Qt::WA_TranslucentBackground);
  // shared_from_this requires that this controller is already owned by a shared_ptr.
  window->setContentViewController(shared_from_this());
  window->setLevel(kWindowLevel);
  window->setDelegate(this);

  if (auto config = std::dynamic_pointer_cast<QvMeetingWindowCtl>(QvMeetingSdkConfig::shared().meetingWindowCtl()))
    if (auto* root = config->rootViewCtl())
      rootCtrl_ = std::static_pointer_cast<QvMeetingRootViewCtl>(root->shared_from_this());
  const auto root = rootCtrl();
  const auto mainWindow = root ? root->mainWindow() : nullptr;
  const QRectF meetingFrame = mainWindow ? mainWindow->frame() : QRectF();
  QRectF available = meetingFrame;
  const auto item = root ? root->attendeeVcItem() : nullptr;
  // An open attendee panel takes its width off the right side, so the captions are centred over
  // what remains of the meeting window.
  if (item && !item->isCollapsed()) available.setWidth(available.width() - kRightPanelWidth);

  const double content = returnWindowHeight();
  const double height = content + (mouseIn_ ? kHeaderHeight : 0);
  sw::log(sw::withNumber(kLogWindowHeight, height));
  // The member is set first because applySizeBounds works on it, and the bounds must be in place
  // before setFrame, since they also limit frames set by the program.
  subtitleWindow_ = window;
  applySizeBounds(height);

  // While the screen is shared, the window is centred on the main screen instead of the meeting
  // window and gets no parent. On a screen starting at x = 0 and 1440 wide, x is 720 - 280 = 440.
  if (sharing()) {
    const QRectF screen = platform::ui::mainScreenFrame();
    const double x = screen.x() + screen.width() * 0.5 - kWindowWidth / 2;
    const double y = returnOriginY() + kBottomOffset;
    window->setFrame(QRectF(x, y, kWindowWidth, height));
    window->orderFront();
    return;
  }
  const double x = available.x() + (available.width() - kWindowWidth) * 0.5;
  const double y = meetingFrame.y() + kBottomOffset + returnOriginY();
  const QRectF frame(x, y, kWindowWidth, height);
  window->setFrame(frame);
  // All four edges have to lie within the available area for the window to be attached to the
  // meeting window. If one sticks out, it is shown as a window of its own.
  const bool inside = mainWindow && frame.x() >= available.x() && frame.y() >= available.y() &&
                      frame.x() + kWindowWidth <= available.x() + available.width() &&
                      frame.y() + height <= available.y() + available.height();
  if (inside) {
    window->orderFront();
    mainWindow->addChildWindow(window);
  } else {
    window->orderFront();
  }
}

void QvIMAISubtitleController::hideSubtitleWindow() {
  sw::log(kLogHidden);
  for (const auto& model : allArray_) model->stopTimer();
  // Unlike in the destructor, the menus' handlers stay connected here, because the controller
  // lives on.
  if (morePopMenu_) morePopMenu_->close();
  if (languagePopMenu_) languagePopMenu_->close();
  // The window is moved out of the member before it is taken down, so code that runs meanwhile
  // already sees no caption window. Clearing the delegate next stops its callbacks.
  auto window = std::move(subtitleWindow_);
  if (!window) return;
  window->setDelegate(nullptr);
  if (auto parent = window->parentWindow()) parent->removeChildWindow(window);
  window->orderOut();
}

// --- Fragments ---

std::shared_ptr<QvIMAISubtitleModel> QvIMAISubtitleController::modelWithAid(const std::string& aid) const {
  // At most one entry can match, because dealWithSubtitleModel adds a model only after this search
  // has failed.
  for (const auto& model : allArray_)
    if (model->aid() == aid) return model;
  return nullptr;
}

void QvIMAISubtitleController::dealWithSubtitleModel(const std::shared_ptr<QvIMAISubtitleModel>& model) {
  if (!model) return;
  if (auto speaker = modelWithAid(model->aid())) {
    speaker->appendDataWithModel(*model);
    // Each fragment renews the speaker's time stamp, which is what keeps judgeArrayWhenCountAction
    // from dropping the speaker.
    speaker->setLastRefreshTime(timeCount_);
    refreshWnenSubtitleUpdate(speaker);
    return;
  }
  // Only people in the meeting get a row.
  if (!QvMeetingManager::shared().userForId(model->aid())) return;
  // The object passed in becomes the stored entry for this speaker, and later fragments are merged
  // into it. The caller shares it from here on and shouldn't reuse it for another fragment.
  model->appendDataWithModel(*model);
  model->setLastRefreshTime(timeCount_);
  allArray_.push_back(model);
  // From the third speaker on, the displayed pair is left alone; the newcomer gets a turn when
  // timeCountAction rotates.
  if (allArray_.size() > 2) {
    sw::log(kLogManySpeakers);
    return;
  }
  // The pair at positions 0 and 1 is already on display, so the next rotation starts at position
  // 1.
  showOriginIndex_ = 1;
  showArray_ = allArray_;
  increaseSpeakCount();
}

void QvIMAISubtitleController::refreshWnenSubtitleUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model) {
  // reloadTable gives a displayed model one kind of cell and clears the other. A model with
  // neither is off display, and its new text stays in the model until reloadTable binds it to a
  // cell.
  if (auto* cell = model->singleCell())
    cell->refreshWhenModelUpdate(model);
  else if (auto* couple = model->coupleCell())
    couple->refreshWhenModelUpdate(model);
}

void QvIMAISubtitleController::refreshWhenNameChange(const std::string& aid) {
  const auto model = modelWithAid(aid);
  if (!model) return;
  if (auto* cell = model->singleCell())
    cell->refreshWhenNameChange();
  else if (auto* couple = model->coupleCell())
    couple->refreshWhenNameChange();
}

// --- The tick ---

void QvIMAISubtitleController::timeCountAction() {
  // Silent speakers are removed first, so the rotation picks from those who remain. The counter
  // goes up last, which lets both steps see the same tick.
  judgeArrayWhenCountAction();
  if (allArray_.size() >= 3 && timeCount_ % kRotationTicks == 0) {
    sw::log(kLogRotate);
    dealWithShowArray();
  }
  timeCount_ += 1;
}

void QvIMAISubtitleController::judgeArrayWhenCountAction() {
  // The equality makes this a single event: if nobody has spoken when that tick comes, the opening
  // hint gives way to the text about nobody speaking.
  if (timeCount_ == kTipTimeoutTick && allArray_.empty()) hideSubtitleInfo();
  if (allArray_.empty()) return;
  std::vector<std::shared_ptr<QvIMAISubtitleModel>> kept;
  bool removed = false;
  for (const auto& model : allArray_) {
    // The limit itself is still allowed. A speaker last heard at tick 10 stays while timeCount_ is
    // up to 10 + kSpeakerTimeoutTicks and goes one tick later.
    if (model->lastRefreshTime() < timeCount_ - kSpeakerTimeoutTicks) {
      model->stopTimer();
      sw::log(sw::withObject(kLogSpeakerRemoved, model->aid()));
      removed = true;
    } else {
      kept.push_back(model);
    }
  }
  // The list is replaced before discountSpeakCount runs, because that method sizes and fills the
  // window from the new count. It runs once even if several speakers left in the same tick.
  allArray_ = std::move(kept);
  if (removed) discountSpeakCount();
}

void QvIMAISubtitleController::increaseSpeakCount() {
  infoFinish_ = true;
  sw::log(kLogSpeakerAdded);
  if (allArray_.size() >= 3) return;
  if (allArray_.size() == 2) {
    // Only the step from one speaker to two needs a new height. returnWindowHeight distinguishes
    // fewer than two from two or more, so the first speaker fits the height the empty window
    // already had.
    refreshViewSize();
    showArray_ = allArray_;
    reloadTable();
    return;
  }
  if (infoText_) infoText_->hide();
  if (noOneSpeakText_) noOneSpeakText_->hide();
  showOriginIndex_ = 1;
  showArray_ = allArray_;
  reloadTable();
  isWindowHide_ = false;
  // Speakers can be recorded with no window open; the rest only brings an existing window back
  // into view.
  if (!subtitleWindow_) return;
  const auto root = rootCtrl();
  const auto mainWindow = root ? root->mainWindow() : nullptr;
  // Next to a visible meeting window the manager decides whether to attach or float. While
  // sharing, or with the meeting window miniaturized, the captions are raised on their own.
  if (!sharing() && !meetingWindowMiniaturized()) {
    auto& manager = QvIMSubtitleManager::shared();
    manager.switchSubtitleWindowToMainWindow(mainWindow, manager.judgeSubtitleContainInWindow(mainWindow));
  } else {
    subtitleWindow_->setLevel(kWindowLevel);
    subtitleWindow_->orderFront();
  }
}

void QvIMAISubtitleController::discountSpeakCount() {
  sw::log(kLogSpeakerLess);
  // With two or more left the height stays the same, but the displayed pair may include someone
  // just removed, so a new pair is chosen at once.
  if (allArray_.size() >= 2) {
    dealWithShowArray();
    return;
  }
  refreshViewSize();
  if (allArray_.size() == 1) {
    showOriginIndex_ = 1;
    showArray_ = allArray_;
    reloadTable();
    return;
  }
  showArray_ = allArray_;
  reloadTable();
  if (noOneSpeakText_) noOneSpeakText_->show();
  // The window isn't taken away from under the pointer. In that case mouseExited orders it out
  // once the pointer leaves.
  if (!mouseIn_) {
    orderOutWindow();
    isWindowHide_ = true;
  }
}

void QvIMAISubtitleController::dealWithShowArray() {
  const auto n = static_cast<int64_t>(allArray_.size());
  if (n < 2) return;
  // Cells are reused between speakers. Without this reset, a model leaving the display would keep
  // its old cell and write its text over the speaker now shown there.
  for (const auto& model : allArray_) model->setCoupleCell(nullptr);
  // The index only grows, and the remainder turns it into a position. With three speakers, indexes
  // 1, 2 and 3 show the pairs (1,2), (2,0) and (0,1); the last position is paired with the first.
  const int64_t a = showOriginIndex_ % n;
  if (a == n - 1)
    showArray_ = {allArray_.back(), allArray_.front()};
  else
    showArray_ = {allArray_[a], allArray_[a + 1]};
  showOriginIndex_ += 1;
  reloadTable();
}

void QvIMAISubtitleController::hideSubtitleInfo() {
  // From here on the opening hint counts as done, so mouseExited and mouseMoved may order out an
  // empty window.
  infoFinish_ = true;
  if (noOneSpeakText_) noOneSpeakText_->show();
  if (infoText_) infoText_->hide();
  if (!mouseIn_) {
    isWindowHide_ = true;
    orderOutWindow();
  }
}

// --- Sizes of the window ---

void QvIMAISubtitleController::refreshWhenConfigChange() {
  refreshViewSize();
  reloadTable();
}

void QvIMAISubtitleController::refreshViewSize() {
  if (subtitleWindow_) {
    const QRectF frame = subtitleWindow_->frame();
    const double content = returnWindowHeight();
    const double height = content + (mouseIn_ ? kHeaderHeight : 0);
    double y = frame.y();
    // The origin is the bottom edge, so y is shifted to hold the top edge still. Growing from 106
    // to 136 moves y from 200 to 170, and the top stays at 306. After a font change y is kept, and
    // the height changes at the top instead.
    if (!fromFontChange_) y += frame.height() - height;
    applySizeBounds(height);
    subtitleWindow_->setFrame(QRectF(frame.x(), y, frame.width(), height));
    reloadTrackArea();
    if (!sharing() && !meetingWindowMiniaturized()) applyContainmentRule();
  }
  // The flag covers one refresh only and is cleared even when there is no window, so it can't
  // affect a later resize.
  fromFontChange_ = false;
}

// Used for the header, which grows the window upwards while the bottom edge stays put. The rows
// move down inside the window by the same amount, so the text doesn't shift on screen when the
// pointer enters or leaves.
void QvIMAISubtitleController::setWindowHeightKeepingOrigin(double height) {
  if (!subtitleWindow_) return;
  const QRectF frame = subtitleWindow_->frame();
  applySizeBounds(height);
  subtitleWindow_->setFrame(QRectF(frame.x(), frame.y(), frame.width(), height));
}

// The user changes the width only, from 560 to the screen's width. The
// bounds hold the height the window has now: the platform applies them to
// the program's own frames too, so they follow the header's 28 points.
void QvIMAISubtitleController::applySizeBounds(double height) {
  if (!subtitleWindow_) return;
  // The lower limit keeps the maximum width from falling below the minimum on a narrow screen.
  const double screenWidth = std::max(platform::ui::mainScreenFrame().width(), kWindowWidth);
  subtitleWindow_->setMinSize(QSizeF(kWindowWidth, height));
  subtitleWindow_->setMaxSize(QSizeF(screenWidth, height));
}

// This doesn't look at sharing or at a miniaturized meeting window; callers have to rule out both
// first.
void QvIMAISubtitleController::applyContainmentRule() {
  const auto root = rootCtrl();
  const auto mainWindow = root ? root->mainWindow() : nullptr;
  auto& manager = QvIMSubtitleManager::shared();
  manager.switchSubtitleWindowToMainWindow(mainWindow, manager.judgeSubtitleContainInWindow(mainWindow));
}

void QvIMAISubtitleController::refreshInfoFont(double size) {
  if (infoText_) infoText_->setFont(platform::ui::systemFont(size));
  if (noOneSpeakText_) noOneSpeakText_->setFont(platform::ui::systemFont(size));
  // The hints are centred by their text size, so a new font needs a new layout.
  layoutSubviews();
}

// --- Pointer ---

void QvIMAISubtitleController::reloadTrackArea() {
  if (!isViewLoaded()) return;
  QWidget* root = view();
  delete trackarea_;
  trackarea_ = new platform::ui::TrackingArea(root);
  trackarea_->setOnEnter([this] { mouseEntered(); });
  trackarea_->setOnExit([this] { mouseExited(); });
  trackarea_->setOnMove([this](const QPointF& point) { mouseMoved(point); });
  delete leftArea_;
  delete rightArea_;
  // The side strips show a horizontal resize cursor because width is the only dimension the user
  // can change.
  for (QWidget* strip : {leftView_.data(), rightView_.data()}) {
    if (!strip) continue;
    auto* area = new platform::ui::TrackingArea(strip);
    QPointer<QWidget> weak = strip;
    area->setOnEnter([weak] {
      if (weak) weak->setCursor(Qt::SizeHorCursor);
    });
    area->setOnExit([weak] {
      if (weak) weak->setCursor(Qt::ArrowCursor);
    });
    (strip == leftView_ ? leftArea_ : rightArea_) = area;
  }
}

void QvIMAISubtitleController::mouseEntered() {
  mouseIn_ = true;
  // A repeated enter finds the header visible and changes nothing. The header is shown before
  // layoutSubviews, which reads its hidden state to reserve the space.
  if (headView_ && headView_->isHidden()) {
    headView_->setHidden(false);
    setWindowHeightKeepingOrigin(returnWindowHeight() + kHeaderHeight);
    layoutSubviews();
    reloadTrackArea();
  }
}

void QvIMAISubtitleController::mouseExited() {
  mouseIn_ = false;
  // Removes the move cursor that setMoveCursor may have left on the view after a drag.
  if (isViewLoaded()) view()->unsetCursor();
  if (allArray_.empty() && infoFinish_) orderOutWindow();
  if (headView_ && !headView_->isHidden()) {
    headView_->setHidden(true);
    setWindowHeightKeepingOrigin(returnWindowHeight());
    layoutSubviews();
    reloadTrackArea();
  }
}

// Moves only correct mouseIn_, in case the enter or exit state no longer fits the pointer's
// position. The header and the window height are left to mouseEntered and mouseExited.
void QvIMAISubtitleController::mouseMoved(const QPointF& pointInView) {
  if (!isViewLoaded()) return;
  if (QRectF(view()->rect()).contains(pointInView)) {
    mouseIn_ = true;
    return;
  }
  mouseIn_ = false;
  if (allArray_.empty() && infoFinish_) orderOutWindow();
}

void QvIMAISubtitleController::mouseUp() {
  qDebug() << "鼠标释放";
  setBorderColor("FFFFFF", 0.08);
}

void QvIMAISubtitleController::setMoveCursor() {
  const QPixmap pixmap = platform::ui::imageNamed(kMoveCursorImage);
  if (pixmap.isNull())
    view()->setCursor(Qt::SizeAllCursor);
  else
    view()->setCursor(QCursor(pixmap, 16, 16));
}

// When the active space changes during sharing, ordering the window out and to the front again
// brings it into the space now in use. A window hidden because nobody speaks has to stay hidden,
// hence the isWindowHide_ test.
void QvIMAISubtitleController::changeActiveAction() {
  if (!sharing() || isWindowHide_ || !subtitleWindow_) return;
  orderOutWindow();
  subtitleWindow_->orderFront();
}

// A window ordered out leaves its parent's children, so that showing it
// again goes through the attach-or-float rule.
void QvIMAISubtitleController::orderOutWindow() {
  if (!subtitleWindow_) return;
  if (auto parent = subtitleWindow_->parentWindow()) parent->removeChildWindow(subtitleWindow_);
  subtitleWindow_->orderOut();
}

// --- Moving ---

void QvIMAISubtitleController::windowWillMove() {
  setMoveCursor();
  setBorderColor(kMoveBorderColor, 1);
}

void QvIMAISubtitleController::windowDidMove() {
  sw::log(kLogMoving);
  afterMoveOrResize();
}

void QvIMAISubtitleController::windowDidEndLiveResize() {
  sw::log(kLogResizeEnded);
  reloadTrackArea();
  afterMoveOrResize();
}

void QvIMAISubtitleController::afterMoveOrResize() {
  // During sharing the window floats freely wherever the user puts it, so it isn't matched against
  // the meeting window.
  if (sharing()) {
    sw::log(kLogSharingReturn);
    return;
  }
  if (!isWindowHide_ && !meetingWindowMiniaturized())
    applyContainmentRule();
  else
    sw::log(kLogHiddenOrMiniaturized);
}

// --- Table ---

void QvIMAISubtitleController::reloadTable() {
  if (!isViewLoaded() || !mainTableview_) return;
  const int rows = static_cast<int>(showArray_.size());
  tableModel_->setRowCount(rows);
  // Row height depends on allArray_ and the number of rows on showArray_, so both must be up to
  // date before this runs.
  const int rowHeight = returnHeightOfRow();
  for (int row = 0; row < rows; ++row) mainTableview_->setRowHeight(row, rowHeight);
  // With no rows the product is 0, and the table keeps a height of 1 instead.
  mainTableview_->setFixedHeight(std::max(rows * rowHeight, 1));
  shownCells_.clear();
  const bool single = rows == 1;
  size_t singleUsed = 0;
  size_t coupleUsed = 0;
  for (int row = 0; row < rows; ++row) {
    const auto& model = showArray_[row];
    QWidget* cell = nullptr;
    if (single) {
      // The size test has to come first, as the slot can be read only if it exists. Cells are
      // created on first need and then reused; an empty slot means its cell was deleted, and a new
      // one is inserted in its place.
      if (singleUsed == singleCells_.size() || !singleCells_[singleUsed])
        singleCells_.insert(singleCells_.begin() + singleUsed, new QvIMAISubtitleSingleTableCell(mainTableview_->viewport()));
      auto* singleCell = static_cast<QvIMAISubtitleSingleTableCell*>(singleCells_[singleUsed++].data());
      model->setSingleCell(singleCell);
      model->setCoupleCell(nullptr);
      singleCell->setModel(model);
      cell = singleCell;
    } else {
      if (coupleUsed == coupleCells_.size() || !coupleCells_[coupleUsed])
        coupleCells_.insert(coupleCells_.begin() + coupleUsed, new QvIMAISubtitleCoupleTableCell(mainTableview_->viewport()));
      auto* coupleCell = static_cast<QvIMAISubtitleCoupleTableCell*>(coupleCells_[coupleUsed++].data());
      // Setting one cell and clearing the other lets the refresh methods find the right one after
      // a switch between the single and the two-row display.
      model->setSingleCell(nullptr);
      model->setCoupleCell(coupleCell);
      coupleCell->setModel(model);
      cell = coupleCell;
    }
    shownCells_.push_back(cell);
  }
  // Cells left over from the previous display stay in their lists but must be hidden. Going from
  // two rows to one, for example, hides both couple cells.
  for (size_t i = singleUsed; i < singleCells_.size(); ++i)
    if (singleCells_[i]) singleCells_[i]->hide();
  for (size_t i = coupleUsed; i < coupleCells_.size(); ++i)
    if (coupleCells_[i]) coupleCells_[i]->hide();
  placeCells();
}

// One row view per displayed row holds that row's cell; the row view
// stretches its cell over the row's full width.
void QvIMAISubtitleController::placeCells() {
  if (!mainTableview_) return;
  QWidget* viewport = mainTableview_->viewport();
  const int width = viewport->width();
  while (rowViews_.size() < shownCells_.size()) rowViews_.push_back(new QvIMAISubtitleRowView(viewport));
  for (size_t row = 0; row < rowViews_.size(); ++row) {
    QvIMAISubtitleRowView* rowView = rowViews_[row];
    if (!rowView) continue;
    // Row views are kept for reuse, so those beyond the current rows are hidden rather than
    // deleted.
    if (row >= shownCells_.size() || !shownCells_[row]) {
      rowView->hide();
      continue;
    }
    const int r = static_cast<int>(row);
    const int height = mainTableview_->rowHeight(r);
    rowView->setGeometry(0, mainTableview_->rowViewportPosition(r), width, height);
    QWidget* cell = shownCells_[row];
    // setParent hides a widget, so it is called only when the parent really changes, and the cell
    // is shown again below.
    if (cell->parentWidget() != rowView) cell->setParent(rowView);
    cell->setGeometry(0, 0, width, height);
    rowView->layout();
    cell->show();
    rowView->show();
    rowView->raise();
  }
}

QWidget* QvIMAISubtitleController::cellForRow(int row) const {
  // The test for negative values comes before the cast, which would turn -1 into a huge index. A
  // row outside the display yields null.
  if (row < 0 || static_cast<size_t>(row) >= shownCells_.size()) return nullptr;
  return shownCells_[row];
}
