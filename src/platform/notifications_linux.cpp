// org.freedesktop.Notifications through GDBus. The clicks come back as the service's ActionInvoked signal,
// which a thread of our own receives on a GLib main loop; that thread is the callback thread.
#include <gio/gio.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/notifications.hpp"

namespace qh::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "error desconocido";
  if (error != nullptr) g_error_free(error);
  return text;
}

class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(std::string app_id, std::string app_name, std::string bus_address)
      : app_id_(std::move(app_id)), app_name_(std::move(app_name)), bus_address_(std::move(bus_address)) {}

  ~DbusNotifier() override {
    if (loop_ != nullptr) {
      // Quit from inside the loop: a quit made before the thread has entered
      // g_main_loop_run would be lost and the join would never end.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
      thread_.join();
    }
    if (connection_ != nullptr) {
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
      g_object_unref(connection_);
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
  }

  // The service reports no failure after Notify has answered.
  std::expected<void, std::string> show(const Notification& n, std::function<void()> on_activate,
                                        std::function<void(const std::string&)>) override {
    std::lock_guard lock(show_mutex_);
    if (auto started = start(); !started) return started;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is a click on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", n.action_label.c_str());
    g_variant_builder_add(&actions, "s", n.action_argument.c_str());
    g_variant_builder_add(&actions, "s", n.action_label.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id_.c_str()));
    const std::string body = n.line1 + "\n" + n.line2;

    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, kService, kPath, kInterface, "Notify",
                                    g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", n.title.c_str(),
                                                  body.c_str(), &actions, &hints, -1),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (reply == nullptr) return std::unexpected(take_error(error));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);

    std::lock_guard callbacks(callbacks_mutex_);
    callbacks_[id] = std::move(on_activate);
    return {};
  }

 private:
  std::expected<void, std::string> start() {
    if (connection_ != nullptr) return {};
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (bus_address_.empty()) {
      connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
      connection = g_dbus_connection_new_for_address_sync(
          bus_address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (connection == nullptr) return std::unexpected("no hay bus de sesión: " + take_error(error));

    context_ = g_main_context_new();
    // Signals are delivered in the main context that is the thread default when subscribing.
    g_main_context_push_thread_default(context_);
    subscriptions_[0] =
        g_dbus_connection_signal_subscribe(connection, kService, kInterface, "ActionInvoked", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_action, this, nullptr);
    subscriptions_[1] =
        g_dbus_connection_signal_subscribe(connection, kService, kInterface, "NotificationClosed", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_closed, this, nullptr);
    g_main_context_pop_thread_default(context_);
    connection_ = connection;
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([loop = loop_, context = context_] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    return {};
  }

  std::function<void()> take_callback(guint32 id) {
    std::lock_guard lock(callbacks_mutex_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return {};
    auto callback = std::move(it->second);
    callbacks_.erase(it);
    return callback;
  }

  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (auto callback = static_cast<DbusNotifier*>(self)->take_callback(id)) callback();
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    static_cast<DbusNotifier*>(self)->take_callback(id);
  }

  std::string app_id_;
  std::string app_name_;
  std::string bus_address_;
  std::mutex show_mutex_;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint subscriptions_[2] = {0, 0};
  std::thread thread_;
  std::mutex callbacks_mutex_;
  std::map<guint32, std::function<void()>> callbacks_;
};

}  // namespace

std::unique_ptr<Notifier> system_notifier(std::string app_id, std::string app_name, std::filesystem::path,
                                          std::string bus_address) {
  return std::make_unique<DbusNotifier>(std::move(app_id), std::move(app_name), std::move(bus_address));
}

}  // namespace qh::platform
