/*
 * Builds the chat input and its placeholder on first use and keeps the input as tall as its text.
 * A text change ends in returnInputHeight, which measures the text at the chat width and resizes
 * the input; the height last applied is remembered on the input itself. Replacements first pass
 * the delegate check, which switches the placeholder and applies the length limit. An emptied
 * input goes back to its minimum height through messageDidSend.
 */
#include "app/ui/chat/qvim_chat_view_controller.h"

#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/fonts.h"
#include "platform/ui/scroll_view.h"

platform::ui::ScrollView* QvIMChatViewController::inputScroll() {
  if (!inputScroll_) {
    inputScroll_ = new platform::ui::ScrollView;
    // The clip view paints nothing: the F3F3F3 of the bottom area behind it shows.
    QPalette palette = inputScroll_->palette();
    palette.setColor(QPalette::Window, WdSDKCommonTool::colorFromString("F3F3F3"));
    inputScroll_->setPalette(palette);
    // Behind the input, which is transparent.
    placeHoldLabel()->setParent(inputScroll_);
    // The getter call above has created the label, so the bare member is set here; the same holds
    // for inputTextField_ after setDocumentView.
    placeHoldLabel_->setGeometry(static_cast<int>(kPlaceholderInset), 0, 10000, static_cast<int>(kPlaceholderHeight));
    inputScroll_->setDocumentView(inputTextField());
    inputTextField_->setFixedHeight(static_cast<int>(inputTextField_->lastHeight()));
  }
  return inputScroll_;
}

QvIMChatInputTextView* QvIMChatViewController::inputTextField() {
  if (!inputTextField_) {
    inputTextField_ = new QvIMChatInputTextView;
    // This one format supplies the font, the colour and the typing format, and returnInputHeight
    // measures with the same font. With a different one here, the measured height would no longer
    // fit the drawn text.
    const QTextCharFormat typing = textAttributeDic();
    inputTextField_->setFont(typing.font());
    QPalette palette = inputTextField_->palette();
    palette.setColor(QPalette::Text, typing.foreground().color());
    palette.setColor(QPalette::Base, Qt::transparent);
    inputTextField_->setPalette(palette);
    inputTextField_->setCurrentCharFormat(typing);
    inputTextField_->setDelegate(this);
    // After every edit, so the line a keystroke adds already counts.
    QObject::connect(inputTextField_, &QTextEdit::textChanged, inputTextField_, [this] { returnInputHeight(); });
  }
  return inputTextField_;
}

NSLabel* QvIMChatViewController::placeHoldLabel() {
  if (!placeHoldLabel_) {
    placeHoldLabel_ = new NSLabel;
    placeHoldLabel_->setFont(platform::ui::systemFont(kInputFont));
    QColor color(Qt::black);
    color.setAlphaF(kPlaceholderAlpha);
    placeHoldLabel_->setTextColor(color);
    placeHoldLabel_->setDrawsBackground(false);
    placeHoldLabel_->setText(QStringLiteral("输入消息\u2026"));
  }
  return placeHoldLabel_;
}

QTextCharFormat QvIMChatViewController::textAttributeDic() const {
  QTextCharFormat format;
  format.setFont(platform::ui::systemFont(kInputFont, QFont::Medium));
  format.setForeground(QvIMColor::_black086());
  format.setBackground(Qt::transparent);
  return format;
}

void QvIMChatViewController::returnInputHeight() {
  QvIMChatInputTextView* input = inputTextField();
  const double width = QvMeetingCrtRoomInfoMgr::shared().chatWidth() - 2 * kInputInset;
  // Laid out as the input lays it out, line breaks included.
  QTextDocument measure;
  measure.setDocumentMargin(0);
  measure.setDefaultFont(textAttributeDic().font());
  measure.setPlainText(input->string());
  // Keeps the width positive: QTextDocument takes -1 as no wrapping, and a chat width below two
  // insets would come out negative.
  measure.setTextWidth(std::max(1.0, width));
  const double measured = measure.size().height();
  // Rounded up so that the int cast below cuts nothing off the last line: 40.2 becomes 41, unless
  // kMinHeight is greater.
  const double height = std::max(QvIMChatInputTextView::kMinHeight, std::ceil(measured));
  // Ends the call when an edit leaves the number of lines as it was. The exact comparison works
  // because the heights stored here are whole numbers from ceil or kMinHeight itself.
  if (height == input->lastHeight()) return;
  input->setLastHeight(height);
  input->setFixedHeight(static_cast<int>(height));
  // The caret stays in sight as the input grows inside its scroll area.
  if (inputScroll_) inputScroll_->scrollRectToVisible(QRectF(input->cursorRect()));
}

// Resets the look of an empty input; the text is not cleared here. The remembered and the fixed
// height change together, since returnInputHeight trusts the remembered one and would otherwise
// skip a resize that is needed.
void QvIMChatViewController::messageDidSend() {
  QvIMChatInputTextView* input = inputTextField();
  input->setLastHeight(QvIMChatInputTextView::kMinHeight);
  input->setFixedHeight(static_cast<int>(QvIMChatInputTextView::kMinHeight));
  placeHoldLabel()->show();
  input->setCurrentCharFormat(textAttributeDic());
  if (inputScroll_) inputScroll_->scrollToPoint(QPointF());
}

bool QvIMChatViewController::textViewShouldChangeTextInRangesReplacementStrings(QvIMChatInputTextView* textView,
                                                                               const QvIMTextRange& range,
                                                                               const QString& replacement) {
  // The edit has not happened yet, so this is the old content. An empty replacement is a deletion:
  // with "hi", location 0 and length 2 leave nothing and bring the placeholder back, while
  // location 1 and length 1 do not.
  const QString text = textView->string();
  if (replacement.isEmpty()) {
    if (range.location == 0 && range.length == text.size()) placeHoldLabel()->show();
    return true;
  }
  placeHoldLabel()->hide();
  if (text.size() < QvIMChatInputTextView::kMaxLength) {
    return true;
  }
  // The input was full before this edit, so the edit is refused and the text is set to its leading
  // kMaxLength characters. Deletions have returned above, so a full input can still be shortened.
  textView->setString(QvIMChatInputTextView::leadingCharacters(text, QvIMChatInputTextView::kMaxLength));
  return false;
}

void QvIMChatViewController::textViewStringDidSet(QvIMChatInputTextView*, const QString& text) {
  // Only a really empty input resets: a "null" the user typed or pasted
  // stays visible, without the placeholder drawn over it.
  if (text.isEmpty()) {
    messageDidSend();
    return;
  }
  placeHoldLabel()->hide();
  returnInputHeight();
}
