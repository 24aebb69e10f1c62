/*
 * Draws one participant's tile: the video, an avatar for when there is none, a strip of marks with
 * the name, and a menu button that appears under the pointer. setModel() is the main entry and
 * refreshes everything that depends on the participant; the smaller reload and set methods update
 * one aspect. They store sizes, offsets and mark widths, from which placeSubviews() works out the
 * geometry. On a screen share tile the model stands for the shared stream, so the name, role and
 * microphone are read from its owner through returnOriginModel(). Menu choices and double clicks
 * are not carried out here but handed to the cell delegate.
 */
#include "app/ui/video_layout/qv_meeting_focus_cell.h"

#include <QCursor>
#include <QPointer>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_rich_text.h"
#include "app/ui/kit/qvim_show_view.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/tracking_area.h"

namespace {

constexpr const char* kFocusCellLoadingImage = "qvim_remote_stream_loading";
constexpr const char* kFocusCellMoreImage = "qvim_gallery_morepopover";
constexpr const char* kFocusCellMicroOn = "qvim_icon_microphone";
constexpr const char* kFocusCellMicroOff = "qvim_icon_microphone_nosound";
// The placeholder takes the level worked out in microImageName(), which starts at 1.
constexpr const char* kFocusCellMicroLevel = "qvim_focus_micro_%1";
constexpr const char* kFocusCellShareImage = "qvim_share_white";
constexpr const char* kFocusCellFocusImage = "qvim_focuscell_focus";
constexpr const char* kFocusCellHostImage = "qvim_focus_initial";
constexpr const char* kFocusCellCoHostImage = "qvim_focus_coinitiator";
constexpr const char* kFocusCellTalkingColor = "32D74B";
constexpr const char* kFocusCellMoreHoverColor = "1E64FF";
constexpr double kFocusCellMarkAlpha = 0.72;
constexpr double kFocusCellMoreAlpha = 0.40;
constexpr double kFocusCellNameAlpha = 0.86;
constexpr double kFocusCellPauseAlpha = 0.46;
constexpr double kFocusCellNameFont = 14;
constexpr double kFocusCellLargeLetterFont = 36;
constexpr double kFocusCellSmallLetterFont = 18;
constexpr double kFocusCellLargePauseFont = 16;
constexpr double kFocusCellSmallPauseFont = 12;
// The limits count composed characters. A name of exactly this length is still shown whole.
constexpr int kFocusCellLargePauseLimit = 12;
constexpr int kFocusCellSmallPauseLimit = 10;
constexpr int kFocusCellPauseLines = 2;
constexpr int kFocusCellMenuCorner = 4;
constexpr int kFocusCellNameGap = 2;
// The system's red, for the removal row.
const QColor kFocusCellSystemRed(255, 59, 48);

void focusCellLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

QColor focusCellAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

QString focusCellText(const std::string& text) { return QString::fromStdString(text); }

// Removes each occurrence of the mark and searches again from the start, so a mark formed by
// joining the remaining parts goes too. An id without the mark comes back unchanged.
std::string focusCellOwnerId(std::string userId) {
  const std::string mark = QvMeetingFocusCell::kSubStreamMark;
  for (size_t at = userId.find(mark); at != std::string::npos; at = userId.find(mark)) userId.erase(at, mark.size());
  return userId;
}

// Empty when there is no meeting or no focus user. Callers must test for that before comparing, or
// a tile with an empty id would count as the focus.
std::string focusCellRoomFocusUserId() {
  const auto meeting = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  return meeting ? meeting->focusUserId() : std::string();
}

// What a reader counts as characters: an emoji or a letter with its marks is one.
int focusCellComposedLength(const QString& text) {
  // toNextBoundary() returns a position, or -1 past the end, so each positive result closes one
  // character. An "e" followed by a combining accent has size() 2 but counts as 1, and an empty
  // text counts as 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

std::shared_ptr<QvDownTitleModel> focusCellRow(const char* title, bool line, uint64_t type) {
  return std::make_shared<QvDownTitleModel>(QString::fromUtf8(title), line, type);
}

}  // namespace

// The popovers hold their delegate weakly; the tile is a view, so a small
// object of its own stands in and forwards while the tile lives.
class QvMeetingFocusCell::PopoverDelegate : public QvCustomPopoverDelegate {
 public:
  explicit PopoverDelegate(QvMeetingFocusCell* cell) : cell_(cell) {}
  void qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item) override {
    if (cell_) cell_->qvCustomPopoverDidSelectItem(item);
  }

 private:
  // Turns null by itself when the tile is destroyed, so a choice arriving late is dropped.
  QPointer<QvMeetingFocusCell> cell_;
};

QvMeetingFocusCell::QvMeetingFocusCell(const QRect& frame, QWidget* parent)
    : platform::ui::Box(parent), popoverDelegate_(std::make_shared<PopoverDelegate>(this)) {
  // Qt holds back the resize event of a widget not yet shown, so placeSubviews() is not reached
  // through it before setupView() has made the views.
  setGeometry(frame);
  setFillColor(WdSDKCommonTool::colorFromString("000000"));
  setupView();
  clearData();
}

QvMeetingFocusCell::~QvMeetingFocusCell() {
  // The tile holds its menu weakly, so the menu does not go away with it and has to be closed
  // here.
  if (auto popover = customPopover()) popover->close();
}

void QvMeetingFocusCell::setupView() {
  using qvim_chrome::LayerButton;
  using qvim_chrome::LayerImage;
  const QColor markBackground = focusCellAlpha(Qt::black, kFocusCellMarkAlpha);

  // Later siblings lie above earlier ones: the video at the back, then the loading picture, the
  // avatar, the talking frame and the marks.
  showView_ = new QvIMShowView(this);

  loadingView_ = new platform::ui::ImageView(this);
  qvim_chrome::showImageNamed(loadingView_, QString::fromLatin1(kFocusCellLoadingImage));
  loadingView_->hide();

  userSureNameLabel_ = new QvIMCenterLogoView(this);
  userSureNameLabel_->hide();

  // Spans the whole tile above the video, so it carries both the border shown while talking and
  // the double click on the picture.
  talkingCoverView_ = new platform::ui::Box(this);
  talkingCoverView_->setOnDoubleClick([this] { doubleClickGestureRecognizerClicked(); });
  // The marks and the name lie over the frame and take the pointer for
  // their tooltips; a double click on them reaches the tile.
  setOnDoubleClick([this] { doubleClickGestureRecognizerClicked(); });

  rightTopView_ = new QWidget(this);
  rightTopView_->hide();
  auto* more = new LayerButton(rightTopView_);
  more->setImage(platform::ui::imageNamed(QString::fromLatin1(kFocusCellMoreImage)));
  more->setProperty(qvim_chrome::kImageNameProperty, QString::fromLatin1(kFocusCellMoreImage));
  more->setLayerBackground(focusCellAlpha(Qt::black, kFocusCellMoreAlpha));
  more->setCornerRadius(kFocusCellMenuCorner);
  more->setGeometry(0, 0, kMenuSize, kMenuSize);
  more->setAction([this] { morePopDidClick(); });
  morePopOverBtn_ = more;
  // This area covers just the menu button and drives its tint. Whether the button appears at all
  // is decided by the tile's own area from createTrackingArea().
  moreArea_ = new platform::ui::TrackingArea(rightTopView_);
  moreArea_->setOnEnter([this] { moreAreaEntered(true); });
  moreArea_->setOnExit([this] { moreAreaEntered(false); });

  roleImageView_ = new platform::ui::ImageView(this);
  roleImageView_->hide();
  auto* icon = new LayerImage(this);
  icon->setLayerBackground(markBackground);
  userInfoBtn_icon_ = icon;
  auto* share = new LayerImage(this);
  share->setLayerBackground(markBackground);
  qvim_chrome::showImageNamed(share, QString::fromLatin1(kFocusCellShareImage));
  share->setToolTip(QStringLiteral("共享中"));
  // Qt asks only views that take the pointer for their tooltips.
  share->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  share->hide();
  shareImageView_ = share;
  auto* focus = new LayerImage(this);
  focus->setLayerBackground(markBackground);
  qvim_chrome::showImageNamed(focus, QString::fromLatin1(kFocusCellFocusImage));
  focus->setToolTip(QStringLiteral("焦点视频"));
  focus->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  focus->hide();
  focusImageView_ = focus;

  userInfoBtn_name_ = new NSLabel(this);
  userInfoBtn_name_->setFont(platform::ui::systemFont(kFocusCellNameFont));
  userInfoBtn_name_->setTextColor(focusCellAlpha(Qt::white, kFocusCellNameAlpha));
  userInfoBtn_name_->setDrawsBackground(true);
  userInfoBtn_name_->setBackgroundColor(markBackground);
  userInfoBtn_name_->setAttribute(Qt::WA_TransparentForMouseEvents, false);

  // Back to front as built; the menu button stays above the strip.
  rightTopView_->raise();
  placeSubviews();
}

// Made on demand, for a tile whose model has a sub stream, and kept from then on. Until then both
// pointers are null, which applySharePauseText(), setSharePause() and placeSubviews() check for.
void QvMeetingFocusCell::makeSharePauseView() {
  if (sharePauseInfoView_) return;
  sharePauseInfoView_ = new platform::ui::Box(this);
  sharePauseInfoView_->setFillColor(Qt::black);
  sharePauseInfoL_ = new NSLabel(sharePauseInfoView_);
  sharePauseInfoL_->setDrawsBackground(false);
  sharePauseInfoL_->setMaximumNumberOfLines(kFocusCellPauseLines);
  sharePauseInfoL_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  sharePauseInfoL_->setTextAlignment(Qt::AlignHCenter);
  sharePauseInfoL_->setTextColor(focusCellAlpha(Qt::white, kFocusCellPauseAlpha));
  // A new child would land on top of everything. Here the black cover goes above the video and the
  // loading picture but below the avatar, the marks and the menu button.
  sharePauseInfoView_->stackUnder(userSureNameLabel_);
  sharePauseInfoView_->hide();
}

// Puts the sharer's name in quotes before the paused notice. On a large tile a name of 12
// characters stays whole, while one of 13 is cut to 11 and followed by three dots; on a small tile
// the cut starts at 11 characters and keeps 9.
QString QvMeetingFocusCell::sharePauseText(const QString& name, bool large) {
  const int limit = large ? kFocusCellLargePauseLimit : kFocusCellSmallPauseLimit;
  QString shown = name;
  if (focusCellComposedLength(name) > limit) {
    shown = focusCellText(WdSDKCommonTool::cutName(name.toStdString(), static_cast<size_t>(limit - 1),
                                        WdSDKCommonTool::NameUnit::kComposedCharacters)) +
            QStringLiteral("...");
  }
  return QStringLiteral("\"") + shown + QStringLiteral("\"已暂停共享");
}

// Ten units of volume make one level, capped at kMaxMicroLevel. A volume of 9 gives 9 / 10 = 0 and
// the plain icon, as does a negative one; 35 gives level 3 before the cap. Without audio the
// volume is not looked at.
QString QvMeetingFocusCell::microImageName(bool audioAvailable, int64_t volume) {
  if (!audioAvailable) return QString::fromLatin1(kFocusCellMicroOff);
  const int64_t level = std::min<int64_t>(volume / 10, kMaxMicroLevel);
  if (level <= 0) return QString::fromLatin1(kFocusCellMicroOn);
  return QString::fromLatin1(kFocusCellMicroLevel).arg(level);
}

// Returns the participant the tile speaks for: null without a model, the owner looked up by id for
// a shared stream, otherwise the model itself. The last case uses a shared_ptr with no owner
// behind it, which neither counts nor deletes, so the result must not be kept beyond the current
// call. Callers also have to expect null when an owner is looked up.
std::shared_ptr<QvMUserModel> QvMeetingFocusCell::returnOriginModel() const {
  QvMUserModel* shown = model();
  if (!shown) return nullptr;
  if (shown->substreamAvailable()) return QvMeetingManager::shared().userForId(focusCellOwnerId(shown->userId()));
  // The tile lives inside its model's lifetime: a view of it, not a share.
  return std::shared_ptr<QvMUserModel>(std::shared_ptr<QvMUserModel>(), shown);
}

// Accepts null, which leaves an empty name, no avatar letter, the muted icon and no menu button.
void QvMeetingFocusCell::setModel(QvMUserModel* model) {
  focusCellLog("[mac-rtc][mac-ui] focuscell " + (model ? model->userId() : std::string()) + " - setModel: 开始");
  // Has to come first: returnOriginModel(), updateRoleImagePosition() and checkMenuButtonShow()
  // read the model back through model().
  model_.store(model);
  const auto origin = returnOriginModel();
  const bool large = displayedAsFocusView_;

  if (model && model->substreamAvailable()) {
    makeSharePauseView();
    applySharePauseText();
    sharePauseInfoView_->setVisible(QvMeetingManager::shared().otherScreenShareState() == 2);
  }

  roleImageView_->show();
  userInfoBtn_icon_->show();
  userInfoBtn_name_->show();
  // The avatar gives way only to a model that reports isShowing(). Without a model it stays, with
  // an empty letter.
  userSureNameLabel_->setHidden(model && model->isShowing());

  updateRoleImagePosition();

  // applyAvatarLook() derives the corner radius and the letter's font from this size, so it is set
  // just before.
  avatarSize_ = large ? kLargeAvatarSize : kSmallAvatarSize;
  applyAvatarLook();
  userSureNameLabel_->setLogoString(origin ? focusCellText(origin->avatarLetter()) : QString());

  const QString name = origin ? focusCellText(origin->name()) : QString();
  userInfoBtn_name_->setFont(platform::ui::systemFont(kFocusCellNameFont));
  userInfoBtn_name_->setTextColor(focusCellAlpha(Qt::white, kFocusCellNameAlpha));
  userInfoBtn_name_->setText(name);
  // Qt tooltips treat text that looks like HTML as rich text. A name is free text, so it goes
  // through fromPlainText() and is not handed over as it is.
  userInfoBtn_name_->setToolTip(QvIMRichText::fromPlainText(name));

  const bool audio = origin && origin->audioAvailable();
  // Shows the plain icon even for someone speaking; the level comes with the next
  // reloadMicroInput().
  qvim_chrome::showImageNamed(userInfoBtn_icon_, QString::fromLatin1(audio ? kFocusCellMicroOn : kFocusCellMicroOff));
  // Losing audio clears the talking border. With audio present the border is left as it was.
  if (!audio) showTalkingCover(false);

  // Hides the button inside rightTopView_, while the pointer shows and hides rightTopView_ itself.
  // Both must be shown for the button to appear.
  morePopOverBtn_->setHidden(!checkMenuButtonShow());

  // A share is marked on other participants' tiles and not on one's own.
  setMarkShown(shareImageView_,
               origin && !origin->isSelf() && (origin->substreamAvailable() || origin->isScreenSharing()));
  const std::string focusUserId = focusCellRoomFocusUserId();
  // Compares the owner's id, so the tile of a shared stream is marked along with its owner's.
  setMarkShown(focusImageView_, origin && !focusUserId.empty() && focusUserId == origin->userId());

  placeSubviews();
  // Comes last because the new tracking area decides at once whether the menu button shows, and
  // that depends on the new model's id.
  reloadTrackingAreas();
  focusCellLog("[mac-rtc][mac-ui] focuscell " + (origin ? origin->userId() : std::string()) + " - setModel: 结束");
}

void QvMeetingFocusCell::applyAvatarLook() {
  const auto origin = returnOriginModel();
  // The size set last decides the look, not displayedAsFocusView_; callers store avatarSize_
  // before calling.
  const bool large = avatarSize_ == kLargeAvatarSize;
  userSureNameLabel_->setFillColor(origin ? WdSDKCommonTool::colorFromString(origin->avatarColorStr())
                                          : WdSDKCommonTool::colorFromString(""));
  // Half the side turns the square into a circle.
  userSureNameLabel_->setCornerRadius(avatarSize_ / 2.0);
  userSureNameLabel_->setLogoColor(Qt::white);
  userSureNameLabel_->setLogoFont(
      platform::ui::systemFont(large ? kFocusCellLargeLetterFont : kFocusCellSmallLetterFont));
  placeSubviews();
}

// Does nothing until makeSharePauseView() has run. Font and text are both set before
// placeSubviews(), which measures the label's height from them.
void QvMeetingFocusCell::applySharePauseText() {
  if (!sharePauseInfoL_) return;
  const auto origin = returnOriginModel();
  const bool large = avatarSize_ == kLargeAvatarSize;
  sharePauseInfoL_->setFont(
      platform::ui::systemFont(large ? kFocusCellLargePauseFont : kFocusCellSmallPauseFont, QFont::Medium));
  sharePauseInfoL_->setText(sharePauseText(origin ? focusCellText(origin->name()) : QString(), large));
  placeSubviews();
}

// Records the width the mark takes in the strip: kMarkSize when shown, 0 when hidden, so the marks
// after it move left. The strip does not move until placeSubviews() runs, which is up to the
// caller.
void QvMeetingFocusCell::setMarkShown(platform::ui::ImageView* mark, bool shown) {
  mark->setVisible(shown);
  mark->setProperty("qvimMarkWidth", shown ? kMarkSize : 0);
}

// The argument is not read; the model's isShowing() decides whether the avatar is hidden.
void QvMeetingFocusCell::hideUserView(bool /*hide*/) {
  focusCellLog("[mac-rtc][mac-ui] focuscell hideUserView - 开始");
  QvMUserModel* shown = model();
  userSureNameLabel_->setHidden(shown && shown->isShowing());
  updateRoleImagePosition();
  focusCellLog("[mac-rtc][mac-ui] focuscell hideUserView - 结束");
}

void QvMeetingFocusCell::showLoadingView(bool show) {
  focusCellLog("[mac-rtc][mac-ui] focuscell showLoadingView - 开始");
  if (show) {
    // The size is stored before placeSubviews(), which centres the picture by it.
    loadingSize_ = displayedAsFocusView_ ? kLargeAvatarSize : kSmallAvatarSize;
    placeSubviews();
    userSureNameLabel_->hide();
    loadingView_->show();
  } else {
    // Ending the loading does not bring the avatar back; setModel() and hideUserView() decide
    // about that.
    loadingView_->hide();
  }
  focusCellLog("[mac-rtc][mac-ui] focuscell showLoadingView - 结束");
}

// Asks for an explicit hide and not for isVisible(), which would be false whenever the tile itself
// is off screen.
bool QvMeetingFocusCell::isLoadingShown() const { return !loadingView_->isHidden(); }

// A border width of 0 removes the frame. The view itself must stay shown, because it also takes
// the double clicks.
void QvMeetingFocusCell::showTalkingCover(bool show) {
  talkingCoverView_->setBorder(show ? kTalkingBorder : 0, WdSDKCommonTool::colorFromString(kFocusCellTalkingColor));
}

// No new layout is needed, since the icon keeps the same width at each level.
void QvMeetingFocusCell::reloadMicroInput() {
  const auto origin = returnOriginModel();
  qvim_chrome::showImageNamed(userInfoBtn_icon_, microImageName(origin && origin->audioAvailable(),
                                                                origin ? origin->currentVolume() : 0));
}

// The owner's id is cut out of the model's own id here, so no lookup in the meeting manager is
// involved.
void QvMeetingFocusCell::reloadFocusStatu() {
  QvMUserModel* shown = model();
  const std::string focusUserId = focusCellRoomFocusUserId();
  setMarkShown(focusImageView_, shown && !focusUserId.empty() && focusUserId == focusCellOwnerId(shown->userId()));
  // The name moves by one mark's width when the focus mark comes or goes.
  placeSubviews();
}

void QvMeetingFocusCell::setSharePause(bool pause) {
  if (pause == sharePause_) return;
  sharePause_ = pause;
  // The cover exists only after setModel() has met a model with a sub stream, so it may still be
  // null here.
  if (sharePauseInfoView_) sharePauseInfoView_->setVisible(pause);
}

void QvMeetingFocusCell::setDisplayedAsFocusView(bool large) {
  if (large == displayedAsFocusView_) return;
  displayedAsFocusView_ = large;
  updateNameLabelAppearance();
}

// Entering the gallery also ends the big display. That flag has to be cleared before
// updateNameLabelAppearance(), which returns without doing anything while both flags are set.
// Leaving the gallery redraws nothing by itself.
void QvMeetingFocusCell::setIsGalleryMode(bool gallery) {
  if (gallery == isGalleryMode_) return;
  isGalleryMode_ = gallery;
  if (gallery) {
    displayedAsFocusView_ = false;
    updateNameLabelAppearance();
  }
}

void QvMeetingFocusCell::setUserViewFullMode(bool full) {
  focusCellLog("[mac-rtc][mac-ui] focuscell setUserViewFullMode - 开始");
  userViewFullMode_ = full;
  updateRoleImagePosition();
  focusCellLog("[mac-rtc][mac-ui] focuscell setUserViewFullMode - 结束");
}

void QvMeetingFocusCell::reloadWhenRoleChange() {
  // The rows of an open menu were chosen for the old roles, so it is closed and not updated.
  if (auto popover = customPopover()) popover->close();
  updateRoleImagePosition();
}

// Refreshes the host or co-host mark and the two offsets that depend on a full-screen window.
// Whether the window is full is read at the time of the call, so this has to run again after that
// changes.
void QvMeetingFocusCell::updateRoleImagePosition() {
  focusCellLog("[mac-rtc][mac-ui] focuscell updateRoleImagePosition - 开始");
  const bool windowFull = WdSDKCommonTool::meetRootWindowIsFull();
  const bool fullScreenCase = displayedAsFocusView_ && windowFull;
  const auto origin = returnOriginModel();
  QString role;
  // Host is tested first, so someone with both roles gets the host's mark. With neither, the name
  // stays empty and the mark takes no room.
  if (origin && origin->isInitiator()) {
    role = QString::fromLatin1(kFocusCellHostImage);
  } else if (origin && origin->isCoinitiator()) {
    role = QString::fromLatin1(kFocusCellCoHostImage);
  }
  qvim_chrome::showImageNamed(roleImageView_, role);
  setMarkShown(roleImageView_, !role.isEmpty());
  // The two offsets follow different flags: the strip moves for the tile displayed as the focus
  // view, the menu button for userViewFullMode_. Both also need the window to be full.
  stripBottom_ = fullScreenCase ? kFullScreenStripBottom : kStripInset;
  menuTop_ = userViewFullMode_ && windowFull ? kFullScreenMenuTop : kMenuInset;
  placeSubviews();
  focusCellLog("[mac-rtc][mac-ui] focuscell updateRoleImagePosition - 结束");
}

void QvMeetingFocusCell::updateNameLabelAppearance() {
  if (displayedAsFocusView_ && isGalleryMode_) return;
  avatarSize_ = displayedAsFocusView_ ? kLargeAvatarSize : kSmallAvatarSize;
  applyAvatarLook();
  applySharePauseText();
}

void QvMeetingFocusCell::clearData() {
  userSureNameLabel_->hide();
  showTalkingCover(false);
}

void QvMeetingFocusCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  placeSubviews();
}

// Works out the geometry from the tile's size and stored fields alone, so callers change their
// fields first and call it afterwards. It runs on each resize too.
void QvMeetingFocusCell::placeSubviews() {
  const int w = width();
  const int h = height();
  showView_->setGeometry(rect());
  // The render view the RTC stack put in follows the tile as it moves
  // between the column and the big view.
  for (QWidget* rendered : showView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    rendered->setGeometry(showView_->rect());
  }
  talkingCoverView_->setGeometry(rect());
  loadingView_->setGeometry((w - loadingSize_) / 2, (h - loadingSize_) / 2, loadingSize_, loadingSize_);
  userSureNameLabel_->setGeometry((w - avatarSize_) / 2, (h - avatarSize_) / 2, avatarSize_, avatarSize_);
  if (sharePauseInfoView_) {
    sharePauseInfoView_->setGeometry(rect());
    const int labelWidth = avatarSize_ == kLargeAvatarSize ? kLargePauseWidth : kSmallPauseWidth;
    // The height depends on how the text wraps at this width. Rounding up keeps a fraction of the
    // last line from being cut off.
    const int labelHeight = static_cast<int>(std::ceil(sharePauseInfoL_->fittingHeight(labelWidth)));
    sharePauseInfoL_->setGeometry((w - labelWidth) / 2, (h - labelHeight) / 2, labelWidth, labelHeight);
  }
  rightTopView_->setGeometry(w - kMenuInset - kMenuSize, menuTop_, kMenuSize, kMenuSize);

  const auto markWidth = [](const QWidget* mark) { return mark->property("qvimMarkWidth").toInt(); };
  // The top of the strip is measured from the bottom edge: a larger stripBottom_ lifts the marks
  // and the name together.
  const int top = h - stripBottom_ - kMarkSize;
  int x = kStripInset;
  // Lays the marks side by side from the left. With the role and focus marks hidden and the share
  // mark shown, the icon starts at kStripInset, the share mark one kMarkSize further on, and the
  // name after both plus a gap of 2.
  for (platform::ui::ImageView* mark : {roleImageView_, userInfoBtn_icon_, shareImageView_, focusImageView_}) {
    // The microphone icon never goes through setMarkShown(), so it has no stored width and would
    // otherwise be laid out with 0.
    const int width = mark == userInfoBtn_icon_ ? kMarkSize : markWidth(mark);
    mark->setGeometry(x, top, width, kMarkSize);
    x += width;
  }
  x += kFocusCellNameGap;
  const QString name = userInfoBtn_name_->text();
  const int wanted = static_cast<int>(std::ceil(platform::ui::textWidth(name, userInfoBtn_name_->font())));
  // The name gets the width of its text, but at most what is left up to the right edge. In a tile
  // 200 wide with x at 70, a text of 150 is given 130; if x lies beyond the edge, the width is 0
  // and not negative.
  userInfoBtn_name_->setGeometry(x, top, std::max(0, std::min(wanted, w - x)), kMarkSize);
}

void QvMeetingFocusCell::moreAreaEntered(bool entered) {
  // The cast holds because setupView() stores a LayerButton in this member; replacing the button
  // with another type would break it.
  auto* button = static_cast<qvim_chrome::LayerButton*>(morePopOverBtn_);
  button->setLayerBackground(entered ? WdSDKCommonTool::colorFromString(kFocusCellMoreHoverColor)
                                     : focusCellAlpha(Qt::black, kFocusCellMoreAlpha));
}

// State 1 means the pointer came in and 2 that it left; other values change nothing. Leaving hides
// the button unconditionally, while entering shows it only where shouldShowMoreMenuBtn() allows.
void QvMeetingFocusCell::qvmFocusCellAccessoryMouseEnter(int state) {
  if (state == 2) {
    rightTopView_->hide();
  } else if (state == 1 && shouldShowMoreMenuBtn()) {
    rightTopView_->show();
  }
}

void QvMeetingFocusCell::reloadTrackingAreas() {
  // deleteLater() leaves the old area alive until control is back in the event loop. Its filter is
  // taken off first, or two areas would report the same pointer for a while.
  if (trackingArea_) {
    // It may be the one reporting now.
    removeEventFilter(trackingArea_);
    trackingArea_->deleteLater();
    trackingArea_ = nullptr;
  }
  createTrackingArea();
}

// Sets the button's state from the current pointer position as well as on later events, since a
// pointer already resting on the tile may not cause an enter event.
void QvMeetingFocusCell::createTrackingArea() {
  trackingArea_ = new platform::ui::TrackingArea(this);
  trackingArea_->setOnEnter([this] { qvmFocusCellAccessoryMouseEnter(1); });
  trackingArea_->setOnExit([this] { qvmFocusCellAccessoryMouseEnter(2); });
  // A tile not on screen is never under the pointer.
  const QPoint at = mapFromGlobal(QCursor::pos());
  qvmFocusCellAccessoryMouseEnter(isVisible() && rect().contains(at) ? 1 : 2);
}

// Refuses the button when the id contains either mark at any position, which includes the tiles of
// shared streams. Without a model it answers true.
bool QvMeetingFocusCell::shouldShowMoreMenuBtn() const {
  QvMUserModel* shown = model();
  if (!shown) return true;
  const std::string& userId = shown->userId();
  return userId.find(kSubStreamMark) == std::string::npos && userId.find(kH323Mark) == std::string::npos;
}

// Builds the real rows to see whether there are any, so the button and the menu follow the same
// rules.
bool QvMeetingFocusCell::checkMenuButtonShow() const {
  QvMUserModel* shown = model();
  return shown && !menuRowsFor(shown, shown->isSelf()).empty();
}

// Chooses the rows by one's own role first, then by whose tile it is. The lambdas build a row only
// when a branch calls them, so the branches below show the order of the menu. When myself() is
// null, the rules for an ordinary attendee apply.
QvDownTitleRows QvMeetingFocusCell::menuRowsFor(QvMUserModel* user, bool ownTile) const {
  const auto me = QvMeetingManager::shared().myself();
  // The title and the type name the change on offer, not the present state: with audio available
  // the row offers to turn it off.
  const auto microphone = [&] {
    return user->audioAvailable() ? focusCellRow("关闭麦克风", false, QvDownTitleModel::kMicrophoneOff)
                                  : focusCellRow("开启麦克风", false, QvDownTitleModel::kMicrophoneOn);
  };
  const auto camera = [&] {
    return user->videoAvailable() ? focusCellRow("关闭摄像头", true, QvDownTitleModel::kCameraOff)
                                  : focusCellRow("开启摄像头", true, QvDownTitleModel::kCameraOn);
  };
  const auto chat = [] { return focusCellRow("聊天", false, QvDownTitleModel::kChat); };
  const auto rename = [] { return focusCellRow("修改名称", true, QvDownTitleModel::kRename); };
  const auto makeHost = [] { return focusCellRow("设为主持人", false, QvDownTitleModel::kMakeHost); };
  const auto coHost = [&] {
    return user->isCoinitiator() ? focusCellRow("取消联席主持人", true, QvDownTitleModel::kCancelCoHost)
                                 : focusCellRow("设为联席主持人", true, QvDownTitleModel::kMakeCoHost);
  };
  // Three cases: nobody is the room's focus, so the row sets one; this user is, so it cancels;
  // someone else is, so it replaces.
  const auto focusVideo = [&] {
    if (WdSDKCommonTool::isNULL(focusCellRoomFocusUserId())) return focusCellRow("设为全员焦点视频", true, QvDownTitleModel::kSetFocusVideo);
    if (user->focusVideoStatus()) return focusCellRow("取消全员焦点视频", true, QvDownTitleModel::kCancelFocusVideo);
    return focusCellRow("替换全员焦点视频", true, QvDownTitleModel::kReplaceFocusVideo);
  };
  const auto remove = [] {
    // Made directly because focusCellRow() has no parameter for a title colour.
    return std::make_shared<QvDownTitleModel>(QStringLiteral("移除参会人"), false, QvDownTitleModel::kRemove,
                                              kFocusCellSystemRed);
  };

  if (me && me->isInitiator()) {
    if (ownTile) return {microphone(), camera(), rename(), focusVideo()};
    return {microphone(), camera(), chat(), rename(), makeHost(), coHost(), focusVideo(), remove()};
  }
  // A co-host cannot pass on the host role or set the focus video, and on the host's tile has
  // nothing but chat.
  if (me && me->isCoinitiator()) {
    if (ownTile) return {microphone(), camera(), rename()};
    if (user->isInitiator()) return {chat()};
    return {microphone(), camera(), chat(), rename(), coHost(), remove()};
  }
  // One's own tile is handled before the chat check, so an attendee is not offered a chat with
  // themselves.
  if (ownTile) return {microphone(), camera(), rename()};
  if (WdSDKCommonTool::rightWithChatToAttendee(*user)) return {chat()};
  return {};
}

void QvMeetingFocusCell::showPopViewWithUserModel(QvMUserModel* user) {
  if (!user) return;
  const auto me = QvMeetingManager::shared().myself();
  QvDownTitleRows rows = menuRowsFor(user, me.get() == user);
  // An empty list would still open a popover made of its two insets, so none is created.
  if (rows.empty()) return;
  auto popover = QvCustomPopover::create();
  popover->setActionDele(popoverDelegate_);
  popover->setDataArr(rows);
  QPointer<QvMeetingFocusCell> self(this);
  // The callback is stored in the popover itself. Capturing the shared_ptr there would make the
  // popover keep itself alive, hence the weak one.
  std::weak_ptr<QvCustomPopover> shown = popover;
  popover->setOnDidClose([self, shown] {
    if (!self) return;
    // Clears the member only if it still refers to the menu that closed, so a late close of an
    // older menu leaves a newer one recorded.
    if (self->customPopover_.lock() == shown.lock()) self->customPopover_.reset();
  });
  // Recorded before showing, so that a close reported during showWithView() finds it and clears
  // it.
  customPopover_ = popover;
  popover->showWithView(morePopOverBtn_);
}

void QvMeetingFocusCell::qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item) {
  // The command may take the participant, and this tile, away.
  const auto popover = customPopover();
  // model() is read before the call is made. After it, just the local pointer is used, as this
  // object may no longer exist.
  if (auto delegate = cellDelegate()) delegate->qvmFocusCellDidCommandAction(item, model());
  if (popover) popover->close();
}

void QvMeetingFocusCell::morePopDidClick() {
  // While a menu is open, pressing the button again does not open a second one.
  if (customPopover()) return;
  showPopViewWithUserModel(model());
}

// Does nothing in the gallery or without a delegate. In the big view it asks for full screen; on a
// small tile it asks for the video to be pinned.
void QvMeetingFocusCell::doubleClickGestureRecognizerClicked() {
  auto delegate = cellDelegate();
  if (isGalleryMode_ || !delegate) return;
  if (displayedAsFocusView_) {
    delegate->qvmFocusCellDidCommandFullScreen();
    return;
  }
  // Sent as a menu row, though no menu is open, so that the delegate receives it through the same
  // method as a chosen command.
  auto pin = focusCellRow("固定视频窗口", true, QvDownTitleModel::kPinVideo);
  // Hidden before the command goes out, because the tile may not outlive the call.
  rightTopView_->hide();
  delegate->qvmFocusCellDidCommandAction(pin, model());
}
