/*
 * Checks H264EncoderImpl mostly against a scripted OpenH264, so parameters, results and output
 * bytes can be compared exactly. A test fills in FakeState, the encoder reaches FakeEncoder
 * through the two function pointers it was given, and the fake writes back what it was asked while
 * answering from the same state. Encoded pictures end up in RecordingCallback, and logged text and
 * usage events are read from the log capture and the metrics. The fakes find their state through
 * g_state, which the fixture sets before a test body runs and clears afterwards. Two tests do
 * without the fixture: one runs the real library, the other asks the factory for an encoder.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/metrics.h"
#include "vesmo/modules/video_coding/codecs/h264/h264.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace h264_encoder_impl_test {

constexpr char kEvent[] = "WebRTC.Video.H264EncoderImpl.Event";
// The four-byte start code that precedes a NAL unit in an H.264 byte stream; fragments are
// expected to begin after it.
constexpr uint8_t kStartCodeForTest[4] = {0, 0, 0, 1};

// What the fake OpenH264 encoders of one test saw and are to answer.
struct FakeState {
  int created = 0;
  int destroyed = 0;
  // With a nonzero value FakeCreate returns before it counts, so created stays equal to destroyed.
  int create_result = 0;
  int initialize_result = 0;
  int uninitialize_result = 0;
  int encode_result = 0;
  int encode_calls = 0;
  // One entry per ForceIntraFrame call, holding the layer argument.
  std::vector<int> forced_intra_layers;
  SEncParamExt initialized{};
  // Whole copies, one per call and in call order, so a test can follow successive changes of the
  // live parameters.
  std::vector<SEncParamExt> param_ext_options;
  std::vector<SBitrateInfo> bitrate_options;
  std::vector<float> frame_rate_options;
  std::vector<int> data_formats;
  // Output of EncodeFrame: the layers' bytes (start codes included) and
  // their NAL lengths.
  EVideoFrameType frame_type = videoFrameTypeP;
  std::vector<std::vector<uint8_t>> layer_bytes;
  // The lengths of a layer include the start codes and must add up to the size of its bytes: {7,
  // 6} goes with 13 bytes.
  std::vector<std::vector<int>> layer_nals;
};
// FakeCreate and FakeDestroy are plain function pointers that cannot carry a context, so the state
// is reached through this global. It is null outside the fixture, and the fakes dereference it
// unchecked.
FakeState* g_state = nullptr;

class FakeEncoder : public ISVCEncoder {
 public:
  int Initialize(const SEncParamBase*) override { return 0; }
  int InitializeExt(const SEncParamExt* params) override {
    // Copied by value, so the checks do not depend on how long the encoder keeps its own parameter
    // set.
    g_state->initialized = *params;
    return g_state->initialize_result;
  }
  int GetDefaultParams(SEncParamExt* params) override {
    // Zeroing first gives known values to the fields the encoder leaves alone.
    std::memset(params, 0, sizeof(*params));
    params->iMaxQp = 51;  // distinct from every value the encoder sets
    params->iMinQp = 0;
    params->sSpatialLayers[0].iDLayerQp = 26;
    // Differs from both usage types the tests expect, so an encoder that forgot to set the field
    // would be noticed.
    params->iUsageType = CAMERA_VIDEO_NON_REAL_TIME;
    return 0;
  }
  int Uninitialize() override { return g_state->uninitialize_result; }
  int EncodeFrame(const SSourcePicture*, SFrameBSInfo* info) override {
    ++g_state->encode_calls;
    // A failing call leaves info untouched, as there is no output to describe.
    if (g_state->encode_result != 0) return g_state->encode_result;
    info->eFrameType = g_state->frame_type;
    info->iLayerNum = static_cast<int>(g_state->layer_bytes.size());
    for (size_t i = 0; i < g_state->layer_bytes.size(); ++i) {
      // The layer info only borrows memory owned by g_state, so layer_bytes and layer_nals must
      // not change while a frame is being encoded.
      info->sLayerInfo[i].pBsBuf = g_state->layer_bytes[i].data();
      info->sLayerInfo[i].iNalCount = static_cast<int>(g_state->layer_nals[i].size());
      info->sLayerInfo[i].pNalLengthInByte = g_state->layer_nals[i].data();
    }
    return 0;
  }
  int EncodeParameterSets(SFrameBSInfo*) override { return 0; }
  int ForceIntraFrame(bool idr, int layer) override {
    // Checked inside the fake, so a request for an intra picture that is not an IDR fails
    // whichever test causes it.
    EXPECT_TRUE(idr);
    g_state->forced_intra_layers.push_back(layer);
    return 0;
  }
  // Values are copied out by the type that belongs to each option, since the pointer need not stay
  // valid after the call. Other options are accepted without a record.
  int SetOption(ENCODER_OPTION option, void* value) override {
    switch (option) {
      case ENCODER_OPTION_SVC_ENCODE_PARAM_EXT:
        g_state->param_ext_options.push_back(*static_cast<SEncParamExt*>(value));
        break;
      case ENCODER_OPTION_BITRATE:
        g_state->bitrate_options.push_back(*static_cast<SBitrateInfo*>(value));
        break;
      case ENCODER_OPTION_FRAME_RATE:
        g_state->frame_rate_options.push_back(*static_cast<float*>(value));
        break;
      case ENCODER_OPTION_DATAFORMAT:
        g_state->data_formats.push_back(*static_cast<int*>(value));
        break;
      default:
        break;
    }
    return 0;
  }
  int GetOption(ENCODER_OPTION, void*) override { return 0; }
};

int FakeCreate(ISVCEncoder** encoder) {
  if (g_state->create_result != 0) return g_state->create_result;
  // Counted after the failure check, so this is the number of encoders that FakeDestroy has to
  // match.
  ++g_state->created;
  *encoder = new FakeEncoder();
  return 0;
}
void FakeDestroy(ISVCEncoder* encoder) {
  ++g_state->destroyed;
  // The cast holds because the encoders passed in here come from FakeCreate.
  delete static_cast<FakeEncoder*>(encoder);
}

// A clock that moves on by a fixed step each time it is read.
class SteppingClock : public SimulatedClock {
 public:
  SteppingClock() : SimulatedClock(1000000) {}
  // Returns the time before the step, so two successive reads differ by exactly step_ms: with a
  // step of 7 they give t and t + 7. That lets a test choose the encode delay. The const_cast is
  // needed because reading the time is a const operation in the base class.
  int64_t TimeInMilliseconds() const override {
    const int64_t now = SimulatedClock::TimeInMilliseconds();
    const_cast<SteppingClock*>(this)->AdvanceTimeMilliseconds(step_ms);
    return now;
  }
  // At 0 the clock stands still unless a test advances it.
  int64_t step_ms = 0;
};

class RecordingCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation) override {
    images.push_back(image);
    // The bytes are copied while the callback runs, so later checks do not depend on what the
    // encoder's buffer holds after another frame.
    bytes.emplace_back(image.buffer, image.buffer + image.length);
    // Just the pointer is stored. It serves to check identity and must not be followed once the
    // caller's info is gone.
    infos.push_back(info);
    fragmentations.push_back(*fragmentation);
    return 0;
  }
  std::vector<EncodedImage> images;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<const CodecSpecificInfo*> infos;
  std::vector<RTPFragmentationHeader> fragmentations;
};

// The three bitrates differ, so a check can tell which one was used; they are in kbit/s, and 800
// reaches OpenH264 as 800000. The mode is an int, 0 for camera and 1 for screen, so that a test
// can also pass values outside the enum's names.
VideoCodec Settings(int mode, uint16_t width = 640, uint16_t height = 360) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = width;
  codec.height = height;
  codec.startBitrate = 600;
  codec.maxBitrate = 1500;
  codec.targetBitrate = 800;
  codec.maxFramerate = 30;
  codec.mode = static_cast<VideoCodecMode>(mode);
  return codec;
}

VideoFrame Frame(int width = 640, int height = 360) {
  // Timestamp, capture time, NTP time and rotation are all distinct, so a mix-up shows when they
  // are compared with the encoded image.
  VideoFrame frame(I420Buffer::Create(width, height), 9000, 1234, kVideoRotation_90);
  frame.set_ntp_time_ms(5555);
  return frame;
}

// Passing this information to Encode is what makes a frame count in the delay statistics.
CodecSpecificInfo H264Info() {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  return info;
}

class H264EncoderImplTest : public ::testing::Test {
 protected:
  H264EncoderImplTest() {
    // Has to be in place before the first encoder is made, because FakeCreate already reads it.
    g_state = &state_;
    // Metrics outlive a single test, so counts are brought back to zero here.
    metrics::Reset();
  }
  // Encoders held by a test body are gone by now, so their FakeDestroy calls still found the
  // state.
  ~H264EncoderImplTest() override { g_state = nullptr; }

  std::unique_ptr<H264EncoderImpl> MakeEncoder() {
    return std::make_unique<H264EncoderImpl>(&clock_, OpenH264EncoderApi{&FakeCreate, &FakeDestroy});
  }
  // An initialised encoder with a callback, producing one NAL unit per frame.
  std::unique_ptr<H264EncoderImpl> ReadyEncoder(int mode = 0) {
    auto encoder = MakeEncoder();
    const VideoCodec codec = Settings(mode);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
    encoder->RegisterEncodeCompleteCallback(&callback_);
    // Overwrites the scripted output, so a test that wants other bytes must set them after calling
    // ReadyEncoder.
    state_.layer_bytes = {{0, 0, 0, 1, 0x65, 0xAA}};
    state_.layer_nals = {{6}};
    return encoder;
  }

  FakeState state_;
  SteppingClock clock_;
  RecordingCallback callback_;
  test::LogCapture log_;
};

// Covers the fields that depend on the mode. Profile 66 is baseline and 100 is high; the 51, 0 and
// 26 of the screen rows are the fake's defaults, which shows that a screen encoder's QP fields are
// left as OpenH264 gave them.
TEST_F(H264EncoderImplTest, ParameterSetFollowsTheContentModeAndClearMode) {
  struct Row {
    const char* name;
    int mode;
    int clear_mode;  // -1 untouched, else the flag set before InitEncode
    bool clear_again_off;
    int usage, rc_mode, profile, max_qp, min_qp, base_qp;
  };
  const Row rows[] = {
      {"camera: bitrate control, baseline, QP 5..53, base 18", 0, -1, false, 0, 1, 66, 53, 5, 18},
      {"screen: quality control, high, QP as OpenH264 sets it", 1, -1, false, 1, 0, 100, 51, 0, 26},
      {"clear mode caps a camera encoder at 43", 0, 1, false, 0, 1, 66, 43, 5, 18},
      {"clear mode switched off again gives 53", 0, 1, true, 0, 1, 66, 53, 5, 18},
      {"clear mode before setup leaves a screen encoder's QP alone", 1, 1, false, 1, 0, 100, 51, 0, 26},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto encoder = MakeEncoder();
    // Called before InitEncode, when there is no encoder to update, so this checks that the stored
    // ceiling is picked up during setup.
    if (row.clear_mode >= 0) encoder->SetClearMode(row.clear_mode == 1);
    if (row.clear_again_off) encoder->SetClearMode(false);
    const VideoCodec codec = Settings(row.mode);
    ASSERT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
    // A reference to the fake's copy, which holds the set from this row's InitEncode.
    const SEncParamExt& p = state_.initialized;
    EXPECT_EQ(p.iUsageType, row.usage);
    EXPECT_EQ(p.iRCMode, row.rc_mode);
    EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, row.profile);
    EXPECT_EQ(p.iMaxQp, row.max_qp);
    EXPECT_EQ(p.iMinQp, row.min_qp);
    EXPECT_EQ(p.sSpatialLayers[0].iDLayerQp, row.base_qp);
  }
}

// Gives settings that differ from the expected values in several places, to show which inputs
// count: the core count and the key frame interval, for instance, change nothing here.
TEST_F(H264EncoderImplTest, CommonFieldsAreTheSameForEveryMode) {
  auto encoder = MakeEncoder();
  VideoCodec codec = Settings(0);
  codec.targetBitrate = 0;  // falls back to the start bitrate
  codec.codecSpecific.h264.frameDroppingOn = true;
  codec.codecSpecific.h264.keyFrameInterval = 90;  // not used
  ASSERT_EQ(encoder->InitEncode(&codec, 4, 1200), 0);
  const SEncParamExt& p = state_.initialized;
  const SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  // The target of 0 is replaced by the start bitrate of 600 kbit/s, and the spatial layer gets the
  // same figure as the whole stream.
  EXPECT_EQ(p.iTargetBitrate, 600000);
  EXPECT_EQ(layer.iSpatialBitrate, 600000);
  EXPECT_EQ(p.iMaxBitrate, 1500000);
  EXPECT_EQ(layer.iMaxSpatialBitrate, 1500000);
  EXPECT_EQ(p.iPicWidth, 640);
  EXPECT_EQ(p.iPicHeight, 360);
  EXPECT_EQ(layer.iVideoWidth, 640);
  EXPECT_EQ(layer.iVideoHeight, 360);
  EXPECT_EQ(p.fMaxFrameRate, 30.0f);
  EXPECT_EQ(layer.fFrameRate, 30.0f);
  EXPECT_EQ(p.iComplexityMode, LOW_COMPLEXITY);
  EXPECT_EQ(p.iTemporalLayerNum, 1);
  EXPECT_EQ(p.iSpatialLayerNum, 1);
  EXPECT_EQ(p.uiIntraPeriod, 300u);
  EXPECT_EQ(p.eSpsPpsIdStrategy, INCREASING_ID);
  EXPECT_FALSE(p.bPrefixNalAddingCtrl);
  // Follows frameDroppingOn, which was switched on above.
  EXPECT_TRUE(p.bEnableFrameSkip);
  EXPECT_EQ(p.uiMaxNalSize, 0u);
  EXPECT_TRUE(p.bEnableLongTermReference);
  EXPECT_EQ(p.iLTRRefNum, 30);
  EXPECT_EQ(p.iLtrMarkPeriod, 30u);
  // Stays 0 although InitEncode was told of four cores.
  EXPECT_EQ(p.iMultipleThreadIdc, 0);
  EXPECT_EQ(p.iLoopFilterDisableIdc, 0);
  EXPECT_EQ(p.iLoopFilterAlphaC0Offset, 6);
  EXPECT_EQ(p.iLoopFilterBetaOffset, 6);
  EXPECT_FALSE(p.bEnableDenoise);
  EXPECT_TRUE(p.bEnableBackgroundDetection);
  EXPECT_TRUE(p.bEnableAdaptiveQuant);
  EXPECT_TRUE(p.bEnableFrameCroppingFlag);
  EXPECT_TRUE(p.bEnableSceneChangeDetect);
  EXPECT_EQ(layer.sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
  // Not derived from the core count either: the dump test passes one core and also sees 4.
  EXPECT_EQ(layer.sSliceArgument.uiSliceNum, 4u);
  EXPECT_EQ(layer.sSliceArgument.uiSliceMbNum[0], 960u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(layer.sSliceArgument.uiSliceMbNum[i], 0u) << i;
  // Stays 1350 although the payload size passed to InitEncode was 1200.
  EXPECT_EQ(layer.sSliceArgument.uiSliceSizeConstraint, 1350u);
  // Comparing the whole vector also shows that the format was set exactly once.
  EXPECT_EQ(state_.data_formats, std::vector<int>{videoFormatI420});
}

// Pins the logged text line by line, including labels, padding and order, so any change to the
// dump has to be made here too.
TEST_F(H264EncoderImplTest, ParameterDumpGolden) {
  auto encoder = MakeEncoder();
  const VideoCodec codec = Settings(0);
  ASSERT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
  const std::string hashes(61, '#');
  // Pads the label to 51 columns before the value: "Width" gets 46 spaces. A longer label would be
  // cut off by resize.
  auto line = [](std::string label, const char* value) {
    label.resize(51, ' ');
    return label + value;
  };
  // Labels are spelled exactly as the dump prints them. The target here is 800000 because the
  // settings carry a nonzero target, so the start bitrate is not used.
  const std::vector<std::string> expected = {
      " ",
      hashes,
      "#          H264 Encoding Parameter Setting:                 #",
      hashes,
      line("InputYUVFmt", "23"),
      line("Porfile", "66"),
      line("Width", "640"),
      line("Height", "360"),
      line("GopSize", "300"),
      line("iRCMode", "1"),
      line("FrameRate", "30"),
      line("TargetBitrate", "800000"),
      line("MaxBitrate", "1500000"),
      line("EnableLongTermReference", "1"),
      line("LtrMarkPeriod", "30"),
      line("TemporalLayerNum", "1"),
      line("SpatialLayerNum", "1"),
      line("EnableFrameCroppingFlag", "1"),
      line("LoopFilterDisableIdc", "0"),
      line("LoopFilterAlphaC0Offset", "6"),
      line("LoopFilterBetaOffset", "6"),
      line("MultipleThreadIdc", "0"),
      line("iUsageType", "0"),
      line("EnableSceneChangeDetect", "1"),
      line("EnableBackgroundDetection", "1"),
      line("EnableAdaptiveQuant", "1"),
      line("EnableDenoise", "0"),
      line("EnableFrameSkip", "0"),
      line("MaxQp", "53"),
      line("MinQp", "5"),
      line("DLayerQp", "18"),
      line("UiSliceSizeConstraint", "1350"),
      line("UiSliceNum", "4"),
      line("UiSliceMode", "0"),
      hashes,
      hashes,
      " ",
  };
  std::vector<std::string> logged;
  bool in_dump = false;
  for (const test::CapturedLine& l : log_.lines()) {
    // The dump opens and closes with a line of one space, so each such line toggles in_dump. Both
    // are kept because they belong to the expected text, while messages outside the pair are
    // ignored.
    if (l.message == " ") {
      in_dump = !in_dump;
      logged.push_back(l.message);
      continue;
    }
    if (in_dump) {
      EXPECT_EQ(l.severity, LS_INFO);
      logged.push_back(l.message);
    }
  }
  EXPECT_EQ(logged, expected);
  // The static function must give the same lines from the recorded parameters, so the log and the
  // function cannot drift apart.
  EXPECT_EQ(H264EncoderImpl::ParameterDump(state_.initialized, videoFormatI420), expected);
}

TEST_F(H264EncoderImplTest, InitEncodeRefusals) {
  struct Row {
    const char* name;
    // A lambda without captures converts to this function pointer. It changes either the settings
    // or the fake's answers.
    void (*change)(VideoCodec&, FakeState&);
    bool null_settings;
    int32_t result;
    // Null where no particular log text is required.
    const char* line;
  };
  const Row rows[] = {
      {"no settings", [](VideoCodec&, FakeState&) {}, true, -4, nullptr},
      {"not H.264", [](VideoCodec& c, FakeState&) { c.codecType = kVideoCodecVP8; }, false, -4, nullptr},
      {"frame rate 0", [](VideoCodec& c, FakeState&) { c.maxFramerate = 0; }, false, -4, nullptr},
      {"width 0", [](VideoCodec& c, FakeState&) { c.width = 0; }, false, -4, nullptr},
      {"height 0", [](VideoCodec& c, FakeState&) { c.height = 0; }, false, -4, nullptr},
      {"content mode 2", [](VideoCodec& c, FakeState&) { c.mode = static_cast<VideoCodecMode>(2); }, false, -4,
       nullptr},
      {"OpenH264 cannot create", [](VideoCodec&, FakeState& s) { s.create_result = 1; }, false, -1,
       "Failed to create OpenH264 encoder"},
      {"OpenH264 refuses the parameters", [](VideoCodec&, FakeState& s) { s.initialize_result = 3; }, false, -1,
       "Failed to initialize OpenH264 encoder:3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Results set by an earlier row would otherwise carry over. The earlier encoder is already
    // destroyed, so its calls do not count in the fresh state.
    state_ = FakeState();
    metrics::Reset();
    log_.Clear();
    auto encoder = MakeEncoder();
    VideoCodec codec = Settings(0);
    row.change(codec, state_);
    EXPECT_EQ(encoder->InitEncode(row.null_settings ? nullptr : &codec, 1, 1200), row.result);
    if (row.line) {
      EXPECT_TRUE(log_.Contains(row.line));
    }
    // Refused: released, nothing left over, both events reported once.
    EXPECT_EQ(state_.created, state_.destroyed);
    // The init event marks an attempt, not a success, so it is expected even for refused settings.
    EXPECT_EQ(metrics::NumEvents(kEvent, 0), 1);
    EXPECT_EQ(metrics::NumEvents(kEvent, 1), 1);
    // Registered first because a missing callback also gives -7; this way the answer can come only
    // from the missing initialisation.
    encoder->RegisterEncodeCompleteCallback(&callback_);
    EXPECT_EQ(encoder->Encode(Frame(), nullptr, nullptr), -7);
  }
}

// Validation failure must not leave the earlier encoder running: the first instance is destroyed
// and Encode answers -7, although the callback from ReadyEncoder was registered.
TEST_F(H264EncoderImplTest, ARefusedSecondInitEncodeLeavesTheEncoderReleased) {
  auto encoder = ReadyEncoder();
  VideoCodec codec = Settings(0);
  codec.width = 0;
  EXPECT_EQ(encoder->InitEncode(&codec, 1, 1200), -4);
  EXPECT_EQ(state_.created, state_.destroyed);
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, nullptr), -7);
}

TEST_F(H264EncoderImplTest, EncodeRefusals) {
  struct Row {
    const char* name;
    bool initialise;
    bool callback;
    int width, height;  // 0: no picture
    int32_t result;
    const char* line;
  };
  const Row rows[] = {
      {"not initialised", false, true, 640, 360, -7, nullptr},
      {"no picture", true, true, 0, 0, -4, nullptr},
      {"no callback", true, false, 640, 360, -7,
       "InitEncode() has been called, but a callback function has not been set with "
       "RegisterEncodeCompleteCallback()"},
      {"another size", true, true, 1280, 720, -5,
       "Encoder initialized for 640x360 but trying to encode 1280x720 frame."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state_ = FakeState();
    metrics::Reset();
    log_.Clear();
    auto encoder = MakeEncoder();
    const VideoCodec codec = Settings(0);
    if (row.initialise) {
      ASSERT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
    }
    if (row.callback) encoder->RegisterEncodeCompleteCallback(&callback_);
    // A default VideoFrame has no picture buffer, which is the case the zero size stands for.
    const VideoFrame frame = row.width ? Frame(row.width, row.height) : VideoFrame();
    EXPECT_EQ(encoder->Encode(frame, nullptr, nullptr), row.result);
    // The second call shows what repeats and what does not: the result and the log line come
    // twice, the error event once per encoder.
    EXPECT_EQ(encoder->Encode(frame, nullptr, nullptr), row.result);
    if (row.line) {
      EXPECT_EQ(log_.Count(row.line), 2u);
    }
    EXPECT_EQ(state_.encode_calls, 0);
    // Counted on entry, so refused pictures are included.
    EXPECT_EQ(encoder->raw_picture_count(), 2u);
    EXPECT_EQ(metrics::NumEvents(kEvent, 1), 1);
  }
  // The callback is shared by all rows, so one check at the end covers them.
  EXPECT_TRUE(callback_.images.empty());
}

// An empty frame request succeeds without reaching OpenH264, a delta request encodes as usual, and
// a key request forces an intra picture before encoding.
TEST_F(H264EncoderImplTest, FrameTypesAskedFor) {
  auto encoder = ReadyEncoder();
  const std::vector<FrameType> empty{kEmptyFrame};
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, &empty), 0);
  EXPECT_EQ(state_.encode_calls, 0);
  EXPECT_EQ(encoder->raw_picture_count(), 1u);
  EXPECT_TRUE(callback_.images.empty());

  const std::vector<FrameType> key{kVideoFrameKey};
  const std::vector<FrameType> delta{kVideoFrameDelta};
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, &delta), 0);
  EXPECT_TRUE(state_.forced_intra_layers.empty());
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, &key), 0);
  // The earlier delta request added nothing; the single entry is the key request, sent with layer
  // -1 instead of a particular layer.
  EXPECT_EQ(state_.forced_intra_layers, std::vector<int>{-1});
  EXPECT_EQ(log_.Count("H264EncoderImpl::Encode() - force one key frame"), 1u);
  // Two pictures from three calls: the empty request delivered none.
  EXPECT_EQ(callback_.images.size(), 2u);
}

TEST_F(H264EncoderImplTest, OpenH264FrameTypesMapToImageFrameTypes) {
  struct Row {
    const char* name;
    int openh264;
    FrameType expected;
    bool warned;
  };
  const Row rows[] = {
      {"invalid is empty", videoFrameTypeInvalid, kEmptyFrame, false},
      {"IDR is key", videoFrameTypeIDR, kVideoFrameKey, false},
      {"I is delta", videoFrameTypeI, kVideoFrameDelta, false},
      {"P is delta", videoFrameTypeP, kVideoFrameDelta, false},
      {"skip is delta", videoFrameTypeSkip, kVideoFrameDelta, false},
      {"mixed is delta", videoFrameTypeIPMixed, kVideoFrameDelta, false},
      // 7 lies outside the named types but inside the enum's range, so reading it is defined.
      {"unknown is delta with a warning", 7, kVideoFrameDelta, true},
  };
  auto encoder = ReadyEncoder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without clearing, a warning from an earlier row would be found again.
    log_.Clear();
    callback_.images.clear();
    state_.frame_type = static_cast<EVideoFrameType>(row.openh264);
    ASSERT_EQ(encoder->Encode(Frame(), nullptr, nullptr), 0);
    ASSERT_EQ(callback_.images.size(), 1u);
    EXPECT_EQ(callback_.images[0].frameType, row.expected);
    EXPECT_EQ(log_.Contains("Unknown EVideoFrameType: 7"), row.warned);
  }
}

TEST_F(H264EncoderImplTest, EachNalUnitIsOneFragmentWithoutItsStartCode) {
  auto encoder = ReadyEncoder();
  // Two layers: SPS and PPS in the first, one slice in the second.
  state_.layer_bytes = {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {0, 0, 0, 1, 0x65, 4, 5, 6}};
  state_.layer_nals = {{7, 6}, {8}};
  const CodecSpecificInfo info = H264Info();
  VideoFrame frame = Frame();
  ASSERT_EQ(encoder->Encode(frame, &info, nullptr), 0);
  ASSERT_EQ(callback_.images.size(), 1u);
  const EncodedImage& image = callback_.images[0];
  const std::vector<uint8_t> all = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6};
  EXPECT_EQ(callback_.bytes[0], all);
  const RTPFragmentationHeader& f = callback_.fragmentations[0];
  // The units are 7, 6 and 8 bytes long and so start at 0, 7 and 13 in the joined buffer. Skipping
  // four bytes of start code gives offsets 4, 11 and 17 and lengths 3, 2 and 4. The offsets run on
  // across the layer boundary.
  EXPECT_EQ(f.fragmentationOffset, (std::vector<size_t>{4, 11, 17}));
  EXPECT_EQ(f.fragmentationLength, (std::vector<size_t>{3, 2, 4}));
  EXPECT_EQ(image.encodedWidth, 640u);
  EXPECT_EQ(image.encodedHeight, 360u);
  EXPECT_EQ(image.timestamp, 9000u);
  EXPECT_EQ(image.ntpTimeMs, 5555);
  EXPECT_EQ(image.captureTimeMs, 1234);
  EXPECT_EQ(image.rotation, kVideoRotation_90);
  EXPECT_TRUE(image.completeFrame);
  // This is the capacity of the buffer, 345600 bytes for an I420 picture, not the 21 bytes in use.
  EXPECT_EQ(image.size, 640u * 360u * 3 / 2);
  // The caller's pointer is handed on as it is.
  EXPECT_EQ(callback_.infos[0], &info);
  EXPECT_EQ(encoder->encoded_count(), 1u);
}

// The buffer starts at the raw picture size, which a tiny picture can exceed when encoded. 16 x 16
// x 3 / 2 is 384 bytes, and the 500 bytes of output force it to grow.
TEST_F(H264EncoderImplTest, OutputLargerThanThePictureGrowsTheBuffer) {
  auto encoder = MakeEncoder();
  const VideoCodec codec = Settings(0, 16, 16);  // 384 bytes of I420
  ASSERT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
  encoder->RegisterEncodeCompleteCallback(&callback_);
  std::vector<uint8_t> big(500, 0x11);
  std::memcpy(big.data(), kStartCodeForTest, 4);
  state_.layer_bytes = {big};
  state_.layer_nals = {{500}};
  ASSERT_EQ(encoder->Encode(Frame(16, 16), nullptr, nullptr), 0);
  EXPECT_TRUE(log_.Contains(
      "Encoding produced more bytes than the original image data! Original bytes: 384, encoded bytes: 500."));
  ASSERT_EQ(callback_.images.size(), 1u);
  // The buffer grows to what this output needs, and no byte is lost on the way.
  EXPECT_EQ(callback_.images[0].size, 500u);
  EXPECT_EQ(callback_.bytes[0], big);
  // The grown buffer stays: the same output again is not warned about.
  log_.Clear();
  ASSERT_EQ(encoder->Encode(Frame(16, 16), nullptr, nullptr), 0);
  EXPECT_FALSE(log_.Contains("Encoding produced more bytes"));
}

TEST_F(H264EncoderImplTest, EmptyOutputAndEncodeFailure) {
  auto encoder = ReadyEncoder();
  // With no layers EncodeFrame still succeeds, so this is a frame without output rather than an
  // error: it is counted, and the callback is not called.
  state_.layer_bytes.clear();
  state_.layer_nals.clear();
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, nullptr), 0);
  EXPECT_EQ(encoder->zero_length_count(), 1u);
  EXPECT_TRUE(callback_.images.empty());

  state_.encode_result = 7;
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, nullptr), -1);
  EXPECT_TRUE(log_.Contains("OpenH264 frame encoding failed, EncodeFrame returned 7."));
  EXPECT_EQ(encoder->encode_error_count(), 1u);
  EXPECT_EQ(metrics::NumEvents(kEvent, 1), 1);

  // Only that frame is lost.
  state_.encode_result = 0;
  state_.layer_bytes = {{0, 0, 0, 1, 0x41, 9}};
  state_.layer_nals = {{6}};
  EXPECT_EQ(encoder->Encode(Frame(), nullptr, nullptr), 0);
  EXPECT_EQ(callback_.images.size(), 1u);
  // The empty, the failed and the good frame all count as raw pictures; the next check counts the
  // good one alone.
  EXPECT_EQ(encoder->raw_picture_count(), 3u);
  EXPECT_EQ(encoder->encoded_count(), 1u);
}

// The statistics appear in a single log line written by the destructor, so each row lets an
// encoder go out of scope and then searches the log.
TEST_F(H264EncoderImplTest, DestructionLineCarriesTheStatistics) {
  struct Row {
    const char* name;
    std::vector<int64_t> steps;  // clock step while each frame encodes; -1 without H.264 information
    const char* expected;
  };
  // The three delays 4, 10 and 7 add up to 21, which gives the average of 7. In the last row the
  // untimed frame must not pull the minimum down to 0.
  const Row rows[] = {
      {"never encoded", {},
       "~H264EncoderImpl dtor, mRawPicCnt:0, mEncodedCnt:0, deltaTimeSec:0, encode_rate:0,mEncodeErrCnt:0,"
       "mEncodedLenIsZeroCnt:0,MinEncodeDelayTime:0,MaxEncodeDelayTime:0,AaverageDelayTime:0"},
      {"one frame: the sum is the average", {7},
       ",MinEncodeDelayTime:7,MaxEncodeDelayTime:7,AaverageDelayTime:7"},
      {"three frames", {4, 10, 7}, "mRawPicCnt:3, mEncodedCnt:3,"},
      {"three frames: delays", {4, 10, 7}, ",MinEncodeDelayTime:4,MaxEncodeDelayTime:10,AaverageDelayTime:7"},
      {"frames without H.264 information are not timed", {5, -1}, ",MinEncodeDelayTime:5,MaxEncodeDelayTime:5,"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log_.Clear();
    {
      // The clock is shared by the rows, so it is held still while the encoder is built.
      clock_.step_ms = 0;
      auto encoder = ReadyEncoder();
      const CodecSpecificInfo info = H264Info();
      for (int64_t step : row.steps) {
        // The measured delay equals one step, which requires exactly one step between the reading
        // at the start and the one at the end of a frame.
        clock_.step_ms = step < 0 ? 0 : step;
        ASSERT_EQ(encoder->Encode(Frame(), step < 0 ? nullptr : &info, nullptr), 0);
      }
      // Stops the clock before the destructor runs at the end of the block.
      clock_.step_ms = 0;
    }
    EXPECT_TRUE(log_.Contains(row.expected)) << testing::PrintToString(log_.messages());
  }
}

// The lifetime is cut to whole seconds before dividing: 2500 ms become 2, and 5 frames over 2
// seconds give 2.5. Dividing by 2.5 seconds would give 2.
TEST_F(H264EncoderImplTest, EncodeRateOverTheEncodersLifetime) {
  {
    auto encoder = ReadyEncoder();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(encoder->Encode(Frame(), nullptr, nullptr), 0);
    clock_.AdvanceTimeMilliseconds(2500);
  }
  EXPECT_TRUE(log_.Contains("mEncodedCnt:5, deltaTimeSec:2, encode_rate:2.5,"));
}

TEST_F(H264EncoderImplTest, SetRatesReachesOpenH264) {
  auto encoder = ReadyEncoder();
  // Kbit/s become bit/s on the way, so 450 arrives as 450000, while the frame rate is passed on as
  // a float.
  EXPECT_EQ(encoder->SetRates(450, 15), 0);
  // Zeros are passed on as well, without being replaced or refused.
  EXPECT_EQ(encoder->SetRates(0, 0), 0);
  ASSERT_EQ(state_.bitrate_options.size(), 2u);
  EXPECT_EQ(state_.bitrate_options[0].iLayer, SPATIAL_LAYER_ALL);
  EXPECT_EQ(state_.bitrate_options[0].iBitrate, 450000);
  EXPECT_EQ(state_.bitrate_options[1].iBitrate, 0);
  EXPECT_EQ(state_.frame_rate_options, (std::vector<float>{15.0f, 0.0f}));
  EXPECT_EQ(log_.Count(", bitrate=450, framerate=15"), 1u);
  EXPECT_TRUE(log_.Contains("H264EncoderImpl::SetRates, this:0X"));

  // Not initialised: only the stored values change.
  auto idle = MakeEncoder();
  EXPECT_EQ(idle->SetRates(300, 25), 0);
  // Still the two entries from the first encoder, so the idle one sent nothing.
  EXPECT_EQ(state_.bitrate_options.size(), 2u);
}

TEST_F(H264EncoderImplTest, ClearModeAppliesLiveToEveryMode) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // ReadyEncoder runs after this, so the two entries expected below come from the SetClearMode
    // calls alone.
    state_.param_ext_options.clear();
    auto encoder = ReadyEncoder(mode);
    EXPECT_EQ(encoder->SetClearMode(true), 0);
    EXPECT_EQ(encoder->SetClearMode(false), 0);
    ASSERT_EQ(state_.param_ext_options.size(), 2u);
    EXPECT_EQ(state_.param_ext_options[0].iMaxQp, 43);
    // Switching off gives 53 in screen mode too, although InitEncode had left that encoder at
    // OpenH264's own value of 51.
    EXPECT_EQ(state_.param_ext_options[1].iMaxQp, 53);
    // The whole parameter set goes again, not just the ceiling.
    EXPECT_EQ(state_.param_ext_options[0].iPicWidth, 640);
    EXPECT_EQ(state_.param_ext_options[0].sSpatialLayers[0].uiProfileIdc, mode == 0 ? 66 : 100);
  }
  // After Release only the stored value changes.
  auto encoder = ReadyEncoder();
  encoder->Release();
  state_.param_ext_options.clear();
  EXPECT_EQ(encoder->SetClearMode(true), 0);
  EXPECT_TRUE(state_.param_ext_options.empty());
  const VideoCodec codec = Settings(0);
  ASSERT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
  // The ceiling stored while released is used by the next InitEncode.
  EXPECT_EQ(state_.initialized.iMaxQp, 43);
}

// SetClearMode sends the complete stored set again, so that set has to follow SetRates or a switch
// would bring back the rates from InitEncode.
TEST_F(H264EncoderImplTest, ClearModeKeepsTheRatesSetSinceInitEncode) {
  auto encoder = ReadyEncoder();
  ASSERT_EQ(encoder->SetRates(300, 15), 0);
  // Zeros still go to OpenH264 as they are, but a stored set holding them
  // would be refused as a whole.
  ASSERT_EQ(encoder->SetRates(0, 0), 0);
  state_.param_ext_options.clear();
  ASSERT_EQ(encoder->SetClearMode(true), 0);
  ASSERT_EQ(state_.param_ext_options.size(), 1u);
  // Re-applying the parameter set must not undo the rate control's target.
  EXPECT_EQ(state_.param_ext_options[0].iTargetBitrate, 300000);
  // InitEncode had stored 800000 and 30, so 300000 here and 15 below can only come from the first
  // SetRates call; the zeros of the second left both unchanged.
  EXPECT_EQ(state_.param_ext_options[0].sSpatialLayers[0].iSpatialBitrate, 300000);
  EXPECT_EQ(state_.param_ext_options[0].fMaxFrameRate, 15.0f);
  EXPECT_EQ(state_.param_ext_options[0].sSpatialLayers[0].fFrameRate, 15.0f);
}

// Calls InitEncode twice without Release in between. The new size also has to replace the old one,
// or the 1280x720 frame would be refused with -5.
TEST_F(H264EncoderImplTest, SecondInitEncodeReleasesTheFirstInstance) {
  auto encoder = MakeEncoder();
  const VideoCodec camera = Settings(0);
  const VideoCodec screen = Settings(1, 1280, 720);
  ASSERT_EQ(encoder->InitEncode(&camera, 1, 1200), 0);
  ASSERT_EQ(encoder->InitEncode(&screen, 1, 1200), 0);
  EXPECT_EQ(state_.created, 2);
  // Just the camera instance is gone at this point; the screen instance follows when the encoder
  // itself is destroyed.
  EXPECT_EQ(state_.destroyed, 1);
  encoder->RegisterEncodeCompleteCallback(&callback_);
  state_.layer_bytes = {{0, 0, 0, 1, 0x65}};
  state_.layer_nals = {{5}};
  EXPECT_EQ(encoder->Encode(Frame(1280, 720), nullptr, nullptr), 0);
  encoder.reset();
  EXPECT_EQ(state_.destroyed, 2);
}

// With the real library: the address-sanitizer build's leak check sees
// the first instance when it is not released.
TEST(H264EncoderImplOpenH264Test, SecondInitEncodeLeaksNothing) {
  // The default arguments select the real clock and the real OpenH264 functions, so no fake state
  // is needed.
  H264EncoderImpl encoder;
  const VideoCodec camera = Settings(0);
  const VideoCodec screen = Settings(1, 320, 180);
  ASSERT_EQ(encoder.InitEncode(&camera, 1, 1200), 0);
  ASSERT_EQ(encoder.InitEncode(&screen, 1, 1200), 0);
  RecordingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  EXPECT_EQ(encoder.Encode(Frame(320, 180), nullptr, nullptr), 0);
  ASSERT_EQ(callback.images.size(), 1u);
  // The first picture of a fresh encoder is a key frame even though none was asked for.
  EXPECT_EQ(callback.images[0].frameType, kVideoFrameKey);
}

TEST_F(H264EncoderImplTest, UsageEventsOncePerEncoder) {
  // A failing Uninitialize is only logged; the second InitEncode below still succeeds.
  state_.uninitialize_result = 2;
  {
    auto encoder = ReadyEncoder();
    const VideoCodec codec = Settings(0);
    ASSERT_EQ(encoder->InitEncode(&codec, 1, 1200), 0);
    EXPECT_TRUE(log_.Contains("OpenH264 encoder's Uninitialize() returned unsuccessful: 2"));
    EXPECT_EQ(encoder->Encode(Frame(320, 180), nullptr, nullptr), -5);
    // A second error of another kind, to show that the limit of one error event is per encoder and
    // not per cause.
    EXPECT_EQ(encoder->Encode(VideoFrame(), nullptr, nullptr), -4);
  }
  // Compares the complete set of samples, so an event with any other value would fail too.
  EXPECT_EQ(metrics::Samples(kEvent), (std::map<int, int>{{0, 1}, {1, 1}}));
  // A second encoder reports again.
  auto other = ReadyEncoder();
  // The metrics were not reset, so the new encoder's event adds to the first one's.
  EXPECT_EQ(metrics::NumEvents(kEvent, 0), 2);
}

// These calls are made without InitEncode, so their answers do not depend on an OpenH264 encoder
// being present.
TEST_F(H264EncoderImplTest, FixedAnswers) {
  auto encoder = MakeEncoder();
  EXPECT_EQ(encoder->ReservedOperation(), 0);
  EXPECT_EQ(encoder->SetPeriodicKeyFrames(true), -1);
  EXPECT_EQ(encoder->SetChannelParameters(10, 100), 0);
  EXPECT_FALSE(encoder->SupportsNativeHandle());
  EXPECT_STREQ(encoder->ImplementationName(), "unknown");
  EXPECT_TRUE(log_.Contains("H264EncoderImpl ctor"));
}

TEST(H264FactoryTest, CreatesTheOpenH264Encoder) {
  test::LogCapture log;
  // The factory returns a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<VideoEncoder> encoder(createH264EncoderImpl());
  ASSERT_NE(dynamic_cast<H264EncoderImpl*>(encoder.get()), nullptr);
  // The factory logs before it constructs, so its line comes ahead of the constructor's own
  // message.
  EXPECT_EQ(log.messages().front(), "Creating H264EncoderImpl");
}

}  // namespace h264_encoder_impl_test
}  // namespace vesmo
