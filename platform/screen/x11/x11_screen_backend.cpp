/*
 * Answers queries about the screens, windows, pointer and applications of an X11 desktop and turns
 * their contents into images, over XCB. One connection carries the requests, guarded by a mutex
 * that public methods using the server take and private helpers expect to be held. A second
 * connection, read by its own thread, watches for desktop switches. Window images go from a grab
 * through conversion to BGRA and are painted back to front; display images can stay in the shared
 * memory they were grabbed into. Positions handed out count from the first screen of the layout.
 */
#include "platform/screen/x11/x11_screen_backend.h"

#include "platform/screen/x11/x11_properties.h"
#include "platform/screen/x11/x11_screen_layout.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinerama.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::screen::x11 {
namespace {

// Owns a reply or error that XCB allocated with malloc, which the caller has to release with free,
// not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null pointer gives an empty Reply, which is how a failed query shows. For the checked requests
// the sense is reversed: a non-empty Reply then holds the error.
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// Enough for the largest icons clients set (a few 256 x 256 images).
constexpr uint32_t kMaxPropertyItems = 4u << 20;
// _NET_WM_DESKTOP of a window shown on every desktop.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// _NET_ACTIVE_WINDOW source indication: a pager, so the manager obeys.
constexpr uint32_t kSourcePager = 2;

// A property copied out of its reply, so it outlives that reply. An absent property keeps type
// XCB_NONE and format 0, while one that is present but empty has a type and no bytes; exists()
// tells the two apart. The format is the item width in bits, checked for 32 before four-byte items
// are copied out.
struct Property {
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 0;
  std::string bytes;
  bool exists() const { return type != XCB_NONE; }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
};

// Adding 127 before the division rounds to nearest: component 200 at alpha 128 gives 25600 + 127 =
// 25727, and 25727 / 255 = 100. The result stays at or below alpha, as premultiplied pixels
// require.
uint8_t premultiplyComponent(uint32_t component, uint32_t alpha) { return static_cast<uint8_t>((component * alpha + 127) / 255); }

// Non-premultiplied 0xAARRGGBB pixels as a premultiplied BGRA image.
CGImageRef imageFromArgb(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  // Starts zeroed, so if argb is short the remaining pixels stay transparent; surplus entries are
  // left out by the loop's double bound.
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < argb.size() && i * 4 < bytes.size(); ++i) {
    const uint32_t p = argb[i];
    const uint32_t a = p >> 24;
    bytes[i * 4 + 0] = premultiplyComponent(p & 0xFF, a);
    bytes[i * 4 + 1] = premultiplyComponent((p >> 8) & 0xFF, a);
    bytes[i * 4 + 2] = premultiplyComponent((p >> 16) & 0xFF, a);
    bytes[i * 4 + 3] = static_cast<uint8_t>(a);
  }
  return CGImageCreate(width, height, static_cast<size_t>(width) * 4, kScreenImageBitmapInfo, std::move(bytes));
}

// The kernel's short command name, cut to 15 characters. Empty when the process has gone.
std::string processName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// mutex_ is not recursive, so a public method that locks it must not be called from a private
// helper or from another locking method. Where both are needed, mutex_ is taken before the mutex
// in DisplaySegments; releasing a display image takes the second one alone.
class X11ScreenBackend final : public ScreenBackend {
 public:
  static std::shared_ptr<X11ScreenBackend> connect(const std::string& display);
  ~X11ScreenBackend() override;

  std::string name() const override { return "x11"; }
  std::vector<ScreenDescription> screens() override;
  std::vector<WindowDescription> windows() override;
  CGImageRef windowListImage(const CGRect& rect, const std::vector<CGWindowID>& windowsFrontToBack,
                             CGFloat scale) override;
  CGImageRef displayImage(CGDirectDisplayID display) override;
  std::optional<RunningApplicationDescription> runningApplication(pid_t pid) override;
  bool activateApplication(pid_t pid, uint32_t options) override;
  std::optional<CGPoint> pointerLocation() override;
  bool pointerButtonsPressed() override;
  std::optional<CursorDescription> currentCursor() override;
  std::string executablePath(pid_t pid) override;
  bool preflightScreenCaptureAccess() override { return true; }
  bool orderWindowBelow(CGWindowID window, CGWindowID sibling) override;
  bool setWindowOnAllDesktops(CGWindowID window) override;

 private:
  // The server assigns atom numbers at run time, so setUp interns them once, before the watcher
  // thread starts.
  struct Atoms {
    xcb_atom_t utf8String, netWmName, netWmPid, netWmIcon, netWmState, netWmStateHidden, netWmDesktop,
        netCurrentDesktop, netWmWindowType, typeDesktop, typeDock, netClientListStacking, netClientList,
        netActiveWindow, netRestackWindow, netWmStateSticky, netWmStateSkipTaskbar, netWmStateSkipPager;
  };
  void sendToRoot(xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2);
  // One window as read from the server, with its root position.
  struct ClientWindow {
    xcb_window_t id = XCB_NONE;
    WindowDescription description;
    // In root coordinates, while description.bounds counts from the first screen's corner.
    RootRect rootRect;
  };
  struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    // Premultiplied BGRA, rows of width x 4 bytes.
    std::vector<uint8_t> bgra;
    // Every alpha is 0xFF (a window without an alpha channel).
    bool opaque = false;
  };

  X11ScreenBackend() = default;
  bool setUp(const std::string& display);
  xcb_atom_t intern(const char* name);
  // maxItems counts 32-bit units, as the protocol does, so the default reads at most 4096 bytes.
  Property property(xcb_window_t window, xcb_atom_t atom, uint32_t maxItems = 1024);
  std::vector<X11Screen> screenLayout();
  std::vector<xcb_window_t> clientsFrontToBack();
  struct PendingClient;
  PendingClient requestClient(xcb_window_t window);
  Property takeProperty(xcb_get_property_cookie_t cookie);
  std::optional<ClientWindow> readClient(const PendingClient& pending, uint32_t currentDesktop, int32_t originX,
                                         int32_t originY);
  std::vector<ClientWindow> readClients();
  std::optional<RootRect> rootRectOf(xcb_window_t window);
  uint32_t currentDesktop();
  xcb_window_t topLevelOf(xcb_window_t window);
  std::optional<Pixels> windowPixels(xcb_window_t window, uint32_t width, uint32_t height);
  std::optional<Pixels> convertImage(const uint8_t* data, size_t length, uint8_t depth, uint32_t width,
                                     uint32_t height);
  std::optional<Pixels> rootPixels(const RootRect& rect);
  // The drawable's pixels over a rectangle: through the shared segment when
  // the server has MIT-SHM, else in the reply.
  std::optional<Pixels> grab(xcb_drawable_t drawable, int32_t x, int32_t y, uint32_t width, uint32_t height);
  bool ensureSegment(size_t size);
  void releaseSegment();
  // The display's area of the root grabbed into a recycled segment and
  // handed out in place; none where that cannot be done (no MIT-SHM, a
  // layout other than plain BGRX), so the caller copies instead.
  CGImageRef grabDisplayInPlace(const RootRect& rect);
  std::optional<std::string> ownerName(xcb_window_t window, pid_t pid);
  // WM_CLASS's class, else the process's name.
  std::optional<std::string> ownerNameFrom(const Property& wmClass, pid_t pid);
  void watchDesktops(const std::string& display);

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  Atoms atoms_{};
  // Found once in setUp: shm_ selects shared grabs over GetImage, xfixes_ gates the cursor,
  // randr15_ the monitor list and xinerama_ the heads asked for when there is at most one monitor.
  bool shm_ = false;
  bool xfixes_ = false;
  bool randr15_ = false;
  bool xinerama_ = false;
  // Visual masks of the root.
  uint32_t redMask_ = 0xFF0000, greenMask_ = 0xFF00, blueMask_ = 0xFF;
  // Null when no icon file was found or it could not be read, so runningApplication tests it
  // before use.
  CGImageRef genericIcon_;

  std::thread watcher_;
  // A pipe: the watcher polls [0] and the destructor writes to [1]. Both stay -1 if the pipe could
  // not be made, and then nothing is closed.
  int wakeFds_[2] = {-1, -1};

  // One shared segment, kept between grabs and grown on demand.
  xcb_shm_seg_t segment_ = 0;
  // Null means that no segment is held; segment_ and segmentSize_ count only while this is set.
  void* segmentMemory_ = nullptr;
  size_t segmentSize_ = 0;

  // The segments display images live in: one goes back to the free list
  // when the last reference to its image goes, so a steady stream of
  // display grabs allocates and copies nothing.
  struct DisplaySegment {
    xcb_shm_seg_t id = 0;
    // Mapped read-only on this side, since the server does the writing.
    const uint8_t* memory = nullptr;
    size_t size = 0;
  };
  // Shared between the backend and the deleter of each in-place display image, because an image
  // can outlive the backend and must still find the mutex and the alive flag.
  struct DisplaySegments {
    std::mutex mutex;
    // False once the connection is going: returned segments are only
    // unmapped then (the server lets go of them with the connection).
    bool alive = true;
    // Borrowed from the backend; returnDisplaySegment uses it under the mutex and with alive still
    // set.
    xcb_connection_t* connection = nullptr;
    std::vector<DisplaySegment> free;
  };
  // Free segments kept beyond this many are given back at once.
  static constexpr size_t kMaxFreeDisplaySegments = 3;
  std::optional<DisplaySegment> takeDisplaySegment(size_t size);
  static void returnDisplaySegment(const std::shared_ptr<DisplaySegments>& segments, DisplaySegment segment);
  std::shared_ptr<DisplaySegments> displaySegments_ = std::make_shared<DisplaySegments>();
};

// Null when setUp fails; the destructor then closes whatever connection_ still holds. The watcher
// comes last because it needs the interned atoms, and its failure to start does not fail the
// connect.
std::shared_ptr<X11ScreenBackend> X11ScreenBackend::connect(const std::string& display) {
  std::shared_ptr<X11ScreenBackend> backend(new X11ScreenBackend());
  if (!backend->setUp(display)) return nullptr;
  backend->watchDesktops(display);
  return backend;
}

// The order matters: the watcher is joined before its pipe is closed, so it does not poll a closed
// descriptor, and the segments are let go before the connection they were attached through.
X11ScreenBackend::~X11ScreenBackend() {
  if (watcher_.joinable()) {
    // The value of the byte is irrelevant; its arrival makes poll return and ends the thread's
    // loop.
    const char byte = 0;
    (void)!::write(wakeFds_[1], &byte, 1);
    watcher_.join();
  }
  for (int fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
  }
  if (connection_ != nullptr) {
    releaseSegment();
    // The list is swapped out and alive cleared in one locked step. An image released later sees
    // alive as false and just unmaps its memory, without touching the closed connection.
    std::vector<DisplaySegment> unused;
    {
      std::lock_guard<std::mutex> lock(displaySegments_->mutex);
      displaySegments_->alive = false;
      unused.swap(displaySegments_->free);
    }
    for (const DisplaySegment& segment : unused) {
      xcb_shm_detach(connection_, segment.id);
      shmdt(segment.memory);
    }
    xcb_disconnect(connection_);
  }
}

// Creates the atom if the server does not know it yet. Each call waits for its reply, so it costs
// a round trip; a failure gives XCB_NONE.
xcb_atom_t X11ScreenBackend::intern(const char* name) {
  auto r = reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : XCB_NONE;
}

bool X11ScreenBackend::setUp(const std::string& display) {
  // A null name makes XCB take the display from the DISPLAY variable.
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  // On failure xcb_connect returns a connection in an error state, not null, and that still has to
  // be freed. Clearing connection_ keeps the destructor from disconnecting a second time.
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return false;
  }
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  displaySegments_->connection = connection_;
  atoms_.utf8String = intern("UTF8_STRING");
  atoms_.netWmName = intern("_NET_WM_NAME");
  atoms_.netWmPid = intern("_NET_WM_PID");
  atoms_.netWmIcon = intern("_NET_WM_ICON");
  atoms_.netWmState = intern("_NET_WM_STATE");
  atoms_.netWmStateHidden = intern("_NET_WM_STATE_HIDDEN");
  atoms_.netWmDesktop = intern("_NET_WM_DESKTOP");
  atoms_.netCurrentDesktop = intern("_NET_CURRENT_DESKTOP");
  atoms_.netWmWindowType = intern("_NET_WM_WINDOW_TYPE");
  atoms_.typeDesktop = intern("_NET_WM_WINDOW_TYPE_DESKTOP");
  atoms_.typeDock = intern("_NET_WM_WINDOW_TYPE_DOCK");
  atoms_.netClientListStacking = intern("_NET_CLIENT_LIST_STACKING");
  atoms_.netClientList = intern("_NET_CLIENT_LIST");
  atoms_.netActiveWindow = intern("_NET_ACTIVE_WINDOW");
  atoms_.netRestackWindow = intern("_NET_RESTACK_WINDOW");
  atoms_.netWmStateSticky = intern("_NET_WM_STATE_STICKY");
  atoms_.netWmStateSkipTaskbar = intern("_NET_WM_STATE_SKIP_TASKBAR");
  atoms_.netWmStateSkipPager = intern("_NET_WM_STATE_SKIP_PAGER");

  // Searches all depths for the root's visual to learn where red, green and blue sit in a pixel.
  // If it is not found, the default masks set at the fields stay.
  for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem; xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id == screen_->root_visual) {
        redMask_ = visual.data->red_mask;
        greenMask_ = visual.data->green_mask;
        blueMask_ = visual.data->blue_mask;
      }
    }
  }

  auto composite = reply(xcb_composite_query_version_reply(
      connection_, xcb_composite_query_version(connection_, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
      nullptr));
  if (composite) {
    // Every top-level window keeps an off-screen pixmap of its own while
    // this connection lives; automatic: the server still paints the screen.
    xcb_composite_redirect_subwindows(connection_, screen_->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  auto shm = reply(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
  shm_ = static_cast<bool>(shm);
  auto xfixes = reply(xcb_xfixes_query_version_reply(
      connection_, xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
  xfixes_ = static_cast<bool>(xfixes);
  // GetMonitors came with RandR 1.5, and the server answers with the version it will speak: 1.4
  // leaves randr15_ false, 1.5 sets it.
  auto randr = reply(xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
  randr15_ = randr && (randr->major_version > 1 || (randr->major_version == 1 && randr->minor_version >= 5));
  // A server can know Xinerama and yet have it inactive; state is then 0 and its heads are not
  // asked for.
  auto xinerama = reply(xcb_xinerama_is_active_reply(connection_, xcb_xinerama_is_active(connection_), nullptr));
  xinerama_ = xinerama && xinerama->state != 0;
  xcb_flush(connection_);
  genericIcon_ = loadGenericApplicationIcon(genericApplicationIconPath());
  // Catches a connection that broke during the requests above, so connect does not hand out a dead
  // backend.
  return !xcb_connection_has_error(connection_);
}

// A connection of its own for root events, so a blocking wait never holds
// the request connection's lock.
void X11ScreenBackend::watchDesktops(const std::string& display) {
  // Without a pipe the thread could not be told to stop, so none is started and desktop switches
  // go unreported. O_CLOEXEC keeps the pipe out of programs this process launches.
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) return;
  xcb_connection_t* events = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(events)) {
    xcb_disconnect(events);
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(events)).data->root;
  // The window manager announces a desktop switch by rewriting _NET_CURRENT_DESKTOP on the root,
  // so property changes there are all that is selected.
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_change_window_attributes(events, root, XCB_CW_EVENT_MASK, mask);
  // Without the flush the selection could sit in XCB's buffer while the thread sleeps waiting for
  // the events it asks for.
  xcb_flush(events);
  // Atoms belong to the server, not to a connection, so the value interned over connection_ also
  // matches events arriving here.
  const xcb_atom_t currentDesktop = atoms_.netCurrentDesktop;
  const int wake = wakeFds_[0];
  // The thread reports through this object, which outlives it (joined in
  // the destructor).
  watcher_ = std::thread([this, events, currentDesktop, wake] {
    pollfd fds[2] = {{xcb_get_file_descriptor(events), POLLIN, 0}, {wake, POLLIN, 0}};
    bool running = true;
    while (running && !xcb_connection_has_error(events)) {
      // Empties XCB's queue before sleeping: an event already read off the socket no longer makes
      // the descriptor readable, and poll would leave it lying there.
      while (xcb_generic_event_t* event = xcb_poll_for_event(events)) {
        // The mask strips the top bit, which marks events that a client sent with SendEvent.
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == currentDesktop) {
          reportActiveSpaceChange();
        }
        std::free(event);
      }
      // There is no timeout: an event, a lost connection or the destructor's byte ends the wait. A
      // signal (EINTR) just leads to another round.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) running = false;
    }
    xcb_disconnect(events);
  });
}

Property X11ScreenBackend::property(xcb_window_t window, xcb_atom_t atom, uint32_t maxItems) {
  return takeProperty(xcb_get_property(connection_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maxItems));
}

// Collects the RandR monitors and, where there is at most one, the Xinerama heads, then leaves the
// choice to chooseScreens along with the rectangle of the whole root. Callers take the first
// entry's corner as the origin of the coordinates they report.
std::vector<X11Screen> X11ScreenBackend::screenLayout() {
  std::vector<X11Head> monitors;
  std::string rootOutputName;
  if (randr15_) {
    auto r = reply(
        xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, screen_->root, 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        X11Head head;
        head.rect = {it.data->x, it.data->y, it.data->width, it.data->height};
        head.primary = it.data->primary != 0;
        // A monitor can span several outputs; the first one supplies its id and name. Where that
        // yields no name, the monitor's own name is used, which the server stores as an atom.
        const int outputs = xcb_randr_monitor_info_outputs_length(it.data);
        if (outputs > 0) {
          head.outputId = xcb_randr_monitor_info_outputs(it.data)[0];
          auto info = reply(xcb_randr_get_output_info_reply(
              connection_, xcb_randr_get_output_info(connection_, head.outputId, XCB_CURRENT_TIME), nullptr));
          if (info) {
            head.outputName.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                   static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
          }
        }
        if (head.outputName.empty()) {
          auto name = reply(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, it.data->name), nullptr));
          if (name) {
            head.outputName.assign(xcb_get_atom_name_name(name.get()),
                                   static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
          }
        }
        // Ends as the primary's name, else as the first non-empty one: DP-1 followed by a primary
        // HDMI-1 gives HDMI-1, and with no primary DP-1 stays.
        if (head.primary || rootOutputName.empty()) rootOutputName = head.outputName;
        monitors.push_back(std::move(head));
      }
    }
  }
  std::vector<X11Head> heads;
  if (xinerama_ && monitors.size() <= 1) {
    auto r = reply(xcb_xinerama_query_screens_reply(connection_, xcb_xinerama_query_screens(connection_), nullptr));
    if (r) {
      for (auto it = xcb_xinerama_query_screens_screen_info_iterator(r.get()); it.rem;
           xcb_xinerama_screen_info_next(&it)) {
        X11Head head;
        head.rect = {it.data->x_org, it.data->y_org, it.data->width, it.data->height};
        heads.push_back(head);
      }
      // Xinerama's reply has no primary flag, so the first head takes that role.
      if (!heads.empty()) heads.front().primary = true;
    }
  }
  return chooseScreens(monitors, heads, RootRect{0, 0, screen_->width_in_pixels, screen_->height_in_pixels},
                       rootOutputName);
}

std::vector<ScreenDescription> X11ScreenBackend::screens() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<X11Screen> layout = screenLayout();
  std::vector<ScreenDescription> out;
  if (layout.empty()) return out;
  // The first screen's corner becomes (0, 0). With that screen at x = 1920 in the root and another
  // at x = 0, the other is reported at x = -1920.
  const RootRect& primary = layout.front().rect;
  for (const X11Screen& s : layout) {
    ScreenDescription d;
    d.displayID = s.displayId;
    d.bounds = CGRectMake(s.rect.x - primary.x, s.rect.y - primary.y, s.rect.width, s.rect.height);
    d.backingScaleFactor = 1;
    d.localizedName = s.localizedName;
    out.push_back(std::move(d));
  }
  return out;
}

// Tries the stacking list, then the plain client list, then the window tree. A list that exists
// but is empty gives an empty result and does not lead on to the tree.
std::vector<xcb_window_t> X11ScreenBackend::clientsFrontToBack() {
  std::vector<xcb_window_t> ids;
  Property list = property(screen_->root, atoms_.netClientListStacking, kMaxPropertyItems);
  if (!list.exists()) list = property(screen_->root, atoms_.netClientList, kMaxPropertyItems);
  if (list.exists() && list.format == 32) {
    // The bound i + 4 <= size drops a cut-off last item, and memcpy avoids reading an id through a
    // pointer of the wrong type or alignment.
    for (size_t i = 0; i + 4 <= list.bytes.size(); i += 4) {
      xcb_window_t id;
      std::memcpy(&id, list.bytes.data() + i, 4);
      ids.push_back(id);
    }
  } else {
    // No manager: the root's children that a client could own.
    auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        // Override-redirect windows are menus, tooltips and the like that bypass a manager, and
        // input-only windows have no pixels. A child destroyed since the tree was read has no
        // reply and is skipped.
        if (attributes && !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
          ids.push_back(children[i]);
        }
      }
    }
  }
  // Both lists run bottom to top.
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// Falls back to desktop 0 when the manager does not publish the property. Windows without a
// desktop of their own still count as on it, see readClient.
uint32_t X11ScreenBackend::currentDesktop() {
  const Property p = property(screen_->root, atoms_.netCurrentDesktop, 1);
  if (p.format != 32 || p.bytes.size() < 4) return 0;
  uint32_t desktop;
  std::memcpy(&desktop, p.bytes.data(), 4);
  return desktop;
}

std::optional<std::string> X11ScreenBackend::ownerName(xcb_window_t window, pid_t pid) {
  return ownerNameFrom(property(window, XCB_ATOM_WM_CLASS), pid);
}

// WM_CLASS comes first and works for a window without a pid. A class that is unparsable or empty
// falls through to the process name, and with neither there is no name.
std::optional<std::string> X11ScreenBackend::ownerNameFrom(const Property& wmClass, pid_t pid) {
  if (auto parsed = parseWmClass(wmClass.format, wmClass.data(), wmClass.bytes.size())) {
    if (!parsed->className.empty()) return parsed->className;
  }
  if (pid > 0) {
    std::string name = processName(pid);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// Every request of one window goes out before any reply is read, for all
// windows at once: one round trip for the whole list.
struct X11ScreenBackend::PendingClient {
  xcb_window_t window = XCB_NONE;
  // Each cookie stands for a reply still to come, which readClient collects exactly once.
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t translate;
  xcb_get_property_cookie_t pid, wmClass, netName, wmName, state, desktop, type;
};

// Sends ten requests without waiting for an answer. For 50 windows that is 500 requests in a row
// followed by 500 reads, in place of 500 separate waits.
X11ScreenBackend::PendingClient X11ScreenBackend::requestClient(xcb_window_t window) {
  auto get = [&](xcb_atom_t atom, uint32_t items) {
    return xcb_get_property(connection_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, items);
  };
  PendingClient p;
  p.window = window;
  p.attributes = xcb_get_window_attributes(connection_, window);
  p.geometry = xcb_get_geometry(connection_, window);
  // Maps the window's own corner (0, 0) to the root. Geometry alone would give a position relative
  // to the parent, which for a framed window is the manager's frame.
  p.translate = xcb_translate_coordinates(connection_, window, screen_->root, 0, 0);
  p.pid = get(atoms_.netWmPid, 1);
  p.wmClass = get(XCB_ATOM_WM_CLASS, 1024);
  p.netName = get(atoms_.netWmName, kMaxPropertyItems);
  p.wmName = get(XCB_ATOM_WM_NAME, kMaxPropertyItems);
  p.state = get(atoms_.netWmState, 64);
  p.desktop = get(atoms_.netWmDesktop, 1);
  p.type = get(atoms_.netWmWindowType, 32);
  return p;
}

// A failed request, as for a window that has gone, and an absent property look the same to the
// caller: both give a default Property.
Property X11ScreenBackend::takeProperty(xcb_get_property_cookie_t cookie) {
  Property p;
  auto r = reply(xcb_get_property_reply(connection_, cookie, nullptr));
  if (!r || r->type == XCB_NONE) return p;
  p.type = r->type;
  p.format = r->format;
  const int length = xcb_get_property_value_length(r.get());
  if (length > 0) p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<size_t>(length));
  return p;
}

// The argument must come fresh from requestClient, as its cookies can be redeemed just once.
// originX and originY are the first screen's corner in the root; they are taken off the bounds but
// not off rootRect.
std::optional<X11ScreenBackend::ClientWindow> X11ScreenBackend::readClient(const PendingClient& pending,
                                                                          uint32_t currentDesktop, int32_t originX,
                                                                          int32_t originY) {
  // Every reply is taken, so none is left queued when the window has gone.
  auto attributes = reply(xcb_get_window_attributes_reply(connection_, pending.attributes, nullptr));
  auto geometry = reply(xcb_get_geometry_reply(connection_, pending.geometry, nullptr));
  auto translated = reply(xcb_translate_coordinates_reply(connection_, pending.translate, nullptr));
  const Property pid = takeProperty(pending.pid);
  const Property wmClass = takeProperty(pending.wmClass);
  const Property netName = takeProperty(pending.netName);
  const Property wmName = takeProperty(pending.wmName);
  const Property state = takeProperty(pending.state);
  const Property desktop = takeProperty(pending.desktop);
  const Property type = takeProperty(pending.type);
  // Gone since the list was read.
  if (!attributes || !geometry || !translated) return std::nullopt;

  ClientWindow client;
  client.id = pending.window;
  WindowDescription& d = client.description;
  d.number = pending.window;
  // 0 where the window states no usable pid; ownerNameFrom then has WM_CLASS alone to go by.
  d.ownerPID = parseNetWmPid(pid.format, pid.data(), pid.bytes.size()).value_or(0);
  d.ownerName = ownerNameFrom(wmClass, d.ownerPID);
  if (netName.exists()) {
    d.name = readTextProperty(netName.format, TextEncoding::Utf8, netName.data(), netName.bytes.size());
  }
  // Tests d.name and not netName, so a _NET_WM_NAME that is present but unreadable also falls back
  // to WM_NAME. The X type STRING means Latin-1; other types are read as UTF-8.
  if (!d.name && wmName.exists()) {
    const TextEncoding encoding = wmName.type == XCB_ATOM_STRING ? TextEncoding::Latin1 : TextEncoding::Utf8;
    d.name = readTextProperty(wmName.format, encoding, wmName.data(), wmName.bytes.size());
  }

  // A minimised window is marked by an atom in _NET_WM_STATE. The map state does not settle it,
  // since some managers keep such windows mapped.
  bool hidden = false;
  for (size_t i = 0; state.format == 32 && i + 4 <= state.bytes.size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, state.bytes.data() + i, 4);
    hidden = hidden || a == atoms_.netWmStateHidden;
  }
  // A window without the property counts as on the current desktop. One on desktop 2 while 0 is
  // current does not, and kAllDesktops matches whichever is current.
  bool onCurrentDesktop = true;
  if (desktop.format == 32 && desktop.bytes.size() >= 4) {
    uint32_t value;
    std::memcpy(&value, desktop.bytes.data(), 4);
    onCurrentDesktop = value == kAllDesktops || value == currentDesktop;
  }
  d.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden && onCurrentDesktop;

  // A window may list several types; a single desktop or dock type among them is enough.
  for (size_t i = 0; type.format == 32 && i + 4 <= type.bytes.size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, type.bytes.data() + i, 4);
    d.desktopElement = d.desktopElement || a == atoms_.typeDesktop || a == atoms_.typeDock;
  }

  client.rootRect = {translated->dst_x, translated->dst_y, geometry->width, geometry->height};
  d.bounds = CGRectMake(client.rootRect.x - originX, client.rootRect.y - originY, geometry->width, geometry->height);
  d.sharingState = kCGWindowSharingReadOnly;
  d.layer = 0;
  d.alpha = 1;
  return client;
}

// Keeps the front-to-back order, less the windows that vanished meanwhile. The two loops must stay
// apart: reading replies in the first would bring back a wait per window.
std::vector<X11ScreenBackend::ClientWindow> X11ScreenBackend::readClients() {
  const std::vector<X11Screen> layout = screenLayout();
  const int32_t originX = layout.empty() ? 0 : layout.front().rect.x;
  const int32_t originY = layout.empty() ? 0 : layout.front().rect.y;
  const uint32_t desktop = currentDesktop();
  std::vector<PendingClient> pending;
  for (xcb_window_t id : clientsFrontToBack()) pending.push_back(requestClient(id));
  std::vector<ClientWindow> out;
  for (const PendingClient& p : pending) {
    if (auto client = readClient(p, desktop, originX, originY)) out.push_back(std::move(*client));
  }
  return out;
}

std::vector<WindowDescription> X11ScreenBackend::windows() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<WindowDescription> out;
  for (ClientWindow& c : readClients()) out.push_back(std::move(c.description));
  return out;
}

// Climbs until the parent is the root: a client inside a frame gives the frame, an unframed window
// gives itself. Each level costs a round trip, and XCB_NONE means that a window on the way has
// gone.
xcb_window_t X11ScreenBackend::topLevelOf(xcb_window_t window) {
  xcb_window_t current = window;
  for (;;) {
    auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, current), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == screen_->root || tree->parent == XCB_NONE) return current;
    current = tree->parent;
  }
}

// Copies into a buffer of its own, because data points into a reply about to be freed or into the
// shared segment that the next grab overwrites. The caller must supply four bytes per pixel; a
// shorter length gives none.
std::optional<X11ScreenBackend::Pixels> X11ScreenBackend::convertImage(const uint8_t* data, size_t length,
                                                                       uint8_t depth, uint32_t width,
                                                                       uint32_t height) {
  const size_t needed = static_cast<size_t>(width) * height * 4;
  if (length < needed) return std::nullopt;
  Pixels p;
  p.width = width;
  p.height = height;
  p.bgra.resize(needed);
  p.opaque = depth != 32;
  // With these masks and this byte order the server's pixels already lie in memory as B, G, R and
  // a fourth byte, so one copy does the conversion.
  const bool plain = redMask_ == 0xFF0000 && greenMask_ == 0xFF00 && blueMask_ == 0xFF &&
                     xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (plain) {
    std::memcpy(p.bgra.data(), data, needed);
    // A 32-bit window carries premultiplied alpha; any other has none.
    if (depth != 32) {
      for (size_t i = 3; i < needed; i += 4) p.bgra[i] = 0xFF;
    }
    return p;
  }
  // Counts the zero bits below a mask: 0xFF0000 gives 16. The test against 0 keeps an empty mask
  // from looping forever.
  auto shiftOf = [](uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
    return shift;
  };
  const bool msb = xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (size_t i = 0; i < needed; i += 4) {
    // Builds the pixel value byte by byte in the server's order, so the result does not depend on
    // the byte order of this machine.
    const uint32_t v = msb ? (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) |
                                 data[i + 3]
                           : (uint32_t{data[i + 3]} << 24) | (uint32_t{data[i + 2]} << 16) |
                                 (uint32_t{data[i + 1]} << 8) | data[i];
    // With redMask_ 0xFF, greenMask_ 0xFF00 and blueMask_ 0xFF0000, the value 0x00332211 yields
    // blue 0x33, green 0x22 and red 0x11.
    p.bgra[i + 0] = static_cast<uint8_t>((v & blueMask_) >> shiftOf(blueMask_));
    p.bgra[i + 1] = static_cast<uint8_t>((v & greenMask_) >> shiftOf(greenMask_));
    p.bgra[i + 2] = static_cast<uint8_t>((v & redMask_) >> shiftOf(redMask_));
    p.bgra[i + 3] = 0xFF;
  }
  return p;
}

std::optional<X11ScreenBackend::Pixels> X11ScreenBackend::windowPixels(xcb_window_t window, uint32_t width,
                                                                       uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // The window's own pixels live in its top-level's pixmap (the manager's
  // frame), at the client's place inside it.
  const xcb_window_t top = topLevelOf(window);
  if (top != XCB_NONE) {
    auto offset = reply(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, top, 0, 0), nullptr));
    // Named anew on each call, because a resized window gets a new pixmap and an earlier name
    // would go on showing the former contents. Freeing it later drops this name, not the window's
    // own storage.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    // Naming has no reply, so xcb_request_check waits for the server's verdict. Without it a
    // failure would first surface as a bad drawable in grab.
    Reply<xcb_generic_error_t> error =
        reply(xcb_request_check(connection_, xcb_composite_name_window_pixmap_checked(connection_, top, pixmap)));
    if (!error) {
      std::optional<Pixels> pixels;
      // A frame with a 5-pixel side and a 24-pixel title bar gives the offset (5, 24), where the
      // client's area begins in the pixmap.
      if (offset) pixels = grab(pixmap, offset->dst_x, offset->dst_y, width, height);
      xcb_free_pixmap(connection_, pixmap);
      // Having no pixels here is not final: the direct grab below is tried next, though the server
      // refuses it for a window that is not viewable.
      if (pixels) return pixels;
    }
  }
  // Not redirected (no Composite): what the window shows itself.
  return grab(window, 0, 0, width, height);
}

// Both requests go out before the first reply is read, so the pair costs one round trip. None when
// the window has gone.
std::optional<RootRect> X11ScreenBackend::rootRectOf(xcb_window_t window) {
  auto geometryCookie = xcb_get_geometry(connection_, window);
  auto translateCookie = xcb_translate_coordinates(connection_, window, screen_->root, 0, 0);
  auto geometry = reply(xcb_get_geometry_reply(connection_, geometryCookie, nullptr));
  auto translated = reply(xcb_translate_coordinates_reply(connection_, translateCookie, nullptr));
  if (!geometry || !translated) return std::nullopt;
  return RootRect{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
}

// Paints the windows onto a transparent canvas of rect's size times scale. rect counts from the
// first screen's corner, like the bounds that windows() reports. Windows that cannot be read are
// skipped, and the result is null if none could be.
CGImageRef X11ScreenBackend::windowListImage(const CGRect& rect, const std::vector<CGWindowID>& windowsFrontToBack,
                                             CGFloat scale) {
  // Written as !(scale > 0) so that NaN is refused along with zero and negative values.
  if (CGRectIsEmpty(rect) || !(scale > 0)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Rounded up so that a partial pixel at the edge keeps its place: a width of 100.2 at scale 1
  // gives 101 columns.
  const size_t outWidth = static_cast<size_t>(std::ceil(rect.size.width * scale));
  const size_t outHeight = static_cast<size_t>(std::ceil(rect.size.height * scale));
  if (outWidth == 0 || outHeight == 0) return nullptr;
  const std::vector<X11Screen> layout = screenLayout();
  const int32_t originX = layout.empty() ? 0 : layout.front().rect.x;
  const int32_t originY = layout.empty() ? 0 : layout.front().rect.y;
  std::vector<uint8_t> out(outWidth * outHeight * 4, 0);
  bool drew = false;
  // Runs from the back of the list to its front, so nearer windows are painted over farther ones.
  for (auto it = windowsFrontToBack.rbegin(); it != windowsFrontToBack.rend(); ++it) {
    // Only the windows asked for are read: this runs for every captured frame.
    const std::optional<RootRect> where = rootRectOf(*it);
    if (!where) continue;
    const std::optional<Pixels> pixels = windowPixels(*it, where->width, where->height);
    if (!pixels) continue;
    // Set as soon as pixels were read, even if the window lies outside rect; the result is then a
    // transparent image and not null.
    drew = true;
    // The window's corner relative to rect, before scaling; negative where the window starts to
    // the left of or above it.
    const double left = where->x - originX - rect.origin.x;
    const double top = where->y - originY - rect.origin.y;
    if (scale == 1 && pixels->opaque && left == std::floor(left) && top == std::floor(top)) {
      // The common case of window capture: whole rows of the window copied.
      const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(left));
      const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(outWidth), static_cast<int64_t>(left) + pixels->width);
      const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(top));
      const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(outHeight), static_cast<int64_t>(top) + pixels->height);
      for (int64_t oy = y0; oy < y1 && x0 < x1; ++oy) {
        const size_t sy = static_cast<size_t>(oy - static_cast<int64_t>(top));
        const size_t sx = static_cast<size_t>(x0 - static_cast<int64_t>(left));
        std::memcpy(&out[(static_cast<size_t>(oy) * outWidth + static_cast<size_t>(x0)) * 4],
                    &pixels->bgra[(sy * pixels->width + sx) * 4], static_cast<size_t>(x1 - x0) * 4);
      }
      continue;
    }
    // Nearest source pixel for each output pixel inside the window; source
    // over on premultiplied values, opaque pixels copied.
    for (size_t oy = 0; oy < outHeight; ++oy) {
      // Samples at pixel centres. At scale 2 with top = 10, output rows 20 and 21 give 0.25 and
      // 0.75, both source row 0, and row 22 gives 1.25, source row 1.
      const double gy = (static_cast<double>(oy) + 0.5) / scale - top;
      if (gy < 0 || gy >= pixels->height) continue;
      const uint8_t* row = &pixels->bgra[static_cast<size_t>(gy) * pixels->width * 4];
      uint8_t* o = &out[oy * outWidth * 4];
      for (size_t ox = 0; ox < outWidth; ++ox, o += 4) {
        const double gx = (static_cast<double>(ox) + 0.5) / scale - left;
        if (gx < 0 || gx >= pixels->width) continue;
        const uint8_t* src = row + static_cast<size_t>(gx) * 4;
        if (src[3] == 0xFF) {
          std::memcpy(o, src, 4);
          continue;
        }
        // A premultiplied source of 64 at alpha 128 over 200 gives 64 + (200 * 127 + 127) / 255 =
        // 64 + 100 = 164. The sum fits a byte as long as no source component exceeds its alpha.
        const uint32_t inverse = 255 - src[3];
        for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(src[k] + (o[k] * inverse + 127) / 255);
      }
    }
  }
  if (!drew) return nullptr;
  return CGImageCreate(outWidth, outHeight, outWidth * 4, kScreenImageBitmapInfo, std::move(out));
}

// Does nothing when no segment is held. The flush sends the detach at once, so the server does not
// keep the memory mapped until some later request.
void X11ScreenBackend::releaseSegment() {
  if (segmentMemory_ == nullptr) return;
  xcb_shm_detach(connection_, segment_);
  xcb_flush(connection_);
  shmdt(segmentMemory_);
  segmentMemory_ = nullptr;
  segmentSize_ = 0;
}

// Grows but does not shrink: a small window after a large one reuses the large segment. After
// false no segment is held, and grab goes on to an ordinary GetImage.
bool X11ScreenBackend::ensureSegment(size_t size) {
  if (segmentMemory_ != nullptr && segmentSize_ >= size) return true;
  releaseSegment();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* memory = shmat(id, nullptr, SHM_RDONLY);
  // shmat reports failure as -1, not null. The id is removed here because a System V segment
  // otherwise stays in the kernel even after the process ends.
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  // The wait matters beyond the error: the id may be removed only after the server has attached by
  // it. A server on another machine cannot find the id and fails here.
  Reply<xcb_generic_error_t> error =
      reply(xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, static_cast<uint32_t>(id), 0)));
  // Both sides are attached now: the segment goes with the last of them.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    shmdt(memory);
    return false;
  }
  segment_ = segment;
  segmentMemory_ = memory;
  segmentSize_ = size;
  return true;
}

// Serves pixmaps and windows, the root included. The protocol carries width and height in 16 bits,
// so larger values are refused before the casts below could wrap them.
std::optional<X11ScreenBackend::Pixels> X11ScreenBackend::grab(xcb_drawable_t drawable, int32_t x, int32_t y,
                                                               uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return std::nullopt;
  const size_t size = static_cast<size_t>(width) * height * 4;
  if (shm_ && ensureSegment(size)) {
    auto image = reply(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_, 0),
        nullptr));
    // The pixels are copied out before returning, which leaves the segment ready for the next
    // grab. If the server sent no image, the ordinary request below is tried.
    if (image) return convertImage(static_cast<const uint8_t*>(segmentMemory_), size, image->depth, width, height);
  }
  auto image = reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
      nullptr));
  if (!image) return std::nullopt;
  return convertImage(xcb_get_image_data(image.get()), static_cast<size_t>(xcb_get_image_data_length(image.get())),
                      image->depth, width, height);
}

std::optional<X11ScreenBackend::Pixels> X11ScreenBackend::rootPixels(const RootRect& rect) {
  return grab(screen_->root, rect.x, rect.y, rect.width, rect.height);
}

// Reuses a free segment of at least size bytes or makes a new one; it then belongs to the caller
// until returnDisplaySegment. The lock covers just the list, so the slower kernel and server calls
// run outside it.
std::optional<X11ScreenBackend::DisplaySegment> X11ScreenBackend::takeDisplaySegment(size_t size) {
  {
    std::lock_guard<std::mutex> lock(displaySegments_->mutex);
    // The one given back last first: its pages are the likeliest in cache.
    auto& free = displaySegments_->free;
    auto fits = std::find_if(free.rbegin(), free.rend(), [&](const DisplaySegment& s) { return s.size >= size; });
    if (fits != free.rend()) {
      DisplaySegment segment = *fits;
      // base() of a reverse iterator points one past its element, so stepping on first gives the
      // element itself. With sizes 8, 8, 4 and a request for 8, the second entry is erased.
      free.erase(std::next(fits).base());
      return segment;
    }
  }
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* memory = shmat(id, nullptr, SHM_RDONLY);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  Reply<xcb_generic_error_t> error =
      reply(xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, static_cast<uint32_t>(id), 0)));
  // Marks the segment for removal whether or not the server attached; existing mappings keep it
  // usable until the last of them goes.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    shmdt(memory);
    return std::nullopt;
  }
  return DisplaySegment{segment, static_cast<const uint8_t*>(memory), size};
}

// Static and handed the shared state, because the last reference to an image can go after the
// backend itself. The caller must not hold segments->mutex, which is locked here.
void X11ScreenBackend::returnDisplaySegment(const std::shared_ptr<DisplaySegments>& segments, DisplaySegment segment) {
  std::lock_guard<std::mutex> lock(segments->mutex);
  if (segments->alive && segments->free.size() < kMaxFreeDisplaySegments) {
    segments->free.push_back(segment);
    return;
  }
  // Under the lock, so the connection cannot close meanwhile.
  if (segments->alive) {
    xcb_shm_detach(segments->connection, segment.id);
    // Without the flush the detach would wait for some later request, and the server would hold
    // the memory until then.
    xcb_flush(segments->connection);
  }
  shmdt(segment.memory);
}

CGImageRef X11ScreenBackend::grabDisplayInPlace(const RootRect& rect) {
  // The bytes go out untouched here, so a layout that would need conversion has to be refused up
  // front.
  const bool plain = redMask_ == 0xFF0000 && greenMask_ == 0xFF00 && blueMask_ == 0xFF &&
                     xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (!shm_ || !plain || rect.width == 0 || rect.height == 0 || rect.width > 0xFFFF || rect.height > 0xFFFF)
    return nullptr;
  const size_t size = static_cast<size_t>(rect.width) * rect.height * 4;
  std::optional<DisplaySegment> segment = takeDisplaySegment(size);
  if (!segment) return nullptr;
  auto image = reply(xcb_shm_get_image_reply(
      connection_,
      xcb_shm_get_image(connection_, screen_->root, static_cast<int16_t>(rect.x), static_cast<int16_t>(rect.y),
                        static_cast<uint16_t>(rect.width), static_cast<uint16_t>(rect.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0),
      nullptr));
  // A reply shorter than size would leave earlier contents in the tail of the image. The segment
  // is handed back on this path, or it would stay mapped with no owner.
  if (!image || image->size < size) {
    returnDisplaySegment(displaySegments_, *segment);
    return nullptr;
  }
  const DisplaySegment held = *segment;
  // The deleter runs when the last reference goes and gives the segment back. It captures the
  // shared state and not this, so it works without the backend. Until then the segment is off the
  // free list, and a later grab cannot overwrite the image.
  std::shared_ptr<const void> storage(held.memory, [segments = displaySegments_, held](const void*) {
    returnDisplaySegment(segments, held);
  });
  // A screen without an alpha channel leaves the fourth byte as padding:
  // the image says so rather than a pass over every pixel setting it.
  const CGBitmapInfo info = image->depth == 32 ? kScreenImageBitmapInfo : kScreenOpaqueImageBitmapInfo;
  return CGImageCreateWithStorage(rect.width, rect.height, static_cast<size_t>(rect.width) * 4, info, held.memory,
                                  std::move(storage));
}

// Reads the layout anew on each call, so a moved or resized display is picked up. An id that is
// not in the layout gives null.
CGImageRef X11ScreenBackend::displayImage(CGDirectDisplayID display) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const X11Screen& s : screenLayout()) {
    if (s.displayId != display) continue;
    if (CGImageRef image = grabDisplayInPlace(s.rect)) return image;
    std::optional<Pixels> pixels = rootPixels(s.rect);
    if (!pixels) return nullptr;
    return CGImageCreate(pixels->width, pixels->height, static_cast<size_t>(pixels->width) * 4, kScreenImageBitmapInfo,
                         std::move(pixels->bgra));
  }
  return nullptr;
}

// Walks from the front: the first window with this pid supplies the name, and the first with a
// usable icon supplies the icon, which may be a different window. A process without windows in the
// list gives none, even if it is running.
std::optional<RunningApplicationDescription> X11ScreenBackend::runningApplication(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<RunningApplicationDescription> app;
  for (xcb_window_t id : clientsFrontToBack()) {
    const Property p = property(id, atoms_.netWmPid, 1);
    // A window without a readable pid parses to an empty optional, which compares unequal to pid
    // and so is skipped.
    if (parseNetWmPid(p.format, p.data(), p.bytes.size()) != pid) continue;
    if (!app) {
      app.emplace();
      app->pid = pid;
      app->localizedName = ownerName(id, pid).value_or(std::string());
    }
    const Property icon = property(id, atoms_.netWmIcon, kMaxPropertyItems);
    if (auto largest = largestNetWmIcon(icon.data(), icon.bytes.size())) {
      if (CGImageRef image = imageFromArgb(largest->width, largest->height, largest->argb)) {
        app->iconRepresentations = {image};
        return app;
      }
    }
  }
  // A running application always has an icon on the platform.
  if (app && genericIcon_) app->iconRepresentations = {genericIcon_};
  return app;
}

// Picks the frontmost window of the process; the options are not used. True says that the request
// went out, and what comes of it is up to the window manager.
bool X11ScreenBackend::activateApplication(pid_t pid, uint32_t) {
  if (pid <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (xcb_window_t id : clientsFrontToBack()) {
    const Property p = property(id, atoms_.netWmPid, 1);
    if (parseNetWmPid(p.format, p.data(), p.bytes.size()) != pid) continue;
    // Value-initialised, so the data fields not set below go out as zero and not as stray memory.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atoms_.netActiveWindow;
    event.data.data32[0] = kSourcePager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Managers listen on the root with these two masks, so the message goes there while
    // event.window names the window meant.
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    return true;
  }
  return false;
}

// Leaves the message in XCB's buffer: callers queue what belongs together and flush once at the
// end.
void X11ScreenBackend::sendToRoot(xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  event.data.data32[2] = d2;
  xcb_send_event(connection_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// The message carries the source, the sibling and the stacking detail, where 1 is X's value for
// Below. True means sent; whether either window exists is not checked.
bool X11ScreenBackend::orderWindowBelow(CGWindowID window, CGWindowID sibling) {
  if (window == 0) return false;
  constexpr uint32_t kStackBelow = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  sendToRoot(window, atoms_.netRestackWindow, kSourcePager, sibling, kStackBelow);
  xcb_flush(connection_);
  return true;
}

bool X11ScreenBackend::setWindowOnAllDesktops(CGWindowID window) {
  if (window == 0) return false;
  constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
  constexpr uint32_t kStateAdd = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  // The properties count for a window the manager has not taken yet, the
  // messages for one it manages already.
  const xcb_atom_t states[] = {atoms_.netWmStateSticky, atoms_.netWmStateSkipTaskbar, atoms_.netWmStateSkipPager};
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.netWmDesktop, XCB_ATOM_CARDINAL, 32, 1,
                      &kAllDesktops);
  // Appending keeps the states that the window already has, which a replace would wipe out.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, atoms_.netWmState, XCB_ATOM_ATOM, 32, 3, states);
  sendToRoot(window, atoms_.netWmDesktop, kAllDesktops, kSourcePager, 0);
  // One _NET_WM_STATE message has room for two states, so the three of them take two messages.
  sendToRoot(window, atoms_.netWmState, kStateAdd, atoms_.netWmStateSticky, atoms_.netWmStateSkipTaskbar);
  sendToRoot(window, atoms_.netWmState, kStateAdd, atoms_.netWmStateSkipPager, 0);
  xcb_flush(connection_);
  return true;
}

// Gives the pointer in the same space as screens() and windows(): at root x = 2000 with the first
// screen at 1920, the result is 80.
std::optional<CGPoint> X11ScreenBackend::pointerLocation() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto pointer = reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root), nullptr));
  if (!pointer) return std::nullopt;
  const std::vector<X11Screen> layout = screenLayout();
  const int32_t originX = layout.empty() ? 0 : layout.front().rect.x;
  const int32_t originY = layout.empty() ? 0 : layout.front().rect.y;
  return CGPointMake(pointer->root_x - originX, pointer->root_y - originY);
}

bool X11ScreenBackend::pointerButtonsPressed() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto pointer = reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, screen_->root), nullptr));
  // The mask also holds Shift, Control and other modifiers, so the button bits are picked out. A
  // failed query counts as nothing pressed.
  constexpr uint16_t kButtons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 |
                                XCB_BUTTON_MASK_5;
  return pointer && (pointer->mask & kButtons) != 0;
}

std::optional<CursorDescription> X11ScreenBackend::currentCursor() {
  // Read without the lock, since setUp alone writes it, before the backend is handed out.
  if (!xfixes_) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  auto cursor =
      reply(xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
  if (!cursor || cursor->width == 0 || cursor->height == 0) return std::nullopt;
  const size_t count = static_cast<size_t>(cursor->width) * cursor->height;
  // The pixels lie at the end of the reply; with fewer than width x height of them the loop below
  // would read past it.
  if (static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get())) < count) return std::nullopt;
  // Already premultiplied 0xAARRGGBB: as little-endian bytes, B, G, R, A.
  const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  std::vector<uint8_t> bytes(count * 4);
  for (size_t i = 0; i < count; ++i) {
    bytes[i * 4 + 0] = static_cast<uint8_t>(argb[i]);
    bytes[i * 4 + 1] = static_cast<uint8_t>(argb[i] >> 8);
    bytes[i * 4 + 2] = static_cast<uint8_t>(argb[i] >> 16);
    bytes[i * 4 + 3] = static_cast<uint8_t>(argb[i] >> 24);
  }
  CursorDescription d;
  d.image = CGImageCreate(cursor->width, cursor->height, static_cast<size_t>(cursor->width) * 4, kScreenImageBitmapInfo,
                          std::move(bytes));
  if (!d.image) return std::nullopt;
  d.hotSpot = CGPointMake(cursor->xhot, cursor->yhot);
  return d;
}

// Empty when the process has gone or its link may not be read, as can happen with another user's
// process. No lock is needed, as nothing here goes to the X server.
std::string X11ScreenBackend::executablePath(pid_t pid) {
  if (pid <= 0) return std::string();
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace

std::shared_ptr<ScreenBackend> createX11ScreenBackend(const std::string& display) {
  return X11ScreenBackend::connect(display);
}

// Looks next to the running program first: for one in /usr/bin that is /usr/bin/../share and the
// folder below it. The directory set at build time comes second, if there is one. Empty when the
// file is in neither.
std::filesystem::path genericApplicationIconPath() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed = exe.parent_path() / ".." / "share" / "corandel" / kGenericApplicationIconFile;
    if (std::filesystem::exists(installed, error)) return installed;
  }
#ifdef CORANDEL_BUILD_SHARE_DIR
  const std::filesystem::path built = std::filesystem::path(CORANDEL_BUILD_SHARE_DIR) / kGenericApplicationIconFile;
  if (std::filesystem::exists(built, error)) return built;
#endif
  return {};
}

// Reads a PAM image (the P7 format of netpbm): a text header up to ENDHDR, then the raw pixels.
// Other formats and a missing file give null.
CGImageRef loadGenericApplicationIcon(const std::filesystem::path& path) {
  if (path.empty()) return nullptr;
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = file.find("ENDHDR\n");
  // rfind at position 0 tests for the prefix. A file that could not be opened reads as an empty
  // string and is turned away here.
  if (file.rfind("P7\n", 0) != 0 || end == std::string::npos) return nullptr;
  std::istringstream header(file.substr(3, end - 3));
  uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::string tupleType;
  // The keys may come in whatever order. A value that is not a number stops the stream and leaves
  // the fields not yet read at zero or empty, which the checks below refuse.
  for (std::string key; header >> key;) {
    if (key == "WIDTH") header >> width;
    else if (key == "HEIGHT") header >> height;
    else if (key == "DEPTH") header >> depth;
    else if (key == "MAXVAL") header >> maxval;
    else if (key == "TUPLTYPE") header >> tupleType;
  }
  // ENDHDR and its newline are 7 bytes and were found in the file, so start cannot pass its end
  // and the subtraction below cannot wrap.
  const size_t start = end + 7;
  const uint64_t count = uint64_t{width} * height;
  if (width == 0 || height == 0 || width > 1024 || height > 1024 || depth != 4 || maxval != 255 ||
      tupleType != "RGB_ALPHA" || file.size() - start < count * 4) {
    return nullptr;
  }
  std::vector<uint32_t> argb(static_cast<size_t>(count));
  for (size_t i = 0; i < argb.size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data() + start + i * 4);
    // The file stores R, G, B, A, so the hex bytes 10 20 30 FF become 0xFF102030. Alpha is still
    // separate at this point; imageFromArgb multiplies it in.
    argb[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  return imageFromArgb(width, height, argb);
}

}  // namespace platform::screen::x11
