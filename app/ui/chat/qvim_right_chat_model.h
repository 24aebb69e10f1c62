#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One row of the chat list: a message, the new-message marker or a time
// separator. A message knows its own row height at the current chat width.
class QvIMRightChatModel {
 public:
  static constexpr uint64_t kTypeOwn = 0;
  static constexpr uint64_t kTypeReceived = 1;
  static constexpr uint64_t kTypeNewMessageMarker = 2;
  static constexpr uint64_t kTypeTime = 3;

  // Row heights; the text of a message row sits in a budget of 52 points.
  static constexpr double kMessageRowMinHeight = 72;
  static constexpr double kMessageRowChrome = 52;
  static constexpr double kTimeRowHeight = 73;
  static constexpr double kNewMessageRowHeight = 25;
  // The text is measured for the chat width less the room its cell leaves it:
  // others' messages sit 8 points narrower than own ones.
  static constexpr double kMeasureInset = 116;
  static constexpr double kMeasureInsetReceived = 124;
  static constexpr double kTextPointSize = 14;
  static constexpr double kTextLineSpacing = 6;

  // A marker of type 2 with `insertRow` -1, every other field empty.
  static std::shared_ptr<QvIMRightChatModel> noticeNewMsgModel();
  // A separator of type 3; the caller sets `ts`.
  static std::shared_ptr<QvIMRightChatModel> timeModel();

  double lastWidth() const { return lastWidth_; }
  void setLastWidth(double value) { lastWidth_ = value; }
  const std::string& avatarColorStr() const { return avatarColorStr_; }
  void setAvatarColorStr(const std::string& value) { avatarColorStr_ = value; }
  const std::string& avatarLetter() const { return avatarLetter_; }
  void setAvatarLetter(const std::string& value) { avatarLetter_ = value; }
  // 0 own message, 1 another participant's, 2 marker, 3 time separator.
  uint64_t type() const { return type_; }
  void setType(uint64_t type) { type_ = type; }
  const std::string& msg() const { return msg_; }
  void setMsg(const std::string& value) { msg_ = value; }
  const std::string& fromAccountId() const { return fromAccountId_; }
  void setFromAccountId(const std::string& value) { fromAccountId_ = value; }
  const std::string& fromAccountName() const { return fromAccountName_; }
  void setFromAccountName(const std::string& value) { fromAccountName_ = value; }
  // Empty for a message to everybody.
  const std::string& targetAccountId() const { return targetAccountId_; }
  void setTargetAccountId(const std::string& value) { targetAccountId_ = value; }
  const std::string& targetAccountName() const { return targetAccountName_; }
  void setTargetAccountName(const std::string& value) { targetAccountName_ = value; }
  // A message: the command's time stamp; a separator: local arrival, ms.
  double ts() const { return ts_; }
  void setTs(double value) { ts_ = value; }
  bool isRead() const { return isRead_; }
  void setIsRead(bool value) { isRead_ = value; }
  bool isContain() const { return isContain_; }
  void setIsContain(bool value) { isContain_ = value; }
  int64_t insertRow() const { return insertRow_; }
  void setInsertRow(int64_t value) { insertRow_ = value; }
  // The chat was open when the message arrived.
  bool isOpen() const { return isOpen_; }
  void setIsOpen(bool open) { isOpen_ = open; }

  // The row height at the room's current chat width, measured once per width:
  // 72 for a text under 20 points high, else 52 + the text's height.
  double cellHeight();
  void setCellHeight(double value) { cellHeight_ = value; }

  // Private when the target is not empty in the sense of the service's
  // emptiness test ("null", "<null>" ... count as empty). Both message cells
  // decide the private mark by this one test.
  bool isPrivateMessage() const;

  // The height `text` takes in the message font with its line spacing, laid
  // out in `width` points (unlimited height).
  static double measureTextHeight(const std::string& text, double width);
  // 72 for a text under 20 points high, else 52 + its height.
  static double rowHeightForTextHeight(double textHeight);

 private:
  double lastWidth_ = 0;
  std::string avatarColorStr_;
  std::string avatarLetter_;
  uint64_t type_ = kTypeOwn;
  std::string msg_;
  std::string fromAccountId_;
  std::string fromAccountName_;
  std::string targetAccountId_;
  std::string targetAccountName_;
  double ts_ = 0;
  bool isRead_ = false;
  bool isContain_ = false;
  int64_t insertRow_ = 0;
  double cellHeight_ = 0;
  bool isOpen_ = false;
};

// One chat recipient: everyone, or one participant.
class QvChatSendModel {
 public:
  static constexpr const char* kEveryoneName = "所有人";

  // The public recipient: "所有人" with an empty account id.
  static std::shared_ptr<QvChatSendModel> everyone();

  // Empty (or a null text) for everyone.
  const std::string& accountId() const { return accountId_; }
  void setAccountId(const std::string& value) { accountId_ = value; }
  // Empty for an attendee; only its emptiness matters to the chat logic.
  const std::string& roleString() const { return roleString_; }
  void setRoleString(const std::string& value) { roleString_ = value; }
  const std::string& userName() const { return userName_; }
  void setUserName(const std::string& value) { userName_ = value; }

  // The account id is empty in the sense of the service's emptiness test.
  bool isEveryone() const;

 private:
  std::string accountId_;
  std::string roleString_;
  std::string userName_;
};

// One entry of the chat-permission choice.
class QvIMRightChatDownTitleModel {
 public:
  QvIMRightChatDownTitleModel() = default;
  QvIMRightChatDownTitleModel(std::string title, bool titleSelected) : title_(std::move(title)), titleSelected_(titleSelected) {}
  QvIMRightChatDownTitleModel(std::string title, bool titleSelected, uint64_t chatRange)
      : title_(std::move(title)), titleSelected_(titleSelected), chatRange_(chatRange) {}

  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }
  bool titleSelected() const { return titleSelected_; }
  void setTitleSelected(bool value) { titleSelected_ = value; }
  uint64_t chatRange() const { return chatRange_; }
  void setChatRange(uint64_t value) { chatRange_ = value; }

 private:
  std::string title_;
  bool titleSelected_ = false;
  uint64_t chatRange_ = 0;
};

// What the room's chat range allows. Hosts and co-hosts ("privileged") are
// never restricted; range 0 (not set) counts as 1 everywhere.
namespace QvIMChatRange {

inline constexpr uint64_t kNotSet = 0;
inline constexpr uint64_t kFree = 1;
inline constexpr uint64_t kPublicOnly = 2;
inline constexpr uint64_t kPrivateWithHostsOnly = 3;
inline constexpr uint64_t kAllMuted = 4;

inline constexpr const char* kTitleFree = "允许自由聊天";
inline constexpr const char* kTitlePublicOnly = "仅允许公开聊天";
inline constexpr const char* kTitlePrivateWithHostsOnly = "仅允许私聊主持人";
inline constexpr const char* kTitleAllMuted = "全体成员禁言";
// The refusal when everybody is muted (differs from the entry's title).
inline constexpr const char* kRefusalMuted = "全员禁言";

// 0 becomes 1; every other value is kept.
uint64_t effective(uint64_t range);

// Why the local user may not write privately to that participant; empty when
// allowed.
std::string privateChatRefusal(bool localPrivileged, bool targetPrivileged, uint64_t range);
// Why the local user may not write to everyone; empty when allowed.
std::string publicChatRefusal(bool localPrivileged, uint64_t range);

// What the recipient chooser lists for the local user.
struct ChooserContent {
  enum class Top { kSearchBar, kPublicOnlyBanner, kHostsOnlyBanner, kNothing };
  bool everyoneRow = false;
  bool attendeesTaken = false;  // ordinary attendees besides hosts and co-hosts
  bool hostsTaken = false;      // hosts and co-hosts
  Top top = Top::kNothing;
  // The content height shrinks to the rows (36 each + 44) up to 240.
  bool shrinksToRows = false;
};
ChooserContent chooserContent(bool localPrivileged, uint64_t range);

// The four entries of the permission choice, in order, the room's range
// selected (0 selects the first).
std::vector<QvIMRightChatDownTitleModel> permissionEntries(uint64_t currentRange);

}  // namespace QvIMChatRange
