#pragma once

// The local recording of a room into one file: its settings, its members and
// its events. Null texts count as empty.

#include <cstdint>

namespace mervo {

// One option of the recorder's overlay filters; a pair with a null key or
// value is skipped. The value reaches the recorder as one option, drawn as
// written (':', '=', quotes and backslashes included); the recorder splits a
// value's settings at every ',', so no single setting can hold one.
struct MERVOLocalRecordFilterOption {
  const char* key = nullptr;
  const char* value = nullptr;
};

struct MERVOLocalRecordConfig {
  const char* room = nullptr;         // the room's name as the recorder uses it
  const char* record_path = nullptr;  // directory of the file; null: "./"
  int32_t width = 0;   // of the composed video
  int32_t height = 0;
  int32_t bitrate = 0;  // video bit rate
  int32_t encode_type = 0;  // 0 quality-driven, 1 constant bit rate
  const MERVOLocalRecordFilterOption* filterOptions = nullptr;
  uint32_t filterOptionCount = 0;  // options pass only with a pointer and a non-zero count
};

struct MERVOLocalRecordMember {
  const char* userId = nullptr;
  const char* name = nullptr;  // the display name handed to the recorder
  int32_t is_screen = 0;       // not 0: the member's screen share instead of the camera
};

struct MERVOLocalRecordParams {
  const MERVOLocalRecordMember* members = nullptr;
  uint32_t memberCount = 0;
  int32_t layout = 0;  // 0 overlap, 1 tile, 2 screen
  int32_t align = 0;   // 0 top, 1 bottom, 2 left, 3 right
};

// The recording's events; the texts live for the call only. A handler may
// call the record slots. An event raised within a record slot (a bad path's
// error at start) arrives on the slot's thread once the slot has released its
// locks; events of a running recording come, in order, on a thread the SDK
// keeps for them. Replacing or removing the callback drops the events not yet
// delivered; one being delivered at that moment still finishes. A callback
// belongs to one recording: after destroy and init it is set again.
class NqRTCLocalRecordCallback {
 public:
  virtual ~NqRTCLocalRecordCallback() = default;
  virtual void onLocalRecordError(int32_t errCode, const char* errMsg) = 0;
  virtual void onLocalRecordStarted(const char* filePath) = 0;
};

}  // namespace mervo
