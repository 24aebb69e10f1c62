#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <array>

namespace crovik {
namespace {

template <typename Enum, size_t N>
const char* textOf(Enum value, const std::array<const char*, N>& texts, const char* fallback) {
  const auto index = static_cast<int32_t>(value);
  return index >= 0 && static_cast<size_t>(index) < N ? texts[static_cast<size_t>(index)] : fallback;
}

constexpr std::array<const char*, 5> kAudioSourceTexts = {"mic", "screen", "mic_screen_mix", "file", "custom"};
constexpr std::array<const char*, 3> kVideoSourceTexts = {"camera", "screen", "file"};
constexpr std::array<const char*, 4> kRidTexts = {"", "h", "m", "l"};
constexpr std::array<const char*, 10> kControlCommandTexts = {"kick", "floor",  "mute",  "unmute", "vmute",
                                                              "unvmute", "pause", "resume", "vpause", "vresume"};
constexpr std::array<const char*, 1> kSimulcastText = {"simulcast"};

}  // namespace

const char* wireText(mervo::StreamType type) { return type == mervo::StreamType::kForward ? "forward" : "mixed"; }
const char* wireText(mervo::AudioSourceType source) { return textOf(source, kAudioSourceTexts, ""); }
const char* wireText(mervo::VideoSourceType source) { return textOf(source, kVideoSourceTexts, ""); }
const char* wireText(SimulcastRid rid) { return textOf(rid, kRidTexts, ""); }
const char* wireText(ControlCommandType type) { return textOf(type, kControlCommandTexts, ""); }
const char* wireText(PublishControlType type) { return textOf(type, kSimulcastText, "invalid"); }
const char* wireText(SubscribeControlType type) { return textOf(type, kSimulcastText, "unknown"); }

mervo::StreamType streamTypeFromText(const std::string& text) {
  return text == "forward" ? mervo::StreamType::kForward : mervo::StreamType::kMixed;
}

mervo::AudioSourceType audioSourceFromText(const std::string& text) {
  for (size_t i = 0; i < kAudioSourceTexts.size(); ++i)
    if (text == kAudioSourceTexts[i]) return static_cast<mervo::AudioSourceType>(i);
  return mervo::AudioSourceType::kUnknown;
}

mervo::VideoSourceType videoSourceFromText(const std::string& text) {
  for (size_t i = 0; i < kVideoSourceTexts.size(); ++i)
    if (text == kVideoSourceTexts[i]) return static_cast<mervo::VideoSourceType>(i);
  return mervo::VideoSourceType::kUnknown;
}

SimulcastRid simulcastRidFromText(const std::string& text) {
  if (text.size() != 1) return SimulcastRid::kNone;
  for (size_t i = 1; i < kRidTexts.size(); ++i)
    if (text == kRidTexts[i]) return static_cast<SimulcastRid>(i);
  return SimulcastRid::kNone;
}

}  // namespace crovik
