#include "brisko/overlay/filter_setting.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brisko/brisko.h"

namespace brisko {

namespace {

// Defaults of the settings; inserted into the description as they are.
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

constexpr char kTimestampLabel[] = "[timestamp_out]";
constexpr char kLogoLabel[] = "[logo_out]";
constexpr char kInputLabel[] = "[in]";

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::string BackslashEscape(std::string_view text, std::string_view specials) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (specials.find(c) != std::string_view::npos || IsSpace(c)) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

bool IsOn(const FilterParameters& parameters, const char* key) {
  auto it = parameters.find(key);
  return it != parameters.end() && it->second.find(kPieceEnabled) != std::string::npos;
}

std::string_view ValueOf(const FilterParameters& parameters, const char* key) {
  auto it = parameters.find(key);
  return it == parameters.end() ? std::string_view() : std::string_view(it->second);
}

// Where a setting's value goes in the description.
enum class Slot { kBare, kQuoted, kQuotedDrawnText };

// The setting's value escaped for its slot, or the default as it is.
std::string Field(const FilterSetting& setting, const char* key, const char* fallback, Slot slot) {
  auto it = setting.find(key);
  if (it == setting.end() || it->second.empty()) {
    return fallback;
  }
  switch (slot) {
    case Slot::kBare:
      return EscapeGraphValue(EscapeOptionValue(it->second));
    case Slot::kQuoted:
      return EscapeGraphQuoted(EscapeOptionValue(it->second));
    case Slot::kQuotedDrawnText:
      return EscapeGraphQuoted(EscapeOptionValue(EscapeDrawtextText(it->second)));
  }
  return fallback;
}

// A decimal setting; absent, empty or unreadable values take the default.
int IntField(const FilterSetting& setting, const char* key, int fallback) {
  auto it = setting.find(key);
  if (it == setting.end() || it->second.empty()) {
    return fallback;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  if (end == it->second.c_str()) {
    return 0;  // as atoi reads a text without digits
  }
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool LoopsAsClip(const std::string& filename) {
  const size_t dot = filename.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return false;
  }
  std::string ext = filename.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "mov" || ext == "mp4" || ext == "gif";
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

bool Fits(const std::string& piece, const char* name, std::string_view id) {
  if (piece.size() <= kMaxPieceLength) {
    return true;
  }
  Log(kAVLogError, "%serror filter piece %s too long:%zu url:%.*s\n", kOverlayLogPrefix, name, piece.size(),
      static_cast<int>(id.size()), id.data());
  return false;
}

}  // namespace

std::string EscapeOptionValue(std::string_view value) { return BackslashEscape(value, "\\':"); }

std::string EscapeGraphValue(std::string_view text) { return BackslashEscape(text, "\\'[],;"); }

std::string EscapeGraphQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapeDrawtextText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

FilterSetting ParseFilterSetting(std::string_view value, std::string_view id) {
  FilterSetting setting;
  if (value.size() > kMaxFilterSettingLength) {
    Log(kAVLogError, "%serror Filter Setting length:%d url:%.*s", kOverlayLogPrefix, static_cast<int>(value.size()),
        static_cast<int>(id.size()), id.data());
    return setting;
  }
  std::string piece;
  auto take = [&setting, &piece] {
    const size_t eq = piece.find('=');
    if (eq != std::string::npos) setting[piece.substr(0, eq)] = piece.substr(eq + 1);
    piece.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size() && (value[i + 1] == ',' || value[i + 1] == '\\')) {
      piece += value[++i];
    } else if (c == ',') {
      take();
    } else {
      piece += c;
    }
  }
  take();
  return setting;
}

std::string EscapeSettingValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string BuildFilterDescription(const FilterParameters& parameters, std::string_view id) {
  const bool timestamp_on = IsOn(parameters, kTimestampPiece);
  const bool logo_on = IsOn(parameters, kLogoPiece);
  const bool watermark_on = IsOn(parameters, kWatermarkPiece);
  std::string label = kInputLabel;
  std::string result;

  if (timestamp_on) {
    const FilterSetting s = ParseFilterSetting(ValueOf(parameters, kTimestampPiece), id);
    const std::string piece =
        Format("drawtext=fontfile=%s:fontcolor=%s:fontsize=%d:text='%s':x=%s:y=%s:box=%s:boxcolor=%s%s",
               Field(s, "fontfile", "", Slot::kBare).c_str(),
               Field(s, "fontcolor", kTimestampFontColor, Slot::kBare).c_str(),
               IntField(s, "fontsize", kTimestampFontSize),
               // The timestamp's text is an expansion template (the default
               // expands the local time), so '%{...}' keeps its meaning.
               Field(s, "text", kTimestampText, Slot::kQuoted).c_str(), Field(s, "x", kTimestampX, Slot::kBare).c_str(),
               Field(s, "y", kTimestampY, Slot::kBare).c_str(), Field(s, "box", kTimestampBox, Slot::kBare).c_str(),
               Field(s, "boxcolor", kTimestampBoxColor, Slot::kBare).c_str(),
               logo_on || watermark_on ? "[timestamp_out];" : "");
    if (!Fits(piece, kTimestampPiece, id)) return {};
    result += piece;
    label = kTimestampLabel;
  }

  if (logo_on) {
    const FilterSetting s = ParseFilterSetting(ValueOf(parameters, kLogoPiece), id);
    auto it = s.find("filename");
    const std::string filename = it == s.end() ? std::string() : it->second;
    const int scale_width = IntField(s, "scalewidth", kLogoScaleDefault);
    const int scale_height = IntField(s, "scaleheight", kLogoScaleDefault);
    const std::string scale =
        scale_width > 0 || scale_height > 0 ? Format(",scale=%d:%d", scale_width, scale_height) : std::string();
    const std::string piece = Format("movie=%s%s%s[logo1];%s[logo1]overlay=%s:%s%s",
                                     Field(s, "filename", "", Slot::kBare).c_str(),
                                     LoopsAsClip(filename) ? ":loop=0,setpts=N/FRAME_RATE/TB" : "", scale.c_str(),
                                     label.c_str(), Field(s, "x", kLogoX, Slot::kBare).c_str(),
                                     Field(s, "y", kLogoY, Slot::kBare).c_str(), watermark_on ? "[logo_out];" : "");
    if (!Fits(piece, kLogoPiece, id)) return {};
    result += piece;
    label = kLogoLabel;
  }

  if (watermark_on) {
    const FilterSetting s = ParseFilterSetting(ValueOf(parameters, kWatermarkPiece), id);
    const std::string piece = Format(
        "color=black@0:s=%s:d='1',format=yuva420p[watermark_back];[watermark_back]trim=end_frame=2,"
        "drawtext=fontfile='%s':             fontcolor=%s:fontsize=%s:text='%s',split[txt][alpha],[txt][alpha]"
        "alphamerge,rotate=(-27*PI)/180:ow=rotw((-27*PI)/180):             oh=ow:c=black@0,loop=-1:1:0,"
        "tile=40x20,trim=end_frame=2[wm];%s[wm]overlay=0:0%s",
        Field(s, "textbackgroundboxsize", kWatermarkTileSize, Slot::kBare).c_str(),
        Field(s, "fontfile", "", Slot::kQuoted).c_str(),
        Field(s, "fontcolor", kWatermarkFontColor, Slot::kBare).c_str(), kWatermarkFontSize,
        Field(s, "text", kWatermarkText, Slot::kQuotedDrawnText).c_str(), label.c_str(), "");
    if (!Fits(piece, kWatermarkPiece, id)) return {};
    result += piece;
  }
  return result;
}

std::vector<std::string> FontFilesOf(const FilterParameters& parameters, std::string_view id) {
  std::vector<std::string> fonts;
  for (const char* piece : {kTimestampPiece, kWatermarkPiece}) {
    if (!IsOn(parameters, piece)) continue;
    const FilterSetting s = ParseFilterSetting(ValueOf(parameters, piece), id);
    auto it = s.find("fontfile");
    if (it != s.end() && !it->second.empty()) {
      fonts.push_back(it->second);
    }
  }
  return fonts;
}

}  // namespace brisko
