/*
 * Describes publish, subscribe and control requests as plain value types. Five small hierarchies
 * each have an abstract base with clone(), and the dynamic type says which kind of request it is.
 * Code holding a base pointer can copy a request without knowing that type, and the returned
 * unique_ptr owns the copy.
 */
#pragma once

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace crovik {

// Request descriptions the media side hands to the stack. Each family is
// copied through clone() when it crosses to the signalling thread.

class PublishParams {
 public:
  // Overrides copy-construct their own class from *this. A class derived further must override
  // clone again, or its copies would be sliced to the parent's type.
  virtual std::unique_ptr<PublishParams> clone() const = 0;
  // Clones are destroyed through a base pointer, which needs a virtual destructor to free the
  // derived fields.
  virtual ~PublishParams() = default;

  std::string sdp;
};

class PublishAudioParams : public PublishParams {
 public:
  std::unique_ptr<PublishParams> clone() const override { return std::make_unique<PublishAudioParams>(*this); }

  mervo::AudioSourceType audioSource = mervo::AudioSourceType::kMic;
  bool muted = false;
  bool floor = false;
  bool paused = false;
};

class PublishVideoParams : public PublishParams {
 public:
  std::unique_ptr<PublishParams> clone() const override { return std::make_unique<PublishVideoParams>(*this); }

  mervo::VideoSourceType videoSource = mervo::VideoSourceType::kCamera;
  bool muted = false;
  bool floor = false;
  bool paused = false;
  // Separate from layers, and nothing here ties the two together: whoever fills the list must set
  // the flag as well.
  bool hasSimulcast = false;
  SimulcastLayerList layers;
};

// For StreamKind::kAudioVideo: the audio part followed by the video part.
class PublishAudioVideoParams : public PublishParams {
 public:
  std::unique_ptr<PublishParams> clone() const override { return std::make_unique<PublishAudioVideoParams>(*this); }

  // The class derives from PublishParams directly, so a dynamic_cast to the audio or video class
  // gives null, and the flags need their prefixes to stay distinct.
  mervo::AudioSourceType audioSource = mervo::AudioSourceType::kMic;
  bool audioMuted = false;
  bool audioFloor = false;
  bool audioPaused = false;
  mervo::VideoSourceType videoSource = mervo::VideoSourceType::kCamera;
  bool videoMuted = false;
  bool videoFloor = false;
  bool videoPaused = false;
  bool hasSimulcast = false;
  SimulcastLayerList layers;
};

class SubscribeParams {
 public:
  virtual std::unique_ptr<SubscribeParams> clone() const = 0;
  virtual ~SubscribeParams() = default;

  std::string sdp;
  std::string streamId;
};

// Adds no field; the type itself says that the subscription is for audio.
class SubscribeAudioParams : public SubscribeParams {
 public:
  std::unique_ptr<SubscribeParams> clone() const override { return std::make_unique<SubscribeAudioParams>(*this); }
};

class SubscribeVideoParams : public SubscribeParams {
 public:
  std::unique_ptr<SubscribeParams> clone() const override { return std::make_unique<SubscribeVideoParams>(*this); }

  SimulcastRid rid = SimulcastRid::kNone;
};

// Has no common fields, so a receiver must find the derived type to reach the content.
class PublishControlParams {
 public:
  virtual std::unique_ptr<PublishControlParams> clone() const = 0;
  virtual ~PublishControlParams() = default;
};

class PublishControlSimulcastParams : public PublishControlParams {
 public:
  std::unique_ptr<PublishControlParams> clone() const override {
    return std::make_unique<PublishControlSimulcastParams>(*this);
  }

  SimulcastLayerList layers;
};

// Unrelated to PublishControlParams, so the compiler refuses one where the other is expected.
class SubscribeControlParams {
 public:
  virtual std::unique_ptr<SubscribeControlParams> clone() const = 0;
  virtual ~SubscribeControlParams() = default;
};

class SubscribeControlSimulcastParams : public SubscribeControlParams {
 public:
  std::unique_ptr<SubscribeControlParams> clone() const override {
    return std::make_unique<SubscribeControlSimulcastParams>(*this);
  }

  SimulcastRid rid = SimulcastRid::kNone;
};

class ControlCommandParams {
 public:
  virtual std::unique_ptr<ControlCommandParams> clone() const = 0;
  virtual ~ControlCommandParams() = default;

  std::string streamId;
  std::string member;
  int64_t publicationId = 0;
};

// Writes a class that adds just clone(). The body ends without a semicolon, so each use supplies
// it; clone must name the concrete class, which a shared base could not do.
#define CROVIK_CONTROL_COMMAND_PARAMS(Name)                                                              \
  class Name : public ControlCommandParams {                                                             \
   public:                                                                                               \
    std::unique_ptr<ControlCommandParams> clone() const override { return std::make_unique<Name>(*this); } \
  }

// The six classes add no fields and differ in type alone, so a handler must look at the dynamic
// type to know the command.
CROVIK_CONTROL_COMMAND_PARAMS(ControlCommandMuteAudioParams);
CROVIK_CONTROL_COMMAND_PARAMS(ControlCommandUnmuteAudioParams);
CROVIK_CONTROL_COMMAND_PARAMS(ControlCommandMuteVideoParams);
CROVIK_CONTROL_COMMAND_PARAMS(ControlCommandUnmuteVideoParams);
CROVIK_CONTROL_COMMAND_PARAMS(ControlCommandPauseVideoParams);
CROVIK_CONTROL_COMMAND_PARAMS(ControlCommandResumeVideoParams);

#undef CROVIK_CONTROL_COMMAND_PARAMS

}  // namespace crovik
