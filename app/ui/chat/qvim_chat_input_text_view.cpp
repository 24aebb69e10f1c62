/*
 * Implements a plain-text input in which a delegate can refuse edits before QTextEdit applies
 * them. Key presses, input-method commits and the context menu's delete build a range and a
 * replacement and pass them to shouldChange; an accepted edit then goes on to the base class.
 * Pastes take another way: pasteText cuts the text to the room left and rebuilds the whole content
 * with setString, which tells the delegate afterwards and does not ask it.
 */
#include "app/ui/chat/qvim_chat_input_text_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QMimeData>
#include <QTextCursor>

#include <memory>

#include "app/core/qvim_format.h"

namespace {

// Typed text that enters the input as it is: printable characters, tab and
// line breaks. Control characters (Ctrl with a letter) insert nothing.
bool isInsertedText(const QString& text) {
  // Arrow keys and other keys without text end here, so they reach QTextEdit without a question to
  // the filter.
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (!c.isPrint() && c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n')) return false;
  }
  return true;
}

// Makes keyPressEvent treat the key as a removal with an empty replacement. The word and line
// deletions differ between platforms, so they are matched as key sequences and not as key codes.
bool isDeletionKey(QKeyEvent* event) {
  return event->key() == Qt::Key_Backspace || event->matches(QKeySequence::Delete) ||
         event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteEndOfWord) ||
         event->matches(QKeySequence::DeleteEndOfLine) || event->matches(QKeySequence::DeleteCompleteLine);
}

}  // namespace

QvIMChatInputTextView::QvIMChatInputTextView(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setFrameStyle(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The input grows with its text; the scroll area around it scrolls.
  document()->setDocumentMargin(0);
  // With both backgrounds off, the colour of the scroll area behind the input shows through.
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setTextInteractionFlags(Qt::TextEditorInteraction);
}

// The split into characters works on UTF-8, so each piece is converted back and measured in UTF-16
// units, the unit of the limit. Zero or negative units give an empty string.
QString QvIMChatInputTextView::leadingCharacters(const QString& text, int units) {
  if (units <= 0) return {};
  if (text.size() <= units) return text;
  QString kept;
  for (const std::string& character : safeCharacters(text.toStdString())) {
    const QString piece = QString::fromStdString(character);
    // Stops at the first character that does not fit, so the result is a true prefix: an emoji
    // followed by "x" with 1 unit left gives nothing, not "x".
    if (kept.size() + piece.size() > units) break;
    kept += piece;
  }
  return kept;
}

// Sets the text without asking the filter or checking kMaxLength; a caller that needs the limit
// cuts the text first, as pasteText does.
void QvIMChatInputTextView::setString(const QString& text) {
  setPlainText(text);
  QTextCursor end = textCursor();
  end.movePosition(QTextCursor::End);
  setTextCursor(end);
  if (delegate_) delegate_->textViewStringDidSet(this, text);
}

// Does not depend on the direction of the selection: anchor 5 and caret 0 give {0, 5}. Without a
// selection it is the caret with length 0.
QvIMTextRange QvIMChatInputTextView::selectedRange() const {
  const QTextCursor cursor = textCursor();
  return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

// Without a delegate every edit is allowed.
bool QvIMChatInputTextView::shouldChange(const QvIMTextRange& range, const QString& replacement) {
  return !delegate_ || delegate_->textViewShouldChangeTextInRangesReplacementStrings(this, range, replacement);
}

bool QvIMChatInputTextView::performKeyEquivalent(QKeyEvent* event) {
  // The platform's command modifier; keypad and group-switch bits do not count.
  const Qt::KeyboardModifiers held = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  // The match is exact, so Ctrl with Shift or Alt is left to the rest of keyPressEvent.
  if (held != Qt::ControlModifier) return false;
  const char* action = nullptr;
  switch (event->key()) {
    case Qt::Key_X: action = "cut"; break;
    case Qt::Key_C: action = "copy"; break;
    case Qt::Key_V: action = "paste"; break;
    case Qt::Key_A: action = "selectAll"; break;
    default: return false;
  }
  QWidget* responder = window() ? window()->focusWidget() : nullptr;
  if (!responder) responder = this;
  // The direct calls matter: cut() and paste() only hide QTextEdit's slots of the same names, and
  // this class adds no slots of its own, so a call by name would run the base versions and really
  // cut.
  if (responder == this) {
    switch (event->key()) {
      case Qt::Key_X: cut(); break;
      case Qt::Key_C: copy(); break;
      case Qt::Key_V: paste(); break;
      default: selectAll(); break;
    }
    return true;
  }
  // Returns false when the focused view has no such slot, and the key is then handled as an
  // ordinary one.
  return QMetaObject::invokeMethod(responder, action);
}

void QvIMChatInputTextView::cut() {}

void QvIMChatInputTextView::paste() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  // Content without text, such as an image, leaves the input as it is, and the observer is not
  // called.
  if (!data || !data->hasText()) return;
  pasteText(data->text());
}

void QvIMChatInputTextView::pasteText(const QString& pasted) {
  const QString current = string();
  // 180 units leave room for 20. The text can already be over the limit after a long commit, for
  // example 203 units; the room is then -3 and nothing is inserted.
  const int room = kMaxLength - static_cast<int>(current.size());
  const QString kept = room > 0 ? leadingCharacters(pasted, room) : QString();
  // At the caret (the start of a selection), which stays.
  const int caret = textCursor().selectionStart();
  // Because of setString the caret ends up behind the whole text, not behind the pasted part, and
  // the observer is called even when nothing fitted.
  setString(current.left(caret) + kept + current.mid(caret));
}

void QvIMChatInputTextView::keyPressEvent(QKeyEvent* event) {
  if (performKeyEquivalent(event)) {
    event->accept();
    return;
  }
  // The other cut and paste keys of the desktop (Shift-Delete, Shift-Insert).
  if (event->matches(QKeySequence::Cut)) {
    // QTextEdit handles this key itself and would remove the selection, so the event must not get
    // through to it.
    cut();
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    paste();
    event->accept();
    return;
  }
  if (isDeletionKey(event)) {
    // textCursor() returns a copy. Extending its selection works out what the key would delete and
    // does not move the visible caret.
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
      if (event->key() == Qt::Key_Backspace) cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
      else if (event->matches(QKeySequence::Delete)) cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
      else if (event->matches(QKeySequence::DeleteStartOfWord)) cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
      else if (event->matches(QKeySequence::DeleteEndOfWord)) cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
      else if (event->matches(QKeySequence::DeleteEndOfLine)) cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      else {
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      }
    }
    const QvIMTextRange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    // An empty range, such as Backspace at the start of the text, has nothing to refuse and goes
    // straight to the base class.
    if (range.length > 0 && !shouldChange(range, QString())) {
      event->accept();
      return;
    }
  } else if (isInsertedText(event->text())) {
    QString replacement = event->text();
    // Return arrives as "\r", while the input's text separates lines with "\n"; the filter gets
    // the form the text will have.
    replacement.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!shouldChange(selectedRange(), replacement)) {
      event->accept();
      return;
    }
  }
  QTextEdit::keyPressEvent(event);
}

void QvIMChatInputTextView::inputMethodEvent(QInputMethodEvent* event) {
  // An event without commit text only updates the composition and passes unasked.
  if (!event->commitString().isEmpty() && !shouldChange(selectedRange(), event->commitString())) {
    // Refused: only the composition goes away.
    QInputMethodEvent cleared;
    // An event with neither commit nor preedit text removes the composition on screen. Just
    // dropping the refused event would leave it standing.
    QTextEdit::inputMethodEvent(&cleared);
    event->accept();
    return;
  }
  QTextEdit::inputMethodEvent(event);
}

bool QvIMChatInputTextView::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

// Every paste, drop and selection paste of the text view arrives here.
void QvIMChatInputTextView::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  pasteText(source->text());
}

void QvIMChatInputTextView::contextMenuEvent(QContextMenuEvent* event) {
  // The caller owns the standard menu, and exec() below returns only after it has closed, so the
  // menu can be deleted at the end of this method.
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  for (QAction* action : menu->actions()) {
    // The actions are found by object name, which does not change with the language as their
    // labels do. The standard cut action would run QTextEdit's own cut, so it is disabled.
    if (action->objectName() == QLatin1String("edit-cut")) action->setEnabled(false);
    if (action->objectName() == QLatin1String("edit-delete")) {
      // The selection's removal goes through the edit filter like a key.
      action->disconnect();
      // The built-in connection has to be gone before this one is made, or the selection would be
      // deleted without asking the filter.
      connect(action, &QAction::triggered, this, [this] {
        const QvIMTextRange range = selectedRange();
        if (range.length > 0 && shouldChange(range, QString())) textCursor().removeSelectedText();
      });
    }
  }
  menu->exec(event->globalPos());
}
