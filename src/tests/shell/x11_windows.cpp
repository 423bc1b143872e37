/*
 * Finds a process's windows by asking the X server directly, then photographs them or asks them to
 * close. grab and request_close both start from mapped, which walks the whole window tree and
 * filters by visibility, process id and title. The requests are synchronous round trips except for
 * the close message, which is sent without waiting for a reaction. Windows can vanish between two
 * requests, so a missing reply is treated as no match or no picture. Replies are allocated by xcb
 * and freed here with std::free.
 */
#include "x11_windows.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qh::testing {

std::unique_ptr<X11Windows> X11Windows::open() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // A failed connection is reported through an object in an error state, which still has to be
  // disconnected to release it.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11Windows>(new X11Windows(c));
}

X11Windows::~X11Windows() { xcb_disconnect(c_); }

std::uint32_t X11Windows::atom(const char* name) {
  // The 0 means the atom is created if it does not exist yet. A failed request yields 0, which is
  // no atom.
  auto* reply =
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const std::uint32_t a = reply ? reply->atom : 0;
  std::free(reply);
  return a;
}

// Uses an explicit stack instead of recursion and leaves out the root itself. The full depth
// matters because a window manager may reparent a program's window into a frame of its own.
std::vector<std::uint32_t> X11Windows::all_windows() {
  std::vector<std::uint32_t> out;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  std::vector<std::uint32_t> todo{screen->root};
  while (!todo.empty()) {
    const std::uint32_t w = todo.back();
    todo.pop_back();
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    if (!tree) continue;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      out.push_back(kids[i]);
      todo.push_back(kids[i]);
    }
    std::free(tree);
  }
  return out;
}

std::vector<std::uint32_t> X11Windows::mapped(std::int64_t pid, const std::string& title, bool other) {
  const std::uint32_t pid_atom = atom("_NET_WM_PID");
  const std::uint32_t name_atom = atom("_NET_WM_NAME");
  const std::uint32_t utf8 = atom("UTF8_STRING");
  std::vector<std::uint32_t> out;
  for (const std::uint32_t w : all_windows()) {
    auto* attrs = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    // Viewable is stricter than mapped: all ancestors must be mapped too, so a window inside a
    // hidden frame does not count.
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    if (!viewable) continue;
    // Lengths are requested in 32-bit units, so 1 here means the four bytes tested below. A window
    // without the property returns length 0 and is skipped.
    auto* p = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool ours = p && xcb_get_property_value_length(p) == 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(p)) == pid;
    std::free(p);
    if (!ours) continue;
    // Reads at most 256 units, that is 1024 bytes of title.
    auto* n = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, name_atom, utf8, 0, 256), nullptr);
    const std::string name =
        n ? std::string(static_cast<const char*>(xcb_get_property_value(n)), xcb_get_property_value_length(n)) : "";
    std::free(n);
    // With `other`, untitled windows are left out, so unnamed helper windows of the toolkit are
    // not taken for a dialog.
    if (other ? !name.empty() && name != title : name == title) out.push_back(w);
  }
  return out;
}

X11Windows::Image X11Windows::grab(std::int64_t pid, const std::string& title) {
  Image image;
  const auto windows = mapped(pid, title);
  if (windows.empty()) return image;
  auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, windows.front()), nullptr);
  if (!geometry) return image;
  const int w = geometry->width, h = geometry->height;
  std::free(geometry);
  // The plane mask ~0u selects all bit planes.
  auto* reply =
      xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, windows.front(), 0, 0, w, h, ~0u), nullptr);
  if (!reply) return image;
  // A 24-bit visual: four bytes per pixel, blue first.
  const std::uint8_t* data = xcb_get_image_data(reply);
  const int length = xcb_get_image_data_length(reply);
  // The length test guards the indexing below: a 2 by 2 window needs 16 bytes. If it fails, the
  // image stays 0 by 0 with no pixels.
  if (reply->depth >= 24 && length >= w * h * 4) {
    image.width = w;
    image.height = h;
    image.rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    // Reverses the colour order and drops the fourth byte: 10 20 30 00 is stored as 30 20 10.
    for (int i = 0; i < w * h; ++i) {
      image.rgb.push_back(data[i * 4 + 2]);
      image.rgb.push_back(data[i * 4 + 1]);
      image.rgb.push_back(data[i * 4 + 0]);
    }
  }
  std::free(reply);
  return image;
}

bool X11Windows::request_close(std::int64_t pid, const std::string& title, bool other) {
  const auto windows = mapped(pid, title, other);
  const std::uint32_t protocols = atom("WM_PROTOCOLS");
  const std::uint32_t del = atom("WM_DELETE_WINDOW");
  for (const std::uint32_t w : windows) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the server treat the payload as 32-bit words: the protocol atom first, then
    // a timestamp.
    event.format = 32;
    event.window = w;
    event.type = protocols;
    event.data.data32[0] = del;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }
  // xcb only queues the events; without the flush they could stay in the buffer while the test
  // waits for the window to close.
  xcb_flush(c_);
  return !windows.empty();
}

}  // namespace qh::testing
