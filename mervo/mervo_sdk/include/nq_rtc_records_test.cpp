// Layout of the public records: an application built against these headers
// hands them over as bytes, so every field keeps its place, its width and
// its signedness, and a default record holds the documented values.
#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace mervo;

// The categories a field is sorted into. A row carries one written by hand and one that kindOf
// works out from the field's real type, so a change of type in a header shows up as two kinds that
// differ.
enum Kind { kBool, kI32, kU32, kI64, kU64, kPointer, kRecord };

// Turns a kind into text so that ExpectFields can compare words: a failed row prints "unsigned
// 32-bit" against "signed 32-bit" instead of two bare enumerator numbers. There is no default
// case, which lets the compiler warn when a new kind is left out here.
const char* kindName(Kind kind) {
  switch (kind) {
    case kBool: return "bool";
    case kI32: return "signed 32-bit";
    case kU32: return "unsigned 32-bit";
    case kI64: return "signed 64-bit";
    case kU64: return "unsigned 64-bit";
    case kPointer: return "pointer";
    case kRecord: return "record";
  }
  return "?";
}

// What a field's type is, from the type itself; an enumeration counts as
// its underlying integer.
template <typename T>
Kind kindOf() {
  // Each test is an if constexpr because a branch not taken is then never instantiated;
  // std::underlying_type_t on a type that is no enumeration would otherwise be an error.
  if constexpr (std::is_pointer_v<T>) {
    return kPointer;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Asked before the integral branch, because bool is an integral type too. With its single byte
    // it would match neither width there and come out as kRecord.
    return kBool;
  } else if constexpr (std::is_enum_v<T>) {
    // One further step settles it, since the underlying type is a plain integer: an enumeration
    // declared over int32_t becomes kI32, one over uint32_t becomes kU32.
    return kindOf<std::underlying_type_t<T>>();
  } else if constexpr (std::is_integral_v<T>) {
    // Decided by width and signedness, not by type name, so a 64-bit long and a 64-bit long long
    // both give kI64.
    if (sizeof(T) == 4) return std::is_signed_v<T> ? kI32 : kU32;
    if (sizeof(T) == 8) return std::is_signed_v<T> ? kI64 : kU64;
    return kRecord;  // no other width is part of the interface
  } else {
    return kRecord;
  }
}

// A default record's value of the field: integers and enumerations as they
// are, false/true as 0/1, a null pointer as 0 and any other as 1.
template <typename T>
long long defaultOf(const T& value) {
  // Takes the field from a temporary record and folds it into one signed 64-bit number, so that
  // rows for pointers, flags, enumerations and integers can share a column. An int32_t of -1 stays
  // -1, while the same bits in a uint32_t would arrive as 4294967295 and miss the expected value.
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr ? 0 : 1;
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    return static_cast<long long>(value);
  } else {
    // Nested records have no single number to compare. The branch must still compile, because
    // FIELD names this function for every field, even where the row asks for no default check.
    return 0;
  }
}

// Marks a row whose default is not compared. FIELD then puts this same value in both the expected
// and the actual column, so the comparison passes, while kind, offset and size are still checked.
// No real default may equal it; the lowest one listed is -1.
constexpr long long kNoDefault = LLONG_MIN;

// One checked field: what the interface promises beside what the compiler made of it. FIELD fills
// the members by position, so their order here and the order in the macro must change together.
struct FieldRow {
  std::string record;
  std::string field;
  Kind expectedKind;
  long long expectedDefault;
  Kind kind;
  size_t offset;
  size_t size;
  long long actualDefault;
};

// Builds a row from the names alone. The type, offset and size are taken without an object; the
// default comes from Record{}, a temporary that lives until the full expression ends and so
// outlasts the call to defaultOf. The value argument is pasted in twice, which suits the constants
// passed here. A renamed or removed member stops the build instead of failing a row.
#define FIELD(Record, member, kind, value)                                                              \
  FieldRow {                                                                                            \
    #Record, #member, kind, value, kindOf<decltype(Record::member)>(), offsetof(Record, member),        \
        sizeof(Record::member), value == kNoDefault ? kNoDefault : defaultOf(Record{}.member)           \
  }

// Fields in declaration order; each record's offsets rise in that order.
void ExpectFields(const std::vector<FieldRow>& rows) {
  // The expectations are non-fatal, so one run reports every field that moved. The rows of a
  // record must stand together, because a change of record name from one row to the next is what
  // starts a new layout.
  for (size_t i = 0; i < rows.size(); ++i) {
    const FieldRow& row = rows[i];
    SCOPED_TRACE(row.record + "::" + row.field);
    EXPECT_STREQ(kindName(row.kind), kindName(row.expectedKind));
    // The width follows the kind that was found, not the expected one, so a wrong kind is reported
    // by the line above alone. Nested records get no width check here.
    if (row.kind == kI32 || row.kind == kU32) {
      EXPECT_EQ(row.size, 4u);
    } else if (row.kind == kI64 || row.kind == kU64 || row.kind == kPointer) {
      // Eight bytes for a pointer ties these records to a 64-bit target.
      EXPECT_EQ(row.size, 8u);
    } else if (row.kind == kBool) {
      EXPECT_EQ(row.size, 1u);
    }
    // Where the row said kNoDefault both sides are LLONG_MIN.
    EXPECT_EQ(row.actualDefault, row.expectedDefault);
    // The index test comes first so that row 0 never reads the row before it.
    if (i > 0 && rows[i - 1].record == row.record) {
      // This catches swapped fields, the next line a field that starts inside its predecessor.
      // Gaps are accepted, since alignment may put padding between two fields: after a 4-byte
      // field at 0, a pointer at 8 passes both checks.
      EXPECT_GT(row.offset, rows[i - 1].offset) << "declared after " << rows[i - 1].field;
      EXPECT_GE(row.offset, rows[i - 1].offset + rows[i - 1].size) << "overlaps " << rows[i - 1].field;
    } else {
      // A record must begin with its first listed field. A field put ahead of it would push it off
      // 0, and so would a virtual function, whose table pointer usually takes that place.
      EXPECT_EQ(row.offset, 0u) << "the first field";
    }
  }
}

// Some switches are deliberately not kBool: enableApmConfig and enableAutoPlayer are 32-bit
// integers with the value 1, and making them bool would fail both the kind and the width the
// application relies on. The role row expects 20, the number that the enumeration test below gives
// MERVORoleType_ANCHOR.
TEST(NqRTCRecordsTest, RoomEntryAndSettingRecordsKeepOrderWidthsAndDefaults) {
  // The fields of MERVORenderParams carry kNoDefault although they are plain 32-bit values, so
  // this list fixes their place and type and leaves their initial values open.
  ExpectFields({
      FIELD(MERVOParamsExt, sdkAppId, kU32, 0),
      FIELD(MERVOParamsExt, strSdkAppId, kPointer, 0),
      FIELD(MERVOParamsExt, serverAddress, kPointer, 0),
      FIELD(MERVOParamsExt, userId, kPointer, 0),
      FIELD(MERVOParamsExt, userSig, kPointer, 0),
      FIELD(MERVOParamsExt, roomId, kU32, 0),
      FIELD(MERVOParamsExt, strRoomId, kPointer, 0),
      FIELD(MERVOParamsExt, role, kI32, 20),
      FIELD(MERVOParamsExt, reserved1, kPointer, 0),
      FIELD(MERVOParamsExt, reserved2, kPointer, 0),
      FIELD(MERVOParamsExt, privateKey, kPointer, 0),
      FIELD(MERVOParamsExt, reserved3, kPointer, 0),
      FIELD(MERVOParamsExt, enableApmConfig, kI32, 1),
      FIELD(MERVOParamsExt, apmConfig, kRecord, kNoDefault),
      FIELD(MERVOParamsExt, backupServers, kPointer, 0),
      FIELD(MERVOParamsExt, backupServerCount, kU32, 0),
      FIELD(MERVOParamsExt, extraJson, kPointer, 0),
      FIELD(MERVOParamsExt, signatureCallback, kPointer, 0),
      FIELD(MERVOParamsExt, enableAutoPlayer, kI32, 1),

      FIELD(MERVOAudioProcessConfigExt, enableANS, kBool, 1),
      FIELD(MERVOAudioProcessConfigExt, enableAGC, kBool, 0),
      FIELD(MERVOAudioProcessConfigExt, enableAEC, kBool, 1),
      FIELD(MERVOAudioProcessConfigExt, enableAIANS, kBool, 0),
      FIELD(MERVOAudioProcessConfigExt, enableAIAECNS, kBool, 0),
      FIELD(MERVOAudioProcessConfigExt, modelPath, kPointer, 0),

      // A default record is the SDK's own starting record.
      FIELD(MERVOVideoEncParamExt, resolution, kI32, 112),
      FIELD(MERVOVideoEncParamExt, resMode, kI32, 0),
      FIELD(MERVOVideoEncParamExt, fps, kI32, 15),
      FIELD(MERVOVideoEncParamExt, maxBitrate, kI32, 1000),
      FIELD(MERVOVideoEncParamExt, minBitrate, kI32, 500),
      FIELD(MERVOVideoEncParamExt, reservedFlag, kBool, 0),
      FIELD(MERVOVideoEncParamExt, keepPixelFormat, kBool, 0),
      FIELD(MERVOVideoEncParamExt, mainType, kI32, 2),
      FIELD(MERVOVideoEncParamExt, subType, kI32, 98),
      FIELD(MERVOVideoEncParamExt, gopSize, kI32, 300),
      FIELD(MERVOVideoEncParamExt, fmtp, kPointer, 0),

      FIELD(MERVORenderParams, rotation, kI32, kNoDefault),
      FIELD(MERVORenderParams, fillMode, kI32, kNoDefault),
      FIELD(MERVORenderParams, mirrorType, kI32, kNoDefault),
      FIELD(MERVORenderParams, colorSpace, kI32, kNoDefault),

      FIELD(MERVONetworkQosParam, preference, kI32, 0),
      FIELD(MERVONetworkQosParam, reserved, kI32, 0),

      // A default record is the SDK's own starting record here too.
      FIELD(MERVOAudioEncParamExt, codecType, kI32, 0),
      FIELD(MERVOAudioEncParamExt, bitrate, kI32, 32000),
      FIELD(MERVOAudioEncParamExt, codecParam, kPointer, 0),

      FIELD(MERVOVideoRenderFormat, pixelFormat, kI32, 1),
      FIELD(MERVOVideoRenderFormat, bufferType, kI32, 1),
      FIELD(MERVOVideoRenderFormat, maxFps, kI32, 0),

      FIELD(MERVOAudioFrameFormat, audio_format, kI32, 1),
      FIELD(MERVOAudioFrameFormat, sample_rate, kI32, 48000),
      FIELD(MERVOAudioFrameFormat, channel, kI32, 2),
      FIELD(MERVOAudioFrameFormat, bit_depth, kI32, 16),
  });
  // The nested record holds a pointer, so on a 64-bit target it has to start on a multiple of 8
  // even though the row before it is just four bytes wide. Packing the outer record would break
  // this.
  EXPECT_EQ(offsetof(MERVOParamsExt, apmConfig) % alignof(MERVOAudioProcessConfigExt), 0u);
  // Three 4-byte fields fill the 12 bytes completely, so the exact size also rules out an extra
  // field, which the order checks alone would accept.
  EXPECT_EQ(sizeof(MERVOVideoRenderFormat), 12u);
  // Likewise four fields of 4 bytes, with no room left over.
  EXPECT_EQ(sizeof(MERVOAudioFrameFormat), 16u);
}

// Sample rate and channel are unsigned in MERVOAudioFrame but signed in MERVOAudioFrameFormat. The
// two records are described by separate rows, and neither may be brought into line with the other
// without changing the interface.
TEST(NqRTCRecordsTest, FrameRecordsKeepOrderWidthsAndDefaults) {
  // The handle starts at -1, which needs a signed field: as an unsigned one it would fail on kind
  // and on default. The 64-bit timestamps raise the alignment of both records to 8.
  ExpectFields({
      FIELD(MERVOVideoFrame, pixelFormat, kI32, 1),
      FIELD(MERVOVideoFrame, bufferType, kI32, 1),
      FIELD(MERVOVideoFrame, data, kPointer, 0),
      FIELD(MERVOVideoFrame, handle, kI32, -1),
      FIELD(MERVOVideoFrame, length, kI32, 0),
      FIELD(MERVOVideoFrame, width, kI32, 0),
      FIELD(MERVOVideoFrame, height, kI32, 0),
      FIELD(MERVOVideoFrame, timestamp, kI64, 0),
      FIELD(MERVOVideoFrame, rotation, kI32, 0),
      FIELD(MERVOVideoFrame, frameRate, kI32, 20),
      FIELD(MERVOVideoFrame, userFrameRate, kI32, 20),

      FIELD(MERVOAudioFrame, audio_format, kI32, 1),
      FIELD(MERVOAudioFrame, data, kPointer, 0),
      FIELD(MERVOAudioFrame, length, kU32, 0),
      FIELD(MERVOAudioFrame, sample_rate, kU32, 48000),
      FIELD(MERVOAudioFrame, channel, kU32, 2),
      FIELD(MERVOAudioFrame, timestamp, kI64, 0),
  });
}

// SIZE and RECT differ in width: the members of SIZE are signed 64-bit and those of RECT signed
// 32-bit, so code that fills one cannot be reused for the other by copying bytes.
TEST(NqRTCRecordsTest, ScreenShareRecordsKeepOrderWidthsAndDefaults) {
  // The two images inside MERVOScreenCaptureSourceInfo are rows of kind record without a default;
  // their contents are covered by the rows of MERVOImageBuffer.
  ExpectFields({
      FIELD(SIZE, cx, kI64, 0),
      FIELD(SIZE, cy, kI64, 0),

      FIELD(RECT, left, kI32, 0),
      FIELD(RECT, top, kI32, 0),
      FIELD(RECT, right, kI32, 0),
      FIELD(RECT, bottom, kI32, 0),

      FIELD(MERVOImageBuffer, buffer, kPointer, 0),
      FIELD(MERVOImageBuffer, length, kI32, 0),
      FIELD(MERVOImageBuffer, width, kI32, 0),
      FIELD(MERVOImageBuffer, height, kI32, 0),

      FIELD(MERVOScreenCaptureSourceInfo, type, kI32, -1),
      FIELD(MERVOScreenCaptureSourceInfo, sourceId, kPointer, 0),
      FIELD(MERVOScreenCaptureSourceInfo, sourceName, kPointer, 0),
      FIELD(MERVOScreenCaptureSourceInfo, thumbBGRA, kRecord, kNoDefault),
      FIELD(MERVOScreenCaptureSourceInfo, iconBGRA, kRecord, kNoDefault),

      FIELD(MERVOScreenCaptureProperty, enableCaptureMouse, kBool, 1),
      FIELD(MERVOScreenCaptureProperty, enableHighLight, kBool, 1),
      FIELD(MERVOScreenCaptureProperty, enableHighPerformance, kBool, 0),
      FIELD(MERVOScreenCaptureProperty, highLightColor, kI32, 0),
      FIELD(MERVOScreenCaptureProperty, highLightWidth, kI32, 0),
      FIELD(MERVOScreenCaptureProperty, enableCaptureChildWindow, kBool, 0),
      FIELD(MERVOScreenCaptureProperty, enablesendborder, kBool, 0),
  });
  // The colour and the width are the second and third 32-bit words, the
  // word after them the capture's own.
  EXPECT_EQ(offsetof(MERVOScreenCaptureProperty, highLightColor), 4u);
  // The three flags in front take bytes 0 to 2, byte 3 is padding, the colour fills 4 to 7 and the
  // width follows at 8. A fourth flag beside the first three would fit into the padding and leave
  // these offsets alone, while a fifth would move them.
  EXPECT_EQ(offsetof(MERVOScreenCaptureProperty, highLightWidth), 8u);
  // The last two flags sit at 12 and 13, and the end at 14 is rounded up to 16 by the 4-byte
  // alignment.
  EXPECT_EQ(sizeof(MERVOScreenCaptureProperty), 16u);
  // The type takes 4 bytes and 4 of padding, then come two pointers at 8 and 16, which puts the
  // first image at 24.
  EXPECT_EQ(offsetof(MERVOScreenCaptureSourceInfo, thumbBGRA), 24u);
  // A pointer and three 32-bit fields end at 20, rounded up to 24 for the pointer's alignment. The
  // size matters to MERVOScreenCaptureSourceInfo as well: its second image starts 24 bytes after
  // the first, at 48.
  EXPECT_EQ(sizeof(MERVOImageBuffer), 24u);
}

// Many of these records pair a pointer with a 32-bit count. The count comes after its pointer, so
// a pointer that follows a count is preceded by padding, which the order checks allow.
TEST(NqRTCRecordsTest, EventAndRecordingRecordsKeepOrderWidthsAndDefaults) {
  // In MERVOStatistics seven 32-bit numbers come first and end at 28. The check asks for
  // localArray at 28 or later, and pointer alignment brings it to 32 at the earliest.
  ExpectFields({
      FIELD(MERVOVolumeInfoExt, userId, kPointer, 0),
      FIELD(MERVOVolumeInfoExt, volume, kU32, 0),

      FIELD(MERVOQualityInfo, userId, kPointer, 0),
      FIELD(MERVOQualityInfo, quality, kU32, 0),

      FIELD(MERVOStatistics, loss, kU32, 0),
      FIELD(MERVOStatistics, downLoss, kU32, 0),
      FIELD(MERVOStatistics, appCpu, kU32, 0),
      FIELD(MERVOStatistics, systemCpu, kU32, 0),
      FIELD(MERVOStatistics, rtt, kU32, 0),
      FIELD(MERVOStatistics, receivedBytes, kU32, 0),
      FIELD(MERVOStatistics, sentBytes, kU32, 0),
      FIELD(MERVOStatistics, localArray, kPointer, 0),
      FIELD(MERVOStatistics, localArraySize, kU32, 0),
      FIELD(MERVOStatistics, remoteArray, kPointer, 0),
      FIELD(MERVOStatistics, remoteArraySize, kU32, 0),

      FIELD(MERVOStreamStatistics, localMicAudio, kPointer, 0),
      FIELD(MERVOStreamStatistics, localScreenAudio, kPointer, 0),
      FIELD(MERVOStreamStatistics, localCameraVideo, kPointer, 0),
      FIELD(MERVOStreamStatistics, localCameraSecondVideo, kPointer, 0),
      FIELD(MERVOStreamStatistics, localCameraThirdVideo, kPointer, 0),
      FIELD(MERVOStreamStatistics, localScreenVideo, kPointer, 0),
      FIELD(MERVOStreamStatistics, remoteMicAudio, kPointer, 0),
      FIELD(MERVOStreamStatistics, remoteMicAudioCount, kU32, 0),
      FIELD(MERVOStreamStatistics, remoteScreenAudio, kPointer, 0),
      FIELD(MERVOStreamStatistics, remoteScreenAudioCount, kU32, 0),
      FIELD(MERVOStreamStatistics, remoteCameraVideo, kPointer, 0),
      FIELD(MERVOStreamStatistics, remoteCameraVideoCount, kU32, 0),
      FIELD(MERVOStreamStatistics, remoteScreenVideo, kPointer, 0),
      FIELD(MERVOStreamStatistics, remoteScreenVideoCount, kU32, 0),

      FIELD(MERVOCustomSignatureConfig, authType, kI32, -1),
      FIELD(MERVOCustomSignatureConfig, content, kPointer, 0),
      FIELD(MERVOCustomSignatureConfig, length, kU32, 0),

      FIELD(MERVOLocalRecordConfig, room, kPointer, 0),
      FIELD(MERVOLocalRecordConfig, record_path, kPointer, 0),
      FIELD(MERVOLocalRecordConfig, width, kI32, 0),
      FIELD(MERVOLocalRecordConfig, height, kI32, 0),
      FIELD(MERVOLocalRecordConfig, bitrate, kI32, 0),
      FIELD(MERVOLocalRecordConfig, encode_type, kI32, 0),
      FIELD(MERVOLocalRecordConfig, filterOptions, kPointer, 0),
      FIELD(MERVOLocalRecordConfig, filterOptionCount, kU32, 0),

      FIELD(MERVOLocalRecordParams, members, kPointer, 0),
      FIELD(MERVOLocalRecordParams, memberCount, kU32, 0),
      FIELD(MERVOLocalRecordParams, layout, kI32, 0),
      FIELD(MERVOLocalRecordParams, align, kI32, 0),

      FIELD(MERVOLocalRecordMember, userId, kPointer, 0),
      FIELD(MERVOLocalRecordMember, name, kPointer, 0),
      FIELD(MERVOLocalRecordMember, is_screen, kI32, 0),

      FIELD(MERVOAudioMusicParam, id, kI32, 0),
      FIELD(MERVOAudioMusicParam, path, kPointer, 0),
      FIELD(MERVOAudioMusicParam, mode, kI32, 0),
      FIELD(MERVOAudioMusicParam, flag, kBool, 0),
  });
}

// The buffers the application fills for the SDK: a const pointer there would
// make it cast the constness away to write.
template <typename Pointer>
bool writable() {
  // The const that counts is the one on what is pointed to, hence the pointer is removed first:
  // uint8_t* gives true and const uint8_t* gives false. A field that is no pointer gives false as
  // well.
  return std::is_pointer_v<Pointer> && !std::is_const_v<std::remove_pointer_t<Pointer>>;
}

TEST(NqRTCRecordsTest, BuffersTheApplicationFillsAreWritable) {
  struct Row {
    const char* name;
    bool writable;
  };
  // The answers are fixed at compile time but kept as rows, so a field that turns const is
  // reported by name and the other one is still checked.
  const Row rows[] = {
      {"MERVOVideoFrame::data, the destination the processing callback draws into",
       writable<decltype(MERVOVideoFrame::data)>()},
      {"MERVOCustomSignatureConfig::content, the buffer the signature text is copied into",
       writable<decltype(MERVOCustomSignatureConfig::content)>()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.writable);
  }
}

// These numbers are compiled into applications, so renumbering an enumerator would make an older
// build ask for something else without any error. The gaps are part of the interface:
// MERVOVideoPixelFormat goes from 3 to 8, and MERVOAudioStreamType has 1 and 3 here.
TEST(NqRTCRecordsTest, EnumerationsCarryTheirInterfaceValues) {
  struct Row {
    const char* name;
    // Wide and signed, so that an enumerator of -1 such as MERVOScreenCaptureSourceType_UNKNOWN
    // keeps its value. The rows rely on the implicit conversion from an enumeration to an integer,
    // which a scoped enumeration would not offer.
    long long actual;
    long long expected;
  };
  const Row rows[] = {
      {"MERVOVideoStreamType_BIG", MERVOVideoStreamType_BIG, 0},
      {"MERVOVideoStreamType_SMALL", MERVOVideoStreamType_SMALL, 1},
      {"MERVOVideoStreamType_SUB", MERVOVideoStreamType_SUB, 2},
      {"MERVOVideoStreamType_MIDDLE", MERVOVideoStreamType_MIDDLE, 3},
      {"MERVORoleType_ANCHOR", MERVORoleType_ANCHOR, 20},
      {"MERVORoleType_AUDIENCE", MERVORoleType_AUDIENCE, 21},
      {"MERVOAppScene_DEFAULT", MERVOAppScene_DEFAULT, 0},
      {"MERVOAppScene_LIVE", MERVOAppScene_LIVE, 1},
      {"MERVOVideoRotation_0", MERVOVideoRotation_0, 0},
      {"MERVOVideoRotation_90", MERVOVideoRotation_90, 1},
      {"MERVOVideoRotation_180", MERVOVideoRotation_180, 2},
      {"MERVOVideoRotation_270", MERVOVideoRotation_270, 3},
      {"MERVOColorSpace_BT601_FULL", MERVOColorSpace_BT601_FULL, 0},
      {"MERVOColorSpace_BT601_LIMITED", MERVOColorSpace_BT601_LIMITED, 1},
      {"MERVOColorSpace_BT709_FULL", MERVOColorSpace_BT709_FULL, 2},
      {"MERVOColorSpace_BT709_LIMITED", MERVOColorSpace_BT709_LIMITED, 3},
      {"MERVOAudioQuality_DEFAULT", MERVOAudioQuality_DEFAULT, 1},
      {"MERVOAudioType_MIC", MERVOAudioType_MIC, 1},
      {"MERVOAudioStreamType_MAIN", MERVOAudioStreamType_MAIN, 1},
      {"MERVOAudioStreamType_SUB", MERVOAudioStreamType_SUB, 3},
      {"MERVOCustomSignAuthType_HEADER", MERVOCustomSignAuthType_HEADER, 0},
      {"MERVOCustomSignAuthType_QUERY", MERVOCustomSignAuthType_QUERY, 1},
      {"MERVOScreenCaptureSourceType_UNKNOWN", MERVOScreenCaptureSourceType_UNKNOWN, -1},
      {"MERVOScreenCaptureSourceType_WINDOW", MERVOScreenCaptureSourceType_WINDOW, 0},
      {"MERVOScreenCaptureSourceType_SCREEN", MERVOScreenCaptureSourceType_SCREEN, 1},
      {"MERVOVideoPixelFormat_UNKNOWN", MERVOVideoPixelFormat_UNKNOWN, 0},
      {"MERVOVideoPixelFormat_I420", MERVOVideoPixelFormat_I420, 1},
      {"MERVOVideoPixelFormat_BGRA32", MERVOVideoPixelFormat_BGRA32, 3},
      {"MERVOVideoPixelFormat_RGBA32", MERVOVideoPixelFormat_RGBA32, 8},
      {"MERVOVideoPixelFormat_BGR24", MERVOVideoPixelFormat_BGR24, 9},
      {"MERVOVideoPixelFormat_ARGB32", MERVOVideoPixelFormat_ARGB32, 10},
      {"MERVOVideoBufferType_NONE", MERVOVideoBufferType_NONE, 0},
      {"MERVOVideoBufferType_MEMORY", MERVOVideoBufferType_MEMORY, 1},
      {"MERVOVideoBufferType_HANDLE", MERVOVideoBufferType_HANDLE, 3},
      {"MERVODeviceStateAdd", MERVODeviceStateAdd, 0},
      {"MERVODeviceStateRemove", MERVODeviceStateRemove, 1},
      {"MERVODeviceStateActive", MERVODeviceStateActive, 2},
      {"kMervoDeviceTypeMicrophone", kMervoDeviceTypeMicrophone, 0},
      {"kMervoDeviceTypeSpeaker", kMervoDeviceTypeSpeaker, 1},
      {"kMervoDeviceTypeCamera", kMervoDeviceTypeCamera, 2},
      {"kMERVOAudioFrameMicrophone", kMERVOAudioFrameMicrophone, 1},
      {"kMERVOAudioFrameScreen", kMERVOAudioFrameScreen, 3},
      {"kMERVOAudioFrameRemoteMix", kMERVOAudioFrameRemoteMix, 4},
      {"kMERVOAudioFramePreProcessedMic", kMERVOAudioFramePreProcessedMic, 5},
      {"kMERVOAudioFramePreProcessedScreen", kMERVOAudioFramePreProcessedScreen, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
}

// Stricter than kindOf, which looks at width and sign: here the underlying type must be int32_t
// itself. With anything but an enumeration as argument the call does not compile.
template <typename Enum>
bool signed32() {
  return std::is_same_v<std::underlying_type_t<Enum>, int32_t>;
}

// Arguments that are enumerations cross the interface as signed 32-bit integers.
TEST(NqRTCRecordsTest, EnumerationsAreSigned32BitIntegers) {
  struct Row {
    const char* name;
    bool signed32;
  };
  // An enumeration declared without an underlying type leaves the choice to the compiler, which
  // may take an unsigned one when no enumerator is negative, as with the values 0 to 3 of
  // MERVOVideoStreamType. Values alone would not reveal that, so the type is checked separately.
  const Row rows[] = {
      {"MERVOVideoStreamType", signed32<MERVOVideoStreamType>()},
      {"MERVORoleType", signed32<MERVORoleType>()},
      {"MERVOAppScene", signed32<MERVOAppScene>()},
      {"MERVOVideoRotation", signed32<MERVOVideoRotation>()},
      {"MERVOColorSpace", signed32<MERVOColorSpace>()},
      {"MERVOAudioQuality", signed32<MERVOAudioQuality>()},
      {"MERVOAudioType", signed32<MERVOAudioType>()},
      {"MERVOAudioStreamType", signed32<MERVOAudioStreamType>()},
      {"MERVOCustomSignAuthType", signed32<MERVOCustomSignAuthType>()},
      {"MERVOScreenCaptureSourceType", signed32<MERVOScreenCaptureSourceType>()},
      {"MERVOVideoPixelFormat", signed32<MERVOVideoPixelFormat>()},
      {"MERVOVideoBufferType", signed32<MERVOVideoBufferType>()},
      {"MERVODeviceState", signed32<MERVODeviceState>()},
      {"MERVOAudioFrameKind", signed32<MERVOAudioFrameKind>()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.signed32);
  }
}

}  // namespace
