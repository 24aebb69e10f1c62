/*
 * Packs the facts that decide an attendee's place in the list into separate bit fields of one
 * 64-bit integer, so that two attendees can be compared by a single number. initWithUser fills the
 * fields from a user model, and the model's setters later update single fields. Names go in as the
 * position of their initial in an alphabet, with Chinese characters turned into Latin letters
 * first through ICU. All fields are written and read through the bit helpers at the end.
 */
#include "app/signalling/qv_im_attendee_sort_helper.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qvm_user_model.h"

#include <QDebug>
#include <QString>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// The range of the names that are transliterated before their initial is taken.
constexpr char32_t kPinYinFirst = 0x4E00;
constexpr char32_t kPinYinLast = 0x9FA5;

void sortHelperConsole(const std::string& text) { qInfo().noquote() << QString::fromStdString(text); }

bool isAllPinYinText(const std::string& text) {
  // Works on whole code points, so a character outside the 16-bit range is tested as one value and
  // not as two surrogates.
  const QList<uint> codePoints = QString::fromStdString(text).toUcs4();
  if (codePoints.isEmpty()) return false;
  return std::all_of(codePoints.begin(), codePoints.end(),
                     [](uint c) { return c >= kPinYinFirst && c <= kPinYinLast; });
}

int64_t clampTimeField(int64_t value) { return std::clamp<int64_t>(value, 0, QvIMAttendeeSortHelper::kTimeFieldMax); }

// The two transforms, made once; a transliterator is not for concurrent use.
struct PinYinTransforms {
  // Held by pinYinWithString for the whole conversion, as both transforms are shared by all keys.
  std::mutex mutex;
  std::unique_ptr<icu::Transliterator> toLatin;
  std::unique_ptr<icu::Transliterator> toAscii;

  PinYinTransforms() {
    UErrorCode status = U_ZERO_ERROR;
    toLatin.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
    // A transform that can't be made stays null; pinYinWithString then returns an empty text and
    // setFirstName leaves the name field alone.
    if (U_FAILURE(status)) toLatin.reset();
    // ICU calls do nothing when handed a failed status, so without this a failure of the first
    // transform would take the second with it.
    status = U_ZERO_ERROR;
    toAscii.reset(icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) toAscii.reset();
  }
};

PinYinTransforms& pinYinTransforms() {
  static PinYinTransforms* transforms = new PinYinTransforms();  // lives for the process
  return *transforms;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Both ends are inclusive: 3 to 5 gives width 3, ones 7 and mask 0x38. The full width is handled
// apart because shifting a 64-bit value by 64 is undefined.
uint64_t rangeMask(int start, int end) {
  const int width = end - start + 1;
  const uint64_t ones = width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1);
  return ones << start;
}

}  // namespace

std::shared_ptr<QvIMAttendeeSortHelper> QvIMAttendeeSortHelper::initWithUser(const std::shared_ptr<QvMUserModel>& user) {
  auto key = std::make_shared<QvIMAttendeeSortHelper>();
  if (!user) return key;
  key->attendee_ = user;
  key->setFirstName(WdSDKCommonTool::cutName(user->name(), 1, WdSDKCommonTool::NameUnit::kComposedCharacters));
  const double join = user->joinTime();
  // Converting a NaN, an infinity or a double beyond the int64_t range is undefined, so the first
  // two become 0 and the rest is clamped before the cast.
  key->setJoinTime(std::isfinite(join) ? static_cast<int64_t>(std::clamp(join, -1e12, 1e12)) : 0);
  key->setAudioAvaiable(user->audioAvailable());
  key->setVideoAvaiable(user->videoAvailable());
  key->setIsCoinitiator(user->isCoinitiator());
  key->setIsFocus(user->focusVideoStatus());
  key->setSubstreamAvailable(user->substreamAvailable());
  key->setIsInitiator(user->isInitiator());
  key->setIsSelf(user->isSelf());
  return key;
}

void QvIMAttendeeSortHelper::setFirstName(const std::string& text) {
  const std::string initialText = isAllPinYinText(text) ? pinYinWithString(text) : text;
  // strchr also finds the string's terminator, so a leading zero byte would otherwise pass as a
  // position just past the alphabet.
  if (initialText.empty() || initialText.front() == '\0') return;
  const char* found = std::strchr(kAlphabet, initialText.front());
  // An initial outside the alphabet keeps the field's earlier value, so a rename to such a name
  // doesn't clear the old position.
  if (found == nullptr) return;
  setBitsInRangeStart(kNameStart, kNameEnd, static_cast<uint64_t>(found - kAlphabet));
}

std::string QvIMAttendeeSortHelper::pinYinWithString(const std::string& text) {
  if (text.empty()) return {};
  PinYinTransforms& transforms = pinYinTransforms();
  std::lock_guard<std::mutex> lock(transforms.mutex);
  if (!transforms.toLatin || !transforms.toAscii) return {};
  icu::UnicodeString mutableText = icu::UnicodeString::fromUTF8(text);
  transforms.toLatin->transliterate(mutableText);
  sortHelperConsole("pinyin: " + toUtf8(mutableText));
  // Order matters: the first step yields Latin letters with tone marks, such as zhōng for 中, and
  // this one strips the marks to give zhong.
  transforms.toAscii->transliterate(mutableText);
  sortHelperConsole("pinyin: " + toUtf8(mutableText));
  std::string result;
  for (char c : toUtf8(mutableText.trim())) {
    if (c != '\r' && c != '\n' && c != ' ') result.push_back(c);
  }
  return result;
}

std::string QvIMAttendeeSortHelper::firstName() const {
  const uint64_t position = getBitsInRangeStart(kNameStart, kNameEnd);
  // The field can hold numbers beyond the alphabet; those give an empty text instead of a read
  // past its end.
  if (position >= std::strlen(kAlphabet)) return {};
  return std::string(1, kAlphabet[position]);
}

void QvIMAttendeeSortHelper::setJoinTime(int64_t seconds) {
  // The time is stored as its distance from kTimeLimit, so an earlier join gets a larger number.
  // Very early times are caught before the subtraction, which could overflow for them; times past
  // the limit turn negative and are clamped to 0.
  const int64_t rank = seconds < int64_t{kTimeLimit} - kTimeFieldMax ? kTimeFieldMax : kTimeLimit - seconds;
  setBitsInRangeStart(kJoinStart, kJoinEnd, static_cast<uint64_t>(clampTimeField(rank)));
}

int64_t QvIMAttendeeSortHelper::joinTime() const {
  // Undoes the subtraction in setJoinTime; a time that was clamped there comes back as the nearest
  // one the field can hold.
  return kTimeLimit - static_cast<int64_t>(getBitsInRangeStart(kJoinStart, kJoinEnd));
}

void QvIMAttendeeSortHelper::setDeviceOperationTime(int64_t seconds) {
  setBitsInRangeStart(kOperationStart, kOperationEnd, static_cast<uint64_t>(clampTimeField(seconds)));
}

int64_t QvIMAttendeeSortHelper::deviceOperationTime() const {
  return static_cast<int64_t>(getBitsInRangeStart(kOperationStart, kOperationEnd));
}

void QvIMAttendeeSortHelper::setBit(int bit, bool on) {
  const uint64_t mask = uint64_t{1} << bit;
  // The bit work is done unsigned, which keeps shifts and masks clear of the sign bit's special
  // rules.
  uint64_t bits = static_cast<uint64_t>(value_);
  bits = on ? (bits | mask) : (bits & ~mask);
  value_ = static_cast<int64_t>(bits);
}

bool QvIMAttendeeSortHelper::getBit(int bit) const {
  return (static_cast<uint64_t>(value_) & (uint64_t{1} << bit)) != 0;
}

void QvIMAttendeeSortHelper::setBitsInRangeStart(int start, int end, uint64_t value) {
  // Clears the field, then puts the value in: 5 into bits 4 to 7 clears 0xF0 and sets 0x50. The
  // value is not masked, so it must fit the range or it would change the fields above; the time
  // setters clamp for this reason.
  const uint64_t bits = (static_cast<uint64_t>(value_) & ~rangeMask(start, end)) | (value << start);
  value_ = static_cast<int64_t>(bits);
}

uint64_t QvIMAttendeeSortHelper::getBitsInRangeStart(int start, int end) const {
  // The unsigned shift brings in zeros from the left, so 0x50 in bits 4 to 7 reads back as 5.
  return (static_cast<uint64_t>(value_) & rangeMask(start, end)) >> start;
}
