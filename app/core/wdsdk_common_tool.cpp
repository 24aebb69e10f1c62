/*
 * Turns loosely typed network data into predictable texts, codes and colours, and answers small
 * questions about login state, chat rights and names. A decoded reply can pass through
 * exceptionalDataFilter; returnCode then picks its code, and isSessionValid judges that code as
 * text. No function here keeps state between calls: the chat check reads the shared meeting and
 * room singletons each time, and the file writer looks up its folder on every write.
 */
#include "app/core/wdsdk_common_tool.h"

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include <QDebug>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 10> kNullTexts = {
    "", "NULL", "null", "Null", "(NULL)", "(null)", "(Null)", "<NULL>", "<null>", "<Null>",
};

constexpr std::array<std::string_view, 3> kExpiredSessionCodes = {"999997", "100001", "session is error"};

constexpr const char* kRetcodeKey = "retcode";
constexpr const char* kCodeKey = "code";

// A double needs at most about 330 characters in fixed notation.
constexpr size_t kFixedBufferSize = 512;
constexpr int kMaxFractionDigits = 32;

constexpr std::string_view kHexPrefix = "0x";
constexpr size_t kHexWithAlphaLength = 8;
constexpr size_t kRedAt = 0;
constexpr size_t kGreenAt = 2;
constexpr size_t kBlueAt = 4;
constexpr size_t kAlphaAt = 6;
constexpr double kByteMax = 255.0;

constexpr const char* kLogsFolder = "/Logs";

// Fixed notation, no grouping, shortest round-trip digits; rounded to 32
// fraction digits (and trailing zeros dropped) when it needs more.
std::string positiveFloatText(double value) {
  char buffer[kFixedBufferSize];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  const size_t point = text.find('.');
  if (point == std::string::npos || text.size() - point - 1 <= static_cast<size_t>(kMaxFractionDigits)) return text;
  result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, kMaxFractionDigits);
  // With 32 fraction digits the text always has a point, so the trimming stops there at the
  // latest. 1.23456789e-30 needs 38 digits and ends in ...0123; 1e-40 becomes 32 zeros, then "0.",
  // then "0".
  text.assign(buffer, result.ptr);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// One pass from left to right; the result is not searched again, so "00xx12" becomes "0x12". An
// upper-case "0X" stays.
std::string withoutHexPrefixes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, kHexPrefix.size()) == kHexPrefix) {
      i += kHexPrefix.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// The hex digits at the start of the two characters at `at`; 0 when there are none.
int hexByte(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  const char* first = text.data() + at;
  const char* last = first + std::min<size_t>(2, text.size() - at);
  int value = 0;
  // Parsing stops at the first character that is not a hex digit and leaves value at 0 when there
  // was none: "#1" gives 0, "4G" gives 4.
  std::from_chars(first, last, value, 16);
  return value;
}

// The name is appended to the log folder as it stands. A zero byte is refused because system file
// calls end a path there.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

QString logFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String(kLogsFolder);
}

}  // namespace

bool WdSDKCommonTool::isNULL(const json& value) {
  // A discarded value is what nlohmann's parser returns for bad input when exceptions are off.
  if (value.is_null() || value.is_discarded()) return true;
  return value.is_string() && isNULL(std::string_view(value.get_ref<const std::string&>()));
}

bool WdSDKCommonTool::isNULL(const std::optional<std::string>& value) { return !value || isNULL(*value); }

bool WdSDKCommonTool::isNULL(const std::string& text) { return isNULL(std::string_view(text)); }

bool WdSDKCommonTool::isNULL(std::string_view text) {
  return std::find(kNullTexts.begin(), kNullTexts.end(), text) != kNullTexts.end();
}

// String literals land on this overload. The null test must come first, because a string_view
// cannot be built from a null pointer.
bool WdSDKCommonTool::isNULL(const char* text) { return text == nullptr || isNULL(std::string_view(text)); }

json WdSDKCommonTool::exceptionalDataFilter(const json& value) {
  switch (value.type()) {
    case json::value_t::array: {
      // Starting from an explicit array keeps empty input an empty array; a default json would
      // stay null.
      json out = json::array();
      for (const json& element : value) out.push_back(exceptionalDataFilter(element));
      return out;
    }
    case json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = exceptionalDataFilter(it.value());
      return out;
    }
    case json::value_t::string:
      return value;
    case json::value_t::number_float:
      // Zero, negative values and NaN fail this test and go through wdsdk_stringValue.
      if (value.get<double>() > 0) return positiveFloatText(value.get<double>());
      return wdsdk_stringValue(value);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::boolean:
      return wdsdk_stringValue(value);
    default:
      return "";  // null, binary data, a parse failure
  }
}

json WdSDKCommonTool::returnCode(const json& dict) {
  if (!dict.is_object()) return nullptr;
  // The key's presence decides, not its value: an empty "retcode" beside a "code" of "1" returns
  // the empty text.
  if (auto it = dict.find(kRetcodeKey); it != dict.end()) return *it;
  if (auto it = dict.find(kCodeKey); it != dict.end()) return *it;
  return nullptr;
}

bool WdSDKCommonTool::isSessionValid(std::string_view code) {
  return std::find(kExpiredSessionCodes.begin(), kExpiredSessionCodes.end(), code) == kExpiredSessionCodes.end();
}

QColor WdSDKCommonTool::colorFromString(std::string_view text) { return colorFromString(text, 1.0); }

QColor WdSDKCommonTool::colorFromString(std::string_view text, double alpha) {
  const std::string hex = withoutHexPrefixes(text);
  const double red = hexByte(hex, kRedAt) / kByteMax;
  const double green = hexByte(hex, kGreenAt) / kByteMax;
  const double blue = hexByte(hex, kBlueAt) / kByteMax;
  // The length is taken after the prefixes are gone: "0x1E64FF" counts as six characters and uses
  // the given alpha, while "1E64FF80" carries its own, 0x80 / 255 or about 0.5.
  const double opacity = hex.size() == kHexWithAlphaLength ? hexByte(hex, kAlphaAt) / kByteMax : std::clamp(alpha, 0.0, 1.0);
  return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                          static_cast<float>(opacity));
}

void WdSDKCommonTool::writeJsonStringToFile(std::string_view text, std::string_view filename) {
  const QString name = QString::fromUtf8(filename.data(), static_cast<qsizetype>(filename.size()));
  // Only a name inside the log folder: no path separators, no "." or "..".
  if (!isPlainFileName(filename)) {
    qWarning().noquote() << QStringLiteral("Error writing JSON data to file: %1")
                                .arg(QStringLiteral("Invalid file name \"%1\"").arg(name));
    return;
  }
  const QString folder = logFolder();
  std::error_code error;
  // The error_code form does not throw for file system errors. A folder that already exists is no
  // error, so the bool result is not tested.
  std::filesystem::create_directories(folder.toStdString(), error);
  if (error) {
    qWarning().noquote() << QStringLiteral("Error creating log directory: %1")
                                .arg(QString::fromStdString(error.message()));
    return;
  }
  const QString path = folder + QLatin1Char('/') + name;
  QSaveFile file(path);
  // The chain stops at the first failure, a short write included. Without commit, QSaveFile drops
  // its temporary file and an older file stays as it was.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                       file.commit();
  if (!written) {
    qWarning().noquote() << QStringLiteral("Error writing JSON data to file: %1").arg(file.errorString());
    return;
  }
  qInfo().noquote() << QStringLiteral("JSON string written to file: %1").arg(path);
}

bool WdSDKCommonTool::rightWithChatToAttendee(const QvMUserModel& attendee) {
  const auto me = QvMeetingManager::shared().myself();
  if (me && !me->isAttendee()) return true;
  const auto meeting = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  const uint64_t range = meeting ? meeting->chatRange() : 0;
  // Range 2 shows the split: chat with a host passes here, while chat with another attendee fails
  // below.
  if (!attendee.isAttendee()) return range != kChatRangeForbidden;
  return range == 0 || range == 1;
}

std::string WdSDKCommonTool::cutName(std::string_view name, size_t count, NameUnit unit) {
  std::string head;
  // Must come before the loop, which takes its first character whatever its width.
  if (count == 0) return head;
  size_t used = 0;
  for (const std::string& character : safeCharacters(name)) {
    const size_t width =
        unit == NameUnit::kComposedCharacters ? 1 : static_cast<size_t>(QString::fromStdString(character).size());
    // Stops at the first character that does not fit, so the result is a true prefix. With 2
    // UTF-16 units, "a" followed by a two-unit emoji and "bc" gives "a", since 1 + 2 > 2.
    if (used > 0 && used + width > count) break;
    head += character;
    used += width;
    if (used >= count) break;
  }
  return head;
}
