#include "tests/meeting/meeting_fixture.h"

#include "tests/support/program.h"
#include "tests/support/scoped_environment.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <xcb/xcb.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace meetingtest {

namespace fs = std::filesystem;
using testsupport::XvfbDisplay;

namespace {

// The pause between two looks in windowTitled() and waitForLog(), so a result may be noticed about
// this much after it came true.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Wall-clock time and not the steady clock, because it goes into the launch record, which another
// process reads.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The record of a control call that lists things: the array itself, or the
// array under `key` of an object.
json listOf(const json& answer, const char* key) {
  // An answer of another shape gives an empty array, so the loops over it simply run zero times
  // and a polling test looks again.
  if (answer.is_array()) return answer;
  if (answer.is_object() && answer.contains(key) && answer[key].is_array()) return answer[key];
  return json::array();
}

// A missing key, a value that is no string and a parent that is no object all read as "". The
// library's own value() would throw on a value of the wrong type, which would end a poll early.
std::string textOf(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// googletest has no current test outside a running one, so the fixed name keeps the paths built
// from this valid.
std::string testName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
}

// The windows the window manager lists on a display: "<id> <desktop> <host> <title>" a line.
std::string listedWindows(const std::string& display) {
  // Setting DISPLAY through env reaches this one child and leaves the test process's own variable
  // alone, which matters when several clients have a display each.
  return testsupport::programOutput({"env", "DISPLAY=" + display, "wmctrl", "-l"});
}

}  // namespace

// Compares channel by channel and ignores alpha. With tolerance 10 a red of 30 accepts 20 to 40,
// and one channel outside its range is enough to refuse the colour.
bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// --- Services ---

std::string MeetingServices::skipReason() {
  // The first missing requirement is returned as the reason, and an empty string means the tests
  // can run. SetUp() asks this before it starts anything.
  if (!XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox) || !XvfbDisplay::toolsInstalled())
    return "Xvfb, openbox, xdotool, wmctrl or xwd is not installed";
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  // Root is checked by the effective user id, since that is what creating a network namespace goes
  // by.
  if (::geteuid() != 0 || !testsupport::programOnPath("ip")) return "network namespaces need root and ip netns";
  if (!testsupport::PulseAudioDaemon::installed()) return "pulseaudio is not installed";
  return {};
}

// When the RTC service is not running the constructor returns early and the other two servers are
// not started. The caller therefore has to look at skip before it uses this object, as SetUp()
// does.
MeetingServices::MeetingServices(const fs::path& folder, std::string* skip) {
  rtc_ = std::make_unique<testsupport::JanusRtcService>(folder / "rtc", kAppId, kUserSigPlaceholder, skip);
  if (!rtc_->running()) return;
  rtc_->reset();
  // The launch record's authorisation list stands in for the bearer.
  rtc_->call("POST", "http/config", {{"signature", {{"kind", 1}, {"pairs", {{kSignatureKey, kSignatureValue}}}}}});
  meeting_ = testsupport::ReferenceServer::start("meeting_service.py", {"--lenient"});
  // The same key and project are built into the client's dsn in start(), so both places have to
  // agree for a crash report to be taken.
  collector_ =
      testsupport::ReferenceServer::start("crash_collector.py", {"--key", kCollectorKey, "--project", kCollectorProject});
}

// A refusal becomes a test failure that does not stop the test: the exception is caught here, so
// addClient() still returns its client.
void MeetingServices::setHost(const std::string& accountId) {
  try {
    meeting_->call("POST", "ws/meeting", {{"meetingId", kMeetingId}, {"host", accountId}, {"creator", accountId}});
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << "the meeting service did not take the host: " << error.what();
  }
}

// Picks requests by method and by sender. The sender is matched as a prefix with its underscore,
// so "host9" does not pick up a request whose id starts with "host96_".
std::vector<json> MeetingServices::rtcMessages(const std::string& userId, const std::string& method) {
  std::vector<json> found;
  for (const json& m : listOf(rtc_->call("GET", "messages"), "messages")) {
    // Uses the parsed form if the record has one, else parses the raw text. That parse does not
    // throw: bad text gives a discarded value, which the is_object() test on the next line drops.
    const json request = m.contains("json") && m["json"].is_object() ? m["json"] : json::parse(textOf(m, "text"), nullptr, false);
    if (!request.is_object() || textOf(request, "method") != method) continue;
    // Request ids start with the sender's user id.
    if (textOf(request, "id").rfind(userId + "_", 0) != 0) continue;
    // The whole record is kept and not just the request, because callers also read its time_ms.
    found.push_back(m);
  }
  return found;
}

// Tells whether the user is in the room of kMeetingNumber at this moment. Entering takes time, so
// tests poll it.
bool MeetingServices::inRtcRoom(const std::string& userId) {
  for (const json& room : listOf(rtc_->call("GET", "rooms"), "rooms")) {
    if (textOf(room, "roomId") != kMeetingNumber) continue;
    for (const json& p : listOf(room.value("participants", json::array()), "participants"))
      if (textOf(p, "userId") == userId) return true;
  }
  return false;
}

// A record stays useful after its socket closed, and push() checks the "open" flag for that
// reason. Being listed here does not prove that the socket is still up.
std::vector<json> MeetingServices::meetingSockets(const std::string& accountId) {
  std::vector<json> found;
  for (const json& c : listOf(meeting_->call("GET", "ws/connections"), "connections"))
    if (textOf(c.value("query", json::object()), "accountId") == accountId) found.push_back(c);
  return found;
}

// Joins the commands of the account's sockets into one list, socket by socket. After a
// reconnection the list therefore holds the commands of both connections.
std::vector<json> MeetingServices::meetingCommands(const std::string& accountId, const std::string& command) {
  std::vector<json> found;
  for (const json& c : meetingSockets(accountId)) {
    for (const json& m : c.value("messages", json::array())) {
      // A copy, because the time is added to it below. A message without JSON gives null, which
      // textOf() reads as "" and so does not match a command's name.
      json body = m.contains("json") ? m["json"] : json();
      if (textOf(body, "command") != command) continue;
      // The time stands beside the message and not in it. Copying it in lets a test compare
      // moments with the command alone in hand.
      body["time_ms"] = m.value("time_ms", int64_t(0));
      found.push_back(std::move(body));
    }
  }
  return found;
}

// Gives the arrival times of binary frames, which tests count over a stretch of time to get a
// rate.
std::vector<int64_t> MeetingServices::meetingBinaryFrameTimes(const std::string& accountId) {
  std::vector<int64_t> times;
  for (const json& c : meetingSockets(accountId))
    for (const json& t : c.value("binary_times_ms", json::array()))
      if (t.is_number_integer()) times.push_back(t.get<int64_t>());
  // Times of several sockets are appended one list after another, so they need sorting to be in
  // order of time.
  std::sort(times.begin(), times.end());
  return times;
}

// Looks at what the service sent to the client, the opposite direction from meetingCommands().
// Without such a message the result is empty and not 0.
std::optional<int64_t> MeetingServices::meetingFirstSent(const std::string& accountId, const std::string& command) {
  std::optional<int64_t> first;
  for (const json& c : meetingSockets(accountId))
    for (const json& sent : c.value("sent", json::array()))
      if (textOf(sent.value("json", json::object()), "command") == command) {
        const int64_t at = sent.value("time_ms", int64_t(0));
        // Takes the smallest time and not the first found, since the order of the sockets need not
        // be the order of the sends.
        if (!first || at < *first) first = at;
      }
  return first;
}

// --- Clients ---

MeetingClient::MeetingClient(MeetingServices& services, const fs::path& folder, std::string accountId,
                             std::string name)
    : services_(services), folder_(folder), accountId_(std::move(accountId)), name_(std::move(name)) {
  // The client's environment points into this folder, and the logs and recordings are read back
  // from it, so two clients must not share one.
  for (const char* sub : {"config", "data", "cache", "home"}) fs::create_directories(folder_ / sub);
  std::string why;
  sound_ = testsupport::PulseAudioDaemon::start(&why);
  // A throw in the constructor skips the destructor's body. The members built so far are still
  // destroyed by themselves.
  if (!sound_) throw std::runtime_error("no sound server: " + why);
  // The chain stops at the first step that fails. The devices are loaded before they are made the
  // defaults, since a default has to name a device that exists.
  if (sound_->loadMicrophone("usb_mic", {{"device.bus", "usb"}, {"device.description", "USB Microphone"}},
                             kMicrophoneRate, kMicrophoneChannels) < 0 ||
      sound_->loadNullSink("usb_speaker", {{"device.class", "sound"}, {"device.bus", "usb"},
                                           {"device.description", "USB Speaker"}}) < 0 ||
      !sound_->setDefaultSource("usb_mic") || !sound_->setDefaultSink("usb_speaker"))
    throw std::runtime_error("the sound server took no devices: " + sound_->log());
  // The window manager is needed beyond placing windows: listedWindows() and currentDesktop() get
  // their answers from it through wmctrl.
  display_ = std::make_unique<XvfbDisplay>(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                           XvfbDisplay::WindowManager::Openbox);
  // Started here and not in start(), because its port has to be known when the client's
  // environment is put together.
  hostPeer_ = testsupport::ReferenceServer::start("host_link_peer.py");
}

MeetingClient::~MeetingClient() {
  // The recording and the client process use the sound server, the display and the peer, so they
  // go before those do.
  speakerRecording_.reset();
  process_.reset();
  hostPeer_.reset();
  // The later one first: each gives back the environment it found.
  display_.reset();
  // Last, because the recording and the client were connected to it.
  sound_.reset();
}

// The order is a contract with start(), which takes entries 0 to 3 as token, session id, password
// and SDK token. New secrets belong after those. Most carry the account id, so a leak shows whose
// it was.
std::vector<std::string> MeetingClient::secrets() const {
  return {"tok-" + accountId_ + "-4f1e", "sid-" + accountId_ + "-9a0c", "pw-meeting-96-c3", "jwt-" + accountId_ + "-77d2",
          kSignatureValue};
}

// Renders a test pattern into a raw NV12 file that start() hands to the client as a camera. It has
// to be called before start(), and more calls add more cameras. False means that no camera was
// added.
bool MeetingClient::useCamera(const std::string& lavfiSource, int frames, bool stamped) {
  // The first file is camera.nv12 and the second camera-2.nv12. A failed call adds nothing to
  // cameras_, so the next one reuses the name and ffmpeg's -y overwrites the file.
  const fs::path file =
      folder_ / (cameras_.empty() ? std::string("camera.nv12") : "camera-" + std::to_string(cameras_.size() + 1) + ".nv12");
  // The size is joined to the source by "=" if the source has no options yet, else by ":". So
  // "smptebars" becomes "smptebars=size=...", and "testsrc2=rate=5" becomes
  // "testsrc2=rate=5:size=...".
  const std::vector<std::string> command = {
      "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
      lavfiSource + (lavfiSource.find('=') == std::string::npos ? "=" : ":") + "size=" + std::to_string(kCameraWidth) +
          "x" + std::to_string(kCameraHeight),
      // An HD camera's colours: BT.709, limited range, as the views draw them.
      "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-frames:v", std::to_string(frames), "-pix_fmt", "nv12",
      "-f", "rawvideo", file.string()};
  if (testsupport::runProgram(command, folder_ / "ffmpeg.log") != 0) return false;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // NV12 takes one byte of luma a pixel and half as much again for the shared chroma. A 4 x 2
  // picture has 8 + 4 = 12 bytes.
  const size_t frameBytes = static_cast<size_t>(kCameraWidth) * kCameraHeight * 3 / 2;
  // Less than one whole frame counts as a failure even if ffmpeg reported success.
  if (ec || size < frameBytes) return false;
  if (stamped) {
    QByteArray bytes = QByteArray::fromStdString(blackbox::readFile(file));
    // The division rounds down, so an incomplete frame at the end is not stamped and the stamping
    // stays inside the buffer.
    const size_t count = static_cast<size_t>(bytes.size()) / frameBytes;
    for (size_t i = 0; i < count; ++i)
      stampFrameNumber(reinterpret_cast<uint8_t*>(bytes.data()) + i * frameBytes, static_cast<uint16_t>(i));
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.constData(), 1, bytes.size(), out) == static_cast<size_t>(bytes.size());
    // The result of fclose() counts as well, because buffered bytes may reach the disk only then.
    // A file cut short must not become a camera.
    if (std::fclose(out) != 0 || !written) return false;
  }
  cameras_.push_back(file);
  return true;
}

// Plays synthesised speech into the sink that feeds the microphone and returns while it is still
// playing, so a test can wait for its end or act meanwhile. Null means that no speech was made.
std::unique_ptr<testsupport::PulseAudioDaemon::Child> MeetingClient::speak(const std::string& text) {
  const fs::path wav = folder_ / "speech.wav";
  if (testsupport::runProgram({"espeak-ng", "-v", "en", "-s", "150", "-w", wav.string(), text}, folder_ / "espeak.log") != 0)
    return nullptr;
  return sound_->startPlayback("usb_mic_feed", wav);
}

std::unique_ptr<testsupport::PulseAudioDaemon::Child> MeetingClient::speak(const std::string& text,
                                                                        const std::string& voice) {
  // Both speak() methods write this same file, so speech() returns the latest text. One playback
  // should be over before the next call rewrites the file.
  const fs::path wav = folder_ / "speech.wav";
  const fs::path atMicRate = folder_ / "speech-mic.wav";
  // The || keeps sox from running when espeak-ng failed. sox converts the speech to the
  // microphone's rate and channels, and that copy is played while speech() still reads the first
  // file.
  if (testsupport::runProgram({"espeak-ng", "-v", voice, "-s", "150", "-w", wav.string(), text},
                              folder_ / "espeak.log") != 0 ||
      testsupport::runProgram({"sox", wav.string(), "-r", std::to_string(kMicrophoneRate), "-c",
                               std::to_string(kMicrophoneChannels), atMicRate.string()},
                              folder_ / "sox.log") != 0)
    return nullptr;
  return sound_->startPlayback("usb_mic_feed", atMicRate);
}

// Counts whole frames in the first camera's file. No camera, or a file whose size can't be read,
// gives 0.
int MeetingClient::cameraFrames() const {
  std::error_code ec;
  const auto size = cameras_.empty() ? 0 : fs::file_size(cameras_.front(), ec);
  return ec ? 0 : static_cast<int>(size / (static_cast<uintmax_t>(kCameraWidth) * kCameraHeight * 3 / 2));
}

// Decodes one frame of the first camera into the colours a correct view should show, at half size.
// Tests compare screenshots with it.
QImage MeetingClient::cameraFrame(int index) const {
  const size_t frameBytes = static_cast<size_t>(kCameraWidth) * kCameraHeight * 3 / 2;
  std::FILE* in = cameras_.empty() ? nullptr : std::fopen(cameras_.front().c_str(), "rb");
  if (!in) return {};
  std::vector<uint8_t> frame(frameBytes);
  // Seeking past the end of a file succeeds, so an index that is too high is caught by the short
  // read and gives a null image.
  const bool read = std::fseek(in, static_cast<long>(frameBytes * index), SEEK_SET) == 0 &&
                    std::fread(frame.data(), 1, frameBytes, in) == frameBytes;
  std::fclose(in);
  if (!read) return {};
  // Half size: each pixel from a 2 x 2 block of luma and its one chroma sample.
  QImage image(kCameraWidth / 2, kCameraHeight / 2, QImage::Format_RGB32);
  const uint8_t* luma = frame.data();
  const uint8_t* chroma = frame.data() + static_cast<size_t>(kCameraWidth) * kCameraHeight;
  const auto clamp = [](double c) { return std::clamp(static_cast<int>(std::lround(c)), 0, 255); };
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uint8_t* top = luma + static_cast<size_t>(2 * y) * kCameraWidth;
    // Chroma has one row for two rows of luma, with U and V interleaved, so its rows are as many
    // bytes wide as the luma's. Row y of the half-size picture uses chroma row y directly.
    const uint8_t* uv = chroma + static_cast<size_t>(y) * kCameraWidth;
    for (int x = 0; x < image.width(); ++x) {
      const int sum = top[2 * x] + top[2 * x + 1] + top[kCameraWidth + 2 * x] + top[kCameraWidth + 2 * x + 1];
      // Stretches the limited range to the full one. Luma 16 gives 0, and 235 gives 1.164 x 219 =
      // 254.9, which rounds to 255.
      const double l = 1.164 * (sum / 4.0 - 16);
      const double u = uv[2 * x] - 128, v = uv[2 * x + 1] - 128;
      // The BT.709 factors match the matrix ffmpeg was told to use in useCamera(). With another
      // matrix here, strong colours would be off even in a perfect picture.
      line[x] = qRgb(clamp(l + 1.793 * v), clamp(l - 0.213 * u - 0.533 * v), clamp(l + 2.112 * u));
    }
  }
  return image;
}

// Unlike the speaker made in the constructor, this sink states no device class and no bus.
bool MeetingClient::addVirtualDevice(const std::string& description) {
  return sound_->loadNullSink("virtual_loop", {{"device.description", description}}) >= 0;
}

// The new source reads the same feed as the first microphone, so speak() is heard through it too.
// The result is the module number that unplug() takes.
int MeetingClient::plugMicrophone(const std::string& name, const std::string& description) {
  return sound_->loadRemappedSource(name, "usb_mic_feed.monitor",
                                    {{"device.bus", "usb"}, {"device.description", description}});
}

bool MeetingClient::unplug(int module) { return sound_->unloadModule(module); }

// Tells which sources are being recorded from, by joining two pactl listings: one maps a source's
// index to its name, the other lists the streams by index. A source read by two streams appears
// twice.
std::vector<std::string> MeetingClient::capturedSources() {
  // "<index>\t<name>\t..." a source.
  std::map<std::string, std::string> names;
  std::istringstream sources(sound_->pactl({"list", "short", "sources"}).out);
  for (std::string line; std::getline(sources, line);) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name) names[index] = name;
  }
  // Blocks of "Source Output #N" with "Source: <index>", the client and the
  // properties; the test's own parec recordings and the streams of the
  // server's own modules (a remapped source reads its master) are left out.
  std::vector<std::string> found;
  std::string source;
  bool ours = false;
  // Ends the block being read and clears its state for the next one. For the first header no block
  // is open, source is empty and nothing is added.
  const auto close = [&] {
    if (!source.empty() && !ours && names.count(source)) found.push_back(names[source]);
    source.clear();
    ours = false;
  };
  std::istringstream lines(sound_->pactl({"list", "source-outputs"}).out);
  for (std::string line; std::getline(lines, line);) {
    // A blank line has no first character to find. The min() turns that npos into the line's
    // length, so trimmed is empty and substr() does not throw.
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    // A new header closes the block before it. In "Source: 3" the prefix takes 8 characters, which
    // leaves the index "3".
    if (trimmed.rfind("Source Output #", 0) == 0) close();
    else if (trimmed.rfind("Source: ", 0) == 0) source = trimmed.substr(8);
    else if (trimmed == "Client: n/a") ours = true;
    else if (trimmed.rfind("application.process.binary = ", 0) == 0)
      ours = trimmed.find("\"parec\"") != std::string::npos || trimmed.find("\"pacat\"") != std::string::npos;
  }
  // The last block has no header after it, so it is closed here. Without this call its source
  // would be lost.
  close();
  return found;
}

testsupport::MonoAudio MeetingClient::speech() const { return testsupport::readMonoWav(folder_ / "speech.wav"); }

// Records the monitor of the default sink, which carries whatever the client plays to its speaker.
bool MeetingClient::startSpeakerRecording() {
  speakerRecording_ = sound_->startRecording("usb_speaker.monitor", folder_ / "speaker.raw", 48000, 1);
  return speakerRecording_ != nullptr;
}

testsupport::MonoAudio MeetingClient::stopSpeakerRecording() {
  testsupport::MonoAudio heard;
  if (!speakerRecording_) return heard;
  // Stopped before the file is read, so that the recorder no longer writes to it.
  speakerRecording_->stop();
  speakerRecording_.reset();
  heard.sampleRate = 48000;
  const std::string raw = blackbox::readFile(folder_ / "speaker.raw");
  heard.samples.reserve(raw.size() / sizeof(float));
  // The condition leaves out a sample cut off at the end of the file.
  for (size_t at = 0; at + sizeof(float) <= raw.size(); at += sizeof(float)) {
    float sample = 0;
    // Copied and not cast, since the string's bytes need not be aligned as a float.
    std::memcpy(&sample, raw.data() + at, sizeof sample);
    // Clamped first, because converting a float outside the range of int16_t is undefined. 1.0
    // gives 32767, -1.0 gives -32767 and 0.5 gives 16383.
    heard.samples.push_back(static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767));
  }
  return heard;
}

// Puts copies of the client and of a Python interpreter under one host folder and runs the host
// peer from that interpreter, so both programs' paths lie in the host's tree. It replaces the peer
// and its port, so it must come before start().
bool MeetingClient::placeInHost() {
  const fs::path host = folder_ / "host";
  const fs::path client = host / "Resources/corandel/Meeting/linux/bin/Corandel";
  const fs::path python = host / "python3";
  std::error_code ec;
  // If the folder can't be made, the copy below fails too and its error is the one checked.
  fs::create_directories(client.parent_path(), ec);
  fs::copy_file(CORANDEL_BINARY, client, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::copy_file("/usr/bin/python3", python, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::permissions(client, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(python, fs::perms::owner_all, fs::perm_options::add, ec);
  try {
    // The new peer is started before the old one is given up. If it doesn't start, the old peer
    // stays in place.
    auto peer = testsupport::ReferenceServer::start("host_link_peer.py", {}, python.string());
    hostPeer_ = std::move(peer);
  } catch (const std::runtime_error&) {
    return false;
  }
  executable_ = client;
  return true;
}

// Starts the client with some of its images replaced. A key is a file name without its extension:
// "logo" hides the build's file with that stem, and logo.png is written instead. It works once per
// client and before start(). Calling placeInHost() afterwards would set executable_ back to a
// program outside this layout.
bool MeetingClient::useImages(const std::map<std::string, QImage>& images) {
  // The binary looks for its resources at ../share/corandel (and ../Resources)
  // from its own path: a hard link (else a copy) in a layout of the client's,
  // whose resources are links to the build's.
  const fs::path layout = folder_ / "layout";
  const fs::path share = layout / "share/corandel";
  const fs::path built = fs::path(CORANDEL_BINARY).parent_path().parent_path() / "share/corandel";
  const fs::path client = layout / "bin" / executable_.filename();
  std::error_code ec;
  fs::create_directories(client.parent_path(), ec);
  if (!ec) fs::create_directories(share / "images", ec);
  if (ec) return false;
  // A hard link has a path of its own, while a symbolic link would be resolved to the build's
  // binary and its resources. It can't cross file systems, which is why a copy follows.
  fs::create_hard_link(executable_, client, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(executable_, client, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  // Links the entries one by one, because a link to the whole folder would leave no place for
  // replaced files. With skipImages it leaves out the images folder, otherwise the images that are
  // to be replaced.
  const auto linkEntries = [&](const fs::path& from, const fs::path& to, bool skipImages) {
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (skipImages && name == "images") continue;
      if (!skipImages && images.count(name.stem().string())) continue;
      fs::create_symlink(it->path(), to / name, ec);
      if (ec) return false;
    }
    return !ec;
  };
  if (!linkEntries(built, share, true)) return false;
  // The build's own images stay, but for those replaced here.
  if (fs::is_directory(built / "images") && !linkEntries(built / "images", share / "images", false)) return false;
  // A relative target is resolved from the folder the link is in, so this leads to the layout's
  // own share/corandel.
  fs::create_directory_symlink("share/corandel", layout / "Resources", ec);
  if (ec) return false;
  for (const auto& [name, image] : images)
    if (!image.save(QString::fromStdString((share / "images" / (name + ".png")).string()), "PNG")) return false;
  // Set last, so that a failure on the way leaves the client with the program it had.
  executable_ = client;
  return true;
}

std::string MeetingClient::launchUrl() const {
  return "ws://127.0.0.1:" + std::to_string(services_.meeting().port()) + "/meeting/ws?X-BIZ-VER=1.9.0009";
}

// Builds the environment and the launch record and starts the process. It does not wait for a
// window, which window() does.
void MeetingClient::start(const json& overrides) {
  std::vector<std::string> env;
  const std::map<std::string, std::string> sound = sound_->clientEnvironment();
  for (const std::string& entry : blackbox::inheritedEnvironment()) {
    const std::string key = entry.substr(0, entry.find('='));
    // Entries that are set again below are dropped here. With a name twice in the environment,
    // getenv() would return the earlier, inherited value.
    if (key != "DISPLAY" && !sound.count(key)) env.push_back(entry);
  }
  for (const auto& [key, value] : sound) env.push_back(key + "=" + value);
  for (std::string& entry : blackbox::clientEnvironment(folder_, display_->display(), hostPeer_->port()))
    env.push_back(std::move(entry));
  if (!cameras_.empty()) {
    // Entries joined by ';', which the temporary folders' paths never hold.
    std::string setting;
    for (const fs::path& camera : cameras_)
      setting += (setting.empty() ? "" : ";") + std::to_string(kCameraWidth) + "x" + std::to_string(kCameraHeight) +
                 ":" + camera.string();
    env.push_back("CORANDEL_VIRTUAL_CAMERA_NV12=" + setting);
  }
  const std::vector<std::string> secret = secrets();
  testsupport::ReferenceServer& meeting = services_.meeting();
  json record = {
      {"accountId", accountId_},
      {"name", name_},
      {"pmi", kMeetingNumber},
      {"meetingId", kMeetingId},
      {"serverUrl", meeting.baseUrl()},
      {"webUrl", meeting.baseUrl() + "/web"},
      {"url", launchUrl()},
      {"sdkRtcUrl", services_.rtc().baseUrl()},
      {"sdkAppId", kAppId},
      {"XClientAgent", "corandel-meeting-test"},
      {"joinWaitingRoom", false},
      {"clientType", "11"},
      {"lang", "cn"},
      {"token", secret[0]},
      {"sessionId", secret[1]},
      {"password", secret[2]},
      {"sdkJwtToken", secret[3]},
      {"zdRtcInfo", json::array({{{"location", "query"}, {"key", kSignatureKey}, {"value", kSignatureValue}}})},
      {"startup", nowMs()},
      {"extension",
       {{"mac",
         {{"dsn", std::string("http://") + kCollectorKey + "@127.0.0.1:" +
                      std::to_string(services_.collector().port()) + "/" + kCollectorProject}}}}}};
  // update() replaces top-level keys whole. An override of "extension" has to bring the dsn with
  // it if the crash collector is still wanted.
  record.update(overrides);
  const std::string argument = QByteArray::fromStdString(record.dump()).toBase64().toStdString();
  process_ = std::make_unique<blackbox::Child>(
      blackbox::spawnProcess(executable_.string(), {argument}, env, -1, folder_ / "console.log"));
}

uint32_t MeetingClient::window() {
  if (!process_) return window_;
  // The window is made anew once the first video view enters it (its surface
  // becomes a GL one): a stale id is looked up again by title.
  if (window_ != 0 && display_->geometry(window_)) return window_;
  // Ends early when the process is gone, so a crash at startup does not cost the whole waiting
  // time. The result is then 0, which callers must check.
  blackbox::pollUntil([&] { return (window_ = display_->findWindow(kWindowTitle)) != 0 || process_->reap(); });
  return window_;
}

// Finds a window by its exact title and looks at least once, even with a bound of zero. It gives
// up early when the process ends, and 0 means not found.
uint32_t MeetingClient::windowTitled(const std::string& title, std::chrono::milliseconds bound) {
  uint32_t found = 0;
  if (!process_) return found;
  const auto deadline = Clock::now() + bound;
  // By the manager's list: a window without a title of its own carries the
  // application's name only where xdotool does not look for it.
  const auto listed = [&]() -> uint32_t {
    std::istringstream lines(listedWindows(display_->display()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string id, desktop, host, rest;
      if (!(fields >> id >> desktop >> host)) continue;
      // Takes the rest of the line, since a title may hold spaces that reading by fields would
      // split.
      std::getline(fields >> std::ws, rest);
      if (rest == title) return static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    }
    return 0;
  };
  while ((found = listed()) == 0 && !process_->reap() && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);
  return found;
}

std::optional<XvfbDisplay::Geometry> MeetingClient::geometryOf(uint32_t window) {
  if (window == 0) return std::nullopt;
  return display_->geometry(window);
}

std::optional<XvfbDisplay::Geometry> MeetingClient::geometry() {
  const uint32_t w = window();
  if (w == 0) return std::nullopt;
  return display_->geometry(w);
}

// Takes a point relative to the window. With the window at (100, 50), a click at (30, 700) goes to
// (130, 750). The position is asked anew because the window may have moved or been made again.
bool MeetingClient::click(int x, int y) {
  const std::optional<XvfbDisplay::Geometry> at = geometry();
  return at && display_->click(at->x + x, at->y + y);
}

bool MeetingClient::clickOnScreen(int x, int y) { return display_->click(x, y); }

bool MeetingClient::key(const std::string& keys) { return display_->key(keys); }

std::unique_ptr<testsupport::X11TestWindow> MeetingClient::openTestWindow(const std::vector<std::string>& arguments) {
  // The program takes its display from DISPLAY, which names the newest display.
  const testsupport::ScopedEnvironment display("DISPLAY", display_->display());
  try {
    // The scoped variable has to live until the window's program has started, so it is declared
    // outside the try block.
    return std::make_unique<testsupport::X11TestWindow>(arguments);
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << "no test window on " << display_->display() << ": " << error.what();
    return nullptr;
  }
}

std::string MeetingClient::onDisplay(const std::vector<std::string>& arguments, int* code) {
  std::vector<std::string> command = {"env", "DISPLAY=" + display_->display()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return testsupport::programOutput(command, code);
}

// A window can exist and still not be shown, so its presence in a list is not enough and its map
// state is asked.
bool MeetingClient::viewable(uint32_t window) {
  if (window == 0) return false;
  return onDisplay({"xwininfo", "-id", std::to_string(window)}).find("Map State: IsViewable") != std::string::npos;
}

// Returns the desktop's number, which counts from 0, so -1 stands for no answer.
int MeetingClient::currentDesktop() {
  // "1  * DG: 1440x900  VP: 0,0  WA: ..." marks the current one with "*".
  std::istringstream lines(onDisplay({"wmctrl", "-d"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, mark;
    if (fields >> number >> mark && mark == "*") return std::atoi(number.c_str());
  }
  return -1;
}

// Finds the application's menus, tooltips and similar popups. These bypass the window manager
// through override-redirect, so wmctrl does not list them and the root's children are searched.
// The last one found is the topmost.
std::vector<uint32_t> MeetingClient::popups() {
  std::vector<uint32_t> found;
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"env", "DISPLAY=" + display_->display()});
    return testsupport::programOutput(arguments);
  };
  std::istringstream lines(run({"xwininfo", "-root", "-children"}));
  for (std::string line; std::getline(lines, line);) {
    // "     0x400014 "Corandel": ("Corandel" "Corandel")  200x81+466+657  +466+657"
    std::istringstream fields(line);
    std::string id;
    if (!(fields >> id) || id.rfind("0x", 0) != 0 || line.find("(\"Corandel\" \"Corandel\")") == std::string::npos)
      continue;
    const std::string info = run({"xwininfo", "-id", id});
    // Both are needed: a closed popup may still exist unmapped, and an ordinary window is not
    // override-redirect.
    if (info.find("Map State: IsViewable") != std::string::npos &&
        info.find("Override Redirect State: yes") != std::string::npos)
      found.push_back(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16)));
  }
  // xwininfo lists the children bottom first.
  return found;
}

// An empty result means that xclip failed, for instance because nothing owns the clipboard. That
// is not the same as a clipboard holding empty text.
std::optional<std::string> MeetingClient::clipboard() {
  int code = -1;
  std::string text =
      testsupport::programOutput({"xclip", "-o", "-selection", "clipboard", "-display", display_->display()}, &code);
  if (code != 0) return std::nullopt;
  return text;
}

// Sends a message to the client as if from the meeting service. False means that there was no open
// socket or that the service refused.
bool MeetingClient::push(const json& message) {
  // The newest open socket: a reconnection replaces the old one.
  std::optional<int> id;
  for (const json& socket : services_.meetingSockets(accountId_))
    if (socket.value("open", false) && socket.contains("id")) id = socket["id"].get<int>();
  if (!id) return false;
  try {
    return services_.meeting().call("POST", "ws/push", {{"id", *id}, {"message", message}}).value("ok", false);
  } catch (const std::runtime_error&) {
    return false;
  }
}

fs::path MeetingClient::shotPath(const std::string& name) const {
  std::string folder = testName();
  // Parameterised tests have slashes in their names, which would make deeper folders. "A/B.c/0"
  // becomes "A_B.c_0". A shot taken again under the same name overwrites the earlier one, as the
  // polling loops do.
  std::replace(folder.begin(), folder.end(), '/', '_');
  const fs::path dir = fs::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting" / folder;
  fs::create_directories(dir);
  return dir / (accountId_ + "-" + name + ".png");
}

// Coordinates in this picture are relative to the window and suit click(). A failure gives a null
// image.
QImage MeetingClient::screenshot(const std::string& name) {
  const uint32_t w = window();
  const fs::path path = shotPath(name);
  if (w == 0 || !display_->screenshot(path.string(), w)) return {};
  return QImage(QString::fromStdString(path.string()));
}

QImage MeetingClient::screenshotOf(uint32_t window, const std::string& name) {
  const fs::path path = shotPath(name);
  if (window == 0 || !display_->screenshot(path.string(), window)) return {};
  return QImage(QString::fromStdString(path.string()));
}

// Coordinates here are the screen's and suit clickOnScreen(). A sheet that is a window of its own
// is in the picture too.
QImage MeetingClient::screenScreenshot(const std::string& name) {
  const fs::path path = shotPath(name);
  if (!display_->screenshot(path.string())) return {};
  return QImage(QString::fromStdString(path.string()));
}

// Like screenScreenshot(), but straight into memory, with no picture left in the output folder.
QImage MeetingClient::grabScreen() {
  testsupport::XwdImage grab;
  if (!testsupport::grabWithXwd({"-root", "-display", display_->display()}, grab)) return {};
  QImage image(static_cast<int>(grab.width), static_cast<int>(grab.height), QImage::Format_RGB32);
  for (uint32_t y = 0; y < grab.height; ++y)
    std::memcpy(image.scanLine(static_cast<int>(y)), grab.pixels.data() + static_cast<size_t>(y) * grab.width,
                grab.width * sizeof(uint32_t));
  // xwd's pixels carry no alpha.
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Format_RGB32 expects 0xFF in the top byte, so it is filled in by hand.
    for (int x = 0; x < image.width(); ++x) line[x] |= 0xFF000000u;
  }
  return image;
}

QImage MeetingClient::grabArea(const QRect& area) {
  // The X server refuses a request that reaches outside the screen. The picture may therefore be
  // smaller than asked, and its first pixel is the corner of the clipped area.
  const QRect inside = area.intersected(QRect(0, 0, kScreenWidth, kScreenHeight));
  if (inside.isEmpty()) return {};
  // xcb_connect() returns an object even on failure, and that one has to be released with
  // xcb_disconnect() too. The error is asked for separately.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
      xcb_connect(display_->display().c_str(), nullptr), xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return {};
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  // Pixels of a 24-bit screen come as 32-bit little-endian words, as Format_RGB32 keeps them.
  if (screen->root_depth != 24) return {};
  std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> reply(
      xcb_get_image_reply(connection.get(),
                          xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                        static_cast<int16_t>(inside.x()), static_cast<int16_t>(inside.y()),
                                        static_cast<uint16_t>(inside.width()), static_cast<uint16_t>(inside.height()),
                                        ~0u),
                          nullptr),
      std::free);
  const size_t bytes = static_cast<size_t>(inside.width()) * inside.height() * 4;
  // Four bytes a pixel are expected. A server that packs its pixels more tightly sends less, and
  // copying would then read past the end of the reply.
  if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) return {};
  QImage image(inside.width(), inside.height(), QImage::Format_RGB32);
  const uint8_t* data = xcb_get_image_data(reply.get());
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::memcpy(line, data + static_cast<size_t>(y) * inside.width() * 4, static_cast<size_t>(inside.width()) * 4);
    for (int x = 0; x < image.width(); ++x) line[x] |= 0xFF000000u;
  }
  return image;
}

std::string MeetingClient::flowLog() const { return blackbox::readFlowLog(folder_ / "data"); }

std::string MeetingClient::console() const { return blackbox::readFile(folder_ / "console.log"); }

// Collects whatever files the client's folder holds except screenshots, not just those named as
// logs, so a secret is also found in settings or cached data.
std::vector<fs::path> MeetingClient::logFiles() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    // The host layout and the images' layout hold programs and resources, not logs.
    if (it->is_directory(ec) && (it->path() == folder_ / "host" || it->path() == folder_ / "layout")) {
      // Keeps the walk out of that folder. The continue alone would skip the folder's entry but
      // still go through its contents.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && it->path().extension() != ".png") files.push_back(it->path());
  }
  return files;
}

// The ends of the logs are enough to explain a failure and keep it readable. Assertions evaluate
// what is streamed into them when they fail, so passing ones don't pay for this.
std::string MeetingClient::diagnostics() const {
  constexpr size_t kTail = 6000;
  const auto tail = [](const std::string& text) { return text.size() > kTail ? text.substr(text.size() - kTail) : text; };
  const std::string windows = display_ ? listedWindows(display_->display()) : std::string();
  return "\n--- " + accountId_ + " flow log ---\n" + tail(flowLog()) + "\n--- " + accountId_ + " console ---\n" +
         tail(console()) + "\n--- " + accountId_ + " windows ---\n" + windows;
}

// Returns when the text was seen, which may be one pause later than it was written. The whole log
// is searched, so a text from before the call is found at once.
std::optional<Clock::time_point> MeetingClient::waitForLog(const std::string& text, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  do {
    if (flowLog().find(text) != std::string::npos) return Clock::now();
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline);
  // One more look after the deadline, for a text that was written during the last pause.
  if (flowLog().find(text) != std::string::npos) return Clock::now();
  return std::nullopt;
}

// Lists what the host peer received from the client under this command, in the order the peer
// reports it.
std::vector<json> MeetingClient::hostGot(const std::string& command) {
  std::vector<json> found;
  for (const json& m : hostPeer_->call("GET", "requests"))
    if (m.contains("json") && m["json"].is_object() && m["json"].value("command", "") == command)
      found.push_back(m["json"]);
  return found;
}

bool MeetingClient::hostSends(const std::string& command) {
  return hostPeer_->call("POST", "send", {{"command", command}}).value("ok", false);
}

void MeetingClient::killHostPeer() {
  if (hostPeer_) hostPeer_->kill();
}

// reap() tells whether the child has ended. A client that was not started counts as not running.
bool MeetingClient::running() { return process_ && !process_->reap(); }

// Gives the processor time the client used so far, so a test takes the difference of two calls. -1
// means that there is no running client or no readable record.
double MeetingClient::cpuSeconds() {
  if (!running()) return -1;
  const std::string stat = blackbox::readFile("/proc/" + std::to_string(process_->pid()) + "/stat");
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // The name in parentheses may itself hold spaces or parentheses, so counting starts after the
  // last one. For "42 (a b) S 1" the first field read is "S", number 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      // The kernel counts in clock ticks. At 100 a second, 250 of user time and 50 of system time
      // make 3.0 seconds.
      return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return -1;
}

// Also true for a client that was not started, so a test should have seen it running first.
bool MeetingClient::waitForExit(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (running()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// --- The test ---

void MeetingTest::SetUp() {
  // A program gone early must fail the test, not end it.
  ::signal(SIGPIPE, SIG_IGN);
  std::string skip = MeetingServices::skipReason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  folder_ = std::make_unique<testsupport::TemporaryFolder>("corandel-meeting");
  ASSERT_FALSE(folder_->path().empty());
  services_ = std::make_unique<MeetingServices>(folder_->path(), &skip);
  // Building the services can find a reason to skip as well. A skip in SetUp() keeps the test body
  // from running, but TearDown() still runs, so it has to cope with members that were not set.
  if (!skip.empty()) GTEST_SKIP() << skip;
}

void MeetingTest::TearDown() {
  // Copied before anything is torn down, because the folder is removed at the end. A failed copy
  // is ignored and does not fail the test.
  if (const char* keep = std::getenv("CORANDEL_KEEP_MEETING_OUTPUT"); keep && folder_) {
    std::error_code ignored;
    fs::copy(folder_->path(), fs::path(keep) / testName(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
  }
  // Displays go in the reverse order: each gives back the DISPLAY it found.
  while (!clients_.empty()) clients_.pop_back();
  // The clients hold a reference to the services, so these go after them, and the folder both
  // write to goes last.
  services_.reset();
  folder_.reset();
}

MeetingClient& MeetingTest::addClient(const std::string& accountId, const std::string& name) {
  const fs::path folder = folder_->path() / accountId;
  // Held by pointer, so the reference a test keeps for its first client stays valid when the list
  // grows for the second.
  clients_.push_back(std::make_unique<MeetingClient>(*services_, folder, accountId, name));
  // The first client added becomes the meeting's host, so the order of the calls decides the
  // roles. It is settled before that client starts.
  if (clients_.size() == 1) services_->setHost(accountId);
  return *clients_.back();
}

// Looks for every client's secrets in every client's files, since one client may log what it
// learned of another. Call it late in a test, because it sees just what has been written so far.
void MeetingTest::expectNoSecretInAnyLog() {
  std::vector<std::string> secrets;
  for (const auto& client : clients_)
    for (const std::string& secret : client->secrets()) secrets.push_back(secret);
  const std::string collected = services_->collector().requests().dump();
  for (const auto& client : clients_) {
    for (const fs::path& file : client->logFiles()) {
      const std::string text = blackbox::readFile(file);
      for (const std::string& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " reached " << file;
    }
  }
  for (const std::string& secret : secrets)
    EXPECT_EQ(collected.find(secret), std::string::npos) << secret << " reached the crash collector";
}

// Writes a number into the top left corner of an NV12 frame as a row of square blocks, white for 1
// and black for 0, highest bit first. For 5 the last three blocks are white, black, white.
// readFrameNumber() is the counterpart.
void stampFrameNumber(uint8_t* frame, uint16_t number) {
  uint8_t* luma = frame;
  uint8_t* chroma = frame + static_cast<size_t>(kCameraWidth) * kCameraHeight;
  for (int bit = 0; bit < kStripBlocks; ++bit) {
    const bool one = (number >> (kStripBlocks - 1 - bit)) & 1;
    for (int y = 0; y < kStripBlock; ++y) {
      // 235 and 16 are white and black in limited-range luma.
      std::memset(luma + static_cast<size_t>(y) * kCameraWidth + bit * kStripBlock, one ? 235 : 16, kStripBlock);
      // Grey chroma: the blocks are white or black whatever the pattern under them.
      if (y % 2 == 0)
        std::memset(chroma + static_cast<size_t>(y / 2) * kCameraWidth + bit * kStripBlock, 128, kStripBlock);
    }
  }
}

// Reads the number back from a picture, where frame says where the whole camera image was drawn. A
// result is given when all blocks are readable, so a half-covered strip does not yield a wrong
// number.
std::optional<uint16_t> readFrameNumber(const QImage& image, const QRect& frame) {
  uint16_t number = 0;
  // One scale serves both directions, so the frame must have been drawn without distortion.
  const double scale = static_cast<double>(frame.width()) / kCameraWidth;
  for (int bit = 0; bit < kStripBlocks; ++bit) {
    // The block's middle half, away from the blurred edges.
    const int cx = frame.x() + static_cast<int>((bit * kStripBlock + kStripBlock / 2) * scale);
    const int cy = frame.y() + static_cast<int>(kStripBlock / 2 * scale);
    const int r = std::max(1, static_cast<int>(kStripBlock / 4 * scale));
    long sum = 0, n = 0;
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x) {
        if (!image.rect().contains(x, y)) return std::nullopt;
        sum += qGray(image.pixel(x, y));
        ++n;
      }
    const long mean = sum / n;
    // A mean between the two limits is neither black nor white, as when something covers the block
    // or two frames are blended. Guessing there would give a number that was not sent.
    if (mean > 60 && mean < 190) return std::nullopt;
    // Bits come in from the right: 1, 0, 1 builds 1, 2, 5, which matches the order of the stamp.
    number = static_cast<uint16_t>((number << 1) | (mean >= 190 ? 1 : 0));
  }
  return number;
}

::testing::AssertionResult inOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << text << "\" is missing after offset " << at;
    // The next search starts behind this match, so a repeated text needs a second occurrence. In
    // "a b a", the texts "b", "a" are in order, while "a", "a", "a" are not. Other lines may lie
    // between.
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

// Returns the box around every matching pixel of the image. One stray pixel far away stretches it,
// so the colour should be unique to the thing looked for. least sets how many pixels must match
// and says nothing about their being together.
std::optional<QRect> areaOfColour(const QImage& image, QRgb colour, int tolerance, int least) {
  int count = 0;
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!near(image.pixel(x, y), colour, tolerance)) continue;
      ++count;
      box = box.united(QRect(x, y, 1, 1));
    }
  }
  if (count < least) return std::nullopt;
  return box;
}

int pixelsOfColour(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
  int count = 0;
  // Clipped to the image, so an area partly outside counts what is there and one wholly outside
  // gives 0.
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) count += near(image.pixel(x, y), colour, tolerance);
  return count;
}

// Averages the colour in the middle of each grid cell. Take an 800 x 400 area, 8 columns, 4 rows,
// top 0.05, bottom 0.72 and inner 0.5: cells are 100 x 67 from y = 20 on, and the first is sampled
// over 50 x 33 pixels from (25, 36).
std::vector<GridCell> gridCellsOf(const QImage& image, const QRect& area, const Grid& grid) {
  std::vector<GridCell> cells;
  const double cellWidth = static_cast<double>(area.width()) / grid.columns;
  const double top = area.y() + area.height() * grid.top;
  const double cellHeight = area.height() * (grid.bottom - grid.top) / grid.rows;
  const double margin = (1 - grid.inner) / 2;
  for (int row = 0; row < grid.rows; ++row) {
    for (int column = 0; column < grid.columns; ++column) {
      const QRect inside(static_cast<int>(area.x() + (column + margin) * cellWidth),
                         static_cast<int>(top + (row + margin) * cellHeight),
                         std::max(1, static_cast<int>(grid.inner * cellWidth)),
                         std::max(1, static_cast<int>(grid.inner * cellHeight)));
      GridCell cell;
      long n = 0;
      for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
          // A point outside the image takes the nearest edge pixel. The image must not be empty,
          // since the limits would then be the wrong way round.
          const QRgb p = image.pixel(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1));
          cell.mean[0] += qRed(p);
          cell.mean[1] += qGreen(p);
          cell.mean[2] += qBlue(p);
          ++n;
        }
      for (double& m : cell.mean) m /= static_cast<double>(std::max(1L, n));
      // Row by row, so two pictures read with the same grid can be compared by index.
      cells.push_back(cell);
    }
  }
  return cells;
}

// Finds the tiles by walking down the middle of the video column: a stretch that is not background
// is a tile.
std::vector<QRect> columnTiles(const QImage& window, int columnRight) {
  std::vector<QRect> tiles;
  const int left = columnRight - kVideoColumnWidth;
  const int middle = left + kVideoColumnWidth / 2;
  int start = -1;
  // Goes one step past the column's end, where inTile is false by definition. That step closes a
  // tile reaching right down to the foot menu.
  for (int y = kHeaderHeight; y <= window.height() - kFootMenuHeight; ++y) {
    const bool inTile = y < window.height() - kFootMenuHeight && !near(window.pixel(middle, y), kVideoColumnBackground, 6);
    if (inTile && start < 0) start = y;
    if (!inTile && start >= 0) {
      // Stretches under 40 points are dropped as too low for a tile. The walk knows just the
      // heights, so the width comes from the column, 4 points in from both sides.
      if (y - start >= 40) tiles.push_back(QRect(left + 4, start, kVideoColumnWidth - 8, y - start));
      start = -1;
    }
  }
  return tiles;
}

// Counts how many of 32 cells show the sender's first camera frame, from 0 for none or a missing
// picture. Means over cells don't depend on the size of the picture, so a half-size frame can be
// compared with a view of any size.
int matchingCells(const QImage& shot, const QRect& picture, const MeetingClient& sender) {
  const QImage frame = sender.cameraFrame(0);
  if (frame.isNull() || shot.isNull()) return 0;
  const Grid grid{8, 4, 0.05, 0.72, 0.5};
  const std::vector<GridCell> seen = gridCellsOf(shot, picture, grid);
  const std::vector<GridCell> expected = gridCellsOf(frame, frame.rect(), grid);
  int matching = 0;
  for (size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
    bool same = true;
    for (int c = 0; c < 3; ++c)
      same = same && std::abs(seen[i].mean[c] - expected[i].mean[c]) <= kCellColourTolerance;
    matching += same;
  }
  return matching;
}

// Works out where the large picture lies: as big as fits left of the column, in the camera's shape
// and centred. With a 16:9 camera and a 1000 x 500 area, the full width would need 562 in height,
// so it becomes 888 x 500 with 56 free on both sides.
QRect bigPicture(const QImage& window, int columnRight) {
  const QRect area(0, kHeaderHeight, columnRight - kVideoColumnWidth, window.height() - kHeaderHeight - kFootMenuHeight);
  int width = area.width(), height = width * kCameraHeight / kCameraWidth;
  if (height > area.height()) {
    height = area.height();
    width = height * kCameraWidth / kCameraHeight;
  }
  return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
}

namespace {
constexpr int kSheetSearchHalfWidth = 160;
constexpr int kSheetSearchHeight = 340;
// A row needs this many pixels of the colour to belong to a button, which leaves out short marks
// and small icons in the same colour.
constexpr int kButtonRowPixels = 100;
}  // namespace

// Looks for rows with enough of the colour and joins their spans. Two buttons of one colour in the
// area would come back as a single box, so the area has to be chosen to hold one.
std::optional<QRect> buttonIn(const QImage& screen, const QRect& area, QRgb colour) {
  std::optional<QRect> button;
  const QRect inside = area.intersected(screen.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    if (pixelsOfColour(screen, QRect(inside.left(), y, inside.width(), 1), colour, 10) < kButtonRowPixels) continue;
    // Starts with the ends crossed over, so the first matching pixel sets both. A label inside the
    // button doesn't matter, as just the outermost pixels count.
    int left = inside.right(), right = inside.left();
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (!near(screen.pixel(x, y), colour, 10)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    const QRect span(left, y, right - left + 1, 1);
    button = button ? button->united(span) : span;
  }
  return button;
}

// Waits until two looks in a row find the button at the same place, since a click on a sheet still
// sliding in would miss. After 40 rounds, at least 4 seconds, it gives up with an empty result.
std::optional<QRect> sheetButton(MeetingClient& client, QRgb colour, const std::string& shot) {
  std::optional<QRect> button;
  for (int round = 0; round < 40; ++round) {
    // Asked again in each round, because the search area hangs on the window's place.
    const std::optional<testsupport::XvfbDisplay::Geometry> window = client.geometry();
    if (!window) return std::nullopt;
    const QRect area(window->x + window->width / 2 - kSheetSearchHalfWidth, window->y, 2 * kSheetSearchHalfWidth,
                     kSheetSearchHeight);
    const QImage screen = client.screenScreenshot(shot);
    const std::optional<QRect> found = screen.isNull() ? std::nullopt : buttonIn(screen, area, colour);
    if (found && button && *found == *button) return button;
    button = found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Reads text from a picture with tesseract. The picture is enlarged first, which helps with small
// screen type, and ink reduces it to black and white.
std::string tesseractText(const QImage& image, const std::filesystem::path& scaledFile, int scale, bool ink,
                          const std::vector<std::string>& options) {
  QImage scaled = image.scaled(image.width() * scale, image.height() * scale, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
  if (ink) {
    scaled = scaled.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < scaled.height(); ++y) {
      uchar* line = scaled.scanLine(y);
      // Whatever is darker than 200 becomes black, so thin grey strokes and the soft edges left by
      // scaling count as ink. This suits dark text on a light ground.
      for (int x = 0; x < scaled.width(); ++x) line[x] = line[x] < 200 ? 0 : 255;
    }
  }
  // The file name's extension decides the format, so scaledFile needs one that names an image
  // type.
  scaled.save(QString::fromStdString(scaledFile.string()));
  // One thread: tesseract's OpenMP threads wait for each other spinning, and
  // beside another scenario's tesseract on the same cores one reading takes minutes.
  std::vector<std::string> command = {"env", "OMP_THREAD_LIMIT=1", "tesseract", scaledFile.string(), "stdout", "-l", "eng"};
  command.insert(command.end(), options.begin(), options.end());
  const std::string text = testsupport::programOutput(command);
  // The scaled picture is a scratch file and is removed once read, so the next call can use the
  // same name.
  std::filesystem::remove(scaledFile);
  return text;
}

}  // namespace meetingtest
