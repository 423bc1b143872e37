// The update notification against a fake notification service on a private D-Bus session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/notifications.hpp"
#include "scratch_dir.hpp"
#include "updater.hpp"
#include "updater_fakes.hpp"

namespace qh {
namespace {

using testing::ScratchDir;
using updater_test::FakeHost;
using updater_test::FakeShell;
using updater_test::FakeSource;
using updater_test::Journal;

// A session bus of the test's own, started with the system's bus daemon and stopped at the end.
class PrivateBus {
 public:
  // The daemon prints its address and then its pid, one line each, and the two reads rely on that
  // order. With --fork the started process exits once the daemon runs in the background, so pclose
  // doesn't wait for the daemon itself. If anything fails, the address stays empty or the pid
  // stays at or below zero, and ok() is false.
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = trim(line);
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    // The guard matters: kill with 0 or -1 would signal the test's own process group or every
    // process it may signal.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }
  bool ok() const { return !address_.empty() && pid_ > 0; }

 private:
  // fgets keeps the line break, which would otherwise become part of the bus address.
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string address_;
  int pid_ = -1;
};

// Owns org.freedesktop.Notifications on the bus, records Notify calls and can click a notification.
class FakeNotificationService {
 public:
  struct Call {
    std::string app_name;
    std::string summary;
    std::string body;
    // Keys and labels alternate, as they arrive in the Notify call.
    std::vector<std::string> actions;
    std::string desktop_entry;
  };

  // Connects, exports the object and takes the name on the calling thread, then hands the context
  // to a thread that serves the calls. The loop and thread are started even when the connection
  // failed, so the destructor can quit and join in either case; tests must check ready() first.
  explicit FakeNotificationService(const std::string& address) {
    context_ = g_main_context_new();
    // GDBus delivers calls to the context that is the thread default when the object is
    // registered, so this comes before the registration.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so whoever finds the name on the bus also finds
      // the object behind it.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Reply 1 is D-Bus's code for primary owner. If another connection holds the name, the
        // reply differs and ready() stays false.
        owned_ = result == 1;
        g_variant_unref(reply);
      }
    } else if (error != nullptr) {
      g_error_free(error);
    }
    // A context can be owned by one thread at a time, so it is released here before the new thread
    // pushes it.
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  // The join comes before the unrefs because the loop's thread uses the context, the loop and the
  // connection until it returns, and on_call also uses calls_ and mutex_.
  ~FakeNotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() const { return owned_; }

  // Returns a copy, since on_call may append from the loop's thread right after the lock is
  // released.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Broadcasts the signal without checking the id, so a test can also click a notification that
  // was never issued. The flush sends it out before the method returns, but the receiver may still
  // handle it later.
  void click(guint32 id, const char* action) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, action),
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  static constexpr guint32 kFirstId = 41;

 private:
  // The argument types of Notify must stay in step with the format string that on_call gives to
  // g_variant_get.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "</interface></node>";

  // Runs on the loop's thread. Each path answers the invocation once, as the caller waits for a
  // reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeNotificationService*>(self_pointer);
    if (std::string_view(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    const gchar* app = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings point into `parameters` and are not freed; `actions` and `hints` are handed
    // over and are released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    Call call{app, summary, body, {}, {}};
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    // When the hint is absent or isn't a string, the lookup returns false and desktop_entry stays
    // empty.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    g_variant_unref(hints);
    guint32 id = 0;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
      // Counts up from kFirstId: after the first push the size is 1, giving 41 + 1 - 1 = 41, and
      // the second call gets 42. The call is stored before the reply goes out, so a caller that
      // has its id can already be found in calls().
      id = kFirstId + static_cast<guint32>(self->calls_.size()) - 1;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  // Written only in the constructor before the thread starts, so ready() reads it without the
  // lock.
  bool owned_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Polls for something that happens on another thread: 500 tries with 10 ms between them, about
// five seconds plus the time `done` itself takes. The final call covers a change during the last
// sleep.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(UpdateNotification, ShownOnTheBusAndItsActionInstalls) {
  // Declared first so that it is destroyed last: the daemon keeps running until the notifier and
  // the service have gone.
  PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
  FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.ready());
  // Given the private bus's address, so the notification doesn't go to the desktop's own service.
  auto notifier = platform::system_notifier("com.quillhaven.app", "Quill Haven", {}, bus.address());

  ScratchDir data;
  Journal journal;
  FakeHost host{journal, data.path()};
  FakeShell shell{journal, host};
  FakeSource source{journal};
  UpdaterEnv env{host, shell, source, notifier.get(), [] { return std::int64_t{1'700'000'000}; }, [](std::int64_t) {}};
  Updates updates;
  host.language = "es";
  shell.visible = true;  // only the click can install now
  source.offer = UpdateOffer{"0.2.0", "u", "s"};

  auto found = updater::check(env, updates, false);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(host.log_lines().back(), "actualizaciones: notificación de la versión 0.2.0");
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "Quill Haven");
  EXPECT_EQ(calls[0].summary, "Versión 0.2.0 de Quill Haven lista");
  EXPECT_EQ(calls[0].body, "Pulsa aquí para instalarla ahora.\nSi no, se instalará sola mañana.");
  // Two key and label pairs: "default" is the key for a click on the body, "install" the one for
  // the button.
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Instalar ahora", "install", "Instalar ahora"}));
  EXPECT_EQ(calls[0].desktop_entry, "com.quillhaven.app");

  // A click on some other notification does nothing.
  service.click(FakeNotificationService::kFirstId + 7, "install");
  // An absence can't be polled for, so this gives a wrong reaction 100 ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(journal.count("install 0.2.0 (package of 0.2.0)"), 0u);

  service.click(FakeNotificationService::kFirstId, "install");
  // Waits for the exit entry, so the journal and log are read after the click has been acted on.
  ASSERT_TRUE(eventually([&] { return journal.count("exit 0") == 1; }));
  EXPECT_EQ(journal.count("install 0.2.0 (package of 0.2.0)"), 1u);
  const auto logs = host.log_lines();
  EXPECT_EQ(logs[logs.size() - 2], "actualizaciones: pulsada la notificación");
  EXPECT_EQ(logs.back(), "actualizaciones: instalando la versión 0.2.0");

  // The same notification clicked again (its body this time) reports nothing more.
  service.click(FakeNotificationService::kFirstId, "default");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host.log_lines().size(), logs.size());
}

TEST(UpdateNotification, NoServiceOnTheBus) {
  PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
  auto notifier = platform::system_notifier("com.quillhaven.app", "Quill Haven", {}, bus.address());
  // The bus works but nobody owns the notification name, so the error has to name the missing
  // service.
  auto shown = notifier->show({"t", "a", "b", "Install now", "install"}, [] {}, {});
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();

  // Here the bus itself can't be reached, which has to give a different error from a missing
  // service.
  auto nowhere = platform::system_notifier("com.quillhaven.app", "Quill Haven", {}, "unix:path=/nonexistent/bus");
  auto failed = nowhere->show({"t", "a", "b", "Install now", "install"}, [] {}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("no hay bus de sesión: ")) << failed.error();
}

}  // namespace
}  // namespace qh
