#pragma once

#include <QRect>
#include <QString>

#include <atomic>
#include <memory>

#include "app/ui/kit/qvim_show_view.h"
#include "app/ui/video_layout/qv_custom_popover.h"
#include "platform/ui/box.h"

class NSLabel;
class QvDownTitleModel;
class QvIMCenterLogoView;
class QvMUserModel;
namespace platform::ui {
class Button;
class ImageView;
class TrackingArea;
}  // namespace platform::ui

class QvMeetingFocusCellDelegate {
 public:
  virtual ~QvMeetingFocusCellDelegate() = default;
  // The enlarged tile was double-clicked.
  virtual void qvmFocusCellDidCommandFullScreen() = 0;
  // A menu row (or the pin row of a double click) for the tile's participant.
  virtual void qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row, QvMUserModel* user) = 0;
};

// A participant's video tile: the view the RTC stack renders into
// (`showView`), the avatar while no video shows, the loading mark until the
// first frame, the strip of marks with the name, the speaking frame, the
// paused-share cover and the hover menu button.
class QvMeetingFocusCell : public platform::ui::Box {
 public:
  static constexpr int kLargeAvatarSize = 96;
  static constexpr int kSmallAvatarSize = 48;
  static constexpr int kMarkSize = 20;
  static constexpr int kStripInset = 2;
  static constexpr int kFullScreenStripBottom = 62;
  static constexpr int kMenuSize = 28;
  static constexpr int kMenuInset = 8;
  static constexpr int kFullScreenMenuTop = 40;
  static constexpr int kTalkingBorder = 2;
  static constexpr int kLargePauseWidth = 296;
  static constexpr int kSmallPauseWidth = 120;
  static constexpr int kMaxMicroLevel = 10;
  // User ids whose tiles never offer a menu.
  static constexpr const char* kSubStreamMark = "+sub";
  static constexpr const char* kH323Mark = "h323_";

  explicit QvMeetingFocusCell(const QRect& frame, QWidget* parent = nullptr);
  ~QvMeetingFocusCell() override;

  // The view handed to the RTC stack; every view added to it fills it.
  QvIMShowView* showView() const { return showView_; }
  void setModel(QvMUserModel* model);
  QvMUserModel* model() const { return model_.load(); }
  // The model is going; any thread.
  void detachModel() { model_.store(nullptr); }
  // Held weakly.
  void setCellDelegate(const std::weak_ptr<QvMeetingFocusCellDelegate>& delegate) { cellDelegate_ = delegate; }
  std::shared_ptr<QvMeetingFocusCellDelegate> cellDelegate() const { return cellDelegate_.lock(); }

  // Hides the avatar while the model shows video and shows it otherwise;
  // the argument is not read.
  void hideUserView(bool hide);
  // YES: the loading mark (sized for the tile) in place of the avatar; NO
  // hides the mark only.
  void showLoadingView(bool show);
  bool isLoadingShown() const;
  void showTalkingCover(bool show);
  // The microphone mark for the display model's audio and volume.
  void reloadMicroInput();
  void reloadFocusStatu();
  void setSharePause(bool pause);
  bool sharePause() const { return sharePause_; }
  void setDisplayedAsFocusView(bool large);
  bool displayedAsFocusView() const { return displayedAsFocusView_; }
  void setIsGalleryMode(bool gallery);
  bool isGalleryMode() const { return isGalleryMode_; }
  void setUserViewFullMode(bool full);
  bool userViewFullMode() const { return userViewFullMode_; }
  // Closes the open menu, then places the marks again.
  void reloadWhenRoleChange();

  void morePopDidClick();
  void doubleClickGestureRecognizerClicked();
  // 1 the pointer entered the tile, 2 it left.
  void qvmFocusCellAccessoryMouseEnter(int state);
  void reloadTrackingAreas();
  void createTrackingArea();
  bool checkMenuButtonShow() const;
  bool shouldShowMoreMenuBtn() const;
  // Whose name and marks the tile shows: the sharer for a screen share
  // (none when the sharer has left), the model otherwise.
  std::shared_ptr<QvMUserModel> returnOriginModel() const;
  void showPopViewWithUserModel(QvMUserModel* user);
  void updateRoleImagePosition();
  void updateNameLabelAppearance();
  void clearData();
  // From the menu: passes the row on with the model, then closes the menu.
  void qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item);

  // The open menu; none once it has closed.
  std::shared_ptr<QvCustomPopover> customPopover() const { return customPopover_.lock(); }

  platform::ui::Box* talkingCoverView() const { return talkingCoverView_; }
  platform::ui::ImageView* userInfoBtn_icon() const { return userInfoBtn_icon_; }
  platform::ui::ImageView* loadingView() const { return loadingView_; }
  QvIMCenterLogoView* userSureNameLabel() const { return userSureNameLabel_; }
  QWidget* rightTopView() const { return rightTopView_; }
  platform::ui::Button* morePopOverBtn() const { return morePopOverBtn_; }
  platform::ui::ImageView* roleImageView() const { return roleImageView_; }
  platform::ui::ImageView* shareImageView() const { return shareImageView_; }
  platform::ui::ImageView* focusImageView() const { return focusImageView_; }
  NSLabel* userInfoBtn_name() const { return userInfoBtn_name_; }
  NSLabel* nameLabel() const { return userInfoBtn_name_; }
  // Only on screen-share tiles, from their first setModel on.
  platform::ui::Box* sharePauseInfoView() const { return sharePauseInfoView_; }
  NSLabel* sharePauseInfoL() const { return sharePauseInfoL_; }

  // The paused-share text for a name on a large or small tile.
  static QString sharePauseText(const QString& name, bool large);
  // The microphone image for audio on or off and a volume.
  static QString microImageName(bool audioAvailable, int64_t volume);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class PopoverDelegate;

  void setupView();
  void makeSharePauseView();
  void applyAvatarLook();
  void applySharePauseText();
  void setMarkShown(platform::ui::ImageView* mark, bool shown);
  void placeSubviews();
  void moreAreaEntered(bool entered);
  QvDownTitleRows menuRowsFor(QvMUserModel* user, bool ownTile) const;

  QvIMShowView* showView_ = nullptr;
  platform::ui::ImageView* loadingView_ = nullptr;
  platform::ui::Box* sharePauseInfoView_ = nullptr;
  NSLabel* sharePauseInfoL_ = nullptr;
  QvIMCenterLogoView* userSureNameLabel_ = nullptr;
  platform::ui::Box* talkingCoverView_ = nullptr;
  QWidget* rightTopView_ = nullptr;
  platform::ui::Button* morePopOverBtn_ = nullptr;
  platform::ui::TrackingArea* moreArea_ = nullptr;
  platform::ui::ImageView* roleImageView_ = nullptr;
  platform::ui::ImageView* userInfoBtn_icon_ = nullptr;
  platform::ui::ImageView* shareImageView_ = nullptr;
  platform::ui::ImageView* focusImageView_ = nullptr;
  NSLabel* userInfoBtn_name_ = nullptr;
  platform::ui::TrackingArea* trackingArea_ = nullptr;

  std::weak_ptr<QvMeetingFocusCellDelegate> cellDelegate_;
  std::weak_ptr<QvCustomPopover> customPopover_;
  std::shared_ptr<PopoverDelegate> popoverDelegate_;
  bool displayedAsFocusView_ = false;
  bool userViewFullMode_ = false;
  bool sharePause_ = false;
  bool isGalleryMode_ = false;
  // The strip's bottom and the menu's top as last placed.
  int stripBottom_ = kStripInset;
  int menuTop_ = kMenuInset;
  // The loading mark's side is taken when the tile is built and at each
  // showing; the avatar's follows the appearance.
  int loadingSize_ = kSmallAvatarSize;
  int avatarSize_ = kSmallAvatarSize;
  // The model owns its tile and detaches itself when it goes.
  std::atomic<QvMUserModel*> model_{nullptr};
};
