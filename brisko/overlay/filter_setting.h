// The overlay filter's settings: the three pieces' setting texts, and the
// filter-graph description made from them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisko {

inline constexpr char kOverlayLogPrefix[] = "[brisko_vpm]:";

inline constexpr char kTimestampPiece[] = "vpm_timestamp";
inline constexpr char kLogoPiece[] = "vpm_logo";
inline constexpr char kWatermarkPiece[] = "vpm_watermark";
// A piece is on when its setting text holds this anywhere.
inline constexpr char kPieceEnabled[] = "xenable=1";

inline constexpr size_t kMaxFilterSettingLength = 65535;
// Longest text of one piece of the description.
inline constexpr size_t kMaxPieceLength = 1023;

using FilterSetting = std::map<std::string, std::string>;
using FilterParameters = std::map<std::string, std::string>;

// "k=v,k2=v2..." into a map: cut at every ',' not escaped as "\,", split at
// the first '='; "\\" reads as one backslash, any other backslash as itself.
// A piece without '=' is ignored, a later key replaces an earlier one. A text
// over 65535 characters is logged (with `id`) and reads as empty.
FilterSetting ParseFilterSetting(std::string_view value, std::string_view id = {});

// A value made safe to put into a setting text: ',' and '\' escaped, so it
// reads back as one value whatever it holds.
std::string EscapeSettingValue(std::string_view value);

// The filter-graph description of the enabled pieces, chained timestamp →
// logo → watermark; empty when no piece is on, or when a piece would not fit
// in 1023 characters (logged: a cut piece would leave the graph syntax of the
// rest undefined). Values from the settings are escaped where they are
// inserted, so they are used or drawn literally; the defaults go in as they
// are.
std::string BuildFilterDescription(const FilterParameters& parameters, std::string_view id = {});

// The font files the enabled text pieces name (empty settings left out).
std::vector<std::string> FontFilesOf(const FilterParameters& parameters, std::string_view id = {});

// A value as FFmpeg's option parser reads it back: '\\', '\'', ':' and
// white space behind a backslash.
std::string EscapeOptionValue(std::string_view value);
// An option text placed in a graph description outside quotes: '\\', '\'',
// '[', ']', ',', ';' and white space behind a backslash.
std::string EscapeGraphValue(std::string_view text);
// An option text placed between the single quotes of a description: each
// quote closes the quoted run, is given escaped and reopens it.
std::string EscapeGraphQuoted(std::string_view text);
// A text drawtext draws as it is: its expansion reads '\\' and '%'.
std::string EscapeDrawtextText(std::string_view text);

}  // namespace brisko
