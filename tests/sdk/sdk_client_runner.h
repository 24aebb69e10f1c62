#pragma once

// Runs the script's lines against the SDK, printing the echo of each
// command (secrets masked), what a call returns, and one error line for a
// line that cannot run; the program goes on after an error.

#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"
#include "tests/sdk/sdk_client_callback.h"
#include "tests/sdk/sdk_client_command.h"
#include "tests/sdk/sdk_client_output.h"

#include "mervo/mervo_sdk/include/mervo_custom_signature.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sdkclient {

// The program's virtual microphone and speaker, for the audio commands.
class VirtualAudio {
 public:
  struct Played {
    int64_t frames = 0;
    int64_t channels = 0;
    int64_t sampleRate = 0;
    int64_t unixMs = 0;  // when the frames were read
  };
  virtual ~VirtualAudio() = default;
  virtual void inputSine(double frequency, double dbfs) = 0;
  // False when the file cannot be read.
  virtual bool inputWav(const std::string& path) = 0;
  virtual void inputSilence() = 0;
  // What the speaker played so far into a 16-bit WAV file; none when it
  // cannot be written.
  virtual std::optional<Played> writePlayed(const std::string& path) = 0;
};

class ScriptRunner {
 public:
  // `destroy` ends the SDK instance (quit and the end of the input).
  ScriptRunner(mervo::NqRTCCloud* cloud, PrintingCallback* callback, LineWriter& out, CallbackLog& log,
               std::function<void()> destroy);

  // One line of the script; false once it was "quit".
  bool runLine(const std::string& line);
  // Lines until "quit" or the end of the input; false after "quit".
  bool runAll(std::istream& input);
  // Ends the instance once and prints {"type":"end","reason":...}.
  void finish(const char* reason);
  // The devices of the audio commands; without them those lines are errors.
  void setVirtualAudio(VirtualAudio* audio) { audio_ = audio; }

  // Video scenario: what the program gives the custom feed and
  // saveSpeakerPlayed (absent: those commands print an error).
  struct ScenarioHooks {
    // Packed I420 of test picture `number` at that size.
    std::function<void(uint32_t number, int width, int height, uint8_t* i420)> paintPattern;
    // Writes the speaker's first channel to the file; its rate and frames,
    // {"error": why} when the file cannot be written, or null when there is
    // no virtual speaker.
    std::function<nlohmann::json(const std::string& path)> saveSpeakerPlayed;
  };
  void setScenarioHooks(ScenarioHooks hooks) { hooks_ = std::move(hooks); }
  ~ScriptRunner();

 private:
  void run(const Command& command);
  void runVirtualAudio(const Command& command);

  mervo::NqRTCCloud* cloud_;
  PrintingCallback* callback_;
  LineWriter& out_;
  CallbackLog& log_;
  std::function<void()> destroy_;
  // The script's custom signature; kept while the SDK may call it.
  std::unique_ptr<mervo::MERVOCustomeSignatureCallback> signature_;
  std::vector<std::unique_ptr<mervo::MERVOCustomeSignatureCallback>> retired_;
  int64_t lineNumber_ = 0;
  bool finished_ = false;
  // Video scenario: the render callbacks' writers, every one kept to the end
  // (the SDK may still hold a replaced one).
  std::vector<std::unique_ptr<mervo::NqRTCVideoRenderCallback>> renderWriters_;
  ScenarioHooks hooks_;
  class CustomFeed;
  std::unique_ptr<CustomFeed> feed_;
  void stopFeed();
  VirtualAudio* audio_ = nullptr;
  // Loopback and audio frames: the audio frame writers, kept to the end
  // like the render writers.
  std::vector<std::unique_ptr<mervo::NqRTCAudioFramePlayCallback>> audioWriters_;
};

}  // namespace sdkclient
