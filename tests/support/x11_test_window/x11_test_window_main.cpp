// A plain xcb client for the X11 proofs. It opens one top-level window that
// paints x11TestPatternPixel, or with --type desktop the desktop picture
// x11TestDesktopPixel (and repaints whatever Expose asks for), sets
// _NET_WM_PID, WM_CLASS, _NET_WM_NAME and WM_NAME, and on request
// _NET_WM_ICON and _NET_WM_WINDOW_TYPE. Once the window is mapped it prints
// its id ("0x...") on a line of its own; it exits when the window manager
// asks it to close the window (WM_DELETE_WINDOW) or the server goes.
//
//   corandel_x11_test_window [--title T] [--class INSTANCE,CLASS]
//       [--geometry WxH+X+Y] [--seed N] [--icon WxH[,WxH...]] [--no-pid]
//       [--type normal|dock|desktop]

#include "tests/support/x11_test_pattern.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the command line can set; the defaults alone give a usable window. An empty type leaves the
// window type property unset.
struct Options {
  std::string title = "Corandel test window";
  std::string instance = "corandel-test";
  std::string className = "CorandelTest";
  int x = 100, y = 100, width = 320, height = 240;
  uint32_t seed = 1;
  std::vector<std::pair<uint32_t, uint32_t>> icons;
  bool pid = true;
  std::string type;
};

// Each option but --no-pid needs a value, so a trailing --title is refused, as are unknown
// options. Options may come in any order, and a repeated one replaces the earlier value, except
// that --icon adds to the list.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--no-pid") {
      o.pid = false;
      continue;
    }
    if (v == nullptr) return false;
    // Steps over the value, which would otherwise be read as the next option.
    ++i;
    if (a == "--title") {
      o.title = v;
    } else if (a == "--class") {
      const std::string s = v;
      const size_t comma = s.find(',');
      if (comma == std::string::npos) return false;
      o.instance = s.substr(0, comma);
      o.className = s.substr(comma + 1);
    } else if (a == "--geometry") {
      // All four numbers are required. The plus signs are literal, so a negative position is
      // written as 320x240+-20+0.
      if (std::sscanf(v, "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) return false;
    } else if (a == "--seed") {
      o.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (a == "--icon") {
      std::stringstream list(v);
      for (std::string item; std::getline(list, item, ',');) {
        unsigned w = 0, h = 0;
        if (std::sscanf(item.c_str(), "%ux%u", &w, &h) != 2 || w == 0 || h == 0) return false;
        o.icons.emplace_back(w, h);
      }
    } else if (a == "--type") {
      o.type = v;
    } else {
      return false;
    }
  }
  return o.width > 0 && o.height > 0;
}

// Interns the name, creating the atom if the server does not know it yet, and waits for the
// answer. The reply is allocated by xcb and belongs to the caller; XCB_NONE stands for a failed
// request.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : XCB_NONE;
  free(r);
  return a;
}

// The count is in items of `format` bits, not in bytes: a title counts its characters, a process
// id is one item of 32.
void set(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format, uint32_t count,
         const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format, count, data);
}

// Paints the pattern over one rectangle, in strips that fit a request.
void paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, uint8_t depth, const Options& o, int x0, int y0,
           int width, int height) {
  // The window manager may make the window larger than asked, so an expose can reach past the
  // picture; that part is left unpainted.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  width = std::min(width, o.width - x0);
  height = std::min(height, o.height - y0);
  if (width <= 0 || height <= 0) return;
  // The limit is given in units of 4 bytes, and 64 bytes are kept back for the request's own
  // header. With a limit of 65535 units, rows of 320 pixels (1280 bytes) go 204 at a time, so 240
  // rows take strips of 204 and 36.
  const uint32_t maxBytes = xcb_get_maximum_request_length(c) * 4 - 64;
  // At least one row, or the loop would not advance.
  const int rowsPerStrip = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<uint32_t>(width) * 4)));
  std::vector<uint32_t> pixels;
  for (int top = y0; top < y0 + height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, y0 + height - top);
    pixels.resize(static_cast<size_t>(width) * rows);
    const bool desktop = o.type == "desktop";
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        // Counted from the window's corner, not the strip's, so a partial repaint continues the
        // same picture.
        const auto px = static_cast<uint32_t>(x0 + x), py = static_cast<uint32_t>(top + y);
        pixels[static_cast<size_t>(y) * width + x] =
            desktop ? testsupport::x11TestDesktopPixel(o.seed, static_cast<uint32_t>(o.width),
                                                       static_cast<uint32_t>(o.height), px, py)
                    : testsupport::x11TestPatternPixel(o.seed, px, py);
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, width, rows, x0, top, 0, depth,
                  static_cast<uint32_t>(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: see the source\n");
    return 2;
  }
  // A null name means the display in DISPLAY. The connection is never null, even on failure, so it
  // has to be asked for its error.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  // The pattern is written as 32-bit little-endian TrueColor pixels.
  if (screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    std::fprintf(stderr, "needs a 24-bit little-endian screen\n");
    return 1;
  }

  const xcb_window_t w = xcb_generate_id(c);
  // Painting and printing the id both hang on expose events, which the server sends only when they
  // are selected here.
  const uint32_t values[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(o.x), static_cast<int16_t>(o.y),
                    static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, values);

  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  set(c, w, atom(c, "_NET_WM_NAME"), utf8, 8, static_cast<uint32_t>(o.title.size()), o.title.data());
  set(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<uint32_t>(o.title.size()), o.title.data());
  // The property is two strings, each with its own zero byte: the defaults take 13 + 1 + 12 + 1 =
  // 27 bytes. The zeros are pushed as characters because appending a "\0" literal would add
  // nothing.
  std::string wmClass = o.instance;
  wmClass.push_back('\0');
  wmClass += o.className;
  wmClass.push_back('\0');
  set(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<uint32_t>(wmClass.size()), wmClass.data());
  if (o.pid) {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    set(c, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  // With this protocol announced, a window manager asks for the close by message and need not cut
  // the connection, so the loop below can end normally.
  const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
  set(c, w, atom(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  // The position and size are the user's, so the manager keeps them.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2;  // USPosition | USSize
  hints[1] = static_cast<uint32_t>(o.x);
  hints[2] = static_cast<uint32_t>(o.y);
  hints[3] = static_cast<uint32_t>(o.width);
  hints[4] = static_cast<uint32_t>(o.height);
  set(c, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  // All sizes go into one property, each as width, height and its rows from the top: a 2x2 icon
  // takes 6 values.
  if (!o.icons.empty()) {
    std::vector<uint32_t> icon;
    for (const auto& [iw, ih] : o.icons) {
      icon.push_back(iw);
      icon.push_back(ih);
      for (uint32_t y = 0; y < ih; ++y) {
        for (uint32_t x = 0; x < iw; ++x) icon.push_back(testsupport::x11TestIconPixel(o.seed, iw, ih, x, y));
      }
    }
    set(c, w, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, static_cast<uint32_t>(icon.size()), icon.data());
  }
  if (!o.type.empty()) {
    std::string name = "_NET_WM_WINDOW_TYPE_";
    // The type name is the option in capitals: dock becomes _NET_WM_WINDOW_TYPE_DOCK. The cast is
    // needed because toupper is undefined for negative values.
    for (char ch : o.type) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    const xcb_atom_t type = atom(c, name.c_str());
    set(c, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  }

  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  // Mapped only after the properties are set, so the window manager finds them when it first
  // handles the window.
  xcb_map_window(c, w);
  // Requests wait in a buffer; without the flush the window might never be mapped and the loop
  // would wait for nothing.
  xcb_flush(c);

  bool announced = false;
  // A null event means that the connection is gone, which ends the program too. Events are
  // allocated by xcb and must be freed on each path.
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The top bit marks events sent by another client, as the close message is: 33 would arrive as
    // 161 and match nothing.
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_EXPOSE) {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      paint(c, w, gc, screen->root_depth, o, e->x, e->y, e->width, e->height);
      // The count tells how many exposes of the same batch still follow, so 0 means that the whole
      // first picture has been sent.
      if (e->count == 0 && !announced) {
        // Printed once the first picture is there.
        xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        // The focus itself is of no interest: the server handles a connection's requests in order,
        // so its reply shows that the strips before it were processed.
        free(sync);
        std::printf("0x%08x\n", w);
        // On a pipe stdout is buffered in blocks, and a reader waiting for the id would see
        // nothing without this.
        std::fflush(stdout);
        announced = true;
      }
      xcb_flush(c);
    } else if (type == XCB_CLIENT_MESSAGE) {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (e->format == 32 && e->data.data32[0] == deleteWindow) {
        // The break skips the free at the end of the loop.
        free(event);
        break;
      }
    }
    free(event);
  }
  xcb_disconnect(c);
  return 0;
}
