#include "brisko/record/record_video_filters.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brisko/brisko.h"
#include "brisko/overlay/filter_setting.h"

namespace brisko {

namespace {

constexpr char kEnabled[] = "xenable=1";

constexpr int kUserNameFontSize = 40;
constexpr char kUserNameFontColor[] = "white";

constexpr char kTimestampFontColor[] = "white";
constexpr int kTimestampFontSize = 35;
constexpr char kTimestampText[] = "%{localtime\\:%Y-%m-%d %T}";
constexpr char kTimestampX[] = "w-text_w*1.1";
constexpr char kTimestampY[] = "text_h/2";
constexpr char kTimestampBox[] = "0";
constexpr char kTimestampBoxColor[] = "black@0.1";
constexpr int kLogoScaleDefault = -1;
constexpr char kLogoX[] = "10";
constexpr char kLogoY[] = "main_h-overlay_h-10";
constexpr char kWatermarkTileSize[] = "80x80";
constexpr char kWatermarkFontColor[] = "9BBB59@0.11";
constexpr char kWatermarkText[] = "watermark";
constexpr char kWatermarkFontSize[] = "(w+h)/8";

constexpr char kInputLabel[] = "[in]";
constexpr char kTimestampLabel[] = "[timestamp_out]";
constexpr char kLogoLabel[] = "[logo_out]";

// Where a value goes in a template.
enum class Slot { kBare, kQuoted, kQuotedDrawnText };

std::string Escaped(const std::string& value, Slot slot) {
  switch (slot) {
    case Slot::kBare:
      return EscapeGraphValue(EscapeOptionValue(value));
    case Slot::kQuoted:
      return EscapeGraphQuoted(EscapeOptionValue(value));
    case Slot::kQuotedDrawnText:
      return EscapeGraphQuoted(EscapeOptionValue(EscapeDrawtextText(value)));
  }
  return value;
}

// A setting escaped for its slot; a missing or empty one takes the fallback
// as it is.
std::string Field(const RecordFilterSettings& s, const char* key, const std::string& fallback, Slot slot) {
  auto it = s.find(key);
  if (it == s.end() || it->second.empty()) return fallback;
  return Escaped(it->second, slot);
}

// A decimal setting read as atoi reads it; missing or empty: the fallback.
int IntField(const RecordFilterSettings& s, const char* key, int fallback) {
  auto it = s.find(key);
  if (it == s.end() || it->second.empty()) return fallback;
  errno = 0;
  const long long v = std::strtoll(it->second.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

bool Fits(const std::string& text, const char* what) {
  if (text.size() < kFilterTextBytes) return true;
  Log(kAVLogError, "[avrecord] AVRecordImpl %s too long:%zu, overlay off\n", what, text.size());
  return false;
}

}  // namespace

bool FilterOptionOn(std::string_view value) { return value.find(kEnabled) != std::string_view::npos; }

RecordFilterSettings ParseFilterSettings(std::string_view value) {
  RecordFilterSettings settings;
  if (value.size() > kMaxFilterOptionLength) {
    Log(kAVLogError, "error Filter Setting length:%d, str:%.*s\n", static_cast<int>(value.size()),
        static_cast<int>(value.size()), value.data());
    return settings;
  }
  size_t start = 0;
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

bool LogoLoops(const std::string& filename) {
  const size_t dot = filename.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = filename.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "mov" || ext == "mp4" || ext == "gif";
}

std::string BuildUserNameFilter(std::string_view option, const std::string& default_font, bool* on) {
  *on = FilterOptionOn(option);
  if (!*on) return {};
  const RecordFilterSettings s = ParseFilterSettings(option);
  // "2010" only holds the place of the name each cell sets.
  std::string text = Format(
      "drawtext=fontfile=%s:fontsize=%d:fontcolor=%s:box=0:boxcolor=black:shadowy=1:alpha=0.8:x=0:y=h-10-text_h:"
      "text='2010'",
      Field(s, "fontfile", Escaped(default_font, Slot::kBare), Slot::kBare).c_str(),
      IntField(s, "fontsize", kUserNameFontSize), Field(s, "fontcolor", kUserNameFontColor, Slot::kBare).c_str());
  if (!Fits(text, "username_filters_")) {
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
  std::string label = kInputLabel;
  std::string chain;

  if (on->timestamp) {
    const RecordFilterSettings s = ParseFilterSettings(timestamp);
    // The text is a drawtext template: the default expands the local time.
    chain += Format("drawtext=fontfile=%s:fontcolor=%s:fontsize=%d:text='%s':x=%s:y=%s:box=%s:boxcolor=%s%s",
                    Field(s, "fontfile", Escaped(default_font, Slot::kBare), Slot::kBare).c_str(),
                    Field(s, "fontcolor", kTimestampFontColor, Slot::kBare).c_str(),
                    IntField(s, "fontsize", kTimestampFontSize), Field(s, "text", kTimestampText, Slot::kQuoted).c_str(),
                    Field(s, "x", kTimestampX, Slot::kBare).c_str(), Field(s, "y", kTimestampY, Slot::kBare).c_str(),
                    Field(s, "box", kTimestampBox, Slot::kBare).c_str(),
                    Field(s, "boxcolor", kTimestampBoxColor, Slot::kBare).c_str(),
                    on->logo || on->watermark ? "[timestamp_out];" : "");
    label = kTimestampLabel;
  }

  if (on->logo) {
    const RecordFilterSettings s = ParseFilterSettings(logo);
    auto it = s.find("filename");
    const std::string filename = it == s.end() ? std::string() : it->second;
    const int scale_width = IntField(s, "scalewidth", kLogoScaleDefault);
    const int scale_height = IntField(s, "scaleheight", kLogoScaleDefault);
    const std::string scale =
        scale_width > 0 || scale_height > 0 ? Format(",scale=%d:%d", scale_width, scale_height) : std::string();
    chain += Format("movie=%s%s%s[logo1];%s[logo1]overlay=%s:%s%s", Escaped(filename, Slot::kBare).c_str(),
                    LogoLoops(filename) ? ":loop=0,setpts=N/FRAME_RATE/TB" : "", scale.c_str(), label.c_str(),
                    Field(s, "x", kLogoX, Slot::kBare).c_str(), Field(s, "y", kLogoY, Slot::kBare).c_str(),
                    on->watermark ? "[logo_out];" : "");
    label = kLogoLabel;
  }

  if (on->watermark) {
    const RecordFilterSettings s = ParseFilterSettings(watermark);
    chain += Format(
        "color=black@0:s=%s:d='1',format=yuva420p[watermark_back];[watermark_back]trim=end_frame=2,"
        "drawtext=fontfile='%s':             fontcolor=%s:fontsize=%s:text='%s',split[txt][alpha],[txt][alpha]"
        "alphamerge,rotate=(-27*PI)/180:ow=rotw((-27*PI)/180):             oh=ow:c=black@0,loop=-1:1:0,"
        "tile=40x20,trim=end_frame=2[wm];%s[wm]overlay=0:0%s",
        Field(s, "textbackgroundboxsize", kWatermarkTileSize, Slot::kBare).c_str(),
        Field(s, "fontfile", Escaped(default_font, Slot::kQuoted), Slot::kQuoted).c_str(),
        Field(s, "fontcolor", kWatermarkFontColor, Slot::kBare).c_str(), kWatermarkFontSize,
        Field(s, "text", kWatermarkText, Slot::kQuotedDrawnText).c_str(), label.c_str(), "");
  }
  if (!Fits(chain, "filters_timestamp_watermark_")) {
    *on = CanvasFilterSwitches();
    return {};
  }
  return chain;
}

}  // namespace brisko
