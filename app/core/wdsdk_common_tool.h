#pragma once

#include <QColor>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QvIMMeetingExtendToast;
class QvMUserModel;
class QWidget;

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

  // --- Names ---

  // What a name cut counts: UTF-16 units (as the desktop text type measures a
  // name) or composed characters (what a reader sees as one character).
  enum class NameUnit { kUtf16Units, kComposedCharacters };
  // The leading whole composed characters of the name that fit in `count`
  // units; never a part of a composed sequence (an emoji with its modifiers,
  // a letter with its marks). When the first composed character alone is
  // wider than `count` UTF-16 units it is kept whole, so a non-empty name
  // cut to a non-zero count is never empty.
  static std::string cutName(std::string_view name, size_t count, NameUnit unit);

  // --- Toasts (main thread; nothing without a meeting window) ---

  // While the local user shares the screen these three go on the share
  // toolbar's window (nothing when it is not shown), else on the meeting window.
  static void showSuccessToastOnly(const std::string& text);
  static void showFailureToastOnly(const std::string& text);
  static void showSuccessMsgArray(const std::vector<std::string>& texts);
  // Always on the meeting window; `complete` runs on the main queue 4.0 s
  // after the toast was shown.
  static constexpr double kToastCompleteSeconds = 4.0;
  static void showSuccessToast(const std::string& text, const std::function<void()>& complete);
  static void showFailureToast(const std::string& text, const std::function<void()>& complete);
  // Stays until the owner removes it (platform::ui::removeFromSuperview).
  static QvIMMeetingExtendToast* showPersistInfoMsg(const std::string& text);
  static QvIMMeetingExtendToast* showPersistInfoMsg(const std::string& text, QWidget* window);
  static void showToast(const std::string& text);

  // --- Permissions and privacy panes ---

  // The capture authorisation of the camera or microphone: a decided status
  // answers at once (YES only when authorised); an undetermined one asks and
  // answers later on the main queue.
  static void tryRequestMicPermit(const std::function<void(bool)>& handler);
  static void tryRequestCamPermit(const std::function<void(bool)>& handler);
  static constexpr const char* kPrivacyCameraUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera";
  static constexpr const char* kPrivacyMicrophoneUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
  static constexpr const char* kPrivacyScreenCaptureUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  // No such panes on Linux: each writes a console line and opens nothing.
  static void openSetting_camera();
  static void openSetting_microphone();
  static void openSetting_screenshare();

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

  // Whether the local participant may chat with `attendee` under the room's
  // chat range: a host or co-host always; an ordinary attendee with a host
  // or co-host unless chat is forbidden (range 4), with another ordinary
  // attendee only in ranges 0 and 1. No room state reads as range 0.
  static constexpr uint64_t kChatRangeForbidden = 4;
  static bool rightWithChatToAttendee(const QvMUserModel& attendee);
  // The meeting window is in full screen; false without one.
  static bool meetRootWindowIsFull();
  // Height of the text laid out in the UI font of `fontSize` pixels within
  // `textWidth` (every line with its leading), plus 1.
  static double getStringHeight(const std::string& text, double textWidth, double fontSize);
  // A copy of a buffer of width x height pixels of 4 bytes, alpha first and
  // premultiplied (A, R, G, B in memory), rows of width x 4 bytes, as an
  // image of that size at scale 1. Null for no buffer or no pixels.
  static QImage createCGImageFromBuffer(const unsigned char* buffer, int width, int height);
  // The client's resource folder: share/corandel beside the installed binary.
  static std::string sdkNibBundle();
  // On the main queue: a modal alert "debug info" with the text and one button "ok".
  static constexpr const char* kDebugAlertTitle = "debug info";
  static constexpr const char* kDebugAlertButton = "ok";
  void showAlert(const std::string& text) const;

  // Writes the text as UTF-8 into the log folder (XDG data dir + "/Logs"),
  // atomically, replacing an older file. The name must be a plain file name.
  // Safe from any thread; reports the outcome on the console.
  static void writeJsonStringToFile(std::string_view text, std::string_view filename);
};
