/*
 * Runs converted text through the steps Qt itself applies, the format guess and then HTML parsing,
 * and compares what comes out with the input.
 */
#include "app/ui/kit/qvim_rich_text.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace {

// What a Qt tooltip or auto-format label shows for a text.
QString shownByQt(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

TEST(QvIMRichTextTest, NamesShowCharacterForCharacterWhereQtReadsRichText) {
  // The names cover real tags, a ready-made entity that must not be decoded, and two adjacent
  // spaces that HTML would otherwise collapse into one.
  for (const char* name : {"<b>x</b>", "a &amp; b", "<img src=x>", "Tom & <i>Jerry</i>", "王  小明", "plain"}) {
    SCOPED_TRACE(name);
    const QString text = QString::fromUtf8(name);
    EXPECT_EQ(shownByQt(QvIMRichText::fromPlainText(text)), text);
  }
  EXPECT_NE(shownByQt(QStringLiteral("<b>x</b>")), QStringLiteral("<b>x</b>")) << "unescaped, Qt takes the tags";
}

TEST(QvIMRichTextTest, AnEmptyTextStaysEmptySoNoTooltipShows) {
  EXPECT_TRUE(QvIMRichText::fromPlainText(QString()).isEmpty());
}

}  // namespace
