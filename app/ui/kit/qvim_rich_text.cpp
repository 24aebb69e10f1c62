#include "app/ui/kit/qvim_rich_text.h"

#include <QTextDocument>

QString QvIMRichText::fromPlainText(const QString& plain) {
  if (plain.isEmpty()) return QString();
  // Escaped and marked as rich text, so Qt neither reads the text's own
  // tags nor shows the entities.
  return Qt::convertFromPlainText(plain, Qt::WhiteSpacePre);
}
