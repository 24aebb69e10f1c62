/*
 * Builds the FFmpeg filter graph text for a timestamp, a logo and a watermark from parameters
 * whose values are lists of the form key=value,key=value. BuildFilterDescription parses the value
 * of each enabled piece, has the piece functions insert escaped settings or unescaped defaults,
 * and joins the pieces through labels, so that each draws over the one before. Text settings pass
 * through up to three escaping steps, one for each FFmpeg parser that will read them, and the
 * order of these steps matters.
 */
#include "brisko/overlay/filter_setting.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brisko/brisko.h"
#include "brisko/overlay/filter_pieces.h"

namespace brisko {

namespace {

// Defaults of the settings; inserted into the pieces as they are.
constexpr char kTimestampFontColor[] = "white";
constexpr int kTimestampFontSize = 35;
// Goes in without escaping, so it brings its own: inside the quotes the backslash survives the
// graph parser, and the option parser then reads backslash and colon as a plain colon.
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

// The view points into parameters and must not outlive it; a missing key gives an empty view.
std::string_view ValueOf(const FilterParameters& parameters, const char* key) {
  auto it = parameters.find(key);
  return it == parameters.end() ? std::string_view() : std::string_view(it->second);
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

// Protects a value from the option parser, which splits at colons. The graph parser reads the text
// earlier, so EscapeGraphValue or EscapeGraphQuoted must be applied after this.
std::string EscapeOptionValue(std::string_view value) { return BackslashEscape(value, "\\':"); }

std::string EscapeGraphValue(std::string_view text) { return BackslashEscape(text, "\\'[],;"); }

std::string EscapeGraphQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\'') {
      // Inside quotes a backslash escapes nothing, so the quote is closed, an escaped one written
      // and a new one opened: it's becomes it'\''s.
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
    // drawtext expands %{...} and reads a backslash as an escape; 50% becomes 50\% and is drawn
    // literally.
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
    // An oversized value counts as no settings at all, so callers fall back to their defaults.
    return setting;
  }
  std::string piece;
  auto take = [&setting, &piece] {
    const size_t eq = piece.find('=');
    // Splits at the first '=', so values may contain more: q=a=b gives q the value a=b. Text
    // without '=' is dropped, and a repeated key keeps its last value.
    if (eq != std::string::npos) setting[piece.substr(0, eq)] = piece.substr(eq + 1);
    piece.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Only an escaped comma or backslash is undone; a backslash before another character or at the
    // end stays: a\,b\:c reads as a,b\:c.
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

// Inverse of the unescaping in ParseFilterSetting: a,b\c becomes a\,b\\c and is parsed back to
// a,b\c.
std::string EscapeSettingValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Escapes for the last reader first, since FFmpeg's graph parser, option parser and drawtext undo
// the steps in reverse. Bare a:b becomes a\:b and then a\\:b; drawn text 5% becomes 5\% and then
// 5\\%.
std::string EscapeForSlot(std::string_view value, SettingSlot slot) {
  switch (slot) {
    case SettingSlot::kBare:
      return EscapeGraphValue(EscapeOptionValue(value));
    case SettingSlot::kQuoted:
      return EscapeGraphQuoted(EscapeOptionValue(value));
    case SettingSlot::kQuotedDrawnText:
      return EscapeGraphQuoted(EscapeOptionValue(EscapeDrawtextText(value)));
  }
  return std::string(value);
}

std::string SettingField(const FilterSetting& setting, const char* key, std::string_view fallback, SettingSlot slot) {
  auto it = setting.find(key);
  if (it == setting.end() || it->second.empty()) {
    // The fallback must already be in the form its slot needs; the piece functions escape the
    // default font before passing it.
    return std::string(fallback);
  }
  return EscapeForSlot(it->second, slot);
}

int IntSetting(const FilterSetting& setting, const char* key, int fallback) {
  auto it = setting.find(key);
  if (it == setting.end() || it->second.empty()) {
    return fallback;
  }
  errno = 0;
  // A text without digits reads as 0, as atoi reads it.
  const long long v = std::strtoll(it->second.c_str(), nullptr, 10);
  // strtoll stops at the first non-digit, so 12px gives 12, and it saturates far outside int, so
  // huge numbers end up at these limits.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string FormatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  // This measuring pass uses up its argument list, hence the copy. Zero or a negative result
  // leaves the string empty.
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

std::string TimestampPiece(const FilterSetting& s, std::string_view default_font, bool chained) {
  // The text is an expansion template (the default expands the local time),
  // so '%{...}' keeps its meaning.
  return FormatText("drawtext=fontfile=%s:fontcolor=%s:fontsize=%d:text='%s':x=%s:y=%s:box=%s:boxcolor=%s%s",
                    SettingField(s, "fontfile", EscapeForSlot(default_font, SettingSlot::kBare), SettingSlot::kBare)
                        .c_str(),
                    SettingField(s, "fontcolor", kTimestampFontColor, SettingSlot::kBare).c_str(),
                    IntSetting(s, "fontsize", kTimestampFontSize),
                    SettingField(s, "text", kTimestampText, SettingSlot::kQuoted).c_str(),
                    SettingField(s, "x", kTimestampX, SettingSlot::kBare).c_str(),
                    SettingField(s, "y", kTimestampY, SettingSlot::kBare).c_str(),
                    SettingField(s, "box", kTimestampBox, SettingSlot::kBare).c_str(),
                    SettingField(s, "boxcolor", kTimestampBoxColor, SettingSlot::kBare).c_str(),
                    chained ? "[timestamp_out];" : "");
}

std::string LogoPiece(const FilterSetting& s, std::string_view input_label, bool chained) {
  auto it = s.find("filename");
  const std::string filename = it == s.end() ? std::string() : it->second;
  const int scale_width = IntSetting(s, "scalewidth", kLogoScaleDefault);
  const int scale_height = IntSetting(s, "scaleheight", kLogoScaleDefault);
  // One positive side is enough: scalewidth 100 alone gives ,scale=100:-1, where -1 keeps the
  // aspect ratio. With neither, the logo keeps its size.
  const std::string scale =
      scale_width > 0 || scale_height > 0 ? FormatText(",scale=%d:%d", scale_width, scale_height) : std::string();
  // loop=0 repeats a clip endlessly but does not adjust its timestamps, which would jump back at
  // each round, so setpts derives them from the frame number instead.
  return FormatText("movie=%s%s%s[logo1];%.*s[logo1]overlay=%s:%s%s",
                    EscapeForSlot(filename, SettingSlot::kBare).c_str(),
                    LoopsAsClip(filename) ? ":loop=0,setpts=N/FRAME_RATE/TB" : "", scale.c_str(),
                    static_cast<int>(input_label.size()), input_label.data(),
                    SettingField(s, "x", kLogoX, SettingSlot::kBare).c_str(),
                    SettingField(s, "y", kLogoY, SettingSlot::kBare).c_str(), chained ? "[logo_out];" : "");
}

// Draws the text on a transparent tile, uses a copy as its alpha, and rotates it by -27 degrees.
// loop repeats that one frame without end because tile needs 40 x 20 = 800 frames for one sheet;
// trim then ends the stream after two sheets, and overlay goes on showing the last.
std::string WatermarkPiece(const FilterSetting& s, std::string_view default_font, std::string_view input_label) {
  return FormatText(
      "color=black@0:s=%s:d='1',format=yuva420p[watermark_back];[watermark_back]trim=end_frame=2,"
      "drawtext=fontfile='%s':             fontcolor=%s:fontsize=%s:text='%s',split[txt][alpha],[txt][alpha]"
      "alphamerge,rotate=(-27*PI)/180:ow=rotw((-27*PI)/180):             oh=ow:c=black@0,loop=-1:1:0,"
      "tile=40x20,trim=end_frame=2[wm];%.*s[wm]overlay=0:0",
      SettingField(s, "textbackgroundboxsize", kWatermarkTileSize, SettingSlot::kBare).c_str(),
      SettingField(s, "fontfile", EscapeForSlot(default_font, SettingSlot::kQuoted), SettingSlot::kQuoted).c_str(),
      SettingField(s, "fontcolor", kWatermarkFontColor, SettingSlot::kBare).c_str(), kWatermarkFontSize,
      SettingField(s, "text", kWatermarkText, SettingSlot::kQuotedDrawnText).c_str(),
      static_cast<int>(input_label.size()), input_label.data());
}

// label names the output the next piece draws over. With timestamp and watermark on, the first
// ends in [timestamp_out]; and the second overlays [timestamp_out], while a watermark alone takes
// [in]. The last piece has no output label. Nothing enabled gives an empty text, and so does a
// single piece that is too long.
std::string BuildFilterDescription(const FilterParameters& parameters, std::string_view id) {
  const bool timestamp_on = IsOn(parameters, kTimestampPiece);
  const bool logo_on = IsOn(parameters, kLogoPiece);
  const bool watermark_on = IsOn(parameters, kWatermarkPiece);
  std::string label = kChainInputLabel;
  std::string result;

  if (timestamp_on) {
    const std::string piece =
        TimestampPiece(ParseFilterSetting(ValueOf(parameters, kTimestampPiece), id), "", logo_on || watermark_on);
    if (!Fits(piece, kTimestampPiece, id)) return {};
    result += piece;
    label = kChainTimestampLabel;
  }

  if (logo_on) {
    const std::string piece = LogoPiece(ParseFilterSetting(ValueOf(parameters, kLogoPiece), id), label, watermark_on);
    if (!Fits(piece, kLogoPiece, id)) return {};
    result += piece;
    label = kChainLogoLabel;
  }

  if (watermark_on) {
    const std::string piece = WatermarkPiece(ParseFilterSetting(ValueOf(parameters, kWatermarkPiece), id), "", label);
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
      // Stored unescaped, as parsed; the timestamp's font comes first, and the same path can
      // appear twice.
      fonts.push_back(it->second);
    }
  }
  return fonts;
}

}  // namespace brisko
