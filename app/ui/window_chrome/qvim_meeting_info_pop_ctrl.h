/*
 * Declares a view controller for a meeting details card, together with the measurements its layout
 * is computed from. Instances come from the factory as shared pointers, since showing the card and
 * handling the button both call shared_from_this. Read-only accessors expose the popover, the
 * texts and the widgets, which the tests use to check the result.
 */
#pragma once

#include "platform/ui/popover.h"
#include "platform/ui/view_controller.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class NSLabel;
namespace platform::ui {
class Box;
class Button;
class ImageView;
}  // namespace platform::ui

// The white popover under the meeting number: title, encryption mark,
// number, password, start time and link, with one button that copies the
// invitation. It only shows and reports; its owner does the copying.
class QvIMMeetingInfoPopCtrl : public platform::ui::ViewController {
 public:
  using CopyBlock = std::function<void()>;

  static constexpr int kWidth = 320;
  // Matches the sum of the layout: the button frame starts at 198 and is 32 high, which leaves 16
  // free below it. A change to a vertical gap or height needs a matching change here.
  static constexpr int kHeight = 246;
  static constexpr int kInset = 12;
  static constexpr int kTitleTop = 12;
  static constexpr int kTitleHeight = 18;
  static constexpr double kTitleFont = 14;
  static constexpr int kSafeSize = 14;
  static constexpr int kSafeGap = 9;
  static constexpr int kSafeTextGap = 4;
  static constexpr int kLineGap = 8;
  static constexpr int kFirstRowGap = 16;
  static constexpr int kRowGap = 8;
  static constexpr int kRowHeight = 16;
  static constexpr double kRowFont = 12;
  static constexpr int kValueLeft = 76;
  // Equal to the width computed for the other values, 320 - 76 - 12 = 232. It is a separate
  // constant, so it does not follow changes to kWidth, kValueLeft or kInset.
  static constexpr int kLinkWidth = 232;
  static constexpr int kLastLineGap = 15;
  static constexpr int kButtonGap = 16;
  static constexpr int kButtonHeight = 32;
  static constexpr double kButtonRadius = 4;
  static constexpr double kTitleAlpha = 0.86;
  static constexpr double kCaptionAlpha = 0.46;
  static constexpr double kLineAlpha = 0.08;
  static constexpr double kButtonTextAlpha = 0.66;
  static constexpr double kButtonBorderAlpha = 0.24;
  // The %1 is replaced by the formatted start time, or by nothing when there is none.
  static constexpr const char* kTitleFormat = "%1远程会议";
  static constexpr const char* kSafeText = "已安全加密";
  static constexpr const char* kCopyText = "复制会议信息";
  static constexpr const char* kSafeImage = "qvim_headview_safe";

  static std::shared_ptr<QvIMMeetingInfoPopCtrl> createWithDisplaySize(const QSizeF& displaySize, CopyBlock copyBlock);
  ~QvIMMeetingInfoPopCtrl() override;

  // Below the anchor, against its bounds; closes on a click elsewhere.
  void displayFromSourceView(QWidget* anchor);
  void dismiss();
  // Closes the popover first, then hands over to the owner.
  void copyInfoAction();

  // Null before the first display and again once the popover has been destroyed, so check the
  // result before use.
  std::shared_ptr<platform::ui::Popover> popover() const { return popover_.lock(); }
  const QSizeF& displaySize() const { return displaySize_; }
  const QString& startTime() const { return startTime_; }
  // This and the other widget accessors return null until the view has been loaded, because
  // setupSubviews creates the widgets.
  NSLabel* titleLabel() const { return title_; }
  NSLabel* safeLabel() const { return safeText_; }
  platform::ui::ImageView* safeImageView() const { return safeImage_; }
  NSLabel* pmiLabel() const { return pmi_; }
  NSLabel* passwordLabel() const { return password_; }
  NSLabel* startTimeLabel() const { return start_; }
  NSLabel* linkLabel() const { return link_; }
  // Left-column captions in their order: number, password, start, link.
  NSLabel* captionLabel(int row) const { return captions_[row]; }
  platform::ui::Box* topLine() const { return topLine_; }
  platform::ui::Box* bottomLine() const { return bottomLine_; }
  platform::ui::Box* copyFrame() const { return copyFrame_; }
  platform::ui::Button* copyButton() const { return copyBtn_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  QvIMMeetingInfoPopCtrl(const QSizeF& displaySize, CopyBlock copyBlock);
  void setupSubviews();
  NSLabel* caption(const QString& text, int top);
  NSLabel* value(const QString& text, NSLabel* caption, int width);

  QSizeF displaySize_;
  // May be empty; the button then just closes the popover.
  CopyBlock copyBlock_;
  QString startTime_;
  std::weak_ptr<platform::ui::Popover> popover_;
  // The widgets are Qt children of the root view, or of copyFrame_ in the button's case. Their
  // parents delete them, so these pointers must not be deleted here.
  NSLabel* title_ = nullptr;
  platform::ui::ImageView* safeImage_ = nullptr;
  NSLabel* safeText_ = nullptr;
  // Indexed by row; setupSubviews pairs each entry with its value label by the same fixed
  // positions.
  NSLabel* captions_[4] = {};
  NSLabel* pmi_ = nullptr;
  NSLabel* password_ = nullptr;
  NSLabel* start_ = nullptr;
  NSLabel* link_ = nullptr;
  platform::ui::Box* topLine_ = nullptr;
  platform::ui::Box* bottomLine_ = nullptr;
  platform::ui::Box* copyFrame_ = nullptr;
  platform::ui::Button* copyBtn_ = nullptr;
};
