#pragma once

#include <QString>

// Texts from other clients or the service (names above all) shown where Qt
// reads rich text: tooltips, and any label that guesses the format. Every
// such place passes the text through here once.
class QvIMRichText {
 public:
  // Rich text that shows `plain` character for character ("<b>x</b>" stays
  // those eight characters); empty for an empty text, so no tooltip shows.
  static QString fromPlainText(const QString& plain);
};
