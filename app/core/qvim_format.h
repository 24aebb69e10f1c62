#pragma once

// Formatting of texts for display: times, user-perceived characters, avatar
// initials, character-class tests and the query-value encoding. Texts are UTF-8.

#include <string>
#include <string_view>
#include <vector>

// Millisecond stamps since 1970 (decimal text, a fraction allowed; a text not
// starting with a number reads as 0) in the local time zone. Each result is
// also printed to the console.
std::string returnMeetingInfoTimeString(std::string_view millis);  // "yyyyMMdd-HHmm"
std::string returnFormatTimeString(std::string_view millis);       // "yyyy-MM-dd HH:mm"
std::string returnHMSTimeString(std::string_view millis);          // "HH:mm:ss"
std::string returnHMTimeString(std::string_view millis);           // "HH:mm"

// The text split into grapheme clusters, in order; a cut never splits a base
// letter from its marks, an emoji from its modifiers or a joined sequence.
std::vector<std::string> safeCharacters(std::string_view text);

// Avatar initials: the first character, plus the first non-blank character
// after the first blank when there is one.
std::string returnShortNameWithSpace(std::string_view text);

// True when the text holds at least one CJK ideograph.
bool validateContainsChinese(std::string_view text);

// Exactly space ? ! @ # $ ^ & % * + , : ; = ' " ` < > ( ) [ ] { } / \ | become
// %XX (upper-case hex); every other byte, non-ASCII included, stays.
std::string wdsdk_URLEncodedString(std::string_view text);

// The text with each character of `escaped` (ASCII) replaced by its %XX
// escape; everything else, non-ASCII included, stays.
std::string percentEscapeCharacters(std::string_view text, std::string_view escaped);

struct QvIMFormat {
  // Keeps CJK ideographs, printable ASCII, CJK symbols and punctuation, CR
  // and LF; removes everything else (emoji, full-width forms, other scripts).
  static std::string filterEmoji(std::string_view text);
  // True when filterEmoji shortens the text, unless the text is a keypad placeholder.
  static bool checkExistEmoji(std::string_view text);
  // True when the whole text is one of U+278B..U+2792, the placeholders a
  // nine-key pinyin keyboard inserts.
  static bool isRoundNum(std::string_view text);
};
