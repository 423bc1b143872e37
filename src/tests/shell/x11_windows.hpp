// The program's top-level window as the X server sees it: whether it is
// mapped, and a close request as a window manager's close button sends it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace qh::testing {

class X11Windows {
 public:
  // Connects to $DISPLAY; nothing when there is no X server.
  static std::unique_ptr<X11Windows> open();
  ~X11Windows();

  // Mapped windows of process `pid` titled `title` (any title but `title` when `other`).
  std::vector<std::uint32_t> mapped(std::int64_t pid, const std::string& title, bool other = false);
  // The pixels of the first such window as RGB rows; empty when there is none.
  struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
  };
  Image grab(std::int64_t pid, const std::string& title);
  // Sends WM_DELETE_WINDOW to each of them; false when there was none.
  bool request_close(std::int64_t pid, const std::string& title, bool other = false);

 private:
  explicit X11Windows(xcb_connection_t* c) : c_(c) {}
  std::uint32_t atom(const char* name);
  std::vector<std::uint32_t> all_windows();
  xcb_connection_t* c_;
};

}  // namespace qh::testing
