#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mervo {

// The SDK's table of remote participants: which media each user offers, the
// ids of the user's two audio streams and the application's mute choices for
// them. Plain values only; every operation is atomic under one lock, so any
// thread may call it. Readers and exchangers never create a record.
class NqRCTParticipantManager {
 public:
  // Audio kinds of the mute operations.
  static constexpr int32_t kMicAudio = 1;
  static constexpr int32_t kScreenAudio = 3;

  NqRCTParticipantManager() = default;
  NqRCTParticipantManager(const NqRCTParticipantManager&) = delete;
  NqRCTParticipantManager& operator=(const NqRCTParticipantManager&) = delete;

  void addParticipant(const std::string& userId);
  void removeParticipant(const std::string& userId);
  void setAudioMuted(const std::string& userId, int32_t kind, bool mute);
  // Marks that the application unmuted this audio at least once; never
  // cleared.
  void setAudioUnmuted(const std::string& userId, int32_t kind);
  void setMicAudioAvailable(const std::string& userId, bool available);
  void setVideoAvailable(const std::string& userId, bool available);
  void setScreenAvailable(const std::string& userId, bool available);
  void setScreenAudioAvailable(const std::string& userId, const std::string& streamId, bool available);
  // Only for a user already in the table.
  void setMicAudioStreamId(const std::string& userId, const std::string& streamId);
  void clearScreenAudioAvailable(const std::string& userId);
  void clear();

  bool isAudioMuted(const std::string& userId, int32_t kind);
  bool isAudioUnmuted(const std::string& userId, int32_t kind);
  bool isMicAudioAvailable(const std::string& userId);
  bool isVideoAvailable(const std::string& userId);
  bool isScreenAvailable(const std::string& userId);
  bool isScreenAudioAvailable(const std::string& userId);
  bool isScreenAudioStream(const std::string& userId, const std::string& streamId);
  std::string getMicAudioStreamId(const std::string& userId);
  std::string getScreenAudioStreamId(const std::string& userId);
  bool hasParticipant(const std::string& userId);

  // Store the new flag and return the old one in one step; false for a user
  // not in the table. The screen audio flag changes only while the user has
  // a screen audio stream id.
  bool exchangeVideoAvailable(const std::string& userId, bool available);
  bool exchangeScreenAvailable(const std::string& userId, bool available);
  bool exchangeMicAudioAvailable(const std::string& userId, bool available);
  bool exchangeScreenAudioAvailable(const std::string& userId, bool available);

 private:
  struct Participant {
    std::string userId;
    bool micAudioMuted = false;
    bool screenAudioMuted = false;
    bool micAudioUnmuted = false;
    bool screenAudioUnmuted = false;
    bool screenAudioAvailable = false;
    std::string screenAudioStreamId;
    bool micAudioAvailable = false;
    std::string micAudioStreamId;
    bool videoAvailable = false;
    bool screenAvailable = false;
  };

  static bool isAudioKind(int32_t kind) { return kind == kMicAudio || kind == kScreenAudio; }
  // Callers hold mutex_.
  Participant& findOrCreateLocked(const std::string& userId);
  Participant* findLocked(const std::string& userId);
  template <typename Read>
  auto read(const std::string& userId, Read readField) -> decltype(readField(std::declval<const Participant&>()));
  bool exchange(const std::string& userId, bool Participant::*flag, bool available);

  std::map<std::string, Participant> participants_;
  std::mutex mutex_;
};

}  // namespace mervo
