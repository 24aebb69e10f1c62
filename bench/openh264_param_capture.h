// Benchmarks compare our H.264 encoder with raw OpenH264 run on the same
// parameter set: this records the set the encoder hands OpenH264.
#ifndef BENCH_OPENH264_PARAM_CAPTURE_H_
#define BENCH_OPENH264_PARAM_CAPTURE_H_

#include <wels/codec_api.h>

#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"

namespace bench {

// The set of the last InitializeExt through a capturing encoder.
inline SEncParamExt g_captured;

// Records the parameter set, forwarding everything to the real encoder.
class CapturingEncoder : public ISVCEncoder {
 public:
  explicit CapturingEncoder(ISVCEncoder* real) : real_(real) {}
  ISVCEncoder* real() { return real_; }
  int Initialize(const SEncParamBase* p) override { return real_->Initialize(p); }
  int InitializeExt(const SEncParamExt* p) override {
    g_captured = *p;
    return real_->InitializeExt(p);
  }
  int GetDefaultParams(SEncParamExt* p) override { return real_->GetDefaultParams(p); }
  int Uninitialize() override { return real_->Uninitialize(); }
  int EncodeFrame(const SSourcePicture* s, SFrameBSInfo* i) override { return real_->EncodeFrame(s, i); }
  int EncodeParameterSets(SFrameBSInfo* i) override { return real_->EncodeParameterSets(i); }
  int ForceIntraFrame(bool idr, int layer) override { return real_->ForceIntraFrame(idr, layer); }
  int SetOption(ENCODER_OPTION o, void* v) override { return real_->SetOption(o, v); }
  int GetOption(ENCODER_OPTION o, void* v) override { return real_->GetOption(o, v); }

 private:
  ISVCEncoder* real_;
};

inline int CapturingCreate(ISVCEncoder** encoder) {
  ISVCEncoder* real = nullptr;
  if (WelsCreateSVCEncoder(&real) != 0) return -1;
  *encoder = new CapturingEncoder(real);
  return 0;
}

inline void CapturingDestroy(ISVCEncoder* encoder) {
  auto* capturing = static_cast<CapturingEncoder*>(encoder);
  WelsDestroySVCEncoder(capturing->real());
  delete capturing;
}

inline vesmo::OpenH264EncoderApi CapturingApi() { return vesmo::OpenH264EncoderApi{&CapturingCreate, &CapturingDestroy}; }

}  // namespace bench

#endif  // BENCH_OPENH264_PARAM_CAPTURE_H_
