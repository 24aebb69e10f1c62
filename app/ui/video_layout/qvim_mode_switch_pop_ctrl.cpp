/*
 * Shows two tiles in a popover and turns a click on one of them into a layout choice. Loading the
 * view reads the room's current layout into isFocus_, builds the tiles and outlines the active
 * one. The click handlers later compare against the same isFocus_ to decide whether there is a
 * change to report. Both handlers end in chosen(), which calls the result handler first and closes
 * the popover after it. The object must be owned by a shared_ptr, since presenting, clicking and
 * building tiles take pointers from shared_from_this().
 */
#include "app/ui/video_layout/qvim_mode_switch_pop_ctrl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/click_gesture_recognizer.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"

namespace qvim_mode_switch {

QColor blackAt(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

}  // namespace qvim_mode_switch

using qvim_mode_switch::blackAt;

std::shared_ptr<QvIMModeSwitchPopCtrl> QvIMModeSwitchPopCtrl::create(const QSizeF& displaySize, SwitchBlock result) {
  // The constructor is private, so std::make_shared cannot reach it and the pointer is wrapped
  // here.
  return std::shared_ptr<QvIMModeSwitchPopCtrl>(new QvIMModeSwitchPopCtrl(displaySize, std::move(result)));
}

QvIMModeSwitchPopCtrl::QvIMModeSwitchPopCtrl(const QSizeF& displaySize, SwitchBlock result)
    : displaySize_(displaySize), switchBlock_(std::move(result)) {}

QvIMModeSwitchPopCtrl::~QvIMModeSwitchPopCtrl() = default;

// A plain, empty view of the display size: this controller only fills it.
QWidget* QvIMModeSwitchPopCtrl::loadView() {
  auto* root = new platform::ui::Box();
  root->resize(displaySize_.toSize());
  return root;
}

void QvIMModeSwitchPopCtrl::viewDidLoad() {
  auto* root = static_cast<platform::ui::Box*>(view());
  root->setFillColor(Qt::white);
  // Read when the view loads: a layout change in the room while the popover is open does not move
  // the outline.
  isFocus_ = QvMeetingCrtRoomInfoMgr::shared().isFocusModel();
  QWidget* gallery = galleryMainView();
  QWidget* focus = focusMainView();
  platform::ui::followSuperview(gallery, root, [gallery] {
    gallery->setGeometry(kTileInset, kTileInset, kTileWidth, kTileHeight);
  });
  platform::ui::followSuperview(focus, root, [focus, root] {
    // Placed from the right edge: at a width of 284 the tile starts at 284 - 16 - 120 = 148, which
    // leaves 12 after the gallery tile's end at 136.
    focus->setGeometry(root->width() - kTileInset - kTileWidth, kTileInset, kTileWidth, kTileHeight);
  });
  platform::ui::Box* active = isFocus_ ? focusMainView() : galleryMainView();
  // Replaces the faint border that makeTile() gave the tile, so it has to come after both tiles
  // are built.
  active->setBorder(1, WdSDKCommonTool::colorFromString(kActiveColor));
  setPreferredContentSize(displaySize_);
}

platform::ui::Box* QvIMModeSwitchPopCtrl::makeTile(const char* image, const char* caption,
                                                   platform::ui::ImageView*& picture, NSLabel*& label,
                                                   void (QvIMModeSwitchPopCtrl::*handler)(int)) {
  auto* tile = new platform::ui::Box(view());
  tile->setCornerRadius(kTileRadius);
  tile->setBorder(1, blackAt(kTileBorderAlpha));
  tile->setClipsToBounds(true);
  tile->resize(kTileWidth, kTileHeight);
  picture = new platform::ui::ImageView(tile);
  picture->setImage(platform::ui::imageNamed(QString::fromLatin1(image)));
  label = new NSLabel(tile);
  label->setFont(platform::ui::systemFont(kCaptionFont));
  label->setTextAlignment(Qt::AlignHCenter);
  label->setTextColor(blackAt(kCaptionAlpha));
  label->setText(QString::fromUtf8(caption));
  platform::ui::ImageView* pictureView = picture;
  NSLabel* captionView = label;
  platform::ui::followSuperview(pictureView, tile, [tile, pictureView, captionView] {
    // Centres the picture: (120 - 80) / 2 = 20 from the left. The caption then starts at 12 + 48 +
    // 8 = 68.
    pictureView->setGeometry((tile->width() - kPictureWidth) / 2, kPictureTop, kPictureWidth, kPictureHeight);
    captionView->setGeometry(0, kPictureTop + kPictureHeight + kCaptionGap, tile->width(), kCaptionHeight);
  });
  // The recogniser lives as long as the tile; the popover holds the controller.
  std::weak_ptr<QvIMModeSwitchPopCtrl> weak = std::static_pointer_cast<QvIMModeSwitchPopCtrl>(shared_from_this());
  new platform::ui::ClickGestureRecognizer(tile, [weak, handler](int state) {
    if (auto self = weak.lock()) ((*self).*handler)(state);
  });
  tile->show();
  return tile;
}

platform::ui::Box* QvIMModeSwitchPopCtrl::galleryMainView() {
  view();  // loading the view makes both tiles
  // The view() call above may already have made the tile through viewDidLoad(); this check keeps
  // it from being built twice. It also ends the recursion when viewDidLoad() itself calls in here.
  if (!galleryMainView_)
    galleryMainView_ = makeTile("qvim_mode_show_gallery", "宫格视图", galleryPicture_, galleryCaption_,
                                &QvIMModeSwitchPopCtrl::galleryClickAction);
  return galleryMainView_;
}

platform::ui::Box* QvIMModeSwitchPopCtrl::focusMainView() {
  view();
  if (!focusMainView_)
    focusMainView_ = makeTile("qvim_mode_show_focus", "演讲者视图", focusPicture_, focusCaption_,
                              &QvIMModeSwitchPopCtrl::focusClickAction);
  return focusMainView_;
}

void QvIMModeSwitchPopCtrl::chosen(bool reports, int64_t mode) {
  // The handler may let go of this controller: it stays until the end.
  auto self = shared_from_this();
  if (reports && switchBlock_) {
    // Runs a copy, so a handler that calls setSwitchBlock() does not destroy the function it is
    // running in.
    auto block = switchBlock_;
    block(mode);
  }
  dismiss();
}

void QvIMModeSwitchPopCtrl::galleryClickAction(int state) {
  if (state != platform::ui::ClickGestureRecognizer::kStateEnded) return;
  // Only a change is reported: with the gallery already active isFocus_ is false, and the click
  // just closes the popover.
  chosen(isFocus_, kModeGallery);
}

void QvIMModeSwitchPopCtrl::focusClickAction(int state) {
  if (state != platform::ui::ClickGestureRecognizer::kStateEnded) return;
  chosen(!isFocus_, kModeFocus);
}

void QvIMModeSwitchPopCtrl::displayFromSourceView(QWidget* view) {
  shown_.present(shared_from_this(), displaySize_, view, platform::ui::RectEdge::kMinY);
}

void QvIMModeSwitchPopCtrl::dismiss() { shown_.dismiss(); }
