// The one way the engine, the updater and the commands reach the desktop shell.
// The Qt shell implements it on the UI thread; tests use a recording fake.
#pragma once

#include <functional>
#include <string>

namespace qh {

enum class TrayState { UpToDate, NeedsAttention, Syncing };

struct TrayLook {
  TrayState state = TrayState::UpToDate;
  std::string tooltip;
  bool spanish_menu = false;
  bool operator==(const TrayLook&) const = default;
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sends the event `status` to the page with a compact JSON payload.
  virtual void emit_status(const std::string& payload_json) = 0;
  // Redraws icon, tooltip and menu. Callers never hold the engine mutex here.
  virtual void redraw_tray(const TrayLook& look) = 0;
  // Runs fn on the UI thread and waits for it; runs it at once when already there.
  virtual void run_on_ui(const std::function<void()>& fn) = 0;
  virtual bool main_window_visible() = 0;
  virtual void show_main_window() = 0;
  // Opens a URL in the system browser; false when it could not be handed over.
  virtual bool open_url(const std::string& url) = 0;
  // Both are called with the engine mutex held, so neither waits for the UI thread.
  virtual void release_instance_lock() = 0;
  // Takes the lock back after a new version failed to start.
  virtual void retake_instance_lock() = 0;
  // Ends the program with the exit code; does not return in the real shell.
  virtual void exit_program(int code) = 0;
  // Starts the program again and ends this one; does not return in the real shell.
  virtual void restart_program() = 0;
};

}  // namespace qh
