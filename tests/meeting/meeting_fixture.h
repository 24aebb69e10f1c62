#pragma once

// The meeting of the black-box scenarios: the services a meeting needs,
// started once per test (the reference meeting service with its meeting
// room, the crash collector, the reference RTC service with Janus's
// videoroom in a namespace of its own), and any number of real Corandel
// clients, each on an X server of its own with openbox, with its own
// folders, host link peer and launch record. All clients enter the same
// meeting number; the first is the meeting's host.

#include "tests/support/audio_match.h"
#include "tests/support/child_process.h"
#include "tests/support/janus_rtc_service.h"
#include "tests/support/pulseaudio_daemon.h"
#include "tests/support/reference_server.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meetingtest {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Dunmere";
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;
// The fixture's microphone (the sound server's default format).
constexpr int kMicrophoneRate = 48000;
constexpr int kMicrophoneChannels = 2;
// The size the SDK asks of a camera.
constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
constexpr const char* kMeetingNumber = "8800960001";
constexpr const char* kMeetingId = "m-meeting-96";
constexpr const char* kAppId = "ak-meeting-3c71";
// What the client writes as the entry's user sig: the room is authorised
// through the signature callback, whose pairs the service is told below.
constexpr const char* kUserSigPlaceholder = "corandel-signature-callback";
constexpr const char* kSignatureKey = "zs";
constexpr const char* kSignatureValue = "zv-meeting-sig-5e2a";
constexpr const char* kCollectorKey = "ck-meeting-7b1d";
constexpr const char* kCollectorProject = "96";

// Until something shows, against a hang; never a measured duration.
constexpr auto kBound = std::chrono::seconds(20);

class MeetingServices;

// One Corandel client: its display, sound server (a USB microphone and
// speaker, so no device alert covers the window), folders, host link peer
// and launch record.
class MeetingClient {
 public:
  MeetingClient(MeetingServices& services, const std::filesystem::path& folder, std::string accountId,
                std::string name);
  ~MeetingClient();
  MeetingClient(const MeetingClient&) = delete;
  MeetingClient& operator=(const MeetingClient&) = delete;

  const std::string& accountId() const { return accountId_; }
  const std::string& name() const { return name_; }
  // The launch record's secrets: none may reach a log.
  std::vector<std::string> secrets() const;

  // Before start: a camera of the client serves this ffmpeg lavfi source
  // ("smptebars", "testsrc2=rate=15", ...) as raw NV12 frames (BT.709, limited
  // range) of kCameraWidth x kCameraHeight, looped; without it the client has no camera. With
  // `stamped` each frame carries its number in the frame-number strip (see
  // stampFrameNumber). Each further call adds a camera ("Virtual Camera 2",
  // ...). False when ffmpeg made no frames.
  bool useCamera(const std::string& lavfiSource, int frames = 15, bool stamped = false);
  // Frames the first camera serves and one of them as RGB (BT.709, limited
  // range) at half size; a null image without a camera.
  int cameraFrames() const;
  QImage cameraFrame(int index) const;
  // Before start: a null sink without a device class on the client's sound
  // server, which the client's audio layer takes for a virtual loopback
  // device (listed both as speaker and microphone, and not to be used).
  bool addVirtualDevice(const std::string& description);
  // During the meeting: a USB microphone plugged in (remapped from the feed
  // of the fixture's microphone, so speak() reaches it too) or taken out
  // again; the module, -1 when the server refused it.
  int plugMicrophone(const std::string& name, const std::string& description);
  bool unplug(int module);
  // The sources the client's recording streams take from now (pactl's
  // source-outputs of the client, by source name).
  std::vector<std::string> capturedSources();
  // Before start: the client installed inside a host layout, its host link
  // peer run by an interpreter copied into that layout, so the client takes
  // the peer for the host's process and ends once it is gone. False when
  // the copied interpreter does not run here.
  bool placeInHost();
  // Before start: the client runs from a layout of its own whose resources
  // are the build's, but for the images it draws by these names (without
  // ".png"), which take the given pictures. A build without artwork draws
  // nothing for its named images; pictures of plain colours let a screenshot
  // tell which image a view shows. False when the layout could not be made.
  bool useImages(const std::map<std::string, QImage>& images);
  // Starts the client with the launch record, its keys replaced by those of
  // `overrides` ({"joinWaitingRoom": true} starts it in the waiting room).
  void start(const json& overrides = json::object());
  // The launch record's meeting socket address ("url").
  std::string launchUrl() const;
  // espeak-ng's speech of the text played into the client's microphone; the
  // playback ends by itself (wait()) or with the returned object. Null when
  // espeak-ng made no sound.
  std::unique_ptr<testsupport::PulseAudioDaemon::Child> speak(const std::string& text);
  // The same in the given espeak-ng voice ("en-us"), resampled by sox to the
  // microphone's rate and channels before it is played, so the sound server
  // converts nothing.
  std::unique_ptr<testsupport::PulseAudioDaemon::Child> speak(const std::string& text, const std::string& voice);
  // The last speech made by speak().
  testsupport::MonoAudio speech() const;
  // What the client's speaker plays, recorded from its monitor at 48 kHz
  // mono from start to stop.
  bool startSpeakerRecording();
  testsupport::MonoAudio stopSpeakerRecording();
  // Its meeting window, once mapped; 0 when it did not come.
  uint32_t window();
  // A window of the client with this title in the window manager's list
  // (mapped windows), once there; 0 when it did not come within the bound or
  // the process ended first.
  uint32_t windowTitled(const std::string& title, std::chrono::milliseconds bound = kBound);
  std::optional<testsupport::XvfbDisplay::Geometry> geometryOf(uint32_t window);
  std::optional<testsupport::XvfbDisplay::Geometry> geometry();
  // Button 1 at a point of the window's inside.
  bool click(int x, int y);
  // Button 1 at a point of the screen (sheets and alerts may be windows of their own).
  bool clickOnScreen(int x, int y);
  // Keys as xdotool names them ("Escape") to the display's focused window.
  bool key(const std::string& keys);
  // The X11 test window program on the client's display (its arguments as
  // the program takes them); it ends with the returned object, which must go
  // before the client. Null when it did not come up.
  std::unique_ptr<testsupport::X11TestWindow> openTestWindow(const std::vector<std::string>& arguments);
  // A program run against the client's display (wmctrl, xprop, xwininfo),
  // its output; *code gets its exit code.
  std::string onDisplay(const std::vector<std::string>& arguments, int* code = nullptr);
  // Whether the window is mapped and viewable now.
  bool viewable(uint32_t window);
  // The desktop the window manager shows now (wmctrl -d); -1 when unknown.
  int currentDesktop();
  // The client's mapped pop-up windows (menus: override-redirect, outside
  // the window manager's list), topmost last.
  std::vector<uint32_t> popups();
  // The text the client's display holds as its clipboard selection; none
  // when nobody owns the selection.
  std::optional<std::string> clipboard();
  // A command down the client's open meeting socket, as the meeting service
  // would send it; false when the client has none open.
  bool push(const json& message);
  // The window (or the whole screen) as
  // build/test-output/meeting/<test>/<account>-<name>.png; a null image
  // when it could not be taken.
  QImage screenshot(const std::string& name);
  QImage screenScreenshot(const std::string& name);
  // That window as above; a null image when it could not be taken.
  QImage screenshotOf(uint32_t window, const std::string& name);
  // The screen as xwd gives it, without a file of its own (quicker than a
  // screenshot); a null image when it could not be taken.
  QImage grabScreen();
  // A part of the screen straight from the X server (a few milliseconds: for
  // watching texts that change); a null image when it could not be had.
  QImage grabArea(const QRect& area);

  std::string flowLog() const;
  std::string console() const;
  // Every file the run wrote: console, flow log, SDK logs, settings.
  std::vector<std::filesystem::path> logFiles() const;
  std::string diagnostics() const;
  // Polls the flow log for a text; the time it first showed.
  std::optional<Clock::time_point> waitForLog(const std::string& text,
                                              std::chrono::milliseconds bound = kBound);

  // What the host link peer received of a command, in order.
  std::vector<json> hostGot(const std::string& command);
  bool hostSends(const std::string& command);
  // The host application goes away: its link peer is killed.
  void killHostPeer();

  bool running();
  // User and system CPU time the process has used so far; -1 when unknown.
  double cpuSeconds();
  // Until the process ends by itself; false when it is still running.
  bool waitForExit(std::chrono::milliseconds bound);

 private:
  MeetingServices& services_;
  std::filesystem::path folder_;
  std::string accountId_;
  std::string name_;
  std::unique_ptr<testsupport::PulseAudioDaemon> sound_;
  std::unique_ptr<testsupport::XvfbDisplay> display_;
  std::unique_ptr<testsupport::ReferenceServer> hostPeer_;
  std::unique_ptr<blackbox::Child> process_;
  std::filesystem::path executable_ = CORANDEL_BINARY;
  uint32_t window_ = 0;
  std::vector<std::filesystem::path> cameras_;
  std::unique_ptr<testsupport::PulseAudioDaemon::Child> speakerRecording_;

  std::filesystem::path shotPath(const std::string& name) const;
};

// The services of one test's meeting.
class MeetingServices {
 public:
  // Why a meeting cannot run here (a tool is missing); empty when it can.
  static std::string skipReason();

  // Throws std::runtime_error when a service fails; *skip says why when the
  // namespace cannot be had.
  MeetingServices(const std::filesystem::path& folder, std::string* skip);

  testsupport::ReferenceServer& meeting() { return *meeting_; }
  testsupport::ReferenceServer& collector() { return *collector_; }
  testsupport::JanusRtcService& rtc() { return *rtc_; }

  // Makes the account the meeting's host (and creator) in the meeting table.
  void setHost(const std::string& accountId);

  // The RTC service's login requests of a user, in order, and whether the
  // user is in the room of the meeting number now.
  std::vector<json> rtcMessages(const std::string& userId, const std::string& method);
  bool inRtcRoom(const std::string& userId);
  // The meeting service's WebSocket handshakes of an account, in order.
  std::vector<json> meetingSockets(const std::string& accountId);
  // The commands an account's sockets sent, in order (with "time_ms" of their arrival).
  std::vector<json> meetingCommands(const std::string& accountId, const std::string& command);
  // When each binary frame (the microphone's Speex blocks) of an account's sockets came, in ms.
  std::vector<int64_t> meetingBinaryFrameTimes(const std::string& accountId);
  // When the service first sent an account a command; none when it did not.
  std::optional<int64_t> meetingFirstSent(const std::string& accountId, const std::string& command);

 private:
  std::unique_ptr<testsupport::ReferenceServer> meeting_;
  std::unique_ptr<testsupport::ReferenceServer> collector_;
  std::unique_ptr<testsupport::JanusRtcService> rtc_;
};

// A test's meeting: the services at SetUp, clients as the test adds them.
class MeetingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A client of the meeting, not started yet; the first one added is the host.
  MeetingClient& addClient(const std::string& accountId, const std::string& name);
  MeetingServices& services() { return *services_; }

  // Every client's logs are free of every client's launch-record secrets.
  void expectNoSecretInAnyLog();

 private:
  std::unique_ptr<testsupport::TemporaryFolder> folder_;
  std::unique_ptr<MeetingServices> services_;
  std::vector<std::unique_ptr<MeetingClient>> clients_;
};

// The frame-number strip: 16 blocks of 40 x 40 along the frame's top-left,
// bit 15 first, white for 1 and black for 0 (survives H.264, unlike a few
// stamped bytes).
constexpr int kStripBlocks = 16;
constexpr int kStripBlock = 40;
// Writes the number into an NV12 frame of kCameraWidth x kCameraHeight.
void stampFrameNumber(uint8_t* frame, uint16_t number);
// Reads the strip of a picture of the whole camera frame shown in `frame`
// (the picture scaled to that rectangle); none when a block is neither
// clearly black nor clearly white.
std::optional<uint16_t> readFrameNumber(const QImage& image, const QRect& frame);

// Whether the texts come in this order in the log, each after the last.
::testing::AssertionResult inOrder(const std::string& log, const std::vector<std::string>& texts);

// The bounding box of the image's pixels within `tolerance` of the colour
// in every channel; none when there are fewer than `least`.
std::optional<QRect> areaOfColour(const QImage& image, QRgb colour, int tolerance = 12, int least = 50);
// The pixels of the area within `tolerance` of the colour in every channel.
int pixelsOfColour(const QImage& image, const QRect& area, QRgb colour, int tolerance = 12);

// Mean colour of a grid of cells over the band of `area` between the
// fractions `top` and `bottom` of its height, row by row; each mean is taken
// over the middle `inner` of its cell, away from edges that blur.
struct GridCell {
  std::array<double, 3> mean{};
};
struct Grid {
  int columns = 0;
  int rows = 0;
  double top = 0;
  double bottom = 1;
  double inner = 0.5;
};
std::vector<GridCell> gridCellsOf(const QImage& image, const QRect& area, const Grid& grid);

// Whether two colours are within `tolerance` of each other in every channel.
bool near(QRgb a, QRgb b, int tolerance);

// The meeting window's speaker layout: the header above, the foot menu
// below, the video column on the right.
constexpr int kHeaderHeight = 32;
constexpr int kFootMenuHeight = 56;
constexpr int kVideoColumnWidth = 176;
constexpr QRgb kVideoColumnBackground = 0xFF2D3033;
// How far a cell's mean may be from the camera frame's in each channel, and
// how many of the 32 cells must match for the sender's picture to count as shown.
constexpr int kCellColourTolerance = 20;
constexpr int kLeastMatchingCells = 12;
// The video column's tiles top to bottom (runs of rows at its middle that
// are not its background), in window coordinates.
std::vector<QRect> columnTiles(const QImage& window, int columnRight);
// How many cells of a 8 x 4 grid over the picture match the sender camera's
// first frame (the name strip along the bottom left out).
int matchingCells(const QImage& shot, const QRect& picture, const MeetingClient& sender);
// The big view: the camera's 16:9 fitted into the area left of the video column.
QRect bigPicture(const QImage& window, int columnRight);

// A button of a colour: the rows of the area where at least 100 pixels have
// it (a button's colour fills, or edges, whole rows of it).
std::optional<QRect> buttonIn(const QImage& screen, const QRect& area, QRgb colour);
// A dialog's button of a colour on the client's screen, once it stands still
// (sheets slide in), looked for in the middle of the window's top; none
// when it did not come.
std::optional<QRect> sheetButton(MeetingClient& client, QRgb colour, const std::string& shot);

// The foot menu: a centre row of 60-wide buttons; a host or co-host has
// eight (share, security, invite, attendees, subtitles, chat, settings,
// feedback), an attendee seven (no security).
constexpr int kFootButtonWidth = 60;
constexpr int kModeratorFootButtons = 8;
constexpr int kAttendeeFootButtons = 7;
// The centre of button `index` of the `buttons` in a window `windowWidth` wide.
inline int footButtonX(int windowWidth, int buttons, int index) {
  return (windowWidth - buttons * kFootButtonWidth) / 2 + index * kFootButtonWidth + kFootButtonWidth / 2;
}
// The host's subtitle button is the fifth of eight; its arrow part sits at
// its right, so a press on the button lands left of its centre.
inline int subtitleButtonX(int windowWidth) { return footButtonX(windowWidth, kModeratorFootButtons, 4) - 8; }

// The right-hand column: 360 wide under a 32-point tab bar; opened, it widens
// the meeting window by its width or up to 1300 on a narrower screen.
constexpr int kColumnWidth = 360;
constexpr int kWidestWithColumn = 1300;
constexpr int kTabBarHeight = 32;

// The recogniser's English model, for checking what the clients say.
constexpr const char* kSpeechModel = "/usr/share/pocketsphinx/model/en-us/en-us";

// What tesseract reads in `image` enlarged `scale` times, with `ink` also in
// black and white (grey small texts read then too); the enlarged picture is
// `scaledFile` while it reads.
std::string tesseractText(const QImage& image, const std::filesystem::path& scaledFile, int scale, bool ink,
                          const std::vector<std::string>& options = {});

}  // namespace meetingtest
