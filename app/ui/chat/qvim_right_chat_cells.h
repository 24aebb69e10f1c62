#pragma once

#include "platform/ui/button.h"

#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <memory>

class NSLabel;
class QvIMRightChatModel;
namespace platform::ui {
class Box;
}

// The text of a chat bubble: any number of lines with the message line
// spacing, selectable and copyable, never editable. Line breaks fall where
// the row height measure puts them.
class QvIMChatMessageTextView : public QTextEdit {
 public:
  explicit QvIMChatMessageTextView(QWidget* parent = nullptr);

  void setMessage(const QString& text);
  QString message() const { return toPlainText(); }
  // The widest line when the text is laid out in `maxWidth`, rounded up, at
  // most `maxWidth`.
  int fittingWidth(int maxWidth);
  // Height of the laid-out lines without the spacing after the last one.
  double linesHeight();
};

// The circular avatar badge of an others'-message row.
class QvIMChatAvatarButton : public platform::ui::Button {
 public:
  explicit QvIMChatAvatarButton(QWidget* parent = nullptr);
  void setBadgeColor(const QColor& color);
  QColor badgeColor() const { return badgeColor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor badgeColor_;
};

// What both message rows share: model, name, private mark, bubble and text.
class QvIMChatMessageCellBase : public QWidget {
 public:
  static constexpr int kNameTop = 8;
  static constexpr int kNameHeight = 16;
  static constexpr int kTextGap = 12;
  static constexpr int kTextTop = kNameTop + kNameHeight + kTextGap;
  static constexpr int kInitialTextHeight = 20;
  static constexpr int kBubbleMargin = 8;
  static constexpr int kMarkGap = 4;
  static constexpr int kNameCutLength = 16;
  static constexpr const char* kPrivateMark = "(私聊)";

  const std::shared_ptr<QvIMRightChatModel>& model() const { return model_; }
  NSLabel* userNameLabel();
  NSLabel* privateChatLabel();
  platform::ui::Box* msgContentView();
  QvIMChatMessageTextView* msgLabel();
  int textHeight() const { return textHeight_; }

  // A name longer than 16 UTF-16 units: its first 16 and "...".
  static QString cutName(const std::string& name);

 protected:
  explicit QvIMChatMessageCellBase(QWidget* parent);
  void resizeEvent(QResizeEvent* event) override;
  virtual void layoutContent() = 0;
  // Text, its height from the row height, and the bubble around it.
  void fillMessage();
  void placeText(int left, int width);

  std::shared_ptr<QvIMRightChatModel> model_;
  int textHeight_ = kInitialTextHeight;

 private:
  NSLabel* userNameLabel_ = nullptr;
  NSLabel* privateChatLabel_ = nullptr;
  platform::ui::Box* msgContentView_ = nullptr;
  QvIMChatMessageTextView* msgLabel_ = nullptr;
};

// A message from another participant: avatar, name, private mark and a
// white bubble on the left. Displays only.
class QvIMRightChatLeftCell : public QvIMChatMessageCellBase {
 public:
  static constexpr int kAvatarLeft = 16;
  static constexpr int kAvatarSize = 32;
  static constexpr int kNameGap = 8;
  static constexpr int kTextLeft = 64;
  static constexpr int kTextRightInset = 60;

  explicit QvIMRightChatLeftCell(QWidget* parent = nullptr);
  void setModel(const std::shared_ptr<QvIMRightChatModel>& model);
  QvIMChatAvatarButton* userSureNameLabel();

 protected:
  void layoutContent() override;

 private:
  void setupView();
  QvIMChatAvatarButton* userSureNameLabel_ = nullptr;
};

// A message of the local user: own name or "发送至：%@", private mark at the
// right edge and a light-blue bubble on the right. Displays only.
class QvIMRightChatRightCell : public QvIMChatMessageCellBase {
 public:
  static constexpr int kMarkRightInset = 16;
  static constexpr int kTextRightInset = 24;
  static constexpr int kTextMinLeft = 92;
  static constexpr const char* kSendToFormat = "发送至：%1";
  static constexpr int kSendToPrefixLength = 4;

  explicit QvIMRightChatRightCell(QWidget* parent = nullptr);
  void setModel(const std::shared_ptr<QvIMRightChatModel>& model);

 protected:
  void layoutContent() override;

 private:
  void setupView();
};

// The time separator row (73 high): the time centred, 24 from the top.
class QvIMChatTimeCell : public QWidget {
 public:
  static constexpr int kLabelTop = 24;
  static constexpr int kLabelHeight = 17;

  explicit QvIMChatTimeCell(QWidget* parent = nullptr);
  const QString& timeString() const { return timeString_; }
  void setTimeString(const QString& text);
  NSLabel* timeLab();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutContent();
  QString timeString_;
  NSLabel* timeLab_ = nullptr;
};

// The marker row (25 high) above the first unread message.
class QvIMChatNewMessageCell : public QWidget {
 public:
  static constexpr const char* kText = "以下为新消息";
  static constexpr int kLabelHeight = 17;
  static constexpr int kLineWidth = 56;
  static constexpr int kLineGap = 8;

  explicit QvIMChatNewMessageCell(QWidget* parent = nullptr);
  NSLabel* label();
  platform::ui::Box* leftLine() const { return leftLine_; }
  platform::ui::Box* rightLine() const { return rightLine_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutContent();
  NSLabel* label_ = nullptr;
  platform::ui::Box* leftLine_ = nullptr;
  platform::ui::Box* rightLine_ = nullptr;
};

// The chat list's row view: message cells span the whole row whatever frame
// the table gave them; separators keep theirs.
class QvIMChatRowView : public QWidget {
 public:
  explicit QvIMChatRowView(QWidget* parent = nullptr);
  void layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
};
