#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/ui/video_layout/qv_custom_popover.h"
#include "platform/ui/collection_view.h"

class QvDownTitleModel;
class QvMUserModel;
class QvMeetingManager;
namespace platform::ui {
class Box;
class Button;
class ImageView;
}  // namespace platform::ui

// The transparent area over a gallery tile that reports the pointer
// entering (1) and leaving (2) the tile. Clicks pass through it to the tile.
class QvMeetingGalleryCellAccessoryArea : public QWidget {
 public:
  static constexpr int kEntered = 1;
  static constexpr int kExited = 2;
  using MouseEnteredOrExited = std::function<void(int)>;

  explicit QvMeetingGalleryCellAccessoryArea(QWidget* parent = nullptr);
  ~QvMeetingGalleryCellAccessoryArea() override;

  void setCellMouseEnteredOrExitedBlock(MouseEnteredOrExited block) {
    cellMouseEnteredOrExitedBlock_ = std::move(block);
  }
  const MouseEnteredOrExited& cellMouseEnteredOrExitedBlock() const { return cellMouseEnteredOrExitedBlock_; }

  void mouseEntered();
  void mouseExited();
  // Installs the area's one tracking, dropping the one before. The first
  // assumes the pointer inside; later ones take where it is.
  void updateTrackingAreas();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Tracking;
  QPointer<Tracking> tracking_;
  bool installedOnce_ = false;
  MouseEnteredOrExited cellMouseEnteredOrExitedBlock_;
};

// One participant's tile of the unpaged gallery: avatar letters in the
// participant's colour, role mark and name at the bottom left, and the menu
// button at the top right while the pointer is over the tile. The video
// surface `showView` stays empty: nothing renders into gallery tiles.
class QvMeetingGalleryCell : public platform::ui::CollectionViewItem {
 public:
  using GalleryDidClick =
      std::function<void(const std::shared_ptr<QvDownTitleModel>&, const std::shared_ptr<QvMUserModel>&)>;

  static constexpr int kWidth = 300;
  static constexpr int kHeight = 268;
  static constexpr int kBorderWidth = 2;
  static constexpr int kRoleSize = 20;
  static constexpr int kAvatarSize = 64;
  static constexpr int kAvatarFont = 32;
  static constexpr int kMenuWidth = 28;
  static constexpr int kMenuHeight = 20;
  static constexpr int kMenuInset = 8;
  static constexpr int kMenuCorner = 4;
  static constexpr double kNameBackgroundAlpha = 0.46;
  static constexpr const char* kBackgroundColor = "1F1F1F";
  static constexpr const char* kMenuColor = "1E64FF";
  static constexpr const char* kMoreImage = "qvim_gallery_morepopover";
  static constexpr const char* kMicrophoneImage = "qvim_icon_microphone";
  static constexpr const char* kHostImage = "qvim_focus_initial";
  static constexpr const char* kCoHostImage = "qvim_focus_coinitiator";

  // The participant list and the local participant come from `manager`.
  QvMeetingGalleryCell();
  explicit QvMeetingGalleryCell(QvMeetingManager& manager);
  ~QvMeetingGalleryCell() override;

  // Held weakly.
  void setModel(const std::shared_ptr<QvMUserModel>& model);
  std::shared_ptr<QvMUserModel> model() const { return model_.lock(); }
  void setCallbackWithGalleryDidClick(GalleryDidClick callback) { callbackWithGalleryDidClick_ = std::move(callback); }
  const GalleryDidClick& callbackWithGalleryDidClick() const { return callbackWithGalleryDidClick_; }

  void morePopDidClick();
  void showPopViewWithUserModel(const std::shared_ptr<QvMUserModel>& user);
  void clickGestureRecognizerClicked();
  // From the menu: passes the row on with the participant, then closes the menu.
  void qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item);

  // The rows of the participant's menu as seen by the local participant.
  static QvDownTitleRows menuRowsFor(QvMeetingManager& manager, const QvMUserModel& user);

  // --- Views (made with the tile view) ---
  QWidget* showView();
  QWidget* userView();
  QvMeetingGalleryCellAccessoryArea* cellAccessoryArea();
  platform::ui::ImageView* roleImageView();
  platform::ui::Button* userInfoBtn();
  platform::ui::Button* userSureNameLabel();
  QWidget* rightTopView();
  platform::ui::Button* morePopOverBtn();
  // Made on the first opening of the menu and kept.
  const std::shared_ptr<QvCustomPopover>& customPopover() const { return customPopover_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  class PopoverDelegate;
  class TileView;

  void setupView();
  void setupUI();
  void setupLayout();
  void cellMouseEnteredOrExited(int state);

  QvMeetingManager& manager_;
  std::weak_ptr<QvMUserModel> model_;
  QPointer<QWidget> showView_;
  QPointer<QWidget> userView_;
  QPointer<QvMeetingGalleryCellAccessoryArea> cellAccessoryArea_;
  QPointer<platform::ui::ImageView> roleImageView_;
  QPointer<platform::ui::Button> userInfoBtn_;
  QPointer<platform::ui::Button> userSureNameLabel_;
  QPointer<QWidget> rightTopView_;
  QPointer<platform::ui::Button> morePopOverBtn_;
  std::shared_ptr<QvCustomPopover> customPopover_;
  std::shared_ptr<PopoverDelegate> popoverDelegate_;
  GalleryDidClick callbackWithGalleryDidClick_;
  // The role mark's width: 20, or 0 for an ordinary attendee.
  int roleWidth_ = 0;
};
