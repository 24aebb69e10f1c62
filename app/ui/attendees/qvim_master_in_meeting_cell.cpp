/*
 * Draws one row of the participant list: avatar, name, role suffix and device icons, with hover
 * buttons, a menu and a name editor laid over them. setAttendeeModel() binds a participant and
 * redraws; refreshCellUi() redraws the same one. menuEntries() is the single source for what the
 * local user may do here: it decides which hover buttons show, fills the menu and turns a chosen
 * index back into an action. Actions leave through callbacks with the bound participant. While the
 * name editor is open, binding the same participant again is put off through needRefresh_ until
 * the editor closes.
 */
#include "app/ui/attendees/qvim_master_in_meeting_cell.h"

#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QPalette>

#include <algorithm>
#include <vector>

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_bottom_view.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/tracking_area.h"

namespace qvim_in_meeting_cell {

constexpr const char* kLogBindBegin = "[mac-rtc] 成员列表 - setAttendeeModel 开始";
constexpr const char* kLogBindEnd = "[mac-rtc] 成员列表 - setAttendeeModel 结束";
constexpr const char* kLogRefreshBegin = "[mac-rtc] 成员列表 - __refreshCellUi 开始";
constexpr const char* kLogRefreshEnd = "[mac-rtc] 成员列表 - __refreshCellUi 结束";
constexpr const char* kLogEnterBegin = "[mac-rtc] 成员列表 - __setupMouseEnterView 开始";
constexpr const char* kLogEnterEnd = "[mac-rtc] 成员列表 - __setupMouseEnterView 结束";
constexpr const char* kLogNoEntries = "[mac-rtc][mac-ui] debug 测试--怀疑走到了这里";

const QColor kHoverColour(0xEC, 0xEF, 0xF2);

void flowLog(const char* text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// What a menu entry does when chosen.
enum class Entry { kCamera, kChat, kRename, kSetHost, kCoHost, kSetFocus, kCancelFocus, kRemove };

struct MenuEntry {
  Entry entry;
  QString title;
};

// The alpha runs from 0 for clear to 1 for solid.
QColor blackAt(double alpha) {
  QColor colour(Qt::black);
  colour.setAlphaF(alpha);
  return colour;
}

// The entries for the local user's role and the participant, as they stand now.
std::vector<MenuEntry> menuEntries(const std::shared_ptr<QvMUserModel>& user) {
  if (!user) return {};
  QvMeetingManager& manager = QvMeetingManager::shared();
  const std::shared_ptr<QvMUserModel> me = manager.myself();
  const bool self = user->isSelf();
  // The bound model supplies the roles, while the camera's state is read from the manager's
  // current entry for the same person. That entry can be null, which counts as camera off.
  const std::shared_ptr<QvMUserModel> live = self ? me : manager.userForId(user->accountId());

  const MenuEntry camera{Entry::kCamera, live && live->videoAvailable() ? QStringLiteral("关闭摄像头")
                                                                        : QStringLiteral("开启摄像头")};
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  // Without room information there is no known focus user, and the entry offers to set one.
  const bool noFocus = !info || WdSDKCommonTool::isNULL(info->focusUserId());
  // Three cases: nobody has the focus, so it can be set; this participant has it, so it can be
  // cancelled; somebody else has it, so it can be replaced. Setting and replacing share one Entry,
  // so both end in the same callback.
  const MenuEntry focus = noFocus                  ? MenuEntry{Entry::kSetFocus, QStringLiteral("设为全员焦点视频")}
                          : user->focusVideoStatus() ? MenuEntry{Entry::kCancelFocus, QStringLiteral("取消全员焦点视频")}
                                                     : MenuEntry{Entry::kSetFocus, QStringLiteral("替换全员焦点视频")};
  const MenuEntry chat{Entry::kChat, QStringLiteral("聊天")};
  const MenuEntry rename{Entry::kRename, QStringLiteral("修改名称")};
  const MenuEntry setHost{Entry::kSetHost, QStringLiteral("设为主持人")};
  const MenuEntry setCoHost{Entry::kCoHost, QStringLiteral("设为联席主持人")};
  const MenuEntry cancelCoHost{Entry::kCoHost, QStringLiteral("取消联席主持人")};
  const MenuEntry remove{Entry::kRemove, QStringLiteral("移除参会人")};

  // The local user's role is tested from the highest down, and the first match returns. The focus
  // entries and handing over the host role appear only in this block.
  if (me && me->isInitiator()) {
    if (self) return {camera, rename, focus};
    // An empty list has a visible effect: the row then shows neither hover button.
    if (user->isInitiator()) return {};
    if (user->isCoinitiator()) return {camera, chat, rename, setHost, cancelCoHost, focus, remove};
    return {camera, chat, rename, setHost, setCoHost, focus, remove};
  }
  if (me && me->isCoinitiator()) {
    if (self) return {camera, rename};
    if (user->isInitiator()) return {chat};
    if (user->isCoinitiator()) return {camera, chat, rename, cancelCoHost, remove};
    return {camera, chat, rename, setCoHost, remove};
  }
  // Reached without a host role, and also when the local user is not known yet. Another person's
  // row then offers chat at most.
  if (self) return {camera, rename};
  if (WdSDKCommonTool::rightWithChatToAttendee(*user)) return {chat};
  return {};
}

// "(主持人、我、焦点视频)" and its shorter forms; empty with none of the three.
QString suffixFor(const QvMUserModel& user) {
  QStringList parts;
  // A participant marked as both gets only the host's title.
  if (user.isInitiator()) {
    parts << QStringLiteral("主持人");
  } else if (user.isCoinitiator()) {
    parts << QStringLiteral("联席主持人");
  }
  if (user.isSelf()) parts << QStringLiteral("我");
  if (user.focusVideoStatus()) parts << QStringLiteral("焦点视频");
  if (parts.isEmpty()) return {};
  return QStringLiteral("(") + parts.join(QStringLiteral("、")) + QStringLiteral(")");
}

// Makes a white rounded button with a soft shadow, owned by `parent`. The image's name is stored
// as a property beside the image, so that it can be read back later, as microViewImageName() does.
platform::ui::Button* makeHoverButton(QWidget* parent, const QString& image, const QString& tooltip) {
  auto* button = new qvim_chrome::LayerButton(parent);
  button->setLayerBackground(Qt::white);
  button->setCornerRadius(8);
  button->setImage(platform::ui::imageNamed(image));
  button->setProperty(qvim_chrome::kImageNameProperty, image);
  button->setToolTip(tooltip);
  auto* shadow = new QGraphicsDropShadowEffect(button);
  shadow->setColor(blackAt(0.2));
  shadow->setOffset(0, 2);
  shadow->setBlurRadius(4);
  // The button takes ownership of the effect.
  button->setGraphicsEffect(shadow);
  return button;
}

// Changes picture and stored name together; changing one alone would make the name read back
// disagree with what is shown.
void showButtonImage(platform::ui::Button* button, const QString& image) {
  button->setImage(platform::ui::imageNamed(image));
  button->setProperty(qvim_chrome::kImageNameProperty, image);
}

}  // namespace qvim_in_meeting_cell

namespace in_meeting_cell_ns = qvim_in_meeting_cell;

std::shared_ptr<QvIMMasterInMeetingCell> QvIMMasterInMeetingCell::create(QWidget* parent) {
  return std::shared_ptr<QvIMMasterInMeetingCell>(new QvIMMasterInMeetingCell(parent));
}

QvIMMasterInMeetingCell::QvIMMasterInMeetingCell(QWidget* parent) : platform::ui::Box(parent) {
  resize(360, kRowHeight);
  setFillColor(Qt::white);
  buildSubviews();
  // A widget that is not shown yet gets its resize event later, so the first layout is done by
  // hand. It needs the subviews, hence the order.
  layoutContent();
}

QvIMMasterInMeetingCell::~QvIMMasterInMeetingCell() {
  // The menu hangs from a button of this row, so it is closed when the row goes.
  if (auto menu = morePopMenu_.lock()) menu->dismissSelf();
}

// Creates the parts that every row needs. The hover view is missing here because
// refreshMouseEnterView() builds it on first use, so other methods must test mouseEnterView_
// before touching it.
void QvIMMasterInMeetingCell::buildSubviews() {
  logoBtn_ = new QvIMCenterLogoView(this);
  logoBtn_->setCornerRadius(kAvatarSize / 2.0);
  logoBtn_->setClipsToBounds(true);
  logoBtn_->setLogoFont(platform::ui::systemFont(12));
  logoBtn_->setLogoColor(Qt::white);

  nameLab_ = new NSLabel(this);
  nameLab_->setFont(platform::ui::systemFont(14));
  nameLab_->setTextColor(QvIMColor::_black086());
  nameLab_->setDrawsBackground(false);

  subLabel_ = new NSLabel(this);
  subLabel_->setFont(platform::ui::systemFont(12));
  subLabel_->setTextColor(QvIMColor::_black046());
  subLabel_->setDrawsBackground(false);

  cameraImg_ = new platform::ui::ImageView(this);
  microImg_ = new platform::ui::ImageView(this);
  shareImg_ = new platform::ui::ImageView(this);
  qvim_chrome::showImageNamed(shareImg_, QString::fromLatin1(kShareImage));
  shareImg_->hide();

  changeNameView_ = new platform::ui::Box(this);
  changeNameView_->setFillColor(Qt::white);
  // The editor's hidden flag is also the editing state: isEditingName() reads nothing else.
  changeNameView_->hide();

  auto makeEditorButton = [this](const QString& image) {
    auto* button = new qvim_chrome::LayerButton(changeNameView_);
    button->setCornerRadius(4);
    button->setImage(platform::ui::imageNamed(image));
    button->setProperty(qvim_chrome::kImageNameProperty, image);
    return button;
  };
  chooseBtn_ = makeEditorButton(QStringLiteral("choose"));
  chooseBtn_->setAction([this] { chooseNameAction(); });
  deleteBtn_ = makeEditorButton(QStringLiteral("delete"));
  deleteBtn_->setAction([this] { deleteNameAction(); });

  inputFrame_ = new platform::ui::Box(changeNameView_);
  inputFrame_->setBorder(1, QvIMColor::_1e64ff());
  inputFrame_->setCornerRadius(4);

  nameTextField_ = new QLineEdit(inputFrame_);
  nameTextField_->setFrame(false);
  nameTextField_->setPlaceholderText(QStringLiteral("请输入名称"));
  nameTextField_->setFont(platform::ui::systemFont(14));
  nameTextField_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = nameTextField_->palette();
  palette.setColor(QPalette::Text, QvIMColor::_black086());
  palette.setColor(QPalette::Base, Qt::transparent);
  nameTextField_->setPalette(palette);
  // textEdited fires for the user's typing but not for setText(), so the handler can write the
  // corrected text back without calling itself.
  QObject::connect(nameTextField_, &QLineEdit::textEdited, this, [this](const QString&) { controlTextDidChange(); });

  // Each over its own 24 x 24 button; reported whether or not the window is key.
  chooseArea_ = new platform::ui::TrackingArea(chooseBtn_);
  // Both areas report to the same two methods and pass themselves along, which tells the buttons
  // apart.
  chooseArea_->setOnEnter([this] { mouseEntered(chooseArea_); });
  chooseArea_->setOnExit([this] { mouseExited(chooseArea_); });
  deleteArea_ = new platform::ui::TrackingArea(deleteBtn_);
  deleteArea_->setOnEnter([this] { mouseEntered(deleteArea_); });
  deleteArea_->setOnExit([this] { mouseExited(deleteArea_); });
}

void QvIMMasterInMeetingCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent();
}

// Places everything from the current size: avatar and texts from the left, icons from the right
// edge inwards as camera, microphone, share. Must run again whenever the suffix appears or
// disappears, because the name moves with it.
void QvIMMasterInMeetingCell::layoutContent() {
  const int w = width();
  const int h = height();
  // The top edge that centres an icon in the row, not the middle itself.
  const int centreY = (h - kIconSize) / 2;
  logoBtn_->setGeometry(kAvatarLeft, (h - kAvatarSize) / 2, kAvatarSize, kAvatarSize);
  const int textLeft = kAvatarLeft + kAvatarSize + kNameGap;
  // A very narrow row would give a negative width, so it stops at zero.
  const int textWidth = std::max(0, w - textLeft - kNameRightInset);
  // isHidden() asks for the label's own flag. isVisible() would be false while the whole row is
  // off screen and give the wrong layout.
  const bool withSuffix = !subLabel_->isHidden();
  const int nameTop = withSuffix ? kNameTopWithSuffix : kNameTopAlone;
  nameLab_->setGeometry(textLeft, nameTop, textWidth, kNameHeight);
  subLabel_->setGeometry(textLeft, nameTop + kNameHeight + kSubLabelGap, textWidth, kSubLabelHeight);
  const int cameraLeft = w - kIconRightInset - kIconSize;
  cameraImg_->setGeometry(cameraLeft, centreY, kIconSize, kIconSize);
  const int microLeft = cameraLeft - kIconGap - kIconSize;
  microImg_->setGeometry(microLeft, centreY, kIconSize, kIconSize);
  shareImg_->setGeometry(microLeft - kIconGap - kIconSize, centreY, kIconSize, kIconSize);
  layoutEnterView();
  layoutEditor();
}

void QvIMMasterInMeetingCell::layoutEnterView() {
  if (!mouseEnterView_) return;
  const int h = height();
  // The hover view covers the right end of the row at full height. The buttons inside are placed
  // in its own coordinates, starting from its right edge.
  mouseEnterView_->setGeometry(width() - kEnterViewWidth, 0, kEnterViewWidth, h);
  const int moreLeft = kEnterViewWidth - kEnterButtonRightInset - kEnterButtonSize;
  moreView_->setGeometry(moreLeft, (h - kEnterButtonSize) / 2, kEnterButtonSize, kEnterButtonSize);
  microView_->setGeometry(moreLeft - kEnterButtonGap - kEnterButtonSize, (h - kEnterButtonSize) / 2, kEnterButtonSize,
                          kEnterButtonSize);
}

// Starts just after the avatar, so that stays visible while the name is edited. The buttons are
// placed from the right, and the input frame takes what is left between them and kInputLeft.
void QvIMMasterInMeetingCell::layoutEditor() {
  const int left = kAvatarLeft + kAvatarSize + kEditorLeftGap;
  const int editorWidth = std::max(0, width() - left);
  const int h = height();
  changeNameView_->setGeometry(left, 0, editorWidth, h);
  const int chooseLeft = editorWidth - kEditorButtonRightInset - kEditorButtonSize;
  chooseBtn_->setGeometry(chooseLeft, (h - kEditorButtonSize) / 2, kEditorButtonSize, kEditorButtonSize);
  const int deleteLeft = chooseLeft - kEditorButtonGap - kEditorButtonSize;
  deleteBtn_->setGeometry(deleteLeft, (h - kEditorButtonSize) / 2, kEditorButtonSize, kEditorButtonSize);
  const int frameWidth = std::max(0, deleteLeft - kInputRightGap - kInputLeft);
  inputFrame_->setGeometry(kInputLeft, (h - kInputHeight) / 2, frameWidth, kInputHeight);
  // Starts one pixel in, so that the text field does not cover the frame's left border.
  nameTextField_->setGeometry(1, (kInputHeight - kTextFieldHeight) / 2, std::max(0, frameWidth - 1), kTextFieldHeight);
}

// The manager's current entry for the bound participant, used for microphone and camera. The
// result is null when nobody is bound or the manager has no entry, so callers test it first.
std::shared_ptr<QvMUserModel> QvIMMasterInMeetingCell::liveUser() const {
  const auto user = attendeeModel();
  if (!user) return nullptr;
  QvMeetingManager& manager = QvMeetingManager::shared();
  return user->isSelf() ? manager.myself() : manager.userForId(user->accountId());
}

bool QvIMMasterInMeetingCell::isEditingName() const { return !changeNameView_->isHidden(); }

// Three cases. The same participant during editing is only marked for later, so that the typed
// text stays. The same participant otherwise is redrawn. A different one, or null, first clears
// what belongs to the previous person: hover view, editor, pending refresh and menu.
void QvIMMasterInMeetingCell::setAttendeeModel(const std::shared_ptr<QvMUserModel>& model) {
  in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogBindBegin);
  const auto bound = attendeeModel();
  // A null model never counts as the same, so binding null always runs the full reset.
  const bool same = model && bound == model;
  if (same && isEditingName()) {
    needRefresh_ = true;
    return;
  }
  if (!same) {
    if (mouseEnterView_) mouseEnterView_->hide();
    // The editor must close before setShowEnter(false), which does nothing while a name is being
    // edited and would leave the hover state on.
    hideEditor();
    // The pending redraw belonged to the previous participant; the full refresh below makes it
    // needless.
    needRefresh_ = false;
    setShowEnter(false);
    if (auto menu = morePopMenu_.lock()) menu->dismissSelf();
    morePopMenu_.reset();
    // The previous participant must not redraw into a row that now shows
    // someone else.
    if (bound && bound->crtCell().get() == this) bound->setCrtCell(nullptr);
    attendeeModel_ = model;
  }
  __refreshCellUi();
  __setupMouseEnterView();
  in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogBindEnd);
}

// Redraws in place and puts the hover view back as it was, so that a change of state under the
// mouse does not alter it. During editing the hover view is already hidden and stays so.
void QvIMMasterInMeetingCell::refreshCellUi() {
  const bool enterShown = mouseEnterView_ && !mouseEnterView_->isHidden();
  __refreshCellUi();
  __setupMouseEnterView();
  if (mouseEnterView_) mouseEnterView_->setVisible(enterShown);
}

// Avatar, name, roles and sharing come from the bound model, microphone and camera from
// liveUser(). With no participant the texts are empty and both devices show as closed.
void QvIMMasterInMeetingCell::__refreshCellUi() {
  in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogRefreshBegin);
  const auto user = attendeeModel();
  const auto live = liveUser();

  logoBtn_->setFillColor(user ? WdSDKCommonTool::colorFromString(user->avatarColorStr()) : QColor());
  logoBtn_->setLogoString(user ? QString::fromStdString(user->avatarLetter()) : QString());
  logoBtn_->setLogoFont(platform::ui::systemFont(12));
  logoBtn_->setLogoColor(Qt::white);

  const std::string name = user ? user->name() : std::string();
  // Cut by composed characters, so an emoji or accented letter stays in one piece. This affects
  // only the label: the editor starts from the full name.
  nameLab_->setText(QString::fromStdString(
      WdSDKCommonTool::cutName(name, kNameCharacterLimit, WdSDKCommonTool::NameUnit::kComposedCharacters)));

  const QString suffix = user ? in_meeting_cell_ns::suffixFor(*user) : QString();
  subLabel_->setText(suffix);
  // Must happen before layoutContent() below, which reads this flag to choose the height of the
  // name.
  subLabel_->setVisible(!suffix.isEmpty());

  qvim_chrome::showImageNamed(microImg_, QString::fromLatin1(live && live->audioAvailable() ? kMicroOpen : kMicroClose));
  qvim_chrome::showImageNamed(cameraImg_,
                              QString::fromLatin1(live && live->videoAvailable() ? kCameraOpen : kCameraClose));
  shareImg_->setVisible(user && user->isScreenSharing());
  layoutContent();
  in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogRefreshEnd);
}

void QvIMMasterInMeetingCell::__setupMouseEnterView() {
  in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogEnterBegin);
  // Stacking is needed only on the call that creates the hover view: a new child lies on top, and
  // the editor has to be raised above it again.
  if (refreshMouseEnterView()) {
    mouseEnterView_->raise();
    changeNameView_->raise();
    layoutEnterView();
  }
  in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogEnterEnd);
}

// Creates the hover view the first time, then brings its buttons up to date. Returns true only on
// the call that created it, which tells __setupMouseEnterView() to stack and lay it out.
bool QvIMMasterInMeetingCell::refreshMouseEnterView() {
  bool built = false;
  if (!mouseEnterView_) {
    mouseEnterView_ = new QvIMAttendeeListEnterView(this);
    // The filled background hides the device icons lying under the hover buttons.
    mouseEnterView_->setAutoFillBackground(true);
    QPalette enterPalette = mouseEnterView_->palette();
    enterPalette.setColor(QPalette::Window, in_meeting_cell_ns::kHoverColour);
    mouseEnterView_->setPalette(enterPalette);
    mouseEnterView_->hide();
    microView_ = in_meeting_cell_ns::makeHoverButton(mouseEnterView_, QString::fromLatin1(kMicroClose), QStringLiteral("开启麦克风"));
    microView_->setAction([this] { cancelMuteClickAction(); });
    moreView_ = in_meeting_cell_ns::makeHoverButton(mouseEnterView_, QString::fromLatin1(kMoreImage), QStringLiteral("更多"));
    moreView_->setAction([this] { moreClickAction(); });
    built = true;
  }
  const auto live = liveUser();
  const bool audio = live && live->audioAvailable();
  in_meeting_cell_ns::showButtonImage(microView_, QString::fromLatin1(audio ? kMicroOpen : kMicroClose));
  microView_->setToolTip(audio ? QStringLiteral("关闭麦克风") : QStringLiteral("开启麦克风"));

  // The number of menu entries decides the buttons. An ordinary participant has two on their own
  // row and sees both buttons; on another person's row there is chat at most, so the microphone
  // button is hidden, and with no chat right the menu button is hidden too.
  const size_t entries = in_meeting_cell_ns::menuEntries(attendeeModel()).size();
  if (entries == 0) {
    microView_->hide();
    moreView_->hide();
    in_meeting_cell_ns::flowLog(in_meeting_cell_ns::kLogNoEntries);
  } else if (entries == 1) {
    microView_->hide();
    moreView_->show();
  } else {
    microView_->show();
    moreView_->show();
  }
  return built;
}

// The light path for volume changes: it swaps the microphone picture in the row and on the hover
// button and leaves texts, tooltips and layout alone.
void QvIMMasterInMeetingCell::refreshWhenMicInputChange() {
  const auto user = attendeeModel();
  const auto live = user ? QvMeetingManager::shared().userForId(user->accountId()) : nullptr;
  QString image = QString::fromLatin1(kMicroClose);
  if (live && live->audioAvailable()) {
    // Ten steps of volume: 0 gives 1, 55 gives 5 + 1 = 6, and everything from 90 up is held at 10,
    // the highest picture number asked for.
    const long level = std::min<long>(live->currentVolume() / 10, 9) + 1;
    image = level <= 0 ? QString::fromLatin1(kMicroOpen) : QString::asprintf(kMicLevelFormat, level);
  }
  qvim_chrome::showImageNamed(microImg_, image);
  // The hover button exists only after the first refresh, so it may still be missing here.
  if (microView_) in_meeting_cell_ns::showButtonImage(microView_, image);
}

QString QvIMMasterInMeetingCell::microImageName() const { return qvim_chrome::imageNameOf(microImg_); }
QString QvIMMasterInMeetingCell::microViewImageName() const {
  return microView_ ? qvim_chrome::imageNameOf(microView_) : QString();
}
QString QvIMMasterInMeetingCell::cameraImageName() const { return qvim_chrome::imageNameOf(cameraImg_); }

void QvIMMasterInMeetingCell::applyRowBackground(bool hovered) {
  setFillColor(hovered ? in_meeting_cell_ns::kHoverColour : QColor(Qt::white));
}

// Turns the hover look on or off. Accounts whose id contains kH323Mark change only their
// background and never get the buttons here.
void QvIMMasterInMeetingCell::setShowEnter(bool enter) {
  const auto user = attendeeModel();
  if (user && user->accountId().find(kH323Mark) != std::string::npos) {
    applyRowBackground(enter);
    return;
  }
  // Moving the mouse during editing must not bring the hover view back, and the row keeps the
  // background it has.
  if (isEditingName()) return;
  showEnter_ = enter;
  if (mouseEnterView_) mouseEnterView_->setVisible(enter);
  applyRowBackground(enter);
}

// Keeps the order of menuEntries(), because the menu reports a choice as an index into that list.
// The removal entry is coloured as a warning.
QvIMMorePopMenuItems QvIMMasterInMeetingCell::returnArrayWithRole() const {
  QvIMMorePopMenuItems items;
  for (const in_meeting_cell_ns::MenuEntry& entry : in_meeting_cell_ns::menuEntries(attendeeModel())) {
    const QColor colour = entry.entry == in_meeting_cell_ns::Entry::kRemove ? QvIMColor::_ff4754() : QvIMColor::_black066();
    items.push_back(std::make_shared<QvIMMorePopMenuItem>(entry.title, false, colour));
  }
  return items;
}

void QvIMMasterInMeetingCell::moreClickAction() {
  // One menu per row: a second click replaces the open one.
  if (auto open = morePopMenu_.lock()) open->dismissSelf();
  morePopMenu_.reset();
  const QvIMMorePopMenuItems items = returnArrayWithRole();
  if (items.empty()) return;
  // Height follows the number of entries: three of them take three times kMenuRowHeight plus
  // kMenuPadding.
  const double height = kMenuRowHeight * static_cast<double>(items.size()) + kMenuPadding;
  auto menu = std::make_shared<QvIMMorePopMenu>(items, QSizeF(kMenuWidth, height));
  // The row may be destroyed before the menu reports a choice. The QPointer then turns null and
  // the choice is dropped.
  QPointer<QvIMMasterInMeetingCell> guard(this);
  menu->setChangeSelectAction([guard](long index) {
    if (guard) guard->dealWithCallbackWithIndex(index);
  });
  menu->displayFromSourceView(moreView_, platform::ui::RectEdge::kMaxY);
  // morePopMenu_ is a weak reference, so it is locked before each use and yields null once the
  // menu has gone.
  morePopMenu_ = menu;
}

void QvIMMasterInMeetingCell::dealWithCallbackWithIndex(long index) {
  const auto user = attendeeModel();
  const std::vector<in_meeting_cell_ns::MenuEntry> entries = in_meeting_cell_ns::menuEntries(user);
  // Ignores a negative index, or one past the end, before it is used on the vector.
  if (index < 0 || index >= static_cast<long>(entries.size())) return;
  // A callback that was never set is skipped, so owners need to supply only those they handle.
  auto fire = [&user](const UserAction& action) {
    if (action) action(user);
  };
  switch (entries[static_cast<size_t>(index)].entry) {
    case in_meeting_cell_ns::Entry::kCamera:
      fire(openCameraAction_);
      break;
    case in_meeting_cell_ns::Entry::kChat:
      fire(chatAction_);
      break;
    case in_meeting_cell_ns::Entry::kRename:
      dealWithChangeName();
      break;
    case in_meeting_cell_ns::Entry::kSetHost:
      fire(setInitiatorAction_);
      break;
    case in_meeting_cell_ns::Entry::kCoHost:
      // Serves both appointing and dismissing a co-host. The callback carries no direction, only
      // the participant, whose present role tells which is meant.
      fire(setCoinitiatorAction_);
      break;
    case in_meeting_cell_ns::Entry::kSetFocus:
      fire(setFocusAction_);
      break;
    case in_meeting_cell_ns::Entry::kCancelFocus:
      fire(cancelFocusAction_);
      break;
    case in_meeting_cell_ns::Entry::kRemove:
      fire(deleteMemberAction_);
      break;
  }
}

void QvIMMasterInMeetingCell::cancelMuteClickAction() {
  if (cancelMuteAction_) cancelMuteAction_(attendeeModel());
}

// Opens the editor over the row with the full name. The hover view is hidden first, since
// setShowEnter() would no longer do so once editing has begun. The owner is told last, with true,
// when the editor is up.
void QvIMMasterInMeetingCell::dealWithChangeName() {
  if (mouseEnterView_) mouseEnterView_->hide();
  const auto user = attendeeModel();
  nameTextField_->setText(user ? QString::fromStdString(user->name()) : QString());
  changeNameView_->show();
  changeNameView_->raise();
  nameTextField_->setFocus();
  if (nameChangeAction_) nameChangeAction_(true);
}

void QvIMMasterInMeetingCell::controlTextDidChange() {
  const std::string typed = nameTextField_->text().toStdString();
  // Emoji go first, so that they do not use up the limit: a text that fits once they are removed
  // is not cut.
  std::string kept = QvIMFormat::filterEmoji(typed);
  // Counted in UTF-16 units, cut only between whole characters.
  if (QString::fromStdString(kept).size() > kRenameUnitLimit)
    kept = WdSDKCommonTool::cutName(kept, kRenameUnitLimit, WdSDKCommonTool::NameUnit::kUtf16Units);
  // Written back only when something changed, because setText() moves the cursor to the end, which
  // would disturb typing in the middle of a name.
  if (kept != typed) nameTextField_->setText(QString::fromStdString(kept));
}

// Closes the editor silently, for a row that changes its participant: no callback, and no pending
// refresh is carried out.
void QvIMMasterInMeetingCell::hideEditor() {
  changeNameView_->hide();
  qvim_chrome::setLayerBackground(chooseBtn_, Qt::transparent);
  qvim_chrome::setLayerBackground(deleteBtn_, Qt::transparent);
}

// Makes up for a redraw that setAttendeeModel() put off during editing. The closing methods call
// it after hiding the editor; without it the row would keep showing old data.
void QvIMMasterInMeetingCell::settlePendingRefresh() {
  if (!needRefresh_) return;
  needRefresh_ = false;
  __refreshCellUi();
  __setupMouseEnterView();
}

void QvIMMasterInMeetingCell::chooseNameAction() {
  // Cleared by hand because mouseExited() ignores events once the editor is hidden; otherwise the
  // button would still be highlighted at the next opening.
  qvim_chrome::setLayerBackground(chooseBtn_, Qt::transparent);
  changeNameView_->hide();
  const std::string text = nameTextField_->text().toStdString();
  // Empty input closes the editor without asking for a new name. Otherwise the owner gets the text
  // first and the end of editing, false, afterwards. The label is not changed here.
  if (!WdSDKCommonTool::isNULL(text) && changeNameAction_) changeNameAction_(attendeeModel(), text);
  if (nameChangeAction_) nameChangeAction_(false);
  settlePendingRefresh();
}

// Gives up the edit: the typed text is dropped, no new name is reported, and the owner hears only
// that editing ended.
void QvIMMasterInMeetingCell::deleteNameAction() {
  nameTextField_->clear();
  qvim_chrome::setLayerBackground(deleteBtn_, Qt::transparent);
  changeNameView_->hide();
  if (nameChangeAction_) nameChangeAction_(false);
  settlePendingRefresh();
}

// Ends the edit like deleteNameAction(), but without calling nameChangeAction_, so a caller that
// closes the editor itself gets no message back.
void QvIMMasterInMeetingCell::closeNameChangeAction() {
  nameTextField_->clear();
  qvim_chrome::setLayerBackground(deleteBtn_, Qt::transparent);
  changeNameView_->hide();
  settlePendingRefresh();
}

void QvIMMasterInMeetingCell::mouseEntered(platform::ui::TrackingArea* area) {
  if (!isEditingName()) return;
  // Any area other than the two editor ones yields null and is ignored.
  platform::ui::Button* button = area == chooseArea_ ? chooseBtn_ : area == deleteArea_ ? deleteBtn_ : nullptr;
  if (!button) return;
  platform::ui::setCursor(button, platform::ui::Cursor::kPointingHand);
  qvim_chrome::setLayerBackground(button, in_meeting_cell_ns::blackAt(0.08));
}

void QvIMMasterInMeetingCell::mouseExited(platform::ui::TrackingArea* area) {
  if (!isEditingName()) return;
  if (area != chooseArea_ && area != deleteArea_) return;
  platform::ui::setCursor(area == chooseArea_ ? chooseBtn_ : deleteBtn_, platform::ui::Cursor::kArrow);
  // Both highlights are cleared whichever button was left, so that none remains if an event for
  // the other one was missed.
  qvim_chrome::setLayerBackground(chooseBtn_, Qt::transparent);
  qvim_chrome::setLayerBackground(deleteBtn_, Qt::transparent);
}
