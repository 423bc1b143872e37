// The desktop shell's Qt objects: the window with its page, the bridge the
// page talks through, the folder dialog, the tray icon, the single-instance
// guard and the shell port the rest of the program reaches them by.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "page_release.hpp"
#include "platform/instance_lock.hpp"
#include "shell_port.hpp"

class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

namespace qh {

// ---- the compiled-in configuration and page ----

struct PageAsset {
  QByteArray bytes;
  QByteArray mime;
};

struct AppContext {
  QString product_name;
  QString version;
  QString identifier;
  // Page files by their path below the page's root, such as "index.html".
  QHash<QString, PageAsset> assets;
};

// Reads the build configuration and the embedded page; nothing when the page is missing.
std::expected<AppContext, std::string> build_context();

// The custom scheme the page is served from: qh://app/index.html.
inline constexpr const char* page_scheme = "qh";
inline constexpr const char* page_host = "app";
// Registers the scheme; must run before the application object exists.
void register_page_scheme();

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(const AppContext& context, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QHash<QString, PageAsset> assets_;
};

// Keeps the page on the program's own pages: other navigations and new windows are refused.
class MainPage final : public QWebEnginePage {
 public:
  MainPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

// ---- the folder dialog ----

struct FolderDialogSetup {
  QString start_folder;
  std::string language = "en";  // the page's language
};

// Qt's own texts, such as its dialogs' buttons, in the page's language.
class QtTranslations {
 public:
  // Loads Qt's catalogue for `language` when it differs from the one in use; English needs none.
  void use(const std::string& language);

 private:
  std::string language_ = "en";
  std::unique_ptr<QTranslator> translator_;
};

// Opens the folder dialog (folders only, one choice) at `setup.start_folder`, in the
// language's texts. `done` gets the chosen folder, or nothing when the dialog is closed.
void open_folder_dialog(QWidget* parent, const FolderDialogSetup& setup, QtTranslations& translations,
                        std::function<void(std::optional<QString> folder)> done);

// ---- the window and its page ----

// The object the page knows as "host" on the web channel. It lives as long as the program,
// whether or not the window has a page.
class HostBridge final : public QObject {
  Q_OBJECT

 public:
  // Hands a call on; `answer` may be called later and from any thread, exactly once.
  using InvokeHandler = std::function<void(const std::string& name, const std::string& args_json,
                                           std::function<void(std::string answer_json)> answer)>;

  explicit HostBridge(QObject* parent = nullptr);
  // Calls that arrive before a handler exists wait for it.
  void set_invoke_handler(InvokeHandler handler);
  // Where the folder dialog opens and in which language, asked at each opening.
  void set_dialog_setup(std::function<FolderDialogSetup()> setup) { dialog_setup_ = std::move(setup); }
  void set_dialog_parent(QWidget* parent) { dialog_parent_ = parent; }
  // Sends an answer from any thread.
  void answer(int call_id, const std::string& answer_json);

 public slots:
  void invoke(int callId, const QString& name, const QString& argsJson);
  void pickFolder(int callId);

 signals:
  void answered(int callId, const QString& answerJson);
  void status(const QString& payloadJson);

 private:
  struct Waiting {
    int call_id;
    std::string name;
    std::string args_json;
  };
  InvokeHandler handler_;
  std::vector<Waiting> waiting_;
  std::function<FolderDialogSetup()> dialog_setup_;
  QtTranslations translations_;
  QPointer<QWidget> dialog_parent_;
};

// The window `main`: closing it only hides it. Its web view, page, profile and channel are
// made when it is shown, so that a program that is never opened runs no web engine at all.
// Once the window has stayed hidden for `release_after` the page is asked whether it holds
// anything a fresh page would not draw again; it is released only when it says no, and
// asked again after another delay otherwise.
class MainWindow final : public QWidget {
 public:
  MainWindow(const AppContext& context, HostBridge* bridge, std::chrono::milliseconds release_after);
  // Whether the page exists now.
  bool has_page() const { return view_ != nullptr; }
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void make_page();
  void ask_page();
  void release_page();

  const AppContext& context_;
  HostBridge* bridge_;
  QVBoxLayout* layout_;
  QTimer release_timer_;
  PageReleaseQuestions release_questions_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
};

// Brings the window to the front: show, unminimize, focus. A missing window is ignored.
void show_main_window(QWidget* window);

// ---- the tray icon `main` ----

class Tray final : public QObject {
  Q_OBJECT

 public:
  // Creates and shows the icon: up-to-date image, the display name as tooltip, the menu in `language`.
  static std::expected<std::unique_ptr<Tray>, std::string> build(const std::string& language);
  // The redraw of a fresh status: image, tooltip and menu, each change on its own.
  void redraw(const TrayLook& look);
  QSystemTrayIcon* icon() { return &icon_; }

 signals:
  // The id of the menu item chosen: "open" or "quit".
  void menu_event(const QString& id);
  // A left click on the icon.
  void clicked();

 private:
  Tray() = default;
  std::unique_ptr<QMenu> menu_;
  bool spanish_ = false;
  QSystemTrayIcon icon_;
};

std::unique_ptr<QMenu> build_tray_menu(const std::string& language);

// ---- one program per user ----

class SingleInstance final : public QObject {
 public:
  enum class Outcome { primary, handed_over };
  // Takes the lock or hands this launch to the running program. `on_second` runs in
  // the primary for every later launch.
  static Outcome claim(const std::filesystem::path& data_dir, const QStringList& args,
                       std::unique_ptr<SingleInstance>& out);
  void set_on_second(std::function<void()> fn) { on_second_ = std::move(fn); }
  // Closes the socket (UI thread) and drops the lock.
  void release();
  // Drop or take back only the lock; safe from any thread. Taking it back is false when another program
  // has it by now.
  void release_lock();
  bool retake_lock();
  // Stop or start meeting later launches on the socket (UI thread).
  void stop_listening();
  void listen();

 private:
  SingleInstance() = default;
  void accept();

  std::mutex lock_mutex_;
  std::optional<InstanceLock> lock_;
  std::filesystem::path lock_file_;  // empty: running alone, without a lock
  QString socket_name_;
  QLocalServer server_;
  std::function<void()> on_second_;
};

// ---- the shell port on the UI thread ----

class QtShell final : public QObject, public ShellPort {
 public:
  explicit QtShell(QObject* parent = nullptr);

  void set_window(QWidget* window) { window_ = window; }
  void set_bridge(HostBridge* bridge) { bridge_ = bridge; }
  void set_tray(Tray* tray) { tray_ = tray; }
  void set_instance(SingleInstance* instance) { instance_ = instance; }
  bool restart_requested() const { return restart_.load(); }

  void emit_status(const std::string& payload_json) override;
  void redraw_tray(const TrayLook& look) override;
  void run_on_ui(const std::function<void()>& fn) override;
  bool main_window_visible() override;
  void show_main_window() override;
  bool open_url(const std::string& url) override;
  void release_instance_lock() override;
  void retake_instance_lock() override;
  void exit_program(int code) override;
  void restart_program() override;

 private:
  QPointer<QWidget> window_;
  QPointer<HostBridge> bridge_;
  QPointer<Tray> tray_;
  SingleInstance* instance_ = nullptr;
  std::atomic<bool> restart_{false};
};

}  // namespace qh
