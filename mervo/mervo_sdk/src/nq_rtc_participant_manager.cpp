/*
 * Keeps one record per user id in a map, and guards the map and the records with a single mutex.
 * Writers choose between findOrCreateLocked, which makes a record for an unknown user, and
 * findLocked, which lets the call pass without effect; reads and exchanges use the second. The
 * mutex is not recursive: the Locked helpers expect it to be held already, while read() and
 * exchange() take it themselves and must be called without it.
 */
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"

#include "mervo/common/foundation/log/xlog.h"

#include <utility>

namespace mervo {

// The reference points into the map. Later insertions leave it valid, but erasing the user does
// not, so it must not be used once the lock is released.
NqRCTParticipantManager::Participant& NqRCTParticipantManager::findOrCreateLocked(const std::string& userId) {
  auto found = participants_.find(userId);
  if (found == participants_.end()) {
    Participant participant;
    participant.userId = userId;
    found = participants_.emplace(userId, std::move(participant)).first;
  }
  return found->second;
}

// Returns null for an unknown user; the pointer is good for as long as the caller keeps the lock.
NqRCTParticipantManager::Participant* NqRCTParticipantManager::findLocked(const std::string& userId) {
  auto found = participants_.find(userId);
  return found == participants_.end() ? nullptr : &found->second;
}

// Runs readField on the record under the lock and hands its result back by value, so nothing
// refers to the record after the unlock. For an unknown user the empty braces give the result
// type's default: false for a flag, an empty string for an id.
template <typename Read>
auto NqRCTParticipantManager::read(const std::string& userId, Read readField)
    -> decltype(readField(std::declval<const Participant&>())) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Participant* participant = findLocked(userId);
  if (participant == nullptr) return {};
  return readField(*participant);
}

// The pointer to member selects the flag, so one body serves video, screen and microphone. A false
// result has two meanings: the flag was already false, or the user is unknown and nothing was
// stored.
bool NqRCTParticipantManager::exchange(const std::string& userId, bool Participant::*flag, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  Participant* participant = findLocked(userId);
  if (participant == nullptr) return false;
  // Reading and storing under one lock means that when several threads clear a true flag, one of
  // them gets true and the rest get false.
  return std::exchange(participant->*flag, available);
}

void NqRCTParticipantManager::addParticipant(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second add finds the existing record and leaves its flags and ids as they are.
  findOrCreateLocked(userId);
}

void NqRCTParticipantManager::removeParticipant(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mute choices go with the record; erasing an unknown user does nothing.
  participants_.erase(userId);
}

void NqRCTParticipantManager::setAudioMuted(const std::string& userId, int32_t kind, bool mute) {
  // Checked before the lookup, so a refused kind creates no record, and the error is logged
  // without the lock.
  if (!isAudioKind(kind)) {
    MERVO_LOG_ERROR("invalid type:%d", kind);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A mute for a user not yet in the table is kept: it makes the record, and a later
  // addParticipant leaves it in place.
  Participant& participant = findOrCreateLocked(userId);
  (kind == kMicAudio ? participant.micAudioMuted : participant.screenAudioMuted) = mute;
}

void NqRCTParticipantManager::setAudioUnmuted(const std::string& userId, int32_t kind) {
  if (!isAudioKind(kind)) {
    // Only a refusal for a user not in the table is worth a line.
    bool absent = false;
    {
      // The inner scope releases the lock before the error is logged.
      std::lock_guard<std::mutex> lock(mutex_);
      absent = findLocked(userId) == nullptr;
    }
    if (absent) MERVO_LOG_ERROR("invalid type:%d", kind);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // setAudioMuted does not touch this mark, so it stays true when the audio is muted again; it
  // goes when the record is removed.
  Participant& participant = findOrCreateLocked(userId);
  (kind == kMicAudio ? participant.micAudioUnmuted : participant.screenAudioUnmuted) = true;
}

void NqRCTParticipantManager::setMicAudioAvailable(const std::string& userId, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Storing false for an unknown user also creates the record.
  findOrCreateLocked(userId).micAudioAvailable = available;
}

void NqRCTParticipantManager::setVideoAvailable(const std::string& userId, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  findOrCreateLocked(userId).videoAvailable = available;
}

void NqRCTParticipantManager::setScreenAvailable(const std::string& userId, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  findOrCreateLocked(userId).screenAvailable = available;
}

void NqRCTParticipantManager::setScreenAudioAvailable(const std::string& userId, const std::string& streamId,
                                                      bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  Participant& participant = findOrCreateLocked(userId);
  participant.screenAudioAvailable = available;
  // The id is replaced even when available is false. Flag and id change under one lock, so
  // exchangeScreenAudioAvailable, which looks at both, sees them as a pair.
  participant.screenAudioStreamId = streamId;
}

void NqRCTParticipantManager::setMicAudioStreamId(const std::string& userId, const std::string& streamId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Participant* participant = findLocked(userId)) participant->micAudioStreamId = streamId;
}

void NqRCTParticipantManager::clearScreenAudioAvailable(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The stream id stays, so a later exchangeScreenAudioAvailable can still set the flag.
  if (Participant* participant = findLocked(userId)) participant->screenAudioAvailable = false;
}

void NqRCTParticipantManager::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.clear();
}

bool NqRCTParticipantManager::isAudioMuted(const std::string& userId, int32_t kind) {
  // Without this check kind 2 would fall into the screen audio branch of the lambda below.
  if (!isAudioKind(kind)) return false;
  return read(userId, [kind](const Participant& p) {
    return kind == kMicAudio ? p.micAudioMuted : p.screenAudioMuted;
  });
}

bool NqRCTParticipantManager::isAudioUnmuted(const std::string& userId, int32_t kind) {
  if (!isAudioKind(kind)) return false;
  return read(userId, [kind](const Participant& p) {
    return kind == kMicAudio ? p.micAudioUnmuted : p.screenAudioUnmuted;
  });
}

bool NqRCTParticipantManager::isMicAudioAvailable(const std::string& userId) {
  return read(userId, [](const Participant& p) { return p.micAudioAvailable; });
}

bool NqRCTParticipantManager::isVideoAvailable(const std::string& userId) {
  return read(userId, [](const Participant& p) { return p.videoAvailable; });
}

bool NqRCTParticipantManager::isScreenAvailable(const std::string& userId) {
  return read(userId, [](const Participant& p) { return p.screenAvailable; });
}

bool NqRCTParticipantManager::isScreenAudioAvailable(const std::string& userId) {
  return read(userId, [](const Participant& p) { return p.screenAudioAvailable; });
}

bool NqRCTParticipantManager::isScreenAudioStream(const std::string& userId, const std::string& streamId) {
  // A known user without a screen audio stream matches an empty streamId, whereas an unknown user
  // matches nothing.
  return read(userId, [&streamId](const Participant& p) { return p.screenAudioStreamId == streamId; });
}

std::string NqRCTParticipantManager::getMicAudioStreamId(const std::string& userId) {
  return read(userId, [](const Participant& p) { return p.micAudioStreamId; });
}

std::string NqRCTParticipantManager::getScreenAudioStreamId(const std::string& userId) {
  return read(userId, [](const Participant& p) { return p.screenAudioStreamId; });
}

bool NqRCTParticipantManager::hasParticipant(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return findLocked(userId) != nullptr;
}

bool NqRCTParticipantManager::exchangeVideoAvailable(const std::string& userId, bool available) {
  return exchange(userId, &Participant::videoAvailable, available);
}

bool NqRCTParticipantManager::exchangeScreenAvailable(const std::string& userId, bool available) {
  return exchange(userId, &Participant::screenAvailable, available);
}

bool NqRCTParticipantManager::exchangeMicAudioAvailable(const std::string& userId, bool available) {
  return exchange(userId, &Participant::micAudioAvailable, available);
}

// Does not go through exchange(), because the stream id has to be tested under the same lock as
// the swap. With the flag true and an empty id, a call with false returns false and the flag stays
// true.
bool NqRCTParticipantManager::exchangeScreenAudioAvailable(const std::string& userId, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  Participant* participant = findLocked(userId);
  if (participant == nullptr || participant->screenAudioStreamId.empty()) return false;
  return std::exchange(participant->screenAudioAvailable, available);
}

}  // namespace mervo
