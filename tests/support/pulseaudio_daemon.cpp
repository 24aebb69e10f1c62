/*
 * Runs a private PulseAudio server as a child process and drives it with the command-line clients.
 * start() lays out a temporary folder, forks the daemon and polls it with pactl until it answers,
 * while the constructor points this process's client variables at it. Loading modules and reading
 * or setting devices each run one short pactl child and judge it by exit code and captured output.
 * Playback and recording go through spawn() instead, whose Child owns a process that keeps
 * running. The variables are process-wide and each daemon saves what it found, so daemons alive
 * together must be destroyed in reverse order of creation.
 */
#include "tests/support/pulseaudio_daemon.h"

#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* kDaemon = "pulseaudio";
// The names below are files inside the daemon's own folder, so two daemons alive at once do not
// share a socket, script or log.
constexpr const char* kSocketName = "native";
constexpr const char* kScriptName = "daemon.pa";
constexpr const char* kDaemonLogName = "pulseaudio.log";
constexpr const char* kClientConfigName = "client.conf";
constexpr const char* kCookieName = "cookie";
// Variables of this process that point clients at the daemon.
constexpr const char* kClientVariables[] = {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"};

// Module arguments: a value with blanks goes in single quotes, property
// lists in their own quotes inside ("device.description='USB Mic'").
std::string propertyList(const PulseAudioDaemon::Properties& properties) {
  // The map is sorted by key, so {device.class: sound, device.description: mic_feed} becomes
  // device.class="sound" device.description="mic_feed". Values go in without escaping and must not
  // contain quotes themselves.
  std::string out;
  for (const auto& [key, value] : properties) {
    if (!out.empty()) out += ' ';
    out += key + "=\"" + value + "\"";
  }
  return out;
}

// pactl ends its answer with a newline, which would spoil a comparison with a device name. Only
// the end is cut; a text of blanks alone becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// In a forked child: the three descriptors become stdin, stdout and stderr,
// then `arguments` replaces the process.
[[noreturn]] void execWithStdio(const std::vector<std::string>& arguments, int in, int out, int err) {
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  // The pointers borrow from the strings in `arguments`, which stay alive until the new program
  // replaces this one.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // execvp finds the end of the list by this null. The _exit after it is reached only when the
  // program cannot be started, and it leaves without running the exit handlers copied from the
  // test process.
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Runs `arguments` with stdout and stderr into files; the exit code.
int runChild(const std::vector<std::string>& arguments, const std::filesystem::path& out,
             const std::filesystem::path& err) {
  // Blocks until the child ends. A program that cannot be started gives 127, while -1 means that
  // fork failed or a signal ended the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    execWithStdio(arguments, null, o, e);
  }
  if (pid < 0) return -1;
  int status = 0;
  // A signal handled by the test can interrupt the wait; without the retry the child would stay
  // unreaped and `status` unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Numbers the output files of pactl() and spawn(). Atomic, so calls from several threads do not
// write into the same file.
std::atomic<unsigned> outputCounter{0};

}  // namespace

// --- Child -----------------------------------------------------------------

PulseAudioDaemon::Child::~Child() { stop(); }

// Can be called again: the first call reaps the child and keeps its code, later ones return that
// code at once.
int PulseAudioDaemon::Child::wait() {
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Once reaped, the number may be given to an unrelated process, so stop() must not signal it
    // any more.
    pid_ = -1;
  }
  return code_;
}

bool PulseAudioDaemon::Child::finished() {
  if (pid_ <= 0) return true;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, so this call does not block and can
  // be polled.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return true;
}

// Does nothing once wait() or finished() has reaped the child. Otherwise it blocks until the child
// has ended, so a file the child was writing is no longer growing when this returns.
void PulseAudioDaemon::Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait();
}

// --- daemon ----------------------------------------------------------------

bool PulseAudioDaemon::installed() { return programOnPath(kDaemon) && programOnPath("pactl"); }

std::unique_ptr<PulseAudioDaemon> PulseAudioDaemon::start(std::string* why) {
  if (!installed()) {
    *why = "pulseaudio is not installed (Debian packages pulseaudio, pulseaudio-utils)";
    return nullptr;
  }
  // mkdtemp overwrites the six X in place, which is why the path is kept in a writable string and
  // read back into `dir` afterwards.
  std::string made = (std::filesystem::temp_directory_path() / "corandel-pulse-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) throw std::runtime_error("pulseaudio fixture: no temporary folder");
  const std::filesystem::path dir(made);
  for (const char* sub : {"run", "home", "state", "config"}) std::filesystem::create_directories(dir / sub);
  const std::filesystem::path socket = dir / kSocketName;
  {
    // Only the native protocol, on a socket inside the folder (mode 0700), so
    // anonymous access reaches no one but this test.
    std::ofstream script(dir / kScriptName);
    script << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n";
    // Both streams close at the end of this block, so script and configuration are complete on
    // disk before the daemon is forked.
    std::ofstream client(dir / kClientConfigName);
    // Without this, a client that finds no server could start one of its own outside this fixture.
    client << "autospawn = no\n";
  }
  const std::string script = (dir / kScriptName).string();
  const std::string log = (dir / kDaemonLogName).string();
  // Taken before the fork, so the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The daemon goes with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the test died between fork and prctl, the death signal would not come any more; a changed
    // parent id shows that case. The signal is tied to the thread that forked, so start() belongs
    // on a thread that lives as long as the daemon is needed.
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::execlp(kDaemon, kDaemon, "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // No object owns the folder yet, so it is removed by hand before the throw.
  if (pid < 0) {
    std::filesystem::remove_all(dir);
    throw std::runtime_error("pulseaudio fixture: fork failed");
  }
  // From here the object owns process and folder, so the throw at the end cleans up both.
  std::unique_ptr<PulseAudioDaemon> daemon(new PulseAudioDaemon(pid, dir));
  // 400 rounds of 25 ms give the daemon about 10 seconds, plus the time the pactl calls take.
  for (int round = 0; round < kReadyRounds; ++round) {
    int status = 0;
    // The daemon ended early and is reaped here. Clearing pid_ keeps the destructor from
    // signalling or waiting for a number that is no longer its own.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      daemon->pid_ = -1;
      break;
    }
    // The cheap test for the socket comes first, so no pactl is started before there is something
    // to connect to. The socket alone is not enough; only an answered request counts as ready.
    if (std::filesystem::exists(socket) && daemon->pactl({"info"}).code == 0) return daemon;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
  }
  // The log is read while the message is built, before unwinding destroys the daemon and removes
  // the folder with it.
  throw std::runtime_error("pulseaudio did not answer: " + daemon->log());
}

PulseAudioDaemon::PulseAudioDaemon(pid_t pid, std::filesystem::path dir) : pid_(pid), dir_(std::move(dir)) {
  for (const auto& [name, value] : clientEnvironment()) {
    const char* old = ::getenv(name.c_str());
    // The flag keeps a variable that was unset apart from one that was set but empty, so each can
    // be put back as it was.
    savedEnvironment_[name] = {old != nullptr, old != nullptr ? old : ""};
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

// The daemon is ended and reaped before its folder goes, because its socket, state and log live
// there. pid_ is -1 when start() already reaped it.
PulseAudioDaemon::~PulseAudioDaemon() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  restoreEnvironment();
  // The overload with an error code does not throw for file system errors, which would end the
  // process from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PulseAudioDaemon::restoreEnvironment() {
  for (const auto& [name, saved] : savedEnvironment_) {
    if (saved.first)
      ::setenv(name.c_str(), saved.second.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  savedEnvironment_.clear();
}

std::string PulseAudioDaemon::serverAddress() const { return "unix:" + (dir_ / kSocketName).string(); }

std::map<std::string, std::string> PulseAudioDaemon::clientEnvironment() const {
  // Same order as kClientVariables: the loop below pairs the two arrays by index, so a new
  // variable needs its value at the same position.
  const std::string values[] = {serverAddress(), (dir_ / kCookieName).string(), (dir_ / kClientConfigName).string()};
  std::map<std::string, std::string> environment;
  for (size_t i = 0; i < std::size(kClientVariables); ++i) environment[kClientVariables[i]] = values[i];
  return environment;
}

std::string PulseAudioDaemon::log() const { return readFileBytes(dir_ / kDaemonLogName); }

PulseAudioDaemon::Result PulseAudioDaemon::pactl(const std::vector<std::string>& arguments) const {
  // Taken once for both files, so the two outputs of one call carry the same number.
  const unsigned n = outputCounter.fetch_add(1);
  const std::filesystem::path out = dir_ / ("pactl-" + std::to_string(n) + ".out");
  const std::filesystem::path err = dir_ / ("pactl-" + std::to_string(n) + ".err");
  // The server is named on the command line, so the call reaches this daemon even while another
  // one holds PULSE_SERVER.
  std::vector<std::string> argv{"pactl", "--server=" + serverAddress()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Result result;
  result.code = runChild(argv, out, err);
  result.out = readFileBytes(out);
  result.err = readFileBytes(err);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);
  return result;
}

int PulseAudioDaemon::loadNullSink(const std::string& name, const Properties& properties, int rate, int channels,
                                   std::string* error) {
  std::vector<std::string> args{"load-module", "module-null-sink", "sink_name=" + name,
                                "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)};
  // No shell strips the quotes; they are for the module's own argument parser. The argument reads,
  // for example, sink_properties='device.class="sound" device.description="mic_feed"'.
  if (!properties.empty()) args.push_back("sink_properties='" + propertyList(properties) + "'");
  const Result r = pactl(args);
  if (r.code != 0) {
    if (error != nullptr) *error = r.err;
    return -1;
  }
  // On success pactl prints the index of the new module and a newline; stoi stops there, so "23\n"
  // gives 23.
  return std::stoi(r.out);
}

int PulseAudioDaemon::loadRemappedSource(const std::string& name, const std::string& master,
                                         const Properties& properties, int rate, int channels, std::string* error) {
  // `master` must already exist when this runs, which is why loadMicrophone creates the feed sink
  // first.
  std::vector<std::string> args{"load-module", "module-remap-source", "source_name=" + name, "master=" + master,
                                "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)};
  if (!properties.empty()) args.push_back("source_properties='" + propertyList(properties) + "'");
  const Result r = pactl(args);
  if (r.code != 0) {
    if (error != nullptr) *error = r.err;
    return -1;
  }
  return std::stoi(r.out);
}

// For the name "mic" this makes the sink "mic_feed" and the source "mic" on top of
// "mic_feed.monitor". What is played into "mic_feed" can then be recorded from "mic".
int PulseAudioDaemon::loadMicrophone(const std::string& name, const Properties& properties, int rate, int channels,
                                     int* feedModule, std::string* error) {
  const std::string feed = name + "_feed";
  const int feedIndex =
      loadNullSink(feed, {{"device.class", "sound"}, {"device.description", feed}}, rate, channels, error);
  if (feedIndex < 0) return -1;
  // Handed out before the remapping is tried, so the caller can still unload the feed when the
  // second step fails.
  if (feedModule != nullptr) *feedModule = feedIndex;
  return loadRemappedSource(name, feed + ".monitor", properties, rate, channels, error);
}

bool PulseAudioDaemon::unloadModule(int module) {
  return pactl({"unload-module", std::to_string(module)}).code == 0;
}

bool PulseAudioDaemon::setDefaultSink(const std::string& name) {
  return pactl({"set-default-sink", name}).code == 0;
}

bool PulseAudioDaemon::setDefaultSource(const std::string& name) {
  return pactl({"set-default-source", name}).code == 0;
}

std::string PulseAudioDaemon::defaultSink() const { return trimmed(pactl({"get-default-sink"}).out); }

std::string PulseAudioDaemon::defaultSource() const { return trimmed(pactl({"get-default-source"}).out); }

long PulseAudioDaemon::volumeOf(const char* kind, const std::string& name) const {
  // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."
  const Result r = pactl({std::string("get-") + kind + "-volume", name});
  if (r.code != 0) return -1;
  // The first colon ends "Volume", so the search starts behind it and finds the one after the
  // channel name. In the sample above these are positions 6 and 18, and the number starts at 20.
  // Without any colon, npos + 1 wraps to 0 and the search finds nothing either.
  const size_t colon = r.out.find(": ", r.out.find(':') + 1);
  if (colon == std::string::npos) return -1;
  try {
    // stol stops at the blank after the number, so "32768 /  50%" gives 32768. Text without a
    // leading number throws and counts as unknown.
    return std::stol(r.out.substr(colon + 2));
  } catch (const std::exception&) {
    return -1;
  }
}

long PulseAudioDaemon::sinkVolume(const std::string& name) const { return volumeOf("sink", name); }

long PulseAudioDaemon::sourceVolume(const std::string& name) const { return volumeOf("source", name); }

bool PulseAudioDaemon::setSinkVolume(const std::string& name, const std::string& volume) {
  return pactl({"set-sink-volume", name, volume}).code == 0;
}

bool PulseAudioDaemon::setSourceVolume(const std::string& name, const std::string& volume) {
  return pactl({"set-source-volume", name, volume}).code == 0;
}

bool PulseAudioDaemon::setSourceMute(const std::string& name, bool mute) {
  // An explicit 1 or 0 sets the state whatever it was before, so repeating the call changes
  // nothing.
  return pactl({"set-source-mute", name, mute ? "1" : "0"}).code == 0;
}

bool PulseAudioDaemon::setSinkMute(const std::string& name, bool mute) {
  return pactl({"set-sink-mute", name, mute ? "1" : "0"}).code == 0;
}

std::unique_ptr<PulseAudioDaemon::Child> PulseAudioDaemon::spawn(const std::vector<std::string>& arguments,
                                                                 const std::filesystem::path& out) const {
  // The first argument is the program and also names the error file, so the list must not be
  // empty. The file stays in the daemon's folder until the daemon is destroyed.
  const std::string err = (dir_ / (arguments[0] + "-" + std::to_string(outputCounter.fetch_add(1)) + ".err")).string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    // Opened for reading and writing, because it serves as stdin and, when no output file is
    // given, as stdout too.
    const int null = ::open("/dev/null", O_RDWR);
    const int o = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    execWithStdio(arguments, null, o, e);
  }
  // Null only when the fork fails. A program that cannot be started still gives a Child, whose
  // wait() returns 127.
  if (pid < 0) return nullptr;
  return std::make_unique<Child>(pid);
}

std::unique_ptr<PulseAudioDaemon::Child> PulseAudioDaemon::startPlayback(const std::string& sink,
                                                                         const std::filesystem::path& file,
                                                                         const std::vector<std::string>& extra) const {
  std::vector<std::string> args{"paplay", "--server=" + serverAddress(), "--device=" + sink};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file.string());
  // An empty path sends the player's stdout to /dev/null.
  return spawn(args, {});
}

// Blocks until the player has ended. False covers a failed fork as well as a non-zero exit.
bool PulseAudioDaemon::play(const std::string& sink, const std::filesystem::path& file) const {
  const std::unique_ptr<Child> child = startPlayback(sink, file);
  return child != nullptr && child->wait() == 0;
}

std::unique_ptr<PulseAudioDaemon::Child> PulseAudioDaemon::startRecording(const std::string& source,
                                                                          const std::filesystem::path& file, int rate,
                                                                          int channels,
                                                                          const std::vector<std::string>& extra) const {
  // Raw samples without a header, so the reader must know rate and channels: at 48000 Hz and 2
  // channels of 4 bytes, one second is 384000 bytes.
  std::vector<std::string> args{"parec",
                                "--server=" + serverAddress(),
                                "--device=" + source,
                                "--raw",
                                "--format=float32le",
                                "--rate=" + std::to_string(rate),
                                "--channels=" + std::to_string(channels)};
  args.insert(args.end(), extra.begin(), extra.end());
  // No file name is among the arguments, so the samples go to stdout, which spawn() points at
  // `file`. The recorder does not end by itself; the caller stops the Child and then reads the
  // file.
  return spawn(args, file);
}

}  // namespace testsupport
