// The pieces of the timestamp -> logo -> watermark chain, shared by the
// overlay filter and the recorder's canvas: one set of defaults and one text
// per piece. Each caller checks lengths and logs in its own words.
#pragma once

#include <string>
#include <string_view>

#include "brisko/overlay/filter_setting.h"

namespace brisko {

inline constexpr char kChainInputLabel[] = "[in]";
inline constexpr char kChainTimestampLabel[] = "[timestamp_out]";
inline constexpr char kChainLogoLabel[] = "[logo_out]";

// Where a setting's value goes in a piece.
enum class SettingSlot { kBare, kQuoted, kQuotedDrawnText };

// `value` escaped for its slot.
std::string EscapeForSlot(std::string_view value, SettingSlot slot);

// A setting escaped for its slot; a missing or empty one takes `fallback` as
// it is.
std::string SettingField(const FilterSetting& setting, const char* key, std::string_view fallback, SettingSlot slot);

// A decimal setting read as atoi reads it (clamped to int); missing or empty
// takes `fallback`.
int IntSetting(const FilterSetting& setting, const char* key, int fallback);

// printf into a string.
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether a logo file loops as a clip: its extension (after the last '.',
// unless that dot starts the name) is mov, mp4 or gif in any case.
bool LoopsAsClip(const std::string& filename);

// The drawtext of the timestamp; `default_font` (escaped like a setting)
// stands for an absent font file, `chained` adds the output label for a later
// piece.
std::string TimestampPiece(const FilterSetting& setting, std::string_view default_font, bool chained);
// The logo drawn over `input_label`.
std::string LogoPiece(const FilterSetting& setting, std::string_view input_label, bool chained);
// The tiled watermark drawn over `input_label`, the last piece of a chain.
std::string WatermarkPiece(const FilterSetting& setting, std::string_view default_font, std::string_view input_label);

}  // namespace brisko
