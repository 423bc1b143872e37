// The window `main`, its page served from the compiled-in files, and the
// web-channel object the page calls the program through.
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QMetaObject>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include "build_config.hpp"
#include "json_write.hpp"
#include "shell_qt.hpp"
#include "startup.hpp"

namespace qh {

namespace {

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QByteArray mime_of(const QString& path) {
  if (path.endsWith(".html")) return "text/html;charset=utf-8";
  if (path.endsWith(".js")) return "text/javascript;charset=utf-8";
  if (path.endsWith(".css")) return "text/css;charset=utf-8";
  if (path.endsWith(".png")) return "image/png";
  if (path.endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// The policy travels as the page's first element: this engine cannot send it as a header.
QByteArray with_policy(QByteArray html) {
  const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                          QByteArray(content_security_policy.data(), content_security_policy.size()) + "\">";
  // A policy in a meta element governs what comes after it, so it goes straight behind the 6
  // characters of the head tag: a tag found at 6 puts it at 12. Without that exact tag it goes in
  // front of everything.
  const qsizetype head = html.indexOf("<head>");
  if (head < 0) return meta + html;
  return html.insert(head + 6, meta);
}

// Shared by the scheme handler and the navigation check, so both judge an address alike. QUrl
// reports port -1 when the address names none; one with a port or user info is refused even on the
// right host.
bool is_own_page(const QUrl& url) {
  return url.scheme() == QLatin1String(page_scheme) && url.host() == QLatin1String(page_host) &&
         url.userInfo().isEmpty() && url.port() == -1;
}

}  // namespace

// Loads the files below ":/ui" into the context, keyed by relative path, which is how
// PageSchemeHandler looks them up. One unreadable file, or no index.html, fails the whole build.
std::expected<AppContext, std::string> build_context() {
  AppContext context;
  context.product_name = qstring(build::product_name);
  context.version = qstring(build::version);
  context.identifier = qstring(build::identifier);
  QDirIterator it(":/ui", QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString resource = it.next();
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected("cannot read " + resource.toStdString());
    const QString path = resource.mid(5);  // below ":/ui/"
    QByteArray bytes = file.readAll();
    if (path == "index.html") bytes = with_policy(std::move(bytes));
    context.assets.insert(path, PageAsset{std::move(bytes), mime_of(path)});
  }
  if (!context.assets.contains("index.html")) return std::unexpected(std::string("the page is not built in"));
  return context;
}

// Qt WebEngine expects custom schemes to be registered before the application object is created,
// so this belongs at the very start of the program.
void register_page_scheme() {
  QWebEngineUrlScheme scheme(page_scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, local and fetchable as modules; nothing outside may load it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// ---- PageSchemeHandler ----

PageSchemeHandler::PageSchemeHandler(const AppContext& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(context.assets) {}

// Serves a GET for the page's own origin out of the loaded assets. The lookup takes the exact
// path, with "/" standing for index.html; a query plays no part, since QUrl::path leaves it out.
void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_own_page(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path();
  if (path.startsWith('/')) path.remove(0, 1);
  if (path.isEmpty()) path = "index.html";
  const auto found = assets_.constFind(path);
  if (found == assets_.constEnd()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job reads the buffer after this method has returned, so the buffer is made the job's child
  // and goes away with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(found->bytes);
  buffer->open(QIODevice::ReadOnly);
  job->reply(found->mime, buffer);
}

// ---- MainPage ----

MainPage::MainPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool MainPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) { return is_own_page(url); }

QWebEnginePage* MainPage::createWindow(WebWindowType) { return nullptr; }

// ---- HostBridge ----

HostBridge::HostBridge(QObject* parent) : QObject(parent) {}

// The handler is stored before the replay, or invoke would queue the calls again. They are
// replayed in arrival order from a local vector, so a call queued meanwhile cannot disturb the
// loop.
void HostBridge::set_invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  std::vector<Waiting> waiting;
  waiting.swap(waiting_);
  for (Waiting& w : waiting) invoke(w.call_id, qstring(w.name), qstring(w.args_json));
}

// The signal is emitted on the bridge's own thread; from another thread the emission is queued
// there. The lambda holds its own copy of the text, because the caller's string may be gone by
// then.
void HostBridge::answer(int call_id, const std::string& answer_json) {
  const QString json = qstring(answer_json);
  if (QThread::currentThread() == thread()) {
    emit answered(call_id, json);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, call_id, json] { emit answered(call_id, json); }, Qt::QueuedConnection);
}

// Calls that come before a handler is set wait in waiting_. The callId goes back out with the
// answer, so answers may arrive in another order than the calls.
void HostBridge::invoke(int callId, const QString& name, const QString& argsJson) {
  if (!handler_) {
    waiting_.push_back(Waiting{callId, name.toStdString(), argsJson.toStdString()});
    return;
  }
  handler_(name.toStdString(), argsJson.toStdString(),
           [this, callId](std::string answer_json) { answer(callId, answer_json); });
}

// Answers through the same signal as invoke: {"ok":"/games"} for a chosen folder, {"ok":null} when
// none comes back. The setup is fetched on each call, not kept from an earlier one.
void HostBridge::pickFolder(int callId) {
  const FolderDialogSetup setup = dialog_setup_ ? dialog_setup_() : FolderDialogSetup{};
  open_folder_dialog(dialog_parent_.data(), setup, translations_, [this, callId](std::optional<QString> folder) {
    std::string json = "{\"ok\":";
    if (folder) {
      append_json_string(json, folder->toStdString());
    } else {
      json += "null";
    }
    json += '}';
    answer(callId, json);
  });
}

// ---- MainWindow ----

MainWindow::MainWindow(const AppContext& context, HostBridge* bridge, std::chrono::milliseconds release_after)
    : context_(context), bridge_(bridge), layout_(new QVBoxLayout(this)) {
  setWindowTitle(context.product_name);
  if (context.assets.contains("logo.png")) {
    QPixmap logo;
    if (logo.loadFromData(context.assets.value("logo.png").bytes, "PNG")) setWindowIcon(QIcon(logo));
  }
  resize(520, 760);
  setMinimumSize(400, 520);
  layout_->setContentsMargins(0, 0, 0, 0);
  bridge_->set_dialog_parent(this);

  release_timer_.setSingleShot(true);
  release_timer_.setInterval(release_after);
  connect(&release_timer_, &QTimer::timeout, this, &MainWindow::ask_page);
}

// Showing cancels a pending release and rebuilds a page that was released; hiding starts the
// countdown that ends in ask_page.
void MainWindow::setVisible(bool visible) {
  // Made before the window maps, so that its first frame already holds the view.
  if (visible) {
    release_timer_.stop();
    if (!has_page()) make_page();
  }
  QWidget::setVisible(visible);
  release_questions_.window_changed();
  if (!visible && has_page()) release_timer_.start();
}

void MainWindow::ask_page() {
  if (isVisible() || !has_page()) return;
  // Asked again after another delay, whatever comes back: a page that never answers stays.
  release_timer_.start();
  const std::uint64_t ticket = release_questions_.ask();
  // The page's own answer, or null while its script has not started.
  static const QString question = QStringLiteral("typeof qhPageHolds === 'function' ? qhPageHolds() : null");
  // The script runs asynchronously, so the window may have been shown again before the reply. The
  // ticket ties the reply to its question, and visibility is read when the reply comes, not when
  // asking.
  view_->page()->runJavaScript(question, [this, ticket](const QVariant& held) {
    PageAnswer answer = PageAnswer::none;
    // Null, or another value that is not a boolean, leaves the answer at none, which keeps it
    // apart from a page that said false.
    if (held.typeId() == QMetaType::Bool) answer = held.toBool() ? PageAnswer::held : PageAnswer::nothing_held;
    if (release_questions_.may_release(ticket, answer, !isVisible())) release_page();
  });
}

void MainWindow::make_page() {
  // A profile of its own that keeps nothing on disk: the page has no data beyond its screen.
  profile_ = new QWebEngineProfile(this);
  profile_->installUrlSchemeHandler(page_scheme, new PageSchemeHandler(context_, profile_));

  view_ = new QWebEngineView(this);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  // As the view's child, the page is deleted with the view and so before the profile it uses.
  auto* page = new MainPage(profile_, view_);
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

  // The page's bridge expects QWebChannel to be defined before its own scripts run.
  QFile channel_js(":/qtwebchannel/qwebchannel.js");
  if (channel_js.open(QIODevice::ReadOnly)) {
    QWebEngineScript script;
    script.setName("qwebchannel");
    script.setSourceCode(QString::fromUtf8(channel_js.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
  }
  // The page reads the current status itself once it has loaded; events sent before that
  // have nobody to reach and are not kept.
  auto* channel = new QWebChannel(page);
  // The page finds the bridge under the name "host". The channel does not own it, so the same
  // bridge serves the next page after a release.
  channel->registerObject("host", bridge_);
  page->setWebChannel(channel);

  view_->setPage(page);
  layout_->addWidget(view_);

  QUrl url;
  url.setScheme(page_scheme);
  url.setHost(page_host);
  url.setPath("/index.html");
  // Loading comes last, as the scheme handler, the injected script and the channel must be in
  // place before the page's own scripts run.
  page->load(url);
}

void MainWindow::release_page() {
  release_timer_.stop();
  release_questions_.window_changed();
  // The page and its channel go with the view; the profile only after its pages.
  delete view_;
  view_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

// Closing only hides the window: the event is refused, and hide() reaches setVisible(false), which
// starts the release timer.
void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

void show_main_window(QWidget* window) {
  if (!window) return;
  window->show();
  // Only the minimized bit is cleared, so a window that was also maximized stays maximized.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

}  // namespace qh
