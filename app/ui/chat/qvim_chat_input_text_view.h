#pragma once

#include <QString>
#include <QTextEdit>

#include <functional>

class QKeyEvent;
class QMimeData;
class QvIMChatInputTextView;

// The range an edit would replace, in UTF-16 units of the input's text.
struct QvIMTextRange {
  int location = 0;
  int length = 0;
};

// The input's edit filter and text observer (the chat panel).
class QvIMChatInputTextViewDelegate {
 public:
  virtual ~QvIMChatInputTextViewDelegate() = default;
  // Asked before an edit replaces `range` by `replacement` (empty for a
  // deletion); false refuses it.
  virtual bool textViewShouldChangeTextInRangesReplacementStrings(QvIMChatInputTextView*, const QvIMTextRange&,
                                                                 const QString&) {
    return true;
  }
  // The input's text was set as a whole.
  virtual void textViewStringDidSet(QvIMChatInputTextView*, const QString&) {}
};

// The chat's message input: plain text only, at most kMaxLength UTF-16 units
// by paste, cut disabled, the editing shortcuts on the platform's command
// modifier (Ctrl here). Main thread only.
class QvIMChatInputTextView : public QTextEdit {
 public:
  static constexpr int kMaxLength = 200;
  static constexpr double kMinHeight = 71;

  explicit QvIMChatInputTextView(QWidget* parent = nullptr);

  double lastHeight() const { return lastHeight_; }
  void setLastHeight(double height) { lastHeight_ = height; }
  // Held weakly by a plain pointer: the panel outlives its input.
  void setDelegate(QvIMChatInputTextViewDelegate* delegate) { delegate_ = delegate; }

  QString string() const { return toPlainText(); }
  // Replaces the whole text (caret at the end) and tells the observer.
  void setString(const QString& text);

  // Ctrl with x, c, v or a (no other modifier): the action goes to the
  // window's focused view. True when it was delivered.
  bool performKeyEquivalent(QKeyEvent* event);
  // Never changes the text.
  void cut();
  // Inserts the clipboard's plain text at the caret, cut to the room left.
  void paste();

  // The leading whole composed characters of `text` that fit in `units`
  // UTF-16 units; a character never splits.
  static QString leadingCharacters(const QString& text, int units);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool shouldChange(const QvIMTextRange& range, const QString& replacement);
  void pasteText(const QString& pasted);
  QvIMTextRange selectedRange() const;

  double lastHeight_ = kMinHeight;
  QvIMChatInputTextViewDelegate* delegate_ = nullptr;
};
