// The real program under a virtual X server and a private session bus: tray,
// window, second launches, the restart marker, quitting, and the page's bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tray_host.hpp"
#include "x11_windows.hpp"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace qh::testing {
namespace {

namespace fs = std::filesystem;

StatusNotifierWatcher* watcher = nullptr;
X11Windows* x11 = nullptr;

constexpr int wait_ms = 30000;

bool wait_until(const std::function<bool()>& done, int ms = wait_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

int free_port() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The command lines of the web view's processes below `pid` ("QtWebEngineProcess --type=...").
std::vector<std::string> web_view_processes(std::int64_t pid) {
  std::map<std::int64_t, std::vector<std::int64_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(text.substr(after_name + 1));
    std::string state;
    std::int64_t parent = 0;
    if (fields >> state >> parent) children[parent].push_back(std::stoll(name));
  }
  std::vector<std::string> out;
  std::vector<std::int64_t> todo = children[pid];
  while (!todo.empty()) {
    const std::int64_t p = todo.back();
    todo.pop_back();
    for (const std::int64_t c : children[p]) todo.push_back(c);
    // A renderer's title is rewritten to one line of blank-separated words.
    std::ifstream in("/proc/" + std::to_string(p) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ranges::replace(text, '\0', ' ');
    std::istringstream words(text);
    std::string word;
    std::string line;
    bool web_view = false;
    while (words >> word) {
      if (line.empty()) {
        web_view = fs::path(word).filename() == "QtWebEngineProcess";
        line = "QtWebEngineProcess";
      } else if (word.starts_with("--type=")) {
        line += " " + word;
      }
    }
    if (web_view) out.push_back(line);
  }
  return out;
}

bool has_renderer(std::int64_t pid) {
  return std::ranges::any_of(web_view_processes(pid),
                             [](const std::string& line) { return line.ends_with("--type=renderer"); });
}

// The page over the web view's remote-debugging port, through playwright-core.
class PageProbe {
 public:
  explicit PageProbe(int port) {
    node_.setProgram("node");
    node_.setArguments({QH_PAGE_PROBE, QString::number(port)});
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QH_UI_DIR", QH_UI_DIR);
    node_.setProcessEnvironment(env);
    node_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node_.start();
    node_.waitForStarted();
  }
  ~PageProbe() {
    node_.closeWriteChannel();
    if (!node_.waitForFinished(5000)) {
      node_.kill();
      node_.waitForFinished();
    }
  }
  // {"ok": value} or {"error": text}
  QJsonObject request(const QJsonObject& req) {
    send(req);
    return receive();
  }
  void send(const QJsonObject& req) {
    node_.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + '\n');
    node_.waitForBytesWritten(1000);
  }
  QJsonObject receive() {
    QElapsedTimer timer;
    timer.start();
    while (!node_.canReadLine() && timer.elapsed() < wait_ms) node_.waitForReadyRead(200);
    return QJsonDocument::fromJson(node_.readLine()).object();
  }
  QJsonValue eval(const QString& expression) { return request({{"eval", expression}}).value("ok"); }
  QJsonValue invoke(const QString& name, const QJsonObject& args = {}) {
    return request({{"invoke", name}, {"args", args}}).value("ok");
  }

 private:
  QProcess node_;
};

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qh-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directories(root_ / d);
    ::chmod((root_ / "run").c_str(), 0700);
    data_ = root_ / "data" / "com.quillhaven.app";
    fs::create_directories(data_);
  }

  void TearDown() override {
    for (auto& p : running_) stop(*p);
    // What the programs printed helps to tell why a test failed.
    if (HasFailure()) {
      for (std::size_t i = 0; i < running_.size(); ++i) {
        std::ifstream in(root_ / ("program-" + std::to_string(i) + ".txt"));
        std::fprintf(stderr, "--- program %zu ---\n%s\n", i,
                     std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).c_str());
      }
    }
    // Each test starts with no icon left from the one before.
    wait_until([] { return watcher->items().isEmpty(); }, 10000);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void write_settings(bool onboarded, const char* language) {
    std::ofstream(data_ / "settings.json")
        << "{\"wowRoot\":null,\"version\":null,\"language\":\"" << language
        << "\",\"autostart\":false,\"server\":\"http://127.0.0.1:9\",\"onboarded\":" << (onboarded ? "true" : "false")
        << ",\"autoUpdate\":false,\"goldBook\":true}";
  }

  QProcessEnvironment environment(int debug_port) const {
    auto env = QProcessEnvironment::systemEnvironment();
    const auto at = [&](const char* d) { return QString::fromStdString((root_ / d).string()); };
    env.insert("HOME", at("home"));
    env.insert("XDG_DATA_HOME", at("data"));
    env.insert("XDG_CONFIG_HOME", at("config"));
    env.insert("XDG_CACHE_HOME", at("cache"));
    env.insert("XDG_RUNTIME_DIR", at("run"));
    env.remove("APPDATA");
    env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QString::number(debug_port));
    // Only root needs the web view's sandbox off, and only for this test.
    if (::geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    for (auto it = extra_env_.cbegin(); it != extra_env_.cend(); ++it) env.insert(it.key(), it.value());
    return env;
  }

  struct Running {
    QProcess process;
    int port = 0;
    qint64 pid() const { return process.processId(); }
  };

  Running& launch(const QStringList& args) {
    auto p = std::make_unique<Running>();
    p->port = free_port();
    p->process.setProcessEnvironment(environment(p->port));
    const QString log =
        QString::fromStdString((root_ / ("program-" + std::to_string(running_.size()) + ".txt")).string());
    p->process.setStandardOutputFile(log);
    p->process.setStandardErrorFile(log);
    p->process.start(QH_PROGRAM, args);
    p->process.waitForStarted();
    running_.push_back(std::move(p));
    return *running_.back();
  }

  // A launch expected to end by itself.
  int launch_and_wait(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(environment(free_port()));
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QH_PROGRAM, args);
    if (!p.waitForFinished(wait_ms)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  }

  void stop(Running& p) {
    if (p.process.state() == QProcess::NotRunning) return;
    p.process.kill();
    p.process.waitForFinished(10000);
  }

  static std::optional<TrayItem> tray() {
    std::optional<TrayItem> item;
    wait_until([&] {
      const QStringList items = watcher->items();
      if (!items.isEmpty()) item = TrayItem::from_entry(items.back());
      return item.has_value();
    });
    return item;
  }

  static bool shown(const Running& p) { return !x11->mapped(p.pid(), "Quill Haven").empty(); }

  // The window's page has loaded and drawn its first frame.
  static bool page_loaded(PageProbe& page) { return page.eval("document.readyState").toString() == "complete"; }

  // Waits until a change that must not happen would have had time to.
  static void settle() {
    wait_until([] { return false; }, 800);
  }

  // Waits until the page's expression is true.
  static bool wait_page(PageProbe& page, const QString& condition, int ms = wait_ms) {
    return wait_until([&] { return page.eval("Boolean(" + condition + ")").toBool(); }, ms);
  }

  fs::path root_;
  fs::path data_;
  std::vector<std::unique_ptr<Running>> running_;
  QHash<QString, QString> extra_env_;
};

TEST_F(App, OnboardedMinimizedStartStaysHiddenUntilTheTrayOrASecondLaunchBringsItUp) {
  write_settings(true, "en");
  Running& app = launch({"--minimized"});

  const auto item = tray();
  ASSERT_TRUE(item.has_value()) << "no tray icon registered";
  // Not linked: once the engine has looked, the icon asks for attention.
  EXPECT_TRUE(wait_until([&] { return item->tooltip_title() == "Quill Haven: needs attention"; }))
      << item->tooltip_title().value_or("?").toStdString();
  EXPECT_EQ(item->menu_labels(), (QStringList{"Open", "Quit"}));
  settle();
  EXPECT_FALSE(shown(app));

  // A left click on the icon shows the window.
  ASSERT_TRUE(item->activate());
  ASSERT_TRUE(wait_until([&] { return shown(app); }));
  PageProbe page(app.port);
  ASSERT_TRUE(wait_until([&] { return page_loaded(page); }));

  // The close button only hides it; the program and its page go on.
  page.eval("window.__before = 'kept'");
  ASSERT_TRUE(x11->request_close(app.pid(), "Quill Haven"));
  ASSERT_TRUE(wait_until([&] { return !shown(app); }));
  settle();
  EXPECT_EQ(app.process.state(), QProcess::Running);

  // A second launch, minimised or not, hands over, ends with 0 and brings the first one's window up.
  EXPECT_EQ(launch_and_wait({"--minimized"}), 0);
  ASSERT_TRUE(wait_until([&] { return shown(app); }));
  EXPECT_EQ(watcher->items().size(), 1) << "the second launch made an icon of its own";
  EXPECT_EQ(page.eval("window.__before").toString(), "kept") << "the page was loaded again";

  // "Open" after another close, then "Quit" ends the program with exit code 0.
  ASSERT_TRUE(x11->request_close(app.pid(), "Quill Haven"));
  ASSERT_TRUE(wait_until([&] { return !shown(app); }));
  ASSERT_TRUE(item->click_menu("Open"));
  ASSERT_TRUE(wait_until([&] { return shown(app); }));
  ASSERT_TRUE(item->click_menu("Quit"));
  ASSERT_TRUE(app.process.waitForFinished(wait_ms));
  EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.process.exitCode(), 0);
}

TEST_F(App, OnboardedMinimizedStartRunsNoWebViewUntilTheWindowIsShownAndReleasesItWhenHidden) {
  write_settings(true, "en");
  extra_env_.insert("QH_PAGE_RELEASE_MS", "1000");
  Running& app = launch({"--minimized"});
  const auto item = tray();
  ASSERT_TRUE(item.has_value());
  // The engine has run and told the (absent) page about it.
  ASSERT_TRUE(wait_until([&] { return item->tooltip_title() == "Quill Haven: needs attention"; }));
  settle();
  EXPECT_FALSE(shown(app));
  EXPECT_EQ(web_view_processes(app.pid()), std::vector<std::string>{}) << "a web view runs for a hidden window";

  // The tray opens the window: the page loads, draws the current status it asked for, and answers.
  ASSERT_TRUE(item->activate());
  ASSERT_TRUE(wait_until([&] { return shown(app); }));
  {
    PageProbe page(app.port);
    ASSERT_TRUE(wait_until([&] { return page_loaded(page); }));
    EXPECT_TRUE(wait_page(page, "document.querySelector('.tabs')"));
    const QJsonObject status = page.invoke("get_status").toObject().value("ok").toObject();
    EXPECT_EQ(status.value("onboarded"), QJsonValue(true));
    EXPECT_EQ(status.value("language"), QJsonValue("en"));
    page.eval("window.__before = 'kept'");
  }
  EXPECT_TRUE(has_renderer(app.pid()));

  // Hidden at home with nothing of its own for longer than the release delay, the page goes and
  // its renderer ends.
  ASSERT_TRUE(x11->request_close(app.pid(), "Quill Haven"));
  ASSERT_TRUE(wait_until([&] { return !shown(app); }));
  EXPECT_TRUE(wait_until([&] { return !has_renderer(app.pid()); }))
      << "still running: " << ::testing::PrintToString(web_view_processes(app.pid()));
  EXPECT_EQ(app.process.state(), QProcess::Running);

  // "Open" makes a fresh page, which reads the status again and draws home from it.
  ASSERT_TRUE(item->click_menu("Open"));
  ASSERT_TRUE(wait_until([&] { return shown(app); }));
  {
    PageProbe page(app.port);
    ASSERT_TRUE(wait_until([&] { return page_loaded(page); }));
    EXPECT_TRUE(wait_page(page, "document.querySelector('.tab.current[data-action=\"view:status\"]')"));
    EXPECT_TRUE(wait_page(page, "document.querySelector('.card.status')"));
    EXPECT_EQ(page.eval("String(window.__before)").toString(), "undefined");
    EXPECT_EQ(page.invoke("get_status").toObject().value("ok").toObject().value("onboarded"), QJsonValue(true));
  }

  ASSERT_TRUE(item->click_menu("Quit"));
  ASSERT_TRUE(app.process.waitForFinished(wait_ms));
  EXPECT_EQ(app.process.exitCode(), 0);
}

TEST_F(App, FirstStartShowsTheWindowEvenMinimisedAndThePageReachesTheProgram) {
  write_settings(false, "es");
  Running& app = launch({"--minimized"});
  const auto item = tray();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->menu_labels(), (QStringList{"Abrir", "Salir"}));
  EXPECT_TRUE(wait_until([&] { return item->tooltip_title() == "Quill Haven: hay algo que revisar"; }))
      << item->tooltip_title().value_or("?").toStdString();
  ASSERT_TRUE(wait_until([&] { return shown(app); }));

  PageProbe page(app.port);
  ASSERT_TRUE(wait_until([&] { return page_loaded(page); }));
  EXPECT_EQ(page.eval("location.href").toString(), "qh://app/index.html");
  EXPECT_EQ(page.eval("document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content").toString(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: qh://ipc");

  // The window draws the page: the welcome view in the page's own colours, saved for a look.
  ASSERT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"welcome\"]')"));
  settle();
  const auto image = x11->grab(app.pid(), "Quill Haven");
  ASSERT_GT(image.width, 0);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    colours.insert(image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2]);
  EXPECT_GT(colours.size(), 16u) << "the window looks blank";
  std::ofstream shot(fs::path(QH_SHOTS_DIR) / "window-first-start.ppm", std::ios::binary);
  shot << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  shot.write(reinterpret_cast<const char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));

  // Calls through the page's host object come back as the bridge promises.
  EXPECT_EQ(page.invoke("no_such_command").toObject().value("error").toString(), "Command no_such_command not found");
  EXPECT_EQ(page.invoke("set_version").toObject().value("error").toString(),
            "command set_version missing required key name");

  // The folder dialog is the program's own window, in the page's language (Qt's own texts);
  // closed without a choice, it answers null.
  page.send({{"pickFolder", true}});
  ASSERT_TRUE(wait_until([&] { return !x11->mapped(app.pid(), "Quill Haven", true).empty(); }));
  EXPECT_FALSE(x11->mapped(app.pid(), "Buscar directorio").empty()) << "the dialog is not in Spanish";
  ASSERT_TRUE(x11->request_close(app.pid(), "Quill Haven", true));
  EXPECT_EQ(page.receive().value("ok").toObject(), (QJsonObject{{"ok", QJsonValue::Null}}));

  // The page cannot leave the program's own pages.
  page.eval("location.href = 'https://example.com/'");
  settle();
  EXPECT_EQ(page.eval("location.href").toString(), "qh://app/index.html");
  // A refused window is closed at once. (The debugging client loses track of the
  // page after a window request, so a fresh one reads the outcome.)
  page.eval("setTimeout(() => { window.__opened = window.open('qh://app/index.html'); }, 0)");
  settle();
  {
    PageProbe fresh(app.port);
    EXPECT_EQ(fresh.eval("String(!window.__opened || window.__opened.closed)").toString(), "true");
  }

  ASSERT_TRUE(item->click_menu("Salir"));
  ASSERT_TRUE(app.process.waitForFinished(wait_ms));
  EXPECT_EQ(app.process.exitCode(), 0);
}

TEST_F(App, RestartMarkerKeepsTheWindowHiddenOnlyWhenFresh) {
  struct Case {
    std::int64_t age;
    bool hidden;
  };
  for (const Case c : {Case{30, true}, Case{601, false}}) {
    SCOPED_TRACE(c.age);
    write_settings(true, "en");
    std::ofstream(data_ / "restart-minimized") << (now_seconds() - c.age);
    Running& app = launch({});
    const auto item = tray();
    ASSERT_TRUE(item.has_value());
    if (c.hidden) {
      settle();
      EXPECT_FALSE(shown(app));
    } else {
      EXPECT_TRUE(wait_until([&] { return shown(app); }));
      PageProbe page(app.port);
      EXPECT_TRUE(wait_until([&] { return page_loaded(page); }));
    }
    EXPECT_FALSE(fs::exists(data_ / "restart-minimized"));
    ASSERT_TRUE(item->click_menu("Quit"));
    ASSERT_TRUE(app.process.waitForFinished(wait_ms));
    EXPECT_EQ(app.process.exitCode(), 0);
    wait_until([] { return watcher->items().isEmpty(); }, 10000);
  }
}

// Adds `delta` to every Unix time of a SavedVariables file (ten digits starting with 17).
void shift_times(const fs::path& file, std::int64_t delta) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    const bool alone = j > i && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
    if (alone && j - i == 10 && text.compare(i, 2, "17") == 0) {
      out += std::to_string(std::stoll(text.substr(i, 10)) + delta);
      i = j;
    } else if (j > i) {
      out += text.substr(i, j - i);
      i = j;
    } else {
      out += text[i++];
    }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
}

// The stand-in web service on a port of its own, for one test.
class DevService {
 public:
  DevService() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QH_DEV_SERVICE, {"--port", "0"});
    process_.waitForStarted();
    wait_until([&] { return process_.canReadLine() || !process_.waitForReadyRead(100) && process_.canReadLine(); },
               10000);
    base_url_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~DevService() {
    process_.kill();
    process_.waitForFinished();
  }
  const QString& base_url() const { return base_url_; }

 private:
  QProcess process_;
  QString base_url_;
};

// A first run against the stand-in service: the game fixture as the stored folder, the
// service as the server, and the system's URL opener a stand-in that notes each address in
// opened_ and, like a browser, loads the page (opening a link page approves its code).
class FirstRun : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    ASSERT_TRUE(service_.base_url().startsWith("http://127.0.0.1:")) << service_.base_url().toStdString();
    fs::copy(QH_GAME_FIXTURE, root_ / "game", fs::copy_options::recursive);
    // The fixture's records are from early 2025; moved to the present they count as recent.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "game"))
      if (entry.path().filename() == "Quillhaven.lua") shift_times(entry.path(), now_seconds() - 1741600000);
    std::ofstream(data_ / "settings.json")
        << "{\"wowRoot\":\"" << (root_ / "game").string() << "\",\"version\":null,\"language\":\"en\","
        << "\"autostart\":false,\"server\":\"" << service_.base_url().toStdString()
        << "\",\"onboarded\":false,\"autoUpdate\":false,\"goldBook\":true}";

    fs::create_directories(root_ / "bin");
    fs::create_symlink(QH_FAKE_OPENER, root_ / "bin" / "xdg-open");
    opened_ = root_ / "opened.txt";
    extra_env_.insert("PATH", QString::fromStdString((root_ / "bin").string()) + ":" + qEnvironmentVariable("PATH"));
    extra_env_.insert("QH_OPENED", QString::fromStdString(opened_.string()));
  }

  // The device token the keyring holds for the service, or nothing.
  QString stored_token() const {
    QProcess lookup;
    lookup.start("secret-tool", {"lookup", "service", "Quillhaven", "user", service_.base_url()});
    if (!lookup.waitForFinished(wait_ms)) return {};
    return QString::fromUtf8(lookup.readAllStandardOutput()).trimmed();
  }

  // From the welcome to a link attempt whose code is shown.
  static void start_linking(PageProbe& page) {
    ASSERT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"welcome\"]')"));
    page.request({{"click", "[data-action=\"go:wow\"]"}});
    ASSERT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"wow\"]')"));
    EXPECT_TRUE(page.eval("document.querySelector('.setup').innerText").toString().contains("_retail_"));
    page.request({{"click", "[data-action=\"go:link\"]"}});
    ASSERT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"link\"]')"));
    page.request({{"click", "[data-action=\"link:start\"]"}});
    ASSERT_TRUE(wait_page(page, "document.querySelector('.code')"));
    EXPECT_EQ(page.eval("document.querySelector('.code').innerText").toString(), "QH-0001");
  }

  DevService service_;
  fs::path opened_;
};

TEST_F(FirstRun, LinksThePcSyncsAndTheHomeViewShowsTheUploads) {
  Running& app = launch({});
  const auto item = tray();
  ASSERT_TRUE(item.has_value());
  PageProbe page(app.port);
  ASSERT_NO_FATAL_FAILURE(start_linking(page));

  // The link page was opened, which approves the code; the page's polling finds the link.
  ASSERT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"autostart\"]')"));
  std::ifstream opened_in(opened_);
  std::string first_url;
  std::getline(opened_in, first_url);
  EXPECT_EQ(first_url, service_.base_url().toStdString() + "/link?code=QH-0001");

  // The device token is in the keyring, under the service's address, and nowhere in the data folder.
  EXPECT_EQ(stored_token(), "dev-token-1");

  // Here the program starts with the session, not with Windows.
  EXPECT_EQ(page.eval("document.querySelector('.setup h1').innerText").toString(), "Start when you log in");
  page.request({{"click", "[data-action=\"autostart:next\"]"}});
  ASSERT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"done\"]')"));
  page.request({{"click", "[data-action=\"finish\"]"}});
  ASSERT_TRUE(wait_page(page, "document.querySelector('.tabs')"));

  // Finishing the setup syncs: three shared sessions of the two accounts reach the service.
  EXPECT_TRUE(wait_page(page, "document.body.innerText.includes('3 today · 3 in total')"))
      << page.eval("document.body.innerText").toString().toStdString();
  EXPECT_TRUE(wait_until([&] { return item->tooltip_title() == "Quill Haven: up to date"; }));
  for (const auto& entry : fs::recursive_directory_iterator(data_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("dev-token-1"), std::string::npos) << entry.path();
  }

  ASSERT_TRUE(item->click_menu("Quit"));
  ASSERT_TRUE(app.process.waitForFinished(wait_ms));
  EXPECT_EQ(app.process.exitCode(), 0);
}

TEST_F(FirstRun, AHiddenWindowKeepsAWaitingLinkAttemptUntilTheCodeIsApproved) {
  extra_env_.insert("QH_PAGE_RELEASE_MS", "1000");
  extra_env_.insert("QH_OPENER_LATER", "1");
  Running& app = launch({});
  const auto item = tray();
  ASSERT_TRUE(item.has_value());
  {
    PageProbe page(app.port);
    ASSERT_NO_FATAL_FAILURE(start_linking(page));
    page.eval("window.__before = 'kept'");
  }

  // Closed while the code waits: several release delays later the page still runs.
  ASSERT_TRUE(x11->request_close(app.pid(), "Quill Haven"));
  ASSERT_TRUE(wait_until([&] { return !shown(app); }));
  wait_until([] { return false; }, 4000);
  EXPECT_TRUE(has_renderer(app.pid())) << ::testing::PrintToString(web_view_processes(app.pid()));
  EXPECT_EQ(stored_token(), "");

  // The user approves the code in the browser only now; the hidden page's polling finds it.
  std::ifstream opened_in(opened_);
  std::string link_url;
  std::getline(opened_in, link_url);
  ASSERT_EQ(link_url, service_.base_url().toStdString() + "/link?code=QH-0001");
  QProcess browser;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QH_OPENED", QString::fromStdString(opened_.string()));
  browser.setProcessEnvironment(env);
  browser.start(QH_FAKE_OPENER, {QString::fromStdString(link_url)});
  ASSERT_TRUE(browser.waitForFinished(wait_ms));
  ASSERT_EQ(browser.exitCode(), 0);
  EXPECT_TRUE(wait_until([&] { return stored_token() == "dev-token-1"; }));

  // Shown again, the same page draws the linked result: the setup goes on to the next step.
  ASSERT_TRUE(item->click_menu("Open"));
  ASSERT_TRUE(wait_until([&] { return shown(app); }));
  {
    PageProbe page(app.port);
    EXPECT_TRUE(wait_page(page, "document.querySelector('.setup[data-step=\"autostart\"]')"))
        << page.eval("document.body.innerText").toString().toStdString();
    EXPECT_EQ(page.eval("String(window.__before)").toString(), "kept");
  }

  ASSERT_TRUE(item->click_menu("Quit"));
  ASSERT_TRUE(app.process.waitForFinished(wait_ms));
  EXPECT_EQ(app.process.exitCode(), 0);
}

}  // namespace
}  // namespace qh::testing

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  qh::testing::StatusNotifierWatcher host;
  if (!host.start()) {
    std::fprintf(stderr, "cannot take org.kde.StatusNotifierWatcher on the session bus\n");
    return 1;
  }
  auto windows = qh::testing::X11Windows::open();
  if (!windows) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  qh::testing::watcher = &host;
  qh::testing::x11 = windows.get();
  return RUN_ALL_TESTS();
}
