/*
 * Builds the audio settings pane and carries user choices to the meeting manager and the stored
 * settings. Construction loads the device lists, lays out the speaker, microphone and noise rows
 * from top to bottom, then fills the two device labels from the manager. Clicks on boxes open
 * menus whose choices go back to the manager, and the labels are re-read from it afterwards
 * instead of being set from the click. Two flags remember whether a microphone or speaker test
 * runs, and one more flag decides between music mode and noise reduction. Work that may run later
 * holds a weak pointer to alive_ and stops if the pane is gone.
 */
#include "app/ui/settings/qvim_setting_mic_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_pop_menu_model.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/click_gesture_recognizer.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/tracking_area.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace mic_view_detail {

constexpr const char* kImageProperty = "qvimImageName";

constexpr int kMargin = 24;
constexpr int kRowHeight = 32;
constexpr int kTestButtonWidth = 102;
// The device box and the test button share one row: the two outer margins, a gap of 16 and the
// button are taken off the pane width. A wider button narrows the device box, the menu minimum
// width and the space for a device name.
constexpr int kDeviceBoxWidth = QvIMSettingMicView::kWidth - 2 * kMargin - 16 - kTestButtonWidth;  // 354
constexpr int kTagWidth = 36;
constexpr int kTagHeight = 18;
constexpr int kBackViewWidth = 326;
constexpr int kIconSize = 16;
constexpr int kRowLabelWidth = 72;
constexpr double kCornerRadius = 8;
constexpr double kBorderWidth = 1;
constexpr double kTextSize = 14;
constexpr double kTitleSize = 16;
constexpr double kTagTextSize = 12;
constexpr int kMenuMinimumWidth = kDeviceBoxWidth;
const QPointF kMenuOffset(0, -8);

const char* const kModeHint = "关闭Dunmere自带音频降噪，优化音乐品质，建议在对音质有较高要求的音乐场景下使用";
const char* const kBackHint = "降低您背景中的噪音，让对方更加清晰地听到您的声音";
const char* const kGainHint = "放大采集信号，防止输入音量偏低，使用专业音乐设备时不建议开启";
const char* const kReceiveHint = "适用于共享音频时存在其他音频输入，影响共享效果，请谨慎设置";

// Sends the pane's trace lines to the shared flow log, so the callers need not name the singleton.
void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

QColor idleBorder() { return QvIMColor::_black016(); }
QColor hoverBorder() { return WdSDKCommonTool::colorFromString(QvIMSettingMicView::kHoverColor); }
// The Chinese texts are UTF-8 bytes in char literals and must be decoded as such. Image names go
// through fromLatin1 instead, which would garble these texts.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Drawn in place of the few pictures an installation lacks, so the pane
// stays readable and its states tell apart.
QPixmap drawnImage(const QString& name) {
  // The picture has 32 x 32 real pixels, while the painter is scaled by 2, so the coordinates
  // below are written on a 16 x 16 grid. A name that matches no branch gives a fully transparent
  // picture.
  constexpr int kScale = 2;
  QPixmap pixmap(kIconSize * kScale, kIconSize * kScale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(kScale, kScale);
  const QColor blue = hoverBorder();
  const QColor grey = QvIMColor::_black046();
  // A 13 x 13 square centred on (8, 8), running from 1.5 to 14.5. The margin leaves room for the
  // outline, half of which falls outside the shape.
  const QRectF box(1.5, 1.5, kIconSize - 3, kIconSize - 3);
  // Sets its own pen, so the caller's outline pen is lost afterwards. That is why it is called
  // after the rounded box has been drawn.
  auto check = [&](const QColor& colour) {
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.8), QPointF(11.8, 5.6)}));
  };
  if (name == QLatin1String(QvIMSettingMicView::kImageRadioOn)) {
    painter.setPen(QPen(blue, 1.2));
    painter.setBrush(Qt::white);
    painter.drawEllipse(box);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawEllipse(box.center(), 3.5, 3.5);
  } else if (name == QLatin1String(QvIMSettingMicView::kImageRadioOff)) {
    painter.setPen(QPen(grey, 1.2));
    painter.setBrush(Qt::white);
    painter.drawEllipse(box);
  } else if (name == QLatin1String(QvIMSettingMicView::kImageCheckOn)) {
    painter.setPen(QPen(blue, 1.2));
    painter.setBrush(blue);
    painter.drawRoundedRect(box, 3, 3);
    check(Qt::white);
  } else if (name == QLatin1String(QvIMSettingMicView::kImageCheckOff)) {
    painter.setPen(QPen(grey, 1.2));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(box, 3, 3);
  } else if (name.startsWith(QLatin1String(QvIMSettingMicView::kImageAttention))) {
    const bool high = name == QLatin1String(QvIMSettingMicView::kImageAttentionHigh);
    const QColor colour = high ? blue : grey;
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    painter.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(8, 7), QPointF(8, 11));
    painter.drawPoint(QPointF(8, 4.8));
  } else if (name.startsWith(QLatin1String("qvim_set_arrow_down"))) {
    const QColor colour = name.endsWith(QLatin1String("_blue")) ? blue : QvIMColor::_black086();
    painter.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(4, 6.5), QPointF(8, 10.5), QPointF(12, 6.5)}));
  } else if (name == QLatin1String("qvim_setting_speaker")) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QvIMColor::_black086());
    painter.drawPolygon(
        QPolygonF({QPointF(2, 6), QPointF(5, 6), QPointF(9, 2.5), QPointF(9, 13.5), QPointF(5, 10), QPointF(2, 10)}));
    painter.setPen(QPen(QvIMColor::_black086(), 1.2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at -60 degrees and sweeping 120 gives a curve that bulges to the right of the
    // loudspeaker.
    painter.drawArc(QRectF(7, 4, 6, 8), -60 * 16, 120 * 16);
  } else if (name == QLatin1String("qvim_setting_micro")) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QvIMColor::_black086());
    painter.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
    painter.setPen(QPen(QvIMColor::_black086(), 1.2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Starts at nine o'clock and sweeps 180 degrees through six o'clock, which gives the lower
    // half of the ellipse. Its bottom is at 4 + 8.5 = 12.5, where the stem drawn next begins.
    painter.drawArc(QRectF(3.5, 4, 9, 8.5), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
  }
  painter.end();
  // The ratio is set after painting has ended. Set earlier, it would scale the painter too and
  // combine with the explicit scale of 2, pushing the drawing past the edges.
  pixmap.setDevicePixelRatio(kScale);
  return pixmap;
}

// An installed picture wins. The drawn one is used when the lookup gives a null pixmap, so callers
// get something to show either way.
QPixmap imageFor(const char* name) {
  const QString text = QString::fromLatin1(name);
  QPixmap found = platform::ui::imageNamed(text);
  return found.isNull() ? drawnImage(text) : found;
}

void showImage(platform::ui::Button* button, const char* name) {
  // A pixmap does not tell which name it came from, so the name is kept as a property on the
  // widget for imageNameOf to read. Setting a picture without going through showImage would leave
  // that name stale.
  button->setProperty(kImageProperty, QString::fromLatin1(name));
  button->setImage(imageFor(name));
}

void showImage(platform::ui::ImageView* view, const char* name) {
  view->setProperty(kImageProperty, QString::fromLatin1(name));
  view->setImage(imageFor(name));
}

NSLabel* makeLabel(QWidget* parent, const QString& text, const QRect& frame, double size = kTextSize,
                   QFont::Weight weight = QFont::Normal, const QColor& colour = QvIMColor::_black086()) {
  auto* label = new NSLabel(frame, parent);
  label->setFont(platform::ui::systemFont(size, weight));
  label->setTextColor(colour);
  label->setText(text);
  return label;
}

platform::ui::Box* roundedBox(QWidget* parent, const QRect& frame) {
  auto* box = new platform::ui::Box(parent);
  box->setGeometry(frame);
  box->setCornerRadius(kCornerRadius);
  box->setBorder(kBorderWidth, idleBorder());
  // Clipping keeps a child that fills the box, such as the test button, from painting over the
  // rounded corners.
  box->setClipsToBounds(true);
  return box;
}

void addSeparator(QWidget* parent, int top) {
  auto* line = new platform::ui::Box(parent);
  line->setGeometry(kMargin, top, QvIMSettingMicView::kWidth - 2 * kMargin, 1);
  line->setFillColor(QvIMColor::_black008());
}

int labelTextWidth(const QString& text, double size = kTextSize) {
  // Rounds the measured width up and adds 4 pixels, so a width of 61.2 gives 66. The slack keeps
  // the last character from being cut off, and the hint icon in an option row is placed from this
  // same width.
  return static_cast<int>(std::ceil(platform::ui::textWidth(text, platform::ui::systemFont(size)))) + 4;
}

// Lets the press and the release through to the manager and holds back drag steps and key changes.
// A drag therefore sends one volume at its start and one at its end, not a stream of values in
// between.
bool sendsVolume(QvIMSettingMicView::SliderEvent event) {
  return event == QvIMSettingMicView::SliderEvent::kLeftMouseDown ||
         event == QvIMSettingMicView::SliderEvent::kLeftMouseUp;
}
uint32_t volumeOf(double position) {
  // Turns a position from 0 to 1 into a whole percentage, rounding down. The tiny addition makes
  // up for binary fractions: 0.29 * 100 comes out just below 29 and would otherwise become 28. The
  // clamp runs before the cast because a negative double cannot be converted to an unsigned
  // integer.
  return static_cast<uint32_t>(std::clamp(std::floor(position * 100 + 1e-9), 0.0, 100.0));
}

}  // namespace mic_view_detail

namespace mic_pane = mic_view_detail;

// --- Level bar and slider ---

QvIMSettingMicView::LevelBar::LevelBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, kSteps);
  setValue(0);
  setTextVisible(false);
}

void QvIMSettingMicView::LevelBar::setDoubleValue(double value) {
  // The progress bar stores integers, so the fraction is mapped to the nearest of kSteps steps.
  // Clamping comes first, which makes a level above 1.0 show as a full bar; QProgressBar ignores
  // values outside its range.
  setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSteps)));
}

QvIMSettingMicView::VolumeSlider::VolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, kSteps);
  // The slider takes no focus from a click or the Tab key, so using it leaves the keyboard focus
  // where it was.
  setFocusPolicy(Qt::NoFocus);
}

void QvIMSettingMicView::VolumeSlider::setDoubleValue(double value) {
  // Same mapping as in the level bar. It moves the knob without running action_, which is called
  // from the mouse and key handlers, so the pane can set a starting value without sending it back
  // to the manager.
  setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSteps)));
}

// Centres the knob under the pointer. The knob's left edge can travel over the width minus the
// knob itself, so half a knob is taken off x. With a width of 376 and a knob of 20 the travel is
// 356, and x = 188 gives 178, the middle of the range.
void QvIMSettingMicView::VolumeSlider::moveTo(double x) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // At least 1, because std::clamp below needs its upper bound not to be smaller than 0, which a
  // slider narrower than its knob would break.
  const int span = std::max(1, width() - handle.width());
  const int position = static_cast<int>(std::lround(x - handle.width() / 2.0));
  setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(position, 0, span), span));
}

// The knob jumps to the pointer: the track is as much a target as the knob.
void QvIMSettingMicView::VolumeSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  // Marks the start of a drag. The move and release handlers look at this state to tell a drag
  // begun here from other mouse traffic.
  setSliderDown(true);
  moveTo(event->position().x());
  event->accept();
  // Called once the value has changed, because the pane's handler reads the new position from the
  // slider and gets no value passed in.
  if (action_) action_(SliderEvent::kLeftMouseDown);
}

void QvIMSettingMicView::VolumeSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) {
    QSlider::mouseMoveEvent(event);
    return;
  }
  // While the button is held, Qt keeps sending moves even when the pointer leaves the slider.
  // moveTo clamps those, so the knob stops at the end of the track.
  moveTo(event->position().x());
  event->accept();
  if (action_) action_(SliderEvent::kLeftMouseDragged);
}

void QvIMSettingMicView::VolumeSlider::mouseReleaseEvent(QMouseEvent* event) {
  // A release of another button, or one with no press before it, goes to the base class and
  // reports no volume.
  if (event->button() != Qt::LeftButton || !isSliderDown()) {
    QSlider::mouseReleaseEvent(event);
    return;
  }
  moveTo(event->position().x());
  setSliderDown(false);
  event->accept();
  if (action_) action_(SliderEvent::kLeftMouseUp);
}

void QvIMSettingMicView::VolumeSlider::keyPressEvent(QKeyEvent* event) {
  const int before = value();
  QSlider::keyPressEvent(event);
  // Keys that leave the value as it was, such as an arrow at the end of the range, are not
  // reported.
  if (value() != before && action_) action_(SliderEvent::kOther);
}

// --- Construction ---

QvIMSettingMicView::QvIMSettingMicView(QWidget* parent) : QvIMSettingMicView(QvMeetingManager::shared(), parent) {}

QvIMSettingMicView::QvIMSettingMicView(QvMeetingManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
  // The size comes first because setupSubviews derives the scroll area and the content height from
  // it.
  setGeometry(0, 0, kWidth, kHeight);
  loadData();
  setupSubviews();
}

// Blocks that outlive the pane test whether their weak pointer has expired, not the value stored
// behind it. Expiry comes when alive_ itself is released with the other members, after this body
// has finished.
QvIMSettingMicView::~QvIMSettingMicView() {
  *alive_ = false;
  mic_pane::log("[mac-rtc][mac-ui] 音频设置 释放");
}

QvIMPopMenuView* QvIMSettingMicView::microPopMenu() const { return microPopMenu_; }
QvIMPopMenuView* QvIMSettingMicView::speakerPopMenu() const { return speakerPopMenu_; }
QvIMPopMenuView* QvIMSettingMicView::backPopMenu() const { return backPopMenu_; }

QString QvIMSettingMicView::imageNameOf(const QWidget* view) {
  // Gives an empty string for a null view and also for a widget that never went through showImage,
  // since the missing property converts to one.
  return view ? view->property(mic_pane::kImageProperty).toString() : QString();
}

void QvIMSettingMicView::loadData() {
  // The lists are kept as members because menu rows refer to devices by their position in them.
  // onDeviceChange replaces both lists when the hardware changes.
  micArr_ = manager_.microphoneList();
  speakerArr_ = manager_.speakerList();
  micDetectFlag_ = false;
  speakerDetectFlag_ = false;
}

// Lays out the rows with a running top value, so changing one step moves what comes below. The
// speaker row lands at 58, its level bar at 106, its volume at 142 and the separator at 186. The
// microphone part starts at 211, and setupOptions receives 397.
void QvIMSettingMicView::setupSubviews() {
  scrollView_ = new platform::ui::ScrollView(this);
  scrollView_->setGeometry(rect());
  mainView_ = new QWidget;
  // The content is taller than the pane by kContentExtra, which is what makes it scroll.
  // showMoreDetailAction sets a larger height once the extra options are open.
  mainView_->resize(width(), height() + kContentExtra);
  scrollView_->setDocumentView(mainView_);

  const int right = kWidth - mic_pane::kMargin;
  const int testLeft = right - mic_pane::kTestButtonWidth;
  const int barLeft = mic_pane::kMargin + mic_pane::kRowLabelWidth;
  const QColor trackFill = WdSDKCommonTool::colorFromString("1E64FF");
  // The area passes itself to the hover handlers, which find the widget to change by comparing
  // pointers. The returned area must therefore be stored in the member those handlers test;
  // otherwise hovering has no effect.
  auto track = [this](QWidget* view) {
    auto* area = new platform::ui::TrackingArea(view);
    area->setOnEnter([this, area] { mouseEntered(area); });
    area->setOnExit([this, area] { mouseExited(area); });
    return area;
  };
  // Captures locals by reference, which is fine because it runs during layout. The action it
  // stores on the button outlives this method and must not refer to locals.
  auto testButton = [&](int top, const char* title, platform::ui::Box*& box, platform::ui::Button*& button,
                        std::function<void()> action) {
    box = mic_pane::roundedBox(mainView_, QRect(testLeft, top, mic_pane::kTestButtonWidth, mic_pane::kRowHeight));
    button = new platform::ui::Button(box);
    button->setGeometry(0, 0, mic_pane::kTestButtonWidth, mic_pane::kRowHeight);
    showTestTitle(button, title);
    button->setAction(std::move(action));
  };
  auto slider = [&](int top, const char* image, VolumeSlider*& out) {
    auto* icon = new platform::ui::ImageView(mainView_);
    icon->setGeometry(barLeft, top + 2, mic_pane::kIconSize, mic_pane::kIconSize);
    mic_pane::showImage(icon, image);
    out = new VolumeSlider(mainView_);
    // Starts 8 pixels after the icon and ends at the same right edge as the level bar above. With
    // a left edge of 96 and a right edge of 496 it begins at 120 and is 376 wide.
    out->setGeometry(barLeft + mic_pane::kIconSize + 8, top, right - barLeft - mic_pane::kIconSize - 8, 20);
    QPalette palette = out->palette();
    palette.setColor(QPalette::Highlight, trackFill);
    out->setPalette(palette);
  };
  auto levelBar = [&](int top, LevelBar*& out) {
    out = new LevelBar(mainView_);
    out->setGeometry(barLeft, top + 6, right - barLeft, 8);
    QPalette palette = out->palette();
    palette.setColor(QPalette::Highlight, trackFill);
    out->setPalette(palette);
  };
  auto arrow = [](QWidget* box) {
    auto* image = new platform::ui::ImageView(box);
    image->setGeometry(box->width() - 12 - mic_pane::kIconSize, (box->height() - mic_pane::kIconSize) / 2,
                       mic_pane::kIconSize, mic_pane::kIconSize);
    mic_pane::showImage(image, "qvim_set_arrow_down");
  };

  // Speaker.
  int top = 24;
  mic_pane::makeLabel(mainView_, mic_pane::u8("扬声器"), QRect(mic_pane::kMargin, top, 200, 22), mic_pane::kTitleSize,
                      QFont::DemiBold);
  top += 34;
  speakerView_ =
      mic_pane::roundedBox(mainView_, QRect(mic_pane::kMargin, top, mic_pane::kDeviceBoxWidth, mic_pane::kRowHeight));
  currentSpeaker_ = mic_pane::makeLabel(speakerView_, QString(),
                                        QRect(12, 7, mic_pane::kDeviceBoxWidth - 24 - mic_pane::kIconSize - 8, 18));
  arrow(speakerView_);
  speakerView_->setOnClick([this] { showSpeakerListAction(kGestureRecognizerStateEnded); });
  speakerVArea_ = track(speakerView_);
  testButton(top, kTestSpeakerTitle, checkSpeakerBox_, checkSpeaker_, [this] { checkSpeakerAction(); });
  speakerArea_ = track(checkSpeakerBox_);
  top += mic_pane::kRowHeight + 16;
  mic_pane::makeLabel(mainView_, mic_pane::u8("输出等级"), QRect(mic_pane::kMargin, top, mic_pane::kRowLabelWidth, 20));
  levelBar(top, speakerProgress_);
  top += 36;
  mic_pane::makeLabel(mainView_, mic_pane::u8("输出音量"), QRect(mic_pane::kMargin, top, mic_pane::kRowLabelWidth, 20));
  slider(top, "qvim_setting_speaker", speakerVolumeSlider_);
  // The manager counts volume from 0 to 100 and the slider from 0 to 1, so 45 becomes 0.45.
  // volumeOf turns it back on the way out.
  speakerVolumeSlider_->setDoubleValue(manager_.getCurrentDeviceSpeakerVolume() / 100.0);
  speakerVolumeSlider_->setAction([this](SliderEvent event) { checkSpeakerVolumeAction(event); });
  top += 44;
  mic_pane::addSeparator(mainView_, top);

  // Microphone.
  top += 25;
  mic_pane::makeLabel(mainView_, mic_pane::u8("麦克风"), QRect(mic_pane::kMargin, top, 200, 22), mic_pane::kTitleSize,
                      QFont::DemiBold);
  top += 34;
  microView_ =
      mic_pane::roundedBox(mainView_, QRect(mic_pane::kMargin, top, mic_pane::kDeviceBoxWidth, mic_pane::kRowHeight));
  currentMicro_ = mic_pane::makeLabel(microView_, QString(),
                                      QRect(12, 7, mic_pane::kDeviceBoxWidth - 24 - mic_pane::kIconSize - 8, 18));
  tagView_ = new QvIMTagView(
      QRect(0, (mic_pane::kRowHeight - mic_pane::kTagHeight) / 2, mic_pane::kTagWidth, mic_pane::kTagHeight),
      microView_);
  tagView_->setTagstr(platform::ui::AttributedString(
      mic_pane::u8("异常"), platform::ui::systemFont(mic_pane::kTagTextSize), QvIMColor::_ffc229(), Qt::AlignCenter));
  // Hidden until refreshCurrentMicrophoneLable finds the current microphone in error. That method
  // also gives it its horizontal place, so the 0 used above is provisional.
  tagView_->hide();
  arrow(microView_);
  microView_->setOnClick([this] { showMicroListAction(kGestureRecognizerStateEnded); });
  microVArea_ = track(microView_);
  testButton(top, kTestMicroTitle, checkMicroBox_, checkMicro_, [this] { checkMicroAction(); });
  microArea_ = track(checkMicroBox_);
  top += mic_pane::kRowHeight + 16;
  mic_pane::makeLabel(mainView_, mic_pane::u8("输入等级"), QRect(mic_pane::kMargin, top, mic_pane::kRowLabelWidth, 20));
  levelBar(top, microProgress_);
  top += 36;
  mic_pane::makeLabel(mainView_, mic_pane::u8("输入音量"), QRect(mic_pane::kMargin, top, mic_pane::kRowLabelWidth, 20));
  slider(top, "qvim_setting_micro", microVolumeSlider_);
  microVolumeSlider_->setDoubleValue(manager_.getCurrentDeviceVolume() / 100.0);
  microVolumeSlider_->setAction([this](SliderEvent event) { checkMicroVolumeAction(event); });
  top += 44;
  mic_pane::addSeparator(mainView_, top);

  setupOptions(top + 24);

  // False keeps the first fill quiet: no toast, and the remembered device names are left alone.
  refreshCurrentMicrophoneLable(false);
  refreshCurrentSpeakerLable(false);
  scrollView_->scrollToPoint(QPointF(0, 0));
}

void QvIMSettingMicView::setupOptions(int top) {
  auto track = [this](QWidget* view) {
    auto* area = new platform::ui::TrackingArea(view);
    area->setOnEnter([this, area] { mouseEntered(area); });
    area->setOnExit([this, area] { mouseExited(area); });
    return area;
  };
  // A radio or check box, its clickable label and its hint icon in one row.
  auto optionRow = [&](QWidget* parent, int left, int rowTop, const char* text, const char* hint,
                       platform::ui::Button*& button, platform::ui::ImageView*& attention,
                       platform::ui::TrackingArea*& area, std::function<void()> action,
                       std::function<void(int)> clickText) {
    button = new platform::ui::Button(parent);
    button->setGeometry(left, rowTop + 2, mic_pane::kIconSize, mic_pane::kIconSize);
    button->setAction(std::move(action));
    const QString title = mic_pane::u8(text);
    const int textWidth = mic_pane::labelTextWidth(title);
    NSLabel* label = mic_pane::makeLabel(parent, title, QRect(left + mic_pane::kIconSize + 8, rowTop, textWidth, 20));
    // A click on the text does the same as a click on the button, but arrives with a recognizer
    // state. The click handlers act on the ended state alone, so one click toggles once.
    new platform::ui::ClickGestureRecognizer(label, std::move(clickText));
    attention = new platform::ui::ImageView(parent);
    // The hint icon sits 4 pixels after the measured text, so it follows texts of different length
    // without fixed positions.
    attention->setGeometry(left + mic_pane::kIconSize + 8 + textWidth + 4, rowTop + 2, mic_pane::kIconSize,
                           mic_pane::kIconSize);
    mic_pane::showImage(attention, kImageAttention);
    attention->setToolTip(mic_pane::u8(hint));
    area = track(attention);
  };

  // One flag stands for both radio buttons: true is noise reduction, false is music mode. The
  // stored setting has the opposite sense, hence the negation here and again when it is written.
  backState_ = !WdSDKCommonTool::getProfessionalAudio();
  refuseGainState_ = WdSDKCommonTool::getRefuseAudioGain();
  refuseReceiveState_ = WdSDKCommonTool::getRefuseReceiveAudio();

  optionRow(
      mainView_, mic_pane::kMargin, top, "音乐模式与专业音频", mic_pane::kModeHint, modeBtn_, modeAttention_, modeArea_,
      [this] { modeChangeAction(); }, [this](int state) { modeChangeClickText(state); });
  top += 36;
  optionRow(
      mainView_, mic_pane::kMargin, top, "背景音降噪", mic_pane::kBackHint, backBtn_, backAttention_, backArea_,
      [this] { backChangeAction(); }, [this](int state) { backChangeClickText(state); });
  mic_pane::showImage(modeBtn_, backState_ ? kImageRadioOff : kImageRadioOn);
  mic_pane::showImage(backBtn_, backState_ ? kImageRadioOn : kImageRadioOff);
  top += 32;

  const int boxLeft = mic_pane::kMargin + mic_pane::kIconSize + 8;
  backView_ = mic_pane::roundedBox(mainView_, QRect(boxLeft, top, mic_pane::kBackViewWidth, mic_pane::kRowHeight));
  backSelectLabel_ =
      mic_pane::makeLabel(backView_, mic_pane::u8(WdSDKCommonTool::getBackNoiseLevelLow() ? kLevelLow : kLevelHigh),
                          QRect(12, 7, mic_pane::kBackViewWidth - 24 - mic_pane::kIconSize - 8, 18));
  // The level is greyed out in music mode, matching showBackListAction, which then refuses to open
  // the menu.
  backSelectLabel_->setTextColor(backState_ ? QvIMColor::_black086() : QvIMColor::_black016());
  {
    auto* image = new platform::ui::ImageView(backView_);
    image->setGeometry(mic_pane::kBackViewWidth - 12 - mic_pane::kIconSize,
                       (mic_pane::kRowHeight - mic_pane::kIconSize) / 2, mic_pane::kIconSize, mic_pane::kIconSize);
    mic_pane::showImage(image, "qvim_set_arrow_down");
  }
  backView_->setOnClick([this] { showBackListAction(kGestureRecognizerStateEnded); });
  backVArea_ = track(backView_);
  top += mic_pane::kRowHeight + 24;
  mic_pane::addSeparator(mainView_, top);
  top += 24;

  const QString moreText = mic_pane::u8("更多设置");
  moreSetView_ = new platform::ui::Box(mainView_);
  moreSetView_->setGeometry(mic_pane::kMargin, top, mic_pane::kIconSize + 4 + mic_pane::labelTextWidth(moreText), 20);
  {
    auto* image = new platform::ui::ImageView(moreSetView_);
    image->setGeometry(0, 2, mic_pane::kIconSize, mic_pane::kIconSize);
    mic_pane::showImage(image, "qvim_set_arrow_down_blue");
    NSLabel* label = mic_pane::makeLabel(moreSetView_, moreText,
                                         QRect(mic_pane::kIconSize + 4, 0, mic_pane::labelTextWidth(moreText), 20),
                                         mic_pane::kTextSize, QFont::Normal, mic_pane::hoverBorder());
    // The label and icon let mouse events through to the box beneath them. Without this they could
    // take the press, and the box's click handler might not run.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The member is declared with a more general type that has no setOnClick. The cast is valid
  // because the object was created as a Box a few lines above; keep the two in step.
  static_cast<platform::ui::Box*>(moreSetView_)->setOnClick([this] {
    showMoreDetailAction(kGestureRecognizerStateEnded);
  });

  moreSetDetailView_ = new QWidget(mainView_);
  // Takes the same top as the link that opens it, as one replaces the other. The height of 56 is
  // the second row's offset of 36 plus its 20 pixels.
  moreSetDetailView_->setGeometry(mic_pane::kMargin, top, kWidth - 2 * mic_pane::kMargin, 56);
  optionRow(
      moreSetDetailView_, 0, 0, "语音增益", mic_pane::kGainHint, gainBtn_, gainAttention_, gainArea_,
      [this] { gainChangeAction(); }, [this](int state) { gainChangeClickText(state); });
  optionRow(
      moreSetDetailView_, 0, 36, "接收语音", mic_pane::kReceiveHint, receiveBtn_, receiveAttention_, receiveArea_,
      [this] { receiveChangeAction(); }, [this](int state) { receiveChangeClickText(state); });
  // The settings record a refusal, while the boxes show what is allowed, so a true flag gives an
  // empty box.
  mic_pane::showImage(gainBtn_, refuseGainState_ ? kImageCheckOff : kImageCheckOn);
  mic_pane::showImage(receiveBtn_, refuseReceiveState_ ? kImageCheckOff : kImageCheckOn);
  moreSetDetailView_->hide();
}

void QvIMSettingMicView::showTestTitle(platform::ui::Button* button, const char* title) {
  button->setAttributedTitle(platform::ui::AttributedString(
      mic_pane::u8(title), platform::ui::systemFont(mic_pane::kTextSize), QvIMColor::_black086(), Qt::AlignCenter));
}

// --- Window operations ---

void QvIMSettingMicView::stopAllTests() {
  __stopMicTest();
  __stopSpeakerTest();
}

void QvIMSettingMicView::onDeviceChange() {
  // Open menus go first: their rows hold positions in the old lists, and after the reload the same
  // position could mean another device.
  if (microPopMenu_) microPopMenu_->hide();
  if (speakerPopMenu_) speakerPopMenu_->hide();
  micArr_ = manager_.microphoneList();
  speakerArr_ = manager_.speakerList();
  if (currentMicro_ && currentSpeaker_) {
    // Announcing here shows a toast, stores the new name with the manager and ends a test that is
    // still running on the device.
    refreshCurrentMicrophoneLable(true);
    refreshCurrentSpeakerLable(true);
  }
}

void QvIMSettingMicView::onRtcTestMicVolume(uint32_t volume) {
  // Widgets may be touched on the main thread only, so the level is handed over to it. By the time
  // the block runs the pane may be gone; the weak pointer has then expired and the block returns
  // before using a member.
  std::weak_ptr<bool> alive = alive_;
  WdSDKCommonTool::performOnMainThread([this, alive, volume] {
    if (alive.expired()) return;
    // A report of 37 fills 37 percent of the bar, and one above 100 is clamped to a full bar by
    // setDoubleValue.
    microProgress_->setDoubleValue(volume / 100.0);
  });
}

void QvIMSettingMicView::onRtcTestSpeakerVolume(uint32_t volume) {
  std::weak_ptr<bool> alive = alive_;
  WdSDKCommonTool::performOnMainThread([this, alive, volume] {
    if (alive.expired()) return;
    speakerProgress_->setDoubleValue(volume / 100.0);
  });
}

// --- Device choice ---

void QvIMSettingMicView::showMicroListAction(int recognizerState) {
  if (recognizerState != kGestureRecognizerStateEnded) return;
  showDeviceMenu(true);
}

void QvIMSettingMicView::showSpeakerListAction(int recognizerState) {
  if (recognizerState != kGestureRecognizerStateEnded) return;
  showDeviceMenu(false);
}

// Serves both device boxes; micro selects the list, the label, the menu member and the box to open
// under. An empty list opens no menu.
void QvIMSettingMicView::showDeviceMenu(bool micro) {
  if (micro) mic_pane::log("[mac-rtc] 音频设置 showMicroListAction 开始");
  const auto& devices = micro ? micArr_ : speakerArr_;
  if (devices.empty()) return;
  const QString current = (micro ? currentMicro_ : currentSpeaker_)->text();
  std::weak_ptr<bool> alive = alive_;
  QvIMPopMenuModelList models;
  for (size_t i = 0; i < devices.size(); ++i) {
    const QString title = QString::fromStdString(devices[i]->name());
    // The tick is set by comparing names with the label's text, so two devices with the same name
    // would both be ticked. The choice itself goes by index and stays unambiguous.
    auto model = QvIMPopMenuModel::create(title, QString(), title == current, {},
                                          QvIMPopMenuModel::ClickIndexBlock([this, alive, micro](long index) {
                                            if (!alive.expired()) selectDevice(micro, index);
                                          }));
    model->setIndex(static_cast<long>(i));
    models.push_back(model);
  }
  auto* menu = new QvIMPopMenuView(models, this);
  menu->setMinimumWidth(mic_pane::kMenuMinimumWidth);
  // The menu lives while it shows; the pane only looks at it.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, micro] {
    if (micro) mic_pane::log("[mac-rtc] 音频设置 showMicroListAction 结束");
    // Deletion is put off to the event loop because the signal comes from inside the menu's own
    // hide code, and the click on a row may still have to be handled.
    menu->deleteLater();
  });
  (micro ? microPopMenu_ : speakerPopMenu_) = menu;
  menu->popUpAtLocation(mic_pane::kMenuOffset, micro ? microView_ : speakerView_);
}

void QvIMSettingMicView::selectDevice(bool micro, long index) {
  const auto& devices = micro ? micArr_ : speakerArr_;
  // The index was fixed when the menu was built, and the list may have become shorter since. An
  // index that no longer fits is dropped.
  if (index < 0 || static_cast<size_t>(index) >= devices.size()) return;
  // Holds its own reference to the device, so it stays valid here even if the list is replaced in
  // the meantime.
  const std::shared_ptr<QvMDeviceModel> device = devices[static_cast<size_t>(index)];
  if (device->canUse()) {
    mic_pane::log("[mac-rtc][mac-mervo] " + device->name() + "为虚拟设备或不可用");
    WdSDKCommonTool::showFailureToastOnly(std::string(micro ? "麦克风" : "扬声器") + "\"" + device->name() +
                                          "\"不可用,请选择其他设备");
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // The result passed in is not used. Whatever it says, the label is read again from the manager,
  // so it shows the device actually in use rather than the one clicked.
  auto done = [this, alive, micro](bool) {
    if (alive.expired()) return;
    if (micro) {
      refreshCurrentMicrophoneLable(true);
    } else {
      refreshCurrentSpeakerLable(true);
    }
  };
  if (micro) {
    manager_.setMicrophone(device->pid(), done);
  } else {
    manager_.setSpeaker(device->pid(), done);
  }
}

void QvIMSettingMicView::refreshCurrentMicrophoneLable(bool announce) {
  std::weak_ptr<bool> alive = alive_;
  WdSDKCommonTool::performOnMainThread([this, alive, announce] {
    if (alive.expired()) return;
    const std::shared_ptr<QvMDeviceModel> current = manager_.crtMicrophone();
    // With no current microphone the name is empty and the badge stays off.
    const std::string name = current ? current->name() : std::string();
    currentMicro_->setText(QString::fromStdString(name));
    const bool failed = current && manager_.isErrorMic(current->pid());
    // The badge follows the name, up to the arrow.
    const int maxWidth = mic_pane::kDeviceBoxWidth - 12 - mic_pane::kIconSize - 8 - mic_pane::kTagWidth - 8 - 12;
    const int textWidth = std::min(mic_pane::labelTextWidth(currentMicro_->text()),
                                   failed ? maxWidth : maxWidth + mic_pane::kTagWidth + 8);
    currentMicro_->resize(textWidth, currentMicro_->height());
    tagView_->move(12 + textWidth + 4, tagView_->y());
    tagView_->setVisible(failed);
    if (!announce) return;
    WdSDKCommonTool::showSuccessToastOnly("当前麦克风设备为" + name);
    manager_.setLastMicName(name);
    // checkMicroAction is a toggle, so the flag has to be tested first. When a test runs, the call
    // stops it and restores the button title; without the test, a device change would start one.
    if (micDetectFlag_) {
      checkMicroAction();
      microProgress_->setDoubleValue(0);
    }
  });
}

void QvIMSettingMicView::refreshCurrentSpeakerLable(bool announce) {
  std::weak_ptr<bool> alive = alive_;
  WdSDKCommonTool::performOnMainThread([this, alive, announce] {
    if (alive.expired()) return;
    const std::shared_ptr<QvMDeviceModel> current = manager_.crtSpeaker();
    const std::string name = current ? current->name() : std::string();
    currentSpeaker_->setText(QString::fromStdString(name));
    if (!announce) return;
    WdSDKCommonTool::showSuccessToastOnly("当前扬声器设备为\"" + name + "\"");
    manager_.setLastSpeakerName(name);
    // The same guard as for the microphone: the toggle is called while a test runs, where it can
    // only stop it.
    if (speakerDetectFlag_) {
      checkSpeakerAction();
      speakerProgress_->setDoubleValue(0);
    }
  });
}

// --- Tests and volumes ---

void QvIMSettingMicView::checkMicroAction() {
  if (micDetectFlag_) {
    showTestTitle(checkMicro_, kTestMicroTitle);
    __stopMicTest();
    micDetectFlag_ = false;
    microProgress_->setDoubleValue(0);
    return;
  }
  const std::shared_ptr<QvMDeviceModel> current = manager_.crtMicrophone();
  // Starting needs a current microphone with a name. Otherwise the click is dropped before the
  // title or the flag changes.
  if (!current || WdSDKCommonTool::isNULL(current->name())) return;
  showTestTitle(checkMicro_, kStopTitle);
  __startMicTest();
  micDetectFlag_ = true;
}

// The speaker's counterpart of checkMicroAction, driven by speakerDetectFlag_. It starts without
// looking up the current device first.
void QvIMSettingMicView::checkSpeakerAction() {
  if (speakerDetectFlag_) {
    showTestTitle(checkSpeaker_, kTestSpeakerTitle);
    __stopSpeakerTest();
    speakerDetectFlag_ = false;
    speakerProgress_->setDoubleValue(0);
    return;
  }
  showTestTitle(checkSpeaker_, kStopTitle);
  __startSpeakerTest();
  speakerDetectFlag_ = true;
}

void QvIMSettingMicView::checkMicroVolumeAction(SliderEvent event) {
  if (!mic_pane::sendsVolume(event)) return;
  // Reads the position from the slider at this moment, so a knob released at 0.455 sends 45.
  manager_.setCurrentDeviceVolume(mic_pane::volumeOf(microVolumeSlider_->doubleValue()));
}

void QvIMSettingMicView::checkSpeakerVolumeAction(SliderEvent event) {
  if (!mic_pane::sendsVolume(event)) return;
  manager_.setCurrentDeviceSpeakerVolume(mic_pane::volumeOf(speakerVolumeSlider_->doubleValue()));
}

void QvIMSettingMicView::__startMicTest() { manager_.startMicrophoneTest(); }
void QvIMSettingMicView::__stopMicTest() { manager_.stopMicrophoneTest(); }
void QvIMSettingMicView::__startSpeakerTest() { manager_.startSpeakerTest(); }
void QvIMSettingMicView::__stopSpeakerTest() { manager_.stopSpeakerTest(); }

// --- Hover ---

void QvIMSettingMicView::mouseEntered(platform::ui::TrackingArea* area) {
  auto hover = [](platform::ui::Box* box) {
    box->setBorder(mic_pane::kBorderWidth, mic_pane::hoverBorder());
    platform::ui::setCursor(box, platform::ui::Cursor::kPointingHand);
  };
  if (area == microArea_)
    hover(checkMicroBox_);
  else if (area == speakerArea_)
    hover(checkSpeakerBox_);
  else if (area == microVArea_)
    hover(microView_);
  else if (area == speakerVArea_)
    hover(speakerView_);
  else if (area == backVArea_) {
    // The braces around this branch are needed. Without them the following else would belong to
    // this inner test, and the hint icons would be reached in the wrong cases. In music mode the
    // box gets no highlight, as it cannot be opened.
    if (backState_) hover(backView_);
  } else if (area == modeArea_)
    mic_pane::showImage(modeAttention_, kImageAttentionHigh);
  else if (area == backArea_)
    mic_pane::showImage(backAttention_, kImageAttentionHigh);
  else if (area == gainArea_)
    mic_pane::showImage(gainAttention_, kImageAttentionHigh);
  else if (area == receiveArea_)
    mic_pane::showImage(receiveAttention_, kImageAttentionHigh);
}

void QvIMSettingMicView::mouseExited(platform::ui::TrackingArea* area) {
  auto idle = [](platform::ui::Box* box) {
    box->setBorder(mic_pane::kBorderWidth, mic_pane::idleBorder());
    platform::ui::setCursor(box, platform::ui::Cursor::kArrow);
  };
  if (area == microArea_)
    idle(checkMicroBox_);
  else if (area == speakerArea_)
    idle(checkSpeakerBox_);
  else if (area == microVArea_)
    idle(microView_);
  else if (area == speakerVArea_)
    idle(speakerView_);
  else if (area == backVArea_)
    idle(backView_);
  else if (area == modeArea_)
    mic_pane::showImage(modeAttention_, kImageAttention);
  else if (area == backArea_)
    mic_pane::showImage(backAttention_, kImageAttention);
  else if (area == gainArea_)
    mic_pane::showImage(gainAttention_, kImageAttention);
  else if (area == receiveArea_)
    mic_pane::showImage(receiveAttention_, kImageAttention);
}

// --- Audio processing options ---

void QvIMSettingMicView::modeChangeAction() {
  // Clicking the radio button that is already on does nothing; a pair is left by choosing the
  // other one. This also avoids a needless reconfiguration of the audio processing.
  if (!backState_) return;
  backState_ = false;
  dealWithBackNoiseStateChange();
}

void QvIMSettingMicView::modeChangeClickText(int recognizerState) {
  if (recognizerState == kGestureRecognizerStateEnded) modeChangeAction();
}

void QvIMSettingMicView::backChangeAction() {
  if (backState_) return;
  backState_ = true;
  dealWithBackNoiseStateChange();
}

void QvIMSettingMicView::backChangeClickText(int recognizerState) {
  if (recognizerState == kGestureRecognizerStateEnded) backChangeAction();
}

void QvIMSettingMicView::dealWithBackNoiseStateChange() {
  // The setting is stored before the manager is told, since the call below carries no value of its
  // own.
  WdSDKCommonTool::setProfessionalAudio(!backState_);
  // A level menu still open when music mode is chosen would offer a choice that no longer applies.
  if (!backState_ && backPopMenu_) backPopMenu_->hide();
  manager_.MervoChangeAudioApmConfig();
  backSelectLabel_->setTextColor(backState_ ? QvIMColor::_black086() : QvIMColor::_black016());
  mic_pane::showImage(backBtn_, backState_ ? kImageRadioOn : kImageRadioOff);
  mic_pane::showImage(modeBtn_, backState_ ? kImageRadioOff : kImageRadioOn);
}

void QvIMSettingMicView::showBackListAction(int recognizerState) {
  if (recognizerState != kGestureRecognizerStateEnded || !backState_) return;
  // The level at opening time is copied into the handler below. It ticks the matching row and lets
  // a click on that same row end without storing or reconfiguring anything.
  const bool low = WdSDKCommonTool::getBackNoiseLevelLow();
  std::weak_ptr<bool> alive = alive_;
  auto choose = [this, alive, low](const QString& title) {
    if (alive.expired()) return;
    // The row is recognised by its text. Whatever is not the low title counts as high, so a third
    // level would need more than another row here.
    const bool chosenLow = title == mic_pane::u8(kLevelLow);
    if (chosenLow == low) return;
    backSelectLabel_->setText(title);
    WdSDKCommonTool::setBackNoiseLevelLow(chosenLow);
    manager_.MervoChangeAudioApmConfig();
  };
  QvIMPopMenuModelList models{
      QvIMPopMenuModel::create(mic_pane::u8(kLevelLow), QString(), low, {}, QvIMPopMenuModel::ClickBlock(choose)),
      QvIMPopMenuModel::create(mic_pane::u8(kLevelHigh), QString(), !low, {}, QvIMPopMenuModel::ClickBlock(choose)),
  };
  // This menu is not deleted when it hides, unlike the device menus; the previous one is disposed
  // of when the next is opened. Its parent is the pane, which frees the last one.
  if (backPopMenu_) backPopMenu_->deleteLater();
  backPopMenu_ = new QvIMPopMenuView(models, this);
  backPopMenu_->setMinimumWidth(mic_pane::kBackViewWidth);
  backPopMenu_->popUpAtLocation(mic_pane::kMenuOffset, backView_);
}

void QvIMSettingMicView::showMoreDetailAction(int recognizerState) {
  if (recognizerState != kGestureRecognizerStateEnded) return;
  moreSetDetailView_->show();
  moreSetView_->hide();
  // The rows now shown reach further down than the link did, so the content has to grow for the
  // user to scroll to them. Nothing in this class folds them up again.
  mainView_->resize(mainView_->width(), height() + kContentExtraExpanded);
}

void QvIMSettingMicView::gainChangeAction() {
  // Flips the refusal, not the permission: from true it goes to false, which is stored and shown
  // as a ticked box. The manager is told last, after the setting it has to apply has been saved.
  refuseGainState_ = !refuseGainState_;
  WdSDKCommonTool::setRefuseAudioGain(refuseGainState_);
  mic_pane::showImage(gainBtn_, refuseGainState_ ? kImageCheckOff : kImageCheckOn);
  manager_.MervoChangeAudioApmConfig();
}

void QvIMSettingMicView::gainChangeClickText(int recognizerState) {
  if (recognizerState == kGestureRecognizerStateEnded) gainChangeAction();
}

void QvIMSettingMicView::receiveChangeAction() {
  refuseReceiveState_ = !refuseReceiveState_;
  WdSDKCommonTool::setRefuseReceiveAudio(refuseReceiveState_);
  // Here the new value is passed along directly, so the manager needs no general reconfiguration
  // as it does for the gain option.
  manager_.MervoRefuseReceiveAudio(refuseReceiveState_);
  mic_pane::showImage(receiveBtn_, refuseReceiveState_ ? kImageCheckOff : kImageCheckOn);
}

void QvIMSettingMicView::receiveChangeClickText(int recognizerState) {
  if (recognizerState == kGestureRecognizerStateEnded) receiveChangeAction();
}
