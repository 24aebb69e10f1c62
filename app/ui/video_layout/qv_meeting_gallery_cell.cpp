/*
 * Builds one tile of the meeting gallery: a participant's picture area, role badge, name strip,
 * lettered avatar and a hover menu of commands. The tile view loads lazily, and viewDidLoad
 * creates the children in stacking order and then lays them out. setModel looks the participant up
 * again in the manager by id, fills the badge, name and avatar, and runs the layout once more,
 * since badge and name length move things. Hovering is watched by an event filter on the tile,
 * which shows or hides the menu button. A click on that button works out the rows from both
 * people's roles and opens a popover, whose choice comes back through a small delegate and goes on
 * to the owner's callback.
 */
#include "app/ui/video_layout/qv_meeting_gallery_cell.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/qv_meeting_sdk.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"

namespace {

constexpr double kGalleryCellNameFont = 13;
// The system's grey and red.
const QColor kGalleryCellSystemGrey(142, 142, 147);
const QColor kGalleryCellSystemRed(255, 59, 48);

std::shared_ptr<QvDownTitleModel> galleryCellRow(const char* title, bool line, uint64_t type) {
  return std::make_shared<QvDownTitleModel>(QString::fromUtf8(title), line, type);
}

QString galleryCellText(const std::string& text) { return QString::fromStdString(text); }

// A button with its image left of its one-line title, on its layer
// background; as wide as both.
class GalleryCellInfoButton : public qvim_chrome::LayerButton {
 public:
  static constexpr int kImageSide = QvMeetingGalleryCell::kRoleSize;
  static constexpr int kTitleTrail = 4;
  using qvim_chrome::LayerButton::LayerButton;

  // Measures with the font of the title's first run, because that is the font paintEvent draws
  // with. The text width is rounded up so the name is not elided at its own size: 40.2 wide
  // becomes 41, plus 4 of trail, plus the image side. An empty title leaves just the image square.
  QSize sizeHint() const override {
    const auto& title = attributedTitle();
    const QFont font = title.runs.empty() ? this->font() : title.runs.front().font;
    const int text = static_cast<int>(std::ceil(platform::ui::textWidth(titleText(), font)));
    return QSize(kImageSide + (text > 0 ? text + kTitleTrail : 0), kImageSide);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The layer first, then image and title side by side.
    const QPixmap keep = image();
    const platform::ui::AttributedString title = attributedTitle();
    // Calls QWidget's handler and not the direct base's, so the base button does not draw its own
    // image and title beneath the ones drawn here.
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layerBackground());
    painter.drawRect(rect());
    if (!keep.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawPixmap(QRectF(0, (height() - kImageSide) / 2.0, kImageSide, kImageSide), keep, QRectF(keep.rect()));
    }
    if (title.runs.empty()) return;
    painter.setFont(title.runs.front().font);
    painter.setPen(title.runs.front().color);
    // Clamped at zero, so a button narrower than its image gets an empty text area and not a
    // negative width. At the size from sizeHint the text has kTitleTrail to spare; anything
    // narrower elides on the right.
    const QRectF textRect(kImageSide, 0, std::max(0, width() - kImageSide), height());
    const QString shown = QFontMetricsF(painter.font()).elidedText(title.string(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
  }
};

}  // namespace

// --- Accessory area ---

// The one tracking of the area: the tile's own enter and leave, since the
// area lets the pointer's clicks through to the tile below it.
class QvMeetingGalleryCellAccessoryArea::Tracking : public QObject {
 public:
  // Owned by the area as a QObject child, so it goes when the area goes. The starting value of
  // inside decides which event is reported first: with true an Enter is swallowed until a Leave
  // has come.
  Tracking(QvMeetingGalleryCellAccessoryArea* area, bool inside) : QObject(area), area_(area), inside_(inside) {
    if (QWidget* tile = area->parentWidget()) tile->installEventFilter(this);
  }
  ~Tracking() override {
    // area_ is a QPointer and may already be null when the area itself is being destroyed; Qt then
    // drops the filter on its own as this object dies.
    if (area_ && area_->parentWidget()) area_->parentWidget()->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!area_ || watched != area_->parentWidget()) return false;
    // inside_ pairs the events up: a second Enter without a Leave between them, or the reverse,
    // calls nothing.
    if (event->type() == QEvent::Enter && !inside_) {
      inside_ = true;
      area_->mouseEntered();
    } else if (event->type() == QEvent::Leave && inside_) {
      inside_ = false;
      area_->mouseExited();
    }
    // Returning false lets the tile handle its own event as usual; the filter just listens.
    return false;
  }

 private:
  QPointer<QvMeetingGalleryCellAccessoryArea> area_;
  bool inside_;
};

QvMeetingGalleryCellAccessoryArea::QvMeetingGalleryCellAccessoryArea(QWidget* parent) : QWidget(parent) {
  // With this set Qt delivers no mouse or enter and leave events to the area itself, which is why
  // the tracking has to listen on the parent.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

QvMeetingGalleryCellAccessoryArea::~QvMeetingGalleryCellAccessoryArea() {
  std::fprintf(stderr, "%s\n", "-[QvMeetingGalleryCellAccessoryArea dealloc]");
}

void QvMeetingGalleryCellAccessoryArea::mouseEntered() {
  if (cellMouseEnteredOrExitedBlock_) cellMouseEnteredOrExitedBlock_(kEntered);
}

void QvMeetingGalleryCellAccessoryArea::mouseExited() {
  if (cellMouseEnteredOrExitedBlock_) cellMouseEnteredOrExitedBlock_(kExited);
}

// Replaces the tracking with a new one. The old filter is deleted first, so two never watch the
// tile together and report a crossing twice. The first installation takes the pointer to be
// inside, which agrees with the menu button being shown from the start; later ones ask for the
// real cursor position.
void QvMeetingGalleryCellAccessoryArea::updateTrackingAreas() {
  if (tracking_) delete tracking_.data();
  bool inside = true;
  if (installedOnce_) {
    // The pointer may have left while no tracking watched.
    inside = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
  }
  installedOnce_ = true;
  tracking_ = new Tracking(this, inside);
}

void QvMeetingGalleryCellAccessoryArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateTrackingAreas();
}

void QvMeetingGalleryCellAccessoryArea::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Covers an area shown before any resize has installed the tracking; one that is already there
  // is kept along with its inside state.
  if (!tracking_) updateTrackingAreas();
}

// --- Tile ---

// The popover holds its delegate weakly; this forwards to the tile while it lives.
class QvMeetingGalleryCell::PopoverDelegate : public QvCustomPopoverDelegate {
 public:
  explicit PopoverDelegate(QvMeetingGalleryCell* cell) : cell_(cell) {}
  void qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item) override {
    if (cell_) cell_->qvCustomPopoverDidSelectItem(item);
  }
  // Called from the cell's destructor. The pointer is raw, so after this a late selection finds
  // null and is dropped.
  void detach() { cell_ = nullptr; }

 private:
  QvMeetingGalleryCell* cell_;
};

// The tile view keeps every child on its bounds.
class QvMeetingGalleryCell::TileView : public platform::ui::Box {
 public:
  explicit TileView(QvMeetingGalleryCell* cell) : cell_(cell) {}
  void detach() { cell_ = nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    platform::ui::Box::resizeEvent(event);
    // The null check matters once the cell has detached: the widget may still get resizes then,
    // and there is no cell left to lay it out.
    if (cell_) cell_->setupLayout();
  }

 private:
  QvMeetingGalleryCell* cell_;
};

QvMeetingGalleryCell::QvMeetingGalleryCell() : QvMeetingGalleryCell(QvMeetingManager::shared()) {}

QvMeetingGalleryCell::QvMeetingGalleryCell(QvMeetingManager& manager)
    : manager_(manager), popoverDelegate_(std::make_shared<PopoverDelegate>(this)) {}

QvMeetingGalleryCell::~QvMeetingGalleryCell() {
  // Detach comes before close, so nothing the popover reports while closing can reach a cell that
  // is half destroyed.
  popoverDelegate_->detach();
  if (customPopover_) customPopover_->close();
  // view() would bring an unloaded view into being, so the destructor asks for it just when it is
  // loaded.
  if (isViewLoaded()) {
    if (auto* tile = dynamic_cast<TileView*>(view())) tile->detach();
  }
  std::fprintf(stderr, "%s\n", "-[QvMeetingGalleryCell dealloc]");
}

QWidget* QvMeetingGalleryCell::loadView() {
  auto* tile = new TileView(this);
  tile->resize(kWidth, kHeight);
  return tile;
}

void QvMeetingGalleryCell::viewDidLoad() {
  // The cast relies on loadView returning a TileView; change the two together.
  auto* tile = static_cast<TileView*>(view());
  showView_ = new QWidget(tile);
  showView_->setGeometry(tile->rect());
  tile->setBorder(kBorderWidth, kGalleryCellSystemGrey);
  tile->setFillColor(WdSDKCommonTool::colorFromString(kBackgroundColor));
  setupView();
}

void QvMeetingGalleryCell::setupView() {
  setupUI();
  setupLayout();
}

QWidget* QvMeetingGalleryCell::showView() {
  // Called for its effect: loading the view runs viewDidLoad, which creates showView_.
  view();
  return showView_;
}

// Created on first use, like the other child getters here. Its click closes an open popover, and
// the badge, name and avatar are its children.
QWidget* QvMeetingGalleryCell::userView() {
  if (!userView_) {
    userView_ = new QWidget(view());
    new qvim_chrome::ClickGesture(userView_, [this] { clickGestureRecognizerClicked(); });
  }
  return userView_;
}

platform::ui::ImageView* QvMeetingGalleryCell::roleImageView() {
  if (!roleImageView_) roleImageView_ = new platform::ui::ImageView(userView());
  return roleImageView_;
}

platform::ui::Button* QvMeetingGalleryCell::userInfoBtn() {
  if (!userInfoBtn_) {
    auto* button = new GalleryCellInfoButton(userView());
    button->setImage(platform::ui::imageNamed(QString::fromLatin1(kMicrophoneImage)));
    button->setProperty(qvim_chrome::kImageNameProperty, QString::fromLatin1(kMicrophoneImage));
    QColor background(Qt::black);
    background.setAlphaF(kNameBackgroundAlpha);
    button->setLayerBackground(background);
    // The name only shows; clicks reach the user area's recogniser.
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
    userInfoBtn_ = button;
  }
  return userInfoBtn_;
}

platform::ui::Button* QvMeetingGalleryCell::userSureNameLabel() {
  if (!userSureNameLabel_) {
    auto* button = new qvim_chrome::LayerButton(userView());
    // Half the side that setupLayout gives the avatar, which makes the square a circle.
    button->setCornerRadius(kAvatarSize / 2.0);
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
    userSureNameLabel_ = button;
  }
  return userSureNameLabel_;
}

QvMeetingGalleryCellAccessoryArea* QvMeetingGalleryCell::cellAccessoryArea() {
  if (!cellAccessoryArea_) {
    cellAccessoryArea_ = new QvMeetingGalleryCellAccessoryArea(view());
    // The block captures this but runs only while the weak pointer is alive. The cell must
    // therefore already be owned by a shared_ptr when this getter first runs; otherwise the weak
    // pointer is empty and hovers are ignored.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    cellAccessoryArea_->setCellMouseEnteredOrExitedBlock([this, weak](int state) {
      if (weak.expired()) return;
      cellMouseEnteredOrExited(state);
    });
  }
  return cellAccessoryArea_;
}

QWidget* QvMeetingGalleryCell::rightTopView() {
  if (!rightTopView_) rightTopView_ = new QWidget(view());
  return rightTopView_;
}

platform::ui::Button* QvMeetingGalleryCell::morePopOverBtn() {
  if (!morePopOverBtn_) {
    auto* button = new qvim_chrome::LayerButton(rightTopView());
    button->setImage(platform::ui::imageNamed(QString::fromLatin1(kMoreImage)));
    button->setProperty(qvim_chrome::kImageNameProperty, QString::fromLatin1(kMoreImage));
    button->setLayerBackground(WdSDKCommonTool::colorFromString(kMenuColor));
    button->setCornerRadius(kMenuCorner);
    button->setAction([this] { morePopDidClick(); });
    morePopOverBtn_ = button;
  }
  return morePopOverBtn_;
}

// The getters create the widgets, and later siblings lie on top, so the order of calls is the
// stacking order. The two raise calls keep the hover area above the user area, and the menu above
// the hover area.
void QvMeetingGalleryCell::setupUI() {
  // Back to front.
  userView();
  roleImageView();
  userInfoBtn();
  userSureNameLabel();
  cellAccessoryArea()->raise();
  rightTopView()->raise();
  morePopOverBtn();
  rightTopView()->show();
}

// Places whatever children exist. It tests the fields and avoids the getters, because a resize can
// arrive before setupUI and must not create widgets out of order.
void QvMeetingGalleryCell::setupLayout() {
  QWidget* tile = view();
  const QRect bounds = tile->rect();
  if (showView_) showView_->setGeometry(bounds);
  if (userView_) userView_->setGeometry(bounds);
  if (cellAccessoryArea_) cellAccessoryArea_->setGeometry(bounds);
  if (rightTopView_) {
    rightTopView_->setGeometry(bounds.width() - kMenuInset - kMenuWidth, kMenuInset, kMenuWidth, kMenuHeight);
  }
  if (morePopOverBtn_) morePopOverBtn_->setGeometry(0, 0, kMenuWidth, kMenuHeight);
  // roleWidth_ is zero for an ordinary attendee, so the badge collapses and the name strip starts
  // at the left edge. For a host or co-host the strip starts right after the badge.
  if (roleImageView_) roleImageView_->setGeometry(0, bounds.height() - kRoleSize, roleWidth_, kRoleSize);
  if (userInfoBtn_) {
    const QSize own = userInfoBtn_->sizeHint();
    userInfoBtn_->setGeometry(roleWidth_, bounds.height() - kRoleSize + (kRoleSize - own.height()) / 2,
                              own.width(), own.height());
  }
  if (userSureNameLabel_) {
    userSureNameLabel_->setGeometry((bounds.width() - kAvatarSize) / 2, (bounds.height() - kAvatarSize) / 2,
                                    kAvatarSize, kAvatarSize);
  }
}

// Takes just the id from the model for display; name, letters, colour and role come from the
// manager's entry. The model itself is kept for the menu and the callback. A null model gives the
// same blank tile as an unknown id.
void QvMeetingGalleryCell::setModel(const std::shared_ptr<QvMUserModel>& model) {
  view();
  model_ = model;
  // The list's entry with that id; one that left shows as an ordinary
  // attendee without letters or name.
  const std::shared_ptr<QvMUserModel> shown = model ? manager_.userForId(model->userId()) : nullptr;

  QString role;
  // Host is tested first, so someone flagged as both shows the host badge.
  if (shown && shown->isInitiator()) {
    role = QString::fromLatin1(kHostImage);
  } else if (shown && shown->isCoinitiator()) {
    role = QString::fromLatin1(kCoHostImage);
  }
  qvim_chrome::showImageNamed(roleImageView(), role);
  roleWidth_ = role.isEmpty() ? 0 : kRoleSize;

  auto* avatar = static_cast<qvim_chrome::LayerButton*>(userSureNameLabel());
  avatar->setLayerBackground(WdSDKCommonTool::colorFromString(shown ? shown->avatarColorStr() : std::string()));
  avatar->setAttributedTitle(platform::ui::AttributedString(
      shown ? galleryCellText(shown->avatarLetter()) : QString(), platform::ui::systemFont(kAvatarFont), Qt::white,
      Qt::AlignCenter));

  userInfoBtn()->setAttributedTitle(platform::ui::AttributedString(
      shown ? galleryCellText(shown->name()) : QString(), platform::ui::systemFont(kGalleryCellNameFont), Qt::white));
  // Needed although the tile's size is unchanged: roleWidth_ and the name's width have just
  // changed.
  setupLayout();
}

void QvMeetingGalleryCell::cellMouseEnteredOrExited(int state) {
  if (state == QvMeetingGalleryCellAccessoryArea::kEntered) {
    rightTopView()->show();
  } else if (state == QvMeetingGalleryCellAccessoryArea::kExited) {
    rightTopView()->hide();
  }
}

// Chooses the commands from the local user's role, whether the tile is their own, and the
// participant's state. The lambdas build rows on demand, and the order in the returned lists is
// the order handed to the popover. Microphone, camera and co-host rows offer the opposite of the
// present state: audio on gives the row that turns it off.
QvDownTitleRows QvMeetingGalleryCell::menuRowsFor(QvMeetingManager& manager, const QvMUserModel& user) {
  const auto me = manager.myself();
  const bool ownTile = manager.isMyself(&user);
  const auto microphone = [&] {
    return user.audioAvailable() ? galleryCellRow("关闭麦克风", false, QvDownTitleModel::kMicrophoneOff)
                                 : galleryCellRow("开启麦克风", false, QvDownTitleModel::kMicrophoneOn);
  };
  const auto camera = [&] {
    return user.videoAvailable() ? galleryCellRow("关闭摄像头", true, QvDownTitleModel::kCameraOff)
                                 : galleryCellRow("开启摄像头", true, QvDownTitleModel::kCameraOn);
  };
  const auto chat = [] { return galleryCellRow("聊天", false, QvDownTitleModel::kChat); };
  const auto rename = [] { return galleryCellRow("修改名称", true, QvDownTitleModel::kRename); };
  const auto makeHost = [] { return galleryCellRow("设为主持人", false, QvDownTitleModel::kMakeHost); };
  const auto coHost = [&] {
    return user.isCoinitiator() ? galleryCellRow("取消联席主持人", true, QvDownTitleModel::kCancelCoHost)
                                : galleryCellRow("设为联席主持人", true, QvDownTitleModel::kMakeCoHost);
  };
  // Compares the id stored in the user defaults with this participant. With nothing stored the row
  // pins; with "u7" stored, u7's tile offers to cancel and u9's offers to replace. The line flag
  // is off on one's own tile, where this row is the last, and on elsewhere, where the remove row
  // follows.
  const auto pin = [&] {
    const std::string pinned =
        platform::foundation::UserDefaults::standard().stringForKey(QvMeetingSDK::kFixVideoStringKey).value_or("");
    const bool line = !ownTile;
    if (pinned.empty()) return galleryCellRow("固定视频窗口", line, QvDownTitleModel::kPinVideo);
    if (pinned == user.userId()) return galleryCellRow("取消固定视频窗口", line, QvDownTitleModel::kCancelPin);
    return galleryCellRow("替换当前固定窗口", line, QvDownTitleModel::kReplacePin);
  };
  const auto remove = [] {
    return std::make_shared<QvDownTitleModel>(QStringLiteral("移除参会人"), false, QvDownTitleModel::kRemove,
                                              kGalleryCellSystemRed);
  };

  // The host is the only role offered pinning and handing over the host role. If myself() gives
  // null, both role checks fail and the ordinary attendee's rows apply.
  if (me && me->isInitiator()) {
    if (ownTile) return {microphone(), camera(), rename(), pin()};
    return {microphone(), camera(), chat(), rename(), makeHost(), coHost(), pin(), remove()};
  }
  if (me && me->isCoinitiator()) {
    if (ownTile) return {microphone(), camera(), rename()};
    // A co-host gets chat alone on the host's tile, so no co-host can mute, rename or remove the
    // host from this menu.
    if (user.isInitiator()) return {chat()};
    return {microphone(), camera(), chat(), rename(), coHost(), remove()};
  }
  if (ownTile) return {microphone(), camera(), rename()};
  return {chat()};
}

void QvMeetingGalleryCell::showPopViewWithUserModel(const std::shared_ptr<QvMUserModel>& user) {
  if (!user) return;
  // Worked out afresh at each opening, since roles, devices and the pinned id may have changed
  // since the last one. The popover itself is created once and reused with new rows.
  QvDownTitleRows rows = menuRowsFor(manager_, *user);
  if (!customPopover_) {
    customPopover_ = QvCustomPopover::create();
    customPopover_->setActionDele(popoverDelegate_);
  }
  customPopover_->setDataArr(rows);
  customPopover_->showWithView(morePopOverBtn());
}

void QvMeetingGalleryCell::morePopDidClick() { showPopViewWithUserModel(model()); }

void QvMeetingGalleryCell::clickGestureRecognizerClicked() {
  // Closes without releasing, so the next opening can use the same popover.
  if (customPopover_) customPopover_->close();
}

void QvMeetingGalleryCell::qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item) {
  // The command may take the participant, and with it this tile, away.
  const std::shared_ptr<QvCustomPopover> popover = customPopover_;
  if (callbackWithGalleryDidClick_) {
    // Runs from a local copy, so the function stays valid if the command destroys the tile and its
    // members. After the call only the local popover pointer is touched, never a field.
    const GalleryDidClick callback = callbackWithGalleryDidClick_;
    callback(item, model());
  }
  if (popover) popover->close();
}
