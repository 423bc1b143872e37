// Start-up: one instance per user, the application context, the hidden window
// `main`, then the setup that wires the engine, the tray and the updater.
#include "lib_qt.hpp"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "autostart.hpp"
#include "build_config.hpp"
#include "commands.hpp"
#include "engine.hpp"
#include "folder_dialog.hpp"
#include "json_write.hpp"
#include "page_release.hpp"
#include "platform/autostart_store.hpp"
#include "platform/install_folder.hpp"
#include "platform/path_text.hpp"
#include "platform/self_install.hpp"
#include "shell_qt.hpp"
#include "startup.hpp"
#include "text.hpp"
#include "updater.hpp"

namespace qh {

namespace {

namespace fs = std::filesystem;

fs::path data_folder() { return data_dir(default_data_fallback()); }

std::string answer_json(const CommandAnswer& answer) {
  std::string out;
  if (answer) {
    out = "{\"ok\":" + *answer + "}";
  } else {
    out = "{\"error\":";
    append_json_string(out, answer.error());
    out += '}';
  }
  return out;
}

[[noreturn]] void fail_start(const std::string& text) {
  std::fprintf(stderr, "no se ha podido arrancar la app: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Everything the handlers of the window, the tray and second launches act on.
struct Program {
  QStringList args;
  AppContext context;
  std::shared_ptr<QtShell> shell = std::make_shared<QtShell>();
  HostBridge bridge;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<Tray> tray;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Updates> updates;
  std::unique_ptr<SystemUpdater> updater;
  std::unique_ptr<AutostartStore> autostart_store;
  std::expected<fs::path, std::string> program_file = std::unexpected(std::string());
  CommandContext commands;

  void on_second_instance() { show_main_window(window.get()); }

  void on_tray_menu_event(const QString& id) {
    if (id == "open") {
      show_main_window(window.get());
    } else if (id == "quit") {
      shell->exit_program(0);
    }
  }

  void on_tray_icon_event() { show_main_window(window.get()); }

  void wire_commands() {
    commands.engine = engine;
    commands.development = build::development;
    commands.set_start_at_login = [this](bool enabled) -> std::expected<void, std::string> {
      if (!program_file) return std::unexpected(program_file.error());
      auto done =
          set_start_at_login(*autostart_store, autostart_keys(), enabled, platform::path_utf8_lossy(*program_file));
      if (!done) return std::unexpected(os_error_text(done.error()));
      return {};
    };
    commands.update_key_problem = [] { return updater::key_problem(); };
    commands.check_for_update = [this] { return updater::check(updater->env, *updates, true); };
    commands.install_update = [this] {
      updates->install_now.exchange(true);
      updater::install(updater->env, *updates);
    };
    // The manual check waits on its own thread, never on the UI thread.
    commands.run_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    bridge.set_dialog_setup([this] { return folder_dialog_setup(); });
    bridge.set_invoke_handler(
        [this](const std::string& name, const std::string& args_json, std::function<void(std::string)> answer) {
          dispatch_command(commands, name, args_json,
                           [answer = std::move(answer)](CommandAnswer a) { answer(answer_json(a)); });
        });
  }

  // The folder dialog opens at the game folder, else where the game usually is, else at home.
  FolderDialogSetup folder_dialog_setup() {
    std::optional<fs::path> game_folder;
    FolderDialogSetup setup;
    {
      auto inner = engine->inner().lock();
      game_folder = inner->settings.wowRoot;
      setup.language = inner->settings.language.value_or("en");
    }
    const auto start = folder_dialog_start(game_folder, platform::usual_install_folder());
    setup.start_folder = start ? QString::fromStdString(platform::path_utf8_lossy(*start)) : QDir::homePath();
    return setup;
  }

  // Keeps the start-with-the-system entry in step with the setting.
  void reconcile_start_entry() {
    bool enabled;
    {
      auto inner = engine->inner().lock();
      enabled = inner->settings.autostart;
    }
    if (!program_file) {
      engine->log().write(autostart_error_line(program_file.error()));
      return;
    }
    const auto outcome =
        reconcile_autostart(*autostart_store, autostart_keys(), enabled, platform::path_utf8_lossy(*program_file));
    if (!outcome) {
      engine->log().write(autostart_error_line(os_error_text(outcome.error())));
      return;
    }
    if (const auto line = autostart_log_line(*outcome)) engine->log().write(*line);
    if (outcome->unticked) {
      {
        auto inner = engine->inner().lock();
        inner->settings.autostart = false;
      }
      engine->save_settings();
    }
  }

  std::expected<void, std::string> setup() {
    const fs::path data = data_folder();
    EngineOptions options;
    options.shell = shell;
    auto [created, receiver] = Engine::create(data, std::move(options));
    engine = std::move(created);
    engine->log().write("arranca la app " + std::string(build::version));

    program_file = platform::own_executable_path();
    autostart_store = platform::system_autostart_store();
    reconcile_start_entry();

    bool no_game_folder;
    {
      auto inner = engine->inner().lock();
      no_game_folder = !inner->settings.wowRoot || inner->settings.wowRoot->empty();
    }
    if (no_game_folder) engine->detect_wow();

    const Status first = engine->status();
    auto built = Tray::build(first.language);
    if (!built) return std::unexpected(built.error());
    tray = std::move(*built);
    QObject::connect(tray.get(), &Tray::menu_event, tray.get(), [this](const QString& id) { on_tray_menu_event(id); });
    QObject::connect(tray.get(), &Tray::clicked, tray.get(), [this] { on_tray_icon_event(); });
    shell->set_tray(tray.get());

    std::thread(&Engine::run, engine, std::move(receiver)).detach();

    updates = std::make_shared<Updates>();
    updater = make_system_updater(
        engine, program_file.value_or(platform::path_from_utf8(QCoreApplication::applicationFilePath().toStdString())));
    wire_commands();

    const bool marker = take_restart_marker(data, now_unix());
    if (updater::key_problem()) {
      engine->log().write(updater::no_key_log_line());
    } else if (auto started = updater::start_update_thread(updater->env, *updates); !started) {
      return std::unexpected(started.error());
    }

    std::vector<std::string> arg_texts;
    for (const QString& a : args) arg_texts.push_back(a.toStdString());
    const bool minimized = start_minimized(marker, arg_texts);
    bool onboarded;
    {
      auto inner = engine->inner().lock();
      onboarded = inner->settings.onboarded;
    }
    if (!(minimized && onboarded)) show_main_window(window.get());
    return {};
  }
};

}  // namespace

int run(int argc, char** argv) {
  register_page_scheme();
  // The page is one small view: drawn in software it needs no GPU stack, which
  // would cost more memory than the whole page.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  QByteArray chromium_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!chromium_flags.contains("--disable-gpu")) chromium_flags += " --disable-gpu";
  // The engine's GPU and network work runs inside the program, so the zygote for unsandboxed
  // helpers would only idle beside the one the page's renderer comes from.
  if (!chromium_flags.contains("--no-unsandboxed-zygote")) chromium_flags += " --no-unsandboxed-zygote";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromium_flags);
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromUtf8(build::product_name.data(), build::product_name.size()));
  app.setApplicationVersion(QString::fromUtf8(build::version.data(), build::version.size()));
  app.setDesktopFileName(QString::fromUtf8(build::identifier.data(), build::identifier.size()));
  // The window only hides; the program ends through the tray.
  app.setQuitOnLastWindowClosed(false);

  auto program = std::make_unique<Program>();
  program->args = app.arguments().mid(1);

  // A second launch hands over before it has a window or a tray icon.
  if (SingleInstance::claim(data_folder(), program->args, program->instance) == SingleInstance::Outcome::handed_over) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  program->shell->set_instance(program->instance.get());
  program->instance->set_on_second([p = program.get()] { p->on_second_instance(); });

  // The configuration and the page's files, read on a thread with room for deep work.
  std::optional<std::expected<AppContext, std::string>> context;
  QThread* reader = QThread::create([&context] { context = build_context(); });
  reader->setStackSize(8u << 20);
  reader->start();
  if (!reader->wait() || !context) fail_start("the application context was not built");
  delete reader;
  if (!*context) fail_start(context->error());
  program->context = std::move(**context);

  program->window =
      std::make_unique<MainWindow>(program->context, &program->bridge, page_release_delay(build::development));
  program->shell->set_window(program->window.get());
  program->shell->set_bridge(&program->bridge);

  QTimer::singleShot(0, &app, [p = program.get()] {
    if (auto ok = p->setup(); !ok) fail_start("Failed to setup app: " + ok.error());
  });
  const int code = app.exec();

  if (program->shell->restart_requested()) {
    program->instance->release();
    QProcess::startDetached(QCoreApplication::applicationFilePath(), program->args);
  }
  // The engine and updater threads run until the process ends; nothing is torn down under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qh
