/*
 * Builds a scrolling settings pane with a live camera preview, a camera chooser and a mirror
 * switch, and passes choices on to a weakly held delegate. The constructor lays out the rows;
 * gaining a parent then reads the mirror flag and, after a delay, applies the flip and starts the
 * camera test. The mirror flag lives in the shared room info manager: the switch writes it and
 * refreshUiForMirrorState reads it back to build the transform. Choosing a menu row changes the
 * label first and asks the delegate afterwards. The owner reports device changes through
 * onDeviceChange, which reloads the list and stops or starts the test.
 */
#include "app/ui/settings/qvim_setting_camera_view.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_show_view.h"
#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/popover.h"
#include "platform/ui/scroll_view.h"

namespace qvim_setting_camera {

// Draws the preview through its current transform, so the picture the
// camera test renders is flipped in place while mirroring.
class PreviewTransformEffect : public QGraphicsEffect {
 public:
  // About the camera's frame rate.
  static constexpr int kRefreshMs = 33;

  // The timer is configured here but not started; setTransform runs it while a flip is in force,
  // so an unmirrored preview costs no periodic repaints.
  explicit PreviewTransformEffect(QWidget* source) : QGraphicsEffect(source), source_(source) {
    refresh_.setInterval(kRefreshMs);
    QObject::connect(&refresh_, &QTimer::timeout, this, [this] {
      // The widget is updated rather than the effect: QGraphicsEffect::update() redraws the effect
      // without rendering its source again, so the cached picture would stay on screen.
      if (source_) source_->update();
    });
  }
  void setTransform(const QTransform& transform) {
    transform_ = transform;
    // The frames are drawn by a child render view whose repaints never reach
    // the effect, which would keep its first picture: while flipped, the
    // picture is taken anew at the camera's rate.
    if (transform_.isIdentity()) {
      refresh_.stop();
    } else {
      refresh_.start();
    }
    // Schedules a redraw with the new transform at once. Going back to the identity depends on
    // this, because the timer has just been stopped and no later tick would do it.
    update();
  }
  bool refreshing() const { return refresh_.isActive(); }

 protected:
  // The identity case hands over to drawSource and skips the detour through a pixmap. A flip needs
  // the pixmap, since the picture has to be drawn again under another transform.
  void draw(QPainter* painter) override {
    if (transform_.isIdentity()) {
      drawSource(painter);
      return;
    }
    QPoint offset;
    // offset receives the pixmap's top left corner in logical coordinates, and drawing at that
    // point keeps the picture where the widget was. NoPad keeps the pixmap free of an extra
    // border.
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    painter->save();
    // The second argument combines the flip with the painter's existing transform. Replacing it
    // would lose the widget's own position and draw relative to the paint device instead.
    painter->setTransform(transform_, true);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
  }

 private:
  QTransform transform_;
  QPointer<QWidget> source_;
  QTimer refresh_;
};

// The position in the table below is also the menu row, and kind is what the delegate receives:
// row 0 gives kind 3, row 2 gives kind 1. Reordering the entries therefore changes the menu and
// the requests together.
struct FlowEntry {
  const char* text;
  int64_t kind;
};
// The resolution list in display order.
constexpr FlowEntry kFlowEntries[] = {{"超清(1080)", 3}, {"高清(720)", 2}, {"标清(480)", 1}};

// Pictures drawn here when the resources hold none of that name.
QPixmap paneImage(const char* name) {
  const QString key = QString::fromLatin1(name);
  QPixmap found = platform::ui::imageNamed(key);
  // A picture from the resources wins; everything below is the drawn substitute.
  if (!found.isNull()) return found;
  // The name selects both the size and the drawing. A name that is neither a switch nor the broken
  // camera falls through to a 20 x 20 down arrow.
  const bool isSwitch = key == QLatin1String("qvim_setting_open") || key == QLatin1String("qvim_setting_close");
  const QSize size = isSwitch                                         ? QSize(60, 24)
                     : key == QLatin1String("qvim_set_camera_broken") ? QSize(56, 56)
                                                                      : QSize(20, 20);
  constexpr qreal kScale = 2;
  QPixmap pixmap(size * kScale);
  // With a ratio of 2 the 60 x 24 switch has 120 x 48 real pixels, while the drawing below keeps
  // using 60 x 24 coordinates. It has to be set before the painter is created, which takes its
  // scale from the pixmap.
  pixmap.setDevicePixelRatio(kScale);
  // A new QPixmap has undefined contents, so it is cleared before anything is drawn on it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (isSwitch) {
    const bool on = key == QLatin1String("qvim_setting_open");
    // A 40 x 22 track in the middle of the 60 x 24 image.
    const QRectF track(10, 1, 40, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? QColor(0x1E, 0x64, 0xFF) : QColor(0, 0, 0, 40));
    painter.drawRoundedRect(track, 11, 11);
    painter.setBrush(Qt::white);
    // The 18 pixel knob keeps a 2 pixel margin inside the track, which spans x 10 to 50: switched
    // on it covers 30 to 48, switched off 12 to 30.
    painter.drawEllipse(QRectF(on ? track.right() - 20 : track.left() + 2, 3, 18, 18));
  } else if (key == QLatin1String("qvim_set_camera_broken")) {
    QPen pen(QColor(255, 255, 255, 110), 3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(6, 16, 32, 24), 4, 4);
    painter.drawPolygon(QPolygonF({QPointF(38, 24), QPointF(50, 17), QPointF(50, 39), QPointF(38, 32)}));
    painter.drawLine(QPointF(8, 8), QPointF(48, 48));
  } else {
    QPen pen(QvIMColor::_black066(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF({QPointF(6, 8), QPointF(10, 12), QPointF(14, 8)}));
  }
  return pixmap;
}

QColor menuTextColor() { return QColor::fromRgbF(0, 0, 0, 0.66); }

void logInfo(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

NSLabel* sectionLabel(const QString& text, QWidget* parent, int top) {
  auto* label = new NSLabel(parent);
  label->setText(text);
  label->setFont(platform::ui::systemFont(12, QFont::Medium));
  label->setTextColor(QvIMColor::_black086());
  // Measured with the label's own font, so the font has to be set before this line. The cast drops
  // the fraction of a pixel, and the 4 extra pixels make up for it so the last glyph is not cut.
  const int width = int(platform::ui::textWidth(text, label->font())) + 4;
  label->setGeometry(QvIMSettingCameraView::kRowLeft, top, width, QvIMSettingCameraView::kLabelHeight);
  return label;
}

// A bordered box with a label and a down arrow, as the camera and the
// resolution boxes look.
platform::ui::Box* choiceBox(QWidget* parent, int top, int width, NSLabel** label, QvIMSettingArrowView** arrow) {
  // Label and arrow are created as children of the box, which owns them; the caller receives plain
  // pointers through the out parameters and fills in the text.
  auto* box = new platform::ui::Box(parent);
  box->setGeometry(QvIMSettingCameraView::kRowLeft, top, width, QvIMSettingCameraView::kBoxHeight);
  box->setCornerRadius(4);
  box->setBorder(1, QvIMColor::_black008());
  constexpr int kArrowRight = 16;
  constexpr int kLabelLeft = 16;
  constexpr int kLabelGap = 8;
  constexpr int kTextHeight = 18;
  // Laid out from the right edge: for a 448 wide box the arrow starts at 448 - 16 - 20 = 412,
  // which leaves the label 412 - 8 - 16 = 388 pixels.
  const int arrowX = width - kArrowRight - QvIMSettingCameraView::kArrowSize;
  *arrow = new QvIMSettingArrowView(box);
  (*arrow)->setImage(paneImage("qvim_setting_arrow_down"));
  (*arrow)->setGeometry(arrowX, (QvIMSettingCameraView::kBoxHeight - QvIMSettingCameraView::kArrowSize) / 2,
                        QvIMSettingCameraView::kArrowSize, QvIMSettingCameraView::kArrowSize);
  *label = new NSLabel(box);
  (*label)->setFont(platform::ui::systemFont(14));
  (*label)->setTextColor(QvIMColor::_black086());
  (*label)->setGeometry(kLabelLeft, (QvIMSettingCameraView::kBoxHeight - kTextHeight) / 2,
                        arrowX - kLabelGap - kLabelLeft, kTextHeight);
  return box;
}

platform::ui::Button* switchButton(QWidget* parent, const QRect& frame) {
  auto* button = new platform::ui::Button(parent);
  button->setGeometry(frame);
  button->setAttributedTitle(platform::ui::AttributedString());
  // Both switches begin with the off picture. The mirror switch gets its real picture in
  // didMoveToSuperview, once the stored flag has been read.
  button->setImage(paneImage(QvIMSettingCameraView::kMirrorOffImage));
  return button;
}

}  // namespace qvim_setting_camera

void QvIMSettingArrowView::setTurned(bool turned) {
  // popoverWillClose resets both arrows although one may not be turned, so an unchanged state
  // returns without a repaint.
  if (turned_ == turned) return;
  turned_ = turned;
  update();
}

void QvIMSettingArrowView::paintEvent(QPaintEvent* event) {
  if (!turned_) {
    platform::ui::ImageView::paintEvent(event);
    return;
  }
  // Translated by the view's own size, then rotated by pi.
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Rotating by 180 degrees about the origin moves the picture to negative coordinates, outside
  // the view. Shifting by the full size first brings it back, so in a 20 x 20 view the point (6,
  // 8) lands on (14, 12).
  painter.translate(width(), height());
  painter.rotate(180);
  const QPixmap picture = image();
  if (picture.isNull()) return;
  // Dividing by the device pixel ratio gives the logical size, so a 40 x 40 pixmap with ratio 2
  // counts as 20 x 20. It is then fitted to the view without distortion and centred below, while
  // the source rectangle stays in real pixels.
  const QSizeF fitted = (picture.size() / picture.devicePixelRatio()).scaled(size(), Qt::KeepAspectRatio);
  painter.drawPixmap(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), picture,
                     QRectF(picture.rect()));
}

QvIMSettingCameraView::QvIMSettingCameraView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  // The geometry comes first because setupSubviews derives the row widths and the scroll area from
  // width(), height() and rect().
  setGeometry(frame);
  loadData();
  setupSubviews();
}

QvIMSettingCameraView::~QvIMSettingCameraView() {
  // The pane holds its menus weakly, so lock() gives one just while something else keeps it alive.
  // Such a menu is dismissed because it was opened from a box that is about to be destroyed with
  // the pane.
  if (auto menu = cameraPopMenu_.lock()) menu->dismissSelf();
  if (auto menu = flowPopMenu_.lock()) menu->dismissSelf();
  qvim_setting_camera::logInfo("[mac-rtc][mac-ui] 视频设置 释放");
}

// Takes a snapshot of the list. Menu rows are indices into it, so it must not be replaced while a
// camera menu is open; onDeviceChange closes the menu before calling this.
void QvIMSettingCameraView::loadData() { cameraArr_ = QvMeetingManager::shared().cameraList(); }

void QvIMSettingCameraView::setupSubviews() {
  scroll_ = new platform::ui::ScrollView(this);
  scroll_->setGeometry(rect());
  auto* document = new QWidget;
  document->resize(width(), height() + kExtraContentHeight);
  scroll_->setDocumentView(document);
  // Equal margins on both sides: a 520 wide pane gives rows of 520 - 72 = 448.
  const int rowWidth = width() - 2 * kRowLeft;

  auto* videoLabel = qvim_setting_camera::sectionLabel(QStringLiteral("视频画面"), document, 15);
  // QRect::bottom() is top + height - 1, hence the + 1 here and in the rows below. For the first
  // label that is 15 + 17 = 32, and with the gap of 4 the preview starts at 36.
  const int previewTop = videoLabel->geometry().bottom() + 1 + 4;
  previewFrame_ = new platform::ui::Box(document);
  previewFrame_->setGeometry(kRowLeft, previewTop, rowWidth, kPreviewHeight);
  previewFrame_->setFillColor(QvIMColor::_1d1d1d());
  previewFrame_->setBorder(1, QColor(Qt::black));
  previewFrame_->setCornerRadius(4);
  previewFrame_->setClipsToBounds(true);
  videoView_ = new QvIMShowView(previewFrame_);
  videoView_->setGeometry(previewFrame_->rect());
  // The widget takes ownership of the effect, and refreshUiForMirrorState finds it again through
  // graphicsEffect().
  videoView_->setGraphicsEffect(new qvim_setting_camera::PreviewTransformEffect(videoView_));
  // Created after videoView_ so that it is stacked above the video, as later siblings are in Qt.
  camera_broken_ = new platform::ui::ImageView(previewFrame_);
  camera_broken_->setImage(qvim_setting_camera::paneImage("qvim_set_camera_broken"));
  camera_broken_->setGeometry((rowWidth - kBrokenSize) / 2, (kPreviewHeight - kBrokenSize) / 2, kBrokenSize,
                              kBrokenSize);

  auto* cameraLabel =
      qvim_setting_camera::sectionLabel(QStringLiteral("选择摄像头"), document, previewTop + kPreviewHeight + 16);
  cameraBox_ = qvim_setting_camera::choiceBox(document, cameraLabel->geometry().bottom() + 1 + 4, rowWidth,
                                              &currentCamera_, &arrow_camera_);
  // The result of crtCamera() is used without a null check, so it has to return an object even
  // when no camera is current; the name is then empty, which shows the broken picture.
  const std::string name = QvMeetingManager::shared().crtCamera()->name();
  currentCamera_->setText(QString::fromStdString(name));
  camera_broken_->setVisible(WdSDKCommonTool::isNULL(name));

  auto* mirrorLabel =
      qvim_setting_camera::sectionLabel(QStringLiteral("视频镜像"), document, cameraBox_->geometry().bottom() + 1 + 16);
  // Centres the switch on its label. The switch is taller, so the offset is negative: (17 - 24) /
  // 2 gives -3, and a label at 381 puts the switch at 378.
  const int switchTop = mirrorLabel->geometry().top() + (kLabelHeight - kSwitchHeight) / 2;
  switchBtn_ = qvim_setting_camera::switchButton(
      document, QRect(mirrorLabel->geometry().right() + 1 + 8, switchTop, kSwitchWidth, kSwitchHeight));
  switchBtn_->setAction([this] { clickMirrorSwitch(); });

  beautyLabel_ = qvim_setting_camera::sectionLabel(QStringLiteral("美颜功能"), document, mirrorLabel->geometry().top());
  // sectionLabel places its label at kRowLeft, so this one is moved next to the mirror switch once
  // that switch has its position.
  beautyLabel_->move(switchBtn_->geometry().right() + 1 + 20, beautyLabel_->y());
  beautyBtn_ = qvim_setting_camera::switchButton(
      document, QRect(beautyLabel_->geometry().right() + 1 + 8, switchTop, kSwitchWidth, kSwitchHeight));
  beautyBtn_->setAction([this] {
    beautyOn_ = !beautyOn_;
    beautyBtn_->setImage(qvim_setting_camera::paneImage(beautyOn_ ? kMirrorOnImage : kMirrorOffImage));
    beautySwitchDidChange();
  });
  // The beauty and resolution rows are hidden rather than left out, so their pointers stay valid
  // for the accessors and for popoverWillClose.
  beautyLabel_->hide();
  beautyBtn_->hide();

  // The switch reaches lower than its label, 402 against 398 in the default layout, so the next
  // row is placed below the lower of the two.
  const int mirrorRowBottom = std::max(mirrorLabel->geometry().bottom(), switchBtn_->geometry().bottom()) + 1;
  flowLabel_ = qvim_setting_camera::sectionLabel(QStringLiteral("选择视频流畅度"), document, mirrorRowBottom + 20);
  flowBox_ = qvim_setting_camera::choiceBox(document, flowLabel_->geometry().bottom() + 1 + 4, rowWidth, &currentFlow_,
                                            &arrow_flow_);
  currentFlow_->setText(flowTextForKind(QvMeetingManager::shared().crtLocalRes()));
  flowLabel_->hide();
  flowBox_->hide();

  // A box click is a finished click, so it is passed on with the ended state that the two list
  // actions insist on.
  cameraBox_->setOnClick([this] { showCameraListAction(kGestureRecognizerStateEnded); });
  flowBox_->setOnClick([this] { showFlowListAction(kGestureRecognizerStateEnded); });
  scroll_->scrollToPoint(QPointF(0, 0));
}

// Kind 2 and any unlisted value, 0 included, read as 720.
QString QvIMSettingCameraView::flowTextForKind(uint64_t kind) {
  if (kind == 1) return QStringLiteral("标清(480)");
  if (kind == 3) return QStringLiteral("超清(1080)");
  return QStringLiteral("高清（720）");
}

bool QvIMSettingCameraView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Losing the parent sends the same event, and the parentWidget() test filters that out. The base
  // class has already handled the event by then.
  if (event->type() == QEvent::ParentChange && parentWidget()) didMoveToSuperview();
  return handled;
}

void QvIMSettingCameraView::didMoveToSuperview() {
  // Read again on each attach, because the flag may have been changed elsewhere while the pane was
  // detached. It is stored as "off", hence the negation.
  mirrorOn_ = !QvMeetingCrtRoomInfoMgr::shared().isLocalMirrorOff();
  switchBtn_->setImage(qvim_setting_camera::paneImage(mirrorOn_ ? kMirrorOnImage : kMirrorOffImage));
  QPointer<QvIMSettingCameraView> self(this);
  platform::dispatch::mainQueue()->after(kTestStartDelay, [self] {
    // The pane may have been deleted or detached during the delay. A pane attached at 0 ms and
    // detached at 600 ms is stopped here at 1250 ms, so no camera is opened for a hidden tab.
    if (!self || !self->parentWidget()) return;
    // The flip is applied before the test starts, so the first frames already appear mirrored.
    self->refreshUiForMirrorState();
    self->startCameraTest();
  });
}

void QvIMSettingCameraView::startCameraTest() { QvMeetingManager::shared().startCameraTestOnView(videoView_); }

void QvIMSettingCameraView::stopCameraTest() { QvMeetingManager::shared().stopCameraTest(); }

void QvIMSettingCameraView::clickMirrorSwitch() {
  mirrorOn_ = !mirrorOn_;
  switchBtn_->setImage(qvim_setting_camera::paneImage(mirrorOn_ ? kMirrorOnImage : kMirrorOffImage));
  mirrorSwitchDidChange();
}

void QvIMSettingCameraView::mirrorSwitchDidChange() {
  // The flag must be stored before refreshUiForMirrorState runs, since that method reads the
  // manager and not mirrorOn_.
  QvMeetingCrtRoomInfoMgr::shared().setIsLocalMirrorOff(!mirrorOn_);
  QvMeetingManager::shared().setLocalMirrorRenderParams(mirrorOn_);
  refreshUiForMirrorState();
}

void QvIMSettingCameraView::refreshUiForMirrorState() {
  QTransform transform;
  if (!QvMeetingCrtRoomInfoMgr::shared().isLocalMirrorOff()) {
    // Together these map x to width - x, so with a width of 448 the point 20 goes to 428. Scaling
    // by -1 alone would move the picture to the left of the view.
    transform.translate(videoView_->width(), 0);
    transform.scale(-1, 1);
  }
  previewTransform_ = transform;
  if (auto* effect = dynamic_cast<qvim_setting_camera::PreviewTransformEffect*>(videoView_->graphicsEffect()))
    effect->setTransform(transform);
  videoView_->update();
  update();
}

void QvIMSettingCameraView::beautySwitchDidChange() {
  std::fputs(beautyOn_ ? "select \n" : "normal\n", stdout);
  std::fflush(stdout);
}

void QvIMSettingCameraView::showCameraListAction(int recognizerState) {
  // An unfinished click or an empty list leaves before the first log line, and no menu is made.
  if (recognizerState != kGestureRecognizerStateEnded || cameraArr_.empty()) return;
  qvim_setting_camera::logInfo("[mac-rtc] 视频设置 showCameraListAction 开始");
  QvIMMorePopMenuItems items;
  // A null entry still gets a row with an empty title, which keeps row numbers equal to indices
  // into cameraArr_; chooseCamera then ignores it.
  for (const auto& camera : cameraArr_)
    items.push_back(std::make_shared<QvIMMorePopMenuItem>(QString::fromStdString(camera ? camera->name() : ""), false,
                                                          qvim_setting_camera::menuTextColor()));
  const QSizeF size(kMenuWidth, kMenuRowHeight * double(cameraArr_.size()) + kMenuPadding);
  // A new menu is built for each opening because the rows follow the current camera list. Two
  // cameras give a height of 2 * 32 + 16 = 80.
  auto menu = std::make_shared<QvIMMorePopMenu>(items, size);
  QPointer<QvIMSettingCameraView> self(this);
  menu->setChangeSelectAction([self](long index) {
    if (self) self->chooseCamera(index);
  });
  // A weak reference, so the pane does not prolong the menu's life once this function has
  // returned.
  cameraPopMenu_ = menu;
  if (auto popover = menu->displayFromSourceView(cameraBox_))
    popover->setOnDidClose([self] {
      if (self) self->popoverWillClose();
    });
  arrow_camera_->setTurned(true);
  qvim_setting_camera::logInfo("[mac-rtc] 视频设置 showCameraListAction 结束");
}

void QvIMSettingCameraView::chooseCamera(long index) {
  // The sign is checked before the cast, which would turn -1 into a huge index.
  if (index < 0 || size_t(index) >= cameraArr_.size() || !cameraArr_[size_t(index)]) return;
  // A shared copy keeps the device alive through the delegate call even if cameraArr_ is reloaded
  // meanwhile.
  const auto camera = cameraArr_[size_t(index)];
  currentCamera_->setText(QString::fromStdString(camera->name()));
  const auto delegate = actDelegate_.lock();
  if (!delegate || !delegate->respondsTo(QvIMSettingCameraViewDelegate::Method::DidAskSwitchCamera)) return;
  QPointer<QvIMSettingCameraView> self(this);
  const std::string name = camera->name();
  // A failed switch leaves the camera in use unchanged: the label goes back to it.
  auto notSwitch = [self](bool) {
    // The outcome may arrive on another thread, and widgets may be touched on the main thread
    // alone. For the same reason the pane is tested inside the inner lambda, just before use.
    WdSDKCommonTool::performOnMainThread([self] {
      if (!self || !self->currentCamera_) return;
      self->currentCamera_->setText(QString::fromStdString(QvMeetingManager::shared().crtCamera()->name()));
    });
  };
  // Captures the name and not the pane, so the toast and the remembered camera do not depend on
  // the pane still existing.
  auto didSwitch = [name](bool) {
    WdSDKCommonTool::performOnMainThread([name] {
      WdSDKCommonTool::showSuccessToastOnly("当前摄像头设备为\"" + name + "\"");
      QvMeetingManager::shared().setLastCamName(name);
    });
  };
  // The middle handler does nothing, but it is not an empty std::function: calling an empty one
  // would throw.
  delegate->qvimSettingCameraViewDidAskSwitchCamera(
      camera, notSwitch, [](bool) {}, didSwitch);
}

void QvIMSettingCameraView::showFlowListAction(int recognizerState) {
  if (recognizerState != kGestureRecognizerStateEnded) return;
  auto menu = flowPopMenu_.lock();
  // The rows are fixed, so a menu that is still alive is shown again instead of being rebuilt.
  if (!menu) {
    QvIMMorePopMenuItems items;
    for (const qvim_setting_camera::FlowEntry& entry : qvim_setting_camera::kFlowEntries)
      items.push_back(std::make_shared<QvIMMorePopMenuItem>(QString::fromUtf8(entry.text), false,
                                                            qvim_setting_camera::menuTextColor()));
    // The fixed height of 112 fits three rows, 3 * 32 + 16, so it has to change along with
    // kFlowEntries.
    menu = std::make_shared<QvIMMorePopMenu>(items, QSizeF(kMenuWidth, kFlowMenuHeight));
    QPointer<QvIMSettingCameraView> self(this);
    menu->setChangeSelectAction([self](long index) {
      if (self) self->chooseFlow(index);
    });
    flowPopMenu_ = menu;
  }
  QPointer<QvIMSettingCameraView> self(this);
  if (auto popover = menu->displayFromSourceView(flowBox_))
    popover->setOnDidClose([self] {
      if (self) self->popoverWillClose();
    });
  arrow_flow_->setTurned(true);
}

void QvIMSettingCameraView::chooseFlow(long index) {
  if (index < 0 || size_t(index) >= std::size(qvim_setting_camera::kFlowEntries)) return;
  const qvim_setting_camera::FlowEntry& entry = qvim_setting_camera::kFlowEntries[index];
  currentFlow_->setText(QString::fromUtf8(entry.text));
  const auto delegate = actDelegate_.lock();
  if (!delegate || !delegate->respondsTo(QvIMSettingCameraViewDelegate::Method::DidAskSwitchRes)) return;
  delegate->qvimSettingCameraViewDidAskSwitchRes(
      entry.kind, [](uint64_t) {}, [](uint64_t) {}, [](uint64_t) {});
}

void QvIMSettingCameraView::popoverWillClose() {
  // Both menus share this handler, so both arrows are reset without asking which list was open.
  arrow_camera_->setTurned(false);
  arrow_flow_->setTurned(false);
}

void QvIMSettingCameraView::showBrokenForName(const std::string& name) {
  const bool none = WdSDKCommonTool::isNULL(name);
  camera_broken_->setVisible(none);
  if (none) currentCamera_->setText(QString());
}

void QvIMSettingCameraView::onDeviceChange() {
  // Closed before the reload, since its rows refer to positions in the old list.
  if (auto menu = cameraPopMenu_.lock()) menu->dismissSelf();
  loadData();
  if (!currentCamera_) return;
  const std::string name = QvMeetingManager::shared().crtCamera()->name();
  currentCamera_->setText(QString::fromStdString(name));
  if (WdSDKCommonTool::isNULL(name)) {
    // With no camera left the running test is stopped first, and the preview then shows the broken
    // picture over an empty label.
    stopCameraTest();
    showBrokenForName(name);
    return;
  }
  camera_broken_->hide();
  // A detached preview is not seen: its test waits for the next attach.
  if (parentWidget()) startCameraTest();
}
