#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A PulseAudio daemon of the test's own: its own runtime and home folders, a
// startup script that loads only the native protocol on a socket in that
// folder, no network port and no D-Bus. While it lives, PULSE_SERVER (and the
// client's cookie and configuration) of this process point at it, so libpulse
// clients of the test and the pactl/paplay/parec children reach only it.
// Devices are made with pactl: null sinks, and "microphones" remapped from a
// null sink's monitor, fed by playing into that sink.
class PulseAudioDaemon {
 public:
  static constexpr int kReadyRounds = 400;
  static constexpr int kReadyPauseMs = 25;
  using Properties = std::map<std::string, std::string>;

  struct Result {
    int code = -1;
    std::string out;
    std::string err;
  };

  // A child such as paplay or parec; stopped (SIGTERM, reaped) with the object.
  class Child {
   public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the child to end by itself; its exit code (-1 when killed).
    int wait();
    // True once the child has ended (reaps it).
    bool finished();
    void stop();

   private:
    pid_t pid_;
    int code_ = -1;
  };

  static bool installed();
  // Null, with the reason in *why, when pulseaudio is not installed. Throws
  // std::runtime_error (with the daemon's log) when it is but does not answer.
  static std::unique_ptr<PulseAudioDaemon> start(std::string* why);
  ~PulseAudioDaemon();  // stops the daemon, restores the environment, removes the folder
  PulseAudioDaemon(const PulseAudioDaemon&) = delete;
  PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;

  std::string serverAddress() const;  // "unix:<folder>/native"
  // What a child process needs to reach only this daemon (PULSE_SERVER, its
  // cookie and client configuration), while another daemon holds this
  // process's own variables.
  std::map<std::string, std::string> clientEnvironment() const;
  const std::filesystem::path& dir() const { return dir_; }
  std::string log() const;

  // pactl with these arguments (no shell in between).
  Result pactl(const std::vector<std::string>& arguments) const;

  // module-null-sink; the module index, or -1 (the failure in *error when given).
  // Properties go into sink_properties; a null sink without device.class is
  // of class "abstract".
  int loadNullSink(const std::string& name, const Properties& properties, int rate = 48000, int channels = 2,
                   std::string* error = nullptr);
  // module-remap-source over `master` (e.g. "<sink>.monitor").
  int loadRemappedSource(const std::string& name, const std::string& master, const Properties& properties,
                         int rate = 48000, int channels = 2, std::string* error = nullptr);
  // A microphone: a feed sink "<name>_feed" of class "sound" and a source
  // `name` remapped from its monitor. The source's module index (the feed's
  // in *feedModule), or -1.
  int loadMicrophone(const std::string& name, const Properties& properties, int rate = 48000, int channels = 2,
                     int* feedModule = nullptr, std::string* error = nullptr);
  bool unloadModule(int module);

  bool setDefaultSink(const std::string& name);
  bool setDefaultSource(const std::string& name);
  std::string defaultSink() const;
  std::string defaultSource() const;
  // The first channel's raw volume (0..65536 = 100 %) of a sink or source, -1 when unknown.
  long sinkVolume(const std::string& name) const;
  long sourceVolume(const std::string& name) const;
  bool setSinkVolume(const std::string& name, const std::string& volume);  // pactl syntax: "32768", "50%"
  bool setSourceVolume(const std::string& name, const std::string& volume);
  bool setSourceMute(const std::string& name, bool mute);
  bool setSinkMute(const std::string& name, bool mute);

  // paplay of a sound file into a sink: started, or played to the end.
  std::unique_ptr<Child> startPlayback(const std::string& sink, const std::filesystem::path& file,
                                       const std::vector<std::string>& extra = {}) const;
  bool play(const std::string& sink, const std::filesystem::path& file) const;
  // parec from a source into a raw file (float32le unless `extra` says otherwise).
  std::unique_ptr<Child> startRecording(const std::string& source, const std::filesystem::path& file, int rate,
                                        int channels, const std::vector<std::string>& extra = {}) const;

 private:
  PulseAudioDaemon(pid_t pid, std::filesystem::path dir);
  std::unique_ptr<Child> spawn(const std::vector<std::string>& arguments, const std::filesystem::path& out) const;
  long volumeOf(const char* kind, const std::string& name) const;
  void restoreEnvironment();

  pid_t pid_;
  std::filesystem::path dir_;
  std::map<std::string, std::pair<bool, std::string>> savedEnvironment_;
};

}  // namespace testsupport
