#pragma once

#include <string_view>

// JSON from outside (the meeting service's socket and REST replies, any
// local process on the host link's port) passes the null filter, the log
// masker and the printer, each of which recurses once per level: text nested
// deeper than this is refused before it is parsed. The RTC SDK's signalling
// reader holds to the same bound.
inline constexpr int kWdSDKMaxJsonDepth = 128;

// Deepest nesting of arrays and objects outside texts. Linear, without
// recursion, for any bytes; malformed text is left to the parser.
int wdsdk_jsonNestingDepth(std::string_view text);
bool wdsdk_isJsonTooDeep(std::string_view text);

// For the parse point of an outside message: true when the text is nested
// deeper than kWdSDKMaxJsonDepth, after one flow-log line "<tag> - nested
// deeper than 128 levels, dropped (<n> bytes)".
bool wdsdk_refuseDeepJson(std::string_view text, std::string_view logTag);
