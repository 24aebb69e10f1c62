#pragma once

#include <cstdint>

// The role bit set the meeting service sends for a participant.
namespace QvMeetingRole {

inline constexpr uint64_t kCreator = 1;
inline constexpr uint64_t kHost = 2;
inline constexpr uint64_t kCoHost = 4;
// Also what a role change that leaves no bit turns into.
inline constexpr uint64_t kAttendee = 8;
// Exactly this value: an administrator acting from outside the room.
inline constexpr uint64_t kAdmin = 10;

inline constexpr bool isCreator(uint64_t role) { return (role & kCreator) != 0; }
inline constexpr bool isInitiator(uint64_t role) { return (role & kHost) != 0; }
inline constexpr bool isCoinitiator(uint64_t role) { return (role & kCoHost) != 0; }
inline constexpr bool isAttendee(uint64_t role) { return !isInitiator(role) && !isCoinitiator(role); }
inline constexpr bool isAdmin(uint64_t role) { return role == kAdmin; }

}  // namespace QvMeetingRole
