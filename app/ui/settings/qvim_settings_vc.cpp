/*
 * Runs the settings window: a column of tab cells on the left and one pane at a time on the right.
 * An event filter on the stack passes clicks to onClick(), which marks the hit tab and runs its
 * action; that leads through selectTab() and a show method to showContentView(), where the panes
 * are swapped. originIndex_ holds the current tab and crtShowingView_ the current pane, and both
 * serve to drop repeated requests. The controller must be owned by a shared_ptr before its view
 * loads, since the tab actions and the camera pane refer back to it. Changing the pane or hiding
 * the root view stops the device tests.
 */
#include "app/ui/settings/qvim_settings_vc.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygonF>
#include <algorithm>
#include <iterator>

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/kit/qvim_setting_common_view.h"
#include "app/ui/kit/qvim_setting_watermark_view.h"
#include "app/ui/settings/qvim_setting_mic_view.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

namespace qvim_settings_window {

// The icon name is looked up among the resources first and otherwise selects the drawing in
// tabIcon(), so a renamed icon needs its branch there renamed too.
struct TabSpec {
  const char* icon;
  const char* title;
};
// In tab order; the index is the origin index.
constexpr TabSpec kTabs[] = {
    {"qvim_setting_common", "常规设置"},
    {"qvim_setting_cam", "视频"},
    {"qvim_setting_mic", "音频"},
};
// The highest valid tab index: three entries give 2. An origin index of 7 is therefore cut down to
// 2, the audio tab.
constexpr uint64_t kLastTab = std::size(kTabs) - 1;

QColor lineColor() { return WdSDKCommonTool::colorFromString("dddee0"); }

void logInfo(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// The tab's picture, drawn here when the resources hold none of that name.
QPixmap tabIcon(const QString& name) {
  QPixmap found = platform::ui::imageNamed(name);
  if (!found.isNull()) return found;
  constexpr qreal kScale = 2;
  // The bitmap is 32 by 32 pixels, but with the device pixel ratio of 2 the painter still works in
  // a 16 by 16 space, which is what the coordinates below assume.
  QPixmap pixmap(QSize(16, 16) * kScale);
  pixmap.setDevicePixelRatio(kScale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(QvIMColor::_black086(), 1.3);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (name == QLatin1String("qvim_setting_cam")) {
    painter.drawRoundedRect(QRectF(1.5, 4, 9.5, 8), 1.5, 1.5);
    painter.drawPolygon(QPolygonF({QPointF(11, 7), QPointF(14.5, 5), QPointF(14.5, 11), QPointF(11, 9)}));
  } else if (name == QLatin1String("qvim_setting_mic")) {
    painter.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at 200 degrees and spans 140, ending at 340: the cradle under the microphone.
    painter.drawArc(QRectF(3, 4, 10, 8.5), 200 * 16, 140 * 16);
    painter.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
  } else {
    // Any name without a branch of its own ends up here, the common tab's included.
    painter.drawEllipse(QRectF(5.5, 5.5, 5, 5));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
  }
  return pixmap;
}

}  // namespace qvim_settings_window

// --- QvIMSettingsStackCell ---

QvIMSettingsStackCell::QvIMSettingsStackCell(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  // The stack's recogniser takes the clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Created before the icon and the title because later siblings are stacked on top; otherwise the
  // highlight would cover them.
  selectionIndicator_ = new platform::ui::Box(this);
  QColor indicator = WdSDKCommonTool::colorFromString("1E64FF", kIndicatorAlpha);
  selectionIndicator_->setFillColor(indicator);
  selectionIndicator_->setCornerRadius(kIndicatorRadius);
  selectionIndicator_->hide();
  icon_ = new platform::ui::ImageView(this);
  title_ = new NSLabel(this);
  title_->setFont(platform::ui::systemFont(kTitleFontSize));
  title_->setTextColor(QvIMColor::_black086());
  // Must come after all three children exist, since it positions each of them.
  layoutContent();
}

void QvIMSettingsStackCell::setIconName(const QString& name) {
  iconName_ = name;
  icon_->setImage(qvim_settings_window::tabIcon(name));
}

void QvIMSettingsStackCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

void QvIMSettingsStackCell::layoutContent() {
  const int h = height();
  icon_->setGeometry(kIconLeft, (h - kIconSize) / 2, kIconSize, kIconSize);
  title_->setGeometry(kIconLeft + kIconSize + kTitleGap, (h - kTitleHeight) / 2, kTitleWidth, kTitleHeight);
  // A cell narrower than both insets together gets an indicator of width 0 instead of a negative
  // one.
  selectionIndicator_->setGeometry(kIndicatorInset, (h - kIndicatorHeight) / 2,
                                   std::max(0, width() - 2 * kIndicatorInset), kIndicatorHeight);
}

// --- QvIMSettingsStackModel ---

std::shared_ptr<QvIMSettingsStackModel> QvIMSettingsStackModel::create(const QString& icon, const QString& title,
                                                                       bool selected,
                                                                       std::function<void()> selectAction) {
  // The model has to live in a shared_ptr: cell() hands out weak_from_this(), which would be empty
  // without such an owner, and clicks on the cell would then find no model.
  std::shared_ptr<QvIMSettingsStackModel> model(new QvIMSettingsStackModel);
  model->icon_ = icon;
  model->title_ = title;
  model->selected_ = selected;
  model->selectAction_ = std::move(selectAction);
  return model;
}

QvIMSettingsStackModel::~QvIMSettingsStackModel() {
  // A cell in a view tree goes with the tree.
  if (cell_ && !cell_->parentWidget()) delete cell_.data();
}

// Builds the cell on first use, without a parent; viewDidLoad() then puts it into the stack. The
// link back to the model is weak, so the cell doesn't keep the model alive.
QvIMSettingsStackCell* QvIMSettingsStackModel::cell() {
  if (!cell_) cell_ = new QvIMSettingsStackCell(QRect(0, 0, kCellWidth, kCellHeight));
  cell_->setModel(weak_from_this());
  return cell_;
}

// Copies the model's state into the cell. Run it after setSelected(), as onClick() does, so that
// the highlight follows the new state.
void QvIMSettingsStackModel::updateCell() {
  QvIMSettingsStackCell* view = cell();
  view->setIconName(icon_);
  view->title()->setText(title_);
  view->selectionIndicator()->setVisible(selected_);
}

// --- QvIMSettingsVC ---

// The root view's disappearance: tests must not outlive what the user sees.
class QvIMSettingsVC::DisappearWatcher : public QObject {
 public:
  DisappearWatcher(QvIMSettingsVC* owner, QObject* parent) : QObject(parent), owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Spontaneous hides come from the window system, for example on minimising, and let a running
    // test go on. The event is passed on in either case.
    if (event->type() == QEvent::Hide && !event->spontaneous()) owner_->viewWillDisappear();
    return QObject::eventFilter(watched, event);
  }

 private:
  QvIMSettingsVC* owner_;
};

// The stack's one-click recogniser.
class QvIMSettingsVC::StackClickFilter : public QObject {
 public:
  StackClickFilter(QvIMSettingsVC* owner, QObject* parent) : QObject(parent), owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      auto* widget = static_cast<QWidget*>(watched);
      // The position is relative to the stack, the same space as the geometry of the cells that
      // onClick() compares it with.
      const QPoint location = mouse->position().toPoint();
      // Qt sends the release to the widget that was pressed, even when the pointer has left it.
      // Checking the rectangle lets the user cancel a click by dragging off the stack.
      if (mouse->button() == Qt::LeftButton && widget->rect().contains(location))
        owner_->onClick(kGestureRecognizerStateEnded, location);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QvIMSettingsVC* owner_;
};

std::shared_ptr<QvIMSettingsVC> QvIMSettingsVC::createWithOriginIndex(uint64_t originIndex) {
  std::shared_ptr<QvIMSettingsVC> controller(new QvIMSettingsVC);
  // The tab list is indexed with it: a stray index must not reach past it.
  controller->originIndex_ = std::min(originIndex, qvim_settings_window::kLastTab);
  return controller;
}

QvIMSettingsVC::~QvIMSettingsVC() {
  // The root view outlives the controller a little (it is deleted later) and
  // is hidden on the way: nothing may call back into this object then.
  delete disappearWatcher_.data();
  delete stackClickFilter_.data();
  // The delegate is cleared only if it is still this controller, so one set later by someone else
  // stays.
  if (auto shown = window_.lock(); shown && shown->delegate() == this) shown->setDelegate(nullptr);
  // Panes out of the view tree are ours alone.
  for (QWidget* pane : {static_cast<QWidget*>(micView_.data()), static_cast<QWidget*>(camView_.data()),
                        static_cast<QWidget*>(commonView_.data()), static_cast<QWidget*>(watermarkView_.data()),
                        static_cast<QWidget*>(qualityView_.data())}) {
    if (pane && !pane->parentWidget()) delete pane;
  }
}

void QvIMSettingsVC::showAsWindow() {
  auto shown = platform::ui::Window::create(platform::ui::Window::kTitled | platform::ui::Window::kClosable);
  shown->setTitle(title());
  // Makes windowShouldClose() the answer to a close request.
  shown->setDelegate(this);
  shown->setContentViewController(shared_from_this());
  const QRectF screen = platform::ui::mainScreenFrame();
  shown->setFrame(
      QRectF(screen.x() + (screen.width() - kWidth) / 2, screen.height() / 2 - kHeight / 2.0, kWidth, kHeight));
  // Titled and closable only: no minimise or zoom button to take away.
  shown->makeKeyAndOrderFront();
  // Kept as a weak reference: dismissWindow() and the destructor have to lock it and do nothing if
  // the window is gone.
  window_ = shown;
}

void QvIMSettingsVC::dismissWindow() {
  if (auto shown = window_.lock()) shown->orderOut();
}

// Refuses the close and orders the window out instead, so closing by the button and calling
// dismissWindow() take the same path.
bool QvIMSettingsVC::windowShouldClose() {
  dismissWindow();
  return false;
}

QWidget* QvIMSettingsVC::loadView() {
  auto* root = new QWidget;
  root->resize(kWidth, kHeight);
  // Without this a plain child widget doesn't paint its palette's window colour, and the white set
  // below would not show.
  root->setAutoFillBackground(true);
  QPalette palette = root->palette();
  palette.setColor(QPalette::Window, Qt::white);
  root->setPalette(palette);
  return root;
}

void QvIMSettingsVC::viewDidLoad() {
  QWidget* root = view();
  disappearWatcher_ = new DisappearWatcher(this, root);
  root->installEventFilter(disappearWatcher_);

  // The models belong to this controller and hold the actions. A strong pointer captured in an
  // action would form a cycle and keep the controller alive for good.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  stackSource_.clear();
  for (uint64_t index = 0; index < std::size(qvim_settings_window::kTabs); ++index) {
    stackSource_.push_back(QvIMSettingsStackModel::create(
        QString::fromUtf8(qvim_settings_window::kTabs[index].icon),
        QString::fromUtf8(qvim_settings_window::kTabs[index].title), false, [weakSelf, index] {
          if (auto self = std::static_pointer_cast<QvIMSettingsVC>(weakSelf.lock())) self->selectTab(index);
        }));
  }
  // Has to precede the loop below, where updateCell() turns the flag into a visible highlight. The
  // index was limited at creation, so it fits the list.
  stackSource_[originIndex_]->setSelected(true);

  stack_ = new platform::ui::StackView(root);
  stack_->setDistribution(platform::ui::StackView::Distribution::kFillProportionally);
  stack_->setSpacing(0);
  // The height is exactly the sum of the cells' fixed heights, which leaves the stack no spare
  // space to share out.
  stack_->setGeometry(0, kStackTop, kStackWidth, QvIMSettingsStackModel::kCellHeight * int(stackSource_.size()));
  for (const auto& model : stackSource_) {
    QvIMSettingsStackCell* cell = model->cell();
    cell->resize(kStackWidth, QvIMSettingsStackModel::kCellHeight);
    cell->setFixedHeight(QvIMSettingsStackModel::kCellHeight);
    stack_->addArrangedSubview(cell);
    model->updateCell();
  }
  stackClickFilter_ = new StackClickFilter(this, stack_);
  stack_->installEventFilter(stackClickFilter_);

  auto* topLine = new platform::ui::Box(root);
  topLine->setFillColor(qvim_settings_window::lineColor());
  platform::ui::followSuperview(topLine, root, [topLine, root] { topLine->setGeometry(0, 0, root->width(), 1); });
  auto* separator = new platform::ui::Box(root);
  separator->setFillColor(qvim_settings_window::lineColor());
  vSep_ = separator;
  platform::ui::followSuperview(separator, root,
                                [separator, root] { separator->setGeometry(kStackWidth, 0, 1, root->height()); });

  // Gives crtShowingView_ a value before the first real pane. Not being one of the five panes, it
  // is removed for good by showContentView() instead of being kept.
  auto* placeholder = new QWidget(root);
  platform::ui::followSuperview(placeholder, root, [placeholder, root] {
    placeholder->setGeometry(kStackWidth + 1, 0, root->width() - kStackWidth - 1, root->height());
  });
  crtShowingView_ = placeholder;

  // Calls the show methods directly, because selectTab() returns at once when the index equals
  // originIndex_ and would leave the placeholder up.
  if (originIndex_ == kCommonIndex)
    showCommon();
  else if (originIndex_ == kCameraIndex)
    showCam();
  else
    showMic();
}

// Finds the cell under the click and makes its tab the selected one. A click that hits no cell, or
// a cell whose model is gone, leaves the selection as it was.
void QvIMSettingsVC::onClick(int recognizerState, const QPoint& location) {
  if (recognizerState != kGestureRecognizerStateEnded || !stack_) return;
  QvIMSettingsStackCell* hit = nullptr;
  for (QWidget* view : stack_->arrangedSubviews()) {
    if (view->geometry().contains(location)) hit = dynamic_cast<QvIMSettingsStackCell*>(view);
  }
  if (!hit) return;
  const auto clicked = hit->model();
  if (!clicked) return;
  // Every model is set, not just the clicked one, so the previous highlight goes out in the same
  // pass and exactly one stays on.
  for (const auto& model : stackSource_) {
    model->setSelected(model == clicked);
    model->updateCell();
  }
  if (clicked->selectAction()) clicked->selectAction()();
}

// Switches the pane but doesn't touch the highlight, which onClick() has already moved. With tab 1
// current, a second click on it stops here and nothing is rebuilt.
void QvIMSettingsVC::selectTab(uint64_t index) {
  if (originIndex_ == index) return;
  originIndex_ = index;
  if (index == kCommonIndex)
    showCommon();
  else if (index == kCameraIndex)
    showCam();
  else
    showMic();
}

void QvIMSettingsVC::showCommon() {
  // The pane is tested first so that a pane not yet built can't compare equal to an empty
  // crtShowingView_ and end the call early.
  if (commonView_ && crtShowingView_ == commonView_) return;
  if (!commonView_) commonView_ = new QvIMSettingCommonView(QRect(0, 0, kPaneWidth, kPaneHeight));
  showContentView(commonView_);
}

// Reached by no tab action: originIndex_ and the highlighted tab stay as they are while this pane
// is up. The same holds for showQuality().
void QvIMSettingsVC::showWatermark() {
  if (watermarkView_ && crtShowingView_ == watermarkView_) return;
  if (!watermarkView_) watermarkView_ = new QvIMSettingWatermarkView(QRect(0, 0, kPaneWidth, kPaneHeight));
  showContentView(watermarkView_);
}

void QvIMSettingsVC::showQuality() {
  if (qualityView_ && crtShowingView_ == qualityView_) return;
  if (!qualityView_) qualityView_ = new QvIMSettingQualityView(QRect(0, 0, kPaneWidth, kPaneHeight));
  showContentView(qualityView_);
}

void QvIMSettingsVC::showCam() {
  // Logged before the repeat check, so a call made while the pane is already showing leaves a
  // start line with no matching end line.
  qvim_settings_window::logInfo("[mac-rtc] 设置 showCam 开始");
  if (camView_ && crtShowingView_ == camView_) return;
  if (!camView_) {
    camView_ = new QvIMSettingCameraView(QRect(0, 0, kPaneWidth, kPaneHeight));
    // Done once, when the pane is built. The pane is kept across tab changes, and its camera and
    // resolution questions arrive at the two forwarding methods at the end.
    camView_->setActDelegate(std::static_pointer_cast<QvIMSettingsVC>(shared_from_this()));
  }
  showContentView(camView_);
  qvim_settings_window::logInfo("[mac-rtc] 设置 showCam 结束");
}

void QvIMSettingsVC::showMic() {
  qvim_settings_window::logInfo("[mac-rtc] 设置 showMic 开始");
  if (micView_ && crtShowingView_ == micView_) return;
  // True on each return to this tab, since showContentView() deletes the pane when another one
  // replaces it; its state therefore doesn't carry over, unlike that of the other panes.
  if (!micView_) {
    micView_ = new QvIMSettingMicView;
    micView_->setGeometry(0, 0, kPaneWidth, kPaneHeight);
  }
  showContentView(micView_);
  qvim_settings_window::logInfo("[mac-rtc] 设置 - showMic 结束");
}

// Replaces the current pane with the given one. The order matters: the old pane leaves the tree,
// the new one is recorded and shown, tests are stopped, and only then may the microphone pane be
// deleted.
void QvIMSettingsVC::showContentView(QWidget* pane) {
  QWidget* root = view();
  if (QWidget* leaving = crtShowingView_) {
    const bool kept = leaving == micView_ || leaving == camView_ || leaving == commonView_ ||
                      leaving == watermarkView_ || leaving == qualityView_;
    // A detached pane stays alive without a parent and can be shown again; the destructor deletes
    // those that are still outside the tree at the end.
    if (kept)
      platform::ui::detachFromSuperview(leaving);
    else
      platform::ui::removeFromSuperview(leaving);
  }
  crtShowingView_ = pane;
  pane->setParent(root);
  platform::ui::followSuperview(pane, root, [pane, root] {
    // Starts right of the stack and its separator and one pixel below the top line. With a stack
    // 160 wide and a root of 800 by 600, that gives x 161, y 1, width 639 and height 599.
    pane->setGeometry(kStackWidth + 1, 1, root->width() - kStackWidth - 1, root->height() - 1);
  });
  // Needed on each showing, because setParent() hides a widget even if it was visible before.
  pane->show();
  // Stops tests in both panes whichever is being left, and while the microphone pane still exists.
  tryStopCamTest();
  tryStopMicSpeakerTests();
  // The show methods read micView_ as null after this delete and so build a new pane; a change to
  // that member's type must keep this.
  if (pane != micView_ && micView_) {
    // Built afresh on every showing.
    delete micView_.data();
  }
}

void QvIMSettingsVC::tryStopCamTest() {
  if (camView_) camView_->stopCameraTest();
}

void QvIMSettingsVC::tryStopMicSpeakerTests() {
  if (micView_) micView_->stopAllTests();
}

void QvIMSettingsVC::viewWillDisappear() {
  tryStopCamTest();
  tryStopMicSpeakerTests();
}

// The camera pane is told even while detached, so its device list isn't left behind when the user
// comes back to it.
void QvIMSettingsVC::onDeviceChange() {
  if (camView_) camView_->onDeviceChange();
  if (micView_) micView_->onDeviceChange();
}

// Levels that arrive after the microphone pane is gone are dropped.
void QvIMSettingsVC::onRtcTestMicVolume(uint32_t volume) {
  if (micView_) micView_->onRtcTestMicVolume(volume);
}

void QvIMSettingsVC::onRtcTestSpeakerVolume(uint32_t volume) {
  if (micView_) micView_->onRtcTestSpeakerVolume(volume);
}

// Passes the camera pane's question on to this controller's own delegate. If there is none, or it
// doesn't answer this method, none of the three handlers is called, so the pane can't count on a
// reply.
void QvIMSettingsVC::qvimSettingCameraViewDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& camera,
                                                             SwitchHandler notSwitch, SwitchHandler willSwitch,
                                                             SwitchHandler didSwitch) {
  const auto delegate = actDelegate_.lock();
  if (!delegate || !delegate->respondsTo(QvIMSettingsVcDelegate::Method::DidAskSwitchCamera)) return;
  delegate->qvimSettingsVcDidAskSwitchCamera(camera, std::move(notSwitch), std::move(willSwitch), std::move(didSwitch));
}

// Follows the same rule as the camera question: the kind goes through unchanged, and without a
// responding delegate the handlers are discarded uncalled.
void QvIMSettingsVC::qvimSettingCameraViewDidAskSwitchRes(int64_t kind, ResolutionHandler notSwitch,
                                                          ResolutionHandler willSwitch, ResolutionHandler didSwitch) {
  const auto delegate = actDelegate_.lock();
  if (!delegate || !delegate->respondsTo(QvIMSettingsVcDelegate::Method::DidAskSwitchRes)) return;
  delegate->qvimSettingsVcDidAskSwitchRes(kind, std::move(notSwitch), std::move(willSwitch), std::move(didSwitch));
}
