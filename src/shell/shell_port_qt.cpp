// The shell port on the Qt UI thread: calls from the engine and updater
// threads wait there until the UI thread has carried them out.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <thread>

#include "shell_qt.hpp"

namespace qh {

QtShell::QtShell(QObject* parent) : QObject(parent) {}

void QtShell::run_on_ui(const std::function<void()>& fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(
      this, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void QtShell::emit_status(const std::string& payload_json) {
  run_on_ui([&] {
    if (bridge_) emit bridge_->status(QString::fromStdString(payload_json));
  });
}

void QtShell::redraw_tray(const TrayLook& look) {
  run_on_ui([&] {
    if (tray_) tray_->redraw(look);
  });
}

bool QtShell::main_window_visible() {
  bool visible = false;
  run_on_ui([&] { visible = window_ && window_->isVisible(); });
  return visible;
}

void QtShell::show_main_window() {
  run_on_ui([&] { qh::show_main_window(window_.data()); });
}

bool QtShell::open_url(const std::string& url) {
  bool opened = false;
  run_on_ui([&] {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    opened = parsed.isValid() && QDesktopServices::openUrl(parsed);
  });
  return opened;
}

void QtShell::release_instance_lock() {
  // An install calls this with the engine mutex held, while the UI thread may be
  // waiting for that mutex: drop the lock here and only queue the socket's close.
  if (instance_ == nullptr) return;
  instance_->release_lock();
  QMetaObject::invokeMethod(
      instance_, [instance = instance_] { instance->stop_listening(); }, Qt::QueuedConnection);
}

void QtShell::retake_instance_lock() {
  // As above; the queued close, if it has not run yet, runs before the socket opens again.
  if (instance_ == nullptr || !instance_->retake_lock()) return;
  QMetaObject::invokeMethod(
      instance_, [instance = instance_] { instance->listen(); }, Qt::QueuedConnection);
}

void QtShell::exit_program(int code) {
  // exit(), not quit(): quit() asks every window to close first, and the
  // window only hides, which would cancel it.
  if (QThread::currentThread() == thread()) {
    QCoreApplication::exit(code);
    return;
  }
  QMetaObject::invokeMethod(
      qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  // The process ends once the event loop has; this thread does not come back.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void QtShell::restart_program() {
  restart_ = true;
  exit_program(0);
}

}  // namespace qh
