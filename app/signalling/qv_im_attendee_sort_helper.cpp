#include "app/signalling/qv_im_attendee_sort_helper.h"

#include <cstring>

namespace {

uint64_t rangeMask(int start, int end) {
  const int width = end - start + 1;
  const uint64_t ones = width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1);
  return ones << start;
}

}  // namespace

void QvIMAttendeeSortHelper::setFirstName(const std::string& text) {
  if (text.empty() || text.front() == '\0') return;
  const char* found = std::strchr(kAlphabet, text.front());
  if (found == nullptr) return;
  setBitsInRangeStart(kNameStart, kNameEnd, static_cast<uint64_t>(found - kAlphabet));
}

std::string QvIMAttendeeSortHelper::firstName() const {
  const uint64_t position = getBitsInRangeStart(kNameStart, kNameEnd);
  if (position >= std::strlen(kAlphabet)) return {};
  return std::string(1, kAlphabet[position]);
}

void QvIMAttendeeSortHelper::setJoinTime(int64_t seconds) {
  setBitsInRangeStart(kJoinStart, kJoinEnd, static_cast<uint64_t>(kTimeLimit - seconds));
}

int64_t QvIMAttendeeSortHelper::joinTime() const {
  return kTimeLimit - static_cast<int64_t>(getBitsInRangeStart(kJoinStart, kJoinEnd));
}

void QvIMAttendeeSortHelper::setDeviceOperationTime(int64_t seconds) {
  setBitsInRangeStart(kOperationStart, kOperationEnd, static_cast<uint64_t>(seconds));
}

int64_t QvIMAttendeeSortHelper::deviceOperationTime() const {
  return static_cast<int64_t>(getBitsInRangeStart(kOperationStart, kOperationEnd));
}

void QvIMAttendeeSortHelper::setBit(int bit, bool on) {
  const uint64_t mask = uint64_t{1} << bit;
  uint64_t bits = static_cast<uint64_t>(value_);
  bits = on ? (bits | mask) : (bits & ~mask);
  value_ = static_cast<int64_t>(bits);
}

bool QvIMAttendeeSortHelper::getBit(int bit) const {
  return (static_cast<uint64_t>(value_) & (uint64_t{1} << bit)) != 0;
}

void QvIMAttendeeSortHelper::setBitsInRangeStart(int start, int end, uint64_t value) {
  const uint64_t bits = (static_cast<uint64_t>(value_) & ~rangeMask(start, end)) | (value << start);
  value_ = static_cast<int64_t>(bits);
}

uint64_t QvIMAttendeeSortHelper::getBitsInRangeStart(int start, int end) const {
  return (static_cast<uint64_t>(value_) & rangeMask(start, end)) >> start;
}
