/*
 * Turns the recorder's overlay option strings into FFmpeg filter descriptions. Each builder first
 * looks for the enabling piece in the raw option, then parses the option into settings and lets
 * defaults stand for what is absent. The finished text is measured last, and an overlong one comes
 * back empty with its switches cleared, so callers see the overlay as off.
 */
#include "brisko/record/record_video_filters.h"

#include <string>

#include "brisko/brisko.h"
#include "brisko/overlay/filter_pieces.h"
#include "brisko/overlay/filter_setting.h"

namespace brisko {

namespace {

constexpr int kUserNameFontSize = 40;
constexpr char kUserNameFontColor[] = "white";

bool FilterFits(const std::string& text, const char* what) {
  // The limit includes the terminating NUL: 1023 characters fit, 1024 do not.
  if (text.size() < kFilterTextBytes) return true;
  Log(kAVLogError, "[avrecord] AVRecordImpl %s too long:%zu, overlay off\n", what, text.size());
  return false;
}

}  // namespace

bool FilterOptionOn(std::string_view value) { return value.find(kPieceEnabled) != std::string_view::npos; }

RecordFilterSettings ParseFilterSettings(std::string_view value) {
  RecordFilterSettings settings;
  if (value.size() > kMaxFilterOptionLength) {
    Log(kAVLogError, "error Filter Setting length:%d, str:%.*s\n", static_cast<int>(value.size()),
        static_cast<int>(value.size()), value.data());
    return settings;
  }
  size_t start = 0;
  // Running once more when start equals the size is valid for substr and yields an empty piece.
  // For "abc,k=v," start reaches 8, that piece has no '=' and is ignored, and start becomes 9,
  // which ends the loop.
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) settings[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    start = end + 1;
  }
  return settings;
}

bool LogoLoops(const std::string& filename) { return LoopsAsClip(filename); }

std::string BuildUserNameFilter(std::string_view option, const std::string& default_font, bool* on) {
  *on = FilterOptionOn(option);
  if (!*on) return {};
  const RecordFilterSettings s = ParseFilterSettings(option);
  // "2010" only holds the place of the name each cell sets.
  std::string text = FormatText(
      "drawtext=fontfile=%s:fontsize=%d:fontcolor=%s:box=0:boxcolor=black:shadowy=1:alpha=0.8:x=0:y=h-10-text_h:"
      "text='2010'",
      SettingField(s, "fontfile", EscapeForSlot(default_font, SettingSlot::kBare), SettingSlot::kBare).c_str(),
      IntSetting(s, "fontsize", kUserNameFontSize),
      SettingField(s, "fontcolor", kUserNameFontColor, SettingSlot::kBare).c_str());
  if (!FilterFits(text, "username_filters_")) {
    *on = false;
    return {};
  }
  return text;
}

std::string BuildCanvasFilters(std::string_view timestamp, std::string_view logo, std::string_view watermark,
                               const std::string& default_font, CanvasFilterSwitches* on) {
  on->timestamp = FilterOptionOn(timestamp);
  on->logo = FilterOptionOn(logo);
  on->watermark = FilterOptionOn(watermark);
  // The label names the stream the next overlay reads. With timestamp and watermark on, the
  // timestamp piece ends in [timestamp_out] and the watermark reads from it. The flag passed to a
  // piece says whether another follows and an output label is needed.
  std::string label = kChainInputLabel;
  std::string chain;
  if (on->timestamp) {
    chain += TimestampPiece(ParseFilterSettings(timestamp), default_font, on->logo || on->watermark);
    label = kChainTimestampLabel;
  }
  if (on->logo) {
    chain += LogoPiece(ParseFilterSettings(logo), label, on->watermark);
    label = kChainLogoLabel;
  }
  if (on->watermark) {
    chain += WatermarkPiece(ParseFilterSettings(watermark), default_font, label);
  }
  if (!FilterFits(chain, "filters_timestamp_watermark_")) {
    *on = CanvasFilterSwitches();
    return {};
  }
  return chain;
}

}  // namespace brisko
