#pragma once

#include "platform/ui/view_controller.h"

#include <QString>

#include <functional>
#include <memory>

class NSLabel;
class QvMeetingCrtRoomInfoMgr;
namespace platform::ui {
class Box;
class Button;
class TextField;
}

// What an attendee needs to invite somebody, with a button that copies a
// ready-made invitation (refused while the meeting is locked). Either a
// platform sheet with its own title and close button, or the content of a
// window its owner makes, which then hears the results through windowBlock.
class QvIMInviteAttendeeAlertCtrl : public platform::ui::ViewController {
 public:
  using WindowBlock = std::function<void(bool result)>;

  static constexpr const char* kTitle = "邀请参会人";
  static constexpr const char* kInviteLineFormat = "%1邀请您加入【%2远程会议】";
  static constexpr const char* kLinkCaption = "点击链接加会：";
  static constexpr const char* kNumberCaption = "会议号：";
  static constexpr const char* kPasswordCaption = "会议密码：";
  static constexpr const char* kDownloadCaption = "下载链接：";
  static constexpr const char* kCopyTitle = "复制会议信息";
  static constexpr const char* kLockedMessage = "操作失败，会议已锁定";
  static constexpr const char* kCopiedMessage = "复制成功";
  static constexpr const char* kLockedValue = "on";
  static constexpr const char* kCloseImage = "qvim_alert_close";
  static constexpr const char* kCardHex = "f5f5f5";
  static constexpr const char* kCopyHex = "1E64FF";
  // Where the deployment keeps its client download page, below the service's web address.
  static constexpr const char* kDefaultDownloadPath = "/download";

  static constexpr int kRootWidth = 400;
  static constexpr int kRootHeight = 264;
  static constexpr int kCardWidth = 400;
  static constexpr int kCardExtraHeight = 244;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 8;
  static constexpr int kTitleHeight = 16;
  static constexpr int kCloseSize = 16;
  static constexpr int kCloseInset = 8;
  static constexpr int kSeparatorTop = 32;
  static constexpr int kSeparatorHeight = 1;
  static constexpr int kBoxGapBelowSeparator = 16;
  static constexpr int kBoxTopInWindow = 32;
  static constexpr int kBoxWidth = 368;
  static constexpr int kBoxExtraHeight = 132;
  static constexpr double kBoxRadius = 4;
  static constexpr int kBoxInset = 16;
  static constexpr int kInviteLineWidth = kBoxWidth - 2 * kBoxInset;
  static constexpr int kFirstCaptionGap = 12;
  static constexpr int kCaptionGap = 8;
  static constexpr int kCaptionWidth = 86;
  static constexpr int kCaptionHeight = 16;
  static constexpr int kValueGap = 8;
  static constexpr int kCopyInset = 76;
  static constexpr int kCopyHeight = 32;
  static constexpr int kCopyGap = 16;
  static constexpr double kCopyRadius = 4;
  static constexpr double kTitleFontSize = 12;
  static constexpr double kInviteLineFontSize = 14;
  static constexpr double kCaptionFontSize = 12;
  static constexpr double kValueFontSize = 12;
  static constexpr double kCopyFontSize = 14;
  static constexpr double kTitleAlpha = 0.86;
  static constexpr double kCaptionAlpha = 0.46;

  // `isInWindow` picks the in-window form; the handler is used there only.
  static std::shared_ptr<QvIMInviteAttendeeAlertCtrl> createWithMeetingInfo(bool isInWindow, WindowBlock closeAction);
  ~QvIMInviteAttendeeAlertCtrl() override;

  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void dismiss();
  void closeAction();
  void copyInfoAction();
  NSLabel* leftLabelWithTitle(const QString& title);

  // The seven-line invitation of the current meeting, each line ending in a
  // line feed.
  static QString currentMeetingInfoText();
  // Replaces the whole clipboard with that invitation.
  static void copyCurrentMeetingInfo();
  // The client download page; a deployment setting. Empty: the service's web
  // address with kDefaultDownloadPath.
  static QString downloadLink();
  static void setDownloadLink(const QString& link);

  bool isInWindow() const { return isInWindow_; }
  void setWindowBlock(WindowBlock block) { windowBlock_ = std::move(block); }
  QvMeetingCrtRoomInfoMgr& roomInfo() const;

  NSLabel* meetLink() const { return meetLink_; }
  NSLabel* meetNum() const { return meetNum_; }
  NSLabel* meetPass() const { return meetPass_; }
  NSLabel* downloadLinkLabel() const { return downloadLink_; }
  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::Box* mainView() const { return mainView_; }
  platform::ui::Button* submitBtn() const { return submitBtn_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::Button* closeBtn() const { return closeBtn_; }
  platform::ui::Box* separator() const { return separator_; }
  platform::ui::TextField* inviteLbl() const { return inviteLbl_; }
  // The four captions, top to bottom.
  NSLabel* caption(int index) const { return captions_[index]; }
  // The invitation line's height in its width, h of the card's sums.
  int inviteLineHeight() const;
  QSize cardSize() const;

 protected:
  explicit QvIMInviteAttendeeAlertCtrl(bool isInWindow, WindowBlock block);
  QWidget* loadView() override;

 private:
  static constexpr int kCaptionCount = 4;

  void setupSubviews();
  void layoutCard();

  bool isInWindow_;
  WindowBlock windowBlock_;
  NSLabel* meetLink_ = nullptr;
  NSLabel* meetNum_ = nullptr;
  NSLabel* meetPass_ = nullptr;
  NSLabel* downloadLink_ = nullptr;
  NSLabel* captions_[kCaptionCount] = {};
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::Box* mainView_ = nullptr;
  platform::ui::Button* submitBtn_ = nullptr;
  platform::ui::Box* submitArea_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::Button* closeBtn_ = nullptr;
  platform::ui::Box* separator_ = nullptr;
  platform::ui::TextField* inviteLbl_ = nullptr;
};
