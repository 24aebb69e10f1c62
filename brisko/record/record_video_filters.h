// The recorder's two filter texts, made from the overlay options at Start:
// the member-name drawtext of every cell and the canvas chain (timestamp,
// logo, watermark).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace brisko {

inline constexpr char kUserNameOption[] = "vpm_user_name";
inline constexpr char kLogoOption[] = "vpm_logo";
inline constexpr char kTimestampOption[] = "vpm_timestamp";
inline constexpr char kWatermarkOption[] = "vpm_watermark";

// Longest option value read, and the room of one filter text (with its NUL).
inline constexpr size_t kMaxFilterOptionLength = 65535;
inline constexpr size_t kFilterTextBytes = 1024;

using RecordFilterSettings = std::map<std::string, std::string>;

// Whether an option value switches its overlay on ("xenable=1" anywhere).
bool FilterOptionOn(std::string_view value);

// "k=v,k2=v2" into settings: cut at every ',', split once at the first '='
// (the value may hold more), pieces without '=' ignored, a later key wins.
// A value over kMaxFilterOptionLength is logged and gives no settings.
RecordFilterSettings ParseFilterSettings(std::string_view value);

struct CanvasFilterSwitches {
  bool timestamp = false;
  bool logo = false;
  bool watermark = false;
};

// The member-name drawtext, empty when the option is off. Setting values are
// escaped for the graph where they are inserted; the defaults go in as they
// are. `default_font` stands for an absent font file.
std::string BuildUserNameFilter(std::string_view option, const std::string& default_font, bool* on);

// The canvas chain of the enabled overlays, timestamp -> logo -> watermark,
// and which of them are on. A text that would not fit in kFilterTextBytes
// is logged and gives an empty chain: a cut description would be another
// graph.
std::string BuildCanvasFilters(std::string_view timestamp, std::string_view logo, std::string_view watermark,
                               const std::string& default_font, CanvasFilterSwitches* on);

// Whether the logo file loops as a clip: its extension (after the last '.',
// unless that dot starts the name) is mov, mp4 or gif in any case.
bool LogoLoops(const std::string& filename);

}  // namespace brisko
