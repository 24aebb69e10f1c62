#pragma once

#include <QColor>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Small stateless services shared across the meeting client.
class WdSDKCommonTool {
 public:
  // --- Values and codes ---

  // True for none (null json, an empty optional, a null pointer) and for the
  // ten null texts: "", "NULL", "null", "Null" and each of those three in
  // "(...)" and "<...>". Any other value, " null" included, is not null.
  static bool isNULL(const nlohmann::json& value);
  static bool isNULL(const std::optional<std::string>& value);
  static bool isNULL(const std::string& text);
  static bool isNULL(std::string_view text);
  static bool isNULL(const char* text);

  // Cleans decoded network data so later code meets only texts, arrays and
  // dictionaries: null becomes "", numbers become decimal texts (positive
  // floating values without exponent, at most 32 fraction digits), booleans
  // "1"/"0"; containers are filtered element by element.
  static nlohmann::json exceptionalDataFilter(const nlohmann::json& value);

  // The service's result code: "retcode" when present, else "code"; null when neither is.
  static nlohmann::json returnCode(const nlohmann::json& dict);

  // False only for the codes of an expired login.
  static bool isSessionValid(std::string_view code);

  // "RRGGBB" or "RRGGBBAA" hex, with every "0x" removed first; alpha 1 (or
  // the given alpha, 0-1) unless the text carries one.
  static QColor colorFromString(std::string_view text);
  static QColor colorFromString(std::string_view text, double alpha);

  // --- Threads ---

  // Nothing for an empty handler; runs it at once on the main thread,
  // otherwise queues it on the main queue.
  static void performOnMainThread(const std::function<void()>& handler);

  // --- Audio and sharing preferences (user defaults; missing reads false) ---

  static constexpr const char* kShareNeedFullKey = "ShareNeedFull";
  static constexpr const char* kProfessionalAudioKey = "ProfessionalAudio";
  static constexpr const char* kBackNoiseLevelLowKey = "BackNoiseLevelLow";
  static constexpr const char* kRefuseAudioGainKey = "RefuseAudioGain";
  static constexpr const char* kRefuseReceiveAudioKey = "RefuseReceiveAudio";

  static bool getScreenShareNeedFull();
  static void setScreenShareNeedFull(bool value);
  static bool getProfessionalAudio();
  static void setProfessionalAudio(bool value);
  static bool getBackNoiseLevelLow();
  static void setBackNoiseLevelLow(bool value);
  static bool getRefuseAudioGain();
  static void setRefuseAudioGain(bool value);
  static bool getRefuseReceiveAudio();
  static void setRefuseReceiveAudio(bool value);
  // Forgets the four audio flags (not "ShareNeedFull") after an update.
  static void cleanAudioCathe();

  // --- Meeting functions ---

  // Writes the text as UTF-8 into the log folder (XDG data dir + "/Logs"),
  // atomically, replacing an older file. The name must be a plain file name.
  // Safe from any thread; reports the outcome on the console.
  static void writeJsonStringToFile(std::string_view text, std::string_view filename);
};
