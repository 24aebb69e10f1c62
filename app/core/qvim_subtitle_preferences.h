#pragma once

#include <optional>
#include <string>

// The subtitle languages the user chose, as the meeting socket sends them in
// its handshake. Read from the user settings on every call.
class QvIMSubtitleManager {
 public:
  static constexpr const char* kSpeakLanguageKey = "SubtitleSpeak";
  static constexpr const char* kTransportLanguageKey = "SubtitleTransport";
  static constexpr const char* kStatusKey = "SubtitleStatus";

  static QvIMSubtitleManager& shared();
  QvIMSubtitleManager(const QvIMSubtitleManager&) = delete;
  QvIMSubtitleManager& operator=(const QvIMSubtitleManager&) = delete;

  std::optional<std::string> getSubtitleSpeakLanguage();
  std::optional<std::string> getSubtitleTransportLanguage();
  // Subtitles switched on; false when never set.
  bool getSubtitleStatus();

 private:
  QvIMSubtitleManager() = default;
};
