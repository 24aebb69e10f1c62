// Setting texts of the three pieces (one per line: timestamp, logo,
// watermark) → description → libavfilter's parse. Whatever the texts hold,
// the parsed graph has no filter the enabled pieces do not name, its chain
// runs from "in" to "out", and drawtext holds the texts as they were given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "brisko/overlay/filter_setting.h"
#include "brisko/overlay/graph_probe_testing.h"

namespace {

constexpr char kDir[] = "/tmp/overlay_setting_fuzz";
constexpr char kNoto[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
// The files the seeds name (a hostile name among them).
constexpr char kLogo[] = "/tmp/overlay_setting_fuzz/logo.gif";
constexpr char kHostileLogo[] = "/tmp/overlay_setting_fuzz/we'ird;[na]:me\\ x.gif";
constexpr char kHostileFont[] = "/tmp/overlay_setting_fuzz/no'to;[f]:x.ttc";

const unsigned char kTinyGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                  0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00,
                                  0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                  0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

bool IsOurFile(const std::string& path) {
  struct stat st;
  return path.rfind(std::string(kDir) + "/", 0) == 0 && path.find("/..") == std::string::npos &&
         stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Files outside the fuzz folder are never opened: a name that is not one of
// ours is replaced (a later key wins).
std::string Confined(const std::string& value, const char* key, const char* fallback) {
  const brisko::FilterSetting s = brisko::ParseFilterSetting(value);
  auto it = s.find(key);
  if (it != s.end() && IsOurFile(it->second)) return value;
  // A trailing backslash would escape the comma that starts the fallback.
  std::string kept = value;
  while (!kept.empty() && kept.back() == '\\') kept.pop_back();
  return kept + "," + key + "=" + fallback;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

// drawtext reworks the bytes of a text that is not UTF-8, and its bidi
// pass reshapes right-to-left scripts and drops bidi and boundary-neutral
// marks, so only texts free of those are held to coming back unchanged.
bool ShapedByDrawtext(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0xad || cp == 0x180e) return true;
  if (cp >= 0x0590 && cp <= 0x08ff) return true;                      // Hebrew, Arabic, Syriac, Thaana, NKo ...
  if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f)) return true;
  if ((cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff) || cp >= 0xfff0) return true;
  return false;
}

bool HeldAsIs(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      cp = (cp << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
    if (ShapedByDrawtext(cp)) return false;
    i += n;
  }
  return true;
}

bool On(const std::string& value) { return value.find(brisko::kPieceEnabled) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  mkdir(kDir, 0700);
  for (const char* gif : {kLogo, kHostileLogo}) {
    std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(kTinyGif), sizeof(kTinyGif));
  }
  unlink(kHostileFont);
  if (symlink(kNoto, kHostileFont) != 0) std::perror("symlink");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;  // settings are C texts
  std::vector<std::string> values(3);
  size_t start = 0;
  for (int i = 0; i < 3 && start <= input.size(); ++i) {
    size_t end = i < 2 ? input.find('\n', start) : std::string::npos;
    if (end == std::string::npos) end = input.size();
    values[i] = input.substr(start, end - start);
    start = end + 1;
  }
  const std::string timestamp = Confined(values[0], "fontfile", kNoto);
  const std::string logo = Confined(values[1], "filename", kLogo);
  const std::string watermark = Confined(values[2], "fontfile", kNoto);
  const brisko::FilterParameters parameters = {
      {brisko::kTimestampPiece, timestamp}, {brisko::kLogoPiece, logo}, {brisko::kWatermarkPiece, watermark}};
  const std::string description = brisko::BuildFilterDescription(parameters);
  if (description.empty()) return 0;

  std::map<std::string, int> allowed;
  if (On(timestamp)) allowed["drawtext"] += 1;
  if (On(logo)) {
    for (const char* f : {"movie", "setpts", "scale", "overlay"}) allowed[f] += 1;
  }
  if (On(watermark)) {
    for (const char* f : {"color", "format", "trim", "drawtext", "split", "alphamerge", "rotate", "loop", "tile",
                          "trim", "overlay"}) {
      allowed[f] += 1;
    }
  }

  brisko::testing::GraphProbe probe(description);
  if (!probe.parsed()) return 0;  // a value the filter refused: the picture passes
  if (probe.open_ends() != 0) {
    std::fprintf(stderr, "open ends in: %s\n", description.c_str());
    std::abort();
  }
  for (const std::string& name : probe.filters()) {
    if (--allowed[name] < 0) {
      std::fprintf(stderr, "filter %s beyond the pieces in: %s\n", name.c_str(), description.c_str());
      std::abort();
    }
  }
  // The first drawtext is the timestamp's when it is on, else the watermark's.
  const bool timestamp_first = On(timestamp);
  const brisko::FilterSetting s = brisko::ParseFilterSetting(timestamp_first ? timestamp : watermark);
  auto it = s.find("text");
  if ((On(timestamp) || On(watermark)) && it != s.end() && !it->second.empty() && HeldAsIs(it->second)) {
    const std::string held = probe.Option("drawtext", "text");
    const std::string drawn = timestamp_first ? held : Unescaped(held);
    if (drawn != it->second) {
      std::fprintf(stderr, "text changed: [%s] became [%s] in: %s\n", it->second.c_str(), drawn.c_str(),
                   description.c_str());
      std::abort();
    }
  }
  return 0;
}
